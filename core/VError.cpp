/*
 * Keeps one last-error record per thread in a thread-local slot that is created when a first
 * failure is recorded. VErrorSet and VErrorSetWin32 both go through SetRecord, which detaches the
 * old record, builds a new one and stores it in the slot, while VErrorClear frees the record and
 * empties the slot. The slot pointer, the list of slots and the count of live records are shared
 * by all threads; the records themselves belong to their thread. The same slot functions serve as
 * a general thread-local facility, with the nodes linked into one list.
 */
#include "core/VError.h"

#include "core/VMemory.h"
#include "platform/SystemError.h"
#include "platform/Tls.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace {

// The process-wide slot of the last-error records and the list of slot nodes, both guarded by
// one mutex so that threads failing for the first time together allocate the slot once. It is
// recursive because the slot allocation, made under it, pushes the new node under it too.
std::recursive_mutex g_slotMutex;
// Read without the mutex on every clear and set. The release store in EnsureErrorSlot pairs with
// the acquire load in ErrorSlot, so a thread that sees the pointer also sees the filled node.
std::atomic<VTlsSlot*> g_errorSlot{nullptr};
VTlsSlot* g_slotListHead = nullptr;
// Raised in SetRecord and lowered in VErrorFree. It is only a count and orders no other memory
// access, so relaxed operations are enough.
std::atomic<std::ptrdiff_t> g_liveRecords{0};

VTlsSlot* ErrorSlot() {
    return g_errorSlot.load(std::memory_order_acquire);
}

// Allocates the error slot on first use. After a failed allocation the slot stays unset and
// the next failure tries again.
VTlsSlot* EnsureErrorSlot() {
    VTlsSlot* slot = ErrorSlot();
    if (slot != nullptr) {
        return slot;
    }
    std::lock_guard<std::recursive_mutex> lock(g_slotMutex);
    // Looked up again under the lock, since another thread may have created the slot after the
    // first check. The mutex already orders this access, so a relaxed load will do.
    slot = g_errorSlot.load(std::memory_order_relaxed);
    if (slot == nullptr &&
        VTlsSlotAlloc([](void* value) { VErrorFree(static_cast<VError*>(value)); }, &slot)) {
        g_errorSlot.store(slot, std::memory_order_release);
    }
    return slot;
}

// Before the first failure the slot is null; the slot helpers accept that, so reading the old
// record and emptying the slot then have no effect.
void SetRecord(VResult code, const VChar* message, uint32_t keepInner, uint32_t systemError) {
    VTlsSlot* slot = ErrorSlot();
    VError* old = static_cast<VError*>(VTlsGetValue(slot));
    // Without keepInner the whole old chain is freed. With it the old record becomes Inner of the
    // new one, so repeated calls make the chain longer.
    if (keepInner == 0) {
        VErrorFree(old);
        old = nullptr;
    }
    // Emptied before the allocation, so the slot does not keep pointing at a record that was freed
    // above or may be freed below.
    VTlsSetValue(slot, nullptr);

    // The record's own bookkeeping uses the C heap directly: it must not touch the record it
    // is replacing, and a failure here leaves the thread with no record, silently.
    auto* record = static_cast<VError*>(std::malloc(sizeof(VError)));
    if (record == nullptr) {
        // A kept inner record is no longer reachable from the slot, so it would leak if it were
        // not freed here.
        VErrorFree(old);
        return;
    }
    g_liveRecords.fetch_add(1, std::memory_order_relaxed);
    record->Code = code;
    // Only the pointer is stored, so a message has to outlive the record; callers pass literals.
    record->Message = message != nullptr ? message : VErrorGetDefaultMessage(code);
    record->OwnedBlock = nullptr;
    record->Inner = old;
    record->SystemError = systemError;

    slot = EnsureErrorSlot();
    // Also fails when the slot could not be allocated. The record is then freed together with its
    // inner chain, and the thread is left without one.
    if (!VTlsSetValue(slot, record)) {
        VErrorFree(record);
    }
}

} // namespace

// Returns static text for any code. A code without a case of its own, V_OK included, gets the
// unknown-error text, so the result is not null.
extern "C" V_API const VChar* VErrorGetDefaultMessage(VResult code) {
    switch (code) {
    case V_E_FAILED:
        return u"An error in one of Vantor modules";
    case V_E_CORE:
        return u"Core error in one of Vantor modules";
    case V_E_NULL_REFERENCE:
        return u"Null reference occured in one of Vantor modules";
    case V_E_OUT_OF_MEMORY:
        return u"Out of memory in one of Vantor modules";
    case V_E_NOT_IMPLEMENTED:
        return u"Not implemented functionality accessed in one of Vantor modules";
    case V_E_NOT_SUPPORTED:
        return u"Not supported functionality accessed in one of Vantor modules";
    case V_E_INVALID_OPERATION:
        return u"Invalid operation executed in one of Vantor modules";
    case V_E_OVERFLOW:
        return u"Overflow occured in one of Vantor modules";
    case V_E_INDEX_OUT_OF_RANGE:
        return u"Index out of range in one of Vantor modules";
    case V_E_ARGUMENT:
        return u"Invalid argument passed to function in one of Vantor modules";
    case V_E_ARGUMENT_NULL:
        return u"Null argument passed to function in one of Vantor modules";
    case V_E_ARGUMENT_OUT_OF_RANGE:
        return u"Argument passed to function in one of Vantor modules is out of range";
    case V_E_INVALID_FORMAT:
        return u"Argument passed to function in one of Vantor modules is of invalid format";
    case V_E_IO:
        return u"IO error in one of Vantor modules";
    case V_E_END_OF_STREAM:
        return u"Unexpected end of stream in one of Vantor modules";
    case V_E_EXTERNAL:
        return u"External error in one of Vantor modules";
    case V_E_WIN32:
        return u"Win32 error in one of Vantor modules";
    case V_E_COM:
        return u"COM error in one of Vantor modules";
    case V_E_CLR:
        return u"CLR error in one of Vantor modules";
    case V_E_PARAMETER:
        return u"Invalid parameter id passed to parameter get/set function in one of Vantor "
               u"modules";
    case V_E_PARAMETER_READ_ONLY:
        return u"Attempted to set read-only parameter in one of Vantor modules";
    default:
        return u"Unknown error in one of Vantor modules";
    }
}

VResult VErrorClear() {
    // Uses ErrorSlot, not EnsureErrorSlot, so clearing does not allocate anything in a process
    // that has not failed yet.
    VTlsSlot* slot = ErrorSlot();
    if (slot == nullptr) {
        return V_OK;
    }
    auto* record = static_cast<VError*>(VTlsGetValue(slot));
    if (record != nullptr) {
        VErrorFree(record);
        VTlsSetValue(slot, nullptr);
    }
    return V_OK;
}

void VErrorSet(VResult code, const VChar* message, uint32_t keepInner) {
    SetRecord(code, message, keepInner, 0);
}

void VErrorSetWin32(const char* failedCall) {
    // errno first: anything called later may change it.
    const uint32_t systemError = platform::LastSystemError();
    (void)failedCall;
    SetRecord(V_E_WIN32, nullptr, 0, systemError);
}

void VErrorFree(VError* error) {
    while (error != nullptr) {
        // Inner has to be read before the record is freed. The walk is a loop, so a long chain
        // does not use up the stack, and a chain of three records lowers the live count by three.
        VError* inner = error->Inner;
        std::free(error->OwnedBlock);
        std::free(error);
        g_liveRecords.fetch_sub(1, std::memory_order_relaxed);
        error = inner;
    }
}

// The node is complete, with its index and destructor, before it is linked into the list, so the
// failure paths only have to free the node.
int VTlsSlotAlloc(void (*destructor)(void*), VTlsSlot** ppSlot) {
    if (ppSlot == nullptr) {
        return 0;
    }
    auto* node = static_cast<VTlsSlot*>(std::calloc(1, sizeof(VTlsSlot)));
    if (node == nullptr) {
        return 0;
    }
    node->TlsIndex = platform::TlsAlloc(destructor);
    if (node->TlsIndex == platform::kTlsOutOfIndexes) {
        std::free(node);
        return 0;
    }
    node->Destructor = destructor;
    // Needed for the list alone. When called from EnsureErrorSlot the thread already holds this
    // mutex and takes it a second time.
    std::lock_guard<std::recursive_mutex> lock(g_slotMutex);
    // Newer stays null from calloc, which marks the node as the newest; the former head gets its
    // back link to it.
    node->Older = g_slotListHead;
    if (g_slotListHead != nullptr) {
        g_slotListHead->Newer = node;
    }
    g_slotListHead = node;
    *ppSlot = node;
    return 1;
}

// A null slot reads as no value, which lets callers ask before the slot exists.
void* VTlsGetValue(VTlsSlot* slot) {
    return slot != nullptr ? platform::TlsGetValue(slot->TlsIndex) : nullptr;
}

// A null slot counts as a failure, so a caller storing a record learns that it still owns it.
int VTlsSetValue(VTlsSlot* slot, void* value) {
    return slot != nullptr && platform::TlsSetValue(slot->TlsIndex, value) ? 1 : 0;
}

namespace verror_internal {

// The pointer is borrowed: the next clear or set on this thread can free the record behind it.
const VError* Current() {
    return static_cast<const VError*>(VTlsGetValue(ErrorSlot()));
}

std::ptrdiff_t LiveRecordCount() {
    return g_liveRecords.load(std::memory_order_relaxed);
}

std::ptrdiff_t SlotListLength() {
    std::lock_guard<std::recursive_mutex> lock(g_slotMutex);
    std::ptrdiff_t length = 0;
    // Starts at the newest node and follows the Older links; the lock keeps other threads from
    // pushing nodes meanwhile.
    for (const VTlsSlot* node = g_slotListHead; node != nullptr; node = node->Older) {
        ++length;
    }
    return length;
}

} // namespace verror_internal
