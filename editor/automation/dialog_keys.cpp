// The step keys that act on the window's dialogs: the "Save as Optimized PDF" dialog opened last
// (through the hooks it keeps for the runner) and the picture of the sheet shown on the window.
#include <QDialog>
#include <QPixmap>
#include <QSaveFile>

#include "automation/step_pass.h"
#include "base/dev_script.h"
#include "base/sheet_host.h"
#include "optimize/opt_panel.h"
#include "optimize/optimized_save_model.h"
#include "window/main_window_controller.h"
#include "window/optimized_save_sheet.h"

namespace orvik::devscript {

void optimizerPanel(StepPass&, const Json& v) {
    const auto name = text(v);
    const auto panel = name ? optPanelFromId(*name) : std::nullopt;
    OptimizedSaveModel* model = OptimizedSaveSheet::currentModel();
    if (panel && model) model->setPanel(*panel);
}

void optimizerPreset(StepPass&, const Json& v) {
    const auto id = text(v);
    OptimizedSaveModel* model = OptimizedSaveSheet::currentModel();
    if (id && model) model->apply(*id);
}

void optimizerClose(StepPass&, const Json&) {
    OptimizedSaveSheet::devClose();
}

void optimizerSave(StepPass&, const Json&) {
    OptimizedSaveSheet::devSave();
}

void sheetShot(StepPass& p, const Json& v) {
    const auto path = text(v);
    QDialog* sheet = path ? SheetHost::currentSheet(&p.window) : nullptr;
    if (!sheet) return;
    // The sheet as it is drawn now, whole or not at all; a failed write is not the run's concern.
    const QPixmap picture = sheet->grab();
    QSaveFile file(*path);
    if (!picture.isNull() && file.open(QIODevice::WriteOnly) && picture.save(&file, "PNG")) file.commit();
    DevScript::log(QStringLiteral("sheet shot ") + *path);
}

}  // namespace orvik::devscript
