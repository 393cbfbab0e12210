/*
 * Feeds small hand-placed sets of minutiae to an engine and checks the line tables that come out,
 * with expected numbers that can be worked out on paper. Parameters are set on the engine before
 * Probe is called, and the results are then read from engine.data. The checks follow the data
 * through its stages: per-sector keys for each minutia, then directed lines sorted by length, then
 * an 8 by 8 grid of angle buckets over those lines. Angles count 256 units to a full turn, so
 * arithmetic on them wraps and 128 is the opposite direction.
 */
#include "MatcherTestUtil.h"

#include <algorithm>

namespace {

using matchertest::Engine;
using matchertest::M;

// The two minutiae are 3 apart, so the minimum length has to drop to 0 for any line to appear. The
// pair is stored once in each direction, which is why the second angle is 0 + 128. With the
// default minimum of 20 the same pair gives no lines.
TEST(MinutiaLines, LengthAndAngleOfShortLines) {
    Engine engine;
    engine.params.MinLineLength = 0;
    engine.Probe({{100, 100, 1, 0}, {103, 100, 1, 0}});
    const VMatcherLineData& lines = engine.data->Probe.LineData[0];
    ASSERT_EQ(lines.Lines.Count, 2);
    EXPECT_EQ(lines.Lines.Items[0].Length, 3);
    EXPECT_EQ(lines.Lines.Items[0].Angle, 0);
    EXPECT_EQ(lines.Lines.Items[1].Angle, 128);

    Engine defaults; // MinLineLength 20
    defaults.Probe({{100, 100, 1, 0}, {103, 100, 1, 0}});
    EXPECT_EQ(defaults.data->Probe.LineData[0].Lines.Count, 0);
}

// Positive y is a quarter turn, 64. The diagonal case measures sqrt(200), about 14.14, and is
// stored as 14, hence the extra 4 in the length check.
TEST(MinutiaLines, AnglesOfAxisLines) {
    const struct {
        int dx, dy, angle;
    } cases[] = {{0, 10, 64}, {-10, 0, 128}, {0, -10, 192}, {10, 0, 0}, {10, 10, 32}};
    for (const auto& c : cases) {
        Engine engine;
        engine.params.MinLineLength = 0;
        engine.Probe({{200, 200, 1, 0}, {200 + c.dx, 200 + c.dy, 1, 0}});
        const VMatcherLineData& lines = engine.data->Probe.LineData[0];
        ASSERT_EQ(lines.Lines.Count, 2) << c.dx << " " << c.dy;
        EXPECT_EQ(lines.Lines.Items[0].Angle, c.angle) << c.dx << " " << c.dy;
        EXPECT_EQ(lines.Lines.Items[0].Length, 10 + (c.dx != 0 && c.dy != 0 ? 4 : 0));
    }
}

TEST(MinutiaLines, SingleMinutia) {
    Engine engine;
    engine.Probe({{321, 123, 1, 7}});
    const VMatcherProbeData& probe = engine.data->Probe;
    EXPECT_EQ(probe.LineData[0].Lines.Count, 0);
    EXPECT_EQ(probe.Sets[0].CenterX, 321);
    EXPECT_EQ(probe.Sets[0].CenterY, 123);
    // With no lines at all, Longest still reads 20, the same number as the default minimum length,
    // rather than 0.
    EXPECT_EQ(probe.LineData[0].Longest, 20);
}

TEST(MinutiaLines, SectorKeepsTheShortestInOrder) {
    Engine engine;
    // From minutia 0 lines of lengths 50, 30, 40 all fall into sector 0.
    engine.Probe({{100, 100, 1, 0}, {150, 100, 1, 0}, {130, 102, 1, 0}, {140, 103, 1, 0}});
    const uint64_t* sector = engine.data->Probe.Sets[0].SectorKeys.Data; // minutia 0, sector 0
    // An unused slot holds kVMatcherNoKey, so the slots are checked before a length or index is
    // decoded from them.
    ASSERT_NE(sector[0], kVMatcherNoKey);
    ASSERT_NE(sector[1], kVMatcherNoKey);
    EXPECT_EQ(VMatcherKeyLength(sector[0]), 30);
    EXPECT_EQ(VMatcherKeyOther(sector[0]), 2u);
    EXPECT_EQ(VMatcherKeyLength(sector[1]), 40);
    EXPECT_EQ(VMatcherKeyOther(sector[1]), 3u);
}

TEST(MinutiaLines, EqualLengthsKeepTheEarlierWithOneLinePerSector) {
    Engine engine;
    engine.params.MinutiaLinesPerSector = 1;
    // The minutia at (100, 103) is only 3 away from minutia 0, under the minimum of 20, so it
    // doesn't compete for the slot. The distance to (130, 103) is sqrt(909), about 30.15, which
    // becomes 30 and makes the tie.
    engine.Probe({{100, 100, 1, 0}, {130, 100, 1, 0}, {100, 103, 1, 0}, {130, 103, 1, 0}});
    const uint64_t* sector = engine.data->Probe.Sets[0].SectorKeys.Data; // minutia 0, sector 0
    ASSERT_NE(sector[0], kVMatcherNoKey);
    EXPECT_EQ(sector[1], kVMatcherNoKey);
    // (130, 100) and (130, 103) lie at 30; the one offered first stays.
    EXPECT_EQ(VMatcherKeyLength(sector[0]), 30);
    EXPECT_EQ(VMatcherKeyOther(sector[0]), 1u);
}

TEST(MinutiaLines, MutualLineGivesOneProbeLineAndOneGalleryLine) {
    Engine engine;
    const std::vector<M> minutiae = {{100, 100, 1, 0}, {150, 100, 1, 0}};
    engine.Probe(minutiae);
    const VMatcherLineData& lines = engine.data->Probe.LineData[0];
    ASSERT_EQ(lines.Lines.Count, 2);
    const VMatcherMinutia* base = engine.data->Probe.Sets[0].Minutiae.Items;
    EXPECT_EQ(lines.Lines.Items[0].From, base);
    EXPECT_EQ(lines.Lines.Items[0].To, base + 1);
    EXPECT_EQ(lines.Lines.Items[1].From, base + 1);
    // Reversing a line swaps its ends, so the relative angle at the far end of one is the relative
    // angle at the near end of the other.
    EXPECT_EQ(lines.Lines.Items[1].FromAngle, lines.Lines.Items[0].ToAngle);
    EXPECT_EQ(lines.Longest, 50);
    engine.GalleryLines(minutiae);
    EXPECT_EQ(engine.data->Gallery.Lines.Count, 1);
}

TEST(MinutiaLines, ElementsSortedByLengthLaterFirstWithinALength) {
    Engine engine;
    // 0 -> 2 (length 30, angle 0) lies in sector 0 of minutia 0 and is met before 0 -> 1
    // (length 30, angle 64, sector 2); 1 -> 2 has length 42.
    engine.Probe({{100, 100, 1, 0}, {100, 130, 1, 128}, {130, 100, 1, 192}});
    const VMatcherLineData& lines = engine.data->Probe.LineData[0];
    ASSERT_EQ(lines.Lines.Count, 6);
    const VMatcherMinutia* base = engine.data->Probe.Sets[0].Minutiae.Items;
    // Both directions of a pair sit next to each other: items 0 and 1 are the pair met last at
    // length 30, items 2 and 3 the one met first, and items 4 and 5 have length 42.
    EXPECT_EQ(lines.Lines.Items[0].From, base);
    EXPECT_EQ(lines.Lines.Items[0].To, base + 1);
    EXPECT_EQ(lines.Lines.Items[1].From, base + 1);
    EXPECT_EQ(lines.Lines.Items[1].To, base);
    EXPECT_EQ(lines.Lines.Items[2].To, base + 2);
    EXPECT_EQ(lines.Lines.Items[4].Length, 42);
    EXPECT_EQ(lines.Longest, 42);
}

TEST(MinutiaLines, MatrixBucketsOfAnElement) {
    Engine engine;
    // Line 0 -> 1 has angle 0: FromAngle 0 - 216 = 40, ToAngle 128 - 28 = 100.
    engine.Probe({{100, 100, 1, 216}, {150, 100, 1, 28}});
    const VMatcherLineData& lines = engine.data->Probe.LineData[0];
    ASSERT_EQ(lines.Lines.Count, 2);
    const VMatcherLine* element = &lines.Lines.Items[0];
    ASSERT_EQ(element->FromAngle, 40);
    ASSERT_EQ(element->ToAngle, 100);
    const VMatcherBuckets& buckets = lines.Buckets;
    for (int s = 0; s < 8; ++s) {
        for (int u = 0; u < 8; ++u) {
            const uint32_t* begin = buckets.Element.Data + buckets.Start[8 * s + u];
            const uint32_t* end = buckets.Element.Data + buckets.Start[8 * s + u + 1];
            const bool present = std::find(begin, end, 0u) != end;
            // Sectors are 32 wide. FromAngle 40 lies in sector 1 and is 9 away from the end of
            // sector 0 at 31; ToAngle 100 lies in sector 3 and is 5 away from the end of sector 2
            // at 95. The next sectors up are 24 and 28 away, beyond the default rotation error.
            const bool expected = (s == 0 || s == 1) && (u == 2 || u == 3);
            EXPECT_EQ(present, expected) << s << " " << u;
            if (present) {
                // Length, FromAngle and ToAngle are indexed by position in the bucket storage, not
                // by element number, so the bucket's start is added back.
                const uint32_t k = static_cast<uint32_t>(std::find(begin, end, 0u) - begin) +
                                   buckets.Start[8 * s + u];
                EXPECT_EQ(buckets.Length[k], element->Length);
                EXPECT_EQ(buckets.FromAngle[k], element->FromAngle);
                EXPECT_EQ(buckets.ToAngle[k], element->ToAngle);
            }
        }
    }
}

// An element reaches every bucket once, however wide the rotation error, and each bucket's
// entries stay in element order with the length index pointing at the first long-enough one.
TEST(MinutiaLines, BucketsHoldEachElementOnceInOrder) {
    // 31 and 32 straddle the sector width. No two angles are more than 128 apart on the circle, so
    // from 128 up every element belongs in all 64 buckets.
    for (int r : {0, 12, 31, 32, 100, 128, 255}) {
        Engine engine;
        engine.params.MaxRotationError = static_cast<uint8_t>(r);
        engine.Probe({{100, 100, 1, 216},
                      {150, 100, 1, 28},
                      {130, 160, 2, 90},
                      {60, 140, 1, 3},
                      {200, 180, 2, 170}});
        const VMatcherLineData& lines = engine.data->Probe.LineData[0];
        const VMatcherBuckets& buckets = lines.Buckets;
        ASSERT_GT(lines.Lines.Count, 0);
        for (int b = 0; b < 64; ++b) {
            const uint32_t start = buckets.Start[b];
            const uint32_t count = buckets.Start[b + 1] - start;
            for (uint32_t k = 1; k < count; ++k) {
                // Strictly rising element numbers rule out duplicates as well as disorder.
                EXPECT_LT(buckets.Element.Data[start + k - 1], buckets.Element.Data[start + k])
                    << r << " " << b;
            }
            // FirstOfBlock counts from the bucket's start and steps in lengths of 4: an entry of
            // length 50 is still included at k = 12 (48) but skipped at k = 13 (52). If no entry
            // is long enough, the value is the bucket's count.
            for (int k = 0; k <= 64; ++k) {
                uint32_t expected = 0;
                while (expected < count && buckets.Length[start + expected] < 4 * k) {
                    ++expected;
                }
                EXPECT_EQ(buckets.FirstOfBlock[k][b], expected) << r << " " << b << " " << k;
            }
        }
        for (int32_t e = 0; e < lines.Lines.Count; ++e) {
            const VMatcherLine& line = lines.Lines.Items[e];
            int reached = 0;
            for (int b = 0; b < 64; ++b) {
                const int s = b / 8, u = b % 8;
                // Bucket angles within r of the element's, on the circle.
                const auto near = [&](int angle, int sector) {
                    for (int a = 32 * sector; a < 32 * sector + 32; ++a) {
                        // The mask wraps the difference and the next line takes the shorter way
                        // round: angle 250 against 4 gives 246, so a distance of 10.
                        const int d = (angle - a) & 0xFF;
                        if ((d <= 128 ? d : 256 - d) <= r) {
                            return true;
                        }
                    }
                    return false;
                };
                const uint32_t* begin = buckets.Element.Data + buckets.Start[b];
                const uint32_t* end = buckets.Element.Data + buckets.Start[b + 1];
                const auto n = std::count(begin, end, static_cast<uint32_t>(e));
                EXPECT_LE(n, 1);
                EXPECT_EQ(n == 1, near(line.FromAngle, s) && near(line.ToAngle, u))
                    << r << " " << e << " " << b;
                reached += static_cast<int>(n);
            }
            // Even at r = 0 an element reaches the bucket that contains its own two angles.
            EXPECT_GT(reached, 0);
        }
    }
}

TEST(MinutiaLines, MinLineLengthAbove255BuildsNothing) {
    Engine engine;
    engine.params.MinLineLength = 300;
    // The third minutia is 500 and about 461 away from the others, so the upper limit is raised to
    // keep it from being what excludes those lines. They exceed 300, yet nothing is built, as
    // stored lengths stop at 255.
    engine.params.MaxLineLength = 0x7FFFFFFF;
    engine.Probe({{100, 100, 1, 0}, {150, 100, 1, 0}, {500, 400, 2, 3}});
    EXPECT_EQ(engine.data->Probe.LineData[0].Lines.Count, 0);
}

TEST(MinutiaLines, LongDistancesUseTheScaledAngleAndLength255) {
    Engine engine;
    engine.params.MinLineLength = 0;
    engine.params.MaxLineLength = 5000;
    engine.Probe({{0, 0, 1, 0}, {1000, 1000, 1, 0}});
    const VMatcherLineData& lines = engine.data->Probe.LineData[0];
    ASSERT_EQ(lines.Lines.Count, 2);
    // The true distance is about 1414; the length saturates at 255 while the angle stays 32, as
    // for the short diagonal.
    EXPECT_EQ(lines.Lines.Items[0].Length, 255);
    EXPECT_EQ(lines.Lines.Items[0].Angle, 32);
}

} // namespace
