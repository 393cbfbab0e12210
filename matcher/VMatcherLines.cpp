// Minutia sets and minutia lines: the rotation- and shift-invariant segments between two
// minutiae that the matcher pairs before it knows the alignment.
#include "matcher/VMatcherData.h"
#include "matcher/VMatcherTables.h"
#include "platform/CpuFeatures.h"

#include <cstddef>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace {

int32_t Clamp(int32_t value, int32_t lo, int32_t hi) {
    return value < lo ? lo : (value > hi ? hi : value);
}

// Keeps the p (1 or 2) smallest keys of a sector, smallest first; keys are never equal.
inline void OfferKey(uint64_t* sector, uint64_t key, uint32_t p) {
    // Both slots must start as kVMatcherNoKey, which is larger than any real key and so is
    // displaced first. With p = 2 and the sector holding 50 and 80, offering 60 leaves 50 and 60,
    // and offering 40 after that leaves 40 and 50. With p = 1 the second slot stays
    // kVMatcherNoKey, so later scans can read both slots whatever p is.
    const uint64_t first = sector[0];
    sector[0] = key < first ? key : first;
    if (p > 1) {
        const uint64_t larger = key < first ? first : key;
        sector[1] = larger < sector[1] ? larger : sector[1];
    }
}

// Angle of the vector (dx, dy), 256 steps per turn, from the first-quadrant table.
inline uint8_t VectorAngle(int32_t dx, int32_t dy) {
    int32_t ax = dx < 0 ? -dx : dx;
    int32_t ay = dy < 0 ? -dy : dy;
    const int32_t m = ax > ay ? ax : ay;
    // The table covers 0..255 on each axis, so a longer vector is scaled until its larger
    // component is 255, with rounding. For (510, -255) this gives ax = 255 and ay = 128, and the
    // direction changes only by the rounding.
    if (m > 255) {
        ax = (ax * 255 + m / 2) / m;
        ay = (ay * 255 + m / 2) / m;
    }
    const int32_t a = VAtanTable[ax + 256 * ay];
    int32_t angle;
    // The signs move the first-quadrant angle a to its real quadrant, and the cast wraps it to a
    // byte. With a = 20, (+, +) gives 20, (+, -) gives -20, which becomes 236, (-, +) gives 108
    // and (-, -) gives 148. A vertical vector has dx = 0 and takes the second branch.
    if (dx > 0) {
        angle = dy >= 0 ? a : -a;
    } else {
        angle = dy > 0 ? 128 - a : a + 128;
    }
    return static_cast<uint8_t>(angle);
}

// Points to the first key of the sector of this minutia that the angle falls in. For angle < 256
// the quotient is below S, so it stays inside the minutia's 16 keys. With S = 8, angle 100 gives
// 800 / 256 = 3, so for minutia 2 the result is keys + 32 + 6. The stride stays 2 keys per sector
// even when only one is in use.
inline uint64_t* SectorOf(uint64_t* keys, uint32_t minutia, uint8_t angle, uint32_t S) {
    return keys + static_cast<size_t>(kVMatcherSectorKeys) * minutia +
           kVMatcherMaxLinesPerSector * ((angle * S) / 256);
}

// Offers every line of the set to the sectors of both its ends.
void OfferLinesScalar(const VMatcherMinutia* m, int32_t n, int32_t minLength, int32_t maxLength,
                      uint32_t S, uint32_t P, uint64_t* keys) {
    for (int32_t i = 0; i < n; ++i) {
        const VMatcherMinutia& a = m[i];
        for (int32_t j = i + 1; j < n; ++j) {
            const VMatcherMinutia& b = m[j];
            const int32_t dx = b.X - a.X;
            const int32_t dy = b.Y - a.Y;
            // A cheap rejection before the root: if either component alone exceeds maxLength, so
            // does the line. The vector version applies the same box, and both must accept the
            // same lines.
            if (dx > maxLength || -dx > maxLength || dy > maxLength || -dy > maxLength) {
                continue;
            }
            const int64_t d2 = static_cast<int64_t>(dx) * dx + static_cast<int64_t>(dy) * dy;
            // Lengths are stored in one byte, so from d2 = 65025 (255 squared) on they saturate at
            // 255. With a maxLength of 255 or more, length 255 therefore means 255 or longer. For
            // dx = 30 and dy = 40, d2 is 2500 and the length 50.
            const int32_t length = d2 < 65025 ? VSqrtTable[static_cast<size_t>(d2)] : 255;
            if (length < minLength || length > maxLength) {
                continue;
            }
            const uint8_t angle = VectorAngle(dx, dy);
            // Both angles are taken relative to the direction of the minutia at that end, so
            // turning the whole template leaves them unchanged. Seen from b the line points the
            // opposite way, hence the 128. With angle 200 and directions 50 and 100, f is 150 and
            // t is 228, which for S = 8 are sector 4 of a and sector 7 of b.
            const uint8_t f = static_cast<uint8_t>(angle - a.Direction);
            const uint8_t t = static_cast<uint8_t>(angle + 128 - b.Direction);
            const uint64_t lengthKey = static_cast<uint64_t>(length) << 40;
            OfferKey(SectorOf(keys, static_cast<uint32_t>(i), f, S),
                     lengthKey | static_cast<uint64_t>(j) << 8 | angle, P);
            OfferKey(SectorOf(keys, static_cast<uint32_t>(j), t, S),
                     lengthKey | static_cast<uint64_t>(i) << 8 | static_cast<uint8_t>(angle + 128),
                     P);
        }
    }
}

// Sizes the coordinate and direction arrays that OfferLinesAvx512 keeps on the stack. That
// function does not check n itself, so VMatcherBuildSectors compares n with this limit before
// choosing it.
constexpr int32_t kOfferVectorLimit = 256;

#if defined(__x86_64__) && defined(__GNUC__)
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// VAtanTable[ax + 256 ay] for 0 <= ax, ay <= 255 in every lane, without a gather. In the
// octant lo <= hi the angle is the number of bounds that lo > hi b[k] passes; a rough arc
// tangent (within 0.2 steps) names e, the angle is e - 1, e or e + 1, and the two bounds
// around e decide with the exact float products. The other octant is 64 minus its mirror.
__attribute__((target("avx512f,avx512bw,avx512vl,popcnt"))) inline __m512i
FirstQuadrantAngle(__m512i adx, __m512i ady) {
    const __m512i zero = _mm512_setzero_si512();
    const __m512i one = _mm512_set1_epi32(1);
    const __m512i lo = _mm512_min_epi32(adx, ady);
    const __m512i hi = _mm512_max_epi32(adx, ady);
    const __m512 flo = _mm512_cvtepi32_ps(lo);
    const __m512 fhi = _mm512_cvtepi32_ps(hi);
    // r = lo / hi within 2^-14; atan(r) in 128ths of pi is about 32 r + 11.123 r (1 - r).
    const __m512 r = _mm512_mul_ps(flo, _mm512_rcp14_ps(fhi));
    const __m512 rough =
        _mm512_mul_ps(r, _mm512_add_ps(_mm512_set1_ps(32.0f),
                                       _mm512_mul_ps(_mm512_set1_ps(11.123f),
                                                     _mm512_sub_ps(_mm512_set1_ps(1.0f), r))));
    const __m512i e =
        _mm512_cvt_roundps_epi32(rough, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m512 bounds0 = _mm512_loadu_ps(VAtanBounds.data());
    const __m512 bounds16 = _mm512_loadu_ps(VAtanBounds.data() + 16);
    // The permutes use only the low five bits of the index: e - 1 = -1 would read bound 31, and e
    // = 32 would read bound 0. Hence the forced pass for e = 0 and the mask on e < 32. For e = 0
    // the count starts at -1, the forced pass makes it 0, and bound 0 decides between 0 and 1.
    const __m512i below = _mm512_sub_epi32(e, one);
    // Bound e - 1 is passed when e is 0; bound 32 (above 1) never is.
    const __mmask16 passBelow = static_cast<__mmask16>(
        _mm512_cmp_ps_mask(
            flo, _mm512_mul_ps(fhi, _mm512_permutex2var_ps(bounds0, below, bounds16)), _CMP_GT_OQ) |
        _mm512_cmpeq_epi32_mask(e, zero));
    const __mmask16 passAt = _mm512_mask_cmp_ps_mask(
        _mm512_cmplt_epi32_mask(e, _mm512_set1_epi32(32)), flo,
        _mm512_mul_ps(fhi, _mm512_permutex2var_ps(bounds0, e, bounds16)), _CMP_GT_OQ);
    __m512i octant = _mm512_mask_add_epi32(below, passBelow, below, one);
    octant = _mm512_mask_add_epi32(octant, passAt, octant, one);
    const __m512i sixtyFour = _mm512_set1_epi32(64);
    const __m512i angle =
        _mm512_mask_sub_epi32(octant, _mm512_cmpgt_epi32_mask(ady, adx), sixtyFour, octant);
    // A vertical vector is set to 64, a quarter turn, whatever the estimate gave.
    return _mm512_mask_blend_epi32(_mm512_cmpeq_epi32_mask(adx, zero), angle, sixtyFour);
}

// The same sixteen pairs at a time, for maxLength <= 255 (so no vector needs scaling before
// the angle table) and at most kOfferVectorLimit minutiae (a record holds at most 255).
__attribute__((target("avx512f,avx512bw,avx512vl,popcnt"))) void
OfferLinesAvx512(const VMatcherMinutia* m, int32_t n, int32_t minLength, int32_t maxLength,
                 uint32_t S, uint32_t P, uint64_t* keys) {
    const __mmask16 all = 0xFFFF;
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512i zero = _mm512_setzero_si512();
    const __m512i byte = _mm512_set1_epi32(0xFF);
    const __m512i half = _mm512_set1_epi32(128);
    const __m512i lo = _mm512_set1_epi32(minLength);
    const __m512i hi = _mm512_set1_epi32(maxLength);
    const __m512i noRoot = _mm512_set1_epi32(65025);
    alignas(64) uint32_t others[16];
    alignas(64) uint32_t packed[16];
    // The coordinates and directions as arrays, for plain vector loads.
    alignas(64) int32_t xs[kOfferVectorLimit];
    alignas(64) int32_t ys[kOfferVectorLimit];
    alignas(64) int32_t directions[kOfferVectorLimit];
    for (int32_t i = 0; i < n; ++i) {
        xs[i] = m[i].X;
        ys[i] = m[i].Y;
        directions[i] = m[i].Direction;
    }
    for (int32_t i = 0; i + 1 < n; ++i) {
        const VMatcherMinutia& a = m[i];
        const __m512i ax = _mm512_set1_epi32(a.X);
        const __m512i ay = _mm512_set1_epi32(a.Y);
        for (int32_t j0 = i + 1; j0 < n; j0 += 16) {
            const int32_t left = n - j0;
            // The last block of a row can be partly filled. With n = 20 and i = 2, the first block
            // takes j = 3..18 and the second has left = 1, so valid is 1. The shift is used only
            // below 16, since left can exceed the width of the shifted integer. The masked loads
            // do not read past the arrays.
            const __mmask16 valid = left >= 16 ? all : static_cast<__mmask16>((1u << left) - 1);
            const __m512i j = _mm512_add_epi32(_mm512_set1_epi32(j0), lanes);
            const __m512i bx = _mm512_maskz_loadu_epi32(valid, xs + j0);
            const __m512i by = _mm512_maskz_loadu_epi32(valid, ys + j0);
            const __m512i dx = _mm512_sub_epi32(bx, ax);
            const __m512i dy = _mm512_sub_epi32(by, ay);
            const __m512i adx = _mm512_maskz_abs_epi32(all, dx);
            const __m512i ady = _mm512_maskz_abs_epi32(all, dy);
            // From here on each mask is derived from this one. Lanes beyond n or outside the box
            // still run through the arithmetic, where their squares may wrap and their angles mean
            // nothing, but pass drops them. Inside the box d2 is at most 2 * 255 * 255 = 130050,
            // which a float holds exactly.
            const __mmask16 box =
                _mm512_mask_cmple_epi32_mask(_mm512_mask_cmple_epi32_mask(valid, adx, hi), ady, hi);
            const __m512i d2 =
                _mm512_add_epi32(_mm512_mullo_epi32(dx, dx), _mm512_mullo_epi32(dy, dy));
            // round(sqrt(d2)) as VSqrtTable has it: the float root of an integer below 2^24 is
            // never near enough to a half for the rounding to differ (checked for every d2).
            const __mmask16 big = _mm512_cmpge_epi32_mask(d2, noRoot);
            const __m512i root =
                _mm512_cvt_roundps_epi32(_mm512_sqrt_ps(_mm512_cvtepi32_ps(d2)),
                                         _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
            const __m512i length = _mm512_mask_blend_epi32(big, root, byte);
            const __mmask16 pass = _mm512_mask_cmple_epi32_mask(
                _mm512_mask_cmpge_epi32_mask(box, length, lo), length, hi);
            // No branch on an empty mask: it would often be mispredicted.
            const __m512i at = FirstQuadrantAngle(adx, ady);
            // dx > 0: dy >= 0 ? a : -a; otherwise dy > 0 ? 128 - a : a + 128.
            const __mmask16 right = _mm512_cmpgt_epi32_mask(dx, zero);
            const __mmask16 up = _mm512_cmpge_epi32_mask(dy, zero);
            const __mmask16 upStrict = _mm512_cmpgt_epi32_mask(dy, zero);
            const __m512i minus = _mm512_sub_epi32(zero, at);
            const __m512i rightAngle = _mm512_mask_blend_epi32(up, minus, at);
            const __m512i leftAngle = _mm512_mask_blend_epi32(upStrict, _mm512_add_epi32(at, half),
                                                              _mm512_sub_epi32(half, at));
            const __m512i angle =
                _mm512_and_si512(_mm512_mask_blend_epi32(right, leftAngle, rightAngle), byte);
            const __m512i direction = _mm512_maskz_loadu_epi32(valid, directions + j0);
            const __m512i t =
                _mm512_and_si512(_mm512_sub_epi32(_mm512_add_epi32(angle, half), direction), byte);
            // Packs length, angle and t into one word so that a single compress keeps them
            // together: length 50, angle 200 and t 228 give 0x32C8E4. The angle at a is left out
            // because it follows from the line angle and a.Direction.
            const __m512i code = _mm512_or_si512(
                _mm512_or_si512(_mm512_slli_epi32(length, 16), _mm512_slli_epi32(angle, 8)), t);
            _mm512_store_si512(others, _mm512_maskz_compress_epi32(pass, j));
            _mm512_store_si512(packed, _mm512_maskz_compress_epi32(pass, code));
            const int32_t count = __builtin_popcount(pass);
            // The offers are made one at a time because several lines of a block can fall into the
            // same sector of minutia i, and each must see the keys left by the one before.
            for (int32_t q = 0; q < count; ++q) {
                const uint32_t other = others[q];
                const uint64_t lengthKey = static_cast<uint64_t>(packed[q] >> 16) << 40;
                const uint8_t lineAngle = static_cast<uint8_t>(packed[q] >> 8);
                const uint8_t f = static_cast<uint8_t>(lineAngle - a.Direction);
                OfferKey(SectorOf(keys, static_cast<uint32_t>(i), f, S),
                         lengthKey | static_cast<uint64_t>(other) << 8 | lineAngle, P);
                OfferKey(SectorOf(keys, other, static_cast<uint8_t>(packed[q]), S),
                         lengthKey | static_cast<uint64_t>(i) << 8 |
                             static_cast<uint8_t>(lineAngle + 128),
                         P);
            }
        }
    }
}

// The low 32 bits of the sixteen 64-bit lanes of lo and hi.
__attribute__((target("avx512f,avx512bw,avx512vl,popcnt"))) inline __m512i Low32(__m512i lo,
                                                                                 __m512i hi) {
    return _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvtepi64_epi32(lo)),
                              _mm512_cvtepi64_epi32(hi), 1);
}

// Calls f(i, j, code) for every slot ForEachKeySlot keeps, in its order, code = Length | Angle
// << 8 | FromAngle << 16 | ToAngle << 24 of the line i -> j; sixteen slots (one minutia's) at a
// time: slots outside the S x P in use hold no key, so they are never kept.
template <class F>
__attribute__((target("avx512f,avx512bw,avx512vl,popcnt"), always_inline)) inline void
ForEachKeptAvx512(const VMatcherMinutiaSet& set, uint32_t S, F f) {
    // The direction gather below computes byte addresses as index * 16 + 12, so it depends on this
    // layout. Changing the fields of VMatcherMinutia means changing that gather too.
    static_assert(sizeof(VMatcherMinutia) == 16 && offsetof(VMatcherMinutia, Direction) == 12);
    // One minutia's keys fill exactly two registers of eight, and the byte offsets further down
    // rely on the 16 * 8 = 128 bytes per minutia.
    static_assert(kVMatcherSectorKeys == 16);
    const int32_t n = set.Minutiae.Count;
    const VMatcherMinutia* m = set.Minutiae.Items;
    const uint64_t* keys = set.SectorKeys.Data;
    const __m512i noKey = _mm512_set1_epi64(-1);
    const __m512i byte = _mm512_set1_epi32(0xFF);
    const __m512i half = _mm512_set1_epi32(128);
    const __m512i sectors = _mm512_set1_epi32(static_cast<int32_t>(S));
    const __m512i zero = _mm512_setzero_si512();
    alignas(64) uint32_t others[16];
    alignas(64) uint32_t packed[16];
    for (int32_t i = 0; i < n; ++i) {
        const uint64_t* own = keys + static_cast<size_t>(kVMatcherSectorKeys) * i;
        const __m512i k0 = _mm512_loadu_si512(own);
        const __m512i k1 = _mm512_loadu_si512(own + 8);
        const __mmask16 used =
            static_cast<__mmask16>(_mm512_cmpneq_epu64_mask(k0, noKey) |
                                   static_cast<uint32_t>(_mm512_cmpneq_epu64_mask(k1, noKey)) << 8);
        if (used == 0) {
            continue;
        }
        const __m512i other = Low32(_mm512_srli_epi64(k0, 8), _mm512_srli_epi64(k1, 8));
        const __m512i low = Low32(k0, k1);
        const __m512i length = Low32(_mm512_srli_epi64(k0, 40), _mm512_srli_epi64(k1, 40));
        const __m512i angle = _mm512_and_si512(low, byte);
        // An empty slot has other = 0xFFFFFFFF, which is no valid index. The used mask keeps the
        // gather from touching memory for it and yields 0 instead. Each load takes the four bytes
        // from Direction on, and the final mask keeps the lowest, which is Direction.
        const __m512i direction = _mm512_and_si512(
            _mm512_mask_i32gather_epi32(
                zero, used, _mm512_add_epi32(_mm512_slli_epi32(other, 4), _mm512_set1_epi32(12)), m,
                1),
            byte);
        const __m512i t =
            _mm512_and_si512(_mm512_sub_epi32(_mm512_add_epi32(angle, half), direction), byte);
        // Bytes 1 to 4 of a key are its other minutia.
        const __m512i backSector = _mm512_srli_epi32(_mm512_mullo_epi32(t, sectors), 8);
        // Byte offset of the sector that this line occupies at its other end: 128 bytes per
        // minutia and 16 per sector. The extra 1 skips the angle byte, so a 32-bit load reads just
        // the minutia index of the key. For other = 3 and sector 7 it is 384 + 112 + 1 = 497, and
        // the second key of the sector lies 8 bytes further.
        const __m512i back = _mm512_add_epi32(
            _mm512_add_epi32(_mm512_slli_epi32(other, 7), _mm512_slli_epi32(backSector, 4)),
            _mm512_set1_epi32(1));
        const __m512i back0 = _mm512_mask_i32gather_epi32(zero, used, back, keys, 1);
        const __m512i back1 = _mm512_mask_i32gather_epi32(
            zero, used, _mm512_add_epi32(back, _mm512_set1_epi32(8)), keys, 1);
        const __m512i self = _mm512_set1_epi32(i);
        // If a line between minutiae 2 and 5 is held at both ends, it is kept while scanning 2,
        // because 5 is not lower. It is dropped while scanning 5, because 2 is lower and its
        // sector still names 5. If shorter lines pushed it out of the sector at 2, the scan of 5
        // keeps it.
        const __mmask16 taken = static_cast<__mmask16>(_mm512_cmpeq_epi32_mask(back0, self) |
                                                       _mm512_cmpeq_epi32_mask(back1, self));
        const __mmask16 lower = _mm512_cmplt_epu32_mask(other, self);
        const __mmask16 keep = static_cast<__mmask16>(used & ~(lower & taken));
        const __m512i f0 =
            _mm512_and_si512(_mm512_sub_epi32(angle, _mm512_set1_epi32(m[i].Direction)), byte);
        const __m512i code = _mm512_or_si512(
            _mm512_or_si512(_mm512_and_si512(length, byte), _mm512_slli_epi32(angle, 8)),
            _mm512_or_si512(_mm512_slli_epi32(f0, 16), _mm512_slli_epi32(t, 24)));
        // Compressing preserves slot order, so the lines come out by sector and then by slot, as
        // in ForEachKeySlot. The gallery's scan order and the order among probe lines of equal
        // length both follow from this.
        _mm512_store_si512(others, _mm512_maskz_compress_epi32(keep, other));
        _mm512_store_si512(packed, _mm512_maskz_compress_epi32(keep, code));
        const int32_t kept = __builtin_popcount(keep);
        for (int32_t q = 0; q < kept; ++q) {
            f(static_cast<uint32_t>(i), others[q], packed[q]);
        }
    }
}

// The gallery lines, in scan order; returns their number.
__attribute__((target("avx512f,avx512bw,avx512vl,popcnt"))) int32_t
GalleryLinesAvx512(VMatcherMinutiaSet& set, uint32_t S, VMatcherLine* lines) {
    VMatcherMinutia* m = set.Minutiae.Items;
    int32_t count = 0;
    ForEachKeptAvx512(set, S, [&](uint32_t i, uint32_t j, uint32_t c) {
        // There is no bounds check, so the caller must provide room for n * S * P lines. The lines
        // point into set.Minutiae, which must not be reallocated while they are in use.
        lines[count++] = VMatcherLine{&m[i],
                                      &m[j],
                                      static_cast<uint8_t>(c),
                                      static_cast<uint8_t>(c >> 8),
                                      static_cast<uint8_t>(c >> 16),
                                      static_cast<uint8_t>(c >> 24)};
    });
    return count;
}

// The probe's first scan: the kept lines, counted per length.
__attribute__((target("avx512f,avx512bw,avx512vl,popcnt"))) uint32_t
CountProbeLinesAvx512(const VMatcherMinutiaSet& set, uint32_t S, uint32_t* lengthCounts) {
    uint32_t kept = 0;
    ForEachKeptAvx512(set, S, [&](uint32_t, uint32_t, uint32_t c) {
        ++kept;
        ++lengthCounts[c & 0xFF];
    });
    return kept;
}

// The probe's second scan: both directions of each kept line in the slots by length; returns
// the longest length met, at least minLength.
__attribute__((target("avx512f,avx512bw,avx512vl,popcnt"))) int32_t
FillProbeLinesAvx512(VMatcherMinutiaSet& set, uint32_t S, uint32_t* lengthCounts, int32_t minLength,
                     VMatcherLine* items) {
    VMatcherMinutia* m = set.Minutiae.Items;
    int32_t longest = minLength;
    ForEachKeptAvx512(set, S, [&](uint32_t i, uint32_t j, uint32_t c) {
        const uint8_t length = static_cast<uint8_t>(c);
        const uint8_t angle = static_cast<uint8_t>(c >> 8);
        const uint8_t f = static_cast<uint8_t>(c >> 16);
        const uint8_t t = static_cast<uint8_t>(c >> 24);
        // lengthCounts must hold the last free slot of each length here, and it is used up by the
        // scan. Slot 4, for example, fills items 8 and 9.
        const uint32_t slot = lengthCounts[length]--;
        longest = length > longest ? length : longest;
        items[2 * slot] = VMatcherLine{&m[i], &m[j], length, angle, f, t};
        items[2 * slot + 1] =
            VMatcherLine{&m[j], &m[i], length, static_cast<uint8_t>(angle + 128), t, f};
    });
    return longest;
}
#pragma GCC diagnostic pop
#endif

// Calls f(i, j, key, kept) for every key slot of the set's sectors in scan order (minutia,
// sector, slot), kept false for an empty slot and for the second direction of a line kept at
// both ends: a line to a lower index j whose reverse j's sector also holds was met from j
// already. Without branches on the keys; j is a valid index even when the slot is empty.
template <class F>
inline void ForEachKeySlot(const VMatcherMinutiaSet& set, uint32_t S, uint32_t P, F f) {
    const int32_t n = set.Minutiae.Count;
    const VMatcherMinutia* m = set.Minutiae.Items;
    const uint64_t* keys = set.SectorKeys.Data;
    for (int32_t i = 0; i < n; ++i) {
        const uint64_t* own = keys + static_cast<size_t>(kVMatcherSectorKeys) * i;
        for (uint32_t s = 0; s < S; ++s) {
            for (uint32_t k = 0; k < P; ++k) {
                const uint64_t key = own[kVMatcherMaxLinesPerSector * s + k];
                const bool used = key != kVMatcherNoKey;
                // Index 0 stands in for an empty slot so that the reads of m[j] and its keys stay
                // inside the arrays. What is computed from it is meaningless, but used is false
                // and so is kept.
                const uint32_t j = used ? VMatcherKeyOther(key) : 0;
                const uint8_t t =
                    static_cast<uint8_t>(VMatcherKeyAngle(key) + 128 - m[j].Direction);
                // An empty slot reads as other minutia 0xFFFFFFFF, never i.
                const uint64_t* back = keys + static_cast<size_t>(kVMatcherSectorKeys) * j +
                                       kVMatcherMaxLinesPerSector * ((t * S) / 256);
                const uint32_t self = static_cast<uint32_t>(i);
                // Both keys are compared even when P is 1, since the second one is then
                // kVMatcherNoKey and matches no minutia. The casts and the single | evaluate both
                // comparisons without a short-circuit branch.
                const bool taken = static_cast<int>(VMatcherKeyOther(back[0]) == self) |
                                   static_cast<int>(VMatcherKeyOther(back[1]) == self);
                const bool kept = used & !((j < static_cast<uint32_t>(i)) & taken);
                f(static_cast<uint32_t>(i), j, key, kept);
            }
        }
    }
}

template <class T>
VResult EnsureBuffer(VBuffer<T>& buffer, uint32_t needed) {
    // Buffers only grow here. A request that fits returns at once, so a smaller template reuses
    // the storage of a larger one, and Length can exceed the number of entries in use.
    if (needed <= buffer.Length) {
        return V_OK;
    }
    return V_BUFFER_ENSURE_LENGTH(buffer, needed);
}

// The residues mod 8 of (angle - r + 256) / 32 .. (angle + r + 256) / 32, as bits.
inline uint32_t BucketMask(int32_t angle, int32_t r) {
    // The 256 keeps both sums positive for any byte angle and r up to 255, so the division rounds
    // down. Angle 10 with r = 11 gives lo = 255 / 32 = 7 and hi = 277 / 32 = 8, that is bits 7 and
    // 0: the range wraps past zero. Eight consecutive quotients cover every residue, hence the
    // early return.
    const int32_t lo = (angle - r + 256) / 32;
    const int32_t hi = (angle + r + 256) / 32;
    if (hi - lo >= 7) {
        return 0xFF;
    }
    uint32_t mask = 0;
    for (int32_t k = lo; k <= hi; ++k) {
        mask |= 1u << (k % 8);
    }
    return mask;
}

// Files every element of the sorted Lines in the buckets its angles reach, and copies the end
// minutiae's values beside each element.
VResult BuildBuckets(VMatcherLineData* lineData, int32_t r) {
    // Works in two passes over the elements: the first counts the entries per bucket, the second
    // writes them at positions derived from the counts. Both must compute the same masks, or
    // entries would spill into the next bucket. Start is cleared before anything can fail, so an
    // error leaves every bucket empty.
    VMatcherBuckets& b = lineData->Buckets;
    for (uint32_t& start : b.Start) {
        start = 0; // empty until filled
    }
    b.MaxBucket = 0;
    const int32_t elementCount = lineData->Lines.Count;
    const VMatcherLine* items = lineData->Lines.Items;
    VResult result = EnsureBuffer(b.Ends, static_cast<uint32_t>(elementCount));
    if (V_FAILED(result)) {
        return result;
    }
    uint64_t counts[kVMatcherBuckets] = {};
    for (int32_t e = 0; e < elementCount; ++e) {
        const VMatcherLine& line = items[e];
        const uint32_t sMask = BucketMask(line.FromAngle, r);
        const uint32_t uMask = BucketMask(line.ToAngle, r);
        // Clearing the lowest set bit each round visits every set bit once. With r = 11, FromAngle
        // 10 reaches groups 0 and 7 and ToAngle 100 reaches 2 and 3, so the element is filed in
        // buckets 2, 3, 58 and 59.
        for (uint32_t sBits = sMask; sBits != 0; sBits &= sBits - 1) {
            const int32_t s = __builtin_ctz(sBits);
            for (uint32_t uBits = uMask; uBits != 0; uBits &= uBits - 1) {
                ++counts[8 * s + __builtin_ctz(uBits)];
            }
        }
        b.Ends.Data[e] = VMatcherLineEnds{line.From->Type,    line.To->Type, line.From->Curvature,
                                          line.To->Curvature, line.From->G,  line.To->G};
    }
    uint64_t total = 0;
    for (int32_t k = 0; k < kVMatcherBuckets; ++k) {
        total += counts[k];
    }
    // The three byte planes share one buffer whose length is a 32-bit number. The sum is kept in
    // 64 bits so that this test sees the true value, and once it passes, the casts below lose
    // nothing.
    if (total * 3 > UINT32_MAX) {
        return VMemoryFailTooLarge();
    }
    const uint32_t entries = static_cast<uint32_t>(total);
    result = EnsureBuffer(b.Element, entries);
    if (V_SUCCEEDED(result)) {
        result = EnsureBuffer(b.Bytes, 3 * entries);
    }
    if (V_FAILED(result)) {
        return result;
    }
    // The planes are set after the buffer has been ensured, because growing may move it. They are
    // spaced by the entries of this build, not by the buffer's length, so they have to be set
    // again each time.
    b.Length = b.Bytes.Data;
    b.FromAngle = b.Bytes.Data + entries;
    b.ToAngle = b.Bytes.Data + 2 * static_cast<size_t>(entries);
    uint32_t next[kVMatcherBuckets];
    uint32_t start = 0;
    uint32_t maxBucket = 0;
    for (int32_t k = 0; k < kVMatcherBuckets; ++k) {
        // Running sums turn the counts into start positions: counts 3, 0, 2 give starts 0, 3, 3
        // and a next start of 5. An empty bucket shares its start with its successor.
        b.Start[k] = start;
        next[k] = start;
        start += static_cast<uint32_t>(counts[k]);
        maxBucket = counts[k] > maxBucket ? static_cast<uint32_t>(counts[k]) : maxBucket;
    }
    b.Start[kVMatcherBuckets] = start;
    // Elements come by length: when the first of a block is reached, every bucket's count so
    // far is that block's first entry.
    const auto recordBlock = [&](int32_t block) {
        for (int32_t k = 0; k < kVMatcherBuckets; ++k) {
            b.FirstOfBlock[block][k] = next[k] - b.Start[k];
        }
    };
    // Local pointers: byte stores could otherwise alias the buffers' fields.
    uint32_t* const elementOut = b.Element.Data;
    uint8_t* const lengthOut = b.Length;
    uint8_t* const fromAngleOut = b.FromAngle;
    uint8_t* const toAngleOut = b.ToAngle;
    int32_t block = 0;
    for (int32_t e = 0; e < elementCount; ++e) {
        const VMatcherLine& line = items[e];
        // If the first element has length 21, blocks 0 to 5 are recorded with 0 in every bucket.
        // If length 30 comes next, blocks 6 and 7 record the counts reached so far. This has to
        // precede the writing of the element, which would otherwise be counted as lying before its
        // own block, and it works only because Lines is sorted by length.
        for (; block <= line.Length >> 2; ++block) {
            recordBlock(block);
        }
        const uint32_t sMask = BucketMask(line.FromAngle, r);
        const uint32_t uMask = BucketMask(line.ToAngle, r);
        const uint8_t length = line.Length;
        const uint8_t fromAngle = line.FromAngle;
        const uint8_t toAngle = line.ToAngle;
        for (uint32_t sBits = sMask; sBits != 0; sBits &= sBits - 1) {
            const int32_t s = __builtin_ctz(sBits);
            for (uint32_t uBits = uMask; uBits != 0; uBits &= uBits - 1) {
                // Taking the next free position keeps the element order within a bucket, so its
                // lengths are ascending, as FirstOfBlock requires.
                const uint32_t slot = next[8 * s + __builtin_ctz(uBits)]++;
                elementOut[slot] = static_cast<uint32_t>(e);
                lengthOut[slot] = length;
                fromAngleOut[slot] = fromAngle;
                toAngleOut[slot] = toAngle;
            }
        }
    }
    // Blocks beyond the longest line get the final counts, meaning that no entry is that long. The
    // last length block is 255 >> 2 = 63, so block 64 is written only here, and with no elements
    // this loop writes all of them.
    for (; block <= 64; ++block) {
        recordBlock(block);
    }
    b.MaxBucket = maxBucket;
    return V_OK;
}

} // namespace

void VMatcherLineDataClear(VMatcherLineData* lineData, int32_t minLength) {
    lineData->Lines.Count = 0;
    // VMatcherGalleryMaxLength reads Longest, so it needs a defined value even when the probe has
    // no lines.
    lineData->Longest = minLength;
    for (uint32_t& start : lineData->Buckets.Start) {
        start = 0;
    }
}

VResult VMatcherPrepareMinutiae(VMatcherSide* side, VMatcherMinutiaSet* set, int32_t n) {
    if (n < 0) {
        return VErrorFail(V_E_ARGUMENT_OUT_OF_RANGE);
    }
    VResult result = V_OK;
    if (n > set->Minutiae.Capacity) {
        // The old minutiae are given up before the list grows, since the caller fills all n
        // entries anew. Lines built earlier point into the old storage and must be rebuilt.
        set->Minutiae.Count = 0;
        result = V_LIST_ENSURE_CAPACITY(set->Minutiae, n);
        if (V_FAILED(result)) {
            return result;
        }
    }
    result = EnsureBuffer(side->BestMinutia, static_cast<uint32_t>(n));
    if (V_SUCCEEDED(result)) {
        result = EnsureBuffer(side->BestMinutiaVotes, static_cast<uint32_t>(n));
    }
    if (V_FAILED(result)) {
        return result;
    }
    set->Minutiae.Count = n;
    return V_OK;
}

VResult VMatcherBuildSectors(VMatcherMinutiaSet* set, int32_t minLength, int32_t maxLength,
                             int32_t sectorCount, int32_t linesPerSector) {
    const int32_t n = set->Minutiae.Count;
    const VMatcherMinutia* m = set->Minutiae.Items;
    const uint32_t S = static_cast<uint32_t>(Clamp(sectorCount, 0, kVMatcherMaxSectors));
    const uint32_t P = static_cast<uint32_t>(Clamp(linesPerSector, 0, kVMatcherMaxLinesPerSector));

    set->CenterX = 0;
    set->CenterY = 0;
    if (n > 0) {
        int32_t minX = m[0].X, maxX = m[0].X, minY = m[0].Y, maxY = m[0].Y;
        for (int32_t i = 0; i < n; ++i) {
            minX = m[i].X < minX ? m[i].X : minX;
            maxX = m[i].X > maxX ? m[i].X : maxX;
            minY = m[i].Y < minY ? m[i].Y : minY;
            maxY = m[i].Y > maxY ? m[i].Y : maxY;
        }
        // The centre is the middle of the bounding box, not the mean of the minutiae: X values
        // from 10 to 25 give 17, however they are spread in between.
        set->CenterX = (minX + maxX) / 2;
        set->CenterY = (minY + maxY) / 2;
    }
    const uint64_t keyCount = static_cast<uint64_t>(n) * kVMatcherSectorKeys;
    if (keyCount > UINT32_MAX) {
        return VMemoryFailTooLarge();
    }
    const VResult result = EnsureBuffer(set->SectorKeys, static_cast<uint32_t>(keyCount));
    if (V_FAILED(result)) {
        return result;
    }
    uint64_t* keys = set->SectorKeys.Data;
    // All 16 keys of every minutia are cleared, including sectors and slots not in use, because
    // the scans compare with kVMatcherNoKey and may read them. It also removes the keys of the
    // previous template from the reused buffer. With no sectors or no lines per sector, the set
    // simply ends up without lines.
    for (uint64_t k = 0; k < keyCount; ++k) {
        keys[k] = kVMatcherNoKey;
    }
    if (S == 0 || P == 0) {
        return V_OK;
    }

    // A sector keeps its P smallest keys, which are never equal: the shortest lines, of equal
    // lengths the one to the lower index, the one offered first.
#if defined(__x86_64__) && defined(__GNUC__)
    if (platform::GetCpuFeatures().Avx512bw && maxLength <= 255 && n <= kOfferVectorLimit) {
        OfferLinesAvx512(m, n, minLength, maxLength, S, P, keys);
        return V_OK;
    }
#endif
    OfferLinesScalar(m, n, minLength, maxLength, S, P, keys);
    return V_OK;
}

VResult VMatcherBuildProbeLinesFromSet(VMatcherSide* side, VMatcherMinutiaSet* set,
                                       VMatcherLineData* lineData, uint32_t* lengthCounts,
                                       const VMatcherParams* params) {
    // A counting sort in two scans: the first counts the kept lines per length, the second writes
    // each straight to its place. The keys must not change between the scans. Clearing first means
    // that an early failure leaves no lines from the previous template.
    VMatcherLineDataClear(lineData, params->MinLineLength);
    VResult result =
        VMatcherBuildSectors(set, params->MinLineLength, params->MaxLineLength,
                             params->MinutiaLineSectorCount, params->MinutiaLinesPerSector);
    if (V_FAILED(result)) {
        return result;
    }
    VMatcherMinutia* m = set->Minutiae.Items;
    const uint32_t S =
        static_cast<uint32_t>(Clamp(params->MinutiaLineSectorCount, 0, kVMatcherMaxSectors));
    const uint32_t P =
        static_cast<uint32_t>(Clamp(params->MinutiaLinesPerSector, 0, kVMatcherMaxLinesPerSector));
    // Lengths are bytes: the counts cover 0..255 whatever the parameters say.
    const int32_t minLength = params->MinLineLength;
    const int32_t maxCount = Clamp(params->MaxLineLength, -1, 255);
    for (int32_t L = 0; L <= maxCount; ++L) {
        lengthCounts[L] = 0;
    }

    // Each undirected line is kept once, from the end that reached it first in this scan.
    uint32_t kept = 0;
#if defined(__x86_64__) && defined(__GNUC__)
    // With at most 2^20 minutiae the gathers' byte offsets stay within 2^27 and so fit their
    // signed 32-bit lanes. The same flag selects the second scan further down.
    const bool vector = platform::GetCpuFeatures().Avx512bw && set->Minutiae.Count <= (1 << 20);
    if (vector) {
        kept = CountProbeLinesAvx512(*set, S, lengthCounts);
    } else
#endif
    {
        ForEachKeySlot(*set, S, P, [&](uint32_t, uint32_t, uint64_t key, bool isKept) {
            kept += isKept;
            // An empty slot reads as length 255 and adds 0, so no branch is needed and the entry
            // keeps its value.
            lengthCounts[VMatcherKeyLength(key)] += isKept;
        });
    }

    // counts[L] becomes the last slot of length L.
    if (minLength >= 0 && minLength <= 255) {
        // With minLength 20, two lines of length 20 and three of length 21, the entries become 1
        // and 4: slots 0..1 and 2..4. If no line has length 20, its entry wraps to 0xFFFFFFFF, and
        // adding the next count wraps it back, so three lines of length 21 still end at slot 2.
        lengthCounts[minLength] -= 1;
        for (int32_t L = minLength + 1; L <= maxCount; ++L) {
            lengthCounts[L] += lengthCounts[L - 1];
        }
    }

    // Each kept line becomes two elements, one per direction, and list counts are signed 32-bit
    // numbers.
    const uint64_t elements = 2ull * kept;
    if (elements > INT32_MAX) {
        return VMemoryFailTooLarge();
    }
    VList<VMatcherLine>& lines = lineData->Lines;
    if (static_cast<int32_t>(elements) > lines.Capacity) {
        result = V_LIST_ENSURE_CAPACITY(lines, static_cast<int32_t>(elements));
        if (V_FAILED(result)) {
            return result;
        }
    }
    result = EnsureBuffer(side->BestLine, static_cast<uint32_t>(elements));
    if (V_SUCCEEDED(result)) {
        result = EnsureBuffer(side->BestLineWeight, static_cast<uint32_t>(elements));
    }
    if (V_FAILED(result)) {
        return result;
    }

    // Sorted by length; among lines of one length the one met later comes first.
    VMatcherLine* items = lines.Items;
    int32_t longest = minLength;
#if defined(__x86_64__) && defined(__GNUC__)
    if (vector) {
        longest = FillProbeLinesAvx512(*set, S, lengthCounts, minLength, items);
    } else
#endif
        ForEachKeySlot(*set, S, P, [&](uint32_t i, uint32_t j, uint64_t key, bool isKept) {
            if (!isKept) {
                return;
            }
            const uint8_t length = VMatcherKeyLength(key);
            const uint8_t angle = VMatcherKeyAngle(key);
            const uint8_t f = static_cast<uint8_t>(angle - m[i].Direction);
            const uint8_t t = static_cast<uint8_t>(angle + 128 - m[j].Direction);
            const uint32_t slot = lengthCounts[length]--;
            longest = length > longest ? length : longest;
            items[2 * slot] = VMatcherLine{&m[i], &m[j], length, angle, f, t};
            // The reverse element needs no new angle arithmetic: its own angle is half a turn
            // further, and the angles at its two ends are the same pair with the roles exchanged.
            items[2 * slot + 1] =
                VMatcherLine{&m[j], &m[i], length, static_cast<uint8_t>(angle + 128), t, f};
        });
    lines.Count = static_cast<int32_t>(elements);
    lineData->Longest = longest;
    // The buckets store indices into Lines and need the length order, so they are built last.
    return BuildBuckets(lineData, params->MaxRotationError);
}

VResult VMatcherReserveProbeLines(VMatcherSide* side, VMatcherMinutiaSet* set,
                                  VMatcherLineData* lineData, const VMatcherParams* params,
                                  bool* pReserved) {
    *pReserved = false;
    const uint64_t n = static_cast<uint64_t>(set->Minutiae.Count);
    const uint64_t S =
        static_cast<uint64_t>(Clamp(params->MinutiaLineSectorCount, 0, kVMatcherMaxSectors));
    const uint64_t P =
        static_cast<uint64_t>(Clamp(params->MinutiaLinesPerSector, 0, kVMatcherMaxLinesPerSector));
    // Each minutia keeps at most S P lines, each line is two elements, and an element goes to
    // at most c x c buckets, c the most buckets one angle reaches.
    uint64_t c = 0;
    // Tries every angle, since the number of buckets reached depends on where the range falls.
    // With r = 11 a range spans 23 values and touches at most two groups of 32, so c is 2. For 50
    // minutiae, S = 8 and P = 2 this means 1600 elements, 6400 entries and 19200 bytes.
    for (int32_t angle = 0; angle < 256; ++angle) {
        const uint32_t mask = BucketMask(angle, params->MaxRotationError);
        uint64_t reach = 0;
        for (int32_t k = 0; k < 8; ++k) {
            reach += (mask >> k) & 1;
        }
        c = reach > c ? reach : c;
    }
    const uint64_t keyCount = n * kVMatcherSectorKeys;
    const uint64_t elements = 2 * n * S * P;
    const uint64_t entries = elements * c * c;
    // These are the limits that the later build checks against its real counts, applied here to
    // the upper bounds. Exceeding them is no error, because the real counts may still fit: the
    // result is V_OK with *pReserved left false.
    if (keyCount > UINT32_MAX || elements > INT32_MAX || entries * 3 > UINT32_MAX) {
        return V_OK;
    }
    VResult result = EnsureBuffer(set->SectorKeys, static_cast<uint32_t>(keyCount));
    if (V_SUCCEEDED(result) && static_cast<int32_t>(elements) > lineData->Lines.Capacity) {
        result = V_LIST_ENSURE_CAPACITY(lineData->Lines, static_cast<int32_t>(elements));
    }
    if (V_SUCCEEDED(result)) {
        result = EnsureBuffer(side->BestLine, static_cast<uint32_t>(elements));
    }
    if (V_SUCCEEDED(result)) {
        result = EnsureBuffer(side->BestLineWeight, static_cast<uint32_t>(elements));
    }
    VMatcherBuckets& b = lineData->Buckets;
    if (V_SUCCEEDED(result)) {
        result = EnsureBuffer(b.Ends, static_cast<uint32_t>(elements));
    }
    if (V_SUCCEEDED(result)) {
        result = EnsureBuffer(b.Element, static_cast<uint32_t>(entries));
    }
    if (V_SUCCEEDED(result)) {
        result = EnsureBuffer(b.Bytes, static_cast<uint32_t>(3 * entries));
    }
    *pReserved = V_SUCCEEDED(result);
    return result;
}

// Must follow the building of the probe's lines, which sets Longest. With Longest 120,
// MaxTranslationError 10 and MaxLineLength 180, gallery lines are built up to 130. The sum is
// taken in 64 bits so that large parameters cannot overflow it.
int32_t VMatcherGalleryMaxLength(const VMatcherLineData* probeLines, const VMatcherParams* params) {
    const int64_t reach = static_cast<int64_t>(probeLines->Longest) + params->MaxTranslationError;
    return reach < params->MaxLineLength ? static_cast<int32_t>(reach) : params->MaxLineLength;
}

VResult VMatcherBuildGalleryLinesFromSet(VMatcherGalleryData* gallery, int32_t minLength,
                                         int32_t maxLength, int32_t sectorCount,
                                         int32_t linesPerSector) {
    VMatcherMinutiaSet& set = gallery->Set;
    gallery->Lines.Count = 0;
    VResult result = VMatcherBuildSectors(&set, minLength, maxLength, sectorCount, linesPerSector);
    if (V_FAILED(result)) {
        return result;
    }
    const uint32_t S = static_cast<uint32_t>(Clamp(sectorCount, 0, kVMatcherMaxSectors));
    const uint32_t P = static_cast<uint32_t>(Clamp(linesPerSector, 0, kVMatcherMaxLinesPerSector));
    // Room is reserved for the most lines the sectors can hold, so the scan can write without
    // checks and no separate counting scan is needed, unlike for the probe.
    const uint64_t lineLimit = static_cast<uint64_t>(set.Minutiae.Count) * S * P;
    if (lineLimit > INT32_MAX) {
        return VMemoryFailTooLarge();
    }
    if (static_cast<int32_t>(lineLimit) > gallery->Lines.Capacity) {
        result = V_LIST_ENSURE_CAPACITY(gallery->Lines, static_cast<int32_t>(lineLimit));
        if (V_FAILED(result)) {
            return result;
        }
    }
    VMatcherMinutia* m = set.Minutiae.Items;
    VMatcherLine* lines = gallery->Lines.Items;
    int32_t count = 0;
#if defined(__x86_64__) && defined(__GNUC__)
    if (platform::GetCpuFeatures().Avx512bw && set.Minutiae.Count <= (1 << 20)) {
        count = GalleryLinesAvx512(set, S, lines);
    } else
#endif
    {
        // Every slot is written, and the count moves past the kept ones; lines has room for all.
        ForEachKeySlot(set, S, P, [&](uint32_t i, uint32_t j, uint64_t key, bool isKept) {
            const uint8_t angle = VMatcherKeyAngle(key);
            lines[count] = VMatcherLine{&m[i],
                                        &m[j],
                                        VMatcherKeyLength(key),
                                        angle,
                                        static_cast<uint8_t>(angle - m[i].Direction),
                                        static_cast<uint8_t>(angle + 128 - m[j].Direction)};
            // A slot that is not kept leaves count as it was, so the next slot overwrites its
            // line.
            count += isKept;
        });
    }
    gallery->Lines.Count = count;
    // Sized after the scan by the real number of lines, as these arrays have one entry per gallery
    // line.
    result = EnsureBuffer(gallery->Side.BestLine, static_cast<uint32_t>(count));
    if (V_SUCCEEDED(result)) {
        result = EnsureBuffer(gallery->Side.BestLineWeight, static_cast<uint32_t>(count));
    }
    return result;
}
