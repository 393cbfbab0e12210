// Scores: the surviving pair weight of one sub-record comparison becomes a part score, and the
// main and inverted part scores of a comparison combine into the similarity.
//
// Parameters without a maximum (weights, bounds, K values) can make products and sums leave
// 32 bits: they are computed wide and every stored intermediate saturates at INT32_MAX. With
// the preset values nothing saturates and the results are the 32-bit ones.
#include "matcher/VMatcherData.h"

namespace {

// Clamps instead of wrapping, so an oversized product stays a very large score and cannot turn
// negative.
int32_t Saturate(int64_t value) {
    return value > INT32_MAX ? INT32_MAX
                             : (value < INT32_MIN ? INT32_MIN : static_cast<int32_t>(value));
}

int32_t Saturate128(__int128 value) {
    return value > INT32_MAX ? INT32_MAX
                             : (value < INT32_MIN ? INT32_MIN : static_cast<int32_t>(value));
}

} // namespace

// The pair weight counts once per side, and a side with more than L lines has its share scaled by
// L / lines, so large templates do not score high by size alone. With L = 100, weight 300, 200
// probe lines and 50 gallery lines, the shares are 150 and 300. Their sum 450 is multiplied by q /
// 1000 and rounded: 450 for q = 1000, 900 for q = 2000.
int32_t VMatcherPartScore(const VMatcherParams* params, int32_t weight, int32_t probeLines,
                          int32_t galleryLines) {
    const int64_t q = params->NormalizeScore != 0 ? params->K : 1000;
    const int64_t L = params->LineCountThreshold;
    const int64_t W = weight;
    const int64_t aP = probeLines > L ? (L * W) / probeLines : W;
    const int64_t aG = galleryLines > L ? (L * W) / galleryLines : W;
    return Saturate128((static_cast<__int128>(aP + aG) * q + 500) / 1000);
}

// Gives the inclusive range of main part scores for which VMatcherMatchGallery goes on to the
// inverted sub-records. With normalization the parameters are used as they are.
VResult VMatcherSubRecordBounds(const VMatcherParams* params, int32_t* pLo, int32_t* pHi) {
    int32_t lo = params->SubRecordUseMinScore;
    int32_t hi = params->SubRecordUseMaxScore;
    if (params->NormalizeScore == 0) {
        // Without normalization part scores are on the 1000 scale, not K's.
        if (params->K == 0) {
            // K is the divisor below. The outputs are left unwritten on this failure.
            return VErrorFail(V_E_ARGUMENT);
        }
        const __int128 k = params->K;
        const __int128 w = params->SubRecordWeight;
        // Computes bound * weight * 1000 / K, doubled above and below so that adding K rounds to
        // nearest. For K = 2000, weight 3 and bound 5 this is 32000 / 4000 = 8, from an exact 7.5.
        lo = Saturate128((k + w * lo * 2000) / (2 * k));
        hi = Saturate128((k + w * hi * 2000) / (2 * k));
    }
    *pLo = lo;
    *pHi = hi;
    return V_OK;
}

// Takes the weighted mean of the parts that were matched. A part that was not matched adds neither
// score nor weight, so skipping it does not pull the mean down. Main 600 at weight 3 and inverted
// 300 at weight 1 give S = 2100, N = 4 and a score of 525.
int32_t VMatcherCombineScores(const VMatcherParams* params, const VMatcherScoreInputs* inputs,
                              int32_t threshold) {
    int64_t S = 0;
    int64_t N = 0;
    if (inputs->MainMatched) {
        S = Saturate(static_cast<int64_t>(inputs->MainScore) * params->SubRecordWeight);
        N = params->SubRecordWeight;
    }
    if (inputs->InvertedMatched) {
        S = Saturate(S + Saturate(static_cast<int64_t>(inputs->InvertedScore) *
                                  params->InvertedSubRecordWeight));
        N += params->InvertedSubRecordWeight;
    }
    // N is 0 when no part was matched or the weights sum to 0; the score is then 0 instead of a
    // division by zero.
    int64_t score = N != 0 ? (2 * S + N) / (2 * N) : 0;
    if (params->NormalizeScore != 0) {
        // The choice rests on what both templates contain, not on InvertedMatched: when the main
        // score lies out of bounds and the inverted comparison is skipped, LargeK still applies.
        const bool large = params->UseSubRecord != 0 && (params->UsedSubRecords & 1) != 0 &&
                           inputs->BothHaveInverted;
        const int64_t k = large ? params->LargeK : params->SmallK;
        score = Saturate((score * k + 500) / 1000);
    }
    return score < threshold ? 0 : static_cast<int32_t>(score);
}
