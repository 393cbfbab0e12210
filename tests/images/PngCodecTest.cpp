// The PNG codec: round trips of every format PNG holds, the pHYs resolution, the formats that
// are written from a copy, and the failures of damaged files and failing streams.
#include "CodecTestSupport.h"

#include "core/VError.h"
#include "core/VStream.h"
#include "images/VPixelFormatFields.h"
#include "images/VPngFormat.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using codectest::Contents;
using codectest::Find;
using codectest::MutableRow;
using codectest::NewMemoryStream;
using codectest::Row;
using codectest::StreamOver;

// The standard CRC-32 of PNG chunks, so tests can edit a chunk of a written file.
uint32_t Crc32(const uint8_t* data, size_t length) {
    // Bitwise form of the reflected CRC: the register starts as all ones, takes each byte into its
    // low end, shifts right eight times and is inverted at the end. A bit shifted out as 1 folds
    // in the polynomial.
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) {
            crc = (crc & 1) != 0 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
        }
    }
    return ~crc;
}

// Rewrites the CRC of the chunk whose type starts at offset typeAt.
void FixCrc(std::vector<uint8_t>& file, int64_t typeAt) {
    // A chunk is laid out as length (4 bytes), type (4), data, CRC (4), with numbers in big-endian
    // order. So typeAt must be the offset of a type with its length field in front of it.
    const uint8_t* p = file.data() + typeAt - 4;
    const uint32_t length = (uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
    // The CRC covers the type and the data but not the length field, hence 4 + length bytes from
    // the type on.
    const uint32_t crc = Crc32(file.data() + typeAt, 4 + length);
    uint8_t* out = file.data() + typeAt + 4 + length;
    out[0] = static_cast<uint8_t>(crc >> 24);
    out[1] = static_cast<uint8_t>(crc >> 16);
    out[2] = static_cast<uint8_t>(crc >> 8);
    out[3] = static_cast<uint8_t>(crc);
}

// A width x height image of the format whose row bytes follow a pattern that keeps every
// index below paletteLength (when indexed) and touches every bit otherwise.
HVImage PatternImage(VPixelFormat format, uint32_t width, uint32_t height, uint32_t paletteLength,
                     float dpi) {
    // The products wrap to 8 bits in long palettes, which is harmless: the tests only need the
    // same bytes back.
    std::vector<uint8_t> palette;
    for (uint32_t i = 0; i < paletteLength; ++i) {
        palette.push_back(static_cast<uint8_t>(i * 40));
        palette.push_back(static_cast<uint8_t>(255 - i * 30));
        palette.push_back(static_cast<uint8_t>(i * 7 + 1));
    }
    HVImage image = nullptr;
    EXPECT_EQ(VImageCreateEx(format, nullptr, nullptr, palette.empty() ? nullptr : palette.data(),
                             paletteLength, width, height, 0, dpi, dpi, &image),
              V_OK);
    // The failure is already recorded by the EXPECT above; returning null lets the caller stop
    // before it touches the image.
    if (image == nullptr) {
        return nullptr;
    }
    const uint32_t indexBits = VPixelFormatIndexBits(format);
    const uint64_t rowBytes = VPixelFormatRowBytes(format, width);
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = MutableRow(image, y);
        // Clears the full stride, padding included. The indexed branch below ORs its bits in and
        // relies on starting from zero.
        std::memset(row, 0, image->Stride);
        if (indexBits != 0) {
            for (uint32_t x = 0; x < width; ++x) {
                // The shift by 3 per row makes neighbouring rows differ. An indexed format needs a
                // paletteLength above 0 here, since it is the divisor.
                const uint32_t index = (x + 3 * y) % paletteLength;
                const uint32_t bit = x * indexBits;
                // Puts the index at its place counted from the high bit. With 4 index bits, x = 0
                // is shifted by 4 into the high nibble and x = 1 (bit 4) by 0 into the low one.
                // Widths of 1, 2, 4 and 8 bits do not straddle a byte.
                row[bit / 8] |= static_cast<uint8_t>(index << (8 - indexBits - bit % 8));
            }
        } else {
            for (uint64_t i = 0; i < rowBytes; ++i) {
                row[i] = static_cast<uint8_t>(i * 37 + y * 101 + 5);
            }
            // Sub-byte rows: bits past the last pixel are padding, not written by the reader.
            const uint64_t bits = VPixelFormatPixelBits(format) * uint64_t{width};
            if (bits % 8 != 0) {
                // Keeps only the used high bits of the last byte: 13 one-bit pixels leave 5 in it,
                // and 0xFF << 3 gives the mask 0xF8.
                row[rowBytes - 1] &= static_cast<uint8_t>(0xFF << (8 - bits % 8));
            }
        }
    }
    return image;
}

// Writes the image to a memory stream at compression level 6 and returns the file. A failed save
// is recorded but does not stop the test, so the caller may then get a partial or empty file.
std::vector<uint8_t> Save(const VImage* image, uint32_t interlace = 0) {
    VStream* stream = NewMemoryStream();
    const VPngSaveOptions options = {interlace, 6};
    EXPECT_EQ(VPngSaveImageEx(image, &options, stream), V_OK);
    std::vector<uint8_t> bytes = Contents(stream);
    VStreamFree(stream);
    return bytes;
}

// Returns the result instead of checking it, so the damage tests can use it as well. The stream is
// freed on success and failure alike; an image that was read belongs to the caller.
VResult Load(const std::vector<uint8_t>& bytes, HVImage* ppImage) {
    VStream* stream = StreamOver(bytes);
    const VResult result = VPngFormatRead(stream, nullptr, ppImage, &VPngFormat);
    VStreamFree(stream);
    return result;
}

// Compares the pixels of two rows, not the padding bits after the last one: readers leave
// those as the new image's memory had them.
void ExpectSamePixels(const VImage* a, const VImage* b) {
    // A failing ASSERT leaves only this helper, not the test that called it. The sizes must agree
    // first because the loops below use a's size for both images.
    ASSERT_EQ(a->Width, b->Width);
    ASSERT_EQ(a->Height, b->Height);
    const uint64_t bits = VPixelFormatPixelBits(a->PixelFormat) * uint64_t{a->Width};
    const uint64_t whole = bits / 8;
    // The bits % 8 high bits of the last byte: for 13 bits, 0xFF00 >> 5 is 0x7F8, whose low byte
    // is 0xF8. For whole-byte rows the mask is 0 and the byte at index whole, which lies past the
    // pixels, is not read.
    const uint8_t lastMask = static_cast<uint8_t>(0xFF00 >> (bits % 8));
    for (uint32_t y = 0; y < a->Height; ++y) {
        ASSERT_EQ(std::memcmp(Row(a, y), Row(b, y), whole), 0) << "row " << y;
        if (bits % 8 != 0) {
            ASSERT_EQ(Row(a, y)[whole] & lastMask, Row(b, y)[whole] & lastMask) << "row " << y;
        }
    }
}

// One parameter set of the round trip. PaletteLength is 0 for formats without an index, which
// makes PatternImage pass no palette and skips the palette comparison. Interlace goes to Save
// unchanged.
struct RoundTripCase {
    VPixelFormat Format;
    uint32_t PaletteLength;
    uint32_t Interlace;
};

class PngRoundTripTest : public testing::TestWithParam<RoundTripCase> {};

TEST_P(PngRoundTripTest, ReadsBackWhatWasWrittenAt500Dpi) {
    const RoundTripCase c = GetParam();
    HVImage image = PatternImage(c.Format, 13, 5, c.PaletteLength, 500);
    ASSERT_NE(image, nullptr);
    const std::vector<uint8_t> file = Save(image, c.Interlace);
    // pHYs: 19685 pixels per metre both ways, unit metre.
    const int64_t phys = Find(file, "pHYs");
    ASSERT_GE(phys, 0);
    const uint8_t expected[9] = {0x00, 0x00, 0x4C, 0xE5, 0x00, 0x00, 0x4C, 0xE5, 0x01};
    // Skips the 4 type bytes to reach the chunk's data: two 4-byte densities and the unit byte.
    EXPECT_EQ(std::memcmp(file.data() + phys + 4, expected, 9), 0);

    HVImage read = nullptr;
    ASSERT_EQ(Load(file, &read), V_OK);
    EXPECT_EQ(read->PixelFormat, c.Format);
    EXPECT_EQ(read->HorzResolution, 500.0f);
    EXPECT_EQ(read->VertResolution, 500.0f);
    ExpectSamePixels(image, read);
    EXPECT_EQ(read->PaletteLength, c.PaletteLength);
    // Images without a palette have nothing to compare, so the pointers are not touched.
    if (c.PaletteLength != 0) {
        EXPECT_EQ(std::memcmp(read->Palette, image->Palette, 3 * c.PaletteLength), 0);
    }
    VImageFree(read);
    VImageFree(image);
}

// The palettes of 3, 5 and 200 entries are shorter than their index sizes allow, so the reader
// must return the stored count and not the full 4, 16 or 256. The last three cases repeat a
// sub-byte, a 16-bit and an indexed format with interlacing on.
INSTANTIATE_TEST_SUITE_P(Formats, PngRoundTripTest,
                         testing::Values(RoundTripCase{V_PIXEL_FORMAT_GRAYSCALE_1, 0, 0},
                                         RoundTripCase{V_PIXEL_FORMAT_GRAYSCALE_2, 0, 0},
                                         RoundTripCase{V_PIXEL_FORMAT_GRAYSCALE_4, 0, 0},
                                         RoundTripCase{V_PIXEL_FORMAT_GRAYSCALE_8, 0, 0},
                                         RoundTripCase{V_PIXEL_FORMAT_GRAYSCALE_16, 0, 0},
                                         RoundTripCase{0x302101, 0, 0},
                                         RoundTripCase{0x402101, 0, 0},
                                         RoundTripCase{V_PIXEL_FORMAT_RGB_24, 0, 0},
                                         RoundTripCase{V_PIXEL_FORMAT_RGB_48, 0, 0},
                                         RoundTripCase{V_PIXEL_FORMAT_RGBA_32, 0, 0},
                                         RoundTripCase{V_PIXEL_FORMAT_RGBA_64, 0, 0},
                                         RoundTripCase{V_PIXEL_FORMAT_INDEXED_1, 2, 0},
                                         RoundTripCase{V_PIXEL_FORMAT_INDEXED_2, 3, 0},
                                         RoundTripCase{V_PIXEL_FORMAT_INDEXED_4, 5, 0},
                                         RoundTripCase{V_PIXEL_FORMAT_INDEXED_8, 200, 0},
                                         RoundTripCase{V_PIXEL_FORMAT_GRAYSCALE_4, 0, 1},
                                         RoundTripCase{V_PIXEL_FORMAT_RGB_48, 0, 1},
                                         RoundTripCase{V_PIXEL_FORMAT_INDEXED_4, 5, 1}));

TEST(PngCodecTest, SixteenBitSampleKeepsItsValueAndTheImageIsUnchanged) {
    const uint16_t samples[3] = {0x1234, 0xFFFE, 0x0001};
    HVImage image = nullptr;
    ASSERT_EQ(VImageCreateFromData(V_PIXEL_FORMAT_GRAYSCALE_16, 3, 1, 0, 0, 0, 6, samples, &image),
              V_OK);
    const std::vector<uint8_t> file = Save(image);
    // PNG stores 16-bit samples high byte first. Reordering the bytes in the image's own memory
    // would show up here, after the save.
    EXPECT_EQ(std::memcmp(image->Planes[0], samples, 6), 0);
    // No resolution, no pHYs.
    EXPECT_LT(Find(file, "pHYs"), 0);
    HVImage read = nullptr;
    ASSERT_EQ(Load(file, &read), V_OK);
    EXPECT_EQ(read->PixelFormat, V_PIXEL_FORMAT_GRAYSCALE_16);
    EXPECT_EQ(std::memcmp(read->Planes[0], samples, 6), 0);
    EXPECT_EQ(read->HorzResolution, 0.0f);
    VImageFree(read);
    VImageFree(image);
}

// A round trip alone cannot prove the byte order, since a writer and a reader that both left out
// the swap would still agree. So this test looks for the sample in the file itself.
TEST(PngCodecTest, FileInBigEndianOrder) {
    // An uncompressed, unfiltered file shows the sample bytes in the stream.
    const uint16_t sample = 0x1234;
    HVImage image = nullptr;
    ASSERT_EQ(VImageCreateFromData(V_PIXEL_FORMAT_GRAYSCALE_16, 1, 1, 0, 0, 0, 2, &sample, &image),
              V_OK);
    VStream* stream = NewMemoryStream();
    // Level 0 makes zlib store the data uncompressed, which is what lets the search below find it.
    ASSERT_EQ(VPngSaveImage(image, 0, stream), V_OK);
    const std::vector<uint8_t> file = Contents(stream);
    // Stored deflate block: filter byte 0 then the sample as 12 34.
    const std::string raw("\x00\x12\x34", 3);
    // The explicit length 3 of raw matters: without it the string would end at its leading zero
    // byte.
    EXPECT_GE(Find(file, raw), 0);
    VStreamFree(stream);
    VImageFree(image);
}

TEST(PngCodecTest, PhysInOtherUnitsReadsAsZero) {
    HVImage image = PatternImage(V_PIXEL_FORMAT_GRAYSCALE_8, 4, 4, 0, 500);
    std::vector<uint8_t> file = Save(image);
    const int64_t phys = Find(file, "pHYs");
    ASSERT_GE(phys, 0);
    // The unit byte follows the 4 type bytes and two 4-byte densities, so it is at offset 12 from
    // the type. Unit 0 means the densities only give an aspect ratio, so no dpi can be derived.
    file[phys + 12] = 0;
    // Without a matching CRC the edited chunk would count as damaged and the unit would not be
    // what is tested.
    FixCrc(file, phys);
    HVImage read = nullptr;
    ASSERT_EQ(Load(file, &read), V_OK);
    EXPECT_EQ(read->HorzResolution, 0.0f);
    EXPECT_EQ(read->VertResolution, 0.0f);
    // Freed before the next Load stores a new image in the same variable.
    VImageFree(read);

    // 2835 pixels per metre is 72.01 dpi: hundredths, rounded.
    file[phys + 12] = 1;
    // 0x0B13 is 2835 across, and 2835 * 0.0254 = 72.009, which rounds to 72.01. The vertical
    // density is the largest 32-bit value, about 109 million dpi; floats of that size are 8 apart,
    // hence the wide tolerance in its check.
    const uint8_t ppm[8] = {0, 0, 0x0B, 0x13, 0xFF, 0xFF, 0xFF, 0xFF};
    std::memcpy(file.data() + phys + 4, ppm, 8);
    FixCrc(file, phys);
    ASSERT_EQ(Load(file, &read), V_OK);
    EXPECT_FLOAT_EQ(read->HorzResolution, 72.01f);
    // The largest density pHYs can state does not overflow on the way.
    EXPECT_NEAR(read->VertResolution, 4294967295.0 * 0.0254, 100.0);
    VImageFree(read);
    VImageFree(image);
}

// libpng leaves the bits after a sub-byte row's last pixel as it finds them; the reader
// clears the plane first, so those bits never carry what the memory held before (an image
// read and saved again would otherwise write them into the new file).
TEST(PngCodecTest, BitsAfterTheLastPixelOfSubByteRowsAreZero) {
    for (const uint32_t interlace : {0u, 1u}) {
        HVImage image = PatternImage(V_PIXEL_FORMAT_GRAYSCALE_1, 3, 37, 0, 500);
        ASSERT_NE(image, nullptr);
        const std::vector<uint8_t> file = Save(image, interlace);
        // Worked out before the image is freed, because both factors are read from it. The 64-bit
        // factor keeps the product from wrapping.
        const uint64_t planeBytes = uint64_t{image->Stride} * image->Height;
        VImageFree(image);
        // Leave a freed block of the plane's size full of ones, where the next plane of that
        // size is likely to come from.
        void* dirty = std::malloc(planeBytes);
        ASSERT_NE(dirty, nullptr);
        std::memset(dirty, 0xFF, planeBytes);
        std::free(dirty);
        HVImage read = nullptr;
        ASSERT_EQ(Load(file, &read), V_OK);
        for (uint32_t y = 0; y < read->Height; ++y) {
            // Three 1-bit pixels use the top three bits of the row's byte; 0x1F selects the five
            // bits after them.
            EXPECT_EQ(Row(read, y)[0] & 0x1F, 0) << "row " << y << " interlace " << interlace;
        }
        VImageFree(read);
    }
}

// PNG has no signed samples, so the range is moved up by 32768: -32768 becomes 0, 0 becomes 0x8000
// and 32767 becomes 0xFFFF. The last memcmp shows that this happens outside the source image.
TEST(PngCodecTest, SignedSamplesAreWrittenUnsigned) {
    const int16_t samples[3] = {-32768, 0, 32767};
    HVImage image = nullptr;
    ASSERT_EQ(VImageCreateFromData(0x411001, 3, 1, 0, 0, 0, 6, samples, &image), V_OK);
    HVImage read = nullptr;
    ASSERT_EQ(Load(Save(image), &read), V_OK);
    EXPECT_EQ(read->PixelFormat, V_PIXEL_FORMAT_GRAYSCALE_16);
    const uint16_t* values = static_cast<const uint16_t*>(read->Planes[0]);
    EXPECT_EQ(values[0], 0x0000);
    EXPECT_EQ(values[1], 0x8000);
    EXPECT_EQ(values[2], 0xFFFF);
    EXPECT_EQ(std::memcmp(image->Planes[0], samples, 6), 0);
    VImageFree(read);
    VImageFree(image);
}

// Each of these formats has to be converted before it can be written, and the format read back
// shows the target chosen. The 16-bit palette case comes back as direct RGB, not as an indexed
// image. Only the formats are compared, not the pixels.
TEST(PngCodecTest, FormatsWrittenThroughACopy) {
    struct Case {
        VPixelFormat Format;
        VPixelFormat Read;
    };
    const Case cases[] = {
        {V_PIXEL_FORMAT_PRGBA_32, V_PIXEL_FORMAT_RGBA_32},
        {0x10303003, V_PIXEL_FORMAT_RGB_24},    // planar RGB
        {0x4403003, V_PIXEL_FORMAT_RGB_24},     // 16-bit palette entries
        {0x311001, V_PIXEL_FORMAT_GRAYSCALE_8}, // signed 8-bit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Format);
        HVImage image = nullptr;
        ASSERT_EQ(VImageCreate(c.Format, 3, 2, 0, 0, 0, &image), V_OK);
        for (uint32_t p = 0; p < VPixelFormatPlaneCount(c.Format); ++p) {
            // Gives the planes defined contents before saving; for the indexed case that means
            // index 0 throughout. The stride applies to each plane of a planar image.
            std::memset(image->Planes[p], 0, uint64_t{image->Stride} * image->Height);
        }
        HVImage read = nullptr;
        ASSERT_EQ(Load(Save(image), &read), V_OK);
        EXPECT_EQ(read->PixelFormat, c.Read);
        VImageFree(read);
        VImageFree(image);
    }
}

// A minimum colour of its own must not send an indexed image through the conversion to direct
// colour. The exact index bytes and the palette length of 2 must survive.
TEST(PngCodecTest, IndexedImageWithOwnRangeStaysIndexed) {
    const uint8_t palette[6] = {10, 10, 10, 250, 250, 250};
    const uint8_t grey[3] = {10, 10, 10};
    HVImage image = nullptr;
    ASSERT_EQ(
        VImageCreateEx(V_PIXEL_FORMAT_INDEXED_8, grey, nullptr, palette, 2, 4, 1, 0, 0, 0, &image),
        V_OK);
    const uint8_t indexes[4] = {0, 1, 1, 0};
    std::memcpy(image->Planes[0], indexes, 4);
    HVImage read = nullptr;
    ASSERT_EQ(Load(Save(image), &read), V_OK);
    EXPECT_EQ(read->PixelFormat, V_PIXEL_FORMAT_INDEXED_8);
    EXPECT_EQ(read->PaletteLength, 2u);
    EXPECT_EQ(std::memcmp(read->Planes[0], indexes, 4), 0);
    VImageFree(read);
    VImageFree(image);
}

TEST(PngCodecTest, HeaderOnlyReportsTheSize) {
    HVImage image = PatternImage(V_PIXEL_FORMAT_RGB_24, 9, 4, 0, 0);
    VStream* stream = StreamOver(Save(image));
    uint32_t size[2] = {0, 0};
    // Starting from the sentinel proves that the call itself stores null when only the header is
    // asked for. A variable that began as null would pass even if it were left alone.
    HVImage read = codectest::Sentinel();
    ASSERT_EQ(VPngLoadImage(stream, 0, size, 1, &read), V_OK);
    EXPECT_EQ(read, nullptr);
    EXPECT_EQ(size[0], 9u);
    EXPECT_EQ(size[1], 4u);
    VStreamFree(stream);
    VImageFree(image);
}

TEST(PngCodecTest, DamagedFilesGiveFailedWithDefaultText) {
    HVImage image = PatternImage(V_PIXEL_FORMAT_RGB_24, 40, 30, 0, 0);
    const std::vector<uint8_t> file = Save(image);
    const int64_t idat = Find(file, "IDAT");
    ASSERT_GE(idat, 0);
    std::vector<uint8_t> badCrc = file;
    // Offset 6 from the type is the third data byte of IDAT. Changing it without calling FixCrc
    // leaves the stored CRC wrong.
    badCrc[idat + 6] ^= 0x55;
    std::vector<uint8_t> badSignature = file;
    // Replaces the P of the PNG signature.
    badSignature[1] = 'X';
    const std::vector<std::vector<uint8_t>> damaged = {
        {},
        std::vector<uint8_t>(file.begin(), file.begin() + 8),
        std::vector<uint8_t>(file.begin(), file.begin() + idat + 20),
        badCrc,
        badSignature,
    };
    // The cases are an empty file, the 8-byte signature alone, a file cut 16 bytes into the IDAT
    // data, a wrong CRC and a wrong signature. Each must fail in the same way, leave the caller's
    // variable untouched and report the library's default text, not a message from libpng.
    for (size_t i = 0; i < damaged.size(); ++i) {
        SCOPED_TRACE(i);
        HVImage read = codectest::Sentinel();
        EXPECT_EQ(Load(damaged[i], &read), V_E_FAILED);
        EXPECT_EQ(read, codectest::Sentinel());
        ASSERT_NE(verror_internal::Current(), nullptr);
        EXPECT_EQ(verror_internal::Current()->Code, V_E_FAILED);
        EXPECT_EQ(std::u16string(verror_internal::Current()->Message),
                  std::u16string(VErrorGetDefaultMessage(V_E_FAILED)));
    }
    VImageFree(image);
}

// The file with a chunk of the type and data put in before IDAT, its length field the given
// one (the data's own length unless told otherwise).
std::vector<uint8_t> WithChunkBeforeIdat(const std::vector<uint8_t>& file, const char* type,
                                         const std::vector<uint8_t>& data,
                                         int64_t statedLength = -1) {
    const int64_t idat = Find(file, "IDAT");
    std::vector<uint8_t> chunk;
    // A statedLength of 0 or more replaces only the length field. The data and the CRC below still
    // follow the real size, so the chunk can claim more bytes than it has.
    const auto length = static_cast<uint32_t>(statedLength < 0 ? data.size() : statedLength);
    for (int shift = 24; shift >= 0; shift -= 8) {
        chunk.push_back(static_cast<uint8_t>(length >> shift));
    }
    chunk.insert(chunk.end(), type, type + 4);
    chunk.insert(chunk.end(), data.begin(), data.end());
    // Skips the length field just written, because the CRC starts at the type.
    const uint32_t crc = Crc32(chunk.data() + 4, 4 + data.size());
    for (int shift = 24; shift >= 0; shift -= 8) {
        chunk.push_back(static_cast<uint8_t>(crc >> shift));
    }
    // idat points at the type, so the IDAT chunk begins 4 bytes earlier with its length field. The
    // new chunk goes in there, and the file must contain an IDAT for the offsets to hold.
    std::vector<uint8_t> out(file.begin(), file.begin() + (idat - 4));
    out.insert(out.end(), chunk.begin(), chunk.end());
    out.insert(out.end(), file.begin() + (idat - 4), file.end());
    return out;
}

// Ancillary chunks other than pHYs are passed over unread: damaged text, profile and
// transparency chunks change nothing, and a text chunk that claims 2 GB fails at once without
// the reader taking that much memory.
TEST(PngCodecTest, AncillaryChunksArePassedOver) {
    HVImage image = PatternImage(V_PIXEL_FORMAT_GRAYSCALE_8, 12, 5, 0, 0);
    const std::vector<uint8_t> file = Save(image);
    // The chunks get correct CRCs, so only their contents are wrong: this text has no zero byte
    // after its keyword, the profile and the compressed text hold no valid zlib data, and tRNS has
    // 9 bytes where a greyscale image takes 2. Each call inserts directly before IDAT, so the
    // chunks stand in the order they are added.
    std::vector<uint8_t> noisy = WithChunkBeforeIdat(file, "tEXt", {'n', 'o', ' ', 'k', 'e', 'y'});
    noisy = WithChunkBeforeIdat(noisy, "iCCP", {'p', 0, 0, 1, 2, 3, 4});
    noisy = WithChunkBeforeIdat(noisy, "zTXt", {'k', 0, 0, 0xFF, 0xFF});
    noisy = WithChunkBeforeIdat(noisy, "tRNS", {0, 1, 2, 3, 4, 5, 6, 7, 8});
    HVImage read = nullptr;
    ASSERT_EQ(Load(noisy, &read), V_OK);
    ExpectSamePixels(read, image);
    EXPECT_EQ(read->HorzResolution, image->HorzResolution);
    VImageFree(read);

    // 0x7FFFFFF0 is just below the largest length PNG allows, so the number itself is legal; the
    // file simply ends long before that many bytes.
    const std::vector<uint8_t> huge = WithChunkBeforeIdat(file, "tEXt", {'k', 0, 'v'}, 0x7FFFFFF0);
    read = codectest::Sentinel();
    EXPECT_EQ(Load(huge, &read), V_E_FAILED);
    EXPECT_EQ(read, codectest::Sentinel());
    VImageFree(image);
}

// Separates the kinds of failure by their codes: V_E_ARGUMENT_NULL for missing arguments,
// V_E_NOT_SUPPORTED for channels that are not colours, and V_E_FAILED for a full stream, an index
// into RGBA entries or a refused compression level.
TEST(PngCodecTest, WriteFailures) {
    HVImage image = PatternImage(V_PIXEL_FORMAT_GRAYSCALE_8, 16, 16, 0, 0);
    VPngSaveOptions options = {0, 6};
    // A stream that ends after 20 bytes.
    uint8_t small[20];
    VStream* full = nullptr;
    ASSERT_EQ(VMemoryStreamCreateFromBuffer(small, sizeof small, &full), V_OK);
    // The 8-byte signature fits in the 20 bytes, but the 25-byte header chunk after it does not,
    // so writing fails before the first pixel.
    EXPECT_EQ(VPngSaveImageEx(image, &options, full), V_E_FAILED);
    VStreamFree(full);

    VStream* stream = NewMemoryStream();
    uint32_t canSave = 0;
    EXPECT_EQ(VPngSaveImageEx(image, &options, nullptr), V_E_ARGUMENT_NULL);
    EXPECT_EQ(VPngSaveImageEx(nullptr, &options, stream), V_E_ARGUMENT_NULL);
    EXPECT_EQ(VPngSaveImageEx(image, nullptr, stream), V_E_ARGUMENT_NULL);
    EXPECT_EQ(VPngSaveImage(nullptr, 6, stream), V_E_ARGUMENT_NULL);
    EXPECT_EQ(VPngCanSaveImage(image, &options, nullptr), V_E_ARGUMENT_NULL);
    // canSave started at 0, so the 1 checked next was stored by this call.
    EXPECT_EQ(VPngCanSaveImage(image, &options, &canSave), V_OK);
    EXPECT_EQ(canSave, 1u);
    // An index into RGBA entries has no PNG colour type.
    HVImage rgbaIndexed = nullptr;
    ASSERT_EQ(VImageCreate(V_PIXEL_FORMAT_INDEXED_ALPHA_8, 2, 2, 0, 0, 0, &rgbaIndexed), V_OK);
    std::memset(rgbaIndexed->Planes[0], 0, uint64_t{rgbaIndexed->Stride} * 2);
    EXPECT_EQ(VPngSaveImageEx(rgbaIndexed, &options, stream), V_E_FAILED);
    // Channels without a colour meaning.
    HVImage other = nullptr;
    ASSERT_EQ(VImageCreate(0x301000, 2, 2, 0, 0, 0, &other), V_OK);
    EXPECT_EQ(VPngSaveImageEx(other, &options, stream), V_E_NOT_SUPPORTED);
    // A compression level zlib refuses.
    options.CompressionLevel = 10;
    // zlib accepts levels up to 9. The same image and options with level 6 were reported as
    // savable above, so the level is what makes this fail.
    EXPECT_EQ(VPngSaveImageEx(image, &options, stream), V_E_FAILED);
    VImageFree(other);
    VImageFree(rgbaIndexed);
    VStreamFree(stream);
    VImageFree(image);
}

// The stream is empty and there is nothing to decode, so these results come from the argument
// checks alone.
TEST(PngCodecTest, ReadArguments) {
    VStream* stream = StreamOver({});
    HVImage read = nullptr;
    EXPECT_EQ(VPngLoadImage(nullptr, 0, nullptr, 0, &read), V_E_ARGUMENT_NULL);
    EXPECT_EQ(VPngLoadImage(stream, 0, nullptr, 0, nullptr), V_E_ARGUMENT_NULL);
    VStreamFree(stream);
}

// Wrapping the names in std::u16string compares their text; comparing the raw pointers would
// compare addresses.
TEST(PngCodecTest, DescriptorNamesTheFormat) {
    EXPECT_EQ(std::u16string(VPngFormat.Name), u"PNG");
    EXPECT_EQ(std::u16string(VPngFormat.DefaultExtension), u"png");
    EXPECT_EQ(std::u16string(VPngFormat.FileFilter), u"*.png");
    EXPECT_EQ(VPngFormat.CreateState, nullptr);
    EXPECT_EQ(VPngFormat.Reserved, nullptr);
}

} // namespace
