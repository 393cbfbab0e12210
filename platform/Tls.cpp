#include "platform/Tls.h"

#include <cerrno>
#include <pthread.h>

namespace platform {

// pthread_key_t is an unsigned integer on Linux, so a key doubles as the slot index.
static_assert(sizeof(pthread_key_t) <= sizeof(uint32_t));

uint32_t TlsAlloc(void (*destructor)(void*)) {
    pthread_key_t key;
    const int error = pthread_key_create(&key, destructor);
    if (error != 0) {
        errno = error;
        return kTlsOutOfIndexes;
    }
    return static_cast<uint32_t>(key);
}

void* TlsGetValue(uint32_t index) {
    return pthread_getspecific(static_cast<pthread_key_t>(index));
}

bool TlsSetValue(uint32_t index, void* value) {
    const int error = pthread_setspecific(static_cast<pthread_key_t>(index), value);
    if (error != 0) {
        errno = error;
        return false;
    }
    return true;
}

} // namespace platform
