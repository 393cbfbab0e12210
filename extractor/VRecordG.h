// The record's G value: the density of ridge edges in the binary ridge image outside the bad
// areas, 0..255 (closely spaced ridges give high values). The fingerprint database keys its
// buckets on it.
#pragma once

#include "extractor/VImage2D.h"

#include <cstdint>

// 255 * (edge positions) / (counted positions) over the inner half-pixel positions whose
// pixel of a is not in a bad area (bit 7 clear); an edge position is one whose four
// surrounding pixels are not all equal. 0 when no position counts. Allocates nothing and
// changes neither image.
uint8_t VComputeG(int32_t width, int32_t height, const VImage2D binary, const VImage2D a);
