// The Options dialog's arithmetic: the SDK parameter ids, the scanner mode table, false acceptance
// rates to similarity thresholds, degrees to direction steps and percent to quality values. Needs
// no window system.
#pragma once

#include <cstdint>

namespace settings {

// The SDK parameter ids the Options set (the matching threshold is also read back when
// verifying and identifying).
constexpr uint32_t kParamMode = 1000;
constexpr uint32_t kParamGeneralizationThreshold = 300;
constexpr uint32_t kParamUseQuality = 900;
constexpr uint32_t kParamQualityThreshold = 910;
constexpr uint32_t kParamMatchingThreshold = 200;
constexpr uint32_t kParamMaximalRotation = 201;

struct ScannerMode {
    uint32_t id;          // the SDK's mode id
    const char16_t* text; // the Options list text
};

constexpr int kModeCount = 26;
extern const ScannerMode kModes[kModeCount];

// The mode id at a list index; an index outside the table gives the general mode.
uint32_t ModeIdAt(int index);

// The FAR list: index 0 "0.1%", 1 "0.01%", 2 "0.001%".
constexpr int kFarCount = 3;
extern const char16_t* const kFarTexts[kFarCount];
// The false acceptance rate in percent of a generalization FAR index (others give 0.1).
double GeneralizationFar(int index);
// The same for matching; another index takes the FAR generalization used.
double MatchingFar(int index, int generalizationIndex);

// T(FAR) = 12 * (2 - log10 FAR), rounded half away from zero: 0.1 gives 36, 0.01 48.
int32_t ThresholdOfFar(double farPercent);

// The matcher's rotation in 256 steps per turn for degrees 0..360 (180 gives 127).
uint8_t DegreesToSteps(int degrees);
// Steps back to degrees, as the dialog shows them (128 gives 180, 17 gives 23).
int StepsToDegrees(uint8_t steps);

// Quality percent 0..100 to the extractor's 0..255 (20 gives 51, 100 gives 255).
uint8_t PercentToQuality(int percent);
// The extractor's quality back to percent (100 gives 39).
int QualityToPercent(uint8_t quality);

} // namespace settings
