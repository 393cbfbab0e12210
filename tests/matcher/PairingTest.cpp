/*
 * Feeds small hand-made sets of minutiae to an Engine and checks which lines pair and with what
 * weight. Each test builds a probe list and a gallery list and hands them to PairOne, which loads
 * both and returns the weight; 0 stands for lines that did not pair. A new Engine is made for each
 * case, so parameters and pairs of one case can't reach the next. Two tests also look into the
 * engine's PairData after the call to see which lines were chosen.
 */
#include "MatcherTestUtil.h"

namespace {

using matchertest::Engine;
using matchertest::M;

// One probe line and one gallery line, paired; returns W.
int32_t PairOne(Engine& engine, const std::vector<M>& probe, const std::vector<M>& gallery) {
    engine.Probe(probe);
    engine.GalleryLines(gallery);
    return engine.PairWeight();
}

TEST(LinePairing, WeightTable) {
    // These lists hold the same two points and differ only in the third value, so a change of
    // weight between them comes from the type factor alone.
    const std::vector<M> unknown = {{100, 100, 0, 0}, {150, 100, 0, 0}};
    const std::vector<M> endings = {{100, 100, 1, 0}, {150, 100, 1, 0}};
    const std::vector<M> mixed = {{100, 100, 2, 0}, {150, 100, 2, 0}};
    const std::vector<M> halfMixed = {{100, 100, 1, 0}, {150, 100, 2, 0}};
    const struct {
        const char* name;
        std::vector<M> probe, gallery;
        // The weight is rounded to the nearest whole number. Equal known types raise 49 by the
        // default MinutiaTypeK of 1200 to (49 * 1200 + 500) / 1000 = 59; two differing types lower
        // it to 41317 / 1000 = 41.
        int32_t weight;
    } cases[] = {
        {"identical, unknown types", unknown, unknown, 49},
        {"identical, equal known types", endings, endings, 59},
        {"both types differ", endings, mixed, (49 * 833 + 500) / 1000},
        {"one type differs", endings, halfMixed, 49},
        {"probe types unknown: no type factor", unknown, endings, 49},
        {"dL = T still pairs", unknown, {{100, 100, 0, 0}, {166, 100, 0, 0}}, 21},
        {"dL = T + 1 does not", unknown, {{100, 100, 0, 0}, {167, 100, 0, 0}}, 0},
        {"rotation error R still pairs", unknown, {{100, 100, 0, 12}, {150, 100, 0, 0}}, 35},
        {"rotation error R + 1 does not", unknown, {{100, 100, 0, 13}, {150, 100, 0, 0}}, 0},
    };
    for (const auto& c : cases) {
        Engine engine;
        EXPECT_EQ(PairOne(engine, c.probe, c.gallery), c.weight) << c.name;
    }
}

TEST(LinePairing, CurvatureAndGFactors) {
    const struct {
        const char* name;
        uint8_t probeFrom, galleryFrom;
        bool curvature;
        // Each end of the line gives a factor of at most 30, and their product is divided by 900.
        // The second ends are equal and give 30. A curvature difference of 29 leaves 30 - 29 = 1,
        // so the weight is 1470 / 900 = 1; a G difference of 11 is 1 above the minimum of 10 and
        // leaves 29, so it is 42630 / 900 = 47.
        int32_t weight;
    } cases[] = {
        {"curvature difference 30 rejects", 100, 130, true, 0},
        {"curvature difference 29: factor 1 x 30 / 900", 100, 129, true, 49 * 1 * 30 / 900},
        {"curvature difference 0", 100, 100, true, 49},
        {"G difference within the minimum", 100, 110, false, 49},
        {"G difference 11: factor 29 x 30 / 900", 100, 111, false, 49 * 29 * 30 / 900},
        {"G difference 40 rejects", 100, 140, false, 0},
    };
    for (const auto& c : cases) {
        Engine engine;
        std::vector<M> probe = {{100, 100, 0, 0}, {150, 100, 0, 0}};
        std::vector<M> gallery = probe;
        if (c.curvature) {
            probe[0].curvature = c.probeFrom;
            probe[1].curvature = 50;
            gallery[0].curvature = c.galleryFrom;
            gallery[1].curvature = 50;
        } else {
            probe[0].g = c.probeFrom;
            probe[1].g = 50;
            gallery[0].g = c.galleryFrom;
            gallery[1].g = 50;
        }
        EXPECT_EQ(PairOne(engine, probe, gallery), c.weight) << c.name;
    }
}

TEST(LinePairing, OnlyTheMutualBestOfTwoGalleryLinesPairs) {
    Engine engine;
    // Gallery lines of lengths 50 and 51 both have the probe line as best; it prefers 50.
    const int32_t w = PairOne(engine, {{100, 100, 0, 0}, {150, 100, 0, 0}},
                              {{100, 100, 0, 0}, {150, 100, 0, 0}, {151, 100, 0, 0}});
    EXPECT_EQ(w, 49);
    // An assertion that stops the test, because the next line reads Items[0].
    ASSERT_EQ(engine.data->PairData.Pairs.Count, 1);
    EXPECT_EQ(engine.data->PairData.Pairs.Items[0].Gallery->Length, 50);
}

TEST(LinePairing, OfTwoEqualDirectionsOnlyTheFirstPairs) {
    Engine engine;
    // Facing minutiae: both directions of the line have FromAngle 0 and ToAngle 0.
    const std::vector<M> facing = {{100, 100, 0, 0}, {150, 100, 0, 128}};
    EXPECT_EQ(PairOne(engine, facing, facing), 49);
    ASSERT_EQ(engine.data->PairData.Pairs.Count, 1);
    // The addresses are compared because both directions have equal angles: only the place in the
    // probe's line list tells them apart.
    EXPECT_EQ(engine.data->PairData.Pairs.Items[0].Probe,
              &engine.data->Probe.LineData[0].Lines.Items[0]);
}

TEST(LinePairing, ExtremeParametersStayInRange) {
    const struct {
        int32_t T, typeK;
    } cases[] = {{0x7FFFFFFF, 1200}, {16, 0x7FFFFFFF}, {0, 1200}, {959, 1200}, {960, 1200}};
    for (const auto& c : cases) {
        Engine engine;
        engine.params.MaxTranslationError = c.T;
        engine.params.MinutiaTypeK = c.typeK;
        const std::vector<M> endings = {{100, 100, 1, 0}, {150, 100, 1, 0}};
        const int32_t w = PairOne(engine, endings, endings);
        EXPECT_GE(w, 0) << c.T << " " << c.typeK;
        EXPECT_LE(w, 255) << c.T << " " << c.typeK;
    }
    Engine saturated;
    saturated.params.MinutiaTypeK = 0x7FFFFFFF;
    const std::vector<M> endings = {{100, 100, 1, 0}, {150, 100, 1, 0}};
    // 49 * 0x7FFFFFFF needs more than 32 bits, so exactly 255 shows that the weight is held at its
    // upper bound instead of wrapping.
    EXPECT_EQ(PairOne(saturated, endings, endings), 255);
}

} // namespace
