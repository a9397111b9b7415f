#include "window/question_sheet.h"

#include <QDialog>
#include <QLabel>
#include <QVBoxLayout>

#include "base/sheet_host.h"

namespace orvik {

QuestionSheet questionSheet(QWidget* window, const QString& objectName, const QString& title, const QString& headline) {
    QDialog* sheet = SheetHost::make(window, objectName, title);
    auto* rows = new QVBoxLayout(sheet);
    // A question, not a window to resize: the window manager offers no maximise button then.
    rows->setSizeConstraint(QLayout::SetFixedSize);
    if (!headline.isEmpty()) {
        auto* label = new QLabel(headline);
        QFont bold = label->font();
        bold.setBold(true);
        label->setFont(bold);
        rows->addWidget(label);
    }
    return {sheet, rows};
}

}  // namespace orvik
