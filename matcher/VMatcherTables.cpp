#include "matcher/VMatcherTables.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Taylor series on |x| <= pi / 4 after reduction: far below the distance of any table entry
// from a rounding boundary (the tests compare every entry with the C library).
constexpr double SinSmall(double x) {
    double term = x, sum = x;
    for (int n = 1; n < 15; ++n) {
        term *= -x * x / ((2 * n) * (2 * n + 1));
        sum += term;
    }
    return sum;
}
constexpr double CosSmall(double x) {
    double term = 1.0, sum = 1.0;
    for (int n = 1; n < 15; ++n) {
        term *= -x * x / ((2 * n - 1) * (2 * n));
        sum += term;
    }
    return sum;
}

// sin and cos of 2 pi k / 1024, k = 0..1023: every angle here is a multiple of a 1024th turn.
constexpr double SinTurn(int k) {
    k &= 1023;
    const int quadrant = k / 256;
    int r = k % 256; // 0..255 within the quadrant
    double s;
    if (r <= 128) {
        s = SinSmall(2 * kPi * r / 1024);
    } else {
        s = CosSmall(2 * kPi * (256 - r) / 1024);
    }
    double c;
    if (r <= 128) {
        c = CosSmall(2 * kPi * r / 1024);
    } else {
        c = SinSmall(2 * kPi * (256 - r) / 1024);
    }
    switch (quadrant) {
    case 0:
        return s;
    case 1:
        return c;
    case 2:
        return -s;
    default:
        return -c;
    }
}

constexpr int32_t RoundHalfAway(double v) {
    return v >= 0 ? static_cast<int32_t>(v + 0.5) : -static_cast<int32_t>(-v + 0.5);
}

constexpr std::array<uint8_t, 65025> MakeSqrtTable() {
    std::array<uint8_t, 65025> table{};
    // round(sqrt(d)) = k exactly when (2k - 1)^2 < 4d < (2k + 1)^2; no d lies on a bound.
    uint32_t k = 0;
    for (uint32_t d = 0; d < 65025; ++d) {
        while ((2 * k + 1) * (2 * k + 1) < 4 * d) {
            ++k;
        }
        table[d] = static_cast<uint8_t>(k);
    }
    return table;
}

constexpr std::array<uint8_t, 65536> MakeAtanTable() {
    // bound[k] = tan((k + 0.5) * pi / 128): the angle of (ax, ay) rounds to more than k exactly
    // when ay > ax * bound[k]. Angles are multiples of a 1024th turn here: (2k + 1) * 2.
    double bound[64] = {};
    for (int k = 0; k < 64; ++k) {
        const int turn = (2 * k + 1) * 2;
        bound[k] = SinTurn(turn) / SinTurn(turn + 256);
    }
    std::array<uint8_t, 65536> table{};
    for (int ax = 0; ax < 256; ++ax) {
        int k = 0;
        for (int ay = 0; ay < 256; ++ay) {
            uint8_t value = 64;
            if (ax > 0) {
                while (k < 64 && ay > ax * bound[k]) {
                    ++k;
                }
                value = static_cast<uint8_t>(k);
            }
            table[ax + 256 * ay] = value;
        }
    }
    return table;
}

constexpr std::array<float, 32> MakeAtanBounds() {
    std::array<float, 32> bounds{};
    for (int k = 0; k < 32; ++k) {
        const int turn = (2 * k + 1) * 2;
        bounds[k] = static_cast<float>(SinTurn(turn) / SinTurn(turn + 256));
    }
    return bounds;
}

constexpr std::array<int32_t, 256> MakeSinTable(int quarterShift) {
    std::array<int32_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
        table[i] = RoundHalfAway(10000.0 * SinTurn(4 * i + quarterShift));
    }
    return table;
}

} // namespace

extern constexpr std::array<uint8_t, 65025> VSqrtTable = MakeSqrtTable();
extern constexpr std::array<uint8_t, 65536> VAtanTable = MakeAtanTable();
extern constexpr std::array<float, 32> VAtanBounds = MakeAtanBounds();
extern constexpr std::array<int32_t, 256> VSinTable = MakeSinTable(0);
extern constexpr std::array<int32_t, 256> VCosTable = MakeSinTable(256);
