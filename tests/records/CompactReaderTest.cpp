/*
 * Builds compact templates byte by byte, reads them through the public record functions, and
 * checks the resulting record, the reported size and the error code. A template is a 7-byte
 * header, then 4-byte minutia words, then optional blocks chosen by bits of the content byte. The
 * helpers below assemble the header and the words, and each test appends the blocks it needs in
 * stream order. Two further tests run the orientation grid decoder alone, since its run codes
 * decide where the following block starts. Records made by a successful read belong to the test,
 * which frees them.
 */
#include "RecordTestUtil.h"
#include "records/VRecordFormat.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

using namespace recordtest;

namespace {

void Append(std::vector<uint8_t>& bytes, std::initializer_list<uint8_t> values) {
    for (const uint8_t value : values) {
        bytes.push_back(value);
    }
}

// Content byte, G 0x30 and an origin of (x0, y0), followed by the minutia count.
std::vector<uint8_t> Compact(uint8_t content, int32_t x0, int32_t y0, uint32_t count) {
    // Both origins are biased by 2048 into 12 unsigned bits, X above Y, and the 24-bit result is
    // stored low byte first. An origin of (0, 0) becomes 0x800800, that is 00 08 80.
    const uint32_t v = (static_cast<uint32_t>(x0 + 2048) << 12) | static_cast<uint32_t>(y0 + 2048);
    std::vector<uint8_t> bytes;
    Append(bytes, {content, 0x30, static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                   static_cast<uint8_t>(v >> 16)});
    PutU16(bytes, count);
    return bytes;
}

// Bits 0 to 7 hold the angle, 8 and 9 the kind, 10 to 20 the Y offset and 21 to 31 the X offset.
// Nothing is masked, so an offset above 2047 or a kind above 3 would spill into its neighbour.
uint32_t Word(uint32_t xOffset, uint32_t yOffset, uint32_t kind, uint32_t angle) {
    return angle | (kind << 8) | (yOffset << 10) | (xOffset << 21);
}

// Clears the output before the call, so that a failing read which does not write it leaves null
// rather than a record from an earlier read. Callers rely on this when they test the pointer or
// free it without looking at the result.
VResult Read(const std::vector<uint8_t>& bytes, uint32_t flags, VRecord** out,
             VRecordFormatInfo* info = nullptr) {
    *out = nullptr;
    return VRecordCreateFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), flags, info,
                                   out);
}

// For cases where only the result code matters. Freeing is unconditional because VRecordFree
// accepts the null left by a failed read.
VResult ReadResult(const std::vector<uint8_t>& bytes, uint32_t flags = 0) {
    VRecord* record = nullptr;
    const VResult result = Read(bytes, flags, &record);
    VRecordFree(record);
    return result;
}

TEST(CompactReader, EmptyTemplate) {
    // The smallest template: no blocks, G 0x30, origin (0, 0) and a count of 0 in the last two
    // bytes. With no minutia to hold, width and height come out as 1, not 0.
    const std::vector<uint8_t> bytes = {0x00, 0x30, 0x00, 0x08, 0x80, 0x00, 0x00};
    VRecord* record = nullptr;
    VRecordFormatInfo info{};
    ASSERT_EQ(Read(bytes, 0, &record, &info), V_OK);
    EXPECT_EQ(record->Width, 1);
    EXPECT_EQ(record->Height, 1);
    EXPECT_EQ(record->HorzResolution, 500);
    EXPECT_EQ(record->VertResolution, 500);
    EXPECT_EQ(record->G, 0x30);
    EXPECT_EQ(record->Quality, 255);
    EXPECT_EQ(record->SubRecord.Minutiae.Count, 0);
    EXPECT_EQ(record->SubRecord.HeaderByte, 255);
    EXPECT_EQ(info.Major, 1);
    EXPECT_EQ(info.Minor, 0);
    EXPECT_EQ(info.Size, 7);
    EXPECT_EQ(info.HeaderSize, 0);
    VRecordFree(record);
    EXPECT_EQ(ReadResult(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 6)),
              V_E_END_OF_STREAM);
    std::vector<uint8_t> bad = bytes;
    // The content byte has four defined bits, 0x01 to 0x08, so the next bit up is refused.
    bad[0] = 0x10;
    EXPECT_EQ(ReadResult(bad), V_E_INVALID_FORMAT);
}

TEST(CompactReader, OneMinutiaWithCurvature) {
    // Bytes 78 21 83 0C form the word 0x0C832178: angle 120, kind 1, Y offset 200, X offset 100.
    // The final 0x20 is the curvature block, one byte for the single minutia.
    const std::vector<uint8_t> bytes = {0x01, 0x30, 0x00, 0x08, 0x80, 0x01,
                                        0x00, 0x78, 0x21, 0x83, 0x0C, 0x20};
    VRecord* record = nullptr;
    ASSERT_EQ(Read(bytes, 0, &record), V_OK);
    ASSERT_EQ(record->SubRecord.Minutiae.Count, 1);
    const VMinutia m = record->SubRecord.Minutiae.Items[0];
    EXPECT_EQ(m.X, 100);
    EXPECT_EQ(m.Y, 200);
    EXPECT_EQ(m.Type, 1);
    // Stored angles count 240 per turn and record directions 256, so 120 * 256 / 240 = 128.
    EXPECT_EQ(m.Direction, 128);
    EXPECT_EQ(m.Quality, 0);
    EXPECT_EQ(m.Curvature, 32);
    EXPECT_EQ(m.G, 255);
    // The format stores no image size. The reader derives it as the largest coordinate plus one,
    // here 100 + 1 and 200 + 1.
    EXPECT_EQ(record->Width, 101);
    EXPECT_EQ(record->Height, 201);
    // Bit value 2 marks stored curvatures. It must go out again when the caller skips them, as the
    // second read checks, and the curvature then falls back to 255.
    EXPECT_EQ(record->MinutiaFields, 2u);
    VRecordFree(record);
    ASSERT_EQ(Read(bytes, V_RECORD_SKIP_CURVATURES, &record), V_OK);
    EXPECT_EQ(record->SubRecord.Minutiae.Items[0].Curvature, 255);
    EXPECT_EQ(record->MinutiaFields, 0u);
    VRecordFree(record);
    // The entries must lie within the buffer.
    EXPECT_EQ(ReadResult(std::vector<uint8_t>(bytes.begin(), bytes.end() - 1)), V_E_END_OF_STREAM);
}

TEST(CompactReader, AnglesAndTypes) {
    const struct {
        // Angles run from 0 to 239 and are rescaled with rounding: 239 * 256 / 240 = 254.9 gives
        // 255, and 1 gives 1.07, so 1. Type 0 is accepted for a minutia, while type 3 is refused,
        // although kind 3 is valid among the singular points.
        uint32_t type, angle;
        VResult result;
        uint8_t direction;
    } cases[] = {
        {1, 0, V_OK, 0},
        {2, 239, V_OK, 255},
        {0, 120, V_OK, 128},
        {1, 1, V_OK, 1},
        {1, 240, V_E_INVALID_FORMAT, 0},
        {3, 0, V_E_INVALID_FORMAT, 0},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes = Compact(0, 0, 0, 1);
        PutU32(bytes, Word(1, 1, c.type, c.angle));
        VRecord* record = nullptr;
        ASSERT_EQ(Read(bytes, 0, &record), c.result) << c.angle;
        // The two failing cases produce no record to look into.
        if (record != nullptr) {
            EXPECT_EQ(record->SubRecord.Minutiae.Items[0].Direction, c.direction) << c.angle;
            EXPECT_EQ(record->SubRecord.Minutiae.Items[0].Type, static_cast<int32_t>(c.type));
        }
        VRecordFree(record);
    }
}

TEST(CompactReader, NegativePositionsAreDroppedNotWrapped) {
    // x0 = -2048: every X offset (11 bits) gives a negative X; the G bytes are still read.
    std::vector<uint8_t> bytes = Compact(0x08, -2048, 0, 2);
    PutU32(bytes, Word(100, 5, 1, 0));
    // Even the largest offset stays negative: 2047 - 2048 = -1. Stored unchecked in an unsigned
    // 16-bit coordinate, it would turn into 65535.
    PutU32(bytes, Word(2047, 7, 1, 0));
    Append(bytes, {10, 20});
    VRecord* record = nullptr;
    VRecordFormatInfo info{};
    ASSERT_EQ(Read(bytes, 0, &record, &info), V_OK);
    EXPECT_EQ(record->SubRecord.Minutiae.Count, 0);
    EXPECT_EQ(record->Width, 1);
    // The size counts what was consumed, not what was kept: header, two words and two G bytes,
    // although both minutiae were dropped.
    EXPECT_EQ(info.Size, 7 + 8 + 2);
    VRecordFree(record);

    bytes = Compact(0x08, -100, -10, 3);
    PutU32(bytes, Word(50, 20, 1, 0));  // X -50: dropped
    PutU32(bytes, Word(102, 10, 2, 0)); // (2, 0)
    PutU32(bytes, Word(200, 5, 1, 0));  // Y -5: dropped
    Append(bytes, {10, 20, 30});
    ASSERT_EQ(Read(bytes, 0, &record, &info), V_OK);
    ASSERT_EQ(record->SubRecord.Minutiae.Count, 1);
    EXPECT_EQ(record->SubRecord.Minutiae.Items[0].X, 2);
    EXPECT_EQ(record->SubRecord.Minutiae.Items[0].Y, 0);
    // The kept minutia is the second in the stream and must get the second G byte. A dropped
    // minutia therefore still uses up its own byte, or the values would shift by one.
    EXPECT_EQ(record->SubRecord.Minutiae.Items[0].G, 20);
    EXPECT_EQ(record->MinutiaFields, 4u);
    // Dropped minutiae do not widen the image. The first one lies at Y 10, yet the height stays 1,
    // taken from the kept point (2, 0) alone.
    EXPECT_EQ(record->Width, 3);
    EXPECT_EQ(record->Height, 1);
    EXPECT_EQ(info.Size, 7 + 12 + 3);
    VRecordFree(record);

    // Beyond 2047 on the positive side as well.
    bytes = Compact(0, 100, 0, 1);
    // 100 + 1948 = 2048, one past the largest accepted coordinate.
    PutU32(bytes, Word(1948, 0, 1, 0));
    ASSERT_EQ(Read(bytes, 0, &record), V_OK);
    EXPECT_EQ(record->SubRecord.Minutiae.Count, 0);
    VRecordFree(record);
}

TEST(CompactReader, At300MinutiaeTheFirst255AreKept) {
    std::vector<uint8_t> bytes = Compact(0x08, 0, 0, 300);
    // Position and G both depend on i, so a kept minutia shows which stream entry it came from.
    // The largest Y offset, 598, still fits its 11 bits.
    for (uint32_t i = 0; i < 300; ++i) {
        PutU32(bytes, Word(i, 2 * i, 1, 0));
    }
    for (uint32_t i = 0; i < 300; ++i) {
        bytes.push_back(static_cast<uint8_t>(i * 3));
    }
    VRecord* record = nullptr;
    ASSERT_EQ(Read(bytes, 0, &record), V_OK);
    // The 45 surplus words must still be stepped over, because the G block starts only after all
    // 300. Otherwise the G of minutia 254, 762 modulo 256 = 250, would come from the wrong place.
    ASSERT_EQ(record->SubRecord.Minutiae.Count, 255);
    EXPECT_EQ(record->SubRecord.Minutiae.Items[254].X, 254);
    EXPECT_EQ(record->SubRecord.Minutiae.Items[254].G, static_cast<uint8_t>(254 * 3));
    EXPECT_EQ(record->SubRecord.Minutiae.Items[10].G, 30);
    EXPECT_EQ(record->Width, 255);
    // Minutiae beyond the limit leave the geometry alone: the last kept one is at (254, 508),
    // giving 255 by 509.
    EXPECT_EQ(record->Height, 509);
    VRecordFree(record);
}

TEST(CompactReader, StopsAfterTheWantedParts) {
    std::vector<uint8_t> bytes = Compact(0x08, 0, 0, 2);
    PutU32(bytes, Word(1, 1, 1, 0));
    PutU32(bytes, Word(2, 2, 1, 0));
    bytes.push_back(5); // G block cut short
    EXPECT_EQ(ReadResult(bytes), V_E_END_OF_STREAM);
    VRecord* record = nullptr;
    VRecordFormatInfo info{};
    ASSERT_EQ(Read(bytes, V_RECORD_SKIP_GS, &record, &info), V_OK);
    // The lone G byte is not part of the size: reading ends after the two words once no later part
    // is wanted.
    EXPECT_EQ(info.Size, 7 + 2 * 4);
    EXPECT_EQ(record->SubRecord.Minutiae.Items[0].G, 255);
    EXPECT_EQ(record->MinutiaFields, 0u);
    VRecordFree(record);

    // Singular points are not looked at when they are skipped and nothing follows.
    bytes = Compact(0x02, 0, 0, 0);
    // Announces three points but supplies none, so the read fails only if the block is looked at.
    Append(bytes, {3});
    EXPECT_EQ(ReadResult(bytes), V_E_END_OF_STREAM);
    EXPECT_EQ(ReadResult(bytes, V_RECORD_SKIP_SINGULAR_POINTS), V_OK);
}

TEST(CompactReader, SingularPoints) {
    std::vector<uint8_t> bytes = Compact(0x02, 0, 0, 0);
    // The block starts with a one-byte count: sixteen cores and the four other points added below.
    bytes.push_back(20);
    for (uint32_t i = 0; i < 16; ++i) {
        // Angle 255 means that the core has no angle and is read as -1. The others are rescaled
        // like minutia angles, 120 to 128.
        PutU32(bytes, Word(10 + i, 20, 1, i == 0 ? 255 : 120));
    }
    PutU32(bytes, Word(500, 600, 0, 0)); // kind 0: raises the geometry, adds nothing
    PutU32(bytes, Word(30, 40, 3, 7));
    PutU32(bytes, Word(50, 60, 2, 255));
    PutU32(bytes, Word(2047, 0, 2, 255));
    VRecord* record = nullptr;
    ASSERT_EQ(Read(bytes, 0, &record), V_OK);
    // At most 15 cores are kept. Core i lies at X 10 + i, so the last kept one is at 24 and the
    // sixteenth is lost, while the points after it are still read.
    ASSERT_EQ(record->Cores.Count, 15);
    EXPECT_EQ(record->Cores.Items[0].Angle, -1);
    EXPECT_EQ(record->Cores.Items[1].Angle, 128);
    EXPECT_EQ(record->Cores.Items[14].X, 24);
    ASSERT_EQ(record->Deltas.Count, 1);
    EXPECT_EQ(record->Deltas.Items[0].X, 30);
    // The angle 7 in the delta's word is not taken over: all three delta angles are read as
    // absent.
    EXPECT_EQ(record->Deltas.Items[0].Angle1, -1);
    EXPECT_EQ(record->Deltas.Items[0].Angle2, -1);
    EXPECT_EQ(record->Deltas.Items[0].Angle3, -1);
    ASSERT_EQ(record->DoubleCores.Count, 2);
    EXPECT_EQ(record->DoubleCores.Items[0].Y, 60);
    EXPECT_EQ(record->Width, 2048);
    EXPECT_EQ(record->Height, 601);
    VRecordFree(record);

    ASSERT_EQ(Read(bytes, V_RECORD_SKIP_SINGULAR_POINTS, &record), V_OK);
    EXPECT_EQ(record->Cores.Count + record->Deltas.Count + record->DoubleCores.Count, 0);
    // With no later block wanted, the points are not read, so they do not raise the width to 2048
    // as in the first read.
    EXPECT_EQ(record->Width, 1);
    VRecordFree(record);

    // A bad angle fails also when the points are skipped, as long as the block is read.
    bytes = Compact(0x0A, 0, 0, 0);
    bytes.push_back(1);
    // The content byte 0x0A also announces a G block, which forces the reader through the points
    // even when they are skipped. 250 is neither below 240 nor the 255 that stands for no angle.
    PutU32(bytes, Word(1, 1, 1, 250));
    EXPECT_EQ(ReadResult(bytes), V_E_INVALID_FORMAT);
    EXPECT_EQ(ReadResult(bytes, V_RECORD_SKIP_SINGULAR_POINTS), V_E_INVALID_FORMAT);
    // The block's entries must lie within the buffer.
    bytes = Compact(0x02, 0, 0, 0);
    bytes.push_back(2);
    PutU32(bytes, Word(1, 1, 1, 0));
    EXPECT_EQ(ReadResult(bytes), V_E_END_OF_STREAM);
}

// A point of kind 0 adds nothing but still widens the image to hold it, in both directions.
TEST(CompactReader, KindZeroPointRaisesWidthAndHeight) {
    std::vector<uint8_t> bytes = Compact(0x02, 0, 0, 0);
    bytes.push_back(1);
    PutU32(bytes, Word(500, 600, 0, 0));
    VRecord* record = nullptr;
    ASSERT_EQ(Read(bytes, 0, &record), V_OK);
    EXPECT_EQ(record->Cores.Count + record->Deltas.Count + record->DoubleCores.Count, 0);
    EXPECT_EQ(record->Width, 501);
    EXPECT_EQ(record->Height, 601);
    VRecordFree(record);
}

TEST(CompactReader, GridHeaderAndStream) {
    std::vector<uint8_t> bytes = Compact(0x04, 0, 0, 0);
    // The grid header holds columns and rows, each less one, so 127 and 127 mean 128 by 128, the
    // largest size. The single code 0xE0 then ends the whole grid.
    Append(bytes, {127, 127, 0xE0});
    VRecord* record = nullptr;
    VRecordFormatInfo info{};
    ASSERT_EQ(Read(bytes, 0, &record, &info), V_OK);
    EXPECT_EQ(info.Size, 7 + 2 + 1);
    VRecordFree(record);
    bytes = Compact(0x04, 0, 0, 0);
    // A dimension byte of 128 would mean 129 cells and is refused. The next case does the same for
    // the second byte.
    Append(bytes, {128, 0, 0xE0});
    EXPECT_EQ(ReadResult(bytes), V_E_INVALID_FORMAT);
    bytes = Compact(0x04, 0, 0, 0);
    Append(bytes, {0, 128, 0xE0});
    EXPECT_EQ(ReadResult(bytes), V_E_INVALID_FORMAT);
    bytes = Compact(0x04, 0, 0, 0);
    bytes.push_back(0);
    EXPECT_EQ(ReadResult(bytes), V_E_END_OF_STREAM);
    // Two rows of one cell; the stream ends after the first.
    bytes = Compact(0x04, 0, 0, 0);
    Append(bytes, {0, 1, 5});
    EXPECT_EQ(ReadResult(bytes), V_E_END_OF_STREAM);
    bytes.push_back(6);
    EXPECT_EQ(ReadResult(bytes), V_OK);
    // The G block follows the grid.
    bytes = Compact(0x0C, 0, 0, 1);
    PutU32(bytes, Word(1, 1, 1, 0));
    // A one-cell grid ended by 0xC0, then the G byte. If the decoder reported one byte too few or
    // too many, 77 would not be found as the G.
    Append(bytes, {0, 0, 0xC0, 77});
    ASSERT_EQ(Read(bytes, 0, &record, &info), V_OK);
    EXPECT_EQ(record->SubRecord.Minutiae.Items[0].G, 77);
    EXPECT_EQ(info.Size, 7 + 4 + 3 + 1);
    VRecordFree(record);
}

// Runs the decoder on short streams and checks both the result and the bytes consumed. For
// example, 5 then 0x82 fills a row of four: the cell itself and three repeats. A run longer than
// the row, such as 0x9F in a row of four, is cut at the row's end. Decoding stops once the last
// row is complete, and running out of bytes before that is an error.
TEST(OrientationRuns, StreamLengths) {
    const struct {
        const char* what;
        std::vector<uint8_t> stream;
        int32_t width, height;
        VResult result;
        uint16_t consumed;
    } cases[] = {
        {"end of grid", {0xE0}, 4, 4, V_OK, 1},
        {"cells fill rows", {1, 2, 3, 4}, 2, 2, V_OK, 4},
        {"repeat", {5, 0x82}, 4, 1, V_OK, 2},
        {"repeat ends the row", {5, 0x9F, 7, 0xC0}, 4, 2, V_OK, 4},
        {"differences", {5, 0xA0, 0x98}, 3, 1, V_OK, 3},
        {"empty cells", {0xC3}, 4, 1, V_OK, 1},
        {"row end", {0xC0, 0xC0}, 4, 2, V_OK, 2},
        {"empty rows", {0xE2, 1}, 1, 4, V_OK, 2},
        {"empty rows past the end", {0xFF}, 1, 4, V_OK, 1},
        {"ends before the last row", {1}, 1, 2, V_E_END_OF_STREAM, 0},
        {"empty stream", {}, 1, 1, V_E_END_OF_STREAM, 0},
        // The data bytes of a difference code lie within the stream, all of them.
        {"difference data cut", {0xA1, 0x88}, 4, 1, V_E_END_OF_STREAM, 0},
        {"difference data whole", {0xA1, 0x88, 0x88}, 4, 1, V_OK, 3},
    };
    for (const auto& c : cases) {
        uint16_t consumed = 0;
        EXPECT_EQ(VDecodeOrientationRuns(c.stream.data(), static_cast<uint32_t>(c.stream.size()),
                                         c.width, c.height, &consumed),
                  c.result)
            << c.what;
        // Failing cases expect 0, so no partial count is reported.
        EXPECT_EQ(consumed, c.consumed) << c.what;
    }
}

// A difference code at the end of a row takes more bytes than the cells it fills: a full
// 128 x 128 grid can take 20,480 bytes, more than one byte per cell.
TEST(OrientationRuns, LongestGridIsLongerThanItsCells) {
    std::vector<uint8_t> stream;
    for (int row = 0; row < 128; ++row) {
        for (int column = 0; column < 127; ++column) {
            // Each of these 127 bytes fills one cell. The remainder keeps the values below 120.
            stream.push_back(static_cast<uint8_t>(column % 120));
        }
        // Only one cell of the row is left, but this difference code brings 32 data bytes with it.
        // The row takes 127 + 1 + 32 = 160 bytes, and 128 rows take 20,480.
        stream.push_back(0xBF);
        for (int i = 0; i < 32; ++i) {
            stream.push_back(0x99);
        }
    }
    ASSERT_EQ(stream.size(), 20480u);
    uint16_t consumed = 0;
    EXPECT_EQ(VDecodeOrientationRuns(stream.data(), static_cast<uint32_t>(stream.size()), 128, 128,
                                     &consumed),
              V_OK);
    EXPECT_EQ(consumed, 20480);
    // Without its last byte the final difference code is incomplete, though the cell it has to
    // fill needs only the first data byte.
    EXPECT_EQ(VDecodeOrientationRuns(stream.data(), static_cast<uint32_t>(stream.size() - 1), 128,
                                     128, &consumed),
              V_E_END_OF_STREAM);

    // The same grid inside a template, with a G block after it.
    std::vector<uint8_t> bytes = Compact(0x0C, 0, 0, 1);
    PutU32(bytes, Word(1, 1, 1, 0));
    Append(bytes, {127, 127});
    bytes.insert(bytes.end(), stream.begin(), stream.end());
    // Found only if the reader moves on by all 20,480 grid bytes. A limit of one byte per cell,
    // 16,384, would stop short of it.
    bytes.push_back(42);
    VRecord* record = nullptr;
    VRecordFormatInfo info{};
    ASSERT_EQ(Read(bytes, 0, &record, &info), V_OK);
    EXPECT_EQ(record->SubRecord.Minutiae.Items[0].G, 42);
    EXPECT_EQ(info.Size, 7 + 4 + 2 + 20480 + 1);
    VRecordFree(record);
}

TEST(CompactReader, FailureResetsTheRecord) {
    VRecord* record = NewRecord(400, 500, 500, 500, V_RECORD_REUSABLE);
    // A successful read first fills the reused record, so that the checks below cannot pass on
    // values it had from its creation. The temporary byte vector lives until the end of the
    // statement, long enough for the call.
    ASSERT_EQ(VRecordReadFromMemory(record, ExampleBytes().data(), 42, 0, nullptr), V_OK);
    std::vector<uint8_t> bytes = Compact(0, 0, 0, 2);
    PutU32(bytes, Word(1, 1, 1, 0));
    // The first minutia is valid and this one is not, so the failure comes when reading is already
    // under way and must undo what was stored.
    PutU32(bytes, Word(1, 1, 1, 240));
    EXPECT_EQ(VRecordReadFromMemory(record, bytes.data(), static_cast<uint32_t>(bytes.size()), 0,
                                    nullptr),
              V_E_INVALID_FORMAT);
    EXPECT_EQ(record->SubRecord.Minutiae.Count, 0);
    EXPECT_EQ(record->Width, 1);
    // The reset state is 1, not the 500 a compact template is given on success, nor the 500 the
    // record was created with.
    EXPECT_EQ(record->HorzResolution, 1);
    EXPECT_EQ(record->G, 255);
    VRecordFree(record);
}

TEST(CompactReader, CheckAndG) {
    // All four content bits are set but no block follows, and the check still passes: it judges
    // the 7 header bytes alone.
    const std::vector<uint8_t> bytes = {0x0F, 0x31, 0, 0, 0, 0, 0};
    EXPECT_EQ(VCompactTemplateCheck(bytes.data(), 7), V_OK);
    EXPECT_EQ(VCompactTemplateCheck(bytes.data(), 6), V_E_END_OF_STREAM);
    const uint8_t bad[7] = {16};
    EXPECT_EQ(VCompactTemplateCheck(bad, 7), V_E_INVALID_FORMAT);
    uint8_t g = 0;
    // Takes no size, so the caller must already know that the header is there.
    // VRecordGetGFromMemory is the variant that receives the length.
    VCompactTemplateGetG(bytes.data(), &g);
    EXPECT_EQ(g, 0x31);
    EXPECT_EQ(VRecordGetGFromMemory(bytes.data(), 7, &g), V_OK);
    EXPECT_EQ(g, 0x31);
}

} // namespace
