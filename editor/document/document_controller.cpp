/*
 * Owns the open documents and takes each from reading to destruction. A document is read first and
 * enters the list, with its window, only if that worked; closing takes it off the list at once but
 * deletes it on a later pass of the event loop. Writes report back through callbacks that may run
 * after the document is gone, so these hold a QPointer and check it before touching the document.
 * Save, Save As and Save a Copy share one write step and differ in what they record afterwards.
 * Questions go through a replaceable set of panels, and the recent list is read from settings each
 * time.
 */
#include "document/document_controller.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTimer>
#include <QWidget>
#include <algorithm>

#include "base/alerts.h"
#include "document/pdf_editor_document.h"

namespace orvik {

namespace {

const QString kRecentKey = QStringLiteral("recentDocuments");
constexpr int kRecentMax = 10;

QString absolute(const QString& path) {
    // The canonical path resolves symbolic links, so one file reached by two routes compares
    // equal. It is empty for a file that does not exist, and then the plain absolute path serves.
    const QFileInfo fi(path);
    const QString canonical = fi.canonicalFilePath();
    return canonical.isEmpty() ? fi.absoluteFilePath() : canonical;
}

}  // namespace

DocumentController& DocumentController::shared() {
    // Allocated once and never deleted, so no destructor runs during static destruction, when the
    // application object may already be gone.
    static DocumentController* controller = new DocumentController;
    return *controller;
}

void DocumentController::setPanelsForTesting(DocumentPanels* panels) {
    // Not owned: the caller keeps the panels alive until they are replaced or reset with nullptr.
    testPanels_ = panels;
}

DocumentPanels& DocumentController::panels() {
    return testPanels_ ? *testPanels_ : standardPanels_;
}

PDFEditorDocument* DocumentController::documentFor(const QWidget* w) const {
    if (!w) return nullptr;
    const QWidget* top = w->window();
    for (PDFEditorDocument* d : documents_) {
        // Both sides are taken up to their top-level window, so any child widget finds its
        // document.
        if (d->window() && d->window()->window() == top) return d;
    }
    return nullptr;
}

void DocumentController::openDocument() {
    if (auto path = panels().openPath(QApplication::activeWindow())) openFile(*path);
}

PDFEditorDocument* DocumentController::openFile(const QString& path) {
    const QString abs = absolute(path);
    for (PDFEditorDocument* d : documents_) {
        // Untitled documents have no path and are passed over. A match is brought forward without
        // being read again, so its unsaved edits stay.
        if (!d->filePath().isEmpty() && absolute(d->filePath()) == abs) {
            if (QWidget* w = d->window()) {
                w->show();
                w->raise();
                w->activateWindow();
            }
            return d;
        }
    }
    auto doc = std::make_unique<PDFEditorDocument>();
    try {
        doc->read(abs);
    } catch (const UserCancelled&) {
        return nullptr;
    } catch (const EngineError& e) {
        // The file is looked for only after reading failed, to tell a missing file from one that
        // could not be read.
        const QString message = QFileInfo::exists(abs)
                                    ? e.failure.message
                                    : QStringLiteral("“%1” was moved or deleted.").arg(QFileInfo(abs).fileName());
        Alerts::error(message, QStringLiteral("The file could not be opened"));
        return nullptr;
    }
    // Set before adopt, so the window factory already sees the path.
    doc->setFilePath(abs);
    noteRecent(abs);
    PDFEditorDocument* raw = doc.get();
    adopt(std::move(doc));
    return raw;
}

PDFEditorDocument* DocumentController::openUntitled(const QString& path, const QString& name) {
    auto doc = std::make_unique<PDFEditorDocument>();
    try {
        // No file path is set and nothing is noted as recent, which is why a later save goes to
        // saveAs.
        doc->adoptUntitled(path, name);
    } catch (const UserCancelled&) {
        return nullptr;
    } catch (const EngineError& e) {
        Alerts::error(e.failure.message, QStringLiteral("The file could not be opened"));
        return nullptr;
    }
    PDFEditorDocument* raw = doc.get();
    adopt(std::move(doc));
    return raw;
}

void DocumentController::adopt(std::unique_ptr<PDFEditorDocument> owned) {
    // Ownership passes from the unique_ptr to the QObject parent.
    PDFEditorDocument* doc = owned.release();
    doc->setParent(this);
    connect(doc, &PDFEditorDocument::documentStateChanged, this, &DocumentController::documentStateChanged);
    doc->onCloseRequest = [this, doc] { return close(doc); };
    // Listed before the window is made, so documentFor and isOpen already know the document while
    // the factory runs; documentsChanged follows once the factory has returned.
    documents_.push_back(doc);
    if (windowFactory_) windowFactory_(doc);
    emit documentsChanged();
}

void DocumentController::discard(PDFEditorDocument* doc) {
    auto it = std::find(documents_.begin(), documents_.end(), doc);
    // A document that is no longer listed was discarded before; returning here keeps it from being
    // queued for deletion twice.
    if (it == documents_.end()) return;
    documents_.erase(it);
    // Cleared first, so hiding or destroying the window cannot lead back into close.
    doc->onCloseRequest = nullptr;
    if (QWidget* w = doc->window()) w->hide();
    // Later: this may run inside the window's own close event, and the document deletes its window.
    closing_.push_back(doc);
    QTimer::singleShot(0, this, &DocumentController::flushClosed);
    emit documentsChanged();
    if (documents_.empty()) emit lastDocumentClosed();
}

bool DocumentController::isOpen(const PDFEditorDocument* doc) const {
    // Compares addresses and never dereferences doc, so a pointer to a deleted document may be
    // passed.
    return std::find(documents_.begin(), documents_.end(), doc) != documents_.end();
}

void DocumentController::writeTo(PDFEditorDocument* doc, const QString& path, Done done) {
    // Only writes and reports: path, saved state and recent list are left to the callers. guard
    // turns null if the document is destroyed during the write, and the alert then has no parent
    // window.
    doc->write(path, [guard = QPointer(doc), done](const std::optional<EngineFailure>& failure) {
        // A save the user stopped, or one refused with a beep, needs no alert.
        if (failure && !PDFEditorDocument::handledQuietly(*failure) && failure->code != QLatin1String("busy"))
            Alerts::error(failure->message, QStringLiteral("The document could not be saved"),
                          guard ? guard->window() : nullptr);
        if (done) done(!failure);
    });
}

void DocumentController::save(PDFEditorDocument* doc, Done done) {
    if (!doc || !doc->canSaveOrRevert()) {
        if (doc) QApplication::beep();
        if (done) done(false);
        return;
    }
    if (doc->filePath().isEmpty()) return saveAs(doc, std::move(done));
    const QString path = doc->filePath();
    // Another program's version of the file is not replaced, nor a removed file brought back,
    // without asking.
    if (const auto change = doc->diskChange(); change != PDFEditorDocument::DiskChange::None) {
        switch (panels().askChangedFile(doc->window(), doc->displayName(),
                                        change == PDFEditorDocument::DiskChange::Deleted)) {
            case DocumentPanels::ChangedFileAnswer::overwrite:
                break;
            case DocumentPanels::ChangedFileAnswer::saveAs:
                return saveAs(doc, std::move(done));
            case DocumentPanels::ChangedFileAnswer::cancel:
                if (done) done(false);
                return;
        }
    }
    // The document is marked saved only after the write has succeeded. If it was destroyed
    // meanwhile, done hears false even though the file was written.
    writeTo(doc, path, [this, guard = QPointer(doc), path, done](bool ok) {
        if (ok && guard) {
            guard->markSaved();
            noteRecent(path);
        }
        if (done) done(ok && guard);
    });
}

void DocumentController::saveAs(PDFEditorDocument* doc, Done done) {
    if (!doc || !doc->canSaveOrRevert()) {
        if (doc) QApplication::beep();
        if (done) done(false);
        return;
    }
    QString suggested = doc->displayName();
    // "Report" is offered as "Report.pdf", while "Report.PDF" stays as it is.
    if (!suggested.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive)) suggested += QStringLiteral(".pdf");
    if (!doc->filePath().isEmpty()) suggested = QFileInfo(doc->filePath()).absoluteDir().filePath(suggested);
    auto path = panels().savePath(doc->window(), QStringLiteral("Save As"), suggested);
    if (!path) {
        if (done) done(false);
        return;
    }
    writeTo(doc, *path, [this, guard = QPointer(doc), path = *path, done](bool ok) {
        if (ok && guard) {
            // Resolved after the write because a new file has no canonical path until it exists.
            // noteRecent then stores the same resolved form, which its duplicate check relies on.
            guard->setFilePath(absolute(path));
            guard->markSaved();
            noteRecent(guard->filePath());
        }
        if (done) done(ok && guard);
    });
}

void DocumentController::saveCopy(PDFEditorDocument* doc, Done done) {
    if (!doc || !doc->canSaveOrRevert()) {
        if (doc) QApplication::beep();
        if (done) done(false);
        return;
    }
    // Only the last suffix goes: "Report.v2.pdf" is offered as "Report.v2 copy.pdf".
    const QString base = QFileInfo(doc->displayName()).completeBaseName();
    QString suggested = base + QStringLiteral(" copy.pdf");
    if (!doc->filePath().isEmpty()) suggested = QFileInfo(doc->filePath()).absoluteDir().filePath(suggested);
    auto path = panels().savePath(doc->window(), QStringLiteral("Save a Copy"), suggested);
    if (!path) {
        if (done) done(false);
        return;
    }
    // done is passed straight on: the document keeps its path and its unsaved state, since only a
    // copy was written.
    writeTo(doc, *path, std::move(done));
}

bool DocumentController::revert(PDFEditorDocument* doc) {
    if (!doc || doc->filePath().isEmpty()) return false;
    if (!doc->canSaveOrRevert()) {
        QApplication::beep();
        return false;
    }
    if (!Alerts::confirm(
            QStringLiteral("Do you want to revert to the most recently saved version of the document “%1”?")
                .arg(doc->displayName()),
            QStringLiteral("Your current changes will be lost."), QStringLiteral("Revert"))) {
        return false;
    }
    try {
        // Reads into the same document object, so its window and its place in the list stay.
        doc->read(doc->filePath());
        return true;
    } catch (const UserCancelled&) {
        return false;
    } catch (const EngineError& e) {
        Alerts::error(e.failure.message, QStringLiteral("The document could not be reverted"), doc->window());
        return false;
    }
}

bool DocumentController::close(PDFEditorDocument* doc, Done done) {
    auto finish = [done](bool closed) {
        if (done) done(closed);
        return closed;
    };
    if (!doc) return finish(false);
    // The file is being written from the work folder that closing would remove.
    if (doc->saving()) {
        QApplication::beep();
        return finish(false);
    }
    // Must come before isModified, or a value still being typed would be lost without a question.
    doc->commitTypedInput();
    if (doc->isModified()) {
        switch (panels().askSaveChanges(doc->window(), doc->displayName())) {
            case DocumentPanels::SaveAnswer::cancel:
                return finish(false);
            case DocumentPanels::SaveAnswer::save:
                // Closes once the save has worked; until then the window stays.
                save(doc, [this, guard = QPointer(doc), done](bool ok) {
                    // The document may have been closed another way while the save ran, so it is
                    // discarded only if still listed.
                    const bool closed = ok && guard && isOpen(guard);
                    if (closed) discard(guard);
                    if (done) done(closed);
                });
                // save can finish within the call, in which case the callback has already
                // discarded the document and told done; finish would tell it a second time.
                return !isOpen(doc);
            case DocumentPanels::SaveAnswer::dontSave:
                break;
        }
    }
    discard(doc);
    return finish(true);
}

void DocumentController::closeAll(Done done) {
    if (documents_.empty()) {
        if (done) done(true);
        return;
    }
    // Each successful close takes the front document off the list, so the next call meets a new
    // front until none is left. With A, B and C open and B cancelled, A is gone, B and C stay, and
    // done hears false.
    close(documents_.front(), [this, done](bool closed) {
        if (!closed) {
            if (done) done(false);
            return;
        }
        closeAll(done);
    });
}

void DocumentController::flushClosed() {
    // Moved out first, so that a document queued while these are being deleted goes into a fresh
    // list. An entry already destroyed elsewhere is null, and deleting null does nothing.
    const auto closing = std::move(closing_);
    closing_.clear();
    for (const auto& d : closing) delete d.data();
}

void DocumentController::closeAllWithoutAsking() {
    flushClosed();
    const std::vector<PDFEditorDocument*> open = std::move(documents_);
    // Emptied before the deletions, so nothing that runs during them finds a dying document in the
    // list. lastDocumentClosed is not emitted here.
    documents_.clear();
    for (PDFEditorDocument* d : open) delete d;
    emit documentsChanged();
}

QStringList DocumentController::recentDocuments() const {
    return QSettings(QStringLiteral("Orvik"), QStringLiteral("Orvik PDF Editor")).value(kRecentKey).toStringList();
}

void DocumentController::noteRecent(const QString& path) {
    QStringList list = recentDocuments();
    // Removing before prepending moves a known file to the front: noting c in [a, b, c] gives [c,
    // a, b].
    list.removeAll(path);
    list.prepend(path);
    while (list.size() > kRecentMax) list.removeLast();
    QSettings(QStringLiteral("Orvik"), QStringLiteral("Orvik PDF Editor")).setValue(kRecentKey, list);
    emit recentDocumentsChanged();
}

void DocumentController::clearRecentDocuments() {
    QSettings(QStringLiteral("Orvik"), QStringLiteral("Orvik PDF Editor")).remove(kRecentKey);
    emit recentDocumentsChanged();
}

}  // namespace orvik
