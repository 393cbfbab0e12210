// Runs a whole extraction through the public entry points on an image and settings taken from
// the bytes: normal or fast (then completed or released), with or without the crop, each
// returned image, template size, minutia type and quality setting, at resolutions that make
// the processing image larger or smaller than the input. The template, when there is one,
// must read back.
//
// Input: width - 1 and height - 1 (one byte each, at most 96), the resolution index, a flag
// byte (bit 0 fast, bit 1 crop, bit 2 quality, bit 3 small template, bits 4-5 returned image,
// bits 6-7 minutia type), then the pixels (missing ones are 0).
#include <orvella/VExtractor.h>
#include <orvella/VImages.h>
#include <orvella/VRecords.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

void Check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

void Set(VExtractor* extractor, uint32_t id, int32_t value) {
    Check(VExtractorSetParameter(extractor, id, &value) == V_OK);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t at = 0;
    const auto byte = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
    const uint32_t width = 1 + byte() % 96;
    const uint32_t height = 1 + byte() % 96;
    static const float kResolutions[] = {500, 250, 1000, 90, 50, 569, 4999.6f, 125};
    const float ppi = kResolutions[byte() % 8];
    const uint8_t flags = byte();

    HVImage image = nullptr;
    if (VImageCreate(0x301001, width, height, 0, ppi, ppi, &image) != V_OK) {
        return 0;
    }
    auto* pixels = static_cast<uint8_t*>(image->Planes[0]);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            pixels[y * image->Stride + x] = byte();
        }
    }
    VExtractor* extractor = nullptr;
    Check(VExtractorCreate(&extractor) == V_OK);
    Set(extractor, 200, (flags >> 1) & 1);
    Set(extractor, 900, (flags >> 2) & 1);
    Set(extractor, 100, (flags & 8) != 0 ? 0 : 256);
    Set(extractor, 190, ((flags >> 4) & 3) % 3);
    Set(extractor, 140, ((flags >> 6) & 3) % 3);

    std::vector<uint8_t> buffer(10000);
    uint32_t length = 0;
    const bool fast = (flags & 1) != 0;
    VResult result =
        fast ? VExtractorExtractFast(extractor, image, 0, 0, buffer.data(), 10000, &length)
             : VExtractorExtract(extractor, image, 0, 0, buffer.data(), 10000, &length);
    Check(result == V_OK);
    const auto readBack = [&](uint32_t n) {
        if (n == 0) {
            return;
        }
        Check(n <= 10000);
        VRecord* record = nullptr;
        Check(VRecordCreateFromMemory(buffer.data(), n, 0, nullptr, &record) == V_OK);
        VRecordFree(record);
    };
    readBack(length);
    if (fast) {
        if ((flags & 0x80) != 0) {
            VExtractorReleaseFast(extractor);
        } else if (VExtractorCompleteFast(extractor, (flags & 0x40) != 0 ? image : nullptr,
                                          buffer.data(), 10000, &length) == V_OK) {
            readBack(length);
        }
    }
    VExtractorFree(extractor);
    VImageFree(image);
    return 0;
}
