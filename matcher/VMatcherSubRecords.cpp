// The comparisons of a match: one probe sub-record against one gallery sub-record (gallery
// lines, pairing, alignment, part score and mated pairs), a gallery template against the probe
// with the sub-record bounds deciding whether the inverted sub-records are compared, and the
// four sub-record comparisons of a self-match.
#include "core/VError.h"
#include "core/VMemory.h"
#include "matcher/VMatcherData.h"
#include "matcher/VMatcherRecord.h"
#include "records/VRecord.h"

namespace {

// Copies a computed part into a self-match result with a pair array of its own.
VResult CopyPartOut(const VMatchDetailsPart& source, VMatchDetailsPart* target) {
    *target = source;
    // The struct copy above also copied the source's array pointer. It is cleared before any step
    // that can fail, because VMatcherSelfMatch frees every part after a failure and would
    // otherwise free the working details' array.
    target->MatedPairs = nullptr;
    target->MatedPairCapacity = 0;
    // A count of -1 marks a comparison that did not run, and such a part goes out at its reset
    // values with no array. A count of 0 comes from a comparison that ran without mated pairs and
    // keeps its score.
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
    // Both probe rows of a self-match share these working details, so the reset keeps the first
    // row's results out of the second. A comparison skipped below stays at -1.
    VMatchDetails* details = data->Details;
    VMatchDetailsReset(details);
    VResult result = V_OK;
    if (probeSet != nullptr) {
        if (params->UseSubRecord != 0) {
            result =
                VMatcherMatchSubRecords(data, probeSet, probeLines, &data->WorkRecord->SubRecord,
                                        params, &details->MainPart);
        }
        // Only the gallery's flag is tested here; the caller has already expressed a missing probe
        // sub-record as a null probeSet.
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

// Expects the gallery lines to be in data->Gallery already. The weight from the pairing goes
// through the alignment by pointer, so the score may only be computed after both.
VResult VMatcherMatchLinedSubRecords(VMatcherData* data, const VMatcherMinutiaSet* probeSet,
                                     const VMatcherLineData* probeLines,
                                     const VMatcherParams* params, VMatchDetailsPart* part) {
    VMatcherGalleryData* gallery = &data->Gallery;
    const int32_t P = probeLines->Lines.Count / 2;
    const int32_t G = gallery->Lines.Count;
    VResult result = V_OK;

    int32_t weight = 0;
    result =
        VMatcherPairLines(&data->PairData, &data->Probe.Side, probeLines, gallery, params, &weight);
    if (V_FAILED(result)) {
        return result;
    }
    result = VMatcherAlign(data, probeSet, params, part, &weight);
    if (V_FAILED(result)) {
        return result;
    }
    // For example, with NormalizeScore 0, LineCountThreshold 20, weight 300, P 40 and G 20, the
    // probe share is 20 * 300 / 40 = 150, the gallery share stays 300 and the score is 450.
    part->Score = VMatcherPartScore(params, weight, P, G);
    part->LinePairCount = data->PairData.Pairs.Count;

    // Mated pairs: the mutual best minutiae of the last correspondence vote.
    const uint32_t* pBest = data->Probe.Side.BestMinutia.Data;
    const uint32_t* gBest = gallery->Side.BestMinutia.Data;
    int32_t mated = 0;
    for (int32_t i = 0; i < probeSet->Minutiae.Count; ++i) {
        const uint32_t j = pBest[i];
        // The kVMatcherNoIndex test must come first, since j then indexes gBest. If pBest[5] is 9,
        // the pair counts only when gBest[9] is 5, so no minutia of either side appears in two
        // pairs.
        if (j == kVMatcherNoIndex || gBest[j] != static_cast<uint32_t>(i)) {
            continue;
        }
        if (mated >= part->MatedPairCapacity || part->MatedPairs == nullptr) {
            return VErrorFail(V_E_ARGUMENT);
        }
        part->MatedPairs[mated].ProbeIndex = i;
        part->MatedPairs[mated].GalleryIndex = static_cast<int32_t>(j);
        ++mated;
    }
    part->MatedCount = mated;
    return V_OK;
}

VResult VMatcherMatchSubRecords(VMatcherData* data, const VMatcherMinutiaSet* probeSet,
                                const VMatcherLineData* probeLines, const VSubRecord* gallery,
                                const VMatcherParams* params, VMatchDetailsPart* part) {
    // Zeros replace the reset value -1, so a comparison that ran and found nothing differs from
    // one that was skipped.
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
    // With NormalizeScore 0, K 500, SubRecordWeight 1 and a minimum of 30, lo becomes (500 +
    // 60000) / 1000 = 60. K 0 fails here, before any comparison.
    result = VMatcherSubRecordBounds(params, &lo, &hi);
    if (V_FAILED(result)) {
        return result;
    }
    // The work record holds the gallery template by now; the probe's side comes from data->Probe
    // alone.
    const VRecord* record = data->WorkRecord;
    const bool bothInverted =
        (data->Probe.Side.Flags & 1) != 0 && (data->Gallery.Side.Flags & 1) != 0;
    // bothInverted is passed on even if the bounds later skip the inverted comparison, so it can
    // still select LargeK over SmallK when the score is normalized.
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
        // Requested only once the inverted comparison is certain to run, and before LineData[1] is
        // used.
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
    // Main 400 at weight 3 and inverted 200 at weight 1 give (2 * 1400 + 4) / 8 = 350 before
    // normalization. A final score below the threshold becomes 0.
    details->Score = VMatcherCombineScores(params, &inputs, threshold);
    return V_OK;
}

VResult VMatcherSelfMatchSubRecords(VMatcherData* data, const void* templateData, uint32_t size,
                                    int32_t maximalRotation, const VMatcherParams* params,
                                    VMatchDetailsPart parts[2][2]) {
    // Uses the call's own rotation limit; VMatcherIdentifyStart rebuilds the mask from the
    // matcher's setting.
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
    // A null set leaves its whole row of parts at the reset values.
    const VMatcherMinutiaSet* mainSet = params->UseSubRecord != 0 ? &probe.Sets[0] : nullptr;
    const VMatcherMinutiaSet* invertedSet =
        ((params->UsedSubRecords & 1) != 0 && (probe.Side.Flags & 1) != 0) ? &probe.Sets[1]
                                                                           : nullptr;
    // The first index of parts is the probe sub-record, the second the gallery's, with 0 for main
    // and 1 for inverted. If the second row fails, the first already owns arrays, which
    // VMatcherSelfMatch frees.
    result = MatchAndCopyDetails(data, mainSet, &probe.LineData[0], params, parts[0]);
    if (V_SUCCEEDED(result)) {
        result = MatchAndCopyDetails(data, invertedSet, &probe.LineData[1], params, parts[1]);
    }
    return result;
}
