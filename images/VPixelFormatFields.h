// The fields of a VPixelFormat code and the quantities derived from it. All are computed
// from the code alone; callers check the code with VPixelFormatIsValid first, except where a
// function says it copes with any code.
#pragma once

#include <orvella/VImages.h>

#include <cstdint>

inline uint32_t VPixelFormatKind(VPixelFormat format) {
    return format & 0xFF;
}
inline uint32_t VPixelFormatAlphaKind(VPixelFormat format) {
    return (format >> 8) & 0xF;
}
inline uint32_t VPixelFormatChannelCount(VPixelFormat format) {
    return (format >> 12) & 0xF;
}
inline uint32_t VPixelFormatSampleType(VPixelFormat format) {
    return (format >> 16) & 0xF;
}
// 1 shifted left by bits 20-23: up to 2^15 for an invalid code, so no shift overflows.
inline uint32_t VPixelFormatBitsPerSample(VPixelFormat format) {
    return 1u << ((format >> 20) & 0xF);
}
inline uint32_t VPixelFormatIndexCode(VPixelFormat format) {
    return (format >> 24) & 0xF;
}
// 0 when not indexed; up to 2^14 for an invalid code.
inline uint32_t VPixelFormatIndexBits(VPixelFormat format) {
    const uint32_t code = VPixelFormatIndexCode(format);
    return code == 0 ? 0 : 1u << (code - 1);
}
inline uint32_t VPixelFormatIsPlanar(VPixelFormat format) {
    return (format >> 28) & 1;
}
// Entries a palette of the format may hold: 2^index bits, 0 for a format without index bits.
// Index bits beyond 16 (invalid codes only) are capped so the shift stays defined.
inline uint32_t VPixelFormatPaletteCapacity(VPixelFormat format) {
    const uint32_t bits = VPixelFormatIndexBits(format);
    if (bits == 0) {
        return 0;
    }
    return bits >= 16 ? 65536u : 1u << bits;
}
inline uint32_t VPixelFormatColourChannels(VPixelFormat format) {
    const uint32_t count = VPixelFormatChannelCount(format);
    return VPixelFormatAlphaKind(format) != 0 && count > 0 ? count - 1 : count;
}
// The format of one palette entry: bits 24-31 cleared.
inline VPixelFormat VPixelFormatEntryFormat(VPixelFormat format) {
    return format & 0xFFFFFF;
}
// Bytes of a minimum, maximum or palette entry.
inline uint32_t VPixelFormatValueSize(VPixelFormat format) {
    return (VPixelFormatChannelCount(format) * VPixelFormatBitsPerSample(format) + 7) / 8;
}
// Bits one pixel takes in a row of one plane.
inline uint32_t VPixelFormatPixelBits(VPixelFormat format) {
    if (VPixelFormatIndexCode(format) != 0) {
        return VPixelFormatIndexBits(format);
    }
    if (VPixelFormatIsPlanar(format) != 0) {
        return VPixelFormatBitsPerSample(format);
    }
    return VPixelFormatChannelCount(format) * VPixelFormatBitsPerSample(format);
}
// Bytes of a row of width pixels in one plane, in 64 bits so no width overflows it.
inline uint64_t VPixelFormatRowBytes(VPixelFormat format, uint64_t width) {
    return (VPixelFormatPixelBits(format) * width + 7) / 8;
}
inline uint32_t VPixelFormatPlaneCount(VPixelFormat format) {
    return VPixelFormatIsPlanar(format) != 0 ? VPixelFormatChannelCount(format) : 1;
}
inline uint32_t VPixelFormatSampleBytes(VPixelFormat format) {
    return (VPixelFormatBitsPerSample(format) + 7) / 8;
}
