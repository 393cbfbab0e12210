// The demo's database file reader on arbitrary bytes: it must load only whole records and
// never read past what it allocated, and an identification over what it loaded must read each
// stored template only within its own block.
#include "demo/FingerprintDatabase.h"

#include <orvella/VMatcher.h>
#include <orvella/VRecords.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A probe of twenty minutiae on a grid, packed from the compact form.
std::vector<uint8_t> MakeProbe() {
    std::vector<uint8_t> compact = {0x00, 0x30, 0x00, 0x08, 0x80, 20, 0};
    for (uint32_t i = 0; i < 20; ++i) {
        const uint32_t word = (i * 12) % 240 | (1 + i % 2) << 8 | (60 + 30 * (i / 5)) << 10 |
                              (60 + 40 * (i % 5)) << 21;
        for (int b = 0; b < 4; ++b) {
            compact.push_back(static_cast<uint8_t>(word >> (8 * b)));
        }
    }
    VRecord* record = nullptr;
    std::vector<uint8_t> bytes(CFingerprintDatabase::kMaxTemplateSize);
    uint32_t written = 0;
    if (VRecordCreateFromMemory(compact.data(), static_cast<uint32_t>(compact.size()), 0, nullptr,
                                &record) != 0 ||
        VRecordSaveToMemory(record, bytes.data(), static_cast<uint32_t>(bytes.size()), 0,
                            &written) != 0) {
        __builtin_trap();
    }
    VRecordFree(record);
    bytes.resize(written);
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/orvella-fuzz-fpdatabase-" + std::to_string(getpid());
    static const std::vector<uint8_t> probe = MakeProbe();
    static VMatcher* matcher = [] {
        VMatcher* m = nullptr;
        if (VMatcherCreate(&m) != 0) {
            __builtin_trap();
        }
        return m;
    }();
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return 0;
    }
    if (size > 0) {
        std::fwrite(data, 1, size, file);
    }
    std::fclose(file);
    CFingerprintDatabase database;
    database.LoadFile(path.c_str());
    // Every loaded description is terminated and every size within bounds.
    for (int b = 0; b < 256; ++b) {
        for (const auto& record : database.Bucket(b)) {
            if (record.szDescription[49] != 0 || record.nSize < 1 ||
                record.nSize > CFingerprintDatabase::kMaxTemplateSize) {
                __builtin_trap();
            }
        }
    }
    // With match all every stored template goes through the matcher, each read only within
    // its own block.
    database.Identify(probe.data(), static_cast<int32_t>(probe.size()), true, matcher);
    std::remove(path.c_str());
    return 0;
}
