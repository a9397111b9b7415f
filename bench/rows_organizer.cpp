// The Pages mode of a document window on a 1,000-page file: from entering the mode to every
// visible thumbnail painted, against mutool drawing those pages at the thumbnail size; and a
// scroll from the first page to the last, reporting the longest time the GUI thread did not
// answer (its goal: no stall over 50 ms).
#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <memory>

#include "bench.h"
#include "model/mode.h"
#include "pdfview/thumbnail_service.h"
#include "window/main_window_controller.h"
#include "window/organizer.h"
#include "window_driver.h"

namespace bench {
namespace {

// The pages the grid shows, painted with their thumbnails.
bool visibleThumbnailsPainted(orvik::Organizer& o) {
    orvik::PageGrid* g = o.grid();
    g->viewport()->repaint();
    if (g->firstPainted < 0) return false;
    for (int p = g->firstPainted; p <= g->lastPainted; ++p)
        if (!o.thumbs().isCached(p)) return false;
    return true;
}

// Enters the Pages mode and waits for the visible thumbnails; returns how many are visible.
int enterPagesMode(DocumentWindow& win, std::string* error) {
    win.w->setMode(orvik::Mode::pages);
    orvik::Organizer& o = *win.w->organizer();
    QElapsedTimer limit;
    limit.start();
    while (!visibleThumbnailsPainted(o)) {
        if (limit.elapsed() > 60000) {
            *error = "visible thumbnails not painted within 60 s";
            return 0;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    return o.grid()->lastPainted - o.grid()->firstPainted + 1;
}

void openPagesMode(Bench& b) {
    guiApp();
    privateSettings();
    std::string in = inputs::textPdf(1000, 5);
    int visible = 0;
    // Only entering the mode is timed; the window opens first.
    Stats mode;
    for (int run = 0; run < b.runs() && !mode.failed; ++run) {
        DocumentWindow win;
        if (!openDocumentWindow(in, win, &mode.error)) {
            mode.failed = true;
            break;
        }
        QElapsedTimer t;
        t.start();
        visible = enterPagesMode(win, &mode.error);
        if (visible == 0)
            mode.failed = true;
        else
            mode.ms.push_back(t.nsecsElapsed() / 1e6);
    }
    // The thumbnail box, 268 x 340 pixels, for the same pages.
    std::string out = b.outDir() + "/thumb-%d.png";
    const std::string range = "1-" + std::to_string(std::max(visible, 1));
    Row r("pages mode: 1,000 pages, enter until the visible thumbnails are painted");
    r.engine = mode;
    r.peer = timePeer({"mutool", "draw", "-w", "268", "-h", "340", "-o", out, in, range}, b.runs(), {},
                      "mutool draw -w 268 -h 340 (pages " + range + ")");
    r.notes = std::to_string(visible) + " thumbnails visible; the window opened the document before the clock starts";
    b.add(std::move(r));
}

void scrollFirstToLast(Bench& b) {
    guiApp();
    privateSettings();
    std::string in = inputs::textPdf(1000, 5);
    GuiHeartbeat heartbeat;
    Stats scroll = timeRuns(b.runs(), [&](std::string* e) {
        DocumentWindow win;
        if (!openDocumentWindow(in, win, e)) return false;
        if (enterPagesMode(win, e) == 0) return false;
        orvik::Organizer& o = *win.w->organizer();
        QScrollBar* bar = o.grid()->verticalScrollBar();
        heartbeat.start();
        // A fling: one step of half a screen every 16 ms, from the first page to the last.
        const int step = std::max(1, bar->pageStep() / 2);
        QTimer scroller;
        bool atEnd = false;
        QObject::connect(&scroller, &QTimer::timeout, [&] {
            bar->setValue(std::min(bar->maximum(), bar->value() + step));
            atEnd = bar->value() >= bar->maximum();
        });
        scroller.start(16);
        QElapsedTimer limit;
        limit.start();
        while (!atEnd && limit.elapsed() < 120000) QApplication::processEvents(QEventLoop::AllEvents, 2);
        scroller.stop();
        while (!visibleThumbnailsPainted(o) && limit.elapsed() < 120000)
            QApplication::processEvents(QEventLoop::AllEvents, 2);
        heartbeat.stop();
        if (!atEnd) *e = "the scroll did not reach the end";
        return atEnd;
    });
    Row r("pages mode: 1,000 pages, scroll first to last page");
    r.engine = scroll;
    r.notes = heartbeat.describe() + " (goal: no stall over 50 ms)";
    b.add(std::move(r));
}

OVBENCH_ROWS("view: pages mode", [](Bench& b) {
    openPagesMode(b);
    scrollFirstToLast(b);
});

}  // namespace
}  // namespace bench
