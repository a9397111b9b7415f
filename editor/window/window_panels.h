// The panels and questions of the window's commands (choosing files, folders and where to save,
// the export style question) and showing written files in the desktop's file manager. One object
// for the application; tests replace it with scripted answers.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "base/json.h"

class QDBusConnection;
class QPrinter;
class QWidget;

namespace orvik {

// How many files an open panel lets the user pick.
enum class FilePick { one, several };

class WindowPanels {
public:
    // What a save panel proposes.
    struct SaveRequest {
        QString message;       // shown whole above the panel (the panel is titled "Save")
        QString proposedName;  // file name only
        QString folder;        // where the panel starts (empty: the panel's own choice)
        QStringList filters;   // name filters, the first one chosen, e.g. "PDF documents (*.pdf)"
        QString checkbox;      // the title of a checkbox under the panel (empty: none), off at first
    };
    struct SaveChoice {
        QString path;
        bool checked = false;  // the checkbox's state when the panel closed
    };

    virtual ~WindowPanels() = default;
    // The standard panels show nothing under the automation switch: the choosers answer with the
    // paths the environment gives (DevScript::openAnswer, saveAnswer, folderAnswer) and a question
    // with its first button.
    // Existing files to read, one or several as pick says, or an empty list on Cancel. filter
    // empty: any file.
    virtual QStringList openFiles(QWidget* parent, const QString& message, FilePick pick, const QString& filter) = 0;
    // A folder (new folders may be made in the panel), or nullopt on Cancel.
    virtual std::optional<QString> chooseFolder(QWidget* parent, const QString& prompt, const QString& message) = 0;
    // Where to write a file, or nullopt on Cancel.
    virtual std::optional<SaveChoice> saveFile(QWidget* parent, const SaveRequest& request) = 0;
    // A question answered with one of buttons (in order; the last one cancels): the index of the
    // button pressed, -1 when the question was closed without one.
    virtual int choose(QWidget* parent, const QString& message, const QString& informative,
                       const QStringList& buttons) = 0;
    // Shows the files (all selected) in a file manager window; without one, says where they are.
    virtual void reveal(const QStringList& paths) = 0;
    // A note typed in a multi-line field (prefilled with text), or nullopt on Cancel or when only
    // white space was typed. Under the automation switch: "Test note from the script".
    virtual std::optional<QString> askNote(QWidget* parent, const QString& title, const QString& text) = 0;
    // Where a new link leads: {"uri"}, {"dest_page": 0-based} or {"file"}; nullopt on Cancel, for
    // an empty address, or for a page number outside 1..pageCount (which is said in an alert).
    // Under the automation switch: the web address "https://example.com/", without a dialog.
    virtual std::optional<Json> askLink(QWidget* parent, int pageCount);
    // Where a print goes: a PDF file ("Print to File"), else a printer of the system's spooler.
    struct PrintChoice {
        QString file;
        QString printer;
    };
    // The print dialog on the shared settings in printer (pages 1..pageCount, current 0-based):
    // nullopt on Cancel; on OK the printer holds the choices (pages, copies, sides, paper).
    virtual std::optional<PrintChoice> askPrint(QWidget* parent, QPrinter& printer, int pageCount, int current);

    // The application's panels: the real ones unless a test put its own.
    static WindowPanels& current();
    // Tests only; nullptr restores the real panels.
    static void setForTesting(WindowPanels* panels);
};

// The real dialogs; reveal asks the desktop's file manager over D-Bus, else opens the folder.
class StandardWindowPanels : public WindowPanels {
public:
    QStringList openFiles(QWidget* parent, const QString& message, FilePick pick, const QString& filter) override;
    std::optional<QString> chooseFolder(QWidget* parent, const QString& prompt, const QString& message) override;
    std::optional<SaveChoice> saveFile(QWidget* parent, const SaveRequest& request) override;
    int choose(QWidget* parent, const QString& message, const QString& informative,
               const QStringList& buttons) override;
    void reveal(const QStringList& paths) override;
    std::optional<QString> askNote(QWidget* parent, const QString& title, const QString& text) override;
};

// The file manager seam of reveal: the freedesktop "ShowItems" call (with file URLs) when a file
// manager answers it on bus (the session bus by default), else the folder of the first file opened
// through the desktop's URL handler. No program is started by us either way. Returns false when
// neither worked.
bool showInFileManager(const QStringList& paths);
bool showInFileManager(const QStringList& paths, const QDBusConnection& bus);
// Shows the files in the file manager (as above) or, where nothing can show them, says in a message
// where they were saved: the user always learns where the files went.
void revealOrTell(const QStringList& paths, const QDBusConnection& bus);

}  // namespace orvik
