/*
 * Shows the pages of a document as a grid or as a narrow strip and turns selections, drags, drops
 * and keys into requests to the window. The model holds just the page count; the delegate draws
 * each page from thumbnails and sizes it gets through the Organizer. Changes to pages go out to
 * MainWindowController, and reload() then takes in the new version and puts the selection and the
 * scroll place back. In the strip, follow() carries the page shown to the selection and
 * selectionMoved() carries the selection to the page view; the flags selecting_ and following_
 * keep the one from setting off the other.
 */
#include "window/organizer.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cmath>

#include "base/alerts.h"
#include "document/pdf_editor_document.h"
#include "pdfview/editor_pdf_view.h"
#include "pdfview/pdf_doc.h"
#include "pdfview/thumbnail_service.h"
#include "window/action_table.h"
#include "window/main_window_controller.h"

namespace orvik {
namespace {

constexpr QSize kGridItem(150, 200);
constexpr int kGridColumnGap = 14, kGridRowGap = 18, kGridInset = 20;
constexpr int kStripRowGap = 8;
const QMargins kStripInsets(10, 8, 10, 12);  // left, top, right, bottom

// The local files among a drag's addresses, in order.
QStringList localFiles(const QMimeData* mime) {
    QStringList files;
    if (!mime || !mime->hasUrls()) return files;
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile()) files << url.toLocalFile();
    return files;
}

// Paints one page item: selection frame, thumbnail (or a blank page while it is on its way) and
// the page number under it.
class PageDelegate : public QStyledItemDelegate {
public:
    explicit PageDelegate(Organizer& organizer) : QStyledItemDelegate(organizer.grid()), organizer_(organizer) {}

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        return organizer_.itemSize(index.row());
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const int page = index.row();
        PageGrid* grid = organizer_.grid();
        // Collects the range of pages painted in this pass. paintEvent() sets both ends to -1
        // beforehand and asks for thumbnails round the range afterwards.
        grid->firstPainted = grid->firstPainted < 0 ? page : std::min(grid->firstPainted, page);
        grid->lastPainted = std::max(grid->lastPainted, page);

        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        p->setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF item = QRectF(option.rect).adjusted(0.5, 0.5, -0.5, -0.5);
        const QColor accent = option.palette.color(QPalette::Highlight);
        if (option.state & QStyle::State_Selected) {
            QColor fill = accent;
            fill.setAlphaF(0.25);
            p->setPen(QPen(accent, 2));
            p->setBrush(fill);
            p->drawRoundedRect(item.adjusted(1, 1, -1, -1), 6, 6);
        }

        QFont font = option.font;
        font.setPixelSize(11);
        font.setWeight(QFont::Medium);
        const int numberHeight = QFontMetrics(font).height();
        // Room for the page: the item less its margins and the number's line.
        const QRect area(option.rect.left() + 6, option.rect.top() + 6, option.rect.width() - 12,
                         option.rect.height() - 6 - 3 - numberHeight - 3);
        // Where the number stands when there is no room for a page; otherwise it moves up to just
        // below the page drawn. QRect::bottom() is the last row inside the rectangle, hence the +
        // 1.
        QRect numberRect(option.rect.left(), option.rect.bottom() - 3 - numberHeight + 1, option.rect.width(),
                         numberHeight);

        QImage thumb = organizer_.thumbs().thumbnail(page);
        // Until the thumbnail is there, the page's own size gives the shape, so the blank page has
        // the proportions its picture will have.
        QSizeF shape = thumb.isNull() ? QSizeF(organizer_.itemSizeShape(page)) : QSizeF(thumb.size());
        if (area.width() > 0 && area.height() > 0 && shape.width() > 0 && shape.height() > 0) {
            double s = std::min(area.width() / shape.width(), area.height() / shape.height());
            QSizeF drawn = shape * s;
            // The page with its number under it is centred in the item: a page wider than the
            // item's shape has its spare room shared above and below, and its number stays close.
            const double spare = area.height() - drawn.height();
            QRectF at(area.left() + (area.width() - drawn.width()) / 2, area.top() + spare / 2, drawn.width(),
                      drawn.height());
            numberRect.moveTop(int(std::round(at.bottom())) + 3);
            // A soft shadow below the page.
            p->setPen(Qt::NoPen);
            p->setBrush(QColor(0, 0, 0, 40));
            p->drawRect(at.translated(0, 1).adjusted(-1, 0, 1, 1));
            if (thumb.isNull())
                p->fillRect(at, Qt::white);
            else
                p->drawImage(at, thumb);
        }
        p->setFont(font);
        // The grid's background is a fixed grey whatever the palette, so its numbers are white;
        // the strip stands on the window colour and takes the matching text colour.
        p->setPen(organizer_.compact() ? option.palette.color(QPalette::WindowText) : QColor(Qt::white));
        p->drawText(numberRect, Qt::AlignHCenter | Qt::AlignVCenter, QString::number(page + 1));
        p->restore();
    }

private:
    Organizer& organizer_;
};

}  // namespace

// ---- PageModel

void PageModel::setPageCount(int count) {
    // A full reset makes the grid lose its selection and scroll place, which is why reload() saves
    // both before it comes here. A negative count becomes 0.
    beginResetModel();
    count_ = std::max(0, count);
    endResetModel();
}

int PageModel::rowCount(const QModelIndex& parent) const {
    // A flat list: pages have no rows below them.
    return parent.isValid() ? 0 : count_;
}

QVariant PageModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= count_) return {};
    // Only the number is given as text; the picture comes from the delegate. Rows start at 0, page
    // numbers at 1.
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return QString::number(index.row() + 1);
    return {};
}

Qt::ItemFlags PageModel::flags(const QModelIndex& index) const {
    // The model offers drops between the items, not on them. The exact place is worked out by
    // PageGrid, which handles the drag events itself.
    if (!index.isValid()) return Qt::ItemIsDropEnabled;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsDragEnabled;
}

// ---- PageGrid

PageGrid::PageGrid(Organizer& organizer, bool compact) : organizer_(organizer), compact_(compact) {
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    // Items are placed 200 at a time, so a long document does not hold up the window. reload()
    // switches this off for a moment when it has to return to a place further down.
    setLayoutMode(QListView::Batched);
    setBatchSize(200);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    if (compact) {
        setViewMode(QListView::ListMode);
        setFlow(QListView::TopToBottom);
        setWrapping(false);
        setSpacing(kStripRowGap / 2);
        // QListView pads the items with the spacing as well, so the margins are smaller by that
        // amount: 10 - 4 = 6 at the sides.
        setViewportMargins(kStripInsets.left() - kStripRowGap / 2, kStripInsets.top() - kStripRowGap / 2,
                           kStripInsets.right() - kStripRowGap / 2, kStripInsets.bottom() - kStripRowGap / 2);
        // On the sidebar's own background.
        QPalette pal = palette();
        pal.setColor(QPalette::Base, pal.color(QPalette::Window));
        setPalette(pal);
    } else {
        setViewMode(QListView::IconMode);
        setFlow(QListView::LeftToRight);
        setWrapping(true);
        setUniformItemSizes(true);
        setSpacing(0);
        // A cell is the item plus the gaps, 150 + 14 by 200 + 18, so 164 by 218; the spacing is 0
        // because the cell already holds the gap. The margins leave out half a gap: 20 - 7 = 13 at
        // the sides, 20 - 9 = 11 above and below.
        setGridSize(kGridItem + QSize(kGridColumnGap, kGridRowGap));
        setViewportMargins(kGridInset - kGridColumnGap / 2, kGridInset - kGridRowGap / 2,
                           kGridInset - kGridColumnGap / 2, kGridInset - kGridRowGap / 2);
        // Calibrated white 0.42, also under the margins round the viewport.
        QPalette pal = palette();
        pal.setColor(QPalette::Base, QColor(107, 107, 107));
        pal.setColor(QPalette::Window, QColor(107, 107, 107));
        setPalette(pal);
        setAutoFillBackground(true);
    }
    // After the view mode: the icon mode turns dragging and dropping off for static items, and the
    // grid's items stay static (they are laid out, never placed by hand) while pages still drag.
    setDragEnabled(true);
    setAcceptDrops(true);
    // paintEvent() draws a marker of its own between the pages.
    setDropIndicatorShown(false);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    setMouseTracking(false);
}

void PageGrid::paintEvent(QPaintEvent* e) {
    firstPainted = lastPainted = -1;
    QListView::paintEvent(e);
    // When no page was painted there is no range to ask for, and the earlier request stands.
    if (firstPainted >= 0) {
        // A little ahead in both directions, so scrolling finds the next row ready.
        int ahead = compact_ ? 3 : 12;
        organizer_.thumbs().setWanted(this, std::max(0, firstPainted - ahead), lastPainted + ahead);
    }
    if (dropMarker_ >= 0 && model()) {
        QPainter p(viewport());
        p.setRenderHint(QPainter::Antialiasing);
        const int n = model()->rowCount();
        // dropMarker_ is the index the drop goes in front of, from 0 to the page count. At either
        // end one neighbour is missing and its rectangle stays invalid, which the branches below
        // test.
        QRect before = dropMarker_ < n ? visualRect(model()->index(dropMarker_, 0)) : QRect();
        QRect after = dropMarker_ > 0 ? visualRect(model()->index(dropMarker_ - 1, 0)) : QRect();
        QPen pen(palette().color(QPalette::Highlight), 3, Qt::SolidLine, Qt::RoundCap);
        p.setPen(pen);
        if (compact_) {
            // The line runs in the middle of the gap above the next page, or below the last page
            // when the drop goes to the end.
            int y = before.isValid() ? before.top() - kStripRowGap / 2 : after.bottom() + kStripRowGap / 2;
            QRect ref = before.isValid() ? before : after;
            p.drawLine(ref.left() + 4, y, ref.right() - 4, y);
        } else if (before.isValid() && (!after.isValid() || after.top() == before.top())) {
            // Both neighbours are in one row, or there is none before: the line goes left of the
            // next page.
            int x = before.left() - kGridColumnGap / 2;
            p.drawLine(x, before.top() + 4, x, before.bottom() - 4);
        } else if (after.isValid()) {
            // At the end of a row the line stays behind the page before, not in front of the next
            // row's first page. With four pages to a row, marker 4 is drawn right of index 3. The
            // very end of the document is drawn the same way.
            int x = after.right() + kGridColumnGap / 2;
            p.drawLine(x, after.top() + 4, x, after.bottom() - 4);
        } else if (before.isValid()) {
            int x = before.left() - kGridColumnGap / 2;
            p.drawLine(x, before.top() + 4, x, before.bottom() - 4);
        }
    }
}

void PageGrid::resizeEvent(QResizeEvent* e) {
    QListView::resizeEvent(e);
    // The strip's items follow its width.
    if (compact_) scheduleDelayedItemsLayout();
}

// Gives the index that dropped pages go in front of, in the numbering before the drop; the page
// count means behind the last page. The point is in viewport coordinates, like the rectangles from
// visualRect().
int PageGrid::dropIndexAt(QPoint pt) const {
    if (!model()) return 0;
    const int n = model()->rowCount();
    if (n == 0) return 0;
    QModelIndex onto = indexAt(pt);
    // On a page the drop goes in front of that page, whichever half the point is over. The middles
    // below matter for points in the gaps.
    if (onto.isValid()) return onto.row();
    if (compact_) {
        // The first page whose middle lies below the point; below the last middle, the end.
        for (int i = 0; i < n; ++i)
            if (pt.y() < visualRect(model()->index(i, 0)).center().y()) return i;
        return n;
    }
    // The grid: the row nearest the point, then the first item of that row right of the point.
    int bestRowTop = 0;
    long bestDistance = -1;
    for (int i = 0; i < n; ++i) {
        QRect r = visualRect(model()->index(i, 0));
        // The distance is 0 anywhere within the height of a row. As only a smaller distance
        // replaces the best one, the upper row wins a tie.
        long d = pt.y() < r.top() ? r.top() - pt.y() : pt.y() > r.bottom() ? pt.y() - r.bottom() : 0;
        if (bestDistance < 0 || d < bestDistance) {
            bestDistance = d;
            bestRowTop = r.top();
        }
    }
    int lastInRow = -1;
    for (int i = 0; i < n; ++i) {
        QRect r = visualRect(model()->index(i, 0));
        if (r.top() != bestRowTop) continue;
        if (pt.x() < r.center().x()) return i;
        lastInRow = i;
    }
    // Right of the last middle in the row, the drop goes behind that row's last page: a row with
    // the indexes 4 to 7 gives 8.
    return lastInRow + 1;
}

Qt::DropAction PageGrid::dropActionFor(const QMimeData* mime, const QObject* source) const {
    // The drag events and drop() both ask here, so the marker shows up just where a drop would be
    // taken. The source is checked as well as the format, since the strip and the full grid drag
    // pages under the same type.
    if (!mime) return Qt::IgnoreAction;
    if (source == this && mime->hasFormat(kPageMimeType)) return Qt::MoveAction;
    // Pages of another grid are neither this grid's move nor files.
    if (!localFiles(mime).isEmpty()) return Qt::CopyAction;
    return Qt::IgnoreAction;
}

QMimeData* PageGrid::mimeForDrag() const {
    const QModelIndexList picked = selectedIndexes();
    if (picked.isEmpty()) return nullptr;
    auto* mime = new QMimeData;
    // Only one page is named, the current one if it is selected. drop() looks for the format
    // alone, and the pages moved are the whole selection at that time.
    const int dragged = currentIndex().isValid() && selectionModel()->isSelected(currentIndex()) ? currentIndex().row()
                                                                                                 : picked.front().row();
    mime->setData(kPageMimeType, QByteArray::number(dragged));
    return mime;
}

void PageGrid::startDrag(Qt::DropActions) {
    QMimeData* mime = mimeForDrag();
    if (!mime) return;
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    // front() is there, because mimeForDrag() gives null for an empty selection. selected() is
    // sorted, so the picture is that of the lowest page.
    QImage thumb = organizer_.thumbs().thumbnail(organizer_.selected().front());
    if (!thumb.isNull())
        drag->setPixmap(QPixmap::fromImage(thumb.scaled(90, 120, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    // Moves inside this window; as files elsewhere it offers nothing.
    drag->exec(Qt::MoveAction, Qt::MoveAction);
}

// The base class is not called on enter, move and drop: the grid itself decides what it takes and
// where, and the view must not move rows in the model, whose order is simply that of the document.
void PageGrid::dragEnterEvent(QDragEnterEvent* e) {
    Qt::DropAction action = dropActionFor(e->mimeData(), e->source());
    if (action == Qt::IgnoreAction) {
        e->ignore();
        return;
    }
    e->setDropAction(action);
    e->accept();
}

void PageGrid::dragMoveEvent(QDragMoveEvent* e) {
    Qt::DropAction action = dropActionFor(e->mimeData(), e->source());
    if (action == Qt::IgnoreAction) {
        e->ignore();
        return;
    }
    int at = dropIndexAt(e->position().toPoint());
    // Drag moves come in a stream, so the repaint is limited to those that change the place.
    if (at != dropMarker_) {
        dropMarker_ = at;
        viewport()->update();
    }
    e->setDropAction(action);
    e->accept();
}

void PageGrid::dragLeaveEvent(QDragLeaveEvent* e) {
    dropMarker_ = -1;
    viewport()->update();
    QListView::dragLeaveEvent(e);
}

void PageGrid::dropEvent(QDropEvent* e) {
    dropMarker_ = -1;
    viewport()->update();
    Qt::DropAction action = dropActionFor(e->mimeData(), e->source());
    // drop() only schedules the change, so an accepted event means that the drop was taken, not
    // that the pages have moved.
    if (action == Qt::IgnoreAction || !drop(e->mimeData(), e->source(), e->position().toPoint())) {
        e->ignore();
        return;
    }
    e->setDropAction(action);
    e->accept();
}

bool PageGrid::drop(const QMimeData* mime, const QObject* source, QPoint pt) {
    const Qt::DropAction action = dropActionFor(mime, source);
    const int at = dropIndexAt(pt);
    // The change starts after the drag's own event loop has ended.
    QPointer<Organizer> o(&organizer_);
    if (action == Qt::MoveAction) {
        if (organizer_.selected().empty()) return false;
        // The place is fixed now, while dropPages() reads the selection when the timer fires.
        QTimer::singleShot(0, &organizer_, [o, at] {
            if (o) o->dropPages(at);
        });
        return true;
    }
    if (action == Qt::CopyAction) {
        // Copied out of the drag's data, which may be gone by the time the timer fires.
        QStringList files = localFiles(mime);
        QTimer::singleShot(0, &organizer_, [o, files, at] {
            if (o) o->dropFiles(files, at);
        });
        return true;
    }
    return false;
}

QMenu* PageGrid::menuAt(QPoint pt) {
    QModelIndex under = indexAt(pt);
    // A click on a page outside the selection makes that page the selection; on a selected page,
    // or beside the pages, the menu is for the selection as it stands.
    if (under.isValid() && !selectionModel()->isSelected(under)) {
        organizer_.select({under.row()});
        // NoUpdate moves the current page without touching the selection just made.
        selectionModel()->setCurrentIndex(under, QItemSelectionModel::NoUpdate);
        // select() mutes the selection signal, so the organizer is told by hand; in the strip this
        // brings the clicked page into the page view.
        if (onSelect) onSelect();
    }
    std::vector<int> pages = organizer_.selected();
    if (pages.empty() || !menuFor) return nullptr;
    return menuFor(pages);
}

void PageGrid::contextMenuEvent(QContextMenuEvent* e) {
    QMenu* menu = menuAt(viewport()->mapFrom(this, e->pos()));
    if (!menu) return;
    // popup() returns at once, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(e->globalPos());
}

void PageGrid::keyPressEvent(QKeyEvent* e) {
    // Delete and Backspace delete the selected pages, as the page menu's entry does (it asks first).
    if ((e->key() == Qt::Key_Delete || e->key() == Qt::Key_Backspace) && e->modifiers() == Qt::NoModifier) {
        const std::vector<int> pages = organizer_.selected();
        // With nothing selected the key goes on to the list view like any other.
        if (!pages.empty()) {
            ActionTable::shared().perform(QStringLiteral("deletePages:"), 0, &organizer_.controller(), pages);
            e->accept();
            return;
        }
    }
    QListView::keyPressEvent(e);
}

void PageGrid::mouseDoubleClickEvent(QMouseEvent* e) {
    QListView::mouseDoubleClickEvent(e);
    // A page selected in the strip is already shown by selectionMoved(), so a double click matters
    // only in the full grid.
    if (compact_ || e->button() != Qt::LeftButton) return;
    QModelIndex under = indexAt(e->position().toPoint());
    if (under.isValid()) organizer_.doubleClicked(under.row());
}

// ---- Organizer

Organizer::Organizer(MainWindowController& controller, ThumbnailService& thumbs, Layout layout, QObject* parent)
    : QObject(parent), controller_(controller), thumbs_(thumbs), compact_(layout == Layout::strip) {
    model_ = new PageModel(this);
    grid_ = new PageGrid(*this, compact_);
    grid_->setObjectName(compact_ ? "pageStrip" : "pageGrid");
    grid_->setModel(model_);
    // The delegate's constructor asks the organizer for its grid, so grid_ must be set by now.
    grid_->setItemDelegate(new PageDelegate(*this));
    // Connected after setModel(), which gives the grid a new selection model; a connection made
    // earlier would listen to the old one.
    connect(grid_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (!selecting_) selectionMoved();
    });
    grid_->onSelect = [self = QPointer<Organizer>(this)] {
        if (self) self->selectionMoved();
    };
    // The context menu is the window's page menu for the selected pages.
    grid_->menuFor = [window = QPointer<MainWindowController>(&controller)](const std::vector<int>& pages) {
        return window ? window->pageMenu(pages) : nullptr;
    };
    connect(&thumbs_, &ThumbnailService::ready, grid_, [this](int page) {
        // A thumbnail may arrive for a page that the current version no longer has.
        if (page < model_->rowCount()) grid_->update(model_->index(page, 0));
    });
}

Organizer::~Organizer() {
    // The service knows the grid by its address, from setWanted(), so it has to forget it before
    // the grid is deleted.
    thumbs_.forgetClient(grid_);
    delete grid_;
}

// The size of a strip item. The 12 are the side margins paint() takes off; the 26 leave room for
// the margins above and below and the number. A content width of 180 gives w = 160, and a 600 by
// 800 page 148 * 4 / 3 + 26, so 160 by 223. An unknown size counts as 1.3 times as high as wide.
// Very tall pages stop at twice the width: 100 by 400 would need 618 and gets 320.
QSize Organizer::stripItemSize(int contentWidth, QSizeF pageSize) {
    const int w = std::max(contentWidth - 20, 60);
    double r = 1.3;
    if (pageSize.width() > 0 && pageSize.height() > 0) r = pageSize.height() / pageSize.width();
    const double h = std::min((w - 12) * r + 26, 2.0 * w);
    return QSize(w, int(std::lround(h)));
}

QSize Organizer::itemSizeShape(int page) const {
    const auto& pdf = controller_.document()->pdf();
    // Without a page to measure, the same 1.3 proportion as in stripItemSize().
    if (!pdf || page < 0 || page >= pdf->pageCount()) return QSize(100, 130);
    QSizeF s = pdf->pageSize(page);
    // Cut to whole numbers, a side below 1 would become 0, and paint() draws no page for an empty
    // shape.
    return QSize(std::max(1, int(s.width())), std::max(1, int(s.height())));
}

QSize Organizer::itemSize(int page) const {
    // One size for all pages of the grid, as setUniformItemSizes() requires; differing shapes are
    // fitted inside the item by paint().
    if (!compact_) return kGridItem;
    const auto& pdf = controller_.document()->pdf();
    QSizeF shape;
    if (pdf && page >= 0 && page < pdf->pageCount()) shape = pdf->pageSize(page);
    // The strip's content width: its viewport and the side margins round it.
    const int margins = kStripInsets.left() + kStripInsets.right() - kStripRowGap;
    // The margins come to 10 + 10 - 8 = 12, what the PageGrid constructor takes off the two sides,
    // so a viewport 168 wide counts as 180.
    return stripItemSize(grid_->viewport()->width() + margins, shape);
}

void Organizer::reload() {
    PDFEditorDocument* doc = controller_.document();
    const auto& pdf = doc->pdf();
    const int count = pdf ? pdf->pageCount() : 0;
    // Set before the model is reset, so the repaint that follows asks for pictures of this
    // version.
    thumbs_.setSource(doc->generation(), doc->current(), doc->password().value_or(QString()), count, pdf);
    // The pages of a long document show in the estimated shape until their own is known.
    if (pdf)
        pdf->whenPageSizesDiffer(grid_, [this, shown = std::weak_ptr<PdfDoc>(pdf)] {
            // The weak pointer does not keep an old version alive while its sizes are being read.
            // Once another version has replaced it, the two differ and the late sizes are ignored.
            if (shown.lock() != controller_.document()->pdf()) return;
            grid_->doItemsLayout();
            grid_->viewport()->update();
        });
    // Read before the reset, which empties the selection.
    std::vector<int> keep = selected();
    // A new version keeps the grid where it was (a reset would bring it back to the first page).
    const int scrolled = grid_->verticalScrollBar()->value();
    // Muted, so that no selection change during the reset reaches selectionMoved() and moves the
    // page view.
    selecting_ = true;
    model_->setPageCount(count);
    selecting_ = false;
    if (scrolled > 0) {
        // A batched layout places its first batch of pages now and the rest on later turns of
        // the event loop, so the grid would end at that batch and the place be cut back to it.
        grid_->setLayoutMode(QListView::SinglePass);
        grid_->doItemsLayout();
        grid_->setLayoutMode(QListView::Batched);
        // In a document that has become shorter, the scroll bar cuts the value to its new range.
        grid_->verticalScrollBar()->setValue(scrolled);
    }
    // Kept by index, and select() drops what is out of range: {2, 9} in a document of five pages
    // leaves {2}.
    select(keep);
    // With two or more pages still selected this changes nothing; otherwise the strip goes to the
    // page shown.
    if (compact_) follow();
}

std::vector<int> Organizer::selected() const {
    std::vector<int> pages;
    for (const QModelIndex& i : grid_->selectionModel()->selectedIndexes()) pages.push_back(i.row());
    // The selection model promises no order. Callers rely on ascending pages without duplicates,
    // as startDrag() does when it takes the first as the lowest.
    std::sort(pages.begin(), pages.end());
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    return pages;
}

// Replaces the whole selection: an empty list clears it, and indexes outside the document are
// skipped.
void Organizer::select(const std::vector<int>& pages) {
    const int n = model_->rowCount();
    QItemSelection sel;
    for (int p : pages)
        if (p >= 0 && p < n) sel.select(model_->index(p, 0), model_->index(p, 0));
    // Set round the change so that the signal does not reach selectionMoved(); otherwise selecting
    // from code would scroll the page view.
    selecting_ = true;
    grid_->selectionModel()->select(sel, QItemSelectionModel::ClearAndSelect);
    selecting_ = false;
}

void Organizer::follow() {
    // Two or more selected pages may be meant for a page operation, so scrolling the document
    // leaves them alone.
    if (!compact_ || selected().size() >= 2) return;
    EditorPDFView* view = controller_.pdfView();
    if (!view || !view->document()) return;
    const int i = view->currentPageIndex();
    if (i < 0 || i >= model_->rowCount()) return;
    // Nothing to do, and the strip is not scrolled back to a page the user has moved away from.
    if (selected() == std::vector<int>{i}) return;
    // Held until the scrolling is done, so that selectionMoved() does not send the page view to
    // the page it has just reported.
    following_ = true;
    select({i});
    selecting_ = true;
    // The arrow keys start from the current index, so it has to move along with the selection.
    grid_->selectionModel()->setCurrentIndex(model_->index(i, 0), QItemSelectionModel::NoUpdate);
    selecting_ = false;
    // EnsureVisible scrolls only as far as needed, and not at all when the page is in sight.
    grid_->scrollTo(model_->index(i, 0), QAbstractItemView::EnsureVisible);
    following_ = false;
}

void Organizer::selectionMoved() {
    if (!compact_ || following_) return;
    std::vector<int> pages = selected();
    // With several pages selected, or none, there is no single page to go to, and the page view
    // stays.
    if (pages.size() != 1) return;
    const auto& pdf = controller_.document()->pdf();
    if (!pdf || pages[0] >= pdf->pageCount()) return;
    controller_.pdfView()->goToPage(pages[0]);
}

void Organizer::doubleClicked(int page) {
    const auto& pdf = controller_.document()->pdf();
    if (!pdf || page < 0 || page >= pdf->pageCount()) return;
    // Leaving the Pages mode shows the lowest selected page: make it this one.
    select({page});
    controller_.setMode(Mode::view);
    // Goes to the page directly too, so the result does not hang on which page the mode change
    // picks.
    controller_.pdfView()->goToPage(page);
}

void Organizer::dropPages(int index) {
    std::vector<int> pages = selected();
    if (pages.empty()) return;
    // The index counts the pages as they are before the move, the moved ones included. In a
    // document of five, index 1 dropped at 3 lands in front of the old index 3, giving 0, 2, 1, 3,
    // 4.
    controller_.movePages(pages, index);
}

std::optional<QString> Organizer::refusalFor(const QStringList& files) {
    // Gives the reason to refuse the drop, or nothing when the files may go on. The first file
    // that fails refuses them all, so dropFiles() inserts either the whole list or none of it.
    if (files.isEmpty()) return QStringLiteral("Only files can be dropped here.");
    for (const QString& file : files) {
        QFileInfo info(file);
        const QString name = QStringLiteral("“") + info.fileName() + QStringLiteral("”");
        if (!info.exists()) return name + QStringLiteral(" could not be found.");
        if (info.isDir()) return name + QStringLiteral(" is a folder. Drop the files inside it to insert their pages.");
        if (!info.isFile()) return name + QStringLiteral(" is not a regular file.");
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly)) return name + QStringLiteral(" cannot be read.");
        const QByteArray head = f.read(1024);
        f.close();
        // Only files with a PDF header in their first 1024 bytes are opened as a test. Others pass
        // this check, and whether they give pages is left to the insertion.
        if (head.contains("%PDF-")) {
            PdfDoc::OpenResult opened = PdfDoc::open(file);
            switch (opened.status) {
                case PdfDoc::OpenStatus::Ok:
                    break;
                // Either status means that the file did not open without a password, and none is
                // asked for during a drop.
                case PdfDoc::OpenStatus::NeedsPassword:
                case PdfDoc::OpenStatus::WrongPassword:
                    return name + QStringLiteral(
                                      " is protected by a password. Open it and remove the password, then insert it.");
                case PdfDoc::OpenStatus::Unreadable:
                    return name + QStringLiteral(" cannot be read.");
                case PdfDoc::OpenStatus::NotPdf:
                case PdfDoc::OpenStatus::Damaged:
                    return name + QStringLiteral(" is damaged and cannot be read as a PDF.");
            }
        }
    }
    return std::nullopt;
}

void Organizer::dropFiles(const QStringList& files, int index) {
    // Checked before anything is sent, since insertFiles() makes one change per file and a bad
    // file further on would leave the earlier ones inserted.
    if (auto refusal = refusalFor(files)) {
        Alerts::error(*refusal, QStringLiteral("The pages could not be inserted"), &controller_);
        return;
    }
    controller_.insertFiles(files, index);
}

}  // namespace orvik
