// The overlay's in-place text editing: opens one InlineEditor over a page rectangle, in the text's
// font scaled to the view, colour, direction and alignment, keeps it over that rectangle while the
// view scrolls and zooms (moved left where it would run past the page or the view), scrolls the view
// after the line being typed, and commits or cancels it. Opened on a selected paragraph, a commit sends
// "text.edit" with the new text and only the style entries the inspector changed. GUI thread.
#pragma once

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>

#include "base/values.h"
#include "overlay/inline_editor.h"
#include "overlay/overlay.h"

namespace orvik {

class EditorPDFView;
class Inspector;
class PDFEditorDocument;

class TextEditing : public QObject, public InlineTextEditing {
    Q_OBJECT
public:
    // The editor is a child of overlay, which covers view's viewport; edits go to doc, and the
    // style and selection are read from in.
    TextEditing(QWidget* overlay, EditorPDFView* view, Inspector* in, PDFEditorDocument* doc);
    ~TextEditing() override;

    // InlineTextEditing.
    bool isOpen() const override { return isEditingText(); }
    void commit() override { commitEditor(); }
    void open(int page, const PdfRect& rect, const QString& text, const QFont& font, const QColor& color, bool rtl,
              const QString& align, std::function<void(const QString&)> onCommit) override {
        openEditor(page, rect, text, font, color, rtl, align, std::move(onCommit));
    }
    void setText(const QString& text) override { setEditorText(text); }
    Json changedStyle(const Json& paragraph) override;
    void position() override { positionEditor(); }

    // Told true after an editor opens and false after it closes.
    std::function<void(bool)> onEditingChanged;
    // Selects the edited paragraph again once the new version's items are loaded.
    std::function<void(int page, const PdfRect& rect)> onReselect;
    // The paragraph sent was no longer on the page as listed: the page's items must be read again.
    std::function<void(int page)> onStale;

    // Opens the editor over rect (page space) of page, closing any open one without committing it;
    // commit gets the final text once. angle: the direction the text's lines run in page space
    // (degrees counter-clockwise); where they run up or down the screen the editor opens upright
    // over the rectangle's middle, its lines as long as the text's.
    void openEditor(int page, const PdfRect& rect, const QString& text, const QFont& font, const QColor& color,
                    bool rtl, const QString& align, std::function<void(const QString&)> commit, int angle = 0);
    // Opens the editor on the selected paragraph; nothing when the selection is no paragraph or
    // its "bbox" is not four numbers.
    void editParagraph() override;
    // Takes the open editor's text, closes it, then runs its commit with the text.
    void commitEditor();
    // Closes without committing; nothing when no editor is open.
    void closeEditor();
    // Puts the open editor over its page rectangle again (after a scroll, zoom or layout).
    void positionEditor();
    // Scrolls the view up or down so that the line with the text cursor is in sight.
    void revealCursor();
    bool isEditingText() const { return editor_ != nullptr; }
    void setEditorText(const QString& text);

    InlineEditor* editor() const { return editor_; }

private:
    void sendParagraphEdit(int page, const Json& para, const QString& before, const PdfRect& bbox,
                           const QString& after);

    QPointer<QWidget> overlay_;
    QPointer<EditorPDFView> view_;
    QPointer<Inspector> in_;
    QPointer<PDFEditorDocument> doc_;
    QPointer<InlineEditor> editor_;
    std::optional<std::pair<int, PdfRect>> editorPage_;
    int editorAngle_ = 0;
    std::function<void(const QString&)> editorCommit_;
};

}  // namespace orvik
