// The file panels and the "save changes?" question the document controller shows; replaced in
// tests by scripted answers.
#pragma once

#include <QString>
#include <optional>

class QWidget;

namespace orvik {

class DocumentPanels {
public:
    enum class SaveAnswer { save, dontSave, cancel };

    virtual ~DocumentPanels() = default;
    // A PDF to open, or nullopt when the user cancelled.
    virtual std::optional<QString> openPath(QWidget* parent) = 0;
    // Where to save, or nullopt when the user cancelled.
    virtual std::optional<QString> savePath(QWidget* parent, const QString& title, const QString& suggested) = 0;
    // Asked before a document with unsaved changes closes.
    virtual SaveAnswer askSaveChanges(QWidget* parent, const QString& displayName) = 0;

    // Asked before Save replaces a file another program changed (or removed: `deleted`) since the
    // document read or wrote it.
    enum class ChangedFileAnswer { overwrite, saveAs, cancel };
    virtual ChangedFileAnswer askChangedFile(QWidget* parent, const QString& displayName, bool deleted) = 0;
};

// Where the Open panel starts: the user's documents folder, or the home folder when there is none.
QString openPanelFolder();

// The real dialogs. Under the automation switch the save question answers Save, the changed-file
// question Overwrite and the save panel the suggested file, without showing anything.
class StandardDocumentPanels : public DocumentPanels {
public:
    std::optional<QString> openPath(QWidget* parent) override;
    std::optional<QString> savePath(QWidget* parent, const QString& title, const QString& suggested) override;
    SaveAnswer askSaveChanges(QWidget* parent, const QString& displayName) override;
    ChangedFileAnswer askChangedFile(QWidget* parent, const QString& displayName, bool deleted) override;
};

}  // namespace orvik
