#include "extractor/VSkeletonize.h"

#include "core/VError.h"
#include "core/VMemory.h"
#include "extractor/VArctangent.h"
#include "platform/CpuFeatures.h"

#include <immintrin.h>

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

// Ridge bits (1 where the byte is 0) of the eight neighbours of column x, from the rows above
// (p), at (c) and below (n).
struct RingBits {
    uint8_t North, NorthEast, East, SouthEast, South, SouthWest, West, NorthWest;
};

inline __attribute__((always_inline)) RingBits RingBitsAt(const uint8_t* p, const uint8_t* c,
                                                          const uint8_t* n, int32_t x) {
    return {static_cast<uint8_t>(p[x] == 0),     static_cast<uint8_t>(p[x + 1] == 0),
            static_cast<uint8_t>(c[x + 1] == 0), static_cast<uint8_t>(n[x + 1] == 0),
            static_cast<uint8_t>(n[x] == 0),     static_cast<uint8_t>(n[x - 1] == 0),
            static_cast<uint8_t>(c[x - 1] == 0), static_cast<uint8_t>(p[x - 1] == 0)};
}

// The thinning rule without the table, on ring bits b0..b7 (bit i: neighbour i is ridge):
// one unbroken run of ridge neighbours at least 3 long (a single run is at most 7 long) with
// N, or W, or both E and S background; or one of the six two-run patterns joined through W.
// Every operand is 0 or 1 and every step is a byte operation, so the row loops below
// vectorize.
constexpr uint8_t RemovedByRule(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4,
                                uint8_t b5, uint8_t b6, uint8_t b7) {
    const uint8_t count = static_cast<uint8_t>(b0 + b1 + b2 + b3 + b4 + b5 + b6 + b7);
    // A run ends at i when neighbour i is ridge and i + 1 is not.
    const uint8_t runs =
        static_cast<uint8_t>((b0 & (b1 ^ 1)) + (b1 & (b2 ^ 1)) + (b2 & (b3 ^ 1)) + (b3 & (b4 ^ 1)) +
                             (b4 & (b5 ^ 1)) + (b5 & (b6 ^ 1)) + (b6 & (b7 ^ 1)) + (b7 & (b0 ^ 1)));
    const uint8_t oneRun =
        static_cast<uint8_t>((runs == 1) & (count >= 3) & ((b0 ^ 1) | (b6 ^ 1) | ((b2 | b4) ^ 1)));
    // {N, W} with NE or SW or both (67, 97, 99); {S, W} with SE or NW or both (88, 208, 216).
    const uint8_t twoRuns =
        static_cast<uint8_t>(b6 & ((b0 & (b1 | b5) & ((b2 | b3 | b4 | b7) ^ 1)) |
                                   (b4 & (b3 | b7) & ((b0 | b1 | b2 | b5) ^ 1))));
    return static_cast<uint8_t>(oneRun | twoRuns);
}

constexpr bool RuleMatchesTable() {
    const std::array<int32_t, 256> table = MakeThinningTable();
    for (uint32_t p = 0; p < 256; ++p) {
        const auto bit = [&](int i) { return static_cast<uint8_t>(p >> i & 1); };
        if (RemovedByRule(bit(0), bit(1), bit(2), bit(3), bit(4), bit(5), bit(6), bit(7)) !=
            table[p]) {
            return false;
        }
    }
    return true;
}
static_assert(RuleMatchesTable());

// One visit of a thinning sub-pass to one row: p, c and n are the copies of the rows above,
// at and below it as the sub-pass began, out the image row (equal to c on entry). Every
// pixel the rule removes becomes 255; returns 255 when any did, else 0. The second sub-pass
// turns the ring by half a turn: its bit i is neighbour i + 4.
template <bool Turned>
inline __attribute__((always_inline)) uint8_t
ThinRowKernel(const uint8_t* __restrict p, const uint8_t* __restrict c, const uint8_t* __restrict n,
              uint8_t* __restrict out, int32_t first, int32_t width) {
    uint8_t any = 0;
    for (int32_t x = first; x < width - 1; ++x) {
        const RingBits b = RingBitsAt(p, c, n, x);
        const uint8_t rule = Turned ? RemovedByRule(b.South, b.SouthWest, b.West, b.NorthWest,
                                                    b.North, b.NorthEast, b.East, b.SouthEast)
                                    : RemovedByRule(b.North, b.NorthEast, b.East, b.SouthEast,
                                                    b.South, b.SouthWest, b.West, b.NorthWest);
        const uint8_t mask = static_cast<uint8_t>(-(rule & (c[x] == 0)));
        out[x] = c[x] | mask;
        any |= mask;
    }
    return any;
}

using ThinRowFn = uint8_t (*)(int subPass, const uint8_t* p, const uint8_t* c, const uint8_t* n,
                              uint8_t* out, int32_t width);

uint8_t ThinRowPortable(int subPass, const uint8_t* p, const uint8_t* c, const uint8_t* n,
                        uint8_t* out, int32_t width) {
    return subPass == 0 ? ThinRowKernel<false>(p, c, n, out, 1, width)
                        : ThinRowKernel<true>(p, c, n, out, 1, width);
}

// The table as bits, for a byte-shuffle lookup: bit k of byte j is the entry of pattern
// 8j + k, for the ring as it is (sub-pass 1) and turned by half a turn (sub-pass 2).
struct TableBits {
    uint8_t Bytes[2][32];
};

constexpr TableBits MakeTableBits() {
    const std::array<int32_t, 256> table = MakeThinningTable();
    TableBits bits{};
    for (uint32_t pattern = 0; pattern < 256; ++pattern) {
        const uint32_t turned = ((pattern >> 4) | (pattern << 4)) & 0xFF;
        bits.Bytes[0][pattern >> 3] |= static_cast<uint8_t>(table[pattern] << (pattern & 7));
        bits.Bytes[1][pattern >> 3] |= static_cast<uint8_t>(table[turned] << (pattern & 7));
    }
    return bits;
}
constexpr TableBits kTableBits = MakeTableBits();

// bit in each byte of the 32 bytes at `at` that are 0 (ridge), else 0.
__attribute__((target("avx2"))) inline __m256i RidgeBit(const uint8_t* at, char bit) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    return _mm256_and_si256(_mm256_cmpeq_epi8(v, _mm256_setzero_si256()), _mm256_set1_epi8(bit));
}

// The row in 32-pixel steps: the pattern byte of each pixel from eight compares, its table
// bit by two byte shuffles (the byte of the pattern's top five bits) and a third (the bit of
// its low three); the rest of the row as in the portable kernel.
__attribute__((target("avx2"))) uint8_t ThinRowAvx2(int subPass, const uint8_t* p, const uint8_t* c,
                                                    const uint8_t* n, uint8_t* out, int32_t width) {
    const uint8_t* bytes = kTableBits.Bytes[subPass];
    const __m256i lowTable =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)));
    const __m256i highTable =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16)));
    const __m256i bitOf =
        _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16,
                         32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
    const __m256i zero = _mm256_setzero_si256();
    __m256i any = zero;
    int32_t x = 1;
    for (; x + 32 <= width - 1; x += 32) {
        const __m256i pattern = _mm256_or_si256(
            _mm256_or_si256(_mm256_or_si256(RidgeBit(p + x, 1), RidgeBit(p + x + 1, 2)),
                            _mm256_or_si256(RidgeBit(c + x + 1, 4), RidgeBit(n + x + 1, 8))),
            _mm256_or_si256(_mm256_or_si256(RidgeBit(n + x, 16), RidgeBit(n + x - 1, 32)),
                            _mm256_or_si256(RidgeBit(c + x - 1, 64), RidgeBit(p + x - 1, -128))));
        const __m256i top = _mm256_and_si256(_mm256_srli_epi16(pattern, 3), _mm256_set1_epi8(31));
        const __m256i inHigh =
            _mm256_cmpeq_epi8(_mm256_and_si256(top, _mm256_set1_epi8(16)), _mm256_set1_epi8(16));
        const __m256i tableByte = _mm256_blendv_epi8(_mm256_shuffle_epi8(lowTable, top),
                                                     _mm256_shuffle_epi8(highTable, top), inHigh);
        const __m256i bit =
            _mm256_shuffle_epi8(bitOf, _mm256_and_si256(pattern, _mm256_set1_epi8(7)));
        const __m256i removed = _mm256_and_si256(
            _mm256_cmpeq_epi8(_mm256_and_si256(tableByte, bit), bit),
            _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + x)), zero));
        const __m256i centre = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + x));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_or_si256(centre, removed));
        any = _mm256_or_si256(any, removed);
    }
    const uint8_t rest = subPass == 0 ? ThinRowKernel<false>(p, c, n, out, x, width)
                                      : ThinRowKernel<true>(p, c, n, out, x, width);
    return static_cast<uint8_t>((_mm256_testz_si256(any, any) ? 0 : 255) | rest);
}

ThinRowFn ChooseThinRow() {
    return platform::GetCpuFeatures().Avx2 ? ThinRowAvx2 : ThinRowPortable;
}

// Marks, in cand, the pixels of the row that the cleaning has to look at: ridge pixels with
// at least 4 ridge neighbours and at least one diagonal contact (a ridge diagonal neighbour
// with both side neighbours beside it background), from the copies p, c and n. Returns
// non-zero when any pixel is marked.
uint8_t MarkCleanCandidates(const uint8_t* p, const uint8_t* c, const uint8_t* n, uint8_t* cand,
                            int32_t width) {
    uint8_t any = 0;
    for (int32_t x = 1; x < width - 1; ++x) {
        const RingBits b = RingBitsAt(p, c, n, x);
        const uint8_t count = static_cast<uint8_t>(b.North + b.NorthEast + b.East + b.SouthEast +
                                                   b.South + b.SouthWest + b.West + b.NorthWest);
        const uint8_t contact = static_cast<uint8_t>(
            (b.NorthWest & ((b.North | b.West) ^ 1)) | (b.NorthEast & ((b.North | b.East) ^ 1)) |
            (b.SouthEast & ((b.East | b.South) ^ 1)) | (b.SouthWest & ((b.South | b.West) ^ 1)));
        const uint8_t mark = static_cast<uint8_t>((c[x] == 0) & (count >= 4) & contact);
        cand[x] = mark;
        any |= mark;
    }
    return any;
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

// g++ 12 at -O3 miscompiles this loop in its basic-block vectorizer: some line ends of a
// stretch went unmarked (the definition test below the skeleton tests finds them). Its loop
// vectorizer alone gives the right marks, so the other is turned off here.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("no-tree-slp-vectorize")))
#endif
bool VMarkLineEndsAndBranches(const VImage2D skeleton, const uint8_t* orientation, int32_t y,
                              int32_t x0, int32_t x1, bool branches, uint8_t* marks) {
    const uint8_t* p = skeleton[y - 1];
    const uint8_t* c = skeleton[y];
    const uint8_t* n = skeleton[y + 1];
    const uint8_t branch = branches ? 1 : 0;
    uint8_t any = 0;
    for (int32_t x = x0; x < x1; ++x) {
        // Ring order N, NE, E, SE, S, SW, W, NW; a crossing is a 255 followed by a 0.
        const uint8_t r0 = p[x], r1 = p[x + 1], r2 = c[x + 1], r3 = n[x + 1];
        const uint8_t r4 = n[x], r5 = n[x - 1], r6 = c[x - 1], r7 = p[x - 1];
        const uint8_t crossings = static_cast<uint8_t>(
            ((r0 == 255) & (r1 == 0)) + ((r1 == 255) & (r2 == 0)) + ((r2 == 255) & (r3 == 0)) +
            ((r3 == 255) & (r4 == 0)) + ((r4 == 255) & (r5 == 0)) + ((r5 == 255) & (r6 == 0)) +
            ((r6 == 255) & (r7 == 0)) + ((r7 == 255) & (r0 == 0)));
        const uint8_t candidate =
            static_cast<uint8_t>((c[x] == 0) & ((orientation[x] >> 7) == 0) &
                                 ((crossings == 1) | (branch & (crossings == 3))));
        marks[x - x0] = static_cast<uint8_t>(candidate * crossings);
        any |= candidate;
    }
    return any != 0;
}

VResult VSkeletonize(int32_t width, int32_t height, VImage2D image, uint32_t maxIterations) {
    VErrorClear();
    if (width < 3 || height < 3) {
        return V_OK;
    }
    // One block: three row copies, then one flag per row and sub-pass (1 once a visit of that
    // sub-pass removed nothing there). The flags are never cleared, so a row that became
    // stable for a sub-pass stays skipped.
    uint8_t* block = nullptr;
    const VResult result = VCAllocArray<uint8_t>(
        3 * static_cast<uint64_t>(width) + 2 * static_cast<uint64_t>(height), &block);
    if (V_FAILED(result)) {
        return result;
    }
    uint8_t* const flags[2] = {block + 3 * static_cast<size_t>(width),
                               block + 3 * static_cast<size_t>(width) + height};
    const ThinRowFn thinRow = ChooseThinRow();
    RowWindow window{block, block + width, block + 2 * static_cast<size_t>(width)};
    for (uint32_t iteration = 0; iteration < maxIterations; ++iteration) {
        uint8_t removed = 0;
        for (int subPass = 0; subPass < 2; ++subPass) {
            uint8_t* const rowFlags = flags[subPass];
            window.Start(image, width);
            for (int32_t y = 1; y < height - 1; ++y) {
                window.Load(image, y, width);
                if (rowFlags[y] == 0) {
                    // The image row still equals its copy: this sub-pass only writes the row
                    // it visits.
                    const uint8_t any =
                        thinRow(subPass, window.Prev, window.Cur, window.Next, image[y], width);
                    rowFlags[y] = any == 0;
                    removed |= any;
                }
                window.Advance();
            }
        }
        if (removed == 0) {
            break;
        }
    }
    VFree(block);
    return V_OK;
}

VResult VBinaryImageClean(int32_t width, int32_t height, VImage2D image) {
    VErrorClear();
    if (width < 3 || height < 3) {
        return V_OK;
    }
    // Three row copies and one row of candidate marks, in one block.
    uint8_t* block = nullptr;
    const VResult result = VAllocArray<uint8_t>(4 * static_cast<uint64_t>(width), &block);
    if (V_FAILED(result)) {
        return result;
    }
    uint8_t* const candidates = block + 3 * static_cast<size_t>(width);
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
    RowWindow window{block, block + width, block + 2 * static_cast<size_t>(width)};
    window.Start(image, width);
    for (int32_t y = 1; y < height - 1; ++y) {
        window.Load(image, y, width);
        if (MarkCleanCandidates(window.Prev, window.Cur, window.Next, candidates, width) != 0) {
            uint8_t* const out = image[y];
            for (int32_t x = 1; x < width - 1; ++x) {
                if (candidates[x] == 0) {
                    continue;
                }
                const uint32_t pattern = PatternAt(window.Prev, window.Cur, window.Next, x);
                for (const Contact& contact : kContacts) {
                    if ((pattern & contact.Bit) == 0 || (pattern & contact.Gap) != 0) {
                        continue;
                    }
                    // Only the first case whose contact holds is considered; a contact pixel
                    // on the border leaves P alone.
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
        }
        window.Advance();
    }
    VFree(block);
    return V_OK;
}
