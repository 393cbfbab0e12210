// The packed "VFR" template writer: always version 2.3 with a 22-byte header.
#include "records/VRecordFormat.h"

#include "core/VError.h"

namespace {

// The cursor is taken by reference, so each Put call leaves it on the next free byte. None of them
// checks for room; the bufferSize test in VRecordSaveToMemory has to come first.
void PutU8(uint8_t*& p, uint32_t value) {
    *p++ = static_cast<uint8_t>(value);
}

// Low byte first, and bits above 16 are dropped: 3836 (0x0EFC) is stored as FC 0E.
void PutU16(uint8_t*& p, uint32_t value) {
    *p++ = static_cast<uint8_t>(value);
    *p++ = static_cast<uint8_t>(value >> 8);
}

void PutU32(uint8_t*& p, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        *p++ = static_cast<uint8_t>(value >> shift);
    }
}

// A feature must have an 11-bit position that, rounded to the record's pixel grid, lies
// inside the image.
bool PositionFits(const VRecord* record, uint32_t x, uint32_t y) {
    // This test comes before the arithmetic because PositionBits has only 11 bits for each
    // coordinate. It also keeps the products below well inside int32_t: 65535 * 2047 is about 134
    // million.
    if (x > kVRecordMaxCoordinate || y > kVRecordMaxCoordinate) {
        return false;
    }
    // Adding 250 before dividing by 500 rounds to the nearest pixel. At 250 pixels per inch, x = 3
    // gives (750 + 250) / 500 = 2, so the image must be at least 3 pixels wide.
    const int32_t column =
        (static_cast<int32_t>(record->HorzResolution) * static_cast<int32_t>(x) + 250) / 500;
    const int32_t row =
        (static_cast<int32_t>(record->VertResolution) * static_cast<int32_t>(y) + 250) / 500;
    return column < record->Width && row < record->Height;
}

// -1 stands for an absent angle and is accepted along with the byte range.
bool AngleFits(int32_t angle) {
    return angle >= -1 && angle <= 255;
}

// x takes bits 21 to 31 and y bits 10 to 20, which leaves the low 10 bits for the caller's own
// data. Both must have passed PositionFits, or a large y would run into x.
uint32_t PositionBits(uint32_t x, uint32_t y) {
    return (x << 21) | (y << 10);
}

// -1 and 255 both become 0xFF, so the byte alone can't tell them apart. Callers write a separate
// presence bit for that reason.
uint8_t AngleByte(int32_t angle) {
    return angle == -1 ? 0xFF : static_cast<uint8_t>(angle);
}

} // namespace

// Works out the size from counts alone, without looking at a record. The four element size
// pointers may be null, but total is written unconditionally. The result must match what
// VRecordSaveToMemory writes byte for byte, so a change to either needs the same change in the
// other.
void VRecordCalcPackedSize(uint32_t minutiaFields, uint32_t mainCount, uint8_t* bytesPerMinutia,
                           uint32_t coreCount, uint8_t* coreSize, uint32_t deltaCount,
                           uint8_t* deltaSize, uint32_t doubleCoreCount, uint8_t* doubleCoreSize,
                           int32_t invertedCount, uint64_t* total) {
    // Four bytes for the packed word plus one for each optional field: 5 (binary 101) gives 6, and
    // 7 gives the largest size, 7.
    const uint32_t s =
        4 + (minutiaFields & 1) + ((minutiaFields >> 1) & 1) + ((minutiaFields >> 2) & 1);
    // The sum is 64-bit so that large counts can't wrap. At the format's limits it is 37 fixed
    // bytes, 2 * 255 * 7 for minutiae, 4 for the inverted block, 2 * 15 * 4 for cores and double
    // cores and 15 * 7 for deltas: 3836.
    uint64_t size = kVRecordEmptyPackedSize + static_cast<uint64_t>(s) * mainCount +
                    kVCoreElementSize * (static_cast<uint64_t>(coreCount) + doubleCoreCount) +
                    static_cast<uint64_t>(kVDeltaElementSize) * deltaCount;
    // -1 means there is no inverted block, while 0 means an empty one, which still takes its 4
    // bytes.
    if (invertedCount >= 0) {
        // Header byte, count and extension length of the inverted block.
        size += static_cast<uint64_t>(s) * static_cast<uint32_t>(invertedCount) + 4;
    }
    if (bytesPerMinutia != nullptr) {
        *bytesPerMinutia = static_cast<uint8_t>(s);
    }
    if (coreSize != nullptr) {
        *coreSize = kVCoreElementSize;
    }
    if (deltaSize != nullptr) {
        *deltaSize = kVDeltaElementSize;
    }
    if (doubleCoreSize != nullptr) {
        *doubleCoreSize = kVDoubleCoreElementSize;
    }
    *total = size;
}

// Writes one minutia block at *position and moves it past the block. The inverted form has neither
// the element size nor the reserved byte, so it relies on the s written with the main block. If a
// minutia is refused, *position stops where that minutia would have started.
VResult VSubRecordWrite(uint8_t** position, const VRecord* record, const VSubRecord* subRecord,
                        uint8_t s, bool hasQuality, bool hasCurvature, bool hasG, bool isInverted) {
    const VList<VMinutia>& minutiae = subRecord->Minutiae;
    if (minutiae.Count > kVRecordMaxMinutiae) {
        return VErrorFail(V_E_ARGUMENT);
    }
    uint8_t* p = *position;
    PutU8(p, subRecord->HeaderByte);
    PutU8(p, static_cast<uint32_t>(minutiae.Count));
    if (!isInverted) {
        PutU8(p, s);
    }
    for (int32_t i = 0; i < minutiae.Count; ++i) {
        const VMinutia& m = minutiae.Items[i];
        // Quality is checked even when it is not written.
        if (!PositionFits(record, m.X, m.Y) || m.Type < 0 || m.Type > 2 || m.Quality > 100) {
            *position = p;
            return VErrorFail(V_E_ARGUMENT);
        }
        // Type fits in bits 8 and 9 because it was limited to 0 to 2. Direction 64, type 2, X 100
        // and Y 200 give 0x0C832240, stored as 40 22 83 0C.
        PutU32(p, m.Direction | (static_cast<uint32_t>(m.Type) << 8) | PositionBits(m.X, m.Y));
        // The three optional bytes must match the fields counted in s, or every later element
        // would be out of step.
        if (hasQuality) {
            PutU8(p, m.Quality);
        }
        if (hasCurvature) {
            PutU8(p, m.Curvature);
        }
        if (hasG) {
            PutU8(p, m.G);
        }
    }
    if (!isInverted) {
        PutU8(p, 0); // reserved
    }
    PutU16(p, 0); // extension length
    *position = p;
    return V_OK;
}

VResult VRecordSaveToMemory(const VRecord* record, uint8_t* buffer, uint32_t bufferSize,
                            uint32_t flags, uint32_t* size) {
    VErrorClear();
    if (record == nullptr || size == nullptr || (buffer == nullptr && bufferSize != 0)) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    if (VRecordCheckKind(record) == 0) {
        return VErrorFail(V_E_ARGUMENT);
    }
    uint32_t fields = record->MinutiaFields & 7;
    // The skip flags can only take fields away; a field the record doesn't have stays out whatever
    // the flags are.
    if ((flags & V_RECORD_SKIP_QUALITIES) != 0) {
        fields &= ~kVMinutiaFieldQuality;
    }
    if ((flags & V_RECORD_SKIP_CURVATURES) != 0) {
        fields &= ~kVMinutiaFieldCurvature;
    }
    if ((flags & V_RECORD_SKIP_GS) != 0) {
        fields &= ~kVMinutiaFieldG;
    }
    const bool hasQuality = (fields & kVMinutiaFieldQuality) != 0;
    const bool hasCurvature = (fields & kVMinutiaFieldCurvature) != 0;
    const bool hasG = (fields & kVMinutiaFieldG) != 0;

    // A negative Count can only come from a caller that broke the list; it counts as none
    // for the size and is refused below when the block is written.
    auto count = [](int32_t n) { return n > 0 ? static_cast<uint32_t>(n) : 0u; };
    const bool skipSingularPoints = (flags & V_RECORD_SKIP_SINGULAR_POINTS) != 0;
    const uint32_t coreCount = skipSingularPoints ? 0 : count(record->Cores.Count);
    const uint32_t deltaCount = skipSingularPoints ? 0 : count(record->Deltas.Count);
    const uint32_t doubleCoreCount = skipSingularPoints ? 0 : count(record->DoubleCores.Count);
    const bool hasInverted = (record->Flags & kVRecordFlagInverted) != 0;
    const int32_t invertedCount =
        hasInverted ? static_cast<int32_t>(count(record->InvertedSubRecord.Minutiae.Count)) : -1;

    uint8_t s = 0;
    uint64_t total = 0;
    VRecordCalcPackedSize(fields, count(record->SubRecord.Minutiae.Count), &s, coreCount, nullptr,
                          deltaCount, nullptr, doubleCoreCount, nullptr, invertedCount, &total);
    // The size query returns before the list checks, so it can succeed for a record that the write
    // then refuses.
    if (buffer == nullptr) {
        // Only a record far beyond the packed form's limits could need more than 32 bits.
        if (total > UINT32_MAX) {
            return VErrorFail(V_E_ARGUMENT);
        }
        *size = static_cast<uint32_t>(total);
        return V_OK;
    }
    if (bufferSize < total) {
        return VErrorFail(V_E_ARGUMENT);
    }
    // Lists that won't be written are left out of this test: the inverted one without its flag,
    // and the singular points when they are skipped.
    if (record->SubRecord.Minutiae.Count < 0 ||
        (hasInverted && record->InvertedSubRecord.Minutiae.Count < 0) ||
        (!skipSingularPoints &&
         (record->Cores.Count < 0 || record->Deltas.Count < 0 || record->DoubleCores.Count < 0))) {
        return VErrorFail(V_E_ARGUMENT);
    }

    uint8_t* p = buffer;
    PutU8(p, 'V');
    PutU8(p, 'F');
    PutU8(p, 'R');
    PutU8(p, kVRecordWrittenVersion);
    // Within the limits the total is at most 3836; anything larger fails below.
    PutU16(p, static_cast<uint32_t>(total));
    PutU8(p, kVRecordWrittenHeaderSize);
    PutU16(p, record->Width);
    PutU16(p, record->Height);
    PutU16(p, record->HorzResolution);
    PutU16(p, record->VertResolution);
    PutU8(p, record->FieldA);
    // FieldB goes in the high four bits and FieldC in the low four: 9 and 5 give 0x95.
    PutU8(p, record->FieldB * 16 + (record->FieldC & 15));
    PutU8(p, record->Quality);
    PutU8(p, record->G);
    PutU16(p, record->Kind);
    PutU8(p, record->Flags);
    // The reduced set is stored, not record->MinutiaFields, so that it agrees with s and the bytes
    // that follow.
    PutU8(p, fields);

    VResult result =
        VSubRecordWrite(&p, record, &record->SubRecord, s, hasQuality, hasCurvature, hasG, false);
    if (V_FAILED(result)) {
        return result;
    }

    // From here on a refusal leaves the buffer partly filled, with *size untouched.
    if (coreCount > kVRecordMaxSingularPoints) {
        return VErrorFail(V_E_ARGUMENT);
    }
    PutU8(p, coreCount);
    PutU8(p, kVCoreElementSize);
    for (uint32_t i = 0; i < coreCount; ++i) {
        const VCore& core = record->Cores.Items[i];
        if (!PositionFits(record, core.X, core.Y) || !AngleFits(core.Angle)) {
            return VErrorFail(V_E_ARGUMENT);
        }
        // Bit 8 marks a real angle: 255 gives 0x1FF in the low bits, and an absent angle 0x0FF.
        const uint32_t hasAngle = core.Angle != -1 ? 0x100 : 0;
        PutU32(p, AngleByte(core.Angle) | hasAngle | PositionBits(core.X, core.Y));
    }

    if (deltaCount > kVRecordMaxSingularPoints) {
        return VErrorFail(V_E_ARGUMENT);
    }
    PutU8(p, deltaCount);
    PutU8(p, kVDeltaElementSize);
    for (uint32_t i = 0; i < deltaCount; ++i) {
        const VDelta& delta = record->Deltas.Items[i];
        if (!PositionFits(record, delta.X, delta.Y) || !AngleFits(delta.Angle1) ||
            !AngleFits(delta.Angle2) || !AngleFits(delta.Angle3)) {
            return VErrorFail(V_E_ARGUMENT);
        }
        // One bit for each angle present. Angles 10, -1 and 255 give 5, followed by the bytes 0A
        // FF FF.
        const uint32_t present = (delta.Angle1 != -1 ? 1u : 0u) | (delta.Angle2 != -1 ? 2u : 0u) |
                                 (delta.Angle3 != -1 ? 4u : 0u);
        PutU32(p, present | PositionBits(delta.X, delta.Y));
        PutU8(p, AngleByte(delta.Angle1));
        PutU8(p, AngleByte(delta.Angle2));
        PutU8(p, AngleByte(delta.Angle3));
    }

    if (doubleCoreCount > kVRecordMaxSingularPoints) {
        return VErrorFail(V_E_ARGUMENT);
    }
    PutU8(p, doubleCoreCount);
    PutU8(p, kVDoubleCoreElementSize);
    for (uint32_t i = 0; i < doubleCoreCount; ++i) {
        const VDoubleCore& doubleCore = record->DoubleCores.Items[i];
        if (!PositionFits(record, doubleCore.X, doubleCore.Y)) {
            return VErrorFail(V_E_ARGUMENT);
        }
        PutU32(p, PositionBits(doubleCore.X, doubleCore.Y));
    }

    PutU16(p, 0); // extension length

    if (hasInverted) {
        result = VSubRecordWrite(&p, record, &record->InvertedSubRecord, s, hasQuality,
                                 hasCurvature, hasG, true);
        if (V_FAILED(result)) {
            return result;
        }
    }
    *size = static_cast<uint32_t>(total);
    return V_OK;
}

VResult VRecordGetSize(const VRecord* record, uint32_t flags, uint32_t* size) {
    return VRecordSaveToMemory(record, nullptr, 0, flags, size);
}
