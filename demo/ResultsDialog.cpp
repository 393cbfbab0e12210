/*
 * Shows a result text on a background colour that the caller sets, together with the text, before
 * the dialog opens. OnInitDialog then passes the colour to the label and the base class fills in
 * the text. When painting, the window asks OnCtlColor and the label asks CtlColor.
 */
#include "demo/ResultsDialog.h"

#include "demo/Resource.h"

CColorStatic::CColorStatic() : m_crBackground(GetSysColorBtnFace()), m_crText(RGB(0, 0, 0)) {
    m_brush.CreateSolidBrush(m_crBackground);
}

CColorStatic::~CColorStatic() {
    m_brush.DeleteObject();
}

CBrush* CColorStatic::CtlColor(CDC* dc) {
    dc->SetBkColor(m_crBackground);
    dc->SetTextColor(m_crText);
    return &m_brush;
}

void CColorStatic::SetBackgroundColor(COLORREF colour) {
    m_crBackground = colour;
    m_brush.DeleteObject();
    m_brush.CreateSolidBrush(colour);
    Invalidate(false);
}

void CColorStatic::SetTextColor(COLORREF colour) {
    m_crText = colour;
    Invalidate(false);
}

CResultsDialog::CResultsDialog(CWnd* parent) : CDialog(&ResultsDialogTemplate(), parent) {}

CResultsDialog::~CResultsDialog() {
    m_brush.DeleteObject();
}

void CResultsDialog::DoDataExchange(CDataExchange* pDX) {
    DDX_Text(pDX, IDC_RESULT_TEXT, m_strText);
}

bool CResultsDialog::PreTranslateMessage(const MSG& message) {
    // Keys go straight to the focused control, not to the dialog manager.
    if (message.message == WM_KEYDOWN || message.message == WM_KEYUP) {
        return false;
    }
    return CDialog::PreTranslateMessage(message);
}

bool CResultsDialog::OnInitDialog() {
    // The label exists by now, because Create builds the controls first. The brush must be made
    // before the base call, which asks OnCtlColor for the palette's colour and gets false without
    // a brush.
    m_staticText.SubclassDlgItem(IDC_RESULT_TEXT, this);
    m_brush.CreateSolidBrush(m_crBackground);
    m_staticText.SetBackgroundColor(m_crBackground);
    m_staticText.SetTextColor(RGB(0, 0, 0));
    return CDialog::OnInitDialog();
}

bool CResultsDialog::OnCtlColor(COLORREF* background) {
    if (!m_brush.IsCreated()) {
        return false;
    }
    *background = m_brush.m_cr;
    return true;
}
