/*
 * Checks the step that marks unreliable pixels of an orientation field and rates the rest. A pixel
 * is bad when at most half of the full square window around it has coherence above the minimum,
 * unless a core, delta or double core lies closer than a given distance. Bad pixels get 128 added
 * to their orientation in place, and the quality is the mean coherence of the others. A slow
 * reference written straight from this definition is compared with the real function over many
 * radii, and small cases with countable windows pin down the limits.
 */
#include "extractor/VOrientationField.h"
#include "extractor/VSingularPoints.h"

#include "OrientationFixtures.h"
#include "core/VError.h"
#include "core/VMemory.h"

#include <gtest/gtest.h>

#include <climits>

using orientfix::Image;
using orientfix::Record;

namespace {

// What the reference expects: the orientations with the bad mark added, and the quality.
struct BadAreas {
    std::vector<uint8_t> A;
    uint8_t Quality;
};

// Every window counted afresh; the half of the full area computed in 128 bits.
BadAreas NaiveBadAreas(const Image& a, const Image& b, const VRecord* record, int64_t r,
                       uint8_t minCoherence, int32_t spDistance) {
    // The limit comes from the full window even where the image cuts it off. For a radius of
    // INT32_MAX the side is 2^32 - 1, and its square no longer fits a signed 64-bit number.
    const unsigned __int128 side = 2 * static_cast<unsigned __int128>(r) + 1;
    const unsigned __int128 half = side * side / 2;
    BadAreas result{a.Pixels(), 0};
    uint64_t sum = 0, good = 0;
    for (int32_t y = 0; y < a.Height; ++y) {
        for (int32_t x = 0; x < a.Width; ++x) {
            uint64_t strong = 0;
            // The radius is held in 64 bits, so y + r cannot overflow for the largest one. The
            // window is clipped to the image, and pixels outside count as not strong.
            for (int64_t v = std::max<int64_t>(0, y - r);
                 v <= std::min<int64_t>(a.Height - 1, y + r); ++v) {
                for (int64_t u = std::max<int64_t>(0, x - r);
                     u <= std::min<int64_t>(a.Width - 1, x + r); ++u) {
                    strong += b.At(static_cast<int32_t>(u), static_cast<int32_t>(v)) > minCoherence;
                }
            }
            bool spared = false;
            const auto near = [&](int64_t px, int64_t py) {
                // Squared distances avoid a root, and the strict comparison means that a distance
                // of 0 spares nothing, not even the point itself.
                spared = spared || (px - x) * (px - x) + (py - y) * (py - y) <
                                       static_cast<int64_t>(spDistance) * spDistance;
            };
            for (int32_t i = 0; i < record->Cores.Count; ++i) {
                near(record->Cores.Items[i].X, record->Cores.Items[i].Y);
            }
            for (int32_t i = 0; i < record->Deltas.Count; ++i) {
                near(record->Deltas.Items[i].X, record->Deltas.Items[i].Y);
            }
            for (int32_t i = 0; i < record->DoubleCores.Count; ++i) {
                near(record->DoubleCores.Items[i].X, record->DoubleCores.Items[i].Y);
            }
            // Exactly half is still bad. With radius 0 the half is 1 / 2 = 0, so the pixel's own
            // coherence decides.
            if (strong <= half && !spared) {
                result.A[static_cast<size_t>(y) * a.Width + x] |= 128;
            } else {
                sum += b.At(x, y);
                ++good;
            }
        }
    }
    // With no good pixel the quality is 0, which also avoids a division by zero.
    result.Quality = static_cast<uint8_t>(good == 0 ? 0 : sum / good);
    return result;
}

TEST(BadAreas, MatchesTheDefinitionForEveryRadius) {
    uint32_t seed = 40;
    Record record;
    record.AddCore(3, 4);
    record.AddDelta(30, 2);
    record.AddDoubleCore(10, 20);
    // At radius 40 the half is 81 * 81 / 2 = 3280, more than the 33 * 27 = 891 pixels of the
    // image, so from there on only spared pixels can be good.
    for (const int32_t r : {0, 1, 3, 8, 40, INT32_MAX}) {
        for (const int32_t spDistance : {0, 5}) {
            // Coherence in patches, so that both decisions occur.
            const Image noise = orientfix::RandomImage(6, 5, seed++);
            Image b(33, 27);
            b.Fill([&noise](int32_t x, int32_t y) { return noise.At(x / 6, y / 6); });
            Image a = orientfix::RandomImage(33, 27, seed++);
            // The top bit is cleared first, so that a 128 found afterwards can only come from the
            // marking.
            a.Fill([&a](int32_t x, int32_t y) { return a.At(x, y) & 127; });
            // The reference has to run before the call, which changes the orientations in place.
            const BadAreas expected = NaiveBadAreas(a, b, record.R, r, 70, spDistance);
            uint8_t quality = 1;
            ASSERT_EQ(
                VBadAreasAndQuality(33, 27, a.Rows, b.Rows, record.R, r, 70, spDistance, &quality),
                V_OK);
            EXPECT_EQ(a.Pixels(), expected.A) << "r " << r << " d " << spDistance;
            EXPECT_EQ(quality, expected.Quality) << "r " << r << " d " << spDistance;
        }
    }
}

TEST(BadAreas, UniformImageIsAllBadWithQualityZero) {
    Image b(48, 40, 100), a(48, 40);
    // The field replaces the grey values in b with coherences. Were they still 100, above the
    // minimum of 70, the inner pixels would count as good.
    ASSERT_EQ(VOrientationField(48, 40, b.Rows, a.Rows, 6, 70), V_OK);
    Record record;
    uint8_t quality = 99;
    ASSERT_EQ(VBadAreasAndQuality(48, 40, a.Rows, b.Rows, record.R, 8, 70, 8, &quality), V_OK);
    EXPECT_EQ(quality, 0);
    for (const uint8_t o : a.Pixels()) {
        // A flat image gets orientation 32 everywhere, and the mark adds 128.
        ASSERT_EQ(o, 32 + 128);
    }
}

// With radius 8 the full window has 17 * 17 = 289 pixels and the half is 144. Coherence is 255
// everywhere, so only the part of the window lost at the border can make a pixel bad.
TEST(BadAreas, CornersAreBadUnlessSparedAndEdgesNeedHalfTheFullWindow) {
    Image b(40, 40, 255);
    Image a(40, 40, 5);
    Record record;
    uint8_t quality = 0;
    ASSERT_EQ(VBadAreasAndQuality(40, 40, a.Rows, b.Rows, record.R, 8, 70, 8, &quality), V_OK);
    EXPECT_EQ(a.At(0, 0), 5 + 128); // 81 of 289
    EXPECT_EQ(a.At(7, 0), 5 + 128); // 16 x 9 = 144: at most half
    EXPECT_EQ(a.At(8, 0), 5);       // 17 x 9 = 153
    EXPECT_EQ(a.At(0, 20), 5);      // 9 x 17 = 153
    EXPECT_EQ(a.At(20, 20), 5);
    EXPECT_EQ(quality, 255);

    // A core at the corner spares the pixels closer than the distance (squared 9).
    Image a2(40, 40, 5);
    record.AddCore(0, 0);
    ASSERT_EQ(VBadAreasAndQuality(40, 40, a2.Rows, b.Rows, record.R, 8, 70, 3, &quality), V_OK);
    EXPECT_EQ(a2.At(0, 0), 5);
    EXPECT_EQ(a2.At(2, 2), 5);       // 8 < 9
    EXPECT_EQ(a2.At(3, 0), 5 + 128); // 9 is not closer
    // Distance 0 spares nothing.
    Image a3(40, 40, 5);
    // The core at the corner is still in the record, so only the distance of 0 makes the corner
    // bad again.
    ASSERT_EQ(VBadAreasAndQuality(40, 40, a3.Rows, b.Rows, record.R, 8, 70, 0, &quality), V_OK);
    EXPECT_EQ(a3.At(0, 0), 5 + 128);
}

TEST(BadAreas, QualityIsTheMeanCoherenceOfTheGoodPixels) {
    // Window 0: a pixel is bad exactly when its own coherence is at most the minimum.
    Image b(4, 1), a(4, 1, 0);
    const uint8_t coherences[] = {70, 71, 200, 10};
    b.Fill([&coherences](int32_t x, int32_t) { return coherences[x]; });
    Record record;
    uint8_t quality = 0;
    // The coherence of 70 equals the minimum and is bad, while 71 is good. The mean of 71 and 200
    // is 135.5, cut to 135.
    ASSERT_EQ(VBadAreasAndQuality(4, 1, a.Rows, b.Rows, record.R, 0, 70, 8, &quality), V_OK);
    EXPECT_EQ(a.Pixels(), (std::vector<uint8_t>{128, 0, 0, 128}));
    EXPECT_EQ(quality, (71 + 200) / 2);
}

// With coherence 0 everywhere a normal run would turn each 3 into 131 and the quality into 0, so
// even a partial write before the failure would show.
TEST(BadAreas, AllocationFailureLeavesEverythingUnchanged) {
    Image b(10, 10, 0), a(10, 10, 3);
    Record record;
    uint8_t quality = 77;
    // Set only after the images and the record are built, so that the failure hits the call under
    // test.
    vmemory_internal::FailAllocationAfter(1);
    EXPECT_EQ(VBadAreasAndQuality(10, 10, a.Rows, b.Rows, record.R, 8, 70, 8, &quality),
              V_E_OUT_OF_MEMORY);
    // The setting outlasts the call and has to be cleared before other code allocates.
    vmemory_internal::FailAllocationAfter(0);
    EXPECT_EQ(quality, 77);
    EXPECT_EQ(a.Pixels(), std::vector<uint8_t>(100, 3));
}

} // namespace
