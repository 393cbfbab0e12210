// Which vector instruction sets the running processor offers, for the hot loops of the
// extractor and the matcher that pick a path at run time. Every such loop keeps a portable
// scalar path with the same results; setting ORVELLA_FORCE_SCALAR in the environment (to
// anything but an empty string or "0") makes every loop take it, so tests can run both.
#pragma once

namespace platform {

struct CpuFeatures {
    bool Avx2 = false;     // AVX2 with BMI2 (x86-64-v3)
    bool Avx512bw = false; // AVX-512 F, BW and VL, and POPCNT (x86-64-v4)
};

// Read once per process; the answer never changes afterwards.
const CpuFeatures& GetCpuFeatures();

} // namespace platform
