// The skeleton stages on the ridges of a real DB1_B image at about the processing resolution
// (194 x 187 after halving). Each iteration starts from a fresh copy of the stage's input; the
// copy (a few dozen kilobytes) is timed with it.
#include "extractor/VBadMinutiaeRemove.h"
#include "extractor/VEyesElimination.h"
#include "extractor/VMinutiaeDetect.h"
#include "extractor/VSkeletonTrace.h"
#include "extractor/VSkeletonize.h"

#include "tests/extractor/SkeletonImages.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The ridge image and each stage's output, made once.
struct Stages {
    int32_t W = 0;
    int32_t H = 0;
    VImage2D Binary = nullptr;   // binarized ridges
    VImage2D Cleaned = nullptr;  // after the cleaning
    VImage2D Thinned = nullptr;  // after the thinning
    VImage2D Joined = nullptr;   // after line joining
    VImage2D Skeleton = nullptr; // after eye elimination
    VImage2D Orientation = nullptr;
    // Scratch image for the benchmarks whose stage changes its input. They refill it at the start
    // of each iteration, so nothing in it carries over from one iteration or benchmark to the
    // next.
    VImage2D Work = nullptr;

    // Runs the stages once in their processing order, each on the output of the one before.
    // Without the test image there is no input for any benchmark, so the process ends with status
    // 1.
    Stages() {
        skeletonimages::Grey grey;
        const std::string path = std::string(ORVELLA_TEST_DATA_DIR) + "/fvc2002/DB1_B/101_1.tif";
        if (!skeletonimages::LoadTiff(path, &grey)) {
            std::fprintf(stderr, "test data missing: %s\n", path.c_str());
            std::exit(1);
        }
        Binary = skeletonimages::BinaryRidges(grey, &W, &H);
        // W and H are set by BinaryRidges, so these images can only be allocated after it.
        for (VImage2D* image : {&Cleaned, &Thinned, &Joined, &Skeleton, &Orientation, &Work}) {
            VImage2DAlloc(W, H, image);
        }
        for (int32_t y = 0; y < H; ++y) {
            for (int32_t x = 0; x < W; ++x) {
                // One constant value for every pixel, not a direction computed from the ridges;
                // the stages that take an orientation image all run on this uniform one.
                Orientation[y][x] = 40;
            }
        }
        // The stages work in place, so each gets a copy and its input image survives as the
        // starting point of that stage's benchmark.
        VImage2DCopy(Cleaned, Binary, W, H);
        VBinaryImageClean(W, H, Cleaned);
        VImage2DCopy(Thinned, Cleaned, W, H);
        VSkeletonize(W, H, Thinned, 6);
        VImage2DCopy(Joined, Thinned, W, H);
        // The numeric arguments here and in the other stage calls match those in the benchmarks
        // below. Change them together, or a later stage is timed on input made with other
        // settings.
        VLinesElimination(W, H, Joined, Orientation, 5, 3, 0, 8, 117);
        VImage2DCopy(Skeleton, Joined, W, H);
        VEyesElimination(W, H, Skeleton, Orientation, 15, 117, 100, 75, 53, 32, 5, 8, 3, 2, 43);
    }
};

// The images are built on the first call. Each benchmark calls this before its loop, so the
// preparation is not part of the measured time.
Stages& Get() {
    static Stages stages;
    return stages;
}

void BM_BinaryImageClean(benchmark::State& state) {
    Stages& s = Get();
    for (auto _ : state) {
        VImage2DCopy(s.Work, s.Binary, s.W, s.H);
        benchmark::DoNotOptimize(VBinaryImageClean(s.W, s.H, s.Work));
    }
}
BENCHMARK(BM_BinaryImageClean);

void BM_Skeletonize(benchmark::State& state) {
    Stages& s = Get();
    for (auto _ : state) {
        VImage2DCopy(s.Work, s.Cleaned, s.W, s.H);
        benchmark::DoNotOptimize(VSkeletonize(s.W, s.H, s.Work, 6));
    }
}
BENCHMARK(BM_Skeletonize);

void BM_LinesElimination(benchmark::State& state) {
    Stages& s = Get();
    for (auto _ : state) {
        VImage2DCopy(s.Work, s.Thinned, s.W, s.H);
        benchmark::DoNotOptimize(
            VLinesElimination(s.W, s.H, s.Work, s.Orientation, 5, 3, 0, 8, 117));
    }
}
BENCHMARK(BM_LinesElimination);

void BM_EyesElimination(benchmark::State& state) {
    Stages& s = Get();
    for (auto _ : state) {
        VImage2DCopy(s.Work, s.Joined, s.W, s.H);
        VEyesElimination(s.W, s.H, s.Work, s.Orientation, 15, 117, 100, 75, 53, 32, 5, 8, 3, 2, 43);
        // One output pixel stands for the result, so that the compiler has to treat the image as
        // used.
        benchmark::DoNotOptimize(s.Work[0][0]);
    }
}
BENCHMARK(BM_EyesElimination);

void BM_MinutiaeDetectAndRemove(benchmark::State& state) {
    Stages& s = Get();
    // One record serves all iterations, which keeps its setup and release out of the timing.
    VSubRecord sub{};
    VSubRecordInit(&sub);
    for (auto _ : state) {
        // Skeleton is passed directly and not through Work, so no image copy is timed here. A
        // write to it would change the input of the following iterations.
        VMinutiaeDetect(s.W, s.H, s.Skeleton, s.Orientation, s.Orientation, nullptr, &sub, 10, 9, 5,
                        0, 1, 8, 5);
        // Works on the minutiae that the detection has just put into sub, so the two calls are
        // timed as a pair and in this order.
        VBadMinutiaeRemove(s.W, s.H, s.Orientation, &sub, 8, 5, 3, 5, 2047, 2047);
        benchmark::DoNotOptimize(sub.Minutiae.Count);
    }
    VSubRecordFree(&sub);
}
BENCHMARK(BM_MinutiaeDetectAndRemove);

} // namespace

BENCHMARK_MAIN();
