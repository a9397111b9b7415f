// Printing the document. The print dialog edits the application's one set of print settings, kept
// from print to print. The pages chosen are then written by the engine as a PDF of their own, with
// the values typed into the form fields: printing to a PDF file writes exactly that file (the
// document's own pages: type stays type, pictures keep their resolution), and a printer that takes
// PDF files is sent it through the system's spooler. Only a printer that takes no PDF, or a
// password-protected document (the spooler's filters cannot open it), gets page images, painted on
// a worker thread. The window keeps answering throughout; "Stop" in the busy view ends the job.
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPageRanges>
#include <QPointer>
#include <QPrinter>
#include <QPushButton>
#include <QUuid>
#include <algorithm>
#include <atomic>
#include <thread>

#include "base/alerts.h"
#include "document/pdf_editor_document.h"
#include "pdfview/editor_pdf_view.h"
#include "window/main_window_controller.h"
#include "window/page_overlay.h"
#include "window/print_system.h"
#include "window/window_panels.h"

namespace orvik {

namespace {

const QString kPrinting = QStringLiteral("Printing");

// The application's print settings, shared by every window and kept between prints.
QPrinter& sharedPrinter() {
    static QPrinter* printer = new QPrinter(QPrinter::HighResolution);
    return *printer;
}

// The 0-based pages the settings ask for, in printing order.
std::vector<int> chosenPages(const QPrinter& p, int count, int current) {
    std::vector<int> pages;
    auto add = [&](int first, int last) {
        for (int i = std::max(first, 1); i <= std::min(last, count); ++i) pages.push_back(i - 1);
    };
    switch (p.printRange()) {
        case QPrinter::PageRange:
            if (!p.pageRanges().isEmpty()) {
                for (const QPageRanges::Range& r : p.pageRanges().toRangeList()) add(r.from, r.to);
            } else {
                add(p.fromPage(), p.toPage());
            }
            break;
        case QPrinter::CurrentPage:
            add(current + 1, current + 1);
            break;
        default:
            add(1, count);
    }
    if (p.pageOrder() == QPrinter::LastPageFirst) std::reverse(pages.begin(), pages.end());
    return pages;
}

// The settings the spooler takes for a PDF: copies, sides, colour and paper; pages of another size
// are fitted to the paper, and the spooler turns landscape pages to it, as the page images are.
PrintSystem::Options spoolerOptions(const QPrinter& p) {
    PrintSystem::Options o;
    if (p.copyCount() > 1) {
        o.emplace_back(QStringLiteral("copies"), QString::number(p.copyCount()));
        o.emplace_back(QStringLiteral("collate"), p.collateCopies() ? QStringLiteral("true") : QStringLiteral("false"));
    }
    switch (p.duplex()) {
        case QPrinter::DuplexNone:
            o.emplace_back(QStringLiteral("sides"), QStringLiteral("one-sided"));
            break;
        case QPrinter::DuplexShortSide:
            o.emplace_back(QStringLiteral("sides"), QStringLiteral("two-sided-short-edge"));
            break;
        default:
            o.emplace_back(QStringLiteral("sides"), QStringLiteral("two-sided-long-edge"));
    }
    if (p.colorMode() == QPrinter::GrayScale)
        o.emplace_back(QStringLiteral("print-color-mode"), QStringLiteral("monochrome"));
    const QString media = p.pageLayout().pageSize().key();
    if (!media.isEmpty()) o.emplace_back(QStringLiteral("media"), media);
    o.emplace_back(QStringLiteral("fit-to-page"), QStringLiteral("true"));
    return o;
}

// A job's own copy of the shared settings.
std::unique_ptr<QPrinter> copyOf(const QPrinter& s) {
    auto p = std::make_unique<QPrinter>(QPrinter::HighResolution);
    p->setPrinterName(s.printerName());
    p->setOutputFormat(s.outputFormat());
    if (!s.outputFileName().isEmpty()) p->setOutputFileName(s.outputFileName());
    p->setPageLayout(s.pageLayout());
    p->setFullPage(s.fullPage());
    p->setCopyCount(s.copyCount());
    p->setCollateCopies(s.collateCopies());
    p->setDuplex(s.duplex());
    p->setColorMode(s.colorMode());
    p->setDocName(s.docName());
    return p;
}

}  // namespace

// Page images for a printer that takes no PDF: painted on a thread of the job's own, its progress
// shown in the busy view.
struct MainWindowController::PrintJob {
    std::atomic<bool> stop{false};
    std::thread thread;
    ~PrintJob() {
        stop = true;
        if (thread.joinable()) thread.join();
    }
};

void MainWindowController::printDocument() {
    const std::shared_ptr<PdfDoc> pdf = doc_->pdf();
    const int count = pdf ? pdf->pageCount() : 0;
    if (count == 0) {
        QApplication::beep();
        return;
    }
    if (overlay_) overlay_->commitEditor();
    if (doc_->busy() || printing_) {
        QApplication::beep();
        return;
    }
    QPrinter& shared = sharedPrinter();
    shared.setDocName(doc_->displayName());
    const int current = currentPageIndex();
    const std::optional<WindowPanels::PrintChoice> choice =
        WindowPanels::current().askPrint(this, shared, count, current);
    if (!choice) return;
    const std::vector<int> pages = chosenPages(shared, count, current);
    if (pages.empty()) {
        QApplication::beep();
        return;
    }

    QPointer<MainWindowController> self(this);
    if (!choice->file.isEmpty()) {
        doc_->produce(wire::cmd::pagesExtract, {{"out", choice->file.toStdString()}, {"pages", pages}}, kPrinting, {});
        return;
    }
    auto images = [self, pages](std::unique_ptr<QPrinter> printer) {
        if (self) self->printImages(std::move(printer), pages);
    };
    const QString printer = choice->printer;
    if (doc_->password() || printer.isEmpty()) return images(copyOf(shared));

    const QString file =
        doc_->workDir() + QStringLiteral("/print-%1.pdf").arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
    const QString title = doc_->displayName();
    const PrintSystem::Options options = spoolerOptions(shared);
    auto settings = std::make_shared<std::unique_ptr<QPrinter>>(copyOf(shared));
    printing_ = true;
    doc_->produce(
        wire::cmd::pagesExtract, {{"out", file.toStdString()}, {"pages", pages}}, kPrinting,
        [self, file, printer, title, options, settings, images](const Json&) {
            // The spooler may take its time (a printer on the network): asked on a thread of its own.
            std::thread([self, file, printer, title, options, settings, images] {
                PrintSystem& spooler = PrintSystem::current();
                const bool pdf = spooler.acceptsPdf(printer);
                const QString failure = pdf ? spooler.submitPdf(printer, file, title, options) : QString();
                QFile::remove(file);
                QMetaObject::invokeMethod(qApp, [self, pdf, failure, settings, images] {
                    if (!self) return;
                    self->printing_ = false;
                    if (!pdf) return images(std::move(*settings));
                    if (!failure.isEmpty()) Alerts::error(failure, QStringLiteral("Printing failed"), self);
                });
            }).detach();
        },
        OnFailure([self, file](const EngineFailure&) {
            QFile::remove(file);
            if (self) self->printing_ = false;
        }));
}

void MainWindowController::printImages(std::unique_ptr<QPrinter> printer, std::vector<int> pages) {
    const std::shared_ptr<PdfDoc> pdf = doc_->pdf();
    if (!pdf) return;
    printing_ = true;
    printJob_ = std::make_shared<PrintJob>();
    PrintJob* job = printJob_.get();
    const int total = int(pages.size());
    auto show = [this](const QString& text) {
        busyLabel_->setText(text);
        busyStop_->show();
        busyView_->show();
        placeBusyView();
    };
    show(QStringLiteral("Printing page 1 of %1…").arg(total));
    QPointer<MainWindowController> self(this);
    job->thread =
        std::thread([self, job, pdf, pages, total, show, printer = std::shared_ptr<QPrinter>(std::move(printer))] {
            const bool whole = printPageImages(*printer, *pdf, pages, [&](int printed) {
                if (job->stop) return false;
                if (printed > 0) {
                    QMetaObject::invokeMethod(qApp, [self, job, show, printed, total] {
                        if (self && self->printJob_.get() == job && !job->stop)
                            show(QStringLiteral("Printing page %1 of %2…").arg(printed + 1).arg(total));
                    });
                }
                return true;
            });
            const bool stopped = job->stop;
            QMetaObject::invokeMethod(qApp, [self, job, whole, stopped] {
                if (!self || self->printJob_.get() != job) return;
                self->printJob_.reset();  // joins: the thread has ended its work
                self->printing_ = false;
                self->busyView_->hide();
                if (!whole && !stopped)
                    Alerts::error(QStringLiteral("The printer could not be reached."),
                                  QStringLiteral("Printing failed"), self);
            });
        });
}

bool MainWindowController::stopPrinting() {
    if (!printJob_) return false;
    printJob_->stop = true;
    return true;
}

}  // namespace orvik
