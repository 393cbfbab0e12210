// The image view: the document's left and right images side by side at one physical scale,
// each with the minutiae of its record drawn over it as red circles with direction strokes.
#pragma once

#include "demo/framework/Gdi.h"
#include "demo/framework/Wnd.h"

#include <orvella/VImages.h>
#include <orvella/VRecords.h>

class COrvellaDoc;

class COrvellaView : public CScrollView {
  public:
    COrvellaDoc* GetDocument() const;
    void OnInitialUpdate() override;
    void OnUpdate(CView* sender, long hint, void* hintObject) override;
    void OnDraw(CDC* dc) override;

    // The display scale in percent of an image of dpi at zoom: zoom * 500 / dpi.
    static int Scale(int zoom, int dpi);
    // An image's size drawn at scale.
    static CSize ScaledSize(HVImage image, int scale);
    // The scroll extent: the two scaled images side by side with a gap of 3 pixels.
    static CSize TotalSize(const COrvellaDoc* document);
    // The minutia marks at zoom: pen width, circle radius and stroke length.
    static int PenWidth(int zoom);
    static int Radius(int zoom);
    static int StrokeLength(int zoom);
    // The offset of a direction stroke's end for length L and a direction in 256 steps.
    static CPoint StrokeEnd(int length, int direction);

  private:
    void DrawImage(CDC* dc, int x, int y, bool hasRecord, int scale, HVImage image);
    void DrawFeatures(CDC* dc, int x, int y, VRecord* record, const COrvellaDoc* document,
                      int zoom);
};
