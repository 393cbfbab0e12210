// The working data of a matcher and its parts: creation with every buffer at its starting
// size, and freeing. What the parts hold is described in VMatcherData.h.
#include "matcher/VMatcherData.h"

#include "core/VMemory.h"
#include "matcher/VMatcherRecord.h"

#include <orvella/VMatcher.h>

#include <cstddef>
#include <cstring>

namespace {

// The working details hold up to 255 mated pairs per part, as many as a sub-record has
// minutiae.
constexpr int32_t kWorkingPairCapacity = 255;

} // namespace

// Zeroing comes first so that VMatcherSideFree finds a defined state in each buffer, even in those
// a failure kept from being initialized. On failure the function releases what it got and returns
// the error. Calling it on a side that still owns buffers would lose them, because the memset
// overwrites their fields.
VResult VMatcherSideInit(VMatcherSide* side) {
    std::memset(side, 0, sizeof(*side));
    VResult result = VBufferInit(side->BestMinutia, 16, 10);
    if (V_SUCCEEDED(result)) {
        result = VBufferInit(side->BestMinutiaVotes, 16, 10);
    }
    if (V_SUCCEEDED(result)) {
        result = VBufferInit(side->BestLine, 100, 100);
    }
    if (V_SUCCEEDED(result)) {
        result = VBufferInit(side->BestLineWeight, 100, 100);
    }
    if (V_FAILED(result)) {
        VMatcherSideFree(side);
    }
    return result;
}

void VMatcherSideFree(VMatcherSide* side) {
    VBufferFree(side->BestMinutia);
    VBufferFree(side->BestMinutiaVotes);
    VBufferFree(side->BestLine);
    VBufferFree(side->BestLineWeight);
}

VResult VMatcherMinutiaSetInit(VMatcherMinutiaSet* set) {
    std::memset(set, 0, sizeof(*set));
    VResult result = VListInit(set->Minutiae, 16, 10);
    if (V_SUCCEEDED(result)) {
        // Counted in keys, not minutiae: each minutia has 8 sectors of 2 keys, so the start size
        // is 16 * 16 = 256 keys, matching the 16 minutiae of the list above.
        result = VBufferInit(set->SectorKeys, 16 * kVMatcherSectorKeys, 10 * kVMatcherSectorKeys);
    }
    if (V_FAILED(result)) {
        VMatcherMinutiaSetFree(set);
    }
    return result;
}

void VMatcherMinutiaSetFree(VMatcherMinutiaSet* set) {
    VListFree(set->Minutiae);
    VBufferFree(set->SectorKeys);
}

VResult VMatcherLineDataInit(VMatcherLineData* lineData) {
    std::memset(lineData, 0, sizeof(*lineData));
    VMatcherBuckets& b = lineData->Buckets;
    VResult result = VListInit(lineData->Lines, 100, 100);
    if (V_SUCCEEDED(result)) {
        result = VBufferInit(b.Element, 400, 400);
    }
    if (V_SUCCEEDED(result)) {
        // One entry needs three bytes, one in each plane (Length, FromAngle, ToAngle), so 1200
        // bytes go with the 400 entries of Element.
        result = VBufferInit(b.Bytes, 3 * 400, 3 * 400);
    }
    if (V_SUCCEEDED(result)) {
        result = VBufferInit(b.Ends, 100, 100);
    }
    if (V_FAILED(result)) {
        VMatcherLineDataFree(lineData);
    }
    return result;
}

// Length, FromAngle and ToAngle of the buckets point into Bytes and own nothing. They are not
// freed here and must not be used after this call.
void VMatcherLineDataFree(VMatcherLineData* lineData) {
    VMatcherBuckets& b = lineData->Buckets;
    VListFree(lineData->Lines);
    VBufferFree(b.Element);
    VBufferFree(b.Bytes);
    VBufferFree(b.Ends);
}

VResult VMatcherProbeDataInit(VMatcherProbeData* probe) {
    std::memset(probe, 0, sizeof(*probe));
    VResult result = VMatcherSideInit(&probe->Side);
    // The loop stops at the first failure, and the cleanup below then frees both sets and both
    // line data. Some of these are still zeroed and one may already have freed itself in its own
    // Init, so the Free functions have to accept both states.
    for (int i = 0; i < 2 && V_SUCCEEDED(result); ++i) {
        result = VMatcherMinutiaSetInit(&probe->Sets[i]);
        if (V_SUCCEEDED(result)) {
            result = VMatcherLineDataInit(&probe->LineData[i]);
        }
    }
    if (V_FAILED(result)) {
        VMatcherProbeDataFree(probe);
    }
    return result;
}

void VMatcherProbeDataFree(VMatcherProbeData* probe) {
    VMatcherSideFree(&probe->Side);
    for (int i = 0; i < 2; ++i) {
        VMatcherMinutiaSetFree(&probe->Sets[i]);
        VMatcherLineDataFree(&probe->LineData[i]);
    }
}

VResult VMatcherGalleryDataInit(VMatcherGalleryData* gallery) {
    std::memset(gallery, 0, sizeof(*gallery));
    VResult result = VMatcherSideInit(&gallery->Side);
    if (V_SUCCEEDED(result)) {
        result = VMatcherMinutiaSetInit(&gallery->Set);
    }
    if (V_SUCCEEDED(result)) {
        result = VListInit(gallery->Lines, 100, 100);
    }

    if (V_FAILED(result)) {
        VMatcherGalleryDataFree(gallery);
    }
    return result;
}

void VMatcherGalleryDataFree(VMatcherGalleryData* gallery) {
    VMatcherSideFree(&gallery->Side);
    VMatcherMinutiaSetFree(&gallery->Set);
    VListFree(gallery->Lines);
}

VResult VMatcherPairDataInit(VMatcherPairData* pairData) {
    std::memset(pairData, 0, sizeof(*pairData));
    VResult result = VListInit(pairData->Pairs, 100, 100);
    if (V_SUCCEEDED(result)) {
        result = VBufferInit(pairData->Votes, 100, 100);
    }
    if (V_SUCCEEDED(result)) {
        // The correspondences keep the vote matrix zero between calls.
        std::memset(pairData->Votes.Data, 0,
                    static_cast<size_t>(pairData->Votes.Length) * sizeof(uint16_t));
    }
    if (V_SUCCEEDED(result)) {
        result = VBufferInit(pairData->Candidates, 100, 100);
    }
    if (V_SUCCEEDED(result)) {
        result = VBufferInit(pairData->CandidateWeights, 100, 100);
    }
    if (V_FAILED(result)) {
        VMatcherPairDataFree(pairData);
    }
    return result;
}

void VMatcherPairDataFree(VMatcherPairData* pairData) {
    VListFree(pairData->Pairs);
    VBufferFree(pairData->Votes);
    VBufferFree(pairData->Candidates);
    VBufferFree(pairData->CandidateWeights);
}

// On success the caller owns the block and releases it with VMatcherDataFree. *ppData is written
// only then, so after a failure the caller's pointer keeps its old value.
VResult VMatcherDataCreate(VMatcherData** ppData) {
    VMatcherData* data = nullptr;
    VResult result = VCAllocArray(1, &data);
    if (V_FAILED(result)) {
        return result;
    }
    result = VMatcherCreateWorkRecord(&data->WorkRecord);
    if (V_SUCCEEDED(result)) {
        result = VMatcherProbeDataInit(&data->Probe);
    }
    if (V_SUCCEEDED(result)) {
        result = VMatcherGalleryDataInit(&data->Gallery);
    }
    if (V_SUCCEEDED(result)) {
        result = VMatcherPairDataInit(&data->PairData);
    }
    if (V_SUCCEEDED(result)) {
        result =
            VMatcherCreateMatchDetails(kWorkingPairCapacity, kWorkingPairCapacity, &data->Details);
    }
    if (V_FAILED(result)) {
        // This frees every part, including those whose Init did not run, so it depends on
        // VCAllocArray handing out a zeroed block.
        VMatcherDataFree(data);
        return result;
    }
    *ppData = data;
    return V_OK;
}

// Accepts null. The parts go in the reverse order of their creation, and the block goes last
// because the probe, gallery and pair data are embedded in it.
void VMatcherDataFree(VMatcherData* data) {
    if (data == nullptr) {
        return;
    }
    VMatcherFreeMatchDetails(data->Details);
    VMatcherPairDataFree(&data->PairData);
    VMatcherGalleryDataFree(&data->Gallery);
    VMatcherProbeDataFree(&data->Probe);
    VMatcherFreeWorkRecord(data->WorkRecord);
    VFree(data);
}
