// What the rows that measure the editor's own widgets share: the GUI application they run in,
// settings kept away from the user's, and a heartbeat that measures how long the GUI thread could
// not answer.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <memory>
#include <string>

#include "document/pdf_editor_document.h"
#include "window/main_window_controller.h"

namespace bench {

// The bench has no GUI application of its own: the first call makes one (offscreen unless
// QT_QPA_PLATFORM says otherwise). It is never destroyed: tearing it down among the other static
// objects at exit crashes inside Qt.
QApplication& guiApp();

// A window's settings go to a folder of the bench's own, never the user's; a document's engine is
// the build tree's unless ORVIK_ROOT names another.
void privateSettings();

// A document opened from a file in its own window (1320 x 860); the document deletes its window.
struct DocumentWindow {
    std::unique_ptr<orvik::PDFEditorDocument> doc;
    orvik::MainWindowController* w = nullptr;
};
bool openDocumentWindow(const std::string& path, DocumentWindow& win, std::string* error);

// The machine's load average over the last minute.
double loadAverage();

// A timer on the GUI thread beating every 2 ms while started: the longest gap between two beats is
// the longest time the GUI thread did not answer. Each gap splits into the GUI thread's own work
// (its CPU time), time it was ready but waited for a CPU the system gave to other threads and
// processes, and the rest: time it was blocked (on a lock, or on input and output). The figures
// are the largest of each over every gap since the first start.
class GuiHeartbeat {
public:
    GuiHeartbeat();
    void start();
    void stop();
    double longest = 0, longestBusy = 0, longestQueued = 0, longestBlocked = 0;
    // "longest GUI-thread stall N ms ...; in any one stall ... ran ... waited ... blocked ...; load"
    std::string describe() const;

private:
    void beat();
    QTimer timer_;
    QElapsedTimer clock_;
    double last_ = 0, lastCpu_ = 0, lastQueued_ = 0;
};

}  // namespace bench
