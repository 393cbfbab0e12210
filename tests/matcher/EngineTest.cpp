// The whole comparison of one probe sub-record with one gallery sub-record, on minutiae made
// in code: a set matches itself and a rotated, shifted copy of itself, not an unrelated set.
#include "MatcherTestUtil.h"

#include <cmath>
#include <random>

namespace {

using matchertest::Engine;
using matchertest::M;

// Draws candidates until `count` of them are accepted, so a count too large for the 381 by 481
// field would loop forever. The distributions may give other numbers on another standard library,
// which is why the tests built on this helper check bounds on scores and not exact values.
std::vector<M> RandomMinutiae(uint32_t seed, int count) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> x(60, 440), y(60, 540), dir(0, 255), type(1, 2);
    std::vector<M> out;
    while (static_cast<int>(out.size()) < count) {
        const M m{x(rng), y(rng), type(rng), static_cast<uint8_t>(dir(rng))};
        bool apart = true;
        for (const M& o : out) {
            // Two minutiae clash only when they are within 12 units on both axes; being 13 apart
            // on one axis is enough.
            apart = apart && (std::abs(o.x - m.x) > 12 || std::abs(o.y - m.y) > 12);
        }
        if (apart) {
            out.push_back(m);
        }
    }
    return out;
}

// Rotates by `steps` of 256 per turn about (cx, cy) and shifts, rounding to whole units.
std::vector<M> Moved(const std::vector<M>& in, int steps, int shiftX, int shiftY) {
    const double a = steps * 2 * std::acos(-1.0) / 256;
    const double cx = 250, cy = 300;
    std::vector<M> out;
    for (M m : in) {
        const double dx = m.x - cx, dy = m.y - cy;
        // With 64 steps the angle is a quarter turn, so (260, 300) has dx 10 and dy 0 and lands on
        // (250, 310). Rounding comes before the integer shift, so the shift itself adds no error.
        m.x = static_cast<int>(std::lround(cx + dx * std::cos(a) - dy * std::sin(a))) + shiftX;
        m.y = static_cast<int>(std::lround(cy + dx * std::sin(a) + dy * std::cos(a))) + shiftY;
        // The cast wraps the direction modulo 256: 250 plus 10 steps gives 4, and 5 minus 20 steps
        // gives 241.
        m.direction = static_cast<uint8_t>(m.direction + steps);
        out.push_back(m);
    }
    return out;
}

TEST(MatchEngine, SetMatchesItself) {
    Engine engine;
    const std::vector<M> minutiae = RandomMinutiae(1, 40);
    engine.Probe(minutiae);
    const VMatchDetailsPart part = engine.Match(minutiae);
    EXPECT_EQ(part.Rotation, 0);
    EXPECT_EQ(part.TranslationX, 0);
    EXPECT_EQ(part.TranslationY, 0);
    EXPECT_GT(part.Score, 150);
    EXPECT_GT(part.LinePairCount, 40);
    EXPECT_GE(part.MatedCount, 35);
    // The pairs live in the engine's own array, so they must be read while `engine` exists. Equal
    // indices show that each mated minutia was paired with itself and not with a neighbour.
    for (int32_t k = 0; k < part.MatedCount; ++k) {
        EXPECT_EQ(part.MatedPairs[k].ProbeIndex, part.MatedPairs[k].GalleryIndex);
    }
}

TEST(MatchEngine, RotatedAndShiftedCopyMatches) {
    const struct {
        int steps, sx, sy;
    } cases[] = {{10, 25, -15}, {-20, -40, 30}, {0, 60, 0}, {40, 0, 0}};
    for (const auto& c : cases) {
        Engine engine;
        const std::vector<M> minutiae = RandomMinutiae(2, 45);
        engine.Probe(minutiae);
        // The check below casts the sum to int8_t, which folds it into -128..127. For 10 steps, a
        // rotation given as -10 or as 246 therefore both come out as an error of 0.
        const VMatchDetailsPart part = engine.Match(Moved(minutiae, c.steps, c.sx, c.sy));
        // The gallery is rotated back onto the probe.
        EXPECT_LE(std::abs(static_cast<int8_t>(part.Rotation + c.steps)), 2) << c.steps;
        EXPECT_GT(part.Score, 60) << c.steps;
        EXPECT_GE(part.MatedCount, 20) << c.steps;
    }
}

TEST(MatchEngine, UnrelatedSetScoresLow) {
    // Probe seeds 10 to 19 meet gallery seeds 110 to 119, so no seed serves on both sides.
    for (uint32_t seed = 10; seed < 20; ++seed) {
        Engine engine;
        engine.Probe(RandomMinutiae(seed, 40));
        const VMatchDetailsPart part = engine.Match(RandomMinutiae(seed + 100, 40));
        EXPECT_LT(part.Score, 25) << seed;
    }
}

TEST(MatchEngine, CorrespondencesAtEachPlaceGiveMatedPairs) {
    for (int32_t f : {1, 2, 3}) {
        Engine engine;
        // Set before Probe, because both Probe and Match are handed these parameters.
        engine.params.FindMinutiaCorrespondences = f;
        const std::vector<M> minutiae = RandomMinutiae(3, 30);
        engine.Probe(minutiae);
        const VMatchDetailsPart part = engine.Match(Moved(minutiae, 8, 10, 10));
        EXPECT_GE(part.MatedCount, 15) << f;
        EXPECT_GT(part.Score, 60) << f;
    }
}

TEST(MatchEngine, MatedPairsComeFromTheLastCorrespondenceVote) {
    // Two lines far apart; the gallery's second line is 30 units off, so the translation
    // (the tie goes to the lower bin, 0) filters its pair out. Only a vote before the
    // translation filter still mates its minutiae.
    const std::vector<M> probe = {
        {100, 100, 0, 0}, {150, 100, 0, 0}, {100, 400, 0, 0}, {180, 400, 0, 0}};
    const std::vector<M> gallery = {
        {100, 100, 0, 0}, {150, 100, 0, 0}, {70, 400, 0, 0}, {150, 400, 0, 0}};
    // The lines of length 50 agree at shift 0, while those of length 80 need a shift of 30 in x.
    // With 1 or 2 both pairs vote and four minutiae are mated; with 3 only the surviving pair
    // votes, leaving two. LinePairCount is 1 in every case. The lines joining the two groups are
    // about 300 long, over the default maximum of 255, so they do not take part.
    const struct { int32_t f, mated; } cases[] = {{1, 4}, {2, 4}, {3, 2}};
    for (const auto& c : cases) {
        Engine engine;
        engine.params.FindMinutiaCorrespondences = c.f;
        engine.Probe(probe);
        const VMatchDetailsPart part = engine.Match(gallery);
        EXPECT_EQ(part.TranslationX, 0) << c.f;
        EXPECT_EQ(part.LinePairCount, 1) << c.f;
        EXPECT_EQ(part.MatedCount, c.mated) << c.f;
    }
}

TEST(MatchEngine, ExtremeParametersDoNotFault) {
    const std::vector<M> minutiae = RandomMinutiae(4, 50);
    const auto moved = Moved(minutiae, 5, 5, 5);
    for (int variant = 0; variant < 6; ++variant) {
        Engine engine;
        switch (variant) {
        case 0:
            engine.params.MaxTranslationError = 0x7FFFFFFF;
            break;
        case 1:
            engine.params.MaxLineLength = 0x7FFFFFFF;
            engine.params.MinLineLength = 0;
            break;
        case 2:
            engine.params.MaxRotationError = 255;
            break;
        case 3:
            // No sectors, and in the next case no lines per sector, leaves no room to keep a line.
            // The comparison must still return V_OK, which Match checks, and a score that is not
            // negative.
            engine.params.MinutiaLineSectorCount = 0;
            break;
        case 4:
            engine.params.MinutiaLinesPerSector = 0;
            break;
        default:
            engine.params.LineCountThreshold = 0x7FFFFFFF;
            engine.params.K = 0x7FFFFFFF;
            break;
        }
        engine.Probe(minutiae);
        const VMatchDetailsPart part = engine.Match(moved);
        EXPECT_GE(part.Score, 0) << variant;
    }
}

} // namespace
