// Quality by self-matching: the record's main and inverted sub-records are matched with each
// other, and the quality is how well the two agree relative to how well each agrees with
// itself.
#pragma once

#include "extractor/VExtractor.h"

#include <orvella/VMatcher.h>

// Rates the record on a matcher of the extractor's Mode whose rotation and translation
// tolerances are halved: 2550 x (mean cross score) / (mean self score), rounded half up and
// capped at 255, stored in Quality when UseQuality is non-zero; 0 when the record has no
// inverted sub-record or its self scores are 0. Then Flags := 1 when TemplateSize is not 0,
// else 0, whatever the extraction used. -11 extractor or record NULL; -1 the packed size
// disagrees with the size query; otherwise the packing, -4 and the matcher's failures. Any
// failure leaves Quality and Flags as they were.
VResult VExtractorComputeQuality(VExtractor* extractor, VRecord* record);

// Frees the pair arrays of the four parts of a self-match; NULL does nothing.
void VSelfMatchResultFree(VMatchDetailsPart parts[2][2]);

// The quality of a self-match score matrix S[probe][gallery] (0 main, 1 inverted; -1 = not
// computed): (a + 5100 x sumOff x countDiag) / (2a) with a = sumDiag x countOff, in signed
// 32-bit arithmetic, capped at 255; 0 when a is 0.
uint8_t VSelfMatchQuality(const int32_t scores[2][2]);
