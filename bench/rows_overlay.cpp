// The editing overlay of a document window: how long one repaint takes while an item is dragged
// on a page with 500 items (500 pictures, each outlined, and the page's paragraphs) in the Edit
// mode. Goal: under 8 ms a frame. There is no peer program for this; the row gives the goal.
#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <memory>
#include <sstream>

#include "bench.h"
#include "document/pdf_editor_document.h"
#include "fixtures/content_fixtures.h"
#include "model/inspector.h"
#include "overlay/overlay.h"
#include "pdfview/editor_pdf_view.h"
#include "window/main_window_controller.h"
#include "window_driver.h"

namespace bench {
namespace {

// One page with a 25 x 20 grid of small pictures and a few lines of text.
std::string manyItemsPdf(const std::string& dir) {
    fixtures::ContentDoc doc;
    fixtures::XObjectSpec image;
    image.name = "Im0";
    doc.xobjects.push_back(image);
    std::ostringstream c;
    for (int row = 0; row < 20; ++row)
        for (int col = 0; col < 25; ++col)
            c << "q 18 0 0 18 " << 40 + col * 22 << " " << 40 + row * 30 << " cm /Im0 Do Q\n";
    c << "BT /F1 10 Tf 40 700 Td 14 TL (A line of text over the pictures) Tj T* (And another one) Tj ET\n";
    doc.pages.push_back(c.str());
    const std::string path = dir + "/overlay-500.pdf";
    fixtures::writeContentPdf(path, doc);
    return path;
}

void send(QWidget* w, QEvent::Type type, QPointF p) {
    QMouseEvent e(type, p, w->mapToGlobal(p), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

void dragRepaint(Bench& b) {
    guiApp();
    privateSettings();
    orvik::Overlay::install();
    Row r("overlay: repaint while dragging an item, page with 500 items");
    Stats& s = r.engine;
    QTemporaryDir dir;
    std::string path;
    try {
        path = manyItemsPdf(dir.path().toStdString());
    } catch (const std::exception& e) {
        s.failed = true;
        s.error = e.what();
    }
    auto doc = std::make_unique<orvik::PDFEditorDocument>();
    size_t items = 0;
    if (!s.failed) {
        try {
            doc->read(QString::fromStdString(path));
        } catch (const std::exception& e) {
            s.failed = true;
            s.error = e.what();
        }
    }
    if (!s.failed) {
        auto* w = orvik::MainWindowController::openWindow(doc.get());
        w->resize(1320, 900);
        w->setMode(orvik::Mode::edit);
        w->pdfView()->setScaleFactor(1.0);
        auto* ov = dynamic_cast<orvik::Overlay*>(w->overlay());
        QElapsedTimer limit;
        limit.start();
        auto loaded = [&] {
            const orvik::PageData& d = ov->pageData(0);
            return d.objects.has_value() && d.paragraphs.has_value();
        };
        while (!loaded() && limit.elapsed() < 60000) {
            ov->update();
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        if (!loaded()) {
            s.failed = true;
            s.error = "the page's layers did not arrive within 60 s";
        } else {
            items = ov->pageData(0).objects->size() + ov->pageData(0).paragraphs->size();
            const orvik::Json first = ov->pageData(0).objects->front();
            ov->select(orvik::Selection::objects(0, {first}));
            const QPointF start = ov->toView(w->inspector()->selection()->rect(), 0)->center();
            send(ov, QEvent::MouseButtonPress, start);
            // Every step moves the item and repaints the whole overlay, as a frame of the drag does.
            const int frames = std::max(60, b.runs() * 20);
            for (int i = 1; i <= frames; ++i) {
                send(ov, QEvent::MouseMove, start + QPointF(i % 200, (i * 3) % 150));
                QElapsedTimer t;
                t.start();
                ov->repaint();
                s.ms.push_back(t.nsecsElapsed() / 1e6);
            }
            send(ov, QEvent::MouseButtonRelease, start);
            ov->select(std::nullopt);
        }
    }
    char buf[200];
    std::snprintf(buf, sizeof buf, "%zu items on the page; median %.2f ms, p95 %.2f ms a frame (goal: under 8 ms)",
                  items, s.valid() ? s.median() : 0.0, s.valid() ? s.p95() : 0.0);
    r.notes = buf;
    while (doc->busy()) QApplication::processEvents(QEventLoop::AllEvents, 5);
    doc.reset();
    b.add(std::move(r));
}

OVBENCH_ROWS("view: overlay", [](Bench& b) { dragRepaint(b); });

}  // namespace
}  // namespace bench
