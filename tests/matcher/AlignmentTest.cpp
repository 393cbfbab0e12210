/*
 * Checks the steps that align probe minutiae with gallery ones: voting for a rotation and a
 * translation in histograms, rotating points, matching minutiae and dropping line pairs that
 * disagree. Most tests build their input by hand and call a step directly, while NoPairs runs a
 * whole match through Engine. Lines point at minutiae and pairs at lines, so a coordinate changed
 * after a pair is built still affects the next call. The peak searches smooth their histogram in
 * place, so raw votes must be restored before another search.
 */
#include "MatcherTestUtil.h"

#include <cstring>

namespace {

using matchertest::Engine;
using matchertest::M;

// A limit r from 0 to 127 allows bins 0 to r and, round the circle, 256 - r to 255, so 2r + 1
// bins: 11 for 5, and 255 for 127, where only bin 128 stays out. The cases -1, 128 and 129 allow
// all 256.
TEST(Alignment, RotationMask) {
    const struct {
        int32_t maximalRotation;
        int allowedCount;
    } cases[] = {{0, 1}, {5, 11}, {128, 256}, {-1, 256}, {129, 256}, {127, 255}};
    for (const auto& c : cases) {
        uint8_t mask[256];
        VMatcherBuildRotationMask(mask, c.maximalRotation);
        int allowed = 0;
        for (uint8_t m : mask) {
            allowed += m;
        }
        EXPECT_EQ(allowed, c.allowedCount) << c.maximalRotation;
        EXPECT_EQ(mask[0], 1);
    }
    uint8_t mask[256];
    VMatcherBuildRotationMask(mask, 5);
    EXPECT_EQ(mask[5], 1);
    EXPECT_EQ(mask[6], 0);
    EXPECT_EQ(mask[250], 0);
    EXPECT_EQ(mask[251], 1);
}

TEST(Alignment, SinglePairRotationVoteTiesToTheLowerBin) {
    const int32_t w = 7;
    // Probe minutiae with directions 10 and 12, gallery ones with 0: the pair's ends differ by
    // 10 and 12.
    VMatcherMinutia p[2]{}, g[2]{};
    p[0].Direction = 10;
    p[1].Direction = 12;
    VMatcherLine e{&p[0], &p[1], 50, 0, 0, 0};
    VMatcherLine gl{&g[0], &g[1], 50, 0, 0, 0};
    VMatcherLinePair pair{&e, &gl, static_cast<uint8_t>(w)};
    VMatcherPairData pairData{};
    pairData.Pairs.Items = &pair;
    pairData.Pairs.Count = 1;
    int32_t histogram[256];
    // The array is uninitialised here, so the call has to clear it before voting. Each end of the
    // pair then adds the full weight to its own bin.
    VMatcherRotationHistogram(&pairData, histogram);
    EXPECT_EQ(histogram[10], w);
    EXPECT_EQ(histogram[12], w);
    uint8_t mask[256];
    VMatcherBuildRotationMask(mask, 128);
    EXPECT_EQ(VMatcherFindRotation(histogram, mask), 10);
    // The smoothed sums have replaced the raw votes. Bin 11 takes 8w from each neighbour; 10 and
    // 12 each combine their own vote with the one two bins away. The reach is four bins, so 6 sees
    // only the vote at 10, 16 only the one at 12, and 17 neither.
    EXPECT_EQ(histogram[10], 20 * w);
    EXPECT_EQ(histogram[11], 16 * w);
    EXPECT_EQ(histogram[12], 20 * w);
    EXPECT_EQ(histogram[6], w);
    EXPECT_EQ(histogram[16], w);
    EXPECT_EQ(histogram[17], 0);
}

TEST(Alignment, RotationSmoothingIsCircularAndMasked) {
    int32_t histogram[256] = {};
    histogram[254] = 5; // smoothed into bins 250 .. 2
    uint8_t mask[256];
    VMatcherBuildRotationMask(mask, 128);
    int32_t copy[256];
    // The search overwrites its input, and the second mask below needs the raw votes again.
    std::memcpy(copy, histogram, sizeof(copy));
    EXPECT_EQ(VMatcherFindRotation(copy, mask), 254);
    // Four bins past 254 is 258, which wraps to 2; bin 3 is already out of reach.
    EXPECT_EQ(copy[2], 5);
    EXPECT_EQ(copy[3], 0);

    VMatcherBuildRotationMask(mask, 0);
    std::memcpy(copy, histogram, sizeof(copy));
    EXPECT_EQ(VMatcherFindRotation(copy, mask), 0); // only rotation 0 is allowed
    int32_t empty[256] = {};
    VMatcherBuildRotationMask(mask, 128);
    EXPECT_EQ(VMatcherFindRotation(empty, mask), 0);
}

// A full turn is 256 steps, so 64 is a quarter turn and takes (100, 0) to (0, 100). At 32 steps
// both coordinates are 70.7 in size and round to 71 or -71, to the nearest integer on either side
// of zero.
TEST(Alignment, RotatingPoints) {
    const struct {
        int32_t x, y;
        uint8_t rotation;
        int32_t rx, ry;
    } cases[] = {
        {100, 0, 64, 0, 100},  {100, 0, 32, 71, 71},    {100, 0, 128, -100, 0},
        {0, 100, 64, -100, 0}, {-100, 0, 32, -71, -71}, {100, 0, 0, 100, 0},
    };
    const int32_t cx = 300, cy = 200;
    for (const auto& c : cases) {
        VMatcherMinutia m{};
        m.X = cx + c.x;
        m.Y = cy + c.y;
        m.Direction = 250;
        VMatcherRotateMinutiae(1, &m, cx, cy, c.rotation);
        EXPECT_EQ(m.X, cx + c.rx) << c.x << " " << c.y << " " << int(c.rotation);
        EXPECT_EQ(m.Y, cy + c.ry) << c.x << " " << c.y << " " << int(c.rotation);
        // Direction turns with the point and wraps at 256: 250 + 64 gives 58.
        EXPECT_EQ(m.Direction, static_cast<uint8_t>(250 + c.rotation));
    }
}

TEST(Alignment, TranslationPeaks) {
    static int32_t histogram[kVMatcherTranslationBins];
    std::memset(histogram, 0, sizeof(histogram));
    histogram[2000] = 9;
    histogram[2100] = 9;
    // Bin 2047 means no shift, so bin 2000 gives -47. The box sum reaches five bins each way,
    // which leaves 9 in bins 2000 to 2005 as well as at 2100; the lowest searched bin wins the
    // tie.
    EXPECT_EQ(VMatcherFindTranslation(histogram, 2000, 2100), 2000 - 2047);
    EXPECT_EQ(histogram[2005], 9);
    EXPECT_EQ(histogram[2006], 0);

    std::memset(histogram, 0, sizeof(histogram));
    histogram[2050] = 3;
    histogram[2052] = 3;
    histogram[2060] = 4;
    // Box sums: 2050..2055 see 6; 2055 sees 2050 .. 2060 = 10; the first bin reaching 10 wins.
    EXPECT_EQ(VMatcherFindTranslation(histogram, 2050, 2060), 2055 - 2047);
    std::memset(histogram, 0, sizeof(histogram));
    EXPECT_EQ(VMatcherFindTranslation(histogram, 4093, 0), 0); // nothing voted
    histogram[3] = 4;
    EXPECT_EQ(VMatcherFindTranslation(histogram, 3, 3), 0); // outside the searched bins
}

// A pair votes once per axis, at the mean difference of its two ends plus 2047. An end difference
// of 2047 discards the vote even though the mean, 1028, would fit; 2046 is still accepted.
TEST(Alignment, LargeDifferencesDoNotVoteForTranslation) {
    VMatcherMinutia p[2]{}, g[2]{};
    p[0].X = 2047;
    p[1].X = 10;
    VMatcherLine e{&p[0], &p[1], 50, 0, 0, 0};
    VMatcherLine gl{&g[0], &g[1], 50, 0, 0, 0};
    VMatcherLinePair pair{&e, &gl, 5};
    VMatcherPairData pairData{};
    pairData.Pairs.Items = &pair;
    pairData.Pairs.Count = 1;
    static int32_t hx[kVMatcherTranslationBins], hy[kVMatcherTranslationBins];
    int32_t minX, maxX, minY, maxY;
    VMatcherTranslationHistograms(&pairData, hx, hy, &minX, &maxX, &minY, &maxY);
    // A minimum above the maximum marks an empty range, for which the search returns 0.
    EXPECT_EQ(minX, 4093);
    EXPECT_EQ(maxX, 0);
    EXPECT_EQ(VMatcherFindTranslation(hx, minX, maxX), 0);
    p[0].X = 2046;
    VMatcherTranslationHistograms(&pairData, hx, hy, &minX, &maxX, &minY, &maxY);
    EXPECT_EQ(minX, (2046 + 10) / 2 + 2047);
    EXPECT_EQ(hx[minX], 5);
    EXPECT_EQ(hy[2047], 5);
}

TEST(Alignment, NoPairs) {
    Engine engine;
    engine.Probe({{100, 100, 1, 0}, {400, 400, 1, 0}});
    const VMatchDetailsPart part = engine.Match({{120, 130, 1, 0}, {300, 310, 2, 9}});
    EXPECT_EQ(part.Rotation, 0);
    EXPECT_EQ(part.TranslationX, 0);
    EXPECT_EQ(part.TranslationY, 0);
    EXPECT_EQ(part.Score, 0);
    EXPECT_EQ(part.LinePairCount, 0);
    EXPECT_EQ(part.MatedCount, 0);
    // The centre comes from the gallery even without pairs: (120 + 300) / 2 and (130 + 310) / 2.
    // The probe's would be 250.
    EXPECT_EQ(part.CenterX, 210);
    EXPECT_EQ(part.CenterY, 220);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(engine.data->Probe.Side.BestMinutia.Data[i], kVMatcherNoIndex);
        EXPECT_EQ(engine.data->Gallery.Side.BestMinutia.Data[i], kVMatcherNoIndex);
    }
}

TEST(Alignment, CorrespondencesKeepMutualBestPairs) {
    // Two pairs sharing the probe line's From minutia: the heavier decides the correspondence.
    VMatcherMinutiaSet probe{}, gallery{};
    VMatcherMinutia p[3]{}, g[3]{};
    // The sets wrap the same arrays the lines point into, because the correspondences are indices
    // into them.
    probe.Minutiae.Items = p;
    probe.Minutiae.Count = 3;
    gallery.Minutiae.Items = g;
    gallery.Minutiae.Count = 3;
    VMatcherLine e1{&p[0], &p[1], 50, 0, 0, 0}, e2{&p[0], &p[2], 50, 0, 0, 0};
    VMatcherLine g1{&g[0], &g[1], 50, 0, 0, 0}, g2{&g[2], &g[1], 50, 0, 0, 0};
    VMatcherLinePair pairs[2] = {{&e1, &g1, 10}, {&e2, &g2, 20}};
    // Engine supplies the storage for the pairs and for both BestMinutia arrays.
    Engine engine;
    VMatcherPairData& pairData = engine.data->PairData;
    pairData.Pairs.Items[0] = pairs[0];
    pairData.Pairs.Items[1] = pairs[1];
    pairData.Pairs.Count = 2;
    VMatcherSide& ps = engine.data->Probe.Side;
    VMatcherSide& gs = engine.data->Gallery.Side;
    int32_t w = -1;
    ASSERT_EQ(VMatcherFindMinutiaCorrespondences(&pairData, &ps, &probe, &gs, &gallery, &w), V_OK);
    // votes: p0-g0 10, p1-g1 10, p0-g2 20, p2-g1 20. p0 -> g2, g2 -> p0; p1 -> g1, but g1 -> p2.
    EXPECT_EQ(ps.BestMinutia.Data[0], 2u);
    EXPECT_EQ(ps.BestMinutia.Data[1], 1u);
    EXPECT_EQ(ps.BestMinutia.Data[2], 1u);
    EXPECT_EQ(gs.BestMinutia.Data[0], 0u);
    EXPECT_EQ(gs.BestMinutia.Data[1], 2u);
    EXPECT_EQ(gs.BestMinutia.Data[2], 0u);
    // Only the second pair has both ends mutual, p0 with g2 and p2 with g1. The first fails
    // because p0 prefers g2 to g0, so the survivor moves to the front and the total is its weight
    // alone.
    EXPECT_EQ(w, 20);
    ASSERT_EQ(pairData.Pairs.Count, 1);
    EXPECT_EQ(pairData.Pairs.Items[0].Probe, &e2);
}

TEST(Alignment, FiltersKeepAgreeingPairsInOrder) {
    VMatcherMinutia p[4]{}, g[4]{};
    // Pair k: probe line angle 0, gallery line angle 256 - d[k]; ends T and T + 1 apart.
    const uint8_t angleDifference[4] = {12, 13, 244, 0};
    VMatcherLine e[4], gl[4];
    VMatcherPairData pairData{};
    VMatcherLinePair pairs[4];
    for (int k = 0; k < 4; ++k) {
        // Neighbouring pairs share a minutia, so moving one point affects two pairs. The weights
        // 10 to 13 identify the pairs after filtering.
        e[k] = VMatcherLine{&p[k], &p[(k + 1) % 4], 50, 0, 0, 0};
        gl[k] = VMatcherLine{&g[k], &g[(k + 1) % 4], 50, angleDifference[k], 0, 0};
        pairs[k] = VMatcherLinePair{&e[k], &gl[k], static_cast<uint8_t>(10 + k)};
    }
    pairData.Pairs.Items = pairs;
    pairData.Pairs.Count = 4;
    VMatcherParams params = matchertest::DefaultParams();
    int32_t w = -1;
    VMatcherFilterPairsByRotation(&pairData, &params, &w);
    ASSERT_EQ(pairData.Pairs.Count, 3); // 13 is beyond MaxRotationError 12; 244 folds to 12
    EXPECT_EQ(pairData.Pairs.Items[0].Weight, 10);
    EXPECT_EQ(pairData.Pairs.Items[1].Weight, 12);
    EXPECT_EQ(pairData.Pairs.Items[2].Weight, 13);
    EXPECT_EQ(w, 35);

    // Translation: every end within T keeps a pair; one coordinate at T + 1 drops it.
    for (int k = 0; k < 4; ++k) {
        p[k].X = 100 * k;
        p[k].Y = 50;
        // The shifts sit exactly on the limit of 16, positive in X and negative in Y, so both
        // signs are tested.
        g[k].X = 100 * k + 16;
        g[k].Y = 50 - 16;
    }
    // Minutia 2 also ends the pair of weight 11, but the rotation filter has already removed that
    // one. The survivors, 10 and 13, add up to 23.
    g[2].Y = 50 + 17; // an end of the pair of weight 12 only
    VMatcherFilterPairsByTranslation(&pairData, &params, &w);
    ASSERT_EQ(pairData.Pairs.Count, 2);
    EXPECT_EQ(pairData.Pairs.Items[0].Weight, 10);
    EXPECT_EQ(pairData.Pairs.Items[1].Weight, 13);
    EXPECT_EQ(w, 23);
}

} // namespace
