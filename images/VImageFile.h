// The format registry and image files: the table of built-in formats, file-name filters, and
// the image file object that couples a format with an open stream and its reading state, so a
// multi-image format (TIFF) can hand out one image after another. The public entry points are
// in <orvella/VImageFiles.h>.
#pragma once

#include "core/VStream.h"
#include "images/VImageFormat.h"

#include <orvella/VImageFiles.h>
#include <orvella/VImages.h>

#include <cstdint>

// The built-in formats in search order: BMP, TIFF, JPEG, PNG.
extern const VImageFormat* const VImageFormatTable[];
extern const uint32_t VImageFormatTableCount;

// 1 when one ";"-separated pattern of the filter matches the file name, else 0 (also for a
// NULL argument). A pattern is "*" then a tail that the name must end with; letters compare
// with ASCII-only upper-casing; a "*" or "?" in the tail never matches. So "*" matches every
// name, "*.bmp" matches a.BMP and .bmp but not bmp. Touches no error state.
uint32_t VMatchFileFilter(const VChar* fileName, const VChar* filter);

// The search behind VImageFormatFindByFileName, with the same arguments and results.
VResult VImageFormatFind(const VChar* fileName, uint32_t flags, const VImageFormat** ppFormat);

// An image file being read. Allocated zero-filled, released with VImageFileFree.
struct VImageFile {
    uint32_t Open; // 1 from creation on
    const VImageFormat* Format;
    VStream* Stream;
    uint32_t OwnsStream; // 1: VImageFileFree releases the stream
    // The format's reading state; for a single-image format a 32-bit already-read flag.
    void* State;
};

// The file object over the stream, with the format's reading state made from the stream's
// start. -11 format, stream or ppFile NULL; -6 a format that cannot read. On failure all it
// made is released, *ppFile := NULL, and the stream stays with the caller.
VResult VImageFileOpenFromStream(const VImageFormat* format, VStream* stream, uint32_t ownsStream,
                                 VImageFile** ppFile);
// Opens the named file for reading and the file object over it, owning the stream. -11 format
// or ppFile NULL; -6 a format that cannot read. A failure after opening releases the stream.
VResult VImageFileOpen(const VImageFormat* format, const VChar* fileName, VImageFile** ppFile);
// *ppImage := the next image of the file, or NULL when there is none. A single-image format
// reads on the first call only. -11 file or ppImage NULL; -7 a file that is not open.
VResult VImageFileReadImage(VImageFile* file, VImage** ppImage);
// Releases the state, the stream when owned, then the object. NULL is ignored.
void VImageFileFree(VImageFile* file);
