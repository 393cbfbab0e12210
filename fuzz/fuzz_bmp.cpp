// Reads arbitrary bytes as a bitmap file through a memory stream. The header is read first and
// inputs whose image would pass a fixed pixel budget are skipped: a few bytes of RLE may rightly
// declare a huge image, and the run should measure the decoder rather than the allocator. A
// decoded image must have the size the header stated, and must survive a write back.
#include "core/VMemory.h"
#include "core/VStream.h"
#include "images/VBmpFormat.h"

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
    VBmpHeaderInfo header{};
    VImage* image = nullptr;
    if (VBmpLoadImage(stream, 0, &header, 1, &image) == V_OK) {
        Check(image == nullptr);
        VFree(header.Palette);
        const uint64_t width = header.Width == 0 ? 1 : header.Width;
        const uint64_t height = header.Height == 0 ? 1 : header.Height;
        if (width * height <= kPixelBudget) {
            VStreamSetPosition(stream, 0, 0);
            if (VBmpLoadImage(stream, 0, nullptr, 0, &image) == V_OK) {
                Check(image != nullptr && image->Width == width && image->Height == height);
                VStream* out = nullptr;
                if (VMemoryStreamCreate(0, &out) == V_OK) {
                    VBmpSaveImage(image, out);
                    VStreamFree(out);
                }
                VImageFree(image);
            }
        }
    }
    VStreamFree(stream);
    return 0;
}
