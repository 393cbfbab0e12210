// COrvellaDoc, the demo's one document and the owner of what the demo works with: the SDK's
// extractor and matcher, the fingerprint database, the images and records the image view
// (COrvellaView) draws, and the records kept between the images of a generalization or a
// verification. The frame routes every menu command to it except About and Exit, which the
// application handles. It is also the log: what it, the processing road and the database
// write goes to the log view (CLogView). OrvellaDoc.cpp holds its life cycle and the small
// commands, OrvellaDocProcessing.cpp the image processing command and the sensor scan.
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
    // The processing road (OrvellaDocProcessing.cpp). Its steps take over the images before
    // (as loaded) and after (as the extractor left them) and either keep them in the view's
    // slots or free them; buffer holds the packed template of size bytes.
    bool ImageFromSensor(float resolution, HVImage* image);
    // Asks for the file; false when the user cancels or the file cannot be read.
    bool ImageFromFile(float resolution, std::u16string* path, HVImage* image);
    // Copies image (before), extracts its template into buffer, the fast way with fast, and
    // copies the image as the extractor left it (after); frees image. False, with the failure
    // logged and nothing kept or pending, when a step fails.
    bool ExtractFrom(HVImage image, bool fast, uint8_t* buffer, uint32_t* size, HVImage* before,
                     HVImage* after);
    // Updates the views and lets them paint.
    void ShowViews();
    // Drops the pending fast extraction (with fast) and frees both images: nothing is kept.
    void Discard(HVImage before, HVImage after, bool fast);
    // Puts both images in the view, record over the processed one; the slots must be empty.
    void Display(HVImage before, HVImage after, VRecord* record, int dpi);
    // The record of the template; NULL, with the failure logged, when it cannot be read.
    VRecord* ReadTemplate(const uint8_t* buffer, uint32_t size);
    // Reads the template twice: one record goes to the next slot of m_hRecords, the other is
    // returned for the view. NULL, with the failure logged and nothing collected, on failure.
    VRecord* CollectTemplate(const uint8_t* buffer, uint32_t size);
    // Logs "Updating data..." and completes the pending fast extraction into buffer; false,
    // logged, when the completion fails and the extraction stays pending.
    bool CompleteFast(uint8_t* buffer, uint32_t* size);
    // Packs record into a template block of the buffer size; false, logged, on failure.
    bool PackTemplate(const VRecord* record, uint8_t* block);
    // Compares two template blocks and logs the time; false, logged, on failure.
    bool TimedVerify(const uint8_t* first, const uint8_t* second, int32_t* similarity);
    void Enroll(const std::u16string& description, const uint8_t* features, uint32_t size);
    // Shows the template's record right of the two images, brings the views up to date with
    // refresh and enrolls the template under description, asking first when it has fewer than
    // 10 minutiae. Enrollment passes ShowViews, so that the view paints before the question;
    // generalization only UpdateViews.
    void EnrollTemplate(HVImage before, HVImage after, const uint8_t* buffer, uint32_t size,
                        int dpi, const std::u16string& description, void (COrvellaDoc::*refresh)());
    void ProcessGeneralization(HVImage before, HVImage after, uint8_t* buffer, uint32_t size,
                               int dpi, const std::u16string& description);
    // Packs the three collected records into blocks of their exact sizes, releasing them, and
    // merges the blocks into one template in buffer; false, logged, on failure.
    bool GeneralizeCollected(uint8_t* buffer, uint32_t* size);
    void ProcessVerification(HVImage before, HVImage after, uint8_t* buffer, uint32_t size, int dpi,
                             bool fast);
    // The first image of a verification: kept, with its record on the left of the view.
    void KeepFirstImage(HVImage after, VRecord* shown, int dpi);
    // The second image: shown right of the first and compared with it; then the collection
    // starts again.
    void VerifySecondImage(HVImage after, VRecord* shown, uint8_t* buffer, uint32_t size, int dpi,
                           bool fast);
    // Compares the two records shown and logs the result. A fast template that misses is
    // completed and compared again with the first image's collected record. True while the
    // fast extraction is still pending.
    bool VerifyShownRecords(uint8_t* buffer, uint32_t size, bool fast);
    // Completes the fast template in buffer and compares it with the first image's record;
    // false when the completion failed and the fast extraction is still pending.
    bool CompleteFastVerification(uint8_t* buffer, uint32_t size, int32_t threshold);
    void ProcessIdentification(HVImage before, HVImage after, uint8_t* buffer, uint32_t size,
                               int dpi, bool fast);
    void ReleaseFast();

    CFingerprintSdk m_sdk;
    IFingerprintSdk* m_pSdk = &m_sdk;

    bool m_bOperationRunning = false;
};
