// The "Save as Optimized PDF" dialog: from the menu command to all three panels filled (the
// presets, the fonts report and the space audit), against the engine's own time for the same three
// queries sent together. The ratio is what the dialog adds; goal: interactive within 100 ms (the
// time until the dialog is shown) and under 10 % added to the queries.
#include <QApplication>
#include <QElapsedTimer>
#include <memory>

#include "bench.h"
#include "document/pdf_editor_document.h"
#include "optimize/optimized_save_model.h"
#include "window/action_table.h"
#include "window/main_window_controller.h"
#include "window/optimized_save_sheet.h"
#include "window_driver.h"
#include "wire/commands.h"

namespace bench {
namespace {

// The three queries written at once, timed to the last reply.
bool threeQueries(EngineDriver& d, const std::string& src, std::string* error) {
    static long long id = 1 << 20;
    const wire::Command* cmds[] = {&wire::cmd::optimizePresets, &wire::cmd::optimizeFonts, &wire::cmd::optimizeSpace};
    for (const wire::Command* c : cmds) d.process().send(++id, *c, c == cmds[0] ? json::object() : json{{"src", src}});
    for (int i = 0; i < 3; ++i) {
        const std::optional<std::string> line = d.process().readLine();
        if (!line || !json::parse(*line, nullptr, false).value("ok", false)) {
            *error = line ? *line : "no reply";
            return false;
        }
    }
    return true;
}

void dialogRow(Bench& b, const std::string& label, const std::string& src) {
    guiApp();
    privateSettings();
    Row r("optimized-save dialog: all panels filled, " + label);
    Stats& s = r.engine;
    Stats shown;  // menu command to the dialog on screen
    auto doc = std::make_unique<orvik::PDFEditorDocument>();
    try {
        doc->read(QString::fromStdString(src));
    } catch (const std::exception& e) {
        s.failed = true;
        s.error = e.what();
    }
    if (!s.failed) {
        auto* w = orvik::MainWindowController::openWindow(doc.get());
        s = timeRuns(b.runs(), [&](std::string* error) {
            QElapsedTimer t;
            t.start();
            orvik::ActionTable::shared().perform(QStringLiteral("showOptimizedSave:"), 0, w);
            orvik::OptimizedSaveSheet* sheet = orvik::OptimizedSaveSheet::current();
            if (!sheet) {
                *error = "the dialog did not open";
                return false;
            }
            shown.ms.push_back(t.nsecsElapsed() / 1e6);
            orvik::OptimizedSaveModel* m = sheet->model();
            auto filled = [&] {
                return m->settings() && m->fonts().state == orvik::OptReport::State::Ready &&
                       m->space().state == orvik::OptReport::State::Ready;
            };
            while (!filled() && t.elapsed() < 120000) QApplication::processEvents(QEventLoop::AllEvents, 1);
            if (!filled()) {
                *error = "the panels were not filled within 120 s";
                return false;
            }
            sheet->cancel();
            QApplication::processEvents();
            return true;
        });
    }
    PeerRun peer;
    peer.name = "engine: presets, fonts, space";
    peer.stats = timeRuns(b.runs(), [&](std::string* error) { return threeQueries(b.engine(), src, error); });
    r.peer = peer;
    char buf[200];
    std::snprintf(buf, sizeof buf,
                  "dialog shown after %.1f ms (median; first %.1f ms; goal: 100 ms); goal: under 1.10x the queries",
                  shown.valid() ? shown.median() : 0.0, shown.first());
    r.notes = buf;
    doc.reset();
    b.add(std::move(r));
}

OVBENCH_ROWS("optimize: dialog", [](Bench& b) {
    const std::string largest = inputs::largestInstalledPdf();
    if (!largest.empty()) dialogRow(b, "largest installed PDF", largest);
    dialogRow(b, "1,000 pages", inputs::textPdf(1000, 11));
});

}  // namespace
}  // namespace bench
