// The JPEG (JFIF) codec over libjpeg's version-62 interface. Files decode to 8-bit grey or
// 8-bit RGB; images are written as baseline JPEG from an 8-bit grey or RGB copy.
//
// The resolution travels in the JFIF density fields of the APP0 segment:
//
//   offset  size  meaning                         500-dpi example
//   0       2     SOI                             FF D8
//   2       2     APP0 marker                     FF E0
//   4       2     segment length                  00 10
//   6       5     "JFIF\0"                        4A 46 49 46 00
//   11      2     JFIF version                    01 01
//   13      1     unit: 0 none, 1 dpi, 2 dpcm     01
//   14      2     X density, big endian           01 F4
//   16      2     Y density                       01 F4
//
// Read: unit 1 as it stands, unit 2 times 2.54, any other unit 0. Written: unit 1 with the low
// 16 bits of the integer part of each resolution when both are above 0, else libjpeg's default
// (unit 0, 1 x 1).
//
// Every function clears the last error on entry. A fatal libjpeg error (not a JPEG file, an
// empty stream, corrupt data, a colour conversion libjpeg cannot make such as CMYK to RGB, a
// failing stream write) gives -1 with its default text; nothing is printed, warnings included.
// A file cut short is no failure: libjpeg fills the missing part. The codec never closes or
// flushes the caller's stream.
#pragma once

#include "core/VStream.h"
#include "images/VImageFormat.h"

#include <orvella/VImages.h>

#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

// The most memory libjpeg may take for one decode (512 MB). A progressive file keeps the
// coefficients of the whole image, about 2 bytes per pixel and component: ample for any
// fingerprint image, while a small file that declares a huge progressive image fails at once
// with -1 instead of committing gigabytes. Baseline files need a few rows only.
constexpr long kVJpegMaxMemoryToUse = 512L * 1024 * 1024;

struct VJpegSaveOptions {
    uint32_t Quality; // 1 to 100
};

// Installs a data source that reads the stream in blocks of 4096 bytes. The manager record and
// its buffer come from the decompressor's permanent pool on the first call and are reused
// afterwards. At the start of the stream no data is the fatal error "Empty input file";
// later, the warning "Premature end of JPEG file" and an end-of-image marker.
void VJpegSetStreamSource(j_decompress_ptr cinfo, VStream* stream);
// Installs a data destination that writes the stream in blocks of 4096 bytes (the record from
// the permanent pool on first use, the buffer from the image pool at each start). A failing
// write is the fatal error "Output file write error --- out of disk space?".
void VJpegSetStreamDestination(j_compress_ptr cinfo, VStream* stream);

// Reads one JPEG file from the stream. flags is ignored. pSize (NULL or two u32) receives the
// output width and height. With headerOnly non-zero no image is made and *ppImage receives
// NULL. -11 stream or ppImage NULL; -13 a file of unknown colour space; -12 an image whose
// plane passes 32 bits, before decompression starts; -1 a decode that needs more than
// kVJpegMaxMemoryToUse of libjpeg's memory.
VResult VJpegLoadImage(VStream* stream, uint32_t flags, uint32_t* pSize, uint32_t headerOnly,
                       VImage** ppImage);
// The format's read procedure: VJpegLoadImage(stream, 0, NULL, 0, ppImage).
VResult VJpegFormatRead(VStream* stream, void* state, VImage** ppImage, const VImageFormat* format);

// *pCanSave := 1 when the image can be written. -11 for a NULL argument; -6 for a side of
// 2^31 or more or a format without a colour kind; -10 for a quality outside 1 to 100.
VResult VJpegCanSaveImage(const VImage* image, const VJpegSaveOptions* options, uint32_t* pCanSave);
// Writes the image as one baseline JPEG file from an 8-bit RGB (colour) or grey copy; -10 for
// any other colour kind. The caller's pixels never change.
VResult VJpegSaveImageEx(const VImage* image, const VJpegSaveOptions* options, VStream* stream);
// VJpegSaveImageEx with the given quality.
VResult VJpegSaveImage(const VImage* image, uint32_t quality, VStream* stream);
// The format's write procedure: VJpegSaveImage(image, 75, stream).
VResult VJpegFormatWrite(const VImage* image, VStream* stream);

extern const VImageFormat VJpegFormat;
