// VBinaryWriter: typed writing to a VStream in a chosen byte order. Bytes and byte arrays are
// written as they are; 16- and 32-bit values are reversed when the byte order is 1 (big
// endian), so 0x11223344 becomes the bytes 11 22 33 44.
//
// Every function but VBinaryWriterFree clears the last error on entry; failures of the stream
// (-6, -7, -14, -91 ...) are passed on unchanged.
#pragma once

#include "core/VStream.h"

#include <orvella/VCore.h>

#include <cstdint>

struct VBinaryWriter {
    VStream* hStream;
    uint32_t ownsStream; // non-zero: VBinaryWriterFree frees hStream too
    uint32_t byteOrder;  // 0 little endian, 1 big endian
};

// A static writer over VStreamNull (little endian, not owning it).
extern VBinaryWriter* const VBinaryWriterNull;

// Creates a writer over hStream. -11 "hStream is NULL", -11 "pHWriter is NULL", -10 "The
// specified stream is closed or does not support writing", -10 "byteOrder is invalid", -4. On
// every failure *pHWriter is NULL (when given) and the stream is left alone, even with
// ownsStream set.
VResult VBinaryWriterCreate(VStream* hStream, uint32_t ownsStream, uint32_t byteOrder,
                            VBinaryWriter** pHWriter);
// Frees the stream when the writer owns it, then the writer. NULL does nothing.
void VBinaryWriterFree(VBinaryWriter* hWriter);

VResult VBinaryWriterWriteByte(VBinaryWriter* hWriter, uint8_t value);
VResult VBinaryWriterWrite(VBinaryWriter* hWriter, const void* buffer, uint32_t count);
VResult VBinaryWriterWriteUInt16(VBinaryWriter* hWriter, uint16_t value);
VResult VBinaryWriterWriteUInt32(VBinaryWriter* hWriter, uint32_t value);
VResult VBinaryWriterWriteInt32(VBinaryWriter* hWriter, int32_t value);
