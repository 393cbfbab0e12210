// The moment engine and its orientation and coherence rows against their definitions: every
// window summed afresh in 64 bits, and the 64-bit moment functions pixel by pixel. Run on the
// processor's vector path and, in the scalar CTest run, on the portable one.
#include "extractor/VMomentWindows.h"
#include "extractor/VOrientationMoments.h"

#include "OrientationFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using orientfix::Image;

struct Moments {
    std::vector<int64_t> A, B, C;
};

int64_t RoundedMean(int64_t s, int64_t n) {
    return (s + n / 2) / n; // C++ truncates toward zero
}

Moments NaiveMoments(const Image& p, int32_t r) {
    const int64_t n = (2 * int64_t{r} + 1) * (2 * int64_t{r} + 1);
    Moments m;
    for (int32_t y = 0; y < p.Height; ++y) {
        for (int32_t x = 0; x < p.Width; ++x) {
            int64_t sxx = 0, syy = 0, sxy = 0;
            for (int32_t v = std::max(y - r, 1); v <= std::min(y + r, p.Height - 2); ++v) {
                for (int32_t u = std::max(x - r, 1); u <= std::min(x + r, p.Width - 2); ++u) {
                    int32_t gx, gy;
                    orientfix::Gradient(p, u, v, &gx, &gy);
                    sxx += gx * gx;
                    syy += gy * gy;
                    sxy += gx * gy;
                }
            }
            m.A.push_back(RoundedMean(sxx, n));
            m.B.push_back(RoundedMean(sxy, n));
            m.C.push_back(RoundedMean(syy, n));
        }
    }
    return m;
}

Moments EngineMoments(const Image& p, int32_t r) {
    std::vector<uint8_t> grey;
    for (int32_t y = 0; y < p.Height; ++y) {
        grey.insert(grey.end(), p.Rows[y], p.Rows[y] + p.Width);
    }
    std::vector<uint64_t> work(VMomentWorkBytes(p.Width) / 8 + 1);
    Moments m;
    int32_t expectedRow = 0;
    VMomentWindowRows(p.Width, p.Height, grey.data(), static_cast<size_t>(p.Width), r, work.data(),
                      [&](int32_t y, const int32_t* a, const int32_t* b, const int32_t* c) {
                          EXPECT_EQ(y, expectedRow++);
                          m.A.insert(m.A.end(), a, a + p.Width);
                          m.B.insert(m.B.end(), b, b + p.Width);
                          m.C.insert(m.C.end(), c, c + p.Width);
                      });
    EXPECT_EQ(expectedRow, p.Height);
    return m;
}

// Full-contrast stripes two pixels wide along x, along y or diagonal: every gradient
// component is 0 or +-1530, so with radius 14 the window sums come within 10 % of 2^31, and
// beyond it with 15.
Image Stripes(int32_t width, int32_t height, int32_t kind) {
    Image image(width, height);
    image.Fill([kind](int32_t x, int32_t y) {
        const int32_t t = kind == 0 ? x : kind == 1 ? y : x + y;
        return (t / 2) % 2 == 0 ? 0 : 255;
    });
    return image;
}

TEST(MomentEngine, MatchesTheDefinitionOnStripesAndNoise) {
    const struct {
        int32_t Width, Height;
    } sizes[] = {{1, 1}, {2, 5}, {3, 3}, {9, 4}, {37, 29}, {70, 40}};
    for (const auto& size : sizes) {
        for (const int32_t r : {0, 1, 6, 8, 14, 15, 40}) {
            for (int32_t kind = 0; kind < 4; ++kind) {
                const Image p = kind < 3 ? Stripes(size.Width, size.Height, kind)
                                         : orientfix::RandomImage(size.Width, size.Height, 5);
                const Moments expected = NaiveMoments(p, r), actual = EngineMoments(p, r);
                ASSERT_EQ(actual.A, expected.A)
                    << size.Width << "x" << size.Height << " r " << r << " kind " << kind;
                ASSERT_EQ(actual.B, expected.B)
                    << size.Width << "x" << size.Height << " r " << r << " kind " << kind;
                ASSERT_EQ(actual.C, expected.C)
                    << size.Width << "x" << size.Height << " r " << r << " kind " << kind;
            }
        }
    }
}

TEST(MomentEngine, StripesReachTheLimitOfThirtyTwoBitSums) {
    // What the previous test covers: the inner window sum of the x stripes at radius 14 is
    // just below 2^31, at 15 above it.
    const int64_t product = 1530 * 1530;
    EXPECT_LT(29 * 29 * product, INT64_C(1) << 31);
    EXPECT_GT(31 * 31 * product, INT64_C(1) << 31);
    const Image p = Stripes(70, 40, 0);
    for (const int32_t r : {14, 15}) {
        const Moments m = EngineMoments(p, r);
        EXPECT_EQ(m.A[20 * 70 + 35], product) << r; // every gradient in the window is 1530
    }
}

// Moment triples as the engine gives them: 0 <= a, c <= 1530^2 and |b| <= sqrt(a c) + 1,
// from uniform and from logarithmic draws (small moments, near-isotropic ones and the
// edges).
std::vector<int32_t> MomentTriples(uint32_t seed, size_t count) {
    std::mt19937_64 random(seed);
    const int32_t top = 1530 * 1530;
    const auto draw = [&]() -> int32_t {
        switch (random() % 4) {
        case 0:
            return static_cast<int32_t>(random() % (top + 1));
        case 1:
            return static_cast<int32_t>(std::exp2(static_cast<double>(random() % 2200) / 100.0));
        case 2:
            return static_cast<int32_t>(random() % 200);
        default:
            return (random() & 1) != 0 ? top : 0;
        }
    };
    std::vector<int32_t> triples;
    for (size_t k = 0; k < count; ++k) {
        const int32_t a = std::min(draw(), top);
        const int32_t c = (random() % 8 == 0) ? a + static_cast<int32_t>(random() % 3) - 1 : draw();
        const int32_t cc = std::clamp(c, 0, top);
        const int64_t bound = static_cast<int64_t>(std::sqrt(double(a) * double(cc))) + 1;
        int64_t b = 0;
        switch (random() % 4) {
        case 0:
            b = static_cast<int64_t>(random() % (2 * bound + 1)) - bound;
            break;
        case 1:
            b = (random() & 1) != 0 ? bound : -bound;
            break;
        case 2:
            b = static_cast<int64_t>(random() % 7) - 3;
            break;
        default:
            b = -static_cast<int64_t>(random() % (bound + 1));
        }
        triples.insert(triples.end(), {a, static_cast<int32_t>(b), cc});
    }
    return triples;
}

TEST(MomentRows, OrientationAndCoherenceMatchTheMomentFunctions) {
    const std::vector<int32_t> triples = MomentTriples(9, 300000);
    // Rows of every width up to 37 cover the vector loops' tails.
    size_t k = 0;
    int32_t width = 1;
    std::vector<int32_t> a, b, c;
    std::vector<uint8_t> orientations, coherences;
    while (k + 3 * static_cast<size_t>(width) <= triples.size()) {
        a.clear();
        b.clear();
        c.clear();
        for (int32_t x = 0; x < width; ++x, k += 3) {
            a.push_back(triples[k]);
            b.push_back(triples[k + 1]);
            c.push_back(triples[k + 2]);
        }
        orientations.assign(static_cast<size_t>(width), 0);
        coherences.assign(static_cast<size_t>(width), 0);
        const uint8_t minModule = static_cast<uint8_t>((k / 3) % 5 == 0 ? 0 : 70 + (k % 7));
        VOrientationRow(width, a.data(), b.data(), c.data(), orientations.data());
        VCoherenceRow(width, a.data(), b.data(), c.data(), minModule, coherences.data());
        for (int32_t x = 0; x < width; ++x) {
            ASSERT_EQ(orientations[x], VOrientationOfMoments(a[x], b[x], c[x]))
                << a[x] << " " << b[x] << " " << c[x];
            ASSERT_EQ(coherences[x], VCoherenceOfMoments(a[x], b[x], c[x], minModule))
                << a[x] << " " << b[x] << " " << c[x] << " min " << int{minModule};
        }
        width = width % 37 + 1;
    }
}

TEST(MomentRows, CoherenceCoversEveryRootAndTheCap) {
    // Moments 144 times (a2, b2, c2): with a2 + c2 = 255 .. 360 the divisor d is 1, so the
    // quotient is the squared anisotropy itself, (a2 - c2)^2 + (2 b2)^2, and sweeps through
    // every range of the root tables up to beyond 65536, where the root is capped at 255.
    std::vector<int32_t> a, b, c;
    for (const int32_t sum : {255, 256, 300, 359, 360}) {
        for (int32_t a2 = 0; a2 <= sum; ++a2) {
            for (const int32_t b2 : {0, 1, -1, 2, 5, -9, 17, 50, -64, 90, 127, -128, 180}) {
                a.push_back(144 * a2);
                b.push_back(144 * b2);
                c.push_back(144 * (sum - a2));
            }
        }
    }
    const int32_t width = static_cast<int32_t>(a.size());
    std::vector<uint8_t> coherences(a.size());
    VCoherenceRow(width, a.data(), b.data(), c.data(), 0, coherences.data());
    std::vector<int32_t> seen(256);
    for (int32_t x = 0; x < width; ++x) {
        ASSERT_EQ(coherences[x], VCoherenceOfMoments(a[x], b[x], c[x], 0))
            << a[x] << " " << b[x] << " " << c[x];
        seen[coherences[x]] = 1;
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 256); // every root, 255 from the cap
}

} // namespace
