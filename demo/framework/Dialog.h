// Modal dialogs built from a template of controls, with data exchange between the controls and
// the dialog's fields and the framework's validation messages.
#pragma once

#include "demo/framework/Gdi.h"
#include "demo/framework/Wnd.h"

#include <functional>
#include <string>
#include <vector>

constexpr unsigned WM_KEYDOWN = 0x0100;
constexpr unsigned WM_KEYUP = 0x0101;

struct MSG {
    unsigned message = 0;
    unsigned wParam = 0;
};

enum class ControlKind {
    Label,     // static text in front of the next control
    Edit,      // single-line edit box
    ComboList, // drop-down list
    Check,     // check box
    Button,
    DefButton, // the default push button
    Static,    // static text of its own (read by the program)
    Icon,      // the application icon
};

struct ControlTemplate {
    ControlKind kind;
    int id; // -1 for controls the program does not address
    const char16_t* text;
    bool visible = true;
    // Edit boxes: their longest expected content, in average characters of the dialog's font.
    int chars = 0;
};

// A dialog is as large as its controls need, and at least its template's size: dialog units,
// horizontally a quarter of the font's average character width, vertically an eighth of its
// height.
struct DialogTemplate {
    int id;
    const char16_t* title; // NULL: no caption
    int width;             // dialog units
    int height;
    std::vector<ControlTemplate> controls;
};

class CDialog;

// One direction of data exchange: to the fields (save and validate) or to the controls.
class CDataExchange {
  public:
    CDataExchange(CDialog* dialog, bool saveAndValidate)
        : m_pDlgWnd(dialog), m_bSaveAndValidate(saveAndValidate) {}
    // Shows a validation message and marks the exchange failed; later steps do nothing.
    void Fail(const std::u16string& message, int controlId);
    bool Failed() const { return m_bFailed; }
    CDialog* m_pDlgWnd;
    bool m_bSaveAndValidate;
    int m_nLastControl = -1;

  private:
    bool m_bFailed = false;
};

class CDialog;
// Stand-in for the user of a modal dialog, for running without one: the hook gets the dialog
// after its initialization and acts on it (ClickButton, SetDlgItemText); a dialog it leaves
// open ends as cancelled. Pass an empty function to show the dialogs again.
using DialogHook = std::function<void(CDialog* dialog)>;
void AfxSetDialogHook(DialogHook hook);

void DDX_Text(CDataExchange* pDX, int id, int& value);
void DDX_Text(CDataExchange* pDX, int id, std::u16string& value);
void DDX_CBIndex(CDataExchange* pDX, int id, int& index);
void DDX_Check(CDataExchange* pDX, int id, int& value);
// "Please enter an integer between %1 and %2." when saving a value outside min..max.
void DDV_MinMaxInt(CDataExchange* pDX, int value, int minimum, int maximum);

class CDialog : public CWnd {
  public:
    CDialog(const DialogTemplate* dialogTemplate, CWnd* parent);
    ~CDialog() override;

    // Shows the dialog and returns how it ended (IDOK, IDCANCEL).
    virtual int DoModal();
    // Makes the window and runs OnInitDialog without showing it; DoModal after this shows it.
    bool Create();
    void EndDialog(int result);
    int GetResult() const { return m_nResult; }
    bool IsOpen() const { return m_bOpen; }

    virtual bool OnInitDialog();
    virtual void DoDataExchange(CDataExchange* /*pDX*/) {}
    bool UpdateData(bool saveAndValidate = true);
    virtual void OnOK();
    virtual void OnCancel() { EndDialog(IDCANCEL); }
    // Buttons other than OK and Cancel.
    bool OnCommand(unsigned /*id*/) override { return false; }
    // A key message before the dialog manager sees it; true when the dialog manager handled it
    // (Enter, Escape). Returning false sends it to the control with the focus only.
    virtual bool PreTranslateMessage(const MSG& /*message*/) { return true; }
    virtual void OnKeyDown(unsigned /*key*/) {}
    virtual void OnKeyUp(unsigned /*key*/) {}
    // The colour the dialog and its controls are painted on; false keeps the default.
    virtual bool OnCtlColor(COLORREF* /*background*/) { return false; }
    void CenterWindow();

    // Controls by id.
    QWidget* GetDlgItem(int id) const;
    std::u16string GetDlgItemText(int id) const;
    void SetDlgItemText(int id, const std::u16string& text);
    int AddComboString(int id, const std::u16string& text);
    int GetComboCount(int id) const;
    std::u16string GetComboString(int id, int index) const;
    int GetComboCurSel(int id) const;
    void SetComboCurSel(int id, int index);
    int IsDlgButtonChecked(int id) const;
    void CheckDlgButton(int id, int check);
    // As if the user pressed the button.
    void ClickButton(int id);
    const DialogTemplate* GetTemplate() const { return m_pTemplate; }

  private:
    void Build();
    // Sizes the window to what its controls need with their texts now, at least the template's
    // size.
    void FitToContents();
    const DialogTemplate* m_pTemplate;
    CWnd* m_pParent;
    int m_nResult = 0;
    bool m_bOpen = false;
    bool m_bInModal = false;
};

// A static text control; a derived class can colour it through CtlColor.
class CStatic : public CWnd {
  public:
    ~CStatic() override;
    // Binds to the dialog's control id (the dialog keeps the window).
    bool SubclassDlgItem(int id, CDialog* parent);
    // Asked before the control paints: set the context's colours, return the brush to fill
    // with, or NULL for the default look.
    virtual CBrush* CtlColor(CDC* /*dc*/) { return nullptr; }
    // The colours the control painted with last, for tests.
    COLORREF PaintedBackground() const { return m_crPaintedBackground; }
    COLORREF PaintedText() const { return m_crPaintedText; }
    void RecordPaint(COLORREF background, COLORREF text) {
        m_crPaintedBackground = background;
        m_crPaintedText = text;
    }

  private:
    COLORREF m_crPaintedBackground = 0;
    COLORREF m_crPaintedText = 0;
};

// The system's button-face colour.
COLORREF GetSysColorBtnFace();
