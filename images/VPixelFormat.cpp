// Validity of pixel-format codes, their default minimum and maximum values, and comparisons
// of pixel values.
#include "images/VPixelFormatFields.h"

#include "core/VError.h"
#include "core/VMemory.h"

#include <cstring>

// Decides which pixel-format codes are usable and supplies and compares the lowest and highest
// pixel values of a format. Both getters go through GetExtreme, which returns a newly allocated
// value, either copied from the caller or built from the sample width and type. The two default
// tests go through IsDefault, which builds the default with GetExtreme and compares bytes. The
// conversion set-up relies on these answers to choose its road, and it checks validity before
// asking for values.
uint32_t VPixelFormatIsValid(VPixelFormat format) {
    const uint32_t channels = VPixelFormatChannelCount(format);
    const uint32_t bits = VPixelFormatBitsPerSample(format);
    const uint32_t indexBits = VPixelFormatIndexBits(format);
    const uint32_t kind = VPixelFormatKind(format);
    const uint32_t alphaKind = VPixelFormatAlphaKind(format);
    const uint32_t sampleType = VPixelFormatSampleType(format);
    if (channels == 0) {
        return 0;
    }
    // Sub-byte samples only with a single channel.
    if (channels != 1 && bits < 8) {
        return 0;
    }
    // Palette entries are RGB with 8- or 16-bit samples.
    if (indexBits != 0 && (kind != 3 || bits < 8)) {
        return 0;
    }
    if (indexBits > 8) {
        return 0;
    }
    // A planar layout needs at least two channels to separate, and indexes occupy a single plane.
    if (VPixelFormatIsPlanar(format) != 0 && (indexBits != 0 || channels == 1)) {
        return 0;
    }
    if (bits > 16) {
        return 0;
    }
    if (sampleType != 0 && !(sampleType == 1 && bits >= 8)) {
        return 0;
    }
    // Alpha takes one of the channels, so the kind is checked against the rest: kind 3 with alpha
    // needs 4 channels, without it 3.
    uint32_t colourChannels = channels;
    if (alphaKind > 2) {
        return 0;
    }
    if (alphaKind != 0) {
        if (channels == 1) {
            return 0;
        }
        colourChannels = channels - 1;
    }
    switch (kind) {
    // Kind 0 accepts any channel count that passed the tests above, but no alpha.
    case 0:
        return alphaKind == 0 ? 1 : 0;
    case 1:
        return colourChannels == 1 ? 1 : 0;
    case 3:
        return colourChannels == 3 ? 1 : 0;
    default:
        return 0;
    }
}

namespace {

// Fills *ppValue with the default extreme (maximum when isMax) or a copy of pValue.
VResult GetExtreme(void** ppValue, const void* pValue, VPixelFormat format, bool isMax) {
    const uint32_t sampleType = VPixelFormatSampleType(format);
    const uint32_t bits = VPixelFormatBitsPerSample(format);
    const uint32_t channels = VPixelFormatChannelCount(format);
    const uint32_t size = VPixelFormatValueSize(format);
    uint16_t sample = 0; // the default of one sample, in its width
    if (sampleType == 1) {
        if (bits == 8) {
            // Sample type 1 has two's complement limits: 0x7F is 127 and 0x80 is -128.
            sample = isMax ? 0x7F : 0x80;
        } else if (bits == 16) {
            sample = isMax ? 0x7FFF : 0x8000;
        } else {
            return VErrorFail(V_E_NOT_IMPLEMENTED);
        }
    } else if (sampleType != 0) {
        return VErrorFail(V_E_NOT_IMPLEMENTED);
    } else if (bits == 8) {
        sample = isMax ? 0xFF : 0;
    } else if (bits == 16) {
        sample = isMax ? 0xFFFF : 0;
    } else if (bits < 8) {
        // A given sub-byte value is the value's single byte.
        if (pValue != nullptr && *static_cast<const uint8_t*>(pValue) >= (1u << bits)) {
            // A 4-bit value must be below 16. Like the other format checks, this comes before the
            // allocation, so there is nothing to free.
            return VErrorFail(V_E_ARGUMENT);
        }
        sample = isMax ? static_cast<uint16_t>((1u << bits) - 1) : 0;
    } else {
        return VErrorFail(V_E_NOT_IMPLEMENTED);
    }
    uint8_t* block = nullptr;
    const VResult result = VAllocArray<uint8_t>(size, &block);
    if (V_FAILED(result)) {
        return result;
    }
    if (pValue != nullptr) {
        // The caller's value must hold one sample for each channel, as size bytes are read from
        // it.
        std::memcpy(block, pValue, size);
    } else if (bits == 16) {
        // memcpy stores each sample in the machine's byte order without requiring the byte block
        // to be aligned for 16-bit access. RGB samples go to offsets 0, 2 and 4.
        for (uint32_t c = 0; c < channels; c++) {
            std::memcpy(block + 2 * c, &sample, 2);
        }
    } else if (bits == 8) {
        std::memset(block, sample, channels);
    } else {
        // Samples narrower than a byte occur only with one channel in a valid format, so one byte
        // holds the whole value.
        block[0] = static_cast<uint8_t>(sample);
    }
    *ppValue = block;
    return V_OK;
}

// A null value stands for the default and succeeds at once. Otherwise all channels must equal the
// default: 8-bit RGB 255, 255, 254 is not the maximum.
VResult IsDefault(const void* pValue, VPixelFormat format, uint32_t* pResult, bool isMax) {
    if (pValue == nullptr) {
        *pResult = 1;
        return V_OK;
    }
    void* extreme = nullptr;
    VResult result = GetExtreme(&extreme, nullptr, format, isMax);
    if (V_FAILED(result)) {
        return result;
    }
    int32_t order = 0;
    result = VCompareMemory(pValue, extreme, VPixelFormatValueSize(format), &order);
    // The temporary is freed before the comparison result is examined, so the failure path does
    // not leak it.
    VFree(extreme);
    if (V_FAILED(result)) {
        return result;
    }
    *pResult = order == 0 ? 1 : 0;
    return V_OK;
}

} // namespace

// On success the caller owns the block in *ppValue, even when it is only a copy of pValue. On
// failure *ppValue is left unwritten.
VResult VPixelFormatGetMinValue(void** ppValue, const void* pValue, VPixelFormat format) {
    VErrorClear();
    if (ppValue == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL, u"ppValue is NULL");
    }
    return GetExtreme(ppValue, pValue, format, false);
}

VResult VPixelFormatGetMaxValue(void** ppValue, const void* pValue, VPixelFormat format) {
    VErrorClear();
    if (ppValue == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL, u"ppValue is NULL");
    }
    return GetExtreme(ppValue, pValue, format, true);
}

// Compares the raw bytes of one pixel value, so both pointers must refer to values of the given
// format. *pEqual is written only on success.
VResult VPixelValuesEqual(const void* pValue1, const void* pValue2, VPixelFormat format,
                          uint32_t* pEqual) {
    VErrorClear();
    int32_t order = 0;
    const VResult result = VCompareMemory(pValue1, pValue2, VPixelFormatValueSize(format), &order);
    if (V_FAILED(result)) {
        return result;
    }
    *pEqual = order == 0 ? 1 : 0;
    return V_OK;
}

VResult VPixelValueIsMin(const void* pValue, VPixelFormat format, uint32_t* pResult) {
    VErrorClear();
    return IsDefault(pValue, format, pResult, false);
}

VResult VPixelValueIsMax(const void* pValue, VPixelFormat format, uint32_t* pResult) {
    VErrorClear();
    return IsDefault(pValue, format, pResult, true);
}
