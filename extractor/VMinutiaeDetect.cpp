/*
 * Finds line ends and branch points on a skeleton, traces each one for a direction and stores
 * those that get one as minutiae. Detection runs in two passes: the first scans the rows and fills
 * the list, the second adds the optional values measured in clipped windows around each stored
 * position. The trace arrays are allocated once, shared by all traces and released before the
 * second pass.
 */
#include "extractor/VMinutiaeDetect.h"

#include "core/VError.h"
#include "core/VList.h"
#include "extractor/VSkeletonTrace.h"
#include "extractor/VSkeletonize.h"

namespace {

// The clipped window of radius r around (x, y) on one axis of size n: from x - r (or 0) to
// x + r (or n - 1). Empty (first > last) for a negative radius.
struct Span {
    int64_t First;
    int64_t Last;
};

// The sums and differences are formed in 64 bits, so a large radius cannot overflow. With n = 100
// and r = 5, x = 2 gives 0..7 and x = 98 gives 93..99.
inline Span Clip(int32_t x, int32_t r, int32_t n) {
    const int64_t first = x >= r ? int64_t{x} - r : 0;
    const int64_t last = int64_t{x} < int64_t{n} - r ? int64_t{x} + r : int64_t{n} - 1;
    return {first, last};
}

} // namespace

uint8_t VMinutiaQuality(int32_t width, int32_t height, const VImage2D coherence, int32_t x,
                        int32_t y, int32_t window) {
    const Span columns = Clip(x, window, width);
    const Span rows = Clip(y, window, height);
    int64_t sum = 0;
    int64_t n = 0;
    for (int64_t j = rows.First; j <= rows.Last; ++j) {
        const uint8_t* row = coherence[j];
        for (int64_t i = columns.First; i <= columns.Last; ++i) {
            sum += row[i];
        }
        // An empty column span would otherwise add zero or a negative count to n.
        if (columns.Last >= columns.First) {
            n += columns.Last - columns.First + 1;
        }
    }
    if (n == 0) {
        return 1;
    }
    // This is mean * 100 / 255 plus one half, kept in integers. A mean of 128 gives 50, a mean of
    // 255 gives 100, and a mean of 1 rounds to 0 and is raised to 1.
    const int64_t quality = (255 * n + 200 * sum) / (510 * n);
    return static_cast<uint8_t>(quality == 0 ? 1 : quality);
}

uint8_t VMinutiaCurvature(int32_t width, int32_t height, const VImage2D orientation, int32_t x,
                          int32_t y, int32_t window) {
    // Read before any clipping, so (x, y) must lie inside the image even when the window is empty.
    // The mask keeps orientations in 0..127.
    const int32_t o = orientation[y][x] & 0x7F;
    const Span columns = Clip(x, window, width);
    const Span rows = Clip(y, window, height);
    int64_t sum = 0;
    int64_t n = 0;
    for (int64_t j = rows.First; j <= rows.Last; ++j) {
        const uint8_t* row = orientation[j];
        for (int64_t i = columns.First; i <= columns.Last; ++i) {
            int32_t d = o - (row[i] & 0x7F);
            d = d < 0 ? -d : d;
            // Orientations wrap at 128, so the shorter way round counts: 120 and 4 differ by 116,
            // which becomes 12. No difference exceeds 64.
            sum += d > 64 ? 128 - d : d;
        }
        if (columns.Last >= columns.First) {
            n += columns.Last - columns.First + 1;
        }
    }
    if (n == 0) {
        return 0;
    }
    // The mean is at most 64, so the scaled value fits a byte; a mean of 16 gives 63.
    return static_cast<uint8_t>(255 * sum / (64 * n));
}

VResult VMinutiaeDetect(int32_t width, int32_t height, VImage2D skeleton,
                        const VImage2D orientation, const VImage2D coherence, const VImage2D g,
                        VSubRecord* subRecord, int32_t lineTraceLength, int32_t endMinLength,
                        int32_t branchMinLength, uint32_t useDistance, uint32_t useBranchHeuristics,
                        int32_t qualityWindow, int32_t curvatureWindow) {
    VErrorClear();
    // One pair of trace arrays for every end and branch point, taken before anything changes.
    const int64_t lineEntries = VTraceCapacity(width, height, lineTraceLength, useDistance, 1);
    // Ends and branch points ask for different capacities; the larger one lets the same arrays
    // serve both.
    const int64_t branchEntries = VTraceCapacity(width, height, lineTraceLength, useDistance, 3);
    VTraceWork work;
    VResult result =
        VTraceWorkAlloc(lineEntries > branchEntries ? lineEntries : branchEntries, &work);
    if (V_FAILED(result)) {
        return result;
    }
    VList<VMinutia>& minutiae = subRecord->Minutiae;
    // Cleared only after the allocation has succeeded, so that a failure there leaves the old
    // minutiae in place.
    minutiae.Count = 0;
    // The traces put back every pixel they erase, so the skeleton is the same before each
    // candidate: the crossing numbers of a whole stretch of a row are taken first, in a loop
    // that vectorizes, and only the ends and branch points among them are traced.
    constexpr int32_t kStretch = 256;
    uint8_t crossingsOf[kStretch];
    // A margin of two pixels is left out on every side, so an image narrower or lower than 5
    // pixels gives no minutiae.
    for (int32_t y = 2; y < height - 2; ++y) {
        const uint8_t* orientationRow = orientation[y];
        const int32_t end = width - 2;
        for (int32_t x0 = 2; x0 < end; x0 += kStretch) {
            const int32_t x1 = end - x0 > kStretch ? x0 + kStretch : end;
            if (!VMarkLineEndsAndBranches(skeleton, orientationRow, y, x0, x1, true, crossingsOf)) {
                continue;
            }
            // Offsets in crossingsOf count from x0, hence the shifts both ways. Each search
            // resumes one past the last hit, and the loop ends once the result reaches x1.
            for (int32_t x = VNextNonZeroByte(crossingsOf, 0, x1 - x0) + x0; x < x1;
                 x = VNextNonZeroByte(crossingsOf, x - x0 + 1, x1 - x0) + x0) {
                const int32_t crossings = crossingsOf[x - x0];
                int32_t direction = -1;
                int32_t type = 0;
                if (crossings == 1) {
                    type = 1;
                    direction = VTraceDirectionWith(width, height, skeleton, y, x, lineTraceLength,
                                                    endMinLength, useDistance, &work);
                } else if (crossings == 3) {
                    type = 2;
                    direction = VBifurcationDirectionWith(width, height, skeleton, y, x,
                                                          lineTraceLength, branchMinLength,
                                                          useDistance, useBranchHeuristics, &work);
                }
                // A direction of -1 drops the candidate, whether a trace returned it or the
                // crossing number was neither 1 nor 3.
                if (direction == -1) {
                    continue;
                }
                // Coordinates are stored in 16 bits. The last three values are defaults, which
                // stay when the second pass has no input for them.
                const VMinutia minutia = {static_cast<uint16_t>(x),
                                          static_cast<uint16_t>(y),
                                          type,
                                          static_cast<uint8_t>(direction),
                                          0,
                                          255,
                                          255};
                result =
                    VListAdd(minutiae, minutia, u"(pSubRecord->Minutiae).Count is less than zero");
                if (V_FAILED(result)) {
                    // The arrays belong to this call, so this early return has to release them as
                    // well.
                    VTraceWorkFree(&work);
                    return result;
                }
            }
        }
    }
    VTraceWorkFree(&work);
    // The optional values depend only on a minutia's position and the input maps, so they can wait
    // until the list is complete.
    for (int32_t i = 0; i < minutiae.Count; ++i) {
        VMinutia& m = minutiae.Items[i];
        if (coherence != nullptr) {
            m.Quality = VMinutiaQuality(width, height, coherence, m.X, m.Y, qualityWindow);
        }
        // A window of 0 is still a measurement: it covers just the centre and gives 0. Only a
        // negative window leaves the default.
        if (curvatureWindow >= 0) {
            m.Curvature = VMinutiaCurvature(width, height, orientation, m.X, m.Y, curvatureWindow);
        }
        if (g != nullptr) {
            m.G = g[m.Y][m.X];
        }
    }
    return V_OK;
}
