// Property texts parsed into argument tables, and the var conversions that
// widgets and world objects read them with.
#include "game/misc/argument.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace {

// What one stored pair must look like.
struct pair_expect {
    std::string name;
    int type;
    long long value;  // int pairs
    std::string text; // string pairs
};

struct parse_case {
    const char* label;
    // A std::string and not a C string, because one case carries bytes after a NUL.
    std::string text;
    std::vector<pair_expect> pairs;  // the whole table, any order
};

// Test names and failure lines show the case's label, not its bytes.
void PrintTo(const parse_case& c, std::ostream* os) { *os << c.label; }

constexpr int I = var::type_int;
constexpr int S = var::type_string;

class ParseTable : public ::testing::TestWithParam<parse_case> {};

// The size check together with a lookup of each expected name shows that nothing extra was stored,
// provided the names within a case differ. An empty pairs list thus demands an empty table.
TEST_P(ParseTable, StoresExactlyTheReadablePairs) {
    const parse_case& c = GetParam();
    argument table(c.text);
    EXPECT_EQ(table.size(), c.pairs.size());
    for (const pair_expect& p : c.pairs) {
        SCOPED_TRACE(p.name);
        ASSERT_TRUE(table.has(p.name));
        const var& v = table.get(p.name);
        EXPECT_EQ(v.type, p.type);
        if (p.type == I) {
            // The raw payload is compared, not as_int, so the sign extension after a 32-bit wrap
            // is checked too: 2147483648 must be stored as -2147483648.
            EXPECT_EQ(v.payload, p.value);
        } else {
            EXPECT_EQ(v.text, p.text);
        }
    }
}

// Digits accumulate across a dot, so 12.50 gives 1250, and wrap at 32 bits: 99999999999 less 23
// times 4294967296 is 1215752191. The first pair that can't be read ends the parse and keeps what
// came before, so 'a=1 b=oops c=2' stores just a. A number ends at the first other character,
// which can start the next name, as the comma in ',b' shows. The last argument turns labels into
// test names, so they must be unique and hold just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseTable,
    ::testing::Values(
        parse_case{"quoted_with_blank", "name='a b' x=10 y=-3", {{"name", S, 0, "a b"}, {"x", I, 10, ""}, {"y", I, -3, ""}}},
        parse_case{"quote_holds_equals_and_tab", "q='a=b\tc' z=1", {{"q", S, 0, "a=b\tc"}, {"z", I, 1, ""}}},
        parse_case{"empty_quote", "s='' t=2", {{"s", S, 0, ""}, {"t", I, 2, ""}}},
        parse_case{"colour_and_point_texts", "color='FFEE00' pos='(3,-4)'",
                   {{"color", S, 0, "FFEE00"}, {"pos", S, 0, "(3,-4)"}}},
        parse_case{"dot_is_passed_over", "w=12.50", {{"w", I, 1250, ""}}},
        parse_case{"negative_fraction", "x=-0.25", {{"x", I, -25, ""}}},
        parse_case{"plus_sign", "x=+5", {{"x", I, 5, ""}}},
        parse_case{"sign_alone_is_zero", "n=- m=1", {{"n", I, 0, ""}, {"m", I, 1, ""}}},
        parse_case{"blanks_and_tabs_around_equals", "  \ta = 7\t b= 'v' ", {{"a", I, 7, ""}, {"b", S, 0, "v"}}},
        parse_case{"number_ends_at_any_other_char", "a=1b=2", {{"a", I, 1, ""}, {"b", I, 2, ""}}},
        parse_case{"comma_joins_the_next_name", "a=1,b=2", {{"a", I, 1, ""}, {",b", I, 2, ""}}},
        parse_case{"repeated_name_last_wins", "a=1 a=2", {{"a", I, 2, ""}}},
        parse_case{"repeated_name_changes_type", "a='x' a=3", {{"a", I, 3, ""}}},
        parse_case{"int_max", "v=2147483647", {{"v", I, 2147483647, ""}}},
        parse_case{"wraps_at_32_bits", "v=2147483648", {{"v", I, -2147483648LL, ""}}},
        parse_case{"long_run_wraps", "v=99999999999", {{"v", I, 1215752191, ""}}},
        parse_case{"long_negative_run_wraps", "v=-99999999999", {{"v", I, -1215752191, ""}}},
        parse_case{"bare_word_stops", "a=1 b=oops c=2", {{"a", I, 1, ""}}},
        parse_case{"unclosed_quote_stores_nothing", "s='never closed", {}},
        parse_case{"unclosed_quote_keeps_earlier", "a=1 s='open x=2", {{"a", I, 1, ""}}},
        parse_case{"empty_name", "=5", {}},
        parse_case{"empty_name_after_pair", "x=5 = y=1", {{"x", I, 5, ""}}},
        parse_case{"missing_equals", "a b=1", {}},
        parse_case{"name_runs_to_end", "x=5 junk", {{"x", I, 5, ""}}},
        parse_case{"value_missing_at_end", "a=", {}},
        parse_case{"empty_text", "", {}},
        parse_case{"nul_ends_the_text", std::string("a=1\0b=2", 7), {{"a", I, 1, ""}}}),
    [](const ::testing::TestParamInfo<parse_case>& info) { return std::string(info.param.label); });

// Goes through as_string rather than the fields, so it covers the wrapped and dot-skipping numbers
// in their printed form. The 'b=oops' row asks for a pair that was not stored and gets the empty
// text of none.
TEST(ParseTextForms, ParsedValuesReadBackAsText) {
    const struct {
        const char* text;
        const char* name;
        const char* expected;
    } cases[] = {
        {"w=12.50", "w", "1250"},
        {"x=-0.25", "x", "-25"},
        {"v=2147483648", "v", "-2147483648"},  // 32-bit meaning kept
        {"v=+0", "v", "0"},
        {"s='a b'", "s", "a b"},
        {"c='FFEE00'", "c", "FFEE00"},
        {"a=1 b=oops", "b", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        argument table(c.text);
        EXPECT_STREQ(table.get(c.name).as_string(), c.expected);
    }
}

// Runs f and answers whether it reported the wrong-type assertion.
template <class F>
bool reports_wrong_type(F&& f) {
    ::testing::internal::CaptureStdout();
    // Runs with stdout captured, since the report is recognised by its printed words. f must not
    // start a capture of its own, because GoogleTest allows one at a time.
    f();
    const std::string out = ::testing::internal::GetCapturedStdout();
    return out.find("wrong type") != std::string::npos;
}

// Fills the fields directly instead of using a from_ builder, so a test can pair any type number
// with any payload and preset the cached text.
var raw(int type, std::intptr_t payload, std::string text = "") {
    var v;
    v.type = type;
    v.payload = payload;
    v.text = std::move(text);
    return v;
}

struct int_case {
    const char* label;
    var value;
    int expected;
    bool wrong_type;
};

// A number in a string is read from its leading part after blanks, and text without one gives 0.
// The point and the unknown type numbers also give 0, but with a report, while none gives 0
// silently.
TEST(VarAsInt, ByType) {
    const int_case cases[] = {
        {"int", var::from_int(42), 42, false},
        {"negative_int", var::from_int(-3), -3, false},
        {"string_leading_number", var::from_string("123abc"), 123, false},
        {"string_blanks_and_sign", var::from_string("  -17"), -17, false},
        {"string_no_number", var::from_string("abc"), 0, false},
        {"string_long_run_wraps", var::from_string("99999999999"), 1215752191, false},
        {"colour_red", var::from_color(0xF800), 0xFF0000, false},
        {"colour_white", var::from_color(0xFFFF), 0xFFFFFF, false},
        {"none", var::none(), 0, false},
        {"point", var::from_point(1, 2), 0, true},
        {"type_3", raw(3, 7), 0, true},
        {"type_99", raw(99, 7), 0, true},
    };
    for (const int_case& c : cases) {
        SCOPED_TRACE(c.label);
        int got = -1;
        EXPECT_EQ(reports_wrong_type([&] { got = c.value.as_int(); }), c.wrong_type);
        EXPECT_EQ(got, c.expected);
    }
}

struct string_case {
    const char* label;
    var value;
    const char* expected;
    bool wrong_type;
};

// Colours print as six hex digits. 0x0841 holds 1, 2 and 1 in its channels, and 090A09 differs
// from the 080808 that plain shifts would give, so the row fixes how the low bits are filled. A
// text already present is answered whatever the type, which is why the 'kept' row has no report.
TEST(VarAsString, TextFormsByType) {
    const string_case cases[] = {
        {"int", var::from_int(10), "10", false},
        {"negative_int", var::from_int(-3), "-3", false},
        {"pointer_sized_int", var::from_int(static_cast<std::intptr_t>(0x123456789LL)), "4886718345", false},
        {"colour_red", var::from_color(0xF800), "FF0000", false},
        {"colour_blue_keeps_leading_zeros", var::from_color(0x001F), "0000FF", false},
        {"colour_widened_low_bits", var::from_color(0x0841), "090A09", false},
        {"point_without_blanks", var::from_point(3, -4), "(3,-4)", false},
        {"string", var::from_string("abc"), "abc", false},
        {"empty_string", var::from_string(""), "", false},
        {"none", var::none(), "", false},
        {"wrong_type_is_empty_not_null", raw(3, 0), "", true},
        {"cached_text_wins_over_type", raw(3, 0, "kept"), "kept", false},
    };
    for (const string_case& c : cases) {
        SCOPED_TRACE(c.label);
        const char* got = nullptr;
        EXPECT_EQ(reports_wrong_type([&] { got = c.value.as_string(); }), c.wrong_type);
        ASSERT_NE(got, nullptr);
        EXPECT_STREQ(got, c.expected);
    }
}

TEST(VarAsString, TextFormIsCachedAndOutlivesLaterChanges) {
    var v = var::from_int(12);
    EXPECT_STREQ(v.as_string(), "12");
    v.payload = 99;  // the cache is not refreshed
    EXPECT_STREQ(v.as_string(), "12");
    // as_int reads the payload and ignores the cached text, so the two forms now disagree.
    EXPECT_EQ(v.as_int(), 99);
}

struct color_case {
    const char* label;
    var value;
    uint16_t expected;
    bool wrong_type;
};

// Strings and ints are taken as RRGGBB and cut to 5, 6 and 5 bits: FFEE00 gives 31, 59 and 0,
// hence 0xFF60. Missing digits count as zeros on the right, so F means F00000 and red 30, which is
// 0xF000. A var that is already a colour gives its 16 bits unchanged.
TEST(VarAsColor, ByType) {
    const color_case cases[] = {
        {"string", var::from_string("FFEE00"), 0xFF60, false},
        {"lower_case_string", var::from_string("ffee00"), 0xFF60, false},
        {"int", var::from_int(0xFFEE00), 0xFF60, false},
        {"one_digit_string", var::from_string("F"), 0xF000, false},
        {"green", var::from_string("00FF00"), 0x07E0, false},
        {"only_six_digits_read", var::from_string("0000FF99"), 0x001F, false},
        {"non_hex_counts_zero", var::from_string("GGFFZZ"), 0x07E0, false},
        {"empty_string", var::from_string(""), 0, false},
        {"colour", var::from_color(0x1234), 0x1234, false},
        {"none", var::none(), 0, false},
        {"point", var::from_point(1, 1), 0, true},
        {"type_3", raw(3, 0xFFFF), 0, true},
    };
    for (const color_case& c : cases) {
        SCOPED_TRACE(c.label);
        uint16_t got = 1;
        EXPECT_EQ(reports_wrong_type([&] { got = c.value.as_color(); }), c.wrong_type);
        EXPECT_EQ(got, c.expected);
    }
}

TEST(VarColor, RoundTripsEveryRgb565Value) {
    // The counter is wider than 16 bits; a uint16_t would wrap from 0xFFFF to 0 and the loop would
    // not end.
    for (uint32_t c = 0; c <= 0xFFFF; ++c) {
        const uint32_t wide = rgb565_to_rrggbb(static_cast<uint16_t>(c));
        ASSERT_EQ(rrggbb_to_rgb565(wide), c) << c;
        ASSERT_EQ(var::from_int(wide).as_color(), c) << c;
    }
    EXPECT_EQ(rgb565_to_rrggbb(0xFFFF), 0xFFFFFFu);
    EXPECT_EQ(rgb565_to_rrggbb(0xF800), 0xFF0000u);
}

struct point_case {
    const char* label;
    var value;
    var_point expected;
    bool wrong_type;
};

// The parenthesis must be the first character, though blanks may follow it. Parts are read in
// order and whatever can't be read stays 0, so '(3;4)' gives 3 and 0. Coordinates keep 16 bits:
// 70000 - 65536 = 4464.
TEST(VarAsPoint, ByType) {
    const point_case cases[] = {
        {"string", var::from_string("(3,-4)"), {3, -4}, false},
        {"blank_before_number", var::from_string("( 3, -4)"), {3, -4}, false},
        {"second_part_missing", var::from_string("(3;4)"), {3, 0}, false},
        {"cut_after_first", var::from_string("(12"), {12, 0}, false},
        {"no_parenthesis", var::from_string("3,4"), {0, 0}, false},
        {"blank_before_parenthesis", var::from_string(" (1,2)"), {0, 0}, false},
        {"not_a_number", var::from_string("(x,4)"), {0, 0}, false},
        {"point", var::from_point(-7, 9), {-7, 9}, false},
        {"point_cut_to_16_bits", var::from_point(70000, -1), {4464, -1}, false},
        {"point_extremes", var::from_point(-32768, 32767), {-32768, 32767}, false},
        {"none", var::none(), {0, 0}, false},
        {"int", var::from_int(5), {0, 0}, true},
        {"colour", var::from_color(5), {0, 0}, true},
    };
    for (const point_case& c : cases) {
        SCOPED_TRACE(c.label);
        var_point got{-1, -1};
        EXPECT_EQ(reports_wrong_type([&] { got = c.value.as_point(); }), c.wrong_type);
        EXPECT_EQ(got, c.expected);
    }
}

TEST(VarToPoint, TurnsTheStoredValueIntoAPoint) {
    argument table("pos='(5,-6)'");
    var* pos = table.find("pos");
    ASSERT_NE(pos, nullptr);
    // Besides answering the point, to_point rewrites the stored var, as the type read back through
    // get shows.
    EXPECT_EQ(pos->to_point(), (var_point{5, -6}));
    const var& stored = table.get("pos");
    EXPECT_EQ(stored.type, var::type_point);
    EXPECT_EQ(stored.as_point(), (var_point{5, -6}));
    // The text left behind is "0", neither the parsed text nor the form from_point would print, so
    // code that needs the coordinates must use as_point after the conversion.
    EXPECT_STREQ(stored.as_string(), "0");
}

TEST(ArgumentGet, MissingNameAnswersTheSharedNone) {
    argument table("a=1");
    const var& missing = table.get("b");
    // Compares addresses: a miss answers the shared object itself, not a copy.
    EXPECT_EQ(&missing, &var::none());
    EXPECT_EQ(missing.type, var::type_none);
    EXPECT_FALSE(reports_wrong_type([&] {
        EXPECT_EQ(missing.as_int(), 0);
        EXPECT_STREQ(missing.as_string(), "");
        EXPECT_EQ(missing.as_color(), 0);
        EXPECT_EQ(missing.as_point(), (var_point{0, 0}));
    }));
    EXPECT_EQ(table.find("b"), nullptr);
    // none is shared, so as_string must not have left a cached text in it; other lookups would see
    // it.
    EXPECT_TRUE(var::none().text.empty());
}

TEST(ArgumentSet, ChangesTypeAndPayloadButKeepsTheCachedText) {
    argument table("c='abc'");
    table.set("c", var::from_int(5));
    EXPECT_EQ(table.get("c").as_int(), 5);
    EXPECT_STREQ(table.get("c").as_string(), "abc");

    // A string replaces the text; none keeps the payload it finds.
    table.set("c", var::from_string("xyz"));
    EXPECT_STREQ(table.get("c").as_string(), "xyz");
    table.set("n", var::from_int(8));
    table.set("n", var::none());
    EXPECT_EQ(table.get("n").type, var::type_none);
    EXPECT_EQ(table.get("n").payload, 8);

    // A new name starts as none with an empty text.
    table.set("fresh", var::from_color(0xF800));
    EXPECT_STREQ(table.get("fresh").as_string(), "FF0000");
    // The three are c, n and fresh: setting an existing name replaces its value and adds no entry.
    EXPECT_EQ(table.size(), 3u);
}

TEST(ArgumentSet, KeepsAPointerSizedPayloadWhole) {
    int object = 0;
    const auto address = reinterpret_cast<std::intptr_t>(&object);
    argument table;
    table.set("owner", var::from_int(address));
    const var& v = table.get("owner");
    EXPECT_EQ(v.as_intptr(), address);
    EXPECT_EQ(reinterpret_cast<int*>(v.as_intptr()), &object);
    // as_int keeps the low 32 bits, so a pointer wider than that must be read with as_intptr.
    EXPECT_EQ(v.as_int(), static_cast<int32_t>(static_cast<uint32_t>(address)));

    // A fixed value above 32 bits, so this check doesn't hang on where object happens to lie.
    const auto high = static_cast<std::intptr_t>(0x7FFF12345678LL);
    table.set("high", var::from_int(high));
    EXPECT_EQ(table.get("high").as_intptr(), high);
    EXPECT_STREQ(table.get("high").as_string(), "140733498807928");
}

// Each step multiplies the sum by 31 and adds the next byte as a signed char: 'a' followed by 0xC0
// gives 97 * 31 - 64 = 2943. The sum wraps at 32 bits, which is how the long sentence ends up
// negative.
TEST(HashString, Values) {
    const std::map<std::string, int32_t> cases = {
        {"", 0},
        {"ab", 97 * 31 + 98},
        {"\xC0", -64},
        {"a\xC0", 2943},
        {"hello", 99162322},
        {"move_to", 1243568553},
        {"The quick brown fox jumps over the lazy dog", -609428141},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(hash_string(text), expected) << text;
}

}  // namespace
