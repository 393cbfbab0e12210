#include "extractor/VEdgeCorrection.h"

#include "core/VError.h"
#include "core/VMemory.h"

#include <algorithm>
#include <cassert>
#include <functional>

namespace {

// Column of the first largest positive drop from the left in the row's bright run, or -1.
int32_t FindLeftEdge(const uint8_t* row, int32_t width, uint8_t minWhite) {
    int32_t edge = -1, largest = 0;
    for (int32_t x = 0; x + 1 < width && row[x] >= minWhite; ++x) {
        const int32_t drop = row[x] - row[x + 1];
        if (drop > largest) {
            largest = drop;
            edge = x;
        }
    }
    return edge;
}

// Same from the right: the drop at x is row[x] - row[x - 1].
int32_t FindRightEdge(const uint8_t* row, int32_t width, uint8_t minWhite) {
    int32_t edge = -1, largest = 0;
    for (int32_t x = width - 1; x >= 1 && row[x] >= minWhite; --x) {
        const int32_t drop = row[x] - row[x - 1];
        if (drop > largest) {
            largest = drop;
            edge = x;
        }
    }
    return edge;
}

// The edge pixel of each row := the percentile of the pixels next to the edges (offset +1
// on the left, -1 on the right) of the rows within window rows. Those neighbours are never
// edge pixels of their own rows, so the order of the rows does not matter.
void CorrectEdgePixels(VImage2D image, const int32_t* edge, int32_t count, int32_t offset,
                       int32_t window, int32_t percent, uint8_t* values) {
    for (int32_t y = 0; y < count; ++y) {
        const int32_t first = std::max(y - window, 0);
        const int32_t last = std::min(y + window, count - 1);
        int32_t n = 0;
        for (int32_t j = first; j <= last; ++j) {
            values[n++] = image[j][edge[j] + offset];
        }
        std::sort(values, values + n, std::greater<uint8_t>());
        image[y][edge[y]] = values[((n - 1) * percent + 50) / 100];
    }
}

// Refills the margins outwards: in round k each row whose margin reaches past the edge by
// more than k pixels gets, at edge - step (k + 1), the mean of the pixels at edge - step k of
// the rows within smoothWindow rows that reach that far. step is +1 on the left (the margin
// lies at smaller x) and -1 on the right. A round reads one column offset and writes the next,
// so the rows can be updated in place with a running sum over the window of rows.
void RefillMargin(VImage2D image, int32_t width, const int32_t* edge, int32_t count, int32_t step,
                  int32_t smoothWindow) {
    // Pixels a row's margin has beyond its edge.
    const auto reach = [&](int32_t y) { return step > 0 ? edge[y] : width - 1 - edge[y]; };
    int32_t rounds = 0;
    for (int32_t y = 0; y < count; ++y) {
        rounds = std::max(rounds, reach(y));
    }
    for (int32_t k = 0; k < rounds; ++k) {
        // Value and weight of row j in this round: rows that reach at least k pixels beyond
        // their edge take part.
        const auto value = [&](int32_t j) -> int32_t { return image[j][edge[j] - step * k]; };
        uint32_t sum = 0, n = 0;
        const auto enter = [&](int32_t j) {
            if (j >= 0 && j < count && reach(j) >= k) {
                sum += static_cast<uint32_t>(value(j));
                n += 1;
            }
        };
        const auto leave = [&](int32_t j) {
            if (j >= 0 && j < count && reach(j) >= k) {
                sum -= static_cast<uint32_t>(value(j));
                n -= 1;
            }
        };
        for (int32_t j = 0; j <= smoothWindow - 1 && j < count; ++j) {
            enter(j);
        }
        for (int32_t y = 0; y < count; ++y) {
            enter(y + smoothWindow);
            leave(y - smoothWindow - 1);
            if (reach(y) > k) {
                // The row itself takes part, so n > 0.
                image[y][edge[y] - step * (k + 1)] = static_cast<uint8_t>(sum / n);
            }
        }
    }
}

} // namespace

VResult VUareU4KEdgesCorrect(int32_t width, int32_t height, VImage2D image, uint8_t minWhite,
                             int32_t window, int32_t percent, int32_t smoothWindow) {
    VErrorClear();
    if (width <= 0 || height <= 0) {
        return V_OK;
    }
    assert(percent >= 0 && percent <= 100);
    // More rows than the image has never take part, so the windows are capped at its height.
    window = std::clamp(window, 0, height);
    smoothWindow = std::clamp(smoothWindow, 0, height);
    int32_t* leftEdge = nullptr;
    int32_t* rightEdge = nullptr;
    uint8_t* values = nullptr;
    VResult result = VCAllocArray<int32_t>(static_cast<uint64_t>(height), &leftEdge);
    if (V_SUCCEEDED(result)) {
        result = VCAllocArray<int32_t>(static_cast<uint64_t>(height), &rightEdge);
    }
    if (V_SUCCEEDED(result)) {
        const uint64_t gathered = std::min<uint64_t>(2 * static_cast<uint64_t>(window) + 1,
                                                     static_cast<uint64_t>(height));
        result = VAllocArray<uint8_t>(gathered, &values);
    }
    if (V_FAILED(result)) {
        VFree(values);
        VFree(rightEdge);
        VFree(leftEdge);
        return result;
    }
    // Each search ends at the first row without an edge, and at the last row of the image.
    int32_t nLeft = 0;
    while (nLeft < height) {
        const int32_t edge = FindLeftEdge(image[nLeft], width, minWhite);
        if (edge < 0) {
            break;
        }
        leftEdge[nLeft++] = edge;
    }
    int32_t nRight = 0;
    while (nRight < height) {
        const int32_t edge = FindRightEdge(image[nRight], width, minWhite);
        if (edge < 0) {
            break;
        }
        rightEdge[nRight++] = edge;
    }
    CorrectEdgePixels(image, leftEdge, nLeft, 1, window, percent, values);
    CorrectEdgePixels(image, rightEdge, nRight, -1, window, percent, values);
    RefillMargin(image, width, leftEdge, nLeft, 1, smoothWindow);
    RefillMargin(image, width, rightEdge, nRight, -1, smoothWindow);
    VFree(values);
    VFree(rightEdge);
    VFree(leftEdge);
    return V_OK;
}
