// Reading and packing templates the way the matcher and the extractor do: a reusable record
// refilled from a typical template of 40 main and 40 inverted minutiae, and packing it again.
#include "records/VRecord.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// A template as the extractor writes it: 400 x 500 at 500 ppi, all per-minutia values.
std::vector<uint8_t> TypicalTemplate() {
    VRecord* record = nullptr;
    VRecordCreate(400, 500, 500, 500, 0, &record);
    record->Kind = 0x0200;
    record->Flags = 1;
    record->MinutiaFields = 7;
    for (uint16_t i = 0; i < 40; ++i) {
        const VMinutia m{static_cast<uint16_t>(10 * i % 390),
                         static_cast<uint16_t>(12 * i),
                         1 + i % 2,
                         static_cast<uint8_t>(37 * i),
                         60,
                         20,
                         30};
        VListAdd(record->SubRecord.Minutiae, m, u"count");
        VListAdd(record->InvertedSubRecord.Minutiae, m, u"count");
    }
    VListAdd(record->Cores, VCore{200, 250, 64}, u"count");
    VListAdd(record->Deltas, VDelta{150, 400, 1, 2, 3}, u"count");
    uint32_t size = 0;
    VRecordGetSize(record, 0, &size);
    std::vector<uint8_t> bytes(size);
    VRecordSaveToMemory(record, bytes.data(), size, 0, &size);
    VRecordFree(record);
    return bytes;
}

void BM_ReadIntoReusableRecord(benchmark::State& state) {
    const std::vector<uint8_t> bytes = TypicalTemplate();
    VRecord* record = nullptr;
    VRecordCreate(1, 1, 1, 1, V_RECORD_REUSABLE, &record);
    // The matcher's flags: no singular points, no curvatures, no G values.
    const uint32_t flags = 0x70000 | V_RECORD_SKIP_CURVATURES | V_RECORD_SKIP_GS;
    if (VRecordReadFromMemory(record, bytes.data(), static_cast<uint32_t>(bytes.size()), flags,
                              nullptr) != V_OK ||
        record->InvertedSubRecord.Minutiae.Count != 40) {
        state.SkipWithError("the template does not read");
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(VRecordReadFromMemory(
            record, bytes.data(), static_cast<uint32_t>(bytes.size()), flags, nullptr));
    }
    VRecordFree(record);
}
BENCHMARK(BM_ReadIntoReusableRecord);

void BM_SaveToMemory(benchmark::State& state) {
    const std::vector<uint8_t> bytes = TypicalTemplate();
    VRecord* record = nullptr;
    VRecordCreateFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), 0, nullptr, &record);
    std::vector<uint8_t> out(bytes.size());
    for (auto _ : state) {
        uint32_t size = 0;
        benchmark::DoNotOptimize(
            VRecordSaveToMemory(record, out.data(), static_cast<uint32_t>(out.size()), 0, &size));
    }
    VRecordFree(record);
}
BENCHMARK(BM_SaveToMemory);

} // namespace

BENCHMARK_MAIN();
