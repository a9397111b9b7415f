/*
 * Builds and paints the dialog's small widgets, taking colours from the palette and most sizes
 * from the application font. Labels are plain text throughout, and both tables and bars draw
 * themselves instead of using a native frame. IntField is the one widget that sends data back:
 * setValue() brings a number in silently, and the end of editing hands a changed number to the
 * commit function.
 */
#include "optimize/opt_widgets.h"

#include <QCheckBox>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QVBoxLayout>

#include "optimize/opt_text.h"

namespace orvik {

void setOptFont(QWidget* w, OptFont style) {
    QFont f = w->font();
    // pointSizeF() is -1 for a font sized in pixels, so 10 stands in as the base. With a base of
    // 12, Title becomes 12 * 1.25 = 15 points.
    const double base = QFont().pointSizeF() > 0 ? QFont().pointSizeF() : 10;
    struct Look {
        double scale;
        bool bold;
    };
    // Indexed by the value of OptFont, so the entries must stay in the order of that enum.
    static const Look looks[] = {{1.25, true}, {1.0, true}, {0.95, false}, {0.85, false}, {0.85, true}, {0.9, true}};
    const Look& l = looks[int(style)];
    f.setPointSizeF(base * l.scale);
    f.setBold(l.bold);
    w->setFont(f);
}

void setSecondary(QWidget* w) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, p.color(QPalette::PlaceholderText));
    p.setColor(QPalette::Text, p.color(QPalette::PlaceholderText));
    w->setPalette(p);
}

QLabel* optLabel(const QString& text, OptFont style, OptTone tone, OptWrap wrap) {
    auto* label = new QLabel(text);
    setOptFont(label, style);
    if (tone == OptTone::secondary) setSecondary(label);
    label->setWordWrap(wrap == OptWrap::words);
    // QLabel guesses the format by default; plain text shows a name containing tags literally.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel* optLabel(const QString& text) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QWidget* optionRow(const QString& label, const QString& hint, QCheckBox** box) {
    auto* row = new QWidget;
    auto* layout = new QVBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    *box = new QCheckBox(label);
    layout->addWidget(*box);
    if (!hint.isEmpty()) {
        QLabel* h = optLabel(hint, OptFont::Caption, OptTone::secondary, OptWrap::words);
        h->setContentsMargins(20, 0, 0, 0);
        layout->addWidget(h);
    }
    return row;
}

IntField::IntField(std::function<void(long long)> commit, QWidget* parent)
    : QLineEdit(parent), commit_(std::move(commit)) {
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // editingFinished comes from Return or from losing focus, never from setText(), so showing a
    // value cannot commit it.
    connect(this, &QLineEdit::editingFinished, this, &IntField::finish);
}

void IntField::setValue(long long v) {
    value_ = v;
    // A failed parse returns 0, so ok is needed to stop unreadable text from passing for the value
    // 0. Where the locale groups by commas, a focused "1000" stays as typed when 1000 arrives;
    // setText() would make it "1,000" and move the cursor to the end.
    bool ok = false;
    // Text still being typed that already reads as the value is left alone.
    if (hasFocus() && QLocale().toLongLong(text().trimmed(), &ok) == v && ok) return;
    setText(QLocale().toString(v));
}

void IntField::finish() {
    bool ok = false;
    const long long typed = QLocale().toLongLong(text().trimmed(), &ok);
    if (!ok) {
        setText(QLocale().toString(value_));
        return;
    }
    // The text is normalised even when the number is the same, so the grouping comes back once
    // editing ends.
    setText(QLocale().toString(typed));
    if (typed != value_) {
        // Stored before the commit, so code that the commit runs already reads the new number from
        // value().
        value_ = typed;
        commit_(typed);
    }
}

QWidget* busyIndicator(QWidget* parent) {
    auto* bar = new QProgressBar(parent);
    // A range from 0 to 0 puts QProgressBar into its indeterminate, moving state.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(80, 8);
    bar->setObjectName(QStringLiteral("busy"));
    return bar;
}

ReportTable::ReportTable(QWidget* parent) : QFrame(parent) {
    rows_ = new QVBoxLayout(this);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(0);
}

QWidget* ReportTable::row(int vertical) {
    auto* w = new QWidget;
    w->setContentsMargins(8, vertical, 8, vertical);
    return w;
}

void ReportTable::addDivider() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    QPalette p = line->palette();
    QColor c = p.color(QPalette::PlaceholderText);
    c.setAlphaF(0.25);
    p.setColor(QPalette::WindowText, c);
    line->setPalette(p);
    rows_->addWidget(line);
}

void ReportTable::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset centres the one-pixel pen on whole pixels, keeping the outline sharp
    // and inside the widget.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor outline = palette().color(QPalette::PlaceholderText);
    outline.setAlphaF(0.25);
    painter.setPen(QPen(outline, 1));
    painter.setBrush(palette().color(QPalette::Base));
    painter.drawRoundedRect(r, 6, 6);
}

ShareBar::ShareBar(double percent, QWidget* parent) : QWidget(parent), percent_(percent) {
    setFixedSize(100, 8);
}

double ShareBar::fillWidth() const {
    return barWidth(percent_);
}

void ShareBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QColor track = palette().color(QPalette::PlaceholderText);
    track.setAlphaF(0.15);
    painter.setBrush(track);
    painter.drawRoundedRect(QRectF(0, 0, 100, 8), 2, 2);
    painter.setBrush(palette().color(QPalette::Highlight));
    // The fill starts at the track's left edge and covers 37.5 of its 100 units for a share of
    // 37.5.
    painter.drawRoundedRect(QRectF(0, 0, fillWidth(), 8), 2, 2);
}

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QFrame(parent), text_(text) {
    // With the Ignored policy the layout disregards the text's width, so a long name cannot widen
    // its row; the tooltip still gives it in full.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setToolTip(text);
}

QSize ElidedLabel::sizeHint() const {
    return {fontMetrics().horizontalAdvance(text_), fontMetrics().height()};
}

QSize ElidedLabel::minimumSizeHint() const {
    return {0, fontMetrics().height()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    // The text is shortened at paint time from the current width, so it follows every resize while
    // text_ stays whole.
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter,
                     fontMetrics().elidedText(text_, Qt::ElideRight, width()));
}

}  // namespace orvik
