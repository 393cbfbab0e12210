#include "extractor/VEyesElimination.h"
#include "extractor/VSkeletonTrace.h"

#include "tests/extractor/BinaryArt.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

namespace {

using binaryart::Art;
using Points = std::initializer_list<std::pair<int32_t, int32_t>>;

// Draws straight segments through the points.
void Poly(Art& art, Points points) {
    auto it = points.begin();
    std::pair<int32_t, int32_t> previous = *it;
    art.Set(previous.first, previous.second, 0);
    for (++it; it != points.end(); ++it) {
        VDrawLine(previous.first, previous.second, it->first, it->second, art.Image());
        previous = *it;
    }
}

// The defaults of the parameters.
void Eliminate(Art& art, int32_t traceLength = 15) {
    Art orientation(art.Width(), art.Height());
    for (int32_t y = 0; y < art.Height(); ++y) {
        for (int32_t x = 0; x < art.Width(); ++x) {
            orientation.Set(x, y, 20);
        }
    }
    VEyesElimination(art.Width(), art.Height(), art.Image(), orientation.Image(), traceLength, 117,
                     100, 75, 53, 32, 5, 8, 3, 2, 43);
}

struct EyeCase {
    const char* name;
    std::function<void(Art&)> before;
    std::function<void(Art&)> after; // empty: the skeleton stays as it was
};

// Two ridges on rows 30 and 35.
void TwoRidges(Art& art) {
    Poly(art, {{5, 30}, {58, 30}});
    Poly(art, {{5, 35}, {58, 35}});
}

// A small right triangle B (28, 28), J (32, 28), E (28, 32) with an arm at each corner.
void Arms(Art& art) {
    Poly(art, {{28, 28}, {10, 10}});
    Poly(art, {{32, 28}, {50, 10}});
    Poly(art, {{28, 32}, {10, 50}});
}

TEST(EyesElimination, Fixtures) {
    const EyeCase cases[] = {
        {"a loop over a line loses its upper arc",
         [](Art& a) {
             Poly(a, {{5, 32}, {58, 32}});
             Poly(a, {{26, 32}, {26, 30}, {28, 28}, {33, 28}, {35, 30}, {35, 32}});
         },
         [](Art& a) {
             Poly(a, {{5, 32}, {58, 32}});
         }},
        {"a slanted 4-pixel bridge is removed",
         [](Art& a) {
             TwoRidges(a);
             Poly(a, {{28, 31}, {31, 34}});
         },
         TwoRidges},
        {"a perpendicular bridge stays",
         [](Art& a) {
             TwoRidges(a);
             Poly(a, {{30, 31}, {30, 34}});
         },
         nullptr},
        {"a small triangle becomes a star at its centroid",
         [](Art& a) {
             Poly(a, {{28, 28}, {32, 28}, {32, 29}, {29, 32}, {28, 32}, {28, 28}});
             Arms(a);
         },
         [](Art& a) {
             Arms(a);
             // Centroid ((32 + 28 + 28) / 3, (28 + 32 + 28) / 3) = (29, 29).
             VDrawLine(29, 29, 32, 28, a.Image());
             VDrawLine(29, 29, 28, 32, a.Image());
             VDrawLine(29, 29, 28, 28, a.Image());
         }},
        {"a fork whose branches end nowhere special stays",
         [](Art& a) {
             Poly(a, {{5, 32}, {30, 32}});
             Poly(a, {{30, 32}, {50, 12}});
             Poly(a, {{30, 32}, {50, 52}});
         },
         nullptr},
    };
    for (const EyeCase& c : cases) {
        Art art(64, 64);
        c.before(art);
        const std::string before = art.Text();
        Eliminate(art);
        Art expected(64, 64);
        (c.after ? c.after : c.before)(expected);
        EXPECT_EQ(art.Text(), expected.Text()) << c.name << "\nbefore:\n" << before;
        // With trace length 0 no branch is recorded and nothing changes.
        Art still(64, 64);
        c.before(still);
        Eliminate(still, 0);
        EXPECT_EQ(still.Text(), before) << c.name;
    }
}

// Images up to 42 pixels across are left alone.
TEST(EyesElimination, SmallImagesUnchanged) {
    for (const auto& size : {std::pair<int32_t, int32_t>{42, 64}, {64, 42}}) {
        Art art(size.first, size.second);
        Poly(art, {{2, 25}, {size.first - 3, 25}});
        Poly(art, {{18, 25}, {18, 23}, {20, 21}, {25, 21}, {27, 23}, {27, 25}});
        const std::string before = art.Text();
        Eliminate(art);
        EXPECT_EQ(art.Text(), before);
    }
}

TEST(TraceEyeBranches, StatusesAndRestore) {
    Art art(64, 64);
    Poly(art, {{5, 32}, {58, 32}});
    Poly(art, {{26, 32}, {26, 30}, {28, 28}, {33, 28}, {35, 30}, {35, 32}});
    const std::string before = art.Text();
    VBranchTrace trace;
    VTraceEyeBranches(64, 64, art.Image(), 26, 32, &trace, 1, 15);
    EXPECT_EQ(art.Text(), before);
    ASSERT_EQ(trace.BranchCount, 3);
    EXPECT_EQ(trace.X, 26);
    EXPECT_EQ(trace.Y, 32);
    // N first: the arc, which ends on the far branch point (crossing number 2 there).
    EXPECT_EQ(trace.Branch[0].Status, 2);
    EXPECT_EQ(trace.Branch[0].Count, 14);
    // E: the line to the same pixel, a point of the earlier branch.
    EXPECT_EQ(trace.Branch[1].Status, 2);
    EXPECT_EQ(trace.Branch[1].Count, 10);
    EXPECT_EQ(trace.Branch[1].Xs[9], 35);
    // W: the line to the left, 15 steps.
    EXPECT_EQ(trace.Branch[2].Status, 1);
    EXPECT_EQ(trace.Branch[2].Count, 15);
    EXPECT_EQ(trace.Branch[2].Direction, 128);
    EXPECT_EQ(trace.Branch[1].Direction, 0);
    for (const VBranchRecord& b : trace.Branch) {
        EXPECT_EQ(b.Xs[0], 26);
        EXPECT_EQ(b.Ys[0], 32);
    }
    EXPECT_EQ(trace.Angles[1], 128);
    // restore 0 leaves every traced pixel erased, the unerased ends too.
    VTraceEyeBranches(64, 64, art.Image(), 26, 32, &trace, 0, 15);
    EXPECT_EQ(art.At(26, 32), 255);
    EXPECT_EQ(art.At(35, 32), 255);
    EXPECT_EQ(art.At(40, 32), 0);
}

// A branch record holds 30 points: longer traces are held to it.
TEST(TraceEyeBranches, LongTracesHeldToTheRecord) {
    Art art(128, 64);
    Poly(art, {{3, 32}, {124, 32}});
    Poly(art, {{60, 32}, {60, 1}});
    const std::string before = art.Text();
    VBranchTrace trace;
    VTraceEyeBranches(128, 64, art.Image(), 60, 32, &trace, 1, 1000);
    EXPECT_EQ(art.Text(), before);
    ASSERT_EQ(trace.BranchCount, 3);
    for (const VBranchRecord& b : trace.Branch) {
        EXPECT_EQ(b.Count, kVBranchRecordPoints);
        EXPECT_EQ(b.Status, 1);
    }
    VTraceEyeBranches(128, 64, art.Image(), 60, 32, &trace, 1, 0);
    for (const VBranchRecord& b : trace.Branch) {
        EXPECT_EQ(b.Count, 0);
        EXPECT_EQ(b.Status, 1);
    }
    // A pixel with no line left around it has no branch.
    Art lone(64, 64);
    lone.Set(30, 30, 0);
    VTraceEyeBranches(64, 64, lone.Image(), 30, 30, &trace, 1, 15);
    EXPECT_EQ(trace.BranchCount, 0);
    EXPECT_EQ(trace.Angles[0], -1);
    EXPECT_EQ(lone.At(30, 30), 0);
}

TEST(ClassifyBranchAngles, Table) {
    struct Case {
        int32_t angles[3];
        int32_t expected;
    };
    const Case cases[] = {
        {{128, 64, 64}, 1},  // straight line with a side branch
        {{64, 128, 64}, 1},  // the largest may sit anywhere
        {{118, 60, 70}, 1},  // M > 117, both others in (53, 75)
        {{117, 60, 70}, 2},  // M not above 117, but the bridge shape holds
        {{128, 42, 86}, 2},  // bridge end
        {{128, 32, 86}, -1}, // an angle not above 32
        {{100, 50, 50}, -1}, // M not above 100
        {{128, 40, 100}, -1}, {{-1, -1, -1}, -1},
    };
    for (const Case& c : cases) {
        VBranchTrace trace{};
        for (int i = 0; i < 3; ++i) {
            trace.Angles[i] = c.angles[i];
        }
        EXPECT_EQ(VClassifyBranchAngles(&trace, 117, 100, 75, 53, 32), c.expected)
            << c.angles[0] << "," << c.angles[1] << "," << c.angles[2];
    }
}

} // namespace
