// Row unpacking and packing. Every case follows one range rule per channel; the common full
// ranges take exact shortcuts with identical results.
#include "images/VPixelRow.h"

#include "core/VError.h"

#include <cstring>

namespace {

// Checks the combination of fields both functions accept.
VResult CheckCase(uint32_t kind, uint32_t sampleType, uint32_t bits) {
    // The callers have already narrowed kind to 1 or 3. Signed samples and RGB pass only with 8 or
    // 16 bits, so the sub-byte paths below meet unsigned grey alone.
    if (sampleType > 1) {
        return VErrorFail(V_E_NOT_IMPLEMENTED);
    }
    if (sampleType == 1 && bits != 8 && bits != 16) {
        return VErrorFail(V_E_NOT_IMPLEMENTED);
    }
    if (kind == 3 && bits != 8 && bits != 16) {
        return VErrorFail(V_E_NOT_IMPLEMENTED);
    }
    if (kind == 1 && bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) {
        return VErrorFail(V_E_NOT_IMPLEMENTED);
    }
    return V_OK;
}

// Sample c of a pixel value with the format's width and signedness; NULL gives the default
// extreme (the maximum when isMax).
int32_t RangeSample(const void* value, uint32_t c, uint32_t sampleType, uint32_t bits, bool isMax) {
    if (value == nullptr) {
        if (sampleType == 1) {
            return bits == 8 ? (isMax ? 127 : -128) : (isMax ? 32767 : -32768);
        }
        return isMax ? static_cast<int32_t>((1u << bits) - 1) : 0;
    }
    const uint8_t* bytes = static_cast<const uint8_t*>(value);
    // Sub-byte formats have one colour channel, so c is not used; the byte is taken whole, without
    // a mask.
    if (bits < 8) {
        return bytes[0];
    }
    if (bits == 8) {
        return sampleType == 1 ? static_cast<int8_t>(bytes[c]) : bytes[c];
    }
    uint16_t word = 0;
    std::memcpy(&word, bytes + 2 * c, 2);
    return sampleType == 1 ? static_cast<int16_t>(word) : word;
}

// Sample k of 8 or 16 bits; k already includes the step. Signed samples are sign-extended, so byte
// 0xFF gives -1 and compares correctly with a signed range.
inline int32_t ReadSample(const uint8_t* p, uint64_t k, uint32_t sampleType, uint32_t bits) {
    if (bits == 8) {
        return sampleType == 1 ? static_cast<int8_t>(p[k]) : p[k];
    }
    uint16_t word = 0;
    std::memcpy(&word, p + 2 * k, 2);
    return sampleType == 1 ? static_cast<int16_t>(word) : word;
}

// The counterpart of ReadSample. It needs no sample type: the cast keeps the low bits, so -1 is
// stored as 0xFF or 0xFFFF, which a signed read turns back into -1.
inline void WriteSample(uint8_t* p, uint64_t k, uint32_t bits, int32_t value) {
    if (bits == 8) {
        p[k] = static_cast<uint8_t>(value);
        return;
    }
    const uint16_t word = static_cast<uint16_t>(value);
    std::memcpy(p + 2 * k, &word, 2);
}

// The range rule of unpacking: the position of s in lo..hi, rounded to 0..65535.
struct UnpackScale {
    // Lo and Hi keep their order because distances are measured from Lo; Low and High serve for
    // clamping. Members are initialised in declaration order, so Range must stay declared after
    // Low and High, and Half after Range.
    int32_t Lo;
    int32_t Hi;
    int32_t Low;  // min(lo, hi)
    int32_t High; // max(lo, hi)
    uint32_t Range;
    uint32_t Half;

    UnpackScale(int32_t lo, int32_t hi)
        : Lo(lo), Hi(hi), Low(lo < hi ? lo : hi), High(lo < hi ? hi : lo),
          Range(static_cast<uint32_t>(High - Low)), Half(Range / 2) {}

    uint16_t operator()(int32_t s) const {
        // A range with lo equal to hi maps every sample to 0, which also avoids a division by
        // zero.
        if (Range == 0) {
            return 0;
        }
        if (s < Low) {
            s = Low;
        } else if (s > High) {
            s = High;
        }
        // The distance from Lo covers inverted ranges too: with Lo 255 and Hi 0, s = 255 gives 0
        // and s = 0 gives 65535. With -128 to 127, s = 0 gives d = 128 and the result 32896.
        const uint32_t d = static_cast<uint32_t>(s > Lo ? s - Lo : Lo - s);
        // d <= 65535, so d x 65535 + Half < 2^32.
        return static_cast<uint16_t>((d * 65535u + Half) / Range);
    }
};

void UnpackChannel(const uint8_t* p, uint32_t step, uint32_t sampleType, uint32_t bits, int32_t lo,
                   int32_t hi, uint32_t count, uint16_t* out) {
    const UnpackScale scale(lo, hi);
    if (bits < 8) {
        const uint32_t perByte = 8 / bits;
        const uint32_t mask = (1u << bits) - 1;
        for (uint32_t k = 0; k < count; k++) {
            const uint32_t shift = 8 - bits * (k % perByte + 1);
            out[k] = scale(static_cast<int32_t>((p[k / perByte] >> shift) & mask));
        }
        return;
    }
    // 65535 / 255 is exactly 257 and the rounding term of 127 cannot reach the next integer, so
    // the product equals what scale would return.
    if (bits == 8 && sampleType == 0 && lo == 0 && hi == 255) {
        for (uint32_t k = 0; k < count; k++) {
            out[k] = static_cast<uint16_t>(p[static_cast<uint64_t>(k) * step] * 257u);
        }
        return;
    }
    for (uint32_t k = 0; k < count; k++) {
        out[k] = scale(ReadSample(p, static_cast<uint64_t>(k) * step, sampleType, bits));
    }
}

// The range rule of packing: lo + v x (hi - lo) / 65535 rounded (65535 is odd: no halves).
inline int32_t PackValue(uint32_t v, int32_t lo, int32_t hi) {
    if (lo == hi) {
        return lo;
    }
    const uint32_t range = static_cast<uint32_t>(hi > lo ? hi - lo : lo - hi);
    // v = 32896 over 0 to 255 gives (8388480 + 32767) / 65535 = 128. The largest sum, 65535 x
    // 65535 + 32767, still fits 32 bits. The result is a distance, so an inverted range counts
    // down from lo.
    const int32_t step = static_cast<int32_t>((v * range + 32767u) / 65535u);
    return hi > lo ? lo + step : lo - step;
}

// Below 8 bits the pixels gather in a byte that is stored once full. The destination is not read,
// so a caller that must keep neighbouring pixels has to merge them itself, as VConvertPixelRect
// does.
void PackChannel(const uint16_t* in, uint32_t count, uint8_t* p, uint32_t step, uint32_t bits,
                 int32_t lo, int32_t hi) {
    if (bits < 8) {
        const uint32_t perByte = 8 / bits;
        uint32_t byte = 0;
        uint64_t at = 0;
        for (uint32_t k = 0; k < count; k++) {
            const uint32_t slot = k % perByte;
            // RangeSample passes a sub-byte range value through whole; the mask keeps one that is
            // too wide from spilling into the other pixels of the byte.
            const uint32_t value =
                static_cast<uint32_t>(PackValue(in[k], lo, hi)) & ((1u << bits) - 1);
            byte |= value << (8 - bits * (slot + 1));
            if (slot == perByte - 1) {
                p[at++] = static_cast<uint8_t>(byte);
                byte = 0;
            }
        }
        // Five 2-bit pixels fill one byte and leave the fifth in the top two bits of the second. A
        // count of 0 writes nothing.
        if (count % perByte != 0) {
            p[at] = static_cast<uint8_t>(byte);
        }
        return;
    }
    for (uint32_t k = 0; k < count; k++) {
        WriteSample(p, static_cast<uint64_t>(k) * step, bits, PackValue(in[k], lo, hi));
    }
}

} // namespace

// Scales the channels first, then derives the missing grey or colour rows, and converts for alpha
// last, so grey goes through the alpha step like the colours. Of the rows, only alphaRow is
// checked for null.
VResult VUnpackPixelRow(const uint8_t* const* channels, uint32_t step, uint32_t kind,
                        uint32_t srcAlphaKind, uint32_t sampleType, uint32_t bitsPerSample,
                        const void* minValue, const void* maxValue, uint32_t count,
                        uint16_t* greyRow, uint16_t* redRow, uint16_t* greenRow, uint16_t* blueRow,
                        uint16_t* alphaRow, int32_t targetAlphaKind) {
    VErrorClear();
    if (count != 0 && alphaRow == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL, u"alphaRow is NULL");
    }
    // Filled before the format checks, so alpha is opaque even when the call then fails, and it
    // stays so for a source without alpha.
    for (uint32_t k = 0; k < count; k++) {
        alphaRow[k] = 65535;
    }
    if (kind == 0) {
        return VErrorFail(V_E_NOT_SUPPORTED);
    }
    if (kind != 1 && kind != 3) {
        return VErrorFail(V_E_NOT_IMPLEMENTED);
    }
    const VResult result = CheckCase(kind, sampleType, bitsPerSample);
    if (V_FAILED(result)) {
        return result;
    }
    const uint32_t bits = bitsPerSample;
    const bool hasAlpha = srcAlphaKind != 0 && bits >= 8;
    uint16_t* colourRows[3] = {redRow, greenRow, blueRow};
    const uint32_t colourChannels = kind == 1 ? 1 : 3;
    for (uint32_t c = 0; c < colourChannels; c++) {
        uint16_t* out = kind == 1 ? greyRow : colourRows[c];
        UnpackChannel(channels[c], step, sampleType, bits,
                      RangeSample(minValue, c, sampleType, bits, false),
                      RangeSample(maxValue, c, sampleType, bits, true), count, out);
    }
    if (hasAlpha) {
        const uint32_t c = colourChannels;
        UnpackChannel(channels[c], step, sampleType, bits,
                      RangeSample(minValue, c, sampleType, bits, false),
                      RangeSample(maxValue, c, sampleType, bits, true), count, alphaRow);
    }
    if (kind == 1) {
        for (uint32_t k = 0; k < count; k++) {
            redRow[k] = greenRow[k] = blueRow[k] = greyRow[k];
        }
    } else {
        for (uint32_t k = 0; k < count; k++) {
            // The weights add up to 1000, so white stays 65535 and the largest sum, 65535500, fits
            // 32 bits. Full red alone gives 19595.
            greyRow[k] = static_cast<uint16_t>(
                (299u * redRow[k] + 587u * greenRow[k] + 114u * blueRow[k] + 500u) / 1000u);
        }
    }
    uint16_t* rows[4] = {greyRow, redRow, greenRow, blueRow};
    if (hasAlpha && srcAlphaKind == 2 && targetAlphaKind == 1) {
        for (uint32_t k = 0; k < count; k++) {
            const uint32_t a = alphaRow[k];
            // Alpha 0 would divide by zero and leaves no colour to recover; alpha 65535 would
            // change nothing. In between, a colour of 16384 with alpha 32768 becomes 32768.
            if (a == 0 || a == 65535) {
                continue;
            }
            for (uint16_t* row : rows) {
                // Colour above its alpha does not occur in premultiplied data; it saturates.
                const uint32_t c = (row[k] * 65535u + a / 2) / a;
                row[k] = static_cast<uint16_t>(c > 65535u ? 65535u : c);
            }
        }
    } else if (hasAlpha && srcAlphaKind == 1 && (targetAlphaKind == 0 || targetAlphaKind == 2)) {
        // A straight colour dropped to a format without alpha is composited over black.
        for (uint32_t k = 0; k < count; k++) {
            const uint32_t a = alphaRow[k];
            if (a == 65535) {
                continue;
            }
            for (uint16_t* row : rows) {
                // With alpha 32768 a full colour becomes 32768, with alpha 0 it becomes 0. A
                // premultiplied source going to a format without alpha needs no such step, as its
                // colour is already weighted.
                row[k] = static_cast<uint16_t>((row[k] * a + 32767u) / 65535u);
            }
        }
    }
    return V_OK;
}

// Only scales: straight and premultiplied colour are not converted here, so the rows must already
// suit alphaKind, as VUnpackPixelRow leaves them when given that kind as its target.
VResult VPackPixelRow(const uint16_t* greyRow, const uint16_t* redRow, const uint16_t* greenRow,
                      const uint16_t* blueRow, const uint16_t* alphaRow, uint32_t count,
                      uint8_t* const* channels, uint32_t step, uint32_t kind, uint32_t alphaKind,
                      uint32_t sampleType, uint32_t bitsPerSample, const void* minValue,
                      const void* maxValue) {
    VErrorClear();
    if (kind != 1 && kind != 3) {
        return VErrorFail(V_E_NOT_IMPLEMENTED);
    }
    const VResult result = CheckCase(kind, sampleType, bitsPerSample);
    if (V_FAILED(result)) {
        return result;
    }
    const uint32_t bits = bitsPerSample;
    const uint16_t* colourRows[3] = {redRow, greenRow, blueRow};
    const uint32_t colourChannels = kind == 1 ? 1 : 3;
    for (uint32_t c = 0; c < colourChannels; c++) {
        PackChannel(kind == 1 ? greyRow : colourRows[c], count, channels[c], step, bits,
                    RangeSample(minValue, c, sampleType, bits, false),
                    RangeSample(maxValue, c, sampleType, bits, true));
    }
    // alphaRow is read only here, so a target without alpha does not need one.
    if (alphaKind != 0 && bits >= 8) {
        const uint32_t c = colourChannels;
        PackChannel(alphaRow, count, channels[c], step, bits,
                    RangeSample(minValue, c, sampleType, bits, false),
                    RangeSample(maxValue, c, sampleType, bits, true));
    }
    return V_OK;
}
