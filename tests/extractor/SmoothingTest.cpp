/*
 * Checks the box smoothing, the local normalization and the 3 x 3 smoothing byte for byte against
 * slow references. On small images the expected pixels come from plain loops over each window; on
 * large ones a summed-area table gives the same window sums at a cost that does not grow with the
 * radius. The box smoothing and the normalization write over an image they read, so the expected
 * pixels are computed first and the filter is called afterwards. Hand-computed cases pin rounding
 * and clipping, and the last test lets one allocation after another fail.
 */
#include "extractor/VSmoothing.h"

#include "OrientationFixtures.h"
#include "core/VError.h"
#include "core/VMemory.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <vector>

using orientfix::Image;
using orientfix::RandomImage;

namespace {

// The clipped mean of the window, straight from the definition.
std::vector<uint8_t> NaiveBoxSmooth(const Image& image, int64_t r) {
    // Coordinates are widened to 64 bits before r is added or subtracted, so a radius near
    // INT32_MAX cannot overflow. For r >= 0 the window holds at least the pixel itself, so n is
    // never 0.
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < image.Height; ++y) {
        for (int32_t x = 0; x < image.Width; ++x) {
            uint64_t sum = 0, n = 0;
            for (int64_t v = std::max<int64_t>(0, y - r);
                 v <= std::min<int64_t>(image.Height - 1, y + r); ++v) {
                for (int64_t u = std::max<int64_t>(0, x - r);
                     u <= std::min<int64_t>(image.Width - 1, x + r); ++u) {
                    sum += image.At(static_cast<int32_t>(u), static_cast<int32_t>(v));
                    ++n;
                }
            }
            out.push_back(static_cast<uint8_t>(sum / n));
        }
    }
    return out;
}

// Reference for VNormalize: m, the mean absolute difference of i and a over the clipped window,
// spans a range from a - m to a + m around the local mean. The range is cut to 0..255 and the grey
// value is stretched from it to 0..255. Integer division truncates both the mean and the quotient,
// and the filter has to truncate alike to match.
std::vector<uint8_t> NaiveNormalize(const Image& i, const Image& a, int64_t r) {
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < i.Height; ++y) {
        for (int32_t x = 0; x < i.Width; ++x) {
            uint64_t sum = 0, n = 0;
            for (int64_t v = std::max<int64_t>(0, y - r);
                 v <= std::min<int64_t>(i.Height - 1, y + r); ++v) {
                for (int64_t u = std::max<int64_t>(0, x - r);
                     u <= std::min<int64_t>(i.Width - 1, x + r); ++u) {
                    const int32_t uu = static_cast<int32_t>(u), vv = static_cast<int32_t>(v);
                    sum += static_cast<uint64_t>(std::abs(i.At(uu, vv) - a.At(uu, vv)));
                    ++n;
                }
            }
            const int32_t m = static_cast<int32_t>(sum / n);
            const int32_t s = a.At(x, y), value = i.At(x, y);
            const int32_t lo = std::max(s - m, 0), hi = std::min(s + m, 255);
            int32_t result;
            // Since s lies in 0..255, lo and hi meet only when m is 0. This case must be tested
            // first: with s = value = 110 and m = 0 the next branch would see value <= lo and give
            // 0 instead of 110.
            if (hi == lo) {
                result = value;
            } else if (value <= lo) {
                result = 0;
            } else if (value >= hi) {
                result = 255;
            } else {
                // Here value lies strictly between lo and hi, so the divisor is at least 2 and the
                // result stays below 255. With lo = 100, hi = 120 and value = 105 it is 5 * 255 /
                // 20 = 63.
                result = (value - lo) * 255 / (hi - lo);
            }
            out.push_back(static_cast<uint8_t>(result));
        }
    }
    return out;
}

// The weights table of the 3 x 3 smoothing, position by position.
std::vector<uint8_t> NaiveSmooth3x3(const Image& s) {
    std::vector<uint8_t> out;
    for (int32_t y = 0; y < s.Height; ++y) {
        for (int32_t x = 0; x < s.Width; ++x) {
            // An inner pixel has all eight neighbours, and its weights add up to 72 + 4 * 7 + 4 *
            // 5 = 120. A border pixel counts 4 for itself and 1 for each neighbour that exists: in
            // a 9 x 7 image a corner divides by 4 + 3 = 7, another side pixel by 4 + 5 = 9.
            const bool inner = x > 0 && y > 0 && x < s.Width - 1 && y < s.Height - 1;
            int32_t sum = 0, weight = 0;
            for (int32_t dy = -1; dy <= 1; ++dy) {
                for (int32_t dx = -1; dx <= 1; ++dx) {
                    const int32_t u = x + dx, v = y + dy;
                    if (u < 0 || v < 0 || u >= s.Width || v >= s.Height) {
                        // A neighbour outside the image adds neither to sum nor to weight, so the
                        // quotient stays a weighted mean and a uniform image keeps its value at
                        // the border.
                        continue;
                    }
                    int32_t w;
                    if (dx == 0 && dy == 0) {
                        w = inner ? 72 : 4;
                    } else if (!inner) {
                        w = 1;
                    } else {
                        w = (dx == 0 || dy == 0) ? 7 : 5;
                    }
                    sum += w * s.At(u, v);
                    weight += w;
                }
            }
            out.push_back(static_cast<uint8_t>(sum / weight));
        }
    }
    return out;
}

// Sums and pixel counts of the clipped windows of radius r over a value per pixel, from a
// summed-area table: the same definition as the naive loops, fast enough for large windows.
struct WindowTotals {
    // Both vectors are row-major with one entry per pixel, so the same index names the same window
    // in each.
    std::vector<uint64_t> Sum;
    std::vector<uint64_t> Count;
};

WindowTotals ClippedWindowTotals(const std::vector<uint32_t>& values, int32_t w, int32_t h,
                                 int64_t r) {
    // One extra row and column of zeros: entry (x, y) is the sum of the values left of column x
    // and above row y, so windows that touch the left or top edge need no special case.
    std::vector<uint64_t> table(static_cast<size_t>(w + 1) * (h + 1), 0);
    const auto at = [&](int64_t x, int64_t y) -> uint64_t& {
        return table[static_cast<size_t>(y) * (w + 1) + static_cast<size_t>(x)];
    };
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            // The rectangle above and the one to the left overlap in at(x, y), which is therefore
            // taken off once. The row-by-row order guarantees that all three entries are already
            // filled.
            at(x + 1, y + 1) =
                values[static_cast<size_t>(y) * w + x] + at(x, y + 1) + at(x + 1, y) - at(x, y);
        }
    }
    WindowTotals totals;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const int64_t x0 = std::max<int64_t>(0, x - r), x1 = std::min<int64_t>(w - 1, x + r);
            const int64_t y0 = std::max<int64_t>(0, y - r), y1 = std::min<int64_t>(h - 1, y + r);
            // x1 and y1 belong to the window, hence the + 1 at the far corners. The unsigned
            // intermediate result may wrap below zero, but adding the last corner brings it back
            // to the exact sum.
            totals.Sum.push_back(at(x1 + 1, y1 + 1) - at(x0, y1 + 1) - at(x1 + 1, y0) + at(x0, y0));
            totals.Count.push_back(static_cast<uint64_t>((x1 - x0 + 1) * (y1 - y0 + 1)));
        }
    }
    return totals;
}

struct Size {
    int32_t Width, Height;
};
// In the 1 x 1 and 2 x 2 images every pixel is on the border, and the odd shapes would expose a
// swap of width and height.
const Size kSizes[] = {{1, 1}, {2, 2}, {3, 7}, {17, 11}, {40, 33}};
// Radius 64 reaches past every side of even the 40 x 33 image, so each window is then the whole
// image.
const int32_t kRadii[] = {0, 1, 2, 5, 64};

TEST(BoxSmooth, MatchesTheClippedMeanForEverySizeAndRadius) {
    uint32_t seed = 1;
    for (const Size size : kSizes) {
        for (const int32_t r : kRadii) {
            Image image = RandomImage(size.Width, size.Height, seed++);
            // Taken before the call, because VBoxSmooth replaces the pixels the reference has to
            // read.
            const std::vector<uint8_t> expected = NaiveBoxSmooth(image, r);
            ASSERT_EQ(VBoxSmooth(image.Width, image.Height, image.Rows, r), V_OK);
            EXPECT_EQ(image.Pixels(), expected) << size.Width << "x" << size.Height << " r " << r;
        }
    }
}

TEST(BoxSmooth, RadiusZeroKeepsTheImageAndAHugeRadiusGivesTheWholeMean) {
    Image image = RandomImage(23, 9, 7);
    const std::vector<uint8_t> original = image.Pixels();
    ASSERT_EQ(VBoxSmooth(image.Width, image.Height, image.Rows, 0), V_OK);
    EXPECT_EQ(image.Pixels(), original);
    // The smoothing with radius 0 has left the original pixels in place, so their sum also serves
    // as the expected sum for the second call.
    uint64_t sum = 0;
    for (const uint8_t p : original) {
        sum += p;
    }
    // A radius far beyond the image (the parameter allows any non-negative value).
    ASSERT_EQ(VBoxSmooth(image.Width, image.Height, image.Rows, INT32_MAX), V_OK);
    // Each window now covers all 23 x 9 = 207 pixels, so one truncated mean is expected
    // everywhere. For x > 0, x + INT32_MAX does not fit into 32 bits, which makes this a test of
    // the window arithmetic too.
    for (const uint8_t p : image.Pixels()) {
        ASSERT_EQ(p, sum / original.size());
    }
}

TEST(BoxSmooth, CornerOfRadiusTwoIsTheMeanOfItsThreeByThreeBlock) {
    Image image(10, 10, 0);
    image.Rows[0][0] = 90; // alone in the corner's clipped window of 9 pixels
    ASSERT_EQ(VBoxSmooth(10, 10, image.Rows, 2), V_OK);
    EXPECT_EQ(image.At(0, 0), 10);
    // The window of (2, 2) is the full 5 x 5 block from 0 to 4 and still contains the bright
    // pixel; 90 / 25 = 3.6 is truncated to 3.
    EXPECT_EQ(image.At(2, 2), 90 / 25);
}

// Windows of the real image sizes, and windows so large that the sums outgrow the range of
// the reciprocal means (255 x area from 2^23 on), which then divide directly.
TEST(BoxSmooth, LargeImagesAndWindowsMatchTheSummedAreaReference) {
    // The switch lies at an area of 32897 pixels. Radius 64 stays below it with at most 129 * 129
    // = 16641. For radius 100 on 200 x 190, a corner window has 101 * 101 = 10201 pixels and a
    // central one 200 * 190 = 38000, so a single image exercises both ways of dividing.
    const struct {
        int32_t Width, Height, R;
    } cases[] = {{194, 187, 2}, {400, 500, 8}, {211, 260, 64}, {200, 190, 100}, {300, 290, 150}};
    uint32_t seed = 7000;
    for (const auto& c : cases) {
        Image image = RandomImage(c.Width, c.Height, seed++);
        std::vector<uint32_t> values;
        for (const uint8_t p : image.Pixels()) {
            values.push_back(p);
        }
        const WindowTotals totals = ClippedWindowTotals(values, c.Width, c.Height, c.R);
        std::vector<uint8_t> expected;
        for (size_t k = 0; k < totals.Sum.size(); ++k) {
            expected.push_back(static_cast<uint8_t>(totals.Sum[k] / totals.Count[k]));
        }
        ASSERT_EQ(VBoxSmooth(c.Width, c.Height, image.Rows, c.R), V_OK);
        EXPECT_EQ(image.Pixels(), expected) << c.Width << "x" << c.Height << " r " << c.R;
    }
}

TEST(Normalize, LargeImagesAndWindowsMatchTheSummedAreaReference) {
    const struct {
        int32_t Width, Height, R;
    } cases[] = {{194, 187, 64}, {400, 500, 64}, {200, 190, 100}, {300, 290, 150}};
    uint32_t seed = 8000;
    for (const auto& c : cases) {
        const Image i = RandomImage(c.Width, c.Height, seed++);
        // The second image given to VNormalize is the local mean on entry and the result on
        // return, so the deviations and the expected pixels are worked out from it before the
        // call.
        Image a(i);
        ASSERT_EQ(VBoxSmooth(a.Width, a.Height, a.Rows, 2), V_OK);
        std::vector<uint32_t> deviations;
        for (int32_t y = 0; y < c.Height; ++y) {
            for (int32_t x = 0; x < c.Width; ++x) {
                deviations.push_back(static_cast<uint32_t>(std::abs(i.At(x, y) - a.At(x, y))));
            }
        }
        const WindowTotals totals = ClippedWindowTotals(deviations, c.Width, c.Height, c.R);
        std::vector<uint8_t> expected;
        // k runs in step with the row-major order in which the deviations were pushed, so totals
        // entry k belongs to pixel (x, y).
        for (int32_t y = 0, k = 0; y < c.Height; ++y) {
            for (int32_t x = 0; x < c.Width; ++x, ++k) {
                const int32_t m = static_cast<int32_t>(totals.Sum[k] / totals.Count[k]);
                const int32_t s = a.At(x, y), value = i.At(x, y);
                const int32_t lo = std::max(s - m, 0), hi = std::min(s + m, 255);
                const int32_t result = hi == lo      ? value
                                       : value <= lo ? 0
                                       : value >= hi ? 255
                                                     : (value - lo) * 255 / (hi - lo);
                expected.push_back(static_cast<uint8_t>(result));
            }
        }
        ASSERT_EQ(VNormalize(i.Width, i.Height, i.Rows, a.Rows, c.R), V_OK);
        EXPECT_EQ(a.Pixels(), expected) << c.Width << "x" << c.Height << " r " << c.R;
    }
}

TEST(Normalize, MatchesTheDefinitionForEverySizeAndRadius) {
    uint32_t seed = 100;
    for (const Size size : kSizes) {
        for (const int32_t r : kRadii) {
            const Image i = RandomImage(size.Width, size.Height, seed++);
            // a: the local mean as the stage makes it, or any image at all.
            Image a(i);
            // The seed has already been advanced, so the two kinds of a alternate from case to
            // case. As there are five radii, an odd number, the parity flips from one size to the
            // next and each radius meets both kinds.
            if (seed % 2 == 0) {
                ASSERT_EQ(VBoxSmooth(a.Width, a.Height, a.Rows, 2), V_OK);
            } else {
                Image other = RandomImage(size.Width, size.Height, seed + 1000);
                a.Fill([&other](int32_t x, int32_t y) { return other.At(x, y); });
            }
            const std::vector<uint8_t> expected = NaiveNormalize(i, a, r);
            // Kept to check that the first image is only read.
            const std::vector<uint8_t> grey = i.Pixels();
            ASSERT_EQ(VNormalize(i.Width, i.Height, i.Rows, a.Rows, r), V_OK);
            EXPECT_EQ(a.Pixels(), expected) << size.Width << "x" << size.Height << " r " << r;
            EXPECT_EQ(i.Pixels(), grey);
        }
    }
}

// With radius 0 the window is the pixel alone, so m = |i - a|. Pixels 0 and 2 have m = 10 and sit
// exactly on the ends of the range 100..120, giving 0 and 255; pixel 1 has m = 0 and keeps its
// 110.
TEST(Normalize, RadiusZeroSplitsAtTheMean) {
    Image i(3, 1), a(3, 1);
    i.Fill([](int32_t x, int32_t) { return 100 + 10 * x; }); // 100 110 120
    a.Fill([](int32_t, int32_t) { return 110; });
    ASSERT_EQ(VNormalize(3, 1, i.Rows, a.Rows, 0), V_OK);
    EXPECT_EQ(a.At(0, 0), 0);
    EXPECT_EQ(a.At(1, 0), 110);
    EXPECT_EQ(a.At(2, 0), 255);
}

TEST(Normalize, ClipsTheRangeAtTheTopOfTheGreyScale) {
    // Pixel 0: s = 250, m = (10 + 30) / 2 = 20, so lo = 230, hi = 255 and 240 maps to 102.
    Image i(2, 1), a(2, 1);
    i.Rows[0][0] = 240;
    a.Rows[0][0] = 250;
    i.Rows[0][1] = 100;
    a.Rows[0][1] = 130;
    ASSERT_EQ(VNormalize(2, 1, i.Rows, a.Rows, 1), V_OK);
    // (240 - 230) * 255 / (255 - 230) = 102. With hi left at 270 the result would be 2550 / 40 =
    // 63, so the value shows whether the top is cut.
    EXPECT_EQ(a.At(0, 0), 102);
}

TEST(Smooth3x3, MatchesTheWeightTable) {
    uint32_t seed = 300;
    // Images two pixels wide or high have no inner pixel and test the border weights alone; the
    // last two sizes use both sets of weights.
    for (const Size size : {Size{2, 2}, Size{2, 5}, Size{5, 2}, Size{9, 7}, Size{31, 30}}) {
        const Image source = RandomImage(size.Width, size.Height, seed++);
        Image target(size.Width, size.Height);
        VSmooth3x3(size.Width, size.Height, source.Rows, target.Rows);
        EXPECT_EQ(target.Pixels(), NaiveSmooth3x3(source)) << size.Width << "x" << size.Height;
    }
}

TEST(Smoothing, UniformImageStaysUniformThroughAllThreeFilters) {
    Image i(20, 18, 77), a(20, 18, 77), b(20, 18);
    ASSERT_EQ(VBoxSmooth(20, 18, a.Rows, 2), V_OK);
    // All deviations are 0 here, so lo equals hi and the normalization must pass the grey value
    // through rather than stretch an empty range.
    ASSERT_EQ(VNormalize(20, 18, i.Rows, a.Rows, 64), V_OK);
    VSmooth3x3(20, 18, a.Rows, b.Rows);
    for (const uint8_t p : b.Pixels()) {
        ASSERT_EQ(p, 77);
    }
}

// All working memory is taken before the first pixel changes: whichever allocation fails,
// the images are left as they were; once none fails, the filter runs through.
TEST(Smoothing, AllocationFailureLeavesTheImagesUnchanged) {
    const Image grey = RandomImage(12, 10, 50);
    const auto check = [&](const char* name, auto&& call) {
        uint32_t failing = 1;
        for (;; ++failing) {
            // Each round starts from a new image, so the result of one call cannot influence the
            // next.
            Image image = RandomImage(12, 10, failing);
            const std::vector<uint8_t> original = image.Pixels();
            vmemory_internal::FailAllocationAfter(failing);
            const VResult result = call(image);
            // Called straight after the filter, before any check: it returns what is left of the
            // count, and 0 means that the chosen allocation was reached and failed.
            const uint32_t left = vmemory_internal::FailAllocationAfter(0);
            if (left != 0) {
                // Fewer allocations than failing: the call ran through.
                EXPECT_EQ(result, V_OK) << name;
                // Guards against a filter that reports success without writing anything.
                EXPECT_NE(image.Pixels(), original) << name;
                break;
            }
            EXPECT_EQ(result, V_E_OUT_OF_MEMORY) << name << " " << failing;
            EXPECT_EQ(image.Pixels(), original) << name << " " << failing;
            ASSERT_NE(verror_internal::Current(), nullptr);
            EXPECT_EQ(verror_internal::Current()->Code, V_E_OUT_OF_MEMORY);
        }
        // If the loop ended in its first round, no allocation would have failed and the error path
        // would not have been tested at all.
        EXPECT_GT(failing, 1u) << name;
    };
    check("box smooth", [](Image& image) { return VBoxSmooth(12, 10, image.Rows, 3); });
    check("normalize", [&](Image& image) { return VNormalize(12, 10, grey.Rows, image.Rows, 3); });
}

} // namespace
