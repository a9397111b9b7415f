// The window of one open document: toolbar, page view, sidebar and inspector panes, busy view;
// switching modes and tools, searching, and turning selected text into markup comments. The
// document owns the window (and deletes it); the window reaches the document's requests.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <memory>
#include <vector>

#include "base/json.h"
#include "base/values.h"
#include "engine/engine.h"
#include "model/mode.h"
#include "model/tool.h"
#include "pdfview/pdf_doc.h"

class QAction;
class QButtonGroup;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSplitter;
class QStackedLayout;
class QToolBar;
class QFrame;
class QMenu;
class QPrinter;

namespace orvik {

class PDFEditorDocument;
class PageOverlay;
class Inspector;
class InspectorHost;
class InspectorView;
class EditorPDFView;
class TextSearch;
struct PageHits;
class Organizer;
class Sidebar;
class ThumbnailService;

class MainWindowController : public QMainWindow {
    Q_OBJECT
public:
    // Makes and shows the window of a document that has just been opened (or created). This is the
    // one way a document gets its window. The window is deleted together with the document; closing
    // it asks the document's owner first (the document's onCloseRequest). beforeShow finishes the
    // window before it is shown (the application gives it the menu bar).
    static MainWindowController* openWindow(PDFEditorDocument* doc,
                                            const std::function<void(MainWindowController*)>& beforeShow = {});

    // Stop in the busy view goes to engine (openWindow gives the document's own).
    explicit MainWindowController(PDFEditorDocument* doc, Engine& engine = Engine::shared());
    ~MainWindowController() override;

    PDFEditorDocument* document() const { return doc_; }
    Inspector* inspector() const { return inspector_; }
    EditorPDFView* pdfView() const { return pdfView_; }
    QSplitter* split() const { return split_; }
    // The panes other parts of the window fill in: the sidebar, the page organiser of the Pages
    // mode and the inspector.
    QWidget* sidebarPane() const { return sidebarPane_; }
    QWidget* organizerPane() const { return organizerPane_; }
    QWidget* inspectorPane() const { return inspectorPane_; }
    // The inspector column in the inspector pane.
    InspectorView* inspectorView() const { return inspectorView_; }
    // The page organiser's selected pages (set by the organiser); leaving the Pages mode shows
    // the lowest of them.
    std::function<std::vector<int>()> organizerSelection;
    // The full page organiser of the Pages mode, the sidebar (whose Pages tab holds the compact
    // one) and the thumbnails both draw from.
    Organizer* organizer() const { return organizer_; }
    Sidebar* sidebar() const { return sidebar_; }
    ThumbnailService* thumbnails() const { return thumbs_; }

    QToolBar* toolbar() const { return toolbar_; }
    QLineEdit* searchField() const { return searchField_; }
    // Beside the search field: "3 of 12" (the hit shown of how many), "No results", or nothing.
    QLabel* searchStatus() const { return searchStatus_; }

    // Modes and tools.
    void setMode(Mode m);
    void setTool(Tool t);
    void selectionChanged();
    // The page layout of the page view, as a display-mode value (0 single page, 1 continuous,
    // 2 two pages, 3 two pages continuous); any other value keeps the layout.
    void setDisplayMode(int mode);
    // Sends the deletion of the selected item(s) and deselects at once; nothing without a selection.
    void deleteSelection();
    // Selects the whole text of the page shown.
    void selectPageText();
    void focusInspector();
    void toggleInspector();
    void toggleSidebar();
    bool isInspectorCollapsed() const;
    bool isSidebarCollapsed() const;

    // Search and markup.
    void search(const QString& text);
    void focusSearch();
    void quickHighlight() { quick(QStringLiteral("highlight")); }
    void quickUnderline() { quick(QStringLiteral("underline")); }
    void quickStrike() { quick(QStringLiteral("strikeout")); }
    const std::vector<TextSelection>& searchResults() const { return searchResults_; }
    // The hit wanted: the one shown, or while the search still reads pages one it has not found yet.
    int searchIndex() const { return searchIndex_; }
    // True while a search is still reading pages on its worker thread.
    bool isSearching() const;

    void editingChanged(bool editing);
    void stopBusyJob();

    // The layer over the pages, when one is attached (not owned; it lives as long as the window).
    void setOverlay(PageOverlay* overlay) { overlay_ = overlay; }
    // Makes the layer over the pages of every window built from now on (set once at start-up).
    using OverlayFactory = std::function<PageOverlay*(MainWindowController*)>;
    static void setOverlayFactory(OverlayFactory make);
    // Called with every window at the very end of its build, once it shows the View mode (the
    // automation runner starts there; set once at start-up).
    static void setBuiltHook(std::function<void(MainWindowController*)> hook);
    PageOverlay* overlay() const { return overlay_; }
    // The 0-based index of the page shown; 0 when none is.
    int currentPageIndex() const;

    // Inspector actions: the sink of Inspector::apply, and the object operations the overlay's
    // context menu shares with it.
    void inspectorAction(const QString& key);
    enum class Stacking { toFront, toBack };
    void orderObjects(const std::vector<Json>& objects, int page, Stacking stacking);
    void replacePicture(const Json& object, int page);
    void savePicture(const Json& object);

    // Document commands (the menu bar, the toolbar's File pull-down and the tool palette).
    void startCrop();
    // A crop rectangle (page space) was drawn on page: asks which pages get it, sends the crop and
    // returns to the select tool in the Pages mode.
    void confirmCrop(const PdfRect& rect, int page);
    void flattenComments();
    void removeAllComments();
    void removeOCR();
    void showProperties();
    // "Save as Optimized PDF…": the dialog of settings, presets and reports, and the optimised copy.
    void showOptimizedSave();
    void detectFields();
    void flattenForm();
    void detectLinks();
    void removeAllLinks();
    void removeSecurity();
    // Asks with the print dialog and prints the pages chosen (see printing.cpp); beeps for a
    // document without pages.
    void printDocument();
    void insertFromFile();
    // Asks which colour becomes which (the selected objects' colour preset) and replaces it.
    void showReplaceColor();

    // Exports: each asks where to write, lets the engine write it, and shows it in the file manager.
    void exportWord();
    void exportPowerPoint();
    void exportExcel();
    void exportText();
    void exportImages();
    void exportAllImages();

    // Page operations (page lists are 0-based; the page menu, the organiser and the sidebar call them).
    QMenu* pageMenu(const std::vector<int>& pages);
    void insertBlankPage(int at);
    void insertPagesFromFile(int at);
    // Inserts the files' pages at index, one change per file in order, each behind the pages of the
    // one before (the next sent when one is done); a failure stops the rest. Each file's new pages
    // are selected.
    void insertFiles(const QStringList& files, int at);
    void replacePages(const std::vector<int>& pages);
    void extractPages(const std::vector<int>& pages);
    void duplicatePages(const std::vector<int>& pages);
    void savePagesAsImages(const std::vector<int>& pages);
    void rotatePages(const std::vector<int>& pages, int angle);
    void trimMargins(const std::vector<int>& pages);
    void splitDocument();
    void deletePages(const std::vector<int>& pages);
    // Moves the pages in front of the page that had index `to` (the page count: to the end), as one
    // change; the moved pages are selected afterwards.
    void movePages(const std::vector<int>& pages, int to);
    // Emits pagesToSelect(pages) on a later turn of the event loop, after the reload.
    void selectPagesAfterEdit(const std::vector<int>& pages);

    // Busy view, for tests: its parts and the delays before it and its "Stop" button show.
    QFrame* busyView() const { return busyView_; }
    QLabel* busyLabel() const { return busyLabel_; }
    QPushButton* busyStop() const { return busyStop_; }
    int busyShowDelayMs = 350;
    int busyStopDelayMs = 12000;

signals:
    // After the page view has taken a new version of the document (the sidebar, the organiser and
    // the overlay reload their own caches on it).
    void reloaded();
    // After every scroll, zoom and layout of the page view.
    void viewMoved();
    // The pages the page grids (organiser, sidebar strip) select after a page operation.
    void pagesToSelect(const std::vector<int>& pages);

protected:
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void build();
    void showDocumentState();
    // Opens the window whole on the screen that shows the pointer (keepPlace: where its restored
    // frame was, when that is on this screen), not exactly over another document window.
    void placeOnScreen(bool keepPlace);
    void buildToolbar();
    void buildInspector();
    void setBusy(bool busy, const QString& label);
    void placeBusyView();
    void reloadAfterChange();
    void markupFromSelection();
    void quick(const QString& kind);
    void addMarkup(const QString& kind, const TextSelection& selection);
    void sendMarkup(const QString& label, std::vector<Json> requests);
    void searchFound(const std::vector<PageHits>& batch);
    void searchFinished();
    // Shows the wanted hit once it has been found; again: also when it is the one shown already.
    void showWantedHit(bool again = false);
    void showSearchStatus();
    void setPaneCollapsed(int index, bool collapsed);
    void saveFrame();
    // The document's name without its last extension ("a.b.pdf" -> "a.b").
    QString baseName() const;
    // The edit of a page list that selects result(pages) when it is done.
    void editPages(const wire::Command& cmd, const Json& args, const QString& label, const std::vector<int>& select);
    void exportFile(const wire::Command& cmd, const QString& filter, const QString& ext, Json args,
                    const QString& label);
    void removeLinks(std::vector<std::pair<int, Json>> groups, size_t index);
    // Prints the pages as images on a worker thread, with progress and "Stop" in the busy view.
    void printImages(std::unique_ptr<QPrinter> printer, std::vector<int> pages);
    // Asks the page images being printed to stop; false when none are.
    bool stopPrinting();
    void splitInto(Json choice);

    PDFEditorDocument* doc_;
    Engine& engine_;
    Inspector* inspector_;
    QString storedAuthor_;  // the stored author name as this window last read it
    EditorPDFView* pdfView_;
    QSplitter* split_ = nullptr;
    QWidget* center_ = nullptr;
    QWidget* pdfContainer_ = nullptr;
    QStackedLayout* stack_ = nullptr;
    QWidget* sidebarPane_ = nullptr;
    QWidget* organizerPane_ = nullptr;
    QWidget* inspectorPane_ = nullptr;
    InspectorView* inspectorView_ = nullptr;
    std::unique_ptr<InspectorHost> inspectorHost_;
    QFrame* busyView_ = nullptr;
    QLabel* busyLabel_ = nullptr;
    QProgressBar* busySpinner_ = nullptr;
    QPushButton* busyStop_ = nullptr;
    qint64 busyJob_ = 0;
    QToolBar* toolbar_ = nullptr;
    QButtonGroup* modeControl_ = nullptr;
    QLineEdit* searchField_ = nullptr;
    QLabel* searchStatus_ = nullptr;
    bool searchActive_ = false;  // the last search looked for something (not cleared)
    PageOverlay* overlay_ = nullptr;
    std::vector<TextSelection> searchResults_;
    int searchIndex_ = 0;
    TextSearch* searcher_ = nullptr;
    ThumbnailService* thumbs_ = nullptr;
    Organizer* organizer_ = nullptr;
    Sidebar* sidebar_ = nullptr;
    int searchShown_ = -1;      // index of the hit shown last, -1 for none
    bool searchStale_ = false;  // the hits are from a search cut short by a new version
    struct PrintJob;
    std::shared_ptr<PrintJob> printJob_;  // page images being printed
    bool printing_ = false;               // a print job runs (no second one starts)
};

}  // namespace orvik
