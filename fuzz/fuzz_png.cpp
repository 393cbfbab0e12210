// Reads arbitrary bytes as a PNG file through a memory stream. The header is read first and
// inputs whose image would pass a fixed pixel budget are skipped, so the run measures the
// decoder rather than the allocator. A decoded image must have the size the header stated.
#include "core/VStream.h"
#include "images/VPngFormat.h"

#include <orvella/VImages.h>

#include <cstddef>
#include <cstdint>

namespace {

constexpr uint64_t kPixelBudget = uint64_t{1} << 22;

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
    VStream* stream = nullptr;
    if (VMemoryStreamCreateFromBufferEx(const_cast<uint8_t*>(data), static_cast<uint32_t>(size), 0,
                                        0, 0, &stream) != V_OK) {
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
