// Helpers of the matcher tests: the default parameters and a working data block without a
// work record, for driving the matching engine on minutiae built in code.
#pragma once

#include "matcher/VMatcherData.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace matchertest {

struct M {
    int32_t x, y, type;
    uint8_t direction;
    // 255 means no value, so a test that lists just position, type and direction gets minutiae
    // without curvature and G.
    uint8_t curvature = 255;
    uint8_t g = 255;
};

// These repeat by hand the defaults that ParametersTest.cpp checks on a real matcher; a changed
// default has to be changed in both places. The rotation limit is not among them, as Engine puts
// it into the mask.
inline VMatcherParams DefaultParams() {
    VMatcherParams p{};
    p.MinLineLength = 20;
    p.MaxLineLength = 255;
    p.MaxTranslationError = 16;
    p.MaxRotationError = 12;
    p.MinutiaTypeK = 1200;
    p.MinutiaTypeK1 = 833;
    p.MinutiaCurvatureDiffMax = 30;
    p.MinutiaGDiffMin = 10;
    p.MinutiaGDiffRange = 30;
    p.LineCountThreshold = 50;
    p.K = 200;
    p.MinutiaLineSectorCount = 8;
    p.MinutiaLinesPerSector = 2;
    p.FindMinutiaCorrespondences = 3;
    p.UseTypes = 1;
    p.UseCurvatures = 1;
    p.UseGs = 1;
    p.UseSubRecord = 1;
    p.UsedSubRecords = 1;
    p.SubRecordUseMinScore = 20;
    p.SubRecordUseMaxScore = 200;
    p.SubRecordWeight = 1;
    p.InvertedSubRecordWeight = 1;
    p.NormalizeScore = 1;
    p.SmallK = 1200;
    p.LargeK = 1400;
    return p;
}

inline void Fill(VMatcherSide* side, VMatcherMinutiaSet* set, const std::vector<M>& minutiae) {
    // Must come first: the loop writes straight into Items for this count. A failed ASSERT leaves
    // Fill alone, not the calling test.
    ASSERT_EQ(VMatcherPrepareMinutiae(side, set, static_cast<int32_t>(minutiae.size())), V_OK);
    for (size_t i = 0; i < minutiae.size(); ++i) {
        VMatcherMinutia& m = set->Minutiae.Items[i];
        // Clears the fields that are not set below, so nothing from an earlier, larger set stays
        // in a reused array.
        std::memset(&m, 0, sizeof(m));
        m.X = minutiae[i].x;
        m.Y = minutiae[i].y;
        m.Type = minutiae[i].type;
        m.Direction = minutiae[i].direction;
        m.Curvature = minutiae[i].curvature;
        m.G = minutiae[i].g;
    }
}

// The working data's engine parts, made and freed here.
struct Engine {
    VMatcherData* data = nullptr;
    VMatcherParams params = DefaultParams();

    Engine() {
        data = new VMatcherData{};
        EXPECT_EQ(VMatcherProbeDataInit(&data->Probe), V_OK);
        EXPECT_EQ(VMatcherGalleryDataInit(&data->Gallery), V_OK);
        EXPECT_EQ(VMatcherPairDataInit(&data->PairData), V_OK);
        // 128 is the largest limit the rotation parameter accepts.
        VMatcherBuildRotationMask(data->RotationMask, 128);
        details.MainPart.MatedPairs = pairs;
        details.MainPart.MatedPairCapacity = 256;
        // The working data now points into this object, at details and through it at pairs. That
        // is why Engine can't be copied: a copy would share data, free it twice and keep pointers
        // into the original.
        data->Details = &details;
    }
    ~Engine() {
        VMatcherProbeDataFree(&data->Probe);
        VMatcherGalleryDataFree(&data->Gallery);
        VMatcherPairDataFree(&data->PairData);
        delete data;
    }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Builds the probe's main sub-record from the minutiae.
    void Probe(const std::vector<M>& minutiae) {
        // Has to run before GalleryLines, Match and PairWeight, which read the line data built
        // here; the longest gallery line is derived from it.
        VMatcherProbeData& probe = data->Probe;
        Fill(&probe.Side, &probe.Sets[0], minutiae);
        ASSERT_EQ(VMatcherBuildProbeLinesFromSet(&probe.Side, &probe.Sets[0], &probe.LineData[0],
                                                 data->LengthCounts, &params),
                  V_OK);
    }
    // Copies the gallery minutiae in (not yet lined).
    void LoadGallery(const std::vector<M>& minutiae) {
        Fill(&data->Gallery.Side, &data->Gallery.Set, minutiae);
    }
    // Builds the gallery lines against the probe's main line data.
    void GalleryLines(const std::vector<M>& minutiae) {
        LoadGallery(minutiae);
        ASSERT_EQ(VMatcherBuildGalleryLinesFromSet(
                      &data->Gallery, params.MinLineLength,
                      VMatcherGalleryMaxLength(&data->Probe.LineData[0], &params),
                      params.MinutiaLineSectorCount, params.MinutiaLinesPerSector),
                  V_OK);
    }
    // A full sub-record comparison of the gallery minutiae against the probe's main set.
    VMatchDetailsPart Match(const std::vector<M>& gallery) {
        LoadGallery(gallery);
        VMatchDetailsPart part{};
        // The returned part points at the engine's own pair array. It is valid while the engine
        // lives, and the next Match overwrites its pairs.
        part.MatedPairs = pairs;
        part.MatedPairCapacity = 256;
        // The gallery minutiae are loaded already: build their lines, then compare.
        part.Score = 0;
        part.LinePairCount = 0;
        part.MatedCount = 0;
        EXPECT_EQ(VMatcherBuildGalleryLinesFromSet(
                      &data->Gallery, params.MinLineLength,
                      VMatcherGalleryMaxLength(&data->Probe.LineData[0], &params),
                      params.MinutiaLineSectorCount, params.MinutiaLinesPerSector),
                  V_OK);
        EXPECT_EQ(VMatcherMatchLinedSubRecords(data, &data->Probe.Sets[0], &data->Probe.LineData[0],
                                               &params, &part),
                  V_OK);
        return part;
    }
    int32_t PairWeight() {
        // Starts at -1 so that an unwritten weight differs from a weight of zero. Probe and
        // GalleryLines must have run before.
        int32_t w = -1;
        EXPECT_EQ(VMatcherPairLines(&data->PairData, &data->Probe.Side, &data->Probe.LineData[0],
                                    &data->Gallery, &params, &w),
                  V_OK);
        return w;
    }

    VMatchDetails details{};
    VMatedMinutiaPair pairs[256]{};
};

} // namespace matchertest
