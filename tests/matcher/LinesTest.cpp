/*
 * Checks how lines between minutiae are built: how length and angle are measured, which lines a
 * sector keeps, and how the finished lines are sorted and put into buckets. The tests set
 * parameters on a fresh Engine and then call Probe, which fills the set, builds the sectors and
 * derives the line list from them; the results are read straight from the engine's working data.
 * Parameters must be set before Probe, since it reads them while building. Gallery lines can only
 * be built after the probe's, whose line data limits their length.
 */
#include "MatcherTestUtil.h"

#include <algorithm>

namespace {

using matchertest::Engine;
using matchertest::M;

TEST(MinutiaLines, LengthAndAngleOfShortLines) {
    Engine engine;
    engine.params.MinLineLength = 0;
    engine.Probe({{100, 100, 1, 0}, {103, 100, 1, 0}});
    const VMatcherLineData& lines = engine.data->Probe.LineData[0];
    // A fatal check, because the items are indexed right after it.
    ASSERT_EQ(lines.Lines.Count, 2);
    EXPECT_EQ(lines.Lines.Items[0].Length, 3);
    EXPECT_EQ(lines.Lines.Items[0].Angle, 0);
    // The second line is the first seen from the other end, so its angle differs by half a turn,
    // 128 of 256.
    EXPECT_EQ(lines.Lines.Items[1].Angle, 128);

    Engine defaults; // MinLineLength 20
    defaults.Probe({{100, 100, 1, 0}, {103, 100, 1, 0}});
    EXPECT_EQ(defaults.data->Probe.LineData[0].Lines.Count, 0);
}

TEST(MinutiaLines, AnglesOfAxisLines) {
    const struct {
        // Angles count 256 to a turn, starting at positive x and growing towards positive y, so
        // (0, 10) is a quarter turn, 64, and the diagonal is half of that.
        int dx, dy, angle;
    } cases[] = {{0, 10, 64}, {-10, 0, 128}, {0, -10, 192}, {10, 0, 0}, {10, 10, 32}};
    for (const auto& c : cases) {
        Engine engine;
        engine.params.MinLineLength = 0;
        engine.Probe({{200, 200, 1, 0}, {200 + c.dx, 200 + c.dy, 1, 0}});
        const VMatcherLineData& lines = engine.data->Probe.LineData[0];
        ASSERT_EQ(lines.Lines.Count, 2) << c.dx << " " << c.dy;
        EXPECT_EQ(lines.Lines.Items[0].Angle, c.angle) << c.dx << " " << c.dy;
        // The diagonal is 14.14 units long and is stored as 14.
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
    // Without any line Longest still holds 20, the same number as the default MinLineLength, and
    // not zero.
    EXPECT_EQ(probe.LineData[0].Longest, 20);
}

TEST(MinutiaLines, SectorKeepsTheShortestInOrder) {
    Engine engine;
    // From minutia 0 lines of lengths 50, 30, 40 all fall into sector 0.
    engine.Probe({{100, 100, 1, 0}, {150, 100, 1, 0}, {130, 102, 1, 0}, {140, 103, 1, 0}});
    const VMatcherSector& sector = engine.data->Probe.Sets[0].Minutiae.Items[0].Sectors[0];
    // The default is two lines per sector, so the line of length 50 is pushed out although it was
    // offered first.
    ASSERT_EQ(sector.Count, 2u);
    EXPECT_EQ(sector.Lines[0].Length, 30);
    EXPECT_EQ(sector.Lines[1].Length, 40);
}

TEST(MinutiaLines, EqualLengthsKeepTheEarlierWithOneLinePerSector) {
    Engine engine;
    engine.params.MinutiaLinesPerSector = 1;
    // The minutia at (100, 103) is only 3 units away, below the minimum length of 20, so it cannot
    // take the single place. The distance to (130, 103) is 30.15, stored as 30, which makes the
    // tie.
    engine.Probe({{100, 100, 1, 0}, {130, 100, 1, 0}, {100, 103, 1, 0}, {130, 103, 1, 0}});
    const VMatcherSector& sector = engine.data->Probe.Sets[0].Minutiae.Items[0].Sectors[0];
    ASSERT_EQ(sector.Count, 1u);
    // (130, 100) and (130, 103) lie at 30; the one offered first stays.
    EXPECT_EQ(sector.Lines[0].To, &engine.data->Probe.Sets[0].Minutiae.Items[1]);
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
    EXPECT_EQ(lines.Lines.Items[1].FromAngle, lines.Lines.Items[0].ToAngle);
    EXPECT_EQ(lines.Longest, 50);
    engine.GalleryLines(minutiae);
    // The probe keeps both directions of a mutual line, the gallery just one.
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
    // The four lines of length 30 come first. Among them the line met later, 0 to 1, stands ahead
    // of 0 to 2, and its reverse follows directly after it.
    EXPECT_EQ(lines.Lines.Items[0].From, base);
    EXPECT_EQ(lines.Lines.Items[0].To, base + 1);
    EXPECT_EQ(lines.Lines.Items[1].From, base + 1);
    EXPECT_EQ(lines.Lines.Items[1].To, base);
    EXPECT_EQ(lines.Lines.Items[2].To, base + 2);
    // The distance between minutiae 1 and 2 is 42.43, stored as 42, so their lines come after all
    // those of length 30.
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
    for (int s = 0; s < 8; ++s) {
        for (int u = 0; u < 8; ++u) {
            // The buckets hold pointers into the line list, so the element is searched for by
            // address and not by value.
            const VList<VMatcherLine*>& list = lines.LinesMatrix[s][u];
            const bool present =
                std::find(list.Items, list.Items + list.Count, element) != list.Items + list.Count;
            // Eight buckets over 256 angles are 32 wide, so 40 falls into bucket 1 and 100 into
            // bucket 3. The element is also expected in the bucket below each, whose edge is the
            // nearer one: 40 is 8 above 32, and 100 is 4 above 96.
            const bool expected = (s == 0 || s == 1) && (u == 2 || u == 3);
            EXPECT_EQ(present, expected) << s << " " << u;
        }
    }
}

TEST(MinutiaLines, MinLineLengthAbove255BuildsNothing) {
    Engine engine;
    engine.params.MinLineLength = 300;
    engine.params.MaxLineLength = 0x7FFFFFFF;
    // The third minutia is 500 units from the first, which lies between the two limits, yet no
    // line may come of it.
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
    // The true distance is about 1414; the stored length stops at 255 while the angle stays exact.
    EXPECT_EQ(lines.Lines.Items[0].Length, 255);
    EXPECT_EQ(lines.Lines.Items[0].Angle, 32);
}

} // namespace
