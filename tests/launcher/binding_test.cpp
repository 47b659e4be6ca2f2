// The pack library binding (copy, load, release, the recorded-list rule, two
// launcher starts in a row against the stand-in update server), the launcher
// log, the command line and the restart from the ".bin" copy.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "download/autoupdate/autoupdate.h"
#include "engine/zek/file/crc.h"
#include "engine/zek/stowlib/zek_utility.h"
#include "launcher/launcher_app.h"
#include "launcher/launcher_log.h"
#include "launcher/stowlib_binding.h"
#include "tests/download/autoupdate/update_fixture.h"
#include "tests/support/scratch.h"

namespace fs = std::filesystem;
using namespace launcher;

namespace {

// Gives each test its own scratch folder as the current folder, because the binding, the log and
// the relaunch tests name their files relative to it ("temp/stowlib.bin", "init/local_crc.txt",
// "log/launcher.log"). Three suites below are aliases of this class.
class InFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // The current folder belongs to the whole process, so it is kept here and put back in
        // TearDown; otherwise later tests would run in a folder that is no longer theirs.
        old_ = fs::current_path();
        fs::current_path(dir_.path());
    }
    void TearDown() override {
        // Releases while the scratch folder is still current, since the loaded copy has a relative
        // path. It also covers tests that end with the library bound, for instance after a failed
        // ASSERT.
        release_stowlib();
        fs::current_path(old_);
    }
    vell_test::ScratchDir dir_;
    fs::path old_;
};

// Builds one line of init/local_crc.txt from the file as it is now: path, decimal CRC of all its
// bytes, size, CR LF. A 5-byte file "x" gives "x <crc> 5". The file must already exist, and the
// path is both read from and written into the line as given.
std::string list_line(const std::string& path) {
    const std::string bytes = vell_test::read_text(path);
    return path + " " + std::to_string(zek::crc_buffer(bytes.data(), bytes.size())) + " " +
           std::to_string(bytes.size()) + "\r\n";
}

using Binding = InFolder;

// Codes 0 to 6 have their own texts. A code just above the table (7), far above it (99) or below
// it (-1) gets the shared last text, whose spelling is part of what is compared.
TEST_F(Binding, ResultTextsFollowTheTable) {
    const std::pair<int, const char*> rows[] = {
        {0, "autoupdate_ok"}, {1, "autoupdate_wsastartup"}, {2, "autoupdate_fail"},
        {3, "没有找到dll stowlib.dll"}, {4, "无法把dll复制成bin stowlib.dll"},
        {5, "无法从dll载入对应的函数 stowlib.dll"}, {6, "dll stowlib.dll 与 init/local_crc.txt 记录不符"},
        {7, "unkown error"}, {-1, "unkown error"}, {99, "unkown error"}};
    for (const auto& [code, text] : rows) EXPECT_STREQ(autoupdate_result_text(code), text) << code;
}

TEST_F(Binding, MissingLibraryOrAFolderOfItsNameGivesThree) {
    autoupdate::autoupdate_class* engine = nullptr;
    EXPECT_EQ(load_stowlib(engine), 3);
    // A folder passes a plain "does it exist" test, so this second load shows that only a file
    // counts as the library.
    fs::create_directory(stowlib_file());
    EXPECT_EQ(load_stowlib(engine), 3);
    EXPECT_EQ(engine, nullptr);
    EXPECT_EQ(g_zu, nullptr);
}

TEST_F(Binding, LoadsACopyReplacingAReadOnlyLeftoverAndReleaseDeletesIt) {
    fs::copy_file(VELL_STOWLIB_PATH, stowlib_file());
    fs::create_directory("temp");
    // The leftover is 24 bytes long and gets mode 0444, so simply opening it for writing would
    // fail for an ordinary user. The size comparison below can only hold if the leftover was
    // really replaced.
    vell_test::write_text("temp/stowlib.bin", "left from an earlier run");
    ::chmod("temp/stowlib.bin", 0444);

    autoupdate::autoupdate_class* engine = nullptr;
    ASSERT_EQ(load_stowlib(engine), 0);
    ASSERT_NE(engine, nullptr);
    ASSERT_NE(g_zu, nullptr);
    EXPECT_EQ(fs::file_size("temp/stowlib.bin"), fs::file_size(stowlib_file()));
    // The bound object works: a CRC through the library.
    EXPECT_EQ(g_zu->crc_buffer("abc", 3), zek::crc_buffer("abc", 3));

    // Ends the engine and the binding in one call. Afterwards the global pointer must be null,
    // because the object it pointed to lived in the library.
    end_autoupdate_and_release(engine);
    EXPECT_EQ(g_zu, nullptr);
    EXPECT_FALSE(fs::exists("temp/stowlib.bin"));
    release_stowlib();  // a second release only forgets
}

// The copy is made and opened before the export is looked up, so this failure comes late: the
// pointers stay null, yet the copied file is left in temp, unlike after a normal release.
TEST_F(Binding, LibraryWithoutTheExportGivesFiveAndKeepsTheCopy) {
    fs::copy_file(VELL_NO_EXPORT_PATH, stowlib_file());
    autoupdate::autoupdate_class* engine = nullptr;
    EXPECT_EQ(load_stowlib(engine), 5);
    EXPECT_EQ(engine, nullptr);
    EXPECT_EQ(g_zu, nullptr);
    EXPECT_TRUE(fs::exists("temp/stowlib.bin"));
}

// A library that the recorded list names is loaded only when it has the
// listed size and CRC; one the list does not name is loaded as it is.
TEST_F(Binding, RecordedListDecidesWhetherTheLibraryIsLoaded) {
    fs::copy_file(VELL_STOWLIB_PATH, stowlib_file());
    fs::create_directory("init");
    // Taken from the real file, so the matching row stays right whenever the library is rebuilt;
    // the wrong rows are variations of the same name, CRC and size.
    const std::string good = list_line(stowlib_file());
    struct row {
        const char* what;
        std::string list;  // empty: no list at all
        int code;
    };
    const std::string name = stowlib_file();
    const std::string size = std::to_string(fs::file_size(name));
    // Only a complete line with the library's name can refuse it. For the wrong size, rfind finds
    // the space before the size, so "name crc size" is cut to "name crc" and " 7" is added: the
    // CRC still matches and the size alone must give 6.
    const row rows[] = {
        {"no list yet", "", 0},
        {"named with size and CRC", "other.dat 1 1\r\n" + good, 0},
        {"not named", "other.dat 1 1\r\n", 0},
        {"empty list", "\r\n", 0},
        {"wrong CRC", name + " 12345 " + size + "\r\n", 6},
        {"right CRC, wrong size", good.substr(0, good.rfind(' ')) + " 7\r\n", 6},
        {"listed empty", name + " 0 0\r\n", 6},
        {"a line without its size names nothing", name + " 12345\r\n", 0},
    };
    for (const row& r : rows) {
        // The previous row's list is removed first, so that an empty string really means no file,
        // while "\r\n" means a file that names nothing.
        fs::remove("init/local_crc.txt");
        if (!r.list.empty()) vell_test::write_text("init/local_crc.txt", r.list);
        autoupdate::autoupdate_class* engine = nullptr;
        EXPECT_EQ(load_stowlib(engine), r.code) << r.what;
        // Runs after refused loads too, so that each row binds afresh and no result comes from a
        // library left bound by the row before.
        end_autoupdate_and_release(engine);
    }
}

// Two launcher starts in a row, each binding the library, running the update
// against the stand-in server to its end and releasing the library. The
// first run rewrites init/local_crc.txt with the pack members and the
// server's files, which do not include the library: the second start must
// still load it and update again.
class LauncherStarts : public update_test::UpdateTest {
protected:
    // The code stays -1 until a load was tried, and run is filled only when that load gave 0, so
    // check the code before reading run.
    struct start_result {
        int code = -1;
        run_result run;
    };
    // One whole launcher start: load, drive the update to its end, release. A failed load returns
    // early because there is no engine to drive.
    start_result start(const autoupdate::autoupdate_param& p) {
        start_result r;
        autoupdate::autoupdate_class* engine = nullptr;
        r.code = load_stowlib(engine);
        if (r.code != 0) return r;
        // Keeps the loaded copy mapped after the release, so that the leak
        // check at exit still sees the library's own long-lived tables.
        EXPECT_NE(dlopen("./temp/stowlib.bin", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE), nullptr);
        // The engine comes from the loaded library, so the run has to be over before the release
        // below.
        r.run = drive(*engine, p);
        end_autoupdate_and_release(engine);
        return r;
    }
};

TEST_F(LauncherStarts, TheStartAfterAGoodUpdateLoadsTheLibraryAgain) {
    using update_test::version_file;
    update_test::build_packs(install_, {{"scene\\a.jpg", "old picture"}});
    update_test::write_file(install_ / "init/version.ini", version_file(3, "2026-11-01--00-00-00"));
    fs::copy_file(VELL_STOWLIB_PATH, install_ / stowlib_file());
    // As shipped: the list names the library with its size and CRC.
    update_test::write_file(install_ / "init/local_crc.txt", list_line(stowlib_file()));

    // Two versions in turn, neither listing the library.
    const std::pair<std::string, update_test::tree> versions[] = {
        {"2026-12-01--00-00-00", {{"scene\\a.jpg", "picture two"}, {"readme.txt", "two"}}},
        {"2026-12-24--00-00-00", {{"readme.txt", "three"}}},
    };
    // Each pass has its own server, started after its tree is written, and takes the parameters
    // from that server because the port belongs to it. The first pass starts from the shipped
    // list, the second from the list the first one rewrote.
    for (const auto& [sub, changed] : versions) {
        SCOPED_TRACE(sub);
        update_test::write_tree(server_tree_, changed);
        update_test::update_server srv(server_tree_, 3, sub);
        ASSERT_GT(srv.port(), 0);
        const start_result r = start(param_for(srv));
        ASSERT_EQ(r.code, 0) << autoupdate_result_text(r.code);
        ASSERT_TRUE(r.run.ok) << r.run.error << r.run.log;
        EXPECT_EQ(r.run.status.status, 19);
        EXPECT_EQ(update_test::read_file(install_ / "init/version.ini"), version_file(3, sub));
    }
    EXPECT_EQ(update_test::read_file(install_ / "readme.txt"), "three");
    // Only the first version lists the picture; the second must leave it in the pack as it was.
    EXPECT_EQ(update_test::pack_member("scene", "a.jpg"), "picture two");
}

using LauncherLog = InFolder;

TEST_F(LauncherLog, LinesCarryTheTimePrefixAndAMissingFolderLosesThem) {
    // The line is dropped, not kept for later: the whole-text match below would fail if "lost"
    // turned up once the folder exists.
    launcher_log("lost");  // no log folder yet
    EXPECT_FALSE(fs::exists("log"));
    fs::create_directory("log");
    // The time prefix goes before the text's own leading newline, so this entry spans two lines:
    // the time and a space, then the text.
    launcher_log("\nClauncherApp::InitInstance");
    launcher_log("curl_init");
    const std::string text = vell_test::read_text("log/launcher.log");
    EXPECT_TRUE(std::regex_match(text, std::regex("\\d\\d:\\d\\d:\\d\\d \nClauncherApp::InitInstance\n"
                                                  "\\d\\d:\\d\\d:\\d\\d curl_init\n")))
        << text;
}

TEST(LauncherCommandLine, OnlyExactArgumentsCount) {
    // The flags are shared by the whole process, so they are reset before the first parse and
    // again at the end.
    flags() = launcher_flags{};
    // Arguments in another case are ignored and leave the defaults: no console, self copy on. The
    // same words in lower case change both below.
    parse_launcher_command_line({"/opt/vell/launcher", "-Console", "-EXE"});
    EXPECT_FALSE(flags().console_requested);
    EXPECT_TRUE(flags().self_copy);
    parse_launcher_command_line({"/opt/vell/launcher", "-exe", "-console"});
    EXPECT_TRUE(flags().console_requested);
    EXPECT_TRUE(flags().console_opened);
    EXPECT_FALSE(flags().self_copy);
    flags() = launcher_flags{};
}

// An ending ".exe" in any case is swapped for ".bin", and a name without an ending gets ".bin"
// added. A program already named ".bin", in any case, plans nothing: copy path and arguments stay
// empty even when a console was asked for, which keeps the copy from starting itself again.
TEST(LauncherRelaunch, PlanFollowsTheProgramName) {
    struct row {
        const char* path;
        bool console;
        bool relaunch;
        const char* copy;
        std::vector<std::string> args;
    };
    const row rows[] = {
        {"/opt/vell/launcher", false, true, "/opt/vell/launcher.bin", {}},
        {"/opt/vell/launcher", true, true, "/opt/vell/launcher.bin", {"-console"}},
        {"C:\\vell\\launcher.EXE", false, true, "C:\\vell\\launcher.bin", {}},
        {"/opt/vell/launcher.bin", false, false, "", {}},
        {"/opt/vell/launcher.BIN", true, false, "", {}},
    };
    for (const row& r : rows) {
        const relaunch_plan p = plan_relaunch(r.path, r.console);
        EXPECT_EQ(p.relaunch, r.relaunch) << r.path;
        EXPECT_EQ(p.copy_path, r.copy) << r.path;
        EXPECT_EQ(p.args, r.args) << r.path;
    }
}

using Relaunch = InFolder;

TEST_F(Relaunch, CopiesItselfOverAReadOnlyCopyAndStartsIt) {
    vell_test::write_text("launcher", "#!/bin/sh\nexit 0\n");
    vell_test::write_text("launcher.bin", "old copy");
    ::chmod("launcher.bin", 0444);
    flags() = launcher_flags{};
    flags().console_requested = true;
    std::string started;
    std::vector<std::string> args;
    // The starter is passed in, so the test records the path and arguments without running
    // anything. The console request has to travel on as "-console".
    EXPECT_TRUE(relaunch_as_bin((dir_.path() / "launcher").string(), [&](const std::string& p, const auto& a) {
        started = p;
        args = a;
        return true;
    }));
    EXPECT_EQ(started, (dir_.path() / "launcher.bin").string());
    EXPECT_EQ(args, std::vector<std::string>{"-console"});
    EXPECT_EQ(vell_test::read_text("launcher.bin"), "#!/bin/sh\nexit 0\n");
    // The copy must be executable to be started, although the script it is made from is given no
    // execute permission in this test.
    EXPECT_NE(fs::status("launcher.bin").permissions() & fs::perms::owner_exec, fs::perms::none);
    flags() = launcher_flags{};
}

TEST_F(Relaunch, ACopyThatRunsCannotBeReplacedAndNothingStarts) {
    // A running ".bin" copy (the first launcher's updater).
    fs::copy_file("/bin/sleep", "launcher.bin");
    // The child turns into the copy and stays alive. If execl fails, _exit ends it at once, so
    // that it does not go on running the tests as a second process.
    const pid_t pid = fork();
    if (pid == 0) {
        execl("./launcher.bin", "launcher.bin", "30", static_cast<char*>(nullptr));
        _exit(127);
    }
    // Gives the child time to get through execl. Linux refuses writing to a program file only
    // while it is being executed, so an earlier attempt could succeed.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    vell_test::write_text("launcher", "new program");
    bool started = false;
    testing::internal::CaptureStdout();
    // The result is true here as well as after a real start, so it does not tell whether a copy
    // was started; the starter's flag and the printed message do.
    EXPECT_TRUE(relaunch_as_bin((dir_.path() / "launcher").string(), [&](const std::string&, const auto&) {
        started = true;
        return true;
    }));
    const std::string out = testing::internal::GetCapturedStdout();
    // The child would sleep for 30 seconds; it is killed and reaped before the checks.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    EXPECT_FALSE(started);
    EXPECT_NE(out.find("只能有一个更新程序在运行，请结束之间的更新程序"), std::string::npos) << out;
}

}  // namespace
