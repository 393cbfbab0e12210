// The road from a caller's grey image to a packed template, and the fast extraction with its
// completion. The public entry points are in <orvella/VExtractor.h>.
#pragma once

#include <orvella/VExtractor.h>
#include <orvella/VImages.h>

#include "extractor/VExtractor.h"
#include "extractor/VImage2D.h"
#include "records/VRecord.h"

#include <cstdint>

// 1 when the extractor accepts the image: 8-bit grey with the range 0..255, sides of at most
// 65535 pixels, resolutions in 0..65535 (NaN and negative values refused), else 0.
int VExtractorCheckImage(const VImage* image);

// Checks the image (NULL -11, not acceptable -10) and extracts from its first plane with its
// rounded resolutions.
VResult VExtractorExtractImage(VExtractor* extractor, const VImage* image, uint32_t fieldA,
                               uint32_t fieldB, uint8_t* buffer, uint32_t bufferSize,
                               uint32_t* size, bool fast);

// Extracts and packs into buffer; *size := the template's length, 0 for low quality, and is
// written only on success. -11 extractor or buffer, then size, NULL.
VResult VExtractorExtractToMemory(VExtractor* extractor, int32_t width, int32_t height,
                                  uint32_t stride, uint16_t horzRes, uint16_t vertRes,
                                  uint8_t* pixels, uint32_t fieldA, uint32_t fieldB,
                                  uint8_t* buffer, uint32_t bufferSize, uint32_t* size, bool fast);

// A new record of the image's geometry with its features; *record := NULL for low quality.
VResult VExtractorExtractNewRecord(VExtractor* extractor, int32_t width, int32_t height,
                                   uint32_t stride, uint16_t horzRes, uint16_t vertRes,
                                   uint8_t* pixels, uint32_t fieldA, uint32_t fieldB,
                                   VRecord** record, bool fast);

// The extraction core into an existing record; *lowQuality := 1 when the quality is below
// QualityThreshold. Rewrites the caller's pixels when ReturnedImage is not 0.
VResult VExtractorExtractToRecord(VExtractor* extractor, int32_t width, int32_t height,
                                  uint32_t stride, uint16_t horzRes, uint16_t vertRes,
                                  uint8_t* pixels, uint32_t fieldA, uint32_t fieldB,
                                  VRecord* record, uint32_t* lowQuality, bool fast);

// Feature positions at processing resolution, offset by the window's origin, to 500-ppi units
// of the caller's image, rounded: ((X + OffsetX) x 1000 + procRes) / (2 procRes).
void VRecordRescale(VRecord* record, int32_t offsetX, int32_t offsetY, int32_t procHorzRes,
                    int32_t procVertRes);

// The largest processing coordinate whose packed position stays within 2047 once the
// window's offset is added: floor((4095 x procRes - 1) / 1000) - offset (2047 - offset at
// 500 ppi).
int32_t VFeatureBound(int32_t procResolution, int32_t offset);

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
