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
    // The document of the active window.
    PDFEditorDocument* currentDocument() const;

    // File > Open: the panel, then openFile.
    void openDocument();
    // Opens a file as a document with its window, or brings its window forward when it is open
    // already. Failures are reported ("The file could not be opened"), a cancelled password
    // question silently; returns nullptr then.
    PDFEditorDocument* openFile(const QString& path);
    // A new untitled, edited document read from path (created or combined PDFs).
    PDFEditorDocument* openUntitled(const QString& path, const QString& name);

    bool save(PDFEditorDocument* doc);
    bool saveAs(PDFEditorDocument* doc);
    bool saveCopy(PDFEditorDocument* doc);
    bool revert(PDFEditorDocument* doc);
    // Asks about unsaved changes, then closes; false when the user cancelled (or saving failed).
    bool close(PDFEditorDocument* doc);
    // Closes every document, asking as close does; false when the user cancelled one.
    bool closeAll();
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
    bool writeTo(PDFEditorDocument* doc, const QString& path);
    DocumentPanels& panels();

    std::vector<PDFEditorDocument*> documents_;
    std::vector<QPointer<PDFEditorDocument>> closing_;
    WindowFactory windowFactory_;
    DocumentPanels* testPanels_ = nullptr;
    StandardDocumentPanels standardPanels_;
};

}  // namespace orvik
