// The page organisers (the Pages mode's grid and the sidebar's strip) through a real window, a
// real document and the real engine; results are read back from the version files with pdftotext.
#include "window/organizer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <functional>
#include <mutex>
#include <regex>
#include <set>

#include "alert_recorder.h"
#include "document/pdf_editor_document.h"
#include "fixtures/page_fixtures.h"
#include "fixtures/pdf_builder.h"
#include "inspector/inspector_view.h"
#include "inspector/tools_panel.h"
#include "model/inspector.h"
#include "pdfview/editor_pdf_view.h"
#include "pdfview/thumbnail_service.h"
#include "test_util.h"
#include "window/main_window_controller.h"
#include "window/sidebar.h"
#include "window_fixture.h"
#include "wire/commands.h"

using namespace orvik;

namespace {

// The "Page n" heading of every page of a file, in page order.
std::vector<int> pageOrder(const QString& file) {
    std::vector<int> order;
    static const std::regex heading("Page ([0-9]+)");
    for (const std::string& text : fixtures::pageTexts(file.toStdString())) {
        std::smatch m;
        order.push_back(std::regex_search(text, m, heading) ? std::stoi(m[1]) : 0);
    }
    return order;
}

class OrganizerTest : public edtest::WindowFixture {
protected:
    MainWindowController* openPages(int pages) {
        std::string file = path("doc.pdf");
        fixtures::writeTextPdf(file, pages);
        return open(file);
    }
    // Waits for the document's next version (or a failure alert); true when it came.
    bool waitForGeneration(int generation) {
        return edtest::waitUntil([&] { return doc->generation() >= generation && !doc->busy(); }, 30000);
    }
    // Paints the grid until every page it shows has its thumbnail.
    bool waitForThumbnails(Organizer* o) {
        return edtest::waitUntil([&] {
            o->grid()->viewport()->repaint();
            if (o->grid()->firstPainted < 0) return false;
            for (int p = o->grid()->firstPainted; p <= o->grid()->lastPainted; ++p)
                if (!o->thumbs().isCached(p)) return false;
            return true;
        });
    }
    QPoint centreOf(Organizer* o, int page) {
        return o->grid()->visualRect(o->grid()->model()->index(page, 0)).center();
    }

    edtest::AlertRecorder alerts;
};

}  // namespace

// ---- Layout

TEST(OrganizerLayout, StripItemSizeFollowsTheWidthAndThePageShape) {
    struct Case {
        const char* name;
        int contentWidth;
        QSizeF page;
        QSize expected;
    } cases[] = {
        {"A4 portrait", 200, {595, 842}, {180, 264}},
        {"A4 landscape (rotated)", 200, {842, 595}, {180, 145}},
        {"very tall page capped at twice the width", 200, {100, 2000}, {180, 360}},
        {"narrow sidebar keeps the 60 point floor", 70, {595, 842}, {60, 94}},
        {"unknown page shape reads as 1.3", 200, {}, {180, 244}},
        {"zero-width page reads as 1.3", 200, {0, 500}, {180, 244}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Organizer::stripItemSize(c.contentWidth, c.page), c.expected);
    }
}

TEST_F(OrganizerTest, PagesModeShowsEveryPageAsAThumbnailDrawnOffTheGuiThread) {
    MainWindowController* w = openPages(24);
    ThumbnailService* thumbs = w->thumbnails();
    std::mutex mu;
    std::set<QThread*> threads;
    thumbs->setBeforeRenderForTesting([&](int, int) {
        std::lock_guard lock(mu);
        threads.insert(QThread::currentThread());
    });
    w->setMode(Mode::pages);
    Organizer* o = w->organizer();
    EXPECT_TRUE(o->view()->isVisible());
    EXPECT_FALSE(w->pdfView()->isVisible());
    ASSERT_EQ(o->grid()->model()->rowCount(), 24);
    EXPECT_EQ(o->itemSize(0), QSize(150, 200));
    ASSERT_TRUE(waitForThumbnails(o));
    {
        std::lock_guard lock(mu);
        ASSERT_FALSE(threads.empty());
        EXPECT_EQ(threads.count(QApplication::instance()->thread()), 0u);
    }
    // A Letter page fits the 268 x 340 box by its height.
    QImage first = thumbs->thumbnail(0);
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(first.height(), ThumbnailService::kHeight);
    EXPECT_NEAR(first.width(), 340.0 * 612 / 792, 1.0);
    // The number under each item is the page's.
    EXPECT_EQ(o->grid()->model()->index(23, 0).data().toString(), "24");
    thumbs->setBeforeRenderForTesting(nullptr);
}

// In the Pages grid every page's number sits just under its thumbnail, whether the page is tall
// or wide, and the two sit in the middle of the item: read from the painted grid, the white page
// ends a few pixels above the number's white digits.
TEST_F(OrganizerTest, EachNumberSitsJustUnderItsCentredThumbnailForTallAndWidePages) {
    fixtures::PdfBuilder b;
    const QSizeF sizes[] = {{612, 792}, {842, 595}, {595, 842}, {792, 300}};
    for (QSizeF size : sizes) {
        fixtures::PageSpec page;
        page.width = float(size.width());
        page.height = float(size.height());
        b.addPage(page);
    }
    b.save(path("shapes.pdf"));
    MainWindowController* w = open(path("shapes.pdf"));
    w->setMode(Mode::pages);
    Organizer* o = w->organizer();
    ASSERT_TRUE(waitForThumbnails(o));
    const QImage shot = o->grid()->viewport()->grab().toImage();
    // The page is white; the number's digits are far lighter than the grey around them.
    auto white = [&](int x, int y) { return qGray(shot.pixel(x, y)) > 235; };
    auto light = [&](int x, int y) { return qGray(shot.pixel(x, y)) > 170; };
    for (int page = 0; page < 4; ++page) {
        SCOPED_TRACE(page);
        const QRect item = o->grid()->visualRect(o->grid()->model()->index(page, 0));
        ASSERT_TRUE(shot.rect().contains(item));
        // A row of the page is white across the middle half of the item; the number's row has
        // white digits in the middle but is not white across.
        auto share = [&](int y, const std::function<bool(int, int)>& is) {
            int n = 0, all = 0;
            for (int x = item.left() + item.width() / 4; x < item.right() - item.width() / 4; ++x, ++all) n += is(x, y);
            return double(n) / all;
        };
        int pageTop = -1, pageBottom = -1, numberTop = -1;
        for (int y = item.top(); y <= item.bottom() && numberTop < 0; ++y) {
            if (share(y, white) > 0.9) {
                if (pageTop < 0) pageTop = y;
                pageBottom = y;
            } else if (pageBottom >= 0 && share(y, light) > 0) {
                numberTop = y;
            }
        }
        ASSERT_GE(pageTop, 0) << "no page painted";
        ASSERT_GE(numberTop, 0) << "no number painted";
        const int tall = pageBottom - pageTop + 1;
        EXPECT_EQ(tall > 130, sizes[page].height() > sizes[page].width()) << "page " << tall << " px tall";
        EXPECT_GT(numberTop, pageBottom);
        EXPECT_LE(numberTop - pageBottom, 9) << "page ends at " << pageBottom << ", number starts at " << numberTop;
        // Page and number sit in the middle of the item: a wide page is not pushed to its foot.
        int numberBottom = numberTop;
        for (int y = numberTop; y <= item.bottom(); ++y)
            if (share(y, light) > 0) numberBottom = y;
        const int above = pageTop - item.top(), below = item.bottom() - numberBottom;
        EXPECT_LE(std::abs(above - below), 8) << above << " px above the page, " << below << " below its number";
    }
}

TEST_F(OrganizerTest, NoPageIsDrawnTwiceForOneGenerationAndStaleThumbnailsAreDropped) {
    MainWindowController* w = openPages(80);
    ThumbnailService* thumbs = w->thumbnails();
    // Small budgets: the unpacked images must be dropped and unpacked again, never redrawn.
    thumbs->setBudgets(64ll << 20, 3ll << 20);
    w->setMode(Mode::pages);
    Organizer* o = w->organizer();
    QScrollBar* bar = o->grid()->verticalScrollBar();
    // Down the whole grid and back, twice, painting at every step.
    for (int round = 0; round < 2; ++round) {
        for (int v = 0; v <= bar->maximum(); v += std::max(1, bar->pageStep() / 2)) {
            bar->setValue(v);
            ASSERT_TRUE(waitForThumbnails(o)) << "at " << v;
        }
        bar->setValue(bar->maximum());
        ASSERT_TRUE(waitForThumbnails(o));
        bar->setValue(0);
        ASSERT_TRUE(waitForThumbnails(o));
    }
    EXPECT_LE(thumbs->imageBytes(), 3ll << 20);
    for (int p = 0; p < 80; ++p) EXPECT_EQ(thumbs->renderCount(p), 1) << "page " << p;
}

TEST_F(OrganizerTest, AThumbnailOfAnOlderGenerationIsNeitherCachedNorShown) {
    MainWindowController* w = openPages(6);
    ThumbnailService* thumbs = w->thumbnails();
    // The worker is held inside the first render of the first version until the edit is done.
    std::atomic<bool> releaseOld{false}, releaseNew{false};
    std::atomic<bool> oldHeld{false};
    const int oldGeneration = doc->generation();
    thumbs->setBeforeRenderForTesting([&](int generation, int) {
        if (generation == oldGeneration) {
            oldHeld = true;
            while (!releaseOld) QThread::msleep(2);
        } else {
            while (!releaseNew) QThread::msleep(2);
        }
    });
    w->setMode(Mode::pages);
    Organizer* o = w->organizer();
    ASSERT_TRUE(edtest::waitUntil([&] {
        o->grid()->viewport()->repaint();
        return oldHeld.load();
    }));
    ASSERT_TRUE(editAndWait(wire::cmd::pagesRotate, {{"pages", {0}}, {"angle", 90}}));
    ASSERT_EQ(thumbs->generation(), doc->generation());
    o->grid()->viewport()->repaint();
    releaseOld = true;
    // The old version's picture arrives and is thrown away.
    ASSERT_TRUE(edtest::waitUntil([&] { return thumbs->totalRenders() == 1; }));
    edtest::spin(50);
    for (int p = 0; p < 6; ++p) {
        EXPECT_FALSE(thumbs->isCached(p)) << "page " << p;
        EXPECT_EQ(thumbs->renderCount(p), 0) << "page " << p;
    }
    releaseNew = true;
    ASSERT_TRUE(waitForThumbnails(o));
    // The new version's first page is landscape now, drawn once.
    QImage rotated = thumbs->thumbnail(0);
    ASSERT_FALSE(rotated.isNull());
    EXPECT_GT(rotated.width(), rotated.height());
    for (int p = 0; p < 6; ++p) EXPECT_EQ(thumbs->renderCount(p), 1) << "page " << p;
    thumbs->setBeforeRenderForTesting(nullptr);
}

TEST_F(OrganizerTest, APasswordProtectedDocumentHasItsThumbnails) {
    std::string file = path("locked.pdf");
    fixtures::Encryption enc;
    enc.method = PDF_ENCRYPT_AES_256;
    enc.userPassword = "pw";
    enc.ownerPassword = "owner";
    fixtures::writeTextPdf(file, 5, enc);
    alerts.askAnswers = {QString("pw")};
    MainWindowController* w = open(file);
    w->setMode(Mode::pages);
    ASSERT_TRUE(waitForThumbnails(w->organizer()));
    for (int p = 0; p < 5; ++p) EXPECT_FALSE(w->thumbnails()->thumbnail(p).isNull()) << "page " << p;
}

// ---- Selection

TEST_F(OrganizerTest, ReloadKeepsTheSelectedPagesThatStillExist) {
    MainWindowController* w = openPages(5);
    w->setMode(Mode::pages);
    Organizer* o = w->organizer();
    o->select({3, 4});
    EXPECT_EQ(o->selected(), (std::vector<int>{3, 4}));
    ASSERT_TRUE(editAndWait(wire::cmd::pagesDelete, {{"pages", {4}}}));
    EXPECT_EQ(o->grid()->model()->rowCount(), 4);
    EXPECT_EQ(o->selected(), (std::vector<int>{3}));
    // Pages outside the grid drop out of a selection.
    o->select({-1, 1, 9});
    EXPECT_EQ(o->selected(), (std::vector<int>{1}));
}

TEST_F(OrganizerTest, AChangeKeepsTheGridWhereItWas) {
    // Past the first batch of the grid's layout (200 pages) too, where the place used to be cut
    // back to the end of that batch.
    struct Case {
        int pages, rotated;
    } cases[] = {{60, 30}, {600, 560}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pages);
        std::string file = path(("grid" + std::to_string(c.pages) + ".pdf").c_str());
        fixtures::writeTextPdf(file, c.pages);
        MainWindowController* w = open(file);
        w->setMode(Mode::pages);
        QScrollBar* bar = w->organizer()->grid()->verticalScrollBar();
        // The grid lays its pages out in batches, one per turn of the event loop: wait for the last.
        int seen = -1;
        ASSERT_TRUE(edtest::waitUntil([&] {
            edtest::spin(100);
            bool settled = bar->maximum() > 0 && bar->maximum() == seen;
            seen = bar->maximum();
            return settled;
        }));
        bar->setValue(bar->maximum() * 9 / 10);
        const int where = bar->value();
        ASSERT_TRUE(editAndWait(wire::cmd::pagesRotate, {{"pages", {c.rotated}}, {"angle", 90}}));
        edtest::spin(30);
        EXPECT_EQ(bar->value(), where);

        // Changes made in another mode: the grid is where it was left when the mode comes back.
        w->setMode(Mode::view);
        ASSERT_TRUE(editAndWait(wire::cmd::pagesRotate, {{"pages", {c.rotated}}, {"angle", 90}}));
        w->setMode(Mode::pages);
        edtest::spin(30);
        EXPECT_EQ(bar->value(), where);
    }
}

TEST_F(OrganizerTest, MouseAndKeyboardSelectSeveralPages) {
    MainWindowController* w = openPages(12);
    w->resize(1320, 860);
    w->setMode(Mode::pages);
    Organizer* o = w->organizer();
    QWidget* vp = o->grid()->viewport();
    QTest::mouseClick(vp, Qt::LeftButton, Qt::NoModifier, centreOf(o, 1));
    EXPECT_EQ(o->selected(), (std::vector<int>{1}));
    QTest::mouseClick(vp, Qt::LeftButton, Qt::ControlModifier, centreOf(o, 4));
    EXPECT_EQ(o->selected(), (std::vector<int>{1, 4}));
    QTest::mouseClick(vp, Qt::LeftButton, Qt::ShiftModifier, centreOf(o, 6));
    EXPECT_EQ(o->selected(), (std::vector<int>{1, 4, 5, 6}));  // from the last Ctrl-clicked page
    QTest::mouseClick(vp, Qt::LeftButton, Qt::NoModifier, centreOf(o, 2));
    o->grid()->setFocus();
    QTest::keyClick(o->grid(), Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(o->grid(), Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(o->selected(), (std::vector<int>{2, 3, 4}));
    QTest::keyClick(o->grid(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(o->selected().size(), 12u);
}

TEST_F(OrganizerTest, StripFollowsThePageViewAndMovesItOnlyWhenTheUserPicksOnePage) {
    MainWindowController* w = openPages(30);
    w->sidebar()->setTab(Sidebar::Pages);
    Organizer* strip = w->sidebar()->strip();
    ASSERT_NE(strip, nullptr);
    ASSERT_TRUE(strip->compact());
    EditorPDFView* view = w->pdfView();

    // The page view moves: the strip selects its page.
    view->goToPage(7);
    edtest::spin(30);
    EXPECT_EQ(strip->selected(), (std::vector<int>{7}));

    // Programmatic selection and reload do not move the page view.
    strip->select({20});
    strip->reload();
    edtest::spin(30);
    EXPECT_EQ(view->currentPageIndex(), 7);

    // The user picks one page: the view goes there; a second page with Ctrl leaves it.
    strip->grid()->scrollTo(strip->grid()->model()->index(12, 0));
    QTest::mouseClick(strip->grid()->viewport(), Qt::LeftButton, Qt::NoModifier, centreOf(strip, 12));
    EXPECT_EQ(view->currentPageIndex(), 12);
    strip->grid()->scrollTo(strip->grid()->model()->index(13, 0));
    QTest::mouseClick(strip->grid()->viewport(), Qt::LeftButton, Qt::ControlModifier, centreOf(strip, 13));
    EXPECT_EQ(strip->selected(), (std::vector<int>{12, 13}));
    EXPECT_EQ(view->currentPageIndex(), 12);
    // With two pages selected, paging in the view keeps the strip's selection.
    view->goToPage(25);
    edtest::spin(30);
    EXPECT_EQ(strip->selected(), (std::vector<int>{12, 13}));
}

TEST_F(OrganizerTest, DoubleClickShowsThatPageInTheViewMode) {
    MainWindowController* w = openPages(20);
    w->setMode(Mode::pages);
    Organizer* o = w->organizer();
    o->select({0, 1, 2});
    QTest::mouseDClick(o->grid()->viewport(), Qt::LeftButton, Qt::NoModifier, centreOf(o, 9));
    EXPECT_EQ(w->inspector()->mode(), Mode::view);
    edtest::spin(50);  // the step that shows the lowest selected page runs on the next turn
    EXPECT_EQ(w->pdfView()->currentPageIndex(), 9);
}

TEST_F(OrganizerTest, RightClickPicksThePagesOfTheMenu) {
    MainWindowController* w = openPages(6);
    w->setMode(Mode::pages);
    Organizer* o = w->organizer();
    std::vector<std::vector<int>> asked;
    o->grid()->menuFor = [&](const std::vector<int>& pages) {
        asked.push_back(pages);
        return new QMenu;
    };
    struct Case {
        const char* name;
        std::vector<int> selectedBefore;
        int under;                   // -1: empty space
        std::vector<int> menuPages;  // empty: no menu
    } cases[] = {
        {"unselected page: only it", {1, 2}, 4, {4}},
        {"one of three selected pages: all three", {1, 2, 5}, 2, {1, 2, 5}},
        {"empty space with a selection: the selection", {0, 3}, -1, {0, 3}},
        {"empty space with nothing selected: no menu", {}, -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        o->select(c.selectedBefore);
        asked.clear();
        QPoint at = c.under >= 0 ? centreOf(o, c.under)
                                 : QPoint(o->grid()->viewport()->width() - 3, o->grid()->viewport()->height() - 3);
        std::unique_ptr<QMenu> menu(o->grid()->menuAt(at));
        EXPECT_EQ(menu != nullptr, !c.menuPages.empty());
        if (!c.menuPages.empty()) {
            ASSERT_EQ(asked.size(), 1u);
            EXPECT_EQ(asked[0], c.menuPages);
            EXPECT_EQ(o->selected(), c.menuPages);
        }
    }
}

TEST_F(OrganizerTest, ActionsWorkOnTheSelectionOrAfterIt) {
    struct Case {
        const char* name;
        std::vector<int> selected;
        void (Organizer::*action)();
        std::vector<int> order;  // "Page n" headings afterwards (0: a blank page); empty: nothing sent
        const char* says;        // the message shown, if any
    } cases[] = {
        {"insert blank with nothing selected appends", {}, &Organizer::insertBlank, {1, 2, 3, 4, 5, 6, 0}, ""},
        {"insert blank after the last selected page", {1, 4}, &Organizer::insertBlank, {1, 2, 3, 4, 5, 0, 6}, ""},
        {"duplicate the selection", {2}, &Organizer::duplicate, {1, 2, 3, 3, 4, 5, 6}, ""},
        {"rotate left with nothing selected", {}, &Organizer::rotateLeft, {}, "Select one or more pages first"},
        {"delete with nothing selected", {}, &Organizer::deletePages, {}, "Select one or more pages first"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindowController* w = openPages(6);
        w->setMode(Mode::pages);
        Organizer* o = w->organizer();
        o->select(c.selected);
        alerts.shown.clear();
        const int generation = doc->generation();
        (o->*c.action)();
        if (c.order.empty()) {
            edtest::spin(50);
            EXPECT_EQ(doc->generation(), generation);
            ASSERT_EQ(alerts.shown.size(), 1u);
            EXPECT_EQ(alerts.shown[0].title, "No pages selected");
            EXPECT_EQ(alerts.shown[0].message, "Select one or more pages first (Ctrl-click to pick several).");
        } else {
            ASSERT_TRUE(waitForGeneration(generation + 1));
            EXPECT_TRUE(alerts.shown.empty());
            EXPECT_EQ(pageOrder(doc->current()), c.order);
        }
    }
}

TEST_F(OrganizerTest, TheToolsFindEveryActionByName) {
    MainWindowController* w = openPages(2);
    const char* names[] = {"insertBlank", "insertFile", "replace",   "rotateLeft",  "rotateRight", "crop",
                           "extract",     "split",      "duplicate", "deletePages", "trimMargins", "saveImages"};
    for (const char* name : names)
        EXPECT_GE(w->organizer()->metaObject()->indexOfMethod((std::string(name) + "()").c_str()), 0) << name;
}

TEST_F(OrganizerTest, ThePagesToolsRunTheOrganisersActions) {
    MainWindowController* w = openPages(3);
    w->setMode(Mode::pages);
    w->organizer()->select({0});
    ToolTile* blank = w->inspectorView()->tools()->tile("Blank Page", false);
    ASSERT_NE(blank, nullptr);
    ASSERT_TRUE(blank->isEnabled());
    const int generation = doc->generation();
    QTest::mouseClick(blank, Qt::LeftButton);
    ASSERT_TRUE(waitForGeneration(generation + 1));
    EXPECT_EQ(pageOrder(doc->current()), (std::vector<int>{1, 0, 2, 3}));
}

TEST_F(OrganizerTest, TheContextMenuIsThePageMenu) {
    MainWindowController* w = openPages(6);
    w->setMode(Mode::pages);
    Organizer* o = w->organizer();
    o->select({});
    std::unique_ptr<QMenu> one(o->grid()->menuAt(centreOf(o, 4)));
    ASSERT_TRUE(one);
    EXPECT_EQ(one->actions().front()->text(), "Page 5");
    o->select({0, 1, 2});
    std::unique_ptr<QMenu> three(o->grid()->menuAt(centreOf(o, 1)));
    ASSERT_TRUE(three);
    EXPECT_EQ(three->actions().front()->text(), "3 Pages");
}

// ---- Dragging and dropping

TEST_F(OrganizerTest, DropIndexAndSourceRules) {
    MainWindowController* w = openPages(9);
    w->resize(1320, 860);
    w->setMode(Mode::pages);
    Organizer* o = w->organizer();
    PageGrid* g = o->grid();
    auto rect = [&](int i) { return g->visualRect(g->model()->index(i, 0)); };
    ASSERT_EQ(rect(2).top(), rect(3).top()) << "items 2 and 3 share a row";
    struct Case {
        const char* name;
        QPoint at;
        int expected;
    } cases[] = {
        {"onto item 5: before it", rect(5).center(), 5},
        {"gap between 2 and 3", QPoint((rect(2).right() + rect(3).left()) / 2, rect(2).center().y()), 3},
        {"left of the first item", QPoint(1, rect(0).center().y()), 0},
        {"past the last item", QPoint(g->viewport()->width() - 2, g->viewport()->height() - 2), 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(g->dropIndexAt(c.at), c.expected);
    }

    w->sidebar()->setTab(Sidebar::Pages);
    PageGrid* strip = w->sidebar()->strip()->grid();
    o->select({1});
    w->sidebar()->strip()->select({2});
    std::unique_ptr<QMimeData> own(g->mimeForDrag()), fromStrip(strip->mimeForDrag());
    ASSERT_TRUE(own && fromStrip);
    QMimeData files, text;
    files.setUrls({QUrl::fromLocalFile(QString::fromStdString(path("other.pdf")))});
    text.setText("Page 2");
    EXPECT_EQ(g->dropActionFor(own.get(), g), Qt::MoveAction);
    EXPECT_EQ(g->dropActionFor(fromStrip.get(), strip), Qt::IgnoreAction);
    EXPECT_EQ(strip->dropActionFor(own.get(), g), Qt::IgnoreAction);
    EXPECT_EQ(g->dropActionFor(&files, nullptr), Qt::CopyAction);
    EXPECT_EQ(g->dropActionFor(&text, nullptr), Qt::IgnoreAction);
    const int generation = doc->generation();
    EXPECT_FALSE(g->drop(fromStrip.get(), strip, rect(0).center()));
    edtest::spin(30);
    EXPECT_EQ(doc->generation(), generation);
}

TEST_F(OrganizerTest, DraggingPagesMovesThemInOneUndoableStep) {
    struct Case {
        const char* name;
        std::vector<int> dragged;
        int dropOnto;  // item index, or the page count for "after the last"
        std::vector<int> order;
        std::vector<int> selectedAfter;
    } cases[] = {
        {"page 3 before page 1", {2}, 0, {3, 1, 2}, {0}},
        {"pages 1 and 2 to the end", {0, 1}, 3, {3, 1, 2}, {1, 2}},
        {"page 1 onto page 3", {0}, 2, {2, 1, 3}, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindowController* w = openPages(3);
        w->resize(1320, 860);
        w->setMode(Mode::pages);
        Organizer* o = w->organizer();
        PageGrid* g = o->grid();
        o->select(c.dragged);
        const int steps = doc->undoStack()->count();
        const int generation = doc->generation();
        std::unique_ptr<QMimeData> mime(g->mimeForDrag());
        QPoint at = c.dropOnto < 3 ? g->visualRect(g->model()->index(c.dropOnto, 0)).center()
                                   : QPoint(g->viewport()->width() - 2, g->viewport()->height() - 2);
        ASSERT_TRUE(g->drop(mime.get(), g, at));
        ASSERT_TRUE(waitForGeneration(generation + 1));
        EXPECT_TRUE(alerts.shown.empty());
        EXPECT_EQ(pageOrder(doc->current()), c.order);
        EXPECT_EQ(doc->undoStack()->count(), steps + 1);
        EXPECT_EQ(doc->undoStack()->undoText(), "Move Pages");
        edtest::spin(30);
        EXPECT_EQ(o->selected(), c.selectedAfter);
        ASSERT_TRUE(doc->undo());
        EXPECT_EQ(pageOrder(doc->current()), (std::vector<int>{1, 2, 3}));
    }
}

// A drag as the pointer makes it: press on a selected page, move in steps, release between two
// pages. The events go through the window system's queue, as a real pointer's do, so the grid's
// own drag start and the window system's drag loop both run: the offscreen platform has no drag
// loop, so this runs under Xvfb (its own ctest entry).
TEST_F(OrganizerTest, UnderXvfbAPointerDragInTheGridMovesTheSelectedPage) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X server's drag loop";
    MainWindowController* w = openPages(3);
    w->resize(1320, 860);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    w->setMode(Mode::pages);
    Organizer* o = w->organizer();
    PageGrid* g = o->grid();
    ASSERT_TRUE(g->dragEnabled());
    ASSERT_TRUE(g->acceptDrops());
    o->select({2});
    edtest::spin(30);
    const int generation = doc->generation();
    QWindow* win = w->windowHandle();
    auto inWindow = [&](QPoint inViewport) { return g->viewport()->mapTo(w, inViewport); };
    const QPoint from = inWindow(g->visualRect(g->model()->index(2, 0)).center());
    const QRect first = g->visualRect(g->model()->index(0, 0));
    const QPoint to = inWindow(QPoint(first.left() + 2, first.center().y()));
    // The drag loop starts inside a move's handling and runs its own event loop: each step is a
    // timer of its own, since a timer whose handler is still running does not fire again inside it.
    const int steps = 12;
    std::function<void(int)> stepTo = [&](int step) {
        if (step <= steps) {
            // The next step first: the move that starts the drag returns only when it ends.
            QTimer::singleShot(15, [&, step] { stepTo(step + 1); });
            QTest::mouseMove(win, from + (to - from) * step / steps);
        } else {
            QTest::mouseRelease(win, Qt::LeftButton, Qt::NoModifier, to);
        }
    };
    QTimer::singleShot(15, [&] { stepTo(1); });
    QTest::mousePress(win, Qt::LeftButton, Qt::NoModifier, from);
    ASSERT_TRUE(waitForGeneration(generation + 1));
    EXPECT_TRUE(alerts.shown.empty());
    EXPECT_EQ(pageOrder(doc->current()), (std::vector<int>{3, 1, 2}));
    EXPECT_EQ(doc->undoStack()->undoText(), "Move Pages");
}

// Delete and Backspace in the grid delete the selected pages after asking, as the page menu does;
// with nothing selected they do nothing.
TEST_F(OrganizerTest, DeleteKeysInTheGridDeleteTheSelectedPages) {
    struct Case {
        const char* name;
        Qt::Key key;
        std::vector<int> selected;
        std::vector<int> order;  // empty: nothing sent
    } cases[] = {
        {"Delete on page 2", Qt::Key_Delete, {1}, {1, 3, 4}},
        {"Backspace on pages 1 and 4", Qt::Key_Backspace, {0, 3}, {2, 3}},
        {"Delete with nothing selected", Qt::Key_Delete, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindowController* w = openPages(4);
        w->setMode(Mode::pages);
        PageGrid* g = w->organizer()->grid();
        w->organizer()->select(c.selected);
        alerts.shown.clear();
        alerts.confirmAnswers = {true};
        const int generation = doc->generation();
        QTest::keyClick(g, c.key);
        if (c.order.empty()) {
            edtest::spin(50);
            EXPECT_EQ(doc->generation(), generation);
            EXPECT_TRUE(alerts.shown.empty());
            continue;
        }
        ASSERT_TRUE(waitForGeneration(generation + 1));
        ASSERT_EQ(alerts.shown.size(), 1u);
        EXPECT_EQ(alerts.shown[0].kind, "confirm");
        EXPECT_EQ(pageOrder(doc->current()), c.order);
    }
}

TEST_F(OrganizerTest, DroppedFilesAreInsertedAtTheDropPositionInOrder) {
    MainWindowController* w = openPages(4);
    w->resize(1320, 860);
    w->setMode(Mode::pages);
    PageGrid* g = w->organizer()->grid();
    // Two files whose pages say "Page 11" and "Page 21, 22".
    std::string a = path("a.pdf"), b = path("b.pdf");
    {
        fixtures::PdfBuilder one;
        one.addPage({.cropBox = std::nullopt, .content = fixtures::textContent({"Page 11"})});
        one.save(a);
        fixtures::PdfBuilder two;
        two.addPage({.cropBox = std::nullopt, .content = fixtures::textContent({"Page 21"})});
        two.addPage({.cropBox = std::nullopt, .content = fixtures::textContent({"Page 22"})});
        two.save(b);
    }
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(a)), QUrl::fromLocalFile(QString::fromStdString(b))});
    QRect r2 = g->visualRect(g->model()->index(1, 0)), r3 = g->visualRect(g->model()->index(2, 0));
    const int generation = doc->generation();
    ASSERT_TRUE(g->drop(&mime, nullptr, QPoint((r2.right() + r3.left()) / 2, r2.center().y())));
    ASSERT_TRUE(waitForGeneration(generation + 2));
    edtest::spin(50);
    EXPECT_TRUE(alerts.shown.empty());
    EXPECT_EQ(pageOrder(doc->current()), (std::vector<int>{1, 2, 11, 21, 22, 3, 4}));
    EXPECT_EQ(doc->undoStack()->count(), 2);
    EXPECT_EQ(w->organizer()->selected(), (std::vector<int>{3, 4}));
    // The user's dropped files are untouched.
    EXPECT_EQ(pageOrder(QString::fromStdString(b)), (std::vector<int>{21, 22}));
}

TEST_F(OrganizerTest, BadDropsSayWhyAndChangeNothing) {
    MainWindowController* w = openPages(3);
    w->resize(1320, 860);
    w->setMode(Mode::pages);
    PageGrid* g = w->organizer()->grid();
    std::string good = path("good.pdf"), locked = path("locked.pdf"), damaged = path("damaged.pdf"),
                unreadable = path("unreadable.pdf"), folder = path("folder");
    fixtures::writeTextPdf(good, 1);
    fixtures::Encryption enc;
    enc.method = PDF_ENCRYPT_AES_256;
    enc.userPassword = "secret";
    enc.ownerPassword = "owner";
    fixtures::writeTextPdf(locked, 1, enc);
    fixtures::writeFile(damaged, "%PDF-1.7\nthis is not a PDF body\n");
    fixtures::writeTextPdf(unreadable, 1);
    ::chmod(unreadable.c_str(), 0);
    const bool canReadAnyway = ::access(unreadable.c_str(), R_OK) == 0;  // root reads everything
    QDir().mkpath(QString::fromStdString(folder));
    const std::string before = fixtures::sha256File(doc->current().toStdString());
    const int generation = doc->generation();

    struct Case {
        const char* name;
        std::vector<std::string> files;
        const char* says;
    } cases[] = {
        {"a folder", {folder}, "is a folder"},
        {"a password-protected PDF", {locked}, "protected by a password"},
        {"a damaged PDF", {damaged}, "damaged"},
        {"a missing file", {path("gone.pdf")}, "could not be found"},
        {"a good file with a folder", {good, folder}, "is a folder"},
        {"an unreadable file", {unreadable}, "cannot be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.says) == "cannot be read" && canReadAnyway) continue;
        alerts.shown.clear();
        QMimeData mime;
        QList<QUrl> urls;
        for (const std::string& f : c.files) urls << QUrl::fromLocalFile(QString::fromStdString(f));
        mime.setUrls(urls);
        ASSERT_TRUE(g->drop(&mime, nullptr, g->visualRect(g->model()->index(1, 0)).center()));
        edtest::spin(50);
        ASSERT_EQ(alerts.shown.size(), 1u);
        EXPECT_EQ(alerts.shown[0].kind, "error");
        EXPECT_TRUE(alerts.shown[0].message.contains(QString::fromLatin1(c.says)))
            << alerts.shown[0].message.toStdString();
        EXPECT_FALSE(doc->busy());
        EXPECT_EQ(doc->generation(), generation);
    }
    EXPECT_EQ(fixtures::sha256File(doc->current().toStdString()), before);
    ::chmod(unreadable.c_str(), 0600);
}
