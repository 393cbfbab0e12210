#include "core/VBinaryReader.h"
#include "core/VBinaryWriter.h"
#include "core/VStream.h"
#include "tests/core/StreamTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using streamtest::Failed;
using streamtest::TempDir;

// Reads in binary mode so that bytes come back unaltered. A missing file gives an empty string,
// not an error, so tests that care about absence check exists() instead.
std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::filesystem::path& path, const std::string& text) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the caller opens it.
    std::ofstream(path, std::ios::binary) << text;
}

// Gives 0 when there is no record, which differs from every errno value expected in these tests.
uint32_t SystemError() {
    const VError* record = verror_internal::Current();
    return record != nullptr ? record->SystemError : 0;
}

TEST(FileStream, OpeningAMissingFileIsASystemErrorWithEnoent) {
    TempDir dir;
    VStream* s = reinterpret_cast<VStream*>(1);
    EXPECT_TRUE(
        Failed(VFileStreamCreateForReading(dir.Wide("missing.bmp").c_str(), &s), V_E_WIN32));
    EXPECT_EQ(SystemError(), static_cast<uint32_t>(ENOENT));
}

TEST(FileStream, ArgumentChecksInOrderBeforeAnythingIsOpened) {
    TempDir dir;
    const std::u16string path = dir.Wide("never");
    VStream* s = nullptr;
    // Each row is also wrong in the arguments checked later, so the reported error reveals the
    // order: path, output pointer, access, share, mode, then the truncate rule. For example, the
    // row with share 4 also has mode 9, yet share is reported. The last two rows use valid values
    // whose combination is refused.
    const struct {
        const VChar* path;
        uint32_t mode, access, share;
        VStream** out;
        VResult code;
        const char16_t* message;
    } cases[] = {
        {nullptr, 9, 9, 9, nullptr, V_E_ARGUMENT_NULL, u"szPath is NULL"},
        {path.c_str(), 9, 9, 9, nullptr, V_E_ARGUMENT_NULL, u"pHStream is NULL"},
        {path.c_str(), 9, 0, 9, &s, V_E_ARGUMENT, u"access is invalid"},
        {path.c_str(), 9, 5, 9, &s, V_E_ARGUMENT, u"access is invalid"},
        {path.c_str(), 9, 3, 4, &s, V_E_ARGUMENT, u"share is invalid"},
        {path.c_str(), 6, 3, 3, &s, V_E_ARGUMENT, u"mode is invalid"},
        {path.c_str(), vfmTruncate, vfaReadWrite, vfsNone, &s, V_E_ARGUMENT,
         u"mode vfmTruncate specified with access other than vfaWrite"},
        {path.c_str(), vfmTruncate, vfaRead, vfsNone, &s, V_E_ARGUMENT,
         u"mode vfmTruncate specified with access other than vfaWrite"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(
            Failed(VFileStreamCreate(c.path, c.mode, c.access, c.share, c.out), c.code, c.message))
            << static_cast<int>(&c - cases);
    }
    EXPECT_EQ(s, nullptr);
    // A rejected call must leave no trace on disk, even where the mode could have created or
    // emptied a file.
    EXPECT_FALSE(std::filesystem::exists(dir.Path("never")));
}

TEST(FileStream, WritesThenReadsBack) {
    TempDir dir;
    const std::u16string path = dir.Wide("data.bin");
    VStream* s = nullptr;
    ASSERT_EQ(VFileStreamCreate(path.c_str(), vfmCreate, vfaWrite, vfsNone, &s), V_OK);
    EXPECT_EQ(s->Kind, VStreamKindFile);
    EXPECT_EQ(s->CanRead, 0u);
    EXPECT_EQ(s->CanWrite, 1u);
    EXPECT_EQ(s->CanSeek, 1u);
    EXPECT_EQ(s->Owns, 1u);
    ASSERT_EQ(VStreamWrite(s, "hello", 5), V_OK);
    ASSERT_EQ(VStreamWriteByte(s, '!'), V_OK);
    ASSERT_EQ(VStreamFlush(s), V_OK);
    int32_t value = 0;
    // The stream refuses this from its access flags. The position checked next is 6, from five
    // bytes plus one, so the refused read did not move it.
    EXPECT_TRUE(Failed(VStreamReadByte(s, &value), V_E_NOT_SUPPORTED,
                       u"The specified stream does not support reading"));
    uint64_t position = 0;
    EXPECT_EQ(VStreamGetPosition(s, &position), V_OK);
    EXPECT_EQ(position, 6u);
    VStreamFree(s);
    EXPECT_EQ(ReadAll(dir.Path("data.bin")), "hello!");

    ASSERT_EQ(VFileStreamCreateForReading(path.c_str(), &s), V_OK);
    EXPECT_EQ(s->CanWrite, 0u);
    char buffer[16] = {};
    uint32_t read = 0;
    // Asking for 16 bytes when 6 remain is a success with a short count, so callers must look at
    // read and not only at the result.
    ASSERT_EQ(VStreamRead(s, buffer, 16, &read), V_OK);
    EXPECT_EQ(read, 6u);
    EXPECT_EQ(std::string(buffer, read), "hello!");
    ASSERT_EQ(VStreamReadByte(s, &value), V_OK);
    // At the end a single-byte read succeeds with -1, a value outside the byte range 0 to 255,
    // while the block read below reports the end as a count of 0.
    EXPECT_EQ(value, -1);
    ASSERT_EQ(VStreamRead(s, buffer, 16, &read), V_OK);
    EXPECT_EQ(read, 0u);
    EXPECT_TRUE(Failed(VStreamWrite(s, "x", 1), V_E_NOT_SUPPORTED,
                       u"The specified stream does not support writing"));
    VStreamFree(s);
}

TEST(FileStream, ModesOnExistingAndMissingFiles) {
    TempDir dir;
    // Writing "ab" shows where each mode starts and what it keeps of "0123". Append gives
    // "0123ab", a mode that empties the file gives "ab", and one that opens it untouched
    // overwrites from the start, giving "ab23".
    const struct {
        uint32_t mode;
        bool exists;
        VResult result;
        const char* after; // content after writing "ab" (NULL: file absent)
    } cases[] = {
        {vfmAppend, true, V_OK, "0123ab"},       {vfmAppend, false, V_OK, "ab"},
        {vfmCreate, true, V_OK, "ab"},           {vfmCreate, false, V_OK, "ab"},
        {vfmCreateNew, true, V_E_WIN32, "0123"}, {vfmCreateNew, false, V_OK, "ab"},
        {vfmOpen, true, V_OK, "ab23"},           {vfmOpen, false, V_E_WIN32, nullptr},
        {vfmOpenOrCreate, true, V_OK, "ab23"},   {vfmOpenOrCreate, false, V_OK, "ab"},
        {vfmTruncate, true, V_OK, "ab"},         {vfmTruncate, false, V_E_WIN32, nullptr},
    };
    char name[] = "f0";
    for (const auto& c : cases) {
        // Twelve cases run from f1 past f9 to names ending in ':', ';' and '<', which are still
        // valid file names on POSIX systems.
        ++name[1]; // a fresh file per case
        if (c.exists) {
            WriteAll(dir.Path(name), "0123");
        }
        VStream* s = nullptr;
        const VResult result =
            VFileStreamCreate(dir.Wide(name).c_str(), c.mode, vfaWrite, vfsRead, &s);
        EXPECT_EQ(result, c.result) << "mode " << c.mode << " exists " << c.exists;
        if (V_SUCCEEDED(result)) {
            ASSERT_EQ(VStreamWrite(s, "ab", 2), V_OK);
            VStreamFree(s);
        } else {
            // Among the failing rows only vfmCreateNew has an existing file, so EEXIST belongs to
            // it and ENOENT to the modes that need a file.
            EXPECT_EQ(SystemError(), static_cast<uint32_t>(c.exists ? EEXIST : ENOENT));
        }
        if (c.after == nullptr) {
            EXPECT_FALSE(std::filesystem::exists(dir.Path(name)));
        } else {
            EXPECT_EQ(ReadAll(dir.Path(name)), c.after) << "mode " << c.mode;
        }
    }
}

TEST(FileStream, SeekOriginsAndPositions) {
    TempDir dir;
    WriteAll(dir.Path("ten"), "0123456789");
    VStream* s = nullptr;
    ASSERT_EQ(VFileStreamCreate(dir.Wide("ten").c_str(), vfmOpen, vfaReadWrite, vfsReadWrite, &s),
              V_OK);
    // Each seek starts from where the previous one ended: 3 from the start, then 3 + 2 = 5, then
    // 10 - 1 = 9 from the end, then 9 - 4 = 5 through the unknown origin 7, and finally the end at
    // 10.
    const struct {
        int64_t offset;
        uint32_t origin;
        uint64_t expected;
    } cases[] = {
        {3, 0, 3},  {2, 1, 5}, {-1, 2, 9}, {-4, 7, 5}, // other origins count from the current
        {0, 2, 10},
    };
    for (const auto& c : cases) {
        // The 64-bit offset travels as an unsigned low half and a signed high half. For -1 these
        // are 0xFFFFFFFF and -1, so the sign lives in the high half.
        ASSERT_EQ(VStreamSeek(s, static_cast<uint32_t>(c.offset),
                              static_cast<int32_t>(c.offset >> 32), c.origin),
                  V_OK);
        uint64_t position = 0;
        ASSERT_EQ(VStreamGetPosition(s, &position), V_OK);
        EXPECT_EQ(position, c.expected) << c.offset << " from " << c.origin;
    }
    // The position is 10, so moving back 20 would land at -10. The high half of -1 makes the
    // offset negative, and the system refuses the result with EINVAL.
    EXPECT_TRUE(Failed(VStreamSeek(s, static_cast<uint32_t>(-20), -1, 1), V_E_WIN32));
    EXPECT_EQ(SystemError(), static_cast<uint32_t>(EINVAL));
    // A high half of -1 makes the whole value negative, and here the stream reports its own range
    // error instead of a system error.
    EXPECT_TRUE(Failed(VStreamSetPosition(s, 0, -1), V_E_ARGUMENT_OUT_OF_RANGE,
                       u"value is less than zero"));
    ASSERT_EQ(VStreamSetPosition(s, 8, 0), V_OK);
    int32_t value = 0;
    ASSERT_EQ(VStreamReadByte(s, &value), V_OK);
    // In this file each digit equals its offset, so the byte read confirms the position directly.
    EXPECT_EQ(value, '8');
    VStreamFree(s);
}

TEST(FileStream, ClosedFileStreamRefusesOperations) {
    TempDir dir;
    VStream* s = nullptr;
    ASSERT_EQ(VFileStreamCreate(dir.Wide("c").c_str(), vfmCreate, vfaReadWrite, vfsNone, &s), V_OK);
    // Closing gives up the descriptor but not the stream object, whose fields are still read
    // below. VStreamFree is needed afterwards in any case.
    ASSERT_EQ(VStreamClose(s), V_OK);
    EXPECT_EQ(s->IsOpen, 0u);
    EXPECT_EQ(s->File, platform::kNoFile);
    EXPECT_TRUE(Failed(VStreamWriteByte(s, 1), V_E_INVALID_OPERATION,
                       u"Can not perform the operation on a closed stream"));
    EXPECT_TRUE(Failed(VStreamFlush(s), V_E_INVALID_OPERATION,
                       u"Can not perform the operation on a closed stream"));
    // Closing twice is allowed and succeeds, unlike the other operations on a closed stream.
    EXPECT_EQ(VStreamClose(s), V_OK);
    VStreamFree(s);
}

TEST(FileStream, WideNamesReachTheFileSystemAsUtf8) {
    TempDir dir;
    const std::string name = "empreinte-\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80.bin";
    const std::u16string path = dir.Wide(name);
    // Checks the helper's conversion first, so a later failure points at the stream. The tail is
    // 18 UTF-16 units: 10 for the prefix, 1 for each of the two accented or Chinese characters, 2
    // for the surrogate pair and 4 for the extension.
    ASSERT_EQ(path.substr(path.size() - 18), u"empreinte-\u00e9\u4e2d\U0001F600.bin");
    VStream* s = nullptr;
    ASSERT_EQ(VFileStreamCreate(path.c_str(), vfmCreateNew, vfaWrite, vfsNone, &s), V_OK);
    VStreamFree(s);
    EXPECT_TRUE(std::filesystem::exists(dir.Path(name)));
}

TEST(FileStream, NameWithAnUnpairedSurrogateIsRefusedAndAliasesNoOtherName) {
    TempDir dir;
    // U+FFFD is what the surrogate would have become: that file must stay untouched.
    const std::u16string replaced = dir.Wide("a") + u"\xFFFD";
    WriteAll(dir.Path("a\xef\xbf\xbd"), "kept");
    for (const char16_t unpaired : {u'\xD800', u'\xDFFF'}) {
        const std::u16string name = dir.Wide("a") + unpaired;
        for (uint32_t mode : {vfmCreate, vfmOpen, vfmOpenOrCreate, vfmCreateNew}) {
            VStream* s = reinterpret_cast<VStream*>(1);
            EXPECT_TRUE(
                Failed(VFileStreamCreate(name.c_str(), mode, vfaReadWrite, vfsNone, &s), V_E_WIN32))
                << mode;
            EXPECT_EQ(SystemError(), static_cast<uint32_t>(EILSEQ));
        }
    }
    EXPECT_EQ(ReadAll(dir.Path("a\xef\xbf\xbd")), "kept");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path("")),
                            std::filesystem::directory_iterator()),
              1);
    // The name with U+FFFD itself opens its own file.
    VStream* s = nullptr;
    ASSERT_EQ(VFileStreamCreateForReading(replaced.c_str(), &s), V_OK);
    char text[4];
    uint32_t read = 0;
    ASSERT_EQ(VStreamRead(s, text, 4, &read), V_OK);
    EXPECT_EQ(std::string(text, read), "kept");
    VStreamFree(s);
}

TEST(FileStream, ADirectoryIsNotAFile) {
    TempDir dir;
    VStream* s = nullptr;
    // The empty name stands for the temporary directory itself. On Linux a plain read-only open of
    // a directory succeeds, so the refusal has to be made when the stream is created and not left
    // to the first read.
    EXPECT_TRUE(Failed(VFileStreamCreateForReading(dir.Wide("").c_str(), &s), V_E_WIN32));
    EXPECT_EQ(SystemError(), static_cast<uint32_t>(EISDIR));
}

TEST(FileStream, DescriptorIsNotInheritedAcrossExec) {
    TempDir dir;
    VStream* s = nullptr;
    ASSERT_EQ(VFileStreamCreate(dir.Wide("x").c_str(), vfmCreate, vfaWrite, vfsNone, &s), V_OK);
    // Without close-on-exec, a program started by this process would inherit the open file.
    EXPECT_NE(::fcntl(s->File, F_GETFD) & FD_CLOEXEC, 0);
    VStreamFree(s);
}

// Failing system calls become V_E_WIN32 with errno kept in the record.
TEST(FileStream, FailingCallsKeepTheirErrno) {
    // On Linux this device accepts an open but fails each write with ENOSPC, which gives a full
    // disk on demand.
    if (!std::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    VStream* s = nullptr;
    ASSERT_EQ(VFileStreamCreate(u"/dev/full", vfmOpen, vfaWrite, vfsNone, &s), V_OK);
    // The error appears on the write itself, so callers need not wait for a flush or close to
    // learn that the data was not stored.
    EXPECT_TRUE(Failed(VStreamWrite(s, "abc", 3), V_E_WIN32));
    EXPECT_EQ(SystemError(), static_cast<uint32_t>(ENOSPC));
    EXPECT_TRUE(Failed(VStreamWriteByte(s, 1), V_E_WIN32));
    EXPECT_EQ(SystemError(), static_cast<uint32_t>(ENOSPC));
    // The descriptor is write-only; claiming otherwise reaches the system's refusal.
    s->CanRead = 1;
    uint8_t byte = 0;
    uint32_t read = 0;
    EXPECT_TRUE(Failed(VStreamRead(s, &byte, 1, &read), V_E_WIN32));
    EXPECT_EQ(SystemError(), static_cast<uint32_t>(EBADF));
    int32_t value = 0;
    EXPECT_TRUE(Failed(VStreamReadByte(s, &value), V_E_WIN32));
    EXPECT_EQ(SystemError(), static_cast<uint32_t>(EBADF));
    VStreamFree(s);
}

TEST(FileStream, PositionOfAPipeIsASystemError) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The /dev/fd path lets a pipe be opened by name. The test's own two descriptors stay open
    // meanwhile and are closed separately at the end.
    const std::string path = "/dev/fd/" + std::to_string(fds[0]);
    VStream* s = nullptr;
    ASSERT_EQ(VFileStreamCreateForReading(std::filesystem::path(path).u16string().c_str(), &s),
              V_OK);
    uint64_t position = 0;
    // A pipe has no position, so the system answers ESPIPE, and the stream must pass this on
    // instead of reporting 0.
    EXPECT_TRUE(Failed(VStreamGetPosition(s, &position), V_E_WIN32));
    EXPECT_EQ(SystemError(), static_cast<uint32_t>(ESPIPE));
    VStreamFree(s);
    ::close(fds[0]);
    ::close(fds[1]);
}

// A pipe hands its bytes over as they come; none of the short reads may look like the end.
TEST(FileStream, ReaderOverAPipeFedOneByteAtATimeReadsEveryByte) {
    TempDir dir;
    const std::filesystem::path fifo = dir.Path("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    constexpr int kBytes = 40;
    // The feeder has to be running before the stream is created, because opening either end of a
    // named pipe blocks until the other end is opened too.
    std::thread feeder([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        for (int i = 0; i < kBytes; ++i) {
            // The values are 0, 7, 14, 21 and so on, wrapping past 255: index 37 gives 259, stored
            // as 3. The expected values below go through the same conversion.
            const auto byte = static_cast<unsigned char>(i * 7);
            ASSERT_EQ(::write(fd, &byte, 1), 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ::close(fd);
    });
    VStream* s = nullptr;
    ASSERT_EQ(VFileStreamCreateForReading(dir.Wide("pipe").c_str(), &s), V_OK);
    VBinaryReader* reader = nullptr;
    ASSERT_EQ(VBinaryReaderCreate(s, 1, 1, &reader), V_OK);
    uint32_t first = 0;
    EXPECT_EQ(VBinaryReaderReadUInt32(reader, &first), V_OK);
    // The first four bytes are 00, 07, 0E and 15 in hexadecimal, combined with the first one as
    // the most significant.
    EXPECT_EQ(first, 0x00070E15u);
    uint8_t rest[kBytes - 4] = {};
    // One call asks for all 36 remaining bytes while they trickle in, so the reader must keep
    // reading after each short result until the buffer is full.
    EXPECT_EQ(VBinaryReaderRead(reader, rest, sizeof rest), V_OK);
    for (int i = 4; i < kBytes; ++i) {
        EXPECT_EQ(rest[i - 4], static_cast<uint8_t>(i * 7)) << i;
    }
    uint8_t after = 0;
    // Only once the feeder has closed its end does an empty read mean the end of the stream.
    EXPECT_TRUE(Failed(VBinaryReaderReadByte(reader, &after), V_E_END_OF_STREAM));
    VBinaryReaderFree(reader);
    feeder.join();
}

// Writing into a pipe whose reader takes small bites must not look like a failed write.
TEST(FileStream, WriterIntoASlowPipeWritesEverything) {
    TempDir dir;
    const std::filesystem::path fifo = dir.Path("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    constexpr size_t kBytes = 256 * 1024; // more than a pipe holds
    std::vector<unsigned char> received;
    std::thread drain([&] {
        const int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        unsigned char chunk[4096];
        ssize_t n;
        // The loop ends when read returns 0, which happens only after the writing end has been
        // closed.
        while ((n = ::read(fd, chunk, sizeof chunk)) > 0) {
            received.insert(received.end(), chunk, chunk + n);
        }
        ::close(fd);
    });
    std::vector<unsigned char> data(kBytes);
    for (size_t i = 0; i < kBytes; ++i) {
        // Multiplying by 31 alone would repeat every 256 bytes. Adding i >> 8 shifts each block,
        // so index 0 gives 0 and index 256 gives 1, and a lost or swapped block shows up.
        data[i] = static_cast<unsigned char>(i * 31 + (i >> 8));
    }
    VStream* s = nullptr;
    ASSERT_EQ(VFileStreamCreate(dir.Wide("pipe").c_str(), vfmOpen, vfaWrite, vfsNone, &s), V_OK);
    // The pipe fills up before everything is in, so this call has to wait for the drain thread and
    // carry on until the last byte is accepted.
    EXPECT_EQ(VStreamWrite(s, data.data(), static_cast<uint32_t>(kBytes)), V_OK);
    EXPECT_EQ(VStreamFlush(s), V_OK); // nothing to write through on a pipe
    // Must come before the join: the drain thread waits for the writing end to close, so joining
    // first would hang.
    VStreamFree(s);
    drain.join();
    // Reading received is free of a data race only because the thread filling it has been joined.
    EXPECT_EQ(received, data);
}

} // namespace
