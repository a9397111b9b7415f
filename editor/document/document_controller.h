// Keeps the open documents and does what the user asks of them as files: open (from a panel, the
// recent list or the command line), save, save as, save a copy, revert, close with the "save
// changes?" question, and closing everything before quitting. The recent list lives in settings.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "document/document_panels.h"
#include "document/pdf_editor_document.h"

class QWidget;

namespace orvik {

class PDFEditorDocument;

class DocumentController : public QObject {
    Q_OBJECT
public:
    static DocumentController& shared();

    // Makes and shows a freshly read document's window (the window controller's one entry point).
    using WindowFactory = std::function<QWidget*(PDFEditorDocument*)>;
    void setWindowFactory(WindowFactory f) { windowFactory_ = std::move(f); }
    // Replaces the panels (tests); nullptr restores the real ones.
    void setPanelsForTesting(DocumentPanels* panels);

    const std::vector<PDFEditorDocument*>& documents() const { return documents_; }
    // The document whose window is (or contains) w; nullptr for none.
    PDFEditorDocument* documentFor(const QWidget* w) const;

    // File > Open: the panel, then openFile.
    void openDocument();
    // Opens a file as a document with its window, or brings its window forward when it is open
    // already. Failures are reported ("The file could not be opened"), a cancelled password
    // question silently; returns nullptr then.
    PDFEditorDocument* openFile(const QString& path);
    // A new untitled, edited document read from path (created or combined PDFs).
    PDFEditorDocument* openUntitled(const QString& path, const QString& name);

    // Told whether it worked; saves and what waits for them finish later, with the window free.
    using Done = std::function<void(bool)>;

    // Save, Save As and Save a Copy run without holding up the window (the document shows as
    // busy meanwhile); done hears whether the file was written. Refused with a beep while busy.
    void save(PDFEditorDocument* doc, Done done = {});
    void saveAs(PDFEditorDocument* doc, Done done = {});
    void saveCopy(PDFEditorDocument* doc, Done done = {});
    bool revert(PDFEditorDocument* doc);
    // Asks about unsaved changes (typed field values count), then closes. done hears whether the
    // document closed: at once, or after the save the user chose; not when the user cancelled,
    // the save failed or was stopped, or a save is running already (refused with a beep). Returns
    // whether it closed at once.
    bool close(PDFEditorDocument* doc, Done done = {});
    // Closes every document in turn, asking as close does; done hears false as soon as one stays.
    void closeAll(Done done);
    // Closes every document at once, without questions (the session is ending).
    void closeAllWithoutAsking();
    // Destroys the documents closed so far (their work folders go with them); runs by itself
    // shortly after each close, and before quitting.
    void flushClosed();

    // The recent files, newest first (at most ten).
    QStringList recentDocuments() const;
    void noteRecent(const QString& path);
    void clearRecentDocuments();

signals:
    void documentsChanged();
    // Busy, modified or name of some document changed: menus re-check what they offer.
    void documentStateChanged();
    void recentDocumentsChanged();
    // The last open document has closed.
    void lastDocumentClosed();

private:
    void adopt(std::unique_ptr<PDFEditorDocument> doc);
    void discard(PDFEditorDocument* doc);
    void writeTo(PDFEditorDocument* doc, const QString& path, Done done);
    bool isOpen(const PDFEditorDocument* doc) const;
    DocumentPanels& panels();

    std::vector<PDFEditorDocument*> documents_;
    std::vector<QPointer<PDFEditorDocument>> closing_;
    WindowFactory windowFactory_;
    DocumentPanels* testPanels_ = nullptr;
    StandardDocumentPanels standardPanels_;
};

}  // namespace orvik
