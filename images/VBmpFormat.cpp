// The BMP reader and writer (see VBmpFormat.h).
#include "images/VBmpFormat.h"

#include "core/VError.h"
#include "core/VMemory.h"
#include "images/VImageCore.h"
#include "images/VPixelFormatFields.h"
#include "images/VPixelRect.h"
#include "images/VStreamLength.h"

#include <cstdint>
#include <cstring>

namespace {

// Sizes are computed in 64 bits and compared with this limit before they are cast down to the
// 32-bit fields and call arguments, so an oversized image fails with an error and does not wrap to
// a small allocation.
constexpr uint64_t kMax32 = 0xFFFFFFFFull;

// These values leave the reader through HeaderKind in VBmpHeaderInfo, so renumbering them changes
// what callers see. They are separate from the header sizes, which several kinds share or span.
constexpr uint32_t kKindNoFileHeader = 1;
constexpr uint32_t kKindOs2v1 = 2;
constexpr uint32_t kKindWindows = 3;
constexpr uint32_t kKindV4 = 4;
constexpr uint32_t kKindV5 = 5;
constexpr uint32_t kKindOs2v2 = 22;

// Maps the size field that opens the information header to a kind, or 0 when no known header has
// that size. The kind then decides how wide the dimension fields are, which compression codes are
// legal and what follows the common fields, so Load needs it before it can read anything else.
uint32_t KindOfHeaderSize(uint32_t size) {
    switch (size) {
    case 12:
        return kKindOs2v1;
    case 40:
    case 56:
        return kKindWindows;
    case 108:
        return kKindV4;
    case 16:
    case 20:
    case 24:
    case 28:
    case 32:
    case 36:
    case 42:
    case 44:
    case 46:
    case 48:
    case 52:
    case 60:
    case 64:
        return kKindOs2v2;
    default:
        break;
    }
    // Sizes above 124 are accepted too. Load reads the 124 bytes it knows and skips the rest, so a
    // header of 130 bytes has 6 bytes passed over before the palette.
    if (size >= 124) {
        return kKindV5;
    }
    if (size >= 65 && size <= 123) {
        return kKindOs2v2; // 108 was taken above
    }
    return 0;
}

// The three kinds with signed 32-bit dimensions, where a negative height means rows stored from
// the top.
bool IsWindowsKind(uint32_t kind) {
    return kind == kKindWindows || kind == kKindV4 || kind == kKindV5;
}

// The compression kind for the header's compression code and bits, or -13 for a combination
// the reader does not know.
VResult CompressionKind(uint32_t kind, uint32_t compression, uint32_t bits, uint32_t* pKind) {
    const bool lowBits = bits == 1 || bits == 4 || bits == 8;
    const bool windows = IsWindowsKind(kind);
    // Zero bits per pixel is let through here because the JPEG and PNG codes may carry it. The
    // uncompressed case does not use this flag, so zero bits cannot reach the row reader.
    const bool anyBits = lowBits || bits == 0 || bits == 16 || bits == 24 || bits == 32;
    switch (compression) {
    case 0:
        if (lowBits || (kind == kKindOs2v1 && bits == 24) ||
            (windows && (bits == 16 || bits == 24 || bits == 32))) {
            *pKind = VBmpCompressionNone;
            return V_OK;
        }
        break;
    case 1:
        if (bits == 8) {
            *pKind = VBmpCompressionRle8;
            return V_OK;
        }
        break;
    case 2:
        if (bits == 4) {
            *pKind = VBmpCompressionRle4;
            return V_OK;
        }
        break;
    // Codes 3 and 4 mean different things by header kind: 3 is Huffman 1D for the longer OS/2
    // header but bit fields for Windows, and 4 is RLE24 or JPEG. The kind therefore has to be
    // tested before the code is trusted to name a compression.
    case 3:
        if (kind == kKindOs2v2 && bits == 1) {
            *pKind = VBmpCompressionHuffman1D;
            return V_OK;
        }
        if (windows && (bits == 16 || bits == 32)) {
            *pKind = VBmpCompressionBitFields;
            return V_OK;
        }
        break;
    case 4:
        if (kind == kKindOs2v2 && bits == 24) {
            *pKind = VBmpCompressionRle24;
            return V_OK;
        }
        if (windows && anyBits) {
            *pKind = VBmpCompressionJpeg;
            return V_OK;
        }
        break;
    case 5:
        if (windows && anyBits) {
            *pKind = VBmpCompressionPng;
            return V_OK;
        }
        break;
    default:
        break;
    }
    return VErrorFail(V_E_INVALID_FORMAT);
}

// Load uses this to decide whether the image has to be cleared first, so a new run-length kind
// must be added here as well as in VBmpReadPixels.
bool IsRle(uint32_t compressionKind) {
    return compressionKind == VBmpCompressionRle8 || compressionKind == VBmpCompressionRle4 ||
           compressionKind == VBmpCompressionRle24;
}

// The compressed bytes, read in pieces of at most 128, never more than the image size. Running
// out is no failure: Next reports it with *pEnd.
class RleSource {
  public:
    // The limit is a count of compressed bytes, taken from the image size that Load has settled.
    // It keeps the decoder from running on into whatever follows the bitmap in the stream.
    RleSource(VStream* stream, uint64_t limit) : stream_(stream), left_(limit) {}

    // Hands out one byte and refills the buffer when it is used up. A negative result is a stream
    // error, while V_OK with *pEnd set means no byte was delivered and *pValue is unchanged, so
    // callers have to test both before they use the value.
    VResult Next(uint8_t* pValue, bool* pEnd) {
        if (pos_ == count_) {
            const uint32_t want = left_ < sizeof(buffer_) ? static_cast<uint32_t>(left_)
                                                          : static_cast<uint32_t>(sizeof(buffer_));
            count_ = 0;
            pos_ = 0;
            if (want > 0) {
                const VResult result = VStreamRead(stream_, buffer_, want, &count_);
                if (result < 0) {
                    return result;
                }
                // Only what was really read is charged against the limit. With a limit of 200 and
                // full reads, the first refill takes 128 bytes and the second asks for the
                // remaining 72.
                left_ -= count_;
            }
            if (count_ == 0) {
                // Dropping the remainder makes the end permanent: later calls ask for zero bytes
                // and report the end again without touching the stream.
                left_ = 0;
                *pEnd = true;
                return V_OK;
            }
        }
        *pValue = buffer_[pos_++];
        *pEnd = false;
        return V_OK;
    }

  private:
    VStream* stream_;
    uint64_t left_;
    uint8_t buffer_[128];
    uint32_t count_ = 0;
    uint32_t pos_ = 0;
};

// The write position of the decoder and the facts about the target image. X and Y count in file
// order, so Y is 0 for the row stored first, and PutPixel turns it into an image row. Y has to be
// below Height whenever PutPixel is called.
struct RleState {
    VImage* Image;
    uint32_t Width;
    uint32_t Height;
    uint64_t Positions; // per row, padding included
    uint32_t Compression;
    bool BottomUp;
    uint64_t X = 0;
    uint64_t Y = 0;
};

// Writes one pixel at the current position (when inside the width) and advances; true when the
// row count has reached the height.
bool PutPixel(RleState& s, uint32_t value) {
    if (s.X < s.Width) {
        // In a bottom-up file the first stored row is the lowest one. With a height of 10, Y 0
        // goes to row 9 and Y 9 to row 0. Y equal to the height would wrap here, which is why
        // callers stop as soon as PutPixel returns true.
        const uint64_t row = s.BottomUp ? s.Height - 1 - s.Y : s.Y;
        uint8_t* line = static_cast<uint8_t*>(s.Image->Planes[0]) + row * s.Image->Stride;
        switch (s.Compression) {
        case VBmpCompressionRle8:
            line[s.X] = static_cast<uint8_t>(value);
            break;
        case VBmpCompressionRle4:
            // Two pixels share a byte, the left one in the high half. The value is merged with OR
            // so the neighbour survives, and this gives the right result only because Load has
            // zeroed the plane beforehand.
            line[s.X / 2] |=
                static_cast<uint8_t>((s.X % 2 == 0) ? (value & 0xF) << 4 : value & 0xF);
            break;
        default: // RLE24: value holds red, green, blue from the low byte up
            line[s.X * 3] = static_cast<uint8_t>(value);
            line[s.X * 3 + 1] = static_cast<uint8_t>(value >> 8);
            line[s.X * 3 + 2] = static_cast<uint8_t>(value >> 16);
            break;
        }
    }
    // Columns between Width and Positions are counted but not stored. An RLE4 row of width 5 takes
    // 4 bytes, so it has 8 positions and columns 5 to 7 are padding; the row changes only after
    // the eighth.
    ++s.X;
    if (s.X >= s.Positions) {
        s.X = 0;
        ++s.Y;
    }
    return s.Y >= s.Height;
}

// Collects the three bytes of one pixel, stored blue, green, red, into the order PutPixel expects
// for RLE24. When the data ends part way, *pEnd is set and *pValue is left alone, so an incomplete
// pixel is dropped.
VResult ReadRgb24(RleSource& source, uint32_t* pValue, bool* pEnd) {
    uint8_t bgr[3] = {0, 0, 0};
    for (uint8_t& byte : bgr) {
        const VResult result = source.Next(&byte, pEnd);
        if (result < 0 || *pEnd) {
            return result;
        }
    }
    *pValue = uint32_t{bgr[2]} | uint32_t{bgr[1]} << 8 | uint32_t{bgr[0]} << 16;
    return V_OK;
}

// RLE8, RLE4 and RLE24 into the zeroed image.
VResult VBmpDecodeRle(VStream* stream, uint64_t imageSize, RleState& s) {
    RleSource source(stream, imageSize);
    bool end = false;
    // True while nothing has been drawn since the start, an end-of-line code or a delta. It lets
    // the end-of-line code tell an empty row from one that a run has just filled and PutPixel has
    // already left.
    bool rowStarted = true;
    VResult result = V_OK;
    // Data that ends early returns V_OK with the rows decoded so far, and the rest of the image
    // keeps its zeros. Only a failing stream read makes the decoding fail.
    while (s.Y < s.Height) {
        uint8_t count = 0;
        if ((result = source.Next(&count, &end)) < 0 || end) {
            return result;
        }
        if (count > 0) {
            uint32_t value = 0;
            uint8_t byte = 0;
            if (s.Compression == VBmpCompressionRle24) {
                result = ReadRgb24(source, &value, &end);
            } else {
                result = source.Next(&byte, &end);
                value = byte;
            }
            if (result < 0 || end) {
                return result;
            }
            // A run of RLE4 alternates the two halves of its value byte, starting with the high
            // one. Count 5 with byte 0x3A draws 3, A, 3, A, 3. The other kinds repeat the same
            // value throughout.
            for (uint32_t i = 0; i < count; ++i) {
                uint32_t pixel = value;
                if (s.Compression == VBmpCompressionRle4) {
                    pixel = i % 2 == 0 ? value >> 4 : value & 0xF;
                }
                if (PutPixel(s, pixel)) {
                    return V_OK;
                }
            }
            rowStarted = false;
            continue;
        }
        uint8_t escape = 0;
        if ((result = source.Next(&escape, &end)) < 0 || end) {
            return result;
        }
        if (escape == 0) {
            // A run that reaches the last position has already moved to the next row with X at 0,
            // so the end-of-line code behind it must not advance again. Without this test, full
            // rows would be followed by a blank one. Two end-of-line codes in a row still leave an
            // empty row, since rowStarted is then true.
            if (rowStarted || s.X != 0) {
                s.X = 0;
                ++s.Y;
            }
            rowStarted = true;
        } else if (escape == 1) {
            return V_OK;
        } else if (escape == 2) {
            uint8_t dx = 0;
            uint8_t dy = 0;
            if ((result = source.Next(&dx, &end)) < 0 || end) {
                return result;
            }
            if ((result = source.Next(&dy, &end)) < 0 || end) {
                return result;
            }
            // The delta moves right and down without drawing. Leaving the row on the right puts X
            // at 0 and costs one extra row, before dy is added; the excess columns are not carried
            // over.
            s.X += dx;
            if (s.X >= s.Positions) {
                s.X = 0;
                ++s.Y;
            }
            s.Y += dy;
            // A delta can jump far below the image. Clamping Y to the height ends the loop, so no
            // later pixel is written at that position.
            if (s.Y > s.Height) {
                s.Y = s.Height;
            }
            rowStarted = true;
        } else {
            // A second byte of 3 or more announces that many literal pixels, not bytes. The bytes
            // they take are counted because literal data is padded to an even length.
            uint32_t byteCount = 0;
            uint8_t byte = 0;
            for (uint32_t i = 0; i < escape; ++i) {
                uint32_t pixel = 0;
                if (s.Compression == VBmpCompressionRle24) {
                    result = ReadRgb24(source, &pixel, &end);
                    byteCount += 3;
                } else if (s.Compression == VBmpCompressionRle8) {
                    result = source.Next(&byte, &end);
                    pixel = byte;
                    ++byteCount;
                } else {
                    // One byte serves two pixels, so a new one is fetched at even indexes and its
                    // low half is used at the odd index after it. The byte variable therefore has
                    // to live outside the loop.
                    if (i % 2 == 0) {
                        result = source.Next(&byte, &end);
                        ++byteCount;
                    }
                    pixel = i % 2 == 0 ? byte >> 4 : byte & 0xF;
                }
                if (result < 0 || end) {
                    return result;
                }
                if (PutPixel(s, pixel)) {
                    return V_OK;
                }
            }
            // Five literal RLE4 pixels take 3 bytes and three RLE24 pixels take 9, and each is
            // followed by one filler byte. Leaving it unread would make the decoder take the
            // filler for the next count.
            if (byteCount % 2 != 0) {
                if ((result = source.Next(&byte, &end)) < 0 || end) {
                    return result;
                }
            }
            rowStarted = false;
        }
    }
    return V_OK;
}

// What the row reader needs to know about the file's pixels. Masks, Widths and Shifts are in the
// order red, green, blue, alpha and matter only for 16 and 32 bits. BytesPerRow includes the
// padding and is at most 32 bits wide, as Load has checked.
struct RowLayout {
    uint32_t Bits;
    uint32_t Width;
    uint32_t Height;
    uint64_t BytesPerRow;
    bool BottomUp;
    uint32_t Masks[4];
    uint32_t Widths[4];
    uint32_t Shifts[4];
};

// Cuts one channel out of a pixel and stretches it to 16 bits, so that the largest field value
// becomes 65535 whatever its width. A 5-bit field of 16 gives 16 * 65535 / 31 = 33824. The product
// is formed in 64 bits because a field may be up to 32 bits wide. A missing channel returns early,
// before its shift of 32 could be applied.
uint32_t Channel16(uint32_t value, uint32_t mask, uint32_t shift, uint32_t width) {
    if (mask == 0 || width == 0) {
        return 0;
    }
    const uint64_t field = (value & mask) >> shift;
    return static_cast<uint32_t>(field * 65535u / ((uint64_t{1} << width) - 1));
}

// Rows with or without masks, through a buffer of the file's own row.
VResult VBmpReadRows(VBinaryReader* reader, VImage* image, const RowLayout& layout) {
    const uint64_t dataBytes = (uint64_t{layout.Bits} * layout.Width + 7) / 8;
    uint8_t* row = nullptr;
    VResult result =
        VAlloc(static_cast<uint32_t>(layout.BytesPerRow), reinterpret_cast<void**>(&row));
    if (result < 0) {
        return result;
    }
    // The sample size and the alpha channel are taken from the image that was created, so the
    // output here follows the choice made by VBmpGetPixelFormat.
    const bool wide = VPixelFormatBitsPerSample(image->PixelFormat) == 16;
    const bool alpha = VPixelFormatAlphaKind(image->PixelFormat) != 0;
    for (uint32_t i = 0; i < layout.Height && result >= 0; ++i) {
        const uint64_t y = layout.BottomUp ? layout.Height - 1 - i : i;
        uint8_t* dst = static_cast<uint8_t*>(image->Planes[0]) + y * image->Stride;
        // For the row stored last only the pixel bytes are read, so a file that ends without its
        // final padding still loads. For 5 pixels of 24 bits that is 15 bytes in place of 16.
        const uint64_t count = i + 1 == layout.Height ? dataBytes : layout.BytesPerRow;
        result = VBinaryReaderRead(reader, row, static_cast<uint32_t>(count));
        if (result < 0) {
            break;
        }
        if (layout.Bits <= 8) {
            // Indexes are packed the same way in the file and in the image, so the row is copied
            // whole, without its padding.
            std::memcpy(dst, row, static_cast<size_t>(dataBytes));
        } else if (layout.Bits == 24) {
            // The file stores blue, green, red and the image red, green, blue, so the outer two
            // bytes change places.
            for (uint64_t x = 0; x < layout.Width; ++x) {
                dst[x * 3] = row[x * 3 + 2];
                dst[x * 3 + 1] = row[x * 3 + 1];
                dst[x * 3 + 2] = row[x * 3];
            }
        } else {
            const uint32_t bytes = layout.Bits / 8;
            const uint32_t channels = alpha ? 4 : 3;
            for (uint64_t x = 0; x < layout.Width; ++x) {
                const uint8_t* p = row + x * bytes;
                // Pixels are little-endian. They are put together byte by byte, which gives the
                // same value on any host.
                uint32_t v = uint32_t{p[0]} | uint32_t{p[1]} << 8;
                if (bytes == 4) {
                    v |= uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
                }
                uint32_t values[4];
                for (uint32_t c = 0; c < 3; ++c) {
                    values[c] = Channel16(v, layout.Masks[c], layout.Shifts[c], layout.Widths[c]);
                }
                const uint32_t a =
                    layout.Masks[3] == 0
                        ? 65535u
                        : Channel16(v, layout.Masks[3], layout.Shifts[3], layout.Widths[3]);
                // The image's fourth channel runs opposite to the file's: full alpha in the file
                // is stored as 0. VBmpWriteRows turns it round again when alphaAsIs is 0, so both
                // sides have to change together.
                values[3] = 65535u - a;
                for (uint32_t c = 0; c < channels; ++c) {
                    if (wide) {
                        const uint16_t sample = static_cast<uint16_t>(values[c]);
                        // The sample is copied because the destination pointer is a byte pointer
                        // and casting it to a 16-bit one would break aliasing rules. The narrow
                        // case below keeps the high byte, so 33824 becomes 132.
                        std::memcpy(dst + (x * channels + c) * 2, &sample, 2);
                    } else {
                        dst[x * channels + c] = static_cast<uint8_t>(values[c] >> 8);
                    }
                }
            }
        }
    }
    VFree(row);
    return result;
}

} // namespace

// Finds where a channel mask starts and how many bits it has, and rejects masks with gaps. 0x07E0
// has its lowest bit at 5 and leaves 0x3F, so the width is 6 and the shift 5. An empty mask is
// valid and gives width 0 with shift 32, a shift that must not be applied to a 32-bit value.
VResult VBmpGetMaskShift(uint32_t mask, uint32_t* pWidth, uint32_t* pShift) {
    if (mask == 0) {
        *pWidth = 0;
        *pShift = 32;
        return V_OK;
    }
    const uint32_t shift = static_cast<uint32_t>(__builtin_ctz(mask));
    const uint64_t run = uint64_t{mask} >> shift;
    // A solid run of ones shares no bit with its successor: 0x3F and 0x40 give 0, while a mask of
    // 0x0500 leaves 5, and 5 and 6 share a bit. The run is held in 64 bits so that adding 1 to a
    // full 32-bit mask does not wrap.
    if ((run & (run + 1)) != 0) {
        return VErrorFail(V_E_INVALID_FORMAT);
    }
    *pWidth = static_cast<uint32_t>(__builtin_popcount(mask));
    *pShift = shift;
    return V_OK;
}

// Checks the four masks together before measuring each one. They must not overlap, and for 16-bit
// pixels they must stay in the low half. On failure the widths and shifts may be partly filled.
VResult VBmpGetMaskShifts(uint32_t bitsPerPixel, const uint32_t masks[4], uint32_t widths[4],
                          uint32_t shifts[4]) {
    uint32_t seen = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        if (bitsPerPixel == 16 && (masks[i] & 0xFFFF0000u) != 0) {
            return VErrorFail(V_E_INVALID_FORMAT);
        }
        if ((seen & masks[i]) != 0) {
            return VErrorFail(V_E_INVALID_FORMAT);
        }
        seen |= masks[i];
    }
    for (uint32_t i = 0; i < 4; ++i) {
        const VResult result = VBmpGetMaskShift(masks[i], &widths[i], &shifts[i]);
        if (result < 0) {
            return result;
        }
    }
    return V_OK;
}

// Chooses the image format that can hold the file's pixels without dropping bits. For 16 and 32
// bits the widest channel decides: 5-6-5 gives 8-bit samples, and 10-10-10 with a 2-bit alpha
// gives V_PIXEL_FORMAT_RGBA_64. A channel above 16 bits is not supported. The widths are ignored
// for the other depths.
VResult VBmpGetPixelFormat(uint32_t bitsPerPixel, const uint32_t widths[4], VPixelFormat* pFormat) {
    switch (bitsPerPixel) {
    case 1:
        *pFormat = V_PIXEL_FORMAT_INDEXED_1;
        return V_OK;
    case 4:
        *pFormat = V_PIXEL_FORMAT_INDEXED_4;
        return V_OK;
    case 8:
        *pFormat = V_PIXEL_FORMAT_INDEXED_8;
        return V_OK;
    case 24:
        *pFormat = V_PIXEL_FORMAT_RGB_24;
        return V_OK;
    case 16:
    case 32: {
        uint32_t widest = 0;
        for (uint32_t i = 0; i < 4; ++i) {
            widest = widths[i] > widest ? widths[i] : widest;
        }
        const bool alpha = widths[3] != 0;
        if (widest <= 8) {
            *pFormat = alpha ? V_PIXEL_FORMAT_RGBA_32 : V_PIXEL_FORMAT_RGB_24;
            return V_OK;
        }
        if (widest <= 16) {
            *pFormat = alpha ? V_PIXEL_FORMAT_RGBA_64 : V_PIXEL_FORMAT_RGB_48;
            return V_OK;
        }
        return VErrorFail(V_E_NOT_SUPPORTED);
    }
    default:
        return VErrorFail(V_E_ARGUMENT);
    }
}

// Rounds to hundredths of a dot per inch. For 2835 the scaled value is 7201.4, which is cut to
// 7201 and returned as about 72.01. The detour goes through a 64-bit integer since the largest
// input times 2.54 does not fit in 32 bits.
float VBmpPixelsPerMetreToDpi(uint32_t pixelsPerMetre) {
    const float scaled = static_cast<float>(pixelsPerMetre) * 2.54f + 0.5f;
    return static_cast<float>(static_cast<uint64_t>(scaled)) * 0.01f;
}

namespace {

// The reading itself; VBmpLoadImage owns the reader, the raw palette and the image.
struct LoadContext {
    VBinaryReader* Reader = nullptr;
    VBmpHeaderInfo Info{};
    uint8_t* Palette = nullptr;
    VImage* Image = nullptr;
};

// Leaves the enclosing function with the error at once, without any cleanup. It suits functions
// whose allocations belong to the caller's context or state, and must not be used while a local
// variable owns memory.
#define V_BMP_TRY(expression)                                                                      \
    do {                                                                                           \
        const VResult tryResult_ = (expression);                                                   \
        if (tryResult_ < 0) {                                                                      \
            return tryResult_;                                                                     \
        }                                                                                          \
    } while (0)

// Moves forward from the current position without reading. The sum is kept in 64 bits and handed
// over as a low and a high half.
VResult Skip(VBinaryReader* reader, uint64_t count) {
    if (count == 0) {
        return V_OK;
    }
    uint64_t position = 0;
    V_BMP_TRY(VBinaryReaderGetPosition(reader, &position));
    position += count;
    return VBinaryReaderSetPosition(reader, static_cast<uint32_t>(position),
                                    static_cast<int32_t>(position >> 32));
}

// Dispatch by compression kind, from the pixel data position.
VResult VBmpReadPixels(VBinaryReader* reader, VImage* image, const RowLayout& layout,
                       uint32_t compressionKind, uint64_t imageSize) {
    switch (compressionKind) {
    // Both kinds share one path because Load has by now put standard masks in place for
    // uncompressed 16-bit and 32-bit pixels.
    case VBmpCompressionNone:
    case VBmpCompressionBitFields:
        return VBmpReadRows(reader, image, layout);
    case VBmpCompressionRle8:
    case VBmpCompressionRle4:
    case VBmpCompressionRle24: {
        RleState state{};
        state.Image = image;
        state.Width = layout.Width;
        state.Height = layout.Height;
        // The number of pixels that fit in the padded row, which is where a run wraps to the next
        // one. A 24-bit row of width 5 has 16 bytes, and 128 / 24 gives 5. Bits cannot be 0 here,
        // since CompressionKind accepts the run-length kinds for 4, 8 and 24 bits only.
        state.Positions = layout.BytesPerRow * 8 / layout.Bits;
        state.Compression = compressionKind;
        state.BottomUp = layout.BottomUp;
        // The decoder reads from the stream beneath the reader, so it depends on Load having moved
        // to the pixel data just before this call.
        return VBmpDecodeRle(reader->hStream, imageSize, state);
    }
    default: // Huffman 1D, JPEG, PNG
        return VErrorFail(V_E_NOT_IMPLEMENTED);
    }
}

// -15 unless the stream holds, from the pixel data on, every byte the row reader will read:
// whole rows but the last, of which only the pixel bytes. Checked before the image is made, so
// that a file too short for the size it declares fails before the image and the row buffer
// take their memory, with the code the row reader would have given. A stream whose length
// cannot be measured is left to the row reader.
VResult CheckRowsAvailable(VStream* stream, uint64_t dataPosition, const RowLayout& layout) {
    uint64_t length = 0;
    if (V_FAILED(VStreamGetLength(stream, &length))) {
        VErrorClear();
        return V_OK;
    }
    const uint64_t lastRow = (uint64_t{layout.Bits} * layout.Width + 7) / 8;
    const uint64_t needed = (uint64_t{layout.Height} - 1) * layout.BytesPerRow + lastRow;
    if (dataPosition > length || needed > length - dataPosition) {
        return VErrorFail(V_E_END_OF_STREAM);
    }
    return V_OK;
}

VResult Load(VStream* stream, uint32_t headerOnly, LoadContext& c) {
    VBmpHeaderInfo& h = c.Info;
    uint64_t start = 0;
    V_BMP_TRY(VStreamGetPosition(stream, &start));
    V_BMP_TRY(VBinaryReaderCreate(stream, 0, 0, &c.Reader));
    VBinaryReader* r = c.Reader;

    uint8_t signature[2] = {0, 0};
    V_BMP_TRY(VBinaryReaderRead(r, signature, 2));
    uint64_t dataPosition = 0;
    uint32_t kind = 0;
    uint32_t size = 0;
    uint64_t width = 0;
    uint64_t height = 0;
    bool bottomUp = true;
    uint32_t bits = 0;
    uint32_t planes = 0;
    uint32_t statedBytesPerRow = 0;
    if (signature[0] == 'B' && signature[1] == 'M') {
        uint16_t reserved1 = 0;
        uint16_t reserved2 = 0;
        V_BMP_TRY(VBinaryReaderReadUInt32(r, &h.FileSize));
        V_BMP_TRY(VBinaryReaderReadUInt16(r, &reserved1));
        V_BMP_TRY(VBinaryReaderReadUInt16(r, &reserved2));
        V_BMP_TRY(VBinaryReaderReadUInt32(r, &h.DataOffset));
        V_BMP_TRY(VBinaryReaderReadUInt32(r, &size));
        h.Reserved1 = reserved1;
        h.Reserved2 = reserved2;
        dataPosition = start + h.DataOffset;
        kind = KindOfHeaderSize(size);
        if (kind == 0) {
            return VErrorFail(V_E_INVALID_FORMAT);
        }
        uint16_t u16 = 0;
        if (kind == kKindOs2v1) {
            int16_t w = 0;
            int16_t hh = 0;
            V_BMP_TRY(VBinaryReaderReadInt16(r, &w));
            V_BMP_TRY(VBinaryReaderReadInt16(r, &hh));
            if (w < 0) {
                return VErrorFail(V_E_INVALID_FORMAT);
            }
            width = static_cast<uint64_t>(w);
            bottomUp = hh >= 0;
            height = hh >= 0 ? static_cast<uint64_t>(hh) : static_cast<uint64_t>(-int64_t{hh});
        } else if (kind == kKindOs2v2) {
            uint32_t w = 0;
            uint32_t hh = 0;
            V_BMP_TRY(VBinaryReaderReadUInt32(r, &w));
            V_BMP_TRY(VBinaryReaderReadUInt32(r, &hh));
            width = w;
            height = hh;
        } else {
            int32_t w = 0;
            int32_t hh = 0;
            V_BMP_TRY(VBinaryReaderReadInt32(r, &w));
            V_BMP_TRY(VBinaryReaderReadInt32(r, &hh));
            if (w < 0) {
                return VErrorFail(V_E_INVALID_FORMAT);
            }
            width = static_cast<uint64_t>(w);
            bottomUp = hh >= 0;
            // The magnitude in 64 bits, so INT_MIN is never negated in 32.
            height = hh >= 0 ? static_cast<uint64_t>(hh) : static_cast<uint64_t>(-int64_t{hh});
        }
        V_BMP_TRY(VBinaryReaderReadUInt16(r, &u16));
        planes = u16;
        if (planes != 1) {
            return VErrorFail(V_E_INVALID_FORMAT);
        }
        V_BMP_TRY(VBinaryReaderReadUInt16(r, &u16));
        bits = u16;
    } else if (signature[0] == 0 && signature[1] == 0) {
        kind = kKindNoFileHeader;
        dataPosition = start + 10;
        h.DataOffset = 10;
        uint16_t w = 0;
        uint16_t hh = 0;
        uint16_t bpr = 0;
        uint8_t p = 0;
        uint8_t b = 0;
        V_BMP_TRY(VBinaryReaderReadUInt16(r, &w));
        V_BMP_TRY(VBinaryReaderReadUInt16(r, &hh));
        V_BMP_TRY(VBinaryReaderReadUInt16(r, &bpr));
        V_BMP_TRY(VBinaryReaderReadByte(r, &p));
        V_BMP_TRY(VBinaryReaderReadByte(r, &b));
        width = w;
        height = hh;
        statedBytesPerRow = bpr;
        planes = p;
        bits = b;
        if (planes != 1) {
            return VErrorFail(V_E_INVALID_FORMAT);
        }
    } else {
        return VErrorFail(V_E_INVALID_FORMAT);
    }
    h.HeaderKind = kind;
    h.HeaderSize = size;
    h.Planes = planes;
    h.BitsPerPixel = bits;
    h.BottomUp = bottomUp ? 1 : 0;

    // The fields after bits per pixel, each present when the header is long enough for it.
    uint32_t compression = 0;
    uint32_t imageSize = 0;
    uint32_t horzPpm = 0;
    uint32_t vertPpm = 0;
    uint32_t colorsUsed = 0;
    uint32_t colorsImportant = 0;
    if (kind != kKindNoFileHeader && kind != kKindOs2v1) {
        const bool os2 = kind == kKindOs2v2;
        if (size >= 20) {
            V_BMP_TRY(VBinaryReaderReadUInt32(r, &compression));
        }
        if (size >= 24) {
            V_BMP_TRY(VBinaryReaderReadUInt32(r, &imageSize));
        }
        if (size >= 28) {
            int32_t value = 0;
            V_BMP_TRY(VBinaryReaderReadInt32(r, &value));
            horzPpm =
                os2 ? static_cast<uint32_t>(value) : (value > 0 ? static_cast<uint32_t>(value) : 0);
        }
        if (size >= 32) {
            int32_t value = 0;
            V_BMP_TRY(VBinaryReaderReadInt32(r, &value));
            vertPpm =
                os2 ? static_cast<uint32_t>(value) : (value > 0 ? static_cast<uint32_t>(value) : 0);
        }
        if (size >= 36) {
            V_BMP_TRY(VBinaryReaderReadUInt32(r, &colorsUsed));
        }
        if (size >= 40) {
            V_BMP_TRY(VBinaryReaderReadUInt32(r, &colorsImportant));
        }
        if (os2) {
            uint16_t u16 = 0;
            if (size >= 42) {
                V_BMP_TRY(VBinaryReaderReadUInt16(r, &u16));
                if (u16 != 0) {
                    return VErrorFail(V_E_INVALID_FORMAT);
                }
            }
            if (size >= 44) {
                V_BMP_TRY(VBinaryReaderReadUInt16(r, &u16));
                h.Os2Reserved = u16;
            }
            if (size >= 46) {
                V_BMP_TRY(VBinaryReaderReadUInt16(r, &u16));
                if (u16 != 0) {
                    return VErrorFail(V_E_INVALID_FORMAT);
                }
            }
            if (size >= 48) {
                V_BMP_TRY(VBinaryReaderReadUInt16(r, &u16));
                if (u16 > 3) {
                    return VErrorFail(V_E_INVALID_FORMAT);
                }
                h.Rendering = u16;
            }
            if (size >= 52) {
                V_BMP_TRY(VBinaryReaderReadUInt32(r, &h.Size1));
            }
            if (size >= 56) {
                V_BMP_TRY(VBinaryReaderReadUInt32(r, &h.Size2));
            }
            if (size >= 52) {
                const bool fits =
                    h.Rendering == 1 ? h.Size1 <= 100 : h.Size1 <= width && h.Size2 <= height;
                if (!fits) {
                    return VErrorFail(V_E_INVALID_FORMAT);
                }
            }
            if (size >= 60) {
                uint32_t encoding = 0;
                V_BMP_TRY(VBinaryReaderReadUInt32(r, &encoding));
                if (encoding != 0) {
                    return VErrorFail(V_E_INVALID_FORMAT);
                }
            }
            if (size >= 64) {
                uint32_t identifier = 0;
                V_BMP_TRY(VBinaryReaderReadUInt32(r, &identifier));
            }
        }
    }
    uint32_t compressionKind = 0;
    V_BMP_TRY(CompressionKind(kind, compression, bits, &compressionKind));
    h.Compression = compressionKind;

    // Rows and sizes in 64 bits.
    const uint64_t dataBytes = (uint64_t{bits} * width + 7) / 8;
    uint64_t bytesPerRow = 0;
    if (kind == kKindNoFileHeader) {
        if (uint64_t{bits} * width > uint64_t{8} * statedBytesPerRow) {
            return VErrorFail(V_E_INVALID_FORMAT);
        }
        bytesPerRow = statedBytesPerRow;
    } else {
        bytesPerRow = (uint64_t{bits} * width + 31) / 32 * 4;
    }
    const uint64_t fullSize = height * bytesPerRow;
    if (bytesPerRow > kMax32 || fullSize > kMax32) {
        return VErrorFail(V_E_ARGUMENT_OUT_OF_RANGE);
    }
    if (compressionKind == VBmpCompressionNone || compressionKind == VBmpCompressionBitFields) {
        if (imageSize == 0) {
            imageSize = static_cast<uint32_t>(fullSize);
        } else if (imageSize < fullSize && imageSize != height * dataBytes) {
            return VErrorFail(V_E_INVALID_FORMAT);
        }
    } else {
        if (imageSize == 0) {
            return VErrorFail(V_E_INVALID_FORMAT);
        }
        // A data offset beyond the stated file size leaves the image size as stated.
        if (h.FileSize != 0 && h.FileSize > h.DataOffset && h.FileSize - h.DataOffset > imageSize) {
            imageSize = h.FileSize - h.DataOffset;
        }
    }
    if (bits < 16) {
        const uint32_t capacity = 1u << bits;
        if (colorsUsed == 0) {
            colorsUsed = capacity;
        } else if (colorsUsed > capacity) {
            return VErrorFail(V_E_INVALID_FORMAT);
        }
    } else if (colorsUsed > 256) {
        return VErrorFail(V_E_INVALID_FORMAT);
    }
    if (colorsImportant > colorsUsed) {
        return VErrorFail(V_E_INVALID_FORMAT);
    }
    if (kind == kKindOs2v2 && (h.Reserved1 != 0 || h.Reserved2 != 0)) {
        const int64_t x = h.Reserved1;
        const int64_t y = bottomUp ? static_cast<int64_t>(height) - h.Reserved2 - 1 : h.Reserved2;
        if (x >= static_cast<int64_t>(width) || y < 0 || y >= static_cast<int64_t>(height)) {
            return VErrorFail(V_E_INVALID_FORMAT);
        }
        h.Reserved2 = static_cast<uint32_t>(y);
    }
    const float horzDpi = VBmpPixelsPerMetreToDpi(horzPpm);
    const float vertDpi = VBmpPixelsPerMetreToDpi(vertPpm);
    h.Width = static_cast<uint32_t>(width);
    h.Height = static_cast<uint32_t>(height);
    h.BytesPerRow = static_cast<uint32_t>(bytesPerRow);
    h.ImageSize = imageSize;
    h.HorzPixelsPerMetre = horzPpm;
    h.VertPixelsPerMetre = vertPpm;
    h.ColorsUsed = colorsUsed;
    h.ColorsImportant = colorsImportant;

    // Masks, then the V4 and V5 parts.
    uint32_t masks[4] = {0, 0, 0, 0};
    const bool headerMasks =
        kind == kKindV4 || kind == kKindV5 || (kind == kKindWindows && size == 56);
    if (headerMasks || (kind == kKindWindows && compression == 3)) {
        const uint32_t count = size >= 56 ? 4 : 3;
        for (uint32_t i = 0; i < count; ++i) {
            V_BMP_TRY(VBinaryReaderReadUInt32(r, &masks[i]));
        }
    }
    h.ColorSpace = 2;
    if (kind == kKindV4 || kind == kKindV5) {
        uint32_t type = 0;
        V_BMP_TRY(VBinaryReaderReadUInt32(r, &type));
        if (type == 0) {
            h.ColorSpace = 0;
        } else if (type == 0x57696E20u) {
            h.ColorSpace = 2;
        } else if (type == 0x73524742u) {
            h.ColorSpace = 1;
        } else if (kind == kKindV5 && type == 0x4C494E4Bu) {
            h.ColorSpace = 100;
        } else if (kind == kKindV5 && type == 0x4D424544u) {
            h.ColorSpace = 101;
        } else {
            return VErrorFail(V_E_INVALID_FORMAT);
        }
        for (int32_t& point : h.EndPoints) {
            V_BMP_TRY(VBinaryReaderReadInt32(r, &point));
        }
        for (uint32_t& gamma : h.Gamma) {
            V_BMP_TRY(VBinaryReaderReadUInt32(r, &gamma));
        }
    }
    if (kind == kKindV5) {
        uint32_t intent = 0;
        uint32_t unused = 0;
        V_BMP_TRY(VBinaryReaderReadUInt32(r, &intent));
        if (intent != 1 && intent != 2 && intent != 4 && intent != 8) {
            return VErrorFail(V_E_INVALID_FORMAT);
        }
        V_BMP_TRY(VBinaryReaderReadUInt32(r, &unused)); // profile data offset
        V_BMP_TRY(VBinaryReaderReadUInt32(r, &unused)); // profile size
        V_BMP_TRY(VBinaryReaderReadUInt32(r, &h.V5Reserved));
        V_BMP_TRY(Skip(r, uint64_t{size} - 124));
    } else if (kind == kKindOs2v2 && size > 64) {
        V_BMP_TRY(Skip(r, uint64_t{size} - 64));
    }
    h.Eight = 8;
    if (compressionKind != VBmpCompressionBitFields && (bits == 16 || bits == 32)) {
        masks[0] = bits == 16 ? 0x7C00u : 0xFF0000u;
        masks[1] = bits == 16 ? 0x03E0u : 0xFF00u;
        masks[2] = bits == 16 ? 0x001Fu : 0xFFu;
        masks[3] = 0;
    }
    h.RedMask = masks[0];
    h.GreenMask = masks[1];
    h.BlueMask = masks[2];
    h.AlphaMask = masks[3];

    // The palette, in the file's order.
    const uint32_t paletteEntries = kind == kKindNoFileHeader ? 0 : colorsUsed;
    const uint32_t entrySize = kind == kKindOs2v1 ? 3 : 4;
    if (paletteEntries > 0) {
        h.PaletteSize = paletteEntries * entrySize;
        V_BMP_TRY(VAlloc(h.PaletteSize, reinterpret_cast<void**>(&c.Palette)));
        V_BMP_TRY(VBinaryReaderRead(r, c.Palette, h.PaletteSize));
    }
    if (headerOnly != 0) {
        return V_OK;
    }

    RowLayout layout{};
    layout.Bits = bits;
    layout.Width = static_cast<uint32_t>(width);
    layout.Height = static_cast<uint32_t>(height);
    layout.BytesPerRow = bytesPerRow;
    layout.BottomUp = bottomUp;
    std::memcpy(layout.Masks, masks, sizeof(masks));
    if (bits == 16 || bits == 32) {
        V_BMP_TRY(VBmpGetMaskShifts(bits, masks, layout.Widths, layout.Shifts));
    }
    VPixelFormat format = 0;
    V_BMP_TRY(VBmpGetPixelFormat(bits, layout.Widths, &format));
    if (width > kMax32 || height > kMax32) {
        return VErrorFail(V_E_ARGUMENT_OUT_OF_RANGE);
    }
    if (width != 0 && height != 0 &&
        VImageReachesPlanes(format, paletteEntries, static_cast<uint32_t>(width),
                            static_cast<uint32_t>(height))) {
        if (compressionKind == VBmpCompressionNone || compressionKind == VBmpCompressionBitFields) {
            V_BMP_TRY(CheckRowsAvailable(stream, dataPosition, layout));
        } else if (!IsRle(compressionKind)) {
            // Huffman 1D, JPEG and PNG pixels are refused: before an image is made for them.
            return VErrorFail(V_E_NOT_IMPLEMENTED);
        }
    }
    V_BMP_TRY(VImageCreateEx(format, nullptr, nullptr, nullptr, paletteEntries,
                             width == 0 ? 1 : static_cast<uint32_t>(width),
                             height == 0 ? 1 : static_cast<uint32_t>(height), 0, horzDpi, vertDpi,
                             &c.Image));
    VImage* image = c.Image;
    uint8_t* palette = static_cast<uint8_t*>(image->Palette);
    for (uint32_t i = 0; i < paletteEntries && palette != nullptr && i < image->PaletteLength;
         ++i) {
        palette[i * 3] = c.Palette[i * entrySize + 2];
        palette[i * 3 + 1] = c.Palette[i * entrySize + 1];
        palette[i * 3 + 2] = c.Palette[i * entrySize];
    }
    const uint64_t planeBytes = uint64_t{image->Stride} * image->Height;
    if (width == 0 || height == 0 || IsRle(compressionKind)) {
        std::memset(image->Planes[0], 0, static_cast<size_t>(planeBytes));
    }
    if (width == 0 || height == 0) {
        return V_OK;
    }
    V_BMP_TRY(VBinaryReaderSetPosition(r, static_cast<uint32_t>(dataPosition),
                                       static_cast<int32_t>(dataPosition >> 32)));
    return VBmpReadPixels(r, image, layout, compressionKind, imageSize);
}

} // namespace

VResult VBmpLoadImage(VStream* stream, uint32_t flags, VBmpHeaderInfo* pHeader, uint32_t headerOnly,
                      VImage** ppImage) {
    (void)flags;
    VErrorClear();
    if (stream == nullptr || ppImage == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    // The context owns the reader, the raw palette and the image until this function hands them on
    // or frees them. *ppImage is written on success only, and is set to null for a header-only
    // read, yet the pointer to it is required even then.
    LoadContext context;
    const VResult result = Load(stream, headerOnly, context);
    if (pHeader != nullptr) {
        *pHeader = context.Info;
        // The palette, still in file order, passes to the caller together with the header.
        // Clearing the context's pointer keeps the VFree below from releasing it a second time.
        pHeader->Palette = context.Palette;
        context.Palette = nullptr;
    }
    VBinaryReaderFree(context.Reader);
    VFree(context.Palette);
    if (result < 0) {
        VImageFree(context.Image);
        // After a failure the header keeps the fields that were read, but its palette is freed and
        // cleared, so the caller has nothing to release.
        if (pHeader != nullptr) {
            VFree(pHeader->Palette);
            pHeader->Palette = nullptr;
        }
        return result;
    }
    *ppImage = headerOnly != 0 ? nullptr : context.Image;
    return V_OK;
}

// Adapts the reader to the signature used in the format table: no header is returned, so the raw
// palette is freed inside VBmpLoadImage.
VResult VBmpFormatRead(VStream* stream, void* state, VImage** ppImage, const VImageFormat* format) {
    (void)state;
    (void)format;
    return VBmpLoadImage(stream, 0, nullptr, 0, ppImage);
}

// --- Writer ---

namespace {

// One way of storing pixels. Intermediate is the format that image rows are converted to first;
// VBmpWriteRows then packs them into Bits per pixel using the masks. HeaderSize is 40, or 108 when
// an alpha mask has to be stored.
struct LayoutInfo {
    uint32_t Bits;
    VPixelFormat Intermediate;
    uint32_t Compression;
    uint32_t Masks[4]; // red, green, blue, alpha
    uint32_t HeaderSize;
};

// Layout numbers start at 1 and index this table, so the order of the rows is part of the
// interface. Numbers 4 to 6 are empty places, recognised by zero bits and refused like a number
// out of range. *pInfo is left alone when it returns false.
bool GetLayout(uint32_t layout, LayoutInfo* pInfo) {
    static const LayoutInfo kLayouts[] = {
        {1, V_PIXEL_FORMAT_INDEXED_1, 0, {0, 0, 0, 0}, 40},
        {4, V_PIXEL_FORMAT_INDEXED_4, 0, {0, 0, 0, 0}, 40},
        {8, V_PIXEL_FORMAT_INDEXED_8, 0, {0, 0, 0, 0}, 40},
        {0, 0, 0, {0, 0, 0, 0}, 0},
        {0, 0, 0, {0, 0, 0, 0}, 0},
        {0, 0, 0, {0, 0, 0, 0}, 0},
        {16, V_PIXEL_FORMAT_RGB_24, 0, {0x7C00, 0x03E0, 0x001F, 0}, 40},
        {16, V_PIXEL_FORMAT_RGB_24, 3, {0x7C00, 0x03E0, 0x001F, 0}, 40},
        {16, V_PIXEL_FORMAT_RGB_24, 3, {0xF800, 0x07E0, 0x001F, 0}, 40},
        {16, V_PIXEL_FORMAT_RGBA_32, 3, {0x7C00, 0x03E0, 0x001F, 0x8000}, 108},
        {24, V_PIXEL_FORMAT_RGB_24, 0, {0, 0, 0, 0}, 40},
        {32, V_PIXEL_FORMAT_RGB_24, 0, {0xFF0000, 0xFF00, 0xFF, 0}, 40},
        {32, V_PIXEL_FORMAT_RGB_24, 3, {0xFF0000, 0xFF00, 0xFF, 0}, 40},
        {32, V_PIXEL_FORMAT_RGBA_32, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000u}, 108},
    };
    if (layout < 1 || layout > 14 || kLayouts[layout - 1].Bits == 0) {
        return false;
    }
    *pInfo = kLayouts[layout - 1];
    return true;
}

} // namespace

uint32_t VBmpDpiToPixelsPerMetre(float dpi) {
    // Adding a half rounds to the nearest whole number: 72 dpi gives 2835.1 and so 2835, and 96
    // dpi gives 3780.
    const float value = dpi * 39.37008f + 0.5f;
    // Written as a negated comparison so that NaN, which fails every comparison, is caught along
    // with negative values. Such resolutions are written as 0.
    if (!(value >= 0.0f) || value > 2147483648.0f) {
        return 0;
    }
    return static_cast<uint32_t>(value);
}

VResult VBmpGetDefaultLayout(const VImage* image, uint32_t flag, uint32_t* pLayout) {
    VErrorClear();
    if (image == nullptr || pLayout == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    const VPixelFormat format = image->PixelFormat;
    if (VPixelFormatKind(format) == 0) {
        return VErrorFail(V_E_NOT_SUPPORTED);
    }
    // A nonzero flag asks for 24-bit colour whatever the image holds, provided its format is a
    // known one.
    if (flag != 0) {
        *pLayout = 11;
        return V_OK;
    }
    const bool indexed = VPixelFormatIndexCode(format) != 0;
    const bool alpha = VPixelFormatAlphaKind(format) != 0;
    if ((indexed || VPixelFormatKind(format) == 1) && !alpha) {
        // There is no 2-bit layout, so 2-bit samples go up to 4 bits. Anything above 4 bits takes
        // the 8-bit layout, including 16-bit samples. An indexed image with alpha does not come
        // here and gets layout 14.
        const uint32_t bits =
            indexed ? VPixelFormatIndexBits(format) : VPixelFormatBitsPerSample(format);
        *pLayout = bits == 1 ? 1 : (bits == 2 || bits == 4) ? 2 : 3;
    } else if (alpha) {
        *pLayout = 14;
    } else {
        *pLayout = 11;
    }
    return V_OK;
}

VResult VBmpCanSaveImage(const VImage* image, const VBmpSaveOptions* options, uint32_t allowLoss,
                         uint32_t* pCanSave) {
    VErrorClear();
    if (image == nullptr || options == nullptr || pCanSave == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    // The header stores both dimensions as signed 32-bit numbers and uses the sign of the height
    // for the row order, so values from 0x80000000 up cannot be written.
    if (image->Width >= 0x80000000u || image->Height >= 0x80000000u ||
        VPixelFormatKind(image->PixelFormat) == 0) {
        return VErrorFail(V_E_NOT_SUPPORTED);
    }
    LayoutInfo layout{};
    if (!GetLayout(options->Layout, &layout)) {
        return VErrorFail(V_E_ARGUMENT);
    }
    const VPixelFormat format = image->PixelFormat;
    const bool indexed = VPixelFormatIndexCode(format) != 0;
    bool loss = false;
    if (options->Layout <= 3) {
        if (indexed) {
            loss = VPixelFormatIndexBits(format) > layout.Bits;
        } else {
            loss = VPixelFormatKind(format) != 1;
        }
    } else if (options->Layout == 10 || options->Layout == 14) {
        loss = allowLoss != 0;
    }
    if (options->BottomUp > 1) {
        return VErrorFail(V_E_ARGUMENT);
    }
    *pCanSave = loss ? 0 : 1;
    return V_OK;
}

// Releases what VBmpWriteHeaders built and clears the pointers, so that the structure does not
// keep addresses of freed memory. The structure itself belongs to the caller. A state that is
// still all zeros is accepted, as VBmpSaveImageEx relies on after a failed start.
void VBmpWriteStateFree(VBmpWriteState* state) {
    if (state == nullptr) {
        return;
    }
    VPixelConversionFree(state->Conversion);
    VFree(state->RowBuffer);
    VFree(state->Palette);
    state->Conversion = nullptr;
    state->RowBuffer = nullptr;
    state->Palette = nullptr;
}

namespace {

// Writes the file header, the information header, the masks and the palette, in that order. The
// number of bytes has to agree with DataOffset as PrepareWrite worked it out, because readers find
// the pixels by that field.
VResult WriteHeaderBytes(VBinaryWriter* w, const VImage* image, const VBmpSaveOptions* options,
                         const LayoutInfo& layout, const VBmpWriteState& s,
                         uint32_t writeInformationHeader, uint32_t writeFileHeader) {
    if (writeFileHeader != 0) {
        V_BMP_TRY(VBinaryWriterWriteByte(w, 'B'));
        V_BMP_TRY(VBinaryWriterWriteByte(w, 'M'));
        V_BMP_TRY(VBinaryWriterWriteUInt32(w, s.DataOffset + s.ImageSize));
        V_BMP_TRY(VBinaryWriterWriteUInt16(w, 0));
        V_BMP_TRY(VBinaryWriterWriteUInt16(w, 0));
        V_BMP_TRY(VBinaryWriterWriteUInt32(w, s.DataOffset));
    }
    if (writeInformationHeader == 0) {
        return V_OK;
    }
    const int32_t height = static_cast<int32_t>(s.Height);
    V_BMP_TRY(VBinaryWriterWriteUInt32(w, layout.HeaderSize));
    V_BMP_TRY(VBinaryWriterWriteInt32(w, static_cast<int32_t>(s.Width)));
    // A negative height marks rows stored from the top. VBmpCanSaveImage has limited the height to
    // 31 bits, so the negation cannot overflow.
    V_BMP_TRY(VBinaryWriterWriteInt32(w, options->BottomUp != 0 ? height : -height));
    V_BMP_TRY(VBinaryWriterWriteUInt16(w, 1));
    V_BMP_TRY(VBinaryWriterWriteUInt16(w, static_cast<uint16_t>(layout.Bits)));
    V_BMP_TRY(VBinaryWriterWriteUInt32(w, layout.Compression));
    // The image size may be left at 0 for the uncompressed and bit-field kinds, the two that the
    // layouts use; Load derives it from the dimensions.
    V_BMP_TRY(VBinaryWriterWriteUInt32(w, 0));
    V_BMP_TRY(VBinaryWriterWriteInt32(
        w, static_cast<int32_t>(VBmpDpiToPixelsPerMetre(image->HorzResolution))));
    V_BMP_TRY(VBinaryWriterWriteInt32(
        w, static_cast<int32_t>(VBmpDpiToPixelsPerMetre(image->VertResolution))));
    V_BMP_TRY(VBinaryWriterWriteUInt32(w, s.PaletteLength));
    V_BMP_TRY(VBinaryWriterWriteUInt32(w, 0));
    // Behind a 40-byte header these are 12 extra bytes, while in the 108-byte header they are part
    // of it. Both 108-byte layouts use compression 3, so their mask fields are written here as
    // well.
    if (layout.Compression == 3) {
        for (uint32_t i = 0; i < 3; ++i) {
            V_BMP_TRY(VBinaryWriterWriteUInt32(w, layout.Masks[i]));
        }
    }
    if (layout.HeaderSize == 108) {
        // Completes the longer header: 40 bytes, three masks of 4, the alpha mask, the colour
        // space tag and 12 zero words add up to 108.
        V_BMP_TRY(VBinaryWriterWriteUInt32(w, layout.Masks[3]));
        V_BMP_TRY(VBinaryWriterWriteUInt32(w, 0x57696E20u));
        for (uint32_t i = 0; i < 12; ++i) {
            V_BMP_TRY(VBinaryWriterWriteUInt32(w, 0));
        }
    }
    const uint8_t* palette = static_cast<const uint8_t*>(s.Palette);
    for (uint32_t i = 0; i < s.PaletteLength; ++i) {
        // The palette in memory is red, green, blue in 3 bytes; the file wants blue, green, red
        // and a zero.
        const uint8_t entry[4] = {palette[i * 3 + 2], palette[i * 3 + 1], palette[i * 3], 0};
        V_BMP_TRY(VBinaryWriterWrite(w, entry, 4));
    }
    return V_OK;
}

// Checks the request and works out all sizes before anything is written, so a refused image leaves
// the output untouched. The palette and the row buffer are stored in the state as they are
// allocated, and after an error the caller has to free them.
VResult PrepareWrite(const VImage* image, const VBmpSaveOptions* options, uint32_t allowLoss,
                     uint32_t stride, VBmpWriteState& s, LayoutInfo& layout,
                     uint32_t* pPaletteCopied) {
    uint32_t canSave = 0;
    V_BMP_TRY(VBmpCanSaveImage(image, options, allowLoss, &canSave));
    if (canSave == 0) {
        return VErrorFail(V_E_ARGUMENT);
    }
    GetLayout(options->Layout, &layout);
    s.BitsPerPixel = layout.Bits;
    for (uint32_t i = 0; i < 4; ++i) {
        // Missing masks get shift 0 here, not the 32 that VBmpGetMaskShift reports, so the state
        // holds no shift that would be out of range for a 32-bit value.
        if (layout.Masks[i] == 0) {
            s.MaskWidths[i] = 0;
            s.MaskShifts[i] = 0;
        } else {
            VBmpGetMaskShift(layout.Masks[i], &s.MaskWidths[i], &s.MaskShifts[i]);
        }
    }
    s.Width = image->Width;
    s.Height = image->Height;
    s.HeaderSize = layout.HeaderSize;
    const uint64_t rowBits = uint64_t{layout.Bits} * image->Width;
    uint64_t fileStride = stride;
    // A caller's own stride must hold the pixel bits of a row but is not required to be a multiple
    // of 4. Zero asks for the usual padding, as VBmpSaveImageEx does.
    if (stride != 0) {
        if (uint64_t{stride} * 8 < rowBits) {
            return VErrorFail(V_E_ARGUMENT);
        }
    } else {
        fileStride = (rowBits + 31) / 32 * 4;
    }
    const uint64_t imageSize = fileStride * image->Height;
    V_BMP_TRY(VConvertPalette(layout.Intermediate, nullptr, nullptr, nullptr, 0, image->PixelFormat,
                              image->MinValue, image->MaxValue, image->Palette,
                              image->PaletteLength, &s.Palette, &s.PaletteLength, pPaletteCopied));
    // The file header takes 14 bytes. An 8-bit image with 256 colours starts its pixels at 14 + 40
    // + 1024 = 1078, and a 5-6-5 image at 14 + 40 + 12 = 66. The masks are not added for the
    // 108-byte header, which already includes them.
    const uint64_t dataOffset = 14 + uint64_t{layout.HeaderSize} + uint64_t{4} * s.PaletteLength +
                                (layout.HeaderSize == 40 && layout.Compression == 3 ? 12 : 0);
    // The file size field must hold the whole file.
    if (fileStride > kMax32 || dataOffset + imageSize > kMax32) {
        return VErrorFail(V_E_ARGUMENT_OUT_OF_RANGE);
    }
    s.Stride = static_cast<uint32_t>(fileStride);
    s.ImageSize = static_cast<uint32_t>(imageSize);
    s.DataOffset = static_cast<uint32_t>(dataOffset);
    const uint64_t rowBytes = VPixelFormatRowBytes(layout.Intermediate, image->Width);
    V_BMP_TRY(VAlloc(static_cast<uint32_t>(rowBytes), reinterpret_cast<void**>(&s.RowBuffer)));
    return V_OK;
}

} // namespace

// Builds the state that VBmpWriteRows works from and writes the requested headers. On success the
// caller owns the state and must pass it to VBmpWriteStateFree; on failure everything is released
// here and *pState is not touched. The conversion is given pointers into the image, which must
// stay alive until the rows are written.
VResult VBmpWriteHeaders(const VImage* image, const VBmpSaveOptions* options, uint32_t allowLoss,
                         uint32_t stride, VBinaryWriter* writer, uint32_t writeInformationHeader,
                         uint32_t writeFileHeader, VBmpWriteState* pState) {
    VErrorClear();
    if (pState == nullptr || writer == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    VBmpWriteState s{};
    LayoutInfo layout{};
    uint32_t paletteCopied = 0;
    VResult result = PrepareWrite(image, options, allowLoss, stride, s, layout, &paletteCopied);
    if (result >= 0) {
        // The source rows from the one stored first, moving by the image's stride.
        const uint32_t planeCount = VPixelFormatPlaneCount(image->PixelFormat);
        const void* srcPlanes[V_IMAGE_MAX_PLANES] = {};
        // For bottom-up output the conversion starts at the last image row and steps backwards, so
        // VBmpWriteRows can write the rows in the order they arrive and needs to know nothing of
        // the direction.
        const int64_t srcStride = options->BottomUp != 0 ? -int64_t{image->Stride} : image->Stride;
        for (uint32_t i = 0; i < planeCount && i < V_IMAGE_MAX_PLANES; ++i) {
            const uint8_t* plane = static_cast<const uint8_t*>(image->Planes[i]);
            srcPlanes[i] = options->BottomUp != 0 && plane != nullptr
                               ? plane + uint64_t{image->Stride} * (image->Height - 1)
                               : plane;
        }
        // The destination stride passed below is 0, so each converted row lands in the same buffer
        // and replaces the one before it.
        void* dstPlanes[1] = {s.RowBuffer};
        result = VPixelConversionCreate(
            layout.Intermediate, nullptr, nullptr, s.Palette, s.PaletteLength, dstPlanes, 0,
            image->PixelFormat, image->MinValue, image->MaxValue, image->Palette,
            image->PaletteLength, srcPlanes, srcStride, image->Width, paletteCopied, &s.Conversion);
    }
    if (result >= 0) {
        result = WriteHeaderBytes(writer, image, options, layout, s, writeInformationHeader,
                                  writeFileHeader);
    }
    if (result < 0) {
        VBmpWriteStateFree(&s);
        return result;
    }
    *pState = s;
    return V_OK;
}

// Converts, packs and writes one row at a time. The conversion must be fresh from VBmpWriteHeaders
// and rowBuffer must be the buffer it was created with, since the only link between the two is
// that memory. The stride has to be large enough for the packed pixels.
VResult VBmpWriteRows(uint32_t bitsPerPixel, const uint32_t maskWidths[4],
                      const uint32_t maskShifts[4], uint32_t width, uint32_t height,
                      uint32_t stride, const uint8_t* rowBuffer, VPixelConversionData* conversion,
                      uint32_t alphaAsIs, VBinaryWriter* writer) {
    VErrorClear();
    if (maskWidths == nullptr || maskShifts == nullptr || rowBuffer == nullptr ||
        conversion == nullptr || writer == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    uint8_t* out = nullptr;
    // The buffer comes zeroed and the loops fill only the pixel bytes, so the padding at the end
    // of each row is written as zeros and not as leftover memory.
    VResult result = VCAlloc(stride, reinterpret_cast<void**>(&out));
    if (result < 0) {
        return result;
    }
    const uint32_t channels = maskWidths[3] != 0 ? 4 : 3;
    const uint64_t indexBytes = (uint64_t{bitsPerPixel} * width + 7) / 8;
    for (uint32_t y = 0; y < height && result >= 0; ++y) {
        // Each run fills rowBuffer with the next source row, so it has to happen exactly once per
        // row and before the row is packed.
        result = VPixelConversionRun(conversion);
        if (result < 0) {
            break;
        }
        if (bitsPerPixel <= 8) {
            std::memcpy(out, rowBuffer, static_cast<size_t>(indexBytes));
        } else if (bitsPerPixel == 24) {
            for (uint64_t x = 0; x < width; ++x) {
                out[x * 3] = rowBuffer[x * 3 + 2];
                out[x * 3 + 1] = rowBuffer[x * 3 + 1];
                out[x * 3 + 2] = rowBuffer[x * 3];
            }
        } else {
            const uint32_t bytes = bitsPerPixel / 8;
            for (uint64_t x = 0; x < width; ++x) {
                const uint8_t* p = rowBuffer + x * channels;
                uint32_t v = 0;
                for (uint32_t c = 0; c < 3; ++c) {
                    // Keeps the top bits of each 8-bit sample and moves them into place. For
                    // 5-6-5, the colour 200, 100, 50 becomes 25, 25 and 6, which combine to
                    // 0xCB26. Mask widths must not exceed 8, or the shift count would go negative;
                    // the masks in the layout table keep to that.
                    v |= (uint32_t{p[c]} >> (8 - maskWidths[c])) << maskShifts[c];
                }
                if (maskWidths[3] != 0) {
                    // Unless the caller wants it as is, the fourth sample is inverted to match the
                    // file, where the largest value is opaque. With a 1-bit alpha, a sample of 127
                    // gives 128 and sets the bit, while 128 gives 127 and leaves it clear.
                    const uint32_t a = alphaAsIs != 0 ? p[3] : 255u - p[3];
                    v |= (a >> (8 - maskWidths[3])) << maskShifts[3];
                }
                for (uint32_t b = 0; b < bytes; ++b) {
                    // Bytes go out from the lowest up, so 0xCB26 is stored as 26 CB on any host.
                    out[x * bytes + b] = static_cast<uint8_t>(v >> (8 * b));
                }
            }
        }
        result = VBinaryWriterWrite(writer, out, stride);
    }
    VFree(out);
    return result;
}

VResult VBmpSaveImageEx(const VImage* image, const VBmpSaveOptions* options, VStream* stream) {
    VErrorClear();
    if (stream == nullptr) {
        return VErrorFail(V_E_ARGUMENT_NULL);
    }
    VBinaryWriter* writer = nullptr;
    VResult result = VBinaryWriterCreate(stream, 0, 0, &writer);
    if (result < 0) {
        return result;
    }
    // The state starts as zeros because it is freed below even when VBmpWriteHeaders fails and
    // leaves it unset.
    VBmpWriteState state{};
    result = VBmpWriteHeaders(image, options, 0, 0, writer, 1, 1, &state);
    if (result >= 0) {
        result =
            VBmpWriteRows(state.BitsPerPixel, state.MaskWidths, state.MaskShifts, state.Width,
                          state.Height, state.Stride, state.RowBuffer, state.Conversion, 0, writer);
    }
    VBmpWriteStateFree(&state);
    VBinaryWriterFree(writer);
    return result;
}

VResult VBmpSaveImage(const VImage* image, VStream* stream) {
    VErrorClear();
    VBmpSaveOptions options{0, 1};
    // The layout is chosen from the image's format and replaces the 0 set above, which GetLayout
    // would refuse. A null image is already rejected by this call.
    const VResult result = VBmpGetDefaultLayout(image, 0, &options.Layout);
    if (result < 0) {
        return result;
    }
    return VBmpSaveImageEx(image, &options, stream);
}

VResult VBmpFormatWrite(const VImage* image, VStream* stream) {
    return VBmpSaveImage(image, stream);
}

// The entry through which this format is offered: its names and file patterns, and the adapters
// that read and write an image with default settings.
const VImageFormat VBmpFormat = {
    u"BMP", u"bmp", u"*.bmp;*.dib", nullptr, nullptr, VBmpFormatRead, VBmpFormatWrite, nullptr,
};
