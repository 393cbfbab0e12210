/*
 * Opens the demo's dialogs without a user and checks their texts, colours and closing results.
 * Each dialog test fills the public members first where it needs them, then calls Create, which
 * carries them into the controls, and ends the dialog through a button. Qt must be set up before
 * the first widget exists, so every test starts with EnsureQt.
 */
#include "UiTestSupport.h"

#include "demo/AboutDialog.h"
#include "demo/DescriptionDialog.h"
#include "demo/Resource.h"
#include "demo/ResultsDialog.h"

#include <QImage>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

TEST(ResultsDialog, ShowsItsTextOnTheBackgroundColourWithBlackText) {
    uitest::EnsureQt();
    CResultsDialog dialog;
    dialog.m_crBackground = RGB(0, 255, 0);
    dialog.m_strText = u"Identified: TestFinger";
    ASSERT_TRUE(dialog.Create());
    EXPECT_EQ(dialog.GetWindowText(), u"Results");
    EXPECT_EQ(dialog.GetDlgItemText(IDC_RESULT_TEXT), u"Identified: TestFinger");
    EXPECT_EQ(dialog.m_staticText.GetBackgroundColor(), RGB(0, 255, 0));
    EXPECT_EQ(dialog.m_staticText.GetTextColor(), RGB(0, 0, 0));
    // The dialog is not shown yet, so isVisible would be false for both buttons. isVisibleTo asks
    // whether a button would appear once the dialog does, which tells the hidden Cancel from OK.
    EXPECT_TRUE(dialog.GetDlgItem(IDOK)->isVisibleTo(dialog.GetWidget()));
    EXPECT_FALSE(dialog.GetDlgItem(IDCANCEL)->isVisibleTo(dialog.GetWidget()));

    QWidget* window = dialog.GetWidget();
    window->show();
    const QImage shot = window->grab().toImage();
    // The dialog's own area and the text control's show the background colour.
    EXPECT_EQ(shot.pixel(2, 2), qRgb(0, 255, 0));
    const QWidget* text = dialog.GetDlgItem(IDC_RESULT_TEXT);
    // The control's own point (1, 1) is translated to window coordinates, since the picture covers
    // the whole window.
    const QPoint inText = text->mapTo(window, QPoint(1, 1));
    EXPECT_EQ(shot.pixel(inText), qRgb(0, 255, 0));
    EXPECT_EQ(dialog.m_staticText.PaintedBackground(), RGB(0, 255, 0));
    EXPECT_EQ(dialog.m_staticText.PaintedText(), RGB(0, 0, 0));
    dialog.ClickButton(IDOK);
}

// Escape and Return would normally end a dialog. Here both must leave it open, so the later IDOK
// result can come only from the button click.
TEST(ResultsDialog, KeysDoNotReachTheDialogManager) {
    uitest::EnsureQt();
    CResultsDialog dialog;
    dialog.m_crBackground = RGB(255, 0, 0);
    dialog.m_strText = u"Not identified";
    ASSERT_TRUE(dialog.Create());
    dialog.GetWidget()->show();
    QTest::keyClick(dialog.GetWidget(), Qt::Key_Escape);
    QTest::keyClick(dialog.GetWidget(), Qt::Key_Return);
    EXPECT_TRUE(dialog.IsOpen());
    // Its OK button closes it.
    static_cast<QPushButton*>(dialog.GetDlgItem(IDOK))->click();
    EXPECT_FALSE(dialog.IsOpen());
    EXPECT_EQ(dialog.GetResult(), IDOK);
}

TEST(ColorStatic, StartsOnButtonFaceAndTakesNewColours) {
    uitest::EnsureQt();
    CColorStatic text;
    EXPECT_EQ(text.GetBackgroundColor(), GetSysColorBtnFace());
    EXPECT_EQ(text.GetTextColor(), RGB(0, 0, 0));
    text.SetBackgroundColor(RGB(1, 2, 3));
    text.SetTextColor(RGB(4, 5, 6));
    // Asking for the brush must also set both colours on the device context. The six components
    // all differ, so swapped channels or swapped colours show up.
    CDC dc;
    CBrush* brush = text.CtlColor(&dc);
    EXPECT_EQ(brush->m_cr, RGB(1, 2, 3));
    EXPECT_EQ(dc.GetBkColor(), RGB(1, 2, 3));
    EXPECT_EQ(dc.GetTextColor(), RGB(4, 5, 6));
}

TEST(DescriptionDialog, ExchangesTheDescription) {
    uitest::EnsureQt();
    CDescriptionDialog dialog;
    dialog.m_strDescription = u"TestFinger";
    ASSERT_TRUE(dialog.Create());
    EXPECT_EQ(dialog.GetWindowText(), u"Fingerprint description");
    EXPECT_EQ(dialog.GetDlgItemText(IDC_DESCRIPTION), u"TestFinger");
    dialog.SetDlgItemText(IDC_DESCRIPTION, u"Left thumb");
    dialog.ClickButton(IDOK);
    EXPECT_EQ(dialog.GetResult(), IDOK);
    EXPECT_EQ(dialog.m_strDescription, u"Left thumb");

    // Cancel must not copy the edited text back: the control holds "typed" while the member stays
    // "kept".
    CDescriptionDialog cancelled;
    cancelled.m_strDescription = u"kept";
    ASSERT_TRUE(cancelled.Create());
    cancelled.SetDlgItemText(IDC_DESCRIPTION, u"typed");
    cancelled.ClickButton(IDCANCEL);
    EXPECT_EQ(cancelled.GetResult(), IDCANCEL);
    EXPECT_EQ(cancelled.m_strDescription, u"kept");
}

TEST(AboutDialog, NamesTheProgramAndItsVersion) {
    uitest::EnsureQt();
    const DialogTemplate& about = AboutDialogTemplate();
    EXPECT_EQ(about.id, 100);
    bool version = false;
    for (const ControlTemplate& control : about.controls) {
        // Controls may have no text, and building a string from a null pointer is undefined, so
        // the null test comes first.
        if (control.text != nullptr &&
            std::u16string(control.text).find(u"Orvella Version 2.1") != std::u16string::npos) {
            version = true;
        }
    }
    EXPECT_TRUE(version);
    CAboutDialog dialog;
    ASSERT_TRUE(dialog.Create());
    dialog.ClickButton(IDOK);
    EXPECT_EQ(dialog.GetResult(), IDOK);
}

} // namespace
