/*
 * Builds the panels' text styles and small widgets, and keeps controls and the properties of an
 * Inspector in step. Each bind method of Binder sets up two paths: a watcher that copies the
 * property into the control, and a signal handler that writes the user's edit back through set().
 * The model's changed signal runs the watchers of the field it names, so controls bound to the
 * same property follow one another. Watchers are never removed and hold plain pointers, so a bound
 * control must live as long as changes can arrive.
 */
#include "inspector/controls.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QColorDialog>
#include <QComboBox>
#include <QLineEdit>
#include <QLocale>
#include <QMetaEnum>
#include <QPainter>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>
#include <cmath>

namespace orvik {

// Sizes are relative to the application font: at 10 points a title3 is 14 and a caption 8.5. A
// font set in pixels reports a point size of -1, hence the fallback to 10. title3 and headline are
// bold whatever the caller passes.
QFont textFont(TextRole role, bool bold) {
    QFont f = QApplication::font();
    const double base = f.pointSizeF() > 0 ? f.pointSizeF() : 10;
    double scale = 1;
    switch (role) {
        case TextRole::title3:
            scale = 1.4;
            bold = true;
            break;
        case TextRole::headline:
            scale = 1.05;
            bold = true;
            break;
        case TextRole::subheadline:
            scale = 0.95;
            break;
        case TextRole::callout:
            scale = 0.95;
            break;
        case TextRole::caption:
            scale = 0.85;
            break;
    }
    f.setPointSizeF(base * scale);
    f.setBold(bold);
    return f;
}

QColor secondaryColor() {
    return QApplication::palette().color(QPalette::PlaceholderText);
}

QLabel* makeLabel(const QString& text, TextRole role, LabelLook look) {
    auto* l = new QLabel(text);
    l->setFont(textFont(role, look == LabelLook::bold));
    if (look == LabelLook::secondary) {
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, secondaryColor());
        l->setPalette(p);
    }
    return l;
}

QLabel* makeHelp(const QString& text) {
    QLabel* l = makeLabel(text, TextRole::callout, LabelLook::secondary);
    l->setWordWrap(true);
    l->setObjectName("help");
    // A new policy drops the height-for-width that word wrapping set: without it the layout gives
    // the hint the height of its lines at some other width, and cuts off the rest.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    l->setSizePolicy(policy);
    return l;
}

QFrame* makeDivider() {
    auto* line = new QFrame;
    line->setObjectName("divider");
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

ColorWell::ColorWell(const QString& title, QWidget* parent) : QToolButton(parent), title_(title) {
    setFixedSize(44, 24);
    setToolTip(title);
    setAccessibleName(title);
    connect(this, &QToolButton::clicked, this, [this] {
        const QColor c = QColorDialog::getColor(color_, this, title_);
        if (c.isValid()) pick(c);
    });
}

// Emits nothing, so a watcher can call it without writing back to the model.
void ColorWell::setColor(const QColor& c) {
    if (c == color_) return;
    color_ = c;
    update();
}

// Stores the opaque RGB form first, so the swatch and the listeners get the same colour. picked is
// emitted even when that colour was already shown.
void ColorWell::pick(const QColor& c) {
    QColor opaque = c.toRgb();
    opaque.setAlpha(255);
    setColor(opaque);
    emit picked(opaque);
}

void ColorWell::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The inset keeps the 1-pixel outline inside the widget: of 44 by 24 the frame takes 41 by 21,
    // and the swatch, 4 further in, 33 by 13.
    const QRectF r = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    p.setPen(QPen(isEnabled() ? palette().color(QPalette::Mid) : palette().color(QPalette::Midlight), 1));
    p.setBrush(palette().color(QPalette::Button));
    p.drawRoundedRect(r, 4, 4);
    QColor fill = color_;
    if (!isEnabled()) fill.setAlphaF(0.35f);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(r.adjusted(4, 4, -4, -4), 2, 2);
}

Stepper::Stepper(double min, double max, double step, QWidget* parent)
    : QWidget(parent), min_(min), max_(max), step_(step), up_(new QToolButton(this)), down_(new QToolButton(this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (QToolButton* b : {up_, down_}) {
        b->setArrowType(b == up_ ? Qt::UpArrow : Qt::DownArrow);
        b->setFixedSize(18, 12);
        b->setAutoRaise(true);
        column->addWidget(b);
    }
    up_->setAccessibleName(QStringLiteral("Increment"));
    down_->setAccessibleName(QStringLiteral("Decrement"));
    connect(up_, &QToolButton::clicked, this, [this] {
        if (value_ >= max_) return;
        // The last step is shortened: with a maximum of 200 and a step of 0.5, 199.8 goes to 200.
        // The new value is stored before stepped is emitted, so a handler already reads it from
        // value().
        value_ = std::min(max_, value_ + step_);
        refresh();
        emit stepped(value_);
    });
    connect(down_, &QToolButton::clicked, this, [this] {
        if (value_ <= min_) return;
        // From above the range a step goes one step down, not to the top of the range.
        value_ = std::max(min_, value_ - step_);
        refresh();
        emit stepped(value_);
    });
    refresh();
}

// Takes the value as it is, without clamping or a signal. If it lies outside the range, refresh()
// leaves only the button that leads back enabled.
void Stepper::setValue(double v) {
    value_ = v;
    refresh();
}

void Stepper::refresh() {
    up_->setEnabled(value_ < max_);
    down_->setEnabled(value_ > min_);
}

// With one decimal, 12 is formatted as 12.0, then loses the zero and the bare point. Zeros are cut
// only from a fractional part, so 100 with no decimals stays 100. Infinity and NaN give an empty
// text.
QString numberText(double v, int decimals) {
    if (!std::isfinite(v)) return QString();
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    QString t = locale.toString(v, 'f', decimals);
    const QString point = locale.decimalPoint();
    if (decimals > 0 && t.contains(point)) {
        while (t.endsWith(u'0')) t.chop(1);
        if (t.endsWith(point)) t.chop(point.size());
    }
    return t;
}

Binder::Binder(Inspector* model, QObject* parent) : QObject(parent), model_(model) {
    connect(model_, &Inspector::changed, this, [this](Inspector::Field f) {
        auto it = watchers_.find(int(f));
        if (it == watchers_.end()) return;
        // A copy: a watcher may add watchers.
        const std::vector<std::function<void()>> fns = it.value();
        for (const auto& fn : fns) fn();
    });
}

// One string names both the property and its Field enumerator, so the two must be spelled alike.
// The bindings keep the pointer, not a copy, so it must point to text that lasts, such as a
// literal.
Inspector::Field Binder::fieldOf(const char* property) const {
    bool ok = false;
    const int v = QMetaEnum::fromType<Inspector::Field>().keyToValue(property, &ok);
    Q_ASSERT(ok);
    return Inspector::Field(v);
}

QVariant Binder::get(const char* property) const {
    return model_ ? model_->property(property) : QVariant();
}

void Binder::set(const char* property, const QVariant& v) {
    // A control may still report an edit while the window takes itself down.
    if (model_) model_->setProperty(property, v);
}

// fn is copied for each field, so state held inside it is not shared between them, and changes
// signalled for two watched fields run it twice. The call at the end gives the control its first
// value.
void Binder::watch(std::initializer_list<Inspector::Field> fields, std::function<void()> fn) {
    for (Inspector::Field f : fields) watchers_[int(f)].push_back(fn);
    fn();
}

void Binder::text(QLineEdit* edit, const char* property) {
    watch({fieldOf(property)}, [this, edit, property] {
        const QString v = get(property).toString();
        // Only a different text is written, so the cursor stays where the user is typing.
        if (edit->text() == v) return;
        QSignalBlocker block(edit);
        edit->setText(v);
    });
    connect(edit, &QLineEdit::textEdited, this, [this, property](const QString& t) { set(property, t); });
}

void Binder::plainText(QPlainTextEdit* edit, const char* property) {
    watch({fieldOf(property)}, [this, edit, property] {
        const QString v = get(property).toString();
        if (edit->toPlainText() == v) return;
        // Unlike textEdited, textChanged also fires when code sets the text; without the block the
        // model's own value would be written back to it.
        QSignalBlocker block(edit);
        edit->setPlainText(v);
    });
    connect(edit, &QPlainTextEdit::textChanged, this, [this, edit, property] { set(property, edit->toPlainText()); });
}

void Binder::check(QAbstractButton* button, const char* property) {
    button->setCheckable(true);
    watch({fieldOf(property)}, [this, button, property] {
        QSignalBlocker block(button);
        button->setChecked(get(property).toBool());
    });
    // clicked does not fire for setChecked, and it carries the state after the press.
    connect(button, &QAbstractButton::clicked, this, [this, property](bool on) { set(property, on); });
}

void Binder::color(ColorWell* well, const char* property) {
    watch({fieldOf(property)}, [this, well, property] { well->setColor(get(property).value<QColor>()); });
    connect(well, &ColorWell::picked, this, [this, property](const QColor& c) { set(property, c); });
}

void Binder::slider(QSlider* slider, const char* property, double min, double max) {
    slider->setRange(int(std::lround(min * 100)), int(std::lround(max * 100)));
    watch({fieldOf(property)}, [this, slider, property] {
        const double v = get(property).toDouble();
        // The slider shows a value outside its range at its end; the model keeps the value.
        QSignalBlocker block(slider);
        // The clamp keeps huge values within the range of int; NaN and infinity have no position
        // and go to the low end.
        slider->setValue(std::isfinite(v) ? int(std::lround(std::clamp(v * 100, -1e9, 1e9))) : slider->minimum());
    });
    connect(slider, &QSlider::valueChanged, this, [this, property](int v) { set(property, v / 100.0); });
}

void Binder::number(QLineEdit* edit, const char* property, int decimals, std::function<bool(double)> accept) {
    auto show = [this, edit, property, decimals] {
        const QString t = numberText(get(property).toDouble(), decimals);
        if (edit->text() == t) return;
        QSignalBlocker block(edit);
        edit->setText(t);
    };
    watch({fieldOf(property)}, show);
    // Reads the text in the default locale first, then in the C locale with its decimal point. The
    // number is rounded before accept sees it: with one decimal, 12.34 becomes 12.3 and 0.04
    // becomes 0.
    auto commit = [this, edit, property, decimals, accept, show] {
        bool ok = false;
        const QString typed = edit->text().trimmed();
        double v = QLocale().toDouble(typed, &ok);
        if (!ok) v = QLocale::c().toDouble(typed, &ok);
        if (ok && std::isfinite(v)) {
            const double scale = std::pow(10.0, decimals);
            v = std::round(v * scale) / scale;
            if (!accept || accept(v)) set(property, v);
        }
        // Needed even when nothing was written: it puts the model's value back over refused or
        // unreadable text.
        show();
    };
    connect(edit, &QLineEdit::editingFinished, this, commit);
    // Return comes before editingFinished: the value is in the model before Return presses a button.
    connect(edit, &QLineEdit::returnPressed, this, commit);
}

void Binder::stepper(Stepper* stepper, const char* property) {
    watch({fieldOf(property)}, [this, stepper, property] { stepper->setValue(get(property).toDouble()); });
    connect(stepper, &Stepper::stepped, this, [this, property](double v) { set(property, v); });
}

void Binder::combo(QComboBox* combo, const char* property) {
    watch({fieldOf(property)}, [this, combo, property] {
        QSignalBlocker block(combo);
        // A value that no item carries gives index -1, which leaves the menu without a current
        // item.
        combo->setCurrentIndex(combo->findData(get(property)));
    });
    connect(combo, &QComboBox::activated, this,
            [this, combo, property](int index) { set(property, combo->itemData(index)); });
}

void Binder::choice(QButtonGroup* group, const char* property, const QStringList& values) {
    // Every index of values must have a button with that id in the group.
    watch({fieldOf(property)}, [this, group, property, values] {
        const int i = int(values.indexOf(get(property).toString()));
        if (i >= 0) {
            group->button(i)->setChecked(true);
        } else if (QAbstractButton* b = group->checkedButton()) {
            // An exclusive group does not let its checked button be unchecked, so the rule is
            // lifted for a moment to show that no value matches.
            group->setExclusive(false);
            b->setChecked(false);
            group->setExclusive(true);
        }
    });
    connect(group, &QButtonGroup::idClicked, this, [this, property, values](int id) {
        if (id >= 0 && id < values.size()) set(property, values[id]);
    });
}

void Binder::spin(QSpinBox* spin, const char* property) {
    watch({fieldOf(property)}, [this, spin, property] {
        // valueChanged fires for setValue too, so without the block a value clamped to the spin
        // box's range would be written back.
        QSignalBlocker block(spin);
        spin->setValue(get(property).toInt());
    });
    connect(spin, &QSpinBox::valueChanged, this, [this, property](int v) { set(property, v); });
}

}  // namespace orvik
