// Binarization of the enhanced grey image: against a local mean of one window, or with the G
// image, a local density of ridge edges that picks the window per pixel (small where ridges
// are close together, large where they are far apart); and the 3 x 3 majority smoothing of
// the binary result. Binary images hold 0 for ridge and 255 for background; orientation
// images hold the orientation in the low 7 bits and the bad-area mark in bit 7.
//
// Window means are truncated means of the pixels of the (2r + 1) x (2r + 1) square that lie
// inside the image; "below the mean" means below that truncated mean. The functions with a
// result code take all their working memory before they change a pixel and pass an
// allocation failure (-4) on with the images unchanged.
#pragma once

#include <orvella/VCore.h>

#include "extractor/VImage2D.h"

#include <array>
#include <cstdint>

// Orientation factor of the G image in percent, for orientations 0..127: 100 for ridges along
// an axis, down to 78 for diagonal ones (where the same ridge spacing crosses fewer
// half-pixel positions).
extern const std::array<int32_t, 128> VGImageOrientationFactors;

// image[y][x] := 0 when it is below the mean of its window of radius r, else 255, all means
// taken on the image as it was on entry.
VResult VBinarize(int32_t width, int32_t height, VImage2D image, int32_t r);

// g[y][x] := 0 when image[y][x] < (m1 + m3) / 2, else 255, with m1 and m3 the means of the
// windows of radii r1 and r3. The image is not changed.
VResult VGImageLocalMeans(int32_t width, int32_t height, const VImage2D image, VImage2D g,
                          int32_t r1, int32_t r3);

// Replaces the binary image in g, in place, by the G image: per pixel the share of edge
// positions (where the four pixels around a half-pixel position are not all equal) among the
// half-pixel positions within r half-pixels that do not lie in a bad area, scaled to 0..255
// and by the orientation factor of the pixel; 0 where no position counts.
VResult VGImageCompute(int32_t width, int32_t height, VImage2D g, const VImage2D a, int32_t r);

// Binarizes the image in place against the mean of a window whose radius the G value picks:
// r3 where g < t2, else r2 where g < t1, else r1.
VResult VBinarizeWithGImage(int32_t width, int32_t height, VImage2D image, const VImage2D g,
                            uint8_t t1, uint8_t t2, int32_t r1, int32_t r2, int32_t r3);

// Writes the weighted 3 x 3 majority of the binary source into target (a different image):
// centre 4, edge neighbours 1, diagonal neighbours 1/4, with the weights doubled or
// quadrupled along the borders and in the corners.
void VBinarySmooth(int32_t width, int32_t height, const VImage2D source, VImage2D target);
