// Small owned images for the enhancement and binarization tests.
#pragma once

#include "extractor/VImage2D.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace enhancement_test {

// A VImage2D with its size, freed on destruction; pixels as a flat vector for comparisons.
class Image {
  public:
    // Both sizes are stored before the body runs, because Fill goes through ForEach, which loops
    // up to height_ and width_.
    Image(int32_t width, int32_t height, uint8_t value = 0) : width_(width), height_(height) {
        EXPECT_EQ(VImage2DAlloc(width, height, &image_), V_OK);
        Fill(value);
    }
    // Delegates to allocate rows of its own and then copies the pixels. A member-wise copy would
    // share image_, and both destructors would free the same rows.
    Image(const Image& other) : Image(other.width_, other.height_) { Assign(other.Pixels()); }
    Image& operator=(const Image&) = delete;
    ~Image() { VImage2DFree(image_, height_); }

    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    VImage2D Get() const { return image_; }
    uint8_t& At(int32_t x, int32_t y) { return image_[y][x]; }
    uint8_t At(int32_t x, int32_t y) const { return image_[y][x]; }

    void Fill(uint8_t value) {
        ForEach([value](int32_t, int32_t) { return value; });
    }
    void ForEach(const std::function<uint8_t(int32_t x, int32_t y)>& value) {
        for (int32_t y = 0; y < height_; ++y) {
            for (int32_t x = 0; x < width_; ++x) {
                image_[y][x] = value(x, y);
            }
        }
    }
    // Both bounds are inclusive and belong within 0 to 255, or the cast wraps. The distribution
    // works on int32_t because the standard does not define it for uint8_t. Pixels are drawn row
    // by row, so a seed repeats its image.
    void Random(uint32_t seed, int32_t low = 0, int32_t high = 255) {
        std::mt19937 random(seed);
        std::uniform_int_distribution<int32_t> pick(low, high);
        ForEach([&](int32_t, int32_t) { return static_cast<uint8_t>(pick(random)); });
    }
    // Copies one row at a time through the row pointers, so the result has no gaps and pixel (x,
    // y) lands at y * width_ + x, the layout Assign reads back.
    std::vector<uint8_t> Pixels() const {
        std::vector<uint8_t> pixels;
        for (int32_t y = 0; y < height_; ++y) {
            pixels.insert(pixels.end(), image_[y], image_[y] + width_);
        }
        return pixels;
    }
    // Needs at least width_ * height_ values. In an image 5 wide, pixel (2, 3) comes from index 3
    // * 5 + 2 = 17.
    void Assign(const std::vector<uint8_t>& pixels) {
        for (int32_t y = 0; y < height_; ++y) {
            for (int32_t x = 0; x < width_; ++x) {
                image_[y][x] = pixels[static_cast<size_t>(y) * width_ + x];
            }
        }
    }

  private:
    int32_t width_, height_;
    VImage2D image_ = nullptr;
};

// Sizes the window tests run on: tiny, narrow, tall and ordinary.
struct Size {
    int32_t Width, Height;
};
inline const std::vector<Size>& TestSizes() {
    static const std::vector<Size> sizes = {{1, 1}, {2, 3},   {5, 4},   {1, 9},
                                            {9, 1}, {17, 16}, {23, 31}, {40, 33}};
    return sizes;
}

} // namespace enhancement_test
