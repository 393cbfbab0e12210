// The coarse orientation estimate of stage A: a grid of 8 x 8 pixel blocks from the top-left
// corner (width / 8 by height / 8 of them; the last width mod 8 columns and height mod 8 rows
// belong to no block), one orientation and one coherence byte per block, and the marking of
// bad blocks (bit 7 of the orientation byte). The blocked features carry the block-level
// singular points from their detection to the record.
#pragma once

#include <orvella/VCore.h>

#include "core/VList.h"
#include "extractor/VImage2D.h"

#include <cstdint>

// One block that fired in the singular-point search: its block column and row and its kind
// (1 core, 2 double core, 3 delta, 0 any other Poincare index).
struct VBlockSingularPoint {
    uint16_t X;
    uint16_t Y;
    uint32_t Kind;
};

struct VBlockedFeatures {
    VList<VBlockSingularPoint> SingularPoints;
};

void VGetBlockGridSize(int32_t width, int32_t height, int32_t* pBlockWidth, int32_t* pBlockHeight);

// A new blocked-features object with an empty growable list (16 elements of storage).
// V_E_ARGUMENT_NULL for a NULL out pointer; on any failure nothing stays allocated and
// *ppFeatures (when given) is NULL.
VResult VBlockedFeaturesCreate(VBlockedFeatures** ppFeatures);
// Releases the list storage and the object; NULL does nothing.
void VBlockedFeaturesFree(VBlockedFeatures* features);

// Fills o (orientation 0..127) and c (coherence) for every block of the grid from the
// gradient moments of b over the 3 x 3 blocks around it (clipped at the grid edges, but always
// divided by the 576 pixels of nine blocks). minModule is the weakest mean gradient that gets
// a coherence. -4 leaves o and c untouched.
VResult VBlockOrientations(int32_t width, int32_t height, const VImage2D b, int32_t blockWidth,
                           int32_t blockHeight, VImage2D o, VImage2D c, uint8_t minModule);

// Sets bit 7 in o of every block of which fewer than 5 blocks of its clipped 3 x 3
// neighbourhood (itself included) have a coherence above minCoherence.
void VBadBlocksMark(int32_t blockWidth, int32_t blockHeight, VImage2D o, const VImage2D c,
                    uint8_t minCoherence);
