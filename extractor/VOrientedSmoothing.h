// Smoothing along the ridges: one line-shaped integer kernel per orientation (0..127, 0 a
// horizontal ridge line, 64 a vertical one), applied along the orientation image of the
// orientation stage or along the orientation that the image itself shows.
//
// A kernel has a centre weight and up to 9 taps; a tap (dx, dy, w) weighs the two pixels
// (x + dx, y + dy) and (x - dx, y - dy) by w each. Every kernel's weights sum to 25755. Near
// the borders the taps that fall outside the image are left out and the sum of the weights
// that remain divides.
#pragma once

#include <orvella/VCore.h>

#include "extractor/VImage2D.h"

#include <cstdint>

struct VSmoothingKernels {
    int32_t Centre[128];
    int32_t TapCount[128];
    int32_t TapDy[128][9];
    int32_t TapDx[128][9];
    int32_t TapWeight[128][9];
};

// The kernels of all 128 orientations (static constant data).
extern const VSmoothingKernels VOrientedSmoothingKernels;

// num / 25755 for 0 <= num <= 255 * 25755 (the numerators of inner pixels), as a
// multiplication and a shift.
inline uint32_t VDivideByKernelSum(uint32_t num) {
    return static_cast<uint32_t>((static_cast<uint64_t>(num) * 5336399u) >> 37);
}

// Replaces the image, in place, by its smoothing along a: pixel (x, y) by the kernel of the
// orientation a[y][x] (bit 7, the bad-area mark, ignored) over the image as it was on entry.
VResult VOrientedSmoothing(int32_t width, int32_t height, VImage2D image, const VImage2D a);

// iterations times: estimates each pixel's orientation from the gradient moments of the
// image over the (2r + 1) x (2r + 1) window around it (divided by the full window area; a
// window without gradient gives 32), then smooths the image along those orientations.
VResult VOrientationFiltering(int32_t width, int32_t height, VImage2D image, int32_t r,
                              int32_t iterations);
