// Area, crop window and resampling of a 500-ppi image the size of the DB1_B images (388 x 374)
// down to the processing resolution of 250 ppi.
#include "extractor/VCropResample.h"
#include "extractor/VGeometry.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

constexpr int32_t kWidth = 388, kHeight = 374;

// Ridges of period 9 pixels inside a flat border, with a little noise.
std::vector<uint8_t> FingerLikeImage() {
    std::vector<uint8_t> pixels(kWidth * kHeight, 230);
    std::mt19937 random(1);
    for (int32_t y = 30; y < kHeight - 30; ++y) {
        for (int32_t x = 40; x < kWidth - 40; ++x) {
            const int32_t phase = (x + y / 2) % 9;
            pixels[y * kWidth + x] = static_cast<uint8_t>((phase < 4 ? 40 : 200) + random() % 16);
        }
    }
    return pixels;
}

void BM_FindFingerprintArea(benchmark::State& state) {
    const auto pixels = FingerLikeImage();
    for (auto _ : state) {
        int32_t x, y, w, h;
        VFindFingerprintArea(kWidth, kHeight, kWidth, pixels.data(), &x, &y, &w, &h, 25);
        benchmark::DoNotOptimize(w);
    }
}
BENCHMARK(BM_FindFingerprintArea);

void BM_ChooseCropWindow(benchmark::State& state) {
    const auto pixels = FingerLikeImage();
    for (auto _ : state) {
        int32_t x, y, w = 300, h = 300;
        VChooseCropWindow(kWidth, kHeight, kWidth, pixels.data(), &x, &y, &w, &h);
        benchmark::DoNotOptimize(w);
    }
}
BENCHMARK(BM_ChooseCropWindow);

void BM_ResampleTo250ppi(benchmark::State& state) {
    const auto pixels = FingerLikeImage();
    int32_t offsetX, offsetY, W, H;
    VScaleCoordinates(0, 0, kWidth, kHeight, 500, 500, 250, 250, &offsetX, &offsetY, &W, &H);
    VImage2D target = nullptr;
    VImage2DAlloc(W, H, &target);
    for (auto _ : state) {
        VResampleImage(0, 0, kWidth, kHeight, kWidth, pixels.data(), W, H, target);
        benchmark::DoNotOptimize(target[0][0]);
    }
    VImage2DFree(target, H);
}
BENCHMARK(BM_ResampleTo250ppi);

// A window that is not exactly half: the general bilinear rule.
void BM_ResampleBilinear(benchmark::State& state) {
    const auto pixels = FingerLikeImage();
    const int32_t W = 171, H = 165;
    VImage2D target = nullptr;
    VImage2DAlloc(W, H, &target);
    for (auto _ : state) {
        VResampleImage(0, 0, kWidth, kHeight, kWidth, pixels.data(), W, H, target);
        benchmark::DoNotOptimize(target[0][0]);
    }
    VImage2DFree(target, H);
}
BENCHMARK(BM_ResampleBilinear);

} // namespace

BENCHMARK_MAIN();
