// The FVC fingerprint images (8-bit grey, uncompressed, little endian) against their pixels
// found through libtiff's tiffdump: the strip offsets it lists, read straight from the file.
#include "TiffTestSupport.h"
#include "platform/Utf.h"
#include "tests/common/TestData.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

// The result is empty both when popen fails and when the command prints nothing. A missing program
// falls under the second case, because popen starts a shell and the shell itself runs. The exit
// status is dropped, so the caller has only the text to judge by.
std::string RunCommand(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, n);
    }
    pclose(pipe);
    return out;
}

// The values of a tag in tiffdump's listing, e.g. "StripOffsets (273) LONG (4) 1<512>".
std::vector<uint32_t> DumpValues(const std::string& dump, const std::string& name) {
    std::vector<uint32_t> values;
    // The " (" closes the name, so a longer tag name with the same beginning does not match. The
    // first hit in the listing wins.
    const size_t line = dump.find(name + " (");
    if (line == std::string::npos) {
        return values;
    }
    // If this finds nothing, the search for '>' starts at npos and finds nothing either, so the
    // check below can wait for both.
    const size_t open = dump.find('<', line);
    const size_t close = dump.find('>', open);
    if (open == std::string::npos || close == std::string::npos) {
        return values;
    }
    std::istringstream list(dump.substr(open + 1, close - open - 1));
    uint32_t value = 0;
    // Reading stops at the first token that is not a number; "512 4616" gives two values, "<>"
    // gives none.
    while (list >> value) {
        values.push_back(value);
    }
    return values;
}

std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class TiffFvc : public testing::TestWithParam<const char*> {};

TEST_P(TiffFvc, MatchesTheStripsListedByTiffdump) {
    const std::filesystem::path path = testdata::Path(GetParam());
    ORVELLA_REQUIRE_DATA(path);
    const std::string dump = RunCommand("tiffdump '" + path.string() + "' 2>/dev/null");
    if (dump.empty()) {
        GTEST_SKIP() << "tiffdump (libtiff-tools) is not installed";
    }
    const std::vector<uint32_t> width = DumpValues(dump, "ImageWidth");
    const std::vector<uint32_t> length = DumpValues(dump, "ImageLength");
    const std::vector<uint32_t> offsets = DumpValues(dump, "StripOffsets");
    std::vector<uint32_t> rowsPerStrip = DumpValues(dump, "RowsPerStrip");
    ASSERT_EQ(width.size(), 1u);
    ASSERT_EQ(length.size(), 1u);
    ASSERT_FALSE(offsets.empty());
    // Without the tag the whole image is one strip, so y / rowsPerStrip[0] below is 0 for each
    // row.
    if (rowsPerStrip.empty()) {
        rowsPerStrip = {length[0]};
    }
    const std::vector<uint8_t> bytes = ReadFile(path);

    VImage* image = nullptr;
    ASSERT_EQ(tifftest::ReadFirst(bytes, &image), V_OK);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->PixelFormat, V_PIXEL_FORMAT_GRAYSCALE_8);
    EXPECT_EQ(image->Width, width[0]);
    EXPECT_EQ(image->Height, length[0]);
    EXPECT_EQ(*static_cast<uint8_t*>(image->MinValue), 0);
    EXPECT_EQ(*static_cast<uint8_t*>(image->MaxValue), 255);
    // Every pixel, from the file bytes at the strip offsets.
    uint64_t mismatches = 0;
    for (uint32_t y = 0; y < image->Height; ++y) {
        // With a width of 388 and 8 rows per strip, row 19 is row 3 of strip 2 and starts at
        // offsets[2] + 3 * 388. The 64-bit factor keeps the product from wrapping.
        const uint64_t at = offsets[y / rowsPerStrip[0]] + uint64_t{y % rowsPerStrip[0]} * width[0];
        ASSERT_LE(at + width[0], bytes.size());
        // File rows are packed at width[0] bytes, while image rows lie Stride bytes apart, so the
        // two positions are computed separately.
        const uint8_t* row =
            static_cast<const uint8_t*>(image->Planes[0]) + uint64_t{y} * image->Stride;
        for (uint32_t x = 0; x < image->Width; ++x) {
            // Counting gives one failure for a wrong image instead of one per pixel.
            mismatches += row[x] != bytes[at + x] ? 1 : 0;
        }
    }
    EXPECT_EQ(mismatches, 0u);
    VImageFree(image);
}

INSTANTIATE_TEST_SUITE_P(Files, TiffFvc,
                         testing::Values("fvc2002/DB1_B/101_1.tif", "fvc2002/DB2_B/102_3.tif",
                                         "fvc2002/DB3_B/105_8.tif", "fvc2002/DB4_B/110_4.tif"));

// Through a file stream, as image files are opened: one image, then none; the same pixels as
// from memory.
TEST(TiffFvcFile, OneImageThenNoneThroughAFileStream) {
    const std::filesystem::path path = testdata::Path("fvc2002/DB1_B/101_1.tif");
    ORVELLA_REQUIRE_DATA(path);
    const std::u16string name = platform::Utf8ToUtf16(path.string());
    VStream* stream = nullptr;
    ASSERT_EQ(VFileStreamCreateForReading(name.c_str(), &stream), V_OK);
    void* state = nullptr;
    ASSERT_EQ(VTiffFormat.CreateState(stream, &state), V_OK);
    VImage* image = nullptr;
    ASSERT_EQ(VTiffFormat.Read(stream, state, &image, &VTiffFormat), V_OK);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->Width, 388u);
    EXPECT_EQ(image->Height, 374u);
    EXPECT_EQ(image->HorzResolution, 0.0f); // the files carry no resolution
    VImage* fromMemory = nullptr;
    ASSERT_EQ(tifftest::ReadFirst(ReadFile(path), &fromMemory), V_OK);
    // Steps of 37 compare 11 of the 374 rows, from 0 to 370. Width bytes are compared, so padding
    // up to the stride does not matter.
    for (uint32_t y = 0; y < image->Height; y += 37) {
        EXPECT_EQ(std::memcmp(static_cast<uint8_t*>(image->Planes[0]) + y * image->Stride,
                              static_cast<uint8_t*>(fromMemory->Planes[0]) + y * image->Stride,
                              image->Width),
                  0);
    }
    VImageFree(fromMemory);
    VImageFree(image);
    // The end of the chain is V_OK with a null image, not an error code. The image was freed above
    // because this call overwrites the pointer.
    ASSERT_EQ(VTiffFormat.Read(stream, state, &image, &VTiffFormat), V_OK);
    EXPECT_EQ(image, nullptr);
    // The state was created on the stream, so it goes first.
    VTiffFormat.FreeState(state);
    VStreamFree(stream);
}

} // namespace
