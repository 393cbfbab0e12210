// The log pane: a read-only edit view that receives every progress line.
#pragma once

#include "demo/framework/Wnd.h"

#include <string>

class CLogView : public CEditView {
  public:
    bool Create(CWnd* parent, unsigned style) override;
    void OnDraw(CDC*) override {}
    // Appends text, on a new line when bNewLine is set and the log is not empty, and scrolls
    // so that the last line shows.
    void AppendText(const std::u16string& text, bool bNewLine);
    void Clear();
};
