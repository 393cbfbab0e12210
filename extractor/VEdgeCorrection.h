// Correction of the bright margins that the U.are.U 4000 sensor leaves at the left and right
// ends of its rows: per row the end of the margin (the largest drop from bright pixels) is
// found, the pixel there is replaced by a percentile of its neighbours just inside the image,
// and the margin is then refilled column by column outwards with means of the column just
// written.
#pragma once

#include <orvella/VCore.h>

#include "extractor/VImage2D.h"

#include <cstdint>

// Corrects the image in place. minWhite: the lowest value of a margin pixel; window: the
// rows on each side whose inner pixels give the edge pixel's percentile; percent: 0 takes
// the largest of them, 100 the smallest (0..100); smoothWindow: the rows on each side whose
// values are averaged into each margin pixel. Edge rows are searched from the top and the
// search on each side ends at the first row without a margin edge.
VResult VUareU4KEdgesCorrect(int32_t width, int32_t height, VImage2D image, uint8_t minWhite,
                             int32_t window, int32_t percent, int32_t smoothWindow);
