// The pack writer and the pack checks: byte-exact packs after each kind of
// write, packs read back by the pack reader, writes cut at every byte, and the
// two checks.
#include "engine/zek/file/pack_write.h"

#include "engine/zek/file/pack_manager.h"
#include "platform/files.h"
#include "platform/files_fault.h"
#include "tests/zek/pack_fixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>

namespace vell_test {
namespace {

namespace fault = platform::files::fault;

// Expected CRCs come from the engine's own routine, so these tests show that writer and reader
// agree on it, not that the polynomial is right.
uint32_t crc_of(const std::string& s) {
    return zek::crc32_bytes(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

// Distinct, mildly compressible content.
std::string content_for(const std::string& name, size_t size) {
    // The seed depends on the name alone and unsigned overflow wraps, so one name and size give
    // the same bytes on each run, and two sizes of one name share a prefix. Each round adds the
    // name and one letter, and the resize cuts the overshoot: "n0" at size 10 takes four rounds of
    // 3 bytes, 12 in all, then loses 2. Size 0 skips the loop and gives an empty string.
    std::string s;
    uint32_t x = crc_of(name) | 1;
    while (s.size() < size) {
        x = x * 1103515245u + 12345u;
        s += name;
        s += static_cast<char>('a' + (x >> 16) % 26);
    }
    s.resize(size);
    return s;
}

class PackWrite : public PackFixture {
protected:
    // The manager, the error file name and the fault switches outlive a single test, so each is
    // put in a known state here. The root is relative while the helpers read dir_/data, so both
    // must name the same folder. Skipping the disk flush keeps the many repeated writes quick; the
    // sync counts that cut_everywhere checks must still advance.
    void SetUp() override {
        PackFixture::SetUp();
        old_root_ = zek::get_packmanager()->root();
        zek::get_packmanager()->set_root("data/");
        std::filesystem::create_directories(dir_ / "data");
        zek::set_error_file("");
        fault::skip_disk_flush(true);
    }
    // Faults go off first, so a test that left early cannot make writes fail during the rest of
    // the clean-up. The saved root goes back before the base class tears down, since the manager
    // is shared with later tests.
    void TearDown() override {
        fault::off();
        fault::skip_disk_flush(false);
        zek::get_packmanager()->set_root(old_root_);
        PackFixture::TearDown();
    }

    // A file to be packed, under temp/.
    void source(const std::string& name, const std::string& content) {
        // Listed names use backslashes, while the loose file is written with forward slashes:
        // "p\\Init\\A.txt" becomes temp/p/Init/A.txt. Case is kept, because lower-casing applies
        // to the entry name and not to the source.
        std::string rel = "temp/" + name;
        std::replace(rel.begin(), rel.end(), '\\', '/');
        write_loose(rel, content);
    }
    std::string hea(const std::string& pack) const { return read_text(dir_ / "data" / (pack + ".hea")); }
    std::string pak(const std::string& pack) const { return read_text(dir_ / "data" / (pack + ".pak")); }
    void expect_bytes(const std::string& pack, const pack_builder& want) const {
        EXPECT_EQ(hea(pack), want.index_bytes());
        EXPECT_EQ(pak(pack), want.data_bytes());
    }

    // On success the count must equal the number of names, so a list with a name that gets skipped
    // has to call pack_insert_files directly. On failure the count is ignored, which lets the cut
    // tests use this helper for writes that are meant to fail.
    bool insert(const std::string& pack, const std::vector<std::string>& names, const std::string& key = {}) {
        uint32_t count = 0;
        bool ok = zek::pack_insert_files(pack, names, "temp\\", key, count);
        if (ok) {
            EXPECT_EQ(count, names.size());
        }
        return ok;
    }

    // Names of the non-empty slots of a pack's index.
    std::set<std::string> live_names(const std::string& pack) const {
        // Decodes the index file itself instead of asking the reader, so it needs no key and sees
        // what is really on disk. Slots follow a 16-byte header at 80 bytes each, so three of them
        // start at 16, 96 and 176. An emptied slot has a name starting with NUL and is passed
        // over; the set folds duplicate names into one.
        std::string index = hea(pack);
        std::set<std::string> names;
        for (uint32_t i = 0; i < zek::pack_entry_count(index.size()); ++i) {
            auto e = zek::read_pack_entry(reinterpret_cast<const unsigned char*>(index.data()) + 16 + i * 80);
            if (e.name[0]) names.emplace(zek::entry_name(e));
        }
        return names;
    }

    // Every member of the pack, read through the pack reader; each must match
    // its entry's CRC. nullopt for a name that does not read.
    std::map<std::string, std::optional<std::string>> read_back(const std::string& pack, const std::string& key = {}) {
        // An empty result means either that the pack did not open or that it has no live entries;
        // callers that care must tell these apart from what they expect.
        std::map<std::string, std::optional<std::string>> out;
        auto m = manager(zek::build::library);
        zek::pack* p = m->load(pack, key, 2, 0);
        if (!p) return out;
        for (const std::string& name : live_names(pack)) {
            zek::file* f = p->open_file(name, false);
            // An unreadable member keeps its name in the map with nullopt, so a comparison can
            // tell it from one that is absent. A zero-byte member must still return non-null data,
            // or it would count as unreadable.
            if (!f || !f->get_data()) {
                out[name] = std::nullopt;
                continue;
            }
            std::string c = content(f);
            EXPECT_EQ(crc_of(c), f->get_crc()) << name;
            out[name] = c;
        }
        return out;
    }
    void expect_members(const std::string& pack, const std::map<std::string, std::string>& want,
                        const std::string& key = {}) {
        auto got = read_back(pack, key);
        // Wrapping the wanted values in optionals lets one map comparison catch a missing member,
        // an extra one, wrong content and a member that does not read.
        std::map<std::string, std::optional<std::string>> w(want.begin(), want.end());
        EXPECT_EQ(got, w);
    }

    std::string old_root_;
};

// ---- byte-exact packs -----------------------------------------------------

TEST_F(PackWrite, CreateWritesEmptyDataAndBareHeader) {
    ASSERT_TRUE(zek::pack_create("p", 0, 0, ""));
    expect_bytes("p", pack_builder());
    int err = -1;
    EXPECT_EQ(zek::pack_check("p", err), 0);
}

TEST_F(PackWrite, UpToEightFilesGoInOneAtATime) {
    // Listed names lose the "pack\" prefix and are lower-cased; the pack is
    // created on the first call.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"p\\Init\\A.txt", "alpha"}, {"b.ini", "[main]\nx = 1\n"}, {"p\\c.bin", std::string("\0\1\2\3", 4)}};
    std::vector<std::string> names;
    for (auto& [n, c] : files) {
        source(n, c);
        names.push_back(n);
    }
    ASSERT_TRUE(insert("p", names));
    pack_builder want;
    // Slots follow the order of the list and the data lies back to back: 5 bytes at 0, 13 at 5 and
    // 4 at 18. The explicit length on c.bin is needed because its content begins with a NUL, where
    // a plain literal would end at once.
    want.add("init\\a.txt", "alpha").add("b.ini", "[main]\nx = 1\n").add("c.bin", std::string("\0\1\2\3", 4));
    expect_bytes("p", want);
    // The printed source path keeps its prefix and case, and the entry name has lost the prefix
    // but not yet its capitals, so stripping comes before lower-casing.
    EXPECT_NE(printed_.find("pack_insert_file_crc p temp\\p\\Init\\A.txt Init\\A.txt\n"), std::string::npos);
    expect_members("p", {{"init\\a.txt", "alpha"}, {"b.ini", "[main]\nx = 1\n"}, {"c.bin", std::string("\0\1\2\3", 4)}});
}

TEST_F(PackWrite, NineFilesGoInBulkAndReplacedSlotsAreEmptied) {
    source("old1", "first old");
    source("old2", "second old");
    ASSERT_TRUE(insert("p", {"old1", "old2"}));

    // Nine names, one of them 64 characters long after the prefix and one
    // replacing old2: eight are written after the existing data.
    const std::string too_long(64, 'x');
    std::vector<std::string> names;
    std::vector<std::pair<std::string, std::string>> written;
    for (int i = 0; i < 7; ++i) written.emplace_back("n" + std::to_string(i), content_for("n" + std::to_string(i), 10 + i));
    written.emplace_back("old2", "second new, longer");
    for (auto& [n, c] : written) {
        source(n, c);
        names.push_back(n);
    }
    source("p\\" + too_long, "skipped");
    // The rejected name sits in the middle to show that the names after it are still handled. It
    // also brings the list to nine, and the length of the list before any skipping is what selects
    // the bulk path, as only eight files are stored.
    names.insert(names.begin() + 3, "p\\" + too_long);
    ASSERT_EQ(names.size(), 9u);
    logs_.clear();
    uint32_t count = 0;
    // Called directly because the insert helper would demand a count of nine. In bulk an overlong
    // name is logged and left out while the call succeeds; one at a time the same kind of name
    // makes the call fail.
    ASSERT_TRUE(zek::pack_insert_files("p", names, "temp\\", "", count));
    EXPECT_EQ(count, 8u);

    pack_builder want;
    // The bulk path does not reuse old2's slot: it empties it and adds a new one at the end. The
    // 10 old data bytes stay behind as dead space, so after 9 + 10 bytes the first new file starts
    // at offset 19.
    want.add("old1", "first old").empty_slot();
    want.data_bytes() += "second old";
    for (auto& [n, c] : written) want.add(n, c);
    expect_bytes("p", want);
    EXPECT_TRUE(logged("zek::all_filename::on_file_size  文件名字超过了最大字符数" + too_long));
    EXPECT_NE(printed_.find("zek::all_filename::set_files\n"), std::string::npos);

    std::map<std::string, std::string> members = {{"old1", "first old"}};
    for (auto& [n, c] : written) members[n] = c;
    expect_members("p", members);
}

TEST_F(PackWrite, ReplacementAppendsThenFillsTheGapItLeft) {
    source("a", "aaaaaaaaaa");
    source("b", "bbbbbbbbbb");
    source("c", "cccccccccc");
    ASSERT_TRUE(insert("p", {"a", "b", "c"}));

    // b grows: no gap fits, so it goes to the end and its 10 bytes are dead.
    source("b", "BBBBBBBBBBBBBBBBBBBB");
    ASSERT_TRUE(insert("p", {"b"}));
    pack_builder want;
    auto entry = [](const char* name, uint32_t off, const std::string& c) {
        auto e = pack_builder::entry(name);
        e.offset = off;
        e.sizefile = e.sizedisk = static_cast<uint32_t>(c.size());
        e.crc = crc_of(c);
        return e;
    };
    // add_raw keeps the entry as given and just appends the bytes, so an entry need not point at
    // the data passed with it. Here the middle slot points at offset 30, while the bytes beside it
    // are b's dead ones at 10 to 19.
    want.add_raw(entry("a", 0, "aaaaaaaaaa"), "aaaaaaaaaa")
        .add_raw(entry("b", 30, "BBBBBBBBBBBBBBBBBBBB"), "bbbbbbbbbb")
        .add_raw(entry("c", 20, "cccccccccc"), "cccccccccc");
    want.data_bytes() += "BBBBBBBBBBBBBBBBBBBB";
    expect_bytes("p", want);

    // c shrinks into b's old place, the lowest gap that fits; its own old
    // bytes stay as they were until its entry points elsewhere.
    source("c", "CCCCCCCC");
    ASSERT_TRUE(insert("p", {"c"}));
    pack_builder want2;
    // c's 8 new bytes land at 10 to 17, so the last two bytes of b's old content survive at 18 and
    // 19. The dead tail of a gap is not cleared, and the entry's size keeps readers out of it.
    want2.add_raw(entry("a", 0, "aaaaaaaaaa"), "aaaaaaaaaa")
        .add_raw(entry("b", 30, "BBBBBBBBBBBBBBBBBBBB"), "CCCCCCCCbb")
        .add_raw(entry("c", 10, "CCCCCCCC"), "cccccccccc");
    want2.data_bytes() += "BBBBBBBBBBBBBBBBBBBB";
    expect_bytes("p", want2);
    expect_members("p", {{"a", "aaaaaaaaaa"}, {"b", "BBBBBBBBBBBBBBBBBBBB"}, {"c", "CCCCCCCC"}});
}

TEST_F(PackWrite, ReplacementNeverReusesItsOwnLiveBytes) {
    // The member being replaced still counts as occupying its place. If its bytes were overwritten
    // first, a write cut before the index update would leave the old entry pointing at damaged
    // data.
    source("a", "0123456789");
    ASSERT_TRUE(insert("p", {"a"}));
    source("a", "abcdefghij");
    ASSERT_TRUE(insert("p", {"a"}));
    // Same size, no gap: appended, and the old bytes are left alone.
    EXPECT_EQ(pak("p"), "0123456789abcdefghij");
    source("a", "xyz");
    ASSERT_TRUE(insert("p", {"a"}));
    // Now the first ten bytes are dead and take the new data.
    EXPECT_EQ(pak("p"), "xyz3456789abcdefghij");
    expect_members("p", {{"a", "xyz"}});
}

TEST_F(PackWrite, SameCrcLeavesBothFilesUntouched) {
    source("a", "content");
    ASSERT_TRUE(insert("p", {"a"}));
    const std::string h = hea("p"), d = pak("p");
    printed_.clear();
    // The CRC passed in is compared with the one stored in the entry, and a match ends the call
    // before anything is written. The capital "A" finds the entry "a", so the lookup works on the
    // lower-cased name.
    EXPECT_TRUE(zek::pack_insert_file_crc("p", "temp\\a", "A", "", crc_of("content")));
    EXPECT_NE(printed_.find("crc 相同"), std::string::npos);
    EXPECT_EQ(hea("p"), h);
    EXPECT_EQ(pak("p"), d);
    // Another CRC rewrites.
    EXPECT_TRUE(zek::pack_insert_file_crc("p", "temp\\a", "a", "", crc_of("content") + 1));
    // Differing CRCs force a second copy even though the content is the same. The first 7 bytes
    // were live during the call, so the copy goes to the end.
    EXPECT_EQ(pak("p"), "contentcontent");
}

// ---- reader and writer agree ----------------------------------------------

TEST_F(PackWrite, EncodedPacksReadBackOneAtATimeAndInBulk) {
    struct kind {
        int32_t compress, encrypt;
        const char* key;
    };
    const kind kinds[] = {{0, 0, ""}, {1, 0, ""}, {3, 0, ""}, {0, 2, "k3y"}, {1, 5, "another key"}, {3, 8, "x"},
                          {1, 3, ""}, {4, 0, ""}, {4, 6, "quick"}};
    int n = 0;
    for (const kind& k : kinds) {
        SCOPED_TRACE("compress " + std::to_string(k.compress) + " encrypt " + std::to_string(k.encrypt));
        // Each kind gets a pack of its own, so nothing written under one setting or key is read
        // under another.
        const std::string pack = "k" + std::to_string(n++);
        ASSERT_TRUE(zek::pack_create(pack, k.compress, k.encrypt, k.key));
        std::map<std::string, std::string> want;
        std::vector<std::string> few, many;
        for (int i = 0; i < 4; ++i) {
            // Sizes 0, 101, 202, 303: an empty member in every kind of pack.
            std::string name = pack + "_f" + std::to_string(i);
            want[name] = content_for(name, 101 * i);
            source(name, want[name]);
            few.push_back(name);
        }
        ASSERT_TRUE(insert(pack, few, k.key));
        expect_members(pack, want, k.key);
        // Twelve names take the bulk path, where the four above went in singly. The first two, _f0
        // and _f1, replace members and the other ten are new, making 14 members. Sizes run from 5
        // to 412, and the "v2" in the seed keeps a replacement from being a mere prefix of the old
        // content.
        for (int i = 0; i < 12; ++i) {
            std::string name = pack + (i < 2 ? "_f" : "_m") + std::to_string(i);
            want[name] = content_for(name + "v2", 37 * i + 5);
            source(name, want[name]);
            many.push_back(name);
        }
        ASSERT_TRUE(insert(pack, many, k.key));
        expect_members(pack, want, k.key);
        EXPECT_TRUE(zek::pack_check_crc(pack, k.key));
    }
}

TEST_F(PackWrite, IncompressibleFileIsStoredCompressedWithAWarning) {
    ASSERT_TRUE(zek::pack_create("z", 1, 0, ""));
    // One byte grows to 9 when compressed. The larger form is stored all the same, since the
    // pack's compression setting applies to its members and the reader will decode this one too;
    // the growth only causes a log line.
    source("r", "q");
    ASSERT_TRUE(insert("z", {"r"}));
    EXPECT_TRUE(logged("file\\pack_write(219) zek::file_compresse_encode  compress temp\\r 压缩的结果反而大了 9 > 1"));
    EXPECT_GT(pak("z").size(), 1u);
    expect_members("z", {{"r", "q"}});
}

TEST_F(PackWrite, ZeroCrcComesFromTheStoredContent) {
    // A file named like the entry in the current folder must not matter.
    ASSERT_TRUE(zek::pack_create("z", 1, 0, ""));
    write_loose("m", "something else entirely");
    const std::string plain = content_for("m", 300);
    std::vector<unsigned char> stored;
    source("m", plain);
    uint32_t crc = 0;
    // The CRC handed back is that of the plain content, not of the compressed bytes in stored.
    ASSERT_TRUE(zek::file_compresse_encode("temp\\m", 0, "", 1, crc, stored));
    EXPECT_EQ(crc, crc_of(plain));
    // A CRC of 0 asks the writer to work it out by decoding the stored bytes. The size argument is
    // the plain size, 300, not the length of stored. read_back compares the entry's CRC with the
    // content, so one taken from the loose "m" would show up there.
    ASSERT_TRUE(zek::pack_replace_file("z", "m", "", static_cast<uint32_t>(plain.size()), 0, stored));
    expect_members("z", {{"m", plain}});
    // Bytes that do not decode to the given size are refused.
    EXPECT_FALSE(zek::pack_replace_file("z", "n", "", static_cast<uint32_t>(plain.size()) + 1, 0, stored));
    EXPECT_EQ(live_names("z"), std::set<std::string>{"m"});
}

TEST_F(PackWrite, AppendedEntryLandsAfterTheLastWholeSlot) {
    // Trailing bytes that do not fill an entry are ignored by readers; a new
    // slot written after them would be misaligned and lost.
    pack_builder b;
    // With one entry and 33 stray bytes the index is 16 + 80 + 33 = 129 bytes long. The new slot
    // must start at 96, over the stray bytes; at 129 it would fall between the 80-byte steps by
    // which readers walk the index.
    b.add("a", "aa").trailing(33);
    write_pack(b, "t");
    source("n", "new");
    ASSERT_TRUE(insert("t", {"n"}));
    expect_members("t", {{"a", "aa"}, {"n", "new"}});
}

TEST_F(PackWrite, OverlongNameOneAtATimeIsRefused) {
    const std::string name(64, 'y');
    source(name, "x");
    EXPECT_FALSE(insert("p", {name}));
    EXPECT_TRUE(logged("文件名字超过了最大字符数" + name));
    EXPECT_TRUE(live_names("p").empty());
}

TEST_F(PackWrite, MissingSourceFailsTheListing) {
    zek::all_filename all;
    all.base = "p";
    source("here", "1");
    // A missing source makes the result false but does not end the loop, so the file after it is
    // still listed. Callers have to check the result, because a filled list does not mean that
    // every name was found.
    EXPECT_FALSE(all.set_files({"gone", "here"}, "temp\\"));
    ASSERT_EQ(all.files.size(), 1u);
    EXPECT_EQ(all.files[0].name, "here");
    EXPECT_EQ(all.files[0].sizefile, 1u);
    EXPECT_TRUE(logged("file\\pack_write(105) zek::all_filename::set_files  all_filename::set_files get_filesize error temp\\gone"));
}

TEST_F(PackWrite, FailuresFailWithTheirMessages) {
    source("a", "aaaa");
    ASSERT_TRUE(insert("p", {"a"}));
    // Both files are compared with this snapshot after each row, so a failing call must leave p
    // unchanged, including the calls aimed at another pack.
    const std::string h = hea("p"), d = pak("p");
    struct row {
        const char* what;
        std::function<bool()> call;
        const char* message;  // in a log line or on standard output
    };
    const std::vector<unsigned char> bytes = {1, 2, 3};
    const row rows[] = {
        {"replace in a missing pack", [&] { return zek::pack_replace_file("none", "a", "", 3, 1, bytes); },
         "can not open pack none\n"},
        {"insert a missing file", [&] { return zek::pack_insert_file_crc("p", "temp\\gone", "gone", "", 0); },
         "file\\pack_write(198) zek::file_compresse_encode  pack file error buffer_readfromfile temp\\gone"},
        {"insert a missing file warns first", [&] { return zek::pack_insert_file_crc("p", "temp\\gone", "gone", "", 0); },
         "file\\pack_write(733) zek::pack_insert_file_crc   size = 0 file: temp\\gone"},
        {"bulk with a missing file", [&] {
             uint32_t count = 0;
             // Nine names are needed to reach the bulk path. Eight of them name a file that
             // exists, yet nothing is stored: one missing source stops the call before any data is
             // written.
             std::vector<std::string> names(9, "a");
             names[4] = "gone";
             return zek::pack_insert_files("p", names, "temp\\", "", count);
         },
         "all_filename::set_files get_filesize error temp\\gone"},
        {"entry into a missing index", [&] { return zek::pack_update_header("none", -1, pack_builder::entry("x")); },
         "file\\pack_write(446) zek::pack_update_header  无法打开打包头文件data/none.hea"},
        {"entries into a missing index", [&] {
             zek::all_filename all;
             all.files.push_back({"temp\\a", "a", 4, 4, 1});
             return zek::pack_header("none", all, true);
         },
         "file\\pack_write(359) zek::pack_header  无法打开打包头文件data/none.hea"},
        {"data into a read-only data file", [&] {
             platform::files::set_readonly((dir_ / "data/p.pak").string(), true);
             zek::all_filename all;
             // The list is empty, so the failure comes from opening the data file and not from
             // writing to it. The read-only flag is cleared before returning, so that later steps
             // and the clean-up can change the file again.
             uint32_t count = 0;
             bool ok = zek::pack_files("p", all, true, count);
             platform::files::set_readonly((dir_ / "data/p.pak").string(), false);
             return ok;
         },
         "file\\pack_write(293) zek::pack_files  无法打开打包数据文件data/p.pak"},
    };
    for (const row& r : rows) {
        // Cleared for each row so that a message from an earlier one cannot satisfy a later one.
        // Two rows make the same call and look for different messages from it.
        logs_.clear();
        printed_.clear();
        EXPECT_FALSE(r.call()) << r.what;
        EXPECT_TRUE(logged(r.message) || printed_.find(r.message) != std::string::npos) << r.what;
        EXPECT_EQ(hea("p"), h) << r.what;
        EXPECT_EQ(pak("p"), d) << r.what;
    }
}

TEST_F(PackWrite, ProgressLinesAndTheZeroCrcCheck) {
    std::vector<std::string> names;
    for (int i = 0; i < 9; ++i) {
        names.push_back("f" + std::to_string(i));
        // The empty f0 is the one member whose CRC is 0, which sets off the zero-CRC log line; it
        // is stored and reads back regardless. As it takes no room, f1 also starts at offset 0,
        // and f2 follows at 5.
        source(names.back(), i == 0 ? "" : "12345");
    }
    ASSERT_TRUE(insert("p", names));
    for (const char* line : {"zek::file_compresse_encode size 5 to size 5\n", "pack_files temp\\f1 at 0\n",
                             "pack_files temp\\f2 at 5\n", "pack_header f8\n",
                             "file\\pack_write(402) zek::pack_header p->crc crc 不应该为0"})
        EXPECT_TRUE(logged(line)) << line;
    expect_members("p", {{"f0", ""}, {"f1", "12345"}, {"f2", "12345"}, {"f3", "12345"}, {"f4", "12345"},
                         {"f5", "12345"}, {"f6", "12345"}, {"f7", "12345"}, {"f8", "12345"}});
}

// ---- free space -----------------------------------------------------------

TEST(PackFindSpace, GapsBetweenCheckedEntries) {
    struct block {
        uint32_t offset, size;
    };
    // want is the offset of the lowest gap holding needed bytes inside data_size, or -1 when there
    // is none and the caller has to append.
    struct row {
        const char* what;
        std::vector<block> blocks;
        uint64_t data_size;
        uint32_t needed;
        int64_t want;
    };
    // The search has to remember the furthest end seen so far, not the end of the latest entry. In
    // the wrapping row, 0+50 is followed by a block at 20: 20 - 50 would be huge as unsigned, and
    // taking 30 as the new end would offer live bytes. The end stays 50 and the gap up to 60 fits
    // exactly. Room also stops at the data size: with an entry at 50 in a 30-byte file, the gap
    // from 10 is 20 bytes, enough for 15; in a 20-byte file it is 10, too few.
    const row rows[] = {
        {"empty pack, empty data", {}, 0, 5, -1},
        {"dead tail before the end", {{0, 10}}, 20, 10, 10},
        {"dead tail too short", {{0, 10}}, 19, 10, -1},
        {"lowest gap that fits", {{0, 10}, {15, 5}, {30, 10}}, 40, 5, 10},
        {"skips a gap too small", {{0, 10}, {14, 6}, {30, 10}}, 40, 5, 20},
        {"gap at the start", {{8, 2}}, 10, 8, 0},
        {"zero-size entries take no room", {{0, 0}, {5, 0}}, 10, 10, 0},
        {"block inside another leaves no gap", {{0, 100}, {10, 5}, {100, 10}}, 110, 50, -1},
        {"overlap that wraps unsigned", {{0, 50}, {20, 10}, {60, 10}}, 70, 10, 50},
        {"entry beyond the data file", {{0, 10}, {50, 10}}, 30, 15, 10},
        {"entry beyond the data file, gap too small", {{0, 10}, {50, 10}}, 20, 15, -1},
        {"entry reaching past the end", {{0, 10}, {5, 100}}, 30, 5, -1},
    };
    for (const row& r : rows) {
        std::vector<zek::st_pack_entry> entries;
        for (const block& b : r.blocks) {
            auto e = pack_builder::entry("m" + std::to_string(entries.size()));
            e.offset = b.offset;
            // Occupied space is measured by the stored size, sizedisk; sizefile plays no part in
            // these rows.
            e.sizedisk = b.size;
            entries.push_back(e);
        }
        entries.push_back(zek::st_pack_entry{});  // an empty slot never counts
        EXPECT_EQ(zek::pack_find_space(static_cast<uint32_t>(entries.size()), entries.data(), r.data_size, r.needed),
                  r.want)
            << r.what;
    }
}

// ---- writes cut short -----------------------------------------------------

// Runs op once to measure its bytes, then again from the same start with the
// writes cut after every possible byte count. After each cut the pack must
// open and every member read as its old or its new content; running op again
// must then finish it.
class PackWriteCut : public PackWrite {
protected:
    using contents = std::map<std::string, std::string>;
    void cut_everywhere(const std::string& pack, const contents& before, const contents& after,
                        const std::function<bool()>& op) {
        // The raw bytes are kept, not just the members, so each cut starts from the same layout
        // with the same dead space. On entry the pack must already hold before, and op must be
        // repeatable, since it runs twice for each cut.
        const std::string h = hea(pack), d = pak(pack);
        auto restore = [&] {
            write_text(dir_ / "data" / (pack + ".hea"), h);
            write_text(dir_ / "data" / (pack + ".pak"), d);
        };
        // This first run is uncut and measures how many bytes op writes. The sync counts below are
        // read after it, before any failure has been injected.
        fault::reset_written();
        ASSERT_TRUE(op());
        const uint64_t total = fault::written();
        ASSERT_GT(total, 0u);
        // Nothing was renamed into place before the data under it was synced.
        EXPECT_EQ(fault::unsynced_replaces(), 0u);
        // Every index rename is followed by a sync of its folder.
        EXPECT_GE(fault::folder_syncs(), 1u);
        expect_members(pack, after);
        // Both ends are included: 0 stops the very first byte, and total lets all of op's bytes
        // through.
        for (uint64_t n = 0; n <= total; ++n) {
            SCOPED_TRACE("cut after " + std::to_string(n) + " of " + std::to_string(total) + " bytes");
            // Restoring comes before the fault is armed, or its own writes would use up the
            // allowance and be cut too.
            restore();
            fault::fail_writes_after(static_cast<int64_t>(n));
            const bool ok = op();
            // Sampled while the fault is still armed. The fault must then be off before the second
            // op, which has to write in full.
            const bool cut = fault::tripped();
            fault::off();
            // op must report failure exactly when a write was cut: a cut may not pass as success,
            // and an uncut run may not fail.
            EXPECT_EQ(ok, !cut);
            auto got = read_back(pack);
            // read_back gives an empty map for a pack that does not open. That is conclusive only
            // when members are expected both before and after.
            ASSERT_FALSE(got.empty() && !after.empty() && !before.empty()) << "pack does not open";
            for (const auto& [name, value] : got) {
                ASSERT_TRUE(value.has_value()) << name << " does not read";
                auto b = before.find(name), a = after.find(name);
                // Each member is judged by itself, so a mix of old and new members passes, as
                // happens when files are inserted one at a time. A name absent from before must
                // already have its complete new content.
                const bool is_old = b != before.end() && b->second == *value;
                const bool is_new = a != after.end() && a->second == *value;
                EXPECT_TRUE(is_old || is_new) << name;
            }
            // A member that was there stays there (new ones may not be yet).
            for (const auto& [name, value] : before) {
                EXPECT_TRUE(got.count(name)) << name << " lost";
            }
            EXPECT_TRUE(zek::pack_check_crc(pack, ""));
            // Stops at the first bad byte count instead of repeating the same failure for the
            // rest. Returning leaves only this function, so callers test HasFailure themselves
            // before going on.
            if (HasFailure()) return;
            // Runs on the pack as the cut left it, without a restore, so leftovers of the broken
            // write must not hinder the retry.
            ASSERT_TRUE(op());
            expect_members(pack, after);
        }
    }
};

TEST_F(PackWriteCut, ReplaceIntoGapAndAtTheEnd) {
    contents before = {{"a", "aaaaaaaaaa"}, {"b", "bbbbbbbbbbbbbbbbbbbb"}, {"c", "cccccccccc"}};
    std::vector<std::string> names;
    for (auto& [n, c] : before) {
        source(n, c);
        names.push_back(n);
    }
    ASSERT_TRUE(insert("p", names));
    source("b", "B");
    // The three members fill bytes 0 to 39 with no gap, so the single byte goes to 40 and 10 to 29
    // become free. The first step below starts from this layout.
    ASSERT_TRUE(insert("p", {"b"}));  // b's old 20 bytes are dead now
    before["b"] = "B";

    struct step {
        const char* what;
        const char* name;
        std::string content;
    };
    const step steps[] = {{"shrinking, beside its own live bytes", "a", "AAAAA"},
                          {"into the dead space", "a", "AAAAAAAAAAAAAAA"},
                          {"appended", "c", std::string(40, 'C')},
                          {"a new member", "d", "dddd"}};
    for (const step& s : steps) {
        SCOPED_TRACE(s.what);
        contents after = before;
        after[s.name] = s.content;
        source(s.name, s.content);
        cut_everywhere("p", before, after, [&] { return insert("p", {s.name}); });
        if (HasFailure()) return;
        // Steps build on each other: each starts from the pack the previous one left, so their
        // order decides which gaps exist.
        before = after;
    }
}

TEST_F(PackWriteCut, BulkInsertOfNine) {
    contents before = {{"a", "old a"}, {"b", "old b"}, {"c", "old c"}};
    std::vector<std::string> names;
    for (auto& [n, c] : before) {
        source(n, c);
        names.push_back(n);
    }
    ASSERT_TRUE(insert("p", names));
    contents after = before;
    std::vector<std::string> bulk;
    for (int i = 0; i < 9; ++i) {
        // The first two names are a and b, which replace members; the other seven, n2 to n8, are
        // new. c is not in the list and must come through each cut unchanged.
        std::string n = i < 2 ? std::string(1, char('a' + i)) : "n" + std::to_string(i);
        after[n] = content_for(n, 6 + i);
        source(n, after[n]);
        bulk.push_back(n);
    }
    cut_everywhere("p", before, after, [&] {
        uint32_t count = 0;
        return zek::pack_insert_files("p", bulk, "temp\\", "", count);
    });
}

// A run of replacements: members replaced, one of them twice, one added and
// one with its CRC unchanged, all stored by one index write at the commit.
TEST_F(PackWriteCut, RunOfReplacementsCommitsOnce) {
    contents before = {{"a", "aaaaaaaaaa"}, {"b", "bbbbbbbbbbbbbbbbbbbb"}, {"c", "cccccccccc"}};
    std::vector<std::string> names;
    for (auto& [n, c] : before) {
        source(n, c);
        names.push_back(n);
    }
    ASSERT_TRUE(insert("p", names));
    source("b", "B");
    ASSERT_TRUE(insert("p", {"b"}));  // b's old 20 bytes are dead now
    before["b"] = "B";
    contents after = before;
    after["a"] = "AAAAA";
    after["c"] = std::string(40, 'C');
    after["d"] = "dddd";
    // a is replaced twice within the run, so its final content is kept in temp/a2 while temp/a
    // holds the first replacement. Both go in under the same entry, once as "a" and once as "A",
    // and the later one has to win.
    for (const auto& [n, c] : after) source(n == "a" ? "a2" : n, c);
    source("a", "first a, replaced again in the run");

    const auto run = [&] {
        // Each call opens a new run, so nothing pending from a cut attempt carries over into the
        // retry. A failed insert leaves before the commit, and the index then still describes the
        // old members.
        zek::pack_replace_run r;
        if (!r.open("p", "")) return false;
        const std::string idx = hea("p");
        bool ok = r.insert_file_crc("temp/a", "a", 0) && r.insert_file_crc("temp/a2", "A", 0) &&
                  r.insert_file_crc("temp/c", "c", 0) && r.insert_file_crc("temp/d", "d", 0) &&
                  r.insert_file_crc("temp/b", "b", crc_of("B"));
        if (!ok) return false;
        // Replacements are counted, not distinct members: a twice, c and d make 4, though only
        // three names are involved.
        EXPECT_EQ(r.pending(), 4u);     // b's CRC matched
        EXPECT_EQ(hea("p"), idx);       // nothing reaches the index before the commit
        return r.commit() && r.pending() == 0;
    };
    cut_everywhere("p", before, after, run);
    if (HasFailure()) return;
    // a's first new bytes, dead after its second replacement, and b's old
    // place are free again once the run is in: a later run reuses them.
    const size_t pak_size = pak("p").size();
    zek::pack_replace_run r;
    ASSERT_TRUE(r.open("p", ""));
    source("e", "eeee");
    ASSERT_TRUE(r.insert_file_crc("temp/e", "e", 0));
    ASSERT_TRUE(r.commit());
    after["e"] = "eeee";
    expect_members("p", after);
    // The 4 bytes of e fit into dead space, so the data file must not grow. The new run finds that
    // space from the index as committed.
    EXPECT_EQ(pak("p").size(), pak_size);
}

TEST_F(PackWrite, RunRefusalsLeaveThePackAlone) {
    // A run whose open failed refuses inserts, and its commit returns false. That differs from the
    // opened run below, where a commit with nothing pending succeeds.
    zek::pack_replace_run none;
    EXPECT_FALSE(none.open("missing", ""));
    EXPECT_FALSE(none.insert_file_crc("temp/x", "x", 0));
    EXPECT_FALSE(none.commit());
    source("a", "aaaa");
    ASSERT_TRUE(insert("p", {"a"}));
    const std::string h = hea("p"), d = pak("p");
    zek::pack_replace_run r;
    ASSERT_TRUE(r.open("p", ""));
    EXPECT_FALSE(r.insert_file_crc("temp/none", "none", 0));        // no source
    EXPECT_FALSE(r.replace_file(std::string(64, 'n'), 1, 0, {'x'}));  // name too long
    EXPECT_EQ(r.pending(), 0u);
    // Refused inserts leave nothing pending and do not spoil the run. The commit then succeeds
    // without changing a byte of either file.
    EXPECT_TRUE(r.commit());
    EXPECT_EQ(hea("p"), h);
    EXPECT_EQ(pak("p"), d);
}

// ---- checks ---------------------------------------------------------------

TEST_F(PackWrite, PackCheckCodes) {
    // The index is looked at before the data file, so a pack lacking both gives 2, and 1 means
    // that only the data is missing. error is the errno, also printed at the end of the line, as
    // in 2 for ENOENT; on success it keeps the caller's -1. hea and hea_dir must not both be set,
    // as they claim the same path.
    struct row {
        bool hea, pak;
        bool hea_dir;
        int want;
        int error;
        const char* printed;
    };
    const row rows[] = {
        {true, true, false, 0, -1, ""},
        {true, false, false, 1, ENOENT, "pack_check no p.pak 2\n"},
        {false, true, false, 2, ENOENT, "pack_check no p.hea 2\n"},
        {false, false, false, 2, ENOENT, "pack_check no p.hea 2\n"},
        {false, true, true, 2, EISDIR, "pack_check no p.hea 21\n"},
    };
    for (const row& r : rows) {
        // The whole folder goes, because a file left by an earlier row would change the result,
        // and the last row needs p.hea free for a directory.
        std::filesystem::remove_all(dir_ / "data");
        std::filesystem::create_directories(dir_ / "data");
        if (r.hea) write_text(dir_ / "data/p.hea", pack_builder().index_bytes());
        if (r.hea_dir) std::filesystem::create_directories(dir_ / "data/p.hea");
        if (r.pak) write_text(dir_ / "data/p.pak", "");
        printed_.clear();
        int err = -1;
        EXPECT_EQ(zek::pack_check("p", err), r.want) << r.printed;
        EXPECT_EQ(err, r.error) << r.printed;
        EXPECT_EQ(printed_, r.printed);
    }
}

TEST_F(PackWrite, CrcCheckNamesTheOverwrittenMember) {
    for (const char* n : {"a", "b", "c"}) source(n, std::string(8, *n));
    ASSERT_TRUE(insert("p", {"a", "b", "c"}));
    EXPECT_TRUE(zek::pack_check_crc("p", ""));
    EXPECT_NE(printed_.find("zek::pack_check_crc ok p\n"), std::string::npos);
    EXPECT_EQ(zek::get_error_file(), "");

    std::string d = pak("p");
    // Each member is 8 bytes, so b occupies 8 to 15 and index 10 is its third byte. Size and index
    // stay intact, which leaves the CRC as the only sign of damage.
    d[10] = 'X';  // inside b
    write_text(dir_ / "data/p.pak", d);
    EXPECT_FALSE(zek::pack_check_crc("p", ""));
    EXPECT_EQ(zek::get_error_file(), "b");
    EXPECT_NE(printed_.find("zek::pack_check_crc fail p errorfile b\n"), std::string::npos);

    printed_.clear();
    EXPECT_FALSE(zek::pack_check_crc("missing", ""));
    EXPECT_NE(printed_.find("check_pack_crc can not open pack missing file "), std::string::npos);
}

TEST_F(PackWrite, CrcCheckNamesAHostileEntryWhileTheOthersPreload) {
    // An entry pointing past the data file opens nothing, yet the check of
    // the pack still fails on it and names it.
    zek::st_pack_entry bad = pack_builder::entry("bad");
    bad.offset = 2;
    // The data file holds 4 + 9 = 13 bytes, while this entry claims 2 to 502. It stands between
    // two good entries, so the check has to get past a good member and then name this one.
    bad.sizefile = bad.sizedisk = 500;
    write_pack(pack_builder().add("good", "fine").add_raw(bad).add("more", "also fine"), "p");
    printed_.clear();
    EXPECT_FALSE(zek::pack_check_crc("p", ""));
    EXPECT_EQ(zek::get_error_file(), "bad");
    EXPECT_NE(printed_.find("zek::pack_check_crc fail p errorfile bad\n"), std::string::npos) << printed_;
}

}  // namespace
}  // namespace vell_test
