// Prints a digest of every extraction stage's output over the FVC2002 "B" sets, so that a
// change to one stage can be checked byte for byte against the build before it:
//
//   stage_digests [--times] [folder...]
//
// Each image is cropped and resampled as the extraction does, then the stage operations run
// one after the other with the default parameters, and each output (image, record values or
// minutiae) is folded into that stage's digest. The whole templates of the normal road, of
// the fast road (fast extraction, then completion) and the returned image are digested too.
#include "bench/FvcEvaluation.h"

#include "extractor/VBadMinutiaeRemove.h"
#include "extractor/VBinarization.h"
#include "extractor/VBlockOrientations.h"
#include "extractor/VCropResample.h"
#include "extractor/VExtractionStages.h"
#include "extractor/VExtractor.h"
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

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Time spent digesting, left out of the stage times.
Clock::duration hashing{};

// A running 64-bit hash: each byte is XORed in, then the value is multiplied, wrapping modulo
// 2^64. Order therefore counts, and a call with no bytes leaves the value as it is. Add also adds
// its own duration to the global hashing, which Digests uses to keep digesting out of the stage
// times.
struct Digest {
    uint64_t Value = 1469598103934665603ull;
    void Add(const void* data, size_t n) {
        const Clock::time_point start = Clock::now();
        const auto* p = static_cast<const uint8_t*>(data);
        for (size_t i = 0; i < n; ++i) {
            Value = (Value ^ p[i]) * 1099511628211ull;
        }
        hashing += Clock::now() - start;
    }
    // Everything is widened to eight bytes first, so a field that changes its integer width but
    // not its value keeps the same digest.
    void AddInt(int64_t v) { Add(&v, sizeof v); }
};

// Stage name -> digest, in the order the stages first report; and the time of each stage:
// from the previous report (or Start) to its own, less the digesting in between.
struct Digests {
    std::vector<std::string> Order;
    std::map<std::string, Digest> Values;
    std::map<std::string, Clock::duration> Times;
    Clock::time_point Last = Clock::now();
    Clock::duration HashingAtLast{};

    // Call it after work that belongs to no stage, such as loading an image; otherwise that work
    // is charged to the next name reported.
    void Start() {
        Last = Clock::now();
        HashingAtLast = hashing;
    }
    // Looking up a name is also the time report, so a stage has to finish before its name is used.
    // Repeated lookups for one stage add only the little time since the previous one. The
    // reference stays valid when other names are added, as std::map doesn't move its elements.
    Digest& operator[](const std::string& name) {
        const Clock::time_point now = Clock::now();
        // If 900 µs have passed since the last report and hashing grew by 200 µs in that time, the
        // stage is charged 700 µs. Times add up over all images that report the name.
        Times[name] += (now - Last) - (hashing - HashingAtLast);
        Last = now;
        HashingAtLast = hashing;
        if (Values.find(name) == Values.end()) {
            Order.push_back(name);
        }
        return Values[name];
    }
};

// The size goes in before the pixels, so a 2x8 and a 4x4 image with the same bytes differ. Rows
// are added one by one through their pointers, w bytes each, so nothing beyond the width counts.
void AddImage(Digest& d, VImage2D image, int32_t w, int32_t h) {
    d.AddInt(w);
    d.AddInt(h);
    for (int32_t y = 0; y < h; ++y) {
        d.Add(image[y], static_cast<size_t>(w));
    }
}

// The count goes in first, so an empty list still changes the digest.
void AddMinutiae(Digest& d, const VSubRecord& sub) {
    d.AddInt(sub.Minutiae.Count);
    for (int32_t k = 0; k < sub.Minutiae.Count; ++k) {
        const VMinutia& m = sub.Minutiae.Items[k];
        d.AddInt(m.X);
        d.AddInt(m.Y);
        d.AddInt(m.Type);
        d.AddInt(m.Direction);
        d.AddInt(m.Quality);
        d.AddInt(m.Curvature);
        d.AddInt(m.G);
    }
}

// Frees the image at the end of the scope. The row count is kept because VImage2DFree needs it
// along with the pointer. Don't copy an instance: both copies would free the same rows.
struct Owned {
    VImage2D I = nullptr;
    int32_t H = 0;
    Owned(int32_t w, int32_t h) : H(h) { VImage2DAlloc(w, h, &I); }
    ~Owned() { VImage2DFree(I, H); }
};

// The skeleton stages of one binary image into one sub-record.
void SkeletonStages(Digests& d, const char* tag, int32_t W, int32_t H, VImage2D binary, VImage2D a,
                    VImage2D b, VImage2D g, const VExtractorParams& p) {
    const std::string t = tag;
    VSkeletonize(W, H, binary, static_cast<uint32_t>(p.SkeletonizationMaxIterations));
    AddImage(d["skeletonize " + t], binary, W, H);
    VLinesElimination(W, H, binary, a, p.LinesEliminationTraceLength, p.LinesEliminationMinLength,
                      p.TraceCorrectLength, p.LinesEliminationWindow, p.LinesEliminationDirDiff);
    AddImage(d["lines elimination " + t], binary, W, H);
    VEyesElimination(W, H, binary, a, p.EyesEliminationTraceLength, p.EyesEliminationDir1,
                     p.EyesEliminationDir2, p.EyesEliminationDir3, p.EyesEliminationDir4,
                     p.EyesEliminationDir5, p.EyesEliminationLength1, p.EyesEliminationLength2,
                     p.EyesEliminationLength3, p.EyesEliminationLengthT, p.EyesEliminationDirDiff);
    AddImage(d["eyes elimination " + t], binary, W, H);
    VSubRecord sub{};
    VSubRecordInit(&sub);
    VMinutiaeDetect(W, H, binary, a, b, g, &sub, p.LineTraceLength, p.EndMinLength,
                    p.BranchMinLength, p.TraceCorrectLength, p.UseBranchHeuristics,
                    p.MinutiaQualityWindow, p.MinutiaCurvatureWindow);
    AddMinutiae(d["minutiae detect " + t], sub);
    // Goes into the same digest as the minutiae, so a change in either the list or the image left
    // by detection shows under this one name.
    AddImage(d["minutiae detect " + t], binary, W, H);
    VBadMinutiaeRemove(W, H, a, &sub, p.BadMinutiaeDistance, p.BadMinutiaeCount,
                       p.BadMinutiaeTwoDistance, p.BadMinutiaeEdgeDistance, 2047, 2047);
    AddMinutiae(d["bad minutiae " + t], sub);
    VSubRecordFree(&sub);
}

// Runs the stages on a cropped and resampled copy; the source image is only read. The work images
// are reused between stages, so the order of calls decides what each one holds. Parameters and
// size limits come from the extractor passed in, the same one Roads then uses for the whole
// extraction.
void Stages(Digests& d, const VExtractor& e, const VImage* image) {
    const VExtractorParams& p = e.Params;
    const int32_t width = static_cast<int32_t>(image->Width);
    const int32_t height = static_cast<int32_t>(image->Height);
    const int32_t stride = static_cast<int32_t>(image->Stride);
    const auto* pixels = static_cast<const uint8_t*>(image->Planes[0]);
    // Adding a half before the cast rounds to the nearest integer: 568.6 becomes 569, not 568.
    const auto res = static_cast<int32_t>(image->HorzResolution + 0.5f);
    int32_t ax = 0, ay = 0, aw = 0, ah = 0;
    d.Start();
    VFindFingerprintArea(width, height, stride, pixels, &ax, &ay, &aw, &ah, e.CropMaxVariance);
    // w and h go in as the largest window allowed and come back as the window chosen.
    int32_t x = 0, y = 0, w = e.MaxCroppedWidth, h = e.MaxCroppedHeight;
    // The pixel pointer is moved to the corner of the fingerprint area, so x and y come back
    // relative to it and are shifted afterwards. An area at column 40 with a window at 5 gives x =
    // 45 in the whole image. The row offset is computed in 64 bits.
    VChooseCropWindow(aw, ah, stride, pixels + static_cast<int64_t>(ay) * stride + ax, &x, &y, &w,
                      &h);
    x += ax;
    y += ay;
    int32_t ox = 0, oy = 0, W = 0, H = 0;
    VScaleCoordinates(x, y, w, h, res, res, e.ProcHorzResolution, e.ProcVertResolution, &ox, &oy,
                      &W, &H);
    d["crop window"].AddInt(x);
    d["crop window"].AddInt(y);
    d["crop window"].AddInt(w);
    d["crop window"].AddInt(h);
    // A too small image contributes its crop window only. Nothing has been allocated yet, so there
    // is nothing to free.
    if (W < 16 || H < 16) {
        return;
    }
    Owned i(W, H), a(W, H), b(W, H), r(W, H), g(W, H), v(W, H), keep(W, H);
    VResampleImage(x, y, w, h, stride, pixels, W, H, i.I);
    AddImage(d["resample"], i.I, W, H);

    // Stage A.
    VImage2DCopy(a.I, i.I, W, H);
    // Smooths the copy in a.I, because i.I is still needed unsmoothed by the normalization and by
    // the oriented smoothing of stage B.
    VBoxSmooth(W, H, a.I, p.NormalizationSmoothingWindow);
    AddImage(d["box smooth"], a.I, W, H);
    VNormalize(W, H, i.I, a.I, p.NormalizationWindow);
    AddImage(d["normalize"], a.I, W, H);
    VSmooth3x3(W, H, a.I, b.I);
    AddImage(d["smooth 3x3"], b.I, W, H);
    // From here on a.I no longer holds the normalized image but output of this stage, which the
    // later stages take as input. Both images are digested because both go on to the bad area
    // step.
    VOrientationField(W, H, b.I, a.I, p.OrientsWindow, p.OrientsMinModule);
    AddImage(d["orientation field"], a.I, W, H);
    AddImage(d["orientation field"], b.I, W, H);
    VRecord* record = nullptr;
    VRecordCreate(static_cast<uint16_t>(W), static_cast<uint16_t>(H), 250, 250, 0, &record);
    VBadAreasAndQuality(W, H, a.I, b.I, record, p.BadAreaWindow, p.BadAreaMinCoherence,
                        p.BadAreaSPDistance, &record->Quality);
    AddImage(d["bad areas"], a.I, W, H);
    d["bad areas"].AddInt(record->Quality);

    // Stage B.
    VOrientedSmoothing(W, H, i.I, a.I);
    AddImage(d["oriented smoothing"], i.I, W, H);
    VGImageLocalMeans(W, H, i.I, g.I, p.BinarizationWindow1, p.BinarizationWindow3);
    AddImage(d["g local means"], g.I, W, H);
    VGImageCompute(W, H, g.I, a.I, p.GImageWindow);
    AddImage(d["g compute"], g.I, W, H);
    VBoxSmooth(W, H, g.I, p.GImageSmoothingWindow / 2);
    AddImage(d["g box smooth"], g.I, W, H);
    // The plain binarization runs on its own copy, for its digest alone. The following stages
    // continue from i.I, which must stay as the oriented smoothing left it.
    VImage2DCopy(keep.I, i.I, W, H);
    VBinarize(W, H, keep.I, p.BinarizationWindow2);
    AddImage(d["binarize"], keep.I, W, H);
    VBinarizeWithGImage(W, H, i.I, g.I, p.BinarizationThreshold1, p.BinarizationThreshold2,
                        p.BinarizationWindow1, p.BinarizationWindow2, p.BinarizationWindow3);
    AddImage(d["binarize with g"], i.I, W, H);
    VOrientationFiltering(W, H, i.I, p.OrientFilteringWindow, p.OrientFilteringIterations);
    AddImage(d["orientation filtering"], i.I, W, H);
    // The same binarization with the same parameters, now on the filtered image; it has its own
    // name so that the two passes can be told apart.
    VBinarizeWithGImage(W, H, i.I, g.I, p.BinarizationThreshold1, p.BinarizationThreshold2,
                        p.BinarizationWindow1, p.BinarizationWindow2, p.BinarizationWindow3);
    AddImage(d["binarize with g 2"], i.I, W, H);
    VBinarySmooth(W, H, i.I, r.I);
    AddImage(d["binary smooth"], r.I, W, H);
    // The inverse is taken before r.I is cleaned, so V is cleaned on its own and isn't the inverse
    // of the cleaned R.
    VImage2DInvert(r.I, v.I, W, H);
    VBinaryImageClean(W, H, r.I);
    AddImage(d["clean R"], r.I, W, H);
    VBinaryImageClean(W, H, v.I);
    AddImage(d["clean V"], v.I, W, H);
    d["record G"].AddInt(VComputeG(W, H, r.I, a.I));
    SkeletonStages(d, "R", W, H, r.I, a.I, b.I, g.I, p);
    // The second run gets a.I, b.I and g.I as the first one left them, so R has to come before V.
    SkeletonStages(d, "V", W, H, v.I, a.I, b.I, g.I, p);
    // Masks r.I as the skeleton stages left it, so it must come after them.
    VMaskBadAreas(W, H, r.I, a.I);
    AddImage(d["mask bad areas"], r.I, W, H);
    VRecordFree(record);
}

// Takes one image through the single stages, the normal extraction, the fast extraction and its
// completion, in that order, with one extractor and one buffer.
void Roads(Digests& d, VExtractor* extractor, const std::filesystem::path& path, float ppi) {
    std::vector<uint8_t> buffer(fvc::kBufferSize);
    uint32_t size = 0;
    HVImage image = nullptr;
    if (V_FAILED(fvc::LoadGrey(path, ppi, &image))) {
        std::fprintf(stderr, "cannot read %s\n", path.string().c_str());
        // Ends the whole run, since leaving an image out would give digests that can't be compared
        // with those of a complete set.
        std::exit(1);
    }
    Stages(d, *extractor, image);
    d.Start();
    VResult result =
        VExtractorExtract(extractor, image, 0, 0, buffer.data(), fvc::kBufferSize, &size);
    d["template"].AddInt(result);
    // The result code always counts, the buffer only on success. After a failure no bytes are
    // added, so leftovers in the buffer can't reach the digest.
    d["template"].Add(buffer.data(), V_SUCCEEDED(result) ? size : 0);
    Digest& returned = d["returned image"];
    // Steps by the stride but adds only Width bytes per row, so padding at the row ends is left
    // out.
    for (uint32_t row = 0; row < image->Height; ++row) {
        returned.Add(static_cast<const uint8_t*>(image->Planes[0]) + row * image->Stride,
                     image->Width);
    }
    VImageFree(image);
    // Loaded again so that the fast road starts from the file's pixels and not from the image the
    // normal extraction has handled.
    fvc::LoadGrey(path, ppi, &image);
    d.Start();
    result = VExtractorExtractFast(extractor, image, 0, 0, buffer.data(), fvc::kBufferSize, &size);
    d["fast template"].AddInt(result);
    d["fast template"].Add(buffer.data(), V_SUCCEEDED(result) ? size : 0);
    if (V_SUCCEEDED(result)) {
        d.Start();
        // Works on the fast template still in the buffer, so it must follow directly and only
        // after a success; the completed template then takes its place.
        result = VExtractorCompleteFast(extractor, nullptr, buffer.data(), fvc::kBufferSize, &size);
        d["completed template"].AddInt(result);
        d["completed template"].Add(buffer.data(), V_SUCCEEDED(result) ? size : 0);
    }
    VImageFree(image);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::filesystem::path> folders;
    bool times = false;
    for (int k = 1; k < argc; ++k) {
        if (std::string(argv[k]) == "--times") {
            times = true;
        } else {
            // Anything other than --times is taken as a folder.
            folders.emplace_back(argv[k]);
        }
    }
    if (folders.empty()) {
        const char* root = std::getenv("ORVELLA_TEST_DATA");
        const std::filesystem::path data =
            root != nullptr && *root != '\0' ? root : ORVELLA_TEST_DATA_DIR;
        for (const char* set : {"DB1_B", "DB2_B", "DB3_B", "DB4_B"}) {
            folders.push_back(data / "fvc2002" / set);
        }
    }
    VExtractor* extractor = nullptr;
    if (V_FAILED(VExtractorCreate(&extractor))) {
        std::fprintf(stderr, "cannot create the extractor\n");
        return 1;
    }
    Digests all;
    for (const auto& folder : folders) {
        // The resolution is chosen by the folder's last path component, which is also the row
        // label. Give folders without a trailing slash, because filename() is empty for a path
        // that ends in one.
        const float ppi = fvc::Fvc2002SetResolution(folder.filename().string());
        // New for each folder, so a set's digests don't depend on which folders ran before it.
        Digests set;
        for (int f = 0; f < fvc::kFingers; ++f) {
            for (int i = 0; i < fvc::kImpressions; ++i) {
                Roads(set, extractor, fvc::ImagePath(folder, f, i), ppi);
            }
        }
        // Rows follow the order in which names were first reported. If the very first image were
        // too small, the template rows would come before the resample row.
        for (const std::string& name : set.Order) {
            std::printf("%-6s %-24s %016llx", folder.filename().string().c_str(), name.c_str(),
                        static_cast<unsigned long long>(set.Values[name].Value));
            if (times) {
                // Microseconds per image.
                std::printf(" %9.1f",
                            std::chrono::duration<double, std::micro>(set.Times[name]).count() /
                                fvc::kImages);
            }
            std::printf("\n");
            // Folds the set's finished digest, not its data, into the total. The total therefore
            // depends on the folders given and their order, and two builds can be compared by it
            // only with the same list.
            all[name].AddInt(static_cast<int64_t>(set.Values[name].Value));
        }
    }
    for (const std::string& name : all.Order) {
        std::printf("%-6s %-24s %016llx\n", "all", name.c_str(),
                    static_cast<unsigned long long>(all.Values[name].Value));
    }
    VExtractorFree(extractor);
    return 0;
}
