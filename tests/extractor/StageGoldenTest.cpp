// The working images and lists of both extraction stages, pinned step by step on ten FVC2002
// images with the default parameters: one test per step, named after it, compares the digest
// of what that step leaves with the recorded one, so that a change inside a step fails in the
// step's own test first (and in the tests of the later steps, which read its output).
//
// The steps are run here one by one through their own functions, in the order of the stage
// drivers, so that no hook in the drivers is needed to read what lies between them; the last
// test checks that the drivers give the same record and image, so that the sequence here stays
// the drivers' sequence.
//
// After an intended change of results, each failing test prints the new digests.
#include "extractor/VBadMinutiaeRemove.h"
#include "extractor/VBinarization.h"
#include "extractor/VBlockOrientations.h"
#include "extractor/VCropResample.h"
#include "extractor/VExtractionStages.h"
#include "extractor/VExtractor.h"
#include "extractor/VExtractorExtract.h"
#include "extractor/VEyesElimination.h"
#include "extractor/VGeometry.h"
#include "extractor/VMinutiaeDetect.h"
#include "extractor/VOrientationField.h"
#include "extractor/VOrientedSmoothing.h"
#include "extractor/VRecordG.h"
#include "extractor/VSingularPoints.h"
#include "extractor/VSkeletonTrace.h"
#include "extractor/VSkeletonize.h"
#include "extractor/VSmoothing.h"

#include "bench/FvcEvaluation.h"
#include "records/VRecord.h"
#include "tests/common/TestData.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// The values index Trace::Digests and the columns of kGolden, so their order must be the order in
// which RunSteps executes the steps. A new step needs its enumerator, its column in every row of
// the table and its STEP_TEST line at the same position. kStepCount has to stay last, as it sizes
// the arrays.
enum Step {
    kCropAndResample, // the processing image I
    kNormalization,   // A after the local normalization
    kSmoothing,       // B, the 3 x 3 smoothing of A
    kBlockOrientations,
    kBadBlocks,
    kBlockSingularPoints,
    kOrientationField, // A (orientations) and B (coherences)
    kSingularPoints,   // the record's cores, deltas and double cores, cut to the maximal counts
    kBadAreas,         // A with the bad-area bits, and the provisional quality
    kOrientedSmoothing,
    kGImage,
    kBinarization,
    kOrientationFiltering, // after the filtering rounds and the second binarization
    kCleanedBinary,        // ridges and valleys, smoothed, split and cleaned; the record's G
    kSkeleton,
    kLinesElimination,
    kEyesElimination,
    kMinutiaeDetection,
    kBadMinutiaeRemoval, // the final sub-records
    kStepCount
};

// The first three have singular points (a core and a delta each, two of each on the second,
// which takes the general resampling at 569 ppi); the others meet ties of the line joining,
// of the bad-minutiae removal and of the curvature that places a singular point.
const char* const kImages[] = {
    "DB1_B/103_1.tif", "DB2_B/104_5.tif", "DB3_B/104_5.tif", "DB2_B/101_7.tif", "DB2_B/108_1.tif",
    "DB3_B/104_4.tif", "DB4_B/106_7.tif", "DB4_B/101_1.tif", "DB1_B/101_7.tif", "DB2_B/102_1.tif"};
// Has to equal the number of names in kImages, which takes its length from its initializers. Row k
// of kGolden belongs to name k; a row missing from the table would be filled with zeros by the
// language.
constexpr int kImageCount = 10;

// clang-format off
constexpr uint64_t kGolden[kImageCount][kStepCount] = {
    {   // DB1_B/103_1.tif
        0x771f887e106bb320, 0xf58fbf281bcc0923, 0xd523c64664f6e7e9,
        0x713972a38e9404eb, 0xcc9abaef3b5cbf8b, 0x2e52b9c63b65e424,
        0x26e515edcb9cdb89, 0x71530096fae93862, 0x213ed99fe9f5e584,
        0x1a7e873a21d86cf9, 0x09fd5b83a8fcf4a7, 0x9385e02264107f6b,
        0xc268bca272f115df, 0xef82475b8c8821cc, 0xc7d3a96c934e0e8f,
        0xc7d3a96c934e0e8f, 0xc7d3a96c934e0e8f, 0x26f93940e9e6fea9,
        0x9a8f13d08e383f6f,
    },
    {   // DB2_B/104_5.tif
        0xdbc58013478db839, 0x2981f918646b55a2, 0x932b586e289a2854,
        0x9374bde33160c729, 0x0b4ec8c3168a856a, 0xa098445f9f7e986c,
        0x35c69b20e3c49040, 0x81b08af0b660b162, 0x769c831b4790232c,
        0x02bffb8af3f871bb, 0xb2faf04feb269aa5, 0xdac964e77026eb18,
        0x804c0d77dd80e92a, 0x229ffcf70ff89508, 0x0c36a84640b9a676,
        0x4ab1a17a2b3eaa4f, 0x6bce170ebbc117a4, 0x204cc8774ae37e3d,
        0x7146bebaa24eee43,
    },
    {   // DB3_B/104_5.tif
        0x30abd119bd59c5c1, 0x0e1f56246d949375, 0x23b6940dde0e3ec3,
        0x1df4a11f767c4261, 0xe7f91a90df42d853, 0x15a552f85381e668,
        0x86d693d4ea1c479d, 0x603d9e723319e090, 0x4c83bb89cc3252d1,
        0x41f34d927913c1cb, 0xfff4fe83c0dcb63d, 0xca7aebe6bce72ddc,
        0x818b49b30643644e, 0xb14a0b531c79c44b, 0x4088e83b676138ed,
        0x4088e83b676138ed, 0xb6fcefeb91d75506, 0xa7fc0f58d6a8132f,
        0xff5e9fe286165c6d,
    },
    {   // DB2_B/101_7.tif
        0x35db398ee177d722, 0xd8765d1fe288f130, 0x18c83f4bc8a27bd5,
        0x667e479162471141, 0xe36153c7c9f7b3aa, 0x851ae3cb54c5e00d,
        0x1781abf05d69f1d2, 0xbf671cc33c1f92c8, 0x8189cbacfde2d649,
        0x0df567142728823b, 0x3b0f2403f0238a49, 0xa875969800d73b87,
        0xad5db9ee058c298f, 0xe14d20d37beda384, 0x105453a3ac388f5c,
        0x0d868cec1c9f8962, 0x8741d62510fe8d5e, 0x1d0d75b804fe9eff,
        0x45d48c18750fde31,
    },
    {   // DB2_B/108_1.tif
        0xa0e2850df148a1e4, 0x99c62971f39ce048, 0x4fb0ba0dc0224449,
        0xbced736f9676a1c2, 0xa8a7f04ccfaf8485, 0xc2a59f1b175bba21,
        0x6ed00d233184acb5, 0xcc7fa2f533189522, 0xb1421be4dd8f74ac,
        0xff91be4c83a74f26, 0xe21bd724f10ac78e, 0xe1975ab79bfe4b79,
        0xb27461ed707549e9, 0x10ce11aead1ef238, 0x5dbe44d656617148,
        0x5dbe44d656617148, 0xe276e249230e578c, 0xb16d863dc2fdd48d,
        0x612e4b29b95fcec5,
    },
    {   // DB3_B/104_4.tif
        0xd6ab1b4ce0819f47, 0xd8b6e2e57d25a5fa, 0xe12545ca85a08e85,
        0x7770ebcc198c76cc, 0x8c596e9e37fe5497, 0xd26f7f173f360f24,
        0xfa1589bcbab96226, 0x04af025738336520, 0x5f18f559022e978e,
        0xc5532495143dac08, 0xb3b205b35e3ae107, 0x118d620083e87c97,
        0x128c468c3918340a, 0x5e383696cce87c4a, 0xebf9526a7825bc9f,
        0xa87c9a27d7c68fe9, 0xfdddf72c6338a879, 0xe9aeb52b6b1be305,
        0x3fafb6eb4b523e9e,
    },
    {   // DB4_B/106_7.tif
        0xc1b250b0c338a233, 0x8c9879b49767b99e, 0xb51c97496c5f73d3,
        0xb4b62286d2a6af67, 0xc790cbc3020f27f0, 0xa8c7f832281a39c5,
        0xf02514d371894034, 0x81d23fd7003c2305, 0x42da4ede03200958,
        0xed892c35c1635c47, 0x8e621513ddf52569, 0xa4fbe28e8cb228b5,
        0x1c4c6727aa981411, 0x5b226479a7b13cf5, 0xcd4dc3a85e47d526,
        0x1eb11d617435a308, 0xb93822ade3c43dbe, 0x114a75afc5424ce1,
        0xce170ddca12732fa,
    },
    {   // DB4_B/101_1.tif
        0x59eb7a91cb7e7e1b, 0xe544e21b8aad5344, 0xbfb0d16da3bee608,
        0x4a1bd3bee163c00b, 0x1fccbbe7c19bf040, 0x5421181f0240c8a1,
        0x265c934d11fca1e1, 0x91748bc73e84efda, 0xfba2c3e69b4090bf,
        0x8c5b58615ec806ba, 0xb5df118313ff5ab9, 0xb37d4b05fcaf9512,
        0x8be71e09c82f3bf1, 0x402d7bddf4d6b3e4, 0x9c2d90fc62d9f81c,
        0xc5ca5f55a7b5ae8b, 0x989212aba3edb85a, 0xc327bbb9fbc048c1,
        0x18ef50697c5e1386,
    },
    {   // DB1_B/101_7.tif
        0x6dd4e5c3669c87a8, 0x4dd02fe192ccdf16, 0xb30133eba0c33815,
        0x4222e62521694bc6, 0xac369fb10aa32881, 0xa55d4d75997935a1,
        0xb590b3858b29396f, 0x38233eeb2e7d588e, 0xeb8cb74b5f30182a,
        0xdb81175656217ba2, 0xa1a1f2e2a51690b1, 0xdaa3e2dc579da7d7,
        0x60c27369b12c7a4b, 0x7462ccd71525fc1e, 0xe23b0f7e2720093e,
        0xe23b0f7e2720093e, 0xeec39c6232bf9aff, 0xa992fb717cb03e92,
        0x3e96ea99fabd4553,
    },
    {   // DB2_B/102_1.tif
        0xefe23acadf5c73d9, 0x7aa3c913564aa7f4, 0x3c770da1c3ce0d0f,
        0xcf872ccf1e4d8aad, 0xa42659e4e2de660f, 0x96a975fce183b58d,
        0x4a0839abbd3ec63e, 0xd80ba55abb8b7f6f, 0x96dd9ee9d781020f,
        0xd9d8811e61a98951, 0x423347cdd5607594, 0x2fa5decf2256482a,
        0x5fa349e786987b69, 0x03a03ad9725745a8, 0xecc0b603b8036e5b,
        0xf619f9b72a4c7167, 0x9e97740a330b7d9a, 0xc3a7cab04c241eba,
        0x2d96faff799b95ea,
    },
};
// clang-format on

class Hasher {
  public:
    // The xor comes before the multiplication, which wraps modulo 2^64. Each byte thus affects
    // what all later ones do to h_, and the same bytes in another order give another digest in
    // general.
    void Byte(uint8_t byte) {
        h_ ^= byte;
        h_ *= 1099511628211ull;
    }
    // Feeds eight bytes, lowest first, whatever the byte order of the machine: 0x0102 gives 02, 01
    // and six zeros. The cast to unsigned makes the shift well defined for negative values too; -1
    // gives eight bytes of 0xff.
    void Word(int64_t value) {
        for (int k = 0; k < 8; ++k) {
            Byte(static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * k)));
        }
    }
    void Image(int32_t width, int32_t height, const VImage2D image) {
        // The size goes in first, so that a 2 x 3 and a 3 x 2 image with the same bytes do not
        // feed the same sequence.
        Word(width);
        Word(height);
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                Byte(image[y][x]);
            }
        }
    }
    void Minutiae(const VSubRecord& sub) {
        // The count marks where the list ends. Without it, a minutia that moved from the end of
        // one sub-record to the start of the next would leave the digest unchanged.
        Word(sub.Minutiae.Count);
        for (int32_t k = 0; k < sub.Minutiae.Count; ++k) {
            const VMinutia& m = sub.Minutiae.Items[k];
            // The order of the fields is part of the recorded digests: reordering them, or adding
            // one, changes the digests of both minutiae steps for any image with minutiae.
            for (int64_t v : {int64_t{m.X}, int64_t{m.Y}, int64_t{m.Type}, int64_t{m.Direction},
                              int64_t{m.Quality}, int64_t{m.Curvature}, int64_t{m.G}}) {
                Word(v);
            }
        }
    }
    void SingularPoints(const VRecord& r) {
        // Each of the three lists is preceded by its count, even when empty, so that a point
        // cannot change from one list to another without changing the byte sequence.
        Word(r.Cores.Count);
        for (int32_t k = 0; k < r.Cores.Count; ++k) {
            Word(r.Cores.Items[k].X);
            Word(r.Cores.Items[k].Y);
            Word(r.Cores.Items[k].Angle);
        }
        Word(r.Deltas.Count);
        for (int32_t k = 0; k < r.Deltas.Count; ++k) {
            const VDelta& d = r.Deltas.Items[k];
            for (int64_t v : {int64_t{d.X}, int64_t{d.Y}, int64_t{d.Angle1}, int64_t{d.Angle2},
                              int64_t{d.Angle3}}) {
                Word(v);
            }
        }
        Word(r.DoubleCores.Count);
        for (int32_t k = 0; k < r.DoubleCores.Count; ++k) {
            Word(r.DoubleCores.Items[k].X);
            Word(r.DoubleCores.Items[k].Y);
        }
    }
    uint64_t Value() const { return h_; }

  private:
    uint64_t h_ = fvc::kDigestStart;
};

// A working image freed with its owner.
struct Image2D {
    int32_t Width = 0, Height = 0;
    VImage2D Rows = nullptr;
    Image2D(int32_t width, int32_t height) : Width(width), Height(height) {
        // EXPECT rather than ASSERT, since the fatal macros return from the function and cannot be
        // used in a constructor.
        EXPECT_EQ(VImage2DAlloc(width, height, &Rows), V_OK);
    }
    // The destructor frees Rows, so a copy would free the same rows a second time.
    Image2D(const Image2D&) = delete;
    Image2D& operator=(const Image2D&) = delete;
    ~Image2D() { VImage2DFree(Rows, Height); }
    // Starts a new Hasher on each call, so the digest depends only on the current size and pixels
    // and not on earlier steps.
    uint64_t Digest() const {
        Hasher h;
        h.Image(Width, Height, Rows);
        return h.Value();
    }
};

struct RecordDeleter {
    void operator()(VRecord* r) const { VRecordFree(r); }
};
using RecordPtr = std::unique_ptr<VRecord, RecordDeleter>;

// One image run through the steps, with what the stage drivers give on the same input.
struct Trace {
    // Starts as zeros; when an ASSERT ends RunSteps early, the steps that were not reached keep 0.
    std::array<uint64_t, kStepCount> Digests{};
    uint64_t Final = 0;  // the record's features and quality and the image to hand back
    uint64_t Driver = 0; // the same from VExtractFeatures
};

// Used for the run by single steps and for the drivers' run alike, so that both feed the same
// fields in the same order and equal digests mean equal results. Quality and G come from the
// record, the image from the buffer that the run has left behind.
uint64_t FinalDigest(const VRecord& record, const Image2D& image) {
    Hasher h;
    h.Word(record.Quality);
    h.Word(record.G);
    h.Minutiae(record.SubRecord);
    h.Minutiae(record.InvertedSubRecord);
    h.SingularPoints(record);
    h.Image(image.Width, image.Height, image.Rows);
    return h.Value();
}

// The bad-minutiae removal of the stage drivers, with the cut to the maximal count.
void Filter(const Image2D& a, VSubRecord* sub, const VExtractor& e, int32_t maxX, int32_t maxY) {
    const VExtractorParams& p = e.Params;
    ASSERT_EQ(VBadMinutiaeRemove(a.Width, a.Height, a.Rows, sub, p.BadMinutiaeDistance,
                                 p.BadMinutiaeCount, p.BadMinutiaeTwoDistance,
                                 p.BadMinutiaeEdgeDistance, maxX, maxY),
              V_OK);
    // The cut comes after the removal, so that bad minutiae do not use up places within the
    // maximum. Only the count is lowered: with 70 left and a maximum of 60, the last ten drop out
    // of the list.
    if (sub->Minutiae.Count > e.MaxMinutiaCount) {
        sub->Minutiae.Count = e.MaxMinutiaCount;
    }
}

void SwapTypes(VSubRecord* sub) {
    for (int32_t k = 0; k < sub->Minutiae.Count; ++k) {
        int32_t& type = sub->Minutiae.Items[k].Type;
        // One expression reads the old type and writes the new one. Two separate ifs would turn an
        // end into a bifurcation and straight back again. Types other than these two stay as they
        // are.
        type = type == V_MINUTIA_TYPE_END           ? V_MINUTIA_TYPE_BIFURCATION
               : type == V_MINUTIA_TYPE_BIFURCATION ? V_MINUTIA_TYPE_END
                                                    : type;
    }
}

// Creates the record header from the whole file, not from the crop, with the resolutions rounded
// to whole numbers (499.6 becomes 500). RunSteps calls it once for the single steps and once for
// the drivers, so both start from equal records. EXPECT is used because a function that returns a
// value cannot contain ASSERT.
RecordPtr NewRecord(const VExtractor& e, const VImage* image) {
    VRecord* record = nullptr;
    EXPECT_EQ(VRecordCreate(static_cast<uint16_t>(image->Width),
                            static_cast<uint16_t>(image->Height),
                            static_cast<uint16_t>(image->HorzResolution + 0.5f),
                            static_cast<uint16_t>(image->VertResolution + 0.5f), 0, &record),
              V_OK);
    record->Kind = 0x0200;
    // RunSteps relies on this flag: it asserts it before filling both sub-records.
    record->Flags = e.TemplateSize != 0 ? kVRecordFlagInverted : 0;
    record->MinutiaFields = (e.ExtractQualities != 0 ? kVMinutiaFieldQuality : 0) |
                            (e.ExtractCurvatures != 0 ? kVMinutiaFieldCurvature : 0) |
                            (e.ExtractGs != 0 ? kVMinutiaFieldG : 0);
    return RecordPtr(record);
}

// Runs one image through all steps and stores a digest after each. Most buffers are reused in
// place: a is first the local mean, then the normalized image, then the orientations; b is the
// smoothed image, then the coherences; i goes from grey to binary. A digest must therefore be
// taken before the next step overwrites its buffer. The function returns void so that ASSERT can
// leave it.
void RunSteps(const VImage* file, Trace* trace) {
    VExtractor* extractor = nullptr;
    ASSERT_EQ(VExtractorCreate(&extractor), V_OK);
    // Takes ownership at once, so that the extractor is freed on every early return of the ASSERT
    // macros below.
    const std::unique_ptr<VExtractor, void (*)(VExtractor*)> owner(extractor, VExtractorFree);
    const VExtractor& e = *extractor;
    const VExtractorParams& p = e.Params;
    ASSERT_EQ(e.ExtractQualities, 0u) << "the steps below assume no per-minutia quality";
    auto& d = trace->Digests;

    // The crop window and the processing image, as the extraction's entry does it.
    const auto* pixels = static_cast<const uint8_t*>(file->Planes[0]);
    const auto stride = static_cast<int32_t>(file->Stride);
    const auto width = static_cast<int32_t>(file->Width);
    const auto height = static_cast<int32_t>(file->Height);
    const auto horzRes = static_cast<int32_t>(file->HorzResolution + 0.5f);
    const auto vertRes = static_cast<int32_t>(file->VertResolution + 0.5f);
    int32_t ax = 0, ay = 0, aw = 0, ah = 0;
    VFindFingerprintArea(width, height, stride, pixels, &ax, &ay, &aw, &ah, e.CropMaxVariance);
    // w and h go in as the largest size allowed and come back as the size chosen.
    int32_t x = 0, y = 0, w = e.MaxCroppedWidth, h = e.MaxCroppedHeight;
    // The pixel pointer is moved to the corner of the fingerprint area, so the window comes back
    // relative to that area. The row offset is multiplied in 64 bits to keep large images from
    // overflowing.
    ASSERT_EQ(VChooseCropWindow(aw, ah, stride, pixels + static_cast<int64_t>(ay) * stride + ax, &x,
                                &y, &w, &h),
              V_OK);
    // Back to file coordinates, which the resampling needs because it gets the unmoved pixel
    // pointer. An area at (40, 30) with a window at (5, 8) gives (45, 38).
    x += ax;
    y += ay;
    int32_t offsetX = 0, offsetY = 0, W = 0, H = 0;
    ASSERT_EQ(VScaleCoordinates(x, y, w, h, horzRes, vertRes, e.ProcHorzResolution,
                                e.ProcVertResolution, &offsetX, &offsetY, &W, &H),
              V_OK);
    // Bounds for feature coordinates, derived from the offset of the crop at processing
    // resolution. The same two values go to the singular points, to the minutiae removal and to
    // the drivers; different ones could make the two runs disagree.
    const int32_t maxX = VFeatureBound(e.ProcHorzResolution, offsetX);
    const int32_t maxY = VFeatureBound(e.ProcVertResolution, offsetY);
    Image2D i(W, H);
    VResampleImage(x, y, w, h, stride, pixels, W, H, i.Rows);
    {
        Hasher hash;
        // The window and its offset are hashed along with the pixels, so that a shift of the crop
        // shows even where the background makes the images equal.
        for (int32_t v : {x, y, w, h, offsetX, offsetY}) {
            hash.Word(v);
        }
        hash.Image(W, H, i.Rows);
        d[kCropAndResample] = hash.Value();
    }
    // Stage B overwrites i, so the processing image is put aside here for the drivers' run at the
    // end.
    Image2D input(W, H);
    ASSERT_EQ(VImage2DCopy(input.Rows, i.Rows, W, H), V_OK);
    RecordPtr record = NewRecord(e, file);

    // Stage A.
    Image2D a(W, H), b(W, H);
    // The box smoothing works in place, so a gets its own copy. i must keep the grey values, which
    // the normalization compares with the local mean in a and which stage B smooths later.
    ASSERT_EQ(VImage2DCopy(a.Rows, i.Rows, W, H), V_OK);
    ASSERT_EQ(VBoxSmooth(W, H, a.Rows, p.NormalizationSmoothingWindow), V_OK);
    ASSERT_EQ(VNormalize(W, H, i.Rows, a.Rows, p.NormalizationWindow), V_OK);
    d[kNormalization] = a.Digest();
    // Needs a second image: a is only read here, while b receives the smoothed pixels on which
    // both orientation steps work.
    VSmooth3x3(W, H, a.Rows, b.Rows);
    d[kSmoothing] = b.Digest();

    int32_t blockWidth = 0, blockHeight = 0;
    VGetBlockGridSize(W, H, &blockWidth, &blockHeight);
    // One pixel per block: o holds the orientations and c the coherences.
    Image2D o(blockWidth, blockHeight), c(blockWidth, blockHeight);
    ASSERT_EQ(VBlockOrientations(W, H, b.Rows, blockWidth, blockHeight, o.Rows, c.Rows,
                                 p.OrientsMinModule),
              V_OK);
    {
        Hasher hash;
        hash.Image(blockWidth, blockHeight, o.Rows);
        hash.Image(blockWidth, blockHeight, c.Rows);
        d[kBlockOrientations] = hash.Value();
    }
    // Marks blocks in o by their coherence in c, which is why o alone is hashed. It has to run
    // before the singular points are searched, since that search reads o with the marks.
    VBadBlocksMark(blockWidth, blockHeight, o.Rows, c.Rows, p.BadAreaMinCoherence);
    d[kBadBlocks] = o.Digest();
    VBlockedFeatures* features = nullptr;
    ASSERT_EQ(VBlockedFeaturesCreate(&features), V_OK);
    // Held by an owner for the same reason as the extractor: the ASSERT macros that follow may
    // return early.
    const std::unique_ptr<VBlockedFeatures, void (*)(VBlockedFeatures*)> featuresOwner(
        features, VBlockedFeaturesFree);
    ASSERT_EQ(VSingularPointsDetect(blockWidth, blockHeight, o.Rows, features), V_OK);
    {
        Hasher hash;
        hash.Word(features->SingularPoints.Count);
        for (int32_t k = 0; k < features->SingularPoints.Count; ++k) {
            const VBlockSingularPoint& s = features->SingularPoints.Items[k];
            hash.Word(s.X);
            hash.Word(s.Y);
            hash.Word(s.Kind);
        }
        d[kBlockSingularPoints] = hash.Value();
    }
    // Reads the smoothed image from b and replaces it with coherences, while a changes from the
    // normalized image to orientations. The block orientations above also read b, so they cannot
    // be moved below this call.
    ASSERT_EQ(VOrientationField(W, H, b.Rows, a.Rows, p.OrientsWindow, p.OrientsMinModule), V_OK);
    {
        Hasher hash;
        hash.Image(W, H, a.Rows);
        hash.Image(W, H, b.Rows);
        d[kOrientationField] = hash.Value();
    }
    // Carries the points found on the block grid over to the record, with the help of the pixel
    // orientations in a.
    ASSERT_EQ(VSingularPointsToRecord(W, H, a.Rows, features, record.get(), p.SPCurvatureWindow,
                                      p.SPDirectionRadius, maxX, maxY),
              V_OK);
    ASSERT_NE(e.ExtractSingularPoints, 0u);
    // Nothing in this sequence cuts the lists to the maximal counts. The assertions demand limits
    // of at least 15, so that the drivers, which are given these limits, have nothing to cut
    // either as long as a list has no more than 15 points.
    ASSERT_GE(e.MaxCoreCount, 15);
    ASSERT_GE(e.MaxDeltaCount, 15);
    ASSERT_GE(e.MaxDoubleCoreCount, 15);
    {
        Hasher hash;
        hash.SingularPoints(*record);
        d[kSingularPoints] = hash.Value();
    }
    // Comes after the singular points because it takes the record and a distance to them. It adds
    // the bad-area bits to the orientations in a, which the later steps read; b is not needed
    // after this call.
    ASSERT_EQ(VBadAreasAndQuality(W, H, a.Rows, b.Rows, record.get(), p.BadAreaWindow,
                                  p.BadAreaMinCoherence, p.BadAreaSPDistance, &record->Quality),
              V_OK);
    {
        Hasher hash;
        hash.Image(W, H, a.Rows);
        hash.Word(record->Quality);
        d[kBadAreas] = hash.Value();
    }

    // Stage B.
    ASSERT_NE(p.UseGImage, 0u);
    // Only the path with the G image and at least one filtering round is written out below. With
    // other defaults the drivers could take another path, so the run stops here.
    ASSERT_NE(p.OrientFilteringIterations, 0);
    // Smooths i in place, guided by the orientations in a; from here on i no longer holds the
    // processing image.
    ASSERT_EQ(VOrientedSmoothing(W, H, i.Rows, a.Rows), V_OK);
    d[kOrientedSmoothing] = i.Digest();
    Image2D g(W, H);
    // g is built in three passes over the same buffer: the local means of i, the G values computed
    // from them, and a box smoothing whose radius is half the window parameter, rounded down. Only
    // the last state is hashed.
    ASSERT_EQ(VGImageLocalMeans(W, H, i.Rows, g.Rows, p.BinarizationWindow1, p.BinarizationWindow3),
              V_OK);
    ASSERT_EQ(VGImageCompute(W, H, g.Rows, a.Rows, p.GImageWindow), V_OK);
    ASSERT_EQ(VBoxSmooth(W, H, g.Rows, p.GImageSmoothingWindow / 2), V_OK);
    d[kGImage] = g.Digest();
    // Called once before and once after the orientation filtering. Both calls use the same
    // thresholds and the same g, which nothing changes in between; only i differs.
    const auto binarize = [&] {
        return VBinarizeWithGImage(W, H, i.Rows, g.Rows, p.BinarizationThreshold1,
                                   p.BinarizationThreshold2, p.BinarizationWindow1,
                                   p.BinarizationWindow2, p.BinarizationWindow3);
    };
    ASSERT_EQ(binarize(), V_OK);
    d[kBinarization] = i.Digest();
    ASSERT_EQ(
        VOrientationFiltering(W, H, i.Rows, p.OrientFilteringWindow, p.OrientFilteringIterations),
        V_OK);
    ASSERT_EQ(binarize(), V_OK);
    d[kOrientationFiltering] = i.Digest();

    Image2D r(W, H), v(W, H);
    VBinarySmooth(W, H, i.Rows, r.Rows);
    // The valleys are the inverse of the smoothed ridges before any cleaning. Inverting after the
    // cleaning of r would carry its changes over into v, while here each image is cleaned on its
    // own.
    ASSERT_EQ(VImage2DInvert(r.Rows, v.Rows, W, H), V_OK);
    ASSERT_EQ(VBinaryImageClean(W, H, r.Rows), V_OK);
    ASSERT_EQ(VBinaryImageClean(W, H, v.Rows), V_OK);
    // Saves the cleaned ridges before r is thinned to a skeleton. The copy serves for G just below
    // and, with the bad areas masked, as the image handed back.
    ASSERT_EQ(VImage2DCopy(i.Rows, r.Rows, W, H), V_OK);
    record->G = VComputeG(W, H, i.Rows, a.Rows);
    {
        Hasher hash;
        hash.Image(W, H, r.Rows);
        hash.Image(W, H, v.Rows);
        hash.Word(record->G);
        d[kCleanedBinary] = hash.Value();
    }

    // The ridge skeleton into the main sub-record, the valley skeleton into the inverted one.
    ASSERT_NE(record->Flags & kVRecordFlagInverted, 0u);
    ASSERT_EQ(e.ExtractMinutiaType, 0);
    // Runs one step on the ridges and then on the valleys and puts both into a single digest, so a
    // change in either one fails the test. The steps edit the skeletons in place, so the order of
    // the three calls below is also the order of the data.
    const auto stepDigest = [&](Step step, const std::function<void(Image2D&)>& run) {
        Hasher hash;
        for (Image2D* skeleton : {&r, &v}) {
            run(*skeleton);
            hash.Image(W, H, skeleton->Rows);
        }
        d[step] = hash.Value();
    };
    stepDigest(kSkeleton, [&](Image2D& s) {
        EXPECT_EQ(VSkeletonize(W, H, s.Rows, static_cast<uint32_t>(p.SkeletonizationMaxIterations)),
                  V_OK);
    });
    // Takes the skeletons as thinned above and the orientations in a; what it leaves is the input
    // of the eyes elimination.
    stepDigest(kLinesElimination, [&](Image2D& s) {
        EXPECT_EQ(VLinesElimination(W, H, s.Rows, a.Rows, p.LinesEliminationTraceLength,
                                    p.LinesEliminationMinLength, p.TraceCorrectLength,
                                    p.LinesEliminationWindow, p.LinesEliminationDirDiff),
                  V_OK);
    });
    stepDigest(kEyesElimination, [&](Image2D& s) {
        VEyesElimination(W, H, s.Rows, a.Rows, p.EyesEliminationTraceLength, p.EyesEliminationDir1,
                         p.EyesEliminationDir2, p.EyesEliminationDir3, p.EyesEliminationDir4,
                         p.EyesEliminationDir5, p.EyesEliminationLength1, p.EyesEliminationLength2,
                         p.EyesEliminationLength3, p.EyesEliminationLengthT,
                         p.EyesEliminationDirDiff);
    });
    // Paired by index with the skeletons below: 0 is ridges and main sub-record, 1 is valleys and
    // inverted sub-record.
    VSubRecord* subs[2] = {&record->SubRecord, &record->InvertedSubRecord};
    Image2D* skeletons[2] = {&r, &v};
    {
        Hasher hash;
        // Detection and removal run in separate loops, so that this digest covers both lists
        // before anything has been removed from either.
        for (int k = 0; k < 2; ++k) {
            ASSERT_EQ(VMinutiaeDetect(W, H, skeletons[k]->Rows, a.Rows, nullptr, g.Rows, subs[k],
                                      p.LineTraceLength, p.EndMinLength, p.BranchMinLength,
                                      p.TraceCorrectLength, p.UseBranchHeuristics,
                                      p.MinutiaQualityWindow, p.MinutiaCurvatureWindow),
                      V_OK);
            hash.Minutiae(*subs[k]);
        }
        d[kMinutiaeDetection] = hash.Value();
    }
    {
        Hasher hash;
        for (int k = 0; k < 2; ++k) {
            Filter(a, subs[k], e, maxX, maxY);
        }
        ASSERT_EQ(p.DoNotInvertInvertedMinutiaTypes, 0u);
        // Swapped only after the removal, which thus sees the types as they were detected in the
        // valley skeleton. The swap states them in terms of ridges, since a valley ends where two
        // ridges join.
        SwapTypes(subs[1]);
        hash.Minutiae(*subs[0]);
        hash.Minutiae(*subs[1]);
        d[kBadMinutiaeRemoval] = hash.Value();
    }
    // The returned image (binarized ridges) with the bad areas white.
    ASSERT_EQ(VMaskBadAreas(W, H, i.Rows, a.Rows), V_OK);
    trace->Final = FinalDigest(*record, i);

    // The same input once more, through both stages in one call: the saved processing image, a
    // fresh record, and the same parameters and bounds. The call leaves its image in input, which
    // is why that buffer is hashed afterwards.
    RecordPtr driven = NewRecord(e, file);
    ASSERT_EQ(VExtractFeatures(W, H, input.Rows, e.ReturnedImage == 2, driven.get(),
                               e.ExtractSingularPoints, e.MaxMinutiaCount, e.MaxCoreCount,
                               e.MaxDeltaCount, e.MaxDoubleCoreCount, &p, maxX, maxY,
                               e.ExtractMinutiaType),
              V_OK);
    trace->Driver = FinalDigest(*driven, input);
}

// The steps on the three images, run once per test program.
const std::vector<Trace>& Traces() {
    // The initializer runs at the first call and its result is kept, so all step tests share one
    // run over the ten images. Failures inside RunSteps are reported in whichever test calls
    // first.
    static const std::vector<Trace> traces = [] {
        // Sized in advance, so that an image that fails to load keeps a zeroed entry and the index
        // still matches kImages and kGolden.
        std::vector<Trace> out(kImageCount);
        for (int k = 0; k < kImageCount; ++k) {
            const auto path = testdata::Path(std::string("fvc2002/") + kImages[k]);
            const std::string set = kImages[k];
            HVImage image = nullptr;
            // The first five characters name the set: "DB1_B/103_1.tif" gives "DB1_B", from which
            // the resolution is looked up.
            EXPECT_EQ(fvc::LoadGrey(path, fvc::Fvc2002SetResolution(set.substr(0, 5)), &image),
                      V_OK)
                << path;
            if (image != nullptr) {
                RunSteps(image, &out[k]);
            }
            VImageFree(image);
        }
        return out;
    }();
    return traces;
}

// The image's row of the table, for the message of a failure.
std::string Row(const Trace& trace) {
    // Builds the row in the layout of kGolden, three digests to a line, so that it can be pasted
    // there. The 19 steps make six full lines and one with a single digest.
    std::string row = "{";
    for (int step = 0; step < kStepCount; ++step) {
        char word[32];
        // The longest piece has 24 characters: a line break, four spaces, 0x, 16 digits and a
        // comma. The cast matches %llx on platforms where uint64_t is another type of the same
        // width.
        std::snprintf(word, sizeof word, "%s0x%016llx,", step % 3 == 0 ? "\n    " : " ",
                      static_cast<unsigned long long>(trace.Digests[step]));
        row += word;
    }
    return row + "\n},";
}

// Compares one step over all images. EXPECT lets the loop go on after a mismatch, so a single run
// prints the new rows of every image that differs.
void ExpectStep(Step step) {
    const auto& traces = Traces();
    for (int k = 0; k < kImageCount; ++k) {
        if (traces[k].Digests[step] != kGolden[k][step]) {
            std::printf("new digests of %s:\n%s\n", kImages[k], Row(traces[k]).c_str());
        }
        char digests[80];
        std::snprintf(digests, sizeof digests, "0x%016llx, recorded 0x%016llx",
                      static_cast<unsigned long long>(traces[k].Digests[step]),
                      static_cast<unsigned long long>(kGolden[k][step]));
        EXPECT_EQ(traces[k].Digests[step], kGolden[k][step])
            << kImages[k] << ": " << digests
            << (step > 0 && traces[k].Digests[step - 1] != kGolden[k][step - 1]
                    ? " (the step before differs too)"
                    : "");
    }
}

// Pastes a k in front of the name to get the enumerator, so Smoothing tests kSmoothing and a
// misspelt name does not compile. The data check stands before ExpectStep, which would otherwise
// start the run over the images.
#define STEP_TEST(name)                                                                            \
    TEST(ExtractionStep, name) {                                                                   \
        ORVELLA_REQUIRE_DATA(testdata::Path("fvc2002"));                                           \
        ExpectStep(k##name);                                                                       \
    }

// One line per enumerator, in the order of Step. A step without its line here would still be
// computed and recorded in the table, but no test would compare it.
STEP_TEST(CropAndResample)
STEP_TEST(Normalization)
STEP_TEST(Smoothing)
STEP_TEST(BlockOrientations)
STEP_TEST(BadBlocks)
STEP_TEST(BlockSingularPoints)
STEP_TEST(OrientationField)
STEP_TEST(SingularPoints)
STEP_TEST(BadAreas)
STEP_TEST(OrientedSmoothing)
STEP_TEST(GImage)
STEP_TEST(Binarization)
STEP_TEST(OrientationFiltering)
STEP_TEST(CleanedBinary)
STEP_TEST(Skeleton)
STEP_TEST(LinesElimination)
STEP_TEST(EyesElimination)
STEP_TEST(MinutiaeDetection)
STEP_TEST(BadMinutiaeRemoval)

TEST(ExtractionStep, StepsAreTheStageDriversSteps) {
    ORVELLA_REQUIRE_DATA(testdata::Path("fvc2002"));
    for (int k = 0; k < kImageCount; ++k) {
        // Compares two runs of the same program and no recorded value, so an intended change of
        // results does not affect this test as long as both runs change alike.
        EXPECT_EQ(Traces()[k].Final, Traces()[k].Driver) << kImages[k];
    }
}

} // namespace
