/*
 * Checks VComputeG against a direct count on a grid of twice the image resolution. The value is
 * the share, scaled to 0..255, of unmasked positions whose weighted 2x2 sum is neither almost
 * black nor almost white.
 */
#include "extractor/VRecordG.h"

#include "EnhancementFixtures.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using enhancement_test::Image;
using enhancement_test::TestSizes;

uint8_t RecordGOracle(const Image& p, const Image& a) {
    uint64_t counted = 0, edges = 0;
    // Starting at 1 and ending at 2 * size - 2 keeps x2 and y2 inside the image.
    for (int32_t Y = 1; Y <= 2 * p.Height() - 2; ++Y) {
        for (int32_t X = 1; X <= 2 * p.Width() - 2; ++X) {
            const int32_t x = X / 2, y = Y / 2;
            // Only the nearest pixel's bit 7 decides; masked neighbours still add to the sum.
            if (a.At(x, y) & 0x80) {
                continue;
            }
            // An odd position leans to the next pixel, an even one to the previous: X = 3 gives x
            // = 1, x2 = 2, and X = 4 gives x = 2, x2 = 1.
            const int32_t x2 = (X & 1) ? x + 1 : x - 1, y2 = (Y & 1) ? y + 1 : y - 1;
            const int32_t s = 4 * p.At(x, y) + 2 * p.At(x2, y) + 2 * p.At(x, y2) + p.At(x2, y2);
            ++counted;
            // The weights add up to 9, so s runs to 2295. Four pixels of 1 give 9 and count; four
            // of 255 give 2295 and do not.
            edges += s >= 9 && s <= 2286;
        }
    }
    return counted == 0 ? 0 : static_cast<uint8_t>(255 * edges / counted);
}

TEST(RecordG, PartExamples) {
    Image a(8, 8, 0);
    Image stripes(8, 8);
    // Of the 14 positions across, 3, 4, 7, 8, 11 and 12 straddle a stripe border.
    stripes.ForEach([](int32_t x, int32_t) { return (x / 2) & 1 ? 255 : 0; });
    EXPECT_EQ(VComputeG(8, 8, stripes.Get(), a.Get()), 109); // 255 * 6 / 14

    Image checkerboard(8, 8);
    checkerboard.ForEach([](int32_t x, int32_t y) { return (x + y) & 1 ? 255 : 0; });
    EXPECT_EQ(VComputeG(8, 8, checkerboard.Get(), a.Get()), 255);

    Image uniform(8, 8, 255);
    EXPECT_EQ(VComputeG(8, 8, uniform.Get(), a.Get()), 0);

    // With every position masked nothing is counted, and the result is 0 instead of a division by
    // zero.
    Image bad(8, 8, 0x80 | 17);
    EXPECT_EQ(VComputeG(8, 8, checkerboard.Get(), bad.Get()), 0);

    // Fewer than two rows or columns: no position is visited.
    Image row(8, 1), column(1, 8), rowA(8, 1, 0), columnA(1, 8, 0);
    row.ForEach([](int32_t x, int32_t) { return x & 1 ? 255 : 0; });
    column.ForEach([](int32_t, int32_t y) { return y & 1 ? 255 : 0; });
    EXPECT_EQ(VComputeG(8, 1, row.Get(), rowA.Get()), 0);
    EXPECT_EQ(VComputeG(1, 8, column.Get(), columnA.Get()), 0);
}

TEST(RecordG, MatchesTheDefinitionAndChangesNothing) {
    uint32_t seed = 1;
    for (const auto& size : TestSizes()) {
        Image binary(size.Width, size.Height);
        binary.Random(seed++, 0, 1);
        binary.ForEach([&](int32_t x, int32_t y) { return binary.At(x, y) ? 255 : 0; });
        Image a(size.Width, size.Height);
        a.Random(seed++);
        const auto binaryBefore = binary.Pixels();
        const auto aBefore = a.Pixels();
        EXPECT_EQ(VComputeG(size.Width, size.Height, binary.Get(), a.Get()),
                  RecordGOracle(binary, a));
        EXPECT_EQ(binary.Pixels(), binaryBefore);
        EXPECT_EQ(a.Pixels(), aBefore);
    }
    // Grey values: only edge sums 9 .. 2286 count.
    Image grey(30, 25);
    grey.Random(99);
    Image a(30, 25, 3);
    EXPECT_EQ(VComputeG(30, 25, grey.Get(), a.Get()), RecordGOracle(grey, a));
}

} // namespace
