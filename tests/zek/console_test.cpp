/*
 * Checks, byte for byte, what coloured console output puts on standard output. A capture object
 * swaps the descriptor for a pseudo-terminal or a pipe, the tests print through the console calls,
 * and finish() puts the real output back and returns the bytes. The current colour outlives each
 * capture, so tests that change it return to attribute 0x07, which a later test demands on entry.
 * Output at process exit is tested in a forked child.
 */
#include "engine/zek/console.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "platform/console.h"
#include "tests/support/scratch.h"

namespace {

// Points standard output at a terminal (or a pipe) and collects what the
// program writes there.
class StdoutCapture {
public:
    explicit StdoutCapture(bool terminal) {
        if (terminal) {
            EXPECT_EQ(::openpty(&read_fd_, &write_fd_, nullptr, nullptr, nullptr), 0);
            termios raw{};
            ::tcgetattr(write_fd_, &raw);
            ::cfmakeraw(&raw);  // no "\n" -> "\r\n"
            ::tcsetattr(write_fd_, TCSANOW, &raw);
        } else {
            int p[2];
            EXPECT_EQ(::pipe(p), 0);
            read_fd_ = p[0];
            write_fd_ = p[1];
        }
        // Text buffered before the swap must leave through the old output, or it would appear in
        // the capture.
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        ::dup2(write_fd_, STDOUT_FILENO);
    }
    ~StdoutCapture() { restore(); }

    std::string finish() {
        // Closes the write ends first, after a flush, so everything printed is waiting to be read.
        // Call finish() once, since it also closes read_fd_.
        restore();
        ::fcntl(read_fd_, F_SETFL, O_NONBLOCK);
        std::string out = vell_test::drain(read_fd_);
        ::close(read_fd_);
        return out;
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
        ::close(write_fd_);
        // Doubles as the mark that nothing is redirected, so the destructor does nothing after
        // finish().
        saved_ = -1;
    }
    int read_fd_ = -1, write_fd_ = -1, saved_ = -1;
};

TEST(ConsoleColor, EachIndexShowsItsColourOnATerminal) {
    const struct {
        int index;
        const char* escape;
    } cases[] = {
        {zek::color_black, "\x1b[0;30m"},         {zek::color_red, "\x1b[0;31m"},
        {zek::color_green, "\x1b[0;32m"},         {zek::color_blue, "\x1b[0;34m"},
        {zek::color_cyan, "\x1b[0;36m"},          {zek::color_magenta, "\x1b[0;35m"},
        {zek::color_yellow, "\x1b[0;33m"},        {zek::color_white, "\x1b[0m"},
        {zek::color_grey, "\x1b[0;90m"},          {zek::color_light_red, "\x1b[0;91m"},
        {zek::color_light_green, "\x1b[0;92m"},   {zek::color_light_blue, "\x1b[0;94m"},
        {zek::color_light_cyan, "\x1b[0;96m"},    {zek::color_light_magenta, "\x1b[0;95m"},
        {zek::color_light_yellow, "\x1b[0;93m"},  {zek::color_bright_white, "\x1b[0;97m"},
    };
    for (const auto& c : cases) {
        StdoutCapture cap(true);
        zek::set_console_color(c.index);
        EXPECT_EQ(cap.finish(), c.escape) << c.index;
    }
    platform::console_set_attribute(0x07);
    EXPECT_EQ(zek::console_attribute_of(16), -1);
    EXPECT_EQ(zek::console_attribute_of(-1), -1);
}

TEST(ConsoleStream, PrintsInItsColourAndSetsThePreviousBack) {
    ASSERT_EQ(zek::current_color_index(), 7);
    StdoutCapture cap(true);
    zek::ostream_cout out;
    out.set_color(zek::color_light_red);
    out << "leak %d found" << zek::endl;
    EXPECT_EQ(zek::current_color_index(), 7);
    out.set_color(zek::color_white);
    out << "plain" << zek::endl;
    EXPECT_EQ(out.size(), 0);
    // Light red (attribute 12), the text unchanged, white (7) back; the
    // second line has the current colour and changes nothing.
    EXPECT_EQ(cap.finish(), "\x1b[0;91mleak %d found\n\x1b[0mplain\n");
}

TEST(ConsoleStream, ColourKeepsTheBackgroundAndIgnoresBadIndexes) {
    StdoutCapture cap(true);
    // The low four bits are the text colour (7, escape 37) and the high four the background (1,
    // escape 44). The next call changes only the first.
    platform::console_set_attribute(0x17);  // white on blue
    zek::set_console_color(zek::color_light_green);
    zek::set_console_color(16);  // ignored
    platform::console_set_attribute(0x07);
    EXPECT_EQ(cap.finish(), "\x1b[0;37;44m\x1b[0;92;44m\x1b[0m");
}

TEST(ConsoleStream, UnflushedTextPrintsWhenTheStreamEnds) {
    StdoutCapture cap(false);
    {
        // The inner block ends the stream before finish(), so its destructor has to print the
        // text.
        zek::ostream_cout out(3);
        EXPECT_EQ(out.capacity(), 10240);
        EXPECT_EQ(out.buffer_index(), 3);
        out << "pending " << 42;
    }
    zek::console(2) << "shared" << zek::endl;
    EXPECT_EQ(&zek::console(2), &zek::console(2));
    EXPECT_EQ(&zek::console(9), &zek::console(0));
    EXPECT_EQ(cap.finish(), "pending 42shared\n");
}

}  // namespace

namespace {

TEST(ConsoleSinks, PendingTextPrintsAtExit) {
    // A child process writes to a shared sink and exits without flushing.
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(p[1], STDOUT_FILENO);
        zek::console(1) << "written before exit";
        // Unlike _exit, this runs static destructors and exit handlers, which is where unflushed
        // text gets its last chance to be printed.
        std::exit(0);
    }
    ::close(p[1]);
    const std::string out = vell_test::drain(p[0]);
    ::close(p[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(out, "written before exit");
}

}  // namespace
