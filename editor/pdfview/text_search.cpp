#include "pdfview/text_search.h"

#include <QElapsedTimer>
#include <QMetaObject>

namespace orvik {

namespace {
// Hits after the first are sent at most this often, so a document full of hits does not flood the
// GUI thread with one call per page.
constexpr int kBatchMs = 50;
}  // namespace

TextSearch::TextSearch(QObject* parent) : QObject(parent) {
    pool_.setMaxThreadCount(1);
}

TextSearch::~TextSearch() {
    cancel();
    // Calls the worker queued before this point are dropped with this object.
    pool_.waitForDone();
}

void TextSearch::start(std::shared_ptr<PdfDoc> doc, const QString& needle) {
    cancel();
    needle_ = needle;
    if (!doc) return;
    auto job = std::make_shared<Job>();
    current_ = job;
    pool_.start([this, job, doc = std::move(doc), needle] { run(this, job, doc, needle); });
}

void TextSearch::cancel() {
    if (current_) current_->cancelled = true;
    current_.reset();
}

void TextSearch::run(TextSearch* owner, std::shared_ptr<Job> job, std::shared_ptr<PdfDoc> doc, QString needle) {
    // `owner` outlives this function: its destructor cancels the job and waits for the pool.
    int pages = doc->pageCount();
    std::vector<PageHits> batch;
    bool sentAny = false;
    QElapsedTimer sinceSent;
    sinceSent.start();
    for (int page = 0; page < pages && !job->cancelled; ++page) {
        auto hits = doc->findOnPage(page, needle);
        if (hits.empty()) continue;
        batch.push_back({page, std::move(hits)});
        if (!sentAny || sinceSent.elapsed() >= kBatchMs) {
            owner->deliver(job, std::move(batch), false);
            batch.clear();
            sentAny = true;
            sinceSent.restart();
        }
    }
    if (!job->cancelled) owner->deliver(job, std::move(batch), true);
}

void TextSearch::deliver(const std::shared_ptr<Job>& job, std::vector<PageHits> batch, bool last) {
    // Runs on the GUI thread; a job that is no longer the current one has been replaced or
    // cancelled since these hits were found.
    QMetaObject::invokeMethod(
        this,
        [this, job, batch = std::move(batch), last] {
            if (job != current_ || job->cancelled) return;
            if (!batch.empty()) emit found(batch);
            if (last && job == current_) {
                current_.reset();
                emit finished();
            }
        },
        Qt::QueuedConnection);
}

}  // namespace orvik
