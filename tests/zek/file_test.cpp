/*
 * Tests zek::file objects as packs hand them out, both members stored in a pack and loose files on
 * disk. Most tests write a pack with pack_builder, load it through a manager of the fixture, and
 * then open a file by name. Many repeat this for each entry of k_builds, because the library build
 * logs and prints where the game build stays silent. The file pointers belong to the pack, so the
 * manager must outlive their use.
 */
#include "engine/zek/file/file.h"

#include "engine/zek/file/pack.h"
#include "tests/zek/pack_fixture.h"

#include <cstring>
#include <vector>

namespace {

using vell_test::pack_builder;
using zek::build;

using vell_test::k_builds;

// Adds nothing to the fixture; TEST_F takes the suite name from a class of that name.
class FileTest : public vell_test::PackFixture {};

// Buffered read, seek and tell on a 10-byte member.
TEST_F(FileTest, BufferedReadSeekTell) {
    write_pack(pack_builder(3).add("ten", "0123456789"), "p");
    struct step {
        const char* what;
        int32_t offset;
        int whence;
        uint32_t read;
        int32_t tell_after_seek;
        const char* got;
    };
    // The steps run on one open file and build on each other. Reading 2 bytes from 7 leaves
    // position 9, and -5 from there gives 4. One byte more makes 5, which the unknown whence then
    // leaves alone.
    const step steps[] = {
        {"from start", 6, 0, 10, 6, "6789"},      // 10 asked, 4 left
        {"at the end", 0, 1, 10, 10, ""},         // nothing left
        {"from end", -3, 2, 2, 7, "78"},
        {"from current", -5, 1, 1, 4, "4"},
        {"unknown whence", 100, 7, 1, 5, "5"},    // position unchanged
        {"start", 0, 0, 3, 0, "012"},
    };
    for (build b : k_builds) {
        auto m = manager(b);
        zek::file* f = m->load("p", "", 2, 0)->open_file("ten", true);
        ASSERT_NE(f, nullptr);
        for (const step& s : steps) {
            SCOPED_TRACE(std::string(vell_test::build_name(b)) + ": " + s.what);
            f->seek(s.offset, s.whence);
            EXPECT_EQ(f->tell(), s.tell_after_seek);
            // Cleared for each step, so the bytes read are followed by a zero and can be compared
            // as text.
            char buf[16] = {};
            EXPECT_EQ(f->read(buf, s.read), std::strlen(s.got));
            EXPECT_STREQ(buf, s.got);
        }
    }
}

TEST_F(FileTest, BufferedSeekOutsideStaysInsideAndIsReportedByLibrary) {
    write_pack(pack_builder().add("five", "abcde"), "p");
    for (build b : k_builds) {
        SCOPED_TRACE(vell_test::build_name(b));
        // The log is shared by the rounds, so a line from the library build would otherwise count
        // for the next one.
        logs_.clear();
        auto m = manager(b);
        zek::file* f = m->load("p", "", 2, 0)->open_file("five", true);
        f->seek(-1, 0);
        EXPECT_EQ(f->tell(), 0);
        // 3 past the end of 5 bytes would be 8, but the position stops at 5, and the read that
        // follows gives 0 bytes.
        f->seek(3, 2);
        EXPECT_EQ(f->tell(), 5);
        char c;
        EXPECT_EQ(f->read(&c, 1), 0u);
        // Both builds limit the position alike; they differ in the report, which is expected from
        // the library build and must be absent in the game build.
        EXPECT_EQ(logged("seek 超出了文件的范围"), b == build::library);
        EXPECT_EQ(logged("file\\file(55) zek::file::seek_buffer"), b == build::library);
    }
}

TEST_F(FileTest, FillBufCapacity) {
    write_pack(pack_builder().add("s", "stored"), "p");
    write_pack(pack_builder(3).add("c", std::string(300, 'c')), "c");
    for (build b : k_builds) {
        SCOPED_TRACE(vell_test::build_name(b));
        auto m = manager(b);
        zek::file* s = m->load("p", "", 2, 1)->find_file("s", true);
        // Filled with 0xEE, so the closing zero that ends the text must come from fill_buf.
        std::vector<unsigned char> buf(400, 0xEE);
        EXPECT_FALSE(s->fill_buf(buf.data(), 6));  // sizefile: no room for the NUL
        EXPECT_TRUE(s->fill_buf(buf.data(), 7));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data())), "stored");

        zek::file* c = m->load("c", "", 2, 1)->find_file("c", true);
        std::fill(buf.begin(), buf.end(), 0xEE);
        EXPECT_FALSE(c->fill_buf(buf.data(), 300));
        // 300 bytes of content need 301 of room, the same rule as 6 and 7 above.
        ASSERT_TRUE(c->fill_buf(buf.data(), 301));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data())), std::string(300, 'c'));
        EXPECT_EQ(c->get_data(), nullptr);  // the file itself stays unloaded
    }
}

TEST_F(FileTest, LooseCrcFollowsTheDiskMemberCrcDoesNot) {
    write_pack(pack_builder().add("m", "member"), "p");
    write_loose("p/l.txt", "one");
    auto m = manager(build::library);
    zek::pack* p = m->load("p", "", 0, 0);
    zek::file* loose = p->open_file("l.txt", true);
    zek::file* member = p->open_file("m", true);
    ASSERT_TRUE(loose && member);
    uint32_t before = loose->get_crc();
    EXPECT_EQ(before, zek::crc32_bytes(reinterpret_cast<const unsigned char*>("one"), 3));
    uint32_t member_crc = member->get_crc();
    write_loose("p/l.txt", "two!");
    // The same file object gives a new value without being opened again, so the checksum of a
    // loose file must not be kept from the first call.
    EXPECT_NE(loose->get_crc(), before);
    EXPECT_EQ(member->get_crc(), member_crc);
}

TEST_F(FileTest, ReferenceCountsAndGivingBack) {
    write_pack(pack_builder().add("m", "member"), "p");
    write_loose("p/l.txt", "loose");
    for (build b : k_builds) {
        SCOPED_TRACE(vell_test::build_name(b));
        auto m = manager(b);
        zek::pack* p = m->load("p", "", 0, 0);
        zek::file* member = p->open_file("m", true);
        zek::file* loose = p->open_file("l.txt", true);
        EXPECT_EQ(member->get_refcount(), 0);  // handed out without a reference
        member->retain();
        loose->retain();
        EXPECT_EQ(p->loaded_files(), 2u);
        EXPECT_EQ(member->release(), 0);
        // After this the loose pointer is not used again; the test asks the pack for the file by
        // name instead.
        EXPECT_EQ(loose->release(), 0);
        // The loose file went back to its pack; the member stays cached.
        EXPECT_EQ(p->loaded_files(), 1u);
        // The same pointer comes back, so dropping to zero references does not free a member.
        EXPECT_EQ(p->open_file("m", true), member);
        EXPECT_EQ(content(p->open_file("l.txt", true)), "loose");  // looked for again
    }
}

TEST_F(FileTest, OpenStampsAndRewinds) {
    write_pack(pack_builder().add("m", "member"), "p");
    auto m = manager(build::library);
    zek::pack* p = m->load("p", "", 2, 0);
    vell_test::g_test_now = 0x1'2345'6789;  // the stamp keeps the low 32 bits
    zek::file* f = p->open_file("m", true);
    f->seek(4, 0);
    // Opening a member that is already open gives the shared object and moves it to the start.
    // Whoever still holds f loses the position 4 set above.
    p->open_file("m", true);
    EXPECT_EQ(f->tell(), 0);
    EXPECT_EQ(f->get_time(), 0x2345'6789);
}

TEST_F(FileTest, TraceLine) {
    write_pack(pack_builder().add("m", "member"), "p");
    for (build b : k_builds) {
        printed_.clear();
        auto m = manager(b);
        zek::file* f = m->load("p", "", 2, 0)->open_file("m", true);
        f->trace();
        // Both sizes are 6 as "member" is stored without compression. The checksum is taken from
        // the file, so the line does not fix its number.
        std::string want = b == build::game ? "" :
            "offset 0 sizefile 6 sizedisk 6 crc " + std::to_string(f->get_crc()) + "\n";
        EXPECT_EQ(printed_, want);
    }
}

}  // namespace
