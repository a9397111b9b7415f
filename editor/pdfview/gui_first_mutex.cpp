/*
 * Keeps a held flag under a short internal mutex and makes other threads wait while the GUI thread
 * is queued.
 */
#include "pdfview/gui_first_mutex.h"

#include <QCoreApplication>
#include <QThread>

namespace orvik {

namespace {
bool onGuiThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}
}  // namespace

void GuiFirstMutex::lock() {
    std::unique_lock lock(mu_);
    if (onGuiThread()) {
        ++guiWaiting_;
        free_.wait(lock, [this] { return !held_; });
        --guiWaiting_;
    } else {
        free_.wait(lock, [this] { return !held_ && guiWaiting_ == 0; });
    }
    held_ = true;
}

void GuiFirstMutex::unlock() {
    {
        std::lock_guard lock(mu_);
        held_ = false;
    }
    // Waking just one waiter could pick a worker that must still yield to the GUI thread, leaving
    // everyone asleep.
    free_.notify_all();
}

}  // namespace orvik
