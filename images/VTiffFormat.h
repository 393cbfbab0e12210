// The TIFF reader: baseline TIFF files (one image per image file directory, following the chain
// of directories), uncompressed, LZW or PackBits, in strips or tiles, chunky or planar. There is
// no writer.
//
// File layout (all offsets relative to the header's first byte, the base position, so a file may
// start anywhere in a stream):
//
//   header     offset 0  2 bytes  "II" (little endian) or "MM" (big endian)
//                     2  u16      42
//                     4  u32      offset of the first directory
//   directory         0  u16      entry count n
//                     2  12 x n   entries, tags ascending
//                2+12n   u32      offset of the next directory, 0 for none
//   entry             0  u16      tag
//                     2  u16      type (1 BYTE .. 12 DOUBLE)
//                     4  u32      count
//                     8  4 bytes  the value when count x type size <= 4 (left-aligned), else the
//                                 u32 offset of the value
//
// Example, little endian: 49 49 2A 00 08 00 00 00 | 01 00 | 00 01 03 00 01 00 00 00 84 01 00 00
// | 00 00 00 00 is a header, then a directory of one entry ImageWidth (256) SHORT 1 = 388, then
// no next directory.
//
// Every operation clears the last error on entry; failures found here are set with the code
// alone; failures of the binary reader or the stream are passed on unchanged.
#pragma once

#include "core/VBinaryReader.h"
#include "core/VStream.h"
#include "images/VImageFormat.h"

#include <orvella/VImages.h>

#include <cstdint>

// NextIfdPosition when the chain has ended.
constexpr uint64_t kTiffNoIfd = ~uint64_t{0};
// The plane argument of VTiffDecodeStrip in chunky mode.
constexpr uint32_t kTiffChunky = 0xFFFFFFFFu;

struct VTiffReaderState {
    uint32_t ByteOrder;       // 0 "II", 1 "MM"
    VBinaryReader* Reader;    // owned; does not own the stream
    uint64_t BasePosition;    // stream position of the header's first byte
    uint64_t NextIfdPosition; // kTiffNoIfd when there is none
    // Directory positions already visited, so a chain that points back ends there.
    uint64_t* Visited;
    uint32_t VisitedCount;
    uint32_t VisitedCapacity;
};

// One whole entry: Values holds Count values converted to the host byte order (bytes for BYTE,
// SBYTE, UNDEFINED and ASCII; 16 bits for SHORT, SSHORT; 32 bits for LONG, SLONG, FLOAT; two
// 32-bit numbers per RATIONAL, SRATIONAL; 64 bits for DOUBLE). ASCII gets a terminating 0 when
// it lacks one and Count is then the number of strings (0 bytes). Values is NULL for a type
// outside 1..12. Release with VTiffEntryFree.
struct VTiffEntry {
    uint32_t Type;
    uint32_t Count;
    void* Values;
};
void VTiffEntryFree(VTiffEntry* entry);

// One sample of a pixel.
struct VTiffSample {
    uint32_t BitsPerSample;
    uint32_t SampleFormat; // 1 unsigned, 2 signed
    int32_t ExtraSamples;  // -1 when not an extra sample; else the ExtraSamples kind
};

// The format's procedures.
VResult VTiffFormatCreateState(VStream* stream, void** ppState);
void VTiffFormatFreeState(void* state);
// The next image (NULL after the last one); format is not used.
VResult VTiffFormatRead(VStream* stream, void* state, VImage** ppImage, const VImageFormat* format);
// As VTiffFormatRead; *pRead := 1 when an image was read, 0 when the chain has ended.
VResult VTiffReadNextImage(VStream* stream, void* state, VImage** ppImage, uint32_t* pRead);
// Reads the directory at the reader's position and makes its image. On failure *ppImage is
// left unset. NextIfdPosition is set as soon as all entries are read. Before the image is made
// every segment's size, byte count and bytes in the stream are checked in file order, so a
// file too short for the image it declares fails (-13, -15) without the image's memory.
VResult VTiffReadImage(VTiffReaderState* state, VImage** ppImage);

// Entry readers: they start at an entry's type field and leave the reader at the next entry.
// expectedType -1 and expectedCount 0 accept anything; otherwise the type must be one accepted
// for the expected one (SHORT also takes BYTE; LONG takes SHORT and BYTE; SSHORT takes BYTE and
// SBYTE; SLONG takes SHORT, SSHORT, BYTE and SBYTE; DOUBLE takes FLOAT) and the count must
// match (-13).
VResult VTiffReadEntryHeader(VBinaryReader* reader, int32_t expectedType, uint32_t expectedCount,
                             uint32_t* pType, uint32_t* pCount);
VResult VTiffReadUInt(VBinaryReader* reader, uint32_t* pValue);
VResult VTiffSeekToValue(VBinaryReader* reader, uint64_t base, uint64_t* pReturnPosition);
VResult VTiffReadRational(VBinaryReader* reader, uint64_t base, uint32_t value[2]);
// An unsigned array widened to 32 bits, allocated for the caller (free with VFree). Arrays that
// would reach past the end of the stream give -15 before anything is allocated.
VResult VTiffReadUIntArray(VBinaryReader* reader, uint64_t base, uint32_t expectedCount,
                           uint32_t** pValues, uint32_t* pCount);
// Reads a whole entry, or with entry NULL passes over it.
VResult VTiffReadEntry(VBinaryReader* reader, uint64_t base, VTiffEntry* entry);

// Decodes the segment (strip or tile) at the reader's position into the image at (x, y): width
// columns and rows rows of a segmentWidth x segmentHeight segment. plane is the image plane in
// planar mode, kTiffChunky otherwise. Compressed data is decoded into a buffer no larger than
// the data can expand to or the image's rows need; rows past what the data fills are 0.
VResult VTiffDecodeStrip(VBinaryReader* reader, uint32_t byteCount, VImage* image, uint32_t x,
                         uint32_t y, uint32_t width, uint32_t rows, uint32_t segmentWidth,
                         uint32_t segmentHeight, uint32_t samples, const VTiffSample* descriptors,
                         uint32_t plane, uint32_t compression, uint32_t fillOrder,
                         uint32_t predictor);

// TIFF LZW into destination; always 0: damaged or short data leaves the rest of the output as
// it was.
VResult VTiffLzwDecode(const uint8_t* source, uint32_t sourceLength, uint8_t* destination,
                       uint32_t destinationLength);
// PackBits into destination; a run that would pass either end stops decoding.
VResult VPackBitsDecode(const uint8_t* source, uint32_t sourceLength, uint8_t* destination,
                        uint32_t destinationLength);
// 256 bytes: entry i is i with its bits reversed.
const uint8_t* VTiffGetBitReverseTable();

extern const VImageFormat VTiffFormat;
