/*
 * Converts a crop window from one resolution to another and paints a processed image back into a
 * caller's buffer. Both parts work in integers: scaling goes through one rounding helper that also
 * checks the range, while placing first fills the surroundings and then resamples the window in
 * vertical strips of up to 512 columns. Nothing is kept between calls.
 */
#include "extractor/VGeometry.h"

#include "core/VError.h"

#include <algorithm>
#include <cstring>

namespace {

// The doubled numerator and denominator let half a unit be added before the division: 3 at 500
// scaled to 250 gives (1500 + 500) / 1000 = 2. resolution must not be zero.
bool ScaleRounded(int64_t value, int64_t resolution, int64_t procResolution, int32_t* pOut) {
    const int64_t scaled = (2 * value * procResolution + resolution) / (2 * resolution);
    if (scaled > INT32_MAX || scaled < INT32_MIN) {
        return false;
    }
    *pOut = static_cast<int32_t>(scaled);
    return true;
}

} // namespace

VResult VScaleCoordinates(int32_t x, int32_t y, int32_t w, int32_t h, int32_t horzRes,
                          int32_t vertRes, int32_t procHorzRes, int32_t procVertRes,
                          int32_t* pOffsetX, int32_t* pOffsetY, int32_t* pW, int32_t* pH) {
    // The outputs are written one by one, so on failure those ahead of the failing one have
    // already changed.
    if (!ScaleRounded(x, horzRes, procHorzRes, pOffsetX) ||
        !ScaleRounded(w, horzRes, procHorzRes, pW) ||
        !ScaleRounded(y, vertRes, procVertRes, pOffsetY) ||
        !ScaleRounded(h, vertRes, procVertRes, pH)) {
        return VErrorFail(V_E_ARGUMENT_OUT_OF_RANGE);
    }
    return V_OK;
}

void VPlaceImage(int32_t W, int32_t H, const VImage2D processed, int32_t x, int32_t y, int32_t w,
                 int32_t h, int32_t width, int32_t height, int32_t stride, uint8_t* pixels,
                 uint8_t fill) {
    const auto rowAt = [&](int32_t row) { return pixels + static_cast<int64_t>(row) * stride; };
    for (int32_t row = 0; row < height; ++row) {
        uint8_t* out = rowAt(row);
        if (row < y || row >= y + h) {
            std::memset(out, fill, static_cast<size_t>(width));
        } else {
            // Needs 0 <= x and x + w <= width, since a negative count would become a huge size_t.
            std::memset(out, fill, static_cast<size_t>(x));
            std::memset(out + x + w, fill, static_cast<size_t>(width - x - w));
        }
    }
    // The fill is done by now; an empty window must stop here because w and h are divisors below.
    if (w <= 0 || h <= 0) {
        return;
    }
    const int32_t firstRow = std::max(y, 0);
    const int32_t endRow = static_cast<int32_t>(std::min<int64_t>(int64_t{y} + h, height));
    // The source column of window column i is i W / w, stepped exactly without a division per
    // pixel; a stretch of columns is worked out once and serves every row.
    constexpr int32_t kStretch = 512;
    int32_t columns[kStretch];
    // For W = 5 and w = 3, whole is 1 and remainder 2, and the columns come out as 0, 1, 3.
    const int64_t whole = W / w, remainder = W % w;
    int64_t column = 0, rest = 0;
    for (int32_t i0 = 0; i0 < w; i0 += kStretch) {
        const int32_t n = std::min(kStretch, w - i0);
        for (int32_t k = 0; k < n; ++k) {
            columns[k] = static_cast<int32_t>(column);
            column += whole;
            rest += remainder;
            // rest and remainder are both below w before the addition, so one subtraction is
            // enough.
            if (rest >= w) {
                rest -= w;
                ++column;
            }
        }
        // Reset for each stretch, because previousOut must cover the same columns as the row being
        // written.
        const uint8_t* previousSource = nullptr;
        const uint8_t* previousOut = nullptr;
        for (int32_t row = firstRow; row < endRow; ++row) {
            uint8_t* out = rowAt(row) + x + i0;
            const uint8_t* source = processed[static_cast<int64_t>(row - y) * H / h];
            if (source == previousSource) {
                // Rows that repeat a source row repeat the stretch placed from it.
                std::memcpy(out, previousOut, static_cast<size_t>(n));
            } else {
                for (int32_t k = 0; k < n; ++k) {
                    out[k] = source[columns[k]];
                }
            }
            previousSource = source;
            previousOut = out;
        }
    }
}
