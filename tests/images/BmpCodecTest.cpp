// The BMP reader and writer, on files built byte by byte and on files the writer makes.
#include "BmpTestSupport.h"
#include "CodecTestSupport.h"
#include "core/VError.h"
#include "core/VMemory.h"
#include "images/VBmpFormat.h"
#include "images/VPixelFormatFields.h"

#include <orvella/VImages.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using bmptest::BmpFields;
using codectest::Contents;
using codectest::Row;
using codectest::StreamOver;

namespace {

// Drives the BMP codec through memory streams and compares results byte by byte. Reader tests
// describe a file in a BmpFields record, let bmptest::File turn it into bytes and pass these to
// Load, which stores the result code and image in a Loaded. Writer tests build an image with
// MakeImage, get the file bytes from a save and check header fields at fixed offsets, or load the
// bytes again. Loaded frees its image when it goes out of scope, while images from MakeImage are
// freed by the test that made them.
struct Loaded {
    VResult Result = 0;
    HVImage Image = nullptr;
    ~Loaded() { VImageFree(Image); }
};

void Load(const std::vector<uint8_t>& bytes, Loaded* out) {
    VStream* stream = StreamOver(bytes);
    // The marker lets the failure branch check that a refused load leaves the caller's handle
    // untouched. It is copied into the Loaded only on success, so the destructor does not try to
    // free the marker.
    HVImage image = codectest::Sentinel();
    out->Result = VBmpLoadImage(stream, 0, nullptr, 0, &image);
    if (out->Result == V_OK) {
        out->Image = image;
    } else {
        EXPECT_EQ(image, codectest::Sentinel());
    }
    VStreamFree(stream);
}

std::vector<uint8_t> Save(const VImage* image, uint32_t layout, uint32_t bottomUp = 1) {
    VStream* stream = codectest::NewMemoryStream();
    const VBmpSaveOptions options{layout, bottomUp};
    // The function returns a value, and GoogleTest's ASSERT macros work only in functions
    // returning void, so a failed save is recorded and the run goes on.
    EXPECT_EQ(VBmpSaveImageEx(image, &options, stream), V_OK);
    std::vector<uint8_t> bytes = Contents(stream);
    VStreamFree(stream);
    return bytes;
}

// Reads a little-endian value. Each byte is widened to unsigned before the shift, because a top
// byte of 0x80 or more shifted by 24 as int would not fit. The caller must ensure that four bytes
// exist at the offset.
uint32_t U32At(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
           uint32_t{b[at + 3]} << 24;
}

HVImage MakeImage(VPixelFormat format, uint32_t width, uint32_t height, float dpi = 0) {
    HVImage image = nullptr;
    EXPECT_EQ(VImageCreate(format, width, height, 0, dpi, dpi, &image), V_OK);
    // Tests write only the samples they care about, and EveryLayoutRoundTrips packs indices with
    // |=, so the rows must start at zero. The product is taken in 64 bits.
    std::memset(image->Planes[0], 0, uint64_t{image->Stride} * height);
    return image;
}

// Pixel (x, y) of an 8-bit-per-sample image, channel c.
uint8_t At(const VImage* image, uint32_t x, uint32_t y, uint32_t c) {
    const uint32_t channels = VPixelFormatChannelCount(image->PixelFormat);
    return Row(image, y)[x * channels + c];
}

} // namespace

TEST(BmpWriterTest, GreyThreeByTwoIsThe1086ByteFile) {
    HVImage image = MakeImage(V_PIXEL_FORMAT_GRAYSCALE_8, 3, 2);
    const uint8_t rows[2][3] = {{1, 2, 3}, {4, 5, 6}};
    for (uint32_t y = 0; y < 2; ++y) {
        std::memcpy(codectest::MutableRow(image, y), rows[y], 3);
    }
    VStream* stream = codectest::NewMemoryStream();
    ASSERT_EQ(VBmpSaveImage(image, stream), V_OK);
    const std::vector<uint8_t> bytes = Contents(stream);
    bmptest::Bytes expected;
    // The pixel data starts at 14 + 40 + 256 * 4 = 1078. Two rows of 3 bytes, each padded to 4,
    // add 8 and give 1086.
    expected.U8('B').U8('M').U32(1086).U16(0).U16(0).U32(1078);
    expected.U32(40).U32(3).U32(2).U16(1).U16(8).U32(0).U32(0).U32(0).U32(0).U32(256).U32(0);
    for (uint32_t i = 0; i < 256; ++i) {
        expected.U8(i).U8(i).U8(i).U8(0);
    }
    // The last image row comes first, and a zero byte fills each row up to four.
    expected.U8(4).U8(5).U8(6).U8(0).U8(1).U8(2).U8(3).U8(0);
    EXPECT_EQ(bytes, expected.Data);
    VStreamFree(stream);
    VImageFree(image);
}

TEST(BmpWriterTest, Layout9WritesRedAs565WithMasksAfterTheHeader) {
    HVImage image = MakeImage(V_PIXEL_FORMAT_RGB_24, 1, 1);
    static_cast<uint8_t*>(image->Planes[0])[0] = 255;
    const std::vector<uint8_t> bytes = Save(image, 9);
    // 14 bytes of file header, 40 of info header, 12 for three masks and 4 for the single 2-byte
    // pixel with its padding. Red 255 becomes 31 << 11 = 0xF800, stored low byte first.
    ASSERT_EQ(bytes.size(), 70u);
    EXPECT_EQ(U32At(bytes, 10), 66u);     // data offset
    EXPECT_EQ(U32At(bytes, 30), 3u);      // compression
    EXPECT_EQ(U32At(bytes, 54), 0xF800u); // red mask
    EXPECT_EQ(U32At(bytes, 58), 0x07E0u);
    EXPECT_EQ(U32At(bytes, 62), 0x001Fu);
    EXPECT_EQ(bytes[66], 0x00);
    EXPECT_EQ(bytes[67], 0xF8);
    VImageFree(image);
}

TEST(BmpWriterTest, ResolutionsAndRowOrder) {
    // 500 / 0.0254 is about 19685.04. A billion dots per inch would be near 3.9e10 per metre, too
    // large for the 32-bit field, and is written as 0, the same as no resolution.
    EXPECT_EQ(VBmpDpiToPixelsPerMetre(500.0f), 19685u);
    EXPECT_EQ(VBmpDpiToPixelsPerMetre(0.0f), 0u);
    EXPECT_EQ(VBmpDpiToPixelsPerMetre(1e9f), 0u);
    EXPECT_NEAR(VBmpPixelsPerMetreToDpi(3780), 96.01f, 1e-4);
    EXPECT_EQ(VBmpPixelsPerMetreToDpi(0), 0.0f);

    HVImage image = MakeImage(V_PIXEL_FORMAT_RGB_24, 1, 2, 500.0f);
    static_cast<uint8_t*>(image->Planes[0])[0] = 10; // first row red 10
    codectest::MutableRow(image, 1)[2] = 20;         // second row blue 20
    const std::vector<uint8_t> up = Save(image, 11, 1);
    const std::vector<uint8_t> down = Save(image, 11, 0);
    EXPECT_EQ(U32At(up, 38), 19685u);
    EXPECT_EQ(U32At(up, 42), 19685u);
    EXPECT_EQ(static_cast<int32_t>(U32At(up, 22)), 2);
    // Top-down order is expressed by a negative height, which is why the field is compared as
    // signed.
    EXPECT_EQ(static_cast<int32_t>(U32At(down, 22)), -2);
    // Blue, green, red in the file; bottom-up starts with the last row.
    EXPECT_EQ((std::vector<uint8_t>(up.begin() + 54, up.end())),
              (std::vector<uint8_t>{20, 0, 0, 0, 0, 0, 10, 0}));
    EXPECT_EQ((std::vector<uint8_t>(down.begin() + 54, down.end())),
              (std::vector<uint8_t>{0, 0, 10, 0, 20, 0, 0, 0}));
    Loaded read;
    Load(down, &read);
    ASSERT_EQ(read.Result, V_OK);
    EXPECT_EQ(At(read.Image, 0, 0, 0), 10);
    EXPECT_EQ(At(read.Image, 0, 1, 2), 20);
    EXPECT_NEAR(read.Image->HorzResolution, 500.0f, 0.01f);
    VImageFree(image);
}

TEST(BmpWriterTest, AlphaLayoutStoresTheComplement) {
    HVImage image = MakeImage(V_PIXEL_FORMAT_RGBA_32, 2, 1);
    uint8_t* p = static_cast<uint8_t*>(image->Planes[0]);
    const uint8_t pixels[8] = {1, 2, 3, 255, 4, 5, 6, 0};
    std::memcpy(p, pixels, 8);
    const std::vector<uint8_t> bytes = Save(image, 14);
    EXPECT_EQ(U32At(bytes, 14), 108u);
    EXPECT_EQ(U32At(bytes, 10), 122u);
    // The file's top byte is 255 minus alpha: the opaque pixel gets 0x00 and the fully transparent
    // one 0xFF. The reader inverts it again, so the round trip below is exact.
    EXPECT_EQ(U32At(bytes, 122), 0x00010203u);
    EXPECT_EQ(U32At(bytes, 126), 0xFF040506u);
    Loaded read;
    Load(bytes, &read);
    ASSERT_EQ(read.Result, V_OK);
    ASSERT_EQ(read.Image->PixelFormat, V_PIXEL_FORMAT_RGBA_32);
    EXPECT_EQ(std::memcmp(read.Image->Planes[0], pixels, 8), 0);
    VImageFree(image);
}

TEST(BmpWriterTest, ChecksAndDefaultLayouts) {
    struct Case {
        VPixelFormat Format;
        uint32_t Layout;
    } cases[] = {
        {V_PIXEL_FORMAT_GRAYSCALE_1, 1},  {V_PIXEL_FORMAT_GRAYSCALE_2, 2},
        {V_PIXEL_FORMAT_GRAYSCALE_4, 2},  {V_PIXEL_FORMAT_GRAYSCALE_8, 3},
        {V_PIXEL_FORMAT_GRAYSCALE_16, 3}, {V_PIXEL_FORMAT_INDEXED_1, 1},
        {V_PIXEL_FORMAT_INDEXED_4, 2},    {V_PIXEL_FORMAT_INDEXED_8, 3},
        {V_PIXEL_FORMAT_RGB_24, 11},      {V_PIXEL_FORMAT_RGB_48, 11},
        {V_PIXEL_FORMAT_RGBA_32, 14},     {V_PIXEL_FORMAT_INDEXED_ALPHA_8, 14},
    };
    for (const Case& c : cases) {
        HVImage image = MakeImage(c.Format, 2, 2);
        uint32_t layout = 0;
        EXPECT_EQ(VBmpGetDefaultLayout(image, 0, &layout), V_OK);
        EXPECT_EQ(layout, c.Layout) << std::hex << c.Format;
        // With the second argument set to 1, the answer is layout 11 for each format in the table,
        // including those with alpha.
        EXPECT_EQ(VBmpGetDefaultLayout(image, 1, &layout), V_OK);
        EXPECT_EQ(layout, 11u);
        VImageFree(image);
    }
    HVImage rgb = MakeImage(V_PIXEL_FORMAT_RGB_24, 2, 2);
    HVImage indexed4 = MakeImage(V_PIXEL_FORMAT_INDEXED_4, 2, 2);
    VStream* stream = codectest::NewMemoryStream();
    uint32_t canSave = 7;
    // These layout numbers are refused as arguments. That differs from a known layout that does
    // not suit the image, as with layout 3 below, where the query succeeds and answers 0 but the
    // save itself fails.
    for (uint32_t layout : {0u, 4u, 5u, 6u, 15u}) {
        const VBmpSaveOptions options{layout, 1};
        EXPECT_EQ(VBmpCanSaveImage(rgb, &options, 0, &canSave), V_E_ARGUMENT);
    }
    VBmpSaveOptions options{3, 1};
    EXPECT_EQ(VBmpCanSaveImage(rgb, &options, 0, &canSave), V_OK);
    EXPECT_EQ(canSave, 0u);
    EXPECT_EQ(VBmpSaveImageEx(rgb, &options, stream), V_E_ARGUMENT);
    options = {1, 1};
    EXPECT_EQ(VBmpSaveImageEx(indexed4, &options, stream), V_E_ARGUMENT);
    options = {2, 1};
    EXPECT_EQ(VBmpSaveImageEx(indexed4, &options, stream), V_OK);
    // The row order field takes 0 or 1; a value of 2 is refused even though layout 11 suits the
    // image.
    options = {11, 2};
    EXPECT_EQ(VBmpSaveImageEx(rgb, &options, stream), V_E_ARGUMENT);
    // The same image and layout give 0 or 1 depending on the third argument, so a caller must pass
    // the same value it will act on.
    options = {14, 1};
    EXPECT_EQ(VBmpCanSaveImage(rgb, &options, 1, &canSave), V_OK);
    EXPECT_EQ(canSave, 0u);
    EXPECT_EQ(VBmpCanSaveImage(rgb, &options, 0, &canSave), V_OK);
    EXPECT_EQ(canSave, 1u);
    EXPECT_EQ(VBmpSaveImageEx(rgb, nullptr, stream), V_E_ARGUMENT_NULL);
    EXPECT_EQ(VBmpSaveImageEx(rgb, &options, nullptr), V_E_ARGUMENT_NULL);
    EXPECT_EQ(VBmpSaveImage(nullptr, stream), V_E_ARGUMENT_NULL);
    // A stream that cannot take the file passes its code on.
    uint8_t small[20];
    VStream* fixed = nullptr;
    ASSERT_EQ(VMemoryStreamCreateFromBuffer(small, sizeof(small), &fixed), V_OK);
    EXPECT_LT(VBmpSaveImage(rgb, fixed), 0);
    VStreamFree(fixed);
    VStreamFree(stream);
    VImageFree(rgb);
    VImageFree(indexed4);
}

// Every layout written and read back keeps the pixels to its precision.
TEST(BmpWriterTest, EveryLayoutRoundTrips) {
    struct Case {
        uint32_t Layout;
        VPixelFormat Source;
        uint32_t Bits; // precision per colour channel
    } cases[] = {
        {1, V_PIXEL_FORMAT_INDEXED_1, 8}, {2, V_PIXEL_FORMAT_INDEXED_4, 8},
        {3, V_PIXEL_FORMAT_INDEXED_8, 8}, {3, V_PIXEL_FORMAT_GRAYSCALE_8, 8},
        {7, V_PIXEL_FORMAT_RGB_24, 5},    {8, V_PIXEL_FORMAT_RGB_24, 5},
        {9, V_PIXEL_FORMAT_RGB_24, 5},    {10, V_PIXEL_FORMAT_RGBA_32, 5},
        {11, V_PIXEL_FORMAT_RGB_24, 8},   {12, V_PIXEL_FORMAT_RGB_24, 8},
        {13, V_PIXEL_FORMAT_RGB_24, 8},   {14, V_PIXEL_FORMAT_RGBA_32, 8},
    };
    // Seven pixels leave the last byte partly used at 1 and 4 bits per pixel and call for row
    // padding in most layouts.
    const uint32_t width = 7;
    const uint32_t height = 3;
    for (const Case& c : cases) {
        for (uint32_t bottomUp = 0; bottomUp < 2; ++bottomUp) {
            SCOPED_TRACE(testing::Message() << "layout " << c.Layout << " bottomUp " << bottomUp);
            HVImage image = MakeImage(c.Source, width, height);
            const uint32_t indexBits = VPixelFormatIndexBits(c.Source);
            for (uint32_t y = 0; y < height; ++y) {
                uint8_t* row = codectest::MutableRow(image, y);
                for (uint32_t x = 0; x < width; ++x) {
                    const uint32_t v = 37 * x + 91 * y + 11;
                    if (indexBits != 0) {
                        const uint32_t index = v % image->PaletteLength;
                        const uint32_t perByte = 8 / indexBits;
                        // The leftmost pixel sits in the highest bits: at 4 bits, x = 0 shifts by
                        // 4 and x = 1 by 0; at 1 bit, x = 0 shifts by 7.
                        const uint32_t shift = 8 - indexBits * (x % perByte + 1);
                        row[x / perByte] |= static_cast<uint8_t>(index << shift);
                    } else {
                        const uint32_t channels = VPixelFormatChannelCount(c.Source);
                        for (uint32_t k = 0; k < channels; ++k) {
                            // The product wraps to 8 bits, and the factor differs by channel so
                            // that exchanged channels are noticed. At the first pixel v is 11,
                            // giving 33, 44 and 55.
                            row[x * channels + k] = static_cast<uint8_t>(v * (k + 3));
                        }
                    }
                }
            }
            Loaded read;
            Load(Save(image, c.Layout, bottomUp), &read);
            ASSERT_EQ(read.Result, V_OK);
            // Both sides as 8-bit RGBA for the comparison.
            HVImage expected = nullptr;
            HVImage actual = nullptr;
            // The format read back may differ from the source, as grey comes back indexed, so both
            // images are brought to a common format before comparing.
            ASSERT_EQ(VImageConvert(V_PIXEL_FORMAT_RGBA_32, 0, image, &expected), V_OK);
            ASSERT_EQ(VImageConvert(V_PIXEL_FORMAT_RGBA_32, 0, read.Image, &actual), V_OK);
            const bool alpha = c.Layout == 10 || c.Layout == 14;
            for (uint32_t y = 0; y < height; ++y) {
                for (uint32_t x = 0; x < width; ++x) {
                    for (uint32_t k = 0; k < 4; ++k) {
                        const uint32_t bits = k == 3 ? (c.Layout == 10 ? 1 : 8) : c.Bits;
                        if (k == 3 && !alpha) {
                            continue;
                        }
                        // Only the bits the layout can store must agree. At 5 bits the shift is 3,
                        // so 33 and 39 count as equal while 33 and 40 do not. Alpha is compared at
                        // 1 bit for layout 10 and at 8 bits for layout 14.
                        const uint32_t drop = 8 - bits;
                        EXPECT_EQ(At(actual, x, y, k) >> drop, At(expected, x, y, k) >> drop)
                            << x << "," << y << " channel " << k;
                    }
                }
            }
            VImageFree(expected);
            VImageFree(actual);
            VImageFree(image);
        }
    }
}

TEST(BmpReaderTest, Rle8Example) {
    BmpFields s;
    s.Width = 4;
    s.Height = 2;
    s.Compression = 1;
    s.ColorsUsed = 16;
    s.Palette = bmptest::GreyPalette(16, 4);
    // A run of three 7s, end of line, a run of two 9s, end of data. The first decoded row is the
    // bottom one, and pixels no run reaches stay 0.
    s.Pixels = {0x03, 0x07, 0x00, 0x00, 0x02, 0x09, 0x00, 0x01};
    s.ImageSize = 8;
    Loaded read;
    Load(bmptest::File(s), &read);
    ASSERT_EQ(read.Result, V_OK);
    EXPECT_EQ(read.Image->PixelFormat, V_PIXEL_FORMAT_INDEXED_8);
    EXPECT_EQ((std::vector<uint8_t>(Row(read.Image, 1), Row(read.Image, 1) + 4)),
              (std::vector<uint8_t>{7, 7, 7, 0}));
    EXPECT_EQ((std::vector<uint8_t>(Row(read.Image, 0), Row(read.Image, 0) + 4)),
              (std::vector<uint8_t>{9, 9, 0, 0}));
    // The loaded image stores three bytes per palette entry, although the file has four, so entry
    // 5 starts at byte 15.
    EXPECT_EQ(static_cast<uint8_t*>(read.Image->Palette)[3 * 5], 50);
}

// RLE data cut anywhere loads, the pixels not reached 0; a data offset past the file's stated
// size keeps the stated image size.
TEST(BmpReaderTest, RleThatEndsEarlyLoads) {
    BmpFields s;
    s.Width = 6;
    s.Height = 3;
    s.Compression = 1;
    s.ColorsUsed = 16;
    s.Palette = bmptest::GreyPalette(16, 4);
    // A run, a delta, an absolute run of 3 with its pad byte, end of line, a run, end.
    s.Pixels = {0x02, 0x05, 0x00, 0x02, 0x01, 0x00, 0x00, 0x03, 0x01,
                0x02, 0x03, 0x00, 0x00, 0x00, 0x04, 0x08, 0x00, 0x01};
    s.ImageSize = static_cast<uint32_t>(s.Pixels.size());
    const std::vector<uint8_t> full = bmptest::File(s);
    Loaded whole;
    Load(full, &whole);
    ASSERT_EQ(whole.Result, V_OK);
    // Bottom-up: the first decoded row is the last image row.
    const uint8_t expected[3][6] = {{0, 0, 0, 0, 0, 0}, {8, 8, 8, 8, 0, 0}, {5, 5, 0, 1, 2, 3}};
    for (uint32_t y = 0; y < 3; ++y) {
        EXPECT_EQ(std::memcmp(Row(whole.Image, y), expected[y], 6), 0) << y;
    }
    const size_t dataStart = full.size() - s.Pixels.size();
    // The cuts begin with no pixel data at all and go up to one byte missing; headers and palette
    // stay whole, so a load must succeed at each cut.
    for (size_t cut = dataStart; cut < full.size(); ++cut) {
        std::vector<uint8_t> part(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut));
        Loaded read;
        Load(part, &read);
        ASSERT_EQ(read.Result, V_OK) << cut;
        for (uint32_t y = 0; y < 3; ++y) {
            for (uint32_t x = 0; x < 6; ++x) {
                const uint8_t v = Row(read.Image, y)[x];
                // A pixel may be missing but must not be wrong: a cut inside a run or an absolute
                // block may leave 0, not some other value.
                EXPECT_TRUE(v == 0 || v == expected[y][x]) << cut << ": " << x << "," << y;
            }
        }
    }
    // Data offset beyond the stated file size.
    std::vector<uint8_t> odd = full;
    // Bytes 2 to 5 hold the file size, low byte first. A stated size of 10 ends before the headers
    // do, and the reader then has to go by the stated image size.
    odd[2] = 10;
    odd[3] = odd[4] = odd[5] = 0;
    Loaded read;
    Load(odd, &read);
    EXPECT_EQ(read.Result, V_OK);
}

using Rows = std::vector<std::vector<uint8_t>>;

// An RLE8 file of a bottom-up image with a palette of 16 greys.
BmpFields Rle8(int32_t width, int32_t height, const std::vector<uint8_t>& data) {
    BmpFields s;
    s.Width = width;
    s.Height = height;
    s.Compression = 1;
    s.ColorsUsed = 16;
    s.Palette = bmptest::GreyPalette(16, 4);
    s.Pixels = data;
    // Compressed files need a nonzero image size: the "rle size 0" entry in CasesTable is refused.
    s.ImageSize = static_cast<uint32_t>(data.size());
    return s;
}

// The rows of the loaded file, top first.
Rows LoadedRows(const std::vector<uint8_t>& file, uint32_t width, uint32_t height) {
    Loaded read;
    Load(file, &read);
    EXPECT_EQ(read.Result, V_OK);
    Rows rows;
    // After a failed load the image is null and the result is empty, so the caller's comparison
    // fails without touching a null image. The rows are copied out because the image is freed on
    // return.
    for (uint32_t y = 0; read.Image != nullptr && y < height; ++y) {
        rows.emplace_back(Row(read.Image, y), Row(read.Image, y) + width);
    }
    return rows;
}

Rows RleRows(uint32_t width, uint32_t height, const std::vector<uint8_t>& data) {
    return LoadedRows(
        bmptest::File(Rle8(static_cast<int32_t>(width), static_cast<int32_t>(height), data)), width,
        height);
}

// End of line moves to the next row unless a run has just filled the row and wrapped; a delta
// that reaches the row's last position P (padding included) wraps, one that stops short of P
// leaves the next pixels in the padding.
TEST(BmpReaderTest, RleEndOfLineAndDeltaAtTheRowEnd) {
    // Two ends of line before anything is written: two blank rows.
    EXPECT_EQ(RleRows(3, 3, {0x00, 0x00, 0x00, 0x00, 0x01, 0x05, 0x00, 0x01}),
              (Rows{{5, 0, 0}, {0, 0, 0}, {0, 0, 0}}));
    // A run that fills the row (P = 4) wraps by itself; the end of line after it adds nothing.
    EXPECT_EQ(RleRows(4, 3, {0x04, 0x07, 0x00, 0x00, 0x01, 0x09, 0x00, 0x01}),
              (Rows{{0, 0, 0, 0}, {9, 0, 0, 0}, {7, 7, 7, 7}}));
    // A delta from x = 2 by 2 reaches P = 4: the next pixel starts the next row.
    EXPECT_EQ(RleRows(4, 2, {0x02, 0x03, 0x00, 0x02, 0x02, 0x00, 0x01, 0x06, 0x00, 0x01}),
              (Rows{{6, 0, 0, 0}, {3, 3, 0, 0}}));
    // Width 3 has P = 4: a delta to x = 3 stays in the row, and of a run of two the first pixel
    // falls in the padding.
    EXPECT_EQ(RleRows(3, 2, {0x01, 0x01, 0x00, 0x02, 0x02, 0x00, 0x02, 0x06, 0x00, 0x01}),
              (Rows{{6, 0, 0}, {1, 0, 0}}));
}

// A compressed file's pixel data runs to the stated file size when that is more than the
// stated image size; a file size short of the data offset leaves the image size as stated.
TEST(BmpReaderTest, RleDataRunsToTheFileSize) {
    BmpFields s = Rle8(2, 2, {0x02, 0x05, 0x00, 0x00, 0x02, 0x07, 0x00, 0x01});
    s.ImageSize = 2; // only the first run
    const std::vector<uint8_t> file = bmptest::File(s);
    // Rewrites just the file size field; the stream keeps its full length. Differences between the
    // results therefore come from the stated size and not from missing bytes.
    const auto rows = [&](uint32_t fileSize) {
        std::vector<uint8_t> bytes = file;
        for (int i = 0; i < 4; ++i) {
            bytes[2 + i] = static_cast<uint8_t>(fileSize >> (8 * i));
        }
        return LoadedRows(bytes, 2, 2);
    };
    const auto size = static_cast<uint32_t>(file.size());
    EXPECT_EQ(rows(size), (Rows{{7, 7}, {5, 5}}));
    EXPECT_EQ(rows(0), (Rows{{0, 0}, {5, 5}}));
    EXPECT_EQ(rows(10), (Rows{{0, 0}, {5, 5}}));
    // One byte short of the second run's value.
    EXPECT_EQ(rows(size - 3), (Rows{{0, 0}, {5, 5}}));
}

TEST(BmpReaderTest, Rle4AndRle24) {
    BmpFields s;
    s.Width = 5;
    s.Height = 1;
    s.Bits = 4;
    s.Compression = 2;
    s.ColorsUsed = 16;
    s.Palette = bmptest::GreyPalette(16, 4);
    // Run of 3 of nibbles 1,2; absolute 3 pixels A, B, C (C falls in the row's padding).
    s.Pixels = {0x03, 0x12, 0x00, 0x03, 0xAB, 0xC0, 0x00, 0x01};
    s.ImageSize = 8;
    Loaded read4;
    Load(bmptest::File(s), &read4);
    ASSERT_EQ(read4.Result, V_OK);
    EXPECT_EQ(Row(read4.Image, 0)[0], 0x12);
    EXPECT_EQ(Row(read4.Image, 0)[1], 0x1A);
    // Pixel B fills the high half. The low half is position 5, past the width of 5 pixels, and
    // must stay 0 instead of showing C.
    EXPECT_EQ(Row(read4.Image, 0)[2], 0xB0);

    BmpFields o;
    o.HeaderSize = 64;
    o.Width = 3;
    o.Height = 1;
    o.Bits = 24;
    // The meaning of 4 depends on the header: with 64 bytes it is run-length coded 24-bit data,
    // with 40 bytes it is the "jpeg" entry of CasesTable, which is not implemented.
    o.Compression = 4;
    // A run of 2, then an absolute run of 3 (9 bytes and a pad byte): the row of 3 takes the
    // run and the first absolute pixel.
    o.Pixels = {0x02, 1, 2, 3, 0x00, 0x03, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0};
    o.ImageSize = static_cast<uint32_t>(o.Pixels.size());
    Loaded read24;
    Load(bmptest::File(o), &read24);
    ASSERT_EQ(read24.Result, V_OK);
    EXPECT_EQ(read24.Image->PixelFormat, V_PIXEL_FORMAT_RGB_24);
    // File pixels are blue, green, red, so 1, 2, 3 loads as 3, 2, 1. The data has no end code;
    // running out of bytes is accepted here.
    const uint8_t rgb[9] = {3, 2, 1, 3, 2, 1, 6, 5, 4};
    EXPECT_EQ(std::memcmp(Row(read24.Image, 0), rgb, 9), 0);
    // Uncompressed 24 bits in an OS/2 2.x header is refused.
    o.Compression = 0;
    Loaded refused;
    Load(bmptest::File(o), &refused);
    EXPECT_EQ(refused.Result, V_E_INVALID_FORMAT);
}

// One fixture per header size; each loads, and every prefix gives 0, -13 or -15.
TEST(BmpReaderTest, HeaderSizesAndPrefixes) {
    std::vector<std::vector<uint8_t>> files;
    {
        BmpFields s; // OS/2 1.x, 24 bits
        s.HeaderSize = 12;
        s.Bits = 24;
        s.Pixels = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
        files.push_back(bmptest::File(s));
        // The record is reused, so this file keeps the 12-byte header and differs from the
        // previous one in depth, palette and pixels.
        s.Bits = 8; // OS/2 1.x, 8 bits, 3-byte palette of 256
        s.Palette = bmptest::GreyPalette(256, 3);
        s.Pixels = {1, 2, 0, 0, 3, 4, 0, 0};
        files.push_back(bmptest::File(s));
    }
    for (uint32_t size : {40u, 56u, 64u, 108u, 124u}) {
        BmpFields s;
        s.HeaderSize = size;
        s.Bits = 8;
        s.ColorsUsed = 5;
        s.PixelsPerMetre = 3780;
        s.Palette = bmptest::GreyPalette(5, 4);
        s.Pixels = {1, 2, 0, 0, 3, 4, 0, 0};
        files.push_back(bmptest::File(s));
    }
    {
        BmpFields s; // OS/2 2.x, 4 bits
        s.HeaderSize = 64;
        s.Bits = 4;
        s.ColorsUsed = 4;
        s.Palette = bmptest::GreyPalette(4, 4);
        s.Pixels = {0x12, 0, 0, 0, 0x30, 0, 0, 0};
        files.push_back(bmptest::File(s));
    }
    for (size_t f = 0; f < files.size(); ++f) {
        SCOPED_TRACE(f);
        Loaded read;
        Load(files[f], &read);
        ASSERT_EQ(read.Result, V_OK);
        EXPECT_EQ(read.Image->Width, 2u);
        EXPECT_EQ(read.Image->Height, 2u);
        // These values belong to the 8-bit files, whose pixels are 1, 2 and 3, 4 and whose
        // palettes reach entry 4. The 24-bit and 4-bit files have other contents and must not
        // enter this branch.
        if (VPixelFormatIndexCode(read.Image->PixelFormat) == 4) {
            EXPECT_EQ(Row(read.Image, 1)[0], 1);
            EXPECT_EQ(Row(read.Image, 0)[1], 4);
            EXPECT_EQ(static_cast<uint8_t*>(read.Image->Palette)[3 * 4 + 1], 40);
        }
        for (size_t n = 0; n < files[f].size(); ++n) {
            std::vector<uint8_t> part(files[f].begin(),
                                      files[f].begin() + static_cast<std::ptrdiff_t>(n));
            Loaded cut;
            Load(part, &cut);
            // Some prefixes do load: the table below shows that a last row without its padding
            // bytes is accepted.
            EXPECT_TRUE(cut.Result == V_OK || cut.Result == V_E_INVALID_FORMAT ||
                        cut.Result == V_E_END_OF_STREAM)
                << n << ": " << cut.Result;
        }
    }
    // The 40-byte file's resolution.
    Loaded windows;
    // Index 2 is the 40-byte header because two 12-byte files were added first; inserting a file
    // ahead of it would shift this index.
    Load(files[2], &windows);
    EXPECT_NEAR(windows.Image->HorzResolution, 96.01f, 1e-4);
}

TEST(BmpReaderTest, HeaderRecordAndHeaderOnly) {
    BmpFields s;
    s.Width = 3;
    // The negative height marks top-down rows; the record reports it as BottomUp 0 with a height
    // of 2.
    s.Height = -2;
    s.ColorsUsed = 2;
    s.Palette = bmptest::GreyPalette(2, 4);
    s.Pixels = std::vector<uint8_t>(8, 1);
    VStream* stream = StreamOver(bmptest::File(s));
    VBmpHeaderInfo info{};
    HVImage image = codectest::Sentinel();
    ASSERT_EQ(VBmpLoadImage(stream, 0, &info, 1, &image), V_OK);
    // The handle started as a marker, so null here proves that a header-only read clears it and
    // does not merely leave it alone.
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(info.HeaderKind, 3u);
    EXPECT_EQ(info.BottomUp, 0u);
    EXPECT_EQ(info.Width, 3u);
    EXPECT_EQ(info.Height, 2u);
    EXPECT_EQ(info.BytesPerRow, 4u);
    EXPECT_EQ(info.ImageSize, 8u);
    EXPECT_EQ(info.ColorsUsed, 2u);
    EXPECT_EQ(info.PaletteSize, 8u);
    ASSERT_NE(info.Palette, nullptr);
    EXPECT_EQ(info.Palette[4], 10);
    EXPECT_EQ(info.Eight, 8u);
    // The palette in the record belongs to the caller and is released separately from the stream.
    VFree(info.Palette);
    VStreamFree(stream);
    EXPECT_EQ(VBmpLoadImage(nullptr, 0, nullptr, 0, &image), V_E_ARGUMENT_NULL);
}

// Files the reader refuses or accepts, with the code each gives.
TEST(BmpReaderTest, CasesTable) {
    struct Case {
        const char* Name;
        BmpFields Bmp;
        VResult Expected;
    };
    std::vector<Case> cases;
    auto add = [&](const char* name, VResult expected, auto edit) {
        BmpFields s;
        s.Pixels = std::vector<uint8_t>(8, 0);
        s.ColorsUsed = 2;
        s.Palette = bmptest::GreyPalette(2, 4);
        edit(s);
        // Runs after the edit, so entries that switch to 16 bits or more, or to 0, lose the
        // default two-colour palette. One entry is exempted by its name, so renaming it means
        // changing this string too; otherwise it would no longer test a palette with 24 bits.
        if ((s.Bits >= 16 || s.Bits == 0) && std::string(name) != "24 bits with colours used") {
            s.ColorsUsed = 0;
            s.Palette.clear();
        }
        cases.push_back({name, s, expected});
    };
    add("colours used 300", V_E_INVALID_FORMAT, [](BmpFields& s) { s.ColorsUsed = 300; });
    add("colours used 0 reads 256", V_OK,
        [](BmpFields& s) { s.Palette = bmptest::GreyPalette(256, 4); });
    // Zero colours used at 8 bits means 256 entries, but the file ends after 10.
    add("palette cut short", V_E_END_OF_STREAM, [](BmpFields& s) {
        s.ColorsUsed = 0;
        s.Palette = bmptest::GreyPalette(10, 4);
        s.Pixels.clear();
    });
    add("2 bits per pixel", V_E_INVALID_FORMAT, [](BmpFields& s) { s.Bits = 2; });
    add("negative width", V_E_INVALID_FORMAT, [](BmpFields& s) { s.Width = -1; });
    // The magnitude of INT_MIN does not fit a signed 32-bit integer, so this height cannot simply
    // be negated like other top-down heights.
    add("height INT_MIN", V_E_ARGUMENT_OUT_OF_RANGE, [](BmpFields& s) { s.Height = INT_MIN; });
    // At 3 bytes per pixel a row would need about 6.4e9 bytes, more than 32 bits can count.
    add("huge width", V_E_ARGUMENT_OUT_OF_RANGE, [](BmpFields& s) {
        s.Width = 0x7FFFFFFF;
        s.Bits = 24;
    });
    // Accepted as an image one pixel wide whose first byte is 0; the loop over the cases checks
    // this.
    add("width 0", V_OK, [](BmpFields& s) {
        s.Width = 0;
        s.Bits = 24;
    });
    add("compression 6", V_E_INVALID_FORMAT, [](BmpFields& s) { s.Compression = 6; });
    add("rle8 with 4 bits", V_E_INVALID_FORMAT, [](BmpFields& s) {
        s.Compression = 1;
        s.Bits = 4;
    });
    add("rle size 0", V_E_INVALID_FORMAT, [](BmpFields& s) {
        s.Compression = 1;
        s.ImageSize = 0;
    });
    add("jpeg", V_E_NOT_IMPLEMENTED, [](BmpFields& s) {
        s.Compression = 4;
        s.Bits = 24;
        s.ImageSize = 8;
    });
    add("png with 0 bits", V_E_ARGUMENT, [](BmpFields& s) {
        s.Compression = 5;
        s.Bits = 0;
        s.ImageSize = 8;
    });
    // One 24-bit pixel takes 3 bytes, or 4 with padding. Two rows make 6 unpadded, which is
    // tolerated; the 5 in the next entry falls short of both totals.
    add("image size of unpadded rows", V_OK, [](BmpFields& s) {
        s.Bits = 24;
        s.Width = 1;
        s.ImageSize = 6;
    });
    add("image size inconsistent", V_E_INVALID_FORMAT, [](BmpFields& s) {
        s.Bits = 24;
        s.Width = 1;
        s.ImageSize = 5;
    });
    add("24 bits with colours used", V_E_ARGUMENT_OUT_OF_RANGE, [](BmpFields& s) {
        s.Bits = 24;
        s.ColorsUsed = 2;
        s.Palette = bmptest::GreyPalette(2, 4);
    });
    // Bits 8 to 11 are missing from the first mask, so its bits are not contiguous. The three
    // masks do not overlap, which leaves the gap as the reason for refusal.
    add("mask with a gap", V_E_INVALID_FORMAT, [](BmpFields& s) {
        s.Bits = 16;
        s.Compression = 3;
        s.MasksAfterHeader = true;
        s.Masks[0] = 0xF0F0;
        s.Masks[1] = 0x0F00;
        s.Masks[2] = 0x000F;
    });
    // The first two masks share bit 11 (0x0800), though each of them is contiguous.
    add("masks that overlap", V_E_INVALID_FORMAT, [](BmpFields& s) {
        s.Bits = 16;
        s.Compression = 3;
        s.MasksAfterHeader = true;
        s.Masks[0] = 0xF800;
        s.Masks[1] = 0x0FE0;
        s.Masks[2] = 0x001F;
    });
    add("16-bit mask past bit 15", V_E_INVALID_FORMAT, [](BmpFields& s) {
        s.Bits = 16;
        s.Compression = 3;
        s.MasksAfterHeader = true;
        s.Masks[0] = 0x1F0000;
    });
    // Seventeen contiguous bits form a valid mask, but more than a 16-bit sample holds, hence a
    // different code from the malformed masks.
    add("mask wider than 16", V_E_NOT_SUPPORTED, [](BmpFields& s) {
        s.Bits = 32;
        s.Compression = 3;
        s.MasksAfterHeader = true;
        s.Masks[0] = 0x1FFFF;
    });
    // The same colour space value is accepted with the 124-byte header and refused with the
    // 108-byte one in the next entry.
    add("V5 MBED", V_OK, [](BmpFields& s) {
        s.HeaderSize = 124;
        s.ColorSpace = 0x4D424544;
    });
    add("V4 MBED", V_E_INVALID_FORMAT, [](BmpFields& s) {
        s.HeaderSize = 108;
        s.ColorSpace = 0x4D424544;
    });
    add("V5 intent 3", V_E_INVALID_FORMAT, [](BmpFields& s) {
        s.HeaderSize = 124;
        s.Intent = 3;
    });
    add("V5 longer header", V_OK, [](BmpFields& s) { s.HeaderSize = 140; });
    add("header size 41", V_E_INVALID_FORMAT, [](BmpFields& s) { s.HeaderSize = 41; });
    add("OS/2 2.x long header", V_OK, [](BmpFields& s) { s.HeaderSize = 80; });
    // Seven bytes hold both pixels and lack just the final padding byte. With six, in the next
    // entry, the second pixel itself is incomplete and the load fails.
    add("24-bit last row without padding", V_OK, [](BmpFields& s) {
        s.Bits = 24;
        s.Width = 1;
        s.Pixels = {1, 2, 3, 0, 4, 5, 6};
    });
    add("24-bit last row short of a byte", V_E_END_OF_STREAM, [](BmpFields& s) {
        s.Bits = 24;
        s.Width = 1;
        s.Pixels = {1, 2, 3, 0, 4, 5};
    });
    for (const Case& c : cases) {
        Loaded read;
        Load(bmptest::File(c.Bmp), &read);
        EXPECT_EQ(read.Result, c.Expected) << c.Name;
        if (std::string(c.Name) == "width 0" && read.Image != nullptr) {
            EXPECT_EQ(read.Image->Width, 1u);
            EXPECT_EQ(Row(read.Image, 0)[0], 0);
        }
    }
    Loaded oneByte;
    // A single byte is too short to judge the signature, so the stream has ended early; with a
    // wrong second letter the format is invalid.
    Load({'B'}, &oneByte);
    EXPECT_EQ(oneByte.Result, V_E_END_OF_STREAM);
    Loaded notM;
    Load({'B', 'A', 0, 0, 0, 0}, &notM);
    EXPECT_EQ(notM.Result, V_E_INVALID_FORMAT);
}

TEST(BmpReaderTest, RowOrderAndPixelDecoding) {
    BmpFields up;
    up.Width = 1;
    up.Bits = 24;
    up.Pixels = {1, 2, 3, 0, 4, 5, 6, 0};
    // The same picture stored in the opposite row order, with a negative height, so both loads
    // must give equal rows.
    BmpFields down = up;
    down.Height = -2;
    down.Pixels = {4, 5, 6, 0, 1, 2, 3, 0};
    Loaded a;
    Loaded b;
    Load(bmptest::File(up), &a);
    Load(bmptest::File(down), &b);
    ASSERT_EQ(a.Result, V_OK);
    ASSERT_EQ(b.Result, V_OK);
    EXPECT_EQ(std::memcmp(Row(a.Image, 0), Row(b.Image, 0), 3), 0);
    EXPECT_EQ(std::memcmp(Row(a.Image, 1), Row(b.Image, 1), 3), 0);
    EXPECT_EQ(Row(a.Image, 0)[0], 6); // last file row first, blue and red exchanged

    BmpFields plain16;
    plain16.Width = 1;
    plain16.Height = 1;
    plain16.Bits = 16;
    // Read low byte first this is 0x7FFF, all fifteen colour bits set. Full 5-bit values must
    // expand to 255, not 248.
    plain16.Pixels = {0xFF, 0x7F, 0, 0};
    Loaded p16;
    Load(bmptest::File(plain16), &p16);
    ASSERT_EQ(p16.Result, V_OK);
    EXPECT_EQ(p16.Image->PixelFormat, V_PIXEL_FORMAT_RGB_24);
    EXPECT_EQ(At(p16.Image, 0, 0, 0), 255);
    EXPECT_EQ(At(p16.Image, 0, 0, 2), 255);

    BmpFields fields565 = plain16;
    fields565.Compression = 3;
    fields565.MasksAfterHeader = true;
    fields565.Masks[0] = 0xF800;
    fields565.Masks[1] = 0x07E0;
    fields565.Masks[2] = 0x001F;
    fields565.Pixels = {0x00, 0xF8, 0, 0};
    Loaded f565;
    Load(bmptest::File(fields565), &f565);
    ASSERT_EQ(f565.Result, V_OK);
    EXPECT_EQ(At(f565.Image, 0, 0, 0), 255);
    EXPECT_EQ(At(f565.Image, 0, 0, 1), 0);

    // The 56-byte header has room for the four masks itself, so MasksAfterHeader is not set here,
    // unlike in the 40-byte cases.
    BmpFields alpha;
    alpha.HeaderSize = 56;
    alpha.Width = 1;
    alpha.Height = 1;
    alpha.Bits = 32;
    alpha.Compression = 3;
    alpha.Masks[0] = 0xFF0000;
    alpha.Masks[1] = 0xFF00;
    alpha.Masks[2] = 0xFF;
    alpha.Masks[3] = 0xFF000000u;
    // In file order these are blue, green, red and inverted alpha: 200 is read as 255 - 200 = 55.
    alpha.Pixels = {30, 20, 10, 200};
    Loaded a32;
    Load(bmptest::File(alpha), &a32);
    ASSERT_EQ(a32.Result, V_OK);
    ASSERT_EQ(a32.Image->PixelFormat, V_PIXEL_FORMAT_RGBA_32);
    EXPECT_EQ(At(a32.Image, 0, 0, 0), 10);
    EXPECT_EQ(At(a32.Image, 0, 0, 2), 30);
    EXPECT_EQ(At(a32.Image, 0, 0, 3), 55);

    BmpFields wide = alpha;
    wide.HeaderSize = 40;
    wide.MasksAfterHeader = true;
    // Channels wider than 8 bits make the reader produce 16-bit samples. The pixel is 0x3FF003FF,
    // so red and blue are at their 10-bit maximum and must scale to 65535, with green at 0.
    wide.Masks[0] = 0x3FF00000; // 10 bits
    wide.Masks[1] = 0xFFC00;
    wide.Masks[2] = 0x3FF;
    wide.Masks[3] = 0;
    wide.Pixels = {0xFF, 0x03, 0xF0, 0x3F}; // red all ones, blue all ones
    Loaded w;
    Load(bmptest::File(wide), &w);
    ASSERT_EQ(w.Result, V_OK);
    ASSERT_EQ(w.Image->PixelFormat, V_PIXEL_FORMAT_RGB_48);
    const uint16_t* samples = static_cast<const uint16_t*>(w.Image->Planes[0]);
    EXPECT_EQ(samples[0], 65535);
    EXPECT_EQ(samples[1], 0);
    EXPECT_EQ(samples[2], 65535);

    // The old layout without a file header: 1 bit, stated bytes per row, default palette.
    bmptest::Bytes old;
    // The fields are type 0, width 9, height 2, 2 bytes per row, 1 plane and 1 bit, followed by
    // two rows. Rows are bottom-up here as well, so 0xFF lands in image row 1.
    old.U16(0).U16(9).U16(2).U16(2).U8(1).U8(1).U8(0xFF).U8(0x80).U8(0x00).U8(0x80);
    Loaded o;
    Load(old.Data, &o);
    ASSERT_EQ(o.Result, V_OK);
    EXPECT_EQ(o.Image->PixelFormat, V_PIXEL_FORMAT_INDEXED_1);
    EXPECT_EQ(o.Image->PaletteLength, 2u);
    EXPECT_EQ(Row(o.Image, 1)[0], 0xFF);
    EXPECT_EQ(Row(o.Image, 0)[1], 0x80);
    bmptest::Bytes narrow;
    // Nine 1-bit pixels need two bytes, so a stated row length of one is refused.
    narrow.U16(0).U16(9).U16(2).U16(1).U8(1).U8(1).U8(0).U8(0);
    Loaded n;
    Load(narrow.Data, &n);
    EXPECT_EQ(n.Result, V_E_INVALID_FORMAT);
}

TEST(BmpReaderTest, ReadsThroughTheFormatDescriptor) {
    EXPECT_EQ(VBmpFormat.Read, &VBmpFormatRead);
    EXPECT_EQ(VBmpFormat.Write, &VBmpFormatWrite);
    EXPECT_EQ(VBmpFormat.CreateState, nullptr);
    EXPECT_EQ(std::u16string(VBmpFormat.FileFilter), u"*.bmp;*.dib");
    HVImage image = MakeImage(V_PIXEL_FORMAT_GRAYSCALE_8, 2, 2);
    VStream* stream = codectest::NewMemoryStream();
    ASSERT_EQ(VBmpFormat.Write(image, stream), V_OK);
    // Writing leaves the stream at its end, so it has to be rewound before the read.
    ASSERT_EQ(VStreamSetPosition(stream, 0, 0), V_OK);
    HVImage read = nullptr;
    ASSERT_EQ(VBmpFormat.Read(stream, nullptr, &read, &VBmpFormat), V_OK);
    // Grey is written with a palette, so it comes back as an indexed image and not as the grey
    // format that was saved.
    EXPECT_EQ(read->PixelFormat, V_PIXEL_FORMAT_INDEXED_8);
    VImageFree(read);
    VStreamFree(stream);
    VImageFree(image);
}
