/*
 * Builds a Qt window from a DialogTemplate and runs it as a modal dialog whose behaviour sits in
 * CDialog's virtual methods. DoModal calls Create, which builds the controls, lets OnInitDialog
 * load them and fits the size; then it runs the loop or the hook, and deletes the window. Clicks,
 * keys and close requests reach the CDialog through DialogWindow, and EndDialog stores the result
 * and ends the loop. The DDX and DDV functions share one CDataExchange, whose failed state stops
 * the steps after it. Controls are found by id in the window's map, so they exist only between
 * Create and the end of DoModal.
 */
#include "demo/framework/Dialog.h"

#include "demo/framework/QtBridge.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

namespace {

// Wrapped texts are kept to about this many average characters a line.
constexpr int kWrappedLineChars = 40;
// The framework's result text shows at least this high.
constexpr int kStaticMinimumHeight = 48;
// QLineEdit keeps this many pixels between its contents rectangle and the text on each side.
constexpr int kLineEditTextMargin = 2;

// The width of an edit box whose text area holds chars average characters.
int EditWidthFor(QLineEdit* edit, int chars) {
    // With a 7-pixel average character and no text margins, 6 characters need 6 * 7 + 2 * 2 = 46
    // pixels before the frame is added.
    const QFontMetrics metrics(edit->font());
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit);
    option.midLineWidth = 0;
    option.state |= QStyle::State_Sunken;
    option.features = QStyleOptionFrame::None;
    const QMargins margins = edit->textMargins();
    const int text = chars * metrics.averageCharWidth() + 2 * kLineEditTextMargin + margins.left() +
                     margins.right();
    // The frame as the style draws it, whatever sizeFromContents says.
    option.rect = QRect(0, 0, text + 2 * option.lineWidth, metrics.height());
    const QRect contents =
        edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
    // The part of the width that the style keeps for itself. It is measured on a trial rectangle,
    // since a style may take more than the frame width it reports.
    const int frame = option.rect.width() - contents.width();
    const QSize styled = edit->style()->sizeFromContents(QStyle::CT_LineEdit, &option,
                                                         QSize(text, metrics.height()), edit);
    return std::max(styled.width(), text + frame);
}

// A wrapped text's size: wide enough for its widest word and for lines of about
// kWrappedLineChars characters, high enough for all its lines at that width.
void FitWrappedLabel(QLabel* label) {
    const QFontMetrics metrics(label->font());
    const QString text = label->text();
    int widestWord = 0;
    for (const QString& word : text.split(u' ', Qt::SkipEmptyParts)) {
        widestWord = std::max(widestWord, metrics.horizontalAdvance(word));
    }
    // A short text keeps its own width and a long one is cut to the line length: at 7 pixels a
    // character, a text of 100 pixels stays at 100 and one of 900 gets 280.
    const int line =
        std::min(metrics.horizontalAdvance(text), kWrappedLineChars * metrics.averageCharWidth());
    const QMargins margins = label->contentsMargins();
    const int extra = margins.left() + margins.right() + 2 * label->margin();
    // One pixel more than the text: a text exactly as wide as its line may wrap.
    const int width = std::max(widestWord, line) + extra + 1;
    label->setMinimumSize(0, 0);
    label->setMinimumWidth(width);
    label->setMinimumHeight(std::max(kStaticMinimumHeight, label->heightForWidth(width)));
}

// The Qt side of a CDialog. It decides nothing itself: closing, keys and background are passed to
// the owner, which must outlive the window. The controls map holds those controls whose template
// id is not negative; the widgets in it belong to the window as its children.
class DialogWindow : public QDialog {
  public:
    DialogWindow(CDialog* owner, QWidget* parent) : QDialog(parent), m_owner(owner) {}
    std::map<int, QWidget*> controls;

  public:
    // Qt calls this for Escape and for the title bar's close button. QDialog::reject is not
    // called, so the window stays open unless OnCancel ends the dialog.
    void reject() override { m_owner->OnCancel(); }

  protected:
    void keyPressEvent(QKeyEvent* event) override { Key(event, WM_KEYDOWN); }
    void keyReleaseEvent(QKeyEvent* event) override { Key(event, WM_KEYUP); }
    // OnCtlColor returning false leaves the painting to Qt, and the colour is then not used.
    void paintEvent(QPaintEvent* event) override {
        COLORREF background = 0;
        if (m_owner->OnCtlColor(&background)) {
            QPainter painter(this);
            painter.fillRect(rect(), ToQColor(background));
        } else {
            QDialog::paintEvent(event);
        }
    }

  private:
    // A true result from PreTranslateMessage hands the key to QDialog, where Enter presses the
    // default button and Escape calls reject. The code in wParam is Qt's key value, not a Windows
    // virtual key. Only keys that the focused control has not taken arrive here.
    void Key(QKeyEvent* event, unsigned message) {
        MSG msg;
        msg.message = message;
        msg.wParam = static_cast<unsigned>(event->key());
        if (m_owner->PreTranslateMessage(msg)) {
            if (message == WM_KEYDOWN) {
                QDialog::keyPressEvent(event);
            } else {
                QDialog::keyReleaseEvent(event);
            }
            return;
        }
        // Not for the dialog manager: Enter and Escape do not end the dialog.
        if (message == WM_KEYDOWN) {
            m_owner->OnKeyDown(msg.wParam);
        } else {
            m_owner->OnKeyUp(msg.wParam);
        }
        event->accept();
    }
    CDialog* m_owner;
};

// A static text that asks its CStatic for colours before painting.
class StaticLabel : public QLabel {
  public:
    using QLabel::QLabel;
    // Set by CStatic::SubclassDlgItem; while it is null the label paints like a plain QLabel.
    CStatic* owner = nullptr;

  protected:
    void paintEvent(QPaintEvent* event) override {
        if (owner != nullptr) {
            CDC dc;
            QPainter painter(this);
            dc.AttachPainter(&painter, CRect{0, 0, width(), height()});
            // CtlColor may set the text colour in the device context, so that colour is read only
            // after this call. A null brush means no colours of its own.
            if (CBrush* brush = owner->CtlColor(&dc)) {
                painter.fillRect(rect(), ToQColor(brush->m_cr));
                painter.setPen(ToQColor(dc.GetTextColor()));
                painter.drawText(rect(), static_cast<int>(alignment()) | Qt::TextWordWrap, text());
                owner->RecordPaint(brush->m_cr, dc.GetTextColor());
                return;
            }
        }
        // The painter above has ended with its block by now; QLabel opens its own, and a widget
        // can have only one active at a time.
        QLabel::paintEvent(event);
    }
};

// The cast relies on Build, which attaches a DialogWindow to the dialog. Before Create and after
// DoModal the pointer is null and stays null through the cast, so callers test for it.
DialogWindow* Window(const CDialog* dialog) {
    return static_cast<DialogWindow*>(dialog->GetWidget());
}

// Spaces around the number are accepted, so " 500 " gives 500. An empty text, "5x" or a number too
// large for int fails and leaves the value as it was.
bool ParseInt(const QString& text, int* value) {
    bool ok = false;
    const int parsed = text.trimmed().toInt(&ok);
    if (ok) {
        *value = parsed;
    }
    return ok;
}

// The steps every exchange shares: nothing after a failed check, the control remembered for
// the range checks that follow, then read (save) or write the control.
template <class Read, class Write>
void Exchange(CDataExchange* pDX, int id, Read read, Write write) {
    if (pDX->Failed()) {
        return;
    }
    // A range check has no id parameter and takes this one, so it must directly follow the
    // exchange of the field it checks.
    pDX->m_nLastControl = id;
    if (pDX->m_bSaveAndValidate) {
        read(pDX->m_pDlgWnd);
    } else {
        write(pDX->m_pDlgWnd);
    }
}

} // namespace

// ---- data exchange

void CDataExchange::Fail(const std::u16string& message, int controlId) {
    // One exchange shows at most one message; a second failure neither opens a box nor moves the
    // focus.
    if (m_bFailed) {
        return;
    }
    m_bFailed = true;
    AfxMessageBox(message, MB_OK);
    // Focus is set after the message box has closed, so the user returns to the refused entry.
    if (QWidget* control = m_pDlgWnd->GetDlgItem(controlId)) {
        control->setFocus();
    }
    m_nLastControl = controlId;
}

// On a refused entry the variable keeps its former value, and the range check that follows does
// nothing because the exchange has failed.
void DDX_Text(CDataExchange* pDX, int id, int& value) {
    Exchange(
        pDX, id,
        [&](CDialog* dialog) {
            if (!ParseInt(ToQString(dialog->GetDlgItemText(id)), &value)) {
                pDX->Fail(u"Please enter an integer.", id);
            }
        },
        [&](CDialog* dialog) { dialog->SetDlgItemText(id, FromQString(QString::number(value))); });
}

void DDX_Text(CDataExchange* pDX, int id, std::u16string& value) {
    Exchange(
        pDX, id, [&](CDialog* dialog) { value = dialog->GetDlgItemText(id); },
        [&](CDialog* dialog) { dialog->SetDlgItemText(id, value); });
}

// Reading gives -1 when nothing is selected. Writing an index outside the list clears the
// selection.
void DDX_CBIndex(CDataExchange* pDX, int id, int& index) {
    Exchange(
        pDX, id, [&](CDialog* dialog) { index = dialog->GetComboCurSel(id); },
        [&](CDialog* dialog) { dialog->SetComboCurSel(id, index); });
}

void DDX_Check(CDataExchange* pDX, int id, int& value) {
    Exchange(
        pDX, id, [&](CDialog* dialog) { value = dialog->IsDlgButtonChecked(id); },
        [&](CDialog* dialog) { dialog->CheckDlgButton(id, value); });
}

// Both limits are allowed: for 100 to 1000, an entry of 1000 passes and 1001 is refused. Values on
// their way to the controls are not checked.
void DDV_MinMaxInt(CDataExchange* pDX, int value, int minimum, int maximum) {
    if (pDX->Failed() || !pDX->m_bSaveAndValidate || (value >= minimum && value <= maximum)) {
        return;
    }
    QString message = QStringLiteral("Please enter an integer between %1 and %2.");
    message = message.arg(minimum).arg(maximum);
    pDX->Fail(FromQString(message), pDX->m_nLastControl);
}

// ---- CDialog

CDialog::CDialog(const DialogTemplate* dialogTemplate, CWnd* parent)
    : m_pTemplate(dialogTemplate), m_pParent(parent) {}

CDialog::~CDialog() = default;

// Makes the window and its controls in one pass over the template. Fields go into a grid of two
// columns and buttons into a row below it. A label takes column 0 without ending the row, and the
// next field takes column 1 and ends it: in the settings dialog the DPI label and its edit box
// share row 0, and the next label starts row 1.
void CDialog::Build() {
    AfxEnsureApplication();
    // A dialog made without a parent belongs to the main window (or the modal window open now),
    // as the framework's dialogs do, and is modal to it.
    QWidget* parentWidget = m_pParent != nullptr ? m_pParent->GetWidget() : AfxSafeOwner();
    auto* window = new DialogWindow(this, parentWidget);
    if (parentWidget != nullptr) {
        window->setWindowModality(Qt::WindowModal);
    }
    Attach(window, true);
    window->setWindowTitle(m_pTemplate->title != nullptr ? ToQString(m_pTemplate->title)
                                                         : QString());

    auto* layout = new QVBoxLayout(window);
    auto* grid = new QGridLayout;
    auto* buttons = new QHBoxLayout;
    layout->addLayout(grid);
    layout->addStretch(1);
    layout->addLayout(buttons);
    int row = 0;
    QLabel* pendingLabel = nullptr;
    for (const ControlTemplate& control : m_pTemplate->controls) {
        const QString text = control.text != nullptr ? ToQString(control.text) : QString();
        QWidget* widget = nullptr;
        bool field = false;
        switch (control.kind) {
        case ControlKind::Label:
            pendingLabel = new QLabel(text, window);
            grid->addWidget(pendingLabel, row, 0);
            widget = pendingLabel;
            break;
        case ControlKind::Edit: {
            auto* edit = new QLineEdit(text, window);
            // With 0 characters the edit box keeps Qt's own width.
            if (control.chars > 0) {
                edit->setMinimumWidth(EditWidthFor(edit, control.chars));
            }
            widget = edit;
            field = true;
            break;
        }
        case ControlKind::ComboList: {
            auto* combo = new QComboBox(window);
            // As wide as its longest entry, also for the entries added at initialization.
            combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
            widget = combo;
            field = true;
            break;
        }
        case ControlKind::Check:
            widget = new QCheckBox(text, window);
            // Spans both columns, as a check box carries its own text.
            grid->addWidget(widget, row++, 0, 1, 2);
            pendingLabel = nullptr;
            break;
        case ControlKind::Static: {
            auto* label = new StaticLabel(text, window);
            label->setAlignment(Qt::AlignCenter);
            label->setWordWrap(true);
            widget = label;
            grid->addWidget(widget, row++, 0, 1, 2);
            pendingLabel = nullptr;
            break;
        }
        case ControlKind::Icon: {
            auto* label = new QLabel(window);
            label->setPixmap(window->style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(32));
            widget = label;
            grid->addWidget(widget, row++, 0, 1, 2);
            break;
        }
        case ControlKind::Button:
        case ControlKind::DefButton: {
            auto* button = new QPushButton(text, window);
            button->setDefault(control.kind == ControlKind::DefButton);
            // Qt makes every push button in a dialog an auto-default one, which takes over Enter
            // when it gets the focus. Turning this off for the others keeps Enter with the
            // DefButton.
            button->setAutoDefault(control.kind == ControlKind::DefButton);
            // Copied so that the handler holds the id itself and not a reference to the loop
            // variable.
            const int id = control.id;
            QObject::connect(button, &QPushButton::clicked, [this, id] { ClickButton(id); });
            buttons->addWidget(button);
            widget = button;
            break;
        }
        }
        if (field) {
            // A field without a label before it starts in column 0 and spans both columns.
            grid->addWidget(widget, row++, pendingLabel != nullptr ? 1 : 0, 1,
                            pendingLabel != nullptr ? 1 : 2);
            pendingLabel = nullptr;
        }
        // A hidden control takes no room in the layout but still enters the map below, so it can
        // be reached by id.
        if (!control.visible) {
            widget->setVisible(false);
        }
        if (control.id >= 0) {
            window->controls[control.id] = widget;
        }
    }
}

// The window gets the larger of what its contents need and what the template asks for, so long
// texts or large fonts can enlarge a dialog but the template size is never undercut.
void CDialog::FitToContents() {
    auto* window = Window(this);
    if (window == nullptr) {
        return;
    }
    for (auto* label : window->findChildren<StaticLabel*>(Qt::FindDirectChildrenOnly)) {
        FitWrappedLabel(label);
    }
    const QFontMetrics metrics(window->font());
    // Template sizes count in dialog units, quarters of a character's width and eighths of its
    // height. With characters of 7 by 16 pixels, 160 by 200 units become 280 by 400 pixels.
    const QSize lower(m_pTemplate->width * metrics.averageCharWidth() / 4,
                      m_pTemplate->height * metrics.height() / 8);
    if (QLayout* layout = window->layout()) {
        // Discards the layout's cached sizes; otherwise the hints below could still describe the
        // former texts.
        layout->invalidate();
        layout->activate();
    }
    const QSize needed = window->sizeHint().expandedTo(window->minimumSizeHint());
    window->resize(needed.expandedTo(lower));
}

// A second call while the window exists changes nothing and returns true.
bool CDialog::Create() {
    if (m_pWidget == nullptr) {
        Build();
        FitToContents();
        m_nResult = 0;
        // Set before OnInitDialog, so that an EndDialog called there is kept and DoModal skips the
        // loop.
        m_bOpen = true;
        if (!OnInitDialog()) {
            // The dialog set the focus itself; nothing else differs.
        }
        // Data exchange may have put longer texts into the controls.
        FitToContents();
    }
    return m_pWidget != nullptr;
}

namespace {
// A local static is made on first use, so the hook can be set even during the initialization of
// other globals.
DialogHook& CurrentDialogHook() {
    static DialogHook hook;
    return hook;
}
} // namespace

void AfxSetDialogHook(DialogHook hook) {
    CurrentDialogHook() = std::move(hook);
}

// Returns the value given to EndDialog, or -1 if there is no window. A hook takes the place of the
// user and works on the finished dialog; if it returns without ending it, the result is IDCANCEL,
// without a call to OnCancel. The controls are gone on return, so a caller reads the entries from
// the dialog's fields.
int CDialog::DoModal() {
    if (!Create()) {
        return -1;
    }
    if (m_bOpen && CurrentDialogHook()) {
        CurrentDialogHook()(this);
        if (m_bOpen) {
            EndDialog(IDCANCEL);
        }
    }
    if (m_bOpen) {
        m_bInModal = true;
        Window(this)->exec();
        m_bInModal = false;
    }
    // The window goes with the end of the modal loop, as the framework destroys it.
    QWidget* widget = m_pWidget;
    // Cleared before the delete, so that code running during the destruction finds no window
    // instead of a half-destroyed one.
    m_pWidget = nullptr;
    delete widget;
    return m_nResult;
}

// Also works outside the modal loop: from OnInitDialog or a hook, the cleared m_bOpen is what
// keeps DoModal from starting the loop.
void CDialog::EndDialog(int result) {
    m_nResult = result;
    m_bOpen = false;
    if (DialogWindow* window = Window(this)) {
        window->done(result);
    }
}

// Copies the fields into the controls, so an override must add its list entries before calling
// this.
bool CDialog::OnInitDialog() {
    UpdateData(false);
    COLORREF background = 0;
    if (OnCtlColor(&background)) {
        // DialogWindow paints only its own area; the controls inherit the palette and so get the
        // same background.
        QPalette palette = m_pWidget->palette();
        palette.setColor(QPalette::Window, ToQColor(background));
        palette.setColor(QPalette::Button, ToQColor(background));
        m_pWidget->setPalette(palette);
    }
    return true;
}

// Returns false when a check refused an entry. The user has then already seen the message, so
// callers just stop.
bool CDialog::UpdateData(bool saveAndValidate) {
    CDataExchange exchange(this, saveAndValidate);
    DoDataExchange(&exchange);
    return !exchange.Failed();
}

// A refused entry leaves the dialog open for correction.
void CDialog::OnOK() {
    if (!UpdateData(true)) {
        return;
    }
    EndDialog(IDOK);
}

// Centres over the parent's frame, or on the primary screen without a parent. It does nothing
// before Create, as there is no window to move.
void CDialog::CenterWindow() {
    QWidget* window = m_pWidget;
    if (window == nullptr) {
        return;
    }
    QRect area;
    if (window->parentWidget() != nullptr) {
        area = window->parentWidget()->frameGeometry();
    } else if (QScreen* screen = QApplication::primaryScreen()) {
        area = screen->availableGeometry();
    }
    if (area.isValid()) {
        QRect frame = window->frameGeometry();
        frame.moveCenter(area.center());
        window->move(frame.topLeft());
    }
}

// Null for an unknown id as well as for a missing window. The accessors below pass this on to
// qobject_cast, which accepts null, so they need no test of their own.
QWidget* CDialog::GetDlgItem(int id) const {
    DialogWindow* window = Window(this);
    if (window == nullptr) {
        return nullptr;
    }
    auto found = window->controls.find(id);
    return found != window->controls.end() ? found->second : nullptr;
}

std::u16string CDialog::GetDlgItemText(int id) const {
    QWidget* control = GetDlgItem(id);
    if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        return FromQString(edit->text());
    }
    if (auto* label = qobject_cast<QLabel*>(control)) {
        return FromQString(label->text());
    }
    // QAbstractButton covers both push buttons and check boxes.
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        return FromQString(button->text());
    }
    if (auto* combo = qobject_cast<QComboBox*>(control)) {
        return FromQString(combo->currentText());
    }
    return {};
}

// A list is not changed here; its selection is set by SetComboCurSel. An unknown id is ignored.
void CDialog::SetDlgItemText(int id, const std::u16string& text) {
    QWidget* control = GetDlgItem(id);
    if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        edit->setText(ToQString(text));
    } else if (auto* label = qobject_cast<QLabel*>(control)) {
        label->setText(ToQString(text));
    } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        button->setText(ToQString(text));
    }
}

// Returns the new entry's index, or -1 if the id is not a list. Qt selects the first entry added
// to an empty list, until the data exchange sets the stored index.
int CDialog::AddComboString(int id, const std::u16string& text) {
    auto* combo = qobject_cast<QComboBox*>(GetDlgItem(id));
    if (combo == nullptr) {
        return -1;
    }
    combo->addItem(ToQString(text));
    return combo->count() - 1;
}

int CDialog::GetComboCount(int id) const {
    auto* combo = qobject_cast<QComboBox*>(GetDlgItem(id));
    return combo != nullptr ? combo->count() : 0;
}

std::u16string CDialog::GetComboString(int id, int index) const {
    auto* combo = qobject_cast<QComboBox*>(GetDlgItem(id));
    return combo != nullptr ? FromQString(combo->itemText(index)) : std::u16string();
}

int CDialog::GetComboCurSel(int id) const {
    auto* combo = qobject_cast<QComboBox*>(GetDlgItem(id));
    return combo != nullptr ? combo->currentIndex() : -1;
}

void CDialog::SetComboCurSel(int id, int index) {
    if (auto* combo = qobject_cast<QComboBox*>(GetDlgItem(id))) {
        // With three entries, index 2 is selected, while 3 or -1 clears the selection.
        combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : -1);
    }
}

int CDialog::IsDlgButtonChecked(int id) const {
    auto* check = qobject_cast<QCheckBox*>(GetDlgItem(id));
    return check != nullptr && check->isChecked() ? 1 : 0;
}

void CDialog::CheckDlgButton(int id, int check) {
    if (auto* box = qobject_cast<QCheckBox*>(GetDlgItem(id))) {
        box->setChecked(check != 0);
    }
}

// OK and Cancel go to their own virtual methods; other ids go to OnCommand, whose result is not
// used.
void CDialog::ClickButton(int id) {
    if (id == IDOK) {
        OnOK();
    } else if (id == IDCANCEL) {
        OnCancel();
    } else {
        OnCommand(static_cast<unsigned>(id));
    }
}

// ---- CStatic

CStatic::~CStatic() {
    if (auto* label = dynamic_cast<StaticLabel*>(m_pWidget)) {
        label->owner = nullptr;
    }
}

bool CStatic::SubclassDlgItem(int id, CDialog* parent) {
    // StaticLabel has no Q_OBJECT, so qobject_cast could not tell it from another QLabel. The
    // search needs the window, so this is called from OnInitDialog at the earliest; a control of
    // kind Label gives false.
    auto* label = dynamic_cast<StaticLabel*>(parent->GetDlgItem(id));
    if (label == nullptr) {
        return false;
    }
    label->owner = this;
    Attach(label, false);
    // The label may outlive this object only as long as the dialog runs.
    return true;
}

// Red ends up in the lowest byte: a button colour of red 239, green 235 and blue 231 gives
// 0x00E7EBEF.
COLORREF GetSysColorBtnFace() {
    AfxEnsureApplication();
    const QColor colour = QApplication::palette().color(QPalette::Button);
    return RGB(static_cast<unsigned>(colour.red()), static_cast<unsigned>(colour.green()),
               static_cast<unsigned>(colour.blue()));
}
