// Gradient moments over the (2r + 1) x (2r + 1) window of every pixel, divided with rounding
// by the full window area (so that they are diluted near the borders), for the pixel
// orientation field and any filter that estimates orientations the same way. Runs in time
// proportional to the pixel count whatever r: column sums of the three gradient products over
// the window's rows, and running sums along the row.
//
// Up to radius 14 the column and window sums are signed 32-bit (a product is at most 1530^2,
// so 29 x 29 of them still fit); wider windows take 64-bit sums. The divided moments always
// fit 32 bits (|a|, |b|, |c| <= 1530^2), so both engines hand out rows of 32-bit moments.
#pragma once

#include <orvella/VCore.h>

#include <cstddef>
#include <cstdint>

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

// The largest radius whose window sums fit signed 32 bits.
constexpr int32_t kVMomentRadius32 = 14;

// Bytes of working memory VMomentWindowRows needs for rows of the given width.
uint64_t VMomentWorkBytes(int32_t width);

// Receives row y of the moments: a = (Gxx + n/2) / n, b = (Gxy + n/2) / n, c = (Gyy + n/2) / n
// for x = 0 .. width - 1.
using VMomentRowSink = void (*)(void* context, int32_t y, const int32_t* a, const int32_t* b,
                                const int32_t* c);

// Calls sink for every row from the top, the sums taken over the window's pixels that have a
// gradient and n = (2r + 1)^2 for the given r (negative counts as 0). The grey image is row y
// at source + y * stride and must not change during the call; work holds VMomentWorkBytes
// (width) bytes, 16-byte aligned. Takes no memory of its own.
void VMomentWindowRows(int32_t width, int32_t height, const uint8_t* source, size_t stride,
                       int32_t r, void* work, VMomentRowSink sink, void* context);

template <class ProduceRow>
void VMomentWindowRows(int32_t width, int32_t height, const uint8_t* source, size_t stride,
                       int32_t r, void* work, ProduceRow&& produceRow) {
    VMomentWindowRows(
        width, height, source, stride, r, work,
        [](void* context, int32_t y, const int32_t* a, const int32_t* b, const int32_t* c) {
            (*static_cast<ProduceRow*>(context))(y, a, b, c);
        },
        &produceRow);
}

// The orientation bytes (VOrientationOfMoments) of a row of moments as the engine gives them:
// 0 <= a, c <= 1530^2 and |b| <= sqrt(a c) + 1.
void VOrientationRow(int32_t width, const int32_t* a, const int32_t* b, const int32_t* c,
                     uint8_t* orientations);

// The coherence bytes (VCoherenceOfMoments) of such a row of moments.
void VCoherenceRow(int32_t width, const int32_t* a, const int32_t* b, const int32_t* c,
                   uint8_t minModule, uint8_t* coherences);

// Adds gx * gx, gy * gy and gx * gy of the gradient row whose grey rows are up, mid and down to
// xx[x], yy[x] and xy[x], for x = 1 .. width - 2 (the others are left alone).
void VGradientProductsAdd(int32_t width, const uint8_t* up, const uint8_t* mid, const uint8_t* down,
                          int32_t* xx, int32_t* yy, int32_t* xy);
