// The high-resolution performance counter: CLOCK_MONOTONIC in microseconds, so the frequency is
// 1,000,000 counts per second (a nanosecond count would pass the stopwatches' 32-bit range
// after 4.3 s). Tests can put a counter of their own in its place.
#pragma once

#include <cstdint>

namespace platform {

// Reads the counter; false when it cannot be read.
bool QueryPerformanceCounter(int64_t* pCount);
// Counts per second; false when there is no counter.
bool QueryPerformanceFrequency(int64_t* pFrequency);

// Replaces the counter (both functions NULL: the real counter again). For tests.
using PerfCounterRead = bool (*)(int64_t*);
void SetPerformanceCounter(PerfCounterRead counter, PerfCounterRead frequency);

} // namespace platform
