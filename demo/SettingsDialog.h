// CSettingsDialog, the Options dialog, which also keeps the settings of the run in its
// fields (nothing is written to disk). The document owns it, applies its defaults to the
// extractor and matcher at start and reads the resolution and "match all" from it when it
// processes an image; OK and Cancel apply the fields to the SDK objects again. The conversion
// of the fields to SDK parameter values is in SettingsMapping.
#pragma once

#include "demo/framework/Dialog.h"

#include <orvella/VExtractor.h>
#include <orvella/VMatcher.h>

class CSettingsDialog : public CDialog {
  public:
    explicit CSettingsDialog(CWnd* parent = nullptr);

    void SetExtractor(VExtractor** extractor) { m_phExtractor = extractor; }
    void SetMatcher(VMatcher** matcher) { m_phMatcher = matcher; }
    void LoadDefaults();
    void ApplySettings();

    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    void OnOK() override;
    void OnCancel() override;
    bool OnCommand(unsigned id) override;
    void OnDefault();

    // The nine values.
    int m_nDpi = 500;
    int m_nExtractorMode = 0;
    int m_nMatcherMode = 0;
    int m_nGeneralizationFar = 2;
    int m_nMatchingFar = 1;
    int m_nMaxRotation = 0;
    int m_bMatchAll = 0;
    int m_nQualityThreshold = 0;
    int m_bUseQuality = 0;

  private:
    struct Values {
        int nDpi, nExtractorMode, nMatcherMode, nGeneralizationFar, nMatchingFar, nMaxRotation,
            bMatchAll, nQualityThreshold, bUseQuality;
    };
    Values Current() const;
    void Restore(const Values& values);

    VMatcher** m_phMatcher = nullptr;
    VExtractor** m_phExtractor = nullptr;
    Values m_saved{};
};
