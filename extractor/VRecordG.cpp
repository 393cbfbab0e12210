#include "extractor/VRecordG.h"

namespace {

inline uint32_t IsEdge(int32_t s) {
    return static_cast<uint32_t>(s - 9) <= 2286 - 9 ? 1 : 0;
}

} // namespace

uint8_t VComputeG(int32_t width, int32_t height, const VImage2D binary, const VImage2D a) {
    if (width < 2 || height < 2) {
        return 0;
    }
    uint64_t counted = 0, edges = 0;
    // Half-pixel row Y pairs pixel row Y / 2 with the row below (odd Y) or above (even Y);
    // half-pixel column X pairs X / 2 likewise. Only 1 <= X <= 2 width - 2 and
    // 1 <= Y <= 2 height - 2 are visited.
    for (int32_t Y = 1; Y <= 2 * height - 2; ++Y) {
        const int32_t y = Y / 2;
        const uint8_t* p = binary[y];
        const uint8_t* q = binary[(Y & 1) ? y + 1 : y - 1];
        const uint8_t* bad = a[y];
        uint32_t rowCounted = 0, rowEdges = 0;
        if ((bad[0] & 0x80) == 0) {
            rowCounted += 1;
            rowEdges += IsEdge(4 * p[0] + 2 * p[1] + 2 * q[0] + q[1]);
        }
        // Without branches: a bad pixel's two positions count nothing.
        for (int32_t x = 1; x < width - 1; ++x) {
            const uint32_t good = (bad[x] & 0x80) ? 0 : 1;
            const int32_t centre = 4 * p[x] + 2 * q[x];
            rowCounted += 2 * good;
            rowEdges += good * (IsEdge(centre + 2 * p[x - 1] + q[x - 1]) +
                                IsEdge(centre + 2 * p[x + 1] + q[x + 1]));
        }
        const int32_t last = width - 1;
        if ((bad[last] & 0x80) == 0) {
            rowCounted += 1;
            rowEdges += IsEdge(4 * p[last] + 2 * p[last - 1] + 2 * q[last] + q[last - 1]);
        }
        counted += rowCounted;
        edges += rowEdges;
    }
    return counted == 0 ? 0 : static_cast<uint8_t>(255 * edges / counted);
}
