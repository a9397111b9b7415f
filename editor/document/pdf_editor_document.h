// One open PDF. The user's file is never edited in place: it is copied into a private work
// directory as "v0.pdf", the engine writes every later state as the next numbered version file,
// undo and redo switch between version files, and saving asks the engine to write the current
// version where the user chose. Everything here runs on the GUI thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUndoStack>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "engine/engine.h"
#include "engine/engine_failure.h"

namespace orvik {

class PdfDoc;

// The user cancelled the password question: nothing opens and nothing is reported.
struct UserCancelled {};

class PDFEditorDocument : public QObject {
    Q_OBJECT
public:
    // Makes the work directory ("OrvikPDF-" + UUID in the temporary folder, private to the user).
    // Every request goes to engine (tests may give a stand-in).
    explicit PDFEditorDocument(Engine& engine = Engine::shared(), QObject* parent = nullptr);
    // Removes the work directory and every version file in it.
    ~PDFEditorDocument() override;

    // Opening and reverting: copies the file into the work directory, opens it (asking for the
    // password until it unlocks) and makes it current. Throws EngineError (code "open" for a file
    // that is no PDF, "file" when it cannot be copied) or UserCancelled.
    void read(const QString& path);
    // Saving, without holding up the window: the document is busy ("Saving") while typed form
    // values are pushed and the engine writes "doc.save_final" to path; when the engine fails the
    // current version file is copied instead. The file at path is replaced whole or not at all.
    // done gets nullopt on success, or the failure: "busy" (refused: another request runs),
    // "stopped" (the user stopped it; path is left alone), "file" (the copy failed too). done is
    // not called when the document is gone by then.
    using SaveDone = std::function<void(const std::optional<EngineFailure>&)>;
    void write(const QString& path, SaveDone done);
    // True while a save runs.
    bool saving() const { return saving_; }
    // Turns a fresh document into an untitled, edited one read from path, shown as name.
    void adoptUntitled(const QString& path, const QString& name);

    // Whether a failed change is shown in an alert titled with its label, or left to its failed
    // callback alone (which then tells the user itself).
    enum class FailureAlert { shown, none };
    // A change: the engine writes the next version file, which becomes current with an undo step.
    void edit(const wire::Command& cmd, const Json& args, const QString& label,
              std::function<void(const Json&)> done = {}, std::optional<OnFailure> failed = std::nullopt,
              FailureAlert alert = FailureAlert::shown);
    // A command that only writes other files: no new version.
    void produce(const wire::Command& cmd, const Json& args, const QString& label,
                 std::function<void(const Json&)> done, std::optional<OnFailure> failed = std::nullopt);
    // A read-only question; never refused, never busy, failures go to done.
    void query(const wire::Command& cmd, const Json& args, EngineCompletion done);
    // Pushes form values typed since the last load or sync as a "Fill Form" version of their own.
    void syncForms();

    // True exactly for "stopped": a failure the user caused and needs no alert.
    static bool handledQuietly(const EngineFailure& f) { return f.code == QLatin1String("stopped"); }

    // Undo and redo, refused while a change runs (its completion would build on the wrong version).
    bool undo();
    bool redo();
    QUndoStack* undoStack() { return &undo_; }

    Engine& engine() const { return engine_; }
    const QString& workDir() const { return workDir_; }
    const QString& current() const { return current_; }
    std::shared_ptr<PdfDoc> pdf() const { return pdf_; }
    const std::optional<QString>& password() const { return password_; }
    int counter() const { return counter_; }
    bool busy() const { return busy_; }
    const std::map<std::string, std::string>& formSnapshot() const { return formSnapshot_; }
    int generation() const { return generation_; }
    int pageCount() const;

    // The user's file (empty while untitled), the name shown for it, and unsaved changes.
    const QString& filePath() const { return filePath_; }
    void setFilePath(const QString& path);
    QString displayName() const;
    // Unsaved changes: versions since the last save, or field values typed but not yet pushed.
    bool isModified() const { return changedOnce_ || !undo_.isClean() || hasTypedFormValues(); }
    // Writes a field still being typed in the window into the document (beforeFormSync).
    void commitTypedInput() {
        if (beforeFormSync) beforeFormSync();
    }
    // After a successful Save or Save As: the document matches its file.
    void markSaved();
    // Whether another program changed or removed the user's file since this document last read or
    // wrote it (Save asks before it replaces such a file).
    enum class DiskChange { None, Changed, Deleted };
    DiskChange diskChange() const;
    // Save, Save As, Save a Copy, Revert and Print are refused while busy.
    bool canSaveOrRevert() const { return !busy_; }

    // The document's window: alerts are shown on it, and the document owns it (the window is
    // deleted together with the document). Set by the window controller when it is made.
    void setWindow(QWidget* w) { window_ = w; }
    QWidget* window() const { return window_; }

    // Called when the user closes the document's window: asks about unsaved changes and, unless
    // the user cancels, closes the document (later, outside the window's own event). Returns false
    // when the window must stay open. Set by the document's owner.
    std::function<bool()> onCloseRequest;

    // Called after every reload; set by the document window.
    std::function<void()> onChange;
    // Called first by syncForms: the window writes a field still being typed into the document.
    std::function<void()> beforeFormSync;
    // Called when busy changes, with the request's label (empty when it ends).
    std::function<void(bool, const QString&)> onBusy;

    // Makes url the current version and reloads (undo, redo and edits).
    void load(const QString& url);

    // Removes the work folders in tempDir (the temporary folder when empty) whose editor is no
    // longer running: only folders named as ours, owned by this user, not symbolic links, whose
    // lock file nobody holds (every document holds its own folder's lock for its whole life, and
    // the system lets go of it when the process ends, however it ends). Returns how many went.
    static int removeAbandonedWorkDirs(const QString& tempDir = {});

signals:
    // The unsaved-changes state or the display name may have changed.
    void documentStateChanged();

private:
    QString nextVersionPath();
    // The typed values that differ from formSnapshot (booleans for "true" and "false"), and in
    // values the whole map they were taken from.
    Json typedFormValues(std::map<std::string, std::string>* values = nullptr) const;
    bool hasTypedFormValues() const;
    // The values were written into dst: it becomes current with a "Fill Form" undo step.
    void adoptSyncedForms(const QString& dst, std::map<std::string, std::string> values, int edits);
    void takeFormSnapshot();
    // The save's form push, then its engine request; the asynchronous halves of write.
    void pushFormsThen(std::function<void(const std::optional<EngineFailure>&)> next);
    void saveFinal(const QString& path, SaveDone done);
    void setBusy(bool busy, const QString& label);
    void registerVersion(const QString& from, const QString& to, const QString& label);
    // args with "src" (the current version), "password" when there is one, and "dst" when given.
    Json withFileArgs(Json args, const QString* dst = nullptr);

    Engine& engine_;
    QString workDir_;
    bool workDirMade_ = false;
    int workDirLock_ = -1;
    QString current_;
    std::shared_ptr<PdfDoc> pdf_;
    std::optional<QString> password_;
    int counter_ = 0;
    bool busy_ = false;
    bool saving_ = false;
    std::map<std::string, std::string> formSnapshot_;
    int formEditsAtSnapshot_ = 0;  // pdf_->formEdits() when formSnapshot_ was taken
    int generation_ = 0;

    QString filePath_;
    // The user's file as last read or written here: which file, and its identity, size and time.
    struct DiskStamp {
        bool exists = false;
        quint64 device = 0, inode = 0;
        qint64 size = 0, mtimeNs = 0;
        bool operator==(const DiskStamp&) const = default;
    };
    static DiskStamp stampOf(const QString& path);
    QString stampedPath_;
    DiskStamp stamp_;
    QString untitledName_;
    bool changedOnce_ = false;
    QUndoStack undo_;
    QPointer<QWidget> window_;
};

}  // namespace orvik
