// The pixel orientation field of stage A, and the bad areas and provisional quality drawn
// from its coherences.
//
// After VOrientationField the orientation image a holds one orientation byte 0..127 per pixel
// and the source image b holds the coherence of each pixel (its grey values are replaced).
// VBadAreasAndQuality then marks bad areas with bit 7 of a.
#pragma once

#include <orvella/VCore.h>

#include "extractor/VImage2D.h"
#include "records/VRecord.h"

#include <cstdint>

// Writes the orientation of every pixel into a and its coherence into b, from the gradient
// moments of b over the (2r + 1) x (2r + 1) window around it, divided by the full window area
// even where the window is clipped. -4 leaves both images untouched.
VResult VOrientationField(int32_t width, int32_t height, VImage2D b, VImage2D a, int32_t r,
                          uint8_t minModule);

// A pixel is bad when at most half of the full (2r + 1) x (2r + 1) window area (truncated)
// of its clipped window has a coherence in b above minCoherence, and no core, delta or double
// core of the record lies closer than spDistance; bad pixels get bit 7 in a. *pQuality := the
// mean coherence of the other pixels (truncated), 0 when there are none. -4 leaves the images
// and *pQuality untouched.
VResult VBadAreasAndQuality(int32_t width, int32_t height, VImage2D a, const VImage2D b,
                            const VRecord* record, int32_t r, uint8_t minCoherence,
                            int32_t spDistance, uint8_t* pQuality);
