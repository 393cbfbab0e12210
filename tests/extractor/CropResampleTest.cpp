/*
 * Checks the functions that find the textured part of a fingerprint image, choose a crop window in
 * it, resample it, scale its coordinates and place a result back into a full image. The central
 * tests compare a result with a slow reference written here: one sums windows cell by cell,
 * another mixes four source pixels per target pixel. Other tests fix single results worked out by
 * hand, such as ties, rounding and borders. Source images are flat byte buffers with a stride,
 * while resampled targets are arrays of row pointers, so two small holders own the two layouts.
 */
#include "extractor/VCropResample.h"
#include "extractor/VGeometry.h"

#include "core/VError.h"
#include "core/VMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

// A flat image whose rows are three bytes longer than its width. Code that stepped from row to row
// by the width instead of the stride would drift by three pixels per row and miss the expected
// results.
struct Image {
    int32_t width, height, stride;
    std::vector<uint8_t> pixels;
    Image(int32_t w, int32_t h, uint8_t value = 0)
        : width(w), height(h), stride(w + 3), pixels(static_cast<size_t>(h) * (w + 3), value) {}
    uint8_t& at(int32_t x, int32_t y) { return pixels[static_cast<size_t>(y) * stride + x]; }
};

// Fills the whole buffer, row padding included, so padding read by mistake brings in noise rather
// than zeros. The generator's sequence is fixed by its seed, which makes a failure repeatable.
Image RandomImage(int32_t w, int32_t h, uint32_t seed) {
    Image image(w, h);
    std::mt19937 random(seed);
    for (auto& p : image.pixels) {
        p = static_cast<uint8_t>(random());
    }
    return image;
}

// Holds a row-pointer image for the length of a scope. The height is kept because freeing needs it
// as well as the pointer. A constructor cannot return early, so a failed allocation is reported
// with EXPECT, not ASSERT.
struct Owned2D {
    VImage2D image = nullptr;
    int32_t height = 0;
    Owned2D(int32_t w, int32_t h) : height(h) { EXPECT_EQ(VImage2DAlloc(w, h, &image), V_OK); }
    ~Owned2D() { VImage2DFree(image, height); }
};

// With variance 0 everywhere, no border ever exceeds the limit of 10 and peeling runs until no
// area is left. The position of an empty area is not checked.
TEST(FingerprintArea, FlatImageShrinksToNothing) {
    Image image(40, 30, 128);
    int32_t x, y, w, h;
    VFindFingerprintArea(image.width, image.height, image.stride, image.pixels.data(), &x, &y, &w,
                         &h, 10);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
}

TEST(FingerprintArea, PeelsFlatBordersDownToTheTexturedBlock) {
    Image image(60, 50, 200);
    for (int32_t y = 12; y < 40; ++y) {
        for (int32_t x = 7; x < 45; ++x) {
            // A checkerboard gives the block's outermost rows and columns a variance far above the
            // limit of 100, so peeling must stop exactly there: columns 7 to 44 make 38, rows 12
            // to 39 make 28.
            image.at(x, y) = ((x + y) & 1) ? 0 : 255;
        }
    }
    int32_t x, y, w, h;
    VFindFingerprintArea(image.width, image.height, image.stride, image.pixels.data(), &x, &y, &w,
                         &h, 100);
    EXPECT_EQ(x, 7);
    EXPECT_EQ(y, 12);
    EXPECT_EQ(w, 38);
    EXPECT_EQ(h, 28);
}

TEST(FingerprintArea, VarianceEqualToTheLimitIsPeeled) {
    // Column 0 alternates 0 and 2: mean 1, variance exactly 1.
    Image image(3, 4, 0);
    for (int32_t y = 0; y < 4; ++y) {
        image.at(0, y) = (y & 1) ? 2 : 0;
        // Columns 1 and 2 run in opposite phase, so both have a high variance and the rows still
        // vary once column 0 is gone. Peeling therefore ends with a width of 2.
        image.at(1, y) = (y & 1) ? 255 : 0;
        image.at(2, y) = (y & 1) ? 0 : 255;
    }
    int32_t x, y, w, h;
    VFindFingerprintArea(3, 4, image.stride, image.pixels.data(), &x, &y, &w, &h, 1);
    EXPECT_EQ(x, 1);
    EXPECT_EQ(w, 2);
}

// The largest window sum, written the slow way from its definition.
void NaiveMaxWindowSum(int32_t cols, int32_t rows, const std::vector<uint32_t>& grid, int32_t wc,
                       int32_t wr, uint64_t* pSum, int32_t* pCol, int32_t* pRow) {
    uint64_t best = 0;
    int32_t bestCol = 0, bestRow = 0;
    // The bound leaves out a window that would reach the last row: with 5 rows and a window of 2,
    // t ends at 2 and row 4 is never summed. A window as high as the grid gives no pass at all,
    // and the answer stays 0 at (0, 0).
    for (int32_t t = 0; t < rows - wr; ++t) {
        for (int32_t c = 0; c < cols; ++c) {
            uint64_t sum = 0;
            for (int32_t r = t; r < t + wr; ++r) {
                // c is the column just past the window, so the last column is never included. Near
                // the left side the window is cut short: for c = 1 and wc = 3 it holds column 0
                // alone.
                for (int32_t k = std::max(0, c - wc); k < c; ++k) {
                    sum += grid[static_cast<size_t>(r) * cols + k];
                }
            }
            // The strict comparison keeps the first of equal sums, going down the rows and, within
            // a row, from left to right. The tested function must settle ties the same way, since
            // the position is compared too.
            if (sum > best) {
                best = sum, bestCol = std::max(0, c - wc), bestRow = t;
            }
        }
    }
    *pSum = best, *pCol = bestCol, *pRow = bestRow;
}

TEST(MaxWindowSum, MatchesTheDefinitionOnRandomGrids) {
    std::mt19937 random(7);
    for (int trial = 0; trial < 200; ++trial) {
        const int32_t cols = 1 + static_cast<int32_t>(random() % 20);
        const int32_t rows = 1 + static_cast<int32_t>(random() % 20);
        // Window sizes run from 1 up to the full grid size, so the case in which no window can be
        // compared also turns up.
        const int32_t wc = 1 + static_cast<int32_t>(random() % cols);
        const int32_t wr = 1 + static_cast<int32_t>(random() % rows);
        std::vector<uint32_t> grid(static_cast<size_t>(cols) * rows);
        for (auto& cell : grid) {
            // The many zeros and small values make equal sums likely, which puts the tie rule to
            // the test as well as the sum.
            cell = random() % 4 == 0 ? 0 : random() % 50;
        }
        uint64_t sum, expectedSum;
        int32_t col, row, expectedCol, expectedRow;
        ASSERT_EQ(VMaxWindowSum(cols, rows, grid.data(), wc, wr, &sum, &col, &row), V_OK);
        NaiveMaxWindowSum(cols, rows, grid, wc, wr, &expectedSum, &expectedCol, &expectedRow);
        EXPECT_EQ(sum, expectedSum) << trial;
        EXPECT_EQ(col, expectedCol) << trial;
        EXPECT_EQ(row, expectedRow) << trial;
    }
}

TEST(MaxWindowSum, NeverComparesWindowsTouchingTheLastRowOrColumn) {
    // All energy in the last column and the last row: no window may see it.
    const int32_t cols = 6, rows = 5;
    std::vector<uint32_t> grid(cols * rows, 0);
    for (int32_t r = 0; r < rows; ++r) {
        grid[r * cols + cols - 1] = 1000;
    }
    for (int32_t c = 0; c < cols; ++c) {
        grid[(rows - 1) * cols + c] = 1000;
    }
    uint64_t sum;
    int32_t col, row;
    ASSERT_EQ(VMaxWindowSum(cols, rows, grid.data(), 2, 2, &sum, &col, &row), V_OK);
    // The furthest window compared covers columns 3 to 4 and rows 2 to 3, all zeros. No sum beats
    // the starting 0, so the position stays (0, 0).
    EXPECT_EQ(sum, 0u);
    EXPECT_EQ(col, 0);
    EXPECT_EQ(row, 0);
}

TEST(MaxWindowSum, SumsPast32BitsDoNotWrap) {
    const int32_t cols = 4, rows = 4;
    std::vector<uint32_t> grid(cols * rows, 0xF0000000u);
    grid[0] = 0; // the window at (0, 0) is smaller than the others
    uint64_t sum;
    int32_t col, row;
    ASSERT_EQ(VMaxWindowSum(cols, rows, grid.data(), 2, 2, &sum, &col, &row), V_OK);
    // Four cells add up to 0x3C0000000. Kept in 32 bits this would be 0xC0000000, less than one
    // single cell, and the wrong window would win. The first full window without the zero cell
    // starts at column 1.
    EXPECT_EQ(sum, 4ull * 0xF0000000u);
    EXPECT_EQ(col, 1);
    EXPECT_EQ(row, 0);
}

TEST(CropWindow, KeepsThePixelCountAndCentresWhenNoShapeFits) {
    // 400 x 300 wanting 200 x 500: the window is 333 x 300 at (33, 0), and none of the shapes
    // (236,71) (198,84) (166,100) (140,119) (118,142) fits the 195 x 95 grid.
    Image image = RandomImage(400, 300, 1);
    // The wanted size is 100,000 pixels. The height is limited to 300, so the width becomes 100000
    // / 300 = 333, and x is (400 - 333) / 2 = 33.
    int32_t x, y, w = 200, h = 500;
    ASSERT_EQ(VChooseCropWindow(400, 300, image.stride, image.pixels.data(), &x, &y, &w, &h), V_OK);
    EXPECT_EQ(w, 333);
    EXPECT_EQ(h, 300);
    EXPECT_EQ(x, 33);
    EXPECT_EQ(y, 0);
}

TEST(CropWindow, DefaultsGiveTheWholeArea) {
    Image image = RandomImage(120, 90, 2);
    // w and h carry the wanted size in and the chosen size out. The largest int32_t in both asks
    // for more than any area holds, and the result is the area itself.
    int32_t x, y, w = 2147483647, h = 2147483647;
    ASSERT_EQ(VChooseCropWindow(120, 90, image.stride, image.pixels.data(), &x, &y, &w, &h), V_OK);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(w, 120);
    EXPECT_EQ(h, 90);
}

TEST(CropWindow, WithinTwentyPixelsIsCentredWithoutSearch) {
    Image image = RandomImage(100, 100, 3);
    // The area is larger by 19 columns and 10 rows, so the wanted size is kept and the offsets are
    // the halves rounded down, 9 and 5. The random texture would show up a search by moving the
    // window.
    int32_t x, y, w = 81, h = 90;
    ASSERT_EQ(VChooseCropWindow(100, 100, image.stride, image.pixels.data(), &x, &y, &w, &h), V_OK);
    EXPECT_EQ(x, 9);
    EXPECT_EQ(y, 5);
    EXPECT_EQ(w, 81);
    EXPECT_EQ(h, 90);
}

TEST(CropWindow, UniformGreyKeepsTheCentredWindow) {
    // Without texture no position is better than another, so the window keeps its wanted size and
    // stays at (400 - 200) / 2 = 100 instead of taking one of the searched shapes.
    Image image(400, 400, 90);
    int32_t x, y, w = 200, h = 200;
    ASSERT_EQ(VChooseCropWindow(400, 400, image.stride, image.pixels.data(), &x, &y, &w, &h), V_OK);
    EXPECT_EQ(x, 100);
    EXPECT_EQ(y, 100);
    EXPECT_EQ(w, 200);
    EXPECT_EQ(h, 200);
}

TEST(CropWindow, FindsTheTexturedCorner) {
    // 200 x 200 in a 400 x 400 area: all five shapes (141,47) (119,56) (100,67) (84,80) (71,95)
    // fit the 195 x 128 grid. Texture only in the bottom-right quarter pulls the window there,
    // and its size is one of the shapes'.
    Image image(400, 400, 90);
    std::mt19937 random(4);
    for (int32_t y = 200; y < 400; ++y) {
        for (int32_t x = 200; x < 400; ++x) {
            image.at(x, y) = static_cast<uint8_t>(random());
        }
    }
    int32_t x, y, w = 200, h = 200;
    ASSERT_EQ(VChooseCropWindow(400, 400, image.stride, image.pixels.data(), &x, &y, &w, &h), V_OK);
    // These are the grid shapes in pixels, a cell being 2 columns by 3 rows: (141,47) becomes 282
    // x 141. All five stay close to the wanted 40,000 pixels.
    const std::pair<int32_t, int32_t> sizes[] = {
        {282, 141}, {238, 168}, {200, 201}, {168, 240}, {142, 285}};
    EXPECT_NE(std::find(std::begin(sizes), std::end(sizes), std::make_pair(w, h)), std::end(sizes))
        << w << "x" << h;
    // The window must reach at least 100 pixels into the textured quarter, which begins at 200,
    // yet stay inside the image.
    EXPECT_GE(x + w, 300);
    EXPECT_GE(y + h, 300);
    EXPECT_LE(x + w, 400);
    EXPECT_LE(y + h, 400);
}

TEST(CropWindow, AllocationFailuresLeaveTheCentredWindow) {
    Image image = RandomImage(400, 400, 5);
    for (uint32_t failAt = 1; failAt <= 2; ++failAt) {
        // Starting x and y at -1 proves that the centred position is written even though the call
        // reports a failure.
        int32_t x = -1, y = -1, w = 200, h = 200;
        vmemory_internal::FailAllocationAfter(failAt);
        EXPECT_EQ(VChooseCropWindow(400, 400, image.stride, image.pixels.data(), &x, &y, &w, &h),
                  V_E_OUT_OF_MEMORY)
            << failAt;
        // Turns the forced failure off again, so that it cannot strike an allocation made later.
        vmemory_internal::FailAllocationAfter(0);
        EXPECT_EQ(x, 100);
        EXPECT_EQ(y, 100);
        EXPECT_EQ(w, 200);
        EXPECT_EQ(h, 200);
    }
}

// The general rule, written from its definition with 64-bit products.
uint8_t NaiveBilinear(const Image& image, int32_t x0, int32_t y0, int32_t w, int32_t h, int32_t W,
                      int32_t H, int32_t X, int32_t Y) {
    // Positions are counted in hundredths of a source pixel and rounded down. For h = 40, H = 29
    // and Y = 1 this is 4000 / 29 = 137: row 1 with weight 63 and row 2 with weight 37.
    const int64_t sy = static_cast<int64_t>(Y) * h * 100 / H;
    const int64_t iy = sy / 100, fy = sy - 100 * iy;
    const int64_t iy1 = std::min<int64_t>(iy + 1, h - 1);
    int64_t wy0 = 100 - fy, wy1 = fy;
    // A position exactly on a source row is still mixed half and half with the next one when the
    // heights differ. Equal heights keep the weights 100 and 0, which copies the row.
    if (fy == 0 && h != H) {
        wy0 = wy1 = 50;
    }
    const int64_t sx = static_cast<int64_t>(X) * w * 100 / W;
    const int64_t ix = sx / 100, fx = sx - 100 * ix;
    // The neighbour is limited to the crop, not to the image: at the last column both samples are
    // the same pixel, even if the image goes on to the right.
    const int64_t ix1 = std::min<int64_t>(ix + 1, w - 1);
    int64_t wx0 = 100 - fx, wx1 = fx;
    if (fx == 0 && w != W) {
        wx0 = wx1 = 50;
    }
    const auto p = [&](int64_t cx, int64_t cy) {
        return static_cast<int64_t>(image.pixels[(y0 + cy) * image.stride + x0 + cx]);
    };
    const int64_t sum = p(ix, iy) * wx0 * wy0 + p(ix1, iy) * wx1 * wy0 + p(ix, iy1) * wx0 * wy1 +
                        p(ix1, iy1) * wx1 * wy1;
    // The four weights add up to 100 x 100, so adding 5000 before dividing rounds halves up, and
    // the result cannot exceed 255.
    return static_cast<uint8_t>((sum + 5000) / 10000);
}

// ASSERT leaves just this helper at the first differing pixel, which avoids a flood of messages.
// The calling test then goes on with its next size.
void ExpectBilinear(const Image& image, int32_t x, int32_t y, int32_t w, int32_t h, int32_t W,
                    int32_t H) {
    Owned2D target(W, H);
    VResampleImage(x, y, w, h, image.stride, image.pixels.data(), W, H, target.image);
    for (int32_t Y = 0; Y < H; ++Y) {
        for (int32_t X = 0; X < W; ++X) {
            ASSERT_EQ(target.image[Y][X], NaiveBilinear(image, x, y, w, h, W, H, X, Y))
                << w << "x" << h << " -> " << W << "x" << H << " at " << X << "," << Y;
        }
    }
}

TEST(Resample, GeneralRuleMatchesTheDefinition) {
    Image image = RandomImage(60, 50, 6);
    // No entry doubles both sides, because exact doubling follows other weights, checked in
    // CopyHalfAndDouble. The offset (5, 4) leaves image pixels around the crops, so reading past a
    // crop's edge changes the result. Two entries keep one side equal, which mixes in one
    // direction only.
    const int32_t sizes[][4] = {{50, 40, 37, 29}, {50, 40, 81, 77}, {17, 13, 17, 26},
                                {17, 13, 40, 13}, {3, 3, 2, 2},     {45, 50, 1, 1}};
    for (const auto& s : sizes) {
        ExpectBilinear(image, 5, 4, s[0], s[1], s[2], s[3]);
    }
}

// Targets wider than the stretch of columns the rule works out at once, both ways.
TEST(Resample, WideTargetsMatchTheDefinition) {
    Image image = RandomImage(1400, 7, 16);
    ExpectBilinear(image, 3, 1, 1300, 5, 1100, 3);
    ExpectBilinear(image, 0, 0, 700, 6, 1390, 4);
}

TEST(Resample, FractionZeroMixesFiftyFiftyOnlyWhereSizesDiffer) {
    Image image = RandomImage(10, 10, 7);
    Owned2D target(7, 7);
    VResampleImage(0, 0, 10, 10, image.stride, image.pixels.data(), 7, 7, target.image);
    const int sum = image.at(0, 0) + image.at(1, 0) + image.at(0, 1) + image.at(1, 1);
    EXPECT_EQ(target.image[0][0], (sum * 2500 + 5000) / 10000);

    // Equal widths: columns are copied exactly while rows mix.
    Owned2D rows(10, 7);
    VResampleImage(0, 0, 10, 10, image.stride, image.pixels.data(), 10, 7, rows.image);
    // The columns have weights 100 and 0, so two pixels remain at 50 each; the general (sum +
    // 5000) / 10000 reduces to this form.
    EXPECT_EQ(rows.image[0][3], (image.at(3, 0) * 50 + image.at(3, 1) * 50 + 50) / 100);
}

TEST(Resample, CopyHalfAndDouble) {
    Image image = RandomImage(8, 6, 8);
    Owned2D same(8, 6);
    VResampleImage(0, 0, 8, 6, image.stride, image.pixels.data(), 8, 6, same.image);
    EXPECT_EQ(same.image[5][7], image.at(7, 5));

    Owned2D half(4, 3);
    VResampleImage(0, 0, 8, 6, image.stride, image.pixels.data(), 4, 3, half.image);
    // Target pixel (2, 1) is the rounded mean of the 2 x 2 source block starting at (4, 2).
    EXPECT_EQ(half.image[1][2],
              (image.at(4, 2) + image.at(5, 2) + image.at(4, 3) + image.at(5, 3) + 2) >> 2);

    Owned2D twice(16, 12);
    VResampleImage(0, 0, 8, 6, image.stride, image.pixels.data(), 16, 12, twice.image);
    // Border source pixels are repeated four times.
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(twice.image[k / 2][k % 2], image.at(0, 0));
        EXPECT_EQ(twice.image[10 + k / 2][14 + k % 2], image.at(7, 5));
    }
    // Interior: the 9-3-3-1 weights towards the pixel up and to the left (a half-pixel shift).
    const int P = image.at(2, 1), Q = image.at(3, 1), R = image.at(2, 2), C = image.at(3, 2);
    // In each of the four targets the weight 9 goes to the source pixel in the same corner of the
    // block and the weight 1 to the one diagonally opposite. The weights add up to 16, so adding 8
    // before the shift rounds halves up.
    EXPECT_EQ(twice.image[4][6], (9 * P + 3 * Q + 3 * R + C + 8) >> 4);
    EXPECT_EQ(twice.image[4][7], (9 * Q + 3 * P + 3 * C + R + 8) >> 4);
    EXPECT_EQ(twice.image[5][6], (9 * R + 3 * P + 3 * C + Q + 8) >> 4);
    EXPECT_EQ(twice.image[5][7], (9 * C + 3 * Q + 3 * R + P + 8) >> 4);
}

// 500 to 250 ppi of an odd height from 6,555 rows: Y x h x 100 passes 32 bits.
TEST(Resample, TallImageDoesNotWrapIntoRowsBeforeTheImage) {
    Image image = RandomImage(5, 6555, 9);
    int32_t offsetX, offsetY, W, H;
    ASSERT_EQ(VScaleCoordinates(0, 0, 5, 6555, 500, 500, 250, 250, &offsetX, &offsetY, &W, &H),
              V_OK);
    EXPECT_EQ(W, 3);
    EXPECT_EQ(H, 3278);
    // The last target row alone passes the signed 32-bit limit: 3277 x 6555 x 100 = 2,148,073,500,
    // while row 3276 still gives 2,147,418,000.
    ExpectBilinear(image, 0, 0, 5, 6555, W, H);
}

TEST(Geometry, ScaleCoordinatesRoundsHalvesUp) {
    int32_t offsetX, offsetY, W, H;
    ASSERT_EQ(VScaleCoordinates(40, 7, 301, 300, 500, 500, 250, 250, &offsetX, &offsetY, &W, &H),
              V_OK);
    // Halving gives 150.5 for the width and 3.5 for the y offset, which round up to 151 and 4; 300
    // and 40 halve evenly.
    EXPECT_EQ(W, 151);
    EXPECT_EQ(H, 150);
    EXPECT_EQ(offsetX, 20);
    EXPECT_EQ(offsetY, 4);
    EXPECT_EQ(VScaleCoordinates(0, 0, 65535, 65535, 50, 50, 5000, 5000, &offsetX, &offsetY, &W, &H),
              V_OK);
    EXPECT_EQ(W, 6553500);
    // A hundredfold of 2147483647 does not fit the 32-bit result, so the call must report an error
    // rather than wrap.
    EXPECT_EQ(
        VScaleCoordinates(0, 0, 2147483647, 1, 50, 50, 5000, 5000, &offsetX, &offsetY, &W, &H),
        V_E_ARGUMENT_OUT_OF_RANGE);
}

TEST(Geometry, PlaceImageFillsOutsideAndScalesNearestNeighbour) {
    Image image(10, 8, 0);
    Owned2D processed(3, 2);
    for (int32_t j = 0; j < 2; ++j) {
        for (int32_t i = 0; i < 3; ++i) {
            // The values 1 to 3 and 11 to 13 are all different and equal neither the initial 0 nor
            // the fill 255, so a wrong or unwritten pixel is noticed.
            processed.image[j][i] = static_cast<uint8_t>(10 * j + i + 1);
        }
    }
    VPlaceImage(3, 2, processed.image, 2, 3, 6, 4, 10, 8, image.stride, image.pixels.data(), 255);
    for (int32_t y = 0; y < 8; ++y) {
        for (int32_t x = 0; x < 10; ++x) {
            const bool inside = x >= 2 && x < 8 && y >= 3 && y < 7;
            // Each source pixel covers a 2 x 2 block of the window: x = 4 and x = 5 both give
            // column 1, as 2 x 3 / 6 and 3 x 3 / 6 round down to 1.
            const uint8_t expected =
                inside ? processed.image[(y - 3) * 2 / 4][(x - 2) * 3 / 6] : uint8_t{255};
            EXPECT_EQ(image.at(x, y), expected) << x << "," << y;
        }
    }
}

// Sizes up and down and wider than the stretch of columns worked out at once; repeated and
// single source rows.
TEST(Geometry, PlaceImageMatchesNearestNeighbourForWideAndNarrowWindows) {
    const struct {
        // W and H are the size of the processed image, x, y, w and h the window it is scaled into,
        // width and height the whole image.
        int32_t W, H, x, y, w, h, width, height;
    } cases[] = {{700, 5, 3, 1, 1100, 9, 1110, 12},
                 {600, 9, 0, 0, 550, 4, 560, 6},
                 {1030, 3, 5, 2, 1030, 3, 1040, 7},
                 {4, 4, 1, 1, 2, 2, 5, 5}};
    for (const auto& c : cases) {
        Image image(c.width, c.height, 7);
        Owned2D processed(c.W, c.H);
        for (int32_t j = 0; j < c.H; ++j) {
            for (int32_t i = 0; i < c.W; ++i) {
                // Adjacent pixels differ by 7 along a row and 31 down a column, modulo 251, so
                // being off by one shows. No value exceeds 250, which keeps the pattern apart from
                // the fill of 255.
                processed.image[j][i] = static_cast<uint8_t>((31 * j + 7 * i) % 251);
            }
        }
        VPlaceImage(c.W, c.H, processed.image, c.x, c.y, c.w, c.h, c.width, c.height, image.stride,
                    image.pixels.data(), 255);
        for (int32_t y = 0; y < c.height; ++y) {
            for (int32_t x = 0; x < c.width; ++x) {
                const bool inside = x >= c.x && x < c.x + c.w && y >= c.y && y < c.y + c.h;
                const uint8_t expected =
                    inside ? processed.image[static_cast<int64_t>(y - c.y) * c.H / c.h]
                                            [static_cast<int64_t>(x - c.x) * c.W / c.w]
                           : uint8_t{255};
                ASSERT_EQ(image.at(x, y), expected) << c.w << "x" << c.h << " at " << x << "," << y;
            }
        }
    }
}

} // namespace
