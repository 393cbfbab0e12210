// The description dialog of the sensor scan: one edit box for the text a scanned image is
// enrolled with.
#pragma once

#include "demo/framework/Dialog.h"

#include <string>

class CDescriptionDialog : public CDialog {
  public:
    explicit CDescriptionDialog(CWnd* parent = nullptr);
    void DoDataExchange(CDataExchange* pDX) override;
    bool OnInitDialog() override;

    std::u16string m_strDescription;
};
