// The JPEG codec. libjpeg reports fatal errors through the error manager's exit, which jumps
// back to the function that drives the library, so the functions here are written in plain C
// style: no object with a destructor lives across a jump point, and the locals that change
// after it are volatile.
#include "images/VJpegFormat.h"

#include "core/VError.h"
#include "core/VMemory.h"
#include "images/VImageCore.h"
#include "images/VPixelFormatFields.h"

#include <csetjmp>
#include <cstdint>
#include <cstdio>

#include <jerror.h>
#include <jpeglib.h>

namespace {

// Decodes JPEG streams into images and encodes images as JPEG by driving libjpeg through callbacks
// that move data in 4096-byte blocks between the library and a VStream. Both directions follow one
// order: install the error manager, set the jump point, create the libjpeg object, attach the
// stream, then process one row at a time. A fatal error, including one raised inside a callback,
// lands at the jump point, which destroys the object, frees the image made so far and returns
// V_E_FAILED. The descriptor at the end exposes reading and writing to the format registry.
constexpr uint32_t kBufferSize = 4096;

// The standard error manager followed by the jump buffer its exit returns to.
struct VJpegErrorMgr {
    // Must stay the first member: libjpeg only knows the address of Manager, and VJpegErrorExit
    // casts that address back to the whole struct to find Jump.
    jpeg_error_mgr Manager;
    jmp_buf Jump;
};

// libjpeg sees only Manager, which must stay first for the casts from cinfo->src. StartOfFile is 1
// from init_source until the first successful refill and tells an empty stream from one that ends
// early.
struct VJpegStreamSourceMgr {
    jpeg_source_mgr Manager;
    VStream* Stream;
    JOCTET* Buffer;
    uint8_t StartOfFile;
};

// Laid out like the source manager, with Manager first. Buffer is NULL until compression starts,
// when VJpegInitDestination allocates it.
struct VJpegStreamDestinationMgr {
    jpeg_destination_mgr Manager;
    VStream* Stream;
    JOCTET* Buffer;
};

// The SDK prints nothing: every message, warnings included, goes nowhere.
void VJpegOutputMessage(j_common_ptr /*cinfo*/) {}

void VJpegErrorExit(j_common_ptr cinfo) {
    (*cinfo->err->output_message)(cinfo);
    VJpegErrorMgr* manager = reinterpret_cast<VJpegErrorMgr*>(cinfo->err);
    // libjpeg requires that error_exit does not return. The jump is valid only while the function
    // that called setjmp is still running.
    longjmp(manager->Jump, 1);
}

void VJpegSetupErrors(VJpegErrorMgr* manager) {
    // Fills in the whole manager with defaults, so the two overrides have to come after it.
    jpeg_std_error(&manager->Manager);
    manager->Manager.error_exit = VJpegErrorExit;
    manager->Manager.output_message = VJpegOutputMessage;
}

void VJpegInitSource(j_decompress_ptr cinfo) {
    reinterpret_cast<VJpegStreamSourceMgr*>(cinfo->src)->StartOfFile = 1;
}

boolean VJpegFillInputBuffer(j_decompress_ptr cinfo) {
    VJpegStreamSourceMgr* source = reinterpret_cast<VJpegStreamSourceMgr*>(cinfo->src);
    uint32_t read = 0;
    // A failing read is treated like the end of the stream.
    if (VStreamRead(source->Stream, source->Buffer, kBufferSize, &read) != V_OK) {
        read = 0;
    }
    if (read == 0) {
        // Nothing has been read yet, so there is nothing to decode. ERREXIT does not come back,
        // since it ends in VJpegErrorExit.
        if (source->StartOfFile != 0) {
            ERREXIT(cinfo, JERR_INPUT_EMPTY);
        }
        // Decoding finishes with what it has.
        WARNMS(cinfo, JWRN_JPEG_EOF);
        // Supplies a made-up end-of-image marker (FF and EOI), so a truncated file ends in a
        // normal way and the rows without data are still delivered.
        source->Buffer[0] = 0xFF;
        source->Buffer[1] = JPEG_EOI;
        read = 2;
    }
    source->Manager.next_input_byte = source->Buffer;
    source->Manager.bytes_in_buffer = read;
    source->StartOfFile = 0;
    // TRUE means data is available. FALSE would ask libjpeg to suspend, which the scanline loop in
    // VJpegLoadImage does not handle.
    return TRUE;
}

void VJpegSkipInputData(j_decompress_ptr cinfo, long count) {
    if (count <= 0) {
        return;
    }
    jpeg_source_mgr* source = cinfo->src;
    size_t left = static_cast<size_t>(count);
    // Skipping 5000 bytes with 4096 buffered leaves 904, refills, and then steps 904 bytes into
    // the new block. At the end of the stream each refill still yields the two marker bytes, so
    // the loop ends.
    while (left > source->bytes_in_buffer) {
        left -= source->bytes_in_buffer;
        VJpegFillInputBuffer(cinfo);
    }
    source->next_input_byte += left;
    source->bytes_in_buffer -= left;
}

void VJpegTermSource(j_decompress_ptr /*cinfo*/) {}

void VJpegInitDestination(j_compress_ptr cinfo) {
    VJpegStreamDestinationMgr* destination =
        reinterpret_cast<VJpegStreamDestinationMgr*>(cinfo->dest);
    // The image pool is emptied when the compression finishes or is destroyed, so the buffer needs
    // no release of its own and is allocated anew at each start.
    destination->Buffer = static_cast<JOCTET*>((*cinfo->mem->alloc_small)(
        reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, kBufferSize));
    destination->Manager.next_output_byte = destination->Buffer;
    destination->Manager.free_in_buffer = kBufferSize;
}

boolean VJpegEmptyOutputBuffer(j_compress_ptr cinfo) {
    VJpegStreamDestinationMgr* destination =
        reinterpret_cast<VJpegStreamDestinationMgr*>(cinfo->dest);
    // Writes the full buffer and ignores free_in_buffer: libjpeg calls this when the buffer is
    // full, and the manager's pointer and count need not be up to date then.
    if (VStreamWrite(destination->Stream, destination->Buffer, kBufferSize) != V_OK) {
        ERREXIT(cinfo, JERR_FILE_WRITE);
    }
    destination->Manager.next_output_byte = destination->Buffer;
    destination->Manager.free_in_buffer = kBufferSize;
    return TRUE;
}

void VJpegTermDestination(j_compress_ptr cinfo) {
    VJpegStreamDestinationMgr* destination =
        reinterpret_cast<VJpegStreamDestinationMgr*>(cinfo->dest);
    // Flushes the partly filled last block: with 4000 bytes still free, 96 are written.
    // jpeg_finish_compress is what calls this; destroying the object does not.
    const uint32_t count = kBufferSize - static_cast<uint32_t>(destination->Manager.free_in_buffer);
    if (count > 0 && VStreamWrite(destination->Stream, destination->Buffer, count) != V_OK) {
        ERREXIT(cinfo, JERR_FILE_WRITE);
    }
}

float ResolutionFromDensity(uint8_t unit, uint16_t density) {
    // In a JFIF header unit 1 is dots per inch and unit 2 dots per centimetre, so a density of 118
    // with unit 2 becomes about 299.72. With another unit the numbers give only an aspect ratio,
    // and the resolution is 0.
    if (unit == 1) {
        return density;
    }
    if (unit == 2) {
        return static_cast<float>(density * 2.54);
    }
    return 0;
}

// The low 16 bits of the integer part; a float of 2^64 or more has none (nor has infinity).
uint16_t DensityFromResolution(float resolution) {
    // Written as a negation so that NaN also gives 0. Floats from 1.8e19 up to 2^64 lose nothing
    // by this, as they are multiples of 2^40 and their low 16 bits are zero.
    if (!(resolution < 1.8e19f)) {
        return 0;
    }
    // The fraction is dropped and larger values wrap: 300.7 gives 300, 70000 gives 4464.
    return static_cast<uint16_t>(static_cast<uint64_t>(resolution) & 0xFFFF);
}

} // namespace

void VJpegSetStreamSource(j_decompress_ptr cinfo, VStream* stream) {
    // The manager and its buffer live in the permanent pool until the libjpeg object is destroyed,
    // and a later call on the same object reuses them. A src that is already set must therefore
    // come from this function.
    if (cinfo->src == nullptr) {
        VJpegStreamSourceMgr* source = static_cast<VJpegStreamSourceMgr*>(
            (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT,
                                       sizeof(VJpegStreamSourceMgr)));
        source->Buffer = static_cast<JOCTET*>((*cinfo->mem->alloc_small)(
            reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, kBufferSize));
        cinfo->src = &source->Manager;
    }
    VJpegStreamSourceMgr* source = reinterpret_cast<VJpegStreamSourceMgr*>(cinfo->src);
    source->Manager.init_source = VJpegInitSource;
    source->Manager.fill_input_buffer = VJpegFillInputBuffer;
    source->Manager.skip_input_data = VJpegSkipInputData;
    source->Manager.resync_to_restart = jpeg_resync_to_restart;
    source->Manager.term_source = VJpegTermSource;
    source->Stream = stream;
    // An empty buffer makes libjpeg call the fill function for its first byte.
    source->Manager.bytes_in_buffer = 0;
    source->Manager.next_input_byte = nullptr;
}

void VJpegSetStreamDestination(j_compress_ptr cinfo, VStream* stream) {
    // As with the source, a dest already present must have been made here, since it is cast to the
    // larger struct.
    if (cinfo->dest == nullptr) {
        VJpegStreamDestinationMgr* destination = static_cast<VJpegStreamDestinationMgr*>(
            (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT,
                                       sizeof(VJpegStreamDestinationMgr)));
        destination->Buffer = nullptr;
        cinfo->dest = &destination->Manager;
    }
    VJpegStreamDestinationMgr* destination =
        reinterpret_cast<VJpegStreamDestinationMgr*>(cinfo->dest);
    destination->Manager.init_destination = VJpegInitDestination;
    destination->Manager.empty_output_buffer = VJpegEmptyOutputBuffer;
    destination->Manager.term_destination = VJpegTermDestination;
    destination->Stream = stream;
}

VResult VJpegLoadImage(VStream* stream, uint32_t /*flags*/, uint32_t* pSize, uint32_t headerOnly,
                       VImage** ppImage) {
    VErrorClear();
    if (stream == nullptr || ppImage == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    // Zeroed, so that destroying it is safe whenever the library jumps back.
    jpeg_decompress_struct cinfo = {};
    VJpegErrorMgr errors;
    // Volatile because it changes between setjmp and a possible longjmp; an ordinary local would
    // have an indeterminate value in the error branch.
    VImage* volatile image = nullptr;
    VJpegSetupErrors(&errors);
    // The error manager has to be in place before jpeg_create_decompress, which can already report
    // errors through it.
    cinfo.err = &errors.Manager;
    if (setjmp(errors.Jump) != 0) {
        jpeg_destroy_decompress(&cinfo);
        VImageFree(image);
        return VErrorFail(V_E_FAILED);
    }
    jpeg_create_decompress(&cinfo);
    // Whatever a header declares, libjpeg's own buffers (the whole-image coefficient buffer of
    // a progressive file above all) stay within this bound; past it the decode fails at once.
    cinfo.mem->max_memory_to_use = kVJpegMaxMemoryToUse;
    VJpegSetStreamSource(&cinfo, stream);
    jpeg_read_header(&cinfo, TRUE);
    if (headerOnly == 0) {
        // libjpeg could not tell the colour space from the header, so no output format can be
        // chosen.
        if (cinfo.jpeg_color_space == JCS_UNKNOWN) {
            jpeg_destroy_decompress(&cinfo);
            return VErrorFail(V_E_INVALID_FORMAT);
        }
        cinfo.out_color_space = cinfo.jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_RGB;
        // An image whose plane cannot be made is refused before decompression starts. (CMYK
        // and YCCK files fail in libjpeg's colour conversion, before it allocates anything
        // large, and keep that failure.)
        const bool converts =
            cinfo.jpeg_color_space != JCS_CMYK && cinfo.jpeg_color_space != JCS_YCCK;
        // Fills in output_width, output_height and output_components without starting to decode.
        // It depends on out_color_space, which is why that is set first.
        jpeg_calc_output_dimensions(&cinfo);
        const VPixelFormat format =
            cinfo.output_components == 1 ? V_PIXEL_FORMAT_GRAYSCALE_8 : V_PIXEL_FORMAT_RGB_24;
        const uint64_t plane =
            VImageDefaultStride(format, cinfo.output_width) * uint64_t{cinfo.output_height};
        // For 40000 x 40000 pixels, RGB needs 120000 x 40000 = 4.8e9 bytes and is refused, while
        // grayscale needs 1.6e9 and goes on.
        if (converts && plane > UINT32_MAX) {
            jpeg_destroy_decompress(&cinfo);
            return VErrorFail(V_E_ARGUMENT_OUT_OF_RANGE);
        }
    }
    // Also runs for a header-only call, where it is what computes the output size reported through
    // pSize.
    jpeg_start_decompress(&cinfo);
    if (headerOnly == 0) {
        const float horzResolution = ResolutionFromDensity(cinfo.density_unit, cinfo.X_density);
        const float vertResolution = ResolutionFromDensity(cinfo.density_unit, cinfo.Y_density);
        const VPixelFormat format =
            cinfo.output_components == 1 ? V_PIXEL_FORMAT_GRAYSCALE_8 : V_PIXEL_FORMAT_RGB_24;
        VImage* made = nullptr;
        const VResult result = VImageCreate(format, cinfo.output_width, cinfo.output_height, 0,
                                            horzResolution, vertResolution, &made);
        if (result != V_OK) {
            jpeg_destroy_decompress(&cinfo);
            return result;
        }
        // Recorded before the first row is read, so that a jump out of the decoder finds the image
        // and frees it.
        image = made;
        uint8_t* pixels = static_cast<uint8_t*>(made->Planes[0]);
        // libjpeg advances output_scanline itself. Each row is decoded straight into the plane, at
        // a 64-bit offset so that the product cannot wrap.
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW row = pixels + static_cast<uint64_t>(cinfo.output_scanline) * made->Stride;
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
        // Allowed only after all rows are read; libjpeg raises an error otherwise. A header-only
        // call skips it and goes straight to the destroy.
        jpeg_finish_decompress(&cinfo);
    }
    if (pSize != nullptr) {
        // pSize points to two values, width then height. A header-only call stores NULL in
        // *ppImage.
        pSize[0] = cinfo.output_width;
        pSize[1] = cinfo.output_height;
    }
    jpeg_destroy_decompress(&cinfo);
    *ppImage = image;
    return V_OK;
}

VResult VJpegFormatRead(VStream* stream, void* /*state*/, VImage** ppImage,
                        const VImageFormat* /*format*/) {
    // The state can be ignored because VImageFileReadImage already keeps a single-image format
    // from being read twice.
    return VJpegLoadImage(stream, 0, nullptr, 0, ppImage);
}

VResult VJpegCanSaveImage(const VImage* image, const VJpegSaveOptions* options,
                          uint32_t* pCanSave) {
    VErrorClear();
    if (image == nullptr || options == nullptr || pCanSave == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    if (image->Width >= 0x80000000u || image->Height >= 0x80000000u ||
        VPixelFormatKind(image->PixelFormat) == 0) {
        return VErrorFail(V_E_NOT_SUPPORTED);
    }
    // Quality runs from 1 to 100 inclusive. *pCanSave is written only when every check passes, so
    // on failure it keeps the caller's value.
    if (options->Quality < 1 || options->Quality > 100) {
        return VErrorFail(V_E_ARGUMENT);
    }
    *pCanSave = 1;
    return V_OK;
}

VResult VJpegSaveImageEx(const VImage* image, const VJpegSaveOptions* options, VStream* stream) {
    VErrorClear();
    if (stream == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    uint32_t canSave = 0;
    VResult result = VJpegCanSaveImage(image, options, &canSave);
    if (result != V_OK) {
        return result;
    }
    jpeg_compress_struct cinfo = {};
    VJpegErrorMgr errors;
    // Volatile for the same reason as the image in VJpegLoadImage: it is assigned after setjmp and
    // read after a jump.
    VImage* volatile copy = nullptr;
    VJpegSetupErrors(&errors);
    cinfo.err = &errors.Manager;
    if (setjmp(errors.Jump) != 0) {
        jpeg_destroy_compress(&cinfo);
        VImageFree(copy);
        return VErrorFail(V_E_FAILED);
    }
    jpeg_create_compress(&cinfo);
    VJpegSetStreamDestination(&cinfo, stream);
    cinfo.image_width = image->Width;
    cinfo.image_height = image->Height;
    VPixelFormat format = 0;
    // Kind 3 is written as 24-bit RGB and kind 1 as 8-bit grayscale; other kinds end here, before
    // anything reaches the stream.
    const uint32_t kind = VPixelFormatKind(image->PixelFormat);
    if (kind == 3) {
        format = V_PIXEL_FORMAT_RGB_24;
        cinfo.input_components = 3;
        cinfo.in_color_space = JCS_RGB;
    } else if (kind == 1) {
        format = V_PIXEL_FORMAT_GRAYSCALE_8;
        cinfo.input_components = 1;
        cinfo.in_color_space = JCS_GRAYSCALE;
    } else {
        jpeg_destroy_compress(&cinfo);
        return VErrorFail(V_E_ARGUMENT);
    }
    VImage* made = nullptr;
    // The rows come from a converted image made here, so the caller's image is only read and its
    // planes need not have the layout libjpeg expects.
    result = VImageConvert(format, 0, image, &made);
    if (result != V_OK) {
        jpeg_destroy_compress(&cinfo);
        return result;
    }
    copy = made;
    // Needs in_color_space to be set already, and resets density and quantization tables, so
    // resolution and quality must follow it.
    jpeg_set_defaults(&cinfo);
    // Resolution is stored as dots per inch only when both values are positive; otherwise the
    // defaults stay, which state no unit.
    if (image->HorzResolution > 0 && image->VertResolution > 0) {
        cinfo.density_unit = 1;
        cinfo.X_density = DensityFromResolution(image->HorzResolution);
        cinfo.Y_density = DensityFromResolution(image->VertResolution);
    }
    // TRUE limits the quantization values to the 8-bit range of baseline JPEG, which matters at
    // low quality.
    jpeg_set_quality(&cinfo, static_cast<int>(options->Quality), TRUE);
    // TRUE writes all tables, making the output a complete JPEG file.
    jpeg_start_compress(&cinfo, TRUE);
    uint8_t* pixels = static_cast<uint8_t*>(made->Planes[0]);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = pixels + static_cast<uint64_t>(cinfo.next_scanline) * made->Stride;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    // Writes out the remaining data and the last partial buffer, so a stream failure can still
    // jump back from here. Blocks written before a failure stay in the stream.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    VImageFree(made);
    return V_OK;
}

VResult VJpegSaveImage(const VImage* image, uint32_t quality, VStream* stream) {
    VErrorClear();
    // Options are built here, so only the image is checked before handing over; the stream and the
    // quality range are checked in VJpegSaveImageEx.
    if (image == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    const VJpegSaveOptions options = {quality};
    return VJpegSaveImageEx(image, &options, stream);
}

VResult VJpegFormatWrite(const VImage* image, VStream* stream) {
    // The registry's write function takes no options, so files saved through the descriptor use
    // quality 75.
    return VJpegSaveImage(image, 75, stream);
}

// Both state functions are NULL, which marks a single-image format: the file object then allocates
// the already-read flag itself.
const VImageFormat VJpegFormat = {
    u"JPEG",          u"jpg",  u"*.jpg;*.jpeg;*.jpe;*.jfif", nullptr, nullptr, VJpegFormatRead,
    VJpegFormatWrite, nullptr,
};
