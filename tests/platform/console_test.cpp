#include "platform/console.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <string>
#include <vector>
#include <unistd.h>

#include "tests/support/scratch.h"

using vell_test::drain;

namespace {

// Points standard output at another descriptor for the life of the object.
class StdoutRedirect {
public:
    explicit StdoutRedirect(int fd) {
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        ::dup2(fd, STDOUT_FILENO);
    }
    ~StdoutRedirect() {
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
    }

private:
    int saved_;
};

TEST(Console, AnsiSequenceFollowsTheWin32AttributeBits) {
    struct Case {
        std::uint16_t attribute;
        const char* sequence;
    } cases[] = {
        {0x07, "\x1b[0m"},          // the default: plain reset
        {0x00, "\x1b[0;30m"},       // black
        {0x04, "\x1b[0;31m"},       // red
        {0x02, "\x1b[0;32m"},       // green
        {0x01, "\x1b[0;34m"},       // blue
        {0x03, "\x1b[0;36m"},       // cyan
        {0x06, "\x1b[0;33m"},       // yellow
        {0x08, "\x1b[0;90m"},       // grey
        {0x0C, "\x1b[0;91m"},       // light red
        {0x09, "\x1b[0;94m"},       // light blue
        {0x0F, "\x1b[0;97m"},       // bright white
        {0x1E, "\x1b[0;93;44m"},    // light yellow on blue
        {0xC7, "\x1b[0;37;101m"},   // white on light red
    };
    for (const auto& c : cases) EXPECT_EQ(platform::ansi_sequence(c.attribute), c.sequence) << std::hex << c.attribute;
}

TEST(Console, TerminalGetsEscapesAndPipeGetsNone) {
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    {
        StdoutRedirect r(slave);
        EXPECT_TRUE(platform::stdout_is_terminal());
        EXPECT_TRUE(platform::console_set_attribute(0x0C));
        EXPECT_TRUE(platform::console_write("hi"));
        EXPECT_TRUE(platform::console_set_attribute(0x07));
        platform::console_flush();
    }
    ::close(slave);
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    EXPECT_EQ(drain(master), "\x1b[0;91mhi\x1b[0m");
    ::close(master);

    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    {
        StdoutRedirect r(p[1]);
        EXPECT_FALSE(platform::stdout_is_terminal());
        EXPECT_TRUE(platform::console_set_attribute(0x0A));
        EXPECT_EQ(platform::console_attribute(), 0x0A);
        EXPECT_TRUE(platform::console_write("plain %s text"));
        EXPECT_TRUE(platform::console_set_attribute(0x07));
        platform::console_flush();
    }
    ::close(p[1]);
    EXPECT_EQ(drain(p[0]), "plain %s text");
    ::close(p[0]);
}

// The debug console's reader cuts what it reads into lines, whatever the
// chunks it gets.
TEST(Console, ReaderCutsLinesAcrossChunks) {
    struct row {
        const char* name;
        std::string input;
        std::vector<std::string> lines;
    };
    const row rows[] = {
        {"two lines", "remote\nlocal\n", {"remote", "local"}},
        {"Enter on a terminal", "remote\r\n", {"remote"}},
        {"empty line", "\n", {""}},
        {"300 characters", std::string(300, 'x') + "\n", {std::string(255, 'x'), std::string(45, 'x')}},
        {"exactly 255 then Enter", std::string(255, 'y') + "\n", {std::string(255, 'y'), ""}},
        {"last line without a break", "a\nbc", {"a", "bc"}},
        {"blank inside", "debug step over\n", {"debug step over"}},
    };
    for (const row& r : rows) {
        for (std::size_t step : {std::size_t{1}, std::size_t{7}, r.input.size()}) {
            SCOPED_TRACE(std::string(r.name) + " in steps of " + std::to_string(step));
            std::vector<std::string> got;
            platform::console_line_cutter cutter;
            auto take = [&](const char* line, std::size_t n) { got.emplace_back(line, n); };
            for (std::size_t at = 0; at < r.input.size(); at += step)
                cutter.feed(r.input.data() + at, std::min(step, r.input.size() - at), take);
            cutter.finish(take);
            EXPECT_EQ(got, r.lines);
        }
    }
}

}  // namespace

namespace {

// Runs console_wait_key in a child whose standard input is the given
// descriptor and whose standard output is a pipe; returns the child.
pid_t start_pause(int input, int* output) {
    int out[2];
    if (::pipe(out) != 0) return -1;
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(input, STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        platform::console_wait_key("press a key");
        platform::console_write("done");
        platform::console_flush();
        ::_exit(0);
    }
    ::close(out[1]);
    *output = out[0];
    return pid;
}

// The child's exit status, or -1 when it is still waiting after the time
// given (it is then killed).
int wait_child(pid_t pid, int timeout_ms) {
    int status = 0;
    for (int waited = 0; waited < timeout_ms; waited += 10) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return status;
        ::usleep(10000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

TEST(ConsolePause, OneKeyWithoutEnterEndsTheWaitOnATerminal) {
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    int output = -1;
    const pid_t pid = start_pause(slave, &output);
    ASSERT_GT(pid, 0);
    ::usleep(100000);
    // One key, no line end: a line-buffered terminal would hold it back.
    ASSERT_EQ(::write(master, "x", 1), 1);
    const int status = wait_child(pid, 5000);
    EXPECT_EQ(status, 0) << "the pause did not end on one key";
    EXPECT_EQ(drain(output), "press a key\ndone");
    // The key was not echoed, and the terminal is back in line mode.
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    EXPECT_EQ(drain(master).find('x'), std::string::npos);
    termios mode{};
    ASSERT_EQ(::tcgetattr(slave, &mode), 0);
    EXPECT_NE(mode.c_lflag & ICANON, 0u);
    EXPECT_NE(mode.c_lflag & ECHO, 0u);
    ::close(output);
    ::close(master);
    ::close(slave);
}

TEST(ConsolePause, EndOfInputEndsTheWaitWhenInputIsNoTerminal) {
    int in[2];
    ASSERT_EQ(::pipe(in), 0);
    ::close(in[1]);
    int output = -1;
    const pid_t pid = start_pause(in[0], &output);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(wait_child(pid, 5000), 0);
    EXPECT_EQ(drain(output), "press a key\ndone");
    ::close(in[0]);
    ::close(output);
}

}  // namespace
