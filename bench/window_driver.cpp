/*
 * Prepares a Qt environment for measuring real editor windows and records how long the GUI thread
 * stalls. The application has to exist before a document window is opened, since Qt widgets cannot
 * be built without one. The heartbeat compares wall time, thread CPU time and run-queue time
 * between beats, so it must be started, beaten and stopped on the GUI thread whose counters it
 * reads.
 */
#include "window_driver.h"

#include <stdlib.h>
#include <time.h>

#include <QSettings>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <fstream>

namespace bench {

QApplication& guiApp() {
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) return *app;
    // QApplication keeps a reference to argc and uses argv for its whole life, so both are static.
    static int argc = 1;
    static char name[] = "ovpdf_bench";
    static char* argv[] = {name, nullptr};
    // The platform plugin is chosen while the application is constructed, so the variable must be
    // set first.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

void privateSettings() {
    if (qEnvironmentVariableIsEmpty("ORVIK_ROOT")) qputenv("ORVIK_ROOT", ORVIK_BUILD_ROOT);
    // Static, so the folder lasts until the process exits and is then removed. The paths set below
    // affect only QSettings objects created afterwards.
    static QTemporaryDir dir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
}

bool openDocumentWindow(const std::string& path, DocumentWindow& win, std::string* error) {
    // After a failed read, win still holds this document, and w is left as it was.
    win.doc = std::make_unique<orvik::PDFEditorDocument>();
    try {
        win.doc->read(QString::fromStdString(path));
    } catch (const std::exception& e) {
        *error = e.what();
        return false;
    }
    win.w = orvik::MainWindowController::openWindow(win.doc.get());
    win.w->resize(1320, 860);
    // Handles the events that opening and resizing queued before the window is handed back.
    QApplication::processEvents();
    return true;
}

double loadAverage() {
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : 0;
}

namespace {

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
    // The first two fields are nanoseconds spent running and waiting; only the second is used.
    if (!(in >> running >> waiting)) return 0;
    return waiting / 1e6;
}

}  // namespace

GuiHeartbeat::GuiHeartbeat() {
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] { beat(); });
    clock_.start();
}

// Takes fresh baselines, so the pause since an earlier stop() does not count as a stall. The
// maxima are kept and go on growing across starts.
void GuiHeartbeat::start() {
    last_ = clock_.nsecsElapsed() / 1e6;
    lastCpu_ = threadCpuMs();
    lastQueued_ = threadRunQueueMs();
    timer_.start(2);
}

void GuiHeartbeat::stop() {
    // Closes the gap still open: a stall lasting right up to the stop has had no timer beat to
    // record it. This relies on the baselines from start().
    beat();
    timer_.stop();
}

void GuiHeartbeat::beat() {
    const double now = clock_.nsecsElapsed() / 1e6, cpu = threadCpuMs(), queued = threadRunQueueMs();
    longest = std::max(longest, now - last_);
    longestBusy = std::max(longestBusy, cpu - lastCpu_);
    longestQueued = std::max(longestQueued, queued - lastQueued_);
    // What neither running nor queueing explains counts as blocked: a 50 ms gap with 30 ms of CPU
    // and 5 ms queued leaves 15 ms.
    longestBlocked = std::max(longestBlocked, (now - last_) - (cpu - lastCpu_) - (queued - lastQueued_));
    last_ = now;
    lastCpu_ = cpu;
    lastQueued_ = queued;
}

// The load average is read when the text is made, not during the stall it is printed beside.
std::string GuiHeartbeat::describe() const {
    char buf[320];
    std::snprintf(buf, sizeof buf,
                  "longest GUI-thread stall %.0f ms over all runs; in any one stall the GUI thread ran at most %.0f "
                  "ms, waited for a CPU at most %.0f ms and was blocked at most %.0f ms; load average %.1f",
                  longest, longestBusy, longestQueued, std::max(0.0, longestBlocked), loadAverage());
    return buf;
}

}  // namespace bench
