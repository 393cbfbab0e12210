#include "extractor/VMomentWindows.h"

#include "extractor/VOrientationMoments.h"
#include "extractor/VSlidingWindow.h"
#include "platform/CpuFeatures.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

// The row loops are written once, as always-inlined bodies, and compiled twice: for the
// baseline instruction set and, behind a run-time check, for AVX2, where the compiler
// vectorizes them. Both compute the same integers, so the results are identical.
#define V_ALWAYS_INLINE inline __attribute__((always_inline))
#define V_TARGET_AVX2 __attribute__((target("avx2,bmi2")))

namespace {

constexpr size_t AlignUp(size_t n) {
    return (n + 63) & ~size_t{63};
}

// Column sums of the three products over the rows of the vertical window (32-bit engine).
constexpr size_t ColumnBytes32(int32_t width) {
    return AlignUp(4 * (static_cast<size_t>(width) + 2 * kVMomentRadius32));
}

struct VMomentSums {
    int64_t Xx;
    int64_t Yy;
    int64_t Xy;
    VMomentSums& operator+=(const VMomentSums& other) {
        Xx += other.Xx;
        Yy += other.Yy;
        Xy += other.Xy;
        return *this;
    }
    VMomentSums& operator-=(const VMomentSums& other) {
        Xx -= other.Xx;
        Yy -= other.Yy;
        Xy -= other.Xy;
        return *this;
    }
};

constexpr size_t ColumnsBytes(int32_t width) {
    return std::max(3 * ColumnBytes32(width),
                    AlignUp(sizeof(VMomentSums) * static_cast<size_t>(width)));
}

struct WorkLayout {
    uint8_t* Columns; // ColumnsBytes(width)
    int32_t* A;
    int32_t* B;
    int32_t* C;
    uint8_t* Flat; // a constant grey row: its gradient is 0
};

WorkLayout LayOut(void* work, int32_t width) {
    uint8_t* p = static_cast<uint8_t*>(work);
    const size_t row = AlignUp(4 * static_cast<size_t>(width));
    WorkLayout layout;
    layout.Columns = p;
    p += ColumnsBytes(width);
    layout.A = reinterpret_cast<int32_t*>(p);
    layout.B = reinterpret_cast<int32_t*>(p + row);
    layout.C = reinterpret_cast<int32_t*>(p + 2 * row);
    layout.Flat = p + 3 * row;
    return layout;
}

// Adds the products of the gradient row whose grey rows are eu, em, ed and subtracts those of
// the one of lu, lm, ld, at the columns 1 .. width - 2 of the sums.
V_ALWAYS_INLINE void UpdateColumnsBody(int32_t width, const uint8_t* eu, const uint8_t* em,
                                       const uint8_t* ed, const uint8_t* lu, const uint8_t* lm,
                                       const uint8_t* ld, int32_t* __restrict xx,
                                       int32_t* __restrict yy, int32_t* __restrict xy) {
    for (int32_t x = 1; x < width - 1; ++x) {
        const int32_t ex =
            4 * (em[x + 1] - em[x - 1]) + (eu[x + 1] - eu[x - 1]) + (ed[x + 1] - ed[x - 1]);
        const int32_t ey = 4 * (ed[x] - eu[x]) + (ed[x - 1] - eu[x - 1]) + (ed[x + 1] - eu[x + 1]);
        const int32_t lx =
            4 * (lm[x + 1] - lm[x - 1]) + (lu[x + 1] - lu[x - 1]) + (ld[x + 1] - ld[x - 1]);
        const int32_t ly = 4 * (ld[x] - lu[x]) + (ld[x - 1] - lu[x - 1]) + (ld[x + 1] - lu[x + 1]);
        xx[x] += ex * ex - lx * lx;
        yy[x] += ey * ey - ly * ly;
        xy[x] += ex * ey - lx * ly;
    }
}

// One row of window sums from the zero-padded column sums (column x at index x + R), divided
// with rounding by the full area.
template <int32_t R>
V_ALWAYS_INLINE void WindowRowBody(int32_t width, const int32_t* __restrict xx,
                                   const int32_t* __restrict yy, const int32_t* __restrict xy,
                                   int32_t* __restrict a, int32_t* __restrict b,
                                   int32_t* __restrict c) {
    constexpr int32_t span = 2 * R + 1;
    constexpr uint32_t n = static_cast<uint32_t>(span * span);
    constexpr uint32_t half = n / 2;
    int32_t sa = 0, sb = 0, sc = 0;
    for (int32_t k = 0; k < span - 1; ++k) {
        sa += xx[k];
        sc += yy[k];
        sb += xy[k];
    }
    for (int32_t x = 0; x < width; ++x) {
        sa += xx[x + span - 1];
        sc += yy[x + span - 1];
        sb += xy[x + span - 1];
        a[x] = sa;
        c[x] = sc;
        b[x] = sb;
        sa -= xx[x];
        sc -= yy[x];
        sb -= xy[x];
    }
    // Gxx, Gyy >= 0 and |Gxy| < 2^31 - n: the rounded numerators fit 32 bits; the quotient
    // of Gxy is truncated toward zero through its magnitude.
    for (int32_t x = 0; x < width; ++x) {
        a[x] = static_cast<int32_t>((static_cast<uint32_t>(a[x]) + half) / n);
        c[x] = static_cast<int32_t>((static_cast<uint32_t>(c[x]) + half) / n);
        const int32_t t = b[x] + static_cast<int32_t>(half);
        const int32_t mask = t >> 31;
        const uint32_t magnitude = static_cast<uint32_t>((t ^ mask) - mask);
        const int32_t q = static_cast<int32_t>(magnitude / n);
        b[x] = (q ^ mask) - mask;
    }
}

// VOrientationOfMoments for moments that fit 32 bits (|a|, |b|, |c| <= 1530^2). The one
// division, (m / 2 + 49 small) / m with a quotient of at most 49 and operands below 2^30, is
// exact in double precision: a non-integer quotient lies at least 1 / m < 2^-23 away from the
// next integer, far beyond the rounding error.
V_ALWAYS_INLINE uint8_t OrientationOf32(int32_t a, int32_t b, int32_t c) {
    const int32_t diff = a - c;
    const uint32_t u = static_cast<uint32_t>(diff < 0 ? -diff : diff);
    const uint32_t v = 2 * static_cast<uint32_t>(b < 0 ? -b : b);
    const uint32_t m = std::max(u, v);
    const uint32_t small = std::min(u, v);
    const double numerator = static_cast<double>(m / 2 + 49 * small);
    const uint32_t scaled =
        static_cast<uint32_t>(numerator / static_cast<double>(std::max(m, uint32_t{1})));
    const bool rescale = m >= 50;
    const uint32_t uu = rescale ? (u >= v ? 49 : scaled) : u;
    const uint32_t vv = rescale ? (u >= v ? scaled : 49) : v;
    const int32_t t = VExtractorHalfAngleTable[vv * 50 + uu];
    int32_t theta;
    if (diff > 0) {
        theta = b >= 0 ? t : 128 - t;
    } else {
        theta = b > 0 ? 64 - t : 64 + t;
    }
    return static_cast<uint8_t>((theta + 64) & 127);
}

V_ALWAYS_INLINE void OrientationRowBody(int32_t width, const int32_t* a, const int32_t* b,
                                        const int32_t* c, uint8_t* orientations) {
    for (int32_t x = 0; x < width; ++x) {
        orientations[x] = OrientationOf32(a[x], b[x], c[x]);
    }
}

void UpdateColumnsScalar(int32_t width, const uint8_t* eu, const uint8_t* em, const uint8_t* ed,
                         const uint8_t* lu, const uint8_t* lm, const uint8_t* ld, int32_t* xx,
                         int32_t* yy, int32_t* xy) {
    UpdateColumnsBody(width, eu, em, ed, lu, lm, ld, xx, yy, xy);
}
V_TARGET_AVX2 void UpdateColumnsAvx2(int32_t width, const uint8_t* eu, const uint8_t* em,
                                     const uint8_t* ed, const uint8_t* lu, const uint8_t* lm,
                                     const uint8_t* ld, int32_t* xx, int32_t* yy, int32_t* xy) {
    UpdateColumnsBody(width, eu, em, ed, lu, lm, ld, xx, yy, xy);
}

template <int32_t R>
void WindowRowScalar(int32_t width, const int32_t* xx, const int32_t* yy, const int32_t* xy,
                     int32_t* a, int32_t* b, int32_t* c) {
    WindowRowBody<R>(width, xx, yy, xy, a, b, c);
}
template <int32_t R>
V_TARGET_AVX2 void WindowRowAvx2(int32_t width, const int32_t* xx, const int32_t* yy,
                                 const int32_t* xy, int32_t* a, int32_t* b, int32_t* c) {
    WindowRowBody<R>(width, xx, yy, xy, a, b, c);
}

void OrientationRowScalar(int32_t width, const int32_t* a, const int32_t* b, const int32_t* c,
                          uint8_t* orientations) {
    OrientationRowBody(width, a, b, c, orientations);
}
V_TARGET_AVX2 void OrientationRowAvx2(int32_t width, const int32_t* a, const int32_t* b,
                                      const int32_t* c, uint8_t* orientations) {
    OrientationRowBody(width, a, b, c, orientations);
}

using UpdateColumnsFn = void (*)(int32_t, const uint8_t*, const uint8_t*, const uint8_t*,
                                 const uint8_t*, const uint8_t*, const uint8_t*, int32_t*, int32_t*,
                                 int32_t*);
using WindowRowFn = void (*)(int32_t, const int32_t*, const int32_t*, const int32_t*, int32_t*,
                             int32_t*, int32_t*);
using OrientationRowFn = void (*)(int32_t, const int32_t*, const int32_t*, const int32_t*,
                                  uint8_t*);

struct RowKernels {
    UpdateColumnsFn UpdateColumns;
    std::array<WindowRowFn, kVMomentRadius32 + 1> WindowRow;
    OrientationRowFn OrientationRow;
};

template <int32_t... R>
constexpr RowKernels MakeKernels(bool avx2, std::integer_sequence<int32_t, R...>) {
    return avx2 ? RowKernels{UpdateColumnsAvx2, {WindowRowAvx2<R>...}, OrientationRowAvx2}
                : RowKernels{UpdateColumnsScalar, {WindowRowScalar<R>...}, OrientationRowScalar};
}

const RowKernels& Kernels() {
    static const RowKernels kernels =
        MakeKernels(platform::GetCpuFeatures().Avx2,
                    std::make_integer_sequence<int32_t, kVMomentRadius32 + 1>());
    return kernels;
}

// Radius 0 .. 14: signed 32-bit sums over zero-padded columns, so that the running sum along
// the row needs no clipping; the leaving and the entering gradient row in one pass.
void Engine32(int32_t width, int32_t height, const uint8_t* source, size_t stride, int32_t r,
              const WorkLayout& work, VMomentRowSink sink, void* context) {
    const RowKernels& kernels = Kernels();
    const size_t padded = static_cast<size_t>(width) + 2 * static_cast<size_t>(r);
    int32_t* xx = reinterpret_cast<int32_t*>(work.Columns);
    int32_t* yy = reinterpret_cast<int32_t*>(work.Columns + ColumnBytes32(width));
    int32_t* xy = reinterpret_cast<int32_t*>(work.Columns + 2 * ColumnBytes32(width));
    std::fill(xx, xx + padded, 0);
    std::fill(yy, yy + padded, 0);
    std::fill(xy, xy + padded, 0);
    std::memset(work.Flat, 0, static_cast<size_t>(width));
    const auto rowAt = [&](int32_t y) { return source + static_cast<size_t>(y) * stride; };
    // Gradient rows exist for 1 <= g <= height - 2; any other takes the flat row.
    const auto update = [&](int32_t entering, int32_t leaving) {
        const bool enters = entering >= 1 && entering <= height - 2;
        const bool leaves = leaving >= 1 && leaving <= height - 2;
        if (!enters && !leaves) {
            return;
        }
        const uint8_t* flat = work.Flat;
        kernels.UpdateColumns(width, enters ? rowAt(entering - 1) : flat,
                              enters ? rowAt(entering) : flat, enters ? rowAt(entering + 1) : flat,
                              leaves ? rowAt(leaving - 1) : flat, leaves ? rowAt(leaving) : flat,
                              leaves ? rowAt(leaving + 1) : flat, xx + r, yy + r, xy + r);
    };
    for (int32_t g = 0; g < std::min(r, height); ++g) {
        update(g, -1);
    }
    const WindowRowFn windowRow = kernels.WindowRow[static_cast<size_t>(r)];
    for (int32_t y = 0; y < height; ++y) {
        update(y + r, y - r - 1);
        windowRow(width, xx, yy, xy, work.A, work.B, work.C);
        sink(context, y, work.A, work.B, work.C);
    }
}

// Wider windows: 64-bit sums (window sums stay below w * h * 1530^2 < 2^55).
void Engine64(int32_t width, int32_t height, const uint8_t* source, size_t stride, int32_t r,
              const WorkLayout& work, VMomentRowSink sink, void* context) {
    // The area keeps the parameter's own radius: (2r + 1)^2 < 2^64 for any 32-bit r.
    const uint64_t side = 2 * static_cast<uint64_t>(r) + 1;
    const uint64_t area = side * side;
    const int32_t rc = VWindowRadiusCap(r, width, height);
    VMomentSums* columns = reinterpret_cast<VMomentSums*>(work.Columns);
    std::fill(columns, columns + width, VMomentSums{0, 0, 0});
    const auto accumulate = [&](int32_t g, bool add) {
        if (g < 1 || g > height - 2) {
            return;
        }
        const uint8_t* mid = source + static_cast<size_t>(g) * stride;
        const uint8_t* up = mid - stride;
        const uint8_t* down = mid + stride;
        for (int32_t x = 1; x < width - 1; ++x) {
            int32_t gx, gy;
            VGradientAt(up, mid, down, x, &gx, &gy);
            const VMomentSums products{gx * gx, gy * gy, gx * gy};
            if (add) {
                columns[x] += products;
            } else {
                columns[x] -= products;
            }
        }
    };
    // An area beyond 2^62 rounds every sum to 0 (|sum| < n / 2), which is what the division
    // would give.
    const bool hugeArea = area > (uint64_t{1} << 62);
    const VAreaDivider divider(hugeArea ? 1 : area);
    VSlidingWindowRows(
        height, rc, [&](int32_t g) { accumulate(g, true); },
        [&](int32_t g) { accumulate(g, false); },
        [&](int32_t y, int32_t) {
            VSlidingWindowColumns(width, rc, columns, VMomentSums{0, 0, 0},
                                  [&](int32_t x, const VMomentSums& s, int32_t) {
                                      if (hugeArea) {
                                          work.A[x] = work.B[x] = work.C[x] = 0;
                                          return;
                                      }
                                      work.A[x] = static_cast<int32_t>(divider.Divide(s.Xx));
                                      work.B[x] = static_cast<int32_t>(divider.Divide(s.Xy));
                                      work.C[x] = static_cast<int32_t>(divider.Divide(s.Yy));
                                  });
            sink(context, y, work.A, work.B, work.C);
        });
}

} // namespace

uint64_t VMomentWorkBytes(int32_t width) {
    const uint64_t w = static_cast<uint64_t>(std::max(width, 0));
    return ColumnsBytes(static_cast<int32_t>(w)) + 3 * AlignUp(4 * w) + AlignUp(w);
}

void VMomentWindowRows(int32_t width, int32_t height, const uint8_t* source, size_t stride,
                       int32_t r, void* work, VMomentRowSink sink, void* context) {
    if (width <= 0 || height <= 0) {
        return;
    }
    const WorkLayout layout = LayOut(work, width);
    r = std::max(r, 0);
    if (r <= kVMomentRadius32) {
        Engine32(width, height, source, stride, r, layout, sink, context);
    } else {
        Engine64(width, height, source, stride, r, layout, sink, context);
    }
}

void VOrientationRow(int32_t width, const int32_t* a, const int32_t* b, const int32_t* c,
                     uint8_t* orientations) {
    Kernels().OrientationRow(width, a, b, c, orientations);
}

void VCoherenceRow(int32_t width, const int32_t* a, const int32_t* b, const int32_t* c,
                   uint8_t minModule, uint8_t* coherences) {
    for (int32_t x = 0; x < width; ++x) {
        coherences[x] = VCoherenceOfMoments(a[x], b[x], c[x], minModule);
    }
}
