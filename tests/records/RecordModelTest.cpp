/*
 * Exercises the life of a record through its C-style functions: creation, field access, reset,
 * deep copy and release, then the header checks that tell the two template formats apart. Tests
 * often set struct fields directly to reach states the setters would refuse, and put them back
 * before the record is freed. Failure tests preload output pointers with a dummy address to see
 * whether a call writes them, and make a chosen allocation fail through a hook that must be
 * switched off again afterwards. Each record is freed by the test that made it.
 */
#include "records/VRecord.h"
#include "records/VRecordFormat.h"
#include "tests/common/LastError.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Uses EXPECT because the fatal ASSERT macros can only be used in functions that return void. A
// failed creation therefore returns null, which some callers check before going on.
VRecord* NewRecord(uint32_t flags = 0) {
    VRecord* record = nullptr;
    EXPECT_EQ(VRecordCreate(400, 500, 500, 500, flags, &record), V_OK);
    return record;
}

// Quality is 90, so a copied value can be told from a default. The two 255s are curvature and G,
// the values that stand for none.
VMinutia Minutia(uint16_t x, uint16_t y, int32_t type = 1, uint8_t direction = 64) {
    return VMinutia{x, y, type, direction, 90, 255, 255};
}

TEST(RecordCreate, NewRecordHasGeometryAndResetValues) {
    VRecord* record = NewRecord();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->Width, 400);
    EXPECT_EQ(record->Height, 500);
    EXPECT_EQ(record->HorzResolution, 500);
    EXPECT_EQ(record->VertResolution, 500);
    EXPECT_EQ(record->Quality, 255);
    EXPECT_EQ(record->G, 255);
    // The OR is zero only if all three fields are zero.
    EXPECT_EQ(record->FieldA | record->FieldB | record->FieldC, 0u);
    EXPECT_EQ(record->Kind, 0);
    EXPECT_EQ(record->Flags, 0u);
    EXPECT_EQ(record->MinutiaFields, 0u);
    EXPECT_EQ(record->IsReusable, 0u);
    EXPECT_EQ(record->IsNotOwned, 0u);
    EXPECT_EQ(record->SubRecord.HeaderByte, 255);
    EXPECT_EQ(record->InvertedSubRecord.HeaderByte, 255);
    for (const auto* list : {&record->SubRecord.Minutiae, &record->InvertedSubRecord.Minutiae}) {
        EXPECT_EQ(list->Count, 0);
        // Lists get room for 16 items at creation, before anything is added. Tests below add 17 or
        // more to force a growth.
        EXPECT_EQ(list->Capacity, 16);
        EXPECT_EQ(list->GrowthDelta, -1);
        EXPECT_EQ(list->MaxCapacity, 0x7FFFFFFF);
        EXPECT_NE(list->Items, nullptr);
    }
    EXPECT_EQ(record->Cores.Capacity, 16);
    EXPECT_EQ(record->Deltas.Capacity, 16);
    EXPECT_EQ(record->DoubleCores.Capacity, 16);
    EXPECT_EQ(record->Cores.Count + record->Deltas.Count + record->DoubleCores.Count, 0);
    VRecordFree(record);
}

TEST(RecordCreate, ReusableFlag) {
    const struct {
        uint32_t flags;
        // Only bit 0x4000000 decides. 0x3FFFFFF sets every bit below it, is still accepted, and
        // leaves the record not reusable.
        uint32_t reusable;
    } cases[] = {{0x4000000, 1}, {0x4000001, 1}, {0, 0}, {0x3FFFFFF, 0}};
    for (const auto& c : cases) {
        VRecord* record = NewRecord(c.flags);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->IsReusable, c.reusable) << c.flags;
        VRecordFree(record);
    }
}

TEST(RecordCreate, Failures) {
    EXPECT_EQ(VRecordCreate(400, 500, 500, 500, 0, nullptr), V_E_ARGUMENT_NULL);
    // Each row sets one of width, height and the two resolutions to zero, so every one of them is
    // tested alone.
    const uint16_t geometries[][4] = {
        {0, 500, 500, 500}, {400, 0, 500, 500}, {400, 500, 0, 500}, {400, 500, 500, 0}};
    for (const auto& g : geometries) {
        VRecord* record = reinterpret_cast<VRecord*>(0x1);
        EXPECT_EQ(VRecordCreate(g[0], g[1], g[2], g[3], 0, &record), V_E_ARGUMENT);
        // Creation overwrites the dummy address with null when it fails. Cloning differs: it
        // leaves the caller's pointer as it was.
        EXPECT_EQ(record, nullptr);
        EXPECT_EQ(LastCode(), V_E_ARGUMENT);
    }
}

TEST(RecordCreate, AllocationFailureLeavesNothing) {
    // Each of the six allocations in turn; the leak checker of the sanitizer build sees any
    // storage left behind.
    for (uint32_t n = 1; n <= 6; ++n) {
        // The n-th allocation from here fails. The six are the record itself and one array for
        // each of its five lists, so each n stops creation at a different depth and leaves a
        // different amount to release.
        vmemory_internal::FailAllocationAfter(n);
        VRecord* record = reinterpret_cast<VRecord*>(0x1);
        EXPECT_EQ(VRecordCreate(400, 500, 500, 500, 0, &record), V_E_OUT_OF_MEMORY) << n;
        EXPECT_EQ(record, nullptr);
        // Switches the hook off, so that later allocations, including those of other tests, are
        // not affected.
        vmemory_internal::FailAllocationAfter(0);
    }
}

TEST(RecordFree, NullAndNotOwned) {
    VRecordFree(nullptr);
    VRecord* record = NewRecord();
    record->IsNotOwned = 1;
    VRecordFree(record); // left alone
    // Reading the record here is valid only because the call above did nothing. The mark has to be
    // cleared before the real release, or the storage would leak.
    EXPECT_EQ(record->Width, 400);
    record->IsNotOwned = 0;
    VRecordFree(record);
}

TEST(RecordAccessors, GetMinutia) {
    VRecord* record = NewRecord();
    ASSERT_EQ(VListAdd(record->SubRecord.Minutiae, Minutia(100, 200), u"count"), V_OK);
    uint32_t count = 0;
    EXPECT_EQ(VRecordGetMinutiaCount(record, &count), V_OK);
    EXPECT_EQ(count, 1u);
    VMinutia minutia{};
    EXPECT_EQ(VRecordGetMinutia(record, 0, &minutia), V_OK);
    EXPECT_EQ(minutia.X, 100);
    EXPECT_EQ(minutia.Y, 200);
    EXPECT_EQ(minutia.Quality, 90);
    // The index is signed, and the two ends of the range have separate messages. With one minutia
    // stored, index 1 equals the count and is the first one too large.
    EXPECT_EQ(VRecordGetMinutia(record, -1, &minutia), V_E_ARGUMENT_OUT_OF_RANGE);
    EXPECT_EQ(LastMessage(), u"index is less than zero");
    EXPECT_EQ(VRecordGetMinutia(record, 1, &minutia), V_E_ARGUMENT_OUT_OF_RANGE);
    EXPECT_EQ(LastMessage(), u"index is greater than or equal to VList.Count");
    EXPECT_EQ(VRecordGetMinutia(record, 0, nullptr), V_E_ARGUMENT_NULL);
    EXPECT_EQ(VRecordGetMinutia(nullptr, 0, &minutia), V_E_ARGUMENT_NULL);
    EXPECT_EQ(VRecordGetMinutiaCount(record, nullptr), V_E_ARGUMENT_NULL);
    EXPECT_EQ(VRecordGetMinutiaCount(nullptr, &count), V_E_ARGUMENT_NULL);
    VRecordFree(record);
}

TEST(RecordAccessors, SetFields) {
    VRecord* record = NewRecord();
    EXPECT_EQ(VRecordSetFieldA(record, 10), V_OK);
    EXPECT_EQ(record->FieldA, 10u);
    // 10 is the largest value for FieldA and 9 for FieldB. 0xFFFFFFFF is refused as well, so it
    // cannot serve as a mark for an unset field, and a refused value leaves the old one in place.
    EXPECT_EQ(VRecordSetFieldA(record, 11), V_E_ARGUMENT_OUT_OF_RANGE);
    EXPECT_EQ(VRecordSetFieldA(record, 0xFFFFFFFF), V_E_ARGUMENT_OUT_OF_RANGE);
    EXPECT_EQ(record->FieldA, 10u);
    EXPECT_EQ(VRecordSetFieldB(record, 9), V_OK);
    EXPECT_EQ(record->FieldB, 9u);
    EXPECT_EQ(VRecordSetFieldB(record, 10), V_E_ARGUMENT_OUT_OF_RANGE);
    EXPECT_EQ(VRecordSetFieldB(record, 0xFFFFFFFF), V_E_ARGUMENT_OUT_OF_RANGE);
    EXPECT_EQ(record->FieldB, 9u);
    EXPECT_EQ(VRecordSetFieldA(nullptr, 0), V_E_ARGUMENT_NULL);
    EXPECT_EQ(VRecordSetFieldB(nullptr, 0), V_E_ARGUMENT_NULL);
    VRecordFree(record);
}

TEST(RecordCheckKind, Table) {
    // With kind 0x0200 flags 0 and 1 pass, but 2 and 0x101 do not: one extra flag bit is enough to
    // fail, even beside bit 0. Flag 1 is refused with kind 0, and kind 0x0100 is refused even
    // without flags.
    const struct {
        uint16_t kind;
        uint32_t flags;
        int consistent;
    } cases[] = {
        {0x0100, 0, 0}, {0x0200, 1, 1}, {0x0200, 0, 1},     {0x0200, 2, 0},
        {0x0000, 1, 0}, {0x03FF, 0, 1}, {0x0200, 0x101, 0}, {0x0000, 0, 1},
    };
    VRecord* record = NewRecord();
    for (const auto& c : cases) {
        record->Kind = c.kind;
        record->Flags = c.flags;
        EXPECT_EQ(VRecordCheckKind(record), c.consistent) << c.kind << " " << c.flags;
    }
    VRecordFree(record);
}

TEST(RecordInit, ResetKeepsStorageAndOwnership) {
    VRecord* record = NewRecord(V_RECORD_REUSABLE);
    // Forty items outgrow the initial 16, so the list has a larger array that the reset could
    // wrongly shrink or replace.
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(VListAdd(record->SubRecord.Minutiae, Minutia(1, 1), u"count"), V_OK);
    }
    ASSERT_EQ(VListAdd(record->Cores, VCore{1, 2, 3}, u"count"), V_OK);
    record->SubRecord.HeaderByte = 7;
    record->Kind = 0x200;
    record->Quality = 3;
    // Taken after the last add, because growing may move the array.
    const VMinutia* storage = record->SubRecord.Minutiae.Items;
    const int32_t capacity = record->SubRecord.Minutiae.Capacity;
    VRecordInit(record);
    // The reset geometry is 1, not 0, in keeping with creation, which refuses zero.
    EXPECT_EQ(record->Width, 1);
    EXPECT_EQ(record->VertResolution, 1);
    EXPECT_EQ(record->Kind, 0);
    EXPECT_EQ(record->Quality, 255);
    EXPECT_EQ(record->SubRecord.HeaderByte, 255);
    EXPECT_EQ(record->SubRecord.Minutiae.Count, 0);
    EXPECT_EQ(record->Cores.Count, 0);
    // The reset empties the lists but keeps their arrays, so a reusable record can be filled again
    // without new allocations. IsReusable itself also survives.
    EXPECT_EQ(record->SubRecord.Minutiae.Items, storage);
    EXPECT_EQ(record->SubRecord.Minutiae.Capacity, capacity);
    EXPECT_EQ(record->IsReusable, 1u);
    VRecordFree(record);
}

TEST(RecordClone, DeepCopyOfEverything) {
    VRecord* record = NewRecord(V_RECORD_REUSABLE);
    // The values differ from the defaults and from one another, so a field left out or swapped in
    // the copy shows up.
    record->FieldA = 3;
    record->FieldB = 4;
    record->FieldC = 15;
    record->Quality = 80;
    record->G = 40;
    record->Kind = 0x0200;
    record->Flags = 0; // inverted minutiae are copied even when not part of the record
    record->MinutiaFields = 7;
    record->SubRecord.HeaderByte = 11;
    record->InvertedSubRecord.HeaderByte = 22;
    for (uint16_t i = 0; i < 20; ++i) {
        // Twenty items exceed the clone's initial room for 16, so its list has to grow during the
        // copy. Y is 2 * i, which makes the last one 38.
        ASSERT_EQ(VListAdd(record->SubRecord.Minutiae, Minutia(i, 2 * i), u"c"), V_OK);
    }
    ASSERT_EQ(VListAdd(record->InvertedSubRecord.Minutiae, Minutia(5, 6, 2), u"c"), V_OK);
    ASSERT_EQ(VListAdd(record->Cores, VCore{10, 20, -1}, u"c"), V_OK);
    // The middle angle is -1 between two set ones, so an absent angle has to be carried over among
    // real ones.
    ASSERT_EQ(VListAdd(record->Deltas, VDelta{30, 40, 1, -1, 3}, u"c"), V_OK);
    ASSERT_EQ(VListAdd(record->DoubleCores, VDoubleCore{50, 60}, u"c"), V_OK);

    VRecord* clone = nullptr;
    ASSERT_EQ(VRecordClone(record, &clone), V_OK);
    ASSERT_NE(clone, record);
    EXPECT_EQ(clone->IsReusable, 1u);
    EXPECT_EQ(clone->Width, 400);
    EXPECT_EQ(clone->FieldA, 3u);
    EXPECT_EQ(clone->FieldB, 4u);
    EXPECT_EQ(clone->FieldC, 15u);
    EXPECT_EQ(clone->Quality, 80);
    EXPECT_EQ(clone->G, 40);
    EXPECT_EQ(clone->Kind, 0x0200);
    EXPECT_EQ(clone->MinutiaFields, 7u);
    EXPECT_EQ(clone->SubRecord.HeaderByte, 11);
    EXPECT_EQ(clone->InvertedSubRecord.HeaderByte, 22);
    ASSERT_EQ(clone->SubRecord.Minutiae.Count, 20);
    // A shared array would pass the value checks, but writes would reach both records and both
    // would release it.
    EXPECT_NE(clone->SubRecord.Minutiae.Items, record->SubRecord.Minutiae.Items);
    EXPECT_EQ(clone->SubRecord.Minutiae.Items[19].Y, 38);
    ASSERT_EQ(clone->InvertedSubRecord.Minutiae.Count, 1);
    EXPECT_EQ(clone->InvertedSubRecord.Minutiae.Items[0].Type, 2);
    ASSERT_EQ(clone->Cores.Count, 1);
    EXPECT_EQ(clone->Cores.Items[0].Angle, -1);
    ASSERT_EQ(clone->Deltas.Count, 1);
    EXPECT_EQ(clone->Deltas.Items[0].Angle3, 3);
    ASSERT_EQ(clone->DoubleCores.Count, 1);
    EXPECT_EQ(clone->DoubleCores.Items[0].Y, 60);

    // Writes through the clone and then looks at the original, for one list inside a sub-record
    // and one held by the record directly.
    clone->SubRecord.Minutiae.Items[0].X = 999;
    clone->Cores.Items[0].X = 999;
    EXPECT_EQ(record->SubRecord.Minutiae.Items[0].X, 0);
    EXPECT_EQ(record->Cores.Items[0].X, 10);
    VRecordFree(clone);
    VRecordFree(record);
}

TEST(RecordClone, FailuresLeaveCloneUnwritten) {
    VRecord* record = NewRecord();
    VRecord* clone = reinterpret_cast<VRecord*>(0x1);
    EXPECT_EQ(VRecordClone(nullptr, &clone), V_E_ARGUMENT_NULL);
    EXPECT_EQ(VRecordClone(record, nullptr), V_E_ARGUMENT_NULL);
    // 17 minutiae make the clone's list grow: its seventh allocation.
    for (int i = 0; i < 17; ++i) {
        ASSERT_EQ(VListAdd(record->SubRecord.Minutiae, Minutia(1, 1), u"c"), V_OK);
    }
    // Allocations 1 to 6 create the clone and the seventh comes while items are being copied, when
    // a complete but half-filled record has to be released.
    for (uint32_t n = 1; n <= 7; ++n) {
        vmemory_internal::FailAllocationAfter(n);
        EXPECT_EQ(VRecordClone(record, &clone), V_E_OUT_OF_MEMORY) << n;
        vmemory_internal::FailAllocationAfter(0);
        // Clone writes its output only on success, so a caller must not take an unchanged pointer
        // for a new record.
        EXPECT_EQ(clone, reinterpret_cast<VRecord*>(0x1));
    }
    VRecordFree(record);
}

TEST(RecordClone, NegativeCountMessages) {
    VRecord* record = NewRecord();
    VRecord* clone = reinterpret_cast<VRecord*>(0x1);
    // A negative count cannot come from VListAdd, so it is forced here. Only one list is damaged
    // at a time, which makes the message independent of the order in which the lists are checked.
    record->Deltas.Count = -1;
    EXPECT_EQ(VRecordClone(record, &clone), V_E_ARGUMENT_OUT_OF_RANGE);
    EXPECT_EQ(LastMessage(), u"((pRecord->Deltas).Count) is less than zero");
    record->Deltas.Count = 0;
    record->SubRecord.Minutiae.Count = -1;
    EXPECT_EQ(VRecordClone(record, &clone), V_E_ARGUMENT_OUT_OF_RANGE);
    // The message names pSubRecord instead of pRecord: minutia counts are checked where the
    // sub-record is copied, the delta count where the record is.
    EXPECT_EQ(LastMessage(), u"((pSubRecord->Minutiae).Count) is less than zero");
    // Restored before the record is freed, so that the release sees a valid list.
    record->SubRecord.Minutiae.Count = 0;
    EXPECT_EQ(clone, reinterpret_cast<VRecord*>(0x1));
    VRecordFree(record);
}

TEST(SubRecord, CopyToAppendsAndCopiesHeaderByte) {
    VSubRecord source{};
    VSubRecord destination{};
    // These sub-records stand alone on the stack, so they need their own init and free calls.
    // VRecordFree is not involved.
    ASSERT_EQ(VSubRecordInit(&source), V_OK);
    ASSERT_EQ(VSubRecordInit(&destination), V_OK);
    source.HeaderByte = 9;
    destination.HeaderByte = 255;
    ASSERT_EQ(VListAdd(source.Minutiae, Minutia(3, 4), u"c"), V_OK);
    ASSERT_EQ(VListAdd(destination.Minutiae, Minutia(1, 2), u"c"), V_OK);
    EXPECT_EQ(VSubRecordCopyTo(&source, &destination), V_OK);
    EXPECT_EQ(destination.HeaderByte, 9);
    // The copy is added behind what the destination already held: one item plus one gives two, and
    // the source's item sits at index 1. A caller wanting an exact copy must start with an empty
    // destination.
    ASSERT_EQ(destination.Minutiae.Count, 2);
    EXPECT_EQ(destination.Minutiae.Items[1].X, 3);
    destination.Minutiae.Count = -1;
    source.HeaderByte = 10;
    EXPECT_EQ(VSubRecordCopyTo(&source, &destination), V_E_ARGUMENT_OUT_OF_RANGE);
    EXPECT_EQ(LastMessage(), u"(pClonedSubRecord->Minutiae).Count is less than zero");
    // The header byte is already 10 although the call failed: it is written before the list is
    // checked, so a failed copy can leave the destination partly changed.
    EXPECT_EQ(destination.HeaderByte, 10);
    // Clearing also mends the count of -1 forced above, which the release below then no longer
    // meets.
    VSubRecordClear(&destination);
    EXPECT_EQ(destination.HeaderByte, 255);
    EXPECT_EQ(destination.Minutiae.Count, 0);
    // Starts at 5, so the 0 below proves that the function wrote it.
    uint32_t count = 5;
    EXPECT_EQ(VSubRecordGetMinutiaCount(&destination, &count), V_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(VSubRecordGetMinutiaCount(&destination, nullptr), V_E_ARGUMENT_NULL);
    VSubRecordFree(&source);
    VSubRecordFree(&destination);
    // After the release the array pointer is null and the capacity 0, so no dangling pointer is
    // left in the struct.
    EXPECT_EQ(destination.Minutiae.Items, nullptr);
    EXPECT_EQ(destination.Minutiae.Capacity, 0);
}

TEST(RecordFormat, CheckFormatAndG) {
    // The three letters mark this format and the fourth byte holds the version, major in the upper
    // half and minor in the lower: 0x23 is 2.3. The remaining bytes are zero except the last, the
    // G at offset 18.
    uint8_t vfr[19] = {'V', 'F', 'R', 0x23};
    vfr[18] = 40;
    uint8_t major = 0, minor = 0, g = 0;
    EXPECT_EQ(VRecordCheckFormat(vfr, 19, &major, &minor), V_OK);
    EXPECT_EQ(major, 2);
    EXPECT_EQ(minor, 3);
    // The header is 19 bytes, so 18 are too few. Both version outputs may be null when the caller
    // wants only the result.
    EXPECT_EQ(VRecordCheckFormat(vfr, 18, nullptr, nullptr), V_E_END_OF_STREAM);
    EXPECT_EQ(VRecordCheckFormat(vfr, 2, nullptr, nullptr), V_E_END_OF_STREAM);
    EXPECT_EQ(VRecordCheckFormat(nullptr, 19, nullptr, nullptr), V_E_ARGUMENT_NULL);
    // The total size field (0) is not looked at: only the header gives the G.
    EXPECT_EQ(VRecordGetGFromMemory(vfr, 19, &g), V_OK);
    EXPECT_EQ(g, 40);
    // Major 1 is refused behind this signature, while any minor up to 15 is tolerated, as 0x2F
    // shows next.
    vfr[3] = 0x13;
    EXPECT_EQ(VRecordCheckFormat(vfr, 19, nullptr, nullptr), V_E_INVALID_FORMAT);
    vfr[3] = 0x2F;
    EXPECT_EQ(VRecordCheckFormat(vfr, 19, &major, &minor), V_OK);
    EXPECT_EQ(minor, 15);

    // Without the signature the bytes are taken as a compact template, which carries no version of
    // its own and is reported as 1.0.
    const uint8_t compact[7] = {0x00, 0x30, 0x00, 0x08, 0x80, 0x00, 0x00};
    EXPECT_EQ(VRecordCheckFormat(compact, 7, &major, &minor), V_OK);
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 0);
    EXPECT_EQ(VRecordGetGFromMemory(compact, 7, &g), V_OK);
    EXPECT_EQ(g, 0x30);
    EXPECT_EQ(VRecordCheckFormat(compact, 6, nullptr, nullptr), V_E_END_OF_STREAM);
    const uint8_t badCompact[7] = {0x10, 0x30};
    EXPECT_EQ(VRecordCheckFormat(badCompact, 7, nullptr, nullptr), V_E_INVALID_FORMAT);
    // The G is the second byte and would be within reach, but the whole 7-byte header is required
    // first.
    EXPECT_EQ(VRecordGetGFromMemory(compact, 2, &g), V_E_END_OF_STREAM);
    EXPECT_EQ(VRecordGetGFromMemory(compact, 7, nullptr), V_E_ARGUMENT_NULL);
}

} // namespace
