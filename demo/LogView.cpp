/*
 * Appends to a read-only edit control by fetching its whole text, extending it and setting it
 * back, so each line costs more as the log grows.
 */
#include "demo/LogView.h"

bool CLogView::Create(QWidget* parent, unsigned style) {
    if (!CEditView::Create(parent, style | ES_MULTILINE | WS_VSCROLL | WS_HSCROLL)) {
        return false;
    }
    SetReadOnly(true);
    return true;
}

void CLogView::AppendText(const std::u16string& text, bool bNewLine) {
    std::u16string all = GetEditText();
    if (bNewLine && !all.empty()) {
        all += u"\r\n";
    }
    all += text;
    SetEditText(all);
    LineScroll(GetLineCount());
}

void CLogView::Clear() {
    SetEditText(std::u16string());
}
