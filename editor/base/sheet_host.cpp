#include "base/sheet_host.h"

#include <QDialog>
#include <QVBoxLayout>

namespace orvik {

namespace {

// Escape and the window system's close go through the caller's close step, which ends the sheet
// itself (or refuses, leaving it open).
class Sheet : public QDialog {
public:
    Sheet(QWidget* parent, std::function<void()> close)
        : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), close_(std::move(close)) {}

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

QDialog* SheetHost::present(QWidget* panel, QWidget* parent, QSize size, const QString& title,
                            std::function<void()> close) {
    auto* sheet = new Sheet(parent ? parent->window() : nullptr, std::move(close));
    sheet->setObjectName(QStringLiteral("sheet"));
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    sheet->setWindowTitle(title);
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(panel);
    sheet->setFixedSize(size.expandedTo(sheet->minimumSizeHint()));
    sheet->open();
    return sheet;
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
