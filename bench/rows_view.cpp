// The editor's page view: from opening a file to its first page on screen, and page rendering
// throughput at 150 dpi, against the command-line renderers on the same file.
#include <QApplication>
#include <QElapsedTimer>
#include <chrono>
#include <thread>

#include "bench.h"
#include "fixtures/hostile_fixtures.h"
#include "pdfview/editor_pdf_view.h"
#include "pdfview/page_renderer.h"
#include "pdfview/text_search.h"
#include "window_driver.h"

namespace bench {
namespace {

// Runs the page view, the page renderer and the text search inside this process and times them
// beside mutool and the pdftoppm and pdftotext tools on the same files. Painting, pooled rendering
// and searching report back through Qt signals, so their helpers connect a handler, start the work
// and then run the event loop until the result or a time limit arrives. The serial renderer needs
// no loop. Helpers return false and fill the error string on failure, and the row functions turn
// the timings into rows.
constexpr double kDpi150 = 150.0 / 72.0;

// Open, lay out 1,000 pages, render and paint the first one at 150 dpi, in a shown view.
bool openToFirstPaint(const std::string& path, std::string* error) {
    auto opened = orvik::PdfDoc::open(QString::fromStdString(path));
    if (!opened.doc) {
        *error = opened.message.toStdString();
        return false;
    }
    orvik::EditorPDFView view;
    view.resize(1300, 900);
    view.setScaleFactor(kDpi150);
    bool painted = false;
    // Connected before the view gets its document, so the first paint cannot be missed. The |=
    // keeps the flag set when other pages are painted after page 0.
    QObject::connect(&view, &orvik::EditorPDFView::pagePainted, [&](int page) { painted |= page == 0; });
    view.setDocument(opened.doc);
    view.show();
    QElapsedTimer limit;
    limit.start();
    // Nothing is painted unless events are handled here, so the loop handles them in slices of up
    // to 5 ms. The limit stops a page that never appears from hanging the bench.
    while (!painted && limit.elapsed() < 30000) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        // Paints at once instead of waiting for a queued update, so the flag is set as early as
        // the view can paint the page.
        view.viewport()->repaint();
    }
    if (!painted) *error = "first page not painted within 30 s";
    return painted;
}

// Renders pages [0, count) at 150 dpi through the view's renderer (its worker pool).
bool renderPages(const std::string& path, int count, std::string* error) {
    auto opened = orvik::PdfDoc::open(QString::fromStdString(path));
    if (!opened.doc) {
        *error = opened.message.toStdString();
        return false;
    }
    orvik::PageRenderer renderer;
    renderer.setBudget(64ll << 20);
    // The range covers exactly the pages requested below: 0 to 99 for a count of 100.
    renderer.setWanted(opened.doc->serial(), 0, count - 1);
    int done = 0;
    // A lambda connected without a context object runs on the thread that emits the signal, so
    // this plain int relies on rendered being emitted on this thread.
    QObject::connect(&renderer, &orvik::PageRenderer::rendered, [&](int) { ++done; });
    for (int page = 0; page < count; ++page)
        renderer.request(opened.doc, {opened.doc->serial(), page, 0, int(kDpi150 * 1000)});
    QElapsedTimer limit;
    limit.start();
    while (done < count && limit.elapsed() < 120000) QApplication::processEvents(QEventLoop::AllEvents, 5);
    if (done < count) *error = "pages not rendered within 120 s";
    return done == count;
}

// The same pages one after another on this thread: what one worker manages.
bool renderPagesSerially(const std::string& path, int count, std::string* error) {
    auto opened = orvik::PdfDoc::open(QString::fromStdString(path));
    if (!opened.doc) {
        *error = opened.message.toStdString();
        return false;
    }
    for (int page = 0; page < count; ++page) {
        auto rec = opened.doc->record(page);
        // A missing record and an empty image both fail the run. The image is dropped as soon as
        // it has been tested, so no pages pile up in memory.
        if (!rec || rec->render(kDpi150).isNull()) {
            *error = "page " + std::to_string(page + 1) + " did not render";
            return false;
        }
    }
    return true;
}

// Turns the median time for all the pages into a rate: 100 pages in 400 ms give 250. A failed run
// or a zero median gives "-", which also avoids dividing by zero.
std::string perSecond(const Stats& s, int pages) {
    if (!s.valid() || s.median() <= 0) return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", pages * 1000.0 / s.median());
    return buf;
}

void firstPaint(Bench& b) {
    // Qt widgets can be built only once a QApplication exists, so this comes before any view is
    // made.
    guiApp();
    std::string in = inputs::textPdf(1000, 5);
    std::string out = b.outDir() + "/view-first-page.png";
    // Timed once and used in both rows below, since a row holds a single peer.
    Stats view = timeRuns(b.runs(), [&](std::string* e) { return openToFirstPaint(in, e); });
    Row m("view: open 1,000 pages to first page painted (150 dpi)");
    m.engine = view;
    m.peer =
        timePeer({"mutool", "draw", "-r", "150", "-o", out, in, "1"}, b.runs(), out, "mutool draw -r 150 (page 1)");
    m.notes = "peer writes a PNG; the view lays out all 1,000 pages first";
    b.add(std::move(m));
    Row p("view: open 1,000 pages to first page painted (150 dpi)");
    p.engine = view;
    std::string prefix = b.outDir() + "/view-first-ppm";
    // No output path is passed for the size, because pdftoppm makes its own file name from the
    // prefix and the page number.
    p.peer = timePeer({"pdftoppm", "-r", "150", "-f", "1", "-l", "1", "-png", in, prefix}, b.runs(), {},
                      "pdftoppm -r 150 (page 1)");
    b.add(std::move(p));
}

void throughput(Bench& b) {
    guiApp();
    const int pages = 100;
    std::string in = inputs::mixedPdf(pages, 6);
    // mutool puts the page number in place of %d, so each page gets its own file.
    std::string pattern = b.outDir() + "/view-mutool-%d.png";
    std::string prefix = b.outDir() + "/view-ppm";

    Stats pooled = timeRuns(b.runs(), [&](std::string* e) { return renderPages(in, pages, e); });
    Stats serial = timeRuns(b.runs(), [&](std::string* e) { return renderPagesSerially(in, pages, e); });
    // mutool without an output file renders every page and writes nothing: the fair peer.
    PeerRun bare =
        timePeer({"mutool", "draw", "-r", "150", in, "1-100"}, b.runs(), {}, "mutool draw -r 150 (no output)");
    PeerRun mutool = timePeer({"mutool", "draw", "-r", "150", "-o", pattern, in, "1-100"}, b.runs(), {},
                              "mutool draw -r 150 -o png");
    PeerRun ppm = timePeer({"pdftoppm", "-r", "150", "-png", in, prefix}, b.runs(), {}, "pdftoppm -r 150 -png");

    // Each peer is timed once and appears in two rows, against the pool here and against one
    // thread below, so both comparisons rest on the same peer runs.
    for (const PeerRun& peer : {bare, mutool, ppm}) {
        Row r("view: render 100 pages at 150 dpi, worker pool");
        r.engine = pooled;
        r.peer = peer;
        r.notes = "pages/s: view " + perSecond(pooled, pages) + ", peer " + perSecond(peer.stats, pages) +
                  "; peers are single-threaded";
        b.add(std::move(r));
    }
    for (const PeerRun& peer : {bare, mutool, ppm}) {
        Row r("view: render 100 pages at 150 dpi, one thread");
        r.engine = serial;
        r.peer = peer;
        r.notes = "pages/s: view " + perSecond(serial, pages) + ", peer " + perSecond(peer.stats, pages);
        b.add(std::move(r));
    }
}

// A search as the window runs it: hits arrive on the GUI thread while pages are read elsewhere.
struct SearchTimes {
    double firstMs = 0, allMs = 0;
    size_t hits = 0;
};

// Adds to the hits already in *t, so the caller must pass a new SearchTimes for each search.
bool timeSearch(const std::shared_ptr<orvik::PdfDoc>& doc, const QString& needle, SearchTimes* t, std::string* error) {
    orvik::TextSearch searcher;
    QElapsedTimer clock;
    bool finished = false;
    QObject::connect(&searcher, &orvik::TextSearch::found, [&](const std::vector<orvik::PageHits>& batch) {
        // Has to come before the hits are added: a count of zero is what marks the first batch. A
        // batch without hits leaves it at zero, so the next one sets the time again.
        if (t->hits == 0) t->firstMs = double(clock.nsecsElapsed()) / 1e6;
        for (const auto& page : batch) t->hits += page.hits.size();
    });
    QObject::connect(&searcher, &orvik::TextSearch::finished, [&] {
        t->allMs = double(clock.nsecsElapsed()) / 1e6;
        finished = true;
    });
    // Started before the search, so the cost of the start call is counted and the handlers read a
    // running clock.
    clock.start();
    searcher.start(doc, needle);
    while (!finished && clock.elapsed() < 120000) QApplication::processEvents(QEventLoop::AllEvents, 1);
    if (!finished)
        *error = "search not finished within 120 s";
    else if (t->hits == 0)
        *error = "no hits";
    // A search that finishes without a hit counts as failed, since it has no time to a first hit.
    return finished && t->hits > 0;
}

void search(Bench& b) {
    guiApp();
    std::string in = inputs::textPdf(1000, 5);
    std::string out = b.outDir() + "/view-search.txt";
    Stats first, all, again;
    size_t hits = 0;
    for (int run = 0; run < b.runs(); ++run) {
        // Opened again on each run, so the first search meets a document whose text has not been
        // searched; the second search then uses that same document.
        auto opened = orvik::PdfDoc::open(QString::fromStdString(in));
        std::string error;
        SearchTimes fresh, repeat;
        // The order matters: the "north" search must follow the "revenue" one to measure a repeat.
        // The || stops at the first failure, so a document that did not open is never searched.
        if (!opened.doc || !timeSearch(opened.doc, "revenue", &fresh, &error) ||
            !timeSearch(opened.doc, "north", &repeat, &error)) {
            // One run gives a sample to each of the three figures, so a failure marks them all and
            // ends the loop.
            for (Stats* s : {&first, &all, &again}) {
                s->failed = true;
                s->error = opened.doc ? error : opened.message.toStdString();
            }
            break;
        }
        first.ms.push_back(fresh.firstMs);
        all.ms.push_back(fresh.allMs);
        // Only the total time of the second search is kept; its first-hit time is not reported.
        again.ms.push_back(repeat.allMs);
        hits = fresh.hits;
    }
    PeerRun peer = timePeer({"pdftotext", in, out}, b.runs(), out, "pdftotext (whole file)");
    Row f("view: find a word through 1,000 pages (fresh document), first hit shown");
    f.engine = first;
    f.peer = peer;
    f.notes = std::to_string(hits) + " hits; peer: the whole file's text";
    b.add(std::move(f));
    Row a("view: find a word through 1,000 pages (fresh document), all hits");
    a.engine = all;
    a.peer = peer;
    a.notes = "both read every page's text; the view also keeps character boxes";
    b.add(std::move(a));
    Row r("view: find another word in the same document (text kept)");
    r.engine = again;
    r.peer = peer;
    r.notes = "the word is on every page: pages whose character boxes were let go are read again";
    b.add(std::move(r));
}

// A long document: 300,000 pages (one page object listed that many times, 1.8 MB).
void longDocument(Bench& b) {
    guiApp();
    std::string in = inputs::cached("shared-pages-300000-v1.pdf", [](const std::string& path) {
        fixtures::writeHostilePdf(fixtures::Hostile::SharedPages, path);
    });
    std::string out = b.outDir() + "/view-long-first-page.png";
    Row r("view: open 300,000 pages to first page painted (150 dpi)");
    // The 30 s limit in openToFirstPaint holds here too, and it covers the paint wait but not the
    // opening of the file.
    r.engine = timeRuns(b.runs(), [&](std::string* e) { return openToFirstPaint(in, e); });
    r.peer =
        timePeer({"mutool", "draw", "-r", "150", "-o", out, in, "1"}, b.runs(), out, "mutool draw -r 150 (page 1)");
    r.notes = "the view lays out every page";
    b.add(std::move(r));
}

OVBENCH_ROWS("view", [](Bench& b) {
    firstPaint(b);
    throughput(b);
    search(b);
});
// Registered under a name of its own, apart from the three groups above.
OVBENCH_ROWS("view: long document", longDocument);

}  // namespace
}  // namespace bench
