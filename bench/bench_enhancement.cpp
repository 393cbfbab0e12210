// The enhancement and binarization stages on an image of the processing size (about
// 250 ppi): oriented smoothing, orientation filtering, the G image, the binarizations, the
// binary smoothing, the record G value and the margin correction. Each iteration restores
// its input first (a copy of width x height bytes, small against the filters).
#include "extractor/VBinarization.h"
#include "extractor/VEdgeCorrection.h"
#include "extractor/VOrientedSmoothing.h"
#include "extractor/VRecordG.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

namespace {

// Allocation, filling and freeing all rely on these two values, so one change here resizes every
// image in the benchmarks consistently.
constexpr int32_t kWidth = 256, kHeight = 320;

// Holds one image for the length of a scope. Freeing needs the same row count as the allocation,
// hence kHeight in both. Keep an object where it was made: a copy would share the pointer, and
// both destructors would free it.
struct Owned {
    VImage2D image = nullptr;
    Owned() { VImage2DAlloc(kWidth, kHeight, &image); }
    ~Owned() { VImage2DFree(image, kHeight); }
};

// Ridges of period 8 pixels curving around the centre, with noise, a bright margin on the
// left, and the matching orientation image.
struct Scene {
    Owned grey, orientation, binary;
    Scene() {
        // The fixed seed gives the same noise in every run, so timings of different runs compare
        // like with like.
        std::mt19937 random(1);
        for (int32_t y = 0; y < kHeight; ++y) {
            for (int32_t x = 0; x < kWidth; ++x) {
                const double dx = x - kWidth / 2.0, dy = y - kHeight / 2.0;
                const double radius = std::sqrt(dx * dx + dy * dy);
                // The first half of each period is ridge: radius 10 leaves 2 and is ridge, radius
                // 13 leaves 5 and is valley.
                const bool ridge = std::fmod(radius, 8.0) < 4.0;
                // Noise of 0 to 23 puts ridges at 60 to 83 and valleys at 190 to 213, so the flat
                // margin of 240 stays brighter than the whole pattern and nothing overflows a
                // byte.
                grey.image[y][x] =
                    static_cast<uint8_t>(x < 6 ? 240 : (ridge ? 60 : 190) + random() % 24);
                binary.image[y][x] = ridge ? 0 : 255;
                // Ridges run across the radius.
                const double angle = std::atan2(dy, dx) + M_PI / 2;
                // Half a turn is 128 steps, so opposite directions share a value: right of the
                // centre pi/2 gives 64, left of it 3pi/2 gives 192, which also reduces to 64. The
                // remainder keeps the sign in C++, so -32 has to become 96 before the cast.
                int32_t o = static_cast<int32_t>(std::lround(angle * 128 / M_PI)) % 128;
                orientation.image[y][x] = static_cast<uint8_t>(o < 0 ? o + 128 : o);
            }
        }
    }
};

void BM_OrientedSmoothing(benchmark::State& state) {
    Scene scene;
    Owned work;
    for (auto _ : state) {
        VImage2DCopy(work.image, scene.grey.image, kWidth, kHeight);
        VOrientedSmoothing(kWidth, kHeight, work.image, scene.orientation.image);
        benchmark::DoNotOptimize(work.image[0][0]);
    }
}
BENCHMARK(BM_OrientedSmoothing);

void BM_OrientationFiltering(benchmark::State& state) {
    Scene scene;
    Owned work;
    const int32_t r = static_cast<int32_t>(state.range(0));
    for (auto _ : state) {
        VImage2DCopy(work.image, scene.binary.image, kWidth, kHeight);
        VOrientationFiltering(kWidth, kHeight, work.image, r, 3);
        benchmark::DoNotOptimize(work.image[0][0]);
    }
}
// The benchmark runs once for each value, read through state.range(0), so at least one Arg must
// remain.
BENCHMARK(BM_OrientationFiltering)->Arg(6)->Arg(8)->Arg(20);

void BM_GImage(benchmark::State& state) {
    Scene scene;
    Owned g;
    for (auto _ : state) {
        // The local means are rebuilt from the untouched grey image each round, and the second
        // call then works on them in g. The two calls must stay in this order and are timed as a
        // pair.
        VGImageLocalMeans(kWidth, kHeight, scene.grey.image, g.image, 1, 3);
        VGImageCompute(kWidth, kHeight, g.image, scene.orientation.image, 16);
        benchmark::DoNotOptimize(g.image[0][0]);
    }
}
BENCHMARK(BM_GImage);

void BM_BinarizeWithGImage(benchmark::State& state) {
    Scene scene;
    Owned g, work;
    // The G image is made once before the loop, with the same arguments as in BM_GImage, so its
    // cost stays out of the binarization time.
    VGImageLocalMeans(kWidth, kHeight, scene.grey.image, g.image, 1, 3);
    VGImageCompute(kWidth, kHeight, g.image, scene.orientation.image, 16);
    for (auto _ : state) {
        VImage2DCopy(work.image, scene.grey.image, kWidth, kHeight);
        VBinarizeWithGImage(kWidth, kHeight, work.image, g.image, 160, 140, 1, 2, 3);
        benchmark::DoNotOptimize(work.image[0][0]);
    }
}
BENCHMARK(BM_BinarizeWithGImage);

void BM_Binarize(benchmark::State& state) {
    Scene scene;
    Owned work;
    for (auto _ : state) {
        VImage2DCopy(work.image, scene.grey.image, kWidth, kHeight);
        VBinarize(kWidth, kHeight, work.image, 2);
        benchmark::DoNotOptimize(work.image[0][0]);
    }
}
BENCHMARK(BM_Binarize);

void BM_BinarySmooth(benchmark::State& state) {
    Scene scene;
    Owned target;
    for (auto _ : state) {
        // The result goes to a second image, so no restoring copy is part of this time.
        VBinarySmooth(kWidth, kHeight, scene.binary.image, target.image);
        benchmark::DoNotOptimize(target.image[0][0]);
    }
}
BENCHMARK(BM_BinarySmooth);

void BM_ComputeG(benchmark::State& state) {
    Scene scene;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            VComputeG(kWidth, kHeight, scene.binary.image, scene.orientation.image));
    }
}
BENCHMARK(BM_ComputeG);

void BM_EdgesCorrect(benchmark::State& state) {
    Scene scene;
    Owned work;
    for (auto _ : state) {
        // The grey image is the input here because it alone has the bright margin, in columns 0 to
        // 5.
        VImage2DCopy(work.image, scene.grey.image, kWidth, kHeight);
        VUareU4KEdgesCorrect(kWidth, kHeight, work.image, 230, 5, 30, 2);
        benchmark::DoNotOptimize(work.image[0][0]);
    }
}
BENCHMARK(BM_EdgesCorrect);

} // namespace

BENCHMARK_MAIN();
