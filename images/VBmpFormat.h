// The BMP codec: the reader of every Windows and OS/2 bitmap file kind (and the old file layout
// without a file header), and the writer of eleven pixel layouts, whose header and row steps the
// display bitmaps (VImageDisplay.cpp) share.
//
// Reader. The header kind follows from the information-header size:
//   kind 1   no file header (first word 0), u16 width and height, stated bytes per row
//   kind 2   OS/2 1.x, 12 bytes, 3-byte palette entries
//   kind 3   Windows, 40 or 56 bytes (56 holds the four bit-field masks)
//   kind 4   Windows V4, 108 bytes
//   kind 5   Windows V5, 124 bytes or more (the rest skipped)
//   kind 22  OS/2 2.x, 16 to 123 bytes (see VBmpLoadImage), the bytes beyond 64 skipped
// Pixels: 1, 4, 8 bits give indexed RGB images (0x1303003, 0x3303003, 0x4303003) with the
// file's palette; 24 bits 8-bit RGB; 16 and 32 bits 8-bit RGB(A), or 16-bit RGB(A) when a mask
// is wider than 8 bits. A file's alpha channel is stored as 255 (65535) minus the file's value,
// the writer's inverse. RLE8, RLE4 and the OS/2 RLE24 are decoded; compressed data that ends
// early leaves the pixels not reached 0 and is no failure. Resolutions are turned from pixels
// per metre into dots per inch (3780 gives 96.01).
//
// Sizes taken from a header (rows, strides, the image size) are computed in 64 bits; a file
// whose image or rows do not fit 32 bits fails with -12 before anything is allocated, one too
// short for its uncompressed rows with -15 before the image is made (the last row may lack its
// padding). Rows are read through a buffer of the file's own row, never straight into the
// image.
//
// Every public function clears the last error on entry; failures found here are set with the
// code alone. The codec never closes or flushes the caller's stream.
#pragma once

#include "core/VBinaryReader.h"
#include "core/VBinaryWriter.h"
#include "core/VStream.h"
#include "images/VImageFormat.h"
#include "images/VPixelConversion.h"

#include <orvella/VImages.h>

#include <cstdint>

// Compression kinds the header record reports.
enum VBmpCompressionKind : uint32_t {
    VBmpCompressionNone = 0,
    VBmpCompressionRle8 = 1,
    VBmpCompressionRle4 = 2,
    VBmpCompressionBitFields = 3,
    VBmpCompressionHuffman1D = 4, // OS/2 2.x, refused (-5)
    VBmpCompressionJpeg = 5,      // refused (-5)
    VBmpCompressionRle24 = 6,     // OS/2 2.x
    VBmpCompressionPng = 7,       // refused (-5)
};

// What the headers of a file said, 32-bit words in this order.
struct VBmpHeaderInfo {
    uint32_t HeaderKind; // 1, 2, 3, 4, 5 or 22 (see above)
    uint32_t FileSize;
    uint32_t Reserved1;
    uint32_t Reserved2; // OS/2 2.x hotspot y, counted from the top row for bottom-up rows
    uint32_t DataOffset;
    uint32_t HeaderSize; // information header; 0 for kind 1
    uint32_t BottomUp;
    uint32_t Width;  // as stated (the image gets 1 for 0)
    uint32_t Height; // magnitude, whichever the row order
    uint32_t BytesPerRow;
    uint32_t ImageSize; // after the image-size rules (compressed: what may be read)
    uint32_t Planes;
    uint32_t BitsPerPixel;
    uint32_t Compression; // VBmpCompressionKind
    uint32_t HorzPixelsPerMetre;
    uint32_t VertPixelsPerMetre;
    uint32_t ColorsUsed; // after the colours-used rules
    uint32_t ColorsImportant;
    uint32_t Unused1;
    uint32_t Os2Reserved; // low 16 bits
    uint32_t Rendering;
    uint32_t Size1;
    uint32_t Size2;
    uint32_t Unused2;
    uint32_t RedMask;
    uint32_t GreenMask;
    uint32_t BlueMask;
    uint32_t AlphaMask;
    uint32_t ColorSpace; // 0, 1 sRGB, 2 "Win " (also without a V4 header), 100 LINK, 101 MBED
    int32_t EndPoints[9];
    uint32_t Gamma[3];
    uint32_t Eight; // always 8
    uint32_t V5Reserved;
    uint32_t PaletteSize; // bytes
    uint8_t* Palette;     // the raw palette as read, owned by the caller (VFree); or NULL
};

// One mask to its width (length of its run of 1 bits) and shift (lowest bit); 0 gives width 0
// and shift 32. A mask that is not one contiguous run gives -13.
VResult VBmpGetMaskShift(uint32_t mask, uint32_t* pWidth, uint32_t* pShift);
// The four masks (red, green, blue, alpha) to widths and shifts: -13 when a 16-bit file's mask
// reaches past bit 15, two masks share a bit or one is not contiguous.
VResult VBmpGetMaskShifts(uint32_t bitsPerPixel, const uint32_t masks[4], uint32_t widths[4],
                          uint32_t shifts[4]);
// The image format for the bits per pixel and mask widths: -6 for a mask wider than 16 bits,
// -10 for bits other than 1, 4, 8, 16, 24, 32.
VResult VBmpGetPixelFormat(uint32_t bitsPerPixel, const uint32_t widths[4], VPixelFormat* pFormat);

// Reads one bitmap file from the stream's current position (the stream must seek; all offsets
// count from that position). flags is ignored. pHeader (or NULL) receives what the headers said;
// with headerOnly non-zero only the headers and the palette are read and checked and *ppImage
// receives NULL. Otherwise *ppImage receives the new image, only on success.
// Failures: -11 stream or ppImage NULL; -13 a header the reader does not accept; -6 a mask wider
// than 16 bits; -10 0 bits per pixel with JPEG or PNG; -5 JPEG, PNG or Huffman pixels; -15 a
// stream that ends inside the headers, the palette or uncompressed rows; -12 a palette with 16
// bits per pixel or more, or sizes past 32 bits; the stream's and allocator's codes.
VResult VBmpLoadImage(VStream* stream, uint32_t flags, VBmpHeaderInfo* pHeader, uint32_t headerOnly,
                      VImage** ppImage);
// The format's read procedure: VBmpLoadImage(stream, 0, NULL, 0, ppImage).
VResult VBmpFormatRead(VStream* stream, void* state, VImage** ppImage, const VImageFormat* format);

// Writer. Layouts (VBmpSaveOptions.Layout, public in VImages.h):
//   1, 2, 3     1-, 4-, 8-bit indexed, 40-byte header with palette
//   7           16 bits 5-5-5 without bit fields
//   8, 9        16 bits 5-5-5 / 5-6-5 with bit fields
//   10          16 bits 1-5-5-5 with alpha, 108-byte header
//   11          24 bits
//   12, 13      32 bits 8-8-8 without / with bit fields
//   14          32 bits 8-8-8-8 with alpha, 108-byte header
// Alpha is written as 255 minus the image's alpha unless alphaAsIs is set.

// 11 with flag non-zero; else 1, 2 or 3 for indexed and grey images without alpha of 1, 2 or 4,
// and more bits; 14 for images with alpha; 11 for the rest. -11, -6 for a format without colour.
VResult VBmpGetDefaultLayout(const VImage* image, uint32_t flag, uint32_t* pLayout);
// *pCanSave := 1 when the layout keeps the image without loss. -11; -6 for sides of 2^31 or more
// or a format without colour kind; -10 an unknown layout or BottomUp other than 0 or 1.
VResult VBmpCanSaveImage(const VImage* image, const VBmpSaveOptions* options, uint32_t allowLoss,
                         uint32_t* pCanSave);

// What VBmpWriteHeaders prepares for VBmpWriteRows; release with VBmpWriteStateFree.
struct VBmpWriteState {
    uint32_t BitsPerPixel;
    uint32_t MaskWidths[4]; // red, green, blue, alpha
    uint32_t MaskShifts[4];
    uint32_t Width;
    uint32_t Height;
    uint32_t Stride;     // bytes of one row in the file
    uint32_t ImageSize;  // Stride x Height
    uint32_t HeaderSize; // information header: 40 or 108
    uint32_t DataOffset; // with the file header
    uint8_t* RowBuffer;  // one row of the intermediate format, owned
    void* Palette;       // intermediate palette (8-bit RGB entries), owned; or NULL
    uint32_t PaletteLength;
    VPixelConversionData* Conversion; // image rows into RowBuffer, owned
};
void VBmpWriteStateFree(VBmpWriteState* state);

// Checks the image and options, sets up the conversion and writes, as asked, the file header and
// the information header with masks, V4 part and palette. stride 0 takes the default; a given
// one must hold a row (-10). A layout that loses information gives -10; an image of more than
// 0xFFFFFFFF bytes in the file -12. On failure *pState holds nothing to release.
VResult VBmpWriteHeaders(const VImage* image, const VBmpSaveOptions* options, uint32_t allowLoss,
                         uint32_t stride, VBinaryWriter* writer, uint32_t writeInformationHeader,
                         uint32_t writeFileHeader, VBmpWriteState* pState);
// Converts and writes height rows of stride bytes (padding 0).
VResult VBmpWriteRows(uint32_t bitsPerPixel, const uint32_t maskWidths[4],
                      const uint32_t maskShifts[4], uint32_t width, uint32_t height,
                      uint32_t stride, const uint8_t* rowBuffer, VPixelConversionData* conversion,
                      uint32_t alphaAsIs, VBinaryWriter* writer);
// The whole file. After a failure part of it may be written; nothing stays allocated.
VResult VBmpSaveImageEx(const VImage* image, const VBmpSaveOptions* options, VStream* stream);
// VBmpSaveImageEx with the default layout, bottom-up.
VResult VBmpSaveImage(const VImage* image, VStream* stream);
// The format's write procedure: VBmpSaveImage.
VResult VBmpFormatWrite(const VImage* image, VStream* stream);

// Pixels per metre written for a resolution in dots per inch (500 gives 19685; 0 for 0 and for
// values past 2^31).
uint32_t VBmpDpiToPixelsPerMetre(float dpi);
// Dots per inch read for pixels per metre (3780 gives 96.01).
float VBmpPixelsPerMetreToDpi(uint32_t pixelsPerMetre);

extern const VImageFormat VBmpFormat;
