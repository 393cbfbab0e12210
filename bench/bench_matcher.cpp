// Verification of two templates and identification of one probe against 1,000 gallery
// templates, all of 30 to 60 minutiae made in code (the matcher's hot path); then each protocol
// on the templates of the FVC2002 "B" sets (extracted once, when first needed).
#include "bench/FvcEvaluation.h"
#include "tests/matcher/TemplateUtil.h"

#include <orvella/VMatcher.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <vector>

namespace {

// Times the matcher through its public functions, first on templates made in memory, then on
// templates extracted from image sets. The set benchmarks get their templates from FvcSet, which
// extracts a set on first use and keeps it, so extraction stays outside the timed loops; FvcReady
// skips a benchmark whose set was not extracted. Each benchmark creates a matcher, sets its
// parameters before the loop and frees it after. Identification needs a fixed order on one
// matcher: IdentifyStart with the probe, IdentifyNext per gallery template, then IdentifyEnd.
std::vector<std::vector<uint8_t>> Gallery(int count) {
    std::vector<std::vector<uint8_t>> gallery;
    for (int i = 0; i < count; ++i) {
        // The minutia count cycles through 30 to 60: entry 0 has 30, entry 30 has 60 and entry 31
        // has 30 again. The first argument differs for each entry.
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
    // The first benchmark argument is the minutia count, the second the LockData value.
    const uint32_t lock = static_cast<uint32_t>(state.range(1));
    VMatcherSetParameter(matcher, 290, &lock);
    int32_t score = 0;
    for (auto _ : state) {
        VMatcherVerify(matcher, a.data(), 10000, b.data(), 10000, nullptr, &score);
        benchmark::DoNotOptimize(score);
    }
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
    VMatchDetails* details = nullptr;
    int64_t comparisons = 0;
    for (auto _ : state) {
        // Only the first start asks for the details object. Later starts pass null and the same
        // object goes to every IdentifyNext, so the single free after the loop is enough.
        VMatcherIdentifyStart(matcher, probe.data(), static_cast<uint32_t>(probe.size()),
                              details == nullptr ? &details : nullptr);
        for (const auto& g : gallery) {
            int32_t score = 0;
            VMatcherIdentifyNext(matcher, g.data(), 10000, details, &score);
            benchmark::DoNotOptimize(score);
        }
        VMatcherIdentifyEnd(matcher);
        comparisons += static_cast<int64_t>(gallery.size());
    }
    // A rate that is inverted gives time divided by comparisons: an iteration of 2 ms over 1,000
    // templates shows as 2 microseconds.
    state.counters["per_comparison"] =
        benchmark::Counter(static_cast<double>(comparisons),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    VMatcherFreeMatchDetails(details);
    VMatcherFree(matcher);
}
BENCHMARK(BM_Identify1000)->Unit(benchmark::kMillisecond);

// The templates of FVC2002 set DB<n>_B; empty when the images are not there.
const fvc::Templates& FvcSet(int n) {
    // Kept for the whole process, so the benchmarks and their argument combinations share one
    // extraction per set.
    static std::map<int, fvc::Templates> sets;
    auto found = sets.find(n);
    if (found != sets.end()) {
        return found->second;
    }
    // An empty variable counts as unset and falls back to the configured folder.
    const char* root = std::getenv("ORVELLA_TEST_DATA");
    const std::filesystem::path folder =
        std::filesystem::path(root != nullptr && *root != '\0' ? root : ORVELLA_TEST_DATA_DIR) /
        "fvc2002" / ("DB" + std::to_string(n) + "_B");
    fvc::Templates t;
    VExtractor* extractor = nullptr;
    if (std::filesystem::is_directory(folder) && V_SUCCEEDED(VExtractorCreate(&extractor))) {
        t = fvc::ExtractSet(extractor, folder,
                            fvc::Fvc2002SetResolution(folder.filename().string()));
        VExtractorFree(extractor);
    }
    // An empty result is stored too, so an absent folder is not tried again. Map entries do not
    // move when others are added, so references returned earlier stay valid.
    return sets.emplace(n, std::move(t)).first->second;
}

// A matcher for the set benchmarks, with a matching threshold of 0 and the given LockData value.
// The caller frees it.
VMatcher* FvcMatcher(uint32_t lock) {
    VMatcher* matcher = nullptr;
    VMatcherCreate(&matcher);
    const int32_t threshold = 0;
    VMatcherSetParameter(matcher, 200, &threshold);
    VMatcherSetParameter(matcher, 290, &lock);
    return matcher;
}

// ExtractSet gives Data kImages entries even when single images fail, so the size tells only
// whether extraction ran, not whether each template is filled. On false the caller must return
// without entering its loop.
bool FvcReady(benchmark::State& state, const fvc::Templates& t) {
    if (t.Data.size() != fvc::kImages) {
        state.SkipWithError("no FVC2002 images");
        return false;
    }
    return true;
}

uint32_t Size(const std::vector<uint8_t>& data) {
    return static_cast<uint32_t>(data.size());
}

// One IdentifyNext per iteration: each template of the set in turn is the probe, against every
// other template (its IdentifyStart untimed). Arguments: set, LockData.
void BM_FvcIdentifyNext(benchmark::State& state) {
    const fvc::Templates& t = FvcSet(static_cast<int>(state.range(0)));
    if (!FvcReady(state, t)) {
        return;
    }
    VMatcher* matcher = FvcMatcher(static_cast<uint32_t>(state.range(1)));
    // These values make the first iteration open an identification with probe 0; a probe of -1
    // means that none is open yet.
    int probe = -1, gallery = fvc::kImages;
    for (auto _ : state) {
        if (gallery >= fvc::kImages) {
            state.PauseTiming();
            if (probe >= 0) {
                VMatcherIdentifyEnd(matcher);
            }
            probe = (probe + 1) % fvc::kImages;
            VMatcherIdentifyStart(matcher, t.Data[probe].data(), Size(t.Data[probe]), nullptr);
            // A probe is not compared with itself, so probe 0 starts at template 1.
            gallery = probe == 0 ? 1 : 0;
            state.ResumeTiming();
        }
        int32_t score = 0;
        VMatcherIdentifyNext(matcher, t.Data[gallery].data(), Size(t.Data[gallery]), nullptr,
                             &score);
        benchmark::DoNotOptimize(score);
        // Steps over the probe: with probe 5, template 4 is followed by 6. With probe 79, template
        // 78 leads to 80, which ends the round, so each probe gets 79 comparisons.
        gallery += gallery + 1 == probe ? 2 : 1;
    }
    // The loop can stop in the middle of a round, and the identification then still open is ended
    // here.
    if (probe >= 0) {
        VMatcherIdentifyEnd(matcher);
    }
    VMatcherFree(matcher);
}
BENCHMARK(BM_FvcIdentifyNext)->ArgsProduct({{1, 2, 3, 4}, {0, 1}})->Unit(benchmark::kMicrosecond);

// One IdentifyStart and IdentifyEnd per iteration, each template in turn. Arguments: set,
// LockData.
void BM_FvcIdentifyStart(benchmark::State& state) {
    const fvc::Templates& t = FvcSet(static_cast<int>(state.range(0)));
    if (!FvcReady(state, t)) {
        return;
    }
    VMatcher* matcher = FvcMatcher(static_cast<uint32_t>(state.range(1)));
    int probe = 0;
    for (auto _ : state) {
        VMatcherIdentifyStart(matcher, t.Data[probe].data(), Size(t.Data[probe]), nullptr);
        VMatcherIdentifyEnd(matcher);
        probe = (probe + 1) % fvc::kImages;
    }
    VMatcherFree(matcher);
}
BENCHMARK(BM_FvcIdentifyStart)->ArgsProduct({{1, 2, 3, 4}, {0, 1}})->Unit(benchmark::kMicrosecond);

// One verification per iteration, over every pair of different templates. Arguments: set,
// LockData.
void BM_FvcVerify(benchmark::State& state) {
    const fvc::Templates& t = FvcSet(static_cast<int>(state.range(0)));
    if (!FvcReady(state, t)) {
        return;
    }
    VMatcher* matcher = FvcMatcher(static_cast<uint32_t>(state.range(1)));
    int a = 0, b = 1;
    for (auto _ : state) {
        int32_t score = 0;
        VMatcherVerify(matcher, t.Data[a].data(), Size(t.Data[a]), t.Data[b].data(),
                       Size(t.Data[b]), nullptr, &score);
        benchmark::DoNotOptimize(score);
        // Walks the pairs (0,1) to (0,79), then (1,2) and on to (78,79). The modulus is kImages -
        // 1 because 79 has no partner after it: a goes from 78 back to 0 and b to 1, after 3,160
        // pairs.
        if (++b == fvc::kImages) {
            a = (a + 1) % (fvc::kImages - 1);
            b = a + 1;
        }
    }
    VMatcherFree(matcher);
}
BENCHMARK(BM_FvcVerify)->ArgsProduct({{1, 2, 3, 4}, {0, 1}})->Unit(benchmark::kMicrosecond);

// One self-match per iteration (maximal rotation 20), each template in turn. Argument: set.
void BM_FvcSelfMatch(benchmark::State& state) {
    const fvc::Templates& t = FvcSet(static_cast<int>(state.range(0)));
    if (!FvcReady(state, t)) {
        return;
    }
    VMatcher* matcher = FvcMatcher(1);
    int k = 0;
    for (auto _ : state) {
        VMatchDetailsPart parts[2][2];
        VMatcherSelfMatch(matcher, t.Data[k].data(), Size(t.Data[k]), 20, parts);
        // The four parts are released in every iteration, so the measured time includes freeing
        // them.
        for (auto& row : parts) {
            for (auto& part : row) {
                VMatchDetailsPartFree(&part);
            }
        }
        k = (k + 1) % fvc::kImages;
    }
    VMatcherFree(matcher);
}
BENCHMARK(BM_FvcSelfMatch)->DenseRange(1, 4)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
