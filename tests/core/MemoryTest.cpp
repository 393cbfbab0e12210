#include "core/VError.h"
#include "core/VMemory.h"
#include "tests/common/LastError.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The calls run while the table is being built, before the loop starts. By then the record
// describes the last row, so the loop can compare codes but not messages, and a few calls are
// repeated afterwards for their text.
TEST(Memory, NullPointerArgumentsNameTheArgument) {
    uint8_t byte = 0;
    int32_t result = 0;
    const struct {
        VResult got;
        const char16_t* message;
    } cases[] = {
        {VAlloc(4, nullptr), u"ppBlock is NULL"},
        {VCAlloc(4, nullptr), u"ppBlock is NULL"},
        {VReAlloc(nullptr, 4), u"ppBlock is NULL"},
        {VCopyMemory(nullptr, &byte, 1), u"pDstBlock is NULL"},
        {VCopyMemory(&byte, nullptr, 1), u"pSrcBlock is NULL"},
        {VMoveMemory(nullptr, &byte, 1), u"pDstBlock is NULL"},
        {VMoveMemory(&byte, nullptr, 1), u"pSrcBlock is NULL"},
        {VFillMemory(nullptr, 0, 1), u"pBlock is NULL"},
        {VFillBlock(nullptr, 0, 1), u"pBlock is NULL"},
        {VFillRow(nullptr, 0, 1), u"pRow is NULL"},
        {VCompareMemory(&byte, &byte, 1, nullptr), u"pResult is NULL"},
        {VCompareMemory(&byte, &byte, 0, nullptr), u"pResult is NULL"},
        {VCompareMemory(nullptr, &byte, 1, &result), u"pBlock1 is NULL"},
        {VCompareMemory(&byte, nullptr, 1, &result), u"pBlock2 is NULL"},
    };
    int i = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(c.got, V_E_ARGUMENT_NULL) << i;
        ++i;
    }
    // Each failure replaced the record: check the messages one by one.
    EXPECT_EQ(VCopyMemory(&byte, nullptr, 1), V_E_ARGUMENT_NULL);
    EXPECT_EQ(LastMessage(), u"pSrcBlock is NULL");
    EXPECT_EQ(VCompareMemory(&byte, nullptr, 1, &result), V_E_ARGUMENT_NULL);
    EXPECT_EQ(LastMessage(), u"pBlock2 is NULL");
    EXPECT_EQ(VFillRow(nullptr, 0, 1), V_E_ARGUMENT_NULL);
    EXPECT_EQ(LastMessage(), u"pRow is NULL");
    // Leaves no record behind for the next test, as a successful memory helper would not remove
    // it.
    VErrorClear();
}

TEST(Memory, CountZeroNeverLooksAtThePointers) {
    VErrorClear();
    EXPECT_EQ(VCopyMemory(nullptr, nullptr, 0), V_OK);
    EXPECT_EQ(VMoveMemory(nullptr, nullptr, 0), V_OK);
    EXPECT_EQ(VFillMemory(nullptr, 7, 0), V_OK);
    EXPECT_EQ(VFillRow(nullptr, 7, 0), V_OK);
    // The result is set to 0 even though neither block is read: two empty blocks count as equal.
    int32_t result = 99;
    EXPECT_EQ(VCompareMemory(nullptr, nullptr, 0, &result), V_OK);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(verror_internal::Current(), nullptr);
}

// An owner can release or copy memory while handling a failure without losing the record. The
// string helpers clear it, so the record must be read before calling one of them.
TEST(Memory, HelpersDoNotClearTheRecordButStringHelpersDo) {
    VErrorSet(V_E_IO, nullptr, 0);
    void* block = nullptr;
    ASSERT_EQ(VAlloc(8, &block), V_OK);
    uint8_t bytes[4] = {1, 2, 3, 4};
    EXPECT_EQ(VCopyMemory(block, bytes, 4), V_OK);
    VFree(block);
    EXPECT_EQ(LastCode(), V_E_IO);

    uint32_t length = 0;
    EXPECT_EQ(VStringGetLength(u"abc", &length), V_OK);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(verror_internal::Current(), nullptr);
}

TEST(Memory, AllocSizeZeroSucceeds) {
    // An address that was not allocated. If VAlloc left it in place, the VFree below would receive
    // it.
    void* block = reinterpret_cast<void*>(1);
    EXPECT_EQ(VAlloc(0, &block), V_OK);
    VFree(block);
    vmemory_internal::FailAllocationAfter(1);
    EXPECT_EQ(VAlloc(0, &block), V_OK); // size 0 is not an allocation that can fail
    VFree(block);
    vmemory_internal::FailAllocationAfter(0);
}

TEST(Memory, ExhaustionIsMinusFourWithTheDefaultMessage) {
    void* block = reinterpret_cast<void*>(1);
    vmemory_internal::FailAllocationAfter(1);
    EXPECT_EQ(VAlloc(16, &block), V_E_OUT_OF_MEMORY);
    // A failed allocation sets the pointer to null, so the caller does not keep a stale address.
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(verror_internal::Current()->Message, VErrorGetDefaultMessage(V_E_OUT_OF_MEMORY));
}

// Unlike VAlloc, a failed VReAlloc leaves the pointer and the content alone, and the caller still
// owns the old block. Shrinking to 0 succeeds and gives null, so no VFree follows.
TEST(Memory, FailedReAllocKeepsTheOldBlock) {
    void* block = nullptr;
    ASSERT_EQ(VCAlloc(8, &block), V_OK);
    EXPECT_EQ(static_cast<uint8_t*>(block)[7], 0);
    static_cast<uint8_t*>(block)[0] = 42;
    void* const old = block;
    vmemory_internal::FailAllocationAfter(1);
    EXPECT_EQ(VReAlloc(&block, 1 << 20), V_E_OUT_OF_MEMORY);
    EXPECT_EQ(block, old);
    EXPECT_EQ(static_cast<uint8_t*>(block)[0], 42);
    EXPECT_EQ(VReAlloc(&block, 0), V_OK);
    EXPECT_EQ(block, nullptr);
}

// VFillRow counts 32-bit elements, so 3 covers the whole row. The byte 200 checks that the
// comparison is unsigned: as a signed byte it would be -56 and would sort before 3.
TEST(Memory, FillRowAndCompare) {
    uint32_t row[3] = {};
    EXPECT_EQ(VFillRow(row, 0xDEADBEEF, 3), V_OK);
    EXPECT_EQ(row[2], 0xDEADBEEFu);
    const uint8_t a[] = {1, 2, 3};
    const uint8_t b[] = {1, 2, 200};
    int32_t result = 0;
    EXPECT_EQ(VCompareMemory(a, b, 3, &result), V_OK);
    EXPECT_LT(result, 0);
    EXPECT_EQ(VCompareMemory(b, a, 3, &result), V_OK);
    EXPECT_GT(result, 0);
    EXPECT_EQ(VCompareMemory(a, b, 2, &result), V_OK);
    EXPECT_EQ(result, 0);
}

// Several arguments are null at once and are made valid from left to right, so each message shows
// which check comes next.
TEST(Strings, NullArgumentsInOrder) {
    uint32_t length = 0;
    int32_t result = 0;
    EXPECT_EQ(VStringGetLength(nullptr, nullptr), V_E_ARGUMENT_NULL);
    EXPECT_EQ(LastMessage(), u"string is NULL");
    EXPECT_EQ(VStringGetLength(u"x", nullptr), V_E_ARGUMENT_NULL);
    EXPECT_EQ(LastMessage(), u"pLength is NULL");
    EXPECT_EQ(VStringCopy(nullptr, nullptr), V_E_ARGUMENT_NULL);
    EXPECT_EQ(LastMessage(), u"srcString is NULL");
    EXPECT_EQ(VStringCompare(nullptr, nullptr, nullptr), V_E_ARGUMENT_NULL);
    EXPECT_EQ(LastMessage(), u"string1 is NULL");
    EXPECT_EQ(VStringCompare(u"a", nullptr, nullptr), V_E_ARGUMENT_NULL);
    EXPECT_EQ(LastMessage(), u"string2 is NULL");
    EXPECT_EQ(VStringCompare(u"a", u"b", nullptr), V_E_ARGUMENT_NULL);
    EXPECT_EQ(LastMessage(), u"pResult is NULL");
    (void)length;
    (void)result;
}

// With a null target the result is the length without the terminator; with a target it is 0 and
// the text is copied with its terminator. A caller has to provide one unit more than the length,
// 18 for these 17.
TEST(Strings, TwoCallCopy) {
    EXPECT_EQ(VStringCopy(u"", nullptr), 0);
    VChar one[1] = {u'x'};
    EXPECT_EQ(VStringCopy(u"", one), V_OK);
    EXPECT_EQ(one[0], 0);

    const VChar* name = u"MatchingThreshold";
    const VResult length = VStringCopy(name, nullptr);
    ASSERT_EQ(length, 17);
    std::u16string buffer(static_cast<size_t>(length) + 1, u'?');
    EXPECT_EQ(VStringCopy(name, buffer.data()), V_OK);
    EXPECT_EQ(buffer[17], 0);
    EXPECT_EQ(std::u16string(buffer.c_str()), name);
}

// The results are exactly -1, 0 or 1, and a prefix sorts first. The pair 0x7fff and 0x8000 would
// come out the other way round if the units were compared as signed 16-bit numbers.
TEST(Strings, CompareIsUnsignedUnitByUnit) {
    const struct {
        const char16_t* a;
        const char16_t* b;
        int32_t expected;
    } cases[] = {
        {u"abc", u"abc", 0},  {u"ab", u"abc", -1},
        {u"abc", u"ab", 1},   {u"", u"", 0},
        {u"b", u"a", 1},      {u"\u7fff", u"\u8000", -1},
        {u"\uffff", u"a", 1}, {u"a\u8000", u"a\u0001", 1},
    };
    for (const auto& c : cases) {
        int32_t result = 42;
        EXPECT_EQ(VStringCompare(c.a, c.b, &result), V_OK);
        EXPECT_EQ(result, c.expected);
    }
}

} // namespace
