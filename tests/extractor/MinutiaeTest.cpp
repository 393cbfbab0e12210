#include "extractor/VBadMinutiaeRemove.h"
#include "extractor/VMinutiaeDetect.h"
#include "extractor/VSkeletonTrace.h"

#include "core/VError.h"
#include "core/VMemory.h"
#include "tests/extractor/BinaryArt.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using binaryart::Art;

// A sub-record with its own storage.
class SubRecord {
  public:
    SubRecord() {
        record_.HeaderByte = 255;
        VSubRecordInit(&record_);
    }
    SubRecord(const SubRecord&) = delete;
    SubRecord& operator=(const SubRecord&) = delete;
    ~SubRecord() { VSubRecordFree(&record_); }
    VSubRecord* Get() { return &record_; }
    int32_t Count() const { return record_.Minutiae.Count; }
    const VMinutia& operator[](int32_t i) const { return record_.Minutiae.Items[i]; }
    void Add(uint16_t x, uint16_t y, int32_t type = 1) {
        const VMinutia m = {x, y, type, 0, 0, 255, 255};
        VListAdd(record_.Minutiae, m, u"count");
    }

  private:
    VSubRecord record_{};
};

void Poly(Art& art, std::initializer_list<std::pair<int32_t, int32_t>> points) {
    auto it = points.begin();
    std::pair<int32_t, int32_t> previous = *it;
    art.Set(previous.first, previous.second, 0);
    for (++it; it != points.end(); ++it) {
        VDrawLine(previous.first, previous.second, it->first, it->second, art.Image());
        previous = *it;
    }
}

VResult Detect(Art& skeleton, const Art& orientation, const Art* coherence, const Art* g,
               SubRecord& out, int32_t curvatureWindow = -1, uint32_t heuristics = 1) {
    return VMinutiaeDetect(skeleton.Width(), skeleton.Height(), skeleton.Image(),
                           orientation.Image(), coherence ? coherence->Image() : nullptr,
                           g ? g->Image() : nullptr, out.Get(), 10, 9, 5, 0, heuristics, 8,
                           curvatureWindow);
}

// A Y fork whose three lines run to the image border: one bifurcation, no end.
TEST(MinutiaeDetect, YForkGivesOneBifurcation) {
    Art skeleton(64, 64);
    Poly(skeleton, {{0, 32}, {32, 32}});
    Poly(skeleton, {{32, 32}, {63, 1}});
    Poly(skeleton, {{32, 32}, {63, 63}});
    const std::string before = skeleton.Text();
    Art orientation(64, 64, 0);
    SubRecord out;
    ASSERT_EQ(Detect(skeleton, orientation, nullptr, nullptr, out), V_OK);
    EXPECT_EQ(skeleton.Text(), before);
    ASSERT_EQ(out.Count(), 1);
    EXPECT_EQ(out[0].X, 32);
    EXPECT_EQ(out[0].Y, 32);
    EXPECT_EQ(out[0].Type, 2);
    // Branch directions 128 (stem), 224 and 32 (arms): the mean of the arms.
    EXPECT_EQ(out[0].Direction, 0);
    EXPECT_EQ(out[0].Quality, 0);
    EXPECT_EQ(out[0].Curvature, 255);
    EXPECT_EQ(out[0].G, 255);
}

TEST(MinutiaeDetect, EndsAndWhereNoneIsFound) {
    Art skeleton(64, 64);
    Poly(skeleton, {{10, 20}, {63, 20}}); // an end at (10, 20), pointing back along +x
    Poly(skeleton, {{10, 30}, {17, 30}}); // too short: 7 steps from each end
    Poly(skeleton, {{1, 40}, {63, 40}});  // an end within 2 pixels of the border
    Poly(skeleton, {{10, 50}, {63, 50}}); // an end in a bad area
    Art orientation(64, 64, 5);
    orientation.Set(10, 50, 0x80 | 5);
    SubRecord out;
    out.Add(1, 1); // detection replaces what the sub-record held
    ASSERT_EQ(Detect(skeleton, orientation, nullptr, nullptr, out), V_OK);
    ASSERT_EQ(out.Count(), 1);
    EXPECT_EQ(out[0].X, 10);
    EXPECT_EQ(out[0].Y, 20);
    EXPECT_EQ(out[0].Type, 1);
    EXPECT_EQ(out[0].Direction, 0);
}

// The heuristics drop a fork whose branches are never a quarter turn apart: the branches
// leave the branch point N, E and S and then all run to the right.
TEST(MinutiaeDetect, BranchHeuristics) {
    Art skeleton(64, 64);
    Poly(skeleton, {{32, 32}, {63, 32}});
    Poly(skeleton, {{32, 32}, {32, 30}, {63, 18}});
    Poly(skeleton, {{32, 32}, {32, 34}, {63, 46}});
    Art orientation(64, 64, 0);
    SubRecord with;
    ASSERT_EQ(Detect(skeleton, orientation, nullptr, nullptr, with, -1, 1), V_OK);
    EXPECT_EQ(with.Count(), 0);
    int32_t directions[3];
    ASSERT_EQ(VBranchDirections(64, 64, skeleton.Image(), 32, 32, 10, 5, 0, directions), V_OK);
    SubRecord without;
    ASSERT_EQ(Detect(skeleton, orientation, nullptr, nullptr, without, -1, 0), V_OK);
    ASSERT_EQ(without.Count(), 1);
    EXPECT_EQ(without[0].Type, 2);
    EXPECT_EQ(without[0].Direction, VBranchesDirection(directions, 0));
    EXPECT_NE(without[0].Direction, -1);
}

TEST(MinutiaeDetect, QualityCurvatureAndG) {
    Art skeleton(64, 64);
    Poly(skeleton, {{30, 30}, {63, 30}});
    Art orientation(64, 64, 10);
    Art coherence(64, 64, 255);
    Art g(64, 64, 77);
    SubRecord out;
    ASSERT_EQ(Detect(skeleton, orientation, &coherence, &g, out, 5), V_OK);
    ASSERT_EQ(out.Count(), 1);
    EXPECT_EQ(out[0].Quality, 100);
    EXPECT_EQ(out[0].Curvature, 0);
    EXPECT_EQ(out[0].G, 77);
}

TEST(MinutiaQuality, Values) {
    Art coherence(20, 20, 0);
    // A mean below 1.275 computes to 0 and is reported as 1.
    EXPECT_EQ(VMinutiaQuality(20, 20, coherence.Image(), 10, 10, 3), 1);
    coherence.Set(10, 10, 1);
    EXPECT_EQ(VMinutiaQuality(20, 20, coherence.Image(), 10, 10, 0), 1);
    coherence.Set(10, 10, 255);
    EXPECT_EQ(VMinutiaQuality(20, 20, coherence.Image(), 10, 10, 0), 100);
    // (255 x 9 + 200 x 255) / (510 x 9) = 11: one full pixel among nine.
    EXPECT_EQ(VMinutiaQuality(20, 20, coherence.Image(), 10, 10, 1), 11);
    // The window is clipped at the corner: 2 x 2 pixels, one of them full.
    coherence.Set(0, 0, 255);
    EXPECT_EQ(VMinutiaQuality(20, 20, coherence.Image(), 0, 0, 1), 25);
    EXPECT_EQ(VMinutiaQuality(20, 20, coherence.Image(), 10, 10, -1), 1);
    // A radius past the image covers it all, without overflow.
    Art full(20, 20, 255);
    EXPECT_EQ(VMinutiaQuality(20, 20, full.Image(), 5, 5, INT32_MAX), 100);
}

TEST(MinutiaCurvature, Values) {
    Art orientation(40, 40, 0x80 | 64); // perpendicular, in a bad area: counted
    orientation.Set(20, 20, 0);
    // 255 x 64 x 288 / (64 x 289) = 254: the centre adds nothing, so 255 is never reached.
    EXPECT_EQ(VMinutiaCurvature(40, 40, orientation.Image(), 20, 20, 8), 254);
    EXPECT_EQ(VMinutiaCurvature(40, 40, orientation.Image(), 20, 20, 0), 0);
    EXPECT_EQ(VMinutiaCurvature(40, 40, orientation.Image(), 20, 20, 100), 254);
    // Angles wrap: 120 and 4 are 12 apart.
    Art wrap(3, 1, 4);
    wrap.Set(1, 0, 120);
    EXPECT_EQ(VMinutiaCurvature(3, 1, wrap.Image(), 1, 0, 1), 255 * 24 / (64 * 3));
}

TEST(MinutiaeDetect, AllocationFailure) {
    Art skeleton(64, 64);
    Poly(skeleton, {{10, 20}, {63, 20}});
    Art orientation(64, 64, 0);
    SubRecord out;
    out.Add(5, 5);
    vmemory_internal::FailAllocationAfter(1);
    EXPECT_EQ(Detect(skeleton, orientation, nullptr, nullptr, out), V_E_OUT_OF_MEMORY);
    vmemory_internal::FailAllocationAfter(0);
    EXPECT_EQ(out.Count(), 1);
    // More than 16 minutiae make the list grow; a failing growth keeps those found so far.
    Art many(64, 64);
    for (int32_t y = 3; y < 60; y += 3) {
        Poly(many, {{20, y}, {63, y}});
    }
    SubRecord grown;
    vmemory_internal::FailAllocationAfter(2); // the trace arrays, then the growth
    EXPECT_EQ(Detect(many, orientation, nullptr, nullptr, grown), V_E_OUT_OF_MEMORY);
    vmemory_internal::FailAllocationAfter(0);
    EXPECT_EQ(grown.Count(), 16);
    ASSERT_EQ(Detect(many, orientation, nullptr, nullptr, grown), V_OK);
    EXPECT_EQ(grown.Count(), 19);
}

struct RemoveCase {
    const char* name;
    std::vector<std::pair<uint16_t, uint16_t>> points;
    std::vector<int32_t> kept; // indices of the points that stay
    int32_t maxX = 2047;
    int32_t maxY = 2047;
};

TEST(BadMinutiaeRemove, Table) {
    const RemoveCase cases[] = {
        {"empty", {}, {}},
        {"close pair on both axes", {{10, 10}, {12, 12}}, {}},
        {"three apart on one axis", {{10, 10}, {13, 10}}, {0, 1}},
        {"one partner takes two", {{20, 20}, {22, 20}, {18, 21}, {40, 40}}, {3}},
        // Six within 8 pixels: each has 5 others (not more than 5), so crowding keeps them.
        {"five neighbours",
         {{20, 20}, {24, 20}, {20, 24}, {24, 24}, {28, 20}, {28, 24}},
         {0, 1, 2, 3, 4, 5}},
        // A seventh within 8 of all: every one has 6 others.
        {"crowded",
         {{20, 20}, {24, 20}, {20, 24}, {24, 24}, {26, 20}, {26, 24}, {22, 22}, {45, 45}},
         {7}},
        {"edge distance", {{5, 30}, {4, 50}, {30, 58}, {50, 59}, {50, 50}}, {0, 2, 4}},
        {"beyond maxX and maxY", {{41, 30}, {30, 41}, {40, 40}}, {2}, 40, 40},
        {"bad area within the square", {{15, 30}, {30, 30}}, {1}},
    };
    Art orientation(64, 64, 3);
    orientation.Set(19, 34, 0x83); // within 5 of (15, 30) only
    for (const RemoveCase& c : cases) {
        SubRecord sub;
        for (const auto& p : c.points) {
            sub.Add(p.first, p.second);
        }
        ASSERT_EQ(
            VBadMinutiaeRemove(64, 64, orientation.Image(), sub.Get(), 8, 5, 3, 5, c.maxX, c.maxY),
            V_OK)
            << c.name;
        ASSERT_EQ(sub.Count(), static_cast<int32_t>(c.kept.size())) << c.name;
        for (size_t i = 0; i < c.kept.size(); ++i) {
            EXPECT_EQ(sub[static_cast<int32_t>(i)].X, c.points[c.kept[i]].first) << c.name;
            EXPECT_EQ(sub[static_cast<int32_t>(i)].Y, c.points[c.kept[i]].second) << c.name;
        }
    }
}

// A minutia marked for crowding still counts as a neighbour but pairs no more.
TEST(BadMinutiaeRemove, MarksCarryOver) {
    Art orientation(64, 64, 0);
    SubRecord sub;
    // A (30, 30) has six others within 8 and goes for crowding; P (32, 32) is its close
    // partner but has only A within 8, so it stays: a marked minutia takes no partner.
    const std::pair<uint16_t, uint16_t> points[] = {{30, 30}, {32, 32}, {23, 30}, {30, 23},
                                                    {25, 25}, {24, 27}, {27, 24}};
    for (const auto& p : points) {
        sub.Add(p.first, p.second);
    }
    ASSERT_EQ(VBadMinutiaeRemove(64, 64, orientation.Image(), sub.Get(), 8, 5, 3, 5, 2047, 2047),
              V_OK);
    bool keptA = false;
    bool keptP = false;
    for (int32_t i = 0; i < sub.Count(); ++i) {
        keptA = keptA || (sub[i].X == 30 && sub[i].Y == 30);
        keptP = keptP || (sub[i].X == 32 && sub[i].Y == 32);
    }
    EXPECT_FALSE(keptA);
    EXPECT_TRUE(keptP);
}

TEST(BadMinutiaeRemove, AllocationFailureChangesNothing) {
    Art orientation(64, 64, 0);
    SubRecord sub;
    sub.Add(10, 10);
    sub.Add(12, 12);
    vmemory_internal::FailAllocationAfter(1);
    EXPECT_EQ(VBadMinutiaeRemove(64, 64, orientation.Image(), sub.Get(), 8, 5, 3, 5, 2047, 2047),
              V_E_OUT_OF_MEMORY);
    vmemory_internal::FailAllocationAfter(0);
    EXPECT_EQ(sub.Count(), 2);
}

} // namespace
