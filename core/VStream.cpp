/*
 * Gives byte-stream access over a file handle, a memory buffer or a null stream through one
 * VStream structure whose Kind field selects the behaviour. A creator checks its arguments, gets
 * an open VStream from VStreamAlloc and then fills in the handle or buffer. Reading, writing and
 * seeking calls clear the error state, check arguments, open state and capability, then switch on
 * Kind. A memory stream keeps Position, Length and Capacity itself, while a file stream leaves its
 * position to the platform handle. Closing ends use of the stream but keeps the structure, and
 * VStreamFree closes it and then releases the memory.
 */
#include "core/VStream.h"

#include "core/VError.h"
#include "core/VList.h"
#include "core/VMemory.h"

#include <cstring>

namespace {

// The one shared null stream: it reads as empty and accepts and discards writes. It has static
// storage, so VStreamFree recognises its address and must not pass it to VFree. The initializer is
// positional, so a field added to or moved within VStream has to be matched here.
VStream g_nullStream = {
    VStreamKindNull,
    1,
    1,
    1,
    0,
    1,
    platform::kNoFile,
    nullptr,
    nullptr,
    0,
    nullptr,
    nullptr,
    0,
    0,
    0,
    nullptr,
    0,
    0,
    0,
};

// Masks of the accepted access and share bits; VFileStreamCreate refuses a value with a bit
// outside them.
constexpr uint32_t kFileAccessBits = vfaReadWrite;
constexpr uint32_t kFileShareBits = vfsReadWrite;
// The largest value of a signed 64-bit position, 2^63 - 1, used by the overflow test in
// VStreamSeek.
constexpr uint64_t kMaxPosition = 0x7FFFFFFFFFFFFFFFull;

// The offset halves of the position and seek operations as one signed 64-bit value.
int64_t Combine(uint32_t low, int32_t high) {
    // The high half goes through uint32_t before widening, so its sign bits do not spread, and the
    // shift is done unsigned. Low 5 with high 1 gives 4294967301; low 0xFFFFFFFF with high -1
    // gives -1.
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | low);
}

// One place for the closed-stream failure, so that each caller reports the same code and text.
VResult FailClosed() {
    return VErrorFail(V_E_INVALID_OPERATION, u"Can not perform the operation on a closed stream");
}

// The checks every reading operation makes after its argument checks.
VResult CheckReadable(const VStream* s) {
    // The open state is tested before the capability, so a closed stream reports that it is closed
    // even if it could never be read. The capability flags keep their values after a close.
    if (s->IsOpen == 0) {
        return FailClosed();
    }
    if (s->CanRead == 0) {
        return VErrorFail(V_E_NOT_SUPPORTED, u"The specified stream does not support reading");
    }
    return V_OK;
}

VResult CheckWritable(const VStream* s) {
    if (s->IsOpen == 0) {
        return FailClosed();
    }
    if (s->CanWrite == 0) {
        return VErrorFail(V_E_NOT_SUPPORTED, u"The specified stream does not support writing");
    }
    return V_OK;
}

VResult CheckSeekable(const VStream* s) {
    if (s->IsOpen == 0) {
        return FailClosed();
    }
    if (s->CanSeek == 0) {
        return VErrorFail(V_E_NOT_SUPPORTED, u"The specified stream does not support seeking");
    }
    return V_OK;
}

// Relies on the caller having refused modes above vfmTruncate, because the default branch would
// turn an unknown value into OpenAlways. Append and open-or-create share that disposition; append
// differs only by the move to the end that VFileStreamCreate makes after opening.
platform::FileDisposition DispositionOf(uint32_t mode) {
    switch (mode) {
    case vfmCreate:
        return platform::FileDisposition::CreateAlways;
    case vfmCreateNew:
        return platform::FileDisposition::CreateNew;
    case vfmOpen:
        return platform::FileDisposition::OpenExisting;
    case vfmTruncate:
        return platform::FileDisposition::TruncateExisting;
    default: // vfmAppend, vfmOpenOrCreate
        return platform::FileDisposition::OpenAlways;
    }
}

} // namespace

VStream* const VStreamNull = &g_nullStream;

// Common first step of the creators. The new stream starts open and without a file handle; on
// success the caller owns it, and on failure *pHStream is not written.
VResult VStreamAlloc(uint32_t kind, uint32_t canRead, uint32_t canWrite, uint32_t canSeek,
                     uint32_t owns, VStream** pHStream) {
    VErrorClear();
    if (pHStream == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL, u"pHStream is NULL");
    }
    void* block = nullptr;
    // The creators leave Position, and for a new growable stream Length, unassigned, so they
    // depend on this block arriving zeroed. A plain VAlloc here would not express that.
    const VResult result = VCAlloc(sizeof(VStream), &block);
    if (V_FAILED(result)) {
        return result;
    }
    auto* s = static_cast<VStream*>(block);
    s->Kind = kind;
    s->CanRead = canRead;
    s->CanWrite = canWrite;
    s->CanSeek = canSeek;
    s->Owns = owns;
    s->IsOpen = 1;
    s->File = platform::kNoFile;
    *pHStream = s;
    return V_OK;
}

// Arguments are checked before the file is touched, because opening can already create or truncate
// it. *pHStream is written only after the last step that can fail, so the caller never receives a
// half-built stream.
VResult VFileStreamCreate(const VChar* szPath, uint32_t mode, uint32_t access, uint32_t share,
                          VStream** pHStream) {
    VErrorClear();
    if (szPath == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL, u"szPath is NULL");
    }
    if (pHStream == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL, u"pHStream is NULL");
    }
    // At least one access bit is required and no unknown bit is allowed. A share value of 0, by
    // contrast, passes the next check and opens the file without sharing.
    if ((access & kFileAccessBits) == 0 || (access & ~kFileAccessBits) != 0) {
        return VErrorFail(V_E_ARGUMENT, u"access is invalid");
    }
    if ((share & ~kFileShareBits) != 0) {
        return VErrorFail(V_E_ARGUMENT, u"share is invalid");
    }
    if (mode > vfmTruncate) {
        return VErrorFail(V_E_ARGUMENT, u"mode is invalid");
    }
    // This is an equality test, not a bit test, so truncating with read and write access together
    // is refused as well.
    if (mode == vfmTruncate && access != vfaWrite) {
        return VErrorFail(V_E_ARGUMENT,
                          u"mode vfmTruncate specified with access other than vfaWrite");
    }

    // The stream's own access and share bits are translated one at a time, so their numeric values
    // need not match the platform's.
    uint32_t desired = 0;
    if ((access & vfaRead) != 0) {
        desired |= platform::kFileGenericRead;
    }
    if ((access & vfaWrite) != 0) {
        desired |= platform::kFileGenericWrite;
    }
    uint32_t shareMode = 0;
    if ((share & vfsRead) != 0) {
        shareMode |= platform::kFileShareRead;
    }
    if ((share & vfsWrite) != 0) {
        shareMode |= platform::kFileShareWrite;
    }
    platform::FileHandle file = platform::kNoFile;
    if (!platform::CreateFile(szPath, desired, shareMode, DispositionOf(mode), &file)) {
        VErrorSetWin32("CreateFile");
        return V_E_WIN32;
    }
    // Append is a single move to the end at opening. Later writes go wherever the handle's
    // position then is, so a seek can take them away from the end.
    if (mode == vfmAppend &&
        !platform::SetFilePointer(file, 0, platform::FileOrigin::End, nullptr)) {
        // The error is recorded before the handle is closed, since closing could replace the
        // platform's last error.
        VErrorSetWin32("SetFilePointer");
        platform::CloseHandle(file);
        return V_E_WIN32;
    }
    VStream* s = nullptr;
    // The capability flags mirror the access bits, so a read on a write-only stream fails in
    // CheckReadable without reaching the platform. The stream is marked as owner of the handle,
    // which makes VStreamClose close it.
    const VResult result = VStreamAlloc(VStreamKindFile, (access & vfaRead) != 0 ? 1 : 0,
                                        (access & vfaWrite) != 0 ? 1 : 0, 1, 1, &s);
    if (V_FAILED(result)) {
        // The handle has not been stored in a stream yet, so nothing else would close it.
        platform::CloseHandle(file);
        return result;
    }
    s->File = file;
    *pHStream = s;
    return V_OK;
}

// Opens an existing file only, and lets others open it for reading but not for writing while the
// stream holds it.
VResult VFileStreamCreateForReading(const VChar* szPath, VStream** pHStream) {
    return VFileStreamCreate(szPath, vfmOpen, vfaRead, vfsRead, pHStream);
}

// Creates an empty, readable and writable stream that owns its buffer and exposes it through
// VMemoryStreamGetBuffer. A capacity of 0 with a maxCapacity of 10 is accepted and both are raised
// to the minimum, while 20 with 10 is refused.
VResult VMemoryStreamCreateEx(uint32_t capacity, uint32_t maxCapacity, int32_t growthDelta,
                              VStream** pHStream) {
    VErrorClear();
    // On the values as given, before the 16-byte minimum applies to either.
    if (capacity > maxCapacity) {
        return VErrorFail(V_E_ARGUMENT, u"capacity is greater than maxCapacity");
    }
    if (pHStream == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL, u"pHStream is NULL");
    }
    VStream* s = nullptr;
    VResult result = VStreamAlloc(VStreamKindMemory, 1, 1, 1, 1, &s);
    if (V_FAILED(result)) {
        return result;
    }
    s->BufferPublic = 1;
    s->Capacity = capacity < kVListMinimumStorage ? kVListMinimumStorage : capacity;
    s->MaxCapacity = maxCapacity < kVListMinimumStorage ? kVListMinimumStorage : maxCapacity;
    // A delta of 0 makes the stream fixed at its initial capacity, because
    // VMemoryStreamEnsureCapacity refuses growth for it.
    s->GrowthDelta = growthDelta;
    void* buffer = nullptr;
    result = VAlloc(s->Capacity, &buffer);
    if (V_FAILED(result)) {
        // Only the structure exists at this point, so it is freed directly instead of through
        // VStreamFree.
        VFree(s);
        return result;
    }
    s->Buffer = static_cast<uint8_t*>(buffer);
    *pHStream = s;
    return V_OK;
}

// Growth is limited only by the 32-bit length; the delta is non-zero, so growth is allowed.
VResult VMemoryStreamCreate(uint32_t capacity, VStream** pHStream) {
    return VMemoryStreamCreateEx(capacity, 0xFFFFFFFFu, -1, pHStream);
}

// Wraps existing bytes without copying them: Length equals the full size and reading starts at 0.
// NULL is accepted for an empty buffer. With ownsBuffer set, VStreamFree passes the pointer to
// VFree, so it must come from the matching allocator; if creation fails, the caller still owns it.
VResult VMemoryStreamCreateFromBufferEx(void* pBuffer, uint32_t length, uint32_t canWrite,
                                        uint32_t ownsBuffer, uint32_t bufferPublic,
                                        VStream** pHStream) {
    VErrorClear();
    if (pBuffer == nullptr && length > 0) {
        return VErrorFail(V_E_ARGUMENT_NULL, u"pBuffer is NULL");
    }
    if (pHStream == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL, u"pHStream is NULL");
    }
    VStream* s = nullptr;
    const VResult result = VStreamAlloc(VStreamKindMemory, 1, canWrite, 1, ownsBuffer, &s);
    if (V_FAILED(result)) {
        return result;
    }
    s->Buffer = static_cast<uint8_t*>(pBuffer);
    s->Capacity = length;
    s->Length = length;
    // Has no effect while GrowthDelta is 0, because the growth check returns before MaxCapacity is
    // used.
    s->MaxCapacity = 0xFFFFFFFFu;
    s->GrowthDelta = 0; // a caller's buffer is never reallocated
    s->BufferPublic = bufferPublic;
    *pHStream = s;
    return V_OK;
}

// The stream may overwrite the caller's bytes but cannot extend them, and VMemoryStreamGetBuffer
// refuses to hand them out. The caller must keep the buffer alive as long as the stream is used.
VResult VMemoryStreamCreateFromBuffer(void* pBuffer, uint32_t length, VStream** pHStream) {
    return VMemoryStreamCreateFromBufferEx(pBuffer, length, 1, 0, 0, pHStream);
}

// A closed stream is not an error here: the call succeeds and the answer is 0.
VResult VStreamCanRead(VStream* hStream, uint32_t* pValue) {
    VErrorClear();
    if (hStream == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL, u"hStream is NULL");
    }
    if (pValue == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL, u"pValue is NULL");
    }
    *pValue = (hStream->IsOpen != 0 && hStream->CanRead != 0) ? 1 : 0;
    return V_OK;
}

VResult VStreamCanWrite(VStream* hStream, uint32_t* pValue) {
    VErrorClear();
    if (hStream == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL, u"hStream is NULL");
    }
    if (pValue == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL, u"pValue is NULL");
    }
    *pValue = (hStream->IsOpen != 0 && hStream->CanWrite != 0) ? 1 : 0;
    return V_OK;
}

// Does not require write capability, only an open stream. Null and memory streams hold nothing
// back, so they have nothing to flush.
VResult VStreamFlush(VStream* hStream) {
    VErrorClear();
    if (hStream == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL, u"hStream is NULL");
    }
    if (hStream->IsOpen == 0) {
        return FailClosed();
    }
    switch (hStream->Kind) {
    case VStreamKindNull:
    case VStreamKindMemory:
        return V_OK;
    case VStreamKindFile:
        if (!platform::FlushFileBuffers(hStream->File)) {
            VErrorSetWin32("FlushFileBuffers");
            return V_E_WIN32;
        }
        return V_OK;
    default:
        return VErrorFail(V_E_NOT_IMPLEMENTED,
                          u"Flush operation for the specified stream type is not implemented");
    }
}

// Needs a seekable stream. For a memory stream the result may lie beyond Length, since seeking
// there is allowed.
VResult VStreamGetPosition(VStream* hStream, uint64_t* pValue) {
    VErrorClear();
    if (hStream == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL, u"hStream is NULL");
    }
    if (pValue == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL, u"pValue is NULL");
    }
    VResult result = CheckSeekable(hStream);
    if (V_FAILED(result)) {
        return result;
    }
    switch (hStream->Kind) {
    case VStreamKindNull:
        *pValue = 0;
        return V_OK;
    case VStreamKindMemory:
        *pValue = hStream->Position;
        return V_OK;
    case VStreamKindFile:
        // A move by 0 from the current place changes nothing and reports the handle's position
        // through pValue.
        if (!platform::SetFilePointer(hStream->File, 0, platform::FileOrigin::Current, pValue)) {
            VErrorSetWin32("SetFilePointer");
            return V_E_WIN32;
        }
        return V_OK;
    default:
        return VErrorFail(
            V_E_NOT_IMPLEMENTED,
            u"Position retrieval operation for the specified stream type is not implemented");
    }
}

// A memory stream accepts a position past its end without growing. Reads there report the end of
// the stream, and writes fail with V_E_IO until the position is moved back.
VResult VStreamSetPosition(VStream* hStream, uint32_t low, int32_t high) {
    VErrorClear();
    if (hStream == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL, u"hStream is NULL");
    }
    VResult result = CheckSeekable(hStream);
    if (V_FAILED(result)) {
        return result;
    }
    const int64_t value = Combine(low, high);
    // Checked before the switch, so the null stream refuses a negative position too.
    if (value < 0) {
        return VErrorFail(V_E_ARGUMENT_OUT_OF_RANGE, u"value is less than zero");
    }
    switch (hStream->Kind) {
    case VStreamKindNull:
        return V_OK;
    case VStreamKindMemory:
        hStream->Position = static_cast<uint64_t>(value);
        return V_OK;
    case VStreamKindFile:
        if (!platform::SetFilePointer(hStream->File, value, platform::FileOrigin::Begin, nullptr)) {
            VErrorSetWin32("SetFilePointer");
            return V_E_WIN32;
        }
        return V_OK;
    default:
        return VErrorFail(
            V_E_NOT_IMPLEMENTED,
            u"Position set operation for the specified stream type is not implemented");
    }
}

// The offset is signed and arrives in two halves. For a memory stream, origin 0 counts from the
// start, 1 from the current position and 2 from Length; a refused seek leaves Position as it was.
VResult VStreamSeek(VStream* hStream, uint32_t offsetLow, int32_t offsetHigh, uint32_t origin) {
    VErrorClear();
    if (hStream == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL, u"hStream is NULL");
    }
    VResult result = CheckSeekable(hStream);
    if (V_FAILED(result)) {
        return result;
    }
    const int64_t offset = Combine(offsetLow, offsetHigh);
    switch (hStream->Kind) {
    case VStreamKindNull:
        return V_OK;
    case VStreamKindFile: {
        platform::FileOrigin from = platform::FileOrigin::Current;
        if (origin == 0) {
            from = platform::FileOrigin::Begin;
        } else if (origin == 2) {
            from = platform::FileOrigin::End;
        }
        if (!platform::SetFilePointer(hStream->File, offset, from, nullptr)) {
            VErrorSetWin32("SetFilePointer");
            return V_E_WIN32;
        }
        return V_OK;
    }
    case VStreamKindMemory: {
        // Position stays within 0 .. 2^63 - 1 and Length within 32 bits, so the base is a
        // non-negative int64 and only a positive offset can overflow.
        int64_t base;
        if (origin == 0) {
            base = 0;
        } else if (origin == 1) {
            base = static_cast<int64_t>(hStream->Position);
        } else if (origin == 2) {
            base = static_cast<int64_t>(hStream->Length); // the end, as for a file
        } else {
            return VErrorFail(V_E_ARGUMENT, u"origin is invalid");
        }
        // The limit is rearranged so that the test itself cannot overflow, as signed overflow is
        // undefined. With base 10 and offset 2^63 - 1 the right side is 0, and 10 > 0 reports the
        // overflow.
        if (offset > 0 && base > static_cast<int64_t>(kMaxPosition) - offset) {
            return VErrorFail(V_E_OVERFLOW);
        }
        // With Length 100 and origin 2, offset -30 gives 70, while -101 gives -1 and is refused
        // below.
        const int64_t position = base + offset;
        if (position < 0) {
            return VErrorFail(V_E_ARGUMENT, u"Can not set stream position before start of stream");
        }
        hStream->Position = static_cast<uint64_t>(position);
        return V_OK;
    }
    default:
        return VErrorFail(V_E_NOT_IMPLEMENTED,
                          u"Seek operation for the specified stream type is not implemented");
    }
}

// The result is 32 bits wide so that -1 for the end of the stream stays distinct from the byte
// values 0 to 255. Reaching the end is a success, not a failure.
VResult VStreamReadByte(VStream* hStream, int32_t* pValue) {
    VErrorClear();
    if (hStream == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL, u"hStream is NULL");
    }
    if (pValue == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL, u"pValue is NULL");
    }
    VResult result = CheckReadable(hStream);
    if (V_FAILED(result)) {
        return result;
    }
    switch (hStream->Kind) {
    case VStreamKindNull:
        *pValue = -1;
        return V_OK;
    case VStreamKindMemory:
        // Position can be past Length after a seek, so this is a less-than test. It also keeps a
        // NULL buffer of length 0 from being dereferenced.
        if (hStream->Position < hStream->Length) {
            *pValue = hStream->Buffer[hStream->Position];
            hStream->Position += 1;
        } else {
            *pValue = -1;
        }
        return V_OK;
    case VStreamKindFile: {
        uint8_t byte = 0;
        uint32_t read = 0;
        // At the end of a file the platform read succeeds with 0 bytes, which becomes -1 below.
        if (!platform::ReadFile(hStream->File, &byte, 1, &read)) {
            VErrorSetWin32("ReadFile");
            return V_E_WIN32;
        }
        *pValue = read == 1 ? byte : -1;
        return V_OK;
    }
    default:
        return VErrorFail(V_E_NOT_IMPLEMENTED,
                          u"Byte read operation for the specified stream type is not implemented");
    }
}

// Reading fewer bytes than asked is a success, so callers must use *pCountRead, where 0 for a
// non-zero count means the end. On failure *pCountRead is not written.
VResult VStreamRead(VStream* hStream, void* pBuffer, uint32_t count, uint32_t* pCountRead) {
    VErrorClear();
    if (hStream == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL, u"hStream is NULL");
    }
    if (pCountRead == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL, u"pCountRead is NULL");
    }
    VResult result = CheckReadable(hStream);
    if (V_FAILED(result)) {
        return result;
    }
    if (pBuffer == nullptr && count > 0) {
        return VErrorFail(V_E_ARGUMENT_NULL, u"pBuffer is NULL");
    }
    switch (hStream->Kind) {
    case VStreamKindNull:
        *pCountRead = 0;
        return V_OK;
    case VStreamKindMemory: {
        // With Length 10, Position 7 and count 5, n becomes 3 and Position ends at 10. At Position
        // 12, n stays 0 and Position does not move; without the test, the unsigned subtraction
        // would wrap to a huge length.
        uint64_t n = 0;
        if (hStream->Position < hStream->Length) {
            n = hStream->Length - hStream->Position;
            if (n > count) {
                n = count;
            }
        }
        // memcpy requires valid pointers even for zero bytes, and pBuffer or Buffer may be NULL
        // when nothing is copied.
        if (n > 0) {
            std::memcpy(pBuffer, hStream->Buffer + hStream->Position, static_cast<size_t>(n));
        }
        hStream->Position += n;
        *pCountRead = static_cast<uint32_t>(n);
        return V_OK;
    }
    case VStreamKindFile: {
        uint32_t read = 0;
        if (!platform::ReadFile(hStream->File, pBuffer, count, &read)) {
            VErrorSetWin32("ReadFile");
            return V_E_WIN32;
        }
        *pCountRead = read;
        return V_OK;
    }
    default:
        return VErrorFail(V_E_NOT_IMPLEMENTED,
                          u"Read operation for the specified stream type is not implemented");
    }
}

// Makes room for extra bytes counted from Length, not from Position. It changes only the buffer
// and Capacity; the writer raises Length itself after success. It expects a memory stream and
// leaves that check to its callers.
VResult VMemoryStreamEnsureCapacity(VStream* hStream, uint64_t extra) {
    // The need is formed in 64 bits: Length + extra past 32 bits must not wrap into a small
    // request that the buffer seems to satisfy.
    const uint64_t needed = hStream->Length + extra;
    if (needed <= hStream->Capacity) {
        return V_OK;
    }
    // Reached only when the present capacity is too small, so a fixed buffer can still be
    // overwritten up to its capacity.
    if (hStream->GrowthDelta == 0) {
        return VErrorFail(V_E_INVALID_OPERATION, u"VBuffer is not growable");
    }
    // Keeps the narrowing to 32 bits in the call below from losing high bits.
    if (needed > 0xFFFFFFFFull) {
        return VErrorFail(V_E_ARGUMENT_OUT_OF_RANGE,
                          u"V_BUFFER_ENSURE_LENGTH_newLength is greater than VBuffer.MaxLength");
    }
    void* data = hStream->Buffer;
    const VResult result =
        VBufferEnsureLengthRaw(hStream->MaxCapacity, hStream->GrowthDelta, &hStream->Capacity,
                               &data, 1, static_cast<uint32_t>(needed));
    // Growth may move the buffer, so the pointer is stored back before the result is returned,
    // whether or not the call succeeded. A pointer obtained earlier from VMemoryStreamGetBuffer
    // may no longer be valid.
    hStream->Buffer = static_cast<uint8_t*>(data);
    return result;
}

VResult VStreamWriteByte(VStream* hStream, uint8_t value) {
    VErrorClear();
    if (hStream == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL, u"hStream is NULL");
    }
    VResult result = CheckWritable(hStream);
    if (V_FAILED(result)) {
        return result;
    }
    switch (hStream->Kind) {
    case VStreamKindNull:
        return V_OK;
    case VStreamKindMemory:
        // A gap between Length and Position would expose bytes that were never written, so the
        // write is refused instead of filling the gap.
        if (hStream->Position > hStream->Length) {
            return VErrorFail(V_E_IO, u"Can not write byte beyond the end of the memory stream");
        }
        // Only a write exactly at the end grows the stream; an earlier position overwrites a byte
        // and keeps Length. Length is raised after the capacity is secured, so a failed growth
        // leaves both Length and Position unchanged.
        if (hStream->Position == hStream->Length) {
            result = VMemoryStreamEnsureCapacity(hStream, 1);
            if (V_FAILED(result)) {
                return result;
            }
            hStream->Length += 1;
        }
        hStream->Buffer[hStream->Position] = value;
        hStream->Position += 1;
        return V_OK;
    case VStreamKindFile: {
        uint32_t written = 0;
        if (!platform::WriteFile(hStream->File, &value, 1, &written)) {
            VErrorSetWin32("WriteFile");
            return V_E_WIN32;
        }
        if (written != 1) {
            return VErrorFail(V_E_IO, u"Byte was not written to a file");
        }
        return V_OK;
    }
    default:
        return VErrorFail(V_E_NOT_IMPLEMENTED,
                          u"Byte write operation for the specified stream type is not implemented");
    }
}

// A memory stream takes either the whole block or nothing. A file write that stops short is
// reported as a failure, but the bytes already written stay in the file.
VResult VStreamWrite(VStream* hStream, const void* pBuffer, uint32_t count) {
    VErrorClear();
    if (hStream == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL, u"hStream is NULL");
    }
    VResult result = CheckWritable(hStream);
    if (V_FAILED(result)) {
        return result;
    }
    if (pBuffer == nullptr && count > 0) {
        return VErrorFail(V_E_ARGUMENT_NULL, u"pBuffer is NULL");
    }
    switch (hStream->Kind) {
    case VStreamKindNull:
        return V_OK;
    case VStreamKindMemory: {
        if (hStream->Position > hStream->Length) {
            return VErrorFail(V_E_IO, u"Can not write beyond the end of the memory stream");
        }
        // Position <= Length < 2^32 here, so the end fits easily in 64 bits.
        const uint64_t end = hStream->Position + count;
        // With Length 10, Position 8 and count 5, end is 13, so room for 3 more bytes is
        // requested; two bytes are overwritten and three appended. With count 2, end is 10 and no
        // growth is needed, which is how a fixed buffer can be written up to its last byte.
        if (end > hStream->Length) {
            result = VMemoryStreamEnsureCapacity(hStream, end - hStream->Length);
            if (V_FAILED(result)) {
                return result;
            }
            hStream->Length = end;
        }
        if (count > 0) {
            // Buffer is read from the stream here, after the possible growth, because the old
            // address may have been released.
            std::memcpy(hStream->Buffer + hStream->Position, pBuffer, count);
        }
        hStream->Position = end;
        return V_OK;
    }
    case VStreamKindFile: {
        uint32_t written = 0;
        if (!platform::WriteFile(hStream->File, pBuffer, count, &written)) {
            VErrorSetWin32("WriteFile");
            return V_E_WIN32;
        }
        if (written != count) {
            return VErrorFail(V_E_IO, u"Not all bytes were written to the file");
        }
        return V_OK;
    }
    default:
        return VErrorFail(V_E_NOT_IMPLEMENTED,
                          u"Write operation for the specified stream type is not implemented");
    }
}

// Lends the internal pointer without copying; the stream's ownership does not change. The pointer
// lasts until a write grows the buffer or the stream is freed. The size is not returned, and the
// bytes beyond Length are not stream content.
VResult VMemoryStreamGetBuffer(VStream* hStream, void** ppBuffer) {
    VErrorClear();
    if (hStream == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL, u"hStream is NULL");
    }
    if (ppBuffer == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL, u"ppBuffer is NULL");
    }
    if (hStream->IsOpen == 0) {
        return FailClosed();
    }
    if (hStream->Kind != VStreamKindMemory) {
        return VErrorFail(V_E_INVALID_OPERATION, u"The specified stream is not a memory stream");
    }
    if (hStream->BufferPublic == 0) {
        return VErrorFail(V_E_INVALID_OPERATION, u"Memory stream buffer is not publically visible");
    }
    *ppBuffer = hStream->Buffer;
    return V_OK;
}

// Can be called repeatedly: a second close does nothing and succeeds. It does not clear the error
// state for a valid stream, and it releases neither the structure nor a memory buffer, which wait
// for VStreamFree.
VResult VStreamClose(VStream* hStream) {
    if (hStream == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL, u"hStream is NULL");
    }
    switch (hStream->Kind) {
    case VStreamKindNull:
        return V_OK; // the null stream is always open
    case VStreamKindFile:
        if (hStream->IsOpen != 0) {
            // A handle the stream does not own is only forgotten, not closed.
            if (hStream->Owns != 0 && hStream->File != platform::kNoFile) {
                // The descriptor is released whatever close() reports, so there is nothing a
                // caller could do about a failure here.
                platform::CloseHandle(hStream->File);
            }
            // Forgetting the handle keeps a later close from acting on a handle value the platform
            // may have given to another file.
            hStream->File = platform::kNoFile;
            hStream->IsOpen = 0;
        }
        return V_OK;
    default:
        hStream->IsOpen = 0;
        return V_OK;
    }
}

// Accepts NULL and the shared null stream as no-ops, so cleanup code need not test for them. The
// order matters: closing reads the structure and releases an owned file handle, then the owned
// memory buffer goes, and the structure last.
void VStreamFree(VStream* hStream) {
    if (hStream == nullptr || hStream == VStreamNull) {
        return;
    }
    VStreamClose(hStream);
    // Owns refers to the handle for a file stream and to the buffer for a memory stream, so Kind
    // has to be tested as well.
    if (hStream->Kind == VStreamKindMemory && hStream->Owns != 0) {
        VFree(hStream->Buffer);
    }
    VFree(hStream);
}
