// What an identification needs of the user interface besides the log: the window system is
// reached only through this, so the database runs in tests without one.
#pragma once

class IDatabaseUi {
  public:
    // A message box with one OK button.
    virtual void ShowMessage(const char16_t* text) = 0;
    // The result dialog with text on a background of the given colour; returns when it is
    // closed.
    virtual void ShowResult(const char16_t* text, unsigned char red, unsigned char green,
                            unsigned char blue) = 0;
    // Updates the main window and processes at most one pending message, without waiting.
    virtual void ProcessOneMessage() = 0;

  protected:
    ~IDatabaseUi() = default;
};
