// The row saver of the in-place window filters: it keeps the original content of the rows a
// filter has already overwritten but still reads.
//
// A filter that writes its output rows from the top keeps, through a VRowSaver, a copy of
// each row just before it overwrites it; Rows[j] always points at the original content of
// row j (the image row itself until it is saved, then its copy), so the filter reads every
// input row through one array whatever has been written so far. A copy lives until the row
// depth rows further down is saved, so depth must cover the rows above the current one that
// the filter still reads, plus the current row.
#pragma once

#include <orvella/VCore.h>

#include "core/VMemory.h"
#include "extractor/VImage2D.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

struct VRowSaver {
    const uint8_t** Rows; // height entries: original content of row j
    uint8_t* Block;       // Depth copies of width bytes
    VImage2D Image;
    int32_t Width;
    int32_t Depth;
};

// Takes the row pointers and min(depth, height) row copies (at least one). On failure
// nothing stays allocated.
inline VResult VRowSaverInit(VRowSaver* saver, VImage2D image, int32_t width, int32_t height,
                             int32_t depth) {
    saver->Rows = nullptr;
    saver->Block = nullptr;
    saver->Image = image;
    saver->Width = width;
    saver->Depth = std::max(1, std::min(depth, height));
    VResult result = VAllocArray<const uint8_t*>(static_cast<uint64_t>(height), &saver->Rows);
    if (V_FAILED(result)) {
        return result;
    }
    result = VAllocArray<uint8_t>(
        static_cast<uint64_t>(saver->Depth) * static_cast<uint64_t>(width), &saver->Block);
    if (V_FAILED(result)) {
        VFree(saver->Rows);
        saver->Rows = nullptr;
        return result;
    }
    for (int32_t y = 0; y < height; ++y) {
        saver->Rows[y] = image[y];
    }
    return V_OK;
}

inline void VRowSaverFree(VRowSaver* saver) {
    VFree(saver->Block);
    VFree(saver->Rows);
    saver->Block = nullptr;
    saver->Rows = nullptr;
}

// Copies row y before the filter overwrites it; the copy of row y - Depth is given up.
inline void VRowSaverSave(VRowSaver* saver, int32_t y) {
    uint8_t* copy = saver->Block + static_cast<size_t>(y % saver->Depth) * saver->Width;
    std::memcpy(copy, saver->Image[y], static_cast<size_t>(saver->Width));
    saver->Rows[y] = copy;
    if (y >= saver->Depth) {
        saver->Rows[y - saver->Depth] = nullptr;
    }
}
