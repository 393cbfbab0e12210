// The reader of the older headerless compact templates. Nothing writes this format.
//
//   Offset  Size    Content
//   0       1       content: bit 0 curvature bytes, bit 1 singular points, bit 2 orientation
//                   grid, bit 3 G block; bits 4 to 7 are 0 (so never the "VFR" magic)
//   1       1       the record's G
//   2       3       v: origin x0 = (v >> 12) - 2048, y0 = (v & 0xFFF) - 2048
//   5       2       minutia count N
//   7       N * e   entries, e = 5 with curvature bytes, else 4: u32 angle (0 to 239) |
//                   type << 8 | Y offset << 10 | X offset << 21, then the curvature byte
//   then            singular points: u8 S, S entries of 4 bytes (angle 0-239 or 255, kind
//                   1 core, 2 double core, 3 delta, positions as for minutiae)
//   then            orientation grid: u8 width - 1, u8 height - 1, a run-length stream
//   then            G block: N bytes, one per entry
//
// Example (12 bytes): 01 30 00 08 80 01 00 78 21 83 0C 20 is one ending at (100, 200) with
// direction 128 and curvature 32.
#include "records/VRecordFormat.h"

#include "core/VError.h"

namespace {

// Angles of this format have 240 steps per turn; rounded to 256.
uint8_t DirectionFrom240(uint32_t angle) {
    return static_cast<uint8_t>((angle * 256 + 120) / 240);
}

uint32_t ReadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The fixed part of a compact template: content bits, origin and minutia entries.
struct CompactLayout {
    bool HasCurvature;
    bool HasSingularPoints;
    bool HasGrid;
    bool HasGBlock;
    int32_t X0;
    int32_t Y0;
    uint32_t Count;
    uint32_t EntrySize;
};

// Positions are signed offsets from the origin: an origin below 0 can put features at negative
// positions, and only those inside 0..2047 are kept.
struct EntryPosition {
    int32_t X;
    int32_t Y;
    bool Storable() const { return X >= 0 && X <= 2047 && Y >= 0 && Y <= 2047; }
};

EntryPosition PositionOf(uint32_t w, const CompactLayout& layout) {
    return {layout.X0 + static_cast<int32_t>(w >> 21),
            layout.Y0 + static_cast<int32_t>((w >> 10) & 2047)};
}

// The format stores no image size: the record grows to hold every feature it keeps.
void GrowToHold(VRecord* record, EntryPosition at) {
    if (record->Width < at.X + 1) {
        record->Width = static_cast<uint16_t>(at.X + 1);
    }
    if (record->Height < at.Y + 1) {
        record->Height = static_cast<uint16_t>(at.Y + 1);
    }
}

// The minutia entries, known to lie within the template. entryOf receives the entry index of
// each kept minutia, to give it the G byte of its own entry later.
VResult ReadMinutiae(VRecord* record, const uint8_t* entries, const CompactLayout& layout,
                     bool keepCurvature, uint16_t* entryOf) {
    VList<VMinutia>& minutiae = record->SubRecord.Minutiae;
    const int32_t room = layout.Count < kVRecordMaxMinutiae ? static_cast<int32_t>(layout.Count)
                                                            : kVRecordMaxMinutiae;
    const VResult result = V_LIST_ENSURE_CAPACITY(minutiae, room);
    if (V_FAILED(result)) {
        return result;
    }
    int32_t kept = 0;
    const uint8_t* p = entries;
    for (uint32_t i = 0; i < layout.Count; ++i, p += layout.EntrySize) {
        const uint32_t w = ReadU32(p);
        const EntryPosition at = PositionOf(w, layout);
        const int32_t type = static_cast<int32_t>((w >> 8) & 3);
        if (type == 3) {
            return VErrorFail(V_E_INVALID_FORMAT); // no minutia type of this format
        }
        const uint32_t angle = w & 0xFF;
        if (angle >= 240) {
            return VErrorFail(V_E_INVALID_FORMAT); // no angle of this format
        }
        const uint8_t curvature = keepCurvature ? p[4] : 255;
        if (!at.Storable() || kept >= kVRecordMaxMinutiae) {
            continue;
        }
        GrowToHold(record, at);
        minutiae.Items[kept] = VMinutia{static_cast<uint16_t>(at.X),
                                        static_cast<uint16_t>(at.Y),
                                        type,
                                        DirectionFrom240(angle),
                                        0,
                                        curvature,
                                        255};
        entryOf[kept] = static_cast<uint16_t>(i);
        ++kept;
    }
    minutiae.Count = kept;
    return V_OK;
}

// The singular-point block at *running. Its angles are checked even when the caller skips the
// points; at most 15 of each kind are kept.
VResult ReadSingularPoints(VRecord* record, const uint8_t* buffer, uint32_t size, uint64_t* running,
                           const CompactLayout& layout, bool skip) {
    if (*running + 1 > size) {
        return VErrorFail(V_E_END_OF_STREAM);
    }
    const uint32_t count = buffer[*running];
    const uint8_t* entry = buffer + *running + 1;
    *running += 1 + 4 * static_cast<uint64_t>(count);
    if (*running > size) {
        return VErrorFail(V_E_END_OF_STREAM);
    }
    if (!skip) {
        const int32_t points = count < 15 ? static_cast<int32_t>(count) : 15;
        VResult result = V_LIST_ENSURE_CAPACITY(record->Cores, points);
        if (V_SUCCEEDED(result)) {
            result = V_LIST_ENSURE_CAPACITY(record->Deltas, points);
        }
        if (V_SUCCEEDED(result)) {
            result = V_LIST_ENSURE_CAPACITY(record->DoubleCores, points);
        }
        if (V_FAILED(result)) {
            return result;
        }
    }
    int32_t cores = 0;
    int32_t deltas = 0;
    int32_t doubleCores = 0;
    for (uint32_t i = 0; i < count; ++i, entry += 4) {
        const uint32_t w = ReadU32(entry);
        const EntryPosition at = PositionOf(w, layout);
        const uint32_t angle = w & 0xFF;
        // 255 is "no angle"; 240 to 254 are no angle of this format.
        if (angle >= 240 && angle != 255) {
            return VErrorFail(V_E_INVALID_FORMAT);
        }
        if (skip || !at.Storable()) {
            continue;
        }
        GrowToHold(record, at);
        const uint16_t px = static_cast<uint16_t>(at.X);
        const uint16_t py = static_cast<uint16_t>(at.Y);
        switch ((w >> 8) & 3) {
        case 1:
            if (cores < 15) {
                record->Cores.Items[cores++] =
                    VCore{px, py, angle == 255 ? -1 : DirectionFrom240(angle)};
            }
            break;
        case 2:
            if (doubleCores < 15) {
                record->DoubleCores.Items[doubleCores++] = VDoubleCore{px, py};
            }
            break;
        case 3:
            if (deltas < 15) {
                record->Deltas.Items[deltas++] = VDelta{px, py, -1, -1, -1};
            }
            break;
        default:
            break; // kind 0 only raises the record's size
        }
    }
    record->Cores.Count = cores;
    record->Deltas.Count = deltas;
    record->DoubleCores.Count = doubleCores;
    return V_OK;
}

// The orientation grid at *running is decoded only to find where it ends; the record keeps
// no grid.
VResult SkipOrientationGrid(const uint8_t* buffer, uint32_t size, uint64_t* running) {
    if (*running + 2 > size) {
        return VErrorFail(V_E_END_OF_STREAM);
    }
    const int32_t width = buffer[*running] + 1;
    const int32_t height = buffer[*running + 1] + 1;
    if (width > 128 || height > 128) {
        return VErrorFail(V_E_INVALID_FORMAT);
    }
    uint16_t consumed = 0;
    const VResult result =
        VDecodeOrientationRuns(buffer + *running + 2, static_cast<uint32_t>(size - (*running + 2)),
                               width, height, &consumed);
    if (V_FAILED(result)) {
        return result;
    }
    *running += 2 + static_cast<uint64_t>(consumed);
    return V_OK;
}

// The G block at *running: one byte per minutia entry, kept or not.
VResult ReadGs(VRecord* record, const uint8_t* buffer, uint32_t size, uint64_t* running,
               const CompactLayout& layout, const uint16_t* entryOf) {
    if (*running + layout.Count > size) {
        return VErrorFail(V_E_END_OF_STREAM);
    }
    const uint8_t* gs = buffer + *running;
    VList<VMinutia>& minutiae = record->SubRecord.Minutiae;
    for (int32_t k = 0; k < minutiae.Count; ++k) {
        minutiae.Items[k].G = gs[entryOf[k]];
    }
    *running += layout.Count;
    return V_OK;
}

VResult Finish(VRecordFormatInfo* info, uint64_t running) {
    if (info != nullptr) {
        info->Major = 1;
        info->Minor = 0;
        // A compact template of more than 65535 bytes reports 65535.
        info->Size = static_cast<uint16_t>(running < 0xFFFF ? running : 0xFFFF);
        info->HeaderSize = 0;
    }
    return V_OK;
}

} // namespace

// The grid's codes: 0x00 to 0x7F one cell of that direction; 0x80 + n, n + 1 cells repeating the
// last direction; 0xA0 + n, n + 1 bytes follow, each two cells of 4-bit differences; 0xC0 the end
// of the row; 0xC0 + n, n + 1 empty cells; 0xE0 the end of the grid; 0xE0 + n, the row ends and n
// empty rows follow. The record keeps no grid, so only columns and rows are followed, to find
// where the stream ends; the directions themselves are never rebuilt.
VResult VDecodeOrientationRuns(const uint8_t* data, uint32_t length, int32_t width, int32_t height,
                               uint16_t* consumed) {
    VErrorClear();
    // 64-bit bookkeeping: a stream can take more bytes than its grid has cells (a long
    // difference code at the end of a row), so nothing is sized by the cell count.
    uint64_t used = 0;
    int64_t column = 0;
    int32_t row = 0;
    while (row < height) {
        if (used + 1 > length) {
            return VErrorFail(V_E_END_OF_STREAM);
        }
        const uint32_t code = data[used++];
        bool addedCells = true;
        if (code < 0x80) {
            column += 1; // one direction
        } else if (code < 0xA0) {
            column += (code - 0x80) + 1; // the previous direction repeated
        } else if (code < 0xC0) {
            // The code byte and all its data bytes lie within the stream.
            const uint32_t count = (code - 0xA0) + 1;
            if (used + count > length) {
                return VErrorFail(V_E_END_OF_STREAM);
            }
            used += count; // two 4-bit differences per byte
            column += 2 * count;
        } else if (code == 0xC0) {
            addedCells = false;
            row += 1;
            column = 0;
        } else if (code < 0xE0) {
            column += (code - 0xC0) + 1; // empty cells
        } else {
            addedCells = false;
            if (code == 0xE0) {
                break;
            }
            row += static_cast<int32_t>(code - 0xE0) + 1;
            column = 0;
        }
        // Cells beyond the row's end are dropped, not carried into the next row.
        if (addedCells && column >= width) {
            row += 1;
            column = 0;
        }
    }
    // At most 128 rows of at most 160 bytes each: the count fits in 16 bits.
    *consumed = static_cast<uint16_t>(used);
    return V_OK;
}

VResult VRecordReadCompact(VRecord* record, const uint8_t* buffer, uint32_t size, uint32_t flags,
                           VRecordFormatInfo* info) {
    VErrorClear();
    const bool skipCurvature = (flags & V_RECORD_SKIP_CURVATURES) != 0;
    const bool skipG = (flags & V_RECORD_SKIP_GS) != 0;
    const bool skipSingularPoints = (flags & V_RECORD_SKIP_SINGULAR_POINTS) != 0;
    // The fixed part: content byte, G, origin and minutia count.
    if (size < 7) {
        return VErrorFail(V_E_END_OF_STREAM);
    }
    record->Width = 1;
    record->Height = 1;
    record->HorzResolution = 500;
    record->VertResolution = 500;
    const uint32_t content = buffer[0];
    if (content >= 16) {
        return VErrorFail(V_E_INVALID_FORMAT);
    }
    const uint32_t origin = buffer[2] | (static_cast<uint32_t>(buffer[3]) << 8) |
                            (static_cast<uint32_t>(buffer[4]) << 16);
    CompactLayout layout{};
    layout.HasCurvature = (content & 1) != 0;
    layout.HasSingularPoints = (content & 2) != 0;
    layout.HasGrid = (content & 4) != 0;
    layout.HasGBlock = (content & 8) != 0;
    layout.X0 = static_cast<int32_t>(origin >> 12) - 2048;
    layout.Y0 = static_cast<int32_t>(origin & 0xFFF) - 2048;
    layout.Count = buffer[5] | (static_cast<uint32_t>(buffer[6]) << 8);
    layout.EntrySize = layout.HasCurvature ? 5 : 4;

    const bool keepCurvature = layout.HasCurvature && !skipCurvature;
    const bool wantG = layout.HasGBlock && !skipG;
    record->MinutiaFields =
        (keepCurvature ? kVMinutiaFieldCurvature : 0) | (wantG ? kVMinutiaFieldG : 0);
    record->G = buffer[1];
    uint64_t running = 7 + static_cast<uint64_t>(layout.Count) * layout.EntrySize;
    if (running > size) {
        return VErrorFail(V_E_END_OF_STREAM);
    }
    uint16_t entryOf[kVRecordMaxMinutiae];
    VResult result = ReadMinutiae(record, buffer + 7, layout, keepCurvature, entryOf);
    if (V_FAILED(result)) {
        return result;
    }

    // Reading stops as soon as nothing wanted follows.
    const bool laterBlockWanted = wantG || layout.HasGrid;
    if (!laterBlockWanted && (!layout.HasSingularPoints || skipSingularPoints)) {
        return Finish(info, running);
    }
    if (layout.HasSingularPoints) {
        result = ReadSingularPoints(record, buffer, size, &running, layout, skipSingularPoints);
        if (V_FAILED(result)) {
            return result;
        }
    }
    if (!laterBlockWanted) {
        return Finish(info, running);
    }
    if (layout.HasGrid) {
        result = SkipOrientationGrid(buffer, size, &running);
        if (V_FAILED(result)) {
            return result;
        }
    }
    if (wantG) {
        result = ReadGs(record, buffer, size, &running, layout, entryOf);
        if (V_FAILED(result)) {
            return result;
        }
    }
    return Finish(info, running);
}
