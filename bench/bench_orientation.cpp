// Stage A's orientation steps on an image of the processing size of a 500-ppi sensor image
// (400 x 500 at 500 ppi), with the default parameters.
#include "extractor/VBlockOrientations.h"
#include "extractor/VImage2D.h"
#include "extractor/VOrientationField.h"
#include "extractor/VSingularPoints.h"
#include "extractor/VSmoothing.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

namespace {

constexpr int32_t kWidth = 400, kHeight = 500;

// Rings of period 9 around a point off the centre, with noise: a whorl-like pattern with
// curvature everywhere.
VImage2D FingerLikeImage() {
    // The caller owns the returned image and must free it with kHeight rows.
    VImage2D image = nullptr;
    VImage2DAlloc(kWidth, kHeight, &image);
    std::mt19937 random(1);
    for (int32_t y = 0; y < kHeight; ++y) {
        for (int32_t x = 0; x < kWidth; ++x) {
            const double d = std::hypot(x - 190.3, y - 260.7);
            // The cosine swings between 30 and 210, bright at distances that are multiples of 9
            // and dark halfway between, as at 4.5. With noise of up to 23 the highest value is
            // 233, so the cast to a byte never wraps.
            const double value = 120 + 90 * std::cos(2 * 3.14159265358979 * d / 9);
            image[y][x] = static_cast<uint8_t>(value + random() % 24);
        }
    }
    return image;
}

struct Images {
    VImage2D I = FingerLikeImage();
    VImage2D A = nullptr;
    VImage2D B = nullptr;
    Images() {
        VImage2DAlloc(kWidth, kHeight, &A);
        VImage2DAlloc(kWidth, kHeight, &B);
        VImage2DCopy(A, I, kWidth, kHeight);
        VBoxSmooth(kWidth, kHeight, A, 2);
        VNormalize(kWidth, kHeight, I, A, 64);
        VSmooth3x3(kWidth, kHeight, A, B);
    }
    ~Images() {
        VImage2DFree(I, kHeight);
        VImage2DFree(A, kHeight);
        VImage2DFree(B, kHeight);
    }
};

void BM_BoxSmooth(benchmark::State& state) {
    Images images;
    for (auto _ : state) {
        // The smoothing works in place, so without this copy each round would smooth the output of
        // the round before.
        VImage2DCopy(images.A, images.I, kWidth, kHeight);
        VBoxSmooth(kWidth, kHeight, images.A, static_cast<int32_t>(state.range(0)));
        benchmark::DoNotOptimize(images.A[0][0]);
    }
}
BENCHMARK(BM_BoxSmooth)->Arg(2)->Arg(8);

void BM_Normalize(benchmark::State& state) {
    Images images;
    // The smoothed image is made once outside the timing. VNormalize overwrites the copy it is
    // given, so each round starts again from this one.
    VImage2D mean = nullptr;
    VImage2DAlloc(kWidth, kHeight, &mean);
    VImage2DCopy(mean, images.I, kWidth, kHeight);
    VBoxSmooth(kWidth, kHeight, mean, 2);
    for (auto _ : state) {
        VImage2DCopy(images.A, mean, kWidth, kHeight);
        VNormalize(kWidth, kHeight, images.I, images.A, 64);
        benchmark::DoNotOptimize(images.A[0][0]);
    }
    VImage2DFree(mean, kHeight);
}
BENCHMARK(BM_Normalize);

void BM_Smooth3x3(benchmark::State& state) {
    Images images;
    for (auto _ : state) {
        VSmooth3x3(kWidth, kHeight, images.A, images.B);
        benchmark::DoNotOptimize(images.B[0][0]);
    }
}
BENCHMARK(BM_Smooth3x3);

void BM_BlockOrientations(benchmark::State& state) {
    Images images;
    // Blocks are 8 pixels wide and high: 400 / 8 gives 50 columns and 500 / 8 gives 62 rows, with
    // the last four pixel rows not filling a block.
    const int32_t bw = kWidth / 8, bh = kHeight / 8;
    VImage2D o = nullptr, c = nullptr;
    VImage2DAlloc(bw, bh, &o);
    VImage2DAlloc(bw, bh, &c);
    for (auto _ : state) {
        // The second call takes the o and c images that the first one fills, with the same value
        // 70, so the two are timed together and in this order.
        VBlockOrientations(kWidth, kHeight, images.B, bw, bh, o, c, 70);
        VBadBlocksMark(bw, bh, o, c, 70);
        benchmark::DoNotOptimize(o[0][0]);
    }
    VImage2DFree(o, bh);
    VImage2DFree(c, bh);
}
BENCHMARK(BM_BlockOrientations);

void BM_OrientationField(benchmark::State& state) {
    Images images;
    VImage2D source = nullptr;
    VImage2DAlloc(kWidth, kHeight, &source);
    for (auto _ : state) {
        // The field is computed from a copy, which keeps B intact for the next round at the cost
        // of one image copy in the timing.
        VImage2DCopy(source, images.B, kWidth, kHeight);
        VOrientationField(kWidth, kHeight, source, images.A, static_cast<int32_t>(state.range(0)),
                          70);
        benchmark::DoNotOptimize(images.A[0][0]);
    }
    VImage2DFree(source, kHeight);
}
BENCHMARK(BM_OrientationField)->Arg(6)->Arg(20);

void BM_BadAreasAndQuality(benchmark::State& state) {
    Images images;
    // From here on A holds the orientation field and no longer the normalized image. One call
    // before the loop is enough, so B is passed directly.
    VOrientationField(kWidth, kHeight, images.B, images.A, 6, 70);
    VRecord* record = nullptr;
    VRecordCreate(kWidth, kHeight, 500, 500, 0, &record);
    for (auto _ : state) {
        uint8_t quality = 0;
        VBadAreasAndQuality(kWidth, kHeight, images.A, images.B, record, 8, 70, 8, &quality);
        benchmark::DoNotOptimize(quality);
    }
    VRecordFree(record);
}
BENCHMARK(BM_BadAreasAndQuality);

void BM_SingularPoints(benchmark::State& state) {
    Images images;
    const int32_t bw = kWidth / 8, bh = kHeight / 8;
    VImage2D o = nullptr, c = nullptr;
    VImage2DAlloc(bw, bh, &o);
    VImage2DAlloc(bw, bh, &c);
    // The block orientations read B before the orientation field call receives it, since
    // BM_OrientationField treats that image as changed by the call. Keep this order.
    VBlockOrientations(kWidth, kHeight, images.B, bw, bh, o, c, 70);
    VBadBlocksMark(bw, bh, o, c, 70);
    VOrientationField(kWidth, kHeight, images.B, images.A, 6, 70);
    VBlockedFeatures* features = nullptr;
    VBlockedFeaturesCreate(&features);
    VRecord* record = nullptr;
    VRecordCreate(kWidth, kHeight, 500, 500, 0, &record);
    for (auto _ : state) {
        // Detection on the block orientations fills features, which the second call combines with
        // the full-size field in A to write the record. The same features and record objects serve
        // every round.
        VSingularPointsDetect(bw, bh, o, features);
        VSingularPointsToRecord(kWidth, kHeight, images.A, features, record, 2, 20, 2047, 2047);
        benchmark::DoNotOptimize(record->DoubleCores.Count);
    }
    VRecordFree(record);
    VBlockedFeaturesFree(features);
    VImage2DFree(o, bh);
    VImage2DFree(c, bh);
}
BENCHMARK(BM_SingularPoints);

} // namespace

BENCHMARK_MAIN();
