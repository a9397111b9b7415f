/*
 * Plays a page's video in a VideoView laid over its rectangle. play asks the engine to extract the
 * video, and the answer leads to open, which replaces the current player, places it and starts it.
 * The page and rectangle are remembered so that positionPlayer can place the player again later.
 * request_ ties an answer to the latest press, and an event filter on the overlay's window closes
 * the player when that window is hidden.
 */
#include "overlay/video_playback.h"

#include <QDir>
#include <QEvent>

#include "base/alerts.h"
#include "document/pdf_editor_document.h"
#include "pdfview/editor_pdf_view.h"
#include "pdfview/pdf_doc.h"
#include "wire/commands.h"

namespace orvik {

VideoPlayback::VideoPlayback(QWidget* overlay, EditorPDFView* view, PDFEditorDocument* doc)
    : QObject(overlay), overlay_(overlay), view_(view), doc_(doc) {}

VideoPlayback::~VideoPlayback() {
    // The player is a child of the overlay, not of this object, and would otherwise outlive it.
    closePlayer();
    if (watchedWindow_) watchedWindow_->removeEventFilter(this);
}

std::optional<Json> VideoPlayback::videoIn(const Json& annots, const PdfPoint& point) {
    if (!annots.is_array()) return std::nullopt;
    for (const Json& a : annots) {
        if (!a.is_object() || !a.contains("video")) continue;
        const std::optional<PdfRect> r = PdfRect::fromAny(member(a, "rect"));
        if (!r) continue;
        // The far edges are excluded, so neighbours do not share a point: with rectangles spanning
        // x 0 to 100 and 100 to 200, x = 100 belongs to the second.
        if (point.x >= r->minX() && point.x < r->maxX() && point.y >= r->minY() && point.y < r->maxY()) return a;
    }
    return std::nullopt;
}

void VideoPlayback::play(int page, const Json& annot) {
    if (!doc_) return;
    const Json* xref = member(annot, "xref");
    if (!xref) return;
    // After two quick presses request_ is 2, so the answer to request 1 is dropped when it
    // arrives.
    const int request = ++request_;
    const Json args{{"page", page},
                    {"xref", *xref},
                    {"out_dir", QDir(doc_->workDir()).filePath(QStringLiteral("media")).toStdString()}};
    // The answer may come after this object is gone; the guarded pointer turns null then, where a
    // captured this would dangle.
    QPointer<VideoPlayback> self(this);
    doc_->query(wire::cmd::mediaExtractVideo, args, [self, request, page, annot](const EngineResult& r) {
        if (!self || request != self->request_) return;
        if (!r.ok()) {
            if (PDFEditorDocument::handledQuietly(r.failure())) return;
            Alerts::error(r.failure().message, QStringLiteral("The video could not be played"),
                          self->overlay_ ? self->overlay_->window() : nullptr);
            return;
        }
        const Json* path = member(r.value(), "path");
        if (!path || !path->is_string()) return;
        const std::optional<PdfRect> rect = PdfRect::fromAny(member(annot, "rect"));
        if (!rect) return;
        self->open(page, *rect, str(path));
    });
}

void VideoPlayback::open(int page, const PdfRect& rect, const QString& path) {
    if (!overlay_) return;
    // Must come before the assignments below, because closePlayer clears player_ and playerRect_
    // and would discard the new player.
    closePlayer();
    auto* player = new VideoView(overlay_);
    connect(player, &VideoView::closeRequested, this, &VideoPlayback::closePlayer);
    player_ = player;
    playerRect_ = std::make_pair(page, rect);
    // The window closing stops playback.
    if (QWidget* window = overlay_->window(); window && window != watchedWindow_) {
        // The overlay can end up in another window between two videos; the old one must stop
        // reporting here.
        if (watchedWindow_) watchedWindow_->removeEventFilter(this);
        watchedWindow_ = window;
        window->installEventFilter(this);
    }
    positionPlayer();
    player->show();
    player->raise();
    player->play(path);
}

void VideoPlayback::positionPlayer() {
    if (!player_ || !playerRect_ || !view_ || !overlay_) return;
    const auto& [page, rect] = *playerRect_;
    // A remembered page may no longer exist in the current document; the player then keeps the
    // geometry it has.
    if (!view_->document() || page < 0 || page >= view_->document()->pageCount()) return;
    QRectF v =
        view_->pageToView(page, QRectF(rect.minX(), rect.minY(), rect.maxX() - rect.minX(), rect.maxY() - rect.minY()));
    // Going through global coordinates allows for an offset between the two widgets: a viewport at
    // global (110, 80) under an overlay at (100, 80) shifts the rectangle by (10, 0).
    v.translate(overlay_->mapFromGlobal(view_->viewport()->mapToGlobal(QPoint(0, 0))));
    player_->setGeometry(v.toAlignedRect());
}

void VideoPlayback::closePlayer() {
    VideoView* player = player_;
    // Cleared before the player is touched, so a nested call finds nothing to close and returns.
    player_ = nullptr;
    playerRect_.reset();
    if (!player) return;
    player->pause();
    player->hide();
    // Later: the close button that asked for this is the player's own child.
    player->deleteLater();
}

bool VideoPlayback::eventFilter(QObject* watched, QEvent* e) {
    // A closed window is hidden; a minimised one stays visible and keeps the player.
    if (watched == watchedWindow_ && e->type() == QEvent::Hide && !watchedWindow_->isVisible()) closePlayer();
    // The event is passed on, so the window still handles its own hiding.
    return QObject::eventFilter(watched, e);
}

}  // namespace orvik
