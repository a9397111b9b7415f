/*
 * Lays an input widget over one form field inside the page view's viewport and hands the entered
 * value back to the view. The constructor picks the control from the field's kind, and an event
 * filter on it turns keys and loss of focus into a commit, a cancel, a move to another field or a
 * button switch. Commit and cancel both end in close(), which acts once and schedules the editor's
 * deletion.
 */
#include "pdfview/form_editor.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "pdfview/editor_pdf_view.h"

namespace orvik {

FormEditor::FormEditor(EditorPDFView* view, const FormWidget& field, Qt::FocusReason reason)
    : QFrame(view->viewport()), view_(view), field_(field) {
    setFrameShape(QFrame::NoFrame);
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    QWidget* editor = nullptr;
    if (isButton()) {
        // Nothing to type: the frame itself takes the focus, drawn around the button.
        setFocusPolicy(Qt::StrongFocus);
        // Mouse events fall through to what lies beneath, so the frame does not block the button
        // it surrounds.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        editor = this;
    } else if (field.kind == FormWidget::Kind::ComboBox || field.kind == FormWidget::Kind::ListBox) {
        choice_ = new QComboBox(this);
        choice_->addItems(field.options);
        choice_->setCurrentIndex(int(field.options.indexOf(field.value)));
        connect(choice_, &QComboBox::activated, this, [this] { commit(); });
        editor = choice_;
    } else if (field.multiline) {
        multi_ = new QPlainTextEdit(field.value, this);
        editor = multi_;
    } else {
        line_ = new QLineEdit(field.value, this);
        if (field.maxLength > 0) line_->setMaxLength(field.maxLength);
        connect(line_, &QLineEdit::returnPressed, this, [this] { commit(); });
        editor = line_;
    }
    if (editor != this) box->addWidget(editor);
    editor->installEventFilter(this);
    reposition();
    show();
    raise();  // above the editing overlay, which shares the viewport
    editor->setFocus(reason);
    if (line_) line_->selectAll();
}

bool FormEditor::isButton() const {
    return field_.kind == FormWidget::Kind::CheckBox || field_.kind == FormWidget::Kind::Radio;
}

void FormEditor::paintEvent(QPaintEvent* e) {
    QFrame::paintEvent(e);
    if (!isButton()) return;
    QPainter p(this);
    QPen pen(palette().color(QPalette::Highlight), 2);
    p.setPen(pen);
    // The 2-pixel pen is centred one pixel inside the edge, so it fills the outer two of the three
    // pixels reposition() adds and leaves one clear around the button.
    p.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
}

QString FormEditor::text() const {
    if (line_) return line_->text();
    if (multi_) return multi_->toPlainText();
    if (choice_) return choice_->currentText();
    return field_.value;
}

void FormEditor::setText(const QString& text) {
    if (line_) line_->setText(text);
    if (multi_) multi_->setPlainText(text);
    if (choice_) choice_->setCurrentIndex(int(field_.options.indexOf(text)));
}

void FormEditor::reposition() {
    QRect r = view_->pageToView(field_.page, field_.rect).toAlignedRect();
    // Only the height grows, downwards from the field's top: a field 14 pixels high under a
    // drop-down that asks for 24 gets 24.
    if (choice_) r.setHeight(std::max(r.height(), choice_->sizeHint().height()));
    if (isButton()) r.adjust(-3, -3, 3, 3);
    setGeometry(r);
}

bool FormEditor::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(e);
        if (key->key() == Qt::Key_Escape) {
            cancel();
            return true;
        }
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            // Focus stays among the document's fields and never leaves for the window's controls.
            const bool forward = key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier);
            // Copied before commit(), which closes this editor and schedules its deletion; the
            // move to the next field then needs none of its members.
            const FormWidget from = field_;
            EditorPDFView* view = view_;
            commit();
            view->focusNextField(from, forward);
            return true;
        }
        if (isButton() && key->key() == Qt::Key_Space && !key->isAutoRepeat()) {
            // Space only ever turns a radio button on, while a check box flips. The new state is
            // kept in field_ because the frame stays open and the next Space starts from it.
            const bool on = field_.kind == FormWidget::Kind::Radio ? true : !field_.on;
            field_.on = on;
            view_->setFieldOn(field_, on);
            return true;
        }
    }
    if (e->type() == QEvent::FocusOut && !done_) {
        // A drop-down's own pop-up takes the focus while it is open; that is no leaving.
        if (choice_ && choice_->view() && choice_->view()->isVisible()) return false;
        // Queued so that the focus change finishes before the editor hides and moves the focus
        // itself. Qt drops the call if the editor is gone by then, and done_ makes it harmless
        // after another close.
        QMetaObject::invokeMethod(
            this, [this] { commit(); }, Qt::QueuedConnection);
    }
    return QFrame::eventFilter(watched, e);
}

void FormEditor::commit() {
    close(true);
}
void FormEditor::cancel() {
    close(false);
}

void FormEditor::close(bool write) {
    if (done_) return;
    // Set before hide(), which can take the focus away and bring a FocusOut back into the event
    // filter.
    done_ = true;
    QString value = text();
    hide();
    // Deletion waits for the event loop because close() is often reached from a signal or event of
    // the editor's own control.
    deleteLater();
    if (view_->formEditor_ == this) view_->formEditor_ = nullptr;
    // An unchanged value leaves the document alone, and buttons were already written when Space
    // was pressed.
    if (write && !isButton() && value != field_.value) view_->applyFormText(field_, value);
    view_->viewport()->setFocus();
}

}  // namespace orvik
