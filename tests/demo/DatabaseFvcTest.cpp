// Identification through the demo's database on real fingerprints: the first impression of each
// finger of FVC2002 DB1_B is enrolled, impressions 2 to 8 are identified against them.
#include "bench/FvcEvaluation.h"
#include "demo/FingerprintDatabase.h"
#include "tests/common/TestData.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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
        FingerprintRecord record{};
        const std::u16string name = FingerName(f);
        // record{} zeroed the description, so the name stays terminated although only its
        // characters are copied.
        std::copy(name.begin(), name.end(), record.szDescription);
        record.nSize = static_cast<int32_t>(bytes.size());
        record.pFeatures = static_cast<uint8_t*>(std::malloc(bytes.size()));
        std::memcpy(record.pFeatures, bytes.data(), bytes.size());
        database.Add(record);
    }
    ASSERT_EQ(database.GetCount(), fvc::kFingers);

    int probes = 0, own = 0, wrong = 0;
    for (int f = 0; f < fvc::kFingers; ++f) {
        for (int i = 1; i < fvc::kImpressions; ++i) {
            const auto& probe = t.Data[fvc::Index(f, i)];
            // An impression without a template is not counted as a probe, so it does not lower the
            // rate checked at the end.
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
    // logger and ui ended with each pass of the loop, so the database must let go of their
    // addresses before anything else runs on it.
    database.SetLogger(nullptr);
    database.SetUi(nullptr);
    std::printf("DB1_B identification: %d probes, %d found their own finger, %d a wrong one\n",
                probes, own, wrong);
    EXPECT_EQ(wrong, 0);
    // At least half the probes must find their own finger: 69 probes need 35, as 2 * 34 = 68 falls
    // short. A miss only lowers the rate, while a single wrong finger fails the test.
    EXPECT_GE(2 * own, probes);
    VMatcherFree(matcher);
    VExtractorFree(extractor);
}

} // namespace
