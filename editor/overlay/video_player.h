// Videos on the page played in place: a press on a video comment asks the engine to copy the
// video out of the PDF, and a VideoView is laid over the comment's rectangle, kept there while the
// view scrolls and zooms, and closed on request, on a mode switch and when the window closes. At
// most one player at a time. GUI thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <optional>

#include "base/values.h"
#include "overlay/overlay.h"
#include "overlay/video_view.h"

namespace orvik {

class EditorPDFView;
class PDFEditorDocument;

class VideoPlayer : public QObject, public VideoPlayback {
    Q_OBJECT
public:
    // The player is a child of overlay, which covers view's viewport; the video is asked of doc.
    VideoPlayer(QWidget* overlay, EditorPDFView* view, PDFEditorDocument* doc);
    ~VideoPlayer() override;

    // The video comment under a view point: its page and record, from the annotation layers
    // already loaded (set by the overlay; nothing is found without it).
    std::function<std::optional<std::pair<int, Json>>(QPointF viewPoint)> findVideo;

    // VideoPlayback.
    bool videoAt(QPointF viewPoint) const override { return findVideo && findVideo(viewPoint).has_value(); }
    void playAt(QPointF viewPoint) override;
    void position() override { positionPlayer(); }
    void close() override { closePlayer(); }
    // Decodes on a worker thread; done runs on the GUI thread once the file is written (or not).
    void poster(const QString& video, const QString& folder, std::function<void(const QString&)> done) override;

    // The first record of a page's annotation list that has the key "video" and whose
    // four-number "rect" holds point (page space).
    static std::optional<Json> videoIn(const std::vector<Json>& annots, const PdfPoint& point);
    // Told after a player opened or closed.
    std::function<void()> onPlayerChanged;

    // Asks the engine for the video of annot on page and opens the player when it answers; a
    // record without "xref" sends nothing. A later press supersedes an earlier one still waiting.
    void play(int page, const Json& annot);
    // Puts the player over its page rectangle again.
    void positionPlayer();
    // Stops and removes the player; safe when none is open.
    void closePlayer();

    VideoView* player() const { return player_; }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void open(int page, const PdfRect& rect, const QString& path);

    QPointer<QWidget> overlay_;
    QPointer<EditorPDFView> view_;
    QPointer<PDFEditorDocument> doc_;
    QPointer<VideoView> player_;
    std::optional<std::pair<int, PdfRect>> playerRect_;
    QPointer<QWidget> watchedWindow_;
    int request_ = 0;  // the press whose answer may still open a player
};

}  // namespace orvik
