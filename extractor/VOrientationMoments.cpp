#include "extractor/VOrientationMoments.h"

#include <cstddef>

// The square and root tables are computed by the compiler (constinit): static constant data,
// no start-up work and no state. The angle tables are in VArctangent.cpp.
namespace {

// Integer nearest to sqrt(q): floor root r, plus 1 when q > r^2 + r (sqrt(q) >= r + 1/2 and
// never exactly half-way).
constexpr int NearestRoot(int q) {
    int r = 0;
    while ((r + 1) * (r + 1) <= q) {
        ++r;
    }
    return q > r * r + r ? r + 1 : r;
}

template <size_t N>
constexpr std::array<uint8_t, N> MakeRootTable(int first, int step) {
    std::array<uint8_t, N> table{};
    for (size_t k = 0; k < N; ++k) {
        const int root = NearestRoot((first + static_cast<int>(k)) * step);
        table[k] = static_cast<uint8_t>(root > 255 ? 255 : root);
    }
    return table;
}

constexpr std::array<int32_t, 257> MakeSquares() {
    std::array<int32_t, 257> table{};
    for (int32_t k = 0; k <= 256; ++k) {
        table[static_cast<size_t>(k)] = k * k;
    }
    return table;
}

} // namespace

constinit const std::array<int32_t, 257> VExtractorSquareTable = MakeSquares();
constinit const std::array<uint8_t, 256> VExtractorSqrtTable0 = MakeRootTable<256>(0, 1);
constinit const std::array<uint8_t, 48> VExtractorSqrtTable1 = MakeRootTable<48>(16, 16);
constinit const std::array<uint8_t, 96> VExtractorSqrtTable2 = MakeRootTable<96>(32, 32);
constinit const std::array<uint8_t, 192> VExtractorSqrtTable3 = MakeRootTable<192>(64, 64);
// 128 * 511 = 65408 has the nearest root 256, which a byte cannot hold: the entry is 255.
constinit const std::array<uint8_t, 384> VExtractorSqrtTable4 = MakeRootTable<384>(128, 128);
