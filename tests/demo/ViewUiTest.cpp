/*
 * Checks how the view draws fingerprint images and their minutiae by rendering it into an image in
 * memory and reading single pixels. A test opens the whole demo, puts images, resolutions and
 * records straight into the document, and calls UpdateViews so that the view takes them over.
 * Image coordinates become screen coordinates through the zoom and the resolution, with 500 dpi at
 * zoom 100 giving one screen pixel per image pixel. The left image starts at x 0 and the right one
 * follows after a gap of 3 pixels, which is where the expected positions come from.
 */
#include "UiTestSupport.h"

#include "demo/OrvellaView.h"

#include <QImage>

#include <gtest/gtest.h>

namespace {

using uitest::Demo;
using uitest::GreyImage;
using uitest::RecordWith;
using uitest::TempFolder;

// The left pane of the splitter holds the view; the cast gives null if another kind of window sits
// there.
COrvellaView* ViewOf(const Demo& demo) {
    return dynamic_cast<COrvellaView*>(demo.Frame()->m_wndSplitter.GetPane(0, 0));
}

// Magenta is neither the white background nor the pure red of the marks, so a pixel the view
// failed to paint cannot pass for either.
QImage Render(const Demo& demo, int width = 400, int height = 300) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::magenta);
    ViewOf(demo)->RenderTo(&image);
    return image;
}

// Only pure red counts, so a pixel blended with its surroundings would be missed.
bool IsRed(QRgb pixel) {
    return qRed(pixel) == 255 && qGreen(pixel) == 0 && qBlue(pixel) == 0;
}

// The starting values are inverted so that the first red pixel sets all four sides. With no red
// pixel the count is 0 and the sides mean nothing.
struct Box {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
    int count = 0;
};

// The bounding box of the red pixels inside the given area.
Box RedBox(const QImage& image, int x0, int y0, int x1, int y1) {
    Box box;
    // x1 and y1 are exclusive, so two areas that share a border row do not count it twice. The
    // area has to lie within the image, as each pixel is read without a check.
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            if (IsRed(image.pixel(x, y))) {
                box.left = std::min(box.left, x);
                box.top = std::min(box.top, y);
                box.right = std::max(box.right, x);
                box.bottom = std::max(box.bottom, y);
                ++box.count;
            }
        }
    }
    return box;
}

HVImage Flat(uint32_t width, uint32_t height, uint8_t value, float dpi = 500) {
    return GreyImage(width, height, dpi, [value](uint32_t, uint32_t) { return value; });
}

// Marks grow with the zoom but stay visible at 25, where pen and radius are both 1. Scale gives
// the percentage on screen as zoom * 500 / dpi, so 100 at 250 dpi is 200.
TEST(OrvellaView, MarksScaleWithTheZoom) {
    EXPECT_EQ(COrvellaView::PenWidth(70), 1);
    EXPECT_EQ(COrvellaView::Radius(70), 2);
    EXPECT_EQ(COrvellaView::StrokeLength(70), 7);
    EXPECT_EQ(COrvellaView::PenWidth(150), 2);
    EXPECT_EQ(COrvellaView::Radius(150), 5);
    EXPECT_EQ(COrvellaView::StrokeLength(150), 15);
    EXPECT_EQ(COrvellaView::PenWidth(25), 1);
    EXPECT_EQ(COrvellaView::Radius(25), 1);
    EXPECT_EQ(COrvellaView::Scale(70, 500), 70);
    EXPECT_EQ(COrvellaView::Scale(100, 250), 200);
    EXPECT_EQ(COrvellaView::Scale(800, 100), 4000);
}

// A full turn is 256 steps and y grows downwards, so 64 points down and 192 up. The ends are
// rounded, not cut: direction 16 is 22.5 degrees, and 10 * sin gives 3.83, which becomes 4.
TEST(OrvellaView, StrokeEndsTurnClockwiseOnTheScreen) {
    const struct {
        int direction, x, y;
    } cases[] = {{0, 10, 0}, {32, 7, 7}, {64, 0, 10}, {128, -10, 0}, {16, 9, 4}, {192, 0, -10}};
    for (const auto& c : cases) {
        const CPoint end = COrvellaView::StrokeEnd(10, c.direction);
        EXPECT_EQ(end.x, c.x) << c.direction;
        EXPECT_EQ(end.y, c.y) << c.direction;
    }
}

TEST(OrvellaView, ScrollExtentHoldsBothImagesAndTheGap) {
    // Declared before the demo and so destroyed after it: the demo closes its document while the
    // folder still exists.
    TempFolder folder;
    Demo demo;
    COrvellaDoc* doc = demo.Doc();
    doc->OnCommand(32783); // Zoom 1:1
    EXPECT_EQ(ViewOf(demo)->GetTotalSize().cx, 1);
    doc->m_hRightImage = Flat(50, 80, 0);
    doc->m_nRightDpi = 500;
    doc->UpdateViews();
    // No left image: nothing is drawn and the extent stays 1 by 1.
    EXPECT_EQ(ViewOf(demo)->GetTotalSize().cx, 1);
    EXPECT_EQ(ViewOf(demo)->GetTotalSize().cy, 1);
    doc->m_hLeftImage = Flat(120, 60, 0);
    doc->m_nLeftDpi = 500;
    doc->UpdateViews();
    // The widths add up with the gap between them, while the height is that of the taller image,
    // here the right one.
    EXPECT_EQ(ViewOf(demo)->GetTotalSize().cx, 120 + 50 + 3);
    EXPECT_EQ(ViewOf(demo)->GetTotalSize().cy, 80);
    // 250 dpi on the left: twice the pixels at the same zoom.
    doc->m_nLeftDpi = 250;
    doc->UpdateViews();
    EXPECT_EQ(ViewOf(demo)->GetTotalSize().cx, 240 + 50 + 3);
    EXPECT_EQ(ViewOf(demo)->GetTotalSize().cy, 120);
}

// The ink depends on the record: without one the dark pixels are black, and even a record with no
// minutiae turns them green.
TEST(OrvellaView, DrawsGreyRampsGreenUnderRecordsAndTheRightImageAfterTheGap) {
    TempFolder folder;
    Demo demo;
    COrvellaDoc* doc = demo.Doc();
    doc->m_nZoom = 100;
    // Left: dark left half, bright right half, no record (black ink).
    doc->m_hLeftImage =
        GreyImage(40, 30, 500, [](uint32_t x, uint32_t) { return x < 20 ? 0 : 255; });
    doc->m_nLeftDpi = 500;
    doc->m_hRightImage = Flat(20, 20, 0);
    doc->m_nRightDpi = 500;
    doc->m_hRightFeatures = RecordWith({});
    doc->UpdateViews();
    const QImage image = Render(demo);
    EXPECT_EQ(image.pixel(5, 5), qRgb(0, 0, 0));
    EXPECT_EQ(image.pixel(30, 5), qRgb(255, 255, 255));
    // The gap of 3 and the right image's dark pixels in green ink.
    EXPECT_EQ(image.pixel(41, 5), qRgb(255, 255, 255));
    // The left image ends at column 39 and the gap takes 40 to 42, so the right image of 20 covers
    // 43 to 62.
    EXPECT_EQ(image.pixel(43, 5), qRgb(0, 234, 0));
    EXPECT_EQ(image.pixel(62, 5), qRgb(0, 234, 0));
    EXPECT_EQ(image.pixel(63, 5), qRgb(255, 255, 255));
    // Below the images the background.
    EXPECT_EQ(image.pixel(5, 35), qRgb(255, 255, 255));
}

TEST(OrvellaView, MinutiaCircleAtZoomOneHundredLiesInItsBox) {
    TempFolder folder;
    Demo demo;
    COrvellaDoc* doc = demo.Doc();
    doc->m_nZoom = 100;
    doc->m_hLeftImage = Flat(200, 120, 255);
    doc->m_nLeftDpi = 500;
    // Direction 192 points up: the stroke leaves the box only above it.
    doc->m_hLeftFeatures = RecordWith({{100, 50, 192}});
    ASSERT_NE(doc->m_hLeftFeatures, nullptr);
    doc->UpdateViews();
    const QImage image = Render(demo);
    // The search starts at row 47, the top of a circle of radius 3 around (100, 50), which keeps
    // the part of the stroke above the circle out of the box.
    const Box circle = RedBox(image, 0, 47, 200, 120);
    EXPECT_EQ(circle.left, 97);
    EXPECT_EQ(circle.top, 47);
    EXPECT_EQ(circle.right, 103);
    EXPECT_EQ(circle.bottom, 53);
    // The rows above the circle hold only the stroke: one column wide and ending at 50 - 10 = 40.
    const Box stroke = RedBox(image, 0, 0, 200, 47);
    EXPECT_EQ(stroke.left, 100);
    EXPECT_EQ(stroke.right, 100);
    EXPECT_EQ(stroke.top, 40);
}

// At zoom 150 the image point (100, 50) lands on (150, 75), so position and mark size have to
// scale together.
TEST(OrvellaView, MarksFollowTheZoomOnTheImage) {
    TempFolder folder;
    Demo demo;
    COrvellaDoc* doc = demo.Doc();
    doc->m_nZoom = 150;
    doc->m_hLeftImage = Flat(200, 120, 255);
    doc->m_nLeftDpi = 500;
    doc->m_hLeftFeatures = RecordWith({{100, 50, 192}});
    doc->UpdateViews();
    const QImage image = Render(demo);
    // Centre (150, 75), radius 5, pen 2: the circle spans about 145..155.
    const Box circle = RedBox(image, 0, 70, 400, 300);
    // A pen of 2 cannot sit evenly on a pixel centre, hence the tolerance of 1. The top is not
    // compared because the area is cut at row 70.
    EXPECT_NEAR(circle.left, 145, 1);
    EXPECT_NEAR(circle.right, 155, 1);
    EXPECT_NEAR(circle.bottom, 80, 1);
    // The stroke of 15 upwards ends near y = 60.
    const Box stroke = RedBox(image, 0, 0, 400, 70);
    EXPECT_NEAR(stroke.top, 60, 1);
}

// Both commands are toggles, and features are on at the start. They act separately: hiding the
// binary image of a record leaves its minutiae on the screen.
TEST(OrvellaView, FeaturesOffDrawsNoRedAndBinaryOffHidesOnlyImagesWithRecords) {
    TempFolder folder;
    Demo demo;
    COrvellaDoc* doc = demo.Doc();
    doc->m_nZoom = 100;
    doc->m_hLeftImage = Flat(60, 60, 0);
    doc->m_nLeftDpi = 500;
    doc->m_hRightImage = Flat(60, 60, 0);
    doc->m_nRightDpi = 500;
    doc->m_hRightFeatures = RecordWith({{30, 30, 0}, {10, 10, 64}});
    doc->UpdateViews();
    EXPECT_GT(RedBox(Render(demo), 0, 0, 400, 300).count, 0);

    doc->OnShowFeatures();
    const QImage noFeatures = Render(demo);
    EXPECT_EQ(RedBox(noFeatures, 0, 0, 400, 300).count, 0);

    // The second call turns the features on again, so the red looked for below can appear.
    doc->OnShowFeatures();
    doc->OnShowBinaryImage();
    const QImage noBinary = Render(demo);
    // The left image has no record and is drawn anyway; the right one is left out.
    EXPECT_EQ(noBinary.pixel(5, 5), qRgb(0, 0, 0));
    // The right image starts at 60 + 3 = 63. Its point (50, 50) lies clear of both minutiae, so
    // white there means the image itself is missing.
    EXPECT_EQ(noBinary.pixel(63 + 50, 50), qRgb(255, 255, 255));
    EXPECT_GT(RedBox(noBinary, 63, 0, 400, 300).count, 0);
}

// Zoom 800 at 100 dpi makes each image pixel 800 * 500 / 100 = 4000 percent, or 40 screen pixels,
// wide.
TEST(OrvellaView, LargeZoomDrawsOnlyTheVisibleArea) {
    TempFolder folder;
    Demo demo;
    COrvellaDoc* doc = demo.Doc();
    doc->m_nZoom = 800;
    doc->m_hLeftImage =
        GreyImage(400, 500, 100, [](uint32_t x, uint32_t) { return x < 200 ? 0 : 255; });
    doc->m_nLeftDpi = 100;
    doc->UpdateViews();
    COrvellaView* view = ViewOf(demo);
    // The gap counts towards the width even without a right image.
    EXPECT_EQ(view->GetTotalSize().cx, 16000 + 3);
    EXPECT_EQ(view->GetTotalSize().cy, 20000);
    // Scrolled to image column 199..200: the boundary of the dark half lies at x 8000.
    view->ScrollToPosition(CPoint{8000 - 100, 10000});
    const CPoint position = view->GetScrollPosition();
    // Both pixel checks below rest on this position: with the view starting at 7900, the boundary
    // at 200 * 40 = 8000 falls between columns 99 and 100. A different scroll position would shift
    // it.
    ASSERT_EQ(position.x, 7900);
    const QImage image = Render(demo, 200, 100);
    EXPECT_EQ(image.pixel(99, 50), qRgb(0, 0, 0));
    EXPECT_EQ(image.pixel(100, 50), qRgb(255, 255, 255));
}

} // namespace
