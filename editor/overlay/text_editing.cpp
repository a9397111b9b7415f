#include "overlay/text_editing.h"

#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextOption>
#include <algorithm>
#include <cmath>

#include "base/alerts.h"
#include "document/pdf_editor_document.h"
#include "model/inspector.h"
#include "overlay/text_style.h"
#include "pdfview/editor_pdf_view.h"
#include "pdfview/pdf_doc.h"
#include "wire/commands.h"

namespace orvik {

TextEditing::TextEditing(QWidget* overlay, EditorPDFView* view, Inspector* in, PDFEditorDocument* doc)
    : QObject(overlay), overlay_(overlay), view_(view), in_(in), doc_(doc) {}

TextEditing::~TextEditing() {
    if (editor_) editor_->deleteLater();
}

void TextEditing::openEditor(int page, const PdfRect& rect, const QString& text, const QFont& font, const QColor& color,
                             bool rtl, const QString& align, std::function<void(const QString&)> commit, int angle) {
    closeEditor();
    if (!overlay_) return;
    const double s = view_ ? view_->scaleFactor() : 1.0;
    auto* editor = new InlineEditor(overlay_);
    EditorTextView* tv = editor->textView();
    // A point of the page is s logical pixels on screen; the font's size is in points of the
    // screen, so it is set in pixels to match the page at this zoom.
    QFont f = font;
    const double px = f.pointSizeF() > 0 ? f.pointSizeF() * s : f.pixelSize() * s;
    if (px > 0) f.setPixelSize(std::max(1, qRound(px)));
    tv->setFont(f);
    tv->document()->setDefaultFont(f);
    QPalette pal = tv->palette();
    pal.setColor(QPalette::Text, color);
    tv->setPalette(pal);
    tv->setTextColor(color);
    QTextOption option = tv->document()->defaultTextOption();
    option.setTextDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
    option.setAlignment(editorAlignment(align, rtl));
    tv->document()->setDefaultTextOption(option);
    tv->setLayoutDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
    tv->setPlainText(text);

    QPointer<TextEditing> self(this);
    editor->setOnCommit([self] {
        if (self) self->commitEditor();
    });
    editor->setOnCancel([self] {
        if (self) self->closeEditor();
    });
    // Every line typed or wrapped moves the editor's lower edge with it.
    connect(tv->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, editor, [self] {
        if (self) self->positionEditor();
    });
    editor_ = editor;
    editorPage_ = std::make_pair(page, rect);
    editorAngle_ = angle;
    editorCommit_ = std::move(commit);
    positionEditor();
    editor->show();
    editor->raise();
    tv->setFocus(Qt::OtherFocusReason);
    tv->selectAll();
    // From here on the view follows the line being typed (the editor opened where the user looked,
    // so opening it scrolls nothing).
    connect(tv, &QTextEdit::cursorPositionChanged, editor, [self] {
        if (self) self->revealCursor();
    });
    connect(tv->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, editor, [self] {
        if (self) self->revealCursor();
    });
    if (onEditingChanged) onEditingChanged(true);
}

void TextEditing::positionEditor() {
    if (!editor_ || !editorPage_ || !view_ || !overlay_) return;
    const auto& [page, rect] = *editorPage_;
    // A page the view does not show (any more) keeps the editor where it is.
    if (!view_->document() || page < 0 || page >= view_->document()->pageCount()) return;
    const QRectF wire(rect.minX(), rect.minY(), rect.maxX() - rect.minX(), rect.maxY() - rect.minY());
    QRectF v = view_->pageToView(page, wire);
    // Text that runs up or down the screen (a turned page, a line set sideways) is edited upright:
    // the editor's lines are as long as the text's, over the middle of its place.
    const double rad = editorAngle_ * M_PI / 180;
    const QPointF mid = wire.center();
    const QPointF along =
        view_->pageToView(page, mid + QPointF(std::cos(rad), std::sin(rad))) - view_->pageToView(page, mid);
    if (std::abs(along.y()) > std::abs(along.x())) {
        const QPointF c = v.center();
        v = QRectF(c.x() - v.height() / 2, c.y() - v.width() / 2, v.height(), v.width());
    }
    // From the viewport's coordinates into the overlay's (the same unless the overlay is placed
    // elsewhere).
    const QPoint offset = overlay_->mapFromGlobal(view_->viewport()->mapToGlobal(QPoint(0, 0)));
    v.translate(offset);
    const QFont& f = editor_->textView()->font();
    const double line = f.pixelSize() > 0 ? f.pixelSize() * 1.5 : (f.pointSizeF() > 0 ? f.pointSizeF() * 1.5 : 20);
    QRectF frame = editorFrame(v, line);
    // Lines beyond the paragraph's own (another font's measures, words added) grow the editor
    // downwards instead of scrolling its first lines out of sight; 4 is the text view's inset.
    const double needed = editor_->textView()->document()->size().height() + 4;
    if (needed > frame.height()) frame.setHeight(needed);
    // An editor running past the right edge of its page or of the viewport (a box near the view's
    // edge at a high zoom, a paragraph reaching past it) moves left until it fits, but never past the
    // left edge of either: the text typed stays in sight and off the scroll bar. The rectangle the
    // text is sent for does not change.
    const QRectF shown(offset, QSizeF(view_->viewport()->size()));
    const QRectF pageRect = view_->pageRectInView(page).translated(offset);
    const double right = std::min(shown.right(), pageRect.right());
    const double left = std::max(shown.left(), pageRect.left());
    if (frame.right() > right && frame.left() > left)
        frame.translate(-std::min(frame.right() - right, frame.left() - left), 0);
    editor_->setGeometry(frame.toAlignedRect());
}

void TextEditing::revealCursor() {
    if (!editor_ || !view_ || !overlay_) return;
    EditorTextView* tv = editor_->textView();
    const QRect caret = tv->cursorRect();
    const QRect cursor(tv->viewport()->mapTo(overlay_, caret.topLeft()), caret.size());
    const QPoint offset = overlay_->mapFromGlobal(view_->viewport()->mapToGlobal(QPoint(0, 0)));
    const QRect shown(offset, view_->viewport()->size());
    // A little room under (or over) the line, as text editors keep.
    const int margin = std::max(4, caret.height() / 2);
    int dy = 0;
    if (cursor.bottom() + margin > shown.bottom())
        dy = cursor.bottom() + margin - shown.bottom();
    else if (cursor.top() - margin < shown.top())
        dy = cursor.top() - margin - shown.top();
    if (dy == 0) return;
    // The scroll moves the editor with its page (positionEditor through the view's change).
    QScrollBar* bar = view_->verticalScrollBar();
    bar->setValue(bar->value() + dy);
}

void TextEditing::commitEditor() {
    if (!editor_) return;
    const QString text = editor_->textView()->toPlainText();
    std::function<void(const QString&)> commit = std::move(editorCommit_);
    editorCommit_ = nullptr;
    closeEditor();
    if (commit) commit(text);
}

void TextEditing::closeEditor() {
    InlineEditor* editor = editor_;
    const bool wasOpen = editor != nullptr;
    editor_ = nullptr;
    editorPage_.reset();
    editorAngle_ = 0;
    editorCommit_ = nullptr;
    if (!wasOpen) return;
    // The editor may be closing from inside its own key handler: it goes once that returns.
    editor->setOnCommit(nullptr);
    editor->setOnCancel(nullptr);
    editor->hide();
    editor->deleteLater();
    if (onEditingChanged) onEditingChanged(false);
    if (overlay_) overlay_->setFocus(Qt::OtherFocusReason);
}

Json TextEditing::changedStyle(const Json& paragraph) {
    return in_ ? orvik::changedStyle(*in_, paragraph) : Json::object();
}

void TextEditing::setEditorText(const QString& text) {
    if (editor_) editor_->textView()->setPlainText(text);
}

void TextEditing::editParagraph() {
    if (!in_) return;
    const std::optional<Selection>& sel = in_->selection();
    if (!sel || sel->kind != Selection::Kind::paragraph) return;
    const Json para = sel->data();
    const int page = sel->page;
    const std::optional<PdfRect> bbox = PdfRect::fromAny(member(para, "bbox"));
    if (!bbox) return;
    const Json* rtlValue = member(para, "rtl");
    const bool rtl = rtlValue && rtlValue->is_boolean() && rtlValue->get<bool>();
    // The text as the engine sets it again: a word broken at a line end is shown whole (with a soft
    // hyphen where it broke), so what is typed over is what is written.
    const Json* joined = member(para, "joined");
    const QString text = str(joined && joined->is_string() ? joined : member(para, "text"));
    const QColor color = colorFromHex(str(member(para, "color"))).value_or(QColor(Qt::black));
    const PdfRect grown{bbox->minX() - 2, bbox->minY() - 2, bbox->maxX() - bbox->minX() + 4,
                        bbox->maxY() - bbox->minY() + 4};
    QPointer<TextEditing> self(this);
    const PdfRect b = *bbox;
    const Json* angle = member(para, "angle");
    openEditor(
        page, grown, text, paragraphFont(para), color, rtl, str(member(para, "align")),
        [self, page, para, text, b](const QString& after) {
            if (self) self->sendParagraphEdit(page, para, text, b, after);
        },
        angle && angle->is_number() ? int(angle->get<double>()) : 0);
}

void TextEditing::sendParagraphEdit(int page, const Json& para, const QString& before, const PdfRect& bbox,
                                    const QString& after) {
    if (!doc_ || !in_) return;
    const Json style = orvik::changedStyle(*in_, para);
    if (after == before && style.empty()) return;
    Json args{{"page", page}, {"para", para}, {"text", after.toStdString()}};
    if (!style.empty()) args["style"] = style;
    QPointer<TextEditing> self(this);
    QPointer<PDFEditorDocument> doc = doc_;
    doc_->edit(
        wire::cmd::textEdit, args, QStringLiteral("Edit Text"),
        [self, page, bbox, para, doc](const Json& reply) {
            if (self && self->onReselect) self->onReselect(page, bbox);
            // The paragraph's own font lacked letters of the new text: say which face stands in.
            const Json* fallback = member(reply, "fallback");
            if (fallback && fallback->is_boolean() && fallback->get<bool>())
                Alerts::info(QStringLiteral("“%1” has no letters for some of the new text, so the paragraph is set "
                                            "in “%2”.")
                                 .arg(familyName(str(member(para, "font"))), str(member(reply, "font"))),
                             QStringLiteral("Edit Text"), doc ? doc->window() : nullptr);
        },
        OnFailure([self, doc, page](const EngineFailure& f) {
            // A stop needs no word, and a refusal while busy has already beeped.
            if (PDFEditorDocument::handledQuietly(f) || f.code == QLatin1String("busy")) return;
            QWidget* window = doc ? doc->window() : nullptr;
            if (f.code == QLatin1String("not_found")) {
                // The paragraph changed since the page's text was read: read it again, and say so.
                if (self && self->onStale) self->onStale(page);
                Alerts::error(QStringLiteral("The text changed since it was shown, so the edit was not made. The "
                                             "page's text has been read again; edit it once more."),
                              QStringLiteral("Edit Text failed"), window);
                return;
            }
            Alerts::error(f.message, QStringLiteral("Edit Text failed"), window);
        }),
        PDFEditorDocument::FailureAlert::none);
}

}  // namespace orvik
