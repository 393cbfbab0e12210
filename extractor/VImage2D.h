// The extractor's working image: an array of row pointers, row y a separate block of width
// bytes, pixel (x, y) byte x of row y. It stores neither its width nor its height, so every
// operation is given both. Binary images hold 0 for ridge (or line) pixels and 255 for
// background.
#pragma once

#include <orvella/VCore.h>

#include <cstdint>

using VImage2D = uint8_t**;

// Allocates an array of height row pointers and height uninitialised rows of width bytes, in
// one block (the rows follow the pointers, row after row). On failure nothing stays allocated
// and *pImage is NULL.
VResult VImage2DAlloc(int32_t width, int32_t height, VImage2D* pImage);
// Frees an image made by VImage2DAlloc (its rows with it). NULL does nothing.
void VImage2DFree(VImage2D image, int32_t height);
// Copies width bytes of each of the height rows of source into target.
VResult VImage2DCopy(VImage2D target, const VImage2D source, int32_t width, int32_t height);
// target := 255 - source, pixel by pixel (source and target may be the same image).
VResult VImage2DInvert(const VImage2D source, VImage2D target, int32_t width, int32_t height);
