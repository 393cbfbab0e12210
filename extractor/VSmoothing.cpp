/*
 * Smooths and normalizes 8-bit images in place with a clipped sliding window, and applies a fixed
 * 3 x 3 mean from one image to another. In the two window filters, an entering row is copied into
 * a ring and added to one sum per column, a leaving row is subtracted using its copy, and each
 * output row comes from a second slide across the column sums. The copies are essential because a
 * finished row overwrites pixels that later windows still count. The 3 x 3 filter allocates
 * nothing and keeps no state.
 */
#include "extractor/VSmoothing.h"

#include "core/VError.h"
#include "core/VMemory.h"
#include "extractor/VSlidingWindow.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// The working memory of the two window filters: a ring of min(2r + 1, height) row copies and
// one 32-bit sum per column (a column sum is at most 255 * 65535).
struct WindowBuffers {
    uint8_t* Rows = nullptr;
    uint32_t* Columns = nullptr;
    int32_t Depth = 0;
    int32_t Width = 0;

    // On failure nothing stays allocated, so the filters return at once without calling Release.
    // After success Release must run once the last row is written.
    VResult Take(int32_t width, int32_t height, int32_t r) {
        Width = width;
        // Computed in 64 bits so that 2r + 1 cannot overflow. With r = 3, a height of 480 gives 7
        // slots and a height of 5 gives 5.
        Depth = static_cast<int32_t>(std::min<int64_t>(2 * static_cast<int64_t>(r) + 1, height));
        VResult result = VAllocArray<uint8_t>(static_cast<uint64_t>(Depth) * width, &Rows);
        if (V_FAILED(result)) {
            Rows = nullptr;
            return result;
        }
        // The sums must start at zero, because the filters only add to them and subtract from
        // them.
        result = VCAllocArray<uint32_t>(static_cast<uint64_t>(width), &Columns);
        if (V_FAILED(result)) {
            VFree(Rows);
            Rows = nullptr;
            Columns = nullptr;
        }
        return result;
    }
    void Release() {
        VFree(Rows);
        VFree(Columns);
        Rows = nullptr;
        Columns = nullptr;
    }
    // Slots are reused modulo Depth: with 7 slots, rows 3 and 10 share slot 3, so row 3 has to be
    // subtracted before row 10 is copied in.
    uint8_t* Row(int32_t y) const { return Rows + static_cast<size_t>(y % Depth) * Width; }
};

// sum / n, in 32 bits whenever both fit (a window of fewer than 2^24 pixels always does).
inline uint32_t WindowMean(uint64_t sum, uint64_t n) {
    // The OR exceeds 32 bits exactly when at least one operand does, so one comparison tests both.
    // n must not be 0.
    if ((sum | n) <= UINT32_MAX) {
        return static_cast<uint32_t>(sum) / static_cast<uint32_t>(n);
    }
    return static_cast<uint32_t>(sum / n);
}

} // namespace

VResult VBoxSmooth(int32_t width, int32_t height, VImage2D image, int32_t r) {
    VErrorClear();
    if (width <= 0 || height <= 0) {
        return V_OK;
    }
    // The ring and the row walk must use the same r; a ring made for a smaller one would overwrite
    // rows still inside the window.
    r = VWindowRadiusCap(r, width, height);
    WindowBuffers buffers;
    const VResult result = buffers.Take(width, height, r);
    if (V_FAILED(result)) {
        return result;
    }
    uint32_t* columns = buffers.Columns;
    VSlidingWindowRows(
        height, r,
        [&](int32_t row) {
            uint8_t* copy = buffers.Row(row);
            // Row y is overwritten when its own output is produced, yet the windows of the next r
            // rows still contain it, so its unfiltered pixels have to be kept here.
            std::memcpy(copy, image[row], static_cast<size_t>(width));
            for (int32_t x = 0; x < width; ++x) {
                columns[x] += copy[x];
            }
        },
        [&](int32_t row) {
            const uint8_t* copy = buffers.Row(row);
            for (int32_t x = 0; x < width; ++x) {
                columns[x] -= copy[x];
            }
        },
        [&](int32_t y, int32_t rows) {
            uint8_t* out = image[y];
            VSlidingWindowColumns(width, r, columns, uint64_t{0},
                                  [&](int32_t x, uint64_t sum, int32_t cols) {
                                      // Only pixels inside the image count: with r = 1 a corner of
                                      // a larger image has cols = 2 and rows = 2, so the sum is
                                      // divided by 4.
                                      const uint64_t n = static_cast<uint64_t>(cols) * rows;
                                      out[x] = static_cast<uint8_t>(WindowMean(sum, n));
                                  });
        });
    buffers.Release();
    return V_OK;
}

VResult VNormalize(int32_t width, int32_t height, const VImage2D i, VImage2D a, int32_t r) {
    VErrorClear();
    if (width <= 0 || height <= 0) {
        return V_OK;
    }
    r = VWindowRadiusCap(r, width, height);
    WindowBuffers buffers;
    const VResult result = buffers.Take(width, height, r);
    if (V_FAILED(result)) {
        return result;
    }
    uint32_t* columns = buffers.Columns;
    // The rows of a are overwritten as they are produced; the copies keep the local means, and
    // i never changes, so every |i - a| is recomputed from them when its row leaves.
    VSlidingWindowRows(
        height, r,
        [&](int32_t row) {
            uint8_t* copy = buffers.Row(row);
            std::memcpy(copy, a[row], static_cast<size_t>(width));
            const uint8_t* grey = i[row];
            for (int32_t x = 0; x < width; ++x) {
                columns[x] += static_cast<uint32_t>(std::abs(grey[x] - copy[x]));
            }
        },
        [&](int32_t row) {
            const uint8_t* copy = buffers.Row(row);
            const uint8_t* grey = i[row];
            for (int32_t x = 0; x < width; ++x) {
                columns[x] -= static_cast<uint32_t>(std::abs(grey[x] - copy[x]));
            }
        },
        [&](int32_t y, int32_t rows) {
            // Row y belongs to its own window, so its slot still holds the local means at this
            // point.
            const uint8_t* mean = buffers.Row(y);
            const uint8_t* grey = i[y];
            uint8_t* out = a[y];
            VSlidingWindowColumns(
                width, r, columns, uint64_t{0}, [&](int32_t x, uint64_t sum, int32_t cols) {
                    const int32_t m =
                        static_cast<int32_t>(WindowMean(sum, static_cast<uint64_t>(cols) * rows));
                    const int32_t s = mean[x];
                    // The range is clipped without leaving 0..255: s = 20 and m = 30 give lo = 0,
                    // hi = 50 and d = 50.
                    const int32_t lo = s < m ? 0 : s - m;
                    const int32_t hi = s > 255 - m ? 255 : s + m;
                    const int32_t d = hi - lo;
                    const int32_t v = grey[x];
                    int32_t value;
                    // d is 0 only when m is 0, a window with practically no contrast. The grey
                    // value is then kept, which also avoids dividing by zero.
                    if (d == 0) {
                        value = v;
                    } else if (v <= lo) {
                        value = 0;
                    } else if (v >= hi) {
                        value = 255;
                    } else {
                        // v lies strictly between lo and hi here, so the result stays below 255.
                        // With s = 100, m = 20 and v = 90, lo is 80, d is 40 and the value is 10 *
                        // 255 / 40 = 63.
                        value = (v - lo) * 255 / d;
                    }
                    out[x] = static_cast<uint8_t>(value);
                });
        });
    buffers.Release();
    return V_OK;
}

void VSmooth3x3(int32_t width, int32_t height, const VImage2D source, VImage2D target) {
    // Smaller images return with target unwritten.
    if (width < 2 || height < 2) {
        return;
    }
    // Border pixels: centre 4, each neighbour inside the image 1 (5 of them along an edge, 3
    // in a corner).
    const auto border = [&](int32_t x, int32_t y) {
        int32_t sum = 4 * source[y][x];
        int32_t weight = 4;
        for (int32_t v = std::max(y - 1, 0); v <= std::min(y + 1, height - 1); ++v) {
            for (int32_t u = std::max(x - 1, 0); u <= std::min(x + 1, width - 1); ++u) {
                if (u != x || v != y) {
                    sum += source[v][u];
                    ++weight;
                }
            }
        }
        target[y][x] = static_cast<uint8_t>(sum / weight);
    };
    // This loop also covers the four corners, so the side columns below start at row 1 and stop
    // before the last row.
    for (int32_t x = 0; x < width; ++x) {
        border(x, 0);
        border(x, height - 1);
    }
    for (int32_t y = 1; y < height - 1; ++y) {
        border(0, y);
        border(width - 1, y);
        const uint8_t* up = source[y - 1];
        const uint8_t* row = source[y];
        const uint8_t* down = source[y + 1];
        uint8_t* out = target[y];
        for (int32_t x = 1; x < width - 1; ++x) {
            // The weights add up to 72 + 4 * 7 + 4 * 5 = 120, so a flat area keeps its value: 200
            // gives 24000 / 120 = 200.
            const int32_t sum = 72 * row[x] + 7 * (row[x - 1] + row[x + 1] + up[x] + down[x]) +
                                5 * (up[x - 1] + up[x + 1] + down[x - 1] + down[x + 1]);
            out[x] = static_cast<uint8_t>(sum / 120);
        }
    }
}
