// JPEG files made by libjpeg itself, for tests that need files the SDK's writer would not make.
#pragma once

#include <jpeglib.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace codectest {

struct LibjpegFileOptions {
    int Width = 16;
    int Height = 16;
    int Components = 1;
    J_COLOR_SPACE Space = JCS_GRAYSCALE; // the rows' colour space
    bool StoreInSpace = false;           // store in Space instead of libjpeg's default for it
    bool Progressive = false;
    uint8_t Value = 90; // every sample
};

// A file of uniform samples compressed by libjpeg with the options given.
inline std::vector<uint8_t> LibjpegFile(const LibjpegFileOptions& o) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(o.Width);
    cinfo.image_height = static_cast<JDIMENSION>(o.Height);
    cinfo.input_components = o.Components;
    cinfo.in_color_space = o.Space;
    jpeg_set_defaults(&cinfo);
    if (o.StoreInSpace) {
        jpeg_set_colorspace(&cinfo, o.Space);
    }
    if (o.Progressive) {
        jpeg_simple_progression(&cinfo);
    }
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> row(static_cast<size_t>(o.Width) * static_cast<size_t>(o.Components),
                             o.Value);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&cinfo, &p, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::vector<uint8_t> file(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return file;
}

} // namespace codectest
