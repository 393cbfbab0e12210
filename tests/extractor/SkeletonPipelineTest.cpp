// The skeleton stages in their pipeline order on real fingerprint ridges.
#include "extractor/VBadMinutiaeRemove.h"
#include "extractor/VEyesElimination.h"
#include "extractor/VMinutiaeDetect.h"
#include "extractor/VSkeletonTrace.h"
#include "extractor/VSkeletonize.h"

#include "tests/common/TestData.h"
#include "tests/extractor/SkeletonImages.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Flattens the image row by row through its row pointers into an independent copy, so later writes
// to the image leave it unchanged and two states compare with one EXPECT_EQ.
std::vector<uint8_t> Snapshot(const VImage2D image, int32_t width, int32_t height) {
    std::vector<uint8_t> pixels;
    for (int32_t y = 0; y < height; ++y) {
        pixels.insert(pixels.end(), image[y], image[y] + width);
    }
    return pixels;
}

class SkeletonPipeline : public ::testing::TestWithParam<const char*> {};

TEST_P(SkeletonPipeline, RealRidges) {
    const auto path = testdata::Path(GetParam());
    ORVELLA_REQUIRE_DATA(path);
    skeletonimages::Grey grey;
    ASSERT_TRUE(skeletonimages::LoadTiff(path.string(), &grey));
    int32_t w = 0, h = 0;
    VImage2D image = skeletonimages::BinaryRidges(grey, &w, &h);
    ASSERT_NE(image, nullptr);
    VImage2D orientation = nullptr;
    ASSERT_EQ(VImage2DAlloc(w, h, &orientation), V_OK);
    // Each pixel gets orientation 40; in columns 0 to 19 the flag 0x80 is added, giving 168. The
    // m.X >= 20 check below depends on this width.
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            // A bad-area band along the left side.
            orientation[y][x] = static_cast<uint8_t>(x < 20 ? 0x80 | 40 : 40);
        }
    }
    ASSERT_EQ(VBinaryImageClean(w, h, image), V_OK);
    ASSERT_EQ(VSkeletonize(w, h, image, 6), V_OK);
    ASSERT_EQ(VLinesElimination(w, h, image, orientation, 5, 3, 0, 8, 117), V_OK);
    VEyesElimination(w, h, image, orientation, 15, 117, 100, 75, 53, 32, 5, 8, 3, 2, 43);
    // Taken after the last stage that may alter the skeleton, as the reference for both detection
    // runs.
    const auto skeleton = Snapshot(image, w, h);
    VSubRecord sub{};
    sub.HeaderByte = 255;
    ASSERT_EQ(VSubRecordInit(&sub), V_OK);
    VImage2D coherence = nullptr;
    ASSERT_EQ(VImage2DAlloc(w, h, &coherence), V_OK);
    // A synthetic map with varied values; the modulo keeps them within a byte, e.g. x = 50, y = 10
    // gives 380 % 256 = 124.
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            coherence[y][x] = static_cast<uint8_t>((x * 7 + y * 3) % 256);
        }
    }
    ASSERT_EQ(
        VMinutiaeDetect(w, h, image, orientation, coherence, nullptr, &sub, 10, 9, 5, 0, 1, 8, 5),
        V_OK);
    // Detection restores every pixel its traces erase.
    EXPECT_EQ(Snapshot(image, w, h), skeleton);
    // Kept separately because the removal stage below may lower the count in sub.
    const int32_t found = sub.Minutiae.Count;
    // Optional dump for looking at a result: a binary PGM, with one text line per minutia appended
    // after the pixel bytes.
    if (std::getenv("SKELETON_DUMP") != nullptr) {
        std::FILE* f = std::fopen(std::getenv("SKELETON_DUMP"), "wb");
        std::fprintf(f, "P5 %d %d 255\n", w, h);
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                std::fputc(image[y][x] == 0 ? 0 : 255, f);
            }
        }
        for (int32_t i = 0; i < found; ++i) {
            const VMinutia& m = sub.Minutiae.Items[i];
            std::fprintf(f, "%d %d %d %d\n", m.X, m.Y, m.Type, m.Direction);
        }
        std::fclose(f);
    }
    EXPECT_GT(found, 10);
    // Eight neighbours plus the first one repeated, which closes the circle for counting
    // crossings.
    uint8_t ring[9];
    for (int32_t i = 0; i < found; ++i) {
        const VMinutia& m = sub.Minutiae.Items[i];
        // These bounds are ASSERTs because the lines below index the image at the minutia and its
        // eight neighbours; a bad position must end the test first.
        ASSERT_GE(m.X, 2);
        ASSERT_GE(m.Y, 2);
        ASSERT_LT(m.X, w - 2);
        ASSERT_LT(m.Y, h - 2);
        EXPECT_GE(m.X, 20); // none in the bad area
        EXPECT_EQ(image[m.Y][m.X], 0);
        // Type 1 is a line end, with one ridge run around it; other types must be branch points
        // with three.
        EXPECT_EQ(VCrossingNumber(image, m.Y, m.X, ring), m.Type == 1 ? 1 : 3);
        EXPECT_GE(m.Quality, 1);
        EXPECT_LE(m.Quality, 100);
        EXPECT_LE(m.Curvature, 254);
        EXPECT_EQ(m.G, 255);
    }
    ASSERT_EQ(VBadMinutiaeRemove(w, h, orientation, &sub, 8, 5, 3, 5, 2047, 2047), V_OK);
    EXPECT_LE(sub.Minutiae.Count, found);
    EXPECT_GT(sub.Minutiae.Count, 0);
    // Distance mode with long traces on the same skeleton.
    ASSERT_EQ(
        VMinutiaeDetect(w, h, image, orientation, nullptr, nullptr, &sub, 400, 9, 5, 1, 1, 8, -1),
        V_OK);
    // The longer traces, run here without a coherence map, must also put back what they erase.
    EXPECT_EQ(Snapshot(image, w, h), skeleton);
    VSubRecordFree(&sub);
    VImage2DFree(coherence, h);
    VImage2DFree(orientation, h);
    VImage2DFree(image, h);
}

// One print from each of four databases whose image sizes differ; each path becomes its own test.
INSTANTIATE_TEST_SUITE_P(Sets, SkeletonPipeline,
                         ::testing::Values("fvc2002/DB1_B/101_1.tif", "fvc2002/DB2_B/102_3.tif",
                                           "fvc2002/DB3_B/105_2.tif", "fvc2002/DB4_B/110_8.tif"));

} // namespace
