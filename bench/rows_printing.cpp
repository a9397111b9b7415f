// Printing a real manual to a PDF file through the window (Print…, "Print to File"), from the print
// dialog's OK until the file is written and the window idle, against qpdf writing the same pages;
// with the longest time the GUI thread did not answer while it ran (its goal: well under 100 ms).
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPrinter>
#include <filesystem>

#include "bench.h"
#include "pdfview/editor_pdf_view.h"
#include "window/action_table.h"
#include "window/window_panels.h"
#include "window_driver.h"

namespace bench {
namespace {

// The print dialog answered at once: every page to this PDF file.
class PrintToFile : public orvik::StandardWindowPanels {
public:
    explicit PrintToFile(QString file) : file_(std::move(file)) { orvik::WindowPanels::setForTesting(this); }
    ~PrintToFile() override { orvik::WindowPanels::setForTesting(nullptr); }
    std::optional<PrintChoice> askPrint(QWidget*, QPrinter& printer, int, int) override {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(file_);
        printer.setPrintRange(QPrinter::AllPages);
        if (onOk) onOk();
        return PrintChoice{file_, {}};
    }
    std::function<void()> onOk;

private:
    QString file_;
};

void printManual(Bench& b, const std::string& name, const std::string& manual) {
    guiApp();
    privateSettings();
    const std::string out = b.outDir() + "/printed.pdf";
    GuiHeartbeat heartbeat;
    int pages = 0;
    Stats print = timeRuns(b.runs(), [&](std::string* e) {
        std::filesystem::remove(out);
        DocumentWindow win;
        if (!openDocumentWindow(manual, win, e)) return false;
        win.w->show();
        pages = win.doc->pageCount();
        // As a user prints: the window is up and its first page drawn before Print… is chosen.
        bool painted = false;
        QObject::connect(win.w->pdfView(), &orvik::EditorPDFView::pagePainted, [&](int page) { painted |= page == 0; });
        QElapsedTimer shown;
        shown.start();
        while (!painted && shown.elapsed() < 30000) QApplication::processEvents(QEventLoop::AllEvents, 5);
        while (shown.elapsed() < 1000) QApplication::processEvents(QEventLoop::AllEvents, 5);
        PrintToFile panels(QString::fromStdString(out));
        panels.onOk = [&] { heartbeat.start(); };
        if (!orvik::ActionTable::shared().perform(QStringLiteral("printDocument:"), 0, win.w)) {
            *e = "Print… could not run";
            return false;
        }
        QElapsedTimer limit;
        limit.start();
        while ((!QFile::exists(QString::fromStdString(out)) || win.doc->busy()) && limit.elapsed() < 120000)
            QApplication::processEvents(QEventLoop::AllEvents, 2);
        heartbeat.stop();
        if (!QFile::exists(QString::fromStdString(out))) *e = "nothing printed within 120 s";
        return QFile::exists(QString::fromStdString(out));
    });
    Row r("print to a PDF file through the window, " + name + " (" + std::to_string(pages) + " pages)");
    r.engine = print;
    r.engineBytes = fileSize(out);
    const std::string peerOut = b.outDir() + "/printed-qpdf.pdf";
    r.peer = timePeer({"qpdf", "--empty", "--pages", manual, "1-z", "--", peerOut}, b.runs(), peerOut,
                      "qpdf --empty --pages (every page)");
    r.notes = heartbeat.describe() + " (goal: well under 100 ms); the clock starts at the print dialog's OK";
    b.add(std::move(r));
}

OVBENCH_ROWS("view: printing", [](Bench& b) {
    // The TeX manual the printing test prints, and the largest installed document.
    const std::string tex = "/usr/share/doc/libtasn1-doc/libtasn1.pdf";
    if (std::filesystem::exists(tex)) printManual(b, "libtasn1.pdf (TeX)", tex);
    const std::string largest = inputs::largestInstalledPdf();
    if (!largest.empty()) printManual(b, std::filesystem::path(largest).filename().string(), largest);
});

}  // namespace
}  // namespace bench
