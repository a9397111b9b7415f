// Page thumbnails of one window's document, rendered on a worker thread of their own and kept for
// the document generation they were made for. Both page grids of a window (the Pages mode and the
// sidebar's strip) share one service, so a page is rendered once for both.
//
// Rendering reads a document of its own, opened on the worker from the current version file, so
// the page view's document is not held up; when that file cannot be opened the shown document
// (safe on any thread behind its lock) stands in. A page is rendered at most once per generation:
// a request for a page that is cached, queued or being drawn adds nothing. Finished thumbnails are
// kept packed (lossless, a few KB for most pages) under one budget, and the most recently used ones
// also unpacked under a second, smaller budget. A new generation drops both, the queue and any
// result still on its way.
#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <QThread>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

namespace orvik {

class PdfDoc;

class ThumbnailService : public QObject {
    Q_OBJECT
public:
    // Every thumbnail fits this box (pixels), whatever the size it is shown at.
    static constexpr int kWidth = 268, kHeight = 340;

    explicit ThumbnailService(QObject* parent = nullptr);
    ~ThumbnailService() override;

    // The document of a generation: its current version file (opened with password), its page
    // count, and the shown document to fall back on. A generation other than the current one drops
    // every cached and queued thumbnail; the same generation again changes nothing.
    void setSource(int generation, const QString& path, const QString& password, int pageCount,
                   std::shared_ptr<PdfDoc> shown);
    int generation() const { return generation_; }
    int pageCount() const { return pageCount_; }

    // The thumbnail of a page of the current generation, or a null image after queueing its render
    // (never twice for one generation). Never renders on the calling thread.
    QImage thumbnail(int page);
    bool isCached(int page) const { return packed_.count(page) > 0; }

    // The pages a client (one grid) shows now: queued renders of these go first.
    void setWanted(const void* client, int first, int last);
    void forgetClient(const void* client);

    // Memory: the packed store and the unpacked images each stay within their budget.
    void setBudgets(qint64 packedBytes, qint64 imageBytes);
    qint64 packedBytes() const { return packedBytes_; }
    qint64 imageBytes() const { return imageBytes_; }

    // How many times the current generation rendered a page (tests and the bench check that no
    // page is rendered twice); renders of every generation since the service was made.
    int renderCount(int page) const;
    int totalRenders() const { return totalRenders_; }
    bool idle() const;

    // Tests only: called on the worker thread right before each render, with the generation and
    // the page (a test may block here to hold the worker).
    void setBeforeRenderForTesting(std::function<void(int generation, int page)> hook);

signals:
    // A thumbnail of the current generation has arrived (or could not be made: thumbnail() stays
    // null for it in this generation).
    void ready(int page);

private:
    struct Job {
        int generation;
        int page;
    };
    struct Source {
        int generation = -1;
        QString path, password;
        int pageCount = 0;
        std::shared_ptr<PdfDoc> shown;
    };
    struct Packed {
        QByteArray bytes;
        QSize size;
        qsizetype stride = 0;
    };
    void run();
    bool nextJob(Job& job, Source& source);
    void arrived(int generation, int page, const QImage& image);
    void touch(int page, const QImage& image);
    void trim();

    // GUI thread state.
    int generation_ = -1;
    int pageCount_ = 0;
    std::map<int, Packed> packed_;
    std::list<int> packedOrder_;  // least recently used first
    std::unordered_map<int, std::list<int>::iterator> packedPos_;
    std::map<int, QImage> images_;
    std::list<int> imageOrder_;
    std::unordered_map<int, std::list<int>::iterator> imagePos_;
    std::set<int> inFlight_;  // queued or being drawn, this generation
    std::set<int> failed_;
    std::map<int, int> renders_;  // this generation
    int totalRenders_ = 0;
    qint64 packedBudget_ = 160ll << 20, imageBudget_ = 48ll << 20;
    qint64 packedBytes_ = 0, imageBytes_ = 0;
    std::map<const void*, std::pair<int, int>> wantedByClient_;

    // Shared with the worker.
    mutable std::mutex mu_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    Source source_;
    std::vector<std::pair<int, int>> wanted_;
    std::function<void(int, int)> beforeRender_;
    bool busy_ = false;
    bool quit_ = false;
    std::shared_ptr<PdfDoc> own_;  // the worker's own document, stopped when the service goes
    int stop_ = 0;                 // set when the service goes: painting in progress ends at once
    std::thread worker_;
};

}  // namespace orvik
