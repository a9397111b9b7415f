// The page operations of the document window: inserting, replacing, extracting, duplicating,
// exporting, rotating, trimming, splitting, deleting and moving pages. Each one is an optional
// panel or question, one engine request through the document, and a done step that selects the
// pages it made or shows the files it wrote.
#include <QFileInfo>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <algorithm>

#include "base/alerts.h"
#include "base/values.h"
#include "document/pdf_editor_document.h"
#include "pdfview/pdf_doc.h"
#include "window/main_window_controller.h"
#include "window/page_menu.h"
#include "window/split_sheet.h"
#include "window/window_panels.h"

namespace orvik {

namespace {

const QString kKeepOnePage = QStringLiteral("A PDF must keep at least one page.");

// The files a produce wrote ("files" in the reply), or the folder itself when it names none.
QStringList writtenOrFolder(const Json& reply, const QString& folder) {
    QStringList files;
    if (const Json* list = member(reply, "files"); list && list->is_array()) {
        for (const Json& f : *list) {
            if (f.is_string()) files << QString::fromStdString(f.get<std::string>());
        }
    }
    return files.isEmpty() ? QStringList{folder} : files;
}

// The note after a split by bookmarks that left out top-level bookmarks whose pages are gone; empty
// when every bookmark made its PDF.
QString skippedBookmarksNote(const Json& reply) {
    QStringList titles;
    if (const Json* list = member(reply, "skipped"); list && list->is_array()) {
        for (const Json& t : *list) {
            if (t.is_string()) titles << QStringLiteral("“%1”").arg(QString::fromStdString(t.get<std::string>()));
        }
    }
    if (titles.isEmpty()) return {};
    if (titles.size() == 1)
        return QStringLiteral("No PDF was made for the bookmark %1: the page it leads to is not in this PDF.")
            .arg(titles.front());
    return QStringLiteral("No PDF was made for %1 bookmarks whose pages are not in this PDF: %2.")
        .arg(titles.size())
        .arg(titles.join(QStringLiteral(", ")));
}

Json pageList(const std::vector<int>& pages) {
    return Json(pages);
}

}  // namespace

QMenu* MainWindowController::pageMenu(const std::vector<int>& pages) {
    return PageMenu::build(this, pages);
}

void MainWindowController::editPages(const wire::Command& cmd, const Json& args, const QString& label,
                                     const std::vector<int>& select) {
    QPointer<MainWindowController> self(this);
    doc_->edit(cmd, args, label, [self, select](const Json&) {
        if (self) self->selectPagesAfterEdit(select);
    });
}

void MainWindowController::selectPagesAfterEdit(const std::vector<int>& pages) {
    // After the reload the new version has started, so the grids hold its pages by then.
    QTimer::singleShot(0, this, [this, pages] { emit pagesToSelect(pages); });
}

void MainWindowController::insertBlankPage(int at) {
    editPages(wire::cmd::pagesInsertBlank, {{"at", at}}, QStringLiteral("Insert Blank Page"), {at});
}

void MainWindowController::insertPagesFromFile(int at) {
    const QStringList files = WindowPanels::current().openFiles(
        this, QStringLiteral("PDFs, pictures, Word, PowerPoint, Excel and text files can be inserted."),
        FilePick::several, {});
    if (!files.isEmpty()) insertFiles(files, at);
}

void MainWindowController::insertFiles(const QStringList& files, int at) {
    if (files.isEmpty()) return;
    const int before = doc_->pageCount();
    QPointer<MainWindowController> self(this);
    doc_->edit(wire::cmd::pagesInsertFile, {{"file", files.first().toStdString()}, {"at", at}},
               QStringLiteral("Insert Pages"), [self, files, at, before](const Json&) {
                   if (!self) return;
                   const int added = self->doc_->pageCount() - before;
                   std::vector<int> inserted;
                   for (int i = 0; i < added; ++i) inserted.push_back(at + i);
                   self->selectPagesAfterEdit(inserted);
                   // The next file only now: the document is no longer busy.
                   if (files.size() > 1) self->insertFiles(files.mid(1), at + std::max(added, 0));
               });
}

void MainWindowController::replacePages(const std::vector<int>& pages) {
    if (pages.empty()) return;
    const int k = int(pages.size());
    const QString message = QStringLiteral("Choose the file whose pages replace the %1 selected %2")
                                .arg(k)
                                .arg(k == 1 ? QStringLiteral("page.") : QStringLiteral("pages."));
    const QStringList chosen = WindowPanels::current().openFiles(this, message, FilePick::one, {});
    if (chosen.isEmpty()) return;
    const QString file = chosen.first();
    // A file that does not open as a PDF (or opens locked, with no pages to count) is checked
    // against the number of pages to replace; the engine has the last word.
    int m = k;
    const PdfDoc::OpenResult opened = PdfDoc::open(file);
    if (opened.status == PdfDoc::OpenStatus::Ok && opened.doc && opened.doc->pageCount() >= 1)
        m = opened.doc->pageCount();
    const QString prefill = k == 1 ? QStringLiteral("1") : QStringLiteral("1-%1").arg(std::min(k, m));
    const std::optional<QString> answer = Alerts::ask(
        QStringLiteral("Pages of “%1” to use").arg(QFileInfo(file).fileName()),
        QStringLiteral("In order, one for each selected page."), prefill, Alerts::Entry::plain, QStringLiteral("OK"));
    if (!answer) return;
    const std::optional<std::vector<int>> filePages = parsePages(*answer, m);
    if (!filePages) {
        Alerts::error(QStringLiteral("Those page numbers are not in the file."));
        return;
    }
    editPages(wire::cmd::pagesReplace,
              {{"pages", pageList(pages)}, {"file", file.toStdString()}, {"file_pages", pageList(*filePages)}},
              QStringLiteral("Replace Pages"), pages);
}

void MainWindowController::extractPages(const std::vector<int>& pages) {
    if (pages.empty()) return;
    WindowPanels::SaveRequest request;
    request.proposedName = pages.size() == 1 ? QStringLiteral("%1 - page %2.pdf").arg(baseName()).arg(pages.front() + 1)
                                             : QStringLiteral("%1 - pages.pdf").arg(baseName());
    request.filters = {QStringLiteral("PDF documents (*.pdf)")};
    request.checkbox = QStringLiteral("Delete the pages from this PDF after extracting");
    const std::optional<WindowPanels::SaveChoice> choice = WindowPanels::current().saveFile(this, request);
    if (!choice) return;
    const QString out = choice->path;
    auto reveal = [out](const Json&) { WindowPanels::current().reveal({out}); };
    if (choice->checked) {
        // Taking every page out would leave a PDF without pages: refused before anything is sent.
        std::vector<int> distinct = pages;
        std::sort(distinct.begin(), distinct.end());
        distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
        if (int(distinct.size()) >= doc_->pageCount()) {
            Alerts::error(kKeepOnePage);
            return;
        }
        // The pages that move up into the gaps were not chosen: nothing stays selected. The grids
        // have reloaded by the time the edit is done, so they are cleared at once.
        QPointer<MainWindowController> self(this);
        doc_->edit(wire::cmd::pagesExtract,
                   {{"out", out.toStdString()}, {"pages", pageList(pages)}, {"delete_after", true}},
                   QStringLiteral("Extract Pages"), [self, reveal](const Json& reply) {
                       if (self) emit self->pagesToSelect({});
                       reveal(reply);
                   });
    } else {
        doc_->produce(wire::cmd::pagesExtract, {{"out", out.toStdString()}, {"pages", pageList(pages)}},
                      QStringLiteral("Extract Pages"), reveal);
    }
}

void MainWindowController::duplicatePages(const std::vector<int>& pages) {
    if (pages.empty()) return;
    std::vector<int> sorted = pages;
    std::sort(sorted.begin(), sorted.end());
    // Each copy follows its page, so the i-th page's copy ends up i places further on.
    std::vector<int> copies;
    for (size_t i = 0; i < sorted.size(); ++i) copies.push_back(sorted[i] + int(i) + 1);
    editPages(wire::cmd::pagesDuplicate, {{"pages", pageList(pages)}}, QStringLiteral("Duplicate Pages"), copies);
}

void MainWindowController::savePagesAsImages(const std::vector<int>& pages) {
    if (pages.empty()) return;
    const std::optional<QString> folder = WindowPanels::current().chooseFolder(
        this, QStringLiteral("Save Here"), QStringLiteral("Choose a folder for the page pictures (PNG, 200 dpi)."));
    if (!folder) return;
    const QString dir = *folder;
    doc_->produce(wire::cmd::exportImages,
                  {{"base", baseName().toStdString()},
                   {"out_dir", dir.toStdString()},
                   {"fmt", "png"},
                   {"dpi", 200},
                   {"pages", pageList(pages)}},
                  QStringLiteral("Save as Image"),
                  [dir](const Json& reply) { WindowPanels::current().reveal(writtenOrFolder(reply, dir)); });
}

void MainWindowController::rotatePages(const std::vector<int>& pages, int angle) {
    if (pages.empty()) return;
    editPages(wire::cmd::pagesRotate, {{"pages", pageList(pages)}, {"angle", angle}}, QStringLiteral("Rotate Pages"),
              pages);
}

void MainWindowController::trimMargins(const std::vector<int>& pages) {
    if (pages.empty()) return;
    editPages(wire::cmd::pagesCrop, {{"pages", pageList(pages)}, {"auto", true}}, QStringLiteral("Trim Margins"),
              pages);
}

void MainWindowController::splitDocument() {
    QPointer<MainWindowController> self(this);
    SplitSheet::show(this, doc_->pageCount(), [self](Json choice) {
        if (self) self->splitInto(std::move(choice));
    });
}

void MainWindowController::splitInto(Json choice) {
    const std::optional<QString> folder = WindowPanels::current().chooseFolder(
        this, QStringLiteral("Save Here"), QStringLiteral("Choose a folder for the new PDFs."));
    if (!folder) return;
    const QString dir = *folder;
    choice["outdir"] = dir.toStdString();
    choice["base"] = baseName().toStdString();
    QPointer<MainWindowController> self(this);
    doc_->produce(wire::cmd::pagesSplit, choice, QStringLiteral("Split"), [dir, self](const Json& reply) {
        WindowPanels::current().reveal(writtenOrFolder(reply, dir));
        const QString note = skippedBookmarksNote(reply);
        if (!note.isEmpty()) Alerts::info(note, QStringLiteral("Split"), self);
    });
}

void MainWindowController::deletePages(const std::vector<int>& pages) {
    if (pages.empty()) return;
    const int count = doc_->pageCount();
    if (int(pages.size()) >= count) {
        Alerts::error(kKeepOnePage);
        return;
    }
    const QString title = pages.size() == 1 ? QStringLiteral("Delete page %1?").arg(pages.front() + 1)
                                            : QStringLiteral("Delete %1 pages?").arg(pages.size());
    if (!Alerts::confirm(title, QStringLiteral("You can undo this with Ctrl+Z."), QStringLiteral("Delete"))) return;
    const int firstDeleted = *std::min_element(pages.begin(), pages.end());
    QPointer<MainWindowController> self(this);
    doc_->edit(wire::cmd::pagesDelete, {{"pages", pageList(pages)}}, QStringLiteral("Delete Pages"),
               [self, firstDeleted](const Json&) {
                   if (!self) return;
                   const int newLast = std::max(self->doc_->pageCount() - 1, 0);
                   self->selectPagesAfterEdit({std::min(firstDeleted, newLast)});
               });
}

void MainWindowController::movePages(const std::vector<int>& pages, int to) {
    if (pages.empty()) return;
    // The moved pages come to stand in front of the page that had index to; those before it close up.
    const int before = int(std::count_if(pages.begin(), pages.end(), [to](int p) { return p < to; }));
    std::vector<int> moved;
    for (size_t i = 0; i < pages.size(); ++i) moved.push_back(to - before + int(i));
    editPages(wire::cmd::pagesMove, {{"pages", pageList(pages)}, {"to", to}}, QStringLiteral("Move Pages"), moved);
}

QString MainWindowController::baseName() const {
    return QFileInfo(doc_->displayName()).completeBaseName();
}

}  // namespace orvik
