// The real Fallnote program in an install folder of its own: started by the
// crash guard of a program that faults, started by hand with hostile
// command lines, in console mode, and with its notice on a private X server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/crash_reporter/put_receiver.h"
#include "tests/support/scratch.h"
#include "tests/support/xserver.h"

// POSIX leaves the declaration of environ to the program that uses it.
extern char** environ;

namespace fs = std::filesystem;
using fallnote_test::put_receiver;

namespace {

// The stem has the shape that the name check accepts; a dump and its log share it and differ in
// the extension.
const std::string k_stem = "7.1--vell--10.0.0.7--2020_01_02-03.04.05";

// The environment of a started program: ours, with the display chosen, no
// accessibility bus, and the leak suppressions of the suite.
std::vector<std::string> child_environment(const std::optional<std::string>& display) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        // Both display variables go, so that a test without a display does not open a window on
        // the desktop of whoever runs the suite. The old entries have to be removed before new
        // ones are added, since with duplicates it is not defined which one the child would find.
        if (v.rfind("DISPLAY=", 0) == 0 || v.rfind("WAYLAND_DISPLAY=", 0) == 0 || v.rfind("NO_AT_BRIDGE=", 0) == 0)
            continue;
        env.push_back(v);
    }
    if (display) env.push_back("DISPLAY=" + *display);
    env.push_back("NO_AT_BRIDGE=1");
    // Options set by the caller are already in the copy and are left as they are.
    if (!std::getenv("LSAN_OPTIONS"))
        env.push_back(std::string("LSAN_OPTIONS=print_suppressions=0:suppressions=") + VELL_TESTS_SOURCE_DIR +
                      "/lsan.supp");
    return env;
}

// Starts a program with stdin from /dev/null and stdout into a file.
pid_t start(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& out) {
    // The arrays hold pointers into the caller's strings, so args and env must stay unchanged
    // until posix_spawn returns. The const_cast is needed for its parameter type; the strings are
    // not written to.
    std::vector<char*> argv, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    // O_TRUNC empties the file at each start, so a test that reads it sees the output of the last
    // program only.
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so args[0] must be a path to the program. It returns an
    // error number instead of setting errno, and any error becomes -1 here.
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

// Waits for a started program; its status, or nullopt when it is still
// running after the time given (it is then killed).
std::optional<int> wait_exit(pid_t pid, int timeout_ms) {
    // The pid must be a child that has not been waited for yet, because its status can be
    // collected just once. The steady clock keeps the limit right when the system time is changed.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int status = 0;
    while (std::chrono::steady_clock::now() < until) {
        // With WNOHANG waitpid returns 0 while the child still runs, so the loop looks again every
        // 10 ms.
        if (waitpid(pid, &status, WNOHANG) == pid) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    // The second waitpid blocks until the killed child is gone and collects it, so that no zombie
    // is left behind.
    waitpid(pid, &status, 0);
    return std::nullopt;
}

// Only lines closed by a newline are returned: "a\nb" gives just "a". A caller that polls a log in
// use therefore does not see a half written last line. A missing file gives an empty list, the
// same as an empty one.
std::vector<std::string> lines_of(const fs::path& p) {
    std::vector<std::string> out;
    if (!fs::exists(p)) return out;
    std::string cur;
    for (char c : vell_test::read_text(p)) {
        if (c == '\n') {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    return out;
}

int count_lines(const std::vector<std::string>& lines, const std::string& text) {
    int n = 0;
    // The whole line has to be equal; each match adds 1 through the conversion from bool.
    for (const std::string& l : lines) n += l == text;
    return n;
}
// For lines whose end is not fixed, such as a refusal followed by its reason.
bool has_line_starting(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& l : lines)
        if (l.rfind(text, 0) == 0) return true;
    return false;
}

// Output of a helper tool (xdotool), first line.
std::string run_tool(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& out) {
    // An empty result covers a tool that did not start and one that printed nothing; the exit
    // status is not looked at. That is what the window search needs, which is simply repeated
    // until there is a first line.
    const pid_t pid = start(args, env, out);
    if (pid < 0) return "";
    wait_exit(pid, 10000);
    const std::vector<std::string> l = lines_of(out);
    return l.empty() ? "" : l[0];
}

// Each test gets a scratch install folder with its own copy of the program, so settings, logs and
// dumps are looked up there, and its own receiver, so requests of different tests do not mix.
class FallnoteProgram : public ::testing::Test {
protected:
    void SetUp() override {
        // Creating "init" also creates the install folder, which has to exist before the program
        // is copied into it.
        fs::create_directories(install() / "init");
        fs::copy_file(VELL_FALLNOTE, program(), fs::copy_options::overwrite_existing);
        fs::create_directories(install() / "log");
        // The receiver is a member and already listening when SetUp runs, so its port is known and
        // can go into the settings.
        write_settings("");
        // This stands for the game's own log; later checks compare the uploaded log with exactly
        // this text.
        vell_test::write_text(install() / "log" / "crash_1.log", "[10:00:00 5] game.cpp(12):game_init\n");
    }
    fs::path install() const { return dir.path() / "game"; }
    fs::path program() const { return install() / "Fallnote"; }
    fs::path report_log() const { return install() / "log" / "CrashReport.log"; }
    // The file is written as a whole on each call. The extra text lands in the [main] section
    // after the upload address and should end its lines itself.
    void write_settings(const std::string& extra) {
        vell_test::write_text(install() / "init" / "crash_report.ini",
                              "[main]\ndump_upload_ip = " + receiver.address() + "\n" + extra);
    }
    void make_report(const std::string& stem, const std::string& dump, const std::string& log) {
        vell_test::write_text(install() / (stem + ".dmp"), dump);
        vell_test::write_text(install() / (stem + ".log"), log);
    }
    // Runs Fallnote to its end with the arguments after the program.
    int run(std::vector<std::string> args, const std::optional<std::string>& display = std::nullopt,
            int timeout_ms = 60000) {
        // The program path goes in front as entry 0, so callers pass just the options.
        args.insert(args.begin(), program().string());
        const pid_t pid = start(args, child_environment(display), dir.path() / "stdout");
        EXPECT_GT(pid, 0);
        const std::optional<int> status = wait_exit(pid, timeout_ms);
        EXPECT_TRUE(status.has_value()) << "Fallnote did not end";
        // The value is the raw wait status, to be read with WIFEXITED and WEXITSTATUS. After a
        // timeout it is -1, which WIFEXITED does not take for a normal end.
        return status.value_or(-1);
    }
    // Waits until the report log holds n result lines (the reporter runs on
    // its own, after the program that started it has ended).
    bool wait_results(int n, int timeout_ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < until) {
            const auto l = lines_of(report_log());
            // Failed uploads count as well, so a failure ends the wait early and the checks after
            // it show what went wrong.
            if (count_lines(l, "http_upload_path result 1") + count_lines(l, "http_upload_path result 0") >= n)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // The dump the guard left in the install folder (one expected).
    std::string guard_stem() const {
        // The listing does not go into subfolders. No dump or more than one gives an empty string,
        // which the caller treats as a failure.
        std::vector<std::string> dumps;
        for (const auto& e : fs::directory_iterator(install()))
            if (e.path().extension() == ".dmp") dumps.push_back(e.path().stem().string());
        return dumps.size() == 1 ? dumps[0] : "";
    }
    // Returns when the faulting program has ended, while the reporter it started may still be at
    // work; what the reporter does has to be waited for separately. An ASSERT that fails in here
    // leaves this helper but not the test that called it.
    void crash_victim(const std::optional<std::string>& display) {
        const pid_t pid = start({VELL_CRASH_VICTIM, install().string(), "7.1"}, child_environment(display),
                                dir.path() / "victim_stdout");
        ASSERT_GT(pid, 0);
        const std::optional<int> status = wait_exit(pid, 30000);
        ASSERT_TRUE(status.has_value());
        // The program has to die from the signal itself: the guard writes its report but must not
        // turn the fault into a normal exit.
        ASSERT_TRUE(WIFSIGNALED(*status)) << *status;
        EXPECT_EQ(WTERMSIG(*status), SIGSEGV);
    }
    void expect_guard_report_received() {
        const std::string stem = guard_stem();
        ASSERT_FALSE(stem.empty());
        // Two waits are needed. The receiver records a request before it answers, so at that
        // moment the result line for it may not be in the report log yet.
        ASSERT_TRUE(receiver.wait_for(2, 30000));
        ASSERT_TRUE(wait_results(2, 10000));
        const auto reqs = receiver.requests();
        // wait_for is content with two or more requests; this makes it exactly two, with the dump
        // first and the log second.
        ASSERT_EQ(reqs.size(), 2u);
        EXPECT_EQ(reqs[0].path, "/dump/" + stem + ".dmp");
        EXPECT_EQ(reqs[0].body, vell_test::read_text(install() / (stem + ".dmp")));
        // The size and the leading "MDMP" show that a real minidump was written and not an empty
        // or cut file.
        EXPECT_GT(reqs[0].body.size(), 1000u);
        EXPECT_EQ(reqs[0].body.substr(0, 4), "MDMP");
        EXPECT_EQ(reqs[1].path, "/dump/" + stem + ".log");
        // The text is that of crash_1.log from SetUp, but it arrives under the stem of the dump.
        EXPECT_EQ(reqs[1].body, "[10:00:00 5] game.cpp(12):game_init\n");
        const auto l = lines_of(report_log());
        EXPECT_EQ(count_lines(l, "log " + stem + ".log"), 1);
        EXPECT_EQ(count_lines(l, "dump " + stem + ".dmp"), 1);
        EXPECT_EQ(count_lines(l, "http_upload_dump " + stem + ".dmp " + stem + ".dmp"), 1);
        EXPECT_EQ(count_lines(l, "http_upload_dump " + stem + ".log " + stem + ".log"), 1);
        EXPECT_EQ(count_lines(l, "http_upload_path result 1"), 2);
    }

    vell_test::ScratchDir dir;
    put_receiver receiver;
};

TEST_F(FallnoteProgram, CrashWithoutDisplaySendsDumpAndLogAtOnce) {
    crash_victim(std::nullopt);
    expect_guard_report_received();
    // The log must begin with this line, so the decision came before any upload. On an empty log
    // at() throws, which fails the test as well.
    EXPECT_EQ(lines_of(report_log()).at(0), "no display for the notice: the report is sent at once");
}

TEST_F(FallnoteProgram, CrashShowsTheNoticeWhichCountsDownAndSends) {
    std::string why;
    auto x = vell_test::PrivateXServer::start(&why);
    if (!x) GTEST_SKIP() << why;
    const std::string xdotool = vell_test::find_program("xdotool");
    crash_victim(x->display());
    // Without xdotool the window check is left out, but the test still proves that the report
    // arrives when nobody touches the notice.
    if (!xdotool.empty()) {
        // The notice is on the screen while it counts down.
        std::string window;
        // Up to 200 tries with 20 ms between them, so at least four seconds of looking plus the
        // time the tool itself takes.
        for (int i = 0; i < 200 && window.empty(); ++i) {
            window = run_tool({xdotool, "search", "--onlyvisible", "--name", "^Fallnote$"},
                              child_environment(x->display()), dir.path() / "xdotool_out");
            if (window.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_FALSE(window.empty()) << "no notice window";
        // This has to follow directly on finding the window, while the countdown still runs.
        EXPECT_EQ(receiver.requests().size(), 0u) << "sent before the countdown ended";
    }
    expect_guard_report_received();
    // Without this check a run that missed the display and sent at once would pass too.
    EXPECT_EQ(count_lines(lines_of(report_log()), "no display for the notice: the report is sent at once"), 0);
}

TEST_F(FallnoteProgram, EscapeOnTheNoticeSendsNothing) {
    std::string why;
    auto x = vell_test::PrivateXServer::start(&why);
    if (!x) GTEST_SKIP() << why;
    const std::string xdotool = vell_test::find_program("xdotool");
    if (xdotool.empty()) GTEST_SKIP() << "no xdotool";
    make_report(k_stem, "MDMP dump", "log text");
    std::vector<std::string> args = {program().string(), "--version", "7.1",          "--dump",
                                     k_stem + ".dmp",    "--log",     k_stem + ".log"};
    const auto env = child_environment(x->display());
    // The program is started without waiting for it, unlike in run(), because the key has to be
    // pressed while it is running.
    const pid_t pid = start(args, env, dir.path() / "stdout");
    ASSERT_GT(pid, 0);
    std::string window;
    for (int i = 0; i < 200 && window.empty(); ++i) {
        window =
            run_tool({xdotool, "search", "--onlyvisible", "--name", "^Fallnote$"}, env, dir.path() / "xdotool_out");
        if (window.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(window.empty());
    // A key press goes to the window with the focus, so the focus is set first, and "--sync" waits
    // until it has really moved.
    run_tool({xdotool, "windowfocus", "--sync", window}, env, dir.path() / "xdotool_out");
    run_tool({xdotool, "key", "Escape"}, env, dir.path() / "xdotool_out");
    // The three seconds are less than the four of the countdown, so a notice that ignores the key
    // is likely still open when the time is up.
    const std::optional<int> status = wait_exit(pid, 3000);
    ASSERT_TRUE(status.has_value()) << "the notice stayed";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
    // A short pause, so that an upload sent in spite of the key could still reach the receiver
    // before the count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(receiver.requests().size(), 0u);
    EXPECT_EQ(lines_of(report_log()).back(), "the player closed the notice: nothing sent");
}

// A working display is given on purpose: the notice could be shown, so its absence is due to
// "--nodlg" and not to a missing screen.
TEST_F(FallnoteProgram, NoDialogOptionSendsWithoutTheNotice) {
    std::string why;
    auto x = vell_test::PrivateXServer::start(&why);
    if (!x) GTEST_SKIP() << why;
    make_report(k_stem, "MDMP dump bytes", "log bytes");
    // An old line is planted so that the checks below can tell a log made anew from one that was
    // appended to.
    vell_test::write_text(report_log(), "a line of the last run\n");
    const auto start_time = std::chrono::steady_clock::now();
    const int status =
        run({"--version", "7.1", "--dump", k_stem + ".dmp", "--log", k_stem + ".log", "--nodlg", "1"}, x->display());
    const auto took = std::chrono::steady_clock::now() - start_time;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The notice would hold the report back for four seconds.
    EXPECT_LT(took, std::chrono::milliseconds(3500));
    const auto reqs = receiver.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].body, "MDMP dump bytes");
    EXPECT_EQ(reqs[1].body, "log bytes");
    const auto l = lines_of(report_log());
    EXPECT_EQ(l.at(0), "log " + k_stem + ".log");  // the log is made anew
    EXPECT_EQ(count_lines(l, "a line of the last run"), 0);
    const std::string out = vell_test::read_text(dir.path() / "stdout");
    EXPECT_NE(out.find("open local file ok!\n"), std::string::npos);
    // 0 is libcurl's code for success.
    EXPECT_NE(out.find("curl_easy_perform 0!\n"), std::string::npos);
}

TEST_F(FallnoteProgram, ConsoleModeSendsThenWaitsForAKey) {
    make_report(k_stem, "dump", "log");
    // The prompt is searched for in the captured output byte by byte, so this source and the
    // program must use the same encoding.
    const std::string prompt = "请按任意键继续. . .";
    // By option.
    EXPECT_EQ(run({"--console", "1", "--dump", k_stem + ".dmp"}), 0);
    // Only the dump is named, so one request is added per run, although a log with the same stem
    // lies beside it. The receiver keeps its list between the runs, so the next count is 2.
    EXPECT_EQ(receiver.requests().size(), 1u);
    EXPECT_NE(vell_test::read_text(dir.path() / "stdout").find(prompt), std::string::npos);
    // By the ini key, when "--console" has no value (it is the last entry).
    write_settings("console = 1\n");
    EXPECT_EQ(run({"--dump", k_stem + ".dmp", "--console"}), 0);
    EXPECT_EQ(receiver.requests().size(), 2u);
    EXPECT_NE(vell_test::read_text(dir.path() / "stdout").find(prompt), std::string::npos);
    // An option value other than "1" outweighs the ini key: the notice would
    // show, but there is no display, so the report goes at once all the same.
    EXPECT_EQ(run({"--dump", k_stem + ".dmp", "--console", "0"}), 0);
    // The output file was emptied at the start of this run, so a prompt found here could not be
    // left over from the runs before.
    EXPECT_EQ(vell_test::read_text(dir.path() / "stdout").find(prompt), std::string::npos);
}

// Each row is a run of its own against the same receiver, so the request count at the end covers
// all of them together.
TEST_F(FallnoteProgram, HostileCommandLinesSendNothingButTheNamedFiles) {
    // Files a hostile command line might point at.
    vell_test::write_text(dir.path() / (k_stem + ".dmp"), "outside the program folder");
    vell_test::write_text(dir.path() / "private.log", "outside the program folder");
    vell_test::write_text(install() / "init" / "account.ini", "password = secret");
    // The name has a valid shape, so the size is what gets it refused: 2^30 is 1073741824 bytes
    // against a limit of 268435456.
    const fs::path huge = install() / "8.0--vell----2021_01_01-00.00.00.dmp";
    vell_test::write_text(huge, "");
    fs::resize_file(huge, 1ull << 30);  // sparse: large on paper only
    struct row {
        std::vector<std::string> args;
        std::string line;
    };
    // The fifth row names a dump that exists only outside the install folder. The dump is refused,
    // but its log is valid and is still sent, which makes the single request expected below.
    const std::vector<row> rows = {
        {{"--dump", "../" + k_stem + ".dmp", "--log", "../private.log"},
         "http_upload refused ../" + k_stem + ".dmp: the path leads out of the program folder (\"..\")"},
        {{"--dump", (dir.path() / (k_stem + ".dmp")).string()},
         "http_upload refused " + (dir.path() / (k_stem + ".dmp")).string() +
             ": a dump is sent only from the program folder itself"},
        {{"--dump", huge.filename().string(), "--log", "init/account.ini"},
         "http_upload refused " + huge.filename().string() + ": too large: 1073741824 bytes, the limit is 268435456"},
        {{"--dump", "init/account.ini"}, "upload_report refused the dump init/account.ini: "},
        {{"--dump", k_stem + ".dmp", "--log", "log/crash_1.log"},
         "http_upload refused " + k_stem + ".dmp: no such file"},
        {{"--log", (dir.path() / "private.log").string(), "--ver", "../../x"},
         "http_upload refused " + (dir.path() / "private.log").string() +
             ": a log is sent only from the program folder"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.args[1]);
        std::vector<std::string> args = r.args;
        // The notice is switched off so that no run depends on a display or waits for a countdown.
        args.push_back("--nodlg");
        args.push_back("1");
        const int status = run(args);
        // A refusal is written to the log but is not an error of the program, so the exit code
        // stays 0.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        // The report log is made anew by each run, so a match belongs to this row. The expected
        // line is a prefix, which leaves room for a reason after it.
        EXPECT_TRUE(has_line_starting(lines_of(report_log()), r.line)) << r.line;
    }
    // Only the game's own log went up, under the dump's name.
    const auto reqs = receiver.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].path, "/dump/" + k_stem + ".log");
    EXPECT_EQ(reqs[0].body, "[10:00:00 5] game.cpp(12):game_init\n");
}

}  // namespace
