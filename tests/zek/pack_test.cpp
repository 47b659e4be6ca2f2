/*
 * Takes single packs through opening, lookup, loading, reading, CRC check and idle release, with
 * both builds in one loop where they agree and apart where they differ. A test writes index and
 * data, has a manager load the pack with a key, a lookup mode and a load mode in that order, and
 * then asks for files by name. The lookup mode decides whether members, loose files or both are
 * served; the load mode decides when bytes are read. open_file loads according to that mode, while
 * find_file hands out a file without loading it. Files belong to their pack, so the manager must
 * outlive them.
 */
#include "engine/zek/file/pack.h"

#include "tests/zek/pack_fixture.h"

#include <cstring>
#include <filesystem>

namespace {

using vell_test::pack_builder;
using vell_test::PackFixture;
using zek::build;

using vell_test::k_builds;

class PackTest : public PackFixture {};

// ---- index shapes ------------------------------------------------------

TEST_F(PackTest, IndexShapes) {
    std::string name63(63, 'n');
    struct shape {
        const char* what;
        pack_builder pb;
        uint32_t entries;
        std::vector<std::pair<std::string, std::string>> found;  // name, content
        std::vector<std::string> missing;
    };
    std::vector<shape> shapes;
    shapes.push_back({"empty index of 16 bytes", pack_builder(), 0, {}, {"a"}});
    // The 79 extra bytes are one short of another entry, so they must not count as one.
    shapes.push_back({"79 trailing bytes", pack_builder().add("a", "A").add("b", "BB").trailing(79), 2,
                      {{"a", "A"}, {"b", "BB"}}, {}});
    shapes.push_back({"zeroed slot between members", pack_builder().add("a", "A").empty_slot().add("c", "C"), 3,
                      {{"a", "A"}, {"c", "C"}}, {""}});
    shapes.push_back({"duplicate names: later slot wins", pack_builder().add("dup", "first").add("dup", "second"), 2,
                      {{"dup", "second"}}, {}});
    shapes.push_back({"63-character name", pack_builder().add(name63, "long"), 1, {{name63, "long"}}, {}});
    shapes.push_back({"compressed members", pack_builder(3).add("z", std::string(5000, 'z')).add("e", ""), 2,
                      {{"z", std::string(5000, 'z')}, {"e", ""}}, {}});
    shapes.push_back({"other compress type is zlib", pack_builder(99).add("z", "zlib data"), 1, {{"z", "zlib data"}}, {}});
    shapes.push_back({"QuickLZ members", pack_builder(4).add("q", std::string(3000, 'q') + "tail").add("e", ""), 2,
                      {{"q", std::string(3000, 'q') + "tail"}, {"e", ""}}, {}});

    for (build b : k_builds) {
        for (shape& s : shapes) {
            SCOPED_TRACE(std::string(vell_test::build_name(b)) + ": " + s.what);
            // Each round overwrites the same pack, and the new manager below makes sure that the
            // index is read afresh.
            write_pack(s.pb, "p");
            auto m = manager(b);
            zek::pack* p = m->load("p", "", 2, 0);
            ASSERT_NE(p, nullptr);
            // Slots are counted, not names: the zeroed slot and the earlier of two duplicates are
            // included.
            EXPECT_EQ(p->entry_count(), s.entries);
            for (auto& [n, c] : s.found) EXPECT_EQ(content(p->open_file(n, true)), c) << n;
            for (auto& n : s.missing) EXPECT_EQ(p->open_file(n, true), nullptr) << n;
        }
    }
}

TEST_F(PackTest, HealthyReadsWriteNoCheckLines) {
    for (uint32_t type : {0u, 3u, 4u, 99u}) {
        write_pack(pack_builder(type).add("a", std::string(5000, 'x') + "end"), "p");
        // The fixture collects lines for the whole test; clearing them ties whatever follows to
        // the compress type at hand.
        logs_.clear();
        auto m = manager(build::library);
        zek::pack* p = m->load("p", "", 2, 0);
        ASSERT_NE(p->open_file("a", true), nullptr);
        zek::file* f = m->load("p", "", 2, 1)->find_file("a", true);
        std::vector<unsigned char> buf(6000);
        EXPECT_TRUE(f->fill_buf(buf.data(), static_cast<uint32_t>(buf.size())));
        // The part after << is evaluated only when the check fails, and then logs_ does have a
        // first line.
        EXPECT_TRUE(logs_.empty()) << type << ": " << logs_.front();
    }
}

TEST_F(PackTest, ZeroedSlotKeepsSlotNumbers) {
    write_pack(pack_builder().add("a", "A").empty_slot().add("c", "C"), "p");
    auto m = manager(build::library);
    zek::pack* p = m->load("p", "", 2, 0);
    ASSERT_NE(p, nullptr);
    ASSERT_NE(p->find_item("c"), nullptr);
    // The index is the position in the file, not a count of used slots: the zeroed slot keeps
    // number 1, so "c" is 2.
    EXPECT_EQ(p->find_item("c")->index, 2);
    EXPECT_EQ(p->find_item("a")->index, 0);
}

TEST_F(PackTest, EmptyFileLoadsAsEmptyContentWithNul) {
    write_pack(pack_builder().add("e", ""), "p");
    for (build b : k_builds) {
        auto m = manager(b);
        zek::file* f = m->load("p", "", 2, 0)->open_file("e", true);
        ASSERT_NE(f, nullptr);
        // An empty file still gets a buffer, so a caller can tell it from one that is not loaded
        // and can read it as a C string.
        ASSERT_NE(f->get_data(), nullptr);
        EXPECT_EQ(f->get_data()[0], 0);
        char c;
        EXPECT_EQ(f->read(&c, 1), 0u);
    }
}

// ---- opening failures ---------------------------------------------------

TEST_F(PackTest, WrongMagicRegistersNothingAndSaysSo) {
    write_pack(pack_builder().add("a", "A").magic(0x4B434151), "p");
    auto m = manager(build::library);
    EXPECT_EQ(m->load("p", "", 0, 0), nullptr);
    EXPECT_EQ(m->pack_count(), 0u);
    EXPECT_TRUE(logged("file\\pack(265) zek::pack::read_header"));
    // The message and the file name are joined without a space, hence "PACK" directly before
    // "p.hea".
    EXPECT_TRUE(logged("首字不是PACKp.hea"));
}

TEST_F(PackTest, IndexShorterThanHeaderDoesNotOpen) {
    // The header takes 16 bytes. With 0 or 3 even the first word is incomplete; 4 and 15 start
    // correctly but end too early.
    for (size_t n : {0, 3, 4, 15}) {
        std::string idx = pack_builder().index_bytes().substr(0, n);
        vell_test::write_text(dir_ / "data/p.hea", idx);
        // The data file exists, so only the index can be the reason for the failure.
        vell_test::write_text(dir_ / "data/p.pak", "");
        for (build b : k_builds) {
            auto m = manager(b);
            EXPECT_EQ(m->load("p", "", 0, 0), nullptr) << n;
        }
    }
}

TEST_F(PackTest, MissingFilesAreReported) {
    auto m = manager(build::library);
    EXPECT_EQ(m->load("nothing", "", 0, 0), nullptr);
    EXPECT_TRUE(logged("无法打开打包头文件data/nothing.hea local data/ error "));
    // With the index in place the opening gets one step further and fails at the data file, which
    // the second message names.
    vell_test::write_text(dir_ / "data/only.hea", pack_builder().index_bytes());
    EXPECT_EQ(m->load("only", "", 0, 0), nullptr);
    EXPECT_TRUE(logged("file\\pack(199) zek::pack::open_pack"));
    EXPECT_TRUE(logged("无法打开打包数据文件data/only.pak error "));
}


// ---- hostile index entries ------------------------------------------------

zek::st_pack_entry raw_entry(const char* name, uint32_t offset, uint32_t sizefile, uint32_t sizedisk) {
    zek::st_pack_entry e = pack_builder::entry(name);
    e.offset = offset;
    e.sizefile = sizefile;
    e.sizedisk = sizedisk;
    e.crc = 1;
    return e;
}

TEST_F(PackTest, HostileEntriesFailAloneGoodOnesStayReadable) {
    struct hostile {
        const char* what;
        uint32_t compress;
        zek::st_pack_entry e;
        const char* reason;
    };
    zek::st_pack_entry unterminated = raw_entry("", 0, 1, 1);
    // Fills the name to its last byte and so leaves no terminating zero.
    std::memset(unterminated.name, 'u', sizeof unterminated.name);
    // The bad entries bring no bytes of their own; uncompressed, the two good members make 21
    // bytes. 4 + 100 is past that end. 0xFFFFFFF0 + 0x20 is 0x100000010, which cut to 32 bits
    // would be 16 and seem to fit, so the sum needs a wider type. 0xFFFFFFFF + 1 would ask for a
    // buffer of 0 bytes. Without compression both sizes must be equal, and 4 stored bytes cannot
    // expand to 0x7FFFFFFF.
    const hostile cases[] = {
        {"beyond the data", 0, raw_entry("bad", 4, 100, 100), "beyond the data file"},
        {"offset + size wraps 32 bits", 0, raw_entry("bad", 0xFFFFFFF0u, 0x20, 0x20), "beyond the data file"},
        {"sizefile + 1 wraps", 3, raw_entry("bad", 0, 0xFFFFFFFFu, 2), "trailing zero"},
        {"sizedisk + 1 wraps", 0, raw_entry("bad", 0, 0xFFFFFFFFu, 0xFFFFFFFFu), "trailing zero"},
        {"stored size larger than file size", 0, raw_entry("bad", 0, 2, 4), "differs"},
        {"stored size smaller than file size", 0, raw_entry("bad", 0, 6, 4), "differs"},
        {"impossible expansion", 3, raw_entry("bad", 0, 0x7FFFFFFFu, 4), "cannot come out"},
        {"name without terminating zero", 0, unterminated, "terminating zero"},
    };
    for (build b : k_builds) {
        for (int load_mode : {0, 1, 3}) {
            for (const hostile& h : cases) {
                SCOPED_TRACE(std::string(vell_test::build_name(b)) + " load " + std::to_string(load_mode) + ": " +
                             h.what);
                pack_builder pb(h.compress);
                pb.add("good1", "first good");
                pb.add_raw(h.e);
                pb.add("good2", "second good");
                write_pack(pb, "p");
                logs_.clear();
                printed_.clear();
                auto m = manager(b);
                zek::pack* p = m->load("p", "", 2, load_mode);
                // Even load mode 3 opens the pack: a refused entry does not make the preload fail,
                // unlike a member whose bytes do not decode.
                ASSERT_NE(p, nullptr);
                std::string bad_name(zek::entry_name(h.e));
                EXPECT_EQ(p->open_file(bad_name, true), nullptr);
                // The library build reports through its logs and the game build prints to the
                // console. The text is taken before the good members are opened, so that it
                // belongs to the bad one.
                const std::string& said = b == build::library ? (logs_.empty() ? std::string() : logs_.back()) : printed_;
                EXPECT_NE(said.find(h.reason), std::string::npos) << said;
                for (const char* good : {"good1", "good2"}) {
                    zek::file* f = p->open_file(good, true);
                    ASSERT_NE(f, nullptr) << good;
                    ASSERT_NE(f->read_all(), nullptr);  // load mode 1 hands it out unloaded
                    EXPECT_EQ(content(f), std::string(good) == "good1" ? "first good" : "second good");
                }
            }
        }
    }
}

TEST_F(PackTest, PreloadKeepsHostileEntryOutAndCrcCheckNamesIt) {
    pack_builder pb;
    // The data is just "g" and "m", 2 bytes, so an entry from offset 1 with 50 bytes reaches far
    // beyond it.
    pb.add("good", "g").add_raw(raw_entry("bad", 1, 50, 50)).add("more", "m");
    write_pack(pb, "p");
    for (build b : k_builds) {
        SCOPED_TRACE(vell_test::build_name(b));
        auto m = manager(b);
        zek::pack* p = m->load("p", "", 2, 3);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->loaded_files(), 2u);
        EXPECT_EQ(content(p->open_file("good", true)), "g");
        EXPECT_EQ(content(p->open_file("more", true)), "m");
        EXPECT_EQ(p->open_file("bad", true), nullptr);
        // The preload passed over the bad entry, but the CRC check does not: an entry without
        // content counts as a failure.
        EXPECT_FALSE(p->check_crc());
        EXPECT_EQ(zek::get_error_file(), "bad");
    }
}

// ---- names ---------------------------------------------------------------

TEST_F(PackTest, CaseOfRequestDoesNotMatter) {
    write_pack(pack_builder().add("dir\\file.txt", "x"), "p");
    auto m = manager(build::library);
    zek::pack* p = m->load("p", "", 2, 0);
    zek::file* lower = p->open_file("dir\\file.txt", true);
    ASSERT_NE(lower, nullptr);
    // The pointers are equal, not just the contents: both spellings lead to one file object.
    EXPECT_EQ(p->open_file("DIR\\File.TXT", true), lower);
}

TEST_F(PackTest, GbkNamesKeepTheirSecondBytes) {
    // 0xC4 0x41 and 0x95 0x5C are two-byte characters whose second bytes
    // are 'A' and '\'.
    const std::string stored = "\xC4" "A\\\x95\\x.txt";
    write_pack(pack_builder().add(stored, "gbk"), "p");
    for (build b : k_builds) {
        SCOPED_TRACE(vell_test::build_name(b));
        auto m = manager(b);
        zek::pack* p = m->load("p", "", 2, 0);
        // Only the first '\' is a separator, which the game build turns into '/' in its index. The
        // '\' after 0x95 is half of a character and stays in both builds.
        std::string request = b == build::game ? "\xC4" "A/\x95\\x.TXT" : "\xC4" "A\\\x95\\X.txt";
        EXPECT_EQ(content(p->open_file(request, true)), "gbk");
        // A lower-cased second byte is another character.
        std::string wrong = request;
        // Byte 1 is the 'A' that follows 0xC4.
        wrong[1] = 'a';
        EXPECT_EQ(p->open_file(wrong, true), nullptr);
        if (b == build::game) {
            // The game build's file carries the index name in its folded form, not the spelling of
            // the request.
            EXPECT_STREQ(p->open_file(request, true)->get_name(), "\xC4" "A/\x95\\x.txt");
        }
    }
}

// ---- lookup modes ----------------------------------------------------------

TEST_F(PackTest, LookupModes) {
    pack_builder pb;
    pb.add("both.txt", "member").add("member.txt", "member");
    write_pack(pb, "p");
    write_loose("p/both.txt", "loose");
    write_loose("p/loose.txt", "loose");
    struct row {
        int mode;
        const char* both;
        const char* member_only;
        const char* loose_only;
    };
    // "both.txt" shows which side is asked first, and the other two names show whether the second
    // side is asked at all. Mode 0 tries members and then loose files, mode 1 the reverse, mode 2
    // members only and mode 3 loose files only.
    const row rows[] = {
        {0, "member", "member", "loose"},
        {1, "loose", "member", "loose"},
        {2, "member", "member", "<null>"},
        {3, "loose", "<null>", "loose"},
    };
    for (build b : k_builds) {
        for (const row& r : rows) {
            SCOPED_TRACE(std::string(vell_test::build_name(b)) + " mode " + std::to_string(r.mode));
            // A new manager for each mode, because a pack remembers the files it has found and the
            // names it has missed.
            auto m = manager(b);
            zek::pack* p = m->load("p", "", r.mode, 0);
            ASSERT_NE(p, nullptr);
            auto got = [&](const char* n) -> std::string {
                zek::file* f = p->open_file(n, false);
                return f ? content(f) : "<null>";
            };
            EXPECT_EQ(got("both.txt"), r.both);
            EXPECT_EQ(got("member.txt"), r.member_only);
            EXPECT_EQ(got("loose.txt"), r.loose_only);
            EXPECT_EQ(got("neither.txt"), "<null>");
        }
    }
}

TEST_F(PackTest, LooseFileNamesAndWarnings) {
    write_pack(pack_builder().add("in.txt", "member"), "p");
    auto lib = manager(build::library);
    zek::pack* p = lib->load("p", "", 1, 0);
    EXPECT_NE(p->open_file("in.txt", true), nullptr);
    EXPECT_FALSE(logged("not find file"));  // the index has it: no warning
    EXPECT_EQ(p->open_file("Gone.txt", true), nullptr);
    // The reported path is the pack name and the request as it was spelled, with its capital
    // letter, although the lookup ignores case.
    EXPECT_TRUE(logged("not find file: p\\Gone.txt"));

    write_loose("p/sub/Loose.TXT", "x");
    zek::file* f = p->open_file("sub\\Loose.TXT", true);
    ASSERT_NE(f, nullptr);
    // A loose file is named after the request with the pack name in front, joined by '\' here and
    // by '/' in the game build.
    EXPECT_STREQ(f->get_name(), "p\\sub\\Loose.TXT");
    EXPECT_FALSE(f->is_in_pack());

    auto game = manager(build::game);
    zek::pack* g = game->load("p", "", 1, 0);
    zek::file* gf = g->open_file("sub/Loose.TXT", true);
    ASSERT_NE(gf, nullptr);
    EXPECT_STREQ(gf->get_name(), "p/sub/Loose.TXT");
    EXPECT_EQ(g->open_file("gone.txt", true), nullptr);
    EXPECT_NE(printed_.find("file_raw not find file p/gone.txt in "), std::string::npos);
    // Emptied so that the last check sees only what the next request prints. That request uses a
    // new name, since "gone.txt" is already remembered as missing.
    printed_.clear();
    // With downloads enabled the game build stays silent about a missing loose file.
    game->set_download_enabled(true);
    EXPECT_EQ(g->open_file("gone2.txt", true), nullptr);
    EXPECT_EQ(printed_, "");
}

TEST_F(PackTest, LooseFileFoundIgnoringCase) {
    write_loose("p/Sub/Data.Bin", "ci");
    for (build b : k_builds) {
        auto m = manager(b);
        // Registers the name without looking for an index; lookup mode 3 then needs nothing but
        // the loose files.
        zek::pack* p = m->register_unopened("p", "", 3, 0);
        zek::file* f = p->open_file(b == build::game ? "sub/data.bin" : "sub\\data.bin", true);
        ASSERT_NE(f, nullptr) << vell_test::build_name(b);
        EXPECT_EQ(content(f), "ci");
    }
}

// ---- negative caching --------------------------------------------------------

TEST_F(PackTest, MissingNameStaysMissingUntilReset) {
    write_pack(pack_builder().add("a", "A"), "p");
    for (build b : k_builds) {
        SCOPED_TRACE(vell_test::build_name(b));
        // Removes the loose file of the previous build's round, which would otherwise be found at
        // the first request.
        std::filesystem::remove_all(dir_ / "p");
        auto m = manager(b);
        zek::pack* p = m->load("p", "", 0, 0);
        EXPECT_EQ(p->open_file("late.txt", false), nullptr);
        write_loose("p/late.txt", "now here");
        // The file exists now, but the first miss was remembered and the disk is not asked again.
        EXPECT_EQ(p->open_file("late.txt", false), nullptr);
        // The mark is kept under the folded name, so another spelling meets it too.
        EXPECT_EQ(p->open_file("LATE.txt", false), nullptr);
        EXPECT_EQ(p->release_idle(INT64_MAX), 0u);  // idle release keeps the missing mark
        EXPECT_EQ(p->open_file("late.txt", false), nullptr);
        // The game build can clear the mark of a single name, whereas the library build is tested
        // with a reset of the whole pack.
        if (b == build::game)
            p->reset_file_state("Late.txt");
        else
            p->reset();
        EXPECT_EQ(content(p->open_file("late.txt", false)), "now here");
    }
}

// ---- load modes --------------------------------------------------------------

TEST_F(PackTest, LoadModeOneReadsThroughTheSharedStream) {
    // "a" takes bytes 0 to 7 of the data file and "b" bytes 8 to 15; the positions below follow
    // from that.
    write_pack(pack_builder().add("a", "AAAAAAAA").add("b", "BBBBBBBB"), "p");
    for (build b : k_builds) {
        SCOPED_TRACE(vell_test::build_name(b));
        auto m = manager(b);
        zek::pack* p = m->load("p", "", 2, 1);
        zek::file* fa = p->open_file("a", true);
        zek::file* fb = p->open_file("b", true);
        ASSERT_TRUE(fa && fb);
        EXPECT_EQ(fa->get_data(), nullptr);
        char buf[5] = {};
        // Without a seek the two files read on from one shared position.
        fa->seek(0, 0);
        EXPECT_EQ(fa->read(buf, 4), 4u);
        EXPECT_STREQ(buf, "AAAA");
        // The stream stands at byte 4 after the first read, so fb reads on inside "a" although it
        // is the file for "b".
        EXPECT_EQ(fb->read(buf, 4), 4u);
        EXPECT_STREQ(buf, "AAAA");
        // Four bytes were read through each file, and tell gives the shared position counted from
        // the start of "a".
        EXPECT_EQ(fa->tell(), 8);
        fb->seek(0, 0);
        EXPECT_EQ(fb->read(buf, 4), 4u);
        EXPECT_STREQ(buf, "BBBB");
        // Reads are not bound at the member's end.
        fa->seek(-2, 2);
        char three[4] = {};
        // Origin 2 is the member's end: 8 - 2 is 6, and bytes 6, 7 and 8 are the last two of "a"
        // and the first of "b".
        EXPECT_EQ(fa->read(three, 3), 3u);
        EXPECT_STREQ(three, "AAB");
        // A negative offset from the start is ignored.
        fa->seek(3, 0);
        fa->seek(-1, 0);
        EXPECT_EQ(fa->tell(), 3);
        // Origin 1 is the current position: 3 + 2 is 5.
        fa->seek(2, 1);
        EXPECT_EQ(fa->tell(), 5);
        fa->seek(1, 2);  // a positive offset from the end is ignored
        EXPECT_EQ(fa->tell(), 5);
        // read_all still loads it whole.
        ASSERT_NE(fa->read_all(), nullptr);
        // The content is whole although the stream stood at 5, so read_all does not depend on the
        // position left by earlier reads.
        EXPECT_EQ(content(fa), "AAAAAAAA");
    }
}

TEST_F(PackTest, LoadModeThreePreloadsAndChecksCrc) {
    for (uint32_t type : {0u, 3u, 4u}) {
        SCOPED_TRACE(type);
        pack_builder pb(type);
        pb.add("a", std::string(3000, 'a')).add("b", "bee").add("c", "");
        write_pack(pb, "p");
        auto m = manager(build::library);
        // Asks for lookup mode 0, which would also serve loose files, to show that the preload
        // overrides it.
        zek::pack* p = m->load("p", "", 0, 3);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->lookup_mode(), 2);  // forced: a preloaded pack serves members only
        // The empty member "c" counts as loaded as well.
        EXPECT_EQ(p->loaded_files(), 3u);
        // The CRC is taken over the unpacked content, so one check suits each compress type here.
        EXPECT_TRUE(p->check_crc());
        EXPECT_EQ(zek::get_error_file(), "");
        EXPECT_EQ(content(p->open_file("b", true)), "bee");
    }
}

TEST_F(PackTest, CrcCheckNamesTheFirstMismatch) {
    pack_builder pb;
    zek::st_pack_entry e = raw_entry("wrong", 0, 3, 3);
    e.crc = 12345;
    pb.add_raw(e, "abc");
    write_pack(pb, "p");
    auto m = manager(build::library);
    // Loading does not compare the CRC: the pack opens with the wrong value, and only check_crc
    // brings it to light.
    zek::pack* p = m->load("p", "", 2, 3);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(p->check_crc());
    EXPECT_EQ(zek::get_error_file(), "wrong");
}

TEST_F(PackTest, CrcCheckOfUnloadedItemFailsWithoutTouchingIt) {
    write_pack(pack_builder().add("a", "A"), "p");
    auto m = manager(build::library);
    zek::pack* p = m->load("p", "", 2, 1);  // not preloaded: nothing has a buffer
    // Creates the file object but reads nothing. check_crc does not load it either and reports it
    // as failed.
    p->find_file("a", true);
    EXPECT_FALSE(p->check_crc());
    EXPECT_EQ(zek::get_error_file(), "a");
}

// ---- members that do not decode ----------------------------------------------

TEST_F(PackTest, UndecodableMemberFailsEverywhere) {
    pack_builder pb(3);
    pb.add("ok", "fine content");
    pb.add("broken", std::string(400, 'q'));
    // Spoil the stored deflate bytes of "broken" (they follow "ok"'s).
    std::string& data = pb.data_bytes();
    // Compressing the same content again gives the same length, which is where the bytes of
    // "broken" begin.
    size_t ok_size = pb.stored_form("fine content").size();
    // The first two stored bytes of "broken" stay as they are; the rest is changed, so decoding
    // starts but cannot succeed.
    for (size_t i = ok_size + 2; i < data.size(); ++i) data[i] = static_cast<char>(data[i] ^ 0x5A);
    write_pack(pb, "p");

    for (build b : k_builds) {
        SCOPED_TRACE(vell_test::build_name(b));
        auto m = manager(b);
        zek::pack* p = m->load("p", "", 2, 0);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->open_file("broken", true), nullptr);
        EXPECT_EQ(p->open_file("broken", true), nullptr);  // the load is tried again, and fails again
        EXPECT_EQ(content(p->open_file("ok", true)), "fine content");

        zek::pack* q = m->load("q", "", 2, 1);
        (void)q;
        zek::file* f = p->find_file("broken", true);
        // Finding a member does not decode it, so the damage shows only when its bytes are asked
        // for.
        ASSERT_NE(f, nullptr);
        // More than the 400 bytes of content, so a buffer that is too small cannot be the reason
        // for the failure.
        std::vector<unsigned char> buf(1000);
        EXPECT_FALSE(f->fill_buf(buf.data(), static_cast<uint32_t>(buf.size())));
        EXPECT_EQ(m->open_file("p", "broken", true, true), nullptr);
    }
    auto m = manager(build::library);
    // Here one member that does not decode makes the whole pack fail to load, whereas an entry
    // refused for its sizes is merely left out.
    EXPECT_EQ(m->load("p", "", 2, 3), nullptr);  // preload fails
    EXPECT_EQ(zek::get_error_file(), "broken");
}

TEST_F(PackTest, ShortReadIsAFailure) {
    write_pack(pack_builder().add("a", std::string(100, 'a')), "p");
    for (build b : k_builds) {
        auto m = manager(b);
        zek::pack* p = m->load("p", "", 2, 0);
        // The data file shrinks after the pack opened.
        std::filesystem::resize_file(dir_ / "data/p.pak", 10);
        // The entry asks for 100 bytes and the file now has 10; the short read must fail the
        // member rather than hand out a partly filled buffer.
        EXPECT_EQ(p->open_file("a", true), nullptr) << vell_test::build_name(b);
        zek::file* f = p->find_file("a", true);
        std::vector<unsigned char> buf(200);
        EXPECT_FALSE(f->fill_buf(buf.data(), 200));
        // Restores the full data file for the next build's turn.
        write_pack(pack_builder().add("a", std::string(100, 'a')), "p");
    }
}

TEST_F(PackTest, EncipheredMembersEveryMethod) {
    const std::string text(1000, 't');
    // 13 characters, so a method that works in blocks is left with a rest to deal with.
    const std::string odd = "thirteen char";  // not a whole number of blocks
    for (uint32_t method = 1; method <= 8; ++method) {
        for (uint32_t type : {0u, 3u, 4u}) {
            SCOPED_TRACE("method " + std::to_string(method) + " type " + std::to_string(type));
            pack_builder pb(type, method, "secret key");
            pb.add("a", text).add("b", odd);
            write_pack(pb, "p");
            auto lib = manager(build::library);
            zek::pack* p = lib->load("p", "secret key", 2, 0);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(content(p->open_file("a", true)), text);
            EXPECT_EQ(content(p->open_file("b", true)), odd);
            // fill_buf deciphers in the caller's buffer too.
            std::vector<unsigned char> buf(2000);
            // A pack made directly on the manager, not registered, with load mode 1: its files
            // start without a buffer, so fill_buf has to read and decipher by itself.
            zek::pack q(*lib, 2, 1);
            write_pack(pb, "q");
            ASSERT_TRUE(q.open_pack("q", "secret key"));
            ASSERT_TRUE(q.find_file("a", true)->fill_buf(buf.data(), 2000));
            // No length is passed, so the text ends at the first zero byte, which must follow the
            // 1000 characters.
            EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data())), text);

            // With an empty key the stored bytes come out as they are: a
            // compressed member then fails its size check.
            auto nokey = manager(build::library);
            zek::file* raw = nokey->load("p", "", 2, 0)->open_file("a", true);
            // Uncompressed members keep their length when enciphered, so nothing gives the missing
            // key away and the enciphered bytes are returned as content.
            if (type == 0) {
                ASSERT_NE(raw, nullptr);
                EXPECT_EQ(content(raw), pb.stored_form(text));
            } else {
                EXPECT_EQ(raw, nullptr);
            }
            // The game build has no ciphers at all.
            auto game = manager(build::game);
            // The right key makes no difference here.
            EXPECT_EQ(game->load("p", "secret key", 2, 0)->open_file("a", true), nullptr);
        }
    }
}

TEST_F(PackTest, FailedDecipherFailsTheMember) {
    // A key the block methods refuse (more than 32 characters).
    pack_builder pb(0, 5);
    // The builder has no key and leaves the bytes plain, but the header still names method 5, so
    // the reader tries to decipher.
    pb.add("a", "plain as written");
    write_pack(pb, "p");
    auto m = manager(build::library);
    // A key of 40 characters is refused by the cipher, and that failure has to reach the caller
    // instead of the untouched bytes.
    zek::pack* p = m->load("p", std::string(40, 'k'), 2, 0);
    EXPECT_EQ(p->open_file("a", true), nullptr);
    EXPECT_TRUE(logged("file\\file(263) zek::file_pack::after_read_all err == true"));
    zek::file* f = p->find_file("a", true);
    unsigned char buf[64];
    // fill_buf deciphers on a path of its own, with its own log line, and has to report the
    // failure too.
    EXPECT_FALSE(f->fill_buf(buf, sizeof buf));
    EXPECT_TRUE(logged("file\\file(231) zek::file_pack::fill_buf err == true"));
}

TEST_F(PackTest, EncryptedPackIsRefusedByTheGameBuild) {
    pack_builder pb(0, 1);  // method 1, written with an empty key: bytes as they are
    pb.add("a", "plain");
    write_pack(pb, "p");
    auto lib = manager(build::library);
    EXPECT_EQ(content(lib->load("p", "", 2, 0)->open_file("a", true)), "plain");
    auto game = manager(build::game);
    zek::pack* g = game->load("p", "", 2, 0);
    // The game build goes by the method in the header: it refuses the member although its bytes
    // are plain and the library build has just read them.
    EXPECT_EQ(g->open_file("a", true), nullptr);
    zek::file* f = g->find_file("a", true);
    ASSERT_NE(f, nullptr);
    unsigned char buf[16];
    EXPECT_FALSE(f->fill_buf(buf, sizeof buf));
}

// ---- idle release --------------------------------------------------------------

TEST_F(PackTest, IdleReleaseAgainstInjectedClock) {
    write_pack(pack_builder().add("old", "o").add("held", "h").add("new", "n"), "p");
    for (build b : k_builds) {
        SCOPED_TRACE(vell_test::build_name(b));
        // The previous build's round left the clock at 1150. It has to be set before the opens, as
        // each one stamps its file with the current time.
        vell_test::g_test_now = 1000;
        auto m = manager(b);
        zek::pack* p = m->load("p", "", 2, 0);
        p->open_file("old", true);
        // Opened at the same moment as "old", so the reference alone makes the difference at the
        // release.
        p->open_file("held", true)->retain();
        vell_test::g_test_now = 1100;
        p->open_file("new", true);
        vell_test::g_test_now = 1150;
        EXPECT_EQ(m->release_idle(100), 1u);  // cutoff 1050: "old" only; "held" is retained
        EXPECT_EQ(p->loaded_files(), 2u);
        EXPECT_EQ(p->released_count(), 1u);
        // The cutoff is now 1150 and "new" was used at 1100; "held" is older still but keeps its
        // reference.
        EXPECT_EQ(m->release_idle(0), 1u);  // "new"
        EXPECT_EQ(p->loaded_files(), 1u);
        // Released members load again on the next open.
        EXPECT_EQ(content(p->open_file("old", true)), "o");
    }
}

TEST_F(PackTest, IdleReleaseOnlyInLoadModeZeroAndByCacheRule) {
    write_pack(pack_builder().add("a", std::string(2000, 'a')), "p");
    for (build b : k_builds) {
        SCOPED_TRACE(vell_test::build_name(b));
        for (int mode : {1, 2, 3}) {
            auto m = manager(b);
            zek::pack* p = m->load("p", "", 2, mode);
            p->open_file("a", true);
            // The pack takes a cutoff time where the manager takes seconds. INT64_MAX makes any
            // last use old enough, so the load mode alone prevents the release.
            EXPECT_EQ(p->release_idle(INT64_MAX), 0u) << mode;
        }
        auto m = manager(b);
        zek::pack* p = m->load("p", "", 2, 0);
        // 1 << 20 is 1048576, far more than the roughly 2000 bytes the pool needs for "a".
        p->set_cache(1 << 20);
        p->open_file("a", true);
        // Game: a cache size pins the files. Library: nothing goes until the
        // buffer pool holds at least the cache size.
        EXPECT_EQ(p->release_idle(INT64_MAX), 0u);
        p->set_cache(1000);
        // 1000 is below what the pool now holds, so the library build lets "a" go. The game build
        // looks only at whether a cache size is set, so a smaller one still pins it.
        EXPECT_EQ(p->release_idle(INT64_MAX), b == build::game ? 0u : 1u);
    }
}

}  // namespace
