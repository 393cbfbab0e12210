#include "RecordTestUtil.h"
#include "records/VRecordFormat.h"

#include <gtest/gtest.h>

#include <vector>

using namespace recordtest;

namespace {

// A size of 0 stands for the whole vector; another value lets a test claim a shorter buffer than
// it holds. With out given, the caller takes over the record and must free it, otherwise it is
// released here.
VResult Read(const std::vector<uint8_t>& bytes, uint32_t flags = 0, VRecord** out = nullptr,
             uint32_t size = 0) {
    VRecord* record = nullptr;
    const VResult result = VRecordCreateFromMemory(
        bytes.data(), size != 0 ? size : static_cast<uint32_t>(bytes.size()), flags, nullptr,
        &record);
    if (out != nullptr) {
        *out = record;
    } else {
        // Also reached after a failed read, when record is still null, which VRecordFree accepts.
        VRecordFree(record);
    }
    return result;
}

// GCC 12 warns falsely on inserting initializer lists into byte vectors.
void Append(std::vector<uint8_t>& bytes, std::initializer_list<uint8_t> values) {
    for (const uint8_t value : values) {
        bytes.push_back(value);
    }
}

// Three pairs of count and entry size, in the order cores, deltas, double cores. The sizes are
// present even when the counts are 0, and the reader checks them, so they must be 4, 7 and 4 at
// least.
std::vector<uint8_t> EmptySingularPoints() {
    std::vector<uint8_t> bytes;
    Append(bytes, {0, 4, 0, 7, 0, 4});
    return bytes;
}

// A template of any version, laid out by hand: header (headerSize bytes), MinutiaFields,
// main block, empty singular-point blocks, extension, optional inverted block.
struct Template {
    // The defaults form a valid 2.3 template with no entries. s is the entry size written to the
    // bytes; it is not derived from the entries, so a test that changes their length must set s as
    // well, and can also make the two disagree on purpose.
    uint8_t version = 0x23;
    uint8_t headerSize = 22;
    uint16_t width = 400, height = 500, horz = 500, vert = 500;
    uint8_t fieldA = 0, fieldBC = 0, quality = 80, g = 40;
    uint16_t kind = 0x0200;
    uint8_t flags = 0;
    uint8_t minutiaFields = 0;
    uint8_t s = 4;
    std::vector<std::vector<uint8_t>> main;     // entries (s bytes each)
    std::vector<std::vector<uint8_t>> inverted; // entries
    std::vector<uint8_t> singularPoints = EmptySingularPoints();

    // Without entries the default comes to 37 bytes: 22 of header, 4 for MinutiaFields, header
    // byte, count and entry size, 3 to close the main block, 6 for singular points and 2 for the
    // last extension.
    std::vector<uint8_t> Bytes() const {
        const uint32_t minor = version & 15;
        // The two zeros hold the place of the total size, which is known only at the end.
        std::vector<uint8_t> b = {'V', 'F', 'R', version, 0, 0, headerSize};
        PutU16(b, width);
        PutU16(b, height);
        PutU16(b, horz);
        PutU16(b, vert);
        Append(b, {fieldA, fieldBC, quality, g});
        // Kind and Flags take bytes 19 to 21, so they exist only when the header has room for all
        // 22 bytes.
        if (headerSize >= 22) {
            PutU16(b, kind);
            b.push_back(flags);
        }
        // Pads a longer header with 0xEE, a value that would stand out if the reader took it for
        // data. It can also shorten: header size 18 cuts off the G byte just written.
        b.resize(headerSize, 0xEE);
        b.push_back(minutiaFields);
        // The header byte of a sub-record exists from minor version 2 on. The values 0x11 here and
        // 0x22 for the inverted block let a test see which one was read.
        if (minor >= 2) {
            b.push_back(0x11);
        }
        b.push_back(static_cast<uint8_t>(main.size()));
        b.push_back(s);
        for (const auto& e : main) {
            b.insert(b.end(), e.begin(), e.end());
        }
        b.push_back(0);
        PutU16(b, 0);
        b.insert(b.end(), singularPoints.begin(), singularPoints.end());
        PutU16(b, 0);
        // The inverted block has no MinutiaFields and no entry size of its own; its entries follow
        // the layout declared for the main block.
        if ((flags & 1) != 0) {
            if (minor >= 2) {
                b.push_back(0x22);
            }
            b.push_back(static_cast<uint8_t>(inverted.size()));
            for (const auto& e : inverted) {
                b.insert(b.end(), e.begin(), e.end());
            }
            PutU16(b, 0);
        }
        // Has to come last because the size covers everything written above. It is stored low byte
        // first in 16 bits, so a template must stay below 65536 bytes.
        b[4] = static_cast<uint8_t>(b.size());
        b[5] = static_cast<uint8_t>(b.size() >> 8);
        return b;
    }
};

// Packs position, type and direction into the first 4 bytes. The extra bytes follow in the order
// Quality, Curvature, G, as far as MinutiaFields announces them, and then bytes that the reader
// skips.
std::vector<uint8_t> Entry(uint32_t x, uint32_t y, uint32_t type, uint32_t direction,
                           std::vector<uint8_t> extra = {}) {
    std::vector<uint8_t> e;
    PutU32(e, MinutiaWord(x, y, type, direction));
    for (const uint8_t value : extra) {
        e.push_back(value);
    }
    return e;
}

TEST(RecordReader, WorkedExampleReadsBack) {
    VRecord* source = ExampleRecord();
    VRecordFormatInfo info{};
    VRecord* record = nullptr;
    // The vector returned by ExampleBytes lives until the end of this statement, long enough for
    // the call. Keeping its data pointer for a later statement would not work.
    ASSERT_EQ(VRecordCreateFromMemory(ExampleBytes().data(), 42, 0, &info, &record), V_OK);
    ExpectSameRecord(source, record);
    // The template carries neither Curvature nor G for its minutia, so both read as 255.
    EXPECT_EQ(record->SubRecord.Minutiae.Items[0].Curvature, 255);
    EXPECT_EQ(record->SubRecord.Minutiae.Items[0].G, 255);
    EXPECT_EQ(record->SubRecord.HeaderByte, 255);
    EXPECT_EQ(record->IsReusable, 0u);
    EXPECT_EQ(info.Major, 2);
    EXPECT_EQ(info.Minor, 3);
    EXPECT_EQ(info.Size, 42);
    EXPECT_EQ(info.HeaderSize, 22);
    VRecordFree(record);

    // The buffer may be larger than the template, never smaller.
    std::vector<uint8_t> large = ExampleBytes();
    // Reading must stop at the total size in the header, here 42, and ignore the 0xAB bytes behind
    // it.
    large.resize(10000, 0xAB);
    ASSERT_EQ(Read(large, 0, &record), V_OK);
    ExpectSameRecord(source, record);
    VRecordFree(record);
    EXPECT_EQ(Read(ExampleBytes(), 0, nullptr, 41), V_E_END_OF_STREAM);
    VRecordFree(source);
}

TEST(RecordReader, Versions) {
    std::vector<uint8_t> bytes = ExampleBytes();
    bytes[3] = 0x13;
    EXPECT_EQ(Read(bytes), V_E_INVALID_FORMAT);
    bytes[3] = 0x2F;
    VRecordFormatInfo info{};
    VRecord* record = nullptr;
    ASSERT_EQ(VRecordCreateFromMemory(bytes.data(), 42, 0, &info, &record), V_OK);
    EXPECT_EQ(info.Minor, 15);
    EXPECT_EQ(record->SubRecord.Minutiae.Count, 1);
    VRecordFree(record);

    // Version 2.0: a 19-byte header, no Kind, no Flags, no sub-record header bytes.
    Template t;
    t.version = 0x20;
    t.headerSize = 19;
    t.main = {Entry(5, 6, 1, 7)};
    bytes = t.Bytes();
    // 33 is the size without entries: 19 of header, 3 for MinutiaFields, count and entry size, 3
    // to close the main block, 6 for singular points and 2 for the last extension. One 4-byte
    // entry brings it to 37.
    ASSERT_EQ(bytes.size(), 33u + 4u);
    ASSERT_EQ(Read(bytes, 0, &record), V_OK);
    EXPECT_EQ(record->Kind, 0);
    EXPECT_EQ(record->Flags, 0u);
    EXPECT_EQ(record->SubRecord.HeaderByte, 255);
    EXPECT_EQ(record->SubRecord.Minutiae.Items[0].X, 5);
    VRecordFree(record);
    // The running size starts at 33: one byte less is malformed.
    t.main.clear();
    bytes = t.Bytes();
    ASSERT_EQ(bytes.size(), 33u);
    EXPECT_EQ(Read(bytes), V_OK);
    // Lowers the declared size while the buffer keeps its 33 bytes, so the error is a format error
    // and not an early end of the stream.
    bytes[4] = 32;
    EXPECT_EQ(Read(bytes), V_E_INVALID_FORMAT);

    // Further header bytes are skipped.
    t = Template();
    // Adds 8 filler bytes after the 22 known ones. The header byte 0x11 checked below is found
    // only if the reader continues from the declared header size.
    t.headerSize = 30;
    t.main = {Entry(5, 6, 1, 7)};
    ASSERT_EQ(Read(t.Bytes(), 0, &record), V_OK);
    EXPECT_EQ(record->SubRecord.Minutiae.Count, 1);
    EXPECT_EQ(record->SubRecord.HeaderByte, 0x11);
    EXPECT_EQ(record->Kind, 0x0200);
    VRecordFree(record);
}

TEST(RecordReader, HeaderChecks) {
    // Each case changes one aspect of a valid template. In fieldBC the high four bits are FieldB
    // and the low four FieldC, so 0x9C means 9 and 12. FieldC has a gap: 12 and 15 pass, 13 and 14
    // do not. For "s below s0" the quality bit requires 5 bytes per entry while s stays 4, and
    // "count beyond total" announces a core whose 4 bytes are not there.
    const struct {
        const char* what;
        void (*change)(Template&);
        VResult result;
    } cases[] = {
        {"header size 18", [](Template& t) { t.headerSize = 18; }, V_E_INVALID_FORMAT},
        {"minor 1 header size 21",
         [](Template& t) {
             // From minor version 1 on the header must hold Kind and Flags, so 21 bytes are one
             // too few.
             t.version = 0x21;
             t.headerSize = 21;
         },
         V_E_INVALID_FORMAT},
        {"minor 0 header size 21",
         [](Template& t) {
             // Minor version 0 has neither Kind nor Flags, so 19 bytes would do and the other two
             // are skipped as filler.
             t.version = 0x20;
             t.headerSize = 21;
         },
         V_OK},
        {"width 0", [](Template& t) { t.width = 0; }, V_E_INVALID_FORMAT},
        {"height 0", [](Template& t) { t.height = 0; }, V_E_INVALID_FORMAT},
        {"horz 0", [](Template& t) { t.horz = 0; }, V_E_INVALID_FORMAT},
        {"vert 0", [](Template& t) { t.vert = 0; }, V_E_INVALID_FORMAT},
        {"FieldA 10", [](Template& t) { t.fieldA = 10; }, V_OK},
        {"FieldA 11", [](Template& t) { t.fieldA = 11; }, V_E_INVALID_FORMAT},
        {"FieldB 9 FieldC 12", [](Template& t) { t.fieldBC = 0x9C; }, V_OK},
        {"FieldB 10", [](Template& t) { t.fieldBC = 0xA0; }, V_E_INVALID_FORMAT},
        {"FieldC 13", [](Template& t) { t.fieldBC = 0x0D; }, V_E_INVALID_FORMAT},
        {"FieldC 14", [](Template& t) { t.fieldBC = 0x0E; }, V_E_INVALID_FORMAT},
        {"FieldC 15", [](Template& t) { t.fieldBC = 0x0F; }, V_OK},
        {"Kind 0x0100", [](Template& t) { t.kind = 0x0100; }, V_E_INVALID_FORMAT},
        {"Kind 0 Flags 1",
         [](Template& t) {
             t.kind = 0;
             t.flags = 1;
         },
         V_E_INVALID_FORMAT},
        {"Flags 2", [](Template& t) { t.flags = 2; }, V_E_INVALID_FORMAT},
        {"s below s0", [](Template& t) { t.minutiaFields = 1; }, V_E_INVALID_FORMAT},
        {"cores size 3", [](Template& t) { t.singularPoints[1] = 3; }, V_E_INVALID_FORMAT},
        {"deltas size 6", [](Template& t) { t.singularPoints[3] = 6; }, V_E_INVALID_FORMAT},
        {"double cores size 3", [](Template& t) { t.singularPoints[5] = 3; }, V_E_INVALID_FORMAT},
        {"type 3", [](Template& t) { t.main = {Entry(1, 1, 3, 0)}; }, V_E_INVALID_FORMAT},
        {"count beyond total", [](Template& t) { t.singularPoints[0] = 1; }, V_E_INVALID_FORMAT},
    };
    for (const auto& c : cases) {
        // A fresh template per case keeps one change from carrying over into the next.
        Template t;
        c.change(t);
        EXPECT_EQ(Read(t.Bytes()), c.result) << c.what;
    }
    // A header size beyond the total.
    std::vector<uint8_t> bytes = ExampleBytes();
    // One more than the 42 bytes of the template.
    bytes[6] = 43;
    EXPECT_EQ(Read(bytes), V_E_INVALID_FORMAT);
    // The buffer ends inside the fixed header.
    EXPECT_EQ(Read(std::vector<uint8_t>(ExampleBytes().begin(), ExampleBytes().begin() + 18)),
              V_E_END_OF_STREAM);
    EXPECT_EQ(Read(std::vector<uint8_t>{'V', 'F'}), V_E_END_OF_STREAM);
    // An extension that ends beyond the total size.
    bytes = ExampleBytes();
    // Byte 40 starts the 16-bit length of the closing extension, the last two of the 42 bytes. A
    // length of 1 would need a 43rd byte.
    bytes[40] = 1;
    EXPECT_EQ(Read(bytes), V_E_INVALID_FORMAT);
    bytes = ExampleBytes();
    bytes[32] = 1;
    EXPECT_EQ(Read(bytes), V_E_INVALID_FORMAT);
}

TEST(RecordReader, EntrySizeAndSkippedBytes) {
    Template t;
    t.minutiaFields = 1;
    // 9 bytes per entry are 4 for the packed word, 1 for Quality and 4 the reader does not know.
    // The second entry reads correctly only if the reader advances by the declared size and not by
    // the 5 bytes it uses.
    t.s = 9;
    t.main = {Entry(10, 20, 2, 30, {77, 1, 2, 3, 4}), Entry(11, 21, 1, 31, {78, 5, 6, 7, 8})};
    VRecord* record = nullptr;
    ASSERT_EQ(Read(t.Bytes(), 0, &record), V_OK);
    ASSERT_EQ(record->SubRecord.Minutiae.Count, 2);
    EXPECT_EQ(record->SubRecord.Minutiae.Items[0].Quality, 77);
    EXPECT_EQ(record->SubRecord.Minutiae.Items[1].Quality, 78);
    EXPECT_EQ(record->SubRecord.Minutiae.Items[1].X, 11);
    EXPECT_EQ(record->SubRecord.Minutiae.Items[1].Curvature, 255);
    VRecordFree(record);
    // The quality bit is still set, so 4 bytes cannot hold an entry.
    t.s = 4;
    t.main = {Entry(10, 20, 2, 30)};
    EXPECT_EQ(Read(t.Bytes()), V_E_INVALID_FORMAT);
}

TEST(RecordReader, CoordinateLimits) {
    const struct {
        uint16_t width, horz;
        uint32_t x;
        VResult result;
    } cases[] = {
        {400, 500, 399, V_OK},
        {400, 500, 400, V_E_INVALID_FORMAT},
        {400, 1000, 199, V_OK},
        {400, 1000, 200, V_E_INVALID_FORMAT},
        // Accepted by the writer's test although beyond the reader's own limit (351).
        {400, 569, 351, V_OK},
        {400, 569, 352, V_E_INVALID_FORMAT},
        // Both tests round to nearest at 600 ppi: the limit is 333 units, and 333 lands on
        // pixel column 400.
        {400, 600, 332, V_OK},
        {400, 600, 333, V_E_INVALID_FORMAT},
    };
    for (const auto& c : cases) {
        for (int where = 0; where < 2; ++where) {
            Template t;
            t.width = c.width;
            t.horz = c.horz;
            if (where == 0) {
                t.main = {Entry(c.x, 0, 1, 0)};
            } else {
                t.singularPoints = {1, 4};
                PutU32(t.singularPoints, MinutiaWord(c.x, 0, 0, 0));
                Append(t.singularPoints, {0, 7, 0, 4});
            }
            EXPECT_EQ(Read(t.Bytes()), c.result) << c.width << " " << c.horz << " " << c.x;
        }
        Template t;
        t.height = c.width;
        t.vert = c.horz;
        t.main = {Entry(0, c.x, 1, 0)};
        EXPECT_EQ(Read(t.Bytes()), c.result) << "Y " << c.x;
    }
}

// An enrolled template away from 500 ppi must always read again.
TEST(RecordReader, WriterAcceptedFeatureReadsAgainAt569Ppi) {
    // X 351 is the highest position that fits a width of 400 at 569 ppi. Minutia and core both sit
    // there, so a reader stricter than the writer would fail on one of them.
    VRecord* source = NewRecord(400, 500, 569, 500);
    AddMinutia(source, VMinutia{351, 10, 1, 0, 0, 255, 255});
    ASSERT_EQ(VListAdd(source->Cores, VCore{351, 0, 5}, u"c"), V_OK);
    const std::vector<uint8_t> bytes = Save(source);
    VRecord* record = nullptr;
    ASSERT_EQ(Read(bytes, 0, &record), V_OK);
    ExpectSameRecord(source, record);
    VRecordFree(record);
    VRecordFree(source);
}

TEST(RecordReader, QualityAndSkipFlags) {
    Template t;
    // The three bits announce Quality (1), Curvature (2) and G (4), one byte each, so an entry
    // takes 4 + 3 = 7 bytes.
    t.minutiaFields = 7;
    t.s = 7;
    t.main = {Entry(1, 2, 1, 3, {90, 40, 50})};
    VRecord* record = nullptr;
    // Skipping Quality clears its bit, 7 becoming 6, and leaves the value 0, whereas a skipped
    // Curvature or G becomes 255. The other two bytes must still be taken from their own places.
    ASSERT_EQ(Read(t.Bytes(), V_RECORD_SKIP_QUALITIES, &record), V_OK);
    EXPECT_EQ(record->MinutiaFields, 6u);
    EXPECT_EQ(record->SubRecord.Minutiae.Items[0].Quality, 0);
    EXPECT_EQ(record->SubRecord.Minutiae.Items[0].Curvature, 40);
    EXPECT_EQ(record->SubRecord.Minutiae.Items[0].G, 50);
    VRecordFree(record);
    ASSERT_EQ(Read(t.Bytes(), V_RECORD_SKIP_CURVATURES | V_RECORD_SKIP_GS, &record), V_OK);
    EXPECT_EQ(record->MinutiaFields, 1u);
    EXPECT_EQ(record->SubRecord.Minutiae.Items[0].Quality, 90);
    EXPECT_EQ(record->SubRecord.Minutiae.Items[0].Curvature, 255);
    EXPECT_EQ(record->SubRecord.Minutiae.Items[0].G, 255);
    VRecordFree(record);
    // A quality of 101 is refused even when qualities are skipped: the flag drops the value but
    // not its check.
    t.main = {Entry(1, 2, 1, 3, {101, 40, 50})};
    EXPECT_EQ(Read(t.Bytes()), V_E_INVALID_FORMAT);
    EXPECT_EQ(Read(t.Bytes(), V_RECORD_SKIP_QUALITIES), V_E_INVALID_FORMAT);
}

TEST(RecordReader, SingularPoints) {
    Template t;
    // The low four bits of 0x13 are the count, 3; the high ones are ignored. Entry size 5 leaves
    // one byte per core beyond the known 4.
    t.singularPoints = {0x13, 5};
    for (uint32_t i = 0; i < 3; ++i) {
        // Bit 0x100 says that the core has an angle, and the low byte holds it. The first core
        // lacks the bit and reads as -1; the second gets 1 * 7 = 7.
        PutU32(t.singularPoints, MinutiaWord(10 + i, 20, 0, 0) | (i == 0 ? 0 : 0x100 | (i * 7)));
        t.singularPoints.push_back(0xEE); // beyond the known 4 bytes
    }
    Append(t.singularPoints, {1, 7});
    // Bits 1 and 4 mark the first and third angle as present. The byte 12 of the second is stored
    // but unmarked, so Angle2 reads as -1.
    PutU32(t.singularPoints, MinutiaWord(30, 40, 0, 0) | 1 | 4);
    Append(t.singularPoints, {11, 12, 13});
    Append(t.singularPoints, {1, 4});
    PutU32(t.singularPoints, MinutiaWord(50, 60, 0, 0));
    VRecord* record = nullptr;
    ASSERT_EQ(Read(t.Bytes(), 0, &record), V_OK);
    // The count byte 0x13 gives 3 cores.
    ASSERT_EQ(record->Cores.Count, 3);
    EXPECT_EQ(record->Cores.Items[0].Angle, -1);
    EXPECT_EQ(record->Cores.Items[1].Angle, 7);
    EXPECT_EQ(record->Cores.Items[2].X, 12);
    ASSERT_EQ(record->Deltas.Count, 1);
    EXPECT_EQ(record->Deltas.Items[0].Angle1, 11);
    EXPECT_EQ(record->Deltas.Items[0].Angle2, -1);
    EXPECT_EQ(record->Deltas.Items[0].Angle3, 13);
    ASSERT_EQ(record->DoubleCores.Count, 1);
    EXPECT_EQ(record->DoubleCores.Items[0].Y, 60);
    VRecordFree(record);

    ASSERT_EQ(Read(t.Bytes(), V_RECORD_SKIP_SINGULAR_POINTS, &record), V_OK);
    EXPECT_EQ(record->Cores.Count + record->Deltas.Count + record->DoubleCores.Count, 0);
    VRecordFree(record);
    // Makes the core entry size too small. The blocks must still be walked and checked when their
    // contents are skipped, as the bytes behind them are located through these sizes.
    t.singularPoints[1] = 3;
    EXPECT_EQ(Read(t.Bytes(), V_RECORD_SKIP_SINGULAR_POINTS), V_E_INVALID_FORMAT);
}

// Before minor version 3 the types 1 and 2 of inverted minutiae are stored the other way round and
// are exchanged on reading. Type 0 and the main block are left alone, which the main entry of type
// 1 confirms.
TEST(RecordReader, InvertedTypesExchangedBeforeMinor3) {
    for (const uint8_t version : {0x21, 0x22, 0x23, 0x24}) {
        Template t;
        t.version = version;
        t.flags = 1;
        t.main = {Entry(1, 1, 1, 0)};
        t.inverted = {Entry(2, 2, 1, 0), Entry(3, 3, 2, 0), Entry(4, 4, 0, 0)};
        VRecord* record = nullptr;
        ASSERT_EQ(Read(t.Bytes(), 0, &record), V_OK) << int(version);
        const bool exchanged = (version & 15) < 3;
        EXPECT_EQ(record->SubRecord.Minutiae.Items[0].Type, 1);
        ASSERT_EQ(record->InvertedSubRecord.Minutiae.Count, 3);
        EXPECT_EQ(record->InvertedSubRecord.Minutiae.Items[0].Type, exchanged ? 2 : 1);
        EXPECT_EQ(record->InvertedSubRecord.Minutiae.Items[1].Type, exchanged ? 1 : 2);
        EXPECT_EQ(record->InvertedSubRecord.Minutiae.Items[2].Type, 0);
        // Version 2.1 has no header byte in the template, so the reset value 255 remains.
        EXPECT_EQ(record->InvertedSubRecord.HeaderByte, (version & 15) >= 2 ? 0x22 : 255);
        VRecordFree(record);
    }
}

TEST(RecordReader, FailureResetsTheReusableRecord) {
    VRecord* record = NewRecord(400, 500, 500, 500, V_RECORD_REUSABLE);
    ASSERT_EQ(VRecordReadFromMemory(record, ExampleBytes().data(), 42, 0, nullptr), V_OK);
    ASSERT_EQ(record->SubRecord.Minutiae.Count, 1);
    Template t;
    // The first entry is valid and the second lies at X 400, just outside the width, so the
    // failure comes after parsing has begun. The record must end up reset, with neither the old
    // content nor the first entry.
    t.main = {Entry(1, 1, 1, 0), Entry(400, 1, 1, 0)};
    // Filled with 9 to show that the caller's info is written on success only.
    VRecordFormatInfo info{9, 9, 9, 9};
    const std::vector<uint8_t> bad = t.Bytes();
    EXPECT_EQ(
        VRecordReadFromMemory(record, bad.data(), static_cast<uint32_t>(bad.size()), 0, &info),
        V_E_INVALID_FORMAT);
    EXPECT_EQ(record->SubRecord.Minutiae.Count, 0);
    EXPECT_EQ(record->Width, 1);
    EXPECT_EQ(record->Quality, 255);
    EXPECT_EQ(record->Kind, 0);
    EXPECT_EQ(record->IsReusable, 1u);
    EXPECT_EQ(info.Major, 9);
    VRecordFree(record);
}

TEST(RecordReader, ReusableRecordReadsWithoutAllocating) {
    VRecord* record = NewRecord(1, 1, 1, 1, V_RECORD_REUSABLE);
    Template t;
    for (uint32_t i = 0; i < 40; ++i) {
        t.main.push_back(Entry(i, i, 1, 0));
    }
    const std::vector<uint8_t> bytes = t.Bytes();
    ASSERT_EQ(VRecordReadFromMemory(record, bytes.data(), static_cast<uint32_t>(bytes.size()), 0,
                                    nullptr),
              V_OK);
    // The first read has grown the list beyond its initial 16 entries. With the next allocation
    // set to fail, V_OK proves that reading the same bytes again, and then a smaller template,
    // uses the storage already there.
    vmemory_internal::FailAllocationAfter(1);
    EXPECT_EQ(VRecordReadFromMemory(record, bytes.data(), static_cast<uint32_t>(bytes.size()), 0,
                                    nullptr),
              V_OK);
    EXPECT_EQ(VRecordReadFromMemory(record, ExampleBytes().data(), 42, 0, nullptr), V_OK);
    vmemory_internal::FailAllocationAfter(0);
    EXPECT_EQ(record->SubRecord.Minutiae.Count, 1);
    VRecordFree(record);
}

TEST(RecordReader, EntryPointArguments) {
    VRecord* record = ExampleRecord(); // not reusable
    // A record that is not reusable is turned away before anything is changed, so it keeps its
    // content, unlike after a format error.
    EXPECT_EQ(VRecordReadFromMemory(record, ExampleBytes().data(), 42, 0, nullptr),
              V_E_INVALID_OPERATION);
    EXPECT_EQ(record->Quality, 80);
    EXPECT_EQ(record->SubRecord.Minutiae.Count, 1);
    EXPECT_EQ(VRecordReadFromMemory(nullptr, ExampleBytes().data(), 42, 0, nullptr),
              V_E_ARGUMENT_NULL);
    // This record is still not reusable, yet the null buffer is reported, so null arguments are
    // checked before reusability.
    EXPECT_EQ(VRecordReadFromMemory(record, nullptr, 42, 0, nullptr), V_E_ARGUMENT_NULL);
    VRecordFree(record);

    // Marker that shows a failed creation leaves the output pointer untouched, as checked below.
    VRecord* created = reinterpret_cast<VRecord*>(0x1);
    EXPECT_EQ(VRecordCreateFromMemory(nullptr, 42, 0, nullptr, &created), V_E_ARGUMENT_NULL);
    EXPECT_EQ(VRecordCreateFromMemory(ExampleBytes().data(), 42, 0, nullptr, nullptr),
              V_E_ARGUMENT_NULL);
    EXPECT_EQ(VRecordCreateFromMemory(ExampleBytes().data(), 41, 0, nullptr, &created),
              V_E_END_OF_STREAM);
    EXPECT_EQ(created, reinterpret_cast<VRecord*>(0x1));
    // The flag is passed on to the new record, which can then be given to VRecordReadFromMemory.
    ASSERT_EQ(
        VRecordCreateFromMemory(ExampleBytes().data(), 42, V_RECORD_REUSABLE, nullptr, &created),
        V_OK);
    EXPECT_EQ(created->IsReusable, 1u);
    VRecordFree(created);
}

TEST(RecordReader, GFromMemory) {
    uint8_t g = 0;
    EXPECT_EQ(VRecordGetGFromMemory(ExampleBytes().data(), 42, &g), V_OK);
    EXPECT_EQ(g, 40);
    // Only the header is needed.
    EXPECT_EQ(VRecordGetGFromMemory(ExampleBytes().data(), 19, &g), V_OK);
    EXPECT_EQ(VRecordGetGFromMemory(ExampleBytes().data(), 2, &g), V_E_END_OF_STREAM);
}

} // namespace
