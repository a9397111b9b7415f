// Small helpers shared by the editor tests.
#pragma once

#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <functional>
#include <string>

namespace edtest {

// Runs the GUI event loop until pred() holds or the time runs out; returns pred().
inline bool waitUntil(const std::function<bool()>& pred, int timeoutMs = 10000) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

// Runs the event loop for a while (to show that something does NOT happen).
inline void spin(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
}

// Runs fn with the process's standard error sent into a pipe and returns what was written there
// (keep it under the pipe's 64 KiB: nothing reads while fn runs).
inline std::string captureStandardError(const std::function<void()>& fn) {
    int fds[2];
    if (::pipe(fds) != 0) return "<pipe failed>";
    const int saved = ::dup(2);
    ::dup2(fds[1], 2);
    fn();
    ::dup2(saved, 2);
    ::close(saved);
    ::close(fds[1]);
    std::string written;
    char buf[512];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) written.append(buf, size_t(n));
    ::close(fds[0]);
    return written;
}

}  // namespace edtest
