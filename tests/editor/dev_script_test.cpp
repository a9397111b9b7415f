// The automation switch, its log line, the texts of the runner's own log lines, the key-code
// table and the synthesised drag on a real window's overlay.
#include "base/dev_script.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>

#include "automation/key_codes.h"
#include "automation/step_pass.h"
#include "base/alerts.h"
#include "base/sheet_host.h"
#include "fixtures/pdf_builder.h"
#include "overlay/overlay.h"
#include "test_util.h"
#include "window_commands.h"

using namespace orvik;

namespace {

TEST(DevScriptSwitch, IsOnWheneverTheVariableIsPresentEvenEmpty) {
    qunsetenv("ORVIK_DEVSCRIPT");
    EXPECT_FALSE(DevScript::active());
    qputenv("ORVIK_DEVSCRIPT", "");
    EXPECT_TRUE(DevScript::active());
    // An empty value still turns questions into their proposed answers.
    EXPECT_EQ(Alerts::ask("Name", "", "proposed"), QString("proposed"));
    qputenv("ORVIK_DEVSCRIPT", "steps.json");
    EXPECT_TRUE(DevScript::active());
    qunsetenv("ORVIK_DEVSCRIPT");
    EXPECT_FALSE(DevScript::active());
}

TEST(DevScriptSwitch, ALogLineIsThePrefixTheTextAndALineFeedInUtf8) {
    const std::string written = edtest::captureStandardError([] {
        DevScript::log("done");
        DevScript::log(QString::fromUtf8("ocr page 1: 1 lines: [\"مرحبا\"]"));
    });
    EXPECT_EQ(written, "devscript: done\ndevscript: ocr page 1: 1 lines: [\"مرحبا\"]\n");
}

TEST(DevScriptLines, RectanglesListsAndFirstCharactersAreWrittenAsTheLinesNeed) {
    using devscript::firstCharacters;
    using devscript::optionalRectText;
    using devscript::quotedList;
    EXPECT_EQ(optionalRectText(std::nullopt), "nil");
    EXPECT_EQ(optionalRectText(PdfRect{72, 144, 100, 20}), "Optional((72.0, 144.0, 100.0, 20.0))");
    EXPECT_EQ(optionalRectText(PdfRect{0.5, -3, 1e-5, 1234567.25}), "Optional((0.5, -3.0, 1e-05, 1234567.25))");
    EXPECT_EQ(quotedList({}), "[]");
    EXPECT_EQ(quotedList({"a", "say \"hi\"", "back\\slash"}), "[\"a\", \"say \\\"hi\\\"\", \"back\\\\slash\"]");
    EXPECT_EQ(quotedList({"1", "2", "3", "4", "5", "6"}), "[\"1\", \"2\", \"3\", \"4\"]");
    // A letter with its combining mark, an emoji and a flag each count as one character.
    const QString text = QString::fromUtf8("e\u0301t\u00e9 \U0001F600 \U0001F1F3\U0001F1F4 end");
    EXPECT_EQ(firstCharacters(text, 3), QString::fromUtf8("e\u0301t\u00e9"));
    EXPECT_EQ(firstCharacters(text, 7), QString::fromUtf8("e\u0301t\u00e9 \U0001F600 \U0001F1F3\U0001F1F4"));
    EXPECT_EQ(firstCharacters("short", 30), "short");
}

TEST(DevScriptKeys, EachKeyCodeTheOverlayReadsHasItsQtKey) {
    const std::vector<std::pair<int, Qt::Key>> table = {
        {36, Qt::Key_Return},  {76, Qt::Key_Enter},  {51, Qt::Key_Backspace},
        {117, Qt::Key_Delete}, {53, Qt::Key_Escape}, {123, Qt::Key_Left},
        {124, Qt::Key_Right},  {125, Qt::Key_Down},  {126, Qt::Key_Up}};
    for (const auto& [code, key] : table) EXPECT_EQ(devscript::qtKeyOf(code), std::optional(key)) << code;
    for (int code : {0, 35, 37, 52, 122, 127, 65535}) EXPECT_EQ(devscript::qtKeyOf(code), std::nullopt) << code;
}

// Every mouse event the overlay receives, as it arrives.
class MouseRecorder : public QObject {
public:
    struct Event {
        QEvent::Type type;
        QPointF at;
        Qt::KeyboardModifiers mods;
        Qt::MouseButtons buttons;
    };
    std::vector<Event> events;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseMove ||
            e->type() == QEvent::MouseButtonRelease) {
            auto* m = static_cast<QMouseEvent*>(e);
            events.push_back({e->type(), m->position(), m->modifiers(), m->buttons()});
        }
        return false;
    }
};

class DevScriptDrag : public edtest::CommandWindowTest {};

TEST_F(DevScriptDrag, OnePressSixEvenMovesAndOneReleaseEndingOnThePoint) {
    const std::string file = path("doc.pdf");
    fixtures::writeTextPdf(file, 2);
    open(file);
    window->resize(1200, 900);
    window->show();
    auto* overlay = dynamic_cast<Overlay*>(window->overlay());
    ASSERT_NE(overlay, nullptr);
    ASSERT_TRUE(edtest::waitUntil([&] { return window->pdfView()->isVisible(); }));
    window->pdfView()->setScaleFactor(1.0);
    MouseRecorder recorder;
    overlay->installEventFilter(&recorder);

    for (bool shift : {false, true}) {
        SCOPED_TRACE(shift);
        recorder.events.clear();
        devscript::dragOnOverlay(*overlay, 0, {100, 100}, {160, 100}, shift);
        const auto from = overlay->toView(PdfRect{100, 100, 0, 0}, 0);
        const auto to = overlay->toView(PdfRect{160, 100, 0, 0}, 0);
        ASSERT_TRUE(from && to);
        ASSERT_EQ(recorder.events.size(), 8u);
        EXPECT_EQ(recorder.events.front().type, QEvent::MouseButtonPress);
        EXPECT_EQ(recorder.events.front().at, from->topLeft());
        for (int i = 1; i <= 6; ++i) {
            const auto& e = recorder.events[size_t(i)];
            EXPECT_EQ(e.type, QEvent::MouseMove);
            EXPECT_EQ(e.buttons, Qt::LeftButton);
            // At scale 1 the 60 points are six steps of 10.
            EXPECT_NEAR(e.at.x(), from->left() + 10.0 * i, 1e-9);
            EXPECT_NEAR(e.at.y(), from->top(), 1e-9);
        }
        EXPECT_EQ(recorder.events[6].at, to->topLeft());
        EXPECT_EQ(recorder.events.back().type, QEvent::MouseButtonRelease);
        EXPECT_EQ(recorder.events.back().at, to->topLeft());
        for (const auto& e : recorder.events) EXPECT_EQ(e.mods, shift ? Qt::ShiftModifier : Qt::NoModifier);
    }
    // A page the document does not have gets no events.
    recorder.events.clear();
    devscript::dragOnOverlay(*overlay, 5, {100, 100}, {160, 100}, false);
    EXPECT_TRUE(recorder.events.empty());
}

}  // namespace

namespace {

class DevScriptSheet : public edtest::CommandWindowTest {};

TEST_F(DevScriptSheet, ASheetShotWritesThePictureOfTheWindowsSheetAndSaysSo) {
    const std::string file = path("doc.pdf");
    fixtures::writeTextPdf(file, 1);
    open(file);
    window->show();
    auto* overlay = dynamic_cast<Overlay*>(window->overlay());
    ASSERT_NE(overlay, nullptr);
    const QString picture = dir.filePath("sheet.png");
    const auto shoot = [&] {
        const Json step = {{"sheetShot", picture.toStdString()}};
        devscript::StepPass pass{step, *window, *overlay, 0.4, false, false, {}, {}};
        return edtest::captureStandardError([&] { devscript::sheetShot(pass, step["sheetShot"]); });
    };
    // No sheet: nothing is written and nothing said.
    EXPECT_EQ(shoot(), "");
    EXPECT_FALSE(QFile::exists(picture));

    auto* panel = new QLabel(QStringLiteral("A panel"));
    QDialog* sheet = SheetHost::present(panel, window, QSize(420, 260), QStringLiteral("Sheet"));
    ASSERT_TRUE(edtest::waitUntil([&] { return sheet->isVisible(); }));
    EXPECT_EQ(shoot(), "devscript: sheet shot " + picture.toStdString() + "\n");
    const QImage image(picture);
    EXPECT_GE(image.width(), 420);
    EXPECT_GE(image.height(), 260);
    SheetHost::end(sheet);
}

}  // namespace
