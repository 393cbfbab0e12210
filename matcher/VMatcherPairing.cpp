// Line pairing: each gallery line against the probe lines of similar relative angles, weighted
// by the differences of length and angles and by the agreement of the minutiae at both ends;
// only mutual best pairs are kept.
//
// The arithmetic is 64-bit so that no parameter value the tree allows can overflow it; with the
// preset values every intermediate fits 32 bits and the results are the same.
#include "matcher/VMatcherData.h"

namespace {

inline int32_t Fold(int32_t difference) {
    const int32_t d = difference & 0xFF;
    return d <= 128 ? d : 256 - d;
}

inline int32_t Abs(int32_t v) {
    return v < 0 ? -v : v;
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

    const VMatcherLine* elements = probeLines->Lines.Items;
    const int32_t elementCount = probeLines->Lines.Count;
    uint32_t* eBest = probeSide->BestLine.Data;
    uint8_t* eWeight = probeSide->BestLineWeight.Data;
    for (int32_t e = 0; e < elementCount; ++e) {
        eBest[e] = kVMatcherNoIndex;
        eWeight[e] = 0;
    }

    VMatcherLine* const* galleryLines = gallery->Lines.Items;
    const int32_t galleryCount = gallery->Lines.Count;
    uint32_t* gBest = gallery->Side.BestLine.Data;
    uint8_t* gWeight = gallery->Side.BestLineWeight.Data;

    for (int32_t gi = 0; gi < galleryCount; ++gi) {
        gBest[gi] = kVMatcherNoIndex;
        gWeight[gi] = 0;
        const VMatcherLine& g = *galleryLines[gi];
        const VMatcherMinutia& gFrom = *g.From;
        const VMatcherMinutia& gTo = *g.To;
        const bool typeUse = params->UseTypes != 0 && gFrom.Type != 0 && gTo.Type != 0;
        const bool curvUse =
            params->UseCurvatures != 0 && gFrom.Curvature < 255 && gTo.Curvature < 255;
        const bool gUse = params->UseGs != 0 && gFrom.G < 255 && gTo.G < 255;

        const VList<VMatcherLine*>& bucket =
            probeLines->LinesMatrix[g.FromAngle / 32][g.ToAngle / 32];
        VMatcherLine* const* walk = bucket.Items;
        const int32_t walkCount = bucket.Count;
        // The bucket holds pointers in element order, which is length order: elements shorter
        // by more than T would all be passed over, so the walk starts at the first one that
        // is not, found by comparing pointers.
        int32_t first = 0;
        const int64_t shortest = static_cast<int64_t>(g.Length) - T;
        if (shortest > 0) {
            const VMatcherLine* boundary = elements + probeLines->FirstOfLength[shortest];
            int32_t count = walkCount;
            while (count > 0) {
                const int32_t half = count / 2;
                if (walk[first + half] < boundary) {
                    first += half + 1;
                    count -= half + 1;
                } else {
                    count = half;
                }
            }
        }
        for (int32_t w = first; w < walkCount; ++w) {
            const VMatcherLine& e = *walk[w];
            const int32_t dL = Abs(e.Length - g.Length);
            if (dL > T) {
                if (e.Length > g.Length) {
                    break; // the list is sorted by length: every later element is longer still
                }
                continue;
            }
            const int32_t dA = Fold(g.FromAngle - e.FromAngle);
            if (dA > R) {
                continue;
            }
            const int32_t dB = Fold(g.ToAngle - e.ToAngle);
            if (dB > R) {
                continue;
            }
            const int64_t s = (((2 * (R + 1) - dA - dB) * cA + ((T + 1) - dL) * cL) >> 4) - 20;
            if (s < 1) {
                continue;
            }
            int64_t weight = s + 10;
            const VMatcherMinutia& eFrom = *e.From;
            const VMatcherMinutia& eTo = *e.To;
            if (typeUse && eFrom.Type != 0 && eTo.Type != 0) {
                const bool fromEqual = eFrom.Type == gFrom.Type;
                const bool toEqual = eTo.Type == gTo.Type;
                if (fromEqual && toEqual) {
                    weight = (weight * typeK + 500) / 1000;
                } else if (!fromEqual && !toEqual) {
                    weight = (weight * typeK1 + 500) / 1000;
                }
                if (weight > 255) {
                    weight = 255; // weights are bytes
                }
            }
            if (curvUse && eFrom.Curvature < 255 && eTo.Curvature < 255) {
                const int32_t a = curvMax - Abs(eFrom.Curvature - gFrom.Curvature);
                const int32_t b = curvMax - Abs(eTo.Curvature - gTo.Curvature);
                if (a < 1 || b < 1) {
                    continue;
                }
                weight = weight * a * b / curvDivisor;
                if (weight == 0) {
                    continue;
                }
            }
            if (gUse && eFrom.G < 255 && eTo.G < 255) {
                const int32_t dFrom = Abs(eFrom.G - gFrom.G) - gMin;
                const int32_t dTo = Abs(eTo.G - gTo.G) - gMin;
                const int32_t a = gRange - (dFrom > 0 ? dFrom : 0);
                const int32_t b = gRange - (dTo > 0 ? dTo : 0);
                if (a < 1 || b < 1) {
                    continue;
                }
                weight = weight * a * b / gDivisor;
                if (weight == 0) {
                    continue;
                }
            }
            const uint8_t w8 = static_cast<uint8_t>(weight);
            const uint32_t ei = static_cast<uint32_t>(&e - elements);
            // Strictly greater: the first of equal weights stays.
            if (eWeight[ei] < w8) {
                eWeight[ei] = w8;
                eBest[ei] = static_cast<uint32_t>(gi);
            }
            if (gWeight[gi] < w8) {
                gWeight[gi] = w8;
                gBest[gi] = ei;
            }
        }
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
        const VMatcherLinePair pair{const_cast<VMatcherLine*>(&elements[e]), galleryLines[gi],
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
