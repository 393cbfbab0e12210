/*
 * Draws through a QPainter lent to the device context and decodes device-independent bitmaps into
 * QImages. CreateFromDib turns a header, palette and pixel rows into the image a CBitmap keeps;
 * that bitmap is selected into a memory context, and StretchBlt on a painting context reads it
 * from there. Selected pens, brushes and bitmaps are held by pointer and not owned, so they must
 * outlive their selection. A context without a painter still tracks colours, selections and the
 * current position, but draws nothing.
 */
#include "demo/framework/Gdi.h"

#include "demo/framework/QtBridge.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstring>

namespace {

// Puts the value together low byte first, so neither the host's byte order nor the header's
// alignment matters. The casts come before the shifts because a promoted int would have a high top
// byte shifted into its sign bit.
uint32_t Read32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

uint16_t Read16(const uint8_t* bytes) {
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

// SelectStockObject hands out the address of this brush and the white one, so both are shared
// between contexts and live as long as the program.
CBrush g_hollowBrush = [] {
    CBrush brush;
    brush.m_bHollow = true;
    return brush;
}();
CBrush g_whiteBrush{RGB(255, 255, 255)};

} // namespace

struct CBitmap::Impl {
    QImage image;
};

CBitmap::CBitmap() : m_impl(std::make_unique<Impl>()) {}
CBitmap::~CBitmap() = default;

void CBitmap::DeleteObject() {
    m_impl->image = QImage();
}
bool CBitmap::IsCreated() const {
    return !m_impl->image.isNull();
}
int CBitmap::GetWidth() const {
    return m_impl->image.width();
}
int CBitmap::GetHeight() const {
    return m_impl->image.height();
}
// Points at the member inside Impl, so the address stays the same when DeleteObject or
// CreateFromDib replaces the image; it ends with the bitmap.
const void* CBitmap::Image() const {
    return &m_impl->image;
}

bool CBitmap::CreateFromDib(const void* info, size_t infoSize, const void* bits, size_t bitsSize) {
    // The old image goes first, so a failure further down leaves the bitmap not created instead of
    // showing the previous picture.
    DeleteObject();
    const auto* header = static_cast<const uint8_t*>(info);
    // BITMAPINFOHEADER: size 0, width 4, height 8 (negative: top-down), planes 12,
    // bit count 14, compression 16, ..., colours used 32.
    if (header == nullptr || bits == nullptr || infoSize < 40) {
        return false;
    }
    const uint32_t headerSize = Read32(header);
    // The palette is located from this size field, so it must lie within the bytes supplied.
    if (headerSize < 40 || headerSize > infoSize) {
        return false;
    }
    const auto width = static_cast<int32_t>(Read32(header + 4));
    const auto signedHeight = static_cast<int32_t>(Read32(header + 8));
    const unsigned bitCount = Read16(header + 14);
    const uint32_t compression = Read32(header + 16);
    uint32_t coloursUsed = Read32(header + 32);
    // INT32_MIN is refused because its negation below does not fit in an int.
    if (width <= 0 || signedHeight == 0 || signedHeight == INT32_MIN || width > 65535) {
        return false;
    }
    const bool topDown = signedHeight < 0;
    const int height = topDown ? -signedHeight : signedHeight;
    if (height > 65535) {
        return false;
    }
    size_t paletteOffset = headerSize;
    if (headerSize == 40 && compression == 3) {
        paletteOffset += 12; // the three bit-field masks
    }
    // Rows are padded to whole 32-bit words: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32
    // gives 4 words, so 16 bytes. The limits on width and height keep these products well within
    // 64 bits.
    const uint64_t stride = (static_cast<uint64_t>(width) * bitCount + 31) / 32 * 4;
    if (stride * static_cast<uint64_t>(height) > bitsSize) {
        return false;
    }
    const auto* pixels = static_cast<const uint8_t*>(bits);
    QImage image;
    if (bitCount == 1 || bitCount == 4 || bitCount == 8) {
        const uint32_t maxColours = 1u << bitCount;
        // Zero stands for a full palette, and a larger count is cut to what the bit depth can
        // address.
        if (coloursUsed == 0 || coloursUsed > maxColours) {
            coloursUsed = maxColours;
        }
        if (paletteOffset + 4ull * coloursUsed > infoSize) {
            return false;
        }
        QList<QRgb> table;
        for (uint32_t i = 0; i < coloursUsed; ++i) {
            const uint8_t* entry = header + paletteOffset + 4 * i; // blue, green, red, 0
            table.push_back(qRgb(entry[2], entry[1], entry[0]));
        }
        image = QImage(width, height, QImage::Format_Indexed8);
        image.setColorTable(table);
        for (int y = 0; y < height; ++y) {
            // Bottom-up bitmaps store the last row first: with a height of 10, output row 0 reads
            // stored row 9.
            const uint8_t* row =
                pixels + stride * static_cast<uint64_t>(topDown ? y : height - 1 - y);
            uchar* out = image.scanLine(y);
            for (int x = 0; x < width; ++x) {
                const unsigned bit = static_cast<unsigned>(x) * bitCount;
                // The leftmost pixel sits in the highest bits of its byte. At 4 bits per pixel, x
                // = 3 starts at bit 12, which is byte 1 with a shift of 8 - 4 - 4 = 0, the low
                // half.
                const unsigned shift = 8 - bitCount - bit % 8;
                unsigned index = static_cast<unsigned>(row[bit / 8] >> shift) & (maxColours - 1);
                // With a short palette a pixel can name an entry past its end; it then takes the
                // last one. With 10 colours, index 13 becomes 9.
                out[x] = static_cast<uchar>(std::min(index, coloursUsed - 1));
            }
        }
    } else if (bitCount == 24 || bitCount == 32) {
        image = QImage(width, height, QImage::Format_RGB32);
        const unsigned step = bitCount / 8;
        for (int y = 0; y < height; ++y) {
            const uint8_t* row =
                pixels + stride * static_cast<uint64_t>(topDown ? y : height - 1 - y);
            auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < width; ++x) {
                const uint8_t* p = row + static_cast<size_t>(x) * step;
                // Stored order is blue, green, red. The fourth byte of a 32-bit pixel is ignored
                // and the result is opaque.
                out[x] = qRgb(p[2], p[1], p[0]);
            }
        }
    } else {
        return false;
    }
    m_impl->image = std::move(image);
    return true;
}

CDC::CDC() = default;
CDC::~CDC() = default;

bool CDC::CreateCompatibleDC(CDC* /*other*/) {
    m_pPainter = nullptr;
    m_pBitmap = nullptr;
    return true;
}

void CDC::DeleteDC() {
    m_pBitmap = nullptr;
}

// The painter is borrowed and must stay alive while the context draws. The clip is not set on the
// painter; it only serves GetClipBox and the trimming in StretchBlt.
void CDC::AttachPainter(void* painter, const CRect& clip) {
    m_pPainter = painter;
    m_clip = clip;
}

COLORREF CDC::SetBkColor(COLORREF colour) {
    // The swap leaves the former colour in the parameter, which is then returned.
    std::swap(colour, m_crBackground);
    return colour;
}

COLORREF CDC::SetTextColor(COLORREF colour) {
    std::swap(colour, m_crText);
    return colour;
}

void CDC::GetClipBox(CRect* rect) const {
    *rect = m_clip;
}

void CDC::FillSolidRect(const CRect& rect, COLORREF colour) {
    if (auto* painter = static_cast<QPainter*>(m_pPainter)) {
        painter->fillRect(QRect(rect.left, rect.top, rect.Width(), rect.Height()),
                          ToQColor(colour));
    }
}

CPen* CDC::SelectObject(CPen* pen) {
    CPen* previous = m_pPen;
    // Null goes back to the context's own pen, so m_pPen is never null and drawing can use it
    // unchecked. Brushes follow the same rule.
    m_pPen = pen != nullptr ? pen : &m_defaultPen;
    return previous;
}

CBrush* CDC::SelectObject(CBrush* brush) {
    CBrush* previous = m_pBrush;
    m_pBrush = brush != nullptr ? brush : &m_defaultBrush;
    return previous;
}

CBitmap* CDC::SelectObject(CBitmap* bitmap) {
    CBitmap* previous = m_pBitmap;
    // Null is kept here and means that no bitmap is selected; StretchBlt refuses such a source.
    m_pBitmap = bitmap;
    return previous;
}

CBrush* CDC::SelectStockObject(int object) {
    return SelectObject(object == HOLLOW_BRUSH ? &g_hollowBrush : &g_whiteBrush);
}

void CDC::Ellipse(int left, int top, int right, int bottom) {
    auto* painter = static_cast<QPainter*>(m_pPainter);
    if (painter == nullptr || right - left < 1 || bottom - top < 1) {
        return;
    }
    QPen pen(ToQColor(m_pPen->m_cr));
    pen.setWidth(std::max(1, m_pPen->m_nWidth));
    painter->setPen(pen);
    if (m_pBrush->m_bHollow) {
        painter->setBrush(Qt::NoBrush);
    } else {
        painter->setBrush(ToQColor(m_pBrush->m_cr));
    }
    // Right and bottom are outside the ellipse; Qt's outline covers x..x+w.
    painter->drawEllipse(QRect(left, top, right - left - 1, bottom - top - 1));
}

void CDC::MoveTo(int x, int y) {
    m_position = CPoint{x, y};
}

void CDC::LineTo(int x, int y) {
    if (auto* painter = static_cast<QPainter*>(m_pPainter)) {
        QPen pen(ToQColor(m_pPen->m_cr));
        pen.setWidth(std::max(1, m_pPen->m_nWidth));
        painter->setPen(pen);
        painter->drawLine(m_position.x, m_position.y, x, y);
    }
    // The position advances even without a painter, so the next LineTo continues from this end.
    m_position = CPoint{x, y};
}

bool CDC::StretchBlt(int x, int y, int width, int height, CDC* source, int sourceX, int sourceY,
                     int sourceWidth, int sourceHeight, unsigned /*rop*/) {
    auto* painter = static_cast<QPainter*>(m_pPainter);
    if (painter == nullptr || source == nullptr || source->m_pBitmap == nullptr ||
        !source->m_pBitmap->IsCreated() || width <= 0 || height <= 0 || sourceWidth <= 0 ||
        sourceHeight <= 0) {
        return false;
    }
    const auto* image = static_cast<const QImage*>(source->m_pBitmap->Image());
    // Only the visible part: a large zoom makes destinations of many thousand pixels.
    const int64_t left = std::max<int64_t>(x, m_clip.left);
    const int64_t top = std::max<int64_t>(y, m_clip.top);
    // Added in 64 bits because x + width can exceed an int at a large zoom.
    const int64_t right = std::min<int64_t>(static_cast<int64_t>(x) + width, m_clip.right);
    const int64_t bottom = std::min<int64_t>(static_cast<int64_t>(y) + height, m_clip.bottom);
    // A destination wholly outside the clip box is a success with nothing to draw.
    if (left >= right || top >= bottom) {
        return true;
    }
    const double scaleX = static_cast<double>(sourceWidth) / width;
    const double scaleY = static_cast<double>(sourceHeight) / height;
    const QRectF target(static_cast<double>(left), static_cast<double>(top),
                        static_cast<double>(right - left), static_cast<double>(bottom - top));
    // The source is trimmed in the same proportion as the target, in fractions of a pixel, so the
    // picture stays in place. With 100 source pixels over a width of 1000 at x = -200 and a clip
    // starting at 0, scaleX is 0.1 and reading starts at sourceX + 20.
    const QRectF from(sourceX + static_cast<double>(left - x) * scaleX,
                      sourceY + static_cast<double>(top - y) * scaleY,
                      static_cast<double>(right - left) * scaleX,
                      static_cast<double>(bottom - top) * scaleY);
    painter->drawImage(target, *image, from);
    return true;
}
