// The record model as the other subsystems see it: the extractor appends minutiae and
// singular points to these lists directly, the matcher reads them.
//
// Every list is a VList created with MaxCapacity 0x7FFFFFFF, GrowthDelta -1 and storage for
// 16 elements; the record owns all storage. Emptying a list sets Count to 0 and keeps the
// storage, so a reusable record allocates only for templates larger than earlier ones.
//
// The record itself has no limits; the packed form holds at most 255 minutiae per
// sub-record and 15 of each singular point, and the writer refuses a record beyond them.
#pragma once

#include "core/VList.h"

#include <orvella/VRecords.h>

#include <cstdint>

inline constexpr int32_t kVRecordMaxMinutiae = 255;
inline constexpr int32_t kVRecordMaxSingularPoints = 15;
inline constexpr uint32_t kVRecordMaxCoordinate = 2047;

// Flags bit 0: the inverted sub-record is part of the record.
inline constexpr uint32_t kVRecordFlagInverted = 1;

// MinutiaFields bits: which optional per-minutia values are meaningful.
inline constexpr uint32_t kVMinutiaFieldQuality = 1;
inline constexpr uint32_t kVMinutiaFieldCurvature = 2;
inline constexpr uint32_t kVMinutiaFieldG = 4;

struct VSubRecord {
    uint8_t HeaderByte; // opaque, carried with the packed form; 255 = not set
    VList<VMinutia> Minutiae;
};

struct VRecord {
    uint32_t IsReusable; // only a reusable record can be read into again
    uint32_t IsNotOwned; // non-zero: VRecordFree leaves the record alone
    uint16_t Width;      // pixels, at least 1
    uint16_t Height;
    uint16_t HorzResolution; // pixels per inch, at least 1
    uint16_t VertResolution;
    uint32_t FieldA; // 0 to 10
    uint32_t FieldB; // 0 to 9
    uint32_t FieldC; // 0 to 12 or 15
    uint8_t Quality;
    uint8_t G;
    uint16_t Kind;          // its high byte decides which Flags are allowed
    uint32_t Flags;         // bit 0: InvertedSubRecord is part of the record
    uint32_t MinutiaFields; // bit 0 Quality, bit 1 Curvature, bit 2 G
    VSubRecord SubRecord;
    VSubRecord InvertedSubRecord;
    VList<VCore> Cores;
    VList<VDelta> Deltas;
    VList<VDoubleCore> DoubleCores;
};

// Resets every value (geometry 1, Quality and G 255, the rest 0, all lists emptied, both
// HeaderBytes 255); IsReusable, IsNotOwned and the storage are kept. Does not touch the
// last-error record.
void VRecordInit(VRecord* record);
// 1 when Kind and Flags agree: high byte 1 allows nothing, 2 allows Flags 0 or 1, any other
// allows Flags 0 only.
int VRecordCheckKind(const VRecord* record);

// Sets up the Minutiae list with storage for 16; HeaderByte is left alone.
VResult VSubRecordInit(VSubRecord* subRecord);
void VSubRecordFree(VSubRecord* subRecord);
// HeaderByte 255, no minutiae; storage kept.
void VSubRecordClear(VSubRecord* subRecord);
// Copies HeaderByte, then appends all source minutiae to the destination.
VResult VSubRecordCopyTo(const VSubRecord* source, VSubRecord* destination);
VResult VSubRecordGetMinutiaCount(const VSubRecord* subRecord, uint32_t* count);
VResult VSubRecordGetMinutia(const VSubRecord* subRecord, int32_t index, VMinutia* minutia);
