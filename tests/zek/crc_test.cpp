/*
 * These tests cover CRC-32 over buffers and files, the parser that turns list text into a cache,
 * and the directory listing that uses both. Expected lines come from a separate bitwise CRC, so an
 * error in the code under test can't repeat itself in the expectations. The listing tests build a
 * small tree in a scratch directory, run the listing and compare the output text, usually together
 * with counters or captured log text. A LogCapture has to be alive before the call whose messages
 * are checked.
 */
#include "engine/zek/file/crc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/files.h"
#include "tests/support/scratch.h"
#include "tests/zek/log_capture.h"

namespace fs = std::filesystem;
using vell_test::LogCapture;
using vell_test::read_text;
using vell_test::ScratchDir;
using vell_test::write_text;

namespace {

// Bit-at-a-time CRC-32 (reflected 0xEDB88320), independent of zlib.
std::uint32_t reference_crc(const std::string& s) {
    // Starting from all ones and inverting at the end makes the empty string give 0, the value the
    // tests expect for empty buffers and files.
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : s) {
        c ^= b;
        // 0u - (c & 1u) is 0xFFFFFFFF when the low bit is set and 0 otherwise, so the polynomial
        // is mixed in only for a set bit, without a branch.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// The same length and seed give the same bytes on each run, so a failure can be reproduced. The
// cast keeps the low 8 bits of each generated number.
std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& ch : s) ch = static_cast<char>(rng());
    return s;
}

// Builds one expected listing line from the file's content, not from disk. For example, name
// "sub\deep\c" with empty data gives "sub\deep\c 0 0" followed by CRLF.
std::string line(const std::string& name, const std::string& data) {
    return name + " " + std::to_string(reference_crc(data)) + " " + std::to_string(data.size()) + "\r\n";
}

// Each piece keeps its newline, and text after the last newline is dropped: "a\r\nb" yields just
// "a\r\n".
std::vector<std::string> split_lines(const std::string& s) {
    std::vector<std::string> out;
    std::size_t p = 0, q;
    while ((q = s.find('\n', p)) != std::string::npos) out.push_back(s.substr(p, q + 1 - p)), p = q + 1;
    return out;
}

// The working directory belongs to the whole process, so it is put back even when a test returns
// early. Declare it after the ScratchDir: destruction runs in reverse, so the process leaves the
// tree before the ScratchDir object goes.
class ScopedCwd {
public:
    explicit ScopedCwd(const fs::path& p) : old_(fs::current_path()) { fs::current_path(p); }
    ~ScopedCwd() { fs::current_path(old_); }

private:
    fs::path old_;
};

// Records each path before answering, so files that get refused are counted too. Without a
// function it answers 1, which lists the file; the tests below use 2 to leave one file out and 0
// to end the current folder.
struct FnCallback final : zek::zek_i_crc_callback {
    std::function<int(const std::string&)> fn;
    std::vector<std::string> asked;
    int on_crc_file(const char* path) override {
        asked.emplace_back(path);
        return fn ? fn(path) : 1;
    }
};

// File times here are in nanoseconds, so this is one second.
constexpr std::int64_t kSec = 1000000000LL;

// A failed ASSERT returns from this helper only; the calling test carries on with its next
// statement.
void set_time(const fs::path& p, std::int64_t ns) { ASSERT_TRUE(platform::files::set_write_time(p.string(), ns)); }

}  // namespace

TEST(Crc32, KnownValuesAndReference) {
    EXPECT_EQ(zek::crc_buffer("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(zek::crc_buffer("", 0), 0u);
    // A null pointer is accepted when the length is zero.
    EXPECT_EQ(zek::crc_buffer(nullptr, 0), 0u);
    EXPECT_EQ(zek::crc_buffer("a", 1), 0xE8B7BE43u);
    const std::string fox = "The quick brown fox jumps over the lazy dog";
    EXPECT_EQ(zek::crc_buffer(fox.data(), fox.size()), 0x414FA339u);
    // The lengths fall on and around 8 and 32 bytes, and 65537 is one byte past 64 KiB.
    for (std::size_t n : {1u, 3u, 7u, 8u, 9u, 31u, 32u, 33u, 1000u, 65537u}) {
        const auto s = random_bytes(n, static_cast<unsigned>(n));
        EXPECT_EQ(zek::crc_buffer(s.data(), s.size()), reference_crc(s)) << n;
    }
}

TEST(Crc32, FilesAcrossReadChunksAndUnreadableFiles) {
    ScratchDir d;
    constexpr std::size_t chunk = 1 << 17;
    // Sizes lie just below, at and just above 131072 bytes; 3 * chunk + 5 = 393221 adds several
    // full chunks with a remainder.
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, chunk - 1, chunk, chunk + 1, 3 * chunk + 5}) {
        const auto s = random_bytes(n, 7);
        write_text(d / "f.bin", s);
        // The file is written as f.bin but requested with a backslash and capitals, so the lookup
        // must accept both.
        EXPECT_EQ(zek::crc_file(d.str() + "\\F.BIN"), reference_crc(s)) << n;
    }
    // A missing file and a directory both give 0, which is also the CRC of an empty file, so the
    // value alone doesn't tell failure from emptiness.
    EXPECT_EQ(zek::crc_file(d.str() + "\\missing"), 0u);
    EXPECT_EQ(zek::crc_file(d.str()), 0u);
}

TEST(CrcList, ParsesLinesAndIgnoresBrokenOnes) {
    zek::crc_cache c;
    // A line needs a name and two unsigned decimal fields that fit. "name with space 1 2" fails
    // because its second field is "with", and 4294967296 is one above the 32-bit maximum. The
    // final line has no newline and still counts.
    zek::parse_crc_list(
        "a.txt 123 45\r\n"
        "sub\\b.bin 4294967295 0\n"
        "\n"
        "name with space 1 2\r\n"
        "toolong 4294967296 1\n"
        "neg -1 5\n"
        "short 12\n"
        "hex 0x10 3\n"
        "tabs\t7\t8 extra words\n"
        "a.txt 9 10",
        c);
    // Ten lines leave three entries: a.txt, given twice, sub\b.bin and tabs.
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c.at("a.txt").crc, 9u);  // the later line wins
    EXPECT_EQ(c.at("a.txt").size, 10u);
    EXPECT_EQ(c.at("sub\\b.bin").crc, 4294967295u);
    EXPECT_EQ(c.at("tabs").size, 8u);
}

TEST(CrcDirOut, ListsRelativeOrWalkedNames) {
    ScratchDir d;
    write_text(d / "tree/a.txt", "alpha");
    // The explicit length is needed because the data starts with a NUL, which would otherwise end
    // the string at once.
    write_text(d / "tree/sub/b.bin", std::string("\0\1\2", 3));
    write_text(d / "tree/sub/deep/c", "");
    write_text(d / "tree/.hidden", "x");
    write_text(d / "tree/skip.d/x.txt", "x");
    ScopedCwd cwd(d / "tree");
    // Neither .hidden nor skip.d/x.txt is expected in the listing. With the relative flag names
    // start below the folder; without it they keep the ".\" prefix of the walk.
    const std::string body_rel =
        line("a.txt", "alpha") + line("sub\\b.bin", std::string("\0\1\2", 3)) + line("sub\\deep\\c", "");
    const std::string body_walked =
        line(".\\a.txt", "alpha") + line(".\\sub\\b.bin", std::string("\0\1\2", 3)) + line(".\\sub\\deep\\c", "");

    struct row {
        bool relative;
        std::string folder;
        std::string expected;
    };
    const row rows[] = {
        {true, ".", body_rel},
        {false, ".", body_walked},
        {true, ".\\", body_rel},
        {true, "./", body_rel},
    };
    for (const auto& r : rows) {
        LogCapture log;
        zek::st_crc_class c;
        // The list is written beside the tree, not inside it, so it can't turn up in its own
        // listing.
        const std::string out = (d / "list.txt").string();
        EXPECT_TRUE(c.crc_dir_out(r.folder, r.relative, out, "", "", nullptr)) << r.folder;
        EXPECT_EQ(read_text(d / "list.txt"), r.expected) << r.folder << " relative " << r.relative;
        EXPECT_EQ(c.num(), 3);
        EXPECT_EQ(c.cachenum(), 0);
        EXPECT_NE(log.console.find("finish crc dir " + r.folder + " num 3 cachenum 0\n"), std::string::npos);
        EXPECT_TRUE(log.of(zek::log_assert()).empty());
        // The same object lists again from a clean count.
        EXPECT_TRUE(c.crc_dir_out(r.folder, r.relative, out, "", "", nullptr));
        EXPECT_EQ(c.num(), 3);
    }
}

// A cached CRC is used only if the size matches and the file is strictly older than the cache: one
// nanosecond older is enough, an equal time is not.
TEST(CrcDirOut, CacheTrustedOnlyForOlderFilesOfTheSameSize) {
    ScratchDir d;
    const std::int64_t cache_time = 1700000000LL * kSec;
    // name, content on disk, cached size, file time relative to the cache, trusted?
    struct row {
        std::string name;
        std::string data;
        std::uint32_t cached_size;
        std::int64_t time_offset;
        bool trusted;
    };
    const row rows[] = {
        {"old_same.bin", "same", 4, -10 * kSec, true},
        {"one_ns_older.bin", "tick", 4, -1, true},
        {"old_other_size.bin", "grown!", 4, -10 * kSec, false},
        {"equal_time.bin", "eqal", 4, 0, false},
        {"newer.bin", "newr", 4, 10 * kSec, false},
        {"not_cached.bin", "none", 0, -10 * kSec, false},
    };
    std::string cache_text;
    for (const auto& r : rows) {
        write_text(d / "tree" / r.name, r.data);
        set_time(d / "tree" / r.name, cache_time + r.time_offset);
        // The cached CRC is deliberately not the content's: a line carrying it
        // shows the file was not read.
        if (r.name != "not_cached.bin") cache_text += r.name + " 777 " + std::to_string(r.cached_size) + "\r\n";
    }
    write_text(d / "cache.txt", cache_text);
    // Set after the write, since writing would replace the time that the row offsets are measured
    // from.
    set_time(d / "cache.txt", cache_time);

    LogCapture log;
    zek::st_crc_class c;
    ASSERT_TRUE(c.crc_dir_out((d / "tree").string(), true, (d / "out.txt").string(), (d / "cache.txt").string(), "",
                              nullptr));
    std::string expected;
    int trusted = 0;
    for (const auto& r : rows) {
        if (r.trusted) ++trusted;
        expected += r.trusted ? r.name + " 777 " + std::to_string(r.cached_size) + "\r\n" : line(r.name, r.data);
    }
    // The rows are not in walk order: compare the lines as sets.
    auto want_lines = split_lines(expected);
    auto got_lines = split_lines(read_text(d / "out.txt"));
    std::sort(want_lines.begin(), want_lines.end());
    std::sort(got_lines.begin(), got_lines.end());
    EXPECT_EQ(got_lines, want_lines);
    EXPECT_EQ(c.cachenum(), trusted);
    // num counts files whose CRC was computed and cachenum those taken from the cache: here 6 - 2
    // = 4 and 2.
    EXPECT_EQ(c.num(), static_cast<int>(std::size(rows)) - trusted);
    // Five entries load because not_cached.bin has no line in the cache.
    EXPECT_NE(log.console.find("open cache " + (d / "cache.txt").string() + " ok 5\n"), std::string::npos);
}

// One path serves as cache and output, so the old list must be loaded before it is overwritten. On
// the first run the cache doesn't exist, which is logged but doesn't fail the listing.
TEST(CrcDirOut, SameFileAsCacheAndOutputSecondRunIsAllCached) {
    ScratchDir d;
    for (const char* f : {"a.txt", "b.txt", "sub/c.txt"}) write_text(d / "tree" / f, f);
    // The files must predate the list written by the first run, or the second run would compute
    // their CRCs again.
    const std::int64_t old = 1600000000LL * kSec;
    for (const char* f : {"a.txt", "b.txt", "sub/c.txt"}) set_time(d / "tree" / f, old);
    const std::string list = (d / "now_crc.txt").string();
    const std::string tree = (d / "tree").string();

    std::string first;
    {
        // The inner scope ends this capture before the second run starts its own.
        LogCapture log;
        EXPECT_TRUE(zek::crc_dir_out(tree, true, list, list, "", nullptr));
        EXPECT_NE(log.console.find("zek::st_crc_class::open_cache not find " + list + "\n"), std::string::npos);
        EXPECT_NE(log.console.find("open cache " + list + " error \n"), std::string::npos);
        first = read_text(d / "now_crc.txt");
        EXPECT_EQ(first, line("a.txt", "a.txt") + line("b.txt", "b.txt") + line("sub\\c.txt", "sub/c.txt"));
    }
    LogCapture log;
    zek::st_crc_class c;
    EXPECT_TRUE(c.crc_dir_out(tree, true, list, list, "", nullptr));
    EXPECT_EQ(c.num(), 0);
    EXPECT_EQ(c.cachenum(), 3);
    EXPECT_EQ(read_text(d / "now_crc.txt"), first);
    EXPECT_TRUE(log.of(zek::log_assert()).empty());
    EXPECT_NE(log.console.find("open cache " + list + " ok 3\n"), std::string::npos);
    EXPECT_NE(log.console.find("finish crc dir " + tree + " num 0 cachenum 3\n"), std::string::npos);
}

TEST(CrcDirOut, OpenCacheReportsTheCacheTime) {
    ScratchDir d;
    write_text(d / "cache.txt", "x 1 2\n");
    const char* old_tz = std::getenv("TZ");
    // Copied because the later setenv may invalidate the pointer returned by getenv.
    const std::string saved = old_tz ? old_tz : "";
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    set_time(d / "cache.txt", 1797649445LL * kSec + 7 * 1000000LL);  // 2026-12-19 03:04:05.007
    LogCapture log;
    zek::st_crc_class c;
    EXPECT_TRUE(c.open_cache((d / "cache.txt").string()));
    // The parts of the time are printed without zero padding, the last being milliseconds.
    // Comparing the whole console text also shows that nothing else was logged.
    EXPECT_EQ(log.console, "zek::st_crc_class::open_cache find " + (d / "cache.txt").string() + " 2026-12-19 3:4:5:7 \n");
    EXPECT_EQ(c.cache().size(), 1u);
    // The checks above are EXPECTs, so a failure still reaches this point and the time zone is
    // restored for later tests.
    if (old_tz)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

// A run that lists nothing returns false and logs one assert entry.
TEST(CrcDirOut, EmptyTreeIsWrong) {
    ScratchDir d;
    fs::create_directories(d / "empty");
    LogCapture log;
    EXPECT_FALSE(zek::crc_dir_out((d / "empty").string(), true, (d / "out.txt").string(), "", "", nullptr));
    EXPECT_EQ(log.of(zek::log_assert()).size(), 1u);
    EXPECT_EQ(read_text(d / "out.txt"), "");
}

// Exclusions are endings separated by semicolons and are tested before the callback is asked. An
// empty part matches every name, so ".log;;.tmp" lists nothing and asks nothing.
TEST(CrcDirOut, ExclusionsAndCallbackResults) {
    ScratchDir d;
    for (const char* f : {"1.txt", "2.log", "3.txt", "4.tmp", "5.txt", "sub/6.txt", "sub/7.log", "sub/8.txt"})
        write_text(d / "tree" / f, f);
    const std::string tree = (d / "tree").string();
    const std::string out = (d / "out.txt").string();
    using v = std::vector<std::string>;
    struct row {
        std::string name;
        std::string exclusions;
        std::function<int(const std::string&)> answer;
        v listed;
        std::size_t asked;
        bool result;
    };
    // Shared with the fourth row's lambda, which answers 0 on the third file outside sub. That
    // ends the top folder after three questions, yet sub is still walked with three more, giving
    // 6.
    int count = 0;
    const row rows[] = {
        {"two endings skipped unasked", ".log;.tmp", nullptr, v{"1.txt", "3.txt", "5.txt", "sub\\6.txt", "sub\\8.txt"},
         5, true},
        {"empty part excludes everything", ".log;;.tmp", nullptr, v{}, 0, false},
        {"2 leaves a file out", "",
         [](const std::string& p) { return p.find("3.txt") != std::string::npos ? 2 : 1; },
         v{"1.txt", "2.log", "4.tmp", "5.txt", "sub\\6.txt", "sub\\7.log", "sub\\8.txt"}, 8, true},
        {"0 from the third file ends that folder", "",
         [&count](const std::string& p) { return p.find("sub") != std::string::npos || ++count < 3 ? 1 : 0; },
         v{"1.txt", "2.log", "sub\\6.txt", "sub\\7.log", "sub\\8.txt"}, 6, true},
        {"0 always asks once per folder", "", [](const std::string&) { return 0; }, v{}, 2, false},
    };
    for (const auto& r : rows) {
        LogCapture log;
        FnCallback cb;
        cb.fn = r.answer;
        // Reset for each row, so the count starts afresh when the fourth row runs.
        count = 0;
        EXPECT_EQ(zek::crc_dir_out(tree, true, out, "", r.exclusions, &cb), r.result) << r.name;
        std::string expected;
        for (const auto& n : r.listed) {
            // Each file's content is its own path with forward slashes, so the data is recovered
            // from the listed name.
            std::string data = n;
            for (char& ch : data)
                if (ch == '\\') ch = '/';
            expected += line(n, data);
        }
        EXPECT_EQ(read_text(d / "out.txt"), expected) << r.name;
        EXPECT_EQ(cb.asked.size(), r.asked) << r.name;
    }
}

TEST(CrcDirOut, FileThatVanishesIsListedWithCrcZero) {
    ScratchDir d;
    write_text(d / "tree/gone.bin", "12345");
    FnCallback cb;
    // The callback deletes the file after the walk has found it. The size 5 is therefore known
    // beforehand, while the CRC falls back to 0 and the run still succeeds.
    cb.fn = [](const std::string& p) {
        std::filesystem::remove(platform::files::native_path(p));
        return 1;
    };
    EXPECT_TRUE(zek::crc_dir_out((d / "tree").string(), true, (d / "out.txt").string(), "", "", &cb));
    EXPECT_EQ(read_text(d / "out.txt"), "gone.bin 0 5\r\n");
}

TEST(CrcDirOut, SlowFileWarning) {
    ScratchDir d;
    write_text(d / "tree/slow.bin", "abc");
    // Static storage lets the lambda below use the variable without a capture; it is set
    // separately because the initialiser would run only once.
    static std::int64_t ticks;
    ticks = 100;
    zek::st_crc_class c;
    // Each reading moves 2 on, so two consecutive readings differ by 2. That exceeds the limit of
    // 1 and appears as "time 2" in the warning.
    c.clock = [] { return ticks += 2; };
    LogCapture log;
    const std::string path = (d / "tree").string() + "\\slow.bin";
    EXPECT_TRUE(c.crc_dir_out((d / "tree").string(), true, (d / "out.txt").string(), "", "", nullptr));
    EXPECT_EQ(log.of(zek::log_warning()),
              (std::vector<std::string>{"crc(248) zek::st_crc_class::finded_file clock_s::gettimenow() - tm <= 1 " +
                                        path + " time 2 size 3\n"}));
}

// If the output can't be opened, the lines go to the console, ending in a bare newline instead of
// CRLF, and the call returns false. /dev/full is the other case: it opens, but writes to it fail
// for lack of space.
TEST(CrcDirOut, UnopenableOutputGoesToStandardOutputAndFails) {
    ScratchDir d;
    write_text(d / "tree/a.txt", "alpha");
    LogCapture log;
    EXPECT_FALSE(zek::crc_dir_out((d / "tree").string(), true, (d / "no/dir/out.txt").string(), "", "", nullptr));
    EXPECT_NE(log.console.find("a.txt " + std::to_string(reference_crc("alpha")) + " 5\n"), std::string::npos);
    // Checked before the /dev/full call, so the count covers the unopenable path alone.
    EXPECT_EQ(log.of(zek::log_error()).size(), 1u);
    // A listing that cannot be stored is no success either.
    EXPECT_FALSE(zek::crc_dir_out((d / "tree").string(), true, "/dev/full", "", "", nullptr));
}
