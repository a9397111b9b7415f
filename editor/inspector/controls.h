// The small controls the inspector's panels are made of, and the binding of a control to one
// property of the window's Inspector. A binding writes the model only when the user changes the
// control; a value the model gets from elsewhere is shown (clamped where the control has a range)
// but never written back, so a loaded opacity of 0.05 stays 0.05 until the user moves the slider.
#pragma once

#include <QColor>
#include <QFont>
#include <QFrame>
#include <QHash>
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QToolButton>
#include <functional>
#include <initializer_list>
#include <vector>

#include "model/inspector.h"

class QAbstractButton;
class QButtonGroup;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QSlider;
class QSpinBox;

namespace orvik {

// Text styles of the panels, scaled from the application font.
enum class TextRole { title3, headline, subheadline, callout, caption };
QFont textFont(TextRole role, bool bold = false);
// The secondary text colour (labels, help texts, captions).
QColor secondaryColor();
// A label's look besides its role: the primary text colour, the secondary one, or bold.
enum class LabelLook { primary, secondary, bold };
QLabel* makeLabel(const QString& text, TextRole role, LabelLook look = LabelLook::primary);
// A help text: callout, secondary colour, wrapped, never cut short.
QLabel* makeHelp(const QString& text);
QFrame* makeDivider();

// A colour swatch that opens the colour picker (red, green and blue only: the engine takes no
// opacity). pick() is what a confirmed picker does.
class ColorWell : public QToolButton {
    Q_OBJECT
public:
    explicit ColorWell(const QString& title, QWidget* parent = nullptr);
    QColor color() const { return color_; }
    void setColor(const QColor& c);
    void pick(const QColor& c);

signals:
    void picked(const QColor& c);

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QColor color_;
    QString title_;
};

// Two arrow buttons that step a value within a range; a value already outside the range only steps
// back towards it (300 steps down to 299.5, never jumps to 200).
class Stepper : public QWidget {
    Q_OBJECT
public:
    Stepper(double min, double max, double step, QWidget* parent = nullptr);
    void setValue(double v);
    double value() const { return value_; }
    QToolButton* upButton() const { return up_; }
    QToolButton* downButton() const { return down_; }

signals:
    void stepped(double v);

private:
    void refresh();
    double min_, max_, step_, value_ = 0;
    QToolButton* up_;
    QToolButton* down_;
};

// Binds controls to properties of one Inspector, by property name.
class Binder : public QObject {
    Q_OBJECT
public:
    explicit Binder(Inspector* model, QObject* parent = nullptr);
    Inspector* model() const { return model_; }

    // Runs fn now and after every change of one of the fields.
    void watch(std::initializer_list<Inspector::Field> fields, std::function<void()> fn);

    void text(QLineEdit* edit, const char* property);
    void plainText(QPlainTextEdit* edit, const char* property);
    void check(QAbstractButton* button, const char* property);
    void color(ColorWell* well, const char* property);
    // A slider over [min, max] in steps of 1/100.
    void slider(QSlider* slider, const char* property, double min, double max);
    // A number typed in the locale, kept to `decimals` fractional digits; text that is not a number,
    // or one `accept` refuses, leaves the property as it was and shows its value again.
    void number(QLineEdit* edit, const char* property, int decimals, std::function<bool(double)> accept = {});
    void stepper(Stepper* stepper, const char* property);
    // A menu whose items carry the property's values as their data.
    void combo(QComboBox* combo, const char* property);
    // Exclusive buttons whose ids index values.
    void choice(QButtonGroup* group, const char* property, const QStringList& values);
    void spin(QSpinBox* spin, const char* property);

    QVariant get(const char* property) const;
    void set(const char* property, const QVariant& v);

private:
    Inspector::Field fieldOf(const char* property) const;

    QPointer<Inspector> model_;
    QHash<int, std::vector<std::function<void()>>> watchers_;
};

// The number field's text for a value: at most `decimals` fractional digits, no trailing zeros.
QString numberText(double v, int decimals);

}  // namespace orvik
