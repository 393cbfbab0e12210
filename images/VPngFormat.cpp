// The PNG codec. libpng reports fatal errors by jumping back to the jump point of the function
// that drives it, so the functions here are written in plain C style: no object with a
// destructor lives across a jump point, and the locals that change after it are volatile.
#include "images/VPngFormat.h"

#include "core/VError.h"
#include "core/VMemory.h"
#include "images/VImageCore.h"
#include "images/VPixelFormatFields.h"
#include "images/VStreamLength.h"

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>

namespace {

// The library's fatal errors jump back to the codec; neither errors nor warnings are printed.
void VPngError(png_structp png, png_const_charp /*message*/) {
    // libpng requires that an error handler does not return. The jump lands in the setjmp branch
    // of the load or save function, which releases what is held and returns V_E_FAILED.
    png_longjmp(png, 1);
}
void VPngWarning(png_structp /*png*/, png_const_charp /*message*/) {}

// Fills the whole buffer or fails: the callback has no way to report a short count, so a stream
// that ends early becomes a png_error, which does not return.
void VPngReadData(png_structp png, png_bytep data, size_t length) {
    VStream* stream = static_cast<VStream*>(png_get_io_ptr(png));
    // libpng asks for at most one chunk's worth at a time, far below 4 GB; a larger request
    // cannot be met by one stream read.
    if (length > 0xFFFFFFFFu) {
        png_error(png, "VStream read failed");
    }
    uint32_t read = 0;
    if (VStreamRead(stream, data, static_cast<uint32_t>(length), &read) != V_OK || read != length) {
        png_error(png, "VStream read failed");
    }
}

void VPngWriteData(png_structp png, png_bytep data, size_t length) {
    VStream* stream = static_cast<VStream*>(png_get_io_ptr(png));
    // The length is tested before the cast, which would otherwise cut it to its low 32 bits.
    if (length > 0xFFFFFFFFu || VStreamWrite(stream, data, static_cast<uint32_t>(length)) != V_OK) {
        png_error(png, "VStream write failed");
    }
}

void VPngFlushData(png_structp png) {
    VStream* stream = static_cast<VStream*>(png_get_io_ptr(png));
    if (VStreamFlush(stream) != V_OK) {
        png_error(png, "VStream flush failed");
    }
}

// Base-2 logarithm rounded down, the form in which format codes hold sample sizes: 8 gives 3 and
// 16 gives 4. Both 0 and 1 give 0.
uint32_t Log2(uint32_t value) {
    uint32_t result = 0;
    while (value > 1) {
        value >>= 1;
        ++result;
    }
    return result;
}

// Exchanges the two bytes of every 16-bit sample of the rows.
void SwapSamples(uint8_t* pixels, uint32_t stride, uint32_t height, uint64_t samplesPerRow) {
    for (uint32_t y = 0; y < height; ++y) {
        // Rows are found by the stride and only their samples are touched, so padding at the end
        // of a row stays as it is.
        uint8_t* p = pixels + static_cast<uint64_t>(y) * stride;
        for (uint64_t i = 0; i < samplesPerRow; ++i, p += 2) {
            const uint8_t t = p[0];
            p[0] = p[1];
            p[1] = t;
        }
    }
}

// dots per inch from pixels per metre, to hundredths. In 64 bits: pHYs holds any u32.
float ResolutionFromPpm(uint32_t ppm) {
    // 2835 pixels per metre x 2.54 is 7200.9, rounded to 7201 and returned as 72.01. The 0 that
    // libpng gives when no pHYs chunk is present stays 0.
    const uint64_t hundredths = static_cast<uint64_t>(static_cast<double>(ppm) * 2.54 + 0.5);
    return static_cast<float>(hundredths) * 0.01f;
}

// pixels per metre from dots per inch; 0 past what pHYs can hold.
uint32_t PpmFromResolution(float dpi) {
    // 72 dpi gives 2834.6, rounded to 2835. The limit is tested before the cast because converting
    // a double too large for the integer type is undefined.
    const double ppm = static_cast<double>(dpi) * 39.37008;
    if (ppm > 4294967296.0) {
        return 0;
    }
    return static_cast<uint32_t>(static_cast<uint64_t>(ppm + 0.5));
}

// The format the file is written in: see VPngSaveImageEx.
VPixelFormat SavableFormat(VPixelFormat format) {
    VPixelFormat result = format;
    // PNG alpha is straight, so premultiplied colour (kind 2) is saved as kind 1.
    if (VPixelFormatAlphaKind(result) == 2) {
        result = (result & ~0xF00u) | 0x100u;
    }
    // PNG rows are interleaved; without the planar bit all samples lie in Planes[0], the one plane
    // the writer uses.
    result &= ~(1u << 28);
    // Signed samples become unsigned, so other readers see the values in PNG's own range.
    result &= ~0xF0000u;
    // Code 4 stands for 1 << 4 = 16 bits, the widest PNG sample, so wider samples are reduced to
    // it.
    if (VPixelFormatBitsPerSample(result) > 8) {
        result = (result & ~0xF00000u) | (4u << 20);
    }
    // PNG palette entries have 8 bits per channel. An indexed image with wider entries also loses
    // bits 24 to 31 here and is written as direct colour with 8-bit samples (code 3).
    if (VPixelFormatIndexCode(format) != 0 && VPixelFormatBitsPerSample(format) > 8) {
        result = (result & 0xFFFFFFu & ~0xF00000u) | (3u << 20);
    }
    return result;
}

// Deflate cannot expand its input more than 1032 times: its longest match, 258 bytes, costs
// at least 2 bits (a 1-bit length code and a 1-bit distance code), and block headers, the
// zlib wrapper and the chunk framing only add to the input. So the R bytes of a stream left
// after the header hold at most 1032 x R bytes of filtered rows. An image that needs more
// can never be read: libpng would fail for want of image data (-1), but only after the image
// was made, and a small file could so claim gigabytes.
constexpr uint64_t kDeflateMaxExpansion = 1032;

// The bytes of filtered rows an image needs: one filter byte per row before the row's bytes;
// an interlaced image holds its seven passes one after the other, an empty pass no rows.
uint64_t FilteredBytes(uint64_t width, uint64_t height, uint64_t pixelBits, bool interlaced) {
    const auto rows = [&](uint64_t w, uint64_t h) {
        return w == 0 || h == 0 ? 0 : h * ((w * pixelBits + 7) / 8 + 1);
    };
    if (!interlaced) {
        return rows(width, height);
    }
    // Adam7: first column, first row, column step, row step of each pass.
    static const uint64_t kPasses[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                           {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    uint64_t total = 0;
    for (const auto& pass : kPasses) {
        const uint64_t w = width > pass[0] ? (width - pass[0] + pass[2] - 1) / pass[2] : 0;
        const uint64_t h = height > pass[1] ? (height - pass[1] + pass[3] - 1) / pass[3] : 0;
        total += rows(w, h);
    }
    return total;
}

// False when the rest of the stream cannot hold the image's rows, which libpng would find
// only after the image was made, failing for want of image data. A stream whose length
// cannot be measured is left to libpng.
bool RowsCanFit(VStream* stream, uint32_t width, uint32_t height, uint32_t pixelBits,
                bool interlaced) {
    uint64_t remaining = 0;
    if (V_FAILED(VStreamGetRemaining(stream, &remaining))) {
        VErrorClear();
        return true;
    }
    const uint64_t needed = FilteredBytes(width, height, pixelBits, interlaced);
    // 1032 x remaining >= needed, by division: remaining may be near 2^63.
    return remaining >= needed / kDeflateMaxExpansion + (needed % kDeflateMaxExpansion != 0);
}

} // namespace

VResult VPngLoadImage(VStream* stream, uint32_t /*flags*/, uint32_t* pSize, uint32_t headerOnly,
                      VImage** ppImage) {
    VErrorClear();
    if (stream == nullptr || ppImage == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    png_structp png =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, VPngError, VPngWarning);
    if (png == nullptr) {
        return VErrorFail(V_E_FAILED);
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return VErrorFail(V_E_FAILED);
    }
    VImage* volatile image = nullptr;
    uint8_t** volatile rows = nullptr;
    volatile VResult result = V_OK;
    if (setjmp(png_jmpbuf(png)) != 0) {
        VFree(rows);
        VImageFree(image);
        png_destroy_read_struct(&png, &info, nullptr);
        return VErrorFail(V_E_FAILED);
    }
    // The ancillary chunks the image does not use are skipped unread: libpng would otherwise
    // allocate what a text or profile chunk claims to hold (up to 2 GB, only warning that it
    // is too large) before finding that the stream ends. Only pHYs is read.
    static const png_byte kPhys[] = {'p', 'H', 'Y', 's', 0};
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_AS_DEFAULT, kPhys, 1);
    png_set_read_fn(png, stream, VPngReadData);
    png_read_info(png, info);
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colourType = 0;
    int interlace = 0;
    if (png_get_IHDR(png, info, &width, &height, &bitDepth, &colourType, &interlace, nullptr,
                     nullptr) == 0) {
        png_destroy_read_struct(&png, &info, nullptr);
        return VErrorFail(V_E_FAILED);
    }
    if (pSize != nullptr) {
        pSize[0] = width;
        pSize[1] = height;
    }
    if (headerOnly != 0) {
        png_destroy_read_struct(&png, &info, nullptr);
        *ppImage = nullptr;
        return V_OK;
    }
    const float horzResolution = ResolutionFromPpm(png_get_x_pixels_per_meter(png, info));
    const float vertResolution = ResolutionFromPpm(png_get_y_pixels_per_meter(png, info));
    const uint32_t depthCode = Log2(static_cast<uint32_t>(bitDepth));
    const uint32_t channels = png_get_channels(png, info);
    const bool indexed = (colourType & PNG_COLOR_MASK_PALETTE) != 0;
    png_colorp palette = nullptr;
    int paletteLength = 0;
    VPixelFormat format = 0;
    if (indexed) {
        if (png_get_PLTE(png, info, &palette, &paletteLength) == 0) {
            palette = nullptr;
            paletteLength = 0;
        }
        format = ((depthCode + 1) << 24) | V_PIXEL_FORMAT_RGB_24;
    } else {
        const uint32_t kind = (colourType & PNG_COLOR_MASK_COLOR) != 0 ? 3 : 1;
        const uint32_t alpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0 ? 1 : 0;
        format = kind | (alpha << 8) | (channels << 12) | (depthCode << 20);
    }
    // An image the file cannot fill is refused before it is made; one the image creation
    // refuses anyway keeps that code.
    if (VImageReachesPlanes(format, static_cast<uint32_t>(paletteLength), width, height) &&
        (palette == nullptr || paletteLength != 0) &&
        !RowsCanFit(stream, width, height, static_cast<uint32_t>(bitDepth) * channels,
                    interlace != PNG_INTERLACE_NONE)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return VErrorFail(V_E_FAILED);
    }
    VImage* made = nullptr;
    if (indexed) {
        result =
            VImageCreateEx(format, nullptr, nullptr, palette, static_cast<uint32_t>(paletteLength),
                           width, height, 0, horzResolution, vertResolution, &made);
    } else {
        result = VImageCreate(format, width, height, 0, horzResolution, vertResolution, &made);
    }
    image = made;
    if (result != V_OK) {
        png_destroy_read_struct(&png, &info, nullptr);
        return result;
    }
    if (png_get_rowbytes(png, info) > image->Stride) {
        VImageFree(image);
        png_destroy_read_struct(&png, &info, nullptr);
        return VErrorFail(V_E_INVALID_FORMAT);
    }
    uint8_t** rowArray = nullptr;
    result = VAllocArray(height, &rowArray);
    if (result != V_OK) {
        VImageFree(image);
        png_destroy_read_struct(&png, &info, nullptr);
        return result;
    }
    rows = rowArray;
    uint8_t* pixels = static_cast<uint8_t*>(image->Planes[0]);
    for (uint32_t y = 0; y < height; ++y) {
        rowArray[y] = pixels + static_cast<uint64_t>(y) * image->Stride;
    }
    // libpng keeps the bits after the last pixel of a sub-byte row as it finds them, and a new
    // plane holds whatever its memory held before: clear it, so that no earlier memory reaches
    // the image (and, through a later save, another file).
    if (static_cast<uint32_t>(bitDepth) * channels < 8) {
        std::memset(pixels, 0, static_cast<size_t>(uint64_t{image->Stride} * height));
    }
    png_read_image(png, rowArray);
    if (bitDepth == 16) {
        SwapSamples(pixels, image->Stride, height, static_cast<uint64_t>(channels) * width);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    VFree(rowArray);
    *ppImage = image;
    return V_OK;
}

VResult VPngFormatRead(VStream* stream, void* /*state*/, VImage** ppImage,
                       const VImageFormat* /*format*/) {
    return VPngLoadImage(stream, 0, nullptr, 0, ppImage);
}

VResult VPngCanSaveImage(const VImage* image, const VPngSaveOptions* options, uint32_t* pCanSave) {
    VErrorClear();
    const VResult result = VImageFormatCheckSavable(image, options, pCanSave);
    if (V_FAILED(result)) {
        return result;
    }
    *pCanSave = 1;
    return V_OK;
}

// Writes from the caller's pixels when format and value range already suit PNG, otherwise from a
// converted copy. The copy belongs to this function and is freed on every path after it is made.
VResult VPngSaveImageEx(const VImage* image, const VPngSaveOptions* options, VStream* stream) {
    VErrorClear();
    if (stream == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    uint32_t canSave = 0;
    // Also rejects a null image or null options before they are read below.
    VResult result = VPngCanSaveImage(image, options, &canSave);
    if (result != V_OK) {
        return result;
    }
    const VPixelFormat format = SavableFormat(image->PixelFormat);
    uint32_t isMin = 0;
    uint32_t isMax = 0;
    result = VPixelValueIsMin(image->MinValue, image->PixelFormat, &isMin);
    if (result == V_OK) {
        result = VPixelValueIsMax(image->MaxValue, image->PixelFormat, &isMax);
    }
    if (result != V_OK) {
        return result;
    }
    VImage* copy = nullptr;
    // The file does not record a custom minimum or maximum, so such a range is converted to the
    // default one. Samples above 8 bits get a copy even when the format matches, because their
    // bytes are swapped in place later.
    if (format != image->PixelFormat || VPixelFormatBitsPerSample(image->PixelFormat) > 8 ||
        isMin == 0 || isMax == 0) {
        result = VImageConvert(format, 0, image, &copy);
        if (result != V_OK) {
            return result;
        }
    }
    const VImage* source = copy != nullptr ? copy : image;

    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, VPngError, VPngWarning);
    if (png == nullptr) {
        VImageFree(copy);
        return VErrorFail(V_E_FAILED);
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        VImageFree(copy);
        return VErrorFail(V_E_FAILED);
    }
    // Volatile for the same reason as in the loader. copy needs no volatile: it is not changed
    // after setjmp.
    uint8_t** volatile rows = nullptr;
    if (setjmp(png_jmpbuf(png)) != 0) {
        VFree(rows);
        png_destroy_write_struct(&png, &info);
        VImageFree(copy);
        return VErrorFail(V_E_FAILED);
    }
    const uint32_t indexed = VPixelFormatIndexCode(format) != 0 ? 1 : 0;
    // The PNG colour type is a sum of flags: indexed RGB gives 1 + 2 = 3, RGB with alpha 2 + 4 =
    // 6.
    int colourType = indexed != 0 ? PNG_COLOR_MASK_PALETTE : 0;
    if (VPixelFormatKind(format) == 3) {
        colourType |= PNG_COLOR_MASK_COLOR;
    }
    if (VPixelFormatAlphaKind(format) == 1) {
        colourType |= PNG_COLOR_MASK_ALPHA;
    }
    // For an indexed image the depth is that of the index, not of the palette entries.
    const uint32_t bitDepth =
        indexed != 0 ? VPixelFormatIndexBits(format) : VPixelFormatBitsPerSample(format);
    png_set_write_fn(png, stream, VPngWriteData, VPngFlushData);
    png_set_IHDR(png, info, source->Width, source->Height, static_cast<int>(bitDepth), colourType,
                 options->Interlace != 0 ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (indexed != 0) {
        png_set_PLTE(png, info, static_cast<png_const_colorp>(source->Palette),
                     static_cast<int>(source->PaletteLength));
    }
    png_set_compression_level(png, static_cast<int>(options->CompressionLevel));
    if (source->HorzResolution > 0 && source->VertResolution > 0) {
        png_set_pHYs(png, info, PpmFromResolution(source->HorzResolution),
                     PpmFromResolution(source->VertResolution), PNG_RESOLUTION_METER);
    }
    // Writes the signature and the chunks that come before the pixels, so header, palette and
    // resolution must be set by now. A failure after this point leaves an incomplete PNG in the
    // stream.
    png_write_info(png, info);
    uint8_t** rowArray = nullptr;
    result = VAllocArray(source->Height, &rowArray);
    if (result != V_OK) {
        png_destroy_write_struct(&png, &info);
        VImageFree(copy);
        return result;
    }
    rows = rowArray;
    // libpng only reads the rows; they are the caller's own pixels when no copy was needed.
    uint8_t* pixels = static_cast<uint8_t*>(source->Planes[0]);
    for (uint32_t y = 0; y < source->Height; ++y) {
        rowArray[y] = pixels + static_cast<uint64_t>(y) * source->Stride;
    }
    if (VPixelFormatBitsPerSample(format) == 16) {
        // Always the copy: 16-bit images are never written in place.
        SwapSamples(pixels, source->Stride, source->Height,
                    static_cast<uint64_t>(VPixelFormatChannelCount(format)) * source->Width);
    }
    // Makes all passes itself when interlacing is on, which is why it needs every row at once.
    png_write_image(png, rowArray);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    VFree(rowArray);
    VImageFree(copy);
    return V_OK;
}

VResult VPngSaveImage(const VImage* image, uint32_t compressionLevel, VStream* stream) {
    VErrorClear();
    if (image == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    // The 0 turns interlacing off.
    const VPngSaveOptions options = {0, compressionLevel};
    return VPngSaveImageEx(image, &options, stream);
}

// Level 6 is zlib's usual balance between speed and size.
VResult VPngFormatWrite(const VImage* image, VStream* stream) {
    return VPngSaveImage(image, 6, stream);
}

const VImageFormat VPngFormat = {
    u"PNG", u"png", u"*.png", nullptr, nullptr, VPngFormatRead, VPngFormatWrite, nullptr,
};
