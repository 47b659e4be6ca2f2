/*
 * Checks the conversions between GBK, UTF-8 and UTF-16 in each direction. The table test runs
 * every text through all six functions, and the others cover surrogate pairs, bad input and long
 * texts. Each function returns whether it succeeded and writes to an output argument. By default
 * bad input makes the call fail; with true as the last argument it is replaced by question marks
 * and the call succeeds.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

namespace {

// The same text in three encodings; each field serves both as input and as the expected result.
struct RoundTrip {
    const char* name;
    std::string gbk;
    std::string utf8;
    std::u16string utf16;
};

TEST(Text, ConvertsBetweenGbkUtf16AndUtf8) {
    const RoundTrip cases[] = {
        {"empty", "", "", u""},
        {"ascii", "data/script.pak", "data/script.pak", u"data/script.pak"},
        {"chinese", "\xD6\xD0\xCE\xC4", "中文", u"中文"},
        {"mixed", "a\xB4\xF2\xB0\xFC" "b", "a打包b", u"a打包b"},
        // Where code page 936 differs from plain GBK tables.
        {"euro 0x80", "\x80", "€", u"€"},
        {"middle dot A1A4", "\xA1\xA4", "·", u"\u00B7"},
        {"em dash A1AA", "\xA1\xAA", "—", u"\u2014"},
        {"wave dash A1AB", "\xA1\xAB", "～", u"\uFF5E"},
    };
    // u16 and s are reused from call to call, so a function that appended to its output instead of
    // replacing it would fail here.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::u16string u16;
        std::string s;
        ASSERT_TRUE(platform::gbk_to_utf16(c.gbk, u16));
        EXPECT_EQ(u16, c.utf16);
        ASSERT_TRUE(platform::utf16_to_gbk(c.utf16, s));
        EXPECT_EQ(s, c.gbk);
        ASSERT_TRUE(platform::gbk_to_utf8(c.gbk, s));
        EXPECT_EQ(s, c.utf8);
        ASSERT_TRUE(platform::utf8_to_gbk(c.utf8, s));
        EXPECT_EQ(s, c.gbk);
        ASSERT_TRUE(platform::utf8_to_utf16(c.utf8, u16));
        EXPECT_EQ(u16, c.utf16);
        ASSERT_TRUE(platform::utf16_to_utf8(c.utf16, s));
        EXPECT_EQ(s, c.utf8);
    }
}

TEST(Text, SurrogatePairsSurviveBetweenUtf8AndUtf16) {
    std::u16string u16;
    ASSERT_TRUE(platform::utf8_to_utf16("x😀y", u16));
    // U+1F600 lies above 0xFFFF: less 0x10000 it is 0xF600, whose upper ten bits 0x3D give 0xD83D
    // and lower ten bits 0x200 give 0xDE00.
    EXPECT_EQ(u16, (std::u16string{u'x', char16_t(0xD83D), char16_t(0xDE00), u'y'}));
    std::string back;
    ASSERT_TRUE(platform::utf16_to_utf8(u16, back));
    EXPECT_EQ(back, "x😀y");
}

TEST(Text, BadInputFailsOrBecomesQuestionMarks) {
    struct Case {
        const char* name;
        std::string gbk;
        std::string lossy_utf8;
    } gbk_cases[] = {
        {"lead byte cut at the end", "ab\xD6", "ab?"},
        {"user-defined area FEFE", "\xFE\xFE" "c", "??c"},
        {"lone 0xFF", "\xFF" "d", "?d"},
    };
    // A failed call must also empty its output, so "stale" is put there first. In lossy mode each
    // bad byte gets its own question mark, hence two for FE FE.
    for (const auto& c : gbk_cases) {
        SCOPED_TRACE(c.name);
        std::string out = "stale";
        EXPECT_FALSE(platform::gbk_to_utf8(c.gbk, out));
        EXPECT_TRUE(out.empty());
        std::u16string u16 = u"stale";
        EXPECT_FALSE(platform::gbk_to_utf16(c.gbk, u16));
        EXPECT_TRUE(u16.empty());
        ASSERT_TRUE(platform::gbk_to_utf8(c.gbk, out, true));
        EXPECT_EQ(out, c.lossy_utf8);
    }

    std::string out;
    EXPECT_FALSE(platform::utf8_to_gbk("\xC3", out));           // cut UTF-8 sequence
    EXPECT_FALSE(platform::utf8_to_gbk("a\xFF" "b", out));      // not UTF-8 at all
    ASSERT_TRUE(platform::utf8_to_gbk("a\xFF" "b", out, true));
    EXPECT_EQ(out, "a?b");
    EXPECT_FALSE(platform::utf8_to_gbk("😀", out));             // nothing in GBK for it
    EXPECT_FALSE(platform::utf16_to_utf8(std::u16string{char16_t(0xD800), u'a'}, out));  // lone surrogate
    ASSERT_TRUE(platform::utf16_to_gbk(u"中\u0E01文", out, true));    // Thai has no GBK form
    EXPECT_EQ(out, "\xD6\xD0?\xCE\xC4");
}

// 60000 bytes of GBK against 80000 of UTF-8. With characters of mixed length, a conversion done in
// blocks would sooner or later meet a character lying across a block's end, and must not lose or
// split it.
TEST(Text, LongTextsConvertWhole) {
    std::string gbk;
    std::string utf8;
    for (int i = 0; i < 20000; ++i) {
        gbk += "\xD6\xD0" "a";
        utf8 += "中a";
    }
    std::string out;
    ASSERT_TRUE(platform::gbk_to_utf8(gbk, out));
    EXPECT_EQ(out, utf8);
    ASSERT_TRUE(platform::utf8_to_gbk(utf8, out));
    EXPECT_EQ(out, gbk);
}

}  // namespace
