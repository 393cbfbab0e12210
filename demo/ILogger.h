// The demo's one-operation log interface: the document implements it over the log pane, and
// the database and the processing road report through it.
#pragma once

class ILogger {
  public:
    // Appends text to the log. bNewLine starts a new line before the text; otherwise the text
    // continues the current line.
    virtual void Log(const char16_t* text, bool bNewLine) = 0;

  protected:
    ~ILogger() = default;
};
