// Finds a text through a whole document off the GUI thread, so the window stays responsive while a
// long document's text is read: pages are read on several threads at once, each with its own
// instance of the file, and their hits handed on in document order. Hits come back on the owner's
// (GUI) thread in batches; a new search, cancel() or the searcher's end drops whatever an older
// search still delivers.
#pragma once

#include <QObject>
#include <QString>
#include <QThreadPool>
#include <atomic>
#include <memory>
#include <vector>

#include "pdfview/pdf_doc.h"

namespace orvik {

// The hits of one page, in reading order.
struct PageHits {
    int page = 0;
    std::vector<TextSelection> hits;
};

class TextSearch : public QObject {
    Q_OBJECT
public:
    explicit TextSearch(QObject* parent = nullptr);
    // Stops the running search and waits for its readers (at most one page's text extraction each).
    ~TextSearch() override;

    // Starts searching `doc` for `needle` (ignoring case and diacritics) from the first page to
    // the last. Cancels the search before it.
    void start(std::shared_ptr<PdfDoc> doc, const QString& needle);
    // Stops the running search; nothing more of it is delivered.
    void cancel();
    bool running() const { return current_ != nullptr; }
    const QString& needle() const { return needle_; }

signals:
    // Pages with hits, in document order; the first hit found comes in a batch of its own.
    void found(const std::vector<PageHits>& batch);
    // Every page has been searched (not sent for a cancelled search).
    void finished();

private:
    struct Job {
        std::atomic<bool> cancelled{false};
    };
    void deliver(const std::shared_ptr<Job>& job, std::vector<PageHits> batch, bool last);
    static void run(TextSearch* owner, std::shared_ptr<Job> job, std::shared_ptr<PdfDoc> doc, QString needle);

    QThreadPool pool_;
    std::shared_ptr<Job> current_;
    QString needle_;
};

}  // namespace orvik
