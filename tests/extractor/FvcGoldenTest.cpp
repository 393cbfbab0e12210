// Every template of the four FVC2002 B sets, pinned: each image extracted with the default
// parameters, by a normal extraction and by a fast extraction followed by its completion,
// must give the recorded templates. One digest per set and road holds the whole set (the
// normal one is the digest the evaluation prints); a table of per-image digests names the
// first image whose template differs.
//
// After an intended change of the extraction's results, the failing test prints the set's
// new table, ready to replace the one below.
#include "FvcGoldenTable.h"

#include "bench/FvcEvaluation.h"
#include "tests/common/TestData.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

namespace {

using fvcgolden::kSets;
using fvcgolden::SetGolden;

// The upper half of the template's FNV-1a digest.
uint32_t ImageDigest(const std::vector<uint8_t>& data) {
    return static_cast<uint32_t>(fvc::DigestTemplate(fvc::kDigestStart, data) >> 32);
}

std::string ImageName(int index) {
    return std::to_string(101 + index / fvc::kImpressions) + "_" +
           std::to_string(1 + index % fvc::kImpressions) + ".tif";
}

std::string Table(const std::vector<std::vector<uint8_t>>& templates) {
    std::ostringstream out;
    for (int k = 0; k < fvc::kImages; ++k) {
        char word[16];
        std::snprintf(word, sizeof word, "0x%08x,", ImageDigest(templates[k]));
        out << (k % 8 == 0 ? "\n    " : " ") << word;
    }
    return out.str();
}

// Checks the set digest of the templates and, when it differs, names the first image whose
// digest is not the recorded one and prints the new table.
void ExpectTemplates(const SetGolden& set, const char* what,
                     const std::vector<std::vector<uint8_t>>& templates, uint64_t digest,
                     const uint32_t* images) {
    ASSERT_EQ(templates.size(), static_cast<size_t>(fvc::kImages));
    const uint64_t actual = fvc::Digest(templates);
    if (actual == digest) {
        return;
    }
    std::string first = "none (the table is out of date)";
    for (int k = 0; k < fvc::kImages; ++k) {
        if (ImageDigest(templates[k]) != images[k]) {
            first = ImageName(k);
            break;
        }
    }
    char digests[64];
    std::snprintf(digests, sizeof digests, "%016llx, recorded %016llx",
                  static_cast<unsigned long long>(actual), static_cast<unsigned long long>(digest));
    ADD_FAILURE() << set.Name << " " << what << ": digest " << digests
                  << "; first image that differs: " << first << "\nnew table:" << Table(templates);
}

class FvcGolden : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override { ASSERT_EQ(VExtractorCreate(&extractor_), V_OK); }
    void TearDown() override { VExtractorFree(extractor_); }

    VExtractor* extractor_ = nullptr;
};

TEST_P(FvcGolden, NormalExtraction) {
    const SetGolden& set = kSets[GetParam()];
    const auto folder = testdata::Path(std::string("fvc2002/") + set.Name);
    ORVELLA_REQUIRE_DATA(folder);
    const fvc::Templates t =
        fvc::ExtractSet(extractor_, folder, fvc::Fvc2002SetResolution(set.Name));
    EXPECT_EQ(t.Result, V_OK) << t.FailedImage;
    ExpectTemplates(set, "normal extraction", t.Data, set.Normal, set.NormalImages);
}

// The completion gives the normal extraction's template; the fast template of the central
// window is pinned on its own.
TEST_P(FvcGolden, FastExtractionThenCompletion) {
    const SetGolden& set = kSets[GetParam()];
    const auto folder = testdata::Path(std::string("fvc2002/") + set.Name);
    ORVELLA_REQUIRE_DATA(folder);
    const fvc::Templates t = fvc::ExtractSet(
        extractor_, folder, fvc::Fvc2002SetResolution(set.Name), fvc::Road::FastThenComplete);
    EXPECT_EQ(t.Result, V_OK) << t.FailedImage;
    ExpectTemplates(set, "fast extraction", t.Fast, set.Fast, set.FastImages);
    ExpectTemplates(set, "completion", t.Data, set.Normal, set.NormalImages);
}

INSTANTIATE_TEST_SUITE_P(Fvc2002, FvcGolden, ::testing::Range(0, 4),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(kSets[info.param].Name);
                         });

} // namespace
