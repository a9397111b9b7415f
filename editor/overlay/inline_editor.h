// The small bordered editor laid over a page where text is typed in place: a plain-text view that
// commits on Ctrl+Return (or Ctrl+Enter) and cancels on Escape; plain Return breaks the line.
#pragma once

#include <QFrame>
#include <QTextEdit>
#include <functional>

namespace orvik {

class EditorTextView : public QTextEdit {
    Q_OBJECT
public:
    explicit EditorTextView(QWidget* parent = nullptr);

    std::function<void()> commit;
    std::function<void()> cancel;

protected:
    void keyPressEvent(QKeyEvent* e) override;
};

class InlineEditor : public QFrame {
    Q_OBJECT
public:
    explicit InlineEditor(QWidget* parent = nullptr);

    EditorTextView* textView() const { return textView_; }
    void setOnCommit(std::function<void()> f) { textView_->commit = std::move(f); }
    void setOnCancel(std::function<void()> f) { textView_->cancel = std::move(f); }

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    EditorTextView* textView_;
};

}  // namespace orvik
