// Internal structures of the matcher: the object and its parameters, and the working data of
// the matching engine (minutia sets with their lines, line pairs, histograms, details).
//
// Lines hold pointers to minutiae, and pairs pointers to lines: every list is grown to its
// final size before a pointer into it is taken, and all of it is reused from one template to
// the next (counts set to 0), so a matcher that keeps its data allocates only for templates
// larger than any it has seen.
#pragma once

#include "core/VList.h"

#include <orvella/VMatcher.h>

#include <cstdint>

struct VRecord;
struct VSubRecord;

// The storage limits of a minutia's line sectors; the set procedures of MinutiaLineSectorCount
// and MinutiaLinesPerSector refuse anything larger.
inline constexpr int32_t kVMatcherMaxSectors = 8;
inline constexpr int32_t kVMatcherMaxLinesPerSector = 2;
inline constexpr uint32_t kVMatcherNoIndex = 0xFFFFFFFFu;

// The difference of two directions (bytes, 256 steps per turn) the short way round, 0..128.
inline int32_t VMatcherFold(int32_t difference) {
    const int32_t d = difference & 0xFF;
    return d <= 128 ? d : 256 - d;
}

inline int32_t VMatcherAbs(int32_t v) {
    return v < 0 ? -v : v;
}

struct VMatcherParams {
    int32_t MinLineLength;
    int32_t MaxLineLength;
    int32_t MaxTranslationError;
    uint8_t MaxRotationError;
    int32_t MinutiaTypeK;
    int32_t MinutiaTypeK1;
    uint8_t MinutiaCurvatureDiffMax;
    uint8_t MinutiaGDiffMin;
    uint8_t MinutiaGDiffRange;
    int32_t LineCountThreshold;
    int32_t K;
    int32_t MinutiaLineSectorCount;
    int32_t MinutiaLinesPerSector;
    int32_t FindMinutiaCorrespondences;
    uint32_t UseTypes;
    uint32_t UseCurvatures;
    uint32_t UseGs;
    uint32_t UseSubRecord;
    int32_t UsedSubRecords;
    int32_t SubRecordUseMinScore;
    int32_t SubRecordUseMaxScore;
    int32_t SubRecordWeight;
    int32_t InvertedSubRecordWeight;
    uint32_t NormalizeScore;
    int32_t SmallK;
    int32_t LargeK;
};

struct VMatcherData;

struct VMatcher {
    uint32_t LockData;
    VMatcherData* Data;
    uint32_t Identifying;
    int32_t MatchingThreshold;
    uint8_t MaximalRotation;
    uint32_t Mode;
    VMatcherParams Params;
};

struct VMatcherMinutia;

// A directed line between two minutiae of one sub-record.
struct VMatcherLine {
    VMatcherMinutia* From;
    VMatcherMinutia* To;
    uint8_t Length;
    uint8_t Angle;     // of the vector From -> To
    uint8_t FromAngle; // Angle - From.Direction
    uint8_t ToAngle;   // (Angle + 128) - To.Direction
};

struct VMatcherMinutia {
    int32_t X;
    int32_t Y;
    int32_t Type;
    uint8_t Direction;
    uint8_t Quality;
    uint8_t Curvature; // 255: none
    uint8_t G;         // 255: none
};

// A minutia's sectors keep its shortest lines as keys, Length << 40 | other minutia's index << 8
// | Angle of the line from this minutia: of equal lengths the line to the lower index comes
// first, which is the one the scan offers first.
inline constexpr uint32_t kVMatcherSectorKeys = kVMatcherMaxSectors * kVMatcherMaxLinesPerSector;
inline constexpr uint64_t kVMatcherNoKey = ~0ull;

inline uint8_t VMatcherKeyLength(uint64_t key) {
    return static_cast<uint8_t>(key >> 40);
}
inline uint32_t VMatcherKeyOther(uint64_t key) {
    return static_cast<uint32_t>(key >> 8);
}
inline uint8_t VMatcherKeyAngle(uint64_t key) {
    return static_cast<uint8_t>(key);
}

struct VMatcherMinutiaSet {
    VList<VMatcherMinutia> Minutiae;
    // kVMatcherSectorKeys per minutia: sector s's keys at kVMatcherMaxLinesPerSector s, smallest
    // first, kVMatcherNoKey where the sector holds fewer.
    VBuffer<uint64_t> SectorKeys;
    int32_t CenterX;
    int32_t CenterY;
};

// Scratch arrays of one side (probe or gallery) filled by the pairing and the alignment.
struct VMatcherSide {
    uint32_t Flags; // record flags of the template; bit 0: it has an inverted sub-record
    VBuffer<uint32_t> BestMinutia;
    VBuffer<uint16_t> BestMinutiaVotes;
    VBuffer<uint32_t> BestLine;
    VBuffer<uint8_t> BestLineWeight;
};

// The end minutiae of a probe line element, copied beside it for the pairing.
struct VMatcherLineEnds {
    int32_t FromType;
    int32_t ToType;
    uint8_t FromCurvature;
    uint8_t ToCurvature;
    uint8_t FromG;
    uint8_t ToG;
};

inline constexpr int32_t kVMatcherBuckets = 64;

// The pairing's buckets, as flat arrays: bucket 8 s + u holds every element whose FromAngle
// and ToAngle come within MaxRotationError of [32 s, 32 s + 31] and [32 u, 32 u + 31] (angles
// wrapping), once each, in element order, so by length.
struct VMatcherBuckets {
    uint32_t Start[kVMatcherBuckets + 1]; // bucket b: entries Start[b] .. Start[b + 1] - 1
    uint32_t MaxBucket;                   // the largest bucket's count
    VBuffer<uint32_t> Element;            // per entry: index in Lines
    // Three planes of one byte per entry, in one buffer: the element's Length, FromAngle and
    // ToAngle.
    VBuffer<uint8_t> Bytes;
    uint8_t* Length;
    uint8_t* FromAngle;
    uint8_t* ToAngle;
    // Per length block k (lengths 4 k .. 4 k + 3) and bucket: the first entry, counted from the
    // bucket's start, whose Length is at least 4 k; [64] holds the buckets' counts.
    uint32_t FirstOfBlock[65][kVMatcherBuckets];
    VBuffer<VMatcherLineEnds> Ends; // per element
};

struct VMatcherLineData {
    VList<VMatcherLine> Lines; // both directions of each line, adjacent, sorted by Length
    int32_t Longest;
    VMatcherBuckets Buckets;
};

struct VMatcherProbeData {
    VMatcherSide Side;
    VMatcherMinutiaSet Sets[2]; // main, inverted
    VMatcherLineData LineData[2];
    // Set i's minutiae are loaded and the room for its lines reserved, but the lines are built
    // only when a comparison first needs them (most never reach the inverted sub-record).
    bool LinesPending[2];
};

struct VMatcherGalleryData {
    VMatcherSide Side;
    VMatcherMinutiaSet Set;
    VList<VMatcherLine> Lines; // one direction of each line, in scan order
};

struct VMatcherLinePair {
    VMatcherLine* Probe;   // element of the probe's Lines
    VMatcherLine* Gallery; // line of the gallery's Lines
    uint8_t Weight;
};

struct VMatcherPairData {
    VList<VMatcherLinePair> Pairs;
    VBuffer<uint16_t> Votes;
    VBuffer<uint32_t> Candidates; // the pairing's entries of one bucket that pass the filter
    VBuffer<uint8_t> CandidateWeights;
};

inline constexpr int32_t kVMatcherTranslationBins = 4094;

struct VMatcherData {
    VRecord* WorkRecord;
    VMatcherProbeData Probe;
    VMatcherGalleryData Gallery;
    uint32_t LengthCounts[256];
    VMatcherPairData PairData;
    uint8_t RotationMask[256];
    int32_t RotationHistogram[256];
    int32_t TranslationHistogramX[kVMatcherTranslationBins];
    int32_t TranslationHistogramY[kVMatcherTranslationBins];
    VMatchDetails* Details;
};

// The working data's parts (VMatcherData.cpp).
VResult VMatcherSideInit(VMatcherSide* side);
void VMatcherSideFree(VMatcherSide* side);
VResult VMatcherMinutiaSetInit(VMatcherMinutiaSet* set);
void VMatcherMinutiaSetFree(VMatcherMinutiaSet* set);
VResult VMatcherLineDataInit(VMatcherLineData* lineData);
void VMatcherLineDataFree(VMatcherLineData* lineData);
VResult VMatcherProbeDataInit(VMatcherProbeData* probe);
void VMatcherProbeDataFree(VMatcherProbeData* probe);
VResult VMatcherGalleryDataInit(VMatcherGalleryData* gallery);
void VMatcherGalleryDataFree(VMatcherGalleryData* gallery);
VResult VMatcherPairDataInit(VMatcherPairData* pairData);
void VMatcherPairDataFree(VMatcherPairData* pairData);
VResult VMatcherDataCreate(VMatcherData** ppData);
void VMatcherDataFree(VMatcherData* data);

// Minutia sets and lines (VMatcherLines.cpp).
// No lines: every bucket empty, Longest = minLength.
void VMatcherLineDataClear(VMatcherLineData* lineData, int32_t minLength);
// Makes room for n minutiae in the set and n entries in the side's minutia arrays and sets
// Count := n; the caller then fills X .. G of each.
VResult VMatcherPrepareMinutiae(VMatcherSide* side, VMatcherMinutiaSet* set, int32_t n);
// With the set filled: computes the centre and builds every minutia's sectors.
VResult VMatcherBuildSectors(VMatcherMinutiaSet* set, int32_t minLength, int32_t maxLength,
                             int32_t sectorCount, int32_t linesPerSector);
// The probe's lines of a loaded set (X .. G filled): sectors, then the lines deduplicated,
// sorted by length, filed in the pairing's buckets.
VResult VMatcherBuildProbeLinesFromSet(VMatcherSide* side, VMatcherMinutiaSet* set,
                                       VMatcherLineData* lineData, uint32_t* lengthCounts,
                                       const VMatcherParams* params);
// Reserves everything VMatcherBuildProbeLinesFromSet can need for the loaded set, so that
// building its lines later allocates nothing and cannot fail; *pReserved is false when the
// bounds are too large to reserve (then the lines are to be built at once).
VResult VMatcherReserveProbeLines(VMatcherSide* side, VMatcherMinutiaSet* set,
                                  VMatcherLineData* lineData, const VMatcherParams* params,
                                  bool* pReserved);
// Builds the probe lines of set i if they are still pending.
VResult VMatcherEnsureProbeLines(VMatcherData* data, int32_t i, const VMatcherParams* params);
VResult VMatcherBuildProbeLines(const VSubRecord* subRecord, VMatcherSide* side,
                                VMatcherMinutiaSet* set, VMatcherLineData* lineData,
                                uint32_t* lengthCounts, const VMatcherParams* params);
// The gallery's lines of its loaded set (X .. G filled), one direction each: computes the
// centre, keeps each minutia's shortest lines per sector, drops the second direction of every
// line kept at both ends.
VResult VMatcherBuildGalleryLinesFromSet(VMatcherGalleryData* gallery, int32_t minLength,
                                         int32_t maxLength, int32_t sectorCount,
                                         int32_t linesPerSector);
VResult VMatcherBuildGalleryLines(const VSubRecord* subRecord, const VMatcherLineData* probeLines,
                                  VMatcherGalleryData* gallery, const VMatcherParams* params);
// The longest gallery line that can pair with the probe's lines.
int32_t VMatcherGalleryMaxLength(const VMatcherLineData* probeLines, const VMatcherParams* params);
VResult VMatcherReadProbe(const void* templateData, uint32_t size, VMatcherData* data,
                          const VMatcherParams* params);
VResult VMatcherReadGallery(const void* templateData, uint32_t size, VMatcherData* data,
                            const VMatcherParams* params);

// Line pairing (VMatcherPairing.cpp). *pWeight = the sum of the kept pairs' weights.
VResult VMatcherPairLines(VMatcherPairData* pairData, VMatcherSide* probeSide,
                          const VMatcherLineData* probeLines, VMatcherGalleryData* gallery,
                          const VMatcherParams* params, int32_t* pWeight);

// Alignment and correspondences (VMatcherAlignment.cpp).
void VMatcherBuildRotationMask(uint8_t* mask, int32_t maximalRotation);
void VMatcherRotationHistogram(const VMatcherPairData* pairData, int32_t* histogram);
uint8_t VMatcherFindRotation(int32_t* histogram, const uint8_t* mask);
void VMatcherRotateMinutiae(int32_t count, VMatcherMinutia* minutiae, int32_t centerX,
                            int32_t centerY, uint8_t rotation);
void VMatcherFilterPairsByRotation(VMatcherPairData* pairData, const VMatcherParams* params,
                                   int32_t* pWeight);
// Bins outside [*pMinX, *pMaxX] and [*pMinY, *pMaxY] are left as they were: nothing reads them.
void VMatcherTranslationHistograms(const VMatcherPairData* pairData, int32_t* histogramX,
                                   int32_t* histogramY, int32_t* pMinX, int32_t* pMaxX,
                                   int32_t* pMinY, int32_t* pMaxY);
int32_t VMatcherFindTranslation(int32_t* histogram, int32_t from, int32_t to);
void VMatcherFilterPairsByTranslation(VMatcherPairData* pairData, const VMatcherParams* params,
                                      int32_t* pWeight);
VResult VMatcherFindMinutiaCorrespondences(VMatcherPairData* pairData, VMatcherSide* probeSide,
                                           const VMatcherMinutiaSet* probeSet,
                                           VMatcherSide* gallerySide,
                                           const VMatcherMinutiaSet* gallerySet, int32_t* pWeight);
// The whole alignment sequence after the pairing; fills the part's alignment fields.
VResult VMatcherAlign(VMatcherData* data, const VMatcherMinutiaSet* probeSet,
                      const VMatcherParams* params, VMatchDetailsPart* part, int32_t* pWeight);

// One sub-record comparison and the comparisons of a match (VMatcherSubRecords.cpp).
// Pairs, aligns and scores once the gallery's lines are built.
VResult VMatcherMatchLinedSubRecords(VMatcherData* data, const VMatcherMinutiaSet* probeSet,
                                     const VMatcherLineData* probeLines,
                                     const VMatcherParams* params, VMatchDetailsPart* part);
// Reads the gallery sub-record, builds its lines and compares it with the probe's.
VResult VMatcherMatchSubRecords(VMatcherData* data, const VMatcherMinutiaSet* probeSet,
                                const VMatcherLineData* probeLines, const VSubRecord* gallery,
                                const VMatcherParams* params, VMatchDetailsPart* part);
VResult VMatcherMatchGallery(VMatcherData* data, const void* templateData, uint32_t size,
                             int32_t threshold, const VMatcherParams* params);
VResult VMatcherSelfMatchSubRecords(VMatcherData* data, const void* templateData, uint32_t size,
                                    int32_t maximalRotation, const VMatcherParams* params,
                                    VMatchDetailsPart parts[2][2]);

// Scores (VMatcherScore.cpp).
// Combines the part scores of a comparison into the similarity; pure arithmetic.
struct VMatcherScoreInputs {
    int32_t MainScore;     // used when MainMatched
    int32_t InvertedScore; // used when InvertedMatched
    bool MainMatched;
    bool InvertedMatched;
    bool BothHaveInverted; // both templates' record flags have bit 0
};
// The sub-record bounds on the score scale in use; -10 when K is 0 without normalization.
VResult VMatcherSubRecordBounds(const VMatcherParams* params, int32_t* pLo, int32_t* pHi);
int32_t VMatcherCombineScores(const VMatcherParams* params, const VMatcherScoreInputs* inputs,
                              int32_t threshold);
int32_t VMatcherPartScore(const VMatcherParams* params, int32_t weight, int32_t probeLines,
                          int32_t galleryLines);

// Details (VMatcherProtocol.cpp).
void VMatchDetailsPartReset(VMatchDetailsPart* part);
void VMatchDetailsReset(VMatchDetails* details);

// The matcher's parameter tree and presets (VMatcher.cpp).
struct VMatcherMode {
    uint32_t Id;
    const VChar* Name;
    int32_t K;
};
// The scanner modes; the extractor and the demo's Options list use the same ids in this order.
extern const VMatcherMode VMatcherModes[26];
struct VParameterDescriptor;
extern const VParameterDescriptor* const VMatcherParameterTree;
void VMatcherApplyModePreset(VMatcher* matcher, uint32_t modeId);
