/*
 * Checks the integer arithmetic that turns a weight and two line counts into a part score, and
 * part scores into a similarity, with and without normalization. Each test starts from
 * DefaultParams and changes the fields it is about, so the expected numbers depend on those
 * defaults. The last two tests also push weights and scores to the 32-bit limits, where results
 * must clamp instead of wrapping.
 */
#include "MatcherTestUtil.h"

namespace {

using matchertest::DefaultParams;

TEST(Scores, PartScoreExample) {
    const VMatcherParams p = DefaultParams();
    // aP = 50 x 300 / 80 = 187, aG = 50 x 300 / 60 = 250: (437 x 200 + 500) / 1000.
    EXPECT_EQ(VMatcherPartScore(&p, 300, 80, 60), 87);
    // Few lines: the weight counts whole.
    EXPECT_EQ(VMatcherPartScore(&p, 300, 50, 10), (600 * 200 + 500) / 1000);
    // Without normalization the plain sum 187 + 250 comes back, with no factor and no rounding.
    VMatcherParams unnormalized = p;
    unnormalized.NormalizeScore = 0;
    EXPECT_EQ(VMatcherPartScore(&unnormalized, 300, 80, 60), 437);
}

TEST(Scores, CombinationExamples) {
    const VMatcherParams p = DefaultParams();
    // The K factors are per mille and round to nearest: 87 x 1.2 = 104.4 gives 104, 39 x 1.2 =
    // 46.8 gives 47. The threshold is compared after this scaling, which is why an input of 40
    // passes at 48.
    const struct {
        const char* name;
        VMatcherScoreInputs inputs;
        int32_t threshold;
        int32_t similarity;
    } cases[] = {
        {"main only, SmallK", {87, 0, true, false, false}, 0, 104},
        {"main and inverted, LargeK", {87, 50, true, true, true}, 0, 97},
        {"main outside the bounds, LargeK still", {250, 0, true, false, true}, 0, 350},
        {"nothing matched", {0, 0, false, false, true}, 0, 0},
        {"47 is below the threshold", {39, 0, true, false, false}, 48, 0},
        {"48 is at the threshold", {40, 0, true, false, false}, 48, 48},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VMatcherCombineScores(&p, &c.inputs, c.threshold), c.similarity) << c.name;
    }
    // Raw scores are not scaled before the comparison: 47 x 1.2 would be 56 and pass.
    VMatcherParams raw = p;
    raw.NormalizeScore = 0;
    const VMatcherScoreInputs s47{47, 0, true, false, false}, s48{48, 0, true, false, false};
    EXPECT_EQ(VMatcherCombineScores(&raw, &s47, 48), 0);
    EXPECT_EQ(VMatcherCombineScores(&raw, &s48, 48), 48);
    VMatcherParams noMain = p;
    noMain.UseSubRecord = 0; // SmallK then, whatever the templates hold
    const VMatcherScoreInputs inverted{0, 100, false, true, true};
    EXPECT_EQ(VMatcherCombineScores(&noMain, &inverted, 0), 120);
}

TEST(Scores, Bounds) {
    VMatcherParams p = DefaultParams();
    int32_t lo = 0, hi = 0;
    ASSERT_EQ(VMatcherSubRecordBounds(&p, &lo, &hi), V_OK);
    EXPECT_EQ(lo, 20);
    EXPECT_EQ(hi, 200);
    p.NormalizeScore = 0;
    ASSERT_EQ(VMatcherSubRecordBounds(&p, &lo, &hi), V_OK);
    EXPECT_EQ(lo, 100);
    EXPECT_EQ(hi, 1000);
    // The minimum becomes (-20 x 1000 + 100) / 200 = -99.5, which integer division cuts toward
    // zero.
    p.SubRecordUseMinScore = -20;
    p.SubRecordUseMaxScore = 0x7FFFFFFF;
    ASSERT_EQ(VMatcherSubRecordBounds(&p, &lo, &hi), V_OK);
    EXPECT_EQ(lo, -99); // negative stays negative
    EXPECT_EQ(hi, INT32_MAX);
    p.SubRecordWeight = 0x7FFFFFFF;
    p.SubRecordUseMinScore = INT32_MIN;
    ASSERT_EQ(VMatcherSubRecordBounds(&p, &lo, &hi), V_OK);
    EXPECT_EQ(lo, INT32_MIN);
    EXPECT_EQ(hi, INT32_MAX);
    p.K = 0;
    EXPECT_EQ(VMatcherSubRecordBounds(&p, &lo, &hi), V_E_ARGUMENT);
    p.NormalizeScore = 1; // K is not divided by
    EXPECT_EQ(VMatcherSubRecordBounds(&p, &lo, &hi), V_OK);
}

TEST(Scores, HugeWeightsSaturate) {
    VMatcherParams p = DefaultParams();
    p.SubRecordWeight = 0x7FFFFFFF;
    p.InvertedSubRecordWeight = 0x7FFFFFFF;
    p.LargeK = 0x7FFFFFFF;
    const VMatcherScoreInputs inputs{0x7FFFFFFF, 0x7FFFFFFF, true, true, true};
    // S saturates, so the mean of the two weights is 1; LargeK then scales it.
    EXPECT_EQ(VMatcherCombineScores(&p, &inputs, 0), (0x7FFFFFFF + 500ll) / 1000);
    const VMatcherScoreInputs mainOnly{0x7FFFFFFF, 0, true, false, true};
    // A weight of 1 leaves the mean at 0x7FFFFFFF; the factor 1.4 then takes it out of range, so
    // the result clamps.
    p.SubRecordWeight = 1;
    p.LargeK = 1400;
    EXPECT_EQ(VMatcherCombineScores(&p, &mainOnly, 0), INT32_MAX);
    p.K = 0x7FFFFFFF;
    p.LineCountThreshold = 0x7FFFFFFF;
    EXPECT_EQ(VMatcherPartScore(&p, 100000, 10, 10), INT32_MAX);
}

} // namespace
