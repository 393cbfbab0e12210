// The PNG codec over libpng. What the file holds is what the image holds: libpng's own
// transformations are not used, only the 16-bit samples are turned between the file's
// big-endian order and the image's machine order.
//
//   PNG colour type, bit depth d       pixel format
//   0 grey, d = 1, 2, 4, 8, 16         grey, 1 channel, d bits (0x1001 ... 0x401001)
//   4 grey + alpha, d = 8, 16          grey + straight alpha, 2 channels (0x302101, 0x402101)
//   2 RGB, d = 8, 16                   RGB, 3 channels (0x303003, 0x403003)
//   6 RGB + alpha, d = 8, 16           RGBA, straight alpha (0x304103, 0x404103)
//   3 palette, d = 1, 2, 4, 8          indexes of log2(d) + 1 into 8-bit RGB entries (PLTE)
//
// The resolution travels in pHYs (unit metre only): 19685 pixels per metre is 500.00 dpi.
//
// Every function clears the last error on entry. A fatal libpng error (bad signature, CRC,
// truncated data, a colour type and bit depth PNG does not allow, a failing stream) gives -1
// with its default text; nothing is printed. Image creation and conversion failures are passed
// on. The codec never closes or flushes the caller's stream except through libpng's flush.
#pragma once

#include "core/VStream.h"
#include "images/VImageFormat.h"

#include <orvella/VImages.h>

#include <cstdint>

struct VPngSaveOptions {
    uint32_t Interlace;        // non-zero: Adam7
    uint32_t CompressionLevel; // zlib level 0 to 9
};

// Reads one PNG file from the stream. flags is ignored. pSize (NULL or two u32) receives width
// and height once the header is read. With headerOnly non-zero no image is made and *ppImage
// receives NULL. -11 stream or ppImage NULL; -13 a row wider than the image's stride; -1
// before the image is made when the rest of the stream cannot hold the image's rows (deflate
// expands at most 1032 times), as libpng would fail later for want of image data.
VResult VPngLoadImage(VStream* stream, uint32_t flags, uint32_t* pSize, uint32_t headerOnly,
                      VImage** ppImage);
// The format's read procedure: VPngLoadImage(stream, 0, NULL, 0, ppImage).
VResult VPngFormatRead(VStream* stream, void* state, VImage** ppImage, const VImageFormat* format);

// *pCanSave := 1 when the image can be written. -11 for a NULL argument; -6 for a side of
// 2^31 or more or a format without a colour kind.
VResult VPngCanSaveImage(const VImage* image, const VPngSaveOptions* options, uint32_t* pCanSave);
// Writes the image as one PNG file. Formats PNG cannot hold directly are written from a copy
// (16-bit samples, premultiplied alpha, planes, signed samples, 16-bit palettes, a value range
// other than the format's own); the caller's pixels never change.
VResult VPngSaveImageEx(const VImage* image, const VPngSaveOptions* options, VStream* stream);
// VPngSaveImageEx with no interlacing and the given compression level.
VResult VPngSaveImage(const VImage* image, uint32_t compressionLevel, VStream* stream);
// The format's write procedure: VPngSaveImage(image, 6, stream).
VResult VPngFormatWrite(const VImage* image, VStream* stream);

extern const VImageFormat VPngFormat;
