// Identification, verification and self-matching of packed templates made in code: the
// protocol's states and refusals, the working data's lifetime, and real similarities.
#include "TemplateUtil.h"
#include "core/VError.h"
#include "core/VMemory.h"
#include "matcher/VMatcherData.h"
#include "tests/common/LastError.h"

#include <orvella/VMatcher.h>

#include <gtest/gtest.h>

namespace {

using templates::Moved;
using templates::Pack;
using templates::Random;

struct MatcherHandle {
    VMatcher* m = nullptr;
    MatcherHandle() { EXPECT_EQ(VMatcherCreate(&m), V_OK); }
    ~MatcherHandle() { VMatcherFree(m); }
    // The value is passed as four bytes. For the one-byte parameter 201 the tests here use zero,
    // which reads the same at either width.
    void Set(uint32_t id, uint32_t value) { ASSERT_EQ(VMatcherSetParameter(m, id, &value), V_OK); }
};

class Protocol : public ::testing::Test {
  protected:
    void SetUp() override {
        // The first two templates come from the same seed and differ by a known motion, 12
        // rotation steps and a shift of (20, -25). The third has another seed and serves as the
        // stranger.
        a = Pack(Random(1, 40));
        aMoved = Pack(Moved(Random(1, 40), 12, 20, -25));
        b = Pack(Random(2, 40));
        ASSERT_FALSE(a.empty());
        ASSERT_FALSE(aMoved.empty());
        ASSERT_FALSE(b.empty());
    }
    int32_t Verify(VMatcher* m, const std::vector<uint8_t>& x, const std::vector<uint8_t>& y) {
        // Starts at -1, so a call that writes no score can't be mistaken for one that found no
        // match.
        int32_t score = -1;
        EXPECT_EQ(VMatcherVerify(m, x.data(), 10000, y.data(), 10000, nullptr, &score), V_OK);
        return score;
    }
    std::vector<uint8_t> a, aMoved, b;
    // Two bytes end before a template is complete, so reading them fails with V_E_END_OF_STREAM.
    // The tests use this as their damaged template.
    const uint8_t garbage[2] = {1, 2};
};

TEST_F(Protocol, Similarities) {
    MatcherHandle h;
    const int32_t self = Verify(h.m, a, a);
    const int32_t moved = Verify(h.m, a, aMoved);
    const int32_t other = Verify(h.m, a, b);
    EXPECT_GT(self, 150);
    // 48 is the default threshold. Scores below it are reported as zero, so a moved copy either
    // reaches 48 or counts as a stranger.
    EXPECT_GE(moved, 48);
    EXPECT_EQ(other, 0); // below the threshold
    EXPECT_GT(self, moved);
}

TEST_F(Protocol, IdentificationFindsTheMate) {
    MatcherHandle h;
    std::vector<std::vector<uint8_t>> gallery;
    for (uint32_t i = 0; i < 50; ++i) {
        // Each entry has its own seed and 30 to 59 minutiae, so the sizes repeat but the sets do
        // not.
        gallery.push_back(Pack(Random(100 + i, 30 + static_cast<int>(i % 30))));
    }
    const uint32_t mate = 37;
    // Has to rebuild entry 37 exactly before moving it: the seed is 137 and the count 30 + 37 % 30
    // = 37. With another count it would no longer be the same set.
    const std::vector<uint8_t> probe = Pack(Moved(Random(100 + mate, 30 + mate % 30), -8, 15, 10));
    VMatchDetails* details = nullptr;
    ASSERT_EQ(
        VMatcherIdentifyStart(h.m, probe.data(), static_cast<uint32_t>(probe.size()), &details),
        V_OK);
    int32_t best = -1, bestScore = 0;
    for (uint32_t i = 0; i < gallery.size(); ++i) {
        int32_t score = -1;
        ASSERT_EQ(VMatcherIdentifyNext(h.m, gallery[i].data(), 10000, details, &score), V_OK);
        // The details repeat the returned score, also when the threshold has turned it into zero.
        EXPECT_EQ(details->Score, score);
        if (score > bestScore) {
            bestScore = score;
            best = static_cast<int32_t>(i);
        }
        if (i != mate) {
            // Strangers must give exactly zero, not just less than the mate.
            EXPECT_EQ(score, 0) << i;
        }
    }
    EXPECT_EQ(best, static_cast<int32_t>(mate));
    ASSERT_EQ(VMatcherIdentifyEnd(h.m), V_OK);
    VMatcherFreeMatchDetails(details);
}

TEST_F(Protocol, DetailsOfAVerification) {
    MatcherHandle h;
    VMatchDetails* details = nullptr;
    int32_t score = 0;
    ASSERT_EQ(VMatcherVerify(h.m, a.data(), 10000, aMoved.data(), 10000, &details, &score), V_OK);
    ASSERT_NE(details, nullptr);
    EXPECT_EQ(details->Score, score);
    const VMatchDetailsPart& main = details->MainPart;
    EXPECT_GT(main.MatedCount, 10);
    // The pair array is sized by the probe's 40 minutiae, not by the number of pairs found.
    EXPECT_EQ(main.MatedPairCapacity, 40);
    EXPECT_GT(main.LinePairCount, 0);
    // The reported rotation undoes the copy's, so it lies near -12. The cast to a signed byte
    // handles the wrap: stored as 244, the sum is 256 and becomes 0, well within the tolerance of
    // 2.
    EXPECT_LE(std::abs(static_cast<int8_t>(main.Rotation + 12)), 2);
    EXPECT_EQ(details->InvertedPart.MatedCount, -1); // no inverted sub-records
    EXPECT_EQ(details->InvertedPart.Score, -1);
    // The mated pairs map a minutia to its moved copy.
    const auto original = Random(1, 40);
    const auto moved = Moved(original, 12, 20, -25);
    // The index comparison below holds only if no minutia was lost in the move; a dropped one
    // would shift the indices after it.
    ASSERT_EQ(moved.size(), original.size());
    for (int32_t k = 0; k < main.MatedCount; ++k) {
        EXPECT_EQ(main.MatedPairs[k].ProbeIndex, main.MatedPairs[k].GalleryIndex);
    }
    VMatcherFreeMatchDetails(details);
}

TEST_F(Protocol, StateRefusals) {
    MatcherHandle h;
    int32_t score = 5;
    // Without an open identification the call is refused, yet it still clears the score, so a
    // caller that ignores the result does not see the old 5.
    EXPECT_EQ(VMatcherIdentifyNext(h.m, a.data(), 10000, nullptr, &score), V_E_INVALID_OPERATION);
    EXPECT_EQ(score, 0);
    EXPECT_EQ(VMatcherIdentifyEnd(h.m), V_E_INVALID_OPERATION);
    EXPECT_EQ(VMatcherIdentifyStart(nullptr, a.data(), 10000, nullptr), V_E_ARGUMENT_NULL);
    EXPECT_EQ(VMatcherIdentifyNext(nullptr, a.data(), 10000, nullptr, &score), V_E_ARGUMENT_NULL);
    EXPECT_EQ(VMatcherIdentifyEnd(nullptr), V_E_ARGUMENT_NULL);

    ASSERT_EQ(VMatcherIdentifyStart(h.m, a.data(), 10000, nullptr), V_OK);
    // The second start names another probe on purpose: the comparison with the first template
    // further down shows that the refusal did not replace it.
    EXPECT_EQ(VMatcherIdentifyStart(h.m, b.data(), 10000, nullptr), V_E_INVALID_OPERATION);
    EXPECT_EQ(VMatcherIdentifyNext(h.m, a.data(), 10000, nullptr, nullptr), V_E_ARGUMENT_NULL);
    ASSERT_EQ(VMatcherIdentifyNext(h.m, a.data(), 10000, nullptr, &score), V_OK);
    EXPECT_GT(score, 150); // the first probe is still the one prepared

    // Every set is refused while open; gets work.
    const uint32_t ids[] = {290,   200,   201,   1000,  20101, 20102, 20201, 20202,
                            20211, 20212, 20221, 20231, 20232, 20291, 20301, 28001,
                            28002, 29100, 29001, 29002, 29003, 25100, 25101, 25151,
                            25152, 25110, 25111, 20300, 20311, 20312, 4242};
    // The list ends with 4242, an unknown id. It gets the same refusal, so the open identification
    // is checked before the id is looked up.
    for (uint32_t id : ids) {
        const uint32_t zero = 0;
        EXPECT_EQ(VMatcherSetParameter(h.m, id, &zero), V_E_INVALID_OPERATION) << id;
    }
    int32_t threshold = 0;
    EXPECT_EQ(VMatcherGetParameter(h.m, 200, &threshold), V_OK);
    EXPECT_EQ(threshold, 48);
    VMatchDetailsPart parts[2][2];
    // Self-matching works on the same data as the open identification and is refused while that
    // runs.
    EXPECT_EQ(VMatcherSelfMatch(h.m, a.data(), 10000, 128, parts), V_E_INVALID_OPERATION);

    // A verification refused because of the open identification leaves it open.
    EXPECT_EQ(VMatcherVerify(h.m, a.data(), 10000, a.data(), 10000, nullptr, &score),
              V_E_INVALID_OPERATION);
    ASSERT_EQ(VMatcherIdentifyNext(h.m, a.data(), 10000, nullptr, &score), V_OK);
    ASSERT_EQ(VMatcherIdentifyEnd(h.m), V_OK);
    // The first end has closed the identification, so a second one has nothing to end.
    EXPECT_EQ(VMatcherIdentifyEnd(h.m), V_E_INVALID_OPERATION);
}

TEST_F(Protocol, ResetClosesAnOpenIdentificationButKeepsTheData) {
    MatcherHandle h;
    h.Set(290, 1);
    ASSERT_EQ(VMatcherIdentifyStart(h.m, a.data(), 10000, nullptr), V_OK);
    VMatcherData* data = h.m->Data;
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(VMatcherReset(h.m), V_OK);
    // Reset turns LockData off without freeing the block. Setting LockData to 0 through its
    // parameter does free it, as the next test shows.
    EXPECT_EQ(h.m->Data, data);
    EXPECT_EQ(h.m->LockData, 0u);
    int32_t score = 1;
    EXPECT_EQ(VMatcherIdentifyNext(h.m, a.data(), 10000, nullptr, &score), V_E_INVALID_OPERATION);
    EXPECT_EQ(VMatcherIdentifyEnd(h.m), V_E_INVALID_OPERATION);
    EXPECT_GT(Verify(h.m, a, a), 150); // reuses the data, then frees it (LockData 0)
    EXPECT_EQ(h.m->Data, nullptr);
}

TEST_F(Protocol, WorkingDataLifetime) {
    MatcherHandle h;
    // Creating a matcher allocates no working data; the first operation does.
    EXPECT_EQ(h.m->Data, nullptr);
    ASSERT_EQ(VMatcherIdentifyStart(h.m, a.data(), 10000, nullptr), V_OK);
    EXPECT_NE(h.m->Data, nullptr);
    ASSERT_EQ(VMatcherIdentifyEnd(h.m), V_OK);
    // With LockData 0 the block lasts just from start to end.
    EXPECT_EQ(h.m->Data, nullptr);
    EXPECT_EQ(VMatcherIdentifyStart(h.m, garbage, 2, nullptr), V_E_END_OF_STREAM);
    // A start that fails gives back the block it took.
    EXPECT_EQ(h.m->Data, nullptr);

    h.Set(290, 1);
    // With LockData 1 the block outlives the verification, and the pointer kept below shows that
    // later calls use the same one.
    Verify(h.m, a, b);
    VMatcherData* data = h.m->Data;
    ASSERT_NE(data, nullptr);
    Verify(h.m, a, a);
    EXPECT_EQ(h.m->Data, data); // reused
    EXPECT_EQ(VMatcherIdentifyStart(h.m, garbage, 2, nullptr), V_E_END_OF_STREAM);
    // A failed start keeps the block now, because it is locked.
    EXPECT_EQ(h.m->Data, data);
    h.Set(290, 0);
    EXPECT_EQ(h.m->Data, nullptr); // freed at once
}

TEST_F(Protocol, VerifyFailures) {
    MatcherHandle h;
    int32_t score = 7;
    // A marker that is compared but not followed: on failure Verify must leave the caller's
    // pointer as it was, neither null nor a freed object.
    VMatchDetails* details = reinterpret_cast<VMatchDetails*>(1);
    EXPECT_EQ(VMatcherVerify(h.m, garbage, 2, a.data(), 10000, &details, &score),
              V_E_END_OF_STREAM);
    EXPECT_EQ(details, reinterpret_cast<VMatchDetails*>(1));    // not written
    // Verify opens an identification internally. The refusal here shows that it was closed again
    // after the failure.
    EXPECT_EQ(VMatcherIdentifyEnd(h.m), V_E_INVALID_OPERATION); // nothing left open

    // The record keeps the code Verify returns, not the internal end's.
    EXPECT_EQ(VMatcherVerify(h.m, a.data(), 10000, garbage, 2, &details, &score),
              V_E_END_OF_STREAM);
    EXPECT_EQ(LastCode(), V_E_END_OF_STREAM);
    EXPECT_EQ(score, 0);
    EXPECT_EQ(details, reinterpret_cast<VMatchDetails*>(1));
    EXPECT_EQ(VMatcherIdentifyEnd(h.m), V_E_INVALID_OPERATION);
    EXPECT_EQ(h.m->Data, nullptr);
    // A missing score pointer is refused too, and the check below confirms that this path also
    // leaves nothing open.
    EXPECT_EQ(VMatcherVerify(h.m, a.data(), 10000, a.data(), 10000, nullptr, nullptr),
              V_E_ARGUMENT_NULL);
    EXPECT_EQ(VMatcherIdentifyEnd(h.m), V_E_INVALID_OPERATION);
}

TEST_F(Protocol, FailedNextClearsTheScores) {
    MatcherHandle h;
    VMatchDetails* details = nullptr;
    ASSERT_EQ(VMatcherIdentifyStart(h.m, a.data(), 10000, &details), V_OK);
    int32_t score = 0;
    ASSERT_EQ(VMatcherIdentifyNext(h.m, a.data(), 10000, details, &score), V_OK);
    // Guards the checks below: scores that were zero from the start would prove nothing about
    // clearing.
    ASSERT_GT(score, 0);
    ASSERT_GT(details->Score, 0);
    EXPECT_EQ(VMatcherIdentifyNext(h.m, garbage, 2, details, &score), V_E_END_OF_STREAM);
    EXPECT_EQ(score, 0);
    EXPECT_EQ(details->Score, 0);
    // The identification stays open.
    ASSERT_EQ(VMatcherIdentifyNext(h.m, a.data(), 10000, details, &score), V_OK);
    EXPECT_GT(score, 0);
    ASSERT_EQ(VMatcherIdentifyEnd(h.m), V_OK);
    VMatcherFreeMatchDetails(details);
}

TEST_F(Protocol, DetailsTooSmallAreRefused) {
    MatcherHandle h;
    VMatchDetails* small = nullptr;
    // Room for three main pairs, while the probe has 40 minutiae. The details come from the caller
    // here, so the mismatch first shows at the comparison.
    ASSERT_EQ(VMatcherCreateMatchDetails(3, 0, &small), V_OK);
    ASSERT_EQ(VMatcherIdentifyStart(h.m, a.data(), 10000, nullptr), V_OK);
    int32_t score = 9;
    EXPECT_EQ(VMatcherIdentifyNext(h.m, a.data(), 10000, small, &score), V_E_ARGUMENT);
    EXPECT_EQ(score, 0);
    // Ending succeeds, so the refused details did not close the identification.
    ASSERT_EQ(VMatcherIdentifyEnd(h.m), V_OK);
    VMatcherFreeMatchDetails(small);
}

// Every field of a part against its reset values; the pair array is the caller's and stays.
void ExpectReset(const VMatchDetailsPart& part, const VMatedMinutiaPair* pairs, int32_t capacity,
                 const char* name) {
    EXPECT_EQ(part.CenterX, 0) << name;
    EXPECT_EQ(part.CenterY, 0) << name;
    EXPECT_EQ(part.Rotation, 0) << name;
    EXPECT_EQ(part.TranslationX, 0) << name;
    EXPECT_EQ(part.TranslationY, 0) << name;
    // -1 marks a part that holds no result, which sets it apart from a comparison that found zero
    // pairs.
    EXPECT_EQ(part.MatedCount, -1) << name;
    EXPECT_EQ(part.Score, -1) << name;
    EXPECT_EQ(part.LinePairCount, -1) << name;
    // Compares the pointer, not the pairs: the array must be neither freed nor replaced.
    EXPECT_EQ(part.MatedPairs, pairs) << name;
    EXPECT_EQ(part.MatedPairCapacity, capacity) << name;
}

TEST_F(Protocol, FailedNextResetsBothParts) {
    // A moved copy gives a rotation, a translation and mated pairs in both parts; then a
    // damaged gallery (-15) and a refused copy (-10) must leave nothing of them behind.
    const auto main = Random(1, 40), inverted = Random(5, 30);
    // Both sub-records get the same motion, so both parts end up with values that differ from
    // their reset state.
    const auto movedMain = Moved(main, 12, 20, -25), movedInverted = Moved(inverted, 12, 20, -25);
    const auto probe = Pack(main, &inverted), gallery = Pack(movedMain, &movedInverted);
    MatcherHandle h;
    h.Set(25151, 0); // the inverted sub-records are always matched
    // The largest 32-bit value as upper bound, since a main score above the bound would skip the
    // inverted match.
    h.Set(25152, 0x7FFFFFFF);
    VMatchDetails* details = nullptr;
    ASSERT_EQ(VMatcherIdentifyStart(h.m, probe.data(), 10000, &details), V_OK);
    // Kept to show after the failure that the details still own the same arrays.
    const VMatedMinutiaPair* mainPairs = details->MainPart.MatedPairs;
    const VMatedMinutiaPair* invertedPairs = details->InvertedPart.MatedPairs;
    int32_t score = 0;
    ASSERT_EQ(VMatcherIdentifyNext(h.m, gallery.data(), 10000, details, &score), V_OK);
    ASSERT_GT(score, 0);
    // The reset checks mean something only if there was a result to clear, so these conditions
    // stop the test otherwise.
    ASSERT_NE(details->MainPart.Rotation, 0);
    ASSERT_NE(details->InvertedPart.CenterX, 0);
    ASSERT_GT(details->InvertedPart.Score, 0);
    ASSERT_GT(details->MainPart.MatedCount, 0);
    ASSERT_GT(details->InvertedPart.MatedCount, 0);
    EXPECT_EQ(VMatcherIdentifyNext(h.m, garbage, 2, details, &score), V_E_END_OF_STREAM);
    EXPECT_EQ(score, 0);
    EXPECT_EQ(details->Score, 0);
    // The capacities 40 and 30 are the sizes of the probe's two sub-records; they describe the
    // arrays and outlast the reset.
    ExpectReset(details->MainPart, mainPairs, 40, "main after -15");
    ExpectReset(details->InvertedPart, invertedPairs, 30, "inverted after -15");

    // Details whose inverted part is too small: the main part's pairs are not copied either.
    VMatchDetails* small = nullptr;
    // The main part is large enough and the inverted part is not. An implementation that copied
    // part by part would have filled the first before refusing.
    ASSERT_EQ(VMatcherCreateMatchDetails(40, 2, &small), V_OK);
    for (int32_t k = 0; k < 40; ++k) {
        // Marks the pairs with a value that is no index, so even a partial copy would show.
        small->MainPart.MatedPairs[k] = {-7, -7};
    }
    EXPECT_EQ(VMatcherIdentifyNext(h.m, gallery.data(), 10000, small, &score), V_E_ARGUMENT);
    EXPECT_EQ(score, 0);
    EXPECT_EQ(small->Score, 0);
    for (int32_t k = 0; k < 40; ++k) {
        EXPECT_EQ(small->MainPart.MatedPairs[k].ProbeIndex, -7) << k;
        EXPECT_EQ(small->MainPart.MatedPairs[k].GalleryIndex, -7) << k;
    }
    ExpectReset(small->MainPart, small->MainPart.MatedPairs, 40, "main after -10");
    ExpectReset(small->InvertedPart, small->InvertedPart.MatedPairs, 2, "inverted after -10");
    // Refused in the main part alone: the same.
    VMatchDetails* smallMain = nullptr;
    // The reverse case: one main pair is too few, while the inverted part fits its 30.
    ASSERT_EQ(VMatcherCreateMatchDetails(1, 30, &smallMain), V_OK);
    smallMain->InvertedPart.MatedPairs[0] = {-7, -7};
    EXPECT_EQ(VMatcherIdentifyNext(h.m, gallery.data(), 10000, smallMain, &score), V_E_ARGUMENT);
    EXPECT_EQ(smallMain->InvertedPart.MatedPairs[0].ProbeIndex, -7);
    ExpectReset(smallMain->InvertedPart, smallMain->InvertedPart.MatedPairs, 30,
                "inverted after -10 in main");
    // The identification goes on with the right details.
    ASSERT_EQ(VMatcherIdentifyNext(h.m, gallery.data(), 10000, details, &score), V_OK);
    EXPECT_GT(details->InvertedPart.MatedCount, 0);
    ASSERT_EQ(VMatcherIdentifyEnd(h.m), V_OK);
    VMatcherFreeMatchDetails(smallMain);
    VMatcherFreeMatchDetails(small);
    VMatcherFreeMatchDetails(details);
}

TEST(MatchDetails, CreateAndFree) {
    EXPECT_EQ(VMatcherCreateMatchDetails(1, 1, nullptr), V_E_ARGUMENT_NULL);
    VMatchDetails* details = nullptr;
    // A negative count and zero are told apart: -1 gives a part without an array, 0 a part with a
    // non-null array of capacity zero.
    ASSERT_EQ(VMatcherCreateMatchDetails(-1, 0, &details), V_OK);
    EXPECT_EQ(details->Score, 0);
    EXPECT_EQ(details->MainPart.MatedPairs, nullptr);
    EXPECT_EQ(details->MainPart.MatedPairCapacity, 0);
    EXPECT_NE(details->InvertedPart.MatedPairs, nullptr);
    EXPECT_EQ(details->InvertedPart.MatedPairCapacity, 0);
    for (const VMatchDetailsPart* part : {&details->MainPart, &details->InvertedPart}) {
        EXPECT_EQ(part->MatedCount, -1);
        EXPECT_EQ(part->Score, -1);
        EXPECT_EQ(part->LinePairCount, -1);
        EXPECT_EQ(part->CenterX, 0);
        EXPECT_EQ(part->Rotation, 0);
    }
    VMatcherFreeMatchDetails(details);
    VMatcherFreeMatchDetails(nullptr);
    VMatchDetailsPartFree(nullptr);
    // Creation with two arrays makes three allocations that can fail. Each failure has to undo the
    // earlier ones and write null over the marker.
    for (uint32_t n = 1; n <= 3; ++n) {
        vmemory_internal::FailAllocationAfter(n);
        details = reinterpret_cast<VMatchDetails*>(1);
        EXPECT_EQ(VMatcherCreateMatchDetails(5, 5, &details), V_E_OUT_OF_MEMORY) << n;
        EXPECT_EQ(details, nullptr);
        vmemory_internal::FailAllocationAfter(0);
    }
}

TEST_F(Protocol, SelfMatchWithoutInvertedSubRecord) {
    MatcherHandle h;
    VMatchDetailsPart parts[2][2];
    EXPECT_EQ(VMatcherSelfMatch(nullptr, a.data(), 10000, 128, parts), V_E_ARGUMENT_NULL);
    EXPECT_EQ(VMatcherSelfMatch(h.m, a.data(), 10000, 128, nullptr), V_E_ARGUMENT_NULL);
    // Compares each sub-record with each, as parts[probe][gallery]. With the main sub-record
    // alone, just parts[0][0] holds a result.
    ASSERT_EQ(VMatcherSelfMatch(h.m, a.data(), 10000, 128, parts), V_OK);
    EXPECT_GT(parts[0][0].Score, 150);
    // The arrays handed out are cut to the pairs found, unlike the details of an identification,
    // which are sized by the probe.
    EXPECT_EQ(parts[0][0].MatedPairCapacity, parts[0][0].MatedCount);
    EXPECT_GE(parts[0][0].MatedCount, 35);
    ASSERT_NE(parts[0][0].MatedPairs, nullptr);
    for (const VMatchDetailsPart* part : {&parts[0][1], &parts[1][0], &parts[1][1]}) {
        EXPECT_EQ(part->MatedCount, -1);
        EXPECT_EQ(part->Score, -1);
        EXPECT_EQ(part->LinePairCount, -1);
        EXPECT_EQ(part->MatedPairs, nullptr);
    }
    EXPECT_EQ(h.m->Data, nullptr);
    // The pair arrays belong to the caller after success. Freeing a part without an array is
    // allowed, so the loop needs no distinction.
    for (auto& row : parts) {
        for (auto& part : row) {
            VMatchDetailsPartFree(&part);
        }
    }
}

TEST_F(Protocol, SelfMatchWithInvertedSubRecordAndItsArgument) {
    MatcherHandle h;
    // Keeps the working data after the call, because the mask inside it is read below.
    h.Set(290, 1);
    const auto main = Random(5, 35);
    const auto inverted = Random(6, 30);
    const std::vector<uint8_t> t = Pack(main, &inverted);
    VMatchDetailsPart parts[2][2];
    ASSERT_EQ(VMatcherSelfMatch(h.m, t.data(), 10000, 5, parts), V_OK);
    EXPECT_GT(parts[0][0].Score, 150);
    EXPECT_GT(parts[1][1].Score, 150);
    EXPECT_GE(parts[0][1].Score, 0);
    EXPECT_GE(parts[1][0].Score, 0);
    // The two sets come from different seeds, so the cross comparison must stay far below the
    // diagonal.
    EXPECT_LT(parts[0][1].Score, 40);
    // The mask comes from the argument, not from MaximalRotation (128).
    int allowed = 0;
    for (uint8_t m : h.m->Data->RotationMask) {
        allowed += m;
    }
    // A limit of 5 allows the steps from -5 to 5, which makes 2 * 5 + 1 = 11 entries of 1 in the
    // mask.
    EXPECT_EQ(allowed, 11);
    for (auto& row : parts) {
        for (auto& part : row) {
            EXPECT_EQ(part.MatedPairCapacity, part.MatedCount);
            VMatchDetailsPartFree(&part);
        }
    }

    // A failed self-match hands nothing out and keeps the working data.
    VMatcherData* data = h.m->Data;
    // Turning the lock off frees the working data, so the next self-match has to allocate it
    // again.
    h.Set(290, 0);
    ASSERT_EQ(VMatcherSelfMatch(h.m, t.data(), 10000, 128, parts), V_OK);
    for (auto& row : parts) {
        for (auto& part : row) {
            VMatchDetailsPartFree(&part);
        }
    }
    (void)data;
    for (uint32_t n = 1; n <= 30; ++n) {
        vmemory_internal::FailAllocationAfter(n);
        const VResult result = VMatcherSelfMatch(h.m, t.data(), 10000, 128, parts);
        // Disarmed straight after the call, so freeing and checking run without a pending failure.
        vmemory_internal::FailAllocationAfter(0);
        if (result == V_OK) {
            for (auto& row : parts) {
                for (auto& part : row) {
                    VMatchDetailsPartFree(&part);
                }
            }
            break;
        }
        // Running out of memory is the one error expected here, and after it no part may hold an
        // array for the caller to free.
        EXPECT_EQ(result, V_E_OUT_OF_MEMORY) << n;
        for (const auto& row : parts) {
            for (const auto& part : row) {
                EXPECT_EQ(part.MatedPairs, nullptr) << n;
                EXPECT_EQ(part.MatedCount, -1) << n;
                EXPECT_EQ(part.Score, -1) << n;
            }
        }
    }
    EXPECT_EQ(VMatcherSelfMatch(h.m, garbage, 2, 128, parts), V_E_END_OF_STREAM);
    // Differs from a failed identification start, which gives the block back when LockData is 0.
    EXPECT_NE(h.m->Data, nullptr); // kept after a failure
    EXPECT_EQ(parts[0][0].MatedPairs, nullptr);
}

TEST_F(Protocol, SelfMatchFailingAtTheCopyStageFreesWhatItCopied) {
    // With LockData 1 and the working data grown by a first self-match, the only allocations
    // left are the four pair arrays of the result. Failing each in turn must free the arrays
    // already copied (the sanitizer build reports a leak otherwise), hand nothing out and keep
    // the working data.
    MatcherHandle h;
    h.Set(290, 1);
    const auto main = Random(5, 35);
    // A slightly moved copy of the main set, so the cross comparisons find pairs as well. With
    // unrelated sets some parts could be empty and the count of four arrays would not be certain.
    const auto inverted = Moved(main, 2, 3, -2);
    const std::vector<uint8_t> t = Pack(main, &inverted);
    VMatchDetailsPart parts[2][2];
    // Grows the buffers to the size this template needs; the runs below then find them ready.
    ASSERT_EQ(VMatcherSelfMatch(h.m, t.data(), 10000, 128, parts), V_OK);
    for (auto& row : parts) {
        for (auto& part : row) {
            ASSERT_GT(part.MatedCount, 0); // every part has an array to copy
            VMatchDetailsPartFree(&part);
        }
    }
    VMatcherData* data = h.m->Data;
    ASSERT_NE(data, nullptr);
    int failures = 0;
    // Runs 1 to 4 each fail at a different pair array. Run 5 succeeds, as its failure is still
    // pending when the call returns.
    for (uint32_t n = 1; n <= 10; ++n) {
        vmemory_internal::FailAllocationAfter(n);
        const VResult result = VMatcherSelfMatch(h.m, t.data(), 10000, 128, parts);
        // Disarming returns what was still pending. Non-zero means the failure was not reached,
        // which proves that the successful run made fewer than n allocations.
        const uint32_t pending = vmemory_internal::FailAllocationAfter(0);
        if (result == V_OK) {
            EXPECT_NE(pending, 0u) << n;
            for (auto& row : parts) {
                for (auto& part : row) {
                    VMatchDetailsPartFree(&part);
                }
            }
            break;
        }
        ++failures;
        EXPECT_EQ(result, V_E_OUT_OF_MEMORY) << n;
        // The same block must survive each failure; a new one would need allocations of its own
        // and upset the count.
        EXPECT_EQ(h.m->Data, data) << n;
        for (const auto& row : parts) {
            for (const auto& part : row) {
                EXPECT_EQ(part.MatedPairs, nullptr) << n;
                EXPECT_EQ(part.MatedCount, -1) << n;
                EXPECT_EQ(part.Score, -1) << n;
                EXPECT_EQ(part.LinePairCount, -1) << n;
            }
        }
    }
    EXPECT_EQ(failures, 4); // one per pair array, nothing before the copy stage
}

TEST_F(Protocol, InvertedSubRecordsAndLargeK) {
    const auto main = Random(7, 40);
    const auto inverted = Random(8, 35);
    const std::vector<uint8_t> t = Pack(main, &inverted);
    const auto movedInverted = Moved(inverted, 6, 5, 5);
    // An unrelated main set with a moved copy of the inverted one, so that only the inverted
    // comparison can score well.
    const std::vector<uint8_t> weak = Pack(Random(9, 40), &movedInverted);
    MatcherHandle h;
    VMatchDetails* details = nullptr;
    int32_t score = 0;
    // The main score of a self-match lies above SubRecordUseMaxScore: the inverted match is
    // skipped, LargeK still applies.
    ASSERT_EQ(VMatcherVerify(h.m, t.data(), 10000, t.data(), 10000, &details, &score), V_OK);
    const int32_t mainScore = details->MainPart.Score;
    // The skip happens above 200, so the test needs a main score on that side of the bound.
    ASSERT_GT(mainScore, 200);
    EXPECT_EQ(details->InvertedPart.MatedCount, -1);
    // LargeK is in thousandths, and adding 500 rounds to the nearest: 252 gives 353300 / 1000 =
    // 353 for the exact 352.8, while 251 gives 351 for 351.4.
    EXPECT_EQ(score, (mainScore * 1400 + 500) / 1000);
    VMatcherFreeMatchDetails(details);

    // Main sub-records unrelated (a main score below SubRecordUseMinScore decides alone)...
    details = nullptr;
    const uint32_t zero = 0;
    // A threshold of zero lets low scores through; otherwise they would be reported as zero and
    // hide the rule under test.
    ASSERT_EQ(VMatcherSetParameter(h.m, 200, &zero), V_OK);
    ASSERT_EQ(VMatcherVerify(h.m, t.data(), 10000, weak.data(), 10000, &details, &score), V_OK);
    ASSERT_LT(details->MainPart.Score, 20);
    EXPECT_EQ(details->InvertedPart.MatedCount, -1);
    VMatcherFreeMatchDetails(details);
    // ... unless the bound is 0: then both parts are computed and averaged.
    details = nullptr;
    ASSERT_EQ(VMatcherSetParameter(h.m, 25151, &zero), V_OK);
    ASSERT_EQ(VMatcherVerify(h.m, t.data(), 10000, weak.data(), 10000, &details, &score), V_OK);
    const int32_t m = details->MainPart.Score, inv = details->InvertedPart.Score;
    ASSERT_GE(m, 0);
    // The inverted score must lie clearly above the main one, or the average would hardly differ
    // from the main score alone.
    ASSERT_GT(inv, m + 20);
    // With both weights at 1 this is the rounded average times LargeK. Scores of 5 and 100 give
    // (210 + 2) / 4 = 53, then (74200 + 500) / 1000 = 74.
    EXPECT_EQ(score, (((2 * (m + inv) + 2) / 4) * 1400 + 500) / 1000);
    VMatcherFreeMatchDetails(details);
}

TEST_F(Protocol, ParameterEffectsOnTheSimilarity) {
    MatcherHandle h;
    h.Set(25100, 0);
    // Takes the inverted sub-record out as well, which leaves nothing to compare. The result is a
    // score of zero, not an error.
    h.Set(25101, 0);
    EXPECT_EQ(Verify(h.m, a, a), 0); // no sub-record is matched
    MatcherHandle raw;
    raw.Set(20300, 0);
    // Setting K to zero is accepted, since its minimum is zero. The verification refuses it, and
    // once K is 200 again the same matcher works.
    raw.Set(20301, 0);
    int32_t score = 5;
    EXPECT_EQ(VMatcherVerify(raw.m, a.data(), 10000, a.data(), 10000, nullptr, &score),
              V_E_ARGUMENT);
    raw.Set(20301, 200);
    EXPECT_GT(Verify(raw.m, a, a), 500); // the 1000 scale
    MatcherHandle strict;
    // Limit 0 leaves the unturned position alone to be tried.
    strict.Set(201, 0);
    EXPECT_EQ(Verify(strict.m, a, aMoved), 0); // rotation 12 is not searched
}

TEST_F(Protocol, SecondPassOverAGalleryAllocatesNothing) {
    MatcherHandle h;
    // Without the lock, ending the first pass would free the buffers and the second would have to
    // allocate them again.
    h.Set(290, 1);
    std::vector<std::vector<uint8_t>> gallery;
    for (uint32_t i = 0; i < 20; ++i) {
        // The sizes grow from 20 to 58, so the first pass keeps enlarging the buffers and the
        // second starts with the largest.
        gallery.push_back(Pack(Random(300 + i, 20 + static_cast<int>(i * 2))));
    }
    gallery.push_back(a);
    VMatchDetails* details = nullptr;
    for (int pass = 0; pass < 2; ++pass) {
        // Creating details allocates, so it happens in the first pass and the second reuses them.
        if (details == nullptr) {
            ASSERT_EQ(VMatcherIdentifyStart(h.m, a.data(), 10000, &details), V_OK);
        } else {
            ASSERT_EQ(VMatcherIdentifyStart(h.m, a.data(), 10000, nullptr), V_OK);
        }
        // Any allocation from here on fails the call that makes it.
        if (pass == 1) {
            // Armed after the start, as the rule covers the comparisons and not the start itself.
            vmemory_internal::FailAllocationAfter(1);
        }
        for (const auto& g : gallery) {
            int32_t score = -1;
            EXPECT_EQ(VMatcherIdentifyNext(h.m, g.data(), 10000, details, &score), V_OK);
        }
        // Nothing should have fired by now; disarming keeps the pending failure out of the end and
        // of later tests.
        vmemory_internal::FailAllocationAfter(0);
        ASSERT_EQ(VMatcherIdentifyEnd(h.m), V_OK);
    }
    VMatcherFreeMatchDetails(details);
}

TEST_F(Protocol, InvertedLinesOfASecondPassAllocateNothing) {
    // The probe's inverted lines are built by the first comparison that reaches them, in memory
    // the start took: a second pass over galleries with inverted sub-records allocates nothing
    // and scores every one as the first pass did.
    const auto main = Random(11, 40), inverted = Random(12, 34);
    const auto probe = Pack(main, &inverted);
    const auto movedMain = Moved(main, 8, 10, -5), movedInverted = Moved(inverted, 8, 10, -5);
    // The moved copy comes first and the probe itself second, so the inverted lines are needed
    // from the first comparison of each pass.
    std::vector<std::vector<uint8_t>> gallery{Pack(movedMain, &movedInverted), probe};
    for (uint32_t i = 0; i < 6; ++i) {
        const auto otherInverted = Random(400 + i, 20 + static_cast<int>(i * 3));
        gallery.push_back(Pack(Random(500 + i, 25 + static_cast<int>(i * 2)), &otherInverted));
    }
    MatcherHandle h;
    h.Set(290, 1);
    h.Set(25151, 0); // the inverted sub-records are always matched
    h.Set(25152, 0x7FFFFFFF);
    VMatchDetails* details = nullptr;
    // Score and inverted score of each gallery entry from the first pass, at the entry's own
    // index.
    std::vector<std::pair<int32_t, int32_t>> first;
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_EQ(VMatcherIdentifyStart(h.m, probe.data(), 10000, pass == 0 ? &details : nullptr),
                  V_OK);
        if (pass == 1) {
            vmemory_internal::FailAllocationAfter(1);
        }
        for (size_t k = 0; k < gallery.size(); ++k) {
            int32_t score = -1;
            EXPECT_EQ(VMatcherIdentifyNext(h.m, gallery[k].data(), 10000, details, &score), V_OK)
                << pass << " " << k;
            const std::pair<int32_t, int32_t> result{score, details->InvertedPart.Score};
            if (pass == 0) {
                first.push_back(result);
            } else {
                // Lines built in reused memory must give the same scores; a leftover from an
                // earlier template would show here.
                EXPECT_EQ(result, first[k]) << k;
            }
        }
        vmemory_internal::FailAllocationAfter(0);
        ASSERT_EQ(VMatcherIdentifyEnd(h.m), V_OK);
    }
    EXPECT_GT(first[0].second, 0); // the moved copy's inverted sub-record was matched
    VMatcherFreeMatchDetails(details);
}

TEST_F(Protocol, StartFailsCleanlyWhenMemoryRunsOut) {
    // Each round fails a later allocation, and the first success ends the loop, since then n lies
    // beyond the last allocation of a start. The limit of 120 just bounds the search.
    for (uint32_t n = 1; n <= 120; ++n) {
        // A new matcher for each round, so that no round profits from memory an earlier one left
        // behind.
        MatcherHandle h;
        VMatchDetails* details = nullptr;
        vmemory_internal::FailAllocationAfter(n);
        const VResult result = VMatcherIdentifyStart(h.m, a.data(), 10000, &details);
        vmemory_internal::FailAllocationAfter(0);
        if (result == V_OK) {
            EXPECT_EQ(VMatcherIdentifyEnd(h.m), V_OK);
            VMatcherFreeMatchDetails(details);
            break;
        }
        EXPECT_EQ(result, V_E_OUT_OF_MEMORY) << n;
        // A failed start must leave neither working data nor an open identification, wherever it
        // stopped.
        EXPECT_EQ(h.m->Data, nullptr) << n;
        EXPECT_EQ(VMatcherIdentifyEnd(h.m), V_E_INVALID_OPERATION) << n;
    }
}

} // namespace

namespace {

// Scores of a shared identification (working data reused from template to template) equal
// those of a fresh matcher for each pair: nothing of an earlier template leaks into the next.
TEST(ProtocolReuse, IdentificationScoresEqualFreshVerifications) {
    std::vector<std::vector<uint8_t>> gallery;
    const auto probeMain = Random(50, 45);
    const auto probeInverted = Random(51, 25);
    const auto probe = Pack(probeMain, &probeInverted);
    for (uint32_t i = 0; i < 24; ++i) {
        // Multiplying by 37 makes the sizes jump: i = 1 gives 42 and i = 2 gives 9. Small sets
        // follow large ones, which is where leftovers would show.
        const int count = 5 + static_cast<int>((i * 37) % 70);
        auto main =
            i % 3 == 0 ? Moved(probeMain, static_cast<int>(i) - 12, 3, -4) : Random(60 + i, count);
        // Even entries have an inverted sub-record, and it is related to the probe's in those
        // divisible by four. The reader thus has to cope with it coming and going from one
        // template to the next.
        if (i % 2 == 0) {
            const auto inverted =
                i % 4 == 0 ? Moved(probeInverted, 4, 2, 2) : Random(90 + i, count / 2);
            gallery.push_back(Pack(main, &inverted));
        } else {
            gallery.push_back(Pack(main));
        }
    }
    for (uint32_t lock : {0u, 1u}) {
        MatcherHandle shared;
        shared.Set(290, lock);
        // No threshold, so low scores are compared as they are and not hidden behind a shared
        // zero.
        shared.Set(200, 0);
        shared.Set(25151, 0);
        VMatchDetails* details = nullptr;
        ASSERT_EQ(VMatcherIdentifyStart(shared.m, probe.data(), 10000, &details), V_OK);
        for (size_t pass = 0; pass < 2; ++pass) {
            for (size_t k = 0; k < gallery.size(); ++k) {
                // The second pass runs backwards, so most templates come after a different one
                // than in the first pass.
                const size_t i = pass == 0 ? k : gallery.size() - 1 - k;
                int32_t score = -1;
                ASSERT_EQ(VMatcherIdentifyNext(shared.m, gallery[i].data(), 10000, details, &score),
                          V_OK);
                // A new matcher has no earlier data to leak, which makes it the reference. It
                // needs the same threshold and bound as the shared one.
                MatcherHandle fresh;
                fresh.Set(200, 0);
                fresh.Set(25151, 0);
                VMatchDetails* freshDetails = nullptr;
                // Starts differently from score, so two calls that wrote nothing would not compare
                // as equal.
                int32_t freshScore = -2;
                ASSERT_EQ(VMatcherVerify(fresh.m, probe.data(), 10000, gallery[i].data(), 10000,
                                         &freshDetails, &freshScore),
                          V_OK);
                EXPECT_EQ(score, freshScore) << i;
                EXPECT_EQ(details->MainPart.Score, freshDetails->MainPart.Score) << i;
                EXPECT_EQ(details->InvertedPart.Score, freshDetails->InvertedPart.Score) << i;
                EXPECT_EQ(details->MainPart.MatedCount, freshDetails->MainPart.MatedCount) << i;
                EXPECT_EQ(details->MainPart.Rotation, freshDetails->MainPart.Rotation) << i;
                EXPECT_EQ(details->MainPart.TranslationX, freshDetails->MainPart.TranslationX) << i;
                VMatcherFreeMatchDetails(freshDetails);
            }
        }
        ASSERT_EQ(VMatcherIdentifyEnd(shared.m), V_OK);
        VMatcherFreeMatchDetails(details);
    }
}

// Curvatures and G values count only while their parameters say so: the reader then skips
// them, as if the template had none.
TEST(ProtocolReuse, CurvatureAndGValuesFollowTheirParameters) {
    auto probeMinutiae = Random(70, 40);
    auto galleryMinutiae = probeMinutiae;
    for (size_t i = 0; i < probeMinutiae.size(); ++i) {
        probeMinutiae[i].curvature = static_cast<uint8_t>(20 + (i * 7) % 60);
        // Runs through the range at another pace than the probe's, so most pairs differ: minutia 1
        // has 27 against 63, while minutia 5 has 55 in both.
        galleryMinutiae[i].curvature = static_cast<uint8_t>(20 + (i * 13 + 30) % 60);
        probeMinutiae[i].g = 100;
        // Every second minutia is 60 away from the probe's value of 100; the others agree.
        galleryMinutiae[i].g = static_cast<uint8_t>(i % 2 == 0 ? 100 : 160);
    }
    const auto probe = Pack(probeMinutiae);
    const auto gallery = Pack(galleryMinutiae);
    // The same positions, types and directions without stored values, as the reference for the
    // last check.
    const auto plain = Pack(Random(70, 40));
    auto score = [&](uint32_t useCurvatures, uint32_t useGs, const std::vector<uint8_t>& g) {
        // Each call uses its own matcher, so the parameters of one case do not carry over into the
        // next.
        MatcherHandle h;
        h.Set(29002, useCurvatures);
        h.Set(29003, useGs);
        h.Set(200, 0);
        int32_t s = -1;
        EXPECT_EQ(VMatcherVerify(h.m, probe.data(), 10000, g.data(), 10000, nullptr, &s), V_OK);
        return s;
    };
    const int32_t both = score(1, 1, gallery);
    const int32_t noCurvatures = score(0, 1, gallery);
    const int32_t neither = score(0, 0, gallery);
    // Strictly less at both steps: curvatures and G values must each lower the score by
    // themselves, since positions and directions are the same on both sides.
    EXPECT_LT(both, noCurvatures);
    EXPECT_LT(noCurvatures, neither);
    // Without either, the stored values make no difference.
    EXPECT_EQ(neither, score(0, 0, plain));
}

} // namespace
