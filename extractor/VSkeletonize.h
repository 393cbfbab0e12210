// Binary image cleaning and thinning, and the small helpers every skeleton stage uses.
//
// Binary images hold 0 for ridge pixels and 255 for background; cleaning and thinning take
// every non-zero byte as background. Both work in place and never change the border rows and
// columns. Neighbours are numbered clockwise from north (y grows downwards):
// 0 N (x, y-1), 1 NE, 2 E (x+1, y), 3 SE, 4 S (x, y+1), 5 SW, 6 W (x-1, y), 7 NW.
// A neighbour pattern has bit i set when neighbour i is ridge.
#pragma once

#include <orvella/VCore.h>

#include "extractor/VImage2D.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

// 1 at the 34 neighbour patterns whose centre pixel the thinning removes, else 0: the patterns
// whose ridge neighbours form one unbroken run of 3 to 7 with N background, W background, or E
// and S both background, and six two-run patterns joined through W (67, 97, 99, 88, 208, 216).
extern const std::array<int32_t, 256> VThinningTable;

// Direction byte of (dx, dy): 256 steps per turn from +x towards +y (0 +x, 64 +y, 128 -x,
// 192 -y). (0, 0) gives 192.
uint8_t VDirectionFromDelta(int32_t dx, int32_t dy);
// Direction from (x1, y1) to (x2, y2).
uint8_t VDirectionBetweenPoints(int32_t x1, int32_t y1, int32_t x2, int32_t y2);

// Fills ring[0..7] with the bytes of the eight neighbours of (x, y) in ring order and ring[8]
// with N again; returns the number of steps from exactly 255 to exactly 0 around the ring
// (1 at a line end, 2 inside a line, 3 or more at a branch point). The caller keeps
// 1 <= x <= width - 2 and 1 <= y <= height - 2.
inline int32_t VCrossingNumber(const VImage2D image, int32_t y, int32_t x, uint8_t ring[9]) {
    const uint8_t* p = image[y - 1];
    const uint8_t* c = image[y];
    const uint8_t* n = image[y + 1];
    ring[0] = p[x];
    ring[1] = p[x + 1];
    ring[2] = c[x + 1];
    ring[3] = n[x + 1];
    ring[4] = n[x];
    ring[5] = n[x - 1];
    ring[6] = c[x - 1];
    ring[7] = p[x - 1];
    ring[8] = ring[0];
    int32_t crossings = 0;
    for (int i = 0; i < 8; ++i) {
        crossings += ring[i] == 255 && ring[i + 1] == 0;
    }
    return crossings;
}

// Moves (*x, *y) onto the first line pixel (0) of the ring VCrossingNumber filled, side
// neighbours (N, E, S, W) before diagonal ones so that a line is followed without cutting
// corners; leaves them and returns false when the ring holds no line pixel.
inline bool VStepToFirstLinePixel(const uint8_t ring[9], int32_t* x, int32_t* y) {
    static constexpr int32_t kOrder[8] = {0, 2, 4, 6, 1, 3, 5, 7};
    static constexpr int32_t kDx[8] = {0, 1, 1, 1, 0, -1, -1, -1};
    static constexpr int32_t kDy[8] = {-1, -1, 0, 1, 1, 1, 0, -1};
    for (const int32_t i : kOrder) {
        if (ring[i] == 0) {
            *x += kDx[i];
            *y += kDy[i];
            return true;
        }
    }
    return false;
}

// One pass that breaks contacts made only through a diagonal neighbour, in place. Returns 0,
// or -4 when a work buffer cannot be allocated (the image is then unchanged).
VResult VBinaryImageClean(int32_t width, int32_t height, VImage2D image);

// Thins the ridges to one-pixel-wide lines, in place, in at most maxIterations iterations of
// two sub-passes (it stops earlier after an iteration that removed nothing). Returns 0, or -4
// when a work buffer cannot be allocated (the image is then unchanged).
VResult VSkeletonize(int32_t width, int32_t height, VImage2D image, uint32_t maxIterations);

// The first x in [x, end) whose byte in row is 0, or end: the scans of a skeleton, which is
// mostly background, step over eight non-zero bytes at a time.
inline int32_t VNextZeroByte(const uint8_t* row, int32_t x, int32_t end) {
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHighs = 0x8080808080808080ull;
    for (; x + 8 <= end; x += 8) {
        uint64_t v;
        std::memcpy(&v, row + x, sizeof v);
        // The lowest flagged byte is the first zero byte (flags above it may be false).
        const uint64_t zero = (v - kOnes) & ~v & kHighs;
        if (zero != 0) {
            if constexpr (std::endian::native == std::endian::little) {
                return x + std::countr_zero(zero) / 8;
            } else {
                return x + std::countl_zero(zero) / 8;
            }
        }
    }
    while (x < end && row[x] != 0) {
        ++x;
    }
    return x;
}

// The first x in [x, end) whose byte is not 0, or end, eight bytes at a time.
inline int32_t VNextNonZeroByte(const uint8_t* bytes, int32_t x, int32_t end) {
    for (; x + 8 <= end; x += 8) {
        uint64_t v;
        std::memcpy(&v, bytes + x, sizeof v);
        if (v != 0) {
            if constexpr (std::endian::native == std::endian::little) {
                return x + std::countr_zero(v) / 8;
            } else {
                return x + std::countl_zero(v) / 8;
            }
        }
    }
    while (x < end && bytes[x] == 0) {
        ++x;
    }
    return x;
}

// Marks, for x in [x0, x1) of skeleton row y (1 <= y <= height - 2, 1 <= x0, x1 <= width - 1),
// the crossing number of every line pixel outside bad areas (bit 7 of its orientation byte
// clear) that is a line end (1) or, with branches, a branch point (3); 0 for every other
// pixel, in marks[x - x0]. The crossing numbers are those of VCrossingNumber; the loop
// vectorizes. Returns whether any pixel is marked.
bool VMarkLineEndsAndBranches(const VImage2D skeleton, const uint8_t* orientation, int32_t y,
                              int32_t x0, int32_t x1, bool branches, uint8_t* marks);
