// Printing the shown document: each page is painted from the in-memory document, so values typed
// into form fields are printed too.
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>

#include "pdfview/editor_pdf_view.h"

namespace orvik {

void EditorPDFView::print(QPrinter& printer) {
    commitFormEditing();
    if (!doc_ || doc_->pageCount() == 0) return;
    int first = 0, last = doc_->pageCount() - 1;
    if (printer.printRange() == QPrinter::PageRange && printer.fromPage() > 0) {
        first = std::clamp(printer.fromPage() - 1, 0, last);
        last = std::clamp(printer.toPage() - 1, first, last);
    }
    // Above 300 dpi the page images only grow, the paper shows no more.
    double dpi = std::min(printer.resolution(), 300);
    QPainter painter;
    if (!painter.begin(&printer)) return;
    for (int page = first; page <= last; ++page) {
        if (page > first) printer.newPage();
        auto rec = doc_->record(page);
        if (!rec) continue;
        QImage img = rec->render(dpi / 72.0);
        if (img.isNull()) continue;
        QRectF area = painter.viewport();
        painter.save();
        bool landscapePage = img.width() > img.height();
        bool landscapePaper = area.width() > area.height();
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
    painter.end();
}

bool EditorPDFView::printWithDialog() {
    if (!doc_) return false;
    QPrinter printer(QPrinter::HighResolution);
    QPrintDialog dialog(&printer, window());
    dialog.setMinMax(1, doc_->pageCount());
    if (dialog.exec() != QDialog::Accepted) return false;
    print(printer);
    return true;
}

}  // namespace orvik
