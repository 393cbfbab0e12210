// Internals of the packed "VFR" template writer and reader and of the compact template reader.
//
// The "VFR" template, little endian, as the writer emits it (version 2.3):
//
//   Offset  Size  Content
//   0       3     "VFR"
//   3       1     version: high nibble major (2), low nibble minor (0 to 15); written 0x23
//   4       2     total size of the template in bytes
//   6       1     header size (at least 19, at least 22 from minor 1); written 22
//   7       8     Width, Height, HorzResolution, VertResolution (u16 each)
//   15      1     FieldA
//   16      1     FieldB << 4 | FieldC
//   17      1     Quality
//   18      1     G
//   19      2     Kind (minor 1 and later)
//   21      1     low byte of Flags (minor 1 and later)
//   22..          further header bytes up to the header size, skipped
//   then          MinutiaFields (u8); main sub-record block; cores, deltas and double cores
//                 blocks; extension (u16 length + bytes); inverted sub-record block when
//                 Flags bit 0 is set.
//
//   Main block: header byte (minor 2 and later), count n, bytes per minutia s, n entries of
//   s bytes, reserved byte, u16 extension length + extension. The inverted block has no s
//   and no reserved byte. Minutia entry: u32 Direction | Type << 8 | Y << 10 | X << 21, then
//   Quality, Curvature, G for the set MinutiaFields bits, then s minus those bytes skipped.
//   Singular-point blocks: u8 count (low 4 bits), u8 element size e (4, 7, 4), count entries.
//
// Worked example (42 bytes): 400 x 500 pixels at 500 ppi, Kind 0x0200, Quality 80, G 40,
// MinutiaFields 1, one minutia (100, 200, Type 1, Direction 64, Quality 90):
//   56 46 52 23 2A 00 16 90 01 F4 01 F4 01 F4 01 00 00 50 28 00 02 00
//   01 FF 01 05 40 21 83 0C 5A 00 00 00 00 04 00 07 00 04 00 00
#pragma once

#include "records/VRecord.h"

#include <cstdint>

// Bytes of a template without any feature: header, MinutiaFields, the main block's fixed
// bytes, the three count and size pairs and the extension length.
inline constexpr uint32_t kVRecordEmptyPackedSize = 37;
inline constexpr uint8_t kVRecordWrittenVersion = 0x23;
inline constexpr uint8_t kVRecordWrittenHeaderSize = 22;
inline constexpr uint8_t kVCoreElementSize = 4;
inline constexpr uint8_t kVDeltaElementSize = 7;
inline constexpr uint8_t kVDoubleCoreElementSize = 4;

// Reads little-endian values from a byte range; every read is checked against the end, so
// a fault in the size bookkeeping can never read outside the template.
struct VByteReader {
    const uint8_t* Data;
    uint64_t Position;
    uint64_t End;

    bool Has(uint64_t count) const { return Position <= End && End - Position >= count; }
    uint8_t U8() { return Data[Position++]; }
    uint16_t U16() {
        const uint16_t value = static_cast<uint16_t>(Data[Position] | (Data[Position + 1] << 8));
        Position += 2;
        return value;
    }
    uint32_t U32() {
        const uint32_t value = static_cast<uint32_t>(Data[Position]) |
                               (static_cast<uint32_t>(Data[Position + 1]) << 8) |
                               (static_cast<uint32_t>(Data[Position + 2]) << 16) |
                               (static_cast<uint32_t>(Data[Position + 3]) << 24);
        Position += 4;
        return value;
    }
};

// Writer side.
void VRecordCalcPackedSize(uint32_t minutiaFields, uint32_t mainCount, uint8_t* bytesPerMinutia,
                           uint32_t coreCount, uint8_t* coreSize, uint32_t deltaCount,
                           uint8_t* deltaSize, uint32_t doubleCoreCount, uint8_t* doubleCoreSize,
                           int32_t invertedCount, uint64_t* total);
VResult VSubRecordWrite(uint8_t** position, const VRecord* record, const VSubRecord* subRecord,
                        uint8_t s, bool hasQuality, bool hasCurvature, bool hasG, bool isInverted);

// Reader side.
VResult VRecordCheckFormat(const uint8_t* buffer, uint32_t size, uint8_t* major, uint8_t* minor);
VResult VRecordRead(VRecord* record, const uint8_t* buffer, uint32_t size, uint32_t flags,
                    VRecordFormatInfo* info);

// Compact templates.
VResult VRecordReadCompact(VRecord* record, const uint8_t* buffer, uint32_t size, uint32_t flags,
                           VRecordFormatInfo* info);
VResult VDecodeOrientationRuns(const uint8_t* data, uint32_t length, int32_t width, int32_t height,
                               uint16_t* consumed);
VResult VCompactTemplateCheck(const uint8_t* buffer, uint32_t size);
void VCompactTemplateGetG(const uint8_t* buffer, uint8_t* g);
