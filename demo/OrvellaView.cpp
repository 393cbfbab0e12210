#include "demo/OrvellaView.h"

#include "demo/OrvellaDoc.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr COLORREF kInkBlack = RGB(0, 0, 0);
constexpr COLORREF kInkGreen = RGB(0, 234, 0);
constexpr COLORREF kPaper = RGB(255, 255, 255);
constexpr COLORREF kMinutia = RGB(255, 0, 0);
constexpr int kGap = 3;

// Half away from zero.
int Round(double value) {
    return static_cast<int>(value >= 0 ? value + 0.5 : value - 0.5);
}

uint32_t Width(HVImage image) {
    uint32_t width = 0;
    VImageGetWidth(image, &width);
    return width;
}

uint32_t Height(HVImage image) {
    uint32_t height = 0;
    VImageGetHeight(image, &height);
    return height;
}

// The image as a device-independent bitmap of 8-bit indexes whose palette runs from ink at
// the image's darkest value to paper at its brightest.
bool MakeRampBitmap(HVImage image, COLORREF ink, CBitmap* bitmap) {
    VPixelFormat format = 0;
    void* pixels = nullptr;
    uint32_t stride = 0;
    if (VImageGetPixelFormat(image, &format) != 0 || format != 0x301001 ||
        VImageGetPixels(image, &pixels) != 0 || VImageGetStride(image, &stride) != 0) {
        return false;
    }
    uint8_t minimum = 0;
    uint8_t maximum = 255;
    VImageGetMinValue(image, &minimum);
    VImageGetMaxValue(image, &maximum);
    const uint32_t width = Width(image);
    const uint32_t height = Height(image);
    // BITMAPINFOHEADER (40 bytes) and 256 palette entries of blue, green, red, 0.
    std::vector<uint8_t> info(40 + 256 * 4, 0);
    auto put32 = [&info](size_t offset, uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            info[offset + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
        }
    };
    put32(0, 40);
    put32(4, width);
    put32(8, height);
    info[12] = 1;
    info[14] = 8;
    put32(32, 256);
    const COLORREF from = minimum <= maximum ? ink : kPaper;
    const COLORREF to = minimum <= maximum ? kPaper : ink;
    for (int i = 0; i < 256; ++i) {
        auto mix = [i](unsigned a, unsigned b) {
            return static_cast<uint8_t>(
                (a * static_cast<unsigned>(255 - i) + b * static_cast<unsigned>(i) + 127) / 255);
        };
        uint8_t* entry = &info[40 + 4 * static_cast<size_t>(i)];
        entry[0] = mix(GetBValue(from), GetBValue(to));
        entry[1] = mix(GetGValue(from), GetGValue(to));
        entry[2] = mix(GetRValue(from), GetRValue(to));
    }
    const size_t rowBytes = (static_cast<size_t>(width) + 3) / 4 * 4;
    std::vector<uint8_t> bits(rowBytes * height, 0);
    const auto* source = static_cast<const uint8_t*>(pixels);
    for (uint32_t y = 0; y < height; ++y) {
        std::copy_n(source + static_cast<size_t>(y) * stride, width,
                    bits.begin() + static_cast<ptrdiff_t>(rowBytes * (height - 1 - y)));
    }
    return bitmap->CreateFromDib(info.data(), info.size(), bits.data(), bits.size());
}

} // namespace

COrvellaDoc* COrvellaView::GetDocument() const {
    return static_cast<COrvellaDoc*>(CScrollView::GetDocument());
}

int COrvellaView::Scale(int zoom, int dpi) {
    // A side without a resolution is drawn as 500 dpi rather than divided by 0.
    return dpi > 0 ? zoom * 500 / dpi : zoom;
}

CSize COrvellaView::ScaledSize(HVImage image, int scale) {
    const int64_t width = static_cast<int64_t>(Width(image)) * scale / 100;
    const int64_t height = static_cast<int64_t>(Height(image)) * scale / 100;
    return CSize{static_cast<int>(width), static_cast<int>(height)};
}

CSize COrvellaView::TotalSize(const COrvellaDoc* document) {
    if (document == nullptr || document->GetLeftImage() == nullptr) {
        return CSize{1, 1};
    }
    const int zoom = document->GetZoom();
    const CSize left = ScaledSize(document->GetLeftImage(), Scale(zoom, document->m_nLeftDpi));
    CSize right{0, 0};
    if (document->GetRightImage() != nullptr) {
        right = ScaledSize(document->GetRightImage(), Scale(zoom, document->m_nRightDpi));
    }
    return CSize{left.cx + right.cx + kGap, std::max(left.cy, right.cy)};
}

int COrvellaView::PenWidth(int zoom) {
    return std::max(1, Round(zoom * 0.01));
}
int COrvellaView::Radius(int zoom) {
    return std::max(1, Round(3 * zoom * 0.01));
}
int COrvellaView::StrokeLength(int zoom) {
    return 10 * zoom / 100;
}

CPoint COrvellaView::StrokeEnd(int length, int direction) {
    const double angle = direction * 0.02454369260617026; // 2 pi / 256
    return CPoint{Round(length * std::cos(angle)), Round(length * std::sin(angle))};
}

void COrvellaView::OnInitialUpdate() {
    CScrollView::OnInitialUpdate();
    SetScrollSizes(MM_TEXT, CSize{100, 100});
}

void COrvellaView::OnUpdate(CView*, long, void*) {
    SetScrollSizes(MM_TEXT, TotalSize(GetDocument()));
    Invalidate(false);
    UpdateWindow();
}

void COrvellaView::OnDraw(CDC* dc) {
    CRect client;
    dc->GetClipBox(&client);
    dc->FillSolidRect(client, dc->GetBkColor());
    const COrvellaDoc* document = GetDocument();
    if (document == nullptr) {
        return;
    }
    const CPoint position = GetScrollPosition();
    const int x0 = -position.x;
    const int y0 = -position.y;
    HVImage left = document->GetLeftImage();
    if (left == nullptr) {
        return;
    }
    const int zoom = document->GetZoom();
    const int leftScale = Scale(zoom, document->m_nLeftDpi);
    VRecord* leftFeatures = document->GetLeftFeatures();
    if (document->m_bShowBinaryImage != 0 || leftFeatures == nullptr) {
        DrawImage(dc, x0, y0, leftFeatures != nullptr, leftScale, left);
    }
    const int xr = x0 + ScaledSize(left, leftScale).cx + kGap;
    HVImage right = document->GetRightImage();
    VRecord* rightFeatures = document->GetRightFeatures();
    if (right != nullptr && (document->m_bShowBinaryImage != 0 || rightFeatures == nullptr)) {
        DrawImage(dc, xr, y0, rightFeatures != nullptr, Scale(zoom, document->m_nRightDpi), right);
    }
    if (leftFeatures != nullptr) {
        DrawFeatures(dc, x0, y0, leftFeatures, document, zoom);
    }
    if (rightFeatures != nullptr) {
        DrawFeatures(dc, xr, y0, rightFeatures, document, zoom);
    }
}

void COrvellaView::DrawImage(CDC* dc, int x, int y, bool hasRecord, int scale, HVImage image) {
    // Converted afresh at each paint; nothing is kept between paints.
    CBitmap bitmap;
    if (!MakeRampBitmap(image, hasRecord ? kInkGreen : kInkBlack, &bitmap)) {
        return;
    }
    CDC memory;
    memory.CreateCompatibleDC(dc);
    CBitmap* previous = memory.SelectObject(&bitmap);
    const CSize size = ScaledSize(image, scale);
    dc->StretchBlt(x, y, size.cx, size.cy, &memory, 0, 0, static_cast<int>(Width(image)),
                   static_cast<int>(Height(image)), SRCCOPY);
    memory.SelectObject(previous);
    memory.DeleteDC();
    bitmap.DeleteObject();
}

void COrvellaView::DrawFeatures(CDC* dc, int x, int y, VRecord* record, const COrvellaDoc* document,
                                int zoom) {
    CBrush* previousBrush = dc->SelectStockObject(HOLLOW_BRUSH);
    if (document->m_bShowFeatures == 0) {
        dc->SelectObject(previousBrush);
        return;
    }
    CPen pen(PS_SOLID, PenWidth(zoom), kMinutia);
    CPen* previousPen = dc->SelectObject(&pen);
    const int r = Radius(zoom);
    const int length = StrokeLength(zoom);
    uint32_t count = 0;
    VRecordGetMinutiaCount(record, &count);
    for (uint32_t i = 0; i < count; ++i) {
        VMinutia minutia{};
        if (VRecordGetMinutia(record, static_cast<int32_t>(i), &minutia) != 0) {
            continue;
        }
        const int px = x + minutia.X * zoom / 100;
        const int py = y + minutia.Y * zoom / 100;
        dc->Ellipse(px - r, py - r, px + r + 1, py + r + 1);
        const CPoint end = StrokeEnd(length, minutia.Direction);
        dc->MoveTo(px, py);
        dc->LineTo(px + end.x, py + end.y);
    }
    dc->SelectObject(previousPen);
    dc->SelectObject(previousBrush);
}
