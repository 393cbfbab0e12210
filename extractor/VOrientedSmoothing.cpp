#include "extractor/VOrientedSmoothing.h"

#include "core/VError.h"
#include "core/VMemory.h"
#include "extractor/VMomentWindows.h"
#include "extractor/VOrientationMoments.h"
#include "platform/CpuFeatures.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <immintrin.h>

namespace {

// One tap stands for two pixels of equal weight, at (Dx, Dy) and (-Dx, -Dy) from the centre, so a
// kernel lists only half of its neighbours.
struct LiteralTap {
    int32_t Dx, Dy, Weight;
};
// The centre weight counts once and each tap weight twice. Orientation 0 gives 5151 + 2 * (5151 +
// 5151) = 25755.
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

// Every kernel must add up to this value, so that pixels away from the borders can share one fixed
// divisor. An edit of a literal row has to keep the total.
constexpr int32_t kKernelSum = 25755;

constexpr VSmoothingKernels MakeKernels() {
    VSmoothingKernels k{};
    const auto put = [&k](int32_t o, int32_t dx, int32_t dy, int32_t w) {
        // A tap and its mirror stand for the same two pixels; keep dy <= 0.
        if (dy > 0) {
            // Negating both offsets only swaps the two pixels of the pair, so the weighted sum is
            // unchanged. With dy <= 0 the first pixel is never in a row below the centre.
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
            // Unused slots are dropped here, so the pixel loops spend no time on zero weights.
            if (t.Weight != 0) {
                put(o, t.Dx, t.Dy, t.Weight);
            }
        }
    }
    // 33..64: the kernel of 64 - o mirrored at the diagonal (dx and dy exchanged).
    for (int32_t o = 33; o <= 64; ++o) {
        k.Centre[o] = k.Centre[64 - o];
        for (int32_t i = 0; i < k.TapCount[64 - o]; ++i) {
            // Orientation 64 comes from 0 this way: the tap (-2, 0) becomes (0, -2), turning a
            // horizontal kernel into a vertical one. The literal offsets reach 3 columns but only
            // 2 rows; after the exchange kernels also reach 3 rows, which is why seven rows are
            // gathered.
            put(o, k.TapDy[64 - o][i], k.TapDx[64 - o][i], k.TapWeight[64 - o][i]);
        }
    }
    // 65..127: the kernel of 128 - o mirrored at the horizontal axis (dy negated).
    for (int32_t o = 65; o < 128; ++o) {
        k.Centre[o] = k.Centre[128 - o];
        for (int32_t i = 0; i < k.TapCount[128 - o]; ++i) {
            // Here put does flip taps: for o = 96, the tap (-2, -1) of orientation 32 is passed as
            // (-2, 1) and stored as (2, -1).
            put(o, k.TapDx[128 - o][i], -k.TapDy[128 - o][i], k.TapWeight[128 - o][i]);
        }
    }
    return k;
}

constexpr VSmoothingKernels kKernels = MakeKernels();

// Checks what the pixel loops assume of each of the 128 kernels: no zero weights, dy <= 0 and the
// common sum. For orientation 1 that is 5153 + 2 * (2 + 5145 + 5154) = 25755. The build stops if a
// changed weight breaks this.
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

// The kernels for an image stored with the given row stride: every tap as one offset from
// the pixel, and always 6 taps (the missing ones with weight 0 at offset 0), so that the pixel
// loop has no branch on the tap count.
struct OffsetKernel {
    int32_t Centre;
    int32_t Offset[6];
    int32_t Weight[6];
};

constexpr bool AtMostSixTaps() {
    for (int32_t o = 0; o < 128; ++o) {
        if (kKernels.TapCount[o] > 6) {
            return false;
        }
    }
    return true;
}
static_assert(AtMostSixTaps());

void MakeOffsetKernels(ptrdiff_t stride, OffsetKernel* kernels) {
    for (int32_t o = 0; o < 128; ++o) {
        OffsetKernel& k = kernels[o];
        k.Centre = kKernels.Centre[o];
        for (int32_t i = 0; i < 6; ++i) {
            const bool used = i < kKernels.TapCount[o];
            k.Offset[i] =
                used ? static_cast<int32_t>(kKernels.TapDy[o][i] * stride + kKernels.TapDx[o][i])
                     : 0;
            k.Weight[i] = used ? kKernels.TapWeight[o][i] : 0;
        }
    }
}

// The vector path works on 16 pixels whose kernels all draw on one group of 8 tap positions:
// the orientations 0..32, 32..64, 64..96 and 96..128 (= 0) each need only 8. A position is a
// pair of pixels, (dx, dy) and (-dx, -dy), stored with dy < 0, or dy = 0 and dx < 0.
struct TapGroup {
    int32_t Count;
    int32_t Dx[8];
    int32_t Dy[8];
};

constexpr void Canonical(int32_t* dx, int32_t* dy) {
    if (*dy > 0 || (*dy == 0 && *dx > 0)) {
        *dx = -*dx;
        *dy = -*dy;
    }
}

constexpr int32_t PositionIn(const TapGroup& group, int32_t dx, int32_t dy) {
    Canonical(&dx, &dy);
    for (int32_t k = 0; k < group.Count; ++k) {
        if (group.Dx[k] == dx && group.Dy[k] == dy) {
            return k;
        }
    }
    return -1;
}

constexpr std::array<TapGroup, 4> MakeTapGroups() {
    std::array<TapGroup, 4> groups{};
    for (int32_t g = 0; g < 4; ++g) {
        TapGroup& group = groups[g];
        for (int32_t step = 0; step <= 32; ++step) {
            const int32_t o = (32 * g + step) & 127;
            for (int32_t i = 0; i < kKernels.TapCount[o]; ++i) {
                int32_t dx = kKernels.TapDx[o][i], dy = kKernels.TapDy[o][i];
                if (PositionIn(group, dx, dy) < 0) {
                    Canonical(&dx, &dy);
                    if (group.Count == 8) {
                        group.Count = 9; // marks the overflow for the assertion below
                        return groups;
                    }
                    group.Dx[group.Count] = dx;
                    group.Dy[group.Count] = dy;
                    ++group.Count;
                }
            }
        }
    }
    return groups;
}

constexpr std::array<TapGroup, 4> kTapGroups = MakeTapGroups();
static_assert(kTapGroups[0].Count <= 8 && kTapGroups[1].Count <= 8 && kTapGroups[2].Count <= 8 &&
              kTapGroups[3].Count <= 8);

// Bit g set when every tap of o lies in group g.
constexpr std::array<uint8_t, 128> MakeGroupMasks() {
    std::array<uint8_t, 128> masks{};
    for (int32_t o = 0; o < 128; ++o) {
        for (int32_t g = 0; g < 4; ++g) {
            bool fits = true;
            for (int32_t i = 0; i < kKernels.TapCount[o]; ++i) {
                fits = fits &&
                       PositionIn(kTapGroups[g], kKernels.TapDx[o][i], kKernels.TapDy[o][i]) >= 0;
            }
            masks[o] = static_cast<uint8_t>(masks[o] | (fits ? 1 << g : 0));
        }
    }
    return masks;
}

constexpr std::array<uint8_t, 128> kGroupMasks = MakeGroupMasks();

// The weight of every group position for every orientation that fits the group (0 where o
// has no tap there).
struct GroupWeights {
    int16_t W[4][128][8];
};

constexpr GroupWeights MakeGroupWeights() {
    GroupWeights weights{};
    for (int32_t g = 0; g < 4; ++g) {
        for (int32_t o = 0; o < 128; ++o) {
            if ((kGroupMasks[o] >> g & 1) == 0) {
                continue;
            }
            for (int32_t i = 0; i < kKernels.TapCount[o]; ++i) {
                const int32_t k =
                    PositionIn(kTapGroups[g], kKernels.TapDx[o][i], kKernels.TapDy[o][i]);
                weights.W[g][o][k] =
                    static_cast<int16_t>(weights.W[g][o][k] + kKernels.TapWeight[o][i]);
            }
        }
    }
    return weights;
}

alignas(16) constexpr GroupWeights kGroupWeights = MakeGroupWeights();

// The kernels for one image stride: per orientation for the scalar loop, per group position
// for the vector one.
struct StrideKernels {
    OffsetKernel Kernels[128];
    int32_t GroupOffset[4][8];
};

void MakeStrideKernels(ptrdiff_t stride, StrideKernels* kernels) {
    MakeOffsetKernels(stride, kernels->Kernels);
    for (int32_t g = 0; g < 4; ++g) {
        for (int32_t k = 0; k < 8; ++k) {
            kernels->GroupOffset[g][k] =
                k < kTapGroups[g].Count
                    ? static_cast<int32_t>(kTapGroups[g].Dy[k] * stride + kTapGroups[g].Dx[k])
                    : 0;
        }
    }
}

// The kernels of pixels x0 .. x1 - 1 of a row whose taps all lie inside the image; row is the
// pixel row in the unfiltered image.
inline void SmoothInnerScalar(const uint8_t* row, const uint8_t* orientations, int32_t x0,
                              int32_t x1, const StrideKernels& kernels, uint8_t* target) {
    for (int32_t x = x0; x < x1; ++x) {
        const OffsetKernel& k = kernels.Kernels[orientations[x]];
        const uint8_t* p = row + x;
        uint32_t num = static_cast<uint32_t>(k.Centre) * p[0];
        for (int32_t i = 0; i < 6; ++i) {
            num += static_cast<uint32_t>(k.Weight[i]) *
                   (static_cast<uint32_t>(p[k.Offset[i]]) + p[-k.Offset[i]]);
        }
        target[x] = static_cast<uint8_t>(VDivideByKernelSum(num));
    }
}

void SmoothInnerPortable(const uint8_t* row, const uint8_t* orientations, int32_t x0, int32_t x1,
                         const StrideKernels& kernels, uint8_t* target) {
    SmoothInnerScalar(row, orientations, x0, x1, kernels, target);
}

// VDivideByKernelSum lane by lane: (num * 5336399) >> 37 on the even and the odd lanes.
__attribute__((target("avx2,bmi2"))) inline __m256i DivideByKernelSum8(__m256i num, __m256i magic) {
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(num, magic), 37);
    const __m256i odd = _mm256_slli_epi64(
        _mm256_srli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(num, 32), magic), 37), 32);
    return _mm256_blend_epi32(even, odd, 0xAA);
}

// 16 pixels at a time, the first 8 with the tap positions of group low and the others with
// those of group high. With the kernel sum 25755 = C + 2 sum(w), num = 25755 p + sum over
// the positions of w (p+ + p- - 2 p), where every difference fits 16 bits: the differences of
// a position for 16 pixels are one vector, transposed into the 8 differences of each pixel,
// which meet that pixel's 8 weights in one multiply-add. The same integers as the scalar
// loop for every pixel whose kernel lies in its group.
template <bool TwoGroups>
__attribute__((target("avx2,bmi2"))) inline void
Smooth16Avx2(const uint8_t* p, const uint8_t* orientations, int32_t low, int32_t high,
             const StrideKernels& kernels, uint8_t* target) {
    const __m256i kernelSum = _mm256_set1_epi32(25755);
    const __m256i magic = _mm256_set1_epi64x(5336399);
    const __m256i centre =
        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    const __m256i twice = _mm256_add_epi16(centre, centre);
    __m256i d[8];
    for (int32_t k = 0; k < 8; ++k) {
        __m128i plus, minus;
        if (TwoGroups) {
            const int32_t first = kernels.GroupOffset[low][k];
            const int32_t second = kernels.GroupOffset[high][k] + 8;
            plus =
                _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + first)),
                                   _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + second)));
            minus = _mm_unpacklo_epi64(
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p - first)),
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 16 - second)));
        } else {
            const int32_t offset = kernels.GroupOffset[low][k];
            plus = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + offset));
            minus = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - offset));
        }
        d[k] = _mm256_sub_epi16(
            _mm256_add_epi16(_mm256_cvtepu8_epi16(plus), _mm256_cvtepu8_epi16(minus)), twice);
    }
    // Transpose within each 128-bit half: t[j] holds the 8 differences of pixel j (low
    // half) and of pixel j + 8 (high half).
    __m256i a[8], b[8], t[8];
    for (int32_t k = 0; k < 4; ++k) {
        a[2 * k] = _mm256_unpacklo_epi16(d[2 * k], d[2 * k + 1]);
        a[2 * k + 1] = _mm256_unpackhi_epi16(d[2 * k], d[2 * k + 1]);
    }
    b[0] = _mm256_unpacklo_epi32(a[0], a[2]);
    b[1] = _mm256_unpackhi_epi32(a[0], a[2]);
    b[2] = _mm256_unpacklo_epi32(a[1], a[3]);
    b[3] = _mm256_unpackhi_epi32(a[1], a[3]);
    b[4] = _mm256_unpacklo_epi32(a[4], a[6]);
    b[5] = _mm256_unpackhi_epi32(a[4], a[6]);
    b[6] = _mm256_unpacklo_epi32(a[5], a[7]);
    b[7] = _mm256_unpackhi_epi32(a[5], a[7]);
    for (int32_t k = 0; k < 4; ++k) {
        t[2 * k] = _mm256_unpacklo_epi64(b[k], b[k + 4]);
        t[2 * k + 1] = _mm256_unpackhi_epi64(b[k], b[k + 4]);
    }
    __m256i m[8];
    for (int32_t j = 0; j < 8; ++j) {
        const __m256i w = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_load_si128(
                reinterpret_cast<const __m128i*>(kGroupWeights.W[low][orientations[j]]))),
            _mm_load_si128(
                reinterpret_cast<const __m128i*>(kGroupWeights.W[high][orientations[j + 8]])),
            1);
        m[j] = _mm256_madd_epi16(t[j], w);
    }
    // Per half: sums of pixels 0..3 (8..11) and 4..7 (12..15).
    const __m256i first =
        _mm256_hadd_epi32(_mm256_hadd_epi32(m[0], m[1]), _mm256_hadd_epi32(m[2], m[3]));
    const __m256i second =
        _mm256_hadd_epi32(_mm256_hadd_epi32(m[4], m[5]), _mm256_hadd_epi32(m[6], m[7]));
    const __m256i zero = _mm256_setzero_si256();
    const __m256i numFirst =
        _mm256_add_epi32(_mm256_mullo_epi32(_mm256_unpacklo_epi16(centre, zero), kernelSum), first);
    const __m256i numSecond = _mm256_add_epi32(
        _mm256_mullo_epi32(_mm256_unpackhi_epi16(centre, zero), kernelSum), second);
    const __m256i words = _mm256_packus_epi32(DivideByKernelSum8(numFirst, magic),
                                              DivideByKernelSum8(numSecond, magic));
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(target), _mm256_castsi256_si128(bytes));
}

// The groups that all of 8 orientations fit (bit g for group g).
inline uint32_t GroupsOf8(const uint8_t* orientations) {
    uint32_t mask = 15;
    for (int32_t j = 0; j < 8; ++j) {
        mask &= kGroupMasks[orientations[j]];
    }
    return mask;
}

// Blocks of 16 pixels; a row's last block moves back to end with the row (its pixels are
// computed again, to the same values), and a half of 8 pixels that fits no group is redone
// by the scalar loop.
__attribute__((target("avx2,bmi2"))) void SmoothInnerAvx2(const uint8_t* row,
                                                          const uint8_t* orientations, int32_t x0,
                                                          int32_t x1, const StrideKernels& kernels,
                                                          uint8_t* target) {
    if (x1 - x0 < 16) {
        SmoothInnerScalar(row, orientations, x0, x1, kernels, target);
        return;
    }
    for (int32_t x = x0; x < x1; x += 16) {
        x = std::min(x, x1 - 16);
        const uint32_t low = GroupsOf8(orientations + x);
        const uint32_t high = GroupsOf8(orientations + x + 8);
        const uint32_t both = low & high;
        if (both != 0) {
            const int32_t g = __builtin_ctz(both);
            Smooth16Avx2<false>(row + x, orientations + x, g, g, kernels, target + x);
        } else if (low != 0 && high != 0) {
            Smooth16Avx2<true>(row + x, orientations + x, __builtin_ctz(low), __builtin_ctz(high),
                               kernels, target + x);
        } else if (low != 0 || high != 0) {
            const int32_t g = __builtin_ctz(low | high);
            Smooth16Avx2<false>(row + x, orientations + x, g, g, kernels, target + x);
            const int32_t redo = low != 0 ? x + 8 : x;
            SmoothInnerScalar(row, orientations, redo, redo + 8, kernels, target);
        } else {
            SmoothInnerScalar(row, orientations, x, x + 16, kernels, target);
        }
    }
}

using SmoothInnerFn = void (*)(const uint8_t*, const uint8_t*, int32_t, int32_t,
                               const StrideKernels&, uint8_t*);

SmoothInnerFn SmoothInner() {
    static const SmoothInnerFn fn =
        platform::GetCpuFeatures().Avx2 ? SmoothInnerAvx2 : SmoothInnerPortable;
    return fn;
}

constexpr uint64_t AlignUp(uint64_t n) {
    return (n + 63) & ~uint64_t{63};
}

// The unfiltered image as the kernels read it: a copy with a frame of 3 zero pixels on every
// side (no tap reaches further), and beside it a mask of the same shape, 1 inside the image and
// 0 in the frame. Rows are Stride bytes apart; pixel (x, y) is at Origin + y * Stride + x.
struct FramedImage {
    uint8_t* Pixels;
    uint8_t* Mask;
    int32_t Width;
    int32_t Height;
    int32_t Stride;

    static constexpr int32_t kFrame = 3;
    static uint64_t Bytes(int32_t width, int32_t height) {
        return static_cast<uint64_t>(width + 2 * kFrame) *
               static_cast<uint64_t>(height + 2 * kFrame);
    }
    size_t Origin() const { return static_cast<size_t>(kFrame) * Stride + kFrame; }
    const uint8_t* Row(int32_t y) const {
        return Pixels + Origin() + static_cast<size_t>(y) * Stride;
    }
    const uint8_t* MaskRow(int32_t y) const {
        return Mask + Origin() + static_cast<size_t>(y) * Stride;
    }

    // Zeroes the frame and fills the mask (the pixels come with Load).
    void Prepare() {
        const size_t bytes = static_cast<size_t>(Bytes(Width, Height));
        std::memset(Pixels, 0, bytes);
        std::memset(Mask, 0, bytes);
        for (int32_t y = 0; y < Height; ++y) {
            std::memset(Mask + Origin() + static_cast<size_t>(y) * Stride, 1,
                        static_cast<size_t>(Width));
        }
    }
    void Load(const VImage2D image) {
        for (int32_t y = 0; y < Height; ++y) {
            std::memcpy(Pixels + Origin() + static_cast<size_t>(y) * Stride, image[y],
                        static_cast<size_t>(Width));
        }
    }
};

// The framed image and its mask at the start of memory, each AlignUp(Bytes) long.
FramedImage MakeFramed(uint8_t* memory, int32_t width, int32_t height) {
    FramedImage framed{memory, memory + AlignUp(FramedImage::Bytes(width, height)), width, height,
                       width + 2 * FramedImage::kFrame};
    framed.Prepare();
    return framed;
}

// The kernel near the borders: the taps in the frame add 0 to the sum of the pixels and 0 to
// the sum of the weights that divides it. p and mask point at the pixel.
inline uint8_t KernelMasked(const uint8_t* p, const uint8_t* mask, const OffsetKernel& k) {
    uint32_t num = static_cast<uint32_t>(k.Centre) * p[0];
    uint32_t den = static_cast<uint32_t>(k.Centre);
    for (int32_t i = 0; i < 6; ++i) {
        const uint32_t w = static_cast<uint32_t>(k.Weight[i]);
        num += w * (static_cast<uint32_t>(p[k.Offset[i]]) + p[-k.Offset[i]]);
        den += w * (static_cast<uint32_t>(mask[k.Offset[i]]) + mask[-k.Offset[i]]);
    }
    return static_cast<uint8_t>(num / den);
}

// Writes row y of the smoothing of source into target: the kernel of orientations[x]
// (0..127) at every pixel.
void SmoothRow(const FramedImage& source, int32_t y, const uint8_t* orientations,
               const StrideKernels& kernels, uint8_t* target) {
    const int32_t width = source.Width, height = source.Height;
    const uint8_t* row = source.Row(y);
    const uint8_t* mask = source.MaskRow(y);
    const bool innerRow = y >= 3 && y < height - 3;
    const int32_t innerFirst = innerRow ? std::min(3, width) : width;
    const int32_t innerEnd = innerRow ? std::max(innerFirst, width - 3) : width;
    for (int32_t x = 0; x < innerFirst; ++x) {
        target[x] = KernelMasked(row + x, mask + x, kernels.Kernels[orientations[x]]);
    }
    SmoothInner()(row, orientations, innerFirst, innerEnd, kernels, target);
    for (int32_t x = innerEnd; x < width; ++x) {
        target[x] = KernelMasked(row + x, mask + x, kernels.Kernels[orientations[x]]);
    }
}

} // namespace

// The unpacked table, with offsets relative to the pixel; the loops in this file read kPacked
// instead.
const VSmoothingKernels VOrientedSmoothingKernels = kKernels;

VResult VOrientedSmoothing(int32_t width, int32_t height, VImage2D image, const VImage2D a) {
    VErrorClear();
    if (width <= 0 || height <= 0) {
        return V_OK;
    }
    // The kernels read the image as it was on entry: a framed copy of it and a row of
    // orientations, in one block.
    const uint64_t framed = 2 * AlignUp(FramedImage::Bytes(width, height));
    uint8_t* block = nullptr;
    const VResult result = VAllocArray<uint8_t>(framed + width, &block);
    if (V_FAILED(result)) {
        return result;
    }
    FramedImage source = MakeFramed(block, width, height);
    source.Load(image);
    uint8_t* orientations = block + framed;
    StrideKernels kernels;
    MakeStrideKernels(source.Stride, &kernels);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* marked = a[y];
        for (int32_t x = 0; x < width; ++x) {
            orientations[x] = static_cast<uint8_t>(marked[x] & 0x7F);
        }
        SmoothRow(source, y, orientations, kernels, image[y]);
    }
    VFree(block);
    return V_OK;
}

VResult VOrientationFiltering(int32_t width, int32_t height, VImage2D image, int32_t r,
                              int32_t iterations) {
    VErrorClear();
    if (width <= 0 || height <= 0 || iterations <= 0) {
        return V_OK;
    }
    // All the memory of every round in one block, taken before the first pixel changes: the
    // round's input (framed), a row of orientations and the moment engine's working memory.
    const uint64_t framed = 2 * AlignUp(FramedImage::Bytes(width, height));
    const uint64_t workAt = framed + AlignUp(static_cast<uint64_t>(width));
    uint8_t* block = nullptr;
    const VResult result = VAllocArray<uint8_t>(workAt + VMomentWorkBytes(width), &block);
    if (V_FAILED(result)) {
        return result;
    }
    FramedImage source = MakeFramed(block, width, height);
    uint8_t* orientations = block + framed;
    StrideKernels kernels;
    MakeStrideKernels(source.Stride, &kernels);
    for (int32_t round = 0; round < iterations; ++round) {
        source.Load(image);
        // The engine reads the copy only, so each row is written as soon as its moments are
        // known.
        VMomentWindowRows(width, height, source.Row(0), static_cast<size_t>(source.Stride), r,
                          block + workAt,
                          [&](int32_t y, const int32_t* ma, const int32_t* mb, const int32_t* mc) {
                              VOrientationRow(width, ma, mb, mc, orientations);
                              SmoothRow(source, y, orientations, kernels, image[y]);
                          });
    }
    VFree(block);
    return V_OK;
}
