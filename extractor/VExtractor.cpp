// The extractor object: creation, reset, the parameter tree, the scanner-mode presets and the
// version record.
#include "extractor/VExtractor.h"

#include "core/VError.h"
#include "core/VMemory.h"
#include "core/VParameter.h"
#include "core/VVersionInfo.h"

#include <orvella/VRecords.h>

#include <cstddef>

// Ties the extractor's fields to a tree of numbered parameters and fills them with working
// defaults. Creating an extractor allocates it and runs the reset, which writes the root values
// and then lets the mode preset fill the stage values. Reads and writes by id go through the
// descriptor tables, where a write to Mode also runs the preset again, so Mode has to be set
// before individual stage values are tuned. A pending fast extraction hangs off the object as
// FastState: while it exists writes are refused, and both reset and free release it.
const VExtractorMode VExtractorModes[kVExtractorModeCount] = {
    {0, u"General"},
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
    {2100, u"Tacoma CMOS"},
};

namespace {

// Mode ids whose preset differs from the general values.
constexpr uint32_t kModeUareU = 100;
// These ids must stay equal to the ones in VExtractorModes, since the preset's switch compares
// them with the stored Mode. A mode without a constant here runs on the general values.
constexpr uint32_t kModeFx3000 = 201;
constexpr uint32_t kModeAfS2 = 800;
constexpr uint32_t kModeAes4000 = 810;
constexpr uint32_t kModeBlp100 = 1000;
constexpr uint32_t kModeHamster = 1100;

// Value is signed 32-bit because the three parameters listed through it are i32. Mode is u32 and
// therefore has its own table type and its own standard-value procedure.
struct NamedValue {
    int32_t Value;
    const VChar* Name;
};

constexpr NamedValue kReturnedImages[] = {{0, u"None"}, {1, u"Binarized"}, {2, u"Skeletonized"}};
// The value is not the index here: index 1 gives 256, so callers have to take the value from the
// procedure instead of reusing the index.
constexpr NamedValue kTemplateSizes[] = {{0, u"Small"}, {256, u"Large"}};
// 0 doubles as the setting that leaves minutiae unsplit by type.
constexpr NamedValue kMinutiaTypes[] = {{0, u"Unknown"}, {1, u"End"}, {2, u"Bifurcation"}};

// N is deduced from the table, so the count reported follows the table when an entry is added.
// Index must be -1 or lie in 0 to N-1; for kTemplateSizes that means -1, 0 or 1.
template <size_t N>
VResult GetNamedStandardValue(const NamedValue (&values)[N], int32_t index, void* pValue,
                              VChar* pName) {
    // The count travels in the result code as a non-negative number, for example 3 for
    // kReturnedImages, so a caller must not compare the result with V_OK alone.
    if (index == -1) {
        return static_cast<VResult>(N);
    }
    // A caller that only wants the name passes NULL for the value. The value is written before the
    // name is copied, so it is already set whatever the copy returns.
    if (pValue != nullptr) {
        *static_cast<int32_t*>(pValue) = values[index].Value;
    }
    return VStringCopy(values[index].Name, pName);
}

// Limits; each points to a value of its parameter's own type.
constexpr int32_t kZero = 0;
// Lower limit of BadMinutiaeCount alone; the other lower limits are zero.
constexpr int32_t kOne = 1;
// Shared by the core, delta and double core counts, which the reset sets to exactly this limit.
constexpr int32_t kMaxSingularPoints = 15;
constexpr int32_t kMaxMinutiae = 255;
constexpr int32_t kMaxPercent = 100;
// A byte, unlike the other limits, because GeneralizationMaximalRotation is a u8 parameter and the
// limit is reached through an untyped-looking address in the descriptor. The reset value 128
// equals this limit, so it is still accepted when set explicitly.
constexpr uint8_t kMaxRotation = 128;

constexpr uint32_t kBool = V_PARAMETER_TYPE_BOOL;
constexpr uint32_t kU8 = V_PARAMETER_TYPE_U8;
constexpr uint32_t kU32 = V_PARAMETER_TYPE_U32;
constexpr uint32_t kI32 = V_PARAMETER_TYPE_I32;

// The name of each descriptor is its field's name.
#define V_ROOT_PARAMETER(id, type, field, ...)                                                     \
    {                                                                                              \
        .Id = (id), .Type = (type), .Name = u"" #field, .Offset = offsetof(VExtractor, field),     \
        __VA_ARGS__                                                                                \
    }
// Offsets count from the start of VExtractorParams, not of VExtractor; the Params entry in the
// root table supplies the remaining distance. The optional arguments land after Offset, and
// designated initializers must follow declaration order, so limits and procedures have to be
// passed in the order the descriptor declares them.
#define V_STAGE_PARAMETER(id, type, field, ...)                                                    \
    {                                                                                              \
        .Id = (id), .Type = (type), .Name = u"" #field,                                            \
        .Offset = offsetof(VExtractorParams, field), __VA_ARGS__                                   \
    }

// Each i32 entry has a lower limit, and the three percentages also stop at 100; bool and u8
// entries carry no limits. A new stage field needs an entry here, a starting value in the preset
// or the reset, and a new count in the assertion below. The type given must match the field's
// width, because the offset alone says nothing about its size.
constexpr VParameterDescriptor kStageParameters[] = {
    V_STAGE_PARAMETER(20210, kBool, UareU4KTweaks),
    V_STAGE_PARAMETER(20211, kU8, UareU4KEdgesMinWhite),
    V_STAGE_PARAMETER(20212, kI32, UareU4KEdgesWindow, .MinValue = &kZero),
    V_STAGE_PARAMETER(20213, kI32, UareU4KEdgesPercent, .MinValue = &kZero,
                      .MaxValue = &kMaxPercent),
    V_STAGE_PARAMETER(20214, kI32, UareU4KEdgesSmoothWindow, .MinValue = &kZero),
    V_STAGE_PARAMETER(20401, kI32, NormalizationSmoothingWindow, .MinValue = &kZero),
    V_STAGE_PARAMETER(20402, kI32, NormalizationWindow, .MinValue = &kZero),
    V_STAGE_PARAMETER(20501, kI32, OrientsWindow, .MinValue = &kZero),
    V_STAGE_PARAMETER(20502, kU8, OrientsMinModule),
    V_STAGE_PARAMETER(20511, kI32, BadAreaWindow, .MinValue = &kZero),
    V_STAGE_PARAMETER(20512, kU8, BadAreaMinCoherence),
    V_STAGE_PARAMETER(20513, kI32, BadAreaSPDistance, .MinValue = &kZero),
    V_STAGE_PARAMETER(20541, kI32, SPCurvatureWindow, .MinValue = &kZero),
    V_STAGE_PARAMETER(20542, kI32, SPDirectionRadius, .MinValue = &kZero),
    V_STAGE_PARAMETER(20591, kI32, FastExtractWidthP, .MinValue = &kZero, .MaxValue = &kMaxPercent),
    V_STAGE_PARAMETER(20592, kI32, FastExtractHeightP, .MinValue = &kZero,
                      .MaxValue = &kMaxPercent),
    V_STAGE_PARAMETER(20600, kBool, UseGImage),
    V_STAGE_PARAMETER(20601, kI32, GImageWindow, .MinValue = &kZero),
    V_STAGE_PARAMETER(20602, kI32, GImageSmoothingWindow, .MinValue = &kZero),
    V_STAGE_PARAMETER(20701, kI32, BinarizationWindow1, .MinValue = &kZero),
    V_STAGE_PARAMETER(20702, kI32, BinarizationWindow2, .MinValue = &kZero),
    V_STAGE_PARAMETER(20703, kI32, BinarizationWindow3, .MinValue = &kZero),
    V_STAGE_PARAMETER(20711, kU8, BinarizationThreshold1),
    V_STAGE_PARAMETER(20712, kU8, BinarizationThreshold2),
    V_STAGE_PARAMETER(20801, kI32, OrientFilteringWindow, .MinValue = &kZero),
    V_STAGE_PARAMETER(20802, kI32, OrientFilteringIterations, .MinValue = &kZero),
    V_STAGE_PARAMETER(21001, kI32, SkeletonizationMaxIterations, .MinValue = &kZero),
    V_STAGE_PARAMETER(21101, kI32, LinesEliminationTraceLength, .MinValue = &kZero),
    V_STAGE_PARAMETER(21102, kI32, LinesEliminationMinLength, .MinValue = &kZero),
    V_STAGE_PARAMETER(21103, kI32, LinesEliminationWindow, .MinValue = &kZero),
    V_STAGE_PARAMETER(21104, kU8, LinesEliminationDirDiff),
    V_STAGE_PARAMETER(21201, kI32, EyesEliminationTraceLength, .MinValue = &kZero),
    V_STAGE_PARAMETER(21202, kU8, EyesEliminationDir1),
    V_STAGE_PARAMETER(21203, kU8, EyesEliminationDir2),
    V_STAGE_PARAMETER(21204, kU8, EyesEliminationDir3),
    V_STAGE_PARAMETER(21205, kU8, EyesEliminationDir4),
    V_STAGE_PARAMETER(21206, kU8, EyesEliminationDir5),
    V_STAGE_PARAMETER(21207, kI32, EyesEliminationLength1, .MinValue = &kZero),
    V_STAGE_PARAMETER(21208, kI32, EyesEliminationLength2, .MinValue = &kZero),
    V_STAGE_PARAMETER(21209, kI32, EyesEliminationLength3, .MinValue = &kZero),
    V_STAGE_PARAMETER(21210, kI32, EyesEliminationLengthT, .MinValue = &kZero),
    V_STAGE_PARAMETER(21211, kU8, EyesEliminationDirDiff),
    V_STAGE_PARAMETER(21301, kI32, LineTraceLength, .MinValue = &kZero),
    V_STAGE_PARAMETER(21302, kI32, EndMinLength, .MinValue = &kZero),
    V_STAGE_PARAMETER(21303, kI32, BranchMinLength, .MinValue = &kZero),
    V_STAGE_PARAMETER(21304, kBool, TraceCorrectLength),
    V_STAGE_PARAMETER(21305, kBool, UseBranchHeuristics),
    V_STAGE_PARAMETER(21311, kI32, MinutiaQualityWindow, .MinValue = &kZero),
    V_STAGE_PARAMETER(21321, kI32, MinutiaCurvatureWindow, .MinValue = &kZero),
    V_STAGE_PARAMETER(21401, kI32, BadMinutiaeDistance, .MinValue = &kZero),
    V_STAGE_PARAMETER(21402, kI32, BadMinutiaeCount, .MinValue = &kOne),
    V_STAGE_PARAMETER(21403, kI32, BadMinutiaeTwoDistance, .MinValue = &kZero),
    V_STAGE_PARAMETER(21406, kI32, BadMinutiaeEdgeDistance, .MinValue = &kZero),
    V_STAGE_PARAMETER(29200, kBool, DoNotInvertInvertedMinutiaTypes),
};

// Mode is the one entry with a set procedure, because storing it must also rewrite the stage
// values. FastState has no entry and so cannot be reached by id. The entries are not sorted by id,
// so a lookup must not assume ascending order. Children hang under id 20000 and keep their own
// ids, such as 20501 for OrientsWindow.
constexpr VParameterDescriptor kRootParameters[] = {
    V_ROOT_PARAMETER(200, kBool, Crop),
    V_ROOT_PARAMETER(201, kU8, CropMaxVariance),
    V_ROOT_PARAMETER(211, kI32, MaxCroppedWidth, .MinValue = &kZero),
    V_ROOT_PARAMETER(212, kI32, MaxCroppedHeight, .MinValue = &kZero),
    V_ROOT_PARAMETER(221, kI32, ProcHorzResolution, .MinValue = &kZero),
    V_ROOT_PARAMETER(222, kI32, ProcVertResolution, .MinValue = &kZero),
    V_ROOT_PARAMETER(1000, kU32, Mode, .SetProc = VExtractorSetMode,
                     .GetStdValueProc = VExtractorGetModeStandardValue),
    V_ROOT_PARAMETER(130, kBool, ExtractSingularPoints),
    V_ROOT_PARAMETER(111, kBool, ExtractQualities),
    V_ROOT_PARAMETER(112, kBool, ExtractCurvatures),
    V_ROOT_PARAMETER(113, kBool, ExtractGs),
    V_ROOT_PARAMETER(110, kI32, MaxMinutiaCount, .MinValue = &kZero, .MaxValue = &kMaxMinutiae),
    V_ROOT_PARAMETER(131, kI32, MaxCoreCount, .MinValue = &kZero, .MaxValue = &kMaxSingularPoints),
    V_ROOT_PARAMETER(132, kI32, MaxDeltaCount, .MinValue = &kZero, .MaxValue = &kMaxSingularPoints),
    V_ROOT_PARAMETER(133, kI32, MaxDoubleCoreCount, .MinValue = &kZero,
                     .MaxValue = &kMaxSingularPoints),
    V_ROOT_PARAMETER(100, kI32, TemplateSize,
                     .GetStdValueProc = VExtractorGetTemplateSizeStandardValue),
    V_ROOT_PARAMETER(140, kI32, ExtractMinutiaType,
                     .GetStdValueProc = VExtractorGetExtractMinutiaTypeStandardValue),
    V_ROOT_PARAMETER(900, kBool, UseQuality),
    V_ROOT_PARAMETER(901, kU8, SelfMatchMaximalRotation),
    V_ROOT_PARAMETER(910, kU8, QualityThreshold),
    V_ROOT_PARAMETER(190, kI32, ReturnedImage,
                     .GetStdValueProc = VExtractorGetReturnedImageStandardValue),
    V_ROOT_PARAMETER(300, kI32, GeneralizationThreshold, .MinValue = &kZero),
    V_ROOT_PARAMETER(301, kU8, GeneralizationMaximalRotation, .MaxValue = &kMaxRotation),
    {.Id = 20000,
     .Type = V_PARAMETER_TYPE_STRUCT,
     .Name = u"Params",
     .Offset = offsetof(VExtractor, Params),
     .ChildCount = sizeof(kStageParameters) / sizeof(kStageParameters[0]),
     .Children = kStageParameters},
};

#undef V_ROOT_PARAMETER
#undef V_STAGE_PARAMETER

// Id and Offset are left out and so are zero: the root is the VExtractor itself, and the offsets
// of its children apply directly to the object pointer.
constexpr VParameterDescriptor kRoot = {.Type = V_PARAMETER_TYPE_STRUCT,
                                        .ChildCount =
                                            sizeof(kRootParameters) / sizeof(kRootParameters[0]),
                                        .Children = kRootParameters};

// Adding or dropping a descriptor stops the build until the count is changed on purpose. The 24
// include the Params entry itself but not its children, which are counted separately.
static_assert(sizeof(kRootParameters) / sizeof(kRootParameters[0]) == 24);
static_assert(sizeof(kStageParameters) / sizeof(kStageParameters[0]) == 54);

} // namespace

// The extern declaration in the header gives this pointer external linkage, while kRoot and the
// tables stay private to this translation unit. They have static storage, so the pointer is valid
// for the whole run.
const VParameterDescriptor* const VExtractorParameterTree = &kRoot;

// The members go first because their pointers and the row count are read from the state. Height
// must still be the processing image's height, not CropHeight, since it tells the image release
// how many rows there are.
void VFastExtractionStateFree(VFastExtractionState* state) {
    if (state == nullptr) {
        return;
    }
    VRecordFree(state->Record);
    VImage2DFree(state->Image, state->Height);
    VImage2DFree(state->Orientations, state->Height);
    VImage2DFree(state->Qualities, state->Height);
    VFree(state);
}

// Every preset field is written before the switch, so nothing of an earlier mode survives. Going
// from mode 100 to 201, OrientsWindow returns from 8 to 6 and OrientsMinModule goes from 80 to 70
// and then 60. Values a caller tuned by hand are lost in the same way. A field changed in one case
// below must therefore also have a general value above.
void VExtractorApplyModePreset(VExtractor* extractor) {
    VExtractorParams& p = extractor->Params;
    p.UareU4KTweaks = 0;
    p.UareU4KEdgesMinWhite = 230;
    p.UareU4KEdgesWindow = 5;
    p.UareU4KEdgesPercent = 30;
    p.UareU4KEdgesSmoothWindow = 2;
    p.NormalizationSmoothingWindow = 2;
    p.NormalizationWindow = 64;
    p.OrientsWindow = 6;
    p.OrientsMinModule = 70;
    p.BadAreaWindow = 8;
    p.BadAreaMinCoherence = 70;
    p.BadAreaSPDistance = 8;
    p.SPCurvatureWindow = 2;
    p.SPDirectionRadius = 20;
    p.FastExtractWidthP = 63;
    p.FastExtractHeightP = 63;
    p.UseGImage = 1;
    p.GImageWindow = 16;
    p.GImageSmoothingWindow = 16;
    p.BinarizationWindow1 = 1;
    p.BinarizationWindow2 = 2;
    p.BinarizationWindow3 = 3;
    p.BinarizationThreshold1 = 160;
    p.BinarizationThreshold2 = 140;
    p.OrientFilteringWindow = 6;
    p.OrientFilteringIterations = 3;
    p.SkeletonizationMaxIterations = 6;
    p.LinesEliminationTraceLength = 5;
    p.LinesEliminationMinLength = 3;
    p.LinesEliminationWindow = 8;
    p.LinesEliminationDirDiff = 117;
    p.EyesEliminationTraceLength = 15;
    p.EyesEliminationDir1 = 117;
    p.EyesEliminationDir2 = 100;
    p.EyesEliminationDir3 = 75;
    p.EyesEliminationDir4 = 53;
    p.EyesEliminationDir5 = 32;
    p.EyesEliminationLength1 = 5;
    p.EyesEliminationLength2 = 8;
    p.EyesEliminationLength3 = 3;
    p.EyesEliminationLengthT = 2;
    p.EyesEliminationDirDiff = 43;
    p.LineTraceLength = 10;
    p.EndMinLength = 9;
    p.BranchMinLength = 5;
    p.MinutiaQualityWindow = 8;
    p.MinutiaCurvatureWindow = 5;
    p.BadMinutiaeDistance = 8;
    p.BadMinutiaeCount = 5;
    p.BadMinutiaeTwoDistance = 3;
    p.BadMinutiaeEdgeDistance = 5;
    // This one lies outside Params yet belongs to the preset, so setting Mode also overwrites a
    // CropMaxVariance the caller chose.
    extractor->CropMaxVariance = 50;

    // Reads the Mode already stored in the object, so callers must assign it before calling.
    switch (extractor->Mode) {
    case kModeUareU:
        p.UareU4KTweaks = 1;
        p.OrientsMinModule = 80;
        p.OrientsWindow = 8;
        p.OrientFilteringWindow = 8;
        break;
    // Only OrientsMinModule really changes here; the coherence of 70 repeats the general value.
    case kModeFx3000:
        p.OrientsMinModule = 60;
        p.BadAreaMinCoherence = 70;
        break;
    case kModeAfS2:
        p.OrientsMinModule = 50;
        p.BadAreaMinCoherence = 50;
        break;
    // Applies to id 810 only; the neighbouring id 811 has no case and keeps 70 for both values.
    case kModeAes4000:
        p.OrientsMinModule = 40;
        p.BadAreaMinCoherence = 40;
        break;
    case kModeBlp100:
        p.OrientsMinModule = 50;
        p.BadAreaMinCoherence = 60;
        break;
    // The two thresholds move in opposite directions: the module drops from 70 to 60 while the
    // coherence rises from 70 to 80.
    case kModeHamster:
        p.OrientsMinModule = 60;
        p.BadAreaMinCoherence = 80;
        break;
    // Reached by mode 0, by listed modes without a preset of their own and by any other number,
    // all of which keep the general values.
    default:
        break;
    }
}

// parentData is the VExtractor because Mode is a direct child of the root. The id must be stored
// before the preset runs, as the preset reads it from the object. Order matters to callers too:
// setting OrientsWindow to 10 and then Mode to 100 leaves 8, while the reverse order leaves 10.
VResult VExtractorSetMode(void* parentData, const void* pValue) {
    auto* extractor = static_cast<VExtractor*>(parentData);
    extractor->Mode = *static_cast<const uint32_t*>(pValue);
    VExtractorApplyModePreset(extractor);
    return V_OK;
}

// Follows the same protocol as the named-value helper but writes a u32, matching Mode's type. The
// index is a position in VExtractorModes, not a mode id: index 3 gives 201.
VResult VExtractorGetModeStandardValue(int32_t index, void* pValue, VChar* pName) {
    if (index == -1) {
        return kVExtractorModeCount;
    }
    if (pValue != nullptr) {
        *static_cast<uint32_t*>(pValue) = VExtractorModes[index].Id;
    }
    return VStringCopy(VExtractorModes[index].Name, pName);
}

VResult VExtractorGetReturnedImageStandardValue(int32_t index, void* pValue, VChar* pName) {
    return GetNamedStandardValue(kReturnedImages, index, pValue, pName);
}

VResult VExtractorGetTemplateSizeStandardValue(int32_t index, void* pValue, VChar* pName) {
    return GetNamedStandardValue(kTemplateSizes, index, pValue, pName);
}

VResult VExtractorGetExtractMinutiaTypeStandardValue(int32_t index, void* pValue, VChar* pName) {
    return GetNamedStandardValue(kMinutiaTypes, index, pValue, pName);
}

// The output is cleared before anything can fail and set only once the reset has succeeded, so a
// caller sees either NULL or a fully initialized extractor.
VResult VExtractorCreate(VExtractor** pExtractor) {
    VErrorClear();
    if (pExtractor == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    *pExtractor = nullptr;
    VExtractor* extractor = nullptr;
    // The reset releases whatever FastState points to, so the new object must come with that field
    // NULL.
    VResult result = VCAllocArray(1, &extractor);
    if (V_FAILED(result)) {
        return result;
    }
    // The object has not been handed out yet, so on failure it has to be freed here or it would
    // leak.
    result = VExtractorReset(extractor);
    if (V_FAILED(result)) {
        VExtractorFree(extractor);
        return result;
    }
    *pExtractor = extractor;
    return V_OK;
}

// The pending state goes first, since its only pointer is inside the object. The caller's own
// pointer is not cleared.
void VExtractorFree(VExtractor* extractor) {
    if (extractor == nullptr) {
        return;
    }
    VFastExtractionStateFree(extractor->FastState);
    VFree(extractor);
}

// Works on a new object as well as a used one, and is not blocked by a pending fast extraction: it
// discards that extraction, so it can no longer be completed.
VResult VExtractorReset(VExtractor* extractor) {
    VErrorClear();
    if (extractor == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    // CropMaxVariance is the preset's to write.
    extractor->Crop = 1;
    // The largest int32_t acts as no limit, as no width or height of that type can exceed it.
    extractor->MaxCroppedWidth = INT32_MAX;
    extractor->MaxCroppedHeight = INT32_MAX;
    extractor->ProcHorzResolution = 250;
    extractor->ProcVertResolution = 250;
    // Has to come before the preset call below, which would otherwise apply the changes of the
    // previous mode.
    extractor->Mode = 0;
    extractor->ExtractSingularPoints = 1;
    extractor->ExtractQualities = 0;
    extractor->ExtractCurvatures = 1;
    extractor->ExtractGs = 1;
    extractor->MaxMinutiaCount = 255;
    extractor->MaxCoreCount = 15;
    extractor->MaxDeltaCount = 15;
    extractor->MaxDoubleCoreCount = 15;
    extractor->TemplateSize = 256;
    extractor->ExtractMinutiaType = 0;
    extractor->UseQuality = 1;
    extractor->SelfMatchMaximalRotation = 11;
    extractor->QualityThreshold = 100;
    extractor->ReturnedImage = 1;
    extractor->GeneralizationThreshold = 60;
    extractor->GeneralizationMaximalRotation = 128;
    // The stage values the preset leaves alone.
    extractor->Params.TraceCorrectLength = 0;
    extractor->Params.UseBranchHeuristics = 1;
    extractor->Params.DoNotInvertInvertedMinutiaTypes = 0;
    VExtractorApplyModePreset(extractor);
    // The pointer must be cleared after the release; otherwise the next reset or free would
    // release the state twice, and parameter writes would stay refused.
    VFastExtractionStateFree(extractor->FastState);
    extractor->FastState = nullptr;
    return V_OK;
}

VResult VExtractorGetInfo(VVersionInfo* pInfo) {
    return VVersionInfoFill(pInfo, u"Orvella Extractor 2.1", u"Orvella Extractor");
}

// Unlike setting, reading is allowed while a fast extraction is pending.
VResult VExtractorGetParameter(VExtractor* extractor, uint32_t selector, void* pValue) {
    return VParameterGet(selector, pValue, &kRoot, extractor);
}

// The refusal covers every parameter, even those the completion may not need, and lasts until
// FastState is NULL again. A NULL extractor skips the check and is passed on to VParameterSet,
// whose result is returned.
VResult VExtractorSetParameter(VExtractor* extractor, uint32_t selector, const void* pValue) {
    VErrorClear();
    // The completion of a pending fast extraction reads the parameters it was started with.
    if (extractor != nullptr && extractor->FastState != nullptr) {
        return VErrorFail(V_E_INVALID_OPERATION);
    }
    return VParameterSet(selector, pValue, &kRoot, extractor);
}
