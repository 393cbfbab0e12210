#include "core/VError.h"
#include "core/VMemory.h"
#include "core/VParameter.h"
#include "tests/common/LastError.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

namespace {

// Gives the macro three values of type uint32_t, so that enumerators and signed numbers are
// converted before they are shifted and combined.
uint32_t Sel(uint32_t id, uint32_t index, uint32_t code) {
    return V_PARAMETER_SELECTOR(id, index, code);
}

// ---------------------------------------------------------------------------------------------
// A tree shaped like the matcher's: the owner object with a nested "Params" structure whose
// fields are in another order than its descriptors, u8 fields kept as single bytes, a Mode
// with the 26 scanner modes as standard values and set procedures that record what they got.

struct TestParams {
    // The minimum stands before the maximum here, while the descriptors list them the other way
    // round. A mix-up of descriptor order and field offset would therefore read the wrong number.
    int32_t MinLineLength;
    int32_t MaxLineLength;
    // One byte, followed by padding before the next int32_t. A store of four bytes here would go
    // unnoticed by its neighbours but not by the byte comparisons further down.
    uint8_t MaxRotationError;
    int32_t FindMinutiaCorrespondences;
    uint32_t UseTypes;
};

// Data, Identifying and K have no descriptor and cannot be reached by a selector. Data and K still
// change, as side effects of the set procedures for LockData and Mode.
struct TestOwner {
    uint32_t LockData;
    void* Data;
    uint32_t Identifying;
    int32_t MatchingThreshold;
    uint8_t MaximalRotation;
    uint32_t Mode;
    int32_t K;
    TestParams Params;
};

// One standard value of Mode: the number stored in the owner, the text shown for it, and the K
// that SetMode copies along with it.
struct ModeRow {
    uint32_t Id;
    const VChar* Name;
    int32_t K;
};

// The ids have gaps, so index and id must be kept apart: index 3 stands for id 201 and index 25
// for id 2100. Tests rely on the length of some names, on the 26 rows and on the position of these
// entries.
constexpr ModeRow kModes[] = {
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
constexpr int32_t kModeCount = sizeof(kModes) / sizeof(kModes[0]);

// What the set procedures saw, for the tests that check their arguments.
void* g_lastParentData = nullptr;
// Counts the calls so that a test can prove that a refused value did not reach the procedure.
// SetUp puts it back to 0.
int g_setProcCalls = 0;

// The standard-value protocol: index -1 asks for the number of values and touches neither pointer.
// For other indexes the id is written if wanted, and the result is that of VStringCopy, so it is
// the name's length without a target and 0 with one. The index is not checked here and has to be
// below kModeCount.
VResult GetModeStandardValue(int32_t index, void* pValue, VChar* pName) {
    if (index == -1) {
        return kModeCount;
    }
    if (pValue != nullptr) {
        std::memcpy(pValue, &kModes[index].Id, sizeof(uint32_t));
    }
    return VStringCopy(kModes[index].Name, pName);
}

// The values are the index plus one, so the three names stand for 1, 2 and 3, and 0 is not among
// them.
VResult GetCorrespondencesStandardValue(int32_t index, void* pValue, VChar* pName) {
    static const VChar* const names[] = {u"Before rotation", u"Before translation",
                                         u"After translation"};
    if (index == -1) {
        return 3;
    }
    if (pValue != nullptr) {
        const int32_t value = index + 1;
        std::memcpy(pValue, &value, sizeof(value));
    }
    return VStringCopy(names[index], pName);
}

// Sets the flag and, when it becomes 0, also drops the owner's Data pointer. A plain store by
// offset could not do that second step, which is the reason for having a procedure.
VResult SetLockData(void* parentData, const void* pValue) {
    g_lastParentData = parentData;
    ++g_setProcCalls;
    auto* owner = static_cast<TestOwner*>(parentData);
    std::memcpy(&owner->LockData, pValue, sizeof(uint32_t));
    if (owner->LockData == 0) {
        owner->Data = nullptr;
    }
    return V_OK;
}

// Stores the mode, then applies its preset. The value was compared with the standard values before
// this is called, so one row matches; an id without a row would leave K as it was.
VResult SetMode(void* parentData, const void* pValue) {
    g_lastParentData = parentData;
    ++g_setProcCalls;
    auto* owner = static_cast<TestOwner*>(parentData);
    std::memcpy(&owner->Mode, pValue, sizeof(uint32_t));
    for (const ModeRow& row : kModes) {
        if (row.Id == owner->Mode) {
            owner->K = row.K;
        }
    }
    // The preset puts back what every mode sets.
    owner->Params.MinLineLength = 20;
    owner->Params.MaxLineLength = 255;
    return V_OK;
}

// The parameter sits inside Params, so parentData is the address of the nested structure and not
// of the owner. Casting it to TestOwner would write to the wrong place.
VResult SetUseTypes(void* parentData, const void* pValue) {
    g_lastParentData = parentData;
    ++g_setProcCalls;
    std::memcpy(&static_cast<TestParams*>(parentData)->UseTypes, pValue, sizeof(uint32_t));
    return V_OK;
}

// Descriptors hold the address of a limit and not the number itself. The limits are therefore
// constants with static lifetime, each of the same type as the field it limits.
constexpr int32_t kZeroI32 = 0;
constexpr uint8_t kMaxRotation = 128;

// The offsets count from the start of TestParams. A limit or procedure that is left out stays
// null, meaning no limit and a plain copy. Tests address these entries by position, so index 3 has
// to remain the entry with id 29100.
constexpr VParameterDescriptor kParamsChildren[] = {
    {.Id = 20101,
     .Type = V_PARAMETER_TYPE_I32,
     .Name = u"MaxLineLength",
     .Offset = offsetof(TestParams, MaxLineLength),
     .MinValue = &kZeroI32},
    {.Id = 20102,
     .Type = V_PARAMETER_TYPE_I32,
     .Name = u"MinLineLength",
     .Offset = offsetof(TestParams, MinLineLength),
     .MinValue = &kZeroI32},
    {.Id = 20202,
     .Type = V_PARAMETER_TYPE_U8,
     .Name = u"MaxRotationError",
     .Offset = offsetof(TestParams, MaxRotationError)},
    {.Id = 29100,
     .Type = V_PARAMETER_TYPE_I32,
     .Name = u"FindMinutiaCorrespondences",
     .Offset = offsetof(TestParams, FindMinutiaCorrespondences),
     .GetStdValueProc = GetCorrespondencesStandardValue},
    {.Id = 29001,
     .Type = V_PARAMETER_TYPE_BOOL,
     .Name = u"UseTypes",
     .Offset = offsetof(TestParams, UseTypes),
     .SetProc = SetUseTypes},
};

// The order here decides the index used to list the children and the order of the search: index 2
// is id 201 and index 4 the nested structure. Params carries the offset that is added to those of
// its own children.
constexpr VParameterDescriptor kRootChildren[] = {
    {.Id = 290,
     .Type = V_PARAMETER_TYPE_BOOL,
     .Name = u"LockData",
     .Offset = offsetof(TestOwner, LockData),
     .SetProc = SetLockData},
    {.Id = 200,
     .Type = V_PARAMETER_TYPE_I32,
     .Name = u"MatchingThreshold",
     .Offset = offsetof(TestOwner, MatchingThreshold),
     .MinValue = &kZeroI32},
    {.Id = 201,
     .Type = V_PARAMETER_TYPE_U8,
     .Name = u"MaximalRotation",
     .Offset = offsetof(TestOwner, MaximalRotation),
     .MaxValue = &kMaxRotation},
    {.Id = 1000,
     .Type = V_PARAMETER_TYPE_U32,
     .Name = u"Mode",
     .Offset = offsetof(TestOwner, Mode),
     .SetProc = SetMode,
     .GetStdValueProc = GetModeStandardValue},
    {.Id = 20000,
     .Type = V_PARAMETER_TYPE_STRUCT,
     .Name = u"Params",
     .Offset = offsetof(TestOwner, Params),
     .ChildCount = sizeof(kParamsChildren) / sizeof(kParamsChildren[0]),
     .Children = kParamsChildren},
};

// The root keeps id 0 and has neither name nor offset. Selector 0 therefore addresses the root,
// and asking for its name is refused.
constexpr VParameterDescriptor kRoot = {
    .Type = V_PARAMETER_TYPE_STRUCT,
    .ChildCount = sizeof(kRootChildren) / sizeof(kRootChildren[0]),
    .Children = kRootChildren,
};

// A zero-filled owner (padding included, so that byte comparisons are exact) with defaults.
class MatcherShapedTree : public ::testing::Test {
  protected:
    // The bytes are cleared before the fields are set, since assigning fields leaves the padding
    // undefined. The two globals are reset too, so a test sees the calls it made itself.
    void SetUp() override {
        std::memset(&owner, 0, sizeof(owner));
        owner.MatchingThreshold = 48;
        owner.MaximalRotation = 128;
        owner.K = 200;
        // In field order: MinLineLength 20, MaxLineLength 255, MaxRotationError 12,
        // FindMinutiaCorrespondences 3 and UseTypes 1.
        owner.Params = TestParams{20, 255, 12, 3, 1};
        g_lastParentData = nullptr;
        g_setProcCalls = 0;
    }
    VResult Get(uint32_t selector, void* pValue) {
        return VParameterGet(selector, pValue, &kRoot, &owner);
    }
    VResult Set(uint32_t selector, const void* pValue) {
        return VParameterSet(selector, pValue, &kRoot, &owner);
    }
    TestOwner owner;
};

// ---------------------------------------------------------------------------------------------
// Get

TEST_F(MatcherShapedTree, NameByTheTwoCallProtocol) {
    // A null buffer asks for the length, 8 for LockData. The array has 9 units, the ninth for the
    // terminator, and is prefilled so that a missing terminator would show.
    EXPECT_EQ(Get(Sel(290, 0, V_PARAMETER_CODE_NAME), nullptr), 8);
    VChar name[9];
    std::fill(std::begin(name), std::end(name), u'#');
    EXPECT_EQ(Get(Sel(290, 0, V_PARAMETER_CODE_NAME), name), 0);
    EXPECT_EQ(std::u16string(name), u"LockData");

    EXPECT_EQ(Get(Sel(20101, 0, V_PARAMETER_CODE_NAME), nullptr), 13);
    EXPECT_EQ(Get(Sel(20000, 0, V_PARAMETER_CODE_NAME), nullptr), 6);

    // The root has no name.
    EXPECT_EQ(Get(Sel(0, 0, V_PARAMETER_CODE_NAME), name), V_E_PARAMETER);
    EXPECT_EQ(LastMessage(), u"Parameter code not supported for the specified parameter");
}

TEST_F(MatcherShapedTree, StandardValuesOfMode) {
    uint32_t count = 0;
    EXPECT_EQ(Get(Sel(1000, 0, V_PARAMETER_CODE_STD_VALUE_COUNT), &count), 0);
    EXPECT_EQ(count, 26u);

    // The value comes with the procedure's result, the length of its name.
    uint32_t value = 0xDEADBEEF;
    EXPECT_EQ(Get(Sel(1000, 0, V_PARAMETER_CODE_STD_VALUE), &value), 7);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(Get(Sel(1000, 3, V_PARAMETER_CODE_STD_VALUE), &value), 17);
    EXPECT_EQ(value, 201u);
    EXPECT_EQ(Get(Sel(1000, 25, V_PARAMETER_CODE_STD_VALUE), &value), 11);
    EXPECT_EQ(value, 2100u);

    EXPECT_EQ(Get(Sel(1000, 0, V_PARAMETER_CODE_STD_VALUE_NAME), nullptr), 7);
    for (int32_t i = 0; i < kModeCount; ++i) {
        const uint32_t selector =
            Sel(1000, static_cast<uint32_t>(i), V_PARAMETER_CODE_STD_VALUE_NAME);
        const VResult length = Get(selector, nullptr);
        ASSERT_GT(length, 0) << i;
        std::u16string name(static_cast<size_t>(length) + 1, u'#');
        EXPECT_EQ(Get(selector, name.data()), 0) << i;
        name.resize(static_cast<size_t>(length));
        EXPECT_EQ(name, std::u16string(kModes[i].Name)) << i;
    }

    value = 0xDEADBEEF;
    for (uint32_t code : {V_PARAMETER_CODE_STD_VALUE, V_PARAMETER_CODE_STD_VALUE_NAME}) {
        EXPECT_EQ(Get(Sel(1000, 26, code), &value), V_E_PARAMETER) << code;
        EXPECT_EQ(LastMessage(), u"Parameter index is out of range for the specified parameter");
        EXPECT_EQ(Get(Sel(1000, 255, code), &value), V_E_PARAMETER) << code;
    }
    EXPECT_EQ(value, 0xDEADBEEFu);
    // With no buffer too: the index is checked before anything else, so neither code reaches
    // the procedure with an index past the end of its table.
    for (uint32_t code : {V_PARAMETER_CODE_STD_VALUE, V_PARAMETER_CODE_STD_VALUE_NAME}) {
        EXPECT_EQ(Get(Sel(1000, 26, code), nullptr), V_E_PARAMETER) << code;
        EXPECT_EQ(LastMessage(), u"Parameter index is out of range for the specified parameter");
    }

    uint32_t has = 7;
    EXPECT_EQ(Get(Sel(1000, 0, V_PARAMETER_CODE_HAS_STD_VALUES), &has), 0);
    EXPECT_EQ(has, 1u);
    EXPECT_EQ(Get(Sel(200, 0, V_PARAMETER_CODE_HAS_STD_VALUES), &has), 0);
    EXPECT_EQ(has, 0u);
}

// Child ids are listed by index, which is how a caller walks a tree it does not know: count first,
// then the ids 0 to count - 1.
TEST_F(MatcherShapedTree, ChildrenOfStructures) {
    uint32_t word = 0xAAAAAAAA;
    EXPECT_EQ(Get(Sel(20000, 0, V_PARAMETER_CODE_CHILD_ID), &word), 0);
    // A 16-bit id: the upper half of the word is untouched.
    EXPECT_EQ(word, 0xAAAA0000u | 20101u);
    uint16_t id = 0;
    EXPECT_EQ(Get(Sel(20000, 4, V_PARAMETER_CODE_CHILD_ID), &id), 0);
    EXPECT_EQ(id, 29001);
    EXPECT_EQ(Get(Sel(0, 4, V_PARAMETER_CODE_CHILD_ID), &id), 0);
    EXPECT_EQ(id, 20000);

    EXPECT_EQ(Get(Sel(20000, 5, V_PARAMETER_CODE_CHILD_ID), &id), V_E_PARAMETER);
    EXPECT_EQ(LastMessage(), u"Parameter index is out of range for the specified parameter");
    // The index is checked before the buffer.
    EXPECT_EQ(Get(Sel(20000, 5, V_PARAMETER_CODE_CHILD_ID), nullptr), V_E_PARAMETER);
    EXPECT_EQ(Get(Sel(20000, 0, V_PARAMETER_CODE_CHILD_ID), nullptr), V_E_ARGUMENT_NULL);
    EXPECT_EQ(LastMessage(), u"pValue is NULL");

    // A structure counts its direct children: the root has 5, without the 5 that belong to Params.
    // Parameters that are not structures refuse the question rather than answering 0.
    uint32_t count = 0;
    EXPECT_EQ(Get(Sel(0, 0, V_PARAMETER_CODE_CHILD_COUNT), &count), 0);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(Get(Sel(20000, 0, V_PARAMETER_CODE_CHILD_COUNT), &count), 0);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(Get(Sel(200, 0, V_PARAMETER_CODE_CHILD_COUNT), &count), V_E_PARAMETER);
    EXPECT_EQ(Get(Sel(200, 0, V_PARAMETER_CODE_CHILD_ID), &count), V_E_PARAMETER);
    EXPECT_EQ(LastMessage(), u"Parameter code not supported for the specified parameter");
}

// The number of bytes written follows the parameter's type and not the caller's variable. A 32-bit
// variable that receives a u8 keeps its upper three bytes and should be set to 0 beforehand.
TEST_F(MatcherShapedTree, ValuesComeFromTheirPlaceBySize) {
    owner.MatchingThreshold = -5;
    owner.Params.MaxLineLength = 1234;
    owner.Params.MaxRotationError = 0x7F;
    int32_t value = 0;
    EXPECT_EQ(Get(200, &value), 0);
    EXPECT_EQ(value, -5);
    EXPECT_EQ(Get(20101, &value), 0);
    EXPECT_EQ(value, 1234);

    // A u8 writes one byte only.
    uint32_t word = 0xAAAAAAAA;
    EXPECT_EQ(Get(20202, &word), 0);
    EXPECT_EQ(word, 0xAAAAAA7Fu);
    // The default 128 is 0x80, written into the lowest byte of the marker word on a little-endian
    // machine.
    EXPECT_EQ(Get(201, &word), 0);
    EXPECT_EQ(word, 0xAAAAAA80u);

    uint32_t type = 0;
    EXPECT_EQ(Get(Sel(201, 0, V_PARAMETER_CODE_TYPE), &type), 0);
    EXPECT_EQ(type, static_cast<uint32_t>(V_PARAMETER_TYPE_U8));
    EXPECT_EQ(Get(Sel(20000, 0, V_PARAMETER_CODE_TYPE), &type), 0);
    EXPECT_EQ(type, static_cast<uint32_t>(V_PARAMETER_TYPE_STRUCT));
    EXPECT_EQ(Get(Sel(0, 0, V_PARAMETER_CODE_TYPE), &type), 0);
    EXPECT_EQ(type, static_cast<uint32_t>(V_PARAMETER_TYPE_STRUCT));
}

// The questions whether a limit exists are answered for ordinary parameters with 0 or 1. Asking
// for a limit that does not exist is an error, so a caller asks for the flag first.
TEST_F(MatcherShapedTree, LimitsAndFlags) {
    uint32_t flag = 7;
    EXPECT_EQ(Get(Sel(201, 0, V_PARAMETER_CODE_HAS_MIN_VALUE), &flag), 0);
    EXPECT_EQ(flag, 0u);
    EXPECT_EQ(Get(Sel(201, 0, V_PARAMETER_CODE_HAS_MAX_VALUE), &flag), 0);
    EXPECT_EQ(flag, 1u);
    EXPECT_EQ(Get(Sel(200, 0, V_PARAMETER_CODE_HAS_MIN_VALUE), &flag), 0);
    EXPECT_EQ(flag, 1u);
    EXPECT_EQ(Get(Sel(200, 0, V_PARAMETER_CODE_IS_STATIC), &flag), 0);
    EXPECT_EQ(flag, 0u);
    flag = 7;
    EXPECT_EQ(Get(Sel(200, 0, V_PARAMETER_CODE_IS_READ_ONLY), &flag), 0);
    EXPECT_EQ(flag, 0u);

    uint32_t word = 0xAAAAAAAA;
    // The limit is copied in the parameter's own type, here a single byte 0x80, and the rest of
    // the word is left alone.
    EXPECT_EQ(Get(Sel(201, 0, V_PARAMETER_CODE_MAX_VALUE), &word), 0);
    EXPECT_EQ(word, 0xAAAAAA80u);
    int32_t minimum = -1;
    EXPECT_EQ(Get(Sel(200, 0, V_PARAMETER_CODE_MIN_VALUE), &minimum), 0);
    EXPECT_EQ(minimum, 0);

    EXPECT_EQ(Get(Sel(201, 0, V_PARAMETER_CODE_MIN_VALUE), &word), V_E_PARAMETER);
    EXPECT_EQ(LastMessage(), u"Parameter code not supported for the specified parameter");
    EXPECT_EQ(Get(Sel(200, 0, V_PARAMETER_CODE_MAX_VALUE), &word), V_E_PARAMETER);
}

// Codes refused for the kind of node they are asked of, and NULL buffers where one is needed.
TEST_F(MatcherShapedTree, RefusedCodesAndNullBuffers) {
    // A null message in a row stands for the common text about an unsupported code, which the loop
    // fills in. The buffer is null throughout, so the rows with V_E_PARAMETER also show that a
    // code is refused for its node before the buffer is looked at.
    const struct {
        uint32_t selector;
        VResult code;
        const char16_t* message;
    } cases[] = {
        {Sel(20000, 0, V_PARAMETER_CODE_VALUE), V_E_PARAMETER, nullptr},
        {Sel(0, 0, V_PARAMETER_CODE_VALUE), V_E_PARAMETER, nullptr},
        {Sel(20000, 0, V_PARAMETER_CODE_IS_STATIC), V_E_PARAMETER, nullptr},
        {Sel(20000, 0, V_PARAMETER_CODE_IS_READ_ONLY), V_E_PARAMETER, nullptr},
        {Sel(200, 0, V_PARAMETER_CODE_ARRAY_LENGTH), V_E_PARAMETER, nullptr},
        {Sel(20000, 0, V_PARAMETER_CODE_HAS_MIN_VALUE), V_E_PARAMETER, nullptr},
        {Sel(20000, 0, V_PARAMETER_CODE_HAS_MAX_VALUE), V_E_PARAMETER, nullptr},
        {Sel(20000, 0, V_PARAMETER_CODE_HAS_STD_VALUES), V_E_PARAMETER, nullptr},
        {Sel(200, 0, V_PARAMETER_CODE_STD_VALUE_COUNT), V_E_PARAMETER, nullptr},
        {Sel(200, 0, V_PARAMETER_CODE_STD_VALUE), V_E_PARAMETER, nullptr},
        {Sel(200, 0, V_PARAMETER_CODE_STD_VALUE_NAME), V_E_PARAMETER, nullptr},
        {Sel(20000, 0, V_PARAMETER_CODE_STD_VALUE_COUNT), V_E_PARAMETER, nullptr},
        {Sel(200, 0, V_PARAMETER_CODE_VALUE), V_E_ARGUMENT_NULL, u"pValue is NULL"},
        {Sel(200, 0, V_PARAMETER_CODE_TYPE), V_E_ARGUMENT_NULL, u"pValue is NULL"},
        {Sel(200, 0, V_PARAMETER_CODE_IS_STATIC), V_E_ARGUMENT_NULL, u"pValue is NULL"},
        {Sel(200, 0, V_PARAMETER_CODE_IS_READ_ONLY), V_E_ARGUMENT_NULL, u"pValue is NULL"},
        {Sel(200, 0, V_PARAMETER_CODE_HAS_MIN_VALUE), V_E_ARGUMENT_NULL, u"pValue is NULL"},
        {Sel(200, 0, V_PARAMETER_CODE_MIN_VALUE), V_E_ARGUMENT_NULL, u"pValue is NULL"},
        {Sel(200, 0, V_PARAMETER_CODE_HAS_MAX_VALUE), V_E_ARGUMENT_NULL, u"pValue is NULL"},
        {Sel(201, 0, V_PARAMETER_CODE_MAX_VALUE), V_E_ARGUMENT_NULL, u"pValue is NULL"},
        {Sel(200, 0, V_PARAMETER_CODE_HAS_STD_VALUES), V_E_ARGUMENT_NULL, u"pValue is NULL"},
        {Sel(1000, 0, V_PARAMETER_CODE_STD_VALUE_COUNT), V_E_ARGUMENT_NULL, u"pValue is NULL"},
        {Sel(1000, 0, V_PARAMETER_CODE_STD_VALUE), V_E_ARGUMENT_NULL, u"pValue is NULL"},
        {Sel(0, 0, V_PARAMETER_CODE_CHILD_COUNT), V_E_ARGUMENT_NULL, u"pValue is NULL"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Get(c.selector, nullptr), c.code) << std::hex << c.selector;
        EXPECT_EQ(LastCode(), c.code) << std::hex << c.selector;
        // The record is compared for each row, since the code alone would not tell which of the
        // checks refused the call.
        EXPECT_EQ(LastMessage(), c.message != nullptr
                                     ? c.message
                                     : u"Parameter code not supported for the specified parameter")
            << std::hex << c.selector;
    }
}

// Shows the order of the checks: the id first, then whether an index is allowed, then the code.
// Index 1 with an unknown code is therefore reported as an index error.
TEST_F(MatcherShapedTree, UnknownIdsCodesAndIndexesInOrder) {
    uint32_t value = 0;
    EXPECT_EQ(Get(4242, &value), V_E_PARAMETER);
    EXPECT_EQ(LastMessage(), u"Parameter with the specified id not found");
    // The id is looked up first, whatever the code.
    EXPECT_EQ(Get(Sel(4242, 3, 77), &value), V_E_PARAMETER);
    EXPECT_EQ(LastMessage(), u"Parameter with the specified id not found");

    for (uint32_t code : {5u, 7u, 8u, 9u, 14u, 19u, 21u, 25u, 89u, 92u, 255u}) {
        EXPECT_EQ(Get(Sel(200, 0, code), &value), V_E_PARAMETER) << code;
        EXPECT_EQ(LastMessage(), u"Unknown parameter code specified") << code;
        // A non-zero index is refused before the code is looked at.
        EXPECT_EQ(Get(Sel(200, 1, code), &value), V_E_PARAMETER) << code;
        EXPECT_EQ(LastMessage(), u"Parameter index not supported for the specified parameter")
            << code;
    }
    // These codes are known, but they do not take an index. Id 1000 has standard values, and its
    // index is still refused here, because the code decides whether an index is meaningful.
    for (uint32_t code : {0u, 1u, 4u, 22u, 90u}) {
        EXPECT_EQ(Get(Sel(1000, 1, code), &value), V_E_PARAMETER) << code;
        EXPECT_EQ(LastMessage(), u"Parameter index not supported for the specified parameter")
            << code;
    }
}

// The value of a field needs the object that holds it. Names, types, limits and standard values
// come from the descriptors alone and can be read before any object exists.
TEST_F(MatcherShapedTree, ValueNeedsTheObjectButDescriptionsDoNot) {
    uint32_t value = 0;
    EXPECT_EQ(VParameterGet(200, &value, &kRoot, nullptr), V_E_ARGUMENT_NULL);
    EXPECT_EQ(LastMessage(), u"pRootParameterData is NULL");
    EXPECT_EQ(VParameterGet(20101, &value, &kRoot, nullptr), V_E_ARGUMENT_NULL);
    EXPECT_EQ(LastMessage(), u"pRootParameterData is NULL");
    // pValue is checked first.
    EXPECT_EQ(VParameterGet(200, nullptr, &kRoot, nullptr), V_E_ARGUMENT_NULL);
    EXPECT_EQ(LastMessage(), u"pValue is NULL");

    EXPECT_EQ(VParameterGet(Sel(20202, 0, V_PARAMETER_CODE_TYPE), &value, &kRoot, nullptr), 0);
    EXPECT_EQ(value, static_cast<uint32_t>(V_PARAMETER_TYPE_U8));
    EXPECT_EQ(VParameterGet(Sel(1000, 0, V_PARAMETER_CODE_NAME), nullptr, &kRoot, nullptr), 4);
    EXPECT_EQ(
        VParameterGet(Sel(1000, 0, V_PARAMETER_CODE_STD_VALUE_COUNT), &value, &kRoot, nullptr), 0);
    EXPECT_EQ(value, 26u);
    EXPECT_EQ(VParameterGet(Sel(201, 0, V_PARAMETER_CODE_MAX_VALUE), &value, &kRoot, nullptr), 0);
}

TEST_F(MatcherShapedTree, SuccessClearsAnEarlierError) {
    uint32_t value = 0;
    EXPECT_EQ(Get(4242, &value), V_E_PARAMETER);
    EXPECT_EQ(Get(200, &value), 0);
    EXPECT_EQ(verror_internal::Current(), nullptr);
    // A failing call leaves a record again, so the next check proves that a successful Set removes
    // it too, not just a Get.
    EXPECT_EQ(Set(4242, &value), V_E_PARAMETER);
    // Raised from 0 only to have a distinct value; the 10 is above the minimum of 0 for this
    // parameter.
    value = 10;
    EXPECT_EQ(Set(200, &value), 0);
    EXPECT_EQ(verror_internal::Current(), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Set

TEST_F(MatcherShapedTree, SetStoresBySize) {
    // The low byte is 0x40, or 64, within the limit of 128. The check must look at the one byte as
    // well: the full number 0xFFFFFF40 would be far above the limit.
    const uint32_t big = 0xFFFFFF40; // only the low byte reaches a u8
    EXPECT_EQ(Set(201, &big), 0);
    EXPECT_EQ(owner.MaximalRotation, 0x40);
    const int32_t threshold = 60;
    EXPECT_EQ(Set(200, &threshold), 0);
    EXPECT_EQ(owner.MatchingThreshold, 60);
    const int32_t length = 300;
    EXPECT_EQ(Set(20101, &length), 0);
    EXPECT_EQ(owner.Params.MaxLineLength, 300);
    // The neighbour keeps its 20, which shows that the offset of the maximum was used.
    EXPECT_EQ(owner.Params.MinLineLength, 20);
    const uint8_t rotation = 200;
    EXPECT_EQ(Set(20202, &rotation), 0);
    EXPECT_EQ(owner.Params.MaxRotationError, 200);
    const int32_t correspondences = 1;
    EXPECT_EQ(Set(29100, &correspondences), 0);
    EXPECT_EQ(owner.Params.FindMinutiaCorrespondences, 1);
}

// Limits are inclusive: 128 is taken and 129 refused. A refused value leaves the field as it was.
TEST_F(MatcherShapedTree, MaximalRotationLimit) {
    const uint8_t allowed = 128;
    const uint8_t tooLarge = 129;
    // A value other than the default 128, so that the store below is visible.
    owner.MaximalRotation = 11;
    EXPECT_EQ(Set(201, &allowed), 0);
    EXPECT_EQ(owner.MaximalRotation, 128);
    EXPECT_EQ(Set(201, &tooLarge), V_E_ARGUMENT_OUT_OF_RANGE);
    EXPECT_EQ(LastMessage(), u"Value pValue points to is greater than maximal parameter value");
    EXPECT_EQ(owner.MaximalRotation, 128);
    const uint8_t zero = 0; // no minimum
    EXPECT_EQ(Set(201, &zero), 0);
    EXPECT_EQ(owner.MaximalRotation, 0);

    const int32_t negative = -1;
    EXPECT_EQ(Set(200, &negative), V_E_ARGUMENT_OUT_OF_RANGE);
    EXPECT_EQ(LastMessage(), u"Value pValue points to is less than minimal parameter value");
    EXPECT_EQ(owner.MatchingThreshold, 48);
    const int32_t zeroI32 = 0;
    EXPECT_EQ(Set(200, &zeroI32), 0);
    EXPECT_EQ(owner.MatchingThreshold, 0);
}

// A value outside the list is refused before the set procedure runs. An accepted one brings its
// preset along: mode 201 sets K to 300 and the last mode sets it to 150.
TEST_F(MatcherShapedTree, ModeTakesOnlyStandardValuesThroughItsProcedure) {
    const uint32_t notAMode = 5;
    EXPECT_EQ(Set(1000, &notAMode), V_E_ARGUMENT);
    EXPECT_EQ(LastMessage(), u"Value pValue points to is not in parameter standard values list");
    EXPECT_EQ(g_setProcCalls, 0);

    // Not a value of the preset, so the 20 found later must have been written by SetMode.
    owner.Params.MinLineLength = 99;
    const uint32_t mode = 201;
    EXPECT_EQ(Set(1000, &mode), 0);
    EXPECT_EQ(g_setProcCalls, 1);
    EXPECT_EQ(owner.Mode, 201u);
    EXPECT_EQ(owner.K, 300);
    EXPECT_EQ(owner.Params.MinLineLength, 20);
    const uint32_t last = 2100;
    EXPECT_EQ(Set(1000, &last), 0);
    EXPECT_EQ(owner.K, 150);

    const int32_t notACorrespondence = 4;
    // The list holds 1 to 3. No set procedure is involved here, so the check against standard
    // values also applies to plain stores.
    EXPECT_EQ(Set(29100, &notACorrespondence), V_E_ARGUMENT);
}

// A set procedure gets the address of the structure that directly contains the parameter. That is
// the owner for id 290 and the nested Params for id 29001.
TEST_F(MatcherShapedTree, SetProceduresReceiveTheDataOfTheirParent) {
    const uint32_t one = 1;
    EXPECT_EQ(Set(290, &one), 0);
    EXPECT_EQ(g_lastParentData, &owner);
    EXPECT_EQ(owner.LockData, 1u);
    int marker = 0;
    // Any non-null address will do; it is compared and not read. Setting LockData to 0 has to
    // bring it back to null.
    owner.Data = &marker;
    const uint32_t zero = 0;
    EXPECT_EQ(Set(290, &zero), 0);
    EXPECT_EQ(owner.Data, nullptr);

    EXPECT_EQ(Set(29001, &zero), 0);
    EXPECT_EQ(g_lastParentData, &owner.Params);
    EXPECT_EQ(owner.Params.UseTypes, 0u);
}

// The rows are ordered so that each one passes the checks of the rows before it and fails at the
// next. Setting accepts a plain id alone, so index and code must both be 0.
TEST_F(MatcherShapedTree, SetChecksInOrder) {
    const uint32_t value = 1;
    const struct {
        uint32_t selector;
        const void* pValue;
        void* rootData;
        VResult code;
        const char16_t* message;
    } cases[] = {
        // pValue before the selector, the selector before the id.
        {Sel(4242, 1, 1), nullptr, &owner, V_E_ARGUMENT_NULL, u"pValue is NULL"},
        {Sel(4242, 1, 0), &value, &owner, V_E_PARAMETER, u"Parameter code or index is not zero"},
        {Sel(4242, 0, 1), &value, &owner, V_E_PARAMETER, u"Parameter code or index is not zero"},
        {Sel(200, 0, 4), &value, &owner, V_E_PARAMETER, u"Parameter code or index is not zero"},
        {Sel(4242, 0, 0), &value, &owner, V_E_PARAMETER,
         u"Parameter with the specified id not found"},
        {Sel(20000, 0, 0), &value, nullptr, V_E_PARAMETER,
         u"Setting value for struct parameter is not supported"},
        {Sel(0, 0, 0), &value, &owner, V_E_PARAMETER,
         u"Setting value for struct parameter is not supported"},
        {Sel(200, 0, 0), &value, nullptr, V_E_ARGUMENT_NULL, u"pRootParameterData is NULL"},
        {Sel(29001, 0, 0), &value, nullptr, V_E_ARGUMENT_NULL, u"pRootParameterData is NULL"},
    };
    // The row's own object is passed instead of using Set, as some rows need a null one. A
    // structure is refused without the object being asked for.
    for (const auto& c : cases) {
        EXPECT_EQ(VParameterSet(c.selector, c.pValue, &kRoot, c.rootData), c.code)
            << std::hex << c.selector;
        EXPECT_EQ(LastMessage(), c.message) << std::hex << c.selector;
    }
    // None of the refused calls reached a procedure, not even the one for id 29001, which has one.
    EXPECT_EQ(g_setProcCalls, 0);
}

// ---------------------------------------------------------------------------------------------
// A tree of every other kind of parameter: read-only, static, arrays, strings, floats, 64-bit,
// a get procedure, a failing set procedure and a type without an order.

struct WideOwner {
    // The field of the array parameter. Its length of 3 is repeated in the descriptor and in
    // kLevelsMin, and the three have to change together.
    uint16_t Levels[3];
    int64_t Offset64;
    double Scale;
    float Gain;
    // A pointer to text that is owned elsewhere. Getting the value copies the characters;
    // replacing the pointer is not offered without a set procedure.
    const VChar* Label;
    uint32_t Fixed;
    uint32_t Failing;
    uint32_t Odd;
    VChar Letter;
};

// The value of the static parameter. It lives outside the owner and is shared by the tests, so
// WideTree puts it back to 5 each time.
uint32_t g_static = 5;
// 99 is neither of the two possible flags, so finding 0 later shows that the get procedure was
// called.
uint32_t g_getProcIsStatic = 99;
void* g_getProcParentData = nullptr;

// Produces a value that is stored nowhere and records its arguments. It ignores the owner, which
// shows that the library takes the value from the procedure and not from the descriptor's offset.
VResult GetComputed(void* parentData, void* pValue, uint32_t isStatic) {
    g_getProcParentData = parentData;
    g_getProcIsStatic = isStatic;
    const int32_t value = 777;
    std::memcpy(pValue, &value, sizeof(value));
    return V_OK;
}

// Reports a failure with its own code and text, and both have to reach the caller of VParameterSet
// unchanged.
VResult SetFailing(void*, const void*) {
    return VErrorFail(V_E_FAILED, u"refused by the owner");
}

// The same protocol as the numeric procedures, except that the value of a string is a pointer.
// pValue therefore points to a slot for that pointer, and no characters are copied into it.
VResult GetLabelStandardValue(int32_t index, void* pValue, VChar* pName) {
    static const VChar* const labels[] = {u"left", u"right"};
    if (index == -1) {
        return 2;
    }
    if (pValue != nullptr) {
        std::memcpy(pValue, &labels[index], sizeof(const VChar*));
    }
    return VStringCopy(labels[index], pName);
}

// The limit of an array parameter is an array of the same length and type. It is compared as one
// sequence and not element by element on its own.
constexpr uint16_t kLevelsMin[3] = {0, 10, 0};
constexpr double kScaleMax = 2.5;
// Needs more than 32 bits, so a comparison or copy cut to 32 bits would give a wrong answer.
constexpr int64_t kOffsetMin = -3000000000LL;
// The limit of a string is the address of a pointer to the text, the same form in which a string
// value is passed.
const VChar* const kLabelMin = u"b";
// No unsigned number is below 0, so the limit could not refuse anything. A failure with it comes
// from the comparison and not from the value.
constexpr uint32_t kOddMin = 0;

// The ids 1 to 11 are positions plus one, but the tests use the ids. Most entries differ from an
// ordinary parameter in one point, so a failing test points to that feature.
constexpr VParameterDescriptor kWideChildren[] = {
    {.Id = 1,
     .Type = V_PARAMETER_TYPE_ARRAY | V_PARAMETER_TYPE_U16,
     .Name = u"Levels",
     .Offset = offsetof(WideOwner, Levels),
     .ArrayLength = 3,
     .MinValue = kLevelsMin},
    {.Id = 2,
     .Type = V_PARAMETER_TYPE_I64,
     .Name = u"Offset64",
     .Offset = offsetof(WideOwner, Offset64),
     .MinValue = &kOffsetMin},
    {.Id = 3,
     .Type = V_PARAMETER_TYPE_DOUBLE,
     .Name = u"Scale",
     .Offset = offsetof(WideOwner, Scale),
     .MaxValue = &kScaleMax},
    {.Id = 4, .Type = V_PARAMETER_TYPE_FLOAT, .Name = u"Gain", .Offset = offsetof(WideOwner, Gain)},
    {.Id = 5,
     .Type = V_PARAMETER_TYPE_STRING,
     .Name = u"Label",
     .Offset = offsetof(WideOwner, Label),
     .MinValue = &kLabelMin,
     .GetStdValueProc = GetLabelStandardValue},
    {.Id = 6,
     .Type = V_PARAMETER_TYPE_U32,
     .IsReadOnly = 1,
     .Name = u"Fixed",
     .Offset = offsetof(WideOwner, Fixed)},
    {.Id = 7, .Type = V_PARAMETER_TYPE_U32, .IsStatic = 1, .Name = u"Shared", .Address = &g_static},
    {.Id = 8,
     .Type = V_PARAMETER_TYPE_I32,
     .Name = u"Computed",
     .Offset = 0,
     .GetProc = GetComputed},
    {.Id = 9,
     .Type = V_PARAMETER_TYPE_U32,
     .Name = u"Failing",
     .Offset = offsetof(WideOwner, Failing),
     .SetProc = SetFailing},
    // Type 9 has no order: a limit on it cannot be checked.
    {.Id = 10, .Type = 9, .Name = u"Odd", .Offset = offsetof(WideOwner, Odd), .MinValue = &kOddMin},
    {.Id = 11,
     .Type = V_PARAMETER_TYPE_CHAR,
     .Name = u"Letter",
     .Offset = offsetof(WideOwner, Letter)},
};

constexpr VParameterDescriptor kWideRoot = {
    .Type = V_PARAMETER_TYPE_STRUCT,
    .ChildCount = sizeof(kWideChildren) / sizeof(kWideChildren[0]),
    .Children = kWideChildren,
};

// Works like the first fixture, over the second tree. The owner is cleared with its padding, then
// filled with values that the tests expect.
class WideTree : public ::testing::Test {
  protected:
    void SetUp() override {
        std::memset(&owner, 0, sizeof(owner));
        owner.Levels[0] = 1;
        owner.Levels[1] = 20;
        owner.Levels[2] = 3;
        owner.Offset64 = -5;
        owner.Scale = 1.5;
        owner.Gain = 0.25f;
        owner.Label = u"left";
        owner.Fixed = 42;
        owner.Letter = u'x';
        // The static value is not part of the owner, so clearing the owner does not reset it; a
        // test that sets it to 9 would otherwise affect the next one.
        g_static = 5;
    }
    VResult Get(uint32_t selector, void* pValue) {
        return VParameterGet(selector, pValue, &kWideRoot, &owner);
    }
    VResult Set(uint32_t selector, const void* pValue) {
        return VParameterSet(selector, pValue, &kWideRoot, &owner);
    }
    WideOwner owner;
};

TEST_F(WideTree, Arrays) {
    uint32_t length = 0;
    EXPECT_EQ(Get(Sel(1, 0, V_PARAMETER_CODE_ARRAY_LENGTH), &length), 0);
    EXPECT_EQ(length, 3u);
    // One element more than the array has. It must still be 9 after the call, which shows that the
    // copy stops at the descriptor's length.
    uint16_t levels[4] = {9, 9, 9, 9};
    EXPECT_EQ(Get(1, levels), 0);
    EXPECT_EQ(levels[0], 1);
    EXPECT_EQ(levels[1], 20);
    EXPECT_EQ(levels[2], 3);
    EXPECT_EQ(levels[3], 9);
    // Standard values are not offered for arrays.
    uint32_t flag = 0;
    EXPECT_EQ(Get(Sel(1, 0, V_PARAMETER_CODE_HAS_STD_VALUES), &flag), V_E_PARAMETER);

    // The first unequal element decides against the minimum {0, 10, 0}.
    const uint16_t below[3] = {0, 9, 500};
    // Element 0 is equal, then 9 is below 10 and settles the matter; the 500 after it no longer
    // counts. A value equal to the minimum is accepted.
    EXPECT_EQ(Set(1, below), V_E_ARGUMENT_OUT_OF_RANGE);
    EXPECT_EQ(owner.Levels[1], 20);
    const uint16_t fine[3] = {0, 10, 0};
    EXPECT_EQ(Set(1, fine), 0);
    EXPECT_EQ(owner.Levels[0], 0);
    EXPECT_EQ(owner.Levels[1], 10);
    EXPECT_EQ(owner.Levels[2], 0);
}

TEST_F(WideTree, WideNumbers) {
    // Lies one below the minimum. The difference shows in the full 64-bit value alone.
    const int64_t low = -3000000001LL;
    EXPECT_EQ(Set(2, &low), V_E_ARGUMENT_OUT_OF_RANGE);
    const int64_t ok = -3000000000LL;
    EXPECT_EQ(Set(2, &ok), 0);
    EXPECT_EQ(owner.Offset64, ok);

    // Just above 2.5; the difference is large enough for a double to represent, so no rounding
    // brings it back to the limit.
    const double high = 2.5000001;
    EXPECT_EQ(Set(3, &high), V_E_ARGUMENT_OUT_OF_RANGE);
    double maximum = 0;
    EXPECT_EQ(Get(Sel(3, 0, V_PARAMETER_CODE_MAX_VALUE), &maximum), 0);
    EXPECT_EQ(maximum, 2.5);

    // This parameter has no limits, and -1.75 and 0.25 are exact in binary, so comparing floats
    // for equality is sound here.
    const float gain = -1.75f;
    EXPECT_EQ(Set(4, &gain), 0);
    float got = 0;
    EXPECT_EQ(Get(4, &got), 0);
    EXPECT_EQ(got, -1.75f);

    VChar letter = 0;
    EXPECT_EQ(Get(11, &letter), 0);
    EXPECT_EQ(letter, u'x');
}

// For strings the value itself follows the two-call protocol. A null buffer, which is an error for
// other types, asks for the length here, 4 for the owner's label and 1 for the minimum.
TEST_F(WideTree, Strings) {
    EXPECT_EQ(Get(5, nullptr), 4);
    VChar buffer[5];
    EXPECT_EQ(Get(5, buffer), 0);
    EXPECT_EQ(std::u16string(buffer), u"left");
    EXPECT_EQ(Get(Sel(5, 0, V_PARAMETER_CODE_MIN_VALUE), nullptr), 1);

    // A string standard value comes as a pointer slot; its name by the two-call protocol.
    const VChar* slot = nullptr;
    EXPECT_EQ(Get(Sel(5, 1, V_PARAMETER_CODE_STD_VALUE), &slot), 5);
    EXPECT_EQ(std::u16string(slot), u"right");

    // Checks run on strings, but only a set procedure could store one.
    const VChar* const small = u"a";
    // The three values stop at three successive checks: the first is below the minimum, the second
    // is above it but not in the list, and the third passes both and finds nothing that could
    // store it.
    EXPECT_EQ(Set(5, &small), V_E_ARGUMENT_OUT_OF_RANGE);
    const VChar* const unknown = u"middle";
    EXPECT_EQ(Set(5, &unknown), V_E_ARGUMENT);
    const VChar* const right = u"right";
    EXPECT_EQ(Set(5, &right), V_E_NOT_SUPPORTED);
    EXPECT_EQ(std::u16string(owner.Label), u"left");
}

TEST_F(WideTree, ReadOnlyStaticAndGetProcedures) {
    const uint32_t value = 1;
    EXPECT_EQ(Set(6, &value), V_E_PARAMETER_READ_ONLY);
    EXPECT_EQ(LastMessage(), std::u16string(VErrorGetDefaultMessage(V_E_PARAMETER_READ_ONLY)));
    EXPECT_EQ(owner.Fixed, 42u);
    uint32_t flag = 0;
    EXPECT_EQ(Get(Sel(6, 0, V_PARAMETER_CODE_IS_READ_ONLY), &flag), 0);
    EXPECT_EQ(flag, 1u);

    // A static value needs no object.
    uint32_t shared = 0;
    EXPECT_EQ(VParameterGet(7, &shared, &kWideRoot, nullptr), 0);
    EXPECT_EQ(shared, 5u);
    const uint32_t nine = 9;
    EXPECT_EQ(VParameterSet(7, &nine, &kWideRoot, nullptr), 0);
    EXPECT_EQ(g_static, 9u);
    EXPECT_EQ(Get(Sel(7, 0, V_PARAMETER_CODE_IS_STATIC), &flag), 0);
    EXPECT_EQ(flag, 1u);

    // Read-only is refused before the missing object is noticed.
    EXPECT_EQ(VParameterSet(6, &value, &kWideRoot, nullptr), V_E_PARAMETER_READ_ONLY);
    // The get procedure is reached only with the object present.
    g_getProcParentData = &flag;
    int32_t computed = 0;
    EXPECT_EQ(VParameterGet(8, &computed, &kWideRoot, nullptr), V_E_ARGUMENT_NULL);
    EXPECT_EQ(LastMessage(), u"pRootParameterData is NULL");
    EXPECT_EQ(g_getProcParentData, &flag);
    EXPECT_EQ(computed, 0);
    EXPECT_EQ(Get(8, &computed), 0);
    EXPECT_EQ(computed, 777);
    EXPECT_EQ(g_getProcParentData, &owner);
    EXPECT_EQ(g_getProcIsStatic, 0u);
}

// The code and the message of a procedure come through as they are. A limit on a type without an
// order makes setting fail, where quietly storing an unchecked value would be the alternative.
TEST_F(WideTree, FailuresOfProceduresAndComparisonsArePassedOn) {
    const uint32_t value = 3;
    EXPECT_EQ(Set(9, &value), V_E_FAILED);
    EXPECT_EQ(LastMessage(), u"refused by the owner");
    EXPECT_EQ(Set(10, &value), V_E_NOT_IMPLEMENTED);
    EXPECT_EQ(LastMessage(),
              u"Parameter value comparision is not implemented for the specified parameter type");
}

// Every kind of failed set leaves every byte of the owner as it was.
TEST(ParameterSet, FailedSetsLeaveTheOwnerUnchanged) {
    // Fills the objects with a pattern instead of zeros, so that stray writes of 0 and changes to
    // the padding are visible. Afterwards the fields that take part in the checks get valid
    // values.
    TestOwner owner;
    std::memset(&owner, 0x5A, sizeof(owner));
    owner.MaximalRotation = 100;
    owner.MatchingThreshold = 48;
    owner.Mode = 0;
    WideOwner wide;
    std::memset(&wide, 0x5A, sizeof(wide));
    // This must be a real string, as the pattern is no valid address and the label is passed as a
    // value below.
    wide.Label = u"left";
    wide.Scale = 1.0;

    const uint8_t rotation = 129;
    const int32_t negative = -7;
    const uint32_t mode = 5;
    const uint32_t value = 1;
    const double scale = 3.0;
    // Each row names one reason for a refusal, with the tree and the object it belongs to. The
    // text is printed when the row fails. In the string row the owner's own label is passed; it is
    // in the list and not below the minimum, so the missing way to store it decides.
    const struct {
        const char* what;
        const VParameterDescriptor* root;
        void* object;
        uint32_t selector;
        const void* pValue;
        VResult code;
    } cases[] = {
        {"minimum", &kRoot, &owner, 200, &negative, V_E_ARGUMENT_OUT_OF_RANGE},
        {"nested minimum", &kRoot, &owner, 20102, &negative, V_E_ARGUMENT_OUT_OF_RANGE},
        {"maximum", &kRoot, &owner, 201, &rotation, V_E_ARGUMENT_OUT_OF_RANGE},
        {"double maximum", &kWideRoot, &wide, 3, &scale, V_E_ARGUMENT_OUT_OF_RANGE},
        {"standard value", &kRoot, &owner, 1000, &mode, V_E_ARGUMENT},
        {"read-only", &kWideRoot, &wide, 6, &value, V_E_PARAMETER_READ_ONLY},
        {"structure", &kRoot, &owner, 20000, &value, V_E_PARAMETER},
        {"set procedure", &kWideRoot, &wide, 9, &value, V_E_FAILED},
        {"comparison", &kWideRoot, &wide, 10, &value, V_E_NOT_IMPLEMENTED},
        {"string", &kWideRoot, &wide, 5, &wide.Label, V_E_NOT_SUPPORTED},
        {"selector", &kRoot, &owner, Sel(200, 0, 1), &value, V_E_PARAMETER},
    };
    for (const auto& c : cases) {
        TestOwner ownerBefore;
        WideOwner wideBefore;
        // Copied as bytes, because a structure assignment need not carry the padding over, and
        // memcmp compares it too.
        std::memcpy(&ownerBefore, &owner, sizeof(owner));
        std::memcpy(&wideBefore, &wide, sizeof(wide));
        EXPECT_EQ(VParameterSet(c.selector, c.pValue, c.root, c.object), c.code) << c.what;
        EXPECT_EQ(std::memcmp(&ownerBefore, &owner, sizeof(owner)), 0) << c.what;
        // Both objects are compared for each row, so a write through the wrong tree would be
        // noticed as well.
        EXPECT_EQ(std::memcmp(&wideBefore, &wide, sizeof(wide)), 0) << c.what;
    }
}

// ---------------------------------------------------------------------------------------------
// The search

TEST(ParameterFind, DepthFirstWithParentData) {
    TestOwner owner{};
    // Used for input and output: it names the node to start from and is changed to the node found.
    // It must be set back to the root before another search.
    const VParameterDescriptor* d = &kRoot;
    void* parentData = &owner; // overwritten
    EXPECT_EQ(VParameterFind(0, &d, &parentData, &owner), 1u);
    EXPECT_EQ(d, &kRoot);
    // The root lies in no structure, so its parent is null and the earlier value is overwritten.
    EXPECT_EQ(parentData, nullptr);

    d = &kRoot;
    EXPECT_EQ(VParameterFind(201, &d, &parentData, &owner), 1u);
    EXPECT_EQ(d, &kRootChildren[2]);
    EXPECT_EQ(parentData, &owner);

    d = &kRoot;
    EXPECT_EQ(VParameterFind(29100, &d, &parentData, &owner), 1u);
    EXPECT_EQ(d, &kParamsChildren[3]);
    // The address of the nested structure: the owner's address plus the offset of Params. The
    // found descriptor's own offset is not yet added.
    EXPECT_EQ(parentData, &owner.Params);

    // Only the low 16 bits of the id count.
    d = &kRoot;
    // The upper bits are 7 and are dropped, so this finds 20000. A whole selector can thus be
    // passed without first taking the id out of it.
    EXPECT_EQ(VParameterFind(0x70000 | 20000, &d, &parentData, &owner), 1u);
    EXPECT_EQ(d, &kRootChildren[4]);

    d = &kRoot;
    parentData = &owner;
    EXPECT_EQ(VParameterFind(4242, &d, &parentData, &owner), 0u);
    // A search without a match leaves both variables alone, so the caller may go on using them.
    EXPECT_EQ(d, &kRoot);
    EXPECT_EQ(parentData, &owner);

    // Without an object nothing below is given an address.
    d = &kRoot;
    EXPECT_EQ(VParameterFind(20101, &d, &parentData, nullptr), 1u);
    EXPECT_EQ(parentData, nullptr);

    // There is nothing to search without a start node or without the variable that holds it. Both
    // cases count as not found instead of being an error.
    d = nullptr;
    EXPECT_EQ(VParameterFind(0, &d, &parentData, &owner), 0u);
    EXPECT_EQ(VParameterFind(0, nullptr, &parentData, &owner), 0u);
}

// Id 7 exists twice, once inside the first child and once as the second child. The search goes
// down into the group before it turns to the next sibling, so the inner one wins. Ids should be
// unique, since the later one cannot be reached.
TEST(ParameterFind, NodeBeforeItsChildrenAndEarlierSiblings) {
    static constexpr VParameterDescriptor inner[] = {
        {.Id = 7, .Type = V_PARAMETER_TYPE_U8, .Name = u"deep"},
    };
    static constexpr VParameterDescriptor children[] = {
        {.Id = 3,
         .Type = V_PARAMETER_TYPE_STRUCT,
         .Name = u"group",
         .ChildCount = 1,
         .Children = inner},
        {.Id = 7, .Type = V_PARAMETER_TYPE_U8, .Name = u"late"},
    };
    // Type is not set here and the children are still searched, so the search goes by the child
    // list.
    static constexpr VParameterDescriptor root = {.ChildCount = 2, .Children = children};
    const VParameterDescriptor* d = &root;
    void* parentData = nullptr;
    EXPECT_EQ(VParameterFind(7, &d, &parentData, nullptr), 1u);
    EXPECT_EQ(d, &inner[0]);
}

// ---------------------------------------------------------------------------------------------
// Comparison, standard-value check and value copy

int32_t Compare(uint32_t type, const void* a, const void* b, uint32_t arrayLength = 0) {
    // Starts at 99 so that a comparison that wrote nothing is not taken for equality. The failure
    // of the call itself is reported with the type number.
    int32_t result = 99;
    EXPECT_EQ(VParameterCompareValues(type, arrayLength, a, b, &result), 0) << type;
    return result;
}

// The same bytes are compared under different types, so the type alone decides the order. The
// checks look at the sign of the result and not at a particular number.
TEST(ParameterCompare, NumericOrderInEachTypesOwnSignednessAndWidth) {
    // The difference of these two is 4000000000 and does not fit into 32 signed bits. A comparison
    // made by subtracting would give the wrong sign.
    const int32_t big = 2000000000;
    const int32_t small = -2000000000;
    EXPECT_GT(Compare(V_PARAMETER_TYPE_I32, &big, &small), 0);
    EXPECT_LT(Compare(V_PARAMETER_TYPE_I32, &small, &big), 0);
    EXPECT_LT(Compare(V_PARAMETER_TYPE_U32, &big, &small), 0); // 0x88CA6C00 unsigned
    EXPECT_EQ(Compare(V_PARAMETER_TYPE_I32, &big, &big), 0);

    const uint8_t u8a = 200;
    const uint8_t u8b = 100;
    EXPECT_GT(Compare(V_PARAMETER_TYPE_U8, &u8a, &u8b), 0);
    EXPECT_LT(Compare(V_PARAMETER_TYPE_I8, &u8a, &u8b), 0); // -56 < 100
    const uint16_t u16a = 0xFFFF;
    const uint16_t u16b = 1;
    EXPECT_GT(Compare(V_PARAMETER_TYPE_U16, &u16a, &u16b), 0);
    // As a signed 16-bit number 0xFFFF is -1 and lies below 1; unsigned it is 65535.
    EXPECT_LT(Compare(V_PARAMETER_TYPE_I16, &u16a, &u16b), 0);
    EXPECT_GT(Compare(V_PARAMETER_TYPE_CHAR, &u16a, &u16b), 0); // characters are unsigned
    const uint64_t u64a = 0x8000000000000000ULL;
    const uint64_t u64b = 1;
    EXPECT_GT(Compare(V_PARAMETER_TYPE_U64, &u64a, &u64b), 0);
    // The top bit alone is the largest value of its kind unsigned and the most negative one
    // signed.
    EXPECT_LT(Compare(V_PARAMETER_TYPE_I64, &u64a, &u64b), 0);
    const uint32_t yes = 0xFFFFFFFF;
    const uint32_t no = 0;
    // A BOOL is compared as an unsigned number: 0xFFFFFFFF is above 0, where a signed comparison
    // would see -1.
    EXPECT_GT(Compare(V_PARAMETER_TYPE_BOOL, &yes, &no), 0);
    const float fa = -0.5f;
    // The values differ by less than 1, so converting the difference to an integer would make them
    // equal.
    const float fb = 0.25f;
    EXPECT_LT(Compare(V_PARAMETER_TYPE_FLOAT, &fa, &fb), 0);
    const double da = 1e300;
    const double db = -1e300;
    EXPECT_GT(Compare(V_PARAMETER_TYPE_DOUBLE, &da, &db), 0);
    // A string value is passed as the address of the pointer, and the characters behind it are
    // compared.
    const VChar* sa = u"abc";
    const VChar* sb = u"abd";
    EXPECT_LT(Compare(V_PARAMETER_TYPE_STRING, &sa, &sb), 0);
    EXPECT_EQ(Compare(V_PARAMETER_TYPE_STRING, &sa, &sa), 0);

    // Element 1 decides, 5 against 4, and the -9 against 100 behind it is not reached. With length
    // 1 just the equal first elements are compared, and with length 0 nothing is, which counts as
    // equal.
    const int32_t arrayA[3] = {1, 5, -9};
    const int32_t arrayB[3] = {1, 4, 100};
    EXPECT_GT(Compare(V_PARAMETER_TYPE_ARRAY | V_PARAMETER_TYPE_I32, arrayA, arrayB, 3), 0);
    EXPECT_EQ(Compare(V_PARAMETER_TYPE_ARRAY | V_PARAMETER_TYPE_I32, arrayA, arrayB, 1), 0);
    EXPECT_EQ(Compare(V_PARAMETER_TYPE_ARRAY | V_PARAMETER_TYPE_I32, arrayA, arrayB, 0), 0);
    // The first strings are equal, so the second pair has to be compared by its text, b against a.
    const VChar* stringsA[2] = {u"same", u"b"};
    const VChar* stringsB[2] = {u"same", u"a"};
    EXPECT_GT(Compare(V_PARAMETER_TYPE_ARRAY | V_PARAMETER_TYPE_STRING, stringsA, stringsB, 2), 0);
}

TEST(ParameterCompare, ArgumentsAndTypesWithoutAnOrder) {
    const uint32_t a = 1;
    int32_t result = 99;
    EXPECT_EQ(VParameterCompareValues(V_PARAMETER_TYPE_U32, 0, nullptr, nullptr, nullptr),
              V_E_ARGUMENT_NULL);
    EXPECT_EQ(LastMessage(), u"pValue1 is NULL");
    EXPECT_EQ(VParameterCompareValues(V_PARAMETER_TYPE_U32, 0, &a, nullptr, nullptr),
              V_E_ARGUMENT_NULL);
    EXPECT_EQ(LastMessage(), u"pValue2 is NULL");
    EXPECT_EQ(VParameterCompareValues(V_PARAMETER_TYPE_U32, 0, &a, &a, nullptr), V_E_ARGUMENT_NULL);
    EXPECT_EQ(LastMessage(), u"pResult is NULL");
    // None of these numbers names a type that can be ordered. The result keeps its 99, so a caller
    // must not use it after a failure.
    for (uint32_t type : {0u, 9u, 11u, 19u, 21u, 29u, 32u, 99u, 101u, 255u, 0x400u}) {
        result = 99;
        EXPECT_EQ(VParameterCompareValues(type, 1, &a, &a, &result), V_E_NOT_IMPLEMENTED) << type;
        EXPECT_EQ(LastMessage(), u"Parameter value comparision is not implemented for the "
                                 u"specified parameter type")
            << type;
        EXPECT_EQ(result, 99) << type;
    }
}

// The check asks the procedure for its count and compares the value with its entries. A value that
// is missing gives 0 in the result and still V_OK: an absent value is an answer and not a failure.
TEST(ParameterIsStdValue, FindsTheValueAmongTheProceduresValues) {
    uint32_t result = 7;
    for (const ModeRow& row : kModes) {
        EXPECT_EQ(
            VParameterIsStdValue(V_PARAMETER_TYPE_U32, 0, &row.Id, GetModeStandardValue, &result),
            0);
        EXPECT_EQ(result, 1u) << row.Id;
    }
    // One above the last id in the list, so a search that accepted the nearest entry would be
    // caught.
    const uint32_t missing = 2101;
    EXPECT_EQ(
        VParameterIsStdValue(V_PARAMETER_TYPE_U32, 0, &missing, GetModeStandardValue, &result), 0);
    EXPECT_EQ(result, 0u);

    // Offers an empty list. Any index other than -1 returns an error, so the test also shows that
    // no value is asked for when the count is 0.
    auto none = [](int32_t index, void*, VChar*) -> VResult { return index == -1 ? 0 : -1; };
    result = 7;
    EXPECT_EQ(VParameterIsStdValue(V_PARAMETER_TYPE_U32, 0, &missing, none, &result), 0);
    EXPECT_EQ(result, 0u);

    // Promises two values and then fails to deliver them. The failure has to come back to the
    // caller instead of being read as a value that is not in the list.
    auto failing = [](int32_t index, void*, VChar*) -> VResult {
        return index == -1 ? 2 : VErrorFail(V_E_FAILED, u"no values today");
    };
    EXPECT_EQ(VParameterIsStdValue(V_PARAMETER_TYPE_U32, 0, &missing, failing, &result),
              V_E_FAILED);
    EXPECT_EQ(LastMessage(), u"no values today");
}

TEST(ParameterIsStdValue, ArgumentsTypesAndExhaustion) {
    const uint32_t value = 0;
    uint32_t result = 7;
    EXPECT_EQ(VParameterIsStdValue(V_PARAMETER_TYPE_U32, 0, nullptr, nullptr, nullptr),
              V_E_ARGUMENT_NULL);
    EXPECT_EQ(LastMessage(), u"pValue is NULL");
    EXPECT_EQ(VParameterIsStdValue(V_PARAMETER_TYPE_U32, 0, &value, nullptr, nullptr),
              V_E_ARGUMENT_NULL);
    EXPECT_EQ(LastMessage(), u"getStdValueProc is NULL");
    EXPECT_EQ(VParameterIsStdValue(V_PARAMETER_TYPE_U32, 0, &value, GetModeStandardValue, nullptr),
              V_E_ARGUMENT_NULL);
    EXPECT_EQ(LastMessage(), u"pResult is NULL");
    // The type is refused although value, procedure and result are all valid, with a text that
    // differs from that of the comparison.
    for (uint32_t type : {0u, 9u, 11u, 21u, 32u, 101u, 0x405u}) {
        EXPECT_EQ(VParameterIsStdValue(type, 1, &value, GetModeStandardValue, &result),
                  V_E_NOT_IMPLEMENTED)
            << type;
        EXPECT_EQ(LastMessage(), u"Check for parameter value availability in standard values "
                                 u"is not implemented for the specified parameter type");
    }
    // Finding a value needs one block of memory, and this makes its allocation fail. The result
    // keeps the 7 from the start.
    vmemory_internal::FailAllocationAfter(1);
    EXPECT_EQ(VParameterIsStdValue(V_PARAMETER_TYPE_U32, 0, &value, GetModeStandardValue, &result),
              V_E_OUT_OF_MEMORY);
    vmemory_internal::FailAllocationAfter(0);
    // Also holds for the refused types above, as the variable was set once at the beginning.
    EXPECT_EQ(result, 7u);
}

// The source 0x11223344 shows how much is copied on a little-endian machine: one byte brings 44,
// two bytes bring 3344, and the marker fills the rest.
TEST(ParameterCopyValue, BySizeOfTheType) {
    uint32_t word = 0xAAAAAAAA;
    const uint32_t source = 0x11223344;
    EXPECT_EQ(VParameterCopyValue(V_PARAMETER_TYPE_U8, 0, &word, &source), 0);
    EXPECT_EQ(word, 0xAAAAAA44u);
    word = 0xAAAAAAAA;
    EXPECT_EQ(VParameterCopyValue(V_PARAMETER_TYPE_CHAR, 0, &word, &source), 0);
    EXPECT_EQ(word, 0xAAAA3344u);
    // Unknown element types copy nothing.
    word = 0xAAAAAAAA;
    EXPECT_EQ(VParameterCopyValue(9, 0, &word, &source), 0);
    EXPECT_EQ(VParameterCopyValue(V_PARAMETER_TYPE_STRUCT, 0, &word, &source), 0);
    EXPECT_EQ(word, 0xAAAAAAAAu);

    const uint8_t bytes[4] = {1, 2, 3, 4};
    // The fifth byte stands behind the four of the array and has to keep its 9.
    uint8_t out[5] = {9, 9, 9, 9, 9};
    EXPECT_EQ(VParameterCopyValue(V_PARAMETER_TYPE_ARRAY | V_PARAMETER_TYPE_U8, 4, out, bytes), 0);
    EXPECT_EQ(std::memcmp(out, bytes, 4), 0);
    EXPECT_EQ(out[4], 9);

    EXPECT_EQ(VParameterCopyValue(V_PARAMETER_TYPE_U32, 0, nullptr, &source), V_E_ARGUMENT_NULL);
    EXPECT_EQ(VParameterCopyValue(V_PARAMETER_TYPE_U32, 0, &word, nullptr), V_E_ARGUMENT_NULL);
}

// A string is copied as characters and not as a pointer. A null target asks for the length, 6
// here, so the buffer needs 7 units.
TEST(ParameterCopyValue, Strings) {
    const VChar* const text = u"Params";
    EXPECT_EQ(VParameterCopyValue(V_PARAMETER_TYPE_STRING, 0, nullptr, &text), 6);
    VChar buffer[7];
    EXPECT_EQ(VParameterCopyValue(V_PARAMETER_TYPE_STRING, 0, buffer, &text), 0);
    EXPECT_EQ(std::u16string(buffer), u"Params");

    const VChar* const strings[2] = {u"one", u"three"};
    // Three letters and the terminator. For an array of strings the target is an array of slots,
    // each holding the buffer for one string or null.
    VChar first[4];
    VChar* slots[2] = {first, nullptr};
    EXPECT_EQ(
        VParameterCopyValue(V_PARAMETER_TYPE_ARRAY | V_PARAMETER_TYPE_STRING, 2, slots, strings),
        0);
    EXPECT_EQ(std::u16string(first), u"one");
    // The NULL slot receives the length of its string.
    uintptr_t length = 0;
    std::memcpy(&length, &slots[1], sizeof(length));
    EXPECT_EQ(length, 5u);
}

} // namespace

namespace {

// The id fills the low 16 bits, the index the next 8 and the code the top 8. Here 20000 is 0x4E20,
// the index is 03 and the code 91 is 0x5B, which together give 0x5B034E20.
TEST(ParameterSelector, PacksIdIndexAndCode) {
    const uint32_t selector = V_PARAMETER_SELECTOR(20000, 3, V_PARAMETER_CODE_CHILD_ID);
    EXPECT_EQ(selector, 0x5B034E20u);
    EXPECT_EQ(V_PARAMETER_SELECTOR_ID(selector), 20000u);
    EXPECT_EQ(V_PARAMETER_SELECTOR_INDEX(selector), 3u);
    EXPECT_EQ(V_PARAMETER_SELECTOR_CODE(selector), 91u);
    // Each part is cut to its width instead of spilling into the next.
    EXPECT_EQ(V_PARAMETER_SELECTOR(0x12345, 0x1FF, 0x1FF), 0xFFFF2345u);
    // A plain id is the selector of the value.
    EXPECT_EQ(V_PARAMETER_SELECTOR(1000, 0, V_PARAMETER_CODE_VALUE), 1000u);
}

} // namespace
