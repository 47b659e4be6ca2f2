/*
 * Tests the whole-file, overwrite, append, program name and time helpers of zek. The file tests
 * write through the zek functions and read back through the test support code, so a fault in a
 * writer cannot be hidden by the matching reader. Failure is forced with missing folders and with
 * /dev/full, a Linux device that opens but refuses every write for lack of space. The time tests
 * set TZ through ScopedTz, since the expected texts are local time.
 */
#include "engine/zek/file_os.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "tests/support/scratch.h"
#include "tests/zek/log_capture.h"

namespace fs = std::filesystem;
using vell_test::LogCapture;
using vell_test::read_text;
using vell_test::ScratchDir;
using vell_test::write_text;

namespace {

// Sets TZ for one scope and puts the former state back at its end. Scopes may nest, as the inner
// one restores the value set by the outer one. tzset must follow each change so that the C library
// takes the new zone.
class ScopedTz {
public:
    explicit ScopedTz(const char* tz) {
        // The text is copied because a later setenv may invalidate the pointer from getenv. had_
        // keeps an unset TZ apart from one set to empty text.
        if (const char* old = std::getenv("TZ")) saved_ = old, had_ = true;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~ScopedTz() {
        if (had_)
            ::setenv("TZ", saved_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::string saved_;
    bool had_ = false;
};

}  // namespace

TEST(WholeFiles, WriteReadLoadAndSize) {
    ScratchDir d;
    const std::string p = d.str() + "\\sub.bin";
    // The length is given because a constructor without it would stop at the zero byte and keep 4
    // of the 7 bytes.
    const std::string bytes("a\r\nb\0c\n", 7);  // binary: no line-end translation, zero bytes kept
    ASSERT_TRUE(zek::write_buffer_file(p, bytes.data(), bytes.size()));
    EXPECT_EQ(read_text(d / "sub.bin"), bytes);

    std::string text;
    ASSERT_TRUE(zek::read_text_file(p, text));
    EXPECT_EQ(text, bytes);

    std::unique_ptr<unsigned char[]> buf;
    // Starts at a wrong value, so the call has to set it.
    std::size_t len = 99;
    ASSERT_TRUE(zek::load_whole_file(p, buf, len));
    ASSERT_EQ(len, bytes.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf.get()), len), bytes);

    std::uint64_t size = 0;
    EXPECT_TRUE(zek::get_file_size(p, size));
    EXPECT_EQ(size, bytes.size());
    EXPECT_EQ(zek::file_size_of(p), bytes.size());

    // Writing with length 0 empties the file and succeeds.
    ASSERT_TRUE(zek::write_buffer_file(p, nullptr, 0));
    EXPECT_TRUE(fs::exists(d / "sub.bin"));
    EXPECT_EQ(fs::file_size(d / "sub.bin"), 0u);
    // The buffer holds something before the call, so loading an empty file must clear it: the
    // result is true with a null buffer and length 0.
    buf.reset(new unsigned char[4]);
    ASSERT_TRUE(zek::load_whole_file(p, buf, len));
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(len, 0u);
}

TEST(WholeFiles, MissingAndUnwritablePathsFail) {
    ScratchDir d;
    // The folder "no" does not exist either, so write_buffer_file fails too: it does not make
    // folders.
    const std::string missing = d.str() + "\\no\\such.bin";
    std::string text;
    std::unique_ptr<unsigned char[]> buf;
    std::size_t len = 0;
    std::uint64_t size = 5;
    EXPECT_FALSE(zek::read_text_file(missing, text));
    EXPECT_FALSE(zek::load_whole_file(missing, buf, len));
    EXPECT_FALSE(zek::get_file_size(missing, size));
    EXPECT_EQ(zek::file_size_of(missing), 0u);
    EXPECT_FALSE(zek::write_buffer_file(missing, "x", 1));
    EXPECT_FALSE(zek::read_text_file(d.str(), text));  // a folder is not a file
    // A full disk is a failed write, not a success.
    EXPECT_FALSE(zek::write_buffer_file("/dev/full", "xyz", 3));
}

TEST(Overwrite, WritesAtOffsetsOfExistingFilesOnly) {
    ScratchDir d;
    struct row {
        std::uint64_t offset;
        std::string data;
        std::string expected;
    };
    // Writing may lengthen the file: 3 bytes at offset 8 turn 10 bytes into 11. Offset 12 lies
    // past the end, so bytes 10 and 11 become zero and the length is 13. Empty data changes
    // nothing and still succeeds.
    const row rows[] = {
        {0, "AB", "AB23456789"},
        {3, "abc", "012abc6789"},
        {8, "xyz", "01234567xyz"},
        {12, "Q", std::string("0123456789\0\0Q", 13)},
        {5, "", "0123456789"},
    };
    for (const auto& r : rows) {
        // The file is written anew for each row, so no row sees the bytes of the one before.
        write_text(d / "f.bin", "0123456789");
        EXPECT_TRUE(zek::overwrite_filefile(d.str() + "\\f.bin", r.offset, r.data.data(), r.data.size()));
        EXPECT_EQ(read_text(d / "f.bin"), r.expected) << r.offset;
    }

    LogCapture log;
    const std::string missing = d.str() + "\\missing.bin";
    EXPECT_FALSE(zek::overwrite_filefile(missing, 0, "x", 1));
    EXPECT_FALSE(fs::exists(d / "missing.bin"));  // never creates a file
    // The log names the path just as the caller wrote it, backslash included.
    EXPECT_EQ(log.of(zek::log_assert()),
              (std::vector<std::string>{"file\\file_os(262) zek::overwrite_filefile 无法打开文件 " + missing + "\n"}));

    // The write itself failing is reported too.
    EXPECT_FALSE(zek::overwrite_filefile("/dev/full", 0, "0123456789", 10));
}

TEST(Append, CreatesThenAppends) {
    ScratchDir d;
    const std::string p = d.str() + "\\log.bin";
    EXPECT_TRUE(zek::append_filebuffer_bin(p, "one", 3));
    // Appending nothing succeeds and leaves the file as it was.
    EXPECT_TRUE(zek::append_filebuffer_bin(p, "", 0));
    EXPECT_TRUE(zek::append_filebuffer_bin(p, "\ntwo", 4));
    EXPECT_EQ(read_text(d / "log.bin"), "one\ntwo");

    LogCapture log;
    // A missing file is created, but missing folders are not, so this fails at opening and is
    // logged.
    const std::string bad = d.str() + "\\no\\dir\\log.bin";
    EXPECT_FALSE(zek::append_filebuffer_bin(bad, "x", 1));
    EXPECT_EQ(log.of(zek::log_assert()),
              (std::vector<std::string>{"file\\file_os(195) zek::append_filebuffer_bin 无法打开文件 " + bad + "\n"}));
    EXPECT_FALSE(zek::append_filebuffer_bin("/dev/full", "xyz", 3));
}

TEST(ProcessTexts, ProgramNameSplitsOnBothSeparators) {
    struct row {
        const char* path;
        const char* name;
    };
    // The folder part is cut at the last separator of either kind, and then one extension is cut
    // from the name. So "my.game.exe" keeps "my.game", and the dot in the folder "v.2" does no
    // harm.
    const row rows[] = {
        {"C:\\Games\\Vellmar\\vell.exe", "vell"},
        {"/opt/vellmar/vell", "vell"},
        {"/opt/v1.2\\bin/launcher.bin", "launcher"},
        {"D:\\a.b\\my.game.exe", "my.game"},
        {"/usr/games/v.2/vell", "vell"},
        {"vell.exe", "vell"},
        {"", ""},
    };
    for (const auto& r : rows) EXPECT_EQ(zek::program_name_of(r.path), r.name) << r.path;
    // This is the name of the test program itself, so renaming its build target breaks this line.
    EXPECT_EQ(zek::program_name(), "zek_file_os_test");
}

TEST(ProcessTexts, TimeTextsAndCurrentFolder) {
    ScopedTz utc("UTC");
    const std::int64_t t = 1797649445;  // 2026-12-19 03:04:05 UTC
    EXPECT_EQ(zek::time_text(t), "2026_12_19-03:04:05");
    EXPECT_EQ(zek::file_time_text(t), "2026_12_19-03.04.05");
    EXPECT_EQ(zek::time_text(946684800), "2000_01_01-00:00:00");
    {
        // POSIX zones count the other way round: CST-8 lies 8 hours east of UTC, so 03:04:05
        // becomes 11:04:05.
        ScopedTz east("CST-8");
        EXPECT_EQ(zek::time_text(t), "2026_12_19-11:04:05");
    }
    const std::int64_t now = zek::now_seconds();
    // Two readings may fall in the same second, hence "not less" instead of "greater".
    EXPECT_GE(zek::now_seconds(), now);
    // 10 characters for the date, 1 dash and 8 for the time.
    EXPECT_EQ(zek::time_text().size(), 19u);
    EXPECT_EQ(fs::path(zek::current_dir_text()), fs::current_path());
}
