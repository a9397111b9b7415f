// The editing layer over the page view: a transparent child of the view's viewport that draws
// the marks of the current mode, picks, selects, moves, resizes, deletes and creates items, and
// offers a context menu. What it does not take (reading, text selection, links, form filling,
// scrolling) it declines, and the page view underneath handles it.
//
// Two coordinate spaces: view space is the overlay's own (the viewport's, y down); page space is
// the wire's PDF user space of one page (points, y up), always paired with a 0-based page index.
#pragma once

#include <QElapsedTimer>
#include <QFont>
#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "base/json.h"
#include "base/values.h"
#include "model/mode.h"
#include "model/selection.h"
#include "model/tool.h"
#include "window/page_overlay.h"
#include "wire/commands.h"

class QMenu;

namespace orvik {

class MainWindowController;
class PDFEditorDocument;
class Inspector;
class EditorPDFView;

// The eight resize handles of a selection, named as they appear on screen.
enum class Handle { bl = 0, b = 1, br = 2, r = 3, tr = 4, t = 5, tl = 6, l = 7 };

// One page's item layers; an absent layer is not loaded yet, an empty one has no items.
struct PageData {
    std::optional<std::vector<Json>> paragraphs, objects, annots, links, fields;
    std::optional<std::vector<Json>>* layer(const QString& name);
};

// A layer's records, none while it is not loaded (a reference: no copy is made).
const std::vector<Json>& itemsOf(const std::optional<std::vector<Json>>& layer);

// The in-place text editor, supplied beside the overlay (a child widget of it).
class InlineTextEditing {
public:
    virtual ~InlineTextEditing() = default;
    virtual bool isOpen() const = 0;
    // Sends what was typed (runs the pending commit) and closes.
    virtual void commit() = 0;
    virtual void open(int page, const PdfRect& rect, const QString& text, const QFont& font, const QColor& color,
                      bool rtl, const QString& align, std::function<void(const QString&)> onCommit) = 0;
    virtual void editParagraph() = 0;
    // Replaces the open editor's text; nothing when none is open.
    virtual void setText(const QString& text) = 0;
    virtual Json changedStyle(const Json& paragraph) = 0;
    // Keeps the editor over its page rectangle after the view moved.
    virtual void position() = 0;
};

// Video comments: playing one, and the poster frame of a new video.
class VideoPlayback {
public:
    virtual ~VideoPlayback() = default;
    // Whether a video comment lies under a view point (the View mode hands such presses to the overlay).
    virtual bool videoAt(QPointF viewPoint) const = 0;
    virtual void playAt(QPointF viewPoint) = 0;
    virtual void position() = 0;
    virtual void close() = 0;
    // Makes a poster image for a video file in folder without holding up the GUI thread; done runs
    // later on the GUI thread with its path, or with an empty path when none could be made.
    virtual void poster(const QString& video, const QString& folder, std::function<void(const QString&)> done) = 0;
};

namespace overlay_geometry {
// The eight 7 x 7 handle squares round a view rectangle (grown by 2 first), in Handle order.
std::vector<std::pair<Handle, QRectF>> handles(const QRectF& rect);
// The rectangle r after dragging handle h by delta (view space, y down): the handle's edges move,
// an edge dragged past the opposite one flips the rectangle, no side gets under 4; with
// keepProportions a corner scales r keeping the opposite corner in place.
QRectF resized(const QRectF& r, Handle h, QPointF delta, bool keepProportions);
// r with positive width and height.
QRectF normalized(const QRectF& r);
// r moved (not resized) by the least amount that puts it inside bounds, along each axis where it
// fits; along an axis where it does not fit it stays where it is.
PdfRect keptInside(const PdfRect& r, const PdfRect& bounds);
}  // namespace overlay_geometry

// What an edit sent from the overlay does besides the change itself.
struct OverlaySendOptions {
    // Where the edited item lies afterwards: it is selected again there once the edit is done.
    std::optional<PdfRect> reselectAt;
    // The edit names a paragraph as listed: when the page's text changed meanwhile, the text is
    // read again and the user told so.
    bool paragraph = false;
};

class Overlay : public QWidget, public PageOverlay {
    Q_OBJECT
public:
    // Makes the overlay of a window, inside its page view's viewport, and attaches it.
    explicit Overlay(MainWindowController* controller);
    ~Overlay() override;

    // Every window opened from now on gets an overlay.
    static void install();

    MainWindowController* controller() const { return controller_; }
    PDFEditorDocument* doc() const;
    Inspector* insp() const;
    EditorPDFView* pdfView() const;
    Mode mode() const;
    Tool tool() const;

    // PageOverlay.
    bool isEditingText() const override;
    void commitEditor() override;
    Json changedStyle(const Json& paragraph) override;
    void editParagraph() override;
    // Replaces the text of the open in-place editor; nothing when none is open.
    void setEditorText(const QString& text);
    void startCrop(int page, const std::vector<Json>& objects) override;
    void select(const std::optional<Selection>& selection) override;
    void reselect(int page, const PdfRect& rect) override;
    void deleteSelection() override;
    void modeChanged() override;

    // The seams the in-place editor and the video player plug into (not owned).
    void setTextEditing(InlineTextEditing* editing) { editing_ = editing; }
    void setVideoPlayback(VideoPlayback* video) { video_ = video; }

    // Page layers.
    PageData& pageData(int page);
    // Makes sure a layer of a page is loaded or on its way; returns at once.
    void need(const QString& layer, int page);
    // Drops every cached layer and pending request and adopts the document's generation.
    void invalidate();
    // The layers were changed from outside (their marks are drawn again).
    void layersChanged();
    // Drops one page's layer so that it is read again (a reply named an item that changed).
    void reloadLayer(const QString& layer, int page);
    // The layers a mode works with, in order.
    static QStringList layersOf(Mode m);
    // How long a page must stay in view before its layers are asked for.
    int settleMs = 120;

    // Conversions; nothing without a document or such a page.
    std::optional<QRectF> toView(const PdfRect& rect, int page) const;
    struct PagePoint {
        int index;
        PdfPoint point;
    };
    std::optional<PagePoint> toPage(QPointF viewPoint, bool nearest) const;
    std::optional<PdfPoint> pagePoint(QPointF viewPoint, int page) const;
    std::optional<PdfRect> toPageRect(const QRectF& viewRect, int page) const;

    // Picking and rules.
    std::optional<Selection> pick(QPointF viewPoint) const;
    // The item of the mode's layers on the page whose rectangle has the most in common with rect
    // (at least a third of the two together); the loaded layers only.
    std::optional<Selection> bestMatch(int page, const PdfRect& rect) const;
    static bool resizable(const Selection& s);
    static bool movable(const Selection& s);
    std::optional<QRectF> hoverRect() const;

    // Edits of the current selection.
    void moveSelection(double dx, double dy);
    // Creates an item with the current tool from a press at `from` to a release at `to` (view space).
    void create(QPointF from, QPointF to, int page);
    static Json slim(const Json& object);
    static Json linkTarget(const Json& link);

    // The context menu for a view point (may change the selection); nullptr for none. Caller owns.
    QMenu* menuFor(QPointF viewPoint);

    void viewMoved();
    // Lets the mouse through to the page view in the modes where the overlay takes nothing (call
    // after the editor or the player opened or closed).
    void updateRouting();

    // Every edit the overlay sends passes here first (tests watch what is sent).
    std::function<void(const QString& command, const Json& args, const QString& label)> onSend;
    // True while a mouse gesture is in progress.
    bool dragging() const { return drag_.kind != DragKind::none; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    bool event(QEvent* e) override;

private:
    enum class DragKind { none, move, resize, create, pen };
    struct Drag {
        DragKind kind = DragKind::none;
        Handle handle = Handle::bl;
        int page = -1;
        // The press, kept in page space so that scrolling during the drag does not move it.
        PdfPoint startPage;
        QPointF now;
        Qt::KeyboardModifiers mods;
    };
    struct Hover {
        int page;
        PdfRect rect;
    };
    struct CropTarget {
        int page;
        std::vector<Json> items;
        Tool tool;
    };

    bool takesPress(QPointF p) const;
    void press(QPointF p, bool doubleClick, Qt::KeyboardModifiers mods);
    void release(QPointF p, Qt::KeyboardModifiers mods);
    void deselect();
    void updateCursor();
    void send(const wire::Command& cmd, const Json& args, const QString& label, int page,
              OverlaySendOptions options = {});
    // Puts a comment, field or link at a new rectangle (verb "Move" or "Resize" names the edit);
    // nothing for a record without the key the engine finds it by.
    void place(const Selection& sel, const PdfRect& to, const QString& verb);
    std::optional<QPointF> dragStartView() const;
    std::optional<QRectF> previewRect(const QRectF& v) const;
    void fetchVisible();
    void drawMarks(QPainter& painter, int page);
    void reselectAttempt(int page, PdfRect rect, int attempt, int version);
    // Arrow-key moves pressed while an edit runs are added up here and sent as one move once the
    // edit is done and its item selected again.
    void queueNudge(double dx, double dy);
    void sendQueuedNudge();
    // A layer request failed: asked again a little later, a few times per version.
    void retryLayer(const QString& layer, int page, const QString& key);

    MainWindowController* controller_;
    QPointer<EditorPDFView> view_;
    std::map<int, PageData> cache_;
    int cacheGeneration_ = -1;
    // Layer requests under way: key -> the request's token (a stale reply frees only its own key).
    std::map<QString, quint64> loading_;
    // Layers asked for in this generation (each at most once).
    std::set<QString> asked_;
    // Failed layer requests of this generation, by key: how many times each failed.
    std::map<QString, int> failures_;
    std::optional<PdfPoint> queuedNudge_;
    bool reselecting_ = false;  // an edited item is being selected again
    quint64 nextToken_ = 1;
    // When each visible page came into view (its layers are asked for once it has settled).
    std::map<int, qint64> seenSince_;
    QElapsedTimer clock_;
    QTimer settleTimer_;
    std::optional<Hover> hover_;
    Drag drag_;
    std::vector<PdfPoint> penPoints_;
    std::optional<CropTarget> cropTarget_;
    bool declined_ = false;  // the press of this gesture went to the page view
    // The page marks as last drawn, kept while nothing they depend on changes (a drag only
    // redraws the selection over them).
    struct MarksKey {
        int generation = -1;
        Mode mode = Mode::view;
        QPoint scroll;
        double scale = 0;
        QSize size;
        quint64 version = 0;
        std::vector<int> pages;
        QRectF firstPage;
        bool operator==(const MarksKey&) const = default;
    };
    MarksKey marksKey_;
    QImage marks_;
    quint64 marksVersion_ = 1;
    InlineTextEditing* editing_ = nullptr;
    VideoPlayback* video_ = nullptr;
};

}  // namespace orvik
