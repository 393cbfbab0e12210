/*
 * Converts a few pixels between pairs of formats, written as numeric codes, and compares the
 * resulting bytes with fixed values. A conversion can copy rows, use a direct row converter or
 * take a general road, and the results may differ between roads, so one helper reports the road
 * while another checks the pixels. Most pixel tests go through the one-call VConvertPixels; those
 * about strides, roads and failures create the conversion data themselves and must free it after a
 * successful creation. The last test also sets an allocation failure that outlasts the call, so it
 * has to be switched off again.
 */
#include "images/VPixelConversion.h"

#include "core/VError.h"
#include "core/VMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Converts one row of pixels between single-plane formats with default ranges.
std::vector<uint8_t> Convert(VPixelFormat dstFormat, size_t dstBytes, VPixelFormat srcFormat,
                             const std::vector<uint8_t>& src, uint32_t count,
                             const std::vector<uint8_t>& srcPalette = {},
                             const std::vector<uint8_t>& dstPalette = {},
                             uint32_t paletteCopied = 0, VResult expected = V_OK) {
    // The 0xEE filling makes bytes that the conversion did not write visible in the returned
    // vector.
    std::vector<uint8_t> dst(dstBytes, 0xEE);
    void* dstPlanes[1] = {dst.data()};
    const void* srcPlanes[1] = {src.data()};
    // Palettes hold 3 bytes an entry, so 6 bytes make 2 entries. An empty vector is passed on as a
    // null palette of length 0.
    const uint32_t srcLength = static_cast<uint32_t>(srcPalette.size() / 3);
    const uint32_t dstLength = static_cast<uint32_t>(dstPalette.size() / 3);
    EXPECT_EQ(VConvertPixels(dstFormat, nullptr, nullptr,
                             dstPalette.empty() ? nullptr : dstPalette.data(), dstLength, dstPlanes,
                             srcFormat, nullptr, nullptr,
                             srcPalette.empty() ? nullptr : srcPalette.data(), srcLength, srcPlanes,
                             count, paletteCopied),
              expected);
    return dst;
}

// The road a pair takes with default ranges.
enum class Road { Copy, Direct, General };

// Only the set-up is run, never a row, so one small zeroed buffer can stand for every plane of
// both sides. Both palettes have 2 entries.
Road RoadOf(VPixelFormat dstFormat, VPixelFormat srcFormat, uint32_t paletteCopied = 0) {
    uint8_t pixels[64] = {};
    uint8_t palette[16 * 3] = {};
    void* dstPlanes[4] = {pixels, pixels, pixels, pixels};
    const void* srcPlanes[4] = {pixels, pixels, pixels, pixels};
    VPixelConversionData* data = nullptr;
    EXPECT_EQ(VPixelConversionCreate(dstFormat, nullptr, nullptr, palette, 2, dstPlanes, 0,
                                     srcFormat, nullptr, nullptr, palette, 2, srcPlanes, 0, 4,
                                     paletteCopied, &data),
              V_OK);
    // The failure is already recorded above; returning here only avoids reading through a null
    // pointer.
    if (data == nullptr) {
        return Road::General;
    }
    // CopyRows is looked at first, so a conversion that has it set counts as Copy whatever
    // RowConverter holds. The road must be read before the data is freed.
    const Road road = data->CopyRows != 0             ? Road::Copy
                      : data->RowConverter != nullptr ? Road::Direct
                                                      : Road::General;
    VPixelConversionFree(data);
    return road;
}

TEST(PixelConversionTest, RoadsChosenForPairs) {
    EXPECT_EQ(RoadOf(0x301001, 0x303003), Road::Direct);
    EXPECT_EQ(RoadOf(0x301001, 0x10303003), Road::Direct); // planar RGB matches too
    EXPECT_EQ(RoadOf(0x301001, 0x4303003), Road::Direct);
    EXPECT_EQ(RoadOf(0x303003, 0x301001), Road::Direct);
    EXPECT_EQ(RoadOf(0x10303003, 0x4303003), Road::Direct);
    EXPECT_EQ(RoadOf(0x301001, 0x304103), Road::General);
    EXPECT_EQ(RoadOf(0x301001, 0x3303003), Road::General);
    EXPECT_EQ(RoadOf(0x303003, 0x303003), Road::Copy);
    // Copy is not kept for identical formats: 16-bit RGB goes from interleaved to planar this way
    // too, since the samples themselves do not change.
    EXPECT_EQ(RoadOf(0x10403003, 0x403003), Road::Copy);
    EXPECT_EQ(RoadOf(0x4303003, 0x4303003), Road::Copy);
    // With the last argument 1 the destination has a palette of its own, so the same index may
    // mean another colour and equal formats no longer allow a plain copy.
    EXPECT_EQ(RoadOf(0x4303003, 0x4303003, 1), Road::General);
    EXPECT_EQ(RoadOf(0x4303003, 0x301001), Road::Copy);       // grey levels as indexes
    EXPECT_EQ(RoadOf(0x3303003, 0x201001), Road::Copy);       // likewise at 4 bits
    EXPECT_EQ(RoadOf(0x4303003, 0x301001, 1), Road::General); // matched to the caller's palette
    EXPECT_EQ(RoadOf(0x3303003, 0x301001), Road::General);
}

TEST(PixelConversionTest, RgbToGreyOnBothRoads) {
    // The common weights 0.299, 0.587 and 0.114 give 2.99 + 117.4 + 3.42 = 123.81, hence 124, and
    // 255 x 0.299 = 76.2, hence 76. Both roads must round to the same grey.
    EXPECT_EQ(Convert(0x301001, 2, 0x303003, {10, 200, 30, 255, 0, 0}, 2),
              (std::vector<uint8_t>{124, 76}));
    // RGB with an opaque alpha channel has no direct converter.
    EXPECT_EQ(Convert(0x301001, 2, 0x304103, {10, 200, 30, 255, 255, 0, 0, 255}, 2),
              (std::vector<uint8_t>{124, 76}));
}

TEST(PixelConversionTest, IndexedToGreyWeightedDirectlyAndMeanOnTheGeneralRoad) {
    // Two entries make 2 the first invalid index. In the 4-bit case the high half of a byte comes
    // first, so 0x01, 0x20 reads as 0, 1, 2 and the last half byte is not used.
    const std::vector<uint8_t> palette = {10, 200, 30, 255, 255, 255};
    // 8-bit indexes: direct converter, weighted grey; index 2 is beyond the palette.
    EXPECT_EQ(Convert(0x301001, 3, 0x4303003, {0, 1, 2}, 3, palette),
              (std::vector<uint8_t>{124, 255, 0}));
    // 4-bit indexes: general road, the plain mean of the entry (80).
    EXPECT_EQ(Convert(0x301001, 3, 0x3303003, {0x01, 0x20}, 3, palette),
              (std::vector<uint8_t>{80, 255, 0}));
    // The mean rounds with its + 1, seen in 16-bit grey: (10 + 200 + 31) x 257 = 61937 gives
    // 20646, and (1 + 0 + 0) x 257 gives 86.
    const std::vector<uint8_t> odd = {10, 200, 31, 1, 0, 0};
    // Makes sure that 8-bit indexes take the general road to 16-bit grey. On a direct road the
    // weighted grey would be expected instead of the mean.
    ASSERT_EQ(RoadOf(0x401001, 0x4303003), Road::General);
    // The low byte comes first, as the samples are stored on a little-endian machine. Without the
    // + 1 the divisions by 3 would give 20645 and 85.
    EXPECT_EQ(Convert(0x401001, 4, 0x4303003, {0, 1}, 2, odd),
              (std::vector<uint8_t>{20646 & 0xFF, 20646 >> 8, 86, 0}));
    EXPECT_EQ(Convert(0x401001, 4, 0x3303003, {0x01}, 2, odd),
              (std::vector<uint8_t>{20646 & 0xFF, 20646 >> 8, 86, 0}));
}

TEST(PixelConversionTest, InvalidIndexIsBlackOnBothRoads) {
    // With a single entry, index 0 is the only valid one, and 7 stands for any index past the end.
    // The 4-bit source packs the same two indexes into the byte 0x07.
    const std::vector<uint8_t> palette = {10, 200, 30};
    EXPECT_EQ(Convert(0x303003, 6, 0x4303003, {0, 7}, 2, palette),
              (std::vector<uint8_t>{10, 200, 30, 0, 0, 0}));
    EXPECT_EQ(Convert(0x303003, 6, 0x3303003, {0x07}, 2, palette),
              (std::vector<uint8_t>{10, 200, 30, 0, 0, 0}));
    // Alpha stays opaque for an invalid index.
    EXPECT_EQ(Convert(0x304103, 8, 0x3303003, {0x07}, 2, palette),
              (std::vector<uint8_t>{10, 200, 30, 255, 0, 0, 0, 255}));
}

// In the 4-bit case grey 136 is 136 x 257 = 34952 in 16 bits; (34952 x 15 + 32767) / 65535 gives
// 8. The three indexes 0, 8, 15 fill 0x08 and the high half of 0xF0, whose low half stays 0.
TEST(PixelConversionTest, GreyToIndexes) {
    // Derived palette: bytes copied as indexes.
    EXPECT_EQ(Convert(0x4303003, 3, 0x301001, {0, 77, 255}, 3), (std::vector<uint8_t>{0, 77, 255}));
    // Derived 16-grey palette at 4 bits: (grey x 15 + 32767) / 65535.
    EXPECT_EQ(Convert(0x3303003, 2, 0x301001, {0, 136, 255}, 3),
              (std::vector<uint8_t>{0x08, 0xF0}));
    // The caller's palette: nearest entry, first one on ties.
    const std::vector<uint8_t> palette = {0, 0, 0, 100, 100, 100, 100, 100, 100, 255, 255, 255};
    // Entries 1 and 2 are equal, so 90 and 110 tie between them and take 1. Grey 200 is 55 from
    // 255 but 100 from 100, so it takes 3. With the last argument 0 the grey bytes would be copied
    // as indexes instead.
    EXPECT_EQ(Convert(0x4303003, 4, 0x301001, {10, 90, 110, 200}, 4, {}, palette, 1),
              (std::vector<uint8_t>{0, 1, 1, 3}));
}

TEST(PixelConversionTest, ColourMatchedToTheNearestEntry) {
    const std::vector<uint8_t> palette = {0, 0, 0, 255, 0, 0, 0, 0, 255};
    // The nearest entries are 1 (red), 2 (blue) and 0 (black). At 2 bits each, filled from the top
    // of the byte, they make 01 10 00 and two unused bits, which is 0x60.
    EXPECT_EQ(
        Convert(0x2303003, 1, 0x303003, {250, 10, 10, 10, 10, 200, 20, 20, 20}, 3, {}, palette, 1),
        (std::vector<uint8_t>{0x60}));
}

TEST(PixelConversionTest, IndexesBetweenIndexedFormats) {
    // The source palette is full, so index 200 is valid there and turns into 0 only because the
    // destination has 16 entries. Four pixels fill two bytes, and the third must keep its 0xEE.
    const std::vector<uint8_t> palette8(256 * 3, 0);
    const std::vector<uint8_t> palette4(16 * 3, 0);
    // Derived destination palette: indexes kept, those beyond it become 0.
    EXPECT_EQ(Convert(0x3303003, 3, 0x4303003, {3, 15, 16, 200}, 4, palette8, palette4, 0),
              (std::vector<uint8_t>{0x3F, 0x00, 0xEE}));
}

TEST(PixelConversionTest, PlanarAndInterleavedSixteenBitRgbMoveUnchanged) {
    // Values such as 40000 and 65535 need all 16 bits, so a path that went through 8 bits would
    // not return them exactly.
    const uint16_t packed[6] = {1, 2, 3, 65535, 40000, 7};
    uint16_t r[2] = {}, g[2] = {}, b[2] = {};
    void* dstPlanes[3] = {r, g, b};
    const void* srcPlanes[1] = {packed};
    ASSERT_EQ(VConvertPixels(0x10403003, nullptr, nullptr, nullptr, 0, dstPlanes, 0x403003, nullptr,
                             nullptr, nullptr, 0, srcPlanes, 2, 0),
              V_OK);
    EXPECT_EQ(r[0], 1);
    EXPECT_EQ(g[1], 40000);
    EXPECT_EQ(b[1], 7);
    uint16_t back[6] = {};
    void* backPlanes[1] = {back};
    const void* planar[3] = {r, g, b};
    ASSERT_EQ(VConvertPixels(0x403003, nullptr, nullptr, nullptr, 0, backPlanes, 0x10403003,
                             nullptr, nullptr, nullptr, 0, planar, 2, 0),
              V_OK);
    // Going back from the planes checks all six samples at once, including those not looked at one
    // by one above.
    EXPECT_EQ(std::memcmp(back, packed, sizeof back), 0);
}

TEST(PixelConversionTest, StridesWalkTheRows) {
    // Source rows 0..2 of 2 pixels, read upwards with a negative stride into a stride-0 row.
    uint8_t src[6] = {1, 2, 3, 4, 5, 6};
    uint8_t dst[4] = {};
    void* dstPlanes[1] = {dst};
    // Starts at the last row, 5 and 6, since the stride of -2 is added after each run. The second
    // run therefore reads 3 and 4 and, with a destination stride of 0, overwrites the first
    // result.
    const void* srcPlanes[1] = {src + 4};
    VPixelConversionData* data = nullptr;
    ASSERT_EQ(VPixelConversionCreate(0x301001, nullptr, nullptr, nullptr, 0, dstPlanes, 0, 0x301001,
                                     nullptr, nullptr, nullptr, 0, srcPlanes, -2, 2, 0, &data),
              V_OK);
    ASSERT_EQ(VPixelConversionRun(data), V_OK);
    EXPECT_EQ(dst[0], 5);
    ASSERT_EQ(VPixelConversionRun(data), V_OK);
    EXPECT_EQ(dst[0], 3);
    EXPECT_EQ(dst[1], 4);
    VPixelConversionFree(data);
    // A stride shorter than a row is refused, either way.
    for (int64_t stride : {1, -1}) {
        // The pointer still holds the freed data from above or the last round's value, so it is
        // cleared to let the check below see what the refused call left. A row is 2 bytes here,
        // more than either stride covers, while 0 is accepted.
        data = nullptr;
        EXPECT_EQ(VPixelConversionCreate(0x301001, nullptr, nullptr, nullptr, 0, dstPlanes, 0,
                                         0x301001, nullptr, nullptr, nullptr, 0, srcPlanes, stride,
                                         2, 0, &data),
                  V_E_ARGUMENT);
        EXPECT_EQ(data, nullptr);
    }
}

TEST(PixelConversionTest, SetUpFailures) {
    uint8_t pixels[16] = {};
    // Two planes are present and the third is null, which is what the planar RGB source below is
    // refused for.
    void* planes[3] = {pixels, pixels, nullptr};
    const void* srcPlanes[3] = {pixels, pixels, nullptr};
    VPixelConversionData* data = nullptr;
    // Every call writes to the same data variable, so the one null check after the calls covers
    // them all.
    auto create = [&](VPixelFormat dst, const void* dstPalette, uint32_t dstLength,
                      VPixelFormat src, const void* srcPalette, uint32_t srcLength,
                      uint32_t copied) {
        return VPixelConversionCreate(dst, nullptr, nullptr, dstPalette, dstLength, planes, 0, src,
                                      nullptr, nullptr, srcPalette, srcLength, srcPlanes, 0, 4,
                                      copied, &data);
    };
    EXPECT_EQ(create(0x302001, nullptr, 0, 0x301001, nullptr, 0, 0), V_E_ARGUMENT);
    EXPECT_EQ(create(0x301001, nullptr, 0, 0x10303003, nullptr, 0, 0), V_E_ARGUMENT);
    EXPECT_EQ(create(0x301001, nullptr, 0, 0x3303003, nullptr, 0, 0), V_E_ARGUMENT_NULL);
    EXPECT_EQ(create(0x301001, nullptr, 0, 0x3303003, pixels, 0, 0), V_E_ARGUMENT_OUT_OF_RANGE);
    // A 4-bit index reaches 16 entries, so 17 is the first length too many. The array is much
    // shorter than 17 entries, so the length has to be refused before any entry is read.
    EXPECT_EQ(create(0x301001, nullptr, 0, 0x3303003, pixels, 17, 0), V_E_ARGUMENT_OUT_OF_RANGE);
    EXPECT_EQ(create(0x3303003, nullptr, 0, 0x303003, nullptr, 0, 0), V_E_ARGUMENT_NULL);
    EXPECT_EQ(data, nullptr);
    // A missing array of planes gives V_E_ARGUMENT_NULL, whereas a null plane inside the array
    // gave V_E_ARGUMENT above.
    EXPECT_EQ(VPixelConversionCreate(0x301001, nullptr, nullptr, nullptr, 0, nullptr, 0, 0x301001,
                                     nullptr, nullptr, nullptr, 0, srcPlanes, 0, 4, 0, &data),
              V_E_ARGUMENT_NULL);
}

TEST(PixelConversionTest, ChannelsWithoutColourConvertOnlyToTheirOwnFormat) {
    const std::vector<uint8_t> five = {1, 2, 3, 4, 5};
    EXPECT_EQ(Convert(0x305000, 5, 0x305000, five, 1), five);
    // The returned bytes are dropped, because Convert itself compares the result code with the
    // expected one.
    Convert(0x301001, 1, 0x305000, five, 1, {}, {}, 0, V_E_NOT_SUPPORTED);
}

TEST(PixelConversionTest, OutOfMemoryAtEverySetUpStepLeavesNothing) {
    uint8_t pixels[16] = {};
    const uint8_t palette[6] = {1, 2, 3, 4, 5, 6};
    void* planes[1] = {pixels};
    const void* srcPlanes[1] = {pixels};
    // Each round lets a later allocation fail, until the set-up gets through and the loop ends.
    // The steps are thus covered without fixing their number here; 30 is only an upper bound.
    for (uint32_t n = 1; n < 30; n++) {
        vmemory_internal::FailAllocationAfter(n);
        VPixelConversionData* data = nullptr;
        const VResult result =
            VPixelConversionCreate(0x4303003, nullptr, nullptr, palette, 2, planes, 0, 0x3303003,
                                   nullptr, nullptr, palette, 2, srcPlanes, 0, 4, 1, &data);
        // Switched off straight after the call, so that the checks and the next round start with
        // allocations working normally.
        vmemory_internal::FailAllocationAfter(0);
        if (result == V_OK) {
            VPixelConversionFree(data);
            break;
        }
        EXPECT_EQ(result, V_E_OUT_OF_MEMORY);
        // A failed set-up hands back no object, so the caller has nothing to free.
        EXPECT_EQ(data, nullptr);
    }
}

} // namespace
