// The filters that prepare stage A's image for the orientation estimates: a box smoothing, a
// local contrast normalization around the local mean, and a fixed 3 x 3 smoothing.
//
// Windows are clipped at the image borders, never padded: a window of radius r at (x, y) is
// the pixels of the (2r + 1) x (2r + 1) square around it that lie inside the image. The two
// window filters take all their working memory before they write a pixel and pass an
// allocation failure (-4) on with the images unchanged.
#pragma once

#include <orvella/VCore.h>

#include "extractor/VImage2D.h"

#include <cstdint>

// Replaces every pixel, in place, by the mean (truncated) of the unfiltered pixels of its
// clipped window of radius r.
VResult VBoxSmooth(int32_t width, int32_t height, VImage2D image, int32_t r);

// a holds the local mean of i on entry. Replaces every pixel of a by i's value there spread
// over 0..255 around the mean: m is the mean of |i - a| over the clipped window of radius r,
// lo and hi the mean minus and plus m clipped to 0..255, and the value (i - lo) * 255 / (hi -
// lo) limited to 0..255 (i itself where hi = lo). i is not changed.
VResult VNormalize(int32_t width, int32_t height, const VImage2D i, VImage2D a, int32_t r);

// target := the fixed-weight 3 x 3 mean of source (centre 72, edge neighbours 7, diagonal
// neighbours 5, over 120 inside; centre 4 and each neighbour inside the image 1 along the
// borders). source and target are different images of at least 2 x 2 pixels.
void VSmooth3x3(int32_t width, int32_t height, const VImage2D source, VImage2D target);
