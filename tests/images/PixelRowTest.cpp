/*
 * Checks the two halves of the general pixel path: VUnpackPixelRow turns samples of any supported
 * size into 16-bit grey, red, green, blue and alpha rows, and VPackPixelRow turns such rows back
 * into samples. Ranges are applied at both ends, with the low value mapped to 0 and the high value
 * to 65535. The expected numbers pin down rounding, clamping and bit order, and several tests pack
 * what they unpacked to prove that nothing is lost on the way. Alpha conversion takes place while
 * unpacking.
 */
#include "images/VPixelRow.h"

#include "core/VError.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// The five intermediate rows of n pixels.
struct Rows {
    // Parentheses make each row n zeros; braces would build rows with the single element n.
    explicit Rows(size_t n) : Grey(n), Red(n), Green(n), Blue(n), Alpha(n) {}
    std::vector<uint16_t> Grey, Red, Green, Blue, Alpha;
};

// Unpacks one 8-bit grey channel with the range lo..hi.
std::vector<uint16_t> UnpackGrey8(std::vector<uint8_t> samples, uint8_t lo, uint8_t hi) {
    Rows rows(samples.size());
    const uint8_t* channels[1] = {samples.data()};
    EXPECT_EQ(VUnpackPixelRow(channels, 1, 1, 0, 0, 8, &lo, &hi,
                              static_cast<uint32_t>(samples.size()), rows.Grey.data(),
                              rows.Red.data(), rows.Green.data(), rows.Blue.data(),
                              rows.Alpha.data(), -1),
              V_OK);
    // A grey source also fills the colour rows, so later steps can read colour without asking
    // where it came from. Without an alpha channel, alpha is opaque.
    EXPECT_EQ(rows.Red, rows.Grey);
    EXPECT_EQ(rows.Alpha, std::vector<uint16_t>(samples.size(), 65535));
    return rows.Grey;
}

std::vector<uint8_t> PackGrey(std::vector<uint16_t> grey, uint32_t bits, uint8_t lo, uint8_t hi) {
    // One byte more than 8-bit samples need, filled with 0xAA to show writes past the end. Smaller
    // samples leave more of the fill standing.
    std::vector<uint8_t> out(grey.size() + 1, 0xAA);
    uint8_t* channels[1] = {out.data()};
    // A grey destination needs the grey row alone, so the colour and alpha rows may be null.
    EXPECT_EQ(VPackPixelRow(grey.data(), nullptr, nullptr, nullptr, nullptr,
                            static_cast<uint32_t>(grey.size()), channels, 1, 1, 0, 0, bits, &lo,
                            &hi),
              V_OK);
    return out;
}

TEST(PixelRowTest, EightBitRoundTripAndMidGrey) {
    // 255 goes to 65535, so the factor is 257, and 128 x 257 = 32896.
    EXPECT_EQ(UnpackGrey8({128}, 0, 255), std::vector<uint16_t>{32896});
    std::vector<uint8_t> all(256);
    for (int v = 0; v < 256; v++) {
        all[v] = static_cast<uint8_t>(v);
    }
    const std::vector<uint16_t> grey = UnpackGrey8(all, 0, 255);
    std::vector<uint8_t> back = PackGrey(grey, 8, 0, 255);
    // Drops the extra marker byte that PackGrey adds. Each of the 256 levels must survive the trip
    // through 16 bits.
    back.resize(256);
    EXPECT_EQ(back, all);
}

TEST(PixelRowTest, RangesScaleAndClamp) {
    // The range is 219 wide, so 128 gives (128 - 16) x 65535 / 219 = 33515.6, rounded to 33516. 10
    // and 240 lie outside and clamp to the ends. In the inverted range below, 128 is 127 steps
    // from 255, and 127 x 257 = 32639. An empty range has no width to divide by and needs its own
    // answer.
    EXPECT_EQ(UnpackGrey8({10, 240, 128, 16, 235}, 16, 235),
              (std::vector<uint16_t>{0, 65535, 33516, 0, 65535}));
    // Inverted: lo above hi reverses the order.
    EXPECT_EQ(UnpackGrey8({255, 0, 128}, 255, 0), (std::vector<uint16_t>{0, 65535, 32639}));
    // An empty range unpacks to 0.
    EXPECT_EQ(UnpackGrey8({0, 100, 255}, 100, 100), (std::vector<uint16_t>(3, 0)));
}

TEST(PixelRowTest, SixteenBitRanges) {
    // Large samples test the width of the arithmetic: 40000 x 65535 is 2621400000, which is above
    // the signed 32-bit maximum.
    const uint16_t samples[3] = {40000, 20000, 65534};
    Rows rows(3);
    const uint8_t* channels[1] = {reinterpret_cast<const uint8_t*>(samples)};
    uint16_t lo = 0;
    uint16_t hi = 40000;
    ASSERT_EQ(VUnpackPixelRow(channels, 1, 1, 0, 0, 16, &lo, &hi, 2, rows.Grey.data(),
                              rows.Red.data(), rows.Green.data(), rows.Blue.data(),
                              rows.Alpha.data(), -1),
              V_OK);
    EXPECT_EQ(rows.Grey[0], 65535);
    // The exact result is 32767.5, so halves round up.
    EXPECT_EQ(rows.Grey[1], 32768);
    // A range one short of the full one must still be scaled: its top, 65534, has to reach 65535.
    hi = 65534;
    const uint8_t* last[1] = {reinterpret_cast<const uint8_t*>(samples + 2)};
    ASSERT_EQ(VUnpackPixelRow(last, 1, 1, 0, 0, 16, &lo, &hi, 1, rows.Grey.data(), rows.Red.data(),
                              rows.Green.data(), rows.Blue.data(), rows.Alpha.data(), -1),
              V_OK);
    EXPECT_EQ(rows.Grey[0], 65535);
}

TEST(PixelRowTest, PrimariesGiveWeightedGreys) {
    const uint8_t pixels[9] = {255, 0, 0, 0, 255, 0, 0, 0, 255};
    Rows rows(3);
    // One pointer per channel, each at that channel's first sample; the step of 3 then leads from
    // pixel to pixel.
    const uint8_t* channels[3] = {pixels, pixels + 1, pixels + 2};
    ASSERT_EQ(VUnpackPixelRow(channels, 3, 3, 0, 0, 8, nullptr, nullptr, 3, rows.Grey.data(),
                              rows.Red.data(), rows.Green.data(), rows.Blue.data(),
                              rows.Alpha.data(), 0),
              V_OK);
    // The three weights add up to exactly 65535, so white keeps its full value as grey.
    EXPECT_EQ(rows.Grey, (std::vector<uint16_t>{19595, 38469, 7471}));
    EXPECT_EQ(rows.Red, (std::vector<uint16_t>{65535, 0, 0}));
}

TEST(PixelRowTest, SignedSamplesUseTheirFullRange) {
    // Without given ranges, -128 maps to 0 and 127 to 65535. Zero lies 128 steps up, so it becomes
    // 128 x 257 and not 0.
    const int8_t pixels[3] = {-128, 0, 127};
    Rows rows(3);
    const uint8_t* channels[1] = {reinterpret_cast<const uint8_t*>(pixels)};
    ASSERT_EQ(VUnpackPixelRow(channels, 1, 1, 0, 1, 8, nullptr, nullptr, 3, rows.Grey.data(),
                              rows.Red.data(), rows.Green.data(), rows.Blue.data(),
                              rows.Alpha.data(), -1),
              V_OK);
    EXPECT_EQ(rows.Grey, (std::vector<uint16_t>{0, 128 * 257, 65535}));
    int8_t out[3] = {};
    uint8_t* outChannels[1] = {reinterpret_cast<uint8_t*>(out)};
    ASSERT_EQ(VPackPixelRow(rows.Grey.data(), nullptr, nullptr, nullptr, nullptr, 3, outChannels, 1,
                            1, 0, 1, 8, nullptr, nullptr),
              V_OK);
    EXPECT_EQ(std::vector<int8_t>(out, out + 3), std::vector<int8_t>(pixels, pixels + 3));
}

TEST(PixelRowTest, PackingRanges) {
    // With the range inverted, full grey packs to the high end, 0, and black to the low end, 100.
    EXPECT_EQ(PackGrey({65535, 0}, 8, 100, 0)[0], 0);
    EXPECT_EQ(PackGrey({65535, 0}, 8, 100, 0)[1], 100);
    // An empty range packs every sample to its value, also below a byte.
    EXPECT_EQ(PackGrey({0, 40000, 65535}, 8, 7, 7), (std::vector<uint8_t>{7, 7, 7, 0xAA}));
    // Four 2-bit samples of value 1 read 01 01 01 01, which is 0x55. Two 1-bit samples set the top
    // two bits, which is 0xC0.
    EXPECT_EQ(PackGrey({0, 65535, 3, 9}, 2, 1, 1)[0], 0x55);
    EXPECT_EQ(PackGrey({0, 65535}, 1, 1, 1)[0], 0xC0);
}

TEST(PixelRowTest, SubByteRowsAreMostSignificantFirst) {
    // Three 2-bit pixels fill one byte from the top; the free low bits are 0.
    const std::vector<uint8_t> packed = PackGrey({65535, 0, 21845}, 2, 0, 3);
    // The samples are 3, 0 and 1, so the byte reads 11 00 01 00.
    EXPECT_EQ(packed[0], 0xC4);
    EXPECT_EQ(packed[1], 0xAA); // nothing beyond the last partial byte
    const uint8_t bytes[2] = {0xC4, 0x80};
    Rows rows(5);
    const uint8_t* channels[1] = {bytes};
    uint8_t lo = 0;
    uint8_t hi = 3;
    ASSERT_EQ(VUnpackPixelRow(channels, 1, 1, 0, 0, 2, &lo, &hi, 5, rows.Grey.data(),
                              rows.Red.data(), rows.Green.data(), rows.Blue.data(),
                              rows.Alpha.data(), -1),
              V_OK);
    // The fifth pixel comes from the top of the second byte, 0x80, as 2 of 3: 43690. One step of a
    // 2-bit sample is 65535 / 3 = 21845.
    EXPECT_EQ(rows.Grey, (std::vector<uint16_t>{65535, 0, 21845, 0, 43690}));
    const uint8_t bits4[1] = {0x3C};
    uint8_t hi4 = 15;
    // A count of 0 returns before any row is used, so null rows are accepted for small samples as
    // well.
    ASSERT_EQ(VUnpackPixelRow(channels, 1, 1, 0, 0, 4, &lo, &hi4, 0, nullptr, nullptr, nullptr,
                              nullptr, nullptr, -1),
              V_OK);
    const uint8_t* channels4[1] = {bits4};
    ASSERT_EQ(VUnpackPixelRow(channels4, 1, 1, 0, 0, 4, &lo, &hi4, 2, rows.Grey.data(),
                              rows.Red.data(), rows.Green.data(), rows.Blue.data(),
                              rows.Alpha.data(), -1),
              V_OK);
    // One step of a 4-bit sample is 65535 / 15 = 4369, and the high nibble of 0x3C is the first
    // pixel.
    EXPECT_EQ(rows.Grey[0], 3 * 4369);
    EXPECT_EQ(rows.Grey[1], 12 * 4369);
}

// One RGBA pixel of 16-bit samples unpacked with the given alpha kinds.
std::vector<uint16_t> UnpackRgba16(uint16_t colour, uint16_t alpha, uint32_t srcAlphaKind,
                                   int32_t targetAlphaKind) {
    // The same value in all three colour channels makes grey equal to red, so both rows must show
    // the same alpha treatment.
    const uint16_t pixel[4] = {colour, colour, colour, alpha};
    const uint8_t* base = reinterpret_cast<const uint8_t*>(pixel);
    const uint8_t* channels[4] = {base, base + 2, base + 4, base + 6};
    Rows rows(1);
    EXPECT_EQ(VUnpackPixelRow(channels, 4, 3, srcAlphaKind, 0, 16, nullptr, nullptr, 1,
                              rows.Grey.data(), rows.Red.data(), rows.Green.data(),
                              rows.Blue.data(), rows.Alpha.data(), targetAlphaKind),
              V_OK);
    return {rows.Grey[0], rows.Red[0], rows.Alpha[0]};
}

TEST(PixelRowTest, AlphaKindsConvert) {
    // Straight colour dropped to no alpha is composited over black.
    EXPECT_EQ(UnpackRgba16(65535, 32768, 1, 0), (std::vector<uint16_t>{32768, 32768, 32768}));
    // Colour is multiplied by alpha / 65535, so full colour at alpha 32768 becomes 32768. Dropping
    // alpha and premultiplying do the same sum, and opaque alpha leaves 1000 as it is. The alpha
    // row itself keeps its value.
    EXPECT_EQ(UnpackRgba16(65535, 32768, 1, 2), (std::vector<uint16_t>{32768, 32768, 32768}));
    EXPECT_EQ(UnpackRgba16(1000, 65535, 1, 0), (std::vector<uint16_t>{1000, 1000, 65535}));
    // Premultiplied made straight.
    EXPECT_EQ(UnpackRgba16(16384, 32768, 2, 1), (std::vector<uint16_t>{32768, 32768, 32768}));
    // Going back to straight divides by alpha: 16384 x 65535 / 32768 = 32767.5, rounded to 32768.
    // Alpha 0 can't be divided by, so the colour is left alone.
    EXPECT_EQ(UnpackRgba16(16384, 0, 2, 1), (std::vector<uint16_t>{16384, 16384, 0}));
    // Colour above its alpha saturates instead of wrapping.
    EXPECT_EQ(UnpackRgba16(60000, 1000, 2, 1), (std::vector<uint16_t>{65535, 65535, 1000}));
    // Other pairs leave the colour alone.
    EXPECT_EQ(UnpackRgba16(16384, 32768, 2, 0), (std::vector<uint16_t>{16384, 16384, 32768}));
    // A target of -1 asks for no alpha conversion, so straight colour stays as it is.
    EXPECT_EQ(UnpackRgba16(16384, 32768, 1, -1), (std::vector<uint16_t>{16384, 16384, 32768}));
}

TEST(PixelRowTest, Failures) {
    uint16_t row[1];
    const uint8_t byte = 0;
    const uint8_t* channels[1] = {&byte};
    // One element is enough for all the rows at a count of 1. The message must name the row that
    // is null, not merely report a null.
    EXPECT_EQ(VUnpackPixelRow(channels, 1, 1, 0, 0, 8, nullptr, nullptr, 1, row, row, row, row,
                              nullptr, -1),
              V_E_ARGUMENT_NULL);
    EXPECT_EQ(std::u16string(verror_internal::Current()->Message), u"alphaRow is NULL");
    // Count 0 needs no rows at all.
    EXPECT_EQ(VUnpackPixelRow(channels, 1, 1, 0, 0, 8, nullptr, nullptr, 0, nullptr, nullptr,
                              nullptr, nullptr, nullptr, -1),
              V_OK);
    struct Case {
        uint32_t Kind, SampleType, Bits;
        // Expected results are kept apart because the two directions differ for kind 0: unpacking
        // reports V_E_NOT_SUPPORTED, packing V_E_NOT_IMPLEMENTED.
        VResult Unpack, Pack;
    };
    const Case cases[] = {
        {0, 0, 8, V_E_NOT_SUPPORTED, V_E_NOT_IMPLEMENTED},
        {2, 0, 8, V_E_NOT_IMPLEMENTED, V_E_NOT_IMPLEMENTED},
        {1, 2, 8, V_E_NOT_IMPLEMENTED, V_E_NOT_IMPLEMENTED},
        {1, 1, 4, V_E_NOT_IMPLEMENTED, V_E_NOT_IMPLEMENTED},
        {3, 0, 4, V_E_NOT_IMPLEMENTED, V_E_NOT_IMPLEMENTED},
        {1, 0, 32, V_E_NOT_IMPLEMENTED, V_E_NOT_IMPLEMENTED},
    };
    uint8_t out[4] = {};
    // Three pointers, because the case with kind 3 would use one per channel. They may share a
    // buffer, as each case is refused.
    uint8_t* outChannels[3] = {out, out, out};
    for (const Case& c : cases) {
        EXPECT_EQ(VUnpackPixelRow(channels, 1, c.Kind, 0, c.SampleType, c.Bits, nullptr, nullptr, 1,
                                  row, row, row, row, row, -1),
                  c.Unpack);
        EXPECT_EQ(row[0], 65535); // alpha is filled before the format is refused
        EXPECT_EQ(VPackPixelRow(row, row, row, row, row, 1, outChannels, 1, c.Kind, 0, c.SampleType,
                                c.Bits, nullptr, nullptr),
                  c.Pack);
    }
}

} // namespace
