/*
 * Takes an image through allocation, copying, inversion and release, then through null arguments,
 * a forced allocation failure and empty sizes. Pixels are read as image[y][x], while the calls
 * take the width before the height. Release gets only the height.
 */
#include "extractor/VImage2D.h"

#include "core/VError.h"
#include "core/VMemory.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

TEST(Image2D, AllocCopyInvertFree) {
    VImage2D image = nullptr;
    ASSERT_EQ(VImage2DAlloc(3, 2, &image), V_OK);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            image[y][x] = static_cast<uint8_t>(10 * y + x);
        }
    }
    VImage2D copy = nullptr;
    ASSERT_EQ(VImage2DAlloc(3, 2, &copy), V_OK);
    ASSERT_EQ(VImage2DCopy(copy, image, 3, 2), V_OK);
    EXPECT_EQ(copy[1][2], 12);
    // Source and destination are the same image, so inversion has to work in place: 255 - 12 = 243
    // and 255 - 0 = 255.
    ASSERT_EQ(VImage2DInvert(copy, copy, 3, 2), V_OK);
    EXPECT_EQ(copy[1][2], 243);
    EXPECT_EQ(copy[0][0], 255);
    VImage2DFree(copy, 2);
    VImage2DFree(image, 2);
    VImage2DFree(nullptr, 5);
}

TEST(Image2D, NullArguments) {
    EXPECT_EQ(VImage2DAlloc(1, 1, nullptr), V_E_ARGUMENT_NULL);
    VImage2D image = nullptr;
    ASSERT_EQ(VImage2DAlloc(1, 1, &image), V_OK);
    EXPECT_EQ(VImage2DCopy(nullptr, image, 1, 1), V_E_ARGUMENT_NULL);
    EXPECT_EQ(VImage2DCopy(image, nullptr, 1, 1), V_E_ARGUMENT_NULL);
    EXPECT_EQ(VImage2DInvert(nullptr, image, 1, 1), V_E_ARGUMENT_NULL);
    EXPECT_EQ(verror_internal::Current()->Message, VErrorGetDefaultMessage(V_E_ARGUMENT_NULL));
    VImage2DFree(image, 1);
}

// The whole image is one allocation: when it fails nothing is left and the out image is
// NULL; the rows lie inside it, one after the other.
TEST(Image2D, AllocationFailureLeavesNothing) {
    // The non-null start value proves that the failing call itself writes NULL.
    VImage2D image = reinterpret_cast<VImage2D>(1);
    vmemory_internal::FailAllocationAfter(1);
    EXPECT_EQ(VImage2DAlloc(8, 3, &image), V_E_OUT_OF_MEMORY);
    // Passing 0 ends the countdown and returns what was left of it: 0 shows that the failure was
    // used up.
    EXPECT_EQ(vmemory_internal::FailAllocationAfter(0), 0u);
    EXPECT_EQ(image, nullptr);
    vmemory_internal::FailAllocationAfter(2);
    ASSERT_EQ(VImage2DAlloc(8, 3, &image), V_OK);
    EXPECT_EQ(vmemory_internal::FailAllocationAfter(0), 1u); // one allocation taken
    for (int32_t y = 0; y < 3; ++y) {
        // The three row pointers come first, so the pixels start at image + 3 and row 2 begins 16
        // bytes after that.
        EXPECT_EQ(image[y], reinterpret_cast<uint8_t*>(image + 3) + 8 * y);
    }
    VImage2DFree(image, 3);
}

TEST(Image2D, EmptyImages) {
    for (const auto& [w, h] : {std::pair{0, 4}, std::pair{5, 0}, std::pair{0, 0}}) {
        VImage2D image = nullptr;
        ASSERT_EQ(VImage2DAlloc(w, h, &image), V_OK);
        // A zero side is valid input, not an error, even when the image is copied onto itself.
        EXPECT_EQ(VImage2DCopy(image, image, w, h), V_OK);
        VImage2DFree(image, h);
    }
}

} // namespace
