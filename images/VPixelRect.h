// Conversion of a rectangle of pixels between two plane sets, also where the rectangle starts
// or ends inside a byte of a 1-, 2- or 4-bit format; and the palette of a new image.
#pragma once

#include <orvella/VImages.h>

#include <cstdint>

// Converts width x height pixels from (srcX, srcY) of the source planes to (dstX, dstY) of the
// destination planes. Destination pixels that share a byte with the rectangle keep their
// values. paletteCopied as VConvertPalette reported it for the destination palette. The caller
// guarantees both rectangles lie inside their planes. A height of 0 converts nothing once the
// arguments are accepted. Failures are those of the conversion engine (VPixelConversion.h),
// and -4.
VResult VConvertPixelRect(VPixelFormat dstFormat, const void* dstMinValue, const void* dstMaxValue,
                          const void* dstPalette, uint32_t dstPaletteLength, uint32_t dstStride,
                          void* const* dstPlanes, uint32_t dstX, uint32_t dstY,
                          VPixelFormat srcFormat, const void* srcMinValue, const void* srcMaxValue,
                          const void* srcPalette, uint32_t srcPaletteLength, uint32_t srcStride,
                          const void* const* srcPlanes, uint32_t srcX, uint32_t srcY,
                          uint32_t width, uint32_t height, uint32_t paletteCopied);

// The palette of a new image of the format with the given range:
//  - a format without index bits: *ppPalette NULL, *pPaletteLength 0, *pPaletteCopied left
//    alone;
//  - paletteLength not 0: a new block of that many entries, a copy of palette when given
//    (else zero-filled, for the caller to fill), *pPaletteCopied 1;
//  - paletteLength 0: the source palette when the source is indexed and its palette fits the
//    format's capacity, else the built-in default palette for the format's index bits (the grey
//    ramp when the source is grey), converted into the entry format and range; *pPaletteCopied
//    0.
// Failures: a palette given with length 0, a length above the format's capacity, a source
// palette length of 0 or above the source's capacity -12; an indexed source without palette, or
// a source length without a source palette -10; the engine's failures and -4. Nothing is handed
// out on failure. The caller owns *ppPalette (VFree).
VResult VConvertPalette(VPixelFormat format, const void* minValue, const void* maxValue,
                        const void* palette, uint32_t paletteLength, VPixelFormat srcFormat,
                        const void* srcMinValue, const void* srcMaxValue, const void* srcPalette,
                        uint32_t srcPaletteLength, void** ppPalette, uint32_t* pPaletteLength,
                        uint32_t* pPaletteCopied);
