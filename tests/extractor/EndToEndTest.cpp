// The whole road on one FVC2002 set: every image becomes a template, every template verifies
// against itself, and the genuine and impostor scores separate well (EER by the FVC rule over
// the 280 genuine pairs and the 2,880 pairs of different fingers).
#include "bench/FvcEvaluation.h"
#include "tests/common/TestData.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

TEST(EndToEnd, Fvc2002Db1) {
    const auto folder = testdata::Path("fvc2002/DB1_B");
    ORVELLA_REQUIRE_DATA(folder);
    VExtractor* extractor = nullptr;
    VMatcher* matcher = nullptr;
    ASSERT_EQ(VExtractorCreate(&extractor), V_OK);
    ASSERT_EQ(VMatcherCreate(&matcher), V_OK);
    const fvc::Templates t = fvc::ExtractSet(extractor, folder, 500);
    EXPECT_EQ(t.Result, V_OK) << t.FailedImage;

    int32_t threshold = 0;
    ASSERT_EQ(VMatcherGetParameter(matcher, 200, &threshold), V_OK);
    int enrolled = 0;
    for (int k = 0; k < fvc::kImages; ++k) {
        if (t.Data[k].empty()) {
            continue;
        }
        ++enrolled;
        const int32_t score = fvc::Score(matcher, t, k, k);
        EXPECT_GE(score, threshold) << "image " << k;
    }
    EXPECT_GE(enrolled, fvc::kImages - 2);

    const int32_t raw = 0;
    ASSERT_EQ(VMatcherSetParameter(matcher, 200, &raw), V_OK);
    const fvc::Scores s = fvc::ScoreSet(matcher, t);
    ASSERT_EQ(s.Genuine.size(), 280u);
    ASSERT_EQ(s.ImpostorAll.size(), 2880u);
    ASSERT_EQ(s.ImpostorFirst.size(), 45u);
    const double eer = fvc::Eer(s.Genuine, s.ImpostorAll);
    EXPECT_LT(eer, 0.10);
    std::printf("DB1_B: %d enrolled, EER %.2f %%, digest %016llx\n", enrolled, 100 * eer,
                static_cast<unsigned long long>(fvc::Digest(t)));
    VMatcherFree(matcher);
    VExtractorFree(extractor);
}

TEST(FvcRule, EqualErrorRateOfSmallScoreSets) {
    // Fully separated: 0. One genuine score among the impostors: FNMR 1/4 where FMR is 0.
    EXPECT_DOUBLE_EQ(fvc::Eer({50, 60, 70, 80}, {0, 10, 20, 30}), 0.0);
    EXPECT_DOUBLE_EQ(fvc::Eer({15, 60, 70, 80}, {0, 10, 20, 30}), 0.25);
    EXPECT_DOUBLE_EQ(fvc::FnmrAtFmr({15, 60, 70, 80}, {0, 10, 20, 30}, 0.0), 0.25);
    EXPECT_DOUBLE_EQ(fvc::FnmrAtFmr({15, 60, 70, 80}, {0, 10, 20, 30}, 0.25), 0.25);
    EXPECT_DOUBLE_EQ(fvc::FnmrAtFmr({15, 60, 70, 80}, {0, 10, 20, 30}, 0.5), 0.0);
}

} // namespace
