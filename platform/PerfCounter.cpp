/*
 * Sends both queries through two function pointers that start at the CLOCK_MONOTONIC reader and
 * its fixed frequency; they are plain globals without a lock, so swap them while no other thread
 * is querying.
 */
#include "platform/PerfCounter.h"

#include <ctime>

namespace platform {

namespace {

bool MonotonicMicroseconds(int64_t* pCount) {
    timespec now{};
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
        return false;
    }
    *pCount = static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
    return true;
}

bool MicrosecondFrequency(int64_t* pFrequency) {
    *pFrequency = 1000000;
    return true;
}

PerfCounterRead g_counter = MonotonicMicroseconds;
PerfCounterRead g_frequency = MicrosecondFrequency;

} // namespace

bool QueryPerformanceCounter(int64_t* pCount) {
    return g_counter(pCount);
}

bool QueryPerformanceFrequency(int64_t* pFrequency) {
    return g_frequency(pFrequency);
}

// Each NULL restores only its own default, so replacing one alone pairs it with the real other.
void SetPerformanceCounter(PerfCounterRead counter, PerfCounterRead frequency) {
    g_counter = counter != nullptr ? counter : MonotonicMicroseconds;
    g_frequency = frequency != nullptr ? frequency : MicrosecondFrequency;
}

} // namespace platform
