// Windows, documents and views of the framework: command targets and routing, the single
// document with its views, the frame with its menu bar, the static splitter, the edit view and
// the scroll view, the application and its single-document template.
#pragma once

#include "demo/framework/Afx.h"

#include <memory>
#include <vector>

class QWidget;
class CDC;
class CDocument;
class CFrameWnd;
class CView;

// Window styles the framework looks at; the rest are accepted and ignored.
constexpr unsigned WS_CHILD = 0x40000000;
constexpr unsigned WS_VISIBLE = 0x10000000;
constexpr unsigned WS_VSCROLL = 0x00200000;
constexpr unsigned WS_HSCROLL = 0x00100000;
constexpr unsigned ES_MULTILINE = 0x0004;
constexpr unsigned CBRS_TOP = 0x2000;
constexpr unsigned CBRS_SIZE_FIXED = 0x0400;
constexpr unsigned AFX_IDW_TOOLBAR = 0xE800;
constexpr unsigned AFX_IDW_PANE_FIRST = 0xE900;
constexpr int MM_TEXT = 1;

// The state of one menu command while the menu is refreshed.
class CCmdUI {
  public:
    explicit CCmdUI(unsigned id) : m_nID(id) {}
    void Enable(bool enabled = true) { m_bEnabled = enabled; }
    void SetCheck(int check = 1) {
        m_nCheck = check;
        m_bCheckable = true;
    }
    unsigned m_nID;
    bool m_bEnabled = true;
    bool m_bCheckable = false;
    int m_nCheck = 0;
};

// Receives menu commands. Each returns true when it handled the command (or its state).
class CCmdTarget {
  public:
    virtual ~CCmdTarget() = default;
    virtual bool OnCommand(unsigned /*id*/) { return false; }
    virtual bool OnUpdateCommand(CCmdUI* /*ui*/) { return false; }
};

class CWnd : public CCmdTarget {
  public:
    CWnd() = default;
    ~CWnd() override;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    // The Qt widget behind the window, for the framework and tests; NULL before creation.
    QWidget* GetWidget() const { return m_pWidget; }
    void GetClientRect(CRect* rect) const;
    void Invalidate(bool erase = true);
    void UpdateWindow();
    void ShowWindow(bool show = true);
    void SetWindowText(const std::u16string& text);
    std::u16string GetWindowText() const;

  protected:
    // Takes over the widget unless it has a parent widget that owns it.
    void Attach(QWidget* widget, bool owned);
    QWidget* m_pWidget = nullptr;

  private:
    bool m_bOwned = false;
    // Lets the widget's destruction clear m_pWidget only while this window exists.
    std::shared_ptr<int> m_token = std::make_shared<int>(0);
};

class CDocument : public CCmdTarget {
  public:
    ~CDocument() override;
    virtual void Serialize() {}
    virtual bool IsModified() { return false; }
    // Called once when the single document is made; false stops the start.
    virtual bool OnNewDocument() { return true; }
    // Called when the frame is about to close; false keeps it open.
    virtual bool CanCloseFrame(CFrameWnd* /*frame*/) { return !IsModified(); }

    void AddView(CView* view);
    void RemoveView(CView* view);
    const std::vector<CView*>& GetViews() const { return m_views; }
    // Runs OnUpdate of every view except the sender.
    void UpdateAllViews(CView* sender, long hint = 0, void* hintObject = nullptr);

  private:
    std::vector<CView*> m_views;
};

class CView : public CWnd {
  public:
    ~CView() override;
    CDocument* GetDocument() const { return m_pDocument; }
    // Makes the view's window as a child of parent's (a window of its own without one).
    virtual bool Create(CWnd* parent, unsigned style) = 0;
    virtual void OnInitialUpdate() { OnUpdate(nullptr, 0, nullptr); }
    virtual void OnUpdate(CView* sender, long hint, void* hintObject);
    virtual void OnDraw(CDC* /*dc*/) {}

  private:
    friend class CDocument;
    CDocument* m_pDocument = nullptr;
};

// A view whose client area scrolls over a drawing of a given total size.
class CScrollView : public CView {
  public:
    bool Create(CWnd* parent, unsigned style) override;
    void OnInitialUpdate() override;
    void SetScrollSizes(int mapMode, CSize total);
    CSize GetTotalSize() const { return m_total; }
    CPoint GetScrollPosition() const;
    void ScrollToPosition(CPoint position);
    // Paints the client area now through OnDraw (also without a screen), for tests.
    void RenderTo(void* qimage);

  private:
    CSize m_total{1, 1};
};

// A view that is one plain-text edit control.
class CEditView : public CView {
  public:
    bool Create(CWnd* parent, unsigned style) override;
    // The control's text with "\r\n" line breaks.
    std::u16string GetEditText() const;
    void SetEditText(const std::u16string& text);
    // Adds text (with "\r\n" line breaks) at the end of the control's text, leaving what is
    // there in place, as setting the whole text would show it.
    void AppendEditText(const std::u16string& text);
    bool IsEditEmpty() const;
    void SetReadOnly(bool readOnly = true);
    bool IsReadOnly() const;
    int GetLineCount() const;
    int GetFirstVisibleLine() const;
    void LineScroll(int lines);
};

// One popup of a menu bar: its items in order; an id of 0 is a separator.
struct MenuItemTemplate {
    const char16_t* text;
    unsigned id;
};
struct PopupTemplate {
    const char16_t* text;
    std::vector<MenuItemTemplate> items;
};
using MenuTemplate = std::vector<PopupTemplate>;

class CCommandBar : public CWnd {
  public:
    bool Create(CFrameWnd* frame, unsigned style, unsigned id);
    bool InsertMenuBar(const MenuTemplate& menu);
    bool AddAdornments() { return true; }
    void SetBarStyle(unsigned style) { m_nStyle = style; }
    unsigned GetBarStyle() const { return m_nStyle; }

  private:
    CFrameWnd* m_pFrame = nullptr;
    unsigned m_nStyle = 0;
};

struct CCreateContext {
    CDocument* m_pCurrentDoc = nullptr;
};

class CSplitterWnd : public CWnd {
  public:
    ~CSplitterWnd() override;
    bool CreateStatic(CWnd* parent, int rows, int columns, unsigned style, unsigned id);
    // Takes over view and makes its window in the pane; size is the pane's requested size.
    bool CreateView(int row, int column, CView* view, CSize size, CCreateContext* context);
    CView* GetPane(int row, int column) const;
    // The pane heights as laid out now.
    std::vector<int> GetRowHeights() const;

  private:
    int m_nRows = 0;
    int m_nColumns = 0;
    std::vector<std::unique_ptr<CView>> m_panes;
    std::vector<int> m_requestedHeights;
};

class CFrameWnd : public CWnd {
  public:
    CFrameWnd();
    ~CFrameWnd() override;
    // Makes the window (client size width x height), then OnCreate and OnCreateClient.
    bool LoadFrame(const std::u16string& title, int width, int height, CCreateContext* context);
    virtual int OnCreate() { return 0; }
    virtual bool OnCreateClient(CCreateContext* /*context*/) { return true; }

    CDocument* GetActiveDocument() const { return m_pDocument; }
    void SetActiveView(CView* view);
    CView* GetActiveView() const { return m_pActiveView; }
    // The client area below the menu bar.
    void GetFrameClientRect(CRect* rect) const;
    // Sends a command along the route view, document, frame, application.
    bool RouteCommand(unsigned id);
    bool RouteUpdate(CCmdUI* ui);
    // Refreshes the enabled and checked state of every menu item.
    void RefreshMenuState();
    // Asks the document and, when it agrees, closes the window.
    void Close();

  private:
    friend class CCommandBar;
    friend class CSingleDocTemplate;
    friend class CSplitterWnd;
    // Puts widget (a splitter's) in the client area.
    void SetClientWidget(QWidget* widget);
    CDocument* m_pDocument = nullptr;
    CView* m_pActiveView = nullptr;
};

class CSingleDocTemplate {
  public:
    using DocumentFactory = std::function<CDocument*()>;
    using FrameFactory = std::function<CFrameWnd*()>;
    CSingleDocTemplate(std::u16string title, DocumentFactory document, FrameFactory frame);
    ~CSingleDocTemplate();
    // Makes the document, the frame with its views and runs the document's start-up.
    bool OpenDocumentFile();
    CDocument* GetDocument() const { return m_pDocument.get(); }
    CFrameWnd* GetFrame() const { return m_pFrame.get(); }
    // Closes and destroys the frame and the document (the document's closing step first).
    void CloseAll();

  private:
    std::u16string m_strTitle;
    DocumentFactory m_makeDocument;
    FrameFactory m_makeFrame;
    std::unique_ptr<CDocument> m_pDocument;
    std::unique_ptr<CFrameWnd> m_pFrame;
};

class CWinApp : public CCmdTarget {
  public:
    CWinApp();
    ~CWinApp() override;
    virtual bool InitInstance() { return true; }
    void SetRegistryKey(const char16_t* /*key*/) {}
    void AddDocTemplate(CSingleDocTemplate* docTemplate);
    // With no arguments: opens the one document.
    bool ProcessShellCommand();
    CFrameWnd* GetMainWnd() const;
    CSingleDocTemplate* GetDocTemplate() const { return m_pTemplate.get(); }
    bool OnCommand(unsigned id) override;

  private:
    std::unique_ptr<CSingleDocTemplate> m_pTemplate;
};
