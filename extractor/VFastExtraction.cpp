#include "extractor/VFastExtraction.h"

#include "core/VError.h"
#include "core/VMemory.h"
#include "extractor/VExtractionStages.h"
#include "extractor/VExtractorExtract.h"
#include "extractor/VExtractorQuality.h"
#include "extractor/VGeometry.h"

#include <orvella/VRecords.h>

#include <initializer_list>

#include <cstring>

namespace {

// Where the fast extraction's processing image lies: the crop window in the caller's image,
// the feature bounds, and the processing image's origin and size.
struct VFastExtractionGeometry {
    int32_t CropX;
    int32_t CropY;
    int32_t CropWidth;
    int32_t CropHeight;
    int32_t MaxX;
    int32_t MaxY;
    int32_t OffsetX;
    int32_t OffsetY;
    int32_t Width;
    int32_t Height;
};

// The window [start, start + size) centred on centre and shifted into 0..limit.
void PlaceWindow(int32_t centre, int32_t size, int32_t limit, int32_t* pStart, int32_t* pEnd) {
    // With limit 100 and size 40, centre 10 gives start -10, moved to 0, so the window is 0..40.
    // Centre 95 gives 75..115, which the overrun of 15 moves back to 60..100.
    int32_t start = centre - size / 2;
    if (start < 0) {
        start = 0;
    }
    int32_t end = start + size;
    if (end > limit) {
        start -= end - limit;
        end = limit;
        // Reached when size exceeds limit: size 120 in limit 100 ends as 0..100. The window is
        // then shorter than asked, so callers must take its size from end - start and not from
        // size.
        if (start < 0) {
            start = 0;
        }
    }
    *pStart = start;
    *pEnd = end;
}

// Copies the window [x0, x0 + w) x [y0, y0 + h) of source into a new w x h image.
VResult CopyWindow(const VImage2D source, int32_t x0, int32_t y0, int32_t w, int32_t h,
                   VImage2D* pTarget) {
    // The target pointer is written only on success, so a caller that starts with a null pointer
    // still has null after a failed allocation. On success the caller owns the copy and must free
    // it with h rows.
    VImage2D target = nullptr;
    const VResult result = VImage2DAlloc(w, h, &target);
    if (V_FAILED(result)) {
        return result;
    }
    for (int32_t j = 0; j < h; ++j) {
        std::memcpy(target[j], source[y0 + j] + x0, static_cast<size_t>(w));
    }
    *pTarget = target;
    return V_OK;
}

// The window's size at processing resolution: FastExtractWidthP x FastExtractHeightP percent
// of the image, rounded, and at least the 16 pixels each way the stages need, whatever share
// of the image is asked for.
void FastWindowSize(const VExtractorParams* params, int32_t W, int32_t H, int32_t* winW,
                    int32_t* winH) {
    *winW = static_cast<int32_t>((static_cast<int64_t>(params->FastExtractWidthP) * W + 50) / 100);
    *winH = static_cast<int32_t>((static_cast<int64_t>(params->FastExtractHeightP) * H + 50) / 100);
    *winW = *winW < 16 ? 16 : *winW;
    *winH = *winH < 16 ? 16 : *winH;
}

// A new state holding a copy of the processing image as stage A leaves it, stage A's
// orientations and (when the record keeps qualities) coherence, and a clone of the record with
// stage A's header and singular points. The caller's image and record get the same stage A.
VResult CreateStateWithStageA(const VFastExtractionGeometry& g, VImage2D image, VRecord* record,
                              uint32_t extractSingularPoints, int32_t maxCoreCount,
                              int32_t maxDeltaCount, int32_t maxDoubleCoreCount,
                              const VExtractorParams* params, VFastExtractionState** pState) {
    VFastExtractionState* state = nullptr;
    VResult result = VCAllocArray(1, &state);
    if (V_FAILED(result)) {
        return result;
    }
    const int32_t W = g.Width;
    const int32_t H = g.Height;
    state->CropX = g.CropX;
    state->CropY = g.CropY;
    state->CropWidth = g.CropWidth;
    state->CropHeight = g.CropHeight;
    state->MaxY = g.MaxY;
    state->MaxX = g.MaxX;
    state->OffsetX = g.OffsetX;
    state->OffsetY = g.OffsetY;
    state->Width = W;
    state->Height = H;
    result = VImage2DAlloc(W, H, &state->Image);
    if (V_SUCCEEDED(result)) {
        result = VImage2DCopy(state->Image, image, W, H);
    }
    if (V_SUCCEEDED(result)) {
        result = VImage2DAlloc(W, H, &state->Orientations);
    }
    if (V_SUCCEEDED(result)) {
        result = VImage2DAlloc(W, H, &state->Qualities);
    }
    if (V_SUCCEEDED(result)) {
        result =
            VExtractOrientationStage(W, H, state->Image, state->Orientations, state->Qualities,
                                     record, extractSingularPoints, maxCoreCount, maxDeltaCount,
                                     maxDoubleCoreCount, params, g.MaxX, g.MaxY);
    }
    if (V_SUCCEEDED(result)) {
        if ((record->MinutiaFields & kVMinutiaFieldQuality) == 0) {
            VImage2DFree(state->Qualities, H);
            state->Qualities = nullptr;
        }
        result = VRecordClone(record, &state->Record);
    }
    if (V_FAILED(result)) {
        VFastExtractionStateFree(state);
        return result;
    }
    *pState = state;
    return V_OK;
}

// The centre of mass of the good area (orientations without the bad bit), rounded; 0, 0 when
// there is none.
void GoodAreaCentre(const VImage2D orientations, int32_t W, int32_t H, int32_t* cx, int32_t* cy) {
    int64_t n = 0, sumX = 0, sumY = 0;
    for (int32_t y = 0; y < H; ++y) {
        const uint8_t* row = orientations[y];
        int64_t rowCount = 0;
        for (int32_t x = 0; x < W; ++x) {
            const int32_t good = (row[x] >> 7) ^ 1;
            rowCount += good;
            sumX += good * x;
        }
        n += rowCount;
        sumY += rowCount * y;
    }
    *cx = n == 0 ? 0 : static_cast<int32_t>((n + 2 * sumX) / (2 * n));
    *cy = n == 0 ? 0 : static_cast<int32_t>((n + 2 * sumY) / (2 * n));
}

// The minutiae were found in window coordinates; the singular points come from the whole
// image and are in its coordinates already.
void ShiftMinutiae(VRecord* record, int32_t x0, int32_t y0) {
    for (VSubRecord* sub : {&record->SubRecord, &record->InvertedSubRecord}) {
        for (int32_t k = 0; k < sub->Minutiae.Count; ++k) {
            sub->Minutiae.Items[k].X = static_cast<uint16_t>(sub->Minutiae.Items[k].X + x0);
            sub->Minutiae.Items[k].Y = static_cast<uint16_t>(sub->Minutiae.Items[k].Y + y0);
        }
    }
}

// The W x H image becomes the window's processed image at [x0, x1) x [y0, y1), white around.
void PlaceWindowImage(VImage2D image, int32_t W, int32_t H, const VImage2D windowImage, int32_t x0,
                      int32_t y0, int32_t x1, int32_t y1) {
    for (int32_t y = 0; y < H; ++y) {
        uint8_t* row = image[y];
        if (y < y0 || y >= y1) {
            std::memset(row, 255, static_cast<size_t>(W));
            continue;
        }
        std::memset(row, 255, static_cast<size_t>(x0));
        std::memcpy(row + x0, windowImage[y - y0], static_cast<size_t>(x1 - x0));
        std::memset(row + x1, 255, static_cast<size_t>(W - x1));
    }
}

// Stage B on the window [x0, x1) x [y0, y1) of the state's stage-A images, into record and
// image.
VResult ExtractWindowMinutiae(const VFastExtractionState* state, int32_t x0, int32_t y0, int32_t x1,
                              int32_t y1, VImage2D image, uint32_t returnSkeleton, VRecord* record,
                              int32_t maxMinutiaCount, const VExtractorParams* params,
                              int32_t extractMinutiaType) {
    const int32_t ww = x1 - x0;
    const int32_t wh = y1 - y0;
    VImage2D windowImage = nullptr;
    VImage2D windowOrientations = nullptr;
    VImage2D windowQualities = nullptr;
    VResult result = CopyWindow(state->Image, x0, y0, ww, wh, &windowImage);
    if (V_SUCCEEDED(result)) {
        result = CopyWindow(state->Orientations, x0, y0, ww, wh, &windowOrientations);
    }
    if (V_SUCCEEDED(result) && state->Qualities != nullptr) {
        result = CopyWindow(state->Qualities, x0, y0, ww, wh, &windowQualities);
    }
    if (V_SUCCEEDED(result)) {
        result = VExtractMinutiaeStage(ww, wh, windowImage, windowOrientations, windowQualities,
                                       returnSkeleton, record, maxMinutiaCount, params,
                                       state->MaxX - x0, state->MaxY - y0, extractMinutiaType);
    }
    if (V_SUCCEEDED(result)) {
        ShiftMinutiae(record, x0, y0);
        PlaceWindowImage(image, state->Width, state->Height, windowImage, x0, y0, x1, y1);
    }
    VImage2DFree(windowImage, wh);
    VImage2DFree(windowOrientations, wh);
    VImage2DFree(windowQualities, wh);
    return result;
}

} // namespace

VResult VExtractFeaturesFast(int32_t offsetX, int32_t offsetY, int32_t W, int32_t H, VImage2D image,
                             uint32_t returnSkeleton, VRecord* record,
                             uint32_t extractSingularPoints, int32_t maxMinutiaCount,
                             int32_t maxCoreCount, int32_t maxDeltaCount,
                             int32_t maxDoubleCoreCount, const VExtractorParams* params,
                             int32_t maxX, int32_t maxY, int32_t extractMinutiaType, int32_t cropX,
                             int32_t cropY, int32_t cropW, int32_t cropH, VExtractor* extractor) {
    VErrorClear();
    int32_t winW = 0, winH = 0;
    FastWindowSize(params, W, H, &winW, &winH);
    const VFastExtractionGeometry geometry{cropX, cropY,   cropW,   cropH, maxX,
                                           maxY,  offsetX, offsetY, W,     H};
    VFastExtractionState* state = nullptr;
    VResult result =
        CreateStateWithStageA(geometry, image, record, extractSingularPoints, maxCoreCount,
                              maxDeltaCount, maxDoubleCoreCount, params, &state);
    if (V_FAILED(result)) {
        return result;
    }
    int32_t cx = 0, cy = 0;
    GoodAreaCentre(state->Orientations, W, H, &cx, &cy);
    int32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    PlaceWindow(cx, winW, W, &x0, &x1);
    PlaceWindow(cy, winH, H, &y0, &y1);
    result = ExtractWindowMinutiae(state, x0, y0, x1, y1, image, returnSkeleton, record,
                                   maxMinutiaCount, params, extractMinutiaType);
    if (V_FAILED(result)) {
        VFastExtractionStateFree(state);
        return result;
    }
    extractor->FastState = state;
    return V_OK;
}

// Compares size and resolution only, not pixel content. A state whose record has already been
// handed out has a null Record and matches nothing.
int VFastExtractionStateMatches(const VFastExtractionState* state, int32_t width, int32_t height,
                                uint16_t horzRes, uint16_t vertRes) {
    const VRecord* r = state->Record;
    return r != nullptr && r->Width == width && r->Height == height &&
                   r->HorzResolution == horzRes && r->VertResolution == vertRes
               ? 1
               : 0;
}

// Runs the minutiae stage on the full image, starting from the orientations and singular points of
// the quick pass. Outputs are written only on success. The caller then owns the record, while the
// returned image still belongs to the state and is valid only until the state is freed.
VResult VExtractFeaturesComplete(VFastExtractionState* state, uint32_t returnSkeleton,
                                 int32_t maxMinutiaCount, const VExtractorParams* params,
                                 int32_t extractMinutiaType, int32_t* cropX, int32_t* cropY,
                                 int32_t* cropW, int32_t* cropH, int32_t* offsetX, int32_t* offsetY,
                                 int32_t* width, int32_t* height, VImage2D* image,
                                 VRecord** record) {
    VErrorClear();
    const int32_t W = state->Width;
    const int32_t H = state->Height;
    // Stage B binarizes its image and fills its record: on a copy and a clone, a failure
    // leaves the state fit for a retry.
    VImage2D working = nullptr;
    VRecord* completed = nullptr;
    VResult result = VImage2DAlloc(W, H, &working);
    if (V_SUCCEEDED(result)) {
        result = VImage2DCopy(working, state->Image, W, H);
    }
    if (V_SUCCEEDED(result)) {
        result = VRecordClone(state->Record, &completed);
    }
    if (V_SUCCEEDED(result)) {
        result = VExtractMinutiaeStage(W, H, working, state->Orientations, state->Qualities,
                                       returnSkeleton, completed, maxMinutiaCount, params,
                                       state->MaxX, state->MaxY, extractMinutiaType);
    }
    if (V_FAILED(result)) {
        VImage2DFree(working, H);
        VRecordFree(completed);
        return result;
    }
    VImage2DFree(state->Image, H);
    state->Image = working;
    VRecordFree(state->Record);
    // Ownership of the completed record goes to the caller, so the state must not keep a pointer
    // that its own release could free.
    state->Record = nullptr;
    *cropX = state->CropX;
    *cropY = state->CropY;
    *cropW = state->CropWidth;
    *cropH = state->CropHeight;
    *offsetX = state->OffsetX;
    *offsetY = state->OffsetY;
    *width = W;
    *height = H;
    *image = working;
    *record = completed;
    return V_OK;
}

// Completes the pending quick pass, rescales the record, optionally writes the image into pixels
// and applies the quality threshold. A null pixels means that no image is wanted, and the size,
// resolution and stride are then not checked.
VResult VExtractorCompleteFastToRecord(VExtractor* extractor, int32_t width, int32_t height,
                                       uint32_t stride, uint16_t horzRes, uint16_t vertRes,
                                       uint8_t* pixels, VRecord** record) {
    VErrorClear();
    if (extractor == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    VFastExtractionState* state = extractor->FastState;
    if (state == nullptr) {
        return VErrorFail(V_E_INVALID_OPERATION);
    }
    // The returned image is written row by row with this stride: a stride below the width
    // would run past the caller's last row.
    if (pixels != nullptr &&
        (VFastExtractionStateMatches(state, width, height, horzRes, vertRes) == 0 ||
         stride < static_cast<uint32_t>(width))) {
        return VErrorFail(V_E_ARGUMENT);
    }
    const VExtractor& e = *extractor;
    int32_t x = 0, y = 0, w = 0, h = 0, offsetX = 0, offsetY = 0, W = 0, H = 0;
    VImage2D image = nullptr;
    VRecord* completed = nullptr;
    VResult result = VExtractFeaturesComplete(state, e.ReturnedImage == 2, e.MaxMinutiaCount,
                                              &e.Params, e.ExtractMinutiaType, &x, &y, &w, &h,
                                              &offsetX, &offsetY, &W, &H, &image, &completed);
    // The state stays attached here, so the caller may try again or release it.
    if (V_FAILED(result)) {
        return result;
    }
    VRecordRescale(completed, offsetX, offsetY, e.ProcHorzResolution, e.ProcVertResolution);
    // The image belongs to the state, so it has to be placed before the state is freed below.
    if (pixels != nullptr && e.ReturnedImage != 0) {
        VPlaceImage(W, H, image, x, y, w, h, width, height, static_cast<int32_t>(stride), pixels,
                    255);
    }
    if (e.UseQuality != 0) {
        result = VExtractorComputeQuality(extractor, completed);
    }
    // A record under the threshold is not an error: the call returns V_OK with a null record. The
    // threshold is compared even when UseQuality is 0, with the quality the record already
    // carries.
    if (V_FAILED(result) || completed->Quality < e.QualityThreshold) {
        VRecordFree(completed);
        completed = nullptr;
    }
    // From this point the state is gone whatever the quality step returned, and another completing
    // call gets V_E_INVALID_OPERATION until a new quick pass has run.
    VFastExtractionStateFree(state);
    extractor->FastState = nullptr;
    if (V_SUCCEEDED(result)) {
        *record = completed;
    }
    return result;
}

VResult VExtractorCompleteFastToMemory(VExtractor* extractor, int32_t width, int32_t height,
                                       uint32_t stride, uint16_t horzRes, uint16_t vertRes,
                                       uint8_t* pixels, uint8_t* buffer, uint32_t bufferSize,
                                       uint32_t* size) {
    VErrorClear();
    if (extractor == nullptr || buffer == nullptr || size == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    VRecord* record = nullptr;
    VResult result = VExtractorCompleteFastToRecord(extractor, width, height, stride, horzRes,
                                                    vertRes, pixels, &record);
    if (V_FAILED(result)) {
        return result;
    }
    uint32_t length = 0;
    // A null record means it was rejected for its quality; the call then succeeds with a size of
    // 0. *size is written only on success.
    if (record != nullptr) {
        result = VRecordSaveToMemory(record, buffer, bufferSize, 0, &length);
        VRecordFree(record);
        if (V_FAILED(result)) {
            return result;
        }
    }
    *size = length;
    return V_OK;
}

VResult VExtractorCompleteFast(VExtractor* extractor, VImage* image, void* buffer,
                               uint32_t bufferSize, uint32_t* size) {
    VErrorClear();
    int32_t width = 0, height = 0;
    uint32_t stride = 0;
    uint16_t horzRes = 0, vertRes = 0;
    uint8_t* pixels = nullptr;
    if (image != nullptr) {
        if (VExtractorCheckImage(image) == 0) {
            return VErrorFail(V_E_ARGUMENT);
        }
        width = static_cast<int32_t>(image->Width);
        height = static_cast<int32_t>(image->Height);
        stride = image->Stride;
        horzRes = VRoundResolution(image->HorzResolution);
        vertRes = VRoundResolution(image->VertResolution);
        pixels = static_cast<uint8_t*>(image->Planes[0]);
    }
    return VExtractorCompleteFastToMemory(extractor, width, height, stride, horzRes, vertRes,
                                          pixels, static_cast<uint8_t*>(buffer), bufferSize, size);
}

VResult VExtractorReleaseFast(VExtractor* extractor) {
    VErrorClear();
    if (extractor == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    if (extractor->FastState == nullptr) {
        return VErrorFail(V_E_INVALID_OPERATION);
    }
    VFastExtractionStateFree(extractor->FastState);
    // Clearing the pointer makes a second release fail with V_E_INVALID_OPERATION instead of
    // freeing the same state twice.
    extractor->FastState = nullptr;
    return V_OK;
}
