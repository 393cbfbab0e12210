// Quality by self-matching.
#include "extractor/VExtractorQuality.h"

#include "core/VError.h"
#include "core/VMemory.h"
#include "records/VRecord.h"

#include <orvella/VRecords.h>

namespace {

// Matcher parameter ids the rating sets.
constexpr uint32_t kMatcherMode = 1000;
constexpr uint32_t kMatcherMaxTranslationError = 20201;
constexpr uint32_t kMatcherMaxRotationError = 20202;

// Halves the matcher's rotation and translation tolerances (set after the mode, whose preset
// writes them): a sub-record compared with itself or with its own inverse lies almost in
// place, so half the tolerance a second impression needs is enough.
VResult HalveTolerances(VMatcher* matcher) {
    uint8_t rotationError = 0;
    VResult result = VMatcherGetParameter(matcher, kMatcherMaxRotationError, &rotationError);
    if (V_FAILED(result)) {
        return result;
    }
    int32_t translationError = 0;
    result = VMatcherGetParameter(matcher, kMatcherMaxTranslationError, &translationError);
    if (V_FAILED(result)) {
        return result;
    }
    rotationError = static_cast<uint8_t>(rotationError >> 1);
    translationError /= 2;
    result = VMatcherSetParameter(matcher, kMatcherMaxRotationError, &rotationError);
    if (V_FAILED(result)) {
        return result;
    }
    return VMatcherSetParameter(matcher, kMatcherMaxTranslationError, &translationError);
}

// The four self-match scores of the packed record, on a matcher of the extractor's mode.
VResult SelfMatchScores(const VExtractor* extractor, const uint8_t* packed, uint32_t size,
                        int32_t scores[2][2]) {
    VMatcher* matcher = nullptr;
    VResult result = VMatcherCreate(&matcher);
    if (V_FAILED(result)) {
        return result;
    }
    // The matcher's own preset for the scanner; a mode it refuses leaves it at "General".
    (void)VMatcherSetParameter(matcher, kMatcherMode, &extractor->Mode);
    result = HalveTolerances(matcher);
    if (V_SUCCEEDED(result)) {
        VMatchDetailsPart parts[2][2] = {};
        result =
            VMatcherSelfMatch(matcher, packed, size, extractor->SelfMatchMaximalRotation, parts);
        if (V_SUCCEEDED(result)) {
            for (int i = 0; i < 2; ++i) {
                for (int j = 0; j < 2; ++j) {
                    scores[i][j] = parts[i][j].Score;
                }
            }
        }
        VSelfMatchResultFree(parts);
    }
    VMatcherFree(matcher);
    return result;
}

} // namespace

void VSelfMatchResultFree(VMatchDetailsPart parts[2][2]) {
    if (parts == nullptr) {
        return;
    }
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 2; ++j) {
            VMatchDetailsPartFree(&parts[i][j]);
        }
    }
}

uint8_t VSelfMatchQuality(const int32_t scores[2][2]) {
    int32_t sumDiag = 0;
    int32_t countDiag = 0;
    int32_t sumOff = 0;
    int32_t countOff = 0;
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 2; ++j) {
            if (scores[i][j] == -1) {
                continue;
            }
            if (i == j) {
                sumDiag += scores[i][j];
                ++countDiag;
            } else {
                sumOff += scores[i][j];
                ++countOff;
            }
        }
    }
    // 2550 x (sumOff / countOff) / (sumDiag / countDiag), rounded half up.
    const int32_t a = sumDiag * countOff;
    if (a == 0) {
        return 0;
    }
    const int32_t q = (a + 5100 * sumOff * countDiag) / (2 * a);
    return static_cast<uint8_t>(q < 255 ? q : 255);
}

VResult VExtractorComputeQuality(VExtractor* extractor, VRecord* record) {
    VErrorClear();
    if (extractor == nullptr || record == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    uint32_t size = 0;
    VResult result = VRecordGetSize(record, 0, &size);
    if (V_FAILED(result)) {
        return result;
    }
    uint8_t* packed = nullptr;
    result = VAllocArray(size, &packed);
    if (V_FAILED(result)) {
        return result;
    }
    uint32_t written = 0;
    result = VRecordSaveToMemory(record, packed, size, 0, &written);
    if (V_SUCCEEDED(result) && written != size) {
        result = VErrorFail(V_E_FAILED);
    }
    int32_t scores[2][2] = {};
    if (V_SUCCEEDED(result)) {
        result = SelfMatchScores(extractor, packed, size, scores);
    }
    VFree(packed);
    if (V_FAILED(result)) {
        return result;
    }
    if (extractor->UseQuality != 0) {
        record->Quality = VSelfMatchQuality(scores);
    }
    // The extraction may have added the inverted sub-record only to rate the record; the
    // template goes out in the size the caller asked for.
    record->Flags = extractor->TemplateSize != 0 ? kVRecordFlagInverted : 0;
    return V_OK;
}
