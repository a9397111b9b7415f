// The Pages mode of a document window on a 1,000-page file: from entering the mode to every
// visible thumbnail painted, against mutool drawing those pages at the thumbnail size; and a
// scroll from the first page to the last, reporting the longest time the GUI thread did not
// answer (its goal: no stall over 50 ms).
#include <stdlib.h>
#include <time.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <fstream>
#include <memory>

#include "bench.h"
#include "document/pdf_editor_document.h"
#include "model/mode.h"
#include "pdfview/thumbnail_service.h"
#include "window/main_window_controller.h"
#include "window/organizer.h"
#include "window_driver.h"

namespace bench {
namespace {

double loadAverage() {
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : 0;
}

// CPU time the calling thread has used, in milliseconds.
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Time the calling thread has spent runnable but waiting for a CPU, in milliseconds (the
// scheduler's own count; 0 where the kernel does not keep it).
double threadRunQueueMs() {
    std::ifstream in("/proc/thread-self/schedstat");
    unsigned long long running = 0, waiting = 0;
    if (!(in >> running >> waiting)) return 0;
    return waiting / 1e6;
}

// The pages the grid shows, painted with their thumbnails.
bool visibleThumbnailsPainted(orvik::Organizer& o) {
    orvik::PageGrid* g = o.grid();
    g->viewport()->repaint();
    if (g->firstPainted < 0) return false;
    for (int p = g->firstPainted; p <= g->lastPainted; ++p)
        if (!o.thumbs().isCached(p)) return false;
    return true;
}

struct Window {
    std::unique_ptr<orvik::PDFEditorDocument> doc;
    orvik::MainWindowController* w = nullptr;
};

bool openWindow(const std::string& path, Window& win, std::string* error) {
    win.doc = std::make_unique<orvik::PDFEditorDocument>();
    try {
        win.doc->read(QString::fromStdString(path));
    } catch (const std::exception& e) {
        *error = e.what();
        return false;
    }
    win.w = orvik::MainWindowController::openWindow(win.doc.get());
    win.w->resize(1320, 860);
    QApplication::processEvents();
    return true;
}

// Enters the Pages mode and waits for the visible thumbnails; returns how many are visible.
int enterPagesMode(Window& win, std::string* error) {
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
        Window win;
        if (!openWindow(in, win, &mode.error)) {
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
    double longestStall = 0, longestBusy = 0, longestQueued = 0, longestBlocked = 0;
    Stats scroll = timeRuns(b.runs(), [&](std::string* e) {
        Window win;
        if (!openWindow(in, win, e)) return false;
        if (enterPagesMode(win, e) == 0) return false;
        orvik::Organizer& o = *win.w->organizer();
        QScrollBar* bar = o.grid()->verticalScrollBar();
        // A heartbeat on the GUI thread: the longest gap between two beats is the longest stall.
        // A gap splits into the GUI thread's own work (its CPU time), time it was ready but waited
        // for a CPU the system gave to other threads and processes (the rendering workers among
        // them), and the rest: time it was blocked (on a lock, or on input and output).
        QElapsedTimer clock;
        clock.start();
        double last = clock.nsecsElapsed() / 1e6, lastCpu = threadCpuMs(), lastQueued = threadRunQueueMs();
        double worst = 0, worstBusy = 0, worstQueued = 0, worstBlocked = 0;
        QTimer beat;
        beat.setTimerType(Qt::PreciseTimer);
        QObject::connect(&beat, &QTimer::timeout, [&] {
            double now = clock.nsecsElapsed() / 1e6, cpu = threadCpuMs(), queued = threadRunQueueMs();
            worst = std::max(worst, now - last);
            worstBusy = std::max(worstBusy, cpu - lastCpu);
            worstQueued = std::max(worstQueued, queued - lastQueued);
            worstBlocked = std::max(worstBlocked, (now - last) - (cpu - lastCpu) - (queued - lastQueued));
            last = now;
            lastCpu = cpu;
            lastQueued = queued;
        });
        beat.start(2);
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
        beat.stop();
        longestStall = std::max(longestStall, worst);
        longestBusy = std::max(longestBusy, worstBusy);
        longestQueued = std::max(longestQueued, worstQueued);
        longestBlocked = std::max(longestBlocked, worstBlocked);
        if (!atEnd) *e = "the scroll did not reach the end";
        return atEnd;
    });
    Row r("pages mode: 1,000 pages, scroll first to last page");
    r.engine = scroll;
    char buf[384];
    std::snprintf(buf, sizeof buf,
                  "longest GUI-thread stall %.0f ms over all runs (goal: at most 50 ms); in any one stall the "
                  "GUI thread ran at most %.0f ms, waited for a CPU at most %.0f ms and was blocked at most "
                  "%.0f ms; load average %.1f",
                  longestStall, longestBusy, longestQueued, std::max(0.0, longestBlocked), loadAverage());
    r.notes = buf;
    b.add(std::move(r));
}

OVBENCH_ROWS("view: pages mode", [](Bench& b) {
    openPagesMode(b);
    scrollFirstToLast(b);
});

}  // namespace
}  // namespace bench
