/*
 * Detects the vector instruction sets on the first call and hands the same stored answer to every
 * later one, so changing the environment variable after that has no effect.
 */
#include "platform/CpuFeatures.h"

#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

bool ScalarForced() {
    const char* value = std::getenv("ORVELLA_FORCE_SCALAR");
    return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

CpuFeatures Detect() {
    CpuFeatures features;
    if (ScalarForced()) {
        return features;
    }
#if defined(__x86_64__) && defined(__GNUC__)
    // Needed in case detection runs before the program's constructors have.
    __builtin_cpu_init();
    features.Avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
    // Requires Avx2 as well, so Avx512bw alone implies both.
    features.Avx512bw = features.Avx2 && __builtin_cpu_supports("avx512f") &&
                        __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
                        __builtin_cpu_supports("popcnt");
#endif
    return features;
}

} // namespace

const CpuFeatures& GetCpuFeatures() {
    static const CpuFeatures features = Detect();
    return features;
}

} // namespace platform
