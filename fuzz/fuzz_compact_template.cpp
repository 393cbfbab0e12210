// Fuzz target of the compact template reader and its run-length grid walk. The content byte
// is brought into 0 to 15 so that every input is read as a compact template.
#include "FuzzRecordCheck.h"

#include "records/VRecordFormat.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t length) {
    if (length > 0x100000) {
        return 0;
    }
    // An exact-size copy, so that any read past the end is caught.
    std::vector<uint8_t> bytes(data, data + length);
    if (!bytes.empty()) {
        bytes[0] &= 15;
    }
    bytes.shrink_to_fit();
    static const uint8_t empty = 0;
    const uint8_t* buffer = bytes.empty() ? &empty : bytes.data();
    const uint32_t size = static_cast<uint32_t>(bytes.size());

    for (const uint32_t flags :
         {0u, V_RECORD_SKIP_GS, V_RECORD_SKIP_SINGULAR_POINTS | V_RECORD_SKIP_CURVATURES}) {
        VRecord* record = nullptr;
        VRecordFormatInfo info{};
        const VResult result = VRecordCreateFromMemory(buffer, size, flags, &info, &record);
        fuzzrecord::CheckReadResult(result);
        if (result == V_OK) {
            if (info.Major != 1 || info.Size > size) {
                fuzzrecord::Fail("compact info", info.Size);
            }
            fuzzrecord::CheckRoundTrip(record);
        }
        VRecordFree(record);
    }

    // The grid walk alone, over the bytes after a two-byte grid header.
    if (size >= 2) {
        uint16_t consumed = 0;
        const VResult result = VDecodeOrientationRuns(buffer + 2, size - 2, buffer[0] % 128 + 1,
                                                      buffer[1] % 128 + 1, &consumed);
        if (result != V_OK && result != V_E_END_OF_STREAM) {
            fuzzrecord::Fail("unexpected grid result", result);
        }
        if (result == V_OK && consumed > size - 2) {
            fuzzrecord::Fail("grid walk consumed more than it was given", consumed);
        }
    }
    return 0;
}
