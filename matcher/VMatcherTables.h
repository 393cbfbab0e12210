// Read-only lookup tables of the matcher, shared with the extractor's generalization. They are
// computed by the compiler, so they live in read-only data and need no start-up code.
//
// Directions are bytes, 256 steps per full turn, from +x towards +y.
#pragma once

#include <array>
#include <cstdint>

// VSqrtTable[d] = round(sqrt(d)) for 0 <= d < 65025, so its values are 0..255.
extern const std::array<uint8_t, 65025> VSqrtTable;
// VAtanTable[ax + 256 * ay] = round(atan2(ay, ax) * 256 / (2 pi)) for 0 <= ax, ay <= 255: the
// angle of (ax, ay) in the first quadrant, 0..64. Entry 0 (the zero vector) is 64.
extern const std::array<uint8_t, 65536> VAtanTable;
// VAtanBounds[k] = tan((k + 0.5) * pi / 128) as a float, k = 0..31: for 0 < ay <= ax <= 255 the
// table's angle is the number of k with ay > ax * VAtanBounds[k], products rounded to float
// (the tests check every entry).
extern const std::array<float, 32> VAtanBounds;
// round(10000 * sin(2 pi i / 256)) and round(10000 * cos(2 pi i / 256)).
extern const std::array<int32_t, 256> VSinTable;
extern const std::array<int32_t, 256> VCosTable;
