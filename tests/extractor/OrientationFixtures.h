// Images made in code for the orientation-stage tests, and naive versions of the window sums
// that the filters compute with running sums.
#pragma once

#include "extractor/VImage2D.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace orientfix {

// A VImage2D that frees itself.
struct Image {
    int32_t Width = 0;
    int32_t Height = 0;
    VImage2D Rows = nullptr;

    Image(int32_t width, int32_t height, uint8_t value = 0) : Width(width), Height(height) {
        EXPECT_EQ(VImage2DAlloc(width, height, &Rows), V_OK);
        Fill([value](int32_t, int32_t) { return value; });
    }
    Image(const Image& other) : Image(other.Width, other.Height) {
        Fill([&other](int32_t x, int32_t y) { return other.Rows[y][x]; });
    }
    Image& operator=(const Image&) = delete;
    ~Image() { VImage2DFree(Rows, Height); }

    void Fill(const std::function<int32_t(int32_t, int32_t)>& value) {
        for (int32_t y = 0; y < Height; ++y) {
            for (int32_t x = 0; x < Width; ++x) {
                Rows[y][x] = static_cast<uint8_t>(value(x, y));
            }
        }
    }
    uint8_t At(int32_t x, int32_t y) const { return Rows[y][x]; }
    std::vector<uint8_t> Pixels() const {
        std::vector<uint8_t> pixels;
        for (int32_t y = 0; y < Height; ++y) {
            pixels.insert(pixels.end(), Rows[y], Rows[y] + Width);
        }
        return pixels;
    }
};

inline Image RandomImage(int32_t width, int32_t height, uint32_t seed) {
    Image image(width, height);
    std::mt19937 random(seed);
    image.Fill([&random](int32_t, int32_t) { return static_cast<int32_t>(random() & 255); });
    return image;
}

// Full-contrast stripes 0, 0, 255, 255 whose grey value changes along the given combination
// of x and y (period 4).
inline int32_t Stripe(int32_t t) {
    return ((t % 4) + 4) % 4 < 2 ? 0 : 255;
}

// The gradient of the orientation code, written out again.
inline void Gradient(const Image& p, int32_t x, int32_t y, int32_t* gx, int32_t* gy) {
    const auto at = [&p](int32_t u, int32_t v) { return static_cast<int32_t>(p.At(u, v)); };
    *gx = 4 * (at(x + 1, y) - at(x - 1, y)) + (at(x + 1, y - 1) - at(x - 1, y - 1)) +
          (at(x + 1, y + 1) - at(x - 1, y + 1));
    *gy = 4 * (at(x, y + 1) - at(x, y - 1)) + (at(x - 1, y + 1) - at(x - 1, y - 1)) +
          (at(x + 1, y + 1) - at(x + 1, y - 1));
}

inline bool HasGradient(const Image& p, int32_t x, int32_t y) {
    return x >= 1 && y >= 1 && x <= p.Width - 2 && y <= p.Height - 2;
}

} // namespace orientfix

#include "core/VList.h"
#include "records/VRecord.h"

namespace orientfix {

// A record that frees itself, with singular points added directly to its lists.
struct Record {
    VRecord* R = nullptr;
    Record() { EXPECT_EQ(VRecordCreate(500, 500, 500, 500, 0, &R), V_OK); }
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;
    ~Record() { VRecordFree(R); }
    void AddCore(uint16_t x, uint16_t y) {
        EXPECT_EQ(VListAdd(R->Cores, VCore{x, y, -1}, u"cores"), V_OK);
    }
    void AddDelta(uint16_t x, uint16_t y) {
        EXPECT_EQ(VListAdd(R->Deltas, VDelta{x, y, -1, -1, -1}, u"deltas"), V_OK);
    }
    void AddDoubleCore(uint16_t x, uint16_t y) {
        EXPECT_EQ(VListAdd(R->DoubleCores, VDoubleCore{x, y}, u"double cores"), V_OK);
    }
};

} // namespace orientfix
