/*
 * Checks how the INI reader splits text into sections, keys, values and comments, and how a lookup
 * copies a value into a caller's buffer. Rule cases sit in a table that runs once per build; line
 * endings and files on disk have tests of their own. The tests feed text to load_text or write a
 * scratch file for read_ini, then compare the returned flag, the value and, where messages matter,
 * the console text. The console sink is shared by the process, so a capture has to be alive before
 * the load it watches.
 */
#include "engine/zek/ini_file.h"
#include "engine/zek/print_sink.h"
#include "tests/support/scratch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

namespace zek {
// Test names and failure lines name the build, not its bytes.
void PrintTo(build b, std::ostream* os) { *os << (b == build::library ? "library" : "game"); }
}  // namespace zek

namespace {

using zek::build;
using zek::ini_file;

// Collects what the reader prints.
struct printed {
    std::string text;
    // The sink that was active before, put back by the destructor so that captures can nest.
    zek::console_redirect old;
    // The lambda captures nothing and so converts to a plain function pointer; the object travels
    // as the user pointer. It must therefore stay at its address while the sink is set.
    printed() { old = zek::set_console_sink([](std::string_view s, void* u) { static_cast<printed*>(u)->text.append(s); }, this); }
    ~printed() { zek::set_console_sink(old.sink, old.user); }
};

struct lookup_case {
    const char* what;
    const char* text;
    // Expected result of load_text. When false, the lookup result is not compared, while the
    // printed text still is.
    bool loads;
    const char* section;
    const char* key;
    const char* value;  // nullptr: not found
    const char* message;  // expected on standard output ("" = nothing)
};

// The rows fix the line grammar. In "key = value ; note" the value starts after "= " and runs to
// the semicolon, so it keeps its last blank: "value ". Lines under three bytes are dropped
// silently ("ab"), but three blanks are long enough to be reported. Lookups stop at the first
// section with the name: in "[s] ... [main]" that is the empty built-in main, so k under the later
// header is not found.
const lookup_case k_cases[] = {
    {"single line", "key = value", true, "main", "key", "value", ""},
    {"no blanks around =", "key=value\n", true, "main", "key", nullptr, "ini load line key=value should like a = b\n"},
    {"blank before = only", "key =value\n", true, "main", "key", nullptr, "ini load line key =value not find '=' \n"},
    {"comment keeps trailing blank", "key = value ; note\n", true, "main", "key", "value ", ""},
    {"two blanks after =", "key =  value\n", true, "main", "key", " value", ""},
    {"value holding =", "url = a=b=c\n", true, "main", "url", "a=b=c", ""},
    {"line ends after = and blank", "a = 1\nkey = \n", false, "main", "a", nullptr, ""},
    {"line ends right after =", "a = 1\nkey =\n", false, "main", "a", nullptr, ""},
    {"blanks before key", "   \tkey = v\n", true, "main", "key", "v", ""},
    {"blank before [ is no header", " [sec]\nk = v\n", true, "main", "k", "v", "ini load line  [sec] should like a = b\n"},
    {"blank after ] is no header", "[sec] \nk = v\n", true, "main", "k", "v", "ini load line [sec]  should like a = b\n"},
    {"short lines ignored silently", "[]\nab\nk = v\n", true, "main", "k", "v", ""},
    {"blank line of three", "   \nk = v\n", true, "main", "k", "v", "ini load line     should like a = b\n"},
    {"first of two same sections", "[s]\nk = 1\n[s]\nk = 2\n", true, "s", "k", "1", ""},
    {"first of two same keys", "[s]\nk = 1\nk = 2\n", true, "s", "k", "1", ""},
    {"main after another section unreachable", "[s]\nx = 1\n[main]\nk = v\n", true, "main", "k", nullptr, ""},
    {"main header first keeps main", "[main]\nk = v\n[s]\nx = 1\n", true, "main", "k", "v", ""},
    {"lines before first header are main", "k = v\n[s]\nx = 1\n", true, "main", "k", "v", ""},
    {"section names case-sensitive", "[Main]\nk = v\n", true, "main", "k", nullptr, ""},
    {"keys case-sensitive", "Key = v\n", true, "main", "key", nullptr, ""},
    {"header name kept unchanged", "[ a b ]\nk = v\n", true, " a b ", "k", "v", ""},
    {"no final line feed", "[s]\nk = last", true, "s", "k", "last", ""},
    {"tab separated", "k\t=\tv\n", true, "main", "k", "v", ""},
    {"value runs to first ;", "k = a;b;c\n", true, "main", "k", "a", ""},
    {"value of only ; fails", "k = ;c\n", false, "main", "k", nullptr, ""},
    {"GBK bytes kept", "\xC3\xFB = \xD6\xB5\n", true, "main", "\xC3\xFB", "\xD6\xB5", ""},
};

class IniCases : public ::testing::TestWithParam<build> {};

TEST_P(IniCases, TableOfRules) {
    for (const lookup_case& c : k_cases) {
        SCOPED_TRACE(c.what);
        printed out;
        // A new object per row, so entries from one text cannot answer the lookup of the next.
        ini_file ini(GetParam());
        EXPECT_EQ(ini.load_text(c.text), c.loads);
        // A marker value: a failed lookup has to leave the caller's string alone, not empty it.
        std::string v = "untouched";
        bool found = ini.get_ini_value(c.section, c.key, v);
        if (c.value && c.loads) {
            EXPECT_TRUE(found);
            EXPECT_EQ(v, c.value);
        } else if (c.loads) {
            EXPECT_FALSE(found);
            EXPECT_EQ(v, "untouched");
        }
        // Compared for failing loads too: an empty value such as "key = " fails the load without
        // printing anything.
        EXPECT_EQ(out.text, c.message);
    }
}

// PrintToString picks up the PrintTo overload above, which gives the suffixes "library" and
// "game". Test names may hold only letters, digits and underscores, so a raw byte dump would not
// do.
INSTANTIATE_TEST_SUITE_P(BothBuilds, IniCases, ::testing::Values(build::library, build::game),
                         [](const ::testing::TestParamInfo<build>& info) { return ::testing::PrintToString(info.param); });

// The built-in section is where lines before the first header go, which is why it exists before
// any load.
TEST(IniFile, NewFileHoldsOneEmptyMainSection) {
    ini_file ini;
    ASSERT_EQ(ini.sections().size(), 1u);
    EXPECT_EQ(ini.sections()[0].name, "main");
    EXPECT_TRUE(ini.sections()[0].entries.empty());
}

// The comment starts right after the semicolon, and the semicolon itself is not stored.
TEST(IniFile, CommentIsStored) {
    ini_file ini;
    ASSERT_TRUE(ini.load_text("k = v ;note here\n"));
    EXPECT_EQ(ini.sections()[0].entries.at(0).comment, "note here");
}

// CR LF files: the library build reads them as if the CR had never been
// there; the game build strips the CR after the length test, so a two-byte
// line with its CR becomes a three-byte line and is looked at.
TEST(IniFile, CrLfSideBySide) {
    // The last line has a blank before its CR: only the CR may go, so x must read as "1 ". The
    // line "ab" is the one on which the builds differ.
    const char* text = "[s]\r\nk = v\r\nab\r\nx = 1 \r\n";
    for (build b : {build::library, build::game}) {
        SCOPED_TRACE(b == build::library ? "library" : "game");
        printed out;
        ini_file ini(b);
        ASSERT_TRUE(ini.load_text(text));
        std::string v;
        ASSERT_TRUE(ini.get_ini_value("s", "k", v));
        EXPECT_EQ(v, "v");
        ASSERT_TRUE(ini.get_ini_value("s", "x", v));
        EXPECT_EQ(v, "1 ");
        EXPECT_EQ(out.text, b == build::game ? "ini load line ab should like a = b\n" : "");
    }
}

// With the CR gone, "k = " has an empty value, and that one line fails the whole load although "a
// = 1" before it is well formed.
TEST(IniFile, CrLfEmptyValueStillFailsInBoth) {
    for (build b : {build::library, build::game}) {
        ini_file ini(b);
        EXPECT_FALSE(ini.load_text("a = 1\r\nk = \r\n"));
    }
}

// A CR counts as part of a line ending only when a line feed follows; here it is followed by b and
// stays in the value.
TEST(IniFile, LoneCrInsideValueIsKept) {
    ini_file ini(build::library);
    ASSERT_TRUE(ini.load_text("k = a\rb\n"));
    std::string v;
    ASSERT_TRUE(ini.get_ini_value("main", "k", v));
    EXPECT_EQ(v, "a\rb");
}

TEST(ReadIni, FromFile) {
    vell_test::ScratchDir dir;
    vell_test::write_text(dir / "init/server_version.ini", "[server]\r\nversion = 1.2.3\r\n");
    std::string path = (dir / "init/server_version.ini").string();
    for (build b : {build::library, build::game}) {
        char out[32];
        // Fills the buffer with a visible byte, so the check on the last byte can tell padding
        // from memory that was not written.
        std::memset(out, 'x', sizeof out);
        ASSERT_TRUE(zek::read_ini(path.c_str(), "server", "version", out, sizeof out, b));
        EXPECT_STREQ(out, "1.2.3");
        // The game build pads the rest with NUL bytes; the library build
        // leaves it as it was.
        EXPECT_EQ(out[sizeof out - 1], b == build::game ? '\0' : 'x');
    }
}

// In bad.ini the wanted key k is well formed and comes first, yet the line "z =" makes the load
// fail, so read_ini reports failure for k as well. All four cases must return false before
// anything is written to the buffer.
TEST(ReadIni, FailuresLeaveBufferUntouched) {
    vell_test::ScratchDir dir;
    vell_test::write_text(dir / "a.ini", "[s]\nk = v\n");
    vell_test::write_text(dir / "bad.ini", "[s]\nk = v\nz =\n");
    struct {
        const char* what;
        std::string path;
        const char* section;
        const char* key;
    } cases[] = {
        {"missing file", (dir / "none.ini").string(), "s", "k"},
        {"missing section", (dir / "a.ini").string(), "t", "k"},
        {"missing key", (dir / "a.ini").string(), "s", "q"},
        {"empty value elsewhere", (dir / "bad.ini").string(), "s", "k"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        char out[8] = "keep";
        EXPECT_FALSE(zek::read_ini(c.path.c_str(), c.section, c.key, out, sizeof out));
        EXPECT_STREQ(out, "keep");
    }
}

TEST(ReadIni, LongValueIsCutAndTerminated) {
    vell_test::ScratchDir dir;
    vell_test::write_text(dir / "a.ini", "k = 0123456789\n");
    std::string path = (dir / "a.ini").string();
    for (build b : {build::library, build::game}) {
        // The buffer is one byte longer than the size passed below. With size 5 the value
        // 0123456789 becomes "0123" plus the NUL, and the sixth byte is a guard that must stay x.
        char out[6] = {'x', 'x', 'x', 'x', 'x', 'x'};
        ASSERT_TRUE(zek::read_ini(path.c_str(), "main", "k", out, 5, b));
        EXPECT_STREQ(out, "0123");
        EXPECT_EQ(out[5], 'x');
    }
    // Size 1 has room for the terminator alone: the call succeeds with an empty string. Size 0
    // cannot hold even that, so it returns false.
    char one[1] = {'x'};
    EXPECT_TRUE(zek::read_ini(path.c_str(), "main", "k", one, 1));
    EXPECT_EQ(one[0], '\0');
    EXPECT_FALSE(zek::read_ini(path.c_str(), "main", "k", one, 0));
}

// Directory and file name both differ in case from the path asked for, so the fallback has to work
// on more than the last path component.
TEST(ReadIni, MissingUnderExactCaseFoundIgnoringCase) {
    vell_test::ScratchDir dir;
    vell_test::write_text(dir / "Init/Server.INI", "k = v\n");
    std::string path = (dir / "init/server.ini").string();
    char out[8] = "";
    ASSERT_TRUE(zek::read_ini(path.c_str(), "main", "k", out, sizeof out));
    EXPECT_STREQ(out, "v");
}

}  // namespace
