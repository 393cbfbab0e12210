#include "RecordTestUtil.h"
#include "records/VRecordFormat.h"

#include <gtest/gtest.h>

#include <vector>

using namespace recordtest;

namespace {

// The buffer is larger than the largest record (3836 bytes) and than the 1537 bytes that 300
// minutiae would need, so a V_E_ARGUMENT from here comes from the content of the record and not
// from a lack of room.
VResult SaveResult(const VRecord* record, uint32_t flags = 0) {
    std::vector<uint8_t> buffer(8192);
    uint32_t size = 0;
    return VRecordSaveToMemory(record, buffer.data(), static_cast<uint32_t>(buffer.size()), flags,
                               &size);
}

TEST(RecordWriter, WorkedExampleByteForByte) {
    VRecord* record = ExampleRecord();
    EXPECT_EQ(Save(record), ExampleBytes());
    VRecordFree(record);
}

TEST(RecordWriter, EmptyRecordIs37Bytes) {
    VRecord* record = NewRecord();
    const std::vector<uint8_t> bytes = Save(record);
    ASSERT_EQ(bytes.size(), 37u);
    const std::vector<uint8_t> body(bytes.begin() + 22, bytes.end());
    // From offset 22: the field bits, the header byte 0xFF, the minutia count 0 and entry size 4,
    // three zero bytes, then count and entry size of cores (0, 4), deltas (0, 7) and double cores
    // (0, 4), and two closing zeros. The entry sizes are written even for empty lists.
    const std::vector<uint8_t> expected = {0x00, 0xFF, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00,
                                           0x04, 0x00, 0x07, 0x00, 0x04, 0x00, 0x00};
    EXPECT_EQ(body, expected);
    EXPECT_EQ(bytes[4], 37);
    EXPECT_EQ(bytes[5], 0);
    VRecordFree(record);
}

TEST(RecordWriter, LargestRecordIs3836Bytes) {
    // The size leaves room for the double cores at 2047, the highest coordinate that 11 bits hold.
    VRecord* record = NewRecord(2048, 2048);
    // An inverted block needs a Kind that permits it as well as Flags bit 0; with Kind 0 the save
    // would be refused.
    record->Kind = 0x0200;
    record->Flags = 1;
    record->MinutiaFields = 7;
    for (uint16_t i = 0; i < 255; ++i) {
        AddMinutia(record, VMinutia{i, static_cast<uint16_t>(2 * i), 2, 7, 100, 5, 6});
        AddMinutia(record, VMinutia{static_cast<uint16_t>(2047 - i), i, 1, 9, 0, 0, 0}, true);
    }
    for (uint16_t i = 0; i < 15; ++i) {
        ASSERT_EQ(VListAdd(record->Cores, VCore{i, i, i}, u"c"), V_OK);
        ASSERT_EQ(VListAdd(record->Deltas, VDelta{i, i, -1, i, 255}, u"c"), V_OK);
        ASSERT_EQ(VListAdd(record->DoubleCores, VDoubleCore{2047, 2047}, u"c"), V_OK);
    }
    const std::vector<uint8_t> bytes = Save(record);
    // 37 + 255 * 7 = 1822 with the normal minutiae, 4 + 255 * 7 = 1789 for the inverted block, and
    // 15 * (4 + 7 + 4) = 225 for the singular points: 3836 in all.
    EXPECT_EQ(bytes.size(), 3836u);
    EXPECT_EQ(bytes[4] | (bytes[5] << 8), 3836);
    VRecord* read = nullptr;
    ASSERT_EQ(VRecordCreateFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), 0, nullptr,
                                      &read),
              V_OK);
    ExpectSameRecord(record, read);
    VRecordFree(read);
    VRecordFree(record);
}

TEST(RecordWriter, MinutiaFieldsAndSkipFlags) {
    VRecord* record = ExampleRecord();
    // Each of the three bits adds one byte to the 4-byte word, giving an entry of 7. The skip
    // flags clear bits for this one save: without curvatures (bit 1) the field byte is 5 and the
    // entry 6, and without all three it is 0 and 4.
    record->MinutiaFields = 7;
    std::vector<uint8_t> bytes = Save(record);
    EXPECT_EQ(bytes[22], 7);
    EXPECT_EQ(bytes[25], 7);
    EXPECT_EQ(bytes.size(), 37u + 7u);
    bytes = Save(record, V_RECORD_SKIP_CURVATURES);
    EXPECT_EQ(bytes[22], 5);
    EXPECT_EQ(bytes[25], 6);
    EXPECT_EQ(bytes.size(), 37u + 6u);
    bytes = Save(record, V_RECORD_SKIP_QUALITIES | V_RECORD_SKIP_CURVATURES | V_RECORD_SKIP_GS);
    EXPECT_EQ(bytes[22], 0);
    EXPECT_EQ(bytes[25], 4);
    VRecordFree(record);
}

TEST(RecordWriter, InvertedBlockFollowsTheExtension) {
    VRecord* record = ExampleRecord();
    record->Flags = 1;
    record->InvertedSubRecord.HeaderByte = 0x33;
    AddMinutia(record, VMinutia{1, 2, 2, 3, 4, 255, 255}, true);
    const std::vector<uint8_t> bytes = Save(record);
    // The inverted block has 4 bytes of its own, namely its header byte, its count and two zeros
    // at the end, plus one 5-byte entry. It repeats no field bits or entry size; MinutiaFields of
    // the record applies to both blocks.
    ASSERT_EQ(bytes.size(), 42u + 4u + 5u);
    EXPECT_EQ(bytes[21], 1);
    const std::vector<uint8_t> inverted(bytes.begin() + 42, bytes.end());
    // The word for (1, 2), type 2, direction 3 is 0x00200A03: type 2 gives 0x02 in the second byte
    // and y = 2 adds 2 << 2, since y starts at bit 10. The 0x04 after it is the quality.
    const std::vector<uint8_t> expected = {0x33, 0x01, 0x03, 0x02 | (2 << 2), 0x20, 0x00,
                                           0x04, 0x00, 0x00};
    EXPECT_EQ(inverted, expected);
    // Kind 0 allows no inverted block: refused also when only measuring.
    record->Kind = 0;
    // A value no measurement would give here, to show that a refused call leaves the output
    // untouched.
    uint32_t size = 77;
    EXPECT_EQ(VRecordGetSize(record, 0, &size), V_E_ARGUMENT);
    EXPECT_EQ(size, 77u);
    EXPECT_EQ(SaveResult(record), V_E_ARGUMENT);
    VRecordFree(record);
}

TEST(RecordWriter, BufferSizeAndArguments) {
    VRecord* record = ExampleRecord();
    std::vector<uint8_t> buffer(42);
    uint32_t size = 0;
    EXPECT_EQ(VRecordSaveToMemory(record, buffer.data(), 42, 0, &size), V_OK);
    EXPECT_EQ(size, 42u);
    size = 0;
    // One byte short is refused outright, and the size is not reported either.
    EXPECT_EQ(VRecordSaveToMemory(record, buffer.data(), 41, 0, &size), V_E_ARGUMENT);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(VRecordSaveToMemory(record, nullptr, 42, 0, &size), V_E_ARGUMENT_NULL);
    EXPECT_EQ(VRecordSaveToMemory(record, buffer.data(), 42, 0, nullptr), V_E_ARGUMENT_NULL);
    EXPECT_EQ(VRecordSaveToMemory(nullptr, buffer.data(), 42, 0, &size), V_E_ARGUMENT_NULL);
    EXPECT_EQ(VRecordGetSize(nullptr, 0, &size), V_E_ARGUMENT_NULL);
    // A null buffer together with size 0 is a request to measure, and yields 42. With a nonzero
    // size the same null is an error, as above.
    EXPECT_EQ(VRecordSaveToMemory(record, nullptr, 0, 0, &size), V_OK);
    EXPECT_EQ(size, 42u);
    VRecordFree(record);
}

TEST(RecordWriter, CountLimits) {
    VRecord* record = NewRecord(2048, 2048);
    // The count is stored in one byte, so 255 is the last that fits; the 256th minutia below turns
    // the result to V_E_ARGUMENT.
    for (uint16_t i = 0; i < 255; ++i) {
        AddMinutia(record, VMinutia{i, i, 1, 0, 0, 255, 255});
    }
    EXPECT_EQ(SaveResult(record), V_OK);
    AddMinutia(record, VMinutia{1, 1, 1, 0, 0, 255, 255});
    EXPECT_EQ(SaveResult(record), V_E_ARGUMENT);
    // Measuring checks no count.
    uint32_t size = 0;
    EXPECT_EQ(VRecordGetSize(record, 0, &size), V_OK);
    EXPECT_EQ(size, 37u + 256u * 4u);
    // Emptying the list removes the refusal it causes, so that the number of cores alone decides
    // the following saves.
    record->SubRecord.Minutiae.Count = 0;

    for (uint16_t i = 0; i < 15; ++i) {
        ASSERT_EQ(VListAdd(record->Cores, VCore{i, i, -1}, u"c"), V_OK);
    }
    EXPECT_EQ(SaveResult(record), V_OK);
    ASSERT_EQ(VListAdd(record->Cores, VCore{1, 1, -1}, u"c"), V_OK);
    EXPECT_EQ(SaveResult(record), V_E_ARGUMENT);
    // Left out, they are neither counted nor checked.
    const std::vector<uint8_t> bytes = Save(record, V_RECORD_SKIP_SINGULAR_POINTS);
    ASSERT_EQ(bytes.size(), 37u);
    // Skipped lists still leave their count and entry size in the bytes, which keeps the record at
    // 37.
    EXPECT_EQ(bytes[29], 0);
    EXPECT_EQ(bytes[30], 4);
    VRecordFree(record);

    // 300 minutiae measure 37 + 300 s but do not write.
    record = ExampleRecord();
    // Starts at 1 because the example already holds one minutia. MinutiaFields 1 makes each entry
    // 5 bytes, so the measured size is 37 + 1500 = 1537.
    for (int i = 1; i < 300; ++i) {
        AddMinutia(record, VMinutia{1, 1, 1, 0, 0, 255, 255});
    }
    EXPECT_EQ(VRecordGetSize(record, 0, &size), V_OK);
    EXPECT_EQ(size, 37u + 300u * 5u);
    EXPECT_EQ(SaveResult(record), V_E_ARGUMENT);
    VRecordFree(record);
}

TEST(RecordWriter, FeatureChecks) {
    const struct {
        uint16_t width, horz;
        VMinutia minutia;
        VResult result;
    } cases[] = {
        {400, 500, {399, 0, 1, 0, 0, 255, 255}, V_OK},
        {400, 500, {400, 0, 1, 0, 0, 255, 255}, V_E_ARGUMENT},
        {400, 1000, {199, 0, 1, 0, 0, 255, 255}, V_OK},
        {400, 1000, {200, 0, 1, 0, 0, 255, 255}, V_E_ARGUMENT},
        {400, 569, {351, 0, 1, 0, 0, 255, 255}, V_OK},
        // At 600 ppi the pixel column rounds to nearest: 332 lands on column 398, 333 on 400.
        {400, 600, {332, 0, 1, 0, 0, 255, 255}, V_OK},
        {400, 600, {333, 0, 1, 0, 0, 255, 255}, V_E_ARGUMENT},
        {65535, 500, {2047, 0, 1, 0, 0, 255, 255}, V_OK},
        {65535, 500, {2048, 0, 1, 0, 0, 255, 255}, V_E_ARGUMENT},
        {400, 500, {0, 2048, 1, 0, 0, 255, 255}, V_E_ARGUMENT},
        {400, 500, {0, 0, 3, 0, 0, 255, 255}, V_E_ARGUMENT},
        {400, 500, {0, 0, -1, 0, 0, 255, 255}, V_E_ARGUMENT},
        {400, 500, {0, 0, 2, 0, 100, 255, 255}, V_OK},
        {400, 500, {0, 0, 2, 0, 101, 255, 255}, V_E_ARGUMENT},
    };
    for (const auto& c : cases) {
        VRecord* record = NewRecord(c.width, 500, c.horz, 500);
        AddMinutia(record, c.minutia);
        EXPECT_EQ(SaveResult(record), c.result) << c.width << " " << c.horz << " " << c.minutia.X;
        // The inverted sub-record has the same checks.
        record->Kind = 0x0200;
        record->Flags = 1;
        AddMinutia(record, c.minutia, true);
        record->SubRecord.Minutiae.Count = 0;
        EXPECT_EQ(SaveResult(record), c.result) << "inverted " << c.minutia.X;
        VRecordFree(record);
    }
    // Quality is checked even when it is left out.
    VRecord* record = NewRecord();
    AddMinutia(record, VMinutia{0, 0, 1, 0, 101, 255, 255});
    EXPECT_EQ(SaveResult(record, V_RECORD_SKIP_QUALITIES), V_E_ARGUMENT);
    VRecordFree(record);
}

TEST(RecordWriter, SingularPointLayoutAndChecks) {
    VRecord* record = NewRecord();
    ASSERT_EQ(VListAdd(record->Cores, VCore{100, 200, -1}, u"c"), V_OK);
    ASSERT_EQ(VListAdd(record->Cores, VCore{100, 200, 0}, u"c"), V_OK);
    // The middle angle is absent and the last is 255, which both come out as byte 0xFF; only the
    // presence bits tell them apart.
    ASSERT_EQ(VListAdd(record->Deltas, VDelta{1, 2, 10, -1, 255}, u"c"), V_OK);
    ASSERT_EQ(VListAdd(record->DoubleCores, VDoubleCore{3, 4}, u"c"), V_OK);
    const std::vector<uint8_t> bytes = Save(record);
    ASSERT_EQ(bytes.size(), 37u + 8u + 7u + 4u);
    // Cores at 29: count, size, then the entries.
    EXPECT_EQ(bytes[29], 2);
    EXPECT_EQ(bytes[30], 4);
    const uint32_t base = MinutiaWord(100, 200, 0, 0);
    auto word = [&](size_t at) {
        // The top byte is widened before the shift, because as an int a value from 0x80 up would
        // run into the sign bit.
        return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
               (static_cast<uint32_t>(bytes[at + 3]) << 24);
    };
    EXPECT_EQ(word(31), base | 0xFF);  // no angle: byte 0xFF, bit 8 clear
    EXPECT_EQ(word(35), base | 0x100); // angle 0: bit 8 set
    EXPECT_EQ(bytes[39], 1);
    EXPECT_EQ(bytes[40], 7);
    // Bits 0 and 2 mark the first and third angle as present; bit 1 stays clear for the absent
    // second one. The three angle bytes follow the word.
    EXPECT_EQ(word(41), MinutiaWord(1, 2, 0, 0) | 1 | 4);
    EXPECT_EQ(bytes[45], 10);
    EXPECT_EQ(bytes[46], 0xFF);
    EXPECT_EQ(bytes[47], 0xFF);
    EXPECT_EQ(bytes[48], 1);
    EXPECT_EQ(bytes[49], 4);
    EXPECT_EQ(word(50), MinutiaWord(3, 4, 0, 0));

    // From here each bad value is put right before the next is set, so every refusal has a single
    // cause. Angles run from 0 to 255 with -1 for none, and positions must stay below 400 x 500.
    record->Cores.Items[0].Angle = 256;
    EXPECT_EQ(SaveResult(record), V_E_ARGUMENT);
    record->Cores.Items[0].Angle = -2;
    EXPECT_EQ(SaveResult(record), V_E_ARGUMENT);
    record->Cores.Items[0].Angle = 255;
    record->Cores.Items[0].X = 400;
    EXPECT_EQ(SaveResult(record), V_E_ARGUMENT);
    record->Cores.Items[0].X = 0;
    record->Deltas.Items[0].Angle2 = -5;
    EXPECT_EQ(SaveResult(record), V_E_ARGUMENT);
    record->Deltas.Items[0].Angle2 = 0;
    record->DoubleCores.Items[0].Y = 500;
    EXPECT_EQ(SaveResult(record), V_E_ARGUMENT);
    record->DoubleCores.Items[0].Y = 499;
    EXPECT_EQ(SaveResult(record), V_OK);
    VRecordFree(record);
}

TEST(RecordWriter, HeaderFields) {
    VRecord* record = NewRecord(1, 2, 3, 4);
    record->FieldA = 10;
    record->FieldB = 9;
    record->FieldC = 15;
    record->Kind = 0x1234;
    const std::vector<uint8_t> bytes = Save(record);
    const std::vector<uint8_t> header(bytes.begin(), bytes.begin() + 22);
    // FieldB and FieldC share one byte, 9 in the high half and 15 in the low half giving 0x9F. The
    // two 255s are the Quality and G of a new record, which the test leaves alone.
    const std::vector<uint8_t> expected = {'V', 'F', 'R', 0x23, 37, 0,    22,  1,   0,    2,    0,
                                           3,   0,   4,   0,    10, 0x9F, 255, 255, 0x34, 0x12, 0};
    EXPECT_EQ(header, expected);
    VRecordFree(record);
}

} // namespace
