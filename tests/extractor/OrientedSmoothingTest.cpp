#include "extractor/VOrientationMoments.h"
#include "extractor/VOrientedSmoothing.h"

#include "EnhancementFixtures.h"

#include "core/VError.h"
#include "core/VMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace {

using enhancement_test::Image;
using enhancement_test::TestSizes;

const VSmoothingKernels& K = VOrientedSmoothingKernels;

// The kernel straight from its definition, with the taps outside the image left out.
uint8_t KernelOracle(const Image& p, int32_t x, int32_t y, int32_t o) {
    // The centre pixel always takes part, so den is never zero. With orientation 0 at (0, 0) the
    // pixels (1, 0) and (2, 0) add 5151 each, their mirrors fall outside, and den ends at 15453
    // instead of 25755.
    int64_t num = int64_t{K.Centre[o]} * p.At(x, y), den = K.Centre[o];
    for (int32_t i = 0; i < K.TapCount[o]; ++i) {
        const int32_t dx = K.TapDx[o][i], dy = K.TapDy[o][i], w = K.TapWeight[o][i];
        for (int32_t sign : {1, -1}) {
            const int32_t u = x + sign * dx, v = y + sign * dy;
            if (u >= 0 && u < p.Width() && v >= 0 && v < p.Height()) {
                num += int64_t{w} * p.At(u, v);
                den += w;
            }
        }
    }
    return static_cast<uint8_t>(num / den);
}

std::vector<uint8_t> SmoothingOracle(const Image& image, const Image& a) {
    Image out(image.Width(), image.Height());
    // The result goes to a separate image because the neighbours of a pixel must still hold their
    // unsmoothed values when its kernel reads them.
    out.ForEach([&](int32_t x, int32_t y) { return KernelOracle(image, x, y, a.At(x, y) & 0x7F); });
    return out.Pixels();
}

// Orientations of the image from gradient moments summed naively over each window, divided
// by the full window area with rounding.
Image OrientationOracle(const Image& p, int32_t r) {
    const int32_t w = p.Width(), h = p.Height();
    // The vectors start at zero, and the outermost rows and columns keep that value: the loops
    // skip them because the 3x3 operator would read outside the image. An image with fewer than
    // three rows or columns has no gradient at all.
    std::vector<int64_t> gxx(static_cast<size_t>(w) * h), gyy(gxx.size()), gxy(gxx.size());
    for (int32_t y = 1; y < h - 1; ++y) {
        for (int32_t x = 1; x < w - 1; ++x) {
            const int32_t gx = 4 * (p.At(x + 1, y) - p.At(x - 1, y)) +
                               (p.At(x + 1, y - 1) - p.At(x - 1, y - 1)) +
                               (p.At(x + 1, y + 1) - p.At(x - 1, y + 1));
            const int32_t gy = 4 * (p.At(x, y + 1) - p.At(x, y - 1)) +
                               (p.At(x - 1, y + 1) - p.At(x - 1, y - 1)) +
                               (p.At(x + 1, y + 1) - p.At(x + 1, y - 1));
            const size_t i = static_cast<size_t>(y) * w + x;
            // Each component is at most 6 * 255 = 1530 in size, so a product is at most 2340900
            // and fits in int32_t before it is widened.
            gxx[i] = gx * gx;
            gyy[i] = gy * gy;
            gxy[i] = gx * gy;
        }
    }
    // For r = INT32_MAX the window side is 4294967295, and its square, about 1.8e19, does not fit
    // in int64_t.
    const __int128 n = static_cast<__int128>(2 * int64_t{r} + 1) * (2 * int64_t{r} + 1);
    const auto divide = [n](int64_t sum) {
        // Only the mixed sum can be negative, and there the division truncates toward zero after n
        // / 2 is added. With r = 1, n is 9: a sum of 5 gives 9 / 9 = 1, while -5 gives -1 / 9 = 0.
        // The filter has to match this exactly.
        return static_cast<int32_t>((static_cast<__int128>(sum) + n / 2) / n);
    };
    Image out(w, h);
    out.ForEach([&](int32_t x, int32_t y) {
        int64_t sxx = 0, syy = 0, sxy = 0;
        // The bounds are 64-bit because x + r would overflow int32_t for the largest radius.
        // Clipping shortens the sum but leaves the divisor n at the full window area.
        for (int64_t v = std::max<int64_t>(0, y - int64_t{r});
             v <= std::min<int64_t>(h - 1, y + int64_t{r}); ++v) {
            for (int64_t u = std::max<int64_t>(0, x - int64_t{r});
                 u <= std::min<int64_t>(w - 1, x + int64_t{r}); ++u) {
                const size_t i = static_cast<size_t>(v) * w + static_cast<size_t>(u);
                sxx += gxx[i];
                syy += gyy[i];
                sxy += gxy[i];
            }
        }
        // The conversion from moments to an orientation is the library's own, so this oracle
        // checks the window sums and not the angle; the OrientationOfMoments test covers that
        // step.
        return static_cast<uint8_t>(VOrientationOfMoments(divide(sxx), divide(sxy), divide(syy)));
    });
    return out;
}

std::vector<uint8_t> FilteringOracle(const Image& start, int32_t r, int32_t iterations) {
    Image image(start);
    for (int32_t i = 0; i < iterations; ++i) {
        // Every round measures the orientations again on the output of the round before, so they
        // must be complete before the image is replaced.
        const Image orientations = OrientationOracle(image, r);
        image.Assign(SmoothingOracle(image, orientations));
    }
    return image.Pixels();
}

TEST(SmoothingKernels, EveryRowSumsTo25755) {
    for (int32_t o = 0; o < 128; ++o) {
        int32_t sum = K.Centre[o];
        ASSERT_GE(K.TapCount[o], 2);
        ASSERT_LE(K.TapCount[o], 6);
        EXPECT_GE(K.Centre[o], 5151);
        EXPECT_LE(K.Centre[o], 5993);
        for (int32_t i = 0; i < K.TapCount[o]; ++i) {
            // A tap stands for itself and its mirror through the centre, so the table stores only
            // offsets with dy <= 0. The reach of 3 means that pixels at least 3 away from every
            // border use the full kernel.
            EXPECT_LE(K.TapDy[o][i], 0) << o;
            EXPECT_LE(std::abs(K.TapDx[o][i]), 3) << o;
            EXPECT_GE(K.TapDy[o][i], -3) << o;
            EXPECT_NE(K.TapWeight[o][i], 0) << o;
            // The weight counts twice, once for each mirrored pixel. The total 25755 is 5 * 5151,
            // the five equal weights of the horizontal and vertical kernels.
            sum += 2 * K.TapWeight[o][i];
        }
        EXPECT_EQ(sum, 25755) << "orientation " << o;
    }
}

// The kernel as a map from pixel offsets to weights.
std::set<std::tuple<int32_t, int32_t, int32_t>> Weights(int32_t o) {
    // A set compares kernels regardless of the order in which the table lists their taps.
    std::set<std::tuple<int32_t, int32_t, int32_t>> weights{{0, 0, K.Centre[o]}};
    for (int32_t i = 0; i < K.TapCount[o]; ++i) {
        weights.insert({K.TapDx[o][i], K.TapDy[o][i], K.TapWeight[o][i]});
        weights.insert({-K.TapDx[o][i], -K.TapDy[o][i], K.TapWeight[o][i]});
    }
    return weights;
}

TEST(SmoothingKernels, SymmetriesOfTheGrid) {
    EXPECT_EQ(Weights(0),
              (std::set<std::tuple<int32_t, int32_t, int32_t>>{
                  {0, 0, 5151}, {-2, 0, 5151}, {2, 0, 5151}, {-1, 0, 5151}, {1, 0, 5151}}));
    EXPECT_EQ(Weights(64),
              (std::set<std::tuple<int32_t, int32_t, int32_t>>{
                  {0, 0, 5151}, {0, -2, 5151}, {0, 2, 5151}, {0, -1, 5151}, {0, 1, 5151}}));
    // Mirroring at the grid diagonal swaps dx and dy and turns orientation o into 64 - o, so 40 is
    // checked against 24.
    for (int32_t o = 33; o <= 64; ++o) {
        std::set<std::tuple<int32_t, int32_t, int32_t>> swapped;
        for (auto [dx, dy, w] : Weights(64 - o)) {
            swapped.insert({dy, dx, w});
        }
        EXPECT_EQ(Weights(o), swapped) << o;
    }
    // Flipping the image vertically negates dy and turns orientation o into 128 - o, so 96 is
    // checked against 32.
    for (int32_t o = 65; o < 128; ++o) {
        std::set<std::tuple<int32_t, int32_t, int32_t>> flipped;
        for (auto [dx, dy, w] : Weights(128 - o)) {
            flipped.insert({dx, -dy, w});
        }
        EXPECT_EQ(Weights(o), flipped) << o;
    }
    // A row of the literal table: orientation 18.
    EXPECT_EQ(K.Centre[18], 5693);
    ASSERT_EQ(K.TapCount[18], 5);
    EXPECT_EQ(K.TapDx[18][2], 0);
    EXPECT_EQ(K.TapDy[18][2], -1);
    EXPECT_EQ(K.TapWeight[18][2], 2);
}

TEST(OrientedSmoothing, MatchesTheKernelDefinition) {
    uint32_t seed = 1;
    for (const auto& size : TestSizes()) {
        Image image(size.Width, size.Height);
        image.Random(seed++);
        Image a(size.Width, size.Height);
        a.Random(seed++); // every orientation, with and without the bad-area bit
        const std::vector<uint8_t> expected = SmoothingOracle(image, a);
        ASSERT_EQ(VOrientedSmoothing(size.Width, size.Height, image.Get(), a.Get()), V_OK);
        EXPECT_EQ(image.Pixels(), expected) << size.Width << "x" << size.Height;
    }
}

TEST(OrientedSmoothing, EveryOrientationInside) {
    // All 128 kernels on the inner pixels of one image, against the definition.
    Image image(140, 12);
    image.Random(77);
    Image a(140, 12);
    // The inner columns 3 to 136 hold 134 consecutive values, so each inner row meets all 128
    // orientations. The term 128 * y toggles bit 7 from one row to the next.
    a.ForEach([](int32_t x, int32_t y) { return static_cast<uint8_t>((x + 128 * y) & 0xFF); });
    const std::vector<uint8_t> expected = SmoothingOracle(image, a);
    ASSERT_EQ(VOrientedSmoothing(140, 12, image.Get(), a.Get()), V_OK);
    EXPECT_EQ(image.Pixels(), expected);
}

TEST(OrientedSmoothing, SlowlyTurningOrientationsMatchTheDefinition) {
    // Orientations that stay within a quarter turn for stretches, as the filters produce
    // them: the vector loop takes 16 pixels at once where they share one set of tap positions,
    // or two sets of 8, and leaves 8 that share none to the scalar loop. Rows of several
    // kinds: a slow sweep over one quarter with its ends (0, 32, 64, 96, 127); noise within a
    // quarter; values around the ends; a quarter per 8 pixels; a quarter per 8 pixels with
    // every other 8 random; and noise within a quarter with the bad-area bit. The extremes 0
    // and 255 of the image give the largest tap differences.
    Image image(150, 48);
    image.Random(5);
    for (int32_t x = 0; x < 150; x += 7) {
        image.At(x, 20) = 255;
        image.At(x, 21) = 0;
    }
    Image a(150, 48);
    std::mt19937 random(8);
    a.ForEach([&random](int32_t x, int32_t y) {
        const int32_t kind = (y / 4) % 6;
        // The inner pixels start at x = 3, and so do the halves of 8 there.
        const int32_t half = (x + 5) / 8;
        const int32_t quarter = kind >= 3 && kind <= 4 ? (half + y) % 4 : y % 4;
        const int32_t noise = static_cast<int32_t>(random() % 33);
        int32_t o = 32 * quarter;
        if (kind == 0) {
            o += (x / 5) % 33;
        } else if (kind == 2) {
            o += (x / 40) * 16 - 1 + noise % 3;
        } else if (kind == 4 && half % 2 == 1) {
            o = static_cast<int32_t>(random() % 128);
        } else {
            o += noise;
        }
        return static_cast<uint8_t>((o & 127) | (kind == 5 ? 128 : 0));
    });
    const std::vector<uint8_t> expected = SmoothingOracle(image, a);
    ASSERT_EQ(VOrientedSmoothing(150, 48, image.Get(), a.Get()), V_OK);
    EXPECT_EQ(image.Pixels(), expected);
}

TEST(OrientedSmoothing, DivisionByTheKernelSumIsExact) {
    // The upper limit, 6567525, is the numerator of a full kernel on an all-255 image. Every value
    // up to it is tried, so no rounding slip can hide between samples.
    for (uint32_t num = 0; num <= 255u * 25755u; ++num) {
        ASSERT_EQ(VDivideByKernelSum(num), num / 25755u) << num;
    }
}

TEST(OrientedSmoothing, HorizontalAndVerticalFivePixelMeans) {
    Image image(12, 12);
    image.Random(3);
    const Image original(image);
    Image horizontal(12, 12, 0);
    ASSERT_EQ(VOrientedSmoothing(12, 12, image.Get(), horizontal.Get()), V_OK);
    // From 3 to 8 the whole kernel lies inside. All five weights are 5151, so 5151 * sum / 25755
    // truncates to the same value as sum / 5.
    for (int32_t y = 3; y < 9; ++y) {
        for (int32_t x = 3; x < 9; ++x) {
            int32_t sum = 0;
            for (int32_t d = -2; d <= 2; ++d) {
                sum += original.At(x + d, y);
            }
            EXPECT_EQ(image.At(x, y), sum / 5);
        }
    }
    // Corner with o = 0: only (1, 0) and (2, 0) are inside, den = 3 * 5151.
    EXPECT_EQ(image.At(0, 0), (original.At(0, 0) + original.At(1, 0) + original.At(2, 0)) / 3);

    // The first call overwrote the image, so the vertical case starts again from the saved pixels.
    image.Assign(original.Pixels());
    Image vertical(12, 12, 64 | 0x80);
    ASSERT_EQ(VOrientedSmoothing(12, 12, image.Get(), vertical.Get()), V_OK);
    for (int32_t y = 3; y < 9; ++y) {
        for (int32_t x = 3; x < 9; ++x) {
            int32_t sum = 0;
            for (int32_t d = -2; d <= 2; ++d) {
                sum += original.At(x, y + d);
            }
            EXPECT_EQ(image.At(x, y), sum / 5);
        }
    }
}

TEST(OrientedSmoothing, BadAreaBitIsIgnored) {
    Image image(30, 20);
    image.Random(8);
    Image copy(image);
    Image a(30, 20);
    // Values stop at 127 so that bit 7 is clear here, and setting it below is the only difference
    // between the two orientation images.
    a.Random(9, 0, 127);
    Image marked(a);
    marked.ForEach([&](int32_t x, int32_t y) { return static_cast<uint8_t>(a.At(x, y) | 0x80); });
    ASSERT_EQ(VOrientedSmoothing(30, 20, image.Get(), a.Get()), V_OK);
    ASSERT_EQ(VOrientedSmoothing(30, 20, copy.Get(), marked.Get()), V_OK);
    EXPECT_EQ(image.Pixels(), copy.Pixels());
}

TEST(OrientationOfMoments, AxesDiagonalsAndFlatWindows) {
    EXPECT_EQ(VOrientationOfMoments(0, 0, 0), 32);       // no gradient
    EXPECT_EQ(VOrientationOfMoments(500, 0, 0), 64);     // gradient along x: vertical ridges
    EXPECT_EQ(VOrientationOfMoments(0, 0, 500), 0);      // gradient along y: horizontal ridges
    EXPECT_EQ(VOrientationOfMoments(100, 100, 100), 96); // gradient along x + y
    EXPECT_EQ(VOrientationOfMoments(100, -100, 100), 32);
}

TEST(OrientationFiltering, MatchesTheDefinition) {
    uint32_t seed = 50;
    for (const auto& size : TestSizes()) {
        // Radius 0 makes the window a single pixel. At INT32_MAX the divisor dwarfs every sum, so
        // all the mean moments round to 0 and each pixel gets orientation 32.
        for (int32_t r : {0, 1, 6, 15, 60, INT32_MAX}) {
            Image image(size.Width, size.Height);
            image.Random(seed++);
            const std::vector<uint8_t> expected = FilteringOracle(image, r, 2);
            ASSERT_EQ(VOrientationFiltering(size.Width, size.Height, image.Get(), r, 2), V_OK);
            EXPECT_EQ(image.Pixels(), expected) << size.Width << "x" << size.Height << " r " << r;
        }
    }
}

TEST(OrientationFiltering, BinaryRidgesAndWideSums) {
    // A binary image of ridges in two directions: full-contrast gradients make the largest
    // products, so a window of radius 20 needs sums wider than 32 bits.
    Image image(64, 48);
    image.ForEach([](int32_t x, int32_t y) {
        return static_cast<uint8_t>(x < 32 ? ((x / 3) & 1 ? 255 : 0) : ((x + y) / 4 & 1 ? 255 : 0));
    });
    // A full window can sum to (2r + 1)^2 * 2340900. For r = 14 that is 1968696900, which still
    // fits in int32_t; for r = 20 it is 3935052900, which does not.
    for (int32_t r : {6, 14, 20}) {
        Image work(image);
        const std::vector<uint8_t> expected = FilteringOracle(work, r, 3);
        ASSERT_EQ(VOrientationFiltering(64, 48, work.Get(), r, 3), V_OK);
        EXPECT_EQ(work.Pixels(), expected) << r;
    }
}

TEST(OrientationFiltering, UniformImageAndNoIterationsLeaveTheImage) {
    Image image(20, 20, 90);
    ASSERT_EQ(VOrientationFiltering(20, 20, image.Get(), 6, 3), V_OK);
    EXPECT_EQ(image.Pixels(), std::vector<uint8_t>(400, 90));
    image.Random(4);
    const std::vector<uint8_t> before = image.Pixels();
    ASSERT_EQ(VOrientationFiltering(20, 20, image.Get(), 6, 0), V_OK);
    EXPECT_EQ(image.Pixels(), before);
    Image a(20, 20, 0);
    ASSERT_EQ(VOrientedSmoothing(20, 20, image.Get(), a.Get()), V_OK);
    // On a uniform image num is 90 * den, so the quotient is exactly 90 even at the borders, where
    // taps are left out.
    image.Fill(90);
    ASSERT_EQ(VOrientedSmoothing(20, 20, image.Get(), a.Get()), V_OK);
    EXPECT_EQ(image.Pixels(), std::vector<uint8_t>(400, 90));
}

TEST(OrientedSmoothing, OutOfMemoryLeavesTheImage) {
    Image image(30, 20);
    image.Random(11);
    Image a(30, 20);
    a.Random(12);
    const std::vector<uint8_t> before = image.Pixels();
    // Every allocation that fails leaves the image as it was, up to the first count at which
    // none fails: all the memory, of all three rounds, is taken before a pixel changes.
    const auto failuresLeaveTheImage = [&](const auto& call) {
        uint32_t failing = 1;
        for (; failing <= 16; ++failing) {
            vmemory_internal::FailAllocationAfter(failing);
            const VResult result = call();
            vmemory_internal::FailAllocationAfter(0);
            if (result == V_OK) {
                break;
            }
            EXPECT_EQ(result, V_E_OUT_OF_MEMORY);
            EXPECT_EQ(image.Pixels(), before) << "allocation " << failing;
        }
        image.Assign(before);
        return failing - 1; // the allocations made
    };
    for (int32_t r : {6, 20}) {
        EXPECT_EQ(
            failuresLeaveTheImage([&] { return VOrientationFiltering(30, 20, image.Get(), r, 3); }),
            1u)
            << "r " << r;
    }
    EXPECT_EQ(
        failuresLeaveTheImage([&] { return VOrientedSmoothing(30, 20, image.Get(), a.Get()); }),
        1u);
}

} // namespace
