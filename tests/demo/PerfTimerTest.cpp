/*
 * Checks the interval timer and the accumulator against a counter that the tests set by hand, so
 * the expected texts follow from exact tick numbers. Stopwatch installs two fake functions that
 * read four shared globals; a test changes these between the start and stop calls and then looks
 * at the status, the text and the microseconds. The fakes are in place before such a test makes
 * its first timer call and are taken out after it; the last test runs without them.
 */
#include "demo/PerfTimer.h"

#include "platform/PerfCounter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// A counter the test moves by hand.
int64_t g_ticks = 0;
int64_t g_frequency = 1000000;
bool g_counterWorks = true;
bool g_frequencyWorks = true;

// The value is written even when the result is false, so a test can tell whether the timer heeds
// the result.
bool FakeCounter(int64_t* pCount) {
    *pCount = g_ticks;
    return g_counterWorks;
}
bool FakeFrequency(int64_t* pFrequency) {
    *pFrequency = g_frequency;
    return g_frequencyWorks;
}

class Stopwatch : public ::testing::Test {
  protected:
    void SetUp() override {
        // With a start other than 0, a stop that forgot to subtract it would show. The globals
        // outlive a test, so all four are set again here.
        g_ticks = 1000;
        g_frequency = 1000000;
        g_counterWorks = g_frequencyWorks = true;
        platform::SetPerformanceCounter(FakeCounter, FakeFrequency);
    }
    void TearDown() override { platform::SetPerformanceCounter(nullptr, nullptr); }

    // Runs a timer over an interval of ticks at a frequency.
    static PerfTimer Time(int64_t frequency, int64_t ticks) {
        // Set before the start, because the record takes its frequency there.
        g_frequency = frequency;
        PerfTimer timer;
        EXPECT_EQ(PerfTimerStart(&timer), 1);
        g_ticks += ticks;
        PerfTimerStop(&timer);
        return timer;
    }
};

// The first row shows that the result is cut, not rounded: 5000000 / 3686400 is 1.3563368 seconds,
// which gives 336 mcs. The rows for 2^32 - 1 and 2^32 ticks share the microseconds 0xFFFFFFFF, so
// the text alone tells the largest interval from one that is too big.
TEST_F(Stopwatch, ConversionTable) {
    const struct {
        int64_t frequency, ticks;
        const char* text;
        uint32_t microseconds;
    } cases[] = {
        {3686400, 5000000, "1 sec 356 mls 336 mcs", 1356336},
        {1000000, 1234567, "1 sec 234 mls 567 mcs", 1234567},
        {1000000, 0, "0 sec 0 mls 0 mcs", 0},
        {1000000, 4294967295LL, "4294 sec 967 mls 295 mcs", 0xFFFFFFFFu},
        {1000000, 4294967296LL, "To big interval", 0xFFFFFFFFu},
        // A counter faster than 4,294,967 Hz still gives exact parts.
        {1000000000, 1500000000, "1 sec 500 mls 0 mcs", 1500000},
        // A frequency with zero low 32 bits cannot divide.
        {0x100000000LL, 5, "Not supported", 0},
        // The frequency is tested before the interval's size.
        {0x100000000LL, 5000000000LL, "Not supported", 0},
    };
    for (const auto& c : cases) {
        const PerfTimer timer = Time(c.frequency, c.ticks);
        EXPECT_EQ(std::string(timer.text), c.text) << c.frequency << " " << c.ticks;
        EXPECT_EQ(timer.microseconds, c.microseconds) << c.frequency << " " << c.ticks;
    }
}

TEST_F(Stopwatch, UnreadableCounterIsNotSupported) {
    PerfTimer timer;
    PerfTimerStart(&timer);
    g_counterWorks = false;
    EXPECT_EQ(PerfTimerStop(&timer), 0);
    EXPECT_EQ(std::string(timer.text), "Not supported");
    EXPECT_EQ(timer.microseconds, 0u);

    PerfAccumulator accumulator;
    g_counterWorks = true;
    PerfAccumulatorStart(&accumulator);
    g_counterWorks = false;
    EXPECT_EQ(PerfAccumulatorStop(&accumulator), 0);
    EXPECT_EQ(std::string(accumulator.text), "Not supported");
}

TEST_F(Stopwatch, FailedFrequencyQueryLeavesTheRecordZero) {
    g_frequencyWorks = false;
    PerfTimer timer;
    // After this nonzero fill, the zeros checked below must come from PerfTimerStart.
    std::memset(&timer, 0x5A, sizeof(timer));
    EXPECT_EQ(PerfTimerStart(&timer), 0);
    EXPECT_EQ(timer.frequency, 0);
    EXPECT_EQ(timer.start, 0);
    EXPECT_EQ(timer.text[0], 0);
    // The counter works and has moved, so the stop fails for want of a frequency alone.
    g_ticks += 10;
    EXPECT_EQ(PerfTimerStop(&timer), 0);
    EXPECT_EQ(std::string(timer.text), "Not supported");
    EXPECT_EQ(timer.microseconds, 0u);

    // The zeroed record's start is 0, so a counter above 2^32 is an interval too big for 32
    // bits: the missing frequency still decides.
    g_ticks = 5000000000LL;
    EXPECT_EQ(PerfTimerStop(&timer), 0);
    EXPECT_EQ(std::string(timer.text), "Not supported");
    EXPECT_EQ(timer.microseconds, 0u);
    PerfAccumulator accumulator;
    EXPECT_EQ(PerfAccumulatorStart(&accumulator), 0);
    EXPECT_EQ(PerfAccumulatorStop(&accumulator), 0);
    EXPECT_EQ(std::string(accumulator.text), "Not supported");
    EXPECT_EQ(accumulator.microseconds, 0u);
}

// At 1000000 Hz a tick is a microsecond, so the 100 + 50 running ticks must read as 150 mcs.
TEST_F(Stopwatch, AccumulatorCountsOnlyRunningSegments) {
    PerfAccumulator accumulator;
    ASSERT_EQ(PerfAccumulatorStart(&accumulator), 1);
    g_ticks += 100;
    ASSERT_EQ(PerfAccumulatorPause(&accumulator), 1);
    g_ticks += 999999; // paused: not counted
    ASSERT_EQ(PerfAccumulatorResume(&accumulator), 1);
    g_ticks += 50;
    ASSERT_EQ(PerfAccumulatorStop(&accumulator), 1);
    EXPECT_EQ(accumulator.total, 150);
    EXPECT_EQ(accumulator.microseconds, 150u);
    EXPECT_EQ(std::string(accumulator.text), "0 sec 0 mls 150 mcs");
}

// The 40 ticks that ran before the failed reading must not reach the total.
TEST_F(Stopwatch, PauseWithUnreadableCounterChangesNothing) {
    PerfAccumulator accumulator;
    PerfAccumulatorStart(&accumulator);
    g_ticks += 40;
    g_counterWorks = false;
    EXPECT_EQ(PerfAccumulatorPause(&accumulator), 0);
    EXPECT_EQ(accumulator.total, 0);
}

TEST(RealCounter, MeasuresAMonotonicInterval) {
    PerfTimer timer;
    ASSERT_EQ(PerfTimerStart(&timer), 1);
    EXPECT_EQ(timer.frequency, 1000000);
    ASSERT_EQ(PerfTimerStop(&timer), 1);
    // Two readings in a row may be equal, hence no demand for a later stop.
    EXPECT_GE(timer.stop, timer.start);
}

} // namespace
