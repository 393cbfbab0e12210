// Conversion of a sensor-sized image (400 x 500) to 8-bit grey, the step every loaded image
// goes through, on each road of the conversion engine.
#include <orvella/VImages.h>

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

constexpr uint32_t kWidth = 400, kHeight = 500;

// Returns an image that the caller must free, or null when it cannot be created.
HVImage RandomImage(VPixelFormat format) {
    HVImage image = nullptr;
    if (VImageCreate(format, kWidth, kHeight, 0, 500, 500, &image) != V_OK) {
        return nullptr;
    }
    std::mt19937 random(1);
    uint8_t* plane = static_cast<uint8_t*>(image->Planes[0]);
    // The fill covers whole rows with their padding, and the product is widened to 64 bits before
    // multiplying.
    for (uint64_t i = 0; i < uint64_t{image->Stride} * image->Height; i++) {
        plane[i] = static_cast<uint8_t>(random());
    }
    return image;
}

// The shared body of all the benchmarks below: size and resolution are the same for each, so their
// times differ by source format alone.
void ConvertToGrey(benchmark::State& state, VPixelFormat format) {
    HVImage source = RandomImage(format);
    if (source == nullptr) {
        state.SkipWithError("image not created");
        return;
    }
    for (auto _ : state) {
        // Every conversion creates a new image, so its allocation and release are part of the
        // measured time.
        HVImage grey = nullptr;
        if (VImageConvertWithResolution(V_PIXEL_FORMAT_GRAYSCALE_8, 0, 500, 500, source, &grey) !=
            V_OK) {
            state.SkipWithError("conversion failed");
            // Leaving the loop instead of returning lets the source still be freed below.
            break;
        }
        benchmark::DoNotOptimize(grey->Planes[0]);
        VImageFree(grey);
    }
    // An item is one pixel, 200,000 per round, so the reported item rate reads as pixels per
    // second.
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
    VImageFree(source);
}

// The source already has the target format, which makes this the baseline for the other formats.
void BM_GreyCopy(benchmark::State& state) {
    ConvertToGrey(state, V_PIXEL_FORMAT_GRAYSCALE_8);
}
void BM_RgbDirect(benchmark::State& state) {
    ConvertToGrey(state, V_PIXEL_FORMAT_RGB_24);
}
void BM_Indexed8Direct(benchmark::State& state) {
    ConvertToGrey(state, V_PIXEL_FORMAT_INDEXED_8);
}
void BM_RgbaGeneral(benchmark::State& state) {
    ConvertToGrey(state, V_PIXEL_FORMAT_RGBA_32);
}
void BM_Indexed4General(benchmark::State& state) {
    ConvertToGrey(state, V_PIXEL_FORMAT_INDEXED_4);
}
void BM_Grey16General(benchmark::State& state) {
    ConvertToGrey(state, V_PIXEL_FORMAT_GRAYSCALE_16);
}

BENCHMARK(BM_GreyCopy);
BENCHMARK(BM_RgbDirect);
BENCHMARK(BM_Indexed8Direct);
BENCHMARK(BM_RgbaGeneral);
BENCHMARK(BM_Indexed4General);
BENCHMARK(BM_Grey16General);

} // namespace

BENCHMARK_MAIN();
