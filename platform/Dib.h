// Device-independent bitmaps: our own stand-in for the handheld OS's bitmap sections. A bitmap
// is made from a BMP information header (40 bytes or more, the bit-field masks after a 40-byte
// header with compression 3, then the palette of 4-byte entries) and holds a copy of those bytes
// with the zero-filled pixel storage the caller then fills. The image library's display code
// makes them and the demo's view draws from them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct VDib {
    std::vector<uint8_t> Info; // information header, masks and palette, as given
    int32_t Width;
    int32_t Height; // positive: bottom-up rows; negative: top-down
    uint32_t BitCount;
    uint32_t Compression; // 0 or 3
    uint32_t Masks[4];    // red, green, blue, alpha (bit fields, or the plain defaults)
    uint32_t Stride;      // rows padded to whole 32-bit words
    uint32_t PaletteLength;
    uint32_t PaletteOffset;    // of the palette in Info
    std::vector<uint8_t> Bits; // |Height| rows of Stride bytes
};

namespace platform {

// Makes a bitmap from the info bytes (infoLength of them readable) and hands out the address of
// its pixel storage. usage must be 0 (the palette holds RGB colours). Refuses, with NULL and
// errno EINVAL, a header shorter than 40 bytes or than the info bytes, planes other than 1, a
// width of 0 or less, a height of 0, bits other than 1, 4, 8, 16, 24, 32, a compression other
// than 0 (or 3 for 16 and 32 bits), a palette beyond the info bytes or above 2^bits entries,
// and pixel storage past 0xFFFFFFFF bytes; ENOMEM when memory runs out.
VDib* CreateDibSection(const void* info, size_t infoLength, uint32_t usage, void** ppBits);
// Releases the bitmap; NULL is ignored.
void DeleteDib(VDib* dib);

} // namespace platform
