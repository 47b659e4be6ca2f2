// What the game's script bridge, network and map code rely on when they read
// through the utility objects: the file operations on an opened member, the
// position and references open_file and file_exists leave; the pack
// library build's CRC walk and pack writer in stowlib_contract_test.cpp.
#include "engine/zek/file/crc.h"
#include "engine/zek/file/file.h"
#include "engine/zek/game_utility.h"
#include "tests/zek/pack_fixture.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using vell_test::pack_builder;

class UtilityContract : public vell_test::PackFixture {
protected:
    void SetUp() override {
        PackFixture::SetUp();
        game_->set_path("data/", "");
    }
    void TearDown() override {
        game_->close();
        PackFixture::TearDown();
    }
    zek_dll::game_build::zek_utility* game_ = zek_dll::game_build::get_game_utility();
};

TEST_F(UtilityContract, FileOperationsOnAnOpenedMember) {
    std::string body;
    for (int i = 0; i < 3000; ++i) body += static_cast<char>('a' + i % 26);
    write_pack(pack_builder(3).add("proto\\msg.pto", body), "script");  // a compressed pack
    zek::file* f = game_->open_file("script", "proto/msg.pto", true, true);
    ASSERT_NE(f, nullptr);
    f->retain();
    EXPECT_EQ(f->get_sizefile(), body.size());  // the unpacked size
    EXPECT_EQ(f->tell(), 0);
    char buf[16];
    EXPECT_EQ(f->read(buf, 10), 10u);
    EXPECT_EQ(std::string(buf, 10), body.substr(0, 10));
    struct row {
        int offset, whence, position;
    };
    const row seeks[] = {{100, 0, 100}, {5, 1, 105}, {-10, 2, 2990}, {0, 0, 0}};
    for (const row& s : seeks) {
        f->seek(s.offset, s.whence);
        EXPECT_EQ(f->tell(), s.position) << s.offset << " " << s.whence;
    }
    // At the end, read copies what is left.
    f->seek(-4, 2);
    EXPECT_EQ(f->read(buf, sizeof buf), 4u);
    EXPECT_EQ(std::string(buf, 4), body.substr(2996));
    ASSERT_NE(f->get_data(), nullptr);
    EXPECT_EQ(std::memcmp(f->get_data(), body.data(), body.size()), 0);
    unsigned char* all = f->read_all();
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(all), body.size()), body);
    EXPECT_EQ(all[body.size()], 0);
    f->release();
}

TEST_F(UtilityContract, OpenFileStartsAtZeroAndFileExistsKeepsNoReference) {
    write_pack(pack_builder().add("a.txt", "0123456789"), "data1");
    zek::file* first = game_->open_file("data1", "a.txt", true, true);
    ASSERT_NE(first, nullptr);
    first->retain();
    first->seek(7, 0);
    const int refs = first->get_refcount();
    // A second user of the shared member gets it at offset 0.
    zek::file* second = game_->open_file("data1", "a.txt", true, true);
    ASSERT_NE(second, nullptr);
    second->retain();
    EXPECT_EQ(second->tell(), 0);
    second->release();
    EXPECT_EQ(first->get_refcount(), refs);
    EXPECT_TRUE(game_->file_exists("data1", "a.txt"));
    EXPECT_FALSE(game_->file_exists("data1", "b.txt"));
    EXPECT_FALSE(game_->file_exists("nopack", "a.txt"));
    EXPECT_EQ(first->get_refcount(), refs);  // file_exists released what it opened
    first->release();
}

}  // namespace
