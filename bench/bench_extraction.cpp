// Extraction of one FVC2002 image, verification of one genuine pair, and identification of
// one probe against the 80 templates of a set, all through the public functions with their
// defaults (the images come from ORVELLA_TEST_DATA or the configured data folder).
#include "bench/FvcEvaluation.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

namespace {

// An empty environment variable counts as unset, and the folder fixed at build time is used
// instead.
std::filesystem::path Db1() {
    const char* root = std::getenv("ORVELLA_TEST_DATA");
    return std::filesystem::path(root != nullptr && *root != '\0' ? root : ORVELLA_TEST_DATA_DIR) /
           "fvc2002" / "DB1_B";
}

// The templates of DB1_B, made once.
const fvc::Templates& Db1Templates() {
    // The static is filled on the first call and then shared by the verification and
    // identification benchmarks, which both call this before their timed loops. An image that
    // could not be read or extracted leaves an empty entry.
    static const fvc::Templates templates = [] {
        VExtractor* extractor = nullptr;
        VExtractorCreate(&extractor);
        fvc::Templates t = fvc::ExtractSet(extractor, Db1(), 500);
        VExtractorFree(extractor);
        return t;
    }();
    return templates;
}

void BM_ExtractFvcImage(benchmark::State& state) {
    HVImage image = nullptr;
    // Indexes 0, 0 name 101_1.tif. The benchmark returns before anything else is created, so this
    // path has nothing to free.
    if (V_FAILED(fvc::LoadGrey(fvc::ImagePath(Db1(), 0, 0), 500, &image))) {
        state.SkipWithError("image data missing");
        return;
    }
    // The clone is what the extractor works on, while image keeps the original pixels for
    // restoring it.
    HVImage work = nullptr;
    VImageClone(image, &work);
    // The size counts whole rows with their padding, and the cast comes first so that the product
    // is computed in size_t.
    const size_t bytes = static_cast<size_t>(image->Stride) * image->Height;
    VExtractor* extractor = nullptr;
    VExtractorCreate(&extractor);
    std::vector<uint8_t> buffer(fvc::kBufferSize);
    uint32_t size = 0;
    for (auto _ : state) {
        // The extraction writes its processed image back: start each round from the original.
        state.PauseTiming();
        std::memcpy(work->Planes[0], image->Planes[0], bytes);
        state.ResumeTiming();
        VExtractorExtract(extractor, work, 0, 0, buffer.data(), fvc::kBufferSize, &size);
        benchmark::DoNotOptimize(size);
    }
    state.counters["template_bytes"] = size;
    VExtractorFree(extractor);
    VImageFree(work);
    VImageFree(image);
}
BENCHMARK(BM_ExtractFvcImage)->Unit(benchmark::kMillisecond);

void BM_VerifyFvcPair(benchmark::State& state) {
    // Entries 0 and 1 are impressions 1 and 2 of finger 101, which makes this a genuine pair.
    const fvc::Templates& t = Db1Templates();
    if (t.Data[0].empty() || t.Data[1].empty()) {
        state.SkipWithError("image data missing");
        return;
    }
    VMatcher* matcher = nullptr;
    VMatcherCreate(&matcher);
    int32_t score = 0;
    for (auto _ : state) {
        VMatcherVerify(matcher, t.Data[0].data(), fvc::kBufferSize, t.Data[1].data(),
                       fvc::kBufferSize, nullptr, &score);
        benchmark::DoNotOptimize(score);
    }
    state.counters["score"] = score;
    VMatcherFree(matcher);
}
BENCHMARK(BM_VerifyFvcPair)->Unit(benchmark::kMicrosecond);

void BM_IdentifyAgainstFvcSet(benchmark::State& state) {
    const fvc::Templates& t = Db1Templates();
    if (t.Data[0].empty()) {
        state.SkipWithError("image data missing");
        return;
    }
    VMatcher* matcher = nullptr;
    VMatcherCreate(&matcher);
    // As in BM_Identify1000, the value 1 keeps the matcher's working data between calls. It is set
    // before the first identification starts.
    const uint32_t lock = 1;
    VMatcherSetParameter(matcher, 290, &lock);
    // The probe is itself one of the gallery entries, so the 80 comparisons include one with
    // itself and seven with other impressions of its finger.
    const auto& probe = t.Data[1];
    for (auto _ : state) {
        // One iteration is a whole identification: start with the probe, one call per gallery
        // template, then end. The reported time therefore covers the set and not a single
        // comparison.
        VMatcherIdentifyStart(matcher, probe.data(), static_cast<uint32_t>(probe.size()), nullptr);
        for (const auto& g : t.Data) {
            int32_t score = 0;
            // A failed enrolment is passed over and keeps the score 0.
            if (!g.empty()) {
                VMatcherIdentifyNext(matcher, g.data(), static_cast<uint32_t>(g.size()), nullptr,
                                     &score);
            }
            benchmark::DoNotOptimize(score);
        }
        VMatcherIdentifyEnd(matcher);
    }
    VMatcherFree(matcher);
}
BENCHMARK(BM_IdentifyAgainstFvcSet)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
