// The hand-off of downloads between running copies: two processes of this
// test program (the second started as the fetching copy), the stand-in update
// server on 127.0.0.1, and channels opened in the test itself that stand for
// further copies. Shows who is asked, that only the asked copy's answer
// counts, that hostile requests are dropped, and that a hand-off that gets
// no answer is fetched by the requester itself.
#include "download/download_handoff.h"
#include "download/download_service.h"
#include "platform/ipc.h"
#include "tests/download/autoupdate/update_fixture.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace update_test;
using clock_type = std::chrono::steady_clock;

std::string title_of(int n) { return std::string(k_micro_title_prefix) + std::to_string(n); }

// What the receiver thread delivered, for the test's own "message loop".
std::mutex g_queue_lock;
std::deque<platform::CopyMessage> g_queue;
void deliver(UINT msg, WPARAM wp, LPARAM lp) {
    std::lock_guard<std::mutex> g(g_queue_lock);
    g_queue.push_back({0, msg, wp, lp});
}
bool take_delivered(platform::CopyMessage* m) {
    std::lock_guard<std::mutex> g(g_queue_lock);
    if (g_queue.empty()) return false;
    *m = g_queue.front();
    g_queue.pop_front();
    return true;
}
// One turn of a copy's loop: messages to their handlers, then the frame's delivery.
void pump_once() {
    platform::CopyMessage m;
    while (take_delivered(&m)) {
        if (m.msg == CMD_DOWNLOAD) OnCmdDownload(m.wparam, m.lparam);
        if (m.msg == CMD_DOWNLOADED) OnCmdDownloaded(m.wparam, m.lparam);
    }
    process_finished_downloads();
}

handoff_config config_for(int slot) {
    handoff_config c;
    c.own_client = slot;
    c.deliver = deliver;
    c.liveness_check_ms = 50;
    return c;
}

// The other copy: started by the tests below as this program with the
// environment naming its part. "fetcher" downloads for others; "silent"
// takes part but has background downloads switched off, so it never answers.
TEST(HandoffPeer, Run) {
    const char* role = std::getenv("VELL_HANDOFF_ROLE");
    if (!role) GTEST_SKIP() << "runs only as the other copy of a hand-off test";
    const std::string dir = std::getenv("VELL_HANDOFF_DIR");
    std::filesystem::current_path(dir);
    download_set_url(std::getenv("VELL_HANDOFF_URL"));
    set_download_enabled(std::string(role) == "fetcher");
    set_download_file_reset([](const char*) {});
    const int slot = std::atoi(std::getenv("VELL_HANDOFF_SLOT"));
    handoff_publish_title(title_of(slot));
    ASSERT_TRUE(handoff_start(config_for(slot)));
    const auto end = clock_type::now() + std::chrono::seconds(60);
    while (clock_type::now() < end && !std::filesystem::exists(dir + "/../stop")) {
        pump_once();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    handoff_stop();
    download_close();
}

class Handoff : public UpdateTest {
protected:
    void SetUp() override {
        UpdateTest::SetUp();
        // Results stay recorded for the whole run: each test asks for its own file.
        write_tree(server_tree_, {{"shape\\a.spt", "sprite a"},
                                  {"shape\\b.spt", "sprite b"},
                                  {"shape\\c.spt", "sprite c"},
                                  {"shape\\d.spt", "sprite d"},
                                  {"shape\\e.spt", "sprite e"}});
        srv_ = std::make_unique<update_server>(server_tree_, 3, "2026-12-01--00-00-00");
        ASSERT_GT(srv_->port(), 0);
        download_set_url(srv_->host() + "/velltest/full");
        set_download_enabled(true);
        set_download_file_reset([](const char*) {});
        std::lock_guard<std::mutex> g(g_queue_lock);
        g_queue.clear();
    }
    void TearDown() override {
        handoff_stop();
        stop_peer();
        download_close();
        set_download_file_reset(nullptr);
        set_download_enabled(false);
        srv_.reset();
        UpdateTest::TearDown();
    }

    void start_peer(const char* role, int slot) {
        std::filesystem::remove(scratch_.path() / "stop");
        const std::string url = srv_->host() + "/velltest/full";
        peer_ = fork();
        if (peer_ == 0) {
            setenv("VELL_HANDOFF_ROLE", role, 1);
            setenv("VELL_HANDOFF_DIR", install_.c_str(), 1);
            setenv("VELL_HANDOFF_URL", url.c_str(), 1);
            setenv("VELL_HANDOFF_SLOT", std::to_string(slot).c_str(), 1);
            execl("/proc/self/exe", "handoff_peer", "--gtest_filter=HandoffPeer.Run", static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_GT(peer_, 0);
        // It takes part once its title is published.
        ASSERT_TRUE(wait_until([&] {
            for (const auto& c : platform::running_copies())
                if (c.slot == slot && c.title == title_of(slot)) return true;
            return false;
        }));
    }
    void stop_peer() {
        if (peer_ <= 0) return;
        vell_test::write_text(scratch_.path() / "stop", "");
        int status = 0;
        for (int i = 0; i < 500 && waitpid(peer_, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (waitpid(peer_, &status, WNOHANG) == 0) {
            kill(peer_, SIGKILL);
            waitpid(peer_, &status, 0);
        }
        peer_ = -1;
    }
    void kill_peer() {
        kill(peer_, SIGKILL);
        int status = 0;
        waitpid(peer_, &status, 0);
        peer_ = -1;
    }
    template <class Pred>
    bool wait_until(Pred done, int seconds = 20) {
        const auto end = clock_type::now() + std::chrono::seconds(seconds);
        while (clock_type::now() < end) {
            pump_once();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    int fetches_of(const std::string& tail) const { return srv_->fetches_of(tail); }

    std::unique_ptr<update_server> srv_;
    pid_t peer_ = -1;
};

TEST(HandoffTitle, ClientNumberAfterThePrefix) {
    const std::string p = k_micro_title_prefix;
    const struct {
        std::string title;
        int client;
    } cases[] = {
        {p + "1", 1},       {p + "3 hero", 3},    {p + "10", 10},  // all the digits, not just the first
        {p + "99", 99},     {p + "100", 0},       {p + "0", 0},    {p + "07", 0},
        {p, 0},             {p + "x1", 0},        // no digit: takes no part
        {"Vellmar1", 0},    {"Other" + p + "1", 0}, {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(micro_title_client(c.title), c.client) << c.title;
}

// Copies 1, 3 and 4 (channels of this process stand for 1 and 3); copy 4's
// request goes to copy 1. Titles that name no slot or another slot than
// their own are not asked.
TEST_F(Handoff, AsksTheLowestCopyWhoseTitleNamesItsOwnSlot) {
    platform::CopyChannel one, three, five, seven;
    ASSERT_TRUE(one.open(1));
    ASSERT_TRUE(three.open(3));
    ASSERT_TRUE(five.open(5));
    ASSERT_TRUE(seven.open(7));
    three.publish_title(title_of(3));
    five.publish_title(std::string(k_micro_title_prefix));  // no digit
    seven.publish_title(title_of(1));                       // claims slot 1
    one.publish_title("Vellmar 1");                         // not a micro client
    handoff_publish_title(title_of(4));
    ASSERT_TRUE(handoff_start(config_for(4)));

    ASSERT_TRUE(try_delegate_download("shape\\a.spt"));
    platform::CopyMessage m;
    ASSERT_TRUE(three.receive(&m, 2000));
    EXPECT_EQ(m.sender, 4);
    EXPECT_EQ(m.msg, CMD_DOWNLOAD);
    EXPECT_EQ(m.wparam, 4u);
    EXPECT_FALSE(five.receive(&m, 0));
    EXPECT_FALSE(seven.receive(&m, 0));

    // Now copy 1 takes part: it is asked, and the path is in "vell4_<seq>".
    one.publish_title(title_of(1));
    ASSERT_TRUE(try_delegate_download("shape\\b.spt"));
    ASSERT_TRUE(one.receive(&m, 2000));
    platform::SharedMemory mapping;
    ASSERT_TRUE(mapping.open_read("vell4_" + std::to_string(m.lparam), 4096));
    EXPECT_STREQ(static_cast<const char*>(mapping.data()), "shape\\b.spt");
    EXPECT_EQ(mapping.size(), std::string("shape\\b.spt").size() + 1);
    EXPECT_EQ(delegated_download_count(), 2);

    // The lowest copy asks nobody.
    handoff_stop();
    ASSERT_TRUE(handoff_start(config_for(2)));
    one.close();
    EXPECT_FALSE(try_delegate_download("shape\\a.spt"));
}

TEST_F(Handoff, OnlyTheAskedCopysAnswerCountsAndRequestsMustNameTheirSender) {
    platform::CopyChannel one, three;
    ASSERT_TRUE(one.open(1));
    ASSERT_TRUE(three.open(3));
    one.publish_title(title_of(1));
    ASSERT_TRUE(handoff_start(config_for(2)));
    set_handoff_sequence(40);
    std::vector<int> results;
    post_resource_download("shape\\c.spt", [&](int r, const char*) { results.push_back(r); });
    platform::CopyMessage m;
    ASSERT_TRUE(one.receive(&m, 2000));
    ASSERT_EQ(m.lparam, 40);

    // A third copy answers, and one claims to be copy 1 in a request: dropped.
    ASSERT_TRUE(three.post(2, CMD_DOWNLOADED, 1, 40));
    ASSERT_TRUE(three.post(2, CMD_DOWNLOAD, 1, 9));
    // Copy 1 answers a sequence number it was never given: handler says false.
    ASSERT_TRUE(one.post(2, CMD_DOWNLOADED, 1, 41));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    {
        std::lock_guard<std::mutex> g(g_queue_lock);
        EXPECT_TRUE(g_queue.empty());
    }
    EXPECT_FALSE(OnCmdDownloaded(1, 41));

    // The asked copy's answer finishes the path with its result.
    ASSERT_TRUE(one.post(2, CMD_DOWNLOADED, 0, 40));
    ASSERT_TRUE(wait_until([&] { return !results.empty(); }));
    EXPECT_EQ(results, std::vector<int>{0});
    EXPECT_EQ(finished_download_result("shape\\c.spt"), 0);  // a finished failure, not asked again
    EXPECT_EQ(delegated_download_count(), 0);
    EXPECT_EQ(fetches_of("c.spt"), 0);
}

TEST_F(Handoff, HostileRequestsAreDropped) {
    ASSERT_TRUE(handoff_start(config_for(1)));
    struct {
        const char* what;
        std::string bytes;  // the mapping's whole content
        bool accepted;
    } cases[] = {
        {"plain path", std::string("shape\\z.spt", 12), true},
        {"climbs out", std::string("..\\..\\etc\\passwd", 17), false},
        {"absolute", std::string("/etc/passwd", 12), false},
        {"drive", std::string("C:\\boot.ini", 12), false},
        {"no NUL in the mapping", std::string(64, 'a'), false},
        {"larger than any path", std::string(5000, 'a') + '\0', false},
    };
    std::uint32_t seq = 100;
    for (const auto& c : cases) {
        platform::SharedMemory m;
        const std::string name = "vell3_" + std::to_string(seq);
        ASSERT_TRUE(m.create(name, c.bytes.size())) << c.what;
        std::memcpy(m.data(), c.bytes.data(), c.bytes.size());
        EXPECT_EQ(OnCmdDownload(3, seq), c.accepted) << c.what;
        ++seq;
    }
    EXPECT_FALSE(OnCmdDownload(3, 999)) << "no mapping";
    EXPECT_FALSE(OnCmdDownload(0, 100)) << "no client 0";
    EXPECT_FALSE(OnCmdDownload(1000, 100)) << "client out of range";
}

// Two processes: this copy (2) hands the request to copy 1, which fetches
// the file into the shared folder and answers.
TEST_F(Handoff, TwoCopiesHandOffADownload) {
    start_peer("fetcher", 1);
    handoff_publish_title(title_of(2));
    ASSERT_TRUE(handoff_start(config_for(2)));
    std::vector<int> results;
    post_resource_download("shape\\a.spt", [&](int r, const char*) { results.push_back(r); });
    EXPECT_EQ(delegated_download_count(), 1);
    ASSERT_TRUE(wait_until([&] { return !results.empty(); }));
    EXPECT_EQ(results, std::vector<int>{1});
    EXPECT_EQ(read_file(install_ / "shape/a.spt"), "sprite a");
    EXPECT_EQ(fetches_of("a.spt"), 1);  // fetched once, by the other copy
    EXPECT_EQ(delegated_download_count(), 0);
}

// The asked copy never answers (its downloads are off): after the time-out
// this copy fetches the file itself.
TEST_F(Handoff, UnansweredHandOffIsFetchedHere) {
    start_peer("silent", 1);
    handoff_config c = config_for(2);
    c.answer_timeout_ms = 800;
    ASSERT_TRUE(handoff_start(c));
    std::vector<int> results;
    post_resource_download("shape\\b.spt", [&](int r, const char*) { results.push_back(r); });
    EXPECT_EQ(delegated_download_count(), 1);
    ASSERT_TRUE(wait_until([&] { return !results.empty(); }));
    EXPECT_EQ(results, std::vector<int>{1});
    EXPECT_EQ(read_file(install_ / "shape/b.spt"), "sprite b");
    EXPECT_EQ(fetches_of("b.spt"), 1);
}

// The asked copy ends before it answers: noticed at once, not after the time-out.
TEST_F(Handoff, HandOffToACopyThatEndsIsFetchedHere) {
    start_peer("silent", 1);
    ASSERT_TRUE(handoff_start(config_for(2)));  // the default time-out is minutes
    std::vector<int> results;
    post_resource_download("shape\\d.spt", [&](int r, const char*) { results.push_back(r); });
    ASSERT_EQ(delegated_download_count(), 1);
    kill_peer();
    ASSERT_TRUE(wait_until([&] { return !results.empty(); }, 10));
    EXPECT_EQ(results, std::vector<int>{1});
    EXPECT_EQ(read_file(install_ / "shape/d.spt"), "sprite d");
}

// A copy that has ended leaves a socket nobody listens on: posting to it fails
// and the request is fetched here at once.
TEST_F(Handoff, AnEndedCopyIsNotAsked) {
    start_peer("silent", 1);
    ASSERT_TRUE(handoff_start(config_for(2)));
    // Stop it without its clean-up: the socket file stays.
    kill_peer();
    std::vector<int> results;
    post_resource_download("shape\\e.spt", [&](int r, const char*) { results.push_back(r); });
    EXPECT_EQ(delegated_download_count(), 0);
    ASSERT_TRUE(wait_until([&] { return !results.empty(); }));
    EXPECT_EQ(results, std::vector<int>{1});
}

}  // namespace
