/*
 * Describes the demo's menu bar and four dialogs as constant tables and leaves the behaviour to
 * the classes that use them. The accessors build their table on the first call and return a
 * reference to that one object, so CDialog can keep a pointer to a template without owning it.
 * CDialog::Build walks a dialog's controls in list order, so the order here decides the rows,
 * which label stands beside which field, and the sequence of the buttons.
 */
#include "demo/Resource.h"

// Seven fields separated by newlines, as in an MFC document template string. The second, fourth
// and fifth are empty; their newlines must stay, or the later fields would move to other
// positions.
const char16_t kDocumentTemplateString[] =
    u"Orvella\n\nOrvella\n\n\nOrvella.Document\nOrvella Document";

// An entry with null text and id 0 stands between groups of commands. An ampersand marks the
// letter after it as the mnemonic, so E&xit has x.
const MenuTemplate& MainMenu() {
    static const MenuTemplate menu = {
        {u"File",
         {{u"&Load Image", ID_FILE_LOAD_IMAGE},
          {u"Scan from &iPAQ sensor", ID_FILE_SCAN_SENSOR},
          {nullptr, 0},
          {u"&About", ID_APP_ABOUT},
          {nullptr, 0},
          {u"E&xit", ID_APP_EXIT}}},
        {u"Mode",
         {{u"&Enrollment", ID_MODE_ENROLLMENT},
          {u"Enrollment with &generalization", ID_MODE_ENROLLMENT_GENERALIZATION},
          {u"&Verification", ID_MODE_VERIFICATION},
          {u"Fast Verification", ID_MODE_FAST_VERIFICATION},
          {u"&Identification", ID_MODE_IDENTIFICATION},
          {u"Fast Identification", ID_MODE_FAST_IDENTIFICATION}}},
        {u"View",
         {{u"Zoom &In", ID_VIEW_ZOOM_IN},
          {u"Zoom &Out", ID_VIEW_ZOOM_OUT},
          {u"Zoom 1:1", ID_VIEW_ZOOM_1_1},
          {nullptr, 0},
          {u"Show &features", ID_VIEW_SHOW_FEATURES},
          {u"Show bi&nary image", ID_VIEW_SHOW_BINARY_IMAGE}}},
        {u"Tools",
         {{u"Clear &Log", ID_TOOLS_CLEAR_LOG},
          {u"Clear &DB", ID_TOOLS_CLEAR_DB},
          {nullptr, 0},
          {u"&Options", ID_TOOLS_OPTIONS}}},
    };
    return menu;
}

// Each label comes directly before its field, because Build leaves the row open after a label and
// puts the next field beside it. The lists have no entries here; CSettingsDialog::OnInitDialog
// adds them.
const DialogTemplate& SettingsDialogTemplate() {
    static const DialogTemplate dialog = {
        IDD_SETTINGS,
        nullptr,
        160,
        200,
        {
            {ControlKind::Label, -1, u"Fingerprint Image DPI"},
            {ControlKind::Edit, IDC_DPI, nullptr, true, 6},
            {ControlKind::Label, -1, u"Extractor Mode"},
            {ControlKind::ComboList, IDC_EXTRACTOR_MODE, nullptr},
            {ControlKind::Label, -1, u"Matcher Mode"},
            {ControlKind::ComboList, IDC_MATCHER_MODE, nullptr},
            {ControlKind::Label, -1, u"Maximal rotation"},
            {ControlKind::Edit, IDC_MAX_ROTATION, nullptr, true, 5},
            {ControlKind::Label, -1, u"Generalization FAR"},
            {ControlKind::ComboList, IDC_GENERALIZATION_FAR, nullptr},
            {ControlKind::Label, -1, u"Matching FAR"},
            {ControlKind::ComboList, IDC_MATCHING_FAR, nullptr},
            {ControlKind::Label, -1, u"Quality threshold %"},
            {ControlKind::Edit, IDC_QUALITY_THRESHOLD, nullptr, true, 5},
            {ControlKind::Check, IDC_MATCH_ALL, u"Identification: match all database"},
            {ControlKind::Check, IDC_USE_QUALITY, u"Use quality"},
            {ControlKind::DefButton, IDOK, u"OK"},
            {ControlKind::Button, IDCANCEL, u"Cancel"},
            {ControlKind::Button, IDC_DEFAULT, u"Default"},
        },
    };
    return dialog;
}

// Cancel is built but hidden. The text is a Static with an id, which CStatic::SubclassDlgItem
// needs to find it.
const DialogTemplate& ResultsDialogTemplate() {
    static const DialogTemplate dialog = {
        IDD_RESULTS,
        u"Results",
        137,
        146,
        {
            {ControlKind::Static, IDC_RESULT_TEXT, nullptr},
            {ControlKind::DefButton, IDOK, u"OK"},
            {ControlKind::Button, IDCANCEL, u"Cancel", false},
        },
    };
    return dialog;
}

// The 20 is a width in average characters that Build sets as a minimum; it does not limit the
// length of the entry.
const DialogTemplate& DescriptionDialogTemplate() {
    static const DialogTemplate dialog = {
        IDD_DESCRIPTION,
        u"Fingerprint description",
        102,
        62,
        {
            {ControlKind::Label, -1, u"Fingerprint description: "},
            {ControlKind::Edit, IDC_DESCRIPTION, nullptr, true, 20},
            {ControlKind::DefButton, IDOK, u"OK"},
            {ControlKind::Button, IDCANCEL, u"Cancel"},
        },
    };
    return dialog;
}

const DialogTemplate& AboutDialogTemplate() {
    static const DialogTemplate dialog = {
        IDD_ABOUTBOX,
        u"About Orvella",
        167,
        154,
        {
            {ControlKind::Icon, -1, nullptr},
            {ControlKind::Static, -1, u"Orvella Version 2.1.0.2"},
            {ControlKind::Static, -1, u"Fingerprint enrollment, verification and identification"},
            {ControlKind::Static, -1, u"Copyright (C) Vantorix"},
            {ControlKind::DefButton, IDOK, u"OK"},
        },
    };
    return dialog;
}
