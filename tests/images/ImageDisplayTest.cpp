// Display bitmaps and the paletted ramp views the demo's image view draws through.
#include "CodecTestSupport.h"
#include "core/VMemory.h"
#include "images/VPixelFormatFields.h"
#include "platform/Dib.h"

#include <orvella/VImages.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

using codectest::MutableRow;
using codectest::Row;

namespace {

// Builds small images with known bytes, turns them into bitmaps or paletted views, and compares
// headers, palettes and pixels with values worked out by hand. The fill pattern is written
// straight into the image rows, so a test can later recognise a row in a bitmap by its bytes. A
// ramp view borrows the pixels of its source, so the tests free the view before the image, while a
// bitmap is released on its own. Several refused calls receive a non-null marker as output, which
// shows whether the call left it alone.
HVImage Grey(uint32_t width, uint32_t height, VPixelFormat format = V_PIXEL_FORMAT_GRAYSCALE_8) {
    HVImage image = nullptr;
    EXPECT_EQ(VImageCreate(format, width, height, 0, 500, 500, &image), V_OK);
    for (uint32_t y = 0; y < height; ++y) {
        // The loop runs over the stride, in bytes, so padding gets the pattern too and the same
        // code fills formats with less than 8 bits a pixel.
        for (uint32_t x = 0; x < image->Stride; ++x) {
            // Values wrap at 256. In a 500-row image row 0 starts with 0 and row 499 with 6487 mod
            // 256 = 87, so a flipped row order shows up.
            MutableRow(image, y)[x] = static_cast<uint8_t>(x * 7 + y * 13);
        }
    }
    return image;
}

// Image palettes hold 3 bytes an entry, unlike the 4-byte entries of a bitmap palette. The index
// is not checked, so i must stay below PaletteLength.
const uint8_t* Entry(const VImage* view, uint32_t i) {
    return static_cast<const uint8_t*>(view->Palette) + 3 * i;
}

} // namespace

TEST(ImageDisplayTest, GreyImageBecomesAnIndexedBottomUpBitmap) {
    HVImage image = Grey(400, 500);
    HVBitmap bitmap = nullptr;
    ASSERT_EQ(VImageToHBitmap(image, &bitmap), V_OK);
    VBitmapInfo info{};
    ASSERT_EQ(VBitmapGetInfo(bitmap, &info), V_OK);
    EXPECT_EQ(info.Width, 400);
    EXPECT_EQ(info.Height, 500);
    EXPECT_EQ(info.BitCount, 8u);
    EXPECT_EQ(info.Compression, 0u);
    // One byte a pixel gives 400 bytes, already a multiple of 4, so the rows carry no padding and
    // can be compared whole.
    EXPECT_EQ(info.Stride, 400u);
    ASSERT_EQ(info.PaletteLength, 256u);
    // The palette counts as part of the header: 40 bytes of fields plus 256 entries of 4 bytes.
    EXPECT_EQ(info.HeaderLength, 40u + 1024u);
    for (uint32_t i = 0; i < 256; ++i) {
        const uint8_t entry[4] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i),
                                  static_cast<uint8_t>(i), 0};
        ASSERT_EQ(std::memcmp(info.Palette + 4 * i, entry, 4), 0) << i;
    }
    const uint8_t* bits = static_cast<const uint8_t*>(info.Bits);
    // Storage is bottom-up, so the first stored row is image row 499 and image row 0 starts 499 *
    // 400 bytes further on.
    EXPECT_EQ(std::memcmp(bits, Row(image, 499), 400), 0);
    EXPECT_EQ(std::memcmp(bits + 499 * 400, Row(image, 0), 400), 0);
    VBitmapFree(bitmap);
    VImageFree(image);
}

TEST(ImageDisplayTest, LayoutsAndFailures) {
    HVImage image = nullptr;
    ASSERT_EQ(VImageCreate(V_PIXEL_FORMAT_RGBA_32, 3, 2, 0, 0, 0, &image), V_OK);
    // Clearing both rows first leaves the one pixel set below as the only non-zero data.
    std::memset(image->Planes[0], 0, uint64_t{image->Stride} * 2);
    uint8_t* first = MutableRow(image, 0);
    first[0] = 200; // red
    first[3] = 255; // opaque
    HVBitmap bitmap = nullptr;
    ASSERT_EQ(VImageToHBitmap(image, &bitmap), V_OK);
    VBitmapInfo info{};
    ASSERT_EQ(VBitmapGetInfo(bitmap, &info), V_OK);
    EXPECT_EQ(info.BitCount, 32u);
    // Compression 3 is BI_BITFIELDS: the channel layout comes from the masks in the 108-byte
    // header, not from a palette.
    EXPECT_EQ(info.Compression, 3u);
    EXPECT_EQ(info.AlphaMask, 0xFF000000u);
    EXPECT_EQ(info.HeaderLength, 108u);
    EXPECT_EQ(info.PaletteLength, 0u);
    // Bottom-up: the first image row is stored last.
    const uint8_t* stored = static_cast<const uint8_t*>(info.Bits) + info.Stride;
    // Stored order is blue, green, red, so the red value 200 lands in the third byte. The fourth
    // byte is expected to be 0 although the source alpha is 255.
    const uint8_t expected[4] = {0, 0, 200, 0};
    EXPECT_EQ(std::memcmp(stored, expected, 4), 0);
    VBitmapFree(bitmap);

    const VBmpSaveOptions topDown565{9, 0};
    ASSERT_EQ(VImageToHBitmapEx(image, &topDown565, &bitmap), V_OK);
    ASSERT_EQ(VBitmapGetInfo(bitmap, &info), V_OK);
    // A negative height marks a top-down bitmap, so image row 0 is at the very start of the bits.
    EXPECT_EQ(info.Height, -2);
    EXPECT_EQ(info.BitCount, 16u);
    EXPECT_EQ(info.RedMask, 0xF800u);
    // Three 16-bit pixels take 6 bytes, rounded up to the next multiple of 4.
    EXPECT_EQ(info.Stride, 8u);
    const uint8_t* bits = static_cast<const uint8_t*>(info.Bits);
    // Red keeps its top 5 bits: 200 >> 3 is 25, and 25 << 11 is 0xC800. The pixel is put together
    // from its low byte first.
    EXPECT_EQ(bits[0] | bits[1] << 8, 200 >> 3 << 11);
    VBitmapFree(bitmap);

    // The address of info serves purely as a recognisable non-null value; it must never be freed
    // or used as a bitmap.
    HVBitmap untouched = reinterpret_cast<HVBitmap>(&info);
    const VBmpSaveOptions lossy{3, 1};
    EXPECT_EQ(VImageToHBitmapEx(image, &lossy, &untouched), V_E_ARGUMENT);
    EXPECT_EQ(untouched, reinterpret_cast<HVBitmap>(&info));
    EXPECT_EQ(VImageToHBitmapEx(image, nullptr, &untouched), V_E_ARGUMENT_NULL);
    EXPECT_EQ(VImageToHBitmapEx(image, &lossy, nullptr), V_E_ARGUMENT_NULL);
    EXPECT_EQ(VImageToHBitmap(nullptr, &untouched), V_E_ARGUMENT_NULL);
    EXPECT_EQ(VBitmapGetInfo(nullptr, &info), V_E_ARGUMENT_NULL);
    VBitmapFree(nullptr);
    // Out of memory while preparing: nothing survives (checked by the sanitizer build).
    bool failedOnce = false;
    // Moving the failure point through 1 to 15 hits different steps of the conversion. Once n lies
    // beyond the allocations the call makes, it succeeds and the bitmap has to be freed.
    for (uint32_t n = 1; n < 16; ++n) {
        vmemory_internal::FailAllocationAfter(n);
        HVBitmap failed = nullptr;
        const VResult result = VImageToHBitmap(image, &failed);
        // Switched off straight after the call, so that the checks and frees that follow run with
        // normal allocation.
        vmemory_internal::FailAllocationAfter(0);
        if (result == V_OK) {
            VBitmapFree(failed);
        } else {
            EXPECT_EQ(result, V_E_OUT_OF_MEMORY);
            EXPECT_EQ(failed, nullptr);
            failedOnce = true;
        }
    }
    // Without this the loop would also pass if no allocation had ever been made to fail.
    EXPECT_TRUE(failedOnce);
    VImageFree(image);
}

TEST(ImageDisplayTest, DibRefusesBadHeaders) {
    std::vector<uint8_t> header(40, 0);
    // Writes a 32-bit field in little-endian order at a byte offset, so 0x7FFFFFFF becomes FF FF
    // FF 7F.
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            header[at + i] = static_cast<uint8_t>(v >> (8 * i));
        }
    };
    // Offsets follow BITMAPINFOHEADER: size at 0, width at 4, height at 8, planes at 12, bit count
    // at 14. This first header is valid, and the refusals below are made by changing it.
    put32(0, 40);
    put32(4, 2);
    put32(8, 2);
    header[12] = 1;
    header[14] = 24;
    void* bits = nullptr;
    VDib* dib = platform::CreateDibSection(header.data(), header.size(), 0, &bits);
    ASSERT_NE(dib, nullptr);
    // Two 24-bit pixels take 6 bytes, padded to 8, and two such rows make 16.
    EXPECT_EQ(dib->Stride, 8u);
    EXPECT_EQ(dib->Bits.size(), 16u);
    platform::DeleteDib(dib);
    header[14] = 8; // 256 palette entries that are not there
    EXPECT_EQ(platform::CreateDibSection(header.data(), header.size(), 0, &bits), nullptr);
    // Back to 24 bits, so that the zero height is the only thing wrong with the next header.
    header[14] = 24;
    put32(8, 0);
    EXPECT_EQ(platform::CreateDibSection(header.data(), header.size(), 0, &bits), nullptr);
    // At 3 bytes a pixel one row alone would pass 6 billion bytes, more than 32 bits can hold, so
    // the size must be refused instead of wrapping to a small one.
    put32(8, 0x7FFFFFFF);
    put32(4, 0x7FFFFFFF);
    EXPECT_EQ(platform::CreateDibSection(header.data(), header.size(), 0, &bits), nullptr);
    EXPECT_EQ(platform::CreateDibSection(header.data(), 39, 0, &bits), nullptr);
}

TEST(ImageDisplayTest, GreenRampSharesThePixels) {
    HVImage image = Grey(5, 3);
    HVImage view = nullptr;
    // The first colour goes to entry 0 and the second to entry 255. The green byte 0xEA is 234.
    ASSERT_EQ(VImageToPalettedRamp(image, 0x00EA00, 0xFFFFFF, &view), V_OK);
    EXPECT_EQ(view->PixelFormat, V_PIXEL_FORMAT_INDEXED_8);
    ASSERT_EQ(view->PaletteLength, 256u);
    EXPECT_EQ(Entry(view, 0)[0], 0);
    EXPECT_EQ(Entry(view, 0)[1], 234);
    EXPECT_EQ(Entry(view, 0)[2], 0);
    EXPECT_EQ(Entry(view, 255)[0], 255);
    EXPECT_EQ(Entry(view, 255)[1], 255);
    EXPECT_EQ(Entry(view, 255)[2], 255);
    EXPECT_EQ(view->Planes[0], image->Planes[0]);
    EXPECT_EQ(view->OwnsPlanes, 0u);
    EXPECT_EQ(view->Stride, image->Stride);
    // Written through the image and read through the view, which proves that the pixels are shared
    // and not copied at creation.
    MutableRow(image, 1)[2] = 77;
    EXPECT_EQ(Row(view, 1)[2], 77);
    // The demo's road: ramp, bitmap, free the view first.
    HVBitmap bitmap = nullptr;
    ASSERT_EQ(VImageToHBitmap(view, &bitmap), V_OK);
    VBitmapInfo info{};
    ASSERT_EQ(VBitmapGetInfo(bitmap, &info), V_OK);
    EXPECT_EQ(info.BitCount, 8u);
    EXPECT_EQ(info.Palette[1], 234); // entry 0: blue 0, green 234, red 0
    // Of three rows the middle one keeps its place when the order is flipped, so image row 1
    // starts one stride into the bits.
    EXPECT_EQ(static_cast<const uint8_t*>(info.Bits)[info.Stride + 2], 77);
    VBitmapFree(bitmap);
    VImageFree(view);
    // OwnsPlanes is 0 in the view, so freeing it must leave the pixels with the image.
    EXPECT_EQ(Row(image, 1)[2], 77);
    VImageFree(image);
}

TEST(ImageDisplayTest, InvertedRangeReversesTheRamp) {
    const uint8_t white = 255;
    const uint8_t black = 0;
    HVImage image = nullptr;
    // The range runs from 255 down to 0, so the first ramp colour belongs to sample 255 and the
    // second to sample 0.
    ASSERT_EQ(VImageCreateEx(V_PIXEL_FORMAT_GRAYSCALE_8, &white, &black, nullptr, 0, 2, 2, 0, 0, 0,
                             &image),
              V_OK);
    HVImage view = nullptr;
    ASSERT_EQ(VImageToPalettedRamp(image, 0x00EA00, 0xFFFFFF, &view), V_OK);
    EXPECT_EQ(Entry(view, 0)[0], 255);
    EXPECT_EQ(Entry(view, 0)[1], 255);
    EXPECT_EQ(Entry(view, 255)[0], 0);
    EXPECT_EQ(Entry(view, 255)[1], 234);
    uint32_t possible = 0;
    uint32_t reversed = 0;
    // Asks the same question without creating a view: one is possible, and its ramp would run
    // backwards.
    ASSERT_EQ(VImageCanCreatePalettedView(image, V_PIXEL_FORMAT_INDEXED_8, nullptr, nullptr,
                                          &possible, &reversed),
              V_OK);
    EXPECT_EQ(possible, 1u);
    EXPECT_EQ(reversed, 1u);
    VImageFree(view);
    VImageFree(image);
}

TEST(ImageDisplayTest, SmallerGreyAndRefusedRamps) {
    HVImage four = Grey(3, 2, V_PIXEL_FORMAT_GRAYSCALE_4);
    HVImage view = nullptr;
    ASSERT_EQ(VImageToPalettedRamp(four, 0x000000, 0xFFFFFF, &view), V_OK);
    EXPECT_EQ(view->PixelFormat, V_PIXEL_FORMAT_INDEXED_4);
    // Four index bits address 16 entries, so entry 15 is the bright end of the ramp.
    EXPECT_EQ(view->PaletteLength, 16u);
    EXPECT_EQ(Entry(view, 15)[2], 255);
    VImageFree(view);
    VImageFree(four);

    const VPixelFormat greyAlpha = 0x302101; // 8-bit grey with straight alpha
    // 16-bit grey, colour and grey with alpha are all refused with the same error, and the output
    // keeps its marker.
    for (VPixelFormat format : {V_PIXEL_FORMAT_GRAYSCALE_16, V_PIXEL_FORMAT_RGB_24, greyAlpha}) {
        HVImage image = nullptr;
        ASSERT_EQ(VImageCreate(format, 2, 2, 0, 0, 0, &image), V_OK);
        HVImage untouched = codectest::Sentinel();
        EXPECT_EQ(VImageToPalettedRamp(image, 0, 0xFFFFFF, &untouched), V_E_ARGUMENT)
            << std::hex << format;
        EXPECT_EQ(untouched, codectest::Sentinel());
        VImageFree(image);
    }
    EXPECT_EQ(VImageToPalettedRamp(nullptr, 0, 0, &view), V_E_ARGUMENT_NULL);
}

TEST(ImageDisplayTest, TryViewOnColourMakesAConvertedCopy) {
    HVImage image = nullptr;
    ASSERT_EQ(VImageCreate(V_PIXEL_FORMAT_RGB_24, 2, 1, 0, 0, 0, &image), V_OK);
    const uint8_t pixels[6] = {255, 255, 255, 0, 0, 0};
    std::memcpy(image->Planes[0], pixels, 6);
    HVImage copy = nullptr;
    // The last two arguments decide what happens when pixels cannot be shared: 0, 1 yields a
    // converted copy with its own planes, while 1, 0 below refuses the same image.
    ASSERT_EQ(
        VImageCreatePalettedView(image, V_PIXEL_FORMAT_INDEXED_8, nullptr, nullptr, 0, 1, &copy),
        V_OK);
    EXPECT_EQ(copy->PixelFormat, V_PIXEL_FORMAT_INDEXED_8);
    EXPECT_NE(copy->Planes[0], image->Planes[0]);
    EXPECT_EQ(copy->OwnsPlanes, 1u);
    const uint8_t* index = static_cast<const uint8_t*>(copy->Planes[0]);
    // Which index the conversion gives to white or black is left open, so the test looks up the
    // colour behind each index.
    EXPECT_EQ(Entry(copy, index[0])[0], 255);
    EXPECT_EQ(Entry(copy, index[1])[0], 0);
    VImageFree(copy);
    HVImage none = codectest::Sentinel();
    EXPECT_EQ(
        VImageCreatePalettedView(image, V_PIXEL_FORMAT_INDEXED_8, nullptr, nullptr, 1, 0, &none),
        V_E_ARGUMENT);
    EXPECT_EQ(VImageCreatePalettedView(image, 0xFFFFFFFF, nullptr, nullptr, 0, 1, &none),
              V_E_ARGUMENT);
    EXPECT_EQ(none, codectest::Sentinel());
    // An indexed image of equal index bits is viewed with its own palette.
    HVImage indexed = nullptr;
    ASSERT_EQ(VImageConvert(V_PIXEL_FORMAT_INDEXED_8, 0, image, &indexed), V_OK);
    HVImage view = nullptr;
    ASSERT_EQ(
        VImageCreatePalettedView(indexed, V_PIXEL_FORMAT_INDEXED_8, nullptr, nullptr, 1, 0, &view),
        V_OK);
    EXPECT_EQ(view->Planes[0], indexed->Planes[0]);
    // The palettes are compared by content, so the view may hold its own copy or share the one of
    // the source.
    EXPECT_EQ(std::memcmp(view->Palette, indexed->Palette, 3 * indexed->PaletteLength), 0);
    VImageFree(view);
    VImageFree(indexed);
    VImageFree(image);
}
