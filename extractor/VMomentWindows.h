// Gradient moments over the (2r + 1) x (2r + 1) window of every pixel, divided with rounding
// by the full window area (so that they are diluted near the borders), for the pixel
// orientation field and any filter that estimates orientations the same way. Runs in time
// proportional to the pixel count whatever r: column sums of the three gradient products over
// the window's rows, and running sums along the row.
#pragma once

#include <orvella/VCore.h>

#include "core/VMemory.h"
#include "extractor/VImage2D.h"
#include "extractor/VOrientationMoments.h"
#include "extractor/VSlidingWindow.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

struct VMomentSums {
    int64_t Xx;
    int64_t Yy;
    int64_t Xy;
    VMomentSums& operator+=(const VMomentSums& other) {
        Xx += other.Xx;
        Yy += other.Yy;
        Xy += other.Xy;
        return *this;
    }
    VMomentSums& operator-=(const VMomentSums& other) {
        Xx -= other.Xx;
        Yy -= other.Yy;
        Xy -= other.Xy;
        return *this;
    }
};

// (sum + n / 2) / n, truncated toward zero, for any window sum (|sum| < 2^62) and a fixed
// area n >= 1. The division by n is a multiplication by floor(2^64 / n) + 1 and a shift: for
// numerators N below 2^64 / n the error stays under 1 / n, so the quotient is exact; larger
// ones (and n = 1) divide.
struct VAreaDivider {
    uint64_t Area;
    uint64_t Half;
    uint64_t Magic;
    uint64_t Limit; // numerators below it take the multiplication

    explicit VAreaDivider(uint64_t n)
        : Area(n), Half(n / 2), Magic(n > 1 ? UINT64_MAX / n + 1 : 0),
          Limit(n > 1 ? UINT64_MAX / n : 0) {}

    uint64_t Quotient(uint64_t numerator) const {
        if (numerator < Limit) {
            return static_cast<uint64_t>((static_cast<unsigned __int128>(numerator) * Magic) >> 64);
        }
        return numerator / Area;
    }
    // Without branches on the sign: the sign of Gxy changes from pixel to pixel.
    int64_t Divide(int64_t sum) const {
        const int64_t t = sum + static_cast<int64_t>(Half);
        const int64_t mask = t >> 63; // -1 for a negative t, else 0
        const uint64_t magnitude = static_cast<uint64_t>((t ^ mask) - mask);
        const int64_t q = static_cast<int64_t>(Quotient(magnitude));
        return (q ^ mask) - mask;
    }
};

// Calls produce(x, y, a, b, c) for every pixel, row by row from the top and left to right
// within a row, with a = (Gxx + n/2) / n, c = (Gyy + n/2) / n, b = (Gxy + n/2) / n, the sums
// taken over the window's pixels that have a gradient and n = (2r + 1)^2 for the given r.
// The source is read only through row copies (min(2r + 3, height) of them), so produce may
// overwrite source row y once it is called for that row. All memory is taken before the first
// call; V_E_OUT_OF_MEMORY (passed on) means produce was never called.
template <class Produce>
VResult VMomentWindows(int32_t width, int32_t height, const VImage2D source, int32_t r,
                       Produce&& produce) {
    if (width <= 0 || height <= 0) {
        return V_OK;
    }
    // The area keeps the parameter's own radius: (2r + 1)^2 < 2^64 for any 32-bit r.
    const uint64_t side = 2 * static_cast<uint64_t>(std::max(r, 0)) + 1;
    const uint64_t area = side * side;
    const int32_t rc = VWindowRadiusCap(r, width, height);
    const int32_t depth =
        static_cast<int32_t>(std::min<int64_t>(2 * static_cast<int64_t>(rc) + 3, height));

    uint8_t* copies = nullptr;
    VMomentSums* columns = nullptr;
    VResult result = VAllocArray<uint8_t>(static_cast<uint64_t>(depth) * width, &copies);
    if (V_FAILED(result)) {
        return result;
    }
    result = VCAllocArray<VMomentSums>(static_cast<uint64_t>(width), &columns);
    if (V_FAILED(result)) {
        VFree(copies);
        return result;
    }
    const auto copyOf = [&](int32_t y) {
        return copies + static_cast<size_t>(y % depth) * static_cast<size_t>(width);
    };
    int32_t copied = 0; // rows 0 .. copied - 1 have been copied
    const auto copyThrough = [&](int32_t y) {
        for (; copied <= y && copied < height; ++copied) {
            std::memcpy(copyOf(copied), source[copied], static_cast<size_t>(width));
        }
    };
    // Gradient row g needs the grey rows g - 1 .. g + 1; the ring holds rows g - r - 2 ..
    // g + r + 1 of the output row, and a leaving row gives up its oldest row before the
    // entering one copies a new one.
    const auto accumulate = [&](int32_t g, bool add) {
        if (g < 1 || g > height - 2) {
            return;
        }
        const uint8_t* up = copyOf(g - 1);
        const uint8_t* mid = copyOf(g);
        const uint8_t* down = copyOf(g + 1);
        for (int32_t x = 1; x < width - 1; ++x) {
            int32_t gx, gy;
            VGradientAt(up, mid, down, x, &gx, &gy);
            const VMomentSums products{gx * gx, gy * gy, gx * gy};
            if (add) {
                columns[x] += products;
            } else {
                columns[x] -= products;
            }
        }
    };
    // Window sums stay below w * h * 1530^2 < 2^55; an area beyond 2^62 rounds every one to
    // 0 (|sum| < n / 2), which is what the division would give.
    const bool hugeArea = area > (uint64_t{1} << 62);
    const VAreaDivider divider(hugeArea ? 1 : area);
    VSlidingWindowRows(
        height, rc,
        [&](int32_t g) {
            copyThrough(g + 1);
            accumulate(g, true);
        },
        [&](int32_t g) { accumulate(g, false); },
        [&](int32_t y, int32_t) {
            copyThrough(y); // the last rows enter no window row of their own
            VSlidingWindowColumns(width, rc, columns, VMomentSums{0, 0, 0},
                                  [&](int32_t x, const VMomentSums& s, int32_t) {
                                      if (hugeArea) {
                                          produce(x, y, int64_t{0}, int64_t{0}, int64_t{0});
                                          return;
                                      }
                                      produce(x, y, divider.Divide(s.Xx), divider.Divide(s.Xy),
                                              divider.Divide(s.Yy));
                                  });
        });
    VFree(columns);
    VFree(copies);
    return V_OK;
}
