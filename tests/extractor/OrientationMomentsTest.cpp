#include "extractor/VArctangent.h"
#include "extractor/VOrientationMoments.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

TEST(OrientationTables, HalfAngleTableIsTheRoundedHalfArctangent) {
    for (int v = 0; v < 50; ++v) {
        for (int u = 0; u < 50; ++u) {
            const double angle = (u == 0 && v == 0) ? kPi / 2 : std::atan2(v, u);
            // No entry lies near a half step, so the library's rounding decides nothing.
            ASSERT_GT(std::abs(std::fmod(angle * 64 / kPi, 1.0) - 0.5), 1e-6) << u << "," << v;
            ASSERT_EQ(VExtractorHalfAngleTable[v * 50 + u], std::lround(angle * 64 / kPi))
                << u << "," << v;
        }
    }
}

TEST(OrientationTables, SampleRows) {
    struct Row {
        int V;
        std::vector<int> Atan, Half;
    };
    const Row rows[] = {{0, {64, 0, 0, 0, 0, 0}, {32, 0, 0, 0, 0, 0}},
                        {1, {64, 32, 19, 13, 10, 8}, {32, 16, 9, 7, 5, 4}},
                        {2, {64, 45, 32, 24, 19, 16}, {32, 23, 16, 12, 9, 8}},
                        {10, {64, 60, 56, 52, 48, 45}, {32, 30, 28, 26, 24, 23}}};
    for (const Row& row : rows) {
        for (int u = 0; u < 6; ++u) {
            EXPECT_EQ(VArctangentTable[row.V * 50 + u], row.Atan[u]) << u << "," << row.V;
            EXPECT_EQ(VExtractorHalfAngleTable[row.V * 50 + u], row.Half[u]) << u << "," << row.V;
        }
    }
    EXPECT_EQ(VArctangentTable[49 * 50 + 49], 32);
    EXPECT_EQ(VExtractorHalfAngleTable[49 * 50 + 49], 16);
}

TEST(OrientationTables, SquareRootEstimateWithCorrectionIsTheNearestRootCapped) {
    EXPECT_EQ(VExtractorSqrtTable4[383], 255);
    EXPECT_EQ(VExtractorSquareTable[256], 65536);
    for (int64_t q = 0; q <= 70000; ++q) {
        int64_t r = static_cast<int64_t>(std::sqrt(static_cast<double>(q)));
        while (r * r > q) {
            --r;
        }
        while ((r + 1) * (r + 1) <= q) {
            ++r;
        }
        const int64_t nearest = q > r * r + r ? r + 1 : r;
        ASSERT_EQ(VNearestSqrt255(q), std::min<int64_t>(nearest, 255)) << q;
    }
}

TEST(OrientationTables, LookupRescalesLongVectors) {
    const uint8_t* half = VExtractorHalfAngleTable.data();
    EXPECT_EQ(VAngleTableLookup(half, 100, 0), 0);
    EXPECT_EQ(VAngleTableLookup(half, 0, 1000000), 32);
    EXPECT_EQ(VAngleTableLookup(half, 1000, 1000), 16);
    // (100, 50) -> ((50 + 4900) / 100, (50 + 2450) / 100) = (49, 25).
    EXPECT_EQ(VAngleTableLookup(half, 100, 50), half[25 * 50 + 49]);
    EXPECT_EQ(VAngleTableLookup(half, 49, 49), 16);
}

struct MomentsCase {
    int64_t A, B, C;
    uint8_t MinModule;
    int Orientation, Coherence; // Orientation -1: not checked
};

TEST(OrientationFromMoments, Cases) {
    const MomentsCase cases[] = {
        {0, 0, 0, 0, 32, 0},                    // no gradient: 32, nothing measured
        {5000, 0, 5000, 0, 32, 0},              // a = c, b = 0: no direction
        {1000000, 0, 0, 70, 64, 255},           // gradient along x only: a vertical ridge
        {0, 0, 1000000, 70, 0, 255},            // gradient along y only: a horizontal ridge
        {500000, 500000, 500000, 70, 96, 255},  // gradient along x + y
        {500000, -500000, 500000, 70, 32, 255}, // gradient along x - y
        // Below the minimum module: orientation still written, coherence 0.
        {36 * 70 * 70 / 2, 0, 36 * 70 * 70 / 2 - 36, 70, 64, 0},
        // b1 / 4 is rounded toward minus infinity: b1 = -5 gives b2 = -2 (q = 1 + 16 = 17),
        // b1 = +5 gives b2 = 1 (q = 1 + 4 = 5). D = (128 + 127)^2 / 65025 = 1.
        {36 * 4 * 128, -180, 36 * 4 * 127, 0, -1, 4},
        {36 * 4 * 128, 180, 36 * 4 * 127, 0, -1, 2},
    };
    for (const MomentsCase& c : cases) {
        if (c.Orientation >= 0) {
            EXPECT_EQ(VOrientationOfMoments(c.A, c.B, c.C), c.Orientation)
                << c.A << " " << c.B << " " << c.C;
        }
        EXPECT_EQ(VCoherenceOfMoments(c.A, c.B, c.C, c.MinModule), c.Coherence)
            << c.A << " " << c.B << " " << c.C;
    }
}

TEST(OrientationFromMoments, MinModuleZeroGivesACoherenceWheneverDIsPositive) {
    // a2 + c2 = 255 makes D = 1; the anisotropy then decides.
    EXPECT_EQ(VCoherenceOfMoments(36 * 4 * 255, 0, 0, 0), 255);
    EXPECT_EQ(VCoherenceOfMoments(36 * 4 * 254, 0, 0, 0), 0); // D = 0
}

} // namespace
