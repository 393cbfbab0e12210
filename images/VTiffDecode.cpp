// The TIFF segment decoder: one strip or tile, uncompressed, LZW or PackBits, with its fill
// order, byte order and horizontal predictor, into a VImage (see VTiffFormat.h). The directory
// reader (VTiffFormat.cpp) finds the segments and makes the image.
#include "images/VTiffFormat.h"

#include "core/VError.h"
#include "core/VMemory.h"
#include "images/VTiffSegments.h"

#include <cstring>

namespace {

constexpr uint8_t ReverseBits(uint32_t v) {
    uint32_t r = 0;
    for (int i = 0; i < 8; ++i) {
        r |= ((v >> i) & 1) << (7 - i);
    }
    return static_cast<uint8_t>(r);
}

struct BitReverseTable {
    uint8_t Values[256];
    constexpr BitReverseTable() : Values() {
        for (uint32_t i = 0; i < 256; ++i) {
            Values[i] = ReverseBits(i);
        }
    }
};
constexpr BitReverseTable kBitReverse;

struct LzwEntry {
    uint16_t Length; // of the string
    uint8_t Last;    // last byte of the string
    uint8_t First;   // first byte, kept so that adding a string needs no walk
    uint16_t Prefix; // code of the string without its last byte; 257 for none
};

// The work buffer of a compressed segment: the smaller of the segment, what byteCount bytes
// can expand to, and the rows the image takes from the segment, rounded up to whole rows.
// An LZW code has at least 9 bits and writes a string of fewer than 4096 bytes; a PackBits
// run of 2 bytes writes at most 128. The decoders stop before a string or run that does not
// fit, so the buffer also keeps room for one string past the rows taken, so that the bytes
// that land in the image are exactly those a buffer of the whole segment would hold.
uint64_t CompressedWorkSize(uint32_t compression, uint32_t byteCount, uint64_t rowBytes,
                            uint32_t rows, uint64_t segmentSize) {
    const bool lzw = compression == kTiffCompressionLzw;
    const uint64_t longest = lzw ? 4096 : 128;
    const uint64_t expanded =
        lzw ? uint64_t{byteCount} * 8 / 9 * longest : uint64_t{byteCount} / 2 * longest;
    uint64_t size = rowBytes * rows + longest;
    if (expanded < size) {
        size = expanded;
    }
    size = (size + rowBytes - 1) / rowBytes * rowBytes;
    return size < segmentSize ? size : segmentSize;
}

} // namespace

const uint8_t* VTiffGetBitReverseTable() {
    return kBitReverse.Values;
}

// Reverses each size-byte element of the block, in place (size 2, 4 or 8).
void VTiffSwapElements(uint8_t* data, uint64_t count, uint32_t size) {
    for (uint64_t i = 0; i < count; ++i) {
        uint8_t* e = data + i * size;
        for (uint32_t a = 0, b = size - 1; a < b; ++a, --b) {
            const uint8_t t = e[a];
            e[a] = e[b];
            e[b] = t;
        }
    }
}

VResult VTiffLzwDecode(const uint8_t* source, uint32_t sourceLength, uint8_t* destination,
                       uint32_t destinationLength) {
    VErrorClear();
    if (destination == nullptr || destinationLength == 0) {
        return V_OK;
    }
    if (source == nullptr) {
        sourceLength = 0;
    }
    LzwEntry table[4096];
    for (uint32_t i = 0; i < 256; ++i) {
        table[i] = {1, static_cast<uint8_t>(i), static_cast<uint8_t>(i), 257};
    }
    uint32_t nextCode = 258;
    uint32_t codeLength = 9;
    int32_t previous = -1;
    const uint64_t totalBits = uint64_t{sourceLength} * 8;
    uint64_t bitPosition = 0;
    uint32_t out = 0;

    // Adds previous's string plus one byte as the next code. Past code 4095 no more strings are
    // added: the table holds 4096 codes and the encoder should have sent a Clear.
    auto add = [&](uint32_t prefix, uint8_t last) {
        if (nextCode >= 4096) {
            return;
        }
        table[nextCode] = {static_cast<uint16_t>(table[prefix].Length + 1), last,
                           table[prefix].First, static_cast<uint16_t>(prefix)};
        const uint32_t k = nextCode++;
        // The code length grows one code early, as TIFF encoders do.
        codeLength = k >= 2046 ? 12 : k >= 1022 ? 11 : k >= 510 ? 10 : 9;
    };
    auto write = [&](uint32_t code) {
        const uint32_t length = table[code].Length;
        uint32_t c = code;
        for (uint32_t i = length; i-- > 0;) {
            destination[out + i] = table[c].Last;
            c = table[c].Prefix;
        }
        out += length;
    };

    while (out < destinationLength) {
        if (bitPosition + codeLength > totalBits) {
            break; // out of input: counts as EndOfInformation
        }
        uint32_t code = 0;
        for (uint32_t i = 0; i < codeLength; ++i, ++bitPosition) {
            const uint32_t bit = (source[bitPosition >> 3] >> (7 - (bitPosition & 7))) & 1;
            code = (code << 1) | bit;
        }
        if (code == 257) {
            break;
        }
        if (code == 256) {
            codeLength = 9;
            nextCode = 258;
            previous = -1;
            continue;
        }
        if (code < nextCode) {
            if (table[code].Length > destinationLength - out) {
                break;
            }
            write(code);
            if (previous >= 0) {
                add(static_cast<uint32_t>(previous), table[code].First);
            }
            previous = static_cast<int32_t>(code);
        } else if (code == nextCode && previous >= 0) {
            add(static_cast<uint32_t>(previous), table[previous].First);
            if (code >= nextCode || table[code].Length > destinationLength - out) {
                break;
            }
            write(code);
            previous = static_cast<int32_t>(code);
        } else {
            break; // a code that no encoder could have sent
        }
    }
    return V_OK;
}

VResult VPackBitsDecode(const uint8_t* source, uint32_t sourceLength, uint8_t* destination,
                        uint32_t destinationLength) {
    VErrorClear();
    uint64_t in = 0;
    uint64_t out = 0;
    while (in < sourceLength) {
        const int32_t header = static_cast<int8_t>(source[in++]);
        if (header >= 0) {
            const uint32_t n = static_cast<uint32_t>(header) + 1;
            if (in + n > sourceLength || out + n > destinationLength) {
                break;
            }
            const VResult result = VCopyMemory(destination + out, source + in, n);
            if (V_FAILED(result)) {
                return result;
            }
            in += n;
            out += n;
        } else if (header != -128) {
            const uint32_t n = static_cast<uint32_t>(1 - header);
            if (in >= sourceLength || out + n > destinationLength) {
                break;
            }
            const VResult result = VFillMemory(destination + out, source[in], n);
            if (V_FAILED(result)) {
                return result;
            }
            in += 1;
            out += n;
        }
    }
    return V_OK;
}

// Row and segment sizes of a segment of the given width and height with bitsPerPixel bits per
// pixel; -13 when either passes 32 bits. A tile row can reach 2^35 bytes: the row is tested
// before it is multiplied by the rows.
VResult VTiffSegmentSize(uint64_t bitsPerPixel, uint32_t segmentWidth, uint32_t segmentHeight,
                         uint64_t* pRowBytes, uint64_t* pSegmentSize) {
    const uint64_t rowBytes = (bitsPerPixel * segmentWidth + 7) / 8;
    if (rowBytes > UINT32_MAX) {
        return VErrorFail(V_E_INVALID_FORMAT);
    }
    const uint64_t segmentSize = rowBytes * segmentHeight;
    if (segmentSize > UINT32_MAX) {
        return VErrorFail(V_E_INVALID_FORMAT);
    }
    *pRowBytes = rowBytes;
    *pSegmentSize = segmentSize;
    return V_OK;
}

// The bytes a segment takes in the file: an uncompressed segment's byte count must be its size
// (0 stands for it), else -13; a compressed one's is as stated.
VResult VTiffSegmentByteCount(bool compressed, uint64_t segmentSize, uint32_t* pByteCount) {
    if (!compressed) {
        if (*pByteCount == 0) {
            *pByteCount = static_cast<uint32_t>(segmentSize);
        } else if (*pByteCount != segmentSize) {
            return VErrorFail(V_E_INVALID_FORMAT);
        }
    }
    return V_OK;
}

VResult VTiffDecodeStrip(VBinaryReader* reader, uint32_t byteCount, VImage* image, uint32_t x,
                         uint32_t y, uint32_t width, uint32_t rows, uint32_t segmentWidth,
                         uint32_t segmentHeight, uint32_t samples, const VTiffSample* descriptors,
                         uint32_t plane, uint32_t compression, uint32_t fillOrder,
                         uint32_t predictor) {
    VErrorClear();
    if (reader == nullptr || image == nullptr || descriptors == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    const uint64_t b = descriptors[0].BitsPerSample;
    const uint64_t s = plane == kTiffChunky ? samples : 1;
    uint64_t rowBytes = 0;
    uint64_t segmentSize = 0;
    VResult result = VTiffSegmentSize(b * s, segmentWidth, segmentHeight, &rowBytes, &segmentSize);
    if (V_FAILED(result)) {
        return result;
    }
    const uint64_t copyBytes = (s * b * width + 7) / 8;
    const uint64_t dstOffset = (s * b * x) / 8;
    const uint32_t planeIndex = plane == kTiffChunky ? 0 : plane;
    // The part of the segment copied must lie inside the segment and inside the image plane.
    if (width > segmentWidth || rows > segmentHeight || planeIndex >= V_IMAGE_MAX_PLANES ||
        image->Planes[planeIndex] == nullptr || uint64_t{x} + width > image->Width ||
        uint64_t{y} + rows > image->Height || dstOffset + copyBytes > image->Stride) {
        return VErrorFail(V_E_INVALID_FORMAT);
    }
    uint64_t position = 0;
    result = VBinaryReaderGetPosition(reader, &position);
    if (V_FAILED(result)) {
        return result;
    }
    const bool compressed = compression != kTiffCompressionNone;
    result = VTiffSegmentByteCount(compressed, segmentSize, &byteCount);
    if (V_FAILED(result)) {
        return result;
    }
    // The bytes must be in the stream before a buffer is made for them.
    result = VTiffCheckAvailable(reader, position, byteCount);
    if (V_FAILED(result)) {
        return result;
    }
    // Zero-filled, so that damaged compressed data leaves zeros rather than old memory. For
    // compressed data it holds no more than the data can expand to, nor more than the rows
    // the image takes from the segment; the rows past it are zeros.
    const uint64_t workSize =
        compressed ? CompressedWorkSize(compression, byteCount, rowBytes, rows, segmentSize)
                   : segmentSize;
    uint8_t* work = nullptr;
    result = VCAllocArray<uint8_t>(workSize, &work);
    if (V_FAILED(result)) {
        return result;
    }
    uint8_t* packed = nullptr;
    uint8_t* data = work;
    if (compressed && byteCount != 0) {
        result = VAllocArray<uint8_t>(byteCount, &packed);
        data = packed;
    }
    if (V_SUCCEEDED(result) && byteCount != 0) {
        result = VBinaryReaderRead(reader, data, byteCount);
    }
    if (V_SUCCEEDED(result) && fillOrder == 2) {
        const uint8_t* reverse = VTiffGetBitReverseTable();
        for (uint32_t i = 0; i < byteCount; ++i) {
            data[i] = reverse[data[i]];
        }
    }
    if (V_SUCCEEDED(result) && compressed) {
        result = compression == kTiffCompressionLzw
                     ? VTiffLzwDecode(packed, byteCount, work, static_cast<uint32_t>(workSize))
                     : VPackBitsDecode(packed, byteCount, work, static_cast<uint32_t>(workSize));
    }
    VFree(packed);
    if (V_FAILED(result)) {
        VFree(work);
        return result;
    }
    const uint64_t workRows = workSize / rowBytes;
    const bool swap = b == 16 && reader->byteOrder == 1;
    const uint64_t rowSamples = s * width;
    uint8_t* dst =
        static_cast<uint8_t*>(image->Planes[planeIndex]) + dstOffset + uint64_t{y} * image->Stride;
    for (uint32_t r = 0; r < rows; ++r) {
        if (r >= workRows) {
            std::memset(dst + uint64_t{r} * image->Stride, 0, copyBytes);
            continue;
        }
        uint8_t* row = work + uint64_t{r} * rowBytes;
        if (swap) {
            VTiffSwapElements(row, rowSamples, 2);
        }
        if (predictor == 2 && b == 8) {
            for (uint64_t i = s; i < rowSamples; ++i) {
                row[i] = static_cast<uint8_t>(row[i] + row[i - s]);
            }
        } else if (predictor == 2 && b == 16) {
            for (uint64_t i = s; i < rowSamples; ++i) {
                uint16_t value;
                uint16_t before;
                std::memcpy(&value, row + 2 * i, 2);
                std::memcpy(&before, row + 2 * (i - s), 2);
                value = static_cast<uint16_t>(value + before);
                std::memcpy(row + 2 * i, &value, 2);
            }
        }
        std::memcpy(dst + uint64_t{r} * image->Stride, row, copyBytes);
    }
    VFree(work);
    return V_OK;
}
