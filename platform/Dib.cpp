/*
 * Builds an in-memory bitmap from a packed bitmap header, in the manner of the Windows DIB section
 * call. The header fields, channel masks and palette length are checked against the given length
 * before anything is allocated. The resulting VDib owns a copy of the header with its palette and
 * a zeroed pixel buffer. The pointer handed out through ppBits points into that buffer and is
 * valid until DeleteDib. A refusal returns null with errno set to EINVAL or ENOMEM and leaves
 * *ppBits untouched.
 */
#include "platform/Dib.h"

#include <cerrno>
#include <cstring>
#include <new>

namespace {

// Assembles the value byte by byte as little-endian, so the header needs no alignment and the
// host's byte order does not matter.
uint32_t U32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint16_t U16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

VDib* Refuse(int error) {
    errno = error;
    return nullptr;
}

} // namespace

namespace platform {

VDib* CreateDibSection(const void* info, size_t infoLength, uint32_t usage, void** ppBits) {
    if (info == nullptr || ppBits == nullptr || usage != 0 || infoLength < 40) {
        return Refuse(EINVAL);
    }
    const uint8_t* p = static_cast<const uint8_t*>(info);
    const uint32_t headerSize = U32(p);
    const int32_t width = static_cast<int32_t>(U32(p + 4));
    const int32_t height = static_cast<int32_t>(U32(p + 8));
    const uint32_t planes = U16(p + 12);
    const uint32_t bits = U16(p + 14);
    const uint32_t compression = U32(p + 16);
    const uint32_t colorsUsed = U32(p + 32);
    if (headerSize < 40 || headerSize > infoLength || planes != 1 || width <= 0 || height == 0) {
        return Refuse(EINVAL);
    }
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        return Refuse(EINVAL);
    }
    if (compression != 0 && !(compression == 3 && (bits == 16 || bits == 32))) {
        return Refuse(EINVAL);
    }
    uint32_t masks[4] = {0, 0, 0, 0};
    uint64_t paletteOffset = headerSize;
    if (compression == 3) {
        const uint64_t maskOffset = 40;
        // After a 40-byte header the three masks are separate and push the palette to offset 52.
        // Larger headers hold the masks inside, at the same offset 40.
        if (headerSize == 40) {
            paletteOffset += 12;
        }
        if (maskOffset + 12 > infoLength) {
            return Refuse(EINVAL);
        }
        for (uint32_t i = 0; i < 3; ++i) {
            masks[i] = U32(p + maskOffset + 4 * i);
        }
        if (headerSize >= 56) {
            masks[3] = U32(p + 52);
        }
    } else if (bits == 16) {
        masks[0] = 0x7C00;
        masks[1] = 0x03E0;
        masks[2] = 0x001F;
    } else if (bits == 32) {
        masks[0] = 0xFF0000;
        masks[1] = 0xFF00;
        masks[2] = 0xFF;
    }
    uint64_t paletteLength = colorsUsed;
    if (bits <= 8) {
        if (paletteLength == 0) {
            paletteLength = uint64_t{1} << bits;
        }
        if (paletteLength > (uint64_t{1} << bits)) {
            return Refuse(EINVAL);
        }
    }
    if (paletteOffset + 4 * paletteLength > infoLength) {
        return Refuse(EINVAL);
    }
    // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, giving a stride of 16.
    const uint64_t stride = (uint64_t{bits} * static_cast<uint32_t>(width) + 31) / 32 * 4;
    const uint64_t rows =
        height < 0 ? static_cast<uint64_t>(-int64_t{height}) : static_cast<uint64_t>(height);
    // The largest possible product, (2^33 - 4) * 2^31, still fits in 64 bits, so this test cannot
    // be passed by wrapping.
    if (stride * rows > 0xFFFFFFFFull) {
        return Refuse(EINVAL);
    }
    VDib* dib = new (std::nothrow) VDib{};
    if (dib == nullptr) {
        return Refuse(ENOMEM);
    }
    try {
        dib->Info.assign(p, p + paletteOffset + 4 * paletteLength);
        dib->Bits.assign(static_cast<size_t>(stride * rows), 0);
    } catch (const std::bad_alloc&) {
        delete dib;
        return Refuse(ENOMEM);
    }
    dib->Width = width;
    dib->Height = height;
    dib->BitCount = bits;
    dib->Compression = compression;
    std::memcpy(dib->Masks, masks, sizeof(masks));
    dib->Stride = static_cast<uint32_t>(stride);
    dib->PaletteLength = static_cast<uint32_t>(paletteLength);
    dib->PaletteOffset = static_cast<uint32_t>(paletteOffset);
    *ppBits = dib->Bits.data();
    return dib;
}

void DeleteDib(VDib* dib) {
    delete dib;
}

} // namespace platform
