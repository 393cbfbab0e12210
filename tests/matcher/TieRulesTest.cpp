// Three tie rules of the matching, each on a small template pair built so that breaking the
// rule changes the result: equal lengths in a full sector, equal pair weights in the pairing,
// and equal translation votes. The results are pinned, and the reference implementation must
// give the same.
#include "ReferenceMatcher.h"
#include "TemplateUtil.h"

#include <orvella/VMatcher.h>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using templates::Minutia;
using templates::Pack;
using Pairs = std::vector<std::pair<int32_t, int32_t>>;

struct Expected {
    int32_t score;
    uint8_t rotation;
    int32_t translationX, translationY;
    int32_t linePairCount;
    Pairs mated;
};

struct MatcherHandle {
    VMatcher* m = nullptr;
    MatcherHandle() { EXPECT_EQ(VMatcherCreate(&m), V_OK); }
    ~MatcherHandle() { VMatcherFree(m); }
    void Set(uint32_t id, int32_t value) { ASSERT_EQ(VMatcherSetParameter(m, id, &value), V_OK); }
};

// Verifies the gallery against the probe with every similarity reported (threshold 0) and
// checks the main part against the expected values and against the reference.
void ExpectMatch(MatcherHandle& h, const std::vector<Minutia>& probe,
                 const std::vector<Minutia>& gallery, const Expected& e, const char* name) {
    h.Set(200, 0);
    const auto a = Pack(probe), b = Pack(gallery);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    VMatchDetails* details = nullptr;
    int32_t score = -1;
    ASSERT_EQ(VMatcherVerify(h.m, a.data(), static_cast<uint32_t>(a.size()), b.data(),
                             static_cast<uint32_t>(b.size()), &details, &score),
              V_OK);
    const VMatchDetailsPart& part = details->MainPart;
    EXPECT_EQ(score, e.score) << name;
    EXPECT_EQ(part.Rotation, e.rotation) << name;
    EXPECT_EQ(part.TranslationX, e.translationX) << name;
    EXPECT_EQ(part.TranslationY, e.translationY) << name;
    EXPECT_EQ(part.LinePairCount, e.linePairCount) << name;
    Pairs mated;
    for (int32_t k = 0; k < part.MatedCount; ++k) {
        mated.emplace_back(part.MatedPairs[k].ProbeIndex, part.MatedPairs[k].GalleryIndex);
    }
    EXPECT_EQ(mated, e.mated) << name;

    reference::Params p;
    ASSERT_EQ(reference::ReadParams(h.m, &p), V_OK);
    reference::Details expected;
    ASSERT_EQ(reference::Verify(p, a.data(), static_cast<uint32_t>(a.size()), b.data(),
                                static_cast<uint32_t>(b.size()), &expected),
              V_OK);
    EXPECT_EQ(reference::Compare(expected, *details), "") << name;
    VMatcherFreeMatchDetails(details);
}

// One sector per minutia, two lines each: every minutia keeps its two shortest lines. A (index
// 0) has three lines of length 30, to B, C and D; B, C and D each have two shorter lines to
// satellites of their own, so they keep no line to A, and A keeps the first two offered: to B
// and C, in that order. The gallery lacks B, so there A keeps the lines to C and D, and only
// A-C pairs. Were the later of equal lengths kept, the probe too would hold A-C and A-D.
TEST(TieRules, EqualLengthsInAFullSectorKeepTheFirstOffered) {
    const Minutia a{200, 200, 1, 0}, b{230, 200, 1, 40}, c{200, 230, 1, 80}, d{170, 200, 1, 120};
    const std::vector<Minutia> satellites = {
        {250, 200, 1, 10}, {250, 220, 1, 20},  // B's, 20 and 28 away
        {200, 250, 1, 30}, {220, 250, 1, 50},  // C's
        {150, 200, 1, 60}, {150, 180, 1, 70}}; // D's
    std::vector<Minutia> probe = {a, b, c, d};
    probe.insert(probe.end(), satellites.begin(), satellites.end());
    std::vector<Minutia> gallery = {a, c, d};
    gallery.insert(gallery.end(), satellites.begin(), satellites.end());
    MatcherHandle h;
    h.Set(28001, 1);
    h.Set(28002, 2);
    // B (probe index 1) alone stays unmated.
    ExpectMatch(
        h, probe, gallery,
        {227, 0, 0, 0, 8, {{0, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 4}, {6, 5}, {7, 6}, {8, 7}, {9, 8}}},
        "one sector, two lines");
}

// The order of equal lengths within a sector. A (index 0) keeps two lines of length 30, to B
// (offered first) and C, in that order; the probe's elements of equal length then come in the
// reverse order of that scan, C's line first. The gallery's single line lies halfway between
// the two (5 steps from each, same length, same end angle), so it weighs the same against both
// and pairs with the first it meets: A-C. Had C been put before B in A's sector, A-B would pair.
TEST(TieRules, EqualLengthsKeepTheirOrderInASector) {
    const std::vector<Minutia> probe = {{200, 200, 1, 0}, {230, 200, 1, 100}, {229, 207, 1, 110}};
    const std::vector<Minutia> gallery = {{200, 200, 1, 0}, {230, 204, 1, 105}};
    MatcherHandle h;
    ExpectMatch(h, probe, gallery, {25, 0, 0, 1, 1, {{0, 0}, {2, 1}}},
                "two equal lines in one sector");
}

// A probe line and two identical copies of it in the gallery, far apart: both copies weigh the
// same against the probe element, and the element keeps the first gallery line it met; the
// second copy then has no mutual partner. The other way round, the gallery line meets the two
// probe copies in element order (equal lengths: the line met later in the scan first) and keeps
// the first of them.
TEST(TieRules, FirstOfEqualPairWeightsStays) {
    const std::vector<Minutia> one = {{100, 100, 1, 64}, {140, 100, 1, 192}};
    const std::vector<Minutia> two = {
        {100, 300, 1, 64}, {140, 300, 1, 192}, {300, 300, 1, 64}, {340, 300, 1, 192}};
    MatcherHandle h;
    ExpectMatch(h, one, two, {29, 0, 0, -200, 1, {{0, 0}, {1, 1}}},
                "one probe line, two gallery copies");
    ExpectMatch(h, two, one, {29, 0, 200, 200, 1, {{2, 0}, {3, 1}}},
                "two probe copies, one gallery line");
}

// Two probe lines of different lengths (so that each pairs only with its own copy), their
// gallery copies moved by +30 and by -30 in X: two translation votes of equal weight, 60 bins
// apart. The lower bin wins, so the gallery moves by -30 and only the first line's pair
// survives the translation filter.
TEST(TieRules, EqualTranslationVotesTakeTheLowerBin) {
    const std::vector<Minutia> probe = {
        {100, 100, 1, 64}, {140, 100, 1, 192}, {100, 300, 1, 64}, {180, 300, 1, 192}};
    const std::vector<Minutia> gallery = {
        {130, 100, 1, 64}, {170, 100, 1, 192}, {70, 300, 1, 64}, {150, 300, 1, 192}};
    MatcherHandle h;
    ExpectMatch(h, probe, gallery, {29, 0, -30, 0, 1, {{0, 0}, {1, 1}}}, "votes at -30 and +30");
}

} // namespace
