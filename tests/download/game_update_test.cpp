// The in-game update: its settings from init\autoupdate_server.ini, and the
// game's build of the engine run against the stand-in update server on a
// test installation, to its end and stopped in the middle at exit.
#include "download/download_service.h"
#include "download/game_update.h"
#include "tests/download/autoupdate/update_fixture.h"

#include <gtest/gtest.h>

namespace {

using namespace update_test;

// Runs the game's update engine against a test server and a test installation, and judges it by
// its status, error text, log and the files it leaves. A typical test writes an old version and a
// server tree, puts the server's address into the configuration, starts the update and polls the
// engine, giving the go-ahead where it waits. The settings are shared by the whole process and
// stay as first read, so the fixture resets them around each test. A later start within one test
// therefore reuses them.
const std::string old_sub = "2026-11-01--00-00-00";
const std::string new_sub = "2026-12-01--00-00-00";

class GameUpdate : public UpdateTest {
protected:
    void SetUp() override {
        UpdateTest::SetUp();
        // Settings left by an earlier test would otherwise win over the configuration this test
        // writes.
        reset_update_config();
        // The mini setting is taken from this flag at the first start, so each test begins with it
        // off.
        set_download_enabled(false);
    }
    void TearDown() override {
        reset_update_config();
        UpdateTest::TearDown();
    }
    // The section has to match the one passed to start_autoupdate. Otherwise the reader falls back
    // to the main section or the built-in addresses, and the run would not reach the test server.
    void write_config(const update_server& srv, const std::string& section = "test") {
        write_file(install_ / "init/autoupdate_server.ini",
                   "[" + section + "]\nip0 = " + srv.host() + "\nCDN = " + srv.url("/first") + "\n");
    }
    // Gives the go-ahead at every wait until the run ends.
    bool run_to_end(int seconds = 60) {
        // Taken once, so an update must have been started before this call; with no engine the
        // result is false.
        auto* e = current_update_engine();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (e && !e->run_ended() && std::chrono::steady_clock::now() < end) {
            const int st = e->copy_status().status;
            // In states 1 and 13 the engine waits for the command. It may be sent again on the
            // next pass if the state has not moved on yet.
            if (st == 1 || st == 13) e->set_download_cmd();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // True means only that the run ended in time, with or without success; callers check
        // m_error themselves.
        return e && e->run_ended();
    }
};

TEST_F(GameUpdate, ConfigurationTakesServersUpToTheFirstGapAndFallsBackToMain) {
    struct row {
        const char* ini;
        const char* section;
        std::vector<std::string> servers;
        std::string cdn;
    };
    const autoupdate::builtin_addresses builtin;
    const std::vector<std::string> builtins(builtin.servers.begin(), builtin.servers.end());
    // In the first row ip2 is missing, so the list ends after a and b and ip3 is never taken. In
    // the second, S does not match s, so main supplies m and there is no CDN. The last two rows
    // have neither section, or no file at all, and get the built-in servers.
    const row rows[] = {
        {"[s]\nip0 = a\nip1 = b\nip3 = d\nCDN = c\n", "s", {"a", "b"}, "c"},
        {"[main]\nip0 = m\n[S]\nip0 = x\n", "s", {"m"}, ""},  // names compare case-sensitively
        {"[other]\nip0 = o\n", "s", builtins, ""},
        {nullptr, "s", builtins, ""},
    };
    for (const row& r : rows) {
        // Without the reset the first row's settings would stay for all the others.
        reset_update_config();
        // Removes the previous row's file, so that the row without text really runs with none.
        fs::remove(install_ / "init/autoupdate_server.ini");
        if (r.ini) write_file(install_ / "init/autoupdate_server.ini", r.ini);
        read_update_config(r.section, "up");
        const autoupdate::autoupdate_param& p = update_settings();
        EXPECT_EQ(p.servers, r.servers) << (r.ini ? r.ini : "<no file>");
        EXPECT_EQ(p.cdn, r.cdn);
        EXPECT_EQ(p.path, "up");
        EXPECT_TRUE(p.log);
        EXPECT_FALSE(p.mobile);
        // The rows set no such value; it comes from the built-in addresses in each of them.
        EXPECT_EQ(p.ip, builtin.lan);
        EXPECT_EQ(p.pack_folders.size(), 9u);
        EXPECT_EQ(p.pack_exts, std::vector<std::string>{".map"});
    }
}

TEST_F(GameUpdate, RunsToTheEndOnATestInstallationAndTheFirstSettingsStay) {
    write_file(install_ / "init/version.ini", version_file(3, old_sub));
    write_file(install_ / "readme.txt", "old");
    write_tree(server_tree_, {{"readme.txt", "read me, new"},
                              {"scene\\s.jpg", "a picture"},
                              {"sound\\a.ogg", std::string(4000, 'o')}});
    update_server srv(server_tree_, 3, new_sub);
    ASSERT_GT(srv.port(), 0);
    write_config(srv);
    set_download_enabled(true);  // the mini flag follows the first start
    ASSERT_TRUE(start_autoupdate("test", "http_ftp_update"));
    // Switched off right after the start: the mini flag checked further down must still be on,
    // because it was fixed at that moment.
    set_download_enabled(false);
    ASSERT_TRUE(run_to_end());
    auto* e = current_update_engine();
    const autoupdate::autoupdate_status st = e->copy_status();
    // Checked before the files, so that a failed run shows its error text and log instead of a
    // list of missing files.
    ASSERT_FALSE(st.m_error) << e->error_text() << e->log().captured();
    EXPECT_EQ(st.status, 19);
    EXPECT_EQ(read_file(install_ / "readme.txt"), "read me, new");
    EXPECT_EQ(read_file(install_ / "scene/s.jpg"), "a picture");  // loose: the game writes no pack
    EXPECT_EQ(read_file(install_ / "sound/a.ogg"), std::string(4000, 'o'));
    EXPECT_EQ(read_file(install_ / "init/version.ini"), version_file(3, new_sub));
    EXPECT_FALSE(fs::exists(install_ / "init/now_crc.txt"));
    const std::string log = e->log().captured();
    EXPECT_NE(log.find(" mini 1 mobile 0 "), std::string::npos) << log;
    EXPECT_EQ(log.find("pack_list"), std::string::npos);
    EXPECT_TRUE(fs::exists(install_ / "log/autoupdate.log"));

    // A second start after the run reuses the first configuration.
    ASSERT_TRUE(start_autoupdate("other", "elsewhere"));
    // Neither argument of the second start takes effect: the section other is not even in the
    // file, and the path is still the first one.
    EXPECT_EQ(update_settings().path, "http_ftp_update");
    EXPECT_TRUE(update_settings().mini);
    ASSERT_TRUE(run_to_end());
    EXPECT_FALSE(current_update_engine()->copy_status().m_error);
}

// The running program and its renderer, under either name, are never
// replaced under the game; the launcher, the reporter and the pack library
// (which the game does not load) are.
TEST_F(GameUpdate, NeverReplacesItsOwnProgramOrRenderer) {
    struct row {
        const char* path;
        bool refused;
    };
    const row rows[] = {
        {"vell.exe", true},      {"lumrend.dll", true}, {"vell", true},        {"libLumrend.so", true},
        {"libstowlib.so", false}, {"launcher", false},  {"Fallnote", false},   {"stowlib.dll", false},
    };
    write_file(install_ / "init/version.ini", version_file(3, old_sub));
    update_server srv(server_tree_, 3, new_sub);
    ASSERT_GT(srv.port(), 0);
    write_config(srv);
    for (const row& r : rows) {
        SCOPED_TRACE(r.path);
        fs::remove_all(server_tree_);
        write_tree(server_tree_, {{r.path, "new build"}});
        // The server is already running, so it has to be told that its tree has changed.
        srv.control("/__reload");
        // A successful row leaves the new version behind, so the old one is written again before
        // each run.
        write_file(install_ / "init/version.ini", version_file(3, old_sub));
        write_file(install_ / r.path, "old build");
        // Drops the checksums recorded by the previous row, so that they cannot affect the
        // comparison for this one.
        fs::remove(install_ / "init/local_crc.txt");
        ASSERT_TRUE(start_autoupdate("test", "http_ftp_update"));
        ASSERT_TRUE(run_to_end());
        auto* e = current_update_engine();
        const autoupdate::autoupdate_status st = e->copy_status();
        if (r.refused) {
            EXPECT_TRUE(st.m_error);
            // The run stops at the comparison step, before the file transfers of step 14, so the
            // old build is never touched.
            EXPECT_EQ(st.status, 12);
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test. The newline after the path makes sure that the whole name was reported.
            EXPECT_EQ(e->error_text().rfind(std::string("比较crc文件错误 ") + r.path + "\n", 0), 0u) << e->error_text();
            EXPECT_NE(e->log().captured().find(std::string("can not download exe or dll ") + r.path +
                                               " please use launcher.exe"),
                      std::string::npos);
            EXPECT_EQ(read_file(install_ / r.path), "old build");
            EXPECT_EQ(read_file(install_ / "init/version.ini"), version_file(3, old_sub));
        } else {
            EXPECT_FALSE(st.m_error) << e->error_text();
            EXPECT_EQ(st.status, 19);
            EXPECT_EQ(read_file(install_ / r.path), "new build");
        }
    }
}

// What the server answers wrongly fails the run, and the installed version
// stays: an empty answer for the packed update list is no list; a transfer
// that fails reports libcurl's own code.
TEST_F(GameUpdate, ServerFaultsFailTheRunAndKeepTheVersion) {
    struct row {
        const char* kind;
        const char* match;
        int step;
        const char* error;  // the start of the run's error text
        const char* log;
    };
    const row rows[] = {
        {"empty", "update_crc", 9, "下载crc文件错误 ", "shorter than the packed header"},
        {"close", "readme.txt", 14, "下载文件列表错误 ", " rt 52 "},  // CURLE_GOT_NOTHING
        {"404", "readme.txt", 14, "下载文件列表错误 ", "download\\http_download 打开文件失败 "},
    };
    write_tree(server_tree_, {{"readme.txt", "read me, new"}});
    update_server srv(server_tree_, 3, new_sub);
    ASSERT_GT(srv.port(), 0);
    write_config(srv);
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.kind) + " " + r.match);
        // Removes the previous row's fault, so that only the one set next is active.
        srv.control("/__clear");
        srv.fault(r.kind, r.match);
        write_file(install_ / "init/version.ini", version_file(3, old_sub));
        write_file(install_ / "readme.txt", "old");
        // A list left by an earlier row would make the later check for its absence meaningless.
        fs::remove(install_ / "init/update_crc.txt");
        ASSERT_TRUE(start_autoupdate("test", "http_ftp_update"));
        ASSERT_TRUE(run_to_end(120));
        auto* e = current_update_engine();
        const autoupdate::autoupdate_status st = e->copy_status();
        EXPECT_TRUE(st.m_error);
        EXPECT_EQ(st.status, r.step);
        EXPECT_EQ(e->error_text().rfind(r.error, 0), 0u) << e->error_text();
        EXPECT_NE(e->log().captured().find(r.log), std::string::npos) << e->log().captured();
        EXPECT_EQ(read_file(install_ / "init/version.ini"), version_file(3, old_sub));
        EXPECT_EQ(read_file(install_ / "readme.txt"), "old");
        // Only the first row fails on the list itself. The other two fail later, when the list has
        // already been fetched, so nothing is claimed about the file for them.
        if (r.step == 9) {
            EXPECT_FALSE(fs::exists(install_ / "init/update_crc.txt"));
        }
    }
}

// The game writes pack members as loose files; the launcher's next run
// (against a newer version) writes them into their packs.
TEST_F(GameUpdate, PackMembersItFetchedGoIntoTheirPacksOnTheLaunchersNextRun) {
    // The last number on each line of the checksum file below is the length of the old content: 11
    // for the picture and 9 for the sound.
    build_packs(install_, {{"scene\\s.jpg", "old picture"}, {"sound\\a.ogg", "old sound"}});
    write_file(install_ / "init/version.ini", version_file(3, old_sub));
    // As a completed launcher run left it.
    write_file(install_ / "init/local_crc.txt", "scene\\s.jpg 1 11\r\nsound\\a.ogg 2 9\r\n");
    write_tree(server_tree_, {{"scene\\s.jpg", "new picture"}, {"sound\\a.ogg", "new sound, longer"}});
    {
        // Lives only in this block, so the first server is gone before the one with the newer
        // version is created.
        update_server srv(server_tree_, 3, new_sub);
        ASSERT_GT(srv.port(), 0);
        write_config(srv);
        ASSERT_TRUE(start_autoupdate("test", "http_ftp_update"));
        ASSERT_TRUE(run_to_end());
        auto* e = current_update_engine();
        ASSERT_FALSE(e->copy_status().m_error) << e->error_text() << e->log().captured();
    }
    EXPECT_EQ(read_file(install_ / "scene/s.jpg"), "new picture");

    // The launcher's run of the next version: the two members land in their
    // packs and no loose copy stays.
    update_server srv(server_tree_, 3, "2026-12-24--00-00-00");
    ASSERT_GT(srv.port(), 0);
    // Runs with the fixture's own parameters instead of the game's settings; this is the run that
    // writes packs.
    const run_result r = run(param_for(srv));
    ASSERT_TRUE(r.ok) << r.error << r.log;
    EXPECT_EQ(pack_member("scene", "s.jpg"), "new picture");
    EXPECT_EQ(pack_member("sound", "a.ogg"), "new sound, longer");
    utility()->close();
    EXPECT_FALSE(fs::exists(install_ / "scene/s.jpg"));
    EXPECT_FALSE(fs::exists(install_ / "sound/a.ogg")) << r.log;
}

TEST_F(GameUpdate, OneRunAtATimeAndExitStopsItMidTransfer) {
    write_file(install_ / "init/version.ini", version_file(3, old_sub));
    write_tree(server_tree_, {{"sound\\big.ogg", std::string(300000, 'b')}});
    update_server srv(server_tree_, 3, new_sub);
    // The stalled file keeps the run in the transfer step, so the stop below is sure to meet a
    // transfer under way.
    srv.fault("stall", "big.ogg", -1, 60);
    write_config(srv);
    ASSERT_TRUE(start_autoupdate("test", "http_ftp_update"));
    auto* e = current_update_engine();
    EXPECT_FALSE(start_autoupdate("test", "http_ftp_update"));  // refused while running
    // The refused start must leave the running engine in place and not replace it.
    EXPECT_EQ(current_update_engine(), e);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // run_to_end does not fit here, because it would wait for an end that the stalled transfer
    // holds back. This loop leaves as soon as the transfer step is reached.
    while (e->copy_status().status != 14 && std::chrono::steady_clock::now() < end) {
        if (e->copy_status().status == 13) e->set_download_cmd();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(e->copy_status().status, 14) << e->log().captured();
    // The status can change before the request is out, so the pause lets the transfer begin and
    // stall.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto t0 = std::chrono::steady_clock::now();
    stop_autoupdate();
    // The stop has to break the transfer off; waiting for the stalled server would exceed this
    // limit.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    // No engine is current after the stop, so the pointer kept in e is not used from here on.
    EXPECT_EQ(current_update_engine(), nullptr);
    // The interrupted download must not appear under its final name, where it would pass for a
    // complete file.
    EXPECT_FALSE(fs::exists(install_ / "sound/big.ogg"));
}

}  // namespace
