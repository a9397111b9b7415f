/*
 * Turns a page request into a cached picture by passing work between the service's own thread and
 * one worker. thumbnail() answers from the unpacked images, then from the packed bytes, and
 * otherwise queues a job. The worker takes it in nextJob(), draws and compresses the page in
 * run(), and posts the result back, where it is stored and ready() is emitted. The caches stay on
 * the service's thread and need no lock, while mu_ guards the queue, the source and the wanted
 * ranges. setSource() has to come first, since a page count of zero rejects every page.
 */
#include "pdfview/thumbnail_service.h"

#include <QMetaObject>
#include <algorithm>

#include "pdfcore/run_limits.h"
#include "pdfview/pdf_doc.h"

namespace orvik {
namespace {

// A page drawn to fit the thumbnail box; a null image when the page cannot be drawn.
QImage renderThumbnail(PdfDoc& doc, int page, const int* stop) {
    std::shared_ptr<PageRecording> rec = doc.record(page);
    if (!rec) return {};
    QSizeF size = rec->size();
    if (size.width() <= 0 || size.height() <= 0) return {};
    // The smaller ratio wins, so both sides fit: a 595 by 842 page gives 268/595 = 0.450 and
    // 340/842 = 0.404, and is drawn at 0.404, about 240 by 340 pixels.
    double scale = std::min(ThumbnailService::kWidth / size.width(), ThumbnailService::kHeight / size.height());
    return rec->render(scale, {}, stop);
}

}  // namespace

ThumbnailService::ThumbnailService(QObject* parent) : QObject(parent) {
    worker_ = std::thread([this] { run(); });
}

ThumbnailService::~ThumbnailService() {
    {
        std::lock_guard lock(mu_);
        quit_ = true;
        queue_.clear();
        pdfcore::setStop(&stop_);
        if (own_) own_->stopWork();
    }
    wake_.notify_all();
    // Joined with mu_ released, because the worker takes it again before its loop ends; joining
    // under the lock would hang.
    worker_.join();
}

void ThumbnailService::setSource(int generation, const QString& path, const QString& password, int pageCount,
                                 std::shared_ptr<PdfDoc> shown) {
    if (generation == generation_) return;
    generation_ = generation;
    pageCount_ = std::max(0, pageCount);
    packed_.clear();
    packedOrder_.clear();
    packedPos_.clear();
    images_.clear();
    imageOrder_.clear();
    imagePos_.clear();
    packedBytes_ = imageBytes_ = 0;
    inFlight_.clear();
    failed_.clear();
    renders_.clear();
    // Queue and source change under one lock, so a job taken afterwards matches the source copied
    // with it. A page already being drawn carries on, and its old generation number gets the
    // result turned away.
    std::lock_guard lock(mu_);
    queue_.clear();
    source_ = Source{generation, path, password, pageCount_, std::move(shown)};
}

QImage ThumbnailService::thumbnail(int page) {
    if (page < 0 || page >= pageCount_) return {};
    if (auto it = images_.find(page); it != images_.end()) {
        // Both orders move, because dropping a packed page also drops its image: without the
        // second step a page shown often could still age out.
        imageOrder_.splice(imageOrder_.end(), imageOrder_, imagePos_[page]);
        packedOrder_.splice(packedOrder_.end(), packedOrder_, packedPos_[page]);
        return it->second;
    }
    if (auto it = packed_.find(page); it != packed_.end()) {
        const Packed& p = it->second;
        QByteArray raw = qUncompress(p.bytes);
        // The bytes have to fill stride times height exactly, and a fresh RGB888 image has to use
        // the same stride, or the copy would shift rows or run past the buffer.
        if (raw.size() == p.stride * p.size.height()) {
            QImage img(p.size, QImage::Format_RGB888);
            if (img.bytesPerLine() == p.stride) {
                std::copy(raw.constData(), raw.constData() + raw.size(), reinterpret_cast<char*>(img.bits()));
                packedOrder_.splice(packedOrder_.end(), packedOrder_, packedPos_[page]);
                touch(page, img);
                trim();
                return img;
            }
        }
        // Unreadable (not expected): forget it, so the page is drawn again.
        packedBytes_ -= p.bytes.size();
        packedOrder_.erase(packedPos_[page]);
        packedPos_.erase(page);
        packed_.erase(it);
    }
    // A failed page stays null until the next generation clears failed_, so repainting does not
    // queue it over and over.
    if (inFlight_.count(page) || failed_.count(page)) return {};
    inFlight_.insert(page);
    {
        std::lock_guard lock(mu_);
        queue_.push_back(Job{generation_, page});
    }
    wake_.notify_one();
    return {};
}

void ThumbnailService::setWanted(const void* client, int first, int last) {
    auto range = std::make_pair(first, last);
    auto it = wantedByClient_.find(client);
    if (it != wantedByClient_.end() && it->second == range) return;
    wantedByClient_[client] = range;
    std::lock_guard lock(mu_);
    wanted_.clear();
    for (const auto& [c, r] : wantedByClient_) wanted_.push_back(r);
}

void ThumbnailService::forgetClient(const void* client) {
    wantedByClient_.erase(client);
    std::lock_guard lock(mu_);
    wanted_.clear();
    for (const auto& [c, r] : wantedByClient_) wanted_.push_back(r);
}

void ThumbnailService::setBeforeRenderForTesting(std::function<void(int, int)> hook) {
    std::lock_guard lock(mu_);
    beforeRender_ = std::move(hook);
}

void ThumbnailService::setBudgets(qint64 packedBytes, qint64 imageBytes) {
    packedBudget_ = packedBytes;
    imageBudget_ = imageBytes;
    trim();
}

int ThumbnailService::renderCount(int page) const {
    auto it = renders_.find(page);
    return it == renders_.end() ? 0 : it->second;
}

bool ThumbnailService::idle() const {
    return inFlight_.empty();
}

bool ThumbnailService::nextJob(Job& job, Source& source) {
    std::unique_lock lock(mu_);
    wake_.wait(lock, [this] { return quit_ || !queue_.empty(); });
    if (quit_) return false;
    // Pages in view go first; the rest keep their order.
    auto pick = std::find_if(queue_.begin(), queue_.end(), [this](const Job& j) {
        return std::any_of(wanted_.begin(), wanted_.end(),
                           [&](const auto& r) { return j.page >= r.first && j.page <= r.second; });
    });
    if (pick == queue_.end()) pick = queue_.begin();
    job = *pick;
    queue_.erase(pick);
    source = source_;
    busy_ = true;
    return true;
}

void ThumbnailService::run() {
    std::shared_ptr<PdfDoc> own;  // this generation's document of our own, when it opened
    int ownGeneration = -1;
    Job job{};
    Source source;
    while (nextJob(job, source)) {
        QImage image;
        if (job.generation == source.generation) {
            if (ownGeneration != source.generation) {
                own.reset();
                // Noted before the opening is tried, so a file that fails is tried once for the
                // generation and not again for every page.
                ownGeneration = source.generation;
                if (!source.path.isEmpty()) {
                    PdfDoc::OpenResult opened = PdfDoc::open(source.path, source.password);
                    // A file with another page count is refused, as its page numbers might not
                    // mean the pages that callers ask for.
                    if (opened.doc && opened.doc->pageCount() == source.pageCount) own = std::move(opened.doc);
                }
                std::lock_guard lock(mu_);
                own_ = own;
                // The destructor may have run while the file was being opened, when own_ did not
                // yet hold this document; it is then stopped here instead.
                if (quit_ && own_) own_->stopWork();
            }
            PdfDoc* doc = own ? own.get() : source.shown.get();
            if (doc) {
                std::function<void(int, int)> hook;
                {
                    // The hook is copied and called without the lock, so one that blocks does not
                    // also block thumbnail() or setWanted().
                    std::lock_guard lock(mu_);
                    hook = beforeRender_;
                }
                if (hook) hook(job.generation, job.page);
                image = renderThumbnail(*doc, job.page, &stop_);
            }
        }
        // source lives across the loop, so this reference would otherwise keep a replaced document
        // alive while the worker waits for its next job.
        source.shown.reset();
        // Packed here, so the GUI thread only stores it.
        QByteArray packed;
        if (!image.isNull()) {
            packed = qCompress(image.constBits(), int(image.sizeInBytes()), 1);
        }
        Packed p{packed, image.size(), image.bytesPerLine()};
        QMetaObject::invokeMethod(
            this,
            [this, generation = job.generation, page = job.page, image, p] {
                // An old result must leave inFlight_ alone: the same page number may already be
                // queued for the new generation.
                if (generation != generation_) {
                    ++totalRenders_;
                    return;  // an older generation's page: neither cached nor shown
                }
                ++totalRenders_;
                ++renders_[page];
                inFlight_.erase(page);
                if (image.isNull() || p.bytes.isEmpty()) {
                    failed_.insert(page);
                } else {
                    packed_[page] = p;
                    packedOrder_.push_back(page);
                    packedPos_[page] = std::prev(packedOrder_.end());
                    packedBytes_ += p.bytes.size();
                    touch(page, image);
                    trim();
                }
                emit ready(page);
            },
            Qt::QueuedConnection);
        std::lock_guard lock(mu_);
        busy_ = false;
    }
}

void ThumbnailService::touch(int page, const QImage& image) {
    if (auto it = imagePos_.find(page); it != imagePos_.end()) {
        imageOrder_.splice(imageOrder_.end(), imageOrder_, it->second);
        return;
    }
    images_[page] = image;
    imageOrder_.push_back(page);
    imagePos_[page] = std::prev(imageOrder_.end());
    imageBytes_ += image.sizeInBytes();
}

void ThumbnailService::trim() {
    // The page used last always stays, so a thumbnail just asked for is never dropped at once.
    while (imageBytes_ > imageBudget_ && imageOrder_.size() > 1) {
        // Only the unpacked copy goes; thumbnail() can unpack the page again without a render. At
        // three bytes a pixel a 240 by 340 image takes 244,800 bytes, so the default 48 MB hold
        // about 205 of them.
        int page = imageOrder_.front();
        imageOrder_.pop_front();
        imagePos_.erase(page);
        imageBytes_ -= images_[page].sizeInBytes();
        images_.erase(page);
    }
    while (packedBytes_ > packedBudget_ && packedOrder_.size() > 1) {
        int page = packedOrder_.front();
        packedOrder_.pop_front();
        packedPos_.erase(page);
        packedBytes_ -= packed_[page].bytes.size();
        packed_.erase(page);
        // An image may not outlive its packed entry, since thumbnail() looks up packedPos_ for
        // every image it finds.
        if (auto it = imagePos_.find(page); it != imagePos_.end()) {
            imageBytes_ -= images_[page].sizeInBytes();
            imageOrder_.erase(it->second);
            imagePos_.erase(it);
            images_.erase(page);
        }
    }
}

}  // namespace orvik
