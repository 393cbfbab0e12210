// Verification of two templates and identification of one probe against 1,000 gallery
// templates, all of 30 to 60 minutiae made in code (the matcher's hot path).
#include "tests/matcher/TemplateUtil.h"

#include <orvella/VMatcher.h>

#include <benchmark/benchmark.h>

#include <vector>

namespace {

std::vector<std::vector<uint8_t>> Gallery(int count) {
    std::vector<std::vector<uint8_t>> gallery;
    for (int i = 0; i < count; ++i) {
        // The minutia count cycles through 30 to 60: template 0 has 30, template 30 has 60 and
        // template 31 has 30 again. The first argument differs for each template and is fixed by
        // i, so the gallery can be rebuilt identically.
        gallery.push_back(templates::Pack(templates::Random(1000 + i, 30 + i % 31)));
    }
    return gallery;
}

// Genuine pair: a template against a rotated and shifted copy of itself.
void BM_VerifyGenuine(benchmark::State& state) {
    const auto minutiae = templates::Random(7, static_cast<int>(state.range(0)));
    const auto a = templates::Pack(minutiae);
    const auto b = templates::Pack(templates::Moved(minutiae, 10, 20, -15));
    VMatcher* matcher = nullptr;
    VMatcherCreate(&matcher);
    // The second benchmark argument goes into parameter 290, so the runs with 0 and 1 compare the
    // same pair without and with the working data kept.
    const uint32_t lock = static_cast<uint32_t>(state.range(1));
    VMatcherSetParameter(matcher, 290, &lock);
    int32_t score = 0;
    for (auto _ : state) {
        VMatcherVerify(matcher, a.data(), 10000, b.data(), 10000, nullptr, &score);
        benchmark::DoNotOptimize(score);
    }
    // The score of the last verification is reported beside the time, which shows whether a change
    // in speed came with a change in result.
    state.counters["score"] = score;
    VMatcherFree(matcher);
}
BENCHMARK(BM_VerifyGenuine)->Args({30, 0})->Args({60, 0})->Args({30, 1})->Args({60, 1});

// One probe against 1,000 gallery templates, with the working data kept (LockData 1).
void BM_Identify1000(benchmark::State& state) {
    const auto gallery = Gallery(1000);
    const auto probe = templates::Pack(templates::Random(5, 45));
    VMatcher* matcher = nullptr;
    VMatcherCreate(&matcher);
    const uint32_t lock = 1;
    VMatcherSetParameter(matcher, 290, &lock);
    // Stays null until the first start call fills it.
    VMatchDetails* details = nullptr;
    int64_t comparisons = 0;
    for (auto _ : state) {
        // Details are requested only while there are none. Later rounds pass null here but still
        // hand the existing object to each comparison, so a single object serves the whole run and
        // is freed once after the loop.
        VMatcherIdentifyStart(matcher, probe.data(), static_cast<uint32_t>(probe.size()),
                              details == nullptr ? &details : nullptr);
        for (const auto& g : gallery) {
            int32_t score = 0;
            VMatcherIdentifyNext(matcher, g.data(), 10000, details, &score);
            benchmark::DoNotOptimize(score);
        }
        VMatcherIdentifyEnd(matcher);
        // Counts comparisons over all rounds, 1,000 for each.
        comparisons += static_cast<int64_t>(gallery.size());
    }
    // The rate is inverted to give time per comparison: 1,000 comparisons in 2 ms are 500,000 per
    // second, shown as 2 microseconds.
    state.counters["per_comparison"] =
        benchmark::Counter(static_cast<double>(comparisons),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    VMatcherFreeMatchDetails(details);
    VMatcherFree(matcher);
}
BENCHMARK(BM_Identify1000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
