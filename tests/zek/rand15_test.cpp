// The seedable 15-bit generator.
#include <gtest/gtest.h>

#include <vector>

#include "engine/zek/rand15.h"

TEST(Rand15, SeededSequencesRepeatAndStayIn15Bits) {
    // The first values of the classic runtime's generator with seed 1.
    zek::srand15(1);
    const std::vector<int> first = {zek::rand15(), zek::rand15(), zek::rand15(), zek::rand15()};
    EXPECT_EQ(first, (std::vector<int>{41, 18467, 6334, 26500}));
    zek::srand15(1);
    EXPECT_EQ(zek::rand15(), 41);
    zek::srand15(12345);
    bool high = false;
    for (int i = 0; i < 100000; ++i) {
        const int v = zek::rand15();
        ASSERT_GE(v, 0);
        ASSERT_LE(v, 32767);
        high |= v > 32000;
    }
    EXPECT_TRUE(high);
}
