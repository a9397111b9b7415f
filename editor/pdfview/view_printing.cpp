// Printing pages as images: each page is painted from the in-memory document, so values typed
// into form fields are printed too. Used where a printer cannot be sent the PDF itself.
#include <QPainter>
#include <QPrinter>

#include "pdfview/editor_pdf_view.h"

namespace orvik {

bool printPageImages(QPrinter& printer, PdfDoc& doc, const std::vector<int>& pages,
                     const std::function<bool(int printed)>& progress) {
    // Above 300 dpi the page images only grow, the paper shows no more.
    const double dpi = std::min(printer.resolution(), 300);
    QPainter painter;
    if (!painter.begin(&printer)) return false;
    int printed = 0;
    for (int page : pages) {
        if (progress && !progress(printed)) {
            printer.abort();
            return false;
        }
        if (printed > 0) printer.newPage();
        ++printed;
        auto rec = page >= 0 && page < doc.pageCount() ? doc.record(page) : nullptr;
        if (!rec) continue;
        QImage img = rec->render(dpi / 72.0);
        if (img.isNull()) continue;
        QRectF area = painter.viewport();
        painter.save();
        const bool landscapePage = img.width() > img.height();
        const bool landscapePaper = area.width() > area.height();
        if (landscapePage != landscapePaper) {
            // Turn the page to suit the paper rather than shrinking it.
            painter.translate(area.width(), 0);
            painter.rotate(90);
            area = QRectF(0, 0, area.height(), area.width());
        }
        QSizeF fitted = QSizeF(img.size()).scaled(area.size(), Qt::KeepAspectRatio);
        QRectF target(area.left() + (area.width() - fitted.width()) / 2,
                      area.top() + (area.height() - fitted.height()) / 2, fitted.width(), fitted.height());
        painter.drawImage(target, img);
        painter.restore();
    }
    return painter.end();
}

void EditorPDFView::print(QPrinter& printer) {
    commitFormEditing();
    if (!doc_ || doc_->pageCount() == 0) return;
    int first = 0, last = doc_->pageCount() - 1;
    if (printer.printRange() == QPrinter::PageRange && printer.fromPage() > 0) {
        first = std::clamp(printer.fromPage() - 1, 0, last);
        last = std::clamp(printer.toPage() - 1, first, last);
    }
    std::vector<int> pages;
    for (int p = first; p <= last; ++p) pages.push_back(p);
    printPageImages(printer, *doc_, pages, {});
}

}  // namespace orvik
