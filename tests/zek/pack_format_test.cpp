/*
 * Pins down the bytes of a pack index: names are folded without touching two-byte characters, an
 * entry goes to its record and back, and the index length gives the entry count.
 */
#include "engine/zek/file/pack_format.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Second bytes of GBK characters cover '@'..'~' and 0x80..0xFE, so they can
// look like 'A'..'Z' or '\'; only single bytes may change.
TEST(PackNames, NormalizeKeepsSecondBytes) {
    struct row {
        const char* what;
        std::string in;
        bool back_to_slash;
        bool slash_to_back;
        std::string out;
    };
    // Literals are split where an 'A' follows a hex escape, as it would be read as one more hex
    // digit. In 0x95 '\' '\' 'x' the first '\' belongs to the character and the second is a
    // separator.
    const row rows[] = {
        {"ascii lower-casing", "Dir\\FILE.Txt", false, false, "dir\\file.txt"},
        {"game index names", "Dir\\FILE.Txt", true, false, "dir/file.txt"},
        {"library requests", "Dir/FILE.Txt", false, true, "dir\\file.txt"},
        {"second byte 'A' kept", "\xC4" "A\\B", true, false, "\xC4" "A/b"},
        {"second byte '\\' kept", "\x95\\\\x", true, false, "\x95\\/x"},
        {"0x80 is one byte", "\x80" "A", false, false, "\x80" "a"},
        {"0xFF is one byte", "\xFF" "A", false, false, "\xFF" "a"},
        {"lead byte at the end", "A\xC4", false, false, "a\xC4"},
        {"no locale: non-ASCII single bytes stay", "\x7F", false, false, "\x7F"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::string out;
        zek::normalize_name(r.in, out, r.back_to_slash, r.slash_to_back);
        EXPECT_EQ(out, r.out);
        // The in-place helpers, run one after the other, must agree with normalize_name, so each
        // has to step over two-byte characters by itself.
        std::string a = r.in;
        zek::lower_name(a);
        if (r.back_to_slash) zek::replace_separator(a, '\\', '/');
        if (r.slash_to_back) zek::replace_separator(a, '/', '\\');
        EXPECT_EQ(a, r.out);
    }
}

TEST(PackFormat, EntryRoundTripIsLittleEndian) {
    zek::st_pack_entry e;
    std::string name(63, 'n');
    // copy writes no terminating zero; the name relies on the entry starting out zeroed.
    name.copy(e.name, name.size());
    e.offset = 0x01020304;
    e.sizefile = 0xA0B0C0D0;
    e.sizedisk = 5;
    e.crc = 0xDEADBEEF;
    unsigned char rec[zek::pack_entry_size];
    zek::write_pack_entry(rec, e);
    EXPECT_EQ(rec[64], 0x04);
    EXPECT_EQ(rec[67], 0x01);
    EXPECT_EQ(rec[76], 0xEF);
    zek::st_pack_entry back = zek::read_pack_entry(rec);
    EXPECT_EQ(zek::entry_name(back), name);
    EXPECT_EQ(back.sizefile, e.sizefile);
    EXPECT_EQ(back.crc, e.crc);
}

TEST(PackFormat, EntryCount) {
    EXPECT_EQ(zek::pack_entry_count(0), 0u);
    EXPECT_EQ(zek::pack_entry_count(15), 0u);
    EXPECT_EQ(zek::pack_entry_count(16), 0u);
    // The header takes 16 bytes, and the 79 left over are one short of a fourth entry.
    EXPECT_EQ(zek::pack_entry_count(16 + 80 * 3 + 79), 3u);
    EXPECT_EQ(zek::pack_entry_count(16 + 80 * 4), 4u);
}

}  // namespace
