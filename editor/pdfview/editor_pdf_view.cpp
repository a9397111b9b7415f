/*
 * Shows a PDF in a scroll area: it lays pages out, paints them from images made by the renderer,
 * and turns input into scrolling, zooming, selecting, following links and filling fields.
 * Positions go through three spaces: view pixels, unscaled display units of a page, and the wire
 * units in which links, fields and selections are kept. Changes of document, mode, scale or size
 * go through relayout, which recomputes layout_ before the scroll bars are adjusted. A paint
 * requests the images it lacks, and their arrival causes another paint. Page geometry, links and
 * fields are cached as needed until setDocument empties them; a form edit drops the cached fields
 * and updates page revisions.
 */
#include "pdfview/editor_pdf_view.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QMenu>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "pdfview/form_editor.h"
#include "pdfview/page_renderer.h"

namespace orvik {
namespace {

// Must stay in ascending order: zoomIn takes the first step above the current scale, and zoomOut
// searches from the end for the first one below it.
const double kZoomSteps[] = {0.1, 0.25, 0.5, 0.75, 1.0, 1.25, 1.5, 2.0, 3.0, 4.0, 6.0, 8.0};

// Decides which fields take a click and which ones focusNextField stops at. A click on any other
// field falls through to links and text selection.
bool isFillable(const FormWidget& w) {
    using K = FormWidget::Kind;
    return !w.readOnly && (w.kind == K::Text || w.kind == K::CheckBox || w.kind == K::Radio || w.kind == K::ComboBox ||
                           w.kind == K::ListBox);
}

}  // namespace

EditorPDFView::EditorPDFView(QWidget* parent) : QAbstractScrollArea(parent), renderer_(new PageRenderer(this)) {
    viewport()->setMouseTracking(true);
    // paintEvent fills the whole viewport itself, so a background fill by Qt would be painted over
    // at once.
    viewport()->setAutoFillBackground(false);
    viewport()->setFocusPolicy(Qt::StrongFocus);
    setFocusPolicy(Qt::StrongFocus);
    setFrameShape(QFrame::NoFrame);
    horizontalScrollBar()->setSingleStep(20);
    verticalScrollBar()->setSingleStep(20);
    // followLink checks the scheme before it calls this, so a replacement gets only http, https
    // and mailto addresses from there.
    openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    // The page number is ignored: the next paint looks up every piece it shows and draws those
    // that have arrived.
    connect(renderer_, &PageRenderer::rendered, this, [this](int) { viewport()->update(); });
}

EditorPDFView::~EditorPDFView() = default;

// Takes a null document too, which leaves no pages and a plain background. An open form editor is
// cancelled first, while the document its field belongs to is still in place. The caches are keyed
// by page number alone, so entries left behind would be taken for pages of the new document.
void EditorPDFView::setDocument(std::shared_ptr<PdfDoc> doc) {
    if (formEditor_) formEditor_->cancel();
    doc_ = std::move(doc);
    geoms_.clear();
    sizes_.clear();
    revisions_.clear();
    widgets_.clear();
    links_.clear();
    selection_ = {};
    highlights_.clear();
    navigatedPage_ = -1;
    drag_ = Drag::None;
    if (doc_) {
        // A long document shows at once with its later pages' sizes estimated; the pages move into
        // place if the estimate was wrong, once the document has read them.
        doc_->whenPageSizesDiffer(this, [this, serial = doc_->serial()] {
            // The call may come after another document has been set; the captured serial tells
            // them apart, so late sizes are not applied to the wrong pages.
            if (!doc_ || doc_->serial() != serial) return;
            sizes_ = doc_->pageSizes();
            relayout(true);
            viewport()->update();
        });
        sizes_ = doc_->pageSizes();
    }
    // The shown page carries over from the previous document and is cut to the new length: page
    // index 9 becomes 3 in a document of four pages, and 0 when there are none.
    shownPage_ = std::clamp(shownPage_, 0, std::max(0, int(sizes_.size()) - 1));
    relayout(false);
    viewport()->update();
}

void EditorPDFView::setDisplayMode(DisplayMode mode) {
    if (mode == mode_) return;
    // Read before mode_ changes, because continuous and paged modes find the current page in
    // different ways.
    int page = currentPageIndex();
    mode_ = mode;
    relayout(false);
    if (page >= 0) goToPage(page);
    emit displayModeChanged();
}

void EditorPDFView::setDisplaysPageBreaks(bool on) {
    pageBreaks_ = on;
    relayout(true);
}

// A scale set by hand ends width fitting; with autoScales_ still on, the relayout that follows
// would replace the new scale with the fitted one.
void EditorPDFView::setScaleFactor(double scale) {
    autoScales_ = false;
    setScaleKeepingPoint(scale, QPointF(viewport()->width() / 2.0, viewport()->height() / 2.0));
}

void EditorPDFView::setAutoScales(bool on) {
    autoScales_ = on;
    if (on) relayout(true);
}

void EditorPDFView::zoomIn() {
    // The factor of 1.001 treats a scale just short of a step as being on it: from 1.4995 the next
    // step is 2.0, not 1.5. Above the last step the scale goes to the maximum.
    for (double s : kZoomSteps)
        if (s > scale_ * 1.001) return setScaleFactor(s);
    setScaleFactor(kMaxScale);
}

void EditorPDFView::zoomOut() {
    // Searches from the largest step down, so from 1.25 it stops at 1.0. The division gives the
    // same tolerance as in zoomIn.
    for (auto it = std::rbegin(kZoomSteps); it != std::rend(kZoomSteps); ++it)
        if (*it < scale_ / 1.001) return setScaleFactor(*it);
    setScaleFactor(kMinScale);
}

// Changes the scale while the page point under viewPoint stays there: the point is converted to
// wire units under the old layout, found again under the new one, and the difference is scrolled
// away. A point that moves from x 300 to 340 scrolls the view by 40. Scroll bars stop at their
// ends, so near the document's edges the point can still shift. Callers turn autoScales_ off
// first.
void EditorPDFView::setScaleKeepingPoint(double scale, QPointF viewPoint) {
    scale = std::clamp(scale, kMinScale, kMaxScale);
    int page = pageAt(viewPoint, true);
    QPointF wire = page >= 0 ? viewToPage(page, viewPoint) : QPointF();
    bool changed = std::abs(scale - scale_) > 1e-9;
    scale_ = scale;
    relayout(false);
    if (page >= 0) {
        QPointF now = pageToView(page, wire);
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() + int(std::lround(now.x() - viewPoint.x())));
        verticalScrollBar()->setValue(verticalScrollBar()->value() + int(std::lround(now.y() - viewPoint.y())));
    }
    if (changed) emit scaleChanged();
    emit viewChanged();
}

// Rebuilds the layout from the page sizes, scale, mode and viewport width. With keepPlace the
// anchor is converted to a page point before the scale or layout changes, and its height is
// restored afterwards; the horizontal position is not corrected. The first layout has no earlier
// place to keep.
void EditorPDFView::relayout(bool keepPlace) {
    // What the reader looks at stays put: the point at the top of the view, or when that falls
    // between pages, the top edge of the first page in view.
    int page = -1;
    QPointF anchor(viewport()->width() / 2.0, 0), wire;
    if (keepPlace && laidOut_) {
        page = pageAt(anchor);
        if (page < 0) {
            std::vector<int> visible = visiblePages();
            if (!visible.empty()) {
                page = visible.front();
                anchor.setY(pageRectInView(page).top());
            }
        }
        if (page >= 0) wire = viewToPage(page, anchor);
    }
    if (autoScales_ && !sizes_.empty()) {
        // The vertical scroll bar takes room from the width; leave room for it up front so that
        // fitting does not flip it on and off. Whether it already has its room is the scroll
        // area's own state, not whether it is on screen: the first layout runs before the window
        // shows, and a bar counted twice made the page narrower until the first reload.
        double width = viewport()->width();
        if (!verticalScrollBar()->isVisibleTo(this) && verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff)
            width -= style()->pixelMetric(QStyle::PM_ScrollBarExtent);
        // The lower bound of 50 keeps the fitted scale above zero while the viewport has little or
        // no width.
        double fit = PageLayout::fitWidthScale(sizes_, mode_, std::max(width, 50.0));
        if (std::abs(fit - scale_) > 1e-9) {
            scale_ = fit;
            emit scaleChanged();
        }
    }
    layout_ = PageLayout::compute(sizes_, scale_, mode_, pageBreaks_, viewport()->width(), shownPage_);
    laidOut_ = true;
    // The new ranges must be in place before the scroll correction below, since a scroll bar cuts
    // setValue to its current range.
    updateScrollBars();
    if (page >= 0)
        verticalScrollBar()->setValue(verticalScrollBar()->value() +
                                      int(std::lround(pageToView(page, wire).y() - anchor.y())));
    // Comes after the scroll correction, so that the editor is placed over its field's final
    // position.
    if (formEditor_) formEditor_->reposition();
    viewport()->update();
    if (onLayout) onLayout();
    emit viewChanged();
    noteCurrentPage();
}

void EditorPDFView::layoutDocumentView() {
    relayout(false);
}

// The range is the part of the layout that does not fit, rounded up so its last fraction can be
// reached: a height of 1000.2 in a viewport of 600 gives a maximum of 401. The page step set here
// is also how far Page Up and Page Down scroll in continuous modes.
void EditorPDFView::updateScrollBars() {
    QSize vp = viewport()->size();
    horizontalScrollBar()->setPageStep(vp.width());
    verticalScrollBar()->setPageStep(vp.height());
    horizontalScrollBar()->setRange(0, std::max(0, int(std::ceil(layout_.size.width())) - vp.width()));
    verticalScrollBar()->setRange(0, std::max(0, int(std::ceil(layout_.size.height())) - vp.height()));
}

QPointF EditorPDFView::viewOffset() const {
    return QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

QPoint EditorPDFView::scrollOrigin() const {
    return viewOffset().toPoint();
}

void EditorPDFView::setScrollOrigin(QPoint origin) {
    horizontalScrollBar()->setValue(origin.x());
    verticalScrollBar()->setValue(origin.y());
}

// Returns -1 without pages. In two-up modes the answer is the left page of the pair, because
// shownPage_ holds that one.
int EditorPDFView::currentPageIndex() const {
    if (sizes_.empty()) return -1;
    if (!PageLayout::continuous(mode_)) return shownPage_;
    // A page that was asked for stays current until the view scrolls. Near the end of a document
    // the scroll bar may stop before that page reaches the top, and the measurement below could
    // then name its neighbour.
    if (navigatedPage_ >= 0 && navigatedOrigin_ == scrollOrigin()) return navigatedPage_;
    // The page that takes up most of the view's height; the first of equals.
    return layout_.mostShown(QRectF(viewOffset(), QSizeF(viewport()->size())));
}

// Emits only when the page differs from the last one announced, so it can be called after anything
// that may have moved the view.
void EditorPDFView::noteCurrentPage() {
    int page = currentPageIndex();
    if (page != lastCurrentPage_) {
        lastCurrentPage_ = page;
        emit currentPageChanged(page);
    }
}

// Half the gap between pages stays visible above a page that is jumped to, so that its top edge
// shows.
double EditorPDFView::topGap() const {
    return pageBreaks_ ? PageLayout::kGap / 2 : 0;
}

// Out-of-range pages are cut to the first or last one, which lets callers step past the ends.
// Paged modes lay out again for the new page; continuous modes only scroll.
void EditorPDFView::goToPage(int page) {
    if (sizes_.empty()) return;
    page = std::clamp(page, 0, int(sizes_.size()) - 1);
    if (!PageLayout::continuous(mode_)) {
        // Pairs start at even indexes: asking for page 5 shows pages 4 and 5.
        shownPage_ = PageLayout::twoUp(mode_) ? page - page % 2 : page;
        relayout(false);
        verticalScrollBar()->setValue(0);
    } else {
        if (!laidOut_) relayout(false);
        verticalScrollBar()->setValue(int(layout_.rects[size_t(page)].top() - topGap()));
    }
    navigatedPage_ = page;
    // Read back from the scroll bars, not taken from the requested value, because they may have
    // stopped at their end; currentPageIndex compares against this origin.
    navigatedOrigin_ = scrollOrigin();
    noteCurrentPage();
    emit viewChanged();
}

void EditorPDFView::goToPoint(int page, QPointF wirePoint) {
    goToPage(page);
    // Converted only after goToPage, since that may have laid out another page or scrolled. The
    // horizontal position changes only if the point lies outside the view's width.
    QPointF v = pageToView(page, wirePoint);
    verticalScrollBar()->setValue(verticalScrollBar()->value() + int(v.y() - topGap()));
    if (v.x() < 0 || v.x() > viewport()->width())
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() + int(v.x()) - int(PageLayout::kMargin));
    navigatedPage_ = page;
    navigatedOrigin_ = scrollOrigin();
    noteCurrentPage();
}

// Works from the first line of the selection. If that line is wholly in view nothing moves;
// otherwise it is centred vertically, and horizontally only if it sticks out at a side.
void EditorPDFView::scrollToSelection(const TextSelection& sel) {
    if (sel.isEmpty()) return;
    const SelectionLine& first = sel.lines.front();
    // In paged modes a page that is not being shown has an empty rectangle, so it has to be
    // brought up before its position means anything.
    if (!PageLayout::continuous(mode_) && layout_.rects[size_t(first.page)].isEmpty()) goToPage(first.page);
    QRectF r = pageToView(first.page, first.rect);
    QRect vp = viewport()->rect();
    if (vp.contains(r.toAlignedRect())) return;
    verticalScrollBar()->setValue(verticalScrollBar()->value() + int(r.center().y() - vp.height() / 2.0));
    if (r.left() < 0 || r.right() > vp.width())
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() + int(r.center().x() - vp.width() / 2.0));
}

std::vector<int> EditorPDFView::visiblePages() const {
    return layout_.pagesIn(QRectF(viewOffset(), QSizeF(viewport()->size())));
}

// The layout is in content coordinates, so the scroll offset is added first. Without nearest, a
// point between pages gives a negative result.
int EditorPDFView::pageAt(QPointF viewPoint, bool nearest) const {
    return layout_.pageAt(viewPoint + viewOffset(), nearest);
}

// Needs a document and a valid page; the conversions below check the page number before they call
// it.
const PageGeometry& EditorPDFView::geometryOf(int page) const {
    auto it = geoms_.find(page);
    if (it == geoms_.end()) it = geoms_.emplace(page, doc_->geometry(page)).first;
    return it->second;
}

QRectF EditorPDFView::pageRectInView(int page) const {
    if (page < 0 || page >= int(layout_.rects.size())) return {};
    return layout_.rects[size_t(page)].translated(-viewOffset());
}

// With the page's corner at (100, 50) in the view and a scale of 2, display point (20, 30) lands
// at (140, 110). An unknown page gives (0, 0), which looks like any other point, so callers must
// check the page themselves.
QPointF EditorPDFView::pageToView(int page, QPointF wire) const {
    if (page < 0 || page >= int(sizes_.size())) return {};
    return pageRectInView(page).topLeft() + geometryOf(page).toDisplay(wire) * scale_;
}

// The inverse of pageToView: the page's corner is subtracted before dividing by the scale, so
// (140, 110) in that example gives (20, 30) again.
QPointF EditorPDFView::viewToPage(int page, QPointF view) const {
    if (page < 0 || page >= int(sizes_.size())) return {};
    return geometryOf(page).toWire((view - pageRectInView(page).topLeft()) / scale_);
}

QRectF EditorPDFView::pageToView(int page, const QRectF& wire) const {
    if (page < 0 || page >= int(sizes_.size())) return {};
    QRectF d = geometryOf(page).toDisplay(wire);
    QPointF origin = pageRectInView(page).topLeft();
    return QRectF(origin + d.topLeft() * scale_, d.size() * scale_);
}

QRectF EditorPDFView::viewToPage(int page, const QRectF& view) const {
    if (page < 0 || page >= int(sizes_.size())) return {};
    QPointF origin = pageRectInView(page).topLeft();
    // Normalized because a rectangle dragged up or to the left has a negative width or height.
    QRectF d((view.normalized().topLeft() - origin) / scale_, view.normalized().size() / scale_);
    return geometryOf(page).toWire(d);
}

void EditorPDFView::setCurrentSelection(const TextSelection& sel, bool scrollTo) {
    selection_ = sel;
    if (scrollTo) scrollToSelection(sel);
    viewport()->update();
    emit selectionChanged();
}

void EditorPDFView::clearSelection() {
    // Returns without a signal when nothing is selected, so repeated clicks on the page do not
    // announce a change each time.
    if (selection_.isEmpty() && selection_.text.isEmpty()) return;
    selection_ = {};
    viewport()->update();
    emit selectionChanged();
}

void EditorPDFView::copySelection() const {
    if (!selection_.text.isEmpty()) QApplication::clipboard()->setText(selection_.text);
}

void EditorPDFView::setHighlightedSelections(const std::vector<TextSelection>& hits, const QColor& color) {
    highlights_ = hits;
    highlightColor_ = color;
    viewport()->update();
}

// Scale in device pixels, as whole thousandths: 1.25 on a display with ratio 2 gives 2500. As an
// integer it can be compared exactly inside a RenderKey.
int EditorPDFView::renderScaleMilli() const {
    return int(std::lround(scale_ * devicePixelRatioF() * 1000));
}

// A page without an entry has revision 0. The revision is part of the image key, so a changed page
// no longer matches images made before the change.
int EditorPDFView::revisionOf(int page) const {
    auto it = revisions_.find(page);
    return it == revisions_.end() ? 0 : it->second;
}

// Lists the images that cover a page at this scale, each with its key, its place in the view and
// whether it is in view. A page small enough gives one piece; a larger one gives only the tiles
// near the view, and none if it lies beyond the margin.
std::vector<EditorPDFView::Piece> EditorPDFView::piecesOf(int page, int milli, bool* whole) const {
    std::vector<Piece> out;
    const QRectF r = pageRectInView(page);
    const QSize pixels = PageRenderer::pagePixels(sizes_[size_t(page)], milli);
    const RenderKey base{doc_->serial(), page, revisionOf(page), milli};
    *whole = PageRenderer::drawnWhole(pixels);
    if (*whole) {
        out.push_back({base, r, true});
        return out;
    }
    // Tiles over the view, and over a margin around it so that small scrolls find them ready.
    const QRectF view = QRectF(viewport()->rect());
    const double margin = PageRenderer::kTile / 4.0;
    const QRectF area = r.intersected(view.adjusted(-margin, -margin, margin, margin));
    if (area.isEmpty()) return out;
    // View units per image pixel. A page 2500 wide in the view and 5000 pixels wide in its image
    // gives 0.5. Measured from the laid-out rectangle, so the tiles fill it exactly even when the
    // pixel size was rounded.
    const double fx = r.width() / pixels.width(), fy = r.height() / pixels.height();
    // Rounded up so that a partial last tile counts: if kTile were 512, a page 1300 pixels wide
    // would have 3 columns.
    const int columns = (pixels.width() + PageRenderer::kTile - 1) / PageRenderer::kTile;
    const int rows = (pixels.height() + PageRenderer::kTile - 1) / PageRenderer::kTile;
    auto tileIndex = [](double pixel, int count) {
        return std::clamp(int(std::floor(pixel / PageRenderer::kTile)), 0, count - 1);
    };
    const int x0 = tileIndex((area.left() - r.left()) / fx, columns);
    // The small subtraction keeps an area that ends exactly on a tile border from taking in the
    // next tile: with tiles of 512, a right edge at pixel 1024 ends in column 1, not 2.
    const int x1 = tileIndex((area.right() - r.left()) / fx - 1e-6, columns);
    const int y0 = tileIndex((area.top() - r.top()) / fy, rows);
    const int y1 = tileIndex((area.bottom() - r.top()) / fy - 1e-6, rows);
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            QRect t = PageRenderer::tileRect(pixels, x, y);
            QRectF inView(r.left() + t.left() * fx, r.top() + t.top() * fy, t.width() * fx, t.height() * fy);
            RenderKey key = base;
            key.tileX = x;
            key.tileY = y;
            out.push_back({key, inView, inView.intersects(view)});
        }
    return out;
}

// Only pieces marked as shown count. Tiles in the margin are ignored, and a tiled page entirely
// out of view has nothing outstanding, so it gives true.
bool EditorPDFView::isPageRendered(int page) const {
    if (!doc_ || page < 0 || page >= int(sizes_.size())) return false;
    bool whole = false;
    for (const Piece& piece : piecesOf(page, renderScaleMilli(), &whole))
        if (piece.shown && renderer_->image(piece.key).isNull()) return false;
    return true;
}

void EditorPDFView::waitForRendering() {
    renderer_->waitForIdle();
}

void EditorPDFView::paintEvent(QPaintEvent*) {
    QPainter p(viewport());
    // An image that still differs from its place by a pixel (the zoom rounded to the renderer's
    // steps) is resampled, not cut down by whole rows and columns; one that fits is copied as is.
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.fillRect(viewport()->rect(), QColor::fromRgbF(0.42f, 0.42f, 0.42f));
    if (!doc_) return;
    // A paint may come before any layout has been made, and visiblePages depends on one.
    if (!laidOut_) relayout(false);
    std::vector<int> pages = visiblePages();
    if (pages.empty()) return;
    const quint64 serial = doc_->serial();
    const int milli = renderScaleMilli();

    // Everything this paint asks for, in the order it is needed: the renderer keeps these and
    // skips queued work for anything else.
    struct Shown {
        int page;
        bool whole;
        std::vector<Piece> pieces;
        RenderKey preview;
    };
    std::vector<Shown> shown;
    std::vector<RenderKey> asks;
    for (int page : pages) {
        Shown s{page, false, {}, {}};
        s.pieces = piecesOf(page, milli, &s.whole);
        if (!s.whole) {
            // A page drawn in tiles also gets a small image of the whole page. It is requested
            // ahead of all the tiles, so there is something to show while they are made.
            s.preview = {serial, page, revisionOf(page), PageRenderer::previewMilli(sizes_[size_t(page)])};
            asks.push_back(s.preview);
        }
        shown.push_back(std::move(s));
    }
    // Two passes over all pages: every tile in view is requested before any tile of the margin,
    // even one belonging to the first page.
    for (bool inView : {true, false})
        for (const Shown& s : shown)
            for (const Piece& piece : s.pieces)
                if (piece.shown == inView) asks.push_back(piece.key);
    // The pages just outside the view come next (whole, or their preview), so scrolling finds
    // something ready.
    for (int page : {pages.front() - 1, pages.back() + 1}) {
        // Skips neighbours beyond either end of the document, and in paged modes those that are
        // not laid out.
        if (page < 0 || page >= int(sizes_.size()) || layout_.rects[size_t(page)].isEmpty()) continue;
        RenderKey key{serial, page, revisionOf(page), milli};
        if (!PageRenderer::drawnWhole(PageRenderer::pagePixels(sizes_[size_t(page)], milli)))
            key.scaleMilli = PageRenderer::previewMilli(sizes_[size_t(page)]);
        asks.push_back(key);
    }
    // The set serves for lookup and loses the order; the vector keeps it for the requests that
    // follow.
    renderer_->setWanted(serial, std::max(0, pages.front() - 2), pages.back() + 2,
                         std::set<RenderKey>(asks.begin(), asks.end()));
    for (const RenderKey& key : asks) renderer_->request(doc_, key);

    for (const Shown& s : shown) {
        QRectF r = pageRectInView(s.page);
        p.fillRect(r.translated(2, 2), QColor(0, 0, 0, 60));
        bool complete = std::all_of(s.pieces.begin(), s.pieces.end(), [&](const Piece& piece) {
            return !piece.shown || !renderer_->image(piece.key).isNull();
        });
        if (!complete) {
            // Until its pieces arrive the page shows scaled from any whole image of it.
            p.fillRect(r, Qt::white);
            QImage any = s.whole ? QImage() : renderer_->image(s.preview);
            if (any.isNull()) any = renderer_->anyImage(serial, s.page, revisionOf(s.page));
            if (!any.isNull()) p.drawImage(r, any);
        }
        for (const Piece& piece : s.pieces) {
            if (!piece.shown) continue;
            QImage img = renderer_->image(piece.key);
            if (!img.isNull()) p.drawImage(piece.inView, img);
        }
        // Emitted only when every piece in view was available, not for a page still showing its
        // preview.
        if (complete) emit pagePainted(s.page);
    }

    auto drawLines = [&](const TextSelection& s, const QColor& c) {
        for (const SelectionLine& l : s.lines)
            if (std::find(pages.begin(), pages.end(), l.page) != pages.end()) p.fillRect(pageToView(l.page, l.rect), c);
    };
    // Multiplying tints white paper with the colour and leaves black text black, so marked text
    // stays readable.
    p.setCompositionMode(QPainter::CompositionMode_Multiply);
    for (const TextSelection& hit : highlights_) drawLines(hit, highlightColor_);
    QColor sel = palette().color(QPalette::Highlight);
    sel.setAlphaF(0.45f);
    drawLines(selection_, sel);
}

void EditorPDFView::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    relayout(true);
}

void EditorPDFView::scrollContentsBy(int, int) {
    // Only repaint: scrolling the viewport's pixels would also move the overlay living inside it.
    viewport()->update();
    if (formEditor_) formEditor_->reposition();
    noteCurrentPage();
    emit viewChanged();
}

bool EditorPDFView::viewportEvent(QEvent* e) {
    if (e->type() == QEvent::Leave) viewport()->unsetCursor();
    if (e->type() == QEvent::NativeGesture) {
        // A touchpad pinch zooms about the point between the fingers; its value is the change of
        // scale since the last step.
        auto* g = static_cast<QNativeGestureEvent*>(e);
        // The scale is multiplied by 1 + value, so 0.1 takes a scale of 2 to 2.2. A value of -1 or
        // less would make it zero or negative, and one that is not finite would spoil it.
        if (g->gestureType() == Qt::ZoomNativeGesture && std::isfinite(g->value()) && g->value() > -1) {
            autoScales_ = false;
            setScaleKeepingPoint(scale_ * (1 + g->value()), g->position());
            e->accept();
            return true;
        }
    }
    return QAbstractScrollArea::viewportEvent(e);
}

// Reads a page's links once and keeps the list, even an empty one, so moving the mouse does not
// ask the document again. The result is never null.
static const std::vector<LinkInfo>* linksOrNull(std::map<int, std::vector<LinkInfo>>& cache, PdfDoc& doc, int page) {
    auto it = cache.find(page);
    if (it == cache.end()) it = cache.emplace(page, doc.links(page)).first;
    return &it->second;
}

// The pointer refers into links_, which setDocument empties; copy the link if it is needed later,
// as mousePressEvent does.
const LinkInfo* EditorPDFView::linkAt(int page, QPointF wire) {
    if (!doc_ || page < 0) return nullptr;
    for (const LinkInfo& l : *linksOrNull(links_, *doc_, page))
        if (l.rect.contains(wire)) return &l;
    return nullptr;
}

// The reference refers into widgets_, which formChanged empties. Copy a field before doing
// anything that can change the form.
const std::vector<FormWidget>& EditorPDFView::widgetsOf(int page) {
    auto it = widgets_.find(page);
    if (it == widgets_.end()) it = widgets_.emplace(page, doc_->widgets(page)).first;
    return it->second;
}

const FormWidget* EditorPDFView::widgetAt(int page, QPointF wire) {
    if (!doc_ || page < 0) return nullptr;
    for (const FormWidget& w : widgetsOf(page))
        if (isFillable(w) && w.rect.contains(wire)) return &w;
    return nullptr;
}

// Tests the same targets as mousePressEvent, so the cursor shows what a click there would do.
void EditorPDFView::updateCursor(QPointF viewPoint) {
    int page = pageAt(viewPoint);
    if (page < 0) return viewport()->setCursor(Qt::ArrowCursor);
    QPointF wire = viewToPage(page, viewPoint);
    if (linkAt(page, wire) || widgetAt(page, wire)) return viewport()->setCursor(Qt::PointingHandCursor);
    viewport()->setCursor(Qt::IBeamCursor);
}

void EditorPDFView::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || !doc_) return QAbstractScrollArea::mousePressEvent(e);
    // An open edit is finished before the field under the pointer is looked up, so the lookup
    // below does not use fields from before that edit.
    if (formEditor_) formEditor_->commit();
    viewport()->setFocus(Qt::MouseFocusReason);
    QPointF pos = e->position();
    pressPos_ = pos;
    int page = pageAt(pos);
    drag_ = Drag::None;
    if (page < 0) {
        clearSelection();
        return;
    }
    QPointF wire = viewToPage(page, pos);
    if (const FormWidget* w = widgetAt(page, wire)) {
        // Copied because setFieldOn ends in formChanged, which clears the list that w points into.
        FormWidget field = *w;
        clearSelection();
        if (field.kind == FormWidget::Kind::CheckBox) {
            setFieldOn(field, !field.on);
        } else if (field.kind == FormWidget::Kind::Radio) {
            // Clicking a radio button that is already on sets it on again; a click does not turn
            // it off.
            setFieldOn(field, true);
        } else {
            formEditor_ = new FormEditor(this, field, Qt::MouseFocusReason);
            // For the choice kinds the list opens from the event loop, once this press has been
            // handled. Passing the editor as context drops the call if the editor is destroyed
            // before then.
            if (field.kind != FormWidget::Kind::Text)
                QMetaObject::invokeMethod(
                    formEditor_, [ed = formEditor_] { ed->findChild<QComboBox*>()->showPopup(); },
                    Qt::QueuedConnection);
        }
        return;
    }
    if (const LinkInfo* l = linkAt(page, wire)) {
        // Copied and followed only on release, which leaves time to cancel by dragging away.
        pressedLink_ = *l;
        drag_ = Drag::Link;
        return;
    }
    drag_ = Drag::Select;
    anchorPage_ = page;
    // Kept as a point on the page, so the start of the selection stays with its text while the
    // view scrolls during the drag.
    anchorDisplay_ = geometryOf(page).toDisplay(wire);
    clearSelection();
}

void EditorPDFView::mouseMoveEvent(QMouseEvent* e) {
    QPointF pos = e->position();
    // Once the pointer has moved farther than the drag distance the link is given up for this
    // press; moving back does not restore it.
    if (drag_ == Drag::Link && (pos - pressPos_).manhattanLength() > QApplication::startDragDistance())
        drag_ = Drag::None;
    if (drag_ != Drag::Select) {
        if (drag_ == Drag::None) updateCursor(pos);
        return;
    }
    // Takes the nearest page, so the selection keeps following the pointer across gaps and outside
    // the viewport.
    int page = pageAt(pos, true);
    if (page < 0) return;
    QPointF display = geometryOf(page).toDisplay(viewToPage(page, pos));
    TextSelection sel = doc_->selectText(anchorPage_, anchorDisplay_, page, display);
    setCurrentSelection(sel);
    autoscroll(pos);
}

// Scrolls by the distance the pointer is outside the viewport: at y -15 it goes up by 15, and at y
// 620 in a height of 600 it goes down by 20. It runs on mouse moves, so a pointer held still does
// not scroll.
void EditorPDFView::autoscroll(QPointF pos) {
    if (pos.y() < 0) verticalScrollBar()->setValue(verticalScrollBar()->value() + int(pos.y()));
    if (pos.y() > viewport()->height())
        verticalScrollBar()->setValue(verticalScrollBar()->value() + int(pos.y()) - viewport()->height());
    if (pos.x() < 0) horizontalScrollBar()->setValue(horizontalScrollBar()->value() + int(pos.x()));
    if (pos.x() > viewport()->width())
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() + int(pos.x()) - viewport()->width());
}

void EditorPDFView::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return QAbstractScrollArea::mouseReleaseEvent(e);
    if (drag_ == Drag::Link) followLink(pressedLink_);
    drag_ = Drag::None;
    emit leftMouseReleased();
}

void EditorPDFView::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || !doc_) return;
    // A double click selects the word under the pointer.
    int page = pageAt(e->position());
    if (page < 0) return;
    QPointF display = geometryOf(page).toDisplay(viewToPage(page, e->position()));
    auto t = doc_->text(page);
    // A caret position lies between characters, and from and to form a half-open range around it.
    // In "see page" a caret of 6 grows to 4 and 8, which covers "page".
    int caret = t->caretAt(display);
    const auto& chars = t->chars();
    auto isWord = [&](int i) { return i >= 0 && i < int(chars.size()) && QChar::isLetterOrNumber(chars[size_t(i)].c); };
    int from = caret, to = caret;
    // The backward search stays on the line of the character at the caret. A caret at the very end
    // of the text has no such character, so the last one stands in for it.
    while (isWord(from - 1) &&
           chars[size_t(from - 1)].line == chars[size_t(std::min(caret, int(chars.size()) - 1))].line)
        --from;
    while (isWord(to)) ++to;
    if (to <= from) return;
    PageGeometry g = geometryOf(page);
    TextSelection s;
    // The boxes come in display units and are converted, since selections are kept in wire units.
    for (const QRectF& box : t->lineBoxes(from, to)) s.lines.push_back({page, g.toWire(box)});
    s.text = t->text(from, to);
    setCurrentSelection(s);
    // Moving the mouse before the button is released must not replace the word with a dragged
    // selection.
    drag_ = Drag::None;
}

void EditorPDFView::followLink(const LinkInfo& link) {
    // A link without an address leads inside the document: to its exact point if it has one,
    // otherwise to the top of its page. A negative page means it leads nowhere.
    if (link.uri.isEmpty()) {
        if (link.page < 0) return;
        if (link.target)
            goToPoint(link.page, *link.target);
        else
            goToPage(link.page);
        return;
    }
    // Only web and mail addresses leave the application; nothing here ever starts a program.
    QUrl url(link.uri, QUrl::StrictMode);
    QString scheme = url.scheme().toLower();
    if (url.isValid() && (scheme == "http" || scheme == "https" || scheme == "mailto") && openUrl) openUrl(url);
}

void EditorPDFView::wheelEvent(QWheelEvent* e) {
    if (e->modifiers() & Qt::ControlModifier) {
        // One notch of a common wheel is 120 units and multiplies the scale by 1.1; two notches
        // give 1.21. Finer devices send fractions of a notch, which the power handles smoothly.
        double steps = e->angleDelta().y() / 120.0;
        if (steps != 0) {
            autoScales_ = false;
            setScaleKeepingPoint(scale_ * std::pow(1.1, steps), e->position());
        }
        e->accept();
        return;
    }
    // When a paged view fits its height, the wheel turns pages instead, two at a time in two-up
    // modes. A page taller than the view scrolls as usual.
    if (!PageLayout::continuous(mode_) && verticalScrollBar()->maximum() == 0 && e->angleDelta().y() != 0) {
        int step = PageLayout::twoUp(mode_) ? 2 : 1;
        goToPage(shownPage_ + (e->angleDelta().y() < 0 ? step : -step));
        e->accept();
        return;
    }
    QAbstractScrollArea::wheelEvent(e);
}

void EditorPDFView::keyPressEvent(QKeyEvent* e) {
    if (e->matches(QKeySequence::Copy)) {
        copySelection();
        return;
    }
    // The keypad flag is removed so that the navigation keys of the number pad behave like the
    // main ones.
    const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
    int key = e->key();
    // Space and Shift+Space page through the document like Page Down and Page Up.
    if (key == Qt::Key_Space && (mods == Qt::NoModifier || mods == Qt::ShiftModifier)) {
        key = mods == Qt::ShiftModifier ? Qt::Key_PageUp : Qt::Key_PageDown;
    } else if ((key == Qt::Key_Home || key == Qt::Key_End) && (mods == Qt::NoModifier || mods == Qt::ControlModifier)) {
        // Home and End lead to the first and last page in every mode, with or without Control.
        if (!sizes_.empty()) goToPage(key == Qt::Key_Home ? 0 : int(sizes_.size()) - 1);
        return;
    }
    if (key == Qt::Key_PageDown || key == Qt::Key_PageUp) {
        const bool down = key == Qt::Key_PageDown;
        if (!PageLayout::continuous(mode_)) {
            int step = PageLayout::twoUp(mode_) ? 2 : 1;
            goToPage(shownPage_ + (down ? step : -step));
        } else {
            verticalScrollBar()->triggerAction(down ? QAbstractSlider::SliderPageStepAdd
                                                    : QAbstractSlider::SliderPageStepSub);
        }
        return;
    }
    QAbstractScrollArea::keyPressEvent(e);
}

// Builds the menu without showing it; the caller must delete it. It may come back empty, which
// contextMenuEvent checks before opening it.
QMenu* EditorPDFView::contextMenuAt(QPointF viewPoint) {
    auto* menu = new QMenu(this);
    if (!selection_.text.isEmpty()) {
        if (copyAction_) {
            menu->addAction(copyAction_);
        } else {
            menu->addAction(tr("Copy"), this, [this] { copySelection(); });
        }
    }
    int page = pageAt(viewPoint);
    if (page < 0 || !doc_ || !pageMenu) return menu;
    QMenu* extra = pageMenu(page);
    if (!extra) return menu;
    // The page menu goes along with the context menu, so its actions and submenus live as long.
    extra->setParent(menu, extra->windowFlags());
    if (!menu->actions().isEmpty() && !extra->actions().isEmpty()) menu->addSeparator();
    menu->addActions(extra->actions());
    return menu;
}

void EditorPDFView::contextMenuEvent(QContextMenuEvent* e) {
    // The menu's commands act on what has the focus: the page, once it is clicked.
    setFocus(Qt::MouseFocusReason);
    QMenu* menu = contextMenuAt(e->pos());
    if (!menu->actions().isEmpty()) menu->exec(e->globalPos());
    menu->deleteLater();
}

void EditorPDFView::commitFormEditing() {
    if (formEditor_) formEditor_->commit();
}

bool EditorPDFView::isEditingForm() const {
    return formEditor_ != nullptr;
}

FormEditor* EditorPDFView::formEditor() const {
    return formEditor_.data();
}

// Finishes any open edit, brings the field into view and opens an editor on it. Each direction
// scrolls only if the field sticks out that way. Pass a copy of a cached field, since committing
// can empty the cache.
void EditorPDFView::focusField(const FormWidget& field) {
    if (!doc_ || field.page < 0 || field.page >= int(sizes_.size())) return;
    if (formEditor_) formEditor_->commit();
    if (!PageLayout::continuous(mode_) && layout_.rects[size_t(field.page)].isEmpty()) goToPage(field.page);
    QRectF r = pageToView(field.page, field.rect);
    QRect vp = viewport()->rect();
    if (!vp.contains(r.toAlignedRect())) {
        if (r.top() < 0 || r.bottom() > vp.height())
            verticalScrollBar()->setValue(verticalScrollBar()->value() + int(r.center().y() - vp.height() / 2.0));
        if (r.left() < 0 || r.right() > vp.width())
            horizontalScrollBar()->setValue(horizontalScrollBar()->value() + int(r.center().x() - vp.width() / 2.0));
    }
    formEditor_ = new FormEditor(this, field, Qt::TabFocusReason);
}

bool EditorPDFView::focusNextField(const FormWidget& from, bool forward) {
    if (!doc_ || sizes_.empty()) return false;
    const int count = int(sizes_.size());
    const int start = std::clamp(from.page, 0, count - 1);
    // Visit the field's own page first (after or before the field), then the other pages in
    // turn, and finally the field's page again from its other end.
    for (int step = 0; step <= count; ++step) {
        // The added count keeps the remainder from going negative: one step back from page 0 of
        // three gives page 2.
        int page = ((start + (forward ? step : -step)) % count + count) % count;
        const std::vector<FormWidget>& fields = widgetsOf(page);
        const FormWidget* pick = nullptr;
        for (const FormWidget& w : fields) {
            if (!isFillable(w)) continue;
            // Applies on the first visit only. On the last one nothing is skipped, so a document
            // with a single fillable field returns to that same field.
            if (step == 0 && (forward ? w.index <= from.index : w.index >= from.index)) continue;
            // Order follows the field's index, not its place in the list: the lowest remaining
            // index going forward, the highest going backward.
            if (!pick || (forward ? w.index < pick->index : w.index > pick->index)) pick = &w;
        }
        if (pick) {
            FormWidget field = *pick;
            focusField(field);
            return true;
        }
    }
    return false;
}

void EditorPDFView::applyFormText(const FormWidget& field, const QString& value) {
    // If the document does not take the value, nothing is repainted and formEdited is not emitted.
    if (!doc_ || !doc_->setText(field.page, field.index, value)) return;
    formChanged();
}

void EditorPDFView::setFieldOn(const FormWidget& field, bool on) {
    if (!doc_ || !doc_->setOn(field.page, field.index, on)) return;
    formChanged();
}

// Follows every successful change to a field. The new revisions change the image keys, so the
// repaint requests fresh images for the affected pages, and the field list is read again when next
// needed.
void EditorPDFView::formChanged() {
    // The document regenerates appearances on every page it has loaded; follow all of them.
    for (int page = 0; page < int(sizes_.size()); ++page) {
        int rev = doc_->revision(page);
        // Revision 0 needs no entry, because revisionOf gives 0 for a missing page.
        if (rev != 0) revisions_[page] = rev;
    }
    widgets_.clear();
    viewport()->update();
    emit formEdited();
}

}  // namespace orvik
