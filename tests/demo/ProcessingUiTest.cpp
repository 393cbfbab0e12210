/*
 * Runs the demo without a user: commands go to its document, and the tests compare the log, the
 * database, the shown images and templates and the result dialogs with what a processing mode
 * should produce. Hooks answer the prompts, and a queue of paths plays the user's choice of file.
 * ProcessingFailureTest puts a subclass of the real SDK under the document to force failures and
 * count calls, while ScanTest sends images through a virtual sensor. The hooks must be set before
 * the demo is created and stay until it is destroyed.
 */
#include "UiTestSupport.h"

#include "demo/DescriptionDialog.h"
#include "demo/FingerprintSdk.h"
#include "demo/LogView.h"
#include "demo/Resource.h"
#include "demo/ResultsDialog.h"
#include "tests/common/GreyTiff.h"
#include "tests/common/TestData.h"
#include "tests/common/VirtualSensor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using uitest::Demo;
using uitest::TempFolder;

// Widens char by char, so it suits ASCII text; a multi-byte character would end up as several
// units.
std::u16string U16(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

// Copy of what a result dialog showed, taken in the hook before the dialog is closed.
struct Result {
    std::u16string text;
    COLORREF background;
};

// The demo with every prompt answered: message boxes (kept), the open-file dialog (the next
// path queued), the result dialog (kept) and the description dialog (OK or Cancel).
class ProcessingTest : public ::testing::Test {
  protected:
    // The three hooks capture this, so they must not outlive the fixture; TearDown replaces them
    // with empty ones.
    void SetUp() override {
        AfxSetMessageBoxHook([this](const std::u16string& text, unsigned) {
            messages.push_back(text);
            // Read at the time of the prompt, so a test can change the answer between two loads.
            return answer;
        });
        AfxSetOpenFileHook([this](const std::u16string&, std::u16string* path) {
            // An empty queue plays a user who cancels the dialog.
            if (files.empty()) {
                return false;
            }
            *path = files.front();
            // A path serves one dialog; the next load takes the one queued after it.
            files.erase(files.begin());
            return true;
        });
        AfxSetDialogHook([this](CDialog* dialog) {
            if (auto* result = dynamic_cast<CResultsDialog*>(dialog)) {
                results.push_back({result->m_strText, result->m_crBackground});
                // The click comes after the copy above, so the kept text and colour are those of
                // the open dialog.
                result->ClickButton(IDOK);
            } else if (dynamic_cast<CDescriptionDialog*>(dialog) != nullptr) {
                ++descriptionDialogs;
                dialog->ClickButton(describeOk ? IDOK : IDCANCEL);
            }
        });
        demo = std::make_unique<Demo>();
        // A fatal failure here keeps the test body from running, but TearDown still runs.
        ASSERT_TRUE(demo->opened);
    }
    void TearDown() override {
        // Goes first, so that a prompt raised while the demo closes still finds its hook.
        demo.reset();
        AfxSetMessageBoxHook({});
        AfxSetOpenFileHook({});
        AfxSetDialogHook({});
    }

    COrvellaDoc* Doc() const { return demo->Doc(); }
    std::u16string Log() const {
        return dynamic_cast<CLogView*>(demo->Frame()->m_wndSplitter.GetPane(1, 0))->GetEditText();
    }
    // Looks for a piece of text anywhere in the log, not for a whole line, and case counts:
    // "Verification result: " does not match inside "Fast verification result: ". Tests put \r\n
    // into the text where they need to pin the order of two lines.
    bool Logged(const std::u16string& line) const {
        return Log().find(line) != std::u16string::npos;
    }
    // The search goes on one character after the last hit, so it ends when find has nothing more
    // to return.
    size_t Count(const std::u16string& line) const {
        size_t n = 0;
        const std::u16string log = Log();
        for (size_t at = log.find(line); at != std::u16string::npos; at = log.find(line, at + 1)) {
            ++n;
        }
        return n;
    }
    // Besides choosing the mode, the command restarts a collection of images, even when the mode
    // stays the same.
    void Mode(DemoMode mode) { Doc()->OnMode(mode); }

    // Loads an image of the data sets; false (and the test skips) when it is missing.
    void Load(const std::string& relative) { LoadPath(testdata::Path(relative).string()); }
    // The path is queued before the command, because the command opens the file dialog and the
    // hook takes the path from the queue there.
    void LoadPath(const std::string& path) {
        files.push_back(U16(path));
        Doc()->OnCommand(ID_FILE_LOAD_IMAGE);
    }
    // Walks the 256 buckets and takes the given record of the first bucket that has one at that
    // index, or returns an empty text. With a single enrolled finger that is its description; with
    // more, the bucket order decides, not the order of enrollment.
    std::u16string Description(int bucketRecord = 0) const {
        for (int b = 0; b < 256; ++b) {
            const auto& bucket = Doc()->m_database.Bucket(b);
            if (static_cast<int>(bucket.size()) > bucketRecord) {
                return bucket[static_cast<size_t>(bucketRecord)].szDescription;
            }
        }
        return u"";
    }

    TempFolder folder;
    std::unique_ptr<Demo> demo;
    std::vector<std::u16string> messages;
    std::vector<std::u16string> files;
    // In the order shown; a test that runs several searches reads them by index or clears the list
    // first.
    std::vector<Result> results;
    int answer = IDYES;
    bool describeOk = true;
    int descriptionDialogs = 0;
};

// The loop has no braces: the inner macro, closed by the caller's semicolon, is its body. It
// belongs directly in a test body, since a skip in gtest returns from the function it stands in
// and no further.
#define REQUIRE_IMAGES(...)                                                                        \
    for (const char* image : {__VA_ARGS__})                                                        \
    ORVELLA_REQUIRE_DATA(testdata::Path(image))

// The demo starts in enrollment mode, so the first load needs no Mode call. The database keeps its
// record when the mode changes, which lets the second and third images be searched against the
// first.
TEST_F(ProcessingTest, EnrolledFingerIsIdentifiedFromAnotherImpressionAndAnUnrelatedOneIsNot) {
    REQUIRE_IMAGES("fvc2002/DB1_B/101_1.tif", "fvc2002/DB1_B/101_2.tif", "fvc2002/DB1_B/105_1.tif");
    Load("fvc2002/DB1_B/101_1.tif");
    EXPECT_TRUE(Logged(u"Loading file: " + U16(testdata::Path("fvc2002/DB1_B/101_1.tif"))));
    EXPECT_TRUE(Logged(u"Image width: 388, height: 374\r\nImage DPI: 500"));
    EXPECT_TRUE(Logged(u"Fingerprint processing time: "));
    EXPECT_TRUE(Logged(u"Fingerprint enrolled into database"));
    ASSERT_EQ(Doc()->m_database.GetCount(), 1);
    // Enrollment shows the image as loaded, the processed image and the template.
    EXPECT_NE(Doc()->m_hLeftImage, nullptr);
    EXPECT_NE(Doc()->m_hRightImage, nullptr);
    EXPECT_EQ(Doc()->m_hLeftFeatures, nullptr);
    EXPECT_NE(Doc()->m_hRightFeatures, nullptr);

    Mode(kIdentification);
    Load("fvc2002/DB1_B/101_2.tif");
    EXPECT_TRUE(Logged(u"Found (sim., desc.): "));
    ASSERT_EQ(results.size(), 1u);
    // The description is taken from the database rather than written out here, because it derives
    // from the path of the data folder.
    const std::u16string enrolled = Description();
    EXPECT_EQ(results[0].text, u"Identified: " + enrolled);
    EXPECT_EQ(results[0].background, RGB(0, 255, 0));
    EXPECT_NE(Doc()->m_hRightFeatures, nullptr);

    Load("fvc2002/DB1_B/105_1.tif");
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1].text, u"Not identified");
    EXPECT_EQ(results[1].background, RGB(255, 0, 0));
}

// Separates two sets of handles: m_hRecords and m_hFirstImage hold the collection and are empty
// after the second image, while the left and right handles belong to the view and stay filled.
TEST_F(ProcessingTest, SameImageTwiceVerifiesAndTheCollectionStartsAgain) {
    REQUIRE_IMAGES("fvc2002/DB1_B/102_1.tif");
    Mode(kVerification);
    Load("fvc2002/DB1_B/102_1.tif");
    EXPECT_TRUE(Logged(u"Enter one more image"));
    EXPECT_NE(Doc()->m_hLeftImage, nullptr);
    EXPECT_NE(Doc()->m_hLeftFeatures, nullptr);
    EXPECT_EQ(Doc()->m_hRightImage, nullptr);
    // The view's record is not the collected one, which the second image frees.
    EXPECT_NE(Doc()->m_hLeftFeatures, Doc()->m_hRecords[0]);
    EXPECT_EQ(Doc()->m_nImageCount, 1);

    Load("fvc2002/DB1_B/102_1.tif");
    const std::u16string log = Log();
    const size_t at = log.find(u"Similarity: ");
    ASSERT_NE(at, std::u16string::npos);
    int similarity = 0;
    int threshold = 0;
    // The log is cut from "Similarity: " on and narrowed for sscanf. A blank in the format matches
    // any run of white space, so it fits whether a space or a line break stands between the two
    // numbers. The result 2 says that both were read.
    ASSERT_EQ(
        std::sscanf(std::string(log.begin() + static_cast<std::ptrdiff_t>(at), log.end()).c_str(),
                    "Similarity: %d Threshold: %d", &similarity, &threshold),
        2);
    EXPECT_GE(similarity, threshold);
    EXPECT_EQ(threshold, 48);
    EXPECT_TRUE(Logged(u"Verification result: succeeded"));
    // Back at 0, so a third image would open a new pair.
    EXPECT_EQ(Doc()->m_nImageCount, 0);
    for (VRecord* record : Doc()->m_hRecords) {
        EXPECT_EQ(record, nullptr);
    }
    EXPECT_EQ(Doc()->m_hFirstImage, nullptr);
    EXPECT_NE(Doc()->m_hLeftImage, nullptr);
    EXPECT_NE(Doc()->m_hLeftFeatures, nullptr);
    EXPECT_NE(Doc()->m_hRightImage, nullptr);
    EXPECT_NE(Doc()->m_hRightFeatures, nullptr);
}

// A path of exactly 120 characters to an image of the data sets, through a link in the test's
// folder.
std::string LongPath(const std::filesystem::path& folder, const std::string& relative, char fill) {
    const std::string prefix = folder.string() + "/";
    // The name fills what the folder, the slash and the 4 characters of ".tif" leave of 120. With
    // a prefix of 31 characters it gets 85: 31 + 85 + 4 = 120. The prefix must not exceed 116
    // characters, or the unsigned subtraction wraps and the string cannot be built.
    const std::string name(120 - prefix.size() - 4, fill);
    const std::string path = prefix + name + ".tif";
    // The link gives the path its length while the pixels still come from the data set.
    std::filesystem::create_symlink(testdata::Path(relative), path);
    return path;
}

TEST_F(ProcessingTest, LongPathIsEnrolledAsItsLastCharacters) {
    REQUIRE_IMAGES("fvc2002/DB1_B/103_1.tif");
    const std::string path = LongPath(folder.Path(), "fvc2002/DB1_B/103_1.tif", 'p');
    ASSERT_EQ(path.size(), 120u);
    LoadPath(path);
    ASSERT_EQ(Doc()->m_database.GetCount(), 1);
    // Keeps the end of the path, where the file name is: substr(71) yields characters 71 to 119,
    // which are 49.
    EXPECT_EQ(Description(), U16(path.substr(120 - 49)));
}

// The first two images each ask for one more; the third triggers the generalization and so leaves
// the count of requests at 2.
TEST_F(ProcessingTest, ThreeImpressionsAreGeneralizedAndEnrolledWithGen) {
    REQUIRE_IMAGES("fvc2002/DB1_B/101_1.tif", "fvc2002/DB1_B/101_2.tif", "fvc2002/DB1_B/101_3.tif");
    Mode(kEnrollmentWithGeneralization);
    Load("fvc2002/DB1_B/101_1.tif");
    Load("fvc2002/DB1_B/101_2.tif");
    EXPECT_EQ(Count(u"Enter one more image"), 2u);
    EXPECT_EQ(Doc()->m_nImageCount, 2);
    const std::string third = LongPath(folder.Path(), "fvc2002/DB1_B/101_3.tif", 'g');
    LoadPath(third);
    EXPECT_TRUE(Logged(u"Generalization time: "));
    EXPECT_TRUE(Logged(u"Generalization succedded"));
    ASSERT_EQ(Doc()->m_database.GetCount(), 1);
    // The mark takes its 4 characters from the path's share: 45 + 4 is again 49, the length of a
    // description without the mark. The cut falls on the front of the path, so the mark is kept
    // whole.
    EXPECT_EQ(Description(), U16(third.substr(120 - 45)) + u" GEN");
    EXPECT_EQ(Doc()->m_nImageCount, 0);
    for (VRecord* record : Doc()->m_hRecords) {
        EXPECT_EQ(record, nullptr);
    }
    EXPECT_NE(Doc()->m_hRightFeatures, nullptr);
}

// The real SDK with failures forced where a test asks for them.
class FakeSdk : public CFingerprintSdk {
  public:
    // A forced error returns before the library is called. An empty or replaced template is made
    // after the real call, so the result is still the library's and the caller can notice the
    // change by the size or the content alone.
    VResult Extract(VExtractor* e, VImage* i, void* b, uint32_t n, uint32_t* s) override {
        if (extractResult < 0) {
            return extractResult;
        }
        const VResult r = CFingerprintSdk::Extract(e, i, b, n, s);
        if (extractEmpty) {
            *s = 0;
        }
        if (minutiae >= 0 && r >= 0) {
            // A template of that many minutiae in place of the real one.
            std::vector<uitest::TestMinutia> list;
            for (int i = 0; i < minutiae; ++i) {
                // Lays the points on a grid of five columns, so no two coincide. Index 7 gives
                // column 2 and row 1: x = 140, y = 125 and a third value of 112.
                list.push_back({100 + 20 * (i % 5), 100 + 25 * (i / 5), 16 * (i % 16)});
            }
            VRecord* record = uitest::RecordWith(list);
            // If the record cannot be built or does not fit into n bytes, the size becomes 0,
            // which the document sees as an empty template.
            if (record == nullptr ||
                VRecordSaveToMemory(record, static_cast<uint8_t*>(b), n, 0, s) < 0) {
                *s = 0;
            }
            VRecordFree(record);
        }
        return r;
    }
    // Unlike Extract, this runs the library first even when an error is forced. The extractor then
    // really holds a pending fast extraction, and the test can see whether the document drops it.
    VResult ExtractFast(VExtractor* e, VImage* i, void* b, uint32_t n, uint32_t* s) override {
        const VResult r = CFingerprintSdk::ExtractFast(e, i, b, n, s);
        return extractFastResult < 0 ? extractFastResult : r;
    }
    // The call is counted before a forced error returns, so completions means attempts. That error
    // skips the library and leaves the fast extraction pending; with completeEmpty the library
    // does complete it, and just the size is cleared.
    VResult CompleteFast(VExtractor* e, void* b, uint32_t n, uint32_t* s) override {
        ++completions;
        if (completeResult < 0) {
            return completeResult;
        }
        const VResult r = CFingerprintSdk::CompleteFast(e, b, n, s);
        if (completeEmpty) {
            *s = 0;
        }
        return r;
    }
    VResult ReleaseFast(VExtractor* e) override {
        ++releases;
        return CFingerprintSdk::ReleaseFast(e);
    }
    // With noBase the returned result stays the library's own. The failure shows in the size 0 and
    // the base -1, so a caller that looked at the result alone would miss it.
    VResult Generalize(VExtractor* e, uint32_t c, const uint8_t* const* t, const uint32_t* z,
                       uint8_t* b, uint32_t n, uint32_t* s, int32_t* base) override {
        const VResult r = CFingerprintSdk::Generalize(e, c, t, z, b, n, s, base);
        if (noBase) {
            *s = 0;
            *base = -1;
        }
        return r;
    }
    // Forced errors are counted too. firstScore applies to the first comparison since the fake was
    // made, so a second one in the same test gets its true score.
    VResult Verify(VMatcher* m, const void* t1, uint32_t s1, const void* t2, uint32_t s2,
                   VMatchDetails** d, int32_t* score) override {
        ++verifications;
        if (verifyResult < 0) {
            return verifyResult;
        }
        const VResult r = CFingerprintSdk::Verify(m, t1, s1, t2, s2, d, score);
        if (verifications == 1 && firstScore >= 0 && r >= 0) {
            (*d)->Score = firstScore;
        }
        return r;
    }

    // The defaults force nothing. V_OK is not negative, and minutiae and firstScore use -1 for off
    // because 0 is a value a test may want to force.
    VResult extractResult = V_OK;
    bool extractEmpty = false;
    int minutiae = -1; // >= 0: the template is replaced by one of that many minutiae
    VResult extractFastResult = V_OK;
    VResult completeResult = V_OK;
    bool completeEmpty = false;
    bool noBase = false;
    VResult verifyResult = V_OK;
    int32_t firstScore = -1;
    int completions = 0;
    int releases = 0;
    int verifications = 0;
};

class ProcessingFailureTest : public ProcessingTest {
  protected:
    void SetUp() override {
        ProcessingTest::SetUp();
        // The fake replaces the document's SDK once the demo is open, so calls made during opening
        // are not in its counters.
        Doc()->SetSdk(&sdk);
    }
    // The fake is detached before the base TearDown destroys the demo, because Doc() reaches the
    // document through it.
    void TearDown() override {
        if (demo != nullptr) {
            Doc()->SetSdk(nullptr);
        }
        ProcessingTest::TearDown();
    }
    // The extractor takes a new extraction: nothing stayed pending.
    void ExpectNothingPending() {
        // Calls the library directly, so sdk.releases does not change. The error is the wanted
        // answer: it says there was nothing to release.
        EXPECT_EQ(VExtractorReleaseFast(Doc()->m_hExtractor), V_E_INVALID_OPERATION);
    }
    // A verification's second image ended the collection: nothing is kept for the next one
    // and nothing stayed pending.
    void ExpectCollectionRestarted() {
        EXPECT_EQ(Doc()->m_nImageCount, 0);
        EXPECT_EQ(Doc()->m_hRecords[0], nullptr);
        EXPECT_EQ(Doc()->m_hFirstImage, nullptr);
        ExpectNothingPending();
    }
    FakeSdk sdk;
};

// The score 0 makes the fast comparison miss although both images are the same. The document then
// has to complete the template and compare again, and the second, unforced score succeeds.
TEST_F(ProcessingFailureTest, ForcedFastMissIsCompletedAndVerifiedAgain) {
    REQUIRE_IMAGES("fvc2002/DB1_B/104_1.tif");
    Mode(kFastVerification);
    sdk.firstScore = 0;
    Load("fvc2002/DB1_B/104_1.tif");
    Load("fvc2002/DB1_B/104_1.tif");
    EXPECT_TRUE(Logged(u"Fast verification result: failed\r\nUpdating data..."));
    EXPECT_EQ(sdk.completions, 1);
    EXPECT_EQ(Count(u"Verification time: "), 2u);
    EXPECT_EQ(Count(u"Similarity: "), 2u);
    EXPECT_TRUE(Logged(u"\r\nVerification result: succeeded"));
    ExpectNothingPending();
}

// A refusal stops the enrollment but not the display: the template stays on the right. The second
// load asks again and, with the other answer, enrolls.
TEST_F(ProcessingFailureTest, FewMinutiaeAskBeforeEnrolling) {
    REQUIRE_IMAGES("fvc2002/DB1_B/101_1.tif");
    sdk.minutiae = 3;
    answer = IDNO;
    Load("fvc2002/DB1_B/101_1.tif");
    EXPECT_EQ(messages,
              std::vector<std::u16string>{u"Minutia count is less than 10.\nContinue enrollment?"});
    EXPECT_EQ(Doc()->m_database.GetCount(), 0);
    EXPECT_NE(Doc()->m_hRightFeatures, nullptr);
    answer = IDYES;
    Load("fvc2002/DB1_B/101_1.tif");
    EXPECT_EQ(messages.size(), 2u);
    EXPECT_EQ(Doc()->m_database.GetCount(), 1);
}

// Ten minutiae are enough to enroll without asking, nine are not.
TEST_F(ProcessingFailureTest, TenMinutiaeEnrollWithoutAQuestion) {
    REQUIRE_IMAGES("fvc2002/DB1_B/101_1.tif");
    answer = IDYES;
    sdk.minutiae = 10;
    Load("fvc2002/DB1_B/101_1.tif");
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(Doc()->m_database.GetCount(), 1);
    // Reads the count back from the shown record, which proves that the template made by the fake
    // is the one that was used.
    uint32_t count = 0;
    ASSERT_EQ(VRecordGetMinutiaCount(Doc()->m_hRightFeatures, &count), V_OK);
    EXPECT_EQ(count, 10u);
    sdk.minutiae = 9;
    Load("fvc2002/DB1_B/101_1.tif");
    EXPECT_EQ(messages,
              std::vector<std::u16string>{u"Minutia count is less than 10.\nContinue enrollment?"});
    // The same image is now in the database twice; enrollment does not turn duplicates away.
    EXPECT_EQ(Doc()->m_database.GetCount(), 2);
}

TEST_F(ProcessingFailureTest, EmptyCompletionInFastVerificationSkipsTheSecondComparison) {
    REQUIRE_IMAGES("fvc2002/DB1_B/104_1.tif");
    Mode(kFastVerification);
    sdk.firstScore = 0;
    // The completion reports success with size 0, so the document has to look at the size to stop
    // before a second comparison.
    sdk.completeEmpty = true;
    Load("fvc2002/DB1_B/104_1.tif");
    Load("fvc2002/DB1_B/104_1.tif");
    EXPECT_TRUE(Logged(u"Updating data..."));
    EXPECT_EQ(messages, std::vector<std::u16string>{u"Image is low quality!"});
    EXPECT_EQ(sdk.verifications, 1);
    EXPECT_EQ(Count(u"Similarity: "), 1u);
    ExpectCollectionRestarted();
}

// An empty template clears the images and the features left by the earlier load, while the finger
// already enrolled stays in the database.
TEST_F(ProcessingFailureTest, EmptyTemplateIsLowQualityAndLeavesNothingToShow) {
    REQUIRE_IMAGES("fvc2002/DB1_B/101_1.tif");
    Load("fvc2002/DB1_B/101_1.tif");
    ASSERT_EQ(Doc()->m_database.GetCount(), 1);
    sdk.extractEmpty = true;
    Load("fvc2002/DB1_B/101_1.tif");
    EXPECT_EQ(messages, std::vector<std::u16string>{u"Image is low quality!"});
    EXPECT_EQ(Doc()->m_hLeftImage, nullptr);
    EXPECT_EQ(Doc()->m_hRightImage, nullptr);
    EXPECT_EQ(Doc()->m_hRightFeatures, nullptr);
    EXPECT_EQ(Doc()->m_database.GetCount(), 1);
}

TEST_F(ProcessingFailureTest, FailedExtractionIsLoggedAndChangesNothing) {
    REQUIRE_IMAGES("fvc2002/DB1_B/101_1.tif");
    Load("fvc2002/DB1_B/101_1.tif");
    // Keeps the handle itself: the check below wants the very same image on show, not an equal one
    // loaded anew. An extraction that fails thus differs from an empty template, which clears the
    // view.
    HVImage shown = Doc()->m_hLeftImage;
    sdk.extractResult = V_E_OUT_OF_MEMORY;
    Load("fvc2002/DB1_B/101_1.tif");
    EXPECT_TRUE(Logged(u"Fingerprint processing failed (errorcode = -4)!"));
    EXPECT_EQ(Doc()->m_hLeftImage, shown);
    EXPECT_EQ(Doc()->m_database.GetCount(), 1);
}

// The fake lets the fast extraction happen and then reports an error, so one release is needed to
// free the extractor for the next image.
TEST_F(ProcessingFailureTest, FailedFastExtractionDropsThePendingState) {
    REQUIRE_IMAGES("fvc2002/DB1_B/101_1.tif");
    Mode(kFastIdentification);
    sdk.extractFastResult = V_E_OUT_OF_MEMORY;
    Load("fvc2002/DB1_B/101_1.tif");
    EXPECT_TRUE(Logged(u"Fingerprint processing failed (errorcode = -4)!"));
    EXPECT_EQ(sdk.releases, 1);
    ExpectNothingPending();
    EXPECT_TRUE(results.empty());
}

TEST_F(ProcessingFailureTest, GeneralizationWithoutBaseFailsAndCollectsAgain) {
    REQUIRE_IMAGES("fvc2002/DB1_B/101_1.tif");
    Mode(kEnrollmentWithGeneralization);
    sdk.noBase = true;
    // The same image serves three times, since the fake decides the outcome; the third load starts
    // the generalization.
    for (int i = 0; i < 3; ++i) {
        Load("fvc2002/DB1_B/101_1.tif");
    }
    EXPECT_TRUE(Logged(u"Generalization failed!"));
    EXPECT_EQ(Doc()->m_database.GetCount(), 0);
    EXPECT_EQ(Doc()->m_nImageCount, 0);
    EXPECT_EQ(Doc()->m_hRightImage, nullptr);
    for (VRecord* record : Doc()->m_hRecords) {
        EXPECT_EQ(record, nullptr);
    }
}

// The error comes from the comparison, after both images were accepted. No similarity may be
// logged for it, and the pair must still be given up.
TEST_F(ProcessingFailureTest, FailedVerificationEndsTheCollection) {
    REQUIRE_IMAGES("fvc2002/DB1_B/101_1.tif");
    Mode(kFastVerification);
    sdk.verifyResult = V_E_ARGUMENT;
    Load("fvc2002/DB1_B/101_1.tif");
    Load("fvc2002/DB1_B/101_1.tif");
    EXPECT_TRUE(Logged(u"Verification failed (errorcode = -10)!"));
    EXPECT_FALSE(Logged(u"Similarity: "));
    ExpectCollectionRestarted();
}

// A score of 1000 passes the threshold, so the full template is not needed: the pending extraction
// is released instead of completed, and one comparison is enough.
TEST_F(ProcessingFailureTest, FastVerificationHitDropsTheFastTemplateWithoutCompleting) {
    REQUIRE_IMAGES("fvc2002/DB1_B/104_1.tif");
    Mode(kFastVerification);
    sdk.firstScore = 1000;
    Load("fvc2002/DB1_B/104_1.tif");
    Load("fvc2002/DB1_B/104_1.tif");
    EXPECT_TRUE(Logged(u"\r\nFast verification result: succeeded"));
    EXPECT_FALSE(Logged(u"Updating data..."));
    EXPECT_EQ(sdk.completions, 0);
    EXPECT_EQ(sdk.releases, 1);
    EXPECT_EQ(sdk.verifications, 1);
    ExpectCollectionRestarted();
}

// A completion that fails leaves the fast extraction pending: the road drops it and compares
// nothing more.
TEST_F(ProcessingFailureTest, FailedCompletionInFastVerificationDropsThePendingState) {
    REQUIRE_IMAGES("fvc2002/DB1_B/104_1.tif");
    Mode(kFastVerification);
    sdk.firstScore = 0;
    // The forced error leaves the extraction pending, so here completions and releases both reach
    // 1.
    sdk.completeResult = V_E_OUT_OF_MEMORY;
    Load("fvc2002/DB1_B/104_1.tif");
    Load("fvc2002/DB1_B/104_1.tif");
    EXPECT_TRUE(Logged(u"Updating data...\r\nCompletion failed (errorcode = -4)!"));
    EXPECT_EQ(sdk.completions, 1);
    EXPECT_EQ(sdk.releases, 1);
    EXPECT_EQ(sdk.verifications, 1);
    EXPECT_FALSE(Logged(u"\r\nVerification result: "));
    ExpectCollectionRestarted();
}

// Nothing is enrolled, so the first search misses and leads to the completion. Its empty template
// ends the run with the message, before a second search or a red result.
TEST_F(ProcessingFailureTest, EmptyCompletionInFastIdentificationIsLowQualityWithoutRedResult) {
    REQUIRE_IMAGES("fvc2002/DB1_B/101_1.tif");
    Mode(kFastIdentification);
    sdk.completeEmpty = true;
    Load("fvc2002/DB1_B/101_1.tif");
    EXPECT_TRUE(Logged(u"Not identified!\r\nUpdating data..."));
    EXPECT_EQ(messages, std::vector<std::u16string>{u"Image is low quality!"});
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(Count(u"Starting identification..."), 1u);
    ExpectNothingPending();
}

// Differs from the empty completion in that the extraction is still pending after the error and
// has to be released by the document.
TEST_F(ProcessingFailureTest, FailedCompletionInFastIdentificationDropsThePendingState) {
    REQUIRE_IMAGES("fvc2002/DB1_B/101_1.tif");
    Mode(kFastIdentification);
    sdk.completeResult = V_E_OUT_OF_MEMORY;
    Load("fvc2002/DB1_B/101_1.tif");
    EXPECT_TRUE(Logged(u"Completion failed (errorcode = -4)!"));
    EXPECT_TRUE(results.empty());
    ExpectNothingPending();
}

// With an empty database both searches miss: the first uses the fast template, the second the
// completed one. The red result appears once, after the second.
TEST_F(ProcessingFailureTest, FastIdentificationMissSearchesAgainThenShowsRed) {
    REQUIRE_IMAGES("fvc2002/DB1_B/101_1.tif");
    Mode(kFastIdentification);
    Load("fvc2002/DB1_B/101_1.tif");
    EXPECT_EQ(Count(u"Starting identification..."), 2u);
    EXPECT_EQ(sdk.completions, 1);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].text, u"Not identified");
    ExpectNothingPending();
}

// With match all a search that logged hits counts as found: the green result names the best
// hit (the highest similarity, the first one logged among equal ones), and neither the red
// result nor, in fast identification, the completion and the second search follow.
TEST_F(ProcessingFailureTest, MatchAllHitIsFoundWithTheBestHitInGreen) {
    REQUIRE_IMAGES("fvc2002/DB1_B/101_1.tif", "fvc2002/DB1_B/101_2.tif", "fvc2002/DB1_B/101_3.tif");
    // Two impressions of the same finger are enrolled, so that a third can hit more than one
    // record.
    Load("fvc2002/DB1_B/101_2.tif");
    Load("fvc2002/DB1_B/101_1.tif");
    ASSERT_EQ(Doc()->m_database.GetCount(), 2);
    Doc()->m_dlgSettings.m_bMatchAll = 1;
    for (DemoMode mode : {kIdentification, kFastIdentification}) {
        SCOPED_TRACE(mode);
        // Results and log are emptied for the second mode, so the counts below refer to one
        // search. The counters of the fake run on, and completions must still be 0 after both
        // modes.
        results.clear();
        Doc()->OnClearLog();
        Mode(mode);
        Load("fvc2002/DB1_B/101_3.tif");
        // The best of the logged hits.
        const std::u16string log = Log();
        const std::u16string found = u"Found (sim., desc.): ";
        int bestScore = -1;
        std::u16string bestDescription;
        int hits = 0;
        for (size_t at = log.find(found); at != std::u16string::npos;
             at = log.find(found, at + 1)) {
            const size_t start = at + found.size();
            // Takes a logged hit apart: after the prefix comes the similarity, then a blank, then
            // the description up to the end of the line. A description with blanks stays whole
            // because the first blank alone splits.
            const size_t space = log.find(u' ', start);
            // If no line break follows, find returns npos, the largest size_t, and min turns it
            // into the end of the log.
            const size_t end = std::min(log.find(u"\r\n", start), log.size());
            const int score = std::stoi(std::string(log.begin() + static_cast<long>(start),
                                                    log.begin() + static_cast<long>(space)));
            // The strict comparison keeps the earlier of two equal hits.
            if (score > bestScore) {
                bestScore = score;
                bestDescription = log.substr(space + 1, end - space - 1);
            }
            ++hits;
        }
        ASSERT_GE(hits, 1);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].text, u"Identified: " + bestDescription);
        EXPECT_EQ(results[0].background, RGB(0, 255, 0));
        EXPECT_EQ(Count(u"Starting identification..."), 1u);
        EXPECT_FALSE(Logged(u"Not identified!"));
        EXPECT_FALSE(Logged(u"Updating data..."));
        // Every template went through the matcher.
        EXPECT_TRUE(Logged(u"Matched fingerprint count: 2"));
        EXPECT_EQ(sdk.completions, 0);
        ExpectNothingPending();
    }
}

// With match all and no hit the not-identified road stays: in fast identification the
// completion and a second search, then the red result.
TEST_F(ProcessingFailureTest, MatchAllMissTakesTheNotIdentifiedRoad) {
    REQUIRE_IMAGES("fvc2002/DB1_B/101_1.tif", "fvc2002/DB1_B/105_1.tif");
    // Enrolled before the mode changes, so the search has a record to compare with and the miss is
    // not due to an empty database.
    Load("fvc2002/DB1_B/105_1.tif");
    Doc()->m_dlgSettings.m_bMatchAll = 1;
    Mode(kFastIdentification);
    Load("fvc2002/DB1_B/101_1.tif");
    EXPECT_FALSE(Logged(u"Found (sim., desc.): "));
    EXPECT_TRUE(Logged(u"Not identified!\r\nUpdating data..."));
    EXPECT_EQ(sdk.completions, 1);
    EXPECT_EQ(Count(u"Starting identification..."), 2u);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].text, u"Not identified");
    EXPECT_EQ(results[0].background, RGB(255, 0, 0));
    ExpectNothingPending();
}

// Slots filled again after a mode command restarted the collection release what they held
// (the sanitizer build finds a leak otherwise).
TEST_F(ProcessingTest, RestartedCollectionsRefillTheirSlots) {
    REQUIRE_IMAGES("fvc2002/DB1_B/106_1.tif");
    Mode(kEnrollmentWithGeneralization);
    Load("fvc2002/DB1_B/106_1.tif");
    Load("fvc2002/DB1_B/106_1.tif");
    // Drops the two images collected so far. Without the restart the next load would be the third
    // and start the generalization; with it the count is 1.
    Mode(kEnrollmentWithGeneralization);
    Load("fvc2002/DB1_B/106_1.tif");
    EXPECT_EQ(Doc()->m_nImageCount, 1);
    Mode(kVerification);
    Load("fvc2002/DB1_B/106_1.tif");
    // The same for a pair: the next image counts as the first again and does not lead to a
    // comparison.
    Mode(kVerification);
    Load("fvc2002/DB1_B/106_1.tif");
    EXPECT_EQ(Doc()->m_nImageCount, 1);
    EXPECT_NE(Doc()->m_hFirstImage, nullptr);
}

// No path is queued, so the hook reports a cancelled dialog.
TEST_F(ProcessingTest, CancelledFileDialogChangesNothing) {
    const std::u16string before = Log();
    Doc()->OnCommand(ID_FILE_LOAD_IMAGE);
    EXPECT_EQ(Log(), before);
}

// ---- The sensor scan through the virtual image device.

class ScanTest : public ProcessingTest {
  protected:
    void SetUp() override {
        // Precedes the base SetUp, so the device is already enabled when the demo is created.
        testdata::VirtualSensor::Enable();
        ProcessingTest::SetUp();
    }
    void TearDown() override {
        sensor.Finish();
        // The quality is set through a free function, not in the fixture, so it would otherwise
        // carry over into later tests.
        BioApiTestSetQuality(BioAPI_QUALITY_NOT_REPORTED);
        ProcessingTest::TearDown();
    }
    // Sends one image of the data sets and scans it.
    bool ScanImage(const char* relative) {
        const auto image = testdata::ReadGreyTiff(testdata::Path(relative));
        // A width of 0 marks an image that could not be read.
        if (image.width == 0) {
            return false;
        }
        // The image is sent before the command, because the scan is carried out within OnCommand
        // and must find it waiting.
        sensor.SendImage(image.width, image.height, image.pixels);
        Doc()->OnCommand(ID_FILE_SCAN_SENSOR);
        sensor.Finish();
        return true;
    }
    // Goes by the last message box, so it has to follow a scan command. A missing device fails the
    // test under CI and skips it elsewhere.
    void RequireDevice() {
        if (!messages.empty() && messages.back() == u"BioAPI Init failed!") {
            if (testdata::RunningUnderCi()) {
                FAIL() << "the virtual image device of the fingerprint library is missing";
            }
            GTEST_SKIP() << "the virtual image device of the fingerprint library is missing";
        }
    }
    testdata::VirtualSensor sensor;
};

TEST_F(ScanTest, ScanEnrollsTheSentImageWithTheDescription) {
    REQUIRE_IMAGES("fvc2002/DB1_B/101_1.tif");
    ASSERT_TRUE(ScanImage("fvc2002/DB1_B/101_1.tif"));
    RequireDevice();
    EXPECT_EQ(descriptionDialogs, 1);
    // The logged size is that of the captured image, 400 by 500, not the 388 by 374 that the same
    // file has when it is loaded.
    EXPECT_TRUE(
        Logged(u"Scann fingerprint....\r\nImage width: 400, height: 500\r\nImage DPI: 500"));
    ASSERT_EQ(Doc()->m_database.GetCount(), 1);
    // The hook presses OK without typing, so this is the text the dialog offers by itself.
    EXPECT_EQ(Description(), u"TestFinger");
    EXPECT_EQ(Doc()->m_birImage.BiometricData, nullptr);
    EXPECT_EQ(Doc()->m_bUseSensorImage, 0);
}

// Either code ends one scan, so two failure lines are expected. The captured data must be released
// even though nothing was processed.
TEST_F(ScanTest, RetryOrErrorOfTheDeviceIsAFailedCaptureThatChangesNothing) {
    for (const int32_t kind : {testdata::VirtualSensor::kRetry, testdata::VirtualSensor::kError}) {
        sensor.SendCode(kind, 1);
        Doc()->OnCommand(ID_FILE_SCAN_SENSOR);
        sensor.Finish();
        RequireDevice();
    }
    EXPECT_EQ(Count(u"BioAPI_Capture failed."), 2u);
    EXPECT_EQ(Doc()->m_database.GetCount(), 0);
    EXPECT_EQ(Doc()->m_hLeftImage, nullptr);
    EXPECT_EQ(Doc()->m_birImage.BiometricData, nullptr);
}

// The last column is a running total, since the database is not emptied between rows: poor quality
// adds nothing, and the other three add one finger each, up to 3.
TEST_F(ScanTest, QualityCodesDecideWhetherTheImageIsProcessed) {
    REQUIRE_IMAGES("fvc2002/DB1_B/102_1.tif");
    const struct {
        int quality;
        const char16_t* line;
        int enrolled;
    } cases[] = {{0, u"Image quality is poor.", 0},
                 {1, u"Image quality is acceptable.", 1},
                 {2, u"Image quality is good.", 2},
                 {5, nullptr, 3}};
    for (const auto& c : cases) {
        BioApiTestSetQuality(c.quality);
        // Taken before the scan for the row without a text: quality 5 must leave this count as it
        // was.
        const size_t lines = Count(u"Image quality is ");
        ASSERT_TRUE(ScanImage("fvc2002/DB1_B/102_1.tif"));
        RequireDevice();
        if (c.line != nullptr) {
            // For accepted images the size must follow the quality line directly. Quality 0 is
            // exempt, as its image is not processed, and the next check covers its line.
            EXPECT_TRUE(Logged(std::u16string(c.line) + u"\r\nImage width: ") || c.quality == 0)
                << c.quality;
            EXPECT_TRUE(Logged(c.line)) << c.quality;
        } else {
            EXPECT_EQ(Count(u"Image quality is "), lines) << c.quality;
        }
        EXPECT_EQ(Doc()->m_database.GetCount(), c.enrolled) << c.quality;
        EXPECT_EQ(Doc()->m_birImage.BiometricData, nullptr) << c.quality;
    }
}

TEST_F(ScanTest, NoDeviceShowsInitFailed) {
    testdata::VirtualSensor::Disable();
    Doc()->OnCommand(ID_FILE_SCAN_SENSOR);
    // Enabling acts on the whole process, not on this fixture, so it is undone before the checks.
    testdata::VirtualSensor::Enable();
    EXPECT_EQ(messages, std::vector<std::u16string>{u"BioAPI Init failed!"});
    EXPECT_TRUE(Logged(u"Scann fingerprint...."));
}

TEST_F(ScanTest, CancelledDescriptionEndsTheScanAndIdentificationAsksNone) {
    describeOk = false;
    Doc()->OnCommand(ID_FILE_SCAN_SENSOR);
    EXPECT_EQ(descriptionDialogs, 1);
    EXPECT_FALSE(Logged(u"Scann fingerprint...."));
    Mode(kIdentification);
    // Without a device the second scan ends at the initialization. Its log line still proves that
    // it began, and the unchanged dialog count shows that identification asks for no description.
    testdata::VirtualSensor::Disable();
    Doc()->OnCommand(ID_FILE_SCAN_SENSOR);
    testdata::VirtualSensor::Enable();
    EXPECT_EQ(descriptionDialogs, 1);
    EXPECT_TRUE(Logged(u"Scann fingerprint...."));
}

} // namespace
