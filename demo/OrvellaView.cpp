/*
 * Paints the document's one or two images with their minutiae, reading what it shows from the
 * document at each paint. A document update reaches OnUpdate, which sets the scroll extent from
 * TotalSize and repaints at once. OnDraw then works out the same sizes again, shifted by the
 * scroll position, and passes each side to DrawImage and DrawFeatures. TotalSize and OnDraw must
 * keep using the same scale and gap, or part of the right image could not be scrolled into view.
 */
#include "demo/OrvellaView.h"

#include "demo/OrvellaDoc.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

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

} // namespace

// The cast holds only while the view is attached to a COrvellaDoc. A null document stays null, and
// both TotalSize and OnDraw test for it.
COrvellaDoc* COrvellaView::GetDocument() const {
    return static_cast<COrvellaDoc*>(CScrollView::GetDocument());
}

// At zoom 70 a 500 dpi image is drawn at 70 percent and a 250 dpi one at 140. The fraction is
// dropped, so 300 dpi gives 116.
int COrvellaView::Scale(int zoom, int dpi) {
    // A side without a resolution is drawn as 500 dpi rather than divided by 0.
    return dpi > 0 ? zoom * 500 / dpi : zoom;
}

CSize COrvellaView::ScaledSize(HVImage image, int scale) {
    // Multiplied in 64 bits, since width times scale can exceed an int before the division by 100.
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
    // The gap is counted even when there is no right image.
    return CSize{left.cx + right.cx + kGap, std::max(left.cy, right.cy)};
}

// The lower limit keeps the pen visible: zoom 70 gives 0.7, rounded to 1, and zoom 10 gives 0.1,
// raised from 0 to 1.
int COrvellaView::PenWidth(int zoom) {
    return std::max(1, Round(zoom * 0.01));
}
int COrvellaView::Radius(int zoom) {
    return std::max(1, Round(3 * zoom * 0.01));
}
// Has no lower limit, unlike the pen and the radius: zoom 70 gives 7 pixels, and below zoom 10 the
// length is 0.
int COrvellaView::StrokeLength(int zoom) {
    return 10 * zoom / 100;
}

// As y grows downwards in MM_TEXT, directions turn clockwise on the screen: 0 points right and 64,
// a quarter turn, gives (0, length), straight down.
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
    // No erase is requested because OnDraw fills the clip box with the background colour itself.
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
    // A side without a record is drawn even with the binary image switched off, as it has no
    // minutiae to show instead.
    if (document->m_bShowBinaryImage != 0 || leftFeatures == nullptr) {
        DrawImage(dc, x0, y0, leftFeatures != nullptr, leftScale, left);
    }
    // Taken from the left image's size even if that image is not drawn, so the right side does not
    // move when the switch changes.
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
    // Converted afresh at each paint: the ramp view over the image's pixels, its display
    // bitmap, then the view goes (it must not outlive the image).
    HVImage view = nullptr;
    if (VImageToPalettedRamp(image, hasRecord ? kInkGreen : kInkBlack, kPaper, &view) != 0) {
        return;
    }
    HVBitmap hBitmap = nullptr;
    const VResult made = VImageToHBitmap(view, &hBitmap);
    // Freed before the result is tested, so that a failed conversion releases it too.
    VImageFree(view);
    if (made != 0) {
        return;
    }
    VBitmapInfo info{};
    CBitmap bitmap;
    if (VBitmapGetInfo(hBitmap, &info) == 0) {
        // A DIB stored top-down has a negative height, hence the absolute value in the byte count.
        const size_t bitsSize = static_cast<size_t>(info.Stride) *
                                static_cast<size_t>(std::abs(static_cast<int64_t>(info.Height)));
        bitmap.CreateFromDib(info.Header, info.HeaderLength, info.Bits, bitsSize);
    }
    if (bitmap.IsCreated()) {
        CDC memory;
        memory.CreateCompatibleDC(dc);
        CBitmap* previous = memory.SelectObject(&bitmap);
        const CSize size = ScaledSize(image, scale);
        dc->StretchBlt(x, y, size.cx, size.cy, &memory, 0, 0, static_cast<int>(Width(image)),
                       static_cast<int>(Height(image)), SRCCOPY);
        // GDI does not delete a bitmap that is still selected into a device context, so the
        // previous one goes back first.
        memory.SelectObject(previous);
        memory.DeleteDC();
        bitmap.DeleteObject();
    }
    VBitmapFree(hBitmap);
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
        // Uses zoom rather than the side's Scale, so marks line up with the image only if the
        // record's coordinates are in 500 dpi units.
        const int px = x + minutia.X * zoom / 100;
        const int py = y + minutia.Y * zoom / 100;
        // GDI leaves out the right and bottom edges, so the added 1 keeps the circle centred:
        // radius 2 spans 5 pixels.
        dc->Ellipse(px - r, py - r, px + r + 1, py + r + 1);
        const CPoint end = StrokeEnd(length, minutia.Direction);
        dc->MoveTo(px, py);
        dc->LineTo(px + end.x, py + end.y);
    }
    // The pen must be deselected before its destructor runs at the end of this function.
    dc->SelectObject(previousPen);
    dc->SelectObject(previousBrush);
}
