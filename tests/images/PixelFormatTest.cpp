/*
 * Checks the functions that read a packed pixel format code: whether it is valid, what sizes
 * follow from it, and what its smallest and largest pixel values are. The extremes are returned in
 * a newly allocated block that the caller frees, and the helper Extreme turns it into a byte
 * vector so the tests can compare plain bytes. The comparison functions rest on the same defaults,
 * so a format without default extremes fails there too.
 */
#include "images/VPixelFormatFields.h"

#include "core/VError.h"
#include "core/VMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

struct ValidityCase {
    VPixelFormat Format;
    uint32_t Valid;
};

TEST(PixelFormatTest, ValidityFollowsTheFieldRules) {
    // Neighbouring codes isolate one rule each. Bit 28, for planes, is accepted on the
    // three-channel 0x303003 but not on the one-channel 0x301001. The 4-bit 0x201001 has no valid
    // signed form in 0x211001, while the 8-bit 0x311001 is valid. 0xE0301001 shows that the three
    // highest bits don't affect validity.
    const ValidityCase cases[] = {
        {0x301001, 1},   {0x303003, 1},  {0x4303003, 1}, {0x10303003, 1}, {0x305000, 1},
        {0x1001, 1},     {0x401001, 1},  {0x304103, 1},  {0x404203, 1},   {0x1304103, 1},
        {0x10301001, 0}, {0x4301001, 0}, {0x5303003, 0}, {0x2101, 0},     {0x211001, 0},
        {0x503003, 0},   {0x302100, 0},  {0x2001, 0},    {0x302001, 0},   {0x303002, 0},
        {0x300001, 0},   {0x300003, 0},  {0x304303, 0},  {0x1303103, 0},  {0x10304103, 1},
        {0xE0301001, 1}, {0x311001, 1},  {0x1103003, 0},
    };
    for (const ValidityCase& c : cases) {
        // Printed in hexadecimal so that a failing code can be found in the table.
        EXPECT_EQ(VPixelFormatIsValid(c.Format), c.Valid) << std::hex << c.Format;
    }
}

TEST(PixelFormatTest, DerivedQuantities) {
    // Bits are counted per plane: planar RGB gives 8 where interleaved RGB gives 24, and an
    // indexed pixel counts its index. A value, in contrast, is a full colour of 3 bytes even for
    // an indexed format, and a 4-bit sample takes a whole byte.
    EXPECT_EQ(VPixelFormatPixelBits(0x10303003), 8u);
    EXPECT_EQ(VPixelFormatPixelBits(0x303003), 24u);
    EXPECT_EQ(VPixelFormatPixelBits(0x3303003), 4u);
    EXPECT_EQ(VPixelFormatValueSize(0x4303003), 3u);
    EXPECT_EQ(VPixelFormatValueSize(0x201001), 1u);
    EXPECT_EQ(VPixelFormatPaletteCapacity(0x3303003), 16u);
    EXPECT_EQ(VPixelFormatPaletteCapacity(0x301001), 0u);
    // 33 one-bit pixels round up to whole bytes: (33 + 7) / 8 = 5.
    EXPECT_EQ(VPixelFormatRowBytes(0x1001, 33), 5u);
    EXPECT_EQ(VPixelFormatPlaneCount(0x10304103), 4u);
}

std::vector<uint8_t> Extreme(VPixelFormat format, bool isMax, const void* given = nullptr,
                             VResult expected = V_OK) {
    // Starts as null so that the failure branch can check that no block was handed out.
    void* value = nullptr;
    const VResult result = isMax ? VPixelFormatGetMaxValue(&value, given, format)
                                 : VPixelFormatGetMinValue(&value, given, format);
    EXPECT_EQ(result, expected);
    if (V_FAILED(result)) {
        EXPECT_EQ(value, nullptr);
        return {};
    }
    const uint8_t* bytes = static_cast<const uint8_t*>(value);
    // The bytes are copied before the block is freed; its size isn't returned, so it has to be
    // derived from the format.
    std::vector<uint8_t> out(bytes, bytes + VPixelFormatValueSize(format));
    VFree(value);
    return out;
}

std::vector<uint8_t> Words(std::initializer_list<uint16_t> words) {
    std::vector<uint8_t> out(words.size() * 2);
    size_t at = 0;
    for (uint16_t w : words) {
        // Copies in the machine's own byte order, the order in which 16-bit samples lie in memory,
        // so expected values can be written as numbers.
        std::memcpy(out.data() + at, &w, 2);
        at += 2;
    }
    return out;
}

TEST(PixelFormatTest, DefaultExtremes) {
    EXPECT_EQ(Extreme(0x301001, false), std::vector<uint8_t>{0});
    EXPECT_EQ(Extreme(0x301001, true), std::vector<uint8_t>{255});
    EXPECT_EQ(Extreme(0x401001, false), Words({0}));
    EXPECT_EQ(Extreme(0x401001, true), Words({65535}));
    // Signed samples run from -32768 to 32767, which are the bit patterns 0x8000 and 0x7FFF,
    // repeated for each channel.
    EXPECT_EQ(Extreme(0x413003, false), Words({0x8000, 0x8000, 0x8000}));
    EXPECT_EQ(Extreme(0x413003, true), Words({0x7FFF, 0x7FFF, 0x7FFF}));
    EXPECT_EQ(Extreme(0x311001, false), std::vector<uint8_t>{0x80});
    EXPECT_EQ(Extreme(0x311001, true), std::vector<uint8_t>{0x7F});
    EXPECT_EQ(Extreme(0x201001, false), std::vector<uint8_t>{0});
    EXPECT_EQ(Extreme(0x201001, true), std::vector<uint8_t>{15});
    EXPECT_EQ(Extreme(0x4303003, false), (std::vector<uint8_t>{0, 0, 0}));
    EXPECT_EQ(Extreme(0x4303003, true), (std::vector<uint8_t>{255, 255, 255}));
}

TEST(PixelFormatTest, GivenExtremes) {
    // One more than a 4-bit sample can hold, although it fits the byte that carries it. The call
    // must refuse it and leave the same code in the current error record; 15 is the largest
    // accepted value.
    const uint8_t sixteen = 16;
    Extreme(0x201001, true, &sixteen, V_E_ARGUMENT);
    EXPECT_EQ(verror_internal::Current()->Code, V_E_ARGUMENT);
    const uint8_t fifteen = 15;
    EXPECT_EQ(Extreme(0x201001, true, &fifteen), std::vector<uint8_t>{15});
    const uint8_t twoHundred = 200;
    EXPECT_EQ(Extreme(0x301001, true, &twoHundred), std::vector<uint8_t>{200});
    // A given minimum is not ordered against the maximum: inverted ranges are allowed.
    const uint8_t top = 255;
    EXPECT_EQ(Extreme(0x301001, false, &top), std::vector<uint8_t>{255});
}

TEST(PixelFormatTest, FormatsWithoutDefaultsAreNotImplemented) {
    // Signed 4-bit and unsigned 32-bit samples have no default; neither has sample type 2.
    for (VPixelFormat format : {0x211001u, 0x501001u, 0x321001u}) {
        Extreme(format, false, nullptr, V_E_NOT_IMPLEMENTED);
        Extreme(format, true, nullptr, V_E_NOT_IMPLEMENTED);
    }
}

TEST(PixelFormatTest, Comparisons) {
    // 7 is neither answer, so the first check proves that the call stored its result.
    uint32_t result = 7;
    // A null value stands for the default, so it counts as the minimum. VPixelValuesEqual has no
    // such reading of null and refuses it below.
    ASSERT_EQ(VPixelValueIsMin(nullptr, 0x303003, &result), V_OK);
    EXPECT_EQ(result, 1u);
    const uint8_t white[3] = {255, 255, 255};
    // Differs from white in the last byte alone, so a comparison that stopped early would call
    // them equal.
    const uint8_t almost[3] = {255, 255, 254};
    ASSERT_EQ(VPixelValueIsMax(white, 0x303003, &result), V_OK);
    EXPECT_EQ(result, 1u);
    ASSERT_EQ(VPixelValueIsMax(almost, 0x303003, &result), V_OK);
    EXPECT_EQ(result, 0u);
    ASSERT_EQ(VPixelValueIsMin(almost, 0x303003, &result), V_OK);
    EXPECT_EQ(result, 0u);
    ASSERT_EQ(VPixelValuesEqual(white, white, 0x303003, &result), V_OK);
    EXPECT_EQ(result, 1u);
    ASSERT_EQ(VPixelValuesEqual(white, almost, 0x303003, &result), V_OK);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(VPixelValuesEqual(nullptr, white, 0x303003, &result), V_E_ARGUMENT_NULL);
    EXPECT_EQ(std::u16string(verror_internal::Current()->Message), u"pBlock1 is NULL");
    // A value is given, but there is no default minimum to compare it with.
    EXPECT_EQ(VPixelValueIsMin(white, 0x321001, &result), V_E_NOT_IMPLEMENTED);
}

} // namespace
