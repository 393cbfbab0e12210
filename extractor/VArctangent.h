// The extractor's angle tables and the lookup of a vector in a 50 x 50 angle table. The
// tables are constant data computed by the compiler, so the extractor keeps no global state
// and needs no floating point at run time.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

// Entry v * 50 + u (0 <= u, v <= 49): round(atan2(v, u) * 128 / pi), 0..64, a quarter turn in
// direction steps; the entry for (0, 0) is 64.
extern const std::array<uint8_t, 50 * 50> VArctangentTable;
// round(atan2(v, u) * 64 / pi) at v * 50 + u: half the angle of (u, v), in orientation steps
// (0..32); (0, 0) is 32.
extern const std::array<uint8_t, 50 * 50> VExtractorHalfAngleTable;
// The same entries as 32-bit integers, for vector loops that gather them.
extern const std::array<int32_t, 50 * 50> VExtractorHalfAngleTable32;

// Reads a 50 x 50 angle table at the vector (u, v). When the larger component m is 50 or more,
// both are rescaled to u := (m / 2 + 49 u) / m, v := (m / 2 + 49 v) / m (truncated), so that
// the larger becomes exactly 49 and only the smaller needs a division, done in 32 bits while
// 49 m + m / 2 fits. Any 64-bit magnitude below 2^57 is accepted.
inline uint8_t VAngleTableLookup(const uint8_t* table, uint64_t u, uint64_t v) {
    const uint64_t m = std::max(u, v);
    if (m >= 50) {
        const uint64_t small = std::min(u, v);
        const uint64_t scaled =
            m < (uint64_t{1} << 26)
                ? static_cast<uint32_t>(m / 2 + 49 * small) / static_cast<uint32_t>(m)
                : (m / 2 + 49 * small) / m;
        if (u >= v) {
            u = 49;
            v = scaled;
        } else {
            u = scaled;
            v = 49;
        }
    }
    return table[v * 50 + u];
}
