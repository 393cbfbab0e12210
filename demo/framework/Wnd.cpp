/*
 * Builds a small document/view application framework on Qt widgets, where each window object
 * drives one widget that Attach binds to it. CWinApp holds the document template, whose
 * OpenDocumentFile makes the document and the frame; the frame then builds its panes, and their
 * views register with the document. Menu commands and menu states travel the same chain: active
 * view, document, frame, application. Document changes travel back to the views through
 * UpdateAllViews, which normally ends in a repaint through OnDraw. Windows get their widget in
 * Create or LoadFrame, and most calls made without one do nothing or return an empty value.
 */
#include "demo/framework/Wnd.h"

#include "demo/framework/Gdi.h"
#include "demo/framework/QtBridge.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QImage>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSplitter>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace {

// Set by the CWinApp constructor and cleared by its destructor; it is the last stop of command
// routing, and NULL while no application object exists.
CWinApp* g_app = nullptr;

// The scroll view's window: the viewport paints through the view's OnDraw.
class ScrollArea : public QAbstractScrollArea {
  public:
    // With these settings Qt does not clear the viewport before a paint, so any pixel OnDraw skips
    // may keep old content.
    ScrollArea(CScrollView* view, QWidget* parent) : QAbstractScrollArea(parent), m_view(view) {
        // OnDraw fills the whole client area itself.
        viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
        viewport()->setAutoFillBackground(false);
    }
    // The total is kept because every later resize has to work out the scroll ranges again.
    void SetTotal(CSize total) {
        m_total = total;
        UpdateBars();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        // The painter opens on the viewport, since that is where a scroll area's content is drawn.
        // The context is not shifted by the scroll position: OnDraw works in viewport pixels and
        // has to subtract GetScrollPosition itself.
        QPainter painter(viewport());
        CDC dc;
        dc.AttachPainter(&painter, FromQRect(viewport()->rect()));
        m_view->OnDraw(&dc);
    }
    void resizeEvent(QResizeEvent* event) override {
        QAbstractScrollArea::resizeEvent(event);
        UpdateBars();
    }
    // No pixels are moved; the whole viewport is redrawn by OnDraw, which reads the new position
    // from the bars.
    void scrollContentsBy(int, int) override { viewport()->update(); }

  private:
    // The range ends where the last page begins: a total width of 1000 in a viewport of 300 gives
    // a range of 0 to 700, a page step of 300 and a single step of 30. A total smaller than the
    // viewport gives 0 to 0, so there is nothing to scroll.
    void UpdateBars() {
        const QSize page = viewport()->size();
        horizontalScrollBar()->setRange(0, std::max(0, m_total.cx - page.width()));
        horizontalScrollBar()->setPageStep(std::max(1, page.width()));
        horizontalScrollBar()->setSingleStep(std::max(1, page.width() / 10));
        verticalScrollBar()->setRange(0, std::max(0, m_total.cy - page.height()));
        verticalScrollBar()->setPageStep(std::max(1, page.height()));
        verticalScrollBar()->setSingleStep(std::max(1, page.height() / 10));
    }
    CScrollView* m_view;
    CSize m_total{1, 1};
};

// The static splitter: the first row keeps its requested height once laid out, the second
// takes the rest.
class StaticSplitter : public QSplitter {
  public:
    // Keeps the user from dragging a pane down to nothing.
    explicit StaticSplitter(QWidget* parent) : QSplitter(Qt::Vertical, parent) {
        setChildrenCollapsible(false);
    }
    // One height per row, copied in by CreateView; only the first one is used for the layout.
    std::vector<int> requested;

  protected:
    // Applies the requested height once, at the first resize with two panes present; later resizes
    // leave a handle the user dragged alone. With a height of 700, a request of 200 and a handle
    // of 5, the panes get 200 and 495.
    void resizeEvent(QResizeEvent* event) override {
        QSplitter::resizeEvent(event);
        if (!m_laidOut && !requested.empty() && count() >= 2) {
            m_laidOut = true;
            const int first = requested[0];
            setSizes({first, std::max(0, height() - first - handleWidth())});
        }
    }

  private:
    bool m_laidOut = false;
};

// The frame's top-level window, which lets the document refuse to be closed.
class FrameWindow : public QMainWindow {
  public:
    explicit FrameWindow(CFrameWnd* frame) : m_frame(frame) {}
    // True once a close was accepted, so that the document is not asked a second time; CloseAll
    // reads it too.
    bool closed = false;

  protected:
    void closeEvent(QCloseEvent* event) override {
        CDocument* document = m_frame->GetActiveDocument();
        // CanCloseFrame runs only for a window still open with a document; its refusal keeps the
        // window.
        if (closed || document == nullptr || document->CanCloseFrame(m_frame)) {
            closed = true;
            event->accept();
        } else {
            event->ignore();
        }
    }

  private:
    CFrameWnd* m_frame;
};

} // namespace

// ---- CWnd

CWnd::~CWnd() {
    // Only an owned widget is deleted; others, such as the frame's menu bar, belong to their Qt
    // parent. The pointer is cleared first, so code that runs during the deletion finds no widget.
    if (m_pWidget != nullptr && m_bOwned) {
        QWidget* widget = m_pWidget;
        m_pWidget = nullptr;
        delete widget;
    }
}

// Either side may go first. When Qt deletes the widget, for instance with its parent, the handler
// clears m_pWidget and the destructor has nothing left to delete. When this object goes first, its
// token has expired and the handler does not touch it.
void CWnd::Attach(QWidget* widget, bool owned) {
    m_pWidget = widget;
    m_bOwned = owned;
    std::weak_ptr<int> token = m_token;
    QObject::connect(widget, &QObject::destroyed, [token, this] {
        if (token.lock()) {
            m_pWidget = nullptr;
        }
    });
}

void CWnd::GetClientRect(CRect* rect) const {
    *rect = CRect{};
    if (m_pWidget != nullptr) {
        const QWidget* area = m_pWidget;
        // For a scrolling widget the client area is the viewport, without scroll bars and border.
        if (auto* scroll = qobject_cast<const QAbstractScrollArea*>(m_pWidget)) {
            area = scroll->viewport();
        }
        *rect = CRect{0, 0, area->width(), area->height()};
    }
}

// Only queues a paint for the event loop; UpdateWindow paints before it returns. Scroll areas are
// redirected to the viewport, where their content is drawn.
void CWnd::Invalidate(bool /*erase*/) {
    if (m_pWidget == nullptr) {
        return;
    }
    if (auto* scroll = qobject_cast<QAbstractScrollArea*>(m_pWidget)) {
        scroll->viewport()->update();
    } else {
        m_pWidget->update();
    }
}

void CWnd::UpdateWindow() {
    if (m_pWidget == nullptr || !m_pWidget->isVisible()) {
        return;
    }
    if (auto* scroll = qobject_cast<QAbstractScrollArea*>(m_pWidget)) {
        scroll->viewport()->repaint();
    } else {
        m_pWidget->repaint();
    }
}

void CWnd::ShowWindow(bool show) {
    if (m_pWidget != nullptr) {
        m_pWidget->setVisible(show);
    }
}

void CWnd::SetWindowText(const std::u16string& text) {
    if (m_pWidget != nullptr) {
        m_pWidget->setWindowTitle(ToQString(text));
    }
}

std::u16string CWnd::GetWindowText() const {
    return m_pWidget != nullptr ? FromQString(m_pWidget->windowTitle()) : std::u16string();
}

// ---- CDocument and CView

CDocument::~CDocument() {
    // The document does not own its views. Clearing their back pointers keeps a view that outlives
    // it from calling RemoveView on a destroyed document.
    for (CView* view : m_views) {
        view->m_pDocument = nullptr;
    }
}

// Adding a view twice has no effect, so it gets one update per change.
void CDocument::AddView(CView* view) {
    if (std::find(m_views.begin(), m_views.end(), view) == m_views.end()) {
        m_views.push_back(view);
        view->m_pDocument = this;
    }
}

void CDocument::RemoveView(CView* view) {
    m_views.erase(std::remove(m_views.begin(), m_views.end(), view), m_views.end());
    // A view that has since joined another document keeps that link.
    if (view->m_pDocument == this) {
        view->m_pDocument = nullptr;
    }
}

// The sender is skipped because it made the change itself; with a NULL sender no view is left out.
void CDocument::UpdateAllViews(CView* sender, long hint, void* hintObject) {
    // A view's update may pump messages; work on a copy of the list.
    const std::vector<CView*> views = m_views;
    for (CView* view : views) {
        if (view != sender) {
            view->OnUpdate(sender, hint, hintObject);
        }
    }
}

CView::~CView() {
    if (m_pDocument != nullptr) {
        m_pDocument->RemoveView(this);
    }
}

// The default ignores the hints and repaints everything; a view that can update less overrides it.
void CView::OnUpdate(CView*, long, void*) {
    Invalidate(true);
}

// ---- CScrollView

bool CScrollView::Create(CWnd* parent, unsigned /*style*/) {
    // The area has two owners, the Qt parent and this view; the handler made in Attach keeps it
    // from being deleted twice.
    auto* area = new ScrollArea(this, parent != nullptr ? parent->GetWidget() : nullptr);
    Attach(area, true);
    return true;
}

void CScrollView::OnInitialUpdate() {
    CView::OnInitialUpdate();
}

// Without a window only m_total changes, so the bars follow only calls made after Create.
void CScrollView::SetScrollSizes(int /*mapMode*/, CSize total) {
    m_total = total;
    if (auto* area = static_cast<ScrollArea*>(m_pWidget)) {
        area->SetTotal(total);
    }
}

CPoint CScrollView::GetScrollPosition() const {
    auto* area = static_cast<ScrollArea*>(m_pWidget);
    if (area == nullptr) {
        return CPoint{};
    }
    return CPoint{area->horizontalScrollBar()->value(), area->verticalScrollBar()->value()};
}

// The bars clamp the values to their ranges, so GetScrollPosition may afterwards return a
// different point.
void CScrollView::ScrollToPosition(CPoint position) {
    if (auto* area = static_cast<ScrollArea*>(m_pWidget)) {
        area->horizontalScrollBar()->setValue(position.x);
        area->verticalScrollBar()->setValue(position.y);
    }
}

// Takes a QImage and runs the same OnDraw as the screen. The clip box is the image's size, while
// GetClientRect and GetScrollPosition still answer for the window.
void CScrollView::RenderTo(void* qimage) {
    auto* image = static_cast<QImage*>(qimage);
    QPainter painter(image);
    CDC dc;
    dc.AttachPainter(&painter, CRect{0, 0, image->width(), image->height()});
    OnDraw(&dc);
}

// ---- CEditView

bool CEditView::Create(CWnd* parent, unsigned style) {
    auto* edit = new QPlainTextEdit(parent != nullptr ? parent->GetWidget() : nullptr);
    // Without WS_HSCROLL, long lines wrap at the edit's width, which is Qt's default, and no
    // horizontal bar is needed.
    if ((style & WS_HSCROLL) != 0) {
        edit->setLineWrapMode(QPlainTextEdit::NoWrap);
    }
    edit->setVerticalScrollBarPolicy((style & WS_VSCROLL) != 0 ? Qt::ScrollBarAsNeeded
                                                               : Qt::ScrollBarAlwaysOff);
    edit->setHorizontalScrollBarPolicy((style & WS_HSCROLL) != 0 ? Qt::ScrollBarAsNeeded
                                                                 : Qt::ScrollBarAlwaysOff);
    Attach(edit, true);
    return true;
}

// Qt separates lines with a single line feed, the callers use CR LF: three stored characters, a,
// line feed, b, come back as four.
std::u16string CEditView::GetEditText() const {
    auto* edit = static_cast<QPlainTextEdit*>(m_pWidget);
    if (edit == nullptr) {
        return {};
    }
    QString text = edit->toPlainText();
    text.replace(u'\n', QStringLiteral("\r\n"));
    return FromQString(text);
}

// Turns CR LF into Qt's single line feed, the reverse of GetEditText.
void CEditView::SetEditText(const std::u16string& text) {
    if (auto* edit = static_cast<QPlainTextEdit*>(m_pWidget)) {
        QString plain = ToQString(text);
        plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        edit->setPlainText(plain);
    }
}

// Adds no line break of its own: the text continues the last line unless it brings one. Inserting
// through a document cursor also works while the edit is read-only, which only blocks the user.
void CEditView::AppendEditText(const std::u16string& text) {
    auto* edit = static_cast<QPlainTextEdit*>(m_pWidget);
    if (edit == nullptr) {
        return;
    }
    QString plain = ToQString(text);
    plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QTextDocument* document = edit->document();
    // Setting the whole text left no undo history; appending leaves none either, and a long log
    // does not pile up undo steps.
    const bool undo = document->isUndoRedoEnabled();
    // Switching undo off also discards the steps recorded so far; the former setting returns after
    // the insertion.
    document->setUndoRedoEnabled(false);
    QTextCursor end(document);
    end.movePosition(QTextCursor::End);
    end.insertText(plain);
    document->setUndoRedoEnabled(undo);
}

bool CEditView::IsEditEmpty() const {
    auto* edit = static_cast<QPlainTextEdit*>(m_pWidget);
    return edit == nullptr || edit->document()->isEmpty();
}

void CEditView::SetReadOnly(bool readOnly) {
    if (auto* edit = static_cast<QPlainTextEdit*>(m_pWidget)) {
        edit->setReadOnly(readOnly);
    }
}

bool CEditView::IsReadOnly() const {
    auto* edit = static_cast<QPlainTextEdit*>(m_pWidget);
    return edit != nullptr && edit->isReadOnly();
}

// Counts paragraphs, not wrapped rows. An empty edit has 1 line and text ending in a line break
// counts the empty line after it; 0 means no window.
int CEditView::GetLineCount() const {
    auto* edit = static_cast<QPlainTextEdit*>(m_pWidget);
    return edit != nullptr ? edit->document()->blockCount() : 0;
}

// QPlainTextEdit scrolls by lines, so the bar's value is a line number from 0, not pixels.
int CEditView::GetFirstVisibleLine() const {
    auto* edit = static_cast<QPlainTextEdit*>(m_pWidget);
    return edit != nullptr ? edit->verticalScrollBar()->value() : 0;
}

// Relative to the current position: negative values scroll up, and the bar stops at either end.
void CEditView::LineScroll(int lines) {
    if (auto* edit = static_cast<QPlainTextEdit*>(m_pWidget)) {
        QScrollBar* bar = edit->verticalScrollBar();
        bar->setValue(bar->value() + lines);
    }
}

// ---- CCommandBar

bool CCommandBar::Create(CFrameWnd* frame, unsigned style, unsigned /*id*/) {
    // The frame must have its window by now; LoadFrame attaches it before calling OnCreate, so a
    // bar can be created there.
    auto* window = static_cast<QMainWindow*>(frame->GetWidget());
    if (window == nullptr) {
        return false;
    }
    m_pFrame = frame;
    m_nStyle = style;
    // Not owned: the menu bar belongs to the main window and goes with it.
    Attach(window->menuBar(), false);
    m_pWidget->setVisible((style & WS_VISIBLE) != 0);
    return true;
}

bool CCommandBar::InsertMenuBar(const MenuTemplate& menu) {
    auto* bar = static_cast<QMenuBar*>(m_pWidget);
    if (bar == nullptr) {
        return false;
    }
    CFrameWnd* frame = m_pFrame;
    for (const PopupTemplate& popup : menu) {
        QMenu* qmenu = bar->addMenu(ToQString(popup.text));
        for (const MenuItemTemplate& item : popup.items) {
            // Id 0 marks a separator, so no command can use it.
            if (item.id == 0) {
                qmenu->addSeparator();
                continue;
            }
            QAction* action = qmenu->addAction(ToQString(item.text));
            // RefreshMenuState reads the id back from here to ask for the item's state.
            action->setData(item.id);
            const unsigned id = item.id;
            QObject::connect(action, &QAction::triggered, [frame, id] { frame->RouteCommand(id); });
        }
        // Brings the states up to date just before the menu is seen, as they may have changed
        // without a command.
        QObject::connect(qmenu, &QMenu::aboutToShow, [frame] { frame->RefreshMenuState(); });
    }
    return true;
}

// ---- CSplitterWnd

CSplitterWnd::~CSplitterWnd() {
    // The views go first and delete their widgets while the splitter still exists; the base
    // destructor then deletes the splitter.
    m_panes.clear();
}

bool CSplitterWnd::CreateStatic(CWnd* parent, int rows, int columns, unsigned /*style*/,
                                unsigned /*id*/) {
    // Rows are stacked in a single column only, and the parent must already have its window.
    if (parent == nullptr || parent->GetWidget() == nullptr || rows < 1 || columns != 1) {
        return false;
    }
    m_nRows = rows;
    m_nColumns = columns;
    m_panes.resize(static_cast<size_t>(rows));
    m_requestedHeights.assign(static_cast<size_t>(rows), 0);
    auto* splitter = new StaticSplitter(parent->GetWidget());
    Attach(splitter, true);
    // In a frame the splitter becomes the central widget and fills the space below the menu bar.
    if (auto* frame = dynamic_cast<CFrameWnd*>(parent)) {
        frame->SetClientWidget(splitter);
    }
    return true;
}

bool CSplitterWnd::CreateView(int row, int column, CView* view, CSize size,
                              CCreateContext* context) {
    // Takes ownership at once, so the view is destroyed on failure too and the caller must not use
    // it after a false result. Create comes last in the test, so a bad row builds no window.
    std::unique_ptr<CView> owned(view);
    auto* splitter = static_cast<StaticSplitter*>(m_pWidget);
    if (splitter == nullptr || row < 0 || row >= m_nRows || column != 0 ||
        !owned->Create(this, WS_CHILD | WS_VISIBLE)) {
        return false;
    }
    splitter->insertWidget(row, owned->GetWidget());
    // Only the last row stretches: with two rows the factors are 0 and 1, and extra height goes to
    // the second.
    splitter->setStretchFactor(row, row == m_nRows - 1 ? 1 : 0);
    m_requestedHeights[static_cast<size_t>(row)] = size.cy;
    splitter->requested = m_requestedHeights;
    if (context != nullptr && context->m_pCurrentDoc != nullptr) {
        context->m_pCurrentDoc->AddView(owned.get());
    }
    m_panes[static_cast<size_t>(row)] = std::move(owned);
    return true;
}

// Also NULL for a valid row whose view has not been created yet.
CView* CSplitterWnd::GetPane(int row, int column) const {
    if (row < 0 || row >= m_nRows || column != 0) {
        return nullptr;
    }
    return m_panes[static_cast<size_t>(row)].get();
}

std::vector<int> CSplitterWnd::GetRowHeights() const {
    std::vector<int> heights;
    if (auto* splitter = static_cast<QSplitter*>(m_pWidget)) {
        for (int size : splitter->sizes()) {
            heights.push_back(size);
        }
    }
    return heights;
}

// ---- CFrameWnd

CFrameWnd::CFrameWnd() = default;
CFrameWnd::~CFrameWnd() = default;

bool CFrameWnd::LoadFrame(const std::u16string& title, int width, int height,
                          CCreateContext* context) {
    // The window and the document are in place before OnCreate and OnCreateClient, which build on
    // them. After a failure the window stays attached until the frame is destroyed.
    auto* window = new FrameWindow(this);
    Attach(window, true);
    window->setWindowTitle(ToQString(title));
    window->resize(width, height);
    if (context != nullptr) {
        m_pDocument = context->m_pCurrentDoc;
    }
    if (OnCreate() == -1) {
        return false;
    }
    return OnCreateClient(context);
}

void CFrameWnd::GetFrameClientRect(CRect* rect) const {
    *rect = CRect{};
    auto* window = static_cast<QMainWindow*>(m_pWidget);
    if (window == nullptr) {
        return;
    }
    // Uses the bar's preferred height, which is known before the first layout; a bar that has
    // menus counts even when hidden. A 720 by 760 window with a bar of 25 gives 0, 0, 720, 735.
    const int bar = window->menuBar()->isVisibleTo(window) || window->menuBar()->actions().size()
                        ? window->menuBar()->sizeHint().height()
                        : 0;
    *rect = CRect{0, 0, window->width(), std::max(0, window->height() - bar)};
}

void CFrameWnd::SetClientWidget(QWidget* widget) {
    if (auto* window = static_cast<QMainWindow*>(m_pWidget)) {
        window->setCentralWidget(widget);
    }
}

// The active view is asked first in command routing; with NULL, routing starts at the document.
void CFrameWnd::SetActiveView(CView* view) {
    m_pActiveView = view;
    if (view != nullptr && view->GetWidget() != nullptr) {
        view->GetWidget()->setFocus();
    }
}

bool CFrameWnd::RouteCommand(unsigned id) {
    // The first object that returns true ends the search, so a view can take a command away from
    // the document, frame or application.
    bool handled = (m_pActiveView != nullptr && m_pActiveView->OnCommand(id)) ||
                   (m_pDocument != nullptr && m_pDocument->OnCommand(id)) || OnCommand(id) ||
                   (g_app != nullptr && g_app->OnCommand(id));
    RefreshMenuState();
    return handled;
}

// Keep this order the same as in RouteCommand, or an item could show the state of one object and
// run the command of another.
bool CFrameWnd::RouteUpdate(CCmdUI* ui) {
    return (m_pActiveView != nullptr && m_pActiveView->OnUpdateCommand(ui)) ||
           (m_pDocument != nullptr && m_pDocument->OnUpdateCommand(ui)) || OnUpdateCommand(ui) ||
           (g_app != nullptr && g_app->OnUpdateCommand(ui));
}

void CFrameWnd::RefreshMenuState() {
    auto* window = static_cast<QMainWindow*>(m_pWidget);
    if (window == nullptr) {
        return;
    }
    for (QAction* top : window->menuBar()->actions()) {
        QMenu* menu = top->menu();
        if (menu == nullptr) {
            continue;
        }
        for (QAction* action : menu->actions()) {
            if (action->isSeparator()) {
                continue;
            }
            // Each item starts from a fresh CCmdUI, so one that nobody updates gets the default
            // state.
            CCmdUI ui(action->data().toUInt());
            RouteUpdate(&ui);
            action->setEnabled(ui.m_bEnabled);
            // Checkable comes first, since a check mark needs a checkable action. Qt flips such an
            // item by itself when clicked; this refresh, run after each command, restores the real
            // state. setChecked does not emit triggered, so no command runs from here.
            action->setCheckable(ui.m_bCheckable);
            action->setChecked(ui.m_bCheckable && ui.m_nCheck != 0);
        }
    }
}

// Goes through closeEvent, so the document can refuse and the window then stays open.
void CFrameWnd::Close() {
    if (m_pWidget != nullptr) {
        m_pWidget->close();
    }
}

// ---- CSingleDocTemplate

CSingleDocTemplate::CSingleDocTemplate(std::u16string title, DocumentFactory document,
                                       FrameFactory frame)
    : m_strTitle(std::move(title)), m_makeDocument(std::move(document)),
      m_makeFrame(std::move(frame)) {}

CSingleDocTemplate::~CSingleDocTemplate() {
    CloseAll();
}

bool CSingleDocTemplate::OpenDocumentFile() {
    AfxEnsureApplication();
    // The document comes first because LoadFrame passes it on to the views. OnNewDocument runs
    // once they are attached, and OnInitialUpdate only after it succeeded, so the views start with
    // a filled document.
    m_pDocument.reset(m_makeDocument());
    m_pFrame.reset(m_makeFrame());
    CCreateContext context;
    context.m_pCurrentDoc = m_pDocument.get();
    // A desktop window about the shape of the handheld's screen, larger.
    if (!m_pFrame->LoadFrame(m_strTitle, 720, 760, &context) || !m_pDocument->OnNewDocument()) {
        m_pFrame.reset();
        m_pDocument.reset();
        return false;
    }
    for (CView* view : m_pDocument->GetViews()) {
        view->OnInitialUpdate();
    }
    m_pFrame->RefreshMenuState();
    return true;
}

// Asks the document only if the window was not closed before; frame and document are destroyed
// below whatever the answer. Calling it again does nothing.
void CSingleDocTemplate::CloseAll() {
    if (m_pFrame != nullptr) {
        auto* window = static_cast<FrameWindow*>(m_pFrame->GetWidget());
        if (window != nullptr && !window->closed) {
            m_pFrame->Close();
        }
    }
    // The views go with the frame, before the document they show.
    m_pFrame.reset();
    m_pDocument.reset();
}

// ---- CWinApp

CWinApp::CWinApp() {
    // AfxWinMain finds the application through this pointer, so the object must be constructed
    // before it runs.
    g_app = this;
}

CWinApp::~CWinApp() {
    // The template closes its windows while g_app is still set, since closing may look up the
    // application or its main window.
    m_pTemplate.reset();
    if (g_app == this) {
        g_app = nullptr;
    }
}

CWinApp* AfxGetApp() {
    return g_app;
}

QWidget* AfxSafeOwner() {
    if (QWidget* modal = QApplication::activeModalWidget()) {
        return modal;
    }
    CFrameWnd* frame = g_app != nullptr ? g_app->GetMainWnd() : nullptr;
    return frame != nullptr ? frame->GetWidget() : nullptr;
}

// Takes ownership; a second template replaces the first, whose destructor closes its frame and
// document.
void CWinApp::AddDocTemplate(CSingleDocTemplate* docTemplate) {
    m_pTemplate.reset(docTemplate);
}

bool CWinApp::ProcessShellCommand() {
    return m_pTemplate != nullptr && m_pTemplate->OpenDocumentFile();
}

CFrameWnd* CWinApp::GetMainWnd() const {
    return m_pTemplate != nullptr ? m_pTemplate->GetFrame() : nullptr;
}

// An exit counts as handled even if there is no frame or the document refuses to close.
bool CWinApp::OnCommand(unsigned id) {
    if (id == ID_APP_EXIT) {
        if (CFrameWnd* frame = GetMainWnd()) {
            frame->Close();
        }
        return true;
    }
    return false;
}

int AfxWinMain(int argc, char** argv) {
    QApplication application(argc, argv);
    CWinApp* app = AfxGetApp();
    if (app == nullptr || !app->InitInstance()) {
        return 1;
    }
    const int result = QApplication::exec();
    // The widgets must be gone before the local QApplication is destroyed on return, which would
    // be too early for an application object with static lifetime to do it in its destructor.
    if (app->GetDocTemplate() != nullptr) {
        app->GetDocTemplate()->CloseAll();
    }
    return result;
}
