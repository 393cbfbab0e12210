// Reading templates into the working data: the probe's sub-records with their lines and
// buckets, and a gallery template's minutiae, read afresh for every sub-record comparison.
#include "core/VError.h"
#include "matcher/VMatcherData.h"
#include "matcher/VMatcherRecord.h"
#include "records/VRecord.h"

namespace {

// The matcher never needs singular points; qualities are read but unused.
constexpr uint32_t kReadFlags = 0x70000;

// Starts from the fixed mask and adds one skip bit for each feature the parameters turn off. Probe
// and gallery reads both take their flags from here, so with the same parameters both sides come
// from records read alike.
uint32_t ReadFlags(const VMatcherParams* params) {
    uint32_t flags = kReadFlags;
    if (params->UseCurvatures == 0) {
        flags |= V_RECORD_SKIP_CURVATURES;
    }
    if (params->UseGs == 0) {
        flags |= V_RECORD_SKIP_GS;
    }
    return flags;
}

// Copies a sub-record's minutiae into the matcher's own set, field by field, since the two minutia
// types differ. The set is prepared for n entries first, and a failure there returns before
// anything is copied. With no minutiae the loop does nothing and the result is V_OK.
VResult LoadMinutiae(const VSubRecord* subRecord, VMatcherSide* side, VMatcherMinutiaSet* set) {
    const int32_t n = subRecord->Minutiae.Count;
    const VResult result = VMatcherPrepareMinutiae(side, set, n);
    if (V_FAILED(result)) {
        return result;
    }
    const VMinutia* source = subRecord->Minutiae.Items;
    VMatcherMinutia* target = set->Minutiae.Items;
    for (int32_t i = 0; i < n; ++i) {
        target[i].X = source[i].X;
        target[i].Y = source[i].Y;
        target[i].Type = source[i].Type;
        target[i].Direction = source[i].Direction;
        target[i].Quality = source[i].Quality;
        target[i].Curvature = source[i].Curvature;
        target[i].G = source[i].G;
    }
    return V_OK;
}

} // namespace

VResult VMatcherCreateWorkRecord(VRecord** ppRecord) {
    return VRecordCreate(1, 1, 1, 1, V_RECORD_REUSABLE, ppRecord);
}

void VMatcherFreeWorkRecord(VRecord* record) {
    VRecordFree(record);
}

// Loads and builds in one go, as VMatcherReadProbe does for the main sub-record. The inverted one
// takes the two steps separately so that the build can be put off.
VResult VMatcherBuildProbeLines(const VSubRecord* subRecord, VMatcherSide* side,
                                VMatcherMinutiaSet* set, VMatcherLineData* lineData,
                                uint32_t* lengthCounts, const VMatcherParams* params) {
    const VResult result = LoadMinutiae(subRecord, side, set);
    if (V_FAILED(result)) {
        return result;
    }
    return VMatcherBuildProbeLinesFromSet(side, set, lineData, lengthCounts, params);
}

// The longest gallery line worth building is derived from the probe's line data, so probeLines
// must already be built. For a sub-record still marked pending, call VMatcherEnsureProbeLines
// first.
VResult VMatcherBuildGalleryLines(const VSubRecord* subRecord, const VMatcherLineData* probeLines,
                                  VMatcherGalleryData* gallery, const VMatcherParams* params) {
    const VResult result = LoadMinutiae(subRecord, &gallery->Side, &gallery->Set);
    if (V_FAILED(result)) {
        return result;
    }
    return VMatcherBuildGalleryLinesFromSet(
        gallery, params->MinLineLength, VMatcherGalleryMaxLength(probeLines, params),
        params->MinutiaLineSectorCount, params->MinutiaLinesPerSector);
}

// Index 0 is the main sub-record, index 1 the inverted one. The minutiae are copied out of the
// work record into data->Probe because VMatcherReadGallery reads into that same record. A failure
// returns at once and can leave the probe half replaced, so its data is usable only after V_OK.
VResult VMatcherReadProbe(const void* templateData, uint32_t size, VMatcherData* data,
                          const VMatcherParams* params) {
    VRecord* record = data->WorkRecord;
    VResult result = VRecordReadFromMemory(record, static_cast<const uint8_t*>(templateData), size,
                                           ReadFlags(params), nullptr);
    if (V_FAILED(result)) {
        return result;
    }
    VMatcherProbeData& probe = data->Probe;
    // Set before the loop, because every load and build below is handed this side.
    probe.Side.Flags = record->Flags;
    const VSubRecord* subRecords[2] = {&record->SubRecord, &record->InvertedSubRecord};
    // The two sub-records are switched by different parameters: UseSubRecord for the main one, bit
    // 0 of UsedSubRecords for the inverted one. UseSubRecord = 1 with UsedSubRecords = 2 gives
    // {true, false}.
    const bool used[2] = {params->UseSubRecord != 0, (params->UsedSubRecords & 1) != 0};
    for (int i = 0; i < 2; ++i) {
        // Cleared before the unused check, so that a mark left by an earlier probe cannot make
        // VMatcherEnsureProbeLines build lines for this one.
        probe.LinesPending[i] = false;
        if (!used[i]) {
            // Nothing of an earlier probe stays reachable from an unused sub-record.
            probe.Sets[i].Minutiae.Count = 0;
            VMatcherLineDataClear(&probe.LineData[i], params->MinLineLength);
            continue;
        }
        if (i == 1) {
            // The inverted sub-record's lines wait for the first comparison that needs them,
            // in memory taken now: a failure to get it is still the start's.
            result = LoadMinutiae(subRecords[i], &probe.Side, &probe.Sets[i]);
            bool reserved = false;
            // After a failed load the reservation is skipped, and the load's own result reaches
            // the check below.
            if (V_SUCCEEDED(result)) {
                result = VMatcherReserveProbeLines(&probe.Side, &probe.Sets[i], &probe.LineData[i],
                                                   params, &reserved);
            }
            if (V_FAILED(result)) {
                return result;
            }
            if (reserved) {
                // Until the deferred build runs, the line data reads as cleared instead of showing
                // an earlier probe's lines.
                VMatcherLineDataClear(&probe.LineData[i], params->MinLineLength);
                probe.LinesPending[i] = true;
                continue;
            }
            // Reached when the reservation succeeded without setting reserved: the lines are built
            // now. The minutiae were loaded above, so only the build from the set remains.
            result = VMatcherBuildProbeLinesFromSet(&probe.Side, &probe.Sets[i], &probe.LineData[i],
                                                    data->LengthCounts, params);
        } else {
            result = VMatcherBuildProbeLines(subRecords[i], &probe.Side, &probe.Sets[i],
                                             &probe.LineData[i], data->LengthCounts, params);
        }
        if (V_FAILED(result)) {
            return result;
        }
    }
    return V_OK;
}

// Builds the lines that VMatcherReadProbe put off, and returns V_OK at once when nothing is
// pending. It works from the minutiae kept in probe.Sets, not from the work record, which may hold
// a gallery template by now.
VResult VMatcherEnsureProbeLines(VMatcherData* data, int32_t i, const VMatcherParams* params) {
    VMatcherProbeData& probe = data->Probe;
    if (!probe.LinesPending[i]) {
        return V_OK;
    }
    probe.LinesPending[i] = false;
    return VMatcherBuildProbeLinesFromSet(&probe.Side, &probe.Sets[i], &probe.LineData[i],
                                          data->LengthCounts, params);
}

// Only fills the work record and takes over its flags; VMatcherBuildGalleryLines copies the
// minutiae later, from the sub-record it is given. The record must therefore stay unchanged until
// the last comparison with this template is done.
VResult VMatcherReadGallery(const void* templateData, uint32_t size, VMatcherData* data,
                            const VMatcherParams* params) {
    VRecord* record = data->WorkRecord;
    const VResult result = VRecordReadFromMemory(record, static_cast<const uint8_t*>(templateData),
                                                 size, ReadFlags(params), nullptr);
    if (V_FAILED(result)) {
        return result;
    }
    data->Gallery.Side.Flags = record->Flags;
    return V_OK;
}
