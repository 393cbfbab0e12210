/*
 * Keeps nine option values and moves them between the dialog's controls, a saved copy and the
 * extractor and matcher. OK validates the entries, applies them and closes; Cancel puts the saved
 * copy back and applies that; Default loads the defaults and refreshes the controls with the
 * dialog still open. LoadDefaults and ApplySettings both replace the saved copy, so a Restore from
 * it has to come before either of them.
 */
#include "demo/SettingsDialog.h"

#include "demo/Resource.h"
#include "demo/SettingsMapping.h"

// Both SDK pointers are still null here, so only the fixed defaults are set; rotation and quality
// stay 0 until LoadDefaults runs again after SetExtractor and SetMatcher.
CSettingsDialog::CSettingsDialog(CWnd* parent) : CDialog(&SettingsDialogTemplate(), parent) {
    LoadDefaults();
}

// The order must match the declaration of Values: all nine are int, so the compiler would accept
// two swapped members.
CSettingsDialog::Values CSettingsDialog::Current() const {
    return Values{m_nDpi,         m_nExtractorMode, m_nMatcherMode, m_nGeneralizationFar,
                  m_nMatchingFar, m_nMaxRotation,   m_bMatchAll,    m_nQualityThreshold,
                  m_bUseQuality};
}

void CSettingsDialog::Restore(const Values& values) {
    m_nDpi = values.nDpi;
    m_nExtractorMode = values.nExtractorMode;
    m_nMatcherMode = values.nMatcherMode;
    m_nGeneralizationFar = values.nGeneralizationFar;
    m_nMatchingFar = values.nMatchingFar;
    m_nMaxRotation = values.nMaxRotation;
    m_bMatchAll = values.bMatchAll;
    m_nQualityThreshold = values.nQualityThreshold;
    m_bUseQuality = values.bUseQuality;
}

void CSettingsDialog::LoadDefaults() {
    // Taken before the fields change, so that m_saved holds what the defaults replace.
    m_saved = Current();
    m_nDpi = 500;
    m_nExtractorMode = 0;
    m_nMatcherMode = 0;
    m_nGeneralizationFar = 2;
    m_nMatchingFar = 1;
    if (m_phExtractor != nullptr && m_phMatcher != nullptr) {
        // The reset comes before the reads, so the rotation and quality shown are the SDK's own
        // defaults. It acts on the SDK objects at once, without waiting for OK.
        VExtractorReset(*m_phExtractor);
        VMatcherReset(*m_phMatcher);
        uint8_t rotation = 0;
        VMatcherGetParameter(*m_phMatcher, settings::kParamMaximalRotation, &rotation);
        m_nMaxRotation = settings::StepsToDegrees(rotation);
        uint8_t quality = 0;
        VExtractorGetParameter(*m_phExtractor, settings::kParamQualityThreshold, &quality);
        m_nQualityThreshold = settings::QualityToPercent(quality);
    }
    m_bMatchAll = 0;
    m_bUseQuality = 0;
}

void CSettingsDialog::ApplySettings() {
    m_saved = Current();
    if (m_phExtractor == nullptr || m_phMatcher == nullptr) {
        return;
    }
    // Read through the owner's variable on each call, so an object the owner has replaced since is
    // the one that gets the settings.
    VExtractor* extractor = *m_phExtractor;
    VMatcher* matcher = *m_phMatcher;
    // The modes first: their presets would overwrite the thresholds and the rotation.
    const uint32_t extractorMode = settings::ModeIdAt(m_nExtractorMode);
    VExtractorSetParameter(extractor, settings::kParamMode, &extractorMode);
    const uint32_t matcherMode = settings::ModeIdAt(m_nMatcherMode);
    VMatcherSetParameter(matcher, settings::kParamMode, &matcherMode);
    // The default index 2 is 0.001%, whose logarithm is -3: 12 * (2 + 3) gives a threshold of 60.
    const int32_t generalizationThreshold =
        settings::ThresholdOfFar(settings::GeneralizationFar(m_nGeneralizationFar));
    VExtractorSetParameter(extractor, settings::kParamGeneralizationThreshold,
                           &generalizationThreshold);
    const int32_t matchingThreshold =
        settings::ThresholdOfFar(settings::MatchingFar(m_nMatchingFar, m_nGeneralizationFar));
    VMatcherSetParameter(matcher, settings::kParamMatchingThreshold, &matchingThreshold);
    // Rotation and quality are passed as one byte, the other parameters as 32 bits. The setter
    // gets just an address, so these variable types must not change.
    const uint8_t rotation = settings::DegreesToSteps(m_nMaxRotation);
    VMatcherSetParameter(matcher, settings::kParamMaximalRotation, &rotation);
    const int32_t useQuality = m_bUseQuality != 0 ? 1 : 0;
    VExtractorSetParameter(extractor, settings::kParamUseQuality, &useQuality);
    const uint8_t quality = settings::PercentToQuality(m_nQualityThreshold);
    VExtractorSetParameter(extractor, settings::kParamQualityThreshold, &quality);
}

// The lists are filled before the base class runs, because its UpdateData(false) selects the
// stored indexes and SetComboCurSel clears the selection for an index the list does not have yet.
bool CSettingsDialog::OnInitDialog() {
    for (int id : {IDC_EXTRACTOR_MODE, IDC_MATCHER_MODE}) {
        for (const settings::ScannerMode& mode : settings::kModes) {
            AddComboString(id, mode.text);
        }
    }
    for (int id : {IDC_GENERALIZATION_FAR, IDC_MATCHING_FAR}) {
        for (const char16_t* text : settings::kFarTexts) {
            AddComboString(id, text);
        }
    }
    return CDialog::OnInitDialog();
}

void CSettingsDialog::DoDataExchange(CDataExchange* pDX) {
    // Entries are read into a copy and become the settings only when every check passes: a
    // refused entry must not be left in a field that a later Cancel or Default applies.
    Values values = Current();
    DDX_Text(pDX, IDC_DPI, values.nDpi);
    DDV_MinMaxInt(pDX, values.nDpi, 100, 1000);
    // A list without a selection yields -1, which ModeIdAt later turns into the general mode.
    DDX_CBIndex(pDX, IDC_EXTRACTOR_MODE, values.nExtractorMode);
    DDX_CBIndex(pDX, IDC_MATCHER_MODE, values.nMatcherMode);
    DDX_CBIndex(pDX, IDC_GENERALIZATION_FAR, values.nGeneralizationFar);
    DDX_CBIndex(pDX, IDC_MATCHING_FAR, values.nMatchingFar);
    DDX_Text(pDX, IDC_MAX_ROTATION, values.nMaxRotation);
    DDV_MinMaxInt(pDX, values.nMaxRotation, 0, 360);
    DDX_Text(pDX, IDC_QUALITY_THRESHOLD, values.nQualityThreshold);
    DDV_MinMaxInt(pDX, values.nQualityThreshold, 0, 100);
    DDX_Check(pDX, IDC_MATCH_ALL, values.bMatchAll);
    DDX_Check(pDX, IDC_USE_QUALITY, values.bUseQuality);
    if (pDX->m_bSaveAndValidate && !pDX->Failed()) {
        Restore(values);
    }
}

void CSettingsDialog::OnOK() {
    if (!UpdateData(true)) {
        return;
    }
    ApplySettings();
    EndDialog(IDOK);
}

void CSettingsDialog::OnCancel() {
    // Applying again is needed even though nothing was accepted: Default may already have reset
    // the SDK objects.
    Restore(m_saved);
    ApplySettings();
    EndDialog(IDCANCEL);
}

bool CSettingsDialog::OnCommand(unsigned id) {
    if (id == IDC_DEFAULT) {
        OnDefault();
        return true;
    }
    return false;
}

void CSettingsDialog::OnDefault() {
    LoadDefaults();
    UpdateData(false);
}
