/*
 * Pins down the per-thread last-error record and the thread-local slot that can hold such
 * per-thread values. A test causes a failure with VErrorSet or VErrorSetWin32 and then looks at
 * the result through verror_internal::Current(). Since the record outlives a single test on the
 * same thread, tests that count records first call VErrorClear and take a baseline, then compare
 * differences instead of absolute numbers. The last test repeats this from eight threads at once
 * to show that records are neither shared nor left behind.
 */
#include "core/VError.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>

namespace {

// Turns a null message into visible text, because building a std::u16string from a null pointer is
// undefined and would hide which code had no message.
std::u16string Text(const VChar* s) {
    return s != nullptr ? std::u16string(s) : u"(null)";
}

TEST(DefaultMessage, EveryCodeVerbatim) {
    const struct {
        VResult code;
        const char16_t* message;
    } cases[] = {
        {-1, u"An error in one of Vantor modules"},
        {-2, u"Core error in one of Vantor modules"},
        {-3, u"Null reference occured in one of Vantor modules"},
        {-4, u"Out of memory in one of Vantor modules"},
        {-5, u"Not implemented functionality accessed in one of Vantor modules"},
        {-6, u"Not supported functionality accessed in one of Vantor modules"},
        {-7, u"Invalid operation executed in one of Vantor modules"},
        {-8, u"Overflow occured in one of Vantor modules"},
        {-9, u"Index out of range in one of Vantor modules"},
        {-10, u"Invalid argument passed to function in one of Vantor modules"},
        {-11, u"Null argument passed to function in one of Vantor modules"},
        {-12, u"Argument passed to function in one of Vantor modules is out of range"},
        {-13, u"Argument passed to function in one of Vantor modules is of invalid format"},
        {-14, u"IO error in one of Vantor modules"},
        {-15, u"Unexpected end of stream in one of Vantor modules"},
        {-90, u"External error in one of Vantor modules"},
        {-91, u"Win32 error in one of Vantor modules"},
        {-92, u"COM error in one of Vantor modules"},
        {-93, u"CLR error in one of Vantor modules"},
        {-100,
         u"Invalid parameter id passed to parameter get/set function in one of Vantor modules"},
        {-101, u"Attempted to set read-only parameter in one of Vantor modules"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Text(VErrorGetDefaultMessage(c.code)), c.message) << c.code;
    }
    // These values sit on the edges of the known ranges: -16 and -89 bound the first gap, -94 and
    // -99 the second, and -102 lies just past the end. INT32_MIN matters because negating it
    // overflows, so a lookup that indexes by the negated code would break there.
    for (VResult unknown : {0, 1, -16, -89, -94, -99, -102, INT32_MIN, INT32_MAX}) {
        EXPECT_EQ(Text(VErrorGetDefaultMessage(unknown)), u"Unknown error in one of Vantor modules")
            << unknown;
    }
}

TEST(LastError, SetStoresTheDefaultMessageItselfNotACopy) {
    VErrorSet(V_E_OUT_OF_MEMORY, nullptr, 0);
    const VError* record = verror_internal::Current();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->Code, V_E_OUT_OF_MEMORY);
    // Both sides are pointers, so this compares addresses and not text. The record refers to the
    // message it was given, which means a caller's own message has to outlive the record.
    EXPECT_EQ(record->Message, VErrorGetDefaultMessage(V_E_OUT_OF_MEMORY));
    EXPECT_EQ(record->Inner, nullptr);
    EXPECT_EQ(record->SystemError, 0u);
    VErrorClear();
    EXPECT_EQ(verror_internal::Current(), nullptr);
}

TEST(LastError, SecondFailureReplacesTheFirst) {
    VErrorClear();
    const auto before = verror_internal::LiveRecordCount();
    VErrorSet(V_E_ARGUMENT_NULL, u"ppBlock is NULL", 0);
    VErrorSet(V_E_IO, nullptr, 0);
    // Two failures leave one live record: without the keep-inner flag the older record must not
    // linger, or each replaced error would leak.
    EXPECT_EQ(verror_internal::LiveRecordCount(), before + 1);
    const VError* record = verror_internal::Current();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->Code, V_E_IO);
    EXPECT_EQ(record->Inner, nullptr);
    VErrorClear();
    EXPECT_EQ(verror_internal::LiveRecordCount(), before);
}

TEST(LastError, KeepInnerChainsTheOlderRecordAndClearFreesTheChain) {
    VErrorClear();
    const auto before = verror_internal::LiveRecordCount();
    VErrorSet(V_E_END_OF_STREAM, nullptr, 0);
    // The last argument of 1 keeps the end-of-stream record as Inner of the new one, so two
    // records are alive until the clear releases both.
    VErrorSet(V_E_INVALID_FORMAT, u"outer", 1);
    const VError* record = verror_internal::Current();
    ASSERT_NE(record, nullptr);
    ASSERT_NE(record->Inner, nullptr);
    EXPECT_EQ(record->Inner->Code, V_E_END_OF_STREAM);
    EXPECT_EQ(Text(record->Message), u"outer");
    EXPECT_EQ(verror_internal::LiveRecordCount(), before + 2);
    VErrorClear();
    EXPECT_EQ(verror_internal::LiveRecordCount(), before);
}

TEST(LastError, SetWin32KeepsErrnoOfTheFailingCall) {
    errno = ENOENT;
    VErrorSetWin32("open");
    // Wiping errno before the record is read proves that the value was captured inside
    // VErrorSetWin32 and is not looked up later.
    errno = 0;
    const VError* record = verror_internal::Current();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->Code, V_E_WIN32);
    EXPECT_EQ(Text(record->Message), u"Win32 error in one of Vantor modules");
    EXPECT_EQ(record->SystemError, static_cast<uint32_t>(ENOENT));
    VErrorClear();
}

TEST(LastError, ClearAlwaysReturnsOk) {
    EXPECT_EQ(VErrorClear(), V_OK);
    // The second call has no record left to clear and must still succeed.
    EXPECT_EQ(VErrorClear(), V_OK);
}

TEST(TlsSlot, NullArgumentsFail) {
    EXPECT_EQ(VTlsSlotAlloc(nullptr, nullptr), 0);
    EXPECT_EQ(VTlsGetValue(nullptr), nullptr);
    EXPECT_EQ(VTlsSetValue(nullptr, nullptr), 0);
}

TEST(TlsSlot, NewNodeIsPushedAsHead) {
    const auto before = verror_internal::SlotListLength();
    VTlsSlot* slot = nullptr;
    ASSERT_EQ(VTlsSlotAlloc(nullptr, &slot), 1);
    ASSERT_NE(slot, nullptr);
    // A null Newer marks the head of the slot list, so the new node has nothing in front of it.
    EXPECT_EQ(slot->Newer, nullptr);
    EXPECT_EQ(verror_internal::SlotListLength(), before + 1);
    int value = 0;
    EXPECT_EQ(VTlsSetValue(slot, &value), 1);
    EXPECT_EQ(VTlsGetValue(slot), &value);
    // Another thread sees its own value.
    void* seen = &value;
    // The variable starts out non-null, so finding null afterwards shows that the lookup ran and
    // that the other thread did not see this thread's value.
    std::thread([&] { seen = VTlsGetValue(slot); }).join();
    EXPECT_EQ(seen, nullptr);
}

// Threads failing for the first time together each read back only their own failure, the slot
// is allocated once, and each thread's record is freed when the thread exits.
TEST(LastError, ThreadsKeepTheirOwnRecordsAndFreeThemAtExit) {
    VErrorClear();
    const auto recordsBefore = verror_internal::LiveRecordCount();
    const auto slotsBefore = verror_internal::SlotListLength();
    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    std::atomic<int> mismatches{0};
    std::thread threads[kThreads];
    for (int t = 0; t < kThreads; ++t) {
        threads[t] = std::thread([t, &ready, &mismatches] {
            ready.fetch_add(1);
            // Spins until all eight threads have started, so that their first failures overlap and
            // compete to allocate the shared slot.
            while (ready.load() < kThreads) {
            }
            // Threads 0 to 7 use codes -1 to -8, so no two share a code. The message alone would
            // not tell them apart, since the even threads all pass the same text.
            const VResult code = -1 - (t % 15);
            const VChar* message = t % 2 == 0 ? u"even thread" : nullptr;
            for (int i = 0; i < 200; ++i) {
                VErrorSet(code, message, 0);
                const VError* record = verror_internal::Current();
                const VChar* expected =
                    message != nullptr ? message : VErrorGetDefaultMessage(code);
                // Message is compared by address, as in the single-threaded test. Mismatches go
                // into an atomic counter that the main thread checks once after the joins.
                if (record == nullptr || record->Code != code || record->Message != expected) {
                    mismatches.fetch_add(1);
                }
            }
        });
    }
    for (auto& thread : threads) {
        // The record count is meaningful only after the joins, because a thread's record is
        // released while that thread exits.
        thread.join();
    }
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(verror_internal::LiveRecordCount(), recordsBefore);
    // The difference is 0 when an earlier test in the same process already caused the slot to be
    // allocated, and 1 when this is the first use.
    EXPECT_LE(verror_internal::SlotListLength() - slotsBefore, 1);
}

} // namespace
