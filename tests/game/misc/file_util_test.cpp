/*
 * Checks helpers that make folders, copy and read files, edit strings and test rectangles. The
 * file tests work on a real disk: their fixture moves the process into a scratch folder before
 * each test and back afterwards, so relative paths land there. Rows of one test share that folder
 * and run in order. The string and rectangle tests need no files and do without the fixture.
 */
#include "game/misc/file_util.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/process.h"
#include "tests/support/scratch.h"

namespace fs = std::filesystem;

namespace {

class FileUtil : public ::testing::Test {
protected:
    void SetUp() override {
        before_ = platform::current_dir();
        ASSERT_TRUE(platform::set_current_dir(dir_.str()));
    }
    // The process must leave the scratch folder before dir_ is destroyed, which happens after
    // TearDown.
    void TearDown() override { platform::set_current_dir(before_); }
    vell_test::ScratchDir dir_;
    std::string before_;
};

// Every part but the last is treated as a folder to make, with either slash. The again.txt row
// relies on a/b made by the first row, and 'plain' is a file so that a folder below it can't be
// made.
TEST_F(FileUtil, MakeParentDirs) {
    vell_test::write_text("plain", "x");
    const struct {
        const char* path;
        int result;
        const char* made;      // a folder that must exist afterwards, or null
        const char* not_made;  // a name that must not exist afterwards, or null
    } cases[] = {
        {"a/b/c.txt", 0, "a/b", "a/b/c.txt"},
        {"c.txt", 0, nullptr, "c.txt"},
        {"w\\x\\y.dat", 0, "w/x", "w/x/y.dat"},
        {"a/b/again.txt", 0, "a/b", nullptr},   // existing folders are fine
        {"plain/sub/f.txt", -1, nullptr, "plain/sub"},  // a middle part is a file
        {"d//e.txt", 0, "d", nullptr},
        {"/f.txt", 0, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(make_parent_dirs(c.path), c.result);
        if (c.made) {
            EXPECT_TRUE(fs::is_directory(c.made));
        }
        if (c.not_made) {
            EXPECT_FALSE(fs::exists(c.not_made));
        }
    }
    const std::string absolute = (dir_ / "abs/deep/f.txt").string();
    EXPECT_EQ(make_parent_dirs(absolute), 0);
    EXPECT_TRUE(fs::is_directory(dir_ / "abs/deep"));
}

// Here the last part is made as well and a trailing slash is accepted. An existing file at the end
// or in the middle of the chain gives -1, as does an empty path.
TEST_F(FileUtil, MakeDirChain) {
    vell_test::write_text("file", "x");
    EXPECT_EQ(make_dir_chain("p/q/r"), 0);
    EXPECT_TRUE(fs::is_directory("p/q/r"));
    EXPECT_EQ(make_dir_chain("s\\t\\"), 0);
    EXPECT_TRUE(fs::is_directory("s/t"));
    EXPECT_EQ(make_dir_chain("file"), -1);
    EXPECT_EQ(make_dir_chain("file/x"), -1);
    EXPECT_EQ(make_dir_chain(""), -1);
}

TEST_F(FileUtil, CurrentDirEndsWithSlash) {
    const std::string d = current_dir_slash();
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(d.back(), '/');
    // Compares the folders themselves, since the same one may be spelled differently, for example
    // through a symbolic link.
    EXPECT_TRUE(fs::equivalent(d, dir_.path()));
}

TEST_F(FileUtil, FileCopy) {
    std::string content(200000, '\0');
    // 7 is odd, so the pattern runs through all 256 byte values, zero and line ends included.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
    vell_test::write_text("src.bin", content);
    // Longer than the source, so a copy that didn't truncate would leave 500000 bytes here.
    vell_test::write_text("old.bin", std::string(500000, 'o'));
    EXPECT_TRUE(file_copy("new/dirs/dst.bin", "src.bin"));
    const auto copied = vell_test::read_bytes("new/dirs/dst.bin");
    EXPECT_EQ(std::string(copied.begin(), copied.end()), content);
    EXPECT_TRUE(file_copy("old.bin", "src.bin"));  // truncated, not overlaid
    EXPECT_EQ(fs::file_size("old.bin"), content.size());
    EXPECT_FALSE(file_copy("x.bin", "missing.bin"));
    fs::create_directory("adir");
    EXPECT_FALSE(file_copy("adir", "src.bin"));
}

TEST_F(FileUtil, PathsFollowTheEngineRules) {
    // Engine paths use '\\' and any case: an existing folder spelled in
    // another case is used, never made a second time beside itself.
    fs::create_directories("data/init");
    vell_test::write_text("data/init/a.txt", "alpha");
    EXPECT_EQ(make_parent_dirs("DATA\\Init\\new.txt"), 0);
    EXPECT_EQ(make_dir_chain("Data\\INIT\\sub"), 0);
    EXPECT_TRUE(fs::is_directory("data/init/sub"));
    EXPECT_TRUE(file_copy("Data\\Copies\\b.txt", "data\\INIT\\A.TXT"));
    EXPECT_EQ(vell_test::read_text("data/Copies/b.txt"), "alpha");
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(".")) {
        (void)e;
        ++entries;
    }
    // On a case-sensitive file system a second DATA or Data folder would show up as another entry.
    EXPECT_EQ(entries, 1u) << "only data/";
}

// An empty search text must leave the string as it is. Each match in 'aaa' is replaced once,
// giving six letters and no endless growth.
TEST(StringUtil, ReplaceAll) {
    const struct {
        const char *text, *from, *to, *expected;
    } cases[] = {
        {"data\\script\\init.py", "\\", "/", "data/script/init.py"},
        {"aaa", "a", "aa", "aaaaaa"},  // inserted text is not searched again
        {"abcabc", "abc", "", ""},
        {"xyz", "q", "r", "xyz"},
        {"ab", "", "z", "ab"},
        {"", "a", "b", ""},
        {"a--b--c", "--", "-", "a-b-c"},
    };
    for (const auto& c : cases) {
        std::string s = c.text;
        replace_all(s, c.from, c.to);
        EXPECT_EQ(s, c.expected) << c.text << " " << c.from << " -> " << c.to;
    }
}

TEST_F(FileUtil, ReadFileToString) {
    const struct {
        const char* name;
        std::string content;
    } cases[] = {{"empty", ""}, {"text", "hello\nworld"}, {"binary", std::string("\0\xFF\x01", 3)},
                 {"large", std::string(300000, 'L')}};
    for (const auto& c : cases) {
        vell_test::write_text(c.name, c.content);
        std::FILE* f = std::fopen(c.name, "rb");
        ASSERT_NE(f, nullptr);
        std::fgetc(f);  // the read starts at the beginning whatever the position
        // Old content shows that the read replaces the string and doesn't append.
        std::string s = "stale";
        EXPECT_TRUE(read_file_to_string(s, f));
        EXPECT_EQ(s, c.content) << c.name;
        std::fclose(f);
    }
    std::string s = "stale";
    EXPECT_FALSE(read_file_to_string(s, nullptr));
    // Failure clears the string too, so a caller can't mistake old content for the file's.
    EXPECT_TRUE(s.empty());
}

TEST(StringUtil, ToLowerWorksByteWise) {
    std::string s = "DATA/Script.PAK \xD6\xD0\xCE\xC4 123";
    to_lower(s);
    EXPECT_EQ(s, "data/script.pak \xD6\xD0\xCE\xC4 123");
}

// The right and bottom edges are outside: x 10 with width 5 holds 10 to 14. A zero or negative
// size therefore contains nothing.
TEST(StringUtil, RectContains) {
    const rect_i r{10, 20, 5, 5};
    const struct {
        point_i p;
        bool inside;
    } cases[] = {{{10, 20}, true}, {{14, 24}, true}, {{15, 20}, false}, {{10, 25}, false},
                 {{9, 20}, false}, {{10, 19}, false}, {{12, 22}, true}};
    for (const auto& c : cases) EXPECT_EQ(rect_contains(r, c.p), c.inside) << c.p.x << "," << c.p.y;
    EXPECT_FALSE(rect_contains({0, 0, 0, 0}, {0, 0}));
    // Edges near the int32 limits do not wrap.
    EXPECT_TRUE(rect_contains({INT32_MAX - 1, 0, 10, 1}, {INT32_MAX, 0}));
    EXPECT_FALSE(rect_contains({0, 0, -5, 5}, {0, 0}));
}

}  // namespace
