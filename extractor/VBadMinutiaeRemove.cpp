#include "extractor/VBadMinutiaeRemove.h"

#include "core/VError.h"
#include "core/VMemory.h"

namespace {

// True when the square x - e .. x + e by y - e .. y + e (inside the image) holds a bad-area
// pixel.
bool TouchesBadArea(const VImage2D orientation, int64_t x, int64_t y, int64_t e) {
    for (int64_t j = y - e; j <= y + e; ++j) {
        const uint8_t* row = orientation[j];
        for (int64_t i = x - e; i <= x + e; ++i) {
            if ((row[i] & 0x80) != 0) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

VResult VBadMinutiaeRemove(int32_t width, int32_t height, const VImage2D orientation,
                           VSubRecord* subRecord, int32_t distance, int32_t count,
                           int32_t twoDistance, int32_t edgeDistance, int32_t maxX, int32_t maxY) {
    VErrorClear();
    VList<VMinutia>& list = subRecord->Minutiae;
    const int32_t n = list.Count;
    if (n <= 0) {
        return V_OK;
    }
    int32_t* marked = nullptr;
    const VResult result = VCAllocArray<int32_t>(static_cast<uint64_t>(n), &marked);
    if (V_FAILED(result)) {
        return result;
    }
    const VMinutia* m = list.Items;
    // Crowding: marked minutiae still count as neighbours.
    const int64_t distance2 = static_cast<int64_t>(distance) * distance;
    for (int32_t i = 0; i < n; ++i) {
        int32_t neighbours = 0;
        for (int32_t j = 0; j < n; ++j) {
            const int64_t dx = int64_t{m[j].X} - m[i].X;
            const int64_t dy = int64_t{m[j].Y} - m[i].Y;
            neighbours += j != i && dx * dx + dy * dy < distance2;
        }
        if (neighbours > count) {
            marked[i] = 1;
        }
    }
    // Close pairs: both go; i keeps taking partners after it is marked itself.
    for (int32_t i = 0; i < n; ++i) {
        if (marked[i] != 0) {
            continue;
        }
        for (int32_t j = 0; j < n; ++j) {
            if (j == i || marked[j] != 0) {
                continue;
            }
            const int32_t dx = m[i].X > m[j].X ? m[i].X - m[j].X : m[j].X - m[i].X;
            const int32_t dy = m[i].Y > m[j].Y ? m[i].Y - m[j].Y : m[j].Y - m[i].Y;
            if (dy < twoDistance && dx < twoDistance) {
                marked[i] = 1;
                marked[j] = 1;
            }
        }
    }
    // Edges: the square around the minutia must lie in the image and in the good area.
    const int64_t e = edgeDistance;
    for (int32_t i = 0; i < n; ++i) {
        if (marked[i] != 0) {
            continue;
        }
        const int64_t x = m[i].X;
        const int64_t y = m[i].Y;
        if (x - e < 0 || y - e < 0 || x + e >= width || y + e >= height || x > maxX || y > maxY ||
            TouchesBadArea(orientation, x, y, e)) {
            marked[i] = 1;
        }
    }
    int32_t kept = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (marked[i] == 0) {
            list.Items[kept++] = list.Items[i];
        }
    }
    list.Count = kept;
    VFree(marked);
    return V_OK;
}
