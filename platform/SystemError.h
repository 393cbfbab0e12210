// The last system error of the calling thread.
//
// Where the SDK's original platform had GetLastError, this system has errno. A failing system
// call becomes V_E_WIN32 (-91) in the SDK, and the errno value read right after the call is
// stored as the last-error record's system error code.
#pragma once

#include <cerrno>
#include <cstdint>

namespace platform {

inline uint32_t LastSystemError() {
    return static_cast<uint32_t>(errno);
}
inline void SetLastSystemError(uint32_t error) {
    errno = static_cast<int>(error);
}

} // namespace platform
