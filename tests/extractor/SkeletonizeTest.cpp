#include "extractor/VArctangent.h"
#include "extractor/VSkeletonize.h"

#include "core/VError.h"
#include "core/VMemory.h"
#include "tests/extractor/BinaryArt.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <numbers>
#include <set>

namespace {

using binaryart::Art;
using binaryart::TextOf;

// The table holds what the thinning rule gives: one unbroken run of 3 to 7 ridge neighbours
// with N background, W background, or E and S background; plus six two-run patterns through W.
TEST(ThinningTable, FollowsTheRule) {
    std::set<int> expected = {67, 97, 99, 88, 208, 216};
    for (int length = 3; length <= 7; ++length) {
        for (int start = 0; start < 8; ++start) {
            int pattern = 0;
            for (int i = 0; i < length; ++i) {
                pattern |= 1 << ((start + i) % 8);
            }
            const bool n = pattern & 1, e = pattern & 4, s = pattern & 16, w = pattern & 64;
            if (!n || !w || (!e && !s)) {
                expected.insert(pattern);
            }
        }
    }
    EXPECT_EQ(expected.size(), 34u);
    std::set<int> actual;
    for (int p = 0; p < 256; ++p) {
        ASSERT_TRUE(VThinningTable[p] == 0 || VThinningTable[p] == 1) << p;
        if (VThinningTable[p] == 1) {
            actual.insert(p);
            EXPECT_GE(std::popcount(static_cast<unsigned>(p)), 3) << p;
        }
    }
    EXPECT_EQ(actual, expected);
    const std::set<int> listed = {7,   14,  15,  28,  30,  31,  56,  60,  62,  63,  67,  88,
                                  97,  99,  112, 120, 124, 126, 131, 135, 143, 159, 191, 193,
                                  195, 208, 216, 224, 225, 227, 240, 248, 252, 254};
    EXPECT_EQ(actual, listed);
}

TEST(Arctangent, TableIsRoundedAtan2) {
    for (int v = 0; v < 50; ++v) {
        for (int u = 0; u < 50; ++u) {
            const int expected =
                (u == 0 && v == 0)
                    ? 64
                    : static_cast<int>(std::lround(std::atan2(v, u) * 128.0 / std::numbers::pi));
            ASSERT_EQ(VArctangentTable[v * 50 + u], expected) << u << "," << v;
        }
    }
    const uint8_t row1[] = {64, 32, 19, 13, 10, 8};
    const uint8_t row10[] = {64, 60, 56, 52, 48, 45};
    for (int u = 0; u < 6; ++u) {
        EXPECT_EQ(VArctangentTable[50 + u], row1[u]);
        EXPECT_EQ(VArctangentTable[500 + u], row10[u]);
    }
}

TEST(Arctangent, LookupRescalesLargeVectors) {
    // (100, 0): the larger component becomes 49, the other (50 + 0) / 100 = 0.
    EXPECT_EQ(VAngleTableLookup(VArctangentTable.data(), 100, 0), 0);
    // (1000, 1000) -> (49, 49); (100, 50) -> (49, (50 + 2450) / 100 = 25).
    EXPECT_EQ(VAngleTableLookup(VArctangentTable.data(), 1000, 1000), 32);
    EXPECT_EQ(VAngleTableLookup(VArctangentTable.data(), 100, 50), VArctangentTable[25 * 50 + 49]);
    // Magnitudes of i32 extremes neither overflow nor index outside the table.
    EXPECT_EQ(VAngleTableLookup(VArctangentTable.data(), 2147483648LL, 0), 0);
    EXPECT_EQ(VAngleTableLookup(VArctangentTable.data(), 0, 2147483648LL), 64);
}

TEST(Direction, Examples) {
    struct Case {
        int32_t dx, dy;
        int expected;
    };
    const Case cases[] = {{0, 0, 192},  {100, 0, 0},  {3, -4, 218}, {-1, -1, 160}, {1, 0, 0},
                          {0, 1, 64},   {-1, 0, 128}, {0, -1, 192}, {1, 1, 32},    {-1, 1, 96},
                          {1, -1, 224}, {-5, 0, 128}, {0, -7, 192}};
    for (const Case& c : cases) {
        EXPECT_EQ(VDirectionFromDelta(c.dx, c.dy), c.expected) << c.dx << "," << c.dy;
    }
    EXPECT_EQ(VDirectionFromDelta(INT32_MIN, INT32_MIN), 160);
    EXPECT_EQ(VDirectionFromDelta(INT32_MAX, INT32_MIN), 224);
    EXPECT_EQ(VDirectionBetweenPoints(10, 10, 13, 6), 218);
    EXPECT_EQ(VDirectionBetweenPoints(5, 5, 5, 5), 192);
}

// Every direction lies within one step of the true angle.
TEST(Direction, CloseToTheTrueAngle) {
    for (int dy = -60; dy <= 60; dy += 3) {
        for (int dx = -60; dx <= 60; dx += 3) {
            if (dx == 0 && dy == 0) {
                continue;
            }
            double angle = std::atan2(dy, dx) * 128.0 / std::numbers::pi;
            const int d = VDirectionFromDelta(dx, dy);
            double diff = std::fmod(d - angle + 512.0, 256.0);
            diff = diff > 128 ? 256 - diff : diff;
            EXPECT_LE(diff, 1.5) << dx << "," << dy;
        }
    }
}

TEST(CrossingNumber, Table) {
    struct Case {
        std::initializer_list<const char*> art;
        int expected;
    };
    const Case cases[] = {
        {{"...", ".#.", "..."}, 0}, // isolated
        {{"...", ".##", "..."}, 1}, // line end
        {{"#..", ".#.", "..#"}, 2}, // inside a line
        {{"#.#", ".#.", ".#."}, 3}, // Y branch point
        {{"#.#", ".#.", "#.#"}, 4}, // X crossing
        {{"##.", ".#.", "..."}, 1}, // two touching neighbours make one run
    };
    for (const Case& c : cases) {
        Art art(c.art);
        uint8_t ring[9];
        EXPECT_EQ(VCrossingNumber(art.Image(), 1, 1, ring), c.expected) << art.Text();
        EXPECT_EQ(ring[8], ring[0]);
    }
    // Ring order: N, NE, E, SE, S, SW, W, NW, then N again.
    Art art({"...", "...", "..."});
    const uint8_t values[3][3] = {{8, 1, 2}, {7, 0, 3}, {6, 5, 4}};
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 3; ++x) {
            art.Set(x, y, values[y][x]);
        }
    }
    uint8_t ring[9];
    VCrossingNumber(art.Image(), 1, 1, ring);
    const uint8_t order[9] = {1, 2, 3, 4, 5, 6, 7, 8, 1};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(ring[i], order[i]) << i;
    }
    // A byte other than 0 or 255 takes part in no step.
    Art grey({"...", ".#.", "..."});
    grey.Set(2, 1, 0);
    grey.Set(1, 0, 128);
    EXPECT_EQ(VCrossingNumber(grey.Image(), 1, 1, ring), 1);
    grey.Set(2, 0, 0);
    grey.Set(1, 0, 128);
    EXPECT_EQ(VCrossingNumber(grey.Image(), 1, 1, ring), 0);
}

// Checks that the ridge pixels form one simple line: connected, no pixel with more than two
// ridge neighbours in line (crossing number <= 2 everywhere), exactly two line ends.
void ExpectOneLine(const Art& art) {
    int ends = 0;
    for (int32_t y = 1; y < art.Height() - 1; ++y) {
        for (int32_t x = 1; x < art.Width() - 1; ++x) {
            if (art.At(x, y) != 0) {
                continue;
            }
            uint8_t ring[9];
            const int32_t crossings = VCrossingNumber(art.Image(), y, x, ring);
            EXPECT_GE(crossings, 1) << x << "," << y << "\n" << art.Text();
            EXPECT_LE(crossings, 2) << x << "," << y << "\n" << art.Text();
            ends += crossings == 1;
            // One pixel wide: no 2 x 2 square of ridge pixels.
            EXPECT_FALSE(art.At(x + 1, y) == 0 && art.At(x, y + 1) == 0 &&
                         art.At(x + 1, y + 1) == 0)
                << art.Text();
        }
    }
    EXPECT_EQ(ends, 2) << art.Text();
}

TEST(Skeletonize, FivePixelBarThinsToOneLine) {
    Art bar({
        "........................",
        "........................",
        "..####################..",
        "..####################..",
        "..####################..",
        "..####################..",
        "..####################..",
        "........................",
        "........................",
    });
    ASSERT_EQ(VSkeletonize(bar.Width(), bar.Height(), bar.Image(), 100), V_OK);
    ExpectOneLine(bar);
    // The line runs along the bar's middle row over most of its length.
    int middle = 0;
    for (int x = 0; x < bar.Width(); ++x) {
        middle += bar.At(x, 4) == 0;
    }
    EXPECT_GE(middle, 14) << bar.Text();
    for (int y : {0, 1, 2, 3, 5, 6, 7, 8}) {
        for (int x = 5; x < 19; ++x) {
            EXPECT_EQ(bar.At(x, y), 255) << x << "," << y << "\n" << bar.Text();
        }
    }
}

TEST(Skeletonize, SlantedBarThinsToOneLine) {
    Art bar({
        "..................",
        ".####.............",
        ".#####............",
        "..#####...........",
        "...#####..........",
        "....#####.........",
        ".....#####........",
        "......#####.......",
        ".......#####......",
        "........#####.....",
        ".........#####....",
        "..........####....",
        "..................",
    });
    ASSERT_EQ(VSkeletonize(bar.Width(), bar.Height(), bar.Image(), 100), V_OK);
    ExpectOneLine(bar);
}

TEST(Skeletonize, ThinLinesAndBordersNeverChange) {
    // One-pixel lines, a lone pixel, and a full border frame of ridge.
    Art art({
        "#############",
        "#...........#",
        "#.#....#....#",
        "#..#..#...#.#",
        "#...##......#",
        "#...........#",
        "#############",
    });
    const std::string before = art.Text();
    ASSERT_EQ(VSkeletonize(art.Width(), art.Height(), art.Image(), 10), V_OK);
    EXPECT_EQ(art.Text(), before);
}

TEST(Skeletonize, ZeroIterationsAndTinyImages) {
    Art block({"......", ".####.", ".####.", ".####.", "......"});
    const std::string before = block.Text();
    ASSERT_EQ(VSkeletonize(block.Width(), block.Height(), block.Image(), 0), V_OK);
    EXPECT_EQ(block.Text(), before);
    ASSERT_EQ(VSkeletonize(block.Width(), block.Height(), block.Image(), 1), V_OK);
    EXPECT_LT(block.RidgeCount(), 12);
    Art tiny({"##", "##"});
    EXPECT_EQ(VSkeletonize(2, 2, tiny.Image(), 5), V_OK);
    EXPECT_EQ(VBinaryImageClean(2, 2, tiny.Image()), V_OK);
    EXPECT_EQ(tiny.RidgeCount(), 4);
}

// Non-zero bytes other than 255 count as background and are never written.
TEST(Skeletonize, GreyBytesAreBackground) {
    Art art({".....", ".###.", ".###.", ".###.", "....."});
    art.Set(0, 0, 7);
    art.Set(2, 2, 100); // hole in the middle of the block
    ASSERT_EQ(VSkeletonize(art.Width(), art.Height(), art.Image(), 10), V_OK);
    EXPECT_EQ(art.At(0, 0), 7);
    EXPECT_EQ(art.At(2, 2), 100);
    // A ring around a hole is already thin: nothing is removed.
    EXPECT_EQ(art.RidgeCount(), 8);
}

// Every allocation comes before the first pixel changes: whichever of them fails, the image
// is left as it was; once none fails, the call runs through and changes the image.
TEST(Skeletonize, AllocationFailureLeavesTheImage) {
    const auto check = [](const std::initializer_list<const char*>& rows, auto&& call) {
        uint32_t failing = 1;
        for (;; ++failing) {
            Art art(rows);
            const std::string before = art.Text();
            vmemory_internal::FailAllocationAfter(failing);
            const VResult result = call(art);
            const uint32_t left = vmemory_internal::FailAllocationAfter(0);
            if (left != 0) {
                // Fewer allocations than failing: the call ran through.
                EXPECT_EQ(result, V_OK);
                EXPECT_NE(art.Text(), before);
                break;
            }
            EXPECT_EQ(result, V_E_OUT_OF_MEMORY) << failing;
            EXPECT_EQ(verror_internal::Current()->Code, V_E_OUT_OF_MEMORY);
            EXPECT_EQ(art.Text(), before) << failing;
        }
        EXPECT_GT(failing, 1u);
    };
    check({".....", ".#...", "..##.", "..##.", "....."},
          [](Art& art) { return VSkeletonize(art.Width(), art.Height(), art.Image(), 5); });
    check({".....", ".#...", "..##.", "..##.", "....."},
          [](Art& art) { return VBinaryImageClean(art.Width(), art.Height(), art.Image()); });
}

// Thinning decides on the image as it was when the sub-pass began: a 2-pixel-thick bar is
// not eaten from both sides within one sub-pass.
TEST(Skeletonize, SubPassReadsASnapshot) {
    Art bar({
        "............",
        "............",
        "..########..",
        "..########..",
        "............",
        "............",
    });
    ASSERT_EQ(VSkeletonize(bar.Width(), bar.Height(), bar.Image(), 100), V_OK);
    ExpectOneLine(bar);
    EXPECT_GE(bar.RidgeCount(), 6) << bar.Text();
}

TEST(BinaryImageClean, Cases) {
    struct Case {
        const char* name;
        std::initializer_list<const char*> before;
        std::initializer_list<const char*> after;
    };
    const Case cases[] = {
        // Case 1, NW contact: P (2, 2) with E, SE, S, NW; the contact pixel keeps no line end.
        {"nw removed",
         {".....", ".#...", "..##.", "..##.", "....."},
         {".....", ".#...", "...#.", "..##.", "....."}},
        // C (1, 1) would be left with the single ridge neighbour (0, 0): P is put back.
        {"nw restored",
         {"#....", ".#...", "..##.", "..##.", "....."},
         {"#....", ".#...", "..##.", "..##.", "....."}},
        // Case 2, NE contact: P with NE, S, SW, W.
        {"ne removed",
         {".....", "...#.", ".##..", ".##..", "....."},
         {".....", "...#.", ".#...", ".##..", "....."}},
        // Case 3, SE contact: P with N, NE, SE, NW.
        {"se removed",
         {".....", ".###.", "..#..", "...#.", "....."},
         {".....", ".###.", ".....", "...#.", "....."}},
        // Case 4, SW contact: P with N, NE, E, SW.
        {"sw removed",
         {".....", "..##.", "..##.", ".#...", "....."},
         {".....", "..##.", "...#.", ".#...", "....."}},
        // Fewer than 4 ridge neighbours: never changed.
        {"three neighbours",
         {".....", ".#...", "..##.", "...#.", "....."},
         {".....", ".#...", "..##.", "...#.", "....."}},
        // Case 1 contact holds but its pixel lies in the border row: P is left alone, and
        // the NE contact, which holds as well, is not tried.
        {"first case only",
         {"#...#", ".#.#.", ".###.", ".###.", "....."},
         {"#...#", ".#.#.", ".###.", ".###.", "....."}},
    };
    for (const Case& c : cases) {
        Art art(c.before);
        ASSERT_EQ(VBinaryImageClean(art.Width(), art.Height(), art.Image()), V_OK);
        EXPECT_EQ(art.Text(), TextOf(c.after)) << c.name;
    }
}

} // namespace
