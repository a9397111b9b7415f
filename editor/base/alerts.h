// The one place that tells the user something or asks a short question. Under the automation
// runner nothing is shown: messages go to standard error and questions are answered at once.
#pragma once

#include <QString>
#include <optional>

class QWidget;

namespace orvik {

namespace Alerts {
// What a question's text field shows: the text, or dots for a password.
enum class Entry { plain, password };
}  // namespace Alerts

// Where alerts go; replaced in tests by a recorder with scripted answers.
class AlertSink {
public:
    virtual ~AlertSink() = default;
    virtual void error(const QString& message, const QString& title, QWidget* window) = 0;
    virtual void info(const QString& message, const QString& title, QWidget* window) = 0;
    virtual bool confirm(const QString& title, const QString& message, const QString& ok) = 0;
    virtual std::optional<QString> ask(const QString& title, const QString& message, const QString& value,
                                       Alerts::Entry entry, const QString& ok) = 0;
};

namespace Alerts {

// A warning on the given window, else on the active window, else on its own; never waits for the
// user (a nested event loop inside an engine completion could destroy the caller's objects).
void error(const QString& message, const QString& title = QStringLiteral("Something went wrong"),
           QWidget* window = nullptr);
void info(const QString& message, const QString& title, QWidget* window = nullptr);
// Modal; true when the ok button was pressed.
bool confirm(const QString& title, const QString& message, const QString& ok = QStringLiteral("OK"));
// Modal, one text field; the text unchanged (possibly empty), or nullopt on Cancel.
std::optional<QString> ask(const QString& title, const QString& message = {}, const QString& value = {},
                           Entry entry = Entry::plain, const QString& ok = QStringLiteral("OK"));

// Makes an alert that waits without a window of its own (one shown before any window was up) the
// dialog of window, shown later: the window manager keeps a window's dialogs above it, while a
// window shown after the alert would cover it although the alert blocks that window's input.
void keepAbove(QWidget* window);

// Replaces where alerts go (nullptr restores the real dialogs). Tests only.
void setSinkForTesting(AlertSink* sink);

}  // namespace Alerts

}  // namespace orvik
