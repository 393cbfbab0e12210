// The matcher object's parameters: the whole descriptor tree against its table, the mode
// presets, the engine's edge cases on the real tree, and the set refusals.
#include "core/VError.h"
#include "core/VMemory.h"
#include "matcher/VMatcherData.h"
#include "tests/common/LastError.h"

#include <orvella/VMatcher.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct MatcherHandle {
    // Stays null if creation fails: the constructor reports the failure but can't stop the test.
    VMatcher* m = nullptr;
    MatcherHandle() { EXPECT_EQ(VMatcherCreate(&m), V_OK); }
    ~MatcherHandle() { VMatcherFree(m); }
};

// Index 0 with code 0 addresses the value itself, which is why the tests also pass a bare id; the
// other codes address the descriptor.
uint32_t Sel(uint32_t id, uint32_t index, uint32_t code) {
    return V_PARAMETER_SELECTOR(id, index, code);
}

std::u16string Name(VMatcher* m, uint32_t selector) {
    // A null buffer asks for the length, which leaves out the terminator: 8 for LockData. The
    // second call then needs room for one character more and returns V_OK, not the length.
    const VResult length = VMatcherGetParameter(m, selector, nullptr);
    EXPECT_GE(length, 0);
    // A negative result is an error code. It counts as length zero here, so a failure is reported
    // by the check above and does not turn into a huge allocation.
    std::u16string name(static_cast<size_t>(length > 0 ? length : 0) + 1, u'\0');
    EXPECT_EQ(VMatcherGetParameter(m, selector, name.data()), V_OK);
    name.resize(static_cast<size_t>(length > 0 ? length : 0));
    return name;
}

// Reads a value of the given type as a signed 64-bit number.
int64_t Value(VMatcher* m, uint32_t selector, uint32_t type) {
    uint8_t bytes[8] = {};
    // Positive results pass too, since reading a standard value returns the length of its name.
    // The buffer is zeroed and wider than the four bytes that are decoded at most.
    EXPECT_GE(VMatcherGetParameter(m, selector, bytes), 0) << std::hex << selector;
    switch (type) {
    case V_PARAMETER_TYPE_U8:
        return bytes[0];
    case V_PARAMETER_TYPE_U32:
    case V_PARAMETER_TYPE_BOOL: {
        // Read as unsigned, so a large value stays positive in the 64-bit result, while the
        // default case below keeps the sign. Copying the bytes avoids a cast of the byte array to
        // another type.
        uint32_t v;
        std::memcpy(&v, bytes, 4);
        return v;
    }
    default: {
        int32_t v;
        std::memcpy(&v, bytes, 4);
        return v;
    }
    }
}

struct Row {
    uint32_t id;
    const char16_t* name;
    uint32_t type;
    // True stands for a minimum of exactly zero, which CheckRow then reads back in the parameter's
    // own type.
    bool hasMin;
    int64_t defaultValue;
    // Zero means the parameter has no standard values; the count is then not asked for at all.
    uint32_t stdCount;
};

constexpr uint32_t I32 = V_PARAMETER_TYPE_I32, U8 = V_PARAMETER_TYPE_U8, U32 = V_PARAMETER_TYPE_U32,
                   BOOL = V_PARAMETER_TYPE_BOOL;

const Row kRoot[] = {
    {290, u"LockData", BOOL, false, 0, 0},
    {200, u"MatchingThreshold", I32, true, 48, 0},
    {201, u"MaximalRotation", U8, false, 128, 0},
    {1000, u"Mode", U32, false, 0, 26},
};

// The order is part of the test: row i must be child i of the parameter 20000. The ids do not
// ascend, so sorting the table would break the walk.
const Row kParams[] = {
    {20101, u"MaxLineLength", I32, true, 255, 0},
    {20102, u"MinLineLength", I32, true, 20, 0},
    {20201, u"MaxTranslationError", I32, true, 16, 0},
    {20202, u"MaxRotationError", U8, false, 12, 0},
    {20211, u"MinutiaTypeK", I32, true, 1200, 0},
    {20212, u"MinutiaTypeK1", I32, true, 833, 0},
    {20221, u"MinutiaCurvatureDiffMax", U8, false, 30, 0},
    {20231, u"MinutiaGDiffMin", U8, false, 10, 0},
    {20232, u"MinutiaGDiffRange", U8, false, 30, 0},
    {20291, u"LineCountThreshold", I32, true, 50, 0},
    {20301, u"K", I32, true, 200, 0},
    {28001, u"MinutiaLineSectorCount", I32, true, 8, 0},
    {28002, u"MinutiaLinesPerSector", I32, true, 2, 0},
    {29100, u"FindMinutiaCorrespondences", I32, false, 3, 3},
    {29001, u"UseTypes", BOOL, false, 1, 0},
    {29002, u"UseCurvatures", BOOL, false, 1, 0},
    {29003, u"UseGs", BOOL, false, 1, 0},
    {25100, u"UseSubRecord", BOOL, false, 1, 0},
    {25101, u"UsedSubRecords", I32, false, 1, 2},
    {25151, u"SubRecordUseMinScore", I32, false, 20, 0},
    {25152, u"SubRecordUseMaxScore", I32, false, 200, 0},
    {25110, u"SubRecordWeight", I32, true, 1, 0},
    {25111, u"InvertedSubRecordWeight", I32, true, 1, 0},
    {20300, u"NormalizeScore", BOOL, false, 1, 0},
    {20311, u"SmallK", I32, true, 1200, 0},
    {20312, u"LargeK", I32, true, 1400, 0},
};

void CheckRow(VMatcher* m, const Row& row) {
    // Adds the id to each failure below, as these checks run for many rows.
    SCOPED_TRACE(row.id);
    EXPECT_EQ(Name(m, Sel(row.id, 0, V_PARAMETER_CODE_NAME)), row.name);
    EXPECT_EQ(Value(m, Sel(row.id, 0, V_PARAMETER_CODE_TYPE), U32), row.type);
    EXPECT_EQ(Value(m, Sel(row.id, 0, V_PARAMETER_CODE_IS_STATIC), U32), 0);
    EXPECT_EQ(Value(m, Sel(row.id, 0, V_PARAMETER_CODE_IS_READ_ONLY), U32), 0);
    EXPECT_EQ(Value(m, Sel(row.id, 0, V_PARAMETER_CODE_HAS_MIN_VALUE), U32), row.hasMin ? 1 : 0);
    if (row.hasMin) {
        EXPECT_EQ(Value(m, Sel(row.id, 0, V_PARAMETER_CODE_MIN_VALUE), row.type), 0);
    }
    // Id 201 is the one parameter whose descriptor carries a maximum. The sector and line counts
    // have limits as well, but those show only when a value is set.
    const bool hasMax = row.id == 201;
    EXPECT_EQ(Value(m, Sel(row.id, 0, V_PARAMETER_CODE_HAS_MAX_VALUE), U32), hasMax ? 1 : 0);
    if (hasMax) {
        EXPECT_EQ(Value(m, Sel(row.id, 0, V_PARAMETER_CODE_MAX_VALUE), U8), 128);
    }
    // Compares with the default, so CheckRow needs a matcher on which nothing has been set yet.
    EXPECT_EQ(Value(m, row.id, row.type), row.defaultValue);
    EXPECT_EQ(Value(m, Sel(row.id, 0, V_PARAMETER_CODE_HAS_STD_VALUES), U32),
              row.stdCount > 0 ? 1 : 0);
    if (row.stdCount > 0) {
        EXPECT_EQ(Value(m, Sel(row.id, 0, V_PARAMETER_CODE_STD_VALUE_COUNT), U32), row.stdCount);
    }
}

TEST(MatcherParameters, TreeWalkAgainstTheTable) {
    MatcherHandle h;
    EXPECT_EQ(Value(h.m, Sel(0, 0, V_PARAMETER_CODE_CHILD_COUNT), U32), 5);
    // The fifth child, 20000, is a structure without a value, so it has no row in kRoot and is
    // checked on its own below.
    const uint32_t rootIds[] = {290, 200, 201, 1000, 20000};
    for (uint32_t i = 0; i < 5; ++i) {
        uint16_t id = 0;
        EXPECT_EQ(VMatcherGetParameter(h.m, Sel(0, i, V_PARAMETER_CODE_CHILD_ID), &id), V_OK);
        EXPECT_EQ(id, rootIds[i]);
    }
    for (const Row& row : kRoot) {
        CheckRow(h.m, row);
    }
    EXPECT_EQ(Name(h.m, Sel(20000, 0, V_PARAMETER_CODE_NAME)), u"Params");
    EXPECT_EQ(Value(h.m, Sel(20000, 0, V_PARAMETER_CODE_TYPE), U32), V_PARAMETER_TYPE_STRUCT);
    EXPECT_EQ(Value(h.m, Sel(20000, 0, V_PARAMETER_CODE_CHILD_COUNT), U32), 26);
    for (uint32_t i = 0; i < 26; ++i) {
        // Child ids are written as 16-bit numbers, unlike the 32-bit counts that go through Value.
        uint16_t id = 0;
        EXPECT_EQ(VMatcherGetParameter(h.m, Sel(20000, i, V_PARAMETER_CODE_CHILD_ID), &id), V_OK);
        EXPECT_EQ(id, kParams[i].id) << i;
        CheckRow(h.m, kParams[i]);
    }
}

TEST(MatcherParameters, StandardValueNames) {
    MatcherHandle h;
    const struct {
        uint32_t id;
        std::vector<std::pair<int32_t, std::u16string>> values;
    } cases[] = {
        {29100, {{1, u"Before rotation"}, {2, u"Before translation"}, {3, u"After translation"}}},
        {25101, {{0, u"None"}, {1, u"Inverted"}}},
    };
    for (const auto& c : cases) {
        for (size_t i = 0; i < c.values.size(); ++i) {
            // -1 is not a standard value of either parameter, so a call that writes nothing is
            // noticed.
            int32_t value = -1;
            const uint32_t index = static_cast<uint32_t>(i);
            // A standard value comes with its name's length.
            EXPECT_GT(
                VMatcherGetParameter(h.m, Sel(c.id, index, V_PARAMETER_CODE_STD_VALUE), &value), 0);
            EXPECT_EQ(value, c.values[i].first);
            EXPECT_EQ(Name(h.m, Sel(c.id, index, V_PARAMETER_CODE_STD_VALUE_NAME)),
                      c.values[i].second);
        }
    }
}

TEST(MatcherParameters, ModesAndTheirK) {
    // The position in this table is the index of the standard value, and k is the value that
    // parameter 20301 must take once the mode is set.
    const struct {
        uint32_t id;
        const char16_t* name;
        int32_t k;
    } modes[] = {
        {0, u"General", 200},
        {100, u"DigitalPersona U.are.U", 200},
        {200, u"BiometriKa FX2000", 275},
        {201, u"BiometriKa FX3000", 300},
        {300, u"Keytronic SecureDesktop", 200},
        {400, u"Identix TouchView", 200},
        {401, u"Identix DFR2090", 250},
        {500, u"PreciseBiometrics 100CS", 150},
        {600, u"Upek TouchChip", 200},
        {700, u"IdenticatorTechnology DF90", 250},
        {800, u"Authentec AF-S2", 150},
        {810, u"Authentec AES4000", 150},
        {811, u"Authentec AES2501B", 150},
        {900, u"Atmel FingerChip", 250},
        {1000, u"BMF BLP100", 225},
        {1100, u"Secugen Hamster", 225},
        {1200, u"Ethentica", 150},
        {1300, u"CrossMatch Verifier 300", 275},
        {1400, u"Nitgen Fingkey Hamster", 225},
        {1500, u"Testech Bio-i", 200},
        {1600, u"Digent Izzix", 200},
        {1700, u"Startek FM200", 150},
        {1800, u"Fujitsu MBF200", 150},
        {1900, u"Futronic FS80", 250},
        {2000, u"LighTuning LTT-C500", 150},
        {2100, u"Tacoma CMOS", 150},
    };
    // One matcher goes through the modes in turn, so each has to replace the K of the one before
    // it. After K = 300 at index 3, index 4 must bring back 200, which shows that a mode writes K
    // even where it equals the default.
    MatcherHandle h;
    for (uint32_t i = 0; i < 26; ++i) {
        SCOPED_TRACE(i);
        // Not an id in the table, so an unwritten result can't pass for a mode.
        uint32_t id = 99999;
        // A standard value comes with its name's length.
        EXPECT_GT(VMatcherGetParameter(h.m, Sel(1000, i, V_PARAMETER_CODE_STD_VALUE), &id), 0);
        EXPECT_EQ(id, modes[i].id);
        EXPECT_EQ(Name(h.m, Sel(1000, i, V_PARAMETER_CODE_STD_VALUE_NAME)), modes[i].name);
        ASSERT_EQ(VMatcherSetParameter(h.m, 1000, &modes[i].id), V_OK);
        EXPECT_EQ(Value(h.m, 20301, I32), modes[i].k);
        EXPECT_EQ(Value(h.m, 1000, U32), modes[i].id);
    }
}

TEST(MatcherParameters, DefaultsOfANewMatcher) {
    MatcherHandle h;
    EXPECT_EQ(Value(h.m, 200, I32), 48);
    EXPECT_EQ(Value(h.m, 201, U8), 128);
    EXPECT_EQ(Value(h.m, 1000, U32), 0);
    EXPECT_EQ(Value(h.m, 20301, I32), 200);
    EXPECT_EQ(Value(h.m, 20312, I32), 1400);
}

TEST(MatcherParameters, ModeOverwritesThePresetValues) {
    MatcherHandle h;
    // Three values are moved off their defaults before the mode is set. The mode puts the two
    // error limits back to 16 and 12 but leaves the sector count at 4.
    const int32_t twenty = 20;
    ASSERT_EQ(VMatcherSetParameter(h.m, 20201, &twenty), V_OK);
    const uint8_t rotationError = 40;
    ASSERT_EQ(VMatcherSetParameter(h.m, 20202, &rotationError), V_OK);
    const int32_t sectors = 4;
    ASSERT_EQ(VMatcherSetParameter(h.m, 28001, &sectors), V_OK);
    const uint32_t mode = 201;
    ASSERT_EQ(VMatcherSetParameter(h.m, 1000, &mode), V_OK);
    EXPECT_EQ(Value(h.m, 20301, I32), 300);
    EXPECT_EQ(Value(h.m, 20201, I32), 16);
    EXPECT_EQ(Value(h.m, 20202, U8), 12);
    EXPECT_EQ(Value(h.m, 28001, I32), 4);                       // set by reset only
    ASSERT_EQ(VMatcherSetParameter(h.m, 20201, &twenty), V_OK); // after the mode it stays
    EXPECT_EQ(Value(h.m, 20201, I32), 20);
    // Reset goes further than a mode: it also restores the sector count, and K returns from the
    // 300 of mode 201 to 200.
    ASSERT_EQ(VMatcherReset(h.m), V_OK);
    EXPECT_EQ(Value(h.m, 28001, I32), 8);
    EXPECT_EQ(Value(h.m, 20301, I32), 200);
}

TEST(MatcherParameters, EngineEdgeCasesOnTheTree) {
    MatcherHandle h;
    EXPECT_EQ(VMatcherGetParameter(h.m, Sel(290, 0, V_PARAMETER_CODE_NAME), nullptr), 8);
    uint32_t count = 0;
    EXPECT_EQ(VMatcherGetParameter(h.m, Sel(1000, 0, V_PARAMETER_CODE_STD_VALUE_COUNT), &count),
              V_OK);
    EXPECT_EQ(count, 26u);
    uint32_t value = 0;
    // The 26 standard values have the indices 0 to 25, so 26 is the first one past the end.
    EXPECT_EQ(VMatcherGetParameter(h.m, Sel(1000, 26, V_PARAMETER_CODE_STD_VALUE), &value),
              V_E_PARAMETER);
    EXPECT_EQ(LastMessage(), u"Parameter index is out of range for the specified parameter");
    // Without a buffer too: the index is checked first, so no code reaches the mode table's
    // procedure with an index past its end.
    for (uint32_t code : {V_PARAMETER_CODE_STD_VALUE, V_PARAMETER_CODE_STD_VALUE_NAME}) {
        EXPECT_EQ(VMatcherGetParameter(h.m, Sel(1000, 26, code), nullptr), V_E_PARAMETER) << code;
        EXPECT_EQ(LastMessage(), u"Parameter index is out of range for the specified parameter");
    }
    // The length of the name General, the first mode.
    EXPECT_EQ(VMatcherGetParameter(h.m, Sel(1000, 0, V_PARAMETER_CODE_STD_VALUE_NAME), nullptr), 7);
    const int32_t one = 1;
    // Setting works on the value alone, so an index of 1 is refused even with code 0.
    EXPECT_EQ(VMatcherSetParameter(h.m, Sel(200, 1, 0), &one), V_E_PARAMETER);
    EXPECT_EQ(LastMessage(), u"Parameter code or index is not zero");
    // The two values on either side of the limit: 129 is refused and 128, the maximum itself, is
    // accepted.
    const uint8_t r129 = 129, r128 = 128;
    EXPECT_EQ(VMatcherSetParameter(h.m, 201, &r129), V_E_ARGUMENT_OUT_OF_RANGE);
    EXPECT_EQ(LastMessage(), u"Value pValue points to is greater than maximal parameter value");
    EXPECT_EQ(VMatcherSetParameter(h.m, 201, &r128), V_OK);
    // 5 lies between valid mode ids without being one. It is refused as a bad argument, not as out
    // of range, and the mode stays 0.
    const uint32_t mode5 = 5;
    EXPECT_EQ(VMatcherSetParameter(h.m, 1000, &mode5), V_E_ARGUMENT);
    EXPECT_EQ(Value(h.m, 1000, U32), 0);
    const int32_t negative = -1;
    EXPECT_EQ(VMatcherSetParameter(h.m, 200, &negative), V_E_ARGUMENT_OUT_OF_RANGE);
    EXPECT_EQ(LastMessage(), u"Value pValue points to is less than minimal parameter value");
    uint16_t child = 0;
    EXPECT_EQ(VMatcherGetParameter(h.m, Sel(20000, 0, V_PARAMETER_CODE_CHILD_ID), &child), V_OK);
    EXPECT_EQ(child, 20101);
    // One past the standard values 1 to 3. As with the mode, a parameter with standard values
    // takes no others.
    const int32_t f4 = 4;
    EXPECT_EQ(VMatcherSetParameter(h.m, 29100, &f4), V_E_ARGUMENT);
    const int32_t used2 = 2;
    EXPECT_EQ(VMatcherSetParameter(h.m, 25101, &used2), V_E_ARGUMENT);
}

TEST(MatcherParameters, NullMatcherFollowsTheEngineOrder) {
    const int32_t one = 1;
    // The id is looked up before the matcher is tested for null. An unknown id therefore gives the
    // parameter error even without a matcher, and a known one gets as far as the null check.
    EXPECT_EQ(VMatcherSetParameter(nullptr, 4242, &one), V_E_PARAMETER);
    EXPECT_EQ(LastMessage(), u"Parameter with the specified id not found");
    EXPECT_EQ(VMatcherSetParameter(nullptr, 200, &one), V_E_ARGUMENT_NULL);
    EXPECT_EQ(LastMessage(), u"pRootParameterData is NULL");
    int32_t value = 0;
    EXPECT_EQ(VMatcherGetParameter(nullptr, 200, &value), V_E_ARGUMENT_NULL);
}

TEST(MatcherParameters, StorageLimitsAreRefused) {
    MatcherHandle h;
    const struct {
        uint32_t id;
        int32_t value;
        VResult result;
        // The value read back afterwards. The rows run in sequence on one matcher, so after a
        // refusal this is what the row before left behind.
        int32_t after;
    } cases[] = {
        {28001, 9, V_E_ARGUMENT_OUT_OF_RANGE, 8},
        {28001, 8, V_OK, 8},
        {28001, 0, V_OK, 0},
        {28002, 3, V_E_ARGUMENT_OUT_OF_RANGE, 2},
        {28002, 1, V_OK, 1},
        {28002, -1, V_E_ARGUMENT_OUT_OF_RANGE, 1},
    };
    // For 28002 the chain is: 3 is refused and the default 2 stays, 1 is accepted, then -1 is
    // refused and 1 stays. Reordering the rows would change the expected values.
    for (const auto& c : cases) {
        EXPECT_EQ(VMatcherSetParameter(h.m, c.id, &c.value), c.result) << c.id << " " << c.value;
        EXPECT_EQ(Value(h.m, c.id, I32), c.after) << c.id << " " << c.value;
    }
    // The tree still has no maximum for them.
    EXPECT_EQ(Value(h.m, Sel(28001, 0, V_PARAMETER_CODE_HAS_MAX_VALUE), U32), 0);
}

TEST(MatcherObject, CreateResetInfo) {
    EXPECT_EQ(VMatcherCreate(nullptr), V_E_ARGUMENT_NULL);
    EXPECT_EQ(VMatcherReset(nullptr), V_E_ARGUMENT_NULL);
    // Freeing null must do nothing.
    VMatcherFree(nullptr);
    EXPECT_EQ(VMatcherGetInfo(nullptr), V_E_ARGUMENT_NULL);
    VVersionInfo info{};
    ASSERT_EQ(VMatcherGetInfo(&info), V_OK);
    EXPECT_EQ(std::u16string(info.Title), u"Orvella Matcher 2.1");
    EXPECT_EQ(std::u16string(info.Product), u"Orvella Matcher");
    EXPECT_EQ(std::u16string(info.Company), u"Vantorix");
    const std::u16string notice(info.LegalNotice);
    EXPECT_FALSE(notice.empty());
    EXPECT_LE(notice.size(), 63u);
    EXPECT_EQ(info.Major, 2u);
    EXPECT_EQ(info.Minor, 1u);
    EXPECT_EQ(info.Build, 0u);
    EXPECT_EQ(info.Revision, 2u);
    EXPECT_EQ(info.Reserved1, -1);
    EXPECT_EQ(info.Reserved2, -1);

    for (uint32_t n = 1; n <= 1; ++n) {
        vmemory_internal::FailAllocationAfter(n);
        // A recognisable non-null value shows that a failed creation writes null to its output and
        // does not leave it as it was.
        VMatcher* m = reinterpret_cast<VMatcher*>(1);
        EXPECT_EQ(VMatcherCreate(&m), V_E_OUT_OF_MEMORY);
        EXPECT_EQ(m, nullptr);
        // Zero disarms the injected failure, which would otherwise strike the next allocation of a
        // later test if it had not fired.
        vmemory_internal::FailAllocationAfter(0);
    }
}

} // namespace
