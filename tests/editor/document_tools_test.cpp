// The document tools through the window, with the real engine, Tesseract and LibreOffice: Recognise
// Text from the Tools menu, the toolbar's pull-down and the palette (progress, one undo step, the
// text found by search and by pdftotext, Stop part way leaving the document as it was), Reduce File
// Size with its audit and one undo step, Replace Colour on a selected shape, and the combine window
// from the File menu and the start window (files of every kind in the order shown, a damaged file
// named, a protected PDF unlocked with its password).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDropEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QThreadPool>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <algorithm>
#include <memory>

#include "app/app_delegate.h"
#include "app/home_view.h"
#include "app/main_menu.h"
#include "base/sheet_host.h"
#include "document/document_controller.h"
#include "fixtures/input_fixtures.h"
#include "fixtures/optimize_fixtures.h"
#include "fixtures/page_fixtures.h"
#include "fixtures/pdf_builder.h"
#include "fixtures/pdf_words.h"
#include "fixtures/readers.h"
#include "inspector/controls.h"
#include "inspector/inspector_view.h"
#include "inspector/tools_panel.h"
#include "model/inspector.h"
#include "scan_pdf.h"
#include "tools/combine_window.h"
#include "tools/ocr_sheet.h"
#include "tools/optimize_sheet.h"
#include "window/page_overlay.h"
#include "window_commands.h"

using namespace orvik;

namespace {

// Adds the application and its menus to the command window tests, so that the tools are started
// the way a user starts them. The helpers reach a tool by its menu title or its toolbar entry, and
// then find the controls in the sheet it opened by their object names.
class DocumentToolsTest : public edtest::CommandWindowTest {
protected:
    void SetUp() override {
        CommandWindowTest::SetUp();
        app = std::make_unique<AppDelegate>();
        menu = new MainMenu(app.get());
        // Documents the application opens by itself, such as a combined PDF, get their window
        // here. The factory captures this fixture, so TearDown takes it away again.
        DocumentController::shared().setWindowFactory([this](PDFEditorDocument* d) -> QWidget* {
            MainWindowController* w = app->openWindow(d);
            w->setMenuBar(menu->buildMenu(w));
            return w;
        });
    }
    // The order matters. Combine windows go first, then the documents, closed without the question
    // that unsaved changes would raise. The factory is cleared because it points at this fixture,
    // and the thread pool is given up to a minute to finish. The application goes last, as the
    // windows and menus were made with it.
    void TearDown() override {
        for (CombineWindow* c : CombineWindow::open()) delete c;
        DocumentController::shared().closeAllWithoutAsking();
        DocumentController::shared().flushClosed();
        DocumentController::shared().setWindowFactory(nullptr);
        QThreadPool::globalInstance()->waitForDone(60000);
        CommandWindowTest::TearDown();
        app.reset();
    }

    // Sets the menu bar itself on a window from the base class's open(), then waits for the window
    // to become the active one.
    MainWindowController* openWithMenus(const std::string& file) {
        MainWindowController* w = open(file);
        w->setMenuBar(menu->buildMenu(w));
        w->show();
        QApplication::setActiveWindow(w);
        edtest::waitUntil([w] { return QApplication::activeWindow() == w; });
        return w;
    }

    // The item of a window's menu, with its enabled state brought up to date.
    static QAction* menuItem(QWidget* w, const QString& menuTitle, const QString& title) {
        // Refreshes the actions first, because isEnabled() would otherwise answer for an earlier
        // selection or document.
        ActionTable::shared().update();
        auto* bar = w->findChild<QMenuBar*>();
        if (!bar) return nullptr;
        for (QAction* top : bar->actions()) {
            if (!top->menu() || top->text() != menuTitle) continue;
            // Looks at the direct entries of the menu and not inside submenus. nullptr stands for
            // a missing menu bar, menu or entry alike.
            for (QAction* a : top->menu()->actions()) {
                if (a->text() == title) return a;
            }
        }
        return nullptr;
    }
    // Returns false for a missing item and for a disabled one, so a single ASSERT_TRUE in a test
    // covers both.
    static bool trigger(QWidget* w, const QString& menuTitle, const QString& title) {
        QAction* a = menuItem(w, menuTitle, title);
        if (!a || !a->isEnabled()) return false;
        a->trigger();
        return true;
    }
    // The toolbar's File pull-down entry of that title.
    QAction* pullDownItem(const QString& title) {
        auto* button = window->findChild<QToolButton*>(QStringLiteral("tools"));
        if (!button || !button->menu()) return nullptr;
        // The menu is not popped up in the test, so the signal is sent by hand to run whatever
        // prepares its entries before showing.
        emit button->menu()->aboutToShow();
        for (QAction* a : button->menu()->actions()) {
            if (a->text() == title) return a;
        }
        return nullptr;
    }

    // Looks the sheet up afresh on each call, so it gives nullptr once the sheet has closed as
    // well as when no child has that name and type.
    template <typename T>
    T* inSheet(const char* name) {
        QDialog* s = SheetHost::currentSheet(window);
        return s ? s->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    }
    // The assertions end this function and not the test that called it; a missing or disabled
    // button is recorded as a failure and the test goes on.
    void click(const char* name) {
        auto* b = inSheet<QAbstractButton>(name);
        ASSERT_TRUE(b) << name;
        ASSERT_TRUE(b->isEnabled()) << name;
        b->click();
    }

    std::unique_ptr<AppDelegate> app;
    MainMenu* menu = nullptr;
};

// ---- Recognise Text ----

TEST_F(DocumentToolsTest, RecogniseTextFromTheToolsMenuReadsEveryPageAsOneUndoStep) {
    const QString words[] = {QStringLiteral("Harbour inventory alpha"), QStringLiteral("Harbour inventory bravo"),
                             QStringLiteral("Harbour inventory charlie")};
    // One line of text on each of three pages, which is where "3 lines on 3 pages" in the final
    // status comes from.
    std::vector<edtest::ScanPage> pages;
    for (const QString& w : words) pages.push_back({{w}});
    edtest::writeScanPdf(path("scan.pdf"), pages);
    openWithMenus(path("scan.pdf"));
    ASSERT_TRUE(trigger(window, QStringLiteral("Tools"), QStringLiteral("Recognise Text (OCR)…")));
    QDialog* sheet = SheetHost::currentSheet(window);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    auto* model = sheet->findChild<OCRModel*>();
    ASSERT_TRUE(model);
    std::vector<double> progress;
    std::vector<QString> statuses;
    // Connected before Run is clicked, so the early values are caught. The signal may come several
    // times with the same values; keeping only those that differ from the last leaves the sequence
    // of steps.
    QObject::connect(model, &OCRModel::changed, [&] {
        if (progress.empty() || progress.back() != model->progress) progress.push_back(model->progress);
        if (statuses.empty() || statuses.back() != model->status) statuses.push_back(model->status);
    });
    inSheet<QComboBox>("ocrLanguage")->setCurrentIndex(1);
    // setCurrentIndex() does not send activated(), which Qt keeps for a choice made by the user,
    // so it is sent by hand.
    emit inSheet<QComboBox>("ocrLanguage")->activated(1);
    click("ocrRun");
    EXPECT_TRUE(inSheet<QProgressBar>("ocrProgress")->isVisible());
    // One button has two roles: it stops the work while a reading runs and closes the sheet
    // otherwise.
    EXPECT_EQ(inSheet<QAbstractButton>("ocrClose")->text(), QStringLiteral("Stop"));
    ASSERT_TRUE(edtest::waitUntil([&] { return !model->running; }, 600000)) << model->status.toStdString();
    // The reading being over and the text layer being in the document are two events, so the undo
    // step gets a wait of its own.
    ASSERT_TRUE(waitForSteps(1)) << model->status.toStdString();
    EXPECT_EQ(undoLabels(), std::vector<QString>{QStringLiteral("Recognise Text")});
    EXPECT_EQ(model->status.toStdString(),
              "Done: 3 lines on 3 pages. The text can now be searched, selected and copied.");
    EXPECT_EQ(progress.back(), 1.0);
    // An exact comparison of doubles. It holds when the progress after one page of three is worked
    // out as the same quotient, 1.0 / 3.
    EXPECT_NE(std::find(progress.begin(), progress.end(), 1.0 / 3), progress.end());
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), QStringLiteral("Reading page 2 of 3…")), statuses.end());
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), QStringLiteral("Adding the text layer…")), statuses.end());
    EXPECT_EQ(inSheet<QAbstractButton>("ocrClose")->text(), QStringLiteral("Close"));
    // The text layer reads back, page by page, with an independent reader and the window's search.
    const std::vector<std::string> texts = fixtures::pageTexts(current());
    ASSERT_EQ(texts.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_NE(texts[size_t(i)].find(words[i].toStdString()), std::string::npos);
    click("ocrClose");
    EXPECT_TRUE(edtest::waitUntil([&] { return SheetHost::currentSheet(window) == nullptr; }));
    window->search(QStringLiteral("inventory charlie"));
    ASSERT_TRUE(edtest::waitUntil([&] { return !window->isSearching(); }, 30000));
    ASSERT_EQ(window->searchResults().size(), 1u);
    // Pages count from 0, so the third page is 2.
    EXPECT_EQ(window->searchResults()[0].lines.at(0).page, 2);
    // One undo step takes the whole layer away.
    ASSERT_TRUE(doc->undo());
    // The scan itself is a picture, so without the layer the page gives no text at all for
    // "Harbour".
    EXPECT_TRUE(fixtures::pageTexts(current())[0].find("Harbour") == std::string::npos);
}

// Words of very different widths on one line: a layer that spread a line's letters evenly over
// its width would put every word off its ink by several points. Recognised from the Tools menu,
// each word's box as pdftotext reads it lies on the word's ink, and the window's Find highlights
// the word where it is drawn.
TEST_F(DocumentToolsTest, RecognisedWordsLieOnTheirInkForOtherReadersAndForFind) {
    // writeScanPdf returns where it drew the words, by page and then by line. These boxes are what
    // the recognised positions are measured against.
    const auto placed =
        edtest::writeScanPdf(path("scan.pdf"), {edtest::ScanPage{{QStringLiteral("illicit WOMBAT filling MAXIMUM"),
                                                                  QStringLiteral("lilt HAWKWARD little MOMENTUM")}}});
    openWithMenus(path("scan.pdf"));
    ASSERT_TRUE(trigger(window, QStringLiteral("Tools"), QStringLiteral("Recognise Text (OCR)…")));
    auto* model = SheetHost::currentSheet(window)->findChild<OCRModel*>();
    ASSERT_TRUE(model);
    inSheet<QComboBox>("ocrLanguage")->setCurrentIndex(1);
    emit inSheet<QComboBox>("ocrLanguage")->activated(1);
    click("ocrRun");
    ASSERT_TRUE(edtest::waitUntil([&] { return !model->running; }, 600000)) << model->status.toStdString();
    ASSERT_TRUE(waitForSteps(1)) << model->status.toStdString();
    click("ocrClose");

    std::vector<fixtures::Word> read = fixtures::pdfWords(current());
    std::string all;
    // Gathers the words that were read, so a failure message can show what the recognition made of
    // the page.
    for (const auto& w : read) all += w.text + " ";
    for (const edtest::ScannedLine& line : placed[0]) {
        for (const edtest::ScannedWord& word : line.words) {
            SCOPED_TRACE(word.text.toStdString() + " among: " + all);
            auto found = std::find_if(read.begin(), read.end(),
                                      [&](const fixtures::Word& w) { return w.text == word.text.toStdString(); });
            ASSERT_NE(found, read.end());
            // The left and right edges may be off by three points. Letters spread evenly over the
            // line would miss by more, because narrow words such as "illicit" stand beside wide
            // ones such as "WOMBAT".
            EXPECT_NEAR(found->x0, word.box.left(), 3);
            EXPECT_NEAR(found->x1, word.box.right(), 3);
            // Across the line: the box holds the word's ink, give or take its ascent and descent.
            EXPECT_LT(found->y0, word.box.center().y());
            EXPECT_GT(found->y1, word.box.center().y());
            EXPECT_NEAR(found->y0, word.box.top(), 6);  // y up: top() is the lower edge
            EXPECT_NEAR(found->y1, word.box.bottom(), 6);
        }
    }

    // Find: the highlight covers the word's ink, not its neighbours'.
    for (const edtest::ScannedWord& word : {placed[0][0].words[1], placed[0][1].words[3]}) {
        SCOPED_TRACE(word.text.toStdString());
        window->search(word.text);
        ASSERT_TRUE(edtest::waitUntil([&] { return !window->isSearching(); }, 30000));
        const auto& hits = window->pdfView()->highlightedSelections();
        ASSERT_EQ(hits.size(), 1u);
        ASSERT_EQ(hits[0].lines.size(), 1u);
        const QRectF hit = hits[0].lines[0].rect;
        EXPECT_NEAR(hit.left(), word.box.left(), 3);
        EXPECT_NEAR(hit.right(), word.box.right(), 3);
        EXPECT_TRUE(hit.intersects(word.box));
    }
}

TEST_F(DocumentToolsTest, StopFromThePaletteDuringAReadingLeavesTheDocumentAsItWas) {
    std::vector<edtest::ScanPage> pages;
    for (int i = 0; i < 3; ++i) {
        edtest::ScanPage p;
        // Four lines on each of three pages give the reading enough to do that the stop can come
        // part way.
        for (int l = 0; l < 4; ++l)
            p.lines.push_back(QStringLiteral("Line %1 of page %2 with several words").arg(l).arg(i));
        pages.push_back(p);
    }
    edtest::writeScanPdf(path("long.pdf"), pages);
    openWithMenus(path("long.pdf"));
    // The tool is started from the palette here, in view mode, and the tile may need a moment to
    // become enabled.
    window->setMode(Mode::view);
    ToolTile* tile = window->inspectorView()->tools()->tile(QStringLiteral("Recognise Text"), false);
    ASSERT_TRUE(tile);
    ASSERT_TRUE(edtest::waitUntil([&] { return tile->isEnabled(); }));
    tile->click();
    QDialog* sheet = SheetHost::currentSheet(window);
    ASSERT_TRUE(sheet);
    auto* model = sheet->findChild<OCRModel*>();
    click("ocrRun");
    // Progress above 0 shows that the reading is under way. The next line makes sure it has not
    // ended already, since stopping a finished run would prove nothing.
    ASSERT_TRUE(edtest::waitUntil([&] { return model->progress > 0; }, 120000));
    ASSERT_TRUE(model->running);
    // Copied before the click, because the model belongs to the sheet that is about to close and
    // may go with it.
    auto flag = model->cancelled;
    click("ocrClose");
    EXPECT_TRUE(flag->load());
    EXPECT_TRUE(edtest::waitUntil([&] { return SheetHost::currentSheet(window) == nullptr; }));
    // The worker must have ended, and the short spin then lets results it has posted arrive.
    // Without both, an undo step could still appear after the checks below.
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(60000));
    edtest::spin(100);
    EXPECT_EQ(doc->undoStack()->count(), 0);
    // A stopped reading does not even use up a version number.
    EXPECT_EQ(doc->counter(), 0);
    EXPECT_FALSE(doc->busy());
    EXPECT_TRUE(fixtures::pageTexts(current())[0].find("Line") == std::string::npos);
}

TEST_F(DocumentToolsTest, RecogniseTextRefusesPageListsThatDoNotReadAndPagesThatHaveText) {
    fixtures::writeTextPdf(path("text.pdf"), 2);
    openWithMenus(path("text.pdf"));
    QAction* item = pullDownItem(QStringLiteral("Recognise Text (OCR)…"));
    ASSERT_TRUE(item);
    ASSERT_TRUE(item->isEnabled());
    item->trigger();
    auto* model = SheetHost::currentSheet(window)->findChild<OCRModel*>();
    struct Row {
        int scope;
        const char* range;
        bool skip;
        const char* status;
    };
    // Scope 2 takes the typed range. An empty range and page 3 of a two-page file are both refused
    // as invalid; scope 0 and the range 1-2 are valid choices but hold only pages that already
    // have text.
    const Row rows[] = {
        {2, "", true, "Those page numbers are not valid."},
        {2, "3", true, "Those page numbers are not valid."},
        {0, "", true,
         "Every chosen page already has text. Untick “Skip pages that already have text” to recognise them again."},
        {2, "1-2", true,
         "Every chosen page already has text. Untick “Skip pages that already have text” to recognise them again."},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.range) + " scope " + std::to_string(r.scope));
        // The radio buttons are named by number, so scope 2 is "ocrScope2".
        inSheet<QRadioButton>(QStringLiteral("ocrScope%1").arg(r.scope).toLatin1().constData())->click();
        // The range field shows only while the scope that uses it is chosen.
        EXPECT_EQ(inSheet<QLineEdit>("ocrRange")->isVisible(), r.scope == 2);
        // The sheet stays open from row to row, so the range typed for the row before has to go
        // first.
        inSheet<QLineEdit>("ocrRange")->clear();
        QTest::keyClicks(inSheet<QLineEdit>("ocrRange"), QString::fromLatin1(r.range));
        click("ocrRun");
        ASSERT_TRUE(edtest::waitUntil([&] { return !model->running; }, 30000));
        EXPECT_EQ(model->status.toStdString(), r.status);
    }
    EXPECT_EQ(doc->undoStack()->count(), 0);
}

// ---- Reduce File Size ----

TEST_F(DocumentToolsTest, ReduceFileSizeShowsTheAuditAndReducesInOneUndoStep) {
    // A JPEG picture gives the tool something to shrink, and it is why the parts line below begins
    // with "Pictures ".
    fixtures::writePicturesPdf(path("pictures.pdf"), {{fixtures::PictureKind::JpegRgb, 1600, 1600, 3, 3, 95}});
    openWithMenus(path("pictures.pdf"));
    // The audit describes the version file the document works on, so its size is taken from
    // current() and not from the file that was opened.
    const qint64 before = QFileInfo(doc->current()).size();
    ASSERT_TRUE(trigger(window, QStringLiteral("File"), QStringLiteral("Reduce File Size…")));
    ASSERT_TRUE(SheetHost::currentSheet(window));
    EXPECT_EQ(SheetHost::currentSheet(window)->windowModality(), Qt::WindowModal);
    auto* total = inSheet<QLabel>("optimizeTotal");
    // The audit is answered by the engine later, and the total stays hidden until then.
    ASSERT_TRUE(edtest::waitUntil([&] { return total->isVisible(); }, 30000));
    EXPECT_EQ(total->text(), QStringLiteral("Now ") + byteString(double(before)));
    EXPECT_TRUE(inSheet<QLabel>("optimizeParts")->text().startsWith(QStringLiteral("Pictures ")));
    inSheet<QRadioButton>("optimizeQuality_small")->click();
    click("optimizeReduce");
    // Disabled as soon as the work starts, so a second click cannot ask for another reduction
    // meanwhile.
    EXPECT_FALSE(inSheet<QPushButton>("optimizeReduce")->isEnabled());
    ASSERT_TRUE(waitForSteps(1));
    auto* result = inSheet<QLabel>("optimizeResult");
    ASSERT_TRUE(edtest::waitUntil([&] { return result->isVisible(); }));
    // current() is now the new version, so this is the reduced file, while before was measured on
    // the old one.
    const qint64 after = QFileInfo(doc->current()).size();
    EXPECT_LT(after, before);
    // Checks the line up to the opening bracket and the minus sign. The percentage depends on the
    // picture and has its own test below.
    EXPECT_TRUE(result->text().startsWith(QStringLiteral("Reduced from ") + byteString(double(before)) +
                                          QStringLiteral(" to ") + byteString(double(after)) + QStringLiteral(" (−")))
        << result->text().toStdString();
    EXPECT_EQ(undoLabels(), std::vector<QString>{QStringLiteral("Reduce File Size")});
    // The audit is asked again and shows the new size.
    EXPECT_TRUE(edtest::waitUntil([&] { return total->text() == QStringLiteral("Now ") + byteString(double(after)); }));
    // The output is thrown away and the shell prints qpdf's exit status in its place. 0 means qpdf
    // found neither errors nor warnings, and echo adds the newline.
    EXPECT_EQ(fixtures::runCommand("qpdf --check " + fixtures::shellQuote(current()) + " >/dev/null 2>&1; echo $?"),
              "0\n");
    click("optimizeClose");
    EXPECT_TRUE(edtest::waitUntil([&] { return SheetHost::currentSheet(window) == nullptr; }));
    ASSERT_TRUE(doc->undo());
    // Undo goes back to the earlier version file, so the size matches to the byte.
    EXPECT_EQ(QFileInfo(doc->current()).size(), before);
}

// The wording is worked out by a static function, so sizes that no real reduction would give can
// be tried without an engine.
TEST_F(DocumentToolsTest, ReductionLineRoundsHalvesAwayFromZero) {
    struct Row {
        double before, after;
        const char* percent;  // empty: the "already as small" line
    };
    // From 1000 to 875 saves 12.5 %, shown as 13 where rounding to even would give 12. From 1000
    // to 996 saves 0.4 %, shown as 0 but still as a reduction. Three thousand million is more than
    // a 32-bit integer holds. An equal or larger result gets the other line. For -5 to -10 the
    // plain quotient would be 5 / -5, or -100 %; the expected 0 shows that a size below zero
    // yields no percentage.
    const Row rows[] = {{1000, 875, "13"}, {1000, 996, "0"}, {3000000001, 1500000000, "50"},
                        {100, 100, ""},    {100, 150, ""},   {0, 0, ""},
                        {-5, -10, "0"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.before) + " -> " + std::to_string(r.after));
        const QString line = OptimizeSheet::resultLine(r.before, r.after);
        if (*r.percent) {
            EXPECT_EQ(line, QStringLiteral("Reduced from %1 to %2 (\u2212%3%). Save to keep it; Ctrl+Z undoes it.")
                                .arg(byteString(r.before), byteString(r.after), QString::fromLatin1(r.percent)));
        } else {
            EXPECT_EQ(line, QStringLiteral("This PDF is already as small as these settings make it (%1).")
                                .arg(byteString(r.before)));
        }
    }
}

// ---- Replace Colour ----

TEST_F(DocumentToolsTest, ReplaceColourOnASelectedShapeStartsFromItsColour) {
    fixtures::PdfBuilder b;
    // In the page content, "1 0 0 rg" sets a red fill and "100 500 200 100 re" draws from x 100 to
    // 300 and y 500 to 600. The blue square spans 100 to 200 and 200 to 300. The second page has
    // the same red shape, so a change that went too far would show there.
    b.addPage({612, 792, 0, 0, 0, std::nullopt, "1 0 0 rg 100 500 200 100 re f 0 0 1 rg 100 200 100 100 re f\n"});
    b.addPage({612, 792, 0, 0, 0, std::nullopt, "1 0 0 rg 100 500 200 100 re f\n"});
    b.save(path("shapes.pdf"));
    openWithMenus(path("shapes.pdf"));
    const Json objects = queryAndWait(wire::cmd::objectsList, {{"page", 0}})["objects"];
    Json red;
    // Chosen by its fill and not by its place in the list, so the test does not depend on the
    // order the engine reports.
    for (const Json& o : objects) {
        if (o.value("fill", "") == "#FF0000") red = o;
    }
    ASSERT_FALSE(red.is_null()) << objects.dump();
    // The selection is set before the tool opens, since the sheet takes the colour to find from
    // it.
    window->overlay()->select(Selection::objects(0, {red}));
    ASSERT_TRUE(trigger(window, QStringLiteral("Tools"), QStringLiteral("Replace Colour…")));
    QDialog* sheet = this->sheet("replaceColorSheet");
    ASSERT_TRUE(sheet);
    auto* find = sheet->findChild<ColorWell*>(QStringLiteral("replaceFind"));
    EXPECT_EQ(hexOf(find->color()), QStringLiteral("#FF0000"));
    sheet->findChild<ColorWell*>(QStringLiteral("replaceWith"))->pick(QColor(0x11, 0xAA, 0x33));
    auto* scope = sheet->findChild<QComboBox*>(QStringLiteral("replaceScope"));
    EXPECT_EQ(scope->itemText(1), QStringLiteral("This page (1)"));
    // Entry 1 limits the change to the page shown; its label counts pages from 1, hence "This page
    // (1)".
    scope->setCurrentIndex(1);
    for (QPushButton* b : sheet->findChildren<QPushButton*>()) {
        if (b->text() == QStringLiteral("Replace")) b->click();
    }
    ASSERT_TRUE(waitForSteps(1));
    EXPECT_EQ(undoLabels(), std::vector<QString>{QStringLiteral("Replace Colour")});
    const fixtures::ColorRaster page0 = fixtures::renderPageColor(current(), 0, 36);
    // The point (200, 550) lies inside the red rectangle and (150, 250) inside the blue one, both
    // well away from the edges, so blending at an outline cannot disturb the colours.
    EXPECT_EQ(page0.pointColor(200, 550), 0x11AA33u);
    EXPECT_EQ(page0.pointColor(150, 250), 0x0000FFu);
    // The other page keeps its red: only the page shown was asked for.
    EXPECT_EQ(fixtures::renderPageColor(current(), 1, 36).pointColor(200, 550), 0xFF0000u);
}

// ---- Combine and create ----

// A Word file made by LibreOffice from text; empty when LibreOffice is not there.
std::string wordFileFrom(const QString& dir, const std::string& text) {
    const std::string txt = dir.toStdString() + "/letter.txt";
    fixtures::writeFile(txt, text);
    int status = 0;
    // A profile folder of its own keeps the conversion apart from the user's settings and from a
    // LibreOffice that is already running, which could otherwise take over the request.
    fixtures::runCommand("soffice -env:UserInstallation=file://" + dir.toStdString() +
                             "/lo-profile --headless --convert-to docx --outdir " +
                             fixtures::shellQuote(dir.toStdString()) + " " + fixtures::shellQuote(txt) +
                             " >/dev/null 2>&1",
                         &status);
    const std::string docx = dir.toStdString() + "/letter.docx";
    // Success needs both the exit status and the file; an empty string tells the caller to skip.
    return status == 0 && fixtures::fileExists(docx) ? docx : std::string();
}

TEST_F(DocumentToolsTest, CombineFilesOfEveryKindInTheOrderShownNamingTheDamagedOne) {
    const std::string word = wordFileFrom(dir.path(), "Letter from the Word file\n");
    if (word.empty()) GTEST_SKIP() << "LibreOffice is not installed";
    // The combined file is made in a temporary folder of this test's own, where nothing else
    // (another test, a fuzz run that was killed) leaves files.
    const QString ownTemp = dir.filePath("tmp");
    ASSERT_TRUE(QDir().mkpath(ownTemp));
    const QByteArray oldTemp = qgetenv("TMPDIR");
    // Kept beside the old value because qgetenv() returns an empty array both for an unset
    // variable and for one set to nothing.
    const bool hadTemp = qEnvironmentVariableIsSet("TMPDIR");
    qputenv("TMPDIR", ownTemp.toLocal8Bit());
    // Used for its deleter alone: a shared_ptr built with a deleter calls it even for a null
    // pointer. TMPDIR is thus put back when the test leaves, also when a failed ASSERT returns
    // early.
    const std::shared_ptr<void> restoreTemp(nullptr, [&](void*) {
        if (hadTemp) {
            qputenv("TMPDIR", oldTemp);
        } else {
            qunsetenv("TMPDIR");
        }
    });
    // Confirms that Qt picked up the new folder. If it had not, the check for leftover files at
    // the end would look in the wrong place.
    ASSERT_EQ(QDir::tempPath(), ownTemp);
    fixtures::writeTextPdf(path("two.pdf"), 2);
    fixtures::writeJpeg(path("photo.jpg"), 320, 200);
    fixtures::writePng(path("picture.png"), 100, 150);
    // The text file has an Arabic line too: it must come out as the letters typed, not as
    // presentation forms.
    const std::string arabic = "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 \xD8\xA8\xD9\x83\xD9\x85";  // marhaba bikum
    fixtures::writeFile(path("notes.txt"), "Plain notes text\n" + arabic + "\n");
    // It starts like a PDF but has no contents, so the extension and the first bytes do not give
    // it away.
    fixtures::writeFile(path("damaged.pdf"), "%PDF-1.7\nthis is no PDF at all\n");
    fixtures::writeTextPdf(path("first.pdf"), 1);
    fixtures::writeTextPdf(path("start.pdf"), 1);
    openWithMenus(path("start.pdf"));
    ASSERT_TRUE(trigger(window, QStringLiteral("File"), QStringLiteral("Combine Files…")));
    ASSERT_EQ(CombineWindow::open().size(), 1u);
    CombineWindow* combine = CombineWindow::open().back();
    EXPECT_EQ(combine->windowTitle(), QStringLiteral("Combine Files"));
    auto* action = combine->findChild<QPushButton*>(QStringLiteral("combineAction"));
    EXPECT_EQ(action->text(), QStringLiteral("Combine"));
    EXPECT_FALSE(action->isEnabled());
    auto q = [&](const char* name) { return QString::fromStdString(path(name)); };
    // The answer the file panel will give, set before the click because the button asks at once.
    panels.opens.push_back({q("two.pdf"), q("picture.png"), q("photo.jpg"), q("notes.txt"), q("damaged.pdf"),
                            QString::fromStdString(word)});
    combine->findChild<QPushButton*>(QStringLiteral("combineAdd"))->click();
    ASSERT_EQ(panels.openAsked.size(), 1u);
    EXPECT_TRUE(panels.openAsked[0].multiple);
    // The picture goes below the photo with the down button.
    CombineList* list = combine->list();
    // Row 1 is picture.png at this point. Moving it down swaps it with photo.jpg in row 2, and the
    // selection goes with it, so a second click would carry on with the same file.
    list->item(1)->setSelected(true);
    auto* down = combine->findChild<QPushButton*>(QStringLiteral("combineDown"));
    EXPECT_TRUE(down->isEnabled());
    down->click();
    EXPECT_TRUE(list->item(2)->isSelected());
    // A file dropped from the file manager on the first row's upper half goes first.
    QMimeData mime;
    // The second address is not a local file and must be passed over; the list below has seven
    // entries, not eight.
    mime.setUrls({QUrl::fromLocalFile(q("first.pdf")), QUrl(QStringLiteral("https://example.com/x.pdf"))});
    // Two pixels below the top edge of the first row, which puts the drop before that row and not
    // after it.
    const QPoint top = list->visualItemRect(list->item(0)).topLeft() + QPoint(5, 2);
    QDragEnterEvent enter(top, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // The events go to the viewport, which is where a Qt item view receives them, in the order of
    // a real drag: enter, move, drop.
    QApplication::sendEvent(list->viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDragMoveEvent move(top, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &move);
    QDropEvent drop(top, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(list->files(), (QStringList{q("first.pdf"), q("two.pdf"), q("photo.jpg"), q("picture.png"),
                                          q("notes.txt"), q("damaged.pdf"), QString::fromStdString(word)}));
    EXPECT_TRUE(action->isEnabled());
    // The new document is noticed by the count going up, so it has to be taken before the click.
    const size_t documentsBefore = DocumentController::shared().documents().size();
    action->click();
    // The damaged file is counted too, because it is found out only during the conversion.
    EXPECT_EQ(combine->status(), QStringLiteral("Converting 7 files… Office files may take a moment."));
    ASSERT_TRUE(
        edtest::waitUntil([&] { return DocumentController::shared().documents().size() > documentsBefore; }, 180000));
    // After a successful run the window closes by itself.
    EXPECT_TRUE(edtest::waitUntil([] { return CombineWindow::open().empty(); }));
    PDFEditorDocument* made = DocumentController::shared().documents().back();
    EXPECT_EQ(made->displayName(), QStringLiteral("Combined"));
    EXPECT_TRUE(made->filePath().isEmpty());
    EXPECT_TRUE(made->isModified());
    ASSERT_TRUE(made->window());
    // 1 + 2 pages of PDF, a page per picture, the text and the letter.
    const std::vector<std::string> texts = fixtures::pageTexts(made->current().toStdString());
    // first.pdf gives page 0, two.pdf 1 and 2, the photo 3, the picture 4, the notes 5 and the
    // letter 6. The damaged file adds no page.
    ASSERT_EQ(texts.size(), 7u);
    EXPECT_NE(texts[0].find("Page 1"), std::string::npos);
    EXPECT_NE(texts[2].find("Page 2"), std::string::npos);
    EXPECT_NE(texts[5].find("Plain notes text"), std::string::npos);
    EXPECT_NE(texts[5].find(arabic), std::string::npos) << texts[5];
    EXPECT_EQ(texts[5].find("\xEF\xBB"), std::string::npos) << texts[5];  // no presentation forms (U+FEC0-U+FEFF)
    EXPECT_EQ(texts[5].find("\xEF\xBA"), std::string::npos) << texts[5];  // (U+FE80-U+FEBF)
    EXPECT_NE(texts[6].find("Letter from the Word file"), std::string::npos);
    const fixtures::PdfFacts facts = fixtures::readFacts(made->current().toStdString());
    // Compares width to height, so the page size chosen for a picture does not matter: 320 / 200
    // is 1.6 and 100 / 150 about 0.67. The two also show that the photo now comes before the
    // picture.
    EXPECT_NEAR(facts.mediaBox[3][2] / facts.mediaBox[3][3], 320.0 / 200.0, 0.01);  // the photo
    EXPECT_NEAR(facts.mediaBox[4][2] / facts.mediaBox[4][3], 100.0 / 150.0, 0.01);  // the picture
    // The good files are combined all the same, and one alert names the file left out and the
    // reason.
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].title, QStringLiteral("Some files were left out"));
    EXPECT_TRUE(alerts.shown[0].message.startsWith(QStringLiteral("damaged.pdf: ")))
        << alerts.shown[0].message.toStdString();
    // The made file was adopted and is gone from the temporary folder.
    EXPECT_TRUE(QDir(ownTemp).entryList({QStringLiteral("Orvik-*.pdf")}).isEmpty());
}

TEST_F(DocumentToolsTest, AProtectedPdfAsksForItsPasswordUntilItOpens) {
    fixtures::writeTextPdf(path("locked.pdf"), 2, {PDF_ENCRYPT_AES_128, "secret", "owner", -1});
    CombineWindow* combine =
        CombineWindow::show(QStringLiteral("Create PDF from Files"), {QString::fromStdString(path("locked.pdf"))});
    // The same window serves both commands, and the title it is opened with decides the wording of
    // its button.
    EXPECT_EQ(combine->findChild<QPushButton*>(QStringLiteral("combineAction"))->text(), QStringLiteral("Create PDF"));
    alerts.askAnswers = {QStringLiteral("guess"), QStringLiteral("secret")};
    const size_t documentsBefore = DocumentController::shared().documents().size();
    combine->create();
    // Checked without waiting: create() asks for passwords before it returns, and the second
    // question is there because "guess" did not open the file.
    ASSERT_EQ(alerts.asked.size(), 2u);
    EXPECT_EQ(alerts.asked[0].title, QStringLiteral("“locked.pdf” is protected with a password"));
    EXPECT_TRUE(alerts.asked[0].secure);
    EXPECT_TRUE(alerts.asked[1].message.startsWith(QStringLiteral("That password does not open it.")));
    ASSERT_TRUE(
        edtest::waitUntil([&] { return DocumentController::shared().documents().size() > documentsBefore; }, 60000));
    PDFEditorDocument* made = DocumentController::shared().documents().back();
    // Made from a single file, the document takes that file's name without its extension, where
    // the test above got "Combined".
    EXPECT_EQ(made->displayName(), QStringLiteral("locked"));
    EXPECT_EQ(fixtures::pageTexts(made->current().toStdString()).size(), 2u);
    EXPECT_TRUE(alerts.shown.empty());

    // Cancelled: the only file is left out, the request fails, and the window stays with its list.
    CombineWindow* again =
        CombineWindow::show(QStringLiteral("Combine Files"), {QString::fromStdString(path("locked.pdf"))});
    // std::nullopt is the user cancelling the question. A cancelled file counts as left out, and
    // here nothing else is in the list.
    alerts.askAnswers = {std::nullopt};
    again->create();
    ASSERT_TRUE(edtest::waitUntil([&] { return !again->running(); }, 60000));
    // The first half showed no alert, so this one comes from the cancelled run.
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].title, QStringLiteral("The PDF could not be made"));
    EXPECT_EQ(alerts.shown[0].message, QStringLiteral("None of the files could be turned into a PDF."));
    // Nothing is lost by the failure: the file is still listed and the progress text is gone, so
    // the user can try again.
    EXPECT_EQ(again->list()->count(), 1);
    EXPECT_TRUE(again->status().isEmpty());
    // The first window closed when its PDF was made; the one left is the failed one.
    EXPECT_EQ(CombineWindow::open().size(), 1u);
}

TEST_F(DocumentToolsTest, ListButtonsRemoveAndMoveOnlyWhatIsSelected) {
    // The same path stands in the list twice, and both entries are kept. The list works with rows
    // and not with distinct files.
    const QStringList files{QStringLiteral("/a.pdf"), QStringLiteral("/b.png"), QStringLiteral("/a.pdf")};
    CombineWindow* w = CombineWindow::show(QStringLiteral("Combine Files"), files);
    CombineList* list = w->list();
    auto* remove = w->findChild<QPushButton*>(QStringLiteral("combineRemove"));
    auto* up = w->findChild<QPushButton*>(QStringLiteral("combineUp"));
    EXPECT_FALSE(remove->isEnabled());
    EXPECT_FALSE(up->isEnabled());
    list->item(0)->setSelected(true);
    // Called directly, because the buttons are disabled at the ends and could not show that the
    // move itself stops there.
    w->moveSelected(-1);  // the first row stays
    EXPECT_EQ(list->files(), files);
    list->clearSelection();
    list->item(2)->setSelected(true);
    w->moveSelected(1);  // the last row stays
    EXPECT_EQ(list->files(), files);
    // Row 2 moves up past /b.png, giving /a.pdf, /a.pdf, /b.png, and stays selected as row 1.
    up->click();
    EXPECT_EQ(list->files(),
              (QStringList{QStringLiteral("/a.pdf"), QStringLiteral("/a.pdf"), QStringLiteral("/b.png")}));
    EXPECT_TRUE(list->item(1)->isSelected());
    // Adds to the selection, so rows 1 and 2 are now both chosen. Moving works on a single row,
    // while removing takes both and leaves the first /a.pdf.
    list->item(2)->setSelected(true);
    EXPECT_FALSE(up->isEnabled());  // two rows selected
    remove->click();
    EXPECT_EQ(list->files(), QStringList{QStringLiteral("/a.pdf")});
    EXPECT_FALSE(remove->isEnabled());
    // The box starts ticked, so one click turns the bookmarks off.
    w->findChild<QCheckBox*>(QStringLiteral("combineBookmarks"))->click();
    EXPECT_FALSE(w->bookmarks());
}

TEST_F(DocumentToolsTest, TheStartWindowsCardsOpenTheCombineWindow) {
    app->showHome();
    ASSERT_TRUE(app->home());
    // Writing std::pair out for the first entry gives the list its type; the second entry is then
    // converted from plain braces.
    for (auto [card, title] : {std::pair{"Create PDF", "Create PDF from Files"}, {"Combine Files", "Combine Files"}}) {
        QAbstractButton* button = nullptr;
        for (QAbstractButton* b : app->home()->findChildren<QAbstractButton*>()) {
            // A card may carry its title as the accessible name or as the button text, so both are
            // tried.
            if (b->accessibleName() == QString::fromUtf8(card) || b->text() == QString::fromUtf8(card)) button = b;
        }
        ASSERT_TRUE(button) << card;
        button->click();
        ASSERT_FALSE(CombineWindow::open().empty());
        EXPECT_EQ(CombineWindow::open().back()->windowTitle(), QString::fromUtf8(title));
    }
    // Each card opened a window of its own and the first was not reused. Both are still open here,
    // and TearDown deletes them.
    EXPECT_EQ(CombineWindow::open().size(), 2u);
}

}  // namespace
