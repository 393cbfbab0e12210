// The main window: the menu bar of the demo and a static splitter with the image view above
// (70 percent of the client height) and the log below.
#pragma once

#include "demo/framework/Wnd.h"

class CMainFrame : public CFrameWnd {
  public:
    int OnCreate() override;
    bool OnCreateClient(CCreateContext* context) override;
    // The image view's share of the client height: the height times 0.7, cut.
    static int UpperPaneHeight(int clientHeight);

    CCommandBar m_wndCommandBar;
    CSplitterWnd m_wndSplitter;
};
