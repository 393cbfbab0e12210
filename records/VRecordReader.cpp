// The packed "VFR" template reader (versions 2.0 to 2.15) and its two public entry points.
//
// The running size counts the bytes that the parts seen so far occupy. The body's fixed
// bytes are counted before any of them is read, and every variable part is counted before
// it is read, so no read goes past the template's total size; the byte reader checks each
// read once more against that end.
#include "records/VRecordFormat.h"

#include "core/VError.h"

namespace {

// What one read knows about the template.
struct ReadState {
    VByteReader In;   // ends at the template's total size
    uint64_t Running; // bytes of the parts seen so far
    uint64_t Total;   // the template's total size
    uint32_t Minor;   // minor version
    uint16_t Width;   // image geometry, for the position tests
    uint16_t Height;  //
    uint16_t HorzResolution;
    uint16_t VertResolution;
    uint32_t XLimit; // the image's extent in 500-ppi units, rounded to the nearest unit
    uint32_t YLimit;
    int32_t S;        // bytes per minutia, -1 until the main block has given it
    uint32_t S0;      // the least s that holds the values present
    int32_t Reserved; // the main block's reserved byte, -1 until read
    bool HasQuality, HasCurvature, HasG;
    bool SkipQuality, SkipCurvature, SkipG;
};

// A feature lies inside the image by either of two tests: the reader's own limit in
// 500-ppi units, or the writer's test that rounds the position to the pixel grid. Away from
// 500 ppi the two disagree on the last unit, and a template that the writer produced must
// always read again.
bool PositionInside(const ReadState& state, uint32_t x, uint32_t y) {
    if (x < state.XLimit && y < state.YLimit) {
        return true;
    }
    const uint64_t column = (static_cast<uint64_t>(state.HorzResolution) * x + 250) / 500;
    const uint64_t row = (static_cast<uint64_t>(state.VertResolution) * y + 250) / 500;
    return column < state.Width && row < state.Height;
}

// Counts count entries of size bytes each into the running size.
bool AddRunning(ReadState& state, uint64_t bytes) {
    state.Running += bytes;
    return state.Running <= state.Total;
}

VResult Malformed() {
    return VErrorFail(V_E_INVALID_FORMAT);
}

// Reads one sub-record block at the reader's position.
VResult VSubRecordRead(ReadState& state, VSubRecord* subRecord, bool isInverted) {
    VErrorClear();
    VByteReader& in = state.In;
    // Before minor version 3 the inverted block stored endings and bifurcations exchanged.
    const bool exchangeTypes = state.Minor < 3 && isInverted;
    // The fixed bytes of this block are already counted; check them against the end anyway.
    if (!in.Has(state.Minor >= 2 ? 2 : 1)) {
        return Malformed();
    }
    subRecord->HeaderByte = state.Minor >= 2 ? in.U8() : 255;
    const uint32_t n = in.U8();
    if (state.S < 0) {
        if (!in.Has(1)) {
            return Malformed();
        }
        state.S = in.U8();
    }
    const uint32_t s = static_cast<uint32_t>(state.S);
    // An entry must hold the word and every value that MinutiaFields says is present.
    if (s < state.S0) {
        return Malformed();
    }
    if (!AddRunning(state, static_cast<uint64_t>(s) * n) || !in.Has(static_cast<uint64_t>(s) * n)) {
        return Malformed();
    }
    VResult result = V_LIST_ENSURE_CAPACITY(subRecord->Minutiae, static_cast<int32_t>(n));
    if (V_FAILED(result)) {
        return result;
    }
    VMinutia* items = subRecord->Minutiae.Items;
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t entryEnd = in.Position + s;
        const uint32_t w = in.U32();
        VMinutia& m = items[i];
        m.X = static_cast<uint16_t>(w >> 21);
        m.Y = static_cast<uint16_t>((w >> 10) & 2047);
        if (!PositionInside(state, m.X, m.Y)) {
            return Malformed();
        }
        int32_t type = static_cast<int32_t>((w >> 8) & 3);
        if (type == 3) {
            return Malformed();
        }
        if (exchangeTypes && type != 0) {
            type = 3 - type;
        }
        m.Type = type;
        m.Direction = static_cast<uint8_t>(w);
        uint8_t quality = state.HasQuality ? in.U8() : 0;
        // Tested before the skip: a bad quality is a bad template whatever the caller wants.
        if (quality > 100) {
            return Malformed();
        }
        m.Quality = state.SkipQuality ? 0 : quality;
        const uint8_t curvature = state.HasCurvature ? in.U8() : 255;
        m.Curvature = state.SkipCurvature ? 255 : curvature;
        const uint8_t g = state.HasG ? in.U8() : 255;
        m.G = state.SkipG ? 255 : g;
        in.Position = entryEnd; // bytes beyond the known values
    }
    subRecord->Minutiae.Count = static_cast<int32_t>(n);
    if (state.Reserved < 0) {
        if (!in.Has(1)) {
            return Malformed();
        }
        state.Reserved = in.U8();
    }
    if (!in.Has(2)) {
        return Malformed();
    }
    const uint32_t extension = in.U16();
    if (!AddRunning(state, extension) || !in.Has(extension)) {
        return Malformed();
    }
    in.Position += extension;
    return V_OK;
}

// Reads the count and element size of a singular-point block and counts its entries.
VResult ReadBlockHeader(ReadState& state, uint32_t minimumSize, uint32_t* count,
                        uint32_t* elementSize) {
    VByteReader& in = state.In;
    if (!in.Has(2)) {
        return Malformed();
    }
    *count = in.U8() & 15; // only the low four bits are the count
    *elementSize = in.U8();
    if (*elementSize < minimumSize) {
        return Malformed();
    }
    const uint64_t bytes = static_cast<uint64_t>(*count) * *elementSize;
    if (!AddRunning(state, bytes) || !in.Has(bytes)) {
        return Malformed();
    }
    return V_OK;
}

// One block of singular points: its header, then count entries of at least minimumSize bytes
// whose first 32 bits hold X in bits 21 to 31 and Y in bits 10 to 20. decodeRest fills the
// kind's other fields from those bits and the bytes after them; bytes beyond what it reads are
// skipped.
template <class Point, class DecodeRest>
VResult ReadPointBlock(ReadState& state, uint32_t minimumSize, bool skip, VList<Point>& points,
                       DecodeRest decodeRest) {
    VByteReader& in = state.In;
    uint32_t count = 0;
    uint32_t e = 0;
    VResult result = ReadBlockHeader(state, minimumSize, &count, &e);
    if (V_FAILED(result)) {
        return result;
    }
    if (skip) {
        in.Position += static_cast<uint64_t>(count) * e;
        return V_OK;
    }
    result = V_LIST_ENSURE_CAPACITY(points, static_cast<int32_t>(count));
    if (V_FAILED(result)) {
        return result;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t entryEnd = in.Position + e;
        const uint32_t w = in.U32();
        Point& point = points.Items[i];
        point.X = static_cast<uint16_t>(w >> 21);
        point.Y = static_cast<uint16_t>((w >> 10) & 2047);
        decodeRest(w, in, point);
        if (!PositionInside(state, point.X, point.Y)) {
            return Malformed();
        }
        in.Position = entryEnd;
    }
    points.Count = static_cast<int32_t>(count);
    return V_OK;
}

// The core, delta and double-core blocks, in that order.
VResult ReadSingularPoints(ReadState& state, VRecord* record, bool skip) {
    // A core's angle is present when bit 8 is set.
    VResult result = ReadPointBlock(
        state, kVCoreElementSize, skip, record->Cores, [](uint32_t w, VByteReader&, VCore& core) {
            core.Angle = (w & 0x100) != 0 ? static_cast<int32_t>(w & 0xFF) : -1;
        });
    if (V_FAILED(result)) {
        return result;
    }
    // Three angle bytes follow; bits 0, 1 and 2 say which of them are present.
    result = ReadPointBlock(state, kVDeltaElementSize, skip, record->Deltas,
                            [](uint32_t w, VByteReader& in, VDelta& delta) {
                                const int32_t angle1 = in.U8();
                                const int32_t angle2 = in.U8();
                                const int32_t angle3 = in.U8();
                                delta.Angle1 = (w & 1) != 0 ? angle1 : -1;
                                delta.Angle2 = (w & 2) != 0 ? angle2 : -1;
                                delta.Angle3 = (w & 4) != 0 ? angle3 : -1;
                            });
    if (V_FAILED(result)) {
        return result;
    }
    return ReadPointBlock(state, kVDoubleCoreElementSize, skip, record->DoubleCores,
                          [](uint32_t, VByteReader&, VDoubleCore&) {});
}

uint16_t HeaderU16(const uint8_t* buffer, uint32_t offset) {
    return static_cast<uint16_t>(buffer[offset] | (buffer[offset + 1] << 8));
}

// The "VFR" template after the record has been reset; failures leave the reset to the caller.
VResult ReadPacked(VRecord* record, const uint8_t* buffer, uint32_t size, uint32_t flags,
                   VRecordFormatInfo* info) {
    // The header up to and including G.
    if (size < 19) {
        return VErrorFail(V_E_END_OF_STREAM);
    }
    if ((buffer[3] >> 4) != 2) {
        return Malformed();
    }
    ReadState state{};
    state.Minor = buffer[3] & 15u;
    const uint32_t total = HeaderU16(buffer, 4);
    if (total > size) {
        return VErrorFail(V_E_END_OF_STREAM);
    }
    const uint32_t headerSize = buffer[6];
    if (headerSize < 19 || headerSize > total) {
        return Malformed();
    }
    record->Width = HeaderU16(buffer, 7);
    record->Height = HeaderU16(buffer, 9);
    record->HorzResolution = HeaderU16(buffer, 11);
    record->VertResolution = HeaderU16(buffer, 13);
    if (record->Width == 0 || record->Height == 0 || record->HorzResolution == 0 ||
        record->VertResolution == 0) {
        return Malformed();
    }
    state.Width = record->Width;
    state.Height = record->Height;
    state.HorzResolution = record->HorzResolution;
    state.VertResolution = record->VertResolution;
    state.XLimit = (static_cast<uint32_t>(record->Width) * 1000 + record->HorzResolution) /
                   (2u * record->HorzResolution);
    state.YLimit = (static_cast<uint32_t>(record->Height) * 1000 + record->VertResolution) /
                   (2u * record->VertResolution);
    record->FieldA = buffer[15];
    record->FieldB = buffer[16] >> 4;
    record->FieldC = buffer[16] & 15u;
    if (record->FieldA > 10 || record->FieldB > 9 || record->FieldC == 13 || record->FieldC == 14) {
        return Malformed();
    }
    record->Quality = buffer[17];
    record->G = buffer[18];
    if (state.Minor >= 1) {
        // Kind and Flags are part of the header from minor version 1.
        if (headerSize < 22) {
            return Malformed();
        }
        record->Kind = HeaderU16(buffer, 19);
        record->Flags = buffer[21];
    }
    if (VRecordCheckKind(record) == 0) {
        return Malformed();
    }
    const bool hasInverted = (record->Flags & kVRecordFlagInverted) != 0;
    const uint32_t headerBytes = state.Minor >= 2 ? 1 : 0;
    state.Total = total;
    state.Running = headerSize + 11 + 3 + headerBytes + (hasInverted ? 2 + 1 + headerBytes : 0);
    if (state.Running > total) {
        return Malformed();
    }
    state.In = VByteReader{buffer, headerSize, total};

    const uint32_t m = state.In.U8();
    state.HasQuality = (m & kVMinutiaFieldQuality) != 0;
    state.HasCurvature = (m & kVMinutiaFieldCurvature) != 0;
    state.HasG = (m & kVMinutiaFieldG) != 0;
    state.S0 = 4u + state.HasQuality + state.HasCurvature + state.HasG;
    state.SkipQuality = (flags & V_RECORD_SKIP_QUALITIES) != 0;
    state.SkipCurvature = (flags & V_RECORD_SKIP_CURVATURES) != 0;
    state.SkipG = (flags & V_RECORD_SKIP_GS) != 0;
    record->MinutiaFields = m & 7;
    if (state.SkipQuality) {
        record->MinutiaFields &= ~kVMinutiaFieldQuality;
    }
    if (state.SkipCurvature) {
        record->MinutiaFields &= ~kVMinutiaFieldCurvature;
    }
    if (state.SkipG) {
        record->MinutiaFields &= ~kVMinutiaFieldG;
    }
    state.S = -1;
    state.Reserved = -1;

    VResult result = VSubRecordRead(state, &record->SubRecord, false);
    if (V_FAILED(result)) {
        return result;
    }
    result = ReadSingularPoints(state, record, (flags & V_RECORD_SKIP_SINGULAR_POINTS) != 0);
    if (V_FAILED(result)) {
        return result;
    }
    if (!state.In.Has(2)) {
        return Malformed();
    }
    const uint32_t extension = state.In.U16();
    if (!AddRunning(state, extension) || !state.In.Has(extension)) {
        return Malformed();
    }
    state.In.Position += extension;
    if (hasInverted) {
        result = VSubRecordRead(state, &record->InvertedSubRecord, true);
        if (V_FAILED(result)) {
            return result;
        }
    }
    // Bytes between the last block and the total size are ignored.
    if (info != nullptr) {
        info->Major = 2;
        info->Minor = static_cast<uint8_t>(state.Minor);
        info->Size = static_cast<uint16_t>(total);
        info->HeaderSize = static_cast<uint8_t>(headerSize);
    }
    return V_OK;
}

} // namespace

VResult VRecordRead(VRecord* record, const uint8_t* buffer, uint32_t size, uint32_t flags,
                    VRecordFormatInfo* info) {
    VErrorClear();
    if (buffer == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    VRecordInit(record);
    VResult result = V_OK;
    if (size < 3) {
        result = VErrorFail(V_E_END_OF_STREAM);
    } else if (buffer[0] != 'V' || buffer[1] != 'F' || buffer[2] != 'R') {
        result = VRecordReadCompact(record, buffer, size, flags, info);
    } else {
        result = ReadPacked(record, buffer, size, flags, info);
    }
    if (V_FAILED(result)) {
        // Never a partly filled record.
        VRecordInit(record);
    }
    return result;
}

VResult VRecordCreateFromMemory(const uint8_t* buffer, uint32_t size, uint32_t flags,
                                VRecordFormatInfo* info, VRecord** record) {
    VErrorClear();
    if (buffer == nullptr || record == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    VRecord* created = nullptr;
    VResult result = VRecordCreate(1, 1, 1, 1, flags, &created);
    if (V_FAILED(result)) {
        return result;
    }
    result = VRecordRead(created, buffer, size, flags, info);
    if (V_FAILED(result)) {
        VRecordFree(created);
        return result;
    }
    *record = created;
    return V_OK;
}

VResult VRecordReadFromMemory(VRecord* record, const uint8_t* buffer, uint32_t size, uint32_t flags,
                              VRecordFormatInfo* info) {
    VErrorClear();
    if (record == nullptr || buffer == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    // Records built by the extractor, and clones, are never overwritten by accident.
    if (record->IsReusable == 0) {
        return VErrorFail(V_E_INVALID_OPERATION);
    }
    return VRecordRead(record, buffer, size, flags, info);
}
