// Generalization on real impressions: for each finger of FVC2002 DB1_B, impressions 1-3 are
// merged into one template, and impressions 4-8 are verified against it and against
// impression 1 alone. The merged template is enrolled in place of impression 1, so on
// average it must serve the later impressions at least as well.
#include "bench/FvcEvaluation.h"
#include "tests/common/TestData.h"

#include <orvella/VExtractor.h>
#include <orvella/VMatcher.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

namespace {

TEST(GeneralizeRealImages, MergedTemplateServesLaterImpressionsNoWorseThanTheFirst) {
    const auto folder = testdata::Path("fvc2002/DB1_B");
    ORVELLA_REQUIRE_DATA(folder);
    VExtractor* extractor = nullptr;
    VMatcher* matcher = nullptr;
    ASSERT_EQ(VExtractorCreate(&extractor), V_OK);
    ASSERT_EQ(VMatcherCreate(&matcher), V_OK);
    const fvc::Templates t = fvc::ExtractSet(extractor, folder, 500);
    ASSERT_EQ(t.Result, V_OK) << t.FailedImage;
    // Raw similarities, so that scores below the usual threshold still count in the means.
    const int32_t raw = 0;
    ASSERT_EQ(VMatcherSetParameter(matcher, 200, &raw), V_OK);

    int merged = 0;
    int64_t sumGeneralized = 0, sumFirst = 0, sumBase = 0, pairs = 0;
    for (int f = 0; f < fvc::kFingers; ++f) {
        const std::vector<uint8_t>* first3[3] = {
            &t.Data[fvc::Index(f, 0)], &t.Data[fvc::Index(f, 1)], &t.Data[fvc::Index(f, 2)]};
        const uint8_t* pointers[3];
        uint32_t sizes[3];
        bool enrolled = true;
        for (int k = 0; k < 3; ++k) {
            enrolled = enrolled && !first3[k]->empty();
            pointers[k] = first3[k]->data();
            sizes[k] = static_cast<uint32_t>(first3[k]->size());
        }
        if (!enrolled) {
            continue;
        }
        fvc::Templates g;
        g.Data.resize(2);
        g.Data[0].resize(fvc::kBufferSize);
        uint32_t size = 0;
        int32_t base = -1;
        ASSERT_EQ(VExtractorGeneralize(extractor, 3, pointers, sizes, g.Data[0].data(),
                                       fvc::kBufferSize, &size, &base),
                  V_OK);
        if (size == 0) {
            std::printf("finger %d: the impressions do not all match\n", 101 + f);
            continue;
        }
        g.Data[0].resize(size);
        ++merged;
        for (int i = 3; i < fvc::kImpressions; ++i) {
            g.Data[1] = t.Data[fvc::Index(f, i)];
            const int32_t withMerged = fvc::Score(matcher, g, 1, 0);
            const int32_t withFirst = fvc::Score(matcher, t, fvc::Index(f, i), fvc::Index(f, 0));
            sumGeneralized += withMerged;
            sumFirst += withFirst;
            sumBase += fvc::Score(matcher, t, fvc::Index(f, i), fvc::Index(f, base));
            ++pairs;
        }
        std::printf("finger %d: base %d\n", 101 + f, base);
    }
    ASSERT_GT(pairs, 0);
    const double meanGeneralized = static_cast<double>(sumGeneralized) / pairs;
    const double meanFirst = static_cast<double>(sumFirst) / pairs;
    // The base impression alone shows what the merging adds beyond choosing the best of three.
    std::printf("DB1_B: %d of 10 fingers merged; impressions 4-8 score %.1f against the merged "
                "template, %.1f against impression 1, %.1f against the base impression (%lld "
                "pairs)\n",
                merged, meanGeneralized, meanFirst, static_cast<double>(sumBase) / pairs,
                static_cast<long long>(pairs));
    EXPECT_GE(merged, 8);
    EXPECT_GE(meanGeneralized, meanFirst);
    VMatcherFree(matcher);
    VExtractorFree(extractor);
}

} // namespace
