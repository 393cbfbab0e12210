// The direct 8-bit row converters: the common pairs served without the 16-bit rows.
#include "images/VPixelConversion.h"

namespace {

// The weights sum to 1000 and the added 500 rounds to nearest, so equal inputs come back unchanged
// and the result stays within 0 to 255. Pure red gives (299 * 255 + 500) / 1000 = 76, pure green
// 150 and pure blue 29.
inline uint8_t WeightedGrey(uint32_t r, uint32_t g, uint32_t b) {
    return static_cast<uint8_t>((299u * r + 587u * g + 114u * b + 500u) / 1000u);
}

} // namespace

// The channel pointers and the step together describe the layout: interleaved RGB passes three
// adjacent pointers with a step of 3, separate planes pass a step of 1. The counter is 64-bit so
// that k * srcStep cannot wrap.
void VConvertRowRgbToGray(uint8_t* const* dstChannels, uint32_t dstStep, const void*, uint32_t,
                          const uint8_t* const* srcChannels, uint32_t srcStep, const void*,
                          uint32_t, uint32_t count) {
    uint8_t* grey = dstChannels[0];
    const uint8_t* red = srcChannels[0];
    const uint8_t* green = srcChannels[1];
    const uint8_t* blue = srcChannels[2];
    for (uint64_t k = 0; k < count; k++) {
        const uint64_t at = k * srcStep;
        grey[k * dstStep] = WeightedGrey(red[at], green[at], blue[at]);
    }
}

// Indexes are read as consecutive bytes, so the source step is not used. An index at or past the
// palette's length gives 0 instead of reading beyond the entries.
void VConvertRowIndexedToGray(uint8_t* const* dstChannels, uint32_t dstStep, const void*, uint32_t,
                              const uint8_t* const* srcChannels, uint32_t, const void* srcPalette,
                              uint32_t srcPaletteLength, uint32_t count) {
    uint8_t* grey = dstChannels[0];
    const uint8_t* indexes = srcChannels[0];
    const uint8_t* palette = static_cast<const uint8_t*>(srcPalette);
    for (uint64_t k = 0; k < count; k++) {
        const uint32_t i = indexes[k];
        grey[k * dstStep] = i < srcPaletteLength ? WeightedGrey(palette[3 * i], palette[3 * i + 1],
                                                                palette[3 * i + 2])
                                                 : 0;
    }
}

// Copies the one sample to three channels, which is the exact inverse of WeightedGrey for grey
// pixels.
void VConvertRowGrayToRgb(uint8_t* const* dstChannels, uint32_t dstStep, const void*, uint32_t,
                          const uint8_t* const* srcChannels, uint32_t srcStep, const void*,
                          uint32_t, uint32_t count) {
    uint8_t* red = dstChannels[0];
    uint8_t* green = dstChannels[1];
    uint8_t* blue = dstChannels[2];
    const uint8_t* grey = srcChannels[0];
    for (uint64_t k = 0; k < count; k++) {
        const uint64_t at = k * dstStep;
        red[at] = green[at] = blue[at] = grey[k * srcStep];
    }
}

// Palette entries are packed RGB triples: index 5 takes bytes 15, 16 and 17. An index outside the
// palette becomes black, as in VConvertRowIndexedToGray.
void VConvertRowIndexedToRgb(uint8_t* const* dstChannels, uint32_t dstStep, const void*, uint32_t,
                             const uint8_t* const* srcChannels, uint32_t, const void* srcPalette,
                             uint32_t srcPaletteLength, uint32_t count) {
    uint8_t* red = dstChannels[0];
    uint8_t* green = dstChannels[1];
    uint8_t* blue = dstChannels[2];
    const uint8_t* indexes = srcChannels[0];
    const uint8_t* palette = static_cast<const uint8_t*>(srcPalette);
    for (uint64_t k = 0; k < count; k++) {
        const uint32_t i = indexes[k];
        const uint64_t at = k * dstStep;
        if (i < srcPaletteLength) {
            red[at] = palette[3 * i];
            green[at] = palette[3 * i + 1];
            blue[at] = palette[3 * i + 2];
        } else {
            red[at] = green[at] = blue[at] = 0;
        }
    }
}
