#include "demo/LogView.h"

bool CLogView::Create(CWnd* parent, unsigned style) {
    if (!CEditView::Create(parent, style | ES_MULTILINE | WS_VSCROLL | WS_HSCROLL)) {
        return false;
    }
    SetReadOnly(true);
    return true;
}

void CLogView::AppendText(const std::u16string& text, bool bNewLine) {
    // In place: setting the whole text again would lay out every line for each new one.
    std::u16string added;
    if (bNewLine && !IsEditEmpty()) {
        added = u"\r\n";
    }
    added += text;
    AppendEditText(added);
    LineScroll(GetLineCount());
}

void CLogView::Clear() {
    SetEditText(std::u16string());
}
