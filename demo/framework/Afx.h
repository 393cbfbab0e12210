// The demo's application framework: a thin layer over Qt Widgets that offers what the demo's
// classes expect of a single-document framework (documents with views, a frame with a menu
// bar, a static splitter, an edit view, a scroll view with a device context, modal dialogs with
// data exchange, message boxes, a file dialog, a beep, processing one pending message).
// No header of this layer includes Qt: the demo's own classes never see it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

using COLORREF = uint32_t; // 0x00BBGGRR

constexpr COLORREF RGB(unsigned red, unsigned green, unsigned blue) {
    return (red & 0xFF) | (green & 0xFF) << 8 | (blue & 0xFF) << 16;
}
constexpr unsigned GetRValue(COLORREF colour) {
    return colour & 0xFF;
}
constexpr unsigned GetGValue(COLORREF colour) {
    return colour >> 8 & 0xFF;
}
constexpr unsigned GetBValue(COLORREF colour) {
    return colour >> 16 & 0xFF;
}

struct CPoint {
    int x = 0;
    int y = 0;
};

struct CSize {
    int cx = 0;
    int cy = 0;
};

struct CRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
};

// Message box styles and dialog results.
constexpr unsigned MB_OK = 0x0;
constexpr unsigned MB_YESNO = 0x4;
constexpr unsigned MB_ICONWARNING = 0x30;
constexpr unsigned MB_DEFBUTTON2 = 0x100; // the second button (No) is the default
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// Framework command ids.
constexpr unsigned ID_APP_ABOUT = 57664;
constexpr unsigned ID_APP_EXIT = 57665;

// A modal message box, owned by the main window when there is one; returns IDOK, IDYES or IDNO.
int AfxMessageBox(const std::u16string& text, unsigned type = MB_OK);
// The system's default beep.
void MessageBeep();
// Processes the events that are pending now, without waiting for more.
void AfxPumpMessage();
// The open-file dialog for an existing file. filter is "Name|patterns|Name|patterns|...".
// Returns false when the user cancels.
bool AfxGetOpenFileName(const std::u16string& filter, std::u16string* path);

// Stand-ins for the modal prompts, for running without a user: the hook answers instead of
// the message box or file dialog. Pass an empty function to restore the real ones.
using MessageBoxHook = std::function<int(const std::u16string& text, unsigned type)>;
using OpenFileHook = std::function<bool(const std::u16string& filter, std::u16string* path)>;
void AfxSetMessageBoxHook(MessageBoxHook hook);
void AfxSetOpenFileHook(OpenFileHook hook);

class CWinApp;
// Makes the application object (Qt's included), runs the registered application's
// InitInstance and then the message loop until the main window closes.
int AfxWinMain(int argc, char** argv);
// Makes sure the window system is up, for code that runs without AfxWinMain (tests).
void AfxEnsureApplication();
CWinApp* AfxGetApp();
