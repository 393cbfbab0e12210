// The application object: registers the single-document template and starts the one document.
#pragma once

#include "demo/framework/Wnd.h"

class COrvellaApp : public CWinApp {
  public:
    bool InitInstance() override;
    bool OnCommand(unsigned id) override;
    void OnAppAbout();
};
