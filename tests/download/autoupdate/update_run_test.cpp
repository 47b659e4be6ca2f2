// A whole update run against the stand-in server: from an old installation
// (packs written by the pack library, loose files, an old version file) to
// the server's version, and the shorter runs the version rules allow.
#include "tests/download/autoupdate/update_fixture.h"

#include <dlfcn.h>

#include <algorithm>

namespace {

using namespace update_test;

const std::string old_sub = "2026-11-01--00-00-00";
const std::string new_sub = "2026-12-01--00-00-00";

// The old installation and the new version differ in packed and loose files.
const tree old_members = {
    {"scene\\a.jpg", "old picture"},
    {"scene\\b.jpg", "unchanged picture"},
    {"script\\main.py", "print('old')"},
    {"sound\\keep.ogg", "same sound"},
};
const tree old_loose = {
    {"vell.exe", "old program"},
    {"scene\\level.map", "old map"},
};
const tree new_version = {
    {"scene\\a.jpg", "new picture, longer than before"},
    {"scene\\b.jpg", "unchanged picture"},
    {"scene\\new.dat", std::string(5000, 'n')},
    {"scene\\sub\\deep.dat", "a member in a sub-folder"},
    {"script\\main.py", "print('new')"},
    {"sound\\keep.ogg", "same sound"},
    {"scene\\level.map", "new map, stays loose"},
    {"vell.exe", "new program"},
    {"readme.txt", "read me"},
    {"init\\server_a.ini", "[main]\r\nanything=1\r\n"},
    {"init\\version.ini", "must never be fetched by the comparison"},
};

class UpdateRun : public UpdateTest {
protected:
    void make_old_installation() {
        build_packs(install_, old_members);
        write_tree(install_, old_loose);
        write_file(install_ / "init/version.ini", version_file(3, old_sub));
        write_tree(server_tree_, new_version);
    }

    void expect_new_version() {
        EXPECT_EQ(pack_member("scene", "a.jpg"), new_version.at("scene\\a.jpg"));
        EXPECT_EQ(pack_member("scene", "b.jpg"), "unchanged picture");
        EXPECT_EQ(pack_member("scene", "new.dat"), new_version.at("scene\\new.dat"));
        EXPECT_EQ(pack_member("scene", "sub\\deep.dat"), new_version.at("scene\\sub\\deep.dat"));
        EXPECT_EQ(pack_member("script", "main.py"), "print('new')");
        EXPECT_EQ(pack_member("sound", "keep.ogg"), "same sound");
        utility()->close();
        EXPECT_EQ(read_file(install_ / "scene/level.map"), "new map, stays loose");
        EXPECT_EQ(read_file(install_ / "vell.exe"), "new program");
        EXPECT_EQ(read_file(install_ / "readme.txt"), "read me");
        EXPECT_EQ(read_file(install_ / "init/server_a.ini"), new_version.at("init\\server_a.ini"));
        EXPECT_EQ(read_file(install_ / "init/version.ini"), version_file(3, new_sub));
        // Pack members live only in their packs; nothing waits in temp.
        EXPECT_FALSE(fs::exists(install_ / "scene/a.jpg"));
        EXPECT_TRUE(read_tree(install_ / "temp").empty());
        EXPECT_EQ(read_file(outside_ / "keep.txt"), "outside");
    }
};

TEST_F(UpdateRun, OldInstallationReachesTheServersVersion) {
    make_old_installation();
    update_server srv(server_tree_, 3, new_sub);
    ASSERT_GT(srv.port(), 0);

    const run_result r = run(param_for(srv));
    ASSERT_TRUE(r.ok) << r.error << r.log;
    EXPECT_EQ(r.status.status, 19);
    EXPECT_EQ(r.status.total_percent(), 100);
    EXPECT_EQ(r.status.local_sub_version, old_sub);
    EXPECT_EQ(r.status.server_sub_version, new_sub);
    EXPECT_EQ(r.status.server_version, 3);
    EXPECT_EQ(r.waits, std::vector<int>{13});  // no first-stage list: no wait at 1
    // a.jpg, new.dat, deep.dat, main.py, level.map, vell.exe, readme.txt, server_a.ini
    EXPECT_EQ(r.status.done_count, 8u);
    EXPECT_EQ(r.status.download_count, 0u);  // pass 1 found every fetched file right
    EXPECT_EQ(r.status.pack_members, 4u);
    EXPECT_EQ(r.status.pack_groups, 2u);
    EXPECT_EQ(r.status.packed_files, 4u);
    expect_new_version();

    // The steps ran in their order, each logging its start and its cost.
    const std::vector<std::string> order = {"select_ip",     "check_pack",      "check_pack_crc", "download_version",
                                            "check_main_version", "download_crc", "update_local_crc",
                                            "compare_crc",   "wait_download_cmd", "download_list", "compare_crc",
                                            "download_list", "pack_list",       "updatecrc",      "update_version"};
    std::size_t at = 0;
    for (const std::string& step : order) {
        const std::string line = "autoupdate::autoupdate_class::" + step + " start ";
        at = r.log.find(line, at);
        ASSERT_NE(at, std::string::npos) << "step " << step << " missing or out of order\n" << r.log;
        EXPECT_NE(r.log.find("autoupdate::autoupdate_class::" + step + " end cost time ", at), std::string::npos);
        ++at;
    }
    for (const char* line : {"autoupdate_thread start", "version from " /* old to new */, "all_num 8 all_size",
                             "pack file scene", "pack file script", "autoupdate cost time ", "_run_thread end 1",
                             "autoupdate_thread end", "ignore file init\\version.ini"})
        EXPECT_NE(r.log.find(line), std::string::npos) << line;

    // The recorded list names every file of the version with its CRC and size.
    autoupdate::crc_map recorded;
    autoupdate::read_crc_list(read_file(install_ / "init/local_crc.txt"), recorded, {});
    for (const auto& [rel, bytes] : new_version) {
        if (rel == "init\\version.ini") continue;
        ASSERT_TRUE(recorded.count(rel)) << rel;
        EXPECT_EQ(recorded[rel].size, bytes.size()) << rel;
        EXPECT_EQ(recorded[rel].crc, utility()->crc_buffer(bytes.data(), static_cast<int>(bytes.size()))) << rel;
    }
    EXPECT_TRUE(autoupdate::listed_program_matches(utility(), "vell.exe"));

    // Pass 1 re-requested nothing (pass 0 got everything right), the update
    // list was fetched for the server's sub-version, and the merge rule
    // skipped the full and deleted lists.
    const std::vector<std::string> req = srv.requests();
    const auto any = [&](const std::string& s) {
        return std::any_of(req.begin(), req.end(), [&](const std::string& q) { return q.find(s) != std::string::npos; });
    };
    EXPECT_TRUE(any("/http_ftp_update/init/update_crc.txt." + new_sub + ".7z?"));
    EXPECT_FALSE(any("ori_crc"));
    EXPECT_FALSE(any("/init/version.ini.")) << "the listed version.ini is not fetched";
    EXPECT_TRUE(any("/http_ftp_update/scene/a.jpg?") || any("/http_ftp_update/scene/a.jpg")) << "plain form for jpg";
    EXPECT_TRUE(any("/http_ftp_update/readme.txt.")) << "packed form for txt";
    EXPECT_TRUE(any("/myip.php?"));
    EXPECT_FALSE(any("?" + std::to_string(0)));

    // Log file: the banner and the engine's lines.
    const std::string file_log = read_file(install_ / "log/autoupdate.log");
    EXPECT_NE(file_log.find("\n\n*************************************************\nautoupdate start "),
              std::string::npos);
    EXPECT_NE(file_log.find("autoupdate end "), std::string::npos);
    EXPECT_EQ(read_file(install_ / "init/myip.txt"), "127.0.0.1");

    // A second run from the old stamp compares again and finds nothing to
    // fetch: steps 13 to 16 are skipped, step 17 still runs.
    write_file(install_ / "init/version.ini", version_file(3, old_sub));
    const run_result again = run(param_for(srv));
    ASSERT_TRUE(again.ok) << again.error;
    EXPECT_TRUE(again.waits.empty());
    EXPECT_EQ(again.log.find("autoupdate::autoupdate_class::download_list start"), std::string::npos);
    EXPECT_NE(again.log.find("autoupdate::autoupdate_class::update_version start"), std::string::npos);
}

TEST_F(UpdateRun, EqualSubVersionsSkipTheWholeComparison) {
    make_old_installation();
    write_file(install_ / "init/version.ini", version_file(3, new_sub));
    update_server srv(server_tree_, 3, new_sub);
    const run_result r = run(param_for(srv));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.log.find("download_crc start"), std::string::npos);
    EXPECT_NE(r.log.find("check_main_version start"), std::string::npos);
    EXPECT_EQ(pack_member("scene", "a.jpg"), "old picture");
}

TEST_F(UpdateRun, VersionRulesEndTheRun) {
    struct row {
        int local_main;
        std::string local_sub;
        int failed_step;
    };
    const row rows[] = {
        {2, old_sub, 7},                   // main version too old
        {3, "2012-12-01--00-00-00", 8},    // a first-test client
        {3, "2013-02-00--00-00-00", 8},    // equal to the cut-off stamp
    };
    write_tree(server_tree_, new_version);
    build_packs(install_, old_members);
    update_server srv(server_tree_, 3, new_sub);
    for (const row& w : rows) {
        write_file(install_ / "init/version.ini", version_file(w.local_main, w.local_sub));
        const run_result r = run(param_for(srv));
        EXPECT_FALSE(r.ok) << w.local_sub;
        EXPECT_EQ(r.status.status, w.failed_step) << w.local_sub;
        EXPECT_EQ(read_file(install_ / "init/version.ini"), version_file(w.local_main, w.local_sub));
    }
}

TEST_F(UpdateRun, FirstStageFilesComeFirstAfterTheGoAhead) {
    make_old_installation();
    const fs::path first = scratch_.path() / "first";
    write_file(first / "init/first.dat", "first stage bytes");
    const std::string crc_line = "init\\first.dat " +
                                 std::to_string(utility()->crc_buffer("first stage bytes", 17)) + " 17\r\n";
    write_file(install_ / "init/crc_first.txt", crc_line);
    update_server srv(server_tree_, 3, new_sub, {"--first", first.string()});
    auto p = param_for(srv);
    p.cdn = srv.url("/first");
    const run_result r = run(p);
    ASSERT_TRUE(r.ok) << r.error << r.log;
    EXPECT_EQ((std::vector<int>{1, 13}), r.waits);
    EXPECT_EQ(read_file(install_ / "init/first.dat"), "first stage bytes");
    EXPECT_FALSE(fs::exists(install_ / "init/crc_first.txt"));
    EXPECT_NE(r.log.find("download first ok 1 0k"), std::string::npos);
}

TEST_F(UpdateRun, FastestAnsweringServerIsChosenAndDeadOnesAreNot) {
    make_old_installation();
    update_server srv(server_tree_, 3, new_sub);
    auto p = param_for(srv);
    // A closed port first, then the live server: the live one is chosen.
    p.servers = {"127.0.0.1:1", srv.host()};
    const run_result r = run(p);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_NE(r.log.find("selected_ip http://" + srv.host() + "/http_ftp_update"), std::string::npos);
    EXPECT_NE(r.log.find("ping_ip_or_download 127.0.0.1 error! "), std::string::npos);

    // No server answers: three rounds, then a failure at step 3 naming the
    // last entry tried.
    fs::remove(install_ / "init/version.ini");
    p.servers = {"127.0.0.1:1"};
    const run_result dead = run(p);
    EXPECT_FALSE(dead.ok);
    EXPECT_EQ(dead.status.status, 3);
    EXPECT_NE(dead.error.find("下载服务器 127.0.0.1:1 连不通。"), std::string::npos) << dead.error;
    std::size_t rounds = 0;
    for (std::size_t at = 0; (at = dead.log.find("select_ip start", at)) != std::string::npos; ++at) ++rounds;
    EXPECT_EQ(rounds, 3u);
}

TEST_F(UpdateRun, FasterServerWinsTheProbe) {
    make_old_installation();
    update_server slow(server_tree_, 3, new_sub);
    update_server fast(server_tree_, 3, new_sub);
    // Only the probe (the version file without a query) is slowed down.
    slow.fault("delay", "init/version.ini", -1, 0.9);
    fast.fault("delay", "init/version.ini", -1, 0.1);
    auto p = param_for(fast);
    p.servers = {slow.host(), fast.host()};
    const run_result r = run(p);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_NE(r.log.find("selected_ip http://" + fast.host() + "/http_ftp_update"), std::string::npos) << r.log;
}

TEST_F(UpdateRun, MissingPackFailsStepFourWithItsErrorNumber) {
    make_old_installation();
    fs::remove(install_ / "data/magic.hea");
    update_server srv(server_tree_, 3, new_sub);
    const run_result r = run(param_for(srv));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.status.status, 4);
    EXPECT_NE(r.error.find("检查本地pack文件错误 magic"), std::string::npos) << r.error;
    EXPECT_NE(r.error.find(" error " + std::to_string(2000 + ENOENT)), std::string::npos) << r.error;
}

// Crash-log copies of the game decide whether every pack's content is
// checked: one naming a 2D-core source file starts the check (and all copies
// go once it passes); one naming other files is simply deleted.
TEST_F(UpdateRun, CrashLogCopiesDecideThePackContentCheck) {
    make_old_installation();
    write_tree(install_, {{"1-vell-a.log", "at other.cpp:12\n"}});
    update_server srv(server_tree_, 3, new_sub);
    const run_result quiet = run(param_for(srv));
    ASSERT_TRUE(quiet.ok) << quiet.error;
    EXPECT_NE(quiet.log.find("find_dump_log delete_log 1-vell-a.log 1"), std::string::npos);
    EXPECT_EQ(quiet.log.find("check_pack_crc scene start"), std::string::npos);
    EXPECT_FALSE(fs::exists(install_ / "1-vell-a.log"));

    write_tree(install_, {{"2-vell-b.log", "x\n  engine/sprite/wsprite.cpp:88 in Load\n"}, {"3-vell-c.log", "other"}});
    write_file(install_ / "init/version.ini", version_file(3, old_sub));
    const run_result checked = run(param_for(srv));
    ASSERT_TRUE(checked.ok) << checked.error;
    EXPECT_NE(checked.log.find("find_dump_log 2-vell-b.log"), std::string::npos);
    EXPECT_NE(checked.log.find("check_pack_crc scene start"), std::string::npos);
    EXPECT_FALSE(fs::exists(install_ / "2-vell-b.log"));
    EXPECT_FALSE(fs::exists(install_ / "3-vell-c.log"));
}

TEST_F(UpdateRun, EndAbortsAStalledTransferAndJoins) {
    make_old_installation();
    update_server srv(server_tree_, 3, new_sub);
    srv.fault("stall", "readme.txt", -1, 60);
    auto p = param_for(srv);
    p.stall_seconds = 0;  // the guard is off: only the abort can end the transfer
    auto* engine = new autoupdate::autoupdate_class(utility());
    autoupdate::begin_autoupdate(*engine, p);
    const auto t0 = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(60)) {
        const auto st = engine->copy_status();
        if (st.status == 13) engine->set_download_cmd();
        if (st.status == 14 && st.item == "readme.txt") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(engine->get_status_text(), "readme.txt");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // well inside the stalled body
    const auto t1 = std::chrono::steady_clock::now();
    engine->end();
    const auto waited = std::chrono::steady_clock::now() - t1;
    EXPECT_TRUE(engine->run_ended());
    EXPECT_TRUE(engine->copy_status().m_error);
    const std::string log = engine->log().captured();
    EXPECT_NE(log.find("quit at status 14"), std::string::npos);
    EXPECT_NE(log.find("aborted"), std::string::npos);
    // A bound only a hang reaches (the stalled body would take 60 s).
    EXPECT_LT(waited, std::chrono::seconds(20));
    autoupdate::end_autoupdate(engine);
    utility()->close();
    // Nothing was half-replaced: the packs still hold the old members.
    EXPECT_EQ(pack_member("scene", "a.jpg"), "old picture");
    EXPECT_EQ(read_file(install_ / "init/version.ini"), version_file(3, old_sub));
}

TEST_F(UpdateRun, QuitDuringTheWaitEndsTheRun) {
    make_old_installation();
    update_server srv(server_tree_, 3, new_sub);
    auto* engine = new autoupdate::autoupdate_class(utility());
    autoupdate::begin_autoupdate(*engine, param_for(srv));
    const auto t0 = std::chrono::steady_clock::now();
    while (engine->copy_status().status != 13 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(engine->copy_status().status, 13);
    engine->quit();
    ASSERT_TRUE(engine->wait_run_ended(20000));
    EXPECT_TRUE(engine->copy_status().m_error);
    EXPECT_NE(engine->log().captured().find("quit at status 13"), std::string::npos);
    autoupdate::end_autoupdate(engine);
}

// The launcher's way: libstowlib.so loaded at run time drives the same run.
TEST_F(UpdateRun, RunsOnTheSharedLibrary) {
    make_old_installation();
    update_server srv(server_tree_, 3, new_sub);
    void* h = dlopen(VELL_STOWLIB_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ASSERT_NE(h, nullptr) << dlerror();
    auto fn = reinterpret_cast<get_stowlib_fn>(dlsym(h, "get_stowlib"));
    ASSERT_NE(fn, nullptr);
    zek_dll::zek_utility* zu = fn();
    ASSERT_NE(zu, utility());
    zu->set_path("data\\", true, "log", "");
    auto* engine = new autoupdate::autoupdate_class(zu);
    autoupdate::begin_autoupdate(*engine, param_for(srv));
    const auto t0 = std::chrono::steady_clock::now();
    while (!engine->run_ended() && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(120)) {
        if (engine->copy_status().status == 13) engine->set_download_cmd();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(engine->copy_status().m_error) << engine->error_text();
    autoupdate::end_autoupdate(engine);
    zu->close();
    dlclose(h);
    expect_new_version();
}

}  // namespace
