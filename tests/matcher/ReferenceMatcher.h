// A slow, plain second implementation of the minutia-line matching, kept beside the matcher
// so that a rewrite of the fast code can be checked result by result. It is written straight
// from the description of the algorithm, in 64- and 128-bit arithmetic with plain vectors, and
// shares nothing with the matcher library: it reads templates with the record reader and
// reports its results in the public match-details types.
#pragma once

#include <orvella/VMatcher.h>

#include <cstdint>
#include <string>
#include <vector>

namespace reference {

// Every value the matching reads, as the matcher's public parameters report them.
struct Params {
    int64_t MatchingThreshold = 48;
    int64_t MaximalRotation = 128;
    int64_t MinLineLength = 20;
    int64_t MaxLineLength = 255;
    int64_t MaxTranslationError = 16;
    int64_t MaxRotationError = 12;
    int64_t MinutiaTypeK = 1200;
    int64_t MinutiaTypeK1 = 833;
    int64_t MinutiaCurvatureDiffMax = 30;
    int64_t MinutiaGDiffMin = 10;
    int64_t MinutiaGDiffRange = 30;
    int64_t LineCountThreshold = 50;
    int64_t K = 200;
    int64_t MinutiaLineSectorCount = 8;
    int64_t MinutiaLinesPerSector = 2;
    int64_t FindMinutiaCorrespondences = 3;
    bool UseTypes = true;
    bool UseCurvatures = true;
    bool UseGs = true;
    bool UseSubRecord = true;
    int64_t UsedSubRecords = 1;
    int64_t SubRecordUseMinScore = 20;
    int64_t SubRecordUseMaxScore = 200;
    int64_t SubRecordWeight = 1;
    int64_t InvertedSubRecordWeight = 1;
    bool NormalizeScore = true;
    int64_t SmallK = 1200;
    int64_t LargeK = 1400;
};

// Reads every parameter of the matcher through VMatcherGetParameter.
VResult ReadParams(VMatcher* matcher, Params* params);

// One part of the result; the reset values are the defaults.
struct Part {
    int32_t CenterX = 0;
    int32_t CenterY = 0;
    uint8_t Rotation = 0;
    int32_t TranslationX = 0;
    int32_t TranslationY = 0;
    int32_t MatedCount = -1;
    std::vector<VMatedMinutiaPair> MatedPairs;
    int32_t Score = -1;
    int32_t LinePairCount = -1;
};

struct Details {
    int32_t Score = 0;
    Part Main;
    Part Inverted;
};

// A prepared probe (the identification's start).
struct ProbeState;

class Identification {
  public:
    Identification();
    ~Identification();
    Identification(const Identification&) = delete;
    Identification& operator=(const Identification&) = delete;

    // Reads and prepares the probe; the reader's code on failure.
    VResult Start(const Params& params, const uint8_t* probe, uint32_t size);
    // Matches one gallery template against the probe. On failure the details are the reset
    // values with Score 0.
    VResult Next(const uint8_t* gallery, uint32_t size, Details* details);
    // The pair capacities of the details the start hands out.
    int32_t MainCapacity() const;
    int32_t InvertedCapacity() const;

  private:
    ProbeState* state_;
};

// Verification: start with the probe, next with the gallery.
VResult Verify(const Params& params, const uint8_t* probe, uint32_t probeSize,
               const uint8_t* gallery, uint32_t gallerySize, Details* details);

// The self-match of one template: parts[probe sub-record][gallery sub-record].
VResult SelfMatch(const Params& params, const uint8_t* data, uint32_t size, int32_t maximalRotation,
                  Part parts[2][2]);

// Field-by-field comparison with the matcher's output; empty when they agree, else a line per
// differing field ("Main.TranslationX: reference 3, matcher 4").
std::string Compare(const Part& expected, const VMatchDetailsPart& actual, const char* name);
std::string Compare(const Details& expected, const VMatchDetails& actual);

} // namespace reference
