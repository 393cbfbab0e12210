// Reads arbitrary bytes as a PNG file through a memory stream. The header is read first and
// inputs whose image would pass a fixed pixel budget are skipped, so the run measures the
// decoder rather than the allocator. A decoded image must have the size the header stated.
//
// Mutated chunks almost never keep a valid CRC, and libpng stops at the first bad one; so the
// CRCs of inputs of even length are recomputed first, letting the run reach the chunk
// handlers and the image data. Inputs of odd length keep theirs, for the CRC checks.
#include "core/VStream.h"
#include "images/VPngFormat.h"

#include <orvella/VImages.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

constexpr uint64_t kPixelBudget = uint64_t{1} << 22;

uint32_t Crc32(const uint8_t* data, size_t length) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) {
            crc = (crc & 1) != 0 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
        }
    }
    return ~crc;
}

// Chunks after the 8-byte signature: u32 length (big endian), 4-byte type, data, u32 CRC of
// type and data.
void FixCrcs(std::vector<uint8_t>& file) {
    size_t at = 8;
    while (at + 12 <= file.size()) {
        const uint64_t length = (uint64_t{file[at]} << 24) | (uint64_t{file[at + 1]} << 16) |
                                (uint64_t{file[at + 2]} << 8) | file[at + 3];
        if (length > file.size() - at - 12) {
            return;
        }
        const uint32_t crc = Crc32(file.data() + at + 4, static_cast<size_t>(4 + length));
        uint8_t* out = file.data() + at + 8 + length;
        out[0] = static_cast<uint8_t>(crc >> 24);
        out[1] = static_cast<uint8_t>(crc >> 16);
        out[2] = static_cast<uint8_t>(crc >> 8);
        out[3] = static_cast<uint8_t>(crc);
        at += static_cast<size_t>(12 + length);
    }
}

void Check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x100000) {
        return 0;
    }
    std::vector<uint8_t> file(data, data + size);
    if (size % 2 == 0) {
        FixCrcs(file);
    }
    VStream* stream = nullptr;
    if (VMemoryStreamCreateFromBufferEx(file.data(), static_cast<uint32_t>(size), 0, 0, 0,
                                        &stream) != V_OK) {
        return 0;
    }
    uint32_t header[2] = {0, 0};
    VImage* image = nullptr;
    if (VPngLoadImage(stream, 0, header, 1, &image) == V_OK &&
        uint64_t{header[0]} * header[1] <= kPixelBudget) {
        Check(image == nullptr);
        VStreamSetPosition(stream, 0, 0);
        uint32_t decoded[2] = {0, 0};
        if (VPngLoadImage(stream, 0, decoded, 0, &image) == V_OK) {
            Check(image != nullptr && image->Width == header[0] && image->Height == header[1]);
            Check(decoded[0] == header[0] && decoded[1] == header[1]);
            VImageFree(image);
        }
    }
    VStreamFree(stream);
    return 0;
}
