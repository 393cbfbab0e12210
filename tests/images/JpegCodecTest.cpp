// The JPEG codec: grey and colour round trips, the JFIF density, the checks before writing,
// files libjpeg cannot turn into grey or RGB, short and empty streams, failing writes.
#include "CodecTestSupport.h"
#include "LibjpegTestSupport.h"

#include "core/VError.h"
#include "core/VStream.h"
#include "images/VJpegFormat.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace {

using codectest::Contents;
using codectest::MutableRow;
using codectest::NewMemoryStream;
using codectest::Row;
using codectest::StreamOver;

// Smooth pixels, which JPEG keeps within a few levels.
HVImage Gradient(VPixelFormat format, uint32_t width, uint32_t height, float dpi) {
    // The caller owns the image and frees it with VImageFree. The one dpi value serves as both the
    // horizontal and the vertical resolution.
    HVImage image = nullptr;
    EXPECT_EQ(VImageCreate(format, width, height, 0, dpi, dpi, &image), V_OK);
    const uint32_t channels = format == V_PIXEL_FORMAT_RGB_24 ? 3 : 1;
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = MutableRow(image, y);
        for (uint32_t x = 0; x < width; ++x) {
            for (uint32_t c = 0; c < channels; ++c) {
                // The cast keeps the low 8 bits. At 37 x 21 the largest value is 72 + 60 = 132,
                // but the last pixel of a 64 x 64 image gives 126 + 189 = 315, stored as 59. That
                // jump is not smooth, so a tight pixel comparison suits only the smaller images.
                row[x * channels + c] = static_cast<uint8_t>(2 * x + 3 * y + 40 * c);
            }
        }
    }
    return image;
}

// A failed save is reported here without stopping the test, so the caller still gets whatever
// bytes the stream holds. They are taken out before the stream is freed.
std::vector<uint8_t> Save(const VImage* image, uint32_t quality = 75) {
    VStream* stream = NewMemoryStream();
    EXPECT_EQ(VJpegSaveImage(image, quality, stream), V_OK);
    std::vector<uint8_t> bytes = Contents(stream);
    VStreamFree(stream);
    return bytes;
}

// The result is handed back unchecked so that tests can expect failures as well. The stream is
// freed in either case, and on success the caller must free the image.
VResult Load(const std::vector<uint8_t>& bytes, HVImage* ppImage) {
    VStream* stream = StreamOver(bytes);
    const VResult result = VJpegFormatRead(stream, nullptr, ppImage, &VJpegFormat);
    VStreamFree(stream);
    return result;
}

// rowBytes counts sample bytes, not the stride, so padding at the end of a row is never compared:
// 37 for a grey row of 37 pixels, 72 for 24 RGB pixels. Both images need at least a->Height rows.
int MaxDifference(const VImage* a, const VImage* b, uint32_t rowBytes) {
    int worst = 0;
    for (uint32_t y = 0; y < a->Height; ++y) {
        for (uint32_t i = 0; i < rowBytes; ++i) {
            worst = std::max(worst, std::abs(int{Row(a, y)[i]} - int{Row(b, y)[i]}));
        }
    }
    return worst;
}

// A JPEG file of the given components and colour space made by libjpeg itself.
std::vector<uint8_t> LibjpegFile(int components, J_COLOR_SPACE space) {
    // Width and height differ, so a reader that swapped them would be caught when the header's
    // size is checked.
    return codectest::LibjpegFile({.Width = 16,
                                   .Height = 8,
                                   .Components = components,
                                   .Space = space,
                                   .StoreInSpace = true,
                                   .Value = 100});
}

TEST(JpegCodecTest, Grey500DpiRoundTrip) {
    HVImage image = Gradient(V_PIXEL_FORMAT_GRAYSCALE_8, 37, 21, 500);
    VStream* stream = NewMemoryStream();
    ASSERT_EQ(VJpegFormatWrite(image, stream), V_OK);
    const std::vector<uint8_t> file = Contents(stream);
    VStreamFree(stream);
    // The density field ends at byte 17, so the file must be at least 18 bytes long before it is
    // compared.
    ASSERT_GT(file.size(), 18u);
    // The field starts at offset 13: 2 bytes of SOI, 2 of APP0 marker, 2 of length, 5 of JFIF
    // identifier and 2 of version. Unit 1 is dots per inch, and 0x01F4 is 500, high byte first,
    // once for each axis.
    const uint8_t density[5] = {0x01, 0x01, 0xF4, 0x01, 0xF4};
    EXPECT_EQ(std::memcmp(file.data() + 13, density, 5), 0);
    // Baseline: a SOF0 marker.
    EXPECT_GE(codectest::Find(file, "\xFF\xC0"), 0);

    HVImage read = nullptr;
    ASSERT_EQ(Load(file, &read), V_OK);
    EXPECT_EQ(read->PixelFormat, V_PIXEL_FORMAT_GRAYSCALE_8);
    EXPECT_EQ(read->Width, 37u);
    EXPECT_EQ(read->Height, 21u);
    EXPECT_EQ(read->HorzResolution, 500.0f);
    EXPECT_EQ(read->VertResolution, 500.0f);
    EXPECT_LE(MaxDifference(image, read, 37), 6);
    VImageFree(read);
    VImageFree(image);
}

TEST(JpegCodecTest, ColourRoundTrip) {
    HVImage image = Gradient(V_PIXEL_FORMAT_RGB_24, 24, 16, 0);
    const std::vector<uint8_t> file = Save(image, 95);
    // No resolution: libjpeg's default density, unit 0 and 1 x 1.
    const uint8_t density[5] = {0x00, 0x00, 0x01, 0x00, 0x01};
    EXPECT_EQ(std::memcmp(file.data() + 13, density, 5), 0);
    HVImage read = nullptr;
    ASSERT_EQ(Load(file, &read), V_OK);
    EXPECT_EQ(read->PixelFormat, V_PIXEL_FORMAT_RGB_24);
    EXPECT_EQ(read->Width, 24u);
    EXPECT_EQ(read->Height, 16u);
    EXPECT_EQ(read->HorzResolution, 0.0f);
    EXPECT_LE(MaxDifference(image, read, 72), 8);
    VImageFree(read);
    VImageFree(image);
}

TEST(JpegCodecTest, DensityUnits) {
    HVImage image = Gradient(V_PIXEL_FORMAT_GRAYSCALE_8, 8, 8, 500);
    const std::vector<uint8_t> file = Save(image);
    struct Case {
        uint8_t Unit;
        uint16_t Density;
        float Dpi;
    };
    // Unit 1 is taken as it stands. Unit 2 counts dots per centimetre, so 200 x 2.54 = 508. Unit 0
    // gives only an aspect ratio and 3 is not defined, so both load with resolution 0 and without
    // an error.
    const Case cases[] = {{1, 300, 300.0f}, {2, 200, 508.0f}, {0, 300, 0.0f}, {3, 300, 0.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Unit);
        std::vector<uint8_t> edited = file;
        edited[13] = c.Unit;
        // Both axes get the same big-endian value: 300 is 0x012C, so 0x01 goes to bytes 14 and 16
        // and 0x2C to bytes 15 and 17.
        edited[14] = edited[16] = static_cast<uint8_t>(c.Density >> 8);
        edited[15] = edited[17] = static_cast<uint8_t>(c.Density);
        HVImage read = nullptr;
        ASSERT_EQ(Load(edited, &read), V_OK);
        EXPECT_FLOAT_EQ(read->HorzResolution, c.Dpi);
        EXPECT_FLOAT_EQ(read->VertResolution, c.Dpi);
        VImageFree(read);
    }
    VImageFree(image);
}

TEST(JpegCodecTest, WrittenDensityIsTheLowBitsOfTheResolution) {
    struct Case {
        float Dpi;
        uint16_t Density;
    };
    // The fraction is dropped, not rounded, and then 16 bits are kept: 65608 is 0x10048, which
    // leaves 0x48 = 72. A float near 1e30 is a multiple of 2^76, so its low bits are all 0.
    const Case cases[] = {{300.9f, 300}, {65536.0f + 72.0f, 72}, {1e30f, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Dpi);
        HVImage image = Gradient(V_PIXEL_FORMAT_GRAYSCALE_8, 8, 8, c.Dpi);
        const std::vector<uint8_t> file = Save(image);
        // The unit stays dots per inch even where the density comes out as 0, unlike an image
        // without resolution, which is written with unit 0.
        EXPECT_EQ(file[13], 1);
        EXPECT_EQ((file[14] << 8) | file[15], c.Density);
        EXPECT_EQ((file[16] << 8) | file[17], c.Density);
        VImageFree(image);
    }
}

TEST(JpegCodecTest, QualityOutsideOneToHundred) {
    HVImage image = Gradient(V_PIXEL_FORMAT_GRAYSCALE_8, 8, 8, 0);
    VStream* stream = NewMemoryStream();
    EXPECT_EQ(VJpegSaveImage(image, 0, stream), V_E_ARGUMENT);
    EXPECT_EQ(VJpegSaveImage(image, 101, stream), V_E_ARGUMENT);
    // This has to come before the saves that succeed, as they use the same stream. It shows that a
    // refused quality leaves no partial output.
    EXPECT_EQ(stream->Length, 0u);
    EXPECT_EQ(VJpegSaveImage(image, 1, stream), V_OK);
    EXPECT_EQ(VJpegSaveImage(image, 100, stream), V_OK);
    VStreamFree(stream);
    VImageFree(image);
}

TEST(JpegCodecTest, SixteenBitColourIsWrittenFromACopy) {
    const uint16_t samples[6] = {0x1000, 0x8000, 0xFFFF, 0x0000, 0x4000, 0xC000};
    HVImage image = nullptr;
    // The 12 is the length of the source row in bytes: 2 pixels x 3 channels x 2 bytes.
    ASSERT_EQ(VImageCreateFromData(V_PIXEL_FORMAT_RGB_48, 2, 1, 0, 0, 0, 12, samples, &image),
              V_OK);
    HVImage read = nullptr;
    ASSERT_EQ(Load(Save(image, 100), &read), V_OK);
    EXPECT_EQ(read->PixelFormat, V_PIXEL_FORMAT_RGB_24);
    // Saving reduces the samples to 8 bits, so the caller's 16-bit pixels are compared afterwards
    // to show that the reduction was not done in place.
    EXPECT_EQ(std::memcmp(image->Planes[0], samples, 12), 0);
    VImageFree(read);
    VImageFree(image);
}

TEST(JpegCodecTest, GreyWithAlphaIsWrittenGrey) {
    HVImage image = nullptr;
    ASSERT_EQ(VImageCreate(0x302101, 4, 4, 0, 0, 0, &image), V_OK);
    // Filling by stride covers all 4 rows with their padding, and gives every channel the value
    // 128. The product is computed in 64 bits.
    std::memset(image->Planes[0], 128, uint64_t{image->Stride} * 4);
    HVImage read = nullptr;
    ASSERT_EQ(Load(Save(image), &read), V_OK);
    EXPECT_EQ(read->PixelFormat, V_PIXEL_FORMAT_GRAYSCALE_8);
    VImageFree(read);
    VImageFree(image);
}

TEST(JpegCodecTest, WriteChecks) {
    HVImage image = Gradient(V_PIXEL_FORMAT_GRAYSCALE_8, 8, 8, 0);
    VStream* stream = NewMemoryStream();
    const VJpegSaveOptions options = {75};
    uint32_t canSave = 0;
    EXPECT_EQ(VJpegSaveImageEx(image, &options, nullptr), V_E_ARGUMENT_NULL);
    EXPECT_EQ(VJpegSaveImageEx(nullptr, &options, stream), V_E_ARGUMENT_NULL);
    EXPECT_EQ(VJpegSaveImageEx(image, nullptr, stream), V_E_ARGUMENT_NULL);
    EXPECT_EQ(VJpegSaveImage(nullptr, 75, stream), V_E_ARGUMENT_NULL);
    EXPECT_EQ(VJpegCanSaveImage(image, &options, &canSave), V_OK);
    EXPECT_EQ(canSave, 1u);
    HVImage other = nullptr;
    // An image of this format can be created but not saved, and the refusal has its own code,
    // apart from the one for null arguments.
    ASSERT_EQ(VImageCreate(0x301000, 2, 2, 0, 0, 0, &other), V_OK);
    EXPECT_EQ(VJpegSaveImageEx(other, &options, stream), V_E_NOT_SUPPORTED);
    VImageFree(other);
    VStreamFree(stream);
    VImageFree(image);
}

TEST(JpegCodecTest, StreamThatRefusesWrites) {
    HVImage image = Gradient(V_PIXEL_FORMAT_RGB_24, 64, 64, 0);
    // Far too small for any colour JPEG: the 64 entries of each of the two quantisation tables
    // alone take 128 bytes.
    uint8_t small[100];
    VStream* full = nullptr;
    ASSERT_EQ(VMemoryStreamCreateFromBuffer(small, sizeof small, &full), V_OK);
    EXPECT_EQ(VJpegFormatWrite(image, full), V_E_FAILED);
    VStreamFree(full);
    VStream* readOnly = nullptr;
    ASSERT_EQ(VMemoryStreamCreateFromBufferEx(small, sizeof small, 0, 0, 0, &readOnly), V_OK);
    EXPECT_EQ(VJpegFormatWrite(image, readOnly), V_E_FAILED);
    VStreamFree(readOnly);
    VImageFree(image);
}

TEST(JpegCodecTest, FilesThatCannotBecomeGreyOrRgb) {
    // The sentinel stands for a value the caller already had in the variable. A failed load must
    // leave it there, so it is checked after each failure.
    HVImage read = codectest::Sentinel();
    EXPECT_EQ(Load(LibjpegFile(4, JCS_CMYK), &read), V_E_FAILED);
    EXPECT_EQ(read, codectest::Sentinel());
    EXPECT_EQ(Load(LibjpegFile(2, JCS_UNKNOWN), &read), V_E_INVALID_FORMAT);
    EXPECT_EQ(read, codectest::Sentinel());
    // The header alone is readable either way.
    VStream* stream = StreamOver(LibjpegFile(4, JCS_CMYK));
    uint32_t size[2] = {0, 0};
    ASSERT_EQ(VJpegLoadImage(stream, 0, size, 1, &read), V_OK);
    // Success without an image sets the pointer to null, replacing the sentinel that the two
    // failures left in place. There is nothing to free.
    EXPECT_EQ(read, nullptr);
    EXPECT_EQ(size[0], 16u);
    EXPECT_EQ(size[1], 8u);
    VStreamFree(stream);
}

TEST(JpegCodecTest, EmptyAndDamagedStreams) {
    HVImage image = Gradient(V_PIXEL_FORMAT_GRAYSCALE_8, 64, 64, 0);
    const std::vector<uint8_t> file = Save(image);
    const std::vector<std::vector<uint8_t>> failing = {
        {},
        {'G', 'I', 'F', '8', '9', 'a'},
        std::vector<uint8_t>(file.begin(), file.begin() + 2),
    };
    for (size_t i = 0; i < failing.size(); ++i) {
        SCOPED_TRACE(i);
        HVImage read = codectest::Sentinel();
        EXPECT_EQ(Load(failing[i], &read), V_E_FAILED);
        EXPECT_EQ(read, codectest::Sentinel());
        // Load frees its stream before returning, so the error record has to outlive that call.
        // Its text is the default message for the code, not one of libjpeg's own.
        ASSERT_NE(verror_internal::Current(), nullptr);
        EXPECT_EQ(std::u16string(verror_internal::Current()->Message),
                  std::u16string(VErrorGetDefaultMessage(V_E_FAILED)));
    }
    // Half a file loads whole, the rest made up by libjpeg.
    HVImage read = nullptr;
    ASSERT_EQ(Load(std::vector<uint8_t>(file.begin(), file.begin() + file.size() / 2), &read),
              V_OK);
    EXPECT_EQ(read->Width, 64u);
    EXPECT_EQ(read->Height, 64u);
    VImageFree(read);
    VImageFree(image);
}

TEST(JpegCodecTest, ReadArguments) {
    // An empty stream is enough, because the null image pointer must be refused as such and not
    // end in the V_E_FAILED that reading an empty stream gives.
    VStream* stream = StreamOver({});
    HVImage read = nullptr;
    EXPECT_EQ(VJpegLoadImage(nullptr, 0, nullptr, 0, &read), V_E_ARGUMENT_NULL);
    EXPECT_EQ(VJpegLoadImage(stream, 0, nullptr, 0, nullptr), V_E_ARGUMENT_NULL);
    VStreamFree(stream);
}

TEST(JpegCodecTest, DescriptorNamesTheFormat) {
    EXPECT_EQ(std::u16string(VJpegFormat.Name), u"JPEG");
    EXPECT_EQ(std::u16string(VJpegFormat.DefaultExtension), u"jpg");
    EXPECT_EQ(std::u16string(VJpegFormat.FileFilter), u"*.jpg;*.jpeg;*.jpe;*.jfif");
}

} // namespace
