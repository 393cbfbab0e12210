// Alignment: the rotation and the translation that bring the gallery sub-record onto the
// probe's, each by a weighted vote of the line pairs, with a filter of the pairs after each
// step, and the minutia-to-minutia correspondences voted by the surviving pairs.
//
// Ties always go to the lowest bin or index, and smoothing reads the unsmoothed values.
#include "matcher/VMatcherData.h"
#include "matcher/VMatcherTables.h"

#include <cstring>

namespace {

// Rounds a value scaled by 10000, halves away from zero.
inline int32_t Unscale(int32_t u) {
    // Integer division truncates toward zero, so the half that is added must carry the sign of u:
    // 15000 gives 2 and -15000 gives -2. Zero takes the second branch and still gives 0, since
    // -5000 / 10000 truncates to 0.
    return u >= 1 ? (u + 5000) / 10000 : (u - 5000) / 10000;
}

} // namespace

// Marks the bins that may win the rotation vote: those within maximalRotation of 0 either way
// round the 256-step circle. With 10, bins 0 to 10 and 246 to 255 are set; a negative value or one
// above 128 allows all 256.
void VMatcherBuildRotationMask(uint8_t* mask, int32_t maximalRotation) {
    const int32_t r = (maximalRotation < 0 || maximalRotation > 128) ? 128 : maximalRotation;
    for (int32_t d = 0; d < 256; ++d) {
        mask[d] = (d <= r || d >= 256 - r) ? 1 : 0;
    }
}

// Each pair votes twice with its full weight, once per line end, for the turn that takes the
// gallery minutia's direction to the probe's. From is compared with From and To with To, so a pair
// must already have its two lines running the same way.
void VMatcherRotationHistogram(const VMatcherPairData* pairData, int32_t* histogram) {
    std::memset(histogram, 0, 256 * sizeof(int32_t));
    const VMatcherLinePair* pairs = pairData->Pairs.Items;
    for (int32_t p = 0; p < pairData->Pairs.Count; ++p) {
        const VMatcherLine& e = *pairs[p].Probe;
        const VMatcherLine& g = *pairs[p].Gallery;
        const int32_t w = pairs[p].Weight;
        // The cast wraps the difference round the circle: probe direction 5 against gallery
        // direction 250 gives -245, which is bin 11.
        histogram[static_cast<uint8_t>(e.From->Direction - g.From->Direction)] += w;
        histogram[static_cast<uint8_t>(e.To->Direction - g.To->Direction)] += w;
    }
}

// Replaces the histogram by its smoothed form and returns the best allowed bin. The mask limits
// only the choice: votes in a forbidden bin still raise allowed bins up to 4 away. With weight 3
// in bin 20 and 3 in bin 22, both reach 48 + 12 = 60 against 48 for bin 21, and 20 is returned.
uint8_t VMatcherFindRotation(int32_t* histogram, const uint8_t* mask) {
    // The unsmoothed bins with four wrapped ones on each side, so the taps need no wrapping.
    int32_t raw[256 + 8];
    std::memcpy(raw + 4, histogram, 256 * sizeof(int32_t));
    // Bins 252 to 255 go in front and bins 0 to 3 behind, so bin b sits at raw[b + 4] and a peak
    // that straddles 255 and 0 is smoothed as one.
    std::memcpy(raw, histogram + 252, 4 * sizeof(int32_t));
    std::memcpy(raw + 260, histogram, 4 * sizeof(int32_t));
    for (int32_t b = 0; b < 256; ++b) {
        const int32_t* r = raw + b;
        histogram[b] = r[0] + 2 * r[1] + 4 * r[2] + 8 * r[3] + 16 * r[4] + 8 * r[5] + 4 * r[6] +
                       2 * r[7] + r[8];
    }
    // Stays 0, no rotation, when no allowed bin has a positive value, as with an empty pair list.
    uint8_t best = 0;
    int32_t bestValue = 0;
    for (int32_t b = 0; b < 256; ++b) {
        if (mask[b] != 0 && histogram[b] > bestValue) {
            bestValue = histogram[b];
            best = static_cast<uint8_t>(b);
        }
    }
    return best;
}

void VMatcherRotateMinutiae(int32_t count, VMatcherMinutia* minutiae, int32_t centerX,
                            int32_t centerY, uint8_t rotation) {
    const int32_t c = VCosTable[rotation];
    const int32_t s = VSinTable[rotation];
    for (int32_t i = 0; i < count; ++i) {
        VMatcherMinutia& m = minutiae[i];
        // Both offsets are taken before X is overwritten, because the new Y needs the old X as
        // well.
        const int32_t dx = m.X - centerX;
        const int32_t dy = m.Y - centerY;
        m.X = centerX + Unscale(dx * c - dy * s);
        m.Y = centerY + Unscale(dx * s + dy * c);
        m.Direction = static_cast<uint8_t>(m.Direction + rotation);
    }
}

// Compares the lines' own angles, not the minutia directions that voted. The gallery angles must
// already include the found rotation, or correctly matched pairs would be dropped.
void VMatcherFilterPairsByRotation(VMatcherPairData* pairData, const VMatcherParams* params,
                                   int32_t* pWeight) {
    const int32_t R = params->MaxRotationError;
    VMatcherLinePair* pairs = pairData->Pairs.Items;
    int32_t kept = 0;
    int32_t total = 0;
    for (int32_t p = 0; p < pairData->Pairs.Count; ++p) {
        if (VMatcherFold(pairs[p].Probe->Angle - pairs[p].Gallery->Angle) <= R) {
            total += pairs[p].Weight;
            // Compacts in place and keeps the order; kept never exceeds p, so no unread pair is
            // overwritten.
            pairs[kept++] = pairs[p];
        }
    }
    pairData->Pairs.Count = kept;
    *pWeight = total;
}

// Votes for the X and Y shifts separately, one vote per pair and axis. Bins outside the returned
// ranges keep values of earlier calls and must not be read. Without a vote the ranges come back
// reversed (4093 to 0), which VMatcherFindTranslation turns into a shift of 0.
void VMatcherTranslationHistograms(const VMatcherPairData* pairData, int32_t* histogramX,
                                   int32_t* histogramY, int32_t* pMinX, int32_t* pMaxX,
                                   int32_t* pMinY, int32_t* pMaxY) {
    // Only the bins between the lowest and the highest voted one are ever read: those are
    // found first and cleared, not the whole histograms.
    int32_t minX = 4093, maxX = 0, minY = 4093, maxY = 0;
    const VMatcherLinePair* pairs = pairData->Pairs.Items;
    for (int32_t pass = 0; pass < 2; ++pass) {
        if (pass == 1) {
            // A voting pair updates all four limits, so testing X covers Y too.
            if (minX > maxX) {
                break; // no pair votes
            }
            std::memset(histogramX + minX, 0,
                        static_cast<size_t>(maxX - minX + 1) * sizeof(int32_t));
            std::memset(histogramY + minY, 0,
                        static_cast<size_t>(maxY - minY + 1) * sizeof(int32_t));
        }
        for (int32_t p = 0; p < pairData->Pairs.Count; ++p) {
            const VMatcherLine& e = *pairs[p].Probe;
            const VMatcherLine& g = *pairs[p].Gallery;
            const int32_t dxF = e.From->X - g.From->X;
            const int32_t dyF = e.From->Y - g.From->Y;
            const int32_t dxT = e.To->X - g.To->X;
            const int32_t dyT = e.To->Y - g.To->Y;
            // Differences this large cannot be binned; the pair stays but does not vote.
            if (VMatcherAbs(dxF) >= 2047 || VMatcherAbs(dyF) >= 2047 || VMatcherAbs(dxT) >= 2047 ||
                VMatcherAbs(dyT) >= 2047) {
                continue;
            }
            // The bin is the mean shift of the two ends, truncated toward zero, plus 2047. Shifts
            // of 10 and 13 give 11 and bin 2058. The limit above keeps the bins within 1 to 4093.
            const int32_t bx = (dxF + dxT) / 2 + 2047;
            const int32_t by = (dyF + dyT) / 2 + 2047;
            if (pass == 1) {
                histogramX[bx] += pairs[p].Weight;
                histogramY[by] += pairs[p].Weight;
                continue;
            }
            minX = bx < minX ? bx : minX;
            maxX = bx > maxX ? bx : maxX;
            minY = by < minY ? by : minY;
            maxY = by > maxY ? by : maxY;
        }
    }
    *pMinX = minX;
    *pMaxX = maxX;
    *pMinY = minY;
    *pMaxY = maxY;
}

// Returns the shift whose 11-bin box holds the most weight, looking only at bins 5 to 4088, that
// is shifts of -2042 to 2041. Weight 4 in each of bins 2050 and 2056 gives 2051, the first bin
// whose box reaches both, hence a shift of 4.
int32_t VMatcherFindTranslation(int32_t* histogram, int32_t from, int32_t to) {
    const int32_t lo = from > 5 ? from : 5;
    const int32_t hi = to < 4088 ? to : 4088;
    if (lo - 5 > hi) {
        return 0; // no pair voted
    }
    int32_t best = 2047;
    int32_t bestValue = 0;
    // Reached when the votes lie only in the excluded bins at either end; the shift is then 0.
    if (lo > hi) {
        return best - 2047;
    }
    // An 11-bin box over [lo, hi], from a copy of the unsmoothed bins.
    static_assert(kVMatcherTranslationBins == 4094);
    int32_t raw[kVMatcherTranslationBins];
    std::memcpy(raw + lo, histogram + lo, static_cast<size_t>(hi - lo + 1) * sizeof(int32_t));
    int32_t sum = 0;
    // The box of the first bin has only its upper half, as nothing below lo is counted.
    const int32_t firstHi = lo + 5 < hi ? lo + 5 : hi;
    for (int32_t k = lo; k <= firstHi; ++k) {
        sum += raw[k];
    }
    for (int32_t b = lo; b <= hi; ++b) {
        if (b > lo) {
            // Moving up one bin lets b + 5 in and b - 6 out. Both tests are needed because raw is
            // uninitialised outside lo to hi.
            if (b + 5 <= hi) {
                sum += raw[b + 5];
            }
            if (b - 6 >= lo) {
                sum -= raw[b - 6];
            }
        }
        histogram[b] = sum;
        if (sum > bestValue) {
            bestValue = sum;
            best = b;
        }
    }
    return best - 2047;
}

// Tests each end on each axis, not the mean that voted: with a limit of 10, end differences of 12
// and -12 average 0 but the pair goes. The gallery must already be rotated and shifted.
void VMatcherFilterPairsByTranslation(VMatcherPairData* pairData, const VMatcherParams* params,
                                      int32_t* pWeight) {
    const int64_t T = params->MaxTranslationError;
    VMatcherLinePair* pairs = pairData->Pairs.Items;
    int32_t kept = 0;
    int32_t total = 0;
    for (int32_t p = 0; p < pairData->Pairs.Count; ++p) {
        const VMatcherLine& e = *pairs[p].Probe;
        const VMatcherLine& g = *pairs[p].Gallery;
        if (VMatcherAbs(e.From->X - g.From->X) <= T && VMatcherAbs(e.From->Y - g.From->Y) <= T &&
            VMatcherAbs(e.To->X - g.To->X) <= T && VMatcherAbs(e.To->Y - g.To->Y) <= T) {
            total += pairs[p].Weight;
            pairs[kept++] = pairs[p];
        }
    }
    pairData->Pairs.Count = kept;
    *pWeight = total;
}

// Keeps the pairs whose two ends are both mutual best matches, and leaves each side's best
// partners and votes in its arrays. The line ends must point into the given sets, since indexes
// come from pointer differences. On failure the pairs and *pWeight are unchanged.
VResult VMatcherFindMinutiaCorrespondences(VMatcherPairData* pairData, VMatcherSide* probeSide,
                                           const VMatcherMinutiaSet* probeSet,
                                           VMatcherSide* gallerySide,
                                           const VMatcherMinutiaSet* gallerySet, int32_t* pWeight) {
    const int32_t np = probeSet->Minutiae.Count;
    const int32_t ng = gallerySet->Minutiae.Count;
    const uint64_t cells = static_cast<uint64_t>(np) * static_cast<uint64_t>(ng);
    if (cells > UINT32_MAX) {
        return VMemoryFailTooLarge();
    }
    // The vote matrix is all zeros between calls: only the cells the pairs touch are read and
    // cleared again, not the np x ng matrix.
    if (cells > pairData->Votes.Length) {
        const VResult result =
            V_BUFFER_ENSURE_LENGTH(pairData->Votes, static_cast<uint32_t>(cells));
        if (V_FAILED(result)) {
            return result;
        }
        std::memset(pairData->Votes.Data, 0,
                    static_cast<size_t>(pairData->Votes.Length) * sizeof(uint16_t));
    }
    uint16_t* votes = pairData->Votes.Data;
    const VMatcherMinutia* pBase = probeSet->Minutiae.Items;
    const VMatcherMinutia* gBase = gallerySet->Minutiae.Items;
    VMatcherLinePair* pairs = pairData->Pairs.Items;
    const int32_t pairCount = pairData->Pairs.Count;
    for (int32_t p = 0; p < pairCount; ++p) {
        const VMatcherLine& e = *pairs[p].Probe;
        const VMatcherLine& g = *pairs[p].Gallery;
        // Row by probe minutia, column by gallery minutia: with ng 50, probe 2 and gallery 7 share
        // cell 107.
        const size_t from = static_cast<size_t>(e.From - pBase) * ng + (g.From - gBase);
        const size_t to = static_cast<size_t>(e.To - pBase) * ng + (g.To - gBase);
        votes[from] = static_cast<uint16_t>(votes[from] + pairs[p].Weight);
        votes[to] = static_cast<uint16_t>(votes[to] + pairs[p].Weight);
    }

    uint32_t* pBest = probeSide->BestMinutia.Data;
    uint16_t* pVotes = probeSide->BestMinutiaVotes.Data;
    uint32_t* gBest = gallerySide->BestMinutia.Data;
    uint16_t* gVotes = gallerySide->BestMinutiaVotes.Data;
    for (int32_t j = 0; j < ng; ++j) {
        gBest[j] = kVMatcherNoIndex;
        gVotes[j] = 0;
    }
    for (int32_t i = 0; i < np; ++i) {
        pBest[i] = kVMatcherNoIndex;
        pVotes[i] = 0;
    }
    // The best of a probe minutia is the first gallery minutia of its row with the most votes,
    // as a scan of the row in order keeps it; likewise down a gallery minutia's column. Untouched
    // cells hold 0, which never wins.
    const auto offer = [&](uint32_t i, uint32_t j) {
        const uint16_t v = votes[static_cast<size_t>(i) * ng + j];
        if (v == 0) {
            return;
        }
        // Cells are offered in pair order and often repeatedly, so equal votes are settled by
        // index; the result does not depend on the order of the pairs.
        if (pVotes[i] < v || (pVotes[i] == v && j < pBest[i])) {
            pVotes[i] = v;
            pBest[i] = j;
        }
        if (gVotes[j] < v || (gVotes[j] == v && i < gBest[j])) {
            gVotes[j] = v;
            gBest[j] = i;
        }
    };
    for (int32_t p = 0; p < pairCount; ++p) {
        const VMatcherLine& e = *pairs[p].Probe;
        const VMatcherLine& g = *pairs[p].Gallery;
        offer(static_cast<uint32_t>(e.From - pBase), static_cast<uint32_t>(g.From - gBase));
        offer(static_cast<uint32_t>(e.To - pBase), static_cast<uint32_t>(g.To - gBase));
    }
    // Must run after the last offer and before the compaction below, which overwrites entries
    // needed to find the touched cells.
    for (int32_t p = 0; p < pairCount; ++p) {
        const VMatcherLine& e = *pairs[p].Probe;
        const VMatcherLine& g = *pairs[p].Gallery;
        votes[static_cast<size_t>(e.From - pBase) * ng + (g.From - gBase)] = 0;
        votes[static_cast<size_t>(e.To - pBase) * ng + (g.To - gBase)] = 0;
    }

    int32_t kept = 0;
    int32_t total = 0;
    for (int32_t p = 0; p < pairCount; ++p) {
        const VMatcherLine& e = *pairs[p].Probe;
        const VMatcherLine& g = *pairs[p].Gallery;
        const uint32_t ef = static_cast<uint32_t>(e.From - pBase);
        const uint32_t et = static_cast<uint32_t>(e.To - pBase);
        const uint32_t gf = static_cast<uint32_t>(g.From - gBase);
        const uint32_t gt = static_cast<uint32_t>(g.To - gBase);
        // If probe 3 prefers gallery 5, but gallery 5 has more votes from probe 1, pairs joining 3
        // to 5 go, and so do those joining 3 to any other gallery minutia.
        if (pBest[ef] == gf && gBest[gf] == ef && pBest[et] == gt && gBest[gt] == et) {
            total += pairs[p].Weight;
            pairs[kept++] = pairs[p];
        }
    }
    pairData->Pairs.Count = kept;
    *pWeight = total;
    return V_OK;
}

// Moves the gallery's minutiae and line angles in place, so a second call on the same data would
// move them again. The part receives the transform in order of use: rotation about the centre,
// then translation. FindMinutiaCorrespondences picks when correspondences are voted: 1 before the
// rotation, 2 after its filter, 3 after the translation filter, otherwise not at all. *pWeight
// ends as the total of the last filter run.
VResult VMatcherAlign(VMatcherData* data, const VMatcherMinutiaSet* probeSet,
                      const VMatcherParams* params, VMatchDetailsPart* part, int32_t* pWeight) {
    VMatcherPairData* pairData = &data->PairData;
    VMatcherGalleryData* gallery = &data->Gallery;
    const int32_t F = params->FindMinutiaCorrespondences;
    VResult result = V_OK;
    auto correspond = [&]() {
        return VMatcherFindMinutiaCorrespondences(pairData, &data->Probe.Side, probeSet,
                                                  &gallery->Side, &gallery->Set, pWeight);
    };

    if (F == 1) {
        result = correspond();
        if (V_FAILED(result)) {
            return result;
        }
    }
    VMatcherRotationHistogram(pairData, data->RotationHistogram);
    const uint8_t rotation = VMatcherFindRotation(data->RotationHistogram, data->RotationMask);
    part->CenterX = gallery->Set.CenterX;
    part->CenterY = gallery->Set.CenterY;
    part->Rotation = rotation;
    // The angle is stored in the line and has to be turned separately; the line ends point at the
    // minutiae and follow them.
    for (int32_t l = 0; l < gallery->Lines.Count; ++l) {
        gallery->Lines.Items[l].Angle =
            static_cast<uint8_t>(gallery->Lines.Items[l].Angle + rotation);
    }
    VMatcherRotateMinutiae(gallery->Set.Minutiae.Count, gallery->Set.Minutiae.Items,
                           gallery->Set.CenterX, gallery->Set.CenterY, rotation);
    // Pairs that disagree with the rotation leave here, so they cannot vote on the translation.
    VMatcherFilterPairsByRotation(pairData, params, pWeight);
    if (F == 2) {
        result = correspond();
        if (V_FAILED(result)) {
            return result;
        }
    }
    int32_t minX, maxX, minY, maxY;
    VMatcherTranslationHistograms(pairData, data->TranslationHistogramX,
                                  data->TranslationHistogramY, &minX, &maxX, &minY, &maxY);
    const int32_t tx = VMatcherFindTranslation(data->TranslationHistogramX, minX, maxX);
    const int32_t ty = VMatcherFindTranslation(data->TranslationHistogramY, minY, maxY);
    part->TranslationX = tx;
    part->TranslationY = ty;
    VMatcherMinutia* m = gallery->Set.Minutiae.Items;
    // Must follow the vote and precede the filter, which expects differences near 0.
    for (int32_t i = 0; i < gallery->Set.Minutiae.Count; ++i) {
        m[i].X += tx;
        m[i].Y += ty;
    }
    VMatcherFilterPairsByTranslation(pairData, params, pWeight);
    if (F == 3) {
        result = correspond();
    }
    return result;
}
