#include "pdfview/page_renderer.h"

#include <QThread>
#include <algorithm>
#include <cmath>
#include <limits>

#include "pdfcore/run_limits.h"
#include "pdfview/pdf_doc.h"

namespace orvik {
namespace {
constexpr size_t kMaxRecordings = 24;  // display lists kept for re-rendering at a new zoom
}

PageRenderer::PageRenderer(QObject* parent) : QObject(parent) {
    pool_.setMaxThreadCount(std::clamp(QThread::idealThreadCount() - 1, 1, 3));
}

PageRenderer::~PageRenderer() {
    {
        std::lock_guard lock(wantedMu_);
        pdfcore::setStop(&stop_);
        for (Running* job : running_) pdfcore::setStop(&job->stop);
    }
    pool_.clear();
    pool_.waitForDone();
}

QSize PageRenderer::pagePixels(QSizeF points, int scaleMilli) {
    // Rounded as the page view rounds a page's size, so that a page is painted pixel for pixel: an
    // image one pixel wider than its place was squeezed into it by dropping a column, and with it
    // the thin strokes of whole letters.
    auto edge = [&](double pts) { return std::max(1, int(std::lround(pts * scaleMilli / 1000.0))); };
    return QSize(edge(points.width()), edge(points.height()));
}

QRect PageRenderer::tileRect(QSize pixels, int x, int y) {
    return QRect(x * kTile, y * kTile, kTile, kTile).intersected(QRect(QPoint(0, 0), pixels));
}

int PageRenderer::previewMilli(QSizeF points) {
    double edge = std::max({points.width(), points.height(), 1.0});
    return std::max(1, int(std::floor(kTile * 1000.0 / edge)));
}

qint64 PageRenderer::largestImagePixels() const {
    qint64 most = 0;
    for (const auto& [key, entry] : images_) most = std::max(most, qint64(entry.image.width()) * entry.image.height());
    return most;
}

QImage PageRenderer::image(const RenderKey& key) const {
    auto it = images_.find(key);
    return it == images_.end() ? QImage() : it->second.image;
}

QImage PageRenderer::anyImage(quint64 serial, int page, int revision) const {
    auto it = images_.lower_bound(RenderKey{serial, page, revision, 0});
    QImage best;
    for (;
         it != images_.end() && it->first.serial == serial && it->first.page == page && it->first.revision == revision;
         ++it)
        if (it->second.whole && (best.isNull() || it->second.image.width() > best.width())) best = it->second.image;
    return best;
}

void PageRenderer::setWanted(quint64 serial, int firstPage, int lastPage, std::set<RenderKey> keys) {
    if (serial != wantedSerial_) std::erase_if(failed_, [serial](const RenderKey& k) { return k.serial != serial; });
    std::lock_guard lock(wantedMu_);
    wantedSerial_ = serial;
    wantedFirst_ = firstPage;
    wantedLast_ = lastPage;
    wantedKeys_ = std::move(keys);
    // Readings and paintings of what the view no longer asks for end now, so the workers turn to
    // what it does ask for.
    for (Running* job : running_)
        if (!wantedLocked(job->key, job->whole) || (!wantedKeys_.empty() && !wantedKeys_.count(job->key)))
            pdfcore::setStop(&job->stop);
}

bool PageRenderer::wanted(const RenderKey& key, bool whole) const {
    std::lock_guard lock(wantedMu_);
    return wantedLocked(key, whole);
}

bool PageRenderer::wantedLocked(const RenderKey& key, bool whole) const {
    if (key.serial != wantedSerial_) return false;
    if (wantedKeys_.count(key)) return true;
    return whole && key.page >= wantedFirst_ && key.page <= wantedLast_;
}

std::shared_ptr<PageRecording> PageRenderer::recording(const std::shared_ptr<PdfDoc>& doc, int page, int revision,
                                                       int* stop) {
    auto id = std::make_tuple(doc->serial(), page, revision);
    {
        std::lock_guard lock(recordingsMu_);
        auto it = recordings_.find(id);
        if (it != recordings_.end()) return it->second;
    }
    std::shared_ptr<PageRecording> rec = doc->recordAside(page, stop);
    if (!rec) return nullptr;
    std::lock_guard lock(recordingsMu_);
    // Recordings of other documents and of old revisions are useless; beyond that keep the newest.
    for (auto it = recordings_.begin(); it != recordings_.end();) {
        bool stale = std::get<0>(it->first) != doc->serial() ||
                     (std::get<1>(it->first) == page && std::get<2>(it->first) != revision);
        it = stale ? recordings_.erase(it) : std::next(it);
    }
    if (recordings_.size() >= kMaxRecordings) {
        auto far = std::max_element(recordings_.begin(), recordings_.end(), [&](const auto& a, const auto& b) {
            return std::abs(std::get<1>(a.first) - page) < std::abs(std::get<1>(b.first) - page);
        });
        recordings_.erase(far);
    }
    recordings_[id] = rec;
    return rec;
}

void PageRenderer::request(const std::shared_ptr<PdfDoc>& doc, const RenderKey& key) {
    if (!doc || images_.count(key) || pending_.count(key) || failed_.count(key)) return;
    pending_.insert(key);
    ++jobs_;
    pool_.start([this, doc, key] {
        // The destructor waits for every job, so `this` outlives the queued calls' posting; Qt drops
        // a call when the renderer is gone by the time it would run.
        auto skip = [this, key](bool whole) {
            QMetaObject::invokeMethod(
                this,
                [this, key, whole] {
                    pending_.erase(key);
                    // Wanted again since the job looked: the view asks anew on its next paint.
                    if (wanted(key, whole)) emit rendered(key.page);
                },
                Qt::QueuedConnection);
        };
        // Pages out of view are skipped before their recording is made.
        if (!wanted(key, true)) return skip(true);
        Running job{key};
        {
            std::lock_guard lock(wantedMu_);
            if (pdfcore::stopped(&stop_)) return;
            running_.push_back(&job);
        }
        auto rec = recording(doc, key.page, key.revision, &job.stop);
        QSize pixels = rec ? pagePixels(rec->size(), key.scaleMilli) : QSize();
        bool whole = !rec || drawnWhole(pixels);
        QImage img;
        {
            std::lock_guard lock(wantedMu_);
            job.whole = whole;
            if (!wantedLocked(key, whole)) pdfcore::setStop(&job.stop);
        }
        if (rec && !pdfcore::stopped(&job.stop)) {
            QRect area = whole ? QRect(QPoint(0, 0), pixels) : tileRect(pixels, key.tileX, key.tileY);
            if (!area.isEmpty()) img = rec->render(key.scaleMilli / 1000.0, area, &job.stop);
        }
        {
            std::lock_guard lock(wantedMu_);
            std::erase(running_, &job);
        }
        // Stopped because the view moved on: not a failure, asked for again when wanted again.
        if (pdfcore::stopped(&job.stop)) return pdfcore::stopped(&stop_) ? void() : skip(whole);
        QMetaObject::invokeMethod(
            this, [this, key, img, whole] { store(key, img, whole); }, Qt::QueuedConnection);
    });
}

void PageRenderer::store(const RenderKey& key, const QImage& image, bool whole) {
    pending_.erase(key);
    if (image.isNull()) {
        failed_.insert(key);
        return;
    }
    images_[key] = Entry{image, whole};
    bytes_ += image.sizeInBytes();
    quint64 serial;
    int first, last;
    std::set<RenderKey> keep;
    {
        std::lock_guard lock(wantedMu_);
        serial = wantedSerial_;
        first = wantedFirst_;
        last = wantedLast_;
        keep = wantedKeys_;
    }
    auto distance = [&](const RenderKey& k) -> qint64 {
        if (k.serial != serial) return std::numeric_limits<qint64>::max() / 4;
        if (k.page < first) return first - k.page;
        if (k.page > last) return k.page - last;
        return 0;
    };
    while (bytes_ > budget_) {
        auto victim = images_.end();
        qint64 worst = -1;
        for (auto it = images_.begin(); it != images_.end(); ++it) {
            if (it->first == key || keep.count(it->first)) continue;
            // Among equally near pages, drop the image at a scale other than the one just made.
            qint64 d = distance(it->first) * 2 + (it->first.scaleMilli != key.scaleMilli ? 1 : 0);
            if (d > worst) {
                worst = d;
                victim = it;
            }
        }
        if (victim == images_.end()) break;
        bytes_ -= victim->second.image.sizeInBytes();
        images_.erase(victim);
    }
    emit rendered(key.page);
}

void PageRenderer::waitForIdle() {
    pool_.waitForDone();
}

}  // namespace orvik
