/*
 * Binds two command names to handlers in the shared action table; each handler opens its sheet on
 * the window passed to it.
 */
#include "tools/document_tools.h"

#include "tools/ocr_sheet.h"
#include "tools/optimize_sheet.h"
#include "window/action_table.h"

namespace orvik {

void DocumentTools::install() {
    ActionTable& table = ActionTable::shared();
    table.provide(QStringLiteral("showOCR:"), [](MainWindowController* w) { OCRSheet::show(w); });
    table.provide(QStringLiteral("showOptimize:"), [](MainWindowController* w) { OptimizeSheet::show(w); });
}

}  // namespace orvik
