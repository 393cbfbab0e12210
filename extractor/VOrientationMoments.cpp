#include "extractor/VOrientationMoments.h"

#include <cstddef>

// The tables are computed by the compiler (constinit): static constant data, no start-up work
// and no state. The half-angle table needs an arctangent that the compiler can evaluate; this
// one halves the angle twice and sums the series, far more precisely than the rounding needs
// (no entry lies near a half step).
namespace {

constexpr double kPi = 3.14159265358979323846;

constexpr double ConstSqrt(double x) {
    // Only called with 1 <= x <= 2; Newton's iteration from above converges monotonically.
    double g = x;
    for (int i = 0; i < 60; ++i) {
        const double next = 0.5 * (g + x / g);
        if (next >= g) {
            break;
        }
        g = next;
    }
    return g;
}

// atan(t) for 0 <= t <= 1.
constexpr double ConstAtanUnit(double t) {
    t = t / (1.0 + ConstSqrt(1.0 + t * t));
    t = t / (1.0 + ConstSqrt(1.0 + t * t)); // now t <= tan(pi / 16) < 0.2
    const double t2 = t * t;
    double power = t, sum = 0.0;
    for (int k = 0; k < 20; ++k) {
        const double term = power / (2 * k + 1);
        sum += (k & 1) ? -term : term;
        power *= t2;
    }
    return 4.0 * sum;
}

// atan2(v, u) for u, v >= 0, a quarter turn for (0, 0).
constexpr double ConstAtan2(int v, int u) {
    if (v <= u) {
        return u == 0 ? kPi / 2 : ConstAtanUnit(static_cast<double>(v) / u);
    }
    return kPi / 2 - ConstAtanUnit(static_cast<double>(u) / v);
}

constexpr std::array<uint8_t, 2500> MakeAngleTable(double stepsPerPi) {
    std::array<uint8_t, 2500> table{};
    for (int v = 0; v < 50; ++v) {
        for (int u = 0; u < 50; ++u) {
            const double steps = ConstAtan2(v, u) * stepsPerPi / kPi;
            table[static_cast<size_t>(v * 50 + u)] = static_cast<uint8_t>(steps + 0.5);
        }
    }
    return table;
}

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

constinit const std::array<uint8_t, 2500> VExtractorHalfAngleTable = MakeAngleTable(64.0);

namespace {
constexpr std::array<int32_t, 2500> Widened(const std::array<uint8_t, 2500>& narrow) {
    std::array<int32_t, 2500> table{};
    for (size_t k = 0; k < table.size(); ++k) {
        table[k] = narrow[k];
    }
    return table;
}
} // namespace

constinit const std::array<int32_t, 2500> VExtractorHalfAngleTable32 =
    Widened(MakeAngleTable(64.0));
constinit const std::array<int32_t, 257> VExtractorSquareTable = MakeSquares();
constinit const std::array<uint8_t, 256> VExtractorSqrtTable0 = MakeRootTable<256>(0, 1);
constinit const std::array<uint8_t, 48> VExtractorSqrtTable1 = MakeRootTable<48>(16, 16);
constinit const std::array<uint8_t, 96> VExtractorSqrtTable2 = MakeRootTable<96>(32, 32);
constinit const std::array<uint8_t, 192> VExtractorSqrtTable3 = MakeRootTable<192>(64, 64);
// 128 * 511 = 65408 has the nearest root 256, which a byte cannot hold: the entry is 255.
constinit const std::array<uint8_t, 384> VExtractorSqrtTable4 = MakeRootTable<384>(128, 128);
