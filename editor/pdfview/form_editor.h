// The editor shown over a field while the user fills it in: a line or multi-line text box, or a
// drop-down list, placed on the field's rectangle; over a check box or radio button reached with
// Tab, a focus frame that Space switches. A typed value goes into the document when Return is
// pressed, when the editor loses focus, or when the view asks (commit()). Tab and Shift+Tab move
// on to the next and previous field of the document.
#pragma once

#include <QFrame>
#include <QPointer>

#include "pdfview/pdf_doc.h"

class QLineEdit;
class QPlainTextEdit;
class QComboBox;

namespace orvik {

class EditorPDFView;

class FormEditor : public QFrame {
    Q_OBJECT
public:
    FormEditor(EditorPDFView* view, const FormWidget& field, Qt::FocusReason reason);

    const FormWidget& field() const { return field_; }
    // Writes the value into the document (once) and closes the editor.
    void commit();
    // Closes without writing.
    void cancel();
    // Follows the field's place in the view after a scroll or zoom.
    void reposition();
    QString text() const;
    void setText(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    void close(bool write);
    bool isButton() const;

    EditorPDFView* view_;
    FormWidget field_;
    QLineEdit* line_ = nullptr;
    QPlainTextEdit* multi_ = nullptr;
    QComboBox* choice_ = nullptr;
    bool done_ = false;
};

}  // namespace orvik
