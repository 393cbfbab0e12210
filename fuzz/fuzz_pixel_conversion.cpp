// Converts images of fuzzer-chosen formats, value ranges, palettes and rectangles into one
// another: whatever the codes and values, every conversion either succeeds or fails with a
// result code, without reading or writing outside the planes.
//
// Input layout (bytes past the end read as 0):
//   0-3   source format (little endian)      4-7  destination format
//   8     source width - 1 (mod 64)          9    source height - 1 (mod 16)
//   10    flags: bit 0 given source range, bit 1 given destination range, bit 2 given
//         destination palette, bit 3 clone the result
//   11    source palette length (0 = full), 12 destination palette length (0 = full)
//   13-16 crop x, y, width, height (mod the source size)
//   then the source minimum and maximum, the destination minimum and maximum (value size
//   each), the source palette, the destination palette and the pixels, in that order.
#include <orvella/VImages.h>

#include "images/VPixelFormatFields.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

struct Cursor {
    const uint8_t* Data;
    size_t Size;
    size_t At;

    uint8_t Byte() { return At < Size ? Data[At++] : 0; }
    uint32_t Word() {
        uint32_t value = 0;
        for (int i = 0; i < 4; i++) {
            value |= uint32_t{Byte()} << (8 * i);
        }
        return value;
    }
    std::vector<uint8_t> Bytes(size_t count) {
        std::vector<uint8_t> out(count);
        for (uint8_t& b : out) {
            b = Byte();
        }
        return out;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Cursor in{data, size, 0};
    const VPixelFormat srcFormat = in.Word();
    const VPixelFormat dstFormat = in.Word();
    const uint32_t width = 1 + in.Byte() % 64;
    const uint32_t height = 1 + in.Byte() % 16;
    const uint32_t flags = in.Byte();
    const uint32_t srcLengthByte = in.Byte();
    const uint32_t dstLengthByte = in.Byte();
    const uint32_t cropX = in.Byte() % width;
    const uint32_t cropY = in.Byte() % height;
    const uint32_t cropWidth = 1 + in.Byte() % (width - cropX);
    const uint32_t cropHeight = 1 + in.Byte() % (height - cropY);
    if (VPixelFormatIsValid(srcFormat) == 0) {
        return 0;
    }
    const uint32_t srcValueSize = VPixelFormatValueSize(srcFormat);
    const uint32_t dstValueSize =
        VPixelFormatIsValid(dstFormat) != 0 ? VPixelFormatValueSize(dstFormat) : 0;
    const std::vector<uint8_t> srcMin = in.Bytes(srcValueSize);
    const std::vector<uint8_t> srcMax = in.Bytes(srcValueSize);
    const std::vector<uint8_t> dstMin = in.Bytes(dstValueSize);
    const std::vector<uint8_t> dstMax = in.Bytes(dstValueSize);
    const uint32_t srcCapacity = VPixelFormatPaletteCapacity(srcFormat);
    const uint32_t srcLength =
        srcCapacity == 0
            ? 0
            : (srcLengthByte == 0 ? srcCapacity : 1 + (srcLengthByte - 1) % srcCapacity);
    const std::vector<uint8_t> srcPalette = in.Bytes(uint64_t{srcLength} * srcValueSize);
    const uint32_t dstCapacity =
        VPixelFormatIsValid(dstFormat) != 0 ? VPixelFormatPaletteCapacity(dstFormat) : 0;
    const uint32_t dstLength =
        dstCapacity == 0
            ? 0
            : (dstLengthByte == 0 ? dstCapacity : 1 + (dstLengthByte - 1) % dstCapacity);
    const std::vector<uint8_t> dstPalette = in.Bytes(uint64_t{dstLength} * dstValueSize);

    HVImage source = nullptr;
    if (VImageCreateEx(srcFormat, (flags & 1) != 0 ? srcMin.data() : nullptr,
                       (flags & 1) != 0 ? srcMax.data() : nullptr,
                       srcLength != 0 ? srcPalette.data() : nullptr, srcLength, width, height, 0, 0,
                       0, &source) != V_OK) {
        return 0;
    }
    const uint32_t planeSize = source->Stride * source->Height;
    for (uint32_t p = 0; p < VPixelFormatPlaneCount(srcFormat); p++) {
        uint8_t* plane = static_cast<uint8_t*>(source->Planes[p]);
        for (uint32_t i = 0; i < planeSize; i++) {
            plane[i] = in.Byte();
        }
    }
    HVImage converted = nullptr;
    const bool givenPalette = (flags & 4) != 0 && dstLength != 0;
    if (VImageCrop(dstFormat, (flags & 2) != 0 ? dstMin.data() : nullptr,
                   (flags & 2) != 0 ? dstMax.data() : nullptr,
                   givenPalette ? dstPalette.data() : nullptr, givenPalette ? dstLength : 0, 0, 0,
                   0, source, cropX, cropY, cropWidth, cropHeight, &converted) == V_OK) {
        if ((flags & 8) != 0) {
            HVImage clone = nullptr;
            if (VImageClone(converted, &clone) == V_OK) {
                VImageFree(clone);
            }
        }
        HVImage back = nullptr;
        if (VImageConvert(srcFormat, 0, converted, &back) == V_OK) {
            VImageFree(back);
        }
        VImageFree(converted);
    }
    VImageFree(source);
    return 0;
}
