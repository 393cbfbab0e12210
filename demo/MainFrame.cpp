/*
 * Builds the main window's contents: the command bar in OnCreate, then a splitter with two panes
 * in OnCreateClient. A failing step ends either method at once, with -1 or false for the
 * framework.
 */
#include "demo/MainFrame.h"

#include "demo/LogView.h"
#include "demo/OrvellaView.h"
#include "demo/Resource.h"

int CMainFrame::OnCreate() {
    if (!m_wndCommandBar.Create(this, WS_CHILD | WS_VISIBLE | CBRS_TOP, AFX_IDW_TOOLBAR) ||
        !m_wndCommandBar.InsertMenuBar(MainMenu()) || !m_wndCommandBar.AddAdornments()) {
        return -1;
    }
    m_wndCommandBar.SetBarStyle(m_wndCommandBar.GetBarStyle() | CBRS_SIZE_FIXED);
    return 0;
}

int CMainFrame::UpperPaneHeight(int clientHeight) {
    return static_cast<int>(clientHeight * 0.7);
}

bool CMainFrame::OnCreateClient(CCreateContext* context) {
    CRect client;
    GetFrameClientRect(&client);
    if (!m_wndSplitter.CreateStatic(this, 2, 1, WS_CHILD | WS_VISIBLE, AFX_IDW_PANE_FIRST) ||
        !m_wndSplitter.CreateView(0, 0, new COrvellaView,
                                  CSize{client.Width(), UpperPaneHeight(client.Height())},
                                  context) ||
        !m_wndSplitter.CreateView(1, 0, new CLogView, CSize{0, 0}, context)) {
        return false;
    }
    // The log pane, row 1, becomes the active view, although the image view was created first.
    SetActiveView(m_wndSplitter.GetPane(1, 0));
    return true;
}
