// Bitmap files written by another program (ImageMagick's convert) from pictures made here, kept
// in tests/images/fixtures; the reader must give back the picture's colours.
#include "BmpTestSupport.h"
#include "CodecTestSupport.h"
#include "core/VMemory.h"
#include "images/VBmpFormat.h"
#include "images/VPixelFormatFields.h"

#include <orvella/VImages.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Rows in a bitmap file are padded to four bytes. At 24 bits, 19 pixels take 57 bytes and are
// stored in 60; at 8 bits, 19 are stored in 20. At 32 bits a row is 76 bytes and needs no padding.
constexpr uint32_t kWidth = 19; // odd, so every row has padding
constexpr uint32_t kHeight = 7;

struct Rgba {
    uint8_t R, G, B, A;
};

// colours distinct colours in a pattern; alpha varies per pixel.
std::vector<Rgba> Picture(uint32_t colours) {
    // Pixels go in row by row from the top, so pixel (x, y) is at y * kWidth + x, the index
    // ExpectColours uses.
    std::vector<Rgba> pixels;
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            // The index x + 3 * y peaks at 18 + 18 = 36, so Picture(40) yields 37 different
            // colours: too many for a 4-bit palette, few enough for an 8-bit one. The shift of 3
            // per row makes neighbouring rows differ, so swapped rows show up.
            const uint32_t i = (x + 3 * y) % colours;
            pixels.push_back({static_cast<uint8_t>(i * 17 % 256),
                              static_cast<uint8_t>(i * 53 % 256),
                              static_cast<uint8_t>(255 - i * 6 % 256),
                              static_cast<uint8_t>((x * 13 + y * 7) % 256)});
        }
    }
    return pixels;
}

// Reads a bitmap of the fixtures.
HVImage LoadFixture(const std::string& name, VBmpHeaderInfo* pHeader) {
    VStream* stream = nullptr;
    EXPECT_EQ(VFileStreamCreateForReading(
                  codectest::Wide(codectest::Fixture(name).string()).c_str(), &stream),
              V_OK)
        << name;
    HVImage image = nullptr;
    VBmpHeaderInfo header{};
    EXPECT_EQ(VBmpLoadImage(stream, 0, &header, 0, &image), V_OK) << name;
    VFree(header.Palette);
    header.Palette = nullptr;
    *pHeader = header;
    VStreamFree(stream);
    return image;
}

// A failing ASSERT leaves only this function; the calling test carries on.
void ExpectColours(const VImage* image, const std::vector<Rgba>& pixels, bool alpha) {
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->Width, kWidth);
    ASSERT_EQ(image->Height, kHeight);
    HVImage rgba = nullptr;
    // Converting to one 32-bit layout lets the same comparison serve palette, 24-bit and 32-bit
    // images.
    ASSERT_EQ(VImageConvert(V_PIXEL_FORMAT_RGBA_32, 0, image, &rgba), V_OK);
    for (uint32_t y = 0; y < kHeight; ++y) {
        const uint8_t* row = codectest::Row(rgba, y);
        for (uint32_t x = 0; x < kWidth; ++x) {
            const Rgba& p = pixels[y * kWidth + x];
            ASSERT_EQ(row[4 * x], p.R) << x << "," << y;
            ASSERT_EQ(row[4 * x + 1], p.G) << x << "," << y;
            ASSERT_EQ(row[4 * x + 2], p.B) << x << "," << y;
            if (alpha) {
                // The reader stores 255 minus the file's alpha.
                ASSERT_EQ(row[4 * x + 3], 255 - p.A) << x << "," << y;
            }
        }
    }
    VImageFree(rgba);
}

} // namespace

TEST(BmpConvertedFileTest, WindowsLayouts) {
    // The files and the convert options that wrote them (make-fixtures.sh).
    struct Case {
        uint32_t Colours;
        const char* File; // convert options and coder
        uint32_t Bits;
        uint32_t Compression;
        uint32_t HeaderKind;
    } cases[] = {
        {2, "bmp3-palette2.bmp", 1, 0, 3},      // -type Palette -compress None BMP3
        {16, "bmp3-palette16.bmp", 4, 0, 3},    // -type Palette -compress None BMP3
        {40, "bmp3-palette40.bmp", 8, 0, 3},    // -type Palette -compress None BMP3
        {40, "bmp3-rle40.bmp", 8, 1, 3},        // -type Palette -compress RLE BMP3
        {40, "bmp3-truecolor40.bmp", 24, 0, 3}, // -type TrueColor -compress None BMP3
        {16, "bmp2-palette16.bmp", 4, 0, 2},    // -type Palette -compress None BMP2
        {40, "bmp2-palette40.bmp", 8, 0, 2},    // -type Palette -compress None BMP2
        {40, "bmp2-truecolor40.bmp", 24, 0, 2}, // -type TrueColor -compress None BMP2
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.File);
        const std::vector<Rgba> pixels = Picture(c.Colours);
        VBmpHeaderInfo header{};
        HVImage image = LoadFixture(c.File, &header);
        EXPECT_EQ(header.BitsPerPixel, c.Bits);
        EXPECT_EQ(header.Compression, c.Compression);
        EXPECT_EQ(header.HeaderKind, c.HeaderKind);
        ExpectColours(image, pixels, false);
        VImageFree(image);
    }
}

TEST(BmpConvertedFileTest, ThirtyTwoBitsWithAlpha) {
    const std::vector<Rgba> pixels = Picture(40);
    {
        VBmpHeaderInfo header{};
        // -alpha on, BMP
        HVImage image = LoadFixture("bmp-alpha40.bmp", &header);
        EXPECT_EQ(header.HeaderKind, 5u);
        EXPECT_EQ(header.BitsPerPixel, 32u);
        EXPECT_EQ(header.Compression, static_cast<uint32_t>(VBmpCompressionBitFields));
        EXPECT_EQ(header.AlphaMask, 0xFF000000u);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->PixelFormat, V_PIXEL_FORMAT_RGBA_32);
        ExpectColours(image, pixels, true);
        VImageFree(image);
    }
}
