// Checks shared by the record fuzz targets: which result codes a reader may give, and that a
// record it read survives packing and reading back.
#pragma once

#include "records/VRecord.h"

#include <orvella/VRecords.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace fuzzrecord {

[[noreturn]] inline void Fail(const char* what, int value) {
    std::fprintf(stderr, "record fuzz check failed: %s (%d)\n", what, value);
    std::abort();
}

// The codes the readers document: success, a truncated or malformed template, and the list
// growth's own failures.
inline void CheckReadResult(VResult result) {
    if (result != V_OK && result != V_E_END_OF_STREAM && result != V_E_INVALID_FORMAT &&
        result != V_E_OUT_OF_MEMORY && result != V_E_ARGUMENT_OUT_OF_RANGE) {
        Fail("unexpected read result", result);
    }
}

inline bool SameMinutiae(const VSubRecord& a, const VSubRecord& b) {
    if (a.HeaderByte != b.HeaderByte || a.Minutiae.Count != b.Minutiae.Count) {
        return false;
    }
    for (int32_t i = 0; i < a.Minutiae.Count; ++i) {
        const VMinutia& m = a.Minutiae.Items[i];
        const VMinutia& n = b.Minutiae.Items[i];
        if (m.X != n.X || m.Y != n.Y || m.Type != n.Type || m.Direction != n.Direction ||
            m.Quality != n.Quality || m.Curvature != n.Curvature || m.G != n.G) {
            return false;
        }
    }
    return true;
}

inline bool SameRecord(const VRecord* a, const VRecord* b) {
    if (a->Width != b->Width || a->Height != b->Height || a->HorzResolution != b->HorzResolution ||
        a->VertResolution != b->VertResolution || a->FieldA != b->FieldA ||
        a->FieldB != b->FieldB || a->FieldC != b->FieldC || a->Quality != b->Quality ||
        a->G != b->G || a->Kind != b->Kind || a->Flags != b->Flags ||
        a->MinutiaFields != b->MinutiaFields || !SameMinutiae(a->SubRecord, b->SubRecord)) {
        return false;
    }
    if ((a->Flags & kVRecordFlagInverted) != 0 &&
        !SameMinutiae(a->InvertedSubRecord, b->InvertedSubRecord)) {
        return false;
    }
    if (a->Cores.Count != b->Cores.Count || a->Deltas.Count != b->Deltas.Count ||
        a->DoubleCores.Count != b->DoubleCores.Count) {
        return false;
    }
    for (int32_t i = 0; i < a->Cores.Count; ++i) {
        const VCore& c = a->Cores.Items[i];
        const VCore& d = b->Cores.Items[i];
        if (c.X != d.X || c.Y != d.Y || c.Angle != d.Angle) {
            return false;
        }
    }
    for (int32_t i = 0; i < a->Deltas.Count; ++i) {
        const VDelta& c = a->Deltas.Items[i];
        const VDelta& d = b->Deltas.Items[i];
        if (c.X != d.X || c.Y != d.Y || c.Angle1 != d.Angle1 || c.Angle2 != d.Angle2 ||
            c.Angle3 != d.Angle3) {
            return false;
        }
    }
    for (int32_t i = 0; i < a->DoubleCores.Count; ++i) {
        const VDoubleCore& c = a->DoubleCores.Items[i];
        const VDoubleCore& d = b->DoubleCores.Items[i];
        if (c.X != d.X || c.Y != d.Y) {
            return false;
        }
    }
    return true;
}

// A record that a reader accepted packs again and reads back equal, unless the writer
// refuses it (the reader accepts a few features that the writer does not).
inline void CheckRoundTrip(const VRecord* record) {
    uint32_t size = 0;
    VResult result = VRecordGetSize(record, 0, &size);
    if (result != V_OK) {
        Fail("measuring a record that was read", result);
    }
    std::vector<uint8_t> bytes(size);
    uint32_t written = 0;
    result = VRecordSaveToMemory(record, bytes.data(), size, 0, &written);
    if (result == V_E_ARGUMENT) {
        return;
    }
    if (result != V_OK || written != size) {
        Fail("packing a record that was read", result);
    }
    VRecord* again = nullptr;
    result = VRecordCreateFromMemory(bytes.data(), size, 0, nullptr, &again);
    if (result != V_OK) {
        Fail("reading back a packed record", result);
    }
    if (!SameRecord(record, again)) {
        Fail("record read back differs", 0);
    }
    VRecordFree(again);
}

} // namespace fuzzrecord
