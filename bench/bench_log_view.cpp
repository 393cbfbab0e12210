// The demo's log pane under a long session: 20,000 lines appended one by one to a shown log
// view (off screen), the window system given its turn after every identification's worth of
// lines as the demo does.
#include "demo/LogView.h"
#include "demo/framework/Afx.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int kLines = 20000;
// About the lines one identification writes.
constexpr int kLinesPerIdentification = 14;

std::u16string Line(int n) {
    char text[64];
    std::snprintf(text, sizeof(text), "Found (sim., desc.): %d TestFinger", n % 1000);
    return std::u16string(text, text + std::char_traits<char>::length(text));
}

void BM_AppendLogLines(benchmark::State& state) {
    AfxEnsureApplication();
    for (auto _ : state) {
        CLogView log;
        log.Create(nullptr, WS_CHILD | WS_VISIBLE);
        log.ShowWindow(true);
        for (int i = 0; i < kLines; ++i) {
            log.AppendText(Line(i), true);
            if (i % kLinesPerIdentification == kLinesPerIdentification - 1) {
                AfxPumpMessage();
            }
        }
        AfxPumpMessage();
        benchmark::DoNotOptimize(log.GetLineCount());
    }
    state.counters["lines"] = kLines;
    state.counters["per_line"] = benchmark::Counter(
        static_cast<double>(kLines) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}
BENCHMARK(BM_AppendLogLines)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    // Headless unless the caller chose a display.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
