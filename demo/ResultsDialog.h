// The result dialog of identification: one text on a background of the caller's colour (green
// for a hit, red for none), closed with its OK button.
#pragma once

#include "demo/framework/Dialog.h"

#include <string>

// A static text control with a background and a text colour of its own.
class CColorStatic : public CStatic {
  public:
    CColorStatic();
    ~CColorStatic() override;
    CBrush* CtlColor(CDC* dc) override;
    void SetBackgroundColor(COLORREF colour);
    void SetTextColor(COLORREF colour);
    COLORREF GetBackgroundColor() const { return m_crBackground; }
    COLORREF GetTextColor() const { return m_crText; }

  private:
    CBrush m_brush;
    COLORREF m_crBackground;
    COLORREF m_crText;
};

class CResultsDialog : public CDialog {
  public:
    explicit CResultsDialog(CWnd* parent = nullptr);
    ~CResultsDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    bool PreTranslateMessage(const MSG& message) override;
    bool OnInitDialog() override;
    bool OnCtlColor(COLORREF* background) override;
    void OnKeyDown(unsigned) override {}
    void OnKeyUp(unsigned) override {}

    COLORREF m_crBackground = RGB(255, 255, 255);
    std::u16string m_strText;
    CBrush m_brush;
    CColorStatic m_staticText;
};
