// What a run does when the server, the network, the lists or the disk fail:
// each fault is retried, refused or reported, nothing outside the
// installation is touched, and every file is either its old or its new
// content afterwards, so the next run completes the update.
#include "tests/download/autoupdate/update_fixture.h"

#include "platform/files.h"
#include "platform/files_fault.h"

#include <algorithm>
#include <cstdio>

namespace {

using namespace update_test;

const std::string old_sub = "2026-11-01--00-00-00";
const std::string new_sub = "2026-12-01--00-00-00";

const tree old_members = {
    {"scene\\a.jpg", "old picture"},
    {"script\\main.py", "print('old')"},
    {"sound\\keep.ogg", "same sound"},
};
const tree old_loose = {{"vell.exe", "old program"}, {"readme.txt", "old read me"}};
const tree new_version = {
    {"scene\\a.jpg", "new picture, longer than before"},
    {"scene\\new.dat", std::string(3000, 'n')},
    {"script\\main.py", "print('new')"},
    {"sound\\keep.ogg", "same sound"},
    {"vell.exe", "new program"},
    {"readme.txt", "read me, the new one"},
    {"empty.txt", ""},
};

std::string url_encode(const std::string& s) {
    std::string o;
    char buf[4];
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '.' || c == '-' || c == '_') {
            o += static_cast<char>(c);
        } else {
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            o += buf;
        }
    }
    return o;
}

class UpdateFaults : public UpdateTest {
protected:
    void SetUp() override {
        UpdateTest::SetUp();
        write_tree(server_tree_, new_version);
        make_old_installation();
    }

    void make_old_installation() {
        fs::current_path(scratch_.path());
        fs::remove_all(install_);
        fs::create_directories(install_);
        fs::current_path(install_);
        build_packs(install_, old_members);
        write_tree(install_, old_loose);
        write_file(install_ / "init/version.ini", version_file(3, old_sub));
    }

    // Every file holds its old or its new content; packs still read; the
    // version is the old one; no temporary file is left beside a target;
    // nothing outside changed.
    void expect_old_or_new(const std::string& why) {
        SCOPED_TRACE(why);
        for (const auto& [rel, bytes] : new_version) {
            const std::string pack = rel.substr(0, rel.find('\\'));
            const bool packed = rel.find('\\') != std::string::npos;
            const std::string got =
                packed ? pack_member(pack, rel.substr(rel.find('\\') + 1)) : read_file(native(install_, rel));
            const auto old_it = packed ? old_members.find(rel) : old_loose.find(rel);
            const std::string old = old_it == (packed ? old_members.end() : old_loose.end()) ? "<missing>" : old_it->second;
            EXPECT_TRUE(got == old || got == bytes) << rel << " holds \"" << got.substr(0, 40) << "\"";
        }
        utility()->close();
        EXPECT_EQ(read_file(install_ / "init/version.ini"), version_file(3, old_sub));
        for (const auto& [rel, bytes] : read_tree(install_))
            EXPECT_EQ(rel.find(".vell-download"), std::string::npos) << rel;
        EXPECT_EQ(read_tree(outside_), (tree{{"keep.txt", "outside"}}));
        std::vector<std::string> top;
        for (const auto& e : fs::directory_iterator(scratch_.path())) top.push_back(e.path().filename().string());
        std::sort(top.begin(), top.end());
        EXPECT_EQ(top, (std::vector<std::string>{"install", "outside", "server"}));
    }

    void expect_new_version() {
        for (const auto& [rel, bytes] : new_version) {
            const auto sep = rel.find('\\');
            if (sep != std::string::npos)
                EXPECT_EQ(pack_member(rel.substr(0, sep), rel.substr(sep + 1)), bytes) << rel;
            else
                EXPECT_EQ(read_file(native(install_, rel)), bytes) << rel;
        }
        utility()->close();
        EXPECT_EQ(read_file(install_ / "init/version.ini"), version_file(3, new_sub));
    }
};

TEST_F(UpdateFaults, EachServerFaultIsRetriedOrReported) {
    struct row {
        const char* kind;
        const char* match;
        int count;        // -1: every request
        bool completes;   // the run still reaches the new version
        int failed_step;  // when it does not
        const char* log;  // a line the run must have written
    };
    const row rows[] = {
        {"fail_first", "readme.txt", 1, true, 0, "download error! "},
        {"fail_first", "readme.txt", 8, true, 0, "download file OK readme.txt"},  // 9 attempts in all
        {"fail_first", "readme.txt", 9, false, 14, "download file ERROR readme.txt"},
        {"404", "readme.txt", -1, false, 14, "404 Requested URL not found"},
        {"truncate", "readme.txt", 1, true, 0, "curl_easy_perform rt 18"},
        {"truncate", "scene/a.jpg", -1, false, 14, "curl_easy_perform rt 18"},
        {"stall", "readme.txt", 1, true, 0, "curl_easy_perform rt 28"},
        {"badcrc", "scene/a.jpg", -1, false, 14, "crc != crcnum "},
        {"badcrc", "readme.txt", 2, true, 0, "crc != crcnum "},
        // A packed answer shorter than its header is no file, not an empty one.
        {"empty", "readme.txt", -1, false, 14, "shorter than the packed header"},
        {"empty", "update_crc", -1, false, 9, "shorter than the packed header"},
        {"empty", "update_crc", 2, true, 0, "shorter than the packed header"},
        {"garbage", "readme.txt", -1, false, 14, "unzip buffer error "},
        {"close", "vell.exe", -1, false, 14, "download file ERROR vell.exe"},
        {"404", "version.ini?", -1, false, 6, "download file ERROR init/version.ini"},
        {"404", "update_crc", -1, false, 9, "download file ERROR init/update_crc.txt"},
        {"fail_first", "update_crc", 2, true, 0, "download error! "},
    };
    update_server srv(server_tree_, 3, new_sub);
    ASSERT_GT(srv.port(), 0);
    for (const row& w : rows) {
        const std::string what = std::string(w.kind) + " " + w.match + " x" + std::to_string(w.count);
        SCOPED_TRACE(what);
        make_old_installation();
        srv.control("/__clear");
        srv.fault(w.kind, w.match, w.count, 30);
        auto p = param_for(srv);
        p.stall_seconds = 1;
        const run_result r = run(p);
        EXPECT_NE(r.log.find(w.log), std::string::npos) << r.log;
        if (w.completes) {
            EXPECT_TRUE(r.ok) << r.error;
            expect_new_version();
            continue;
        }
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.status.status, w.failed_step) << r.error;
        expect_old_or_new(what);
        if (w.failed_step == 14) {
            EXPECT_EQ(r.error.rfind("下载文件列表错误 ", 0), 0u) << r.error;
        }
        if (w.failed_step == 9) {
            EXPECT_EQ(r.error.rfind("下载crc文件错误 ", 0), 0u) << r.error;
            EXPECT_FALSE(fs::exists(install_ / "init/update_crc.txt"));
        }
        // Once the server behaves, the next run completes the update.
        srv.control("/__clear");
        const run_result again = run(param_for(srv));
        EXPECT_TRUE(again.ok) << again.error;
        expect_new_version();
    }
}

TEST_F(UpdateFaults, ListPathsLeavingTheInstallationAreRefused) {
    update_server srv(server_tree_, 3, new_sub);
    const std::string outside_keep = "..\\outside\\keep.txt " +
                                     std::to_string(utility()->crc_buffer("evil", 4)) + " 4";
    for (const std::string& line : {outside_keep, std::string("/tmp/vell-evil.txt 1 1"), std::string("C:\\evil.txt 1 1"),
                                    std::string("scene\\..\\..\\outside\\x.jpg 1 1"), std::string("scene/../../y 1 1")})
        srv.control("/__list_line?line=" + url_encode(line));
    const run_result r = run(param_for(srv));
    ASSERT_TRUE(r.ok) << r.error << r.log;
    for (const char* bad : {"..\\outside\\keep.txt", "/tmp/vell-evil.txt", "C:\\evil.txt", "scene\\..\\..\\outside"})
        EXPECT_NE(r.log.find(std::string("error! fill_crc unsafe path ") + bad), std::string::npos) << bad;
    EXPECT_FALSE(fs::exists("/tmp/vell-evil.txt"));
    EXPECT_EQ(read_tree(outside_), (tree{{"keep.txt", "outside"}}));
    expect_new_version();
}

TEST_F(UpdateFaults, UnsafeFirstStagePathsAreRefused) {
    write_file(install_ / "init/crc_first.txt", "..\\outside\\first.txt 0 0\r\n");
    update_server srv(server_tree_, 3, new_sub);
    const run_result r = run(param_for(srv));
    EXPECT_NE(r.log.find("error! fill_crc unsafe path ..\\outside\\first.txt"), std::string::npos);
    EXPECT_FALSE(fs::exists(outside_ / "first.txt"));
    EXPECT_TRUE(r.ok) << r.error;
}

TEST_F(UpdateFaults, ListedCrcZeroAcceptsOnlyContentWhoseCrcIsZero) {
    write_file(server_tree_ / "scene/zero.dat", "hello");
    update_server srv(server_tree_, 3, new_sub);
    srv.control("/__lenient?on=1");
    srv.control("/__list_line?line=" + url_encode("scene\\zero.dat 0 5"));
    const run_result r = run(param_for(srv));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.status.status, 14);
    EXPECT_NE(r.log.find("crc != crcnum "), std::string::npos);
    EXPECT_EQ(pack_member("scene", "zero.dat"), "<missing>");
    // The listed empty file (CRC 0, size 0) is fine in the same run order.
    srv.control("/__clear");
    fs::remove(server_tree_ / "scene/zero.dat");
    srv.control("/__reload");
    const run_result ok = run(param_for(srv));
    ASSERT_TRUE(ok.ok) << ok.error;
    EXPECT_EQ(read_file(install_ / "empty.txt"), "");
}

// The list of present loose files cannot be written this time: the one an
// earlier run left (which says readme.txt is already the new one) must not
// decide the comparison.
TEST_F(UpdateFaults, StaleLooseFileListIsNotTrusted) {
    const std::string& fresh = new_version.at("readme.txt");
    write_file(install_ / "init/now_crc.txt",
               "readme.txt " + std::to_string(utility()->crc_buffer(fresh.data(), static_cast<int>(fresh.size()))) +
                   " " + std::to_string(fresh.size()) + "\r\n");
    ASSERT_TRUE(platform::files::set_readonly("init/now_crc.txt", true));
    update_server srv(server_tree_, 3, new_sub);
    const run_result r = run(param_for(srv));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_NE(r.log.find("init/now_crc.txt removed"), std::string::npos) << r.log;
    EXPECT_EQ(read_file(install_ / "readme.txt"), fresh);
}

// The two server address files carry no check of their own: whatever the
// list says of them, their content is taken.
TEST_F(UpdateFaults, ServerAddressFilesAreTakenUnchecked) {
    write_file(server_tree_ / "init/server_b.ini", "[main]\r\nip0 = 127.0.0.1\r\n");
    update_server srv(server_tree_, 3, new_sub);
    srv.control("/__list_line?line=" + url_encode("init\\server_b.ini 1 1"));
    const run_result r = run(param_for(srv));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(read_file(install_ / "init/server_b.ini"), "[main]\r\nip0 = 127.0.0.1\r\n");
}

// Without mini the recorded list vouches only for pack members: its line for
// a loose file (here one saying readme.txt is already the new one) is not
// what decides.
TEST_F(UpdateFaults, RecordedLooseEntriesCountOnlyWithMini) {
    const std::string& fresh = new_version.at("readme.txt");
    write_file(install_ / "init/local_crc.txt",
               "readme.txt " + std::to_string(utility()->crc_buffer(fresh.data(), static_cast<int>(fresh.size()))) +
                   " " + std::to_string(fresh.size()) + "\r\n");
    fs::remove(install_ / "readme.txt");  // not on disk, so no fresh loose-file line either
    update_server srv(server_tree_, 3, new_sub);
    const run_result r = run(param_for(srv));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(read_file(install_ / "readme.txt"), fresh);

    make_old_installation();
    fs::remove(install_ / "readme.txt");
    write_file(install_ / "init/local_crc.txt",
               "readme.txt " + std::to_string(utility()->crc_buffer(fresh.data(), static_cast<int>(fresh.size()))) +
                   " " + std::to_string(fresh.size()) + "\r\n");
    auto p = param_for(srv);
    p.mini = true;  // the whole record is trusted
    const run_result trusted = run(p);
    ASSERT_TRUE(trusted.ok) << trusted.error;
    EXPECT_FALSE(fs::exists(install_ / "readme.txt"));
}

// A first-stage file that cannot be had fails step 2 and keeps the list, so
// the next run fetches the first stage again.
TEST_F(UpdateFaults, FailedFirstStageKeepsItsList) {
    const fs::path first = scratch_.path() / "first";
    write_file(first / "init/first.dat", "first");
    write_file(install_ / "init/crc_first.txt",
               "init\\first.dat " + std::to_string(utility()->crc_buffer("first", 5)) + " 5\r\n");
    update_server srv(server_tree_, 3, new_sub, {"--first", first.string()});
    srv.fault("404", "first.dat");
    const run_result r = run(param_for(srv));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.status.status, 2);
    EXPECT_EQ(r.error.rfind("初始化下载文件列表错误 init\\first.dat", 0), 0u) << r.error;
    EXPECT_TRUE(fs::exists(install_ / "init/crc_first.txt"));
    EXPECT_FALSE(fs::exists(install_ / "init/first.dat"));
    srv.control("/__clear");
    const run_result again = run(param_for(srv));
    ASSERT_TRUE(again.ok) << again.error;
    EXPECT_EQ(read_file(install_ / "init/first.dat"), "first");
    EXPECT_FALSE(fs::exists(install_ / "init/crc_first.txt"));
}

TEST_F(UpdateFaults, ProgramsWithoutAListedSizeAreNotFetched) {
    write_file(server_tree_ / "tools.dll", "code");
    update_server srv(server_tree_, 3, new_sub);
    srv.control("/__lenient?on=1");
    srv.control("/__list_line?line=" + url_encode("tools.dll 0 0"));
    const run_result r = run(param_for(srv));
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.log.find("refused program without a listed size tools.dll"), std::string::npos);
    EXPECT_FALSE(fs::exists(install_ / "tools.dll"));
}

TEST_F(UpdateFaults, ListedProgramMustMatchSizeAndCrcToRun) {
    update_server srv(server_tree_, 3, new_sub);
    ASSERT_TRUE(run(param_for(srv)).ok);
    EXPECT_TRUE(autoupdate::listed_program_matches(utility(), "vell.exe"));
    write_file(install_ / "vell.exe", "new progrAm");  // same size, other bytes
    EXPECT_FALSE(autoupdate::listed_program_matches(utility(), "vell.exe"));
    write_file(install_ / "vell.exe", "new program");
    EXPECT_TRUE(autoupdate::listed_program_matches(utility(), "vell.exe"));
    EXPECT_FALSE(autoupdate::listed_program_matches(utility(), "unlisted.exe"));
}

TEST_F(UpdateFaults, PatchFolderAndLooseCopiesAndReadOnlyTargets) {
    // A patch copy with the listed CRC is used (and removed); one with another
    // CRC is removed and the file is fetched.
    write_file(install_ / "patch/readme.txt", new_version.at("readme.txt"));
    write_file(install_ / "patch/vell.exe", "a stale patch");
    // A read-only target is replaced.
    ASSERT_TRUE(platform::files::set_readonly("vell.exe", true));
    update_server srv(server_tree_, 3, new_sub);
    const run_result r = run(param_for(srv));
    ASSERT_TRUE(r.ok) << r.error << r.log;
    expect_new_version();
    EXPECT_NE(r.log.find("copy_from_patch file readme.txt"), std::string::npos);
    EXPECT_FALSE(fs::exists(install_ / "patch/readme.txt"));
    EXPECT_FALSE(fs::exists(install_ / "patch/vell.exe"));
    const std::vector<std::string> req = srv.requests();
    EXPECT_FALSE(std::any_of(req.begin(), req.end(), [](const std::string& q) { return q.find("readme") != std::string::npos; }));
    EXPECT_TRUE(std::any_of(req.begin(), req.end(), [](const std::string& q) { return q.find("vell.exe") != std::string::npos; }));
}

// In a full check a pack member found current as a loose copy is not fetched
// into temp: the loose copy, checked again, is what goes into its pack.
TEST_F(UpdateFaults, LooseCopyOfAPackMemberGoesIntoItsPack) {
    write_file(install_ / "scene/new.dat", new_version.at("scene\\new.dat"));
    update_server srv(server_tree_, 3, new_sub);
    auto p = param_for(srv);
    p.checkall = true;
    const run_result r = run(p);
    ASSERT_TRUE(r.ok) << r.error << r.log;
    EXPECT_TRUE(r.waits.empty());  // no wait at step 13 in a full check
    EXPECT_NE(r.log.find("pack file from loose copy scene\\new.dat"), std::string::npos) << r.log;
    EXPECT_FALSE(fs::exists(install_ / "scene/new.dat"));
    EXPECT_NE(r.log.find("autoupdate::autoupdate_class::check_ori_crc start"), std::string::npos);
    expect_new_version();
    // The deleted list was asked for with the sub-version first, then without.
    const std::vector<std::string> req = srv.requests();
    const auto at = [&](const std::string& s) {
        return std::find_if(req.begin(), req.end(), [&](const std::string& q) { return q.find(s) != std::string::npos; });
    };
    ASSERT_NE(at("deleted_crc.txt." + new_sub + ".7z"), req.end());
    ASSERT_NE(at("deleted_crc.txt.7z"), req.end());
    EXPECT_LT(at("deleted_crc.txt." + new_sub + ".7z"), at("deleted_crc.txt.7z"));
    EXPECT_NE(at("ori_crc.txt.7z"), req.end());
}

// The disk fails part-way (a full disk, a killed process) at points spread
// over every write of the run: downloads, pack data, pack indexes, the lists
// and the version file.
TEST_F(UpdateFaults, WritesCutAnywhereLeaveAnInstallationTheNextRunCompletes) {
    namespace fault = platform::files::fault;
    update_server srv(server_tree_, 3, new_sub);
    fault::skip_disk_flush(true);
    fault::reset_written();
    ASSERT_TRUE(run(param_for(srv)).ok);
    const std::uint64_t total = fault::written();
    ASSERT_GT(total, 1000u);

    std::vector<std::uint64_t> cuts;
    for (int k = 0; k < 24; ++k) cuts.push_back(total * static_cast<std::uint64_t>(k) / 24);
    for (std::uint64_t cut : cuts) {
        const std::string what = "cut after " + std::to_string(cut) + " of " + std::to_string(total);
        SCOPED_TRACE(what);
        fault::off();
        make_old_installation();
        fault::fail_writes_after(static_cast<std::int64_t>(cut));
        const run_result r = run(param_for(srv));
        const bool tripped = fault::tripped();
        fault::off();
        EXPECT_TRUE(tripped);
        EXPECT_FALSE(r.ok);
        expect_old_or_new(what);
        const run_result again = run(param_for(srv));
        EXPECT_TRUE(again.ok) << again.error;
        expect_new_version();
    }
    fault::skip_disk_flush(false);
}

}  // namespace
