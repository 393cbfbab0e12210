// From the caller's grey image to the image the extraction stages work on: the fingerprint
// area (border lines without contrast peeled off), the crop window inside it where the ridge
// structure is strongest, and the resampling of that window to the processing resolution.
//
// The caller's image is given as width, height, stride (bytes between row starts) and a
// pointer to its first pixel; rectangles are x, y, w, h in its pixels.
#pragma once

#include <orvella/VCore.h>

#include "extractor/VImage2D.h"

#include <cstdint>

// Peels off border columns and rows whose variance does not exceed maxVariance, in repeated
// passes (left, right, top, bottom) until a pass changes nothing. The area may end up with w or
// h equal to 0 (an image without contrast).
void VFindFingerprintArea(int32_t width, int32_t height, int32_t stride, const uint8_t* pixels,
                          int32_t* pX, int32_t* pY, int32_t* pW, int32_t* pH, int32_t maxVariance);

// Chooses a window of about *pW x *pH pixels (the wanted size on entry) inside the given
// image where the sum of local grey-level differences is largest. On return x, y, w, h is the
// window, relative to pixels. V_E_OUT_OF_MEMORY leaves the centred window of the wanted size.
VResult VChooseCropWindow(int32_t width, int32_t height, int32_t stride, const uint8_t* pixels,
                          int32_t* pX, int32_t* pY, int32_t* pW, int32_t* pH);

// The largest sum of a windowCols x windowRows window of the rows x cols energy grid, with the
// window's top-left cell; 0 and cell (0, 0) when no window has a positive sum. Windows that
// touch the last row or the last column of cells are never compared; windows cut at the left
// edge are (reported at column 0). Ties keep the first window met.
VResult VMaxWindowSum(int32_t cols, int32_t rows, const uint32_t* grid, int32_t windowCols,
                      int32_t windowRows, uint64_t* pSum, int32_t* pCol, int32_t* pRow);

// Writes the whole targetWidth x targetHeight image from the rectangle (x, y, w, h) of the
// caller's image: a copy for equal sizes, 2x2 means for exactly half, the 9-3-3-1 weights for
// exactly double, bilinear in hundredths of a pixel otherwise. Sizes must fit in i32 and the
// rectangle must lie inside the image (the caller's geometry is consistent).
void VResampleImage(int32_t x, int32_t y, int32_t w, int32_t h, int32_t stride,
                    const uint8_t* pixels, int32_t targetWidth, int32_t targetHeight,
                    VImage2D target);
