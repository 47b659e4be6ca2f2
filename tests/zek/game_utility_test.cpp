// The game program's 12-operation utility object, called through its
// interface as the game and the renderer library call it.
#include "engine/zek/game_utility.h"

#include "engine/zek/file/crc.h"
#include "engine/zek/file/file.h"
#include "engine/zek/file/pack_write.h"
#include "tests/zek/pack_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

using vell_test::pack_builder;

// Drives the one utility object of the process through its interface. Packs and settings would
// carry over from test to test, so each one starts by setting the path and ends by closing.
class GameUtilityTest : public vell_test::PackFixture {
protected:
    void SetUp() override {
        PackFixture::SetUp();
        // Idle times are measured with the test clock, so a test can let time pass by changing
        // g_test_now.
        zek::get_game_packmanager()->set_clock(vell_test::test_clock);
        u_->set_path("data/", "");
    }
    void TearDown() override {
        // Undoes SetUp in reverse: the packs are closed first, then the clock is taken away, and
        // the base fixture goes last.
        u_->close();
        zek::get_game_packmanager()->set_clock(nullptr);
        PackFixture::TearDown();
    }
    // Read as the game's readers do: retain once, read, release once.
    static std::string read(zek::file* f) {
        // A missing file turns into a text that matches no content, so the comparison fails
        // instead of the program crashing.
        if (!f) return "<none>";
        f->retain();
        std::string s(f->get_sizefile(), '\0');
        // Cut to the count that read returned, so a short read shows up as a shorter text.
        s.resize(f->read(s.data(), static_cast<uint32_t>(s.size())));
        // The bytes are already copied into s, and f is not touched after this.
        f->release();
        return s;
    }
    // Returns the number of names that have a file loaded, and checks that the other two counts
    // are 0. All three start at -1, so a value the call failed to set is noticed.
    int loaded() {
        int in_use = -1, held = -1, n = -1;
        u_->get_memory_info(&in_use, &held, &n);
        EXPECT_EQ(in_use, 0);
        EXPECT_EQ(held, 0);
        return n;
    }

    // Not owned: every call of get_game_utility returns the same object.
    zek_dll::zek_utility* u_ = zek_dll::get_game_utility();
};

TEST_F(GameUtilityTest, OneObjectAndSetPathLine) {
    EXPECT_EQ(zek_dll::get_game_utility(), zek_dll::get_game_utility());
    // SetUp has called set_path already, so its line must be cleared before the exact comparison.
    printed_.clear();
    u_->set_path("data/", "second");
    EXPECT_EQ(printed_, "get_packmanager()->set_path 【data/】【second】\n");
    EXPECT_STREQ(zek_dll::zek_utility_default::second_path(), "second");
    EXPECT_EQ(zek::get_game_packmanager()->root(), "data/");
}

// Shared and private opening must give the same content. The names are stored with backslashes and
// lower case but asked for with slashes and capitals, so lookup ignores both differences.
TEST_F(GameUtilityTest, ReadsPackMembersSharedAndPrivate) {
    const std::string zgp(4000, 'z');
    write_pack(pack_builder(3).add("char\\0001\\a.zgp", zgp).add("readme.txt", "hello"), "shape");
    for (bool shared : {true, false}) {
        SCOPED_TRACE(shared);
        EXPECT_EQ(read(u_->open_file("shape", "char/0001/a.zgp", true, shared)), zgp);
        EXPECT_EQ(read(u_->open_file("shape", "README.TXT", true, shared)), "hello");
        EXPECT_EQ(u_->open_file("shape", "char/none.zgp", false, shared), nullptr);
    }
    EXPECT_EQ(u_->open_file("nopack", "a.zgp", false, true), nullptr);
}

TEST_F(GameUtilityTest, ReadsAPackWrittenByThePackWriter) {
    // The launcher's side writes packs (library build); the game reads them.
    zek::get_packmanager()->set_root("data/");
    const std::string zgp(6000, 'z');
    write_loose("src/char/0001/a.zgp", zgp);
    write_loose("src/readme.txt", "hello");
    std::filesystem::create_directories(dir_ / "data");
    const std::vector<std::string> names = {"char\\0001\\a.zgp", "readme.txt"};
    for (int compress : {0, 3, 9}) {
        SCOPED_TRACE(compress);
        // Each compression level gets a pack name of its own, so the game side cannot answer from
        // a pack it loaded in an earlier round.
        const std::string pack = "shape" + std::to_string(compress);
        ASSERT_TRUE(zek::pack_create(pack, compress, 0, ""));
        uint32_t count = 0;
        // The files are read from below src, but the pack stores the names without that prefix, as
        // the opens below show.
        ASSERT_TRUE(zek::pack_insert_files(pack, names, "src\\", "", count));
        EXPECT_EQ(count, 2u);
        EXPECT_EQ(read(u_->open_file(pack.c_str(), "char/0001/a.zgp", true, true)), zgp);
        EXPECT_EQ(read(u_->open_file(pack.c_str(), "README.TXT", true, false)), "hello");
        uint32_t crc = 0;
        EXPECT_TRUE(u_->get_file_crc(pack.c_str(), "readme.txt", &crc));
        // The checksum is that of the plain content, so it is the same at every compression level.
        EXPECT_EQ(crc, zek::crc_buffer("hello", 5));
    }
    // The library's manager is a second object that TearDown does not touch, so its packs and root
    // are put back here.
    zek::get_packmanager()->close();
    zek::get_packmanager()->set_root("");
}

TEST_F(GameUtilityTest, MissingNameIsRememberedUntilReset) {
    const struct {
        const char* text;
    } separators[] = {{"script/new.py"}, {"script\\new.py"}};
    for (const auto& s : separators) {
        SCOPED_TRACE(s.text);
        // Takes away the file of the round before; in the first round there is none, and remove
        // merely returns false.
        std::filesystem::remove(dir_ / "script/new.py");
        u_->close();
        EXPECT_FALSE(u_->file_exists("script", "new.py"));
        write_loose("script/new.py", "fetched");  // loose files sit beside the program
        EXPECT_FALSE(u_->file_exists("script", "new.py"));  // still known missing
        // The text is split into the pack name "script" and the file name "new.py", with either
        // separator. Just clearing that memory lets the next lookup see the file on disk.
        u_->reset_file_state(s.text);
        EXPECT_TRUE(u_->file_exists("script", "new.py"));
        EXPECT_EQ(read(u_->open_file("script", "new.py", false, true)), "fetched");
    }
}

TEST_F(GameUtilityTest, ResetFileStateIgnoresTextsWithoutAPackName) {
    const std::string long_pack(300, 'p');
    for (const std::string& text : {std::string("nopackseparator"), long_pack + "/a.txt", std::string()}) {
        u_->reset_file_state(text.c_str());
        // A refused text must not leave a pack entry behind, so the count stays 0 for the text
        // without a separator, for the 300-character pack name and for the empty text.
        EXPECT_EQ(zek::get_game_packmanager()->pack_count(), 0u) << text;
    }
    u_->reset_file_state(nullptr);
    // A pack name of 255 characters is still accepted. It adds an entry although no such pack
    // exists on disk, and since the null text adds none, the count is 1.
    u_->reset_file_state((std::string(255, 'p') + "/a.txt").c_str());
    EXPECT_EQ(zek::get_game_packmanager()->pack_count(), 1u);
}

TEST_F(GameUtilityTest, MemoryInfoCountsNamesWithAFile) {
    write_pack(pack_builder().add("a", "A").add("b", "B").add("c", "C"), "p");
    write_loose("p/loose.txt", "L");
    EXPECT_EQ(loaded(), 0);
    read(u_->open_file("p", "a", true, true));
    read(u_->open_file("p", "b", true, true));
    EXPECT_EQ(loaded(), 2);  // members stay cached
    EXPECT_TRUE(u_->file_exists("p", "loose.txt"));
    EXPECT_EQ(loaded(), 2);  // a loose file is given back at once
    // Each of the three results may be left out.
    u_->get_memory_info(nullptr, nullptr, nullptr);
}

TEST_F(GameUtilityTest, CacheSizePinsFilesAgainstIdleRelease) {
    write_pack(pack_builder().add("a", "A"), "pinned");
    write_pack(pack_builder().add("a", "A"), "plain");
    // The cache size applies to this pack alone; plain has none set.
    u_->set_pack_cache("pinned", 102400);
    read(u_->open_file("pinned", "a", true, true));
    read(u_->open_file("plain", "a", true, true));
    vell_test::g_test_now += 60;
    // Both files have been idle for 60 seconds against a limit of 30. One is released, the one
    // from plain, and the pinned file stays loaded through the second call too.
    EXPECT_EQ(u_->release_idle(30), 1);
    EXPECT_EQ(loaded(), 1);
    EXPECT_EQ(u_->release_idle(30), 0);
}

TEST_F(GameUtilityTest, TraceGivesTheWholeLengthAndCuts) {
    write_pack(pack_builder().add("a", "A"), "p");
    read(u_->open_file("p", "a", true, true));
    char big[10240];
    // The result is the length of the whole text, even when the buffer is too short for it, much
    // as with snprintf. A caller can compare it with the buffer size to see that text was cut.
    const int whole = u_->trace(big, sizeof big, 3);
    EXPECT_EQ(whole, static_cast<int>(std::strlen(big)));
    EXPECT_EQ(std::strncmp(big, "pack ", 5), 0) << big;
    EXPECT_NE(std::strstr(big, " filemem(k) "), nullptr) << big;

    char small[16];
    // Filled with X, so the closing zero at index 15 must be written by trace: 16 bytes hold 15
    // characters and the zero.
    std::memset(small, 'X', sizeof small);
    EXPECT_EQ(u_->trace(small, sizeof small, 3), whole);
    EXPECT_EQ(std::strlen(small), 15u);
    EXPECT_EQ(std::string(small), std::string(big, 15));

    // Cleared so that the line looked for must come from the call with 100.
    printed_.clear();
    u_->trace(small, sizeof small, 100);
    EXPECT_NE(printed_.find("\ng_open_raw num 0:"), std::string::npos) << printed_;
}

TEST_F(GameUtilityTest, FileCrcFromTheIndexWithoutOpening) {
    write_pack(pack_builder(3).add("dir\\m.bin", std::string(500, 'm')), "p");
    uint32_t crc = 0;
    EXPECT_TRUE(u_->get_file_crc("p", "DIR/M.BIN", &crc));
    EXPECT_EQ(crc, zek::crc_buffer(std::string(500, 'm').data(), 500));
    // The pack has been loaded for its index, but no member was, so the count stays 0.
    EXPECT_EQ(loaded(), 0);
    EXPECT_FALSE(u_->get_file_crc("p", "none", &crc));
    EXPECT_FALSE(u_->get_file_crc("nopack", "dir/m.bin", &crc));
}

TEST_F(GameUtilityTest, ReadIniPadsTheBuffer) {
    write_loose("init/server_version.ini", "[version]\r\nserver = 2.0.1\r\n");
    char out[16];
    std::memset(out, '#', sizeof out);
    // The spaces around the equals sign and the carriage return at the line's end do not become
    // part of the value.
    EXPECT_TRUE(u_->read_ini("init/server_version.ini", "version", "server", out, sizeof out));
    EXPECT_EQ(std::string(out), "2.0.1");
    // "2.0.1" fills bytes 0 to 4, and bytes 5 to 15 must all be zero, not just the one that ends
    // the text.
    for (size_t i = 5; i < sizeof out; ++i) EXPECT_EQ(out[i], 0) << i;
    std::memset(out, '#', sizeof out);
    EXPECT_FALSE(u_->read_ini("init/server_version.ini", "version", "client", out, sizeof out));
    EXPECT_FALSE(u_->read_ini(nullptr, "version", "server", out, sizeof out));
    // Checked after both failed calls: neither the missing key nor the null path changed the first
    // byte.
    EXPECT_EQ(out[0], '#');
}

// Wider than 32 bits, so an argument passed on through an int would arrive changed and give exit
// code 4.
constexpr std::intptr_t k_wide_argument = static_cast<std::intptr_t>(0x0fedcba987654321LL);
// _exit ends the child at once, without exit handlers or destructors, which suits a call made from
// a crash handler. Code 3 means that the argument arrived whole.
int exit_with_argument_check(std::intptr_t arg) { _exit(arg == k_wide_argument ? 3 : 4); }

// set_crash_report returns the filter that was there before: null at the first call, and the
// installed guard at the second. A wrong pair exits with 5. Then abort raises its signal, the
// guard calls the given function, and the child ends with 3.
TEST_F(GameUtilityTest, CrashReportInstallsTheGuard) {
    // In a child, so that this process keeps its own signal handlers.
    EXPECT_EXIT(
        {
            zek::crash_filter_fn before = u_->set_crash_report("", "", "", exit_with_argument_check, k_wide_argument);
            zek::crash_filter_fn guard = u_->set_crash_report("", "", "", exit_with_argument_check, k_wide_argument);
            if (before != nullptr || guard == nullptr) _exit(5);
            std::abort();
        },
        ::testing::ExitedWithCode(3), "");
}

TEST_F(GameUtilityTest, CloseForgetsEveryPack) {
    write_pack(pack_builder().add("a", "A"), "p");
    read(u_->open_file("p", "a", true, true));
    EXPECT_EQ(zek::get_game_packmanager()->pack_count(), 1u);
    u_->close();
    EXPECT_EQ(zek::get_game_packmanager()->pack_count(), 0u);
    // Opening works again without a new set_path, so close drops the packs but keeps the root.
    EXPECT_EQ(read(u_->open_file("p", "a", true, true)), "A");
}

}  // namespace
