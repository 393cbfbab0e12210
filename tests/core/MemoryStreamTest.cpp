/*
 * Tests the VStream functions on memory streams, on bare streams made with VStreamAlloc and on the
 * shared VStreamNull. A test brings a stream into a known state, makes a call, and checks the
 * result together with the stream's own fields, so a refused call is also shown to have left
 * Length, Position and Capacity alone. The Failed helper from the support header takes the result
 * with the expected code and, in most places, the message. Allocation failures come from a global
 * countdown that must be switched off again with 0, because later tests share it.
 */
#include "core/VMemory.h"
#include "core/VStream.h"
#include "tests/core/StreamTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using streamtest::Failed;

// A memory stream freed with the test.
struct Memory {
    // Starts as null so that the destructor still has a defined value to pass on when creation
    // fails. VStreamFree accepts null, as ArgumentChecksInOrder shows.
    VStream* s = nullptr;
    // A constructor cannot use the ASSERT macros, which return from the enclosing function, so a
    // failed creation is recorded here and the test body still runs.
    explicit Memory(uint32_t capacity = 0) { EXPECT_EQ(VMemoryStreamCreate(capacity, &s), V_OK); }
    ~Memory() { VStreamFree(s); }
};

// The end of the data is not an error: a byte read reports it as -1 in the value, a block read as
// a count of 0, and both return V_OK. The variables start at 7 and 9 so that an output left
// unwritten would show up.
TEST(MemoryStream, ReadingAtTheEndGivesMinusOneAndNothingWithSuccess) {
    Memory m;
    int32_t value = 7;
    EXPECT_EQ(VStreamReadByte(m.s, &value), V_OK);
    EXPECT_EQ(value, -1);
    uint8_t buffer[4];
    uint32_t read = 9;
    EXPECT_EQ(VStreamRead(m.s, buffer, 4, &read), V_OK);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(verror_internal::Current(), nullptr);
}

// The length is 0, so a write at position 5 would leave five bytes that nobody wrote. The stream
// refuses such a gap instead of filling it, and the same write succeeds once the position is back
// at the length.
TEST(MemoryStream, WritingPastTheLengthIsRefusedUntilSeekingBack) {
    Memory m;
    const uint8_t ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ASSERT_EQ(VStreamSetPosition(m.s, 5, 0), V_OK);
    EXPECT_TRUE(Failed(VStreamWrite(m.s, ten, 10), V_E_IO,
                       u"Can not write beyond the end of the memory stream"));
    EXPECT_EQ(m.s->Length, 0u);
    // The arguments are the low half of the offset, its signed high half, and the origin: 0 counts
    // from the start, 1 from the current position and 2 from the length.
    ASSERT_EQ(VStreamSeek(m.s, 0, 0, 0), V_OK);
    EXPECT_EQ(VStreamWrite(m.s, ten, 10), V_OK);
    EXPECT_EQ(m.s->Length, 10u);
    // A write at the end moves Length and Position together; here both go from 0 to 10.
    EXPECT_EQ(m.s->Position, 10u);
    EXPECT_EQ(std::memcmp(m.s->Buffer, ten, 10), 0);
}

// Moving the position is not checked against the length, so 1000 is accepted on a stream of 10
// bytes. The refusal comes with the write. A read from there gives 0 bytes and succeeds, and the
// length stays 10, so moving the position does not extend the stream.
TEST(MemoryStream, SetPositionBeyondTheLengthSucceedsButWritesThereFail) {
    Memory m;
    const uint8_t ten[10] = {};
    ASSERT_EQ(VStreamWrite(m.s, ten, 10), V_OK);
    EXPECT_EQ(VStreamSetPosition(m.s, 1000, 0), V_OK);
    EXPECT_EQ(m.s->Position, 1000u);
    EXPECT_TRUE(Failed(VStreamWrite(m.s, ten, 1), V_E_IO,
                       u"Can not write beyond the end of the memory stream"));
    EXPECT_TRUE(Failed(VStreamWriteByte(m.s, 1), V_E_IO,
                       u"Can not write byte beyond the end of the memory stream"));
    uint32_t read = 5;
    uint8_t buffer[4];
    EXPECT_EQ(VStreamRead(m.s, buffer, 4, &read), V_OK);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(m.s->Length, 10u);
}

// A requested capacity of 0 still gives 16 bytes. Bytes 1 to 16 fit without growth; the
// seventeenth finds the buffer full and takes it from 16 to 32.
TEST(MemoryStream, StartsWithSixteenBytesAndDoublesAtTheSeventeenth) {
    Memory m(0);
    EXPECT_EQ(m.s->Capacity, 16u);
    for (int i = 0; i < 16; ++i) {
        ASSERT_EQ(VStreamWriteByte(m.s, static_cast<uint8_t>(i)), V_OK);
    }
    EXPECT_EQ(m.s->Capacity, 16u);
    ASSERT_EQ(VStreamWriteByte(m.s, 16), V_OK);
    EXPECT_EQ(m.s->Capacity, 32u);
    EXPECT_EQ(m.s->Length, 17u);
    // Reading everything back shows that growth carried the first 16 bytes over and put the new
    // one behind them.
    for (int i = 0; i < 17; ++i) {
        EXPECT_EQ(m.s->Buffer[i], i);
    }
}

// The caller's 100 bytes are the whole room of this stream. They start as 0xEE, so the final
// comparison with 0 to 99 proves that the writes went straight into the vector's memory.
TEST(MemoryStream, CallerBufferIsOverwrittenInPlaceAndNeverGrows) {
    std::vector<uint8_t> bytes(100, 0xEE);
    VStream* s = nullptr;
    ASSERT_EQ(VMemoryStreamCreateFromBuffer(bytes.data(), 100, &s), V_OK);
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(VStreamWriteByte(s, static_cast<uint8_t>(i)), V_OK);
    }
    EXPECT_TRUE(
        Failed(VStreamWriteByte(s, 0xAA), V_E_INVALID_OPERATION, u"VBuffer is not growable"));
    // Three bytes from position 98 need 101, one more than there is. The write is refused as a
    // whole: bytes 98 and 99 keep their values and the position stays at 98, with no partial write
    // of the two that would fit.
    ASSERT_EQ(VStreamSeek(s, 98, 0, 0), V_OK);
    const uint8_t three[3] = {1, 2, 3};
    EXPECT_TRUE(
        Failed(VStreamWrite(s, three, 3), V_E_INVALID_OPERATION, u"VBuffer is not growable"));
    // The vector must keep its storage while the stream lives, because the stream holds this very
    // pointer.
    EXPECT_EQ(s->Buffer, bytes.data());
    EXPECT_EQ(s->Length, 100u);
    EXPECT_EQ(s->Position, 98u);
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(bytes[i], i);
    }
    VStreamFree(s); // does not own the buffer: the vector frees it
}

TEST(MemoryStream, CallerBufferReadsBackItsContent) {
    uint8_t bytes[5] = {10, 20, 30, 40, 50};
    VStream* s = nullptr;
    // With both middle flags at 0 the stream refuses writes and leaves the array to its owner. The
    // final 1 makes the buffer visible, which is what lets VMemoryStreamGetBuffer succeed below.
    ASSERT_EQ(VMemoryStreamCreateFromBufferEx(bytes, 5, 0, 0, 1, &s), V_OK);
    uint8_t out[8] = {};
    uint32_t read = 0;
    ASSERT_EQ(VStreamSeek(s, 1, 0, 0), V_OK);
    // Asking for 8 bytes from position 1 of 5 gives the 4 that remain. A short read is a success,
    // so a caller has to look at the count and not at the result alone.
    EXPECT_EQ(VStreamRead(s, out, 8, &read), V_OK);
    EXPECT_EQ(read, 4u);
    EXPECT_EQ(std::memcmp(out, bytes + 1, 4), 0);
    EXPECT_TRUE(Failed(VStreamWriteByte(s, 1), V_E_NOT_SUPPORTED,
                       u"The specified stream does not support writing"));
    void* buffer = nullptr;
    EXPECT_EQ(VMemoryStreamGetBuffer(s, &buffer), V_OK);
    EXPECT_EQ(buffer, bytes);
    VStreamFree(s);
}

// The block has to come from VAlloc because the stream releases it. After the hand-over the test
// must not call VFree on it as well, or the block would be freed twice.
TEST(MemoryStream, OwnedCallerBufferIsFreedWithTheStream) {
    void* block = nullptr;
    ASSERT_EQ(VAlloc(8, &block), V_OK);
    VStream* s = nullptr;
    ASSERT_EQ(VMemoryStreamCreateFromBufferEx(block, 8, 1, 1, 0, &s), V_OK);
    VStreamFree(s); // the sanitizer build reports a leak if the buffer stays
}

// With position 2 and length 4, the first three cases each land on -1: 0 - 1, 2 - 3 and 4 - 5.
// INT64_MIN is the extreme case, where negating the offset to compare it would itself overflow.
TEST(MemoryStream, SeekingBeforeTheStartFailsAndKeepsThePosition) {
    Memory m;
    const uint8_t four[4] = {};
    ASSERT_EQ(VStreamWrite(m.s, four, 4), V_OK);
    ASSERT_EQ(VStreamSetPosition(m.s, 2, 0), V_OK);
    const struct {
        int64_t offset;
        uint32_t origin;
    } cases[] = {{-1, 0}, {-3, 1}, {-5, 2}, {INT64_MIN, 1}};
    for (const auto& c : cases) {
        // The 64-bit offset is cut into its two halves. For -1 the low half is 0xFFFFFFFF and the
        // high half is -1, so the sign travels in the high half alone.
        EXPECT_TRUE(Failed(VStreamSeek(m.s, static_cast<uint32_t>(c.offset),
                                       static_cast<int32_t>(c.offset >> 32), c.origin),
                           V_E_ARGUMENT, u"Can not set stream position before start of stream"))
            << c.offset << " from " << c.origin;
        EXPECT_EQ(m.s->Position, 2u);
    }
}

// Each row gives a start, an offset, an origin and the resulting position over a length of 10.
// With start 4, an offset of 3 gives 3 from the start and 7 from the current position; -2 from the
// end gives 8. The last row needs the high half of the offset, as 0x100000000 has a low half of 0.
TEST(MemoryStream, SeekOrigins) {
    Memory m;
    const uint8_t ten[10] = {};
    ASSERT_EQ(VStreamWrite(m.s, ten, 10), V_OK);
    const struct {
        uint64_t start;
        int64_t offset;
        uint32_t origin;
        uint64_t expected;
    } cases[] = {
        {4, 3, 0, 3},
        {4, 3, 1, 7},
        {4, -4, 1, 0},
        {4, 0, 2, 10},
        {4, -2, 2, 8},
        {4, 5, 2, 15}, // the end is Length, as for a file
        {4, 0x100000000ll, 0, 0x100000000ull},
    };
    for (const auto& c : cases) {
        // The field is set directly, so a row does not depend on where the previous one ended or
        // on VStreamSetPosition.
        m.s->Position = c.start;
        ASSERT_EQ(VStreamSeek(m.s, static_cast<uint32_t>(c.offset),
                              static_cast<int32_t>(c.offset >> 32), c.origin),
                  V_OK);
        EXPECT_EQ(m.s->Position, c.expected) << c.offset << " from " << c.origin;
    }
    m.s->Position = 4;
    // Origins stop at 2. An unknown one is an argument failure and leaves the position where it
    // was.
    EXPECT_TRUE(Failed(VStreamSeek(m.s, 0, 0, 3), V_E_ARGUMENT, u"origin is invalid"));
    EXPECT_EQ(m.s->Position, 4u);
}

// Positions are handled as signed 64-bit values, so the largest is 2^63 - 1. One step further is
// reported as overflow, a different failure from seeking before the start.
TEST(MemoryStream, SeekPastTheLargestPositionOverflowsAndKeepsThePosition) {
    Memory m;
    ASSERT_EQ(VStreamSetPosition(m.s, 0xFFFFFFFFu, 0x7FFFFFFF), V_OK);
    EXPECT_TRUE(Failed(VStreamSeek(m.s, 1, 0, 1), V_E_OVERFLOW));
    EXPECT_EQ(m.s->Position, 0x7FFFFFFFFFFFFFFFull);
    ASSERT_EQ(VStreamSetPosition(m.s, 10, 0), V_OK);
    // The offset is 0x7FFFFFFFFFFFFFF6; added to position 10 it gives exactly 2^63, one too many.
    // The seek below uses an offset smaller by one and just fits.
    EXPECT_TRUE(Failed(VStreamSeek(m.s, 0xFFFFFFF6u, 0x7FFFFFFF, 1), V_E_OVERFLOW));
    EXPECT_EQ(m.s->Position, 10u);
    EXPECT_EQ(VStreamSeek(m.s, 0xFFFFFFF5u, 0x7FFFFFFF, 1), V_OK); // exactly 2^63 - 1
    EXPECT_EQ(m.s->Position, 0x7FFFFFFFFFFFFFFFull);
}

// The sign is in the high half, so -1 there makes the whole value negative even with a low half of
// 0. INT32_MIN covers the most negative range.
TEST(MemoryStream, NegativeSetPositionIsOutOfRange) {
    Memory m;
    EXPECT_TRUE(Failed(VStreamSetPosition(m.s, 0, -1), V_E_ARGUMENT_OUT_OF_RANGE,
                       u"value is less than zero"));
    EXPECT_TRUE(Failed(VStreamSetPosition(m.s, 0, INT32_MIN), V_E_ARGUMENT_OUT_OF_RANGE,
                       u"value is less than zero"));
    EXPECT_EQ(m.s->Position, 0u);
}

// A write whose need passes 32 bits used to wrap into a small request and copy out of bounds.
TEST(MemoryStream, GrowthNeedPastThirtyTwoBitsFailsInsteadOfWrapping) {
    Memory m;
    m.s->Length = 0xFFFFFFF0u; // as if the stream held almost 4 GiB; nothing is read or written
    m.s->Position = m.s->Length;
    const uint8_t bytes[32] = {};
    // The write needs 0xFFFFFFF0 + 32 = 0x100000010 bytes. Cut to 32 bits that would be 16, which
    // equals the capacity and would look as if no growth were needed. The sum therefore has to be
    // compared in 64 bits.
    EXPECT_TRUE(Failed(VStreamWrite(m.s, bytes, 32), V_E_ARGUMENT_OUT_OF_RANGE,
                       u"V_BUFFER_ENSURE_LENGTH_newLength is greater than VBuffer.MaxLength"));
    EXPECT_EQ(m.s->Length, 0xFFFFFFF0u);
    EXPECT_EQ(m.s->Position, 0xFFFFFFF0u);
    EXPECT_EQ(m.s->Capacity, 16u);
    // The single-byte path has its own edge: 0xFFFFFFFF + 1 is 0x100000000, whose low 32 bits are
    // 0.
    m.s->Length = 0xFFFFFFFFu;
    m.s->Position = m.s->Length;
    EXPECT_TRUE(Failed(VStreamWriteByte(m.s, 1), V_E_ARGUMENT_OUT_OF_RANGE,
                       u"V_BUFFER_ENSURE_LENGTH_newLength is greater than VBuffer.MaxLength"));
    EXPECT_EQ(m.s->Length, 0xFFFFFFFFu);

    // Over a caller's buffer the stream is not growable, and that is reported first.
    m.s->GrowthDelta = 0;
    EXPECT_TRUE(Failed(VMemoryStreamEnsureCapacity(m.s, 0x100000000ull), V_E_INVALID_OPERATION,
                       u"VBuffer is not growable"));
    // The invented length is taken back before the stream is freed, so the object again agrees
    // with its 16-byte buffer.
    m.s->Length = 0;
    m.s->Position = 0;
}

// After 10 bytes, 7 more need 17, which is above the capacity of 16 but below the maximum of 20.
// The write is still refused, so callers cannot count on the last bytes up to MaxCapacity being
// reachable.
TEST(MemoryStream, GrowthStopsAtMaxCapacityWithTheStreamUnchanged) {
    VStream* s = nullptr;
    ASSERT_EQ(VMemoryStreamCreateEx(16, 20, 16, &s), V_OK);
    EXPECT_EQ(s->MaxCapacity, 20u);
    uint8_t bytes[17];
    for (int i = 0; i < 17; ++i) {
        bytes[i] = static_cast<uint8_t>(i);
    }
    ASSERT_EQ(VStreamWrite(s, bytes, 10), V_OK);
    EXPECT_TRUE(Failed(VStreamWrite(s, bytes, 7), V_E_ARGUMENT_OUT_OF_RANGE,
                       u"V_BUFFER_ENSURE_LENGTH_newLength is greater than VBuffer.MaxLength"));
    EXPECT_EQ(s->Length, 10u);
    EXPECT_EQ(s->Position, 10u);
    EXPECT_EQ(s->Capacity, 16u);
    VStreamFree(s);
}

// The 16 bytes fill the buffer exactly, so the next byte forces a growth and with it an
// allocation. When that fails, the old buffer must still be in place with its content.
TEST(MemoryStream, FailedAllocationLeavesLengthPositionAndContent) {
    Memory m;
    uint8_t bytes[16];
    for (int i = 0; i < 16; ++i) {
        bytes[i] = static_cast<uint8_t>(100 + i);
    }
    ASSERT_EQ(VStreamWrite(m.s, bytes, 16), V_OK);
    // An argument of 1 makes the next allocation fail, 2 the one after it, and 0 turns the
    // failures off.
    vmemory_internal::FailAllocationAfter(1);
    EXPECT_TRUE(Failed(VStreamWriteByte(m.s, 1), V_E_OUT_OF_MEMORY));
    vmemory_internal::FailAllocationAfter(0);
    EXPECT_EQ(m.s->Length, 16u);
    EXPECT_EQ(m.s->Position, 16u);
    EXPECT_EQ(std::memcmp(m.s->Buffer, bytes, 16), 0);
}

TEST(MemoryStream, CreateExComparesTheRawValuesFirstAndThenClamps) {
    VStream* s = nullptr;
    // Both would be 16 after clamping; the comparison comes first.
    EXPECT_TRUE(Failed(VMemoryStreamCreateEx(10, 5, -1, &s), V_E_ARGUMENT,
                       u"capacity is greater than maxCapacity"));
    // The comparison of the capacities also comes before the check of the out-pointer, so null is
    // not what gets reported here. The next call has valid capacities and does reach the null
    // check.
    EXPECT_TRUE(Failed(VMemoryStreamCreateEx(10, 5, -1, nullptr), V_E_ARGUMENT,
                       u"capacity is greater than maxCapacity"));
    EXPECT_TRUE(
        Failed(VMemoryStreamCreateEx(5, 10, -1, nullptr), V_E_ARGUMENT_NULL, u"pHStream is NULL"));
    // Both 5 and 10 are raised to the minimum of 16, while the growth step of 3 is kept as given.
    // A stream that allocates its own buffer owns it and shows it to callers.
    ASSERT_EQ(VMemoryStreamCreateEx(5, 10, 3, &s), V_OK);
    EXPECT_EQ(s->Kind, VStreamKindMemory);
    EXPECT_EQ(s->Capacity, 16u);
    EXPECT_EQ(s->MaxCapacity, 16u);
    EXPECT_EQ(s->GrowthDelta, 3);
    EXPECT_EQ(s->Owns, 1u);
    EXPECT_EQ(s->BufferPublic, 1u);
    VStreamFree(s);

    vmemory_internal::FailAllocationAfter(2); // the buffer, after the object
    EXPECT_TRUE(Failed(VMemoryStreamCreate(64, &s), V_E_OUT_OF_MEMORY));
    vmemory_internal::FailAllocationAfter(0);
}

// A null buffer is refused when its size is not 0. With size 0 it is a valid empty stream that
// reads nothing and cannot grow.
TEST(MemoryStream, CreateFromBufferChecks) {
    VStream* s = nullptr;
    EXPECT_TRUE(Failed(VMemoryStreamCreateFromBuffer(nullptr, 1, &s), V_E_ARGUMENT_NULL,
                       u"pBuffer is NULL"));
    uint8_t byte = 0;
    EXPECT_TRUE(Failed(VMemoryStreamCreateFromBuffer(&byte, 1, nullptr), V_E_ARGUMENT_NULL,
                       u"pHStream is NULL"));
    // An empty caller buffer may be NULL; every write past it is refused.
    ASSERT_EQ(VMemoryStreamCreateFromBuffer(nullptr, 0, &s), V_OK);
    EXPECT_TRUE(Failed(VStreamWriteByte(s, 1), V_E_INVALID_OPERATION, u"VBuffer is not growable"));
    uint32_t read = 1;
    EXPECT_EQ(VStreamRead(s, &byte, 1, &read), V_OK);
    EXPECT_EQ(read, 0u);
    // Starts with a real address so that the refusal below does not depend on the pointer being
    // null.
    void* buffer = &byte;
    EXPECT_TRUE(Failed(VMemoryStreamGetBuffer(s, &buffer), V_E_INVALID_OPERATION,
                       u"Memory stream buffer is not publically visible"));
    VStreamFree(s);
}

TEST(MemoryStream, GetBufferChecks) {
    Memory m;
    void* buffer = nullptr;
    EXPECT_TRUE(
        Failed(VMemoryStreamGetBuffer(nullptr, &buffer), V_E_ARGUMENT_NULL, u"hStream is NULL"));
    EXPECT_TRUE(
        Failed(VMemoryStreamGetBuffer(m.s, nullptr), V_E_ARGUMENT_NULL, u"ppBuffer is NULL"));
    // The null stream is a valid handle of another kind, which separates this failure from the
    // null handle above.
    EXPECT_TRUE(Failed(VMemoryStreamGetBuffer(VStreamNull, &buffer), V_E_INVALID_OPERATION,
                       u"The specified stream is not a memory stream"));
    EXPECT_EQ(VMemoryStreamGetBuffer(m.s, &buffer), V_OK);
    EXPECT_EQ(buffer, m.s->Buffer);
}

// Every operation of a closed stream, each with the closed-stream failure.
TEST(MemoryStream, ClosedStreamRefusesEveryOperation) {
    Memory m;
    ASSERT_EQ(VStreamClose(m.s), V_OK);
    ASSERT_EQ(VStreamClose(m.s), V_OK); // closing again does nothing
    const char16_t* closed = u"Can not perform the operation on a closed stream";
    uint64_t position = 0;
    int32_t value = 0;
    uint8_t byte = 0;
    uint32_t read = 0;
    void* buffer = nullptr;
    // The arguments are valid throughout, so the closed state is the one thing left that can be
    // reported.
    EXPECT_TRUE(Failed(VStreamFlush(m.s), V_E_INVALID_OPERATION, closed));
    EXPECT_TRUE(Failed(VStreamGetPosition(m.s, &position), V_E_INVALID_OPERATION, closed));
    EXPECT_TRUE(Failed(VStreamSetPosition(m.s, 0, 0), V_E_INVALID_OPERATION, closed));
    EXPECT_TRUE(Failed(VStreamSeek(m.s, 0, 0, 0), V_E_INVALID_OPERATION, closed));
    EXPECT_TRUE(Failed(VStreamReadByte(m.s, &value), V_E_INVALID_OPERATION, closed));
    EXPECT_TRUE(Failed(VStreamRead(m.s, &byte, 1, &read), V_E_INVALID_OPERATION, closed));
    EXPECT_TRUE(Failed(VStreamWriteByte(m.s, 1), V_E_INVALID_OPERATION, closed));
    EXPECT_TRUE(Failed(VStreamWrite(m.s, &byte, 1), V_E_INVALID_OPERATION, closed));
    EXPECT_TRUE(Failed(VMemoryStreamGetBuffer(m.s, &buffer), V_E_INVALID_OPERATION, closed));
    // The capability questions are the exception: they succeed on a closed stream and answer 0.
    // Starting from 1 shows that the answer was written.
    uint32_t can = 1;
    EXPECT_EQ(VStreamCanRead(m.s, &can), V_OK);
    EXPECT_EQ(can, 0u);
    can = 1;
    EXPECT_EQ(VStreamCanWrite(m.s, &can), V_OK);
    EXPECT_EQ(can, 0u);
}

// The argument checks come first, in order: the handle, the out-pointer, the state, the
// capability, the buffer.
TEST(Stream, ArgumentChecksInOrder) {
    // Many calls are wrong in several ways at once, and the message tells which check ran first.
    // When a check is added or moved, these combinations show whether callers would see another
    // failure than before.
    Memory m;
    VStream* readOnly = nullptr;
    uint8_t byte = 0;
    ASSERT_EQ(VMemoryStreamCreateFromBufferEx(&byte, 1, 0, 0, 0, &readOnly), V_OK);
    VStream* noSeek = nullptr;
    // The capability flags are all 0, so this stream can neither seek, read nor write, and it has
    // no buffer.
    ASSERT_EQ(VStreamAlloc(VStreamKindMemory, 0, 0, 0, 0, &noSeek), V_OK);
    uint64_t position = 0;
    int32_t value = 0;
    uint32_t count = 0;

    EXPECT_TRUE(Failed(VStreamCanRead(nullptr, &count), V_E_ARGUMENT_NULL, u"hStream is NULL"));
    EXPECT_TRUE(Failed(VStreamCanRead(m.s, nullptr), V_E_ARGUMENT_NULL, u"pValue is NULL"));
    EXPECT_TRUE(Failed(VStreamCanWrite(nullptr, &count), V_E_ARGUMENT_NULL, u"hStream is NULL"));
    EXPECT_TRUE(Failed(VStreamCanWrite(m.s, nullptr), V_E_ARGUMENT_NULL, u"pValue is NULL"));
    EXPECT_TRUE(Failed(VStreamFlush(nullptr), V_E_ARGUMENT_NULL, u"hStream is NULL"));
    EXPECT_TRUE(
        Failed(VStreamGetPosition(nullptr, nullptr), V_E_ARGUMENT_NULL, u"hStream is NULL"));
    EXPECT_TRUE(Failed(VStreamGetPosition(noSeek, nullptr), V_E_ARGUMENT_NULL, u"pValue is NULL"));
    EXPECT_TRUE(Failed(VStreamGetPosition(noSeek, &position), V_E_NOT_SUPPORTED,
                       u"The specified stream does not support seeking"));
    EXPECT_TRUE(Failed(VStreamSetPosition(nullptr, 0, 0), V_E_ARGUMENT_NULL, u"hStream is NULL"));
    // The seek capability is checked before the value.
    EXPECT_TRUE(Failed(VStreamSetPosition(noSeek, 0, -1), V_E_NOT_SUPPORTED,
                       u"The specified stream does not support seeking"));
    EXPECT_TRUE(Failed(VStreamSeek(nullptr, 0, 0, 0), V_E_ARGUMENT_NULL, u"hStream is NULL"));
    // Origin 9 is invalid too, but the missing seek capability is reported first.
    EXPECT_TRUE(Failed(VStreamSeek(noSeek, 0, 0, 9), V_E_NOT_SUPPORTED,
                       u"The specified stream does not support seeking"));
    EXPECT_TRUE(Failed(VStreamReadByte(nullptr, nullptr), V_E_ARGUMENT_NULL, u"hStream is NULL"));
    EXPECT_TRUE(Failed(VStreamReadByte(noSeek, nullptr), V_E_ARGUMENT_NULL, u"pValue is NULL"));
    EXPECT_TRUE(Failed(VStreamReadByte(noSeek, &value), V_E_NOT_SUPPORTED,
                       u"The specified stream does not support reading"));
    EXPECT_TRUE(
        Failed(VStreamRead(nullptr, nullptr, 1, nullptr), V_E_ARGUMENT_NULL, u"hStream is NULL"));
    EXPECT_TRUE(
        Failed(VStreamRead(noSeek, nullptr, 1, nullptr), V_E_ARGUMENT_NULL, u"pCountRead is NULL"));
    EXPECT_TRUE(Failed(VStreamRead(noSeek, nullptr, 1, &count), V_E_NOT_SUPPORTED,
                       u"The specified stream does not support reading"));
    EXPECT_TRUE(
        Failed(VStreamRead(m.s, nullptr, 1, &count), V_E_ARGUMENT_NULL, u"pBuffer is NULL"));
    // A null buffer is accepted for a count of 0, for reading here and for writing further down.
    EXPECT_EQ(VStreamRead(m.s, nullptr, 0, &count), V_OK);
    EXPECT_TRUE(Failed(VStreamWriteByte(nullptr, 0), V_E_ARGUMENT_NULL, u"hStream is NULL"));
    EXPECT_TRUE(Failed(VStreamWriteByte(readOnly, 0), V_E_NOT_SUPPORTED,
                       u"The specified stream does not support writing"));
    EXPECT_TRUE(Failed(VStreamWrite(nullptr, nullptr, 1), V_E_ARGUMENT_NULL, u"hStream is NULL"));
    EXPECT_TRUE(Failed(VStreamWrite(readOnly, nullptr, 1), V_E_NOT_SUPPORTED,
                       u"The specified stream does not support writing"));
    EXPECT_TRUE(Failed(VStreamWrite(m.s, nullptr, 1), V_E_ARGUMENT_NULL, u"pBuffer is NULL"));
    EXPECT_EQ(VStreamWrite(m.s, nullptr, 0), V_OK);
    EXPECT_TRUE(Failed(VStreamClose(nullptr), V_E_ARGUMENT_NULL, u"hStream is NULL"));
    EXPECT_TRUE(
        Failed(VStreamAlloc(0, 0, 0, 0, 0, nullptr), V_E_ARGUMENT_NULL, u"pHStream is NULL"));
    VStreamFree(readOnly);
    VStreamFree(noSeek);
    VStreamFree(nullptr);
}

// The callback kind is not provided: every operation of such a stream reports it.
TEST(Stream, KindWithoutOperationsIsNotImplemented) {
    // The capability flags are 1, so the calls get past the capability checks and reach the choice
    // by kind, which has nothing to offer for this one. Closing and freeing still work, as they
    // need no operation of the kind.
    VStream* s = nullptr;
    ASSERT_EQ(VStreamAlloc(VStreamKindCallback, 1, 1, 1, 0, &s), V_OK);
    EXPECT_EQ(s->IsOpen, 1u);
    uint64_t position = 0;
    int32_t value = 0;
    uint8_t byte = 0;
    uint32_t read = 0;
    EXPECT_TRUE(Failed(VStreamFlush(s), V_E_NOT_IMPLEMENTED,
                       u"Flush operation for the specified stream type is not implemented"));
    EXPECT_TRUE(
        Failed(VStreamGetPosition(s, &position), V_E_NOT_IMPLEMENTED,
               u"Position retrieval operation for the specified stream type is not implemented"));
    EXPECT_TRUE(Failed(VStreamSetPosition(s, 0, 0), V_E_NOT_IMPLEMENTED,
                       u"Position set operation for the specified stream type is not implemented"));
    EXPECT_TRUE(Failed(VStreamSeek(s, 0, 0, 0), V_E_NOT_IMPLEMENTED,
                       u"Seek operation for the specified stream type is not implemented"));
    EXPECT_TRUE(Failed(VStreamReadByte(s, &value), V_E_NOT_IMPLEMENTED,
                       u"Byte read operation for the specified stream type is not implemented"));
    EXPECT_TRUE(Failed(VStreamRead(s, &byte, 1, &read), V_E_NOT_IMPLEMENTED,
                       u"Read operation for the specified stream type is not implemented"));
    EXPECT_TRUE(Failed(VStreamWriteByte(s, 1), V_E_NOT_IMPLEMENTED,
                       u"Byte write operation for the specified stream type is not implemented"));
    EXPECT_TRUE(Failed(VStreamWrite(s, &byte, 1), V_E_NOT_IMPLEMENTED,
                       u"Write operation for the specified stream type is not implemented"));
    EXPECT_EQ(VStreamClose(s), V_OK);
    EXPECT_EQ(s->IsOpen, 0u);
    VStreamFree(s);
}

// The null stream is one shared object without state. Seeking to 100 succeeds but the position
// still reads 0, written bytes vanish, and closing or freeing it has no effect: the capability
// questions at the end still answer 1. Other tests use the same object, so it must survive this
// one.
TEST(NullStream, ReadsNothingDropsWritesAndStaysOpen) {
    int32_t value = 0;
    EXPECT_EQ(VStreamReadByte(VStreamNull, &value), V_OK);
    EXPECT_EQ(value, -1);
    uint8_t bytes[4] = {1, 2, 3, 4};
    uint32_t read = 9;
    EXPECT_EQ(VStreamRead(VStreamNull, bytes, 4, &read), V_OK);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(VStreamWrite(VStreamNull, bytes, 4), V_OK);
    EXPECT_EQ(VStreamWriteByte(VStreamNull, 1), V_OK);
    EXPECT_EQ(VStreamSeek(VStreamNull, 100, 0, 0), V_OK);
    EXPECT_EQ(VStreamSetPosition(VStreamNull, 100, 0), V_OK);
    uint64_t position = 5;
    EXPECT_EQ(VStreamGetPosition(VStreamNull, &position), V_OK);
    EXPECT_EQ(position, 0u);
    EXPECT_EQ(VStreamFlush(VStreamNull), V_OK);
    EXPECT_EQ(VStreamClose(VStreamNull), V_OK);
    VStreamFree(VStreamNull);
    uint32_t can = 0;
    EXPECT_EQ(VStreamCanRead(VStreamNull, &can), V_OK);
    EXPECT_EQ(can, 1u);
    EXPECT_EQ(VStreamCanWrite(VStreamNull, &can), V_OK);
    EXPECT_EQ(can, 1u);
}

// The record of the last failure is shared by the library's calls. A stream call that succeeds
// removes an older record, so whatever is found afterwards belongs to the latest call.
TEST(Stream, SuccessClearsAnEarlierFailure) {
    Memory m;
    VErrorSet(V_E_FAILED, nullptr, 0);
    uint64_t position = 0;
    EXPECT_EQ(VStreamGetPosition(m.s, &position), V_OK);
    EXPECT_EQ(verror_internal::Current(), nullptr);
}

} // namespace
