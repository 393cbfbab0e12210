#include "platform/File.h"

#include "platform/Utf.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

bool CreateFile(const char16_t* path, uint32_t access, uint32_t share, FileDisposition disposition,
                FileHandle* pFile) {
    (void)share; // not enforceable over POSIX, see the header
    *pFile = kNoFile;
    int flags = O_CLOEXEC;
    switch (access) {
    case kFileGenericRead:
        flags |= O_RDONLY;
        break;
    case kFileGenericWrite:
        flags |= O_WRONLY;
        break;
    case kFileGenericRead | kFileGenericWrite:
        flags |= O_RDWR;
        break;
    default:
        errno = EINVAL;
        return false;
    }
    switch (disposition) {
    case FileDisposition::CreateNew:
        flags |= O_CREAT | O_EXCL;
        break;
    case FileDisposition::CreateAlways:
        flags |= O_CREAT | O_TRUNC;
        break;
    case FileDisposition::OpenExisting:
        break;
    case FileDisposition::OpenAlways:
        flags |= O_CREAT;
        break;
    case FileDisposition::TruncateExisting:
        flags |= O_TRUNC;
        break;
    }
    // A name with an unpaired surrogate has no UTF-8 spelling; replacing the surrogate would
    // reach the file of another name.
    std::string narrow;
    if (!Utf16ToUtf8Exact(path, &narrow)) {
        errno = EILSEQ;
        return false;
    }
    int fd;
    do {
        fd = ::open(narrow.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return false;
    }
    // open() accepts a directory for reading; the file functions this layer stands in for do
    // not, and every later read would fail with a less telling error.
    struct stat info;
    int error = 0;
    if (::fstat(fd, &info) != 0) {
        error = errno;
    } else if (S_ISDIR(info.st_mode)) {
        error = EISDIR;
    }
    if (error != 0) {
        ::close(fd);
        errno = error;
        return false;
    }
    *pFile = fd;
    return true;
}

bool ReadFile(FileHandle file, void* buffer, uint32_t count, uint32_t* pRead) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    uint32_t done = 0;
    // A pipe or terminal hands out what it has; only 0 bytes means the end.
    while (done < count) {
        const ssize_t n = ::read(file, bytes + done, count - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            *pRead = done;
            return false;
        }
        if (n == 0) {
            break;
        }
        done += static_cast<uint32_t>(n);
    }
    *pRead = done;
    return true;
}

bool WriteFile(FileHandle file, const void* buffer, uint32_t count, uint32_t* pWritten) {
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    uint32_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(file, bytes + done, count - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            *pWritten = done;
            return false;
        }
        if (n == 0) {
            break; // the system takes no more; the caller sees the short count
        }
        done += static_cast<uint32_t>(n);
    }
    *pWritten = done;
    return true;
}

bool SetFilePointer(FileHandle file, int64_t offset, FileOrigin origin, uint64_t* pPosition) {
    int whence = SEEK_SET;
    if (origin == FileOrigin::Current) {
        whence = SEEK_CUR;
    } else if (origin == FileOrigin::End) {
        whence = SEEK_END;
    }
    const off_t position = ::lseek(file, static_cast<off_t>(offset), whence);
    if (position < 0) {
        return false;
    }
    if (pPosition != nullptr) {
        *pPosition = static_cast<uint64_t>(position);
    }
    return true;
}

bool FlushFileBuffers(FileHandle file) {
    if (::fsync(file) == 0) {
        return true;
    }
    // Pipes, terminals and sockets have nothing to write through; the OS this layer stands in
    // for flushes them without complaint.
    return errno == EINVAL || errno == EROFS;
}

bool CloseHandle(FileHandle file) {
    // Never retried on EINTR: the descriptor is released whatever close() reports.
    return ::close(file) == 0;
}

} // namespace platform
