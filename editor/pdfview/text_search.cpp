#include "pdfview/text_search.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QThread>
#include <algorithm>
#include <mutex>
#include <thread>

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
    const int pages = doc->pageCount();
    // Pages are read on several threads at once, each through its own instance of the file, and
    // handed on in document order: the hits of a page go out once every page before it is done.
    const int readers = std::clamp(QThread::idealThreadCount(), 1, std::max(1, pages));
    std::atomic<int> next{0};
    std::mutex mu;
    std::vector<std::vector<TextSelection>> found(size_t(std::max(0, pages)));
    std::vector<char> done(found.size(), 0);
    int frontier = 0;  // every page before it has been handed on
    std::vector<PageHits> batch;
    bool sentAny = false;
    QElapsedTimer sinceSent;
    sinceSent.start();

    auto read = [&] {
        PdfDoc::Reader reader;
        for (int page = next++; page < pages && !job->cancelled; page = next++) {
            auto hits = doc->findOnPage(page, needle, &reader);
            std::lock_guard lock(mu);
            found[size_t(page)] = std::move(hits);
            done[size_t(page)] = 1;
            while (frontier < pages && done[size_t(frontier)]) {
                if (!found[size_t(frontier)].empty()) {
                    batch.push_back({frontier, std::move(found[size_t(frontier)])});
                    if (!sentAny) {  // the first page with hits goes out on its own, at once
                        owner->deliver(job, std::move(batch), false);
                        batch.clear();
                        sentAny = true;
                        sinceSent.restart();
                    }
                }
                ++frontier;
            }
            if (!batch.empty() && sinceSent.elapsed() >= kBatchMs) {
                owner->deliver(job, std::move(batch), false);
                batch.clear();
                sentAny = true;
                sinceSent.restart();
            }
        }
    };
    std::vector<std::thread> helpers;
    for (int k = 1; k < readers; ++k) helpers.emplace_back(read);
    read();
    for (std::thread& t : helpers) t.join();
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
