#include "pdfview/page_renderer.h"

#include <QThread>
#include <algorithm>
#include <limits>

#include "pdfview/pdf_doc.h"

namespace orvik {
namespace {
constexpr size_t kMaxRecordings = 24;  // display lists kept for re-rendering at a new zoom
}

PageRenderer::PageRenderer(QObject* parent) : QObject(parent) {
    pool_.setMaxThreadCount(std::clamp(QThread::idealThreadCount() - 1, 1, 3));
}

PageRenderer::~PageRenderer() {
    pool_.clear();
    pool_.waitForDone();
}

QImage PageRenderer::image(const RenderKey& key) const {
    auto it = images_.find(key);
    return it == images_.end() ? QImage() : it->second;
}

QImage PageRenderer::anyImage(quint64 serial, int page, int revision) const {
    auto it = images_.lower_bound(RenderKey{serial, page, revision, 0});
    QImage best;
    for (;
         it != images_.end() && it->first.serial == serial && it->first.page == page && it->first.revision == revision;
         ++it)
        if (best.isNull() || it->second.width() > best.width()) best = it->second;
    return best;
}

void PageRenderer::setWanted(quint64 serial, int firstPage, int lastPage) {
    std::lock_guard lock(wantedMu_);
    wantedSerial_ = serial;
    wantedFirst_ = firstPage;
    wantedLast_ = lastPage;
}

std::shared_ptr<PageRecording> PageRenderer::recording(const std::shared_ptr<PdfDoc>& doc, int page, int revision) {
    auto id = std::make_tuple(doc->serial(), page, revision);
    {
        std::lock_guard lock(recordingsMu_);
        auto it = recordings_.find(id);
        if (it != recordings_.end()) return it->second;
    }
    std::shared_ptr<PageRecording> rec = doc->record(page);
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
    if (!doc || images_.count(key) || pending_.count(key)) return;
    pending_.insert(key);
    pool_.start([this, doc, key] {
        {
            std::lock_guard lock(wantedMu_);
            bool wanted = key.serial == wantedSerial_ && key.page >= wantedFirst_ && key.page <= wantedLast_;
            if (!wanted) {
                QMetaObject::invokeMethod(
                    this, [this, key] { pending_.erase(key); }, Qt::QueuedConnection);
                return;
            }
        }
        QImage img;
        if (auto rec = recording(doc, key.page, key.revision)) img = rec->render(key.scaleMilli / 1000.0);
        // The destructor waits for every job, so `this` outlives the queued call's posting; Qt drops
        // the call when the renderer is gone by the time it would run.
        QMetaObject::invokeMethod(
            this, [this, key, img] { store(key, img); }, Qt::QueuedConnection);
    });
}

void PageRenderer::store(const RenderKey& key, const QImage& image) {
    pending_.erase(key);
    if (image.isNull()) return;
    images_[key] = image;
    bytes_ += image.sizeInBytes();
    quint64 serial;
    int first, last;
    {
        std::lock_guard lock(wantedMu_);
        serial = wantedSerial_;
        first = wantedFirst_;
        last = wantedLast_;
    }
    auto distance = [&](const RenderKey& k) -> qint64 {
        if (k.serial != serial) return std::numeric_limits<qint64>::max();
        if (k.page < first) return first - k.page;
        if (k.page > last) return k.page - last;
        return 0;
    };
    while (bytes_ > budget_ && images_.size() > 1) {
        auto victim = images_.end();
        qint64 worst = -1;
        for (auto it = images_.begin(); it != images_.end(); ++it) {
            if (it->first == key) continue;
            // Among equally near pages, drop the image at a scale other than the one just made.
            qint64 d = distance(it->first) * 2 + (it->first.scaleMilli != key.scaleMilli ? 1 : 0);
            if (d > worst) {
                worst = d;
                victim = it;
            }
        }
        if (victim == images_.end()) break;
        bytes_ -= victim->second.sizeInBytes();
        images_.erase(victim);
    }
    emit rendered(key.page);
}

void PageRenderer::waitForIdle() {
    pool_.waitForDone();
}

}  // namespace orvik
