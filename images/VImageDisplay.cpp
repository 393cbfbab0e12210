// Display bitmaps (the image in a BMP pixel layout, over platform/Dib.h) and paletted views of
// grey images for the display ramps.
#include "core/VBinaryWriter.h"
#include "core/VError.h"
#include "core/VMemory.h"
#include "core/VStream.h"
#include "images/VBmpFormat.h"
#include "images/VPixelFormatFields.h"
#include "images/VPixelRect.h"
#include "platform/Dib.h"

#include <orvella/VImages.h>

#include <cstdint>
#include <cstring>

// Runs the BMP writer in two passes. The headers go to a memory stream, whose bytes then describe
// the bitmap to create; the rows go through a second stream laid directly over the bitmap's pixel
// memory. The caller owns the result and releases it with VBitmapFree.
VResult VImageToHBitmapEx(const VImage* image, const VBmpSaveOptions* options, HVBitmap* phBitmap) {
    VErrorClear();
    if (phBitmap == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    // The release calls at the end run whichever step failed, so each of these needs a defined
    // value from the start.
    VStream* infoStream = nullptr;
    VBinaryWriter* infoWriter = nullptr;
    VStream* bitsStream = nullptr;
    VBinaryWriter* bitsWriter = nullptr;
    VDib* dib = nullptr;
    // Zeroed because VBmpWriteStateFree also runs when the headers were never written.
    VBmpWriteState state{};
    VResult result = VMemoryStreamCreate(108, &infoStream);
    if (result >= 0) {
        result = VBinaryWriterCreate(infoStream, 0, 0, &infoWriter);
    }
    if (result >= 0) {
        // Has to come before the pixel steps: it fills the state with the stride, height, masks,
        // row buffer and conversion that they use.
        result = VBmpWriteHeaders(image, options, 0, 0, infoWriter, 1, 0, &state);
    }
    void* bits = nullptr;
    if (result >= 0) {
        void* info = nullptr;
        result = VMemoryStreamGetBuffer(infoStream, &info);
        if (result >= 0) {
            // The header bytes are read from the stream's buffer, so infoStream must still be
            // alive here. The call also yields the address of the pixel memory in bits.
            dib =
                platform::CreateDibSection(info, static_cast<size_t>(infoStream->Length), 0, &bits);
            if (dib == nullptr) {
                result = VErrorFail(V_E_IO);
            }
        }
    }
    if (result >= 0) {
        // The stream covers the bitmap's own memory, so the rows need no second copy. Its length
        // is the full pixel size: stride 16 and height 10 make 160 bytes.
        result = VMemoryStreamCreateFromBuffer(bits, state.Stride * state.Height, &bitsStream);
    }
    if (result >= 0) {
        result = VBinaryWriterCreate(bitsStream, 0, 0, &bitsWriter);
    }
    if (result >= 0) {
        result = VBmpWriteRows(state.BitsPerPixel, state.MaskWidths, state.MaskShifts, state.Width,
                               state.Height, state.Stride, state.RowBuffer, state.Conversion, 0,
                               bitsWriter);
    }
    // Reached on success as well as on failure. Each writer is released before the stream it was
    // created over.
    VBmpWriteStateFree(&state);
    VBinaryWriterFree(bitsWriter);
    VStreamFree(bitsStream);
    VBinaryWriterFree(infoWriter);
    VStreamFree(infoStream);
    if (result < 0) {
        // The bitmap is deleted on failure only; on success it passes to the caller.
        platform::DeleteDib(dib);
        return result;
    }
    *phBitmap = dib;
    return V_OK;
}

// Lets VBmpGetDefaultLayout choose the layout for the image, then does the same work as
// VImageToHBitmapEx.
VResult VImageToHBitmap(const VImage* image, HVBitmap* phBitmap) {
    VErrorClear();
    if (phBitmap == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    VBmpSaveOptions options{0, 1};
    const VResult result = VBmpGetDefaultLayout(image, 0, &options.Layout);
    if (result < 0) {
        return result;
    }
    return VImageToHBitmapEx(image, &options, phBitmap);
}

// Fills in a description and copies no pixels. Palette, Bits and Header point into the bitmap, so
// they must not be used after VBitmapFree.
VResult VBitmapGetInfo(HVBitmap hBitmap, VBitmapInfo* pInfo) {
    VErrorClear();
    if (hBitmap == nullptr || pInfo == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    pInfo->Width = hBitmap->Width;
    pInfo->Height = hBitmap->Height;
    pInfo->BitCount = hBitmap->BitCount;
    pInfo->Compression = hBitmap->Compression;
    pInfo->RedMask = hBitmap->Masks[0];
    pInfo->GreenMask = hBitmap->Masks[1];
    pInfo->BlueMask = hBitmap->Masks[2];
    pInfo->AlphaMask = hBitmap->Masks[3];
    pInfo->Stride = hBitmap->Stride;
    pInfo->PaletteLength = hBitmap->PaletteLength;
    // The palette lies inside the header block, at PaletteOffset. Without entries the pointer is
    // null instead of an address with nothing behind it.
    pInfo->Palette =
        hBitmap->PaletteLength != 0 ? hBitmap->Info.data() + hBitmap->PaletteOffset : nullptr;
    pInfo->Bits = hBitmap->Bits.data();
    pInfo->Header = hBitmap->Info.data();
    // Counts the whole block, the palette included.
    pInfo->HeaderLength = static_cast<uint32_t>(hBitmap->Info.size());
    return V_OK;
}

void VBitmapFree(HVBitmap hBitmap) {
    platform::DeleteDib(hBitmap);
}

namespace {

// The view's range: the given values, or the format's own for NULL. Both are owned afterwards.
VResult ViewRange(VPixelFormat format, const void* minValue, const void* maxValue, void** ppMin,
                  void** ppMax) {
    // On failure neither value is left for the caller to release, which is why
    // VImageCreatePalettedView can return at once.
    VResult result = VPixelFormatGetMinValue(ppMin, minValue, format);
    if (result < 0) {
        return result;
    }
    result = VPixelFormatGetMaxValue(ppMax, maxValue, format);
    if (result < 0) {
        // Clearing the pointer matters: VImageCanCreatePalettedView frees both values whatever the
        // result, and would otherwise free this one twice.
        VFree(*ppMin);
        *ppMin = nullptr;
    }
    return result;
}

// Decides whether the image's bytes can be read as the given format unchanged. A plain no is V_OK
// with *pPossible 0; an error code means that a comparison failed. *pReversed is set only when the
// palette must run backwards.
VResult CanView(const VImage* image, VPixelFormat format, const void* minValue,
                const void* maxValue, uint32_t* pPossible, uint32_t* pReversed) {
    *pPossible = 0;
    *pReversed = 0;
    const VPixelFormat imageFormat = image->PixelFormat;
    // The same format with a different range is not refused yet: an indexed image can still pass
    // below, since its range can be changed through the palette alone.
    if (format == imageFormat) {
        uint32_t equalMin = 0;
        uint32_t equalMax = 0;
        VResult result = VPixelValuesEqual(minValue, image->MinValue, format, &equalMin);
        if (result >= 0) {
            result = VPixelValuesEqual(maxValue, image->MaxValue, format, &equalMax);
        }
        if (result < 0) {
            return result;
        }
        if (equalMin != 0 && equalMax != 0) {
            *pPossible = 1;
            return V_OK;
        }
    }
    // A target without indices has no palette to absorb a difference, so only the exact match
    // above could have allowed it.
    const uint32_t indexBits = VPixelFormatIndexBits(format);
    if (indexBits == 0) {
        return V_OK;
    }
    // Indices can be shared only at equal width; 4-bit indices packed in a row cannot be read as
    // 8-bit ones.
    if (VPixelFormatIndexCode(imageFormat) != 0) {
        *pPossible = VPixelFormatIndexBits(imageFormat) == indexBits ? 1 : 0;
        return V_OK;
    }
    // A grey sample can act as an index only when it is as wide as the index: the 8-bit sample 200
    // then selects entry 200.
    if (VPixelFormatKind(imageFormat) != 1 || VPixelFormatAlphaKind(imageFormat) != 0 ||
        VPixelFormatSampleType(imageFormat) != 0 ||
        VPixelFormatBitsPerSample(imageFormat) != indexBits) {
        return V_OK;
    }
    uint32_t minIsMin = 0;
    uint32_t maxIsMax = 0;
    uint32_t minIsMax = 0;
    uint32_t maxIsMin = 0;
    // The range has to span the whole sample range, in one direction or the other. For 8-bit
    // samples 0 to 255 is a plain view and 255 to 0 a reversed one, while 16 to 235 is neither and
    // needs converted pixels.
    VResult result = VPixelValueIsMin(image->MinValue, imageFormat, &minIsMin);
    if (result >= 0) {
        result = VPixelValueIsMax(image->MaxValue, imageFormat, &maxIsMax);
    }
    if (result >= 0) {
        result = VPixelValueIsMax(image->MinValue, imageFormat, &minIsMax);
    }
    if (result >= 0) {
        result = VPixelValueIsMin(image->MaxValue, imageFormat, &maxIsMin);
    }
    if (result < 0) {
        return result;
    }
    if (minIsMin != 0 && maxIsMax != 0) {
        *pPossible = 1;
    } else if (minIsMax != 0 && maxIsMin != 0) {
        *pPossible = 1;
        *pReversed = 1;
    }
    return V_OK;
}

} // namespace

// Asks the question VImageCreatePalettedView asks, without building anything. The null range is
// resolved first, so both functions judge the same values.
VResult VImageCanCreatePalettedView(const VImage* image, VPixelFormat format, const void* minValue,
                                    const void* maxValue, uint32_t* pPossible,
                                    uint32_t* pReversed) {
    VErrorClear();
    if (image == nullptr || pPossible == nullptr || pReversed == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    if (VPixelFormatIsValid(format) == 0) {
        return VErrorFail(V_E_ARGUMENT);
    }
    void* viewMin = nullptr;
    void* viewMax = nullptr;
    VResult result = ViewRange(format, minValue, maxValue, &viewMin, &viewMax);
    if (result >= 0) {
        result = CanView(image, format, viewMin, viewMax, pPossible, pReversed);
    }
    VFree(viewMin);
    VFree(viewMax);
    return result;
}

// Gives either a view that borrows the image's planes or a converted copy with its own. mustView
// refuses when no view is possible, tryView falls back to the copy, and with both 0 a copy is
// always made. As the result may be a view, the source image should outlive it.
VResult VImageCreatePalettedView(const VImage* image, VPixelFormat format, const void* minValue,
                                 const void* maxValue, uint32_t mustView, uint32_t tryView,
                                 HVImage* ppView) {
    VErrorClear();
    if (image == nullptr || ppView == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    if (VPixelFormatIsValid(format) == 0) {
        return VErrorFail(V_E_ARGUMENT);
    }
    void* viewMin = nullptr;
    void* viewMax = nullptr;
    VResult result = ViewRange(format, minValue, maxValue, &viewMin, &viewMax);
    if (result < 0) {
        return result;
    }
    uint32_t possible = 0;
    uint32_t reversed = 0;
    if (result >= 0 && (mustView != 0 || tryView != 0)) {
        result = CanView(image, format, viewMin, viewMax, &possible, &reversed);
        if (result >= 0 && possible == 0 && mustView != 0) {
            result = VErrorFail(V_E_ARGUMENT);
        }
    }
    HVImage view = nullptr;
    if (result >= 0 && possible != 0) {
        void* palette = nullptr;
        uint32_t paletteLength = 0;
        uint32_t copied = 0;
        // The pixels stay as they are, so the requested range can take effect only through this
        // palette.
        result = VConvertPalette(format, viewMin, viewMax, nullptr, 0, image->PixelFormat,
                                 image->MinValue, image->MaxValue, image->Palette,
                                 image->PaletteLength, &palette, &paletteLength, &copied);
        // In a reversed image the highest sample stands for the minimum, so the entries are turned
        // end for end: what was entry 0 has to be found at index 255 of 256.
        if (result >= 0 && reversed != 0 && palette != nullptr) {
            const uint32_t size = VPixelFormatValueSize(VPixelFormatEntryFormat(format));
            uint8_t* entries = static_cast<uint8_t*>(palette);
            uint8_t swap[8];
            // Swaps pairs from both ends inwards. With 256 entries, the first round swaps 0 and
            // 255 and the last 127 and 128; the middle entry of an odd length stays in place.
            for (uint32_t i = 0; i < paletteLength / 2 && size <= sizeof(swap); ++i) {
                uint8_t* a = entries + uint64_t{i} * size;
                uint8_t* b = entries + uint64_t{paletteLength - 1 - i} * size;
                std::memcpy(swap, a, size);
                std::memcpy(a, b, size);
                std::memcpy(b, swap, size);
            }
        }
        if (result >= 0) {
            // The range is passed as null because the palette already carries it. The stride must
            // be the image's own, since the rows are shared, and ownsPlanes 0 keeps VImageFree on
            // the view from releasing them.
            result = VImageWrap(format, nullptr, nullptr, palette, paletteLength, image->Width,
                                image->Height, image->Stride, image->HorzResolution,
                                image->VertResolution, image->Planes, 0, &view);
        }
        // Released on success too, because the view holds a palette of its own.
        VFree(palette);
    } else if (result >= 0) {
        result = VImageCreateFromImage(format, viewMin, viewMax, nullptr, 0, 0,
                                       image->HorzResolution, image->VertResolution, image, &view);
        if (result >= 0) {
            // The copy's pixels already hold the range; it reports its format's own.
            void* ownMin = nullptr;
            void* ownMax = nullptr;
            // Both new values are obtained before the old ones are freed, so a failure leaves the
            // view whole and VImageFree can release it normally.
            result = ViewRange(format, nullptr, nullptr, &ownMin, &ownMax);
            if (result >= 0) {
                VFree(view->MinValue);
                VFree(view->MaxValue);
                // The view takes ownership here, and VImageFree releases these values later.
                view->MinValue = ownMin;
                view->MaxValue = ownMax;
            } else {
                VImageFree(view);
                view = nullptr;
            }
        }
    }
    VFree(viewMin);
    VFree(viewMax);
    if (result < 0) {
        return result;
    }
    *ppView = view;
    return V_OK;
}

// Shows a grey image as a ramp between two colours by passing them as the range of an indexed RGB
// view. The pixels are not copied, so the image must outlive the result.
VResult VImageToPalettedRamp(const VImage* image, uint32_t colour1, uint32_t colour2,
                             HVImage* ppView) {
    VErrorClear();
    if (image == nullptr || ppView == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    const VPixelFormat format = image->PixelFormat;
    const uint32_t bits = VPixelFormatBitsPerSample(format);
    if (VPixelFormatKind(format) != 1 || VPixelFormatIndexCode(format) != 0 || bits > 8) {
        return VErrorFail(V_E_ARGUMENT);
    }
    // Turns the sample width into the index code that goes in the top byte of the format: 4 bits
    // give code 3, so 0x03000000 is combined with the RGB entry format.
    const uint32_t code = bits == 1 ? 1 : bits == 2 ? 2 : bits == 4 ? 3 : 4;
    const VPixelFormat viewFormat = (code << 24) | V_PIXEL_FORMAT_RGB_24;
    // 0x00BBGGRR in memory is red, green, blue: one entry of the view's entry format.
    uint8_t first[4];
    uint8_t second[4];
    // Shifting gives the same bytes on any byte order: 0x00112233 becomes 0x33, 0x22, 0x11, 0x00,
    // so red is 0x33.
    for (uint32_t i = 0; i < 4; ++i) {
        first[i] = static_cast<uint8_t>(colour1 >> (8 * i));
        second[i] = static_cast<uint8_t>(colour2 >> (8 * i));
    }
    // With mustView set, an image whose range does not span all sample values is refused instead
    // of being converted.
    return VImageCreatePalettedView(image, viewFormat, first, second, 1, 1, ppView);
}
