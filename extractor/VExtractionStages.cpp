/*
 * Turns a grey fingerprint image into a record of singular points, minutiae and a quality value,
 * and leaves a binary or skeleton image in the caller's buffer. Two stages share two pixel-sized
 * buffers: the first ends with orientations in a, bit 7 marking bad areas, and coherences in b;
 * the second reads them while it overwrites i step by step, so the order of the stages is fixed.
 * Steps that can fail are chained through result, so an error skips the later ones but still
 * reaches the releases. For a record flagged as inverted, the negative image is traced too, and
 * minutiae can be exchanged between both sub-records by type.
 */
#include "extractor/VExtractionStages.h"

#include "core/VError.h"
#include "core/VList.h"
#include "extractor/VBadMinutiaeRemove.h"
#include "extractor/VBinarization.h"
#include "extractor/VBlockOrientations.h"
#include "extractor/VEdgeCorrection.h"
#include "extractor/VEyesElimination.h"
#include "extractor/VMinutiaeDetect.h"
#include "extractor/VOrientationField.h"
#include "extractor/VOrientedSmoothing.h"
#include "extractor/VRecordG.h"
#include "extractor/VSingularPoints.h"
#include "extractor/VSkeletonTrace.h"
#include "extractor/VSkeletonize.h"
#include "extractor/VSmoothing.h"

namespace {

// Removes the bad minutiae of one sub-record and keeps at most maxMinutiaCount of the rest.
VResult FilterMinutiae(int32_t width, int32_t height, const VImage2D a, VSubRecord* subRecord,
                       int32_t maxMinutiaCount, const VExtractorParams* p, int32_t maxX,
                       int32_t maxY) {
    // Bad minutiae are removed before the limit is applied, so that they do not take places from
    // the ones that stay.
    const VResult result =
        VBadMinutiaeRemove(width, height, a, subRecord, p->BadMinutiaeDistance, p->BadMinutiaeCount,
                           p->BadMinutiaeTwoDistance, p->BadMinutiaeEdgeDistance, maxX, maxY);
    if (V_FAILED(result)) {
        return result;
    }
    // The limit keeps the first entries in list order; a negative one empties the list.
    if (subRecord->Minutiae.Count > maxMinutiaCount) {
        subRecord->Minutiae.Count = maxMinutiaCount < 0 ? 0 : maxMinutiaCount;
    }
    return V_OK;
}

// The first binarization of stage B and each one after an orientation filtering round.
VResult Binarize(int32_t width, int32_t height, VImage2D i, const VImage2D g,
                 const VExtractorParams* p) {
    // The image g is filled only when UseGImage is set, so the plain branch must not depend on it.
    // Both branches binarize i in place, which destroys its grey levels.
    if (p->UseGImage != 0) {
        return VBinarizeWithGImage(width, height, i, g, p->BinarizationThreshold1,
                                   p->BinarizationThreshold2, p->BinarizationWindow1,
                                   p->BinarizationWindow2, p->BinarizationWindow3);
    }
    return VBinarize(width, height, i, p->BinarizationWindow2);
}

// Shortens a list by lowering Count only; the items and their storage are left alone. With Count
// 5, a max of 3 gives 3, a max of -1 gives 0, and a max of 5 or more changes nothing.
template <class T>
void CutCount(VList<T>& list, int32_t max) {
    if (list.Count > max) {
        list.Count = max < 0 ? 0 : max;
    }
}

} // namespace

// Owns the two shared buffers and runs both stages on them. The caller's image i is working
// storage for both stages, so its grey levels are lost; on success it holds the binary image or,
// if returnSkeleton is set, the skeleton, with bad areas masked.
VResult VExtractFeatures(int32_t width, int32_t height, VImage2D i, uint32_t returnSkeleton,
                         VRecord* record, uint32_t extractSingularPoints, int32_t maxMinutiaCount,
                         int32_t maxCoreCount, int32_t maxDeltaCount, int32_t maxDoubleCoreCount,
                         const VExtractorParams* params, int32_t maxX, int32_t maxY,
                         int32_t extractMinutiaType) {
    VErrorClear();
    // Both pointers start as null because the releases at the end are reached even when an
    // allocation has failed.
    VImage2D a = nullptr;
    VImage2D b = nullptr;
    VResult result = VImage2DAlloc(width, height, &a);
    if (V_SUCCEEDED(result)) {
        result = VImage2DAlloc(width, height, &b);
    }
    if (V_SUCCEEDED(result)) {
        result = VExtractOrientationStage(width, height, i, a, b, record, extractSingularPoints,
                                          maxCoreCount, maxDeltaCount, maxDoubleCoreCount, params,
                                          maxX, maxY);
    }
    if (V_SUCCEEDED(result)) {
        // Without per-minutia qualities the coherences are of no further use; the pointer is
        // cleared so that the release below does not free them a second time.
        if ((record->MinutiaFields & kVMinutiaFieldQuality) == 0) {
            VImage2DFree(b, height);
            b = nullptr;
        }
        // b may be null here. The same field flag makes VExtractSkeletonMinutiae hand a null
        // quality image to VMinutiaeDetect, so the two tests of kVMinutiaFieldQuality must stay in
        // agreement.
        result = VExtractMinutiaeStage(width, height, i, a, b, returnSkeleton, record,
                                       maxMinutiaCount, params, maxX, maxY, extractMinutiaType);
    }
    VImage2DFree(a, height);
    VImage2DFree(b, height);
    return result;
}

// The buffers change their meaning on the way: a begins as a grey copy of i and ends as the
// orientations, while b first takes the smoothed image and ends as the coherences. Each step
// relies on what the one before it left there, so they cannot be reordered freely.
VResult VExtractOrientationStage(int32_t width, int32_t height, VImage2D i, VImage2D a, VImage2D b,
                                 VRecord* record, uint32_t extractSingularPoints,
                                 int32_t maxCoreCount, int32_t maxDeltaCount,
                                 int32_t maxDoubleCoreCount, const VExtractorParams* params,
                                 int32_t maxX, int32_t maxY) {
    VErrorClear();
    const VExtractorParams* p = params;
    // The correction has to come before the copy into a, so that i and a both start from the
    // corrected margins. It allocates everything it needs before it writes a pixel, which is why a
    // failure cannot leave i half corrected.
    if (p->UareU4KTweaks != 0) {
        // Out of memory leaves I as it was; the stage goes on without the correction.
        (void)VUareU4KEdgesCorrect(width, height, i, p->UareU4KEdgesMinWhite, p->UareU4KEdgesWindow,
                                   p->UareU4KEdgesPercent, p->UareU4KEdgesSmoothWindow);
        // Clears the error of the ignored call, so that it is not left standing beside a
        // successful result.
        VErrorClear();
    }
    VResult result = VImage2DCopy(a, i, width, height);
    if (V_SUCCEEDED(result)) {
        result = VBoxSmooth(width, height, a, p->NormalizationSmoothingWindow);
    }
    if (V_SUCCEEDED(result)) {
        result = VNormalize(width, height, i, a, p->NormalizationWindow);
    }
    // This method has allocated nothing of its own yet, so it can return directly; from here on,
    // failures must run down to the releases.
    if (V_FAILED(result)) {
        return result;
    }
    VSmooth3x3(width, height, a, b);

    int32_t blockWidth = 0;
    int32_t blockHeight = 0;
    VGetBlockGridSize(width, height, &blockWidth, &blockHeight);
    VImage2D o = nullptr;
    VImage2D c = nullptr;
    VBlockedFeatures* features = nullptr;
    // The block grid serves only the search for singular points; the minutiae later use the
    // orientations per pixel.
    result = VImage2DAlloc(blockWidth, blockHeight, &o);
    if (V_SUCCEEDED(result)) {
        result = VImage2DAlloc(blockWidth, blockHeight, &c);
    }
    if (V_SUCCEEDED(result)) {
        result = VBlockedFeaturesCreate(&features);
    }
    if (V_SUCCEEDED(result)) {
        result = VBlockOrientations(width, height, b, blockWidth, blockHeight, o, c,
                                    p->OrientsMinModule);
    }
    if (V_SUCCEEDED(result)) {
        // The search receives o but not c, so whatever the coherences say about bad blocks has to
        // be marked in o before it starts.
        VBadBlocksMark(blockWidth, blockHeight, o, c, p->BadAreaMinCoherence);
        result = VSingularPointsDetect(blockWidth, blockHeight, o, features);
    }
    // Released on success and failure alike, as nothing after the search needs the block images.
    // The features live on until their points are in the record.
    VImage2DFree(o, blockHeight);
    VImage2DFree(c, blockHeight);
    if (V_SUCCEEDED(result)) {
        result = VOrientationField(width, height, b, a, p->OrientsWindow, p->OrientsMinModule);
    }
    if (V_SUCCEEDED(result)) {
        // The points were found on the block grid, but are written to the record with the help of
        // the orientations per pixel, so this has to wait for VOrientationField.
        result = VSingularPointsToRecord(width, height, a, features, record, p->SPCurvatureWindow,
                                         p->SPDirectionRadius, maxX, maxY);
    }
    if (V_SUCCEEDED(result)) {
        // Before the bad-area marking: without singular points no pixel is spared near them.
        if (extractSingularPoints != 0) {
            // Points beyond a limit are dropped here too, so they spare no pixels in the marking
            // below either.
            CutCount(record->Cores, maxCoreCount);
            CutCount(record->Deltas, maxDeltaCount);
            CutCount(record->DoubleCores, maxDoubleCoreCount);
        } else {
            record->Cores.Count = 0;
            record->Deltas.Count = 0;
            record->DoubleCores.Count = 0;
        }
        result =
            VBadAreasAndQuality(width, height, a, b, record, p->BadAreaWindow,
                                p->BadAreaMinCoherence, p->BadAreaSPDistance, &record->Quality);
    }
    VBlockedFeaturesFree(features);
    return result;
}

// Works on i in place, from grey to binary, and splits it into r and its negative v, which are
// cleaned and thinned separately. The orientations in a must already carry the bad-area bit,
// because the last step masks by it.
VResult VExtractMinutiaeStage(int32_t width, int32_t height, VImage2D i, const VImage2D a,
                              const VImage2D quality, uint32_t returnSkeleton, VRecord* record,
                              int32_t maxMinutiaCount, const VExtractorParams* params, int32_t maxX,
                              int32_t maxY, int32_t extractMinutiaType) {
    VErrorClear();
    const VExtractorParams* p = params;
    VImage2D r = nullptr;
    VImage2D g = nullptr;
    VImage2D v = nullptr;
    VResult result = VImage2DAlloc(width, height, &r);
    if (V_SUCCEEDED(result)) {
        result = VImage2DAlloc(width, height, &g);
    }
    if (V_SUCCEEDED(result)) {
        result = VImage2DAlloc(width, height, &v);
    }
    if (V_SUCCEEDED(result)) {
        result = VOrientedSmoothing(width, height, i, a);
    }
    // Must run while i is still grey, since Binarize overwrites it. g first receives the local
    // means and is then turned into its final content in place.
    if (V_SUCCEEDED(result) && p->UseGImage != 0) {
        result =
            VGImageLocalMeans(width, height, i, g, p->BinarizationWindow1, p->BinarizationWindow3);
        if (V_SUCCEEDED(result)) {
            result = VGImageCompute(width, height, g, a, p->GImageWindow);
        }
        if (V_SUCCEEDED(result)) {
            // Integer division: a setting of 4 or 5 both give 2.
            result = VBoxSmooth(width, height, g, p->GImageSmoothingWindow / 2);
        }
    }
    if (V_SUCCEEDED(result)) {
        result = Binarize(width, height, i, g, p);
    }
    // The filtering changes i, so it is binarized once more after all the iterations. The same g
    // is used again; it could not be computed anew, because the grey levels are gone.
    if (V_SUCCEEDED(result) && p->OrientFilteringIterations != 0) {
        result = VOrientationFiltering(width, height, i, p->OrientFilteringWindow,
                                       p->OrientFilteringIterations);
        if (V_SUCCEEDED(result)) {
            result = Binarize(width, height, i, g, p);
        }
    }
    if (V_SUCCEEDED(result)) {
        // The negative is taken before either image is cleaned, so v is cleaned in its own right
        // and is not merely the negative of the cleaned r.
        VBinarySmooth(width, height, i, r);
        result = VImage2DInvert(r, v, width, height);
    }
    if (V_SUCCEEDED(result)) {
        result = VBinaryImageClean(width, height, r);
    }
    if (V_SUCCEEDED(result)) {
        result = VBinaryImageClean(width, height, v);
    }
    if (V_SUCCEEDED(result)) {
        // The cleaned binary image is what the record G reads and, unless the skeleton is
        // asked for, what the caller gets back.
        result = VImage2DCopy(i, r, width, height);
    }
    // Null when nothing has filled g, so that its content is not mistaken for values.
    // VExtractSkeletonMinutiae also withholds it when the record has no field for it.
    const VImage2D gForMinutiae = p->UseGImage != 0 ? g : nullptr;
    // Type 0 means no separation by type, so each sub-record is filtered as soon as it is
    // detected. For other types the filter waits until after the exchange, which changes what each
    // list holds.
    const uint32_t filter = extractMinutiaType == 0;
    if (V_SUCCEEDED(result)) {
        record->G = VComputeG(width, height, i, a);
        result =
            VExtractSkeletonMinutiae(width, height, r, a, quality, gForMinutiae, record,
                                     &record->SubRecord, maxMinutiaCount, p, maxX, maxY, 0, filter);
    }
    if (V_SUCCEEDED(result)) {
        // The inverted pass thins v, not r, so r still holds the main skeleton afterwards. Types
        // are swapped during this pass and thus before the separation, which compares the swapped
        // values.
        if ((record->Flags & kVRecordFlagInverted) != 0) {
            result = VExtractSkeletonMinutiae(
                width, height, v, a, quality, gForMinutiae, record, &record->InvertedSubRecord,
                maxMinutiaCount, p, maxX, maxY, p->DoNotInvertInvertedMinutiaTypes == 0, filter);
            if (V_SUCCEEDED(result) && extractMinutiaType != 0) {
                result = VSeparateMinutiaeByType(width, height, a, &record->SubRecord,
                                                 &record->InvertedSubRecord, extractMinutiaType,
                                                 maxMinutiaCount, p, maxX, maxY);
            }
        } else if (extractMinutiaType != 0) {
            // There is no second list to exchange with, so only the postponed filter is made up
            // for.
            result = FilterMinutiae(width, height, a, &record->SubRecord, maxMinutiaCount, p, maxX,
                                    maxY);
        }
    }
    // By now r has been thinned in place, so this copy replaces the cleaned binary image in i with
    // the main skeleton.
    if (V_SUCCEEDED(result) && returnSkeleton != 0) {
        result = VImage2DCopy(i, r, width, height);
    }
    if (V_SUCCEEDED(result)) {
        // Has to be last: the copy of the skeleton above would wipe out the mask.
        result = VMaskBadAreas(width, height, i, a);
    }
    VImage2DFree(r, height);
    VImage2DFree(g, height);
    VImage2DFree(v, height);
    return result;
}

// Thins binary in place and repairs the skeleton before detecting minutiae on it, so the caller's
// binary image is gone afterwards. Which optional inputs reach VMinutiaeDetect depends on the
// record's fields: quality and g become null and the curvature window becomes -1 when their field
// is absent.
VResult VExtractSkeletonMinutiae(int32_t width, int32_t height, VImage2D binary, const VImage2D a,
                                 const VImage2D quality, const VImage2D g, const VRecord* record,
                                 VSubRecord* subRecord, int32_t maxMinutiaCount,
                                 const VExtractorParams* params, int32_t maxX, int32_t maxY,
                                 uint32_t swapTypes, uint32_t filter) {
    VErrorClear();
    const VExtractorParams* p = params;
    // The cast makes a negative limit a very large one: -1 becomes 4294967295.
    VResult result =
        VSkeletonize(width, height, binary, static_cast<uint32_t>(p->SkeletonizationMaxIterations));
    if (V_SUCCEEDED(result)) {
        result = VLinesElimination(width, height, binary, a, p->LinesEliminationTraceLength,
                                   p->LinesEliminationMinLength, p->TraceCorrectLength,
                                   p->LinesEliminationWindow, p->LinesEliminationDirDiff);
    }
    if (V_FAILED(result)) {
        return result;
    }
    VEyesElimination(width, height, binary, a, p->EyesEliminationTraceLength,
                     p->EyesEliminationDir1, p->EyesEliminationDir2, p->EyesEliminationDir3,
                     p->EyesEliminationDir4, p->EyesEliminationDir5, p->EyesEliminationLength1,
                     p->EyesEliminationLength2, p->EyesEliminationLength3,
                     p->EyesEliminationLengthT, p->EyesEliminationDirDiff);
    const uint32_t fields = record->MinutiaFields;
    result = VMinutiaeDetect(
        width, height, binary, a, (fields & kVMinutiaFieldQuality) != 0 ? quality : nullptr,
        (fields & kVMinutiaFieldG) != 0 ? g : nullptr, subRecord, p->LineTraceLength,
        p->EndMinLength, p->BranchMinLength, p->TraceCorrectLength, p->UseBranchHeuristics,
        p->MinutiaQualityWindow,
        (fields & kVMinutiaFieldCurvature) != 0 ? p->MinutiaCurvatureWindow : -1);
    if (V_SUCCEEDED(result) && filter != 0) {
        result = FilterMinutiae(width, height, a, subRecord, maxMinutiaCount, p, maxX, maxY);
    }
    if (V_SUCCEEDED(result) && swapTypes != 0) {
        // An end of a ridge in the negative image corresponds to a bifurcation in the original and
        // the reverse. The new type is chosen in a single expression from the old one; two
        // separate tests in a row would turn the first change back. Other types stay as they are.
        for (int32_t k = 0; k < subRecord->Minutiae.Count; ++k) {
            int32_t& type = subRecord->Minutiae.Items[k].Type;
            type = type == V_MINUTIA_TYPE_END           ? V_MINUTIA_TYPE_BIFURCATION
                   : type == V_MINUTIA_TYPE_BIFURCATION ? V_MINUTIA_TYPE_END
                                                        : type;
        }
    }
    return result;
}

// Makes up for the filter that VExtractMinutiaeStage postponed. It runs on both lists after the
// exchange, since minutiae from the two images now stand side by side, and maxMinutiaCount applies
// to each list separately.
VResult VSeparateMinutiaeByType(int32_t width, int32_t height, const VImage2D a,
                                VSubRecord* mainSubRecord, VSubRecord* invertedSubRecord,
                                int32_t type, int32_t maxMinutiaCount,
                                const VExtractorParams* params, int32_t maxX, int32_t maxY) {
    VErrorClear();
    VResult result = VExchangeMinutiaeByType(mainSubRecord, invertedSubRecord, type);
    if (V_SUCCEEDED(result)) {
        result =
            FilterMinutiae(width, height, a, mainSubRecord, maxMinutiaCount, params, maxX, maxY);
    }
    if (V_SUCCEEDED(result)) {
        result = FilterMinutiae(width, height, a, invertedSubRecord, maxMinutiaCount, params, maxX,
                                maxY);
    }
    return result;
}

namespace {

// Keeps, in order, the first n minutiae of the given type and everything from index n on.
void KeepTypeAndAppended(VSubRecord* subRecord, int32_t n, int32_t type) {
    // Compacts in place: kept never exceeds k, so an item is not overwritten before it has been
    // read. n must be the count from before the appending, as the index alone tells received
    // minutiae from old ones.
    VMinutia* items = subRecord->Minutiae.Items;
    int32_t kept = 0;
    for (int32_t k = 0; k < subRecord->Minutiae.Count; ++k) {
        if (k >= n || items[k].Type == type) {
            items[kept++] = items[k];
        }
    }
    subRecord->Minutiae.Count = kept;
}

} // namespace

// Each list keeps its own minutiae of the given type and receives the other's remaining ones. With
// type E, main E B E and inverted B E grow to E B E B and B E B, and end as E E B and E B. If an
// append fails, nothing has been removed yet, so some minutiae may stand in both lists.
VResult VExchangeMinutiaeByType(VSubRecord* mainSubRecord, VSubRecord* invertedSubRecord,
                                int32_t type) {
    VErrorClear();
    // Both counts are taken before anything is appended; otherwise the second loop would send the
    // minutiae just received back to the main list.
    const int32_t nMain = mainSubRecord->Minutiae.Count;
    const int32_t nInv = invertedSubRecord->Minutiae.Count;
    // The two lists are distinct, so appending to one never moves the items of the other.
    for (int32_t k = 0; k < nMain; ++k) {
        if (mainSubRecord->Minutiae.Items[k].Type != type) {
            const VResult result =
                VListAdd(invertedSubRecord->Minutiae, mainSubRecord->Minutiae.Items[k],
                         u"(pInvertedSubRecord->Minutiae).Count is less than zero");
            if (V_FAILED(result)) {
                return result;
            }
        }
    }
    for (int32_t k = 0; k < nInv; ++k) {
        if (invertedSubRecord->Minutiae.Items[k].Type != type) {
            const VResult result =
                VListAdd(mainSubRecord->Minutiae, invertedSubRecord->Minutiae.Items[k],
                         u"(pSubRecord->Minutiae).Count is less than zero");
            if (V_FAILED(result)) {
                return result;
            }
        }
    }
    KeepTypeAndAppended(mainSubRecord, nMain, type);
    KeepTypeAndAppended(invertedSubRecord, nInv, type);
    return V_OK;
}

// Sets each pixel whose orientation has bit 7 to 255 and leaves the others unchanged. For an
// orientation of 0x85 the shift gives 1, its negation cast to a byte gives 0xFF, and the OR yields
// 255; for 0x05 the mask is 0.
VResult VMaskBadAreas(int32_t width, int32_t height, VImage2D image, const VImage2D a) {
    VErrorClear();
    if (image == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    if (a == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = image[y];
        const uint8_t* orientations = a[y];
        for (int32_t x = 0; x < width; ++x) {
            // Bit 7 spread to a whole-byte mask: no branch in the row loop.
            row[x] |= static_cast<uint8_t>(-static_cast<int32_t>(orientations[x] >> 7));
        }
    }
    return V_OK;
}
