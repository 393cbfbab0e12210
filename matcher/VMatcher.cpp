// The matcher object: its parameters with their descriptor tree, the scanner modes and their
// presets, and the version record.
#include "core/VError.h"
#include "core/VMemory.h"
#include "core/VParameter.h"
#include "core/VVersionInfo.h"
#include "matcher/VMatcherData.h"

#include <cstddef>

// Holds a matcher's settings and routes every parameter change through one descriptor tree. A get
// or set by selector goes to the shared parameter engine with that tree, which describes each
// value by its offset, limits and optional procedures, so the setters here cover just the values
// that need a side effect or an upper limit. Creating a matcher allocates it and resets it, and
// the reset fills the fields a mode does not cover, then applies the preset of mode 0. Choosing a
// mode later rewrites the preset fields, so individual tuning has to follow the mode change. In
// this table, K is the one setting that differs between modes.
const VMatcherMode VMatcherModes[26] = {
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

namespace {

// Clearing the lock also releases the matcher data held so far; a non-zero value leaves Data as it
// is. The pointer is set to null after the release because VMatcherFree passes Data to
// VMatcherDataFree again.
VResult VMatcherSetLockData(void* parentData, const void* pValue) {
    VMatcher* matcher = static_cast<VMatcher*>(parentData);
    matcher->LockData = *static_cast<const uint32_t*>(pValue);
    if (matcher->LockData == 0) {
        VMatcherDataFree(matcher->Data);
        matcher->Data = nullptr;
    }
    return V_OK;
}

// Does not store the value itself: the preset writes Mode together with the parameters that depend
// on it. An id that is not in the table changes nothing and still returns V_OK.
VResult VMatcherSetMode(void* parentData, const void* pValue) {
    VMatcherApplyModePreset(static_cast<VMatcher*>(parentData),
                            *static_cast<const uint32_t*>(pValue));
    return V_OK;
}

// Each minutia stores at most 8 sectors of 2 lines.
VResult VMatcherSetMinutiaLineSectorCount(void* parentData, const void* pValue) {
    // Only the upper limit is checked here; the lower one is the descriptor's MinValue of 0. As a
    // child of the Params entry, this procedure gets the VMatcherParams as its parent, not the
    // VMatcher.
    const int32_t value = *static_cast<const int32_t*>(pValue);
    if (value > kVMatcherMaxSectors) {
        return VErrorFail(V_E_ARGUMENT_OUT_OF_RANGE);
    }
    static_cast<VMatcherParams*>(parentData)->MinutiaLineSectorCount = value;
    return V_OK;
}

VResult VMatcherSetMinutiaLinesPerSector(void* parentData, const void* pValue) {
    const int32_t value = *static_cast<const int32_t*>(pValue);
    if (value > kVMatcherMaxLinesPerSector) {
        return VErrorFail(V_E_ARGUMENT_OUT_OF_RANGE);
    }
    static_cast<VMatcherParams*>(parentData)->MinutiaLinesPerSector = value;
    return V_OK;
}

// Serves two calls through one signature: index -1 returns the number of modes as the result,
// while 0 to 25 give that row's id and name. Index 2, for instance, writes 200. The 26 has to
// change together with the table, and the index is used unchecked otherwise.
VResult VMatcherGetModeStandardValue(int32_t index, void* pValue, VChar* pName) {
    if (index == -1) {
        return 26;
    }
    if (pValue != nullptr) {
        *static_cast<uint32_t*>(pValue) = VMatcherModes[index].Id;
    }
    return VStringCopy(VMatcherModes[index].Name, pName);
}

// The values start at 1, not 0: index 0 gives 1 and index 2 gives 3, "After translation", which is
// the default set by VMatcherReset.
VResult VMatcherGetFindMinutiaCorrespondencesStandardValue(int32_t index, void* pValue,
                                                           VChar* pName) {
    static const VChar* const kNames[3] = {u"Before rotation", u"Before translation",
                                           u"After translation"};
    if (index == -1) {
        return 3;
    }
    if (pValue != nullptr) {
        *static_cast<int32_t*>(pValue) = index + 1;
    }
    return VStringCopy(kNames[index], pName);
}

// Here value and index are the same, 0 for "None" and 1 for "Inverted"; VMatcherReset chooses 1.
VResult VMatcherGetUsedSubRecordsStandardValue(int32_t index, void* pValue, VChar* pName) {
    static const VChar* const kNames[2] = {u"None", u"Inverted"};
    if (index == -1) {
        return 2;
    }
    if (pValue != nullptr) {
        *static_cast<int32_t*>(pValue) = index;
    }
    return VStringCopy(kNames[index], pName);
}

// Limits are passed by address, so they need static storage for the constexpr descriptors to point
// at them, and each must have the type of the parameter it bounds: int32_t for I32, uint8_t for
// U8.
constexpr int32_t kZero = 0;
constexpr uint8_t kMaximalRotationMax = 128;

// Covers the plain case, a value stored directly at its offset with at most a lower limit. Offsets
// are taken within VMatcherParams, so the macro fits only children of the Params entry. Descriptor
// fields not named here are zero or null; entries that need a procedure are written out in full.
#define V_PARAM(id, type, name, field, min)                                                        \
    {                                                                                              \
        .Id = id, .Type = V_PARAMETER_TYPE_##type, .Name = u##name,                                \
        .Offset = offsetof(VMatcherParams, field), .MinValue = min                                 \
    }

// Tree order, which is not the order of the structure's fields.
constexpr VParameterDescriptor kParamsChildren[] = {
    V_PARAM(20101, I32, "MaxLineLength", MaxLineLength, &kZero),
    V_PARAM(20102, I32, "MinLineLength", MinLineLength, &kZero),
    V_PARAM(20201, I32, "MaxTranslationError", MaxTranslationError, &kZero),
    V_PARAM(20202, U8, "MaxRotationError", MaxRotationError, nullptr),
    V_PARAM(20211, I32, "MinutiaTypeK", MinutiaTypeK, &kZero),
    V_PARAM(20212, I32, "MinutiaTypeK1", MinutiaTypeK1, &kZero),
    V_PARAM(20221, U8, "MinutiaCurvatureDiffMax", MinutiaCurvatureDiffMax, nullptr),
    V_PARAM(20231, U8, "MinutiaGDiffMin", MinutiaGDiffMin, nullptr),
    V_PARAM(20232, U8, "MinutiaGDiffRange", MinutiaGDiffRange, nullptr),
    V_PARAM(20291, I32, "LineCountThreshold", LineCountThreshold, &kZero),
    V_PARAM(20301, I32, "K", K, &kZero),
    {.Id = 28001,
     .Type = V_PARAMETER_TYPE_I32,
     .Name = u"MinutiaLineSectorCount",
     .Offset = offsetof(VMatcherParams, MinutiaLineSectorCount),
     .MinValue = &kZero,
     .SetProc = VMatcherSetMinutiaLineSectorCount},
    {.Id = 28002,
     .Type = V_PARAMETER_TYPE_I32,
     .Name = u"MinutiaLinesPerSector",
     .Offset = offsetof(VMatcherParams, MinutiaLinesPerSector),
     .MinValue = &kZero,
     .SetProc = VMatcherSetMinutiaLinesPerSector},
    {.Id = 29100,
     .Type = V_PARAMETER_TYPE_I32,
     .Name = u"FindMinutiaCorrespondences",
     .Offset = offsetof(VMatcherParams, FindMinutiaCorrespondences),
     .GetStdValueProc = VMatcherGetFindMinutiaCorrespondencesStandardValue},
    V_PARAM(29001, BOOL, "UseTypes", UseTypes, nullptr),
    V_PARAM(29002, BOOL, "UseCurvatures", UseCurvatures, nullptr),
    V_PARAM(29003, BOOL, "UseGs", UseGs, nullptr),
    V_PARAM(25100, BOOL, "UseSubRecord", UseSubRecord, nullptr),
    {.Id = 25101,
     .Type = V_PARAMETER_TYPE_I32,
     .Name = u"UsedSubRecords",
     .Offset = offsetof(VMatcherParams, UsedSubRecords),
     .GetStdValueProc = VMatcherGetUsedSubRecordsStandardValue},
    V_PARAM(25151, I32, "SubRecordUseMinScore", SubRecordUseMinScore, nullptr),
    V_PARAM(25152, I32, "SubRecordUseMaxScore", SubRecordUseMaxScore, nullptr),
    V_PARAM(25110, I32, "SubRecordWeight", SubRecordWeight, &kZero),
    V_PARAM(25111, I32, "InvertedSubRecordWeight", InvertedSubRecordWeight, &kZero),
    V_PARAM(20300, BOOL, "NormalizeScore", NormalizeScore, nullptr),
    V_PARAM(20311, I32, "SmallK", SmallK, &kZero),
    V_PARAM(20312, I32, "LargeK", LargeK, &kZero),
};

#undef V_PARAM

// Offsets at this level are within VMatcher, and the Params entry's own offset leads to the
// structure its children are measured from. Identifying has no entry, so it cannot be reached as a
// parameter.
constexpr VParameterDescriptor kRootChildren[] = {
    {.Id = 290,
     .Type = V_PARAMETER_TYPE_BOOL,
     .Name = u"LockData",
     .Offset = offsetof(VMatcher, LockData),
     .SetProc = VMatcherSetLockData},
    {.Id = 200,
     .Type = V_PARAMETER_TYPE_I32,
     .Name = u"MatchingThreshold",
     .Offset = offsetof(VMatcher, MatchingThreshold),
     .MinValue = &kZero},
    {.Id = 201,
     .Type = V_PARAMETER_TYPE_U8,
     .Name = u"MaximalRotation",
     .Offset = offsetof(VMatcher, MaximalRotation),
     .MaxValue = &kMaximalRotationMax},
    {.Id = 1000,
     .Type = V_PARAMETER_TYPE_U32,
     .Name = u"Mode",
     .Offset = offsetof(VMatcher, Mode),
     .SetProc = VMatcherSetMode,
     .GetStdValueProc = VMatcherGetModeStandardValue},
    {.Id = 20000,
     .Type = V_PARAMETER_TYPE_STRUCT,
     .Name = u"Params",
     .Offset = offsetof(VMatcher, Params),
     .ChildCount = sizeof(kParamsChildren) / sizeof(kParamsChildren[0]),
     .Children = kParamsChildren},
};

constexpr VParameterDescriptor kMatcherRoot = {.Type = V_PARAMETER_TYPE_STRUCT,
                                               .ChildCount =
                                                   sizeof(kRootChildren) / sizeof(kRootChildren[0]),
                                               .Children = kRootChildren};

} // namespace

const VParameterDescriptor* const VMatcherParameterTree = &kMatcherRoot;

// Overwrites eleven fields of Params and Mode, discarding values set individually before. The
// sector counts, the Use switches, the sub-record settings, NormalizeScore, SmallK and LargeK are
// left alone. Mode 201, for example, gives K 300 and otherwise the same values as mode 0.
void VMatcherApplyModePreset(VMatcher* matcher, uint32_t modeId) {
    const VMatcherMode* mode = nullptr;
    for (const VMatcherMode& row : VMatcherModes) {
        if (row.Id == modeId) {
            mode = &row;
            break;
        }
    }
    // Leaves before the first write, so an unknown id keeps the old Mode and its parameters
    // consistent.
    if (mode == nullptr) {
        return; // the set engine admits only standard values
    }
    VMatcherParams& p = matcher->Params;
    matcher->Mode = modeId;
    p.MinLineLength = 20;
    p.MaxLineLength = 255;
    p.MaxTranslationError = 16;
    p.MaxRotationError = 12;
    p.MinutiaTypeK = 1200;
    p.MinutiaTypeK1 = 833;
    p.MinutiaCurvatureDiffMax = 30;
    p.MinutiaGDiffMin = 10;
    p.MinutiaGDiffRange = 30;
    p.LineCountThreshold = 50;
    p.K = mode->K;
}

VResult VMatcherCreate(VMatcher** pMatcher) {
    VErrorClear();
    if (pMatcher == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    VMatcher* matcher = nullptr;
    // VMatcherReset never writes Data, so its null start has to come from this allocation.
    VResult result = VCAllocArray(1, &matcher);
    // The reset clears the last error on entry, so it runs only after a successful allocation;
    // otherwise the allocation's error would be lost.
    if (V_SUCCEEDED(result)) {
        result = VMatcherReset(matcher);
    }
    if (V_FAILED(result)) {
        // Also reached when the allocation failed, which is fine with a null matcher because
        // VMatcherFree ignores it.
        VMatcherFree(matcher);
        *pMatcher = nullptr;
        return result;
    }
    *pMatcher = matcher;
    return V_OK;
}

void VMatcherFree(VMatcher* matcher) {
    if (matcher == nullptr) {
        return;
    }
    // Data goes first, since its pointer lives in the block freed next.
    VMatcherDataFree(matcher->Data);
    VFree(matcher);
}

// Writes the fields directly, bypassing the descriptor procedures and the Identifying check of
// VMatcherSetParameter.
VResult VMatcherReset(VMatcher* matcher) {
    VErrorClear();
    if (matcher == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    VMatcherParams& p = matcher->Params;
    p.MinutiaLineSectorCount = 8;
    p.MinutiaLinesPerSector = 2;
    p.FindMinutiaCorrespondences = 3;
    p.UseTypes = 1;
    p.UseCurvatures = 1;
    p.UseGs = 1;
    p.UseSubRecord = 1;
    p.UsedSubRecords = 1;
    p.SubRecordUseMinScore = 20;
    p.SubRecordUseMaxScore = 200;
    p.SubRecordWeight = 1;
    p.InvertedSubRecordWeight = 1;
    p.NormalizeScore = 1;
    p.SmallK = 1200;
    p.LargeK = 1400;
    // Supplies the remaining Params fields, including K 200, and sets Mode to 0; the table must
    // therefore keep a row with id 0.
    VMatcherApplyModePreset(matcher, 0);
    matcher->LockData = 0;
    matcher->Identifying = 0;
    matcher->MaximalRotation = 128;
    matcher->MatchingThreshold = 48;
    return V_OK;
}

VResult VMatcherGetInfo(VVersionInfo* pInfo) {
    return VVersionInfoFill(pInfo, u"Orvella Matcher 2.1", u"Orvella Matcher");
}

// Unlike setting, reading is not refused while Identifying is set.
VResult VMatcherGetParameter(VMatcher* matcher, uint32_t selector, void* pValue) {
    return VParameterGet(selector, pValue, &kMatcherRoot, matcher);
}

VResult VMatcherSetParameter(VMatcher* matcher, uint32_t selector, const void* pValue) {
    VErrorClear();
    // A set can free Data (LockData 0) or rewrite the parameters (Mode), so no change is accepted
    // while Identifying is non-zero. A null matcher skips this test and is passed on to
    // VParameterSet.
    if (matcher != nullptr && matcher->Identifying != 0) {
        return VErrorFail(V_E_INVALID_OPERATION);
    }
    return VParameterSet(selector, pValue, &kMatcherRoot, matcher);
}
