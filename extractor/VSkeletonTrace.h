// Following skeleton lines: tracing a line or the three branches of a branch point to measure
// their directions, digital segments between two pixels, and the joining of facing line ends.
//
// A trace erases (sets to 255) every pixel it leaves and appends it to a trace record: two
// caller-owned arrays of row (ys) and column (xs) indices and the count of entries used. The
// operations that trace on their own work arrays put every erased pixel back before they
// return. Lengths are counted in steps, or with useDistance non-zero as Euclidean distances
// from the start pixel, compared as squares in 64 bits.
#pragma once

#include <orvella/VCore.h>

#include "extractor/VImage2D.h"

#include <cstdint>

// The angle between two direction bytes from their difference v: |v| when |v| <= 128, else
// 256 - |v| (0..128).
inline int32_t VFold(int32_t v) {
    const int32_t a = v < 0 ? -v : v;
    return a <= 128 ? a : 256 - a;
}

// One step of a trace from (*x, *y), whose ring VCrossingNumber has just filled: erases the
// pixel, appends it to the record, and moves to the first line neighbour in the order N, E, S,
// W, NE, SE, SW, NW (with none, stays).
void VTraceStep(VImage2D image, int32_t* y, int32_t* x, const uint8_t ring[9], int32_t* ys,
                int32_t* xs, int32_t* count);

// Follows the line from its end (x, y) while the pixel ahead is a line end (crossing number 1),
// inside the border band, within maxLength and within stepLimit steps; the traced pixels stay
// erased and recorded (the arrays must hold stepLimit more entries). Returns the direction
// from the start to where the trace stopped, or -1 when the trace is shorter than minLength.
int32_t VTraceLine(int32_t width, int32_t height, VImage2D image, int32_t y, int32_t x,
                   int32_t maxLength, int32_t minLength, int64_t stepLimit, uint32_t useDistance,
                   int32_t* ys, int32_t* xs, int32_t* count);

// The direction of the line that ends at (x, y) (or -1 when it is too short), the skeleton
// left unchanged. Returns 0, or -4 when the work arrays cannot be allocated.
VResult VTraceDirection(int32_t width, int32_t height, VImage2D image, int32_t y, int32_t x,
                        int32_t maxLength, int32_t minLength, uint32_t useDistance,
                        int32_t* direction);

// Appends the points of the digital segment from (xa, ya) to (xb, yb), the start included and
// the end left out: max(|xb - xa|, |yb - ya|) points. Nothing when the points coincide.
void VLinePoints(int32_t ya, int32_t xa, int32_t yb, int32_t xb, int32_t* ys, int32_t* xs,
                 int32_t* count);
// 1 when a point of the segment from (xa, ya) to (xb, yb) other than its start is a line pixel
// (the end is not part of the segment); 1 also when the points coincide; else 0.
int32_t VLineHitsRidge(int32_t xa, int32_t ya, int32_t xb, int32_t yb, const VImage2D image);
// Sets the segment's points and its end point to 0; nothing when the points coincide.
void VDrawLine(int32_t xa, int32_t ya, int32_t xb, int32_t yb, VImage2D image);

// Joins each line end outside the bad areas (orientation bit 7 clear) to the first line end in
// its window that faces it across a gap free of line pixels, both lines pointing away from
// the gap within dirDiff of the opposite direction. In place. Returns 0, or -4 when the work
// arrays cannot be allocated (they are taken first, so the skeleton is then unchanged).
VResult VLinesElimination(int32_t width, int32_t height, VImage2D image, const VImage2D orientation,
                          int32_t traceLength, int32_t minLength, uint32_t useDistance,
                          int32_t window, uint8_t dirDiff);

// Traces the three branches of the branch point (x, y) one after the other within a shared
// budget of stepLimit steps, erasing and recording them (the arrays must hold stepLimit
// entries). The caller keeps 1 <= x <= width - 2 and 1 <= y <= height - 2. directions[k] is the
// direction from the branch point to the end of branch k, or -1 from the first branch that is too
// short on.
void VTraceBranches(int32_t width, int32_t height, VImage2D image, int32_t y, int32_t x,
                    int32_t maxLength, int32_t minLength, int64_t stepLimit, uint32_t useDistance,
                    int32_t directions[3], int32_t* ys, int32_t* xs, int32_t* count);

// VTraceBranches on work arrays of its own, the skeleton left unchanged. Returns 0 or -4.
VResult VBranchDirections(int32_t width, int32_t height, VImage2D image, int32_t y, int32_t x,
                          int32_t maxLength, int32_t minLength, uint32_t useDistance,
                          int32_t directions[3]);

// The direction of the branch point (x, y): the mean of its two closest branch directions, or
// -1 when a branch is too short or, with useHeuristics non-zero, when the two closest point
// the same way or no two branches are a quarter turn apart. Returns 0 or -4.
VResult VBifurcationDirection(int32_t width, int32_t height, VImage2D image, int32_t y, int32_t x,
                              int32_t maxLength, int32_t minLength, uint32_t useDistance,
                              uint32_t useHeuristics, int32_t* direction);

// The direction of a branch point from its three branch directions (steps 2 to 4 of
// VBifurcationDirection): -1 when one of them is -1, or by the heuristics; else the mean of the
// closest two, the shorter way round, rounded down.
int32_t VBranchesDirection(const int32_t directions[3], uint32_t useHeuristics);

// Work arrays shared by many traces, so that a stage allocates once before it changes a pixel.
struct VTraceWork {
    int32_t* Ys;
    int32_t* Xs;
    int64_t Capacity; // entries of each array
};

// Entries a trace of maxLength needs (stepLimit: maxLength^2 in distance mode, else maxLength),
// times branches (1 for a line, 3 for a branch point); saturates instead of overflowing.
// VTraceCapacity holds it to what the image allows, so that a huge length cannot ask for a
// huge (or, in 32 bits, wrapped) allocation: a trace erases each pixel it records, so it
// records every pixel at most once, apart from its start and, for a branch point, the start of
// each branch and the first steps that find no way on (at most 9 repeats in all).
int64_t VTraceStepLimit(int32_t maxLength, uint32_t useDistance, int32_t branches);
int64_t VTraceCapacity(int32_t width, int32_t height, int32_t maxLength, uint32_t useDistance,
                       int32_t branches);
// Allocates both arrays with capacity entries (at least 1); on failure nothing stays allocated.
VResult VTraceWorkAlloc(int64_t capacity, VTraceWork* work);
void VTraceWorkFree(VTraceWork* work);

// VTraceDirection and VBifurcationDirection on caller work arrays (VTraceCapacity with 1 and
// 3 branches): they cannot fail.
int32_t VTraceDirectionWith(int32_t width, int32_t height, VImage2D image, int32_t y, int32_t x,
                            int32_t maxLength, int32_t minLength, uint32_t useDistance,
                            const VTraceWork* work);
int32_t VBifurcationDirectionWith(int32_t width, int32_t height, VImage2D image, int32_t y,
                                  int32_t x, int32_t maxLength, int32_t minLength,
                                  uint32_t useDistance, uint32_t useHeuristics,
                                  const VTraceWork* work);
