// Bitmap files built byte by byte for the BMP reader tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace bmptest {

struct Bytes {
    std::vector<uint8_t> Data;
    Bytes& U8(uint32_t v) {
        Data.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    Bytes& U16(uint32_t v) { return U8(v).U8(v >> 8); }
    Bytes& U32(uint32_t v) { return U16(v).U16(v >> 16); }
    Bytes& Append(const std::vector<uint8_t>& more) {
        Data.insert(Data.end(), more.begin(), more.end());
        return *this;
    }
    Bytes& Zeros(size_t count) {
        Data.insert(Data.end(), count, 0);
        return *this;
    }
};

// The parts of a BMP file to build: the values its headers state, its palette and its pixel
// bytes. The info header is written to HeaderSize bytes (12: the OS/2 1.x fields).
struct BmpFields {
    uint32_t HeaderSize = 40;
    int32_t Width = 2;
    int32_t Height = 2;
    uint32_t Bits = 8;
    uint32_t Compression = 0;
    uint32_t ImageSize = 0;
    uint32_t PixelsPerMetre = 0;
    uint32_t ColorsUsed = 0;
    uint32_t Masks[4] = {0, 0, 0, 0};
    bool MasksAfterHeader = false; // 40-byte header with bit fields
    uint32_t ColorSpace = 0x57696E20u;
    uint32_t Intent = 4;
    std::vector<uint8_t> Palette; // raw, already in the file's entry size
    std::vector<uint8_t> Pixels;
};

// The info header of bmp, without the file header.
inline std::vector<uint8_t> InfoHeader(const BmpFields& bmp) {
    Bytes b;
    b.U32(bmp.HeaderSize);
    if (bmp.HeaderSize == 12) {
        b.U16(static_cast<uint32_t>(bmp.Width))
            .U16(static_cast<uint32_t>(bmp.Height))
            .U16(1)
            .U16(bmp.Bits);
        return b.Data;
    }
    b.U32(static_cast<uint32_t>(bmp.Width))
        .U32(static_cast<uint32_t>(bmp.Height))
        .U16(1)
        .U16(bmp.Bits);
    const uint32_t fields[] = {bmp.Compression,    bmp.ImageSize,  bmp.PixelsPerMetre,
                               bmp.PixelsPerMetre, bmp.ColorsUsed, 0};
    for (uint32_t i = 0; i < 6 && 16 + 4 * (i + 1) <= bmp.HeaderSize; ++i) {
        b.U32(fields[i]);
    }
    const bool windows = bmp.HeaderSize == 40 || bmp.HeaderSize == 56 || bmp.HeaderSize == 108 ||
                         bmp.HeaderSize >= 124;
    if (windows && bmp.HeaderSize >= 56) {
        for (uint32_t mask : bmp.Masks) {
            b.U32(mask);
        }
    }
    if (windows && bmp.HeaderSize >= 108) {
        b.U32(bmp.ColorSpace).Zeros(48);
    }
    if (windows && bmp.HeaderSize >= 124) {
        b.U32(bmp.Intent).Zeros(12);
    }
    if (b.Data.size() < bmp.HeaderSize) {
        b.Zeros(bmp.HeaderSize - b.Data.size());
    }
    if (bmp.MasksAfterHeader) {
        b.U32(bmp.Masks[0]).U32(bmp.Masks[1]).U32(bmp.Masks[2]);
    }
    return b.Data;
}

inline std::vector<uint8_t> File(const BmpFields& bmp) {
    const std::vector<uint8_t> info = InfoHeader(bmp);
    const uint32_t offset = static_cast<uint32_t>(14 + info.size() + bmp.Palette.size());
    Bytes b;
    b.U8('B')
        .U8('M')
        .U32(static_cast<uint32_t>(offset + bmp.Pixels.size()))
        .U16(0)
        .U16(0)
        .U32(offset);
    b.Append(info).Append(bmp.Palette).Append(bmp.Pixels);
    return b.Data;
}

// A palette of n entries (blue, green, red[, 0]) where entry i is grey 10 * i.
inline std::vector<uint8_t> GreyPalette(uint32_t n, uint32_t entrySize) {
    std::vector<uint8_t> p;
    for (uint32_t i = 0; i < n; ++i) {
        for (uint32_t k = 0; k < 3; ++k) {
            p.push_back(static_cast<uint8_t>(10 * i));
        }
        if (entrySize == 4) {
            p.push_back(0);
        }
    }
    return p;
}

} // namespace bmptest
