// Stage A's orientation steps on real fingerprint images at the processing resolution (half
// of the sets' 500 ppi): the steps must run through, find a plausible provisional quality,
// mark the background but not the finger, and place only few singular points, all inside the
// image.
#include "extractor/VBlockOrientations.h"
#include "extractor/VCropResample.h"
#include "extractor/VOrientationField.h"
#include "extractor/VSingularPoints.h"
#include "extractor/VSmoothing.h"

#include "OrientationFixtures.h"
#include "tests/common/TestData.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

using orientfix::Image;
using orientfix::Record;

namespace {

// The pixels of an uncompressed 8-bit little-endian TIFF with one strip, the layout of the
// data sets; an empty pointer for anything else.
std::unique_ptr<Image> ReadStripTiff(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    const auto u16 = [&bytes](size_t at) -> uint32_t {
        return at + 2 <= bytes.size() ? bytes[at] | bytes[at + 1] << 8 : 0;
    };
    const auto u32 = [&](size_t at) -> uint32_t { return u16(at) | u16(at + 2) << 16; };
    if (bytes.size() < 8 || bytes[0] != 'I' || bytes[1] != 'I') {
        return nullptr;
    }
    const size_t ifd = u32(4);
    uint32_t width = 0, height = 0, offset = 0;
    for (uint32_t k = 0, n = u16(ifd); k < n; ++k) {
        const size_t entry = ifd + 2 + 12 * k;
        const uint32_t type = u16(entry + 2);
        const uint32_t value = type == 3 ? u16(entry + 8) : u32(entry + 8);
        switch (u16(entry)) {
        case 256:
            width = value;
            break;
        case 257:
            height = value;
            break;
        case 273:
            offset = value;
            break;
        default:
            break;
        }
    }
    if (width == 0 || height == 0 ||
        offset + static_cast<uint64_t>(width) * height > bytes.size()) {
        return nullptr;
    }
    auto image = std::make_unique<Image>(static_cast<int32_t>(width), static_cast<int32_t>(height));
    image->Fill(
        [&](int32_t x, int32_t y) { return bytes[offset + static_cast<size_t>(y) * width + x]; });
    return image;
}

TEST(OrientationRealImages, StageARunsThroughWithPlausibleResults) {
    const std::filesystem::path folder = testdata::Path("fvc2002/DB1_B");
    ORVELLA_REQUIRE_DATA(folder);
    for (int impression = 1; impression <= 8; ++impression) {
        const std::string name = "101_" + std::to_string(impression) + ".tif";
        const std::unique_ptr<Image> file = ReadStripTiff(folder / name);
        ASSERT_NE(file, nullptr) << name;
        const std::vector<uint8_t> pixels = file->Pixels();
        auto grey = std::make_unique<Image>(file->Width / 2, file->Height / 2);
        VResampleImage(0, 0, grey->Width * 2, grey->Height * 2, file->Width, pixels.data(),
                       grey->Width, grey->Height, grey->Rows);
        const int32_t w = grey->Width, h = grey->Height;
        Image a(*grey), b(w, h);
        ASSERT_EQ(VBoxSmooth(w, h, a.Rows, 2), V_OK);
        ASSERT_EQ(VNormalize(w, h, grey->Rows, a.Rows, 64), V_OK);
        VSmooth3x3(w, h, a.Rows, b.Rows);
        int32_t bw, bh;
        VGetBlockGridSize(w, h, &bw, &bh);
        Image o(bw, bh), c(bw, bh);
        VBlockedFeatures* features = nullptr;
        ASSERT_EQ(VBlockedFeaturesCreate(&features), V_OK);
        ASSERT_EQ(VBlockOrientations(w, h, b.Rows, bw, bh, o.Rows, c.Rows, 70), V_OK);
        VBadBlocksMark(bw, bh, o.Rows, c.Rows, 70);
        ASSERT_EQ(VSingularPointsDetect(bw, bh, o.Rows, features), V_OK);
        ASSERT_EQ(VOrientationField(w, h, b.Rows, a.Rows, 6, 70), V_OK);
        Record record;
        ASSERT_EQ(VSingularPointsToRecord(w, h, a.Rows, features, record.R, 2, 20, 2047, 2047),
                  V_OK);
        VBlockedFeaturesFree(features);
        const VRecord* r = record.R;
        // Finger 101 is a loop: its core is found in every impression, and nothing else.
        EXPECT_EQ(r->Cores.Count, 1) << name;
        EXPECT_EQ(r->Deltas.Count + r->DoubleCores.Count, 0) << name;
        for (int32_t k = 0; k < r->Cores.Count; ++k) {
            EXPECT_LT(r->Cores.Items[k].X, w);
            EXPECT_LT(r->Cores.Items[k].Y, h);
            EXPECT_GE(r->Cores.Items[k].Angle, 0);
        }
        uint8_t quality = 0;
        ASSERT_EQ(VBadAreasAndQuality(w, h, a.Rows, b.Rows, record.R, 8, 70, 8, &quality), V_OK);
        EXPECT_GT(quality, 70) << name; // the good area is coherent by definition
        int64_t bad = 0;
        for (const uint8_t p : a.Pixels()) {
            bad += p >> 7;
        }
        // The images are mostly fingerprint: far from all of them is bad.
        EXPECT_LT(bad, static_cast<int64_t>(w) * h * 3 / 4) << name;
        std::printf("%s: quality %d, bad %.0f%%, cores %d, deltas %d, double cores %d\n",
                    name.c_str(), quality, 100.0 * bad / (w * h), r->Cores.Count, r->Deltas.Count,
                    r->DoubleCores.Count);
    }
}

} // namespace
