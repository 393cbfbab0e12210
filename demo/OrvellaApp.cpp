/*
 * Starts the application by registering one document template, which pairs a document factory with
 * a frame factory, and letting the shell command open the document before the window is shown.
 * Commands other than the about box go on to the base class.
 */
#include "demo/OrvellaApp.h"

#include "demo/AboutDialog.h"
#include "demo/MainFrame.h"
#include "demo/OrvellaDoc.h"
#include "demo/Resource.h"

#include <string>

bool COrvellaApp::InitInstance() {
    SetRegistryKey(u"Vantorix");
    // The window title is the first field of the template string.
    const std::u16string strings = kDocumentTemplateString;
    AddDocTemplate(new CSingleDocTemplate(
        strings.substr(0, strings.find(u'\n')), [] { return new COrvellaDoc; },
        [] { return new CMainFrame; }));
    if (!ProcessShellCommand()) {
        return false;
    }
    GetMainWnd()->ShowWindow(true);
    GetMainWnd()->UpdateWindow();
    return true;
}

bool COrvellaApp::OnCommand(unsigned id) {
    if (id == ID_APP_ABOUT) {
        OnAppAbout();
        return true;
    }
    return CWinApp::OnCommand(id);
}

void COrvellaApp::OnAppAbout() {
    CAboutDialog about(GetMainWnd());
    about.DoModal();
}
