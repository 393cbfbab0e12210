// The format registry, image files, and the checks the codecs' can-save functions share.
#include "images/VImageFile.h"

#include "core/VError.h"
#include "core/VMemory.h"
#include "images/VBmpFormat.h"
#include "images/VJpegFormat.h"
#include "images/VPixelFormatFields.h"
#include "images/VPngFormat.h"
#include "images/VTiffFormat.h"

#include <cstdint>

// Picks a codec by file name and runs it over an open stream. A lookup walks the table in order
// and returns the first descriptor whose filter and capabilities fit. An opened file object then
// ties that descriptor to a stream and a reading state, and images are pulled from it until NULL
// comes back. The load functions chain these steps: find, open, read one image, free the file
// object. Whether a descriptor has a create-state function decides how the state is made, used and
// released, so opening, reading and freeing must keep testing the same field.
const VImageFormat* const VImageFormatTable[] = {
    &VBmpFormat,
    &VTiffFormat,
    &VJpegFormat,
    &VPngFormat,
};
const uint32_t VImageFormatTableCount = sizeof(VImageFormatTable) / sizeof(VImageFormatTable[0]);

namespace {

// Only ASCII letters change: the filters and the extensions they name are ASCII, and a
// locale's upper-casing must not make other characters equal.
VChar UpperAscii(VChar c) {
    return c >= u'a' && c <= u'z' ? static_cast<VChar>(c - u'a' + u'A') : c;
}

uint64_t Length(const VChar* text) {
    uint64_t n = 0;
    while (text[n] != 0) {
        ++n;
    }
    return n;
}

// The pattern of length m at pattern against the name of length n.
bool MatchPattern(const VChar* name, uint64_t n, const VChar* pattern, uint64_t m) {
    // The length test keeps name[n - k] below from reaching before the start of the name. "*.bmp"
    // against "bmp" has m - 1 = 4 > 3 and fails here; a lone "*" has m = 1, skips the loop and
    // matches.
    if (m < 1 || m - 1 > n || pattern[0] != u'*') {
        return false;
    }
    // Compares backwards from both ends. For "*.bmp" and "a.BMP" (m = n = 5), k runs from 1 to 4
    // and pairs p with P, m with M, b with B and the two dots; pattern[0], the "*", is never
    // compared.
    for (uint64_t k = 1; k < m; ++k) {
        const VChar p = pattern[m - k];
        if (p == u'*' || p == u'?' || UpperAscii(p) != UpperAscii(name[n - k])) {
            return false;
        }
    }
    return true;
}

} // namespace

uint32_t VMatchFileFilter(const VChar* fileName, const VChar* filter) {
    if (fileName == nullptr || filter == nullptr) {
        return 0;
    }
    const uint64_t n = Length(fileName);
    const VChar* start = filter;
    for (;;) {
        const VChar* end = start;
        while (*end != 0 && *end != u';') {
            ++end;
        }
        // An empty piece, as in "*.a;;*.b" or after a trailing ";", has length 0 and matches
        // nothing.
        if (MatchPattern(fileName, n, start, static_cast<uint64_t>(end - start))) {
            return 1;
        }
        if (*end == 0) {
            return 0;
        }
        start = end + 1;
    }
}

VResult VImageFormatFind(const VChar* fileName, uint32_t flags, const VImageFormat** ppFormat) {
    VErrorClear();
    if (fileName == nullptr || ppFormat == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    // At least one of the two low bits must be set and no other bit. The output is still untouched
    // when this fails.
    if ((flags & 3u) == 0 || (flags & ~3u) != 0) {
        return VErrorFail(V_E_ARGUMENT);
    }
    *ppFormat = nullptr;
    for (uint32_t i = 0; i < VImageFormatTableCount; ++i) {
        const VImageFormat* format = VImageFormatTable[i];
        // The two capability tests are independent, so asking for both readable and writable
        // accepts only a format that passes both.
        if ((flags & V_IMAGE_FORMAT_READABLE) != 0 && format->Read == nullptr) {
            continue;
        }
        if ((flags & V_IMAGE_FORMAT_WRITABLE) != 0 && format->Write == nullptr &&
            format->Reserved == nullptr) {
            continue;
        }
        if (VMatchFileFilter(fileName, format->FileFilter) != 0) {
            *ppFormat = format;
            return V_OK;
        }
    }
    // Finding nothing is a success with *ppFormat NULL, so a caller has to test the pointer as
    // well as the result.
    return V_OK;
}

VResult VImageFormatFindByFileName(const VChar* fileName, uint32_t flags,
                                   const VImageFormat** ppFormat) {
    return VImageFormatFind(fileName, flags, ppFormat);
}

VResult VImageFileOpenFromStream(const VImageFormat* format, VStream* stream, uint32_t ownsStream,
                                 VImageFile** ppFile) {
    VErrorClear();
    if (format == nullptr || stream == nullptr || ppFile == nullptr) {
        if (ppFile != nullptr) {
            *ppFile = nullptr;
        }
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    *ppFile = nullptr;
    if (format->Read == nullptr) {
        return VErrorFail(V_E_NOT_SUPPORTED);
    }
    VImageFile* file = nullptr;
    VResult result = VCAllocArray(1, &file);
    if (result != V_OK) {
        return result;
    }
    void* state = nullptr;
    if (format->CreateState != nullptr) {
        result = format->CreateState(stream, &state);
    } else {
        // A single-image format gets a zeroed 32-bit flag as its state, which VImageFileReadImage
        // uses to hand out the image once.
        uint32_t* alreadyRead = nullptr;
        result = VCAllocArray(1, &alreadyRead);
        state = alreadyRead;
    }
    if (result != V_OK) {
        // Only the file object is released: the stream still belongs to the caller, whatever
        // ownsStream says.
        VFree(file);
        return result;
    }
    file->Open = 1;
    file->Format = format;
    file->Stream = stream;
    file->OwnsStream = ownsStream != 0 ? 1 : 0;
    file->State = state;
    *ppFile = file;
    return V_OK;
}

VResult VImageFileOpen(const VImageFormat* format, const VChar* fileName, VImageFile** ppFile) {
    VErrorClear();
    if (format == nullptr || ppFile == nullptr) {
        if (ppFile != nullptr) {
            *ppFile = nullptr;
        }
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    *ppFile = nullptr;
    if (format->Read == nullptr) {
        return VErrorFail(V_E_NOT_SUPPORTED);
    }
    VStream* stream = nullptr;
    VResult result = VFileStreamCreateForReading(fileName, &stream);
    if (result != V_OK) {
        return result;
    }
    // Ownership passes to the file object only on success, so the failure branch must release the
    // stream here, and only there.
    result = VImageFileOpenFromStream(format, stream, 1, ppFile);
    if (result != V_OK) {
        VStreamFree(stream);
    }
    return result;
}

VResult VImageFileReadImage(VImageFile* file, VImage** ppImage) {
    VErrorClear();
    if (file == nullptr || ppImage == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    if (file->Open == 0) {
        return VErrorFail(V_E_INVALID_OPERATION);
    }
    *ppImage = nullptr;
    // The flag is set before the read, so a failed read is not repeated: the next call returns
    // V_OK with a NULL image.
    if (file->Format->CreateState == nullptr) {
        uint32_t* alreadyRead = static_cast<uint32_t*>(file->State);
        if (*alreadyRead != 0) {
            return V_OK;
        }
        *alreadyRead = 1;
    }
    return file->Format->Read(file->Stream, file->State, ppImage, file->Format);
}

void VImageFileFree(VImageFile* file) {
    if (file == nullptr) {
        return;
    }
    // Mirrors the choice made at opening: a codec's own state goes back to the codec, the plain
    // flag to VFree. The state goes before the stream it was made from.
    if (file->Format->CreateState != nullptr) {
        if (file->Format->FreeState != nullptr) {
            file->Format->FreeState(file->State);
        }
    } else {
        VFree(file->State);
    }
    if (file->OwnsStream != 0) {
        VStreamFree(file->Stream);
    }
    VFree(file);
}

VResult VImageLoadFromFile(const VImageFormat* format, const VChar* fileName, HVImage* ppImage) {
    VErrorClear();
    if (ppImage == nullptr) {
        return VErrorFail(V_E_ARGUMENT);
    }
    VImageFile* file = nullptr;
    VResult result = VImageFileOpen(format, fileName, &file);
    if (result != V_OK) {
        return result;
    }
    VImage* image = nullptr;
    result = VImageFileReadImage(file, &image);
    // The file object is released before the result is looked at, so both outcomes free it, and
    // the stream it owns, exactly once.
    VImageFileFree(file);
    if (result != V_OK) {
        return result;
    }
    // A read that succeeds without an image counts as a failure here, and *ppImage keeps its old
    // value.
    if (image == nullptr) {
        return VErrorFail(V_E_ARGUMENT);
    }
    *ppImage = image;
    return V_OK;
}

VResult VImageCreateFromFile(const VChar* fileName, const VImageFormat* format, HVImage* ppImage) {
    VErrorClear();
    // With no format given, the file name picks one among the readable formats; a name that no
    // filter matches ends as not supported.
    if (format == nullptr) {
        VResult result = VImageFormatFind(fileName, V_IMAGE_FORMAT_READABLE, &format);
        if (result != V_OK) {
            return result;
        }
        if (format == nullptr) {
            return VErrorFail(V_E_NOT_SUPPORTED);
        }
    }
    return VImageLoadFromFile(format, fileName, ppImage);
}

VResult VImageFormatCheckSavable(const VImage* image, const void* options,
                                 const uint32_t* pCanSave) {
    if (image == nullptr || options == nullptr || pCanSave == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    // The largest side accepted is 2147483647, so both sides fit a signed 32-bit integer. pCanSave
    // is only checked for NULL; setting it is left to the calling codec.
    if (image->Width >= 0x80000000u || image->Height >= 0x80000000u ||
        VPixelFormatKind(image->PixelFormat) == 0) {
        return VErrorFail(V_E_NOT_SUPPORTED);
    }
    return V_OK;
}
