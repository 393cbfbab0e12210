/*
 * Drives the settings dialog through its controls and buttons and reads the outcome back from the
 * extractor and matcher behind it. The tests compare up to three places that can differ: the text
 * of a control, the dialog's own members and the parameters held by the SDK objects. An accepted
 * OK closes the dialog, so a test that goes on pressing buttons has to call Create again. A
 * MessageRecorder has to exist before a press that will be refused, because it answers the message
 * box in the user's place.
 */
#include "UiTestSupport.h"

#include "demo/Resource.h"
#include "demo/SettingsDialog.h"
#include "demo/SettingsMapping.h"

#include <gtest/gtest.h>

namespace {

using uitest::MessageRecorder;

// A settings dialog over SDK objects of its own, started as the document starts it, and
// opened (not shown) so its controls can be filled and its buttons pressed.
class SettingsDialogTest : public ::testing::Test {
  protected:
    // The dialog needs its SDK objects before ApplySettings can send them the defaults, and Create
    // comes last, when there are values for the controls to show. A failed ASSERT here skips the
    // test body, but TearDown still runs.
    void SetUp() override {
        uitest::EnsureQt();
        ASSERT_EQ(VExtractorCreate(&extractor_), 0);
        ASSERT_EQ(VMatcherCreate(&matcher_), 0);
        // The dialog is given the addresses of the two handle members. It is declared after them
        // and so destroyed before them, which means an address it keeps stays valid for its whole
        // life.
        dialog_.SetExtractor(&extractor_);
        dialog_.SetMatcher(&matcher_);
        dialog_.LoadDefaults();
        dialog_.ApplySettings();
        ASSERT_TRUE(dialog_.Create());
    }
    void TearDown() override {
        VExtractorFree(extractor_);
        VMatcherFree(matcher_);
    }
    // The status of the call is not looked at. If nothing is written, -1 comes back, a value no
    // test expects.
    int32_t MatcherI32(uint32_t id) {
        int32_t value = -1;
        VMatcherGetParameter(matcher_, id, &value);
        return value;
    }
    // Widened to int so that a failed comparison prints a plain number.
    int MatcherU8(uint32_t id) {
        uint8_t value = 0;
        VMatcherGetParameter(matcher_, id, &value);
        return value;
    }
    int32_t ExtractorI32(uint32_t id) {
        int32_t value = -1;
        VExtractorGetParameter(extractor_, id, &value);
        return value;
    }
    int ExtractorU8(uint32_t id) {
        uint8_t value = 0;
        VExtractorGetParameter(extractor_, id, &value);
        return value;
    }
    std::u16string Text(int id) { return dialog_.GetDlgItemText(id); }

    VExtractor* extractor_ = nullptr;
    VMatcher* matcher_ = nullptr;
    CSettingsDialog dialog_;
};

// The SDK numbers follow from the texts: a FAR of 0.01% gives -12 * log10(0.0001) = 48 in the
// matcher and 0.001% gives 60 in the extractor. 180 degrees are 180 * 255 / 360 = 127.5, cut to
// 127, and 39 percent are 99.45, cut to 99.
TEST_F(SettingsDialogTest, ShowsTheDefaultsAndTheSdkHoldsTheirValues) {
    EXPECT_EQ(Text(IDC_DPI), u"500");
    EXPECT_EQ(Text(IDC_EXTRACTOR_MODE), u"General");
    EXPECT_EQ(Text(IDC_MATCHER_MODE), u"General");
    EXPECT_EQ(Text(IDC_GENERALIZATION_FAR), u"0.001%");
    EXPECT_EQ(Text(IDC_MATCHING_FAR), u"0.01%");
    EXPECT_EQ(Text(IDC_MAX_ROTATION), u"180");
    EXPECT_EQ(Text(IDC_QUALITY_THRESHOLD), u"39");
    EXPECT_EQ(dialog_.IsDlgButtonChecked(IDC_MATCH_ALL), 0);
    EXPECT_EQ(dialog_.IsDlgButtonChecked(IDC_USE_QUALITY), 0);
    EXPECT_EQ(MatcherI32(200), 48);
    EXPECT_EQ(MatcherU8(201), 127);
    EXPECT_EQ(ExtractorI32(300), 60);
    EXPECT_EQ(ExtractorI32(900), 0);
    EXPECT_EQ(ExtractorU8(910), 99);
    // A chosen row becomes a mode id by its position alone, so both lists have to follow kModes
    // entry by entry.
    for (int id : {IDC_EXTRACTOR_MODE, IDC_MATCHER_MODE}) {
        ASSERT_EQ(dialog_.GetComboCount(id), 26);
        for (int i = 0; i < 26; ++i) {
            EXPECT_EQ(dialog_.GetComboString(id, i), settings::kModes[i].text);
        }
    }
}

// The quality of 100 is valid by itself and would put 255 into the extractor. It must stay out
// because the DPI beside it is refused: OK takes all entries or none.
TEST_F(SettingsDialogTest, DpiOutOfRangeShowsTheRangeMessageAndChangesNothing) {
    MessageRecorder messages;
    dialog_.SetDlgItemText(IDC_DPI, u"50");
    dialog_.SetDlgItemText(IDC_QUALITY_THRESHOLD, u"100");
    dialog_.ClickButton(IDOK);
    ASSERT_EQ(messages.messages.size(), 1u);
    EXPECT_EQ(messages.messages[0], u"Please enter an integer between 100 and 1000.");
    EXPECT_TRUE(dialog_.IsOpen());
    EXPECT_EQ(dialog_.m_nDpi, 500);
    EXPECT_EQ(dialog_.m_nQualityThreshold, 39);
    EXPECT_EQ(ExtractorU8(910), 99);
}

// The dialog stays open after a refusal, so one session can collect all three messages. The 90
// degrees are valid, yet the member still holds 180 at the end because the quality entry was
// refused each time.
TEST_F(SettingsDialogTest, RangeMessagesOfRotationAndQuality) {
    MessageRecorder messages;
    dialog_.SetDlgItemText(IDC_MAX_ROTATION, u"361");
    dialog_.ClickButton(IDOK);
    dialog_.SetDlgItemText(IDC_MAX_ROTATION, u"90");
    dialog_.SetDlgItemText(IDC_QUALITY_THRESHOLD, u"-1");
    dialog_.ClickButton(IDOK);
    dialog_.SetDlgItemText(IDC_QUALITY_THRESHOLD, u"abc");
    dialog_.ClickButton(IDOK);
    EXPECT_EQ(messages.messages,
              (std::vector<std::u16string>{u"Please enter an integer between 0 and 360.",
                                           u"Please enter an integer between 0 and 100.",
                                           u"Please enter an integer."}));
    EXPECT_EQ(dialog_.m_nMaxRotation, 180);
}

TEST_F(SettingsDialogTest, QualityPercentReachesTheExtractor) {
    const struct {
        const char16_t* percent;
        int value;
    } cases[] = {{u"0", 0}, {u"20", 51}, {u"40", 102}, {u"100", 255}};
    // Each accepted OK closes the dialog, so every round ends by opening it again for the next
    // entry.
    for (const auto& c : cases) {
        dialog_.SetDlgItemText(IDC_QUALITY_THRESHOLD, c.percent);
        dialog_.ClickButton(IDOK);
        EXPECT_EQ(ExtractorU8(910), c.value) << static_cast<int>(c.value);
        ASSERT_TRUE(dialog_.Create());
    }
}

// The single values have to arrive after the modes, or a mode change could overwrite them. Every
// entry differs from its default, so a value left out would show: FAR row 0 is 0.1% and gives 36,
// row 1 gives 48, and 181 degrees give 128, one step above the default.
TEST_F(SettingsDialogTest, OkAppliesEveryValueAfterTheModes) {
    dialog_.SetComboCurSel(IDC_MATCHING_FAR, 0);
    dialog_.SetComboCurSel(IDC_GENERALIZATION_FAR, 1);
    dialog_.SetComboCurSel(IDC_MATCHER_MODE, 3);
    dialog_.SetComboCurSel(IDC_EXTRACTOR_MODE, 3);
    dialog_.SetDlgItemText(IDC_MAX_ROTATION, u"181");
    dialog_.CheckDlgButton(IDC_USE_QUALITY, 1);
    dialog_.CheckDlgButton(IDC_MATCH_ALL, 1);
    dialog_.ClickButton(IDOK);
    EXPECT_FALSE(dialog_.IsOpen());
    EXPECT_EQ(dialog_.GetResult(), IDOK);
    EXPECT_EQ(MatcherI32(200), 36);
    EXPECT_EQ(MatcherU8(201), 128);
    EXPECT_EQ(ExtractorI32(300), 48);
    EXPECT_EQ(ExtractorI32(900), 1);
    EXPECT_EQ(dialog_.m_bMatchAll, 1);
    uint32_t mode = 0;
    VMatcherGetParameter(matcher_, 1000, &mode);
    EXPECT_EQ(mode, 201u);
    VExtractorGetParameter(extractor_, 1000, &mode);
    EXPECT_EQ(mode, 201u);
}

// 360 degrees are within the dialog's own range but become 255 steps, which the matcher turns
// down, keeping the 127 from SetUp. Dialog and matcher may therefore disagree after an OK.
TEST_F(SettingsDialogTest, RotationAboveTheMatchersMaximumIsRefusedBySdkAndKeptInDialog) {
    dialog_.SetDlgItemText(IDC_MAX_ROTATION, u"360");
    dialog_.ClickButton(IDOK);
    EXPECT_EQ(dialog_.m_nMaxRotation, 360);
    EXPECT_EQ(MatcherU8(201), 127);
}

// Default has already changed the SDK objects when Cancel is pressed, so closing is not enough:
// Cancel has to restore the members and send them again, which takes the threshold from 48 back to
// the 60 of FAR row 2.
TEST_F(SettingsDialogTest, CancelAfterDefaultReappliesTheValuesBeforeDefault) {
    dialog_.SetDlgItemText(IDC_DPI, u"250");
    dialog_.SetComboCurSel(IDC_MATCHING_FAR, 2);
    dialog_.ClickButton(IDOK);
    ASSERT_EQ(MatcherI32(200), 60);
    ASSERT_TRUE(dialog_.Create());
    dialog_.ClickButton(IDC_DEFAULT);
    // Default resets both SDK objects at once and shows the defaults.
    EXPECT_EQ(MatcherI32(200), 48);
    EXPECT_EQ(Text(IDC_DPI), u"500");
    dialog_.ClickButton(IDCANCEL);
    EXPECT_EQ(dialog_.GetResult(), IDCANCEL);
    EXPECT_EQ(dialog_.m_nDpi, 250);
    EXPECT_EQ(MatcherI32(200), 60);
}

// A refused entry, then Default, then Cancel: the refused value must not come back.
TEST_F(SettingsDialogTest, RefusedDpiNeverBecomesASetting) {
    MessageRecorder messages;
    dialog_.SetDlgItemText(IDC_DPI, u"0");
    dialog_.ClickButton(IDOK);
    EXPECT_TRUE(dialog_.IsOpen());
    // Default puts its own values over the refused 0. Cancel then goes back to the last accepted
    // settings, which still hold 500.
    dialog_.ClickButton(IDC_DEFAULT);
    dialog_.ClickButton(IDCANCEL);
    EXPECT_EQ(dialog_.m_nDpi, 500);
}

} // namespace
