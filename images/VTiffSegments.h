// What the TIFF directory reader (VTiffFormat.cpp) and the segment decoder (VTiffDecode.cpp)
// share: the compression codes, the size rules of a segment, the check that bytes a file
// claims are in the stream, and the byte swap of multi-byte values.
#pragma once

#include "core/VBinaryReader.h"

#include <cstdint>

constexpr uint32_t kTiffCompressionNone = 1;
constexpr uint32_t kTiffCompressionLzw = 5;
constexpr uint32_t kTiffCompressionPackBits = 32773;

// -15 unless size bytes lie in the stream from position on; keeps sizes taken from the file
// from reaching an allocator when the file cannot hold them.
VResult VTiffCheckAvailable(VBinaryReader* reader, uint64_t position, uint64_t size);

// Row and segment sizes of a segment of the given width and height with bitsPerPixel bits per
// pixel; -13 when either passes 32 bits.
VResult VTiffSegmentSize(uint64_t bitsPerPixel, uint32_t segmentWidth, uint32_t segmentHeight,
                         uint64_t* pRowBytes, uint64_t* pSegmentSize);

// The bytes a segment takes in the file: an uncompressed segment's byte count must be its size
// (0 stands for it), else -13; a compressed one's is as stated.
VResult VTiffSegmentByteCount(bool compressed, uint64_t segmentSize, uint32_t* pByteCount);

// Reverses each size-byte element of the block, in place (size 2, 4 or 8).
void VTiffSwapElements(uint8_t* data, uint64_t count, uint32_t size);
