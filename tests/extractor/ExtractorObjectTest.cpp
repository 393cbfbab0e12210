#include "extractor/VExtractor.h"
#include "tests/common/LastError.h"

#include "core/VError.h"
#include "core/VMemory.h"

#include <orvella/VExtractor.h>
#include <orvella/VMatcher.h>
#include <orvella/VRecords.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

std::u16string DefaultMessage(VResult code) {
    return VErrorGetDefaultMessage(code);
}

// Builds the selector for a property of a parameter, such as its type, a limit or the child at an
// index. The value itself is read and set with the bare id.
uint32_t Sel(uint32_t id, uint32_t index, uint32_t code) {
    return V_PARAMETER_SELECTOR(id, index, code);
}

// Owns an extractor for one test.
struct ExtractorHolder {
    VExtractor* Extractor = nullptr;
    // EXPECT rather than ASSERT, because a fatal assertion returns from its function and cannot be
    // used in a constructor.
    ExtractorHolder() { EXPECT_EQ(VExtractorCreate(&Extractor), V_OK); }
    ~ExtractorHolder() { VExtractorFree(Extractor); }
    // A copy would hold the same pointer, and both destructors would free it.
    ExtractorHolder(const ExtractorHolder&) = delete;
    ExtractorHolder& operator=(const ExtractorHolder&) = delete;
};

// For properties and values that are 32 bits wide. The start value makes a get that reports
// success but writes nothing show up in the caller's comparison.
uint32_t GetU32(VExtractor* extractor, uint32_t selector) {
    uint32_t value = 0xDEADBEEF;
    EXPECT_EQ(VExtractorGetParameter(extractor, selector, &value), V_OK) << selector;
    return value;
}

// Reads a value (or a limit, or a standard value) of a parameter of the given type, widened.
// A standard value's get returns the length of its name, the others 0.
int64_t GetTyped(VExtractor* extractor, uint32_t type, uint32_t selector) {
    // The buffer is larger than the widest value read here and filled with a marker, so the first
    // byte behind the value shows whether the get wrote too much: byte 1 for a u8, byte 4 for a
    // 32-bit value.
    uint8_t bytes[8];
    std::memset(bytes, 0xCC, sizeof(bytes));
    EXPECT_GE(VExtractorGetParameter(extractor, selector, bytes), V_OK) << selector;
    if (type == V_PARAMETER_TYPE_U8) {
        EXPECT_EQ(bytes[1], 0xCC) << "a u8 value wrote more than one byte";
        return bytes[0];
    }
    EXPECT_EQ(bytes[4], 0xCC) << "a 32-bit value wrote more than four bytes";
    // The sign has to be settled before widening: the word 0xFFFFFFFF becomes -1 as an I32 but
    // 4294967295 as a U32. Bools take the unsigned path below and keep their full word, so a
    // stored 2 is returned as 2.
    if (type == V_PARAMETER_TYPE_I32) {
        int32_t value;
        std::memcpy(&value, bytes, 4);
        return value;
    }
    uint32_t value;
    std::memcpy(&value, bytes, 4);
    return value;
}

// Asks the extractor for the type first, so callers need only the id. Tests that check the type
// itself use GetTyped with the type from the table.
int64_t GetValue(VExtractor* extractor, uint32_t id) {
    uint32_t type = 0;
    EXPECT_EQ(VExtractorGetParameter(extractor, Sel(id, 0, V_PARAMETER_CODE_TYPE), &type), V_OK);
    return GetTyped(extractor, type, id);
}

// Sets a value of the parameter's own type.
VResult SetValue(VExtractor* extractor, uint32_t id, int64_t value) {
    // The type decides how many bytes the set is given. Narrowing happens here, before the
    // extractor sees the value: -1 reaches an I32 with its bits unchanged, but 256 for a u8 would
    // arrive as 0. A range test on a u8 therefore needs a value that fits a byte, such as 129 for
    // a limit of 128.
    uint32_t type = 0;
    EXPECT_EQ(VExtractorGetParameter(extractor, Sel(id, 0, V_PARAMETER_CODE_TYPE), &type), V_OK);
    if (type == V_PARAMETER_TYPE_U8) {
        const uint8_t byte = static_cast<uint8_t>(value);
        return VExtractorSetParameter(extractor, id, &byte);
    }
    const uint32_t word = static_cast<uint32_t>(value);
    return VExtractorSetParameter(extractor, id, &word);
}

std::u16string GetName(VExtractor* extractor, uint32_t selector) {
    // With a null buffer the get returns the length of the name in characters, without the
    // terminator. A negative result is an error code and must not be used as a size.
    const VResult length = VExtractorGetParameter(extractor, selector, nullptr);
    EXPECT_GE(length, 0) << selector;
    if (length < 0) {
        return u"";
    }
    // One more character than the length, for the terminator, which the resize below cuts off
    // again. Characters that the get does not write stay question marks and spoil the comparison.
    std::u16string name(static_cast<size_t>(length) + 1, u'?');
    EXPECT_EQ(VExtractorGetParameter(extractor, selector, name.data()), V_OK);
    name.resize(static_cast<size_t>(length));
    return name;
}

// Marks a limit that a parameter does not have. It lies outside the range of both 32-bit types, so
// 0 and negative numbers remain usable as real limits.
constexpr int64_t kNone = INT64_MIN;
constexpr uint32_t B = V_PARAMETER_TYPE_BOOL;
constexpr uint32_t U8 = V_PARAMETER_TYPE_U8;
constexpr uint32_t U32 = V_PARAMETER_TYPE_U32;
constexpr uint32_t I32 = V_PARAMETER_TYPE_I32;

// What the tree should report for one parameter. Values are held in 64 bits so that u8, signed and
// unsigned parameters fit the same table. Min and Max are independent: a parameter may have only
// one of them.
struct Descriptor {
    uint32_t Id;
    const char16_t* Name;
    uint32_t Type;
    int64_t Default;
    int64_t Min = kNone;
    int64_t Max = kNone;
    int32_t StdCount = -1; // -1: no standard values
};

// The order is part of the test, because the position in the table is the child index under the
// root. The Params group, which follows these as the last child, is left out since it has no value
// to compare. Parameters with standard values have no limits here; their list decides what is
// accepted.
const std::vector<Descriptor> kRootChildren = {
    {200, u"Crop", B, 1},
    {201, u"CropMaxVariance", U8, 50},
    {211, u"MaxCroppedWidth", I32, 2147483647, 0},
    {212, u"MaxCroppedHeight", I32, 2147483647, 0},
    {221, u"ProcHorzResolution", I32, 250, 0},
    {222, u"ProcVertResolution", I32, 250, 0},
    {1000, u"Mode", U32, 0, kNone, kNone, 26},
    {130, u"ExtractSingularPoints", B, 1},
    {111, u"ExtractQualities", B, 0},
    {112, u"ExtractCurvatures", B, 1},
    {113, u"ExtractGs", B, 1},
    {110, u"MaxMinutiaCount", I32, 255, 0, 255},
    {131, u"MaxCoreCount", I32, 15, 0, 15},
    {132, u"MaxDeltaCount", I32, 15, 0, 15},
    {133, u"MaxDoubleCoreCount", I32, 15, 0, 15},
    {100, u"TemplateSize", I32, 256, kNone, kNone, 2},
    {140, u"ExtractMinutiaType", I32, 0, kNone, kNone, 3},
    {900, u"UseQuality", B, 1},
    {901, u"SelfMatchMaximalRotation", U8, 11},
    {910, u"QualityThreshold", U8, 100},
    {190, u"ReturnedImage", I32, 1, kNone, kNone, 3},
    {300, u"GeneralizationThreshold", I32, 60, 0},
    {301, u"GeneralizationMaximalRotation", U8, 128, kNone, 128},
};

// The children of the Params group in index order. The defaults serve twice: as the values after
// creation or reset, and in PresetOf as the values a mode writes where it has no change of its
// own. Changing a default here changes both expectations.
const std::vector<Descriptor> kStageChildren = {
    {20210, u"UareU4KTweaks", B, 0},
    {20211, u"UareU4KEdgesMinWhite", U8, 230},
    {20212, u"UareU4KEdgesWindow", I32, 5, 0},
    {20213, u"UareU4KEdgesPercent", I32, 30, 0, 100},
    {20214, u"UareU4KEdgesSmoothWindow", I32, 2, 0},
    {20401, u"NormalizationSmoothingWindow", I32, 2, 0},
    {20402, u"NormalizationWindow", I32, 64, 0},
    {20501, u"OrientsWindow", I32, 6, 0},
    {20502, u"OrientsMinModule", U8, 70},
    {20511, u"BadAreaWindow", I32, 8, 0},
    {20512, u"BadAreaMinCoherence", U8, 70},
    {20513, u"BadAreaSPDistance", I32, 8, 0},
    {20541, u"SPCurvatureWindow", I32, 2, 0},
    {20542, u"SPDirectionRadius", I32, 20, 0},
    {20591, u"FastExtractWidthP", I32, 63, 0, 100},
    {20592, u"FastExtractHeightP", I32, 63, 0, 100},
    {20600, u"UseGImage", B, 1},
    {20601, u"GImageWindow", I32, 16, 0},
    {20602, u"GImageSmoothingWindow", I32, 16, 0},
    {20701, u"BinarizationWindow1", I32, 1, 0},
    {20702, u"BinarizationWindow2", I32, 2, 0},
    {20703, u"BinarizationWindow3", I32, 3, 0},
    {20711, u"BinarizationThreshold1", U8, 160},
    {20712, u"BinarizationThreshold2", U8, 140},
    {20801, u"OrientFilteringWindow", I32, 6, 0},
    {20802, u"OrientFilteringIterations", I32, 3, 0},
    {21001, u"SkeletonizationMaxIterations", I32, 6, 0},
    {21101, u"LinesEliminationTraceLength", I32, 5, 0},
    {21102, u"LinesEliminationMinLength", I32, 3, 0},
    {21103, u"LinesEliminationWindow", I32, 8, 0},
    {21104, u"LinesEliminationDirDiff", U8, 117},
    {21201, u"EyesEliminationTraceLength", I32, 15, 0},
    {21202, u"EyesEliminationDir1", U8, 117},
    {21203, u"EyesEliminationDir2", U8, 100},
    {21204, u"EyesEliminationDir3", U8, 75},
    {21205, u"EyesEliminationDir4", U8, 53},
    {21206, u"EyesEliminationDir5", U8, 32},
    {21207, u"EyesEliminationLength1", I32, 5, 0},
    {21208, u"EyesEliminationLength2", I32, 8, 0},
    {21209, u"EyesEliminationLength3", I32, 3, 0},
    {21210, u"EyesEliminationLengthT", I32, 2, 0},
    {21211, u"EyesEliminationDirDiff", U8, 43},
    {21301, u"LineTraceLength", I32, 10, 0},
    {21302, u"EndMinLength", I32, 9, 0},
    {21303, u"BranchMinLength", I32, 5, 0},
    {21304, u"TraceCorrectLength", B, 0},
    {21305, u"UseBranchHeuristics", B, 1},
    {21311, u"MinutiaQualityWindow", I32, 8, 0},
    {21321, u"MinutiaCurvatureWindow", I32, 5, 0},
    {21401, u"BadMinutiaeDistance", I32, 8, 0},
    {21402, u"BadMinutiaeCount", I32, 5, 1},
    {21403, u"BadMinutiaeTwoDistance", I32, 3, 0},
    {21406, u"BadMinutiaeEdgeDistance", I32, 5, 0},
    {29200, u"DoNotInvertInvertedMinutiaTypes", B, 0},
};

// The stage parameters that only reset writes; the preset keeps whatever they hold.
bool IsResetOnly(uint32_t id) {
    return id == 21304 || id == 21305 || id == 29200;
}

// Compares the properties of one parameter and its current value with the table. The value is
// checked against the default, so the extractor must be fresh or just reset when this is called.
void CheckDescriptor(VExtractor* extractor, const Descriptor& d) {
    // Narrows the name character by character for the trace text, which works because the names in
    // the tables are plain ASCII.
    SCOPED_TRACE(std::string(d.Name, d.Name + std::char_traits<char16_t>::length(d.Name)));
    EXPECT_EQ(GetName(extractor, Sel(d.Id, 0, V_PARAMETER_CODE_NAME)), d.Name);
    EXPECT_EQ(GetU32(extractor, Sel(d.Id, 0, V_PARAMETER_CODE_TYPE)), d.Type);
    EXPECT_EQ(GetU32(extractor, Sel(d.Id, 0, V_PARAMETER_CODE_IS_STATIC)), 0u);
    EXPECT_EQ(GetU32(extractor, Sel(d.Id, 0, V_PARAMETER_CODE_IS_READ_ONLY)), 0u);
    EXPECT_EQ(GetTyped(extractor, d.Type, d.Id), d.Default);
    EXPECT_EQ(GetU32(extractor, Sel(d.Id, 0, V_PARAMETER_CODE_HAS_MIN_VALUE)), d.Min != kNone);
    // A limit is read only where the table has one. For the others the flag above, which must be
    // 0, is the whole check.
    if (d.Min != kNone) {
        EXPECT_EQ(GetTyped(extractor, d.Type, Sel(d.Id, 0, V_PARAMETER_CODE_MIN_VALUE)), d.Min);
    }
    EXPECT_EQ(GetU32(extractor, Sel(d.Id, 0, V_PARAMETER_CODE_HAS_MAX_VALUE)), d.Max != kNone);
    if (d.Max != kNone) {
        EXPECT_EQ(GetTyped(extractor, d.Type, Sel(d.Id, 0, V_PARAMETER_CODE_MAX_VALUE)), d.Max);
    }
    EXPECT_EQ(GetU32(extractor, Sel(d.Id, 0, V_PARAMETER_CODE_HAS_STD_VALUES)), d.StdCount >= 0);
    if (d.StdCount >= 0) {
        EXPECT_EQ(GetU32(extractor, Sel(d.Id, 0, V_PARAMETER_CODE_STD_VALUE_COUNT)),
                  static_cast<uint32_t>(d.StdCount));
    }
}

void CheckChildren(VExtractor* extractor, uint32_t parentId, const std::vector<Descriptor>& table) {
    // Stops here on a different count, because the loop below pairs child indices with table rows
    // and would otherwise report a mismatch for row after row.
    ASSERT_EQ(GetU32(extractor, Sel(parentId, 0, V_PARAMETER_CODE_CHILD_COUNT)), table.size());
    for (size_t i = 0; i < table.size(); ++i) {
        // Child ids are written as 16 bits, unlike the other numeric properties, so the variable
        // must have this type.
        uint16_t id = 0;
        ASSERT_EQ(
            VExtractorGetParameter(
                extractor, Sel(parentId, static_cast<uint32_t>(i), V_PARAMETER_CODE_CHILD_ID), &id),
            V_OK);
        EXPECT_EQ(id, table[i].Id) << "child " << i << " of " << parentId;
        CheckDescriptor(extractor, table[i]);
    }
}

TEST(ExtractorParameters, TreeHoldsEveryDescriptorInOrderWithItsDefault) {
    ExtractorHolder holder;
    VExtractor* extractor = holder.Extractor;
    ASSERT_NE(extractor, nullptr);
    // The root's last child is the Params group.
    std::vector<Descriptor> root = kRootChildren;
    // The 23 table rows plus the group, which puts the group at index 23.
    ASSERT_EQ(GetU32(extractor, Sel(0, 0, V_PARAMETER_CODE_CHILD_COUNT)), 24u);
    uint16_t lastId = 0;
    ASSERT_EQ(VExtractorGetParameter(extractor, Sel(0, 23, V_PARAMETER_CODE_CHILD_ID), &lastId),
              V_OK);
    EXPECT_EQ(lastId, 20000);
    // Type 0 marks the group, which has children but no value. Setting it is refused, as
    // RefusedSetsChangeNothing checks.
    EXPECT_EQ(GetU32(extractor, Sel(20000, 0, V_PARAMETER_CODE_TYPE)), 0u);
    EXPECT_EQ(GetName(extractor, Sel(20000, 0, V_PARAMETER_CODE_NAME)), u"Params");
    for (size_t i = 0; i < root.size(); ++i) {
        uint16_t id = 0;
        ASSERT_EQ(VExtractorGetParameter(
                      extractor, Sel(0, static_cast<uint32_t>(i), V_PARAMETER_CODE_CHILD_ID), &id),
                  V_OK);
        EXPECT_EQ(id, root[i].Id) << "root child " << i;
        CheckDescriptor(extractor, root[i]);
    }
    CheckChildren(extractor, 20000, kStageChildren);
    // 23 root parameters, the group itself and 54 stage parameters. A row added to or removed from
    // a table has to be matched here.
    EXPECT_EQ(kRootChildren.size() + 1 + kStageChildren.size(), 78u);
}

TEST(ExtractorParameters, ResetRestoresEveryDefault) {
    ExtractorHolder holder;
    VExtractor* extractor = holder.Extractor;
    // Move every value off its default (within its limits), then reset.
    for (const auto* table : {&kRootChildren, &kStageChildren}) {
        for (const Descriptor& d : *table) {
            // One below the default would not be in a list of standard values and would be
            // refused. Three of these parameters are set by hand after the loop. The mode stays at
            // 0, since setting it would write the stage values again and undo the changes made
            // here.
            if (d.StdCount >= 0) {
                continue;
            }
            // One below the default, or 1 where the default is 0, stays within the limits: 70
            // becomes 69, a maximum of 255 becomes 254, and BadMinutiaeCount goes from 5 to 4,
            // still above its minimum of 1.
            const int64_t other = d.Default == 0 ? 1 : d.Default - 1;
            ASSERT_EQ(SetValue(extractor, d.Id, other), V_OK) << d.Id;
        }
    }
    ASSERT_EQ(SetValue(extractor, 190, 2), V_OK);
    ASSERT_EQ(SetValue(extractor, 100, 0), V_OK);
    ASSERT_EQ(SetValue(extractor, 140, 2), V_OK);
    ASSERT_EQ(VExtractorReset(extractor), V_OK);
    // Walks both tables in full, including the parameters with standard values that the first loop
    // passed over.
    for (const auto* table : {&kRootChildren, &kStageChildren}) {
        for (const Descriptor& d : *table) {
            EXPECT_EQ(GetTyped(extractor, d.Type, d.Id), d.Default) << d.Id;
        }
    }
}

// The stage values of a mode: the general column with the mode's changes.
std::map<uint32_t, int64_t> PresetOf(uint32_t mode) {
    // Builds the expectation in the order the preset is expected to follow: general values first,
    // then the mode's row over them. Parameters that only reset writes are left out, so the caller
    // has to check those separately.
    std::map<uint32_t, int64_t> values;
    for (const Descriptor& d : kStageChildren) {
        if (!IsResetOnly(d.Id)) {
            values[d.Id] = d.Default;
        }
    }
    // The one root parameter that the preset also writes, which is why it has to be added to the
    // stage values by hand.
    values[201] = 50; // CropMaxVariance
    const std::map<uint32_t, std::map<uint32_t, int64_t>> changes = {
        {100, {{20210, 1}, {20502, 80}, {20501, 8}, {20801, 8}}},
        {201, {{20502, 60}, {20512, 70}}},
        {800, {{20502, 50}, {20512, 50}}},
        {810, {{20502, 40}, {20512, 40}}},
        {1000, {{20502, 50}, {20512, 60}}},
        {1100, {{20502, 60}, {20512, 80}}},
    };
    // A mode without a row is a valid case and keeps the general values. For mode 100 the row
    // replaces four of them, for example OrientsMinModule 70 by 80 and OrientsWindow 6 by 8.
    const auto row = changes.find(mode);
    if (row != changes.end()) {
        for (const auto& [id, value] : row->second) {
            values[id] = value;
        }
    }
    return values;
}

TEST(ExtractorParameters, ModePresetWritesGeneralValuesThenTheModeRow) {
    ExtractorHolder holder;
    VExtractor* extractor = holder.Extractor;
    // Every mode with a row of its own, and modes without one.
    for (const uint32_t mode : {100u, 201u, 800u, 810u, 1000u, 1100u, 0u, 200u, 2100u}) {
        SCOPED_TRACE(mode);
        // Values the preset must overwrite, and values it must keep.
        for (const Descriptor& d : kStageChildren) {
            // 7, 2 and 99 differ from every stage default and are within the limits, 99 being just
            // below the percentages' maximum of 100. A value the preset fails to write therefore
            // shows up. The loop runs again for each mode, so nothing is left over from the mode
            // before.
            ASSERT_EQ(SetValue(extractor, d.Id, d.Type == U8 ? 7 : d.Type == B ? 2 : 99), V_OK);
        }
        // Two root parameters with opposite expectations: 201 belongs to the preset and must
        // return to 50, while 901 does not and must keep its 7.
        ASSERT_EQ(SetValue(extractor, 201, 7), V_OK);
        ASSERT_EQ(SetValue(extractor, 901, 7), V_OK);
        ASSERT_EQ(SetValue(extractor, 1000, mode), V_OK);
        EXPECT_EQ(GetValue(extractor, 1000), mode);
        for (const auto& [id, value] : PresetOf(mode)) {
            EXPECT_EQ(GetValue(extractor, id), value) << id;
        }
        // All three are bools, so the loop above left them at 2, and the preset must not have
        // touched them.
        for (const uint32_t id : {21304u, 21305u, 29200u}) {
            EXPECT_EQ(GetValue(extractor, id), 2) << id;
        }
        EXPECT_EQ(GetValue(extractor, 901), 7) << "the preset touched a root parameter";
    }
}

TEST(ExtractorParameters, EdgeCasesOfModesAndLimits) {
    ExtractorHolder holder;
    VExtractor* extractor = holder.Extractor;
    EXPECT_EQ(GetValue(extractor, 20502), 70);
    EXPECT_EQ(GetValue(extractor, 201), 50);
    EXPECT_EQ(GetValue(extractor, 100), 256);
    EXPECT_EQ(GetValue(extractor, 1000), 0);

    ASSERT_EQ(SetValue(extractor, 1000, 100), V_OK);
    EXPECT_EQ(GetValue(extractor, 20210), 1);
    EXPECT_EQ(GetValue(extractor, 20501), 8);
    EXPECT_EQ(GetValue(extractor, 20801), 8);
    EXPECT_EQ(GetValue(extractor, 20502), 80);
    // Going back to mode 0 has to undo the row of mode 100. That works only because the general
    // values are written in full on each mode set, not just the changes.
    ASSERT_EQ(SetValue(extractor, 1000, 0), V_OK);
    EXPECT_EQ(GetValue(extractor, 20210), 0);
    EXPECT_EQ(GetValue(extractor, 20501), 6);
    EXPECT_EQ(GetValue(extractor, 20801), 6);
    EXPECT_EQ(GetValue(extractor, 20502), 70);

    // A stage value set before the mode is lost, one set after it stays.
    ASSERT_EQ(SetValue(extractor, 20502, 90), V_OK);
    // The mode is already 0 here. Setting it again still writes the preset and replaces the 90
    // with 70, so callers must choose the mode first and adjust stage values afterwards.
    ASSERT_EQ(SetValue(extractor, 1000, 0), V_OK);
    EXPECT_EQ(GetValue(extractor, 20502), 70);
    ASSERT_EQ(SetValue(extractor, 1000, 0), V_OK);
    ASSERT_EQ(SetValue(extractor, 20502, 90), V_OK);
    EXPECT_EQ(GetValue(extractor, 20502), 90);
}

TEST(ExtractorParameters, RefusedSetsChangeNothing) {
    ExtractorHolder holder;
    VExtractor* extractor = holder.Extractor;
    // Starts from values that are neither defaults nor what this mode's preset writes, so a
    // refused set that still ran a preset or a reset would change the bytes compared below.
    ASSERT_EQ(SetValue(extractor, 1000, 201), V_OK);
    ASSERT_EQ(SetValue(extractor, 20502, 33), V_OK);
    VExtractor before;
    // Takes the whole object byte by byte, so the comparison covers all of its fields and not only
    // the parameter that was refused.
    std::memcpy(&before, extractor, sizeof(before));
    struct Case {
        uint32_t Id;
        int64_t Value;
        VResult Code;
        const char16_t* Message;
    };
    // Three kinds of refusal, each with its own code: a value missing from the standard list, a
    // value beyond a limit, and an id that is unknown or names the group. The limit cases use the
    // first value outside, such as 256 for a maximum of 255, apart from -5 for the cropped width.
    const Case cases[] = {
        {1000, 150, V_E_ARGUMENT,
         u"Value pValue points to is not in parameter standard values list"},
        {110, 256, V_E_ARGUMENT_OUT_OF_RANGE,
         u"Value pValue points to is greater than maximal parameter value"},
        {110, -1, V_E_ARGUMENT_OUT_OF_RANGE,
         u"Value pValue points to is less than minimal parameter value"},
        {301, 129, V_E_ARGUMENT_OUT_OF_RANGE,
         u"Value pValue points to is greater than maximal parameter value"},
        {21402, 0, V_E_ARGUMENT_OUT_OF_RANGE,
         u"Value pValue points to is less than minimal parameter value"},
        {20213, 101, V_E_ARGUMENT_OUT_OF_RANGE,
         u"Value pValue points to is greater than maximal parameter value"},
        {131, 16, V_E_ARGUMENT_OUT_OF_RANGE,
         u"Value pValue points to is greater than maximal parameter value"},
        {100, 128, V_E_ARGUMENT,
         u"Value pValue points to is not in parameter standard values list"},
        {190, 3, V_E_ARGUMENT, u"Value pValue points to is not in parameter standard values list"},
        {140, -1, V_E_ARGUMENT, u"Value pValue points to is not in parameter standard values list"},
        {211, -5, V_E_ARGUMENT_OUT_OF_RANGE,
         u"Value pValue points to is less than minimal parameter value"},
        {4242, 1, V_E_PARAMETER, u"Parameter with the specified id not found"},
        {20000, 1, V_E_PARAMETER, u"Setting value for struct parameter is not supported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Id);
        const uint32_t word = static_cast<uint32_t>(c.Value);
        // Parameter 301 is the only u8 among the cases, and SetValue passes it a single byte. The
        // others get the word directly, because SetValue would first ask for the type, which the
        // unknown id 4242 does not have. A -1 keeps its bits in the word and is read as -1 by the
        // signed parameters.
        EXPECT_EQ(c.Id == 301 ? SetValue(extractor, c.Id, c.Value)
                              : VExtractorSetParameter(extractor, c.Id, &word),
                  c.Code);
        EXPECT_EQ(LastMessage(), c.Message);
        EXPECT_EQ(std::memcmp(&before, extractor, sizeof(before)), 0);
    }
    // The limits hold at their ends.
    EXPECT_EQ(SetValue(extractor, 110, 255), V_OK);
    EXPECT_EQ(SetValue(extractor, 301, 128), V_OK);
    EXPECT_EQ(SetValue(extractor, 21402, 1), V_OK);
}

TEST(ExtractorParameters, StandardValuesAndTheirNames) {
    ExtractorHolder holder;
    VExtractor* extractor = holder.Extractor;
    // The position in Values is the index of the standard value, so the order of the rows matters
    // as much as their content.
    struct Row {
        uint32_t Id;
        std::vector<std::pair<int64_t, std::u16string>> Values;
    };
    const Row rows[] = {
        {190, {{0, u"None"}, {1, u"Binarized"}, {2, u"Skeletonized"}}},
        {100, {{0, u"Small"}, {256, u"Large"}}},
        {140, {{0, u"Unknown"}, {1, u"End"}, {2, u"Bifurcation"}}},
        {1000,
         {{0, u"General"},
          {100, u"DigitalPersona U.are.U"},
          {200, u"BiometriKa FX2000"},
          {201, u"BiometriKa FX3000"},
          {300, u"Keytronic SecureDesktop"},
          {400, u"Identix TouchView"},
          {401, u"Identix DFR2090"},
          {500, u"PreciseBiometrics 100CS"},
          {600, u"Upek TouchChip"},
          {700, u"IdenticatorTechnology DF90"},
          {800, u"Authentec AF-S2"},
          {810, u"Authentec AES4000"},
          {811, u"Authentec AES2501B"},
          {900, u"Atmel FingerChip"},
          {1000, u"BMF BLP100"},
          {1100, u"Secugen Hamster"},
          {1200, u"Ethentica"},
          {1300, u"CrossMatch Verifier 300"},
          {1400, u"Nitgen Fingkey Hamster"},
          {1500, u"Testech Bio-i"},
          {1600, u"Digent Izzix"},
          {1700, u"Startek FM200"},
          {1800, u"Fujitsu MBF200"},
          {1900, u"Futronic FS80"},
          {2000, u"LighTuning LTT-C500"},
          {2100, u"Tacoma CMOS"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Id);
        const uint32_t type = GetU32(extractor, Sel(row.Id, 0, V_PARAMETER_CODE_TYPE));
        // Must hold before the loop, which uses the positions in the row as indices into the
        // extractor's list.
        ASSERT_EQ(GetU32(extractor, Sel(row.Id, 0, V_PARAMETER_CODE_STD_VALUE_COUNT)),
                  row.Values.size());
        for (size_t i = 0; i < row.Values.size(); ++i) {
            const uint32_t index = static_cast<uint32_t>(i);
            EXPECT_EQ(GetTyped(extractor, type, Sel(row.Id, index, V_PARAMETER_CODE_STD_VALUE)),
                      row.Values[i].first);
            EXPECT_EQ(GetName(extractor, Sel(row.Id, index, V_PARAMETER_CODE_STD_VALUE_NAME)),
                      row.Values[i].second);
            // Each listed value must also be accepted by a set. For parameter 1000 this runs the
            // presets as well, which does not disturb the lists being read.
            EXPECT_EQ(SetValue(extractor, row.Id, row.Values[i].first), V_OK);
        }
        // The first index past the end equals the count, for example 3 for the returned image, and
        // has to be refused with a message of its own.
        uint32_t value = 0;
        EXPECT_EQ(VExtractorGetParameter(extractor,
                                         Sel(row.Id, static_cast<uint32_t>(row.Values.size()),
                                             V_PARAMETER_CODE_STD_VALUE),
                                         &value),
                  V_E_PARAMETER);
        EXPECT_EQ(LastMessage(), u"Parameter index is out of range for the specified parameter");
    }
    // The procedures answer the count for index -1 directly.
    EXPECT_EQ(VExtractorGetModeStandardValue(-1, nullptr, nullptr), 26);
    EXPECT_EQ(VExtractorGetReturnedImageStandardValue(-1, nullptr, nullptr), 3);
    EXPECT_EQ(VExtractorGetTemplateSizeStandardValue(-1, nullptr, nullptr), 2);
    EXPECT_EQ(VExtractorGetExtractMinutiaTypeStandardValue(-1, nullptr, nullptr), 3);
    EXPECT_EQ(VExtractorGetModeStandardValue(25, nullptr, nullptr), 11); // "Tacoma CMOS"
}

// The extractor and the matcher must offer the same modes under the same index, number and name.
// Adding a mode to one of them alone makes this fail.
TEST(ExtractorParameters, ModesAreTheMatchersModes) {
    ExtractorHolder holder;
    VMatcher* matcher = nullptr;
    ASSERT_EQ(VMatcherCreate(&matcher), V_OK);
    uint32_t count = 0;
    ASSERT_EQ(VMatcherGetParameter(matcher, Sel(1000, 0, V_PARAMETER_CODE_STD_VALUE_COUNT), &count),
              V_OK);
    // Stops here on another count, since the loop uses the same index for both objects.
    ASSERT_EQ(count, 26u);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t matcherId = 0;
        // At least 0 rather than V_OK, because a successful get of a standard value returns the
        // length of its name.
        ASSERT_GE(
            VMatcherGetParameter(matcher, Sel(1000, i, V_PARAMETER_CODE_STD_VALUE), &matcherId), 0);
        const VResult length =
            VMatcherGetParameter(matcher, Sel(1000, i, V_PARAMETER_CODE_STD_VALUE_NAME), nullptr);
        ASSERT_GT(length, 0);
        // The same two steps as GetName, written out because that helper takes an extractor: ask
        // for the length, then read into a buffer with room for the terminator.
        std::u16string matcherName(static_cast<size_t>(length) + 1, u'?');
        ASSERT_EQ(VMatcherGetParameter(matcher, Sel(1000, i, V_PARAMETER_CODE_STD_VALUE_NAME),
                                       matcherName.data()),
                  V_OK);
        matcherName.resize(static_cast<size_t>(length));
        EXPECT_EQ(GetTyped(holder.Extractor, U32, Sel(1000, i, V_PARAMETER_CODE_STD_VALUE)),
                  matcherId);
        EXPECT_EQ(GetName(holder.Extractor, Sel(1000, i, V_PARAMETER_CODE_STD_VALUE_NAME)),
                  matcherName);
    }
    VMatcherFree(matcher);
}

// A bool is stored as the word it was given and is not reduced to 1: a 2 is read back as 2. Code
// that uses such a parameter has to test for non-zero, not compare with 1. The ids come from both
// the root and the stage parameters.
TEST(ExtractorParameters, BoolsKeepAnyNonZeroWord) {
    ExtractorHolder holder;
    VExtractor* extractor = holder.Extractor;
    for (const uint32_t id : {200u, 900u, 111u, 20210u, 20600u, 21304u}) {
        ASSERT_EQ(SetValue(extractor, id, 2), V_OK) << id;
        EXPECT_EQ(GetValue(extractor, id), 2) << id;
    }
}

TEST(ExtractorObject, CreateResetAndNullArguments) {
    EXPECT_EQ(VExtractorCreate(nullptr), V_E_ARGUMENT_NULL);
    EXPECT_EQ(LastMessage(), DefaultMessage(V_E_ARGUMENT_NULL));
    EXPECT_EQ(VExtractorReset(nullptr), V_E_ARGUMENT_NULL);
    EXPECT_EQ(LastMessage(), DefaultMessage(V_E_ARGUMENT_NULL));
    // Freeing null must simply return; there is no result to compare.
    VExtractorFree(nullptr);

    // Without an object, a value is refused but a property is not.
    uint32_t value = 0;
    EXPECT_EQ(VExtractorGetParameter(nullptr, 1000, &value), V_E_ARGUMENT_NULL);
    EXPECT_EQ(LastMessage(), u"pRootParameterData is NULL");
    EXPECT_EQ(VExtractorSetParameter(nullptr, 1000, &value), V_E_ARGUMENT_NULL);
    EXPECT_EQ(LastMessage(), u"pRootParameterData is NULL");
    // Types and names describe the parameter and not one object, so they are answered without an
    // extractor. The last call returns 4, the length of "Mode".
    EXPECT_EQ(VExtractorGetParameter(nullptr, Sel(1000, 0, V_PARAMETER_CODE_TYPE), &value), V_OK);
    EXPECT_EQ(value, V_PARAMETER_TYPE_U32);
    EXPECT_EQ(VExtractorGetParameter(nullptr, Sel(1000, 0, V_PARAMETER_CODE_NAME), nullptr), 4);
}

TEST(ExtractorObject, CreateFailingAllocationStoresNull) {
    // Starts as a non-null value that is never dereferenced, so the check below proves that the
    // failing create wrote null itself instead of leaving the variable alone.
    VExtractor* extractor = reinterpret_cast<VExtractor*>(0x1);
    vmemory_internal::FailAllocationAfter(1);
    EXPECT_EQ(VExtractorCreate(&extractor), V_E_OUT_OF_MEMORY);
    // Switches the forced failure off again before anything else can allocate. Left on, it could
    // reach code outside this test.
    vmemory_internal::FailAllocationAfter(0);
    EXPECT_EQ(extractor, nullptr);
}

TEST(ExtractorObject, FailedModeSetChangesNoParameter) {
    ExtractorHolder holder;
    VExtractor* extractor = holder.Extractor;
    // Neither the default 70 nor the 80 that mode 100 writes, so a preset that ran in spite of the
    // failure would be seen.
    ASSERT_EQ(SetValue(extractor, 20502, 90), V_OK);
    VExtractor before;
    std::memcpy(&before, extractor, sizeof(before));
    // Checking the mode against its standard values takes a scratch value.
    const uint32_t mode = 100;
    // Makes the scratch allocation fail. The check of the mode has to come before the first write
    // to the object, or the extractor would be left with part of a preset.
    vmemory_internal::FailAllocationAfter(1);
    EXPECT_EQ(VExtractorSetParameter(extractor, 1000, &mode), V_E_OUT_OF_MEMORY);
    vmemory_internal::FailAllocationAfter(0);
    // The byte comparison also covers the stored mode, which must not change when its preset was
    // not applied.
    EXPECT_EQ(std::memcmp(&before, extractor, sizeof(before)), 0);
    EXPECT_EQ(GetValue(extractor, 20502), 90);
}

// A pending fast extraction made by hand: a record and three small images.
VFastExtractionState* MakePendingState() {
    VFastExtractionState* state = nullptr;
    EXPECT_EQ(VCAllocArray(1, &state), V_OK);
    state->Width = 4;
    state->Height = 3;
    EXPECT_EQ(VRecordCreate(40, 30, 500, 500, 0, &state->Record), V_OK);
    EXPECT_EQ(VImage2DAlloc(4, 3, &state->Image), V_OK);
    EXPECT_EQ(VImage2DAlloc(4, 3, &state->Orientations), V_OK);
    EXPECT_EQ(VImage2DAlloc(4, 3, &state->Qualities), V_OK);
    return state;
}

TEST(ExtractorObject, PendingFastExtractionRefusesSetsUntilReset) {
    ExtractorHolder holder;
    VExtractor* extractor = holder.Extractor;
    extractor->FastState = MakePendingState();
    const uint32_t mode = 100;
    // The list includes the unknown id 4242, which normally gives V_E_PARAMETER. Getting
    // V_E_INVALID_OPERATION for it too shows that the pending state is checked before the id is
    // looked up.
    for (const uint32_t id : {1000u, 200u, 20502u, 4242u}) {
        EXPECT_EQ(VExtractorSetParameter(extractor, id, &mode), V_E_INVALID_OPERATION) << id;
        EXPECT_EQ(LastMessage(), DefaultMessage(V_E_INVALID_OPERATION));
    }
    // Reading stays possible while an extraction is pending, and the refused sets have left the
    // defaults in place.
    EXPECT_EQ(GetValue(extractor, 1000), 0);
    EXPECT_EQ(GetValue(extractor, 20502), 70);

    // Reset is the way out of the pending state here: it frees the state, clears the pointer and
    // so lets sets through again. The 80 read below shows that the preset of mode 100 then runs in
    // full.
    ASSERT_EQ(VExtractorReset(extractor), V_OK);
    EXPECT_EQ(extractor->FastState, nullptr);
    EXPECT_EQ(VExtractorSetParameter(extractor, 1000, &mode), V_OK);
    EXPECT_EQ(GetValue(extractor, 20502), 80);

    // Freeing an extractor drops its pending state (the leak checker watches this).
    extractor->FastState = MakePendingState();
    // Null is accepted. The state assigned just above is not touched by this call and is left for
    // the holder's destructor.
    VFastExtractionStateFree(nullptr);
}

TEST(ExtractorObject, VersionRecord) {
    VVersionInfo info;
    // Fills the record with a pattern first, so that a field the call leaves unwritten keeps 0x55
    // bytes and fails its comparison. This matters for the reserved fields, which must be set to
    // -1 explicitly.
    std::memset(&info, 0x55, sizeof(info));
    ASSERT_EQ(VExtractorGetInfo(&info), V_OK);
    EXPECT_EQ(std::u16string(info.Title), u"Orvella Extractor 2.1");
    EXPECT_EQ(std::u16string(info.Product), u"Orvella Extractor");
    EXPECT_EQ(std::u16string(info.Company), u"Vantorix");
    // Only the form of the notice is fixed, not its wording: it must have text, stay below 64
    // characters and fit on one line.
    const std::u16string notice(info.LegalNotice);
    EXPECT_FALSE(notice.empty());
    EXPECT_LT(notice.size(), 64u);
    EXPECT_EQ(notice.find(u'\n'), std::u16string::npos);
    EXPECT_EQ(info.Major, 2u);
    EXPECT_EQ(info.Minor, 1u);
    EXPECT_EQ(info.Build, 0u);
    EXPECT_EQ(info.Revision, 2u);
    EXPECT_EQ(info.Reserved1, -1);
    EXPECT_EQ(info.Reserved2, -1);

    EXPECT_EQ(VExtractorGetInfo(nullptr), V_E_ARGUMENT_NULL);
    EXPECT_EQ(LastMessage(), DefaultMessage(V_E_ARGUMENT_NULL));
}

} // namespace
