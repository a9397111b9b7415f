// The small widgets the optimised-save dialog is made of: its type styles, the option row of a
// switch with its hint, the integer field, the busy indicator, the framed tables of the fonts and
// space reports, their share bars and their one-line names.
#pragma once

#include <QFrame>
#include <QLineEdit>
#include <QString>
#include <functional>

class QCheckBox;
class QLabel;
class QVBoxLayout;
class QWidget;

namespace orvik {

// The dialog's type styles, as sizes of the application font.
enum class OptFont { Title, Headline, Callout, Caption, CaptionBold, Subheadline };
void setOptFont(QWidget* w, OptFont style);
// The secondary text colour (the palette's placeholder colour).
void setSecondary(QWidget* w);
// A label's text colour, and whether its text wraps at word ends.
enum class OptTone { primary, secondary };
enum class OptWrap { none, words };
// A label in a style and tone.
QLabel* optLabel(const QString& text, OptFont style, OptTone tone, OptWrap wrap = OptWrap::none);
QLabel* optLabel(const QString& text);

// A checkbox titled label with, when hint is not empty, the hint below it in small secondary type,
// indented and wrapping; the checkbox is returned in *box.
QWidget* optionRow(const QString& label, const QString& hint, QCheckBox** box);

// A whole-number field in the user's locale (with its digit grouping). Text that does not read as
// a whole number is put back when editing ends; any whole number read is handed to the commit
// function unchanged: there is no range to clamp it to.
class IntField : public QLineEdit {
    Q_OBJECT
public:
    explicit IntField(std::function<void(long long)> commit, QWidget* parent = nullptr);
    void setValue(long long v);
    long long value() const { return value_; }

private:
    void finish();
    std::function<void(long long)> commit_;
    long long value_ = 0;
};

// A small indeterminate progress indicator.
QWidget* busyIndicator(QWidget* parent = nullptr);

// The framed table of the reports: a rounded rectangle filled with the control background and
// outlined in the secondary colour at 25 %, holding rows one under another.
class ReportTable : public QFrame {
    Q_OBJECT
public:
    explicit ReportTable(QWidget* parent = nullptr);
    QVBoxLayout* rows() const { return rows_; }
    // A row widget inset as the table's rows are: 8 left and right, vertical inset as given.
    static QWidget* row(int vertical);
    void addDivider();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QVBoxLayout* rows_;
};

// A share of the file as a 100 x 8 track with an accent fill (see barWidth).
class ShareBar : public QWidget {
    Q_OBJECT
public:
    explicit ShareBar(double percent, QWidget* parent = nullptr);
    double fillWidth() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double percent_;
};

// One line of text, cut short with an ellipsis where it does not fit.
class ElidedLabel : public QFrame {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString& text, QWidget* parent = nullptr);
    const QString& text() const { return text_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString text_;
};

}  // namespace orvik
