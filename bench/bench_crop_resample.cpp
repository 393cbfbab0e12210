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

// The processed image at 250 ppi placed back into the 500-ppi caller image (each processed
// pixel repeated over 2 x 2 caller pixels), the margins filled.
void BM_PlaceImage(benchmark::State& state) {
    const int32_t W = 194, H = 187;
    VImage2D processed = nullptr;
    VImage2DAlloc(W, H, &processed);
    for (int32_t y = 0; y < H; ++y) {
        for (int32_t x = 0; x < W; ++x) {
            processed[y][x] = static_cast<uint8_t>((x + y) % 3 == 0 ? 0 : 255);
        }
    }
    std::vector<uint8_t> pixels(kWidth * kHeight);
    for (auto _ : state) {
        VPlaceImage(W, H, processed, 0, 0, kWidth, kHeight, kWidth, kHeight, kWidth, pixels.data(),
                    255);
        benchmark::DoNotOptimize(pixels[0]);
    }
    VImage2DFree(processed, H);
}
BENCHMARK(BM_PlaceImage);

// A working image of the processing size taken and given back (the stages take six of them
// per extraction).
void BM_Image2DAllocFree(benchmark::State& state) {
    for (auto _ : state) {
        VImage2D image = nullptr;
        VImage2DAlloc(194, 187, &image);
        benchmark::DoNotOptimize(image);
        VImage2DFree(image, 187);
    }
}
BENCHMARK(BM_Image2DAllocFree);

} // namespace

BENCHMARK_MAIN();
