// The in-place text editor over a paragraph, through the window with the real engine: what a
// commit sends ("text.edit" with the new text and only the style entries that changed), what
// Escape and plain Return do, where the editor sits and in which font, and right-to-left typing.
#include "overlay/text_editing.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QtTest/QTest>

#include "fixtures/page_fixtures.h"
#include "fixtures/pdf_builder.h"
#include "model/inspector.h"
#include "overlay/overlay.h"
#include "overlay/text_style.h"
#include "text_editing_window.h"

using namespace orvik;

namespace {

using edtest::TextEditingTest;

// Each commit sends the typed text and only the inspector settings that differ from the
// paragraph's own; nothing at all when neither changed.
TEST_F(TextEditingTest, ACommitSendsTheNewTextAndOnlyTheChangedStyleKeys) {
    start(path("para.pdf"));
    const Json para = paragraph(0);
    ASSERT_EQ(str(member(para, "text")), QStringLiteral("Hello world"));
    const double size = num(member(para, "size"));
    struct Case {
        const char* name;
        std::function<void(Inspector&)> change;
        const char* typed;  // nullptr: the text is left as it was
        bool sends;
        const char* text;  // what "text" must be
        Json style;        // the "style" sent (null: no "style" key)
    } cases[] = {
        {"nothing changed", [](Inspector&) {}, nullptr, false, nullptr, nullptr},
        {"size within 0.05", [&](Inspector& i) { i.setFontSize(size + 0.04); }, nullptr, false, nullptr, nullptr},
        {"size beyond 0.05", [&](Inspector& i) { i.setFontSize(size + 0.1); }, nullptr, true, "Hello world",
         Json{{"size", size + 0.1}}},
        {"colour only", [](Inspector& i) { i.setTextColor(QColor(255, 0, 0)); }, nullptr, true, "Hello world",
         Json{{"color", "#FF0000"}}},
        {"bold only", [](Inspector& i) { i.setBold(true); }, nullptr, true, "Hello world", Json{{"bold", true}}},
        {"new text only", [](Inspector&) {}, "Goodbye", true, "Goodbye", nullptr},
        {"new text and alignment", [](Inspector& i) { i.setAlign(QStringLiteral("center")); }, "Bye", true, "Bye",
         Json{{"align", "center"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = sent("text.edit").size();
        in().load(Selection::paragraph(0, para));
        c.change(in());
        editing->editParagraph();
        ASSERT_TRUE(editing->isEditingText());
        if (c.typed) QTest::keyClicks(textView(), QString::fromUtf8(c.typed));
        commitWithKeys();
        EXPECT_FALSE(editing->isEditingText());
        settle();
        const std::vector<Json> edits = sent("text.edit");
        if (!c.sends) {
            EXPECT_EQ(edits.size(), before);
            continue;
        }
        ASSERT_EQ(edits.size(), before + 1);
        const Json& args = edits.back();
        EXPECT_EQ(args["page"], 0);
        EXPECT_EQ(args["para"].dump(), para.dump()) << "the record goes back exactly as received";
        EXPECT_EQ(args["text"], c.text);
        if (c.style.is_null())
            EXPECT_FALSE(args.contains("style")) << args.dump();
        else
            EXPECT_EQ(args["style"], c.style);
        alerts.shown.clear();
    }
}

// Escape leaves without sending; plain Return breaks the line; Ctrl+Enter commits like
// Ctrl+Return; the window is told when editing starts and ends.
TEST_F(TextEditingTest, KeysOfTheEditor) {
    start(path("para.pdf"));
    const Json para = paragraph(0);
    in().load(Selection::paragraph(0, para));

    editing->editParagraph();
    ASSERT_TRUE(textView());
    QTest::keyClicks(textView(), QStringLiteral("Changed"));
    QTest::keyClick(textView(), Qt::Key_Escape);
    EXPECT_FALSE(editing->isEditingText());
    settle();
    EXPECT_TRUE(sent("text.edit").empty());
    EXPECT_TRUE(in().selection().has_value()) << "Escape only leaves the editor";
    EXPECT_EQ(editingChanges, (std::vector<bool>{true, false}));
    EXPECT_TRUE(edtest::waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return host->findChildren<InlineEditor*>().isEmpty();
    })) << "the closed editor is removed";

    editing->editParagraph();
    QTest::keyClick(textView(), Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(textView(), Qt::Key_Return);
    QTest::keyClicks(textView(), QStringLiteral("again"));
    EXPECT_TRUE(editing->isEditingText()) << "plain Return does not commit";
    QTest::keyClick(textView(), Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier);
    EXPECT_FALSE(editing->isEditingText());
    settle();
    const std::vector<Json> edits = sent("text.edit");
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits[0]["text"], "Hello world\nagain");
    EXPECT_EQ(editingChanges, (std::vector<bool>{true, false, true, false}));
}

// Opening a second editor drops the first one's text unsent; a paragraph without a usable "bbox"
// opens nothing.
TEST_F(TextEditingTest, OnlyOneEditorAndOnlyOverABox) {
    start(path("para.pdf"));
    Json para = paragraph(0);
    in().load(Selection::paragraph(0, para));
    editing->editParagraph();
    QTest::keyClicks(textView(), QStringLiteral("first"));
    QPointer<InlineEditor> first = editing->editor();
    editing->editParagraph();
    EXPECT_EQ(textView()->toPlainText(), QStringLiteral("Hello world"));
    EXPECT_TRUE(first && first->isHidden()) << "the first one is hidden at once";
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(first) << "and removed";
    EXPECT_EQ(host->findChildren<InlineEditor*>().size(), 1);
    editing->closeEditor();
    settle();
    EXPECT_TRUE(sent("text.edit").empty());

    for (Json bad : {Json(nullptr), Json::array({1, 2, 3}), Json("0 0 10 10")}) {
        Json broken = para;
        broken["bbox"] = bad;
        in().load(Selection::paragraph(0, broken));
        editing->editParagraph();
        EXPECT_FALSE(editing->isEditingText()) << bad.dump();
    }
    in().load(Selection::annot(0, para));
    editing->editParagraph();
    EXPECT_FALSE(editing->isEditingText()) << "not a paragraph";
}

// The editor hangs from the top-left of the paragraph's box grown by 2 points, in the paragraph's
// font at the view's scale, and follows the page when the view scrolls or zooms.
TEST_F(TextEditingTest, TheEditorSitsOverTheParagraphInItsFontAtTheZoom) {
    start(path("para.pdf"));
    const Json para = paragraph(0);
    const PdfRect b = *PdfRect::fromAny(member(para, "bbox"));
    const double size = num(member(para, "size"));
    EditorPDFView* view = window->pdfView();
    for (double zoom : {1.0, 2.0}) {
        SCOPED_TRACE(zoom);
        view->setScaleFactor(zoom);
        view->goToPage(0);
        in().load(Selection::paragraph(0, para));
        editing->editParagraph();
        ASSERT_TRUE(textView());
        const QRectF v =
            view->pageToView(0, QRectF(b.minX() - 2, b.minY() - 2, b.maxX() - b.minX() + 4, b.maxY() - b.minY() + 4));
        const QFont f = textView()->font();
        EXPECT_EQ(f.pixelSize(), qRound(size * zoom)) << "a point of the page is scale pixels on screen";
        EXPECT_EQ(editing->editor()->geometry(), editorFrame(v, f.pixelSize() * 1.5).toAlignedRect());
        EXPECT_EQ(textView()->textColor(), QColor(Qt::black));

        const QRect before = editing->editor()->geometry();
        view->verticalScrollBar()->setValue(view->verticalScrollBar()->value() + 40);
        QCoreApplication::processEvents();
        EXPECT_EQ(editing->editor()->geometry(), before.translated(0, -40)) << "follows the scroll";
        editing->closeEditor();
    }
}

TEST_F(TextEditingTest, TheEditorGrowsWithItsTextAndKeepsTheFirstLineInSight) {
    start(path("para.pdf"));
    const Json para = paragraph(0);
    window->pdfView()->setScaleFactor(1.0);
    in().load(Selection::paragraph(0, para));
    editing->editParagraph();
    ASSERT_TRUE(textView());
    // Measured from the page's corner: the view may scroll after the typing.
    auto onPage = [&] {
        return editing->editor()->geometry().translated(-window->pdfView()->pageRectInView(0).topLeft().toPoint());
    };
    const QRect opened = onPage();
    textView()->moveCursor(QTextCursor::End);
    for (int i = 0; i < 12; ++i) QTest::keyClicks(textView(), " and a few more words");
    QCoreApplication::processEvents();
    const QRect grown = onPage();
    EXPECT_EQ(grown.topLeft(), opened.topLeft());
    EXPECT_EQ(grown.width(), opened.width());
    EXPECT_GE(grown.height(), int(textView()->document()->size().height()) + 4);
    EXPECT_EQ(textView()->verticalScrollBar()->value(), 0) << "the first line stays in sight";
}

// Lines typed past the bottom of the view scroll the view so that the line being typed stays in
// sight, with the editor over its paragraph all the while; going back to the first line scrolls
// back up to it.
TEST_F(TextEditingTest, TheViewFollowsTheLineBeingTyped) {
    start(path("para.pdf"));
    const Json para = paragraph(0);
    const PdfRect b = *PdfRect::fromAny(member(para, "bbox"));
    EditorPDFView* view = window->pdfView();
    view->setScaleFactor(2.0);
    view->goToPage(0);
    QCoreApplication::processEvents();
    // The paragraph's left edge in sight (the page is wider than the view at this zoom).
    QScrollBar* across = view->horizontalScrollBar();
    across->setValue(across->value() + int(view->pageToView(0, QPointF(b.minX(), b.maxY())).x()) - 40);
    QCoreApplication::processEvents();
    in().load(Selection::paragraph(0, para));
    editing->editParagraph();
    ASSERT_TRUE(textView());
    QScrollBar* bar = view->verticalScrollBar();
    const int opened = bar->value();
    const QRect shown = view->viewport()->rect();
    // Where the caret stands in the viewport, and whether the editor still hangs from the
    // paragraph's box (grown by 2 points) where the page now is.
    auto caret = [&] {
        const QRect c = textView()->cursorRect();
        return QRect(textView()->viewport()->mapTo(view->viewport(), c.topLeft()), c.size());
    };
    auto overParagraph = [&] {
        const QRectF v =
            view->pageToView(0, QRectF(b.minX() - 2, b.minY() - 2, b.maxX() - b.minX() + 4, b.maxY() - b.minY() + 4));
        const QRect frame = editorFrame(v, textView()->font().pixelSize() * 1.5).toAlignedRect();
        return editing->editor()->mapTo(view->viewport(), QPoint(0, 0)) == frame.topLeft();
    };
    textView()->moveCursor(QTextCursor::End);
    const int lines = 2 * shown.height() / textView()->fontMetrics().lineSpacing();
    for (int i = 0; i < lines; ++i) {
        SCOPED_TRACE(i);
        QTest::keyClick(textView(), Qt::Key_Return);
        QTest::keyClicks(textView(), QStringLiteral("line %1").arg(i));
        ASSERT_TRUE(shown.contains(caret())) << "the line typed is in sight";
        ASSERT_TRUE(overParagraph()) << "the editor stays over its paragraph";
    }
    EXPECT_GT(bar->value(), opened + shown.height() / 2) << "the view scrolled down with the lines";
    EXPECT_LT(bar->value(), bar->maximum()) << "the page had room left, so every step above counted";
    const int typed = bar->value();
    QTest::keyClick(textView(), Qt::Key_Home, Qt::ControlModifier);
    EXPECT_TRUE(shown.contains(caret())) << "back at the first line";
    EXPECT_TRUE(overParagraph());
    EXPECT_LT(bar->value(), typed) << "the view scrolled back up";
    commitWithKeys();
    settle();
    const std::vector<Json> edits = sent("text.edit");
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_TRUE(QString::fromStdString(edits[0]["text"].get<std::string>())
                    .endsWith(QStringLiteral("\nline %1").arg(lines - 1)));
}

// Right-to-left text: the editor opens right-aligned with a right-to-left base direction, and
// Arabic typed into it runs from right to left on screen while it is kept in logical order.
TEST_F(TextEditingTest, ArabicIsTypedRightToLeft) {
    start(path("para.pdf"));
    const QString arabic = QStringLiteral(u"مرحبا بكم");
    doc->edit(wire::cmd::textAdd,
              {{"page", 0},
               {"rect", {72, 500, 400, 560}},
               {"text", arabic.toStdString()},
               {"style",
                {{"font", "Noto Sans Arabic"},
                 {"size", 18},
                 {"color", "#0000FF"},
                 {"bold", false},
                 {"italic", false},
                 {"align", "right"}}}},
              QStringLiteral("Add Text"));
    ASSERT_TRUE(waitForSteps(1));
    Json rtlPara;
    const Json listed = ask(wire::cmd::textParagraphs, {{"page", 0}});
    for (const Json& p : listed["paragraphs"])
        if (member(p, "rtl") && p["rtl"] == true) rtlPara = p;
    ASSERT_TRUE(rtlPara.is_object()) << "the engine lists the Arabic paragraph as right to left: " << listed.dump();

    in().load(Selection::paragraph(0, rtlPara));
    editing->editParagraph();
    ASSERT_TRUE(textView());
    EXPECT_EQ(textView()->toPlainText(), arabic);
    const QTextOption option = textView()->document()->defaultTextOption();
    EXPECT_EQ(option.textDirection(), Qt::RightToLeft);
    EXPECT_EQ(option.alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    EXPECT_EQ(textView()->textColor(), QColor(0, 0, 255));

    const QString typed = QStringLiteral(u"سلام عليكم");
    // Typed as a keyboard with an Arabic layout sends it: key events carrying the letters.
    for (const QChar ch : typed) {
        QTest::sendKeyEvent(QTest::Press, textView(), Qt::Key_unknown, QString(ch), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, textView(), Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
    EXPECT_EQ(textView()->toPlainText(), typed) << "kept in logical order";
    QTextCursor c(textView()->document());
    c.setPosition(0);
    const int first = textView()->cursorRect(c).x();
    c.setPosition(1);
    const int second = textView()->cursorRect(c).x();
    c.movePosition(QTextCursor::End);
    const int end = textView()->cursorRect(c).x();
    EXPECT_GT(first, second) << "the second letter stands left of the first";
    EXPECT_GT(first, end) << "the text ends on the left";
    EXPECT_GT(first, textView()->viewport()->width() / 2) << "and starts at the right edge";

    commitWithKeys();
    settle();
    ASSERT_FALSE(sent("text.edit").empty());
    EXPECT_EQ(QString::fromStdString(sent("text.edit").back()["text"].get<std::string>()), typed);
}

// The inspector's settings against a paragraph record: tolerance on the size, defaults of absent
// keys, and the family compared after cleaning the PDF font name.
TEST(TextStyle, ChangedStyleAgainstAParagraphRecord) {
    const Json para{{"font", "ABCDEF+DejaVuSans-Bold"},
                    {"size", 12},
                    {"color", "#112233"},
                    {"bold", true},
                    {"italic", false},
                    {"align", "left"}};
    struct Case {
        const char* name;
        Json record;
        std::function<void(Inspector&)> change;
        Json expected;
    } cases[] = {
        {"as loaded", para, [](Inspector&) {}, Json::object()},
        {"size 12.04", para, [](Inspector& i) { i.setFontSize(12.04); }, Json::object()},
        {"size 12.1", para, [](Inspector& i) { i.setFontSize(12.1); }, Json{{"size", 12.1}}},
        {"no colour counts as black",
         [&] {
             Json r = para;
             r.erase("color");
             return r;
         }(),
         [](Inspector& i) { i.setTextColor(Qt::black); }, Json::object()},
        {"no bold counts as not bold",
         [&] {
             Json r = para;
             r.erase("bold");
             return r;
         }(),
         [](Inspector& i) { i.setBold(true); }, Json{{"bold", true}}},
        {"bold that is no Boolean",
         [&] {
             Json r = para;
             r["bold"] = "yes";
             return r;
         }(),
         [](Inspector& i) { i.setBold(true); }, Json{{"bold", true}}},
        {"family", para, [](Inspector& i) { i.setFontFamily(QStringLiteral("Noto Sans")); },
         Json{{"font", "Noto Sans"}}},
        {"italic and alignment", para,
         [](Inspector& i) {
             i.setItalic(true);
             i.setAlign(QStringLiteral("justify"));
         },
         Json{{"italic", true}, {"align", "justify"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Inspector in;
        // The inspector as it loads the selected paragraph (the record's own values), then the change.
        in.load(Selection::paragraph(0, para));
        c.change(in);
        EXPECT_EQ(changedStyle(in, c.record), c.expected);
    }
    Inspector in;
    in.load(Selection::paragraph(0, para));
    EXPECT_EQ(textStyle(in).size(), 6u);
    EXPECT_EQ(textStyle(in)["color"], "#112233");
}

TEST(TextStyle, AlignmentAndFrame) {
    struct Case {
        const char* name;
        bool rtl;
        Qt::Alignment expected;
    } cases[] = {{"left", false, Qt::AlignLeft},     {"left", true, Qt::AlignRight},
                 {"", true, Qt::AlignRight},         {"", false, Qt::AlignLeft},
                 {"center", true, Qt::AlignHCenter}, {"justify", true, Qt::AlignJustify},
                 {"right", false, Qt::AlignRight},   {"Right", false, Qt::AlignLeft}};
    for (const Case& c : cases)
        EXPECT_EQ(editorAlignment(QString::fromLatin1(c.name), c.rtl), c.expected) << c.name << " " << c.rtl;
    // A paragraph 8 wide (12 with the growth) at 100 %: 60 wide plus 4 on each side, hanging from
    // the top-left corner; a tall one keeps its height.
    EXPECT_EQ(editorFrame(QRectF(100, 200, 12, 10), 18), QRectF(96, 196, 68, 26));
    EXPECT_EQ(editorFrame(QRectF(100, 200, 300, 50), 18), QRectF(96, 196, 308, 58));
    EXPECT_EQ(editorFrame(QRectF(112, 210, -12, -10), 18), QRectF(96, 196, 68, 26)) << "a flipped rectangle";
}

}  // namespace

namespace {

// The desktop family fontconfig picks for a pattern of families, as its own matcher says.
QString fontconfigMatch(const QString& families) {
    QProcess p;
    p.start(QStringLiteral("fc-match"), {QStringLiteral("-f"), QStringLiteral("%{family[0]}"), families});
    EXPECT_TRUE(p.waitForFinished(30000));
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The family the font resolves to on this desktop, without the foundry Qt may add ("[urw]").
QString resolvedFamily(const QFont& f) {
    QString family = QFontInfo(f).family();
    family.remove(QRegularExpression(QStringLiteral("\\s*\\[[^\\]]*\\]$")));
    return family;
}

// PDF font names from TeX, Type 1 and office documents, subset-prefixed or not, are shown in the
// desktop family fontconfig offers for them, else in the closest one of their class (serif, sans,
// mono), with the weight and slant the name gives.
TEST(TextStyle, PdfFontNamesMapToTheClosestDesktopFamily) {
    struct Case {
        const char* pdfName;
        const char* like;  // the family pattern the desktop should resolve it as
        bool bold, italic;
    } cases[] = {
        {"ABCDEF+NimbusRomNo9L-Regu", "Times,serif", false, false},
        {"NimbusRomNo9L-Medi", "Times,serif", true, false},
        {"QWERTY+NimbusRomNo9L-ReguItal", "Times,serif", false, true},
        {"NimbusSanL-BoldItal", "Helvetica,sans-serif", true, true},
        {"NimbusMonL-Regu", "Courier,monospace", false, false},
        {"Times-Roman", "Times,serif", false, false},
        {"Times-BoldItalic", "Times,serif", true, true},
        {"TimesNewRomanPS-BoldMT", "Times,serif", true, false},
        {"Helvetica-Bold", "Helvetica,sans-serif", true, false},
        {"Helvetica-Oblique", "Helvetica,sans-serif", false, true},
        {"Arial,BoldItalic", "Arial,sans-serif", true, true},
        {"Courier", "Courier,monospace", false, false},
        {"URWPalladioL-Roma", "Palatino,serif", false, false},
        {"ZXCVBN+URWPalladioL-Ital", "Palatino,serif", false, true},
        {"CMR10", "serif", false, false},
        {"ABCDEF+CMBX12", "serif", true, false},
        {"CMTI10", "serif", false, true},
        {"CMSL10", "serif", false, true},
        {"CMSS10", "sans-serif", false, false},
        {"CMSSBX10", "sans-serif", true, false},
        {"CMTT10", "monospace", false, false},
        {"SFRM1000", "serif", false, false},
        {"SFBX1200", "serif", true, false},
        {"LMRoman10-Regular", "Latin Modern Roman,serif", false, false},
        {"LMRoman10-BoldItalic", "Latin Modern Roman,serif", true, true},
        {"LMSans10-Regular", "Latin Modern Sans,sans-serif", false, false},
        {"LMMono10-Regular", "Latin Modern Mono,monospace", false, false},
        {"ABCDEF+DejaVuSans-Bold", "DejaVu Sans", true, false},
        {"DejaVuSerif-Italic", "DejaVu Serif", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pdfName);
        const QFont f = paragraphFont(Json{{"font", c.pdfName}, {"size", 11}});
        const QString want = fontconfigMatch(QString::fromLatin1(c.like));
        ASSERT_FALSE(want.isEmpty());
        EXPECT_EQ(resolvedFamily(f), want);
        EXPECT_EQ(f.bold(), c.bold);
        EXPECT_EQ(f.italic(), c.italic);
        EXPECT_DOUBLE_EQ(f.pointSizeF(), 11);
    }
    // The record's own flags add to what the name says.
    const QFont flagged = paragraphFont(Json{{"font", "CMR10"}, {"size", 9}, {"bold", true}, {"italic", true}});
    EXPECT_TRUE(flagged.bold());
    EXPECT_TRUE(flagged.italic());
    // No name at all: the desktop's own font.
    EXPECT_EQ(resolvedFamily(paragraphFont(Json{{"size", 10}})),
              resolvedFamily(QFontDatabase::systemFont(QFontDatabase::GeneralFont)));
}

}  // namespace

namespace {

// Which mouse events a widget gets, in order.
struct MouseLog : QObject {
    std::vector<QEvent::Type> events;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonRelease ||
            e->type() == QEvent::MouseButtonDblClick)
            events.push_back(e->type());
        return false;
    }
};

// A double click on a paragraph in the Edit mode selects it and opens the editor over it, with the
// keyboard in the editor and its text selected; a double click on an empty part of the page opens
// nothing; Return on a selected paragraph opens it too.
TEST_F(TextEditingTest, ADoubleClickOnAParagraphOpensTheEditor) {
    start(path("para.pdf"));
    const Json para = showParagraph("Hello world");
    ASSERT_TRUE(para.is_object());
    const QRectF r = paragraphInView(para);
    MouseLog log;
    ov->installEventFilter(&log);
    doubleClick(r.center());
    ov->removeEventFilter(&log);
    EXPECT_EQ(log.events, (std::vector<QEvent::Type>{QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                                                     QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}));
    ASSERT_TRUE(editing->isEditingText());
    ASSERT_TRUE(in().selection() && in().selection()->kind == Selection::Kind::paragraph);
    EXPECT_EQ(str(member(in().selection()->data(), "text")), QStringLiteral("Hello world"));
    EXPECT_EQ(focused(), textView()) << "typing goes into the editor";
    EXPECT_EQ(textView()->textCursor().selectedText(), QStringLiteral("Hello world"));
    EXPECT_TRUE(editing->editor()->geometry().intersects(r.toAlignedRect())) << "over the paragraph";
    EXPECT_EQ(editingChanges, (std::vector<bool>{true}));
    QTest::keyClick(focused(), Qt::Key_Escape);
    EXPECT_FALSE(editing->isEditingText());
    EXPECT_EQ(focused(), ov) << "the keyboard goes back to the page";

    // Return on the still selected paragraph opens it again.
    QTest::keyClick(focused(), Qt::Key_Return);
    EXPECT_TRUE(editing->isEditingText());
    QTest::keyClick(focused(), Qt::Key_Escape);

    // Far below the text the page is empty: the selection goes and no editor opens.
    const QRectF page = window->pdfView()->pageRectInView(0);
    doubleClick(QPointF(r.center().x(), std::min(page.bottom(), double(ov->height())) - 30));
    EXPECT_FALSE(editing->isEditingText());
    EXPECT_FALSE(in().selection());
    settle();
    EXPECT_TRUE(sent("text.edit").empty());
}

// The whole road of an edit in place with the real engine: "Hello" becomes "Goodbye" in the new
// version (as an independent reader sees the page), one "Edit Text" step, and the paragraph is
// selected again once the page's text is read anew.
TEST_F(TextEditingTest, AnEditInPlaceChangesThePageAndSelectsTheParagraphAgain) {
    {
        fixtures::PdfBuilder b;
        fixtures::PageSpec page;
        page.content = fixtures::textContent({"Hello"});
        b.addPage(page);
        b.save(path("hello.pdf"));
    }
    start(path("hello.pdf"));
    const Json para = showParagraph("Hello");
    ASSERT_TRUE(para.is_object());
    doubleClick(paragraphInView(para).center());
    ASSERT_TRUE(editing->isEditingText());
    QTest::keyClicks(focused(), QStringLiteral("Goodbye"));
    QTest::keyClick(focused(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_FALSE(editing->isEditingText());
    ASSERT_TRUE(waitForSteps(1));
    EXPECT_TRUE(alerts.shown.empty()) << alerts.shown.front().message.toStdString();
    EXPECT_EQ(undoLabels(), std::vector<QString>{QStringLiteral("Edit Text")});
    const std::vector<Json> edits = sent("text.edit");
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits[0]["para"].dump(), para.dump());
    EXPECT_EQ(edits[0]["text"], "Goodbye");
    EXPECT_FALSE(edits[0].contains("style")) << "nothing but the text changed";

    const std::vector<std::string> texts = fixtures::pageTexts(current());
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("Goodbye"), std::string::npos) << texts[0];
    EXPECT_EQ(texts[0].find("Hello"), std::string::npos) << texts[0];
    EXPECT_EQ(fixtures::pageTexts(path("hello.pdf"))[0], "Hello") << "the opened file is left alone";

    ASSERT_TRUE(edtest::waitUntil([&] {
        ov->repaint();
        const auto& s = in().selection();
        return s && s->kind == Selection::Kind::paragraph && str(member(s->data(), "text")) == QLatin1String("Goodbye");
    })) << "the edited paragraph is selected again";
}

// A change of style alone sends the text as it was with only the changed key, and the engine
// applies it: the paragraph comes back bold with its text unchanged.
TEST_F(TextEditingTest, AStyleOnlyChangeSendsOnlyThatKey) {
    start(path("para.pdf"));
    const Json para = showParagraph("Hello world");
    ASSERT_TRUE(para.is_object());
    ASSERT_FALSE(member(para, "bold") && para["bold"] == true);
    doubleClick(paragraphInView(para).center());
    ASSERT_TRUE(editing->isEditingText());
    // The inspector shows the selected paragraph's style; the user turns on bold there.
    in().setBold(true);
    QTest::keyClick(focused(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(waitForSteps(1));
    const std::vector<Json> edits = sent("text.edit");
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits[0]["text"], "Hello world");
    EXPECT_EQ(edits[0]["style"], (Json{{"bold", true}}));
    // The text is set again in the paragraph's width, where the wider bold face may break its line.
    auto oneLine = [](QString t) { return t.replace(u'\n', u' ').simplified(); };
    EXPECT_EQ(oneLine(QString::fromStdString(fixtures::pageTexts(current())[0])), "Hello world");
    const Json listed = ask(wire::cmd::textParagraphs, {{"page", 0}});
    Json now;
    for (const Json& p : listed["paragraphs"])
        if (oneLine(str(member(p, "text"))) == QLatin1String("Hello world")) now = p;
    ASSERT_TRUE(now.is_object()) << listed.dump();
    EXPECT_EQ(now.value("bold", Json()), true) << now.dump();
}

// The paragraph the editor was opened on changes behind its back (another edit removes it): the
// commit reaches the engine, which no longer finds it; the page's paragraphs are read again, the
// user is told, and nothing else changes.
TEST_F(TextEditingTest, AParagraphChangedBehindTheEditorIsReadAgainAndTheUserTold) {
    start(path("para.pdf"));
    const Json para = showParagraph("Hello world");
    ASSERT_TRUE(para.is_object());
    doubleClick(paragraphInView(para).center());
    ASSERT_TRUE(editing->isEditingText());
    QTest::keyClicks(focused(), QStringLiteral("Mine"));

    // Meanwhile another request of the window's document removes the paragraph.
    bool removed = false;
    doc->edit(
        wire::cmd::textEdit, {{"page", 0}, {"para", para}, {"text", ""}}, QStringLiteral("Delete Text"),
        [&](const Json&) { removed = true; }, std::nullopt, PDFEditorDocument::FailureAlert::none);
    ASSERT_TRUE(edtest::waitUntil([&] { return removed && !doc->busy(); }, 30000));
    ASSERT_TRUE(settle());
    ASSERT_TRUE(editing->isEditingText()) << "a reload leaves the editor and its text alone";
    const int steps = doc->undoStack()->count();
    const int generation = doc->generation();
    // The new version's paragraphs are in before the commit.
    ASSERT_TRUE(edtest::waitUntil([&] {
        ov->repaint();
        return ov->pageData(0).paragraphs.has_value();
    }));
    const size_t lists = sent("text.paragraphs").size();

    QTest::keyClick(focused(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(settle());
    ASSERT_EQ(sent("text.edit").size(), 2u);
    EXPECT_EQ(sent("text.edit").back()["text"], "Mine");
    EXPECT_EQ(doc->undoStack()->count(), steps) << "no step for an edit the engine refused";
    EXPECT_EQ(doc->generation(), generation);
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown.front().title, "Edit Text failed");
    EXPECT_TRUE(alerts.shown.front().message.contains("read again")) << alerts.shown.front().message.toStdString();
    // The page's paragraphs were asked for again after the refusal, and the removed one is gone.
    EXPECT_TRUE(edtest::waitUntil([&] {
        ov->repaint();
        return sent("text.paragraphs").size() > lists && ov->pageData(0).paragraphs.has_value();
    }));
    for (const Json& p : itemsOf(ov->pageData(0).paragraphs))
        EXPECT_NE(str(member(p, "text")), QStringLiteral("Hello world"));
    EXPECT_TRUE(fixtures::pageTexts(current())[0].empty());
}

}  // namespace
