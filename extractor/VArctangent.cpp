#include "extractor/VArctangent.h"

#include <array>
#include <cstddef>

namespace {

constexpr double kPi = 3.14159265358979323846;

// atan(x) for 0 <= x <= 1 by its power series around 0, after moving x below tan(pi / 8)
// with atan(x) = pi / 4 + atan((x - 1) / (x + 1)). 60 terms are far past double precision
// there, and no entry of either table lies near a rounding boundary (the closest is 0.00055
// of a step away from a half).
constexpr double AtanUnit(double x) {
    double base = 0.0;
    if (x > 0.41421356237309503) {
        base = kPi / 4;
        x = (x - 1.0) / (x + 1.0);
    }
    const double x2 = x * x;
    double power = x;
    double sum = 0.0;
    for (int k = 0; k < 60; ++k) {
        sum += (k % 2 == 0 ? power : -power) / (2 * k + 1);
        power *= x2;
    }
    return base + sum;
}

constexpr double Atan2Quadrant(int v, int u) {
    if (u == 0) {
        return kPi / 2;
    }
    if (v <= u) {
        return AtanUnit(static_cast<double>(v) / u);
    }
    return kPi / 2 - AtanUnit(static_cast<double>(u) / v);
}

// round(atan2(v, u) * stepsPerHalfTurn / pi) at v * 50 + u.
constexpr std::array<uint8_t, 2500> MakeAngleTable(double stepsPerHalfTurn) {
    std::array<uint8_t, 2500> table{};
    for (int v = 0; v < 50; ++v) {
        for (int u = 0; u < 50; ++u) {
            const double steps = Atan2Quadrant(v, u) * stepsPerHalfTurn / kPi;
            table[v * 50 + u] = static_cast<uint8_t>(static_cast<int>(steps + 0.5));
        }
    }
    return table;
}

constexpr std::array<int32_t, 2500> Widened(const std::array<uint8_t, 2500>& narrow) {
    std::array<int32_t, 2500> table{};
    for (size_t k = 0; k < table.size(); ++k) {
        table[k] = narrow[k];
    }
    return table;
}

} // namespace

constinit const std::array<uint8_t, 50 * 50> VArctangentTable = MakeAngleTable(128.0);
constinit const std::array<uint8_t, 50 * 50> VExtractorHalfAngleTable = MakeAngleTable(64.0);
constinit const std::array<int32_t, 50 * 50> VExtractorHalfAngleTable32 =
    Widened(MakeAngleTable(64.0));
