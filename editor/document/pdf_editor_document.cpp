#include "document/pdf_editor_document.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUuid>

#include "base/alerts.h"
#include "base/dev_script.h"
#include "base/values.h"
#include "document/version_step.h"
#include "engine/engine.h"
#include "pdfview/pdf_doc.h"

namespace orvik {

namespace {

const QString kWorkDirPrefix = QStringLiteral("OrvikPDF-");

bool isTrueIn(const Json& reply, const char* key) {
    const Json* v = member(reply, key);
    return v && v->is_boolean() && v->get<bool>();
}
const char* const kLockName = ".lock";

QString tempFolder() {
    QString base = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    return base.isEmpty() ? QDir::tempPath() : base;
}

// Makes the work folder's lock file and holds its lock until the document closes it (or the
// process ends). The file is locked under another name and only then renamed into place, so a
// lock file that nobody holds always means its editor is gone.
int holdWorkDirLock(const QString& dir) {
    const QByteArray fresh = QFile::encodeName(dir + QStringLiteral("/.lock.new"));
    const QByteArray lock = QFile::encodeName(dir + u'/' + QLatin1String(kLockName));
    const int fd = ::open(fresh.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::rename(fresh.constData(), lock.constData()) != 0) {
        ::unlink(fresh.constData());
        ::close(fd);
        return -1;
    }
    return fd;
}

EngineFailure notAPdf() {
    return {QStringLiteral("This file could not be opened as a PDF."), QStringLiteral("open")};
}

// Copies src over dst through a temporary sibling, so dst is replaced whole or not at all.
bool copyWhole(const QString& src, const QString& dst, QString* error) {
    QFile in(src);
    if (!in.open(QIODevice::ReadOnly)) {
        *error = in.errorString();
        return false;
    }
    QSaveFile out(dst);
    if (!out.open(QIODevice::WriteOnly)) {
        *error = out.errorString();
        return false;
    }
    char buf[1 << 16];
    while (true) {
        const qint64 n = in.read(buf, sizeof buf);
        if (n < 0) {
            *error = in.errorString();
            out.cancelWriting();
            return false;
        }
        if (n == 0) break;
        if (out.write(buf, n) != n) {
            *error = out.errorString();
            out.cancelWriting();
            return false;
        }
    }
    if (!out.commit()) {
        *error = out.errorString();
        return false;
    }
    return true;
}

}  // namespace

PDFEditorDocument::PDFEditorDocument(Engine& engine, QObject* parent) : QObject(parent), engine_(engine) {
    workDir_ = QDir(tempFolder())
                   .absoluteFilePath(kWorkDirPrefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    // Private to the user: version files are often decrypted copies of protected documents.
    workDirMade_ = ::mkdir(QFile::encodeName(workDir_).constData(), 0700) == 0;
    if (workDirMade_) workDirLock_ = holdWorkDirLock(workDir_);
    connect(&undo_, &QUndoStack::cleanChanged, this, &PDFEditorDocument::documentStateChanged);
}

PDFEditorDocument::~PDFEditorDocument() {
    // Page readings still running for this document end now, so its window closes without waiting.
    if (pdf_) pdf_->stopWork();
    delete window_.data();
    pdf_.reset();
    // Only ever the folder this document made: never a path that could name anything else.
    if (workDirMade_ && QDir::isAbsolutePath(workDir_) && QFileInfo(workDir_).fileName().startsWith(kWorkDirPrefix)) {
        QDir(workDir_).removeRecursively();
    }
    if (workDirLock_ >= 0) ::close(workDirLock_);
}

int PDFEditorDocument::removeAbandonedWorkDirs(const QString& tempDir) {
    const QDir base(tempDir.isEmpty() ? tempFolder() : tempDir);
    static const QRegularExpression ours(
        QStringLiteral("^OrvikPDF-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    int removed = 0;
    for (const QString& entry : base.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        if (!ours.match(entry).hasMatch()) continue;
        const QString path = base.filePath(entry);
        const QByteArray native = QFile::encodeName(path);
        struct stat st {};
        if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
        const int dirFd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dirFd < 0) continue;
        // No lock file: an older editor's folder, or one being made right now. Neither is provably
        // abandoned.
        const int lockFd = ::openat(dirFd, kLockName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        ::close(dirFd);
        if (lockFd < 0) continue;
        struct stat ls {};
        const bool abandoned = ::fstat(lockFd, &ls) == 0 && S_ISREG(ls.st_mode) && ls.st_uid == ::geteuid() &&
                               ::flock(lockFd, LOCK_EX | LOCK_NB) == 0;
        // Removed while the lock is held here, so a second editor starting now leaves it alone.
        if (abandoned && QDir(path).removeRecursively()) ++removed;
        ::close(lockFd);
    }
    return removed;
}

int PDFEditorDocument::pageCount() const {
    return pdf_ ? pdf_->pageCount() : 0;
}

QString PDFEditorDocument::nextVersionPath() {
    ++counter_;
    return QDir(workDir_).filePath(QStringLiteral("v%1.pdf").arg(counter_));
}

void PDFEditorDocument::read(const QString& path) {
    if (!workDirMade_) {
        throw EngineError({QStringLiteral("The document's work folder could not be created in the temporary folder."),
                           QStringLiteral("file")});
    }
    const bool reverting = !current_.isEmpty();
    // Reverting reads into a new version number, so no version an undo step names is overwritten.
    const QString target = reverting ? nextVersionPath() : QDir(workDir_).filePath(QStringLiteral("v0.pdf"));
    QFile::remove(target);
    // Taken before the copy: a change made while it runs counts as a change made since.
    const DiskStamp stamp = stampOf(path);
    QFile source(path);
    if (!source.copy(target)) {
        throw EngineError(
            {QStringLiteral("“%1” could not be read. %2").arg(QFileInfo(path).fileName(), source.errorString()),
             QStringLiteral("file")});
    }
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    auto opened = PdfDoc::open(target, password_.value_or(QString()));
    if (opened.status == PdfDoc::OpenStatus::NeedsPassword || opened.status == PdfDoc::OpenStatus::WrongPassword) {
        const QString title = QStringLiteral("“%1” is protected").arg(QFileInfo(path).fileName());
        QString message = QStringLiteral("Enter the password to open it.");
        while (true) {
            auto answer = Alerts::ask(title, message, QString(), Alerts::Entry::password, QStringLiteral("Open"));
            if (!answer) throw UserCancelled{};
            opened = PdfDoc::open(target, *answer);
            if (opened.status == PdfDoc::OpenStatus::Ok) {
                password_ = *answer;
                break;
            }
            // A scripted run answers with a fixed text: asking again would never end.
            if (DevScript::active()) throw UserCancelled{};
            if (opened.status != PdfDoc::OpenStatus::NeedsPassword &&
                opened.status != PdfDoc::OpenStatus::WrongPassword) {
                break;
            }
            message = QStringLiteral("That password is not right. Enter the password to open it.");
        }
    }
    if (opened.status == PdfDoc::OpenStatus::Damaged) throw EngineError({opened.message, QStringLiteral("damaged")});
    if (opened.status != PdfDoc::OpenStatus::Ok || !opened.doc) throw EngineError(notAPdf());

    current_ = target;
    pdf_ = opened.doc;
    stampedPath_ = path;
    stamp_ = stamp;
    takeFormSnapshot();
    if (reverting) {
        undo_.clear();
        undo_.setClean();
        changedOnce_ = false;
        emit documentStateChanged();
    }
    ++generation_;
    if (onChange) onChange();
}

void PDFEditorDocument::load(const QString& url) {
    current_ = url;
    auto opened = PdfDoc::open(url, password_.value_or(QString()));
    if (opened.status == PdfDoc::OpenStatus::Ok && opened.doc) {
        pdf_ = opened.doc;
        takeFormSnapshot();
    }
    ++generation_;
    if (onChange) onChange();
}

void PDFEditorDocument::write(const QString& path, SaveDone done) {
    if (busy_ || current_.isEmpty()) {
        QApplication::beep();
        if (done) done(EngineFailure::busy());
        return;
    }
    commitTypedInput();
    saving_ = true;
    setBusy(true, QStringLiteral("Saving"));
    pushFormsThen([self = QPointer(this), path, done](const std::optional<EngineFailure>& failure) {
        if (!self) return;
        // A push that failed otherwise is silent: the save goes on without the typed values.
        if (!failure || !handledQuietly(*failure)) return self->saveFinal(path, done);
        self->saving_ = false;
        self->setBusy(false, QString());
        if (done) done(failure);
    });
}

void PDFEditorDocument::saveFinal(const QString& path, SaveDone done) {
    Json args = withFileArgs(Json::object());
    args["dst"] = path.toStdString();
    const QString version = current_;
    engine_.call(wire::cmd::docSaveFinal, args, [self = QPointer(this), path, version, done](const EngineResult& r) {
        if (!self) return;
        std::optional<EngineFailure> failure;
        if (!r.ok() && (handledQuietly(r.failure()) || r.failure().code == QLatin1String("io"))) {
            // Stopped by the user, or the destination cannot be written (a folder that is not
            // there, a full disk): the file stays as it was, and the engine's message says why.
            failure = r.failure();
        } else if (!r.ok()) {
            // Fall back to the current version file as it is.
            QString error;
            if (!copyWhole(version, path, &error)) {
                failure =
                    EngineFailure{QStringLiteral("“%1” could not be saved. %2").arg(QFileInfo(path).fileName(), error),
                                  QStringLiteral("file")};
            }
        }
        self->saving_ = false;
        self->setBusy(false, QString());
        if (done) done(failure);
    });
}

void PDFEditorDocument::adoptUntitled(const QString& path, const QString& name) {
    read(path);
    filePath_.clear();
    untitledName_ = name;
    changedOnce_ = true;
    emit documentStateChanged();
}

void PDFEditorDocument::setFilePath(const QString& path) {
    filePath_ = path;
    emit documentStateChanged();
}

QString PDFEditorDocument::displayName() const {
    if (!filePath_.isEmpty()) return QFileInfo(filePath_).fileName();
    return untitledName_.isEmpty() ? QStringLiteral("Untitled") : untitledName_;
}

void PDFEditorDocument::markSaved() {
    undo_.setClean();
    changedOnce_ = false;
    stampedPath_ = filePath_;
    stamp_ = stampOf(filePath_);
    emit documentStateChanged();
}

PDFEditorDocument::DiskStamp PDFEditorDocument::stampOf(const QString& path) {
    DiskStamp s;
    struct stat st {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0) return s;
    s.exists = true;
    s.device = quint64(st.st_dev);
    s.inode = quint64(st.st_ino);
    s.size = qint64(st.st_size);
    s.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return s;
}

PDFEditorDocument::DiskChange PDFEditorDocument::diskChange() const {
    if (filePath_.isEmpty() || stampedPath_ != filePath_ || !stamp_.exists) return DiskChange::None;
    const DiskStamp now = stampOf(filePath_);
    if (!now.exists) return DiskChange::Deleted;
    return now == stamp_ ? DiskChange::None : DiskChange::Changed;
}

void PDFEditorDocument::setBusy(bool busy, const QString& label) {
    busy_ = busy;
    if (onBusy) onBusy(busy, label);
    emit documentStateChanged();
}

void PDFEditorDocument::registerVersion(const QString& from, const QString& to, const QString& label) {
    undo_.push(new VersionStep(this, from, to, label));
}

bool PDFEditorDocument::undo() {
    if (busy_ || !undo_.canUndo()) {
        QApplication::beep();
        return false;
    }
    undo_.undo();
    return true;
}

bool PDFEditorDocument::redo() {
    if (busy_ || !undo_.canRedo()) {
        QApplication::beep();
        return false;
    }
    undo_.redo();
    return true;
}

Json PDFEditorDocument::withFileArgs(Json args, const QString* dst) {
    if (!args.is_object()) args = Json::object();
    args["src"] = current_.toStdString();
    if (dst) args["dst"] = dst->toStdString();
    if (password_) args["password"] = password_->toStdString();
    return args;
}

void PDFEditorDocument::edit(const wire::Command& cmd, const Json& args, const QString& label,
                             std::function<void(const Json&)> done, std::optional<OnFailure> failed,
                             FailureAlert alert) {
    if (busy_ || current_.isEmpty()) {
        QApplication::beep();
        if (failed) failed->run(EngineFailure::busy());
        return;
    }
    syncForms();
    QString dst = nextVersionPath();
    const QString src = current_;
    Json request = withFileArgs(args, &dst);
    setBusy(true, label);
    engine_.call(cmd, request, [self = QPointer(this), src, dst, label, alert, done, failed](const EngineResult& r) {
        if (!self) return;
        self->setBusy(false, QString());
        std::optional<EngineFailure> failure;
        std::shared_ptr<PdfDoc> next;
        if (r.ok() && isTrueIn(r.value(), "unchanged")) {
            // The engine found nothing to change: no new version, no undo step.
            QFile::remove(dst);
            if (done) done(r.value());
            return;
        }
        if (r.ok()) {
            // The new version must open before it becomes current, or the next change would work
            // on a file the user never saw.
            auto opened = PdfDoc::open(dst, self->password_.value_or(QString()));
            if (opened.status == PdfDoc::OpenStatus::Ok && opened.doc) {
                next = opened.doc;
            } else {
                failure = EngineFailure{QStringLiteral("The changed document could not be opened."), "open"};
            }
        } else {
            failure = r.failure();
        }
        if (failure) {
            if (failed) failed->run(*failure);
            if (handledQuietly(*failure) || alert == FailureAlert::none || !self) return;
            Alerts::error(failure->message, label + QStringLiteral(" failed"), self->window());
            return;
        }
        // Back to the version this change was made from, even if something moved current meanwhile.
        self->registerVersion(src, dst, label);
        self->current_ = dst;
        self->pdf_ = next;
        self->takeFormSnapshot();
        ++self->generation_;
        if (self->onChange) self->onChange();
        if (done) done(r.value());
    });
}

void PDFEditorDocument::produce(const wire::Command& cmd, const Json& args, const QString& label,
                                std::function<void(const Json&)> done, std::optional<OnFailure> failed) {
    if (busy_ || current_.isEmpty()) {
        QApplication::beep();
        if (failed) failed->run(EngineFailure::busy());
        return;
    }
    syncForms();
    Json request = withFileArgs(args);
    setBusy(true, label);
    engine_.call(cmd, request, [self = QPointer(this), label, done, failed](const EngineResult& r) {
        if (self) self->setBusy(false, QString());
        if (r.ok()) {
            if (done) done(r.value());
            return;
        }
        if (failed) failed->run(r.failure());
        if (handledQuietly(r.failure())) return;
        Alerts::error(r.failure().message, label + QStringLiteral(" failed"), self ? self->window() : nullptr);
    });
}

void PDFEditorDocument::query(const wire::Command& cmd, const Json& args, EngineCompletion done) {
    if (current_.isEmpty()) return;
    engine_.call(cmd, withFileArgs(args), std::move(done));
}

void PDFEditorDocument::takeFormSnapshot() {
    formSnapshot_ = pdf_->widgetValues();
    formEditsAtSnapshot_ = pdf_->formEdits();
}

Json PDFEditorDocument::typedFormValues(std::map<std::string, std::string>* out) const {
    Json changed = Json::object();
    if (!pdf_) return changed;
    std::map<std::string, std::string> values = pdf_->widgetValues();
    for (const auto& [name, value] : values) {
        auto old = formSnapshot_.find(name);
        if (old != formSnapshot_.end() && old->second == value) continue;
        if (value == "true") {
            changed[name] = true;
        } else if (value == "false") {
            changed[name] = false;
        } else {
            changed[name] = value;
        }
    }
    if (out) *out = std::move(values);
    return changed;
}

bool PDFEditorDocument::hasTypedFormValues() const {
    // Reading the values is only worth it once something was typed since the snapshot.
    return pdf_ && pdf_->formEdits() != formEditsAtSnapshot_ && !typedFormValues().empty();
}

void PDFEditorDocument::adoptSyncedForms(const QString& dst, std::map<std::string, std::string> values, int edits) {
    registerVersion(current_, dst, QStringLiteral("Fill Form"));
    current_ = dst;
    formSnapshot_ = std::move(values);
    formEditsAtSnapshot_ = edits;
    ++generation_;
    emit documentStateChanged();
}

void PDFEditorDocument::syncForms() {
    commitTypedInput();
    // Nothing typed since the snapshot: the values are not read at all. Reading them takes the
    // document's lock, which a page being drawn may hold for a while, and every request that
    // writes (printing, exports) passes here on the GUI thread.
    if (!pdf_ || current_.isEmpty() || busy_ || pdf_->formEdits() == formEditsAtSnapshot_) return;
    std::map<std::string, std::string> values;
    const int edits = pdf_->formEdits();
    Json changed = typedFormValues(&values);
    if (changed.empty()) return;
    QString dst = nextVersionPath();
    Json args = withFileArgs(Json{{"values", changed}}, &dst);
    try {
        engine_.callSync(wire::cmd::formsSetValues, args);
    } catch (const EngineError&) {
        return;  // silent: the values go again next time, under a new number
    }
    adoptSyncedForms(dst, std::move(values), edits);
}

void PDFEditorDocument::pushFormsThen(std::function<void(const std::optional<EngineFailure>&)> next) {
    if (!pdf_ || pdf_->formEdits() == formEditsAtSnapshot_) return next(std::nullopt);
    std::map<std::string, std::string> values;
    const int edits = pdf_->formEdits();
    Json changed = typedFormValues(&values);
    if (changed.empty()) return next(std::nullopt);
    QString dst = nextVersionPath();
    Json args = withFileArgs(Json{{"values", changed}}, &dst);
    engine_.call(wire::cmd::formsSetValues, args,
                 [self = QPointer(this), dst, values = std::move(values), edits, next](const EngineResult& r) mutable {
                     if (!self) return;
                     if (r.ok()) {
                         self->adoptSyncedForms(dst, std::move(values), edits);
                         return next(std::nullopt);
                     }
                     next(r.failure());
                 });
}

}  // namespace orvik
