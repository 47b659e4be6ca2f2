// The micro-client's registries, loaded from "init/" files in a scratch
// program folder.
#include "game/misc/resource_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/process.h"
#include "tests/support/scratch.h"

namespace {

// Every test gets its own scratch folder as the current directory. The loaders take no path, so
// "init/" resolves against that folder.
class ResourceInfo : public ::testing::Test {
protected:
    void SetUp() override {
        before_ = platform::current_dir();
        // A fatal failure leaves SetUp here, before "init" could be created in the directory the
        // tests were started from.
        ASSERT_TRUE(platform::set_current_dir(dir_.str()));
        std::filesystem::create_directory("init");
        // The registries outlive a single test, so they are emptied on both sides of it; otherwise
        // records loaded by one test would answer lookups in the next.
        reset_resource_registries();
    }
    void TearDown() override {
        reset_resource_registries();
        // Runs before dir_ is destroyed, so the process is no longer inside the scratch folder at
        // that point.
        platform::set_current_dir(before_);
    }
    void file(const char* name, const std::string& text) { vell_test::write_text(dir_ / "init" / name, text); }

    vell_test::ScratchDir dir_;
    std::string before_;
};

// An id without a pair comes back unchanged. In the overflow case the two 32-bit extremes form a
// pair, then 99999999999 does not fit: 9 stays 9, and reading ends there, so 10 stays 10 although
// "10 11" is well formed.
TEST_F(ResourceInfo, ShapeSubstitutes) {
    const struct {
        const char* text;  // null: no file
        std::vector<std::pair<int32_t, int32_t>> expect;
    } cases[] = {
        {nullptr, {{0, 0}, {5, 5}}},
        {"5 7\n0 9\n-3 4\n5 8\n", {{5, 8}, {0, 0}, {-3, 4}, {7, 7}}},                  // later wins; 0 stays 0
        {"1\n2 3\t\n 4", {{1, 2}, {3, 4}, {2, 2}}},                                   // pairs across line ends
        {"1 2 x 3 4", {{1, 2}, {3, 3}}},                                             // stops at what is no number
        {"1 2 3", {{1, 2}, {3, 3}}},                                                 // a half pair
        {"2147483647 -2147483648 9 99999999999 10 11", {{2147483647, -2147483648}, {9, 9}, {10, 10}}},
        {"+6 12abc", {{6, 12}}},                                                     // as scanf reads "%d"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(no file)");
        reset_resource_registries();
        // Removing a file that does not exist returns false and does not throw, which the first
        // case relies on.
        std::filesystem::remove("init/shape.ini");
        if (c.text) file("shape.ini", c.text);
        load_shape_ini();
        for (const auto& [from, to] : c.expect) EXPECT_EQ(substitute_shape_id(from), to) << from;
    }
}

TEST_F(ResourceInfo, JpgSizes) {
    EXPECT_FALSE(init_jpg_info());
    file("jpg_info.ini",
         "ui/a.jpg 100 200\r\n"
         "ui/short.jpg 100\n"       // two fields: skipped
         "ui/b.jpg 640 480 7 junk\n"  // fill stays -1 whatever follows
         "ui\\back.jpg 1 2\n"       // written with a backslash: never found
         "\n"
         "ui/a.jpg 101 201\n"       // replaces the first
         "ui/C.jpg -5 +6\n"
         "ui/bad.jpg 5 x\n");
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(init_jpg_info());
    // The 4 equals the distinct paths on well-formed lines: a.jpg, b.jpg, the backslash path and
    // C.jpg.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "init_jpg_info 4\n");
    // Lookup turns backslashes in the query into slashes but leaves stored paths as written, so
    // neither spelling finds back.jpg. Case has to match.
    const struct {
        const char* path;
        int w, h;  // w -1: not found
    } cases[] = {
        {"ui/a.jpg", 101, 201}, {"ui\\a.jpg", 101, 201}, {"ui/b.jpg", 640, 480}, {"ui/C.jpg", -5, 6},
        {"ui/c.jpg", -1, 0},    {"ui/short.jpg", -1, 0}, {"ui/back.jpg", -1, 0}, {"ui\\back.jpg", -1, 0},
        {"ui/bad.jpg", -1, 0},  {"UI/A.JPG", -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const jpg_info* j = find_jpg_info(c.path);
        if (c.w == -1) {
            EXPECT_EQ(j, nullptr);
            continue;
        }
        ASSERT_NE(j, nullptr);
        EXPECT_EQ(j->width, c.w);
        EXPECT_EQ(j->height, c.h);
        EXPECT_EQ(j->fill, -1);
    }
    // Records stay where they are; folder and path join with "/".
    EXPECT_EQ(get_jpg_info("ui", "b.jpg"), find_jpg_info("ui/b.jpg"));
    // Paths are compared as text: ".." is not resolved, although this one would lead to ui/b.jpg
    // on disk.
    EXPECT_EQ(get_jpg_info("ui", "sub\\..\\b.jpg"), nullptr);
    // 122 letters, the joining slash and the five characters of "a.jpg" make the 128.
    const std::string folder(122, 'f');
    EXPECT_EQ(get_jpg_info(folder.c_str(), "a.jpg"), nullptr);  // 128 characters: refused
}

// A record needs six numbers: four unsigned 16-bit values, then two signed ones. One value out of
// range drops the whole line instead of being clipped; words after the sixth number are ignored.
// That leaves a, key and max.
TEST_F(ResourceInfo, ZgpHeaders) {
    EXPECT_FALSE(init_zgp_info());
    file("zgp_info.ini",
         "char/0001/a.zgp 8 12 96 128 -48 -100\n"
         "char/0001/wide.zgp 8 12 70000 128 0 0\n"   // width past 16 bits
         "char/0001/neg.zgp -1 12 96 128 0 0\n"      // unsigned field below 0
         "char/0001/key.zgp 1 1 1 1 -32768 32767\n"
         "char/0001/far.zgp 1 1 1 1 0 32768\n"       // key past 16 bits
         "char/0001/few.zgp 1 2 3 4 5\n"
         "char/0001/max.zgp 65535 65535 65535 65535 0 0 more\n");
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(init_zgp_info());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "init_zgp_info 3\n");
    const zgp_info* a = find_zgp_info("char\\0001\\a.zgp");
    ASSERT_NE(a, nullptr);
    const zgp_info want{8, 12, 96, 128, -48, -100, {0, 0, 0, 0}};
    // Comparing the raw bytes also checks that the trailing array is zero.
    EXPECT_EQ(std::memcmp(a, &want, sizeof want), 0);
    const zgp_info* k = find_zgp_info("char/0001/key.zgp");
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->key_x, -32768);
    EXPECT_EQ(k->key_y, 32767);
    ASSERT_NE(find_zgp_info("char/0001/max.zgp"), nullptr);
    EXPECT_EQ(find_zgp_info("char/0001/max.zgp")->width, 65535);
    for (const char* p : {"char/0001/wide.zgp", "char/0001/neg.zgp", "char/0001/far.zgp", "char/0001/few.zgp"})
        EXPECT_EQ(find_zgp_info(p), nullptr) << p;
}

TEST_F(ResourceInfo, LinesNeverBorrowFieldsFromTheNextLine) {
    // A short line is not completed by the next line; a NUL ends a line's fields.
    jpg_table j;
    // If line ends were plain white space, this would read as "a.jpg 1 2", "b.jpg 3 4" and "c.jpg
    // 5 6". Taken by line, the second has "2" as its path and "b.jpg" as its width, so only c.jpg
    // remains.
    EXPECT_EQ(parse_jpg_text("a.jpg 1\n2 b.jpg 3 4\nc.jpg 5 6", j), 1);
    EXPECT_EQ(j.count("c.jpg"), 1u);
    // The length is passed because a view built from the bare literal would end at the NUL. The 20
    // characters reach to the end of the second line.
    EXPECT_EQ(parse_jpg_text(std::string_view("d.jpg\0 7 8\ne.jpg 1 1", 20), j), 1);
    EXPECT_EQ(j.count("e.jpg"), 1u);
    EXPECT_EQ(j.count("d.jpg"), 0u);
}

TEST_F(ResourceInfo, DefaultResourceName) {
    const char* a = default_resource_name("char/0001/a.zgp");
    EXPECT_STREQ(a, "default_char/0001/a.zgp");
    // The second call overwrites the first result, so a caller that needs a name for longer has to
    // copy it.
    EXPECT_EQ(default_resource_name("b"), a);  // one shared buffer
    EXPECT_STREQ(a, "default_b");
    // The prefix takes 8 characters: 8 + 247 = 255, or 256 bytes with the terminator. One more
    // character gives null.
    EXPECT_NE(default_resource_name(std::string(247, 'n').c_str()), nullptr);
    EXPECT_EQ(default_resource_name(std::string(248, 'n').c_str()), nullptr);
}

}  // namespace
