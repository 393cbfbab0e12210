// The demo's database file reader on arbitrary bytes: it must load only whole records and
// never read past what it allocated.
#include "demo/FingerprintDatabase.h"

#include <cstdio>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/orvella-fuzz-fpdatabase-" + std::to_string(getpid());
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
    std::remove(path.c_str());
    return 0;
}
