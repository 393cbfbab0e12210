// The conversion engine: moves rows of pixels from one VPixelFormat into another, for every
// pair of grey, RGB and indexed formats, with value ranges, palettes and alpha.
//
// VPixelConversionCreate picks the cheapest correct road for the pair once:
//  - copy: equal formats with equal ranges (planar and interleaved forms of one format are
//    interleaved or de-interleaved), equal index widths with a derived palette, or grey levels
//    used straight as indexes of a derived palette;
//  - a direct 8-bit row converter for RGB -> grey, indexed -> grey, grey -> RGB and indexed ->
//    RGB with default ranges (grey from colour is the 299/587/114 weighted sum);
//  - the general road through the 16-bit rows of VPixelRow.h, with palette expansion (grey of a
//    palette entry is the plain mean (R + G + B + 1) / 3), nearest-colour matching against a
//    destination palette, or grey levels scaled onto the indexes.
// Each VPixelConversionRun converts the current row and moves every plane of both sides on by
// its stride; the caller runs it once per row it owns.
//
// paletteCopied is 1 when the destination palette is the caller's own (colours are matched
// against it) and 0 when it was derived from the source or is a default one (indexes and grey
// levels map straight onto it); VConvertPalette (VPixelRect.h) reports it.
//
// The block borrows both palettes and the pixel planes, which must outlive it. One thread at a
// time; no global state.
#pragma once

#include <orvella/VImages.h>

#include <cstdint>

// A direct row converter. Channel pointers and steps as in VPixelRow.h (steps in samples).
using VRowConverterProc = void (*)(uint8_t* const* dstChannels, uint32_t dstStep,
                                   const void* dstPalette, uint32_t dstPaletteLength,
                                   const uint8_t* const* srcChannels, uint32_t srcStep,
                                   const void* srcPalette, uint32_t srcPaletteLength,
                                   uint32_t count);

// grey = (299 R + 587 G + 114 B + 500) / 1000 of 8-bit RGB.
void VConvertRowRgbToGray(uint8_t* const* dstChannels, uint32_t dstStep, const void* dstPalette,
                          uint32_t dstPaletteLength, const uint8_t* const* srcChannels,
                          uint32_t srcStep, const void* srcPalette, uint32_t srcPaletteLength,
                          uint32_t count);
// The weighted grey of the 8-bit RGB entry of each byte index; 0 for an index not below the
// palette length. The indexes are consecutive bytes whatever the step.
void VConvertRowIndexedToGray(uint8_t* const* dstChannels, uint32_t dstStep, const void* dstPalette,
                              uint32_t dstPaletteLength, const uint8_t* const* srcChannels,
                              uint32_t srcStep, const void* srcPalette, uint32_t srcPaletteLength,
                              uint32_t count);
// R = G = B = grey.
void VConvertRowGrayToRgb(uint8_t* const* dstChannels, uint32_t dstStep, const void* dstPalette,
                          uint32_t dstPaletteLength, const uint8_t* const* srcChannels,
                          uint32_t srcStep, const void* srcPalette, uint32_t srcPaletteLength,
                          uint32_t count);
// The 8-bit RGB entry of each byte index; black for an index not below the palette length.
void VConvertRowIndexedToRgb(uint8_t* const* dstChannels, uint32_t dstStep, const void* dstPalette,
                             uint32_t dstPaletteLength, const uint8_t* const* srcChannels,
                             uint32_t srcStep, const void* srcPalette, uint32_t srcPaletteLength,
                             uint32_t count);

// The fields of one side of a conversion, declared once for the destination (Dst...) and once
// for the source (Src...).
#define V_PIXEL_CONVERSION_SIDE(P)                                                                 \
    uint32_t P##Kind;                                                                              \
    uint32_t P##AlphaKind;                                                                         \
    uint32_t P##ChannelCount;                                                                      \
    uint32_t P##SampleType;                                                                        \
    uint32_t P##BitsPerSample;                                                                     \
    uint32_t P##IndexBits;                                                                         \
    uint32_t P##Planar;                                                                            \
    uint32_t P##Indexed;                                                                           \
    uint32_t P##PlaneCount;                                                                        \
    uint32_t P##RowBytes; /* bytes of one row of PixelCount pixels in one plane */                 \
    uint32_t P##SampleBytes;                                                                       \
    void* P##MinValue; /* owned copies (defaults for NULL) */                                      \
    void* P##MaxValue;                                                                             \
    const void* P##Palette;   /* borrowed, entries in the entry format */                          \
    uint16_t* P##PaletteGrey; /* owned: the palette unpacked, when expanded or matched */          \
    uint16_t* P##PaletteRed;                                                                       \
    uint16_t* P##PaletteGreen;                                                                     \
    uint16_t* P##PaletteBlue;                                                                      \
    uint16_t* P##PaletteAlpha;                                                                     \
    uint32_t P##PaletteLength;                                                                     \
    uint8_t* P##Planes[V_IMAGE_MAX_PLANES]; /* start of the current row of each plane */           \
    int64_t P##Stride;                      /* may be negative, or 0 to stay on one row */

struct VPixelConversionData {
    V_PIXEL_CONVERSION_SIDE(Dst)
    V_PIXEL_CONVERSION_SIDE(Src)
    uint32_t* IndexRow; // one index per pixel when either side is indexed; 0xFFFFFFFF invalid
    uint16_t* GreyRow;  // the intermediate rows of the general road
    uint16_t* RedRow;
    uint16_t* GreenRow;
    uint16_t* BlueRow;
    uint16_t* AlphaRow;
    uint32_t PixelCount;
    uint32_t CopyRows;
    VRowConverterProc RowConverter;
    uint32_t ExpandSrcPalette;
    uint32_t MatchDstPalette;
};

// Sets up a conversion of pixelCount pixels per row. Plane arrays are read here; the block keeps
// its own copies of the pointers. Failures: an invalid code, a NULL plane among those used or a
// non-zero stride shorter than a row -10; a NULL plane array or a needed palette missing -11; a
// needed palette of length 0 or above its capacity -12; a row past 32 bits -12; -4. On failure
// *ppData is not written.
VResult VPixelConversionCreate(VPixelFormat dstFormat, const void* dstMinValue,
                               const void* dstMaxValue, const void* dstPalette,
                               uint32_t dstPaletteLength, void* const* dstPlanes, int64_t dstStride,
                               VPixelFormat srcFormat, const void* srcMinValue,
                               const void* srcMaxValue, const void* srcPalette,
                               uint32_t srcPaletteLength, const void* const* srcPlanes,
                               int64_t srcStride, uint32_t pixelCount, uint32_t paletteCopied,
                               VPixelConversionData** ppData);
// Converts the current row and moves both sides on. A failed run leaves the planes where they
// were.
VResult VPixelConversionRun(VPixelConversionData* pData);
// NULL is ignored.
void VPixelConversionFree(VPixelConversionData* pData);
// One row in one call (create with both strides 0, run once, free); palettes are converted so.
VResult VConvertPixels(VPixelFormat dstFormat, const void* dstMinValue, const void* dstMaxValue,
                       const void* dstPalette, uint32_t dstPaletteLength, void* const* dstPlanes,
                       VPixelFormat srcFormat, const void* srcMinValue, const void* srcMaxValue,
                       const void* srcPalette, uint32_t srcPaletteLength,
                       const void* const* srcPlanes, uint32_t pixelCount, uint32_t paletteCopied);
