// The road from a caller's grey image to a packed template: image checks, the extraction core
// and the rescaling of features to the caller's image. The fast extraction with its
// completion is in VFastExtraction.h; the public entry points are in <orvella/VExtractor.h>.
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

// An image's resolution in whole pixels per inch, rounded half up; only for resolutions that
// VExtractorCheckImage accepted (0 to 65535).
uint16_t VRoundResolution(float resolution);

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
