/*
 * These tests check the binary reader and writer over memory and file streams: byte order, stream
 * position, ownership and the exact error code and text of refused calls. Byte order 0 is
 * little-endian and 1 is big-endian. Most reader tests go through a small fixture that wraps a
 * byte vector in a stream and hands that stream to the reader. The writer tests look at the stored
 * bytes directly, and one reads them back through a reader of the same order. An ownership
 * argument of 1 passes the stream on only when creation succeeds, so after a failed creation the
 * test still frees it.
 */
#include "core/VBinaryReader.h"
#include "core/VBinaryWriter.h"
#include "core/VMemory.h"
#include "core/VStream.h"
#include "tests/core/StreamTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using streamtest::Failed;
using streamtest::TempDir;

// A reader over a copy of the given bytes; the reader owns the stream.
struct Reader {
    // The memory stream works directly on this storage, so the vector must stay unchanged and
    // alive for as long as the reader does.
    std::vector<uint8_t> bytes;
    VBinaryReader* r = nullptr;
    // The content is moved into the member before data() is taken, so the stream points at the
    // vector that stays.
    Reader(std::vector<uint8_t> content, uint32_t byteOrder) : bytes(std::move(content)) {
        VStream* s = nullptr;
        // EXPECT is used because the ASSERT macros return from the function, which a constructor
        // doesn't allow.
        EXPECT_EQ(
            VMemoryStreamCreateFromBuffer(bytes.data(), static_cast<uint32_t>(bytes.size()), &s),
            V_OK);
        EXPECT_EQ(VBinaryReaderCreate(s, 1, byteOrder, &r), V_OK);
    }
    // The destructor body runs before the members are destroyed, so the reader and its stream go
    // while the bytes still exist.
    ~Reader() { VBinaryReaderFree(r); }
    uint64_t Position() const { return r->hStream->Position; }
};

TEST(BinaryReader, SixteenBitValuesInBothByteOrders) {
    // The second pair is FE FF here and FF FE in the big-endian case, so both must read as 0xFFFE,
    // which is -2 when signed.
    Reader little({0x12, 0x34, 0xFE, 0xFF}, 0);
    uint16_t u = 0;
    int16_t i = 0;
    ASSERT_EQ(VBinaryReaderReadUInt16(little.r, &u), V_OK);
    EXPECT_EQ(u, 0x3412);
    ASSERT_EQ(VBinaryReaderReadInt16(little.r, &i), V_OK);
    EXPECT_EQ(i, -2);

    Reader big({0x12, 0x34, 0xFF, 0xFE}, 1);
    ASSERT_EQ(VBinaryReaderReadUInt16(big.r, &u), V_OK);
    EXPECT_EQ(u, 0x1234);
    ASSERT_EQ(VBinaryReaderReadInt16(big.r, &i), V_OK);
    EXPECT_EQ(i, -2);
}

TEST(BinaryReader, ThirtyTwoBitValuesInBothByteOrders) {
    // The last four bytes tell the orders apart by sign as well: little-endian they are the
    // largest int32_t, big-endian a small negative number.
    const std::vector<uint8_t> bytes = {0x11, 0x22, 0x33, 0x44, 0xFF, 0xFF, 0xFF, 0x7F};
    Reader little(bytes, 0);
    uint32_t u = 0;
    int32_t i = 0;
    ASSERT_EQ(VBinaryReaderReadUInt32(little.r, &u), V_OK);
    EXPECT_EQ(u, 0x44332211u);
    ASSERT_EQ(VBinaryReaderReadInt32(little.r, &i), V_OK);
    EXPECT_EQ(i, 0x7FFFFFFF);

    Reader big(bytes, 1);
    ASSERT_EQ(VBinaryReaderReadUInt32(big.r, &u), V_OK);
    EXPECT_EQ(u, 0x11223344u);
    ASSERT_EQ(VBinaryReaderReadInt32(big.r, &i), V_OK);
    EXPECT_EQ(i, -129); // 0xFFFFFF7F
}

TEST(BinaryReader, BytesAreNeverReordered) {
    // A big-endian reader is used because any swapping of raw bytes would show here.
    Reader big({0x01, 0x02, 0x03, 0x80}, 1);
    uint8_t bytes[3] = {};
    ASSERT_EQ(VBinaryReaderReadBytes(big.r, bytes, 3), V_OK);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[2], 3);
    int8_t value = 0;
    // The fourth byte, 0x80, is -128 as a signed byte; it also shows that the block read stopped
    // after three bytes.
    ASSERT_EQ(VBinaryReaderReadSByte(big.r, &value), V_OK);
    EXPECT_EQ(value, -128);
}

TEST(BinaryReader, ShortReadsAreTheEndOfTheStreamAndConsumeWhatWasThere) {
    Reader three({0xAA, 0xBB, 0xCC}, 0);
    uint32_t value = 0;
    // Four bytes are asked for and three are there. The call fails, yet the position moves to 3,
    // so a caller can't simply retry with a smaller type.
    EXPECT_TRUE(Failed(VBinaryReaderReadUInt32(three.r, &value), V_E_END_OF_STREAM,
                       u"Unexpected end of stream in one of Vantor modules"));
    EXPECT_EQ(three.Position(), 3u);
    uint8_t byte = 0;
    // The stream is now at its end, so even one-byte reads fail, each with the same code.
    EXPECT_TRUE(Failed(VBinaryReaderReadByte(three.r, &byte), V_E_END_OF_STREAM));
    int8_t sbyte = 0;
    EXPECT_TRUE(Failed(VBinaryReaderReadSByte(three.r, &sbyte), V_E_END_OF_STREAM));
    uint16_t u16 = 0;
    EXPECT_TRUE(Failed(VBinaryReaderReadUInt16(three.r, &u16), V_E_END_OF_STREAM));

    Reader five({1, 2, 3, 4, 5}, 0);
    uint8_t buffer[8] = {};
    EXPECT_TRUE(Failed(VBinaryReaderRead(five.r, buffer, 8), V_E_END_OF_STREAM));
    EXPECT_EQ(buffer[4], 5); // the bytes read stay in the buffer
    EXPECT_EQ(five.Position(), 5u);
    // Asking for nothing succeeds even at the end of the stream.
    EXPECT_EQ(VBinaryReaderRead(five.r, buffer, 0), V_OK);
}

TEST(BinaryReader, PositionPassesThroughToTheStream) {
    Reader r({1, 2, 3, 4, 5, 6}, 0);
    // Position 4 leaves the bytes 5 and 6, which read little-endian as 0x0605.
    ASSERT_EQ(VBinaryReaderSetPosition(r.r, 4, 0), V_OK);
    uint64_t position = 0;
    ASSERT_EQ(VBinaryReaderGetPosition(r.r, &position), V_OK);
    EXPECT_EQ(position, 4u);
    uint16_t value = 0;
    ASSERT_EQ(VBinaryReaderReadUInt16(r.r, &value), V_OK);
    EXPECT_EQ(value, 0x0605);
    EXPECT_TRUE(Failed(VBinaryReaderSetPosition(r.r, 0, -1), V_E_ARGUMENT_OUT_OF_RANGE,
                       u"value is less than zero"));
    EXPECT_TRUE(
        Failed(VBinaryReaderGetPosition(r.r, nullptr), V_E_ARGUMENT_NULL, u"pValue is NULL"));
    // Starting from 9, a value that is no byte order, shows that the 0 was stored by the call.
    uint32_t order = 9;
    ASSERT_EQ(VBinaryReaderGetByteOrder(r.r, &order), V_OK);
    EXPECT_EQ(order, 0u);
}

// Each refused call must name the argument at fault. Where both the reader and the out-pointer are
// null, the text also fixes which one is tested first.
TEST(BinaryReader, NullArguments) {
    Reader r({1, 2, 3, 4}, 0);
    uint8_t byte = 0;
    int8_t sbyte = 0;
    uint16_t u16 = 0;
    uint32_t u32 = 0;
    uint64_t u64 = 0;
    const char16_t* noReader = u"hReader is NULL";
    EXPECT_TRUE(Failed(VBinaryReaderGetByteOrder(nullptr, &u32), V_E_ARGUMENT_NULL, noReader));
    EXPECT_TRUE(
        Failed(VBinaryReaderGetByteOrder(r.r, nullptr), V_E_ARGUMENT_NULL, u"pValue is NULL"));
    EXPECT_TRUE(Failed(VBinaryReaderGetPosition(nullptr, &u64), V_E_ARGUMENT_NULL, noReader));
    EXPECT_TRUE(Failed(VBinaryReaderSetPosition(nullptr, 0, 0), V_E_ARGUMENT_NULL, noReader));
    EXPECT_TRUE(Failed(VBinaryReaderReadByte(nullptr, &byte), V_E_ARGUMENT_NULL, noReader));
    EXPECT_TRUE(Failed(VBinaryReaderReadByte(r.r, nullptr), V_E_ARGUMENT_NULL, u"pValue is NULL"));
    // The signed form checks its out-pointer before the reader.
    EXPECT_TRUE(
        Failed(VBinaryReaderReadSByte(nullptr, nullptr), V_E_ARGUMENT_NULL, u"pValue is NULL"));
    EXPECT_TRUE(Failed(VBinaryReaderReadSByte(nullptr, &sbyte), V_E_ARGUMENT_NULL, noReader));
    EXPECT_TRUE(Failed(VBinaryReaderRead(nullptr, &byte, 1), V_E_ARGUMENT_NULL, noReader));
    EXPECT_TRUE(Failed(VBinaryReaderReadUInt16(nullptr, &u16), V_E_ARGUMENT_NULL, noReader));
    EXPECT_TRUE(
        Failed(VBinaryReaderReadUInt32(r.r, nullptr), V_E_ARGUMENT_NULL, u"pBuffer is NULL"));
    // None of the refused calls may have consumed input.
    EXPECT_EQ(r.Position(), 0u);
    VBinaryReaderFree(nullptr);
}

TEST(BinaryReader, CreateChecksAndLeavesTheStreamToTheCallerOnFailure) {
    TempDir dir;
    VStream* writeOnly = nullptr;
    ASSERT_EQ(VFileStreamCreate(dir.Wide("w").c_str(), vfmCreate, vfaWrite, vfsNone, &writeOnly),
              V_OK);
    // The pointer starts with a non-null dummy value, so the null check below proves that a failed
    // creation clears it. It must never be dereferenced.
    VBinaryReader* r = reinterpret_cast<VBinaryReader*>(1);
    EXPECT_TRUE(Failed(VBinaryReaderCreate(writeOnly, 1, 0, &r), V_E_ARGUMENT,
                       u"The specified stream is closed or does not support reading"));
    EXPECT_EQ(r, nullptr);
    // Ownership was requested with 1, but a failed creation must not take or close the stream.
    EXPECT_EQ(writeOnly->IsOpen, 1u); // still the caller's, still usable
    EXPECT_EQ(VStreamWriteByte(writeOnly, 1), V_OK);
    VStreamFree(writeOnly);

    VStream* s = nullptr;
    ASSERT_EQ(VMemoryStreamCreate(0, &s), V_OK);
    r = reinterpret_cast<VBinaryReader*>(1);
    EXPECT_TRUE(Failed(VBinaryReaderCreate(s, 1, 2, &r), V_E_ARGUMENT, u"byteOrder is invalid"));
    EXPECT_EQ(r, nullptr);
    EXPECT_TRUE(
        Failed(VBinaryReaderCreate(nullptr, 0, 0, &r), V_E_ARGUMENT_NULL, u"hStream is NULL"));
    EXPECT_TRUE(
        Failed(VBinaryReaderCreate(s, 0, 0, nullptr), V_E_ARGUMENT_NULL, u"pHReader is NULL"));
    // The stream and arguments are valid here, so the forced allocation failure is the only reason
    // to fail. The stream must survive this too, since the test goes on to close and free it.
    vmemory_internal::FailAllocationAfter(1);
    EXPECT_TRUE(Failed(VBinaryReaderCreate(s, 1, 0, &r), V_E_OUT_OF_MEMORY));
    vmemory_internal::FailAllocationAfter(0);
    EXPECT_EQ(r, nullptr);
    ASSERT_EQ(VStreamClose(s), V_OK);
    // A closed stream is refused with the same code and text as one that can't be read.
    EXPECT_TRUE(Failed(VBinaryReaderCreate(s, 1, 0, &r), V_E_ARGUMENT,
                       u"The specified stream is closed or does not support reading"));
    VStreamFree(s);
}

TEST(BinaryReader, FreeingWithoutOwnershipLeavesTheStreamUsable) {
    VStream* s = nullptr;
    ASSERT_EQ(VMemoryStreamCreate(0, &s), V_OK);
    VBinaryReader* r = nullptr;
    // With 0 the reader only borrows the stream, so the write after the reader is freed must still
    // work.
    ASSERT_EQ(VBinaryReaderCreate(s, 0, 0, &r), V_OK);
    VBinaryReaderFree(r);
    EXPECT_EQ(VStreamWriteByte(s, 1), V_OK);
    // With ownership the stream goes with the reader (the sanitizer build sees a leak if not).
    ASSERT_EQ(VBinaryReaderCreate(s, 1, 0, &r), V_OK);
    VBinaryReaderFree(r);
}

TEST(BinaryWriter, BigEndianThirtyTwoBitsOnDisk) {
    TempDir dir;
    VStream* s = nullptr;
    ASSERT_EQ(VFileStreamCreate(dir.Wide("be").c_str(), vfmCreate, vfaWrite, vfsNone, &s), V_OK);
    VBinaryWriter* w = nullptr;
    ASSERT_EQ(VBinaryWriterCreate(s, 1, 1, &w), V_OK);
    ASSERT_EQ(VBinaryWriterWriteUInt32(w, 0x11223344u), V_OK);
    // The writer owns the file stream, so freeing it also releases the file before it is opened
    // again for reading.
    VBinaryWriterFree(w);
    std::ifstream in(dir.Path("be"), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, "\x11\x22\x33\x44");
}

TEST(BinaryWriter, EveryValueInBothByteOrders) {
    // Thirteen bytes: one single byte, a 16-bit value, two 32-bit values and a two-byte tail. -2
    // is 0xFFFFFFFE, so its FE comes first in one order and last in the other. The single byte and
    // the tail are the same in both.
    const std::vector<uint8_t> little = {0xAB, 0x34, 0x12, 0x44, 0x33, 0x22, 0x11,
                                         0xFE, 0xFF, 0xFF, 0xFF, 0x01, 0x02};
    const std::vector<uint8_t> big = {0xAB, 0x12, 0x34, 0x11, 0x22, 0x33, 0x44,
                                      0xFF, 0xFF, 0xFF, 0xFE, 0x01, 0x02};
    for (uint32_t order : {0u, 1u}) {
        VStream* s = nullptr;
        ASSERT_EQ(VMemoryStreamCreate(0, &s), V_OK);
        VBinaryWriter* w = nullptr;
        // The stream is only borrowed, because its contents are examined and read back after the
        // writer is gone.
        ASSERT_EQ(VBinaryWriterCreate(s, 0, order, &w), V_OK);
        const uint8_t tail[2] = {1, 2};
        ASSERT_EQ(VBinaryWriterWriteByte(w, 0xAB), V_OK);
        ASSERT_EQ(VBinaryWriterWriteUInt16(w, 0x1234), V_OK);
        ASSERT_EQ(VBinaryWriterWriteUInt32(w, 0x11223344u), V_OK);
        ASSERT_EQ(VBinaryWriterWriteInt32(w, -2), V_OK);
        ASSERT_EQ(VBinaryWriterWrite(w, tail, 2), V_OK);
        VBinaryWriterFree(w);
        // Only Length bytes are copied, so any spare room in the buffer can't affect the
        // comparison.
        const std::vector<uint8_t> written(s->Buffer, s->Buffer + s->Length);
        EXPECT_EQ(written, order == 0 ? little : big) << "byte order " << order;

        // And back through a reader in the same order.
        ASSERT_EQ(VStreamSetPosition(s, 0, 0), V_OK);
        VBinaryReader* r = nullptr;
        // This reader takes ownership, so freeing it at the end of each pass frees the stream as
        // well.
        ASSERT_EQ(VBinaryReaderCreate(s, 1, order, &r), V_OK);
        uint8_t byte = 0;
        uint16_t u16 = 0;
        uint32_t u32 = 0;
        int32_t i32 = 0;
        ASSERT_EQ(VBinaryReaderReadByte(r, &byte), V_OK);
        ASSERT_EQ(VBinaryReaderReadUInt16(r, &u16), V_OK);
        ASSERT_EQ(VBinaryReaderReadUInt32(r, &u32), V_OK);
        ASSERT_EQ(VBinaryReaderReadInt32(r, &i32), V_OK);
        EXPECT_EQ(byte, 0xAB);
        EXPECT_EQ(u16, 0x1234);
        EXPECT_EQ(u32, 0x11223344u);
        EXPECT_EQ(i32, -2);
        VBinaryReaderFree(r);
    }
}

TEST(BinaryWriter, StreamFailuresPassThroughUnchanged) {
    uint8_t bytes[3] = {};
    VStream* s = nullptr;
    ASSERT_EQ(VMemoryStreamCreateFromBuffer(bytes, 3, &s), V_OK);
    VBinaryWriter* w = nullptr;
    ASSERT_EQ(VBinaryWriterCreate(s, 1, 0, &w), V_OK);
    // The low byte goes first, so the three-byte buffer now holds 02 01 and has one byte left.
    ASSERT_EQ(VBinaryWriterWriteUInt16(w, 0x0102), V_OK);
    // Two more bytes would need a fourth place. The write fails as a whole and the last byte stays
    // 0, unlike a short read, which consumes what it can.
    EXPECT_TRUE(Failed(VBinaryWriterWriteUInt16(w, 0x0304), V_E_INVALID_OPERATION,
                       u"VBuffer is not growable"));
    EXPECT_EQ(bytes[0], 2);
    EXPECT_EQ(bytes[2], 0);
    // Moving past the end is allowed; it is the write from there that fails, with a different code
    // from the full buffer above.
    ASSERT_EQ(VStreamSetPosition(s, 10, 0), V_OK);
    EXPECT_TRUE(Failed(VBinaryWriterWriteByte(w, 1), V_E_IO,
                       u"Can not write byte beyond the end of the memory stream"));
    VBinaryWriterFree(w);
}

TEST(BinaryWriter, CreateChecksAndNullArguments) {
    uint8_t bytes[2] = {};
    VStream* readOnly = nullptr;
    // The stream is created over the buffer without write access, which is what the writer must
    // refuse.
    ASSERT_EQ(VMemoryStreamCreateFromBufferEx(bytes, 2, 0, 0, 0, &readOnly), V_OK);
    VBinaryWriter* w = reinterpret_cast<VBinaryWriter*>(1);
    EXPECT_TRUE(Failed(VBinaryWriterCreate(readOnly, 1, 0, &w), V_E_ARGUMENT,
                       u"The specified stream is closed or does not support writing"));
    EXPECT_EQ(w, nullptr);
    EXPECT_EQ(readOnly->IsOpen, 1u);
    VStreamFree(readOnly);

    VStream* s = nullptr;
    ASSERT_EQ(VMemoryStreamCreate(0, &s), V_OK);
    // The dummy value is set again because the failure above already cleared the pointer.
    w = reinterpret_cast<VBinaryWriter*>(1);
    EXPECT_TRUE(Failed(VBinaryWriterCreate(s, 1, 7, &w), V_E_ARGUMENT, u"byteOrder is invalid"));
    EXPECT_EQ(w, nullptr);
    EXPECT_TRUE(
        Failed(VBinaryWriterCreate(nullptr, 0, 0, &w), V_E_ARGUMENT_NULL, u"hStream is NULL"));
    EXPECT_TRUE(
        Failed(VBinaryWriterCreate(s, 0, 0, nullptr), V_E_ARGUMENT_NULL, u"pHWriter is NULL"));
    const char16_t* noWriter = u"hWriter is NULL";
    EXPECT_TRUE(Failed(VBinaryWriterWriteByte(nullptr, 1), V_E_ARGUMENT_NULL, noWriter));
    EXPECT_TRUE(Failed(VBinaryWriterWrite(nullptr, bytes, 1), V_E_ARGUMENT_NULL, noWriter));
    EXPECT_TRUE(Failed(VBinaryWriterWriteUInt16(nullptr, 1), V_E_ARGUMENT_NULL, noWriter));
    EXPECT_TRUE(Failed(VBinaryWriterWriteUInt32(nullptr, 1), V_E_ARGUMENT_NULL, noWriter));
    EXPECT_TRUE(Failed(VBinaryWriterWriteInt32(nullptr, 1), V_E_ARGUMENT_NULL, noWriter));
    VBinaryWriterFree(nullptr);
    // No creation on this stream succeeded, so it still belongs to the test.
    VStreamFree(s);
}

// The shared null objects can be used without being created. Reading from one is at once at the
// end of the stream, while writing reports success.
TEST(BinaryReaderWriter, NullReaderAndWriterStandOnTheNullStream) {
    uint8_t byte = 0;
    EXPECT_TRUE(Failed(VBinaryReaderReadByte(VBinaryReaderNull, &byte), V_E_END_OF_STREAM));
    EXPECT_EQ(VBinaryWriterWriteUInt32(VBinaryWriterNull, 5), V_OK);
    VBinaryReaderFree(VBinaryReaderNull);
    VBinaryWriterFree(VBinaryWriterNull);
    // Freeing the null objects must leave them intact, still attached to the null stream, since
    // other code may go on using them.
    EXPECT_EQ(VBinaryReaderNull->hStream, VStreamNull);
    EXPECT_EQ(VBinaryWriterNull->hStream, VStreamNull);
}

} // namespace
