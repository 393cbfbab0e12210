// The conversion engine: set-up of the road for a pair of formats and the row loop.
#include "images/VPixelConversion.h"

#include "images/VPixelFormatFields.h"
#include "images/VPixelRow.h"

#include "core/VError.h"
#include "core/VMemory.h"

#include <cstring>

namespace {

// Turns one row of pixels at a time from a source format into a destination format.
// VPixelConversionCreate fills a VPixelConversionData block with the decoded formats, value
// ranges, plane pointers and scratch rows, and chooses one of three roads: plain copy, direct
// converter or 16-bit intermediate rows. VPixelConversionRun follows that choice through
// ConvertRow and then steps the plane pointers, so the block carries the position from one call to
// the next. Creation must come first and VPixelConversionFree last; VConvertPixels wraps the three
// calls for a single row. The helpers share no state besides the block.
constexpr uint32_t kInvalidIndex = 0xFFFFFFFFu;

// References to the fields of one side, so both groups share one piece of code.
struct Side {
    // The members are references into the conversion block, so whatever SetUpSide and
    // UnpackPalette store through a Side passed by value lands in the block itself. Planes is a
    // plain pointer to the first element of the block's array.
    uint32_t& Kind;
    uint32_t& AlphaKind;
    uint32_t& ChannelCount;
    uint32_t& SampleType;
    uint32_t& BitsPerSample;
    uint32_t& IndexBits;
    uint32_t& Planar;
    uint32_t& Indexed;
    uint32_t& PlaneCount;
    uint32_t& RowBytes;
    uint32_t& SampleBytes;
    void*& MinValue;
    void*& MaxValue;
    const void*& Palette;
    uint16_t*& PaletteGrey;
    uint16_t*& PaletteRed;
    uint16_t*& PaletteGreen;
    uint16_t*& PaletteBlue;
    uint16_t*& PaletteAlpha;
    uint32_t& PaletteLength;
    uint8_t** Planes;
    int64_t& Stride;
};

// The initialisers are positional, so their order must match the members of Side exactly; many
// neighbours share a type, and a swapped pair would still compile.
#define V_SIDE(data, P)                                                                            \
    Side {                                                                                         \
        data->P##Kind, data->P##AlphaKind, data->P##ChannelCount, data->P##SampleType,             \
            data->P##BitsPerSample, data->P##IndexBits, data->P##Planar, data->P##Indexed,         \
            data->P##PlaneCount, data->P##RowBytes, data->P##SampleBytes, data->P##MinValue,       \
            data->P##MaxValue, data->P##Palette, data->P##PaletteGrey, data->P##PaletteRed,        \
            data->P##PaletteGreen, data->P##PaletteBlue, data->P##PaletteAlpha,                    \
            data->P##PaletteLength, data->P##Planes, data->P##Stride                               \
    }

// Decodes the code into the side, copies its values and plane pointers and checks the stride.
// *pDefaultRange := the minimum and the maximum are both the format's defaults.
VResult SetUpSide(Side side, VPixelFormat format, const void* minValue, const void* maxValue,
                  const void* palette, uint32_t paletteLength, const void* const* planes,
                  int64_t stride, uint32_t pixelCount, bool* pDefaultRange) {
    // From here on the row code reads these decoded fields and not the format code. For an indexed
    // format the channel and sample fields describe a palette entry, while IndexBits describes a
    // pixel.
    side.Kind = VPixelFormatKind(format);
    side.AlphaKind = VPixelFormatAlphaKind(format);
    side.ChannelCount = VPixelFormatChannelCount(format);
    side.SampleType = VPixelFormatSampleType(format);
    side.BitsPerSample = VPixelFormatBitsPerSample(format);
    side.IndexBits = VPixelFormatIndexBits(format);
    side.Planar = VPixelFormatIsPlanar(format);
    side.Indexed = VPixelFormatIndexCode(format) != 0 ? 1 : 0;
    side.PlaneCount = VPixelFormatPlaneCount(format);
    side.SampleBytes = VPixelFormatSampleBytes(format);
    const uint64_t rowBytes = VPixelFormatRowBytes(format, pixelCount);
    // The size is computed in 64 bits and rejected before it is narrowed, because ConvertRow
    // passes RowBytes to memmove and a truncated value would copy too little.
    if (rowBytes > UINT32_MAX) {
        return VErrorFail(V_E_ARGUMENT_OUT_OF_RANGE);
    }
    side.RowBytes = static_cast<uint32_t>(rowBytes);
    // Both extremes become blocks owned by the conversion. A failure further down returns without
    // freeing them, since the caller hands the whole block to VPixelConversionFree.
    VResult result = VPixelFormatGetMinValue(&side.MinValue, minValue, format);
    if (V_FAILED(result)) {
        return result;
    }
    result = VPixelFormatGetMaxValue(&side.MaxValue, maxValue, format);
    if (V_FAILED(result)) {
        return result;
    }
    // Only the planes the format uses are checked and copied; later elements of the caller's array
    // are not read.
    for (uint32_t p = 0; p < side.PlaneCount; p++) {
        if (planes[p] == nullptr) {
            return VErrorFail(V_E_ARGUMENT);
        }
        side.Planes[p] = static_cast<uint8_t*>(const_cast<void*>(planes[p]));
    }
    // A stride of 0 rewrites (or rereads) the same row; any other must step over a whole row.
    const uint64_t magnitude =
        stride < 0 ? 0 - static_cast<uint64_t>(stride) : static_cast<uint64_t>(stride);
    // The magnitude was negated as an unsigned number, so even the lowest int64_t gives 2^63
    // without signed overflow. With rowBytes of 300, strides of 300, -300 and 0 pass, and 299 or
    // -299 fails.
    if (stride != 0 && magnitude < rowBytes) {
        return VErrorFail(V_E_ARGUMENT);
    }
    side.Stride = stride;
    // The stored copies are tested, not the arguments, so a range the caller spells out counts as
    // default when its bytes equal the default ones. Only then can a direct converter be chosen.
    uint32_t isMin = 0;
    uint32_t isMax = 0;
    result = VPixelValueIsMin(side.MinValue, format, &isMin);
    if (V_FAILED(result)) {
        return result;
    }
    result = VPixelValueIsMax(side.MaxValue, format, &isMax);
    if (V_FAILED(result)) {
        return result;
    }
    *pDefaultRange = isMin != 0 && isMax != 0;
    // The palette is stored unchecked because some roads do not read it; UnpackPalette rejects a
    // null pointer or a bad length when the entries are needed.
    side.Palette = palette;
    side.PaletteLength = paletteLength;
    return V_OK;
}

// Unpacks the side's palette into its five owned arrays. alphaMessage names the alpha array
// for the failure that reports it missing.
VResult UnpackPalette(Side side, int32_t targetAlphaKind, const VChar* alphaMessage) {
    if (side.Palette == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    // A palette may be shorter than its index width allows but not longer: 4-bit indexes accept 1
    // to 16 entries. The lower bound also guarantees MatchColours at least one candidate.
    if (side.PaletteLength == 0 || side.PaletteLength > (1u << side.IndexBits)) {
        return VErrorFail(V_E_ARGUMENT_OUT_OF_RANGE);
    }
    const uint32_t length = side.PaletteLength;
    uint16_t** arrays[5] = {&side.PaletteGrey, &side.PaletteRed, &side.PaletteGreen,
                            &side.PaletteBlue, &side.PaletteAlpha};
    // The arrays go straight into the block, so if the third allocation fails the first two are
    // still reachable and VPixelConversionFree releases them.
    for (uint16_t** array : arrays) {
        const VResult result = VAllocArray<uint16_t>(length, array);
        if (V_FAILED(result)) {
            return result;
        }
    }
    if (side.PaletteAlpha == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL, alphaMessage);
    }
    // Every entry starts fully opaque, which holds for any alpha value that unpacking does not
    // write.
    for (uint32_t k = 0; k < length; k++) {
        side.PaletteAlpha[k] = 65535;
    }
    // The entries lie one after another, their channels interleaved.
    const uint8_t* entries = static_cast<const uint8_t*>(side.Palette);
    const uint8_t* channels[V_IMAGE_MAX_PLANES] = {};
    // With 8-bit RGB entries the channels start at bytes 0, 1 and 2, and the step passed below is
    // 3 samples. With 16-bit samples they start at bytes 0, 2 and 4, and the step is still 3.
    for (uint32_t c = 0; c < side.ChannelCount; c++) {
        channels[c] = entries + c * side.SampleBytes;
    }
    return VUnpackPixelRow(channels, side.ChannelCount, side.Kind, side.AlphaKind, side.SampleType,
                           side.BitsPerSample, side.MinValue, side.MaxValue, length,
                           side.PaletteGrey, side.PaletteRed, side.PaletteGreen, side.PaletteBlue,
                           side.PaletteAlpha, targetAlphaKind);
}

// The code as the table of direct converters compares it: a code without index bits with the
// planar bit set and bits 29-31 cleared, so planar and interleaved forms match.
VPixelFormat DirectKey(VPixelFormat format) {
    // An indexed code is compared whole, so it matches only an identical code. For other codes the
    // top four bits are replaced by one fixed pattern, and two codes that differ only there get
    // the same key.
    if (VPixelFormatIndexCode(format) != 0) {
        return format;
    }
    return (format & 0x0FFFFFFFu) | 0x10000000u;
}

// Links one destination and source pair to the function that converts a row between them. The
// formats are compared through DirectKey, so one entry serves planar and interleaved layouts
// alike.
struct DirectConverter {
    VPixelFormat Dst;
    VPixelFormat Src;
    VRowConverterProc Converter;
};

// These converters receive no value ranges, which is why VPixelConversionCreate consults the table
// only when both sides use their default extremes. A new entry must work for any channel step,
// since either layout can reach it.
const DirectConverter kDirectConverters[] = {
    {V_PIXEL_FORMAT_GRAYSCALE_8, V_PIXEL_FORMAT_RGB_24, VConvertRowRgbToGray},
    {V_PIXEL_FORMAT_GRAYSCALE_8, V_PIXEL_FORMAT_INDEXED_8, VConvertRowIndexedToGray},
    {V_PIXEL_FORMAT_RGB_24, V_PIXEL_FORMAT_GRAYSCALE_8, VConvertRowGrayToRgb},
    {V_PIXEL_FORMAT_RGB_24, V_PIXEL_FORMAT_INDEXED_8, VConvertRowIndexedToRgb},
};

// Returns null when no entry matches, and VPixelConversionCreate then goes on to set up the 16-bit
// rows.
VRowConverterProc FindDirectConverter(VPixelFormat dstFormat, VPixelFormat srcFormat) {
    for (const DirectConverter& entry : kDirectConverters) {
        if (DirectKey(entry.Dst) == DirectKey(dstFormat) &&
            DirectKey(entry.Src) == DirectKey(srcFormat)) {
            return entry.Converter;
        }
    }
    return nullptr;
}

// Channel pointers of a side's current row, and the step between samples of one channel.
uint32_t ChannelPointers(const VPixelConversionData* data, bool dst, uint8_t** channels) {
    const uint32_t planar = dst ? data->DstPlanar : data->SrcPlanar;
    const uint32_t count = dst ? data->DstChannelCount : data->SrcChannelCount;
    uint8_t* const* planes = dst ? data->DstPlanes : data->SrcPlanes;
    const uint32_t sampleBytes = dst ? data->DstSampleBytes : data->SrcSampleBytes;
    // In a planar row each channel has its own plane and its samples are adjacent, hence a step of
    // 1.
    if (planar != 0) {
        for (uint32_t c = 0; c < count; c++) {
            channels[c] = planes[c];
        }
        return 1;
    }
    // In an interleaved row all channels share plane 0. For 16-bit RGB the pointers lie 0, 2 and 4
    // bytes in and the returned step is 3: it counts samples, not bytes.
    for (uint32_t c = 0; c < count; c++) {
        channels[c] = planes[0] + c * sampleBytes;
    }
    return count;
}

// Planar <-> interleaved copy of 8- or 16-bit samples.
VResult InterleaveRow(VPixelConversionData* data) {
    // The destination's sample size and channel count serve both sides, because this function is
    // reached only when the two formats agree in everything but layout.
    const uint32_t bytes = data->DstSampleBytes;
    if (data->DstBitsPerSample != 8 && data->DstBitsPerSample != 16) {
        return VErrorFail(V_E_NOT_IMPLEMENTED);
    }
    const uint32_t channels = data->DstChannelCount;
    for (uint32_t c = 0; c < channels; c++) {
        for (uint64_t k = 0; k < data->PixelCount; k++) {
            // The offsets are 64-bit so that wide rows do not wrap. For 16-bit RGB, pixel 2 and
            // channel 1 give packed = (2 * 3 + 1) * 2 = 14 and single = 2 * 2 = 4.
            const uint64_t packed = (k * channels + c) * bytes;
            const uint64_t single = k * bytes;
            if (data->DstPlanar != 0) {
                std::memcpy(data->DstPlanes[c] + single, data->SrcPlanes[0] + packed, bytes);
            } else {
                std::memcpy(data->DstPlanes[0] + packed, data->SrcPlanes[c] + single, bytes);
            }
        }
    }
    return V_OK;
}

// Spreads the packed source indexes into IndexRow, one 32-bit value per pixel, and replaces any
// index at or past the palette length with kInvalidIndex. Later steps can then use the index
// without another bounds check against the source palette.
VResult ReadIndexes(VPixelConversionData* data) {
    const uint32_t bits = data->SrcIndexBits;
    if (bits > 8) {
        return VErrorFail(V_E_NOT_IMPLEMENTED);
    }
    const uint8_t* bytes = data->SrcPlanes[0];
    const uint32_t perByte = 8 / bits;
    const uint32_t mask = (1u << bits) - 1;
    for (uint32_t k = 0; k < data->PixelCount; k++) {
        uint32_t index;
        if (bits == 8) {
            index = bytes[k];
        } else {
            // The first pixel sits in the highest bits of a byte. With 2-bit indexes, pixel 5 is
            // in byte 5 / 4 = 1 at slot 1, so the byte is shifted right by 8 - 2 * 2 = 4 and
            // masked with 3.
            index = (bytes[k / perByte] >> (8 - bits * (k % perByte + 1))) & mask;
        }
        data->IndexRow[k] = index < data->SrcPaletteLength ? index : kInvalidIndex;
    }
    return V_OK;
}

// Looks each index up in the unpacked source palette and fills all five 16-bit rows. It needs the
// arrays from UnpackPalette and must run after ReadIndexes.
void ExpandIndexes(VPixelConversionData* data) {
    for (uint32_t k = 0; k < data->PixelCount; k++) {
        const uint32_t i = data->IndexRow[k];
        // The marker would read far outside the palette arrays, so such a pixel becomes opaque
        // black instead.
        if (i == kInvalidIndex) {
            data->GreyRow[k] = data->RedRow[k] = data->GreenRow[k] = data->BlueRow[k] = 0;
            data->AlphaRow[k] = 65535;
            continue;
        }
        // The channels are widened to 32 bits before they are summed. Three times 65535 plus 1 is
        // 196606, and a third of that is 65535, so the mean fits its 16-bit row.
        const uint32_t r = data->SrcPaletteRed[i];
        const uint32_t g = data->SrcPaletteGreen[i];
        const uint32_t b = data->SrcPaletteBlue[i];
        data->RedRow[k] = static_cast<uint16_t>(r);
        data->GreenRow[k] = static_cast<uint16_t>(g);
        data->BlueRow[k] = static_cast<uint16_t>(b);
        data->AlphaRow[k] = data->SrcPaletteAlpha[i];
        // The plain mean, not the weighted grey of unpacking and of the direct converters.
        data->GreyRow[k] = static_cast<uint16_t>((r + g + b + 1) / 3);
    }
}

// Squared difference of two 16-bit values, divided by 4 with rounding. Subtracting the smaller
// from the larger keeps the unsigned result from wrapping. Differences of 1, 2 and 3 give 0, 1 and
// 2, so a difference of 1 does not separate two colours.
inline uint32_t DistanceTerm(uint32_t a, uint32_t b) {
    const uint32_t d = a > b ? a - b : b - a;
    return (d * d + 2) / 4; // below 2^30, so four terms fit 32 bits
}

// Compares every pixel with every destination entry in red, green, blue and alpha with equal
// weight, and stores the nearest entry's index. The work grows with pixels times entries: 1000
// pixels against 256 entries take 256000 distances.
void MatchColours(VPixelConversionData* data) {
    for (uint32_t k = 0; k < data->PixelCount; k++) {
        uint32_t best = 0;
        // The largest possible sum of four terms is 4294836224, still below UINT32_MAX, so the
        // first entry always replaces this start value.
        uint32_t bestDistance = UINT32_MAX;
        for (uint32_t e = 0; e < data->DstPaletteLength; e++) {
            const uint32_t distance = DistanceTerm(data->RedRow[k], data->DstPaletteRed[e]) +
                                      DistanceTerm(data->GreenRow[k], data->DstPaletteGreen[e]) +
                                      DistanceTerm(data->BlueRow[k], data->DstPaletteBlue[e]) +
                                      DistanceTerm(data->AlphaRow[k], data->DstPaletteAlpha[e]);
            if (distance < bestDistance) { // the first entry wins ties
                bestDistance = distance;
                best = e;
            }
        }
        data->IndexRow[k] = best;
    }
}

// Packs IndexRow into the destination row, first pixel in the highest bits, mirroring ReadIndexes.
// It expects the indexes to be mapped to the destination palette already, since it checks no
// palette length.
VResult WriteIndexes(VPixelConversionData* data) {
    const uint32_t bits = data->DstIndexBits;
    if (bits > 8) {
        return VErrorFail(V_E_NOT_IMPLEMENTED);
    }
    uint8_t* bytes = data->DstPlanes[0];
    if (bits == 8) {
        for (uint32_t k = 0; k < data->PixelCount; k++) {
            bytes[k] = static_cast<uint8_t>(data->IndexRow[k]);
        }
        return V_OK;
    }
    const uint32_t perByte = 8 / bits;
    uint32_t byte = 0;
    for (uint32_t k = 0; k < data->PixelCount; k++) {
        const uint32_t slot = k % perByte;
        // The mask keeps an index from spilling into its neighbours. With 2-bit indexes 1, 2, 3, 0
        // the shifts are 6, 4, 2 and 0, and the byte becomes 0x6C.
        byte |= (data->IndexRow[k] & ((1u << bits) - 1)) << (8 - bits * (slot + 1));
        if (slot == perByte - 1) {
            bytes[k / perByte] = static_cast<uint8_t>(byte);
            byte = 0;
        }
    }
    // A row that ends inside a byte still has its last pixels pending here. Three 4-bit pixels
    // fill byte 0 and the high half of byte 1; the unused low half is written as zero.
    if (data->PixelCount % perByte != 0) {
        bytes[data->PixelCount / perByte] = static_cast<uint8_t>(byte);
    }
    return V_OK;
}

// Converts the current row without moving any plane pointer. The order of the tests follows the
// set-up: a direct converter and a copy need no scratch rows, so both must return before the code
// below touches them.
VResult ConvertRow(VPixelConversionData* data) {
    uint8_t* dstChannels[V_IMAGE_MAX_PLANES] = {};
    uint8_t* srcChannels[V_IMAGE_MAX_PLANES] = {};
    if (data->RowConverter != nullptr) {
        const uint32_t dstStep = ChannelPointers(data, true, dstChannels);
        // For an indexed source the step comes from the channel count of a palette entry. That
        // does no harm, as the indexed converters read consecutive bytes whatever the step.
        const uint32_t srcStep = ChannelPointers(data, false, srcChannels);
        // A null source palette is passed with length 0, so every index counts as out of range and
        // the converter does not look at an entry.
        data->RowConverter(dstChannels, dstStep, data->DstPalette, data->DstPaletteLength,
                           srcChannels, srcStep, data->SrcPalette,
                           data->SrcPalette != nullptr ? data->SrcPaletteLength : 0,
                           data->PixelCount);
        return V_OK;
    }
    if (data->CopyRows != 0) {
        if (data->DstPlanar == data->SrcPlanar) {
            for (uint32_t p = 0; p < data->DstPlaneCount; p++) {
                // memmove allows the source and destination rows to overlap, as they do when a row
                // is converted onto itself.
                std::memmove(data->DstPlanes[p], data->SrcPlanes[p], data->DstRowBytes);
            }
            return V_OK;
        }
        return InterleaveRow(data);
    }
    VResult result;
    if (data->SrcIndexed != 0) {
        result = ReadIndexes(data);
        if (V_FAILED(result)) {
            return result;
        }
        // Without expansion only IndexRow is filled. That happens when both sides are indexed and
        // the destination palette is derived, and the colour rows are then not allocated at all.
        if (data->ExpandSrcPalette != 0) {
            ExpandIndexes(data);
        }
    } else {
        const uint32_t srcStep = ChannelPointers(data, false, srcChannels);
        result = VUnpackPixelRow(srcChannels, srcStep, data->SrcKind, data->SrcAlphaKind,
                                 data->SrcSampleType, data->SrcBitsPerSample, data->SrcMinValue,
                                 data->SrcMaxValue, data->PixelCount, data->GreyRow, data->RedRow,
                                 data->GreenRow, data->BlueRow, data->AlphaRow,
                                 static_cast<int32_t>(data->DstAlphaKind));
        if (V_FAILED(result)) {
            return result;
        }
    }
    if (data->DstIndexed != 0) {
        if (data->MatchDstPalette != 0) {
            MatchColours(data);
        } else if (data->SrcIndexed == 0) {
            // Grey levels spread over the indexes of a derived grey palette.
            const uint32_t top = (1u << data->DstIndexBits) - 1;
            // Adding 32767 rounds to the nearest level. For 4-bit indexes top is 15: grey 65535
            // gives 15, and grey 32768 gives (491520 + 32767) / 65535 = 8. With 8 bits the product
            // stays below 2^24, so 32 bits suffice.
            for (uint32_t k = 0; k < data->PixelCount; k++) {
                data->IndexRow[k] = (data->GreyRow[k] * top + 32767u) / 65535u;
            }
        } else {
            // Both sides are indexed and the palette is derived, so index numbers carry over
            // unchanged. Those past the destination palette, including the kInvalidIndex marker,
            // become 0.
            for (uint32_t k = 0; k < data->PixelCount; k++) {
                const uint32_t i = data->IndexRow[k];
                data->IndexRow[k] = i < data->DstPaletteLength ? i : 0;
            }
        }
        return WriteIndexes(data);
    }
    const uint32_t dstStep = ChannelPointers(data, true, dstChannels);
    return VPackPixelRow(data->GreyRow, data->RedRow, data->GreenRow, data->BlueRow, data->AlphaRow,
                         data->PixelCount, dstChannels, dstStep, data->DstKind, data->DstAlphaKind,
                         data->DstSampleType, data->DstBitsPerSample, data->DstMinValue,
                         data->DstMaxValue);
}

// Moves a plane pointer by a stride in address arithmetic: after the last row it may point
// outside the plane, and it is never read there.
inline uint8_t* Advance(uint8_t* plane, int64_t stride) {
    // Converting a negative stride to uintptr_t wraps it, and the unsigned sum wraps back: a
    // stride of -64 moves the address 64 bytes down.
    return reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(plane) +
                                      static_cast<uintptr_t>(stride));
}

} // namespace

VResult VPixelConversionCreate(VPixelFormat dstFormat, const void* dstMinValue,
                               const void* dstMaxValue, const void* dstPalette,
                               uint32_t dstPaletteLength, void* const* dstPlanes, int64_t dstStride,
                               VPixelFormat srcFormat, const void* srcMinValue,
                               const void* srcMaxValue, const void* srcPalette,
                               uint32_t srcPaletteLength, const void* const* srcPlanes,
                               int64_t srcStride, uint32_t pixelCount, uint32_t paletteCopied,
                               VPixelConversionData** ppData) {
    VErrorClear();
    if (VPixelFormatIsValid(dstFormat) == 0 || VPixelFormatIsValid(srcFormat) == 0) {
        return VErrorFail(V_E_ARGUMENT);
    }
    if (dstPlanes == nullptr || srcPlanes == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    if (ppData == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    VPixelConversionData* data = nullptr;
    // The block must start zeroed: CopyRows, RowConverter and the palette flags are read later
    // even on paths that never set them, and clean-up walks every owned pointer.
    VResult result = VCAllocArray<VPixelConversionData>(1, &data);
    if (V_FAILED(result)) {
        return result;
    }
    data->PixelCount = pixelCount;
    bool dstDefault = false;
    bool srcDefault = false;
    result = SetUpSide(V_SIDE(data, Dst), dstFormat, dstMinValue, dstMaxValue, dstPalette,
                       dstPaletteLength, const_cast<const void* const*>(dstPlanes), dstStride,
                       pixelCount, &dstDefault);
    if (V_SUCCEEDED(result)) {
        result = SetUpSide(V_SIDE(data, Src), srcFormat, srcMinValue, srcMaxValue, srcPalette,
                           srcPaletteLength, srcPlanes, srcStride, pixelCount, &srcDefault);
    }
    if (V_FAILED(result)) {
        VPixelConversionFree(data);
        return result;
    }
    const bool dstIndexed = data->DstIndexed != 0;
    const bool srcIndexed = data->SrcIndexed != 0;
    // Copying packed indexes needs equal widths and a derived palette, whose numbering matches the
    // source. With a caller's own palette the same number may mean another colour, so matching is
    // needed.
    if (dstIndexed && srcIndexed) {
        data->CopyRows = paletteCopied == 0 && data->DstIndexBits == data->SrcIndexBits;
    } else if (dstIndexed) {
        // Grey levels used straight as indexes of a derived palette.
        data->CopyRows = data->SrcKind == 1 && data->SrcSampleType == 0 &&
                         data->SrcAlphaKind == 0 && srcDefault && paletteCopied == 0 &&
                         data->DstIndexBits == data->SrcBitsPerSample;
    } else if (!srcIndexed) {
        uint32_t minEqual = 0;
        uint32_t maxEqual = 0;
        // The planar flag is left out of the comparison on purpose: a layout difference alone
        // still permits a copy, which ConvertRow routes to InterleaveRow.
        const bool sameFields = data->DstKind == data->SrcKind &&
                                data->DstAlphaKind == data->SrcAlphaKind &&
                                data->DstChannelCount == data->SrcChannelCount &&
                                data->DstSampleType == data->SrcSampleType &&
                                data->DstBitsPerSample == data->SrcBitsPerSample;
        // Values are compared only when the fields agree, because one format supplies the size for
        // both blocks and differing formats could have blocks of different sizes.
        if (sameFields) {
            result = VPixelValuesEqual(data->DstMinValue, data->SrcMinValue, dstFormat, &minEqual);
            if (V_SUCCEEDED(result)) {
                result =
                    VPixelValuesEqual(data->DstMaxValue, data->SrcMaxValue, dstFormat, &maxEqual);
            }
            if (V_FAILED(result)) {
                VPixelConversionFree(data);
                return result;
            }
        }
        data->CopyRows = sameFields && minEqual != 0 && maxEqual != 0;
    }
    // A copy leaves before any palette is unpacked or row allocated, so it also works with null
    // palettes.
    if (data->CopyRows != 0) {
        *ppData = data;
        return V_OK;
    }
    if (dstDefault && srcDefault) {
        data->RowConverter = FindDirectConverter(dstFormat, srcFormat);
        if (data->RowConverter != nullptr) {
            *ppData = data;
            return V_OK;
        }
    }
    if (srcIndexed) {
        // A destination that is not indexed always needs the source colours. An indexed one needs
        // them only when they are to be matched against the caller's palette.
        data->ExpandSrcPalette = dstIndexed ? paletteCopied : 1;
        if (data->ExpandSrcPalette != 0) {
            result = UnpackPalette(V_SIDE(data, Src), static_cast<int32_t>(data->DstAlphaKind),
                                   u"pData->SrcPaletteAlpha is NULL");
        }
    }
    if (V_SUCCEEDED(result) && dstIndexed) {
        // Indexed and grey sources can map straight onto a derived palette, so they follow
        // paletteCopied. Colour sources have no such mapping and are always matched.
        data->MatchDstPalette = srcIndexed || data->SrcKind == 1 ? paletteCopied : 1;
        if (data->MatchDstPalette != 0) {
            result = UnpackPalette(V_SIDE(data, Dst), -1, u"pData->DstPaletteAlpha is NULL");
        }
    }
    if (V_SUCCEEDED(result) && (dstIndexed || srcIndexed)) {
        result = VAllocArray<uint32_t>(pixelCount, &data->IndexRow);
    }
    // Only the index-to-index road with a derived palette skips the five rows. Its condition must
    // stay in step with ConvertRow, which would otherwise write through null rows.
    if (V_SUCCEEDED(result) && !(dstIndexed && srcIndexed && paletteCopied == 0)) {
        uint16_t** rows[5] = {&data->GreyRow, &data->RedRow, &data->GreenRow, &data->BlueRow,
                              &data->AlphaRow};
        for (uint16_t** row : rows) {
            result = VAllocArray<uint16_t>(pixelCount, row);
            if (V_FAILED(result)) {
                break;
            }
        }
    }
    if (V_FAILED(result)) {
        VPixelConversionFree(data);
        return result;
    }
    *ppData = data;
    return V_OK;
}

// Converts first and advances afterwards. The block does not know how many rows exist, so the
// caller must stop after its last one; with a stride of 0 each call works on the same row again.
VResult VPixelConversionRun(VPixelConversionData* pData) {
    VErrorClear();
    if (pData == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL, u"pData is NULL");
    }
    const VResult result = ConvertRow(pData);
    if (V_FAILED(result)) {
        return result;
    }
    for (uint32_t p = 0; p < pData->DstPlaneCount; p++) {
        pData->DstPlanes[p] = Advance(pData->DstPlanes[p], pData->DstStride);
    }
    for (uint32_t p = 0; p < pData->SrcPlaneCount; p++) {
        pData->SrcPlanes[p] = Advance(pData->SrcPlanes[p], pData->SrcStride);
    }
    return V_OK;
}

// Releases what the block owns and then the block. The palettes and planes are borrowed and
// therefore absent from the list. A newly added owned array must be listed here, because failed
// set-ups also rely on this function.
void VPixelConversionFree(VPixelConversionData* pData) {
    if (pData == nullptr) {
        return;
    }
    void* blocks[] = {pData->DstMinValue,     pData->DstMaxValue,     pData->DstPaletteGrey,
                      pData->DstPaletteRed,   pData->DstPaletteGreen, pData->DstPaletteBlue,
                      pData->DstPaletteAlpha, pData->SrcMinValue,     pData->SrcMaxValue,
                      pData->SrcPaletteGrey,  pData->SrcPaletteRed,   pData->SrcPaletteGreen,
                      pData->SrcPaletteBlue,  pData->SrcPaletteAlpha, pData->IndexRow,
                      pData->GreyRow,         pData->RedRow,          pData->GreenRow,
                      pData->BlueRow,         pData->AlphaRow};
    for (void* block : blocks) {
        VFree(block);
    }
    VFree(pData);
}

// The strides are 0 because there is no next row, which also bypasses the stride length check.
VResult VConvertPixels(VPixelFormat dstFormat, const void* dstMinValue, const void* dstMaxValue,
                       const void* dstPalette, uint32_t dstPaletteLength, void* const* dstPlanes,
                       VPixelFormat srcFormat, const void* srcMinValue, const void* srcMaxValue,
                       const void* srcPalette, uint32_t srcPaletteLength,
                       const void* const* srcPlanes, uint32_t pixelCount, uint32_t paletteCopied) {
    VErrorClear();
    VPixelConversionData* data = nullptr;
    VResult result =
        VPixelConversionCreate(dstFormat, dstMinValue, dstMaxValue, dstPalette, dstPaletteLength,
                               dstPlanes, 0, srcFormat, srcMinValue, srcMaxValue, srcPalette,
                               srcPaletteLength, srcPlanes, 0, pixelCount, paletteCopied, &data);
    if (V_FAILED(result)) {
        return result;
    }
    // The result is held until the block is freed, so a failed run releases its memory too.
    result = VPixelConversionRun(data);
    VPixelConversionFree(data);
    return result;
}
