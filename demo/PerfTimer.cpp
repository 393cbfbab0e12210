#include "demo/PerfTimer.h"

#include "platform/PerfCounter.h"

#include <cstdio>
#include <cstring>

namespace {

int NotSupported(uint32_t* pMicroseconds, char* text) {
    *pMicroseconds = 0;
    std::snprintf(text, 260, "Not supported");
    return 0;
}

// Converts an interval of ticks into microseconds and the result text. The frequency is tested
// first: one whose low 32 bits are 0 cannot divide.
int ConvertInterval(int64_t ticks, int64_t frequency, uint32_t* pMicroseconds, char* text) {
    const auto f = static_cast<uint32_t>(frequency);
    if (f == 0) {
        return NotSupported(pMicroseconds, text);
    }
    // The limit is on ticks, not time: at 10,000,000 ticks per second it is reached after about
    // 429 seconds. The result still counts as success.
    if (ticks > 4294967295LL) {
        *pMicroseconds = 0xFFFFFFFFu;
        std::snprintf(text, 260, "To big interval");
        return 1;
    }
    const auto d = static_cast<uint32_t>(ticks);
    // With f = 10,000,000 and d = 25,000,015, seconds is 2, r1 is 5,000,015,000 and gives 500
    // milliseconds, and r2 is 15,000,000 and gives 1 microsecond. The total is 2,500,001, with the
    // last half microsecond dropped.
    const uint32_t seconds = d / f;
    // The remainders are below f; in 64 bits the products stay exact for counters faster than
    // 4,294,967 counts per second too, and give the 32-bit results for slower ones.
    const uint64_t r1 = static_cast<uint64_t>(d - seconds * f) * 1000;
    const auto milliseconds = static_cast<uint32_t>(r1 / f);
    const uint64_t r2 = (r1 - static_cast<uint64_t>(milliseconds) * f) * 1000;
    const auto micro = static_cast<uint32_t>(r2 / f);
    *pMicroseconds = seconds * 1000000u + milliseconds * 1000u + micro;
    std::snprintf(text, 260, "%d sec %d mls %d mcs", static_cast<int>(seconds),
                  static_cast<int>(milliseconds), static_cast<int>(micro));
    return 1;
}

// Both stopwatches start alike: cleared, the frequency read (0 without a counter), then the
// start count.
template <class Stopwatch>
int Start(Stopwatch* watch) {
    std::memset(watch, 0, sizeof(*watch));
    if (!platform::QueryPerformanceFrequency(&watch->frequency)) {
        watch->frequency = 0;
        return 0;
    }
    return platform::QueryPerformanceCounter(&watch->start) ? 1 : 0;
}

} // namespace

int PerfTimerStart(PerfTimer* timer) {
    return Start(timer);
}

int PerfTimerStop(PerfTimer* timer) {
    if (!platform::QueryPerformanceCounter(&timer->stop)) {
        return NotSupported(&timer->microseconds, timer->text);
    }
    return ConvertInterval(timer->stop - timer->start, timer->frequency, &timer->microseconds,
                           timer->text);
}

int PerfAccumulatorStart(PerfAccumulator* accumulator) {
    return Start(accumulator);
}

int PerfAccumulatorPause(PerfAccumulator* accumulator) {
    int64_t now = 0;
    if (!platform::QueryPerformanceCounter(&now)) {
        return 0;
    }
    // Stored only after a successful read, so a failed pause leaves the total unchanged and the
    // segment running.
    accumulator->now = now;
    accumulator->total += accumulator->now - accumulator->start;
    return 1;
}

// Moves only the start, so the paused time is left out and the total kept. Started at 100, paused
// at 150, resumed at 400 and stopped at 430, the total is 50 + 30 = 80 ticks.
int PerfAccumulatorResume(PerfAccumulator* accumulator) {
    return platform::QueryPerformanceCounter(&accumulator->start) ? 1 : 0;
}

int PerfAccumulatorStop(PerfAccumulator* accumulator) {
    if (!platform::QueryPerformanceCounter(&accumulator->now)) {
        return NotSupported(&accumulator->microseconds, accumulator->text);
    }
    // Adds the segment since the last start. Straight after a Pause, without a Resume, this would
    // count the paused segment a second time.
    accumulator->total += accumulator->now - accumulator->start;
    return ConvertInterval(accumulator->total, accumulator->frequency, &accumulator->microseconds,
                           accumulator->text);
}
