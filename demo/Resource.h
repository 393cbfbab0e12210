// The demo's resources: command and control ids, the menu bar and the dialog templates.
#pragma once

#include "demo/framework/Dialog.h"
#include "demo/framework/Wnd.h"

// Names the demo's menu commands, dialogs and controls by number and declares the menu and dialog
// templates built on them. A dialog passes its template to the CDialog constructor, which keeps a
// pointer to it; CDialog then registers each control under its template id, and data exchange
// finds it again by that id. Ids must therefore be unique within one dialog.
constexpr unsigned IDR_MAINFRAME = 128;

constexpr unsigned ID_FILE_LOAD_IMAGE = 32776;
constexpr unsigned ID_FILE_SCAN_SENSOR = 32792;
constexpr unsigned ID_MODE_ENROLLMENT = 32778;
constexpr unsigned ID_MODE_ENROLLMENT_GENERALIZATION = 32787;
constexpr unsigned ID_MODE_IDENTIFICATION = 32779;
constexpr unsigned ID_MODE_VERIFICATION = 32780;
constexpr unsigned ID_MODE_FAST_IDENTIFICATION = 32794;
constexpr unsigned ID_MODE_FAST_VERIFICATION = 32795;
constexpr unsigned ID_VIEW_ZOOM_IN = 32781;
constexpr unsigned ID_VIEW_ZOOM_OUT = 32782;
constexpr unsigned ID_VIEW_ZOOM_1_1 = 32783;
constexpr unsigned ID_VIEW_SHOW_FEATURES = 32788;
constexpr unsigned ID_VIEW_SHOW_BINARY_IMAGE = 32791;
constexpr unsigned ID_TOOLS_CLEAR_LOG = 32784;
constexpr unsigned ID_TOOLS_CLEAR_DB = 32785;
constexpr unsigned ID_TOOLS_OPTIONS = 32786;

// Dialogs and their controls.
constexpr int IDD_ABOUTBOX = 100;
constexpr int IDD_SETTINGS = 133;
constexpr int IDD_DESCRIPTION = 135;
constexpr int IDD_RESULTS = 136;
constexpr int IDC_MATCHER_MODE = 90;
constexpr int IDC_DPI = 1000;
constexpr int IDC_EXTRACTOR_MODE = 1001;
constexpr int IDC_MATCH_ALL = 1002;
constexpr int IDC_GENERALIZATION_FAR = 1003;
constexpr int IDC_MATCHING_FAR = 1004;
constexpr int IDC_MAX_ROTATION = 1009;
constexpr int IDC_DESCRIPTION = 1010;
constexpr int IDC_RESULT_TEXT = 1011;
constexpr int IDC_QUALITY_THRESHOLD = 1016;
constexpr int IDC_USE_QUALITY = 1017;
// Differs from IDOK (1) and IDCANCEL (2), so CDialog::ClickButton hands it to OnCommand, where the
// settings dialog loads its defaults.
constexpr int IDC_DEFAULT = 3;

// The document template string: window title, document type name and file type id.
extern const char16_t kDocumentTemplateString[];

const MenuTemplate& MainMenu();
// The templates come by reference and CDialog keeps their address, so the object returned must
// outlive each dialog made from it.
const DialogTemplate& SettingsDialogTemplate();
const DialogTemplate& ResultsDialogTemplate();
const DialogTemplate& DescriptionDialogTemplate();
const DialogTemplate& AboutDialogTemplate();
