// Singular points of stage A: cores (one loop of ridges), double cores (a whorl) and deltas.
// They are detected on the block orientation image with the Poincare index over two rings of
// blocks, grouped, located to a pixel of the pixel orientation image by a curvature measure,
// and stored into the record; a core also gets a direction.
#pragma once

#include <orvella/VCore.h>

#include "extractor/VBlockOrientations.h"
#include "extractor/VImage2D.h"
#include "records/VRecord.h"

#include <cstdint>

// The Poincare index of a closed ring of n orientation bytes: +1 around a core, +2 around a
// double core, -1 around a delta; 0 for a ring with two neighbours exactly 64 apart (no
// decision possible).
int32_t VPoincareIndex(int32_t n, const uint8_t* ring);

// Empties the list of singular points and appends each block, at least two blocks inside the
// grid and with all 20 non-corner blocks of its 5 x 5 neighbourhood good, whose 8-ring and
// 12-ring indices agree on a non-zero index (or differ but have the same sign: the 12-ring's
// counts).
VResult VSingularPointsDetect(int32_t blockWidth, int32_t blockHeight, const VImage2D o,
                              VBlockedFeatures* features);

// The direction byte of a core at pixel (x, y): the direction towards the point of the ring of
// the given radius around it from which the straight walk back to (x, y) best follows the
// orientations of a. -1 for a negative radius or an empty ring (radius 0).
int32_t VSingularPointDirection(int32_t width, int32_t height, const VImage2D a, int32_t x,
                                int32_t y, int32_t radius);

// Empties the record's cores, deltas and double cores, then adds one point for each group of
// 8-connected blocks of one kind, placed at the pixel of greatest curvature of a (window
// radius curvatureWindow), in the order of the groups' first blocks. Groups placed beyond maxX
// or maxY are dropped. Pixels outside a contribute nothing to the curvature. On failure the
// record keeps the points added so far.
VResult VSingularPointsToRecord(int32_t width, int32_t height, const VImage2D a,
                                VBlockedFeatures* features, VRecord* record,
                                int32_t curvatureWindow, int32_t directionRadius, int32_t maxX,
                                int32_t maxY);

// 1 when a core, delta or double core of the record lies closer than distance to (x, y).
int32_t VIsNearSingularPoint(const VRecord* record, int32_t x, int32_t y, int32_t distance);
