// Rectangle conversion over the conversion engine, with the bit work for rectangles that start
// or end inside a byte.
#include "images/VPixelRect.h"

#include "images/VPixelConversion.h"
#include "images/VPixelFormatFields.h"

#include "core/VError.h"
#include "core/VMemory.h"

#include <cstring>

namespace {

// First pixel of the byte that holds pixel x, for a side of pixel bits below 8.
uint64_t ByteStartPixel(uint32_t pixelBits, uint64_t x) {
    // At 8 bits or more the index is returned as it is, so such a side has a skew of 0.
    if (pixelBits >= 8) {
        return x;
    }
    // Rounds the bit position down to a multiple of 8 and turns it back into a pixel: with 2 bits,
    // pixel 5 starts at bit 10, which rounds to bit 8, pixel 4.
    return ((pixelBits * x) & ~uint64_t{7}) / pixelBits;
}

// Pixel j of a packed row, most significant bits first.
inline uint32_t PackedPixel(const uint8_t* row, uint32_t bits, uint64_t j) {
    // bits must divide 8. With 2 bits and j = 5 the byte is row[1] and the shift 8 - 2 x 2 = 4.
    const uint32_t perByte = 8 / bits;
    const uint32_t shift = 8 - bits * static_cast<uint32_t>(j % perByte + 1);
    return (row[j / perByte] >> shift) & ((1u << bits) - 1);
}

// Writes pixel j by reading its byte, replacing only the bits under the mask and storing it back,
// so the other pixels in a byte shared with the rectangle survive.
inline void SetPackedPixel(uint8_t* row, uint32_t bits, uint64_t j, uint32_t value) {
    const uint32_t perByte = 8 / bits;
    const uint32_t shift = 8 - bits * static_cast<uint32_t>(j % perByte + 1);
    const uint32_t mask = ((1u << bits) - 1) << shift;
    uint8_t& byte = row[j / perByte];
    byte = static_cast<uint8_t>((byte & ~mask) | ((value << shift) & mask));
}

} // namespace

// Converts straight into the destination when both sides start on a byte and the destination rows
// end on one. Otherwise each row is converted into temporary rows and moved from there, so pixels
// outside the rectangle are not overwritten.
VResult VConvertPixelRect(VPixelFormat dstFormat, const void* dstMinValue, const void* dstMaxValue,
                          const void* dstPalette, uint32_t dstPaletteLength, uint32_t dstStride,
                          void* const* dstPlanes, uint32_t dstX, uint32_t dstY,
                          VPixelFormat srcFormat, const void* srcMinValue, const void* srcMaxValue,
                          const void* srcPalette, uint32_t srcPaletteLength, uint32_t srcStride,
                          const void* const* srcPlanes, uint32_t srcX, uint32_t srcY,
                          uint32_t width, uint32_t height, uint32_t paletteCopied) {
    VErrorClear();
    // The engine repeats these checks; they come first here because the plane offsets below
    // need a valid code and the plane arrays.
    if (VPixelFormatIsValid(dstFormat) == 0 || VPixelFormatIsValid(srcFormat) == 0) {
        return VErrorFail(V_E_ARGUMENT);
    }
    if (dstPlanes == nullptr || srcPlanes == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    const uint32_t dstBits = VPixelFormatPixelBits(dstFormat);
    const uint32_t srcBits = VPixelFormatPixelBits(srcFormat);
    const uint32_t dstPlaneCount = VPixelFormatPlaneCount(dstFormat);
    const uint32_t srcPlaneCount = VPixelFormatPlaneCount(srcFormat);
    const uint64_t srcX0 = ByteStartPixel(srcBits, srcX);
    const uint64_t dstX0 = ByteStartPixel(dstBits, dstX);
    // Pixels between the byte's start and the rectangle: a 1-bit source with srcX = 11 has srcX0 =
    // 8 and a skew of 3.
    const uint64_t skew = srcX - srcX0;
    const uint64_t dstSkew = dstX - dstX0;
    // The leading skew pixels are converted too and dropped afterwards. The sum is formed in 64
    // bits because width may be near 2^32, while the engine is given a 32-bit count.
    const uint64_t pixels = skew + width;
    if (pixels > UINT32_MAX) {
        return VErrorFail(V_E_ARGUMENT_OUT_OF_RANGE);
    }
    const uint64_t srcOffset = (srcBits * srcX0 + 7) / 8 + uint64_t{srcStride} * srcY;
    const uint64_t dstOffset = (dstBits * dstX0 + 7) / 8 + uint64_t{dstStride} * dstY;
    const void* srcAt[V_IMAGE_MAX_PLANES] = {};
    uint8_t* dstAt[V_IMAGE_MAX_PLANES] = {};
    for (uint32_t p = 0; p < srcPlaneCount; p++) {
        if (srcPlanes[p] == nullptr) {
            return VErrorFail(V_E_ARGUMENT);
        }
        srcAt[p] = static_cast<const uint8_t*>(srcPlanes[p]) + srcOffset;
    }
    for (uint32_t p = 0; p < dstPlaneCount; p++) {
        if (dstPlanes[p] == nullptr) {
            return VErrorFail(V_E_ARGUMENT);
        }
        dstAt[p] = static_cast<uint8_t*>(dstPlanes[p]) + dstOffset;
    }

    VPixelConversionData* data = nullptr;
    VResult result;
    // Packing fills whole bytes, so a destination row ending inside a byte would lose the pixels
    // after it: 13 pixels of 1 bit must take the longer path, 16 need not.
    if (skew == 0 && dstSkew == 0 && (uint64_t{dstBits} * width) % 8 == 0) {
        result = VPixelConversionCreate(
            dstFormat, dstMinValue, dstMaxValue, dstPalette, dstPaletteLength,
            reinterpret_cast<void* const*>(dstAt), dstStride, srcFormat, srcMinValue, srcMaxValue,
            srcPalette, srcPaletteLength, srcAt, srcStride, width, paletteCopied, &data);
        for (uint32_t row = 0; V_SUCCEEDED(result) && row < height; row++) {
            result = VPixelConversionRun(data);
        }
        VPixelConversionFree(data);
        return result;
    }

    // Each row goes through temporary rows that start at the source's byte, then into place.
    const uint64_t tempBytes = (uint64_t{dstBits} * pixels + 7) / 8;
    void* temp[V_IMAGE_MAX_PLANES] = {};
    result = V_OK;
    for (uint32_t p = 0; p < dstPlaneCount && V_SUCCEEDED(result); p++) {
        uint8_t* block = nullptr;
        result = VCAllocArray<uint8_t>(tempBytes, &block);
        temp[p] = block;
    }
    if (V_SUCCEEDED(result)) {
        // Destination stride 0 makes each run write the same temporary rows.
        result = VPixelConversionCreate(dstFormat, dstMinValue, dstMaxValue, dstPalette,
                                        dstPaletteLength, temp, 0, srcFormat, srcMinValue,
                                        srcMaxValue, srcPalette, srcPaletteLength, srcAt, srcStride,
                                        static_cast<uint32_t>(pixels), paletteCopied, &data);
    }
    // Whole bytes can be copied unless a sub-byte destination is out of step with the source.
    const bool wholeBytes = !(dstBits < 8 && (skew != 0 || dstSkew != 0));
    const uint64_t copyBytes = wholeBytes ? (uint64_t{dstBits} * width) / 8 : 0;
    // For 13 pixels of 1 bit without skew, copyBytes is 1 and copiedPixels 8, and the last 5 are
    // moved one by one. When wholeBytes is false both are 0 and every pixel is moved that way.
    const uint64_t copiedPixels = copyBytes * 8 / dstBits;
    for (uint32_t row = 0; V_SUCCEEDED(result) && row < height; row++) {
        result = VPixelConversionRun(data);
        if (V_FAILED(result)) {
            break;
        }
        for (uint32_t p = 0; p < dstPlaneCount && copyBytes != 0; p++) {
            // Steps over the leading pixels: a skew of 3 in a 24-bit destination is 9 bytes.
            std::memcpy(dstAt[p], static_cast<const uint8_t*>(temp[p]) + skew * dstBits / 8,
                        copyBytes);
        }
        if (dstBits < 8) {
            const uint8_t* from = static_cast<const uint8_t*>(temp[0]);
            // Temporary pixel skew + j goes to destination pixel dstSkew + j; the two may sit at
            // different places in their bytes.
            for (uint64_t j = copiedPixels; j < width; j++) {
                SetPackedPixel(dstAt[0], dstBits, dstSkew + j,
                               PackedPixel(from, dstBits, skew + j));
            }
        }
        // Past the last row the planes are not moved: they would point outside them.
        for (uint32_t p = 0; p < dstPlaneCount && row + 1 < height; p++) {
            dstAt[p] += dstStride;
        }
    }
    VPixelConversionFree(data);
    for (void* block : temp) {
        VFree(block);
    }
    return result;
}
