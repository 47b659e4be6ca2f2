// The install-folder value in the user's config folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/registry.h"
#include "tests/support/scratch.h"

namespace fs = std::filesystem;

namespace {

// Each case goes from a whole file text to a whole file text, so a lost line or a changed
// neighbour shows up. The result code is 0 when the value was stored, 2 when the section is
// missing and 87 when the value cannot be written on one line.
TEST(RegistryText, SetKeepsEverythingElse) {
    struct Case {
        const char* name;
        std::string before;
        std::string value;
        int rc;
        std::string after;
    };
    // In the case with several sections the new line goes after A = 1 and before the blank line,
    // so the gap to the next section stays where it was. With blanks at both ends, the first blank
    // after the equals sign is the separator and the second belongs to the value.
    const Case cases[] = {
        {"new value", "[SOFTWARE\\vell]\n", "/opt/vell", 0, "[SOFTWARE\\vell]\nInstall_Dir = /opt/vell\n"},
        {"replaced", "[SOFTWARE\\vell]\nInstall_Dir = /old\n", "/new", 0, "[SOFTWARE\\vell]\nInstall_Dir = /new\n"},
        {"other sections and values kept",
         "[other]\nInstall_Dir = elsewhere\n[SOFTWARE\\vell]\nA = 1\n\n[more]\nB = 2\n", "/x", 0,
         "[other]\nInstall_Dir = elsewhere\n[SOFTWARE\\vell]\nA = 1\nInstall_Dir = /x\n\n[more]\nB = 2\n"},
        {"CRLF lines read", "[SOFTWARE\\vell]\r\nInstall_Dir = /old\r\n", "/new", 0,
         "[SOFTWARE\\vell]\nInstall_Dir = /new\n"},
        {"blanks and semicolons kept in the value", "[SOFTWARE\\vell]\n", "/a b;c", 0,
         "[SOFTWARE\\vell]\nInstall_Dir = /a b;c\n"},
        {"blanks at both ends kept", "[SOFTWARE\\vell]\n", " /x ", 0, "[SOFTWARE\\vell]\nInstall_Dir =  /x \n"},
        {"no key", "[other]\n", "/x", 2, ""},
        {"a line break cannot be stored", "[SOFTWARE\\vell]\n", "/x\n[evil]", 87, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        EXPECT_EQ(platform::registry_text_set(c.before, "Install_Dir", c.value, &out), c.rc);
        // On success the text is also read back, which proves that get undoes exactly what set
        // wrote, blanks included. For failed calls only the code is checked.
        if (c.rc == 0) {
            EXPECT_EQ(out, c.after);
            std::string back;
            ASSERT_TRUE(platform::registry_text_get(out, "Install_Dir", &back));
            EXPECT_EQ(back, c.value);
        }
    }
}

TEST(RegistryText, ValueOfAnotherSectionIsNotOurs) {
    std::string v;
    EXPECT_FALSE(platform::registry_text_get("[other]\nInstall_Dir = /x\n", "Install_Dir", &v));
    EXPECT_FALSE(platform::registry_text_has_key("[other]\n"));
    // Blanks around the section line are accepted when reading.
    EXPECT_TRUE(platform::registry_text_has_key("  [SOFTWARE\\vell]  \n"));
}

// Points XDG_CONFIG_HOME at a scratch folder, so that these tests never touch the user's own
// settings. The variable is shared by the whole process and is put back after each test.
class RegistryFile : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("XDG_CONFIG_HOME");
        had_ = old != nullptr;
        // Copied at once, because the pointer from getenv may no longer be valid after setenv.
        // had_ tells an unset variable from an empty one, so that TearDown can restore either.
        if (old) old_ = old;
        setenv("XDG_CONFIG_HOME", (dir_.path() / "cfg").c_str(), 1);
    }
    void TearDown() override {
        if (had_) setenv("XDG_CONFIG_HOME", old_.c_str(), 1);
        else unsetenv("XDG_CONFIG_HOME");
    }
    vell_test::ScratchDir dir_;
    bool had_ = false;
    std::string old_;
};

TEST_F(RegistryFile, OpenFailsUntilCreatedThenTheValueIsWritten) {
    EXPECT_EQ(platform::registry_file(), (dir_.path() / "cfg" / "vell" / "registry.ini").string());
    EXPECT_EQ(platform::registry_open_key(), 2);
    // Setting a value does not create the key: without registry_create_key it fails with 2, just
    // as opening does.
    EXPECT_EQ(platform::registry_set_string("Install_Dir", "/x"), 2);
    EXPECT_EQ(platform::registry_create_key(), 0);
    EXPECT_EQ(platform::registry_open_key(), 0);
    EXPECT_EQ(platform::registry_create_key(), 0) << "creating an existing key is no error";
    EXPECT_EQ(platform::registry_set_string("Install_Dir", "/games/vell"), 0);
    EXPECT_EQ(platform::registry_set_string("Install_Dir", "/games/vell2"), 0);
    std::string v;
    ASSERT_TRUE(platform::registry_get_string("Install_Dir", &v));
    EXPECT_EQ(v, "/games/vell2");
    auto bytes = vell_test::read_bytes(platform::registry_file());
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "[SOFTWARE\\vell]\nInstall_Dir = /games/vell2\n");
    // Nothing is left beside the file.
    int files = 0;
    for (auto& e : fs::directory_iterator(dir_.path() / "cfg" / "vell")) files += e.is_regular_file();
    EXPECT_EQ(files, 1);
}

TEST_F(RegistryFile, KeyIsAddedToAFileWithoutIt) {
    // The last line has no line break. Creating the key has to add one first, or the section line
    // would be joined to "A = 1".
    vell_test::write_text(dir_.path() / "cfg" / "vell" / "registry.ini", "[other]\nA = 1");
    EXPECT_EQ(platform::registry_open_key(), 2);
    EXPECT_EQ(platform::registry_create_key(), 0);
    EXPECT_EQ(platform::registry_set_string("Install_Dir", "/v"), 0);
    auto bytes = vell_test::read_bytes(platform::registry_file());
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "[other]\nA = 1\n[SOFTWARE\\vell]\nInstall_Dir = /v\n");
}

}  // namespace
