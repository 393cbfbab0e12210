// VBinaryReader: typed reading of a VStream in a chosen byte order. Bytes and byte arrays are
// read as they are; 16- and 32-bit values are assembled in the machine's little-endian order
// and reversed when the byte order is 1 (big endian). A read that comes up short is
// V_E_END_OF_STREAM (-15, default message), which the image codecs use to detect truncated
// files; the bytes that were there are consumed.
//
// Every function but VBinaryReaderFree clears the last error on entry; failures of the stream
// (-6, -7, -91 ...) are passed on unchanged.
#pragma once

#include "core/VStream.h"

#include <orvella/VCore.h>

#include <cstdint>

struct VBinaryReader {
    VStream* hStream;
    uint32_t ownsStream; // non-zero: VBinaryReaderFree frees hStream too
    uint32_t byteOrder;  // 0 little endian, 1 big endian
};

// A static reader over VStreamNull (little endian, not owning it).
extern VBinaryReader* const VBinaryReaderNull;

// Creates a reader over hStream. -11 "hStream is NULL", -11 "pHReader is NULL", -10 "The
// specified stream is closed or does not support reading", -10 "byteOrder is invalid", -4. On
// every failure *pHReader is NULL (when given) and the stream is left alone, even with
// ownsStream set: the caller still owns it.
VResult VBinaryReaderCreate(VStream* hStream, uint32_t ownsStream, uint32_t byteOrder,
                            VBinaryReader** pHReader);
// Frees the stream when the reader owns it, then the reader. NULL does nothing.
void VBinaryReaderFree(VBinaryReader* hReader);

VResult VBinaryReaderGetByteOrder(VBinaryReader* hReader, uint32_t* pValue);
// The stream's position (VStreamGetPosition) and setting it (VStreamSetPosition).
VResult VBinaryReaderGetPosition(VBinaryReader* hReader, uint64_t* pValue);
VResult VBinaryReaderSetPosition(VBinaryReader* hReader, uint32_t low, int32_t high);

// One byte; -15 at the end of the stream. ReadSByte checks pValue before hReader.
VResult VBinaryReaderReadByte(VBinaryReader* hReader, uint8_t* pValue);
VResult VBinaryReaderReadSByte(VBinaryReader* hReader, int8_t* pValue);
// count bytes into buffer; -15 when fewer were there (those stay in the buffer and the
// position has moved past them). ReadBytes is the same operation.
VResult VBinaryReaderRead(VBinaryReader* hReader, void* buffer, uint32_t count);
VResult VBinaryReaderReadBytes(VBinaryReader* hReader, void* buffer, uint32_t count);
// 2 or 4 bytes in the reader's byte order. A NULL pValue is the stream's -11 "pBuffer is NULL".
VResult VBinaryReaderReadUInt16(VBinaryReader* hReader, uint16_t* pValue);
VResult VBinaryReaderReadInt16(VBinaryReader* hReader, int16_t* pValue);
VResult VBinaryReaderReadUInt32(VBinaryReader* hReader, uint32_t* pValue);
VResult VBinaryReaderReadInt32(VBinaryReader* hReader, int32_t* pValue);
