// The step keys that act on the window's dialogs: the "Save as Optimized PDF" dialog opened last
// (through the hooks it keeps for the runner), the picture of the sheet shown on the window and a
// press of one of the buttons of that sheet (or of another dialog the window shows).
#include <QAbstractButton>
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

void sheetButton(StepPass& p, const Json& v) {
    const auto title = text(v);
    if (!title) return;
    // The sheet shown on the window, else the last question the window shows as a dialog of its own
    // (the split options, say).
    QDialog* sheet = SheetHost::currentSheet(&p.window);
    if (!sheet) {
        for (QDialog* d : p.window.findChildren<QDialog*>(Qt::FindDirectChildrenOnly)) {
            if (d->isVisible()) sheet = d;
        }
    }
    // The button as a user sees it: on the sheet shown now, visible, enabled, with that title (its
    // mnemonic marks and a trailing ellipsis aside). Until there is one (the sheet still opening,
    // the button waiting for a reply or titled otherwise while work runs) the step is repeated.
    const auto shown = [](QString t) {
        t.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
        t.remove(u'&');
        t.replace(u'\x01', u'&');
        if (t.endsWith(u'\u2026')) t.chop(1);
        return t;
    };
    QAbstractButton* target = nullptr;
    if (sheet) {
        for (QAbstractButton* b : sheet->findChildren<QAbstractButton*>()) {
            if (b->isVisibleTo(sheet) && b->isEnabled() && shown(b->text()) == shown(*title)) {
                target = b;
                break;
            }
        }
    }
    if (!target) {
        p.notReady = true;
        return;
    }
    DevScript::log(QStringLiteral("pressed ") + *title);
    target->click();
}

}  // namespace orvik::devscript
