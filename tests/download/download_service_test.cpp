// The background download service against the stand-in update server on
// 127.0.0.1: fetches in the background, delivery on the main thread when the
// frame asks for it, one fetch per path, the CRC list's check, and exit in
// the middle of a transfer.
#include "download/download_service.h"
#include "engine/zek/file/crc.h"
#include "tests/download/autoupdate/update_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace update_test;
using clock_type = std::chrono::steady_clock;

std::string crc_text(const std::string& bytes) { return std::to_string(zek::crc_buffer(bytes.data(), bytes.size())); }

class DownloadService : public UpdateTest {
protected:
    void SetUp() override {
        UpdateTest::SetUp();
        write_tree(server_tree_, {
                                     {"sound\\hit.ogg", "ogg bytes of a hit"},
                                     {"scene\\m7\\block_3.map", std::string(3000, 'm')},
                                     {"script\\quest.py", "print('quest')"},
                                     {"shape\\bad.spt", "a sprite whose listed crc is wrong"},
                                     {"shape\\a.spt", "sprite a"},
                                 });
        write_file(install_ / "init/full_crc.txt",
                   "sound\\hit.ogg " + crc_text("ogg bytes of a hit") + " 18\n"
                   "shape\\bad.spt 12345 33\n"
                   "not a line\n");
        srv_ = std::make_unique<update_server>(server_tree_, 3, "2026-12-01--00-00-00");
        ASSERT_GT(srv_->port(), 0);
        download_set_url(srv_->host() + "/velltest/full");
        set_download_enabled(true);
        set_download_file_reset([](const char* path) { resets().push_back(path); });
        resets().clear();
    }
    void TearDown() override {
        download_close();
        set_download_file_reset(nullptr);
        set_download_map_hooks({});
        set_download_enabled(false);
        srv_.reset();
        UpdateTest::TearDown();
    }
    static std::vector<std::string>& resets() {
        static std::vector<std::string> r;
        return r;
    }
    // Runs the frame's delivery until done() holds or the time is up.
    template <class Pred>
    bool pump(Pred done, int seconds = 20) {
        const auto end = clock_type::now() + std::chrono::seconds(seconds);
        while (clock_type::now() < end) {
            process_finished_downloads();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    int fetches_of(const std::string& tail) const { return srv_->fetches_of(tail); }
    std::unique_ptr<update_server> srv_;
};

struct call {
    int result;
    std::string path;
    std::thread::id thread;
};

TEST_F(DownloadService, FetchesInTheBackgroundAndDeliversOnTheMainThreadOnlyWhenAsked) {
    ASSERT_TRUE(download_init());
    std::vector<call> calls;
    auto record = [&calls](int r, const char* p) { calls.push_back({r, p, std::this_thread::get_id()}); };
    int map_ready = 0;
    static int* map_ready_p = nullptr;
    map_ready_p = &map_ready;
    download_map_hooks hooks;
    hooks.on_map_file_ready = [](int id) { *map_ready_p = id; };
    set_download_map_hooks(hooks);

    post_sound_task("sound\\hit.ogg", record);
    post_mapdata_download("scene\\m7\\block_3.map", 7);
    post_script_download(srv_->url("/velltest/full"), "script\\quest.py", "script\\quest.py", record);

    // Nothing is delivered until the frame asks, however long the fetches take.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_TRUE(calls.empty());
    ASSERT_TRUE(pump([&] { return calls.size() == 2 && map_ready == 7; }));
    for (const call& c : calls) {
        EXPECT_EQ(c.result, 1) << c.path;
        EXPECT_EQ(c.thread, std::this_thread::get_id());
    }
    EXPECT_EQ(read_file(install_ / "sound/hit.ogg"), "ogg bytes of a hit");
    EXPECT_EQ(read_file(install_ / "scene/m7/block_3.map"), std::string(3000, 'm'));
    EXPECT_EQ(read_file(install_ / "script/quest.py"), "print('quest')");
    // The file layer is told to look for each arrived path again.
    EXPECT_EQ(resets().size(), 3u);
    // No temporary file is left beside the targets.
    for (const auto& e : fs::recursive_directory_iterator(install_))
        EXPECT_EQ(e.path().string().find(".download"), std::string::npos) << e.path();

    // A finished path is answered at once, inside the call, without a fetch.
    const int before = fetches_of("hit.ogg");
    int at_once = -1;
    post_sound_task("sound\\hit.ogg", [&](int r, const char*) { at_once = r; });
    EXPECT_EQ(at_once, 1);
    EXPECT_EQ(fetches_of("hit.ogg"), before);
}

TEST_F(DownloadService, ListedCrcMismatchIsRefusedAndUnlistedFilesAreWrittenUnchecked) {
    ASSERT_TRUE(download_init());
    std::uint32_t crc = 0, size = 0;
    EXPECT_FALSE(full_crc_entry("not", crc, size));
    ASSERT_TRUE(full_crc_entry("shape\\bad.spt", crc, size));
    EXPECT_EQ(crc, 12345u);

    int bad = -1, good = -1, missing = -1;
    post_resource_download("shape\\bad.spt", [&](int r, const char*) { bad = r; });
    post_resource_download("shape\\a.spt", [&](int r, const char*) { good = r; });
    post_resource_download("shape\\nowhere.spt", [&](int r, const char*) { missing = r; });
    ASSERT_TRUE(pump([&] { return bad >= 0 && good >= 0 && missing >= 0; }, 30));
    EXPECT_EQ(bad, 0);
    EXPECT_EQ(read_file(install_ / "shape/bad.spt"), "<missing>");
    EXPECT_EQ(good, 1);
    EXPECT_EQ(read_file(install_ / "shape/a.spt"), "sprite a");
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(resets(), std::vector<std::string>{"shape\\a.spt"});
    // A failed path is not tried again in this run.
    int again = -1;
    post_resource_download("shape\\bad.spt", [&](int r, const char*) { again = r; });
    EXPECT_EQ(again, 0);
    EXPECT_EQ(get_download_stats().pool_workers, 3);
}

TEST_F(DownloadService, LaterRequestsJoinTheFetchUnderWay) {
    // A slow answer keeps the first fetch under way while the others arrive.
    srv_->fault("delay", "joined.spt", 1, 0.5);
    write_file(server_tree_ / "shape/joined.spt", "joined");
    srv_->control("/__reload");
    std::vector<std::string> order;
    post_resource_download("shape\\joined.spt", [&](int r, const char*) { order.push_back("a" + std::to_string(r)); });
    post_resource_download("shape\\joined.spt", [&](int r, const char*) { order.push_back("b" + std::to_string(r)); });
    post_script_download(srv_->url("/velltest/full"), "shape\\joined.spt", "shape\\joined.spt",
                         [&](int r, const char*) { order.push_back("s" + std::to_string(r)); });
    ASSERT_TRUE(pump([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<std::string>{"a1", "b1", "s1"}));
    EXPECT_EQ(fetches_of("joined.spt"), 1);
}

// Script requests of one path share a fetch only when they write the same
// local file; another local file gets its own fetch and its own result, and
// a resource request of the path joins neither.
TEST_F(DownloadService, ScriptRequestsJoinOnlyForTheSameLocalFile) {
    // A path of its own: results of earlier fetches stay for the process.
    write_file(server_tree_ / "script/join.py", "print('join')");
    srv_->control("/__reload");
    srv_->fault("delay", "join.py", 1, 0.5);
    const std::string base = srv_->url("/velltest/full");
    std::vector<std::string> got;
    const auto note = [&](const char* who) {
        return [&got, who](int r, const char* path) { got.push_back(std::string(who) + std::to_string(r) + path); };
    };
    post_script_download(base, "script\\join.py", "dlA/join.py", note("a"));
    post_script_download(base, "script\\join.py", "dlB/join.py", note("b"));
    post_script_download(base, "script\\join.py", "dlA\\join.py", note("c"));  // dlA's file again
    post_resource_download("script\\join.py", note("r"));
    ASSERT_TRUE(pump([&] { return got.size() == 4; })) << got.size();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"a1script\\join.py", "b1script\\join.py", "c1script\\join.py",
                                             "r1script\\join.py"}));
    EXPECT_EQ(fetches_of("join.py"), 3);
    EXPECT_EQ(read_file(install_ / "dlA/join.py"), "print('join')");
    EXPECT_EQ(read_file(install_ / "dlB/join.py"), "print('join')");
    EXPECT_EQ(read_file(install_ / "script/join.py"), "print('join')");
    EXPECT_EQ(get_download_stats().waiting_paths, 0);
    // Only the fetch into the path itself counts as the path's result.
    EXPECT_EQ(finished_download_result("script\\join.py"), 1);
}

// The temporary file of a fetch is named for this process: another copy of
// the game writing the same file at the same moment keeps its own.
TEST_F(DownloadService, TemporaryFilesOfAnotherProcessAreLeftAlone) {
    for (int n = 0; n < 64; ++n) write_file(install_ / ("dl/quest.py.download" + std::to_string(n)), "other's");
    int result = -1;
    post_script_download(srv_->url("/velltest/full"), "script\\quest.py", "dl/quest.py",
                         [&](int r, const char*) { result = r; });
    ASSERT_TRUE(pump([&] { return result >= 0; }));
    EXPECT_EQ(result, 1);
    EXPECT_EQ(read_file(install_ / "dl/quest.py"), "print('quest')");
    for (int n = 0; n < 64; ++n)
        EXPECT_EQ(read_file(install_ / ("dl/quest.py.download" + std::to_string(n))), "other's") << n;
}

TEST_F(DownloadService, PoolGrowsToSixWorkersAndNoFurther) {
    int answered = 0;
    for (int i = 0; i < 9; ++i)
        post_resource_download("shape\\pool" + std::to_string(i) + ".spt", [&](int, const char*) { ++answered; });
    EXPECT_EQ(get_download_stats().pool_workers, 6);
    ASSERT_TRUE(pump([&] { return answered == 9; }, 30));
    EXPECT_EQ(get_download_stats().waiting_paths, 0);
}

TEST_F(DownloadService, DisabledDropsRequestsButScriptsStillFetch) {
    set_download_enabled(false);
    int called = 0, script = -1;
    post_sound_task("sound\\off.ogg", [&](int, const char*) { ++called; });
    post_resource_download("shape\\off.spt", [&](int, const char*) { ++called; });
    post_mapdata_download("scene\\off.map", 1);
    post_script_download(srv_->url("/velltest/full"), "script\\quest.py", "copy\\quest.py",
                         [&](int r, const char*) { script = r; });
    ASSERT_TRUE(pump([&] { return script >= 0; }));
    EXPECT_EQ(script, 1);
    EXPECT_EQ(read_file(install_ / "copy/quest.py"), "print('quest')");
    EXPECT_EQ(called, 0);
    EXPECT_EQ(get_download_stats().waiting_paths, 0);
}

TEST_F(DownloadService, UnsafeLocalPathIsRefused) {
    int r1 = -1;
    post_script_download(srv_->url("/velltest/full"), "script\\quest.py", "../escape.py",
                         [&](int r, const char*) { r1 = r; });
    ASSERT_TRUE(pump([&] { return r1 >= 0; }));
    EXPECT_EQ(r1, 0);
    EXPECT_FALSE(fs::exists(scratch_.path() / "escape.py"));
}

TEST_F(DownloadService, ExitAbortsAStalledTransferWithinABoundAndCallsNoWaiter) {
    srv_->fault("stall", "stall.ogg", -1, 60);
    write_file(server_tree_ / "sound/stall.ogg", std::string(200000, 's'));
    srv_->control("/__reload");
    int called = 0;
    post_sound_task("sound\\stall.ogg", [&](int, const char*) { ++called; });
    post_resource_download("sound\\stall.ogg", [&](int, const char*) { ++called; });
    post_mapdata_download("sound\\stall2.ogg", 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const auto t0 = clock_type::now();
    download_close();
    EXPECT_LT(clock_type::now() - t0, std::chrono::seconds(3));
    process_finished_downloads();
    EXPECT_EQ(called, 0);
    EXPECT_FALSE(fs::exists(install_ / "sound/stall.ogg"));
    EXPECT_EQ(get_download_stats().pool_workers, 0);
    EXPECT_EQ(get_download_stats().waiting_paths, 0);
}

}  // namespace
