/*
 * Puts the questions of the window's commands to the user and shows where written files ended up.
 * Callers get the panels through WindowPanels::current(), which gives the standard ones unless a
 * test has set its own. The choosers, the note and the link question first look for a scripted run
 * and answer it without a dialog; otherwise they run a modal dialog and turn its state into a
 * value, with an empty list, nullopt or -1 for no answer. File and folder panels start from the
 * document of the parent's window. Revealing files tries the file manager, then the folder, then a
 * message.
 */
#include "window/window_panels.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>
#include <vector>

#include "base/alerts.h"
#include "base/dev_script.h"
#include "base/sheet_host.h"
#include "document/pdf_editor_document.h"
#include "window/main_window_controller.h"

namespace orvik {

namespace {

// Null means the standard panels. The pointer is not owned: whoever sets it keeps the object alive
// until it is set back to nullptr.
WindowPanels* testPanels = nullptr;

// The text of a note: plain Return breaks the line, Ctrl+Return (or Ctrl+Enter) confirms, as in the
// in-place text editor.
class NoteField : public QPlainTextEdit {
public:
    NoteField(const QString& text, QDialog* dialog) : QPlainTextEdit(text), dialog_(dialog) {}

protected:
    void keyPressEvent(QKeyEvent* e) override {
        // Key_Return is the main key and Key_Enter the one on the number pad; both count.
        const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
        if (enter && (e->modifiers() & Qt::ControlModifier)) {
            e->accept();
            dialog_->accept();
            return;
        }
        // Everything else, plain Return included, is left to the text field.
        QPlainTextEdit::keyPressEvent(e);
    }

private:
    QDialog* dialog_;
};

// Where a panel of a document window starts: the folder of the window's document, as Save As does
// (empty, the panel's own choice, for an untitled document or another window).
QString documentFolder(QWidget* parent) {
    // The parent may be any widget inside the window, so the search goes by its top-level window.
    // The cast gives null when that is not a document window.
    auto* window = parent ? qobject_cast<MainWindowController*>(parent->window()) : nullptr;
    if (!window || !window->document() || window->document()->filePath().isEmpty()) return {};
    const QFileInfo file(window->document()->filePath());
    // A folder that has gone since the document was opened counts as none, so the panel is not
    // sent to a missing place.
    return file.absoluteDir().exists() ? file.absolutePath() : QString();
}

}  // namespace

// The standard panels are made on the first call and last until the program ends. The test pointer
// is looked at on each call, so a change takes effect at the next one; callers should ask again
// and not keep the reference.
WindowPanels& WindowPanels::current() {
    static StandardWindowPanels standard;
    return testPanels ? *testPanels : standard;
}

void WindowPanels::setForTesting(WindowPanels* panels) {
    testPanels = panels;
}

QStringList StandardWindowPanels::openFiles(QWidget* parent, const QString& message, FilePick pick,
                                            const QString& filter) {
    const bool multiple = pick == FilePick::several;
    if (DevScript::active()) {
        QStringList files = DevScript::openAnswer();
        // A script may name several files, but a caller that asked for one gets at most one, as
        // from the dialog.
        if (!multiple && files.size() > 1) files = files.mid(0, 1);
        return files;
    }
    QFileDialog dialog(parent, message.isEmpty() ? QStringLiteral("Open") : message);
    SheetHost::adopt(&dialog);
    dialog.setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    if (!filter.isEmpty()) dialog.setNameFilter(filter);
    if (const QString folder = documentFolder(parent); !folder.isEmpty()) dialog.setDirectory(folder);
    if (dialog.exec() != QDialog::Accepted) return {};
    return dialog.selectedFiles();
}

// The message becomes the panel's title and the prompt the text of its accept button.
std::optional<QString> StandardWindowPanels::chooseFolder(QWidget* parent, const QString& prompt,
                                                          const QString& message) {
    if (DevScript::active()) return DevScript::folderAnswer();
    QFileDialog dialog(parent, message);
    SheetHost::adopt(&dialog);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    if (const QString folder = documentFolder(parent); !folder.isEmpty()) dialog.setDirectory(folder);
    dialog.setLabelText(QFileDialog::Accept, prompt);
    // An accepted panel without a selection counts as Cancel, so first() is not called on an empty
    // list.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().first();
}

// Builds the panel, adds the message and checkbox rows to its grid if asked for, and completes the
// chosen name with an extension. The option that turns off the native panel has to be set before
// the layout is fetched, because the rows go into that layout.
std::optional<WindowPanels::SaveChoice> StandardWindowPanels::saveFile(QWidget* parent, const SaveRequest& r) {
    if (DevScript::active()) {
        // The script is offered the full path the panel would have proposed: folder "/tmp" and
        // name "a.pdf" give "/tmp/a.pdf". Without a proposed name it gets an empty string.
        const QString proposed = r.proposedName.isEmpty() ? QString() : QDir(r.folder).filePath(r.proposedName);
        const std::optional<QString> path = DevScript::saveAnswer(proposed);
        if (!path) return std::nullopt;
        return SaveChoice{*path, false};
    }
    QFileDialog dialog(parent, QStringLiteral("Save"));
    SheetHost::adopt(&dialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    if (!r.filters.isEmpty()) dialog.setNameFilters(r.filters);
    // A folder named in the request comes before the document's own.
    const QString folder = r.folder.isEmpty() ? documentFolder(parent) : r.folder;
    if (!folder.isEmpty()) dialog.setDirectory(folder);
    dialog.selectFile(r.proposedName);
    // The platform's own panel takes no extra rows; Qt's panel lays itself out on a grid.
    if (!r.message.isEmpty() || !r.checkbox.isEmpty()) dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    // Null when the panel has no grid layout; the message and the checkbox are then left out and
    // the panel still works.
    auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
    if (grid && !r.message.isEmpty()) {
        // The message reads first, above the panel, whole (a title would cut it short): every row
        // moves down by one.
        struct Placed {
            QLayoutItem* item;
            int row, column, rows, columns;
        };
        std::vector<Placed> placed;
        // Taking an item renumbers the rest, so item 0 is taken until none is left. Its position
        // has to be read before takeAt, since the grid forgets it afterwards.
        while (grid->count() > 0) {
            Placed p{nullptr, 0, 0, 0, 0};
            grid->getItemPosition(0, &p.row, &p.column, &p.rows, &p.columns);
            p.item = grid->takeAt(0);
            placed.push_back(p);
        }
        // Spans and columns stay the same: an item from row 2 goes to row 3, and row 0 is left
        // free for the message.
        for (const Placed& p : placed) grid->addItem(p.item, p.row + 1, p.column, p.rows, p.columns);
        auto* message = new QLabel(r.message, &dialog);
        message->setObjectName(QStringLiteral("saveMessage"));
        message->setWordWrap(true);
        grid->addWidget(message, 0, 0, 1, grid->columnCount());
    }
    QCheckBox* box = nullptr;
    if (grid && !r.checkbox.isEmpty()) {
        box = new QCheckBox(r.checkbox, &dialog);
        // rowCount() is the index just past the last row, so the checkbox goes below the whole
        // panel.
        grid->addWidget(box, grid->rowCount(), 0, 1, grid->columnCount());
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    QString path = dialog.selectedFiles().first();
    // The extension of the chosen type when the name was typed without one.
    const QString pattern = dialog.selectedNameFilter().section(u'(', 1).section(u')', 0, 0).section(u' ', 0, 0);
    // For "PDF documents (*.pdf)" the pattern is "*.pdf", so "report" becomes "report.pdf". Of
    // several patterns, as in "Images (*.png *.jpg)", the first is used. A name that has a suffix,
    // such as "report.v2", is kept, and so is any name when the filter does not start with "*.".
    if (pattern.startsWith(QLatin1String("*.")) && QFileInfo(path).suffix().isEmpty()) path += pattern.mid(1);
    // box is null when no checkbox was added, which counts as unchecked.
    return SaveChoice{path, box && box->isChecked()};
}

// Returns the position in buttons, so for "Save", "Discard", "Cancel" the answers are 0, 1 and 2.
// Callers depend on that order.
int StandardWindowPanels::choose(QWidget* parent, const QString& message, const QString& informative,
                                 const QStringList& buttons) {
    // The automation switch answers a question with its first button, as it confirms.
    if (DevScript::active()) return buttons.isEmpty() ? -1 : 0;
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationDisplayName(), message, QMessageBox::NoButton,
                    parent);
    box.setWindowModality(Qt::ApplicationModal);
    box.setInformativeText(informative);
    std::vector<QPushButton*> pushed;
    for (int i = 0; i < buttons.size(); ++i) {
        const bool last = i == buttons.size() - 1;
        // The last button is the one with the reject role, which lets QMessageBox use it for
        // Escape. A lone button is both first and last, and gets that role too.
        pushed.push_back(box.addButton(buttons[i], last ? QMessageBox::RejectRole : QMessageBox::AcceptRole));
    }
    if (!pushed.empty()) box.setDefaultButton(pushed.front());
    box.exec();
    // The value exec() returns says nothing useful about custom buttons, so the clicked one is
    // found by its pointer; pushed has the same order as buttons.
    for (size_t i = 0; i < pushed.size(); ++i) {
        if (box.clickedButton() == pushed[i]) return int(i);
    }
    // Reached when the clicked button is none of ours, as with an empty list, where QMessageBox
    // adds an OK button itself.
    return -1;
}

void StandardWindowPanels::reveal(const QStringList& paths) {
    // A scripted run opens no file manager window.
    if (DevScript::active()) return;
    revealOrTell(paths, QDBusConnection::sessionBus());
}

std::optional<QString> StandardWindowPanels::askNote(QWidget* parent, const QString& title, const QString& text) {
    if (DevScript::active()) return QStringLiteral("Test note from the script");
    QDialog dialog(parent);
    SheetHost::adopt(&dialog);
    dialog.setWindowTitle(title);
    auto* layout = new QVBoxLayout(&dialog);
    auto* heading = new QLabel(title);
    // font() gives a read-only reference, so a copy is made bold and set back.
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    layout->addWidget(heading);
    auto* field = new NoteField(text, &dialog);
    field->setMinimumSize(320, 120);
    layout->addWidget(field);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    field->setFocus();
    // Trimming serves only to test for an empty note; the text is returned as typed, with its
    // outer spaces and line breaks.
    if (dialog.exec() != QDialog::Accepted || field->toPlainText().trimmed().isEmpty()) return std::nullopt;
    return field->toPlainText();
}

std::optional<WindowPanels::PrintChoice> WindowPanels::askPrint(QWidget* parent, QPrinter& printer, int pageCount,
                                                                int) {
    // The dialog works on the caller's printer object, so the accepted settings are found there
    // and only the destination is returned.
    QPrintDialog dialog(&printer, parent);
    SheetHost::adopt(&dialog);
    dialog.setMinMax(1, pageCount);
    dialog.setOption(QAbstractPrintDialog::PrintCurrentPage, true);
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, true);
    dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    // The dialog names a file only for "Print to File".
    if (!printer.outputFileName().isEmpty()) return PrintChoice{printer.outputFileName(), {}};
    return PrintChoice{{}, printer.printerName()};
}

std::optional<Json> WindowPanels::askLink(QWidget* parent, int pageCount) {
    if (DevScript::active()) return Json{{"uri", "https://example.com/"}};
    QDialog dialog(parent);
    SheetHost::adopt(&dialog);
    dialog.setWindowTitle(QStringLiteral("Link to"));
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(QStringLiteral("Link to")));
    auto* kind = new QComboBox;
    // The switch below goes by position, so the order of these entries must match its cases.
    kind->addItems(
        {QStringLiteral("A web page or e-mail"), QStringLiteral("A page in this PDF"), QStringLiteral("A file")});
    layout->addWidget(kind);
    auto* field = new QLineEdit;
    field->setPlaceholderText(QStringLiteral("https://example.com, name@example.com or a page number"));
    field->setMinimumWidth(320);
    layout->addWidget(field);
    auto* buttons = new QDialogButtonBox;
    buttons->addButton(QStringLiteral("Add Link"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QDialogButtonBox::Cancel);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    // The address is typed at once, and Return adds the link.
    field->setFocus();
    // The dialog closes before the entry is checked; a refused entry ends the question and does
    // not bring the dialog back.
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QString text = field->text().trimmed();
    switch (kind->currentIndex()) {
        case 0:
            if (text.isEmpty()) return std::nullopt;
            // The address is passed on as typed apart from outer spaces; its form is not checked
            // here.
            return Json{{"uri", text.toStdString()}};
        case 1: {
            bool ok = false;
            const int n = text.toInt(&ok);
            // toInt also fails for empty text, for letters and for numbers too large for an int.
            // With 8 pages, "8" is accepted and "9" or "0" is refused.
            if (!ok || n < 1 || n > pageCount) {
                Alerts::error(QStringLiteral("Type a page number between 1 and %1.").arg(pageCount),
                              QStringLiteral("Something went wrong"), parent);
                return std::nullopt;
            }
            // The user counts from 1 and the link from 0: "5" becomes 4.
            return Json{{"dest_page", n - 1}};
        }
        default: {
            // The typed text plays no part here. The file is asked for in a second panel, and
            // Cancel there gives up the link as well.
            const QStringList files = openFiles(parent, QStringLiteral("Link to a file"), FilePick::one, {});
            if (files.isEmpty()) return std::nullopt;
            return Json{{"file", files.first().toStdString()}};
        }
    }
}

bool showInFileManager(const QStringList& paths) {
    return showInFileManager(paths, QDBusConnection::sessionBus());
}

// Tries the bus first and falls back to opening a folder. The bus is a parameter so that a caller
// can pass another than the session's.
bool showInFileManager(const QStringList& paths, const QDBusConnection& bus) {
    if (paths.isEmpty()) return false;
    QStringList uris;
    // The file manager does not share our working directory, so relative paths are made absolute
    // before they become file URLs.
    for (const QString& p : paths) uris << QUrl::fromLocalFile(QFileInfo(p).absoluteFilePath()).toString();
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes two arguments, the list of URLs and a startup id; both must be sent for the
    // call to match its signature.
    call << uris << QString();
    if (bus.isConnected()) {
        // Blocks the caller for up to 5000 ms. An error or a timeout is not a reply message, so it
        // leads on to the folder.
        const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
        if (reply.type() == QDBusMessage::ReplyMessage) return true;
    }
    // No file manager on the bus: the folder, for whatever opens folders on this desktop.
    const QFileInfo first(paths.first());
    // A path that is itself a folder is opened; for a file it is the folder around it. Only the
    // first path counts here, wherever the others are.
    const QString folder = first.isDir() ? first.absoluteFilePath() : first.absolutePath();
    return QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

void revealOrTell(const QStringList& paths, const QDBusConnection& bus) {
    // With no paths there is nothing to report, so no message appears either.
    if (paths.isEmpty() || showInFileManager(paths, bus)) return;
    const QFileInfo first(paths.first());
    const QString folder = QDir::toNativeSeparators(first.absolutePath());
    // One file is named; several are given as a number with the folder of the first. Name and
    // folder go into a single arg() call, so a "%2" within a file name is not taken for a
    // placeholder.
    const QString message = paths.size() == 1
                                ? QStringLiteral("“%1” was saved in %2.").arg(first.fileName(), folder)
                                : QStringLiteral("%1 files were saved in %2.").arg(paths.size()).arg(folder);
    Alerts::info(message, QStringLiteral("Saved"), QApplication::activeWindow());
}

}  // namespace orvik
