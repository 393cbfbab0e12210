#include "extractor/VMomentWindows.h"

#include "extractor/VOrientationMoments.h"
#include "extractor/VSlidingWindow.h"
#include "platform/CpuFeatures.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <immintrin.h>
#include <utility>

// Every row loop has a portable body and an AVX2 form chosen at run time (Kernels()): either
// the same always-inlined body compiled for AVX2, which the compiler vectorizes, or
// intrinsics where it cannot. Both compute the same integers, so the results are identical;
// ORVELLA_FORCE_SCALAR selects the portable bodies.
#define V_ALWAYS_INLINE inline __attribute__((always_inline))
#define V_TARGET_AVX2 __attribute__((target("avx2,bmi2")))

namespace {

constexpr size_t AlignUp(size_t n) {
    return (n + 63) & ~size_t{63};
}

// Column sums of the three products over the rows of the vertical window (32-bit engine),
// after 8 leading zeros that let the vector running sum read one column before the first.
constexpr size_t kColumnLead = 8;
constexpr size_t ColumnBytes32(int32_t width) {
    return AlignUp(4 * (kColumnLead + static_cast<size_t>(width) + 2 * kVMomentRadius32));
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

// The window sums of a row divided with rounding by the full area n = (2R + 1)^2, in place.
template <int32_t R>
V_ALWAYS_INLINE void DivideRowBody(int32_t width, int32_t* __restrict a, int32_t* __restrict b,
                                   int32_t* __restrict c) {
    constexpr int32_t span = 2 * R + 1;
    constexpr uint32_t n = static_cast<uint32_t>(span * span);
    constexpr uint32_t half = n / 2;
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

// One row of window sums from the zero-padded column sums (column x at index x + R), divided
// with rounding by the full area.
template <int32_t R>
V_ALWAYS_INLINE void WindowRowBody(int32_t width, const int32_t* __restrict xx,
                                   const int32_t* __restrict yy, const int32_t* __restrict xy,
                                   int32_t* __restrict a, int32_t* __restrict b,
                                   int32_t* __restrict c) {
    constexpr int32_t span = 2 * R + 1;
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
    DivideRowBody<R>(width, a, b, c);
}

// The running sums in AVX2: the window sum at x is the one at x - 1 plus p[x + span - 1] -
// p[x - 1] (p[-1] is a leading zero), so 8 window sums are a prefix sum of 8 differences in
// the register plus the last sum before them. The additions wrap, and every final sum is a
// window sum, inside 32 bits. The three moments go side by side, so that their carries from
// block to block overlap.
V_TARGET_AVX2 inline __m256i PrefixBlock(const int32_t* p, int32_t x, int32_t span, __m256i carry) {
    __m256i d =
        _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + x + span - 1)),
                         _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + x - 1)));
    d = _mm256_add_epi32(d, _mm256_slli_si256(d, 4));
    d = _mm256_add_epi32(d, _mm256_slli_si256(d, 8));
    const __m256i lowTotal = _mm256_shuffle_epi32(d, 0xFF);
    d = _mm256_add_epi32(d, _mm256_permute2x128_si256(lowTotal, lowTotal, 0x08));
    return _mm256_add_epi32(d, carry);
}

V_TARGET_AVX2 inline void WindowSumsAvx2(int32_t width, int32_t span, const int32_t* xx,
                                         const int32_t* yy, const int32_t* xy, int32_t* a,
                                         int32_t* b, int32_t* c) {
    const int32_t* const columns[3] = {xx, yy, xy};
    int32_t* const sums[3] = {a, c, b};
    uint32_t start[3] = {0, 0, 0};
    for (int32_t m = 0; m < 3; ++m) {
        for (int32_t k = 0; k < span - 1; ++k) {
            start[m] += static_cast<uint32_t>(columns[m][k]);
        }
    }
    __m256i ca = _mm256_set1_epi32(static_cast<int32_t>(start[0]));
    __m256i cc = _mm256_set1_epi32(static_cast<int32_t>(start[1]));
    __m256i cb = _mm256_set1_epi32(static_cast<int32_t>(start[2]));
    const __m256i last = _mm256_set1_epi32(7);
    int32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m256i sa = PrefixBlock(xx, x, span, ca);
        const __m256i sc = PrefixBlock(yy, x, span, cc);
        const __m256i sb = PrefixBlock(xy, x, span, cb);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(a + x), sa);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(c + x), sc);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(b + x), sb);
        ca = _mm256_permutevar8x32_epi32(sa, last);
        cc = _mm256_permutevar8x32_epi32(sc, last);
        cb = _mm256_permutevar8x32_epi32(sb, last);
    }
    const __m256i carries[3] = {ca, cc, cb};
    for (int32_t m = 0; m < 3; ++m) {
        uint32_t sum = static_cast<uint32_t>(_mm256_cvtsi256_si32(carries[m]));
        for (int32_t t = x; t < width; ++t) {
            sum += static_cast<uint32_t>(columns[m][t + span - 1]) -
                   static_cast<uint32_t>(columns[m][t - 1]);
            sums[m][t] = static_cast<int32_t>(sum);
        }
    }
}

// VOrientationOfMoments for moments that fit 32 bits (|a|, |b|, |c| <= 1530^2). The one
// division, (m / 2 + 49 small) / m with a quotient of at most 49 and operands below 2^30, is
// exact in double precision: a non-integer quotient lies at least 1 / m > 2^-23 away from the
// next integer, far beyond the rounding error.
V_ALWAYS_INLINE uint8_t OrientationOf32(int32_t a, int32_t b, int32_t c) {
    const int32_t diff = a - c;
    const int32_t u = diff < 0 ? -diff : diff;
    const int32_t v = 2 * (b < 0 ? -b : b);
    const int32_t m = std::max(u, v);
    const int32_t small = std::min(u, v);
    const double numerator = static_cast<double>(m / 2 + 49 * small);
    const int32_t scaled =
        static_cast<int32_t>(numerator / static_cast<double>(std::max(m, int32_t{1})));
    const bool rescale = m >= 50;
    const int32_t uu = rescale ? (u >= v ? 49 : scaled) : u;
    const int32_t vv = rescale ? (u >= v ? scaled : 49) : v;
    const int32_t t = VExtractorHalfAngleTable32[static_cast<size_t>(vv * 50 + uu)];
    const int32_t theta = diff > 0 ? (b >= 0 ? t : 128 - t) : (b > 0 ? 64 - t : 64 + t);
    return static_cast<uint8_t>((theta + 64) & 127);
}

V_ALWAYS_INLINE void OrientationRowBody(int32_t width, const int32_t* __restrict a,
                                        const int32_t* __restrict b, const int32_t* __restrict c,
                                        uint8_t* __restrict orientations) {
    for (int32_t x = 0; x < width; ++x) {
        orientations[x] = OrientationOf32(a[x], b[x], c[x]);
    }
}

// VCoherenceOfMoments for the engine's moments, without branches. All operands stay below
// 2^31 (a2 + c2 <= 2 * 16256, and |b| <= sqrt(a c) + 1 by Cauchy-Schwarz, so the squared
// anisotropy is at most about (a2 + c2)^2), so the one variable division is exact in double
// precision, and so is the root: sqrt is correctly rounded, and floor(sqrt(q)) of an integer
// q < 2^52 is the floor root.
V_ALWAYS_INLINE uint8_t CoherenceOf32(int32_t a, int32_t b, int32_t c, int32_t minSquare) {
    const int32_t a1 = a / 36, c1 = c / 36, b1 = b / 36;
    const int32_t a2 = a1 / 4, c2 = c1 / 4;
    const int32_t b2 = b1 >> 2; // rounded toward minus infinity
    const int32_t sum = a2 + c2;
    const int32_t d = sum * sum / 65025;
    const int32_t difference = a2 - c2;
    const int32_t anisotropy = difference * difference + (2 * b2) * (2 * b2);
    const int32_t q = static_cast<int32_t>(static_cast<double>(anisotropy) /
                                           static_cast<double>(std::max(d, int32_t{1})));
    const int32_t floorRoot = static_cast<int32_t>(std::sqrt(static_cast<double>(q)));
    // The nearest root: sqrt(q) >= r + 1/2 exactly when q > r^2 + r (q is never half-way).
    const int32_t root = std::min(floorRoot + (q - floorRoot * floorRoot > floorRoot ? 1 : 0), 255);
    return static_cast<uint8_t>(a1 + c1 < minSquare || d == 0 ? 0 : root);
}

V_ALWAYS_INLINE void CoherenceRowBody(int32_t width, const int32_t* __restrict a,
                                      const int32_t* __restrict b, const int32_t* __restrict c,
                                      int32_t minSquare, uint8_t* __restrict coherences) {
    for (int32_t x = 0; x < width; ++x) {
        coherences[x] = CoherenceOf32(a[x], b[x], c[x], minSquare);
    }
}

void CoherenceRowScalar(int32_t width, const int32_t* a, const int32_t* b, const int32_t* c,
                        int32_t minSquare, uint8_t* coherences) {
    CoherenceRowBody(width, a, b, c, minSquare, coherences);
}

// The products of one gradient row added to the column sums.
V_ALWAYS_INLINE void AddColumnsBody(int32_t width, const uint8_t* up, const uint8_t* mid,
                                    const uint8_t* down, int32_t* __restrict xx,
                                    int32_t* __restrict yy, int32_t* __restrict xy) {
    for (int32_t x = 1; x < width - 1; ++x) {
        const int32_t gx =
            4 * (mid[x + 1] - mid[x - 1]) + (up[x + 1] - up[x - 1]) + (down[x + 1] - down[x - 1]);
        const int32_t gy =
            4 * (down[x] - up[x]) + (down[x - 1] - up[x - 1]) + (down[x + 1] - up[x + 1]);
        xx[x] += gx * gx;
        yy[x] += gy * gy;
        xy[x] += gx * gy;
    }
}

void AddColumnsScalar(int32_t width, const uint8_t* up, const uint8_t* mid, const uint8_t* down,
                      int32_t* xx, int32_t* yy, int32_t* xy) {
    AddColumnsBody(width, up, mid, down, xx, yy, xy);
}
V_TARGET_AVX2 void AddColumnsAvx2(int32_t width, const uint8_t* up, const uint8_t* mid,
                                  const uint8_t* down, int32_t* xx, int32_t* yy, int32_t* xy) {
    AddColumnsBody(width, up, mid, down, xx, yy, xy);
}

void UpdateColumnsScalar(int32_t width, const uint8_t* eu, const uint8_t* em, const uint8_t* ed,
                         const uint8_t* lu, const uint8_t* lm, const uint8_t* ld, int32_t* xx,
                         int32_t* yy, int32_t* xy) {
    UpdateColumnsBody(width, eu, em, ed, lu, lm, ld, xx, yy, xy);
}
// The column update in AVX2 on 16 pixels at a time: the gradients in 16-bit lanes (|g| <=
// 1530), and each difference of products, such as ex * ex - lx * lx, as one multiply-add of
// the pairs (ex, lx) and (ex, -lx) into 32 bits.
V_TARGET_AVX2 inline __m256i Widen16(const uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

V_TARGET_AVX2 inline void Gradient16(const uint8_t* up, const uint8_t* mid, const uint8_t* down,
                                     __m256i* gx, __m256i* gy) {
    const __m256i ul = Widen16(up - 1), uc = Widen16(up), ur = Widen16(up + 1);
    const __m256i ml = Widen16(mid - 1), mr = Widen16(mid + 1);
    const __m256i dl = Widen16(down - 1), dc = Widen16(down), dr = Widen16(down + 1);
    *gx = _mm256_add_epi16(_mm256_slli_epi16(_mm256_sub_epi16(mr, ml), 2),
                           _mm256_add_epi16(_mm256_sub_epi16(ur, ul), _mm256_sub_epi16(dr, dl)));
    *gy = _mm256_add_epi16(_mm256_slli_epi16(_mm256_sub_epi16(dc, uc), 2),
                           _mm256_add_epi16(_mm256_sub_epi16(dl, ul), _mm256_sub_epi16(dr, ur)));
}

// Adds 16 32-bit values, given as the halves [0-3 | 8-11] and [4-7 | 12-15] that the
// multiply-adds of the unpacked pairs produce, to sums[0..15].
V_TARGET_AVX2 inline void AddInterleaved(int32_t* sums, __m256i low, __m256i high) {
    __m256i* first = reinterpret_cast<__m256i*>(sums);
    __m256i* second = reinterpret_cast<__m256i*>(sums + 8);
    _mm256_storeu_si256(first, _mm256_add_epi32(_mm256_loadu_si256(first),
                                                _mm256_permute2x128_si256(low, high, 0x20)));
    _mm256_storeu_si256(second, _mm256_add_epi32(_mm256_loadu_si256(second),
                                                 _mm256_permute2x128_si256(low, high, 0x31)));
}

V_TARGET_AVX2 void UpdateColumnsAvx2(int32_t width, const uint8_t* eu, const uint8_t* em,
                                     const uint8_t* ed, const uint8_t* lu, const uint8_t* lm,
                                     const uint8_t* ld, int32_t* xx, int32_t* yy, int32_t* xy) {
    const __m256i zero = _mm256_setzero_si256();
    int32_t x = 1;
    for (; x + 16 <= width - 1; x += 16) {
        __m256i ex, ey, lx, ly;
        Gradient16(eu + x, em + x, ed + x, &ex, &ey);
        Gradient16(lu + x, lm + x, ld + x, &lx, &ly);
        const __m256i minusLx = _mm256_sub_epi16(zero, lx);
        const __m256i minusLy = _mm256_sub_epi16(zero, ly);
        const __m256i xLow = _mm256_unpacklo_epi16(ex, lx), xHigh = _mm256_unpackhi_epi16(ex, lx);
        const __m256i yLow = _mm256_unpacklo_epi16(ey, ly), yHigh = _mm256_unpackhi_epi16(ey, ly);
        const __m256i xMinusLow = _mm256_unpacklo_epi16(ex, minusLx);
        const __m256i xMinusHigh = _mm256_unpackhi_epi16(ex, minusLx);
        const __m256i yMinusLow = _mm256_unpacklo_epi16(ey, minusLy);
        const __m256i yMinusHigh = _mm256_unpackhi_epi16(ey, minusLy);
        AddInterleaved(xx + x, _mm256_madd_epi16(xLow, xMinusLow),
                       _mm256_madd_epi16(xHigh, xMinusHigh));
        AddInterleaved(yy + x, _mm256_madd_epi16(yLow, yMinusLow),
                       _mm256_madd_epi16(yHigh, yMinusHigh));
        AddInterleaved(xy + x, _mm256_madd_epi16(xLow, yMinusLow),
                       _mm256_madd_epi16(xHigh, yMinusHigh));
    }
    // The rest, from x on, by the scalar body (its loop starts at column 1: shift the rows).
    if (x < width - 1) {
        const int32_t shift = x - 1;
        UpdateColumnsBody(width - shift, eu + shift, em + shift, ed + shift, lu + shift, lm + shift,
                          ld + shift, xx + shift, yy + shift, xy + shift);
    }
}

template <int32_t R>
void WindowRowScalar(int32_t width, const int32_t* xx, const int32_t* yy, const int32_t* xy,
                     int32_t* a, int32_t* b, int32_t* c) {
    WindowRowBody<R>(width, xx, yy, xy, a, b, c);
}
template <int32_t R>
V_TARGET_AVX2 void WindowRowAvx2(int32_t width, const int32_t* xx, const int32_t* yy,
                                 const int32_t* xy, int32_t* a, int32_t* b, int32_t* c) {
    WindowSumsAvx2(width, 2 * R + 1, xx, yy, xy, a, b, c);
    DivideRowBody<R>(width, a, b, c);
}

void OrientationRowScalar(int32_t width, const int32_t* a, const int32_t* b, const int32_t* c,
                          uint8_t* orientations) {
    OrientationRowBody(width, a, b, c, orientations);
}

// The orientation and coherence rows in AVX2 intrinsics (the table reads and the exact
// floating-point steps keep the compiler from vectorizing the scalar bodies). Lane by lane
// they compute the same integers as OrientationOf32 and CoherenceOf32.
V_TARGET_AVX2 inline __m256i Times49(__m256i v) {
    return _mm256_add_epi32(_mm256_add_epi32(_mm256_slli_epi32(v, 5), _mm256_slli_epi32(v, 4)), v);
}

V_TARGET_AVX2 inline __m256i Times50(__m256i v) {
    return _mm256_add_epi32(_mm256_add_epi32(_mm256_slli_epi32(v, 5), _mm256_slli_epi32(v, 4)),
                            _mm256_slli_epi32(v, 1));
}

// Truncated quotients of eight non-negative numerators below 2^31 by eight denominators.
V_TARGET_AVX2 inline __m256i DivideExact(__m256i numerator, __m256i denominator) {
    const __m256d nLow = _mm256_cvtepi32_pd(_mm256_castsi256_si128(numerator));
    const __m256d nHigh = _mm256_cvtepi32_pd(_mm256_extracti128_si256(numerator, 1));
    const __m256d dLow = _mm256_cvtepi32_pd(_mm256_castsi256_si128(denominator));
    const __m256d dHigh = _mm256_cvtepi32_pd(_mm256_extracti128_si256(denominator, 1));
    const __m128i qLow = _mm256_cvttpd_epi32(_mm256_div_pd(nLow, dLow));
    const __m128i qHigh = _mm256_cvttpd_epi32(_mm256_div_pd(nHigh, dHigh));
    return _mm256_set_m128i(qHigh, qLow);
}

// floor(x / k) for 0 <= x < 2^31 and a constant k <= 65025, as (x + 1/2) * (1 / k): x + 1/2
// lies at least 1 / (2k) from every multiple of k, while the product errs by below 2^-20.
V_TARGET_AVX2 inline __m256i DivideByConstant(__m256i x, double reciprocal) {
    const __m256d half = _mm256_set1_pd(0.5), r = _mm256_set1_pd(reciprocal);
    const __m256d low = _mm256_cvtepi32_pd(_mm256_castsi256_si128(x));
    const __m256d high = _mm256_cvtepi32_pd(_mm256_extracti128_si256(x, 1));
    const __m128i qLow = _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_add_pd(low, half), r));
    const __m128i qHigh = _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_add_pd(high, half), r));
    return _mm256_set_m128i(qHigh, qLow);
}

// The low bytes of eight 32-bit lanes (each 0..255) to out[0..7].
V_TARGET_AVX2 inline void StoreBytes(__m256i v, uint8_t* out) {
    const __m256i words = _mm256_packus_epi32(v, v);
    const __m256i bytes = _mm256_packus_epi16(words, words);
    const uint32_t low = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm256_castsi256_si128(bytes)));
    const uint32_t high =
        static_cast<uint32_t>(_mm_cvtsi128_si32(_mm256_extracti128_si256(bytes, 1)));
    std::memcpy(out, &low, 4);
    std::memcpy(out + 4, &high, 4);
}

V_TARGET_AVX2 void OrientationRowAvx2(int32_t width, const int32_t* a, const int32_t* b,
                                      const int32_t* c, uint8_t* orientations) {
    const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi32(1);
    const __m256i k49 = _mm256_set1_epi32(49), k64 = _mm256_set1_epi32(64);
    const __m256i k128 = _mm256_set1_epi32(128), k127 = _mm256_set1_epi32(127);
    int32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + x));
        const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + x));
        const __m256i vc = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + x));
        const __m256i diff = _mm256_sub_epi32(va, vc);
        const __m256i u = _mm256_abs_epi32(diff);
        const __m256i v = _mm256_slli_epi32(_mm256_abs_epi32(vb), 1);
        const __m256i m = _mm256_max_epi32(u, v);
        const __m256i small = _mm256_min_epi32(u, v);
        const __m256i numerator = _mm256_add_epi32(_mm256_srli_epi32(m, 1), Times49(small));
        const __m256i scaled = DivideExact(numerator, _mm256_max_epi32(m, one));
        const __m256i rescale = _mm256_cmpgt_epi32(m, k49);
        const __m256i vAbove = _mm256_cmpgt_epi32(v, u); // u < v
        const __m256i uu = _mm256_blendv_epi8(u, _mm256_blendv_epi8(k49, scaled, vAbove), rescale);
        const __m256i vv = _mm256_blendv_epi8(v, _mm256_blendv_epi8(scaled, k49, vAbove), rescale);
        const __m256i index = _mm256_add_epi32(Times50(vv), uu);
        const __m256i t = _mm256_i32gather_epi32(VExtractorHalfAngleTable32.data(), index, 4);
        const __m256i bNegative = _mm256_cmpgt_epi32(zero, vb);
        const __m256i bPositive = _mm256_cmpgt_epi32(vb, zero);
        const __m256i rising = _mm256_blendv_epi8(t, _mm256_sub_epi32(k128, t), bNegative);
        const __m256i falling =
            _mm256_blendv_epi8(_mm256_add_epi32(k64, t), _mm256_sub_epi32(k64, t), bPositive);
        const __m256i theta = _mm256_blendv_epi8(falling, rising, _mm256_cmpgt_epi32(diff, zero));
        StoreBytes(_mm256_and_si256(_mm256_add_epi32(theta, k64), k127), orientations + x);
    }
    for (; x < width; ++x) {
        orientations[x] = OrientationOf32(a[x], b[x], c[x]);
    }
}

V_TARGET_AVX2 void CoherenceRowAvx2(int32_t width, const int32_t* a, const int32_t* b,
                                    const int32_t* c, int32_t minSquare, uint8_t* coherences) {
    const __m256i zero = _mm256_setzero_si256(), one = _mm256_set1_epi32(1);
    const __m256i limit = _mm256_set1_epi32(65536), k255 = _mm256_set1_epi32(255);
    const __m256i minimum = _mm256_set1_epi32(minSquare);
    int32_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + x));
        const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + x));
        const __m256i vc = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + x));
        const __m256i a1 = DivideByConstant(va, 1.0 / 36);
        const __m256i c1 = DivideByConstant(vc, 1.0 / 36);
        // b / 36 truncated toward zero, through the magnitude.
        const __m256i bMagnitude = DivideByConstant(_mm256_abs_epi32(vb), 1.0 / 36);
        const __m256i b1 = _mm256_sign_epi32(bMagnitude, vb);
        const __m256i a2 = _mm256_srli_epi32(a1, 2), c2 = _mm256_srli_epi32(c1, 2);
        const __m256i b2 = _mm256_srai_epi32(b1, 2);
        const __m256i sum = _mm256_add_epi32(a2, c2);
        const __m256i d = DivideByConstant(_mm256_mullo_epi32(sum, sum), 1.0 / 65025);
        const __m256i difference = _mm256_sub_epi32(a2, c2);
        const __m256i b22 = _mm256_slli_epi32(b2, 1);
        const __m256i anisotropy = _mm256_add_epi32(_mm256_mullo_epi32(difference, difference),
                                                    _mm256_mullo_epi32(b22, b22));
        // Roots of 65536 and above all become 255: the root is taken in single precision of
        // the quotient capped there, exact below 2^24.
        const __m256i q =
            _mm256_min_epi32(DivideExact(anisotropy, _mm256_max_epi32(d, one)), limit);
        const __m256i floorRoot = _mm256_cvttps_epi32(_mm256_sqrt_ps(_mm256_cvtepi32_ps(q)));
        const __m256i excess = _mm256_sub_epi32(q, _mm256_mullo_epi32(floorRoot, floorRoot));
        // + 1 where the excess is above the floor root (the comparison gives -1 there).
        const __m256i root = _mm256_min_epi32(
            _mm256_sub_epi32(floorRoot, _mm256_cmpgt_epi32(excess, floorRoot)), k255);
        const __m256i weak = _mm256_or_si256(_mm256_cmpgt_epi32(minimum, _mm256_add_epi32(a1, c1)),
                                             _mm256_cmpeq_epi32(d, zero));
        StoreBytes(_mm256_andnot_si256(weak, root), coherences + x);
    }
    for (; x < width; ++x) {
        coherences[x] = CoherenceOf32(a[x], b[x], c[x], minSquare);
    }
}

using UpdateColumnsFn = void (*)(int32_t, const uint8_t*, const uint8_t*, const uint8_t*,
                                 const uint8_t*, const uint8_t*, const uint8_t*, int32_t*, int32_t*,
                                 int32_t*);
using WindowRowFn = void (*)(int32_t, const int32_t*, const int32_t*, const int32_t*, int32_t*,
                             int32_t*, int32_t*);
using OrientationRowFn = void (*)(int32_t, const int32_t*, const int32_t*, const int32_t*,
                                  uint8_t*);
using AddColumnsFn = void (*)(int32_t, const uint8_t*, const uint8_t*, const uint8_t*, int32_t*,
                              int32_t*, int32_t*);
using CoherenceRowFn = void (*)(int32_t, const int32_t*, const int32_t*, const int32_t*, int32_t,
                                uint8_t*);

struct RowKernels {
    UpdateColumnsFn UpdateColumns;
    std::array<WindowRowFn, kVMomentRadius32 + 1> WindowRow;
    OrientationRowFn OrientationRow;
    CoherenceRowFn CoherenceRow;
    AddColumnsFn AddColumns;
};

template <int32_t... R>
constexpr RowKernels MakeKernels(bool avx2, std::integer_sequence<int32_t, R...>) {
    return avx2 ? RowKernels{UpdateColumnsAvx2,
                             {WindowRowAvx2<R>...},
                             OrientationRowAvx2,
                             CoherenceRowAvx2,
                             AddColumnsAvx2}
                : RowKernels{UpdateColumnsScalar,
                             {WindowRowScalar<R>...},
                             OrientationRowScalar,
                             CoherenceRowScalar,
                             AddColumnsScalar};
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
    int32_t* xx = reinterpret_cast<int32_t*>(work.Columns) + kColumnLead;
    int32_t* yy = reinterpret_cast<int32_t*>(work.Columns + ColumnBytes32(width)) + kColumnLead;
    int32_t* xy = reinterpret_cast<int32_t*>(work.Columns + 2 * ColumnBytes32(width)) + kColumnLead;
    std::fill(xx - kColumnLead, xx + padded, 0);
    std::fill(yy - kColumnLead, yy + padded, 0);
    std::fill(xy - kColumnLead, xy + padded, 0);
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
    Kernels().CoherenceRow(width, a, b, c, static_cast<int32_t>(minModule) * minModule, coherences);
}

void VGradientProductsAdd(int32_t width, const uint8_t* up, const uint8_t* mid, const uint8_t* down,
                          int32_t* xx, int32_t* yy, int32_t* xy) {
    Kernels().AddColumns(width, up, mid, down, xx, yy, xy);
}
