// Identification and verification protocol, self-matching, match details and the lifetime of
// the working data.
//
// The working data is made on the first start or self-match. With LockData 0 it lives only for
// one operation (freed at the end, after a failed start, after a successful self-match); with
// LockData 1 it stays, so repeated operations reuse its storage and allocate nothing new.
#include "core/VError.h"
#include "core/VMemory.h"
#include "matcher/VMatcherData.h"

#include <cstring>

namespace {

// Capacities of the working details: the most minutiae a packed sub-record holds.

VResult AllocPairs(int32_t capacity, VMatchDetailsPart* part) {
    // Cleared before anything can fail, so the part can be freed whatever the outcome. A negative
    // capacity is not an error: the part simply gets no array.
    part->MatedPairs = nullptr;
    part->MatedPairCapacity = 0;
    if (capacity < 0) {
        return V_OK;
    }
    VMatedMinutiaPair* pairs = nullptr;
    const VResult result = VAllocArray(static_cast<uint64_t>(capacity), &pairs);
    if (V_FAILED(result)) {
        return result;
    }
    part->MatedPairs = pairs;
    part->MatedPairCapacity = capacity;
    return V_OK;
}

void FreeDataUnlessLocked(VMatcher* matcher) {
    if (matcher->LockData == 0) {
        VMatcherDataFree(matcher->Data);
        // The null pointer makes the next EnsureData build the data afresh.
        matcher->Data = nullptr;
    }
}

VResult EnsureData(VMatcher* matcher) {
    if (matcher->Data != nullptr) {
        return V_OK;
    }
    return VMatcherDataCreate(&matcher->Data);
}

// Whether the caller's part can hold the source's mated pairs.
bool FitsInto(const VMatchDetailsPart& source, const VMatchDetailsPart& target) {
    return source.MatedCount <= 0 ||
           (target.MatedPairs != nullptr && source.MatedCount <= target.MatedPairCapacity);
}

// Copies a part into the caller's details, pairs into the caller's own array (FitsInto holds).
void CopyPartInto(const VMatchDetailsPart& source, VMatchDetailsPart* target) {
    target->CenterX = source.CenterX;
    target->CenterY = source.CenterY;
    target->Rotation = source.Rotation;
    target->TranslationX = source.TranslationX;
    target->TranslationY = source.TranslationY;
    target->MatedCount = source.MatedCount;
    target->Score = source.Score;
    target->LinePairCount = source.LinePairCount;
    if (source.MatedCount > 0) {
        std::memcpy(target->MatedPairs, source.MatedPairs,
                    static_cast<size_t>(source.MatedCount) * sizeof(VMatedMinutiaPair));
    }
}

// Closes the matcher's identification without touching the last-error record.
void EndIdentification(VMatcher* matcher) {
    matcher->Identifying = 0;
    FreeDataUnlessLocked(matcher);
}

} // namespace

void VMatchDetailsPartReset(VMatchDetailsPart* part) {
    // The pair array and its capacity are left alone so that storage survives a reset; code that
    // starts with unset parts has to clear those two fields itself, as VMatcherSelfMatch does.
    part->CenterX = 0;
    part->CenterY = 0;
    part->Rotation = 0;
    part->TranslationX = 0;
    part->TranslationY = 0;
    // -1 instead of 0 lets a reset part be told from one that was compared and gave no pairs.
    part->MatedCount = -1;
    part->Score = -1;
    part->LinePairCount = -1;
}

void VMatchDetailsReset(VMatchDetails* details) {
    details->Score = 0;
    VMatchDetailsPartReset(&details->MainPart);
    VMatchDetailsPartReset(&details->InvertedPart);
}

VResult VMatcherCreateMatchDetails(int32_t mainPairCapacity, int32_t invertedPairCapacity,
                                   VMatchDetails** ppDetails) {
    VErrorClear();
    if (ppDetails == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    VMatchDetails* details = nullptr;
    // The failure path frees both pair arrays, even one that AllocPairs has not reached yet, so
    // the block must start out zeroed.
    VResult result = VCAllocArray(1, &details);
    if (V_SUCCEEDED(result)) {
        result = AllocPairs(mainPairCapacity, &details->MainPart);
    }
    if (V_SUCCEEDED(result)) {
        result = AllocPairs(invertedPairCapacity, &details->InvertedPart);
    }
    if (V_FAILED(result)) {
        VMatcherFreeMatchDetails(details);
        *ppDetails = nullptr;
        return result;
    }
    // Runs after the allocations because it sets only result fields and does not disturb the
    // arrays just attached.
    VMatchDetailsReset(details);
    *ppDetails = details;
    return V_OK;
}

void VMatchDetailsPartFree(VMatchDetailsPart* part) {
    if (part == nullptr) {
        return;
    }
    // Releases only the pair array, for parts held by value such as the ones VMatcherSelfMatch
    // fills. Clearing the pointer keeps a second call from freeing it twice.
    VFree(part->MatedPairs);
    part->MatedPairs = nullptr;
    part->MatedPairCapacity = 0;
}

void VMatcherFreeMatchDetails(VMatchDetails* details) {
    if (details == nullptr) {
        return;
    }
    // The arrays go first, since their pointers live in the block released last.
    VFree(details->MainPart.MatedPairs);
    VFree(details->InvertedPart.MatedPairs);
    VFree(details);
}

VResult VMatcherIdentifyStart(VMatcher* matcher, const void* probeTemplate, uint32_t size,
                              VMatchDetails** ppDetails) {
    VErrorClear();
    if (matcher == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    // Tested before anything is changed: an open identification keeps its probe and its data.
    if (matcher->Identifying != 0) {
        return VErrorFail(V_E_INVALID_OPERATION);
    }
    VResult result = EnsureData(matcher);
    if (V_SUCCEEDED(result)) {
        VMatcherData* data = matcher->Data;
        // The mask is built here from MaximalRotation, while the threshold and Params are passed
        // on again at each VMatcherIdentifyNext.
        VMatcherBuildRotationMask(data->RotationMask, matcher->MaximalRotation);
        result = VMatcherReadProbe(probeTemplate, size, data, &matcher->Params);
        if (V_SUCCEEDED(result) && ppDetails != nullptr) {
            const VMatcherParams& p = matcher->Params;
            // The pair arrays are sized by the probe's minutia counts, so one details object
            // serves every gallery of this identification. A sub-record that is not in use gets
            // capacity 0. CopyPartInto checks the actual counts against these capacities.
            const int32_t mainCapacity =
                p.UseSubRecord != 0 ? data->Probe.Sets[0].Minutiae.Count : 0;
            const int32_t invertedCapacity =
                (p.UsedSubRecords & 1) != 0 ? data->Probe.Sets[1].Minutiae.Count : 0;
            result = VMatcherCreateMatchDetails(mainCapacity, invertedCapacity, ppDetails);
        }
    }
    // Identifying is still 0 here, so a failed start needs no VMatcherIdentifyEnd.
    if (V_FAILED(result)) {
        FreeDataUnlessLocked(matcher);
        return result;
    }
    matcher->Identifying = 1;
    return V_OK;
}

VResult VMatcherIdentifyNext(VMatcher* matcher, const void* galleryTemplate, uint32_t size,
                             VMatchDetails* pDetails, int32_t* pScore) {
    VErrorClear();
    VResult result = V_OK;
    if (matcher == nullptr || pScore == nullptr) {
        result = VErrorFail(V_E_ARGUMENT_NULL);
    } else if (matcher->Identifying == 0 || matcher->Data == nullptr) {
        result = VErrorFail(V_E_INVALID_OPERATION);
    } else {
        VMatcherData* data = matcher->Data;
        result = VMatcherMatchGallery(data, galleryTemplate, size, matcher->MatchingThreshold,
                                      &matcher->Params);
        if (V_SUCCEEDED(result) && pDetails != nullptr) {
            // Both parts must fit before either is copied: all or nothing.
            const VMatchDetails& source = *data->Details;
            if (!FitsInto(source.MainPart, pDetails->MainPart) ||
                !FitsInto(source.InvertedPart, pDetails->InvertedPart)) {
                result = VErrorFail(V_E_ARGUMENT); // details of another identification
            } else {
                CopyPartInto(source.MainPart, &pDetails->MainPart);
                CopyPartInto(source.InvertedPart, &pDetails->InvertedPart);
                pDetails->Score = source.Score;
            }
        }
        if (V_SUCCEEDED(result)) {
            *pScore = data->Details->Score;
            return V_OK;
        }
    }
    // A failed comparison must not leave anything of the previous gallery's result behind:
    // score 0 and both parts at their reset values (the pair arrays are kept).
    if (pScore != nullptr) {
        *pScore = 0;
    }
    if (pDetails != nullptr) {
        VMatchDetailsReset(pDetails);
    }
    return result;
}

VResult VMatcherIdentifyEnd(VMatcher* matcher) {
    VErrorClear();
    if (matcher == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    if (matcher->Identifying == 0) {
        return VErrorFail(V_E_INVALID_OPERATION);
    }
    EndIdentification(matcher);
    return V_OK;
}

VResult VMatcherVerify(VMatcher* matcher, const void* template1, uint32_t size1,
                       const void* template2, uint32_t size2, VMatchDetails** ppDetails,
                       int32_t* pScore) {
    VErrorClear();
    // Kept local until the comparison has succeeded, so a failed verification never hands the
    // caller details that are already freed.
    VMatchDetails* details = nullptr;
    VResult result =
        VMatcherIdentifyStart(matcher, template1, size1, ppDetails != nullptr ? &details : nullptr);
    if (V_FAILED(result)) {
        // A refusal because another identification is open leaves that one alone.
        return result;
    }
    result = VMatcherIdentifyNext(matcher, template2, size2, details, pScore);
    // Runs on success and failure alike, before the result is looked at. VMatcherIdentifyEnd would
    // not do here: it clears the error record and would lose the reason for a failed comparison.
    EndIdentification(matcher);
    if (V_FAILED(result)) {
        VMatcherFreeMatchDetails(details);
        return result;
    }
    if (ppDetails != nullptr) {
        *ppDetails = details;
    }
    return V_OK;
}

VResult VMatcherSelfMatch(VMatcher* matcher, const void* templateData, uint32_t size,
                          int32_t maximalRotation, VMatchDetailsPart parts[2][2]) {
    VErrorClear();
    if (matcher == nullptr || parts == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    if (matcher->Identifying != 0) {
        return VErrorFail(V_E_INVALID_OPERATION);
    }
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 2; ++j) {
            // The parts may arrive uninitialised, so their pointers are overwritten without being
            // freed. A caller that reuses the array must release earlier results with
            // VMatchDetailsPartFree first.
            VMatchDetailsPartReset(&parts[i][j]);
            parts[i][j].MatedPairs = nullptr;
            parts[i][j].MatedPairCapacity = 0;
        }
    }
    VResult result = EnsureData(matcher);
    if (V_SUCCEEDED(result)) {
        result = VMatcherSelfMatchSubRecords(matcher->Data, templateData, size, maximalRotation,
                                             &matcher->Params, parts);
    }
    if (V_FAILED(result)) {
        // Nothing of a failed self-match reaches the caller; the working data stays.
        for (int i = 0; i < 2; ++i) {
            for (int j = 0; j < 2; ++j) {
                // Some parts may already have their pairs when a later one fails. The free leaves
                // a null pointer and the reset restores -1, so the caller has nothing to release.
                VMatchDetailsPartFree(&parts[i][j]);
                VMatchDetailsPartReset(&parts[i][j]);
            }
        }
        return result;
    }
    FreeDataUnlessLocked(matcher);
    return V_OK;
}
