#include "extractor/VExtractorQuality.h"
#include "tests/common/LastError.h"

#include "core/VError.h"
#include "core/VList.h"
#include "core/VMemory.h"
#include "records/VRecord.h"

#include <orvella/VExtractor.h>
#include <orvella/VMatcher.h>
#include <orvella/VRecords.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>

namespace {

TEST(SelfMatchQuality, FormulaExamples) {
    struct Case {
        // The diagonal holds the self scores and the other two cells the cross scores, with -1 for
        // a missing one. The result is 2550 x cross mean / self mean, rounded and capped at 255:
        // {300, 1}, {1, 300} gives 2550 / 300 = 8.5, so 9.
        int32_t S[2][2];
        uint8_t Quality;
    };
    const Case cases[] = {
        {{{100, 2}, {2, 100}}, 51},    // 25.5 + 0.5, truncated
        {{{100, 5}, {5, 100}}, 128},   // 127.5 rounds up
        {{{100, 10}, {10, 100}}, 255}, // a ratio of 0.1 reaches the top
        {{{100, 40}, {40, 100}}, 255}, {{{80, 80}, {80, 80}}, 255}, // equal means: 2550, capped
        {{{100, 3}, {4, 100}}, 89},                                 // 2550 x 3.5 / 100 = 89.25
        {{{300, 1}, {1, 300}}, 9},                                  // 8.5 rounds up
        {{{100, 2}, {-1, 100}}, 51}, // a missing cross score leaves the other as the mean
        {{{100, 2}, {2, -1}}, 51},   // a missing self score likewise
        {{{0, 5}, {5, 0}}, 0},       // self scores of 0
        {{{-1, 5}, {5, -1}}, 0},     // no self scores
        {{{100, -1}, {-1, -1}}, 0},  // no inverted sub-record: no cross scores
        {{{-1, -1}, {-1, -1}}, 0},     {{{100, 0}, {0, 100}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.S[0][0] << " " << c.S[0][1] << " " << c.S[1][0] << " " << c.S[1][1]);
        EXPECT_EQ(VSelfMatchQuality(c.S), c.Quality);
    }
}

// Owns an extractor and a record made in code for one test.
class Quality : public testing::Test {
  protected:
    // A fatal failure here skips the test body, but gtest still runs TearDown, which is why both
    // pointers start as null.
    void SetUp() override { ASSERT_EQ(VExtractorCreate(&extractor_), V_OK); }
    void TearDown() override {
        VRecordFree(record_);
        VExtractorFree(extractor_);
    }

    void Set(uint32_t id, int32_t value) {
        // ASSERT returns only from this helper, so after a failed set the calling test carries on
        // with the old value.
        ASSERT_EQ(VExtractorSetParameter(extractor_, id, &value), V_OK) << id;
    }

    // A 400 x 500 pixel, 500 ppi record of count minutiae spread over the image, at least 14
    // pixels apart; with the inverted sub-record, that sub-record is a copy of the main one,
    // each minutia moved by up to jitter units in X and Y and turned by up to jitter steps.
    void MakeRecord(int count, bool inverted, int jitter = 0) {
        ASSERT_EQ(VRecordCreate(400, 500, 500, 500, 0, &record_), V_OK);
        record_->Kind = 0x0200;
        record_->Flags = inverted ? 1 : 0;
        std::mt19937 rng(12345);
        std::mt19937 jitterRng(777);
        std::uniform_int_distribution<int> x(40, 360), y(40, 460), direction(0, 255), type(1, 2);
        std::uniform_int_distribution<int> shift(-jitter, jitter);
        int made = 0;
        while (made < count) {
            const VMinutia m{static_cast<uint16_t>(x(rng)),
                             static_cast<uint16_t>(y(rng)),
                             type(rng),
                             static_cast<uint8_t>(direction(rng)),
                             0,
                             255,
                             255};
            bool apart = true;
            const VList<VMinutia>& list = record_->SubRecord.Minutiae;
            for (int32_t i = 0; i < list.Count; ++i) {
                apart = apart && (std::abs(list.Items[i].X - m.X) > 14 ||
                                  std::abs(list.Items[i].Y - m.Y) > 14);
            }
            if (!apart) {
                continue;
            }
            ASSERT_EQ(VListAdd(record_->SubRecord.Minutiae, m, u"count"), V_OK);
            if (inverted) {
                VMinutia moved = m;
                moved.X = static_cast<uint16_t>(m.X + shift(jitterRng));
                moved.Y = static_cast<uint16_t>(m.Y + shift(jitterRng));
                moved.Direction = static_cast<uint8_t>(m.Direction + shift(jitterRng));
                ASSERT_EQ(VListAdd(record_->InvertedSubRecord.Minutiae, moved, u"count"), V_OK);
            }
            ++made;
        }
    }

    VExtractor* extractor_ = nullptr;
    VRecord* record_ = nullptr;
};

TEST_F(Quality, InvertedCopyOfTheMainSubRecordRatesTop) {
    MakeRecord(40, true);
    record_->Quality = 7;
    ASSERT_EQ(VExtractorComputeQuality(extractor_, record_), V_OK);
    EXPECT_EQ(record_->Quality, 255);
    EXPECT_EQ(record_->Flags, 1u);
}

TEST_F(Quality, SelfScoresAreAboveZeroForTheFixture) {
    // The rating above means something only when the record matches itself.
    MakeRecord(40, true);
    uint32_t size = 0;
    ASSERT_EQ(VRecordGetSize(record_, 0, &size), V_OK);
    std::vector<uint8_t> packed(size);
    // The size goes in by value as the buffer length and comes back through the pointer as the
    // length handed to the matcher.
    ASSERT_EQ(VRecordSaveToMemory(record_, packed.data(), size, 0, &size), V_OK);
    VMatcher* matcher = nullptr;
    ASSERT_EQ(VMatcherCreate(&matcher), V_OK);
    VMatchDetailsPart parts[2][2] = {};
    ASSERT_EQ(VMatcherSelfMatch(matcher, packed.data(), size, 11, parts), V_OK);
    EXPECT_GT(parts[0][0].Score, 0);
    EXPECT_GT(parts[1][1].Score, 0);
    // Identical sub-records make the cross score equal the self score, a ratio of 1, which the
    // formula turns into 2550 and caps at 255.
    EXPECT_EQ(parts[0][1].Score, parts[0][0].Score);
    VSelfMatchResultFree(parts);
    VSelfMatchResultFree(nullptr);
    VMatcherFree(matcher);
}

// The rating of the four self-match scores: 2550 x mean cross score / mean self score, rounded
// half up, at most 255; 0 without cross or self scores.
int32_t Rating(const VMatchDetailsPart parts[2][2]) {
    int64_t sumDiag = 0, countDiag = 0, sumOff = 0, countOff = 0;
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 2; ++j) {
            if (parts[i][j].Score == -1) {
                continue;
            }
            (i == j ? sumDiag : sumOff) += parts[i][j].Score;
            ++(i == j ? countDiag : countOff);
        }
    }
    const int64_t a = sumDiag * countOff;
    return a == 0 ? 0
                  : static_cast<int32_t>(
                        std::min<int64_t>((a + 5100 * sumOff * countDiag) / (2 * a), 255));
}

TEST_F(Quality, JitteredInvertedCopyIsRatedAtHalfTheTolerances) {
    // The inverted sub-record is the main one with every minutia moved a little, so the cross
    // scores depend on the matcher's translation and rotation tolerances: the rating must be
    // that of a self-match at half the preset's (8 and 6), not at the preset's (16 and 12)
    // nor with only one of them halved.
    MakeRecord(40, true, 11);
    uint32_t size = 0;
    ASSERT_EQ(VRecordGetSize(record_, 0, &size), V_OK);
    std::vector<uint8_t> packed(size);
    ASSERT_EQ(VRecordSaveToMemory(record_, packed.data(), size, 0, &size), V_OK);
    uint8_t maximalRotation = 0;
    ASSERT_EQ(VExtractorGetParameter(extractor_, 901, &maximalRotation), V_OK);
    const auto rating = [&](int32_t translationError, uint8_t rotationError) {
        VMatcher* matcher = nullptr;
        EXPECT_EQ(VMatcherCreate(&matcher), V_OK);
        const uint32_t mode = 0;
        EXPECT_EQ(VMatcherSetParameter(matcher, 1000, &mode), V_OK);
        EXPECT_EQ(VMatcherSetParameter(matcher, 20201, &translationError), V_OK);
        EXPECT_EQ(VMatcherSetParameter(matcher, 20202, &rotationError), V_OK);
        VMatchDetailsPart parts[2][2] = {};
        EXPECT_EQ(VMatcherSelfMatch(matcher, packed.data(), size, maximalRotation, parts), V_OK);
        EXPECT_GT(parts[0][0].Score, 0);
        const int32_t r = Rating(parts);
        VSelfMatchResultFree(parts);
        VMatcherFree(matcher);
        return r;
    };
    const int32_t halved = rating(8, 6);
    const int32_t preset = rating(16, 12);
    EXPECT_GT(halved, 0);
    EXPECT_NE(halved, preset);
    // Either tolerance alone halved gives yet other ratings.
    EXPECT_NE(halved, rating(8, 12));
    EXPECT_NE(halved, rating(16, 6));
    record_->Quality = 7;
    ASSERT_EQ(VExtractorComputeQuality(extractor_, record_), V_OK);
    EXPECT_EQ(record_->Quality, halved) << "at the preset's tolerances: " << preset;
}

TEST_F(Quality, WithoutInvertedSubRecordRatesZero) {
    MakeRecord(40, false);
    // Starting from a non-zero value shows that the 0 is written, not left over.
    record_->Quality = 200;
    ASSERT_EQ(VExtractorComputeQuality(extractor_, record_), V_OK);
    EXPECT_EQ(record_->Quality, 0);
    // Flags follows TemplateSize (256 by default), not what the record held.
    EXPECT_EQ(record_->Flags, 1u);
}

TEST_F(Quality, EmptyRecordHasSelfScoresOfZero) {
    MakeRecord(0, true);
    record_->Quality = 200;
    ASSERT_EQ(VExtractorComputeQuality(extractor_, record_), V_OK);
    EXPECT_EQ(record_->Quality, 0);
}

TEST_F(Quality, SmallTemplateSizeClearsFlagsAfterRating) {
    MakeRecord(40, true);
    // Flags must be cleared only after rating. Cleared earlier, the inverted sub-record would drop
    // out and the quality would be 0 instead of 255.
    Set(100, 0);
    ASSERT_EQ(VExtractorComputeQuality(extractor_, record_), V_OK);
    EXPECT_EQ(record_->Quality, 255);
    EXPECT_EQ(record_->Flags, 0u);
}

TEST_F(Quality, UseQualityDecidesWhetherToRate) {
    MakeRecord(40, true);
    // Off: the quality stays, the flags still follow TemplateSize.
    Set(900, 0);
    Set(100, 0);
    record_->Quality = 42;
    ASSERT_EQ(VExtractorComputeQuality(extractor_, record_), V_OK);
    EXPECT_EQ(record_->Quality, 42);
    EXPECT_EQ(record_->Flags, 0u);
    // Any non-zero word is on.
    record_->Flags = 1;
    // The previous call cleared Flags, so it is set again first; otherwise the record would rate 0
    // for lack of an inverted sub-record.
    Set(900, 2);
    ASSERT_EQ(VExtractorComputeQuality(extractor_, record_), V_OK);
    EXPECT_EQ(record_->Quality, 255);
}

TEST_F(Quality, RatesInEveryScannerMode) {
    MakeRecord(40, true);
    for (const int32_t mode : {100, 201, 1100, 2100}) {
        Set(1000, mode);
        // Without this reset, the 255 from one mode would hide a later mode that rates nothing.
        record_->Quality = 0;
        record_->Flags = 1;
        ASSERT_EQ(VExtractorComputeQuality(extractor_, record_), V_OK) << mode;
        EXPECT_EQ(record_->Quality, 255) << mode;
    }
}

TEST_F(Quality, NullArguments) {
    MakeRecord(1, true);
    EXPECT_EQ(VExtractorComputeQuality(nullptr, record_), V_E_ARGUMENT_NULL);
    // Read straight after the failing call, before another call can replace the current error.
    EXPECT_EQ(LastMessage(), VErrorGetDefaultMessage(V_E_ARGUMENT_NULL));
    EXPECT_EQ(VExtractorComputeQuality(extractor_, nullptr), V_E_ARGUMENT_NULL);
    EXPECT_EQ(LastMessage(), VErrorGetDefaultMessage(V_E_ARGUMENT_NULL));
}

TEST_F(Quality, RecordThatCannotBePackedKeepsQualityAndFlags) {
    MakeRecord(3, true);
    // A minutia outside the record's image.
    record_->SubRecord.Minutiae.Items[1].X = 400;
    record_->Quality = 9;
    // With this setting a successful call would clear Flags, so finding 1 afterwards proves that
    // the failure left it alone.
    Set(100, 0);
    EXPECT_LT(VExtractorComputeQuality(extractor_, record_), 0);
    EXPECT_EQ(record_->Quality, 9);
    EXPECT_EQ(record_->Flags, 1u);
}

// Makes the first allocation fail, then the second, and so on, until a run finishes before its
// failure point. Each failing run must leave the record as it was.
TEST_F(Quality, FailedAllocationKeepsQualityAndFlags) {
    MakeRecord(40, true);
    Set(100, 0);
    int failures = 0;
    for (uint32_t n = 1; n < 400; ++n) {
        record_->Quality = 9;
        record_->Flags = 1;
        vmemory_internal::FailAllocationAfter(n);
        const VResult result = VExtractorComputeQuality(extractor_, record_);
        // Disarms the injection before anything else allocates and returns the remaining count.
        // Zero with V_OK means the failure was hit but tolerated, so the full result is still
        // required and the loop goes on.
        const uint32_t pending = vmemory_internal::FailAllocationAfter(0);
        if (result == V_OK) {
            EXPECT_EQ(record_->Quality, 255) << n;
            EXPECT_EQ(record_->Flags, 0u) << n;
            if (pending != 0) {
                break; // the whole rating ran without reaching the n-th allocation
            }
            continue;
        }
        ++failures;
        EXPECT_EQ(result, V_E_OUT_OF_MEMORY) << n;
        EXPECT_EQ(record_->Quality, 9) << n;
        EXPECT_EQ(record_->Flags, 1u) << n;
    }
    // Guards against an injection that never takes effect, in which case the loop would end
    // without testing any failure.
    EXPECT_GT(failures, 2);
}

} // namespace
