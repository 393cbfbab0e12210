// Line pairing: each gallery line against the probe lines of similar relative angles, weighted
// by the differences of length and angles and by the agreement of the minutiae at both ends;
// only mutual best pairs are kept.
//
// The arithmetic is 64-bit so that no parameter value the tree allows can overflow it; with the
// preset values every intermediate fits 32 bits and the results are the same.
#include "matcher/VMatcherData.h"
#include "platform/CpuFeatures.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace {

inline int32_t Fold(int32_t difference) {
    const int32_t d = difference & 0xFF;
    return d <= 128 ? d : 256 - d;
}

inline int32_t Abs(int32_t v) {
    return v < 0 ? -v : v;
}

// Truncated division by a fixed d >= 1 for every n < 2^32 as a multiplication: with
// L = ceil(log2 d), M = ceil(2^(32 + L) / d) exceeds 2^(32 + L) / d by less than 2^L / d, which
// keeps n M / 2^(32 + L) below the next integer above n / d.
struct Reciprocal {
    uint64_t M;
    int32_t Shift;
};

Reciprocal MakeReciprocal(uint64_t d) {
    int32_t L = 0;
    while ((1ull << L) < d) {
        ++L;
    }
    const int32_t shift = 32 + L;
    const unsigned __int128 scale = static_cast<unsigned __int128>(1) << shift;
    return Reciprocal{static_cast<uint64_t>((scale + d - 1) / d), shift};
}

inline int64_t Quotient(uint64_t n, const Reciprocal& r) {
    return static_cast<int64_t>((static_cast<unsigned __int128>(n) * r.M) >> r.Shift);
}

// The filter's terms in 32 bits: cL is 0 for every T above 959, and below that nothing they add
// up to leaves 20 bits; x >= 336 is s >= 1.
struct FilterTerms {
    int32_t R;
    int32_t TLimit; // T, at most 255
    int32_t TwoR2;  // 2 (R + 1)
    int32_t CA;
    int32_t CL;
    int32_t Tp1; // T + 1, 0 when cL is 0
};

FilterTerms MakeTerms(int64_t T, int32_t R, int64_t cA, int64_t cL) {
    return FilterTerms{R,
                       T > 255 ? 255 : static_cast<int32_t>(T),
                       2 * (R + 1),
                       static_cast<int32_t>(cA),
                       static_cast<int32_t>(cL),
                       cL == 0 ? 0 : static_cast<int32_t>(T + 1)};
}

// Writes the entries of [lo, hi) within T in length and R in both angles and scoring at least
// 1, in order, and returns their number; out has room for hi - lo + 16.
using FilterFunction = uint32_t (*)(const uint8_t* lengths, const uint8_t* fromAngles,
                                    const uint8_t* toAngles, uint32_t lo, uint32_t hi,
                                    const VMatcherLine& g, const FilterTerms& c, uint32_t* out);

uint32_t FilterScalar(const uint8_t* lengths, const uint8_t* fromAngles, const uint8_t* toAngles,
                      uint32_t lo, uint32_t hi, const VMatcherLine& g, const FilterTerms& c,
                      uint32_t* out) {
    const int32_t gL = g.Length;
    const int32_t gF = g.FromAngle;
    const int32_t gT = g.ToAngle;
    uint32_t found = 0;
    for (uint32_t w = lo; w < hi; ++w) {
        const int32_t dL = Abs(lengths[w] - gL);
        const int32_t dA = Fold(gF - fromAngles[w]);
        const int32_t dB = Fold(gT - toAngles[w]);
        const int32_t x = (c.TwoR2 - dA - dB) * c.CA + (c.Tp1 - dL) * c.CL;
        out[found] = w;
        found += static_cast<uint32_t>((dL <= c.TLimit) & (dA <= c.R) & (dB <= c.R) & (x >= 336));
    }
    return found;
}

#if defined(__x86_64__) && defined(__GNUC__)
// GCC 12 takes the intrinsics' undefined pass-through operands for uninitialized values.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// Sixteen entries at a time.
__attribute__((target("avx512f,avx512bw,avx512vl"))) uint32_t
FilterAvx512(const uint8_t* lengths, const uint8_t* fromAngles, const uint8_t* toAngles,
             uint32_t lo, uint32_t hi, const VMatcherLine& g, const FilterTerms& c, uint32_t* out) {
    const __m512i gL = _mm512_set1_epi32(g.Length);
    const __m512i gF = _mm512_set1_epi32(g.FromAngle);
    const __m512i gT = _mm512_set1_epi32(g.ToAngle);
    const __m512i byte = _mm512_set1_epi32(0xFF);
    const __m512i turn = _mm512_set1_epi32(256);
    const __m512i r = _mm512_set1_epi32(c.R);
    const __m512i tLimit = _mm512_set1_epi32(c.TLimit);
    const __m512i twoR2 = _mm512_set1_epi32(c.TwoR2);
    const __m512i cA = _mm512_set1_epi32(c.CA);
    const __m512i cL = _mm512_set1_epi32(c.CL);
    const __m512i tp1 = _mm512_set1_epi32(c.Tp1);
    const __m512i least = _mm512_set1_epi32(336);
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __mmask16 all = 0xFFFF;
    uint32_t found = 0;
    for (uint32_t w = lo; w < hi; w += 16) {
        const uint32_t left = hi - w;
        const __mmask16 valid =
            left >= 16 ? static_cast<__mmask16>(0xFFFF) : static_cast<__mmask16>((1u << left) - 1);
        const __m512i L = _mm512_maskz_cvtepu8_epi32(all, _mm_maskz_loadu_epi8(valid, lengths + w));
        const __m512i F =
            _mm512_maskz_cvtepu8_epi32(all, _mm_maskz_loadu_epi8(valid, fromAngles + w));
        const __m512i U =
            _mm512_maskz_cvtepu8_epi32(all, _mm_maskz_loadu_epi8(valid, toAngles + w));
        const __m512i dL = _mm512_maskz_abs_epi32(all, _mm512_sub_epi32(L, gL));
        const __m512i a = _mm512_and_si512(_mm512_sub_epi32(gF, F), byte);
        const __m512i dA = _mm512_min_epi32(a, _mm512_sub_epi32(turn, a));
        const __m512i b = _mm512_and_si512(_mm512_sub_epi32(gT, U), byte);
        const __m512i dB = _mm512_min_epi32(b, _mm512_sub_epi32(turn, b));
        const __m512i x = _mm512_add_epi32(
            _mm512_mullo_epi32(_mm512_sub_epi32(_mm512_sub_epi32(twoR2, dA), dB), cA),
            _mm512_mullo_epi32(_mm512_sub_epi32(tp1, dL), cL));
        __mmask16 pass = _mm512_mask_cmple_epi32_mask(valid, dL, tLimit);
        pass = _mm512_mask_cmple_epi32_mask(pass, dA, r);
        pass = _mm512_mask_cmple_epi32_mask(pass, dB, r);
        pass = _mm512_mask_cmpge_epi32_mask(pass, x, least);
        const __m512i index = _mm512_add_epi32(_mm512_set1_epi32(static_cast<int32_t>(w)), lanes);
        _mm512_storeu_si512(out + found, _mm512_maskz_compress_epi32(pass, index));
        found += static_cast<uint32_t>(__builtin_popcount(pass));
    }
    return found;
}
#pragma GCC diagnostic pop
#endif

FilterFunction ChooseFilter() {
#if defined(__x86_64__) && defined(__GNUC__)
    if (platform::GetCpuFeatures().Avx512bw) {
        return FilterAvx512;
    }
#endif
    return FilterScalar;
}
} // namespace

VResult VMatcherPairLines(VMatcherPairData* pairData, VMatcherSide* probeSide,
                          const VMatcherLineData* probeLines, VMatcherGalleryData* gallery,
                          const VMatcherParams* params, int32_t* pWeight) {
    const int64_t T = params->MaxTranslationError;
    const int32_t R = params->MaxRotationError;
    const int64_t cL = (T + 961) / (2 * (T + 1));
    const int64_t cA = (2 * (R + 1) + 960) / (4 * (R + 1));
    const int64_t typeK = params->MinutiaTypeK;
    const int64_t typeK1 = params->MinutiaTypeK1;
    const int32_t curvMax = params->MinutiaCurvatureDiffMax;
    const int64_t curvDivisor = static_cast<int64_t>(curvMax) * curvMax;
    const int32_t gMin = params->MinutiaGDiffMin;
    const int32_t gRange = params->MinutiaGDiffRange;
    const int64_t gDivisor = static_cast<int64_t>(gRange) * gRange;
    // The products divided stay below 2^32: a weight before them is at most 255 (typed) or
    // s + 10 <= ((512 * 240 + 960 * 480) >> 4) - 10, under 2^16, and each factor at most 255;
    // a factor below 1 (every one, when the divisor is 0) drops the pair before dividing.
    const Reciprocal curvReciprocal = MakeReciprocal(curvDivisor > 0 ? curvDivisor : 1);
    const Reciprocal gReciprocal = MakeReciprocal(gDivisor > 0 ? gDivisor : 1);

    const FilterTerms terms = MakeTerms(T, R, cA, cL);
    const FilterFunction filter = ChooseFilter();
    const VMatcherLine* elements = probeLines->Lines.Items;
    const VMatcherBuckets& buckets = probeLines->Buckets;
    const VMatcherLineEnds* allEnds = buckets.Ends.Data;
    const int32_t elementCount = probeLines->Lines.Count;
    uint32_t* eBest = probeSide->BestLine.Data;
    uint8_t* eWeight = probeSide->BestLineWeight.Data;
    for (int32_t e = 0; e < elementCount; ++e) {
        eBest[e] = kVMatcherNoIndex;
        eWeight[e] = 0;
    }

    VMatcherLine* galleryLines = gallery->Lines.Items;
    const int32_t galleryCount = gallery->Lines.Count;
    // Room for a whole bucket and the vector filter's last full store.
    if (buckets.MaxBucket + 16 > pairData->Candidates.Length) {
        const VResult result = V_BUFFER_ENSURE_LENGTH(pairData->Candidates, buckets.MaxBucket + 16);
        if (V_FAILED(result)) {
            return result;
        }
    }
    if (buckets.MaxBucket > pairData->CandidateWeights.Length) {
        const VResult result =
            V_BUFFER_ENSURE_LENGTH(pairData->CandidateWeights, buckets.MaxBucket);
        if (V_FAILED(result)) {
            return result;
        }
    }
    uint32_t* candidates = pairData->Candidates.Data;
    uint8_t* candidateWeights = pairData->CandidateWeights.Data;
    uint32_t* gBest = gallery->Side.BestLine.Data;
    uint8_t* gWeight = gallery->Side.BestLineWeight.Data;

    for (int32_t gi = 0; gi < galleryCount; ++gi) {
        gBest[gi] = kVMatcherNoIndex;
        gWeight[gi] = 0;
        const VMatcherLine& g = galleryLines[gi];
        const VMatcherMinutia& gFrom = *g.From;
        const VMatcherMinutia& gTo = *g.To;
        const bool typeUse = params->UseTypes != 0 && gFrom.Type != 0 && gTo.Type != 0;
        const bool curvUse =
            params->UseCurvatures != 0 && gFrom.Curvature < 255 && gTo.Curvature < 255;
        const bool gUse = params->UseGs != 0 && gFrom.G < 255 && gTo.G < 255;

        const int32_t bucket = (g.FromAngle / 32) * 8 + g.ToAngle / 32;
        const uint32_t base = buckets.Start[bucket];
        const uint32_t bucketCount = buckets.Start[bucket + 1] - base;
        if (bucketCount == 0) {
            continue;
        }
        // Entries are in length order: only the length blocks within T of the gallery line's.
        const int64_t shortest = static_cast<int64_t>(g.Length) - T;
        const int64_t longest = static_cast<int64_t>(g.Length) + T;
        const uint32_t lo =
            shortest <= 0 ? 0 : buckets.FirstOfBlock[shortest >= 256 ? 64 : shortest >> 2][bucket];
        const uint32_t hi =
            longest >= 255 ? bucketCount : buckets.FirstOfBlock[(longest >> 2) + 1][bucket];
        const uint8_t* lengths = buckets.Length.Data + base;
        const uint8_t* fromAngles = buckets.FromAngle.Data + base;
        const uint8_t* toAngles = buckets.ToAngle.Data + base;
        const uint32_t* entryElements = buckets.Element.Data + base;
        const int32_t gL = g.Length;
        const int32_t gF = g.FromAngle;
        const int32_t gT = g.ToAngle;
        const uint32_t found = filter(lengths, fromAngles, toAngles, lo, hi, g, terms, candidates);
        // The weights, without branches (0: no pair); independent of each other.
        for (uint32_t k = 0; k < found; ++k) {
            const uint32_t w = candidates[k];
            const int32_t dL = Abs(lengths[w] - gL);
            const int32_t dA = Fold(gF - fromAngles[w]);
            const int32_t dB = Fold(gT - toAngles[w]);
            const int64_t s = (((2 * (R + 1) - dA - dB) * cA + ((T + 1) - dL) * cL) >> 4) - 20;
            const VMatcherLineEnds& ends = allEnds[entryElements[w]];
            int64_t weight = s + 10;

            const bool typeApply = typeUse & (ends.FromType != 0) & (ends.ToType != 0);
            const bool fromEqual = ends.FromType == gFrom.Type;
            const bool toEqual = ends.ToType == gTo.Type;
            const int64_t typed =
                fromEqual && toEqual
                    ? (weight * typeK + 500) / 1000
                    : (!fromEqual && !toEqual ? (weight * typeK1 + 500) / 1000 : weight);
            weight = typeApply ? (typed > 255 ? 255 : typed) : weight; // weights are bytes

            const bool curvApply = curvUse & (ends.FromCurvature < 255) & (ends.ToCurvature < 255);
            const int32_t ca = curvMax - Abs(ends.FromCurvature - gFrom.Curvature);
            const int32_t cb = curvMax - Abs(ends.ToCurvature - gTo.Curvature);
            const bool curvOk = (ca >= 1) & (cb >= 1);
            const int64_t curved =
                curvOk ? Quotient(static_cast<uint64_t>(weight * ca * cb), curvReciprocal) : 0;
            bool dropped = curvApply & (curved == 0); // also when a factor is below 1
            weight = curvApply ? curved : weight;

            const bool gApply = gUse & (ends.FromG < 255) & (ends.ToG < 255);
            const int32_t dFrom = Abs(ends.FromG - gFrom.G) - gMin;
            const int32_t dTo = Abs(ends.ToG - gTo.G) - gMin;
            const int32_t ga = gRange - (dFrom > 0 ? dFrom : 0);
            const int32_t gb = gRange - (dTo > 0 ? dTo : 0);
            const bool gOk = (ga >= 1) & (gb >= 1);
            const int64_t gWeighted =
                gOk ? Quotient(static_cast<uint64_t>(weight * ga * gb), gReciprocal) : 0;
            dropped |= gApply & (gWeighted == 0);
            weight = gApply ? gWeighted : weight;

            candidateWeights[k] = dropped ? 0 : static_cast<uint8_t>(weight);
        }
        // Strictly greater: the first of equal weights stays (a weight of 0 never pairs).
        uint8_t bestWeight = 0;
        uint32_t best = kVMatcherNoIndex;
        for (uint32_t k = 0; k < found; ++k) {
            const uint32_t ei = entryElements[candidates[k]];
            const uint8_t w8 = candidateWeights[k];
            if (eWeight[ei] < w8) {
                eWeight[ei] = w8;
                eBest[ei] = static_cast<uint32_t>(gi);
            }
            if (bestWeight < w8) {
                bestWeight = w8;
                best = ei;
            }
        }
        gWeight[gi] = bestWeight;
        gBest[gi] = best;
    }

    // Only the better direction of each probe line may pair; on a tie the first one.
    for (int32_t k = 0; k + 1 < elementCount; k += 2) {
        if (eWeight[k + 1] > eWeight[k]) {
            eBest[k] = kVMatcherNoIndex;
        } else {
            eBest[k + 1] = kVMatcherNoIndex;
        }
    }

    VList<VMatcherLinePair>& pairs = pairData->Pairs;
    pairs.Count = 0;
    int32_t total = 0;
    for (int32_t gi = 0; gi < galleryCount; ++gi) {
        const uint32_t e = gBest[gi];
        if (e == kVMatcherNoIndex || eBest[e] != static_cast<uint32_t>(gi)) {
            continue;
        }
        const VMatcherLinePair pair{const_cast<VMatcherLine*>(&elements[e]), &galleryLines[gi],
                                    eWeight[e]};
        VResult result;
        if (pairs.Count >= 0 && pairs.Count < pairs.Capacity) {
            pairs.Items[pairs.Count++] = pair;
            result = V_OK;
        } else {
            result = VListAdd(pairs, pair, u"(pPD->Pairs).Count is less than zero");
        }
        if (V_FAILED(result)) {
            return result;
        }
        total += pair.Weight;
    }
    *pWeight = total;
    return V_OK;
}
