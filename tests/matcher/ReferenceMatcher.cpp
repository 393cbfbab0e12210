/*
 * Recomputes fingerprint-style minutia matching with plain integer arithmetic and reports where a
 * matcher's results differ from it. A template becomes minutiae, each keeping a few short lines to
 * its neighbours per angular sector. Probe lines are indexed once by angle, and each gallery is
 * then paired against them, rotated, translated and scored. Identification holds the probe state
 * between Start and the Next calls that reuse it, so Start must come first; Verify does both in
 * one go, and SelfMatch compares a template with itself. Angles are in 1/256 of a turn throughout,
 * and integer rounding and tie order are part of the result, so reordering loops or regrouping
 * divisions can change scores.
 */
#include "ReferenceMatcher.h"

#include "records/VRecord.h"

#include <orvella/VRecords.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <sstream>

namespace reference {
namespace {

using i64 = int64_t;
using i128 = __int128;

constexpr i64 kInt32Max = 0x7FFFFFFF;
constexpr i64 kInt32Min = -kInt32Max - 1;

// Clamps only the upper side; a negative value passes through to the cast as it is.
i64 SaturateHigh(i128 v) {
    return v > kInt32Max ? kInt32Max : static_cast<i64>(v);
}
i64 Saturate(i128 v) {
    return v > kInt32Max ? kInt32Max : v < kInt32Min ? kInt32Min : static_cast<i64>(v);
}

// ---- Tables, computed here from their definitions.

struct Tables {
    // 65025 is 255 squared, so the table covers distances whose rounded root fits a byte. The last
    // entry, 65024, gives 255.
    std::vector<uint8_t> sqrt;  // round(sqrt(d)), d < 65025
    // Covers the first quadrant only, so entries run from 0 to 64; BuildMinutiae unfolds the other
    // quadrants from the signs of dx and dy.
    std::vector<uint8_t> atan;  // [ax + 256 ay] = round(atan2(ay, ax) * 256 / 2 pi); [0] = 64
    std::array<i64, 256> sin{}; // round(10000 sin(2 pi i / 256))
    std::array<i64, 256> cos{};
    Tables() : sqrt(65025), atan(65536) {
        for (i64 d = 0; d < 65025; ++d) {
            i64 r = 0;
            // Finds the integer root r first. For d = 6, r is 2 and 6 is not above 2 * 2 + 2, so
            // the entry is 2; for d = 7 it is 3.
            while ((r + 1) * (r + 1) <= d) {
                ++r;
            }
            // (r + 1/2)^2 = r^2 + r + 1/4: d rounds up when d > r^2 + r.
            sqrt[d] = static_cast<uint8_t>(d > r * r + r ? r + 1 : r);
        }
        const double pi = std::acos(-1.0);
        for (int ay = 0; ay < 256; ++ay) {
            for (int ax = 0; ax < 256; ++ax) {
                atan[ax + 256 * ay] =
                    ax == 0 && ay == 0
                        ? 64
                        : static_cast<uint8_t>(std::lround(std::atan2(ay, ax) * 256 / (2 * pi)));
            }
        }
        for (int i = 0; i < 256; ++i) {
            sin[i] = std::lround(10000 * std::sin(2 * pi * i / 256));
            cos[i] = std::lround(10000 * std::cos(2 * pi * i / 256));
        }
    }
};

const Tables& T() {
    // Built on the first call and shared afterwards; the language guarantees a single
    // initialisation even with several threads.
    static const Tables tables;
    return tables;
}

// Reduces an angle modulo a full turn, negatives included: -10 becomes 246.
uint8_t Byte(i64 v) {
    return static_cast<uint8_t>(v & 0xFF);
}

// An angle difference folded to 0..128.
i64 Fold(i64 d) {
    // Makes the difference independent of order and wraparound: 250 and -6 both fold to 6.
    d &= 0xFF;
    return d <= 128 ? d : 256 - d;
}

// ---- Minutiae and lines.

struct Line {
    int From = -1; // minutia index in its set
    int To = -1;   // -1: dropped as the second copy of a line
    i64 Length = 0;
    uint8_t Angle = 0;
    // Angle of the line relative to the direction of the From minutia. It does not change when the
    // whole print is rotated, which is why lines can be compared before any alignment is known.
    uint8_t FromAngle = 0;
    // The same measure taken at the To end, looking back towards From. Reversing a line therefore
    // just swaps FromAngle and ToAngle.
    uint8_t ToAngle = 0;
};

struct Sector {
    int Count = 0;
    // Sets the upper limit for the lines-per-sector parameter: Offer writes up to that many
    // entries, so it must not exceed 2.
    Line Lines[2];
};

struct Minutia {
    i64 X = 0, Y = 0;
    i64 Type = 0;
    uint8_t Direction = 0;
    // 255 stands for no value here and in G: PairLines skips the curvature or G test when one of
    // the four minutiae involved has it.
    uint8_t Curvature = 255;
    uint8_t G = 255;
    // The sector count parameter must lie within these 8, since it scales the index in
    // BuildMinutiae and bounds the loop in ScanLines.
    Sector Sectors[8];
};

struct MinutiaSet {
    std::vector<Minutia> Minutiae;
    i64 CenterX = 0, CenterY = 0;
};

struct Template {
    uint32_t Flags = 0;
    std::vector<VMinutia> Sub[2];
};

VResult ReadTemplate(const Params& p, const uint8_t* data, uint32_t size, Template* out) {
    uint32_t flags = 0x70000;
    // The load flags depend on the parameters, so probe and gallery must be read with the same
    // ones to carry comparable fields.
    if (!p.UseCurvatures) {
        flags |= 0x200000;
    }
    if (!p.UseGs) {
        flags |= 0x400000;
    }
    VRecord* record = nullptr;
    const VResult result = VRecordCreateFromMemory(data, size, flags, nullptr, &record);
    if (result != V_OK) {
        return result;
    }
    out->Flags = record->Flags;
    const VSubRecord* subs[2] = {&record->SubRecord, &record->InvertedSubRecord};
    for (int s = 0; s < 2; ++s) {
        // The minutiae are copied out before the record is freed, so the Template owns its data
        // and outlives the record.
        out->Sub[s].assign(subs[s]->Minutiae.Items,
                           subs[s]->Minutiae.Items + subs[s]->Minutiae.Count);
    }
    VRecordFree(record);
    return V_OK;
}

// Offers a line to a sector that keeps its P shortest lines, the earlier offered first among
// equal lengths.
void Offer(Sector& sector, const Line& line, i64 perSector) {
    int p = 0;
    // Passing over equal lengths is what favours the earlier line. With two places holding 40 and
    // 60, a new 50 lands at index 1 and pushes out 60, while a new 60 reaches index 2 and is
    // refused.
    while (p < sector.Count && sector.Lines[p].Length <= line.Length) {
        ++p;
    }
    if (p >= perSector) {
        return;
    }
    const int count = static_cast<int>(std::min<i64>(sector.Count + 1, perSector));
    // Shifts from the end so that no line is overwritten before it has been moved; when the sector
    // is full the longest one drops out.
    for (int k = count - 1; k > p; --k) {
        sector.Lines[k] = sector.Lines[k - 1];
    }
    sector.Lines[p] = line;
    sector.Count = count;
}

MinutiaSet BuildMinutiae(const std::vector<VMinutia>& sub, i64 minLength, i64 maxLength,
                         i64 sectorCount, i64 perSector) {
    MinutiaSet set;
    const int n = static_cast<int>(sub.size());
    set.Minutiae.resize(n);
    i64 minX = 0, maxX = 0, minY = 0, maxY = 0;
    for (int i = 0; i < n; ++i) {
        Minutia& m = set.Minutiae[i];
        m.X = sub[i].X;
        m.Y = sub[i].Y;
        m.Type = sub[i].Type;
        m.Direction = sub[i].Direction;
        m.Curvature = sub[i].Curvature;
        m.G = sub[i].G;
        // Seeds the bounds from the first minutia, since starting from zero would pull the box
        // towards the origin.
        if (i == 0) {
            minX = maxX = m.X;
            minY = maxY = m.Y;
        }
        minX = std::min(minX, m.X);
        maxX = std::max(maxX, m.X);
        minY = std::min(minY, m.Y);
        maxY = std::max(maxY, m.Y);
    }
    if (n > 0) {
        // The centre is the middle of the bounding box, not the mean position. Alignment::Run
        // turns the gallery about this point; an empty set keeps 0, 0.
        set.CenterX = (minX + maxX) / 2;
        set.CenterY = (minY + maxY) / 2;
    }
    for (int i = 0; i < n; ++i) {
        // Each unordered pair is measured once and offered to both ends. The ascending i, j order
        // also settles which of several equally long lines a full sector keeps.
        for (int j = i + 1; j < n; ++j) {
            Minutia& a = set.Minutiae[i];
            Minutia& b = set.Minutiae[j];
            const i64 dx = b.X - a.X, dy = b.Y - a.Y;
            // Needed besides the length test below, because lengths stop at 255: with a limit of
            // 300 and dx = 400, the length would read 255 and pass.
            if (std::abs(dx) > maxLength || std::abs(dy) > maxLength) {
                continue;
            }
            const i64 d2 = dx * dx + dy * dy;
            const i64 length = d2 < 65025 ? T().sqrt[d2] : 255;
            if (length < minLength || length > maxLength) {
                continue;
            }
            i64 ax = std::abs(dx), ay = std::abs(dy);
            const i64 m = std::max(ax, ay);
            // Scales both sides down, with rounding, so that the larger one is 255 and the pair
            // can index the table. For 510 and 100 this gives 255 and 50.
            if (m > 255) {
                ax = (ax * 255 + m / 2) / m;
                ay = (ay * 255 + m / 2) / m;
            }
            const i64 at = T().atan[ax + 256 * ay];
            i64 angle;
            // Unfolds the first-quadrant angle by sign. For dx = -10, dy = 10 the table gives 32
            // and the angle is 128 - 32 = 96. Two minutiae at the same point reach the last branch
            // with 64 and get 192.
            if (dx > 0 && dy >= 0) {
                angle = at;
            } else if (dx > 0) {
                angle = -at;
            } else if (dy > 0) {
                angle = 128 - at;
            } else {
                angle = at + 128;
            }
            Line forward;
            forward.From = i;
            forward.To = j;
            forward.Length = length;
            forward.Angle = Byte(angle);
            forward.FromAngle = Byte(angle - a.Direction);
            // Adding half a turn gives the line's direction as seen from b, before b's own
            // direction is taken off.
            forward.ToAngle = Byte(angle + 128 - b.Direction);
            Line reverse;
            reverse.From = j;
            reverse.To = i;
            reverse.Length = length;
            reverse.Angle = Byte(angle + 128);
            reverse.FromAngle = forward.ToAngle;
            reverse.ToAngle = forward.FromAngle;
            // Maps 0..255 evenly onto the sectors; with 8 of them, angle 200 falls in 1600 / 256 =
            // 6. Each end decides on its own, so a line may survive at one end and be crowded out
            // at the other.
            Offer(a.Sectors[(forward.FromAngle * sectorCount) / 256], forward, perSector);
            Offer(b.Sectors[(reverse.FromAngle * sectorCount) / 256], reverse, perSector);
        }
    }
    return set;
}

// The kept lines in scan order (minutiae ascending, sectors, then sector order); the second
// copy of each line is dropped.
std::vector<Line> ScanLines(MinutiaSet& set, i64 sectorCount) {
    const size_t n = set.Minutiae.size();
    // A flag for each ordered pair of minutiae, at [from * n + to], so memory grows with the
    // square of the minutia count.
    std::vector<uint8_t> seen(n * n, 0);
    std::vector<Line> kept;
    for (size_t i = 0; i < n; ++i) {
        for (i64 s = 0; s < sectorCount; ++s) {
            Sector& sector = set.Minutiae[i].Sectors[s];
            for (int k = 0; k < sector.Count; ++k) {
                Line& line = sector.Lines[k];
                // Looks up the opposite direction. If 3 to 7 was kept while scanning minutia 3,
                // then 7 to 3 is found here when minutia 7 is scanned, and is dropped. The -1 is
                // written into the set itself, so a set can be scanned only once: a second pass
                // would use it as an index.
                if (seen[static_cast<size_t>(line.To) * n + i] != 0) {
                    line.To = -1;
                    continue;
                }
                seen[i * n + static_cast<size_t>(line.To)] = 1;
                kept.push_back(line);
            }
        }
    }
    return kept;
}

struct LineData {
    // Entries 2k and 2k + 1 are the two directions of one probe line. PairLines relies on this
    // layout, and LineCount on there being two entries per line.
    std::vector<Line> Elements; // both directions, sorted by length
    i64 Longest = 0;
    // Cells are 32 angle units wide, by FromAngle and ToAngle. Indexes are added in ascending
    // order, so every cell is itself sorted by length.
    std::vector<int> Matrix[8][8]; // element indexes
    i64 LineCount() const { return static_cast<i64>(Elements.size() / 2); }
};

LineData BuildProbeLines(MinutiaSet& set, const Params& p) {
    LineData data;
    const std::vector<Line> kept = ScanLines(set, p.MinutiaLineSectorCount);
    // Ascending length; among equal lengths, the line met later in the scan first.
    std::vector<size_t> order(kept.size());
    for (size_t k = 0; k < order.size(); ++k) {
        order[k] = k;
    }
    // The comparison on scan position leaves no two entries equal, so the result does not depend
    // on std::sort, which is not stable.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (kept[a].Length != kept[b].Length) {
            return kept[a].Length < kept[b].Length;
        }
        return a > b;
    });
    // Starts at the minimum length, so a probe without lines still gives MatchSubRecords a usable
    // limit for the gallery.
    data.Longest = p.MinLineLength;
    for (size_t k : order) {
        const Line& line = kept[k];
        data.Longest = std::max(data.Longest, line.Length);
        data.Elements.push_back(line);
        Line reverse;
        reverse.From = line.To;
        reverse.To = line.From;
        reverse.Length = line.Length;
        reverse.Angle = Byte(line.Angle + 128);
        reverse.FromAngle = line.ToAngle;
        reverse.ToAngle = line.FromAngle;
        data.Elements.push_back(reverse);
    }
    const i64 r = p.MaxRotationError;
    for (size_t e = 0; e < data.Elements.size(); ++e) {
        const Line& el = data.Elements[e];
        // Files the element in every cell its angles can reach within the tolerance, so that a
        // gallery line has to look in just one. With angle 30 and r = 11 the range is 275 / 32 = 8
        // to 297 / 32 = 9, which wraps to cells 0 and 1. Adding 256 keeps the dividend from going
        // negative.
        for (i64 s = (el.FromAngle - r + 256) / 32; s <= (el.FromAngle + r + 256) / 32; ++s) {
            for (i64 u = (el.ToAngle - r + 256) / 32; u <= (el.ToAngle + r + 256) / 32; ++u) {
                data.Matrix[s % 8][u % 8].push_back(static_cast<int>(e));
            }
        }
    }
    return data;
}

// ---- Pairing.

struct Pair {
    // Which of the two directions of a probe line is stored tells which probe end goes with the
    // gallery line's From.
    int Probe;   // element index
    int Gallery; // gallery line index
    i64 Weight;
};

i64 PairLines(const Params& p, const MinutiaSet& probe, const LineData& lines,
              const MinutiaSet& gallery, const std::vector<Line>& galleryLines,
              std::vector<Pair>* pairs) {
    const i64 t = p.MaxTranslationError, r = p.MaxRotationError;
    // Both factors are rounded quotients: cL is 480 / (t + 1) and cA is 240 / (r + 1). Length
    // agreement and angle agreement thus contribute about 480 each at best, whatever the
    // tolerances.
    const i64 cL = (t + 961) / (2 * (t + 1));
    const i64 cA = (2 * (r + 1) + 960) / (4 * (r + 1));
    const size_t ne = lines.Elements.size();
    std::vector<i64> eBest(ne, -1), eWeight(ne, 0);
    std::vector<i64> gBest(galleryLines.size(), -1), gWeight(galleryLines.size(), 0);
    for (size_t gi = 0; gi < galleryLines.size(); ++gi) {
        const Line& g = galleryLines[gi];
        const Minutia& gf = gallery.Minutiae[g.From];
        const Minutia& gt = gallery.Minutiae[g.To];
        const bool typeUse = p.UseTypes && gf.Type != 0 && gt.Type != 0;
        const bool curvUse = p.UseCurvatures && gf.Curvature < 255 && gt.Curvature < 255;
        const bool gUse = p.UseGs && gf.G < 255 && gt.G < 255;
        for (int ei : lines.Matrix[g.FromAngle / 32][g.ToAngle / 32]) {
            const Line& e = lines.Elements[ei];
            const Minutia& ef = probe.Minutiae[e.From];
            const Minutia& et = probe.Minutiae[e.To];
            const i64 dL = std::abs(e.Length - g.Length);
            if (dL > t) {
                // The cell is sorted by length, so once an element is too long all later ones are
                // too. One that is too short only rules out itself.
                if (e.Length > g.Length) {
                    break;
                }
                continue;
            }
            const i64 dA = Fold(g.FromAngle - e.FromAngle);
            if (dA > r) {
                continue;
            }
            const i64 dB = Fold(g.ToAngle - e.ToAngle);
            if (dB > r) {
                continue;
            }
            // With t = 7 and r = 11, cL is 60 and cA is 20. A perfect fit gives (24 * 20 + 8 * 60)
            // >> 4 = 60, so s = 40 and the weight is 50. With dA = dB = 6 and dL = 4 it is 480 >>
            // 4 = 30, so s = 10 and the weight is 20.
            const i64 s = (((2 * (r + 1) - dA - dB) * cA + ((t + 1) - dL) * cL) >> 4) - 20;
            if (s < 1) {
                continue;
            }
            i64 w = s + 10;
            if (typeUse && ef.Type != 0 && et.Type != 0) {
                const bool fromEqual = ef.Type == gf.Type, toEqual = et.Type == gt.Type;
                // The weight is scaled in thousandths when both ends agree in type or both
                // disagree; with just one end agreeing it is left as it is.
                if (fromEqual && toEqual) {
                    w = (w * p.MinutiaTypeK + 500) / 1000;
                } else if (!fromEqual && !toEqual) {
                    w = (w * p.MinutiaTypeK1 + 500) / 1000;
                }
                w = std::min<i64>(w, 255);
            }
            if (curvUse && ef.Curvature < 255 && et.Curvature < 255) {
                const i64 c = p.MinutiaCurvatureDiffMax;
                const i64 a = c - std::abs(static_cast<i64>(ef.Curvature) - gf.Curvature);
                const i64 b = c - std::abs(static_cast<i64>(et.Curvature) - gt.Curvature);
                // Leaving here when either margin is used up also protects the division: a limit
                // of 0 makes both a and b less than 1.
                if (a < 1 || b < 1) {
                    continue;
                }
                // Each end scales the weight by its remaining margin. With w = 50, a limit of 10
                // and differences of 2 and 5, it becomes 50 * 8 * 5 / 100 = 20.
                w = (w * a * b) / (c * c);
                if (w == 0) {
                    continue;
                }
            }
            if (gUse && ef.G < 255 && et.G < 255) {
                const i64 q = p.MinutiaGDiffRange, m = p.MinutiaGDiffMin;
                // Differences up to m cost nothing; only the excess is taken from the range q.
                const i64 a = q - std::max<i64>(std::abs(static_cast<i64>(ef.G) - gf.G) - m, 0);
                const i64 b = q - std::max<i64>(std::abs(static_cast<i64>(et.G) - gt.G) - m, 0);
                if (a < 1 || b < 1) {
                    continue;
                }
                w = (w * a * b) / (q * q);
                if (w == 0) {
                    continue;
                }
            }
            // Strict comparisons keep the first candidate among equals: the lowest gallery index
            // for an element, and the earliest element of the cell for a gallery line.
            if (eWeight[ei] < w) {
                eWeight[ei] = w;
                eBest[ei] = static_cast<i64>(gi);
            }
            if (gWeight[gi] < w) {
                gWeight[gi] = w;
                gBest[gi] = ei;
            }
        }
    }
    // Lets only one direction of a probe line keep its partner, so that the line cannot be paired
    // twice. On equal weights the even entry, the direction kept by the scan, wins.
    for (size_t k = 0; k + 1 < ne; k += 2) {
        if (eWeight[k + 1] > eWeight[k]) {
            eBest[k] = -1;
        } else {
            eBest[k + 1] = -1;
        }
    }
    pairs->clear();
    i64 sum = 0;
    for (size_t gi = 0; gi < galleryLines.size(); ++gi) {
        const i64 e = gBest[gi];
        // A pair needs both sides to have chosen each other. A line whose favourite prefers
        // another stays unpaired; its second choice is not tried.
        if (e != -1 && eBest[e] == static_cast<i64>(gi)) {
            pairs->push_back({static_cast<int>(e), static_cast<int>(gi), eWeight[e]});
            sum += eWeight[e];
        }
    }
    return sum;
}

// ---- Alignment.

struct Alignment {
    const MinutiaSet* probe;
    const LineData* lines;
    // Modified in place: Run rotates and then shifts these minutiae, so the set belongs to a
    // single comparison.
    MinutiaSet* gallery;
    std::vector<Line>* galleryLines;
    std::vector<Pair>* pairs;
    std::vector<i64> probeBest, galleryBest; // BestMinutia of each side
    bool voted = false;

    const Minutia& PF(const Pair& pr) const {
        return probe->Minutiae[lines->Elements[pr.Probe].From];
    }
    const Minutia& PT(const Pair& pr) const {
        return probe->Minutiae[lines->Elements[pr.Probe].To];
    }
    const Minutia& GF(const Pair& pr) const {
        return gallery->Minutiae[(*galleryLines)[pr.Gallery].From];
    }
    const Minutia& GT(const Pair& pr) const {
        return gallery->Minutiae[(*galleryLines)[pr.Gallery].To];
    }
    i64 Sum() const {
        i64 w = 0;
        for (const Pair& pr : *pairs) {
            w += pr.Weight;
        }
        return w;
    }

    void Correspondences() {
        const size_t np = probe->Minutiae.size(), ng = gallery->Minutiae.size();
        // One counter per probe and gallery minutia. Every pair adds its weight at both of its
        // ends, so minutiae joined by many good lines gather the most votes.
        std::vector<uint16_t> votes(np * ng, 0);
        for (const Pair& pr : *pairs) {
            const Line& e = lines->Elements[pr.Probe];
            const Line& g = (*galleryLines)[pr.Gallery];
            uint16_t& a = votes[static_cast<size_t>(e.From) * ng + g.From];
            a = static_cast<uint16_t>(a + pr.Weight);
            uint16_t& b = votes[static_cast<size_t>(e.To) * ng + g.To];
            b = static_cast<uint16_t>(b + pr.Weight);
        }
        probeBest.assign(np, -1);
        galleryBest.assign(ng, -1);
        std::vector<i64> probeVotes(np, 0), galleryVotes(ng, 0);
        for (size_t i = 0; i < np; ++i) {
            for (size_t j = 0; j < ng; ++j) {
                const i64 v = votes[i * ng + j];
                // Only a strictly larger vote replaces the best, so ties go to the lowest index
                // and minutiae without votes stay at -1.
                if (probeVotes[i] < v) {
                    probeVotes[i] = v;
                    probeBest[i] = static_cast<i64>(j);
                }
                if (galleryVotes[j] < v) {
                    galleryVotes[j] = v;
                    galleryBest[j] = static_cast<i64>(i);
                }
            }
        }
        std::vector<Pair> kept;
        for (const Pair& pr : *pairs) {
            const Line& e = lines->Elements[pr.Probe];
            const Line& g = (*galleryLines)[pr.Gallery];
            // Keeps a pair only when the minutiae at both of its ends are each other's best match,
            // which removes lines that imply contradictory assignments.
            if (probeBest[e.From] == g.From && galleryBest[g.From] == e.From &&
                probeBest[e.To] == g.To && galleryBest[g.To] == e.To) {
                kept.push_back(pr);
            }
        }
        *pairs = kept;
        voted = true;
    }

    static i64 FindRotation(const std::array<i64, 256>& h, const std::array<uint8_t, 256>& mask) {
        static const i64 kernel[9] = {1, 2, 4, 8, 16, 8, 4, 2, 1};
        i64 best = 0, bestBin = 0;
        for (int b = 0; b < 256; ++b) {
            i64 v = 0;
            for (int k = -4; k <= 4; ++k) {
                // Smooths the histogram circularly, so votes at 255 and 0 support each other. With
                // 10 votes in bin 0 and 10 in bin 2, bins 0 and 2 both reach 200 and bin 1 gets
                // 160; the first, 0, is returned.
                v += kernel[k + 4] * h[(b + k + 256) % 256];
            }
            // The mask limits which bin may win, not which votes count towards it. Without votes
            // the rotation stays 0.
            if (mask[b] == 1 && v > best) {
                best = v;
                bestBin = b;
            }
        }
        return bestBin;
    }

    static i64 FindTranslation(const std::vector<i64>& h, i64 from, i64 to) {
        const i64 lo = std::max<i64>(from, 5), hi = std::min<i64>(to, 4088);
        // With no votes the caller passes 4093 and 0, which ends here with a shift of 0.
        if (lo - 5 > hi) {
            return 0;
        }
        i64 best = 0, bestBin = 2047;
        for (i64 b = lo; b <= hi; ++b) {
            i64 v = 0;
            // Sums the votes within 5 bins, clipped to the searched range. With equal votes for
            // shifts 30 and 32, bins 2077 and 2079, every window holds both and the lowest bin
            // wins, giving 30.
            for (i64 k = std::max(b - 5, lo); k <= std::min(b + 5, hi); ++k) {
                v += h[k];
            }
            if (v > best) {
                best = v;
                bestBin = b;
            }
        }
        return bestBin - 2047;
    }

    // Runs the whole sequence, filling the alignment fields of the part; returns W.
    i64 Run(const Params& p, const std::array<uint8_t, 256>& mask, Part* part) {
        // Selects the stage at which minutiae vote: 1 before rotation, 2 after it, 3 after
        // translation. With another value no vote takes place and no mated pairs are reported.
        const i64 f = p.FindMinutiaCorrespondences;
        const i64 t = p.MaxTranslationError, r = p.MaxRotationError;
        if (f == 1) {
            Correspondences();
        }
        std::array<i64, 256> rotation{};
        for (const Pair& pr : *pairs) {
            // The vote is the turn that brings the gallery onto the probe: directions 10 and 250
            // give -240, that is 16, and 250 + 16 wraps to 10.
            rotation[Byte(PF(pr).Direction - GF(pr).Direction)] += pr.Weight;
            rotation[Byte(PT(pr).Direction - GT(pr).Direction)] += pr.Weight;
        }
        const i64 rot = FindRotation(rotation, mask);
        const i64 cx = gallery->CenterX, cy = gallery->CenterY;
        part->CenterX = static_cast<int32_t>(cx);
        part->CenterY = static_cast<int32_t>(cy);
        part->Rotation = Byte(rot);
        for (Line& g : *galleryLines) {
            // FromAngle and ToAngle need no update, as they are relative to minutia directions
            // that turn by the same amount.
            g.Angle = Byte(g.Angle + rot);
        }
        const i64 c = T().cos[rot], s = T().sin[rot];
        // Undoes the table scale of 10000 and rounds halves away from zero: 15000 gives 2 and
        // -15000 gives -2. Plain division would truncate towards zero.
        const auto rnd = [](i64 u) { return u >= 1 ? (u + 5000) / 10000 : (u - 5000) / 10000; };
        for (Minutia& m : gallery->Minutiae) {
            // Offsets are taken from the centre before m.X changes, since both new coordinates
            // need the old dx and dy.
            const i64 dx = m.X - cx, dy = m.Y - cy;
            m.X = cx + rnd(dx * c - dy * s);
            m.Y = cy + rnd(dx * s + dy * c);
            m.Direction = Byte(m.Direction + rot);
        }
        {
            // Line angles became comparable only with the rotation applied. Pairs that still
            // disagree are removed here, so they do not vote on the translation.
            std::vector<Pair> kept;
            for (const Pair& pr : *pairs) {
                if (Fold(lines->Elements[pr.Probe].Angle - (*galleryLines)[pr.Gallery].Angle) <=
                    r) {
                    kept.push_back(pr);
                }
            }
            *pairs = kept;
        }
        if (f == 2) {
            Correspondences();
        }
        std::vector<i64> hx(4094, 0), hy(4094, 0);
        i64 minX = 4093, maxX = 0, minY = 4093, maxY = 0;
        for (const Pair& pr : *pairs) {
            const i64 dxF = PF(pr).X - GF(pr).X, dyF = PF(pr).Y - GF(pr).Y;
            const i64 dxT = PT(pr).X - GT(pr).X, dyT = PT(pr).Y - GT(pr).Y;
            // Keeps the bins inside the histograms: the largest mean, 2046, lands in the last bin,
            // 4093, and -2046 lands in bin 1.
            if (std::abs(dxF) < 2047 && std::abs(dyF) < 2047 && std::abs(dxT) < 2047 &&
                std::abs(dyT) < 2047) {
                // Each pair votes with the mean displacement of its two ends; 2047 is the bin for
                // no shift.
                const i64 bx = (dxF + dxT) / 2 + 2047, by = (dyF + dyT) / 2 + 2047;
                hx[bx] += pr.Weight;
                hy[by] += pr.Weight;
                minX = std::min(minX, bx);
                maxX = std::max(maxX, bx);
                minY = std::min(minY, by);
                maxY = std::max(maxY, by);
            }
        }
        const i64 tx = FindTranslation(hx, minX, maxX);
        const i64 ty = FindTranslation(hy, minY, maxY);
        part->TranslationX = static_cast<int32_t>(tx);
        part->TranslationY = static_cast<int32_t>(ty);
        for (Minutia& m : gallery->Minutiae) {
            m.X += tx;
            m.Y += ty;
        }
        {
            // A remaining pair must have both ends within the tolerance on each axis separately.
            // The weights that are left make up the returned W.
            std::vector<Pair> kept;
            for (const Pair& pr : *pairs) {
                if (std::abs(PF(pr).X - GF(pr).X) <= t && std::abs(PF(pr).Y - GF(pr).Y) <= t &&
                    std::abs(PT(pr).X - GT(pr).X) <= t && std::abs(PT(pr).Y - GT(pr).Y) <= t) {
                    kept.push_back(pr);
                }
            }
            *pairs = kept;
        }
        if (f == 3) {
            Correspondences();
        }
        return Sum();
    }
};

// ---- Sub-record comparison and scores.

std::array<uint8_t, 256> RotationMask(i64 maximalRotation) {
    // A value outside 0..128 lifts the limit. With 20, bins 0 to 20 and 236 to 255 are open; with
    // 0, only bin 0.
    const i64 r = maximalRotation < 0 || maximalRotation > 128 ? 128 : maximalRotation;
    std::array<uint8_t, 256> mask{};
    for (i64 d = 0; d < 256; ++d) {
        mask[d] = d <= r || d >= 256 - r ? 1 : 0;
    }
    return mask;
}

struct ProbeSub {
    MinutiaSet Set;
    LineData Lines;
    bool Built = false;
};

Part MatchSubRecords(const Params& p, const std::array<uint8_t, 256>& mask, const ProbeSub& probe,
                     const std::vector<VMinutia>& gallerySub) {
    Part part;
    const i64 q = p.NormalizeScore ? p.K : 1000;
    part.Score = 0;
    part.LinePairCount = 0;
    part.MatedCount = 0;
    // Gallery lines longer than the longest probe line plus the tolerance could never pair, so
    // they are not built. This also affects which lines win a place in the sectors and how many
    // count in the score.
    const i64 maxLength =
        std::min<i64>(probe.Lines.Longest + p.MaxTranslationError, p.MaxLineLength);
    MinutiaSet gallery = BuildMinutiae(gallerySub, p.MinLineLength, maxLength,
                                       p.MinutiaLineSectorCount, p.MinutiaLinesPerSector);
    std::vector<Line> galleryLines = ScanLines(gallery, p.MinutiaLineSectorCount);
    const i64 pCount = probe.Lines.LineCount();
    const i64 gCount = static_cast<i64>(galleryLines.size());
    std::vector<Pair> pairs;
    // The pairs must exist before Run, which then thins them out and changes the gallery.
    PairLines(p, probe.Set, probe.Lines, gallery, galleryLines, &pairs);
    Alignment alignment{&probe.Set, &probe.Lines, &gallery, &galleryLines, &pairs, {}, {}, false};
    const i64 w = alignment.Run(p, mask, &part);
    const i64 l = p.LineCountThreshold;
    // Prints with more lines than the threshold have W scaled down, once for the probe and once
    // for the gallery. With W = 1000, a threshold of 50 and counts of 100 and 40, the shares are
    // 500 and 1000, and a factor of 1000 gives a score of 1500.
    const i128 aP = pCount > l ? static_cast<i128>(l) * w / pCount : w;
    const i128 aG = gCount > l ? static_cast<i128>(l) * w / gCount : w;
    part.Score = static_cast<int32_t>(SaturateHigh(((aP + aG) * q + 500) / 1000));
    part.LinePairCount = static_cast<int32_t>(pairs.size());
    // The mated pairs come from the vote, in ascending probe order, while LinePairCount counts the
    // pairs left at the end. With voting before rotation, a minutia can be listed although its
    // lines were dropped later.
    if (alignment.voted) {
        for (size_t i = 0; i < alignment.probeBest.size(); ++i) {
            const i64 j = alignment.probeBest[i];
            if (j != -1 && alignment.galleryBest[j] == static_cast<i64>(i)) {
                part.MatedPairs.push_back({static_cast<int32_t>(i), static_cast<int32_t>(j)});
            }
        }
    }
    part.MatedCount = static_cast<int32_t>(part.MatedPairs.size());
    return part;
}

} // namespace

VResult ReadParams(VMatcher* matcher, Params* p) {
    struct Field {
        uint32_t id;
        int64_t* i;
        bool* b;
        int kind; // 0 i32, 1 u8, 2 bool (u32 word)
    };
    // Each row fills exactly one of the two pointers, and kind must match it: 2 goes with the
    // bool, 0 and 1 with the integer.
    const Field fields[] = {
        {200, &p->MatchingThreshold, nullptr, 0},
        {201, &p->MaximalRotation, nullptr, 1},
        {20101, &p->MaxLineLength, nullptr, 0},
        {20102, &p->MinLineLength, nullptr, 0},
        {20201, &p->MaxTranslationError, nullptr, 0},
        {20202, &p->MaxRotationError, nullptr, 1},
        {20211, &p->MinutiaTypeK, nullptr, 0},
        {20212, &p->MinutiaTypeK1, nullptr, 0},
        {20221, &p->MinutiaCurvatureDiffMax, nullptr, 1},
        {20231, &p->MinutiaGDiffMin, nullptr, 1},
        {20232, &p->MinutiaGDiffRange, nullptr, 1},
        {20291, &p->LineCountThreshold, nullptr, 0},
        {20301, &p->K, nullptr, 0},
        {28001, &p->MinutiaLineSectorCount, nullptr, 0},
        {28002, &p->MinutiaLinesPerSector, nullptr, 0},
        {29100, &p->FindMinutiaCorrespondences, nullptr, 0},
        {29001, nullptr, &p->UseTypes, 2},
        {29002, nullptr, &p->UseCurvatures, 2},
        {29003, nullptr, &p->UseGs, 2},
        {25100, nullptr, &p->UseSubRecord, 2},
        {25101, &p->UsedSubRecords, nullptr, 0},
        {25151, &p->SubRecordUseMinScore, nullptr, 0},
        {25152, &p->SubRecordUseMaxScore, nullptr, 0},
        {25110, &p->SubRecordWeight, nullptr, 0},
        {25111, &p->InvertedSubRecordWeight, nullptr, 0},
        {20300, nullptr, &p->NormalizeScore, 2},
        {20311, &p->SmallK, nullptr, 0},
        {20312, &p->LargeK, nullptr, 0},
    };
    for (const Field& f : fields) {
        uint8_t bytes[8] = {};
        // Stops at the first negative result, with the fields of earlier rows already written.
        const VResult result = VMatcherGetParameter(matcher, f.id, bytes);
        if (result < 0) {
            return result;
        }
        if (f.kind == 1) {
            *f.i = bytes[0];
        } else if (f.kind == 2) {
            uint32_t v;
            // Copying the bytes reads the word without alignment or aliasing trouble.
            std::memcpy(&v, bytes, 4);
            *f.b = v != 0;
        } else {
            int32_t v;
            std::memcpy(&v, bytes, 4);
            *f.i = v;
        }
    }
    return V_OK;
}

struct ProbeState {
    Params P;
    std::array<uint8_t, 256> Mask{};
    Template Probe;
    ProbeSub Subs[2];
    bool Open = false;
};

namespace {

void BuildProbe(ProbeState* s) {
    const Params& p = s->P;
    // The main sub-record has its own switch, while the inverted one is controlled by bit 0 of
    // UsedSubRecords.
    const bool used[2] = {p.UseSubRecord, (p.UsedSubRecords & 1) != 0};
    for (int k = 0; k < 2; ++k) {
        if (used[k]) {
            s->Subs[k].Set = BuildMinutiae(s->Probe.Sub[k], p.MinLineLength, p.MaxLineLength,
                                           p.MinutiaLineSectorCount, p.MinutiaLinesPerSector);
            // Has to follow BuildMinutiae, since it scans the sectors filled there and marks the
            // second copies in them.
            s->Subs[k].Lines = BuildProbeLines(s->Subs[k].Set, p);
            s->Subs[k].Built = true;
        }
    }
}

} // namespace

Identification::Identification() : state_(new ProbeState) {}
Identification::~Identification() {
    delete state_;
}

VResult Identification::Start(const Params& params, const uint8_t* probe, uint32_t size) {
    // Every Start discards the previous probe completely, so nothing of it remains even when
    // reading the new one fails.
    delete state_;
    state_ = new ProbeState;
    state_->P = params;
    state_->Mask = RotationMask(params.MaximalRotation);
    const VResult result = ReadTemplate(params, probe, size, &state_->Probe);
    if (result != V_OK) {
        return result;
    }
    BuildProbe(state_);
    state_->Open = true;
    return V_OK;
}

int32_t Identification::MainCapacity() const {
    // An upper bound for the mated pairs of the main part, because each probe minutia appears in
    // at most one pair.
    return state_->P.UseSubRecord ? static_cast<int32_t>(state_->Probe.Sub[0].size()) : 0;
}
int32_t Identification::InvertedCapacity() const {
    return (state_->P.UsedSubRecords & 1) != 0 ? static_cast<int32_t>(state_->Probe.Sub[1].size())
                                               : 0;
}

VResult Identification::Next(const uint8_t* gallery, uint32_t size, Details* details) {
    *details = Details{};
    // The details were cleared first and are assigned only at the end, so a failing call leaves
    // them blank instead of half filled.
    const Params& p = state_->P;
    i64 lo = p.SubRecordUseMinScore, hi = p.SubRecordUseMaxScore;
    Template g;
    VResult result = ReadTemplate(p, gallery, size, &g);
    if (result != V_OK) {
        return result;
    }
    // Without normalisation the part scores are on a scale of 1000 instead of K and not divided by
    // the weight, so the limits are converted to match. With K = 500, weight 1 and a limit of 30,
    // (500 + 60000) / 1000 gives 60. K is the divisor, hence the check for 0.
    if (!p.NormalizeScore) {
        if (p.K == 0) {
            return V_E_ARGUMENT;
        }
        const i128 w = p.SubRecordWeight;
        lo = Saturate((p.K + w * lo * 2000) / (2 * static_cast<i128>(p.K)));
        hi = Saturate((p.K + w * hi * 2000) / (2 * static_cast<i128>(p.K)));
    }
    i128 s = 0, n = 0;
    Details out;
    if (p.UseSubRecord) {
        out.Main = MatchSubRecords(p, state_->Mask, state_->Subs[0], g.Sub[0]);
        s += static_cast<i128>(out.Main.Score) * p.SubRecordWeight;
        n = p.SubRecordWeight;
    }
    const bool bothInverted = (state_->Probe.Flags & 1) != 0 && (g.Flags & 1) != 0;
    // The inverted parts are compared only if both templates carry the flag and the main score
    // lies within the limits, both included. Outside them the main score decides alone; without a
    // main comparison there is no such condition.
    if ((!p.UseSubRecord || (out.Main.Score >= lo && out.Main.Score <= hi)) &&
        (p.UsedSubRecords & 1) != 0 && bothInverted) {
        out.Inverted = MatchSubRecords(p, state_->Mask, state_->Subs[1], g.Sub[1]);
        s += static_cast<i128>(out.Inverted.Score) * p.InvertedSubRecordWeight;
        n += p.InvertedSubRecordWeight;
    }
    s = SaturateHigh(s);
    // The weighted mean, rounded to nearest: scores of 100 and 51 with weights of 1 give (302 + 2)
    // / 4 = 76. No comparison means no weight, and the score is 0.
    i128 score = n == 0 ? 0 : (2 * s + n) / (2 * n);
    if (p.NormalizeScore) {
        // The choice of factor depends on what is enabled and present, not on whether the inverted
        // comparison was run: LargeK applies even when the main score ruled it out.
        const i64 k =
            p.UseSubRecord && (p.UsedSubRecords & 1) != 0 && bothInverted ? p.LargeK : p.SmallK;
        score = SaturateHigh((score * k + 500) / 1000);
    }
    // Only the total is cleared; the parts keep their own scores and alignments.
    if (score < p.MatchingThreshold) {
        score = 0;
    }
    out.Score = static_cast<int32_t>(score);
    *details = out;
    return V_OK;
}

VResult Verify(const Params& params, const uint8_t* probe, uint32_t probeSize,
               const uint8_t* gallery, uint32_t gallerySize, Details* details) {
    *details = Details{};
    // Lives for this call only, so the probe lines are built anew each time. For many galleries,
    // one Start followed by repeated Next calls avoids that.
    Identification id;
    const VResult result = id.Start(params, probe, probeSize);
    if (result != V_OK) {
        return result;
    }
    return id.Next(gallery, gallerySize, details);
}

VResult SelfMatch(const Params& params, const uint8_t* data, uint32_t size, int32_t maximalRotation,
                  Part parts[2][2]) {
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 2; ++j) {
            parts[i][j] = Part{};
        }
    }
    ProbeState state;
    state.P = params;
    // The rotation limit comes from the argument, not from params.MaximalRotation.
    state.Mask = RotationMask(maximalRotation);
    const VResult result = ReadTemplate(params, data, size, &state.Probe);
    if (result != V_OK) {
        return result;
    }
    BuildProbe(&state);
    const bool inverted = (params.UsedSubRecords & 1) != 0 && (state.Probe.Flags & 1) != 0;
    const bool used[2] = {params.UseSubRecord, inverted};
    // parts[i][j] takes sub-record i as the probe and j as the gallery. Combinations with a
    // sub-record that is switched off or absent stay blank. MatchSubRecords builds its gallery
    // from the raw minutiae, so the probe data can be reused for both columns.
    for (int i = 0; i < 2; ++i) {
        if (!used[i]) {
            continue;
        }
        if (params.UseSubRecord) {
            parts[i][0] = MatchSubRecords(params, state.Mask, state.Subs[i], state.Probe.Sub[0]);
        }
        if (inverted) {
            parts[i][1] = MatchSubRecords(params, state.Mask, state.Subs[i], state.Probe.Sub[1]);
        }
    }
    return V_OK;
}

// Returns one line of text per difference, and an empty string when the parts agree.
std::string Compare(const Part& e, const VMatchDetailsPart& a, const char* name) {
    std::ostringstream out;
    const auto field = [&](const char* f, int64_t expected, int64_t actual) {
        if (expected != actual) {
            out << name << "." << f << ": reference " << expected << ", matcher " << actual << "\n";
        }
    };
    field("CenterX", e.CenterX, a.CenterX);
    field("CenterY", e.CenterY, a.CenterY);
    field("Rotation", e.Rotation, a.Rotation);
    field("TranslationX", e.TranslationX, a.TranslationX);
    field("TranslationY", e.TranslationY, a.TranslationY);
    field("Score", e.Score, a.Score);
    field("LinePairCount", e.LinePairCount, a.LinePairCount);
    field("MatedCount", e.MatedCount, a.MatedCount);
    // Pairs are compared by position, which makes sense only with equal counts; a differing count
    // has already been reported above.
    if (e.MatedCount == a.MatedCount && e.MatedCount > 0) {
        if (a.MatedPairs == nullptr) {
            out << name << ".MatedPairs: matcher has no pair array\n";
        } else {
            for (int32_t k = 0; k < e.MatedCount; ++k) {
                const VMatedMinutiaPair& x = e.MatedPairs[k];
                const VMatedMinutiaPair& y = a.MatedPairs[k];
                if (x.ProbeIndex != y.ProbeIndex || x.GalleryIndex != y.GalleryIndex) {
                    out << name << ".MatedPairs[" << k << "]: reference (" << x.ProbeIndex << ", "
                        << x.GalleryIndex << "), matcher (" << y.ProbeIndex << ", "
                        << y.GalleryIndex << ")\n";
                    // One mismatch often shifts everything after it, so only the first is
                    // reported.
                    break;
                }
            }
        }
    }
    return out.str();
}

std::string Compare(const Details& e, const VMatchDetails& a) {
    std::ostringstream out;
    // The total comes first, followed by the parts; an empty result means full agreement on the
    // compared fields.
    if (e.Score != a.Score) {
        out << "Score: reference " << e.Score << ", matcher " << a.Score << "\n";
    }
    out << Compare(e.Main, a.MainPart, "Main") << Compare(e.Inverted, a.InvertedPart, "Inverted");
    return out.str();
}

} // namespace reference
