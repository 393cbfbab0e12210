#include "extractor/VSkeletonTrace.h"
#include "extractor/VSkeletonize.h"

#include "core/VError.h"
#include "core/VMemory.h"
#include "tests/extractor/BinaryArt.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

using binaryart::Art;
using binaryart::TextOf;

// A horizontal line of ridge pixels from x0 to x1 (inclusive) on row y.
void HLine(Art& art, int32_t y, int32_t x0, int32_t x1) {
    for (int32_t x = x0; x <= x1; ++x) {
        art.Set(x, y, 0);
    }
}

std::vector<std::pair<int32_t, int32_t>> SegmentPoints(int32_t xa, int32_t ya, int32_t xb,
                                                       int32_t yb) {
    int32_t ys[64];
    int32_t xs[64];
    int32_t count = 0;
    VLinePoints(ya, xa, yb, xb, ys, xs, &count);
    std::vector<std::pair<int32_t, int32_t>> points;
    for (int32_t i = 0; i < count; ++i) {
        points.emplace_back(xs[i], ys[i]);
    }
    return points;
}

TEST(Fold, Table) {
    const int cases[][2] = {{0, 0},     {10, 10},    {-10, 10}, {128, 128}, {-128, 128},
                            {129, 127}, {-129, 127}, {250, 6},  {-255, 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(VFold(c[0]), c[1]) << c[0];
    }
}

TEST(LinePoints, DigitalSegments) {
    using P = std::vector<std::pair<int32_t, int32_t>>;
    // Start included, end left out.
    EXPECT_EQ(SegmentPoints(0, 0, 3, 0), (P{{0, 0}, {1, 0}, {2, 0}}));
    EXPECT_EQ(SegmentPoints(3, 0, 0, 0), (P{{3, 0}, {2, 0}, {1, 0}}));
    EXPECT_EQ(SegmentPoints(0, 0, 0, -2), (P{{0, 0}, {0, -1}}));
    EXPECT_EQ(SegmentPoints(0, 0, 3, 3), (P{{0, 0}, {1, 1}, {2, 2}}));
    // Slope 1/4: s = 25. An error of exactly 50 grows the minor coordinate and, at -50 then,
    // shrinks it again in the same step; it moves when the error reaches 75.
    EXPECT_EQ(SegmentPoints(0, 0, 4, 1), (P{{0, 0}, {1, 0}, {2, 0}, {3, 1}}));
    // Negative minor: s = -25, the minor coordinate shrinks when e <= -50.
    EXPECT_EQ(SegmentPoints(0, 0, 4, -1), (P{{0, 0}, {1, 0}, {2, -1}, {3, -1}}));
    // Equal differences: y is the major axis.
    EXPECT_EQ(SegmentPoints(5, 5, 3, 7), (P{{5, 5}, {4, 6}}));
    // Two coincident points give nothing (no division by zero).
    EXPECT_TRUE(SegmentPoints(4, 4, 4, 4).empty());
}

TEST(LineHitsRidge, IgnoresBothEnds) {
    Art art(10, 5);
    art.Set(1, 2, 0);
    art.Set(8, 2, 0);
    EXPECT_EQ(VLineHitsRidge(1, 2, 8, 2, art.Image()), 0);
    art.Set(5, 2, 0);
    EXPECT_EQ(VLineHitsRidge(1, 2, 8, 2, art.Image()), 1);
    EXPECT_EQ(VLineHitsRidge(1, 2, 1, 2, art.Image()), 1);
    // A ridge pixel right beside the segment is no hit.
    Art beside(10, 5);
    beside.Set(5, 1, 0);
    EXPECT_EQ(VLineHitsRidge(1, 2, 8, 2, beside.Image()), 0);
}

TEST(DrawLine, DrawsTheEndToo) {
    Art art(8, 5);
    VDrawLine(1, 1, 5, 3, art.Image());
    EXPECT_EQ(art.Text(), TextOf({"........", ".##.....", "...##...", ".....#..", "........"}));
    Art same(4, 4);
    VDrawLine(2, 2, 2, 2, same.Image());
    EXPECT_EQ(same.RidgeCount(), 0);
}

TEST(TraceDirection, LinesAndLimits) {
    struct Case {
        const char* name;
        int32_t maxLength, minLength;
        uint32_t useDistance;
        int32_t expected;
    };
    // A line from (2, 3) to the right, 12 pixels, then a bend down; the trace starts at its
    // left end.
    const Case cases[] = {
        {"five steps right", 5, 3, 0, 0},       {"too short in steps", 5, 6, 0, -1},
        {"distance mode", 5, 5, 1, 0},          {"distance mode too short", 4, 5, 1, -1},
        {"no steps, no minimum", 0, 0, 0, 192}, {"no steps", 0, 1, 0, -1},
        {"stops at the end", 40, 3, 0, 9}, // to (16, 6)
    };
    for (const Case& c : cases) {
        Art art(20, 10);
        HLine(art, 3, 2, 13);
        art.Set(14, 4, 0);
        art.Set(15, 5, 0);
        art.Set(16, 6, 0);
        const std::string before = art.Text();
        int32_t direction = 7;
        ASSERT_EQ(VTraceDirection(art.Width(), art.Height(), art.Image(), 3, 2, c.maxLength,
                                  c.minLength, c.useDistance, &direction),
                  V_OK);
        EXPECT_EQ(direction, c.expected) << c.name;
        EXPECT_EQ(art.Text(), before) << c.name;
    }
}

// The trace steps onto the outermost column but never on from it.
TEST(TraceLine, StopsInTheBorderBand) {
    Art art(10, 5);
    HLine(art, 2, 0, 5);
    int32_t ys[16];
    int32_t xs[16];
    int32_t count = 0;
    const int32_t d =
        VTraceLine(art.Width(), art.Height(), art.Image(), 2, 5, 20, 1, 16, 0, ys, xs, &count);
    EXPECT_EQ(d, 128);
    EXPECT_EQ(count, 5); // x = 5 .. 1 erased and recorded; x = 0 reached
    EXPECT_EQ(art.At(0, 2), 0);
    EXPECT_EQ(art.At(1, 2), 255);
    // stepLimit bounds the steps.
    Art again(10, 5);
    HLine(again, 2, 0, 5);
    count = 0;
    EXPECT_EQ(VTraceLine(10, 5, again.Image(), 2, 5, 20, 1, 2, 0, ys, xs, &count), 128);
    EXPECT_EQ(count, 2);
    count = 0;
    EXPECT_EQ(VTraceLine(10, 5, again.Image(), 2, 3, 20, 1, 0, 0, ys, xs, &count), -1);
    EXPECT_EQ(count, 0);
}

TEST(TraceStep, SideNeighboursFirst) {
    Art art({".....", ".#.#.", "..#..", "...#.", "....."});
    uint8_t ring[9];
    int32_t x = 2;
    int32_t y = 2;
    int32_t ys[4];
    int32_t xs[4];
    int32_t count = 0;
    VCrossingNumber(art.Image(), y, x, ring);
    VTraceStep(art.Image(), &y, &x, ring, ys, xs, &count);
    // NE (3, 1) comes before SE (3, 3) and NW (1, 1).
    EXPECT_EQ(x, 3);
    EXPECT_EQ(y, 1);
    EXPECT_EQ(art.At(2, 2), 255);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(xs[0], 2);
    EXPECT_EQ(ys[0], 2);
    // No line neighbour: it stays.
    Art lone({"...", ".#.", "..."});
    x = 1;
    y = 1;
    VCrossingNumber(lone.Image(), y, x, ring);
    VTraceStep(lone.Image(), &y, &x, ring, ys, xs, &count);
    EXPECT_EQ(x, 1);
    EXPECT_EQ(y, 1);
    EXPECT_EQ(count, 2);
}

// A Y fork: a stem coming from the left and two arms leaving up-right and down-right.
void DrawFork(Art& art, int32_t cx, int32_t cy, int32_t arm) {
    HLine(art, cy, cx - arm, cx);
    for (int32_t i = 1; i <= arm; ++i) {
        art.Set(cx + i, cy - i, 0);
        art.Set(cx + i, cy + i, 0);
    }
}

TEST(BranchDirections, YFork) {
    Art art(30, 30);
    DrawFork(art, 15, 15, 8);
    const std::string before = art.Text();
    uint8_t ring[9];
    ASSERT_EQ(VCrossingNumber(art.Image(), 15, 15, ring), 3);
    int32_t directions[3] = {0, 0, 0};
    ASSERT_EQ(VBranchDirections(30, 30, art.Image(), 15, 15, 6, 3, 0, directions), V_OK);
    EXPECT_EQ(art.Text(), before);
    // Traced in the order the first step finds them: the stem (W, a side neighbour), then the
    // arm up-right (NE) and the arm down-right (SE), each six steps.
    EXPECT_EQ(directions[0], 128);
    EXPECT_EQ(directions[1], 224);
    EXPECT_EQ(directions[2], 32);
    int32_t direction = -5;
    ASSERT_EQ(VBifurcationDirection(30, 30, art.Image(), 15, 15, 6, 3, 0, 1, &direction), V_OK);
    // The two closest branches are the arms (64 apart); their mean, the shorter way round.
    EXPECT_EQ(direction, 0);
    EXPECT_EQ(art.Text(), before);
    // Branches shorter than the minimum: no direction.
    ASSERT_EQ(VBifurcationDirection(30, 30, art.Image(), 15, 15, 6, 9, 0, 1, &direction), V_OK);
    EXPECT_EQ(direction, -1);
    EXPECT_EQ(art.Text(), before);
}

// The side pixels of the branch point are set aside only for the second step: a T whose bar
// runs through the branch point keeps its left and right arms apart.
TEST(BranchDirections, TJunction) {
    Art art(30, 30);
    HLine(art, 10, 5, 25);
    for (int32_t y = 11; y <= 20; ++y) {
        art.Set(15, y, 0);
    }
    const std::string before = art.Text();
    int32_t directions[3];
    ASSERT_EQ(VBranchDirections(30, 30, art.Image(), 10, 15, 5, 3, 0, directions), V_OK);
    EXPECT_EQ(directions[0], 0);
    EXPECT_EQ(directions[1], 64);
    EXPECT_EQ(directions[2], 128);
    EXPECT_EQ(art.Text(), before);
}

TEST(BifurcationDirection, FromBranchDirections) {
    struct Case {
        int32_t d[3];
        uint32_t heuristics;
        int32_t expected;
    };
    const Case cases[] = {
        {{0, 10, 128}, 1, 5},   {{250, 6, 128}, 1, 0},
        {{0, 10, 128}, 0, 5},   {{40, 40, 200}, 1, -1}, // closest pair points the same way
        {{40, 40, 200}, 0, 40}, {{0, 20, 40}, 1, -1},   // no two branches a quarter turn apart
        {{0, 20, 40}, 0, 30}, // equal angles: the pair (d2, d1) stays   {{100, 130, 20}, 1, 115},
                              // {{-1, 10, 128}, 0, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VBranchesDirection(c.d, c.heuristics), c.expected)
            << c.d[0] << "," << c.d[1] << "," << c.d[2];
    }
}

struct JoinCase {
    const char* name;
    bool secondOnNextRow;
    int32_t traceLength;
    bool badAreaAtFirst;
    bool joined;
};

TEST(LinesElimination, FacingEndsAreJoined) {
    const JoinCase cases[] = {
        {"facing ends on one row", false, 5, false, true},
        {"parallel ends", true, 5, false, false},
        {"trace length 0", false, 0, false, false},
        // The left line's end lies in a bad area: it is no start, but the right line's end
        // joins to it.
        {"start in a bad area", false, 5, true, true},
    };
    for (const JoinCase& c : cases) {
        Art art(40, 20);
        Art orientation(40, 20);
        for (int32_t y = 0; y < 20; ++y) {
            for (int32_t x = 0; x < 40; ++x) {
                orientation.Set(x, y, 10);
            }
        }
        HLine(art, 10, 2, 14);
        if (c.secondOnNextRow) {
            HLine(art, 12, 2, 14);
        } else {
            HLine(art, 10, 20, 32);
        }
        if (c.badAreaAtFirst) {
            orientation.Set(14, 10, 0x80 | 10);
            orientation.Set(2, 10, 0x80 | 10);
        }
        const std::string before = art.Text();
        ASSERT_EQ(VLinesElimination(40, 20, art.Image(), orientation.Image(), c.traceLength, 3, 0,
                                    8, 117),
                  V_OK);
        if (c.joined) {
            Art expected(40, 20);
            HLine(expected, 10, 2, 32);
            EXPECT_EQ(art.Text(), expected.Text()) << c.name;
        } else {
            EXPECT_EQ(art.Text(), before) << c.name;
        }
    }
}

// A ridge pixel in the gap blocks the join; a gap wider than the window is not searched.
TEST(LinesElimination, BlockedAndFarGaps) {
    Art orientation(40, 20);
    for (int32_t y = 0; y < 20; ++y) {
        for (int32_t x = 0; x < 40; ++x) {
            orientation.Set(x, y, 0);
        }
    }
    Art far(40, 20);
    HLine(far, 10, 2, 10);
    HLine(far, 10, 20, 32);
    const std::string farBefore = far.Text();
    ASSERT_EQ(VLinesElimination(40, 20, far.Image(), orientation.Image(), 5, 3, 0, 8, 117), V_OK);
    EXPECT_EQ(far.Text(), farBefore);
    // Distance mode with a huge trace length: the work arrays are held to the image size.
    Art huge(40, 20);
    HLine(huge, 10, 2, 14);
    HLine(huge, 10, 20, 32);
    ASSERT_EQ(VLinesElimination(40, 20, huge.Image(), orientation.Image(), 32768, 3, 1, 8, 117),
              V_OK);
    Art expected(40, 20);
    HLine(expected, 10, 2, 32);
    EXPECT_EQ(huge.Text(), expected.Text());
}

TEST(LinesElimination, AllocationFailureLeavesTheSkeleton) {
    Art orientation(40, 20);
    // Whichever allocation fails, nothing has changed; with none failing the call runs through.
    for (uint32_t failAt = 1;; ++failAt) {
        Art art(40, 20);
        HLine(art, 10, 2, 14);
        HLine(art, 10, 20, 32);
        const std::string before = art.Text();
        vmemory_internal::FailAllocationAfter(failAt);
        const VResult result =
            VLinesElimination(40, 20, art.Image(), orientation.Image(), 5, 3, 0, 8, 117);
        if (vmemory_internal::FailAllocationAfter(0) != 0) {
            EXPECT_EQ(result, V_OK);
            EXPECT_GT(failAt, 1u);
            break;
        }
        EXPECT_EQ(result, V_E_OUT_OF_MEMORY) << failAt;
        EXPECT_EQ(art.Text(), before);
    }
    Art art(30, 30);
    DrawFork(art, 15, 15, 8);
    int32_t direction = 0;
    vmemory_internal::FailAllocationAfter(1);
    EXPECT_EQ(VBifurcationDirection(30, 30, art.Image(), 15, 15, 6, 3, 0, 1, &direction),
              V_E_OUT_OF_MEMORY);
    vmemory_internal::FailAllocationAfter(1);
    EXPECT_EQ(VTraceDirection(30, 30, art.Image(), 15, 7, 6, 3, 0, &direction), V_E_OUT_OF_MEMORY);
    vmemory_internal::FailAllocationAfter(0);
}

// Huge lengths ask for no more than the image can hold.
TEST(TraceCapacity, HeldToTheImage) {
    EXPECT_EQ(VTraceCapacity(400, 500, 10, 0, 1), 10);
    EXPECT_EQ(VTraceCapacity(400, 500, 10, 1, 1), 100);
    EXPECT_EQ(VTraceCapacity(400, 500, 10, 0, 3), 30);
    EXPECT_EQ(VTraceCapacity(400, 500, 32768, 1, 1), 400 * 500 + 1);
    EXPECT_EQ(VTraceCapacity(400, 500, INT32_MAX, 1, 3), 400 * 500 + 9);
    EXPECT_EQ(VTraceCapacity(400, 500, -3, 0, 1), 0);
    EXPECT_EQ(VTraceStepLimit(INT32_MAX, 1, 3) > 0, true);
}

} // namespace
