// From gradient moments to an orientation and a coherence, shared by the block orientations,
// the pixel orientation field and the orientation filtering; and the extractor's lookup
// tables behind it (angles and square roots come from tables: the extractor uses integer
// arithmetic only).
//
// Moments of a window: a = mean gx * gx, c = mean gy * gy, b = mean gx * gy, with the
// gradient of VGradientAt. The orientation byte is 0..127 in 128 steps per half turn,
// measured from increasing x towards increasing y (0 a horizontal ridge line, 64 a vertical
// one); the coherence byte is 0..255, 255 for perfectly parallel ridges, 0 where the gradient
// is too weak to measure.
#pragma once

#include "extractor/VArctangent.h"

#include <algorithm>
#include <array>
#include <cstdint>

// k * k for k = 0..256.
extern const std::array<int32_t, 257> VExtractorSquareTable;
// Nearest integer square roots: of q for q < 256; of 16 (q / 16) at q / 16 - 16 for q < 1024;
// of 32 (q / 32) at q / 32 - 32 for q < 4096; of 64 (q / 64) at q / 64 - 64 for q < 16384; of
// 128 (q / 128) at q / 128 - 128 for q < 65536, the last entry 255 rather than 256.
extern const std::array<uint8_t, 256> VExtractorSqrtTable0;
extern const std::array<uint8_t, 48> VExtractorSqrtTable1;
extern const std::array<uint8_t, 96> VExtractorSqrtTable2;
extern const std::array<uint8_t, 192> VExtractorSqrtTable3;
extern const std::array<uint8_t, 384> VExtractorSqrtTable4;

// The integer nearest to the square root of q (q >= 0), at most 255: the estimate of the
// table for q's range, corrected by one step.
inline int32_t VNearestSqrt255(int64_t q) {
    if (q >= 65536) {
        return 255;
    }
    int32_t r;
    if (q < 256) {
        r = VExtractorSqrtTable0[static_cast<size_t>(q)];
    } else if (q < 1024) {
        r = VExtractorSqrtTable1[static_cast<size_t>(q / 16 - 16)];
    } else if (q < 4096) {
        r = VExtractorSqrtTable2[static_cast<size_t>(q / 32 - 32)];
    } else if (q < 16384) {
        r = VExtractorSqrtTable3[static_cast<size_t>(q / 64 - 64)];
    } else {
        r = VExtractorSqrtTable4[static_cast<size_t>(q / 128 - 128)];
    }
    if (VExtractorSquareTable[static_cast<size_t>(r) + 1] - q < q - VExtractorSquareTable[r]) {
        ++r;
    }
    return std::min(r, 255);
}

// Gradient of p at (x, y), for 1 <= x <= width - 2 and 1 <= y <= height - 2; up, row and down
// are the rows y - 1, y and y + 1. |gx|, |gy| <= 1530.
inline void VGradientAt(const uint8_t* up, const uint8_t* row, const uint8_t* down, int32_t x,
                        int32_t* pGx, int32_t* pGy) {
    *pGx = 4 * (row[x + 1] - row[x - 1]) + (up[x + 1] - up[x - 1]) + (down[x + 1] - down[x - 1]);
    *pGy = 4 * (down[x] - up[x]) + (down[x - 1] - up[x - 1]) + (down[x + 1] - up[x + 1]);
}

// The ridge orientation of the moments (a, c >= 0): across the dominant gradient. Where a = c
// and b = 0 (no gradient at all, for one) it is 32.
inline uint8_t VOrientationOfMoments(int64_t a, int64_t b, int64_t c) {
    const int64_t diff = a - c;
    const uint64_t u = static_cast<uint64_t>(diff < 0 ? -diff : diff);
    const uint64_t v = static_cast<uint64_t>(b < 0 ? -2 * b : 2 * b);
    const int32_t t = VAngleTableLookup(VExtractorHalfAngleTable.data(), u, v);
    int32_t theta;
    if (diff > 0) {
        theta = b >= 0 ? t : 128 - t;
    } else {
        theta = b > 0 ? 64 - t : 64 + t;
    }
    return static_cast<uint8_t>((theta + 64) & 127);
}

// The coherence of the moments (a, c >= 0): 0 when a / 36 + c / 36 is below minModule^2,
// else the nearest integer root of the normalized squared anisotropy, at most 255.
inline uint8_t VCoherenceOfMoments(int64_t a, int64_t b, int64_t c, uint8_t minModule) {
    // The divisions truncate toward zero, as C++'s do.
    const int64_t a1 = a / 36, c1 = c / 36, b1 = b / 36;
    if (a1 + c1 < static_cast<int64_t>(minModule) * minModule) {
        return 0;
    }
    const int64_t a2 = a1 / 4, c2 = c1 / 4;
    // b1 / 4 rounded toward minus infinity (not truncated) for negative b1.
    const int64_t b2 = b1 >= 0 ? b1 / 4 : -((-b1 + 3) / 4);
    const int64_t d = (a2 + c2) * (a2 + c2) / 65025;
    if (d == 0) {
        return 0;
    }
    const int64_t anisotropy = (a2 - c2) * (a2 - c2) + (2 * b2) * (2 * b2);
    // Means of gradient products stay below 1530^2, so this fits 32 bits; the 64-bit division
    // is only there for moments from elsewhere.
    const int64_t q = anisotropy <= UINT32_MAX && d <= UINT32_MAX
                          ? static_cast<uint32_t>(anisotropy) / static_cast<uint32_t>(d)
                          : anisotropy / d;
    return static_cast<uint8_t>(VNearestSqrt255(q));
}
