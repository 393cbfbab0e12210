// Identification through the demo's database on real fingerprints: the first impression of each
// finger of FVC2002 DB1_B is enrolled, impressions 2 to 8 are identified against them.
#include "bench/FvcEvaluation.h"
#include "demo/FingerprintDatabase.h"
#include "tests/common/TestData.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

class QuietLogger : public ILogger {
  public:
    // Keeps just the lines with this prefix: rfind limited to position 0 can match at the start
    // only, so the rest of the line is not searched.
    void Log(const char16_t* text, bool) override {
        const std::u16string line(text);
        if (line.rfind(u"Found (sim., desc.): ", 0) == 0) {
            found.push_back(line);
        }
    }
    std::vector<std::u16string> found;
};

// Takes the place of the window: messages and results are collected as text, so the test can tell
// a complaint from an identification and read the name found.
class RecordingUi : public IDatabaseUi {
  public:
    void ShowMessage(const char16_t* text) override { messages.push_back(text); }
    void ShowResult(const char16_t* text, unsigned char, unsigned char, unsigned char) override {
        results.push_back(text);
    }
    void ProcessOneMessage() override {}
    std::vector<std::u16string> messages, results;
};

// Numbering starts at 101, so f = 0 gives "finger 101". Widening char by char works because the
// text is plain ASCII.
std::u16string FingerName(int f) {
    const std::string name = "finger " + std::to_string(101 + f);
    return std::u16string(name.begin(), name.end());
}

void Enroll(CFingerprintDatabase* database, const char16_t* description,
            const std::vector<uint8_t>& bytes) {
    FingerprintRecord record{};
    const std::u16string text(description);
    std::copy(text.begin(), text.end(), record.szDescription);
    record.nSize = static_cast<int32_t>(bytes.size());
    record.pFeatures = static_cast<uint8_t*>(std::malloc(bytes.size()));
    std::memcpy(record.pFeatures, bytes.data(), bytes.size());
    database->Add(record);
}

TEST(DatabaseFvc, IdentifiesImpressionsAgainstTheFirstOfEachFinger) {
    const auto folder = testdata::Path("fvc2002/DB1_B");
    ORVELLA_REQUIRE_DATA(folder);
    VExtractor* extractor = nullptr;
    VMatcher* matcher = nullptr;
    ASSERT_EQ(VExtractorCreate(&extractor), V_OK);
    ASSERT_EQ(VMatcherCreate(&matcher), V_OK);
    const fvc::Templates t = fvc::ExtractSet(extractor, folder, 500);
    ASSERT_EQ(t.Result, V_OK) << t.FailedImage;

    CFingerprintDatabase database;
    for (int f = 0; f < fvc::kFingers; ++f) {
        const auto& bytes = t.Data[fvc::Index(f, 0)];
        ASSERT_FALSE(bytes.empty()) << "finger " << f;
        Enroll(&database, FingerName(f).c_str(), bytes);
    }
    ASSERT_EQ(database.GetCount(), fvc::kFingers);

    int probes = 0, own = 0, wrong = 0;
    for (int f = 0; f < fvc::kFingers; ++f) {
        for (int i = 1; i < fvc::kImpressions; ++i) {
            const auto& probe = t.Data[fvc::Index(f, i)];
            if (probe.empty()) {
                continue;
            }
            ++probes;
            QuietLogger logger;
            RecordingUi ui;
            database.SetLogger(&logger);
            database.SetUi(&ui);
            const int found =
                database.Identify(probe.data(), static_cast<int32_t>(probe.size()), false, matcher);
            EXPECT_TRUE(ui.messages.empty());
            if (found) {
                ASSERT_EQ(ui.results.size(), 1u);
                if (ui.results[0] == u"Identified: " + FingerName(f)) {
                    ++own;
                } else {
                    ++wrong;
                }
            }
        }
    }
    database.SetLogger(nullptr);
    database.SetUi(nullptr);
    std::printf("DB1_B identification: %d probes, %d found their own finger, %d a wrong one\n",
                probes, own, wrong);
    EXPECT_EQ(wrong, 0);
    EXPECT_GE(2 * own, probes);
    VMatcherFree(matcher);
    VExtractorFree(extractor);
}

// A packed template of one impression of the set, empty on failure.
std::vector<uint8_t> Extract(VExtractor* extractor, const std::filesystem::path& folder, int f,
                             int i) {
    HVImage image = nullptr;
    std::vector<uint8_t> bytes(fvc::kBufferSize);
    uint32_t size = 0;
    if (V_FAILED(fvc::LoadGrey(fvc::ImagePath(folder, f, i), 500, &image)) ||
        V_FAILED(
            VExtractorExtract(extractor, image, 0, 0, bytes.data(), fvc::kBufferSize, &size))) {
        size = 0;
    }
    VImageFree(image);
    bytes.resize(size);
    return bytes;
}

// With match all every hit is logged, none is shown and the search returns 0; the best hit is
// reported: the highest similarity, the first one met among equal ones.
TEST(DatabaseFvc, MatchAllReportsItsBestHitAndShowsNone) {
    const auto folder = testdata::Path("fvc2002/DB1_B");
    ORVELLA_REQUIRE_DATA(folder);
    VExtractor* extractor = nullptr;
    VMatcher* matcher = nullptr;
    ASSERT_EQ(VExtractorCreate(&extractor), V_OK);
    ASSERT_EQ(VMatcherCreate(&matcher), V_OK);
    const std::vector<uint8_t> probe = Extract(extractor, folder, 0, 0);
    std::vector<uint8_t> other = Extract(extractor, folder, 0, 1);
    ASSERT_GT(probe.size(), 18u);
    ASSERT_GT(other.size(), 18u);
    // Every comparison is a hit, and all templates share the probe's bucket, so they are met
    // in the order they were enrolled.
    const int32_t threshold = 0;
    ASSERT_EQ(VMatcherSetParameter(matcher, 200, &threshold), V_OK);
    other[18] = probe[18];

    CFingerprintDatabase database;
    Enroll(&database, u"lower", other);
    Enroll(&database, u"best", probe);
    Enroll(&database, u"tie", probe);
    QuietLogger logger;
    RecordingUi ui;
    database.SetLogger(&logger);
    database.SetUi(&ui);

    IdentificationHit best;
    EXPECT_EQ(
        database.Identify(probe.data(), static_cast<int32_t>(probe.size()), true, matcher, &best),
        0);
    EXPECT_TRUE(ui.results.empty());
    ASSERT_EQ(logger.found.size(), 3u);
    std::vector<int> scores;
    for (const std::u16string& line : logger.found) {
        const std::string narrow(line.begin(), line.end());
        int score = -1;
        ASSERT_EQ(std::sscanf(narrow.c_str(), "Found (sim., desc.): %d", &score), 1);
        scores.push_back(score);
    }
    ASSERT_LT(scores[0], scores[1]); // the first hit is not the best
    ASSERT_EQ(scores[1], scores[2]);
    EXPECT_TRUE(best.found);
    EXPECT_EQ(best.score, scores[1]);
    EXPECT_EQ(best.description, u"best");

    // Without match all the first hit ends the search and is the one reported.
    logger.found.clear();
    EXPECT_EQ(
        database.Identify(probe.data(), static_cast<int32_t>(probe.size()), false, matcher, &best),
        1);
    EXPECT_EQ(ui.results, std::vector<std::u16string>{u"Identified: lower"});
    EXPECT_EQ(logger.found.size(), 1u);
    EXPECT_EQ(best.description, u"lower");

    // A search that logs no hit reports none, whatever the record held before.
    database.Clear();
    EXPECT_EQ(
        database.Identify(probe.data(), static_cast<int32_t>(probe.size()), true, matcher, &best),
        0);
    EXPECT_FALSE(best.found);
    database.SetLogger(nullptr);
    database.SetUi(nullptr);
    VMatcherFree(matcher);
    VExtractorFree(extractor);
}

} // namespace
