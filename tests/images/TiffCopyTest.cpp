// Files made by libtiff's tiffcp from a baseline file written here: every byte order, layout
// and compression must decode to the samples that were written.
#include "TiffTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace {

using tifftest::Entry;
using tifftest::TiffWriter;

// With 16-pixel tiles 37 columns need three tiles, the last using 5 columns. With 4 rows per strip
// 29 rows need eight strips, the last holding a single row. Readers must cut off the unused part
// of such tiles and stop early in such strips.
constexpr uint32_t kWidth = 37; // neither strips nor tiles divide the image evenly
constexpr uint32_t kHeight = 29;

// The sum can exceed 16 bits and then wraps: the last pixel's third channel adds up to more than
// 129000. That does no harm, because the same function fills the file and gives the expected
// values.
uint16_t SourceSample(uint32_t x, uint32_t y, uint32_t channel) {
    // Smooth enough for the predictor to matter, with every byte of a sample in use.
    return static_cast<uint16_t>(x * 1733u + y * 977u + channel * 20011u + ((x * y) % 7) * 3u);
}

// A 16-bit RGB image, one uncompressed strip per plane, little endian; chunky (one plane) or
// planar. tiffcp cannot change the planar configuration of 16-bit samples, so both are
// written here.
std::vector<uint8_t> Rgb16Source(bool planar) {
    TiffWriter w(false);
    std::vector<uint32_t> offsets;
    std::vector<uint32_t> counts;
    // The chunky file takes one pass that keeps all three channels, 37 * 29 * 3 = 3219 samples.
    // The planar one takes three passes that keep one channel each, 1073 samples per plane.
    for (uint32_t plane = 0; plane < (planar ? 3u : 1u); ++plane) {
        std::vector<uint32_t> samples;
        for (uint32_t y = 0; y < kHeight; ++y) {
            for (uint32_t x = 0; x < kWidth; ++x) {
                for (uint32_t c = 0; c < 3; ++c) {
                    if (!planar || c == plane) {
                        samples.push_back(SourceSample(x, y, c));
                    }
                }
            }
        }
        // Sample data goes in before the directory, because the directory has to state where each
        // strip lies. Type 3 is SHORT, so each sample takes two bytes: 6438 for the chunky strip,
        // 2146 for each planar one.
        offsets.push_back(w.Blob(w.Encode(3, samples)));
        counts.push_back(static_cast<uint32_t>(samples.size() * 2));
    }
    // Each entry is tag, type and values, with type 3 for SHORT and 4 for LONG, in the ascending
    // tag order TIFF requires. Rows per strip (278) equals the height, so offsets (273) and byte
    // counts (279) have one value per plane, and 284 states the layout.
    w.Directory({{256, 3, {kWidth}},
                 {257, 3, {kHeight}},
                 {258, 3, {16, 16, 16}},
                 {259, 3, {1}},
                 {262, 3, {2}},
                 {273, 4, offsets},
                 {277, 3, {3}},
                 {278, 3, {kHeight}},
                 {279, 4, counts},
                 {284, 3, {planar ? 2u : 1u}}});
    return w.Bytes();
}

// Wraps modulo 256 like the 16-bit pattern. The tests compute their expected pixels with this same
// function, so it can be changed freely as long as both sides keep using it.
uint8_t RgbSample(uint32_t x, uint32_t y, uint32_t channel) {
    return static_cast<uint8_t>(x * 7 + y * 3 + channel * 50 + (x * y) % 5);
}

// An 8-bit RGB image, chunky, one uncompressed strip.
std::vector<uint8_t> Rgb8Source() {
    TiffWriter w(false);
    std::vector<uint8_t> pixels;
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            for (uint32_t c = 0; c < 3; ++c) {
                pixels.push_back(RgbSample(x, y, c));
            }
        }
    }
    const uint32_t data = w.Blob(pixels);
    // The planar configuration entry (284) is left out; its default in TIFF is chunky, which
    // matches the order in which the pixels were pushed.
    w.Directory({{256, 3, {kWidth}},
                 {257, 3, {kHeight}},
                 {258, 3, {8, 8, 8}},
                 {259, 3, {1}},
                 {262, 3, {2}},
                 {273, 4, {data}},
                 {277, 3, {3}},
                 {278, 3, {kHeight}},
                 {279, 4, {static_cast<uint32_t>(pixels.size())}}});
    return w.Bytes();
}

// Serves three kinds of source: the value itself as grey, its bit 0x10 as a 1-bit pixel, and the
// value as a palette index. A change here alters all of them.
uint8_t GreySample(uint32_t x, uint32_t y) {
    return static_cast<uint8_t>((x * 7 + y * 13) ^ (x * y));
}

// An 8-bit grey image (bits 8) or a 1-bit one (bits 1), one uncompressed strip.
std::vector<uint8_t> GreySource(uint32_t bits) {
    TiffWriter w(false);
    std::vector<uint8_t> pixels;
    // Rows start on a byte boundary, so the size is rounded up: 37 one-bit pixels take 5 bytes,
    // with 3 unused bits that stay 0. At 8 bits the result is simply 37.
    const uint32_t rowBytes = (kWidth * bits + 7) / 8;
    for (uint32_t y = 0; y < kHeight; ++y) {
        std::vector<uint8_t> row(rowBytes, 0);
        for (uint32_t x = 0; x < kWidth; ++x) {
            if (bits == 8) {
                row[x] = GreySample(x, y);
            } else if (GreySample(x, y) & 0x10) {
                // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1. Photometric
                // value 1 below makes a set bit white.
                row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
            }
        }
        pixels.insert(pixels.end(), row.begin(), row.end());
    }
    const uint32_t data = w.Blob(pixels);
    w.Directory({{256, 3, {kWidth}},
                 {257, 3, {kHeight}},
                 {258, 3, {bits}},
                 {259, 3, {1}},
                 {262, 3, {1}},
                 {273, 4, {data}},
                 {277, 3, {1}},
                 {278, 3, {kHeight}},
                 {279, 4, {static_cast<uint32_t>(pixels.size())}}});
    return w.Bytes();
}

// An 8-bit palette image with a SHORT ColorMap.
std::vector<uint8_t> PaletteSource() {
    TiffWriter w(false);
    std::vector<uint8_t> pixels;
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            pixels.push_back(GreySample(x, y));
        }
    }
    // A ColorMap holds all reds, then all greens, then all blues, 256 each. Multiplying by 257
    // stretches 8 bits to 16 exactly, 255 becoming 65535. The blues are a shuffled order of all
    // 256 levels, so a wrong index or a mixed-up channel changes the colour.
    std::vector<uint32_t> map(768);
    for (uint32_t i = 0; i < 256; ++i) {
        map[i] = i * 257;
        map[256 + i] = (255 - i) * 257;
        map[512 + i] = (i * 37 % 256) * 257;
    }
    const uint32_t data = w.Blob(pixels);
    w.Directory({{256, 3, {kWidth}},
                 {257, 3, {kHeight}},
                 {258, 3, {8}},
                 {259, 3, {1}},
                 {262, 3, {3}},
                 {273, 4, {data}},
                 {277, 3, {1}},
                 {278, 3, {kHeight}},
                 {279, 4, {static_cast<uint32_t>(pixels.size())}},
                 {320, 3, map}});
    return w.Bytes();
}

// Gives each test its own temporary directory and runs the external tiffcp tool in it. Without the
// tool the tests are skipped before their bodies run.
class TiffCopy : public testing::Test {
  protected:
    void SetUp() override {
        if (std::system("command -v tiffcp >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "tiffcp (libtiff-tools) is not installed";
        }
        // The process id and the test name keep parallel runs from overwriting each other's files.
        dir_ = std::filesystem::temp_directory_path() /
               ("orvella-tiffcp-" + std::to_string(getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        // TearDown also runs after a skip, when dir_ was never set; the check avoids a removal
        // with an empty path. The error code overload reports a failed removal without throwing,
        // so leftover files do not fail the test.
        if (!dir_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(dir_, ignored);
        }
    }

    // The bytes of tiffcp's copy of source with the given options.
    std::vector<uint8_t> Copy(const std::vector<uint8_t>& source, const std::string& options) {
        const std::filesystem::path in = dir_ / "in.tif";
        const std::filesystem::path out = dir_ / "out.tif";
        {
            // The inner block closes the file, and so flushes it, before tiffcp is started.
            // Without it the tool could read a file that is still incomplete.
            std::ofstream file(in, std::ios::binary);
            file.write(reinterpret_cast<const char*>(source.data()),
                       static_cast<std::streamsize>(source.size()));
        }
        // Every call uses the same two names. Removing the previous output means a failed run
        // yields no bytes instead of an earlier copy that might pass.
        std::filesystem::remove(out);
        // The options stay unquoted so that the shell splits them into arguments, while the paths
        // are quoted to remain whole.
        const std::string command =
            "tiffcp " + options + " '" + in.string() + "' '" + out.string() + "' 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        std::ifstream file(out, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
    }

    // Empty until SetUp has found the tool, which is how TearDown knows whether there is something
    // to delete.
    std::filesystem::path dir_;
};

// The image converted to chunky 16-bit RGB, sample by sample.
void ExpectRgb16Source(const VImage* image) {
    // Converting first lets planar and chunky images share one comparison. If the conversion
    // fails, the assertion leaves only this helper and the calling test goes on.
    VImage* chunky = nullptr;
    ASSERT_EQ(VImageConvert(V_PIXEL_FORMAT_RGB_48, 0, image, &chunky), V_OK);
    // Mismatches are counted and checked once, so a wrong layout gives a single failure and not
    // one for each of 3219 samples.
    uint32_t mismatches = 0;
    for (uint32_t y = 0; y < kHeight; ++y) {
        // Stride counts bytes, so the row offset is added to a byte pointer before the cast to
        // 16-bit samples.
        const uint16_t* row = reinterpret_cast<const uint16_t*>(
            static_cast<const uint8_t*>(chunky->Planes[0]) + uint64_t{y} * chunky->Stride);
        for (uint32_t x = 0; x < kWidth; ++x) {
            for (uint32_t c = 0; c < 3; ++c) {
                mismatches += row[3 * x + c] != SourceSample(x, y, c) ? 1 : 0;
            }
        }
    }
    EXPECT_EQ(mismatches, 0u);
    VImageFree(chunky);
}

// The 8-bit RGB conversion of an image, row by row without padding.
std::vector<uint8_t> Rgb24(const VImage* image) {
    VImage* rgb = nullptr;
    EXPECT_EQ(VImageConvert(V_PIXEL_FORMAT_RGB_24, 0, image, &rgb), V_OK);
    std::vector<uint8_t> out;
    if (rgb != nullptr) {
        for (uint32_t y = 0; y < rgb->Height; ++y) {
            const uint8_t* row =
                static_cast<const uint8_t*>(rgb->Planes[0]) + uint64_t{y} * rgb->Stride;
            // Copies 3 * Width bytes and leaves out the rest of the stride, so images with
            // different strides still compare equal. After a failed conversion the result stays
            // empty, with the failure already recorded.
            out.insert(out.end(), row, row + 3 * rgb->Width);
        }
    }
    VImageFree(rgb);
    return out;
}

TEST_F(TiffCopy, Rgb16InEveryLayoutAndCompression) {
    const std::vector<uint8_t> chunkySource = Rgb16Source(false);
    const std::vector<uint8_t> planarSource = Rgb16Source(true);
    VImage* reference = nullptr;
    // Both sources are checked before any copy is made, so a reader that fails on the plain files
    // is not mistaken for a problem with a certain layout or compression.
    ASSERT_EQ(tifftest::ReadFirst(chunkySource, &reference), V_OK);
    ASSERT_NE(reference, nullptr);
    ExpectRgb16Source(reference);
    const std::vector<uint8_t> reference24 = Rgb24(reference);
    VImageFree(reference);
    ASSERT_EQ(tifftest::ReadFirst(planarSource, &reference), V_OK);
    ASSERT_NE(reference, nullptr);
    EXPECT_EQ(reference->PixelFormat, 0x10403003u);
    ExpectRgb16Source(reference);
    VImageFree(reference);

    // -L and -B choose little or big endian, -r the rows per strip, -t with -w and -l the tile
    // size, and -p separate the planar layout. lzw:2 adds the horizontal predictor, whose 16-bit
    // differences must be summed in the right byte order.
    const char* const options[] = {
        "-c none -L",
        "-c none -B",
        "-c none -B -r 4",
        "-c none -p separate -L",
        "-c none -p separate -B -r 5",
        "-c none -t -w 16 -l 32 -L",
        "-c none -t -w 32 -l 16 -B",
        "-c lzw -L",
        "-c lzw -B -r 3",
        "-c lzw:2 -L",
        "-c lzw:2 -B -r 7",
        "-c lzw:2 -p separate -B",
        "-c lzw:2 -t -w 16 -l 16 -B",
        "-c packbits -L",
        "-c packbits -B -r 2",
        "-c packbits -p separate -B",
        "-c packbits -t -w 16 -l 48 -B",
    };
    for (const char* option : options) {
        SCOPED_TRACE(option);
        // The source must already have the layout the option asks for, so the option text decides
        // both which source is copied and which pixel format is expected.
        const bool planar = std::string(option).find("separate") != std::string::npos;
        const std::vector<uint8_t> copy = Copy(planar ? planarSource : chunkySource, option);
        VImage* image = nullptr;
        ASSERT_EQ(tifftest::ReadFirst(copy, &image), V_OK);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->PixelFormat, planar ? 0x10403003u : 0x403003u);
        EXPECT_EQ(image->Width, kWidth);
        EXPECT_EQ(image->Height, kHeight);
        ExpectRgb16Source(image);
        EXPECT_EQ(Rgb24(image), reference24);
        VImageFree(image);
    }
}

// tiffcp writes wrong planar tiles of 16-bit samples, so planar tiles are checked on 8 bits.
TEST_F(TiffCopy, Rgb8PlanarTilesAndStrips) {
    const std::vector<uint8_t> source = Rgb8Source();
    // The expected bytes come straight from the pattern and not from a file that was read, so an
    // error common to all reads cannot hide.
    std::vector<uint8_t> expected;
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            for (uint32_t c = 0; c < 3; ++c) {
                expected.push_back(RgbSample(x, y, c));
            }
        }
    }
    const char* const options[] = {
        "-c none -L",
        "-c none -p separate -t -w 16 -l 48 -B",
        "-c none -p separate -t -w 32 -l 16 -L",
        "-c lzw:2 -p separate -t -w 16 -l 16 -B",
        "-c lzw:2 -p contig -t -w 48 -l 16 -L",
        "-c packbits -p separate -t -w 16 -l 32 -L",
        "-c packbits -p separate -r 4 -B",
        "-c lzw -p separate -r 9 -L",
    };
    for (const char* option : options) {
        SCOPED_TRACE(option);
        VImage* image = nullptr;
        ASSERT_EQ(tifftest::ReadFirst(Copy(source, option), &image), V_OK);
        ASSERT_NE(image, nullptr);
        // Here one chunky source serves all options, and tiffcp itself separates the planes where
        // asked. "-p contig" does not contain the searched word and so expects the chunky format.
        const bool planar = std::string(option).find("separate") != std::string::npos;
        EXPECT_EQ(image->PixelFormat, planar ? 0x10303003u : 0x303003u);
        EXPECT_EQ(Rgb24(image), expected);
        VImageFree(image);
    }
}

TEST_F(TiffCopy, GreyAndPaletteWithFillOrderAndCompression) {
    struct Case {
        std::vector<uint8_t> Source;
        const char* Options;
    };
    // With -f lsb2msb the bits of every stored byte are reversed, 0x80 being kept as 0x01, and the
    // reader must turn them back. In 1-bit images a missed reversal would mirror each group of
    // eight pixels.
    const Case cases[] = {
        {GreySource(8), "-c lzw:2 -B -r 6"},
        {GreySource(8), "-c lzw -f lsb2msb -L"},
        {GreySource(8), "-c packbits -f lsb2msb -t -w 16 -l 16 -B"},
        {GreySource(1), "-c none -f lsb2msb -L -r 5"},
        {GreySource(1), "-c packbits -B -r 4"},
        {GreySource(1), "-c lzw -f lsb2msb -t -w 16 -l 16"},
        {PaletteSource(), "-c lzw -B"},
        {PaletteSource(), "-c packbits -t -w 16 -l 32 -L"},
        {PaletteSource(), "-c none -f lsb2msb -B -r 8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Options);
        // The expectation is the same reader's result for the uncopied source, so this test only
        // shows that copies and source agree. That the sources themselves decode correctly is
        // checked in ReadAsWritten.
        VImage* reference = nullptr;
        ASSERT_EQ(tifftest::ReadFirst(c.Source, &reference), V_OK);
        ASSERT_NE(reference, nullptr);
        VImage* image = nullptr;
        ASSERT_EQ(tifftest::ReadFirst(Copy(c.Source, c.Options), &image), V_OK);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->PixelFormat, reference->PixelFormat);
        EXPECT_EQ(image->PaletteLength, reference->PaletteLength);
        EXPECT_EQ(Rgb24(image), Rgb24(reference));
        VImageFree(image);
        VImageFree(reference);
    }
}

// Does not use the fixture, so it runs even where tiffcp is not installed.
TEST(TiffCopySources, ReadAsWritten) {
    VImage* image = nullptr;
    ASSERT_EQ(tifftest::ReadFirst(GreySource(1), &image), V_OK);
    EXPECT_EQ(image->PixelFormat, V_PIXEL_FORMAT_GRAYSCALE_1);
    const uint8_t* row = static_cast<const uint8_t*>(image->Planes[0]) + 3 * image->Stride;
    // Pixel x = 5 lies in byte 0 and is moved down by 7 - 5 = 2. GreySample(5, 3) is 74 ^ 15 = 69,
    // which lacks the bit 0x10, so a 0 is expected.
    EXPECT_EQ((row[5 / 8] >> (7 - 5 % 8)) & 1, (GreySample(5, 3) & 0x10) ? 1 : 0);
    VImageFree(image);

    ASSERT_EQ(tifftest::ReadFirst(PaletteSource(), &image), V_OK);
    EXPECT_EQ(image->PixelFormat, 0x4403003u); // 8-bit indexes, 16-bit palette entries
    ASSERT_EQ(image->PaletteLength, 256u);
    // In memory the palette is interleaved, unlike the three runs in the file, so entry 10 sits at
    // positions 30 to 32. Its values are 2570, 62965 and 114 * 257 = 29298.
    const uint16_t* palette = static_cast<const uint16_t*>(image->Palette);
    EXPECT_EQ(palette[3 * 10], 10 * 257);
    EXPECT_EQ(palette[3 * 10 + 1], 245 * 257);
    EXPECT_EQ(palette[3 * 10 + 2], (370 % 256) * 257);
    // The index at x = 4 in row 2 must be unchanged: (28 + 26) ^ 8 = 62.
    EXPECT_EQ(static_cast<const uint8_t*>(image->Planes[0])[2 * image->Stride + 4],
              GreySample(4, 2));
    VImageFree(image);
}

} // namespace
