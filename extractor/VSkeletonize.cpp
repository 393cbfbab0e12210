#include "extractor/VSkeletonize.h"

#include "core/VError.h"
#include "core/VMemory.h"
#include "extractor/VArctangent.h"

#include <bit>

namespace {

// The patterns the thinning removes (see the header for the rule they follow).
constexpr uint8_t kThinningPatterns[] = {7,   14,  15,  28,  30,  31,  56,  60,  62,  63,  67,  88,
                                         97,  99,  112, 120, 124, 126, 131, 135, 143, 159, 191, 193,
                                         195, 208, 216, 224, 225, 227, 240, 248, 252, 254};

constexpr std::array<int32_t, 256> MakeThinningTable() {
    std::array<int32_t, 256> table{};
    for (const uint8_t pattern : kThinningPatterns) {
        table[pattern] = 1;
    }
    return table;
}

// Neighbour pattern of column x from the rows above (p), at (c) and below (n): bit i set when
// ring neighbour i is 0.
inline uint32_t PatternAt(const uint8_t* p, const uint8_t* c, const uint8_t* n, int32_t x) {
    return static_cast<uint32_t>(p[x] == 0) | static_cast<uint32_t>(p[x + 1] == 0) << 1 |
           static_cast<uint32_t>(c[x + 1] == 0) << 2 | static_cast<uint32_t>(n[x + 1] == 0) << 3 |
           static_cast<uint32_t>(n[x] == 0) << 4 | static_cast<uint32_t>(n[x - 1] == 0) << 5 |
           static_cast<uint32_t>(c[x - 1] == 0) << 6 | static_cast<uint32_t>(p[x - 1] == 0) << 7;
}

// Three row buffers of width bytes; on failure none stays allocated.
VResult AllocRows(int32_t width, uint8_t* rows[3]) {
    rows[0] = rows[1] = rows[2] = nullptr;
    for (int i = 0; i < 3; ++i) {
        const VResult result = VAllocArray<uint8_t>(static_cast<uint64_t>(width), &rows[i]);
        if (V_FAILED(result)) {
            for (int j = 0; j < i; ++j) {
                VFree(rows[j]);
            }
            rows[0] = rows[1] = rows[2] = nullptr;
            return result;
        }
    }
    return V_OK;
}

void FreeRows(uint8_t* rows[3]) {
    for (int i = 0; i < 3; ++i) {
        VFree(rows[i]);
    }
}

// Rolling copies of the rows y - 1, y and y + 1 as they were when a pass began: the pass
// decides on the copies and writes only the image row it visits.
struct RowWindow {
    uint8_t* Prev;
    uint8_t* Cur;
    uint8_t* Next;

    void Start(const VImage2D image, int32_t width) {
        VCopyMemory(Prev, image[0], static_cast<uint32_t>(width));
        VCopyMemory(Cur, image[1], static_cast<uint32_t>(width));
    }
    void Load(const VImage2D image, int32_t y, int32_t width) {
        VCopyMemory(Next, image[y + 1], static_cast<uint32_t>(width));
    }
    void Advance() {
        uint8_t* const oldPrev = Prev;
        Prev = Cur;
        Cur = Next;
        Next = oldPrev;
    }
};

// Ridge pixels among the eight neighbours of (x, y) in the image as it is now.
int32_t RidgeNeighbours(const VImage2D image, int32_t x, int32_t y) {
    const uint8_t* p = image[y - 1];
    const uint8_t* c = image[y];
    const uint8_t* n = image[y + 1];
    return (p[x - 1] == 0) + (p[x] == 0) + (p[x + 1] == 0) + (c[x - 1] == 0) + (c[x + 1] == 0) +
           (n[x - 1] == 0) + (n[x] == 0) + (n[x + 1] == 0);
}

} // namespace

constinit const std::array<int32_t, 256> VThinningTable = MakeThinningTable();

uint8_t VDirectionFromDelta(int32_t dx, int32_t dy) {
    const int64_t u = dx < 0 ? -static_cast<int64_t>(dx) : dx;
    const int64_t v = dy < 0 ? -static_cast<int64_t>(dy) : dy;
    const int32_t t = VAngleTableLookup(VArctangentTable.data(), u, v);
    if (dx > 0) {
        return static_cast<uint8_t>(dy >= 0 ? t : (256 - t) & 255);
    }
    return static_cast<uint8_t>(dy > 0 ? 128 - t : 128 + t);
}

uint8_t VDirectionBetweenPoints(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    return VDirectionFromDelta(x2 - x1, y2 - y1);
}

int32_t VCrossingNumber(const VImage2D image, int32_t y, int32_t x, uint8_t ring[9]) {
    const uint8_t* p = image[y - 1];
    const uint8_t* c = image[y];
    const uint8_t* n = image[y + 1];
    ring[0] = p[x];
    ring[1] = p[x + 1];
    ring[2] = c[x + 1];
    ring[3] = n[x + 1];
    ring[4] = n[x];
    ring[5] = n[x - 1];
    ring[6] = c[x - 1];
    ring[7] = p[x - 1];
    ring[8] = ring[0];
    int32_t crossings = 0;
    for (int i = 0; i < 8; ++i) {
        crossings += ring[i] == 255 && ring[i + 1] == 0;
    }
    return crossings;
}

VResult VSkeletonize(int32_t width, int32_t height, VImage2D image, uint32_t maxIterations) {
    VErrorClear();
    if (width < 3 || height < 3) {
        return V_OK;
    }
    uint8_t* rows[3];
    VResult result = AllocRows(width, rows);
    if (V_FAILED(result)) {
        return result;
    }
    // One flag per row and sub-pass: 1 once a visit of that sub-pass removed nothing there.
    // They are never cleared, so a row that became stable for a sub-pass stays skipped.
    uint8_t* flags[2] = {nullptr, nullptr};
    for (int i = 0; i < 2; ++i) {
        result = VCAllocArray<uint8_t>(static_cast<uint64_t>(height), &flags[i]);
        if (V_FAILED(result)) {
            VFree(flags[0]);
            FreeRows(rows);
            return result;
        }
    }
    RowWindow window{rows[0], rows[1], rows[2]};
    for (uint32_t iteration = 0; iteration < maxIterations; ++iteration) {
        uint32_t removed = 0;
        for (int subPass = 0; subPass < 2; ++subPass) {
            uint8_t* const rowFlags = flags[subPass];
            // The second sub-pass turns the ring by half a turn: its bit i is neighbour i + 4.
            const uint32_t turn = subPass == 0 ? 0 : 4;
            window.Start(image, width);
            for (int32_t y = 1; y < height - 1; ++y) {
                window.Load(image, y, width);
                if (rowFlags[y] == 0) {
                    rowFlags[y] = 1;
                    uint8_t* const out = image[y];
                    for (int32_t x = 1; x < width - 1; ++x) {
                        if (window.Cur[x] != 0) {
                            continue;
                        }
                        uint32_t pattern = PatternAt(window.Prev, window.Cur, window.Next, x);
                        pattern = ((pattern >> turn) | (pattern << (8 - turn))) & 0xFF;
                        if (VThinningTable[pattern] != 0) {
                            out[x] = 255;
                            ++removed;
                            rowFlags[y] = 0;
                        }
                    }
                }
                window.Advance();
            }
        }
        if (removed == 0) {
            break;
        }
    }
    VFree(flags[0]);
    VFree(flags[1]);
    FreeRows(rows);
    return V_OK;
}

VResult VBinaryImageClean(int32_t width, int32_t height, VImage2D image) {
    VErrorClear();
    if (width < 3 || height < 3) {
        return V_OK;
    }
    uint8_t* rows[3];
    const VResult result = AllocRows(width, rows);
    if (V_FAILED(result)) {
        return result;
    }
    // The contact cases in the order they are tried: the diagonal contact neighbour C, the two
    // neighbours that must be background beside it, and C's offset from P.
    struct Contact {
        uint32_t Bit;
        uint32_t Gap;
        int32_t Dx;
        int32_t Dy;
    };
    static constexpr Contact kContacts[4] = {
        {1u << 7, 1u << 0 | 1u << 6, -1, -1}, // NW, with N and W background
        {1u << 1, 1u << 0 | 1u << 2, 1, -1},  // NE, with N and E background
        {1u << 3, 1u << 2 | 1u << 4, 1, 1},   // SE, with E and S background
        {1u << 5, 1u << 4 | 1u << 6, -1, 1},  // SW, with S and W background
    };
    RowWindow window{rows[0], rows[1], rows[2]};
    window.Start(image, width);
    for (int32_t y = 1; y < height - 1; ++y) {
        window.Load(image, y, width);
        uint8_t* const out = image[y];
        for (int32_t x = 1; x < width - 1; ++x) {
            if (window.Cur[x] != 0) {
                continue;
            }
            const uint32_t pattern = PatternAt(window.Prev, window.Cur, window.Next, x);
            if (std::popcount(pattern) < 4) {
                continue;
            }
            for (const Contact& contact : kContacts) {
                if ((pattern & contact.Bit) == 0 || (pattern & contact.Gap) != 0) {
                    continue;
                }
                // Only the first case whose contact holds is considered; a contact pixel on
                // the border leaves P alone.
                const int32_t cx = x + contact.Dx;
                const int32_t cy = y + contact.Dy;
                if (cx < 1 || cx > width - 2 || cy < 1 || cy > height - 2) {
                    break;
                }
                const uint32_t background = (~pattern & 0xFF) | contact.Bit;
                if (VThinningTable[background] == 0) {
                    break;
                }
                out[x] = 255;
                // Keep the contact pixel from becoming a new line end.
                if (RidgeNeighbours(image, cx, cy) == 1) {
                    out[x] = 0;
                }
                break;
            }
        }
        window.Advance();
    }
    FreeRows(rows);
    return V_OK;
}
