// The automation switch, its log line, the texts of the runner's own log lines, the key-code
// table and the synthesised drag on a real window's overlay.
#include "base/dev_script.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "automation/key_codes.h"
#include "automation/step_pass.h"
#include "base/alerts.h"
#include "base/sheet_host.h"
#include "document/document_panels.h"
#include "fixtures/pdf_builder.h"
#include "overlay/overlay.h"
#include "test_util.h"
#include "window/window_panels.h"
#include "window_commands.h"

using namespace orvik;

namespace {

TEST(DevScriptSwitch, IsOnWheneverTheVariableIsPresentEvenEmpty) {
    // Cleared first, so that a value inherited from the shell that runs the tests cannot decide
    // the first check.
    qunsetenv("ORVIK_DEVSCRIPT");
    EXPECT_FALSE(DevScript::active());
    qputenv("ORVIK_DEVSCRIPT", "");
    EXPECT_TRUE(DevScript::active());
    // An empty value still turns questions into their proposed answers.
    EXPECT_EQ(Alerts::ask("Name", "", "proposed"), QString("proposed"));
    qputenv("ORVIK_DEVSCRIPT", "steps.json");
    // The variable changes within one process and each answer must follow it, so active() cannot
    // keep the result of its first call.
    EXPECT_TRUE(DevScript::active());
    // The environment belongs to the whole process: left set, the switch would stay on for the
    // tests that run after this one.
    qunsetenv("ORVIK_DEVSCRIPT");
    EXPECT_FALSE(DevScript::active());
}

TEST(DevScriptSwitch, ALogLineIsThePrefixTheTextAndALineFeedInUtf8) {
    // Both calls fall into one capture, so the expected string also fixes their order and that
    // nothing stands between the two lines.
    const std::string written = edtest::captureStandardError([] {
        DevScript::log("done");
        DevScript::log(QString::fromUtf8("ocr page 1: 1 lines: [\"مرحبا\"]"));
    });
    // std::string compares byte by byte, so a log line that went through another encoding than
    // UTF-8 would fail on the Arabic word.
    EXPECT_EQ(written, "devscript: done\ndevscript: ocr page 1: 1 lines: [\"مرحبا\"]\n");
}

// The choosers under the switch: the paths the environment gives, relative ones from the working
// folder; a chooser nobody answers logs an error and is cancelled; without the switch the
// variables mean nothing (here the standard panels are never reached without it).
TEST(DevScriptChoosers, TakeThePathsTheEnvironmentGivesAndNeverOpenAPanel) {
    const QString cwd = QDir::currentPath();
    // Builds the expected absolute path at run time, because the tests may start in any folder:
    // run from /work, in("a.pdf") is /work/a.pdf.
    const auto in = [&cwd](const char* name) { return QDir(cwd).filePath(QString::fromUtf8(name)); };
    StandardWindowPanels window;
    StandardDocumentPanels document;
    qputenv("ORVIK_DEVSCRIPT", "");
    for (const char* v : {"ORVIK_OPEN_FROM", "ORVIK_SAVE_TO", "ORVIK_FOLDER_TO"}) qunsetenv(v);

    // One chooser, asked twice by the loop below: once with the three path variables set and once
    // without them.
    struct Case {
        const char* what;
        std::function<QString()> ask;
        QString answered;    // what the chooser gives with the variables below set
        QString unanswered;  // what it gives without them
        bool logs;           // without them: one error line
    };
    // The opening choosers give their answer as one string joined with '|', so a single comparison
    // checks the number of paths and their order. "a.pdf:/data/b c.png" is split at the colon into
    // two paths, the space stays inside the second, and a chooser for one file takes just the
    // first.
    const std::vector<Case> cases = {
        {"open files",
         [&] { return window.openFiles(nullptr, {}, FilePick::several, {}).join(u'|'); },
         in("a.pdf") + u'|' + QStringLiteral("/data/b c.png"),
         {},
         true},
        {"open one file",
         [&] { return window.openFiles(nullptr, {}, FilePick::one, {}).join(u'|'); },
         in("a.pdf"),
         {},
         true},
        {"open a document", [&] { return document.openPath(nullptr).value_or("none"); }, in("a.pdf"), "none", true},
        {"folder", [&] { return window.chooseFolder(nullptr, "Save Here", {}).value_or("none"); }, "/data/pictures",
         "none", true},
        {"save a file",
         [&] {
             // Without a variable the saving choosers still have an answer, the proposed name in
             // the proposed folder, here /data/report - page 2.pdf. That is why these cases expect
             // no error line where the opening ones do.
             WindowPanels::SaveRequest r;
             r.proposedName = "report - page 2.pdf";
             r.folder = "/data";
             r.checkbox = "Delete the pages";
             const auto c = window.saveFile(nullptr, r);
             // The suffix turns a ticked checkbox into a different string. Neither expected answer
             // has it, so the automated reply must leave "Delete the pages" unticked.
             return c ? c->path + (c->checked ? " checked" : "") : QStringLiteral("none");
         },
         in("out/extracted.pdf"), "/data/report - page 2.pdf", false},
        {"save as", [&] { return document.savePath(nullptr, "Save As", "Combined.pdf").value_or("none"); },
         in("out/extracted.pdf"), in("Combined.pdf"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set again for each case, since the second half of the loop body removes all three.
        qputenv("ORVIK_OPEN_FROM", "a.pdf:/data/b c.png");
        qputenv("ORVIK_SAVE_TO", "out/extracted.pdf");
        qputenv("ORVIK_FOLDER_TO", "/data/pictures");
        QString got;
        // The chooser runs inside the capture and hands its result out through got, so one call is
        // checked for both its answer and its silence.
        EXPECT_EQ(edtest::captureStandardError([&] { got = c.ask(); }), "");
        EXPECT_EQ(got, c.answered);
        for (const char* v : {"ORVIK_OPEN_FROM", "ORVIK_SAVE_TO", "ORVIK_FOLDER_TO"}) qunsetenv(v);
        // The same chooser again, now with the switch still on but no path to give.
        const std::string said = edtest::captureStandardError([&] { got = c.ask(); });
        EXPECT_EQ(got, c.unanswered);
        if (c.logs)
            EXPECT_TRUE(said.starts_with("devscript: ERROR No file chooser under automation: set ORVIK_")) << said;
        else
            EXPECT_EQ(said, "");
    }
    // Questions take their first button.
    EXPECT_EQ(window.choose(nullptr, "Replace?", {}, {"Replace", "Keep Both", "Cancel"}), 0);
    // Comes last, because the choosers and the question above all depend on the switch being on.
    qunsetenv("ORVIK_DEVSCRIPT");
}

TEST(DevScriptLines, RectanglesListsAndFirstCharactersAreWrittenAsTheLinesNeed) {
    using devscript::firstCharacters;
    using devscript::optionalRectText;
    using devscript::quotedList;
    EXPECT_EQ(optionalRectText(std::nullopt), "nil");
    EXPECT_EQ(optionalRectText(PdfRect{72, 144, 100, 20}), "Optional((72.0, 144.0, 100.0, 20.0))");
    // Whole numbers keep one decimal (-3 is written -3.0), a very small number gets an exponent of
    // two digits, and 1234567.25 is written out in full and not shortened to an exponent.
    EXPECT_EQ(optionalRectText(PdfRect{0.5, -3, 1e-5, 1234567.25}), "Optional((0.5, -3.0, 1e-05, 1234567.25))");
    EXPECT_EQ(quotedList({}), "[]");
    // Quotes and backslashes inside an entry are escaped, so the end of each entry stays
    // recognisable in the log line.
    EXPECT_EQ(quotedList({"a", "say \"hi\"", "back\\slash"}), "[\"a\", \"say \\\"hi\\\"\", \"back\\\\slash\"]");
    // The list ends after four entries and nothing marks that "5" and "6" were left out.
    EXPECT_EQ(quotedList({"1", "2", "3", "4", "5", "6"}), "[\"1\", \"2\", \"3\", \"4\"]");
    // A letter with its combining mark, an emoji and a flag each count as one character.
    const QString text = QString::fromUtf8("e\u0301t\u00e9 \U0001F600 \U0001F1F3\U0001F1F4 end");
    // Three characters here are four code points: e with its combining accent, t, and the
    // precomposed é. Counting code units would stop one character early.
    EXPECT_EQ(firstCharacters(text, 3), QString::fromUtf8("e\u0301t\u00e9"));
    // The seventh character is the flag, after é, t, é, a space, the emoji and another space. It
    // consists of two regional indicators, and a cut between them would leave half a flag.
    EXPECT_EQ(firstCharacters(text, 7), QString::fromUtf8("e\u0301t\u00e9 \U0001F600 \U0001F1F3\U0001F1F4"));
    // A limit beyond the end gives the whole text, without padding.
    EXPECT_EQ(firstCharacters("short", 30), "short");
}

TEST(DevScriptKeys, EachKeyCodeTheOverlayReadsHasItsQtKey) {
    const std::vector<std::pair<int, Qt::Key>> table = {
        {36, Qt::Key_Return},  {76, Qt::Key_Enter},  {51, Qt::Key_Backspace},
        {117, Qt::Key_Delete}, {53, Qt::Key_Escape}, {123, Qt::Key_Left},
        {124, Qt::Key_Right},  {125, Qt::Key_Down},  {126, Qt::Key_Up}};
    for (const auto& [code, key] : table) EXPECT_EQ(devscript::qtKeyOf(code), std::optional(key)) << code;
    // Mostly direct neighbours of mapped codes, such as 35 and 37 around 36 or 127 after 126. An
    // unknown code must give no key at all, not a nearby one.
    for (int code : {0, 35, 37, 52, 122, 127, 65535}) EXPECT_EQ(devscript::qtKeyOf(code), std::nullopt) << code;
}

// Every mouse event the overlay receives, as it arrives.
class MouseRecorder : public QObject {
public:
    // The values are copied out, because a QMouseEvent is valid only while it is being delivered.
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
            // The cast is valid only because the type was checked just before: these three types
            // are delivered as QMouseEvent.
            auto* m = static_cast<QMouseEvent*>(e);
            events.push_back({e->type(), m->position(), m->modifiers(), m->buttons()});
        }
        // Returning false lets the event travel on, so the overlay handles the drag as it would
        // without the recorder.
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
    // Set before any position is computed. At scale 1 a page point is one unit of the view, which
    // the expected step of 10 further down relies on.
    window->pdfView()->setScaleFactor(1.0);
    MouseRecorder recorder;
    overlay->installEventFilter(&recorder);

    for (bool shift : {false, true}) {
        SCOPED_TRACE(shift);
        // The recorder outlives both rounds, so without this the second drag would be counted on
        // top of the first.
        recorder.events.clear();
        devscript::dragOnOverlay(*overlay, 0, {100, 100}, {160, 100}, shift);
        // A rectangle without size serves to convert a single point: its top left corner in the
        // view is where the press must land.
        const auto from = overlay->toView(PdfRect{100, 100, 0, 0}, 0);
        const auto to = overlay->toView(PdfRect{160, 100, 0, 0}, 0);
        ASSERT_TRUE(from && to);
        // One press, six moves and one release. This has to be an ASSERT, since the checks below
        // index into the list.
        ASSERT_EQ(recorder.events.size(), 8u);
        EXPECT_EQ(recorder.events.front().type, QEvent::MouseButtonPress);
        EXPECT_EQ(recorder.events.front().at, from->topLeft());
        for (int i = 1; i <= 6; ++i) {
            const auto& e = recorder.events[size_t(i)];
            EXPECT_EQ(e.type, QEvent::MouseMove);
            // The moves must report the button as held, otherwise they would be plain hovering and
            // not a drag.
            EXPECT_EQ(e.buttons, Qt::LeftButton);
            // At scale 1 the 60 points are six steps of 10.
            EXPECT_NEAR(e.at.x(), from->left() + 10.0 * i, 1e-9);
            EXPECT_NEAR(e.at.y(), from->top(), 1e-9);
        }
        // Index 6 is the last move. It already stands on the end point, so the release adds no
        // further movement.
        EXPECT_EQ(recorder.events[6].at, to->topLeft());
        EXPECT_EQ(recorder.events.back().type, QEvent::MouseButtonRelease);
        EXPECT_EQ(recorder.events.back().at, to->topLeft());
        // Shift must be on the press and the release as well as on the moves.
        for (const auto& e : recorder.events) EXPECT_EQ(e.mods, shift ? Qt::ShiftModifier : Qt::NoModifier);
    }
    // A page the document does not have gets no events.
    recorder.events.clear();
    // The document has two pages, with indexes 0 and 1, so 5 is past the end.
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
    // Runs the step once and returns what it logged. The step and its pass are made anew for each
    // call, so the two shots below share nothing but the picture's path.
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
    // The shot comes after the sheet is really visible; before that the step could find nothing to
    // picture.
    ASSERT_TRUE(edtest::waitUntil([&] { return sheet->isVisible(); }));
    EXPECT_EQ(shoot(), "devscript: sheet shot " + picture.toStdString() + "\n");
    const QImage image(picture);
    // A lower bound, so a picture taken at a higher pixel ratio passes too. An unreadable file
    // gives an empty QImage of width 0 and fails here.
    EXPECT_GE(image.width(), 420);
    EXPECT_GE(image.height(), 260);
    SheetHost::end(sheet);
}

}  // namespace

namespace {

class DevScriptSheetButton : public edtest::CommandWindowTest {};

// A press of the open sheet's button by its title (mnemonic marks and a trailing ellipsis aside):
// only a button that is shown and enabled; until there is one the step is not ready.
TEST_F(DevScriptSheetButton, PressesTheShownButtonOfThatTitleOrWaitsForIt) {
    const std::string file = path("doc.pdf");
    fixtures::writeTextPdf(file, 1);
    open(file);
    window->show();
    auto* overlay = dynamic_cast<Overlay*>(window->overlay());
    ASSERT_NE(overlay, nullptr);
    // Runs one attempt with a fresh pass and reports both results: the log text as the return
    // value, and through notReady whether the step wants to be tried again.
    const auto press = [&](const char* title, bool* notReady) {
        const Json step = {{"sheetButton", title}};
        devscript::StepPass pass{step, *window, *overlay, 0.4, false, false, {}, {}};
        const std::string said =
            edtest::captureStandardError([&] { devscript::sheetButton(pass, step["sheetButton"]); });
        *notReady = pass.notReady;
        return said;
    };
    bool notReady = false;
    // No sheet yet.
    EXPECT_EQ(press("Reduce", &notReady), "");
    EXPECT_TRUE(notReady);

    auto* panel = new QWidget;
    auto* layout = new QVBoxLayout(panel);
    // Counters instead of flags, so a button clicked twice by one step would show.
    int reduced = 0, more = 0, closed = 0;
    // The ampersand marks the mnemonic and is no part of the title asked for: this button is found
    // as "Reduce", and the next one as "More Settings" without its ellipsis.
    auto* reduce = new QPushButton(QStringLiteral("&Reduce"));
    auto* moreButton = new QPushButton(QStringLiteral("More Settings…"));
    auto* close = new QPushButton(QStringLiteral("Close"));
    auto* hidden = new QPushButton(QStringLiteral("Hidden"));
    for (QPushButton* b : {reduce, moreButton, close, hidden}) layout->addWidget(b);
    QObject::connect(reduce, &QPushButton::clicked, [&] { ++reduced; });
    QObject::connect(moreButton, &QPushButton::clicked, [&] { ++more; });
    QObject::connect(close, &QPushButton::clicked, [&] { ++closed; });
    // A child hidden explicitly stays hidden when its parent is shown, so this button is on the
    // sheet but never visible.
    hidden->hide();
    close->setEnabled(false);
    QDialog* sheet = SheetHost::present(panel, window, QSize(300, 200), QStringLiteral("Sheet"));
    ASSERT_TRUE(edtest::waitUntil([&] { return sheet->isVisible(); }));

    EXPECT_EQ(press("Reduce", &notReady), "devscript: pressed Reduce\n");
    EXPECT_FALSE(notReady);
    EXPECT_EQ(reduced, 1);
    EXPECT_EQ(press("More Settings", &notReady), "devscript: pressed More Settings\n");
    EXPECT_EQ(more, 1);
    // Disabled, hidden or absent: not pressed, nothing said, tried again.
    for (const char* title : {"Close", "Hidden", "Stop", "reduce"}) {
        // "Stop" is on no button, and "reduce" differs from an existing title only in case, so the
        // match is case-sensitive.
        SCOPED_TRACE(title);
        EXPECT_EQ(press(title, &notReady), "");
        EXPECT_TRUE(notReady);
    }
    EXPECT_EQ(closed, 0);
    // The same title that was refused a moment ago now works, so a waiting step succeeds as soon
    // as its button becomes enabled.
    close->setEnabled(true);
    EXPECT_EQ(press("Close", &notReady), "devscript: pressed Close\n");
    EXPECT_EQ(closed, 1);
    SheetHost::end(sheet);
}

}  // namespace
