// Removal of artefact minutiae from one sub-record: clusters, close pairs, and minutiae at the
// edge of the usable area.
#pragma once

#include <orvella/VCore.h>

#include "extractor/VImage2D.h"
#include "records/VRecord.h"

#include <cstdint>

// Marks, in list order, each minutia with more than count others closer than distance; then
// each pair closer than twoDistance on both axes (pairs with a marked minutia excepted); then
// each minutia whose square of radius edgeDistance leaves the image or touches a bad area
// (orientation bit 7), or that lies beyond maxX or maxY. The unmarked minutiae stay, in their
// order. Returns 0, or -4 when the flag array cannot be allocated (nothing is changed then).
VResult VBadMinutiaeRemove(int32_t width, int32_t height, const VImage2D orientation,
                           VSubRecord* subRecord, int32_t distance, int32_t count,
                           int32_t twoDistance, int32_t edgeDistance, int32_t maxX, int32_t maxY);
