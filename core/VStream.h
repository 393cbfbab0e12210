// VStream: the SDK's byte stream. One handle type with a kind (null, file or memory),
// capability flags and a 64-bit position; every operation checks the stream's state the same
// way for every kind and then acts by kind. The image codecs read and write image files and
// display bitmaps through it, and the binary reader and writer (core/VBinaryReader.h,
// core/VBinaryWriter.h) sit on top of it.
//
// Conventions:
//  - Every function but VStreamClose and VStreamFree clears the last error on entry; failures
//    set it and return the negative code. A failing system call is V_E_WIN32 (-91) with errno
//    as the record's system error.
//  - The common checks run in this order where they apply: hStream NULL (-11), a NULL
//    out-pointer (-11), a closed stream (-7 "Can not perform the operation on a closed
//    stream"), the missing capability (-6), a NULL buffer with a count above 0 (-11). A kind
//    without the operation gives -5.
//  - Offsets and positions are 64-bit; the position of a memory stream may lie beyond its
//    length (reads there give nothing, writes are refused: a memory stream has no holes).
//  - A stream is not locked; one thread uses it at a time.
//
// Not provided: the callback kind (VStreamKindCallback) and embedded memory streams. Nothing in
// the system creates either; a stream made with that kind through VStreamAlloc refuses every
// operation with -5.
//
// File streams go through platform/File.h: share modes are checked but cannot be enforced on
// this system, and reads and writes loop over short transfers, so a slow pipe gives neither a
// false end of stream nor a false write failure.
#pragma once

#include "platform/File.h"

#include <orvella/VCore.h>

#include <cstdint>

enum VStreamKind : uint32_t {
    VStreamKindNull = 0,
    VStreamKindFile = 1,
    VStreamKindMemory = 2,
    VStreamKindCallback = 256, // not provided, see above
};

// File-stream creation modes.
enum VFileMode : uint32_t {
    vfmAppend = 0,       // open or create, then move to the end
    vfmCreate = 1,       // create, or truncate an existing file
    vfmCreateNew = 2,    // create; -91 (EEXIST) when the file exists
    vfmOpen = 3,         // open an existing file; -91 (ENOENT) when missing
    vfmOpenOrCreate = 4, // open, or create when missing
    vfmTruncate = 5,     // open an existing file and truncate it; only with access vfaWrite
};
// File-stream access bits.
enum VFileAccess : uint32_t {
    vfaRead = 1,
    vfaWrite = 2,
    vfaReadWrite = 3,
};
// File-stream share bits: checked, not enforced (see above).
enum VFileShare : uint32_t {
    vfsNone = 0,
    vfsRead = 1,
    vfsWrite = 2,
    vfsReadWrite = 3,
};

// The stream object, one zero-filled heap block. Fields are read by the operations below
// only; callers use the functions.
struct VStream {
    uint32_t Kind; // VStreamKind
    uint32_t CanRead;
    uint32_t CanWrite;
    uint32_t CanSeek;
    // file: close the file when the stream closes; memory: free Buffer (with VFree) when the
    // stream is freed
    uint32_t Owns;
    uint32_t IsOpen; // 1 from creation until closed
    platform::FileHandle File;
    // Slots of the callback kind and of embedded memory streams; NULL or 0 in every stream
    // this system creates.
    void* UserData;
    void* ReleaseProc;
    uint32_t Embedded;
    void* MayGrowProc;
    void* LengthChangedProc;
    // A memory stream's storage, a byte VBuffer: MaxCapacity, GrowthDelta, Capacity, Buffer.
    uint32_t MaxCapacity;
    int32_t GrowthDelta;
    uint32_t Capacity;
    uint8_t* Buffer;
    uint32_t BufferPublic; // 1: VMemoryStreamGetBuffer may hand out Buffer
    uint64_t Length;       // bytes of content of a memory stream (at most 0xFFFFFFFF)
    uint64_t Position;     // a memory stream's position (at most 2^63 - 1; may pass Length)
};

// The static null stream: always open, readable, writable and seekable. Reads give nothing,
// writes are dropped, positions are 0. VStreamFree and VStreamClose leave it alone.
extern VStream* const VStreamNull;

// --- Creation. Each stores the new stream through its last argument. ---

// A zero-filled stream with these fields and IsOpen 1 (File is kNoFile). -11 "pHStream is
// NULL", -4.
VResult VStreamAlloc(uint32_t kind, uint32_t canRead, uint32_t canWrite, uint32_t canSeek,
                     uint32_t owns, VStream** pHStream);

// Opens szPath (UTF-16) as a file stream. Checks, in this order: -11 "szPath is NULL", -11
// "pHStream is NULL", -10 "access is invalid" (no bit of vfaReadWrite, or another bit), -10
// "share is invalid", -10 "mode is invalid", -10 "mode vfmTruncate specified with access other
// than vfaWrite". A failed open is -91 with errno (ENOENT for a missing file, EEXIST for
// vfmCreateNew on an existing one). The stream can read and write as access says, can always
// seek and owns the file.
VResult VFileStreamCreate(const VChar* szPath, uint32_t mode, uint32_t access, uint32_t share,
                          VStream** pHStream);
// VFileStreamCreate(szPath, vfmOpen, vfaRead, vfsRead, pHStream).
VResult VFileStreamCreateForReading(const VChar* szPath, VStream** pHStream);

// A growable memory stream that owns its storage: Capacity max(capacity, 16), MaxCapacity
// max(maxCapacity, 16), growthDelta as for VBuffer (positive: that many bytes; negative:
// Capacity / |growthDelta|; 0: not growable). -10 "capacity is greater than maxCapacity"
// (compared before anything else, on the values as given), -11 "pHStream is NULL", -4.
VResult VMemoryStreamCreateEx(uint32_t capacity, uint32_t maxCapacity, int32_t growthDelta,
                              VStream** pHStream);
// VMemoryStreamCreateEx(capacity, 0xFFFFFFFF, -1, pHStream): unlimited, doubling.
VResult VMemoryStreamCreate(uint32_t capacity, VStream** pHStream);
// A memory stream over the caller's length bytes at pBuffer, content = the whole buffer. It
// never grows and never reallocates the buffer: writes inside length succeed, the first byte
// past it fails with -7 "VBuffer is not growable". ownsBuffer non-zero: VStreamFree frees
// pBuffer with VFree (so it must come from VAlloc). bufferPublic non-zero: VMemoryStreamGetBuffer
// hands pBuffer out. -11 "pBuffer is NULL" (NULL with length above 0), -11 "pHStream is NULL".
VResult VMemoryStreamCreateFromBufferEx(void* pBuffer, uint32_t length, uint32_t canWrite,
                                        uint32_t ownsBuffer, uint32_t bufferPublic,
                                        VStream** pHStream);
// VMemoryStreamCreateFromBufferEx(pBuffer, length, 1, 0, 0, pHStream).
VResult VMemoryStreamCreateFromBuffer(void* pBuffer, uint32_t length, VStream** pHStream);

// --- Operations ---

// *pValue = 1 when the stream is open and can read (write), else 0. Only the hStream and
// pValue checks.
VResult VStreamCanRead(VStream* hStream, uint32_t* pValue);
VResult VStreamCanWrite(VStream* hStream, uint32_t* pValue);

// File: writes buffered data through to the device (-91 on failure). Null, memory: nothing.
VResult VStreamFlush(VStream* hStream);

// The current position. Null: 0.
VResult VStreamGetPosition(VStream* hStream, uint64_t* pValue);

// Sets the position to the 64-bit value (high << 32) | low; a negative value gives -12 "value
// is less than zero". A memory stream accepts a position beyond its length; null: nothing.
VResult VStreamSetPosition(VStream* hStream, uint32_t low, int32_t high);

// Moves the position by the 64-bit offset (offsetHigh << 32) | offsetLow from origin: 0 the
// start, 1 the current position, 2 the end (the length for a memory stream: Length + offset,
// as for a file). File: any other origin counts as 1; a position before the start is -91
// (EINVAL). Memory: any other origin is -10 "origin is invalid"; a position before the start
// is -10 "Can not set stream position before start of stream" and one past 2^63 - 1 is -8; the
// position is unchanged on failure. Null: nothing.
VResult VStreamSeek(VStream* hStream, uint32_t offsetLow, int32_t offsetHigh, uint32_t origin);

// Reads one byte into *pValue (0..255), or *pValue = -1 at the end of the stream, which is
// success. Null: always -1.
VResult VStreamReadByte(VStream* hStream, int32_t* pValue);

// Reads up to count bytes; *pCountRead is the number read, less than count only at the end of
// the stream (0 there, with success). Null: 0 bytes.
VResult VStreamRead(VStream* hStream, void* pBuffer, uint32_t count, uint32_t* pCountRead);

// Writes one byte. File: -14 "Byte was not written to a file" when the system took none.
// Memory: -14 "Can not write byte beyond the end of the memory stream" when the position is
// past the length; at the length the stream grows (VMemoryStreamEnsureCapacity). Null: dropped.
VResult VStreamWriteByte(VStream* hStream, uint8_t value);

// Writes count bytes. File: -14 "Not all bytes were written to the file" on a short write.
// Memory: -14 "Can not write beyond the end of the memory stream" when the position is past
// the length; a write that passes the length grows the stream first and fails as the growth
// does, with the stream unchanged. Null: dropped.
VResult VStreamWrite(VStream* hStream, const void* pBuffer, uint32_t count);

// Makes a memory stream's storage hold Length + extra bytes (computed in 64 bits), by the
// VBuffer growth rule on MaxCapacity, GrowthDelta, Capacity and Buffer: -7 "VBuffer is not
// growable" (GrowthDelta 0, so always for a caller's buffer), -12
// "V_BUFFER_ENSURE_LENGTH_newLength is greater than VBuffer.MaxLength" (past MaxCapacity or
// past 0xFFFFFFFF bytes), -4. On failure nothing changes. Does not clear the last error.
VResult VMemoryStreamEnsureCapacity(VStream* hStream, uint64_t extra);

// *ppBuffer = the memory stream's storage (valid until the next growing write or the free).
// -11 "ppBuffer is NULL", -7 "The specified stream is not a memory stream", -7 "Memory stream
// buffer is not publically visible".
VResult VMemoryStreamGetBuffer(VStream* hStream, void** ppBuffer);

// Closes the stream: a file stream closes its file when it owns it; a memory stream keeps its
// buffer until freed. Closing a closed stream does nothing; the null stream stays open. Does
// not clear the last error; -11 "hStream is NULL".
VResult VStreamClose(VStream* hStream);

// Closes the stream, frees a memory stream's buffer when it owns it, then frees the object.
// NULL and VStreamNull do nothing.
void VStreamFree(VStream* hStream);
