#include "platform/files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include "tests/support/scratch.h"

namespace fs = std::filesystem;
namespace pf = platform::files;
using vell_test::ScratchDir;
using vell_test::write_text;

namespace {

std::vector<std::string> names_of(const std::string& pattern) {
    std::vector<std::string> out;
    pf::search s;
    pf::find_record r;
    if (s.first(pattern, r)) {
        do out.push_back(r.name + (r.directory ? "/" : ""));
        while (s.next(r));
    }
    return out;
}

std::string slurp(std::FILE* f) {
    std::string s;
    char buf[256];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    std::fclose(f);
    return s;
}

}  // namespace

TEST(Wildcard, WindowsSearchRules) {
    struct row {
        const char* wildcard;
        const char* name;
        bool match;
    };
    const row rows[] = {
        // "*.*" is every name, with or without a dot.
        {"*.*", "readme", true},
        {"*.*", "a.txt", true},
        {"*.*", "archive.tar.gz", true},
        {"*.*", ".hidden", true},
        {"*", "a.b.c", true},
        // "*." is the names without a dot.
        {"*.", "data", true},
        {"*.", "python3.11", false},
        {"*.", "a.txt", false},
        {"*.", ".git", false},
        // An extension is the text after the last dot.
        {"*.txt", "a.txt", true},
        {"*.txt", "a.b.txt", true},
        {"*.txt", "a.txt.bak", false},
        {"*.txt", "txt", false},
        {"*.pyc", "x.PYC", true},
        {"*.PYC", "x.pyc", true},
        {"*.pyc", "x.pyco", false},
        // "." before "*" also matches the end of a name.
        {"a.*", "a", true},
        {"a.*", "a.x", true},
        {"a.*", "ab", false},
        {"*.t*", "a.txt", true},
        {"*.t*", "a", false},
        // "?" is one character, but nothing at a dot or at the end.
        {"a?", "ab", true},
        {"a?", "a", true},
        {"a?", "abc", false},
        {"???.txt", "ab.txt", true},
        {"???.txt", "abcd.txt", false},
        {"a?c", "a.c", false},
        {"a?c", "abc", true},
        // Literals, case folded.
        {"Vell.INI", "vell.ini", true},
        {"vell.ini", "vell.ini2", false},
        {"*_crc.txt", "now_crc.txt", true},
        {"*_crc.txt", "now_crc.txt.old", false},
        {"*-vell-*.log", "1.0-vell-host-2026.log", true},
        {"*-vell-*.log", "1.0-vell.log", false},
    };
    for (const auto& r : rows)
        EXPECT_EQ(pf::wildcard_match(r.wildcard, r.name), r.match) << r.wildcard << " vs " << r.name;
}

TEST(Search, SortedEntriesWithDotsAndKinds) {
    ScratchDir d;
    write_text(d / "b.txt", "bb");
    write_text(d / "A.txt", "a");
    write_text(d / "c", "");
    write_text(d / ".hidden", "");
    fs::create_directories(d / "sub");
    fs::create_directories(d / "pkg.d");
    ASSERT_EQ(::mkfifo((d / "pipe").c_str(), 0600), 0);
    fs::create_symlink(d / "nowhere", d / "dangling");
    fs::create_symlink(d / "b.txt", d / "link.txt");

    EXPECT_EQ(names_of(d.str() + "\\*.*"),
              (std::vector<std::string>{"./", "../", ".hidden", "A.txt", "b.txt", "c", "link.txt", "pkg.d/", "sub/"}));
    EXPECT_EQ(names_of(d.str() + "\\*."), (std::vector<std::string>{"./", "../", "c", "sub/"}));
    EXPECT_EQ(names_of(d.str() + "/*.TXT"), (std::vector<std::string>{"A.txt", "b.txt", "link.txt"}));
    EXPECT_TRUE(names_of(d.str() + "\\*.none").empty());
    EXPECT_TRUE(names_of(d.str() + "\\missing\\*.*").empty());
    EXPECT_TRUE(names_of(d.str() + "\\").empty());

    pf::search s;
    pf::find_record r;
    ASSERT_TRUE(s.first(d.str() + "\\B.TXT", r));  // a plain name finds the one entry as spelled on disk
    EXPECT_EQ(r.name, "b.txt");
    EXPECT_EQ(r.size, 2u);
    EXPECT_FALSE(r.directory);
    EXPECT_FALSE(s.next(r));
}

TEST(NativePath, BackslashesAndCaseInsensitiveLookup) {
    ScratchDir d;
    write_text(d / "data/Init/vell.ini", "ini");
    write_text(d / "two/a.txt", "lower");
    write_text(d / "two/A.txt", "upper");
    const std::string root = d.str();

    struct row {
        std::string in;
        std::string out;
    };
    const row rows[] = {
        {root + "\\data\\Init\\vell.ini", root + "/data/Init/vell.ini"},
        {root + "\\DATA\\init\\VELL.INI", root + "/data/Init/vell.ini"},
        {root + "/Data//INIT/Vell.ini", root + "/data/Init/vell.ini"},
        // The exact spelling wins when both exist.
        {root + "\\two\\A.txt", root + "/two/A.txt"},
        {root + "\\two\\a.txt", root + "/two/a.txt"},
        // ... also below a level that was looked up; otherwise the smallest spelling.
        {root + "\\TWO\\a.txt", root + "/two/a.txt"},
        {root + "\\TWO\\A.txt", root + "/two/A.txt"},
        {root + "\\TWO\\A.TXT", root + "/two/A.txt"},
        {root + "\\DATA\\..\\Two\\.\\a.TXT", root + "/data/../two/./A.txt"},
        // A file where a folder should be: left to the OS call to refuse.
        {root + "\\two\\a.txt\\X", root + "/two/a.txt/X"},
        // Missing levels keep the spelling given, for paths about to be created.
        {root + "\\DATA\\New\\x.bin", root + "/data/New/x.bin"},
        {"rel\\path", "rel/path"},
    };
    for (const auto& r : rows) EXPECT_EQ(pf::native_path(r.in), r.out) << r.in;

    std::FILE* f = pf::open(root + "\\DATA\\INIT\\Vell.Ini", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(slurp(f), "ini");
    EXPECT_EQ(pf::open(root + "\\data", "rb"), nullptr);  // folders do not open as files
}

// GBK second bytes run 0x40..0xFE: they can be '\' (0x5C) or 'A'..'Z'
// (0x41..0x5A). Such a byte is part of its character: never a separator,
// never folded.
namespace gbk_names {
const std::string kBackslashChar = "\x95\x5C";  // second byte '\'
const std::string kUpperChar = "\xC4\x41";      // second byte 'A'
const std::string kLowerChar = "\xC4\x61";      // another character: second byte 'a'
const std::string kZChar = "\x81\x5A";          // second byte 'Z'
}  // namespace gbk_names

TEST(GbkNames, SecondBytesAreNeitherSeparatorsNorFolded) {
    using namespace gbk_names;
    ScratchDir d;
    write_text(d / (kBackslashChar + "a.txt"), "slash");
    write_text(d / ("dir" + kBackslashChar + "/x.txt"), "in folder");
    write_text(d / (kUpperChar + "b.TXT"), "upper");
    write_text(d / (kZChar + "Z" + kBackslashChar), "z");
    const std::string root = d.str();

    struct row {
        const char* what;
        std::string in;
        std::string out;
    };
    const row rows[] = {
        {"'\\' second byte in a file name", root + "\\" + kBackslashChar + "a.txt", root + "/" + kBackslashChar + "a.txt"},
        {"... looked up without case", root + "\\" + kBackslashChar + "A.TXT", root + "/" + kBackslashChar + "a.txt"},
        {"'\\' second byte ends a folder name", root + "\\DIR" + kBackslashChar + "\\X.txt",
         root + "/dir" + kBackslashChar + "/x.txt"},
        {"'\\' second byte ends the path", root + "\\" + kZChar + "z" + kBackslashChar,
         root + "/" + kZChar + "Z" + kBackslashChar},
        {"'A' second byte, ASCII folded", root + "\\" + kUpperChar + "B.txt", root + "/" + kUpperChar + "b.TXT"},
        // 0xC4 0x61 is another character; a byte-wise fold would take it for 0xC4 0x41.
        {"'a' second byte is another name", root + "\\" + kLowerChar + "b.TXT", root + "/" + kLowerChar + "b.TXT"},
        {"missing levels keep their second bytes", root + "\\new" + kBackslashChar + "\\f", root + "/new" + kBackslashChar + "/f"},
    };
    for (const auto& r : rows) EXPECT_EQ(pf::native_path(r.in), r.out) << r.what;

    std::FILE* f = pf::open(root + "\\Dir" + kBackslashChar + "\\X.TXT", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(slurp(f), "in folder");
    EXPECT_EQ(pf::open(root + "\\" + kLowerChar + "B.txt", "rb"), nullptr);
    EXPECT_FALSE(pf::exists(root + "\\" + kLowerChar + "b.txt"));
    EXPECT_EQ(names_of(root + "\\dir" + kBackslashChar + "\\*.TXT"), (std::vector<std::string>{"x.txt"}));
    EXPECT_EQ(names_of(root + "\\" + kUpperChar + "*"), (std::vector<std::string>{kUpperChar + "b.TXT"}));
    EXPECT_TRUE(names_of(root + "\\" + kLowerChar + "*").empty());
}

TEST(GbkNames, WildcardsMatchWholeCharacters) {
    using namespace gbk_names;
    struct row {
        std::string wildcard;
        std::string name;
        bool match;
    };
    const row rows[] = {
        {"?.txt", kUpperChar + ".txt", true},  // one "?" takes both bytes
        {"??.txt", kUpperChar + ".txt", true},
        {"?.txt", kUpperChar + kZChar + ".txt", false},
        {"*A*", kUpperChar, false},  // the 'A' lies inside the character
        {"*a*", kUpperChar, false},
        {"*\\*", kBackslashChar, false},
        {kLowerChar + "*", kUpperChar + "b", false},
        {kUpperChar + "B*", kUpperChar + "b.txt", true},
        {"*" + kBackslashChar + ".*", "x" + kBackslashChar + ".ini", true},
        {"*.", kZChar + "Z", true},
    };
    for (const auto& r : rows)
        EXPECT_EQ(pf::wildcard_match(r.wildcard, r.name), r.match) << r.wildcard << " vs " << r.name;
}

namespace {

// Sets a folder's modification time an hour back, so that its listing counts
// as settled and is kept between lookups.
void age_folder(const fs::path& dir, std::time_t seconds_back = 3600) {
    struct timespec t[2];
    t[0].tv_sec = 0;
    t[0].tv_nsec = UTIME_OMIT;
    t[1].tv_sec = std::time(nullptr) - seconds_back;
    t[1].tv_nsec = 0;
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.c_str(), t, 0), 0);
}

}  // namespace

// Downloads write loose files while the game runs: a name looked up and
// missed must be found once the file is there, in any spelling, whether the
// folder's listing was kept (settled folder) or not (just changed).
TEST(MissedNames, FilesMadeAfterAMissAreFound) {
    struct row {
        const char* what;
        bool settled;
        std::string lookup;  // below the root; the file is made as "Sub/New.Txt"
    };
    const row rows[] = {
        {"settled, exact spelling", true, "Sub\\New.Txt"},
        {"settled, upper case", true, "Sub\\NEW.TXT"},
        {"settled, lower case, folder folded too", true, "sub\\new.txt"},
        {"just changed, mixed case", false, "Sub\\nEw.TxT"},
        {"just changed, folder folded", false, "SUB\\new.txt"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        ScratchDir d;
        fs::create_directories(d / "Sub");
        write_text(d / "Sub/other.txt", "");
        if (r.settled) age_folder(d / "Sub");
        const std::string path = d.str() + "\\" + r.lookup;
        for (int i = 0; i < 2; ++i) {  // the second miss may be answered from a kept listing
            EXPECT_EQ(pf::open(path, "rb"), nullptr);
            EXPECT_FALSE(pf::exists(path));
        }
        write_text(d / "Sub/New.Txt", "fresh");
        EXPECT_EQ(pf::native_path(path), d.str() + "/Sub/New.Txt");
        std::FILE* f = pf::open(path, "rb");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(slurp(f), "fresh");
    }
}

TEST(MissedNames, KeptListingsFollowRenamesDeletionsAndSetBackTimes) {
    ScratchDir d;
    const fs::path sub = d / "data";
    fs::create_directories(sub);
    write_text(sub / "Old.bin", "x");
    age_folder(sub);
    const std::string path = d.str() + "\\data\\OLD.BIN";
    ASSERT_EQ(pf::native_path(path), (sub / "Old.bin").string());

    // Renamed to another spelling: the next lookup gives the new one.
    fs::rename(sub / "Old.bin", sub / "oLD.bin");
    EXPECT_EQ(pf::native_path(path), (sub / "oLD.bin").string());

    // Deleted: a miss again, spelling kept.
    age_folder(sub);
    EXPECT_EQ(pf::native_path(path), (sub / "oLD.bin").string());
    fs::remove(sub / "oLD.bin");
    EXPECT_EQ(pf::native_path(path), d.str() + "/data/OLD.BIN");
    EXPECT_FALSE(pf::exists(path));

    // Made while the folder's modification time is put back to what the
    // kept listing saw, as a change within one clock tick would leave it.
    age_folder(sub, 7200);
    struct ::stat before;
    ASSERT_EQ(::stat(sub.c_str(), &before), 0);
    EXPECT_FALSE(pf::exists(path));
    write_text(sub / "old.Bin", "y");
    struct timespec t[2] = {{0, UTIME_OMIT}, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, sub.c_str(), t, 0), 0);
    EXPECT_TRUE(pf::exists(path));
    EXPECT_EQ(pf::native_path(path), (sub / "old.Bin").string());

    // The same folder name standing for a new folder.
    fs::remove_all(sub);
    fs::create_directories(sub);
    write_text(sub / "OLD.bin", "z");
    age_folder(sub, 7200);
    EXPECT_EQ(pf::native_path(path), (sub / "OLD.bin").string());
}

// Relative paths are listed through the current folder, which may change.
TEST(MissedNames, RelativeLookupsFollowTheCurrentFolder) {
    ScratchDir a, b;
    write_text(b / "Found.TXT", "b");
    const fs::path home = fs::current_path();
    for (const ScratchDir* d : {&a, &b}) age_folder(d->path());
    fs::current_path(a.path());
    EXPECT_FALSE(pf::exists("found.txt"));
    fs::current_path(b.path());
    EXPECT_EQ(pf::native_path("found.txt"), "Found.TXT");
    EXPECT_TRUE(pf::exists("FOUND.txt"));
    fs::current_path(home);
}

// The download thread writes and looks up loose files while the game looks
// them up: the kept listings are shared.
TEST(MissedNames, LookupsFromManyThreadsWhileFilesAppear) {
    ScratchDir d;
    fs::create_directories(d / "Cache");
    age_folder(d / "Cache");
    const std::string root = d.str();
    constexpr int kFiles = 40;
    std::atomic<int> made{0};
    std::atomic<bool> bad{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&, t] {
            while (made.load() < kFiles) {
                const int seen = made.load();  // files 0..seen-1 exist
                if (seen > 0) {
                    const int k = (seen * 7 + t) % seen;
                    if (!pf::exists(root + "\\CACHE\\F" + std::to_string(k) + ".BIN")) bad = true;
                }
                std::FILE* f = pf::open(root + "\\cache\\f" + std::to_string(kFiles) + ".bin", "rb");
                if (f) {
                    std::fclose(f);
                    bad = true;
                }
            }
        });
    for (int k = 0; k < kFiles; ++k) {
        write_text(d / ("Cache/f" + std::to_string(k) + ".bin"), "x");
        made = k + 1;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    for (auto& r : readers) r.join();
    EXPECT_FALSE(bad);
    for (int k = 0; k < kFiles; ++k) EXPECT_TRUE(pf::exists(root + "\\cache\\F" + std::to_string(k) + ".Bin")) << k;
}

TEST(ReadOnly, BlocksWritesCopiesAndDeletesUntilCleared) {
    ScratchDir d;
    const std::string f = (d / "ro.bin").string();
    const std::string src = (d / "src.bin").string();
    write_text(f, "keep");
    write_text(src, "new");
    ASSERT_TRUE(pf::set_readonly(f, true));

    pf::find_record r;
    ASSERT_TRUE(pf::stat(f, r));
    EXPECT_TRUE(r.readonly);
    errno = 0;
    EXPECT_EQ(pf::open(f, "r+b"), nullptr);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(pf::open(f, "ab"), nullptr);
    EXPECT_FALSE(pf::copy(src, f));
    EXPECT_FALSE(pf::remove_file(f));
    std::FILE* in = pf::open(f, "rb");
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(slurp(in), "keep");

    ASSERT_TRUE(pf::set_readonly(f, false));
    ASSERT_TRUE(pf::stat(f, r));
    EXPECT_FALSE(r.readonly);
    EXPECT_TRUE(pf::copy(src, f));
    EXPECT_EQ(vell_test::read_bytes(f).size(), 3u);
    EXPECT_TRUE(pf::remove_file(f));
    EXPECT_FALSE(pf::exists(f));
}

TEST(Copy, ReplacesKeepsTimeAndRefusesItself) {
    ScratchDir d;
    const std::string src = (d / "src.bin").string();
    const std::string dst = (d / "dst.bin").string();
    std::string big(300000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
    write_text(src, big);
    write_text(dst, "old content that is longer than nothing");
    const std::int64_t t = 1600000000LL * 1000000000LL + 123456789;
    ASSERT_TRUE(pf::set_write_time(src, t));

    ASSERT_TRUE(pf::copy(src, dst));
    const auto got = vell_test::read_bytes(dst);
    EXPECT_EQ(std::string(got.begin(), got.end()), big);
    pf::find_record r;
    ASSERT_TRUE(pf::stat(dst, r));
    EXPECT_EQ(r.write_time, t);

    // Copying a file onto itself must not empty it.
    EXPECT_FALSE(pf::copy(src, d.str() + "\\SRC.BIN"));
    EXPECT_EQ(vell_test::read_bytes(src).size(), big.size());
    EXPECT_FALSE(pf::copy(d.str() + "\\missing", dst));
    EXPECT_FALSE(pf::copy(src, d.str() + "\\no\\such\\dir\\x"));
}

TEST(Folders, MakeExistsAndDirectoryTests) {
    ScratchDir d;
    const std::string sub = d.str() + "\\Sub";
    EXPECT_TRUE(pf::make_dir(sub));
    EXPECT_FALSE(pf::make_dir(sub));
    EXPECT_TRUE(pf::is_directory(d.str() + "\\sub"));
    EXPECT_FALSE(pf::remove_file(sub));
    int err = 0;
    EXPECT_FALSE(pf::exists(d.str() + "\\nope", &err));
    EXPECT_EQ(err, ENOENT);
}

TEST(LocalTime, BreaksDownWithMilliseconds) {
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // 2026-12-19 03:04:05.678 UTC
    const auto s = pf::local_time(1797649445LL * 1000000000LL + 678900000LL);
    EXPECT_EQ(s.year, 2026);
    EXPECT_EQ(s.month, 12);
    EXPECT_EQ(s.day, 19);
    EXPECT_EQ(s.hour, 3);
    EXPECT_EQ(s.minute, 4);
    EXPECT_EQ(s.second, 5);
    EXPECT_EQ(s.millisecond, 678);
    const auto before = pf::local_time(-1);  // one nanosecond before 1970
    EXPECT_EQ(before.year, 1969);
    EXPECT_EQ(before.millisecond, 999);
    if (old)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}
