// The vell program as a process: the launcher gate, client slots across
// running copies, a killed copy's slot, the command-line options of a
// restart, and the clean exit on a termination request.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/win32/main.h"
#include "tests/support/scratch.h"
#include "tests/win32/program_folder.h"

namespace fs = std::filesystem;

namespace {

using vell_test::ProgramFolder;
using vell_test::slurp;

TEST(LauncherGate, OptionsAreFoundAnywhereInTheText) {
    struct Case {
        const char* cl;
        bool passes;
        int slots;
    };
    const Case cases[] = {
        {"", false, 5},
        {"-no_mouse_move -my_server", false, 5},
        {"-launcher", true, 5},
        {"-launcherX", true, 5},
        {"x-launcher", true, 5},
        {"-console", true, 10},
        {"abc.qzvdef", true, 10},
        {"REPLAY.QZV", true, 10},
        {"replay.Qzv", false, 5},
        {"-Launcher", false, 5},
        {"-launcher -console", true, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cl);
        EXPECT_EQ(passes_launcher_gate(c.cl), c.passes);
        EXPECT_EQ(client_slot_limit(c.cl), c.slots);
    }
}

TEST(Restart, PassesOnOnlyItsThreeOptions) {
    struct Case {
        const char* saved;
        const char* args;
    };
    const Case cases[] = {
        {"-launcher -my_server", " -my_server"},
        {"-console -no_mouse_move", " -console -no_mouse_move"},
        {"-no_mouse_move -my_server -console -launcher", " -console -my_server -no_mouse_move"},
        {"-launcher", ""},
        {"x.qzv", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.saved);
        EXPECT_EQ(restart_arguments(c.saved), c.args);
    }
}

TEST(RunProgram, StartsTheNativeProgramWithTheSplitArguments) {
    vell_test::ScratchDir dir;
    ProgramFolder folder(dir.path());
    fs::path cwd = fs::current_path();
    fs::current_path(folder.bin());
    // Relative to the current folder, under the Windows name of the deliverable.
    bool started = run_program("launcher.exe", " -console  \"two words\" %s");
    fs::current_path(cwd);
    ASSERT_TRUE(started);
    fs::path got = folder.bin() / "launcher.got";
    for (int i = 0; i < 500 && slurp(got).find("cwd=") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(slurp(got), "argc=3\narg=-console\narg=two words\narg=%s\ncwd=" + folder.bin().string() + "\n");

    EXPECT_FALSE(run_program((folder.root() / "missing.exe").string(), ""));
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

TEST(Program, WithoutOptionsStartsTheLauncherAndLeavesNoTrace) {
    vell_test::ScratchDir dir;
    ProgramFolder folder(dir.path());
    auto p = folder.start({"-no_mouse_move"});
    ASSERT_GT(p.pid, 0);
    EXPECT_EQ(ProgramFolder::wait_exit(p), 0);
    fs::path got = folder.bin() / "launcher.got";
    for (int i = 0; i < 500 && slurp(got).find("cwd=") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Started from the program's folder, with no arguments, in the caller's folder.
    EXPECT_EQ(slurp(got), "argc=0\ncwd=" + (folder.root() / "elsewhere").string() + "\n");
    EXPECT_EQ(slurp(p.out).find("Create Mutex"), std::string::npos);
    EXPECT_EQ(slurp(p.out).find("ShowWindow"), std::string::npos) << "no window";
    EXPECT_FALSE(fs::exists(folder.bin() / "log"));
    EXPECT_FALSE(fs::exists(folder.root() / "elsewhere" / "log"));
    EXPECT_FALSE(fs::exists(folder.root() / "run" / "vell" / "pemu_1.lock"));
    EXPECT_FALSE(fs::exists(folder.root() / "config"));
}

TEST(Program, ClientSlotsAcrossRunningCopies) {
    vell_test::ScratchDir dir;
    ProgramFolder folder(dir.path());
    std::vector<ProgramFolder::Proc> copies;
    for (int i = 1; i <= 5; ++i) {
        copies.push_back(folder.start({"-launcher"}));
        ASSERT_GT(copies.back().pid, 0);
        ASSERT_TRUE(ProgramFolder::wait_for(copies.back(), "Create Mutex pemu_" + std::to_string(i) + "\n"))
            << slurp(copies.back().out);
        ASSERT_TRUE(ProgramFolder::wait_for(copies.back(), "RegSetValueEx"));
    }
    // Running their message loops (the window system turns a termination
    // request into a close from then on).
    const std::string in_loop = "SetForegroundWindow OK";
    // The program folder became current: the log folder is there, and the
    // install folder value names it.
    EXPECT_TRUE(fs::is_directory(folder.bin() / "log"));
    for (int i = 1; i <= 5; ++i) {
        std::string crash = slurp(folder.bin() / "log" / ("crash_" + std::to_string(i) + ".log"));
        EXPECT_NE(crash.find("CreateMainWindow ok"), std::string::npos) << "slot " << i << ": " << crash;
        EXPECT_TRUE(fs::exists(folder.bin() / "log" / ("memory_" + std::to_string(i) + ".log")));
    }
    EXPECT_EQ(slurp(folder.root() / "config" / "vell" / "registry.ini"),
              "[SOFTWARE\\vell]\nInstall_Dir = " + folder.bin().string() + "\n");

    // A sixth copy is refused.
    auto sixth = folder.start({"-launcher"});
    EXPECT_EQ(ProgramFolder::wait_exit(sixth), 0);
    std::string refused = slurp(sixth.out);
    EXPECT_NE(refused.find("已经超过了最大可以打开的客户端数目。"), std::string::npos) << refused;
    EXPECT_EQ(refused.find("Create Mutex"), std::string::npos);

    // With -console ten are allowed; the command line is printed as it is.
    // (An argument with a blank shows in quotes, as in a Windows command line.)
    copies.push_back(folder.start({"-console", "%s", "two words"}));
    ASSERT_TRUE(ProgramFolder::wait_for(copies.back(), "Create Mutex pemu_6\n")) << slurp(copies.back().out);
    EXPECT_TRUE(ProgramFolder::wait_for(copies.back(), "\n-console %s \"two words\"\n")) << slurp(copies.back().out);
    EXPECT_TRUE(ProgramFolder::wait_for(copies.back(), in_loop));

    // A killed copy's slot goes to the next start, before any higher one.
    kill(copies[1].pid, SIGKILL);
    EXPECT_EQ(ProgramFolder::wait_exit(copies[1]), -SIGKILL);
    auto next = folder.start({"-launcher"});
    EXPECT_TRUE(ProgramFolder::wait_for(next, "Create Mutex pemu_2\n")) << slurp(next.out);
    EXPECT_TRUE(ProgramFolder::wait_for(next, in_loop));
    copies[1] = next;

    // Up to ten with -console: slots 7 to 10, then no more.
    for (int i = 7; i <= 10; ++i) {
        copies.push_back(folder.start({"-console"}));
        ASSERT_TRUE(ProgramFolder::wait_for(copies.back(), "Create Mutex pemu_" + std::to_string(i) + "\n"))
            << slurp(copies.back().out);
    }
    auto eleventh = folder.start({"-console"});
    EXPECT_EQ(ProgramFolder::wait_exit(eleventh), 0);
    EXPECT_NE(slurp(eleventh.out).find("已经超过了最大可以打开的客户端数目。"), std::string::npos);

    for (auto& c : copies) ASSERT_TRUE(ProgramFolder::wait_for(c, in_loop)) << slurp(c.out);

    // A termination request closes each copy the normal way.
    for (auto& c : copies) kill(c.pid, SIGTERM);
    for (auto& c : copies) {
        EXPECT_EQ(ProgramFolder::wait_exit(c), 0) << slurp(c.out);
        std::string out = slurp(c.out);
        EXPECT_NE(out.find("BeforeExit;"), std::string::npos) << out;
        EXPECT_LT(out.find("BeforeExit;"), out.find("(949):close"));
    }
    // Every slot is free again.
    auto again = folder.start({"-launcher"});
    EXPECT_TRUE(ProgramFolder::wait_for(again, "Create Mutex pemu_1\n"));
    EXPECT_TRUE(ProgramFolder::wait_for(again, in_loop));
    kill(again.pid, SIGTERM);
    EXPECT_EQ(ProgramFolder::wait_exit(again), 0);
}

}  // namespace
