// Exports of the open PDF to other formats. Each asks where to write (and for Word and PowerPoint
// how), lets the engine write the file or files without changing the document, and shows what was
// written in the file manager.
#include <QPointer>

#include "base/alerts.h"
#include "base/values.h"
#include "document/pdf_editor_document.h"
#include "window/main_window_controller.h"
#include "window/window_panels.h"

namespace orvik {

namespace {

// The reply's "files" (texts only); empty when absent or of another kind.
QStringList filesIn(const Json& reply) {
    // Entries that are not texts are skipped and the order is kept: ["a.png", 3, "b.png"] gives
    // a.png and b.png.
    QStringList files;
    if (const Json* list = member(reply, "files"); list && list->is_array()) {
        for (const Json& f : *list) {
            if (f.is_string()) files << QString::fromStdString(f.get<std::string>());
        }
    }
    return files;
}

}  // namespace

// The common path of the exports that write a single file. The caller puts the format's own
// options in args, which arrives by value, so "out" is added to a private copy. Cancelling the
// panel ends the export before anything is sent.
void MainWindowController::exportFile(const wire::Command& cmd, const QString& filter, const QString& ext, Json args,
                                      const QString& label) {
    WindowPanels::SaveRequest request;
    // The extension comes without its dot: base name "report" and ext "docx" propose
    // "report.docx".
    request.proposedName = baseName() + u'.' + ext;
    request.filters = {filter};
    const std::optional<WindowPanels::SaveChoice> choice = WindowPanels::current().saveFile(this, request);
    if (!choice) return;
    const QString out = choice->path;
    args["out"] = out.toStdString();
    // The reply is ignored because the path is already known. The callback holds a copy of that
    // path and nothing of the window, so it works even if the window has gone.
    doc_->produce(cmd, args, label, [out](const Json&) { WindowPanels::current().reveal({out}); });
}

void MainWindowController::exportWord() {
    const int answer = WindowPanels::current().choose(
        this, QStringLiteral("Export to Word"),
        QStringLiteral("Exact layout: every page looks as it does here - the artwork behind, each paragraph in its "
                       "place as editable text. Best for slides, brochures and designs.\nFlowing: paragraphs and "
                       "tables that reflow when you edit. Best for letters, reports and contracts.\n\nArabic comes out "
                       "as real, editable letters either way."),
        {QStringLiteral("Exact Layout"), QStringLiteral("Flowing"), QStringLiteral("Cancel")});
    // The answer is the button's index: 0 becomes "layout" and 1 "flow" below. Cancel is 2 and
    // ends the export, as any other value does.
    if (answer != 0 && answer != 1) return;
    exportFile(wire::cmd::exportDocx, QStringLiteral("Word Document (*.docx)"), QStringLiteral("docx"),
               {{"mode", answer == 0 ? "layout" : "flow"}}, QStringLiteral("Export to Word"));
}

void MainWindowController::exportPowerPoint() {
    const int answer = WindowPanels::current().choose(
        this, QStringLiteral("Export to PowerPoint"),
        QStringLiteral("Editable: text boxes, shapes and pictures you can change.\nExact look: each page's artwork as "
                       "a picture, its text as editable text boxes on top.\nPictures only: one picture per slide."),
        {QStringLiteral("Editable"), QStringLiteral("Exact Look"), QStringLiteral("Pictures Only"),
         QStringLiteral("Cancel")});
    // Same order as the buttons above, since the answer is the index: 1, Exact Look, gives
    // "background". Moving a button means moving its entry here.
    static const char* const modes[] = {"editable", "background", "image"};
    // Must come before the lookup: Cancel is 3, and that or a negative answer would read outside
    // the three entries.
    if (answer < 0 || answer > 2) return;
    exportFile(wire::cmd::exportPptx, QStringLiteral("PowerPoint Presentation (*.pptx)"), QStringLiteral("pptx"),
               {{"mode", modes[answer]}}, QStringLiteral("Export to PowerPoint"));
}

void MainWindowController::exportExcel() {
    // There are no options for this format, so the object starts empty and exportFile adds "out".
    exportFile(wire::cmd::exportXlsx, QStringLiteral("Excel Workbook (*.xlsx)"), QStringLiteral("xlsx"), Json::object(),
               QStringLiteral("Export to Excel"));
}

void MainWindowController::exportText() {
    exportFile(wire::cmd::exportText, QStringLiteral("Plain Text (*.txt)"), QStringLiteral("txt"), Json::object(),
               QStringLiteral("Export Text"));
}

void MainWindowController::exportImages() {
    const std::optional<QString> folder = WindowPanels::current().chooseFolder(
        this, QStringLiteral("Export Here"), QStringLiteral("Choose a folder for the page pictures (PNG, 200 dpi)."));
    if (!folder) return;
    const QString dir = *folder;
    // The engine gets a folder and a base name here instead of one "out" path, so the files
    // written are learnt from its reply.
    doc_->produce(wire::cmd::exportImages,
                  {{"base", baseName().toStdString()}, {"out_dir", dir.toStdString()}, {"fmt", "png"}, {"dpi", 200}},
                  QStringLiteral("Export Images"), [dir](const Json& reply) {
                      const QStringList files = filesIn(reply);
                      // The first picture stands for the whole set; if the reply names no files,
                      // the folder itself is shown.
                      WindowPanels::current().reveal({files.isEmpty() ? dir : files.first()});
                  });
}

void MainWindowController::exportAllImages() {
    const std::optional<QString> folder = WindowPanels::current().chooseFolder(
        this, QStringLiteral("Save Here"), QStringLiteral("Choose a folder for the pictures in this PDF."));
    if (!folder) return;
    // The callback may run after the window has gone. The guarded pointer then yields null as the
    // message's parent instead of a dangling address.
    QPointer<MainWindowController> self(this);
    doc_->produce(wire::cmd::imagesExportAll, {{"out_dir", folder->toStdString()}}, QStringLiteral("Extract Images"),
                  [self](const Json& reply) {
                      const QStringList files = filesIn(reply);
                      if (!files.isEmpty()) {
                          WindowPanels::current().reveal(files);
                          return;
                      }
                      Alerts::info(QStringLiteral("This PDF has no pictures to extract."),
                                   QStringLiteral("Extract images"), self.data());
                  });
}

}  // namespace orvik
