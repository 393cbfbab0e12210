// Geometry of one extraction: the crop window at processing resolution, and the processed
// image placed back into the caller's image.
#pragma once

#include <orvella/VCore.h>

#include "extractor/VImage2D.h"

#include <cstdint>

// Scales the window (x, y, w, h) at (horzRes, vertRes) to the processing resolution:
// OffsetX = (2 x procHorzRes + horzRes) / (2 horzRes), W likewise from w, and the vertical
// values with the vertical resolutions (rounded to the nearest, halves up). Computed in 64
// bits; a result that does not fit in i32 is V_E_ARGUMENT_OUT_OF_RANGE.
VResult VScaleCoordinates(int32_t x, int32_t y, int32_t w, int32_t h, int32_t horzRes,
                          int32_t vertRes, int32_t procHorzRes, int32_t procVertRes,
                          int32_t* pOffsetX, int32_t* pOffsetY, int32_t* pW, int32_t* pH);

// Rewrites the whole caller image: outside the window every pixel := fill; window pixel
// (x + i, y + j) := processed pixel (i W / w, j H / h), nearest neighbour.
void VPlaceImage(int32_t W, int32_t H, const VImage2D processed, int32_t x, int32_t y, int32_t w,
                 int32_t h, int32_t width, int32_t height, int32_t stride, uint8_t* pixels,
                 uint8_t fill);
