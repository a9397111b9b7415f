// The overlay's frame: where it sits, its page layers and their fetching, the conversions between
// view and page space, which presses it takes, and the window's notifications.
#include "overlay/overlay.h"

#include <QApplication>
#include <QEvent>
#include <QScrollBar>

#include "document/pdf_editor_document.h"
#include "model/inspector.h"
#include "overlay/text_editing.h"
#include "overlay/video_player.h"
#include "pdfview/editor_pdf_view.h"
#include "window/main_window_controller.h"

namespace orvik {

// Gives callers the slot itself, so they can test, fill or reset it in place. A name that matches
// none of the four ends up at fields, so the pointer is never null and the name has to be one from
// kLayers; need() checks that before it calls here.
std::optional<std::vector<Json>>* PageData::layer(const QString& name) {
    if (name == QLatin1String("paragraphs")) return &paragraphs;
    if (name == QLatin1String("objects")) return &objects;
    if (name == QLatin1String("annots")) return &annots;
    if (name == QLatin1String("links")) return &links;
    return &fields;
}

// The static empty vector makes the reference valid for a layer that is not loaded. A reference
// into a loaded layer lasts only until that layer is reset or the cache is cleared.
const std::vector<Json>& itemsOf(const std::optional<std::vector<Json>>& layer) {
    static const std::vector<Json> none;
    return layer ? *layer : none;
}

namespace {

// Ties a layer's name to the engine command that lists it and to the key of the array in the
// reply.
struct LayerCommand {
    const char* layer;
    const wire::Command* cmd;
    const char* key;
};

// A new layer needs a row here, a member in PageData and a branch in PageData::layer, or need()
// ignores it or its records land in fields.
const LayerCommand kLayers[] = {
    {"paragraphs", &wire::cmd::textParagraphs, "paragraphs"},
    {"objects", &wire::cmd::objectsList, "objects"},
    {"annots", &wire::cmd::annotsList, "annots"},
    {"links", &wire::cmd::linksList, "links"},
    {"fields", &wire::cmd::formsList, "fields"},
};

// Null for an unknown name, which need() takes as nothing to do.
const LayerCommand* layerCommand(const QString& layer) {
    for (const LayerCommand& l : kLayers)
        if (layer == QLatin1String(l.layer)) return &l;
    return nullptr;
}

}  // namespace

// Being a child of the viewport at its full size makes overlay coordinates equal to view
// coordinates, which the conversions below rely on.
Overlay::Overlay(MainWindowController* controller)
    : QWidget(controller->pdfView()->viewport()), controller_(controller), view_(controller->pdfView()) {
    setObjectName("overlay");
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    // Hovering needs move events while no button is held.
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    clock_.start();
    // fetchVisible arms this timer for the page closest to settling; when it fires it only asks
    // for a repaint.
    settleTimer_.setSingleShot(true);
    connect(&settleTimer_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    QWidget* vp = view_->viewport();
    setGeometry(vp->rect());
    // Lets eventFilter see the viewport's resizes and follow them.
    vp->installEventFilter(this);
    connect(controller, &MainWindowController::viewMoved, this, &Overlay::viewMoved);
    connect(controller, &MainWindowController::reloaded, this, &Overlay::invalidate);
    connect(insp(), &Inspector::changed, this, [this](Inspector::Field f) {
        if (f == Inspector::Field::tool || f == Inspector::Field::mode) {
            // Only the select tool hovers; with another the mouse may no longer reach the overlay
            // to take the outline away.
            if (tool() != Tool::select) hover_.reset();
            updateCursor();
            update();
        } else if (f == Inspector::Field::selection) {
            update();
        }
    });
    // Starts from the document's current generation, so the first pageData call has no reason to
    // clear the maps.
    cacheGeneration_ = doc()->generation();
    // The in-place text editor and the video player live beside the overlay, as its children.
    auto* editing = new TextEditing(this, view_, insp(), doc());
    editing->onEditingChanged = [this](bool on) {
        controller_->editingChanged(on);
        updateRouting();
    };
    editing->onReselect = [this](int page, const PdfRect& rect) { reselect(page, rect); };
    editing->onStale = [this](int page) { reloadLayer(QStringLiteral("paragraphs"), page); };
    setTextEditing(editing);
    auto* player = new VideoPlayer(this, view_, doc());
    // Looks only at layers already cached and never starts a request. The count() test keeps a
    // mere lookup from adding an empty page entry.
    player->findVideo = [this](QPointF p) -> std::optional<std::pair<int, Json>> {
        const auto at = toPage(p, false);
        if (!at || !cache_.count(at->index)) return std::nullopt;
        const auto video = VideoPlayer::videoIn(itemsOf(cache_.at(at->index).annots), at->point);
        if (!video) return std::nullopt;
        return std::make_pair(at->index, *video);
    };
    player->onPlayerChanged = [this] { updateRouting(); };
    setVideoPlayback(player);
    // Attached after both helpers are set, so calls that come through the controller find them in
    // place.
    controller->setOverlay(this);
    updateCursor();
    show();
    raise();
}

Overlay::~Overlay() = default;

void Overlay::install() {
    // The factory's result is owned through Qt's parent link: the viewport deletes the overlay
    // with itself.
    MainWindowController::setOverlayFactory([](MainWindowController* w) -> PageOverlay* { return new Overlay(w); });
}

PDFEditorDocument* Overlay::doc() const {
    return controller_->document();
}
Inspector* Overlay::insp() const {
    return controller_->inspector();
}
// Null once the page view has been destroyed, since view_ is a QPointer.
EditorPDFView* Overlay::pdfView() const {
    return view_.data();
}
Mode Overlay::mode() const {
    return insp()->mode();
}
Tool Overlay::tool() const {
    return insp()->tool();
}

bool Overlay::event(QEvent* e) {
    // Pinches zoom the page view (the overlay covers its viewport, at the same coordinates).
    if (e->type() == QEvent::NativeGesture && view_) return QCoreApplication::sendEvent(view_->viewport(), e);
    return QWidget::event(e);
}

// Only watches: the resize goes on to the viewport as usual.
bool Overlay::eventFilter(QObject* watched, QEvent* e) {
    if (view_ && watched == view_->viewport() && e->type() == QEvent::Resize) setGeometry(view_->viewport()->rect());
    return QWidget::eventFilter(watched, e);
}

// ---- Page layers ----

QStringList Overlay::layersOf(Mode m) {
    // The order given is the order fetchVisible requests them in. Pages mode works with no layer,
    // so it gets an empty list.
    switch (m) {
        case Mode::view:
        case Mode::comment:
            return {QStringLiteral("annots")};
        case Mode::edit:
            return {QStringLiteral("paragraphs"), QStringLiteral("objects")};
        case Mode::forms:
            return {QStringLiteral("fields")};
        case Mode::links:
            return {QStringLiteral("links")};
        case Mode::pages:
            break;
    }
    return {};
}

// Every access checks the generation first, so layers of an earlier document state are dropped
// before they can be read. A page not seen before gets an entry with all its layers absent. The
// reference dies when the cache is next cleared.
PageData& Overlay::pageData(int page) {
    if (doc()->generation() != cacheGeneration_) {
        cache_.clear();
        loading_.clear();
        asked_.clear();
        cacheGeneration_ = doc()->generation();
    }
    return cache_[page];
}

void Overlay::need(const QString& layer, int page) {
    const LayerCommand* lc = layerCommand(layer);
    if (!lc || page < 0 || page >= doc()->pageCount()) return;
    // Fetched before the test below, because pageData may clear loading_ and asked_ for a new
    // generation.
    PageData& d = pageData(page);
    const QString key = layer + QLatin1Char(':') + QString::number(page);
    // One request per layer, page and generation; a failed one is asked again a few times, further
    // and further apart (retryLayer), so a passing failure heals while a failing engine is not
    // asked over and over.
    if (d.layer(layer)->has_value() || loading_.count(key) || asked_.count(key)) return;
    // The token tells two requests with one key apart. If reloadLayer drops request 5 and sends
    // request 6, the late reply to 5 finds 6 in loading_ and leaves that entry alone.
    const quint64 token = nextToken_++;
    loading_[key] = token;
    asked_.insert(key);
    const int g = doc()->generation();
    // The reply may come after the overlay is gone.
    QPointer<Overlay> self(this);
    const QString name = layer;
    const char* replyKey = lc->key;
    doc()->query(*lc->cmd, {{"page", page}}, [self, key, token, g, page, name, replyKey](const EngineResult& r) {
        if (!self) return;
        auto it = self->loading_.find(key);
        if (it != self->loading_.end() && it->second == token) self->loading_.erase(it);
        // A reply asked for in an earlier generation describes pages that have changed since, so
        // neither its records nor its failure count.
        if (self->doc()->generation() != g || self->cacheGeneration_ != g) return;
        // The key stays in asked_ until the retry timer frees it, so repaints in between do not
        // send the request again.
        if (!r.ok()) return self->retryLayer(name, page, key);
        std::vector<Json> records;
        const Json* list = member(r.value(), replyKey);
        // All or nothing: a missing list, a non-array or a single element that is not an object
        // leaves records empty. The layer then still counts as loaded and is not requested again.
        bool allObjects = list && list->is_array();
        if (allObjects)
            for (const Json& v : *list) allObjects = allObjects && v.is_object();
        if (allObjects) records.assign(list->begin(), list->end());
        *self->pageData(page).layer(name) = std::move(records);
        self->layersChanged();
    });
}

void Overlay::retryLayer(const QString& layer, int page, const QString& key) {
    // Failures 1 to 4 wait 250, 500, 1000 and 2000 ms. The fifth schedules nothing and leaves the
    // key in asked_, so need() stays quiet until something clears it.
    const int failed = ++failures_[key];
    if (failed > 4) return;
    const int g = cacheGeneration_;
    QPointer<Overlay> self(this);
    QTimer::singleShot(250 << (failed - 1), this, [self, layer, page, key, g] {
        if (!self || self->cacheGeneration_ != g || self->doc()->generation() != g) return;
        // Freed even when the mode no longer uses the layer, so that coming back to that mode can
        // ask for it. It has to precede need(), which returns early for a key in asked_.
        self->asked_.erase(key);
        if (layersOf(self->mode()).contains(layer)) self->need(layer, page);
    });
}

void Overlay::invalidate() {
    // The hovered item belongs to the layers being dropped (it may have moved or gone).
    hover_.reset();
    cache_.clear();
    // nextToken_ is not reset here, so a reply still on its way cannot match a request made later.
    loading_.clear();
    asked_.clear();
    // Gives each layer its full number of retries again.
    failures_.clear();
    cacheGeneration_ = doc()->generation();
    layersChanged();
}

void Overlay::layersChanged() {
    // The version is part of MarksKey, so the raised number makes the kept marks image out of
    // date.
    ++marksVersion_;
    update();
}

void Overlay::reloadLayer(const QString& layer, int page) {
    PageData& d = pageData(page);
    d.layer(layer)->reset();
    ++marksVersion_;
    const QString key = layer + QLatin1Char(':') + QString::number(page);
    // With either entry left in place, need() would take the layer as already requested and
    // return.
    loading_.erase(key);
    asked_.erase(key);
    need(layer, page);
}

void Overlay::fetchVisible() {
    if (!view_ || !doc()->pdf()) return;
    QStringList layers = layersOf(mode());
    // The View mode needs the comments only to find videos.
    if (mode() == Mode::view && !video_) layers.clear();
    // Pages already in view keep their first time and new ones start at now. Since only visible
    // pages are copied into seen, a page that leaves and returns has to settle afresh.
    const qint64 now = clock_.elapsed();
    std::map<int, qint64> seen;
    qint64 wait = -1;
    for (int page : view_->visiblePages()) {
        auto it = seenSince_.find(page);
        const qint64 since = it == seenSince_.end() ? now : it->second;
        seen[page] = since;
        // The time is recorded even when nothing is to be fetched, so a page that has settled is
        // requested without delay after a change of mode.
        if (layers.isEmpty()) continue;
        // A page only scrolled past is never asked for: it must stay in view a moment.
        if (now - since < settleMs) {
            // With settleMs at 120 and a page first seen 50 ms ago, 70 ms are left. The shortest
            // such remainder among the pages becomes the wait.
            const qint64 left = settleMs - (now - since);
            if (wait < 0 || left < wait) wait = left;
            continue;
        }
        for (const QString& layer : layers) need(layer, page);
    }
    seenSince_ = std::move(seen);
    // The extra millisecond puts the wake-up past the limit, 71 ms in that example. A timer
    // already running is left alone, so steady repainting cannot keep pushing it back.
    if (wait >= 0 && !settleTimer_.isActive()) settleTimer_.start(int(wait) + 1);
}

// ---- Conversions ----

std::optional<QRectF> Overlay::toView(const PdfRect& rect, int page) const {
    if (!view_ || !doc()->pdf() || page < 0 || page >= doc()->pdf()->pageCount()) return std::nullopt;
    if (rect.isNull()) return std::nullopt;
    // Here y is the lower edge in page space, where y grows upward. Turning the axis over can swap
    // top and bottom, hence the normalizing of the result.
    const QRectF wire(rect.minX(), rect.minY(), rect.maxX() - rect.minX(), rect.maxY() - rect.minY());
    return overlay_geometry::normalized(view_->pageToView(page, wire));
}

std::optional<Overlay::PagePoint> Overlay::toPage(QPointF p, bool nearest) const {
    if (!view_ || !doc()->pdf()) return std::nullopt;
    const int page = view_->pageAt(p, nearest);
    if (page < 0) return std::nullopt;
    const QPointF q = view_->viewToPage(page, p);
    return PagePoint{page, {q.x(), q.y()}};
}

// Unlike toPage, this does no hit test: the caller names the page, and the point may lie outside
// it. Both ends of a drag can thus be measured on one page.
std::optional<PdfPoint> Overlay::pagePoint(QPointF p, int page) const {
    if (!view_ || !doc()->pdf() || page < 0 || page >= doc()->pdf()->pageCount()) return std::nullopt;
    const QPointF q = view_->viewToPage(page, p);
    return PdfPoint{q.x(), q.y()};
}

std::optional<PdfRect> Overlay::toPageRect(const QRectF& v, int page) const {
    if (!view_ || !doc()->pdf() || page < 0 || page >= doc()->pdf()->pageCount()) return std::nullopt;
    // Normalized twice: first because a drag may run up or left, then because the change of y
    // direction can swap the edges again.
    const QRectF w = overlay_geometry::normalized(view_->viewToPage(page, overlay_geometry::normalized(v)));
    return PdfRect{w.x(), w.y(), w.width(), w.height()};
}

// ---- Notifications ----

void Overlay::viewMoved() {
    // The overlay is fitted first, then its children are placed within it.
    if (view_) setGeometry(view_->viewport()->rect());
    if (editing_) editing_->position();
    if (video_) video_->position();
    update();
}

void Overlay::modeChanged() {
    // Leaving a mode sends text still being typed rather than dropping it.
    if (editing_ && editing_->isOpen()) editing_->commit();
    if (video_) video_->close();
    hover_.reset();
    // A gesture begun in the old mode must not be finished in the new one, so the drag, the pen
    // points and the declined flag all go.
    drag_ = Drag{};
    penPoints_.clear();
    declined_ = false;
    invalidate();
    updateCursor();
}

bool Overlay::isEditingText() const {
    return editing_ && editing_->isOpen();
}

void Overlay::commitEditor() {
    if (editing_ && editing_->isOpen()) editing_->commit();
}

Json Overlay::changedStyle(const Json& paragraph) {
    return editing_ ? editing_->changedStyle(paragraph) : Json::object();
}

void Overlay::editParagraph() {
    if (editing_) editing_->editParagraph();
}

void Overlay::setEditorText(const QString& text) {
    if (editing_) editing_->setText(text);
}

void Overlay::startCrop(int page, const std::vector<Json>& objects) {
    // tool() is read before the switch to crop below; create() uses the stored value to give the
    // user back the earlier tool.
    cropTarget_ = CropTarget{page, objects, tool()};
    insp()->setTool(Tool::crop);
    updateCursor();
}

// Which presses the overlay takes; the rest go to the page view.
bool Overlay::takesPress(QPointF p) const {
    if (!rect().contains(p.toPoint())) return false;
    // Crop comes before the mode test, so it takes presses in every mode, Pages included.
    if (tool() == Tool::crop) return true;
    switch (mode()) {
        case Mode::pages:
            return false;
        case Mode::comment:
            return !isMarkup(tool());
        case Mode::view:
            return video_ && video_->videoAt(p);
        default:
            return true;
    }
}

// The coarse counterpart of takesPress, for the widget as a whole. View mode counts as taking
// something whenever a player exists, because whether a video lies there depends on the point. An
// open editor keeps the mouse on, since the attribute would cut off child widgets too.
void Overlay::updateRouting() {
    const bool takesSome =
        tool() == Tool::crop || isEditingText() ||
        (mode() == Mode::view ? video_ != nullptr
                              : mode() != Mode::pages && !(mode() == Mode::comment && isMarkup(tool())));
    // Where it takes nothing, the mouse goes straight to the page view underneath.
    setAttribute(Qt::WA_TransparentForMouseEvents, !takesSome);
}

void Overlay::updateCursor() {
    // Routing depends on the same tool and mode as the cursor, so each cursor update refreshes it
    // as well.
    updateRouting();
    const bool editing = tool() == Tool::crop || (mode() != Mode::view && mode() != Mode::pages &&
                                                  !(mode() == Mode::comment && isMarkup(tool())));
    // Where the page view handles the mouse, its own cursor (I-beam, hand) shows through.
    if (!editing) {
        unsetCursor();
    } else if (tool() == Tool::crop || tool() != Tool::select) {
        setCursor(Qt::CrossCursor);
    } else {
        setCursor(Qt::ArrowCursor);
    }
}

}  // namespace orvik
