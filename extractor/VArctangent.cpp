#include "extractor/VArctangent.h"

#include <array>

namespace {

constexpr double kPi = 3.14159265358979323846;

// atan(x) for 0 <= x <= 1 by its power series around 0, after moving x below tan(pi / 8)
// with atan(x) = pi / 4 + atan((x - 1) / (x + 1)). 60 terms are far past double precision
// there, and no entry of the table lies near a rounding boundary.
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

constexpr std::array<uint8_t, 2500> MakeArctangentTable() {
    std::array<uint8_t, 2500> table{};
    for (int v = 0; v < 50; ++v) {
        for (int u = 0; u < 50; ++u) {
            const double steps = Atan2Quadrant(v, u) * 128.0 / kPi;
            table[v * 50 + u] = static_cast<uint8_t>(static_cast<int>(steps + 0.5));
        }
    }
    return table;
}

} // namespace

constinit const std::array<uint8_t, 50 * 50> VArctangentTable = MakeArctangentTable();
