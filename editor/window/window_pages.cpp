// The page changes the page organisers start by dragging and dropping: moving pages and inserting
// dropped files, and selecting the changed pages afterwards.
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <algorithm>

#include "document/pdf_editor_document.h"
#include "window/main_window_controller.h"
#include "wire/commands.h"

namespace orvik {

void MainWindowController::movePages(const std::vector<int>& pages, int to) {
    if (pages.empty()) return;
    QPointer<MainWindowController> self(this);
    doc_->edit(wire::cmd::pagesMove, Json{{"pages", pages}, {"to", to}}, QStringLiteral("Move Pages"), false,
               [self, pages, to](const Json&) {
                   if (!self) return;
                   // The moved pages stand in front of what was page `to`, less those taken from below it.
                   const int below = int(std::count_if(pages.begin(), pages.end(), [to](int p) { return p < to; }));
                   std::vector<int> moved;
                   for (size_t i = 0; i < pages.size(); ++i) moved.push_back(to - below + int(i));
                   self->selectPagesAfterEdit(moved);
               });
}

void MainWindowController::insertFiles(const QStringList& files, int at) {
    if (files.isEmpty()) return;
    const int before = doc_->pageCount();
    QPointer<MainWindowController> self(this);
    const QStringList rest = files.mid(1);
    doc_->edit(wire::cmd::pagesInsertFile, Json{{"file", files.front().toStdString()}, {"at", at}},
               QStringLiteral("Insert Pages"), false, [self, before, at, rest](const Json&) {
                   if (!self) return;
                   const int added = self->doc_->pageCount() - before;
                   std::vector<int> inserted;
                   for (int i = 0; i < added; ++i) inserted.push_back(at + i);
                   self->selectPagesAfterEdit(inserted);
                   // The next file starts once this change has finished (the document is free again).
                   if (!rest.isEmpty())
                       QTimer::singleShot(0, self, [self, rest, at, added] {
                           if (self) self->insertFiles(rest, at + std::max(added, 0));
                       });
               });
}

void MainWindowController::selectPagesAfterEdit(const std::vector<int>& pages) {
    // After the reload the new version has started, so the grids hold its pages by then.
    QTimer::singleShot(0, this, [this, pages] { emit pagesToSelect(pages); });
}

}  // namespace orvik
