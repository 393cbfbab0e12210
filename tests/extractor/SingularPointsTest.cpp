#include "extractor/VSingularPoints.h"

#include "OrientationFixtures.h"
#include "core/VError.h"
#include "core/VMemory.h"
#include "extractor/VBlockOrientations.h"
#include "extractor/VOrientationField.h"
#include "extractor/VSkeletonize.h"
#include "extractor/VSmoothing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

using orientfix::Image;
using orientfix::Record;

namespace {

constexpr double kPi = 3.14159265358979323846;

// A ring of n orientations turning k half turns on the way round.
std::vector<uint8_t> TurningRing(int32_t n, int32_t k, int32_t start) {
    std::vector<uint8_t> ring;
    for (int32_t i = 0; i < n; ++i) {
        ring.push_back(static_cast<uint8_t>(((start + k * i * 128 / n) % 128 + 128) % 128));
    }
    return ring;
}

TEST(PoincareIndex, Cases) {
    const struct {
        int32_t N, K, Start, Index;
    } cases[] = {{8, 0, 40, 0},  {8, 1, 0, 1},  {8, 2, 5, 2},    {8, -1, 100, -1},
                 {12, 1, 70, 1}, {12, 2, 3, 2}, {12, -1, 0, -1}, {12, 0, 127, 0}};
    for (const auto& c : cases) {
        const std::vector<uint8_t> ring = TurningRing(c.N, c.K, c.Start);
        EXPECT_EQ(VPoincareIndex(c.N, ring.data()), c.Index)
            << "n " << c.N << " k " << c.K << " start " << c.Start;
    }
    // Two ring neighbours exactly 64 apart: no decision.
    const uint8_t split[8] = {0, 10, 20, 84, 90, 100, 110, 120};
    EXPECT_EQ(VPoincareIndex(8, split), 0);
}

struct Features {
    VBlockedFeatures* F = nullptr;
    Features() { EXPECT_EQ(VBlockedFeaturesCreate(&F), V_OK); }
    ~Features() { VBlockedFeaturesFree(F); }
    void Add(uint16_t x, uint16_t y, uint32_t kind) {
        EXPECT_EQ(VListAdd(F->SingularPoints, VBlockSingularPoint{x, y, kind}, u"points"), V_OK);
    }
};

// Block orientations around a centre: each block gets the orientation that turns k half turns
// around (cx, cy) in block units.
Image TurningBlocks(int32_t bw, int32_t bh, double cx, double cy, double k) {
    Image o(bw, bh);
    o.Fill([&](int32_t x, int32_t y) {
        const double phi = std::atan2(y - cy, x - cx);
        const double steps = k * phi * 64 / kPi + 32;
        return static_cast<int32_t>(std::lround(steps)) & 127;
    });
    return o;
}

TEST(SingularPointsDetect, FindsTheBlocksAroundACoreAndADelta) {
    for (const auto& [k, kind] : {std::pair{1.0, 1u}, std::pair{-1.0, 3u}, std::pair{2.0, 2u}}) {
        Image o = TurningBlocks(12, 12, 5.2, 6.3, k);
        Features features;
        features.Add(1, 1, 1); // emptied first
        ASSERT_EQ(VSingularPointsDetect(12, 12, o.Rows, features.F), V_OK);
        ASSERT_GT(features.F->SingularPoints.Count, 0) << k;
        for (int32_t i = 0; i < features.F->SingularPoints.Count; ++i) {
            const VBlockSingularPoint& p = features.F->SingularPoints.Items[i];
            EXPECT_EQ(p.Kind, kind) << k;
            EXPECT_NEAR(p.X, 5.2, 1.5);
            EXPECT_NEAR(p.Y, 6.3, 1.5);
        }
        // Detection order: block rows from the top, then columns from the left.
        for (int32_t i = 1; i < features.F->SingularPoints.Count; ++i) {
            const VBlockSingularPoint& p = features.F->SingularPoints.Items[i - 1];
            const VBlockSingularPoint& q = features.F->SingularPoints.Items[i];
            EXPECT_TRUE(p.Y < q.Y || (p.Y == q.Y && p.X < q.X));
        }
    }
}

TEST(SingularPointsDetect, BadNeighboursAndSmallGridsFindNothing) {
    Image o = TurningBlocks(12, 12, 5.5, 6.5, 1.0);
    Features features;
    ASSERT_EQ(VSingularPointsDetect(12, 4, o.Rows, features.F), V_OK);
    EXPECT_EQ(features.F->SingularPoints.Count, 0);
    ASSERT_EQ(VSingularPointsDetect(4, 12, o.Rows, features.F), V_OK);
    EXPECT_EQ(features.F->SingularPoints.Count, 0);
    // Bad blocks all around the centre: no block has the 20 good neighbours it needs.
    for (int32_t y = 4; y <= 8; ++y) {
        o.Rows[y][5] |= 128;
    }
    ASSERT_EQ(VSingularPointsDetect(12, 12, o.Rows, features.F), V_OK);
    EXPECT_EQ(features.F->SingularPoints.Count, 0);
    // A uniform field has index 0 everywhere.
    Image flat(12, 12, 20);
    ASSERT_EQ(VSingularPointsDetect(12, 12, flat.Rows, features.F), V_OK);
    EXPECT_EQ(features.F->SingularPoints.Count, 0);
}

// Stage A on a grey image, up to the singular points in the record.
void RunStageA(Image& grey, VRecord* record) {
    const int32_t w = grey.Width, h = grey.Height;
    Image a(grey), b(w, h);
    ASSERT_EQ(VBoxSmooth(w, h, a.Rows, 2), V_OK);
    ASSERT_EQ(VNormalize(w, h, grey.Rows, a.Rows, 64), V_OK);
    VSmooth3x3(w, h, a.Rows, b.Rows);
    int32_t bw, bh;
    VGetBlockGridSize(w, h, &bw, &bh);
    Image o(bw, bh), c(bw, bh);
    Features features;
    ASSERT_EQ(VBlockOrientations(w, h, b.Rows, bw, bh, o.Rows, c.Rows, 70), V_OK);
    VBadBlocksMark(bw, bh, o.Rows, c.Rows, 70);
    ASSERT_EQ(VSingularPointsDetect(bw, bh, o.Rows, features.F), V_OK);
    ASSERT_EQ(VOrientationField(w, h, b.Rows, a.Rows, 6, 70), V_OK);
    ASSERT_EQ(VSingularPointsToRecord(w, h, a.Rows, features.F, record, 2, 20, 2047, 2047), V_OK);
}

Image ConcentricRings(int32_t size, double cx, double cy) {
    Image grey(size, size);
    grey.Fill([&](int32_t x, int32_t y) {
        const double d = std::hypot(x - cx, y - cy);
        return static_cast<int32_t>(std::lround(127.5 + 127.5 * std::cos(2 * kPi * d / 8)));
    });
    return grey;
}

TEST(SingularPointsToRecord, ConcentricRingsInsideABlockGiveOneDoubleCore) {
    Image grey = ConcentricRings(160, 83.0, 75.0);
    Record record;
    RunStageA(grey, record.R);
    EXPECT_EQ(record.R->Cores.Count, 0);
    EXPECT_EQ(record.R->Deltas.Count, 0);
    ASSERT_EQ(record.R->DoubleCores.Count, 1);
    EXPECT_NEAR(record.R->DoubleCores.Items[0].X, 83, 4);
    EXPECT_NEAR(record.R->DoubleCores.Items[0].Y, 75, 4);
}

TEST(SingularPointsToRecord, ConcentricRingsOnABlockCornerGiveNothing) {
    // Pixel (79.5, 79.5) is the corner of four blocks, and the image is symmetric about it:
    // each ring has two neighbours exactly 64 apart.
    Image grey = ConcentricRings(160, 79.5, 79.5);
    Record record;
    RunStageA(grey, record.R);
    EXPECT_EQ(record.R->Cores.Count, 0);
    EXPECT_EQ(record.R->Deltas.Count, 0);
    EXPECT_EQ(record.R->DoubleCores.Count, 0);
}

struct Placed {
    int32_t Cores, Deltas, DoubleCores;
};

Placed Place(const std::vector<VBlockSingularPoint>& points, VRecord* record, const Image& a,
             int32_t maxX = 2047, int32_t maxY = 2047) {
    Features features;
    for (const VBlockSingularPoint& p : points) {
        features.Add(p.X, p.Y, p.Kind);
    }
    EXPECT_EQ(
        VSingularPointsToRecord(a.Width, a.Height, a.Rows, features.F, record, 2, 0, maxX, maxY),
        V_OK);
    return {record->Cores.Count, record->Deltas.Count, record->DoubleCores.Count};
}

TEST(SingularPointsToRecord, GroupsOfBlocks) {
    // A flat orientation image: no curvature anywhere, so each group lands on the first pixel
    // of its first block.
    const Image a(120, 120, 10);
    Record record;
    record.AddDelta(1, 1); // emptied first

    Placed placed = Place({{5, 5, 1}, {6, 5, 1}, {5, 6, 1}, {6, 6, 1}}, record.R, a);
    EXPECT_EQ(placed.Cores, 1);
    EXPECT_EQ(placed.Deltas, 0);
    EXPECT_EQ(record.R->Cores.Items[0].X, 40);
    EXPECT_EQ(record.R->Cores.Items[0].Y, 40);
    EXPECT_EQ(record.R->Cores.Items[0].Angle, -1); // direction radius 0

    // Two blocks apart in a straight line: two groups.
    placed = Place({{5, 5, 1}, {7, 5, 1}}, record.R, a);
    EXPECT_EQ(placed.Cores, 2);
    EXPECT_EQ(record.R->Cores.Items[1].X, 56);

    // Mixed kinds, and kind 0, are dropped; a delta and a double core are stored.
    placed = Place({{5, 5, 1}, {6, 6, 3}, {10, 10, 0}, {2, 12, 3}, {12, 2, 2}}, record.R, a);
    EXPECT_EQ(placed.Cores, 0);
    ASSERT_EQ(placed.Deltas, 1);
    ASSERT_EQ(placed.DoubleCores, 1);
    EXPECT_EQ(record.R->Deltas.Items[0].X, 16);
    EXPECT_EQ(record.R->Deltas.Items[0].Y, 96);
    EXPECT_EQ(record.R->Deltas.Items[0].Angle1, -1);
    EXPECT_EQ(record.R->Deltas.Items[0].Angle3, -1);
    EXPECT_EQ(record.R->DoubleCores.Items[0].X, 96);

    // A chain listed out of order is joined over several passes, placed by its seed.
    placed = Place({{7, 7, 1}, {5, 5, 1}, {6, 6, 1}}, record.R, a);
    ASSERT_EQ(placed.Cores, 1);
    EXPECT_EQ(record.R->Cores.Items[0].X, 56);

    // Beyond maxX or maxY the group is dropped.
    EXPECT_EQ(Place({{5, 5, 1}}, record.R, a, 39, 2047).Cores, 0);
    EXPECT_EQ(Place({{5, 5, 1}}, record.R, a, 40, 40).Cores, 1);
    EXPECT_EQ(Place({{5, 5, 1}}, record.R, a, 2047, 39).Cores, 0);
    EXPECT_EQ(Place({}, record.R, a).Cores, 0);

    // Blocks at the far ends of the coordinate range are far apart (their squared distance
    // needs more than 32 bits); a block outside a places nothing.
    placed = Place({{0, 0, 1}, {65535, 65535, 3}}, record.R, a);
    EXPECT_EQ(placed.Cores, 1);
    EXPECT_EQ(placed.Deltas, 0);
}

TEST(SingularPointsToRecord, FineSearchMovesToTheCurvatureMaximum) {
    // One pixel of another orientation just outside the block (5, 5), i.e. pixels 40..47: the
    // coarse search finds a pixel whose window reaches it, the fine search the pixel itself.
    Image a(120, 120, 0);
    a.Rows[44][48] = 64;
    Record record;
    ASSERT_EQ(Place({{5, 5, 1}}, record.R, a).Cores, 1);
    EXPECT_EQ(record.R->Cores.Items[0].X, 48);
    EXPECT_EQ(record.R->Cores.Items[0].Y, 44);
}

TEST(SingularPointsToRecord, CurvatureWindowBeyondTheImageReadsNothingOutside) {
    Image a(48, 48, 3);
    a.Rows[20][20] = 60;
    Features features;
    features.Add(2, 2, 2);
    Record record;
    ASSERT_EQ(VSingularPointsToRecord(48, 48, a.Rows, features.F, record.R, 1000, 20, 2047, 2047),
              V_OK);
    ASSERT_EQ(record.R->DoubleCores.Count, 1);
    // Every window covers the whole image; the odd pixel has the largest sum.
    EXPECT_EQ(record.R->DoubleCores.Items[0].X, 20);
    EXPECT_EQ(record.R->DoubleCores.Items[0].Y, 20);
}

TEST(SingularPointsToRecord, Failures) {
    const Image a(60, 60, 0);
    Features features;
    features.Add(3, 3, 1);
    Record record;
    record.AddCore(9, 9);
    features.F->SingularPoints.Count = -1;
    EXPECT_EQ(VSingularPointsToRecord(60, 60, a.Rows, features.F, record.R, 2, 20, 2047, 2047),
              V_E_ARGUMENT_OUT_OF_RANGE);
    ASSERT_NE(verror_internal::Current(), nullptr);
    EXPECT_EQ(std::u16string(verror_internal::Current()->Message), u"pointsLeft is less than zero");
    features.F->SingularPoints.Count = 1;
    for (uint32_t failing = 1; failing <= 2; ++failing) {
        vmemory_internal::FailAllocationAfter(failing);
        EXPECT_EQ(VSingularPointsToRecord(60, 60, a.Rows, features.F, record.R, 2, 20, 2047, 2047),
                  V_E_OUT_OF_MEMORY);
        vmemory_internal::FailAllocationAfter(0);
        EXPECT_EQ(record.R->Cores.Count, 1); // the working data comes first
    }
}

TEST(SingularPointDirection, FollowsTheOrientationOfTheWalk) {
    const struct {
        uint8_t Orientation;
        int32_t Radius, Direction;
    } cases[] = {
        {0, 20, 128},  // horizontal: (x - R, y) is the first candidate with mean 0
        {64, 20, 192}, // vertical: (x, y - R) comes first
        {32, 20, 160}, // diagonal: towards -x, -y
        {0, 0, -1},    // empty ring
        {0, -3, -1},
    };
    for (const auto& c : cases) {
        const Image a(100, 100, c.Orientation);
        EXPECT_EQ(VSingularPointDirection(100, 100, a.Rows, 50, 50, c.Radius), c.Direction)
            << int(c.Orientation) << " " << c.Radius;
    }
    // Bit 7 of a is not part of the orientation.
    const Image marked(100, 100, 64 + 128);
    EXPECT_EQ(VSingularPointDirection(100, 100, marked.Rows, 50, 50, 20), 192);
    // Near the corner most of the ring lies outside; only pixels inside count.
    Image corner(100, 100, 0);
    corner.Fill([](int32_t x, int32_t y) { return x >= y ? 0 : 64; });
    EXPECT_EQ(VSingularPointDirection(100, 100, corner.Rows, 2, 2, 20), 0);
}

// The walk back from the candidate (x - 9, y + 18) on the ring of radius 20 steps along y and
// carries x by exactly +50 hundredths a step: the carried pixel moves on the first step and
// every second one after it, so the walk visits (x - 9 + ceil(k / 2), y + 18 - k). A walk
// that lost the 100 and then gained it back at once would move on the second step instead,
// visiting (x - 9 + floor(k / 2), y + 18 - k). The image lays one of the two paths along the
// candidate's orientation exactly, every other pixel 32 away from it (either way, at random),
// and the walk of the opposite candidate (x + 9, y - 18), whose increment of -50 walks alike
// under any reading, 8 away: a mean of 8, beaten only by the candidate's walk when it takes
// exactly the laid path (mean 0; the other path meets 32 on every second pixel, a mean of 16).
TEST(SingularPointDirection, IncrementOfExactlyFiftyHundredthsCarriesOnTheFirstStep) {
    constexpr int32_t x = 50, y = 50;
    const int32_t direction = VDirectionFromDelta(-9, 18);
    const int32_t o = direction % 128;
    for (const bool carryFirst : {true, false}) {
        std::mt19937 random(7);
        Image a(100, 100, 0);
        a.Fill([&](int32_t, int32_t) { return (o + ((random() & 1) != 0 ? 32 : 96)) % 128; });
        for (int32_t k = 0; k < 18; ++k) {
            const int32_t carried = carryFirst ? (k + 1) / 2 : k / 2;
            a.Rows[y + 18 - k][x - 9 + carried] = static_cast<uint8_t>(o);
            a.Rows[y - 18 + k][x + 9 - (k + 1) / 2] = static_cast<uint8_t>((o + 8) % 128);
        }
        EXPECT_EQ(VSingularPointDirection(100, 100, a.Rows, x, y, 20),
                  carryFirst ? direction : (direction + 128) % 256)
            << carryFirst;
    }
}

TEST(IsNearSingularPoint, Cases) {
    Record record;
    record.AddCore(10, 10);
    record.AddDelta(100, 10);
    record.AddDoubleCore(10, 100);
    const struct {
        int32_t X, Y, Distance, Near;
    } cases[] = {{10, 10, 1, 1},  {13, 14, 5, 0},  {13, 14, 6, 1},
                 {100, 14, 5, 1}, {10, 104, 5, 1}, {10, 105, 5, 0},
                 {10, 10, 0, 0},  {50, 50, 0, 0},  {2000, 2000, INT32_MAX, 1},
                 {-5, -5, 22, 1}, {-5, -5, 21, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(VIsNearSingularPoint(record.R, c.X, c.Y, c.Distance), c.Near)
            << c.X << "," << c.Y << " " << c.Distance;
    }
    Record empty;
    EXPECT_EQ(VIsNearSingularPoint(empty.R, 10, 10, 100), 0);
}

} // namespace
