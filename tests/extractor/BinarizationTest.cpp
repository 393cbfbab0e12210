/*
 * Checks the steps that turn a grey image into ridge pixels (0) and background (255) by
 * recomputing their results directly and comparing whole images for equality. The oracles walk
 * each window pixel by pixel, which suits small images; the large-image test gets the same window
 * totals from a summed-area table instead. In that test the steps are chained: the local means
 * give a binary image, the G image is computed from it, and its values then choose the window
 * radius for the final binarization. Several of the tested calls overwrite their input, so an
 * expected result has to be computed before the call. Other tests pin hand-worked values at
 * thresholds and borders, and the last one makes allocations fail in turn.
 */
#include "extractor/VBinarization.h"

#include "EnhancementFixtures.h"

#include "core/VError.h"
#include "core/VMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace {

using enhancement_test::Image;
using enhancement_test::TestSizes;

// Truncated mean of the clipped (2r + 1) x (2r + 1) window, straight from its definition.
uint32_t WindowMean(const Image& image, int32_t x, int32_t y, int32_t r) {
    // The bounds are 64-bit because y + r overflows an int32_t when r is INT32_MAX. Clipping
    // shortens the window at the borders instead of padding it, and the pixel itself is always
    // inside, so n is at least 1 for r >= 0.
    uint64_t sum = 0, n = 0;
    const int64_t top = std::max<int64_t>(0, int64_t{y} - r);
    const int64_t bottom = std::min<int64_t>(image.Height() - 1, int64_t{y} + r);
    const int64_t left = std::max<int64_t>(0, int64_t{x} - r);
    const int64_t right = std::min<int64_t>(image.Width() - 1, int64_t{x} + r);
    for (int64_t v = top; v <= bottom; ++v) {
        for (int64_t u = left; u <= right; ++u) {
            sum += image.At(static_cast<int32_t>(u), static_cast<int32_t>(v));
            ++n;
        }
    }
    return static_cast<uint32_t>(sum / n);
}

// Writes to a separate image so that later windows still average the unchanged greys. The
// comparison is strict: a pixel equal to its mean is background.
std::vector<uint8_t> BinarizeOracle(const Image& image, int32_t r) {
    Image out(image.Width(), image.Height());
    out.ForEach([&](int32_t x, int32_t y) {
        return image.At(x, y) < WindowMean(image, x, y, r) ? 0 : 255;
    });
    return out.Pixels();
}

// Truncates three times: in each window mean and again when halving their sum. Means of 9 and 10
// give m = 9, so a pixel of 9 is background although it lies below the exact average of 9.5.
std::vector<uint8_t> LocalMeansOracle(const Image& image, int32_t r1, int32_t r3) {
    Image out(image.Width(), image.Height());
    out.ForEach([&](int32_t x, int32_t y) {
        const uint32_t m = (WindowMean(image, x, y, r1) + WindowMean(image, x, y, r3)) / 2;
        return image.At(x, y) < m ? 0 : 255;
    });
    return out.Pixels();
}

// X and Y count half pixels. The pixel X / 2 gets the larger weight, and the parity of X picks the
// neighbour: X = 39 blends column 19 with 20, X = 40 blends column 20 with 19. X must lie in 1 ..
// 2 * width - 2, and Y likewise, or the neighbour falls outside the image. The weights add up to
// 9, so the largest sum is 9 * 255 = 2295.
int32_t EdgeSum(const Image& p, int32_t X, int32_t Y) {
    const int32_t x = X / 2, y = Y / 2;
    const int32_t x2 = (X & 1) ? x + 1 : x - 1, y2 = (Y & 1) ? y + 1 : y - 1;
    return 4 * p.At(x, y) + 2 * p.At(x2, y) + 2 * p.At(x, y2) + p.At(x2, y2);
}

// The index is the distance from o to the nearest multiple of 64, hence 0 .. 32 and 33 entries.
// For o = 100, m is 36 and d is 28, which gives 79; for o = 32 or 96, d is 32, which gives 78.
uint8_t AxisFactorOracle(int32_t o) {
    const int32_t m = o % 64, d = std::min(m, 64 - m);
    static const int32_t byDistance[33] = {100, 100, 100, 100, 99, 99, 98, 98, 97, 96, 95,
                                           94,  93,  92,  91,  90, 89, 88, 87, 86, 85, 84,
                                           83,  82,  81,  80,  80, 79, 79, 78, 78, 78, 78};
    return static_cast<uint8_t>(byDistance[d]);
}

// For each pixel, takes the share of edge positions among the half-pixel positions around (2x,
// 2y), scales it to 0 .. 255 and lowers it by the orientation factor. The radius is in half
// pixels.
std::vector<uint8_t> GImageOracle(const Image& g, const Image& a, int32_t r) {
    const int32_t w = g.Width(), h = g.Height();
    Image out(w, h);
    out.ForEach([&](int32_t x, int32_t y) {
        uint64_t v = 0, e = 0;
        // The limits 1 and 2 * size - 2 keep both of EdgeSum's neighbours inside the image. They
        // are not symmetric: with r = 0 the first column looks at X = 0 and sees nothing, while
        // the last column still has its own position. An image one pixel wide or high has no
        // position at all.
        const int64_t top = std::max<int64_t>(1, 2 * int64_t{y} - r);
        const int64_t bottom = std::min<int64_t>(2 * h - 2, 2 * int64_t{y} + r);
        const int64_t left = std::max<int64_t>(1, 2 * int64_t{x} - r);
        const int64_t right = std::min<int64_t>(2 * w - 2, 2 * int64_t{x} + r);
        for (int32_t Y = static_cast<int32_t>(top); Y <= bottom; ++Y) {
            for (int32_t X = static_cast<int32_t>(left); X <= right; ++X) {
                // A set high bit marks a bad area. Its positions are left out of both counts, so
                // they do not dilute the share of the remaining ones.
                if (a.At(X / 2, Y / 2) & 0x80) {
                    continue;
                }
                ++v;
                const int32_t s = EdgeSum(g, X, Y);
                // Flat black gives 0 and flat white 2295, both outside the range. In an image of 0
                // and 255 any mixture counts, since its sum lies between 255 and 2040.
                e += s >= 9 && s <= 2286;
            }
        }
        // No usable position in the window; this also keeps the division below from dividing by
        // zero.
        if (v == 0) {
            return uint8_t{0};
        }
        // The share is truncated before the factor is applied, and the product is truncated again,
        // so the order matters for exact equality. With e = v and orientation 32 this is 78 * 255
        // / 100 = 198.
        return static_cast<uint8_t>(AxisFactorOracle(a.At(x, y) & 0x7F) * (255 * e / v) / 100);
    });
    return out.Pixels();
}

// A low G value selects r3, a middle one r2 and a high one r1. The chain tests t2 first, so r2 can
// be reached only if t2 is below t1.
std::vector<uint8_t> BinarizeWithGOracle(const Image& image, const Image& g, uint8_t t1, uint8_t t2,
                                         int32_t r1, int32_t r2, int32_t r3) {
    Image out(image.Width(), image.Height());
    out.ForEach([&](int32_t x, int32_t y) {
        const uint8_t gValue = g.At(x, y);
        const int32_t r = gValue < t2 ? r3 : gValue < t1 ? r2 : r1;
        return image.At(x, y) < WindowMean(image, x, y, r) ? 0 : 255;
    });
    return out.Pixels();
}

// Weighted vote of the 3 x 3 neighbourhood: n collects the neighbours sharing a side, q the
// diagonal ones. Neighbours outside the image are left out, which is why borders and corners need
// weights and limits of their own.
std::vector<uint8_t> BinarySmoothOracle(const Image& s) {
    const int32_t w = s.Width(), h = s.Height();
    Image out(w, h);
    out.ForEach([&](int32_t x, int32_t y) {
        int32_t n = 0, q = 0;
        for (int32_t dy = -1; dy <= 1; ++dy) {
            for (int32_t dx = -1; dx <= 1; ++dx) {
                const int32_t u = x + dx, v = y + dy;
                if ((dx || dy) && u >= 0 && u < w && v >= 0 && v < h) {
                    (dx == 0 || dy == 0 ? n : q) += s.At(u, v);
                }
            }
        }
        // The three cases keep the ratio of centre to side neighbours at 4 : 1 and scale
        // everything to the neighbours that exist. An all-white neighbourhood reaches 2295 inside,
        // 3825 on a border and 6375 in a corner. Each limit lies just above half of that, so an
        // even split becomes 0: a white centre with two white diagonals gives 1020 + 510 / 4 =
        // 1147, below 1152.
        const int32_t c = s.At(x, y);
        const bool xBorder = x == 0 || x == w - 1, yBorder = y == 0 || y == h - 1;
        bool zero;
        if (xBorder && yBorder) {
            zero = 4 * (4 * c + n) + q < 3200;
        } else if (xBorder || yBorder) {
            zero = 2 * (4 * c + n) + q / 2 < 1920;
        } else {
            zero = 4 * c + n + q / 4 < 1152;
        }
        return zero ? 0 : 255;
    });
    return out.Pixels();
}

// Radii small, around the image size and far beyond it.
const std::vector<int32_t> kRadii = {0, 1, 2, 3, 7, 40, 100000, INT32_MAX};

TEST(Binarize, MatchesTheWindowMeanDefinition) {
    uint32_t seed = 1;
    for (const auto& size : TestSizes()) {
        for (int32_t r : kRadii) {
            Image image(size.Width, size.Height);
            image.Random(seed++);
            // Must come before the call, which replaces the greys in place.
            const std::vector<uint8_t> expected = BinarizeOracle(image, r);
            ASSERT_EQ(VBinarize(size.Width, size.Height, image.Get(), r), V_OK);
            EXPECT_EQ(image.Pixels(), expected) << size.Width << "x" << size.Height << " r " << r;
        }
    }
}

// Clipped windows average real pixels, so the mean is 77 at the borders too, and 77 is not below
// 77. Padding with another value would show up here as a frame.
TEST(Binarize, UniformImageBecomesBackground) {
    Image image(20, 18, 77);
    ASSERT_EQ(VBinarize(20, 18, image.Get(), 2), V_OK);
    EXPECT_EQ(image.Pixels(), std::vector<uint8_t>(20 * 18, 255));
}

TEST(Binarize, BelowMeansBelowTheTruncatedMean) {
    // Row 9 10 12 with r = 1: the means are 19 / 2, 31 / 3 and 22 / 2, truncated 9, 10 and
    // 11. No value is below its truncated mean (an exact comparison would make the first two
    // ridge pixels).
    Image image(3, 1);
    image.At(0, 0) = 9;
    image.At(1, 0) = 10;
    image.At(2, 0) = 12;
    ASSERT_EQ(VBinarize(3, 1, image.Get(), 1), V_OK);
    EXPECT_EQ(image.Pixels(), (std::vector<uint8_t>{255, 255, 255}));
    // 8 10 12: the first mean is 9, and 8 is below it.
    image.At(0, 0) = 8;
    ASSERT_EQ(VBinarize(3, 1, image.Get(), 1), V_OK);
    EXPECT_EQ(image.Pixels(), (std::vector<uint8_t>{0, 255, 255}));
}

TEST(GImageLocalMeans, MatchesTheDefinitionAndLeavesTheImage) {
    uint32_t seed = 100;
    for (const auto& size : TestSizes()) {
        // The pair 0, 0 makes both means equal to the pixel itself, so that whole result is 255.
        for (auto [r1, r3] : {std::pair{1, 3}, std::pair{0, 0}, std::pair{2, 50}}) {
            Image image(size.Width, size.Height);
            image.Random(seed++);
            const std::vector<uint8_t> before = image.Pixels();
            Image g(size.Width, size.Height);
            ASSERT_EQ(VGImageLocalMeans(size.Width, size.Height, image.Get(), g.Get(), r1, r3),
                      V_OK);
            EXPECT_EQ(g.Pixels(), LocalMeansOracle(image, r1, r3));
            EXPECT_EQ(image.Pixels(), before);
        }
    }
}

TEST(GImageCompute, MatchesTheHalfPixelDefinition) {
    uint32_t seed = 200;
    for (const auto& size : TestSizes()) {
        // Radius 0 leaves the single position (2x, 2y), and INT32_MAX checks that the window
        // bounds do not overflow.
        for (int32_t r : {0, 1, 2, 3, 16, 33, 200, INT32_MAX}) {
            Image g(size.Width, size.Height);
            g.Random(seed++, 0, 1);
            g.ForEach([&](int32_t x, int32_t y) { return g.At(x, y) ? 255 : 0; });
            Image a(size.Width, size.Height);
            a.Random(seed++);
            // About one pixel in four in a bad area.
            a.ForEach([&](int32_t x, int32_t y) {
                // The random high bit is dropped and set anew where bits 5 and 6 are both clear,
                // so the bad pixels here carry orientations 0 .. 31. The low seven bits remain
                // usable as the orientation.
                const uint8_t value = a.At(x, y);
                return static_cast<uint8_t>((value & 0x7F) | ((value & 0x60) == 0 ? 0x80 : 0));
            });
            // Taken first because the call writes the G image over its binary input.
            const std::vector<uint8_t> expected = GImageOracle(g, a, r);
            ASSERT_EQ(VGImageCompute(size.Width, size.Height, g.Get(), a.Get(), r), V_OK);
            EXPECT_EQ(g.Pixels(), expected) << size.Width << "x" << size.Height << " r " << r;
        }
    }
}

TEST(GImageCompute, GreyInputUsesTheEdgeSumRange) {
    // Values 0 and 1 make edge sums of 0..9: only the sum 9 (all four pixels 1) counts.
    Image g(12, 10);
    g.Random(7, 0, 1);
    // Orientation 0 has the factor 100, so the result is the plain share 255 * e / v.
    Image a(12, 10, 0);
    const std::vector<uint8_t> expected = GImageOracle(g, a, 3);
    ASSERT_EQ(VGImageCompute(12, 10, g.Get(), a.Get(), 3), V_OK);
    EXPECT_EQ(g.Pixels(), expected);
}

// On a checkerboard the diagonal neighbour matches the centre and the two side neighbours differ,
// so each edge sum is 5 * 255 = 1275 or 4 * 255 = 1020. All positions count as edges and the share
// is the full 255; what remains is the orientation factor, 100 at 0 and 64, 78 at 32 and 96.
TEST(GImageCompute, CheckerboardByOrientation) {
    for (auto [orientation, expected] :
         {std::pair{0, 255}, std::pair{32, 198}, std::pair{64, 255}, std::pair{96, 198}}) {
        Image g(24, 24);
        g.ForEach([](int32_t x, int32_t y) { return ((x + y) & 1) ? 255 : 0; });
        Image a(24, 24, static_cast<uint8_t>(orientation));
        ASSERT_EQ(VGImageCompute(24, 24, g.Get(), a.Get(), 16), V_OK);
        for (int32_t y = 1; y < 23; ++y) {
            for (int32_t x = 1; x < 23; ++x) {
                ASSERT_EQ(g.At(x, y), expected) << orientation << " at " << x << "," << y;
            }
        }
    }
}

// Uniform white has usable positions but no edges, as its sums are 2295, above 2286. The second
// half reaches zero the other way, with no usable position.
TEST(GImageCompute, UniformImageAndBadAreasGiveZero) {
    Image g(20, 20, 255);
    Image a(20, 20, 10);
    ASSERT_EQ(VGImageCompute(20, 20, g.Get(), a.Get(), 16), V_OK);
    EXPECT_EQ(g.Pixels(), std::vector<uint8_t>(400, 0));

    // A checkerboard whose every half-pixel position lies in a bad area: nothing counts.
    g.ForEach([](int32_t x, int32_t y) { return ((x + y) & 1) ? 255 : 0; });
    a.Fill(0x80 | 5);
    ASSERT_EQ(VGImageCompute(20, 20, g.Get(), a.Get(), 16), V_OK);
    EXPECT_EQ(g.Pixels(), std::vector<uint8_t>(400, 0));
}

TEST(GImageCompute, RadiusCountsHalfPixels) {
    // A vertical line at column 20 on background: its edge positions are the half-pixel
    // columns X = 39 .. 42. With r = 4 a pixel x sees X = 2x - 4 .. 2x + 4, two pixels each
    // way: x = 17 sees none of them, x = 18 sees 39 and 40 (18 of its 81 positions).
    Image g(40, 10, 255);
    for (int32_t y = 0; y < 10; ++y) {
        g.At(20, y) = 0;
    }
    Image a(40, 10, 0);
    ASSERT_EQ(VGImageCompute(40, 10, g.Get(), a.Get(), 4), V_OK);
    EXPECT_EQ(g.At(16, 5), 0);
    EXPECT_EQ(g.At(17, 5), 0);
    // On the right side x = 22 sees X = 40 .. 48, of which 40, 41 and 42 are edges: 3 columns of 9
    // rows, or 27. For x = 23 only 42 is left, and x = 24 starts at 44. Row 5 is far enough from
    // the top and bottom for the full 81 positions.
    EXPECT_EQ(g.At(18, 5), 255 * 18 / 81);
    EXPECT_EQ(g.At(22, 5), 255 * 27 / 81);
    EXPECT_EQ(g.At(23, 5), 255 * 9 / 81);
    EXPECT_EQ(g.At(24, 5), 0);
}

TEST(BinarizeWithGImage, MatchesTheDefinition) {
    uint32_t seed = 300;
    for (const auto& size : TestSizes()) {
        // The radii are deliberately not in rising order, so a mix-up between r1, r2 and r3
        // changes the result.
        for (auto [r1, r2, r3] : {std::tuple{1, 2, 3}, std::tuple{0, 5, 2}, std::tuple{4, 0, 60},
                                  std::tuple{INT32_MAX, 1, 0}}) {
            Image image(size.Width, size.Height);
            image.Random(seed++);
            Image g(size.Width, size.Height);
            g.Random(seed++);
            const std::vector<uint8_t> expected =
                BinarizeWithGOracle(image, g, 160, 140, r1, r2, r3);
            const std::vector<uint8_t> gBefore = g.Pixels();
            ASSERT_EQ(VBinarizeWithGImage(size.Width, size.Height, image.Get(), g.Get(), 160, 140,
                                          r1, r2, r3),
                      V_OK);
            EXPECT_EQ(image.Pixels(), expected);
            EXPECT_EQ(g.Pixels(), gBefore);
        }
    }
}

TEST(BinarizeWithGImage, ThresholdValuesPickTheWindow) {
    // The pixel 100 of the row 0 0 0 100 250 250 250 is no ridge with radius 0 (mean 100)
    // and a ridge with radius 1 (mean 116) or 3 (mean 121).
    struct Case {
        uint8_t g;
        uint8_t expected;
    };
    // r1 = 0 (no ridge) for g >= t1 = 160, r2 = 1 (ridge) for t2 = 140 <= g < 160, r3 = 3
    // (ridge) below.
    for (const Case& c :
         {Case{160, 255}, Case{200, 255}, Case{159, 0}, Case{140, 0}, Case{139, 0}}) {
        // Built anew for each case, because the call overwrites the row.
        Image image(7, 1);
        const uint8_t row[7] = {0, 0, 0, 100, 250, 250, 250};
        image.ForEach([&](int32_t x, int32_t) { return row[x]; });
        Image g(7, 1, c.g);
        ASSERT_EQ(VBinarizeWithGImage(7, 1, image.Get(), g.Get(), 160, 140, 0, 1, 3), V_OK);
        EXPECT_EQ(image.At(3, 0), c.expected) << int(c.g);
    }
    // With r2 = 0 and r3 = 1 the value t2 itself takes r2: no ridge at 140, a ridge at 139.
    for (const Case& c : {Case{140, 255}, Case{139, 0}}) {
        Image image(7, 1);
        const uint8_t row[7] = {0, 0, 0, 100, 250, 250, 250};
        image.ForEach([&](int32_t x, int32_t) { return row[x]; });
        Image g(7, 1, c.g);
        // The cases above cannot tell r2 from r3, since both make a ridge there. Here r2 = 0 is
        // the one radius that leaves the pixel as background, so 140 and 139 must differ.
        ASSERT_EQ(VBinarizeWithGImage(7, 1, image.Get(), g.Get(), 160, 140, 1, 0, 1), V_OK);
        EXPECT_EQ(image.At(3, 0), c.expected) << int(c.g);
    }
}

// Random G values select different radii, but over a uniform image each window has the mean 77.
TEST(BinarizeWithGImage, UniformImageBecomesBackground) {
    Image image(20, 18, 77);
    Image g(20, 18);
    g.Random(5);
    ASSERT_EQ(VBinarizeWithGImage(20, 18, image.Get(), g.Get(), 160, 140, 1, 2, 3), V_OK);
    EXPECT_EQ(image.Pixels(), std::vector<uint8_t>(20 * 18, 255));
}

TEST(BinarySmooth, MatchesTheWeightTable) {
    uint32_t seed = 400;
    for (const auto& size : TestSizes()) {
        Image source(size.Width, size.Height);
        source.Random(seed++, 0, 1);
        source.ForEach([&](int32_t x, int32_t y) { return source.At(x, y) ? 255 : 0; });
        // Filled with 7, a value smoothing does not produce, so a pixel left unwritten would show.
        Image target(size.Width, size.Height, 7);
        VBinarySmooth(size.Width, size.Height, source.Get(), target.Get());
        EXPECT_EQ(target.Pixels(), BinarySmoothOracle(source)) << size.Width << "x" << size.Height;
    }
}

// The limit inside the image is 1152: the black pixel's white surroundings reach 1275 and fill it,
// while a lone white centre with 1020 falls short. One white side neighbour would lift it to 1275
// and keep it.
TEST(BinarySmooth, LonePixelsFollowTheirNeighbourhood) {
    Image source(9, 9, 255);
    source.At(4, 4) = 0;
    Image target(9, 9);
    VBinarySmooth(9, 9, source.Get(), target.Get());
    EXPECT_EQ(target.At(4, 4), 255); // 4 * 0 + 1020 + 1020 / 4 = 1275
    source.Fill(0);
    source.At(4, 4) = 255;
    VBinarySmooth(9, 9, source.Get(), target.Get());
    EXPECT_EQ(target.At(4, 4), 0); // 4 * 255 = 1020
}

// Summed-area table over a w x h grid of values: the total of any clipped rectangle.
class AreaSums {
  public:
    // The table has one extra row and column of zeros, so rectangles touching the top or left
    // border need no special case. The function is evaluated for the whole grid here; changing its
    // source image later does not change the sums.
    AreaSums(int32_t w, int32_t h, const std::function<uint64_t(int32_t, int32_t)>& value)
        : w_(w), h_(h), t_(static_cast<size_t>(w + 1) * (h + 1), 0) {
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                // Needs the entries above and to the left, hence the row order. For the grid 1 2 /
                // 3 4 the last entry is 4 + 4 + 3 - 1 = 10, the total of the four cells.
                At(x + 1, y + 1) = value(x, y) + At(x, y + 1) + At(x + 1, y) - At(x, y);
            }
        }
    }
    // Total and count of the grid cells of [x0, x1] x [y0, y1], clipped to the grid.
    std::pair<uint64_t, uint64_t> Window(int64_t x0, int64_t x1, int64_t y0, int64_t y1) const {
        x0 = std::max<int64_t>(x0, 0), y0 = std::max<int64_t>(y0, 0);
        x1 = std::min<int64_t>(x1, w_ - 1), y1 = std::min<int64_t>(y1, h_ - 1);
        // A rectangle wholly outside the grid has no cells; without this the clipped bounds would
        // cross and give a meaningless total.
        if (x1 < x0 || y1 < y0) {
            return {0, 0};
        }
        // Removes the part to the left and the part above, then adds back the corner removed
        // twice. Intermediate differences may wrap below zero, which is harmless in unsigned
        // arithmetic as the final total is not negative.
        const uint64_t total =
            Get(x1 + 1, y1 + 1) - Get(x0, y1 + 1) - Get(x1 + 1, y0) + Get(x0, y0);
        return {total, static_cast<uint64_t>((x1 - x0 + 1) * (y1 - y0 + 1))};
    }

  private:
    uint64_t& At(int64_t x, int64_t y) { return t_[static_cast<size_t>(y * (w_ + 1) + x)]; }
    uint64_t Get(int64_t x, int64_t y) const { return t_[static_cast<size_t>(y * (w_ + 1) + x)]; }
    int32_t w_, h_;
    std::vector<uint64_t> t_;
};

// Images of the processing size with the usual radii, and radii so large that the sums
// outgrow the range of the reciprocal means and shares (which then divide directly).
TEST(Binarization, LargeImagesMatchTheSummedAreaReference) {
    const struct {
        int32_t Width, Height, R1, R2, R3, RG;
    } cases[] = {{194, 187, 1, 2, 3, 16}, {211, 260, 4, 0, 60, 40}, {300, 290, 150, 2, 120, 200}};
    uint32_t seed = 9000;
    for (const auto& c : cases) {
        const int32_t w = c.Width, h = c.Height;
        Image image(w, h);
        image.Random(seed++);
        const AreaSums grey(w, h, [&](int32_t x, int32_t y) { return image.At(x, y); });
        // The same value as WindowMean, at a constant cost per pixel whatever the radius. The
        // table was filled from the original greys.
        const auto mean = [&](int32_t x, int32_t y, int32_t r) {
            const auto [sum, n] =
                grey.Window(int64_t{x} - r, int64_t{x} + r, int64_t{y} - r, int64_t{y} + r);
            return static_cast<uint32_t>(sum / n);
        };
        // Local means.
        Image g(w, h);
        ASSERT_EQ(VGImageLocalMeans(w, h, image.Get(), g.Get(), c.R1, c.R3), V_OK);
        Image expected(w, h);
        expected.ForEach([&](int32_t x, int32_t y) {
            return image.At(x, y) < (mean(x, y, c.R1) + mean(x, y, c.R3)) / 2 ? 0 : 255;
        });
        EXPECT_EQ(g.Pixels(), expected.Pixels()) << w << "x" << h << " local means";
        // The G image on that binary image, with some bad areas.
        Image a(w, h);
        a.Random(seed++);
        a.ForEach([&](int32_t x, int32_t y) {
            return static_cast<uint8_t>((x / 9 + y / 7) % 5 == 0 ? a.At(x, y) | 0x80
                                                                 : a.At(x, y) & 0x7F);
        });
        // Marks the usable positions of the half-pixel grid with 1, so the total of a window is v.
        // The outermost positions stay 0, which applies the 1 .. 2 * size - 2 limits without
        // clipping to them separately.
        const AreaSums counted(2 * w, 2 * h, [&](int32_t X, int32_t Y) -> uint64_t {
            return X >= 1 && Y >= 1 && X <= 2 * w - 2 && Y <= 2 * h - 2 &&
                   (a.At(X / 2, Y / 2) & 0x80) == 0;
        });
        const AreaSums edges(2 * w, 2 * h, [&](int32_t X, int32_t Y) -> uint64_t {
            // This test has to precede EdgeSum, which would read outside the image at X = 0 or X =
            // 2 * w - 1.
            if (X < 1 || Y < 1 || X > 2 * w - 2 || Y > 2 * h - 2 || (a.At(X / 2, Y / 2) & 0x80)) {
                return 0;
            }
            const int32_t s = EdgeSum(g, X, Y);
            return s >= 9 && s <= 2286;
        });
        expected.ForEach([&](int32_t x, int32_t y) {
            const int64_t X = 2 * int64_t{x}, Y = 2 * int64_t{y};
            // Uses the total, not the cell count in second, which would include bad areas and the
            // outermost positions.
            const uint64_t v = counted.Window(X - c.RG, X + c.RG, Y - c.RG, Y + c.RG).first;
            const uint64_t e = edges.Window(X - c.RG, X + c.RG, Y - c.RG, Y + c.RG).first;
            return v == 0 ? uint8_t{0}
                          : static_cast<uint8_t>(AxisFactorOracle(a.At(x, y) & 0x7F) *
                                                 (255 * e / v) / 100);
        });
        // Overwrites the binary image in g; the edge table above was built while g still held it.
        ASSERT_EQ(VGImageCompute(w, h, g.Get(), a.Get(), c.RG), V_OK);
        EXPECT_EQ(g.Pixels(), expected.Pixels()) << w << "x" << h << " G image";
        // Binarization with that G image.
        expected.ForEach([&](int32_t x, int32_t y) {
            // From here g holds G values. The image still has its original greys, as the earlier
            // steps only read it.
            const uint8_t gValue = g.At(x, y);
            const int32_t r = gValue < 140 ? c.R3 : gValue < 160 ? c.R2 : c.R1;
            return image.At(x, y) < mean(x, y, r) ? 0 : 255;
        });
        ASSERT_EQ(VBinarizeWithGImage(w, h, image.Get(), g.Get(), 160, 140, c.R1, c.R2, c.R3),
                  V_OK);
        EXPECT_EQ(image.Pixels(), expected.Pixels()) << w << "x" << h << " binarization";
    }
}

TEST(Binarization, OutOfMemoryLeavesTheImages) {
    Image image(30, 20);
    image.Random(9);
    Image g(30, 20);
    g.Random(10, 0, 1);
    g.ForEach([&](int32_t x, int32_t y) { return g.At(x, y) ? 255 : 0; });
    Image a(30, 20, 3);
    const std::vector<uint8_t> imageBefore = image.Pixels(), gBefore = g.Pixels();
    // The lambdas capture by reference, so each call works on the images as restored just before
    // it.
    const std::vector<std::function<VResult()>> calls = {
        [&] { return VBinarize(30, 20, image.Get(), 2); },
        [&] { return VGImageLocalMeans(30, 20, image.Get(), g.Get(), 1, 3); },
        [&] { return VGImageCompute(30, 20, g.Get(), a.Get(), 16); },
        [&] { return VBinarizeWithGImage(30, 20, image.Get(), g.Get(), 160, 140, 1, 2, 3); },
    };
    for (size_t i = 0; i < calls.size(); ++i) {
        // Moves the failure one allocation further each round, so that every early exit within the
        // first eight allocations is taken, until a call needs fewer allocations than that.
        for (uint32_t failing = 1; failing <= 8; ++failing) {
            // A call that ran through has changed its images before the loop moves on to the next
            // one, so both are restored each time.
            image.Assign(imageBefore);
            g.Assign(gBefore);
            vmemory_internal::FailAllocationAfter(failing);
            const VResult result = calls[i]();
            // Passing 0 switches the failure off and returns the countdown that was left; 0 means
            // that the chosen allocation was reached and failed.
            const uint32_t left = vmemory_internal::FailAllocationAfter(0);
            if (left != 0) {
                // Fewer allocations than failing: the call ran through.
                break;
            }
            EXPECT_EQ(result, V_E_OUT_OF_MEMORY) << "call " << i << " allocation " << failing;
            EXPECT_EQ(image.Pixels(), imageBefore);
            EXPECT_EQ(g.Pixels(), gBefore);
        }
    }
}

} // namespace
