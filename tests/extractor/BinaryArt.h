// Small binary images drawn as text for the skeleton tests: '#' is a ridge pixel (0), any
// other character background (255). Rows are the strings of the list, all of one length.
#pragma once

#include "extractor/VImage2D.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace binaryart {

// Owns a VImage2D drawn from text, and draws it back.
class Art {
  public:
    explicit Art(std::initializer_list<const char*> lines) {
        for (const char* line : lines) {
            rows_.emplace_back(line);
        }
        height_ = static_cast<int32_t>(rows_.size());
        width_ = height_ > 0 ? static_cast<int32_t>(rows_[0].size()) : 0;
        VImage2DAlloc(width_, height_, &image_);
        for (int32_t y = 0; y < height_; ++y) {
            for (int32_t x = 0; x < width_; ++x) {
                image_[y][x] = rows_[y][x] == '#' ? 0 : 255;
            }
        }
    }
    // An image of width x height filled with one value (by default all background).
    Art(int32_t width, int32_t height, uint8_t fill = 255) : width_(width), height_(height) {
        VImage2DAlloc(width_, height_, &image_);
        for (int32_t y = 0; y < height_; ++y) {
            for (int32_t x = 0; x < width_; ++x) {
                image_[y][x] = fill;
            }
        }
    }
    Art(const Art&) = delete;
    Art& operator=(const Art&) = delete;
    ~Art() { VImage2DFree(image_, height_); }

    VImage2D Image() const { return image_; }
    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    void Set(int32_t x, int32_t y, uint8_t value) { image_[y][x] = value; }
    uint8_t At(int32_t x, int32_t y) const { return image_[y][x]; }

    // The image as text, one line per row ending in '\n': '#' for 0, '.' for 255, '?' else.
    std::string Text() const {
        std::string text;
        for (int32_t y = 0; y < height_; ++y) {
            for (int32_t x = 0; x < width_; ++x) {
                const uint8_t v = image_[y][x];
                text += v == 0 ? '#' : (v == 255 ? '.' : '?');
            }
            text += '\n';
        }
        return text;
    }

    int32_t RidgeCount() const {
        int32_t count = 0;
        for (int32_t y = 0; y < height_; ++y) {
            for (int32_t x = 0; x < width_; ++x) {
                count += image_[y][x] == 0;
            }
        }
        return count;
    }

  private:
    std::vector<std::string> rows_;
    int32_t width_ = 0;
    int32_t height_ = 0;
    VImage2D image_ = nullptr;
};

// The text an Art of these lines would draw (for comparing with Art::Text()).
inline std::string TextOf(std::initializer_list<const char*> lines) {
    std::string text;
    for (const char* line : lines) {
        for (const char* c = line; *c != '\0'; ++c) {
            text += *c == '#' ? '#' : '.';
        }
        text += '\n';
    }
    return text;
}

} // namespace binaryart
