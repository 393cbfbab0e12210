#include "extractor/VEyesElimination.h"

#include "extractor/VSkeletonTrace.h"
#include "extractor/VSkeletonize.h"

namespace {

constexpr int32_t kMargin = 21;

// The two branches other than branch k, in the pair table's order.
constexpr int32_t kOthers[3][2] = {{1, 2}, {0, 2}, {0, 1}};

inline bool SamePoint(int32_t xa, int32_t ya, int32_t xb, int32_t yb) {
    return xa == xb && ya == yb;
}

// Needs a Count of at least 1.
inline int32_t EndX(const VBranchRecord& b) {
    return b.Xs[b.Count - 1];
}

inline int32_t EndY(const VBranchRecord& b) {
    return b.Ys[b.Count - 1];
}

// Sets points first .. last - 1 of a branch to value.
void PaintPoints(VImage2D image, const VBranchRecord& b, int32_t first, int32_t last,
                 uint8_t value) {
    for (int32_t i = first; i < last; ++i) {
        image[b.Ys[i]][b.Xs[i]] = value;
    }
}

void PaintBranch(VImage2D image, const VBranchRecord& b, uint8_t value) {
    PaintPoints(image, b, 0, b.Count, value);
}

void PaintBranches(VImage2D image, const VBranchTrace& trace, uint8_t value) {
    for (int32_t k = 0; k < trace.BranchCount; ++k) {
        PaintBranch(image, trace.Branch[k], value);
    }
}

// True when (x, y) is point i >= 2 of one of the first k branches.
bool OnEarlierBranch(const VBranchTrace& trace, int32_t k, int32_t x, int32_t y) {
    for (int32_t e = 0; e < k; ++e) {
        const VBranchRecord& b = trace.Branch[e];
        for (int32_t i = 2; i < b.Count; ++i) {
            if (SamePoint(b.Xs[i], b.Ys[i], x, y)) {
                return true;
            }
        }
    }
    return false;
}

bool ContainsPoint(const VBranchRecord& b, int32_t x, int32_t y) {
    for (int32_t i = 0; i < b.Count; ++i) {
        if (SamePoint(b.Xs[i], b.Ys[i], x, y)) {
            return true;
        }
    }
    return false;
}

// Restoring after a bridge or a short link: the first points of S1's two other branches and
// all of S2's two branches other than j* come back.
void RestoreAround(VImage2D image, const VBranchTrace& s1, int32_t k, const VBranchTrace& s2,
                   int32_t jStar, int32_t lengthT) {
    // Point 0 of these branches is the branch point itself, so painting them also brings back the
    // end pixels a removed bridge took with it.
    for (const int32_t m : kOthers[k]) {
        const VBranchRecord& b = s1.Branch[m];
        PaintPoints(image, b, 0, b.Count < lengthT ? b.Count : lengthT, 0);
    }
    for (const int32_t j : kOthers[jStar]) {
        PaintBranch(image, s2.Branch[j], 0);
    }
}

} // namespace

namespace {

// Traces branch k of the branch point (x, y) into trace->Branch[k], clearing its pixels as it
// goes. Returns false when no branch is left at the branch point (trace->BranchCount := k).
bool TraceEyeBranch(int32_t width, int32_t height, VImage2D image, int32_t x, int32_t y,
                    VBranchTrace* trace, int32_t k, int32_t maxSteps) {
    VBranchRecord& b = trace->Branch[k];
    uint8_t ring[9];
    int32_t cx = x;
    int32_t cy = y;
    uint8_t* aside[2] = {nullptr, nullptr};
    uint8_t noted[2] = {0, 0};
    bool twoSides = false;
    bool finished = false;
    int32_t step = 0;
    for (; step < maxSteps; ++step) {
        if (cx < 2 || cx > width - 3 || cy < 2 || cy > height - 3) {
            finished = true; // at the image margin; Status stays -1
            break;
        }
        const int32_t c = VCrossingNumber(image, cy, cx, ring);
        if (c == 0 && step == 0) {
            trace->BranchCount = k; // no branch left at the branch point
            break;
        }
        b.Xs[b.Count] = cx;
        b.Ys[b.Count] = cy;
        ++b.Count;
        if (k > 0 && OnEarlierBranch(*trace, k, cx, cy)) {
            image[cy][cx] = 255;
            b.Status = 2;
            finished = true;
            break;
        }
        if (c != 1 && step > 1) {
            b.Status = c == 0 ? 0 : (c == 2 ? 2 : -1);
            finished = true;
            break;
        }
        if (step == 0) {
            // Two line pixels side by side around the branch point (N and E, E and S, S
            // and W, or W and N).
            const bool n = ring[0] == 0, e = ring[2] == 0, s = ring[4] == 0, w = ring[6] == 0;
            twoSides = (n && e) || (e && s) || (s && w) || (w && n);
        }
        image[cy][cx] = 255;
        const int32_t px = cx;
        const int32_t py = cy;
        VStepToFirstLinePixel(ring, &cx, &cy);
        if (step == 0 && twoSides) {
            // Keeps the second step from turning into the neighbouring branch.
            if (cx == px && cy != py) {
                aside[0] = &image[y][x - 1];
                aside[1] = &image[y][x + 1];
            } else if (cy == py && cx != px) {
                aside[0] = &image[y - 1][x];
                aside[1] = &image[y + 1][x];
            }
            if (aside[0] != nullptr) {
                noted[0] = *aside[0];
                noted[1] = *aside[1];
                *aside[0] = 255;
                *aside[1] = 255;
            }
        } else if (step == 1 && aside[0] != nullptr) {
            *aside[0] = noted[0];
            *aside[1] = noted[1];
            aside[0] = aside[1] = nullptr;
        }
    }
    if (aside[0] != nullptr) {
        *aside[0] = noted[0];
        *aside[1] = noted[1];
    }
    if (trace->BranchCount == k) {
        return false;
    }
    if (!finished && step >= maxSteps) {
        b.Status = 1;
    }
    return true;
}

// The traced branches painted back (restore) or left cleared, each branch's direction from
// the branch point to its end, and with three branches the angles between them.
void FinishEyeTrace(VImage2D image, VBranchTrace* trace, int32_t x, int32_t y, uint32_t restore) {
    PaintBranches(image, *trace, restore != 0 ? 0 : 255);
    for (int32_t k = 0; k < trace->BranchCount; ++k) {
        VBranchRecord& b = trace->Branch[k];
        if (b.Count > 0) {
            b.Direction = VDirectionBetweenPoints(x, y, EndX(b), EndY(b));
        }
    }
    if (trace->BranchCount == 3) {
        const int32_t d0 = trace->Branch[0].Direction;
        const int32_t d1 = trace->Branch[1].Direction;
        const int32_t d2 = trace->Branch[2].Direction;
        trace->Angles[0] = VFold(d0 - d1);
        trace->Angles[1] = VFold(d1 - d2);
        trace->Angles[2] = VFold(d0 - d2);
    } else {
        trace->Angles[0] = trace->Angles[1] = trace->Angles[2] = -1;
    }
}

} // namespace

void VTraceEyeBranches(int32_t width, int32_t height, VImage2D image, int32_t x, int32_t y,
                       VBranchTrace* trace, uint32_t restore, int32_t maxSteps) {
    // A record holds 30 points, one per step at most.
    if (maxSteps > kVBranchRecordPoints) {
        maxSteps = kVBranchRecordPoints;
    }
    trace->X = x;
    trace->Y = y;
    trace->BranchCount = 3;
    for (VBranchRecord& b : trace->Branch) {
        b.Count = 0;
        b.Status = -1;
        b.Direction = -1;
    }
    for (int32_t k = 0; k < 3; ++k) {
        if (!TraceEyeBranch(width, height, image, x, y, trace, k, maxSteps)) {
            break;
        }
    }
    FinishEyeTrace(image, trace, x, y, restore);
}

// Compares the largest angle with the other two. Result 1 needs it above dir1 and both others
// strictly between dir4 and dir3: with dir1 100, dir4 20 and dir3 80, angles of 110, 50 and 60
// qualify. Result 2 uses dir2 and dir5 in the same way, and a shape that fits both gives 1. Angles
// of -1 from an incomplete trace pass neither test.
int32_t VClassifyBranchAngles(const VBranchTrace* trace, uint8_t dir1, uint8_t dir2, uint8_t dir3,
                              uint8_t dir4, uint8_t dir5) {
    int32_t largest = 0;
    if (trace->Angles[largest] < trace->Angles[1]) {
        largest = 1;
    }
    if (trace->Angles[largest] < trace->Angles[2]) {
        largest = 2;
    }
    const int32_t m = trace->Angles[largest];
    const int32_t a = trace->Angles[kOthers[largest][0]];
    const int32_t b = trace->Angles[kOthers[largest][1]];
    if (m > dir1 && dir4 < a && a < dir3 && dir4 < b && b < dir3) {
        return 1;
    }
    if (m > dir2 && dir5 < a && a < dir2 && dir5 < b && b < dir2) {
        return 2;
    }
    return -1;
}

namespace {

// The thresholds VEliminateEye applies, as its caller passes them.
struct EyeLimits {
    int32_t TraceLength;
    uint8_t Dir[5]; // dir1 .. dir5
    int32_t Length1;
    int32_t Length2;
    int32_t Length3;
    int32_t LengthT;
    uint8_t DirDiff;
};

int32_t Classify(const VBranchTrace& trace, const EyeLimits& limits) {
    return VClassifyBranchAngles(&trace, limits.Dir[0], limits.Dir[1], limits.Dir[2], limits.Dir[3],
                                 limits.Dir[4]);
}

// A closed loop is two branches of S1 ending on one pixel: it opens on its longer side and
// everything else comes back. Returns false when there is no such pair (the last pair found
// counts).
bool OpenClosedLoop(VImage2D image, const VBranchTrace& s1) {
    static constexpr int32_t kPairs[3][2] = {{0, 1}, {1, 2}, {2, 0}};
    int32_t loop = -1;
    for (int32_t p = 0; p < 3; ++p) {
        const VBranchRecord& a = s1.Branch[kPairs[p][0]];
        const VBranchRecord& b = s1.Branch[kPairs[p][1]];
        if (SamePoint(EndX(a), EndY(a), EndX(b), EndY(b))) {
            loop = p;
        }
    }
    if (loop < 0) {
        return false;
    }
    const int32_t first = kPairs[loop][0];
    const int32_t second = kPairs[loop][1];
    const int32_t longer = s1.Branch[second].Count > s1.Branch[first].Count ? second : first;
    for (int32_t k = 0; k < 3; ++k) {
        if (k != longer) {
            PaintBranch(image, s1.Branch[k], 0);
        }
    }
    return true;
}

// Triangle B, J, E (branch k of S1 from B to J, another branch of S1 from B to E, a branch of
// S2 from J to E): replaced by a star from its centroid to the three corners. Returns false
// when branch k is no side of such a triangle.
bool ReplaceTriangle(VImage2D image, const VBranchTrace& s1, int32_t k, const VBranchTrace& s2,
                     int32_t x, int32_t y) {
    const VBranchRecord& bk = s1.Branch[k];
    const int32_t jx = EndX(bk);
    const int32_t jy = EndY(bk);
    for (const int32_t m : kOthers[k]) {
        const VBranchRecord& bm = s1.Branch[m];
        const int32_t ex = EndX(bm);
        const int32_t ey = EndY(bm);
        for (int32_t j = 0; j < 3; ++j) {
            const VBranchRecord& bj = s2.Branch[j];
            if (!SamePoint(EndX(bj), EndY(bj), ex, ey)) {
                continue;
            }
            PaintBranch(image, bk, 255);
            PaintBranch(image, bm, 255);
            PaintBranch(image, bj, 255);
            const int32_t cx = (jx + ex + x) / 3;
            const int32_t cy = (jy + ey + y) / 3;
            VDrawLine(cx, cy, jx, jy, image);
            VDrawLine(cx, cy, ex, ey, image);
            VDrawLine(cx, cy, x, y, image);
            return true;
        }
    }
    return false;
}

// j*: the branch of S2 that runs back along branch bk of S1 (it holds bk's middle point);
// 0 when none does.
int32_t BranchBack(const VBranchRecord& bk, const VBranchTrace& s2) {
    const int32_t mx = bk.Xs[bk.Count / 2];
    const int32_t my = bk.Ys[bk.Count / 2];
    for (int32_t j = 0; j < 3; ++j) {
        if (ContainsPoint(s2.Branch[j], mx, my)) {
            return j;
        }
    }
    return 0;
}

// Branch k of S1 joins the branch point (x, y) to the second branch point of S2. A bridge
// (short, both points shaped like a bridge's ends) is removed whole; a short link whose other
// branches run parallel at both ends is cut between its ends. Either way the two branch points
// are restored from their other branches. Returns false when it is neither.
bool RemoveBridgeOrLink(VImage2D image, const VBranchTrace& s1, int32_t k, const VBranchTrace& s2,
                        const EyeLimits& limits) {
    const VBranchRecord& bk = s1.Branch[k];
    const int32_t jStar = BranchBack(bk, s2);
    if (bk.Count < limits.Length2 && Classify(s1, limits) == 2 && Classify(s2, limits) == 2) {
        PaintBranch(image, bk, 255);
        RestoreAround(image, s1, k, s2, jStar, limits.LengthT);
        return true;
    }
    const VBranchRecord& o1 = s1.Branch[kOthers[k][0]];
    const VBranchRecord& o2 = s1.Branch[kOthers[k][1]];
    const VBranchRecord& p1 = s2.Branch[kOthers[jStar][0]];
    const VBranchRecord& p2 = s2.Branch[kOthers[jStar][1]];
    if (bk.Count <= limits.Length3 && VFold(o1.Direction - o2.Direction) <= limits.DirDiff &&
        VFold(p1.Direction - p2.Direction) <= limits.DirDiff) {
        PaintPoints(image, bk, 1, bk.Count - 1, 255);
        RestoreAround(image, s1, k, s2, jStar, limits.LengthT);
        return true;
    }
    return false;
}

} // namespace

void VEliminateEye(int32_t width, int32_t height, VImage2D image, int32_t x, int32_t y,
                   int32_t traceLength, uint8_t dir1, uint8_t dir2, uint8_t dir3, uint8_t dir4,
                   uint8_t dir5, int32_t length1, int32_t length2, int32_t length3, int32_t lengthT,
                   uint8_t dirDiff) {
    // Branches are traced only inside the 2-pixel margin; a branch point there has none.
    if (x < 2 || x > width - 3 || y < 2 || y > height - 3) {
        return;
    }
    uint8_t ring[9];
    if (image[y][x] != 0 || VCrossingNumber(image, y, x, ring) != 3) {
        return;
    }
    const EyeLimits limits{
        traceLength, {dir1, dir2, dir3, dir4, dir5}, length1, length2, length3, lengthT, dirDiff};
    VBranchTrace s1;
    VTraceEyeBranches(width, height, image, x, y, &s1, 0, traceLength);
    bool toSecondPoint = false;
    for (int32_t k = 0; k < s1.BranchCount; ++k) {
        toSecondPoint = toSecondPoint || s1.Branch[k].Status == 2;
    }
    if (s1.BranchCount != 3 || !toSecondPoint) {
        PaintBranches(image, s1, 0);
        return;
    }
    if (OpenClosedLoop(image, s1)) {
        return;
    }
    PaintBranches(image, s1, 0);
    int32_t shortBranches = 0;
    for (const VBranchRecord& b : s1.Branch) {
        shortBranches += b.Count <= length1;
    }
    for (int32_t k = 0; k < 3; ++k) {
        const VBranchRecord& bk = s1.Branch[k];
        if (bk.Status != 2) {
            continue;
        }
        VBranchTrace s2;
        VTraceEyeBranches(width, height, image, EndX(bk), EndY(bk), &s2, 1, traceLength);
        if (s2.BranchCount != 3) {
            return;
        }
        if (shortBranches >= 2 && ReplaceTriangle(image, s1, k, s2, x, y)) {
            return;
        }
        if (RemoveBridgeOrLink(image, s1, k, s2, limits)) {
            return;
        }
    }
}

void VEyesElimination(int32_t width, int32_t height, VImage2D image, const VImage2D orientation,
                      int32_t traceLength, uint8_t dir1, uint8_t dir2, uint8_t dir3, uint8_t dir4,
                      uint8_t dir5, int32_t length1, int32_t length2, int32_t length3,
                      int32_t lengthT, uint8_t dirDiff) {
    if (height - kMargin <= kMargin || width - kMargin <= kMargin) {
        return;
    }
    // Only branch points are handled (VEliminateEye checks again); the others are passed over
    // here without the call.
    uint8_t ring[9];
    for (int32_t y = kMargin; y < height - kMargin; ++y) {
        const uint8_t* orientationRow = orientation[y];
        const uint8_t* row = image[y];
        const int32_t end = width - kMargin;
        for (int32_t x = VNextZeroByte(row, kMargin, end); x < end;
             x = VNextZeroByte(row, x + 1, end)) {
            if ((orientationRow[x] & 0x80) == 0 && VCrossingNumber(image, y, x, ring) == 3) {
                VEliminateEye(width, height, image, x, y, traceLength, dir1, dir2, dir3, dir4, dir5,
                              length1, length2, length3, lengthT, dirDiff);
            }
        }
    }
}
