// Runs the orientation steps of stage A on an image and parameters taken from the bytes: the
// window filters, block orientations and bad blocks, singular points, the orientation field
// and the bad areas. Every radius the parameter tree allows is accepted (the radii are
// 31-bit values from the bytes), except the core direction radius, whose search costs the
// cube of the radius and is kept below 64 here.
//
// Input: width - 2 and height - 2 (one byte each, at most 61), then eight 32-bit
// little-endian values (normalization smoothing window, normalization window, orientation
// window, bad-area window, bad-area distance, curvature window, maxX, maxY), then the minimum
// module, the minimum coherence and the direction radius (one byte each), then the pixels
// (missing ones are 0).
#include "extractor/VBlockOrientations.h"
#include "extractor/VImage2D.h"
#include "extractor/VOrientationField.h"
#include "extractor/VSingularPoints.h"
#include "extractor/VSmoothing.h"

#include <cstddef>
#include <cstdint>

namespace {

void Check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

struct Cursor {
    const uint8_t* Data;
    size_t Size;
    size_t At = 0;
    uint8_t Byte() { return At < Size ? Data[At++] : 0; }
    int32_t Value31() {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            value |= static_cast<uint32_t>(Byte()) << (8 * i);
        }
        return static_cast<int32_t>(value & 0x7FFFFFFF);
    }
};

void Run(Cursor& in) {
    const int32_t width = 2 + in.Byte() % 62;
    const int32_t height = 2 + in.Byte() % 62;
    int32_t values[8];
    for (int32_t& value : values) {
        value = in.Value31();
    }
    const uint8_t minModule = in.Byte();
    const uint8_t minCoherence = in.Byte();
    const int32_t directionRadius = in.Byte() % 64;

    VImage2D i = nullptr, a = nullptr, b = nullptr, o = nullptr, c = nullptr;
    int32_t bw = 0, bh = 0;
    VGetBlockGridSize(width, height, &bw, &bh);
    VBlockedFeatures* features = nullptr;
    VRecord* record = nullptr;
    if (V_FAILED(VImage2DAlloc(width, height, &i)) || V_FAILED(VImage2DAlloc(width, height, &a)) ||
        V_FAILED(VImage2DAlloc(width, height, &b)) || V_FAILED(VImage2DAlloc(bw, bh, &o)) ||
        V_FAILED(VImage2DAlloc(bw, bh, &c)) || V_FAILED(VBlockedFeaturesCreate(&features)) ||
        V_FAILED(VRecordCreate(static_cast<uint16_t>(width), static_cast<uint16_t>(height), 500,
                               500, 0, &record))) {
        Check(false);
    }
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            i[y][x] = in.Byte();
        }
    }
    Check(VImage2DCopy(a, i, width, height) == V_OK);
    Check(VBoxSmooth(width, height, a, values[0]) == V_OK);
    Check(VNormalize(width, height, i, a, values[1]) == V_OK);
    VSmooth3x3(width, height, a, b);
    Check(VBlockOrientations(width, height, b, bw, bh, o, c, minModule) == V_OK);
    VBadBlocksMark(bw, bh, o, c, minCoherence);
    Check(VSingularPointsDetect(bw, bh, o, features) == V_OK);
    Check(VOrientationField(width, height, b, a, values[2], minModule) == V_OK);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            Check(a[y][x] < 128);
        }
    }
    Check(VSingularPointsToRecord(width, height, a, features, record, values[5], directionRadius,
                                  values[6], values[7]) == V_OK);
    for (int32_t k = 0; k < record->Cores.Count; ++k) {
        Check(record->Cores.Items[k].X < width && record->Cores.Items[k].Y < height);
        Check(record->Cores.Items[k].Angle >= -1 && record->Cores.Items[k].Angle <= 255);
    }
    uint8_t quality = 0;
    Check(VBadAreasAndQuality(width, height, a, b, record, values[3], minCoherence, values[4],
                              &quality) == V_OK);

    VRecordFree(record);
    VBlockedFeaturesFree(features);
    VImage2DFree(c, bh);
    VImage2DFree(o, bh);
    VImage2DFree(b, height);
    VImage2DFree(a, height);
    VImage2DFree(i, height);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Cursor in{data, size};
    Run(in);
    return 0;
}
