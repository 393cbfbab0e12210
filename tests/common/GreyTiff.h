// A small reader of the 8-bit grey, uncompressed, single-strip little-endian TIFF files of the
// test image sets, for tests that need raw pixels without the SDK's codecs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace testdata {

struct GreyImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels; // width x height, rows top to bottom
};

// Empty image (width 0) when the file is not such a TIFF.
inline GreyImage ReadGreyTiff(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    auto u16 = [&](uint64_t at) -> uint32_t {
        return at + 2 <= bytes.size() ? uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 : 0;
    };
    auto u32 = [&](uint64_t at) -> uint32_t {
        return at + 4 <= bytes.size() ? u16(at) | u16(at + 2) << 16 : 0;
    };
    GreyImage image;
    if (bytes.size() < 8 || bytes[0] != 'I' || bytes[1] != 'I' || u16(2) != 42) {
        return image;
    }
    const uint64_t ifd = u32(4);
    const uint32_t entries = u16(ifd);
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bits = 1;
    uint32_t compression = 1;
    uint64_t strip = 0;
    for (uint32_t i = 0; i < entries; ++i) {
        const uint64_t entry = ifd + 2 + uint64_t{i} * 12;
        const uint32_t tag = u16(entry);
        const uint32_t value = u16(entry + 2) == 3 ? u16(entry + 8) : u32(entry + 8);
        switch (tag) {
        case 256:
            width = value;
            break;
        case 257:
            height = value;
            break;
        case 258:
            bits = value;
            break;
        case 259:
            compression = value;
            break;
        case 273:
            strip = value;
            break;
        default:
            break;
        }
    }
    if (bits != 8 || compression != 1 || width == 0 || height == 0 ||
        strip + uint64_t{width} * height > bytes.size()) {
        return image;
    }
    image.width = width;
    image.height = height;
    image.pixels.assign(bytes.begin() + static_cast<std::ptrdiff_t>(strip),
                        bytes.begin() +
                            static_cast<std::ptrdiff_t>(strip + uint64_t{width} * height));
    return image;
}

} // namespace testdata
