// Reads arbitrary bytes as a JPEG file through a memory stream. The frame header is read
// first with libjpeg alone (before any image-sized buffer exists). Inputs whose image would
// pass a fixed pixel budget are skipped, so the run measures the decoder rather than the
// allocator, except those the reader must refuse before it allocates for them: an image whose
// plane passes 32 bits, and a progressive file whose coefficients alone pass libjpeg's memory
// bound. Those must fail. A decoded image must have the size the header stated.
#include "core/VStream.h"
#include "images/VJpegFormat.h"

#include <orvella/VImages.h>

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

namespace {

constexpr uint64_t kPixelBudget = uint64_t{1} << 22;

void Check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

struct ProbeErrors {
    jpeg_error_mgr Manager;
    jmp_buf Jump;
};

void ProbeSilent(j_common_ptr) {}
void ProbeExit(j_common_ptr cinfo) {
    longjmp(reinterpret_cast<ProbeErrors*>(cinfo->err)->Jump, 1);
}

struct Probe {
    uint32_t Width = 0;
    uint32_t Height = 0;
    uint64_t Plane = 0;        // bytes of the image the reader would make
    uint64_t Coefficients = 0; // bytes of a progressive file's coefficients, at the least
};

// What the frame header declares; false when libjpeg cannot read one.
bool ProbeHeader(const uint8_t* data, size_t size, Probe* pProbe) {
    jpeg_decompress_struct cinfo = {};
    ProbeErrors errors;
    cinfo.err = jpeg_std_error(&errors.Manager);
    errors.Manager.error_exit = ProbeExit;
    errors.Manager.output_message = ProbeSilent;
    if (setjmp(errors.Jump) != 0) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    pProbe->Width = cinfo.image_width;
    pProbe->Height = cinfo.image_height;
    const uint64_t components = cinfo.jpeg_color_space == JCS_GRAYSCALE ? 1 : 3;
    pProbe->Plane = (components * 8 * cinfo.image_width + 31) / 32 * 4 * cinfo.image_height;
    if (cinfo.progressive_mode) {
        for (int c = 0; c < cinfo.num_components; ++c) {
            pProbe->Coefficients += uint64_t{cinfo.comp_info[c].width_in_blocks} *
                                    cinfo.comp_info[c].height_in_blocks * sizeof(JBLOCK);
        }
    }
    jpeg_destroy_decompress(&cinfo);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 0x100000) {
        return 0;
    }
    Probe probe;
    if (!ProbeHeader(data, size, &probe)) {
        return 0;
    }
    const uint32_t width = probe.Width;
    const uint32_t height = probe.Height;
    const bool refused = probe.Plane > UINT32_MAX || probe.Coefficients > kVJpegMaxMemoryToUse;
    if (uint64_t{width} * height > kPixelBudget && !refused) {
        return 0;
    }
    VStream* stream = nullptr;
    if (VMemoryStreamCreateFromBufferEx(const_cast<uint8_t*>(data), static_cast<uint32_t>(size), 0,
                                        0, 0, &stream) != V_OK) {
        return 0;
    }
    uint32_t header[2] = {0, 0};
    VImage* image = nullptr;
    if (VJpegLoadImage(stream, 0, header, 1, &image) == V_OK) {
        Check(image == nullptr && header[0] == width && header[1] == height);
    }
    VStreamSetPosition(stream, 0, 0);
    uint32_t decoded[2] = {0, 0};
    if (VJpegLoadImage(stream, 0, decoded, 0, &image) == V_OK) {
        Check(!refused);
        Check(image != nullptr && image->Width == width && image->Height == height);
        Check(decoded[0] == width && decoded[1] == height);
        VImageFree(image);
    }
    VStreamFree(stream);
    return 0;
}
