// The extraction entry points and the fast extraction with its completion, on real
// fingerprints and small synthetic images: checks in their order, the geometry of the crop
// window, the returned image, low quality, and the pending state of a fast extraction.
#include "extractor/VExtractorExtract.h"
#include "extractor/VFastExtraction.h"
#include "extractor/VGeometry.h"

#include "bench/FvcEvaluation.h"
#include "core/VError.h"
#include "core/VMemory.h"
#include "records/VRecord.h"
#include "tests/common/TestData.h"

#include <orvella/VExtractor.h>
#include <orvella/VImages.h>
#include <orvella/VRecords.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

constexpr uint32_t kUnset = 0xDEADBEEF;

// Parameter ids.
constexpr uint32_t kCrop = 200, kMaxCroppedWidth = 211, kMaxCroppedHeight = 212,
                   kExtractSingularPoints = 130, kExtractQualities = 111, kTemplateSize = 100,
                   kExtractMinutiaType = 140, kUseQuality = 900, kQualityThreshold = 910,
                   kReturnedImage = 190, kFastExtractWidthP = 20591, kFastExtractHeightP = 20592,
                   kUseGImage = 20600;

std::vector<uint8_t> Pixels(const VImage* image) {
    const uint8_t* p = static_cast<const uint8_t*>(image->Planes[0]);
    return std::vector<uint8_t>(p, p + static_cast<size_t>(image->Stride) * image->Height);
}

VRecord* Read(const std::vector<uint8_t>& t) {
    VRecord* record = nullptr;
    EXPECT_EQ(
        VRecordCreateFromMemory(t.data(), static_cast<uint32_t>(t.size()), 0, nullptr, &record),
        V_OK);
    return record;
}

class Extraction : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(VExtractorCreate(&extractor_), V_OK); }
    void TearDown() override {
        VExtractorFree(extractor_);
        for (HVImage image : images_) {
            VImageFree(image);
        }
    }

    void Set(uint32_t id, int32_t value) {
        ASSERT_EQ(VExtractorSetParameter(extractor_, id, &value), V_OK) << id;
    }
    void SetU8(uint32_t id, uint8_t value) {
        ASSERT_EQ(VExtractorSetParameter(extractor_, id, &value), V_OK) << id;
    }

    // A real fingerprint, owned by the fixture; NULL (and the test skipped) without data.
    HVImage Fingerprint(const char* relative = "fvc2002/DB1_B/101_1.tif", float ppi = 500) {
        const auto path = testdata::Path(relative);
        if (!std::filesystem::exists(path)) {
            return nullptr;
        }
        HVImage image = nullptr;
        EXPECT_EQ(fvc::LoadGrey(path, ppi, &image), V_OK);
        images_.push_back(image);
        return image;
    }

    // A grey image of the given size, filled with a pattern of ridges; owned by the fixture.
    HVImage Synthetic(uint32_t w, uint32_t h, float ppi = 500) {
        HVImage image = nullptr;
        EXPECT_EQ(VImageCreate(fvc::kGrey8, w, h, 0, ppi, ppi, &image), V_OK);
        auto* p = static_cast<uint8_t*>(image->Planes[0]);
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) {
                p[y * image->Stride + x] =
                    static_cast<uint8_t>(128 + 100 * std::sin((x + y) * 0.6));
            }
        }
        images_.push_back(image);
        return image;
    }

    HVImage Clone(const VImage* image) {
        HVImage clone = nullptr;
        EXPECT_EQ(VImageClone(image, &clone), V_OK);
        images_.push_back(clone);
        return clone;
    }

    VResult Extract(VImage* image, std::vector<uint8_t>* t, bool fast = false,
                    uint32_t bufferSize = fvc::kBufferSize) {
        t->assign(fvc::kBufferSize, 0);
        uint32_t size = kUnset;
        const VResult result =
            fast ? VExtractorExtractFast(extractor_, image, 0, 0, t->data(), bufferSize, &size)
                 : VExtractorExtract(extractor_, image, 0, 0, t->data(), bufferSize, &size);
        if (V_FAILED(result)) {
            EXPECT_EQ(size, kUnset) << "size written on failure";
            t->clear();
        } else {
            t->resize(size);
        }
        return result;
    }

    VResult Complete(VImage* image, std::vector<uint8_t>* t) {
        t->assign(fvc::kBufferSize, 0);
        uint32_t size = kUnset;
        const VResult result =
            VExtractorCompleteFast(extractor_, image, t->data(), fvc::kBufferSize, &size);
        if (V_FAILED(result)) {
            EXPECT_EQ(size, kUnset) << "size written on failure";
            t->clear();
        } else {
            t->resize(size);
        }
        return result;
    }

    VExtractor* extractor_ = nullptr;
    std::vector<HVImage> images_;
};

#define REQUIRE_IMAGE(image)                                                                       \
    do {                                                                                           \
        if ((image) == nullptr) {                                                                  \
            ORVELLA_REQUIRE_DATA(testdata::Path("fvc2002/DB1_B"));                                 \
            FAIL() << "image not read";                                                            \
        }                                                                                          \
    } while (0)

TEST(ExtractionGeometry, WindowScalesHalfUpAndFeaturesGoBackToTheCallersUnits) {
    int32_t ox = 0, oy = 0, W = 0, H = 0;
    ASSERT_EQ(VScaleCoordinates(40, 0, 301, 300, 500, 500, 250, 250, &ox, &oy, &W, &H), V_OK);
    EXPECT_EQ(W, 151);
    EXPECT_EQ(ox, 20);
    VRecord* record = nullptr;
    ASSERT_EQ(VRecordCreate(400, 400, 500, 500, 0, &record), V_OK);
    VMinutia m{};
    m.X = 100;
    m.Y = 7;
    ASSERT_EQ(VListAdd(record->SubRecord.Minutiae, m, u"count"), V_OK);
    ASSERT_EQ(VListAdd(record->Cores, VCore{100, 0, -1}, u"count"), V_OK);
    VRecordRescale(record, 20, 0, 250, 250);
    EXPECT_EQ(record->SubRecord.Minutiae.Items[0].X, 240);
    EXPECT_EQ(record->SubRecord.Minutiae.Items[0].Y, 14);
    EXPECT_EQ(record->Cores.Items[0].X, 240);
    VRecordFree(record);
}

TEST(ExtractionGeometry, FeatureBoundKeepsPackedCoordinatesWithin2047) {
    struct Case {
        int32_t resolution, offset, bound;
    };
    for (const Case c : {Case{500, 0, 2047}, Case{500, 20, 2027}, Case{250, 0, 1023},
                         Case{250, 23, 1000}, Case{1000, 0, 4094}}) {
        EXPECT_EQ(VFeatureBound(c.resolution, c.offset), c.bound) << c.resolution;
        // The bound itself packs within 2047, one more does not.
        const int64_t packed =
            (int64_t{c.bound + c.offset} * 1000 + c.resolution) / (2 * c.resolution);
        const int64_t beyond =
            (int64_t{c.bound + c.offset + 1} * 1000 + c.resolution) / (2 * c.resolution);
        EXPECT_LE(packed, 2047);
        EXPECT_GT(beyond, 2047);
    }
}

TEST_F(Extraction, ChecksInTheirOrder) {
    HVImage image = Synthetic(64, 64);
    std::vector<uint8_t> t(fvc::kBufferSize);
    uint32_t size = kUnset;
    EXPECT_EQ(VExtractorExtract(extractor_, nullptr, 0, 0, t.data(), 10000, &size),
              V_E_ARGUMENT_NULL);
    EXPECT_EQ(VExtractorExtract(nullptr, image, 0, 0, t.data(), 10000, &size), V_E_ARGUMENT_NULL);
    // No size query: the buffer is required.
    EXPECT_EQ(VExtractorExtract(extractor_, image, 0, 0, nullptr, 0, &size), V_E_ARGUMENT_NULL);
    EXPECT_EQ(VExtractorExtract(extractor_, image, 0, 0, t.data(), 10000, nullptr),
              V_E_ARGUMENT_NULL);
    EXPECT_EQ(size, kUnset);

    HVImage range = Clone(image);
    *static_cast<uint8_t*>(range->MaxValue) = 254;
    EXPECT_EQ(Extract(range, &t), V_E_ARGUMENT);

    const auto before = Pixels(image);
    // fieldA 11 is refused before any pixel is read or written.
    EXPECT_EQ(VExtractorExtract(extractor_, image, 11, 0, t.data(), 10000, &size),
              V_E_ARGUMENT_OUT_OF_RANGE);
    EXPECT_EQ(VExtractorExtract(extractor_, image, 0, 10, t.data(), 10000, &size),
              V_E_ARGUMENT_OUT_OF_RANGE);
    EXPECT_EQ(size, kUnset);
    EXPECT_EQ(Pixels(image), before);
}

TEST_F(Extraction, Resolutions) {
    struct Case {
        float ppi;
        VResult result;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // 49.5 rounds to 50; 0 fails the record's creation, before the range check; NaN and
    // negative values are refused with the image.
    for (const Case c : {Case{0, V_E_ARGUMENT}, Case{49, V_E_ARGUMENT_OUT_OF_RANGE},
                         Case{49.5f, V_OK}, Case{5000, V_OK}, Case{5001, V_E_ARGUMENT_OUT_OF_RANGE},
                         Case{65535, V_E_ARGUMENT_OUT_OF_RANGE}, Case{65536, V_E_ARGUMENT},
                         Case{nan, V_E_ARGUMENT}, Case{-1, V_E_ARGUMENT}}) {
        for (int axis = 0; axis < 2; ++axis) {
            HVImage image = Synthetic(40, 40);
            (axis == 0 ? image->HorzResolution : image->VertResolution) = c.ppi;
            std::vector<uint8_t> t;
            EXPECT_EQ(Extract(image, &t), c.result) << c.ppi << " axis " << axis;
            if (V_FAILED(c.result)) {
                ASSERT_NE(verror_internal::Current(), nullptr);
                EXPECT_EQ(verror_internal::Current()->Code, c.result);
            }
        }
    }
}

TEST_F(Extraction, CropBelowSixteenPixelsGivesAnEmptyTemplateAndLeavesTheImage) {
    Set(kUseQuality, 0);
    // 30 x 30 at 500 ppi is 15 x 15 at the processing resolution.
    HVImage image = Synthetic(30, 30);
    const auto before = Pixels(image);
    std::vector<uint8_t> t;
    ASSERT_EQ(Extract(image, &t), V_OK);
    EXPECT_EQ(t.size(), 41u);
    EXPECT_EQ(Pixels(image), before);
    VRecord* record = Read(t);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->Kind, 0x0200);
    EXPECT_EQ(record->Flags, 1u);
    EXPECT_EQ(record->MinutiaFields, 6u);
    EXPECT_EQ(record->Quality, 255);
    EXPECT_EQ(record->G, 255);
    EXPECT_EQ(record->SubRecord.Minutiae.Count, 0);
    EXPECT_EQ(record->Cores.Count + record->Deltas.Count + record->DoubleCores.Count, 0);
    VRecordFree(record);
    // Nothing was extracted, so a fast extraction of it leaves nothing pending.
    ASSERT_EQ(Extract(image, &t, true), V_OK);
    EXPECT_EQ(t.size(), 41u);
    EXPECT_EQ(VExtractorReleaseFast(extractor_), V_E_INVALID_OPERATION);
    EXPECT_EQ(Complete(nullptr, &t), V_E_INVALID_OPERATION);
}

TEST_F(Extraction, ReturnedImage) {
    HVImage original = Fingerprint();
    REQUIRE_IMAGE(original);
    const auto before = Pixels(original);
    std::vector<std::vector<uint8_t>> returned;
    for (int32_t mode : {0, 1, 2}) {
        Set(kReturnedImage, mode);
        HVImage image = Clone(original);
        std::vector<uint8_t> t;
        ASSERT_EQ(Extract(image, &t), V_OK);
        EXPECT_GT(t.size(), 41u);
        const auto after = Pixels(image);
        if (mode == 0) {
            EXPECT_EQ(after, before);
        } else {
            size_t ridge = 0;
            for (uint32_t y = 0; y < image->Height; ++y) {
                for (uint32_t x = 0; x < image->Width; ++x) {
                    const uint8_t v = after[y * image->Stride + x];
                    ASSERT_TRUE(v == 0 || v == 255) << mode;
                    ridge += v == 0;
                }
            }
            EXPECT_GT(ridge, 1000u) << mode;
        }
        returned.push_back(after);
    }
    // The skeleton is thinner than the binary ridges.
    EXPECT_GT(std::count(returned[1].begin(), returned[1].end(), 0),
              2 * std::count(returned[2].begin(), returned[2].end(), 0));
}

TEST_F(Extraction, LowQualityGivesSizeZeroAfterTheImageIsRewritten) {
    // An even grey image has no minutiae, so its self-matching rates it 0. Without the crop
    // (which finds no contrast in it) the stages run and rewrite it.
    Set(kCrop, 0);
    HVImage image = nullptr;
    ASSERT_EQ(VImageCreate(fvc::kGrey8, 200, 200, 0, 500, 500, &image), V_OK);
    images_.push_back(image);
    std::memset(image->Planes[0], 128, static_cast<size_t>(image->Stride) * 200);
    const auto before = Pixels(image);
    std::vector<uint8_t> t;
    ASSERT_EQ(Extract(image, &t), V_OK);
    EXPECT_EQ(t.size(), 0u);
    EXPECT_NE(Pixels(image), before);
    // Without the quality measure nothing is dropped, whatever the threshold.
    Set(kUseQuality, 0);
    SetU8(kQualityThreshold, 255);
    ASSERT_EQ(Extract(image, &t), V_OK);
    VRecord* record = Read(t);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->Quality, 255);
    VRecordFree(record);
}

TEST_F(Extraction, TooSmallBufferFailsWithoutSize) {
    HVImage image = Fingerprint();
    REQUIRE_IMAGE(image);
    std::vector<uint8_t> t;
    EXPECT_EQ(Extract(image, &t, false, 20), V_E_ARGUMENT);
}

// At a low stated resolution the processing image is larger than 1024 pixels at 250 ppi; the
// features beyond the packed limit are dropped instead of failing the whole extraction.
TEST_F(Extraction, LowResolutionKeepsFeaturesWithinThePackedLimit) {
    HVImage image = Fingerprint("fvc2002/DB1_B/101_1.tif", 90);
    REQUIRE_IMAGE(image);
    Set(kReturnedImage, 0);
    Set(kUseQuality, 0);
    std::vector<uint8_t> t;
    ASSERT_EQ(Extract(image, &t), V_OK);
    ASSERT_GT(t.size(), 0u);
    VRecord* record = Read(t);
    ASSERT_NE(record, nullptr);
    EXPECT_GT(record->SubRecord.Minutiae.Count, 0);
    for (int32_t k = 0; k < record->SubRecord.Minutiae.Count; ++k) {
        EXPECT_LE(record->SubRecord.Minutiae.Items[k].X, 2047);
    }
    VRecordFree(record);
}

TEST_F(Extraction, OptionsShapeTheRecord) {
    HVImage original = Fingerprint();
    REQUIRE_IMAGE(original);
    Set(kUseQuality, 0);
    std::vector<uint8_t> t;

    // Defaults: both sub-records, singular points, no per-minutia quality, G values.
    ASSERT_EQ(Extract(Clone(original), &t), V_OK);
    VRecord* r = Read(t);
    ASSERT_NE(r, nullptr);
    EXPECT_GT(r->SubRecord.Minutiae.Count, 10);
    EXPECT_GT(r->InvertedSubRecord.Minutiae.Count, 10);
    EXPECT_GT(r->Cores.Count + r->Deltas.Count, 0);
    bool someG = false;
    for (int32_t k = 0; k < r->SubRecord.Minutiae.Count; ++k) {
        EXPECT_EQ(r->SubRecord.Minutiae.Items[k].Quality, 0);
        someG = someG || r->SubRecord.Minutiae.Items[k].G != 255;
    }
    EXPECT_TRUE(someG);
    VRecordFree(r);

    Set(kExtractSingularPoints, 0);
    Set(kTemplateSize, 0);
    Set(kUseGImage, 0);
    Set(kExtractQualities, 1);
    ASSERT_EQ(Extract(Clone(original), &t), V_OK);
    r = Read(t);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Flags, 0u);
    EXPECT_EQ(r->InvertedSubRecord.Minutiae.Count, 0);
    EXPECT_EQ(r->Cores.Count + r->Deltas.Count + r->DoubleCores.Count, 0);
    bool someQuality = false;
    for (int32_t k = 0; k < r->SubRecord.Minutiae.Count; ++k) {
        EXPECT_EQ(r->SubRecord.Minutiae.Items[k].G, 255);
        someQuality = someQuality || r->SubRecord.Minutiae.Items[k].Quality != 0;
    }
    EXPECT_TRUE(someQuality);
    VRecordFree(r);
}

// Type 2: the main sub-record keeps the ridge bifurcations and receives every valley minutia
// whose stored type is not 2, that is the valley branch points (stored as 1 after the swap).
TEST_F(Extraction, MinutiaTypeSplit) {
    HVImage original = Fingerprint();
    REQUIRE_IMAGE(original);
    Set(kUseQuality, 0);
    Set(kExtractMinutiaType, 2);
    std::vector<uint8_t> t;
    ASSERT_EQ(Extract(Clone(original), &t), V_OK);
    VRecord* r = Read(t);
    ASSERT_NE(r, nullptr);
    int32_t types[2][3] = {};
    for (int s = 0; s < 2; ++s) {
        const VSubRecord& sub = s == 0 ? r->SubRecord : r->InvertedSubRecord;
        EXPECT_LE(sub.Minutiae.Count, 255);
        for (int32_t k = 0; k < sub.Minutiae.Count; ++k) {
            ++types[s][sub.Minutiae.Items[k].Type];
        }
    }
    EXPECT_GT(types[0][2], 0);
    EXPECT_GT(types[0][1], 0);
    EXPECT_GT(types[1][1], 0);
    EXPECT_GT(types[1][2], 0);
    VRecordFree(r);
}

TEST_F(Extraction, FastThenCompleteGivesTheNormalTemplate) {
    HVImage original = Fingerprint();
    REQUIRE_IMAGE(original);
    HVImage normalImage = Clone(original);
    std::vector<uint8_t> normal, fast, completed;
    ASSERT_EQ(Extract(normalImage, &normal), V_OK);
    ASSERT_GT(normal.size(), 0u);

    HVImage image = Clone(original);
    ASSERT_EQ(Extract(image, &fast, true), V_OK);
    ASSERT_GT(fast.size(), 0u);
    VRecord* f = Read(fast);
    VRecord* n = Read(normal);
    ASSERT_NE(f, nullptr);
    ASSERT_NE(n, nullptr);
    EXPECT_LT(f->SubRecord.Minutiae.Count, n->SubRecord.Minutiae.Count);
    EXPECT_GT(f->SubRecord.Minutiae.Count, 0);
    VRecordFree(f);
    VRecordFree(n);

    // While pending, extractions and parameter sets are refused.
    std::vector<uint8_t> t;
    EXPECT_EQ(Extract(Clone(original), &t), V_E_INVALID_OPERATION);
    EXPECT_EQ(Extract(Clone(original), &t, true), V_E_INVALID_OPERATION);
    int32_t value = 1;
    EXPECT_EQ(VExtractorSetParameter(extractor_, kReturnedImage, &value), V_E_INVALID_OPERATION);
    // A rounded resolution of 0 is refused by the record's creation, before the pending check.
    HVImage unstated = Clone(original);
    unstated->HorzResolution = 0.4f;
    EXPECT_EQ(Extract(unstated, &t), V_E_ARGUMENT);
    // An image of another geometry is refused and the state kept.
    HVImage other = Synthetic(original->Width, original->Height, 400);
    EXPECT_EQ(Complete(other, &t), V_E_ARGUMENT);

    ASSERT_EQ(Complete(image, &completed), V_OK);
    EXPECT_EQ(completed, normal);
    EXPECT_EQ(Pixels(image), Pixels(normalImage));
    EXPECT_EQ(Complete(image, &t), V_E_INVALID_OPERATION);
    // The image is checked before the pending state.
    HVImage range = Clone(original);
    *static_cast<uint8_t*>(range->MinValue) = 1;
    EXPECT_EQ(Complete(range, &t), V_E_ARGUMENT);
    EXPECT_EQ(VExtractorReleaseFast(extractor_), V_E_INVALID_OPERATION);
    EXPECT_EQ(VExtractorSetParameter(extractor_, kReturnedImage, &value), V_OK);
}

TEST_F(Extraction, FastWindowOfTheWholeImageIsANormalExtraction) {
    HVImage original = Fingerprint();
    REQUIRE_IMAGE(original);
    Set(kFastExtractWidthP, 100);
    Set(kFastExtractHeightP, 100);
    std::vector<uint8_t> normal, fast;
    HVImage a = Clone(original), b = Clone(original);
    ASSERT_EQ(Extract(a, &normal), V_OK);
    ASSERT_EQ(Extract(b, &fast, true), V_OK);
    EXPECT_EQ(fast, normal);
    EXPECT_EQ(Pixels(a), Pixels(b));
    EXPECT_EQ(VExtractorReleaseFast(extractor_), V_OK);
}

TEST_F(Extraction, FastWindowOfZeroPercentStillHoldsSixteenPixels) {
    HVImage original = Fingerprint();
    REQUIRE_IMAGE(original);
    Set(kFastExtractWidthP, 0);
    Set(kFastExtractHeightP, 0);
    Set(kUseQuality, 0);
    std::vector<uint8_t> fast, completed;
    ASSERT_EQ(Extract(Clone(original), &fast, true), V_OK);
    EXPECT_GT(fast.size(), 0u);
    ASSERT_EQ(Complete(nullptr, &completed), V_OK);
}

TEST_F(Extraction, ReleaseResetAndFreeDropThePendingState) {
    HVImage original = Fingerprint();
    REQUIRE_IMAGE(original);
    std::vector<uint8_t> t;
    EXPECT_EQ(VExtractorReleaseFast(nullptr), V_E_ARGUMENT_NULL);
    EXPECT_EQ(VExtractorReleaseFast(extractor_), V_E_INVALID_OPERATION);
    ASSERT_EQ(Extract(Clone(original), &t, true), V_OK);
    EXPECT_EQ(VExtractorReleaseFast(extractor_), V_OK);
    EXPECT_EQ(Complete(nullptr, &t), V_E_INVALID_OPERATION);
    ASSERT_EQ(Extract(Clone(original), &t, true), V_OK);
    EXPECT_EQ(VExtractorReset(extractor_), V_OK);
    EXPECT_EQ(VExtractorReleaseFast(extractor_), V_E_INVALID_OPERATION);
    ASSERT_EQ(Extract(Clone(original), &t, true), V_OK);
    // Freed with the extractor (the sanitizer build sees a leak otherwise).
}

TEST_F(Extraction, CompletionWithoutImageLeavesEveryImageAlone) {
    HVImage original = Fingerprint();
    REQUIRE_IMAGE(original);
    HVImage image = Clone(original);
    std::vector<uint8_t> fast, completed;
    ASSERT_EQ(Extract(image, &fast, true), V_OK);
    const auto afterFast = Pixels(image);
    ASSERT_EQ(Complete(nullptr, &completed), V_OK);
    EXPECT_GT(completed.size(), fast.size());
    EXPECT_EQ(Pixels(image), afterFast);
}

// A fast extraction that fails after its minutiae stage (here the packing) stays pending.
TEST_F(Extraction, FastFailureAfterItsStagesStaysPending) {
    HVImage original = Fingerprint();
    REQUIRE_IMAGE(original);
    std::vector<uint8_t> t;
    EXPECT_EQ(Extract(Clone(original), &t, true, 20), V_E_ARGUMENT);
    EXPECT_EQ(VExtractorReleaseFast(extractor_), V_OK);
}

// With UseQuality 0 the fast template is rated 255, while the completion compares stage A's
// provisional quality with the threshold.
TEST_F(Extraction, CompletionWithoutQualityMeasureUsesTheProvisionalQuality) {
    HVImage original = Fingerprint();
    REQUIRE_IMAGE(original);
    Set(kUseQuality, 0);
    SetU8(kQualityThreshold, 255);
    std::vector<uint8_t> fast, completed;
    ASSERT_EQ(Extract(Clone(original), &fast, true), V_OK);
    VRecord* r = Read(fast);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Quality, 255);
    VRecordFree(r);
    ASSERT_EQ(Complete(nullptr, &completed), V_OK);
    EXPECT_EQ(completed.size(), 0u);
    EXPECT_EQ(VExtractorReleaseFast(extractor_), V_E_INVALID_OPERATION);
}

// A completion that runs out of memory in its minutiae stage keeps the state as it was: a
// retry gives the template of an undisturbed completion, not re-binarized ridges or doubled
// minutiae.
TEST_F(Extraction, FailedCompletionCanBeRetried) {
    HVImage original = Fingerprint();
    REQUIRE_IMAGE(original);
    Set(kUseQuality, 0);
    std::vector<uint8_t> reference, t;
    ASSERT_EQ(Extract(Clone(original), &t, true), V_OK);
    ASSERT_EQ(Complete(nullptr, &reference), V_OK);
    ASSERT_EQ(Extract(Clone(original), &t, true), V_OK);
    int failures = 0;
    for (uint32_t n = 1; n < 400; n += 7) {
        vmemory_internal::FailAllocationAfter(n);
        const VResult result = Complete(nullptr, &t);
        vmemory_internal::FailAllocationAfter(0);
        if (V_SUCCEEDED(result)) {
            break;
        }
        ASSERT_EQ(result, V_E_OUT_OF_MEMORY);
        ++failures;
    }
    EXPECT_GT(failures, 3);
    if (t.empty()) {
        ASSERT_EQ(Complete(nullptr, &t), V_OK);
    }
    EXPECT_EQ(t, reference);
}

TEST_F(Extraction, CropToAMaximalWindow) {
    HVImage original = Fingerprint();
    REQUIRE_IMAGE(original);
    Set(kMaxCroppedWidth, 200);
    Set(kMaxCroppedHeight, 200);
    HVImage image = Clone(original);
    std::vector<uint8_t> t;
    ASSERT_EQ(Extract(image, &t), V_OK);
    // Outside the window of about 200 x 200 pixels the returned image is white.
    const auto after = Pixels(image);
    int32_t minX = INT32_MAX, maxX = -1;
    for (uint32_t y = 0; y < image->Height; ++y) {
        for (uint32_t x = 0; x < image->Width; ++x) {
            if (after[y * image->Stride + x] == 0) {
                minX = std::min<int32_t>(minX, x);
                maxX = std::max<int32_t>(maxX, x);
            }
        }
    }
    EXPECT_LE(maxX - minX, 260);
    EXPECT_GT(maxX - minX, 100);
    Set(kCrop, 0);
}

} // namespace

namespace {

// The fast window on the processing image itself: its size from the percentages, its place
// from the centre of the good area, seen through the pixels stage B wrote (white outside).
struct FastWindow {
    int32_t minX = INT32_MAX, maxX = -1, minY = INT32_MAX, maxY = -1;
};

FastWindow RunFast(int32_t W, int32_t H, int32_t evenLeftColumns, int32_t widthP = 63,
                   int32_t heightP = 63) {
    VExtractor* extractor = nullptr;
    EXPECT_EQ(VExtractorCreate(&extractor), V_OK);
    extractor->Params.FastExtractWidthP = widthP;
    extractor->Params.FastExtractHeightP = heightP;
    VImage2D image = nullptr;
    EXPECT_EQ(VImage2DAlloc(W, H, &image), V_OK);
    for (int32_t y = 0; y < H; ++y) {
        for (int32_t x = 0; x < W; ++x) {
            // Ridges about 7 pixels apart; the left columns even grey (a bad area).
            image[y][x] = x < evenLeftColumns
                              ? 128
                              : static_cast<uint8_t>(128 + 100 * std::sin((x + 0.5 * y) * 0.9));
        }
    }
    VRecord* record = nullptr;
    EXPECT_EQ(
        VRecordCreate(static_cast<uint16_t>(W), static_cast<uint16_t>(H), 250, 250, 0, &record),
        V_OK);
    record->Kind = 0x0200;
    record->Flags = 1;
    const VExtractor& e = *extractor;
    EXPECT_EQ(VExtractFeaturesFast(0, 0, W, H, image, 0, record, 1, 255, 15, 15, 15, &e.Params,
                                   2047, 2047, 0, 0, 0, W, H, extractor),
              V_OK);
    EXPECT_NE(extractor->FastState, nullptr);
    FastWindow window;
    for (int32_t y = 0; y < H; ++y) {
        for (int32_t x = 0; x < W; ++x) {
            if (image[y][x] != 255) {
                window.minX = std::min(window.minX, x);
                window.maxX = std::max(window.maxX, x);
                window.minY = std::min(window.minY, y);
                window.maxY = std::max(window.maxY, y);
            }
        }
    }
    VImage2DFree(image, H);
    VRecordFree(record);
    VExtractorFree(extractor);
    return window;
}

TEST(FastWindow, SizeFromThePercentagesAroundTheGoodArea) {
    // 63 % of 200 x 300 is 126 x 189, centred on the middle of an all-good image: x from
    // 100 - 63, y from 150 - 94. The synthetic ridges reach every column and row of it.
    const FastWindow centred = RunFast(200, 300, 0);
    EXPECT_EQ(centred.minX, 37);
    EXPECT_EQ(centred.maxX, 37 + 126 - 1);
    EXPECT_EQ(centred.minY, 56);
    EXPECT_EQ(centred.maxY, 56 + 189 - 1);
    // The good area in the right 60 columns: its centre lies within 63 pixels of the right
    // edge, so the window keeps its width and ends at the edge.
    const FastWindow right = RunFast(200, 300, 140);
    EXPECT_GE(right.minX, 200 - 126);
    EXPECT_EQ(right.maxX, 199);
}

TEST(FastWindow, NeverBelowSixteenPixels) {
    // 0 % of either side, and 5 % of 200 (10 pixels): 16 pixels each way, around the middle.
    for (const int32_t percent : {0, 5}) {
        const FastWindow w = RunFast(200, 300, 0, percent, percent);
        EXPECT_EQ(w.minX, 100 - 8) << percent;
        EXPECT_EQ(w.maxX, 100 + 8 - 1) << percent;
        EXPECT_EQ(w.minY, 150 - 8) << percent;
        EXPECT_EQ(w.maxY, 150 + 8 - 1) << percent;
    }
    // 8 % of 200 is 16 pixels, 8 % of 300 is 24.
    const FastWindow w = RunFast(200, 300, 0, 8, 8);
    EXPECT_EQ(w.maxX - w.minX + 1, 16);
    EXPECT_EQ(w.maxY - w.minY + 1, 24);
}

} // namespace
