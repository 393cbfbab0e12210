/*
 * Follows thin ridge lines, drawn as 0 on a background of 255, and turns the path taken into
 * direction bytes. A trace erases what it walks over and notes it in the ys and xs arrays, and
 * whoever calls VTraceLine or VTraceBranches has to put the pixels back from that record.
 * VTraceLine serves single lines and the joining of broken ones in VLinesElimination,
 * VTraceBranches the three arms of a branch point. The functions ending in With work in arrays
 * supplied by the caller, while their counterparts allocate them for one call.
 */
#include "extractor/VSkeletonTrace.h"

#include "core/VError.h"
#include "core/VMemory.h"
#include "extractor/VSkeletonize.h"

namespace {

// Keeps 3 x maxLength^2 far from overflowing 64 bits; no image needs more entries.
constexpr int64_t kStepLimitCeiling = int64_t{1} << 60;

inline int64_t Distance2(int32_t x, int32_t y, int32_t x0, int32_t y0) {
    const int64_t dx = static_cast<int64_t>(x) - x0;
    const int64_t dy = static_cast<int64_t>(y) - y0;
    return dx * dx + dy * dy;
}

// In distance mode the straight-line distance from the start counts, otherwise the steps. A path
// of 4 steps ending 3 columns and 4 rows away reaches a maxLength of 5 by distance, since 25 >=
// 25, but not by steps.
inline bool LengthReached(int64_t steps, int32_t x, int32_t y, int32_t x0, int32_t y0,
                          int32_t maxLength, uint32_t useDistance) {
    if (useDistance != 0) {
        return Distance2(x, y, x0, y0) >= static_cast<int64_t>(maxLength) * maxLength;
    }
    return steps >= maxLength;
}

inline bool TooShort(int64_t steps, int32_t x, int32_t y, int32_t x0, int32_t y0, int32_t minLength,
                     uint32_t useDistance) {
    if (useDistance != 0) {
        return Distance2(x, y, x0, y0) < static_cast<int64_t>(minLength) * minLength;
    }
    return steps < minLength;
}

inline bool InsideBand(int32_t width, int32_t height, int32_t x, int32_t y) {
    return y >= 1 && x >= 1 && y < height - 1 && x < width - 1;
}

// Walks the digital segment from (xa, ya) towards (xb, yb): visit(x, y) for each point, the
// start first and the end left out; a false return ends the walk. Nothing when they coincide.
template <class Visit>
inline void WalkSegment(int32_t xa, int32_t ya, int32_t xb, int32_t yb, Visit visit) {
    const int64_t dx = static_cast<int64_t>(xb) - xa;
    const int64_t dy = static_cast<int64_t>(yb) - ya;
    const int64_t adx = dx < 0 ? -dx : dx;
    const int64_t ady = dy < 0 ? -dy : dy;
    const bool majorX = adx > ady;
    const int64_t major = majorX ? dx : dy;
    const int64_t minor = majorX ? dy : dx;
    if (major == 0) {
        return; // the two points coincide: no segment, and no division by zero
    }
    const int64_t length = major < 0 ? -major : major;
    // From (0, 0) to (5, 2) the slope is 40: the error runs 40, 80, 20, 60 and the minor
    // coordinate moves after the second and the fourth step, so the points are (0, 0), (1, 0), (2,
    // 1), (3, 1) and (4, 2).
    const int64_t slope = minor * 100 / length; // hundredths of a pixel per step, truncated
    const int32_t step = major > 0 ? 1 : -1;
    int64_t error = 0;
    int32_t a = majorX ? xa : ya; // major coordinate
    int32_t b = majorX ? ya : xa; // minor coordinate
    const int32_t end = majorX ? xb : yb;
    while (a != end) {
        if (!(majorX ? visit(a, b) : visit(b, a))) {
            return;
        }
        error += slope;
        if (error >= 50) {
            ++b;
            error -= 100;
        }
        if (error <= -50) {
            --b;
            error += 100;
        }
        a += step;
    }
}

// Sets every recorded pixel back to 0 and empties the record.
void RestoreRecord(VImage2D image, const int32_t* ys, const int32_t* xs, int32_t* count) {
    // Writing 0 fits both uses in this file: it brings back erased line pixels and, for points
    // added by VLinePoints, draws new ones. A pixel recorded twice does no harm.
    for (int32_t i = 0; i < *count; ++i) {
        image[ys[i]][xs[i]] = 0;
    }
    *count = 0;
}

inline int64_t MinI64(int64_t a, int64_t b) {
    return a < b ? a : b;
}

inline int64_t MaxI64(int64_t a, int64_t b) {
    return a > b ? a : b;
}

} // namespace

// Erasing the pixel before moving on keeps a trace from turning back. ring must hold the
// neighbours of the current pixel, as VCrossingNumber has just filled it. There is no room check:
// the caller's step limit has to keep *count inside the arrays.
void VTraceStep(VImage2D image, int32_t* y, int32_t* x, const uint8_t ring[9], int32_t* ys,
                int32_t* xs, int32_t* count) {
    image[*y][*x] = 255;
    ys[*count] = *y;
    xs[*count] = *x;
    ++*count;
    VStepToFirstLinePixel(ring, x, y);
}

// Expects to start on a line end. The trace stops at the length, at the image border, at a branch
// or at the line's last pixel, and the pixel it stops on is not erased. The others stay erased on
// return, also when the result is -1, so the caller restores them from ys and xs.
int32_t VTraceLine(int32_t width, int32_t height, VImage2D image, int32_t y, int32_t x,
                   int32_t maxLength, int32_t minLength, int64_t stepLimit, uint32_t useDistance,
                   int32_t* ys, int32_t* xs, int32_t* count) {
    const int32_t x0 = x;
    const int32_t y0 = y;
    int64_t steps = 0;
    uint8_t ring[9];
    while (stepLimit > steps) {
        if (LengthReached(steps, x, y, x0, y0, maxLength, useDistance) ||
            !InsideBand(width, height, x, y) || VCrossingNumber(image, y, x, ring) != 1) {
            break;
        }
        VTraceStep(image, &y, &x, ring, ys, xs, count);
        ++steps;
    }
    if (TooShort(steps, x, y, x0, y0, minLength, useDistance)) {
        return -1;
    }
    return VDirectionBetweenPoints(x0, y0, x, y);
}

// A line can wind about before it gets maxLength away, so distance mode allows maxLength squared
// steps: 400 for a length of 20, against 20 in step mode. The result covers the given number of
// branches together.
int64_t VTraceStepLimit(int32_t maxLength, uint32_t useDistance, int32_t branches) {
    int64_t limit =
        useDistance != 0 ? static_cast<int64_t>(maxLength) * maxLength : MaxI64(maxLength, 0);
    limit = MinI64(limit, kStepLimitCeiling);
    return limit * branches;
}

int64_t VTraceCapacity(int32_t width, int32_t height, int32_t maxLength, uint32_t useDistance,
                       int32_t branches) {
    const int64_t pixels = MaxI64(width, 0) * MaxI64(height, 0);
    // With several branches, the first three steps of each go on whatever the crossing number and
    // may record a pixel again, such as the branch point: 3 x 3 = 9 extra entries.
    const int64_t repeats = branches > 1 ? 9 : 1;
    return MinI64(VTraceStepLimit(maxLength, useDistance, branches), pixels + repeats);
}

VResult VTraceWorkAlloc(int64_t capacity, VTraceWork* work) {
    work->Ys = nullptr;
    work->Xs = nullptr;
    work->Capacity = 0;
    // Both arrays in one block: the rows, then the columns.
    const uint64_t entries = static_cast<uint64_t>(MaxI64(capacity, 1));
    int32_t* block = nullptr;
    const VResult result = VAllocArray<int32_t>(2 * entries, &block);
    if (V_FAILED(result)) {
        return result;
    }
    work->Ys = block;
    work->Xs = block + entries;
    work->Capacity = MaxI64(capacity, 0);
    return V_OK;
}

void VTraceWorkFree(VTraceWork* work) {
    // Xs points into the block that Ys owns, so this one call releases both, and a VTraceWork cut
    // out of a larger block must not be passed here.
    VFree(work->Ys);
    work->Ys = nullptr;
    work->Xs = nullptr;
    work->Capacity = 0;
}

// (y, x) has to be a line pixel: once a step has been taken, the restore writes 0 there whatever
// it held before. The image is then as it was on entry, whichever way the trace ended.
int32_t VTraceDirectionWith(int32_t width, int32_t height, VImage2D image, int32_t y, int32_t x,
                            int32_t maxLength, int32_t minLength, uint32_t useDistance,
                            const VTraceWork* work) {
    // Held to the arrays; a trace can never take more steps than the image has pixels.
    const int64_t stepLimit = MinI64(VTraceStepLimit(maxLength, useDistance, 1), work->Capacity);
    int32_t count = 0;
    const int32_t direction = VTraceLine(width, height, image, y, x, maxLength, minLength,
                                         stepLimit, useDistance, work->Ys, work->Xs, &count);
    RestoreRecord(image, work->Ys, work->Xs, &count);
    return direction;
}

VResult VTraceDirection(int32_t width, int32_t height, VImage2D image, int32_t y, int32_t x,
                        int32_t maxLength, int32_t minLength, uint32_t useDistance,
                        int32_t* direction) {
    VErrorClear();
    VTraceWork work;
    const VResult result =
        VTraceWorkAlloc(VTraceCapacity(width, height, maxLength, useDistance, 1), &work);
    if (V_FAILED(result)) {
        return result;
    }
    *direction =
        VTraceDirectionWith(width, height, image, y, x, maxLength, minLength, useDistance, &work);
    VTraceWorkFree(&work);
    return V_OK;
}

// Appends behind the entries already counted; the arrays need room for max(|xb - xa|, |yb - ya|)
// more. The coordinates come as y, x here, unlike in VDrawLine.
void VLinePoints(int32_t ya, int32_t xa, int32_t yb, int32_t xb, int32_t* ys, int32_t* xs,
                 int32_t* count) {
    WalkSegment(xa, ya, xb, yb, [&](int32_t x, int32_t y) {
        ys[*count] = y;
        xs[*count] = x;
        ++*count;
        return true;
    });
}

// The end pixels are not tested: the first is skipped here and WalkSegment leaves out the last.
// Coinciding points count as a hit, so a line end is not joined to itself. Both points must lie in
// the image, as no bounds are checked.
int32_t VLineHitsRidge(int32_t xa, int32_t ya, int32_t xb, int32_t yb, const VImage2D image) {
    if (xa == xb && ya == yb) {
        return 1;
    }
    int32_t hit = 0;
    bool first = true;
    WalkSegment(xa, ya, xb, yb, [&](int32_t x, int32_t y) {
        if (!first && image[y][x] == 0) {
            hit = 1;
            return false;
        }
        first = false;
        return true;
    });
    return hit;
}

void VDrawLine(int32_t xa, int32_t ya, int32_t xb, int32_t yb, VImage2D image) {
    if (xa == xb && ya == yb) {
        return;
    }
    WalkSegment(xa, ya, xb, yb, [&](int32_t x, int32_t y) {
        image[y][x] = 0;
        return true;
    });
    image[yb][xb] = 0;
}

// Joins two line ends, E1 and E2, across a gap. E1's traced line stays erased while the window is
// searched, so those pixels neither block the gap nor turn up as E2. The first E2 in row order
// that passes is taken, not the nearest.
VResult VLinesElimination(int32_t width, int32_t height, VImage2D image, const VImage2D orientation,
                          int32_t traceLength, int32_t minLength, uint32_t useDistance,
                          int32_t window, uint8_t dirDiff) {
    VErrorClear();
    // The record holds E1's trace and then the segment to E2, which lies in the window and in
    // the image. Every array is taken before the first pixel is touched.
    const int64_t traceEntries = VTraceCapacity(width, height, traceLength, useDistance, 1);
    const int64_t segmentEntries = MinI64(2 * MaxI64(window, 0), MaxI64(MaxI64(width, height), 0));
    // One block holds both: the record's entries, then those of E2's traces.
    const int64_t recordEntries = traceEntries + segmentEntries;
    VTraceWork block;
    const VResult result = VTraceWorkAlloc(recordEntries + traceEntries, &block);
    if (V_FAILED(result)) {
        return result;
    }
    // Two slices of one block, not to be freed on their own. They are separate because E2 is
    // traced while E1's entries are still needed.
    const VTraceWork record{block.Ys, block.Xs, recordEntries};
    const VTraceWork work{block.Ys + recordEntries, block.Xs + recordEntries, traceEntries};
    const int64_t stepLimit = traceEntries;
    uint8_t ring[9];
    // Line ends are marked a stretch of a row at a time. Tracing and searching put back every
    // pixel they erase, so the marks hold until a join draws a gap: then the rest of the
    // stretch is marked again.
    constexpr int32_t kStretch = 256;
    uint8_t ends[kStretch];
    for (int32_t y = 1; y < height - 1; ++y) {
        const int32_t end = width - 1;
        for (int32_t x0 = 1; x0 < end; x0 += kStretch) {
            const int32_t x1 = end - x0 > kStretch ? x0 + kStretch : end;
            if (!VMarkLineEndsAndBranches(image, orientation[y], y, x0, x1, false, ends)) {
                continue;
            }
            for (int32_t x = VNextNonZeroByte(ends, 0, x1 - x0) + x0; x < x1;
                 x = VNextNonZeroByte(ends, x - x0 + 1, x1 - x0) + x0) {
                int32_t count = 0;
                const int32_t d1 = VTraceLine(width, height, image, y, x, traceLength, minLength,
                                              stepLimit, useDistance, record.Ys, record.Xs, &count);
                bool joined = false;
                if (d1 != -1) {
                    const int32_t top = static_cast<int32_t>(MaxI64(1, int64_t{y} - window));
                    const int32_t bottom =
                        static_cast<int32_t>(MinI64(height - 2, int64_t{y} + window));
                    const int32_t left = static_cast<int32_t>(MaxI64(1, int64_t{x} - window));
                    const int32_t right =
                        static_cast<int32_t>(MinI64(width - 2, int64_t{x} + window));
                    for (int32_t y2 = top; y2 <= bottom && !joined; ++y2) {
                        const uint8_t* row2 = image[y2];
                        for (int32_t x2 = VNextZeroByte(row2, left, right + 1); x2 <= right;
                             x2 = VNextZeroByte(row2, x2 + 1, right + 1)) {
                            if (VCrossingNumber(image, y2, x2, ring) != 1 ||
                                VLineHitsRidge(x, y, x2, y2, image) != 0) {
                                continue;
                            }
                            const int32_t d = VDirectionBetweenPoints(x, y, x2, y2);
                            // d1 and d2 point from the ends into their lines, so the gap has to
                            // lead away from both. For two pieces of one straight line, with d1 =
                            // 128, d = 0 and d2 = 0, both differences are half a turn. With
                            // dirDiff above 0 this also rejects the pixel where E1's trace
                            // stopped, which may now look like a line end: its direction from E1
                            // is d1 itself.
                            if (VFold(d - d1) < dirDiff) {
                                continue;
                            }
                            const int32_t d2 =
                                VTraceDirectionWith(width, height, image, y2, x2, traceLength,
                                                    minLength, useDistance, &work);
                            if (d2 == -1 || VFold(d2 - (d + 128) % 256) < dirDiff) {
                                continue;
                            }
                            // The gap's points join E1's record without being drawn yet; the
                            // restore below writes 0 to both at once. E2 is left out of the
                            // segment, being a line pixel already.
                            VLinePoints(y, x, y2, x2, record.Ys, record.Xs, &count);
                            joined = true;
                            break;
                        }
                    }
                }
                // Restores E1's line and, after a join, draws the gap up to E2.
                RestoreRecord(image, record.Ys, record.Xs, &count);
                if (joined && x + 1 < x1) {
                    VMarkLineEndsAndBranches(image, orientation[y], y, x + 1, x1, false,
                                             ends + (x + 1 - x0));
                }
            }
        }
    }
    VTraceWorkFree(&block);
    return V_OK;
}

// The three traces start from the same branch point. Arms walked earlier stay erased, so the next
// trace finds another one; restoring in between would send it down the first arm again. If an arm
// is too short, the function returns at once with -1 for it and those after it. As with
// VTraceLine, the caller restores the image.
void VTraceBranches(int32_t width, int32_t height, VImage2D image, int32_t y, int32_t x,
                    int32_t maxLength, int32_t minLength, int64_t stepLimit, uint32_t useDistance,
                    int32_t directions[3], int32_t* ys, int32_t* xs, int32_t* count) {
    const int32_t x0 = x;
    const int32_t y0 = y;
    directions[0] = directions[1] = directions[2] = -1;
    const bool inside = InsideBand(width, height, x0, y0);
    int64_t budget = stepLimit;
    // VCrossingNumber refills this before each step. Its call stands left of the && below so that
    // it also runs during the first three steps, where only the ring is needed.
    uint8_t ring[9];
    for (int k = 0; k < 3; ++k) {
        // B's side neighbours W, E, N, S; two of them are set aside during the second step.
        uint8_t* side[4] = {nullptr, nullptr, nullptr, nullptr};
        uint8_t noted[4] = {0, 0, 0, 0};
        if (inside) {
            side[0] = &image[y0][x0 - 1];
            side[1] = &image[y0][x0 + 1];
            side[2] = &image[y0 - 1][x0];
            side[3] = &image[y0 + 1][x0];
            for (int i = 0; i < 4; ++i) {
                // Noted anew for each arm, as a side neighbour may be background or already erased
                // by an earlier trace; putting back a plain 0 would invent line pixels.
                noted[i] = *side[i];
            }
        }
        // After a step from (10, 10) up to (10, 9), W (9, 10) and E (11, 10) touch the new pixel
        // diagonally and could draw the second step into another arm. A diagonal first step sets
        // nothing aside.
        int32_t aside = -1; // 0: W and E set aside, 2: N and S
        int32_t cx = x0;
        int32_t cy = y0;
        int64_t steps = 0;
        while (budget > steps) {
            if (LengthReached(steps, cx, cy, x0, y0, maxLength, useDistance) ||
                !InsideBand(width, height, cx, cy)) {
                break;
            }
            // The first three steps may leave the branch point, whose crossing number is 3.
            if (VCrossingNumber(image, cy, cx, ring) != 1 && steps > 2) {
                break;
            }
            const int32_t px = cx;
            const int32_t py = cy;
            VTraceStep(image, &cy, &cx, ring, ys, xs, count);
            ++steps;
            if (steps == 1) {
                // Keeps the second step from turning into a neighbouring branch.
                aside = cx == px ? 0 : (cy == py ? 2 : -1);
                if (aside >= 0) {
                    *side[aside] = 255;
                    *side[aside + 1] = 255;
                }
            } else if (steps == 2 && aside >= 0) {
                *side[aside] = noted[aside];
                *side[aside + 1] = noted[aside + 1];
                aside = -1;
            }
        }
        // The trace may have ended after one step, with the neighbours still set aside.
        if (aside >= 0) {
            *side[aside] = noted[aside];
            *side[aside + 1] = noted[aside + 1];
        }
        if (TooShort(steps, cx, cy, x0, y0, minLength, useDistance)) {
            directions[k] = -1;
            return;
        }
        directions[k] = VDirectionBetweenPoints(x0, y0, cx, cy);
        budget -= steps;
    }
}

namespace {

void BranchDirectionsWith(int32_t width, int32_t height, VImage2D image, int32_t y, int32_t x,
                          int32_t maxLength, int32_t minLength, uint32_t useDistance,
                          const VTraceWork* work, int32_t directions[3]) {
    const int64_t stepLimit = MinI64(VTraceStepLimit(maxLength, useDistance, 3), work->Capacity);
    int32_t count = 0;
    VTraceBranches(width, height, image, y, x, maxLength, minLength, stepLimit, useDistance,
                   directions, work->Ys, work->Xs, &count);
    RestoreRecord(image, work->Ys, work->Xs, &count);
}

// The mean direction of two directions (the shorter way round), rounded down.
int32_t MeanDirection(int32_t p, int32_t q) {
    const int32_t diff = p > q ? p - q : q - p;
    if (diff <= 128) {
        return (p + q) / 2;
    }
    // Half the shorter way is added to the larger value: for 250 and 10 the way is 16, and 250 + 8
    // = 258 wraps to 2.
    const int32_t half = (256 - diff) / 2;
    return ((p > q ? p : q) + half) % 256;
}

} // namespace

// Returns the direction midway between the two arms that lie closest together; the third arm only
// takes part in the checks. For 10, 120 and 136 the closest pair is 120 and 136, and the result is
// 128. One missing arm makes the result -1.
int32_t VBranchesDirection(const int32_t directions[3], uint32_t useHeuristics) {
    if (directions[0] == -1 || directions[1] == -1 || directions[2] == -1) {
        return -1;
    }
    const int32_t d0 = directions[0];
    const int32_t d1 = directions[1];
    const int32_t d2 = directions[2];
    const int32_t a12 = VFold(d2 - d1);
    const int32_t a01 = VFold(d1 - d0);
    const int32_t a02 = VFold(d2 - d0);
    int32_t p = d2;
    int32_t q = d1;
    int32_t closest = a12;
    if (a01 < closest) {
        p = d1;
        q = d0;
        closest = a01;
    }
    if (a02 < closest) {
        p = d2;
        q = d0;
        closest = a02;
    }
    int32_t largest = a12 > a01 ? a12 : a01;
    largest = largest > a02 ? largest : a02;
    // Refuses a pair of arms with the same direction, and three arms that lie within less than a
    // quarter turn (64 steps) of one another.
    if (useHeuristics != 0 && (closest == 0 || largest < 64)) {
        return -1;
    }
    return MeanDirection(p, q);
}

VResult VBranchDirections(int32_t width, int32_t height, VImage2D image, int32_t y, int32_t x,
                          int32_t maxLength, int32_t minLength, uint32_t useDistance,
                          int32_t directions[3]) {
    VErrorClear();
    VTraceWork work;
    const VResult result =
        VTraceWorkAlloc(VTraceCapacity(width, height, maxLength, useDistance, 3), &work);
    if (V_FAILED(result)) {
        return result;
    }
    BranchDirectionsWith(width, height, image, y, x, maxLength, minLength, useDistance, &work,
                         directions);
    VTraceWorkFree(&work);
    return V_OK;
}

// Allocates nothing, so one work area can serve many branch points. A capacity below the limit for
// three branches shortens the traces rather than failing.
int32_t VBifurcationDirectionWith(int32_t width, int32_t height, VImage2D image, int32_t y,
                                  int32_t x, int32_t maxLength, int32_t minLength,
                                  uint32_t useDistance, uint32_t useHeuristics,
                                  const VTraceWork* work) {
    int32_t directions[3];
    BranchDirectionsWith(width, height, image, y, x, maxLength, minLength, useDistance, work,
                         directions);
    return VBranchesDirection(directions, useHeuristics);
}

VResult VBifurcationDirection(int32_t width, int32_t height, VImage2D image, int32_t y, int32_t x,
                              int32_t maxLength, int32_t minLength, uint32_t useDistance,
                              uint32_t useHeuristics, int32_t* direction) {
    VErrorClear();
    int32_t directions[3];
    // After a failure *direction is left as it was; an undecided branch gives V_OK with -1
    // instead.
    const VResult result = VBranchDirections(width, height, image, y, x, maxLength, minLength,
                                             useDistance, directions);
    if (V_FAILED(result)) {
        return result;
    }
    *direction = VBranchesDirection(directions, useHeuristics);
    return V_OK;
}
