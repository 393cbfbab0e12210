// The run-time choice of vector paths, and the switch that forces the portable ones.
#include "platform/CpuFeatures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

bool ScalarRequested() {
    const char* value = std::getenv("ORVELLA_FORCE_SCALAR");
    return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

TEST(CpuFeatures, ForcedScalarTurnsEveryVectorPathOff) {
    const platform::CpuFeatures& features = platform::GetCpuFeatures();
    if (ScalarRequested()) {
        EXPECT_FALSE(features.Avx2);
        EXPECT_FALSE(features.Avx512bw);
    }
    // AVX-512 paths may rely on AVX2 being there too.
    EXPECT_TRUE(!features.Avx512bw || features.Avx2);
    // Read once: the same record every time.
    EXPECT_EQ(&features, &platform::GetCpuFeatures());
}

} // namespace
