// Editing text in place on turned pages, through the window with the real engine: after Rotate
// Right, and on pages whose /Rotate (90, 180, 270) and offset crop box come with the file, the
// editor opens along the paragraph's lines (as wide as they are long, not a narrow column with one
// word a line) and the committed text is written along the same lines from the same corner.
#include <QMenu>
#include <QTextBlock>
#include <QTextLayout>
#include <optional>

#include "fixtures/readers.h"
#include "text_editing_window.h"

using namespace orvik;

namespace {

constexpr const char* kText =
    "The harbour works were finished in the spring, and the boats came back to the quay before the summer began.";

class TurnedTextTest : public edtest::TextEditingTest {
protected:
    // A page holding one paragraph of three lines set upright in page space.
    void writePage(const std::string& file, int rotate, std::optional<fz_rect> crop) {
        fixtures::PdfBuilder b;
        fixtures::PageSpec page;
        page.rotate = rotate;
        page.cropBox = crop;
        page.content =
            "BT /F1 12 Tf 15 TL 100 600 Td (The harbour works were finished in the) Tj "
            "(spring, and the boats came back to the) ' (quay before the summer began.) ' ET";
        b.addPage(page);
        b.save(file);
    }
    // Lines the editor shows its text in.
    int editorLines() {
        int lines = 0;
        for (QTextBlock block = textView()->document()->begin(); block.isValid(); block = block.next())
            lines += block.layout() ? block.layout()->lineCount() : 0;
        return lines;
    }
    // The corner where the paragraph's first line starts (its lines run rightwards in page space).
    static QPointF topLeft(const Json& para) {
        const std::optional<PdfRect> b = PdfRect::fromAny(member(para, "bbox"));
        return b ? QPointF(b->minX(), b->maxY()) : QPointF();
    }
};

TEST_F(TurnedTextTest, TextIsEditedAlongItsLinesOnTurnedPages) {
    struct Case {
        const char* name;
        int rotate;  // /Rotate in the file
        std::optional<fz_rect> crop;
        bool rotateRight;  // turned with Rotate Right in the window
    } cases[] = {
        {"Rotate Right in the window", 0, std::nullopt, true},
        {"/Rotate 90", 90, std::nullopt, false},
        {"/Rotate 180", 180, std::nullopt, false},
        {"/Rotate 270", 270, std::nullopt, false},
        {"/Rotate 90 and a crop box off the origin", 90, fz_make_rect(40, 30, 560, 760), false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path(("turned" + std::to_string(++n) + ".pdf").c_str());
        writePage(file, c.rotate, c.crop);
        start(file);
        int steps = 0;
        if (c.rotateRight) {
            EditorPDFView* view = window->pdfView();
            std::unique_ptr<QMenu> menu(view->contextMenuAt(view->pageRectInView(0).center()));
            for (QAction* a : menu->actions())
                if (a->text() == "Rotate Right") a->trigger();
            ASSERT_TRUE(waitForSteps(++steps));
            ASSERT_EQ(fixtures::readFacts(current()).rotate, std::vector<int>{90});
        }
        const Json para = showParagraph("The harbour");
        ASSERT_TRUE(para.is_object());
        EXPECT_EQ(str(member(para, "text")), QString::fromUtf8(kText)) << "the three lines read as one paragraph";

        doubleClick(paragraphInView(para).center());
        ASSERT_TRUE(editing->isEditingText());
        const QRect frame = editing->editor()->geometry();
        const QRectF shown = paragraphInView(para);
        const double along = std::max(shown.width(), shown.height());
        EXPECT_GE(frame.width(), along) << "the editor is as wide as the lines are long";
        EXPECT_LE(editorLines(), 4) << "the paragraph's lines, not one word a line";
        EXPECT_TRUE(frame.intersects(shown.toAlignedRect())) << "over the paragraph";

        QString changed = QString::fromUtf8(kText);
        changed.replace(QStringLiteral("boats"), QStringLiteral("ships"));
        editing->setEditorText(changed);
        commitWithKeys();
        ASSERT_TRUE(waitForSteps(++steps));
        EXPECT_TRUE(alerts.shown.empty()) << alerts.shown.front().message.toStdString();

        const Json list = ask(wire::cmd::textParagraphs, {{"page", 0}})["paragraphs"];
        ASSERT_EQ(list.size(), 1u) << list.dump();
        const Json& after = list[0];
        EXPECT_EQ(str(member(after, "text")), changed) << "written along the paragraph's lines";
        EXPECT_EQ(after["angle"], 0);
        EXPECT_EQ(after["font"], para["font"]);
        const QPointF was = topLeft(para), now = topLeft(after);
        EXPECT_NEAR(now.x(), was.x(), 1.0);
        EXPECT_NEAR(now.y(), was.y(), 1.0);
        const std::vector<std::string> texts = fixtures::pageTexts(current());
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_NE(texts[0].find("ships came"), std::string::npos) << texts[0];
        window->close();
    }
}

// A word the paragraph's font has no glyph for: the edit is made in a stand-in face, and the
// window says which.
TEST_F(TurnedTextTest, AStandInFaceIsNamedWhenTheEditIsDone) {
    const std::string file = path("standin.pdf");
    writePage(file, 0, std::nullopt);
    start(file);
    const Json para = showParagraph("The harbour");
    ASSERT_TRUE(para.is_object());
    doubleClick(paragraphInView(para).center());
    ASSERT_TRUE(editing->isEditingText());
    QString changed = QString::fromUtf8(kText);
    changed.replace(QStringLiteral("boats"), QString::fromUtf8("\xE2\x9C\x93 boats"));  // a check mark
    editing->setEditorText(changed);
    commitWithKeys();
    ASSERT_TRUE(waitForSteps(1));
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_TRUE(alerts.shown.front().message.contains(QStringLiteral("“Helvetica” has no letters")))
        << alerts.shown.front().message.toStdString();
    EXPECT_EQ(alerts.shown.front().title, QStringLiteral("Edit Text"));
}

}  // namespace
