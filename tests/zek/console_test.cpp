#include "engine/zek/console.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <pty.h>
#include <string>
#include <termios.h>
#include <unistd.h>

#include "platform/console.h"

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
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        ::dup2(write_fd_, STDOUT_FILENO);
    }
    ~StdoutCapture() { restore(); }

    std::string finish() {
        restore();
        ::fcntl(read_fd_, F_SETFL, O_NONBLOCK);
        std::string out;
        char buf[512];
        for (;;) {
            const ssize_t n = ::read(read_fd_, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, static_cast<size_t>(n));
        }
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
        saved_ = -1;
    }
    int read_fd_ = -1, write_fd_ = -1, saved_ = -1;
};

TEST(ConsoleColor, IndexTable) {
    const int expected[16] = {0, 4, 2, 1, 3, 5, 6, 7, 8, 12, 10, 9, 11, 13, 14, 15};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(zek::console_attribute_of(i), expected[i]) << i;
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
    platform::console_set_attribute(0x17);  // white on blue
    zek::set_console_color(zek::color_light_green);
    zek::set_console_color(16);  // ignored
    platform::console_set_attribute(0x07);
    EXPECT_EQ(cap.finish(), "\x1b[0;37;44m\x1b[0;92;44m\x1b[0m");
}

TEST(ConsoleStream, UnflushedTextPrintsWhenTheStreamEnds) {
    StdoutCapture cap(false);
    {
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
