// The about box: the program's name and version and lines about its maker.
#pragma once

#include "demo/framework/Dialog.h"

class CAboutDialog : public CDialog {
  public:
    explicit CAboutDialog(CWnd* parent = nullptr);
    bool OnInitDialog() override;
};
