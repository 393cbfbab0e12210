// VImageFormat: the descriptor through which the image library reaches one file codec. Each
// codec defines one constant descriptor; the format registry lists them in search order.
#pragma once

#include "core/VStream.h"

#include <orvella/VImages.h>

#include <cstdint>

struct VImageFormat;

// Makes the reading state of a multi-image format from the stream's start.
using VImageFormatCreateStateProc = VResult (*)(VStream* stream, void** ppState);
// Releases that state; present whenever create-state is.
using VImageFormatFreeStateProc = void (*)(void* state);
// Reads the next image; *ppImage := NULL when the stream holds no further image.
using VImageFormatReadProc = VResult (*)(VStream* stream, void* state, VImage** ppImage,
                                         const VImageFormat* format);
// Writes the image as one file of this format.
using VImageFormatWriteProc = VResult (*)(const VImage* image, VStream* stream);

struct VImageFormat {
    const VChar* Name;
    const VChar* DefaultExtension;           // without the dot
    const VChar* FileFilter;                 // patterns separated by ";"
    VImageFormatCreateStateProc CreateState; // NULL for a single-image format
    VImageFormatFreeStateProc FreeState;
    VImageFormatReadProc Read;   // NULL when the format cannot be read
    VImageFormatWriteProc Write; // NULL when the format cannot be written
    void* Reserved; // NULL in every built-in format; counts as a write capability when set
};

// The checks every codec's can-save function makes before its own, in this order: -11 when
// image, options or pCanSave is NULL; -6 for a side of 2^31 or more or a format without a
// colour kind. Sets the failure; does not clear the last error.
VResult VImageFormatCheckSavable(const VImage* image, const void* options,
                                 const uint32_t* pCanSave);
