#include "extractor/VEdgeCorrection.h"

#include "EnhancementFixtures.h"

#include "core/VMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace {

using enhancement_test::Image;

using Grid = std::vector<std::vector<int32_t>>;

Grid ToGrid(const Image& image) {
    Grid grid(image.Height(), std::vector<int32_t>(image.Width()));
    for (int32_t y = 0; y < image.Height(); ++y) {
        for (int32_t x = 0; x < image.Width(); ++x) {
            grid[y][x] = image.At(x, y);
        }
    }
    return grid;
}

std::vector<uint8_t> Flatten(const Grid& grid) {
    std::vector<uint8_t> pixels;
    for (const auto& row : grid) {
        for (int32_t v : row) {
            pixels.push_back(static_cast<uint8_t>(v));
        }
    }
    return pixels;
}

// The correction step by step from its description, every step reading a snapshot taken
// before it, the edge searches ending at the last row.
std::vector<uint8_t> CorrectionOracle(const Image& image, int32_t minWhite, int32_t window,
                                      int32_t percent, int32_t smoothWindow) {
    Grid I = ToGrid(image);
    const int32_t w = image.Width(), h = image.Height();
    std::vector<int32_t> left, right;
    for (int32_t y = 0; y < h; ++y) {
        int32_t best = -1, largest = 0;
        for (int32_t x = 0; x <= w - 2 && I[y][x] >= minWhite; ++x) {
            if (I[y][x] - I[y][x + 1] > largest) {
                largest = I[y][x] - I[y][x + 1];
                best = x;
            }
        }
        if (best < 0) {
            break;
        }
        left.push_back(best);
    }
    for (int32_t y = 0; y < h; ++y) {
        int32_t best = -1, largest = 0;
        for (int32_t x = w - 1; x >= 1 && I[y][x] >= minWhite; --x) {
            if (I[y][x] - I[y][x - 1] > largest) {
                largest = I[y][x] - I[y][x - 1];
                best = x;
            }
        }
        if (best < 0) {
            break;
        }
        right.push_back(best);
    }
    const auto rowsAround = [](int32_t y, int64_t radius, int32_t count) {
        return std::pair<int32_t, int32_t>{
            static_cast<int32_t>(std::max<int64_t>(y - radius, 0)),
            static_cast<int32_t>(std::min<int64_t>(y + radius, count - 1))};
    };
    const auto edgePixels = [&](const std::vector<int32_t>& edge, int32_t offset) {
        const Grid S = I;
        const int32_t n = static_cast<int32_t>(edge.size());
        for (int32_t y = 0; y < n; ++y) {
            std::vector<int32_t> values;
            const auto [first, last] = rowsAround(y, window, n);
            for (int32_t j = first; j <= last; ++j) {
                values.push_back(S[j][edge[j] + offset]);
            }
            std::sort(values.begin(), values.end(), std::greater<int32_t>());
            const int32_t count = static_cast<int32_t>(values.size());
            I[y][edge[y]] = values[((count - 1) * percent + 50) / 100];
        }
    };
    edgePixels(left, 1);
    edgePixels(right, -1);
    // Margins: reach(y) pixels beyond the edge, the pixel k + 1 beyond from those k beyond.
    const auto margin = [&](const std::vector<int32_t>& edge, int32_t step) {
        const int32_t n = static_cast<int32_t>(edge.size());
        const auto reach = [&](int32_t y) { return step > 0 ? edge[y] : w - 1 - edge[y]; };
        for (int32_t k = 0;; ++k) {
            const Grid S = I;
            bool wrote = false;
            for (int32_t y = 0; y < n; ++y) {
                if (reach(y) <= k) {
                    continue;
                }
                int32_t sum = 0, count = 0;
                const auto [first, last] = rowsAround(y, smoothWindow, n);
                for (int32_t j = first; j <= last; ++j) {
                    if (reach(j) >= k) {
                        sum += S[j][edge[j] - step * k];
                        ++count;
                    }
                }
                I[y][edge[y] - step * (k + 1)] = sum / count;
                wrote = true;
            }
            if (!wrote) {
                break;
            }
        }
    };
    margin(left, 1);
    margin(right, -1);
    return Flatten(I);
}

// Rows with bright margins of random widths on both sides (falling off towards the inside)
// over a darker inside; the margins of the rows from stopRow on start dark.
Image MarginImage(int32_t w, int32_t h, uint32_t seed, int32_t stopRow) {
    Image image(w, h);
    std::mt19937 random(seed);
    const auto pick = [&](int32_t low, int32_t high) {
        return std::uniform_int_distribution<int32_t>(low, high)(random);
    };
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            image.At(x, y) = static_cast<uint8_t>(pick(20, 200));
        }
        const int32_t leftWidth = std::min(w, pick(1, 8));
        const int32_t rightWidth = std::min(w, pick(1, 8));
        for (int32_t x = 0; x < leftWidth; ++x) {
            image.At(x, y) = static_cast<uint8_t>(pick(230, 255));
        }
        for (int32_t x = w - rightWidth; x < w; ++x) {
            image.At(x, y) = static_cast<uint8_t>(pick(230, 255));
        }
        if (y >= stopRow) {
            image.At(0, y) = 100;
            image.At(w - 1, y) = 100;
        }
    }
    return image;
}

struct Parameters {
    int32_t window, percent, smoothWindow;
};

TEST(EdgeCorrection, MatchesTheStepByStepDefinition) {
    uint32_t seed = 1;
    for (const Parameters& p : {Parameters{5, 30, 2}, Parameters{0, 0, 0}, Parameters{1, 100, 7},
                                Parameters{INT32_MAX, 50, INT32_MAX}, Parameters{3, 70, 1}}) {
        for (auto [w, h, stop] :
             {std::tuple{40, 30, 30}, std::tuple{40, 30, 17}, std::tuple{12, 50, 50},
              std::tuple{3, 9, 9}, std::tuple{2, 4, 4}}) {
            Image image = MarginImage(w, h, seed++, stop);
            const std::vector<uint8_t> expected =
                CorrectionOracle(image, 230, p.window, p.percent, p.smoothWindow);
            if (w >= 12) {
                EXPECT_NE(expected, image.Pixels()) << "the fixture has margins to correct";
            }
            ASSERT_EQ(
                VUareU4KEdgesCorrect(w, h, image.Get(), 230, p.window, p.percent, p.smoothWindow),
                V_OK);
            EXPECT_EQ(image.Pixels(), expected)
                << w << "x" << h << " window " << p.window << " percent " << p.percent;
        }
    }
}

TEST(EdgeCorrection, BrightMarginOnEveryRowStopsAtTheLastRow) {
    // Every row has a margin, so both searches run to the end of the image.
    Image image = MarginImage(30, 25, 42, 25);
    const std::vector<uint8_t> expected = CorrectionOracle(image, 230, 5, 30, 2);
    ASSERT_EQ(VUareU4KEdgesCorrect(30, 25, image.Get(), 230, 5, 30, 2), V_OK);
    EXPECT_EQ(image.Pixels(), expected);
}

// Rows 250 250 250 v 100 100 ... 100 with v = 10 y + 5: every left edge at column 2, inner
// pixels 5, 15, ..., 105, no right edge.
Image PercentileImage() {
    Image image(12, 11);
    image.ForEach([](int32_t x, int32_t y) {
        return static_cast<uint8_t>(x < 3 ? 250 : x == 3 ? 10 * y + 5 : 100);
    });
    return image;
}

TEST(EdgeCorrection, PercentileOfTheInnerNeighbours) {
    struct Case {
        int32_t percent;
        uint8_t expected;
    };
    // Row 5 gathers all 11 rows: index (10 * percent + 50) / 100 of 105, 95, ..., 5.
    for (const Case& c : {Case{30, 75}, Case{0, 105}, Case{100, 5}, Case{50, 55}}) {
        Image image = PercentileImage();
        ASSERT_EQ(VUareU4KEdgesCorrect(12, 11, image.Get(), 230, 5, c.percent, 2), V_OK);
        EXPECT_EQ(image.At(2, 5), c.expected) << c.percent;
        // The inside is left as it was; the margin now continues from the edge pixels.
        for (int32_t y = 0; y < 11; ++y) {
            EXPECT_EQ(image.At(3, y), 10 * y + 5);
            EXPECT_LT(image.At(0, y), 230);
        }
    }
}

TEST(EdgeCorrection, BrightLeftMarginIsReplaced) {
    // A sensor image with a bright left margin of 4 columns: after the correction no margin
    // pixel is bright, and the pixels right of the edges are unchanged.
    Image image(32, 20);
    image.Random(5, 40, 180);
    for (int32_t y = 0; y < 20; ++y) {
        for (int32_t x = 0; x < 4; ++x) {
            image.At(x, y) = 245;
        }
    }
    const Image original(image);
    ASSERT_EQ(VUareU4KEdgesCorrect(32, 20, image.Get(), 230, 5, 30, 2), V_OK);
    for (int32_t y = 0; y < 20; ++y) {
        for (int32_t x = 0; x < 4; ++x) {
            EXPECT_LE(image.At(x, y), 180) << x << "," << y;
        }
        for (int32_t x = 4; x < 32; ++x) {
            EXPECT_EQ(image.At(x, y), original.At(x, y));
        }
    }
}

TEST(EdgeCorrection, NoMarginNoChange) {
    const auto unchanged = [](Image& image) {
        const std::vector<uint8_t> before = image.Pixels();
        ASSERT_EQ(VUareU4KEdgesCorrect(image.Width(), image.Height(), image.Get(), 230, 5, 30, 2),
                  V_OK);
        EXPECT_EQ(image.Pixels(), before);
    };
    // Every row starts and ends below minWhite.
    Image dark = MarginImage(20, 10, 3, 0);
    unchanged(dark);
    // Row 0 starts and ends below minWhite: no row gets an edge, whatever the rows below.
    Image firstRowDark = MarginImage(20, 10, 4, 10);
    firstRowDark.At(0, 0) = 100;
    firstRowDark.At(19, 0) = 100;
    unchanged(firstRowDark);
    // A row bright to its end has no drop: the search ends on row 0.
    Image bright(20, 10, 240);
    unchanged(bright);
    // An image of width 1 has no edges.
    Image single(1, 12, 255);
    single.At(0, 5) = 0;
    unchanged(single);
}

TEST(EdgeCorrection, EdgeAtColumnZeroStillFeedsItsNeighbours) {
    // Row 1 has its edge at column 0 (nothing to refill); rows 0 and 2 at column 2.
    Image image(10, 3, 60);
    for (int32_t y : {0, 2}) {
        image.At(0, y) = 250;
        image.At(1, y) = 250;
        image.At(2, y) = 250;
    }
    image.At(0, 1) = 240;
    const std::vector<uint8_t> expected = CorrectionOracle(image, 230, 5, 30, 2);
    ASSERT_EQ(VUareU4KEdgesCorrect(10, 3, image.Get(), 230, 5, 30, 2), V_OK);
    EXPECT_EQ(image.Pixels(), expected);
    EXPECT_EQ(image.At(0, 1), 60); // the edge pixel itself: the inner neighbours are all 60
    EXPECT_EQ(image.At(1, 0), 60);
}

TEST(EdgeCorrection, OutOfMemoryLeavesTheImage) {
    Image image = MarginImage(20, 15, 8, 15);
    const std::vector<uint8_t> before = image.Pixels();
    for (uint32_t failing = 1; failing <= 3; ++failing) {
        vmemory_internal::FailAllocationAfter(failing);
        EXPECT_EQ(VUareU4KEdgesCorrect(20, 15, image.Get(), 230, 5, 30, 2), V_E_OUT_OF_MEMORY);
        vmemory_internal::FailAllocationAfter(0);
        EXPECT_EQ(image.Pixels(), before);
    }
}

} // namespace
