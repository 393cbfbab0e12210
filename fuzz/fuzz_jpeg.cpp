// Reads arbitrary bytes as a JPEG file through a memory stream. The frame header is read
// first with libjpeg alone (before any image-sized buffer exists) and inputs whose image would
// pass a fixed pixel budget are skipped, so the run measures the decoder rather than the
// allocator. A decoded image must have the size the header stated.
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

// The image's width and height from its frame header; false when libjpeg cannot read one.
bool ProbeSize(const uint8_t* data, size_t size, uint32_t* pWidth, uint32_t* pHeight) {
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
    *pWidth = cinfo.image_width;
    *pHeight = cinfo.image_height;
    jpeg_destroy_decompress(&cinfo);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 0x100000) {
        return 0;
    }
    uint32_t width = 0;
    uint32_t height = 0;
    if (!ProbeSize(data, size, &width, &height) || uint64_t{width} * height > kPixelBudget) {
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
        Check(image != nullptr && image->Width == width && image->Height == height);
        Check(decoded[0] == width && decoded[1] == height);
        VImageFree(image);
    }
    VStreamFree(stream);
    return 0;
}
