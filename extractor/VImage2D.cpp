/*
 * Allocates, frees, copies and inverts images that are reached through a table of row pointers.
 * Allocation puts the table and the pixels in one block, so a single release frees both. Copying
 * and inverting go through the row pointers only and do not depend on that layout.
 */
#include "extractor/VImage2D.h"

#include "core/VError.h"
#include "core/VMemory.h"

VResult VImage2DAlloc(int32_t width, int32_t height, VImage2D* pImage) {
    VErrorClear();
    if (pImage == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    *pImage = nullptr;
    // A negative size counts as 0.
    const uint64_t rows = height > 0 ? static_cast<uint64_t>(height) : 0;
    const uint64_t columns = width > 0 ? static_cast<uint64_t>(width) : 0;
    // One block: the row pointers, then the rows one after the other.
    const uint64_t pointerBytes = rows * sizeof(uint8_t*);
    // Tests by division whether pointerBytes + rows * columns fits 64 bits, before the sum is
    // formed; columns is tested first because it is the divisor.
    if (columns != 0 && rows > (UINT64_MAX - pointerBytes) / columns) {
        return VMemoryFailTooLarge();
    }
    uint8_t* block = nullptr;
    const VResult result = VAllocArray<uint8_t>(pointerBytes + rows * columns, &block);
    if (V_FAILED(result)) {
        return result;
    }
    // The table starts the block, so the image pointer is also the address VImage2DFree has to
    // release.
    VImage2D image = reinterpret_cast<VImage2D>(block);
    uint8_t* pixels = block + pointerBytes;
    for (uint64_t y = 0; y < rows; ++y) {
        image[y] = pixels + y * columns;
    }
    *pImage = image;
    return V_OK;
}

void VImage2DFree(VImage2D image, int32_t /*height*/) {
    // The rows live in the block of the row pointers.
    VFree(image);
}

VResult VImage2DCopy(VImage2D target, const VImage2D source, int32_t width, int32_t height) {
    VErrorClear();
    if (target == nullptr || source == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    for (int32_t y = 0; y < height; ++y) {
        const VResult result = VCopyMemory(target[y], source[y], static_cast<uint32_t>(width));
        if (V_FAILED(result)) {
            return result;
        }
    }
    return V_OK;
}

VResult VImage2DInvert(const VImage2D source, VImage2D target, int32_t width, int32_t height) {
    VErrorClear();
    if (source == nullptr || target == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    // Each byte is read before its own place is written, which is what allows source and target to
    // be the same image.
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* from = source[y];
        uint8_t* to = target[y];
        for (int32_t x = 0; x < width; ++x) {
            to[x] = static_cast<uint8_t>(255 - from[x]);
        }
    }
    return V_OK;
}
