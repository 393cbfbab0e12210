/*
 * Compares the orientation field with a slow reference that sums the gradient products of each
 * window afresh, takes rounded means over the full window area and turns them into orientation and
 * coherence. The field call works partly in place: b goes in as the grey image and comes out as
 * the coherence, while a receives the orientation. The reference shares the moment functions with
 * the extractor code, so tests with fixed expected values complement it. Other tests cover the
 * area divider alone and the state of both images after a failed allocation.
 */
#include "extractor/VMomentWindows.h"
#include "extractor/VOrientationField.h"
#include "extractor/VOrientationMoments.h"

#include "OrientationFixtures.h"
#include "core/VError.h"
#include "core/VMemory.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <random>

using orientfix::Image;

namespace {

// (s + n / 2) / n truncated toward zero, in 128 bits.
int64_t RoundedMean(int64_t s, int64_t n) {
    // The half is added for negative sums too, so rounding is not symmetric: with n = 3, a sum of
    // 5 gives 6 / 3 = 2, but -5 gives -4 / 3 = -1. The divider has to reproduce exactly this.
    return static_cast<int64_t>((static_cast<__int128>(s) + n / 2) / n);
}

// The field from its definition: every window summed afresh, divided by the full area.
void NaiveOrientationField(const Image& b, int32_t r, uint8_t minModule, Image& a, Image& c) {
    // The divisor is the full window area even where the window is clipped, 169 for r = 6, so
    // missing pixels count as zero gradients and weaken the moments near the border.
    const int64_t n = (2 * static_cast<int64_t>(r) + 1) * (2 * static_cast<int64_t>(r) + 1);
    for (int32_t y = 0; y < b.Height; ++y) {
        for (int32_t x = 0; x < b.Width; ++x) {
            int64_t sxx = 0, syy = 0, sxy = 0;
            // Only inner pixels have a gradient. With a width or height below 3 the range is
            // empty, the sums stay 0 and no gradient is read.
            for (int32_t v = std::max(y - r, 1); v <= std::min(y + r, b.Height - 2); ++v) {
                for (int32_t u = std::max(x - r, 1); u <= std::min(x + r, b.Width - 2); ++u) {
                    int32_t gx, gy;
                    orientfix::Gradient(b, u, v, &gx, &gy);
                    sxx += gx * gx;
                    syy += gy * gy;
                    sxy += gx * gy;
                }
            }
            const int64_t ma = RoundedMean(sxx, n), mb = RoundedMean(sxy, n),
                          mc = RoundedMean(syy, n);
            a.Rows[y][x] = VOrientationOfMoments(ma, mb, mc);
            c.Rows[y][x] = VCoherenceOfMoments(ma, mb, mc, minModule);
        }
    }
}

TEST(AreaDivider, RoundsAndTruncatesLikeTheDivision) {
    std::mt19937_64 random(3);
    // Every divisor up to 300 is tried, then every 37th, which keeps the run short while still
    // mixing odd and even areas.
    for (uint64_t n = 1; n <= 3000; n += (n < 300 ? 1 : 37)) {
        const VAreaDivider divider(n);
        // The negative edges sit where truncation and flooring part: for n = 3 the sum -2 becomes
        // -1 / 3, which is 0 and not -1. The largest ones depend on n, as quotients of the
        // unsigned 64-bit range.
        const int64_t edges[] = {0,
                                 1,
                                 -1,
                                 static_cast<int64_t>(n / 2),
                                 -static_cast<int64_t>(n / 2),
                                 -static_cast<int64_t>(n / 2) - 1,
                                 INT64_C(1) << 61,
                                 -(INT64_C(1) << 61),
                                 static_cast<int64_t>(UINT64_MAX / n) - 1,
                                 static_cast<int64_t>(UINT64_MAX / n / 2)};
        for (const int64_t sum : edges) {
            ASSERT_EQ(divider.Divide(sum), RoundedMean(sum, static_cast<int64_t>(n)))
                << sum << " / " << n;
        }
        for (int k = 0; k < 2000; ++k) {
            // The shift of 2 to 61 bits varies the magnitude from a few units to just below 2^62,
            // so small sums are drawn as well as huge ones.
            const int64_t sum =
                static_cast<int64_t>(random() >> (2 + random() % 60)) * (random() & 1 ? 1 : -1);
            ASSERT_EQ(divider.Divide(sum), RoundedMean(sum, static_cast<int64_t>(n)))
                << sum << " / " << n;
        }
    }
}

TEST(OrientationField, MatchesTheDefinitionForEverySizeAndRadius) {
    // The first two sizes have no inner pixel and 3 x 3 has exactly one. Radius 40 reaches past
    // every image here.
    const struct { int32_t Width, Height; } sizes[] = {{1, 1}, {2, 3}, {3, 3}, {16, 16}, {37, 29}};
    uint32_t seed = 21;
    for (const auto& size : sizes) {
        for (const int32_t r : {0, 1, 3, 6, 40}) {
            for (int pattern = 0; pattern < 2; ++pattern) {
                Image b = orientfix::RandomImage(size.Width, size.Height, seed++);
                if (pattern == 1) {
                    // The sine stays between 7 and 247, so the cast to a grey value never wraps.
                    // It gives structured gradients in place of the noise.
                    b.Fill([](int32_t x, int32_t y) {
                        return static_cast<int32_t>(127 + 120 * std::sin(0.05 * x * y + 0.4 * y));
                    });
                }
                // Keeps the grey values apart from b, which the field call overwrites with the
                // coherence.
                const Image grey(b);
                Image a(size.Width, size.Height), expectedA(size.Width, size.Height),
                    expectedC(size.Width, size.Height);
                NaiveOrientationField(grey, r, 20, expectedA, expectedC);
                ASSERT_EQ(VOrientationField(size.Width, size.Height, b.Rows, a.Rows, r, 20), V_OK);
                EXPECT_EQ(a.Pixels(), expectedA.Pixels())
                    << size.Width << "x" << size.Height << " r " << r;
                EXPECT_EQ(b.Pixels(), expectedC.Pixels())
                    << size.Width << "x" << size.Height << " r " << r;
            }
        }
    }
}

// Without gradients all three moments are 0; 32 is the orientation reported for that case.
TEST(OrientationField, UniformImageGives32AndNoCoherence) {
    Image b(30, 20, 90), a(30, 20);
    ASSERT_EQ(VOrientationField(30, 20, b.Rows, a.Rows, 6, 70), V_OK);
    for (const uint8_t o : a.Pixels()) {
        ASSERT_EQ(o, 32);
    }
    for (const uint8_t c : b.Pixels()) {
        ASSERT_EQ(c, 0);
    }
}

TEST(OrientationField, StripesGiveTheirOrientationAndBordersAreDiluted) {
    Image b(40, 40), a(40, 40);
    b.Fill([](int32_t x, int32_t) { return orientfix::Stripe(x); });
    // Every pixel with a gradient has |gx| = 1530, the most there is, so only undiluted
    // windows reach the highest minimum module.
    ASSERT_EQ(VOrientationField(40, 40, b.Rows, a.Rows, 6, 255), V_OK);
    for (int32_t y = 0; y < 40; ++y) {
        for (int32_t x = 0; x < 40; ++x) {
            EXPECT_EQ(a.At(x, y), 64) << x << "," << y;
        }
    }
    // With r = 6 the window of pixel 7 spans 1 to 13, the first that lies wholly on inner pixels.
    // At pixel 6 it takes in column 0, so only 12 of 13 columns contribute and the mean falls
    // below the minimum module.
    EXPECT_EQ(b.At(20, 20), 255);
    EXPECT_EQ(b.At(7, 7), 255);
    // Near the border the window holds fewer pixels with a gradient than its area.
    EXPECT_EQ(b.At(6, 20), 0);
    EXPECT_EQ(b.At(0, 0), 0);
}

TEST(OrientationField, HugeWindowDilutesEverythingToNothing) {
    Image b = orientfix::RandomImage(12, 9, 5);
    Image a(12, 9);
    // The window area is (2^32 - 1)^2, which fits only an unsigned 64-bit integer, so the signed
    // reference cannot be used here. At most 10 x 7 inner pixels contribute, and their mean rounds
    // to 0. The minimum module of 0 shows that the zero coherence comes from the moments and not
    // from the threshold.
    ASSERT_EQ(VOrientationField(12, 9, b.Rows, a.Rows, INT32_MAX, 0), V_OK);
    for (const uint8_t o : a.Pixels()) {
        ASSERT_EQ(o, 32);
    }
    for (const uint8_t c : b.Pixels()) {
        ASSERT_EQ(c, 0);
    }
}

TEST(OrientationField, WideWindowSumsNeedMoreThan32Bits) {
    // A 31 x 31 window of full-contrast gradients (r = 15): the 32-bit sums of the original
    // design would wrap; the orientation must stay that of the stripes.
    Image b(64, 64), a(64, 64);
    b.Fill([](int32_t x, int32_t y) { return orientfix::Stripe(x + y); });
    const Image grey(b);
    Image expectedA(64, 64), expectedC(64, 64);
    NaiveOrientationField(grey, 15, 70, expectedA, expectedC);
    ASSERT_EQ(VOrientationField(64, 64, b.Rows, a.Rows, 15, 70), V_OK);
    EXPECT_EQ(a.Pixels(), expectedA.Pixels());
    EXPECT_EQ(b.Pixels(), expectedC.Pixels());
    // Fixed values check the result independently of the reference. The window of (32, 32) spans
    // 17 to 47 on both axes, clear of the border, so the coherence is undiluted.
    EXPECT_EQ(a.At(32, 32), 96);
    EXPECT_EQ(b.At(32, 32), 255);
}

TEST(OrientationField, AllocationFailureLeavesBothImagesUnchanged) {
    // Each failing allocation leaves both images as they were, up to the count at which none
    // fails: all the memory is taken before a pixel changes.
    for (const int32_t r : {6, 20}) {
        uint32_t failing = 1;
        // The bound ends the loop even if the call never succeeds; failing would then be 17 and
        // the final check would report it.
        for (; failing <= 16; ++failing) {
            // The fill value 7 makes any early write to the orientation image visible.
            Image b = orientfix::RandomImage(20, 20, failing), a(20, 20, 7);
            const std::vector<uint8_t> grey = b.Pixels();
            vmemory_internal::FailAllocationAfter(failing);
            const VResult result = VOrientationField(20, 20, b.Rows, a.Rows, r, 70);
            // The countdown is ended before the result is examined, so that a success cannot leave
            // it pending for later allocations.
            vmemory_internal::FailAllocationAfter(0);
            if (result == V_OK) {
                break;
            }
            EXPECT_EQ(result, V_E_OUT_OF_MEMORY);
            EXPECT_EQ(b.Pixels(), grey);
            EXPECT_EQ(a.Pixels(), std::vector<uint8_t>(400, 7));
        }
        // Count 1 fails and count 2 succeeds, so the loop stops at 2 for both radii, including 20,
        // whose window is wider than the image.
        EXPECT_EQ(failing, 2u) << "r " << r; // one allocation
    }
}

} // namespace
