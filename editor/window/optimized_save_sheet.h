// Opens the "Save as Optimized PDF" dialog on a document window and does what it asks: fetches the
// engine presets, the fonts report and the space audit (the dialog is up before any of them
// answers), picks the first settings, asks where to save, has the engine write the optimised copy
// through the document, lets the user stop it, and reports the sizes, what was done and the notes.
#pragma once

#include <wire/opt_settings.h>

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <optional>

#include "base/json.h"

namespace orvik {

class MainWindowController;
class OptimizedSaveModel;
class OptimizedSaveView;
class PDFEditorDocument;

// One opening of the dialog: the sheet on the window (held by SheetHost) owns it.
class OptimizedSaveSheet : public QObject {
    Q_OBJECT
public:
    // Opens a dialog with a fresh model on the controller's window and sends the three queries.
    static OptimizedSaveSheet* show(MainWindowController* controller);

    // The most recently opened dialog while it is open (the automation runner drives it through
    // these); nullptr and no-ops once it has closed.
    static OptimizedSaveSheet* current();
    static OptimizedSaveModel* currentModel();
    static void devClose();
    static void devSave();

    OptimizedSaveModel* model() const { return model_; }
    OptimizedSaveView* view() const { return view_; }
    QDialog* dialog() const { return sheet_; }

    // "Cancel", Escape and the window's close: ends the dialog unless a save runs.
    void cancel();
    // "Save…": asks where (under automation, ORVIK_OPTIMIZE_TO), then runs the save with a copy of
    // the settings as they are now.
    void save();
    // "Stop": ends the running save; the engine leaves no file behind.
    void stop();

private:
    OptimizedSaveSheet(MainWindowController* controller, PDFEditorDocument* doc);
    void sendQueries();
    void presetsArrived(const Json& reply);
    void run(const wire::OptSettings& settings, const QString& dst);
    // After a successful save (the dialog may be gone by then).
    static void report(QPointer<MainWindowController> controller, QPointer<PDFEditorDocument> doc, const QString& dst,
                       bool ownFile, const Json& reply);

    QPointer<MainWindowController> controller_;
    QPointer<PDFEditorDocument> doc_;
    OptimizedSaveModel* model_;
    OptimizedSaveView* view_;
    QPointer<QDialog> sheet_;
};

}  // namespace orvik
