// The step keys that act on the window's dialogs: the picture of the sheet shown on the window.
#include <QDialog>
#include <QPixmap>
#include <QSaveFile>

#include "automation/step_pass.h"
#include "base/dev_script.h"
#include "base/sheet_host.h"
#include "window/main_window_controller.h"

namespace orvik::devscript {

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
