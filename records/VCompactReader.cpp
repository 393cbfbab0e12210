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

constexpr int32_t kEmptyCell = 126;

// Angles of this format have 240 steps per turn; rounded to 256.
uint8_t DirectionFrom240(uint32_t angle) {
    return static_cast<uint8_t>((angle * 256 + 120) / 240);
}

uint32_t ReadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

int32_t WrapDirection(int32_t value) {
    if (value >= 120) {
        return value - 120;
    }
    if (value < 0) {
        return value + 120;
    }
    return value;
}

} // namespace

VResult VDecodeOrientationRuns(const uint8_t* data, uint32_t length, int32_t width, int32_t height,
                               uint16_t* consumed) {
    VErrorClear();
    // 64-bit bookkeeping: a stream can take more bytes than its grid has cells (a long
    // difference code at the end of a row), so nothing is sized by the cell count.
    uint64_t used = 0;
    int64_t column = 0;
    int32_t row = 0;
    int32_t last = kEmptyCell;
    while (row < height) {
        if (used + 1 > length) {
            return VErrorFail(V_E_END_OF_STREAM);
        }
        const uint32_t code = data[used++];
        bool addedCells = true;
        if (code < 0x80) {
            last = static_cast<int32_t>(code);
            column += 1;
        } else if (code < 0xA0) {
            column += (code - 0x80) + 1;
        } else if (code < 0xC0) {
            // The code byte and all its data bytes lie within the stream.
            const uint32_t count = (code - 0xA0) + 1;
            if (used + count > length) {
                return VErrorFail(V_E_END_OF_STREAM);
            }
            for (uint32_t i = 0; i < count; ++i) {
                const uint32_t pair = data[used++];
                last = WrapDirection(last + static_cast<int32_t>(pair >> 4) - 8);
                last = WrapDirection(last + static_cast<int32_t>(pair & 15) - 8);
            }
            column += 2 * count;
        } else if (code == 0xC0) {
            addedCells = false;
            row += 1;
            column = 0;
            last = kEmptyCell;
        } else if (code < 0xE0) {
            column += (code - 0xC0) + 1;
            last = kEmptyCell;
        } else {
            addedCells = false;
            if (code == 0xE0) {
                break;
            }
            row += static_cast<int32_t>(code - 0xE0) + 1;
            column = 0;
            last = kEmptyCell;
        }
        // Cells beyond the row's end are dropped, not carried into the next row.
        if (addedCells && column >= width) {
            row += 1;
            column = 0;
            last = kEmptyCell;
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
    const bool hasCurvature = (content & 1) != 0;
    const bool hasSingularPoints = (content & 2) != 0;
    const bool hasGrid = (content & 4) != 0;
    const bool hasGBlock = (content & 8) != 0;
    const bool wantG = hasGBlock && !skipG;
    record->MinutiaFields = (hasCurvature && !skipCurvature ? kVMinutiaFieldCurvature : 0) |
                            (wantG ? kVMinutiaFieldG : 0);
    // Reading stops as soon as nothing wanted follows.
    const bool stopAfterMinutiae = !wantG && !hasGrid && (!hasSingularPoints || skipSingularPoints);
    const bool stopAfterSingularPoints = !wantG && !hasGrid;

    record->G = buffer[1];
    const uint32_t origin = buffer[2] | (static_cast<uint32_t>(buffer[3]) << 8) |
                            (static_cast<uint32_t>(buffer[4]) << 16);
    // Positions are signed: an origin below 0 can put features at negative positions.
    const int32_t x0 = static_cast<int32_t>(origin >> 12) - 2048;
    const int32_t y0 = static_cast<int32_t>(origin & 0xFFF) - 2048;
    const uint32_t n = buffer[5] | (static_cast<uint32_t>(buffer[6]) << 8);
    const uint32_t entrySize = hasCurvature ? 5 : 4;
    uint64_t running = 7 + static_cast<uint64_t>(n) * entrySize;
    if (running > size) {
        return VErrorFail(V_E_END_OF_STREAM);
    }

    VList<VMinutia>& minutiae = record->SubRecord.Minutiae;
    const int32_t room = n < kVRecordMaxMinutiae ? static_cast<int32_t>(n) : kVRecordMaxMinutiae;
    VResult result = V_LIST_ENSURE_CAPACITY(minutiae, room);
    if (V_FAILED(result)) {
        return result;
    }
    // The entry index of each kept minutia, to give it the G byte of its own entry.
    uint16_t entryOf[kVRecordMaxMinutiae];
    int32_t kept = 0;
    const uint8_t* p = buffer + 7;
    for (uint32_t i = 0; i < n; ++i, p += entrySize) {
        const uint32_t w = ReadU32(p);
        const int32_t x = x0 + static_cast<int32_t>(w >> 21);
        const int32_t y = y0 + static_cast<int32_t>((w >> 10) & 2047);
        const int32_t type = static_cast<int32_t>((w >> 8) & 3);
        if (type == 3) {
            return VErrorFail(V_E_INVALID_FORMAT);
        }
        const uint32_t angle = w & 0xFF;
        if (angle >= 240) {
            return VErrorFail(V_E_INVALID_FORMAT);
        }
        const uint8_t curvature = hasCurvature && !skipCurvature ? p[4] : 255;
        if (x < 0 || x > 2047 || y < 0 || y > 2047 || kept >= kVRecordMaxMinutiae) {
            continue;
        }
        if (record->Width < x + 1) {
            record->Width = static_cast<uint16_t>(x + 1);
        }
        if (record->Height < y + 1) {
            record->Height = static_cast<uint16_t>(y + 1);
        }
        minutiae.Items[kept] = VMinutia{static_cast<uint16_t>(x),
                                        static_cast<uint16_t>(y),
                                        type,
                                        DirectionFrom240(angle),
                                        0,
                                        curvature,
                                        255};
        entryOf[kept] = static_cast<uint16_t>(i);
        ++kept;
    }
    minutiae.Count = kept;

    if (!stopAfterMinutiae) {
        if (hasSingularPoints) {
            if (running + 1 > size) {
                return VErrorFail(V_E_END_OF_STREAM);
            }
            const uint32_t count = buffer[running];
            const uint8_t* entry = buffer + running + 1;
            running += 1 + 4 * static_cast<uint64_t>(count);
            if (running > size) {
                return VErrorFail(V_E_END_OF_STREAM);
            }
            if (!skipSingularPoints) {
                const int32_t points = count < 15 ? static_cast<int32_t>(count) : 15;
                result = V_LIST_ENSURE_CAPACITY(record->Cores, points);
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
                const int32_t x = x0 + static_cast<int32_t>(w >> 21);
                const int32_t y = y0 + static_cast<int32_t>((w >> 10) & 2047);
                const uint32_t angle = w & 0xFF;
                // 255 is "no angle"; 240 to 254 are no angle of this format.
                if (angle >= 240 && angle != 255) {
                    return VErrorFail(V_E_INVALID_FORMAT);
                }
                if (skipSingularPoints || x < 0 || x > 2047 || y < 0 || y > 2047) {
                    continue;
                }
                if (record->Width < x + 1) {
                    record->Width = static_cast<uint16_t>(x + 1);
                }
                if (record->Height < y + 1) {
                    record->Height = static_cast<uint16_t>(y + 1);
                }
                const uint16_t px = static_cast<uint16_t>(x);
                const uint16_t py = static_cast<uint16_t>(y);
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
                    break;
                }
            }
            record->Cores.Count = cores;
            record->Deltas.Count = deltas;
            record->DoubleCores.Count = doubleCores;
        }
        if (!stopAfterSingularPoints) {
            if (hasGrid) {
                if (running + 2 > size) {
                    return VErrorFail(V_E_END_OF_STREAM);
                }
                const int32_t width = buffer[running] + 1;
                const int32_t height = buffer[running + 1] + 1;
                if (width > 128 || height > 128) {
                    return VErrorFail(V_E_INVALID_FORMAT);
                }
                uint16_t consumed = 0;
                result = VDecodeOrientationRuns(buffer + running + 2,
                                                static_cast<uint32_t>(size - (running + 2)), width,
                                                height, &consumed);
                if (V_FAILED(result)) {
                    return result;
                }
                running += 2 + static_cast<uint64_t>(consumed);
            }
            if (wantG) {
                if (running + n > size) {
                    return VErrorFail(V_E_END_OF_STREAM);
                }
                const uint8_t* gs = buffer + running;
                for (int32_t k = 0; k < kept; ++k) {
                    minutiae.Items[k].G = gs[entryOf[k]];
                }
                running += n;
            }
        }
    }
    if (info != nullptr) {
        info->Major = 1;
        info->Minor = 0;
        // A compact template of more than 65535 bytes reports 65535.
        info->Size = static_cast<uint16_t>(running < 0xFFFF ? running : 0xFFFF);
        info->HeaderSize = 0;
    }
    return V_OK;
}
