#include "extractor/VBinarization.h"

#include "core/VError.h"
#include "core/VMemory.h"
#include "extractor/VRowSaver.h"
#include "extractor/VSlidingWindow.h"
#include "extractor/VWorkBlock.h"
#include "platform/CpuFeatures.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// Factor by the distance d of the orientation from the nearest axis (0..32).
constexpr std::array<int32_t, 33> kFactorByAxisDistance = {
    100, 100, 100, 100, 99, 99, 98, 98, 97, 96, 95, 94, 93, 92, 91, 90, 89,
    88,  87,  86,  85,  84, 83, 82, 81, 80, 80, 79, 79, 78, 78, 78, 78};

// The factors repeat every 64 orientations and mirror around 32, so an index folds to its distance
// from the nearest multiple of 64. For o = 104, m is 40 and the distance min(40, 24) is 24, which
// gives 81.
constexpr std::array<int32_t, 128> MakeFactors() {
    std::array<int32_t, 128> factors{};
    for (int32_t o = 0; o < 128; ++o) {
        const int32_t m = o % 64;
        factors[o] = kFactorByAxisDistance[std::min(m, 64 - m)];
    }
    return factors;
}

// A row saver (VRowSaver) whose pointers and copies live in a work block.
struct SaverSpace {
    uint64_t RowsOffset = 0;
    uint64_t CopiesOffset = 0;
    int32_t Depth = 0;

    void Reserve(VWorkBlock& block, int32_t width, int32_t height, int32_t depth) {
        Depth = std::max(1, std::min(depth, height));
        RowsOffset = block.Reserve<const uint8_t*>(static_cast<uint64_t>(height));
        CopiesOffset =
            block.Reserve<uint8_t>(static_cast<uint64_t>(Depth) * static_cast<uint64_t>(width));
    }
    VRowSaver Place(const VWorkBlock& block, VImage2D image, int32_t width, int32_t height) const {
        VRowSaver saver;
        saver.Rows = block.At<const uint8_t*>(RowsOffset);
        saver.Block = block.At<uint8_t>(CopiesOffset);
        saver.Image = image;
        saver.Width = width;
        saver.Depth = Depth;
        for (int32_t y = 0; y < height; ++y) {
            saver.Rows[y] = image[y];
        }
        return saver;
    }
};

// Per column: the span of the window of radius r (VWindowSpan), as an integer, as a float and
// by its reciprocal.
struct ColumnSpans {
    uint64_t SpanOffset = 0;
    uint64_t FloatOffset = 0;
    uint64_t ReciprocalOffset = 0;
    const uint32_t* Span = nullptr;
    const float* Float = nullptr;
    const uint64_t* Reciprocal = nullptr;

    void Reserve(VWorkBlock& block, int32_t width) {
        SpanOffset = block.Reserve<uint32_t>(static_cast<uint64_t>(width));
        FloatOffset = block.Reserve<float>(static_cast<uint64_t>(width));
        ReciprocalOffset = block.Reserve<uint64_t>(static_cast<uint64_t>(width));
    }
    void Place(const VWorkBlock& block, int32_t width, int32_t r) {
        uint32_t* span = block.At<uint32_t>(SpanOffset);
        float* spanFloat = block.At<float>(FloatOffset);
        uint64_t* reciprocal = block.At<uint64_t>(ReciprocalOffset);
        for (int32_t x = 0; x < width; ++x) {
            span[x] = static_cast<uint32_t>(VWindowSpan(x, r, width));
            spanFloat[x] = static_cast<float>(span[x]);
            reciprocal[x] = span[x] < kVReciprocalDivisorLimit ? VReciprocal(span[x]) : 0;
        }
        Span = span;
        Float = spanFloat;
        Reciprocal = reciprocal;
    }
};

// Row kernels that vectorize, each built twice (portable and AVX2, chosen at run time). Their
// divisions are single-precision quotients, truncated, which are exact here: dividends below
// 2^23 and divisors below 2^16 are exact floats and the quotients are at most 255, so an
// integer quotient comes out exactly and any other lies at least 1 / divisor > 2^-16 from the
// integers around it, more than the rounding (at most 255 * 2^-24) can move it.

// Local means: 0 where the grey value is below the mean of the two window means.
inline __attribute__((always_inline)) void
LocalMeansRowKernel(const int32_t* __restrict sums1, const int32_t* __restrict sums3,
                    const float* __restrict spans1, const float* __restrict spans3, float rows1,
                    float rows3, const uint8_t* __restrict source, uint8_t* __restrict target,
                    int32_t width) {
    for (int32_t x = 0; x < width; ++x) {
        const int32_t m1 = static_cast<int32_t>(static_cast<float>(sums1[x]) / (rows1 * spans1[x]));
        const int32_t m3 = static_cast<int32_t>(static_cast<float>(sums3[x]) / (rows3 * spans3[x]));
        const int32_t below = source[x] < (m1 + m3) / 2;
        target[x] = static_cast<uint8_t>(below - 1); // 0 when below, else 255
    }
}

// G values: factor * (255 e / v) / 100, 0 where v is 0 (e is then 0 as well).
inline __attribute__((always_inline)) void
GValuesRowKernel(const int32_t* __restrict counted, const int32_t* __restrict edges,
                 const int32_t* __restrict factors, uint8_t* __restrict target, int32_t width) {
    for (int32_t x = 0; x < width; ++x) {
        const int32_t v = counted[x];
        const float divisor = static_cast<float>(v < 1 ? 1 : v);
        const int32_t share = static_cast<int32_t>(static_cast<float>(255 * edges[x]) / divisor);
        target[x] = static_cast<uint8_t>(
            static_cast<int32_t>(static_cast<float>(factors[x] * share) / 100.0f));
    }
}

// Binarization with the G image: every window decides, the G value picks the decision.
// (v + 1) n <= sum says v is below the truncated mean sum / n; with n below 2^15 and sums below
// 2^23 everything stays in 32 bits.
inline __attribute__((always_inline)) void
GBinarizeRowKernel(const int32_t* __restrict sumsA, const int32_t* __restrict sumsB,
                   const int32_t* __restrict sumsC, const uint32_t* __restrict spanA,
                   const uint32_t* __restrict spanB, const uint32_t* __restrict spanC,
                   int32_t rowsA, int32_t rowsB, int32_t rowsC, const uint8_t* __restrict gRow,
                   int32_t t1, int32_t t2, const uint8_t* __restrict source,
                   uint8_t* __restrict target, int32_t width) {
    for (int32_t x = 0; x < width; ++x) {
        const int32_t v = source[x] + 1;
        const int32_t belowA = v * (rowsA * static_cast<int32_t>(spanA[x])) <= sumsA[x];
        const int32_t belowB = v * (rowsB * static_cast<int32_t>(spanB[x])) <= sumsB[x];
        const int32_t belowC = v * (rowsC * static_cast<int32_t>(spanC[x])) <= sumsC[x];
        const int32_t gValue = gRow[x];
        const int32_t below = gValue < t2 ? belowC : (gValue < t1 ? belowB : belowA);
        target[x] = static_cast<uint8_t>(below - 1); // 0 when below, else 255
    }
}

using GBinarizeRowFn = void (*)(const int32_t*, const int32_t*, const int32_t*, const uint32_t*,
                                const uint32_t*, const uint32_t*, int32_t, int32_t, int32_t,
                                const uint8_t*, int32_t, int32_t, const uint8_t*, uint8_t*,
                                int32_t);

void GBinarizeRowPortable(const int32_t* sumsA, const int32_t* sumsB, const int32_t* sumsC,
                          const uint32_t* spanA, const uint32_t* spanB, const uint32_t* spanC,
                          int32_t rowsA, int32_t rowsB, int32_t rowsC, const uint8_t* gRow,
                          int32_t t1, int32_t t2, const uint8_t* source, uint8_t* target,
                          int32_t width) {
    GBinarizeRowKernel(sumsA, sumsB, sumsC, spanA, spanB, spanC, rowsA, rowsB, rowsC, gRow, t1, t2,
                       source, target, width);
}

__attribute__((target("avx2"))) void
GBinarizeRowAvx2(const int32_t* sumsA, const int32_t* sumsB, const int32_t* sumsC,
                 const uint32_t* spanA, const uint32_t* spanB, const uint32_t* spanC, int32_t rowsA,
                 int32_t rowsB, int32_t rowsC, const uint8_t* gRow, int32_t t1, int32_t t2,
                 const uint8_t* source, uint8_t* target, int32_t width) {
    GBinarizeRowKernel(sumsA, sumsB, sumsC, spanA, spanB, spanC, rowsA, rowsB, rowsC, gRow, t1, t2,
                       source, target, width);
}

using LocalMeansRowFn = void (*)(const int32_t*, const int32_t*, const float*, const float*, float,
                                 float, const uint8_t*, uint8_t*, int32_t);
using GValuesRowFn = void (*)(const int32_t*, const int32_t*, const int32_t*, uint8_t*, int32_t);

void LocalMeansRowPortable(const int32_t* sums1, const int32_t* sums3, const float* spans1,
                           const float* spans3, float rows1, float rows3, const uint8_t* source,
                           uint8_t* target, int32_t width) {
    LocalMeansRowKernel(sums1, sums3, spans1, spans3, rows1, rows3, source, target, width);
}

__attribute__((target("avx2"))) void LocalMeansRowAvx2(const int32_t* sums1, const int32_t* sums3,
                                                       const float* spans1, const float* spans3,
                                                       float rows1, float rows3,
                                                       const uint8_t* source, uint8_t* target,
                                                       int32_t width) {
    LocalMeansRowKernel(sums1, sums3, spans1, spans3, rows1, rows3, source, target, width);
}

void GValuesRowPortable(const int32_t* counted, const int32_t* edges, const int32_t* factors,
                        uint8_t* target, int32_t width) {
    GValuesRowKernel(counted, edges, factors, target, width);
}

__attribute__((target("avx2"))) void GValuesRowAvx2(const int32_t* counted, const int32_t* edges,
                                                    const int32_t* factors, uint8_t* target,
                                                    int32_t width) {
    GValuesRowKernel(counted, edges, factors, target, width);
}

// The truncated mean of a clipped window: by reciprocals when its sums stay in their range
// (byReciprocal, from VWindowMeansByReciprocal), else by division.
inline uint32_t ClippedMean(uint64_t sum, uint64_t rowSpan, uint64_t rowReciprocal,
                            const ColumnSpans& columns, int32_t x, bool byReciprocal) {
    if (byReciprocal) {
        return VDivideByReciprocal(VDivideByReciprocal(static_cast<uint32_t>(sum), rowReciprocal),
                                   columns.Reciprocal[x]);
    }
    const uint64_t n = rowSpan * columns.Span[x];
    // Sums of fewer than 2^24 pixels divide in 32 bits.
    return n < (uint64_t{1} << 24) ? static_cast<uint32_t>(sum) / static_cast<uint32_t>(n)
                                   : static_cast<uint32_t>(sum / n);
}

// Updates the vertical window of radius r from the one of output row y - 1 to that of row y
// (rows enter at y + r and leave at y - r - 1), reading rows through the saver.
inline void SlideDown(VPaddedColumns<uint32_t>& columns, const VRowSaver& rows, int32_t width,
                      int32_t height, int32_t y, int32_t r) {
    if (y == 0) {
        for (int32_t j = 0, last = std::min(r, height - 1); j <= last; ++j) {
            columns.Add(rows.Rows[j], width);
        }
        return;
    }
    if (y + r < height) {
        columns.Add(rows.Rows[y + r], width);
    }
    if (y - r - 1 >= 0) {
        columns.Subtract(rows.Rows[y - r - 1], width);
    }
}

// Same for an image that is not written (no saver needed).
inline void SlideDown(VPaddedColumns<uint32_t>& columns, const VImage2D image, int32_t width,
                      int32_t height, int32_t y, int32_t r) {
    if (y == 0) {
        for (int32_t j = 0, last = std::min(r, height - 1); j <= last; ++j) {
            columns.Add(image[j], width);
        }
        return;
    }
    if (y + r < height) {
        columns.Add(image[y + r], width);
    }
    if (y - r - 1 >= 0) {
        columns.Subtract(image[y - r - 1], width);
    }
}

// v is below the truncated mean sum / n exactly when (v + 1) * n <= sum.
inline bool BelowMean(uint32_t v, uint64_t sum, uint64_t n) {
    // Avoids a division per pixel. With sum = 1000 and n = 9 the truncated mean is 111: v = 110
    // gives 999 <= 1000 and is below it, v = 111 gives 1008 and is not.
    return (static_cast<uint64_t>(v) + 1) * n <= sum;
}

// The four weights add up to 9, so s is 0 for four pixels of 0, 2295 for four of 255, and between
// 255 and 2040 for a mix. The cast turns a negative s - 9 into a huge number, so one comparison
// tests both ends of 9 to 2286.
inline bool IsEdgeSum(int32_t s) {
    return static_cast<uint32_t>(s - 9) <= 2286 - 9;
}

} // namespace

// The initializer is a constant expression, so the table is filled before any dynamic initializer
// in the program runs.
const std::array<int32_t, 128> VGImageOrientationFactors = MakeFactors();

VResult VBinarize(int32_t width, int32_t height, VImage2D image, int32_t r) {
    VErrorClear();
    if (width <= 0 || height <= 0) {
        return V_OK;
    }
    r = VWindowRadiusCap(r, width, height);
    // The row leaving the window of row y is y - r - 1: r + 1 saved rows.
    VWorkBlock block;
    SaverSpace saverSpace;
    saverSpace.Reserve(block, width, height, r + 1);
    const uint64_t columnsOffset = block.Reserve<uint32_t>(static_cast<uint64_t>(width));
    const VResult result = block.Take();
    if (V_FAILED(result)) {
        return result;
    }
    VRowSaver rows = saverSpace.Place(block, image, width, height);
    uint32_t* columns = block.At<uint32_t>(columnsOffset);
    VSlidingWindowRows(
        height, r,
        [&](int32_t j) {
            const uint8_t* row = rows.Rows[j];
            for (int32_t x = 0; x < width; ++x) {
                columns[x] += row[x];
            }
        },
        [&](int32_t j) {
            const uint8_t* row = rows.Rows[j];
            for (int32_t x = 0; x < width; ++x) {
                columns[x] -= row[x];
            }
        },
        [&](int32_t y, int32_t rowSpan) {
            VRowSaverSave(&rows, y);
            const uint8_t* source = rows.Rows[y];
            uint8_t* target = image[y];
            VSlidingWindowColumns(width, r, columns, uint64_t{0},
                                  [&](int32_t x, uint64_t sum, int32_t columnSpan) {
                                      const uint64_t n = static_cast<uint64_t>(rowSpan) *
                                                         static_cast<uint64_t>(columnSpan);
                                      target[x] = BelowMean(source[x], sum, n) ? 0 : 255;
                                  });
        });
    return V_OK;
}

VResult VGImageLocalMeans(int32_t width, int32_t height, const VImage2D image, VImage2D g,
                          int32_t r1, int32_t r3) {
    VErrorClear();
    if (width <= 0 || height <= 0) {
        return V_OK;
    }
    r1 = VWindowRadiusCap(r1, width, height);
    r3 = VWindowRadiusCap(r3, width, height);
    VWorkBlock block;
    VPaddedColumns<uint32_t> columns1, columns3;
    ColumnSpans spans1, spans3;
    columns1.Reserve(block, width, r1);
    columns3.Reserve(block, width, r3);
    spans1.Reserve(block, width);
    spans3.Reserve(block, width);
    const uint64_t sums1Offset = block.Reserve<int32_t>(static_cast<uint64_t>(width));
    const uint64_t sums3Offset = block.Reserve<int32_t>(static_cast<uint64_t>(width));
    const VResult result = block.Take();
    if (V_FAILED(result)) {
        return result;
    }
    columns1.Place(block, r1);
    columns3.Place(block, r3);
    spans1.Place(block, width, r1);
    spans3.Place(block, width, r3);
    int32_t* sums1 = block.At<int32_t>(sums1Offset);
    int32_t* sums3 = block.At<int32_t>(sums3Offset);
    const bool byReciprocal1 = VWindowMeansByReciprocal(width, height, r1);
    const bool byReciprocal3 = VWindowMeansByReciprocal(width, height, r3);
    // Both windows in the range of the exact quotients: the sums of a row first (serial), then
    // its decisions in a row kernel.
    const bool byRows = byReciprocal1 && byReciprocal3;
    const LocalMeansRowFn localMeansRow =
        platform::GetCpuFeatures().Avx2 ? LocalMeansRowAvx2 : LocalMeansRowPortable;
    for (int32_t y = 0; y < height; ++y) {
        SlideDown(columns1, image, width, height, y, r1);
        SlideDown(columns3, image, width, height, y, r3);
        const uint64_t rowSpan1 = static_cast<uint64_t>(VWindowSpan(y, r1, height));
        const uint64_t rowSpan3 = static_cast<uint64_t>(VWindowSpan(y, r3, height));
        const uint64_t rowReciprocal1 = VReciprocal(static_cast<uint32_t>(rowSpan1));
        const uint64_t rowReciprocal3 = VReciprocal(static_cast<uint32_t>(rowSpan3));
        const uint8_t* source = image[y];
        uint8_t* target = g[y];
        const uint32_t* column1 = columns1.At;
        const uint32_t* column3 = columns3.At;
        uint64_t sum1 = columns1.FirstSum(width, r1);
        uint64_t sum3 = columns3.FirstSum(width, r3);
        if (byRows) {
            columns1.WindowSums(width, r1, sums1);
            columns3.WindowSums(width, r3, sums3);
            localMeansRow(sums1, sums3, spans1.Float, spans3.Float, static_cast<float>(rowSpan1),
                          static_cast<float>(rowSpan3), source, target, width);
            continue;
        }
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t m1 =
                ClippedMean(sum1, rowSpan1, rowReciprocal1, spans1, x, byReciprocal1);
            const uint32_t m3 =
                ClippedMean(sum3, rowSpan3, rowReciprocal3, spans3, x, byReciprocal3);
            target[x] = source[x] < (m1 + m3) / 2 ? 0 : 255;
            sum1 += column1[x + r1 + 1];
            sum1 -= column1[x - r1];
            sum3 += column3[x + r3 + 1];
            sum3 -= column3[x - r3];
        }
    }
    return V_OK;
}

namespace {

// The positions of one half-pixel row Y (1 <= Y <= 2 height - 2), one byte per position X:
// counted[X] = 1 when the position lies outside a bad area, edge[X] = 1 when it is also an
// edge position; both 0 elsewhere (X = 0, X = 2 width - 1, bad areas). Positions X run over
// 1 .. 2 width - 2: X = 2x pairs pixel column x with x - 1, X = 2x + 1 with x + 1.
inline void HalfRowPositions(const VRowSaver& rows, const VImage2D a, int32_t width, int32_t Y,
                             uint8_t* counted, uint8_t* edge) {
    const int32_t y = Y / 2;
    const uint8_t* p = rows.Rows[y];
    const uint8_t* q = rows.Rows[(Y & 1) ? y + 1 : y - 1];
    const uint8_t* bad = a[y];
    std::memset(counted, 0, 2 * static_cast<size_t>(width));
    std::memset(edge, 0, 2 * static_cast<size_t>(width));
    if (width < 2) {
        return;
    }
    const auto good = [&](int32_t x) { return static_cast<uint8_t>((bad[x] >> 7) ^ 1); };
    counted[1] = good(0);
    edge[1] = static_cast<uint8_t>(good(0) & IsEdgeSum(4 * p[0] + 2 * p[1] + 2 * q[0] + q[1]));
    for (int32_t x = 1; x < width - 1; ++x) {
        const uint8_t inside = good(x);
        const int32_t centre = 4 * p[x] + 2 * q[x];
        const int32_t before = centre + 2 * p[x - 1] + q[x - 1];
        const int32_t after = centre + 2 * p[x + 1] + q[x + 1];
        counted[2 * x] = inside;
        counted[2 * x + 1] = inside;
        edge[2 * x] = static_cast<uint8_t>(inside & IsEdgeSum(before));
        edge[2 * x + 1] = static_cast<uint8_t>(inside & IsEdgeSum(after));
    }
    const int32_t last = width - 1;
    counted[2 * last] = good(last);
    edge[2 * last] = static_cast<uint8_t>(
        good(last) & IsEdgeSum(4 * p[last] + 2 * p[last - 1] + 2 * q[last] + q[last - 1]));
}

} // namespace

VResult VGImageCompute(int32_t width, int32_t height, VImage2D g, const VImage2D a, int32_t r) {
    VErrorClear();
    if (width <= 0 || height <= 0) {
        return V_OK;
    }
    const int32_t halfWidth = 2 * width;
    // r counts half-pixel positions: the window already spans the whole grid at 2 max(w, h).
    r = VWindowRadiusCap(r, 2 * width, 2 * height);
    // The half-pixel rows entering the window of row y need pixel rows from y - 1 on.
    VWorkBlock block;
    SaverSpace saverSpace;
    saverSpace.Reserve(block, width, height, r / 2 + 2);
    VPaddedColumns<uint32_t> counted, edges;
    counted.Reserve(block, halfWidth, r);
    edges.Reserve(block, halfWidth, r);
    // The positions of every half-pixel row in the window, kept from its entry to its leaving
    // in a ring of slots (half-row Y in slot Y mod depth; with depth 2 height every half-row
    // has a slot of its own).
    const int32_t depth =
        static_cast<int32_t>(std::min<int64_t>(2 * static_cast<int64_t>(r) + 3, 2 * height));
    const uint64_t slotBytes = 2 * static_cast<uint64_t>(halfWidth);
    const uint64_t slotsOffset = block.Reserve<uint8_t>(static_cast<uint64_t>(depth) * slotBytes);
    // A window holds at most positions counted positions; the shares 255 e / v take the
    // reciprocals of v while 255 times that stays below 2^23.
    const int64_t positions = std::min<int64_t>(2 * static_cast<int64_t>(r) + 1, halfWidth) *
                              std::min<int64_t>(2 * static_cast<int64_t>(r) + 1, 2 * height);
    const bool byReciprocal = 255 * positions < kVReciprocalDividendLimit;
    const uint64_t reciprocalsOffset =
        block.Reserve<uint64_t>(byReciprocal ? static_cast<uint64_t>(positions) + 1 : 0);
    const uint64_t rowCountedOffset = block.Reserve<int32_t>(static_cast<uint64_t>(width));
    const uint64_t rowEdgesOffset = block.Reserve<int32_t>(static_cast<uint64_t>(width));
    const uint64_t rowFactorsOffset = block.Reserve<int32_t>(static_cast<uint64_t>(width));
    const VResult result = block.Take();
    if (V_FAILED(result)) {
        return result;
    }
    int32_t* rowCounted = block.At<int32_t>(rowCountedOffset);
    int32_t* rowEdges = block.At<int32_t>(rowEdgesOffset);
    int32_t* rowFactors = block.At<int32_t>(rowFactorsOffset);
    const GValuesRowFn gValuesRow =
        platform::GetCpuFeatures().Avx2 ? GValuesRowAvx2 : GValuesRowPortable;
    VRowSaver rows = saverSpace.Place(block, g, width, height);
    counted.Place(block, r);
    edges.Place(block, r);
    uint8_t* slots = block.At<uint8_t>(slotsOffset);
    uint64_t* reciprocals = block.At<uint64_t>(reciprocalsOffset);
    if (byReciprocal) {
        // reciprocals[0] stays 0: a window without positions gets the share 0.
        for (int64_t n = 1; n <= positions; ++n) {
            reciprocals[n] = VReciprocal(static_cast<uint32_t>(n));
        }
    }
    uint32_t* countedAt = counted.At;
    uint32_t* edgesAt = edges.At;
    const auto slot = [&](int32_t Y) { return slots + static_cast<size_t>(Y % depth) * slotBytes; };
    const auto enter = [&](int32_t Y) {
        if (Y < 1 || Y > 2 * height - 2) {
            return;
        }
        uint8_t* c = slot(Y);
        uint8_t* e = c + halfWidth;
        HalfRowPositions(rows, a, width, Y, c, e);
        for (int32_t X = 0; X < halfWidth; ++X) {
            countedAt[X] += c[X];
            edgesAt[X] += e[X];
        }
    };
    const auto leave = [&](int32_t Y) {
        if (Y < 1 || Y > 2 * height - 2) {
            return;
        }
        const uint8_t* c = slot(Y);
        const uint8_t* e = c + halfWidth;
        for (int32_t X = 0; X < halfWidth; ++X) {
            countedAt[X] -= c[X];
            edgesAt[X] -= e[X];
        }
    };
    for (int32_t y = 0; y < height; ++y) {
        // The half-pixel rows of the window of row y are 2y - r .. 2y + r.
        if (y == 0) {
            for (int32_t Y = 1; Y <= r; ++Y) {
                enter(Y);
            }
        } else if (r == 0) {
            // The window moves from half-row 2y - 2 to 2y, over 2y - 1.
            leave(2 * y - 2);
            enter(2 * y);
        } else {
            leave(2 * y - r - 2);
            leave(2 * y - r - 1);
            enter(2 * y + r - 1);
            enter(2 * y + r);
        }
        VRowSaverSave(&rows, y);
        const uint8_t* orientation = a[y];
        uint8_t* target = g[y];
        uint64_t v = counted.FirstSum(halfWidth, r);
        uint64_t e = edges.FirstSum(halfWidth, r);
        if (byReciprocal) {
            // The counts of a row first, then its values in a row kernel. The counts change
            // from column x to x + 1 by two entering and two leaving position columns: those
            // changes are taken in loops that vectorize, then summed up along the row.
            for (int32_t x = 0; x < width; ++x) {
                const int32_t X = 2 * x;
                rowCounted[x] = static_cast<int32_t>(countedAt[X + r + 1] + countedAt[X + r + 2] -
                                                     countedAt[X - r] - countedAt[X - r + 1]);
                rowEdges[x] = static_cast<int32_t>(edgesAt[X + r + 1] + edgesAt[X + r + 2] -
                                                   edgesAt[X - r] - edgesAt[X - r + 1]);
            }
            int32_t vx = static_cast<int32_t>(v);
            int32_t ex = static_cast<int32_t>(e);
            for (int32_t x = 0; x < width; ++x) {
                const int32_t dv = rowCounted[x];
                const int32_t de = rowEdges[x];
                rowCounted[x] = vx;
                rowEdges[x] = ex;
                vx += dv;
                ex += de;
                rowFactors[x] = VGImageOrientationFactors[orientation[x] & 0x7F];
            }
            gValuesRow(rowCounted, rowEdges, rowFactors, target, width);
            continue;
        }
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t factor =
                static_cast<uint32_t>(VGImageOrientationFactors[orientation[x] & 0x7F]);
            if (byReciprocal) {
                const uint32_t share =
                    VDivideByReciprocal(255 * static_cast<uint32_t>(e), reciprocals[v]);
                target[x] = static_cast<uint8_t>(factor * share / 100);
            } else if (v == 0) {
                target[x] = 0;
            } else {
                // Windows of fewer than 2^24 positions divide in 32 bits.
                const uint32_t share = v < (uint64_t{1} << 24) ? 255 * static_cast<uint32_t>(e) /
                                                                     static_cast<uint32_t>(v)
                                                               : static_cast<uint32_t>(255 * e / v);
                target[x] = static_cast<uint8_t>(factor * share / 100);
            }
            const int32_t X = 2 * x;
            v += static_cast<uint64_t>(countedAt[X + r + 1]) + countedAt[X + r + 2];
            v -= static_cast<uint64_t>(countedAt[X - r]) + countedAt[X - r + 1];
            e += static_cast<uint64_t>(edgesAt[X + r + 1]) + edgesAt[X + r + 2];
            e -= static_cast<uint64_t>(edgesAt[X - r]) + edgesAt[X - r + 1];
        }
    }
    return V_OK;
}

VResult VBinarizeWithGImage(int32_t width, int32_t height, VImage2D image, const VImage2D g,
                            uint8_t t1, uint8_t t2, int32_t r1, int32_t r2, int32_t r3) {
    VErrorClear();
    if (width <= 0 || height <= 0) {
        return V_OK;
    }
    const int32_t radius[3] = {VWindowRadiusCap(r1, width, height),
                               VWindowRadiusCap(r2, width, height),
                               VWindowRadiusCap(r3, width, height)};
    const int32_t largest = std::max({radius[0], radius[1], radius[2]});
    VWorkBlock block;
    SaverSpace saverSpace;
    saverSpace.Reserve(block, width, height, largest + 1);
    VPaddedColumns<uint32_t> columns[3];
    ColumnSpans spans[3];
    for (int32_t i = 0; i < 3; ++i) {
        columns[i].Reserve(block, width, radius[i]);
        spans[i].Reserve(block, width);
    }
    uint64_t sumsOffset[3];
    for (int32_t i = 0; i < 3; ++i) {
        sumsOffset[i] = block.Reserve<int32_t>(static_cast<uint64_t>(width));
    }
    const VResult result = block.Take();
    if (V_FAILED(result)) {
        return result;
    }
    VRowSaver rows = saverSpace.Place(block, image, width, height);
    for (int32_t i = 0; i < 3; ++i) {
        columns[i].Place(block, radius[i]);
        spans[i].Place(block, width, radius[i]);
    }
    int32_t* rowSumsA = block.At<int32_t>(sumsOffset[0]);
    int32_t* rowSumsB = block.At<int32_t>(sumsOffset[1]);
    int32_t* rowSumsC = block.At<int32_t>(sumsOffset[2]);
    // All three windows in the range of 32-bit decisions: a row's sums first (serial), then its
    // decisions in a row kernel.
    const bool byRows = VWindowMeansByReciprocal(width, height, radius[0]) &&
                        VWindowMeansByReciprocal(width, height, radius[1]) &&
                        VWindowMeansByReciprocal(width, height, radius[2]);
    const GBinarizeRowFn gBinarizeRow =
        platform::GetCpuFeatures().Avx2 ? GBinarizeRowAvx2 : GBinarizeRowPortable;
    const int32_t ra = radius[0], rb = radius[1], rc = radius[2];
    const uint32_t* spanA = spans[0].Span;
    const uint32_t* spanB = spans[1].Span;
    const uint32_t* spanC = spans[2].Span;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t i = 0; i < 3; ++i) {
            SlideDown(columns[i], rows, width, height, y, radius[i]);
        }
        const uint64_t rowsA = static_cast<uint64_t>(VWindowSpan(y, ra, height));
        const uint64_t rowsB = static_cast<uint64_t>(VWindowSpan(y, rb, height));
        const uint64_t rowsC = static_cast<uint64_t>(VWindowSpan(y, rc, height));
        VRowSaverSave(&rows, y);
        const uint8_t* source = rows.Rows[y];
        const uint8_t* gRow = g[y];
        uint8_t* target = image[y];
        const uint32_t* columnA = columns[0].At;
        const uint32_t* columnB = columns[1].At;
        const uint32_t* columnC = columns[2].At;
        uint64_t sumA = columns[0].FirstSum(width, ra);
        uint64_t sumB = columns[1].FirstSum(width, rb);
        uint64_t sumC = columns[2].FirstSum(width, rc);
        if (byRows) {
            columns[0].WindowSums(width, ra, rowSumsA);
            columns[1].WindowSums(width, rb, rowSumsB);
            columns[2].WindowSums(width, rc, rowSumsC);
            gBinarizeRow(rowSumsA, rowSumsB, rowSumsC, spanA, spanB, spanC,
                         static_cast<int32_t>(rowsA), static_cast<int32_t>(rowsB),
                         static_cast<int32_t>(rowsC), gRow, t1, t2, source, target, width);
            continue;
        }
        for (int32_t x = 0; x < width; ++x) {
            // The G value picks the window; it changes slowly along a row, so the choice is
            // well predicted.
            const uint8_t gValue = gRow[x];
            const uint32_t v = source[x];
            const bool below = gValue < t2   ? BelowMean(v, sumC, rowsC * spanC[x])
                               : gValue < t1 ? BelowMean(v, sumB, rowsB * spanB[x])
                                             : BelowMean(v, sumA, rowsA * spanA[x]);
            target[x] = static_cast<uint8_t>(below ? 0 : 255);
            sumA += columnA[x + ra + 1];
            sumA -= columnA[x - ra];
            sumB += columnB[x + rb + 1];
            sumB -= columnB[x - rb];
            sumC += columnC[x + rc + 1];
            sumC -= columnC[x - rc];
        }
    }
    return V_OK;
}

// Row y reads source row y - 1 after target row y - 1 has been written, which is why the two
// images must be separate.
void VBinarySmooth(int32_t width, int32_t height, const VImage2D source, VImage2D target) {
    if (width <= 0 || height <= 0) {
        return;
    }
    // Border pixels: sums over the neighbours that lie inside, weighted by position.
    const auto border = [&](int32_t x, int32_t y) {
        int32_t n = 0, q = 0;
        for (int32_t dy = -1; dy <= 1; ++dy) {
            for (int32_t dx = -1; dx <= 1; ++dx) {
                const int32_t u = x + dx, v = y + dy;
                if ((dx == 0 && dy == 0) || u < 0 || u >= width || v < 0 || v >= height) {
                    continue;
                }
                (dx == 0 || dy == 0 ? n : q) += source[v][u];
            }
        }
        const int32_t c = source[y][x];
        // The limits lie just above half the full sums, 15 * 255 = 3825 on a side and 25 * 255 =
        // 6375 in a corner. With 0 and 255 as input a border pixel keeps its value: on a side a
        // centre of 255 alone gives 2040, while a centre of 0 reaches at most 1785; in a corner
        // the figures are 4080 and 2295.
        const bool corner = (x == 0 || x == width - 1) && (y == 0 || y == height - 1);
        const bool below = corner ? 4 * (4 * c + n) + q < 3200 : 2 * (4 * c + n) + q / 2 < 1920;
        target[y][x] = below ? 0 : 255;
    };
    for (int32_t y = 0; y < height; ++y) {
        // The first and last rows lack a neighbour row, and an image narrower than 3 has no
        // interior columns, so all their pixels take the clipped path.
        if (y == 0 || y == height - 1 || width < 3) {
            for (int32_t x = 0; x < width; ++x) {
                border(x, y);
            }
            continue;
        }
        const uint8_t* up = source[y - 1];
        const uint8_t* row = source[y];
        const uint8_t* down = source[y + 1];
        uint8_t* out = target[y];
        border(0, y);
        for (int32_t x = 1; x < width - 1; ++x) {
            const int32_t n = row[x - 1] + row[x + 1] + up[x] + down[x];
            const int32_t q = up[x - 1] + up[x + 1] + down[x - 1] + down[x + 1];
            // 1152 is just above half of 9 * 255 = 2295. A centre of 0 turns to 255 only with all
            // four direct neighbours and at least three diagonal ones at 255: 1020 + 765 / 4 =
            // 1211, whereas two diagonals give 1147.
            out[x] = 4 * row[x] + n + q / 4 < 1152 ? 0 : 255;
        }
        border(width - 1, y);
    }
}
