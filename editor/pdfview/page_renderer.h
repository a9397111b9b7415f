// Renders pages on worker threads and keeps the images under a memory budget. Images are keyed by
// the document (its serial, so a reloaded version never shows an older one's pixels), the page,
// the page's form revision, the pixel scale and the tile. A page whose image at a scale is small
// enough is drawn whole (tile 0, 0); a larger one only in the tiles the view asks for, plus a small
// preview of the whole page shown while tiles are on their way. When over budget, images of other
// documents go first, then those of pages farthest from the pages in view; what the view last
// asked for is never dropped, so a painted view never asks again for what it just got.
#pragma once

#include <QImage>
#include <QObject>
#include <QThreadPool>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <tuple>
#include <vector>

namespace orvik {

class PdfDoc;
class PageRecording;

struct RenderKey {
    quint64 serial = 0;
    int page = 0;
    int revision = 0;
    int scaleMilli = 0;  // pixels per point x 1000
    int tileX = 0, tileY = 0;
    auto tie() const { return std::tie(serial, page, revision, scaleMilli, tileX, tileY); }
    bool operator<(const RenderKey& o) const { return tie() < o.tie(); }
    bool operator==(const RenderKey& o) const { return tie() == o.tie(); }
};

class PageRenderer : public QObject {
    Q_OBJECT
public:
    // Edge of a tile, and the largest page edge still drawn in one piece, in pixels.
    static constexpr int kTile = 1024;
    static constexpr int kWholeEdge = 2048;

    // The pixel size of a page of `points` at `scaleMilli`.
    static QSize pagePixels(QSizeF points, int scaleMilli);
    static bool drawnWhole(QSize pixels) { return pixels.width() <= kWholeEdge && pixels.height() <= kWholeEdge; }
    // The pixels of tile (x, y) of a page of that pixel size.
    static QRect tileRect(QSize pixels, int x, int y);
    // The scale of a tiled page's preview: the whole page within one tile.
    static int previewMilli(QSizeF points);

    explicit PageRenderer(QObject* parent = nullptr);
    ~PageRenderer() override;

    void setBudget(qint64 bytes) { budget_ = bytes; }
    qint64 budget() const { return budget_; }
    qint64 bytes() const { return bytes_; }
    // Jobs started since the renderer was made (whether they drew or were skipped).
    int jobsStarted() const { return jobs_; }
    bool idle() const { return pending_.empty(); }
    // The largest image held, in pixels.
    qint64 largestImagePixels() const;

    // The image for exactly this key, or a null image.
    QImage image(const RenderKey& key) const;
    // The largest whole-page image of this page of this document and revision (shown scaled while
    // the exact one is being made).
    QImage anyImage(quint64 serial, int page, int revision) const;

    // Starts rendering unless the image exists, is on its way or could not be made.
    void request(const std::shared_ptr<PdfDoc>& doc, const RenderKey& key);
    // The pages now in view (and just around it), and the images the view asks for: whole-page jobs
    // for other pages and tile jobs for other tiles are skipped when their turn comes; eviction
    // keeps the asked-for images and pages near these.
    void setWanted(quint64 serial, int firstPage, int lastPage, std::set<RenderKey> keys = {});
    // Waits until no job is running or queued (tests, printing).
    void waitForIdle();

signals:
    void rendered(int page);

private:
    struct Entry {
        QImage image;
        bool whole = false;
    };
    void store(const RenderKey& key, const QImage& image, bool whole);
    bool wanted(const RenderKey& key, bool whole) const;
    bool wantedLocked(const RenderKey& key, bool whole) const;
    std::shared_ptr<PageRecording> recording(const std::shared_ptr<PdfDoc>& doc, int page, int revision, int* stop);

    QThreadPool pool_;
    std::map<RenderKey, Entry> images_;
    std::set<RenderKey> pending_;
    std::set<RenderKey> failed_;  // drawing failed: not tried again for this document
    qint64 budget_ = 256ll << 20;
    qint64 bytes_ = 0;
    int jobs_ = 0;

    // Read by the workers.
    mutable std::mutex wantedMu_;
    quint64 wantedSerial_ = 0;
    int wantedFirst_ = 0, wantedLast_ = -1;
    std::set<RenderKey> wantedKeys_;
    // The jobs under way, each with the stop flag of its reading and painting: set when the job's
    // page or tile is no longer wanted, or when the renderer goes.
    struct Running {
        RenderKey key;
        bool whole = true;  // a whole-page job until its recording says otherwise
        int stop = 0;
    };
    std::vector<Running*> running_;

    int stop_ = 0;  // set when the renderer goes (under wantedMu_): work in progress ends at once

    std::mutex recordingsMu_;
    std::map<std::tuple<quint64, int, int>, std::shared_ptr<PageRecording>> recordings_;
};

}  // namespace orvik
