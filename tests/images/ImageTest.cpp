/*
 * Exercises the C-style image API end to end: creating, wrapping, cropping, cloning, converting
 * and reading images, with sizes, pixel bytes, palettes and result codes checked against
 * hand-computed values. Small builders at the top make source images from byte arrays, and Row
 * finds a row through the image's stride, so row padding never enters the comparisons. Failing
 * calls are given a sentinel handle, which must come back unchanged. A successful call hands over
 * an image that the test must release with VImageFree. The allocation-failure hook is shared with
 * the code under test, so a test that arms it has to disarm it with 0 before going on.
 */
#include <orvella/VImages.h>

#include "core/VError.h"
#include "core/VMemory.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// A 2 x 1 24-bit RGB image (10, 200, 30), (255, 0, 0) at 72 dpi.
HVImage TwoRgbPixels() {
    const uint8_t pixels[6] = {10, 200, 30, 255, 0, 0};
    HVImage image = nullptr;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so
    // cannot be used in a function that returns a handle. The 0 asks for the default row stride,
    // while the 6 is the stride of the source bytes: 2 pixels of 3 bytes.
    EXPECT_EQ(VImageCreateFromData(V_PIXEL_FORMAT_RGB_24, 2, 1, 0, 72, 72, 6, pixels, &image),
              V_OK);
    return image;
}

// Copies tightly packed grey rows into a new 500 dpi image. The width doubles as the source
// stride, so pixels must hold at least width x height bytes. The image's own rows may be longer,
// since its stride is rounded up to a multiple of 4.
HVImage GreyImage(uint32_t width, uint32_t height, const std::vector<uint8_t>& pixels) {
    HVImage image = nullptr;
    EXPECT_EQ(VImageCreateFromData(V_PIXEL_FORMAT_GRAYSCALE_8, width, height, 0, 500, 500, width,
                                   pixels.data(), &image),
              V_OK);
    return image;
}

const uint8_t* Row(const VImage* image, uint32_t y, uint32_t plane = 0) {
    // The stride is widened to 64 bits before the multiplication; in 32 bits the offset of a late
    // row in a big image could wrap and point back into an earlier row.
    return static_cast<const uint8_t*>(image->Planes[plane]) + uint64_t{image->Stride} * y;
}

// A sentinel that failing creation functions must leave in place.
HVImage Sentinel() {
    // Static storage gives the same address on each call, so a test can compare handles by calling
    // Sentinel again. It is not a heap image and must not reach VImageFree, which is why tests
    // free a handle only after a successful call.
    static VImage sentinel;
    return &sentinel;
}

TEST(ImageTest, ConvertWithResolutionToGrey) {
    HVImage rgb = TwoRgbPixels();
    HVImage grey = nullptr;
    // The resolution is given here and replaces the 72 dpi of the source. The expected greys agree
    // with the weights 0.299, 0.587 and 0.114: 2.99 + 117.4 + 3.42 = 123.81 gives 124, and 0.299 x
    // 255 = 76.2 gives 76.
    ASSERT_EQ(VImageConvertWithResolution(V_PIXEL_FORMAT_GRAYSCALE_8, 0, 500, 508, rgb, &grey),
              V_OK);
    EXPECT_EQ(grey->Width, 2u);
    EXPECT_EQ(grey->Height, 1u);
    // Two grey bytes per row, padded to the next multiple of 4.
    EXPECT_EQ(grey->Stride, 4u);
    EXPECT_EQ(grey->HorzResolution, 500.0f);
    EXPECT_EQ(grey->VertResolution, 508.0f);
    EXPECT_EQ(Row(grey, 0)[0], 124);
    EXPECT_EQ(Row(grey, 0)[1], 76);
    HVImage same = nullptr;
    // The variant without resolution arguments carries over the source's 72 dpi.
    ASSERT_EQ(VImageConvert(V_PIXEL_FORMAT_GRAYSCALE_8, 0, rgb, &same), V_OK);
    EXPECT_EQ(same->HorzResolution, 72.0f);
    VImageFree(same);
    VImageFree(grey);
    VImageFree(rgb);
}

// One row of the stride table. Stride is the requested value, with 0 asking for the default;
// Expected is the resulting stride and is read only when Result is V_OK.
struct StrideCase {
    VPixelFormat Format;
    uint32_t Width;
    uint32_t Stride;
    VResult Result;
    uint32_t Expected;
};

TEST(ImageTest, StrideRule) {
    // The default is the packed row size rounded up to 4 bytes: 33 one-bit pixels need 5 bytes and
    // get 8, and 5 RGB pixels need 15 and get 16. An explicit stride is kept unrounded as long as
    // it covers the packed row: 3 four-bit pixels need 2 bytes, so 2 is accepted and 1 refused.
    const StrideCase cases[] = {
        {V_PIXEL_FORMAT_GRAYSCALE_8, 401, 0, V_OK, 404},
        {V_PIXEL_FORMAT_GRAYSCALE_8, 401, 401, V_OK, 401},
        {V_PIXEL_FORMAT_GRAYSCALE_8, 401, 400, V_E_ARGUMENT, 0},
        {V_PIXEL_FORMAT_INDEXED_1, 33, 0, V_OK, 8},
        {V_PIXEL_FORMAT_INDEXED_4, 3, 1, V_E_ARGUMENT, 0},
        {V_PIXEL_FORMAT_INDEXED_4, 3, 2, V_OK, 2},
        {0x10303003, 5, 0, V_OK, 8}, // planar: one sample per plane row
        {V_PIXEL_FORMAT_RGB_24, 5, 0, V_OK, 16},
    };
    for (const StrideCase& c : cases) {
        // Set afresh for each case, because the previous successful case left a handle that has
        // since been freed.
        HVImage image = Sentinel();
        EXPECT_EQ(VImageCreate(c.Format, c.Width, 2, c.Stride, 0, 0, &image), c.Result)
            << std::hex << c.Format << std::dec << " " << c.Width << " " << c.Stride;
        if (c.Result == V_OK) {
            EXPECT_EQ(image->Stride, c.Expected);
            VImageFree(image);
        } else {
            EXPECT_EQ(image, Sentinel());
        }
    }
}

TEST(ImageTest, PlanarImage) {
    HVImage image = nullptr;
    // Three planes of one byte per sample: a row of 5 samples is padded to 8, and each plane has 3
    // such rows.
    ASSERT_EQ(VImageCreate(0x10303003, 5, 3, 0, 0, 0, &image), V_OK);
    for (int p = 0; p < 3; p++) {
        EXPECT_NE(image->Planes[p], nullptr);
    }
    EXPECT_EQ(image->Planes[3], nullptr);
    uint32_t size = 0;
    ASSERT_EQ(VImageGetSize(image, &size), V_OK);
    // The size covers the planes together, 3 planes x 8 bytes x 3 rows = 72, not the size of a
    // single plane.
    EXPECT_EQ(size, 3u * 8 * 3);
    void* pixels = nullptr;
    // A single pixel pointer cannot describe an image with several planes, so callers have to go
    // through VImageGetPlanes for this format.
    EXPECT_EQ(VImageGetPixels(image, &pixels), V_E_INVALID_OPERATION);
    void* planes[V_IMAGE_MAX_PLANES] = {};
    ASSERT_EQ(VImageGetPlanes(image, planes), V_OK);
    EXPECT_EQ(planes[2], image->Planes[2]);
    EXPECT_EQ(planes[3], nullptr);
    VImageFree(image);
}

TEST(ImageTest, ArgumentChecks) {
    // The same handle goes through the failing calls below without being reset, so the one
    // comparison after them shows that none of those given it has written to it.
    HVImage image = Sentinel();
    EXPECT_EQ(VImageCreate(0x302001, 4, 4, 0, 0, 0, &image), V_E_ARGUMENT);
    EXPECT_EQ(VImageCreate(V_PIXEL_FORMAT_GRAYSCALE_8, 0, 4, 0, 0, 0, &image),
              V_E_ARGUMENT_OUT_OF_RANGE);
    EXPECT_EQ(VImageCreate(V_PIXEL_FORMAT_GRAYSCALE_8, 4, 0, 0, 0, 0, &image),
              V_E_ARGUMENT_OUT_OF_RANGE);
    EXPECT_EQ(VImageCreate(V_PIXEL_FORMAT_GRAYSCALE_8, 4, 4, 0, -1, 0, &image),
              V_E_ARGUMENT_OUT_OF_RANGE);
    EXPECT_EQ(VImageCreate(V_PIXEL_FORMAT_GRAYSCALE_8, 4, 4, 0, 0, -1, &image),
              V_E_ARGUMENT_OUT_OF_RANGE);
    // NaN compares false with everything, so a check written only as "less than 0" would let it
    // through; it has to be refused like the negative values above.
    EXPECT_EQ(VImageCreate(V_PIXEL_FORMAT_GRAYSCALE_8, 4, 4, 0, std::nanf(""), 0, &image),
              V_E_ARGUMENT_OUT_OF_RANGE);
    EXPECT_EQ(VImageCreate(V_PIXEL_FORMAT_GRAYSCALE_8, 4, 4, 0, 0, 0, nullptr), V_E_ARGUMENT_NULL);
    const uint8_t pixel = 0;
    // The function takes one data pointer, which cannot supply three separate planes, so a planar
    // format is refused even though VImageCreate accepts it.
    EXPECT_EQ(VImageCreateFromData(0x10303003, 1, 1, 0, 0, 0, 3, &pixel, &image), V_E_ARGUMENT);
    EXPECT_EQ(VImageCreateFromData(V_PIXEL_FORMAT_GRAYSCALE_8, 1, 1, 0, 0, 0, 1, nullptr, &image),
              V_E_ARGUMENT_NULL);
    // A stride of 0 means "default" only for the new image. For the source it is taken literally
    // and is too short for a row of one byte.
    EXPECT_EQ(VImageCreateFromData(V_PIXEL_FORMAT_GRAYSCALE_8, 1, 1, 0, 0, 0, 0, &pixel, &image),
              V_E_ARGUMENT);
    // Has to stay directly after the V_E_ARGUMENT failure: the recorded error is that of the
    // latest failing call, and the calls before and after it fail with V_E_ARGUMENT_NULL.
    EXPECT_EQ(verror_internal::Current()->Code, V_E_ARGUMENT);
    EXPECT_EQ(VImageClone(nullptr, &image), V_E_ARGUMENT_NULL);
    EXPECT_EQ(VImageConvert(V_PIXEL_FORMAT_GRAYSCALE_8, 0, nullptr, &image), V_E_ARGUMENT_NULL);
    EXPECT_EQ(image, Sentinel());
    // A resolution of 0 means unknown.
    ASSERT_EQ(VImageCreate(V_PIXEL_FORMAT_GRAYSCALE_8, 4, 4, 0, 0, 0, &image), V_OK);
    VImageFree(image);
}

TEST(ImageTest, SizesPast32BitsAreRefusedBeforeAllocating) {
    HVImage image = Sentinel();
    // Any allocation now would fail with -4; the size check must come first.
    vmemory_internal::FailAllocationAfter(1);
    // The width 536870913 is padded to a stride of 536870916, and 8 such rows take 4294967328
    // bytes, just over the 4294967295 that 32 bits hold. Cut to 32 bits the size would be 32
    // bytes, a tiny buffer for a huge image.
    EXPECT_EQ(VImageCreate(V_PIXEL_FORMAT_GRAYSCALE_8, 0x20000001, 8, 0, 0, 0, &image),
              V_E_ARGUMENT_OUT_OF_RANGE);
    // Disarms the failure again, so that the refusals checked below cannot come from the hook.
    vmemory_internal::FailAllocationAfter(0);
    EXPECT_EQ(image, Sentinel());
    // 4-byte pixels: the default stride itself passes 32 bits.
    EXPECT_EQ(VImageCreate(V_PIXEL_FORMAT_RGBA_32, 0x40000000, 1, 0, 0, 0, &image),
              V_E_ARGUMENT_OUT_OF_RANGE);
    // Planar: three planes that fit alone but not together.
    EXPECT_EQ(VImageCreate(0x10303003, 0x10000, 0x8000, 0, 0, 0, &image),
              V_E_ARGUMENT_OUT_OF_RANGE);
    // In the planar case each plane takes 0x10000 x 0x8000 = 2147483648 bytes, which fits 32 bits,
    // while three take 6442450944. The limit therefore applies to the sum of the planes.
    EXPECT_EQ(image, Sentinel());
}

TEST(ImageTest, LargestSingleRowIsAllocated) {
    HVImage image = nullptr;
    // The width refused above with 8 rows is accepted with 1, which shows that the limit is on the
    // total size and not on the width. The test really allocates about 512 MB.
    ASSERT_EQ(VImageCreate(V_PIXEL_FORMAT_GRAYSCALE_8, 0x20000001, 1, 0, 0, 0, &image), V_OK);
    EXPECT_EQ(image->Stride, 536870916u);
    VImageFree(image);
}

TEST(ImageTest, CropRectangles) {
    std::vector<uint8_t> pixels(100);
    for (int i = 0; i < 100; i++) {
        // Each pixel holds 10 x y + x, so a value names its position: 55 is the pixel at (5, 5)
        // and 99 the one at (9, 9).
        pixels[i] = static_cast<uint8_t>(i);
    }
    HVImage source = GreyImage(10, 10, pixels);
    HVImage crop = Sentinel();
    // The rectangle ends exactly on the border, 5 + 5 = 10, which is still inside. The source rows
    // are 12 bytes apart after padding, so the crop has to step by the stride and not by the
    // width.
    ASSERT_EQ(VImageCrop(V_PIXEL_FORMAT_GRAYSCALE_8, nullptr, nullptr, nullptr, 0, 0, 0, 0, source,
                         5, 5, 5, 5, &crop),
              V_OK);
    EXPECT_EQ(Row(crop, 0)[0], 55);
    EXPECT_EQ(Row(crop, 4)[4], 99);
    VImageFree(crop);
    crop = Sentinel();
    // One column too many: 5 + 6 = 11 exceeds the width of 10.
    EXPECT_EQ(VImageCrop(V_PIXEL_FORMAT_GRAYSCALE_8, nullptr, nullptr, nullptr, 0, 0, 0, 0, source,
                         5, 5, 6, 5, &crop),
              V_E_ARGUMENT_OUT_OF_RANGE);
    // x + width wraps to 1 in 32 bits; the rectangle is still outside.
    EXPECT_EQ(VImageCrop(V_PIXEL_FORMAT_GRAYSCALE_8, nullptr, nullptr, nullptr, 0, 0, 0, 0, source,
                         0xFFFFFFFB, 0, 6, 5, &crop),
              V_E_ARGUMENT_OUT_OF_RANGE);
    // The same wrap in the vertical direction: 0xFFFFFFFF + 2 is 1 in 32 bits.
    EXPECT_EQ(VImageCrop(V_PIXEL_FORMAT_GRAYSCALE_8, nullptr, nullptr, nullptr, 0, 0, 0, 0, source,
                         0, 0xFFFFFFFF, 1, 2, &crop),
              V_E_ARGUMENT_OUT_OF_RANGE);
    EXPECT_EQ(crop, Sentinel());
    VImageFree(source);
}

TEST(ImageTest, CreateFromPixelsChecks) {
    const uint8_t pixels[16] = {};
    const void* planes[1] = {pixels};
    HVImage image = Sentinel();
    // Varies only the arguments under test. The target is 10 x 2 pixels, and a block of copyWidth
    // x 1 is taken from the source's top left corner and placed at (dstX, dstY).
    auto create = [&](uint32_t dstX, uint32_t dstY, uint32_t copyWidth, uint32_t srcStride,
                      const void* const* srcPlanes, HVImage* out) {
        return VImageCreateFromPixels(V_PIXEL_FORMAT_GRAYSCALE_8, nullptr, nullptr, nullptr, 0, 10,
                                      2, 0, 0, 0, dstX, dstY, V_PIXEL_FORMAT_GRAYSCALE_8, nullptr,
                                      nullptr, nullptr, 0, srcStride, srcPlanes, 0, 0, copyWidth, 1,
                                      out);
    };
    // The block would end at column 4 + 8 = 12 of 10.
    EXPECT_EQ(create(4, 0, 8, 16, planes, &image), V_E_ARGUMENT_OUT_OF_RANGE);
    // 0xFFFFFFF8 + 8 wraps to 0 in 32 bits, so a plain sum compared with the width would accept
    // this position.
    EXPECT_EQ(create(0xFFFFFFF8, 0, 8, 16, planes, &image), V_E_ARGUMENT_OUT_OF_RANGE);
    // Row 2 is the first one below a target of 2 rows.
    EXPECT_EQ(create(0, 2, 8, 16, planes, &image), V_E_ARGUMENT_OUT_OF_RANGE);
    // The source stride gets no default; 0 cannot hold the 8 bytes copied from the row.
    EXPECT_EQ(create(0, 0, 8, 0, planes, &image), V_E_ARGUMENT);
    EXPECT_EQ(create(0, 0, 8, 16, nullptr, &image), V_E_ARGUMENT_NULL);
    EXPECT_EQ(create(0, 0, 8, 16, planes, nullptr), V_E_ARGUMENT_NULL);
    EXPECT_EQ(image, Sentinel());
    // The largest block that fits at this place: columns 2 to 9 of the last row, ending exactly at
    // 2 + 8 = 10.
    ASSERT_EQ(create(2, 1, 8, 16, planes, &image), V_OK);
    EXPECT_EQ(Row(image, 1)[2], 0);
    VImageFree(image);
}

TEST(ImageTest, WrapBorrowsOrOwnsThePlanes) {
    // A heap block, because the last wrap below gives it to the image, which then releases it. An
    // array on the stack could only be borrowed.
    uint8_t* pixels = static_cast<uint8_t*>(std::malloc(16));
    std::memset(pixels, 3, 16);
    void* planes[1] = {pixels};
    HVImage image = Sentinel();
    // Wrapping needs an explicit stride: the bytes already exist in the caller's layout, so a
    // default of 0 is refused here although the creating functions accept it.
    EXPECT_EQ(VImageWrap(V_PIXEL_FORMAT_GRAYSCALE_8, nullptr, nullptr, nullptr, 0, 4, 4, 0, 0, 0,
                         planes, 0, &image),
              V_E_ARGUMENT);
    EXPECT_EQ(VImageWrap(V_PIXEL_FORMAT_GRAYSCALE_8, nullptr, nullptr, nullptr, 0, 4, 4, 4, 0, 0,
                         nullptr, 0, &image),
              V_E_ARGUMENT_NULL);
    // An indexed format needs a palette to give its indexes a colour, and none is passed.
    EXPECT_EQ(VImageWrap(V_PIXEL_FORMAT_INDEXED_8, nullptr, nullptr, nullptr, 0, 4, 4, 4, 0, 0,
                         planes, 0, &image),
              V_E_ARGUMENT);
    void* missing[1] = {nullptr};
    // A null entry inside the plane array is V_E_ARGUMENT, while a null array, as in the call
    // above, is V_E_ARGUMENT_NULL.
    EXPECT_EQ(VImageWrap(V_PIXEL_FORMAT_GRAYSCALE_8, nullptr, nullptr, nullptr, 0, 4, 4, 4, 0, 0,
                         missing, 0, &image),
              V_E_ARGUMENT);
    // A failure with ownsPlanes 1 still leaves the caller's planes alone.
    EXPECT_EQ(VImageWrap(V_PIXEL_FORMAT_GRAYSCALE_8, nullptr, nullptr, nullptr, 0, 4, 4, 3, 0, 0,
                         planes, 1, &image),
              V_E_ARGUMENT);
    EXPECT_EQ(image, Sentinel());
    ASSERT_EQ(VImageWrap(V_PIXEL_FORMAT_GRAYSCALE_8, nullptr, nullptr, nullptr, 0, 4, 4, 4, 0, 0,
                         planes, 0, &image),
              V_OK);
    // The image points at the caller's bytes and makes no copy, so a borrowed block must outlive
    // the image.
    EXPECT_EQ(image->Planes[0], pixels);
    VImageFree(image);
    EXPECT_EQ(pixels[15], 3); // still the caller's (the sanitizers catch a free here)
    // Wraps the block a second time, which works only because freeing the borrowing image left it
    // allocated. After this call succeeds the test must not free the block itself.
    ASSERT_EQ(VImageWrap(V_PIXEL_FORMAT_GRAYSCALE_8, nullptr, nullptr, nullptr, 0, 4, 4, 4, 0, 0,
                         planes, 1, &image),
              V_OK);
    VImageFree(image); // now owned: released with the image
}

TEST(ImageTest, Accessors) {
    const uint8_t minValue = 16;
    const uint8_t maxValue = 235;
    HVImage image = nullptr;
    // Narrows the sample range to 16..235, distinct from the 0..255 an 8-bit sample can hold, so
    // the getters below must return the given values to pass.
    ASSERT_EQ(VImageCreateEx(V_PIXEL_FORMAT_GRAYSCALE_8, &minValue, &maxValue, nullptr, 0, 3, 2, 0,
                             250, 300, &image),
              V_OK);
    VPixelFormat format = 0;
    uint32_t value = 0;
    float resolution = 0;
    uint8_t extreme = 0;
    void* pointer = nullptr;
    ASSERT_EQ(VImageGetPixelFormat(image, &format), V_OK);
    EXPECT_EQ(format, V_PIXEL_FORMAT_GRAYSCALE_8);
    // The extreme values come back as raw samples through an untyped pointer, so the buffer has to
    // match the pixel format: one byte for 8-bit grey.
    ASSERT_EQ(VImageGetMinValue(image, &extreme), V_OK);
    EXPECT_EQ(extreme, 16);
    ASSERT_EQ(VImageGetMaxValue(image, &extreme), V_OK);
    EXPECT_EQ(extreme, 235);
    ASSERT_EQ(VImageGetWidth(image, &value), V_OK);
    EXPECT_EQ(value, 3u);
    ASSERT_EQ(VImageGetHeight(image, &value), V_OK);
    EXPECT_EQ(value, 2u);
    ASSERT_EQ(VImageGetStride(image, &value), V_OK);
    EXPECT_EQ(value, 4u);
    ASSERT_EQ(VImageGetSize(image, &value), V_OK);
    // Padding counts: 2 rows of stride 4 make 8 bytes, not the 6 of the pixels alone.
    EXPECT_EQ(value, 8u);
    ASSERT_EQ(VImageGetPaletteLength(image, &value), V_OK);
    EXPECT_EQ(value, 0u);
    // A missing palette is a successful answer with a null pointer and length 0, not an error.
    ASSERT_EQ(VImageGetPalette(image, &pointer), V_OK);
    EXPECT_EQ(pointer, nullptr);
    ASSERT_EQ(VImageGetHorzResolution(image, &resolution), V_OK);
    EXPECT_EQ(resolution, 250.0f);
    ASSERT_EQ(VImageGetVertResolution(image, &resolution), V_OK);
    EXPECT_EQ(resolution, 300.0f);
    ASSERT_EQ(VImageGetPixels(image, &pointer), V_OK);
    EXPECT_EQ(pointer, image->Planes[0]);
    // The image and the output pointer are both checked, and either one being null gives the same
    // code.
    EXPECT_EQ(VImageGetWidth(nullptr, &value), V_E_ARGUMENT_NULL);
    EXPECT_EQ(VImageGetWidth(image, nullptr), V_E_ARGUMENT_NULL);
    VImageFree(image);
    // Freeing a null handle is allowed and does nothing, so cleanup code need not test for it.
    VImageFree(nullptr);
}

// An 8-bit indexed one-row image with the given palette, its index bytes written as they are
// (a conversion from planes would already match them against the palette).
HVImage IndexedImage(const std::vector<uint8_t>& palette, const std::vector<uint8_t>& indexes) {
    HVImage image = nullptr;
    // The palette has 3 bytes per entry, so its length is the byte count divided by 3. Its size
    // must be a multiple of 3, or the remainder is dropped.
    EXPECT_EQ(VImageCreateEx(V_PIXEL_FORMAT_INDEXED_8, nullptr, nullptr, palette.data(),
                             static_cast<uint32_t>(palette.size() / 3),
                             static_cast<uint32_t>(indexes.size()), 1, 0, 0, 0, &image),
              V_OK);
    // One copy without regard to the stride is right only because the image has a single row.
    std::memcpy(image->Planes[0], indexes.data(), indexes.size());
    return image;
}

TEST(ImageTest, CloneIsDeepAndMatchesIndexesAgainstItsPalette) {
    // Entries 0 and 2 are the same colour; index 5 lies beyond the palette.
    const std::vector<uint8_t> palette = {9, 9, 9, 200, 0, 0, 9, 9, 9, 0, 0, 0};
    HVImage source = IndexedImage(palette, {1, 2, 5, 3});
    HVImage clone = nullptr;
    ASSERT_EQ(VImageClone(source, &clone), V_OK);
    ASSERT_NE(clone->Palette, source->Palette);
    EXPECT_EQ(clone->PaletteLength, 4u);
    // The source goes first, so that the checks below read memory belonging to the clone alone. A
    // clone sharing the palette or the pixels would be reading freed memory.
    VImageFree(source);
    // The palette itself is copied byte for byte, duplicates included; only the indexes are
    // rewritten.
    EXPECT_EQ(std::memcmp(clone->Palette, palette.data(), palette.size()), 0);
    EXPECT_EQ(Row(clone, 0)[0], 1);
    EXPECT_EQ(Row(clone, 0)[1], 0); // the first entry of the duplicated colour
    EXPECT_EQ(Row(clone, 0)[2], 3); // beyond the palette: black, the nearest entry
    EXPECT_EQ(Row(clone, 0)[3], 3);
    VImageFree(clone);
}

TEST(ImageTest, CloneOfOneBitIndexesKeepsEveryRow) {
    const uint8_t palette[6] = {0, 0, 0, 255, 255, 255};
    HVImage source = nullptr;
    // 11 one-bit pixels take 2 bytes, which the default stride pads to 4.
    ASSERT_EQ(VImageCreateEx(V_PIXEL_FORMAT_INDEXED_1, nullptr, nullptr, palette, 2, 11, 3, 0, 0, 0,
                             &source),
              V_OK);
    const uint8_t rows[3][2] = {{0xA5, 0xC0}, {0x0F, 0x20}, {0xFF, 0xE0}};
    for (uint32_t y = 0; y < 3; y++) {
        // Rows are placed by stride, so the 2 padding bytes of each row are skipped; copying the 6
        // bytes in one go would put the second row into the padding of the first.
        std::memcpy(static_cast<uint8_t*>(source->Planes[0]) + y * source->Stride, rows[y], 2);
    }
    HVImage clone = nullptr;
    ASSERT_EQ(VImageClone(source, &clone), V_OK);
    for (uint32_t y = 0; y < 3; y++) {
        EXPECT_EQ(Row(clone, y)[0], rows[y][0]) << y;
        // The mask keeps the top 3 bits, pixels 8 to 10. The low 5 bits belong to no pixel and may
        // differ between source and clone.
        EXPECT_EQ(Row(clone, y)[1] & 0xE0, rows[y][1]) << y; // the 3 pixels of the last byte
    }
    VImageFree(clone);
    VImageFree(source);
}

TEST(ImageTest, PremultipliedToStraightAndSignedSixteenBit) {
    // 16-bit premultiplied RGBA (16384, 16384, 16384, 32768) becomes straight 32768.
    const uint16_t pixel[4] = {16384, 16384, 16384, 32768};
    HVImage source = nullptr;
    ASSERT_EQ(VImageCreateFromData(V_PIXEL_FORMAT_PRGBA_64, 1, 1, 0, 0, 0, 8, pixel, &source),
              V_OK);
    HVImage straight = nullptr;
    // Each colour is divided by alpha: 16384 x 65535 / 32768 = 32767.5, rounded up to 32768. Alpha
    // itself stays as it was.
    ASSERT_EQ(VImageConvert(V_PIXEL_FORMAT_RGBA_64, 0, source, &straight), V_OK);
    const uint16_t* out = static_cast<const uint16_t*>(straight->Planes[0]);
    EXPECT_EQ(out[0], 32768);
    EXPECT_EQ(out[3], 32768);
    // Signed 16-bit grey with alpha: samples shifted by 32768.
    HVImage signedGrey = nullptr;
    // Three equal channels of 32768 give a grey of 32768, and subtracting 32768 makes it 0. The
    // alpha sample is shifted in the same way.
    ASSERT_EQ(VImageConvert(0x412101, 0, straight, &signedGrey), V_OK);
    const int16_t* samples = static_cast<const int16_t*>(signedGrey->Planes[0]);
    EXPECT_EQ(samples[0], 0);
    EXPECT_EQ(samples[1], 0);
    VImageFree(signedGrey);
    VImageFree(straight);
    VImageFree(source);
}

TEST(ImageTest, CloneOfGreyAndRgbIsExact) {
    HVImage rgb = TwoRgbPixels();
    HVImage clone = nullptr;
    ASSERT_EQ(VImageClone(rgb, &clone), V_OK);
    // Compares the 6 pixel bytes only; the row is 8 bytes long and its last 2 are padding.
    EXPECT_EQ(std::memcmp(Row(clone, 0), Row(rgb, 0), 6), 0);
    EXPECT_EQ(clone->HorzResolution, 72.0f);
    VImageFree(clone);
    VImageFree(rgb);
}

TEST(ImageTest, NewFourBitImages) {
    // From 8-bit indexes with 256 entries: the default 16 colours; indexes below 16 kept.
    std::vector<uint8_t> palette(256 * 3, 50);
    HVImage indexed = IndexedImage(palette, {3, 15, 16, 255});
    HVImage four = nullptr;
    ASSERT_EQ(VImageConvert(V_PIXEL_FORMAT_INDEXED_4, 0, indexed, &four), V_OK);
    EXPECT_EQ(four->PaletteLength, 16u);
    EXPECT_EQ(static_cast<const uint8_t*>(four->Palette)[3 * 9], 255);
    // The left pixel goes into the high four bits, so indexes 3 and 15 pack to 0x3F. Indexes 16
    // and 255 do not fit in four bits and become 0, which makes the next byte 0x00.
    EXPECT_EQ(Row(four, 0)[0], 0x3F);
    EXPECT_EQ(Row(four, 0)[1], 0x00);
    VImageFree(four);
    VImageFree(indexed);

    // From 8-bit grey: the 16 greys and (grey x 15 + 32767) / 65535.
    HVImage grey = GreyImage(4, 1, {0, 8, 9, 255});
    ASSERT_EQ(VImageConvert(V_PIXEL_FORMAT_INDEXED_4, 0, grey, &four), V_OK);
    EXPECT_EQ(static_cast<const uint8_t*>(four->Palette)[3 * 15], 255);
    EXPECT_EQ(Row(four, 0)[0], 0x00);
    EXPECT_EQ(Row(four, 0)[1], 0x1F);
    // Back to 8-bit grey: 17 x index.
    HVImage back = nullptr;
    ASSERT_EQ(VImageConvert(V_PIXEL_FORMAT_GRAYSCALE_8, 0, four, &back), V_OK);
    // The round trip loses detail: 8 returns as 0 and 9 as 17, because only 16 grey levels survive
    // in between.
    EXPECT_EQ(std::vector<uint8_t>(Row(back, 0), Row(back, 0) + 4),
              (std::vector<uint8_t>{0, 0, 17, 255}));
    VImageFree(back);
    VImageFree(four);
    VImageFree(grey);

    // From RGB: the nearest of the 16 colours.
    HVImage rgb = TwoRgbPixels();
    ASSERT_EQ(VImageConvert(V_PIXEL_FORMAT_INDEXED_4, 0, rgb, &four), V_OK);
    EXPECT_EQ(Row(four, 0)[0], 0xA9); // (10, 200, 30) -> green 10 (0, 255, 0); red -> 9
    VImageFree(four);
    VImageFree(rgb);
}

TEST(ImageTest, FromPlanesWithAPaletteMatchesColours) {
    // The same palette on both sides is a palette of the caller's: duplicates fold.
    const std::vector<uint8_t> palette = {9, 9, 9, 200, 0, 0, 9, 9, 9};
    // Index 2 has the colour of entry 0, so it is stored as 0, and {2, 1, 0} becomes {0, 1, 0}.
    const uint8_t indexes[3] = {2, 1, 0};
    const void* planes[1] = {indexes};
    HVImage image = nullptr;
    ASSERT_EQ(VImageCreateFromPlanes(V_PIXEL_FORMAT_INDEXED_8, nullptr, nullptr, palette.data(), 3,
                                     3, 1, 0, 0, 0, 3, planes, &image),
              V_OK);
    EXPECT_EQ(std::vector<uint8_t>(Row(image, 0), Row(image, 0) + 3),
              (std::vector<uint8_t>{0, 1, 0}));
    VImageFree(image);
    // Without a palette an indexed source is refused.
    image = Sentinel();
    // The source indexes would have no colours to match, so the default palette that VImageCreate
    // supplies does not step in here.
    EXPECT_EQ(VImageCreateFromPlanes(V_PIXEL_FORMAT_INDEXED_8, nullptr, nullptr, nullptr, 0, 3, 1,
                                     0, 0, 0, 3, planes, &image),
              V_E_ARGUMENT);
    EXPECT_EQ(image, Sentinel());
}

TEST(ImageTest, PalettesOfNewImages) {
    HVImage image = nullptr;
    // A length without a palette: zeroed entries for the caller to fill.
    ASSERT_EQ(VImageCreateEx(V_PIXEL_FORMAT_INDEXED_8, nullptr, nullptr, nullptr, 10, 2, 2, 0, 0, 0,
                             &image),
              V_OK);
    EXPECT_EQ(image->PaletteLength, 10u);
    // 10 entries of 3 bytes, compared as 30 zero bytes.
    EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(image->Palette),
                                   static_cast<uint8_t*>(image->Palette) + 30),
              std::vector<uint8_t>(30, 0));
    VImageFree(image);
    // No palette at all: the 256-colour default.
    ASSERT_EQ(VImageCreate(V_PIXEL_FORMAT_INDEXED_8, 2, 2, 0, 0, 0, &image), V_OK);
    EXPECT_EQ(image->PaletteLength, 256u);
    // Byte 25 of the palette, the green value of entry 8.
    EXPECT_EQ(static_cast<uint8_t*>(image->Palette)[3 * 8 + 1], 220);
    VImageFree(image);
    // Grey formats have none; a palette longer than the index bits reach is refused.
    ASSERT_EQ(VImageCreate(V_PIXEL_FORMAT_GRAYSCALE_8, 2, 2, 0, 0, 0, &image), V_OK);
    EXPECT_EQ(image->Palette, nullptr);
    VImageFree(image);
    image = Sentinel();
    // One bit per pixel reaches 2 entries, so a palette of 3 is out of range.
    EXPECT_EQ(VImageCreateEx(V_PIXEL_FORMAT_INDEXED_1, nullptr, nullptr, nullptr, 3, 2, 2, 0, 0, 0,
                             &image),
              V_E_ARGUMENT_OUT_OF_RANGE);
    EXPECT_EQ(image, Sentinel());
}

TEST(ImageTest, CropConvertsFromInsideAByte) {
    // A 4-bit grey image 5 x 2; the 3 x 1 block at (1, 1) as 8-bit grey.
    const uint8_t pixels[6] = {0x01, 0x23, 0x40, 0x56, 0x78, 0x90};
    HVImage source = nullptr;
    // Each row packs 5 pixels into 3 bytes and leaves the last four bits unused: the rows hold 0
    // to 4 and 5 to 9.
    ASSERT_EQ(VImageCreateFromData(V_PIXEL_FORMAT_GRAYSCALE_4, 5, 2, 0, 0, 0, 3, pixels, &source),
              V_OK);
    HVImage crop = nullptr;
    // Column 1 of the second row is the low half of the byte 0x56, so the copy has to start in the
    // middle of a byte. It picks 6, 7 and 8, which 8-bit grey scales by 17 to 102, 119 and 136.
    ASSERT_EQ(VImageCrop(V_PIXEL_FORMAT_GRAYSCALE_8, nullptr, nullptr, nullptr, 0, 0, 0, 0, source,
                         1, 1, 3, 1, &crop),
              V_OK);
    EXPECT_EQ(std::vector<uint8_t>(Row(crop, 0), Row(crop, 0) + 3),
              (std::vector<uint8_t>{6 * 17, 7 * 17, 8 * 17}));
    VImageFree(crop);
    VImageFree(source);
}

TEST(ImageTest, GreyToEightBitIndexes) {
    HVImage grey = GreyImage(3, 1, {5, 130, 250});
    HVImage derived = nullptr;
    // With no palette given, the grey value itself becomes the index.
    ASSERT_EQ(VImageConvert(V_PIXEL_FORMAT_INDEXED_8, 0, grey, &derived), V_OK);
    EXPECT_EQ(std::vector<uint8_t>(Row(derived, 0), Row(derived, 0) + 3),
              (std::vector<uint8_t>{5, 130, 250}));
    const uint8_t palette[9] = {0, 0, 0, 128, 128, 128, 255, 255, 255};
    HVImage matched = nullptr;
    // With a palette of the caller's, each grey takes the index of the nearest entry: 5 goes to 0,
    // 130 to 128 and 250 to 255.
    ASSERT_EQ(VImageCreateFromImage(V_PIXEL_FORMAT_INDEXED_8, nullptr, nullptr, palette, 3, 0, 0, 0,
                                    grey, &matched),
              V_OK);
    EXPECT_EQ(std::vector<uint8_t>(Row(matched, 0), Row(matched, 0) + 3),
              (std::vector<uint8_t>{0, 1, 2}));
    VImageFree(matched);
    VImageFree(derived);
    VImageFree(grey);
}

TEST(ImageTest, SensorImage) {
    std::vector<uint8_t> pixels(400 * 500);
    for (size_t i = 0; i < pixels.size(); i++) {
        // The pattern moves on by 2800 modulo 256 = 240 from one row to the next, so a skipped or
        // shifted row shows up in the comparison.
        pixels[i] = static_cast<uint8_t>(i * 7);
    }
    HVImage image = nullptr;
    ASSERT_EQ(VImageCreateFromData(V_PIXEL_FORMAT_GRAYSCALE_8, 400, 500, 400, 500, 500, 400,
                                   pixels.data(), &image),
              V_OK);
    // One comparison of the whole block is valid because 400 is already a multiple of 4 and the
    // rows have no padding.
    EXPECT_EQ(std::memcmp(image->Planes[0], pixels.data(), pixels.size()), 0);
    EXPECT_EQ(image->OwnsPlanes, 1u);
    VImageFree(image);
}

TEST(ImageTest, OutOfMemoryReleasesEverything) {
    HVImage rgb = TwoRgbPixels();
    // Makes the first allocation fail, then the second, and so on, until n is past the last
    // allocation of the conversion and it succeeds. This visits each point of failure in turn; the
    // limit of 40 only keeps the loop finite.
    for (uint32_t n = 1; n < 40; n++) {
        HVImage out = Sentinel();
        vmemory_internal::FailAllocationAfter(n);
        const VResult result = VImageConvert(V_PIXEL_FORMAT_INDEXED_4, 0, rgb, &out);
        // Disarmed before the result is looked at, so that nothing later in the test meets the
        // injected failure.
        vmemory_internal::FailAllocationAfter(0);
        if (result == V_OK) {
            VImageFree(out);
            break;
        }
        EXPECT_EQ(result, V_E_OUT_OF_MEMORY);
        EXPECT_EQ(out, Sentinel());
    }
    VImageFree(rgb);
}

} // namespace
