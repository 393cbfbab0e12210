/*
 * Compares the matcher's lookup tables entry by entry with values computed here from the standard
 * maths functions. Three of the tests start with a few chosen examples, which give a readable
 * failure before the exhaustive loop stops at its first mismatch. The root and arctangent tables
 * are also checked against a second, single-precision route that must give the same integers. The
 * tests share no state.
 */
#include "matcher/VMatcherTables.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(MatcherTables, SqrtExamplesAndEveryEntry) {
    const struct {
        // Entries are roots rounded to nearest. 254.5 squared is 64770.25, so 64770 still gives
        // 254 and 64771 already gives 255.
        int d, value;
    } cases[] = {{0, 0}, {2, 1}, {3, 2}, {6, 2}, {7, 3}, {64770, 254}, {64771, 255}, {65024, 255}};
    for (const auto& c : cases) {
        EXPECT_EQ(VSqrtTable[c.d], c.value) << c.d;
    }
    for (int d = 0; d < 65025; ++d) {
        ASSERT_EQ(VSqrtTable[d], static_cast<int>(std::lround(std::sqrt(d)))) << d;
    }
}

// The vector line offers take lengths from the single-precision root rounded to nearest.
TEST(MatcherTables, SqrtEntriesAreTheRoundedFloatRoots) {
    for (int d = 0; d < 65025; ++d) {
        ASSERT_EQ(VSqrtTable[d], static_cast<int>(std::nearbyint(std::sqrt(static_cast<float>(d)))))
            << d;
    }
}

TEST(MatcherTables, AtanExamplesAndEveryEntry) {
    const struct {
        // A full turn is 256 units. For ax 2 and ay 1 the angle is 26.57 degrees, or 18.89 units,
        // stored as 19.
        int index, value;
    } cases[] = {{0, 64}, {1, 0}, {256, 64}, {255 + 256 * 255, 32}, {2 + 256, 19}};
    for (const auto& c : cases) {
        EXPECT_EQ(VAtanTable[c.index], c.value) << c.index;
    }
    const double pi = std::acos(-1.0);
    for (int ay = 0; ay < 256; ++ay) {
        for (int ax = 0; ax < 256; ++ax) {
            // Entry 0 is pinned to 64 above, whereas atan2(0, 0) gives 0, so the formula cannot
            // check it.
            if (ax == 0 && ay == 0) {
                continue;
            }
            const long expected = std::lround(std::atan2(ay, ax) * 256 / (2 * pi));
            ASSERT_EQ(VAtanTable[ax + 256 * ay], expected) << ax << " " << ay;
        }
    }
}

// The vector sector code finds an angle from the float bounds instead of the table: in the
// octant ay <= ax the entry must be the number of bounds ay passes, the other octant its mirror.
TEST(MatcherTables, AtanBoundsGiveEveryEntry) {
    for (int ay = 0; ay < 256; ++ay) {
        for (int ax = 0; ax < 256; ++ax) {
            const int lo = ax < ay ? ax : ay;
            const int hi = ax < ay ? ay : ax;
            int octant = 0;
            for (float bound : VAtanBounds) {
                octant += static_cast<float>(lo) > static_cast<float>(hi) * bound;
            }
            // The mirrored octant counts back from a quarter turn: (2, 1) passes 19 bounds, so (1,
            // 2) must hold 64 - 19 = 45.
            const int expected = ax == 0 ? 64 : (ay > ax ? 64 - octant : octant);
            ASSERT_EQ(VAtanTable[ax + 256 * ay], expected) << ax << " " << ay;
        }
    }
}

TEST(MatcherTables, SinCosExamplesAndEveryEntry) {
    EXPECT_EQ(VSinTable[1], 245);
    EXPECT_EQ(VSinTable[8], 1951);
    EXPECT_EQ(VSinTable[16], 3827);
    EXPECT_EQ(VSinTable[32], 7071);
    EXPECT_EQ(VSinTable[64], 10000);
    EXPECT_EQ(VCosTable[1], 9997);
    EXPECT_EQ(VCosTable[8], 9808);
    EXPECT_EQ(VCosTable[16], 9239);
    EXPECT_EQ(VCosTable[64], 0);
    EXPECT_EQ(VCosTable[128], -10000);
    const double pi = std::acos(-1.0);
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(VSinTable[i], std::lround(10000 * std::sin(2 * pi * i / 256))) << i;
        ASSERT_EQ(VCosTable[i], std::lround(10000 * std::cos(2 * pi * i / 256))) << i;
    }
}

} // namespace
