#include "extractor/VBlockOrientations.h"

#include "core/VError.h"
#include "core/VMemory.h"
#include "extractor/VMomentWindows.h"
#include "extractor/VOrientationMoments.h"

#include <algorithm>

namespace {

struct Moments {
    int64_t Xx = 0;
    int64_t Yy = 0;
    int64_t Xy = 0;
};

// The moments of every block of block row by, from the pixels of its 8 rows and columns that
// have a gradient (1 <= x <= width - 2, 1 <= y <= height - 2): per column over the rows first
// (columns 0 and width - 1 stay 0), then over the block's 8 columns. Eight rows of products of
// at most 1530^2 each fit 32 bits.
void BlockRowMoments(int32_t width, int32_t height, const VImage2D b, int32_t blockWidth,
                     int32_t by, int32_t* columns, Moments* row) {
    int32_t* xx = columns;
    int32_t* yy = columns + width;
    int32_t* xy = columns + 2 * static_cast<size_t>(width);
    std::fill(columns, columns + 3 * static_cast<size_t>(width), 0);
    const int32_t top = std::max(8 * by, 1);
    const int32_t bottom = std::min(8 * by + 7, height - 2);
    for (int32_t y = top; y <= bottom; ++y) {
        VGradientProductsAdd(width, b[y - 1], b[y], b[y + 1], xx, yy, xy);
    }
    for (int32_t bx = 0; bx < blockWidth; ++bx) {
        Moments& m = row[bx];
        m = Moments{};
        // Blocks past the image (a grid wider than width / 8) sum nothing.
        const int32_t end = std::min(8 * bx + 8, width);
        for (int32_t x = 8 * bx; x < end; ++x) {
            m.Xx += xx[x];
            m.Yy += yy[x];
            m.Xy += xy[x];
        }
    }
}

} // namespace

void VGetBlockGridSize(int32_t width, int32_t height, int32_t* pBlockWidth, int32_t* pBlockHeight) {
    *pBlockWidth = width / 8;
    *pBlockHeight = height / 8;
}

VResult VBlockedFeaturesCreate(VBlockedFeatures** ppFeatures) {
    VErrorClear();
    if (ppFeatures == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    *ppFeatures = nullptr;
    VBlockedFeatures* features = nullptr;
    VResult result = VCAllocArray<VBlockedFeatures>(1, &features);
    if (V_FAILED(result)) {
        return result;
    }
    result = VListInit(features->SingularPoints);
    if (V_FAILED(result)) {
        VFree(features);
        return result;
    }
    *ppFeatures = features;
    return V_OK;
}

void VBlockedFeaturesFree(VBlockedFeatures* features) {
    if (features == nullptr) {
        return;
    }
    // The list is a member of the object, so its storage has to go before the object does.
    VListFree(features->SingularPoints);
    VFree(features);
}

VResult VBlockOrientations(int32_t width, int32_t height, const VImage2D b, int32_t blockWidth,
                           int32_t blockHeight, VImage2D o, VImage2D c, uint8_t minModule) {
    VErrorClear();
    if (blockWidth <= 0 || blockHeight <= 0) {
        return V_OK;
    }
    // A ring of the moments of three block rows, and their sums over the rows.
    // With the column sums of one block row's pixels, in one block.
    Moments* ring = nullptr;
    const uint64_t ringCount = 4 * static_cast<uint64_t>(blockWidth);
    const uint64_t pixelColumns = 3 * static_cast<uint64_t>(width);
    const uint64_t columnMoments =
        (pixelColumns * sizeof(int32_t) + sizeof(Moments) - 1) / sizeof(Moments);
    VResult result = VAllocArray<Moments>(ringCount + columnMoments, &ring);
    if (V_FAILED(result)) {
        return result;
    }
    Moments* columns = ring + 3 * static_cast<size_t>(blockWidth);
    int32_t* pixelSums = reinterpret_cast<int32_t*>(ring + ringCount);
    const auto ringRow = [&](int32_t by) {
        return ring + static_cast<size_t>(by % 3) * blockWidth;
    };

    BlockRowMoments(width, height, b, blockWidth, 0, pixelSums, ringRow(0));
    for (int32_t by = 0; by < blockHeight; ++by) {
        if (by + 1 < blockHeight) {
            BlockRowMoments(width, height, b, blockWidth, by + 1, pixelSums, ringRow(by + 1));
        }
        const int32_t first = std::max(by - 1, 0);
        const int32_t last = std::min(by + 1, blockHeight - 1);
        std::fill(columns, columns + blockWidth, Moments{});
        for (int32_t k = first; k <= last; ++k) {
            const Moments* row = ringRow(k);
            for (int32_t bx = 0; bx < blockWidth; ++bx) {
                columns[bx].Xx += row[bx].Xx;
                columns[bx].Yy += row[bx].Yy;
                columns[bx].Xy += row[bx].Xy;
            }
        }
        uint8_t* orientations = o[by];
        uint8_t* coherences = c[by];
        for (int32_t bx = 0; bx < blockWidth; ++bx) {
            Moments s;
            for (int32_t k = std::max(bx - 1, 0); k <= std::min(bx + 1, blockWidth - 1); ++k) {
                s.Xx += columns[k].Xx;
                s.Yy += columns[k].Yy;
                s.Xy += columns[k].Xy;
            }
            // 576 pixels of nine full blocks, also at the grid edges; C++ division truncates
            // toward zero, also for a negative Sxy.
            const int64_t a = (s.Xx + 288) / 576;
            const int64_t cc = (s.Yy + 288) / 576;
            const int64_t bb = (s.Xy + 288) / 576;
            orientations[bx] = VOrientationOfMoments(a, bb, cc);
            coherences[bx] = VCoherenceOfMoments(a, bb, cc, minModule);
        }
    }
    VFree(ring);
    return V_OK;
}

void VBadBlocksMark(int32_t blockWidth, int32_t blockHeight, VImage2D o, const VImage2D c,
                    uint8_t minCoherence) {
    for (int32_t by = 0; by < blockHeight; ++by) {
        for (int32_t bx = 0; bx < blockWidth; ++bx) {
            int32_t count = 0;
            for (int32_t y = std::max(by - 1, 0); y <= std::min(by + 1, blockHeight - 1); ++y) {
                for (int32_t x = std::max(bx - 1, 0); x <= std::min(bx + 1, blockWidth - 1); ++x) {
                    count += c[y][x] > minCoherence ? 1 : 0;
                }
            }
            // A corner block has at most four blocks in its clipped neighbourhood, so it is always
            // marked; a side block with six needs five coherent ones to escape.
            if (count < 5) {
                // Only the mark is set, so the orientation in the low bits survives. The count
                // reads c alone, so marks made earlier do not influence later blocks.
                o[by][bx] = static_cast<uint8_t>(o[by][bx] | 128);
            }
        }
    }
}
