// Building records and templates for the record tests.
#pragma once

#include "records/VRecord.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace recordtest {

// The caller owns the result and must hand it to VRecordFree. A failed create is only reported,
// since ASSERT cannot be used in a function that returns a value. With the default 500 ppi the
// limit for X is the width itself; other resolutions scale it, as the FeatureChecks test shows.
inline VRecord* NewRecord(uint16_t width = 400, uint16_t height = 500, uint16_t horz = 500,
                          uint16_t vert = 500, uint32_t flags = 0) {
    VRecord* record = nullptr;
    EXPECT_EQ(VRecordCreate(width, height, horz, vert, flags, &record), V_OK);
    return record;
}

// Nothing is checked against the record here. A position, type or quality out of range goes into
// the list and is refused only on saving, which the refusal tests depend on. A failing ASSERT
// leaves this helper alone, so the calling test runs on.
inline void AddMinutia(VRecord* record, VMinutia minutia, bool inverted = false) {
    VSubRecord& sub = inverted ? record->InvertedSubRecord : record->SubRecord;
    ASSERT_EQ(VListAdd(sub.Minutiae, minutia, u"count"), V_OK);
}

// The worked example: 400 x 500 at 500 ppi, Kind 0x0200, Quality 80, G 40, MinutiaFields 1,
// one minutia (100, 200, Type 1, Direction 64, Quality 90).
inline VRecord* ExampleRecord(uint32_t flags = 0) {
    VRecord* record = NewRecord(400, 500, 500, 500, flags);
    record->Kind = 0x0200;
    record->Quality = 80;
    record->G = 40;
    // Bit 0 stores the quality byte, so the entry takes 4 + 1 = 5 bytes and the whole record 37 +
    // 5 = 42.
    record->MinutiaFields = 1;
    AddMinutia(record, VMinutia{100, 200, 1, 64, 90, 255, 255});
    return record;
}

inline const std::vector<uint8_t>& ExampleBytes() {
    // The size 0x2A = 42 stands at offset 4. The minutia word at offset 26 is 40 21 83 0C, read
    // low byte first as 0x0C832140 = 64 | 1 << 8 | 200 << 10 | 100 << 21, and 0x5A = 90 after it
    // is the quality.
    static const std::vector<uint8_t> bytes = {
        0x56, 0x46, 0x52, 0x23, 0x2A, 0x00, 0x16, 0x90, 0x01, 0xF4, 0x01, 0xF4, 0x01, 0xF4,
        0x01, 0x00, 0x00, 0x50, 0x28, 0x00, 0x02, 0x00, 0x01, 0xFF, 0x01, 0x05, 0x40, 0x21,
        0x83, 0x0C, 0x5A, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x07, 0x00, 0x04, 0x00, 0x00};
    return bytes;
}

inline std::vector<uint8_t> Save(const VRecord* record, uint32_t flags = 0) {
    uint32_t size = 0;
    EXPECT_EQ(VRecordGetSize(record, flags, &size), V_OK);
    // The buffer has exactly the measured size, so a save that needs more than was measured fails,
    // and one that writes less fails the comparison below.
    std::vector<uint8_t> bytes(size);
    uint32_t written = 0;
    EXPECT_EQ(VRecordSaveToMemory(record, bytes.data(), size, flags, &written), V_OK);
    EXPECT_EQ(written, size);
    return bytes;
}

// Direction takes bits 0-7, type 8-9, y 10-20 and x 21-31, so a coordinate ends at 2047. Nothing
// is masked: y = 2048 would set the lowest bit of x.
inline uint32_t MinutiaWord(uint32_t x, uint32_t y, uint32_t type, uint32_t direction) {
    return direction | (type << 8) | (y << 10) | (x << 21);
}

// Low byte first, and bits above the 16th are dropped: 0x12345 appends 45 23.
inline void PutU16(std::vector<uint8_t>& bytes, uint32_t value) {
    bytes.push_back(static_cast<uint8_t>(value));
    bytes.push_back(static_cast<uint8_t>(value >> 8));
}

inline void PutU32(std::vector<uint8_t>& bytes, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        bytes.push_back(static_cast<uint8_t>(value >> shift));
    }
}

// Compares values that MinutiaFields leaves out of the packed form as well, so after a round trip
// they match only if the reader fills in the same ones.
inline void ExpectSameMinutiae(const VSubRecord& a, const VSubRecord& b) {
    EXPECT_EQ(a.HeaderByte, b.HeaderByte);
    // The loop indexes both lists by the count of the first, so unequal counts must stop here.
    // Only this helper returns; ExpectSameRecord still goes on to the singular points.
    ASSERT_EQ(a.Minutiae.Count, b.Minutiae.Count);
    for (int32_t i = 0; i < a.Minutiae.Count; ++i) {
        const VMinutia& m = a.Minutiae.Items[i];
        const VMinutia& n = b.Minutiae.Items[i];
        EXPECT_EQ(m.X, n.X) << i;
        EXPECT_EQ(m.Y, n.Y) << i;
        EXPECT_EQ(m.Type, n.Type) << i;
        EXPECT_EQ(m.Direction, n.Direction) << i;
        EXPECT_EQ(m.Quality, n.Quality) << i;
        EXPECT_EQ(m.Curvature, n.Curvature) << i;
        EXPECT_EQ(m.G, n.G) << i;
    }
}

// Everything the packed form carries (the inverted minutiae only while Flags bit 0 is set).
inline void ExpectSameRecord(const VRecord* a, const VRecord* b) {
    EXPECT_EQ(a->Width, b->Width);
    EXPECT_EQ(a->Height, b->Height);
    EXPECT_EQ(a->HorzResolution, b->HorzResolution);
    EXPECT_EQ(a->VertResolution, b->VertResolution);
    EXPECT_EQ(a->FieldA, b->FieldA);
    EXPECT_EQ(a->FieldB, b->FieldB);
    EXPECT_EQ(a->FieldC, b->FieldC);
    EXPECT_EQ(a->Quality, b->Quality);
    EXPECT_EQ(a->G, b->G);
    EXPECT_EQ(a->Kind, b->Kind);
    EXPECT_EQ(a->Flags, b->Flags);
    EXPECT_EQ(a->MinutiaFields, b->MinutiaFields);
    ExpectSameMinutiae(a->SubRecord, b->SubRecord);
    if ((a->Flags & 1) != 0) {
        ExpectSameMinutiae(a->InvertedSubRecord, b->InvertedSubRecord);
    }
    ASSERT_EQ(a->Cores.Count, b->Cores.Count);
    for (int32_t i = 0; i < a->Cores.Count; ++i) {
        EXPECT_EQ(a->Cores.Items[i].X, b->Cores.Items[i].X);
        EXPECT_EQ(a->Cores.Items[i].Y, b->Cores.Items[i].Y);
        EXPECT_EQ(a->Cores.Items[i].Angle, b->Cores.Items[i].Angle);
    }
    ASSERT_EQ(a->Deltas.Count, b->Deltas.Count);
    for (int32_t i = 0; i < a->Deltas.Count; ++i) {
        EXPECT_EQ(a->Deltas.Items[i].X, b->Deltas.Items[i].X);
        EXPECT_EQ(a->Deltas.Items[i].Y, b->Deltas.Items[i].Y);
        EXPECT_EQ(a->Deltas.Items[i].Angle1, b->Deltas.Items[i].Angle1);
        EXPECT_EQ(a->Deltas.Items[i].Angle2, b->Deltas.Items[i].Angle2);
        EXPECT_EQ(a->Deltas.Items[i].Angle3, b->Deltas.Items[i].Angle3);
    }
    ASSERT_EQ(a->DoubleCores.Count, b->DoubleCores.Count);
    for (int32_t i = 0; i < a->DoubleCores.Count; ++i) {
        EXPECT_EQ(a->DoubleCores.Items[i].X, b->DoubleCores.Items[i].X);
        EXPECT_EQ(a->DoubleCores.Items[i].Y, b->DoubleCores.Items[i].Y);
    }
}

} // namespace recordtest
