#include "overlay/inline_editor.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

namespace orvik {

EditorTextView::EditorTextView(QWidget* parent) : QTextEdit(parent) {
    setAcceptRichText(false);
    setUndoRedoEnabled(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    document()->setDocumentMargin(2);
    // The page shows through: the editor's own frame paints the white ground.
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
}

void EditorTextView::keyPressEvent(QKeyEvent* e) {
    const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
    // Both keys are taken here: left to the base class, Escape would reach the overlay and drop
    // the selection, and Ctrl+Return would insert a line break.
    if (enter && (e->modifiers() & Qt::ControlModifier)) {
        e->accept();
        if (commit) commit();
        return;
    }
    if (e->key() == Qt::Key_Escape) {
        e->accept();
        if (cancel) cancel();
        return;
    }
    QTextEdit::keyPressEvent(e);
}

InlineEditor::InlineEditor(QWidget* parent) : QFrame(parent), textView_(new EditorTextView(this)) {
    setObjectName(QStringLiteral("inlineEditor"));
    setFocusProxy(textView_);
}

void InlineEditor::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 2, 2);
    QColor ground(Qt::white);
    ground.setAlphaF(0.96);
    p.fillPath(path, ground);
    p.setPen(QPen(QColor(0, 122, 255), 1.5));
    p.drawPath(path);
}

void InlineEditor::resizeEvent(QResizeEvent* e) {
    QFrame::resizeEvent(e);
    textView_->setGeometry(rect().adjusted(2, 2, -2, -2));
}

}  // namespace orvik
