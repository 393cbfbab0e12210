/*
 * Writes bytes and 16- or 32-bit integers to a stream through a small heap object that holds the
 * stream, an ownership flag and the byte order. Integers are split into a local byte array with
 * shifts, so the output does not depend on the machine's own order, and then go to the stream in a
 * single write. Nothing is buffered in the writer, and the stream's result is returned to the
 * caller.
 */
#include "core/VBinaryWriter.h"

#include "core/VError.h"
#include "core/VMemory.h"

namespace {

// Over the null stream; VStreamNull is constant-initialized, so it is set before this is.
VBinaryWriter g_nullWriter = {VStreamNull, 0, 0};

} // namespace

VBinaryWriter* const VBinaryWriterNull = &g_nullWriter;

VResult VBinaryWriterCreate(VStream* hStream, uint32_t ownsStream, uint32_t byteOrder,
                            VBinaryWriter** pHWriter) {
    VErrorClear();
    // Cleared before the checks, so a failing call cannot leave an old pointer behind.
    if (pHWriter != nullptr) {
        *pHWriter = nullptr;
    }
    if (hStream == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL, u"hStream is NULL");
    }
    if (pHWriter == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL, u"pHWriter is NULL");
    }
    // Asked before anything is allocated, so a refused stream needs no cleanup.
    uint32_t canWrite = 0;
    VResult result = VStreamCanWrite(hStream, &canWrite);
    if (V_FAILED(result)) {
        return result;
    }
    if (canWrite == 0) {
        return VErrorFail(V_E_ARGUMENT,
                          u"The specified stream is closed or does not support writing");
    }
    if (byteOrder > 1) {
        return VErrorFail(V_E_ARGUMENT, u"byteOrder is invalid");
    }
    void* block = nullptr;
    result = VCAlloc(sizeof(VBinaryWriter), &block);
    if (V_FAILED(result)) {
        return result;
    }
    auto* writer = static_cast<VBinaryWriter*>(block);
    writer->hStream = hStream;
    writer->ownsStream = ownsStream;
    writer->byteOrder = byteOrder;
    *pHWriter = writer;
    return V_OK;
}

void VBinaryWriterFree(VBinaryWriter* hWriter) {
    // The null writer is static storage and must not be passed to VFree.
    if (hWriter == nullptr || hWriter == VBinaryWriterNull) {
        return;
    }
    if (hWriter->ownsStream != 0) {
        VStreamFree(hWriter->hStream);
    }
    VFree(hWriter);
}

VResult VBinaryWriterWriteByte(VBinaryWriter* hWriter, uint8_t value) {
    VErrorClear();
    if (hWriter == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL, u"hWriter is NULL");
    }
    return VStreamWriteByte(hWriter->hStream, value);
}

VResult VBinaryWriterWrite(VBinaryWriter* hWriter, const void* buffer, uint32_t count) {
    VErrorClear();
    if (hWriter == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL, u"hWriter is NULL");
    }
    return VStreamWrite(hWriter->hStream, buffer, count);
}

VResult VBinaryWriterWriteUInt16(VBinaryWriter* hWriter, uint16_t value) {
    VErrorClear();
    if (hWriter == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL, u"hWriter is NULL");
    }
    // Low byte first, then overwritten for big endian: 0x1234 is written as 34 12 for byte order 0
    // and as 12 34 for byte order 1.
    uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    if (hWriter->byteOrder == 1) {
        bytes[0] = static_cast<uint8_t>(value >> 8);
        bytes[1] = static_cast<uint8_t>(value);
    }
    return VStreamWrite(hWriter->hStream, bytes, 2);
}

VResult VBinaryWriterWriteUInt32(VBinaryWriter* hWriter, uint32_t value) {
    VErrorClear();
    if (hWriter == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL, u"hWriter is NULL");
    }
    uint8_t bytes[4];
    for (int i = 0; i < 4; ++i) {
        // The shift picks the byte for position i. It runs 0, 8, 16, 24 in little endian, so the
        // lowest byte goes out first, and 24, 16, 8, 0 in big endian.
        const int shift = hWriter->byteOrder == 1 ? 24 - 8 * i : 8 * i;
        bytes[i] = static_cast<uint8_t>(value >> shift);
    }
    return VStreamWrite(hWriter->hStream, bytes, 4);
}

VResult VBinaryWriterWriteInt32(VBinaryWriter* hWriter, int32_t value) {
    // The conversion keeps the two's complement bits: -2 becomes 0xFFFFFFFE, written as FE FF FF
    // FF in little endian.
    return VBinaryWriterWriteUInt32(hWriter, static_cast<uint32_t>(value));
}
