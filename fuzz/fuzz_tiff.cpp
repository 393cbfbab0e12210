// Reads arbitrary bytes as a TIFF file: every directory of the chain through the reader, and
// every image it hands out converted to 8-bit grey, so that each pixel of each plane is read.
//
// One tile may rightly need a work buffer of 4 GB, so inputs whose directories describe images
// or tiles above a fixed budget are skipped. The budget is worked out
// here from the raw directories, before the reader sees the bytes.
#include "core/VStream.h"
#include "images/VTiffFormat.h"

#include <orvella/VImages.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr uint64_t kPixelBudget = uint64_t{1} << 22; // pixels of an image (the conversion is slow)
constexpr uint64_t kSegmentBudget = uint64_t{64} << 20; // bytes of a tile

struct Cursor {
    const uint8_t* Data;
    uint64_t Size;
    bool Big;

    bool Has(uint64_t at, uint64_t n) const { return at <= Size && n <= Size - at; }
    uint32_t U16(uint64_t at) const {
        return Big ? (uint32_t{Data[at]} << 8) | Data[at + 1]
                   : (uint32_t{Data[at + 1]} << 8) | Data[at];
    }
    uint32_t U32(uint64_t at) const {
        return Big ? (U16(at) << 16) | U16(at + 2) : (U16(at + 2) << 16) | U16(at);
    }
};

// 1 when every directory the chain reaches stays inside the budget.
bool WithinBudget(const uint8_t* data, size_t size) {
    if (size < 8) {
        return true;
    }
    const Cursor c = {data, size, data[0] == 'M'};
    uint64_t at = c.U32(4);
    std::vector<uint64_t> seen;
    while (at != 0 && c.Has(at, 2) && seen.size() < 64) {
        for (uint64_t s : seen) {
            if (s == at) {
                return true;
            }
        }
        seen.push_back(at);
        const uint32_t n = c.U16(at);
        uint64_t width = 1;
        uint64_t length = 1;
        uint64_t tileWidth = 0;
        uint64_t tileLength = 0;
        uint64_t samples = 1;
        for (uint32_t i = 0; i < n && c.Has(at + 2 + 12 * uint64_t{i}, 12); ++i) {
            const uint64_t e = at + 2 + 12 * uint64_t{i};
            const uint32_t tag = c.U16(e);
            const uint32_t type = c.U16(e + 2);
            const uint32_t count = c.U32(e + 4);
            const uint64_t value = type == 1   ? data[e + 8]
                                   : type == 3 ? c.U16(e + 8)
                                               : c.U32(e + 8);
            if (tag == 258) {
                samples = count > samples ? count : samples;
            }
            // A repeated tag counts with its larger value.
            if (tag == 256) {
                width = value > width ? value : width;
            } else if (tag == 257) {
                length = value > length ? value : length;
            } else if (tag == 322) {
                tileWidth = value > tileWidth ? value : tileWidth;
            } else if (tag == 323) {
                tileLength = value > tileLength ? value : tileLength;
            }
        }
        // Up to 16 bits per sample, at most 4 samples that decode.
        const uint64_t bytesPerPixel = 2 * (samples < 4 ? samples : 4);
        if (width * length > kPixelBudget ||
            (tileWidth != 0 && tileLength != 0 &&
             tileWidth * tileLength > kSegmentBudget / bytesPerPixel)) {
            return false;
        }
        if (!c.Has(at + 2 + 12 * uint64_t{n}, 4)) {
            return true;
        }
        at = c.U32(at + 2 + 12 * uint64_t{n});
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x100000 || !WithinBudget(data, size)) {
        return 0;
    }
    std::vector<uint8_t> bytes(data, data + size);
    VStream* stream = nullptr;
    if (VMemoryStreamCreateFromBufferEx(bytes.data(), static_cast<uint32_t>(size), 0, 0, 0,
                                        &stream) != V_OK) {
        return 0;
    }
    void* state = nullptr;
    if (VTiffFormatCreateState(stream, &state) == V_OK) {
        for (int i = 0; i < 64; ++i) {
            VImage* image = nullptr;
            uint32_t read = 0;
            const VResult result = VTiffReadNextImage(stream, state, &image, &read);
            if (result == V_OK && read == 0) {
                break;
            }
            if (image != nullptr) {
                VImage* grey = nullptr;
                if (VImageConvert(V_PIXEL_FORMAT_GRAYSCALE_8, 0, image, &grey) == V_OK) {
                    VImageFree(grey);
                }
                VImageFree(image);
            }
        }
        VTiffFormatFreeState(state);
    }
    VStreamFree(stream);
    return 0;
}
