#include "UiTestSupport.h"

#include "demo/LogView.h"
#include "demo/OrvellaView.h"
#include "demo/Resource.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

namespace {

using uitest::Demo;
using uitest::MessageRecorder;
using uitest::TempFolder;

// The log is the lower pane, row 1 of the splitter. The cast gives null if another kind of view
// sits there, and the helpers below use the result without a test.
CLogView* LogOf(const Demo& demo) {
    return dynamic_cast<CLogView*>(demo.Frame()->m_wndSplitter.GetPane(1, 0));
}

std::u16string LogText(const Demo& demo) {
    return LogOf(demo)->GetEditText();
}

// Takes what follows the last line break, or the whole text if there is none: for "a\r\nb" the
// break is at 1, so the result starts at 3 and is "b". A log that ends in a break gives an empty
// string.
std::u16string LastLine(const Demo& demo) {
    const std::u16string text = LogText(demo);
    const size_t end = text.rfind(u"\r\n");
    return end == std::u16string::npos ? text : text.substr(end + 2);
}

// Enrolls a record without a description whose template is four zero bytes.
void AddBlankRecord(COrvellaDoc* doc) {
    FingerprintRecord record{};
    record.nSize = 4;
    record.pFeatures = static_cast<uint8_t*>(std::calloc(4, 1));
    doc->m_database.Add(record);
}

// Finds a menu item by the command id stored as the action's data, looking one level below the
// menu bar. Separators are skipped, and an id found in no menu gives null, which the callers do
// not expect.
QAction* ActionOf(const Demo& demo, unsigned id) {
    auto* window = static_cast<QMainWindow*>(demo.Frame()->GetWidget());
    for (QAction* top : window->menuBar()->actions()) {
        for (QAction* action : top->menu()->actions()) {
            if (!action->isSeparator() && action->data().toUInt() == id) {
                return action;
            }
        }
    }
    return nullptr;
}

// The whole log is compared, so the order of the start-up steps counts as well as their text. The
// last line has no break after it, because a break is written only when the next line begins.
TEST(DemoStartUp, LogsVersionsDatabaseAndModeInAnEmptyFolder) {
    TempFolder folder;
    Demo demo;
    ASSERT_TRUE(demo.opened);
    EXPECT_EQ(LogText(demo), u"Orvella Extractor    Version 2.1.0.2\r\n"
                             u"Orvella Matcher    Version 2.1.0.2\r\n"
                             u"Loading fingerprints... done\r\n"
                             u"Fingerprints data loaded (count: 0)\r\n"
                             u"Demo mode: Enrollment mode");
    COrvellaDoc* doc = demo.Doc();
    EXPECT_EQ(doc->m_nMode, kEnrollment);
    EXPECT_NE(doc->m_hExtractor, nullptr);
    EXPECT_NE(doc->m_hMatcher, nullptr);
    EXPECT_EQ(doc->m_nZoom, 70);
    EXPECT_EQ(doc->m_strDescription, u"TestFinger");
}

TEST(DemoMenus, HoldTheItemsTextsAndIdsInOrder) {
    TempFolder folder;
    Demo demo;
    auto* window = static_cast<QMainWindow*>(demo.Frame()->GetWidget());
    const QList<QAction*> tops = window->menuBar()->actions();
    const MenuTemplate expected = {
        {u"File",
         {{u"&Load Image", 32776},
          {u"Scan from &iPAQ sensor", 32792},
          {nullptr, 0},
          {u"&About", 57664},
          {nullptr, 0},
          {u"E&xit", 57665}}},
        {u"Mode",
         {{u"&Enrollment", 32778},
          {u"Enrollment with &generalization", 32787},
          {u"&Verification", 32780},
          {u"Fast Verification", 32795},
          {u"&Identification", 32779},
          {u"Fast Identification", 32794}}},
        {u"View",
         {{u"Zoom &In", 32781},
          {u"Zoom &Out", 32782},
          {u"Zoom 1:1", 32783},
          {nullptr, 0},
          {u"Show &features", 32788},
          {u"Show bi&nary image", 32791}}},
        {u"Tools",
         {{u"Clear &Log", 32784}, {u"Clear &DB", 32785}, {nullptr, 0}, {u"&Options", 32786}}},
    };
    ASSERT_EQ(tops.size(), static_cast<qsizetype>(expected.size()));
    for (size_t m = 0; m < expected.size(); ++m) {
        EXPECT_EQ(tops[static_cast<qsizetype>(m)]->text().toStdU16String(), expected[m].text);
        const QList<QAction*> items = tops[static_cast<qsizetype>(m)]->menu()->actions();
        ASSERT_EQ(items.size(), static_cast<qsizetype>(expected[m].items.size()));
        for (size_t i = 0; i < expected[m].items.size(); ++i) {
            QAction* item = items[static_cast<qsizetype>(i)];
            // Id 0 marks a separator in the expected table. Its text is null, so it must be
            // skipped before the comparison of texts.
            if (expected[m].items[i].id == 0) {
                EXPECT_TRUE(item->isSeparator());
                continue;
            }
            EXPECT_EQ(item->text().toStdU16String(), expected[m].items[i].text);
            EXPECT_EQ(item->data().toUInt(), expected[m].items[i].id);
        }
    }
}

// Triggers the real menu actions, so the route from menu to document is covered too. Enrollment
// comes last because the demo starts in it: only after the other modes is choosing it a real
// change.
TEST(DemoModes, CommandsLogTheirLineAndMoveTheCheckMark) {
    TempFolder folder;
    Demo demo;
    const struct {
        unsigned id;
        int mode;
        const char16_t* line;
    } cases[] = {
        {ID_MODE_ENROLLMENT_GENERALIZATION, 1,
         u"Demo mode: Enrollment with features generalization mode"},
        {ID_MODE_IDENTIFICATION, 2, u"Demo mode: Identification mode"},
        {ID_MODE_VERIFICATION, 3, u"Demo mode: Verification mode"},
        {ID_MODE_FAST_IDENTIFICATION, 4, u"Demo mode: Fast identification mode"},
        {ID_MODE_FAST_VERIFICATION, 5, u"Demo mode: Fast verification mode"},
        {ID_MODE_ENROLLMENT, 0, u"Demo mode: Enrollment mode"},
    };
    const unsigned modeIds[] = {ID_MODE_ENROLLMENT,          ID_MODE_ENROLLMENT_GENERALIZATION,
                                ID_MODE_IDENTIFICATION,      ID_MODE_VERIFICATION,
                                ID_MODE_FAST_IDENTIFICATION, ID_MODE_FAST_VERIFICATION};
    for (const auto& c : cases) {
        ActionOf(demo, c.id)->trigger();
        EXPECT_EQ(demo.Doc()->m_nMode, c.mode);
        EXPECT_EQ(LastLine(demo), c.line);
        // The marks must exclude each other: after every command just the chosen item may be
        // checked, which also shows that the former mark was removed.
        for (unsigned id : modeIds) {
            EXPECT_EQ(ActionOf(demo, id)->isChecked(), id == c.id) << id;
        }
    }
}

// Switching to identification leaves a count of 1 alone, while the three modes in the loop set it
// to 0 and drop the left image. Count and image are set anew on each pass, as the pass before has
// cleared them.
TEST(DemoModes, CollectingModesRestartTheCountOthersKeepIt) {
    TempFolder folder;
    Demo demo;
    COrvellaDoc* doc = demo.Doc();
    doc->m_nImageCount = 1;
    doc->OnMode(kIdentification);
    EXPECT_EQ(doc->m_nImageCount, 1);
    for (DemoMode mode : {kEnrollmentWithGeneralization, kVerification, kFastVerification}) {
        doc->m_nImageCount = 2;
        doc->m_hLeftImage = uitest::GreyImage(8, 8, 500, [](uint32_t, uint32_t) { return 0; });
        doc->OnMode(mode);
        EXPECT_EQ(doc->m_nImageCount, 0);
        EXPECT_EQ(doc->m_hLeftImage, nullptr);
    }
}

TEST(DemoZoom, StepsByTwentyWithinTwentyFiveAndEightHundred) {
    TempFolder folder;
    Demo demo;
    COrvellaDoc* doc = demo.Doc();
    std::vector<int> in;
    // Starting from 70, step n gives 70 + 20n: the 35th reaches 770 and the 36th 790. The 37th
    // would be 810 and is held at 800, where the 38th stays.
    for (int i = 0; i < 38; ++i) {
        doc->OnCommand(ID_VIEW_ZOOM_IN);
        in.push_back(doc->m_nZoom);
    }
    EXPECT_EQ(in.front(), 90);
    EXPECT_EQ(in[34], 770);
    EXPECT_EQ(in[35], 790);
    EXPECT_EQ(in[36], 800);
    EXPECT_EQ(in[37], 800);
    doc->OnCommand(ID_VIEW_ZOOM_1_1);
    EXPECT_EQ(doc->m_nZoom, 100);
    doc->m_nZoom = 70;
    std::vector<int> out;
    // 70 goes to 50 and 30, then 10 is raised to the lower limit of 25, which holds on the next
    // step. Zooming in again counts from the limit, 25 + 20 = 45, and does not return to the
    // earlier 30 or 50.
    for (int i = 0; i < 4; ++i) {
        doc->OnCommand(ID_VIEW_ZOOM_OUT);
        out.push_back(doc->m_nZoom);
    }
    EXPECT_EQ(out, (std::vector<int>{50, 30, 25, 25}));
    doc->OnCommand(ID_VIEW_ZOOM_IN);
    EXPECT_EQ(doc->m_nZoom, 45);
}

// Both options start switched on. The features item is triggered twice to show that the mark comes
// back, not just that it can be removed.
TEST(DemoView, TogglesMoveTheirCheckMarks) {
    TempFolder folder;
    Demo demo;
    QAction* features = ActionOf(demo, ID_VIEW_SHOW_FEATURES);
    QAction* binary = ActionOf(demo, ID_VIEW_SHOW_BINARY_IMAGE);
    EXPECT_TRUE(features->isChecked());
    EXPECT_TRUE(binary->isChecked());
    features->trigger();
    EXPECT_EQ(demo.Doc()->m_bShowFeatures, 0);
    EXPECT_FALSE(features->isChecked());
    features->trigger();
    EXPECT_TRUE(features->isChecked());
    binary->trigger();
    EXPECT_EQ(demo.Doc()->m_bShowBinaryImage, 0);
    EXPECT_FALSE(binary->isChecked());
}

TEST(DemoTools, ClearLogEmptiesOnlyTheLog) {
    TempFolder folder;
    Demo demo;
    COrvellaDoc* doc = demo.Doc();
    AddBlankRecord(doc);
    ActionOf(demo, ID_TOOLS_CLEAR_LOG)->trigger();
    EXPECT_EQ(LogText(demo), u"");
    EXPECT_EQ(doc->m_database.GetCount(), 1);
}

TEST(DemoTools, ClearDbLogsOneLineAndClosingStoresAnEmptyFile) {
    TempFolder folder;
    {
        Demo demo;
        AddBlankRecord(demo.Doc());
        ActionOf(demo, ID_TOOLS_CLEAR_DB)->trigger();
        EXPECT_EQ(LastLine(demo), u"Clearing fingerprints data... done");
        EXPECT_EQ(demo.Doc()->m_database.GetCount(), 0);
    }
    std::ifstream file("fpdatabase", std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, (std::vector<char>{0, 0, 0, 0}));
}

TEST(DemoClosing, StoresTheDatabaseAndFreesEverySdkObject) {
    TempFolder folder;
    Demo demo;
    COrvellaDoc* doc = demo.Doc();
    auto image = [] {
        return uitest::GreyImage(16, 16, 500, [](uint32_t, uint32_t) { return 7; });
    };
    doc->m_hLeftImage = image();
    doc->m_hRightImage = image();
    doc->m_hFirstImage = image();
    doc->m_hLeftFeatures = uitest::RecordWith({{10, 10, 0}});
    doc->m_hRightFeatures = uitest::RecordWith({{10, 10, 0}});
    doc->m_hRecords[0] = uitest::RecordWith({{1, 1, 0}});
    doc->m_hRecords[1] = uitest::RecordWith({{2, 2, 0}});
    ASSERT_NE(doc->m_hRecords[1], nullptr);
    AddBlankRecord(doc);

    CLogView* log = LogOf(demo);
    ASSERT_TRUE(doc->CanCloseFrame(demo.Frame()));
    const std::u16string text = log->GetEditText();
    EXPECT_NE(text.find(u"Storing fingerprints... done\r\nFingerprints data stored (count: 1)"),
              std::u16string::npos);
    EXPECT_NE(text.find(u"Clearing fingerprints data... done"), std::u16string::npos);
    EXPECT_EQ(doc->m_hExtractor, nullptr);
    EXPECT_EQ(doc->m_hMatcher, nullptr);
    EXPECT_EQ(doc->m_hLeftImage, nullptr);
    EXPECT_EQ(doc->m_hRightImage, nullptr);
    EXPECT_EQ(doc->m_hFirstImage, nullptr);
    EXPECT_EQ(doc->m_hLeftFeatures, nullptr);
    EXPECT_EQ(doc->m_hRecords[0], nullptr);
    EXPECT_EQ(doc->m_hRecords[1], nullptr);
    EXPECT_EQ(doc->m_database.GetCount(), 0);
    EXPECT_EQ(std::filesystem::file_size("fpdatabase"), 4u + 104u + 4u);
}

TEST(DemoClosing, ExitClosesTheFrameOnce) {
    TempFolder folder;
    Demo demo;
    // Exit goes through the frame like the menu item, and the null matcher shows that the document
    // has already released its objects.
    demo.Frame()->RouteCommand(ID_APP_EXIT);
    EXPECT_EQ(demo.Doc()->m_hMatcher, nullptr);
    // A later close of the template must not store the emptied database a second time.
    std::filesystem::remove("fpdatabase");
    demo.Close();
    EXPECT_FALSE(std::filesystem::exists("fpdatabase"));
}

// A database that cannot be saved at closing: the user is told and chooses. Staying open keeps
// the database, the SDK objects and the views as they were; the next close stores it.
TEST(DemoClosing, FailedStoreAsksAndStayingOpenKeepsEverything) {
    struct Failure {
        const char* name;
        std::function<void()> make;
        std::function<void()> undo;
        bool needsNonRoot;
    };
    const std::vector<Failure> failures = {
        {"temporary file is a folder", [] { std::filesystem::create_directory("fpdatabase.tmp"); },
         [] { std::filesystem::remove("fpdatabase.tmp"); }, false},
        {"read-only folder",
         [] {
             std::filesystem::permissions(".", std::filesystem::perms::owner_write,
                                          std::filesystem::perm_options::remove);
         },
         [] {
             std::filesystem::permissions(".", std::filesystem::perms::owner_write,
                                          std::filesystem::perm_options::add);
         },
         true},
    };
    for (const Failure& failure : failures) {
        SCOPED_TRACE(failure.name);
        if (failure.needsNonRoot && geteuid() == 0) {
            continue; // the superuser writes into a read-only folder
        }
        TempFolder folder;
        MessageRecorder messages(IDNO);
        Demo demo;
        COrvellaDoc* doc = demo.Doc();
        AddBlankRecord(doc);
        doc->m_hLeftImage = uitest::GreyImage(16, 16, 500, [](uint32_t, uint32_t) { return 7; });
        VMatcher* matcher = doc->m_hMatcher;
        VExtractor* extractor = doc->m_hExtractor;
        failure.make();

        ::testing::internal::CaptureStderr();
        demo.Frame()->RouteCommand(ID_APP_EXIT);
        const std::string errors = ::testing::internal::GetCapturedStderr();
        ASSERT_EQ(messages.messages.size(), 1u);
        EXPECT_NE(messages.messages[0].find(u"could not be saved"), std::u16string::npos);
        EXPECT_NE(messages.messages[0].find(u"previous database file is kept"),
                  std::u16string::npos);
        EXPECT_NE(errors.find("Storing fingerprints failed: the previous database file is kept\n"),
                  std::string::npos);
        EXPECT_FALSE(std::filesystem::exists("fpdatabase"));
        // Still open and whole.
        EXPECT_TRUE(demo.Frame()->GetWidget()->isVisible());
        EXPECT_EQ(doc->m_hMatcher, matcher);
        EXPECT_EQ(doc->m_hExtractor, extractor);
        EXPECT_NE(doc->m_hLeftImage, nullptr);
        EXPECT_EQ(doc->m_database.GetCount(), 1);
        EXPECT_EQ(LastLine(demo),
                  u"Storing fingerprints failed: the previous database file is kept");
        EXPECT_EQ(LogText(demo).find(u"Clearing fingerprints data"), std::u16string::npos);
        int32_t threshold = 0;
        EXPECT_EQ(VMatcherGetParameter(doc->m_hMatcher, 200, &threshold), V_OK);
        doc->OnCommand(ID_MODE_IDENTIFICATION);
        EXPECT_EQ(LastLine(demo), u"Demo mode: Identification mode");
        AddBlankRecord(doc);

        // Once the file can be written, closing stores both records without asking.
        failure.undo();
        demo.Frame()->RouteCommand(ID_APP_EXIT);
        EXPECT_EQ(messages.messages.size(), 1u);
        EXPECT_FALSE(demo.Frame()->GetWidget()->isVisible());
        EXPECT_EQ(doc->m_hMatcher, nullptr);
        EXPECT_EQ(doc->m_database.GetCount(), 0);
        EXPECT_EQ(std::filesystem::file_size("fpdatabase"), 4u + 2u * (104u + 4u));
    }
}

// Closing anyway after a failed store frees everything and leaves the previous file as it was.
TEST(DemoClosing, FailedStoreClosedAnywayKeepsThePreviousFile) {
    TempFolder folder;
    {
        std::ofstream file("fpdatabase", std::ios::binary);
        file.write("\0\0\0\0", 4);
    }
    MessageRecorder messages(IDYES);
    Demo demo;
    COrvellaDoc* doc = demo.Doc();
    AddBlankRecord(doc);
    std::filesystem::create_directory("fpdatabase.tmp");
    ::testing::internal::CaptureStderr();
    demo.Frame()->RouteCommand(ID_APP_EXIT);
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(messages.messages.size(), 1u);
    EXPECT_NE(errors.find("Storing fingerprints failed"), std::string::npos);
    EXPECT_FALSE(demo.Frame()->GetWidget()->isVisible());
    EXPECT_EQ(doc->m_hMatcher, nullptr);
    EXPECT_EQ(doc->m_hExtractor, nullptr);
    EXPECT_EQ(doc->m_database.GetCount(), 0);
    EXPECT_EQ(std::filesystem::file_size("fpdatabase"), 4u);
}

TEST(DemoOperation, RefusesCommandsThatWouldFreeWhatItUses) {
    TempFolder folder;
    MessageRecorder messages;
    Demo demo;
    COrvellaDoc* doc = demo.Doc();
    AddBlankRecord(doc);
    VMatcher* matcher = doc->m_hMatcher;

    doc->BeginOperation();
    demo.Frame()->RefreshMenuState();
    for (unsigned id : {ID_MODE_IDENTIFICATION, ID_TOOLS_CLEAR_DB, ID_TOOLS_OPTIONS,
                        ID_FILE_LOAD_IMAGE, ID_FILE_SCAN_SENSOR, ID_APP_EXIT}) {
        EXPECT_FALSE(ActionOf(demo, id)->isEnabled()) << id;
    }
    EXPECT_TRUE(ActionOf(demo, ID_VIEW_ZOOM_IN)->isEnabled());
    doc->OnCommand(ID_MODE_IDENTIFICATION);
    doc->OnCommand(ID_TOOLS_CLEAR_DB);
    doc->OnCommand(ID_TOOLS_OPTIONS);
    demo.Frame()->RouteCommand(ID_APP_EXIT);
    EXPECT_EQ(doc->m_nMode, kEnrollment);
    EXPECT_EQ(doc->m_database.GetCount(), 1);
    EXPECT_EQ(doc->m_hMatcher, matcher);
    EXPECT_TRUE(demo.Frame()->GetWidget()->isVisible());
    EXPECT_EQ(LogText(demo).find(u"Storing"), std::u16string::npos);

    doc->EndOperation();
    demo.Frame()->RefreshMenuState();
    EXPECT_TRUE(ActionOf(demo, ID_TOOLS_CLEAR_DB)->isEnabled());
    EXPECT_TRUE(ActionOf(demo, ID_APP_EXIT)->isEnabled());
    doc->OnCommand(ID_MODE_IDENTIFICATION);
    EXPECT_EQ(doc->m_nMode, kIdentification);
}

// The flag asks for a new line, but the first text in an empty log gets no break before it. From
// there " more" joins "first", "second" begins after a break, and the empty text adds a break
// alone.
TEST(DemoLog, AppendsLinesAndContinuesTheLastOne) {
    TempFolder folder;
    Demo demo;
    CLogView* log = LogOf(demo);
    log->Clear();
    log->AppendText(u"first", true);
    EXPECT_EQ(log->GetEditText(), u"first");
    log->AppendText(u" more", false);
    log->AppendText(u"second", true);
    log->AppendText(u"", true);
    // An empty text on a new line still ends the last line.
    EXPECT_EQ(log->GetEditText(), u"first more\r\nsecond\r\n");
    EXPECT_TRUE(log->IsReadOnly());
}

TEST(DemoLog, ShowsItsLastLineAfterManyLines) {
    TempFolder folder;
    Demo demo;
    demo.Frame()->ShowWindow(true);
    // Pending events are handled so that the window has its real size; the scroll range depends on
    // it.
    QApplication::processEvents();
    CLogView* log = LogOf(demo);
    for (int i = 0; i < 200; ++i) {
        log->AppendText(u"line", true);
    }
    auto* edit = static_cast<QPlainTextEdit*>(log->GetWidget());
    QApplication::processEvents();
    // Without this check the next one could pass with nothing to scroll, as value and maximum
    // would both be 0.
    EXPECT_GT(edit->verticalScrollBar()->value(), 0);
    EXPECT_EQ(edit->verticalScrollBar()->value(), edit->verticalScrollBar()->maximum());
}

// What the log shows after each append is what setting its whole text and scrolling down by
// its line count showed: the same text, lines and scroll positions, also with breaks inside a
// text, continued lines, empty texts and lines wider than the pane.
TEST(DemoLog, AppendingInPlaceShowsWhatSettingTheWholeTextShowed) {
    uitest::EnsureQt();
    CLogView log;
    ASSERT_TRUE(log.Create(nullptr, WS_CHILD | WS_VISIBLE));
    CEditView reference;
    ASSERT_TRUE(
        reference.Create(nullptr, WS_CHILD | WS_VISIBLE | ES_MULTILINE | WS_VSCROLL | WS_HSCROLL));
    reference.SetReadOnly(true);
    for (CEditView* view : {static_cast<CEditView*>(&log), &reference}) {
        view->GetWidget()->resize(300, 160);
        view->ShowWindow(true);
    }
    struct Append {
        std::u16string text;
        bool newLine;
    };
    std::vector<Append> appends = {
        {u" continued", false},
        {u"first", true},
        {u" more", false},
        {u"Image width: 388, height: 374\r\nImage DPI: 500", true},
        {u"", true},
        {u"", false},
        {u"after an empty line", true},
        {std::u16string(300, u'w'), true},
    };
    for (int i = 0; i < 120; ++i) {
        appends.push_back({u"Found (sim., desc.): 398 TestFinger", true});
        appends.push_back({u"done", false});
    }
    std::u16string all;
    for (size_t i = 0; i < appends.size(); ++i) {
        const Append& append = appends[i];
        log.AppendText(append.text, append.newLine);
        if (append.newLine && !all.empty()) {
            all += u"\r\n";
        }
        all += append.text;
        reference.SetEditText(all);
        reference.LineScroll(reference.GetLineCount());
        QApplication::processEvents();
        ASSERT_EQ(log.GetEditText(), reference.GetEditText()) << i;
        ASSERT_EQ(log.GetLineCount(), reference.GetLineCount()) << i;
        auto* shown = static_cast<QPlainTextEdit*>(log.GetWidget());
        auto* expected = static_cast<QPlainTextEdit*>(reference.GetWidget());
        for (auto bar :
             {&QPlainTextEdit::verticalScrollBar, &QPlainTextEdit::horizontalScrollBar}) {
            ASSERT_EQ((shown->*bar)()->value(), (expected->*bar)()->value()) << i;
            ASSERT_EQ((shown->*bar)()->maximum(), (expected->*bar)()->maximum()) << i;
        }
        ASSERT_EQ(log.GetFirstVisibleLine(), reference.GetFirstVisibleLine()) << i;
    }
    EXPECT_GT(log.GetFirstVisibleLine(), 0);
    EXPECT_TRUE(log.IsReadOnly());
    // The user still cannot type into it, and clearing empties it.
    QTest::keyClicks(log.GetWidget(), "typed");
    EXPECT_EQ(log.GetEditText(), all);
    log.Clear();
    EXPECT_EQ(log.GetEditText(), u"");
    log.AppendText(u"again", true);
    EXPECT_EQ(log.GetEditText(), u"again");
}

TEST(DemoLog, CannotBeEditedByTheUser) {
    TempFolder folder;
    Demo demo;
    demo.Frame()->ShowWindow(true);
    CLogView* log = LogOf(demo);
    const std::u16string before = log->GetEditText();
    // The keys go straight to the edit widget, so focus plays no part in the result.
    QTest::keyClicks(log->GetWidget(), "typed");
    EXPECT_EQ(log->GetEditText(), before);
}

TEST(DemoFrame, UpperPaneIsSeventyPercentOfTheClientHeightCut) {
    EXPECT_EQ(CMainFrame::UpperPaneHeight(500), 350);
    // Seventy percent of 90 is 63, yet 62 is expected: 0.7 as a double lies slightly below its
    // decimal value, the product ends just under 63, and the fraction is cut. Whole-number
    // arithmetic, 90 * 7 / 10, would give 63 and fail here.
    EXPECT_EQ(CMainFrame::UpperPaneHeight(90), 62);
    EXPECT_EQ(CMainFrame::UpperPaneHeight(0), 0);

    TempFolder folder;
    Demo demo;
    CRect client;
    // The client height is taken before the window is shown, while the row heights are read after
    // layout has run, so the two agree only if showing the window leaves the client height
    // unchanged.
    demo.Frame()->GetFrameClientRect(&client);
    demo.Frame()->ShowWindow(true);
    QApplication::processEvents();
    const std::vector<int> heights = demo.Frame()->m_wndSplitter.GetRowHeights();
    ASSERT_EQ(heights.size(), 2u);
    EXPECT_EQ(heights[0], CMainFrame::UpperPaneHeight(client.Height()));
    EXPECT_NE(dynamic_cast<COrvellaView*>(demo.Frame()->m_wndSplitter.GetPane(0, 0)), nullptr);
    // The log pane, not the image view above it, is the active view after start-up.
    EXPECT_EQ(demo.Frame()->GetActiveView(), demo.Frame()->m_wndSplitter.GetPane(1, 0));
}

} // namespace
