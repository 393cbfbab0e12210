// Fuzz target of the template readers: VRecordCreateFromMemory, VRecordReadFromMemory into a
// reusable record that already holds a template, and VRecordGetGFromMemory.
#include "FuzzRecordCheck.h"

#include <cstddef>
#include <cstdint>

namespace {

// The worked example, read into the reusable record before every input.
const uint8_t kExample[42] = {0x56, 0x46, 0x52, 0x23, 0x2A, 0x00, 0x16, 0x90, 0x01, 0xF4, 0x01,
                              0xF4, 0x01, 0xF4, 0x01, 0x00, 0x00, 0x50, 0x28, 0x00, 0x02, 0x00,
                              0x01, 0xFF, 0x01, 0x05, 0x40, 0x21, 0x83, 0x0C, 0x5A, 0x00, 0x00,
                              0x00, 0x00, 0x04, 0x00, 0x07, 0x00, 0x04, 0x00, 0x00};

const uint32_t kFlagSets[] = {
    0,
    V_RECORD_SKIP_SINGULAR_POINTS | V_RECORD_SKIP_QUALITIES | V_RECORD_SKIP_CURVATURES |
        V_RECORD_SKIP_GS,
    // What the matcher passes.
    0x70000 | V_RECORD_SKIP_CURVATURES | V_RECORD_SKIP_GS,
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t length) {
    // The readers take 32-bit sizes.
    if (length > 0x100000) {
        return 0;
    }
    // A non-NULL pointer for the empty input, so that the size checks are reached.
    static const uint8_t empty = 0;
    const uint8_t* buffer = data != nullptr ? data : &empty;
    const uint32_t size = static_cast<uint32_t>(length);

    uint8_t g = 0;
    const VResult gResult = VRecordGetGFromMemory(buffer, size, &g);
    if (gResult != V_OK && gResult != V_E_END_OF_STREAM && gResult != V_E_INVALID_FORMAT) {
        fuzzrecord::Fail("unexpected G result", gResult);
    }

    VRecord* reusable = nullptr;
    if (VRecordCreate(1, 1, 1, 1, V_RECORD_REUSABLE, &reusable) != V_OK) {
        return 0;
    }
    for (const uint32_t flags : kFlagSets) {
        VRecord* record = nullptr;
        const VResult result = VRecordCreateFromMemory(buffer, size, flags, nullptr, &record);
        fuzzrecord::CheckReadResult(result);
        if (result == V_OK) {
            if (gResult != V_OK || g != record->G) {
                fuzzrecord::Fail("G query disagrees with the read", gResult);
            }
            fuzzrecord::CheckRoundTrip(record);
        }

        if (VRecordReadFromMemory(reusable, kExample, sizeof kExample, 0, nullptr) != V_OK) {
            fuzzrecord::Fail("reading the example", 0);
        }
        const VResult again = VRecordReadFromMemory(reusable, buffer, size, flags, nullptr);
        if (again != result) {
            fuzzrecord::Fail("the two entry points disagree", again);
        }
        if (result == V_OK && !fuzzrecord::SameRecord(record, reusable)) {
            fuzzrecord::Fail("reusable record differs", 0);
        }
        if (result != V_OK && (reusable->SubRecord.Minutiae.Count != 0 || reusable->Width != 1 ||
                               reusable->Quality != 255)) {
            fuzzrecord::Fail("failed read left a filled record", result);
        }
        VRecordFree(record);
    }
    VRecordFree(reusable);
    return 0;
}
