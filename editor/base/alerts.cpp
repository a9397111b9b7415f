/*
 * Reports messages and asks short questions, choosing the way at each call in a fixed order:
 * automation first, then the test sink, then a real dialog. An active automation run therefore
 * bypasses a sink that is set. Messages open a box and return at once, while questions run a
 * nested event loop until the user answers. A box opened while no window was active has no parent,
 * and keepAbove() later ties it to a window.
 */
#include "base/alerts.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "base/dev_script.h"

namespace orvik {

namespace {

// Not owned: the sink has to outlive its use here, until it is replaced or reset to nullptr.
AlertSink* testSink = nullptr;

void scriptLog(const QString& kind, const QString& title, const QString& message) {
    // Kind "ERROR", title "Save" and a message of two lines "a" and "b" give "ERROR Save: a b".
    QString line = kind + u' ' + title + QStringLiteral(": ") + message;
    // One alert, one log line, whatever the texts hold.
    line.replace(u'\n', u' ');
    DevScript::log(line);
}

// A short message would make a box narrower than its title bar needs: the window manager then
// cuts the application's name short. The box is kept at least that wide.
void keepTitleWhole(QMessageBox* box) {
    auto* grid = qobject_cast<QGridLayout*>(box->layout());
    if (!grid) return;
    const QFontMetrics fm(QApplication::font("QMdiSubWindowTitleBar"));
    // The title's letters plus the window manager's buttons and margins.
    const int width = fm.horizontalAdvance(box->windowTitle()) + 160;
    // An extra row of no height spanning all columns widens the box without moving its contents. A
    // title 140 pixels wide asks for 300.
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                  grid->columnCount());
}

void show(QMessageBox::Icon icon, const QString& message, const QString& title, QWidget* window) {
    QWidget* parent = window ? window->window() : QApplication::activeWindow();
    auto* box = new QMessageBox(icon, QApplication::applicationDisplayName(), title, QMessageBox::Ok, parent);
    box->setObjectName(QStringLiteral("alert"));
    box->setInformativeText(message);
    // Has to follow the informative text, because setting that text rebuilds the box's layout and
    // would drop the spacer.
    keepTitleWhole(box);
    // Nobody keeps a pointer to the box and open() returns at once, so it has to delete itself
    // when closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    box->open();
}

}  // namespace

void Alerts::setSinkForTesting(AlertSink* sink) {
    testSink = sink;
}

void Alerts::keepAbove(QWidget* window) {
    QWidget* alert = QApplication::activeModalWidget();
    // Leaves alone an alert that already has a parent, and window itself when it is the active
    // modal one, since a widget cannot be its own parent.
    if (!alert || alert->parentWidget() || alert == window) return;
    // Changing the parent resets the window flags and hides the widget, hence the flags passed
    // along and the show() after it.
    alert->setParent(window, alert->windowFlags());
    alert->show();
    alert->raise();
    alert->activateWindow();
}

void Alerts::error(const QString& message, const QString& title, QWidget* window) {
    if (DevScript::active()) return scriptLog(QStringLiteral("ERROR"), title, message);
    if (testSink) return testSink->error(message, title, window);
    show(QMessageBox::Warning, message, title, window);
}

void Alerts::info(const QString& message, const QString& title, QWidget* window) {
    if (DevScript::active()) return scriptLog(QStringLiteral("INFO"), title, message);
    if (testSink) return testSink->info(message, title, window);
    show(QMessageBox::Information, message, title, window);
}

bool Alerts::confirm(const QString& title, const QString& message, const QString& ok) {
    // Automation takes every confirmation as accepted, so the action behind the question goes
    // ahead.
    if (DevScript::active()) return true;
    if (testSink) return testSink->confirm(title, message, ok);
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationDisplayName(), title, QMessageBox::NoButton,
                    QApplication::activeWindow());
    box.setInformativeText(message);
    keepTitleWhole(&box);
    QPushButton* okButton = box.addButton(ok, QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(okButton);
    box.exec();
    // Cancel, Escape and closing the box all leave another button, or none, as the clicked one and
    // so count as no.
    return box.clickedButton() == okButton;
}

std::optional<QString> Alerts::ask(const QString& title, const QString& message, const QString& value, Entry entry,
                                   const QString& ok) {
    // The proposed value counts as accepted even when empty; nullopt is kept for a cancelled
    // question.
    if (DevScript::active()) return value;
    if (testSink) return testSink->ask(title, message, value, entry, ok);
    QDialog dialog(QApplication::activeWindow());
    dialog.setWindowTitle(QApplication::applicationDisplayName());
    // Widgets added to this layout become children of the dialog, which deletes them when it goes
    // out of scope.
    auto* layout = new QVBoxLayout(&dialog);
    auto* titleLabel = new QLabel(title);
    QFont bold = titleLabel->font();
    bold.setBold(true);
    titleLabel->setFont(bold);
    layout->addWidget(titleLabel);
    if (!message.isEmpty()) layout->addWidget(new QLabel(message));
    auto* field = new QLineEdit(value);
    field->setFixedSize(300, 24);
    if (entry == Entry::password) field->setEchoMode(QLineEdit::Password);
    layout->addWidget(field);
    auto* buttons = new QDialogButtonBox;
    QPushButton* okButton = buttons->addButton(ok, QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    okButton->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    field->setFocus();
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return field->text();
}

}  // namespace orvik
