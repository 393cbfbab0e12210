/*
 * Trims a grey image to the part with contrast, picks the crop window with the strongest local
 * differences, and scales a rectangle to a target size. The three steps are separate entry points
 * that share no state and pass plain rectangles; the window search and the resampler take a pixel
 * pointer and stride, so they can work on part of a larger image. The window search turns pixels
 * into a coarse grid of difference energies and calls the grid search once per candidate shape.
 * The resampler has exact integer paths for equal, half and double sizes and steps through
 * hundredths of a source pixel for the rest.
 */
#include "extractor/VCropResample.h"

#include "core/VError.h"
#include "core/VMemory.h"

#include <algorithm>

namespace {

// Integer variance of n values given their sum and sum of squares:
// m = (sum + n/2) / n, variance = (sum (p - m)^2 + n/2) / n, both 0 for n = 0.
uint64_t SegmentVariance(uint64_t n, uint64_t sum, uint64_t sumOfSquares) {
    // An empty segment counts as flat. Once all columns are peeled, each row therefore has
    // variance 0 and goes too, so an image without contrast ends with w and h both 0.
    if (n == 0) {
        return 0;
    }
    // The mean is rounded before the squares are taken, so small segments come out coarse: pixels
    // 0 and 1 give m = (1 + 1) / 2 = 1, squares = 1 + 2 - 2 = 1 and variance (1 + 1) / 2 = 1.
    const uint64_t m = (sum + n / 2) / n;
    // sum (p - m)^2 = sum p^2 - 2 m sum p + n m^2, never negative.
    const uint64_t squares = sumOfSquares + n * m * m - 2 * m * sum;
    return (squares + n / 2) / n;
}

// Both ends are inclusive, and top > bottom reads no pixel and reaches SegmentVariance with n = 0.
uint64_t ColumnVariance(const uint8_t* pixels, int32_t stride, int32_t column, int32_t top,
                        int32_t bottom) {
    uint64_t sum = 0, squares = 0;
    const uint8_t* p = pixels + static_cast<int64_t>(top) * stride + column;
    for (int32_t y = top; y <= bottom; ++y, p += stride) {
        sum += *p;
        squares += static_cast<uint32_t>(*p) * *p;
    }
    return SegmentVariance(static_cast<uint64_t>(std::max(0, bottom - top + 1)), sum, squares);
}

uint64_t RowVariance(const uint8_t* pixels, int32_t stride, int32_t row, int32_t left,
                     int32_t right) {
    uint64_t sum = 0, squares = 0;
    const uint8_t* p = pixels + static_cast<int64_t>(row) * stride;
    for (int32_t x = left; x <= right; ++x) {
        sum += p[x];
        squares += static_cast<uint32_t>(p[x]) * p[x];
    }
    return SegmentVariance(static_cast<uint64_t>(std::max(0, right - left + 1)), sum, squares);
}

int32_t AbsDiff(uint8_t a, uint8_t b) {
    return a > b ? a - b : b - a;
}

// v + 0.5, truncated.
int32_t RoundHalfUp(double v) {
    return static_cast<int32_t>(v + 0.5);
}

} // namespace

void VFindFingerprintArea(int32_t width, int32_t height, int32_t stride, const uint8_t* pixels,
                          int32_t* pX, int32_t* pY, int32_t* pW, int32_t* pH, int32_t maxVariance) {
    int32_t left = 0, right = width - 1, top = 0, bottom = height - 1;
    // A negative limit is exceeded by every line, so nothing is peeled.
    const auto exceeds = [maxVariance](uint64_t variance) {
        return maxVariance < 0 || variance > static_cast<uint64_t>(maxVariance);
    };
    // Peeling rows shortens the columns, which can bring a column that stayed before under the
    // limit, so the passes repeat. Every pass but the last shrinks the area, which guarantees an
    // end.
    for (;;) {
        const int32_t oldLeft = left, oldRight = right, oldTop = top, oldBottom = bottom;
        // Columns use top..bottom as they stand at the start of the pass.
        while (left <= right && !exceeds(ColumnVariance(pixels, stride, left, top, bottom))) {
            ++left;
        }
        while (right >= left && !exceeds(ColumnVariance(pixels, stride, right, top, bottom))) {
            --right;
        }
        // Rows use left..right as just updated.
        while (top <= bottom && !exceeds(RowVariance(pixels, stride, top, left, right))) {
            ++top;
        }
        while (bottom >= top && !exceeds(RowVariance(pixels, stride, bottom, left, right))) {
            --bottom;
        }
        if (left == oldLeft && right == oldRight && top == oldTop && bottom == oldBottom) {
            break;
        }
    }
    *pX = left;
    *pY = top;
    *pW = right - left + 1;
    *pH = bottom - top + 1;
}

VResult VMaxWindowSum(int32_t cols, int32_t rows, const uint32_t* grid, int32_t windowCols,
                      int32_t windowRows, uint64_t* pSum, int32_t* pCol, int32_t* pRow) {
    *pSum = 0;
    *pCol = 0;
    *pRow = 0;
    // For the current top row t, columnSums[c] holds the sum of column c over rows t .. t +
    // windowRows - 1. The += below relies on the array starting at zero.
    uint64_t* columnSums = nullptr;
    const VResult result =
        VCAllocArray<uint64_t>(static_cast<uint64_t>(std::max(cols, 0)), &columnSums);
    if (V_FAILED(result)) {
        return result;
    }
    for (int32_t r = 0; r < windowRows && r < rows; ++r) {
        const uint32_t* cells = grid + static_cast<int64_t>(r) * cols;
        for (int32_t c = 0; c < cols; ++c) {
            columnSums[c] += cells[c];
        }
    }
    uint64_t best = 0;
    int32_t bestCol = 0, bestRow = 0;
    const int32_t lastTop = rows - windowRows; // tops 0 .. lastTop - 1
    for (int32_t t = 0; t < lastTop; ++t) {
        uint64_t running = 0;
        // The comparison comes before column c is added, so the window ending at the last column
        // is never tested. With 5 columns and a width of 2, c = 1 tests column 0 alone, c = 2
        // tests 0..1 and c = 4 tests 2..3; 3..4 is left out.
        for (int32_t c = 0; c < cols; ++c) {
            // running holds columns max(0, c - windowCols) .. c - 1.
            if (running > best) {
                best = running;
                bestRow = t;
                bestCol = std::max(0, c - windowCols);
            }
            running += columnSums[c];
            if (c >= windowCols) {
                running -= columnSums[c - windowCols];
            }
        }
        // Moves the column sums down one row by adding the row that enters and removing the one
        // that leaves, so the cost per top row does not depend on windowRows. The last top needs
        // no successor.
        if (t + 1 < lastTop) {
            const uint32_t* leaving = grid + static_cast<int64_t>(t) * cols;
            const uint32_t* entering = grid + static_cast<int64_t>(t + windowRows) * cols;
            for (int32_t c = 0; c < cols; ++c) {
                columnSums[c] += entering[c];
                columnSums[c] -= leaving[c];
            }
        }
    }
    VFree(columnSums);
    *pSum = best;
    *pCol = bestCol;
    *pRow = bestRow;
    return V_OK;
}

VResult VChooseCropWindow(int32_t width, int32_t height, int32_t stride, const uint8_t* pixels,
                          int32_t* pX, int32_t* pY, int32_t* pW, int32_t* pH) {
    VErrorClear();
    // *pW and *pH carry the wanted size in and the result out, so they are read before anything is
    // written.
    const int32_t maxW = *pW, maxH = *pH;

    // 1. Size: keep the wanted number of pixels where the image allows.
    int32_t w = maxW, h = maxH;
    // A side that is too long is cut to the image and the other side grows to keep the pixel
    // count: 400 x 300 wanted in an image 200 wide and 1000 high becomes 200 x 600. The cap on d
    // keeps the conversion within int32_t.
    if (maxW > width) {
        double d = width == 0 ? static_cast<double>(maxH)
                              : static_cast<double>(maxH) * static_cast<double>(maxW) / width;
        d = std::min(d, 2147483647.0);
        w = width;
        h = static_cast<int32_t>(static_cast<uint32_t>(d + 0.5));
    }
    // Starts again from the wanted area, not from the adjusted w and h. With a height of 500, the
    // same 400 x 300 gives 240 columns, which the cap reduces to the 200 available.
    if (h > height) {
        double d = height == 0 ? static_cast<double>(maxW)
                               : static_cast<double>(maxH) * static_cast<double>(maxW) / height;
        d = std::min(d, static_cast<double>(width));
        h = height;
        w = static_cast<int32_t>(static_cast<uint32_t>(d + 0.5));
    }

    // 2. Centred window; close to the whole image, it is the result.
    *pW = w;
    *pH = h;
    *pX = (width - w) / 2;
    *pY = (height - h) / 2;
    // With at most 20 pixels to spare in each direction the search is skipped and nothing is
    // allocated. The sums are 64-bit so that adding 20 cannot overflow.
    if (static_cast<int64_t>(w) + 20 >= width && static_cast<int64_t>(h) + 20 >= height) {
        return V_OK;
    }

    // 3. Energy grid: cell (i, j) stands for pixel (5 + 2j, 7 + 3i).
    const int32_t cols = (width - 10) / 2;
    const int32_t rows = (height - 14) / 3;
    if (cols <= 0 || rows <= 0) {
        return V_OK;
    }
    uint32_t* grid = nullptr;
    VResult result = VCAllocArray<uint32_t>(static_cast<uint64_t>(cols) * rows, &grid);
    if (V_FAILED(result)) {
        return result;
    }
    // Lower images leave the grid unfilled, and the centred window stands.
    if (height > 20) {
        // The loop below fills rows 0 .. bands, which can be one row fewer than the grid has. A
        // height of 100 gives 28 rows and bands = 27, so all are filled; 101 gives 29 rows and the
        // last gets no energy.
        const int32_t bands = (height - 21) / 3 + 1;
        const auto pixel = [pixels, stride](int32_t px, int32_t py) {
            return pixels[static_cast<int64_t>(py) * stride + px];
        };
        for (int32_t i = 0; i <= bands; ++i) {
            const int32_t py = 7 + 3 * i;
            uint32_t* cells = grid + static_cast<int64_t>(i) * cols;
            for (int32_t j = 0; j < cols; ++j) {
                const int32_t px = 5 + 2 * j;
                uint32_t energy = 0;
                // Each cell adds up to four differences: horizontal, vertical and two diagonals.
                // The conditions drop some at the grid's rim: the first row has only the
                // horizontal one, the first column only the vertical one, and cell (0, 0) stays 0.
                if (i < bands && j >= 1) {
                    energy += AbsDiff(pixel(px + 2, py), pixel(px - 2, py));
                }
                if (i >= 1 && j <= cols - 2) {
                    energy += AbsDiff(pixel(px, py - 3), pixel(px, py + 3));
                }
                if (i >= 1 && j >= 1) {
                    energy += AbsDiff(pixel(px + 2, py - 3), pixel(px - 2, py + 3)) +
                              AbsDiff(pixel(px - 2, py - 3), pixel(px + 2, py + 3));
                }
                cells[j] = energy;
            }
        }
    }

    // 4-5. Five shapes of about a x b cells, from wide and low to narrow and tall.
    const int32_t a = (w + 1) / 2;
    const int32_t b = (h + 1) / 3;
    // The factors are the square root of 2 and its inverse, so the first shape is twice as wide,
    // relative to a x b, as it is high. Four steps by the fourth root of 2 then reverse that ratio
    // at a nearly constant area. For a = 150 and b = 100 the shapes are 212 x 71, 178 x 84, 150 x
    // 100, 126 x 119 and 106 x 142.
    int32_t windowCols = RoundHalfUp(a * 1.4142135623730951);
    int32_t windowRows = RoundHalfUp(b * 0.7071067811865475);
    uint64_t best = 0;
    int32_t bestCol = 0, bestRow = 0;
    for (int candidate = 0; candidate < 5; ++candidate) {
        if (candidate > 0) {
            windowCols = RoundHalfUp(windowCols * 0.8408964152537146);
            windowRows = RoundHalfUp(windowRows * 1.189207115002721);
        }
        // A shape that does not fit is skipped only after its size has been updated, because the
        // next shape is derived from it.
        if (windowCols > cols || windowRows > rows) {
            continue;
        }
        uint64_t sum = 0;
        int32_t col = 0, row = 0;
        result = VMaxWindowSum(cols, rows, grid, windowCols, windowRows, &sum, &col, &row);
        // An earlier candidate may already have replaced *pW and *pH, so the centred window is
        // restored in full.
        if (V_FAILED(result)) {
            VFree(grid);
            *pW = w;
            *pH = h;
            *pX = (width - w) / 2;
            *pY = (height - h) / 2;
            return result;
        }
        // Strictly greater, so a tie keeps the earlier, wider shape, and a grid without energy
        // leaves the centred window in place.
        if (sum > best) {
            best = sum;
            *pW = std::min(2 * windowCols, width);
            *pH = std::min(3 * windowRows, height);
            bestCol = col;
            bestRow = row;
        }
    }
    VFree(grid);

    // 6. The best window's pixel position.
    if (best > 0) {
        *pX = 2 * bestCol + 5;
        *pY = 3 * bestRow + 7;
    }
    return V_OK;
}

namespace {

// Maps target index t of n onto a source of m: s = t * m * 100 / n, stepped exactly.
struct HundredthsStep {
    // value is the floor of t * m * 100 / n and rest the remainder of that division, so no error
    // builds up over a long row. For m = 2 and n = 3, whole is 66 and remainder 2, and the values
    // run 0, 66, 133.
    int64_t whole, remainder, denominator;
    int64_t value = 0, rest = 0;
    // n must not be zero, since both initialisers divide by it.
    HundredthsStep(int64_t m, int64_t n)
        : whole(m * 100 / n), remainder(m * 100 % n), denominator(n) {}
    void Next() {
        value += whole;
        rest += remainder;
        // rest and remainder are both below the denominator, so one carry per step is enough.
        if (rest >= denominator) {
            rest -= denominator;
            ++value;
        }
    }
};

void ResampleBilinear(int32_t w, int32_t h, int32_t stride, const uint8_t* source, int32_t W,
                      int32_t H, VImage2D target) {
    // The source columns and weights of a stretch of target columns are worked out once and
    // serve every row.
    constexpr int32_t kStretch = 512;
    int32_t ix0[kStretch], ix1[kStretch], wx0[kStretch], wx1[kStretch];
    // Declared outside the stretch loop because it must run on from one stretch to the next; the
    // row step starts afresh for each stretch, as every stretch covers all rows.
    HundredthsStep columnStep(w, W);
    for (int32_t X0 = 0; X0 < W; X0 += kStretch) {
        const int32_t n = std::min(kStretch, W - X0);
        for (int32_t k = 0; k < n; ++k, columnStep.Next()) {
            const int64_t t = columnStep.value;
            const int32_t ix = static_cast<int32_t>(t / 100);
            const int32_t fx = static_cast<int32_t>(t - 100 * static_cast<int64_t>(ix));
            ix0[k] = ix;
            // The last source column has no right neighbour and is paired with itself.
            ix1[k] = std::min(ix + 1, w - 1);
            wx0[k] = 100 - fx;
            wx1[k] = fx;
            // A position exactly on a source pixel is averaged with the next one when the width
            // changes. From 3 columns to 2 the positions are 0 and 150, and both get weights 50
            // and 50. With equal widths fx is always 0 and the full weight of 100 keeps the column
            // as it is.
            if (fx == 0 && w != W) {
                wx0[k] = wx1[k] = 50;
            }
        }
        HundredthsStep rowStep(h, H);
        for (int32_t Y = 0; Y < H; ++Y, rowStep.Next()) {
            const int64_t s = rowStep.value;
            const int32_t iy = static_cast<int32_t>(s / 100);
            const int32_t fy = static_cast<int32_t>(s - 100 * static_cast<int64_t>(iy));
            const int32_t iy1 = std::min(iy + 1, h - 1);
            int32_t wy0 = 100 - fy, wy1 = fy;
            if (fy == 0 && h != H) {
                wy0 = wy1 = 50;
            }
            const uint8_t* row0 = source + static_cast<int64_t>(iy) * stride;
            const uint8_t* row1 = source + static_cast<int64_t>(iy1) * stride;
            uint8_t* out = target[Y] + X0;
            for (int32_t k = 0; k < n; ++k) {
                // The four weights add up to 10000, so the sum is at most 2550000 and fits 32
                // bits; adding 5000 rounds to nearest.
                const int32_t sum = (row0[ix0[k]] * wx0[k] + row0[ix1[k]] * wx1[k]) * wy0 +
                                    (row1[ix0[k]] * wx0[k] + row1[ix1[k]] * wx1[k]) * wy1;
                out[k] = static_cast<uint8_t>((sum + 5000) / 10000);
            }
        }
    }
}

void ResampleDouble(int32_t w, int32_t h, int32_t stride, const uint8_t* source, VImage2D target) {
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = source + static_cast<int64_t>(y) * stride;
        // Row 0 points at itself to avoid an address before the source; its value is not used, as
        // row 0 is a border row.
        const uint8_t* above = y > 0 ? row - stride : row;
        uint8_t* out0 = target[2 * y];
        uint8_t* out1 = target[2 * y + 1];
        const bool borderRow = y == 0 || y == h - 1;
        for (int32_t x = 0; x < w; ++x) {
            const int32_t C = row[x];
            // Pixels on the rim of the rectangle are repeated as 2 x 2 blocks, so nothing outside
            // the rectangle is read.
            if (borderRow || x == 0 || x == w - 1) {
                out0[2 * x] = out0[2 * x + 1] = out1[2 * x] = out1[2 * x + 1] =
                    static_cast<uint8_t>(C);
                continue;
            }
            // The four outputs lie between the centres of P, Q, R and C, and each gives weight 9
            // to its nearest: P top left, Q top right, R bottom left, C bottom right. With C = 160
            // and the others 0 they are 10, 30, 30 and 90.
            const int32_t P = above[x - 1], Q = above[x], R = row[x - 1];
            out0[2 * x] = static_cast<uint8_t>((9 * P + 3 * Q + 3 * R + C + 8) >> 4);
            out0[2 * x + 1] = static_cast<uint8_t>((9 * Q + 3 * P + 3 * C + R + 8) >> 4);
            out1[2 * x] = static_cast<uint8_t>((9 * R + 3 * P + 3 * C + Q + 8) >> 4);
            out1[2 * x + 1] = static_cast<uint8_t>((9 * C + 3 * Q + 3 * R + P + 8) >> 4);
        }
    }
}

} // namespace

void VResampleImage(int32_t x, int32_t y, int32_t w, int32_t h, int32_t stride,
                    const uint8_t* pixels, int32_t targetWidth, int32_t targetHeight,
                    VImage2D target) {
    const uint8_t* source = pixels + static_cast<int64_t>(y) * stride + x;
    const int32_t W = targetWidth, H = targetHeight;
    // The exact paths need both sides to match. 600 x 400 to 300 x 200 takes the 2 x 2 means,
    // while 600 x 400 to 300 x 400 goes to the bilinear path.
    if (W == w && H == h) {
        for (int32_t row = 0; row < H; ++row) {
            std::copy_n(source + static_cast<int64_t>(row) * stride, W, target[row]);
        }
    } else if (static_cast<int64_t>(w) == 2 * static_cast<int64_t>(W) &&
               static_cast<int64_t>(h) == 2 * static_cast<int64_t>(H)) {
        for (int32_t row = 0; row < H; ++row) {
            const uint8_t* s0 = source + static_cast<int64_t>(2 * row) * stride;
            const uint8_t* s1 = s0 + stride;
            uint8_t* out = target[row];
            for (int32_t col = 0; col < W; ++col) {
                out[col] = static_cast<uint8_t>(
                    (s0[2 * col] + s0[2 * col + 1] + s1[2 * col] + s1[2 * col + 1] + 2) >> 2);
            }
        }
    } else if (static_cast<int64_t>(W) == 2 * static_cast<int64_t>(w) &&
               static_cast<int64_t>(H) == 2 * static_cast<int64_t>(h)) {
        ResampleDouble(w, h, stride, source, target);
    } else {
        ResampleBilinear(w, h, stride, source, W, H, target);
    }
}
