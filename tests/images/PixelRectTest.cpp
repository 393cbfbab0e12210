/*
 * Checks palette building and pixel rectangle conversion against literal expected bytes. The
 * palette tests go through MakePalette, which calls VConvertPalette, copies the returned buffer
 * into a vector and frees it, so that a test compares plain values. The one-row rectangle tests go
 * through Rect, which hands back the changed destination. The planar and multi-row tests call
 * VConvertPixelRect directly because they need three planes or a second row. Where the pixels
 * around a rectangle matter, the destination starts with filler bytes whose survival is checked
 * too.
 */
#include "images/VPixelRect.h"

#include "core/VError.h"
#include "core/VMemory.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The outputs of one VConvertPalette call. Entries is empty both when the call fails and when it
// succeeds without a palette, so only Result tells the two apart.
struct PaletteResult {
    VResult Result;
    std::vector<uint8_t> Entries; // 3 bytes per entry
    uint32_t Copied;
};

PaletteResult MakePalette(VPixelFormat format, const void* minValue, const void* maxValue,
                          const void* palette, uint32_t length, VPixelFormat srcFormat,
                          const void* srcPalette = nullptr, uint32_t srcLength = 0) {
    void* out = nullptr;
    uint32_t outLength = 0;
    // A marker that differs from the 0 and 1 the tests expect in a flag that was written, so a 7
    // coming back proves the call left it alone.
    uint32_t copied = 7;
    PaletteResult r{};
    r.Result = VConvertPalette(format, minValue, maxValue, palette, length, srcFormat, nullptr,
                               nullptr, srcPalette, srcLength, &out, &outLength, &copied);
    r.Copied = copied;
    if (r.Result == V_OK && out != nullptr) {
        const uint8_t* bytes = static_cast<const uint8_t*>(out);
        // outLength counts entries, not bytes: 16 entries make 48 bytes here.
        r.Entries.assign(bytes, bytes + 3 * outLength);
    }
    // Entries holds its own copy by now, so the buffer handed out by the call can be released
    // before returning.
    VFree(out);
    return r;
}

// Expands each grey to three equal bytes, the layout of PaletteResult::Entries: {0, 85} becomes 0,
// 0, 0, 85, 85, 85.
std::vector<uint8_t> Greys(std::initializer_list<uint8_t> greys) {
    std::vector<uint8_t> out;
    for (uint8_t g : greys) {
        out.insert(out.end(), {g, g, g});
    }
    return out;
}

// With 256 entries and end colours 255 apart, entry k moves exactly k steps: entry 0 is (0, 0,
// 255), entry 100 is (100, 0, 155) and entry 255 is (255, 0, 0). No palette is passed in, so the
// copied flag must be 0.
TEST(PaletteTest, RampBetweenTwoColoursFromAGreySource) {
    const uint8_t minValue[3] = {0, 0, 255};
    const uint8_t maxValue[3] = {255, 0, 0};
    const PaletteResult r = MakePalette(0x4303003, minValue, maxValue, nullptr, 0, 0x301001);
    ASSERT_EQ(r.Result, V_OK);
    ASSERT_EQ(r.Entries.size(), 256u * 3);
    for (uint32_t k = 0; k < 256; k++) {
        EXPECT_EQ(r.Entries[3 * k], k);
        EXPECT_EQ(r.Entries[3 * k + 1], 0);
        EXPECT_EQ(r.Entries[3 * k + 2], 255 - k);
    }
    EXPECT_EQ(r.Copied, 0u);
}

// With neither a palette nor end colours given, the default depends on both the index size and the
// source format. Sixteen entries are standard colours for the source 0x303003 but a grey ramp for
// 0x301001, in steps of 17 (15 * 17 = 255). Four entries likewise ramp in steps of 85 for the grey
// source, while source format 0 gives four fixed colours.
TEST(PaletteTest, DefaultPalettes) {
    PaletteResult r = MakePalette(0x3303003, nullptr, nullptr, nullptr, 0, 0x303003);
    ASSERT_EQ(r.Entries.size(), 48u);
    EXPECT_EQ(std::vector<uint8_t>(r.Entries.begin() + 3 * 8, r.Entries.begin() + 3 * 10),
              (std::vector<uint8_t>{192, 192, 192, 255, 0, 0}));
    r = MakePalette(0x3303003, nullptr, nullptr, nullptr, 0, 0x301001);
    for (uint32_t k = 0; k < 16; k++) {
        EXPECT_EQ(r.Entries[3 * k + 1], 17 * k);
    }
    EXPECT_EQ(MakePalette(0x1303003, nullptr, nullptr, nullptr, 0, 0x303003).Entries,
              Greys({0, 255}));
    EXPECT_EQ(MakePalette(0x1303003, nullptr, nullptr, nullptr, 0, 0x301001).Entries,
              Greys({0, 255}));
    EXPECT_EQ(MakePalette(0x2303003, nullptr, nullptr, nullptr, 0, 0x301001).Entries,
              Greys({0, 85, 170, 255}));
    EXPECT_EQ(MakePalette(0x2303003, nullptr, nullptr, nullptr, 0, 0).Entries,
              (std::vector<uint8_t>{0, 0, 0, 128, 128, 0, 0, 128, 128, 255, 255, 255}));
    r = MakePalette(0x4303003, nullptr, nullptr, nullptr, 0, 0x303003);
    ASSERT_EQ(r.Entries.size(), 768u);
    // A cube entry, and fixed entries.
    EXPECT_EQ(std::vector<uint8_t>(r.Entries.begin() + 3 * 75, r.Entries.begin() + 3 * 76),
              (std::vector<uint8_t>{96, 32, 64}));
    EXPECT_EQ(std::vector<uint8_t>(r.Entries.begin() + 3 * 9, r.Entries.begin() + 3 * 10),
              (std::vector<uint8_t>{166, 202, 240}));
    EXPECT_EQ(std::vector<uint8_t>(r.Entries.begin() + 3 * 246, r.Entries.begin() + 3 * 247),
              (std::vector<uint8_t>{255, 251, 240}));
}

// Covers the order of choice: a given palette wins and sets the flag to 1, then a source palette
// that fits, then the default. The last two leave the flag at 0.
TEST(PaletteTest, GivenAndSourcePalettes) {
    const std::vector<uint8_t> given = {1, 2, 3, 4, 5, 6};
    PaletteResult r = MakePalette(0x4303003, nullptr, nullptr, given.data(), 2, 0);
    EXPECT_EQ(r.Entries, given);
    EXPECT_EQ(r.Copied, 1u);
    // The source palette converted when it fits; else the default one.
    r = MakePalette(0x3303003, nullptr, nullptr, nullptr, 0, 0x4303003, given.data(), 2);
    EXPECT_EQ(r.Entries, given);
    EXPECT_EQ(r.Copied, 0u);
    // One entry more than the 16 that 0x3303003 can index. The bytes are all 9, so a 255 in the
    // result cannot have come from this palette.
    const std::vector<uint8_t> big(17 * 3, 9);
    r = MakePalette(0x3303003, nullptr, nullptr, nullptr, 0, 0x4303003, big.data(), 17);
    ASSERT_EQ(r.Entries.size(), 48u);
    EXPECT_EQ(r.Entries[3 * 9], 255); // the 16 standard colours
    // Without index bits: no palette and the flag untouched.
    r = MakePalette(0x301001, nullptr, nullptr, nullptr, 0, 0x4303003, given.data(), 2);
    EXPECT_EQ(r.Result, V_OK);
    EXPECT_TRUE(r.Entries.empty());
    EXPECT_EQ(r.Copied, 7u);
}

// The buffer holds 300 entries, so the lengths passed with it stay inside real memory and only the
// length rules are tested: 300 is above 256, 0 comes with a non-null palette, 2 comes with a null
// one, and 17 source entries exceed the 16 of a 4-bit index.
TEST(PaletteTest, Failures) {
    const std::vector<uint8_t> given(300 * 3, 0);
    EXPECT_EQ(MakePalette(0x4303003, nullptr, nullptr, given.data(), 300, 0).Result,
              V_E_ARGUMENT_OUT_OF_RANGE);
    EXPECT_EQ(MakePalette(0x4303003, nullptr, nullptr, given.data(), 0, 0).Result,
              V_E_ARGUMENT_OUT_OF_RANGE);
    EXPECT_EQ(MakePalette(0x301001, nullptr, nullptr, nullptr, 2, 0).Result,
              V_E_ARGUMENT_OUT_OF_RANGE);
    EXPECT_EQ(
        MakePalette(0x4303003, nullptr, nullptr, nullptr, 0, 0x3303003, given.data(), 17).Result,
        V_E_ARGUMENT_OUT_OF_RANGE);
    // An indexed source needs its palette, and a source without index bits must not state a
    // palette length. Both give V_E_ARGUMENT, not the out-of-range code.
    EXPECT_EQ(MakePalette(0x4303003, nullptr, nullptr, nullptr, 0, 0x3303003).Result, V_E_ARGUMENT);
    EXPECT_EQ(MakePalette(0x4303003, nullptr, nullptr, nullptr, 0, 0x301001, nullptr, 4).Result,
              V_E_ARGUMENT);
}

// Converts a one-row rectangle and returns the destination bytes.
std::vector<uint8_t> Rect(VPixelFormat dstFormat, std::vector<uint8_t> dst, uint32_t dstX,
                          VPixelFormat srcFormat, const std::vector<uint8_t>& src, uint32_t srcX,
                          uint32_t width, const void* dstPalette = nullptr,
                          uint32_t dstLength = 0) {
    void* dstPlanes[1] = {dst.data()};
    const void* srcPlanes[1] = {src.data()};
    // The whole vector is the single row, so its size serves as the stride. dst was taken by
    // value, so the caller's bytes stay as they were and the changed copy is returned.
    EXPECT_EQ(VConvertPixelRect(dstFormat, nullptr, nullptr, dstPalette, dstLength,
                                static_cast<uint32_t>(dst.size()), dstPlanes, dstX, 0, srcFormat,
                                nullptr, nullptr, nullptr, 0, static_cast<uint32_t>(src.size()),
                                srcPlanes, srcX, 0, width, 1, 0),
              V_OK);
    return dst;
}

// Pixels are packed from the high bit down, so the results can be traced by hand. In the 0xAA case
// the source gives 1 0 1 1 0 0 1 1 1 0. Byte 0 keeps its top bits 101 and takes 10110, making
// 0xB6; byte 1 takes 01110 and keeps its low bits 010, making 0x72. In the 2-bit case 85, 170 and
// 255 become 1, 2 and 3: the first two fill the low half of byte 0 (0x06), the third the top of
// byte 1 (0xC0).
TEST(PixelRectTest, SubByteStartsAndEnds) {
    // Bits of the 1-bit row: 1 0 1 1 0 0 1 1 | 1 0 ...
    const std::vector<uint8_t> bits = {0xB3, 0x80};
    // From x = 3 into x = 0 of 8-bit grey: exactly width pixels.
    EXPECT_EQ(Rect(0x301001, std::vector<uint8_t>(6, 7), 0, 0x1001, bits, 3, 5),
              (std::vector<uint8_t>{255, 0, 0, 255, 255, 7}));
    // Into x = 1 of a 4-bit destination: the first high nibble is kept.
    EXPECT_EQ(Rect(0x201001, {0xA5, 0x55, 0x55}, 1, 0x1001, bits, 3, 3),
              (std::vector<uint8_t>{0xAF, 0x00, 0x55}));
    // Byte-aligned on both sides but ending inside a byte: the rest of it is kept.
    EXPECT_EQ(Rect(0x1001, {0x00, 0x0F}, 0, 0x1001, {0xFF, 0xFF}, 0, 10),
              (std::vector<uint8_t>{0xFF, 0xCF}));
    // 1-bit to 1-bit at different bit positions.
    EXPECT_EQ(Rect(0x1001, {0x00, 0x00}, 6, 0x1001, bits, 2, 4),
              (std::vector<uint8_t>{0x03, 0x00}));
    // A byte-aligned 8-bit source into x = 3 of a 1-bit destination, more than a byte wide:
    // no whole bytes are copied, the pixels around the rectangle keep their bits.
    EXPECT_EQ(Rect(0x1001, {0xAA, 0xAA, 0xAA}, 3, 0x301001,
                   {255, 0, 255, 255, 0, 0, 255, 255, 255, 0}, 0, 10),
              (std::vector<uint8_t>{0xB6, 0x72, 0xAA}));
    // 8-bit into 2-bit at x = 2, width 3.
    EXPECT_EQ(Rect(0x101001, {0x00, 0x00}, 2, 0x301001, {0, 85, 170, 255}, 1, 3),
              (std::vector<uint8_t>{0x06, 0xC0}));
}

TEST(PixelRectTest, SkewedSourceIntoPlanarRgb) {
    // 1-bit pixels from x = 3 (1, 0, 0) into x = 1 of three 8-bit planes.
    const std::vector<uint8_t> bits = {0xB3};
    std::vector<uint8_t> r(4, 7), g(4, 7), b(4, 7);
    void* dstPlanes[3] = {r.data(), g.data(), b.data()};
    const void* srcPlanes[1] = {bits.data()};
    ASSERT_EQ(VConvertPixelRect(0x10303003, nullptr, nullptr, nullptr, 0, 4, dstPlanes, 1, 0,
                                0x1001, nullptr, nullptr, nullptr, 0, 1, srcPlanes, 3, 0, 3, 1, 0),
              V_OK);
    // Each plane gets the same grey values, and its first byte keeps the filler 7 because writing
    // starts at x = 1.
    for (const std::vector<uint8_t>* plane : {&r, &g, &b}) {
        EXPECT_EQ(*plane, (std::vector<uint8_t>{7, 255, 0, 0}));
    }
}

TEST(PixelRectTest, WholeRowsAtAnOffset) {
    // Two rows of 4 grey pixels; the 2 x 2 block at (1, 1) goes to (2, 0) of a 4-wide RGB image.
    const std::vector<uint8_t> src = {0, 1, 2, 3, 4, 5, 6, 7};
    std::vector<uint8_t> dst(2 * 12, 9);
    void* dstPlanes[1] = {dst.data()};
    const void* srcPlanes[1] = {src.data()};
    ASSERT_EQ(VConvertPixelRect(0x303003, nullptr, nullptr, nullptr, 0, 12, dstPlanes, 2, 0,
                                0x301001, nullptr, nullptr, nullptr, 0, 4, srcPlanes, 1, 1, 2, 1,
                                0),
              V_OK);
    // The call is 2 wide and 1 high. Source row 1 from x = 1 holds 5 and 6, and x = 2 in RGB
    // starts at byte 6, so bytes 6 to 11 change. Byte 5 before them and byte 12, the start of the
    // next row, must keep the filler.
    EXPECT_EQ(std::vector<uint8_t>(dst.begin() + 6, dst.begin() + 12),
              (std::vector<uint8_t>{5, 5, 5, 6, 6, 6}));
    EXPECT_EQ(dst[5], 9);
    EXPECT_EQ(dst[12], 9);
    // Height 0 converts nothing but still checks the arguments.
    EXPECT_EQ(VConvertPixelRect(0x303003, nullptr, nullptr, nullptr, 0, 12, dstPlanes, 0, 0,
                                0x301001, nullptr, nullptr, nullptr, 0, 4, srcPlanes, 0, 0, 2, 0,
                                0),
              V_OK);
    // Differs from the call above only in the destination stride: 2 bytes cannot hold two RGB
    // pixels, which take 6.
    EXPECT_EQ(VConvertPixelRect(0x303003, nullptr, nullptr, nullptr, 0, 2, dstPlanes, 0, 0,
                                0x301001, nullptr, nullptr, nullptr, 0, 4, srcPlanes, 0, 0, 2, 0,
                                0),
              V_E_ARGUMENT);
}

} // namespace
