// The extractor's arctangent table and the lookup of a vector in a 50 x 50 angle table.
// The table is constant data computed by the compiler, so the extractor keeps no global state
// and needs no floating point at run time.
#pragma once

#include <array>
#include <cstdint>

// Entry v * 50 + u (0 <= u, v <= 49): round(atan2(v, u) * 128 / pi), 0..64, a quarter turn in
// direction steps; the entry for (0, 0) is 64.
extern const std::array<uint8_t, 50 * 50> VArctangentTable;

// Reads a 50 x 50 angle table at the vector (u, v), u, v >= 0. When the larger component m is
// 50 or more, both are rescaled to u := (m / 2 + 49 u) / m, v := (m / 2 + 49 v) / m (truncated),
// so that the larger becomes 49. Computed in 64 bits: any i32 magnitude is accepted.
inline uint8_t VAngleTableLookup(const uint8_t* table, int64_t u, int64_t v) {
    const int64_t m = u > v ? u : v;
    if (m >= 50) {
        u = (m / 2 + 49 * u) / m;
        v = (m / 2 + 49 * v) / m;
    }
    return table[v * 50 + u];
}
