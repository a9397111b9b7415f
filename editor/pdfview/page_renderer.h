// Renders pages on worker threads and keeps the images under a memory budget. Images are keyed by
// the document (its serial, so a reloaded version never shows an older one's pixels), the page,
// the page's form revision and the pixel scale. When over budget, images of other documents go
// first, then those of pages farthest from the pages in view.
#pragma once

#include <QImage>
#include <QObject>
#include <QThreadPool>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <tuple>

namespace orvik {

class PdfDoc;
class PageRecording;

struct RenderKey {
    quint64 serial = 0;
    int page = 0;
    int revision = 0;
    int scaleMilli = 0;  // pixels per point x 1000
    auto tie() const { return std::tie(serial, page, revision, scaleMilli); }
    bool operator<(const RenderKey& o) const { return tie() < o.tie(); }
    bool operator==(const RenderKey& o) const { return tie() == o.tie(); }
};

class PageRenderer : public QObject {
    Q_OBJECT
public:
    explicit PageRenderer(QObject* parent = nullptr);
    ~PageRenderer() override;

    void setBudget(qint64 bytes) { budget_ = bytes; }
    qint64 bytes() const { return bytes_; }

    // The image for exactly this key, or a null image.
    QImage image(const RenderKey& key) const;
    // Any image of this page of this document and revision, largest first (shown scaled while the
    // exact one is being made).
    QImage anyImage(quint64 serial, int page, int revision) const;

    // Starts rendering unless the image exists or is on its way.
    void request(const std::shared_ptr<PdfDoc>& doc, const RenderKey& key);
    // The pages now in view (and just around it): jobs for other pages are skipped when their turn
    // comes, and eviction keeps pages near these.
    void setWanted(quint64 serial, int firstPage, int lastPage);
    // Waits until no job is running or queued (tests, printing).
    void waitForIdle();

signals:
    void rendered(int page);

private:
    void store(const RenderKey& key, const QImage& image);
    std::shared_ptr<PageRecording> recording(const std::shared_ptr<PdfDoc>& doc, int page, int revision);

    QThreadPool pool_;
    std::map<RenderKey, QImage> images_;
    std::set<RenderKey> pending_;
    qint64 budget_ = 256ll << 20;
    qint64 bytes_ = 0;

    // Read by the workers.
    mutable std::mutex wantedMu_;
    quint64 wantedSerial_ = 0;
    int wantedFirst_ = 0, wantedLast_ = -1;

    std::mutex recordingsMu_;
    std::map<std::tuple<quint64, int, int>, std::shared_ptr<PageRecording>> recordings_;
};

}  // namespace orvik
