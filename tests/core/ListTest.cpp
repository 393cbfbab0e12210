#include "core/VList.h"
#include "tests/common/LastError.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A list with the given fields. Its storage holds only up to 16 elements: the cases with a
// larger capacity fail before they touch it.
VList<int32_t> MakeList(int32_t capacity, int32_t growthDelta, int32_t maxCapacity = 0x7FFFFFFF) {
    // The capacity field is only what the list claims. The storage allocated below is 64 bytes,
    // enough for 16 elements, whatever value is passed.
    VList<int32_t> list{maxCapacity, growthDelta, capacity, 0, nullptr};
    void* items = nullptr;
    EXPECT_EQ(VAlloc(16 * 4, &items), V_OK);
    list.Items = static_cast<int32_t*>(items);
    // The caller owns the storage and releases it with VFree on Items.
    return list;
}

TEST(ListGrowth, Table) {
    // A positive growthDelta is a fixed step, and a negative one divides the starting capacity: -1
    // adds all of it, -2 half of it. Steps repeat until needed fits, and a small result is raised
    // to 16. With capacity 4 and -8 the division gives 0, so the step becomes 1, reaching 5 and
    // then 16. A delta of 0 forbids growth.
    const struct {
        int32_t capacity, growthDelta, maxCapacity, needed;
        VResult result;
        int32_t capacityAfter;
    } cases[] = {
        {16, -1, 0x7FFFFFFF, 40, V_OK, 48}, // 16 -> 32 -> 48, the step stays 16
        {100, 100, 0x7FFFFFFF, 101, V_OK, 200},
        {25, 25, 0x7FFFFFFF, 26, V_OK, 50},
        {0, 5, 0x7FFFFFFF, 1, V_OK, 16},    // 5 rounded up to the 16-element minimum
        {16, -1, 0x7FFFFFFF, 16, V_OK, 16}, // enough room: nothing changes
        {16, -2, 0x7FFFFFFF, 17, V_OK, 24}, // grows by half
        {4, -8, 0x7FFFFFFF, 5, V_OK, 16},   // a step of 0 becomes 1
        {0, -1, 0x7FFFFFFF, 3, V_OK, 16},
        {0, 5, 10, 1, V_OK, 16}, // MaxCapacity applies to 5, not to the storage
        {16, -1, 20, 17, V_E_ARGUMENT_OUT_OF_RANGE, 16},
        {16, 0, 0x7FFFFFFF, 17, V_E_INVALID_OPERATION, 16},
        // The 32-bit sum would wrap (0x40000000 + 0x40000000) and loop for ever.
        {0x40000000, -1, 0x7FFFFFFF, 0x7FFFFFF0, V_E_ARGUMENT_OUT_OF_RANGE, 0x40000000},
    };
    for (const auto& c : cases) {
        VList<int32_t> list = MakeList(c.capacity, c.growthDelta, c.maxCapacity);
        const VResult result = V_LIST_ENSURE_CAPACITY(list, c.needed);
        EXPECT_EQ(result, c.result) << c.capacity << " " << c.growthDelta << " " << c.needed;
        // Checked for failing rows too, where the capacity must stay at its starting value.
        EXPECT_EQ(list.Capacity, c.capacityAfter) << c.capacity << " " << c.needed;
        // Frees through the list's current pointer, since growing may have moved the storage.
        VFree(list.Items);
    }
}

TEST(ListGrowth, FailureMessages) {
    VList<int32_t> fixed = MakeList(16, 0);
    EXPECT_EQ(V_LIST_ENSURE_CAPACITY(fixed, 17), V_E_INVALID_OPERATION);
    EXPECT_EQ(LastMessage(), u"VList is not growable");
    VFree(fixed.Items);

    VList<int32_t> capped = MakeList(16, -1, 20);
    // The limit is compared with the grown size and not with the request: 17 would fit under 20,
    // but the step leads to 16 + 16 = 32.
    EXPECT_EQ(V_LIST_ENSURE_CAPACITY(capped, 17), V_E_ARGUMENT_OUT_OF_RANGE);
    EXPECT_EQ(LastMessage(),
              u"V_LIST_ENSURE_CAPACITY_newCapacity is greater than VList.MaxCapacity");
    VFree(capped.Items);

    VList<int32_t> below = MakeList(16, -1);
    below.Count = 20; // a corrupt count above the capacity
    // The request of 10 already fits the capacity of 16, so this shows that the count is checked
    // even when nothing has to grow.
    EXPECT_EQ(V_LIST_ENSURE_CAPACITY(below, 10), V_E_ARGUMENT_OUT_OF_RANGE);
    EXPECT_EQ(LastMessage(), u"V_LIST_ENSURE_CAPACITY_newCapacity is less than VList.Count");
    VFree(below.Items);

    VList<int32_t> negative = MakeList(16, -1);
    negative.Capacity = -5;
    // Since -10 is not above -5, no growth happens and -5 itself is tested. It is below both zero
    // and the count of 0, so the message shows that the zero check comes first.
    EXPECT_EQ(V_LIST_ENSURE_CAPACITY(negative, -10), V_E_ARGUMENT_OUT_OF_RANGE);
    EXPECT_EQ(LastMessage(), u"V_LIST_ENSURE_CAPACITY_newCapacity is less than zero");
    VFree(negative.Items);
}

TEST(ListGrowth, StorageSizePast32BitsIsOutOfMemoryAndKeepsTheList) {
    struct Big {
        uint8_t bytes[1024];
    };
    VList<Big> list{};
    ASSERT_EQ(VListInit(list), V_OK);
    // Remembered so the test can tell that the storage was not replaced. Multiplied in 32 bits,
    // the requested byte count would wrap to exactly 0 and look like a tiny allocation.
    Big* const items = list.Items;
    // 0x400000 elements of 1 KiB are 4 GiB: the byte count does not fit 32 bits.
    EXPECT_EQ(V_LIST_ENSURE_CAPACITY(list, 0x400000), V_E_OUT_OF_MEMORY);
    EXPECT_EQ(list.Capacity, 16);
    EXPECT_EQ(list.Items, items);
    VListFree(list);
}

TEST(ListGrowth, FailedResizeKeepsTheList) {
    VList<int32_t> list{};
    ASSERT_EQ(VListInit(list), V_OK);
    list.Items[0] = 7;
    list.Count = 1;
    // Armed only after VListInit, which needs a working allocation, so that the failure hits the
    // resize.
    vmemory_internal::FailAllocationAfter(1);
    EXPECT_EQ(V_LIST_ENSURE_CAPACITY(list, 17), V_E_OUT_OF_MEMORY);
    // Switches the forced failure off again, since it would otherwise affect later allocations.
    vmemory_internal::FailAllocationAfter(0);
    EXPECT_EQ(list.Capacity, 16);
    EXPECT_EQ(list.Items[0], 7);
    VListFree(list);
}

TEST(ListOps, InsertAppendAndGet) {
    VList<int32_t> list{};
    ASSERT_EQ(VListInit(list, 16, 0), V_OK); // not growable: 16 elements of room
    for (int32_t i = 0; i < 16; ++i) {
        ASSERT_EQ(VListAdd(list, i, u"(list).Count is less than zero"), V_OK);
    }
    // The seventeenth element finds no room and may not grow the list. Count must stay 16, or it
    // would cover an element that was never stored.
    EXPECT_EQ(VListAdd(list, 16, u"(list).Count is less than zero"), V_E_INVALID_OPERATION);
    EXPECT_EQ(LastMessage(), u"VList is not growable");
    EXPECT_EQ(list.Count, 16);
    VListFree(list);

    ASSERT_EQ(VListInit(list), V_OK);
    const int32_t front[] = {1, 2};
    const int32_t middle[] = {9};
    ASSERT_EQ(VListInsertRange(list, 0, front, 2, u"c"), V_OK);
    // Inserting 9 at index 1 turns {1, 2} into {1, 9, 2}, so the old tail has to move up by one.
    // The check of Items[2] below covers that move.
    ASSERT_EQ(VListInsertRange(list, 1, middle, 1, u"c"), V_OK);
    int32_t value = 0;
    ASSERT_EQ(VListGet(list, 1, &value, u"index is less than zero",
                       u"index is greater than or equal to VList.Count"),
              V_OK);
    EXPECT_EQ(value, 9);
    EXPECT_EQ(list.Items[2], 2);
    EXPECT_EQ(VListGet(list, -1, &value, u"index is less than zero",
                       u"index is greater than or equal to VList.Count"),
              V_E_ARGUMENT_OUT_OF_RANGE);
    EXPECT_EQ(LastMessage(), u"index is less than zero");
    // The caller supplies both range messages, so the error can name its own variable, here k2.
    // Index 3 equals the count and is the first invalid one.
    EXPECT_EQ(VListGet(list, 3, &value, u"k2 is less than zero",
                       u"k2 is greater than or equal to VList.Count"),
              V_E_ARGUMENT_OUT_OF_RANGE);
    EXPECT_EQ(LastMessage(), u"k2 is greater than or equal to VList.Count");

    list.Count = -1;
    // A negative count is reported with the text passed by the caller, before it can be used as an
    // index.
    EXPECT_EQ(VListAdd(list, 1, u"(pSubRecord->Minutiae).Count is less than zero"),
              V_E_ARGUMENT_OUT_OF_RANGE);
    EXPECT_EQ(LastMessage(), u"(pSubRecord->Minutiae).Count is less than zero");
    VListFree(list);
}

TEST(BufferGrowth, UnsignedTwin) {
    VBuffer<uint8_t> buffer{};
    ASSERT_EQ(VBufferInit(buffer), V_OK);
    EXPECT_EQ(V_BUFFER_ENSURE_LENGTH(buffer, 40), V_OK);
    // The same steps as in the list: 16, 32, then 48 as the first size that holds 40.
    EXPECT_EQ(buffer.Length, 48u);

    buffer.GrowthDelta = 0;
    EXPECT_EQ(V_BUFFER_ENSURE_LENGTH(buffer, 49), V_E_INVALID_OPERATION);
    EXPECT_EQ(LastMessage(), u"VBuffer is not growable");

    buffer.GrowthDelta = -1;
    buffer.MaxLength = 64;
    // Growing from 48 by its full length gives 96, above the limit of 64, and the request of 65 is
    // itself too large.
    EXPECT_EQ(V_BUFFER_ENSURE_LENGTH(buffer, 65), V_E_ARGUMENT_OUT_OF_RANGE);
    EXPECT_EQ(LastMessage(), u"V_BUFFER_ENSURE_LENGTH_newLength is greater than VBuffer.MaxLength");
    EXPECT_EQ(buffer.Length, 48u);

    // The unsigned sum would wrap past 0xFFFFFFFF.
    buffer.MaxLength = 0xFFFFFFFFu;
    const uint32_t realLength = buffer.Length;
    // Only the field is changed, not the storage. Doubling 0x80000000 gives 0x100000000, which is
    // 0 in 32 bits, so the call must be refused before the storage is touched.
    buffer.Length = 0x80000000u;
    EXPECT_EQ(V_BUFFER_ENSURE_LENGTH(buffer, 0xFFFFFFF0u), V_E_ARGUMENT_OUT_OF_RANGE);
    EXPECT_EQ(buffer.Length, 0x80000000u);
    // Restores the true length so that the buffer is consistent again when it is freed.
    buffer.Length = realLength;
    VBufferFree(buffer);
}

} // namespace
