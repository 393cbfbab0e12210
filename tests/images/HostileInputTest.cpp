// Small files that declare huge images. Each is read in a child process whose address space
// may grow only by a fixed margin: a reader that commits memory out of proportion to the file
// fails there with -4 or is killed, one that checks the file first gives its clean result code.
// Files whose large image is legitimate (a cut-short baseline JPEG, a short LZW strip) get the
// declared plane plus the margin, which shows that nothing beyond the image is committed.
//
// The sanitizers reserve terabytes of shadow memory, so these run in the normal build only.
#include "images/VBmpFormat.h"
#include "images/VJpegFormat.h"
#include "images/VPngFormat.h"
#include "tests/images/BmpTestSupport.h"
#include "tests/images/CodecTestSupport.h"
#include "tests/images/LibjpegTestSupport.h"
#include "tests/images/TiffTestSupport.h"

#include <orvella/VImages.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

namespace {

constexpr uint64_t kMB = uint64_t{1} << 20;
// What a reader may commit beside the image: its headers, row buffers, libjpeg's and libpng's
// own structures.
constexpr uint64_t kMargin = 256 * kMB;

// A child's result that is no result code: killed by a signal.
constexpr int kKilled = 1000;

bool Sanitized() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

// Runs body in a child whose address space may grow by at most `allowance` bytes beyond what
// it has mapped at the start; the child's VResult, or kKilled + the signal.
int RunLimited(uint64_t allowance, const std::function<VResult()>& body) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        unsigned long pages = 0;
        FILE* statm = std::fopen("/proc/self/statm", "r");
        if (statm == nullptr || std::fscanf(statm, "%lu", &pages) != 1) {
            _exit(200);
        }
        std::fclose(statm);
        const uint64_t limit =
            uint64_t{pages} * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) + allowance;
        const rlimit r = {limit, limit};
        if (setrlimit(RLIMIT_AS, &r) != 0) {
            _exit(201);
        }
        const VResult result = body();
        _exit(result <= 0 && result > -200 ? -result : 202);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) {
        return kKilled;
    }
    if (WIFSIGNALED(status)) {
        return kKilled + WTERMSIG(status);
    }
    return -WEXITSTATUS(status);
}

using Reader = VResult (*)(VStream*, VImage**);

// Reads the bytes with the reader; on success the image must have the given size.
VResult ReadExpecting(Reader read, const std::vector<uint8_t>& bytes, uint32_t width,
                      uint32_t height) {
    VStream* stream = nullptr;
    VResult result = VMemoryStreamCreateFromBufferEx(
        const_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()), 0, 0, 0, &stream);
    if (result != V_OK) {
        return result;
    }
    VImage* image = nullptr;
    result = read(stream, &image);
    if (result == V_OK && (image == nullptr || image->Width != width || image->Height != height)) {
        result = -150; // the wrong image: no code a reader gives
    }
    VImageFree(image);
    VStreamFree(stream);
    return result;
}

VResult ReadJpeg(VStream* stream, VImage** image) {
    return VJpegLoadImage(stream, 0, nullptr, 0, image);
}
VResult ReadPng(VStream* stream, VImage** image) {
    return VPngLoadImage(stream, 0, nullptr, 0, image);
}
VResult ReadBmp(VStream* stream, VImage** image) {
    return VBmpLoadImage(stream, 0, nullptr, 0, image);
}
VResult ReadTiff(VStream* stream, VImage** image) {
    void* state = nullptr;
    VResult result = VTiffFormatCreateState(stream, &state);
    if (result == V_OK) {
        result = VTiffFormatRead(stream, state, image, &VTiffFormat);
    }
    VTiffFormatFreeState(state);
    return result;
}

struct Case {
    std::string Name;
    Reader Read;
    std::vector<uint8_t> Bytes;
    VResult Expected;
    uint32_t Width = 0; // of the image when Expected is V_OK
    uint32_t Height = 0;
    uint64_t Plane = 0; // bytes the image itself may take
};

void RunCases(const std::vector<Case>& cases) {
    if (Sanitized()) {
        GTEST_SKIP() << "address-space limits do not work under the sanitizers";
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name + " (" + std::to_string(c.Bytes.size()) + " bytes)");
        const int result = RunLimited(
            c.Plane + kMargin, [&] { return ReadExpecting(c.Read, c.Bytes, c.Width, c.Height); });
        EXPECT_EQ(result, c.Expected);
    }
}

// --- JPEG ---

// A 16 x 16 JPEG made by libjpeg, then declared as width x height, and cut short after `keep`
// bytes of the first scan's data when keep is given.
std::vector<uint8_t> JpegDeclaring(int components, bool progressive, uint16_t width,
                                   uint16_t height, size_t keep = SIZE_MAX) {
    std::vector<uint8_t> file =
        codectest::LibjpegFile({.Components = components,
                                .Space = components == 1 ? JCS_GRAYSCALE : JCS_RGB,
                                .Progressive = progressive});
    // Segments: FF xx, then a big-endian length that counts itself.
    size_t at = 2;
    while (at + 4 <= file.size() && file[at] == 0xFF) {
        const uint8_t marker = file[at + 1];
        const size_t length = (size_t{file[at + 2]} << 8) | file[at + 3];
        if (marker == 0xC0 || marker == 0xC2) {
            file[at + 5] = static_cast<uint8_t>(height >> 8);
            file[at + 6] = static_cast<uint8_t>(height);
            file[at + 7] = static_cast<uint8_t>(width >> 8);
            file[at + 8] = static_cast<uint8_t>(width);
        }
        if (marker == 0xDA) {
            if (keep < file.size() - at - 2 - length) {
                file.resize(at + 2 + length + keep);
            }
            break;
        }
        at += 2 + length;
    }
    return file;
}

TEST(HostileJpeg, HugeDeclarationsFailCleanly) {
    std::vector<Case> cases;
    // libjpeg would keep the whole image's coefficients: 8.6 GB for this one, and 605 MB for
    // the next, which fits the address space but not libjpeg's memory bound.
    cases.push_back({"progressive grey 65500 x 65500", ReadJpeg,
                     JpegDeclaring(1, true, 65500, 65500), V_E_FAILED});
    // Room for the coefficients and the image: only libjpeg's memory bound refuses it.
    cases.push_back({"progressive grey 17400 x 17400", ReadJpeg,
                     JpegDeclaring(1, true, 17400, 17400), V_E_FAILED});
    cases.back().Plane = 3 * 17400ull * 17400;
    // An RGB plane past 32 bits is refused before libjpeg decompresses anything.
    cases.push_back({"progressive colour 65500 x 65500", ReadJpeg,
                     JpegDeclaring(3, true, 65500, 65500), V_E_ARGUMENT_OUT_OF_RANGE});
    cases.push_back({"baseline colour 40000 x 40000", ReadJpeg,
                     JpegDeclaring(3, false, 40000, 40000), V_E_ARGUMENT_OUT_OF_RANGE});
    RunCases(cases);
}

TEST(HostileJpeg, CutShortBaselineFileOfALargeImageStillLoads) {
    // A file cut short is no failure: the image is legitimate and nothing else is committed.
    Case grey = {"baseline grey 12000 x 9000",
                 ReadJpeg,
                 JpegDeclaring(1, false, 12000, 9000, 16),
                 V_OK,
                 12000,
                 9000,
                 12000ull * 9000};
    Case colour = {"baseline colour 6000 x 4000",
                   ReadJpeg,
                   JpegDeclaring(3, false, 6000, 4000, 16),
                   V_OK,
                   6000,
                   4000,
                   3ull * 6000 * 4000};
    RunCases({grey, colour});
}

TEST(HostileJpeg, ProgressiveFileWithinTheMemoryBoundStillLoads) {
    // 1500 x 1500 colour: at most 13.5 MB of coefficients, far below the bound.
    EXPECT_EQ(ReadExpecting(ReadJpeg, JpegDeclaring(3, true, 1500, 1500), 1500, 1500), V_OK);
}

// --- PNG ---

void AppendChunk(std::vector<uint8_t>& file, const char* type, const std::vector<uint8_t>& data) {
    const uint32_t length = static_cast<uint32_t>(data.size());
    for (int shift = 24; shift >= 0; shift -= 8) {
        file.push_back(static_cast<uint8_t>(length >> shift));
    }
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    file.insert(file.end(), body.begin(), body.end());
    const uint32_t crc =
        static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size())));
    for (int shift = 24; shift >= 0; shift -= 8) {
        file.push_back(static_cast<uint8_t>(crc >> shift));
    }
}

// The PNG signature, an IHDR of the given image, then one IDAT of `zeros` zero bytes
// compressed; no IEND.
std::vector<uint8_t> PngDeclaring(uint32_t width, uint32_t height, uint8_t depth, uint8_t colour,
                                  uint8_t interlace, uint32_t zeros = 1000) {
    std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    for (uint32_t v : {width, height}) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            ihdr.push_back(static_cast<uint8_t>(v >> shift));
        }
    }
    ihdr.insert(ihdr.end(), {depth, colour, 0, 0, interlace});
    AppendChunk(file, "IHDR", ihdr);
    std::vector<uint8_t> raw(zeros, 0);
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> packed(packedSize);
    EXPECT_EQ(compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 9),
              Z_OK);
    packed.resize(packedSize);
    AppendChunk(file, "IDAT", packed);
    return file;
}

TEST(HostilePng, ImageLargerThanTheDataCanFillFailsWithoutBeingMade) {
    std::vector<Case> cases;
    cases.push_back(
        {"grey 65535 x 65535", ReadPng, PngDeclaring(65535, 65535, 8, 0, 0), V_E_FAILED});
    cases.push_back({"interlaced grey 65535 x 65535", ReadPng, PngDeclaring(65535, 65535, 8, 0, 1),
                     V_E_FAILED});
    // One row holds more than the data can: the bound, not the image's size, refuses it.
    cases.push_back({"grey 900000 x 1", ReadPng, PngDeclaring(900000, 1, 8, 0, 0), V_E_FAILED});
    // An image whose plane cannot be made keeps its code.
    cases.push_back({"RGBA 16-bit 30000 x 30000", ReadPng, PngDeclaring(30000, 30000, 16, 6, 0),
                     V_E_ARGUMENT_OUT_OF_RANGE});
    RunCases(cases);
}

TEST(HostilePng, LargeImageThatTheDataHoldsStillReads) {
    // 4000 x 4000 zeros compress about a thousand to one, close to what deflate can reach.
    for (uint32_t interlace : {0u, 1u}) {
        VImage* image = nullptr;
        ASSERT_EQ(VImageCreate(0x301001, 4000, 4000, 0, 0, 0, &image), V_OK);
        for (uint32_t y = 0; y < 4000; ++y) {
            std::memset(codectest::MutableRow(image, y), 0, 4000);
        }
        VStream* stream = codectest::NewMemoryStream();
        const VPngSaveOptions options = {interlace, 9};
        ASSERT_EQ(VPngSaveImageEx(image, &options, stream), V_OK);
        VImageFree(image);
        const std::vector<uint8_t> file = codectest::Contents(stream);
        VStreamFree(stream);
        EXPECT_LT(file.size(), 4000u * 4001u / 500u) << "the test wants a file near the bound";
        EXPECT_EQ(ReadExpecting(ReadPng, file, 4000, 4000), V_OK) << interlace;
    }
    // A small file with exactly its rows, interlaced (seven passes, 438 bytes) or not.
    for (uint8_t interlace : {0, 1}) {
        const uint32_t rows = interlace != 0 ? 438 : 20 * 21;
        EXPECT_EQ(ReadExpecting(ReadPng, PngDeclaring(20, 20, 8, 0, interlace, rows), 20, 20),
                  V_OK);
    }
}

// --- BMP ---

TEST(HostileBmp, ShortFilesFailBeforeTheImageIsMade) {
    using bmptest::BmpFields;
    std::vector<Case> cases;
    {
        // 70 bytes: a 3 GB image and a 4 GB row.
        BmpFields s;
        s.Bits = 32;
        s.Width = 0x3FFFFFFF;
        s.Height = 1;
        s.Pixels.assign(16, 0);
        cases.push_back({"32-bit 1073741823 x 1", ReadBmp, bmptest::File(s), V_E_END_OF_STREAM});
    }
    {
        // 1,094 bytes: a 3.6 GB image.
        BmpFields s;
        s.Bits = 8;
        s.Width = 60000;
        s.Height = 60000;
        s.Palette = bmptest::GreyPalette(256, 4);
        s.Pixels.assign(16, 0);
        cases.push_back({"8-bit 60000 x 60000", ReadBmp, bmptest::File(s), V_E_END_OF_STREAM});
    }
    {
        // Top-down, one row of 20000 present.
        BmpFields s;
        s.Bits = 24;
        s.Width = 20000;
        s.Height = -20000;
        s.Pixels.assign(60000, 7);
        cases.push_back({"24-bit 20000 x 20000", ReadBmp, bmptest::File(s), V_E_END_OF_STREAM});
    }
    {
        // JPEG pixels are refused: before an image is made for them.
        BmpFields s;
        s.Bits = 24;
        s.Compression = 4;
        s.ImageSize = 16;
        s.Width = 30000;
        s.Height = 30000;
        s.Pixels.assign(16, 0);
        cases.push_back(
            {"JPEG-compressed 30000 x 30000", ReadBmp, bmptest::File(s), V_E_NOT_IMPLEMENTED});
    }
    RunCases(cases);
}

TEST(HostileBmp, RowsAreCheckedAgainstTheStreamExactly) {
    // 5 x 3 at 24 bits: rows of 16 bytes, of which 15 are pixels; the last row read needs only
    // its pixels.
    bmptest::BmpFields s;
    s.Bits = 24;
    s.Width = 5;
    s.Height = 3;
    for (size_t size : {size_t{47}, size_t{48}, size_t{46}}) {
        s.Pixels.assign(size, 9);
        EXPECT_EQ(ReadExpecting(ReadBmp, bmptest::File(s), 5, 3),
                  size >= 47 ? V_OK : V_E_END_OF_STREAM)
            << size;
    }
    // Pixel data that starts past the end of the file.
    s.Pixels.assign(47, 9);
    std::vector<uint8_t> file = bmptest::File(s);
    file[10] = 200; // data offset
    EXPECT_EQ(ReadExpecting(ReadBmp, file, 5, 3), V_E_END_OF_STREAM);
}

// --- TIFF ---

// An 8-bit grey TIFF of width x height in strips of rowsPerStrip rows, with the given strip
// byte counts and `data` as the only strip data present.
std::vector<uint8_t> TiffDeclaring(uint32_t width, uint32_t height, uint32_t compression,
                                   uint32_t rowsPerStrip, const std::vector<uint32_t>& byteCounts,
                                   const std::vector<uint8_t>& data) {
    tifftest::TiffWriter w(false);
    const uint32_t offset = w.Blob(data);
    std::vector<uint32_t> offsets(byteCounts.size(), offset);
    w.Directory({{256, 4, {width}},
                 {257, 4, {height}},
                 {258, 3, {8}},
                 {259, 3, {compression}},
                 {262, 3, {1}},
                 {273, 4, offsets},
                 {278, 4, {rowsPerStrip}},
                 {279, 4, byteCounts}});
    return w.Bytes();
}

TEST(HostileTiff, ShortUncompressedStripsFailBeforeTheImageIsMade) {
    const uint32_t side = 65535;
    const uint32_t half = 32768;
    std::vector<Case> cases;
    cases.push_back({"one strip of 65535 x 65535", ReadTiff,
                     TiffDeclaring(side, side, 1, side, {side * side}, {1, 2, 3, 4}),
                     V_E_END_OF_STREAM});
    // Segments are checked in file order, each byte count before its bytes.
    cases.push_back(
        {"first strip's byte count wrong, second strip missing", ReadTiff,
         TiffDeclaring(side, side, 1, half, {side * half + 1, side * (side - half)}, {1, 2, 3, 4}),
         V_E_INVALID_FORMAT});
    cases.push_back({"first strip missing, second strip's byte count wrong", ReadTiff,
                     TiffDeclaring(side, side, 1, half, {side * half, 5}, {1, 2, 3, 4}),
                     V_E_END_OF_STREAM});
    RunCases(cases);
}

TEST(HostileTiff, ShortLzwStripOfALargeImageLoadsWithoutAWorkBufferOfItsSize) {
    // 16384 x 16384 in one LZW strip of a few codes: the image is legitimate (the rest of the
    // strip decodes as zeros), and the work buffer holds only what the codes can expand to.
    const uint32_t side = 16384;
    const std::vector<uint8_t> codes =
        tifftest::PackCodes({{256, 9}, {'a', 9}, {'b', 9}, {'c', 9}, {258, 9}, {257, 9}});
    Case c = {"LZW 16384 x 16384",
              ReadTiff,
              TiffDeclaring(side, side, 5, side, {static_cast<uint32_t>(codes.size())}, codes),
              V_OK,
              side,
              side,
              uint64_t{side} * side};
    RunCases({c});

    // The same file at a readable size gives the decoded bytes, then zeros.
    const std::vector<uint8_t> small =
        TiffDeclaring(3000, 40, 5, 40, {static_cast<uint32_t>(codes.size())}, codes);
    VImage* image = nullptr;
    ASSERT_EQ(tifftest::ReadFirst(small, &image), V_OK);
    const uint8_t* row = codectest::Row(image, 0);
    EXPECT_EQ(std::string(row, row + 6), "abcab" + std::string(1, '\0'));
    bool zeros = std::all_of(row + 5, row + 3000, [](uint8_t v) { return v == 0; });
    for (uint32_t y = 1; y < 40; ++y) {
        for (uint32_t x = 0; x < 3000; ++x) {
            zeros = zeros && codectest::Row(image, y)[x] == 0;
        }
    }
    EXPECT_TRUE(zeros);
    VImageFree(image);
}

TEST(HostileTiff, BottomTileKeepsARunThatCrossesTheRowsTheImageTakes) {
    // A 256 x 32 PackBits tile over an image 256 x 1: the image takes one row of the tile, and
    // a literal run that starts in that row and ends past it must still land whole.
    std::vector<uint8_t> packed = {0x81, 'A'}; // 128 x 'A'
    packed.push_back(71);                      // 72 literal bytes
    for (uint32_t i = 0; i < 72; ++i) {
        packed.push_back(static_cast<uint8_t>(i));
    }
    packed.push_back(127); // 128 literal bytes, from 200 to 327
    for (uint32_t i = 0; i < 128; ++i) {
        packed.push_back(static_cast<uint8_t>(100 + i));
    }
    tifftest::TiffWriter w(false);
    const uint32_t offset = w.Blob(packed);
    w.Directory({{256, 4, {256}},
                 {257, 4, {1}},
                 {258, 3, {8}},
                 {259, 3, {32773}},
                 {262, 3, {1}},
                 {322, 4, {256}},
                 {323, 4, {32}},
                 {324, 4, {offset}},
                 {325, 4, {static_cast<uint32_t>(packed.size())}}});
    VImage* image = nullptr;
    ASSERT_EQ(tifftest::ReadFirst(w.Bytes(), &image), V_OK);
    const uint8_t* row = codectest::Row(image, 0);
    for (uint32_t x = 0; x < 256; ++x) {
        const uint32_t expected = x < 128 ? 'A' : x < 200 ? x - 128 : 100 + (x - 200);
        ASSERT_EQ(row[x], expected) << x;
    }
    VImageFree(image);
}

} // namespace
