// The sliding-window engine behind every filter that needs, at each pixel, a sum over the
// clipped (2r + 1) x (2r + 1) window around it: per-column sums over the rows of the vertical
// window, updated as one row enters and one leaves, and a running sum along the row over the
// columns of the horizontal window. The cost per pixel does not depend on r.
//
// The engine only orders the calls; the filter decides what a row contributes and where the
// values come from (saved row copies when it overwrites its own input).
//
// Filters that slide several windows together over one row (the binarization kernels) keep
// their column sums in VPaddedColumns instead: zero columns on both sides let the running sum
// along a row add and drop columns without clipping, and whole rows of window sums come out at
// once. Both forms give the same sums.
#pragma once

#include "extractor/VWorkBlock.h"

#include <algorithm>
#include <cstdint>

// A radius for loop spans and buffer counts: a window of radius max(width, height) already
// covers the whole image, so a larger one changes nothing but the range of the arithmetic.
// Negative radii (the parameters have minimum 0) count as 0.
inline int32_t VWindowRadiusCap(int32_t r, int32_t width, int32_t height) {
    return std::clamp(r, 0, std::max({width, height, 0}));
}

// Number of indices of [i - r, i + r] inside [0, n - 1], for 0 <= i < n and r >= 0.
inline int32_t VWindowSpan(int32_t i, int32_t r, int32_t n) {
    const int64_t last = std::min<int64_t>(static_cast<int64_t>(i) + r, n - 1);
    const int64_t first = std::max<int64_t>(static_cast<int64_t>(i) - r, 0);
    return static_cast<int32_t>(last - first + 1);
}

// The vertical half, r capped (VWindowRadiusCap). First enter(row) for rows 0 .. r - 1; then,
// for each output row y from the top: leave(y - r - 1) when that row exists, enter(y + r) when
// it exists, produce(y, rows) with rows the number of rows now in the window. A row's leave
// always comes before the enter that may reuse its buffer, so a ring of min(2r + 1, height)
// row copies is enough.
template <class Enter, class Leave, class Produce>
inline void VSlidingWindowRows(int32_t height, int32_t r, Enter&& enter, Leave&& leave,
                               Produce&& produce) {
    const int32_t first = std::min(r, height);
    for (int32_t row = 0; row < first; ++row) {
        enter(row);
    }
    for (int32_t y = 0; y < height; ++y) {
        const int64_t leaving = static_cast<int64_t>(y) - r - 1;
        const int64_t entering = static_cast<int64_t>(y) + r;
        if (leaving >= 0) {
            leave(static_cast<int32_t>(leaving));
        }
        if (entering < height) {
            enter(static_cast<int32_t>(entering));
        }
        produce(y, VWindowSpan(y, r, height));
    }
}

// The horizontal half over one row of column sums, r capped: calls out(x, sum, columns) from
// left to right, sum being the total of the columns max(0, x - r) .. min(width - 1, x + r)
// (their number is columns), accumulated in Sum starting from zero.
template <class Sum, class Column, class Out>
inline void VSlidingWindowColumns(int32_t width, int32_t r, const Column* columnSums, Sum zero,
                                  Out&& out) {
    Sum sum = zero;
    const int32_t first = std::min(r, width);
    for (int32_t x = 0; x < first; ++x) {
        sum += columnSums[x];
    }
    // Left edge, interior and right edge in separate loops keep the inner one free of tests.
    const int32_t leftEnd = std::min(r + 1, width);          // x < leftEnd: nothing leaves
    const int32_t rightStart = std::max(width - r, leftEnd); // x >= rightStart: nothing enters
    int32_t x = 0;
    for (; x < leftEnd; ++x) {
        if (static_cast<int64_t>(x) + r < width) {
            sum += columnSums[x + r];
        }
        out(x, sum, VWindowSpan(x, r, width));
    }
    // Only reached when 2r + 1 < width, so the full span fits.
    const int32_t full = rightStart > leftEnd ? 2 * r + 1 : 0;
    for (; x < rightStart; ++x) {
        sum += columnSums[x + r];
        sum -= columnSums[x - r - 1];
        out(x, sum, full);
    }
    for (; x < width; ++x) {
        if (static_cast<int64_t>(x) + r < width) {
            sum += columnSums[x + r];
        }
        sum -= columnSums[x - r - 1];
        out(x, sum, VWindowSpan(x, r, width));
    }
}

// Truncating division by a multiplication and a shift, for the window means: dividends below
// 2^23 (255 times a window of fewer than 32896 pixels), divisors 1 .. 2^15 - 1.
//
// With M = ceil(2^38 / d), M d = 2^38 + e for some 0 <= e < d. For x = q d + r (0 <= r < d),
// x M / 2^38 = x / d + x e / (d 2^38). The added term is at least 0 and, since
// x e < 2^23 2^15 = 2^38, below 1 / d, so x M / 2^38 lies in [q + r / d, q + (r + 1) / d)
// and its floor is q. x M < 2^23 2^38 = 2^61 fits 64 bits.
inline constexpr int kVReciprocalShift = 38;
inline constexpr uint32_t kVReciprocalDividendLimit = 1u << 23; // dividends below this
inline constexpr uint32_t kVReciprocalDivisorLimit = 1u << 15;  // divisors below this

constexpr uint64_t VReciprocal(uint32_t d) {
    return ((uint64_t{1} << kVReciprocalShift) + d - 1) / d;
}

constexpr uint32_t VDivideByReciprocal(uint32_t x, uint64_t reciprocal) {
    return static_cast<uint32_t>((x * reciprocal) >> kVReciprocalShift);
}

// Whether every window sum of values up to 255 over a window of radius r (capped) in a
// width x height image stays below 2^23, so that the means may be taken by reciprocals: the
// mean of a clipped window is then (sum / rows) / columns, both divisions exact by the rule
// above (the floor of a floor quotient is the floor of the quotient by the product).
inline bool VWindowMeansByReciprocal(int32_t width, int32_t height, int32_t r) {
    const int64_t columns = std::min<int64_t>(2 * static_cast<int64_t>(r) + 1, width);
    const int64_t rows = std::min<int64_t>(2 * static_cast<int64_t>(r) + 1, height);
    return 255 * columns * rows < kVReciprocalDividendLimit;
}

// Column sums with r zero entries before column 0 and r + 1 after column width - 1, so that a
// running sum along a row may add column x + r + 1 and drop column x - r without tests.
template <class T>
struct VPaddedColumns {
    uint64_t Offset = 0;
    T* At = nullptr; // column 0

    void Reserve(VWorkBlock& block, int32_t width, int32_t r) {
        Offset = block.Reserve<T>(static_cast<uint64_t>(width) + 2 * static_cast<uint64_t>(r) + 1);
    }
    void Place(const VWorkBlock& block, int32_t r) { At = block.At<T>(Offset) + r; }

    void Add(const uint8_t* row, int32_t width) {
        for (int32_t x = 0; x < width; ++x) {
            At[x] += row[x];
        }
    }
    void Subtract(const uint8_t* row, int32_t width) {
        for (int32_t x = 0; x < width; ++x) {
            At[x] -= row[x];
        }
    }
    // Sum of the columns of the window around column 0.
    uint64_t FirstSum(int32_t width, int32_t r) const {
        uint64_t sum = 0;
        for (int32_t x = 0, last = std::min(r, width - 1); x <= last; ++x) {
            sum += At[x];
        }
        return sum;
    }
    // The window sums of a whole row, sums[x] over the columns x - r .. x + r (each below 2^31).
    void WindowSums(int32_t width, int32_t r, int32_t* sums) const {
        uint64_t sum = FirstSum(width, r);
        for (int32_t x = 0; x < width; ++x) {
            sums[x] = static_cast<int32_t>(sum);
            sum += At[x + r + 1];
            sum -= At[x - r];
        }
    }
};
