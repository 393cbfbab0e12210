// Every dialog of the demo as it shows: no control covers another or leaves the window, every
// label, button and check box holds its text, every edit box and list its expected content, and
// the window is at least its template's size.
#include "UiTestSupport.h"

#include "demo/AboutDialog.h"
#include "demo/DescriptionDialog.h"
#include "demo/Resource.h"
#include "demo/ResultsDialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct EditContent {
    int id;
    std::vector<QString> texts; // each must show whole
    int averageChars;           // and this many average characters
};

// The width an edit box has for its text: its contents rectangle less the text margins and the
// two pixels QLineEdit keeps on each side.
int TextWidthOf(const QLineEdit* edit) {
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.rect = edit->rect();
    option.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit);
    option.midLineWidth = 0;
    option.state |= QStyle::State_Sunken;
    option.features = QStyleOptionFrame::None;
    const QRect contents =
        edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
    const QMargins margins = edit->textMargins();
    return contents.width() - margins.left() - margins.right() - 2 * 2;
}

void ExpectLaidOut(CDialog& dialog, const std::vector<EditContent>& edits) {
    QWidget* window = dialog.GetWidget();
    ASSERT_NE(window, nullptr);
    window->show();
    QApplication::processEvents();

    const QFontMetrics font(window->font());
    const DialogTemplate* layout = dialog.GetTemplate();
    EXPECT_GE(window->width(), layout->width * font.averageCharWidth() / 4);
    EXPECT_GE(window->height(), layout->height * font.height() / 8);

    std::vector<QWidget*> controls;
    for (QWidget* child : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!child->isWindow() && child->isVisibleTo(window)) {
            controls.push_back(child);
        }
    }
    ASSERT_GE(controls.size(), 2u);
    for (size_t a = 0; a < controls.size(); ++a) {
        const QRect box = controls[a]->geometry();
        EXPECT_TRUE(window->rect().contains(box)) << controls[a]->metaObject()->className();
        for (size_t b = a + 1; b < controls.size(); ++b) {
            EXPECT_FALSE(box.intersects(controls[b]->geometry()))
                << controls[a]->metaObject()->className() << " and "
                << controls[b]->metaObject()->className();
        }
    }

    size_t editCount = 0;
    for (QWidget* control : controls) {
        const QFontMetrics metrics(control->font());
        if (auto* label = qobject_cast<QLabel*>(control)) {
            if (label->text().isEmpty()) {
                continue; // the icon
            }
            const QRect area = label->contentsRect().adjusted(label->margin(), label->margin(),
                                                              -label->margin(), -label->margin());
            const int flags =
                static_cast<int>(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0);
            const QRect needed = metrics.boundingRect(area, flags, label->text());
            EXPECT_LE(needed.width(), area.width()) << label->text().toStdString();
            EXPECT_LE(needed.height(), area.height()) << label->text().toStdString();
        } else if (auto* button = qobject_cast<QPushButton*>(control)) {
            QStyleOptionButton option;
            option.initFrom(button);
            option.rect = button->rect();
            option.text = button->text();
            const QRect contents =
                button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
            EXPECT_GE(contents.width(), metrics.horizontalAdvance(button->text()))
                << button->text().toStdString();
            EXPECT_GE(contents.height(), metrics.height()) << button->text().toStdString();
        } else if (auto* check = qobject_cast<QCheckBox*>(control)) {
            QStyleOptionButton option;
            option.initFrom(check);
            option.rect = check->rect();
            option.text = check->text();
            const QRect contents =
                check->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, check);
            EXPECT_GE(contents.width(), metrics.horizontalAdvance(check->text()))
                << check->text().toStdString();
        } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
            QStyleOptionComboBox option;
            option.initFrom(combo);
            option.rect = combo->rect();
            option.editable = false;
            option.frame = true;
            const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                               QStyle::SC_ComboBoxEditField, combo);
            ASSERT_GT(combo->count(), 0);
            for (int i = 0; i < combo->count(); ++i) {
                EXPECT_GE(field.width(), metrics.horizontalAdvance(combo->itemText(i)))
                    << combo->itemText(i).toStdString();
            }
        } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
            ++editCount;
            const EditContent* expected = nullptr;
            for (const EditContent& content : edits) {
                if (dialog.GetDlgItem(content.id) == edit) {
                    expected = &content;
                }
            }
            ASSERT_NE(expected, nullptr) << "an edit box without expected content";
            const int width = TextWidthOf(edit);
            EXPECT_GE(width, expected->averageChars * metrics.averageCharWidth()) << expected->id;
            for (const QString& text : expected->texts) {
                EXPECT_GE(width, metrics.horizontalAdvance(text)) << text.toStdString();
            }
            EXPECT_GE(edit->contentsRect().height(), metrics.height());
        }
    }
    EXPECT_EQ(editCount, edits.size());
}

class DialogLayout : public ::testing::Test {
  protected:
    uitest::TempFolder folder;
    uitest::Demo demo;
};

TEST_F(DialogLayout, DescriptionHoldsAboutTwentyCharacters) {
    for (const char16_t* text : {u"TestFinger", u"Alice right thumb"}) {
        CDescriptionDialog dialog;
        dialog.m_strDescription = text;
        ASSERT_TRUE(dialog.Create());
        ExpectLaidOut(dialog, {{IDC_DESCRIPTION, {"TestFinger", "Alice right thumb"}, 20}});
        EXPECT_EQ(dialog.GetDlgItemText(IDC_DESCRIPTION), text);
        dialog.ClickButton(IDCANCEL);
    }
}

TEST_F(DialogLayout, OptionsHoldTheirLargestValuesAndEveryListEntry) {
    CSettingsDialog& dialog = demo.Doc()->m_dlgSettings;
    ASSERT_TRUE(dialog.Create());
    ExpectLaidOut(dialog, {{IDC_DPI, {"1000", "100"}, 4},
                           {IDC_MAX_ROTATION, {"360", "0"}, 3},
                           {IDC_QUALITY_THRESHOLD, {"100"}, 3}});
    dialog.ClickButton(IDCANCEL);
}

TEST_F(DialogLayout, ResultShowsShortAndLongDescriptionsWhole) {
    const std::u16string path(49, u'p');
    const std::vector<std::u16string> texts = {
        u"Not identified", u"Identified: TestFinger", u"Identified: " + path,
        u"Identified: Alice right thumb taken on the second day GEN"};
    for (const std::u16string& text : texts) {
        CResultsDialog dialog;
        dialog.m_crBackground = RGB(0, 255, 0);
        dialog.m_strText = text;
        ASSERT_TRUE(dialog.Create());
        ExpectLaidOut(dialog, {});
        dialog.ClickButton(IDOK);
    }
}

TEST_F(DialogLayout, AboutBox) {
    CAboutDialog dialog;
    ASSERT_TRUE(dialog.Create());
    ExpectLaidOut(dialog, {});
    dialog.ClickButton(IDOK);
}

} // namespace
