// The TIFF reader: directory chain and tags, then the decoding of strips and tiles into a VImage.
#include "images/VTiffFormat.h"

#include "core/VError.h"
#include "core/VMemory.h"
#include "images/VImageCore.h"
#include "images/VStreamLength.h"

#include <cstring>

namespace {

// Turns a TIFF stream into VImage objects, one directory per call. VTiffFormatCreateState reads
// the header into a state object; VTiffReadNextImage then follows the directory chain through that
// state's NextIfdPosition and list of visited positions. VTiffReadImage gathers the tags of one
// directory, has its layout checked, and leaves MakeImage to pick a pixel format, create the image
// and call VTiffDecodeStrip for each strip or tile. All of them share the state's one reader and
// its position, so an entry reader that jumps to a value elsewhere must come back to the end of
// its 4-byte field before the next entry is read.
constexpr uint32_t kTypeByte = 1;
constexpr uint32_t kTypeAscii = 2;
constexpr uint32_t kTypeShort = 3;
constexpr uint32_t kTypeLong = 4;
constexpr uint32_t kTypeRational = 5;
constexpr uint32_t kTypeSByte = 6;
constexpr uint32_t kTypeSShort = 8;
constexpr uint32_t kTypeSRational = 10;
constexpr uint32_t kTypeFloat = 11;
constexpr uint32_t kTypeDouble = 12;

// CheckSupport lets through these three codes. VTiffDecodeStrip and CompressedWorkSize treat a
// code that is neither 1 nor 5 as PackBits, so a further scheme has to be added in all three
// places.
constexpr uint32_t kCompressionNone = 1;
constexpr uint32_t kCompressionLzw = 5;
constexpr uint32_t kCompressionPackBits = 32773;

// Bytes of one value of an entry type; 0 for a type outside 1..12.
uint32_t TypeSize(uint32_t type) {
    switch (type) {
    case 1:
    case 2:
    case 6:
    case 7:
        return 1;
    case 3:
    case 8:
        return 2;
    case 4:
    case 9:
    case 11:
        return 4;
    case 5:
    case 10:
    case 12:
        return 8;
    default:
        return 0;
    }
}

// A narrower type is accepted where its values fit the expected one: SHORT and BYTE for LONG (4),
// FLOAT for DOUBLE (12). An expected type without a case of its own must match exactly, so a
// RATIONAL has to be a RATIONAL.
bool TypeAccepted(int32_t expected, uint32_t type) {
    switch (expected) {
    case 3:
        return type == 3 || type == 1;
    case 4:
        return type == 4 || type == 3 || type == 1;
    case 8:
        return type == 8 || type == 1 || type == 6;
    case 9:
        return type == 9 || type == 3 || type == 8 || type == 1 || type == 6;
    case 12:
        return type == 12 || type == 11;
    default:
        return type == static_cast<uint32_t>(expected);
    }
}

VResult SetPosition(VBinaryReader* reader, uint64_t position) {
    if (position > static_cast<uint64_t>(INT64_MAX)) {
        // No stream reaches that far: reading there is reading past the end.
        return VErrorFail(V_E_END_OF_STREAM);
    }
    // The position goes in as two 32-bit halves, low half first: 0x100000010 becomes 0x10 and 1.
    // The limit above keeps the high half from turning negative.
    return VBinaryReaderSetPosition(reader, static_cast<uint32_t>(position),
                                    static_cast<int32_t>(position >> 32));
}

// -15 unless size bytes lie in the stream from position on; keeps sizes taken from the file
// from reaching an allocator when the file cannot hold them.
VResult CheckAvailable(VBinaryReader* reader, uint64_t position, uint64_t size) {
    uint64_t length = 0;
    const VResult result = VStreamGetLength(reader->hStream, &length);
    if (V_FAILED(result)) {
        return result;
    }
    // Written as a subtraction because position + size could wrap around. With a length of 100 and
    // a position of 90, a size of 20 is compared with the 10 bytes left and refused.
    if (position > length || size > length - position) {
        return VErrorFail(V_E_END_OF_STREAM);
    }
    return V_OK;
}

// Reads the bytes and drops them. The count may be at most 4, the size of the buffer, which is
// enough for what remains of an entry's value field.
VResult Skip(VBinaryReader* reader, uint32_t count) {
    uint8_t buffer[4];
    return count == 0 ? V_OK : VBinaryReaderRead(reader, buffer, count);
}

// Byte order 1 is big-endian ("MM"), any other value little-endian. The bytes 00 00 01 02 give 258
// in the first case and 0x02010000 in the second.
uint32_t DecodeU32(const uint8_t* p, uint32_t byteOrder) {
    return byteOrder == 1
               ? (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]
               : (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

// Takes sizes 1, 2 and 4; whatever is not 1 or 2 is read as four bytes.
uint32_t DecodeUnsigned(const uint8_t* p, uint32_t size, uint32_t byteOrder) {
    if (size == 1) {
        return p[0];
    }
    if (size == 2) {
        return byteOrder == 1 ? (uint32_t{p[0]} << 8) | p[1] : (uint32_t{p[1]} << 8) | p[0];
    }
    return DecodeU32(p, byteOrder);
}

// Reverses each size-byte element of the block, in place (size 2, 4 or 8).
void SwapElements(uint8_t* data, uint64_t count, uint32_t size) {
    for (uint64_t i = 0; i < count; ++i) {
        uint8_t* e = data + i * size;
        // The two indexes walk towards each other and swap until they meet: for size 4, bytes 0
        // and 3, then 1 and 2.
        for (uint32_t a = 0, b = size - 1; a < b; ++a, --b) {
            const uint8_t t = e[a];
            e[a] = e[b];
            e[b] = t;
        }
    }
}

// The value field of an entry: the 4 raw bytes, and where a value longer than 4 bytes lies.
// With size > 4 the reader is moved to the value and *pReturn is the next entry's start.
VResult LocateValue(VBinaryReader* reader, uint64_t base, uint64_t size, bool forceOffset,
                    uint8_t field[4], bool* pAtOffset, uint64_t* pReturn) {
    // Fetched as raw bytes, since they are either packed values or an offset, and which of the two
    // depends on the size.
    VResult result = VBinaryReaderRead(reader, field, 4);
    if (V_FAILED(result)) {
        return result;
    }
    *pAtOffset = size > 4 || (forceOffset && size > 0); // nothing to fetch for 0 bytes
    // The value sits in the field itself. The reader already stands at the next entry, so pReturn
    // is left unset and the caller must not seek to it.
    if (!*pAtOffset) {
        return V_OK;
    }
    // Must be taken before the jump below; it is the way back to the directory.
    result = VBinaryReaderGetPosition(reader, pReturn);
    if (V_FAILED(result)) {
        return result;
    }
    // Offsets may point anywhere, before the directory too; the value must still lie inside
    // the stream.
    const uint64_t position = base + DecodeU32(field, reader->byteOrder);
    // Checked here, before the callers allocate, so a huge count in a small file fails without a
    // large allocation.
    result = CheckAvailable(reader, position, size);
    if (V_FAILED(result)) {
        return result;
    }
    return SetPosition(reader, position);
}

// Bit i moves to bit 7 - i, so 0x01 becomes 0x80 and 0x16 becomes 0x68.
constexpr uint8_t ReverseBits(uint32_t v) {
    uint32_t r = 0;
    for (int i = 0; i < 8; ++i) {
        r |= ((v >> i) & 1) << (7 - i);
    }
    return static_cast<uint8_t>(r);
}

// Filled by a constexpr constructor, so the table is a constant and needs no setup at run time.
struct BitReverseTable {
    uint8_t Values[256];
    constexpr BitReverseTable() : Values() {
        for (uint32_t i = 0; i < 256; ++i) {
            Values[i] = ReverseBits(i);
        }
    }
};
constexpr BitReverseTable kBitReverse;

} // namespace

// The table has 256 entries, indexed by the byte to reverse. It has static storage, so callers
// must not free it.
const uint8_t* VTiffGetBitReverseTable() {
    return kBitReverse.Values;
}

// Frees the values but not the entry, which belongs to the caller. The pointer is cleared so that
// a second call does not free the same block again.
void VTiffEntryFree(VTiffEntry* entry) {
    if (entry != nullptr) {
        VFree(entry->Values);
        entry->Values = nullptr;
        entry->Count = 0;
        entry->Type = 0;
    }
}

// --- State ---

VResult VTiffFormatCreateState(VStream* stream, void** ppState) {
    VErrorClear();
    if (stream == nullptr || ppState == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    VTiffReaderState* state = nullptr;
    // Zero-filled, so a member not yet set is null when a failure further down hands the state to
    // VTiffFormatFreeState.
    VResult result = VCAllocArray<VTiffReaderState>(1, &state);
    if (V_FAILED(result)) {
        return result;
    }
    uint16_t version = 0;
    uint32_t offset = 0;
    int32_t first = -1;
    int32_t second = -1;
    // Taken before the first header byte is read. Offsets in the file count from here, so a TIFF
    // that starts in the middle of a stream still resolves.
    result = VStreamGetPosition(stream, &state->BasePosition);
    if (V_SUCCEEDED(result)) {
        result = VStreamReadByte(stream, &first);
    }
    if (V_SUCCEEDED(result) && first >= 0) {
        result = VStreamReadByte(stream, &second);
    }
    // A value that stayed at -1 means the stream ended inside the byte order mark.
    if (V_SUCCEEDED(result) && (first < 0 || second < 0)) {
        result = VErrorFail(V_E_END_OF_STREAM);
    }
    if (V_SUCCEEDED(result)) {
        // The mark is read byte by byte straight from the stream, because the reader below cannot
        // be created until the byte order is known.
        if (first == 'I' && second == 'I') {
            state->ByteOrder = 0;
        } else if (first == 'M' && second == 'M') {
            state->ByteOrder = 1;
        } else {
            result = VErrorFail(V_E_INVALID_FORMAT);
        }
    }
    if (V_SUCCEEDED(result)) {
        result = VBinaryReaderCreate(stream, 0, state->ByteOrder, &state->Reader);
    }
    if (V_SUCCEEDED(result)) {
        result = VBinaryReaderReadUInt16(state->Reader, &version);
    }
    // 42 must come out in the byte order just chosen; the check therefore also catches a mark that
    // does not match the data after it.
    if (V_SUCCEEDED(result) && version != 42) {
        result = VErrorFail(V_E_INVALID_FORMAT);
    }
    if (V_SUCCEEDED(result)) {
        result = VBinaryReaderReadUInt32(state->Reader, &offset);
    }
    if (V_FAILED(result)) {
        VTiffFormatFreeState(state);
        return result;
    }
    // The first directory is only noted here. VTiffReadNextImage seeks to it, so a bad offset
    // shows up on the first read and not at creation.
    state->NextIfdPosition = state->BasePosition + offset;
    *ppState = state;
    return V_OK;
}

// Accepts null. The reader and the visited list go before the state that holds their pointers.
void VTiffFormatFreeState(void* state) {
    VTiffReaderState* s = static_cast<VTiffReaderState*>(state);
    if (s != nullptr) {
        VBinaryReaderFree(s->Reader);
        VFree(s->Visited);
        VFree(s);
    }
}

// Drops the read flag. At the end of the chain the caller gets V_OK with a null image, and the
// null is what tells the end from a decoded image.
VResult VTiffFormatRead(VStream* stream, void* state, VImage** ppImage,
                        const VImageFormat* format) {
    (void)format;
    uint32_t read = 0;
    return VTiffReadNextImage(stream, state, ppImage, &read);
}

// Sets *pRead to 1 with an image, or to 0 with a null image at the end of the chain. On failure
// both outputs are left as they were, so callers must look at the result first.
VResult VTiffReadNextImage(VStream* stream, void* state, VImage** ppImage, uint32_t* pRead) {
    (void)stream; // the state's reader is over it
    VErrorClear();
    VTiffReaderState* s = static_cast<VTiffReaderState*>(state);
    if (s == nullptr || ppImage == nullptr || pRead == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    // The position is searched for among those already read. If directory A leads to B and B back
    // to A, the third call finds A in the list and ends the chain, where it would otherwise loop
    // forever.
    const uint64_t position = s->NextIfdPosition;
    bool seen = position == kTiffNoIfd;
    for (uint32_t i = 0; !seen && i < s->VisitedCount; ++i) {
        seen = s->Visited[i] == position;
    }
    if (seen) {
        // The end of the chain, or a chain that points back at a directory already read.
        s->NextIfdPosition = kTiffNoIfd;
        *ppImage = nullptr;
        *pRead = 0;
        return V_OK;
    }
    // Grows 8, 16, 32 and so on. If that fails, neither the list nor NextIfdPosition has changed
    // yet, so the same directory is still the next one.
    if (s->VisitedCount == s->VisitedCapacity) {
        const uint32_t capacity = s->VisitedCapacity == 0 ? 8 : s->VisitedCapacity * 2;
        VResult result = VReAllocArray(&s->Visited, capacity);
        if (V_FAILED(result)) {
            return result;
        }
        s->VisitedCapacity = capacity;
    }
    // Recorded before reading: a directory that fails its checks is still part of the chain.
    s->Visited[s->VisitedCount++] = position;
    // Stands as the end of the chain until VTiffReadImage has read the directory's link. A
    // directory that breaks off before its link ends the chain; one that fails later does not, and
    // the next call goes on behind it.
    s->NextIfdPosition = kTiffNoIfd;
    VResult result = SetPosition(s->Reader, position);
    if (V_FAILED(result)) {
        return result;
    }
    result = VTiffReadImage(s, ppImage);
    if (V_FAILED(result)) {
        return result;
    }
    *pRead = 1;
    return V_OK;
}

// --- Entry readers ---

VResult VTiffReadEntryHeader(VBinaryReader* reader, int32_t expectedType, uint32_t expectedCount,
                             uint32_t* pType, uint32_t* pCount) {
    VErrorClear();
    if (reader == nullptr || pType == nullptr || pCount == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    uint16_t type = 0;
    uint32_t count = 0;
    VResult result = VBinaryReaderReadUInt16(reader, &type);
    if (V_FAILED(result)) {
        return result;
    }
    result = VBinaryReaderReadUInt32(reader, &count);
    if (V_FAILED(result)) {
        return result;
    }
    if (expectedType != -1 && !TypeAccepted(expectedType, type)) {
        return VErrorFail(V_E_INVALID_FORMAT);
    }
    if (expectedCount != 0 && count != expectedCount) {
        return VErrorFail(V_E_INVALID_FORMAT);
    }
    *pType = type;
    *pCount = count;
    return V_OK;
}

// Reads one BYTE, SHORT or LONG stored in the entry itself, and leaves the reader at the next
// entry.
VResult VTiffReadUInt(VBinaryReader* reader, uint32_t* pValue) {
    VErrorClear();
    if (pValue == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    uint32_t type = 0;
    uint32_t count = 0;
    VResult result = VTiffReadEntryHeader(reader, kTypeLong, 1, &type, &count);
    if (V_FAILED(result)) {
        return result;
    }
    // Short values sit at the start of the field in either byte order. A big-endian SHORT 5 is
    // stored as 00 05 00 00, which read as a LONG would give 327680; hence a read of the right
    // width and a skip over the padding.
    if (type == kTypeByte) {
        uint8_t value = 0;
        result = VBinaryReaderReadByte(reader, &value);
        if (V_SUCCEEDED(result)) {
            *pValue = value;
            result = Skip(reader, 3);
        }
    } else if (type == kTypeShort) {
        uint16_t value = 0;
        result = VBinaryReaderReadUInt16(reader, &value);
        if (V_SUCCEEDED(result)) {
            *pValue = value;
            result = Skip(reader, 2);
        }
    } else {
        result = VBinaryReaderReadUInt32(reader, pValue);
    }
    return result;
}

// For values that lie elsewhere whatever their size. Hands back the position behind the offset
// field, to which the caller must return once the value is read.
VResult VTiffSeekToValue(VBinaryReader* reader, uint64_t base, uint64_t* pReturnPosition) {
    VErrorClear();
    if (reader == nullptr || pReturnPosition == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    uint32_t offset = 0;
    VResult result = VBinaryReaderReadUInt32(reader, &offset);
    if (V_FAILED(result)) {
        return result;
    }
    result = VBinaryReaderGetPosition(reader, pReturnPosition);
    if (V_FAILED(result)) {
        return result;
    }
    return SetPosition(reader, base + offset);
}

// Gives the numerator in value[0] and the denominator in value[1], undivided. A denominator of 0
// passes here and is dealt with in Resolution.
VResult VTiffReadRational(VBinaryReader* reader, uint64_t base, uint32_t value[2]) {
    VErrorClear();
    if (value == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    uint32_t type = 0;
    uint32_t count = 0;
    uint64_t back = 0;
    VResult result = VTiffReadEntryHeader(reader, kTypeRational, 1, &type, &count);
    if (V_SUCCEEDED(result)) {
        result = VTiffSeekToValue(reader, base, &back);
    }
    uint32_t numerator = 0;
    uint32_t denominator = 0;
    if (V_SUCCEEDED(result)) {
        result = VBinaryReaderReadUInt32(reader, &numerator);
    }
    if (V_SUCCEEDED(result)) {
        result = VBinaryReaderReadUInt32(reader, &denominator);
    }
    if (V_SUCCEEDED(result)) {
        // The way back to the directory is part of success: value is written only after it, so a
        // failed call leaves the caller's defaults alone.
        result = SetPosition(reader, back);
    }
    if (V_SUCCEEDED(result)) {
        value[0] = numerator;
        value[1] = denominator;
    }
    return result;
}

// Reads an array of BYTE, SHORT or LONG values and widens each to 32 bits. On success the caller
// owns the block and frees it; an entry with a count of 0 gives a null pointer. On failure the
// outputs are not touched.
VResult VTiffReadUIntArray(VBinaryReader* reader, uint64_t base, uint32_t expectedCount,
                           uint32_t** pValues, uint32_t* pCount) {
    VErrorClear();
    if (pValues == nullptr || pCount == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    uint32_t type = 0;
    uint32_t count = 0;
    VResult result = VTiffReadEntryHeader(reader, kTypeLong, expectedCount, &type, &count);
    if (V_FAILED(result)) {
        return result;
    }
    const uint32_t size = TypeSize(type);
    // Multiplied in 64 bits, so that the true size is held against the stream: 0x40000001 LONGs
    // would wrap to 4 bytes in 32 bits and look like a value stored in the field.
    const uint64_t bytes = uint64_t{count} * size;
    uint8_t field[4];
    bool atOffset = false;
    uint64_t back = 0;
    result = LocateValue(reader, base, bytes, false, field, &atOffset, &back);
    if (V_FAILED(result)) {
        return result;
    }
    uint32_t* values = nullptr;
    if (count != 0) {
        // Holds four bytes per value even when the file's values are narrower, which leaves room
        // to widen them in the same block.
        result = VAllocArray(count, &values);
        if (V_FAILED(result)) {
            return result;
        }
    }
    uint8_t* raw = reinterpret_cast<uint8_t*>(values);
    if (atOffset) {
        result = VBinaryReaderRead(reader, raw, static_cast<uint32_t>(bytes));
        if (V_SUCCEEDED(result)) {
            result = SetPosition(reader, back);
        }
    } else if (bytes != 0) {
        std::memcpy(raw, field, bytes);
    }
    if (V_FAILED(result)) {
        VFree(values);
        return result;
    }
    // Widen in place from the last value down: value i is written over raw bytes at or after
    // its own, which belong to values already widened.
    for (uint32_t i = count; i-- > 0;) {
        // Three SHORTs fill raw bytes 0 to 5. Value 2 is read from bytes 4-5 and written to 8-11,
        // value 1 from 2-3 to 4-7, value 0 from 0-1 to 0-3. Going upwards, writing value 0 would
        // destroy value 1 before it was read.
        values[i] = DecodeUnsigned(raw + uint64_t{i} * size, size, reader->byteOrder);
    }
    *pValues = values;
    *pCount = count;
    return V_OK;
}

// Reads an entry of whatever type, with its values turned to little-endian order. The previous
// content of entry is overwritten and not freed, so it must own no values; the new ones are freed
// with VTiffEntryFree.
VResult VTiffReadEntry(VBinaryReader* reader, uint64_t base, VTiffEntry* entry) {
    VErrorClear();
    uint32_t type = 0;
    uint32_t count = 0;
    VResult result = VTiffReadEntryHeader(reader, -1, 0, &type, &count);
    if (V_FAILED(result)) {
        return result;
    }
    // Without an entry the values are not wanted, so the field is passed over unread and an offset
    // in it is never followed. This is how unknown and repeated tags are skipped.
    if (entry == nullptr) {
        return Skip(reader, 4);
    }
    const uint32_t size = TypeSize(type);
    // The size of an unknown type's values cannot be worked out, so the entry keeps its type and
    // count with null Values, and reading goes on.
    if (size == 0) {
        entry->Type = type;
        entry->Count = count;
        entry->Values = nullptr;
        return Skip(reader, 4);
    }
    const uint64_t bytes = uint64_t{count} * size;
    uint8_t field[4];
    bool atOffset = false;
    uint64_t back = 0;
    const bool rational = type == kTypeRational || type == kTypeSRational;
    result = LocateValue(reader, base, bytes, rational, field, &atOffset, &back);
    if (V_FAILED(result)) {
        return result;
    }
    uint8_t* values = nullptr;
    // One byte more for ASCII's terminator; never a 0-byte block.
    result = VCAllocArray<uint8_t>(bytes + 1, &values);
    if (V_FAILED(result)) {
        return result;
    }
    if (atOffset) {
        result = VBinaryReaderRead(reader, values, static_cast<uint32_t>(bytes));
        if (V_SUCCEEDED(result)) {
            result = SetPosition(reader, back);
        }
    } else if (bytes != 0) {
        std::memcpy(values, field, bytes);
    }
    if (V_FAILED(result)) {
        VFree(values);
        return result;
    }
    // A rational is two separate 32-bit numbers, so its halves are swapped one by one; reversing
    // all 8 bytes would also exchange numerator and denominator. One-byte types need nothing.
    if (reader->byteOrder == 1) {
        if (size == 2 || size == 4 || type == kTypeDouble) {
            SwapElements(values, count, size);
        } else if (rational) {
            SwapElements(values, uint64_t{count} * 2, 4);
        }
    }
    if (type == kTypeAscii) {
        // values[bytes] is the 0 added when the text lacks its own.
        const uint64_t total = (bytes != 0 && values[bytes - 1] == 0) ? bytes : bytes + 1;
        // For ASCII the count turns from bytes into strings by counting the zeros. "ab", 0, "cd"
        // is 5 bytes without a last zero, so the added one is included and the count becomes 2;
        // with its own zero at the end the text gives 2 as well.
        uint32_t strings = 0;
        for (uint64_t i = 0; i < total; ++i) {
            strings += values[i] == 0 ? 1 : 0;
        }
        count = strings;
    }
    entry->Type = type;
    entry->Count = count;
    entry->Values = values;
    return V_OK;
}

// --- Decoders ---

namespace {

// A table string is stored as a link to its prefix plus one byte, so adding one takes constant
// time. If code 258 is "AB", it holds length 2, last byte B, first byte A and prefix 65.
struct LzwEntry {
    uint16_t Length; // of the string
    uint8_t Last;    // last byte of the string
    uint8_t First;   // first byte, kept so that adding a string needs no walk
    uint16_t Prefix; // code of the string without its last byte; 257 for none
};

} // namespace

// Decodes TIFF's LZW variant, with codes sent from the highest bit down. It returns V_OK for
// damaged or short input too and leaves the rest of the destination as it was, so the caller has
// to fill the buffer beforehand.
VResult VTiffLzwDecode(const uint8_t* source, uint32_t sourceLength, uint8_t* destination,
                       uint32_t destinationLength) {
    VErrorClear();
    if (destination == nullptr || destinationLength == 0) {
        return V_OK;
    }
    if (source == nullptr) {
        sourceLength = 0;
    }
    LzwEntry table[4096];
    // The single bytes stay valid for the whole run; a Clear does not have to rebuild them.
    // Entries 256 and 257 are left unset because those codes are caught before the table is read.
    for (uint32_t i = 0; i < 256; ++i) {
        table[i] = {1, static_cast<uint8_t>(i), static_cast<uint8_t>(i), 257};
    }
    uint32_t nextCode = 258;
    uint32_t codeLength = 9;
    // The last code written, or -1 at the start and after a Clear, when there is no string yet to
    // extend.
    int32_t previous = -1;
    const uint64_t totalBits = uint64_t{sourceLength} * 8;
    uint64_t bitPosition = 0;
    uint32_t out = 0;

    // Adds previous's string plus one byte as the next code. Past code 4095 no more strings are
    // added: the table holds 4096 codes and the encoder should have sent a Clear.
    auto add = [&](uint32_t prefix, uint8_t last) {
        if (nextCode >= 4096) {
            return;
        }
        table[nextCode] = {static_cast<uint16_t>(table[prefix].Length + 1), last,
                           table[prefix].First, static_cast<uint16_t>(prefix)};
        // The width for the next code follows from the one just added. Once 510 is in the table 10
        // bits are read, though 511 would still fit in 9; the same happens at 1022 and 2046.
        const uint32_t k = nextCode++;
        // The code length grows one code early, as TIFF encoders do.
        codeLength = k >= 2046 ? 12 : k >= 1022 ? 11 : k >= 510 ? 10 : 9;
    };
    // Following the prefixes yields the string from its end, so it is written backwards into its
    // place. The caller must have checked that the whole string fits.
    auto write = [&](uint32_t code) {
        const uint32_t length = table[code].Length;
        uint32_t c = code;
        for (uint32_t i = length; i-- > 0;) {
            destination[out + i] = table[c].Last;
            c = table[c].Prefix;
        }
        out += length;
    };

    while (out < destinationLength) {
        if (bitPosition + codeLength > totalBits) {
            break; // out of input: counts as EndOfInformation
        }
        uint32_t code = 0;
        // Both the position and the width are counted in bits, since codes cross byte borders.
        // With 9-bit codes the byte 0x80 and the top bit 0 of the next one make 256, a Clear.
        for (uint32_t i = 0; i < codeLength; ++i, ++bitPosition) {
            const uint32_t bit = (source[bitPosition >> 3] >> (7 - (bitPosition & 7))) & 1;
            code = (code << 1) | bit;
        }
        if (code == 257) {
            break;
        }
        if (code == 256) {
            // The table is emptied merely by moving nextCode back: entries at or above it are not
            // read until they have been written again.
            codeLength = 9;
            nextCode = 258;
            previous = -1;
            continue;
        }
        if (code < nextCode) {
            // A string that does not fit is left out as a whole, not cut. CompressedWorkSize
            // relies on this when it adds room for one more string.
            if (table[code].Length > destinationLength - out) {
                break;
            }
            write(code);
            // The new string is the previous one plus the first byte of this one. The first code
            // after a Clear adds nothing, because there is no previous string.
            if (previous >= 0) {
                add(static_cast<uint32_t>(previous), table[code].First);
            }
            previous = static_cast<int32_t>(code);
        } else if (code == nextCode && previous >= 0) {
            // The code names the string that is about to be added, which can only be the previous
            // one plus its own first byte. Codes 65, 258 at the start give "A" and then "AA"; the
            // entry has to exist before it can be written.
            add(static_cast<uint32_t>(previous), table[previous].First);
            // If the table was full, nothing was added and the code still has no entry to write.
            if (code >= nextCode || table[code].Length > destinationLength - out) {
                break;
            }
            write(code);
            previous = static_cast<int32_t>(code);
        } else {
            break; // a code that no encoder could have sent
        }
    }
    return V_OK;
}

// Expands PackBits runs. A run that is cut short or does not fit ends the decoding with V_OK and
// is not written in part, so here too the destination should be filled beforehand.
VResult VPackBitsDecode(const uint8_t* source, uint32_t sourceLength, uint8_t* destination,
                        uint32_t destinationLength) {
    VErrorClear();
    uint64_t in = 0;
    uint64_t out = 0;
    while (in < sourceLength) {
        // The header byte is signed. 02 is followed by 3 bytes to copy; FE is -2 and repeats the
        // next byte 3 times; -128 writes nothing and takes no further byte.
        const int32_t header = static_cast<int8_t>(source[in++]);
        if (header >= 0) {
            const uint32_t n = static_cast<uint32_t>(header) + 1;
            // Tested before the copy, in 64 bits, so neither sum can wrap around.
            if (in + n > sourceLength || out + n > destinationLength) {
                break;
            }
            const VResult result = VCopyMemory(destination + out, source + in, n);
            if (V_FAILED(result)) {
                return result;
            }
            in += n;
            out += n;
        } else if (header != -128) {
            // Headers -1 to -127 give 2 to 128 repeats, and the byte to repeat must still be in
            // the input.
            const uint32_t n = static_cast<uint32_t>(1 - header);
            if (in >= sourceLength || out + n > destinationLength) {
                break;
            }
            const VResult result = VFillMemory(destination + out, source[in], n);
            if (V_FAILED(result)) {
                return result;
            }
            in += 1;
            out += n;
        }
    }
    return V_OK;
}

namespace {

// Row and segment sizes of a segment of the given width and height with bitsPerPixel bits per
// pixel; -13 when either passes 32 bits. A tile row can reach 2^35 bytes: the row is tested
// before it is multiplied by the rows.
VResult SegmentSize(uint64_t bitsPerPixel, uint32_t segmentWidth, uint32_t segmentHeight,
                    uint64_t* pRowBytes, uint64_t* pSegmentSize) {
    // Rows are padded to whole bytes: 10 pixels of 1 bit take 2 bytes, 100 pixels of 24 bits take
    // 300.
    const uint64_t rowBytes = (bitsPerPixel * segmentWidth + 7) / 8;
    if (rowBytes > UINT32_MAX) {
        return VErrorFail(V_E_INVALID_FORMAT);
    }
    // Both factors are below 2^32, so the 64-bit product cannot wrap before it is tested.
    const uint64_t segmentSize = rowBytes * segmentHeight;
    if (segmentSize > UINT32_MAX) {
        return VErrorFail(V_E_INVALID_FORMAT);
    }
    *pRowBytes = rowBytes;
    *pSegmentSize = segmentSize;
    return V_OK;
}

// The bytes a segment takes in the file: an uncompressed segment's byte count must be its size
// (0 stands for it), else -13; a compressed one's is as stated.
VResult SegmentByteCount(bool compressed, uint64_t segmentSize, uint32_t* pByteCount) {
    if (!compressed) {
        if (*pByteCount == 0) {
            *pByteCount = static_cast<uint32_t>(segmentSize);
        } else if (*pByteCount != segmentSize) {
            return VErrorFail(V_E_INVALID_FORMAT);
        }
    }
    return V_OK;
}

// The work buffer of a compressed segment: the smaller of the segment, what byteCount bytes
// can expand to, and the rows the image takes from the segment, rounded up to whole rows.
// An LZW code has at least 9 bits and writes a string of fewer than 4096 bytes; a PackBits
// run of 2 bytes writes at most 128. The decoders stop before a string or run that does not
// fit, so the buffer also keeps room for one string past the rows taken, so that the bytes
// that land in the image are exactly those a buffer of the whole segment would hold.
uint64_t CompressedWorkSize(uint32_t compression, uint32_t byteCount, uint64_t rowBytes,
                            uint32_t rows, uint64_t segmentSize) {
    const bool lzw = compression == kCompressionLzw;
    const uint64_t longest = lzw ? 4096 : 128;
    const uint64_t expanded =
        lzw ? uint64_t{byteCount} * 8 / 9 * longest : uint64_t{byteCount} / 2 * longest;
    // For LZW with rows of 300 bytes, 10 rows taken and a tile of 30000 bytes, this is 3000 + 4096
    // = 7096. 90 packed bytes hold at most 80 codes and could expand to 327680, so 7096 stands.
    uint64_t size = rowBytes * rows + longest;
    if (expanded < size) {
        size = expanded;
    }
    // Continues the example: 7096 is rounded up to 24 rows, 7200 bytes. Whole rows are needed
    // because VTiffDecodeStrip divides the size by rowBytes to learn how many rows it has;
    // rowBytes must not be 0.
    size = (size + rowBytes - 1) / rowBytes * rowBytes;
    return size < segmentSize ? size : segmentSize;
}

} // namespace

// Reads one segment from the reader's current position and copies the part at x, y of width by
// rows pixels into the image. The caller seeks first. A tile that hangs over the right or lower
// edge is decoded at its full size while width and rows name the part inside the image.
VResult VTiffDecodeStrip(VBinaryReader* reader, uint32_t byteCount, VImage* image, uint32_t x,
                         uint32_t y, uint32_t width, uint32_t rows, uint32_t segmentWidth,
                         uint32_t segmentHeight, uint32_t samples, const VTiffSample* descriptors,
                         uint32_t plane, uint32_t compression, uint32_t fillOrder,
                         uint32_t predictor) {
    VErrorClear();
    if (reader == nullptr || image == nullptr || descriptors == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    // The first sample's depth is used for all of them, which holds because CheckSupport refuses
    // images whose samples differ.
    const uint64_t b = descriptors[0].BitsPerSample;
    const uint64_t s = plane == kTiffChunky ? samples : 1;
    uint64_t rowBytes = 0;
    uint64_t segmentSize = 0;
    VResult result = SegmentSize(b * s, segmentWidth, segmentHeight, &rowBytes, &segmentSize);
    if (V_FAILED(result)) {
        return result;
    }
    const uint64_t copyBytes = (s * b * width + 7) / 8;
    // Exact when x falls on a byte border. Strips start at 0 and tile widths are multiples of 16,
    // so even 1-bit tiles start on one: x = 16 gives byte 2.
    const uint64_t dstOffset = (s * b * x) / 8;
    // Interleaved samples all go into plane 0; otherwise the plane number is also the index of the
    // image plane.
    const uint32_t planeIndex = plane == kTiffChunky ? 0 : plane;
    // The part of the segment copied must lie inside the segment and inside the image plane.
    if (width > segmentWidth || rows > segmentHeight || planeIndex >= V_IMAGE_MAX_PLANES ||
        image->Planes[planeIndex] == nullptr || uint64_t{x} + width > image->Width ||
        uint64_t{y} + rows > image->Height || dstOffset + copyBytes > image->Stride) {
        return VErrorFail(V_E_INVALID_FORMAT);
    }
    uint64_t position = 0;
    result = VBinaryReaderGetPosition(reader, &position);
    if (V_FAILED(result)) {
        return result;
    }
    // Uncompressed data is read straight into the work buffer. Compressed data goes through a
    // second buffer, packed, and is expanded into work.
    const bool compressed = compression != kCompressionNone;
    result = SegmentByteCount(compressed, segmentSize, &byteCount);
    if (V_FAILED(result)) {
        return result;
    }
    // The bytes must be in the stream before a buffer is made for them.
    result = CheckAvailable(reader, position, byteCount);
    if (V_FAILED(result)) {
        return result;
    }
    // Zero-filled, so that damaged compressed data leaves zeros rather than old memory. For
    // compressed data it holds no more than the data can expand to, nor more than the rows
    // the image takes from the segment; the rows past it are zeros.
    const uint64_t workSize =
        compressed ? CompressedWorkSize(compression, byteCount, rowBytes, rows, segmentSize)
                   : segmentSize;
    uint8_t* work = nullptr;
    result = VCAllocArray<uint8_t>(workSize, &work);
    if (V_FAILED(result)) {
        return result;
    }
    uint8_t* packed = nullptr;
    uint8_t* data = work;
    if (compressed && byteCount != 0) {
        result = VAllocArray<uint8_t>(byteCount, &packed);
        data = packed;
    }
    if (V_SUCCEEDED(result) && byteCount != 0) {
        result = VBinaryReaderRead(reader, data, byteCount);
    }
    // The bits are reversed in the bytes as stored, hence before decompression: LZW codes and
    // PackBits headers are reversed too.
    if (V_SUCCEEDED(result) && fillOrder == 2) {
        const uint8_t* reverse = VTiffGetBitReverseTable();
        for (uint32_t i = 0; i < byteCount; ++i) {
            data[i] = reverse[data[i]];
        }
    }
    if (V_SUCCEEDED(result) && compressed) {
        // The casts keep the value: workSize never exceeds segmentSize, which SegmentSize holds to
        // 32 bits.
        result = compression == kCompressionLzw
                     ? VTiffLzwDecode(packed, byteCount, work, static_cast<uint32_t>(workSize))
                     : VPackBitsDecode(packed, byteCount, work, static_cast<uint32_t>(workSize));
    }
    VFree(packed);
    if (V_FAILED(result)) {
        VFree(work);
        return result;
    }
    // May be fewer than the rows wanted, when so few packed bytes cannot expand that far.
    const uint64_t workRows = workSize / rowBytes;
    // Little-endian 16-bit samples are used as they are; big-endian ones are swapped row by row
    // below.
    const bool swap = b == 16 && reader->byteOrder == 1;
    const uint64_t rowSamples = s * width;
    uint8_t* dst =
        static_cast<uint8_t*>(image->Planes[planeIndex]) + dstOffset + uint64_t{y} * image->Stride;
    for (uint32_t r = 0; r < rows; ++r) {
        // Rows past the work buffer are cleared in the image, the same result as reading them from
        // a zero-filled buffer of full size.
        if (r >= workRows) {
            std::memset(dst + uint64_t{r} * image->Stride, 0, copyBytes);
            continue;
        }
        uint8_t* row = work + uint64_t{r} * rowBytes;
        // Comes before the predictor, whose additions need real 16-bit values: a carry between the
        // two bytes would go the wrong way in swapped data.
        if (swap) {
            SwapElements(row, rowSamples, 2);
        }
        if (predictor == 2 && b == 8) {
            // Each sample was stored as the difference from the same channel of the pixel to its
            // left. With 3 channels, 10 20 30 1 2 3 becomes 10 20 30 11 22 33. The first pixel
            // stands as it is, sums wrap at 256, and going left to right means the left neighbour
            // is already restored.
            for (uint64_t i = s; i < rowSamples; ++i) {
                row[i] = static_cast<uint8_t>(row[i] + row[i - s]);
            }
        } else if (predictor == 2 && b == 16) {
            for (uint64_t i = s; i < rowSamples; ++i) {
                uint16_t value;
                uint16_t before;
                // Copied through memcpy because row is a byte buffer with no promise of 16-bit
                // alignment to build on.
                std::memcpy(&value, row + 2 * i, 2);
                std::memcpy(&before, row + 2 * (i - s), 2);
                value = static_cast<uint16_t>(value + before);
                std::memcpy(row + 2 * i, &value, 2);
            }
        }
        std::memcpy(dst + uint64_t{r} * image->Stride, row, copyBytes);
    }
    VFree(work);
    return V_OK;
}

// --- Directory ---

namespace {

enum SegmentKind : uint32_t { kNoSegments = 0, kStrips = 1, kTiles = 2 };

// The fields of one directory, with their defaults.
struct Directory {
    uint32_t ImageWidth = 0;
    uint32_t ImageLength = 0;
    VTiffSample* Samples = nullptr;
    uint32_t SampleCount = 0;
    uint32_t Compression = kCompressionNone;
    uint32_t Photometric = 0;
    bool HasPhotometric = false;
    uint32_t FillOrder = 1;
    uint32_t Orientation = 1;
    // The default is larger than an image would be, so without the tag CheckLayout expects one
    // strip for each plane.
    uint32_t RowsPerStrip = 0xFFFFFFFFu;
    uint32_t PlanarConfiguration = 1;
    uint32_t ResolutionUnit = 2;
    uint32_t XResolution[2] = {0, 0};
    uint32_t YResolution[2] = {0, 0};
    uint32_t Predictor = 1;
    uint32_t TileWidth = 0;
    uint32_t TileLength = 0;
    uint32_t* Offsets = nullptr;
    uint32_t* ByteCounts = nullptr;
    uint32_t SegmentCount = 0;
    uint32_t Kind = kNoSegments;
    // Tells counts from the file apart from the zero-filled array that is made along with the
    // offsets.
    bool ByteCountsGiven = false;
    uint32_t ExtraSamplesCount = 0;
    VTiffEntry ColorMap = {};
    VTiffEntry SMinSampleValue = {};
    VTiffEntry SMaxSampleValue = {};
    bool HasColorMap = false;
    bool HasSMin = false;
    bool HasSMax = false;

    // Frees whatever was read on each way out of VTiffReadImage. Pass the directory by reference:
    // a copy would free the same blocks a second time.
    ~Directory() {
        VFree(Samples);
        VFree(Offsets);
        VFree(ByteCounts);
        VTiffEntryFree(&ColorMap);
        VTiffEntryFree(&SMinSampleValue);
        VTiffEntryFree(&SMaxSampleValue);
    }
};

// Replaces the sample list with one entry per bit depth, each set to sample format 1 and no
// extra-sample kind (-1). The old list is freed only once the new one exists, so a failure leaves
// the directory whole.
VResult SetSamples(Directory& d, const uint32_t* bits, uint32_t count) {
    VTiffSample* samples = nullptr;
    const VResult result = VAllocArray(count, &samples);
    if (V_FAILED(result)) {
        return result;
    }
    for (uint32_t i = 0; i < count; ++i) {
        samples[i] = {bits[i], 1, -1};
    }
    VFree(d.Samples);
    d.Samples = samples;
    d.SampleCount = count;
    return V_OK;
}

bool AnyZero(const uint32_t* values, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        if (values[i] == 0) {
            return true;
        }
    }
    return false;
}

// Reads a u32 array and refuses an empty one or one with a 0 value (-13).
VResult ReadNonZeroArray(VBinaryReader* reader, uint64_t base, uint32_t expectedCount,
                         uint32_t** pValues, uint32_t* pCount) {
    VResult result = VTiffReadUIntArray(reader, base, expectedCount, pValues, pCount);
    if (V_FAILED(result)) {
        return result;
    }
    if (*pCount == 0 || AnyZero(*pValues, *pCount)) {
        VFree(*pValues);
        *pValues = nullptr;
        return VErrorFail(V_E_INVALID_FORMAT);
    }
    return V_OK;
}

// Stores one tag's value in the directory and leaves the reader at the next entry. It counts on
// tags arriving in ascending order without repeats, as VTiffReadImage ensures: several cases use
// fields set by lower tags, and the arrays are stored without freeing earlier ones.
VResult ReadTag(VBinaryReader* reader, uint64_t base, uint32_t tag, Directory& d) {
    uint32_t value = 0;
    uint32_t* values = nullptr;
    uint32_t count = 0;
    VResult result = V_OK;
    switch (tag) {
    case 254: // NewSubfileType
    case 255: // SubfileType
        return VTiffReadUInt(reader, &value);
    case 256:
    case 257:
        result = VTiffReadUInt(reader, &value);
        if (V_SUCCEEDED(result) && value == 0) {
            return VErrorFail(V_E_INVALID_FORMAT); // an image has at least one column and row
        }
        (tag == 256 ? d.ImageWidth : d.ImageLength) = value;
        return result;
    case 258: // BitsPerSample: one sample per value
        result = ReadNonZeroArray(reader, base, 0, &values, &count);
        if (V_SUCCEEDED(result)) {
            result = SetSamples(d, values, count);
        }
        VFree(values);
        return result;
    case 259:
        return VTiffReadUInt(reader, &d.Compression);
    case 262:
        result = VTiffReadUInt(reader, &d.Photometric);
        d.HasPhotometric = V_SUCCEEDED(result);
        return result;
    case 266:
        return VTiffReadUInt(reader, &d.FillOrder);
    case 273: // StripOffsets
        result = ReadNonZeroArray(reader, base, 0, &values, &count);
        if (V_FAILED(result)) {
            return result;
        }
        // Zeros stand in until the byte counts arrive in a later tag. SegmentByteCount takes 0 as
        // the full size of an uncompressed segment, so files without counts can still be read.
        result = VCAllocArray(count, &d.ByteCounts);
        if (V_FAILED(result)) {
            VFree(values);
            return result;
        }
        d.Offsets = values;
        d.SegmentCount = count;
        d.Kind = kStrips;
        return V_OK;
    case 274:
        return VTiffReadUInt(reader, &d.Orientation);
    case 277: // SamplesPerPixel
        result = VTiffReadUInt(reader, &value);
        // SampleCount comes from BitsPerSample, tag 258, which has gone by already; without that
        // tag it is 1.
        if (V_SUCCEEDED(result) && value != d.SampleCount) {
            return VErrorFail(V_E_INVALID_FORMAT);
        }
        return result;
    case 278:
        result = VTiffReadUInt(reader, &value);
        if (V_SUCCEEDED(result) && value == 0) {
            return VErrorFail(V_E_INVALID_FORMAT);
        }
        d.RowsPerStrip = value;
        return result;
    case 279: // StripByteCounts
    case 325: // TileByteCounts
        // Byte counts come after the offsets of their kind and match them one for one.
        if (d.Kind == kNoSegments || (tag == 325 && d.Kind != kTiles)) {
            return VErrorFail(V_E_INVALID_FORMAT);
        }
        // The offsets' count is demanded here, so both arrays can be indexed with the same number
        // later.
        result = ReadNonZeroArray(reader, base, d.SegmentCount, &values, &count);
        if (V_FAILED(result)) {
            return result;
        }
        // Removes the zero-filled array made with the offsets.
        VFree(d.ByteCounts);
        d.ByteCounts = values;
        d.ByteCountsGiven = true;
        return V_OK;
    case 282:
        return VTiffReadRational(reader, base, d.XResolution);
    case 283:
        return VTiffReadRational(reader, base, d.YResolution);
    case 284:
        return VTiffReadUInt(reader, &d.PlanarConfiguration);
    case 286:   // XPosition
    case 287: { // YPosition
        // Read and dropped, but a wrong type or an offset past the end still fails the directory.
        uint32_t unused[2];
        return VTiffReadRational(reader, base, unused);
    }
    case 296:
        return VTiffReadUInt(reader, &d.ResolutionUnit);
    case 317:
        return VTiffReadUInt(reader, &d.Predictor);
    case 320:
        result = VTiffReadEntry(reader, base, &d.ColorMap);
        d.HasColorMap = V_SUCCEEDED(result);
        return result;
    case 322:
    case 323:
        result = VTiffReadUInt(reader, &value);
        if (V_SUCCEEDED(result) && (value == 0 || value % 16 != 0)) {
            return VErrorFail(V_E_INVALID_FORMAT); // tile sides are multiples of 16
        }
        (tag == 322 ? d.TileWidth : d.TileLength) = value;
        return result;
    case 324: // TileOffsets
        if (d.Kind != kNoSegments) {
            return VErrorFail(V_E_INVALID_FORMAT); // strips and tiles at once
        }
        result = ReadNonZeroArray(reader, base, 0, &values, &count);
        if (V_FAILED(result)) {
            return result;
        }
        result = VCAllocArray(count, &d.ByteCounts);
        if (V_FAILED(result)) {
            VFree(values);
            return result;
        }
        d.Offsets = values;
        d.SegmentCount = count;
        d.Kind = kTiles;
        return V_OK;
    case 338: // ExtraSamples: the kinds of the last samples
        result = VTiffReadUIntArray(reader, base, 0, &values, &count);
        if (V_FAILED(result)) {
            return result;
        }
        // Must precede the loop below, where the index would otherwise go below zero.
        if (count > d.SampleCount) {
            VFree(values);
            return VErrorFail(V_E_INVALID_FORMAT);
        }
        // The kinds belong to the last samples: with 4 samples and 1 kind, the index is 4 - 1 + 0
        // = 3, the channel after the three colours.
        for (uint32_t i = 0; i < count; ++i) {
            d.Samples[d.SampleCount - count + i].ExtraSamples = static_cast<int32_t>(values[i]);
        }
        d.ExtraSamplesCount = count;
        VFree(values);
        return V_OK;
    case 339: // SampleFormat, one per sample
        result = VTiffReadUIntArray(reader, base, d.SampleCount, &values, &count);
        if (V_FAILED(result)) {
            return result;
        }
        for (uint32_t i = 0; i < count && i < d.SampleCount; ++i) {
            d.Samples[i].SampleFormat = values[i];
        }
        VFree(values);
        return V_OK;
    case 340:
        result = VTiffReadEntry(reader, base, &d.SMinSampleValue);
        d.HasSMin = V_SUCCEEDED(result);
        return result;
    case 341:
        result = VTiffReadEntry(reader, base, &d.SMaxSampleValue);
        d.HasSMax = V_SUCCEEDED(result);
        return result;
    default:
        return VTiffReadEntry(reader, base, nullptr);
    }
}

// Rounds up, in 64 bits so that the sum cannot wrap: 100 rows in strips of 30 make 129 / 30 = 4
// strips.
uint32_t CeilDiv(uint32_t a, uint32_t b) {
    return static_cast<uint32_t>((uint64_t{a} + b - 1) / b);
}

// The segment table must match the image's layout of strips or tiles.
VResult CheckLayout(const Directory& d, bool* pTiles) {
    // With planar configuration 2 each sample has a full set of segments of its own, listed plane
    // after plane.
    const uint64_t planes = d.PlanarConfiguration == 2 ? d.SampleCount : 1;
    if (!d.ByteCountsGiven && d.Compression != kCompressionNone) {
        return VErrorFail(V_E_INVALID_FORMAT); // compressed segments need their sizes
    }
    // Strip offsets with both tile sides describe tiles; tile offsets always do.
    const bool tiles = d.Kind == kTiles || (d.TileWidth != 0 && d.TileLength != 0);
    uint64_t perPlane = 0;
    if (tiles) {
        if (d.TileWidth == 0 || d.TileLength == 0) {
            return VErrorFail(V_E_INVALID_FORMAT);
        }
        const uint64_t across = d.TileWidth > d.ImageWidth ? 1 : CeilDiv(d.ImageWidth, d.TileWidth);
        const uint64_t down =
            d.TileLength > d.ImageLength ? 1 : CeilDiv(d.ImageLength, d.TileLength);
        perPlane = across * down;
    } else {
        perPlane = d.RowsPerStrip > d.ImageLength ? 1 : CeilDiv(d.ImageLength, d.RowsPerStrip);
    }
    // Exact equality is needed, since GridOf later derives the number of segment rows by dividing
    // SegmentCount. An RGB image of 100 rows in strips of 30 needs 4 offsets when interleaved and
    // 12 when planar.
    if (perPlane * planes != d.SegmentCount) {
        return VErrorFail(V_E_INVALID_FORMAT);
    }
    *pTiles = tiles;
    return V_OK;
}

// Rounds up to the next power of two. The callers pass 1, 2, 4, 8 or 16, for which the result is
// exact, 0 to 4.
uint32_t Log2(uint32_t value) {
    uint32_t n = 0;
    while ((1u << n) < value) {
        ++n;
    }
    return n;
}

// What the directory's image is made of, decided from its fields.
struct Layout {
    VPixelFormat Format = 0;
    bool Indexed = false;
    bool Planar = false;
    bool Signed = false;
    uint32_t EntryBits = 0; // palette entry bits of an indexed image
};

// Turns the directory into a pixel format or refuses it. Unsupported means a variant this reader
// does not decode; invalid format means fields that contradict each other. pLayout is written only
// on success.
VResult CheckSupport(const Directory& d, Layout* pLayout) {
    Layout layout;
    const uint32_t n = d.SampleCount;
    const uint32_t b = d.Samples[0].BitsPerSample;
    const uint32_t sampleFormat = d.Samples[0].SampleFormat;
    if ((d.Compression != kCompressionNone && d.Compression != kCompressionLzw &&
         d.Compression != kCompressionPackBits) ||
        d.Orientation != 1 || (d.FillOrder != 1 && d.FillOrder != 2) ||
        (d.PlanarConfiguration != 1 && d.PlanarConfiguration != 2)) {
        return VErrorFail(V_E_NOT_SUPPORTED);
    }
    // Samples below 8 bits are taken only one to a pixel. A directory without tag 258 still has
    // its initial depth of 0 and is refused here.
    if ((b != 1 && b != 2 && b != 4 && b != 8 && b != 16) || (b < 8 && n != 1)) {
        return VErrorFail(V_E_NOT_SUPPORTED);
    }
    if (sampleFormat == 2) {
        if (b < 8) {
            return VErrorFail(V_E_NOT_SUPPORTED);
        }
        layout.Signed = true;
    } else if (sampleFormat != 1) {
        return VErrorFail(V_E_NOT_SUPPORTED);
    }
    for (uint32_t i = 1; i < n; ++i) {
        if (d.Samples[i].BitsPerSample != b || d.Samples[i].SampleFormat != sampleFormat) {
            return VErrorFail(V_E_NOT_SUPPORTED);
        }
    }
    uint32_t alpha = 0;
    uint32_t colour = n;
    // At most one extra sample is taken, and it must be an alpha channel. It is not counted as a
    // colour, so RGB with alpha has n = 4 and colour = 3.
    if (d.ExtraSamplesCount != 0) {
        if (d.ExtraSamplesCount != 1 || n <= 1) {
            return VErrorFail(V_E_NOT_SUPPORTED);
        }
        const int32_t kind = d.Samples[n - 1].ExtraSamples;
        if (kind == 1) {
            alpha = 2; // associated: premultiplied
        } else if (kind == 2) {
            alpha = 1; // unassociated: straight
        } else {
            return VErrorFail(V_E_NOT_SUPPORTED);
        }
        colour = n - 1;
    }
    const bool extra = d.ExtraSamplesCount != 0;
    uint32_t kind = 0;
    switch (d.Photometric) {
    case 0: // WhiteIsZero
    case 1: // BlackIsZero
        kind = 1;
        // Two samples with no word on the second are read as grey plus premultiplied alpha. The
        // RGB case does the same with a fourth sample.
        if (!extra && n == 2) {
            alpha = 2;
        } else if (colour != 1) {
            return VErrorFail(V_E_INVALID_FORMAT);
        }
        break;
    case 2: // RGB
        kind = 3;
        if (!extra && n == 4) {
            alpha = 2;
        } else if (colour != 3) {
            return VErrorFail(V_E_INVALID_FORMAT);
        }
        break;
    case 3: { // palette
        if (n != 1 || extra || sampleFormat != 1) {
            return VErrorFail(V_E_INVALID_FORMAT);
        }
        // The map needs three values for each possible index: 48 for 4 bits, 768 for 8. MakeImage
        // indexes it on the strength of this check.
        if (!d.HasColorMap || uint64_t{d.ColorMap.Count} != 3 * (uint64_t{1} << b)) {
            return VErrorFail(V_E_INVALID_FORMAT);
        }
        // For a palette image the signedness and depth come from the map's entries and not from
        // the index samples, because the entries are the colours.
        bool entrySigned = false;
        switch (d.ColorMap.Type) {
        case kTypeByte:
            layout.EntryBits = 8;
            break;
        case kTypeShort:
            layout.EntryBits = 16;
            break;
        case kTypeSByte:
            layout.EntryBits = 8;
            entrySigned = true;
            break;
        case kTypeSShort:
            layout.EntryBits = 16;
            entrySigned = true;
            break;
        default:
            return VErrorFail(V_E_NOT_SUPPORTED);
        }
        layout.Indexed = true;
        layout.Signed = entrySigned;
        break;
    }
    default:
        return VErrorFail(V_E_NOT_SUPPORTED);
    }
    // Differencing works on whole bytes; below 8 bits (palette indexes too) it is not decoded.
    if (d.Predictor != 1 && !(d.Predictor == 2 && b >= 8)) {
        return VErrorFail(V_E_NOT_SUPPORTED);
    }
    if (layout.Indexed) {
        // Packs the fields into one number. Indexes of 8 bits into 16-bit unsigned entries give 3,
        // 3 << 12, 4 << 20 and 4 << 24, together 0x04403003. The 1 added to the index depth keeps
        // 1-bit indexes from looking like no index at all.
        layout.Format = 3u | (3u << 12) | (uint32_t{layout.Signed} << 16) |
                        (Log2(layout.EntryBits) << 20) | ((Log2(b) + 1) << 24);
    } else {
        // A single sample in planar layout is the same as interleaved, so the format is not marked
        // planar.
        layout.Planar = d.PlanarConfiguration == 2 && n > 1;
        // Interleaved 8-bit RGB without alpha gives 3, 3 << 12 and 3 << 20, together 0x00303003.
        layout.Format = kind | (alpha << 8) | (n << 12) | (uint32_t{layout.Signed} << 16) |
                        (Log2(b) << 20) | (uint32_t{layout.Planar} << 28);
    }
    *pLayout = layout;
    return V_OK;
}

// The SMin/SMaxSampleValue entry must hold one value per sample of a type that fits them.
VResult CheckSampleValues(const VTiffEntry& entry, const Layout& layout, uint32_t n, uint32_t b) {
    if (layout.Indexed) {
        // One value for one index sample cannot describe a palette entry of three channels.
        return VErrorFail(V_E_INVALID_FORMAT);
    }
    if (entry.Count != n) {
        return VErrorFail(V_E_INVALID_FORMAT);
    }
    // The entry's type must have the width and sign of the samples, because MakeImage hands its
    // raw values on together with the format. Samples below 8 bits use BYTE.
    switch (entry.Type) {
    case kTypeByte:
        return !layout.Signed && b <= 8 ? V_OK : VErrorFail(V_E_INVALID_FORMAT);
    case kTypeShort:
        return !layout.Signed && b == 16 ? V_OK : VErrorFail(V_E_INVALID_FORMAT);
    case kTypeSByte:
        return layout.Signed && b == 8 ? V_OK : VErrorFail(V_E_INVALID_FORMAT);
    case kTypeSShort:
        return layout.Signed && b == 16 ? V_OK : VErrorFail(V_E_INVALID_FORMAT);
    case kTypeFloat:
    case kTypeDouble:
        return VErrorFail(V_E_NOT_SUPPORTED);
    default:
        return VErrorFail(V_E_INVALID_FORMAT); // LONG and SLONG would need 32-bit samples
    }
}

// Gives dots per inch, or 0 when the unit is neither inch (2) nor centimetre (3) or the
// denominator is 0. 118 per centimetre becomes 118 * 2.54 = 299.72.
float Resolution(uint32_t unit, const uint32_t value[2]) {
    if (value[1] == 0) {
        return 0.0f;
    }
    if (unit == 2) {
        return static_cast<float>(static_cast<double>(value[0]) / value[1]);
    }
    if (unit == 3) {
        return static_cast<float>(value[0]) * 2.54f / static_cast<float>(value[1]);
    }
    return 0.0f;
}

// Segment sizes per plane, across and down (see MakeImage).
struct SegmentGrid {
    uint32_t Planes;
    uint32_t Width;
    uint32_t Height;
    uint32_t Across;
    uint32_t Down;
};

// Used by both CheckSegments and MakeImage, so that they walk the same grid. CheckLayout must have
// passed: it makes sure that the divisors are not 0 and that the division for Down leaves no
// remainder.
SegmentGrid GridOf(const Directory& d, bool tiles) {
    SegmentGrid g;
    g.Planes = d.PlanarConfiguration == 2 ? d.SampleCount : 1;
    g.Width = tiles ? d.TileWidth : d.ImageWidth;
    g.Height = tiles ? d.TileLength : d.RowsPerStrip;
    g.Across = tiles ? CeilDiv(d.ImageWidth, d.TileWidth) : 1;
    g.Down = d.SegmentCount / g.Planes / g.Across;
    return g;
}

// The checks of VTiffDecodeStrip that need no image, on every segment in file order: the
// segment's size (-13), an uncompressed segment's byte count (-13), then whether its bytes are
// in the stream (-15). Run before the image is made, so that a file that cannot hold its
// segments fails with the code it would have failed with later, before the image takes its
// memory.
VResult CheckSegments(VTiffReaderState* state, const Directory& d, bool tiles) {
    uint64_t length = 0;
    bool measured = false;
    VResult result = V_OK;
    const SegmentGrid g = GridOf(d, tiles);
    const uint64_t bits = d.Samples[0].BitsPerSample;
    const uint64_t bitsPerPixel = d.PlanarConfiguration == 2 ? bits : bits * d.SampleCount;
    uint32_t k = 0;
    for (uint32_t p = 0; p < g.Planes; ++p) {
        for (uint32_t r = 0; r < g.Down; ++r) {
            for (uint32_t c = 0; c < g.Across; ++c, ++k) {
                const uint64_t y = uint64_t{r} * g.Height;
                // The last strip or tile row may reach past the image: with 100 rows in strips of
                // 30, the fourth starts at 90 and has 10 rows.
                const uint32_t rows = static_cast<uint32_t>(
                    g.Height < d.ImageLength - y ? g.Height : d.ImageLength - y);
                uint64_t rowBytes = 0;
                uint64_t segmentSize = 0;
                // A tile is stored at full height even at the lower edge, while a strip holds just
                // the rows that are left. MakeImage passes the same heights to VTiffDecodeStrip.
                result = SegmentSize(bitsPerPixel, g.Width, tiles ? g.Height : rows, &rowBytes,
                                     &segmentSize);
                uint32_t byteCount = d.ByteCounts[k];
                if (V_SUCCEEDED(result)) {
                    result = SegmentByteCount(d.Compression != kCompressionNone, segmentSize,
                                              &byteCount);
                }
                // The length is asked for once, and only after the first segment's own checks, so
                // that a bad size is reported ahead of a stream error.
                if (V_SUCCEEDED(result) && !measured) {
                    result = VStreamGetLength(state->Reader->hStream, &length);
                    measured = true;
                }
                if (V_FAILED(result)) {
                    return result;
                }
                const uint64_t position = state->BasePosition + d.Offsets[k];
                if (position > length || byteCount > length - position) {
                    return VErrorFail(V_E_END_OF_STREAM);
                }
            }
        }
    }
    return V_OK;
}

// Makes the image of a directory whose fields and layout have been checked, and decodes its
// segments into it.
VResult MakeImage(VTiffReaderState* state, const Directory& d, bool tiles, VImage** ppImage) {
    Layout layout;
    VResult result = CheckSupport(d, &layout);
    if (V_FAILED(result)) {
        return result;
    }
    const uint32_t n = d.SampleCount;
    const uint32_t b = d.Samples[0].BitsPerSample;
    // The two limits are compared with each other first; each one present is then held against the
    // layout by itself.
    if (d.HasSMin && d.HasSMax &&
        (d.SMinSampleValue.Type != d.SMaxSampleValue.Type ||
         d.SMinSampleValue.Count != d.SMaxSampleValue.Count)) {
        return VErrorFail(V_E_INVALID_FORMAT);
    }
    if (d.HasSMin) {
        result = CheckSampleValues(d.SMinSampleValue, layout, n, b);
        if (V_FAILED(result)) {
            return result;
        }
    }
    if (d.HasSMax) {
        result = CheckSampleValues(d.SMaxSampleValue, layout, n, b);
        if (V_FAILED(result)) {
            return result;
        }
    }
    void* minValue = nullptr;
    void* maxValue = nullptr;
    result = VPixelFormatGetMinValue(&minValue, d.HasSMin ? d.SMinSampleValue.Values : nullptr,
                                     layout.Format);
    if (V_FAILED(result)) {
        return result;
    }
    result = VPixelFormatGetMaxValue(&maxValue, d.HasSMax ? d.SMaxSampleValue.Values : nullptr,
                                     layout.Format);
    if (V_FAILED(result)) {
        VFree(minValue);
        return result;
    }
    if (d.Photometric == 0) {
        // WhiteIsZero: the smallest sample is white, an inverted range.
        void* t = minValue;
        minValue = maxValue;
        maxValue = t;
    }
    const uint32_t paletteLength = layout.Indexed ? 1u << b : 0;
    // When this says no, the segments go unchecked here and the image's creation gives the
    // verdict. Should it succeed all the same, VTiffDecodeStrip makes the same checks for each
    // segment.
    if (VImageReachesPlanes(layout.Format, paletteLength, d.ImageWidth, d.ImageLength)) {
        result = CheckSegments(state, d, tiles);
        if (V_FAILED(result)) {
            VFree(minValue);
            VFree(maxValue);
            return result;
        }
    }
    VImage* image = nullptr;
    result = VImageCreateEx(layout.Format, minValue, maxValue, nullptr, paletteLength, d.ImageWidth,
                            d.ImageLength, 0, Resolution(d.ResolutionUnit, d.XResolution),
                            Resolution(d.ResolutionUnit, d.YResolution), &image);
    VFree(minValue);
    VFree(maxValue);
    if (V_FAILED(result)) {
        return result;
    }
    if (layout.Indexed) {
        const uint32_t entries = paletteLength;
        if (layout.EntryBits == 8) {
            const uint8_t* map = static_cast<const uint8_t*>(d.ColorMap.Values);
            uint8_t* palette = static_cast<uint8_t*>(image->Palette);
            // The file lists all reds, then all greens, then all blues, while the palette keeps
            // the three together. With 256 entries, colour 5 comes from map[5], map[261] and
            // map[517] and lands in palette[15] to palette[17].
            for (uint32_t i = 0; i < entries; ++i) {
                palette[3 * i] = map[i];
                palette[3 * i + 1] = map[entries + i];
                palette[3 * i + 2] = map[2 * entries + i];
            }
        } else {
            // Already in little-endian order, since VTiffReadEntry swapped big-endian SHORTs.
            // Signed entries take this way too, as their bits are copied unchanged.
            const uint16_t* map = static_cast<const uint16_t*>(d.ColorMap.Values);
            uint16_t* palette = static_cast<uint16_t*>(image->Palette);
            for (uint32_t i = 0; i < entries; ++i) {
                palette[3 * i] = map[i];
                palette[3 * i + 1] = map[entries + i];
                palette[3 * i + 2] = map[2 * entries + i];
            }
        }
    }

    const SegmentGrid g = GridOf(d, tiles);
    const uint32_t planes = g.Planes;
    const uint32_t segmentWidth = g.Width;
    const uint32_t segmentHeight = g.Height;
    const uint32_t across = g.Across;
    const uint32_t down = g.Down;
    // Runs through the segment arrays in file order: planes outermost, then rows of segments, then
    // columns. CheckSegments counts in the same order, and the two have to stay alike.
    uint32_t k = 0;
    for (uint32_t p = 0; p < planes && V_SUCCEEDED(result); ++p) {
        for (uint32_t r = 0; r < down && V_SUCCEEDED(result); ++r) {
            for (uint32_t c = 0; c < across && V_SUCCEEDED(result); ++c, ++k) {
                const uint64_t x = uint64_t{c} * segmentWidth;
                const uint64_t y = uint64_t{r} * segmentHeight;
                // Cuts the last column at the image's edge: a 100-pixel row in tiles of 32 has 4
                // tiles, the last starting at 96 with 4 pixels to copy.
                const uint32_t width = static_cast<uint32_t>(
                    segmentWidth < d.ImageWidth - x ? segmentWidth : d.ImageWidth - x);
                const uint32_t rows = static_cast<uint32_t>(
                    segmentHeight < d.ImageLength - y ? segmentHeight : d.ImageLength - y);
                // Segments may lie anywhere and in any order in the file, so each one is sought by
                // its own offset.
                result = SetPosition(state->Reader, state->BasePosition + d.Offsets[k]);
                if (V_SUCCEEDED(result)) {
                    // A strip holds only the rows left.
                    result =
                        VTiffDecodeStrip(state->Reader, d.ByteCounts[k], image,
                                         static_cast<uint32_t>(x), static_cast<uint32_t>(y), width,
                                         rows, segmentWidth, tiles ? segmentHeight : rows, n,
                                         d.Samples, d.PlanarConfiguration == 2 ? p : kTiffChunky,
                                         d.Compression, d.FillOrder, d.Predictor);
                }
            }
        }
    }
    // A half-decoded image is not handed out: one failing segment fails the whole directory.
    if (V_FAILED(result)) {
        VImageFree(image);
        return result;
    }
    *ppImage = image;
    return V_OK;
}

} // namespace

// Reads the directory at the reader's current position, so the caller seeks first. The steps are
// entries, link to the next directory, checks, image; ppImage is set only when all of them
// succeed.
VResult VTiffReadImage(VTiffReaderState* state, VImage** ppImage) {
    VErrorClear();
    if (state == nullptr || ppImage == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    VBinaryReader* reader = state->Reader;
    const uint64_t base = state->BasePosition;
    Directory d;
    const uint32_t noBits = 0;
    // Starts with one sample of 0 bits, so that Samples is never null when tags or checks index
    // it, even if BitsPerSample is absent.
    VResult result = SetSamples(d, &noBits, 1);
    if (V_FAILED(result)) {
        return result;
    }
    uint16_t entries = 0;
    result = VBinaryReaderReadUInt16(reader, &entries);
    if (V_FAILED(result)) {
        return result;
    }
    bool hasWidth = false;
    bool hasLength = false;
    // Below every possible tag, so the first entry is neither out of order nor a repeat.
    int32_t previous = -1;
    for (uint32_t i = 0; i < entries; ++i) {
        uint16_t tag = 0;
        result = VBinaryReaderReadUInt16(reader, &tag);
        if (V_FAILED(result)) {
            return result;
        }
        if (tag < previous) {
            return VErrorFail(V_E_INVALID_FORMAT); // tags ascend
        }
        if (tag == previous) {
            result = VTiffReadEntry(reader, base, nullptr); // a repeat: the first one holds
        } else {
            result = ReadTag(reader, base, tag, d);
            hasWidth = hasWidth || (tag == 256 && V_SUCCEEDED(result));
            hasLength = hasLength || (tag == 257 && V_SUCCEEDED(result));
        }
        if (V_FAILED(result)) {
            return result;
        }
        previous = tag;
    }
    uint32_t next = 0;
    result = VBinaryReaderReadUInt32(reader, &next);
    if (V_FAILED(result)) {
        return result;
    }
    // Known before any later check, so a directory that fails them does not end the chain.
    state->NextIfdPosition = next == 0 ? kTiffNoIfd : base + next;
    // These fields have no usable default. Photometric would otherwise read as 0, WhiteIsZero,
    // which is why a flag records that the tag was there.
    if (!hasWidth || !hasLength || !d.HasPhotometric || d.Kind == kNoSegments) {
        return VErrorFail(V_E_INVALID_FORMAT);
    }
    bool tiles = false;
    result = CheckLayout(d, &tiles);
    if (V_FAILED(result)) {
        return result;
    }
    return MakeImage(state, d, tiles, ppImage);
}

// Binds the functions to the format's name and extensions. The state given to VTiffFormatRead must
// be one made by VTiffFormatCreateState, and repeated reads with it go through the directories in
// turn.
const VImageFormat VTiffFormat = {
    u"TIFF",         u"tif",  u"*.tif;*.tiff", VTiffFormatCreateState, VTiffFormatFreeState,
    VTiffFormatRead, nullptr, nullptr,
};
