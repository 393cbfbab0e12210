// Files: our replacement for the handheld OS's file functions (create/open, read, write, move
// the file pointer, flush, close), over POSIX file descriptors.
//
// Every function returns true on success. On failure it returns false with errno telling why,
// so the caller can hand errno on as the system error of its result (VErrorSetWin32).
//
// What differs from the OS this replaces:
//  - Share modes are checked by the callers but cannot be enforced: POSIX has no mandatory
//    locking, so another opener is never refused because of them. They are accepted here and
//    otherwise ignored.
//  - Reads and writes loop over short transfers and EINTR. A read returns fewer bytes than
//    asked only at the end of the file (or of a pipe's input); a write returns fewer bytes
//    only when the system accepted no more (a full disk gives ENOSPC as the failure instead).
//  - A directory cannot be opened as a file (EISDIR), as on that OS.
#pragma once

#include <cstdint>

namespace platform {

// A file descriptor; kNoFile when there is none.
using FileHandle = int;
inline constexpr FileHandle kNoFile = -1;

// Desired access, bits.
inline constexpr uint32_t kFileGenericRead = 1;
inline constexpr uint32_t kFileGenericWrite = 2;
// Share mode, bits (not enforced, see above).
inline constexpr uint32_t kFileShareRead = 1;
inline constexpr uint32_t kFileShareWrite = 2;

// Creation disposition.
enum class FileDisposition {
    CreateNew,        // create; fails with EEXIST when the file exists
    CreateAlways,     // create, or truncate an existing file to 0 bytes
    OpenExisting,     // open; fails with ENOENT when the file is missing
    OpenAlways,       // open, or create when missing
    TruncateExisting, // open and truncate to 0 bytes; needs write access; ENOENT when missing
};

// Moving the file pointer: the offset counts from the start, the current position or the end.
enum class FileOrigin { Begin, Current, End };

// Opens path (UTF-16, converted to UTF-8 for the system) with the access bits, share bits and
// disposition; new files get mode 0666 less the umask. The descriptor is close-on-exec.
// Access without a known bit fails with EINVAL; a path with an unpaired surrogate, which has
// no UTF-8 spelling, with EILSEQ before anything is opened or created.
bool CreateFile(const char16_t* path, uint32_t access, uint32_t share, FileDisposition disposition,
                FileHandle* pFile);
// Reads up to count bytes; *pRead is the number read, 0 only at the end of the file.
bool ReadFile(FileHandle file, void* buffer, uint32_t count, uint32_t* pRead);
// Writes count bytes; *pWritten is the number written.
bool WriteFile(FileHandle file, const void* buffer, uint32_t count, uint32_t* pWritten);
// Moves the file pointer by offset from origin; *pPosition (may be NULL) gets the new
// position. A position before the start fails with EINVAL and leaves the pointer where it was.
bool SetFilePointer(FileHandle file, int64_t offset, FileOrigin origin, uint64_t* pPosition);
// Writes the file's buffered data through to the device.
bool FlushFileBuffers(FileHandle file);
// Closes the descriptor. It is gone afterwards even when the system reports a failure.
bool CloseHandle(FileHandle file);

} // namespace platform
