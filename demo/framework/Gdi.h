// Drawing through a device context: fills, pens, brushes, ellipses, lines and stretching a
// device-independent bitmap, in device pixels. A bitmap is selected into a memory context and
// stretched from there, as on the handheld.
#pragma once

#include "demo/framework/Afx.h"

#include <cstddef>
#include <memory>

constexpr int PS_SOLID = 0;
constexpr int HOLLOW_BRUSH = 5;
constexpr int WHITE_BRUSH = 0;
constexpr unsigned SRCCOPY = 0x00CC0020;

class CPen {
  public:
    CPen(int style, int width, COLORREF colour) : m_nStyle(style), m_nWidth(width), m_cr(colour) {}
    int m_nStyle;
    int m_nWidth;
    COLORREF m_cr;
};

class CBrush {
  public:
    CBrush() = default;
    explicit CBrush(COLORREF colour) { CreateSolidBrush(colour); }
    bool CreateSolidBrush(COLORREF colour) {
        m_cr = colour;
        m_bHollow = false;
        m_bCreated = true;
        return true;
    }
    void DeleteObject() { m_bCreated = false; }
    bool IsCreated() const { return m_bCreated; }
    COLORREF m_cr = RGB(255, 255, 255);
    bool m_bHollow = false;

  private:
    bool m_bCreated = false;
};

// A bitmap held in the framework's own pixel form.
class CBitmap {
  public:
    CBitmap();
    ~CBitmap();
    CBitmap(const CBitmap&) = delete;
    CBitmap& operator=(const CBitmap&) = delete;
    // Makes the bitmap from a device-independent bitmap: the information header (40 bytes or
    // longer) with its masks and palette, and the pixel rows, bottom-up unless the height is
    // negative. Handles 1, 4 and 8 bits per pixel with a palette and 24 and 32 bits.
    bool CreateFromDib(const void* info, size_t infoSize, const void* bits, size_t bitsSize);
    void DeleteObject();
    bool IsCreated() const;
    int GetWidth() const;
    int GetHeight() const;
    // The framework's image (a QImage), for the device context.
    const void* Image() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

class CDC {
  public:
    CDC();
    ~CDC();
    CDC(const CDC&) = delete;
    CDC& operator=(const CDC&) = delete;

    // A memory context that holds a selected bitmap as the source of StretchBlt.
    bool CreateCompatibleDC(CDC* other);
    void DeleteDC();

    COLORREF GetBkColor() const { return m_crBackground; }
    COLORREF SetBkColor(COLORREF colour);
    COLORREF GetTextColor() const { return m_crText; }
    COLORREF SetTextColor(COLORREF colour);
    // The area that drawing can reach, in device pixels.
    void GetClipBox(CRect* rect) const;

    void FillSolidRect(const CRect& rect, COLORREF colour);
    CPen* SelectObject(CPen* pen);
    CBrush* SelectObject(CBrush* brush);
    CBitmap* SelectObject(CBitmap* bitmap);
    // Selects a stock brush; returns the brush selected before.
    CBrush* SelectStockObject(int object);
    // The ellipse inside (left, top)-(right, bottom), right and bottom excluded; outlined with
    // the pen, filled with the brush unless it is hollow.
    void Ellipse(int left, int top, int right, int bottom);
    void MoveTo(int x, int y);
    void LineTo(int x, int y);
    // Stretches the source context's bitmap rectangle onto (x, y, width, height); only the
    // part inside the clip box is drawn.
    bool StretchBlt(int x, int y, int width, int height, CDC* source, int sourceX, int sourceY,
                    int sourceWidth, int sourceHeight, unsigned rop);

    // Framework: draws through this painter (a QPainter) over the clip box.
    void AttachPainter(void* painter, const CRect& clip);

  private:
    void* m_pPainter = nullptr;
    CRect m_clip;
    COLORREF m_crBackground = RGB(255, 255, 255);
    COLORREF m_crText = RGB(0, 0, 0);
    CPen m_defaultPen{PS_SOLID, 1, RGB(0, 0, 0)};
    CBrush m_defaultBrush{RGB(255, 255, 255)};
    CPen* m_pPen = &m_defaultPen;
    CBrush* m_pBrush = &m_defaultBrush;
    CBitmap* m_pBitmap = nullptr;
    CPoint m_position;
};
