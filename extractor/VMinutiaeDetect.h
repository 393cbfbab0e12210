// Minutia detection on a cleaned skeleton: every line end and three-way branch point outside
// the bad areas, with its direction measured by tracing, and the optional per-minutia
// quality, curvature and G values.
#pragma once

#include <orvella/VCore.h>

#include "extractor/VImage2D.h"
#include "records/VRecord.h"

#include <cstdint>

// Replaces the minutiae of subRecord by those of the skeleton (X the column, Y the row of the
// processing image; Type 1 end, 2 bifurcation). coherence and g may be NULL; curvatureWindow
// -1 measures no curvature. The skeleton is left as it was. Returns 0; -4 when the trace
// arrays cannot be allocated (the sub-record is then unchanged) or the list cannot grow (the
// minutiae found so far stay, without their optional values).
VResult VMinutiaeDetect(int32_t width, int32_t height, VImage2D skeleton,
                        const VImage2D orientation, const VImage2D coherence, const VImage2D g,
                        VSubRecord* subRecord, int32_t lineTraceLength, int32_t endMinLength,
                        int32_t branchMinLength, uint32_t useDistance, uint32_t useBranchHeuristics,
                        int32_t qualityWindow, int32_t curvatureWindow);

// The mean coherence around (x, y) within the clipped window of radius window, scaled to
// 1..100 and rounded (0 and an empty window give 1).
uint8_t VMinutiaQuality(int32_t width, int32_t height, const VImage2D coherence, int32_t x,
                        int32_t y, int32_t window);

// How much the orientation turns around (x, y): 255 x (mean angle between the centre's
// orientation and each orientation of the clipped window) / 64, truncated; 0..254 (the centre
// adds 0). An empty window gives 0.
uint8_t VMinutiaCurvature(int32_t width, int32_t height, const VImage2D orientation, int32_t x,
                          int32_t y, int32_t window);
