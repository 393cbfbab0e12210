#include "extractor/VExtractorExtract.h"

#include "core/VError.h"
#include "core/VMemory.h"
#include "extractor/VCropResample.h"
#include "extractor/VExtractionStages.h"
#include "extractor/VExtractorQuality.h"
#include "extractor/VFastExtraction.h"
#include "extractor/VGeometry.h"

#include <orvella/VRecords.h>

#include <initializer_list>

namespace {

constexpr VPixelFormat kGrey8 = 0x301001;

bool AcceptableResolution(float resolution) {
    // Written so that NaN fails too; a negative value would reach an undefined conversion.
    return resolution >= 0.0f && resolution <= 65535.0f;
}

} // namespace

uint16_t VRoundResolution(float resolution) {
    return static_cast<uint16_t>(resolution + 0.5f);
}

int VExtractorCheckImage(const VImage* image) {
    // The format is tested first because the two range values are read as single bytes, and the
    // null tests must come before those reads.
    if (image->PixelFormat != kGrey8 || image->MinValue == nullptr || image->MaxValue == nullptr) {
        return 0;
    }
    if (*static_cast<const uint8_t*>(image->MinValue) != 0 ||
        *static_cast<const uint8_t*>(image->MaxValue) != 255) {
        return 0;
    }
    // A larger side would lose its upper bits when VExtractorExtractNewRecord narrows it to 16
    // bits for the record.
    if (image->Width > 65535 || image->Height > 65535) {
        return 0;
    }
    return AcceptableResolution(image->HorzResolution) &&
                   AcceptableResolution(image->VertResolution)
               ? 1
               : 0;
}

// Inverse of the rounding in VRecordRescale. At 1000 ppi and offset 0 the bound is 4094999 / 1000
// = 4094, which rescales to 4095000 / 2000 = 2047. Without the -1 it would be 4095, which rescales
// to 2048.
int32_t VFeatureBound(int32_t procResolution, int32_t offset) {
    const int64_t bound = (4095 * static_cast<int64_t>(procResolution) - 1) / 1000 - offset;
    return bound > INT32_MAX   ? INT32_MAX
           : bound < INT32_MIN ? INT32_MIN
                               : static_cast<int32_t>(bound);
}

// Works in place, so a second pass would add the offset and scale again. At 250 ppi with an offset
// of 10, an X of 100 gives (110 x 1000 + 250) / 500 = 220. The processing resolutions are divisors
// and must not be 0.
void VRecordRescale(VRecord* record, int32_t offsetX, int32_t offsetY, int32_t procHorzRes,
                    int32_t procVertRes) {
    const auto scaleX = [&](uint16_t x) {
        return static_cast<uint16_t>(((static_cast<int64_t>(x) + offsetX) * 1000 + procHorzRes) /
                                     (2 * static_cast<int64_t>(procHorzRes)));
    };
    const auto scaleY = [&](uint16_t y) {
        return static_cast<uint16_t>(((static_cast<int64_t>(y) + offsetY) * 1000 + procVertRes) /
                                     (2 * static_cast<int64_t>(procVertRes)));
    };
    for (VSubRecord* sub : {&record->SubRecord, &record->InvertedSubRecord}) {
        for (int32_t k = 0; k < sub->Minutiae.Count; ++k) {
            VMinutia& m = sub->Minutiae.Items[k];
            m.X = scaleX(m.X);
            m.Y = scaleY(m.Y);
        }
    }
    for (int32_t k = 0; k < record->Cores.Count; ++k) {
        record->Cores.Items[k].X = scaleX(record->Cores.Items[k].X);
        record->Cores.Items[k].Y = scaleY(record->Cores.Items[k].Y);
    }
    for (int32_t k = 0; k < record->Deltas.Count; ++k) {
        record->Deltas.Items[k].X = scaleX(record->Deltas.Items[k].X);
        record->Deltas.Items[k].Y = scaleY(record->Deltas.Items[k].Y);
    }
    for (int32_t k = 0; k < record->DoubleCores.Count; ++k) {
        record->DoubleCores.Items[k].X = scaleX(record->DoubleCores.Items[k].X);
        record->DoubleCores.Items[k].Y = scaleY(record->DoubleCores.Items[k].Y);
    }
}

namespace {

// A rectangle of the caller's image, or of the processing image.
struct Window {
    int32_t X;
    int32_t Y;
    int32_t W;
    int32_t H;
};

VResult CheckExtractionArguments(const VExtractor* extractor, uint32_t stride, int32_t width,
                                 uint16_t horzRes, uint16_t vertRes, const uint8_t* pixels,
                                 const VRecord* record, const uint32_t* lowQuality) {
    if (extractor == nullptr || pixels == nullptr || record == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    if (extractor->FastState != nullptr) {
        return VErrorFail(V_E_INVALID_OPERATION);
    }
    if (lowQuality == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    if (stride < static_cast<uint32_t>(width)) {
        return VErrorFail(V_E_ARGUMENT);
    }
    if (horzRes < 50 || horzRes > 5000 || vertRes < 50 || vertRes > 5000) {
        return VErrorFail(V_E_ARGUMENT_OUT_OF_RANGE);
    }
    return V_OK;
}

// The part of the caller's image to extract from: all of it, or with Crop the window chosen
// inside the fingerprint area.
VResult ChooseWindow(const VExtractor& e, int32_t width, int32_t height, int32_t rowStride,
                     const uint8_t* pixels, Window* window) {
    *window = Window{0, 0, width, height};
    if (e.Crop == 0) {
        return V_OK;
    }
    int32_t ax = 0, ay = 0, aw = 0, ah = 0;
    VFindFingerprintArea(width, height, rowStride, pixels, &ax, &ay, &aw, &ah, e.CropMaxVariance);
    window->W = e.MaxCroppedWidth;
    window->H = e.MaxCroppedHeight;
    const VResult result =
        VChooseCropWindow(aw, ah, rowStride, pixels + static_cast<int64_t>(ay) * rowStride + ax,
                          &window->X, &window->Y, &window->W, &window->H);
    if (V_FAILED(result)) {
        return result;
    }
    window->X += ax;
    window->Y += ay;
    return V_OK;
}

// The header values the extraction decides, before any feature is found.
void SetExtractedHeader(const VExtractor& e, int32_t templateSize, VRecord* record) {
    record->Kind = 0x0200;
    record->Flags = templateSize != 0 ? kVRecordFlagInverted : 0;
    record->MinutiaFields = (e.ExtractQualities != 0 ? kVMinutiaFieldQuality : 0) |
                            (e.ExtractCurvatures != 0 ? kVMinutiaFieldCurvature : 0) |
                            (e.ExtractGs != 0 ? kVMinutiaFieldG : 0);
}

// Resamples the window to the processing image (its origin and size at processing resolution
// in processing), runs the stages on it (fast: the minutiae of a central part only), brings the
// features back to 500-ppi units of the caller's image and, unless ReturnedImage is 0, the
// processed image back into the caller's pixels. A window below 16 pixels at processing
// resolution holds no ridge structure the stages could use: nothing is extracted from it.
VResult ExtractWindow(VExtractor* extractor, const Window& window, const Window& processing,
                      int32_t width, int32_t height, int32_t rowStride, uint8_t* pixels,
                      VRecord* record, bool fast) {
    const VExtractor& e = *extractor;
    const int32_t W = processing.W;
    const int32_t H = processing.H;
    if (W < 16 || H < 16) {
        return V_OK;
    }
    VImage2D image = nullptr;
    VResult result = VImage2DAlloc(W, H, &image);
    if (V_FAILED(result)) {
        return result;
    }
    const Window& c = window;
    VResampleImage(c.X, c.Y, c.W, c.H, rowStride, pixels, W, H, image);
    const uint32_t returnSkeleton = e.ReturnedImage == 2;
    const int32_t maxX = VFeatureBound(e.ProcHorzResolution, processing.X);
    const int32_t maxY = VFeatureBound(e.ProcVertResolution, processing.Y);
    if (fast) {
        result =
            VExtractFeaturesFast(processing.X, processing.Y, W, H, image, returnSkeleton, record,
                                 e.ExtractSingularPoints, e.MaxMinutiaCount, e.MaxCoreCount,
                                 e.MaxDeltaCount, e.MaxDoubleCoreCount, &e.Params, maxX, maxY,
                                 e.ExtractMinutiaType, c.X, c.Y, c.W, c.H, extractor);
    } else {
        result =
            VExtractFeatures(W, H, image, returnSkeleton, record, e.ExtractSingularPoints,
                             e.MaxMinutiaCount, e.MaxCoreCount, e.MaxDeltaCount,
                             e.MaxDoubleCoreCount, &e.Params, maxX, maxY, e.ExtractMinutiaType);
    }
    if (V_SUCCEEDED(result)) {
        VRecordRescale(record, processing.X, processing.Y, e.ProcHorzResolution,
                       e.ProcVertResolution);
        if (e.ReturnedImage != 0) {
            VPlaceImage(W, H, image, c.X, c.Y, c.W, c.H, width, height, rowStride, pixels, 255);
        }
    }
    VImage2DFree(image, H);
    return result;
}

} // namespace

VResult VExtractorExtractToRecord(VExtractor* extractor, int32_t width, int32_t height,
                                  uint32_t stride, uint16_t horzRes, uint16_t vertRes,
                                  uint8_t* pixels, uint32_t fieldA, uint32_t fieldB,
                                  VRecord* record, uint32_t* lowQuality, bool fast) {
    VErrorClear();
    VResult result = CheckExtractionArguments(extractor, stride, width, horzRes, vertRes, pixels,
                                              record, lowQuality);
    if (V_FAILED(result)) {
        return result;
    }
    const VExtractor& e = *extractor;
    // The quality measure needs the inverted sub-record; the quality step restores Flags.
    const int32_t templateSize = e.UseQuality != 0 && e.TemplateSize == 0 ? 256 : e.TemplateSize;
    result = VRecordSetFieldA(record, fieldA);
    if (V_SUCCEEDED(result)) {
        result = VRecordSetFieldB(record, fieldB);
    }
    if (V_FAILED(result)) {
        return result;
    }
    const int32_t rowStride = static_cast<int32_t>(stride);
    Window window{};
    result = ChooseWindow(e, width, height, rowStride, pixels, &window);
    if (V_FAILED(result)) {
        return result;
    }
    Window processing{};
    result = VScaleCoordinates(window.X, window.Y, window.W, window.H, horzRes, vertRes,
                               e.ProcHorzResolution, e.ProcVertResolution, &processing.X,
                               &processing.Y, &processing.W, &processing.H);
    if (V_FAILED(result)) {
        return result;
    }
    SetExtractedHeader(e, templateSize, record);
    result = ExtractWindow(extractor, window, processing, width, height, rowStride, pixels, record,
                           fast);
    if (V_FAILED(result)) {
        return result;
    }
    if (e.UseQuality != 0) {
        result = VExtractorComputeQuality(extractor, record);
        if (V_FAILED(result)) {
            return result;
        }
    } else {
        record->Quality = 255;
    }
    *lowQuality = record->Quality < e.QualityThreshold ? 1 : 0;
    return V_OK;
}

// Owns the new record until success. A failure leaves *record untouched, while low quality counts
// as success and stores null. Null pixels are caught only in VExtractorExtractToRecord, after the
// record has been created.
VResult VExtractorExtractNewRecord(VExtractor* extractor, int32_t width, int32_t height,
                                   uint32_t stride, uint16_t horzRes, uint16_t vertRes,
                                   uint8_t* pixels, uint32_t fieldA, uint32_t fieldB,
                                   VRecord** record, bool fast) {
    VErrorClear();
    if (extractor == nullptr || record == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    VRecord* created = nullptr;
    VResult result = VRecordCreate(static_cast<uint16_t>(width), static_cast<uint16_t>(height),
                                   horzRes, vertRes, 0, &created);
    if (V_FAILED(result)) {
        return result;
    }
    uint32_t lowQuality = 0;
    result = VExtractorExtractToRecord(extractor, width, height, stride, horzRes, vertRes, pixels,
                                       fieldA, fieldB, created, &lowQuality, fast);
    if (V_FAILED(result) || lowQuality != 0) {
        VRecordFree(created);
        created = nullptr;
    }
    if (V_SUCCEEDED(result)) {
        *record = created;
    }
    return result;
}

namespace {

// Packs the record (when there is one) into buffer; *size is written only on success.
VResult PackRecord(VRecord* record, uint8_t* buffer, uint32_t bufferSize, uint32_t* size) {
    // Stays 0 when there is no record, which is how low quality reaches the caller.
    uint32_t length = 0;
    if (record != nullptr) {
        const VResult result = VRecordSaveToMemory(record, buffer, bufferSize, 0, &length);
        // Freed before the result is looked at, so the record is released whether or not packing
        // worked.
        VRecordFree(record);
        if (V_FAILED(result)) {
            return result;
        }
    }
    *size = length;
    return V_OK;
}

} // namespace

VResult VExtractorExtractToMemory(VExtractor* extractor, int32_t width, int32_t height,
                                  uint32_t stride, uint16_t horzRes, uint16_t vertRes,
                                  uint8_t* pixels, uint32_t fieldA, uint32_t fieldB,
                                  uint8_t* buffer, uint32_t bufferSize, uint32_t* size, bool fast) {
    VErrorClear();
    if (extractor == nullptr || buffer == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    if (size == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    VRecord* record = nullptr;
    const VResult result = VExtractorExtractNewRecord(
        extractor, width, height, stride, horzRes, vertRes, pixels, fieldA, fieldB, &record, fast);
    if (V_FAILED(result)) {
        return result;
    }
    return PackRecord(record, buffer, bufferSize, size);
}

VResult VExtractorExtractImage(VExtractor* extractor, const VImage* image, uint32_t fieldA,
                               uint32_t fieldB, uint8_t* buffer, uint32_t bufferSize,
                               uint32_t* size, bool fast) {
    VErrorClear();
    if (image == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    if (VExtractorCheckImage(image) == 0) {
        return VErrorFail(V_E_ARGUMENT);
    }
    return VExtractorExtractToMemory(
        extractor, static_cast<int32_t>(image->Width), static_cast<int32_t>(image->Height),
        image->Stride, VRoundResolution(image->HorzResolution),
        VRoundResolution(image->VertResolution), static_cast<uint8_t*>(image->Planes[0]), fieldA,
        fieldB, static_cast<uint8_t*>(buffer), bufferSize, size, fast);
}

VResult VExtractorExtract(VExtractor* extractor, VImage* image, uint32_t fieldA, uint32_t fieldB,
                          void* buffer, uint32_t bufferSize, uint32_t* size) {
    return VExtractorExtractImage(extractor, image, fieldA, fieldB, static_cast<uint8_t*>(buffer),
                                  bufferSize, size, false);
}

// Differs from VExtractorExtract only in the flag. Once the fast stages have left their pending
// state, the next extraction on this extractor is refused until that state is gone.
VResult VExtractorExtractFast(VExtractor* extractor, VImage* image, uint32_t fieldA,
                              uint32_t fieldB, void* buffer, uint32_t bufferSize, uint32_t* size) {
    return VExtractorExtractImage(extractor, image, fieldA, fieldB, static_cast<uint8_t*>(buffer),
                                  bufferSize, size, true);
}
