/*
 * Runs the dialog that writes an optimized copy of a document, from opening to the final report.
 * show() puts the view up first and then sends three requests, whose replies fill the model in
 * whatever order they come. save() settles on a destination and run() hands it to the document
 * with the settings; the model's running flag, set there, blocks closing and a second save until a
 * reply clears it. Replies can outlive the dialog, the window or the document, so the callbacks
 * hold guarded pointers, and a successful save is reported even when the dialog is gone.
 */
#include "window/optimized_save_sheet.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QTimer>

#include "base/alerts.h"
#include "base/dev_script.h"
#include "base/sheet_host.h"
#include "base/values.h"
#include "document/document_controller.h"
#include "document/pdf_editor_document.h"
#include "optimize/opt_text.h"
#include "optimize/optimized_save_model.h"
#include "optimize/optimized_save_view.h"
#include "window/main_window_controller.h"
#include "window/window_panels.h"
#include "wire/commands.h"

namespace orvik {

namespace {

// Guarded, so it turns null when the sheet is deleted with its dialog; a later show() replaces it.
QPointer<OptimizedSaveSheet> currentSheet;

const QString kLabel = QStringLiteral("Save as Optimized PDF");

// The path a file at path has once written, through every symbolic link of its folder (and of
// itself when it exists already).
QString resolvedPath(const QString& path) {
    const QFileInfo info(path);
    if (info.exists()) return info.canonicalFilePath();
    // canonicalFilePath() is empty for a path that does not exist, so a new file is resolved
    // through its folder: with /tmp/link pointing to /data, /tmp/link/a.pdf gives /data/a.pdf.
    // When the folder is missing too, the plain absolute path is used.
    const QString dir = QFileInfo(info.absolutePath()).canonicalFilePath();
    return dir.isEmpty() ? info.absoluteFilePath() : QDir(dir).filePath(info.fileName());
}

}  // namespace

OptimizedSaveSheet::OptimizedSaveSheet(MainWindowController* controller, PDFEditorDocument* doc)
    : controller_(controller), doc_(doc) {
    model_ = new OptimizedSaveModel(this);
    model_->loadCustom();
    view_ = new OptimizedSaveView(model_, {[this] { cancel(); }, [this] { save(); }, [this] { stop(); }});
}

OptimizedSaveSheet* OptimizedSaveSheet::show(MainWindowController* controller) {
    auto* opening = new OptimizedSaveSheet(controller, controller->document());
    opening->sheet_ =
        SheetHost::present(opening->view_, controller, QSize(780, 600), kLabel, [opening] { opening->cancel(); });
    opening->sheet_->setObjectName(QStringLiteral("optimizedSaveSheet"));
    // From here on the dialog owns this object and the model under it, so both go when the dialog
    // is deleted; the guarded self pointers in the callbacks notice that.
    opening->setParent(opening->sheet_);
    currentSheet = opening;
    // Sent last, so a reply finds sheet_, the owner and currentSheet in place.
    opening->sendQueries();
    return opening;
}

OptimizedSaveSheet* OptimizedSaveSheet::current() {
    // An ended sheet waits a little while for its deletion; it is not open any more.
    return currentSheet && currentSheet->sheet_ && currentSheet->sheet_->isVisible() ? currentSheet.data() : nullptr;
}

OptimizedSaveModel* OptimizedSaveSheet::currentModel() {
    OptimizedSaveSheet* sheet = current();
    return sheet ? sheet->model_ : nullptr;
}

void OptimizedSaveSheet::devClose() {
    if (OptimizedSaveSheet* sheet = current()) sheet->cancel();
}

void OptimizedSaveSheet::devSave() {
    if (OptimizedSaveSheet* sheet = current()) sheet->save();
}

void OptimizedSaveSheet::sendQueries() {
    if (!doc_) return;
    QPointer<OptimizedSaveSheet> self(this);
    // Replies to a dialog closed meanwhile are dropped.
    doc_->engine().call(wire::cmd::optimizePresets, Json::object(), [self](const EngineResult& r) {
        if (!self) return;
        if (r.ok())
            self->presetsArrived(r.value());
        else
            self->model_->setPresetsFailed(r.failure().message);
    });
    // Builds the reply handler of both reports. With a key the report is the array under that key;
    // without one it is the whole reply, which has to be an object. set is the model's setter that
    // receives the result.
    auto report = [self](void (OptimizedSaveModel::*set)(OptReport), const char* key) {
        return [self, set, key](const EngineResult& r) {
            if (!self) return;
            OptReport out;
            if (!r.ok()) {
                out.state = OptReport::State::Failed;
                out.error = r.failure().message;
            } else {
                out.state = OptReport::State::Ready;
                const Json* list = key ? member(r.value(), key) : &r.value();
                // A reply of the wrong shape still counts as Ready, but an empty array or object
                // takes its place, so the model gets the type it expects: a fonts list holding one
                // object and one number becomes an empty list.
                bool objects = list && (key ? list->is_array() : list->is_object());
                if (objects && key)
                    for (const Json& item : *list) objects = objects && item.is_object();
                out.value = objects ? *list : (key ? Json::array() : Json::object());
            }
            (self->model_->*set)(std::move(out));
        };
    };
    doc_->query(wire::cmd::optimizeFonts, Json::object(), report(&OptimizedSaveModel::setFonts, "fonts"));
    doc_->query(wire::cmd::optimizeSpace, Json::object(), report(&OptimizedSaveModel::setSpace, nullptr));
}

// Entries that are not objects, or whose settings are missing or do not decode, are left out; the
// others keep the order of the reply.
void OptimizedSaveSheet::presetsArrived(const Json& reply) {
    std::vector<wire::OptPreset> presets;
    const Json* list = member(reply, "presets");
    if (list && list->is_array()) {
        for (const Json& item : *list) {
            if (!item.is_object()) continue;
            const Json* settings = member(item, "settings");
            std::optional<wire::OptSettings> s = settings ? wire::decodeSettings(*settings) : std::nullopt;
            if (!s) continue;
            presets.push_back({str(member(item, "id")).toStdString(), str(member(item, "title")).toStdString(),
                               str(member(item, "note")).toStdString(), std::move(*s)});
        }
    }
    model_->setPresets(std::move(presets));
    // Settings already in the model stay. The first choice is asked for after setPresets(), so
    // that it can come from the presets that just arrived.
    if (!model_->settings())
        if (std::optional<wire::OptSettings> first = model_->firstChoice()) model_->setSettings(*first);
}

void OptimizedSaveSheet::cancel() {
    if (!model_->running()) SheetHost::end(sheet_);
}

void OptimizedSaveSheet::stop() {
    // Without the running check this could stop some other job, as stopCurrentJob() names none.
    // The flag stays set here; the save's own reply clears it.
    if (model_->running() && doc_) doc_->engine().stopCurrentJob();
}

void OptimizedSaveSheet::save() {
    if (!model_->settings() || !doc_ || model_->running()) return;
    // A copy taken before the file dialog opens, so the save uses the settings as they were when
    // it was asked for.
    const wire::OptSettings settings = *model_->settings();
    const QString name = QFileInfo(doc_->displayName()).completeBaseName();
    // Under automation the destination comes from the environment and no file dialog opens; both
    // the script and the variable must be there.
    if (DevScript::active() && qEnvironmentVariableIsSet("ORVIK_OPTIMIZE_TO")) {
        run(settings, qEnvironmentVariable("ORVIK_OPTIMIZE_TO"));
        return;
    }
    WindowPanels::SaveRequest request;
    request.message = QStringLiteral("The optimized copy is a new file. The PDF you have open stays as it is.");
    // completeBaseName() drops the last extension only, so "a.b.pdf" is proposed as "a.b
    // (optimized).pdf".
    request.proposedName = name + QStringLiteral(" (optimized).pdf");
    if (!doc_->filePath().isEmpty()) request.folder = QFileInfo(doc_->filePath()).absolutePath();
    request.filters = {QStringLiteral("PDF documents (*.pdf)")};
    const std::optional<WindowPanels::SaveChoice> choice = WindowPanels::current().saveFile(sheet_, request);
    if (!choice || choice->path.isEmpty() || !doc_) return;
    run(settings, choice->path);
}

void OptimizedSaveSheet::run(const wire::OptSettings& settings, const QString& dst) {
    // Compared with links resolved, so choosing the open document through a link still counts as
    // its own file. A document without a path cannot match.
    const bool ownFile = !doc_->filePath().isEmpty() && resolvedPath(doc_->filePath()) == resolvedPath(dst);
    // Stored before the save starts, so the preset is remembered even if the save fails or is
    // stopped.
    QSettings().setValue(QLatin1String(OptimizedSaveModel::lastPresetKey), model_->presetID());
    model_->setRunning(true);
    const Json args = {{"dst", dst.toStdString()}, {"settings", wire::encodeSettings(settings)}};
    QPointer<OptimizedSaveSheet> self(this);
    QPointer<MainWindowController> controller = controller_;
    QPointer<PDFEditorDocument> doc = doc_;
    doc_->produce(
        wire::cmd::optimizeSave, args, kLabel,
        [self, controller, doc, dst, ownFile](const Json& reply) {
            // The flag has to be cleared first, because cancel() does nothing while it is set.
            if (self) {
                self->model_->setRunning(false);
                self->cancel();
            }
            report(controller, doc, dst, ownFile, reply);
        },
        OnFailure([self](const EngineFailure&) {
            // The dialog stays open with its settings, so the save can be tried again.
            if (self) self->model_->setRunning(false);
        }));
}

void OptimizedSaveSheet::report(QPointer<MainWindowController> controller, QPointer<PDFEditorDocument> doc,
                                const QString& dst, bool ownFile, const Json& reply) {
    const QStringList lines = optimizeReport(reply);
    const QString file = QFileInfo(dst).fileName();
    // The copy has replaced the file the document was opened from, so the document reads the new
    // contents.
    if (ownFile && doc) {
        try {
            doc->read(dst);
        } catch (...) {
            // The document stays on its current version; the copy was written all the same.
        }
    }
    if (DevScript::active()) {
        DevScript::log(QStringLiteral("optimized ") + file + QStringLiteral(": ") + lines.join(QStringLiteral(" | ")));
        return;
    }
    if (!controller) return;
    // Asked once the engine's completion has returned: the question waits for the user.
    QTimer::singleShot(0, controller, [controller, dst, file, ownFile, lines] {
        QStringList buttons;
        if (!ownFile) buttons << QStringLiteral("Open It");
        buttons << QStringLiteral("Show in Folder") << QStringLiteral("Done");
        const int answer = WindowPanels::current().choose(controller, QStringLiteral("Saved “%1”").arg(file),
                                                          lines.join(u'\n'), buttons);
        // The buttons shift by one when "Open It" is missing. For a separate copy 0 opens it and 1
        // shows the folder; for the document's own file openIt is -1, so 0 shows the folder. The
        // test for answer >= 0 keeps a negative answer from matching that -1.
        const int openIt = ownFile ? -1 : 0;
        if (answer == openIt && answer >= 0)
            DocumentController::shared().openFile(dst);
        else if (answer == openIt + 1)
            WindowPanels::current().reveal({dst});
    });
}

}  // namespace orvik
