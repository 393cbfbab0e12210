/*
 * Singular points pass through here in two stages that share the SingularPoints list of the
 * features. VSingularPointsDetect fills it with blocks around which the orientation makes a
 * non-zero number of half turns. VSingularPointsToRecord then reads it, merges touching blocks
 * into groups and places at most one point per group on the pixel orientation image, where cores
 * also get a direction from VSingularPointDirection. Detection therefore has to run first, on a
 * grid whose blocks cover 8 x 8 pixels of that image. VIsNearSingularPoint queries the finished
 * record.
 */
#include "extractor/VSingularPoints.h"

#include "core/VError.h"
#include "core/VMemory.h"
#include "extractor/VSkeletonize.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Distance of two bytes on a circle of 256 steps.
int32_t CircularDistance(int32_t p, int32_t q) {
    const int32_t d = std::abs(p - q);
    return d > 128 ? 256 - d : d;
}

// Offsets are {dx, dy}, listed in one sweep around the block. Both rings run in the same sense, so
// the signs of their indices can be compared; reordering one of them would change its index.
constexpr int8_t kRing8[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {1, 0},
                                 {1, 1},   {0, 1},  {-1, 1}, {-1, 0}};
constexpr int8_t kRing12[12][2] = {{-1, -2}, {0, -2}, {1, -2}, {2, -1}, {2, 0},  {2, 1},
                                   {1, 2},   {0, 2},  {-1, 2}, {-2, 1}, {-2, 0}, {-2, -1}};

// The curvature at (x, y): the sum over the window of radius w of the orientation distances
// to the centre, on a half turn of 128 steps. Only pixels inside a count.
int64_t Curvature(int32_t width, int32_t height, const VImage2D a, int32_t x, int32_t y,
                  int32_t w) {
    const int32_t centre = a[y][x];
    const int64_t top = std::max<int64_t>(static_cast<int64_t>(y) - w, 0);
    const int64_t bottom = std::min<int64_t>(static_cast<int64_t>(y) + w, height - 1);
    const int32_t left = static_cast<int32_t>(std::max<int64_t>(static_cast<int64_t>(x) - w, 0));
    const int32_t right =
        static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(x) + w, width - 1));
    int64_t sum = 0;
    for (int64_t v = top; v <= bottom; ++v) {
        const uint8_t* row = a[v];
        for (int32_t u = left; u <= right; ++u) {
            const int32_t d = std::abs(centre - row[u]);
            // On a half turn 0 and 127 are neighbours: centre 120 against 8 differs by 112, which
            // counts as 128 - 112 = 16.
            sum += std::min(d, 128 - d);
        }
    }
    return sum;
}

bool Inside(int32_t width, int32_t height, int64_t x, int64_t y) {
    return x >= 0 && y >= 0 && x < width && y < height;
}

} // namespace

// An orientation byte fits two opposite directions, v and v + 128. The walk starts at the last
// entry and picks for each entry the direction nearer to the previous pick, so it turns by less
// than 64 steps at a time. It ends on the starting direction or its opposite, which makes the sum
// a multiple of 128. For the ring 0, 32, 64, 96 the picks after 96 are 128, 160, 192 and 224: four
// turns of 32, a sum of 128 and an index of 1.
int32_t VPoincareIndex(int32_t n, const uint8_t* ring) {
    if (n <= 0) {
        return 0;
    }
    int32_t prev = ring[n - 1];
    int32_t sum = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t cur = ring[i];
        const int32_t turned = (cur + 128) & 255;
        const int32_t d0 = CircularDistance(prev, cur);
        const int32_t d1 = CircularDistance(prev, turned);
        // The two distances add up to 128, so equality means 64 each: both directions are equally
        // near and the turn has no sign.
        if (d0 == d1) {
            return 0;
        }
        const int32_t chosen = d1 < d0 ? turned : cur;
        // prev may itself be a turned value up to 255, so the difference can cross the 255/0 seam:
        // from 250 to 10 it is -240 and becomes 16.
        int32_t diff = chosen - prev;
        if (diff > 128) {
            diff -= 256;
        } else if (diff < -128) {
            diff += 256;
        }
        sum += diff;
        prev = chosen;
    }
    return sum / 128;
}

VResult VSingularPointsDetect(int32_t blockWidth, int32_t blockHeight, const VImage2D o,
                              VBlockedFeatures* features) {
    VErrorClear();
    VList<VBlockSingularPoint>& points = features->SingularPoints;
    points.Count = 0;
    if (blockWidth < 5 || blockHeight < 5) {
        return V_OK;
    }
    uint8_t ring8[8], ring12[12];
    for (int32_t by = 2; by <= blockHeight - 3; ++by) {
        for (int32_t bx = 2; bx <= blockWidth - 3; ++bx) {
            // The 20 blocks of the 5 x 5 neighbourhood other than its corners and the block
            // itself must be good.
            bool good = true;
            for (int32_t dy = -2; dy <= 2 && good; ++dy) {
                for (int32_t dx = -2; dx <= 2; ++dx) {
                    const bool corner = std::abs(dx) == 2 && std::abs(dy) == 2;
                    if (corner || (dx == 0 && dy == 0)) {
                        continue;
                    }
                    // Bit 7 marks a bad block; once this test has passed, both rings hold
                    // orientations 0..127 only. The byte of the block in the middle is not read at
                    // all.
                    if (o[by + dy][bx + dx] & 128) {
                        good = false;
                        break;
                    }
                }
            }
            if (!good) {
                continue;
            }
            for (int32_t i = 0; i < 8; ++i) {
                ring8[i] = o[by + kRing8[i][1]][bx + kRing8[i][0]];
            }
            for (int32_t i = 0; i < 12; ++i) {
                ring12[i] = o[by + kRing12[i][1]][bx + kRing12[i][0]];
            }
            const int32_t p8 = VPoincareIndex(8, ring8);
            const int32_t p12 = VPoincareIndex(12, ring12);
            int32_t index = p8;
            // The outer ring decides between equal signs: 1 and 2 give 2. A product below 1 means
            // that one index is 0 or that the signs differ, and the block is passed over.
            if (p12 != p8) {
                if (p8 * p12 < 1) {
                    continue;
                }
                index = p12;
            }
            if (index == 0) {
                continue;
            }
            // An index outside 1, 2 and -1, such as -2, is kept as kind 0. It still takes part in
            // the grouping, where VSingularPointsToRecord drops the group that contains it.
            const uint32_t kind = index == 1 ? 1u : index == 2 ? 2u : index == -1 ? 3u : 0u;
            const VBlockSingularPoint point{static_cast<uint16_t>(bx), static_cast<uint16_t>(by),
                                            kind};
            const VResult result = VListAdd(
                points, point, u"(pBlockedFeatures->SingularPoints).Count is less than zero");
            if (V_FAILED(result)) {
                return result;
            }
        }
    }
    return V_OK;
}

int32_t VSingularPointDirection(int32_t width, int32_t height, const VImage2D a, int32_t x,
                                int32_t y, int32_t radius) {
    if (radius < 0) {
        return -1;
    }
    const int64_t r = radius;
    const int64_t r2 = r * r;
    // The -1 stays when no pixel lies on the ring. A mean is at most 64, so the first candidate
    // beats 128; later ones must be strictly better, and ties keep the earlier candidate in row
    // order.
    int32_t bestDirection = -1;
    int64_t bestMean = 128;
    for (int64_t dy = -r; dy <= r; ++dy) {
        for (int64_t dx = -r; dx <= r; ++dx) {
            // Keeps pixels within about half a pixel of the radius without a square root. For
            // radius 5 the squared distance must lie in 21..29, so (4, 3) and (5, 2) pass and (4,
            // 2) does not. The centre fails for radius 1 and above, which keeps the step count
            // below from being 0.
            const int64_t offRing = dx * dx + dy * dy - r2;
            if ((offRing < 0 ? -offRing : offRing) >= r) {
                continue;
            }
            // |dx|, |dy| <= radius, so the offsets fit 32 bits.
            const int32_t direction =
                VDirectionFromDelta(static_cast<int32_t>(dx), static_cast<int32_t>(dy));
            const int32_t o = direction >= 128 ? direction - 128 : direction;
            // Walk from the candidate back towards (x, y): one step at a time along the
            // longer axis, the other coordinate carried in hundredths of a pixel.
            const int64_t walkX = -dx, walkY = -dy;
            const bool alongY = std::abs(walkX) <= std::abs(walkY);
            const int64_t steps = alongY ? std::abs(walkY) : std::abs(walkX);
            const int64_t stepSign = (alongY ? walkY : walkX) < 0 ? -1 : 1;
            // For an offset of (-5, -2) the walk goes 5 steps in x with an increment of 40, and y
            // moves on after the second and the fourth step.
            const int64_t increment = (alongY ? walkX : walkY) * 100 / steps;
            int64_t stepped = alongY ? y + dy : x + dx;
            int64_t carried = alongY ? x + dx : y + dy;
            int64_t hundredths = 0;
            int64_t sum = 0, count = 0;
            for (int64_t k = 0; k < steps; ++k) {
                const int64_t px = alongY ? carried : stepped;
                const int64_t py = alongY ? stepped : carried;
                // Walk points outside the image are left out of the mean; a walk wholly outside
                // scores 64, the worst mean.
                if (Inside(width, height, px, py)) {
                    int32_t e = std::abs((a[py][px] & 127) - o);
                    if (e > 64) {
                        e = 128 - e;
                    }
                    sum += e;
                    ++count;
                }
                stepped += stepSign;
                hundredths += increment;
                // One correction or the other, never both: read one after the other, an
                // increment of exactly +50 would lose 100 (-50) and gain it straight back,
                // undoing the step just carried. An increment of -50 walks the same either way.
                if (hundredths >= 50) {
                    hundredths -= 100;
                    ++carried;
                } else if (hundredths <= -50) {
                    hundredths += 100;
                    --carried;
                }
            }
            const int64_t mean = count == 0 ? 64 : sum / count;
            if (mean < bestMean) {
                bestMean = mean;
                bestDirection = direction;
            }
        }
    }
    return bestDirection;
}

VResult VSingularPointsToRecord(int32_t width, int32_t height, const VImage2D a,
                                VBlockedFeatures* features, VRecord* record,
                                int32_t curvatureWindow, int32_t directionRadius, int32_t maxX,
                                int32_t maxY) {
    VErrorClear();
    const VList<VBlockSingularPoint>& points = features->SingularPoints;
    int32_t pointsLeft = points.Count;
    // Checked, like both allocations, before the record is touched, so these failures leave its
    // old points in place.
    if (pointsLeft < 0) {
        return VErrorFail(V_E_ARGUMENT_OUT_OF_RANGE, u"pointsLeft is less than zero");
    }
    uint32_t* used = nullptr;
    // One flag per listed point, read before it is set, so the array has to start as zeros. The
    // minimum of 1 avoids a request for no memory with an empty list.
    VResult result = VCAllocArray<uint32_t>(static_cast<uint64_t>(std::max(pointsLeft, 1)), &used);
    if (V_FAILED(result)) {
        return result;
    }
    VList<VBlockSingularPoint> group;
    result = VListInit(group, std::max(pointsLeft, 16));
    if (V_FAILED(result)) {
        VFree(used);
        return result;
    }
    record->Cores.Count = 0;
    record->Deltas.Count = 0;
    record->DoubleCores.Count = 0;

    const auto finish = [&](VResult code) {
        VListFree(group);
        VFree(used);
        return code;
    };
    const int32_t n = points.Count;
    while (pointsLeft > 0) {
        // The seed's 8-connected set: the first unused point, then every unused point next to
        // a member, in passes over the list until one takes nothing.
        group.Count = 0;
        bool took = true;
        // One pass is not enough, because a member found late may touch a point listed earlier.
        // With (2, 2), (4, 2) and (3, 3), the first pass takes (2, 2) and (3, 3); only the second
        // reaches (4, 2).
        while (took) {
            took = false;
            for (int32_t i = 0; i < n; ++i) {
                if (used[i]) {
                    continue;
                }
                const VBlockSingularPoint& p = points.Items[i];
                bool take = group.Count == 0;
                for (int32_t k = 0; k < group.Count && !take; ++k) {
                    // Block coordinates reach 65535, so the squares need 64 bits.
                    const int64_t dx = static_cast<int64_t>(p.X) - group.Items[k].X;
                    const int64_t dy = static_cast<int64_t>(p.Y) - group.Items[k].Y;
                    take = dx * dx + dy * dy < 4;
                }
                if (!take) {
                    continue;
                }
                result = VListAdd(group, p, u"(pointGroup).Count is less than zero");
                if (V_FAILED(result)) {
                    return finish(result);
                }
                used[i] = 1;
                --pointsLeft;
                took = true;
            }
        }
        // One kind per group, and a known one.
        const uint32_t kind = group.Items[0].Kind;
        bool mixed = kind == 0;
        for (int32_t k = 1; k < group.Count && !mixed; ++k) {
            mixed = group.Items[k].Kind != kind;
        }
        if (mixed) {
            continue;
        }
        // Coarse search over the members' blocks, then a fine one around the best pixel;
        // only a strictly greater curvature moves the position.
        int64_t best = -1;
        int64_t px = -1, py = -1;
        for (int32_t k = 0; k < group.Count; ++k) {
            // A block covers 8 x 8 pixels: block (5, 3) is searched over columns 40..47 and rows
            // 24..31.
            const int64_t left = 8 * static_cast<int64_t>(group.Items[k].X);
            const int64_t top = 8 * static_cast<int64_t>(group.Items[k].Y);
            for (int64_t v = top; v < top + 8; ++v) {
                for (int64_t u = left; u < left + 8; ++u) {
                    if (!Inside(width, height, u, v)) {
                        continue;
                    }
                    const int64_t s = Curvature(width, height, a, static_cast<int32_t>(u),
                                                static_cast<int32_t>(v), curvatureWindow);
                    // best starts at -1, so even a flat area with sum 0 yields a position; among
                    // equal sums the first pixel visited stays.
                    if (s > best) {
                        best = s;
                        px = u;
                        py = v;
                    }
                }
            }
        }
        if (best < 0) {
            continue; // no member block lies inside a: nothing to place
        }
        // The window stays centred on the coarse result; px and py move during the search and
        // would drag the bounds along with them.
        const int64_t cx = px, cy = py;
        for (int64_t v = cy - 8; v <= cy + 8; ++v) {
            for (int64_t u = cx - 8; u <= cx + 8; ++u) {
                if (!Inside(width, height, u, v)) {
                    continue;
                }
                const int64_t s = Curvature(width, height, a, static_cast<int32_t>(u),
                                            static_cast<int32_t>(v), curvatureWindow);
                if (s > best) {
                    best = s;
                    px = u;
                    py = v;
                }
            }
        }
        // Both limits are inclusive. Limits up to 65535 let the 16-bit casts below keep the
        // coordinates unchanged.
        if (px > maxX || py > maxY) {
            continue;
        }
        const uint16_t x = static_cast<uint16_t>(px), y = static_cast<uint16_t>(py);
        if (kind == 1) {
            const VCore core{x, y,
                             VSingularPointDirection(width, height, a, static_cast<int32_t>(px),
                                                     static_cast<int32_t>(py), directionRadius)};
            result = VListAdd(record->Cores, core, u"(pRecord->Cores).Count is less than zero");
        } else if (kind == 2) {
            const VDoubleCore doubleCore{x, y};
            result = VListAdd(record->DoubleCores, doubleCore,
                              u"(pRecord->DoubleCores).Count is less than zero");
        } else if (kind == 3) {
            const VDelta delta{x, y, -1, -1, -1};
            result = VListAdd(record->Deltas, delta, u"(pRecord->Deltas).Count is less than zero");
        }
        if (V_FAILED(result)) {
            return finish(result);
        }
    }
    return finish(V_OK);
}

int32_t VIsNearSingularPoint(const VRecord* record, int32_t x, int32_t y, int32_t distance) {
    const int64_t limit = static_cast<int64_t>(distance) * distance;
    if (distance <= 0) {
        return 0; // no squared distance is below 0
    }
    const auto near = [&](uint16_t px, uint16_t py) {
        const int64_t dx = static_cast<int64_t>(px) - x;
        const int64_t dy = static_cast<int64_t>(py) - y;
        // Strictly less: with distance 5, a point 3 columns and 4 rows away is not near, as 25 is
        // not below 25.
        return dx * dx + dy * dy < limit;
    };
    for (int32_t i = 0; i < record->Cores.Count; ++i) {
        if (near(record->Cores.Items[i].X, record->Cores.Items[i].Y)) {
            return 1;
        }
    }
    for (int32_t i = 0; i < record->Deltas.Count; ++i) {
        if (near(record->Deltas.Items[i].X, record->Deltas.Items[i].Y)) {
            return 1;
        }
    }
    for (int32_t i = 0; i < record->DoubleCores.Count; ++i) {
        if (near(record->DoubleCores.Items[i].X, record->DoubleCores.Items[i].Y)) {
            return 1;
        }
    }
    return 0;
}
