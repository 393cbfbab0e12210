// Roads of the extraction that the FVC images with the default parameters never take: a
// processing resolution other than 250 ppi (at 250 ppi the positions go back to the caller's
// units by an exact doubling, so the rounding of the rescale never shows), and boolean
// parameters set to a word other than 1, which must act as 1.
#include "extractor/VExtractorExtract.h"

#include "bench/FvcEvaluation.h"
#include "records/VRecord.h"

#include <orvella/VExtractor.h>
#include <orvella/VImages.h>
#include <orvella/VRecords.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

constexpr uint32_t kCrop = 200, kProcHorzResolution = 221, kProcVertResolution = 222,
                   kExtractQualities = 111, kExtractCurvatures = 112, kExtractGs = 113,
                   kUseQuality = 900;
constexpr int32_t kWindow = 160;

constexpr double kPi = 3.14159265358979323846;

// A fingerprint-like image of 300 x 280 pixels at 500 ppi: slanted ridges about 9 pixels
// apart, broken by dislocations (a ridge that ends or splits at each), inside a flat grey border of
// 30 pixels that the crop peels off.
HVImage SyntheticFinger() {
    constexpr uint32_t w = 300, h = 280, border = 30;
    HVImage image = nullptr;
    EXPECT_EQ(VImageCreate(fvc::kGrey8, w, h, 0, 500, 500, &image), V_OK);
    auto* p = static_cast<uint8_t*>(image->Planes[0]);
    const struct {
        double X, Y, Turns;
    } defects[] = {{150, 120, 2}, {90, 200, 1},  {220, 190, -1}, {200, 80, 1},
                   {80, 90, -1},  {140, 220, 1}, {250, 130, -1}};
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t value = 180;
            if (x >= border && x < w - border && y >= border && y < h - border) {
                double phase = 2 * kPi * (0.8 * x + 0.6 * y) / 9.0;
                for (const auto& d : defects) {
                    phase += d.Turns * std::atan2(y - d.Y, x - d.X);
                }
                value = static_cast<uint8_t>(128 + 110 * std::sin(phase));
            }
            p[y * image->Stride + x] = value;
        }
    }
    return image;
}

class ExtractionPaths : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(VExtractorCreate(&extractor_), V_OK);
        Set(kUseQuality, 0);
    }
    void TearDown() override { VExtractorFree(extractor_); }

    void Set(uint32_t id, int32_t value) {
        ASSERT_EQ(VExtractorSetParameter(extractor_, id, &value), V_OK) << id;
    }

    // The template and the returned image of the synthetic finger.
    std::vector<uint8_t> Extract(std::vector<uint8_t>* returned = nullptr) {
        HVImage image = SyntheticFinger();
        std::vector<uint8_t> t(fvc::kBufferSize);
        uint32_t size = 0;
        EXPECT_EQ(VExtractorExtract(extractor_, image, 0, 0, t.data(), fvc::kBufferSize, &size),
                  V_OK);
        t.resize(size);
        if (returned != nullptr) {
            const auto* p = static_cast<const uint8_t*>(image->Planes[0]);
            returned->assign(p, p + static_cast<size_t>(image->Stride) * image->Height);
        }
        VImageFree(image);
        return t;
    }

    VExtractor* extractor_ = nullptr;
};

VRecord* Read(const std::vector<uint8_t>& t) {
    VRecord* record = nullptr;
    EXPECT_EQ(
        VRecordCreateFromMemory(t.data(), static_cast<uint32_t>(t.size()), 0, nullptr, &record),
        V_OK);
    return record;
}

TEST(RecordRescale, RoundsToTheNearestUnit) {
    // At 300 and 333 ppi with the window at (20, 3): X' = ((X + 20) 1000 + 300) / 600 and
    // Y' = ((Y + 3) 1000 + 333) / 666, each of these a half unit or more above the truncation.
    const struct {
        uint16_t X, Y, ScaledX, ScaledY;
    } cases[] = {{2, 0, 37, 5}, {5, 2, 42, 8}, {8, 4, 47, 11}};
    for (const auto& c : cases) {
        VRecord* record = nullptr;
        ASSERT_EQ(VRecordCreate(400, 400, 500, 500, 0, &record), V_OK);
        VMinutia m{};
        m.X = c.X;
        m.Y = c.Y;
        ASSERT_EQ(VListAdd(record->SubRecord.Minutiae, m, u"count"), V_OK);
        ASSERT_EQ(VListAdd(record->InvertedSubRecord.Minutiae, m, u"count"), V_OK);
        ASSERT_EQ(VListAdd(record->Cores, VCore{c.X, c.Y, -1}, u"count"), V_OK);
        ASSERT_EQ(VListAdd(record->Deltas, VDelta{c.X, c.Y, -1, -1, -1}, u"count"), V_OK);
        ASSERT_EQ(VListAdd(record->DoubleCores, VDoubleCore{c.X, c.Y}, u"count"), V_OK);
        VRecordRescale(record, 20, 3, 300, 333);
        const std::pair<uint16_t, uint16_t> scaled[] = {
            {record->SubRecord.Minutiae.Items[0].X, record->SubRecord.Minutiae.Items[0].Y},
            {record->InvertedSubRecord.Minutiae.Items[0].X,
             record->InvertedSubRecord.Minutiae.Items[0].Y},
            {record->Cores.Items[0].X, record->Cores.Items[0].Y},
            {record->Deltas.Items[0].X, record->Deltas.Items[0].Y},
            {record->DoubleCores.Items[0].X, record->DoubleCores.Items[0].Y}};
        for (const auto& [x, y] : scaled) {
            EXPECT_EQ(x, c.ScaledX) << c.X;
            EXPECT_EQ(y, c.ScaledY) << c.Y;
        }
        VRecordFree(record);
    }
}

// The whole road at 300 x 350 ppi: the resampling to a size that is not half the caller's,
// and the rounded rescale back. Each minutia of the 250-ppi road has its match nearby, and the
// template is the recorded one.
TEST_F(ExtractionPaths, ProcessingResolutionOtherThanHalf) {
    const std::vector<uint8_t> half = Extract();
    Set(kProcHorzResolution, 300);
    Set(kProcVertResolution, 350);
    const std::vector<uint8_t> t = Extract();
    EXPECT_EQ(fvc::DigestTemplate(fvc::kDigestStart, t), 0xfa0edc83c7cbddfbull);
    VRecord* r = Read(t);
    VRecord* h = Read(half);
    ASSERT_NE(r, nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_GE(h->SubRecord.Minutiae.Count, 4);
    for (int32_t k = 0; k < h->SubRecord.Minutiae.Count; ++k) {
        const VMinutia& m = h->SubRecord.Minutiae.Items[k];
        int32_t nearest = INT32_MAX;
        for (int32_t j = 0; j < r->SubRecord.Minutiae.Count; ++j) {
            const VMinutia& n = r->SubRecord.Minutiae.Items[j];
            nearest = std::min(nearest, std::abs(m.X - n.X) + std::abs(m.Y - n.Y));
        }
        EXPECT_LE(nearest, 6) << m.X << " " << m.Y;
    }
    VRecordFree(r);
    VRecordFree(h);
}

// Crop is a boolean word: 2 crops as 1 does (to a window of at most 160 x 160 pixels here,
// which holds fewer minutiae than the whole image).
TEST_F(ExtractionPaths, CropTwoActsAsOne) {
    ASSERT_EQ(VExtractorSetParameter(extractor_, 211, &kWindow), V_OK);
    ASSERT_EQ(VExtractorSetParameter(extractor_, 212, &kWindow), V_OK);
    std::vector<uint8_t> oneImage, twoImage, noneImage;
    const std::vector<uint8_t> one = Extract(&oneImage);
    Set(kCrop, 2);
    const std::vector<uint8_t> two = Extract(&twoImage);
    Set(kCrop, 0);
    const std::vector<uint8_t> none = Extract(&noneImage);
    EXPECT_EQ(two, one);
    EXPECT_EQ(twoImage, oneImage);
    EXPECT_NE(none, one);
    EXPECT_NE(noneImage, oneImage);
}

// The per-minutia fields are boolean words too: 2 stores the field as 1 does.
TEST_F(ExtractionPaths, MinutiaFieldsOfWordsOtherThanOne) {
    for (const uint32_t id : {kExtractQualities, kExtractCurvatures, kExtractGs}) {
        Set(id, 0);
        const std::vector<uint8_t> off = Extract();
        Set(id, 1);
        const std::vector<uint8_t> on = Extract();
        Set(id, 2);
        const std::vector<uint8_t> two = Extract();
        EXPECT_NE(on, off) << id;
        EXPECT_EQ(two, on) << id;
        VRecord* r = Read(two);
        ASSERT_NE(r, nullptr);
        const uint32_t field = id == kExtractQualities    ? kVMinutiaFieldQuality
                               : id == kExtractCurvatures ? kVMinutiaFieldCurvature
                                                          : kVMinutiaFieldG;
        EXPECT_NE(r->MinutiaFields & field, 0u) << id;
        VRecordFree(r);
        VExtractorReset(extractor_);
        Set(kUseQuality, 0);
    }
}

} // namespace
