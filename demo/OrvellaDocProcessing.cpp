// The image processing command and the sensor scan: one image from a file or from the sensor
// through extraction to the road of the demo mode (enrollment, enrollment with generalization,
// verification, identification, each also fast). Both commands run inside RunOperation, so the
// commands that would free what they use stay refused meanwhile.
#include "demo/OrvellaDoc.h"

#include "demo/AsciiText.h"
#include "demo/Resource.h"
#include "demo/SettingsMapping.h"

#include <orvella/VImageFiles.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr VPixelFormat kGrey8 = 0x301001;
// Capacity given to extraction, completion and generalization, and the length of each block that
// PackTemplate fills and TimedVerify passes on. OnLoadImage and the verification steps keep such
// buffers on the stack: a completed fast verification has four alive at once, 40000 bytes, so a
// larger value costs four times as much there.
constexpr uint32_t kBufferSize = 10000;
// kFewMinutiae spells this limit out in its text, so the two must change together.
constexpr int kMinEnrollMinutiae = 10;
// Counts the terminating zero, which leaves 49 characters of text.
constexpr size_t kDescriptionUnits = 50;
constexpr int32_t kSensorTimeout = 5000;
constexpr uint8_t kCapturePurpose = 3;
constexpr const char16_t* kOpenFilter =
    u"All supported files|*.bmp;*.tif|TIFF image files(*.tif)|*.tif|Bitmap files(*.bmp)|*.bmp|";
constexpr const char16_t* kLowQuality = u"Image is low quality!";
constexpr const char16_t* kFewMinutiae = u"Minutia count is less than 10.\nContinue enrollment?";

} // namespace

// UpdateViews alone only notifies the views; processing a message afterwards gives them the chance
// to paint before a message box or a long search holds up the thread.
void COrvellaDoc::ShowViews() {
    UpdateViews();
    ProcessOneMessage();
}

void COrvellaDoc::ReleaseFast() {
    // Nothing pending (-7) is the usual answer after a completion; it is not an error here.
    m_pSdk->ReleaseFast(m_hExtractor);
}

// A step that fails midway passes nullptr for an image it has not made yet. With fast set, the
// extractor's pending state goes too, so that it does not outlive the image it came from.
void COrvellaDoc::Discard(HVImage before, HVImage after, bool fast) {
    if (fast) {
        ReleaseFast();
    }
    VImageFree(before);
    VImageFree(after);
}

// Overwrites the slots without freeing them, so ReleaseDisplayedData must have run first;
// OnLoadImage does that before it enters a mode. From here on the document owns both images and
// the record, and the caller must not free them.
void COrvellaDoc::Display(HVImage before, HVImage after, VRecord* record, int dpi) {
    m_hLeftImage = before;
    m_hRightImage = after;
    m_hRightFeatures = record;
    m_nLeftDpi = dpi;
    m_nRightDpi = dpi;
}

// A new record belongs to the caller. A call that reports success but yields no record is treated
// as a failure too, so callers need to test only the pointer.
VRecord* COrvellaDoc::ReadTemplate(const uint8_t* buffer, uint32_t size) {
    VRecord* record = nullptr;
    const VResult result = VRecordCreateFromMemory(buffer, size, 0, nullptr, &record);
    if (result >= 0 && record != nullptr) {
        return record;
    }
    Log(Format("Template reading failed (errorcode = %d)!", result).c_str(), true);
    return nullptr;
}

// Two separate records are needed because they live for different times: the shown one goes when
// the next image replaces the display, while the collected one must last until the series is
// complete.
VRecord* COrvellaDoc::CollectTemplate(const uint8_t* buffer, uint32_t size) {
    VRecord* collected = ReadTemplate(buffer, size);
    VRecord* shown = collected != nullptr ? ReadTemplate(buffer, size) : nullptr;
    // Both reads come before any change of state, so a failure leaves the count and the slots as
    // they were and the same step of the series can be repeated.
    if (shown == nullptr) {
        VRecordFree(collected);
        return nullptr;
    }
    // The count is raised first, so the first image goes to slot 0 and the third to slot 2. There
    // is no bounds check here: generalization resets the count at three and verification at two,
    // and a new caller must do likewise.
    ++m_nImageCount;
    VRecordFree(m_hRecords[m_nImageCount - 1]);
    m_hRecords[m_nImageCount - 1] = collected;
    return shown;
}

// Overwrites buffer with the full template and size with its length, which may be 0 on success;
// callers must test for that. After a failure the caller still has to call ReleaseFast.
bool COrvellaDoc::CompleteFast(uint8_t* buffer, uint32_t* size) {
    Log(u"Updating data...", true);
    const VResult result = m_pSdk->CompleteFast(m_hExtractor, buffer, kBufferSize, size);
    if (result < 0) {
        Log(Format("Completion failed (errorcode = %d)!", result).c_str(), true);
        return false;
    }
    return true;
}

// The packed length is not returned, because TimedVerify passes the whole block size. A null
// record becomes an ordinary packing error, which also covers a record that could not be cloned
// for the view.
bool COrvellaDoc::PackTemplate(const VRecord* record, uint8_t* block) {
    uint32_t size = 0;
    const VResult result = record == nullptr
                               ? V_E_ARGUMENT_NULL
                               : VRecordSaveToMemory(record, block, kBufferSize, 0, &size);
    if (result < 0) {
        Log(Format("Template packing failed (errorcode = %d)!", result).c_str(), true);
        return false;
    }
    return true;
}

// Both arguments must point to blocks of kBufferSize bytes, whatever the length of the template
// inside. similarity is written only on success, and the time is logged in either case.
bool COrvellaDoc::TimedVerify(const uint8_t* first, const uint8_t* second, int32_t* similarity) {
    VMatchDetails* details = nullptr;
    int32_t score = 0;
    PerfTimer timer{};
    PerfTimerStart(&timer);
    const VResult result =
        m_pSdk->Verify(m_hMatcher, first, kBufferSize, second, kBufferSize, &details, &score);
    PerfTimerStop(&timer);
    Log((u"Verification time: " + Widen(timer.text)).c_str(), true);
    if (result < 0 || details == nullptr) {
        Log(Format("Verification failed (errorcode = %d)!", result).c_str(), true);
        VMatcherFreeMatchDetails(details);
        return false;
    }
    *similarity = details->Score;
    VMatcherFreeMatchDetails(details);
    return true;
}

// size must not be 0, since an allocation of 0 bytes may return null and would be reported as out
// of memory. OnLoadImage and GeneralizeCollected both turn empty templates away before this point.
void COrvellaDoc::Enroll(const std::u16string& description, const uint8_t* features,
                         uint32_t size) {
    FingerprintRecord record{};
    // The end of a long path tells more than its start: keep the last 49 characters.
    const size_t keep = kDescriptionUnits - 1;
    // A path of 60 characters loses its first 11 and keeps 49. The zeros from the record's
    // initialization then end the text, as the copy itself writes no terminator.
    const std::u16string kept =
        description.size() > keep ? description.substr(description.size() - keep) : description;
    std::copy(kept.begin(), kept.end(), record.szDescription);
    record.nSize = static_cast<int32_t>(size);
    record.pFeatures = static_cast<uint8_t*>(std::malloc(size));
    if (record.pFeatures == nullptr) {
        Log(Format("Enrollment failed (errorcode = %d)!", V_E_OUT_OF_MEMORY).c_str(), true);
        return;
    }
    // The features are copied because the source is the caller's stack buffer. The allocated block
    // goes to the database with the record and is not freed here.
    std::memcpy(record.pFeatures, features, size);
    m_database.Add(record);
}

// Needs the capture that OnScanFromSensor left in m_birImage; without data it logs an argument
// error and creates no image. That buffer stays allocated until the whole processing command has
// returned.
bool COrvellaDoc::ImageFromSensor(float resolution, HVImage* image) {
    const VResult result =
        m_birImage.BiometricData == nullptr
            ? V_E_ARGUMENT_NULL
            : VImageCreateFromData(kGrey8, BioAPI_IMAGE_WIDTH, BioAPI_IMAGE_HEIGHT,
                                   BioAPI_IMAGE_WIDTH, resolution, resolution, BioAPI_IMAGE_WIDTH,
                                   m_birImage.BiometricData, image);
    if (result < 0) {
        Log(Format("Image creation failed (errorcode = %d)!", result).c_str(), true);
        return false;
    }
    return true;
}

bool COrvellaDoc::ImageFromFile(float resolution, std::u16string* path, HVImage* image) {
    if (!AfxGetOpenFileName(kOpenFilter, path)) {
        return false;
    }
    Log((u"Loading file: " + *path).c_str(), true);
    HVImage loaded = nullptr;
    VResult result = VImageCreateFromFile(path->c_str(), nullptr, &loaded);
    if (result < 0) {
        Log(Format("Image loading failed (errorcode = %d)!", result).c_str(), true);
        return false;
    }
    result = VImageConvertWithResolution(kGrey8, 0, resolution, resolution, loaded, image);
    // Freed before the result is tested, so the loaded image goes away whether or not the
    // conversion succeeded.
    VImageFree(loaded);
    if (result < 0) {
        Log(Format("Image conversion failed (errorcode = %d)!", result).c_str(), true);
        return false;
    }
    return true;
}

// An empty template is not a failure here: the call returns true with size 0, and OnLoadImage
// decides what follows. On success the caller owns before and after, and with fast also the duty
// to complete or release the pending extraction.
bool COrvellaDoc::ExtractFrom(HVImage image, bool fast, uint8_t* buffer, uint32_t* size,
                              HVImage* before, HVImage* after) {
    // The copy must come before the extraction, which works on image itself and may change it;
    // afterwards the loaded state could no longer be shown.
    VResult result = VImageClone(image, before);
    if (result < 0) {
        Log(Format("Image copy failed (errorcode = %d)!", result).c_str(), true);
        VImageFree(image);
        return false;
    }
    PerfTimer timer{};
    PerfTimerStart(&timer);
    result = fast ? m_pSdk->ExtractFast(m_hExtractor, image, buffer, kBufferSize, size)
                  : m_pSdk->Extract(m_hExtractor, image, buffer, kBufferSize, size);
    PerfTimerStop(&timer);
    if (result < 0) {
        Log(Format("Fingerprint processing failed (errorcode = %d)!", result).c_str(), true);
        Discard(*before, nullptr, fast);
        VImageFree(image);
        return false;
    }
    Log((u"Fingerprint processing time: " + Widen(timer.text)).c_str(), true);
    Log(Format("Features array size: %d", static_cast<int>(*size)).c_str(), true);

    result = VImageClone(image, after);
    VImageFree(image);
    if (result < 0) {
        Log(Format("Image copy failed (errorcode = %d)!", result).c_str(), true);
        Discard(*before, nullptr, fast);
        return false;
    }
    return true;
}

// Takes the image from the sensor when OnScanFromSensor has set the flag, otherwise from a file,
// and hands it to the current mode once extraction has given a template.
void COrvellaDoc::OnLoadImage() {
    const int dpi = m_dlgSettings.m_nDpi;
    const float resolution = static_cast<float>(dpi);
    std::u16string path;
    const bool fromSensor = m_bUseSensorImage != 0;
    HVImage image = nullptr;
    if (fromSensor) {
        // Cleared before anything can fail, so one capture is used once and the next load asks for
        // a file again.
        m_bUseSensorImage = 0;
        if (!ImageFromSensor(resolution, &image)) {
            return;
        }
    } else if (!ImageFromFile(resolution, &path, &image)) {
        return;
    }
    uint32_t width = 0;
    uint32_t height = 0;
    VImageGetWidth(image, &width);
    VImageGetHeight(image, &height);
    Log(Format("Image width: %d, height: %d", static_cast<int>(width), static_cast<int>(height))
            .c_str(),
        true);
    Log(Format("Image DPI: %d", dpi).c_str(), true);

    // In fast verification only the second image is extracted the fast way: with a count of 0 the
    // first gets a full template, which a later completion can be compared with. Fast
    // identification uses the fast way for each image.
    const bool fast =
        m_nMode == kFastIdentification || (m_nMode == kFastVerification && m_nImageCount == 1);
    HVImage before = nullptr;
    HVImage after = nullptr;
    uint8_t buffer[kBufferSize];
    uint32_t size = 0;
    if (!ExtractFrom(image, fast, buffer, &size, &before, &after)) {
        return;
    }
    // Runs only after a successful extraction, so a cancelled dialog or a failed step leaves the
    // old display in place. It must precede the mode steps, which store into the slots without
    // freeing them.
    ReleaseDisplayedData();

    // The collected records and m_nImageCount stay untouched, so after a poor second image the
    // user can enter another in its place.
    if (size == 0) {
        AfxMessageBox(kLowQuality, MB_OK);
        Discard(before, after, fast);
        return;
    }

    const std::u16string description = fromSensor ? m_strDescription : path;
    switch (m_nMode) {
    case kEnrollment:
        // The view paints before the question on few minutiae.
        EnrollTemplate(before, after, buffer, size, dpi, description, &COrvellaDoc::ShowViews);
        break;
    case kEnrollmentWithGeneralization:
        ProcessGeneralization(before, after, buffer, size, dpi, description);
        break;
    case kVerification:
    case kFastVerification:
        ProcessVerification(before, after, buffer, size, dpi, fast);
        break;
    // Both identification modes arrive here; fast tells them apart.
    default:
        ProcessIdentification(before, after, buffer, size, dpi, fast);
        break;
    }
}

// ---- The roads of the modes. Each takes over before and after and keeps them in the view's
// slots or frees them.

void COrvellaDoc::EnrollTemplate(HVImage before, HVImage after, const uint8_t* buffer,
                                 uint32_t size, int dpi, const std::u16string& description,
                                 void (COrvellaDoc::*refresh)()) {
    VRecord* record = ReadTemplate(buffer, size);
    if (record == nullptr) {
        Discard(before, after, false);
        return;
    }
    Display(before, after, record, dpi);
    uint32_t count = 0;
    // count starts at 0, so if it could not be read the user is asked rather than the template
    // enrolled unseen. A count of 9 brings the question, 10 does not.
    VRecordGetMinutiaCount(record, &count);
    (this->*refresh)();
    // Declining skips only the enrollment; the images and the record stay on view.
    if (count < kMinEnrollMinutiae && AfxMessageBox(kFewMinutiae, MB_YESNO) != IDYES) {
        return;
    }
    Enroll(description, buffer, size);
}

// Images one and two are collected and shown; the third triggers the merge. The merged template
// may overwrite buffer, because the third image's own template is already held in m_hRecords.
void COrvellaDoc::ProcessGeneralization(HVImage before, HVImage after, uint8_t* buffer,
                                        uint32_t size, int dpi, const std::u16string& description) {
    VRecord* shown = CollectTemplate(buffer, size);
    if (shown == nullptr) {
        Discard(before, after, false);
        return;
    }
    if (m_nImageCount < 3) {
        Log(u"Enter one more image", true);
        Display(before, after, shown, dpi);
        UpdateViews();
        return;
    }
    // The third image's record is not shown: EnrollTemplate reads and displays the merged one
    // instead. The count is reset before the merge, so a failed merge also starts a new series.
    VRecordFree(shown);
    m_nImageCount = 0;
    if (!GeneralizeCollected(buffer, &size)) {
        Discard(before, after, false);
        return;
    }
    Log(u"Generalization succedded", true);
    // The suffix survives the cut in Enroll, which keeps the end: a path of 60 characters becomes
    // 64, of which the last 45 and the suffix remain.
    EnrollTemplate(before, after, buffer, size, dpi, description + u" GEN",
                   &COrvellaDoc::UpdateViews);
}

bool COrvellaDoc::GeneralizeCollected(uint8_t* buffer, uint32_t* size) {
    uint8_t* blocks[3] = {nullptr, nullptr, nullptr};
    uint32_t sizes[3] = {0, 0, 0};
    VResult packed = V_OK;
    // After a failure the loop packs nothing more but still runs to the end, so that all three
    // records are freed and their slots cleared on every path.
    for (int i = 0; i < 3; ++i) {
        if (packed >= 0) {
            // The first call, without a buffer, asks for the size; the second below fills a block
            // of that size.
            packed = VRecordSaveToMemory(m_hRecords[i], nullptr, 0, 0, &sizes[i]);
        }
        if (packed >= 0) {
            blocks[i] = static_cast<uint8_t*>(std::malloc(sizes[i]));
            packed = blocks[i] == nullptr
                         ? V_E_OUT_OF_MEMORY
                         : VRecordSaveToMemory(m_hRecords[i], blocks[i], sizes[i], 0, &sizes[i]);
        }
        VRecordFree(m_hRecords[i]);
        m_hRecords[i] = nullptr;
    }
    VResult result = V_OK;
    int32_t baseIndex = -1;
    *size = 0;
    if (packed < 0) {
        Log(Format("Template packing failed (errorcode = %d)!", packed).c_str(), true);
    } else {
        PerfTimer timer{};
        PerfTimerStart(&timer);
        result = m_pSdk->Generalize(m_hExtractor, 3, blocks, sizes, buffer, kBufferSize, size,
                                    &baseIndex);
        PerfTimerStop(&timer);
        Log((u"Generalization time: " + Widen(timer.text)).c_str(), true);
    }
    for (uint8_t* block : blocks) {
        std::free(block);
    }
    if (packed < 0) {
        return false;
    }
    // Success needs a base index and a nonempty template as well as a good result code; this keeps
    // an empty template from reaching Enroll.
    if (result < 0 || baseIndex < 0 || *size == 0) {
        Log(u"Generalization failed!", true);
        return false;
    }
    return true;
}

// Verification shows only the processed images, one on each side, so the loaded copy is dropped as
// soon as the template is collected.
void COrvellaDoc::ProcessVerification(HVImage before, HVImage after, uint8_t* buffer, uint32_t size,
                                      int dpi, bool fast) {
    VRecord* shown = CollectTemplate(buffer, size);
    if (shown == nullptr) {
        Discard(before, after, fast);
        return;
    }
    VImageFree(before);
    if (m_nImageCount == 1) {
        KeepFirstImage(after, shown, dpi);
    } else {
        VerifySecondImage(after, shown, buffer, size, dpi, fast);
    }
}

// A second copy is kept in m_hFirstImage because the displayed one is released when the next image
// arrives. If the copy fails, the record, the shown objects and the count are all undone, and the
// next image counts as the first again.
void COrvellaDoc::KeepFirstImage(HVImage after, VRecord* shown, int dpi) {
    VImageFree(m_hFirstImage);
    m_hFirstImage = nullptr;
    const VResult result = VImageClone(after, &m_hFirstImage);
    if (result < 0) {
        Log(Format("Image copy failed (errorcode = %d)!", result).c_str(), true);
        m_nImageCount = 0;
        VRecordFree(m_hRecords[0]);
        m_hRecords[0] = nullptr;
        VRecordFree(shown);
        VImageFree(after);
        return;
    }
    Log(u"Enter one more image", true);
    m_hLeftImage = after;
    m_nLeftDpi = dpi;
    m_hLeftFeatures = shown;
    UpdateViews();
}

// The left slots are empty on entry, since OnLoadImage released the display, and are refilled from
// the kept first image and record.
void COrvellaDoc::VerifySecondImage(HVImage after, VRecord* shown, uint8_t* buffer, uint32_t size,
                                    int dpi, bool fast) {
    // The view gets copies of its own: the collected first record and image go at the end.
    m_nImageCount = 0;
    VImageClone(m_hFirstImage, &m_hLeftImage);
    m_nLeftDpi = dpi;
    VRecordClone(m_hRecords[0], &m_hLeftFeatures);
    m_hRightImage = after;
    m_nRightDpi = dpi;
    m_hRightFeatures = shown;
    if (VerifyShownRecords(buffer, size, fast)) {
        ReleaseFast();
    }
    // Must follow VerifyShownRecords, which may still need m_hRecords[0] to compare with the
    // completed template.
    ReleaseCollectedData();
    UpdateViews();
}

bool COrvellaDoc::VerifyShownRecords(uint8_t* buffer, uint32_t size, bool fast) {
    uint8_t templateA[kBufferSize];
    uint8_t templateB[kBufferSize];
    if (!PackTemplate(m_hLeftFeatures, templateA) || !PackTemplate(m_hRightFeatures, templateB)) {
        // When packing or comparing fails, nothing has ended the fast extraction, so it is pending
        // exactly when fast is set.
        return fast;
    }
    int32_t similarity = 0;
    if (!TimedVerify(templateA, templateB, &similarity)) {
        return fast;
    }
    int32_t threshold = 0;
    VMatcherGetParameter(m_hMatcher, settings::kParamMatchingThreshold, &threshold);
    Log(Format("Similarity: %d Threshold: %d", similarity, threshold).c_str(), true);
    if (!fast) {
        Log(similarity >= threshold ? u"Verification result: succeeded"
                                    : u"Verification result: failed",
            true);
        return false;
    }
    // A score equal to the threshold passes. With a threshold of 40, a fast score of 40 ends here
    // and drops the pending extraction, while 39 leads to completion and a second comparison.
    if (similarity >= threshold) {
        ReleaseFast();
        Log(u"Fast verification result: succeeded", true);
        return false;
    }
    Log(u"Fast verification result: failed", true);
    // The meaning turns round here: the helper returns true when the completion went through and
    // nothing is pending, while this method returns true when something still is.
    return !CompleteFastVerification(buffer, size, threshold);
}

bool COrvellaDoc::CompleteFastVerification(uint8_t* buffer, uint32_t size, int32_t threshold) {
    if (!CompleteFast(buffer, &size)) {
        return false;
    }
    // A completion drops the pending state, also when its template is empty.
    if (size == 0) {
        AfxMessageBox(kLowQuality, MB_OK);
        return true;
    }
    uint8_t templateC[kBufferSize];
    int32_t similarity = 0;
    // buffer can be compared directly, since it is a full kBufferSize block owned by OnLoadImage.
    // A failure in either step is already logged and still returns true, because the completion
    // itself succeeded.
    if (PackTemplate(m_hRecords[0], templateC) && TimedVerify(templateC, buffer, &similarity)) {
        Log(Format("Similarity: %d Threshold: %d", similarity, threshold).c_str(), true);
        Log(similarity >= threshold ? u"Verification result: succeeded"
                                    : u"Verification result: failed",
            true);
    }
    return true;
}

// A fast probe is searched first; only a result of 0 leads to completion and a second search with
// the full template. The display keeps the record of the first template throughout.
void COrvellaDoc::ProcessIdentification(HVImage before, HVImage after, uint8_t* buffer,
                                        uint32_t size, int dpi, bool fast) {
    VRecord* probe = ReadTemplate(buffer, size);
    if (probe == nullptr) {
        Discard(before, after, fast);
        return;
    }
    Display(before, after, probe, dpi);
    ShowViews();

    const bool matchAll = m_dlgSettings.m_bMatchAll == 1;
    // With match all the search shows no result of its own: a hit it logged counts as found,
    // and its best hit is the green result.
    auto identify = [&] {
        IdentificationHit best;
        int hit =
            m_database.Identify(buffer, static_cast<int32_t>(size), matchAll, m_hMatcher, &best);
        if (hit == 0 && matchAll && best.found) {
            ShowResult((u"Identified: " + best.description).c_str(), 0, 255, 0);
            hit = 1;
        }
        return hit;
    };
    int found = identify();
    // Any result other than 0 ends the fast road, so the extraction is dropped without being
    // completed.
    if (found != 0 && fast) {
        ReleaseFast();
    }
    if (found == 0 && fast) {
        Log(u"Not identified!", true);
        if (!CompleteFast(buffer, &size)) {
            ReleaseFast();
            UpdateViews();
            return;
        }
        // The completion has already dropped the pending state, so unlike the failure above this
        // exit needs no ReleaseFast.
        if (size == 0) {
            AfxMessageBox(kLowQuality, MB_OK);
            UpdateViews();
            return;
        }
        found = identify();
    }
    if (found == 0) {
        ShowResult(u"Not identified", 255, 0, 0);
    }
    UpdateViews();
}

// Captures one image and runs OnLoadImage on it while the sensor library is still initialized.
// Once initialization has succeeded, every path reaches the cleanup at the end.
void COrvellaDoc::OnScanFromSensor() {
    m_dlgDescription.m_strDescription = m_strDescription;
    if (m_nMode != kIdentification && m_nMode != kVerification &&
        m_dlgDescription.DoModal() != IDOK) {
        return;
    }
    UpdateViews();
    Log(u"Scann fingerprint....", true);
    UpdateViews();
    ProcessOneMessage();
    // When the dialog was skipped this restores the same text, because the dialog's field was
    // filled from m_strDescription at the start.
    m_strDescription = m_dlgDescription.m_strDescription;

    BioAPI_VERSION version{1, 10};
    if (BioAPI_Init(&version, 0, nullptr, 0, nullptr) != BioAPI_OK) {
        AfxMessageBox(u"BioAPI Init failed!", MB_OK);
        return;
    }
    // Cleared so that the free at the end has either the buffer of this capture or null, never a
    // stale pointer.
    m_birImage.BiometricData = nullptr;
    m_nCaptureResult =
        BioAPI_Capture(0, kCapturePurpose, &m_birHeader, &m_birImage, kSensorTimeout);
    if (m_nCaptureResult != BioAPI_OK) {
        Log(u"BioAPI_Capture failed.", true);
    } else {
        const int quality = m_birHeader.Header.Quality;
        // Only quality 0 stops the image. Values other than 0, 1 and 2 are processed without a
        // quality message.
        if (quality == 0) {
            Log(u"Image quality is poor.", true);
        } else {
            if (quality == 1) {
                Log(u"Image quality is acceptable.", true);
            } else if (quality == 2) {
                Log(u"Image quality is good.", true);
            }
            MessageBeep();
            m_bUseSensorImage = 1;
            OnLoadImage();
        }
    }
    // Freed only after OnLoadImage has returned, since the image is created from this buffer; the
    // pointer is then cleared so that a later load cannot use it.
    std::free(m_birImage.BiometricData);
    m_birImage.BiometricData = nullptr;
    m_bUseSensorImage = 0;
    BioAPI_Terminate();
}
