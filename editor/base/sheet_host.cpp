#include "base/sheet_host.h"

#include <QDialog>
#include <QVBoxLayout>

namespace orvik {

namespace {

// Escape and the window system's close go through the caller's close step, when there is one,
// which ends the sheet itself (or refuses, leaving it open).
class Sheet : public QDialog {
public:
    Sheet(QWidget* parent, std::function<void()> close)
        : QDialog(parent ? parent->window() : nullptr, SheetHost::kSheetFlags), close_(std::move(close)) {
        setAttribute(Qt::WA_DeleteOnClose);
        setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    }

    void reject() override {
        if (close_) {
            close_();
        } else {
            QDialog::reject();
        }
    }

private:
    std::function<void()> close_;
};

}  // namespace

QDialog* SheetHost::make(QWidget* parent, const QString& objectName, const QString& title) {
    auto* sheet = new Sheet(parent, {});
    sheet->setObjectName(objectName);
    sheet->setWindowTitle(title);
    return sheet;
}

QDialog* SheetHost::present(QWidget* panel, QWidget* parent, QSize size, const QString& title,
                            std::function<void()> close) {
    auto* sheet = new Sheet(parent, std::move(close));
    sheet->setObjectName(QStringLiteral("sheet"));
    sheet->setWindowTitle(title);
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(panel);
    sheet->setFixedSize(size.expandedTo(sheet->minimumSizeHint()));
    sheet->open();
    return sheet;
}

void SheetHost::adopt(QDialog* dialog) {
    if (dialog) dialog->setWindowFlags(kSheetFlags);
}

void SheetHost::end(QDialog* sheet) {
    // done() rather than reject(): reject() is the close step that asked for this.
    if (sheet) sheet->done(QDialog::Rejected);
}

QDialog* SheetHost::currentSheet(QWidget* window) {
    if (!window) return nullptr;
    const QList<QDialog*> dialogs = window->window()->findChildren<QDialog*>();
    for (auto it = dialogs.rbegin(); it != dialogs.rend(); ++it) {
        if ((*it)->isVisible() && (*it)->windowModality() != Qt::NonModal) return *it;
    }
    return nullptr;
}

}  // namespace orvik
