// The image object: its constructor, the creation functions layered on it, the accessors and
// the free function.
#include "images/VImageCore.h"

#include "images/VPixelFormatFields.h"
#include "images/VPixelRect.h"

#include "core/VError.h"
#include "core/VMemory.h"

#include <cstring>

namespace {

// width <= total && x <= total - width: never wraps, whatever x and width are.
inline bool RangeInside(uint32_t x, uint32_t width, uint32_t total) {
    // The first test makes the subtraction legal. With total 8 and width 4, x may be at most 4; x
    // 0xFFFFFFFF is refused, whereas x + width would wrap to 3 and pass. A width of 0 passes for x
    // up to total.
    return width <= total && x <= total - width;
}

} // namespace

// Rounds the row's bits up to whole 32-bit words and returns bytes: 5 pixels of 24 bits are 120
// bits, (120 + 31) / 32 gives 4 words, so 16 bytes. The result stays 64 bits wide so that callers
// can compare it with UINT32_MAX before narrowing.
uint64_t VImageDefaultStride(VPixelFormat format, uint64_t width) {
    return (uint64_t{VPixelFormatPixelBits(format)} * width + 31) / 32 * 4;
}

// Repeats the format, side and size tests that VImageCreateCore makes for stride 0, plus a palette
// length limit, and answers by bool without building an image. A change to the core's size rules
// has to be made here too.
bool VImageReachesPlanes(VPixelFormat format, uint32_t paletteLength, uint32_t width,
                         uint32_t height) {
    if (VPixelFormatIsValid(format) == 0 || width == 0 || height == 0) {
        return false;
    }
    const uint64_t rowStride = VImageDefaultStride(format, width);
    const uint64_t planeCount = VPixelFormatPlaneCount(format);
    // The order matters: once rowStride is known to fit 32 bits, its product with a 32-bit height
    // cannot wrap in 64 bits, and once that product fits, the plane count can be multiplied in.
    if (rowStride > UINT32_MAX || rowStride * height > UINT32_MAX ||
        rowStride * height * planeCount > UINT32_MAX) {
        return false;
    }
    return paletteLength <= VPixelFormatPaletteCapacity(format);
}

// Shared by the creation functions below. Arguments are checked first, then the record, value
// range, palette and planes are built, each step running only while the earlier ones succeeded, so
// result keeps the first failure. With planes NULL the pixel memory is allocated; otherwise the
// given pointers are stored without copying pixels. *ppImage and *pPaletteCopied are written on
// success only.
VResult VImageCreateCore(VPixelFormat format, const void* minValue, const void* maxValue,
                         const void* palette, uint32_t paletteLength, uint32_t width,
                         uint32_t height, uint32_t stride, float horzResolution,
                         float vertResolution, void* const* planes, uint32_t ownsPlanes,
                         VPixelFormat srcFormat, const void* srcMinValue, const void* srcMaxValue,
                         const void* srcPalette, uint32_t srcPaletteLength,
                         uint32_t* pPaletteCopied, HVImage* ppImage) {
    VErrorClear();
    if (VPixelFormatIsValid(format) == 0) {
        return VErrorFail(V_E_ARGUMENT);
    }
    if (width == 0 || height == 0) {
        return VErrorFail(V_E_ARGUMENT_OUT_OF_RANGE);
    }
    // Written as negated comparisons so that NaN, for which every comparison is false, is refused
    // along with negative values. 0 is accepted.
    if (!(horzResolution >= 0) || !(vertResolution >= 0)) {
        return VErrorFail(V_E_ARGUMENT_OUT_OF_RANGE);
    }
    if (ppImage == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    const uint64_t rowBytes = VPixelFormatRowBytes(format, width);
    uint64_t rowStride = stride;
    // A given stride has to hold one row but is not rounded to 4 bytes, so tightly packed rows are
    // accepted.
    if (stride != 0 && stride < rowBytes) {
        return VErrorFail(V_E_ARGUMENT);
    }
    if (stride == 0) {
        rowStride = VImageDefaultStride(format, width);
    }
    // Every size of the image must fit 32 bits, and is refused before anything is allocated.
    const uint32_t planeCount = VPixelFormatPlaneCount(format);
    // For one plane, a stride of 65536 with 65535 rows passes, while 65536 rows make exactly 2^32
    // bytes and fail. The tests run from the smallest product to the largest so that none wraps.
    if (rowStride > UINT32_MAX || rowStride * height > UINT32_MAX ||
        rowStride * height * planeCount > UINT32_MAX) {
        return VErrorFail(V_E_ARGUMENT_OUT_OF_RANGE);
    }
    const uint32_t planeSize = static_cast<uint32_t>(rowStride * height);

    VImage* image = nullptr;
    // A failure further down hands this half-filled record to VImageFree, which reads the palette,
    // plane and ownership fields even if they were not reached, so they must start as 0.
    VResult result = VCAllocArray<VImage>(1, &image);
    if (V_FAILED(result)) {
        return result;
    }
    uint32_t paletteCopied = 0;
    result = VPixelFormatGetMinValue(&image->MinValue, minValue, format);
    if (V_SUCCEEDED(result)) {
        result = VPixelFormatGetMaxValue(&image->MaxValue, maxValue, format);
    }
    if (V_SUCCEEDED(result)) {
        // Takes the range stored in the image, not the caller's minValue and maxValue, which may
        // be NULL; both range steps therefore have to come first.
        result = VConvertPalette(format, image->MinValue, image->MaxValue, palette, paletteLength,
                                 srcFormat, srcMinValue, srcMaxValue, srcPalette, srcPaletteLength,
                                 &image->Palette, &image->PaletteLength, &paletteCopied);
    }
    if (V_SUCCEEDED(result)) {
        if (planes != nullptr) {
            // All pointers are checked before one is stored, so a NULL in a later plane leaves the
            // record without any of the caller's planes.
            for (uint32_t p = 0; p < planeCount; p++) {
                if (planes[p] == nullptr) {
                    result = VErrorFail(V_E_ARGUMENT);
                    break;
                }
            }
            if (V_SUCCEEDED(result)) {
                for (uint32_t p = 0; p < planeCount; p++) {
                    image->Planes[p] = planes[p];
                }
                image->OwnsPlanes = ownsPlanes;
            }
        } else {
            // Owned from the first plane on, so a failure releases those already made.
            image->OwnsPlanes = 1;
            // The loop condition looks at result, so the first failed allocation ends the loop and
            // the planes already made stay in the record for VImageFree.
            for (uint32_t p = 0; p < planeCount && V_SUCCEEDED(result); p++) {
                uint8_t* plane = nullptr;
                result = VAllocArray<uint8_t>(planeSize, &plane);
                image->Planes[p] = plane;
            }
        }
    }
    if (V_FAILED(result)) {
        if (planes != nullptr) {
            image->OwnsPlanes = 0; // the caller's planes stay the caller's on failure
        }
        // VImageFree works out the number of planes from PixelFormat, so the format has to be in
        // place before the call even though the image is incomplete.
        image->PixelFormat = format;
        VImageFree(image);
        return result;
    }
    // Nothing from here on can fail, so the remaining fields are filled without any cleanup.
    image->PixelFormat = format;
    image->Width = width;
    image->Height = height;
    image->Stride = static_cast<uint32_t>(rowStride);
    image->HorzResolution = horzResolution;
    image->VertResolution = vertResolution;
    if (pPaletteCopied != nullptr) {
        *pPaletteCopied = paletteCopied;
    }
    *ppImage = image;
    return V_OK;
}

// Builds an image around pixel memory the caller already has; no pixels are copied, so the planes
// must outlive the image. With ownsPlanes non-zero VImageFree releases them, but a failed call
// leaves them with the caller whatever ownsPlanes says.
VResult VImageWrap(VPixelFormat format, const void* minValue, const void* maxValue,
                   const void* palette, uint32_t paletteLength, uint32_t width, uint32_t height,
                   uint32_t stride, float horzResolution, float vertResolution, void* const* planes,
                   uint32_t ownsPlanes, HVImage* ppImage) {
    VErrorClear();
    // The core would take 0 as a request for the default stride, which need not match how the
    // caller's rows are laid out.
    if (stride == 0) {
        return VErrorFail(V_E_ARGUMENT);
    }
    // Passed on, a NULL array would make the core allocate fresh planes instead of wrapping.
    if (planes == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    // The planes already hold indices, and without the palette they refer to their colours would
    // be undefined.
    if (VPixelFormatIndexCode(format) != 0 && palette == nullptr) {
        return VErrorFail(V_E_ARGUMENT);
    }
    return VImageCreateCore(format, minValue, maxValue, palette, paletteLength, width, height,
                            stride, horzResolution, vertResolution, planes, ownsPlanes, 0, nullptr,
                            nullptr, nullptr, 0, nullptr, ppImage);
}

// Makes an image with planes of its own and no source. The pixels are not filled in here.
VResult VImageCreateEx(VPixelFormat format, const void* minValue, const void* maxValue,
                       const void* palette, uint32_t paletteLength, uint32_t width, uint32_t height,
                       uint32_t stride, float horzResolution, float vertResolution,
                       HVImage* ppImage) {
    VErrorClear();
    return VImageCreateCore(format, minValue, maxValue, palette, paletteLength, width, height,
                            stride, horzResolution, vertResolution, nullptr, 1, 0, nullptr, nullptr,
                            nullptr, 0, nullptr, ppImage);
}

VResult VImageCreate(VPixelFormat format, uint32_t width, uint32_t height, uint32_t stride,
                     float horzResolution, float vertResolution, HVImage* ppImage) {
    VErrorClear();
    return VImageCreateEx(format, nullptr, nullptr, nullptr, 0, width, height, stride,
                          horzResolution, vertResolution, ppImage);
}

// Creates the image, then converts one rectangle of the source planes into it at (dstX, dstY);
// pixels outside that rectangle are not written here. The source comes without a width or height,
// so the caller must make sure that the rectangle at (srcX, srcY) lies inside it.
VResult VImageCreateFromPixels(VPixelFormat format, const void* minValue, const void* maxValue,
                               const void* palette, uint32_t paletteLength, uint32_t width,
                               uint32_t height, uint32_t stride, float horzResolution,
                               float vertResolution, uint32_t dstX, uint32_t dstY,
                               VPixelFormat srcFormat, const void* srcMinValue,
                               const void* srcMaxValue, const void* srcPalette,
                               uint32_t srcPaletteLength, uint32_t srcStride,
                               const void* const* srcPlanes, uint32_t srcX, uint32_t srcY,
                               uint32_t copyWidth, uint32_t copyHeight, HVImage* ppImage) {
    VErrorClear();
    // Unlike stride, where 0 selects the default, the source's stride has to be stated.
    if (srcStride == 0) {
        return VErrorFail(V_E_ARGUMENT);
    }
    if (srcPlanes == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    if (!RangeInside(dstX, copyWidth, width) || !RangeInside(dstY, copyHeight, height)) {
        return VErrorFail(V_E_ARGUMENT_OUT_OF_RANGE);
    }
    // Checked here because the core receives the address of the local image pointer and so cannot
    // notice that the caller's is NULL.
    if (ppImage == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    VImage* image = nullptr;
    uint32_t paletteCopied = 0;
    VResult result =
        VImageCreateCore(format, minValue, maxValue, palette, paletteLength, width, height, stride,
                         horzResolution, vertResolution, nullptr, 1, srcFormat, srcMinValue,
                         srcMaxValue, srcPalette, srcPaletteLength, &paletteCopied, &image);
    if (V_FAILED(result)) {
        return result;
    }
    // Uses the range, palette and stride stored in the new image, since the caller may have passed
    // NULL or 0 for them. paletteCopied carries the outcome of the core's palette step into the
    // pixel step.
    result = VConvertPixelRect(
        image->PixelFormat, image->MinValue, image->MaxValue, image->Palette, image->PaletteLength,
        image->Stride, image->Planes, dstX, dstY, srcFormat, srcMinValue, srcMaxValue, srcPalette,
        srcPaletteLength, srcStride, srcPlanes, srcX, srcY, copyWidth, copyHeight, paletteCopied);
    if (V_FAILED(result)) {
        // The core allocated these planes, so they are released with the image, and *ppImage is
        // left untouched.
        VImageFree(image);
        return result;
    }
    *ppImage = image;
    return V_OK;
}

// Source and image share one format, range and palette, and the image's width and height are also
// the size of the copied rectangle.
VResult VImageCreateFromPlanesRect(VPixelFormat format, const void* minValue, const void* maxValue,
                                   const void* palette, uint32_t paletteLength, uint32_t width,
                                   uint32_t height, uint32_t stride, float horzResolution,
                                   float vertResolution, uint32_t srcStride,
                                   const void* const* srcPlanes, uint32_t srcX, uint32_t srcY,
                                   HVImage* ppImage) {
    VErrorClear();
    if (srcPlanes == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    return VImageCreateFromPixels(format, minValue, maxValue, palette, paletteLength, width, height,
                                  stride, horzResolution, vertResolution, 0, 0, format, minValue,
                                  maxValue, palette, paletteLength, srcStride, srcPlanes, srcX,
                                  srcY, width, height, ppImage);
}

VResult VImageCreateFromPlanes(VPixelFormat format, const void* minValue, const void* maxValue,
                               const void* palette, uint32_t paletteLength, uint32_t width,
                               uint32_t height, uint32_t stride, float horzResolution,
                               float vertResolution, uint32_t srcStride,
                               const void* const* srcPlanes, HVImage* ppImage) {
    VErrorClear();
    return VImageCreateFromPlanesRect(format, minValue, maxValue, palette, paletteLength, width,
                                      height, stride, horzResolution, vertResolution, srcStride,
                                      srcPlanes, 0, 0, ppImage);
}

VResult VImageCreateFromData(VPixelFormat format, uint32_t width, uint32_t height, uint32_t stride,
                             float horzResolution, float vertResolution, uint32_t srcStride,
                             const void* pixels, HVImage* ppImage) {
    VErrorClear();
    // One pointer can describe only one plane, so planar formats with several channels are
    // refused; a planar format with a single channel is accepted.
    if (VPixelFormatIsPlanar(format) != 0 && VPixelFormatChannelCount(format) > 1) {
        return VErrorFail(V_E_ARGUMENT);
    }
    if (pixels == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    // A local array is enough, because the pixels are converted into the new image's own planes
    // before the call returns.
    const void* planes[1] = {pixels};
    return VImageCreateFromPlanes(format, nullptr, nullptr, nullptr, 0, width, height, stride,
                                  horzResolution, vertResolution, srcStride, planes, ppImage);
}

// The new image has exactly the size of the rectangle. A width or height of 0 passes the range
// test here and is refused by the core with the same code.
VResult VImageCrop(VPixelFormat format, const void* minValue, const void* maxValue,
                   const void* palette, uint32_t paletteLength, uint32_t stride,
                   float horzResolution, float vertResolution, const VImage* srcImage, uint32_t x,
                   uint32_t y, uint32_t width, uint32_t height, HVImage* ppImage) {
    VErrorClear();
    if (srcImage == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    // This is the place where the source's size is known, as VImageCreateFromPixels does not
    // receive it. From a source 100 wide, x 60 with width 40 passes and width 41 fails.
    if (!RangeInside(x, width, srcImage->Width) || !RangeInside(y, height, srcImage->Height)) {
        return VErrorFail(V_E_ARGUMENT_OUT_OF_RANGE);
    }
    return VImageCreateFromPixels(format, minValue, maxValue, palette, paletteLength, width, height,
                                  stride, horzResolution, vertResolution, 0, 0,
                                  srcImage->PixelFormat, srcImage->MinValue, srcImage->MaxValue,
                                  srcImage->Palette, srcImage->PaletteLength, srcImage->Stride,
                                  srcImage->Planes, x, y, width, height, ppImage);
}

VResult VImageCreateFromImage(VPixelFormat format, const void* minValue, const void* maxValue,
                              const void* palette, uint32_t paletteLength, uint32_t stride,
                              float horzResolution, float vertResolution, const VImage* srcImage,
                              HVImage* ppImage) {
    VErrorClear();
    if (srcImage == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    return VImageCrop(format, minValue, maxValue, palette, paletteLength, stride, horzResolution,
                      vertResolution, srcImage, 0, 0, srcImage->Width, srcImage->Height, ppImage);
}

// Keeps the source's stride as well as its format and resolution. The clone owns its planes even
// when the source merely wraps the caller's memory.
VResult VImageClone(const VImage* image, HVImage* ppClone) {
    VErrorClear();
    if (image == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    // The image's own palette goes in as a given one, so indexed pixels are expanded and
    // matched against it rather than copied byte for byte.
    return VImageCreateFromImage(image->PixelFormat, image->MinValue, image->MaxValue,
                                 image->Palette, image->PaletteLength, image->Stride,
                                 image->HorzResolution, image->VertResolution, image, ppClone);
}

// Passes no range or palette, so those are settled by the core's conversion steps for the new
// format; the resolution is kept. A stride of 0 gives the default for the new format, not the
// source's stride.
VResult VImageConvert(VPixelFormat format, uint32_t stride, const VImage* image, HVImage* ppImage) {
    VErrorClear();
    if (image == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    return VImageCreateFromImage(format, nullptr, nullptr, nullptr, 0, stride,
                                 image->HorzResolution, image->VertResolution, image, ppImage);
}

VResult VImageConvertWithResolution(VPixelFormat format, uint32_t stride, float horzResolution,
                                    float vertResolution, const VImage* image, HVImage* ppImage) {
    VErrorClear();
    if (image == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    return VImageCreateFromImage(format, nullptr, nullptr, nullptr, 0, stride, horzResolution,
                                 vertResolution, image, ppImage);
}

// Accessors.

#define V_IMAGE_ACCESSOR_CHECK(image, pValue)                                                      \
    VErrorClear();                                                                                 \
    if ((image) == nullptr || (pValue) == nullptr) {                                               \
        return VErrorFail(V_E_ARGUMENT_NULL);                                                      \
    }

// The check macro expands to statements that may return, so it stands first in each accessor, and
// a failed call leaves the output untouched.
VResult VImageGetPixelFormat(const VImage* image, VPixelFormat* pValue) {
    V_IMAGE_ACCESSOR_CHECK(image, pValue)
    *pValue = image->PixelFormat;
    return V_OK;
}

// The size of a value depends on the format, so the caller's buffer must hold
// VPixelFormatValueSize bytes for this image's format.
VResult VImageGetMinValue(const VImage* image, void* pValue) {
    V_IMAGE_ACCESSOR_CHECK(image, pValue)
    std::memcpy(pValue, image->MinValue, VPixelFormatValueSize(image->PixelFormat));
    return V_OK;
}

VResult VImageGetMaxValue(const VImage* image, void* pValue) {
    V_IMAGE_ACCESSOR_CHECK(image, pValue)
    std::memcpy(pValue, image->MaxValue, VPixelFormatValueSize(image->PixelFormat));
    return V_OK;
}

VResult VImageGetPaletteLength(const VImage* image, uint32_t* pValue) {
    V_IMAGE_ACCESSOR_CHECK(image, pValue)
    *pValue = image->PaletteLength;
    return V_OK;
}

// Hands out the image's own palette, not a copy: it must not be freed by the caller and is gone
// after VImageFree.
VResult VImageGetPalette(const VImage* image, void** pValue) {
    V_IMAGE_ACCESSOR_CHECK(image, pValue)
    *pValue = image->Palette;
    return V_OK;
}

VResult VImageGetWidth(const VImage* image, uint32_t* pValue) {
    V_IMAGE_ACCESSOR_CHECK(image, pValue)
    *pValue = image->Width;
    return V_OK;
}

VResult VImageGetHeight(const VImage* image, uint32_t* pValue) {
    V_IMAGE_ACCESSOR_CHECK(image, pValue)
    *pValue = image->Height;
    return V_OK;
}

VResult VImageGetStride(const VImage* image, uint32_t* pValue) {
    V_IMAGE_ACCESSOR_CHECK(image, pValue)
    *pValue = image->Stride;
    return V_OK;
}

// Counts row padding and all planes: stride 16, height 10 and 3 planes give 480.
VResult VImageGetSize(const VImage* image, uint32_t* pValue) {
    V_IMAGE_ACCESSOR_CHECK(image, pValue)
    // The constructor refused images whose pixel data does not fit 32 bits.
    *pValue = image->Stride * image->Height * VPixelFormatPlaneCount(image->PixelFormat);
    return V_OK;
}

VResult VImageGetHorzResolution(const VImage* image, float* pValue) {
    V_IMAGE_ACCESSOR_CHECK(image, pValue)
    *pValue = image->HorzResolution;
    return V_OK;
}

VResult VImageGetVertResolution(const VImage* image, float* pValue) {
    V_IMAGE_ACCESSOR_CHECK(image, pValue)
    *pValue = image->VertResolution;
    return V_OK;
}

// pPlanes must have room for one pointer per plane of the format. The pointers refer to the
// image's own pixel memory, not to copies.
VResult VImageGetPlanes(const VImage* image, void** pPlanes) {
    V_IMAGE_ACCESSOR_CHECK(image, pPlanes)
    const uint32_t count = VPixelFormatPlaneCount(image->PixelFormat);
    for (uint32_t p = 0; p < count; p++) {
        pPlanes[p] = image->Planes[p];
    }
    return V_OK;
}

// Mirrors the rule of VImageCreateFromData: a single pointer is given out only where one plane
// holds all the pixels.
VResult VImageGetPixels(const VImage* image, void** pValue) {
    V_IMAGE_ACCESSOR_CHECK(image, pValue)
    if (VPixelFormatIsPlanar(image->PixelFormat) != 0 &&
        VPixelFormatChannelCount(image->PixelFormat) > 1) {
        return VErrorFail(V_E_INVALID_OPERATION);
    }
    *pValue = image->Planes[0];
    return V_OK;
}

// Also releases images that VImageCreateCore could not finish, so it relies on PixelFormat and
// OwnsPlanes being set, but not on the size fields.
void VImageFree(HVImage image) {
    if (image == nullptr) {
        return;
    }
    VFree(image->MinValue);
    VFree(image->MaxValue);
    VFree(image->Palette);
    // Wrapped planes with OwnsPlanes 0 stay with the caller; the range values and the palette are
    // released either way.
    if (image->OwnsPlanes != 0) {
        const uint32_t count = VPixelFormatPlaneCount(image->PixelFormat);
        for (uint32_t p = 0; p < count && p < V_IMAGE_MAX_PLANES; p++) {
            VFree(image->Planes[p]);
        }
    }
    // The record goes last, since its fields are read up to this point.
    VFree(image);
}
