// Line pairing: each gallery line against the probe lines of similar relative angles, weighted
// by the differences of length and angles and by the agreement of the minutiae at both ends;
// only mutual best pairs are kept.
//
// The probe's bucket entries within T in length are filtered without branches, then weighed.
// The portable weights are 64-bit so that no parameter value the tree allows can overflow them;
// where the processor has AVX-512 and the parameters keep every product below 2^31 (the presets
// do), sixteen entries are filtered and weighed at a time in 32-bit lanes, with the same results.
// The best updates compare packed keys, so "the first of equal weights stays" needs no order.
#include "matcher/VMatcherData.h"
#include "platform/CpuFeatures.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace {

// The entries of the probe bucket that gallery line g falls in, from Base: Count of them, of
// which [Lo, Hi) have lengths within T of g's. Entries are in length order, so the length
// blocks give the range without a search.
struct BucketWindow {
    uint32_t Base;
    uint32_t Count;
    uint32_t Lo;
    uint32_t Hi;
};

inline BucketWindow WindowOf(const VMatcherBuckets& buckets, const VMatcherLine& g, int64_t T) {
    const int32_t bucket = (g.FromAngle / 32) * 8 + g.ToAngle / 32;
    const uint32_t base = buckets.Start[bucket];
    const uint32_t count = buckets.Start[bucket + 1] - base;
    if (count == 0) {
        return {base, 0, 0, 0};
    }
    const int64_t shortest = static_cast<int64_t>(g.Length) - T;
    const int64_t longest = static_cast<int64_t>(g.Length) + T;
    const uint32_t lo =
        shortest <= 0 ? 0 : buckets.FirstOfBlock[shortest >= 256 ? 64 : shortest >> 2][bucket];
    const uint32_t hi = longest >= 255 ? count : buckets.FirstOfBlock[(longest >> 2) + 1][bucket];
    return {base, count, lo, hi};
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

// The gallery line and its end minutiae's values that the weights compare.
struct GalleryEnds {
    int32_t Length;
    int32_t FromAngle;
    int32_t ToAngle;
    bool TypeUse;
    bool CurvUse;
    bool GUse;
    int32_t FromType;
    int32_t ToType;
    int32_t FromCurvature;
    int32_t ToCurvature;
    int32_t FromG;
    int32_t ToG;
};

// The weights' constants for 32-bit lanes, and whether the parameters let them fit there.
struct VectorWeights {
    bool Usable;
    int32_t TypeK;
    int32_t TypeK1;
    int32_t CurvMax;
    int32_t GMin;
    int32_t GRange;
    uint32_t ThousandM;
    int32_t ThousandShift;
    uint32_t CurvM;
    int32_t CurvShift;
    uint32_t GM;
    int32_t GShift;
};

// Truncated division by d >= 1 for every n < 2^31 with a 32-bit multiplier.
void Reciprocal31(uint64_t d, uint32_t* pM, int32_t* pShift) {
    int32_t L = 0;
    while ((1ull << L) < d) {
        ++L;
    }
    const uint64_t scale = 1ull << (31 + L);
    *pM = static_cast<uint32_t>((scale + d - 1) / d);
    *pShift = 31 + L;
}

// Every product stays below 2^31 when the largest weight before the factors, times the largest
// factor product, does.
VectorWeights MakeVectorWeights(const VMatcherParams* params, const FilterTerms& c) {
    VectorWeights v{};
    const int64_t sMax =
        ((static_cast<int64_t>(c.TwoR2) * c.CA + static_cast<int64_t>(c.Tp1) * c.CL) >> 4) - 20;
    const int64_t wMax = sMax + 10 > 255 ? sMax + 10 : 255;
    const int64_t kMax =
        params->MinutiaTypeK > params->MinutiaTypeK1 ? params->MinutiaTypeK : params->MinutiaTypeK1;
    const int64_t curvDivisor =
        static_cast<int64_t>(params->MinutiaCurvatureDiffMax) * params->MinutiaCurvatureDiffMax;
    const int64_t gDivisor =
        static_cast<int64_t>(params->MinutiaGDiffRange) * params->MinutiaGDiffRange;
    constexpr int64_t kLimit = int64_t{1} << 31;
    v.Usable =
        wMax * kMax + 500 < kLimit && wMax * curvDivisor < kLimit && wMax * gDivisor < kLimit;
    v.TypeK = static_cast<int32_t>(params->MinutiaTypeK);
    v.TypeK1 = static_cast<int32_t>(params->MinutiaTypeK1);
    v.CurvMax = params->MinutiaCurvatureDiffMax;
    v.GMin = params->MinutiaGDiffMin;
    v.GRange = params->MinutiaGDiffRange;
    Reciprocal31(1000, &v.ThousandM, &v.ThousandShift);
    Reciprocal31(curvDivisor > 0 ? static_cast<uint64_t>(curvDivisor) : 1, &v.CurvM, &v.CurvShift);
    Reciprocal31(gDivisor > 0 ? static_cast<uint64_t>(gDivisor) : 1, &v.GM, &v.GShift);
    return v;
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
        const int32_t dL = VMatcherAbs(lengths[w] - gL);
        const int32_t dA = VMatcherFold(gF - fromAngles[w]);
        const int32_t dB = VMatcherFold(gT - toAngles[w]);
        const int32_t x = (c.TwoR2 - dA - dB) * c.CA + (c.Tp1 - dL) * c.CL;
        out[found] = w;
        found += static_cast<uint32_t>((dL <= c.TLimit) & (dA <= c.R) & (dB <= c.R) & (x >= 336));
    }
    return found;
}

#if defined(__x86_64__) && defined(__GNUC__)
// GCC 12 takes the intrinsics' undefined pass-through operands for uninitialized values.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// Sixteen entries at a time.
__attribute__((target("avx512f,avx512bw,avx512vl,popcnt"))) uint32_t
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

#if defined(__x86_64__) && defined(__GNUC__)
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// q = n / d for n < 2^31 in every 32-bit lane: M = ceil(2^(31 + L) / d) < 2^32, L = ceil(log2 d).
__attribute__((target("avx512f,avx512bw,avx512vl,popcnt"))) inline __m512i
DivideLanes(__m512i n, __m512i m, __m128i shift) {
    const __m512i even = _mm512_srl_epi64(_mm512_mul_epu32(n, m), shift);
    const __m512i odd = _mm512_srl_epi64(_mm512_mul_epu32(_mm512_srli_epi64(n, 32), m), shift);
    return _mm512_mask_blend_epi32(0xAAAA, even, _mm512_slli_epi64(odd, 32));
}

// Sixteen bytes, those outside the mask 0 and not read, as 32-bit lanes.
__attribute__((target("avx512f,avx512bw,avx512vl,popcnt"))) inline __m512i
LoadBytes(const uint8_t* p, __mmask16 valid) {
    return _mm512_maskz_cvtepu8_epi32(0xFFFF, _mm_maskz_loadu_epi8(valid, p));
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
// The scalar weights of the filtered entries (0: no pair), each as the parameters make it with
// 64-bit arithmetic.
struct ScalarWeights {
    int64_t T;
    int32_t R;
    int64_t cL;
    int64_t cA;
    int64_t typeK;
    int64_t typeK1;
    int32_t curvMax;
    int32_t gMin;
    int32_t gRange;
    Reciprocal curvReciprocal;
    Reciprocal gReciprocal;
};

uint32_t WeighScalar(const uint8_t* lengths, const uint8_t* fromAngles, const uint8_t* toAngles,
                     const uint32_t* entryElements, const VMatcherLineEnds* allEnds, uint32_t lo,
                     uint32_t hi, const VMatcherLine& g, const GalleryEnds& gEnds,
                     const FilterTerms& terms, const ScalarWeights& sw, FilterFunction filter,
                     uint32_t* candidates, uint8_t* candidateWeights) {
    const int64_t T = sw.T;
    const int32_t R = sw.R;
    const int64_t cL = sw.cL;
    const int64_t cA = sw.cA;
    const int64_t typeK = sw.typeK;
    const int64_t typeK1 = sw.typeK1;
    const int32_t curvMax = sw.curvMax;
    const int32_t gMin = sw.gMin;
    const int32_t gRange = sw.gRange;
    const Reciprocal& curvReciprocal = sw.curvReciprocal;
    const Reciprocal& gReciprocal = sw.gReciprocal;
    const int32_t gL = gEnds.Length;
    const int32_t gF = gEnds.FromAngle;
    const int32_t gT = gEnds.ToAngle;
    const bool typeUse = gEnds.TypeUse;
    const bool curvUse = gEnds.CurvUse;
    const bool gUse = gEnds.GUse;
    struct {
        int32_t Type, Curvature, G;
    } gFrom{gEnds.FromType, gEnds.FromCurvature, gEnds.FromG},
        gTo{gEnds.ToType, gEnds.ToCurvature, gEnds.ToG};
    const uint32_t found = filter(lengths, fromAngles, toAngles, lo, hi, g, terms, candidates);
    // The weights, without branches (0: no pair); independent of each other.
    for (uint32_t k = 0; k < found; ++k) {
        const uint32_t w = candidates[k];
        const int32_t dL = VMatcherAbs(lengths[w] - gL);
        const int32_t dA = VMatcherFold(gF - fromAngles[w]);
        const int32_t dB = VMatcherFold(gT - toAngles[w]);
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
        const int32_t ca = curvMax - VMatcherAbs(ends.FromCurvature - gFrom.Curvature);
        const int32_t cb = curvMax - VMatcherAbs(ends.ToCurvature - gTo.Curvature);
        const bool curvOk = (ca >= 1) & (cb >= 1);
        const int64_t curved =
            curvOk ? Quotient(static_cast<uint64_t>(weight * ca * cb), curvReciprocal) : 0;
        bool dropped = curvApply & (curved == 0); // also when a factor is below 1
        weight = curvApply ? curved : weight;

        const bool gApply = gUse & (ends.FromG < 255) & (ends.ToG < 255);
        const int32_t dFrom = VMatcherAbs(ends.FromG - gFrom.G) - gMin;
        const int32_t dTo = VMatcherAbs(ends.ToG - gTo.G) - gMin;
        const int32_t ga = gRange - (dFrom > 0 ? dFrom : 0);
        const int32_t gb = gRange - (dTo > 0 ? dTo : 0);
        const bool gOk = (ga >= 1) & (gb >= 1);
        const int64_t gWeighted =
            gOk ? Quotient(static_cast<uint64_t>(weight * ga * gb), gReciprocal) : 0;
        dropped |= gApply & (gWeighted == 0);
        weight = gApply ? gWeighted : weight;

        candidateWeights[k] = dropped ? 0 : static_cast<uint8_t>(weight);
    }
    return found;
}

// What the walk over the gallery lines reads and writes.
struct WalkContext {
    const VMatcherParams* Params;
    const VMatcherBuckets* Buckets;
    const VMatcherLine* GalleryLines;
    int32_t GalleryCount;
    uint32_t* EBest; // packed keys, see VMatcherPairLines
    uint32_t* GBest;
    uint8_t* GWeight;
    uint32_t* Candidates;
    uint8_t* CandidateWeights;
    const VMatcherLineEnds* AllEnds;
    const FilterTerms* Terms;
    const ScalarWeights* Weigh;
    const VectorWeights* Vector;
    FilterFunction Filter;
    int64_t T;
};

constexpr uint32_t kIndexMask = 0xFFFFFF;
// Candidates the vector walk gathers before weighing them, and room for one more store.
constexpr uint32_t kBatch = 512;
constexpr uint32_t kBatchRoom = kBatch + 16;
// The batch planes: entry, weight before the factors, gallery line with its use flags (bits 24,
// 25, 26: types, curvatures, Gs), the gallery's From and To types, its curvatures and Gs.
constexpr uint32_t kBatchPlanes = 6;

// Each gallery line against its bucket's entries within T in length: the best entry of the line,
// and the entries' best keys. Inlined into one loop per path, so that the vector path's constants
// are set up once.
void WalkScalar(const WalkContext& c) {
    const VMatcherParams* params = c.Params;
    const VMatcherBuckets& buckets = *c.Buckets;
    const VMatcherLine* galleryLines = c.GalleryLines;
    const int32_t galleryCount = c.GalleryCount;
    uint32_t* eBest = c.EBest;
    uint32_t* gBest = c.GBest;
    uint8_t* gWeight = c.GWeight;
    uint32_t* candidates = c.Candidates;
    uint8_t* candidateWeights = c.CandidateWeights;
    const VMatcherLineEnds* allEnds = c.AllEnds;
    const FilterTerms& terms = *c.Terms;
    const ScalarWeights& weigh = *c.Weigh;
    const FilterFunction filter = c.Filter;
    const int64_t T = c.T;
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

        const BucketWindow window = WindowOf(buckets, g, T);
        if (window.Count == 0) {
            continue;
        }
        const uint32_t base = window.Base;
        const uint32_t lo = window.Lo;
        const uint32_t hi = window.Hi;
        const uint8_t* lengths = buckets.Length + base;
        const uint8_t* fromAngles = buckets.FromAngle + base;
        const uint8_t* toAngles = buckets.ToAngle + base;
        const uint32_t* entryElements = buckets.Element.Data + base;
        const int32_t gL = g.Length;
        const int32_t gF = g.FromAngle;
        const int32_t gT = g.ToAngle;
        const GalleryEnds ends{gL,      gF,         gT,       typeUse,         curvUse,
                               gUse,    gFrom.Type, gTo.Type, gFrom.Curvature, gTo.Curvature,
                               gFrom.G, gTo.G};
        const uint32_t found =
            WeighScalar(lengths, fromAngles, toAngles, entryElements, allEnds, lo, hi, g, ends,
                        terms, weigh, filter, candidates, candidateWeights);
        // Strictly greater: the first of equal weights stays (a weight of 0 never pairs).
        const uint32_t lineKey = kIndexMask - static_cast<uint32_t>(gi);
        uint32_t best = 0;
        for (uint32_t k = 0; k < found; ++k) {
            const uint32_t ei = entryElements[candidates[k]];
            const uint32_t w8 = candidateWeights[k];
            const uint32_t none = w8 == 0 ? 0 : ~0u; // the scalar weights keep their zeros
            const uint32_t key = (w8 << 24 | lineKey) & none;
            const uint32_t old = eBest[ei];
            eBest[ei] = key > old ? key : old;
            const uint32_t mine = (w8 << 24 | (kIndexMask - ei)) & none;
            best = mine > best ? mine : best;
        }
        gWeight[gi] = static_cast<uint8_t>(best >> 24);
        gBest[gi] = best == 0 ? kVMatcherNoIndex : kIndexMask - (best & kIndexMask);
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// The vector walk in two passes over batches of candidates: the filter runs per gallery line
// (its length window rarely fills a vector), and the survivors of many lines, with their
// gallery line's values copied beside them, are weighed sixteen at a time. The best updates
// take the largest packed key, so their order does not matter.

__attribute__((target("avx512f,avx512bw,avx512vl,popcnt"))) void
WeighBatchAvx512(uint32_t* const planes[kBatchPlanes], uint32_t count,
                 const VMatcherBuckets& buckets, const VectorWeights& v, uint32_t* eBest,
                 uint32_t* gKey) {
    uint32_t* entryPlane = planes[0];
    uint32_t* weightPlane = planes[1];
    uint32_t* linePlane = planes[2];
    const uint32_t* fromTypePlane = planes[3];
    const uint32_t* toTypePlane = planes[4];
    const uint32_t* galleryBytePlane = planes[5];
    const __mmask16 all = 0xFFFF;
    const __m512i zero = _mm512_setzero_si512();
    const __m512i one = _mm512_set1_epi32(1);
    const __m512i byte = _mm512_set1_epi32(0xFF);
    const __m512i none = _mm512_set1_epi32(255);
    const __m512i curvMax = _mm512_set1_epi32(v.CurvMax);
    const __m512i gMin = _mm512_set1_epi32(v.GMin);
    const __m512i gRange = _mm512_set1_epi32(v.GRange);
    const __m512i typeK = _mm512_set1_epi32(v.TypeK);
    const __m512i typeK1 = _mm512_set1_epi32(v.TypeK1);
    const __m512i half = _mm512_set1_epi32(500);
    const __m512i thousandM = _mm512_set1_epi64(static_cast<int64_t>(v.ThousandM));
    const __m128i thousandShift = _mm_cvtsi32_si128(v.ThousandShift);
    const __m512i curvM = _mm512_set1_epi64(static_cast<int64_t>(v.CurvM));
    const __m128i curvShift = _mm_cvtsi32_si128(v.CurvShift);
    const __m512i gM = _mm512_set1_epi64(static_cast<int64_t>(v.GM));
    const __m128i gShift = _mm_cvtsi32_si128(v.GShift);
    const __m512i lineMask = _mm512_set1_epi32(static_cast<int32_t>(kIndexMask));
    const __m512i typeBit = _mm512_set1_epi32(1 << 24);
    const __m512i curvBit = _mm512_set1_epi32(1 << 25);
    const __m512i gBit = _mm512_set1_epi32(1 << 26);
    const int* elements = reinterpret_cast<const int*>(buckets.Element.Data);
    const int* ends = reinterpret_cast<const int*>(buckets.Ends.Data);
    static_assert(sizeof(VMatcherLineEnds) == 12);
    uint32_t kept = 0;
    for (uint32_t k = 0; k < count; k += 16) {
        const uint32_t left = count - k;
        const __mmask16 valid =
            left >= 16 ? static_cast<__mmask16>(0xFFFF) : static_cast<__mmask16>((1u << left) - 1);
        const __m512i entry = _mm512_maskz_loadu_epi32(valid, entryPlane + k);
        const __m512i element = _mm512_mask_i32gather_epi32(zero, valid, entry, elements, 4);
        const __m512i endOffset = _mm512_mullo_epi32(element, _mm512_set1_epi32(3));
        const __m512i fType = _mm512_mask_i32gather_epi32(zero, valid, endOffset, ends, 4);
        const __m512i tType =
            _mm512_mask_i32gather_epi32(zero, valid, _mm512_add_epi32(endOffset, one), ends, 4);
        const __m512i endBytes = _mm512_mask_i32gather_epi32(
            zero, valid, _mm512_add_epi32(endOffset, _mm512_set1_epi32(2)), ends, 4);
        const __m512i line = _mm512_maskz_loadu_epi32(valid, linePlane + k);
        const __m512i gFromType = _mm512_maskz_loadu_epi32(valid, fromTypePlane + k);
        const __m512i gToType = _mm512_maskz_loadu_epi32(valid, toTypePlane + k);
        const __m512i gBytes = _mm512_maskz_loadu_epi32(valid, galleryBytePlane + k);
        const __mmask16 typeUse = _mm512_mask_test_epi32_mask(valid, line, typeBit);
        const __mmask16 curvUse = _mm512_mask_test_epi32_mask(valid, line, curvBit);
        const __mmask16 gUse = _mm512_mask_test_epi32_mask(valid, line, gBit);
        __m512i weight = _mm512_maskz_loadu_epi32(valid, weightPlane + k);

        const __mmask16 typeApply = _mm512_mask_cmpneq_epi32_mask(
            _mm512_mask_cmpneq_epi32_mask(typeUse, fType, zero), tType, zero);
        const __mmask16 fromEqual = _mm512_cmpeq_epi32_mask(fType, gFromType);
        const __mmask16 toEqual = _mm512_cmpeq_epi32_mask(tType, gToType);
        const __mmask16 both = fromEqual & toEqual;
        const __mmask16 neither = static_cast<__mmask16>(~(fromEqual | toEqual));
        const __m512i k1 = _mm512_mask_blend_epi32(both, typeK1, typeK);
        const __m512i scaled = DivideLanes(_mm512_add_epi32(_mm512_mullo_epi32(weight, k1), half),
                                           thousandM, thousandShift);
        __m512i typed = _mm512_mask_blend_epi32(both | neither, weight, scaled);
        typed = _mm512_min_epi32(typed, byte); // weights are bytes
        weight = _mm512_mask_blend_epi32(typeApply, weight, typed);

        const __m512i fCurv = _mm512_and_si512(endBytes, byte);
        const __m512i tCurv = _mm512_and_si512(_mm512_srli_epi32(endBytes, 8), byte);
        const __m512i gFromCurv = _mm512_and_si512(gBytes, byte);
        const __m512i gToCurv = _mm512_and_si512(_mm512_srli_epi32(gBytes, 8), byte);
        const __mmask16 curvApply = _mm512_mask_cmpneq_epi32_mask(
            _mm512_mask_cmpneq_epi32_mask(curvUse, fCurv, none), tCurv, none);
        const __m512i ca = _mm512_sub_epi32(
            curvMax, _mm512_maskz_abs_epi32(all, _mm512_sub_epi32(fCurv, gFromCurv)));
        const __m512i cb = _mm512_sub_epi32(
            curvMax, _mm512_maskz_abs_epi32(all, _mm512_sub_epi32(tCurv, gToCurv)));
        const __mmask16 curvOk =
            _mm512_mask_cmpge_epi32_mask(_mm512_cmpge_epi32_mask(ca, one), cb, one);
        const __m512i curved = _mm512_maskz_mov_epi32(
            curvOk,
            DivideLanes(_mm512_mullo_epi32(_mm512_mullo_epi32(weight, ca), cb), curvM, curvShift));
        __mmask16 dropped = _mm512_mask_cmpeq_epi32_mask(curvApply, curved, zero);
        weight = _mm512_mask_blend_epi32(curvApply, weight, curved);

        const __m512i fG = _mm512_and_si512(_mm512_srli_epi32(endBytes, 16), byte);
        const __m512i tG = _mm512_srli_epi32(endBytes, 24);
        const __m512i gFromG = _mm512_and_si512(_mm512_srli_epi32(gBytes, 16), byte);
        const __m512i gToG = _mm512_srli_epi32(gBytes, 24);
        const __mmask16 gApply =
            _mm512_mask_cmpneq_epi32_mask(_mm512_mask_cmpneq_epi32_mask(gUse, fG, none), tG, none);
        const __m512i dFrom =
            _mm512_sub_epi32(_mm512_maskz_abs_epi32(all, _mm512_sub_epi32(fG, gFromG)), gMin);
        const __m512i dTo =
            _mm512_sub_epi32(_mm512_maskz_abs_epi32(all, _mm512_sub_epi32(tG, gToG)), gMin);
        const __m512i ga = _mm512_sub_epi32(gRange, _mm512_max_epi32(dFrom, zero));
        const __m512i gb = _mm512_sub_epi32(gRange, _mm512_max_epi32(dTo, zero));
        const __mmask16 gOk =
            _mm512_mask_cmpge_epi32_mask(_mm512_cmpge_epi32_mask(ga, one), gb, one);
        const __m512i gWeighted = _mm512_maskz_mov_epi32(
            gOk, DivideLanes(_mm512_mullo_epi32(_mm512_mullo_epi32(weight, ga), gb), gM, gShift));
        dropped |= _mm512_mask_cmpeq_epi32_mask(gApply, gWeighted, zero);
        weight = _mm512_mask_blend_epi32(gApply, weight, gWeighted);

        const __m512i w8 = _mm512_and_si512(weight, byte);
        const __mmask16 keep =
            _mm512_mask_cmpneq_epi32_mask(static_cast<__mmask16>(valid & ~dropped), w8, zero);
        // Compacted in place: kept <= k, and these sixteen lanes are already loaded.
        _mm512_storeu_si512(entryPlane + kept, _mm512_maskz_compress_epi32(keep, element));
        _mm512_storeu_si512(weightPlane + kept, _mm512_maskz_compress_epi32(keep, w8));
        _mm512_storeu_si512(linePlane + kept,
                            _mm512_maskz_compress_epi32(keep, _mm512_and_si512(line, lineMask)));
        kept += static_cast<uint32_t>(__builtin_popcount(keep));
    }
    for (uint32_t q = 0; q < kept; ++q) {
        const uint32_t ei = entryPlane[q];
        const uint32_t w8 = weightPlane[q];
        const uint32_t gi = linePlane[q];
        const uint32_t key = w8 << 24 | (kIndexMask - gi);
        const uint32_t old = eBest[ei];
        eBest[ei] = key > old ? key : old;
        const uint32_t mine = w8 << 24 | (kIndexMask - ei);
        const uint32_t oldMine = gKey[gi];
        gKey[gi] = mine > oldMine ? mine : oldMine;
    }
}

__attribute__((target("avx512f,avx512bw,avx512vl,popcnt"))) void WalkAvx512(const WalkContext& c) {
    alignas(64) uint32_t batch[kBatchPlanes][kBatchRoom];
    uint32_t* const planes[kBatchPlanes] = {batch[0], batch[1], batch[2],
                                            batch[3], batch[4], batch[5]};
    const VMatcherParams* params = c.Params;
    const VMatcherBuckets& buckets = *c.Buckets;
    const VMatcherLine* galleryLines = c.GalleryLines;
    const int32_t galleryCount = c.GalleryCount;
    uint32_t* eBest = c.EBest;
    uint32_t* gKey = c.GBest; // packed keys until the end
    uint8_t* gWeight = c.GWeight;
    const FilterTerms& terms = *c.Terms;
    const VectorWeights& vector = *c.Vector;
    const int64_t T = c.T;
    const __mmask16 all = 0xFFFF;
    const __m512i byte = _mm512_set1_epi32(0xFF);
    const __m512i turn = _mm512_set1_epi32(256);
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512i r = _mm512_set1_epi32(terms.R);
    const __m512i tLimit = _mm512_set1_epi32(terms.TLimit);
    const __m512i twoR2 = _mm512_set1_epi32(terms.TwoR2);
    const __m512i cA = _mm512_set1_epi32(terms.CA);
    const __m512i cL = _mm512_set1_epi32(terms.CL);
    const __m512i tp1 = _mm512_set1_epi32(terms.Tp1);
    const __m512i least = _mm512_set1_epi32(336);
    const __m512i ten = _mm512_set1_epi32(10);
    const bool useTypes = params->UseTypes != 0;
    const bool useCurvatures = params->UseCurvatures != 0;
    const bool useGs = params->UseGs != 0;
    uint32_t found = 0;
    for (int32_t gi = 0; gi < galleryCount; ++gi) {
        gKey[gi] = 0;
        const VMatcherLine& g = galleryLines[gi];
        const BucketWindow window = WindowOf(buckets, g, T);
        if (window.Count == 0) {
            continue;
        }
        const uint32_t base = window.Base;
        const uint32_t lo = window.Lo;
        const uint32_t hi = window.Hi;
        if (lo >= hi) {
            continue;
        }
        const VMatcherMinutia& gFrom = *g.From;
        const VMatcherMinutia& gTo = *g.To;
        const bool typeUse = useTypes && gFrom.Type != 0 && gTo.Type != 0;
        const bool curvUse = useCurvatures && gFrom.Curvature < 255 && gTo.Curvature < 255;
        const bool gUse = useGs && gFrom.G < 255 && gTo.G < 255;
        const __m512i lineWord = _mm512_set1_epi32(static_cast<int32_t>(
            static_cast<uint32_t>(gi) | static_cast<uint32_t>(typeUse) << 24 |
            static_cast<uint32_t>(curvUse) << 25 | static_cast<uint32_t>(gUse) << 26));
        const __m512i fromType = _mm512_set1_epi32(gFrom.Type);
        const __m512i toType = _mm512_set1_epi32(gTo.Type);
        const __m512i gBytes = _mm512_set1_epi32(static_cast<int32_t>(
            static_cast<uint32_t>(gFrom.Curvature) | static_cast<uint32_t>(gTo.Curvature) << 8 |
            static_cast<uint32_t>(gFrom.G) << 16 | static_cast<uint32_t>(gTo.G) << 24));
        const __m512i gL = _mm512_set1_epi32(g.Length);
        const __m512i gF = _mm512_set1_epi32(g.FromAngle);
        const __m512i gT = _mm512_set1_epi32(g.ToAngle);
        const uint8_t* lengths = buckets.Length + base;
        const uint8_t* fromAngles = buckets.FromAngle + base;
        const uint8_t* toAngles = buckets.ToAngle + base;
        for (uint32_t w = lo; w < hi; w += 16) {
            if (found > kBatch) {
                WeighBatchAvx512(planes, found, buckets, vector, eBest, gKey);
                found = 0;
            }
            const uint32_t left = hi - w;
            const __mmask16 valid = left >= 16 ? static_cast<__mmask16>(0xFFFF)
                                               : static_cast<__mmask16>((1u << left) - 1);
            const __m512i dL =
                _mm512_maskz_abs_epi32(all, _mm512_sub_epi32(LoadBytes(lengths + w, valid), gL));
            const __m512i a =
                _mm512_and_si512(_mm512_sub_epi32(gF, LoadBytes(fromAngles + w, valid)), byte);
            const __m512i dA = _mm512_min_epi32(a, _mm512_sub_epi32(turn, a));
            const __m512i b =
                _mm512_and_si512(_mm512_sub_epi32(gT, LoadBytes(toAngles + w, valid)), byte);
            const __m512i dB = _mm512_min_epi32(b, _mm512_sub_epi32(turn, b));
            const __m512i x = _mm512_add_epi32(
                _mm512_mullo_epi32(_mm512_sub_epi32(_mm512_sub_epi32(twoR2, dA), dB), cA),
                _mm512_mullo_epi32(_mm512_sub_epi32(tp1, dL), cL));
            __mmask16 pass = _mm512_mask_cmple_epi32_mask(valid, dL, tLimit);
            pass = _mm512_mask_cmple_epi32_mask(pass, dA, r);
            pass = _mm512_mask_cmple_epi32_mask(pass, dB, r);
            pass = _mm512_mask_cmpge_epi32_mask(pass, x, least);
            // Stored whether any lane passes or not: cheaper than a branch that often misses.
            // weight = s + 10 = (x >> 4) - 10
            const __m512i weight = _mm512_sub_epi32(_mm512_srai_epi32(x, 4), ten);
            const __m512i entry =
                _mm512_add_epi32(_mm512_set1_epi32(static_cast<int32_t>(base + w)), lanes);
            _mm512_storeu_si512(planes[0] + found, _mm512_maskz_compress_epi32(pass, entry));
            _mm512_storeu_si512(planes[1] + found, _mm512_maskz_compress_epi32(pass, weight));
            _mm512_storeu_si512(planes[2] + found, lineWord);
            _mm512_storeu_si512(planes[3] + found, fromType);
            _mm512_storeu_si512(planes[4] + found, toType);
            _mm512_storeu_si512(planes[5] + found, gBytes);
            found += static_cast<uint32_t>(__builtin_popcount(pass));
        }
    }
    WeighBatchAvx512(planes, found, buckets, vector, eBest, gKey);
    for (int32_t gi = 0; gi < galleryCount; ++gi) {
        const uint32_t best = gKey[gi];
        gWeight[gi] = static_cast<uint8_t>(best >> 24);
        gKey[gi] = best == 0 ? kVMatcherNoIndex : kIndexMask - (best & kIndexMask);
    }
}
#pragma GCC diagnostic pop
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// The mutual best pairs in gallery order, sixteen gallery lines at a time; returns their number
// and *pTotal their weight sum.
__attribute__((target("avx512f,avx512bw,avx512vl,popcnt"))) int32_t
MutualPairsAvx512(const uint32_t* gBest, const uint32_t* eBest, const uint8_t* eWeight,
                  const VMatcherLine* elements, VMatcherLine* galleryLines, int32_t galleryCount,
                  VMatcherLinePair* out, int32_t* pTotal) {
    const __m512i noIndex = _mm512_set1_epi32(-1);
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    alignas(64) uint32_t lines[16];
    int32_t count = 0;
    int32_t total = 0;
    for (int32_t g0 = 0; g0 < galleryCount; g0 += 16) {
        const int32_t left = galleryCount - g0;
        const __mmask16 valid =
            left >= 16 ? static_cast<__mmask16>(0xFFFF) : static_cast<__mmask16>((1u << left) - 1);
        const __m512i e = _mm512_maskz_loadu_epi32(valid, gBest + g0);
        const __mmask16 some = _mm512_mask_cmpneq_epi32_mask(valid, e, noIndex);
        const __m512i back = _mm512_mask_i32gather_epi32(noIndex, some, e, eBest, 4);
        const __m512i gi = _mm512_add_epi32(_mm512_set1_epi32(g0), lanes);
        const __mmask16 mutual = _mm512_mask_cmpeq_epi32_mask(some, back, gi);
        _mm512_store_si512(lines, _mm512_maskz_compress_epi32(mutual, gi));
        const int32_t found = __builtin_popcount(mutual);
        for (int32_t q = 0; q < found; ++q) {
            const uint32_t line = lines[q];
            const uint32_t element = gBest[line];
            out[count + q] = VMatcherLinePair{const_cast<VMatcherLine*>(&elements[element]),
                                              &galleryLines[line], eWeight[element]};
            total += eWeight[element];
        }
        count += found;
    }
    *pTotal = total;
    return count;
}
#pragma GCC diagnostic pop
#endif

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
    const ScalarWeights weigh{
        T, R, cL, cA, typeK, typeK1, curvMax, gMin, gRange, curvReciprocal, gReciprocal};
    const VectorWeights vector = MakeVectorWeights(params, terms);
    const bool vectorWeights = vector.Usable && platform::GetCpuFeatures().Avx512bw;
    const VMatcherLine* elements = probeLines->Lines.Items;
    const VMatcherBuckets& buckets = probeLines->Buckets;
    const VMatcherLineEnds* allEnds = buckets.Ends.Data;
    const int32_t elementCount = probeLines->Lines.Count;
    uint32_t* eBest = probeSide->BestLine.Data;
    uint8_t* eWeight = probeSide->BestLineWeight.Data;
    // During the walk eBest holds packed keys, weight << 24 | (kIndexMask - gallery line): the
    // largest key is the highest weight first met, as a strictly-greater update keeps it, and 0
    // is no pair. A record holds at most 255 minutiae, so 16 lines each never reach the mask.
    if (static_cast<uint64_t>(gallery->Lines.Count) > kIndexMask ||
        static_cast<uint64_t>(elementCount) > kIndexMask) {
        return VMemoryFailTooLarge();
    }
    for (int32_t e = 0; e < elementCount; ++e) {
        eBest[e] = 0;
    }

    VMatcherLine* galleryLines = gallery->Lines.Items;
    const int32_t galleryCount = gallery->Lines.Count;
    uint32_t* gBest = gallery->Side.BestLine.Data;
    // Room for a whole bucket and the vector filter's last full store.
    if (buckets.MaxBucket + 16 > pairData->Candidates.Length) {
        const VResult result = V_BUFFER_ENSURE_LENGTH(pairData->Candidates, buckets.MaxBucket + 16);
        if (V_FAILED(result)) {
            return result;
        }
    }
    if (buckets.MaxBucket + 16 > pairData->CandidateWeights.Length) {
        const VResult result =
            V_BUFFER_ENSURE_LENGTH(pairData->CandidateWeights, buckets.MaxBucket + 16);
        if (V_FAILED(result)) {
            return result;
        }
    }
    uint32_t* candidates = pairData->Candidates.Data;
    uint8_t* candidateWeights = pairData->CandidateWeights.Data;
    const WalkContext walk{params,
                           &buckets,
                           galleryLines,
                           galleryCount,
                           eBest,
                           gallery->Side.BestLine.Data,
                           gallery->Side.BestLineWeight.Data,
                           candidates,
                           candidateWeights,
                           allEnds,
                           &terms,
                           &weigh,
                           &vector,
                           filter,
                           T};
#if defined(__x86_64__) && defined(__GNUC__)
    if (vectorWeights) {
        WalkAvx512(walk);
    } else
#endif
    {
        WalkScalar(walk);
    }
    // Only the better direction of each probe line may pair; on a tie the first one.
    for (int32_t k = 0; k + 1 < elementCount; k += 2) {
        const uint32_t first = eBest[k];
        const uint32_t second = eBest[k + 1];
        const bool secondBetter = (second >> 24) > (first >> 24);
        eWeight[k] = static_cast<uint8_t>(first >> 24);
        eWeight[k + 1] = static_cast<uint8_t>(second >> 24);
        eBest[k] =
            first == 0 || secondBetter ? kVMatcherNoIndex : kIndexMask - (first & kIndexMask);
        eBest[k + 1] =
            second == 0 || !secondBetter ? kVMatcherNoIndex : kIndexMask - (second & kIndexMask);
    }
    if ((elementCount & 1) != 0) {
        const uint32_t key = eBest[elementCount - 1];
        eWeight[elementCount - 1] = static_cast<uint8_t>(key >> 24);
        eBest[elementCount - 1] = key == 0 ? kVMatcherNoIndex : kIndexMask - (key & kIndexMask);
    }

    // The mutual best pairs, in gallery order; every line is written and the count moves past
    // the kept ones, so the list holds room for all.
    VList<VMatcherLinePair>& pairs = pairData->Pairs;
    pairs.Count = 0;
    if (galleryCount > pairs.Capacity) {
        const VResult result = V_LIST_ENSURE_CAPACITY(pairs, galleryCount);
        if (V_FAILED(result)) {
            return result;
        }
    }
    VMatcherLinePair* out = pairs.Items;
    int32_t count = 0;
    int32_t total = 0;
#if defined(__x86_64__) && defined(__GNUC__)
    if (vectorWeights) {
        count = MutualPairsAvx512(gBest, eBest, eWeight, elements, galleryLines, galleryCount, out,
                                  &total);
    } else
#endif
        for (int32_t gi = 0; gi < galleryCount; ++gi) {
            const uint32_t e = gBest[gi];
            const uint32_t safe = e == kVMatcherNoIndex ? 0 : e;
            const bool mutual = e != kVMatcherNoIndex && eBest[safe] == static_cast<uint32_t>(gi);
            out[count] = VMatcherLinePair{const_cast<VMatcherLine*>(&elements[safe]),
                                          &galleryLines[gi], eWeight[safe]};
            total += mutual ? eWeight[safe] : 0;
            count += mutual;
        }
    pairs.Count = count;
    *pWeight = total;
    return V_OK;
}
