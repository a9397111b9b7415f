// The page organiser: the pages of the window's document as a grid of thumbnails with their
// numbers, to select pages, move them by dragging and insert files dropped from the file manager.
// Each window has two: the full grid shown in the Pages mode and the compact one-column strip of
// the sidebar's Pages tab. Both take their thumbnails from the window's ThumbnailService, never
// drawing a page on the GUI thread.
#pragma once

#include <QAbstractListModel>
#include <QListView>
#include <QPointer>
#include <QStringList>
#include <QStyledItemDelegate>
#include <functional>
#include <optional>
#include <vector>

class QMenu;
class QMimeData;

namespace orvik {

class MainWindowController;
class ThumbnailService;
class Organizer;

// The MIME type of pages dragged inside one grid: the dragged item's index as decimal text.
inline constexpr const char* kPageMimeType = "application/x-orvik-page";

// One item per page of the window's document.
class PageModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit PageModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}
    void setPageCount(int count);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    int count_ = 0;
};

// The collection view of one organiser: painting, dragging, dropping and the context menu.
class PageGrid : public QListView {
    Q_OBJECT
public:
    PageGrid(Organizer& organizer, bool compact);

    // The page menu for the sorted pages (null: no menu); filled in by the window.
    std::function<QMenu*(const std::vector<int>&)> menuFor;
    // Called when a right click changed the selection.
    std::function<void()> onSelect;

    // The insertion index (0 to the page count) for a drop at a viewport point: a drop onto an item
    // goes before it; between items, before the item that follows the point in reading order.
    int dropIndexAt(QPoint viewportPoint) const;
    // What a drag carries: the selection of this grid (the dragged item's index as the MIME data).
    QMimeData* mimeForDrag() const;
    // Move for this grid's own pages, copy for local files, nothing for anything else (pages of the
    // other grid among them).
    Qt::DropAction dropActionFor(const QMimeData* mime, const QObject* source) const;
    // A drop at a viewport point, as the drop event does; false when refused.
    bool drop(const QMimeData* mime, const QObject* source, QPoint viewportPoint);
    // The page menu the context menu would show at a viewport point (after the selection change a
    // right click makes); the caller owns it.
    QMenu* menuAt(QPoint viewportPoint);

    // The first and last item painted by the last paint (-1 before the first).
    int firstPainted = -1, lastPainted = -1;

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void startDrag(Qt::DropActions supported) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dragLeaveEvent(QDragLeaveEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    friend class Organizer;

    Organizer& organizer_;
    bool compact_;
    int dropMarker_ = -1;
};

class Organizer : public QObject {
    Q_OBJECT
public:
    // The full organiser, or the sidebar's strip of small pages.
    enum class Layout { full, strip };
    Organizer(MainWindowController& controller, ThumbnailService& thumbs, Layout layout = Layout::full,
              QObject* parent = nullptr);
    ~Organizer() override;

    bool compact() const { return compact_; }
    // The organiser's view, placed by its owner.
    PageGrid* view() const { return grid_; }
    PageGrid* grid() const { return grid_; }
    MainWindowController& controller() const { return controller_; }
    ThumbnailService& thumbs() const { return thumbs_; }

    // After a document change, or when the Pages mode is entered: the grid takes the document's
    // page count and the thumbnails of its generation; selected pages that still exist stay so.
    void reload();
    // The selected pages, ascending.
    std::vector<int> selected() const;
    // Exactly these pages become the selection (those outside the grid drop out); no scrolling,
    // no selection step.
    void select(const std::vector<int>& pages);
    // Strip: with fewer than two pages selected, selects the page view's page and scrolls to it.
    void follow();

    // An item's size: 150 x 200 in the grid; in the strip as wide as the view allows and as tall as
    // the page's shape asks.
    QSize itemSize(int page) const;
    // The strip's item size for a content width and a page's displayed size (empty: unknown).
    static QSize stripItemSize(int contentWidth, QSizeF pageSize);
    // A page's displayed size in points (a stand-in shape while its thumbnail is on its way).
    QSize itemSizeShape(int page) const;

    // Drops: the grid's selected pages moved in front of index; files inserted at index.
    void dropPages(int index);
    void dropFiles(const QStringList& files, int index);
    // Full grid: shows the page in the View mode.
    void doubleClicked(int page);

public slots:
    // The actions of the Pages mode's tools (called by name, hence slots). Those that need pages
    // take the selection and, when nothing is selected, say so and do nothing; inserting goes
    // after the last selected page, or to the end.
    void insertBlank();
    void insertFile();
    void replace();
    void rotateLeft();
    void rotateRight();
    void crop();
    void extract();
    void split();
    void duplicate();
    void deletePages();
    void trimMargins();
    void saveImages();

public:
    // The files of a drop that can be inserted; when any cannot, an explanation for the user and
    // nothing (a drop inserts all its files or none).
    static std::optional<QString> refusalFor(const QStringList& files);

private:
    void selectionMoved();
    int insertionIndex() const;
    std::optional<std::vector<int>> needSelection() const;

    MainWindowController& controller_;
    ThumbnailService& thumbs_;
    bool compact_;
    PageModel* model_;
    QPointer<PageGrid> grid_;
    bool following_ = false;
    bool selecting_ = false;
};

}  // namespace orvik
