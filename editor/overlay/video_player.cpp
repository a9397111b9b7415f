/*
 * Finds, extracts and plays a page's video in place. A press goes from playAt through findVideo to
 * play, which queries the engine; the answer opens a VideoView over the remembered page rectangle.
 * Opening closes the previous player first, and both steps report through onPlayerChanged. Answers
 * are matched against request_ so that a superseded press opens nothing, and the window holding
 * the overlay is watched so that hiding it ends playback. Poster images take a separate path
 * through Media and leave the player alone.
 */
#include "overlay/video_player.h"

#include <QDir>
#include <QEvent>

#include "base/alerts.h"
#include "document/pdf_editor_document.h"
#include "overlay/poster_frames.h"
#include "pdfview/editor_pdf_view.h"
#include "pdfview/pdf_doc.h"
#include "wire/commands.h"

namespace orvik {

VideoPlayer::VideoPlayer(QWidget* overlay, EditorPDFView* view, PDFEditorDocument* doc)
    : QObject(overlay), overlay_(overlay), view_(view), doc_(doc) {}

VideoPlayer::~VideoPlayer() {
    // With a player open this still runs onPlayerChanged, so whatever that callback captured must
    // be alive when this object is destroyed.
    closePlayer();
    if (watchedWindow_) watchedWindow_->removeEventFilter(this);
}

std::optional<Json> VideoPlayer::videoIn(const std::vector<Json>& annots, const PdfPoint& point) {
    for (const Json& a : annots) {
        if (!a.is_object() || !a.contains("video")) continue;
        const std::optional<PdfRect> r = PdfRect::fromAny(member(a, "rect"));
        // A record whose rectangle cannot be read is passed over, and the search goes on to later
        // ones.
        if (!r) continue;
        if (point.x >= r->minX() && point.x < r->maxX() && point.y >= r->minY() && point.y < r->maxY()) return a;
    }
    return std::nullopt;
}

void VideoPlayer::playAt(QPointF viewPoint) {
    if (!findVideo) return;
    // The lookup is repeated here instead of relying on an earlier videoAt, so a point with no
    // video under it does nothing.
    if (const auto found = findVideo(viewPoint)) play(found->first, found->second);
}

void VideoPlayer::poster(const QString& video, const QString& folder, std::function<void(const QString&)> done) {
    // A missing path reaches done as an empty string, which is how callers recognise failure. done
    // is called without a test, so it must hold a function.
    Media::poster(video, folder, this,
                  [done = std::move(done)](const std::optional<QString>& path) { done(path.value_or(QString())); });
}

void VideoPlayer::play(int page, const Json& annot) {
    if (!doc_) return;
    const Json* xref = member(annot, "xref");
    if (!xref) return;
    // Taken by value into the callback: if a second press raises request_ from 4 to 5, the answer
    // carrying 4 no longer matches and is ignored.
    const int request = ++request_;
    const Json args{{"page", page},
                    {"xref", *xref},
                    {"out_dir", QDir(doc_->workDir()).filePath(QStringLiteral("media")).toStdString()}};
    QPointer<VideoPlayer> self(this);
    // page and annot are copied into the callback, since the caller's record may be gone by the
    // time the engine answers.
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
        // The rectangle comes from the record as it was at the press; the answer supplies just the
        // file path.
        const std::optional<PdfRect> rect = PdfRect::fromAny(member(annot, "rect"));
        if (!rect) return;
        self->open(page, *rect, str(path));
    });
}

void VideoPlayer::open(int page, const PdfRect& rect, const QString& path) {
    if (!overlay_) return;
    // When a player is already open, replacing it calls onPlayerChanged twice: here with player()
    // null, and at the end of open with the new one.
    closePlayer();
    auto* player = new VideoView(overlay_);
    connect(player, &VideoView::closeRequested, this, &VideoPlayer::closePlayer);
    player_ = player;
    playerRect_ = std::make_pair(page, rect);
    // The window closing stops playback.
    if (QWidget* window = overlay_->window(); window && window != watchedWindow_) {
        if (watchedWindow_) watchedWindow_->removeEventFilter(this);
        watchedWindow_ = window;
        window->installEventFilter(this);
    }
    // Needs player_ and playerRect_ set, and runs before show so that the player does not first
    // appear at a default position.
    positionPlayer();
    player->show();
    player->raise();
    player->play(path);
    // Comes last so that the callback sees the new player in place, with playback already
    // requested.
    if (onPlayerChanged) onPlayerChanged();
}

void VideoPlayer::positionPlayer() {
    if (!player_ || !playerRect_ || !view_ || !overlay_) return;
    const auto& [page, rect] = *playerRect_;
    if (!view_->document() || page < 0 || page >= view_->document()->pageCount()) return;
    QRectF v =
        view_->pageToView(page, QRectF(rect.minX(), rect.minY(), rect.maxX() - rect.minX(), rect.maxY() - rect.minY()));
    // Maps the viewport's origin into the overlay, so the placement holds even when their corners
    // do not coincide.
    v.translate(overlay_->mapFromGlobal(view_->viewport()->mapToGlobal(QPoint(0, 0))));
    // Rounds outward to whole pixels, so the player covers the full rectangle: a span from 10.4 to
    // 20.2 becomes 10 to 21.
    player_->setGeometry(v.toAlignedRect());
}

void VideoPlayer::closePlayer() {
    VideoView* player = player_;
    player_ = nullptr;
    playerRect_.reset();
    if (!player) return;
    player->pause();
    player->hide();
    // Later: the close button that asked for this is the player's own child.
    player->deleteLater();
    // Reached only when a player was really open, so repeated closes notify nobody.
    if (onPlayerChanged) onPlayerChanged();
}

bool VideoPlayer::eventFilter(QObject* watched, QEvent* e) {
    // A closed window is hidden; a minimised one stays visible and keeps the player.
    if (watched == watchedWindow_ && e->type() == QEvent::Hide && !watchedWindow_->isVisible()) closePlayer();
    // Hiding is observed, not consumed; the base class's result lets the window process it as
    // usual.
    return QObject::eventFilter(watched, e);
}

}  // namespace orvik
