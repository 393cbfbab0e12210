// Generalization: three to ten templates of one finger merged into one template that holds the
// minutiae most of them agree on.
//
// Every template is verified against every other one; the template that matched best overall
// becomes the base and gives the result its geometry, header values and singular points. The
// result's minutiae are clusters of corresponding minutiae, linked through the matcher's mated
// pairs, that at least two thirds of the templates take part in, each mapped into the base's
// frame and averaged. Main and inverted sub-records are merged separately.
#pragma once

#include "extractor/VExtractor.h"
#include "records/VRecord.h"

#include <orvella/VMatcher.h>

#include <cstdint>

inline constexpr uint32_t kVGeneralizeMinCount = 3;
inline constexpr uint32_t kVGeneralizeMaxCount = 10;

// One candidate minutia of the result: the minutia index it holds from each template (-1 =
// none; an index into that template's sub-record as unpacked). An inactive cluster never
// reaches the result and blocks every later mated pair that touches one of its minutiae.
struct VGeneralizeCluster {
    uint32_t Active;
    int32_t Indexes[kVGeneralizeMaxCount];
};

// Verifies every ordered pair of templates (i probe, j gallery) on a matcher of the
// extractor's Mode with GeneralizationThreshold and GeneralizationMaximalRotation, stopping at
// the first pair that scores 0, then merges them (VRecordGeneralize). When a pair fails to
// match, *record is NULL and *baseIndex -1 with success. -11 a NULL argument; -12 count
// outside 3..10; -10 a NULL template; otherwise the matcher's, the reader's and -4.
VResult VExtractorGeneralizeRecords(const VExtractor* extractor, uint32_t count,
                                    const uint8_t* const* templates, const uint32_t* sizes,
                                    VRecord** record, int32_t* baseIndex);

// Merges the templates given the count x count details table of their verifications (entry
// [i * count + j] from template i as probe against template j; the diagonal and every entry
// after the first zero score may be NULL). No pair may have scored 0, else *record := NULL and
// *baseIndex := -1 with success. On success *record is a new record the caller frees; on
// failure nothing is written.
VResult VRecordGeneralize(uint32_t count, const uint8_t* const* templates, const uint32_t* sizes,
                          VMatchDetails* const* details, VRecord** record, int32_t* baseIndex);

// Clusters one kind of sub-record (main or inverted) of the templates into out, whose header
// byte becomes that of subRecords[base]; parts[i * count + j] is the matching part of details
// [i][j] (NULL counts as not computed). record is the new record, whose geometry bounds the
// kept minutiae. -12 a negative minutia count or a mated pair that names no minutia; list
// growth failures and -4 pass on.
VResult VSubRecordGeneralizeMinutiae(uint32_t count, const VSubRecord* const* subRecords,
                                     int32_t base, const VMatchDetailsPart* const* parts,
                                     const VRecord* record, VSubRecord* out);

// The direction of the summed unit vectors (sum of VCosTable and of VSinTable entries of the
// member directions), 256 steps per turn; a zero sum gives 192.
uint8_t VGeneralizeMeanDirection(int32_t sumCos, int32_t sumSin);
// The type vote over ends, bifurcations and others: 0 when the others reach the larger of the
// two, else 2 when the bifurcations do (a tie gives 2), else 1.
int32_t VGeneralizeVoteType(int32_t ends, int32_t bifurcations, int32_t others);
