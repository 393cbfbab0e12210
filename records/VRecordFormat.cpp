// Telling the two template formats apart, and the G query used as a database key.
#include "records/VRecordFormat.h"

#include "core/VError.h"

namespace {

bool HasMagic(const uint8_t* buffer) {
    return buffer[0] == 'V' && buffer[1] == 'F' && buffer[2] == 'R';
}

} // namespace

VResult VRecordCheckFormat(const uint8_t* buffer, uint32_t size, uint8_t* major, uint8_t* minor) {
    VErrorClear();
    if (buffer == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    if (size < 3) {
        return VErrorFail(V_E_END_OF_STREAM);
    }
    uint8_t foundMajor = 1;
    uint8_t foundMinor = 0;
    if (!HasMagic(buffer)) {
        const VResult result = VCompactTemplateCheck(buffer, size);
        if (V_FAILED(result)) {
            return result;
        }
    } else {
        // The "VFR" header up to and including G.
        if (size < 19) {
            return VErrorFail(V_E_END_OF_STREAM);
        }
        foundMajor = static_cast<uint8_t>(buffer[3] >> 4);
        foundMinor = static_cast<uint8_t>(buffer[3] & 15);
        if (foundMajor != 2) {
            return VErrorFail(V_E_INVALID_FORMAT);
        }
    }
    if (major != nullptr) {
        *major = foundMajor;
    }
    if (minor != nullptr) {
        *minor = foundMinor;
    }
    return V_OK;
}

VResult VRecordGetGFromMemory(const uint8_t* buffer, uint32_t size, uint8_t* g) {
    VErrorClear();
    if (g == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    uint8_t major = 0;
    const VResult result = VRecordCheckFormat(buffer, size, &major, nullptr);
    if (V_FAILED(result)) {
        return result;
    }
    // Only the header is needed: a template longer than the buffer still gives its G.
    if (major == 2) {
        *g = buffer[18];
    } else {
        VCompactTemplateGetG(buffer, g);
    }
    return V_OK;
}

VResult VCompactTemplateCheck(const uint8_t* buffer, uint32_t size) {
    VErrorClear();
    // The fixed part: content byte, G, origin and minutia count.
    if (size < 7) {
        return VErrorFail(V_E_END_OF_STREAM);
    }
    // Content bits 4 to 7 are never set.
    if (buffer[0] >= 16) {
        return VErrorFail(V_E_INVALID_FORMAT);
    }
    return V_OK;
}

void VCompactTemplateGetG(const uint8_t* buffer, uint8_t* g) {
    *g = buffer[1];
}
