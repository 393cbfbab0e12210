// Bitmap files written by another program (ImageMagick's convert) from pictures made here; the
// reader must give back the picture's colours. Skipped where convert is not installed.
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

// Binary PPM: a text header, then three raw bytes per pixel, 399 in all. The format has no alpha,
// so A is dropped here.
std::vector<uint8_t> Ppm(const std::vector<Rgba>& pixels) {
    const std::string head =
        "P6\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
    std::vector<uint8_t> bytes(head.begin(), head.end());
    for (const Rgba& p : pixels) {
        bytes.insert(bytes.end(), {p.R, p.G, p.B});
    }
    return bytes;
}

// PAM carries the fourth channel that PPM lacks, which the alpha test needs.
std::vector<uint8_t> Pam(const std::vector<Rgba>& pixels) {
    const std::string head = "P7\nWIDTH " + std::to_string(kWidth) + "\nHEIGHT " +
                             std::to_string(kHeight) +
                             "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    std::vector<uint8_t> bytes(head.begin(), head.end());
    for (const Rgba& p : pixels) {
        bytes.insert(bytes.end(), {p.R, p.G, p.B, p.A});
    }
    return bytes;
}

class BmpConvertedFileTest : public testing::Test {
  protected:
    void SetUp() override {
        if (!codectest::HaveConvert()) {
            GTEST_SKIP() << "ImageMagick convert is not installed";
        }
        folder_ = codectest::ScratchFolder();
    }
    // Runs after a skipped SetUp too; folder_ is then still empty and there is nothing to remove.
    void TearDown() override {
        if (!folder_.empty()) {
            std::filesystem::remove_all(folder_);
        }
    }

    // Writes the source, converts it with the options, and reads the result.
    HVImage Convert(const std::vector<uint8_t>& source, const char* sourceName,
                    const std::string& options, const std::string& target,
                    VBmpHeaderInfo* pHeader) {
        codectest::WriteFile(folder_ / sourceName, source);
        const std::filesystem::path out = folder_ / "out.bmp";
        // The paths are quoted for the shell, while the options stay bare so that they split into
        // separate arguments. The target becomes a prefix such as BMP3:, which picks the bitmap
        // variant whatever the file extension says.
        const std::string command = "convert '" + (folder_ / sourceName).string() + "' " + options +
                                    " " + target + ":'" + out.string() + "'";
        // EXPECT rather than ASSERT, because ASSERT can only be used in functions returning void.
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        VStream* stream = nullptr;
        EXPECT_EQ(VFileStreamCreateForReading(codectest::Wide(out.string()).c_str(), &stream),
                  V_OK);
        HVImage image = nullptr;
        VBmpHeaderInfo header{};
        EXPECT_EQ(VBmpLoadImage(stream, 0, &header, 0, &image), V_OK) << command;
        // The palette is released before the header is copied out, so callers get a null Palette
        // and only the image is left for them to free.
        VFree(header.Palette);
        header.Palette = nullptr;
        *pHeader = header;
        VStreamFree(stream);
        return image;
    }

    std::filesystem::path folder_;
};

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

TEST_F(BmpConvertedFileTest, WindowsLayouts) {
    // Each row pairs a convert command with the header it must produce. With -type Palette the
    // colour count decides the depth: 2 colours give 1 bit, 16 give 4, and Picture(40) gives 8.
    struct Case {
        uint32_t Colours;
        const char* Options;
        const char* Target;
        uint32_t Bits;
        uint32_t Compression;
        uint32_t HeaderKind;
    } cases[] = {
        {2, "-type Palette -compress None", "BMP3", 1, 0, 3},
        {16, "-type Palette -compress None", "BMP3", 4, 0, 3},
        {40, "-type Palette -compress None", "BMP3", 8, 0, 3},
        {40, "-type Palette -compress RLE", "BMP3", 8, 1, 3},
        {40, "-type TrueColor -compress None", "BMP3", 24, 0, 3},
        {16, "-type Palette -compress None", "BMP2", 4, 0, 2},
        {40, "-type Palette -compress None", "BMP2", 8, 0, 2},
        {40, "-type TrueColor -compress None", "BMP2", 24, 0, 2},
    };
    // The cases share one scratch folder, so each overwrites the in.ppm and out.bmp of the one
    // before.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Target) + " " + c.Options);
        const std::vector<Rgba> pixels = Picture(c.Colours);
        VBmpHeaderInfo header{};
        HVImage image = Convert(Ppm(pixels), "in.ppm", c.Options, c.Target, &header);
        EXPECT_EQ(header.BitsPerPixel, c.Bits);
        EXPECT_EQ(header.Compression, c.Compression);
        EXPECT_EQ(header.HeaderKind, c.HeaderKind);
        // Alpha is not compared, since the PPM source never carried it.
        ExpectColours(image, pixels, false);
        VImageFree(image);
    }
}

TEST_F(BmpConvertedFileTest, ThirtyTwoBitsWithAlpha) {
    const std::vector<Rgba> pixels = Picture(40);
    {
        VBmpHeaderInfo header{};
        HVImage image = Convert(Pam(pixels), "in.pam", "-alpha on", "BMP", &header);
        EXPECT_EQ(header.HeaderKind, 5u);
        EXPECT_EQ(header.BitsPerPixel, 32u);
        EXPECT_EQ(header.Compression, static_cast<uint32_t>(VBmpCompressionBitFields));
        EXPECT_EQ(header.AlphaMask, 0xFF000000u);
        // The format check below dereferences the image, so a null must stop the test here.
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->PixelFormat, V_PIXEL_FORMAT_RGBA_32);
        // Alpha is compared as well: pixel (1, 0) has alpha 13 and must read back as 242. Pixel
        // (0, 0) has alpha 0, and its colours must still survive.
        ExpectColours(image, pixels, true);
        VImageFree(image);
    }
}
