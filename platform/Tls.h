// Thread-local storage slots over POSIX thread keys.
//
// The SDK's last-error record lives in one such slot. The semantics follow the handheld OS
// the SDK was first written for: an index is allocated once per process, each thread sees its
// own value (NULL until it sets one), and allocation failure is reported as kTlsOutOfIndexes.
// Unlike that OS, a slot may name a destructor that runs on a thread's non-NULL value when the
// thread exits.
#pragma once

#include <cstdint>

namespace platform {

inline constexpr uint32_t kTlsOutOfIndexes = 0xFFFFFFFFu;

// Allocates a slot; kTlsOutOfIndexes on failure (errno tells why).
uint32_t TlsAlloc(void (*destructor)(void*));
// The calling thread's value of the slot, or NULL.
void* TlsGetValue(uint32_t index);
// Sets the calling thread's value; false on failure (errno tells why).
bool TlsSetValue(uint32_t index, void* value);

} // namespace platform
