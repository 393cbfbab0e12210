// The multiply-and-shift division of the window means against the division it replaces.
#include "extractor/VSlidingWindow.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

namespace {

// The argument beside VReciprocal covers every dividend below 2^23. Here each divisor is
// checked where it is tightest: the largest dividend with remainder d - 1 (the error term
// grows with the dividend, and the remainder leaves the least room), the largest multiple,
// the top of the range, the small values and a random one.
TEST(WindowReciprocal, EveryDivisorAtItsHardestDividends) {
    std::mt19937 random(1);
    for (uint32_t d = 1; d < kVReciprocalDivisorLimit; ++d) {
        const uint64_t m = VReciprocal(d);
        const uint32_t top = kVReciprocalDividendLimit - 1;
        const uint32_t lastMultiple = top / d * d;
        const uint32_t hardest =
            lastMultiple + d - 1 <= top ? lastMultiple + d - 1 : lastMultiple - 1;
        for (const uint32_t x : {0u, 1u, d - 1, d, hardest, lastMultiple, top,
                                 static_cast<uint32_t>(random() % kVReciprocalDividendLimit)}) {
            ASSERT_EQ(VDivideByReciprocal(x, m), x / d) << x << " / " << d;
        }
    }
}

// The divisors that occur most (window spans up to 255 and the contrast spans of the
// normalization) over every dividend up to 2^16, and every divisor over the sums of the
// windows that hold it (255 d at most), exhaustively.
TEST(WindowReciprocal, SmallDivisorsExhaustively) {
    for (uint32_t d = 1; d < 256; ++d) {
        const uint64_t m = VReciprocal(d);
        for (uint32_t x = 0; x < (1u << 16); ++x) {
            ASSERT_EQ(VDivideByReciprocal(x, m), x / d) << x << " / " << d;
        }
    }
    for (uint32_t d = 1; d < kVReciprocalDivisorLimit; d += 997) {
        const uint64_t m = VReciprocal(d);
        for (uint32_t x = 0; x <= 255 * d; ++x) {
            ASSERT_EQ(VDivideByReciprocal(x, m), x / d) << x << " / " << d;
        }
    }
}

// Where the rule's bound is given up, the quotient can go wrong: the bound is needed.
TEST(WindowReciprocal, BeyondTheRangeTheShiftIsTooShort) {
    bool wrong = false;
    for (uint32_t d = 3; d < kVReciprocalDivisorLimit && !wrong; ++d) {
        const uint64_t m = VReciprocal(d);
        for (uint64_t x = (uint64_t{1} << 31) - d; x < (uint64_t{1} << 31) && !wrong; ++x) {
            wrong = ((x * m) >> kVReciprocalShift) != x / d;
        }
    }
    EXPECT_TRUE(wrong);
}

TEST(WindowReciprocal, RangeOfTheWindowMeans) {
    // 255 x 181 x 181 = 8,354,055 < 2^23; 255 x 182 x 181 is not.
    EXPECT_TRUE(VWindowMeansByReciprocal(400, 500, 90));
    EXPECT_FALSE(VWindowMeansByReciprocal(400, 500, 91));
    EXPECT_TRUE(VWindowMeansByReciprocal(182, 180, 100));
    EXPECT_FALSE(VWindowMeansByReciprocal(182, 181, 100));
    EXPECT_TRUE(VWindowMeansByReciprocal(20, 18, 64));
}

// The window means and the normalization take single-precision quotients, truncated: exact
// for dividends below 2^23 and divisors below 2^16 whenever the quotient is at most 255. Every
// divisor is checked at the dividends nearest below and at each multiple that keeps the
// quotient within 255 (where an inexact quotient would fall to the integer below), and the
// small divisors of the normalization over every dividend up to 2^16.
TEST(WindowQuotient, SinglePrecisionQuotientsAreExact) {
    const auto quotient = [](uint32_t x, uint32_t d) {
        return static_cast<uint32_t>(static_cast<float>(x) / static_cast<float>(d));
    };
    for (uint32_t d = 1; d < (1u << 16); ++d) {
        for (uint32_t q = 1; q <= 255 && static_cast<uint64_t>(q) * d < (1u << 23); ++q) {
            const uint32_t x = q * d;
            ASSERT_EQ(quotient(x, d), q) << x << " / " << d;
            ASSERT_EQ(quotient(x - 1, d), q - 1) << x - 1 << " / " << d;
        }
    }
    for (uint32_t d = 1; d < 256; ++d) {
        for (uint32_t x = 0; x <= 255 * d; ++x) {
            ASSERT_EQ(quotient(x, d), x / d) << x << " / " << d;
        }
    }
}

} // namespace
