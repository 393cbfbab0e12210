// Packed templates made in code for the matcher's protocol tests and benchmarks: random
// minutia sets, moved copies of them, packed through the record model and the writer.
#pragma once

#include "records/VRecord.h"

#include <orvella/VRecords.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace templates {

struct Minutia {
    int32_t x, y, type;
    uint8_t direction;
    uint8_t curvature = 255;
    uint8_t g = 255;
};

inline std::vector<Minutia> Random(uint32_t seed, int count) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> x(60, 440), y(60, 540), dir(0, 255), type(1, 2);
    std::vector<Minutia> out;
    while (static_cast<int>(out.size()) < count) {
        const Minutia m{x(rng), y(rng), type(rng), static_cast<uint8_t>(dir(rng))};
        bool apart = true;
        for (const Minutia& o : out) {
            apart = apart && (std::abs(o.x - m.x) > 12 || std::abs(o.y - m.y) > 12);
        }
        if (apart) {
            out.push_back(m);
        }
    }
    return out;
}

// Rotated by steps (256 per turn) about the image centre and shifted; minutiae that leave the
// image are dropped.
inline std::vector<Minutia> Moved(const std::vector<Minutia>& in, int steps, int shiftX,
                                  int shiftY) {
    const double a = steps * 2 * std::acos(-1.0) / 256;
    const double cx = 250, cy = 300;
    std::vector<Minutia> out;
    for (Minutia m : in) {
        const double dx = m.x - cx, dy = m.y - cy;
        m.x = static_cast<int>(std::lround(cx + dx * std::cos(a) - dy * std::sin(a))) + shiftX;
        m.y = static_cast<int>(std::lround(cy + dx * std::sin(a) + dy * std::cos(a))) + shiftY;
        m.direction = static_cast<uint8_t>(m.direction + steps);
        if (m.x >= 0 && m.x < 500 && m.y >= 0 && m.y < 600) {
            out.push_back(m);
        }
    }
    return out;
}

// Packs a 500 x 600 pixel, 500 ppi template; with inverted minutiae it carries the inverted
// sub-record (record flags bit 0). Empty on failure.
inline std::vector<uint8_t> Pack(const std::vector<Minutia>& main,
                                 const std::vector<Minutia>* inverted = nullptr) {
    VRecord* record = nullptr;
    if (VRecordCreate(500, 600, 500, 500, 0, &record) != V_OK) {
        return {};
    }
    record->Kind = 0x0200;
    record->Flags = inverted != nullptr ? 1 : 0;
    // Curvatures and G values are stored when any minutia has one.
    for (const std::vector<Minutia>* list : {&main, inverted}) {
        for (size_t i = 0; list != nullptr && i < list->size(); ++i) {
            if ((*list)[i].curvature != 255 || (*list)[i].g != 255) {
                record->MinutiaFields = 6;
            }
        }
    }
    auto fill = [](VSubRecord& sub, const std::vector<Minutia>& minutiae) {
        for (const Minutia& m : minutiae) {
            VMinutia v{static_cast<uint16_t>(m.x),
                       static_cast<uint16_t>(m.y),
                       m.type,
                       m.direction,
                       0,
                       m.curvature,
                       m.g};
            if (VListAdd(sub.Minutiae, v, u"count") != V_OK) {
                return false;
            }
        }
        return true;
    };
    std::vector<uint8_t> bytes;
    uint32_t size = 0;
    if (fill(record->SubRecord, main) &&
        (inverted == nullptr || fill(record->InvertedSubRecord, *inverted)) &&
        VRecordSaveToMemory(record, nullptr, 0, 0, &size) == V_OK) {
        bytes.resize(size);
        if (VRecordSaveToMemory(record, bytes.data(), size, 0, &size) != V_OK) {
            bytes.clear();
        }
    }
    VRecordFree(record);
    return bytes;
}

} // namespace templates
