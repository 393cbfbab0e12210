#include "extractor/VOrientedSmoothing.h"

#include "core/VError.h"
#include "core/VMemory.h"
#include "extractor/VOrientationMoments.h"
#include "extractor/VWindowSums.h"

#include <algorithm>
#include <array>

namespace {

struct LiteralTap {
    int32_t Dx, Dy, Weight;
};
struct LiteralRow {
    int32_t Centre;
    LiteralTap Taps[6]; // unused slots have weight 0
};

// Orientations 0..32; the others follow from the symmetries of the pixel grid.
constexpr LiteralRow kLiteralRows[33] = {
    {5151, {{-2, 0, 5151}, {-1, 0, 5151}}},                                               // 0
    {5153, {{-3, 0, 2}, {-2, 0, 5145}, {-1, 0, 5154}}},                                   // 1
    {5157, {{-3, 0, 9}, {-2, 0, 5135}, {-1, 0, 5155}}},                                   // 2
    {5167, {{-3, 0, 9}, {-2, 0, 5120}, {-1, 0, 5165}}},                                   // 3
    {5177, {{-3, 0, 8}, {-2, 0, 5105}, {-1, 0, 5176}}},                                   // 4
    {5189, {{-2, -1, 134}, {-3, 0, 6}, {-2, 0, 4952}, {-1, 0, 5191}}},                    // 5
    {5207, {{-2, -1, 477}, {-3, 0, 4}, {-2, 0, 4586}, {-1, 0, 5207}}},                    // 6
    {5227, {{-2, -1, 933}, {-1, -1, 7}, {-3, 0, 1}, {-2, 0, 4102}, {-1, 0, 5221}}},       // 7
    {5253, {{-2, -1, 1398}, {-1, -1, 78}, {-2, 0, 3600}, {-1, 0, 5175}}},                 // 8
    {5281, {{-2, -1, 1856}, {-1, -1, 207}, {-2, 0, 3103}, {-1, 0, 5071}}},                // 9
    {5317, {{-2, -1, 2319}, {-1, -1, 378}, {-2, 0, 2596}, {-1, 0, 4926}}},                // 10
    {5345, {{-2, -1, 2759}, {-1, -1, 578}, {-2, 0, 2101}, {-1, 0, 4767}}},                // 11
    {5385, {{-2, -1, 3205}, {-1, -1, 804}, {-2, 0, 1599}, {-1, 0, 4577}}},                // 12
    {5423, {{-2, -1, 3609}, {-1, -1, 1058}, {-2, 0, 1134}, {-1, 0, 4365}}},               // 13
    {5471, {{-2, -1, 3908}, {-1, -1, 1324}, {-2, 0, 764}, {-1, 0, 4146}}},                // 14
    {5519, {{-2, -1, 4108}, {-1, -1, 1613}, {-2, 0, 488}, {-1, 0, 3909}}},                // 15
    {5577, {{-2, -1, 4230}, {-1, -1, 1917}, {-2, 0, 284}, {-1, 0, 3658}}},                // 16
    {5637, {{-2, -1, 4284}, {-1, -1, 2238}, {-2, 0, 142}, {-1, 0, 3395}}},                // 17
    {5693, {{-2, -1, 4279}, {-1, -1, 2574}, {0, -1, 2}, {-2, 0, 51}, {-1, 0, 3125}}},     // 18
    {5747, {{-2, -1, 4214}, {-1, -1, 2915}, {0, -1, 13}, {-2, 0, 6}, {-1, 0, 2856}}},     // 19
    {5785, {{-2, -1, 4116}, {-1, -1, 3270}, {0, -1, 28}, {-1, 0, 2571}}},                 // 20
    {5825, {{-2, -1, 3997}, {-1, -1, 3608}, {0, -1, 48}, {-1, 0, 2312}}},                 // 21
    {5857, {{-2, -1, 3866}, {-1, -1, 3930}, {0, -1, 75}, {-1, 0, 2078}}},                 // 22
    {5883, {{-2, -2, 29}, {-2, -1, 3703}, {-1, -1, 4225}, {0, -1, 107}, {-1, 0, 1872}}},  // 23
    {5909, {{-2, -2, 108}, {-2, -1, 3479}, {-1, -1, 4514}, {0, -1, 148}, {-1, 0, 1674}}}, // 24
    {5925, {{-2, -2, 231}, {-2, -1, 3196}, {-1, -1, 4790}, {0, -1, 187}, {-1, 0, 1511}}}, // 25
    {5943, {{-2, -2, 393}, {-2, -1, 2864}, {-1, -1, 5062}, {0, -1, 235}, {-1, 0, 1352}}}, // 26
    {5957, {{-2, -2, 591}, {-2, -1, 2485}, {-1, -1, 5326}, {0, -1, 289}, {-1, 0, 1208}}}, // 27
    {5967,
     {{-2, -2, 802},
      {-1, -2, 20},
      {-2, -1, 2080},
      {-1, -1, 5567},
      {0, -1, 348},
      {-1, 0, 1077}}}, // 28
    {5975,
     {{-2, -2, 988},
      {-1, -2, 95},
      {-2, -1, 1685},
      {-1, -1, 5753},
      {0, -1, 414},
      {-1, 0, 955}}}, // 29
    {5979,
     {{-2, -2, 1147},
      {-1, -2, 225},
      {-2, -1, 1303},
      {-1, -1, 5881},
      {0, -1, 487},
      {-1, 0, 845}}}, // 30
    {5981,
     {{-2, -2, 1264},
      {-1, -2, 410},
      {-2, -1, 944},
      {-1, -1, 5959},
      {0, -1, 564},
      {-1, 0, 746}}}, // 31
    {5993,
     {{-2, -2, 1288},
      {-1, -2, 650},
      {-2, -1, 650},
      {-1, -1, 5993},
      {0, -1, 650},
      {-1, 0, 650}}}, // 32
};

constexpr int32_t kKernelSum = 25755;

constexpr VSmoothingKernels MakeKernels() {
    VSmoothingKernels k{};
    const auto put = [&k](int32_t o, int32_t dx, int32_t dy, int32_t w) {
        // A tap and its mirror stand for the same two pixels; keep dy <= 0.
        if (dy > 0) {
            dx = -dx;
            dy = -dy;
        }
        const int32_t n = k.TapCount[o]++;
        k.TapDx[o][n] = dx;
        k.TapDy[o][n] = dy;
        k.TapWeight[o][n] = w;
    };
    for (int32_t o = 0; o <= 32; ++o) {
        k.Centre[o] = kLiteralRows[o].Centre;
        for (const LiteralTap& t : kLiteralRows[o].Taps) {
            if (t.Weight != 0) {
                put(o, t.Dx, t.Dy, t.Weight);
            }
        }
    }
    // 33..64: the kernel of 64 - o mirrored at the diagonal (dx and dy exchanged).
    for (int32_t o = 33; o <= 64; ++o) {
        k.Centre[o] = k.Centre[64 - o];
        for (int32_t i = 0; i < k.TapCount[64 - o]; ++i) {
            put(o, k.TapDy[64 - o][i], k.TapDx[64 - o][i], k.TapWeight[64 - o][i]);
        }
    }
    // 65..127: the kernel of 128 - o mirrored at the horizontal axis (dy negated).
    for (int32_t o = 65; o < 128; ++o) {
        k.Centre[o] = k.Centre[128 - o];
        for (int32_t i = 0; i < k.TapCount[128 - o]; ++i) {
            put(o, k.TapDx[128 - o][i], -k.TapDy[128 - o][i], k.TapWeight[128 - o][i]);
        }
    }
    return k;
}

constexpr VSmoothingKernels kKernels = MakeKernels();

constexpr bool KernelsAreNormalized() {
    for (int32_t o = 0; o < 128; ++o) {
        int32_t sum = kKernels.Centre[o];
        for (int32_t i = 0; i < kKernels.TapCount[o]; ++i) {
            if (kKernels.TapWeight[o][i] == 0 || kKernels.TapDy[o][i] > 0) {
                return false;
            }
            sum += 2 * kKernels.TapWeight[o][i];
        }
        if (sum != kKernelSum) {
            return false;
        }
    }
    return true;
}
static_assert(KernelsAreNormalized());

// The kernels in the form the pixel loops read: per tap the two rows of a 7-row window
// (index 3 is the pixel's row), the column offset of the first pixel and the weight.
struct PackedTap {
    int32_t RowPlus, RowMinus, Dx, Weight;
};
struct PackedKernel {
    int32_t Centre, Count;
    PackedTap Taps[9];
};

constexpr std::array<PackedKernel, 128> MakePacked() {
    std::array<PackedKernel, 128> packed{};
    for (int32_t o = 0; o < 128; ++o) {
        packed[o].Centre = kKernels.Centre[o];
        packed[o].Count = kKernels.TapCount[o];
        for (int32_t i = 0; i < kKernels.TapCount[o]; ++i) {
            packed[o].Taps[i] = {3 + kKernels.TapDy[o][i], 3 - kKernels.TapDy[o][i],
                                 kKernels.TapDx[o][i], kKernels.TapWeight[o][i]};
        }
    }
    return packed;
}

constexpr std::array<PackedKernel, 128> kPacked = MakePacked();

// The kernel of orientation o at column x when all its taps lie inside the image. rows holds
// the rows y - 3 .. y + 3 of the unfiltered image.
inline uint8_t KernelInside(const uint8_t* const* rows, int32_t x, int32_t o) {
    const PackedKernel& kernel = kPacked[o];
    uint32_t num = static_cast<uint32_t>(kernel.Centre) * rows[3][x];
    for (int32_t i = 0; i < kernel.Count; ++i) {
        const PackedTap& tap = kernel.Taps[i];
        num +=
            static_cast<uint32_t>(tap.Weight) *
            (static_cast<uint32_t>(rows[tap.RowPlus][x + tap.Dx]) + rows[tap.RowMinus][x - tap.Dx]);
    }
    return static_cast<uint8_t>(VDivideByKernelSum(num));
}

// The kernel near the borders: taps outside the image are left out of both sums.
inline uint8_t KernelClipped(const uint8_t* const* rows, int32_t x, int32_t y, int32_t width,
                             int32_t height, int32_t o) {
    const PackedKernel& kernel = kPacked[o];
    uint32_t num = static_cast<uint32_t>(kernel.Centre) * rows[3][x];
    uint32_t den = static_cast<uint32_t>(kernel.Centre);
    for (int32_t i = 0; i < kernel.Count; ++i) {
        const PackedTap& tap = kernel.Taps[i];
        const int32_t dy = tap.RowPlus - 3;
        const uint32_t w = static_cast<uint32_t>(tap.Weight);
        const int32_t u1 = x + tap.Dx, v1 = y + dy;
        if (u1 >= 0 && u1 < width && v1 >= 0 && v1 < height) {
            num += w * rows[tap.RowPlus][u1];
            den += w;
        }
        const int32_t u2 = x - tap.Dx, v2 = y - dy;
        if (u2 >= 0 && u2 < width && v2 >= 0 && v2 < height) {
            num += w * rows[tap.RowMinus][u2];
            den += w;
        }
    }
    return static_cast<uint8_t>(num / den);
}

// The seven rows around row y as the saver holds them (NULL outside the image).
inline void GatherRows(const VRowSaver& saver, int32_t y, int32_t height, const uint8_t* rows[7]) {
    for (int32_t i = 0; i < 7; ++i) {
        const int32_t j = y - 3 + i;
        rows[i] = j >= 0 && j < height ? saver.Rows[j] : nullptr;
    }
}

// Writes row y of the image: the kernel of orientationAt(x) at every pixel.
template <class OrientationAt>
inline void SmoothRow(const uint8_t* const* rows, uint8_t* target, int32_t y, int32_t width,
                      int32_t height, OrientationAt orientationAt) {
    const bool innerRow = y >= 3 && y < height - 3;
    const int32_t innerFirst = innerRow ? std::min(3, width) : width;
    const int32_t innerEnd = innerRow ? std::max(innerFirst, width - 3) : width;
    int32_t x = 0;
    for (; x < innerFirst; ++x) {
        target[x] = KernelClipped(rows, x, y, width, height, orientationAt(x));
    }
    for (; x < innerEnd; ++x) {
        target[x] = KernelInside(rows, x, orientationAt(x));
    }
    for (; x < width; ++x) {
        target[x] = KernelClipped(rows, x, y, width, height, orientationAt(x));
    }
}

} // namespace

const VSmoothingKernels VOrientedSmoothingKernels = kKernels;

VResult VOrientedSmoothing(int32_t width, int32_t height, VImage2D image, const VImage2D a) {
    VErrorClear();
    if (width <= 0 || height <= 0) {
        return V_OK;
    }
    // The kernels reach 3 rows up: keep copies of the rows y - 3 .. y.
    VRowSaver saver;
    const VResult result = VRowSaverInit(&saver, image, width, height, 4);
    if (V_FAILED(result)) {
        return result;
    }
    const uint8_t* rows[7];
    for (int32_t y = 0; y < height; ++y) {
        VRowSaverSave(&saver, y);
        GatherRows(saver, y, height, rows);
        const uint8_t* orientation = a[y];
        SmoothRow(rows, image[y], y, width, height,
                  [orientation](int32_t x) { return orientation[x] & 0x7F; });
    }
    VRowSaverFree(&saver);
    return V_OK;
}

namespace {

// Column sums of the three gradient products over the gradient rows of the vertical
// window, with r zero columns before column 0 and r + 1 after the last one so that the
// running sums along a row need no tests.
template <class Sum>
struct MomentColumns {
    Sum* Block = nullptr;
    Sum* Xx = nullptr;
    Sum* Yy = nullptr;
    Sum* Xy = nullptr;
    uint64_t Stride = 0;

    VResult Alloc(int32_t width, int32_t r) {
        Stride = static_cast<uint64_t>(width) + 2 * static_cast<uint64_t>(r) + 1;
        const VResult result = VCAllocArray<Sum>(3 * Stride, &Block);
        if (V_SUCCEEDED(result)) {
            Xx = Block + r;
            Yy = Xx + Stride;
            Xy = Yy + Stride;
        }
        return result;
    }
    void Clear() { std::fill(Block, Block + 3 * Stride, Sum(0)); }
    void Free() { VFree(Block); }
};

// Adds (sign 1) or removes (sign -1) the gradient products of row j, which needs rows j - 1
// .. j + 1; only 1 <= j <= height - 2 and columns 1 .. width - 2 have a gradient.
template <class Sum, int Sign>
inline void AccumulateGradientRow(MomentColumns<Sum>& m, const VRowSaver& saver, int32_t width,
                                  int32_t height, int32_t j) {
    if (j < 1 || j > height - 2) {
        return;
    }
    const uint8_t* up = saver.Rows[j - 1];
    const uint8_t* row = saver.Rows[j];
    const uint8_t* down = saver.Rows[j + 1];
    Sum* xx = m.Xx;
    Sum* yy = m.Yy;
    Sum* xy = m.Xy;
    for (int32_t x = 1; x < width - 1; ++x) {
        const int32_t gx =
            4 * (row[x + 1] - row[x - 1]) + (up[x + 1] - up[x - 1]) + (down[x + 1] - down[x - 1]);
        const int32_t gy =
            4 * (down[x] - up[x]) + (down[x - 1] - up[x - 1]) + (down[x + 1] - up[x + 1]);
        if constexpr (Sign > 0) {
            xx[x] += gx * gx;
            yy[x] += gy * gy;
            xy[x] += gx * gy;
        } else {
            xx[x] -= gx * gx;
            yy[x] -= gy * gy;
            xy[x] -= gx * gy;
        }
    }
}

// (sum + n / 2) / n truncated toward zero, for any sum and n >= 1 without overflow.
inline int32_t DivideByArea(int64_t sum, uint64_t n, uint64_t half) {
    if (sum >= 0) {
        return static_cast<int32_t>((static_cast<uint64_t>(sum) + half) / n);
    }
    const uint64_t magnitude = static_cast<uint64_t>(-sum);
    if (magnitude <= half) {
        return static_cast<int32_t>((half - magnitude) / n);
    }
    return -static_cast<int32_t>((magnitude - half) / n);
}

// One filtering round: the orientations of the image as it is on entry, and the smoothing
// along them. Sum is int32_t while (2r + 1)^2 gradient products fit (r <= 14), else int64_t.
template <class Sum>
void FilterRound(int32_t width, int32_t height, VImage2D image, int32_t r, uint64_t area,
                 VRowSaver& saver, MomentColumns<Sum>& m) {
    m.Clear();
    for (int32_t y = 0; y < height; ++y) {
        saver.Rows[y] = image[y];
    }
    const uint64_t half = area / 2;
    // With a small window the rounded divisions take 31-bit numerators and a reciprocal.
    const bool narrow = area <= 841;
    const VDivider31 divider = VDivider31Make(narrow ? static_cast<uint32_t>(area) : 1);
    const int32_t half32 = static_cast<int32_t>(narrow ? half : 0);
    const auto divideNarrow = [divider, half32](int32_t sum) {
        // (sum + half) / area truncated toward zero.
        const int32_t numerator = sum + half32;
        return numerator >= 0
                   ? static_cast<int32_t>(VDivide31(static_cast<uint32_t>(numerator), divider))
                   : -static_cast<int32_t>(VDivide31(static_cast<uint32_t>(-numerator), divider));
    };
    const uint8_t* rows[7];
    for (int32_t y = 0; y < height; ++y) {
        // The gradient rows of the window of row y are y - r .. y + r.
        if (y == 0) {
            for (int32_t j = 0; j <= r && j < height; ++j) {
                AccumulateGradientRow<Sum, 1>(m, saver, width, height, j);
            }
        } else {
            AccumulateGradientRow<Sum, -1>(m, saver, width, height, y - r - 1);
            if (y + r < height) {
                AccumulateGradientRow<Sum, 1>(m, saver, width, height, y + r);
            }
        }
        VRowSaverSave(&saver, y);
        GatherRows(saver, y, height, rows);
        Sum sxx = 0, syy = 0, sxy = 0;
        for (int32_t x = 0; x <= r && x < width; ++x) {
            sxx += m.Xx[x];
            syy += m.Yy[x];
            sxy += m.Xy[x];
        }
        const Sum* xx = m.Xx;
        const Sum* yy = m.Yy;
        const Sum* xy = m.Xy;
        const auto orientationAt = [&](int32_t x) {
            int32_t a, b, c;
            if constexpr (sizeof(Sum) == 4) {
                if (narrow) {
                    a = divideNarrow(sxx);
                    c = divideNarrow(syy);
                    b = divideNarrow(sxy);
                } else {
                    a = DivideByArea(sxx, area, half);
                    c = DivideByArea(syy, area, half);
                    b = DivideByArea(sxy, area, half);
                }
            } else {
                a = DivideByArea(sxx, area, half);
                c = DivideByArea(syy, area, half);
                b = DivideByArea(sxy, area, half);
            }
            const int32_t o = VOrientationOfMoments(a, b, c);
            sxx += xx[x + r + 1] - xx[x - r];
            syy += yy[x + r + 1] - yy[x - r];
            sxy += xy[x + r + 1] - xy[x - r];
            return o;
        };
        SmoothRow(rows, image[y], y, width, height, orientationAt);
    }
}

} // namespace

VResult VOrientationFiltering(int32_t width, int32_t height, VImage2D image, int32_t r,
                              int32_t iterations) {
    VErrorClear();
    if (width <= 0 || height <= 0 || iterations <= 0) {
        return V_OK;
    }
    // The divisor is the full window area of the parameter's own radius, (2r + 1)^2 < 2^64;
    // the loops and buffers use the radius capped at the image's size.
    const uint64_t side = 2 * static_cast<uint64_t>(std::max(r, 0)) + 1;
    const uint64_t area = side * side;
    const int32_t rc = VCapRadius(r, std::max(width, height));
    // Rows still read at row y: the gradient row y - r - 1 leaving the window (rows down to
    // y - r - 2) and the kernel (rows down to y - 3).
    VRowSaver saver;
    VResult result = VRowSaverInit(&saver, image, width, height, std::max(rc + 2, 4));
    if (V_FAILED(result)) {
        return result;
    }
    if (rc <= 14) {
        MomentColumns<int32_t> m;
        result = m.Alloc(width, rc);
        if (V_SUCCEEDED(result)) {
            for (int32_t i = 0; i < iterations; ++i) {
                FilterRound(width, height, image, rc, area, saver, m);
            }
            m.Free();
        }
    } else {
        MomentColumns<int64_t> m;
        result = m.Alloc(width, rc);
        if (V_SUCCEEDED(result)) {
            for (int32_t i = 0; i < iterations; ++i) {
                FilterRound(width, height, image, rc, area, saver, m);
            }
            m.Free();
        }
    }
    VRowSaverFree(&saver);
    return result;
}
