/*
 * Asks the user for file paths and for decisions about unsaved or changed files, using modal Qt
 * dialogs. Each method first checks whether the automation switch is active and, if so, answers
 * without showing a dialog. Otherwise it builds a dialog, waits in exec() and turns the outcome
 * into a path or an enum value. Dismissing a dialog gives nullopt or the cancel answer, so callers
 * can leave everything as it was.
 */
#include "document/document_panels.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>

#include "base/dev_script.h"
#include "base/sheet_host.h"

namespace orvik {

namespace {

// Both spellings are listed because name filters can be case-sensitive.
const QString kPdfFilter = QStringLiteral("PDF documents (*.pdf *.PDF)");

}  // namespace

QString openPanelFolder() {
    // A folder that does not exist would be offered as the file name to open.
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The home folder serves when the documents location is unknown, missing or not a folder.
    return !documents.isEmpty() && QFileInfo(documents).isDir() ? documents : QDir::homePath();
}

std::optional<QString> StandardDocumentPanels::openPath(QWidget* parent) {
    if (DevScript::active()) {
        const QStringList files = DevScript::openAnswer();
        // An empty list stands for a cancelled dialog; of several files only the first is used.
        if (files.isEmpty()) return std::nullopt;
        return files.first();
    }
    QFileDialog dialog(parent, QStringLiteral("Open"), openPanelFolder(), kPdfFilter);
    SheetHost::adopt(&dialog);
    // Limits the choice to one file that exists, so a typed name that matches nothing is not
    // accepted.
    dialog.setFileMode(QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return dialog.selectedFiles().first();
}

std::optional<QString> StandardDocumentPanels::savePath(QWidget* parent, const QString& title,
                                                        const QString& suggested) {
    // The automation switch takes the path it is given, else the proposed answer: the suggested file.
    if (DevScript::active()) return DevScript::saveAnswer(suggested);
    // suggested may carry a folder as well as a name, and the dialog then starts in that folder
    // with the name filled in.
    QFileDialog dialog(parent, title, suggested, kPdfFilter);
    SheetHost::adopt(&dialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // Lets the user type the name of a file that does not exist yet.
    dialog.setFileMode(QFileDialog::AnyFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    QString path = dialog.selectedFiles().first();
    // "Report" becomes "Report.pdf" and "Report.txt" becomes "Report.txt.pdf", while "Report.PDF"
    // is kept.
    if (!path.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive)) path += QStringLiteral(".pdf");
    return path;
}

DocumentPanels::SaveAnswer StandardDocumentPanels::askSaveChanges(QWidget* parent, const QString& displayName) {
    // The automation switch takes the question's first button, as it confirms any question.
    if (DevScript::active()) return SaveAnswer::save;
    // NoButton leaves out the standard buttons, so the three added below are the only answers.
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Orvik PDF Editor"),
                    QStringLiteral("Do you want to save the changes made to the document “%1”?").arg(displayName),
                    QMessageBox::NoButton, parent);
    box.setInformativeText(QStringLiteral("Your changes will be lost if you don’t save them."));
    QPushButton* save = box.addButton(QStringLiteral("Save"), QMessageBox::AcceptRole);
    QPushButton* dontSave = box.addButton(QStringLiteral("Don’t Save"), QMessageBox::DestructiveRole);
    box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    // Enter saves, so the quick answer keeps the changes.
    box.setDefaultButton(save);
    box.exec();
    if (box.clickedButton() == save) return SaveAnswer::save;
    if (box.clickedButton() == dontSave) return SaveAnswer::dontSave;
    // Reached by Cancel and by Escape, which triggers the one button with the reject role: only an
    // explicit click on "Don’t Save" gives up the changes.
    return SaveAnswer::cancel;
}

DocumentPanels::ChangedFileAnswer StandardDocumentPanels::askChangedFile(QWidget* parent, const QString& displayName,
                                                                         bool deleted) {
    // The automation switch takes the question's first button, as it confirms any question.
    if (DevScript::active()) return ChangedFileAnswer::overwrite;
    const QString text =
        deleted ? QStringLiteral("The file “%1” was moved or deleted since you opened it.").arg(displayName)
                : QStringLiteral("The file “%1” was changed by another program since you opened it.").arg(displayName);
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Orvik PDF Editor"), text, QMessageBox::NoButton, parent);
    // The second line tells what Overwrite will do, which differs between the two cases: a deleted
    // file is created again, a changed one loses the other program's edits.
    box.setInformativeText(deleted ? QStringLiteral("Saving writes it again where it was.")
                                   : QStringLiteral("Saving replaces the other program’s version with yours."));
    QPushButton* overwrite = box.addButton(QStringLiteral("Overwrite"), QMessageBox::AcceptRole);
    // The pointer is kept to compare with clickedButton() below, since custom buttons have no
    // standard code to test for.
    QPushButton* saveAs = box.addButton(QStringLiteral("Save As…"), QMessageBox::ActionRole);
    box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(overwrite);
    box.exec();
    if (box.clickedButton() == overwrite) return ChangedFileAnswer::overwrite;
    if (box.clickedButton() == saveAs) return ChangedFileAnswer::saveAs;
    // Dismissing the question counts as cancel, so the file on disk is not touched without a
    // choice.
    return ChangedFileAnswer::cancel;
}

}  // namespace orvik
