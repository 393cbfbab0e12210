#include "extractor/VSmoothing.h"

#include "core/VError.h"
#include "core/VMemory.h"
#include "extractor/VSlidingWindow.h"
#include "platform/CpuFeatures.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

namespace {

// The working memory of the two window filters, in one block: per column its horizontal
// window span, the window sums of the row being produced, one 32-bit sum per column (a column sum
// is at most 255 * 65535), and a ring of min(2r + 1, height) row copies.
struct WindowBuffers {
    uint8_t* Block = nullptr;
    float* ColumnSpans = nullptr;
    int32_t* Sums = nullptr;
    uint32_t* Columns = nullptr;
    uint8_t* Rows = nullptr;
    int32_t Depth = 0;
    int32_t Width = 0;

    VResult Take(int32_t width, int32_t height, int32_t r) {
        Width = width;
        Depth = static_cast<int32_t>(std::min<int64_t>(2 * static_cast<int64_t>(r) + 1, height));
        const uint64_t w = static_cast<uint64_t>(width);
        constexpr uint64_t kPerColumn = sizeof(float) + sizeof(int32_t) + sizeof(uint32_t);
        const VResult result =
            VAllocArray<uint8_t>(w * kPerColumn + static_cast<uint64_t>(Depth) * w, &Block);
        if (V_FAILED(result)) {
            Block = nullptr;
            return result;
        }
        ColumnSpans = reinterpret_cast<float*>(Block);
        Sums = reinterpret_cast<int32_t*>(Block + w * sizeof(float));
        Columns = reinterpret_cast<uint32_t*>(Block + w * (kPerColumn - sizeof(uint32_t)));
        Rows = Block + w * kPerColumn;
        std::memset(Columns, 0, w * sizeof(uint32_t));
        if (VWindowMeansByReciprocal(width, height, r)) {
            for (int32_t x = 0; x < width; ++x) {
                ColumnSpans[x] = static_cast<float>(VWindowSpan(x, r, width));
            }
        }
        return V_OK;
    }
    void Release() {
        VFree(Block);
        Block = nullptr;
    }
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

// Reciprocals of the contrast spans d = 1 .. 255 of the normalization.
constexpr std::array<uint64_t, 256> MakeSpanReciprocals() {
    std::array<uint64_t, 256> reciprocals{};
    for (uint32_t d = 1; d < 256; ++d) {
        reciprocals[d] = VReciprocal(d);
    }
    return reciprocals;
}
constexpr std::array<uint64_t, 256> kSpanReciprocals = MakeSpanReciprocals();

// The normalized value of grey v around the local mean s with mean deviation m: 0 at or
// below lo, 255 at or above hi, (v - lo) * 255 / d between them, v itself when d is 0.
// Without branches: v clamped to [lo, hi] gives the two ends through the same division.
inline uint8_t NormalizedValue(int32_t v, int32_t s, int32_t m) {
    const int32_t lo = s < m ? 0 : s - m;
    const int32_t hi = s > 255 - m ? 255 : s + m;
    const int32_t d = hi - lo;
    const int32_t t = std::clamp(v, lo, hi);
    // (t - lo) * 255 < 2^16 and d <= 255: within the range of the reciprocals.
    const uint32_t scaled =
        VDivideByReciprocal(static_cast<uint32_t>((t - lo) * 255), kSpanReciprocals[d]);
    return static_cast<uint8_t>(d == 0 ? v : static_cast<int32_t>(scaled));
}

// One row of the normalization from its window sums, in a loop that vectorizes. Both
// divisions are taken as single-precision quotients, truncated, and both are exact: the
// dividend (a window sum below 2^23, or (t - lo) * 255 below 2^16) and the divisor (a window
// area below 2^16, or d <= 255) are exact floats, and the quotient q is at most 255. A
// quotient that is an integer comes out exactly; any other lies at least 1 / divisor > 2^-16
// from the integers around it, while the rounding moves it by at most 255 * 2^-24 < 2^-16,
// so the truncation keeps its integer part.
inline __attribute__((always_inline)) void
NormalizeRowKernel(const int32_t* __restrict sums, const float* __restrict spans, float rows,
                   const uint8_t* __restrict mean, const uint8_t* __restrict grey,
                   uint8_t* __restrict out, int32_t width) {
    for (int32_t x = 0; x < width; ++x) {
        const float n = rows * spans[x]; // exact: below 2^16
        const int32_t m = static_cast<int32_t>(static_cast<float>(sums[x]) / n);
        const int32_t s = mean[x];
        const int32_t v = grey[x];
        const int32_t below = s - m;
        const int32_t above = s + m;
        const int32_t lo = below < 0 ? 0 : below;
        const int32_t hi = above > 255 ? 255 : above;
        const int32_t d = hi - lo;
        const int32_t up = v < lo ? lo : v;
        const int32_t t = up > hi ? hi : up;
        const float divisor = static_cast<float>(d < 1 ? 1 : d);
        const int32_t q = static_cast<int32_t>(static_cast<float>((t - lo) * 255) / divisor);
        // Without a branch: with d = 0 the grey value stays.
        const int32_t keep = -static_cast<int32_t>(d == 0);
        out[x] = static_cast<uint8_t>((v & keep) | (q & ~keep));
    }
}

// The window means of one row from its sums, by the exact single-precision quotient above.
inline __attribute__((always_inline)) void MeanRowKernel(const int32_t* __restrict sums,
                                                         const float* __restrict spans, float rows,
                                                         uint8_t* __restrict out, int32_t width) {
    for (int32_t x = 0; x < width; ++x) {
        out[x] = static_cast<uint8_t>(
            static_cast<int32_t>(static_cast<float>(sums[x]) / (rows * spans[x])));
    }
}

using MeanRowFn = void (*)(const int32_t*, const float*, float, uint8_t*, int32_t);

void MeanRowPortable(const int32_t* sums, const float* spans, float rows, uint8_t* out,
                     int32_t width) {
    MeanRowKernel(sums, spans, rows, out, width);
}

__attribute__((target("avx2"))) void MeanRowAvx2(const int32_t* sums, const float* spans,
                                                 float rows, uint8_t* out, int32_t width) {
    MeanRowKernel(sums, spans, rows, out, width);
}

using NormalizeRowFn = void (*)(const int32_t*, const float*, float, const uint8_t*, const uint8_t*,
                                uint8_t*, int32_t);

void NormalizeRowPortable(const int32_t* sums, const float* spans, float rows, const uint8_t* mean,
                          const uint8_t* grey, uint8_t* out, int32_t width) {
    NormalizeRowKernel(sums, spans, rows, mean, grey, out, width);
}

__attribute__((target("avx2"))) void NormalizeRowAvx2(const int32_t* sums, const float* spans,
                                                      float rows, const uint8_t* mean,
                                                      const uint8_t* grey, uint8_t* out,
                                                      int32_t width) {
    NormalizeRowKernel(sums, spans, rows, mean, grey, out, width);
}

} // namespace

VResult VBoxSmooth(int32_t width, int32_t height, VImage2D image, int32_t r) {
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
    const bool byReciprocal = VWindowMeansByReciprocal(width, height, r);
    const MeanRowFn meanRow = platform::GetCpuFeatures().Avx2 ? MeanRowAvx2 : MeanRowPortable;
    VSlidingWindowRows(
        height, r,
        [&](int32_t row) {
            uint8_t* copy = buffers.Row(row);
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
            if (byReciprocal) {
                // The sums first (a running sum, serial), then the row's means.
                int32_t* sums = buffers.Sums;
                VSlidingWindowColumns(
                    width, r, columns, uint32_t{0},
                    [&](int32_t x, uint32_t sum, int32_t) { sums[x] = static_cast<int32_t>(sum); });
                meanRow(sums, buffers.ColumnSpans, static_cast<float>(rows), out, width);
                return;
            }
            VSlidingWindowColumns(width, r, columns, uint64_t{0},
                                  [&](int32_t x, uint64_t sum, int32_t cols) {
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
    const bool byReciprocal = VWindowMeansByReciprocal(width, height, r);
    const NormalizeRowFn normalizeRow =
        platform::GetCpuFeatures().Avx2 ? NormalizeRowAvx2 : NormalizeRowPortable;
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
            const uint8_t* mean = buffers.Row(y);
            const uint8_t* grey = i[y];
            uint8_t* out = a[y];
            if (byReciprocal) {
                // The sums first (a running sum, serial), then the row's values.
                int32_t* sums = buffers.Sums;
                VSlidingWindowColumns(
                    width, r, columns, uint32_t{0},
                    [&](int32_t x, uint32_t sum, int32_t) { sums[x] = static_cast<int32_t>(sum); });
                normalizeRow(sums, buffers.ColumnSpans, static_cast<float>(rows), mean, grey, out,
                             width);
                return;
            }
            VSlidingWindowColumns(
                width, r, columns, uint64_t{0}, [&](int32_t x, uint64_t sum, int32_t cols) {
                    const int32_t m =
                        static_cast<int32_t>(WindowMean(sum, static_cast<uint64_t>(cols) * rows));
                    out[x] = NormalizedValue(grey[x], mean[x], m);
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
