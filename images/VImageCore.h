// The one constructor of VImage, for the creation functions and the codecs of the image
// library; outside callers use the public creation functions of VImages.h.
#pragma once

#include <orvella/VImages.h>

#include <cstdint>

// Default stride of a row of width pixels of the format: the row rounded up to whole 32-bit
// words, in 64 bits (the caller checks that it fits 32).
uint64_t VImageDefaultStride(VPixelFormat format, uint64_t width);

// True when VImageCreateEx with this format, palette length, size, the default stride, values
// the format accepts and resolutions >= 0 passes every check that comes before the planes are
// allocated. A reader that checks its file against the image it is about to make asks this
// first, so that a file the image creation refuses keeps the result code it always had.
bool VImageReachesPlanes(VPixelFormat format, uint32_t paletteLength, uint32_t width,
                         uint32_t height);

// Builds an image, in this order: the format must be valid (-10); width and height non-zero
// and both resolutions >= 0 (-12; NaN counts as negative); ppImage given (-11); a non-zero
// stride must hold a row (-10), 0 takes the default stride; the stride and the pixel data
// (stride x height per plane, times the plane count) must fit 32 bits (-12), checked before
// anything is allocated; then the values (VPixelFormatGetMinValue / MaxValue of the given
// ones), the palette (VConvertPalette with the source's five arguments, which only steer the
// choice of palette; all 0 when no pixels will be converted in) and the planes: with a planes
// array its first plane-count entries must be non-NULL (-10) and ownsPlanes is kept, without
// one they are allocated (not cleared) and owned.
// *pPaletteCopied (may be NULL) receives the palette-copied flag for the conversion that fills
// the image, 0 unless a palette was given. On failure everything made is released and
// *ppImage is left as it was.
VResult VImageCreateCore(VPixelFormat format, const void* minValue, const void* maxValue,
                         const void* palette, uint32_t paletteLength, uint32_t width,
                         uint32_t height, uint32_t stride, float horzResolution,
                         float vertResolution, void* const* planes, uint32_t ownsPlanes,
                         VPixelFormat srcFormat, const void* srcMinValue, const void* srcMaxValue,
                         const void* srcPalette, uint32_t srcPaletteLength,
                         uint32_t* pPaletteCopied, HVImage* ppImage);
