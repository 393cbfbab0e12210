// Generalization of 3 to 10 turned and shifted copies of one minutia set (main and inverted
// sub-records), all made in code: the pairwise verifications and the clustering together.
#include "tests/matcher/TemplateUtil.h"

#include <orvella/VExtractor.h>

#include <benchmark/benchmark.h>

#include <vector>

namespace {

void BM_Generalize(benchmark::State& state) {
    // The first argument is the number of copies, the second the number of main minutiae; the
    // inverted set gets half as many.
    const int count = static_cast<int>(state.range(0));
    const int minutiae = static_cast<int>(state.range(1));
    const auto main = templates::Random(31, minutiae);
    const auto inverted = templates::Random(32, minutiae / 2);
    std::vector<std::vector<uint8_t>> set;
    for (int k = 0; k < count; ++k) {
        // Copies differ by 5 steps of turn: three copies get -20, -15 and -10, and ten reach 25.
        // Copy 9 is also shifted by 18 and -9.
        const int steps = 5 * k - 20;
        // The inverted minutiae get the same movement as the main ones, so both sub-records of a
        // copy stay in step.
        const auto movedInverted = templates::Moved(inverted, steps, 2 * k, -k);
        set.push_back(templates::Pack(templates::Moved(main, steps, 2 * k, -k), &movedInverted));
    }
    // These arrays point into the buffers of set, which must stay alive and unchanged until the
    // loop ends.
    std::vector<const uint8_t*> pointers;
    std::vector<uint32_t> sizes;
    for (const auto& t : set) {
        pointers.push_back(t.data());
        sizes.push_back(static_cast<uint32_t>(t.size()));
    }
    VExtractor* extractor = nullptr;
    VExtractorCreate(&extractor);
    std::vector<uint8_t> buffer(10000);
    uint32_t size = 0;
    // Starting at -1 keeps the counter below any valid index unless a call stores one.
    int32_t base = -1;
    for (auto _ : state) {
        VExtractorGeneralize(extractor, static_cast<uint32_t>(count), pointers.data(), sizes.data(),
                             buffer.data(), 10000, &size, &base);
        benchmark::DoNotOptimize(size);
    }
    state.counters["size"] = size;
    state.counters["base"] = base;
    VExtractorFree(extractor);
}
BENCHMARK(BM_Generalize)->Args({3, 40})->Args({3, 80})->Args({10, 40})->Args({10, 80});

} // namespace

BENCHMARK_MAIN();
