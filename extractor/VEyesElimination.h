// Removal of the small loops ("eyes") that thinning makes of holes and pores in a ridge, and
// of short bridges between two ridges, both of which would give false bifurcations. Works in
// place on a skeleton (0 line, 255 background) and allocates nothing, so it cannot fail.
#pragma once

#include "extractor/VImage2D.h"

#include <cstdint>

// Points a branch record can hold; longer traces are held to it.
inline constexpr int32_t kVBranchRecordPoints = 30;

// One traced branch of a branch point.
struct VBranchRecord {
    int32_t Xs[kVBranchRecordPoints];
    int32_t Ys[kVBranchRecordPoints];
    int32_t Count; // recorded points; point 0 is the branch point
    // How the trace ended: -1 at the image margin or at a pixel of crossing number 3 or more,
    // 0 at a line end, 1 after the step limit, 2 at a pixel of crossing number 2 or on a point
    // of an earlier branch (a loop).
    int32_t Status;
    int32_t Direction; // from the branch point to the last recorded point (-1 when none)
};

// The branches of one branch point, in tracing order.
struct VBranchTrace {
    int32_t X;
    int32_t Y;
    VBranchRecord Branch[3];
    // fold(D0 - D1), fold(D1 - D2), fold(D0 - D2) of the branch directions; -1 unless three
    // branches were traced.
    int32_t Angles[3];
    int32_t BranchCount; // 0..3
};

// Traces up to three branches of (x, y), each at most maxSteps steps (held to the record
// size), and fills trace. Traced pixels are erased while tracing; at the end every recorded
// point is set to 0 when restore is non-zero, else to 255.
void VTraceEyeBranches(int32_t width, int32_t height, VImage2D image, int32_t x, int32_t y,
                       VBranchTrace* trace, uint32_t restore, int32_t maxSteps);

// 1 when the angles of a three-branch trace look like a straight line with a side branch,
// 2 when they look like the end of a bridge, else -1.
int32_t VClassifyBranchAngles(const VBranchTrace* trace, uint8_t dir1, uint8_t dir2, uint8_t dir3,
                              uint8_t dir4, uint8_t dir5);

// Looks at the branch point (x, y) and opens a closed loop, turns a small triangle into a
// three-armed star, or removes a bridge or a short link to a second branch point.
void VEliminateEye(int32_t width, int32_t height, VImage2D image, int32_t x, int32_t y,
                   int32_t traceLength, uint8_t dir1, uint8_t dir2, uint8_t dir3, uint8_t dir4,
                   uint8_t dir5, int32_t length1, int32_t length2, int32_t length3, int32_t lengthT,
                   uint8_t dirDiff);

// VEliminateEye at every pixel at least 21 pixels inside the image whose orientation byte has
// the bad-area bit 7 clear, row by row; images up to 42 pixels across are left alone.
void VEyesElimination(int32_t width, int32_t height, VImage2D image, const VImage2D orientation,
                      int32_t traceLength, uint8_t dir1, uint8_t dir2, uint8_t dir3, uint8_t dir4,
                      uint8_t dir5, int32_t length1, int32_t length2, int32_t length3,
                      int32_t lengthT, uint8_t dirDiff);
