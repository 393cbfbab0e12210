// Reads arbitrary bytes through a binary reader over a memory stream, with the operations
// chosen by the bytes themselves, and checks every value and every position against the bytes
// decoded independently. Each value read is also written back through a binary writer into a
// growable memory stream.
//
// Input: byte 0 bit 0 is the byte order; the rest is the stream's content. Then, repeatedly
// from the stream: an operation byte, and its operands read from the stream in turn.
#include "core/VBinaryReader.h"
#include "core/VBinaryWriter.h"
#include "core/VStream.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Traps instead of returning an error, so a broken expectation stops the process and the fuzzer
// records the input as a crash.
void Check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

// The n-byte value at offset of the content, in the given byte order.
uint32_t Decode(const std::vector<uint8_t>& content, uint64_t offset, int n, uint32_t order) {
    uint32_t value = 0;
    for (int i = 0; i < n; ++i) {
        const uint32_t byte = content[offset + i];
        // Order 1 puts the first byte highest, order 0 lowest: the bytes 12 34 (hex) give 0x1234
        // in order 1 and 0x3412 in order 0.
        value |= order == 1 ? byte << (8 * (n - 1 - i)) : byte << (8 * i);
    }
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // At least one byte is needed for the byte order.
    if (size == 0 || size > 0x10000) {
        return 0;
    }
    const uint32_t order = data[0] & 1;
    // These bytes are also the reference for every later comparison, so they must stay unchanged
    // during the run.
    std::vector<uint8_t> content(data + 1, data + size);
    const uint64_t length = content.size();

    VStream* in = nullptr;
    // A refusal ends the input without a trap. A one-byte input leaves the content empty, and its
    // data pointer may then be null.
    if (VMemoryStreamCreateFromBufferEx(content.data(), static_cast<uint32_t>(length), 0, 0, 0,
                                        &in) != V_OK) {
        return 0;
    }
    VBinaryReader* reader = nullptr;
    Check(VBinaryReaderCreate(in, 1, order, &reader) == V_OK);
    VStream* out = nullptr;
    // A step writes at most 255 bytes, so 4096 steps write at most 1044480, which is less than
    // 0x100000.
    Check(VMemoryStreamCreateEx(0, 0x100000, 7, &out) == V_OK);
    VBinaryWriter* writer = nullptr;
    Check(VBinaryWriterCreate(out, 1, order, &writer) == V_OK);

    // The step limit guarantees an end, because seeks can move backwards and make the same
    // operations repeat forever.
    for (int step = 0; step < 4096; ++step) {
        uint8_t op = 0;
        if (VBinaryReaderReadByte(reader, &op) != V_OK) {
            break;
        }
        // Taken after the operation byte, so it is where the operands start.
        uint64_t before = 0;
        Check(VBinaryReaderGetPosition(reader, &before) == V_OK);
        const int sizes[4] = {2, 4, 2, 4};
        switch (op % 6) {
        case 0:
        case 1:
        case 2:
        case 3: {
            const int n = sizes[op % 6];
            uint32_t value = 0;
            VResult result;
            if (op % 6 == 0) {
                uint16_t v = 0;
                result = VBinaryReaderReadUInt16(reader, &v);
                value = v;
            } else if (op % 6 == 1) {
                result = VBinaryReaderReadUInt32(reader, &value);
            } else if (op % 6 == 2) {
                int16_t v = 0;
                result = VBinaryReaderReadInt16(reader, &v);
                // Going through uint16_t prevents sign extension: -2 becomes 0xFFFE, as Decode
                // returns it, and not 0xFFFFFFFE.
                value = static_cast<uint16_t>(v);
            } else {
                int32_t v = 0;
                result = VBinaryReaderReadInt32(reader, &v);
                value = static_cast<uint32_t>(v);
            }
            uint64_t after = 0;
            Check(VBinaryReaderGetPosition(reader, &after) == V_OK);
            if (before + n <= length) {
                Check(result == V_OK && after == before + n);
                Check(value == Decode(content, before, n, order));
                Check((n == 2 ? VBinaryWriterWriteUInt16(writer, static_cast<uint16_t>(value))
                              : VBinaryWriterWriteUInt32(writer, value)) == V_OK);
            } else {
                // A value that is cut short must fail and still use up the remaining bytes: with
                // length 10 and before 8, a 4-byte read ends at position 10.
                Check(result == V_E_END_OF_STREAM && after == (before < length ? length : before));
            }
            break;
        }
        case 4: {
            uint8_t count = 0;
            if (VBinaryReaderReadByte(reader, &count) != V_OK) {
                break;
            }
            // The count byte has been consumed too, so the expected data starts one byte later.
            ++before;
            uint8_t buffer[256];
            const VResult result = VBinaryReaderReadBytes(reader, buffer, count);
            const uint64_t available = before < length ? length - before : 0;
            // A short block read must still deliver what is there: for a count of 200 with 50
            // bytes left, got is 50, the result is end of stream and those 50 bytes are compared.
            const uint64_t got = available < count ? available : count;
            Check(result == (got == count ? V_OK : V_E_END_OF_STREAM));
            Check(got == 0 || std::memcmp(buffer, content.data() + before, got) == 0);
            // Only the first got bytes of the buffer were filled, so no more than those are
            // written.
            Check(VBinaryWriterWrite(writer, buffer, static_cast<uint32_t>(got)) == V_OK);
            break;
        }
        default: {
            uint8_t operand = 0;
            if (VBinaryReaderReadByte(reader, &operand) != V_OK) {
                break;
            }
            ++before;
            // One byte supplies both operands: as a signed number it is the offset, and its bits 3
            // and 4 select the origin. 0xF0 means offset -16 from origin 2, the end.
            const int64_t offset = static_cast<int8_t>(operand);
            const uint32_t origin = (operand >> 3) % 4;
            // The seek goes to the stream itself while the position is asked of the reader, so the
            // two must agree. The 64-bit offset is passed as a low and a high half; -16 becomes
            // 0xFFFFFFF0 and -1.
            const VResult result = VStreamSeek(in, static_cast<uint32_t>(offset),
                                               static_cast<int32_t>(offset >> 32), origin);
            uint64_t after = 0;
            Check(VBinaryReaderGetPosition(reader, &after) == V_OK);
            const int64_t base = origin == 0 ? 0
                                             : (origin == 1 ? static_cast<int64_t>(before)
                                                            : static_cast<int64_t>(length));
            // Origin 3 and targets before the start must be rejected without moving. A target past
            // the end is accepted: operand 0x10 seeks to length + 16, and the next operation read
            // then ends the loop.
            if (origin == 3 || base + offset < 0) {
                Check(result == V_E_ARGUMENT && after == before);
            } else {
                Check(result == V_OK && after == static_cast<uint64_t>(base + offset));
            }
            break;
        }
        }
    }
    VBinaryWriterFree(writer);
    VBinaryReaderFree(reader);
    return 0;
}
