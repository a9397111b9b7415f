// The document window's page view: lays out the pages of a PdfDoc, zooms, scrolls, renders on
// worker threads, maps page space (the wire's PDF user space) to view space (the viewport's own
// coordinates, y down), selects text, shows search hits, lets the user fill in form fields,
// follows links and prints. The editing overlay lives inside viewport() and sees every event it
// declines reach this view.
#pragma once

#include <QAbstractScrollArea>
#include <QAction>
#include <QColor>
#include <QPointer>
#include <QUrl>
#include <functional>
#include <memory>
#include <vector>

#include "pdfview/page_layout.h"
#include "pdfview/page_renderer.h"
#include "pdfview/pdf_doc.h"

class QMenu;
class QPrinter;

namespace orvik {

class FormEditor;

// Paints the pages (0-based, in that order) as images at up to 300 dpi, each fitted to the paper
// and turned to suit it, with the values typed into the form fields. Runs on any thread: the
// document takes its own lock. progress is asked before each page with how many are done; false
// stops and abandons the job. Returns whether the job was printed whole.
bool printPageImages(QPrinter& printer, PdfDoc& doc, const std::vector<int>& pages,
                     const std::function<bool(int printed)>& progress);

class EditorPDFView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit EditorPDFView(QWidget* parent = nullptr);
    ~EditorPDFView() override;

    // Called after every layout pass (zoom, resize, display mode, document).
    std::function<void()> onLayout;
    // Items for the context menu of a page (0-based); the view takes ownership of the menu.
    std::function<QMenu*(int page)> pageMenu;
    // The context menu's Copy item while text is selected: the window's shared Copy command when
    // set, else the view's own.
    void setCopyAction(QAction* action) { copyAction_ = action; }
    // Opens web and mail addresses; replaceable so tests see what would be opened.
    std::function<void(const QUrl&)> openUrl;

    // The shown document; null shows nothing. A new document keeps zoom and display mode.
    void setDocument(std::shared_ptr<PdfDoc> doc);
    const std::shared_ptr<PdfDoc>& document() const { return doc_; }

    DisplayMode displayMode() const { return mode_; }
    void setDisplayMode(DisplayMode mode);
    void setDisplaysPageBreaks(bool on);

    // Zoom: view pixels per PDF point (1.0 = actual size).
    double scaleFactor() const { return scale_; }
    void setScaleFactor(double scale);  // also turns automatic scaling off
    bool autoScales() const { return autoScales_; }
    void setAutoScales(bool on);  // fits the page width to the view, and keeps doing so
    void zoomIn();
    void zoomOut();
    static constexpr double kMinScale = 0.1, kMaxScale = 8.0;

    // Navigation.
    int currentPageIndex() const;  // -1 without pages
    void goToPage(int page);
    // Scrolls a wire-space point of a page to the top-left of the view.
    void goToPoint(int page, QPointF wirePoint);
    void scrollToSelection(const TextSelection& selection);
    QPoint scrollOrigin() const;
    void setScrollOrigin(QPoint origin);
    // Scrolls when a drag goes past the view's top or bottom edge (text selection, the overlay).
    void autoscroll(QPointF viewPoint);
    // Brings the layout up to date now (normally it follows on the next resize or paint).
    void layoutDocumentView();

    // Geometry: view space is viewport() coordinates.
    std::vector<int> visiblePages() const;
    // The page under a view point; with nearest, the closest page when the point is between pages.
    int pageAt(QPointF viewPoint, bool nearest = false) const;
    QRectF pageRectInView(int page) const;
    QPointF pageToView(int page, QPointF wirePoint) const;
    QPointF viewToPage(int page, QPointF viewPoint) const;
    QRectF pageToView(int page, const QRectF& wireRect) const;
    QRectF viewToPage(int page, const QRectF& viewRect) const;

    // Text selection.
    const TextSelection& currentSelection() const { return selection_; }
    void setCurrentSelection(const TextSelection& selection, bool scrollTo = false);
    void clearSelection();
    void copySelection() const;
    // Search hits drawn in a tint.
    void setHighlightedSelections(const std::vector<TextSelection>& hits, const QColor& color);
    const std::vector<TextSelection>& highlightedSelections() const { return highlights_; }

    // Form filling: writes an open field editor's text into the document (before a sync or save).
    void commitFormEditing();
    bool isEditingForm() const;
    FormEditor* formEditor() const;
    // Starts filling in a field (a text or choice editor, or the focus of a check box or radio
    // button), scrolled into view.
    void focusField(const FormWidget& field);
    // Moves form filling on from a field to the next (or previous) fillable field of the
    // document: pages in order, and on a page the order of its widgets; past the last field it
    // starts again at the first. Returns false when the document has no fillable field.
    bool focusNextField(const FormWidget& from, bool forward);

    // The context menu for a view point: the view's own items, then the page menu of the page
    // under the point (not the nearest one). The caller owns the menu.
    QMenu* contextMenuAt(QPointF viewPoint);

    // Prints the printer's page range of the document as page images (with the values typed into
    // its fields), here on the calling thread.
    void print(QPrinter& printer);

    // For tests and the window: whether the visible page's image at the current zoom is ready, and
    // waiting until the workers are idle.
    bool isPageRendered(int page) const;
    void waitForRendering();
    PageRenderer& renderer() { return *renderer_; }

signals:
    void viewChanged();  // after every scroll, zoom, layout and document change
    void scaleChanged();
    void currentPageChanged(int page);
    void selectionChanged();
    void leftMouseReleased();
    void displayModeChanged();
    void pagePainted(int page);
    // The user has set a form field's value in the document.
    void formEdited();

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    bool viewportEvent(QEvent* e) override;

private:
    friend class FormEditor;
    void relayout(bool keepPlace);
    void updateScrollBars();
    QPointF viewOffset() const;
    double topGap() const;  // room left above a page that navigation brings to the top  // document-area point at the
                            // viewport's top-left
    void setScaleKeepingPoint(double scale, QPointF viewPoint);
    void followLink(const LinkInfo& link);
    const LinkInfo* linkAt(int page, QPointF wire);
    const FormWidget* widgetAt(int page, QPointF wire);
    const std::vector<FormWidget>& widgetsOf(int page);
    void updateCursor(QPointF viewPoint);
    void noteCurrentPage();
    void applyFormText(const FormWidget& field, const QString& value);
    void setFieldOn(const FormWidget& field, bool on);
    void formChanged();
    int revisionOf(int page) const;
    const PageGeometry& geometryOf(int page) const;
    int renderScaleMilli() const;
    // One image a page needs at a zoom: its key, where it goes in the view, and whether that place
    // is in view (the rest is drawn ahead).
    struct Piece {
        RenderKey key;
        QRectF inView;
        bool shown;
    };
    // The whole page when it is small enough, else the tiles over the view and a margin around it.
    std::vector<Piece> piecesOf(int page, int milli, bool* whole) const;

    std::shared_ptr<PdfDoc> doc_;
    mutable std::map<int, PageGeometry> geoms_;  // pages asked about, for the shown document
    std::vector<QSizeF> sizes_;
    std::map<int, int> revisions_;  // pages whose fields were changed here
    PageLayout layout_;
    DisplayMode mode_ = DisplayMode::SinglePageContinuous;
    bool pageBreaks_ = true;
    double scale_ = 1.0;
    bool autoScales_ = false;
    int shownPage_ = 0;  // the page the non-continuous modes show
    int lastCurrentPage_ = -1;
    // The page a navigation went to, while the view still stands where that navigation put it.
    int navigatedPage_ = -1;
    QPoint navigatedOrigin_;
    bool laidOut_ = false;
    PageRenderer* renderer_;

    TextSelection selection_;
    std::vector<TextSelection> highlights_;
    QColor highlightColor_;

    // The gesture in progress.
    enum class Drag { None, Select, Link, Pending };
    Drag drag_ = Drag::None;
    int anchorPage_ = -1;
    QPointF anchorDisplay_;
    QPointF pressPos_;
    LinkInfo pressedLink_;

    std::map<int, std::vector<FormWidget>> widgets_;  // per page, for the shown document's revision
    std::map<int, std::vector<LinkInfo>> links_;
    QPointer<FormEditor> formEditor_;
    QPointer<QAction> copyAction_;
};

}  // namespace orvik
