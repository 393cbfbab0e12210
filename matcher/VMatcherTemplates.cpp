// Reading templates into the working data and running the sub-record comparisons of one
// probe-gallery match and of a self-match.
#include "core/VError.h"
#include "matcher/VMatcherData.h"
#include "matcher/VMatcherRecord.h"
#include "records/VRecord.h"

namespace {

// The matcher never needs singular points; qualities are read but unused.
constexpr uint32_t kReadFlags = 0x70000;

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

// Copies a computed part into a self-match result with a pair array of its own.
VResult CopyPartOut(const VMatchDetailsPart& source, VMatchDetailsPart* target) {
    *target = source;
    target->MatedPairs = nullptr;
    target->MatedPairCapacity = 0;
    if (source.MatedCount < 0) {
        VMatchDetailsPartReset(target);
        return V_OK;
    }
    VMatedMinutiaPair* pairs = nullptr;
    const VResult result = VAllocArray(static_cast<uint64_t>(source.MatedCount), &pairs);
    if (V_FAILED(result)) {
        return result;
    }
    for (int32_t k = 0; k < source.MatedCount; ++k) {
        pairs[k] = source.MatedPairs[k];
    }
    target->MatedPairs = pairs;
    target->MatedPairCapacity = source.MatedCount;
    return V_OK;
}

// One probe sub-record (NULL: none) against the gallery's sub-records, copied out.
VResult MatchAndCopyDetails(VMatcherData* data, const VMatcherMinutiaSet* probeSet,
                            const VMatcherLineData* probeLines, const VMatcherParams* params,
                            VMatchDetailsPart out[2]) {
    VMatchDetails* details = data->Details;
    VMatchDetailsReset(details);
    VResult result = V_OK;
    if (probeSet != nullptr) {
        if (params->UseSubRecord != 0) {
            result =
                VMatcherMatchSubRecords(data, probeSet, probeLines, &data->WorkRecord->SubRecord,
                                        params, &details->MainPart);
        }
        if (V_SUCCEEDED(result) && (params->UsedSubRecords & 1) != 0 &&
            (data->Gallery.Side.Flags & 1) != 0) {
            result = VMatcherMatchSubRecords(data, probeSet, probeLines,
                                             &data->WorkRecord->InvertedSubRecord, params,
                                             &details->InvertedPart);
        }
    }
    if (V_SUCCEEDED(result)) {
        result = CopyPartOut(details->MainPart, &out[0]);
    }
    if (V_SUCCEEDED(result)) {
        result = CopyPartOut(details->InvertedPart, &out[1]);
    }
    return result;
}

} // namespace

VResult VMatcherCreateWorkRecord(VRecord** ppRecord) {
    return VRecordCreate(1, 1, 1, 1, V_RECORD_REUSABLE, ppRecord);
}

void VMatcherFreeWorkRecord(VRecord* record) {
    VRecordFree(record);
}

VResult VMatcherBuildProbeLines(const VSubRecord* subRecord, VMatcherSide* side,
                                VMatcherMinutiaSet* set, VMatcherLineData* lineData,
                                uint32_t* lengthCounts, const VMatcherParams* params) {
    const VResult result = LoadMinutiae(subRecord, side, set);
    if (V_FAILED(result)) {
        return result;
    }
    return VMatcherBuildProbeLinesFromSet(side, set, lineData, lengthCounts, params);
}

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

VResult VMatcherReadProbe(const void* templateData, uint32_t size, VMatcherData* data,
                          const VMatcherParams* params) {
    VRecord* record = data->WorkRecord;
    VResult result = VRecordReadFromMemory(record, static_cast<const uint8_t*>(templateData), size,
                                           ReadFlags(params), nullptr);
    if (V_FAILED(result)) {
        return result;
    }
    VMatcherProbeData& probe = data->Probe;
    probe.Side.Flags = record->Flags;
    const VSubRecord* subRecords[2] = {&record->SubRecord, &record->InvertedSubRecord};
    const bool used[2] = {params->UseSubRecord != 0, (params->UsedSubRecords & 1) != 0};
    for (int i = 0; i < 2; ++i) {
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
            if (V_SUCCEEDED(result)) {
                result = VMatcherReserveProbeLines(&probe.Side, &probe.Sets[i], &probe.LineData[i],
                                                   params, &reserved);
            }
            if (V_FAILED(result)) {
                return result;
            }
            if (reserved) {
                VMatcherLineDataClear(&probe.LineData[i], params->MinLineLength);
                probe.LinesPending[i] = true;
                continue;
            }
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

VResult VMatcherEnsureProbeLines(VMatcherData* data, int32_t i, const VMatcherParams* params) {
    VMatcherProbeData& probe = data->Probe;
    if (!probe.LinesPending[i]) {
        return V_OK;
    }
    probe.LinesPending[i] = false;
    return VMatcherBuildProbeLinesFromSet(&probe.Side, &probe.Sets[i], &probe.LineData[i],
                                          data->LengthCounts, params);
}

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

VResult VMatcherMatchSubRecords(VMatcherData* data, const VMatcherMinutiaSet* probeSet,
                                const VMatcherLineData* probeLines, const VSubRecord* gallery,
                                const VMatcherParams* params, VMatchDetailsPart* part) {
    part->Score = 0;
    part->LinePairCount = 0;
    part->MatedCount = 0;
    // Read afresh for every comparison: the alignment moves the gallery minutiae.
    const VResult result = VMatcherBuildGalleryLines(gallery, probeLines, &data->Gallery, params);
    if (V_FAILED(result)) {
        return result;
    }
    return VMatcherMatchLinedSubRecords(data, probeSet, probeLines, params, part);
}

VResult VMatcherMatchGallery(VMatcherData* data, const void* templateData, uint32_t size,
                             int32_t threshold, const VMatcherParams* params) {
    VResult result = VMatcherReadGallery(templateData, size, data, params);
    if (V_FAILED(result)) {
        return result;
    }
    VMatchDetails* details = data->Details;
    VMatchDetailsReset(details);
    int32_t lo = 0, hi = 0;
    result = VMatcherSubRecordBounds(params, &lo, &hi);
    if (V_FAILED(result)) {
        return result;
    }
    const VRecord* record = data->WorkRecord;
    const bool bothInverted =
        (data->Probe.Side.Flags & 1) != 0 && (data->Gallery.Side.Flags & 1) != 0;
    VMatcherScoreInputs inputs{0, 0, false, false, bothInverted};
    if (params->UseSubRecord != 0) {
        result = VMatcherMatchSubRecords(data, &data->Probe.Sets[0], &data->Probe.LineData[0],
                                         &record->SubRecord, params, &details->MainPart);
        if (V_FAILED(result)) {
            return result;
        }
        inputs.MainScore = details->MainPart.Score;
        inputs.MainMatched = true;
    }
    // A main score outside [lo, hi] decides alone.
    const bool mainInBounds =
        params->UseSubRecord == 0 || (inputs.MainScore >= lo && inputs.MainScore <= hi);
    if (mainInBounds && (params->UsedSubRecords & 1) != 0 && bothInverted) {
        result = VMatcherEnsureProbeLines(data, 1, params);
        if (V_FAILED(result)) {
            return result;
        }
        result =
            VMatcherMatchSubRecords(data, &data->Probe.Sets[1], &data->Probe.LineData[1],
                                    &record->InvertedSubRecord, params, &details->InvertedPart);
        if (V_FAILED(result)) {
            return result;
        }
        inputs.InvertedScore = details->InvertedPart.Score;
        inputs.InvertedMatched = true;
    }
    details->Score = VMatcherCombineScores(params, &inputs, threshold);
    return V_OK;
}

VResult VMatcherSelfMatchSubRecords(VMatcherData* data, const void* templateData, uint32_t size,
                                    int32_t maximalRotation, const VMatcherParams* params,
                                    VMatchDetailsPart parts[2][2]) {
    VMatcherBuildRotationMask(data->RotationMask, maximalRotation);
    VResult result = VMatcherReadProbe(templateData, size, data, params);
    if (V_SUCCEEDED(result)) {
        result = VMatcherReadGallery(templateData, size, data, params);
    }
    if (V_FAILED(result)) {
        return result;
    }
    result = VMatcherEnsureProbeLines(data, 1, params);
    if (V_FAILED(result)) {
        return result;
    }
    VMatcherProbeData& probe = data->Probe;
    const VMatcherMinutiaSet* mainSet = params->UseSubRecord != 0 ? &probe.Sets[0] : nullptr;
    const VMatcherMinutiaSet* invertedSet =
        ((params->UsedSubRecords & 1) != 0 && (probe.Side.Flags & 1) != 0) ? &probe.Sets[1]
                                                                           : nullptr;
    result = MatchAndCopyDetails(data, mainSet, &probe.LineData[0], params, parts[0]);
    if (V_SUCCEEDED(result)) {
        result = MatchAndCopyDetails(data, invertedSet, &probe.LineData[1], params, parts[1]);
    }
    return result;
}
