// The two extraction stages over one grey image at processing resolution, and the pieces of
// stage B that split and move minutiae between the sub-records.
//
// Stage A (orientation) turns the grey image I into the orientation image A (orientation per
// pixel, bit 7 = bad area) and the coherence image B, and puts the singular points and the
// provisional quality into the record. Stage B (minutiae) binarizes I along A, skeletonizes
// the ridges into the main sub-record and the valleys into the inverted one, and leaves in I
// the image to hand back (cleaned binary ridges or the ridge skeleton, bad areas white).
//
// Every stage releases its own working images on failure and passes the failing step's code
// on; the record then holds whatever the steps so far put into it.
#pragma once

#include <orvella/VCore.h>

#include "extractor/VExtractor.h"
#include "extractor/VImage2D.h"
#include "records/VRecord.h"

#include <cstdint>

// Stage A then stage B on I (width x height), into the record. I is rewritten in place.
VResult VExtractFeatures(int32_t width, int32_t height, VImage2D i, uint32_t returnSkeleton,
                         VRecord* record, uint32_t extractSingularPoints, int32_t maxMinutiaCount,
                         int32_t maxCoreCount, int32_t maxDeltaCount, int32_t maxDoubleCoreCount,
                         const VExtractorParams* params, int32_t maxX, int32_t maxY,
                         int32_t extractMinutiaType);

// Stage A: I (edge-corrected in place in the U.are.U 4000 mode, otherwise unchanged) gives
// the orientations with the bad-area bits in A and the coherences in B; the record gets its
// singular points (cut to the maximal counts, or none) and its provisional Quality.
VResult VExtractOrientationStage(int32_t width, int32_t height, VImage2D i, VImage2D a, VImage2D b,
                                 VRecord* record, uint32_t extractSingularPoints,
                                 int32_t maxCoreCount, int32_t maxDeltaCount,
                                 int32_t maxDoubleCoreCount, const VExtractorParams* params,
                                 int32_t maxX, int32_t maxY);

// Stage B: minutiae of I along A into the record (quality image NULL: no per-minutia quality
// source). I ends as the image to hand back; A and the quality image are only read.
VResult VExtractMinutiaeStage(int32_t width, int32_t height, VImage2D i, const VImage2D a,
                              const VImage2D quality, uint32_t returnSkeleton, VRecord* record,
                              int32_t maxMinutiaCount, const VExtractorParams* params, int32_t maxX,
                              int32_t maxY, int32_t extractMinutiaType);

// Skeletonizes the binary image in place, removes false lines and eyes, and detects its
// minutiae into subRecord. With filter the bad minutiae are removed and the list is cut to
// maxMinutiaCount; with swapTypes ends and bifurcations trade types.
VResult VExtractSkeletonMinutiae(int32_t width, int32_t height, VImage2D binary, const VImage2D a,
                                 const VImage2D quality, const VImage2D g, const VRecord* record,
                                 VSubRecord* subRecord, int32_t maxMinutiaCount,
                                 const VExtractorParams* params, int32_t maxX, int32_t maxY,
                                 uint32_t swapTypes, uint32_t filter);

// Gathers the minutiae of the given type (1 end, 2 bifurcation) found on the ridges together
// with the other minutiae found on the valleys in the main sub-record, the rest in the
// inverted one, then removes the bad minutiae of each and cuts each to maxMinutiaCount.
VResult VSeparateMinutiaeByType(int32_t width, int32_t height, const VImage2D a,
                                VSubRecord* mainSubRecord, VSubRecord* invertedSubRecord,
                                int32_t type, int32_t maxMinutiaCount,
                                const VExtractorParams* params, int32_t maxX, int32_t maxY);

// Moves every minutia whose type is not the given one to the other sub-record (appended after
// the minutiae of that type each keeps). -4 or the list's codes when an append fails.
VResult VExchangeMinutiaeByType(VSubRecord* mainSubRecord, VSubRecord* invertedSubRecord,
                                int32_t type);

// Whitens (255) every image pixel whose A byte has bit 7 set. -11 image, then A, NULL.
VResult VMaskBadAreas(int32_t width, int32_t height, VImage2D image, const VImage2D a);
