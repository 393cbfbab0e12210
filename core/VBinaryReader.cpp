/*
 * Reads bytes and 16- or 32-bit integers from a stream through a small heap object that holds the
 * stream, an ownership flag and the byte order. The multi-byte reads go through ReadValue16 or
 * ReadValue32, which fetch raw bytes with VBinaryReaderRead, assemble them as little endian and
 * swap them if the reader is big endian. Single bytes take their own path through VStreamReadByte.
 * The reader keeps no position or buffer of its own, so each read moves the stream itself, and
 * other users of that stream see the change.
 */
#include "core/VBinaryReader.h"

#include "core/VError.h"
#include "core/VMemory.h"

namespace {

// Over the null stream; VStreamNull is constant-initialized, so it is set before this is.
VBinaryReader g_nullReader = {VStreamNull, 0, 0};

// The operand is promoted to int, so the left shift keeps extra high bits that the cast drops:
// 0x1234 gives 0x12 | 0x123400 = 0x123412, cut to 0x3412.
uint16_t Swap16(uint16_t v) {
    return static_cast<uint16_t>((v >> 8) | (v << 8));
}

// Moves each byte to its mirrored place: 0x11223344 gives 0x11 | 0x2200 | 0x330000 | 0x44000000 =
// 0x44332211.
uint32_t Swap32(uint32_t v) {
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

// The bytes of a little-endian value, whatever the machine's order.
uint16_t Load16(const uint8_t* b) {
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

uint32_t Load32(const uint8_t* b) {
    // The casts come before the shifts because a plain byte is promoted to signed int, where a top
    // byte of 0x80 or more shifted by 24 would not fit.
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
           (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

// pValue is only tested for null; the value goes to pOut, and only after a full read. The callers
// pass their own output pointer as pValue, so a null one is reported by the stream read before
// pOut is written.
VResult ReadValue16(VBinaryReader* hReader, void* pValue, uint16_t* pOut) {
    uint8_t bytes[2];
    // This call also rejects a null hReader, so it has to come before byteOrder is read below.
    const VResult result = VBinaryReaderRead(hReader, pValue == nullptr ? nullptr : bytes, 2);
    if (V_FAILED(result)) {
        return result;
    }
    const uint16_t v = Load16(bytes);
    *pOut = hReader->byteOrder == 1 ? Swap16(v) : v;
    return V_OK;
}

// Same scheme as ReadValue16 with four bytes: 11 22 33 44 load as 0x44332211, which is the result
// for byte order 0, and are swapped to 0x11223344 for byte order 1.
VResult ReadValue32(VBinaryReader* hReader, void* pValue, uint32_t* pOut) {
    uint8_t bytes[4];
    const VResult result = VBinaryReaderRead(hReader, pValue == nullptr ? nullptr : bytes, 4);
    if (V_FAILED(result)) {
        return result;
    }
    const uint32_t v = Load32(bytes);
    *pOut = hReader->byteOrder == 1 ? Swap32(v) : v;
    return V_OK;
}

} // namespace

VBinaryReader* const VBinaryReaderNull = &g_nullReader;

// The output is cleared before any check, so a failing call cannot leave an old pointer in it.
// When both pointers are null, the error names hStream because it is tested first.
VResult VBinaryReaderCreate(VStream* hStream, uint32_t ownsStream, uint32_t byteOrder,
                            VBinaryReader** pHReader) {
    VErrorClear();
    if (pHReader != nullptr) {
        *pHReader = nullptr;
    }
    if (hStream == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL, u"hStream is NULL");
    }
    if (pHReader == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL, u"pHReader is NULL");
    }
    // All checks come before the allocation, so none of the failure paths has anything to release.
    uint32_t canRead = 0;
    VResult result = VStreamCanRead(hStream, &canRead);
    if (V_FAILED(result)) {
        return result;
    }
    if (canRead == 0) {
        return VErrorFail(V_E_ARGUMENT,
                          u"The specified stream is closed or does not support reading");
    }
    if (byteOrder > 1) {
        return VErrorFail(V_E_ARGUMENT, u"byteOrder is invalid");
    }
    void* block = nullptr;
    result = VCAlloc(sizeof(VBinaryReader), &block);
    if (V_FAILED(result)) {
        return result;
    }
    auto* reader = static_cast<VBinaryReader*>(block);
    reader->hStream = hStream;
    reader->ownsStream = ownsStream;
    reader->byteOrder = byteOrder;
    *pHReader = reader;
    return V_OK;
}

void VBinaryReaderFree(VBinaryReader* hReader) {
    // The null reader is a static object, not a heap block, so it must not reach VFree.
    if (hReader == nullptr || hReader == VBinaryReaderNull) {
        return;
    }
    // The stream goes first because its pointer is stored in the reader.
    if (hReader->ownsStream != 0) {
        VStreamFree(hReader->hStream);
    }
    VFree(hReader);
}

VResult VBinaryReaderGetByteOrder(VBinaryReader* hReader, uint32_t* pValue) {
    VErrorClear();
    if (hReader == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL, u"hReader is NULL");
    }
    if (pValue == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL, u"pValue is NULL");
    }
    *pValue = hReader->byteOrder;
    return V_OK;
}

VResult VBinaryReaderGetPosition(VBinaryReader* hReader, uint64_t* pValue) {
    VErrorClear();
    if (hReader == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL, u"hReader is NULL");
    }
    // pValue is not checked here; it goes to the stream function as it is.
    return VStreamGetPosition(hReader->hStream, pValue);
}

VResult VBinaryReaderSetPosition(VBinaryReader* hReader, uint32_t low, int32_t high) {
    VErrorClear();
    if (hReader == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL, u"hReader is NULL");
    }
    return VStreamSetPosition(hReader->hStream, low, high);
}

VResult VBinaryReaderReadByte(VBinaryReader* hReader, uint8_t* pValue) {
    VErrorClear();
    if (hReader == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL, u"hReader is NULL");
    }
    if (pValue == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL, u"pValue is NULL");
    }
    // Wider than a byte so that the end of the stream, a negative value, stays distinct from the
    // data byte 0xFF, which arrives as 255.
    int32_t value = 0;
    const VResult result = VStreamReadByte(hReader->hStream, &value);
    if (V_FAILED(result)) {
        return result;
    }
    if (value < 0) {
        return VErrorFail(V_E_END_OF_STREAM);
    }
    *pValue = static_cast<uint8_t>(value);
    return V_OK;
}

VResult VBinaryReaderReadSByte(VBinaryReader* hReader, int8_t* pValue) {
    VErrorClear();
    if (pValue == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL, u"pValue is NULL");
    }
    // Read into a temporary, so *pValue keeps its old content on failure. The byte 0xFF becomes
    // -1.
    uint8_t value = 0;
    const VResult result = VBinaryReaderReadByte(hReader, &value);
    if (V_FAILED(result)) {
        return result;
    }
    *pValue = static_cast<int8_t>(value);
    return V_OK;
}

VResult VBinaryReaderRead(VBinaryReader* hReader, void* buffer, uint32_t count) {
    VErrorClear();
    if (hReader == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL, u"hReader is NULL");
    }
    uint32_t countRead = 0;
    const VResult result = VStreamRead(hReader->hStream, buffer, count, &countRead);
    if (V_FAILED(result)) {
        return result;
    }
    // A short read is not a stream failure, so it is turned into one here. With a count of 0 the
    // test cannot fire.
    if (countRead < count) {
        return VErrorFail(V_E_END_OF_STREAM);
    }
    return V_OK;
}

VResult VBinaryReaderReadBytes(VBinaryReader* hReader, void* buffer, uint32_t count) {
    return VBinaryReaderRead(hReader, buffer, count);
}

VResult VBinaryReaderReadUInt16(VBinaryReader* hReader, uint16_t* pValue) {
    VErrorClear();
    // pValue serves both as the null test and as the destination.
    return ReadValue16(hReader, pValue, pValue);
}

VResult VBinaryReaderReadInt16(VBinaryReader* hReader, int16_t* pValue) {
    VErrorClear();
    uint16_t value = 0;
    // On success pValue is known to be non-null, since a null one makes this read fail. The bits
    // are then reinterpreted as signed, so 0xFFFE becomes -2.
    const VResult result = ReadValue16(hReader, pValue, &value);
    if (V_SUCCEEDED(result)) {
        *pValue = static_cast<int16_t>(value);
    }
    return result;
}

VResult VBinaryReaderReadUInt32(VBinaryReader* hReader, uint32_t* pValue) {
    VErrorClear();
    return ReadValue32(hReader, pValue, pValue);
}

VResult VBinaryReaderReadInt32(VBinaryReader* hReader, int32_t* pValue) {
    VErrorClear();
    uint32_t value = 0;
    const VResult result = ReadValue32(hReader, pValue, &value);
    if (V_SUCCEEDED(result)) {
        *pValue = static_cast<int32_t>(value);
    }
    return result;
}
