// The document window with a real document and the real engine, driven through its widgets.
#include <gtest/gtest.h>
#include <signal.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <iostream>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "alert_recorder.h"
#include "document/pdf_editor_document.h"
#include "engine/engine.h"
#include "fixtures/pdf_builder.h"
#include "fixtures/view_fixtures.h"
#include "model/inspector.h"
#include "pdfview/editor_pdf_view.h"
#include "pdfview/form_editor.h"
#include "pdfview/text_search.h"
#include "test_util.h"
#include "window/action_table.h"
#include "window/main_window_controller.h"
#include "window_fixture.h"

using namespace orvik;

namespace {

// The window's commands, run and asked for this window as the menu bar does for the active one.
bool perform(MainWindowController* w, const char* id, int tag) {
    return ActionTable::shared().perform(QString::fromLatin1(id), tag, w);
}
bool enabled(MainWindowController* w, const char* id, int tag) {
    return ActionTable::shared().isEnabled(QString::fromLatin1(id), tag, w);
}
bool checked(MainWindowController* w, const char* id, int tag) {
    return ActionTable::shared().isChecked(QString::fromLatin1(id), tag, w);
}

class WindowTest : public edtest::WindowFixture {
protected:
    // A 1,000-page text document ("fox" once on every page), opened in its window.
    MainWindowController* openThousandPages() {
        std::string file = path("1000.pdf");
        fixtures::writeTextPdf(file, 1000);
        return open(file);
    }

    edtest::AlertRecorder alerts;
};

struct Markup {
    int page;
    std::string subtype;
    bool hasContents;
    std::string contents;
    size_t quadNumbers;
};

// The markup comments of a file, read with qpdf.
std::vector<Markup> markupsIn(const QString& file) {
    QPDF pdf;
    pdf.processFile(file.toLocal8Bit().constData());
    std::vector<Markup> out;
    int index = 0;
    for (auto& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
        QPDFObjectHandle annots = page.getObjectHandle().getKey("/Annots");
        if (annots.isArray()) {
            for (auto& a : annots.getArrayAsVector()) {
                std::string subtype = a.getKey("/Subtype").isName() ? a.getKey("/Subtype").getName() : "";
                if (subtype != "/Highlight" && subtype != "/Underline" && subtype != "/StrikeOut" &&
                    subtype != "/Squiggly")
                    continue;
                QPDFObjectHandle c = a.getKey("/Contents");
                QPDFObjectHandle q = a.getKey("/QuadPoints");
                out.push_back({index, subtype, c.isString(), c.isString() ? c.getUTF8Value() : "",
                               q.isArray() ? size_t(q.getArrayNItems()) : 0});
            }
        }
        ++index;
    }
    return out;
}

}  // namespace

TEST_F(WindowTest, ThreeHundredPagesOpenInTheWindowLaidOutAsDescribed) {
    std::string file = path("300.pdf");
    fixtures::writeTextPdf(file, 300);
    MainWindowController* w = open(file);
    EXPECT_EQ(w->size(), QSize(1320, 860));
    EXPECT_EQ(w->minimumSize(), QSize(900, 560));
    EXPECT_EQ(w->toolbar()->objectName(), "OrvikToolbar");
    EXPECT_EQ(w->toolbar()->toolButtonStyle(), Qt::ToolButtonIconOnly);

    // Toolbar, in order: sidebar toggle, separator, File, undo, space, mode, space, zoom, search, inspector.
    QStringList names;
    for (QAction* a : w->toolbar()->actions()) {
        QWidget* widget = w->toolbar()->widgetForAction(a);
        if (a->isSeparator())
            names << "|";
        else if (!a->objectName().isEmpty())
            names << a->objectName();
        else if (widget && !widget->objectName().isEmpty())
            names << widget->objectName();
        else
            names << "space";
    }
    EXPECT_EQ(names, QStringList({"sidebarToggle", "|", "tools", "undo", "space", "mode", "space", "zoom", "search",
                                  "searchStatus", "inspector"}));
    EXPECT_EQ(w->searchField()->placeholderText(), "Find");

    // Sidebar, centre and inspector side by side, the inspector expanded by the first mode switch.
    QSplitter* split = w->split();
    ASSERT_EQ(split->count(), 3);
    EXPECT_EQ(split->widget(0), w->sidebarPane());
    EXPECT_EQ(split->widget(2), w->inspectorPane());
    EXPECT_EQ(w->sidebarPane()->minimumWidth(), 150);
    EXPECT_EQ(w->sidebarPane()->maximumWidth(), 340);
    EXPECT_EQ(w->inspectorPane()->minimumWidth(), 250);
    EXPECT_EQ(w->inspectorPane()->maximumWidth(), 330);
    EXPECT_FALSE(w->isInspectorCollapsed());
    EXPECT_GE(split->widget(1)->width(), 420);
    EXPECT_TRUE(w->busyView()->isHidden());
    EXPECT_EQ(w->inspector()->mode(), Mode::view);

    EditorPDFView* view = w->pdfView();
    ASSERT_EQ(view->document()->pageCount(), 300);
    EXPECT_TRUE(view->autoScales());
    ASSERT_TRUE(edtest::waitUntil([&] { return view->isPageRendered(0); }, 5000));

    view->goToPage(250);
    EXPECT_EQ(view->currentPageIndex(), 250);
    ASSERT_TRUE(edtest::waitUntil([&] { return view->isPageRendered(250); }, 5000));

    // The toolbar's zoom-in segment zooms the view, which renders the page again at the new size.
    double before = view->scaleFactor();
    auto* zoom = w->toolbar()->findChild<QWidget*>("zoom");
    ASSERT_TRUE(zoom);
    auto buttons = zoom->findChildren<QToolButton*>();
    ASSERT_EQ(buttons.size(), 3);
    QTest::mouseClick(buttons[1], Qt::LeftButton);
    EXPECT_GT(view->scaleFactor(), before);
    EXPECT_FALSE(view->autoScales());
    EXPECT_EQ(view->currentPageIndex(), 250);
    ASSERT_TRUE(edtest::waitUntil([&] { return view->isPageRendered(250); }, 5000));
    QTest::mouseClick(buttons[2], Qt::LeftButton);
    EXPECT_TRUE(view->autoScales());

    // The Pages mode swaps the page view for the organiser; any other mode brings it back.
    w->setMode(Mode::pages);
    EXPECT_FALSE(view->isVisible());
    EXPECT_TRUE(w->organizerPane()->isVisible());
    perform(w, "switchMode:", 99);  // a tag of no mode means View
    EXPECT_EQ(w->inspector()->mode(), Mode::view);
    EXPECT_TRUE(view->isVisible());
    EXPECT_TRUE(checked(w, "switchMode:", 0));
    EXPECT_TRUE(checked(w, "displayModePicked:", 1));
}

TEST_F(WindowTest, SearchFindsEveryHitInOrderWrapsAndSaysWhichOfHowMany) {
    fixtures::PdfBuilder b;
    b.addPage({.cropBox = std::nullopt, .content = fixtures::textContent({"apple one", "two apple"})});
    b.addPage({.cropBox = std::nullopt, .content = fixtures::textContent({"nothing"})});
    b.addPage({.cropBox = std::nullopt, .content = fixtures::textContent({"APPLE three"})});
    std::string file = path("search.pdf");
    b.save(file);
    MainWindowController* w = open(file);
    QLineEdit* field = w->searchField();
    auto find = [&](const QString& text) {
        field->setFocus();
        field->setText(text);
        QTest::keyClick(field, Qt::Key_Return);
        ASSERT_TRUE(edtest::waitUntil([&] { return !w->isSearching(); }));
        // Until every page is read the count is marked as growing.
        ASSERT_TRUE(edtest::waitUntil([&] { return !w->searchStatus()->text().endsWith(u'…'); }));
    };

    find("apple");
    ASSERT_EQ(w->searchResults().size(), 3u);
    EXPECT_EQ(w->pdfView()->highlightedSelections().size(), 3u);
    std::vector<int> pages;
    for (int step = 0; step < 4; ++step) {
        if (step > 0) QTest::keyClick(field, Qt::Key_Return);  // the same text again: the next hit
        const TextSelection& shown = w->pdfView()->currentSelection();
        ASSERT_FALSE(shown.isEmpty());
        pages.push_back(shown.lines[0].page);
        EXPECT_EQ(w->searchIndex(), step % 3);
        EXPECT_EQ(shown.lines[0].rect, w->searchResults()[size_t(step % 3)].lines[0].rect);
        // Beside the field: which hit is shown of how many.
        EXPECT_EQ(w->searchStatus()->text(), QStringLiteral("%1 of 3").arg(step % 3 + 1));
    }
    EXPECT_EQ(pages, (std::vector<int>{0, 0, 2, 0}));  // in document order, then round again
    // The hits on page 0 come in reading order: the first line's above the second's.
    EXPECT_GT(w->searchResults()[0].lines[0].rect.top(), w->searchResults()[1].lines[0].rect.top());

    find("apple ");  // a changed text searches again from the first hit
    EXPECT_EQ(w->searchIndex(), 0);
    find("pear");
    EXPECT_TRUE(w->searchResults().empty());
    EXPECT_TRUE(w->pdfView()->highlightedSelections().empty());
    EXPECT_EQ(w->searchStatus()->text(), "No results");  // said, not only beeped
    find("apple");
    EXPECT_EQ(w->pdfView()->highlightedSelections().size(), 3u);
    EXPECT_EQ(w->searchStatus()->text(), "1 of 3");
    field->clear();  // clearing drops the highlights
    EXPECT_TRUE(w->pdfView()->highlightedSelections().empty());
    EXPECT_TRUE(w->searchResults().empty());
    EXPECT_EQ(w->searchStatus()->text(), "");
}

// Counts turns of the GUI event loop and the longest time between two of them.
struct LoopWatch {
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0, longest = 0;
    int turns = 0;
    LoopWatch() {
        clock.start();
        timer.setInterval(1);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            qint64 now = clock.elapsed();
            longest = std::max(longest, now - last);
            last = now;
            ++turns;
        });
        timer.start();
    }
};

TEST_F(WindowTest, SearchReadsALongDocumentWhileTheWindowKeepsTurning) {
    MainWindowController* w = openThousandPages();
    w->pdfView()->goToPage(500);
    ASSERT_EQ(w->pdfView()->currentPageIndex(), 500);

    // The document's first hit shows at once, wherever the view is, while the rest are still being read.
    int shownPage = -1;
    size_t hitsWhenShown = 0;
    bool searchingWhenShown = false;
    // Turns of the event loop while the search runs: the timer's, and the delivery of the first hit
    // (a quiet machine can read all 1,000 pages within the one turn that shows it).
    int turnsWhileSearching = 0;
    QObject::connect(w->pdfView(), &EditorPDFView::selectionChanged, w, [&] {
        if (shownPage >= 0 || w->pdfView()->currentSelection().isEmpty()) return;
        shownPage = w->pdfView()->currentSelection().lines[0].page;
        hitsWhenShown = w->searchResults().size();
        searchingWhenShown = w->isSearching();
        turnsWhileSearching += searchingWhenShown;
    });
    LoopWatch watch;
    QObject::connect(&watch.timer, &QTimer::timeout, [&] { turnsWhileSearching += w->isSearching(); });

    w->search("fox");  // one hit on every page
    EXPECT_TRUE(w->isSearching());
    EXPECT_TRUE(w->searchResults().empty());  // nothing is read on the GUI thread
    ASSERT_TRUE(edtest::waitUntil([&] { return !w->isSearching(); }, 30000));
    EXPECT_EQ(shownPage, 0);
    EXPECT_EQ(hitsWhenShown, 1u);
    EXPECT_TRUE(searchingWhenShown);
    EXPECT_GT(turnsWhileSearching, 0);  // the event loop kept turning meanwhile
    std::cout << "longest GUI-thread stall during a 1,000-page search: " << watch.longest << " ms\n";

    // Every hit, in document order; the one shown is still the current one.
    ASSERT_EQ(w->searchResults().size(), 1000u);
    for (size_t i = 0; i < 1000; ++i) ASSERT_EQ(w->searchResults()[i].lines[0].page, int(i));
    EXPECT_EQ(w->pdfView()->highlightedSelections().size(), 1000u);
    EXPECT_EQ(w->searchIndex(), 0);
    w->search("FOX");  // a repeat steps on from the shown hit
    EXPECT_EQ(w->searchIndex(), 1);
    EXPECT_EQ(w->pdfView()->currentSelection().lines[0].page, 1);
}

TEST_F(WindowTest, EveryEnterStepsOneHitHoweverQuicklyItComes) {
    fixtures::PdfBuilder b;
    b.addPage({.cropBox = std::nullopt, .content = fixtures::textContent({"apple one", "two apple"})});
    b.addPage({.cropBox = std::nullopt, .content = fixtures::textContent({"APPLE three"})});
    std::string three = path("three.pdf");
    b.save(three);
    std::string thousand = path("1000.pdf");
    fixtures::writeTextPdf(thousand, 1000);

    struct Case {
        const char* what;
        std::string file;
        const char* text;
        int presses;       // Enter presses in a row, before any hit has arrived
        int laterPresses;  // more, once the first hits are in but pages are still being read
        int wanted;        // the hit shown in the end
    };
    const Case cases[] = {
        {"twice before the first hit", thousand, "fox", 2, 0, 1},
        {"three times, then twice while reading", thousand, "fox", 3, 2, 4},
        {"past the last hit wraps round", three, "apple", 5, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        doc.reset();
        MainWindowController* w = open(c.file);
        QLineEdit* field = w->searchField();
        field->setFocus();
        field->setText(c.text);
        // The later presses come the moment the first hits arrive, while the worker is still
        // reading pages: on a fast machine a poll would often find the search already over.
        TextSearch* searcher = w->findChild<TextSearch*>();
        ASSERT_TRUE(searcher);
        bool pressedLater = c.laterPresses == 0, searchingThen = false;
        const QMetaObject::Connection later = QObject::connect(searcher, &TextSearch::found, w, [&] {
            if (pressedLater) return;
            pressedLater = true;
            searchingThen = w->isSearching();
            for (int i = 0; i < c.laterPresses; ++i) QTest::keyClick(field, Qt::Key_Return);
        });
        // Key presses straight after one another: no hit can arrive in between.
        for (int i = 0; i < c.presses; ++i) QTest::keyClick(field, Qt::Key_Return);
        if (c.laterPresses > 0) {
            ASSERT_TRUE(edtest::waitUntil([&] { return pressedLater; }));
            EXPECT_TRUE(searchingThen);
        }
        QObject::disconnect(later);
        ASSERT_TRUE(edtest::waitUntil([&] { return !w->isSearching(); }, 30000));
        EXPECT_EQ(w->searchIndex(), c.wanted);
        ASSERT_GT(w->searchResults().size(), size_t(c.wanted));
        const TextSelection& shown = w->pdfView()->currentSelection();
        ASSERT_FALSE(shown.isEmpty());
        EXPECT_EQ(shown.lines[0].page, w->searchResults()[size_t(c.wanted)].lines[0].page);
        EXPECT_EQ(shown.lines[0].rect, w->searchResults()[size_t(c.wanted)].lines[0].rect);
        // The next press goes on from there.
        QTest::keyClick(field, Qt::Key_Return);
        const size_t next = (size_t(c.wanted) + 1) % w->searchResults().size();
        EXPECT_EQ(w->pdfView()->currentSelection().lines[0].rect, w->searchResults()[next].lines[0].rect);
    }
}

TEST_F(WindowTest, ANewSearchDropsTheHitsOfTheOneBefore) {
    MainWindowController* w = openThousandPages();
    // Whether the first search was still reading when its first hit showed (a poll of the event
    // loop may come only after a fast machine has read all 1,000 pages).
    int firstHits = -1;
    bool searchingAtFirstHit = false;
    QObject::connect(w->pdfView(), &EditorPDFView::selectionChanged, w, [&] {
        if (firstHits >= 0 || w->pdfView()->currentSelection().isEmpty()) return;
        firstHits = int(w->searchResults().size());
        searchingAtFirstHit = w->isSearching();
        if (searchingAtFirstHit) w->search("Page 777");
    });
    w->search("fox");
    ASSERT_TRUE(edtest::waitUntil([&] { return firstHits >= 0; }));
    ASSERT_TRUE(searchingAtFirstHit);
    bool onlyNew = true;
    auto check = [&] {
        for (const TextSelection& s : w->searchResults()) onlyNew = onlyNew && s.text == "Page 777";
    };
    ASSERT_TRUE(edtest::waitUntil(
        [&] {
            check();
            return !w->isSearching();
        },
        30000));
    edtest::spin(200);
    check();
    EXPECT_TRUE(onlyNew);
    ASSERT_EQ(w->searchResults().size(), 1u);
    EXPECT_EQ(w->searchResults()[0].lines[0].page, 776);
    EXPECT_EQ(w->pdfView()->highlightedSelections().size(), 1u);
    EXPECT_EQ(w->pdfView()->currentSelection().lines[0].page, 776);
}

TEST_F(WindowTest, ANewVersionDuringASearchDropsItsLateHitsAndTheSameTextSearchesAgain) {
    MainWindowController* w = openThousandPages();
    // The new version comes as the first hit is shown, while the search surely still reads: a quiet
    // machine can read all 1,000 pages before a poll would see that hit.
    bool changed = false, searchingWhenChanged = false;
    auto firstHit = QObject::connect(w->pdfView(), &EditorPDFView::selectionChanged, w, [&] {
        if (changed || w->searchResults().empty()) return;
        changed = true;
        searchingWhenChanged = w->isSearching();
        doc->onChange();  // what the document calls when an edit, undo or redo brings a new version
    });
    w->search("fox");
    ASSERT_TRUE(edtest::waitUntil([&] { return changed; }));
    QObject::disconnect(firstHit);
    ASSERT_TRUE(searchingWhenChanged);
    EXPECT_FALSE(w->isSearching());
    size_t kept = w->searchResults().size();
    edtest::spin(1500);
    EXPECT_EQ(w->searchResults().size(), kept);
    EXPECT_LT(kept, 1000u);

    // The same text is not a repeat over the cut-short hits: it reads the new version again.
    w->search("fox");
    EXPECT_EQ(w->searchIndex(), 0);
    ASSERT_TRUE(edtest::waitUntil([&] { return !w->isSearching(); }, 30000));
    EXPECT_EQ(w->searchResults().size(), 1000u);
}

TEST_F(WindowTest, ClosingTheWindowDuringASearchIsSafe) {
    MainWindowController* w = openThousandPages();
    QPointer<MainWindowController> window(w);
    w->search("fox");
    ASSERT_TRUE(edtest::waitUntil([&] { return !w->searchResults().empty(); }));
    doc.reset();  // the document deletes its window while the worker is still reading pages
    EXPECT_TRUE(window.isNull());
    edtest::spin(300);  // late hits have nowhere to go
}

TEST_F(WindowTest, MarkupOverTwoPagesSendsOneRequestPerPageWithTheTextOnlyInTheFirst) {
    fixtures::PdfBuilder b;
    b.addPage({.cropBox = std::nullopt, .content = fixtures::textContent({"alpha beta", "gamma delta"})});
    b.addPage({.cropBox = std::nullopt, .content = fixtures::textContent({"epsilon zeta", "eta theta"})});
    std::string file = path("markup.pdf");
    b.save(file);
    MainWindowController* w = open(file);
    EditorPDFView* view = w->pdfView();
    view->setScaleFactor(0.5);  // both pages in view
    auto from = doc->pdf()->find("gamma")[0].lines[0], to = doc->pdf()->find("epsilon")[0].lines[0];
    QPoint a = view->pageToView(0, QPointF(from.rect.left() + 0.2, from.rect.center().y())).toPoint();
    QPoint z = view->pageToView(1, QPointF(to.rect.right() + 0.2, to.rect.center().y())).toPoint();
    w->setTool(Tool::highlight);
    int versions = doc->counter();
    // Dragging with the highlight tool on: the mouse-up makes the markup.
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, a);
    QTest::mouseMove(view->viewport(), z);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, z);
    ASSERT_TRUE(edtest::waitUntil([&] { return doc->counter() == versions + 2 && !doc->busy(); }, 30000));
    EXPECT_TRUE(view->currentSelection().isEmpty());
    EXPECT_TRUE(alerts.shown.empty());

    auto marks = markupsIn(doc->current());
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_EQ(marks[0].page, 0);
    EXPECT_EQ(marks[1].page, 1);
    EXPECT_EQ(marks[0].subtype, "/Highlight");
    EXPECT_TRUE(marks[0].hasContents);
    EXPECT_EQ(marks[0].contents, "gamma delta\nepsilon");
    EXPECT_FALSE(marks[1].hasContents && !marks[1].contents.empty());
    EXPECT_EQ(marks[0].quadNumbers, 8u);  // one line on each page
    EXPECT_EQ(marks[1].quadNumbers, 8u);
    // Two undo steps, named after the kind.
    EXPECT_EQ(doc->undoStack()->count(), 2);
    EXPECT_EQ(doc->undoStack()->text(0), "Highlight");
}

TEST_F(WindowTest, QuickMarkupWithoutSelectionShowsTheHint) {
    std::string file = path("quick.pdf");
    fixtures::writeTextPdf(file, 1);
    MainWindowController* w = open(file);
    int versions = doc->counter();
    w->quickHighlight();
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].title, "No text selected");
    EXPECT_EQ(alerts.shown[0].message, "Select some text first, then choose this again.");
    // A selection of spaces alone is no markup for a markup tool either.
    TextSelection blank;
    blank.lines.push_back({0, QRectF(72, 700, 10, 12)});
    blank.text = "  \n ";
    w->pdfView()->setCurrentSelection(blank);
    w->setTool(Tool::underline);
    edtest::spin(100);
    EXPECT_EQ(doc->counter(), versions);
}

TEST_F(WindowTest, TypedFieldValuesSurviveAReloadAndReachTheFormSync) {
    std::string file = path("form.pdf");
    fixtures::writeFormPdf(file);
    MainWindowController* w = open(file);
    EditorPDFView* view = w->pdfView();
    view->setScaleFactor(1.0);
    auto* vp = view->viewport();
    QTest::mouseClick(vp, Qt::LeftButton, {}, view->pageToView(0, QPointF(100, 610)).toPoint());
    ASSERT_TRUE(view->isEditingForm());
    QTest::keyClicks(view->formEditor()->findChild<QLineEdit*>(), "Grace Hopper");
    QTest::mouseClick(vp, Qt::LeftButton, {}, view->pageToView(0, QPointF(79, 567)).toPoint());  // agree
    QTest::mouseClick(vp, Qt::LeftButton, {}, view->pageToView(0, QPointF(79, 527)).toPoint());  // "Red"

    // Any change first pushes the typed values as a change of their own, then reloads.
    ASSERT_TRUE(editAndWait(wire::cmd::docSetMetadata, {{"metadata", {{"title", "Filled"}}}}, "Document Properties"));
    EXPECT_EQ(doc->undoStack()->count(), 2);
    EXPECT_EQ(doc->undoStack()->text(0), "Fill Form");
    std::map<std::string, std::string> expected{
        {"name", "Grace Hopper"}, {"agree", "true"}, {"color", "Red"}, {"size", ""}, {"fixed", "locked"}};
    EXPECT_EQ(doc->formSnapshot(), expected);
    // The reloaded view shows the new version, which holds the values.
    ASSERT_EQ(view->document(), doc->pdf());
    EXPECT_EQ(view->document()->widgetValues(), expected);
    auto widgets = view->document()->widgets(0);
    EXPECT_EQ(widgets[0].value, "Grace Hopper");
    EXPECT_TRUE(widgets[1].on);

    // A value still being typed when a change starts is pushed too, not lost.
    QTest::mouseClick(vp, Qt::LeftButton, {}, view->pageToView(0, QPointF(100, 610)).toPoint());
    ASSERT_TRUE(view->isEditingForm());
    auto* line = view->formEditor()->findChild<QLineEdit*>();
    line->selectAll();
    QTest::keyClicks(line, "Ada");
    ASSERT_TRUE(editAndWait(wire::cmd::docSetMetadata, {{"metadata", {{"title", "Again"}}}}));
    EXPECT_EQ(doc->formSnapshot().at("name"), "Ada");
    EXPECT_EQ(view->document()->widgetValues().at("name"), "Ada");
}

TEST_F(WindowTest, AReloadKeepsPageAndZoom) {
    std::string file = path("twenty.pdf");
    fixtures::writeTextPdf(file, 20);
    MainWindowController* w = open(file);
    EditorPDFView* view = w->pdfView();

    // Same page count: the exact place and a fixed zoom of 150 % stay.
    view->setScaleFactor(1.5);
    view->goToPage(7);
    view->setScrollOrigin(view->scrollOrigin() + QPoint(0, 40));
    QPoint origin = view->scrollOrigin();
    ASSERT_TRUE(editAndWait(wire::cmd::docSetMetadata, {{"metadata", {{"title", "Kept"}}}}));
    EXPECT_DOUBLE_EQ(view->scaleFactor(), 1.5);
    EXPECT_FALSE(view->autoScales());
    EXPECT_EQ(view->scrollOrigin(), origin);
    EXPECT_EQ(view->currentPageIndex(), 7);

    // The last page removed while it was shown: the new last page.
    view->setAutoScales(true);
    view->goToPage(19);
    ASSERT_TRUE(editAndWait(wire::cmd::pagesDelete, {{"pages", {19}}}, "Delete Page"));
    ASSERT_EQ(view->document()->pageCount(), 19);
    EXPECT_TRUE(view->autoScales());
    EXPECT_EQ(view->currentPageIndex(), 18);

    // Pages added: the page with the remembered index.
    view->goToPage(5);
    ASSERT_TRUE(editAndWait(wire::cmd::pagesInsertBlank, {{"at", 0}}, "Insert Blank Page"));
    ASSERT_EQ(view->document()->pageCount(), 20);
    EXPECT_EQ(view->currentPageIndex(), 5);
}

TEST_F(WindowTest, FitWidthFillsTheViewFromTheStartSoTheFirstEditDoesNotMoveThePage) {
    // The window is laid out before it is shown, while no scroll bar counts as visible: the page
    // must still fit the width left beside the scroll bar, not that width less a scroll bar.
    // Opened as the application opens a file, with no extra layout pass once the window shows.
    std::string file = path("twenty.pdf");
    fixtures::writeTextPdf(file, 20);
    doc = std::make_unique<PDFEditorDocument>();
    doc->read(QString::fromStdString(file));
    MainWindowController* w = MainWindowController::openWindow(doc.get());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    EditorPDFView* view = w->pdfView();
    ASSERT_TRUE(view->autoScales());
    ASSERT_TRUE(view->verticalScrollBar()->isVisible());
    EXPECT_NEAR(view->pageRectInView(0).width(), view->viewport()->width() - 2 * PageLayout::kMargin, 1.0);

    view->goToPage(3);
    double scale = view->scaleFactor();
    QPoint origin = view->scrollOrigin();
    QRectF page = view->pageRectInView(3);
    ASSERT_TRUE(editAndWait(wire::cmd::docSetMetadata, {{"metadata", {{"title", "First"}}}}));
    EXPECT_DOUBLE_EQ(view->scaleFactor(), scale);
    EXPECT_EQ(view->scrollOrigin(), origin);
    EXPECT_EQ(view->pageRectInView(3), page);
}

TEST_F(WindowTest, HomeEndAndSpaceMoveThroughTheDocumentFromTheKeyboard) {
    MainWindowController* w = openThousandPages();
    EditorPDFView* view = w->pdfView();
    QWidget* vp = view->viewport();
    vp->setFocus();
    struct {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        int page;
    } steps[] = {{Qt::Key_End, Qt::NoModifier, 999},
                 {Qt::Key_Home, Qt::NoModifier, 0},
                 {Qt::Key_End, Qt::ControlModifier, 999},
                 {Qt::Key_Home, Qt::ControlModifier, 0}};
    for (const auto& step : steps) {
        QTest::keyClick(vp, step.key, step.mods);
        EXPECT_EQ(view->currentPageIndex(), step.page) << QKeySequence(step.key | step.mods).toString().toStdString();
    }

    // Space goes down by a screen, Shift+Space back up.
    view->goToPage(10);
    const int top = view->scrollOrigin().y();
    QTest::keyClick(vp, Qt::Key_Space);
    EXPECT_EQ(view->scrollOrigin().y(), top + vp->height());
    QTest::keyClick(vp, Qt::Key_Space);
    EXPECT_EQ(view->scrollOrigin().y(), top + 2 * vp->height());
    QTest::keyClick(vp, Qt::Key_Space, Qt::ShiftModifier);
    EXPECT_EQ(view->scrollOrigin().y(), top + vp->height());

    // Showing one page at a time, they turn pages.
    view->setDisplayMode(DisplayMode::SinglePage);
    view->goToPage(10);
    QTest::keyClick(vp, Qt::Key_Space);
    EXPECT_EQ(view->currentPageIndex(), 11);
    QTest::keyClick(vp, Qt::Key_Space, Qt::ShiftModifier);
    EXPECT_EQ(view->currentPageIndex(), 10);
    QTest::keyClick(vp, Qt::Key_End);
    EXPECT_EQ(view->currentPageIndex(), 999);
    QTest::keyClick(vp, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(view->currentPageIndex(), 0);
}

TEST_F(WindowTest, TabMovesThroughTheDocumentsFieldsInPageThenFieldOrder) {
    std::string file = path("fields.pdf");
    fixtures::writeFieldOrderPdf(file);
    MainWindowController* w = open(file);
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    EditorPDFView* view = w->pdfView();
    view->setScaleFactor(1.0);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->pageToView(0, QPointF(100, 410)).toPoint());
    ASSERT_TRUE(view->isEditingForm());
    ASSERT_EQ(view->formEditor()->field().name, "lower");

    // The keys go where the focus is; it must stay on the field being filled.
    auto focused = [&]() -> QWidget* {
        QWidget* f = QApplication::focusWidget();
        FormEditor* editor = view->formEditor();
        EXPECT_TRUE(f && editor && (f == editor || editor->isAncestorOf(f)))
            << "focus on " << (f ? f->metaObject()->className() : "nothing");
        return f ? f : view->viewport();
    };
    QTest::keyClicks(focused(), "Ada");
    auto tab = [&](bool back) {
        QTest::keyClick(focused(), back ? Qt::Key_Backtab : Qt::Key_Tab, back ? Qt::ShiftModifier : Qt::NoModifier);
        ASSERT_TRUE(view->isEditingForm());
        FormEditor* editor = view->formEditor();
        // The field is in view.
        EXPECT_TRUE(
            view->viewport()->rect().contains(view->pageToView(editor->field().page, editor->field().rect).toRect()));
        focused();
    };
    auto name = [&] { return view->formEditor()->field().name; };

    // Page 1 in its widget order (the read-only field skipped), nothing on page 2, then page 3,
    // and round to the start.
    std::vector<std::string> forward;
    for (int i = 0; i < 5; ++i) {
        tab(false);
        forward.push_back(name());
    }
    EXPECT_EQ(forward, (std::vector<std::string>{"tick", "upper", "pick", "last", "lower"}));
    // The text typed before leaving the field went into it.
    EXPECT_EQ(view->document()->widgets(0)[0].value, "Ada");

    std::vector<std::string> backward;
    for (int i = 0; i < 5; ++i) {
        tab(true);
        backward.push_back(name());
    }
    EXPECT_EQ(backward, (std::vector<std::string>{"last", "pick", "upper", "tick", "lower"}));

    // On a check box reached with Tab, Space ticks it.
    tab(false);
    ASSERT_EQ(name(), "tick");
    EXPECT_FALSE(view->document()->widgets(0)[1].on);
    QTest::keyClick(focused(), Qt::Key_Space);
    EXPECT_TRUE(view->document()->widgets(0)[1].on);
    EXPECT_EQ(name(), "tick");
    tab(false);
    EXPECT_EQ(name(), "upper");
}

TEST_F(WindowTest, EveryItemOfTheFilePullDownHasAnIcon) {
    std::string file = path("icons.pdf");
    fixtures::writeTextPdf(file, 1);
    MainWindowController* w = open(file);
    auto* button = w->findChild<QToolButton*>("tools");
    ASSERT_TRUE(button && button->menu());
    int items = 0;
    for (QAction* a : button->menu()->actions()) {
        if (a->isSeparator()) continue;
        ++items;
        QImage img = a->icon().pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
        int ink = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (qAlpha(img.pixel(x, y)) > 64) ++ink;
        EXPECT_GT(ink, 8) << a->text().toStdString();
    }
    EXPECT_GE(items, 19);
}

TEST_F(WindowTest, BusyViewShowsOnlyForLongRequestsAndNamesThem) {
    std::string file = path("busy.pdf");
    fixtures::writeTextPdf(file, 2);
    MainWindowController* w = open(file);
    w->busyShowDelayMs = 2000;
    bool finished = false;
    doc->edit(wire::cmd::docSetMetadata, {{"metadata", {{"title", "Quick"}}}}, "Document Properties",
              [&](const Json&) { finished = true; });
    EXPECT_EQ(w->busyLabel()->text(), "Document Properties…");
    ASSERT_TRUE(edtest::waitUntil([&] { return finished; }, 30000));
    EXPECT_EQ(w->busyLabel()->text(), "Working…");  // the end of a job comes with an empty label
    edtest::spin(2200);
    EXPECT_TRUE(w->busyView()->isHidden());  // finished before its delay: never shown
    EXPECT_TRUE(w->busyStop()->isHidden());
}

TEST_F(WindowTest, BusyViewAndStopFollowTheLatestRequestOnly) {
    std::string file = path("stop.pdf");
    fixtures::writeTextPdf(file, 2);
    MainWindowController* w = open(file);
    w->busyShowDelayMs = 1000;
    w->busyStopDelayMs = 2000;
    QElapsedTimer clock;
    auto spinUntil = [&](qint64 ms) { edtest::waitUntil([&] { return clock.elapsed() >= ms; }, 60000); };

    // A quick first request, then one the engine cannot answer (its process is held still).
    bool first = false;
    clock.start();
    doc->edit(wire::cmd::docSetMetadata, {{"metadata", {{"title", "One"}}}}, "First",
              [&](const Json&) { first = true; });
    ASSERT_TRUE(edtest::waitUntil([&] { return first; }, 10000));
    spinUntil(500);
    pid_t engine = Engine::shared().currentPid();
    ASSERT_GT(engine, 0);
    ::kill(engine, SIGSTOP);
    QString failure;
    QElapsedTimer second;  // the second request's own delays count from here
    second.start();
    doc->edit(wire::cmd::docSetMetadata, {{"metadata", {{"title", "Two"}}}}, "Detect Links", {},
              OnFailure([&](const EngineFailure& f) { failure = f.code; }));
    EXPECT_EQ(w->busyLabel()->text(), "Detect Links…");

    // The first request's delayed step has run by now: it shows nothing for the second. The later
    // steps are awaited rather than timed, so a loaded machine that runs timers late cannot fail
    // the test; what matters is that neither appears before its own delay (less the 5 % a coarse
    // timer may fire early).
    spinUntil(std::max<qint64>(1250, clock.elapsed() + 250));
    EXPECT_TRUE(w->busyView()->isHidden());
    ASSERT_TRUE(edtest::waitUntil([&] { return !w->busyView()->isHidden(); }, 20000));
    EXPECT_GE(second.elapsed(), 950);
    EXPECT_TRUE(w->busyStop()->isHidden());
    ASSERT_TRUE(edtest::waitUntil([&] { return !w->busyStop()->isHidden(); }, 20000));
    EXPECT_GE(second.elapsed(), 1900);

    QTest::mouseClick(w->busyStop(), Qt::LeftButton);
    EXPECT_EQ(w->busyLabel()->text(), "Stopping…");
    EXPECT_TRUE(w->busyStop()->isHidden());
    ASSERT_TRUE(edtest::waitUntil([&] { return !doc->busy(); }, 10000));
    EXPECT_EQ(failure, "stopped");
    EXPECT_TRUE(w->busyView()->isHidden());
    EXPECT_TRUE(alerts.shown.empty());  // a stopped job is not reported
}

TEST_F(WindowTest, ModesToolsAndTheViewMenu) {
    std::string file = path("modes.pdf");
    fixtures::writeTextPdf(file, 8);
    MainWindowController* w = open(file);
    Inspector* in = w->inspector();
    EditorPDFView* view = w->pdfView();

    // Choosing the current mode again still resets the tool, clears the selection and expands a
    // collapsed inspector.
    w->toggleInspector();
    EXPECT_TRUE(w->isInspectorCollapsed());
    in->setTool(Tool::pen);
    in->load(Selection::annot(0, Json::object()));
    w->setMode(Mode::view);
    EXPECT_EQ(in->tool(), Tool::select);
    EXPECT_FALSE(in->selection().has_value());
    EXPECT_FALSE(w->isInspectorCollapsed());

    // Any tool but select clears the selection; select keeps it.
    in->load(Selection::annot(0, Json::object()));
    w->setTool(Tool::select);
    EXPECT_TRUE(in->selection().has_value());
    w->setTool(Tool::note);
    EXPECT_FALSE(in->selection().has_value());

    // Leaving the Pages mode shows the lowest selected organiser page, in index order.
    view->goToPage(6);
    std::vector<int> picked{4, 2};
    w->organizerSelection = [&] { return picked; };
    w->setMode(Mode::pages);
    w->setMode(Mode::comment);
    ASSERT_TRUE(edtest::waitUntil([&] { return view->currentPageIndex() == 2; }, 2000));
    picked.clear();
    w->setMode(Mode::pages);
    w->setMode(Mode::view);
    edtest::spin(50);
    EXPECT_EQ(view->currentPageIndex(), 2);

    // View menu: display modes with their check marks, zoom.
    perform(w, "displayModePicked:", 3);
    EXPECT_EQ(view->displayMode(), DisplayMode::TwoUpContinuous);
    EXPECT_TRUE(checked(w, "displayModePicked:", 3));
    EXPECT_FALSE(checked(w, "displayModePicked:", 1));
    perform(w, "actualSize:", 0);
    EXPECT_DOUBLE_EQ(view->scaleFactor(), 1.0);
    EXPECT_FALSE(view->autoScales());
    perform(w, "zoomInView:", 0);
    EXPECT_GT(view->scaleFactor(), 1.0);
    perform(w, "zoomFit:", 0);
    EXPECT_TRUE(view->autoScales());
    EXPECT_TRUE(checked(w, "switchMode:", rawValue(Mode::view)));

    // The sidebar pane folds away and comes back.
    bool sidebar = w->isSidebarCollapsed();
    perform(w, "toggleSidebar:", 0);
    EXPECT_NE(w->isSidebarCollapsed(), sidebar);
    perform(w, "toggleSidebar:", 0);
    EXPECT_EQ(w->isSidebarCollapsed(), sidebar);

    // Delete follows the selection alone; actions of parts not built yet stay disabled.
    EXPECT_FALSE(enabled(w, "deleteSelection:", 0));
    in->load(Selection::annot(0, Json::object()));
    EXPECT_TRUE(enabled(w, "deleteSelection:", 0));
    EXPECT_TRUE(enabled(w, "zoomInView:", 0));
    EXPECT_FALSE(enabled(w, "someUnknownAction:", 0));
}

// The page text as an independent reader extracts it, with runs of white space made one space.
QString pdftotextPage(const std::string& file, int page) {
    QProcess p;
    p.start("pdftotext",
            {"-f", QString::number(page + 1), "-l", QString::number(page + 1), QString::fromStdString(file), "-"});
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput()).simplified();
}

TEST_F(WindowTest, EditMenuCopySelectAllAndDeleteWorkOnThePage) {
    fixtures::PdfBuilder b;
    b.addPage({.cropBox = std::nullopt, .content = fixtures::textContent({"first page only"})});
    b.addPage({.cropBox = std::nullopt, .content = fixtures::textContent({"apple one", "two apple"})});
    std::string file = path("edit-menu.pdf");
    b.save(file);
    MainWindowController* w = open(file);
    EditorPDFView* view = w->pdfView();
    view->setFocus();
    view->goToPage(1);

    // Nothing selected: no Copy, no Delete.
    EXPECT_FALSE(enabled(w, "copy:", 0));
    EXPECT_FALSE(enabled(w, "deleteSelection:", 0));

    // Select All takes the whole text of the page shown, Copy puts it on the clipboard.
    ASSERT_TRUE(enabled(w, "selectAll:", 0));
    ASSERT_TRUE(perform(w, "selectAll:", 0));
    const QString selected = view->currentSelection().text;
    EXPECT_EQ(selected.simplified(), pdftotextPage(file, 1));
    ASSERT_TRUE(enabled(w, "copy:", 0));
    QApplication::clipboard()->clear();
    ASSERT_TRUE(perform(w, "copy:", 0));
    EXPECT_EQ(QApplication::clipboard()->text(), selected);
    // The page's context menu offers the same Copy command.
    std::unique_ptr<QMenu> menu(view->contextMenuAt(view->pageRectInView(1).center()));
    ASSERT_FALSE(menu->actions().isEmpty());
    EXPECT_EQ(menu->actions()[0], ActionTable::shared().action("copy:"));

    // With a text field in focus, the same items act on the field instead.
    w->searchField()->setText("needle");
    w->searchField()->setFocus();
    QApplication::setActiveWindow(w);
    ASSERT_TRUE(edtest::waitUntil([&] { return QApplication::focusWidget() == w->searchField(); }, 2000));
    ASSERT_TRUE(perform(w, "selectAll:", 0));
    EXPECT_EQ(w->searchField()->selectedText(), "needle");
    EXPECT_EQ(view->currentSelection().text, selected);
    view->setFocus();

    // Delete sends the deletion of the selected comment and deselects at once.
    bool added = false;
    doc->edit(wire::cmd::annotsAdd,
              {{"page", 1}, {"kind", "rect"}, {"rect", {100, 100, 200, 160}}, {"color", "#FF0000"}, {"author", "T"}},
              "Add Shape", [&](const Json&) { added = true; });
    ASSERT_TRUE(edtest::waitUntil([&] { return added; }, 30000));
    Json annots;
    doc->query(wire::cmd::annotsList, {{"page", 1}},
               [&](const EngineResult& r) { annots = r.ok() ? r.value() : Json(); });
    ASSERT_TRUE(edtest::waitUntil([&] { return !annots.is_null(); }, 30000));
    ASSERT_EQ(annots["annots"].size(), 1u);
    w->inspector()->load(Selection::annot(1, annots["annots"][0]));
    ASSERT_TRUE(enabled(w, "deleteSelection:", 0));
    ASSERT_TRUE(perform(w, "deleteSelection:", 0));
    EXPECT_FALSE(w->inspector()->selection().has_value());
    EXPECT_FALSE(enabled(w, "deleteSelection:", 0));
    ASSERT_TRUE(edtest::waitUntil([&] { return !doc->busy(); }, 30000));
    EXPECT_EQ(doc->undoStack()->undoText(), "Delete Comment");
    QPDF pdf;
    pdf.processFile(doc->current().toStdString().c_str());
    QPDFObjectHandle page = QPDFPageDocumentHelper(pdf).getAllPages().at(1).getObjectHandle();
    QPDFObjectHandle list = page.getKey("/Annots");
    EXPECT_TRUE(!list.isArray() || list.getArrayNItems() == 0);
}

TEST_F(WindowTest, WhileARequestRunsOnlyModesAndTheInspectorToggleStayEnabled) {
    std::string file = path("busy-menu.pdf");
    fixtures::writeTextPdf(file, 2);
    MainWindowController* w = open(file);
    bool done = false;
    doc->edit(wire::cmd::docSetMetadata, {{"metadata", {{"title", "Warm"}}}}, "Warm",
              [&](const Json&) { done = true; });
    ASSERT_TRUE(edtest::waitUntil([&] { return done; }, 10000));
    pid_t engine = Engine::shared().currentPid();
    ::kill(engine, SIGSTOP);
    doc->edit(wire::cmd::docSetMetadata, {{"metadata", {{"title", "Held"}}}}, "Held");
    ASSERT_TRUE(doc->busy());
    for (const char* a : {"switchMode:", "toggleInspector:"}) EXPECT_TRUE(enabled(w, a, 0)) << a;
    for (const char* a : {"zoomInView:", "displayModePicked:", "performFindPanelAction:", "toggleSidebar:"})
        EXPECT_FALSE(enabled(w, a, 0)) << a;
    w->inspector()->load(Selection::annot(0, Json::object()));
    EXPECT_TRUE(enabled(w, "deleteSelection:", 0));
    Engine::shared().stopCurrentJob();
    ASSERT_TRUE(edtest::waitUntil([&] { return !doc->busy(); }, 10000));
}

TEST_F(WindowTest, FrameAndSplitAreSavedAndRestored) {
    std::string file = path("frame.pdf");
    fixtures::writeTextPdf(file, 2);
    MainWindowController* w = open(file);
    w->resize(1100, 700);
    w->toggleSidebar();
    bool sidebarCollapsed = w->isSidebarCollapsed();
    w->close();
    EXPECT_TRUE(QSettings().contains("OrvikMain"));
    EXPECT_TRUE(QSettings().contains("OrvikSplit"));
    doc.reset();
    MainWindowController* again = open(file);
    EXPECT_EQ(again->size(), QSize(1100, 700));
    EXPECT_EQ(again->isSidebarCollapsed(), sidebarCollapsed);
}
