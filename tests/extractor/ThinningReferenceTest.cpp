// The thinning and the cleaning against plain implementations of their definitions on random
// images: a whole-image snapshot per sub-pass, the 256-entry table looked up per pixel, the
// row flags kept as the definition states them. Sizes are chosen so that rows end in every
// position of a vector register, and the images hold grey bytes as well (background).
#include "extractor/VSkeletonize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// Runs plain, pixel-by-pixel versions of thinning, cleaning and line-end marking next to the
// library's routines and demands equal output. A Picture holds one byte per pixel, where 0 is
// ridge and other values are background, together with the table of row pointers the library
// takes. The thinning and cleaning tests build a seeded random picture, copy it, run the reference
// on one copy and the library on the other, then compare the whole buffers. Pattern turns the
// eight neighbours into an index for VThinningTable, which both references share with the library.
// Counters kept over the whole run show that the rarer paths were reached.
struct Picture {
    int32_t Width;
    int32_t Height;
    std::vector<uint8_t> Pixels;
    std::vector<uint8_t*> Rows;

    Picture(int32_t w, int32_t h) : Width(w), Height(h), Pixels(static_cast<size_t>(w) * h) {
        for (int32_t y = 0; y < h; ++y) {
            Rows.push_back(Pixels.data() + static_cast<size_t>(y) * w);
        }
    }
    // Delegating gives the copy its own buffer and row table; copied row pointers would make
    // Image() of the copy write into the source. The assignment that follows moves bytes between
    // buffers of equal length, so the new row pointers stay valid.
    Picture(const Picture& other) : Picture(other.Width, other.Height) { Pixels = other.Pixels; }
    uint8_t& At(int32_t x, int32_t y) { return Pixels[static_cast<size_t>(y) * Width + x]; }
    uint8_t At(int32_t x, int32_t y) const { return Pixels[static_cast<size_t>(y) * Width + x]; }
    VImage2D Image() { return Rows.data(); }
};

// Ridge with the given probability, otherwise background; a few background bytes are grey.
Picture RandomPicture(int32_t w, int32_t h, double ridge, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> u(0, 1);
    Picture p(w, h);
    for (uint8_t& v : p.Pixels) {
        const double draw = u(random);
        // With ridge 0.3, draws below 0.3 give 0, those from 0.3 up to 0.35 a grey value, and the
        // rest 255. The grey formula spans 1 to 254, so it cannot produce a ridge pixel by
        // accident.
        v = draw < ridge ? 0
                         : (draw < ridge + 0.05 ? static_cast<uint8_t>(1 + random() % 254) : 255);
    }
    return p;
}

// Ridge blobs: discs of random radius, so the thinning runs several iterations.
Picture BlobPicture(int32_t w, int32_t h, uint32_t seed) {
    std::mt19937 random(seed);
    Picture p(w, h);
    std::fill(p.Pixels.begin(), p.Pixels.end(), 255);
    // The number of discs follows the area: 97x61 gets 98 of them, while 3x3 gets none and stays
    // plain background.
    for (int k = 0; k < w * h / 60; ++k) {
        const int32_t cx = static_cast<int32_t>(random() % w);
        const int32_t cy = static_cast<int32_t>(random() % h);
        const int32_t r = 1 + static_cast<int32_t>(random() % 5);
        for (int32_t y = std::max(0, cy - r); y <= std::min(h - 1, cy + r); ++y) {
            for (int32_t x = std::max(0, cx - r); x <= std::min(w - 1, cx + r); ++x) {
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) {
                    p.At(x, y) = 0;
                }
            }
        }
    }
    return p;
}

// Neighbour 0 is the pixel above, and the index runs clockwise with y pointing down: 2 is right, 4
// below, 6 left. Even indices are therefore edge neighbours and odd ones diagonals, which the
// contact table in ReferenceClean relies on.
constexpr int32_t kDx[8] = {0, 1, 1, 1, 0, -1, -1, -1};
constexpr int32_t kDy[8] = {-1, -1, 0, 1, 1, 1, 0, -1};

// Pattern of (x, y) in the snapshot s, the ring turned by `turn` neighbours.
uint32_t Pattern(const Picture& s, int32_t x, int32_t y, int32_t turn) {
    uint32_t pattern = 0;
    for (int32_t i = 0; i < 8; ++i) {
        // With turn 4, bit 0 stands for the pixel below and bit 2 for the one on the left, a half
        // turn that lets one table serve both sub-passes. There is no bounds check, so callers
        // must keep x and y off the image border.
        const int32_t k = (i + turn) % 8;
        if (s.At(x + kDx[k], y + kDy[k]) == 0) {
            pattern |= 1u << i;
        }
    }
    return pattern;
}

struct ThinningCounts {
    int64_t SecondSubPassRemovals = 0;
    int64_t SkippedRemovals = 0; // removals a visit would have made in a row skipped by its flag
};

void ReferenceThinning(Picture& image, uint32_t maxIterations, ThinningCounts* counts) {
    const int32_t w = image.Width, h = image.Height;
    if (w < 3 || h < 3) {
        return;
    }
    // One flag per row and sub-pass: 0 means visit, 1 means skip. A visit sets the flag and a
    // removal in that row clears it again, so a row visited without a removal stays closed to that
    // sub-pass, even if the rows beside it change later.
    std::vector<uint8_t> flags[2] = {std::vector<uint8_t>(h, 0), std::vector<uint8_t>(h, 0)};
    for (uint32_t iteration = 0; iteration < maxIterations; ++iteration) {
        int64_t removed = 0;
        for (int32_t subPass = 0; subPass < 2; ++subPass) {
            // Decisions in a sub-pass read this copy, so a removal cannot influence its neighbours
            // until the next sub-pass. Testing the live image instead would make the result depend
            // on scan order.
            const Picture snapshot = image;
            for (int32_t y = 1; y < h - 1; ++y) {
                const bool visit = flags[subPass][y] == 0;
                if (visit) {
                    flags[subPass][y] = 1;
                }
                for (int32_t x = 1; x < w - 1; ++x) {
                    if (snapshot.At(x, y) != 0 ||
                        VThinningTable[Pattern(snapshot, x, y, subPass * 4)] == 0) {
                        continue;
                    }
                    if (!visit) {
                        ++counts->SkippedRemovals;
                        continue;
                    }
                    image.At(x, y) = 255;
                    ++removed;
                    flags[subPass][y] = 0;
                    // Adds 0 in the first sub-pass and 1 in the second, so only removals made with
                    // the turned ring are counted.
                    counts->SecondSubPassRemovals += subPass;
                }
            }
        }
        // Both sub-passes have to come up empty. By then the flags of the inner rows are all set,
        // so further iterations could not change the image.
        if (removed == 0) {
            break;
        }
    }
}

int32_t RidgeNeighbours(const Picture& p, int32_t x, int32_t y) {
    int32_t n = 0;
    for (int32_t i = 0; i < 8; ++i) {
        n += p.At(x + kDx[i], y + kDy[i]) == 0;
    }
    return n;
}

int64_t ReferenceClean(Picture& image) {
    const int32_t w = image.Width, h = image.Height;
    if (w < 3 || h < 3) {
        return 0;
    }
    const Picture snapshot = image;
    // Contact neighbour, the two neighbours that must be background, and the border test.
    struct Contact {
        int32_t C, G1, G2;
    };
    // Contact 7 is the upper left diagonal, with above (0) and left (6) as the two edge neighbours
    // between it and the pixel; the other entries are the same shape in the other corners. The
    // first entry that fits decides the pixel, since each path after the match ends in a break.
    const Contact contacts[4] = {{7, 0, 6}, {1, 0, 2}, {3, 2, 4}, {5, 4, 6}};
    int64_t changes = 0;
    for (int32_t y = 1; y < h - 1; ++y) {
        for (int32_t x = 1; x < w - 1; ++x) {
            if (snapshot.At(x, y) != 0) {
                continue;
            }
            const uint32_t pattern = Pattern(snapshot, x, y, 0);
            int32_t ridge = 0;
            for (int32_t i = 0; i < 8; ++i) {
                ridge += pattern >> i & 1;
            }
            if (ridge < 4) {
                continue;
            }
            for (const Contact& c : contacts) {
                if ((pattern >> c.C & 1) == 0 || (pattern >> c.G1 & 1) != 0 ||
                    (pattern >> c.G2 & 1) != 0) {
                    continue;
                }
                const int32_t cx = x + kDx[c.C], cy = y + kDy[c.C];
                // RidgeNeighbours reads the full ring around the contact pixel, so that pixel must
                // not lie on the border.
                if (cx < 1 || cx > w - 2 || cy < 1 || cy > h - 2) {
                    break;
                }
                // The table is asked about the inverted ring with the contact put back as ridge.
                // For ridge at 2, 3, 4 and 7 the pattern is 0x9C, its inverse 0x63, and with bit 7
                // added the index is 0xE3.
                if (VThinningTable[(~pattern & 0xFF) | 1u << c.C] == 0) {
                    break;
                }
                // The removal is a trial: if the contact is left with exactly one ridge neighbour,
                // the pixel is put back. This count reads the live image, unlike the tests above,
                // so earlier removals matter and the scan order is part of the definition.
                image.At(x, y) = 255;
                if (RidgeNeighbours(image, cx, cy) == 1) {
                    image.At(x, y) = 0;
                } else {
                    ++changes;
                }
                break;
            }
        }
    }
    return changes;
}

struct Size {
    int32_t W, H;
};
const Size kSizes[] = {{3, 3}, {4, 17}, {17, 4}, {33, 9}, {34, 34}, {63, 40}, {65, 31}, {97, 61}};

TEST(ThinningReference, RandomImagesMatchTheDefinition) {
    ThinningCounts counts;
    uint32_t seed = 1;
    for (const Size& size : kSizes) {
        for (const double ridge : {0.3, 0.55, 0.8}) {
            for (const uint32_t iterations : {1u, 2u, 3u, 7u, 100u}) {
                Picture expected = RandomPicture(size.W, size.H, ridge, seed++);
                // The copy has to be taken before the reference runs, because ReferenceThinning
                // works in place.
                Picture actual = expected;
                ReferenceThinning(expected, iterations, &counts);
                ASSERT_EQ(VSkeletonize(size.W, size.H, actual.Image(), iterations), V_OK);
                ASSERT_EQ(actual.Pixels, expected.Pixels) << size.W << "x" << size.H << " ridge "
                                                          << ridge << " iterations " << iterations;
            }
        }
        for (const uint32_t iterations : {2u, 100u}) {
            Picture expected = BlobPicture(size.W, size.H, seed++);
            Picture actual = expected;
            ReferenceThinning(expected, iterations, &counts);
            ASSERT_EQ(VSkeletonize(size.W, size.H, actual.Image(), iterations), V_OK);
            ASSERT_EQ(actual.Pixels, expected.Pixels) << size.W << "x" << size.H << " blobs";
        }
    }
    // The images exercise the turned ring and rows that their flag keeps from changing.
    EXPECT_GT(counts.SecondSubPassRemovals, 0);
    EXPECT_GT(counts.SkippedRemovals, 0);
}

TEST(CleanReference, RandomImagesMatchTheDefinition) {
    int64_t changes = 0;
    uint32_t seed = 500;
    for (const Size& size : kSizes) {
        for (const double ridge : {0.3, 0.5, 0.7}) {
            for (int repeat = 0; repeat < 3; ++repeat) {
                Picture expected = RandomPicture(size.W, size.H, ridge, seed++);
                Picture actual = expected;
                changes += ReferenceClean(expected);
                ASSERT_EQ(VBinaryImageClean(size.W, size.H, actual.Image()), V_OK);
                ASSERT_EQ(actual.Pixels, expected.Pixels)
                    << size.W << "x" << size.H << " ridge " << ridge;
            }
        }
    }
    // Without at least one kept removal, the comparisons would also pass for a cleaning that does
    // nothing.
    EXPECT_GT(changes, 0);
}

// The marks of the scans for line ends and branch points against VCrossingNumber, pixel by
// pixel, on random rows (grey bytes and bad areas among them) and every kind of stretch.
TEST(LineEndMarks, MatchTheCrossingNumbers) {
    std::mt19937 random(7);
    for (int trial = 0; trial < 4000; ++trial) {
        const int32_t w = 3 + static_cast<int32_t>(random() % 300);
        Picture rows(w, 3);
        for (uint8_t& v : rows.Pixels) {
            const uint32_t draw = random() % 16;
            v = draw < 5 ? 0 : (draw == 5 ? static_cast<uint8_t>(1 + random() % 254) : 255);
        }
        std::vector<uint8_t> orientation(static_cast<size_t>(w));
        for (uint8_t& o : orientation) {
            o = static_cast<uint8_t>(random() % 8 == 0 ? 0x80 | (random() % 128) : random() % 128);
        }
        const int32_t x0 = 1 + static_cast<int32_t>(random() % static_cast<uint32_t>(w - 2));
        // The remainder may be 0, which gives an empty stretch with x0 equal to x1; the call must
        // then report false. The end is at most w - 1, so the last pixel examined still has a
        // right neighbour.
        const int32_t x1 =
            std::min(w - 1, x0 + static_cast<int32_t>(random() % static_cast<uint32_t>(w - x0)));
        for (const bool branches : {false, true}) {
            // Marks are indexed from the start of the stretch, not of the row. The fill value 99
            // differs from the expected 0, 1 and 3, so an entry left unwritten shows up.
            std::vector<uint8_t> marks(static_cast<size_t>(w), 99);
            const bool any = VMarkLineEndsAndBranches(rows.Image(), orientation.data(), 1, x0, x1,
                                                      branches, marks.data());
            bool expectedAny = false;
            uint8_t ring[9];
            for (int32_t x = x0; x < x1; ++x) {
                const int32_t c = VCrossingNumber(rows.Image(), 1, x, ring);
                const bool marked = rows.At(x, 1) == 0 && (orientation[x] & 0x80) == 0 &&
                                    (c == 1 || (branches && c == 3));
                expectedAny |= marked;
                ASSERT_EQ(marks[x - x0], marked ? c : 0)
                    << "width " << w << " stretch " << x0 << ".." << x1 << " at " << x;
            }
            EXPECT_EQ(any, expectedAny);
        }
    }
}

} // namespace
