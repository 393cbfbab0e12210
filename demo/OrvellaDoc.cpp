/*
 * Runs the demo's document: it owns the extractor and matcher handles, the fingerprint database
 * and the images on display, and carries out the menu commands. OnNewDocument creates the handles,
 * applies the settings, loads the database and enters enrollment mode; CanCloseFrame stores the
 * database and only then releases everything. In between, OnCommand routes each menu id to its
 * handler and OnUpdateCommand sets the matching check marks and greying. Work that may handle
 * messages midway goes through RunOperation, whose flag m_bOperationRunning makes mode changes,
 * clearing the database, options and closing refuse to run meanwhile. The document is also the
 * database's logger and user interface.
 */
#include "demo/OrvellaDoc.h"

#include "demo/AsciiText.h"
#include "demo/LogView.h"
#include "demo/Resource.h"
#include "demo/ResultsDialog.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

struct ModeCommand {
    unsigned id;
    DemoMode mode;
    const char16_t* line;
};

// Read in three places: OnCommand finds the mode by id, OnUpdateCommand sets the check marks, and
// OnMode finds the line to log. A mode without a row could not be chosen from the menu and would
// be entered without a log line.
constexpr ModeCommand kModeCommands[] = {
    {ID_MODE_ENROLLMENT, kEnrollment, u"Demo mode: Enrollment mode"},
    {ID_MODE_ENROLLMENT_GENERALIZATION, kEnrollmentWithGeneralization,
     u"Demo mode: Enrollment with features generalization mode"},
    {ID_MODE_IDENTIFICATION, kIdentification, u"Demo mode: Identification mode"},
    {ID_MODE_VERIFICATION, kVerification, u"Demo mode: Verification mode"},
    {ID_MODE_FAST_IDENTIFICATION, kFastIdentification, u"Demo mode: Fast identification mode"},
    {ID_MODE_FAST_VERIFICATION, kFastVerification, u"Demo mode: Fast verification mode"},
};

constexpr const char16_t* kStoreFailedQuestion =
    u"The fingerprint database could not be saved; the previous database file is kept.\n"
    u"Close anyway? The enrollments of this session will be lost.\n"
    u"Choose No to keep the program open with the database in memory.";

// Zoom values are percentages, 100 being the 1:1 view. Steps are cut at the limits: zooming out
// from 100 gives 80, 60, 40, 25, and zooming in again gives 45, 65, 85, 105, so only the 1:1
// command is sure to return to 100.
constexpr int kMaxZoom = 800;
constexpr int kMinZoom = 25;
constexpr int kZoomStep = 20;

// "<product>    Version a.b.c.d" of a component's version record.
std::u16string VersionLine(const VVersionInfo& info) {
    return info.Product +
           Format("    Version %u.%u.%u.%u", info.Major, info.Minor, info.Build, info.Revision);
}

} // namespace

COrvellaDoc::COrvellaDoc() = default;

COrvellaDoc::~COrvellaDoc() {
    // Closing has released all of these; a document that never started or closed still must
    // not leave SDK objects behind.
    m_database.SetLogger(nullptr);
    m_database.SetUi(nullptr);
    // After a normal close these handles are already null, because CanCloseFrame resets each one
    // once it is freed; nothing is freed twice.
    ReleaseDisplayedData();
    ReleaseCollectedData();
    VExtractorFree(m_hExtractor);
    VMatcherFree(m_hMatcher);
    m_hExtractor = nullptr;
    m_hMatcher = nullptr;
}

bool COrvellaDoc::OnNewDocument() {
    if (!CDocument::OnNewDocument()) {
        return false;
    }
    m_hLeftFeatures = nullptr;
    m_hRightFeatures = nullptr;
    // A failed creation leaves the handle NULL; the SDK then refuses every call on it.
    VExtractorCreate(&m_hExtractor);
    VMatcherCreate(&m_hMatcher);

    // The dialog gets the addresses of the handles, not their values, so it must not outlive the
    // document. Both handles are created before ApplySettings, which needs them in place.
    m_dlgSettings.SetExtractor(&m_hExtractor);
    m_dlgSettings.SetMatcher(&m_hMatcher);
    m_dlgSettings.LoadDefaults();
    m_dlgSettings.ApplySettings();

    VVersionInfo info{};
    VExtractorGetInfo(&info);
    Log(VersionLine(info).c_str(), true);
    // Zeroed again so that no field of the extractor's record can show up in the matcher's line.
    info = VVersionInfo{};
    VMatcherGetInfo(&info);
    Log(VersionLine(info).c_str(), true);

    // Connected before Load, so that the lines about loading reach the log pane.
    m_database.SetLogger(this);
    m_database.SetUi(this);
    m_database.Load();

    OnMode(kEnrollment);
    return true;
}

bool COrvellaDoc::CanCloseFrame(CFrameWnd* frame) {
    // An operation that pumps messages may still use the SDK objects and the database.
    if (m_bOperationRunning) {
        return false;
    }
    // The database first: when it cannot be saved the user may keep the program open with
    // every enrollment of the session in memory, and nothing may be freed before that choice.
    if (!m_database.Store()) {
        // The log pane goes with the window; the line must survive it.
        std::fprintf(stderr, "%s\n", Narrow(CFingerprintDatabase::kStoreFailedLine).c_str());
        // No is the default button, so a hasty Enter keeps the program open and the enrollments in
        // memory.
        if (AfxMessageBox(kStoreFailedQuestion, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) !=
            IDYES) {
            return false;
        }
    }
    VExtractorFree(m_hExtractor);
    // Reset at once: the destructor frees the same members again, and the settings dialog still
    // holds their addresses.
    m_hExtractor = nullptr;
    VMatcherFree(m_hMatcher);
    m_hMatcher = nullptr;
    m_database.Clear();
    ReleaseDisplayedData();
    ReleaseCollectedData();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return CDocument::CanCloseFrame(frame);
}

void COrvellaDoc::ReleaseDisplayedData() {
    for (HVImage* image : {&m_hLeftImage, &m_hRightImage}) {
        VImageFree(*image);
        *image = nullptr;
    }
    for (VRecord** record : {&m_hLeftFeatures, &m_hRightFeatures}) {
        VRecordFree(*record);
        *record = nullptr;
    }
}

void COrvellaDoc::ReleaseCollectedData() {
    // Taken by reference, so that the null is written into the array and not into a copy.
    for (VRecord*& record : m_hRecords) {
        VRecordFree(record);
        record = nullptr;
    }
    VImageFree(m_hFirstImage);
    m_hFirstImage = nullptr;
}

void COrvellaDoc::Log(const char16_t* text, bool bNewLine) {
    // The views are searched on each call and no pane pointer is kept; without a log view the text
    // is dropped.
    for (CView* view : GetViews()) {
        if (auto* log = dynamic_cast<CLogView*>(view)) {
            log->AppendText(text, bNewLine);
        }
    }
}

void COrvellaDoc::ShowMessage(const char16_t* text) {
    AfxMessageBox(text, MB_OK);
}

void COrvellaDoc::ShowResult(const char16_t* text, unsigned char red, unsigned char green,
                             unsigned char blue) {
    CResultsDialog dialog;
    dialog.m_crBackground = RGB(red, green, blue);
    dialog.m_strText = text;
    dialog.DoModal();
}

// Repaints first, so that the window is current even if no message is waiting. The message handled
// may be a menu command or a close request, which is why a running operation has to be guarded by
// m_bOperationRunning.
void COrvellaDoc::ProcessOneMessage() {
    if (CWinApp* app = AfxGetApp()) {
        if (CFrameWnd* frame = app->GetMainWnd()) {
            frame->UpdateWindow();
        }
    }
    AfxPumpMessage();
}

template <class Command>
void COrvellaDoc::RunOperation(Command command) {
    // A command arriving while another one handles messages is dropped, not queued. For example,
    // choosing to load an image during a search ends here, and OnCommand still reports the id as
    // handled.
    if (m_bOperationRunning) {
        return;
    }
    m_bOperationRunning = true;
    command();
    m_bOperationRunning = false;
}

bool COrvellaDoc::OnCommand(unsigned id) {
    // Modes come first and need no RunOperation, as OnMode tests the flag itself.
    for (const ModeCommand& command : kModeCommands) {
        if (command.id == id) {
            OnMode(command.mode);
            return true;
        }
    }
    switch (id) {
    case ID_FILE_LOAD_IMAGE:
        RunOperation([this] { OnLoadImage(); });
        return true;
    case ID_FILE_SCAN_SENSOR:
        RunOperation([this] { OnScanFromSensor(); });
        return true;
    // The view commands stay available during an operation: they change display fields and
    // repaint, and release no data.
    case ID_VIEW_ZOOM_IN:
        OnZoomIn();
        return true;
    case ID_VIEW_ZOOM_OUT:
        OnZoomOut();
        return true;
    case ID_VIEW_ZOOM_1_1:
        OnZoom11();
        return true;
    case ID_VIEW_SHOW_FEATURES:
        OnShowFeatures();
        return true;
    case ID_VIEW_SHOW_BINARY_IMAGE:
        OnShowBinaryImage();
        return true;
    case ID_TOOLS_CLEAR_LOG:
        OnClearLog();
        return true;
    case ID_TOOLS_CLEAR_DB:
        OnClearDb();
        return true;
    case ID_TOOLS_OPTIONS:
        OnOptions();
        return true;
    default:
        return false;
    }
}

bool COrvellaDoc::OnUpdateCommand(CCmdUI* ui) {
    for (const ModeCommand& command : kModeCommands) {
        if (command.id == ui->m_nID) {
            ui->SetCheck(m_nMode == command.mode ? 1 : 0);
            // Greying is only the visible side; OnMode refuses by itself as well.
            ui->Enable(!m_bOperationRunning);
            return true;
        }
    }
    switch (ui->m_nID) {
    case ID_VIEW_SHOW_FEATURES:
        ui->SetCheck(m_bShowFeatures);
        return true;
    case ID_VIEW_SHOW_BINARY_IMAGE:
        ui->SetCheck(m_bShowBinaryImage);
        return true;
    case ID_FILE_LOAD_IMAGE:
    case ID_FILE_SCAN_SENSOR:
    case ID_TOOLS_CLEAR_DB:
    case ID_TOOLS_OPTIONS:
    // Greyed to match CanCloseFrame, which refuses to close during an operation.
    case ID_APP_EXIT:
        ui->Enable(!m_bOperationRunning);
        return true;
    default:
        return false;
    }
}

// ---- Modes and the small commands

void COrvellaDoc::OnMode(DemoMode mode) {
    // Going on would release images and records that the running operation may still be using.
    if (m_bOperationRunning) {
        return;
    }
    m_nMode = mode;
    for (const ModeCommand& command : kModeCommands) {
        if (command.mode == mode) {
            Log(command.line, true);
        }
    }
    // These modes work on more than one image, so entering one starts the count afresh, even when
    // it was already the current mode.
    if (mode == kEnrollmentWithGeneralization || mode == kVerification ||
        mode == kFastVerification) {
        m_nImageCount = 0;
    }
    ReleaseDisplayedData();
    UpdateViews();
}

void COrvellaDoc::OnZoomIn() {
    m_nZoom = m_nZoom + kZoomStep > kMaxZoom ? kMaxZoom : m_nZoom + kZoomStep;
    UpdateViews();
}

void COrvellaDoc::OnZoomOut() {
    m_nZoom = m_nZoom - kZoomStep < kMinZoom ? kMinZoom : m_nZoom - kZoomStep;
    UpdateViews();
}

void COrvellaDoc::OnZoom11() {
    m_nZoom = 100;
    UpdateViews();
}

void COrvellaDoc::OnShowFeatures() {
    // Kept as 0 or 1 because OnUpdateCommand passes the value straight to SetCheck.
    m_bShowFeatures = m_bShowFeatures != 0 ? 0 : 1;
    UpdateViews();
}

void COrvellaDoc::OnShowBinaryImage() {
    m_bShowBinaryImage = m_bShowBinaryImage != 0 ? 0 : 1;
    UpdateViews();
}

void COrvellaDoc::OnClearLog() {
    for (CView* view : GetViews()) {
        if (auto* log = dynamic_cast<CLogView*>(view)) {
            log->Clear();
        }
    }
}

void COrvellaDoc::OnClearDb() {
    // Clear would free template blocks that a running search is still comparing.
    if (m_bOperationRunning) {
        return;
    }
    m_database.Clear();
}

void COrvellaDoc::OnOptions() {
    // The dialog can reach the extractor and the matcher, whose parameters must not change in the
    // middle of an operation.
    if (m_bOperationRunning) {
        return;
    }
    m_dlgSettings.DoModal();
}
