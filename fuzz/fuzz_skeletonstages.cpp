// Runs the skeleton stages in their pipeline order (cleaning, thinning, line joining, eye
// elimination, minutia detection, bad-minutiae removal) on arbitrary small images with
// arbitrary parameters, and checks what every stage promises: the border never changes in
// cleaning and thinning, detection leaves the skeleton as it was, minutiae lie inside the
// scanned band with their optional values in range, and removal only drops minutiae.
//
// Input: width, height (3..66 each), 24 parameter bytes, then one byte per pixel (bit 0 set:
// background, else ridge; a byte of 0x80 exactly is kept as a grey value that counts as
// background), missing pixels background. The orientation image is the pixel byte's bits 1..7.
#include "extractor/VBadMinutiaeRemove.h"
#include "extractor/VEyesElimination.h"
#include "extractor/VImage2D.h"
#include "extractor/VMinutiaeDetect.h"
#include "extractor/VSkeletonTrace.h"
#include "extractor/VSkeletonize.h"
#include "records/VRecord.h"

#include <cstdint>
#include <vector>

namespace {

void Check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

std::vector<uint8_t> Snapshot(const VImage2D image, int32_t w, int32_t h) {
    std::vector<uint8_t> pixels;
    for (int32_t y = 0; y < h; ++y) {
        pixels.insert(pixels.end(), image[y], image[y] + w);
    }
    return pixels;
}

bool BorderSame(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int32_t w,
                int32_t h) {
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            if ((y == 0 || x == 0 || y == h - 1 || x == w - 1) && a[y * w + x] != b[y * w + x]) {
                return false;
            }
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kHeader = 26;
    if (size < kHeader) {
        return 0;
    }
    const int32_t w = 3 + data[0] % 64;
    const int32_t h = 3 + data[1] % 64;
    const uint8_t* p = data + 2;
    const uint8_t* pixels = data + kHeader;
    const size_t count = size - kHeader;

    VImage2D image = nullptr;
    VImage2D orientation = nullptr;
    if (VImage2DAlloc(w, h, &image) != V_OK || VImage2DAlloc(w, h, &orientation) != V_OK) {
        VImage2DFree(image, h);
        return 0;
    }
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            const uint8_t byte = i < count ? pixels[i] : 1;
            image[y][x] = byte == 0x80 ? 0x80 : ((byte & 1) != 0 ? 255 : 0);
            orientation[y][x] = static_cast<uint8_t>(byte >> 1 | (p[23] & 1) << 7);
            if ((p[23] & 1) != 0 && (byte & 2) == 0) {
                orientation[y][x] &= 0x7F; // some good area when bad areas are on
            }
        }
    }
    const uint32_t useDistance = p[0] & 1;
    // Lengths reach past the image and past the branch record's 30 points; some are huge.
    const int32_t lineLength = (p[0] & 2) != 0 ? p[1] * 1024 : p[1] % 40;

    auto before = Snapshot(image, w, h);
    Check(VBinaryImageClean(w, h, image) == V_OK);
    auto after = Snapshot(image, w, h);
    Check(BorderSame(before, after, w, h));
    Check(VSkeletonize(w, h, image, p[2] % 16) == V_OK);
    before = Snapshot(image, w, h);
    Check(BorderSame(before, after, w, h));
    Check(VLinesElimination(w, h, image, orientation, lineLength, p[3] % 20, useDistance,
                            (p[0] & 4) != 0 ? p[4] * 4096 : p[4] % 20, p[5]) == V_OK);
    VEyesElimination(w, h, image, orientation, p[6] % 64, p[7], p[8], p[9], p[10], p[11],
                     p[12] % 12, p[13] % 12, p[14] % 12, p[15] % 12, p[16]);

    VSubRecord sub{};
    sub.HeaderByte = 255;
    if (VSubRecordInit(&sub) != V_OK) {
        VImage2DFree(image, h);
        VImage2DFree(orientation, h);
        return 0;
    }
    const auto skeleton = Snapshot(image, w, h);
    const int32_t curvatureWindow = p[17] % 12 - 1;
    const VResult result =
        VMinutiaeDetect(w, h, image, orientation, orientation, image, &sub, lineLength, p[18] % 16,
                        p[19] % 16, useDistance, p[0] >> 7, p[20] % 20, curvatureWindow);
    Check(result == V_OK);
    Check(Snapshot(image, w, h) == skeleton);
    for (int32_t i = 0; i < sub.Minutiae.Count; ++i) {
        const VMinutia& m = sub.Minutiae.Items[i];
        Check(m.X >= 2 && m.Y >= 2 && m.X < w - 2 && m.Y < h - 2);
        Check(m.Type == 1 || m.Type == 2);
        Check((orientation[m.Y][m.X] & 0x80) == 0);
        Check(m.Quality >= 1 && m.Quality <= 100);
        Check(curvatureWindow < 0 ? m.Curvature == 255 : m.Curvature <= 254);
        Check(m.G == 0);
    }
    const int32_t found = sub.Minutiae.Count;
    Check(VBadMinutiaeRemove(w, h, orientation, &sub, p[21] % 16, 1 + p[22] % 8, p[22] >> 4,
                             p[21] >> 4, (p[0] & 8) != 0 ? w / 2 : 2047, 2047) == V_OK);
    Check(sub.Minutiae.Count <= found);

    VSubRecordFree(&sub);
    VImage2DFree(image, h);
    VImage2DFree(orientation, h);
    return 0;
}
