// Stopwatches over the performance counter. PerfTimer measures one interval; PerfAccumulator
// adds up running segments between pauses, so that an identification counts only the time spent
// in the matcher. Plain records kept on the caller's stack; nothing allocates.
//
// Every operation returns nonzero for success. After a stop, text holds
// "<s> sec <ms> mls <us> mcs", "To big interval" (an interval above 4,294,967,295 ticks;
// microseconds then has all bits set) or "Not supported" (no counter; microseconds 0).
#pragma once

#include <cstdint>

struct PerfTimer {
    int64_t frequency;
    int64_t start;
    int64_t stop;
    uint32_t microseconds;
    char text[260];
};

struct PerfAccumulator {
    int64_t frequency;
    int64_t start;
    int64_t now;
    int64_t total;
    uint32_t microseconds;
    char text[260];
};

int PerfTimerStart(PerfTimer* timer);
int PerfTimerStop(PerfTimer* timer);

int PerfAccumulatorStart(PerfAccumulator* accumulator);
int PerfAccumulatorPause(PerfAccumulator* accumulator);
int PerfAccumulatorResume(PerfAccumulator* accumulator);
int PerfAccumulatorStop(PerfAccumulator* accumulator);
