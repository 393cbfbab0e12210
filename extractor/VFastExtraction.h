// Fast extraction: stage A on the whole processing image, minutiae only from a central window,
// and the state it keeps for the completion that later extracts the whole image. The normal
// road it shares (checks, rescaling) is in VExtractorExtract.h; the public entry points are in
// <orvella/VExtractor.h>.
#pragma once

#include "extractor/VExtractor.h"
#include "extractor/VImage2D.h"
#include "records/VRecord.h"

#include <cstdint>

// Stage A on the whole W x H processing image, stage B on a central window of it; keeps
// stage A's images and a copy of the record as the extractor's pending state. image is
// rewritten: the window's stage-B image inside, white outside.
VResult VExtractFeaturesFast(int32_t offsetX, int32_t offsetY, int32_t W, int32_t H, VImage2D image,
                             uint32_t returnSkeleton, VRecord* record,
                             uint32_t extractSingularPoints, int32_t maxMinutiaCount,
                             int32_t maxCoreCount, int32_t maxDeltaCount,
                             int32_t maxDoubleCoreCount, const VExtractorParams* params,
                             int32_t maxX, int32_t maxY, int32_t extractMinutiaType, int32_t cropX,
                             int32_t cropY, int32_t cropW, int32_t cropH, VExtractor* extractor);

// Stage B on the state's whole image, run on a copy of the image and a clone of the record so
// that a failure leaves the state as it was. On success hands out the geometry, the processed
// image (replacing the state's, which the state still frees) and the record, and the state no
// longer owns the record.
VResult VExtractFeaturesComplete(VFastExtractionState* state, uint32_t returnSkeleton,
                                 int32_t maxMinutiaCount, const VExtractorParams* params,
                                 int32_t extractMinutiaType, int32_t* cropX, int32_t* cropY,
                                 int32_t* cropW, int32_t* cropH, int32_t* offsetX, int32_t* offsetY,
                                 int32_t* width, int32_t* height, VImage2D* image,
                                 VRecord** record);

// 1 when the state's record has exactly this geometry, else 0.
int VFastExtractionStateMatches(const VFastExtractionState* state, int32_t width, int32_t height,
                                uint16_t horzRes, uint16_t vertRes);

// Completes the pending extraction into a new record (*record NULL for low quality) and drops
// the state. pixels NULL: no geometry check and no returned image.
VResult VExtractorCompleteFastToRecord(VExtractor* extractor, int32_t width, int32_t height,
                                       uint32_t stride, uint16_t horzRes, uint16_t vertRes,
                                       uint8_t* pixels, VRecord** record);

// As VExtractorCompleteFastToRecord, packing the record into buffer.
VResult VExtractorCompleteFastToMemory(VExtractor* extractor, int32_t width, int32_t height,
                                       uint32_t stride, uint16_t horzRes, uint16_t vertRes,
                                       uint8_t* pixels, uint8_t* buffer, uint32_t bufferSize,
                                       uint32_t* size);
