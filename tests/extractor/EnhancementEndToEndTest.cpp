// The enhancement and binarization stages on real fingerprints: stage A's orientation field
// and bad areas, then oriented smoothing, the G image, binarization, orientation filtering,
// the second binarization and the binary smoothing, with the default parameters. The bounds
// are plausibility bounds of ours.
#include "extractor/VBinarization.h"
#include "extractor/VCropResample.h"
#include "extractor/VOrientationField.h"
#include "extractor/VOrientedSmoothing.h"
#include "extractor/VRecordG.h"
#include "extractor/VSmoothing.h"

#include "EnhancementFixtures.h"
#include "tests/common/TestData.h"

#include <orvella/VRecords.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using enhancement_test::Image;

// The image sets are 8-bit grey, uncompressed, little-endian TIFF files in one strip: enough
// to read width, height and the strip.
bool ReadGreyTiff(const std::filesystem::path& path, int32_t* pWidth, int32_t* pHeight,
                  std::vector<uint8_t>* pPixels) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    const auto u16 = [&](size_t at) {
        return static_cast<uint32_t>(bytes[at] | bytes[at + 1] << 8);
    };
    const auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    if (bytes.size() < 8 || bytes[0] != 'I' || bytes[1] != 'I' || u16(2) != 42) {
        return false;
    }
    const size_t ifd = u32(4);
    if (ifd + 2 > bytes.size()) {
        return false;
    }
    uint32_t width = 0, height = 0, bits = 0, compression = 0, offset = 0, count = 0;
    for (uint32_t i = 0, n = u16(ifd); i < n; ++i) {
        const size_t entry = ifd + 2 + 12 * static_cast<size_t>(i);
        if (entry + 12 > bytes.size()) {
            return false;
        }
        const uint32_t value = u16(entry + 2) == 3 ? u16(entry + 8) : u32(entry + 8);
        switch (u16(entry)) {
        case 256:
            width = value;
            break;
        case 257:
            height = value;
            break;
        case 258:
            bits = value;
            break;
        case 259:
            compression = value;
            break;
        case 273:
            offset = value;
            break;
        case 279:
            count = value;
            break;
        default:
            break;
        }
    }
    const uint64_t size = static_cast<uint64_t>(width) * height;
    if (bits != 8 || compression != 1 || size == 0 || count < size ||
        uint64_t{offset} + size > bytes.size()) {
        return false;
    }
    *pWidth = static_cast<int32_t>(width);
    *pHeight = static_cast<int32_t>(height);
    pPixels->assign(bytes.begin() + offset, bytes.begin() + offset + static_cast<int64_t>(size));
    return true;
}

struct Outcome {
    double ridgeShare; // ridge pixels of the good area after the binary smoothing
    bool onlyBinary;   // both binarizations and the smoothing leave only 0 and 255
    int32_t goodPixels;
    uint8_t recordG;
};

Outcome RunStages(const std::string& relative) {
    Outcome outcome{};
    int32_t fileWidth = 0, fileHeight = 0;
    std::vector<uint8_t> pixels;
    EXPECT_TRUE(ReadGreyTiff(testdata::Path(relative), &fileWidth, &fileHeight, &pixels));
    // Half size: 500 ppi down to the processing resolution of 250 ppi.
    const int32_t w = fileWidth / 2, h = fileHeight / 2;
    Image i(w, h), a(w, h), b(w, h), g(w, h), r(w, h);
    VResampleImage(0, 0, 2 * w, 2 * h, fileWidth, pixels.data(), w, h, i.Get());

    // Stage A with the default parameters.
    EXPECT_EQ(VImage2DCopy(a.Get(), i.Get(), w, h), V_OK);
    EXPECT_EQ(VBoxSmooth(w, h, a.Get(), 2), V_OK);
    EXPECT_EQ(VNormalize(w, h, i.Get(), a.Get(), 64), V_OK);
    VSmooth3x3(w, h, a.Get(), b.Get());
    EXPECT_EQ(VOrientationField(w, h, b.Get(), a.Get(), 6, 70), V_OK);
    VRecord* record = nullptr;
    EXPECT_EQ(
        VRecordCreate(static_cast<uint16_t>(w), static_cast<uint16_t>(h), 250, 250, 0, &record),
        V_OK);
    uint8_t quality = 0;
    EXPECT_EQ(VBadAreasAndQuality(w, h, a.Get(), b.Get(), record, 8, 70, 8, &quality), V_OK);
    VRecordFree(record);

    const auto binary = [&](const Image& image) {
        for (uint8_t v : image.Pixels()) {
            if (v != 0 && v != 255) {
                return false;
            }
        }
        return true;
    };
    // Stage B up to the binary smoothing.
    EXPECT_EQ(VOrientedSmoothing(w, h, i.Get(), a.Get()), V_OK);
    EXPECT_EQ(VGImageLocalMeans(w, h, i.Get(), g.Get(), 1, 3), V_OK);
    EXPECT_EQ(VGImageCompute(w, h, g.Get(), a.Get(), 16), V_OK);
    EXPECT_EQ(VBoxSmooth(w, h, g.Get(), 16 / 2), V_OK);
    EXPECT_EQ(VBinarizeWithGImage(w, h, i.Get(), g.Get(), 160, 140, 1, 2, 3), V_OK);
    outcome.onlyBinary = binary(i);
    EXPECT_EQ(VOrientationFiltering(w, h, i.Get(), 6, 3), V_OK);
    EXPECT_EQ(VBinarizeWithGImage(w, h, i.Get(), g.Get(), 160, 140, 1, 2, 3), V_OK);
    outcome.onlyBinary = outcome.onlyBinary && binary(i);
    VBinarySmooth(w, h, i.Get(), r.Get());
    outcome.onlyBinary = outcome.onlyBinary && binary(r);

    int32_t ridge = 0;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            if ((a.At(x, y) & 0x80) == 0) {
                ++outcome.goodPixels;
                ridge += r.At(x, y) == 0;
            }
        }
    }
    outcome.ridgeShare = outcome.goodPixels == 0 ? 0.0 : double(ridge) / outcome.goodPixels;
    outcome.recordG = VComputeG(w, h, r.Get(), a.Get());
    return outcome;
}

TEST(EnhancementEndToEnd, RidgesCoverAboutHalfOfTheGoodArea) {
    for (const char* name : {"fvc2002/DB1_B/101_1.tif", "fvc2002/DB1_B/105_3.tif",
                             "fvc2002/DB3_B/102_2.tif", "fvc2002/DB4_B/108_1.tif"}) {
        const auto path = testdata::Path(name);
        ORVELLA_REQUIRE_DATA(path);
        const Outcome outcome = RunStages(name);
        EXPECT_TRUE(outcome.onlyBinary) << name;
        EXPECT_GT(outcome.goodPixels, 0) << name;
        EXPECT_GE(outcome.ridgeShare, 0.30) << name;
        EXPECT_LE(outcome.ridgeShare, 0.70) << name;
        // Ridges a few pixels apart at 250 ppi: a clearly positive edge density.
        EXPECT_GT(outcome.recordG, 20) << name;
        std::cout << name << ": ridge share " << outcome.ridgeShare << ", good pixels "
                  << outcome.goodPixels << ", G " << int(outcome.recordG) << "\n";
    }
}

} // namespace
