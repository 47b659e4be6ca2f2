// The game's start and stop steps in the running program: the crash guard
// that game_init installs answers a fault with a dump, a log copy and the
// reporter; the timing traces write their logs while the switch file exists.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/scratch.h"
#include "tests/win32/program_folder.h"

namespace fs = std::filesystem;
using vell_test::ProgramFolder;
using vell_test::slurp;

namespace {

const std::string k_in_loop = "SetForegroundWindow OK";

std::vector<std::string> files_ending(const fs::path& dir, const std::string& extension) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file() && e.path().extension() == extension) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> nul_separated(const std::string& text) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : text) {
        if (c == '\0') {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    return out;
}

// A program folder with the stand-in reporter under the reporter's name and
// the server version the start reads.
struct GameFolder {
    vell_test::ScratchDir dir;
    ProgramFolder folder{dir.path(), true};
    explicit GameFolder(const char* server_version = "3.1.4") {
        fs::copy_file(VELL_STAND_IN_REPORTER, folder.bin() / "Fallnote");
        fs::create_directories(folder.bin() / "init");
        fs::create_directories(folder.bin() / "log");
        if (server_version)
            vell_test::write_text(folder.bin() / "init" / "server_version.ini",
                                  std::string("[Setting]\nversion = ") + server_version + "\n");
        folder.add_env("VELL_STAND_IN_OUT=" + (dir.path() / "reporter_args").string());
    }
    // The game's timer script faults through pyapp.crash once the file
    // "fault_now" appears in the program folder: a processor fault on the
    // main thread of the running program.
    void fault_on_request() {
        vell_test::write_text(folder.bin() / "script" / "game.py",
                              "import os\nimport pyapp\n"
                              "def init_game_panel(panel):\n    pass\n"
                              "def process_timer():\n"
                              "    if os.path.exists('fault_now'):\n        pyapp.crash(0)\n");
    }
};

// The stand-in reporter outlives the program that started it: waits (with a
// generous bound) until it has written its arguments, which it does all at
// once by a rename.
std::string wait_for_file(const fs::path& file, int seconds = 60) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!fs::exists(file) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return slurp(file);
}

// With the server version, and without its file (the version stays empty:
// the names start with the separator and the reporter hears the game build's
// default version).
TEST(GameStart, FaultInTheRunningProgramLeavesDumpLogCopyAndStartsTheReporter) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no display";
    const struct {
        const char* file_version;  // null: no "init/server_version.ini"
        const char* name_version;
        const char* reported_version;
    } cases[] = {{"3.1.4", "3.1.4", "3.1.4"}, {nullptr, "", "2015-03-07"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file_version ? c.file_version : "no version file");
        GameFolder g(c.file_version);
        g.fault_on_request();
        auto p = g.folder.start({"-console"});
        ASSERT_GT(p.pid, 0);
        ASSERT_TRUE(ProgramFolder::wait_for(p, k_in_loop)) << slurp(p.out);
        vell_test::write_text(g.folder.bin() / "fault_now", "");
        EXPECT_EQ(ProgramFolder::wait_exit(p), -SIGSEGV) << slurp(p.out);

        // Beside the program: one dump and the crash log's copy under its name.
        const auto dumps = files_ending(g.folder.bin(), ".dmp");
        ASSERT_EQ(dumps.size(), 1u) << slurp(p.out);
        const std::string stem = dumps[0].substr(0, dumps[0].size() - 4);
        EXPECT_EQ(stem.rfind(std::string(c.name_version) + "--vell--", 0), 0u) << stem;
        EXPECT_EQ(files_ending(g.folder.bin(), ".log"), std::vector<std::string>{stem + ".log"});
        const std::string copy = slurp(g.folder.bin() / (stem + ".log"));
        EXPECT_NE(copy.find("init zek dll 1"), std::string::npos) << copy;
        // The script's call that faulted, then the callback's last points:
        // the logs were closed first.
        const std::size_t faulted = copy.find("python\\pyapp(180):pyapp.crash\n");
        const std::size_t crashed = copy.find("game(810):crashed\n", faulted);
        ASSERT_NE(faulted, std::string::npos) << copy;
        ASSERT_NE(crashed, std::string::npos) << copy;
        EXPECT_NE(copy.find("..\\gfx\\gxassert(36):end\n", crashed), std::string::npos) << copy;
        EXPECT_EQ(copy, slurp(g.folder.bin() / "log" / "crash_1.log"));

        // The reporter, started from the program folder with the version, the
        // dump and the log copy.
        const std::string args = wait_for_file(g.dir.path() / "reporter_args");
        const std::vector<std::string> expected = {(g.folder.bin() / "Fallnote").string(), "--version",
                                                   c.reported_version, "--dump", stem + ".dmp", "--log",
                                                   stem + ".log"};
        EXPECT_EQ(nul_separated(args), expected);
    }
}

TEST(GameStart, TimingLogsAreWrittenWhileTheSwitchFileExists) {
    if (!getenv("DISPLAY")) GTEST_SKIP() << "no display";
    for (bool traced : {false, true}) {
        SCOPED_TRACE(traced ? "with log/trace.log" : "without log/trace.log");
        GameFolder g;
        const fs::path log = g.folder.bin() / "log";
        if (traced) vell_test::write_text(log / "trace.log", "");
        auto p = g.folder.start({"-console"});
        ASSERT_GT(p.pid, 0);
        ASSERT_TRUE(ProgramFolder::wait_for(p, k_in_loop)) << slurp(p.out);
        kill(p.pid, SIGTERM);
        ASSERT_EQ(ProgramFolder::wait_exit(p), 0) << slurp(p.out);

        // The stop steps ran in their order: the crash log ends with "close"
        // and then the "end" the logs write when they close.
        const std::string crash = slurp(log / "crash_1.log");
        const std::size_t close_at = crash.find("game(949):close\n");
        ASSERT_NE(close_at, std::string::npos) << crash;
        EXPECT_LT(crash.find("game(943):close zek dll 0\n"), close_at);
        EXPECT_NE(crash.find("):end\n", close_at), std::string::npos) << crash;
        EXPECT_TRUE(files_ending(g.folder.bin(), ".dmp").empty());

        const std::string timepass = slurp(log / "timepass_1.log");
        const std::string fps = slurp(log / "fps_1.log");
        const std::string func_fps = slurp(log / "func_fps_1.log");
        if (!traced) {
            EXPECT_FALSE(fs::exists(log / "timepass_1.log"));
            EXPECT_FALSE(fs::exists(log / "fps_1.log"));
            EXPECT_FALSE(fs::exists(log / "func_fps_1.log"));
            continue;
        }
        EXPECT_EQ(timepass.rfind("\n\ntrace_time_pass::start_timepass ", 0), 0u) << timepass;
        EXPECT_TRUE(timepass.ends_with("trace_time_pass::end_timepass\n")) << timepass;
        for (const std::string* text : {&fps, &func_fps}) {
            EXPECT_EQ(text->rfind(" 20", 0), 0u) << *text;  // the date line
            EXPECT_NE(text->find("all:\n"), std::string::npos) << *text;
            EXPECT_TRUE(text->ends_with("trace_time_fps::end_fps\n")) << *text;
        }
    }
}

}  // namespace
