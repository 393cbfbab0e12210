// Binary ridge images made from the real fingerprint images, for the skeleton tests and
// benchmarks: the grey image is halved (2 x 2 means, close to the processing resolution) and
// each pixel becomes ridge (0) when it is darker than the mean of its 7 x 7 window. This is a
// crude binarization, but it gives the skeleton stages real ridge shapes, noise included.
#pragma once

#include "extractor/VImage2D.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace skeletonimages {

struct Grey {
    int32_t Width = 0;
    int32_t Height = 0;
    std::vector<uint8_t> Pixels;
};

// Reads an uncompressed little-endian 8-bit grey TIFF with one strip (the test sets' layout).
// Returns false for anything else.
inline bool LoadTiff(const std::string& path, Grey* grey) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<uint8_t> d((std::istreambuf_iterator<char>(file)),
                                 std::istreambuf_iterator<char>());
    auto u16 = [&](size_t at) -> uint32_t {
        return at + 2 <= d.size() ? d[at] | d[at + 1] << 8 : 0;
    };
    auto u32 = [&](size_t at) -> uint32_t {
        return at + 4 <= d.size() ? u16(at) | u16(at + 2) << 16 : 0;
    };
    if (d.size() < 8 || d[0] != 'I' || d[1] != 'I') {
        return false;
    }
    const size_t ifd = u32(4);
    const uint32_t entries = u16(ifd);
    uint32_t width = 0, height = 0, offset = 0;
    for (uint32_t i = 0; i < entries; ++i) {
        const size_t e = ifd + 2 + 12 * i;
        const uint32_t tag = u16(e);
        const uint32_t type = u16(e + 2);
        const uint32_t value = type == 3 ? u16(e + 8) : u32(e + 8);
        if (tag == 256) {
            width = value;
        } else if (tag == 257) {
            height = value;
        } else if (tag == 273) {
            offset = value;
        }
    }
    if (width == 0 || height == 0 || static_cast<uint64_t>(offset) + width * height > d.size()) {
        return false;
    }
    grey->Width = static_cast<int32_t>(width);
    grey->Height = static_cast<int32_t>(height);
    grey->Pixels.assign(d.begin() + offset, d.begin() + offset + width * height);
    return true;
}

// The halved, binarized image as a new VImage2D of (*width) x (*height); NULL on failure.
inline VImage2D BinaryRidges(const Grey& grey, int32_t* width, int32_t* height) {
    const int32_t w = grey.Width / 2;
    const int32_t h = grey.Height / 2;
    std::vector<int32_t> half(static_cast<size_t>(w) * h);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t* p = &grey.Pixels[static_cast<size_t>(2 * y) * grey.Width + 2 * x];
            half[static_cast<size_t>(y) * w + x] =
                (p[0] + p[1] + p[grey.Width] + p[grey.Width + 1]) / 4;
        }
    }
    VImage2D image = nullptr;
    if (VImage2DAlloc(w, h, &image) != V_OK) {
        return nullptr;
    }
    constexpr int32_t r = 3;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            int32_t sum = 0, n = 0;
            for (int32_t j = y - r; j <= y + r; ++j) {
                for (int32_t i = x - r; i <= x + r; ++i) {
                    if (j >= 0 && j < h && i >= 0 && i < w) {
                        sum += half[static_cast<size_t>(j) * w + i];
                        ++n;
                    }
                }
            }
            image[y][x] = half[static_cast<size_t>(y) * w + x] * n < sum ? 0 : 255;
        }
    }
    *width = w;
    *height = h;
    return image;
}

} // namespace skeletonimages
