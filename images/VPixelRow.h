// One row of pixels (or one palette, as a row of entries) into and out of the conversion
// engine's intermediate form: five rows of u16 samples, grey, red, green, blue and alpha, each
// spanning 0 to 65535 (alpha 65535 opaque).
//
// Channel pointers: one per channel of the pixel (grey or R, G, B, then alpha); sample k of
// channel c lies at channels[c] + k x step samples (1 byte for 8 bits, 2 bytes in machine
// order for 16). Interleaved pixels: the plane advanced by c x sample bytes, step = channel
// count; planar: the planes, step 1. 1-, 2- and 4-bit samples ignore the step and lie one
// after another from channels[0] on, most significant bits first.
//
// The value range of channel c is sample c of minValue (lo) and of maxValue (hi), read with
// the format's width and signedness; lo may be above hi (inverted) or equal to it. NULL stands
// for the format's default extreme.
//
// Both functions clear the last error on entry, allocate nothing and keep no state. Cases:
// grey with 1, 2, 4 bits unsigned; grey or RGB with 8 or 16 bits, unsigned or signed, with or
// without alpha. Others fail with -5 (colour kind 0 unpacks with -6).
#pragma once

#include <orvella/VCore.h>

#include <cstdint>

// Reads count pixels into the five rows, scaled from the range to 0..65535. RGB sources give
// grey = (299 R + 587 G + 114 B + 500) / 1000; grey sources copy grey into R, G and B. A
// source without alpha gives alpha 65535. targetAlphaKind (0, 1, 2, or -1 for no change)
// converts straight or premultiplied colour for the format the row goes to. alphaRow NULL
// with count > 0 gives -11.
VResult VUnpackPixelRow(const uint8_t* const* channels, uint32_t step, uint32_t kind,
                        uint32_t srcAlphaKind, uint32_t sampleType, uint32_t bitsPerSample,
                        const void* minValue, const void* maxValue, uint32_t count,
                        uint16_t* greyRow, uint16_t* redRow, uint16_t* greenRow, uint16_t* blueRow,
                        uint16_t* alphaRow, int32_t targetAlphaKind);

// Writes count pixels from the rows (grey for a grey target, R, G, B for RGB, alpha when the
// target has it), scaled into the target range with rounding. Sub-byte targets overwrite whole
// bytes from channels[0] on; a last partial byte gets 0 in its remaining low bits.
VResult VPackPixelRow(const uint16_t* greyRow, const uint16_t* redRow, const uint16_t* greenRow,
                      const uint16_t* blueRow, const uint16_t* alphaRow, uint32_t count,
                      uint8_t* const* channels, uint32_t step, uint32_t kind, uint32_t alphaKind,
                      uint32_t sampleType, uint32_t bitsPerSample, const void* minValue,
                      const void* maxValue);
