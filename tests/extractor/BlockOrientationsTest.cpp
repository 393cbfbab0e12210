/*
 * Checks the per-block orientation and coherence estimate, the marking of bad blocks and the
 * lifetime of VBlockedFeatures. NaiveBlockOrientations recomputes the estimate from gradient sums
 * over each block's neighbourhood, and its grids are compared byte by byte with those of
 * VBlockOrientations. Stripes and a uniform image give results known in advance. VBadBlocksMark
 * runs on the finished grids: it reads the coherence and adds 128 to the orientation of a bad
 * block.
 */
#include "extractor/VBlockOrientations.h"
#include "extractor/VOrientationMoments.h"

#include "OrientationFixtures.h"
#include "core/VError.h"
#include "core/VMemory.h"

#include <gtest/gtest.h>

#include <cmath>

using orientfix::Image;

namespace {

// One byte per 8 x 8 block for each result. The grids start as 0xEE, so blocks that a call did not
// write can be recognised afterwards.
struct Blocks {
    int32_t Width = 0, Height = 0;
    Image O, C;
    explicit Blocks(const Image& b)
        : Width(b.Width / 8), Height(b.Height / 8), O(b.Width / 8, b.Height / 8, 0xEE),
          C(b.Width / 8, b.Height / 8, 0xEE) {}
};

// The block estimate from its definition: moments of the pixels with a gradient in the 3 x 3
// blocks around, divisions written with the rounding of the definition.
void NaiveBlockOrientations(const Image& b, uint8_t minModule, Image& o, Image& c) {
    // Pixels beyond the last whole block are ignored: a width of 43 gives 5 blocks, and columns 40
    // to 42 enter no sum.
    const int32_t bw = b.Width / 8, bh = b.Height / 8;
    for (int32_t by = 0; by < bh; ++by) {
        for (int32_t bx = 0; bx < bw; ++bx) {
            int64_t sxx = 0, syy = 0, sxy = 0;
            // The window spans one block to each side and is clipped to the block grid, so a
            // corner block sums over 2 x 2 blocks instead of 3 x 3.
            for (int32_t y = std::max(by - 1, 0) * 8; y < std::min(by + 2, bh) * 8; ++y) {
                for (int32_t x = std::max(bx - 1, 0) * 8; x < std::min(bx + 2, bw) * 8; ++x) {
                    if (!orientfix::HasGradient(b, x, y)) {
                        continue;
                    }
                    int32_t gx, gy;
                    orientfix::Gradient(b, x, y, &gx, &gy);
                    sxx += gx * gx;
                    syy += gy * gy;
                    sxy += gx * gy;
                }
            }
            const auto divide = [](int64_t s) {
                // 576 is the pixel count of a full 24 x 24 window and stays the divisor for
                // clipped windows too. Adding 288 rounds halves up for positive sums (288 gives 1,
                // 287 gives 0). Negative sums of products are truncated towards zero after the
                // addition: -863 gives 0 and -864 gives -1.
                return static_cast<int64_t>(std::trunc(static_cast<double>(s + 288) / 576.0));
            };
            // The last step uses the library's own moment functions, so this reference is
            // independent only as far as the sums and their rounding.
            o.Rows[by][bx] = VOrientationOfMoments(divide(sxx), divide(sxy), divide(syy));
            c.Rows[by][bx] = VCoherenceOfMoments(divide(sxx), divide(sxy), divide(syy), minModule);
        }
    }
}

TEST(BlockGrid, SizeIsTruncatedEighths) {
    int32_t bw = -1, bh = -1;
    VGetBlockGridSize(400, 500, &bw, &bh);
    EXPECT_EQ(bw, 50);
    EXPECT_EQ(bh, 62);
    VGetBlockGridSize(7, 15, &bw, &bh);
    EXPECT_EQ(bw, 0);
    EXPECT_EQ(bh, 1);
}

TEST(BlockedFeatures, CreateAndFree) {
    VBlockedFeatures* features = nullptr;
    ASSERT_EQ(VBlockedFeaturesCreate(&features), V_OK);
    ASSERT_NE(features, nullptr);
    EXPECT_EQ(features->SingularPoints.Count, 0);
    EXPECT_EQ(features->SingularPoints.Capacity, 16);
    EXPECT_EQ(features->SingularPoints.GrowthDelta, -1);
    EXPECT_EQ(features->SingularPoints.MaxCapacity, 0x7FFFFFFF);
    VBlockedFeaturesFree(features);
    VBlockedFeaturesFree(nullptr);

    EXPECT_EQ(VBlockedFeaturesCreate(nullptr), V_E_ARGUMENT_NULL);
    for (uint32_t failing = 1; failing <= 2; ++failing) {
        // A non-null start value shows that a failed create resets the pointer to null instead of
        // leaving it alone.
        features = reinterpret_cast<VBlockedFeatures*>(1);
        vmemory_internal::FailAllocationAfter(failing);
        EXPECT_EQ(VBlockedFeaturesCreate(&features), V_E_OUT_OF_MEMORY);
        vmemory_internal::FailAllocationAfter(0);
        EXPECT_EQ(features, nullptr);
    }
}

TEST(BlockOrientations, MatchesTheDefinitionOnRandomAndSmoothImages) {
    // The sizes cover a single block, whole multiples of 8, and dimensions with leftover pixels
    // such as 43 x 37.
    const struct {
        int32_t Width, Height;
        uint8_t MinModule;
    } cases[] = {{8, 8, 70}, {16, 24, 0}, {43, 37, 70}, {64, 64, 40}, {81, 90, 120}};
    uint32_t seed = 11;
    for (const auto& c : cases) {
        // Random noise, and a coarse pattern with real ridges (signed Sxy of both signs).
        for (int pattern = 0; pattern < 2; ++pattern) {
            Image b = orientfix::RandomImage(c.Width, c.Height, seed++);
            if (pattern == 1) {
                b.Fill([](int32_t x, int32_t y) {
                    // The values stay within 7..247, so the conversion to bytes does not wrap and
                    // create false edges.
                    return static_cast<int32_t>(127 + 120 * std::sin(0.002 * x * y + 0.3 * x));
                });
            }
            Blocks actual(b), expected(b);
            ASSERT_EQ(VBlockOrientations(b.Width, b.Height, b.Rows, actual.Width, actual.Height,
                                         actual.O.Rows, actual.C.Rows, c.MinModule),
                      V_OK);
            NaiveBlockOrientations(b, c.MinModule, expected.O, expected.C);
            EXPECT_EQ(actual.O.Pixels(), expected.O.Pixels()) << c.Width << "x" << c.Height;
            EXPECT_EQ(actual.C.Pixels(), expected.C.Pixels()) << c.Width << "x" << c.Height;
        }
    }
}

TEST(BlockOrientations, StripesGiveTheirOrientationWithFullCoherence) {
    // Orientation describes the ridge, not the direction of change: grey changing along x means
    // vertical ridges, 64. A half turn is 128 units, and with rows counted downwards the lines x -
    // y = const, falling to the right, have 32.
    const struct {
        int X, Y; // the grey value changes along X x + Y y
        int Orientation;
    } cases[] = {{1, 0, 64}, {0, 1, 0}, {1, 1, 96}, {1, -1, 32}};
    for (const auto& c : cases) {
        Image b(64, 48);
        b.Fill([&c](int32_t x, int32_t y) { return orientfix::Stripe(c.X * x + c.Y * y); });
        Blocks blocks(b);
        ASSERT_EQ(VBlockOrientations(64, 48, b.Rows, blocks.Width, blocks.Height, blocks.O.Rows,
                                     blocks.C.Rows, 70),
                  V_OK);
        for (int32_t by = 0; by < blocks.Height; ++by) {
            for (int32_t bx = 0; bx < blocks.Width; ++bx) {
                EXPECT_EQ(blocks.O.At(bx, by), c.Orientation) << bx << "," << by;
                EXPECT_EQ(blocks.C.At(bx, by), 255) << bx << "," << by;
            }
        }
    }
}

TEST(BlockOrientations, UniformImageGivesOrientation32NoCoherenceAndOnlyBadBlocks) {
    Image b(40, 40, 128);
    Blocks blocks(b);
    // Without gradients all moments are zero. Orientation 32 is then just the value that comes
    // out, and the zero coherence is what marks it as meaningless.
    ASSERT_EQ(VBlockOrientations(40, 40, b.Rows, 5, 5, blocks.O.Rows, blocks.C.Rows, 0), V_OK);
    for (const uint8_t o : blocks.O.Pixels()) {
        EXPECT_EQ(o, 32);
    }
    for (const uint8_t c : blocks.C.Pixels()) {
        EXPECT_EQ(c, 0);
    }
    VBadBlocksMark(5, 5, blocks.O.Rows, blocks.C.Rows, 70);
    for (const uint8_t o : blocks.O.Pixels()) {
        EXPECT_EQ(o, 32 + 128);
    }
}

TEST(BlockOrientations, EmptyGridAndAllocationFailure) {
    Image b(7, 30, 0);
    // A width of 7 holds no whole block, so the grid is 0 x 3 and null output pointers have to be
    // accepted.
    EXPECT_EQ(VBlockOrientations(7, 30, b.Rows, 0, 3, nullptr, nullptr, 70), V_OK);

    Image striped(32, 32);
    striped.Fill([](int32_t x, int32_t) { return orientfix::Stripe(x); });
    Blocks blocks(striped);
    vmemory_internal::FailAllocationAfter(1);
    EXPECT_EQ(VBlockOrientations(32, 32, striped.Rows, 4, 4, blocks.O.Rows, blocks.C.Rows, 70),
              V_E_OUT_OF_MEMORY);
    vmemory_internal::FailAllocationAfter(0);
    // The orientation grid must still hold its initial 0xEE, so nothing was written before the
    // allocation failed.
    for (const uint8_t o : blocks.O.Pixels()) {
        EXPECT_EQ(o, 0xEE);
    }
}

TEST(BadBlocks, MarksBlocksWithFewerThanFiveCoherentNeighbours) {
    // All coherent: corners have 4 blocks in their neighbourhood and are always bad, edges 6,
    // the inside 9.
    Image o(5, 4, 10), c(5, 4, 200);
    VBadBlocksMark(5, 4, o.Rows, c.Rows, 70);
    for (int32_t y = 0; y < 4; ++y) {
        for (int32_t x = 0; x < 5; ++x) {
            const bool corner = (x == 0 || x == 4) && (y == 0 || y == 3);
            EXPECT_EQ(o.At(x, y), corner ? 10 + 128 : 10) << x << "," << y;
        }
    }
    EXPECT_EQ(c.At(0, 0), 200);

    // Strictly greater: a coherence equal to the minimum does not count. The edge block (2, 0)
    // keeps 5 of its 6 with one neighbour at the minimum, and loses with two.
    Image o2(5, 4, 3), c2(5, 4, 200);
    c2.Rows[0][1] = 70;
    VBadBlocksMark(5, 4, o2.Rows, c2.Rows, 70);
    EXPECT_EQ(o2.At(2, 0), 3);
    c2.Rows[1][3] = 70;
    // Needs a fresh orientation grid, because marks are written into it. The block at (2, 0) now
    // has (1, 0) and (3, 1) at the minimum, leaving 4 coherent blocks of 6, one short of five.
    Image o3(5, 4, 3);
    VBadBlocksMark(5, 4, o3.Rows, c2.Rows, 70);
    EXPECT_EQ(o3.At(2, 0), 3 + 128);
    EXPECT_EQ(o3.At(2, 1), 3); // 7 of 9
}

} // namespace
