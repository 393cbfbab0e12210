// The extractor object as the extraction code sees it: every extraction parameter is a field
// here, read straight from the object by the entry points and handed to the stages as
// VExtractorParams or single values.
//
// The parameter tree (VExtractor.cpp) maps ids to these fields, so the layout follows the
// parameter system's rules: a bool is a 32-bit word holding 0 or any non-zero value (the set
// engine stores whatever non-zero word it is given, so readers test `!= 0`, never `== 1`), a
// u8 parameter is a single byte, u32 and i32 parameters are 32-bit words.
#pragma once

#include "extractor/VImage2D.h"

#include <orvella/VExtractor.h>

#include <cstdint>

struct VRecord;
struct VParameterDescriptor;

// The stage parameters, in the order of their descriptors under "Params" (id 20000).
struct VExtractorParams {
    uint32_t UareU4KTweaks;
    uint8_t UareU4KEdgesMinWhite;
    int32_t UareU4KEdgesWindow;
    int32_t UareU4KEdgesPercent;
    int32_t UareU4KEdgesSmoothWindow;
    int32_t NormalizationSmoothingWindow;
    int32_t NormalizationWindow;
    int32_t OrientsWindow;
    uint8_t OrientsMinModule;
    int32_t BadAreaWindow;
    uint8_t BadAreaMinCoherence;
    int32_t BadAreaSPDistance;
    int32_t SPCurvatureWindow;
    int32_t SPDirectionRadius;
    int32_t FastExtractWidthP;
    int32_t FastExtractHeightP;
    uint32_t UseGImage;
    int32_t GImageWindow;
    int32_t GImageSmoothingWindow;
    int32_t BinarizationWindow1;
    int32_t BinarizationWindow2;
    int32_t BinarizationWindow3;
    uint8_t BinarizationThreshold1;
    uint8_t BinarizationThreshold2;
    int32_t OrientFilteringWindow;
    int32_t OrientFilteringIterations;
    int32_t SkeletonizationMaxIterations;
    int32_t LinesEliminationTraceLength;
    int32_t LinesEliminationMinLength;
    int32_t LinesEliminationWindow;
    uint8_t LinesEliminationDirDiff;
    int32_t EyesEliminationTraceLength;
    uint8_t EyesEliminationDir1;
    uint8_t EyesEliminationDir2;
    uint8_t EyesEliminationDir3;
    uint8_t EyesEliminationDir4;
    uint8_t EyesEliminationDir5;
    int32_t EyesEliminationLength1;
    int32_t EyesEliminationLength2;
    int32_t EyesEliminationLength3;
    int32_t EyesEliminationLengthT;
    uint8_t EyesEliminationDirDiff;
    int32_t LineTraceLength;
    int32_t EndMinLength;
    int32_t BranchMinLength;
    uint32_t TraceCorrectLength;  // kept by the mode preset; set by reset only
    uint32_t UseBranchHeuristics; // kept by the mode preset; set by reset only
    int32_t MinutiaQualityWindow;
    int32_t MinutiaCurvatureWindow;
    int32_t BadMinutiaeDistance;
    int32_t BadMinutiaeCount;
    int32_t BadMinutiaeTwoDistance;
    int32_t BadMinutiaeEdgeDistance;
    uint32_t DoNotInvertInvertedMinutiaTypes; // kept by the mode preset; set by reset only
};

// What a fast extraction keeps for its completion. Owned by the extractor through FastState;
// the three images are Width x Height and owned by the state, and so is Record until the
// completion takes it.
struct VFastExtractionState {
    VRecord* Record; // copy taken right after stage A: header, singular points, no minutiae
    int32_t CropX;   // crop window in the caller's image
    int32_t CropY;
    int32_t CropWidth;
    int32_t CropHeight;
    int32_t MaxY;    // VFeatureBound of the vertical resolution and OffsetY
    int32_t MaxX;    // VFeatureBound of the horizontal resolution and OffsetX
    int32_t OffsetX; // the window's origin at processing resolution
    int32_t OffsetY;
    int32_t Width; // size of the processing image
    int32_t Height;
    VImage2D Image;        // the processing image as stage A left it
    VImage2D Orientations; // stage A's orientations with the bad-area bits
    VImage2D Qualities;    // stage A's coherence, or NULL when qualities are not extracted
};

// Frees Record, the three images and the state; NULL does nothing.
void VFastExtractionStateFree(VFastExtractionState* state);

struct VExtractor {
    VFastExtractionState* FastState; // pending fast extraction, or NULL
    uint32_t Crop;
    uint8_t CropMaxVariance; // written by the mode preset
    int32_t MaxCroppedWidth;
    int32_t MaxCroppedHeight;
    int32_t ProcHorzResolution;
    int32_t ProcVertResolution;
    uint32_t Mode;
    uint32_t ExtractSingularPoints;
    uint32_t ExtractQualities;
    uint32_t ExtractCurvatures;
    uint32_t ExtractGs;
    int32_t ReturnedImage; // 0 none, 1 binarized, 2 skeletonized image written back
    int32_t MaxMinutiaCount;
    int32_t MaxCoreCount;
    int32_t MaxDeltaCount;
    int32_t MaxDoubleCoreCount;
    int32_t TemplateSize;       // 0 main sub-record only, 256 also the inverted one
    int32_t ExtractMinutiaType; // 0 no split by type, 1 ends, 2 bifurcations
    uint32_t UseQuality;
    uint8_t SelfMatchMaximalRotation;
    uint8_t QualityThreshold;
    int32_t GeneralizationThreshold;
    uint8_t GeneralizationMaximalRotation;
    VExtractorParams Params;
};

// One scanner mode: the same ids and names, in the same order, as the matcher's modes.
struct VExtractorMode {
    uint32_t Id;
    const VChar* Name;
};
inline constexpr int32_t kVExtractorModeCount = 26;
extern const VExtractorMode VExtractorModes[kVExtractorModeCount];

// The root of the extractor's parameter tree (id 0, the VExtractor itself).
extern const VParameterDescriptor* const VExtractorParameterTree;

// Writes the mode-independent stage values (all but the three set by reset only) and
// CropMaxVariance, then the changes of the current Mode. Never fails.
void VExtractorApplyModePreset(VExtractor* extractor);
// Set procedure of Mode: stores the u32 at pValue and applies the preset.
VResult VExtractorSetMode(void* parentData, const void* pValue);

// Standard-value procedures of the parameter system (index -1: the count; otherwise the value
// through pValue when not NULL, then the name copied into pName, or its length for NULL).
VResult VExtractorGetModeStandardValue(int32_t index, void* pValue, VChar* pName);
VResult VExtractorGetReturnedImageStandardValue(int32_t index, void* pValue, VChar* pName);
VResult VExtractorGetTemplateSizeStandardValue(int32_t index, void* pValue, VChar* pName);
VResult VExtractorGetExtractMinutiaTypeStandardValue(int32_t index, void* pValue, VChar* pName);
