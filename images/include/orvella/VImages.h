/*
 * Images of the fingerprint SDK: the pixel-format code VPixelFormat, pixel values, and the
 * image object VImage with its creation functions and accessors.
 *
 * A VPixelFormat is one 32-bit code (bit 0 least significant):
 *   bits 0-7   colour kind: 0 other (channels without a colour meaning), 1 grey, 3 RGB
 *   bits 8-11  alpha kind: 0 none, 1 straight, 2 premultiplied (the alpha channel is last)
 *   bits 12-15 channel count, 1 to 15, alpha included
 *   bits 16-19 sample type: 0 unsigned, 1 signed (two's complement)
 *   bits 20-23 log2 of the bits per sample (1, 2, 4, 8 or 16 bits)
 *   bits 24-27 index code n: 0 not indexed, else each pixel is a palette index of 2^(n-1)
 *              bits and bits 0-23 describe one palette entry
 *   bit 28     planar: each channel in a plane of its own
 * Channels lie grey, alpha or R, G, B, alpha. Pixels narrower than a byte are packed most
 * significant bits first; 16-bit samples are stored in the machine's byte order.
 *
 * A pixel value (an image's minimum or maximum, or one palette entry of an indexed format) is
 * (channel count x bits per sample + 7) / 8 bytes. The minimum stands for black, the maximum
 * for white; a minimum above the maximum is an inverted range.
 *
 * Every function here clears the calling thread's last error on entry (except
 * VPixelFormatIsValid and VImageFree) and sets it on failure. Functions that take pixel
 * formats take each side as one group of five arguments (format, minimum value, maximum
 * value, palette, palette length), the destination's group before the source's.
 *
 * Every creation function hands the image out only on success: on failure it releases all it
 * made and leaves *ppImage as it was. The caller owns an image it receives and releases it
 * with VImageFree.
 *
 * Usable from C (C11) and C++.
 */
#ifndef ORVELLA_VIMAGES_H
#define ORVELLA_VIMAGES_H

#include <orvella/VCore.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t VPixelFormat;

/* Named codes. */
#define V_PIXEL_FORMAT_GRAYSCALE_1 0x1001u
#define V_PIXEL_FORMAT_GRAYSCALE_2 0x101001u
#define V_PIXEL_FORMAT_GRAYSCALE_4 0x201001u
#define V_PIXEL_FORMAT_GRAYSCALE_8 0x301001u
#define V_PIXEL_FORMAT_GRAYSCALE_16 0x401001u
#define V_PIXEL_FORMAT_RGB_24 0x303003u
#define V_PIXEL_FORMAT_RGB_48 0x403003u
#define V_PIXEL_FORMAT_RGBA_32 0x304103u
#define V_PIXEL_FORMAT_PRGBA_32 0x304203u
#define V_PIXEL_FORMAT_RGBA_64 0x404103u
#define V_PIXEL_FORMAT_PRGBA_64 0x404203u
#define V_PIXEL_FORMAT_INDEXED_1 0x1303003u
#define V_PIXEL_FORMAT_INDEXED_2 0x2303003u
#define V_PIXEL_FORMAT_INDEXED_4 0x3303003u
#define V_PIXEL_FORMAT_INDEXED_8 0x4303003u
#define V_PIXEL_FORMAT_INDEXED_ALPHA_1 0x1304103u
#define V_PIXEL_FORMAT_INDEXED_ALPHA_4 0x3304103u
#define V_PIXEL_FORMAT_INDEXED_ALPHA_8 0x4304103u

/* Most plane pointers an image holds (a planar format has at most 15 channels). */
#define V_IMAGE_MAX_PLANES 16

/* 1 when the code is valid, else 0. Touches no error state. */
V_API uint32_t VPixelFormatIsValid(VPixelFormat format);

/*
 * *ppValue := a new block of one pixel value of the format (for an indexed format: one palette
 * entry), owned by the caller. With pValue NULL it holds the format's default minimum (every
 * sample 0, or the lowest signed sample); otherwise a copy of pValue, which for 1-, 2- and
 * 4-bit formats must be below 2^bits (else -10). Formats without a default (signed samples of
 * other than 8 or 16 bits, unsigned samples of 9 to 15 bits) give -5. *ppValue is written only
 * on success. The format is expected to be valid.
 */
V_API VResult VPixelFormatGetMinValue(void** ppValue, const void* pValue, VPixelFormat format);
/* As VPixelFormatGetMinValue, for the default maximum (every sample at its highest). */
V_API VResult VPixelFormatGetMaxValue(void** ppValue, const void* pValue, VPixelFormat format);
/* *pEqual := 1 when the two values are byte for byte equal over the pixel value size. */
V_API VResult VPixelValuesEqual(const void* pValue1, const void* pValue2, VPixelFormat format,
                                uint32_t* pEqual);
/* *pResult := 1 when pValue is NULL or equals the format's default minimum. */
V_API VResult VPixelValueIsMin(const void* pValue, VPixelFormat format, uint32_t* pResult);
/* *pResult := 1 when pValue is NULL or equals the format's default maximum. */
V_API VResult VPixelValueIsMax(const void* pValue, VPixelFormat format, uint32_t* pResult);

/*
 * The image. Its format, size, stride and value range never change once it is made; whoever
 * holds it may write its pixels (codecs fill the planes of the images they make, the extractor
 * overwrites the first plane with its processed image).
 */
typedef struct VImage {
    VPixelFormat PixelFormat; /* always a valid code */
    void* MinValue;           /* one pixel value, owned: black / lowest intensity */
    void* MaxValue;           /* one pixel value, owned: white / highest intensity */
    void* Palette;            /* owned, PaletteLength entries of the entry format; or NULL */
    uint32_t PaletteLength;   /* 0 when there is no palette */
    uint32_t Width;           /* at least 1 */
    uint32_t Height;          /* at least 1 */
    uint32_t Stride;          /* bytes from one row to the next, in every plane */
    float HorzResolution;     /* dots per inch; 0 unknown, never negative */
    float VertResolution;     /* dots per inch; 0 unknown, never negative */
    /* Planar: one plane per channel; otherwise only Planes[0]. Each holds Height rows of
       Stride bytes, first row first. Unused entries are NULL. */
    void* Planes[V_IMAGE_MAX_PLANES];
    uint32_t OwnsPlanes; /* 1 when VImageFree releases the planes */
} VImage;

typedef VImage* HVImage;

/*
 * Common rules of the creation functions:
 *  - format must be valid (else -10); width and height non-zero and resolutions >= 0 (else
 *    -12); NULL image, planes, pixels or out-pointer -11.
 *  - stride 0 takes the default: the row rounded up to whole 32-bit words. A non-zero stride
 *    below the row size gives -10. Strides and plane sizes (stride x height, x channel count
 *    for a planar format) that do not fit in 32 bits give -12 before anything is allocated.
 *  - minValue / maxValue NULL take the format's defaults; a given value is copied.
 *  - An indexed format takes the given palette (copied), else the source's palette converted
 *    when there is a source with one that fits, else a built-in default palette. A palette
 *    length without a palette (VImageCreateEx) gives that many zeroed entries for the caller
 *    to fill, as a file reader does. A palette never holds more entries than its index bits
 *    reach (else -12).
 *  - Rectangles must lie inside their image (else -12).
 *  - Allocated planes are not cleared.
 */

/* An image over the caller's planes; ownsPlanes 1 hands them to the image. stride 0 gives
   -10; an indexed format without a palette gives -10. */
V_API VResult VImageWrap(VPixelFormat format, const void* minValue, const void* maxValue,
                         const void* palette, uint32_t paletteLength, uint32_t width,
                         uint32_t height, uint32_t stride, float horzResolution,
                         float vertResolution, void* const* planes, uint32_t ownsPlanes,
                         HVImage* ppImage);
/* A new image with its own (uncleared) planes. */
V_API VResult VImageCreateEx(VPixelFormat format, const void* minValue, const void* maxValue,
                             const void* palette, uint32_t paletteLength, uint32_t width,
                             uint32_t height, uint32_t stride, float horzResolution,
                             float vertResolution, HVImage* ppImage);
/* VImageCreateEx with the format's own range and its default palette. */
V_API VResult VImageCreate(VPixelFormat format, uint32_t width, uint32_t height, uint32_t stride,
                           float horzResolution, float vertResolution, HVImage* ppImage);
/*
 * A new width x height image into which the copyWidth x copyHeight source pixels at (srcX,
 * srcY) are converted, placed at (dstX, dstY). Pixels of the new image outside that rectangle
 * are not written. The source is described by its group of five, its stride and its planes.
 */
V_API VResult VImageCreateFromPixels(
    VPixelFormat format, const void* minValue, const void* maxValue, const void* palette,
    uint32_t paletteLength, uint32_t width, uint32_t height, uint32_t stride, float horzResolution,
    float vertResolution, uint32_t dstX, uint32_t dstY, VPixelFormat srcFormat,
    const void* srcMinValue, const void* srcMaxValue, const void* srcPalette,
    uint32_t srcPaletteLength, uint32_t srcStride, const void* const* srcPlanes, uint32_t srcX,
    uint32_t srcY, uint32_t copyWidth, uint32_t copyHeight, HVImage* ppImage);
/* A width x height copy of the source planes from (srcX, srcY), which have the same format,
   values and palette as the new image. An indexed format needs its palette (else -10), and its
   indexes are matched against it like VImageClone's. */
V_API VResult VImageCreateFromPlanesRect(VPixelFormat format, const void* minValue,
                                         const void* maxValue, const void* palette,
                                         uint32_t paletteLength, uint32_t width, uint32_t height,
                                         uint32_t stride, float horzResolution,
                                         float vertResolution, uint32_t srcStride,
                                         const void* const* srcPlanes, uint32_t srcX, uint32_t srcY,
                                         HVImage* ppImage);
/* VImageCreateFromPlanesRect from (0, 0). */
V_API VResult VImageCreateFromPlanes(VPixelFormat format, const void* minValue,
                                     const void* maxValue, const void* palette,
                                     uint32_t paletteLength, uint32_t width, uint32_t height,
                                     uint32_t stride, float horzResolution, float vertResolution,
                                     uint32_t srcStride, const void* const* srcPlanes,
                                     HVImage* ppImage);
/* A copy of one buffer of pixels, with the format's own range; a planar format with more than
   one channel gives -10. */
V_API VResult VImageCreateFromData(VPixelFormat format, uint32_t width, uint32_t height,
                                   uint32_t stride, float horzResolution, float vertResolution,
                                   uint32_t srcStride, const void* pixels, HVImage* ppImage);
/* The width x height rectangle of the source image at (x, y), converted into the format. */
V_API VResult VImageCrop(VPixelFormat format, const void* minValue, const void* maxValue,
                         const void* palette, uint32_t paletteLength, uint32_t stride,
                         float horzResolution, float vertResolution, const VImage* srcImage,
                         uint32_t x, uint32_t y, uint32_t width, uint32_t height, HVImage* ppImage);
/* The whole source image converted into the format. */
V_API VResult VImageCreateFromImage(VPixelFormat format, const void* minValue, const void* maxValue,
                                    const void* palette, uint32_t paletteLength, uint32_t stride,
                                    float horzResolution, float vertResolution,
                                    const VImage* srcImage, HVImage* ppImage);
/*
 * A deep copy with its own planes, palette and values. The pixels go through the conversion
 * with the image's own palette on both sides: each index becomes that of the first entry
 * nearest to its colour, so the index of a duplicated entry becomes the first duplicate's, and
 * an index beyond the palette becomes that of the entry nearest to black.
 */
V_API VResult VImageClone(const VImage* image, HVImage* ppClone);
/* The image converted into the format with its default range and palette, keeping its
   resolutions. stride 0 takes the default. */
V_API VResult VImageConvert(VPixelFormat format, uint32_t stride, const VImage* image,
                            HVImage* ppImage);
/* As VImageConvert with the given resolutions (the pixels are not resampled). */
V_API VResult VImageConvertWithResolution(VPixelFormat format, uint32_t stride,
                                          float horzResolution, float vertResolution,
                                          const VImage* image, HVImage* ppImage);

/* Accessors; both arguments are required (-11). */
V_API VResult VImageGetPixelFormat(const VImage* image, VPixelFormat* pValue);
/* Copies one pixel value (VPixelFormat's value size) into pValue. */
V_API VResult VImageGetMinValue(const VImage* image, void* pValue);
V_API VResult VImageGetMaxValue(const VImage* image, void* pValue);
V_API VResult VImageGetPaletteLength(const VImage* image, uint32_t* pValue);
/* The image's own palette (not a copy; NULL when it has none). */
V_API VResult VImageGetPalette(const VImage* image, void** pValue);
V_API VResult VImageGetWidth(const VImage* image, uint32_t* pValue);
V_API VResult VImageGetHeight(const VImage* image, uint32_t* pValue);
V_API VResult VImageGetStride(const VImage* image, uint32_t* pValue);
/* Bytes of pixel data: Stride x Height, times the channel count for a planar format. */
V_API VResult VImageGetSize(const VImage* image, uint32_t* pValue);
V_API VResult VImageGetHorzResolution(const VImage* image, float* pValue);
V_API VResult VImageGetVertResolution(const VImage* image, float* pValue);
/* Copies the plane pointers into pPlanes: one, or one per channel for a planar format. */
V_API VResult VImageGetPlanes(const VImage* image, void** pPlanes);
/* The first plane; a planar format with more than one channel gives -7. */
V_API VResult VImageGetPixels(const VImage* image, void** pValue);

/* Releases the image, its values, its palette and, when it owns them, its planes. NULL is
   ignored. Touches no error state. */
V_API void VImageFree(HVImage image);

/*
 * Display bitmaps and paletted views.
 *
 * VBmpSaveOptions chooses the BMP pixel layout of a bitmap (and of a BMP file): Layout 1, 2, 3
 * (1-, 4-, 8-bit indexed), 7 (16-bit 5-5-5), 8 (16-bit 5-5-5 bit fields), 9 (16-bit 5-6-5 bit
 * fields), 10 (16-bit 1-5-5-5 with alpha), 11 (24-bit), 12 (32-bit), 13 (32-bit bit fields) or
 * 14 (32-bit with alpha); BottomUp 1 stores the last image row first, 0 the first row first.
 */
typedef struct VBmpSaveOptions {
    uint32_t Layout;
    uint32_t BottomUp;
} VBmpSaveOptions;

/*
 * A device-independent bitmap made for display: the image in a BMP pixel layout, described by a
 * BMP information header (40 bytes, or 108 for the layouts with alpha), the bit-field masks
 * and a palette of 4-byte entries (blue, green, red, 0), followed by rows padded to a multiple
 * of 4 bytes. The caller owns it and releases it with VBitmapFree.
 */
typedef struct VDib* HVBitmap;

/* What a display bitmap holds, for drawing it. All pointers stay valid until VBitmapFree. */
typedef struct VBitmapInfo {
    int32_t Width;
    int32_t Height;       /* positive: bottom-up rows (Bits starts with the last image row);
                             negative: top-down */
    uint32_t BitCount;    /* 1, 4, 8, 16, 24 or 32 */
    uint32_t Compression; /* 0 plain rows, 3 bit fields (see the masks) */
    uint32_t RedMask;     /* 16 and 32 bits: the masks of the pixel value (little-endian u16 or
                             u32); plain 16 bits are 0x7C00, 0x03E0, 0x001F, plain 32 bits
                             0xFF0000, 0xFF00, 0xFF */
    uint32_t GreenMask;
    uint32_t BlueMask;
    uint32_t AlphaMask;     /* 0 without alpha; the stored alpha is 255 minus the image's */
    uint32_t Stride;        /* bytes from one stored row to the next */
    uint32_t PaletteLength; /* entries; 0 for 16 bits and more */
    const uint8_t* Palette; /* PaletteLength entries of blue, green, red, 0 */
    const void* Bits;       /* |Height| rows of Stride bytes, in storage order */
    const void* Header;     /* the information header, masks and palette as one block */
    uint32_t HeaderLength;  /* bytes of that block */
} VBitmapInfo;

/*
 * A display bitmap of the image in the options' layout. The image's pixels go through the BMP
 * writer's conversion: an indexed image keeps its palette, a grey one gets a grey palette. -11
 * for NULL arguments, -14 when the bitmap cannot be made, and the BMP writer's checks (-6, -10).
 * *phBitmap is written only on success.
 */
V_API VResult VImageToHBitmapEx(const VImage* image, const VBmpSaveOptions* options,
                                HVBitmap* phBitmap);
/* VImageToHBitmapEx with the image's default BMP layout and bottom-up rows: an 8-bit grey or
   indexed image becomes an 8-bit indexed bitmap, a colour image a 24-bit one, an image with
   alpha a 32-bit one with alpha. */
V_API VResult VImageToHBitmap(const VImage* image, HVBitmap* phBitmap);
/* Fills *pInfo. -11 for NULL arguments. */
V_API VResult VBitmapGetInfo(HVBitmap hBitmap, VBitmapInfo* pInfo);
/* Releases the bitmap. NULL is ignored. */
V_API void VBitmapFree(HVBitmap hBitmap);

/*
 * *pPossible := 1 when an image of the indexed format with the given range can share the image's
 * pixels (equal format and range; a grey unsigned image without alpha whose bits per sample
 * equal the format's index bits, with its format's own range or the inverted one; an indexed
 * image of equal index bits). *pReversed := 1 when the view's palette must run backwards (the
 * grey image's range is inverted). -11 for NULL arguments.
 */
V_API VResult VImageCanCreatePalettedView(const VImage* image, VPixelFormat format,
                                          const void* minValue, const void* maxValue,
                                          uint32_t* pPossible, uint32_t* pReversed);
/*
 * A view of the image in the indexed format: an image over the image's own planes (it does not
 * own them: free the view before the image) with a palette of its own, running from minValue
 * (entry 0) to maxValue (last entry) for a grey image, or the indexed image's palette. minValue
 * and maxValue are entries of the format's entry format (NULL: black and white). With mustView 1
 * a view that cannot be made gives -10; with tryView 1 (or neither flag) a converted copy with
 * planes of its own is made instead. -11 for NULL image or ppView, -10 an invalid format.
 */
V_API VResult VImageCreatePalettedView(const VImage* image, VPixelFormat format,
                                       const void* minValue, const void* maxValue,
                                       uint32_t mustView, uint32_t tryView, HVImage* ppView);
/*
 * The display ramp of a grey image of 1, 2, 4 or 8 bits: a view of its pixels through a palette
 * from colour1 at index 0 to colour2 at the last index (the other way round for an inverted
 * range). Colours are 0x00BBGGRR: 0x000000 black, 0x00EA00 green 234, 0xFFFFFF white. The
 * demo's image view draws a grey image as VImageToPalettedRamp, VImageToHBitmap, VImageFree of
 * the view, then VBitmapInfo's rows. -10 for a non-grey image, more than 8 bits per sample, alpha
 * or signed samples.
 */
V_API VResult VImageToPalettedRamp(const VImage* image, uint32_t colour1, uint32_t colour2,
                                   HVImage* ppView);

#ifdef __cplusplus
}
#endif

#endif /* ORVELLA_VIMAGES_H */
