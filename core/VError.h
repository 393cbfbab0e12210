// The per-thread last-error record and the convention every SDK function follows:
//
//  1. On entry a function calls VErrorClear() (the memory helpers, the parameter descriptor
//     search, the free and close functions and the functions below do not).
//  2. A failure it detects itself: VErrorSet(code, text, 0) and return the code. The text is a
//     static literal naming the argument or condition ("ppBlock is NULL"); NULL means the
//     code's default message.
//  3. A callee's failure is returned unchanged and the record is left alone.
//  4. A failing system call: VErrorSetWin32("callName") and return V_E_WIN32.
//
// Records are kept in one thread-local slot, allocated on the first failure of any thread.
// Choices of this implementation:
//  - VErrorSetWin32 takes the name of the failing call for the reader of the code; the record
//    keeps only the code, the default message and errno.
//  - A thread's record is freed when the thread exits (the slot's destructor).
#pragma once

#include <orvella/VCore.h>

#include <cstddef>
#include <cstdint>

struct VError {
    VResult Code;
    const VChar* Message; // static text, never freed
    void* OwnedBlock;     // freed with the record; always NULL in this system
    VError* Inner;        // older record kept as the cause, or NULL
    uint32_t SystemError; // errno of the failing call for V_E_WIN32 records, else 0
};

// A thread-local slot: the TLS index, the destructor of one value, and the links of the
// process-wide list of slots (head = newest).
struct VTlsSlot {
    uint32_t TlsIndex;
    void (*Destructor)(void*);
    VTlsSlot* Newer;
    VTlsSlot* Older;
};

// Frees the calling thread's record; always returns V_OK.
VResult VErrorClear();
// Replaces the calling thread's record by a new one. message NULL: the code's default message.
// keepInner non-zero keeps the previous record as the new one's Inner.
void VErrorSet(VResult code, const VChar* message, uint32_t keepInner);
// Records V_E_WIN32 with the errno value on entry. failedCall names the failing system call.
void VErrorSetWin32(const char* failedCall);
// Frees a record with its Inner chain and owned block; NULL does nothing.
void VErrorFree(VError* error);

// Allocates a zero-filled slot node with a TLS index and pushes it on the slot list.
// 1 on success, 0 when ppSlot is NULL or on any failure.
int VTlsSlotAlloc(void (*destructor)(void*), VTlsSlot** ppSlot);
void* VTlsGetValue(VTlsSlot* slot);
int VTlsSetValue(VTlsSlot* slot, void* value);

// Sets the record with a failure code and returns it: the common one-line form of step 2.
inline VResult VErrorFail(VResult code, const VChar* message = nullptr) {
    VErrorSet(code, message, 0);
    return code;
}

// Internal accessors for tests and diagnostics; no SDK function reads the record back.
namespace verror_internal {
// The calling thread's record, or NULL.
const VError* Current();
// Number of records alive in the process (all threads).
std::ptrdiff_t LiveRecordCount();
// Number of nodes on the process-wide slot list.
std::ptrdiff_t SlotListLength();
} // namespace verror_internal
