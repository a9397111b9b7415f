// The in-place text editor's window tests share this: a document in its window with the real engine
// behind a tap, the editing layer over the view, and the gestures that open the editor on a paragraph.
#pragma once

#include <QApplication>
#include <QScrollBar>
#include <QtTest/QTest>

#include "fixtures/page_fixtures.h"
#include "fixtures/pdf_builder.h"
#include "model/inspector.h"
#include "overlay/overlay.h"
#include "overlay/text_editing.h"
#include "overlay_edit_window.h"

namespace edtest {

using namespace orvik;

class TextEditingTest : public TappedWindowTest {
protected:
    void SetUp() override {
        TappedWindowTest::SetUp();
        fixtures::PdfBuilder b;
        fixtures::PageSpec page;
        page.content = fixtures::textContent({"Hello world"});
        b.addPage(page);
        b.save(path("para.pdf"));
    }

    // Opens the document and the editing layer over the view.
    void start(const std::string& file) {
        openTapped(file);
        window->resize(900, 700);
        window->show();
        ov = dynamic_cast<Overlay*>(window->overlay());
        ASSERT_NE(ov, nullptr);
        host = ov;
        editing = ov->findChild<TextEditing*>();
        ASSERT_NE(editing, nullptr);
        auto told = editing->onEditingChanged;
        editing->onEditingChanged = [this, told](bool on) {
            editingChanges.push_back(on);
            if (told) told(on);
        };
    }
    Json paragraph(int page, int index = 0) {
        Json list = ask(wire::cmd::textParagraphs, {{"page", page}})["paragraphs"];
        EXPECT_GT(int(list.size()), index);
        return int(list.size()) > index ? list[size_t(index)] : Json::object();
    }
    Inspector& in() { return *window->inspector(); }
    EditorTextView* textView() { return editing->editor() ? editing->editor()->textView() : nullptr; }
    void commitWithKeys() {
        ASSERT_TRUE(textView());
        QTest::keyClick(textView(), Qt::Key_Return, Qt::ControlModifier);
    }

    // Shows page 0 in the Edit mode at 100 % in a window wide enough for the page, with the listed
    // paragraph whose text starts with `text` scrolled into the viewport; returns its record.
    Json showParagraph(const char* text) {
        window->resize(1400, 900);
        window->setMode(Mode::edit);
        window->pdfView()->setScaleFactor(1.0);
        window->pdfView()->goToPage(0);
        Json found;
        EXPECT_TRUE(edtest::waitUntil([&] {
            ov->repaint();
            for (const Json& p : itemsOf(ov->pageData(0).paragraphs))
                if (str(member(p, "text")).startsWith(QString::fromUtf8(text))) found = p;
            return found.is_object();
        })) << "no paragraph "
            << text;
        if (!found.is_object()) return found;
        const QRectF r = paragraphInView(found);
        QScrollBar* h = window->pdfView()->horizontalScrollBar();
        if (r.left() < 20 || r.right() > ov->width() - 20) h->setValue(h->value() + int(r.left()) - 40);
        QCoreApplication::processEvents();
        EXPECT_TRUE(ov->rect().contains(paragraphInView(found).center().toPoint())) << "the paragraph is in view";
        return found;
    }
    QRectF paragraphInView(const Json& para) {
        return ov->toView(*PdfRect::fromAny(member(para, "bbox")), 0).value_or(QRectF());
    }
    // A double click as the window system delivers it: two presses and releases at one time stamp
    // through the window, which Qt turns into press, release, double click, release for the widget
    // under the mouse. (Two QTest clicks never make one: QTest moves its clock past the double-click
    // interval after every release.)
    void doubleClick(QPointF overlayPoint) {
        QTest::mouseDClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                           ov->mapTo(window, overlayPoint.toPoint()));
    }
    // Keys typed on the keyboard go to the widget with the focus.
    QWidget* focused() { return QApplication::focusWidget(); }

    Overlay* ov = nullptr;
    QWidget* host = nullptr;
    TextEditing* editing = nullptr;
    std::vector<bool> editingChanges;
};

}  // namespace edtest
