// Palettes of new images: the caller's palette copied, the source's converted, or a built-in
// default converted into the image's entry format and range.
#include "images/VPixelRect.h"

#include "images/VPixelConversion.h"
#include "images/VPixelFormatFields.h"

#include "core/VError.h"
#include "core/VMemory.h"

#include <cstring>

namespace {

// Builds the palette for a new image in the entry format that its pixel format calls for.
// VConvertPalette checks the arguments, then tries three sources in order: the caller's palette,
// copied as it stands; the source image's palette, if it fits; and a default from
// FillDefaultPalette. The last two pass through VConvertPixels, which brings them into the
// target's entry format and range. On success the caller receives a newly allocated block, or NULL
// for a format without indices.
struct Rgb {
    uint8_t R, G, B;
};

const Rgb kColours4[4] = {{0, 0, 0}, {128, 128, 0}, {0, 128, 128}, {255, 255, 255}};

const Rgb kColours16[16] = {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
                            {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {128, 128, 128},
                            {192, 192, 192}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                            {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};

// The fixed entries of the 256-colour palette; the others are a 8 x 8 x 4 colour cube.
struct FixedEntry {
    uint32_t Index;
    Rgb Colour;
};
const FixedEntry kFixed256[20] = {
    {0, {0, 0, 0}},         {1, {128, 0, 0}},     {2, {0, 128, 0}},       {3, {128, 128, 0}},
    {4, {0, 0, 128}},       {5, {128, 0, 128}},   {6, {0, 128, 128}},     {7, {192, 192, 192}},
    {8, {192, 220, 192}},   {9, {166, 202, 240}}, {246, {255, 251, 240}}, {247, {160, 160, 164}},
    {248, {128, 128, 128}}, {249, {255, 0, 0}},   {250, {0, 255, 0}},     {251, {255, 255, 0}},
    {252, {0, 0, 255}},     {253, {255, 0, 255}}, {254, {0, 255, 255}},   {255, {255, 255, 255}}};

// Fills the default palette of 2^indexBits entries in the 0x303003 entry format.
void FillDefaultPalette(uint32_t indexBits, bool greySource, uint8_t* entries) {
    const uint32_t count = 1u << indexBits;
    for (uint32_t k = 0; k < count; k++) {
        Rgb colour{};
        if (greySource || indexBits == 1) {
            // Spreads the greys evenly over 0 to 255: with 16 entries, k = 5 gives 5 * 255 / 15 =
            // 85.
            const uint8_t grey = static_cast<uint8_t>(k * 255 / (count - 1));
            colour = {grey, grey, grey};
        } else if (indexBits == 2) {
            colour = kColours4[k];
        } else if (indexBits == 4) {
            colour = kColours16[k];
        } else {
            // Red changes fastest, then green, then blue: k = 100 gives 32 * 4, 32 * 4 and 64 * 1,
            // that is 128, 128, 64.
            colour = {static_cast<uint8_t>(32 * (k % 8)), static_cast<uint8_t>(32 * ((k / 8) % 8)),
                      static_cast<uint8_t>(64 * (k / 64))};
        }
        entries[3 * k] = colour.R;
        entries[3 * k + 1] = colour.G;
        entries[3 * k + 2] = colour.B;
    }
    // Runs after the loop because it overwrites cube entries 0 to 9 and 246 to 255; a grey source
    // keeps its plain ramp.
    if (!greySource && indexBits == 8) {
        for (const FixedEntry& fixed : kFixed256) {
            entries[3 * fixed.Index] = fixed.Colour.R;
            entries[3 * fixed.Index + 1] = fixed.Colour.G;
            entries[3 * fixed.Index + 2] = fixed.Colour.B;
        }
    }
}

} // namespace

VResult VConvertPalette(VPixelFormat format, const void* minValue, const void* maxValue,
                        const void* palette, uint32_t paletteLength, VPixelFormat srcFormat,
                        const void* srcMinValue, const void* srcMaxValue, const void* srcPalette,
                        uint32_t srcPaletteLength, void** ppPalette, uint32_t* pPaletteLength,
                        uint32_t* pPaletteCopied) {
    VErrorClear();
    if (ppPalette == nullptr || pPaletteLength == nullptr || pPaletteCopied == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    const uint32_t capacity = VPixelFormatPaletteCapacity(format);
    // A palette needs a length, but a length without a palette can pass and takes the first path
    // below.
    if ((palette != nullptr && paletteLength == 0) || paletteLength > capacity) {
        return VErrorFail(V_E_ARGUMENT_OUT_OF_RANGE);
    }
    const uint32_t srcIndexBits = VPixelFormatIndexBits(srcFormat);
    // An indexed source must bring its palette, and without a palette the length must be 0.
    if (srcPalette != nullptr) {
        if (srcPaletteLength == 0 || srcPaletteLength > VPixelFormatPaletteCapacity(srcFormat)) {
            return VErrorFail(V_E_ARGUMENT_OUT_OF_RANGE);
        }
    } else if (srcIndexBits != 0 || srcPaletteLength != 0) {
        return VErrorFail(V_E_ARGUMENT);
    }
    const uint32_t indexBits = VPixelFormatIndexBits(format);
    // Tested after the checks above, so bad palette arguments are refused even when no palette is
    // needed.
    if (indexBits == 0) {
        *ppPalette = nullptr;
        *pPaletteLength = 0;
        return V_OK;
    }
    const VPixelFormat entryFormat = VPixelFormatEntryFormat(format);
    const uint32_t entrySize = VPixelFormatValueSize(entryFormat);
    uint8_t* entries = nullptr;
    VResult result;
    if (paletteLength != 0) {
        result = VCAllocArray<uint8_t>(uint64_t{paletteLength} * entrySize, &entries);
        if (V_FAILED(result)) {
            return result;
        }
        if (palette != nullptr) {
            std::memcpy(entries, palette, uint64_t{paletteLength} * entrySize);
        }
        *ppPalette = entries;
        *pPaletteLength = paletteLength;
        *pPaletteCopied = 1;
        return V_OK;
    }
    // Larger index sizes work only with a length from the caller; the defaults buffer below holds
    // 256 entries of 3 bytes.
    if (indexBits > 8) {
        return VErrorFail(V_E_NOT_IMPLEMENTED);
    }
    uint32_t count = capacity;
    const void* from = nullptr;
    // Matches the R, G, B byte order that FillDefaultPalette writes.
    VPixelFormat fromFormat = V_PIXEL_FORMAT_RGB_24;
    const void* fromMin = nullptr;
    const void* fromMax = nullptr;
    uint8_t defaults[256 * 3];
    // A source palette is taken whole or not at all: with a capacity of 16, one of 10 entries
    // gives count 10, while one of 256 is dropped for the default.
    if (srcIndexBits != 0 && srcPaletteLength <= capacity) {
        count = srcPaletteLength;
        from = srcPalette;
        fromFormat = VPixelFormatEntryFormat(srcFormat);
        fromMin = srcMinValue;
        fromMax = srcMaxValue;
    } else {
        FillDefaultPalette(indexBits, VPixelFormatKind(srcFormat) == 1, defaults);
        from = defaults;
    }
    result = VCAllocArray<uint8_t>(uint64_t{count} * entrySize, &entries);
    if (V_FAILED(result)) {
        return result;
    }
    // The entries are converted as a run of count pixels in a single plane.
    void* dstPlanes[1] = {entries};
    const void* srcPlanes[1] = {from};
    result = VConvertPixels(entryFormat, minValue, maxValue, nullptr, 0, dstPlanes, fromFormat,
                            fromMin, fromMax, nullptr, 0, srcPlanes, count, 0);
    if (V_FAILED(result)) {
        // Nothing has been handed to the caller yet, so the block must be freed here.
        VFree(entries);
        return result;
    }
    *ppPalette = entries;
    *pPaletteLength = count;
    *pPaletteCopied = 0;
    return V_OK;
}
