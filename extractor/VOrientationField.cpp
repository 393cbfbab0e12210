/*
 * Turns a grey image into an orientation and a coherence per pixel, then uses the coherences to
 * mark unreliable pixels. The first function fills a and replaces the grey values in b; the second
 * reads both results, so it has to run afterwards on the same images. It keeps one count per
 * column while a window moves down the rows of b. Both functions allocate before they change an
 * image.
 */
#include "extractor/VOrientationField.h"

#include "core/VError.h"
#include "core/VMemory.h"
#include "extractor/VMomentWindows.h"
#include "extractor/VOrientationMoments.h"
#include "extractor/VSingularPoints.h"
#include "extractor/VSlidingWindow.h"

#include <cstring>

VResult VOrientationField(int32_t width, int32_t height, VImage2D b, VImage2D a, int32_t r,
                          uint8_t minModule) {
    VErrorClear();
    if (width <= 0 || height <= 0) {
        return V_OK;
    }
    // B is overwritten with the coherences while the engine still reads grey rows below and
    // above: the engine reads a copy of the grey image, taken with its working memory in one
    // block.
    const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    // Rounded up to a multiple of 64, where the working memory begins: a 100 x 3 image has 300
    // pixels and takes 320 bytes.
    const uint64_t copyBytes = (pixels + 63) & ~uint64_t{63};
    uint8_t* block = nullptr;
    const VResult result = VAllocArray<uint8_t>(copyBytes + VMomentWorkBytes(width), &block);
    if (V_FAILED(result)) {
        return result;
    }
    for (int32_t y = 0; y < height; ++y) {
        std::memcpy(block + static_cast<size_t>(y) * width, b[y], static_cast<size_t>(width));
    }
    VMomentWindowRows(width, height, block, static_cast<size_t>(width), r, block + copyBytes,
                      [&](int32_t y, const int32_t* ma, const int32_t* mb, const int32_t* mc) {
                          VOrientationRow(width, ma, mb, mc, a[y]);
                          VCoherenceRow(width, ma, mb, mc, minModule, b[y]);
                      });
    VFree(block);
    return V_OK;
}

VResult VBadAreasAndQuality(int32_t width, int32_t height, VImage2D a, const VImage2D b,
                            const VRecord* record, int32_t r, uint8_t minCoherence,
                            int32_t spDistance, uint8_t* pQuality) {
    VErrorClear();
    if (width <= 0 || height <= 0) {
        *pQuality = 0;
        return V_OK;
    }
    // Half the full window area, from the parameter's own radius: (2r + 1)^2 fits 64 bits.
    const uint64_t side = 2 * static_cast<uint64_t>(r < 0 ? 0 : r) + 1;
    const uint64_t halfArea = side * side / 2;
    const int32_t rc = VWindowRadiusCap(r, width, height);
    uint32_t* columns = nullptr;
    const VResult result = VCAllocArray<uint32_t>(static_cast<uint64_t>(width), &columns);
    if (V_FAILED(result)) {
        return result;
    }
    // The counts come from b, which does not change, so a leaving row is simply counted
    // again.
    const auto enter = [&](int32_t row) {
        const uint8_t* coherence = b[row];
        for (int32_t x = 0; x < width; ++x) {
            columns[x] += coherence[x] > minCoherence ? 1u : 0u;
        }
    };
    // Has to apply the same test as enter: the counts are unsigned and would wrap if a row took
    // away more than it had added.
    const auto leave = [&](int32_t row) {
        const uint8_t* coherence = b[row];
        for (int32_t x = 0; x < width; ++x) {
            columns[x] -= coherence[x] > minCoherence ? 1u : 0u;
        }
    };
    uint64_t sum = 0, good = 0;
    VSlidingWindowRows(height, rc, enter, leave, [&](int32_t y, int32_t) {
        uint8_t* orientation = a[y];
        const uint8_t* coherence = b[y];
        VSlidingWindowColumns(
            width, rc, columns, uint64_t{0}, [&](int32_t x, uint64_t strong, int32_t) {
                // With r = 1 the limit is 9 / 2 = 4, so five strong pixels make a pixel good and
                // four do not. The clipped window of a corner holds at most 4 pixels, so a corner
                // is bad unless a singular point is near.
                if (strong <= halfArea && !VIsNearSingularPoint(record, x, y, spDistance)) {
                    // The low seven bits keep the orientation, so later readers mask with 0x7F.
                    orientation[x] = static_cast<uint8_t>(orientation[x] | 128);
                    return;
                }
                // Pixels spared only by a nearby singular point count towards the mean too.
                sum += coherence[x];
                ++good;
            });
    });
    VFree(columns);
    *pQuality = static_cast<uint8_t>(good == 0 ? 0 : sum / good);
    return V_OK;
}
