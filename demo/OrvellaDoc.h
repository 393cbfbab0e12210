// The demo's single document: the demo mode, the fingerprint database, the SDK's extractor and
// matcher, the images and records the image view shows, the records collected over several
// images, the Options and description dialogs, the zoom and the view switches. It handles
// every menu command except About and Exit, and it is the log the database and the processing
// road write to.
#pragma once

#include "demo/DescriptionDialog.h"
#include "demo/FingerprintDatabase.h"
#include "demo/FingerprintSdk.h"
#include "demo/ILogger.h"
#include "demo/SettingsDialog.h"
#include "demo/framework/Wnd.h"
#include "demo/sensor/BioApi.h"

#include <orvella/VExtractor.h>
#include <orvella/VImages.h>
#include <orvella/VMatcher.h>
#include <orvella/VRecords.h>

#include <cstdint>
#include <string>

enum DemoMode {
    kEnrollment = 0,
    kEnrollmentWithGeneralization = 1,
    kIdentification = 2,
    kVerification = 3,
    kFastIdentification = 4,
    kFastVerification = 5,
};

class COrvellaDoc : public CDocument, public ILogger, public IDatabaseUi {
  public:
    COrvellaDoc();
    ~COrvellaDoc() override;

    void Serialize() override {}
    bool IsModified() override { return false; }
    bool OnNewDocument() override;
    // Stores the database; when that fails the user chooses between closing anyway and staying
    // open. Only a closing frame frees the SDK objects, the database and the displayed data.
    bool CanCloseFrame(CFrameWnd* frame) override;

    // ILogger: appends to every log view of the document.
    void Log(const char16_t* text, bool bNewLine) override;

    // IDatabaseUi over the framework.
    void ShowMessage(const char16_t* text) override;
    void ShowResult(const char16_t* text, unsigned char red, unsigned char green,
                    unsigned char blue) override;
    void ProcessOneMessage() override;

    bool OnCommand(unsigned id) override;
    bool OnUpdateCommand(CCmdUI* ui) override;

    // The commands.
    void OnLoadImage();
    void OnScanFromSensor();
    void OnMode(DemoMode mode);
    void OnZoomIn();
    void OnZoomOut();
    void OnZoom11();
    void OnShowFeatures();
    void OnShowBinaryImage();
    void OnClearLog();
    void OnClearDb();
    void OnOptions();

    // Releases the images and records the view shows.
    void ReleaseDisplayedData();

    // While an image is processed or captured the road lets the framework process messages;
    // the commands that would change or free what it uses are refused until it ends.
    bool IsOperationRunning() const { return m_bOperationRunning; }
    void BeginOperation() { m_bOperationRunning = true; }
    void EndOperation() { m_bOperationRunning = false; }

    // For the image view.
    HVImage GetLeftImage() const { return m_hLeftImage; }
    HVImage GetRightImage() const { return m_hRightImage; }
    VRecord* GetLeftFeatures() const { return m_hLeftFeatures; }
    VRecord* GetRightFeatures() const { return m_hRightFeatures; }
    int GetZoom() const { return m_nZoom; }

    // The SDK calls of the processing road that a test can replace; NULL restores the real SDK.
    // The document does not own it.
    void SetSdk(IFingerprintSdk* sdk) { m_pSdk = sdk != nullptr ? sdk : &m_sdk; }

    // Updates all views, with no sender and no hint.
    void UpdateViews() { UpdateAllViews(nullptr); }

    int m_nMode = kEnrollment;
    CFingerprintDatabase m_database;
    HVImage m_hLeftImage = nullptr;
    HVImage m_hRightImage = nullptr;
    HVImage m_hFirstImage = nullptr;
    VRecord* m_hLeftFeatures = nullptr;
    VRecord* m_hRightFeatures = nullptr;
    int m_nLeftDpi = 0;
    int m_nRightDpi = 0;
    int m_nImageCount = 0;
    VRecord* m_hRecords[3] = {nullptr, nullptr, nullptr};
    CSettingsDialog m_dlgSettings;
    CDescriptionDialog m_dlgDescription;
    int m_nCaptureResult = 0;
    BioAPI_BIR m_birHeader{};
    BioAPI_BIR m_birImage{};
    int m_bUseSensorImage = 0;
    std::u16string m_strDescription = u"TestFinger";
    VMatcher* m_hMatcher = nullptr;
    VExtractor* m_hExtractor = nullptr;
    int m_nZoom = 70;
    int m_bShowFeatures = 1;
    int m_bShowBinaryImage = 1;

  private:
    // Runs one long command with the re-entrant commands refused meanwhile.
    template <class Command>
    void RunOperation(Command command);
    void ReleaseCollectedData();
    // Pieces of the processing road.
    void ShowViews();
    void Enroll(const std::u16string& description, const uint8_t* features, uint32_t size);
    void ProcessEnrollment(HVImage before, HVImage after, const uint8_t* buffer, uint32_t size,
                           int dpi, const std::u16string& description);
    void ProcessGeneralization(HVImage before, HVImage after, uint8_t* buffer, uint32_t size,
                               int dpi, const std::u16string& description);
    void ProcessVerification(HVImage before, HVImage after, uint8_t* buffer, uint32_t size, int dpi,
                             bool fast);
    void ProcessIdentification(HVImage before, HVImage after, uint8_t* buffer, uint32_t size,
                               int dpi, bool fast);
    void ReleaseFast();

    CFingerprintSdk m_sdk;
    IFingerprintSdk* m_pSdk = &m_sdk;

    bool m_bOperationRunning = false;
};
