#include "scan_pdf.h"

#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>

#include "pdfcore/context.h"
#include "pdfcore/error.h"
#include "pdfcore/handles.h"

using pdfcore::call;

namespace edtest {

namespace {

constexpr double kPerPoint = 200.0 / 72.0;

// Bounds of the pixels darker than mid-grey in rows [top, bottom) and columns [left, right);
// empty when there are none.
QRect inkIn(const QImage& img, int top, int bottom, int left = 0, int right = INT_MAX) {
    int x0 = img.width(), y0 = bottom, x1 = -1, y1 = -1;
    for (int y = std::max(0, top); y < std::min(bottom, img.height()); ++y) {
        const uchar* row = img.constScanLine(y);
        for (int x = std::max(0, left); x < std::min(right, img.width()); ++x) {
            if (row[x] >= 128) continue;
            x0 = std::min(x0, x), x1 = std::max(x1, x);
            y0 = std::min(y0, y), y1 = std::max(y1, y);
        }
    }
    return x1 < 0 ? QRect() : QRect(QPoint(x0, y0), QPoint(x1, y1));
}

}  // namespace

std::vector<std::vector<ScannedLine>> writeScanPdf(const std::string& path, const std::vector<ScanPage>& pages) {
    std::vector<std::vector<ScannedLine>> placed;
    fz_context* ctx = pdfcore::ctx();
    pdfcore::PdfDocument docHandle(ctx, call(ctx, [&] { return pdf_create_document(ctx); }));
    pdf_document* doc = docHandle.get();
    for (const ScanPage& spec : pages) {
        const bool turned = spec.rotate == 90;
        const QRectF& c = spec.crop;
        // The picture as the page shows: a turned page shows its crop box's height across.
        const double shownW = turned ? c.height() : c.width(), shownH = turned ? c.width() : c.height();
        QImage img(int(std::lround(shownW * kPerPoint)), int(std::lround(shownH * kPerPoint)),
                   QImage::Format_Grayscale8);
        img.fill(255);
        std::vector<ScannedLine> lines;
        {
            QPainter p(&img);
            QFont font(spec.family);
            font.setPixelSize(int(std::lround(spec.pointSize * kPerPoint)));
            p.setFont(font);
            p.setPen(Qt::black);
            const double step = spec.pointSize * 2.2 * kPerPoint;
            for (size_t i = 0; i < spec.lines.size(); ++i) {
                const QRectF band(54 * kPerPoint, (54 + spec.pointSize * 2.2 * double(i)) * kPerPoint,
                                  img.width() - 108 * kPerPoint, step);
                // Right-to-left lines stand at the right margin, as such text is set.
                const Qt::Alignment side = spec.lines[i].isRightToLeft() ? Qt::AlignRight : Qt::AlignLeft;
                p.drawText(band, side | Qt::AlignTop, spec.lines[i]);
                lines.push_back({spec.lines[i], QRectF(band), {}});
                if (side != Qt::AlignLeft) continue;
                // Each word's columns, from the pen's advance up to it (the ink is found below).
                const QFontMetricsF metrics(font, &img);
                int at = 0;
                for (const QString& word : spec.lines[i].split(u' ', Qt::SkipEmptyParts)) {
                    at = int(spec.lines[i].indexOf(word, at));
                    const double x0 = band.left() + metrics.horizontalAdvance(spec.lines[i].left(at));
                    const double x1 = x0 + metrics.horizontalAdvance(word);
                    lines.back().words.push_back({word, QRectF(QPointF(x0, band.top()), QPointF(x1, band.bottom()))});
                    at += int(word.size());
                }
            }
        }
        // The ink of each line and word, from pixels to shown points to page space.
        auto toPage = [&](const QRect& ink) {
            if (ink.isEmpty()) throw std::runtime_error("a line or word left no ink");
            const double left = ink.left() / kPerPoint, right = (ink.right() + 1) / kPerPoint;
            const double top = ink.top() / kPerPoint, bottom = (ink.bottom() + 1) / kPerPoint;
            // Shown (X right, Y down from the shown top-left) to page space: unturned, x = x0 + X and
            // y = y1 - Y; turned a quarter clockwise, x = x0 + Y and y = y0 + X.
            return turned ? QRectF(QPointF(c.left() + top, c.top() + left), QPointF(c.left() + bottom, c.top() + right))
                          : QRectF(QPointF(c.left() + left, c.top() + c.height() - bottom),
                                   QPointF(c.left() + right, c.top() + c.height() - top));
        };
        for (ScannedLine& l : lines) {
            for (ScannedWord& w : l.words) {
                // A pixel of slack each side: antialiased edges reach a little past the advance.
                w.box = toPage(inkIn(img, int(l.box.top()), int(l.box.bottom()), int(std::floor(w.box.left())) - 1,
                                     int(std::ceil(w.box.right())) + 1));
            }
            l.box = toPage(inkIn(img, int(l.box.top()), int(l.box.bottom())));
        }
        placed.push_back(std::move(lines));

        // The picture's unit square onto the crop box, upright as the page shows.
        char cm[200];
        if (turned) {
            std::snprintf(cm, sizeof cm, "0 %g %g 0 %g %g", c.height(), -c.width(), c.left() + c.width(), c.top());
        } else {
            std::snprintf(cm, sizeof cm, "%g 0 0 %g %g %g", c.width(), c.height(), c.left(), c.top());
        }
        const std::string content = std::string("q ") + cm + " cm /Im0 Do Q\n";
        call(ctx, [&] {
            fz_pixmap* pix = fz_new_pixmap(ctx, fz_device_gray(ctx), img.width(), img.height(), nullptr, 0);
            for (int y = 0; y < img.height(); ++y) {
                std::copy_n(img.constScanLine(y), img.width(), pix->samples + size_t(y) * size_t(pix->stride));
            }
            fz_image* image = fz_new_image_from_pixmap(ctx, pix, nullptr);
            fz_drop_pixmap(ctx, pix);
            pdf_obj* ref = pdf_add_image(ctx, doc, image);
            fz_drop_image(ctx, image);
            pdf_obj* res = pdf_new_dict(ctx, doc, 1);
            pdf_dict_puts_drop(ctx, pdf_dict_put_dict(ctx, res, PDF_NAME(XObject), 1), "Im0", ref);
            fz_buffer* buf = fz_new_buffer_from_copied_data(ctx, (const unsigned char*)content.data(), content.size());
            pdf_obj* page = pdf_add_page(ctx, doc, fz_make_rect(0, 0, 612, 792), spec.rotate, res, buf);
            fz_drop_buffer(ctx, buf);
            pdf_drop_obj(ctx, res);
            pdf_dict_put_rect(ctx, page, PDF_NAME(CropBox),
                              fz_make_rect(float(c.left()), float(c.top()), float(c.right()), float(c.bottom())));
            pdf_insert_page(ctx, doc, -1, page);
            pdf_drop_obj(ctx, page);
        });
    }
    pdf_write_options opts = pdf_default_write_options;
    opts.do_compress = 1;
    call(ctx, [&] { pdf_save_document(ctx, doc, path.c_str(), &opts); });
    return placed;
}

}  // namespace edtest
