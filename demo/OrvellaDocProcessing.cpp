// The image processing command and the sensor scan: one image from a file or from the sensor
// through extraction to the road of the demo mode (enrollment, enrollment with generalization,
// verification, identification, each also fast). Both commands run inside RunOperation, so the
// commands that would free what they use stay refused meanwhile.
#include "demo/OrvellaDoc.h"

#include "demo/AsciiText.h"
#include "demo/Resource.h"

#include <orvella/VImageFiles.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr VPixelFormat kGrey8 = 0x301001;
constexpr uint32_t kBufferSize = 10000;
constexpr uint32_t kMatchingThresholdId = 200;
constexpr int kMinEnrollMinutiae = 10;
constexpr size_t kDescriptionUnits = 50;
constexpr int32_t kSensorTimeout = 5000;
constexpr uint8_t kCapturePurpose = 3;
constexpr const char16_t* kOpenFilter =
    u"All supported files|*.bmp;*.tif|TIFF image files(*.tif)|*.tif|Bitmap files(*.bmp)|*.bmp|";
constexpr const char16_t* kLowQuality = u"Image is low quality!";
constexpr const char16_t* kFewMinutiae = u"Minutia count is less than 10.\nContinue enrollment?";

VRecord* ReadRecord(const uint8_t* buffer, uint32_t size, VResult* result) {
    VRecord* record = nullptr;
    *result = VRecordCreateFromMemory(buffer, size, 0, nullptr, &record);
    return *result < 0 ? nullptr : record;
}

} // namespace

void COrvellaDoc::ShowViews() {
    UpdateViews();
    ProcessOneMessage();
}

void COrvellaDoc::ReleaseFast() {
    // Nothing pending (-7) is the usual answer after a completion; it is not an error here.
    m_pSdk->ReleaseFast(m_hExtractor);
}

void COrvellaDoc::Enroll(const std::u16string& description, const uint8_t* features,
                         uint32_t size) {
    FingerprintRecord record{};
    // The end of a long path tells more than its start: keep the last 49 characters.
    const size_t keep = kDescriptionUnits - 1;
    const std::u16string kept =
        description.size() > keep ? description.substr(description.size() - keep) : description;
    std::copy(kept.begin(), kept.end(), record.szDescription);
    record.nSize = static_cast<int32_t>(size);
    record.pFeatures = static_cast<uint8_t*>(std::malloc(size));
    if (record.pFeatures == nullptr) {
        Log(Format("Enrollment failed (errorcode = %d)!", V_E_OUT_OF_MEMORY).c_str(), true);
        return;
    }
    std::memcpy(record.pFeatures, features, size);
    m_database.Add(record);
}

void COrvellaDoc::OnLoadImage() {
    const int dpi = m_dlgSettings.m_nDpi;
    const float resolution = static_cast<float>(dpi);
    std::u16string path;
    const bool fromSensor = m_bUseSensorImage != 0;
    HVImage image = nullptr;
    VResult result = V_OK;

    if (fromSensor) {
        m_bUseSensorImage = 0;
        result = m_birImage.BiometricData == nullptr
                     ? V_E_ARGUMENT_NULL
                     : VImageCreateFromData(kGrey8, BioAPI_IMAGE_WIDTH, BioAPI_IMAGE_HEIGHT,
                                            BioAPI_IMAGE_WIDTH, resolution, resolution,
                                            BioAPI_IMAGE_WIDTH, m_birImage.BiometricData, &image);
        if (result < 0) {
            Log(Format("Image creation failed (errorcode = %d)!", result).c_str(), true);
            return;
        }
    } else {
        if (!AfxGetOpenFileName(kOpenFilter, &path)) {
            return;
        }
        Log((u"Loading file: " + path).c_str(), true);
        HVImage loaded = nullptr;
        result = VImageCreateFromFile(path.c_str(), nullptr, &loaded);
        if (result < 0) {
            Log(Format("Image loading failed (errorcode = %d)!", result).c_str(), true);
            return;
        }
        result = VImageConvertWithResolution(kGrey8, 0, resolution, resolution, loaded, &image);
        VImageFree(loaded);
        if (result < 0) {
            Log(Format("Image conversion failed (errorcode = %d)!", result).c_str(), true);
            return;
        }
    }
    uint32_t width = 0;
    uint32_t height = 0;
    VImageGetWidth(image, &width);
    VImageGetHeight(image, &height);
    Log(Format("Image width: %d, height: %d", static_cast<int>(width), static_cast<int>(height))
            .c_str(),
        true);
    Log(Format("Image DPI: %d", dpi).c_str(), true);

    HVImage before = nullptr;
    result = VImageClone(image, &before);
    if (result < 0) {
        Log(Format("Image copy failed (errorcode = %d)!", result).c_str(), true);
        VImageFree(image);
        return;
    }
    const bool fast =
        m_nMode == kFastIdentification || (m_nMode == kFastVerification && m_nImageCount == 1);
    uint8_t buffer[kBufferSize];
    uint32_t size = 0;
    PerfTimer timer{};
    PerfTimerStart(&timer);
    result = fast ? m_pSdk->ExtractFast(m_hExtractor, image, buffer, kBufferSize, &size)
                  : m_pSdk->Extract(m_hExtractor, image, buffer, kBufferSize, &size);
    PerfTimerStop(&timer);
    if (result < 0) {
        Log(Format("Fingerprint processing failed (errorcode = %d)!", result).c_str(), true);
        if (fast) {
            ReleaseFast();
        }
        VImageFree(image);
        VImageFree(before);
        return;
    }
    Log((u"Fingerprint processing time: " + Widen(timer.text)).c_str(), true);
    Log(Format("Features array size: %d", static_cast<int>(size)).c_str(), true);

    HVImage after = nullptr;
    result = VImageClone(image, &after);
    VImageFree(image);
    if (result < 0) {
        Log(Format("Image copy failed (errorcode = %d)!", result).c_str(), true);
        if (fast) {
            ReleaseFast();
        }
        VImageFree(before);
        return;
    }
    ReleaseDisplayedData();

    if (size == 0) {
        AfxMessageBox(kLowQuality, MB_OK);
        if (fast) {
            ReleaseFast();
        }
        VImageFree(before);
        VImageFree(after);
        return;
    }

    const std::u16string description = fromSensor ? m_strDescription : path;
    switch (m_nMode) {
    case kEnrollment:
        ProcessEnrollment(before, after, buffer, size, dpi, description);
        break;
    case kEnrollmentWithGeneralization:
        ProcessGeneralization(before, after, buffer, size, dpi, description);
        break;
    case kVerification:
    case kFastVerification:
        ProcessVerification(before, after, buffer, size, dpi, fast);
        break;
    default:
        ProcessIdentification(before, after, buffer, size, dpi, fast);
        break;
    }
}

void COrvellaDoc::ProcessEnrollment(HVImage before, HVImage after, const uint8_t* buffer,
                                    uint32_t size, int dpi, const std::u16string& description) {
    VResult result = V_OK;
    VRecord* record = ReadRecord(buffer, size, &result);
    if (record == nullptr) {
        Log(Format("Template reading failed (errorcode = %d)!", result).c_str(), true);
        VImageFree(before);
        VImageFree(after);
        return;
    }
    m_hLeftImage = before;
    m_hRightImage = after;
    m_hRightFeatures = record;
    m_nLeftDpi = dpi;
    m_nRightDpi = dpi;
    uint32_t count = 0;
    VRecordGetMinutiaCount(record, &count);
    ShowViews();
    if (count < kMinEnrollMinutiae && AfxMessageBox(kFewMinutiae, MB_YESNO) != IDYES) {
        return;
    }
    Enroll(description, buffer, size);
}

void COrvellaDoc::ProcessGeneralization(HVImage before, HVImage after, uint8_t* buffer,
                                        uint32_t size, int dpi, const std::u16string& description) {
    VResult result = V_OK;
    VRecord* collected = ReadRecord(buffer, size, &result);
    VRecord* shown = collected != nullptr ? ReadRecord(buffer, size, &result) : nullptr;
    if (shown == nullptr) {
        Log(Format("Template reading failed (errorcode = %d)!", result).c_str(), true);
        VRecordFree(collected);
        VImageFree(before);
        VImageFree(after);
        return;
    }
    ++m_nImageCount;
    VRecordFree(m_hRecords[m_nImageCount - 1]);
    m_hRecords[m_nImageCount - 1] = collected;
    if (m_nImageCount < 3) {
        Log(u"Enter one more image", true);
        m_hLeftImage = before;
        m_hRightImage = after;
        m_hRightFeatures = shown;
        m_nLeftDpi = dpi;
        m_nRightDpi = dpi;
        UpdateViews();
        return;
    }
    VRecordFree(shown);
    m_nImageCount = 0;

    uint8_t* blocks[3] = {nullptr, nullptr, nullptr};
    uint32_t sizes[3] = {0, 0, 0};
    VResult packed = V_OK;
    for (int i = 0; i < 3; ++i) {
        if (packed >= 0) {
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
    int32_t baseIndex = -1;
    size = 0;
    if (packed < 0) {
        Log(Format("Template packing failed (errorcode = %d)!", packed).c_str(), true);
    } else {
        PerfTimer timer{};
        PerfTimerStart(&timer);
        result = m_pSdk->Generalize(m_hExtractor, 3, blocks, sizes, buffer, kBufferSize, &size,
                                    &baseIndex);
        PerfTimerStop(&timer);
        Log((u"Generalization time: " + Widen(timer.text)).c_str(), true);
    }
    for (uint8_t* block : blocks) {
        std::free(block);
    }
    if (packed < 0 || result < 0 || baseIndex < 0 || size == 0) {
        if (packed >= 0) {
            Log(u"Generalization failed!", true);
        }
        VImageFree(before);
        VImageFree(after);
        return;
    }
    Log(u"Generalization succedded", true);
    VRecord* general = ReadRecord(buffer, size, &result);
    if (general == nullptr) {
        Log(Format("Template reading failed (errorcode = %d)!", result).c_str(), true);
        VImageFree(before);
        VImageFree(after);
        return;
    }
    m_hLeftImage = before;
    m_hRightImage = after;
    m_hRightFeatures = general;
    m_nLeftDpi = dpi;
    m_nRightDpi = dpi;
    uint32_t count = 0;
    VRecordGetMinutiaCount(general, &count);
    UpdateViews();
    if (count < kMinEnrollMinutiae && AfxMessageBox(kFewMinutiae, MB_YESNO) != IDYES) {
        return;
    }
    Enroll(description + u" GEN", buffer, size);
}

void COrvellaDoc::ProcessVerification(HVImage before, HVImage after, uint8_t* buffer, uint32_t size,
                                      int dpi, bool fast) {
    VResult result = V_OK;
    VRecord* collected = ReadRecord(buffer, size, &result);
    VRecord* shown = collected != nullptr ? ReadRecord(buffer, size, &result) : nullptr;
    if (shown == nullptr) {
        Log(Format("Template reading failed (errorcode = %d)!", result).c_str(), true);
        if (fast) {
            ReleaseFast();
        }
        VRecordFree(collected);
        VImageFree(before);
        VImageFree(after);
        return;
    }
    ++m_nImageCount;
    VRecordFree(m_hRecords[m_nImageCount - 1]);
    m_hRecords[m_nImageCount - 1] = collected;
    VImageFree(before);

    if (m_nImageCount == 1) {
        VImageFree(m_hFirstImage);
        m_hFirstImage = nullptr;
        result = VImageClone(after, &m_hFirstImage);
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
        return;
    }

    // The view gets copies of its own: the collected first record and image go at the end.
    m_nImageCount = 0;
    VImageClone(m_hFirstImage, &m_hLeftImage);
    m_nLeftDpi = dpi;
    VRecordClone(m_hRecords[0], &m_hLeftFeatures);
    m_hRightImage = after;
    m_nRightDpi = dpi;
    m_hRightFeatures = shown;

    VMatchDetails* details = nullptr;
    int32_t score = 0;
    uint8_t templateA[kBufferSize];
    uint8_t templateB[kBufferSize];
    uint32_t sizeA = 0;
    uint32_t sizeB = 0;
    bool pending = fast;
    result = m_hLeftFeatures == nullptr
                 ? V_E_ARGUMENT_NULL
                 : VRecordSaveToMemory(m_hLeftFeatures, templateA, kBufferSize, 0, &sizeA);
    if (result >= 0) {
        result = VRecordSaveToMemory(m_hRightFeatures, templateB, kBufferSize, 0, &sizeB);
    }
    if (result < 0) {
        Log(Format("Template packing failed (errorcode = %d)!", result).c_str(), true);
    } else {
        PerfTimer timer{};
        PerfTimerStart(&timer);
        result = m_pSdk->Verify(m_hMatcher, templateA, kBufferSize, templateB, kBufferSize,
                                &details, &score);
        PerfTimerStop(&timer);
        Log((u"Verification time: " + Widen(timer.text)).c_str(), true);
        if (result < 0 || details == nullptr) {
            Log(Format("Verification failed (errorcode = %d)!", result).c_str(), true);
            result = result < 0 ? result : V_E_ARGUMENT_NULL;
        }
    }
    if (result >= 0) {
        int32_t threshold = 0;
        VMatcherGetParameter(m_hMatcher, kMatchingThresholdId, &threshold);
        Log(Format("Similarity: %d Threshold: %d", details->Score, threshold).c_str(), true);
        if (details->Score >= threshold) {
            if (fast) {
                ReleaseFast();
                pending = false;
                Log(u"Fast verification result: succeeded", true);
            } else {
                Log(u"Verification result: succeeded", true);
            }
        } else if (!fast) {
            Log(u"Verification result: failed", true);
        } else {
            Log(u"Fast verification result: failed", true);
            Log(u"Updating data...", true);
            result = m_pSdk->CompleteFast(m_hExtractor, buffer, kBufferSize, &size);
            if (result < 0) {
                Log(Format("Completion failed (errorcode = %d)!", result).c_str(), true);
            } else {
                // A completion drops the pending state, also when its template is empty.
                pending = false;
                uint8_t templateC[kBufferSize];
                uint32_t sizeC = 0;
                if (size == 0) {
                    AfxMessageBox(kLowQuality, MB_OK);
                } else if ((result = VRecordSaveToMemory(m_hRecords[0], templateC, kBufferSize, 0,
                                                         &sizeC)) < 0) {
                    Log(Format("Template packing failed (errorcode = %d)!", result).c_str(), true);
                } else {
                    VMatcherFreeMatchDetails(details);
                    details = nullptr;
                    PerfTimer timer{};
                    PerfTimerStart(&timer);
                    result = m_pSdk->Verify(m_hMatcher, templateC, kBufferSize, buffer, kBufferSize,
                                            &details, &score);
                    PerfTimerStop(&timer);
                    Log((u"Verification time: " + Widen(timer.text)).c_str(), true);
                    if (result < 0 || details == nullptr) {
                        Log(Format("Verification failed (errorcode = %d)!", result).c_str(), true);
                    } else {
                        Log(Format("Similarity: %d Threshold: %d", details->Score, threshold)
                                .c_str(),
                            true);
                        Log(details->Score >= threshold ? u"Verification result: succeeded"
                                                        : u"Verification result: failed",
                            true);
                    }
                }
            }
        }
    }
    if (pending) {
        ReleaseFast();
    }
    for (int i = 0; i < 2; ++i) {
        VRecordFree(m_hRecords[i]);
        m_hRecords[i] = nullptr;
    }
    VMatcherFreeMatchDetails(details);
    VImageFree(m_hFirstImage);
    m_hFirstImage = nullptr;
    UpdateViews();
}

void COrvellaDoc::ProcessIdentification(HVImage before, HVImage after, uint8_t* buffer,
                                        uint32_t size, int dpi, bool fast) {
    VResult result = V_OK;
    VRecord* probe = ReadRecord(buffer, size, &result);
    if (probe == nullptr) {
        Log(Format("Template reading failed (errorcode = %d)!", result).c_str(), true);
        if (fast) {
            ReleaseFast();
        }
        VImageFree(before);
        VImageFree(after);
        return;
    }
    m_hLeftImage = before;
    m_hRightImage = after;
    m_hRightFeatures = probe;
    m_nLeftDpi = dpi;
    m_nRightDpi = dpi;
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
    if (found != 0 && fast) {
        ReleaseFast();
    }
    if (found == 0 && fast) {
        Log(u"Not identified!", true);
        Log(u"Updating data...", true);
        result = m_pSdk->CompleteFast(m_hExtractor, buffer, kBufferSize, &size);
        if (result < 0) {
            Log(Format("Completion failed (errorcode = %d)!", result).c_str(), true);
            ReleaseFast();
            UpdateViews();
            return;
        }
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
    m_strDescription = m_dlgDescription.m_strDescription;

    BioAPI_VERSION version{1, 10};
    if (BioAPI_Init(&version, 0, nullptr, 0, nullptr) != BioAPI_OK) {
        AfxMessageBox(u"BioAPI Init failed!", MB_OK);
        return;
    }
    m_birImage.BiometricData = nullptr;
    m_nCaptureResult =
        BioAPI_Capture(0, kCapturePurpose, &m_birHeader, &m_birImage, kSensorTimeout);
    if (m_nCaptureResult != BioAPI_OK) {
        Log(u"BioAPI_Capture failed.", true);
    } else {
        const int quality = m_birHeader.Header.Quality;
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
    std::free(m_birImage.BiometricData);
    m_birImage.BiometricData = nullptr;
    m_bUseSensorImage = 0;
    BioAPI_Terminate();
}
