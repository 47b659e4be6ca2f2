/*
 * Checks the text stream by appending to it and comparing its text, size, capacity and error flag.
 * A stream that owns its buffer grows when an append would leave no room for the terminator, while
 * one built on a caller's buffer keeps its size, drops what does not fit and sets the error flag.
 * Values are formatted straight into that buffer, and an end of line also calls the virtual flush,
 * through which a derived stream can take the text and clear it.
 */
#include "engine/zek/stream.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <string>

namespace {

// An append fits only while one byte stays free. The expected capacities match the larger of twice
// the old capacity and size plus append plus 4: 100 + 2044 + 4 = 2148 beats 2048, and 0 + 1 + 4 =
// 5 beats 2.
TEST(Stream, GrowthRules) {
    struct Case {
        const char* name;
        int capacity;
        int prefill;
        int append;
        int expected_capacity;
    } cases[] = {
        {"fits with bytes to spare", 1024, 100, 900, 1024},
        {"one byte stays free", 1024, 0, 1023, 1024},
        {"exactly the free space grows", 1024, 100, 924, 2048},
        {"doubling is enough", 1024, 1000, 100, 2048},
        {"text longer than doubling", 1024, 100, 2044, 2148},
        {"tiny buffer", 1, 0, 1, 5},
        {"one-byte append with two free", 16, 14, 1, 16},
        {"one-byte append with one free", 16, 15, 1, 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zek::stream s(c.capacity);
        const std::string pre(static_cast<size_t>(c.prefill), 'p');
        const std::string add(static_cast<size_t>(c.append), 'a');
        s << pre;
        // The prefill must not grow the buffer, or the next append would start from another
        // capacity.
        ASSERT_EQ(s.capacity(), c.capacity);
        s << add;
        EXPECT_EQ(s.capacity(), c.expected_capacity);
        EXPECT_FALSE(s.error());
        EXPECT_EQ(s.str(), pre + add);
        EXPECT_LT(s.size(), s.capacity());
        EXPECT_EQ(std::string(s.c_str()), pre + add);
    }
}

TEST(Stream, FixedBufferDropsWhatDoesNotFit) {
    char buf[8];
    zek::stream s(buf, sizeof buf);
    s << "1234567";
    EXPECT_FALSE(s.error());
    // Seven characters and the NUL already fill the 8 bytes, so both appends are dropped and the
    // earlier text stays.
    s << "x" << true;
    EXPECT_TRUE(s.error());
    EXPECT_EQ(s.capacity(), 8);
    EXPECT_STREQ(s.c_str(), "1234567");
    EXPECT_EQ(static_cast<const void*>(s.c_str()), static_cast<const void*>(buf));

    // A null buffer counts as having no room whatever size is given, and c_str still returns an
    // empty text.
    zek::stream none(nullptr, 16);
    none << "lost";
    EXPECT_TRUE(none.error());
    EXPECT_STREQ(none.c_str(), "");
}

TEST(Stream, Formatting) {
    struct Case {
        const char* name;
        void (*write)(zek::stream&);
        const char* expected;
    } cases[] = {
        {"true", [](zek::stream& s) { s << true; }, "1"},
        {"false", [](zek::stream& s) { s << false; }, "0"},
        {"negative int", [](zek::stream& s) { s << -5; }, "-5"},
        {"smallest int", [](zek::stream& s) { s << INT_MIN; }, "-2147483648"},
        {"largest unsigned", [](zek::stream& s) { s << UINT_MAX; }, "4294967295"},
        {"64-bit size", [](zek::stream& s) { s << static_cast<size_t>(1) << 40; }, "140"},
        {"float", [](zek::stream& s) { s << 1.5f; }, "1.500000"},
        {"negative float", [](zek::stream& s) { s << -0.25f; }, "-0.250000"},
        {"largest float", [](zek::stream& s) { s << FLT_MAX; }, "340282346638528859811704183484516925440.000000"},
        {"C text", [](zek::stream& s) { s << "a" << "" << "b"; }, "ab"},
        {"null C text", [](zek::stream& s) { s << static_cast<const char*>(nullptr) << "x"; }, "x"},
        {"percent signs stay", [](zek::stream& s) { s << "100%s %d"; }, "100%s %d"},
        {"chained", [](zek::stream& s) { s << "n " << 3 << " ok " << true; }, "n 3 ok 1"},
        {"end of line", [](zek::stream& s) { s << "x" << zek::endl; }, "x\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts small on purpose: the largest float takes 46 characters, so formatting has to
        // grow the buffer as well.
        zek::stream s(32);
        c.write(s);
        EXPECT_EQ(s.str(), c.expected);
        EXPECT_FALSE(s.error());
    }
    zek::stream s;
    // The string is appended by its length, so the NUL inside it counts and does not end it.
    s << std::string("a\0b", 3);
    EXPECT_EQ(s.size(), 3);
}

TEST(Stream, EndOfLineFlushesThroughTheVirtualFlush) {
    struct counting : zek::ostringstream {
        int flushes = 0;
        std::string seen;
        void flush() override {
            ++flushes;
            seen += str();
            clear();
        }
    } s;
    // The newline is added before flush runs, so the override sees "one\n". Its clear empties the
    // text but keeps the capacity, and "two" starts afresh.
    s << "one" << zek::endl << "two";
    EXPECT_EQ(s.flushes, 1);
    EXPECT_EQ(s.seen, "one\n");
    EXPECT_EQ(s.str(), "two");
    EXPECT_EQ(s.capacity(), 1024);
}

}  // namespace
