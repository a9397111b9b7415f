// The page view driven as a user would: real widget, offscreen platform, synthesised input.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPrinter>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>

#include "fixtures/hostile_fixtures.h"
#include "fixtures/pdf_builder.h"
#include "fixtures/view_fixtures.h"
#include "pdfview/editor_pdf_view.h"
#include "pdfview/form_editor.h"
#include "pdfview/page_layout.h"
#include "pdfview/page_renderer.h"
#include "test_util.h"

using orvik::DisplayMode;
using orvik::EditorPDFView;
using orvik::PdfDoc;

namespace {

std::string tempDir() {
    static std::string dir = fixtures::makeTempDir("pdfview");
    return dir;
}

std::shared_ptr<PdfDoc> load(const std::string& path) {
    auto r = PdfDoc::open(QString::fromStdString(path));
    EXPECT_EQ(r.status, PdfDoc::OpenStatus::Ok) << r.message.toStdString();
    return r.doc;
}

struct ShownView {
    std::unique_ptr<EditorPDFView> view = std::make_unique<EditorPDFView>();
    explicit ShownView(std::shared_ptr<PdfDoc> doc, QSize size = {900, 700}) {
        view->resize(size);
        view->setDocument(std::move(doc));
        view->show();
        view->layoutDocumentView();
    }
    QPoint at(int page, QPointF wire) const { return view->pageToView(page, wire).toPoint(); }
};

// A page turned by /Rotate 90 with a crop box away from the origin, with one word at a known place.
std::string rotatedPage() {
    std::string path = tempDir() + "/rotated.pdf";
    if (fixtures::fileExists(path)) return path;
    fixtures::PdfBuilder b;
    b.addPage({.width = 600,
               .height = 800,
               .originX = 0,
               .originY = 0,
               .rotate = 90,
               .cropBox = fz_make_rect(50, 100, 550, 700),
               .content = fixtures::textContent({"Target word"}, 120, 500, 14)});
    b.save(path);
    return path;
}

// pdftotext's box of a word (rotated display space, top-left origin of the crop box).
QRectF popplerBox(const std::string& path, const QString& word) {
    std::string html = fixtures::runCommand("pdftotext -bbox " + fixtures::shellQuote(path) + " -");
    QRegularExpression re(
        QString(R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">%1</word>)re").arg(word));
    auto m = re.match(QString::fromStdString(html));
    if (!m.hasMatch()) return {};
    return QRectF(QPointF(m.captured(1).toDouble(), m.captured(2).toDouble()),
                  QPointF(m.captured(3).toDouble(), m.captured(4).toDouble()));
}

}  // namespace

TEST(EditorPDFView, PageMappingOnARotatedPageWithOffsetCropBox) {
    std::string path = rotatedPage();
    auto doc = load(path);
    ASSERT_TRUE(doc);
    ShownView v(doc);
    for (double scale : {1.0, 1.5, 0.5}) {
        v.view->setScaleFactor(scale);
        QRectF page = v.view->pageRectInView(0);
        EXPECT_NEAR(page.width(), 600 * scale, 1);  // the turned crop box is 600 wide
        EXPECT_NEAR(page.height(), 500 * scale, 1);
        // The crop box's lower-left corner shows at the top-left, its upper-right at the bottom-right.
        QPointF tl = v.view->pageToView(0, QPointF(50, 100)), br = v.view->pageToView(0, QPointF(550, 700));
        EXPECT_NEAR(tl.x(), page.left(), 1e-6);
        EXPECT_NEAR(tl.y(), page.top(), 1e-6);
        EXPECT_NEAR(br.x(), page.right(), 1);
        EXPECT_NEAR(br.y(), page.bottom(), 1);
        for (QPointF wire : {QPointF(120, 500), QPointF(333.25, 222.5), QPointF(549, 101)}) {
            QPointF back = v.view->viewToPage(0, v.view->pageToView(0, wire));
            EXPECT_NEAR(back.x(), wire.x(), 1e-6);
            EXPECT_NEAR(back.y(), wire.y(), 1e-6);
        }
        EXPECT_EQ(v.view->pageAt(v.view->pageToView(0, QPointF(300, 400))), 0);
    }

    // The word's box through the view agrees with an independent reader's box for it.
    auto hits = doc->find("Target");
    ASSERT_EQ(hits.size(), 1u);
    QRectF viewBox = v.view->pageToView(0, hits[0].lines[0].rect);
    QRectF ours = v.view->viewToPage(0, viewBox);
    // pdftotext reports the turned media box, y down; on this page (media box at the origin,
    // /Rotate 90) its x is the wire's y and its y the wire's x.
    QRectF p = popplerBox(path, "Target");
    ASSERT_FALSE(p.isEmpty());
    QRectF theirs(QPointF(p.top(), p.left()), QPointF(p.bottom(), p.right()));
    // Along the text the two readers agree; across it each uses its own font metrics, so the
    // other reader's box lies within ours.
    EXPECT_NEAR(ours.left(), theirs.left(), 1.0);
    EXPECT_NEAR(ours.right(), theirs.right(), 1.0);
    EXPECT_LE(ours.top(), theirs.top() + 1.0);
    EXPECT_GE(ours.bottom(), theirs.bottom() - 1.0);
    EXPECT_LT(ours.height(), 2 * theirs.height());
}

TEST(EditorPDFView, ThreeHundredPagesRenderWhereTheViewIs) {
    std::string path = tempDir() + "/300.pdf";
    fixtures::writeTextPdf(path, 300);
    auto doc = load(path);
    ASSERT_TRUE(doc);
    ShownView v(doc);
    EXPECT_EQ(v.view->currentPageIndex(), 0);
    ASSERT_TRUE(edtest::waitUntil([&] { return v.view->isPageRendered(0); }, 5000));

    v.view->goToPage(149);
    EXPECT_EQ(v.view->currentPageIndex(), 149);
    auto visible = v.view->visiblePages();
    ASSERT_FALSE(visible.empty());
    EXPECT_EQ(visible.front(), 149);
    ASSERT_TRUE(edtest::waitUntil([&] { return v.view->isPageRendered(149); }, 5000));

    // Scrolling by the wheel moves on and the new pages get painted.
    for (int i = 0; i < 10; ++i) QTest::mouseMove(v.view->viewport(), QPoint(400, 300));
    QWheelEvent wheel(QPointF(400, 300), v.view->viewport()->mapToGlobal(QPointF(400, 300)), QPoint(), QPoint(0, -1200),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(v.view->viewport(), &wheel);
    int after = v.view->currentPageIndex();
    EXPECT_GT(after, 149);
    ASSERT_TRUE(edtest::waitUntil([&] { return v.view->isPageRendered(after); }, 5000));

    // Zooming keeps the page and renders it again at the new size.
    double before = v.view->scaleFactor();
    v.view->zoomIn();
    EXPECT_GT(v.view->scaleFactor(), before);
    EXPECT_EQ(v.view->currentPageIndex(), after);
    ASSERT_TRUE(edtest::waitUntil([&] { return v.view->isPageRendered(after); }, 5000));
    v.view->zoomOut();
    EXPECT_DOUBLE_EQ(v.view->scaleFactor(), before);

    v.view->setAutoScales(true);
    EXPECT_NEAR(v.view->pageRectInView(after).width(), v.view->viewport()->width() - 2 * orvik::PageLayout::kMargin,
                v.view->verticalScrollBar()->width() + 2);
}

TEST(EditorPDFView, APageIsPaintedPixelForPixelAtZoomsWhereItsSizeIsNotWhole) {
    // Thin upright strokes, the kind an image squeezed by one column loses.
    std::string path = tempDir() + "/strokes.pdf";
    std::string content = "0 0 0 RG 0.6 w\n";
    for (int x = 10; x < 612; x += 7) content += std::to_string(x) + " 20 m " + std::to_string(x) + " 772 l S\n";
    fixtures::PdfBuilder b;
    b.addPage({.cropBox = std::nullopt, .content = content});
    b.save(path);
    ShownView v(load(path));
    // The page, 612 points wide, is 367.2, 673.2 and 774 pixels wide at these zooms.
    for (double scale : {0.6, 1.1, 774.0 / 612}) {
        SCOPED_TRACE(scale);
        v.view->setScaleFactor(scale);
        v.view->goToPage(0);
        ASSERT_TRUE(edtest::waitUntil([&] { return v.view->isPageRendered(0); }, 5000));
        const int milli = int(std::lround(scale * v.view->devicePixelRatioF() * 1000));
        QImage rendered = v.view->renderer().image({v.view->document()->serial(), 0, 0, milli});
        ASSERT_FALSE(rendered.isNull());
        const QRect page = v.view->pageRectInView(0).toRect();
        EXPECT_EQ(rendered.size(), page.size());
        const QRect shown = page.intersected(v.view->viewport()->rect());
        QImage onScreen = v.view->viewport()->grab(shown).toImage().convertToFormat(rendered.format());
        EXPECT_TRUE(onScreen == rendered.copy(shown.translated(-page.topLeft())));
    }
}

TEST(EditorPDFView, NonContinuousModesShowOnePageOrPairAtATime) {
    std::string path = tempDir() + "/7.pdf";
    fixtures::writeTextPdf(path, 7);
    ShownView v(load(path));
    v.view->setDisplayMode(DisplayMode::SinglePage);
    v.view->goToPage(3);
    EXPECT_EQ(v.view->visiblePages(), std::vector<int>{3});
    QTest::keyClick(v.view->viewport(), Qt::Key_PageDown);
    EXPECT_EQ(v.view->currentPageIndex(), 4);
    v.view->setDisplayMode(DisplayMode::TwoUp);
    EXPECT_EQ(v.view->visiblePages(), (std::vector<int>{4, 5}));
    v.view->setDisplayMode(DisplayMode::TwoUpContinuous);
    EXPECT_EQ(v.view->currentPageIndex(), 4);
    QRectF left = v.view->pageRectInView(4), right = v.view->pageRectInView(5);
    EXPECT_NEAR(left.top(), right.top(), 0.5);
    EXPECT_LT(left.right(), right.left());
}

// Which pages meet an area, which holds (or is nearest to) a point and which takes up most of an
// area's height are found by a search over the rows. In every display mode, with and without page
// breaks, with pages of mixed sizes and shapes, the answers are those of a look at every page.
TEST(PageLayout, RowSearchesAnswerAsALookAtEveryPage) {
    using orvik::PageLayout;
    std::vector<QSizeF> sizes;
    for (int i = 0; i < 41; ++i)
        sizes.push_back(i % 7 == 3 ? QSizeF(842, 595) : i % 5 == 1 ? QSizeF(300, 420) : QSizeF(612, 792));
    auto everyPageIn = [](const PageLayout& l, const QRectF& area) {
        std::vector<int> out;
        for (size_t i = 0; i < l.rects.size(); ++i)
            if (!l.rects[i].isEmpty() && l.rects[i].intersects(area)) out.push_back(int(i));
        return out;
    };
    auto everyPageAt = [](const PageLayout& l, QPointF p, bool nearest) {
        int best = -1;
        double bestDistance = 1e300;
        for (size_t i = 0; i < l.rects.size(); ++i) {
            const QRectF& r = l.rects[i];
            if (r.isEmpty()) continue;
            if (r.contains(p)) return int(i);
            const double dx = std::max({r.left() - p.x(), 0.0, p.x() - r.right()});
            const double dy = std::max({r.top() - p.y(), 0.0, p.y() - r.bottom()});
            if (nearest && dx * dx + dy * dy < bestDistance) {
                bestDistance = dx * dx + dy * dy;
                best = int(i);
            }
        }
        return best;
    };
    auto everyPageMostShown = [](const PageLayout& l, const QRectF& area) {
        int best = 0;
        double bestHeight = -1;
        for (size_t i = 0; i < l.rects.size(); ++i) {
            const QRectF& r = l.rects[i];
            if (r.isEmpty() || r.top() > area.bottom()) continue;
            const double h = std::min(r.bottom(), area.bottom()) - std::max(r.top(), area.top());
            if (h > bestHeight + 0.5) {
                bestHeight = h;
                best = int(i);
            }
        }
        return best;
    };
    for (DisplayMode mode :
         {DisplayMode::SinglePage, DisplayMode::SinglePageContinuous, DisplayMode::TwoUp, DisplayMode::TwoUpContinuous})
        for (bool breaks : {true, false})
            for (int shown : {0, 17, 40}) {
                SCOPED_TRACE(::testing::Message()
                             << "mode " << int(mode) << ", breaks " << breaks << ", page " << shown);
                const PageLayout l = PageLayout::compute(sizes, 0.5, mode, breaks, 700, shown);
                for (double height : {3.0, 60.0, 650.0})
                    for (double x : {-40.0, 0.0, 210.0})
                        for (double y = -100; y < l.size.height() + 100; y += 23) {
                            const QRectF area(x, y, 700, height);
                            ASSERT_EQ(l.pagesIn(area), everyPageIn(l, area)) << "area at " << x << ", " << y;
                            ASSERT_EQ(l.mostShown(area), everyPageMostShown(l, area)) << "area at " << x << ", " << y;
                        }
                for (double x = -60; x < l.size.width() + 60; x += 37)
                    for (double y = -60; y < l.size.height() + 60; y += 11)
                        for (bool nearest : {false, true}) {
                            const QPointF p(x, y);
                            ASSERT_EQ(l.pageAt(p, nearest), everyPageAt(l, p, nearest))
                                << "point " << x << ", " << y << (nearest ? ", nearest" : "");
                        }
                // The corners and edges of every page, where a point may touch two pages.
                for (const QRectF& r : l.rects)
                    for (QPointF p : {r.topLeft(), r.bottomRight(), r.topRight(), QPointF(r.center().x(), r.bottom())})
                        for (bool nearest : {false, true}) ASSERT_EQ(l.pageAt(p, nearest), everyPageAt(l, p, nearest));
            }
}

TEST(EditorPDFView, DragOverTwoLinesSelectsOneBoxPerLine) {
    fixtures::PdfBuilder b;
    b.addPage({.cropBox = std::nullopt, .content = fixtures::textContent({"first line of text", "second line here"})});
    std::string path = tempDir() + "/drag.pdf";
    b.save(path);
    auto doc = load(path);
    ShownView v(doc);
    auto words = doc->find("line");
    ASSERT_EQ(words.size(), 2u);
    QRectF w1 = words[0].lines[0].rect, w2 = words[1].lines[0].rect;
    int releases = 0;
    QObject::connect(v.view.get(), &EditorPDFView::leftMouseReleased, [&] { ++releases; });
    QPoint from = v.at(0, QPointF(w1.left() + 0.5, w1.center().y()));
    QPoint to = v.at(0, QPointF(w2.right() + 0.5, w2.center().y()));
    QTest::mousePress(v.view->viewport(), Qt::LeftButton, {}, from);
    QTest::mouseMove(v.view->viewport(), (from + to) / 2);
    QTest::mouseMove(v.view->viewport(), to);
    QTest::mouseRelease(v.view->viewport(), Qt::LeftButton, {}, to);
    const auto& sel = v.view->currentSelection();
    ASSERT_EQ(sel.lines.size(), 2u);
    EXPECT_EQ(sel.text, "line of text\nsecond line");
    EXPECT_EQ(releases, 1);
    // Each line's box covers its words: the first starts at "line", the second ends after it.
    EXPECT_NEAR(sel.lines[0].rect.left(), w1.left(), 0.01);
    EXPECT_NEAR(sel.lines[1].rect.right(), w2.right(), 0.01);
    // Ctrl+C copies it; a double click selects one word.
    QTest::keyClick(v.view->viewport(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "line of text\nsecond line");
    QTest::mouseDClick(v.view->viewport(), Qt::LeftButton, {}, v.at(0, w2.center()));
    EXPECT_EQ(v.view->currentSelection().text, "line");
    ASSERT_EQ(v.view->currentSelection().lines.size(), 1u);
    EXPECT_NEAR(v.view->currentSelection().lines[0].rect.left(), w2.left(), 0.01);
    // A click elsewhere on the page clears it.
    QTest::mouseClick(v.view->viewport(), Qt::LeftButton, {}, v.at(0, QPointF(300, 300)));
    EXPECT_TRUE(v.view->currentSelection().isEmpty());
}

TEST(EditorPDFView, TypingIntoFieldsReachesTheDocumentValues) {
    std::string path = tempDir() + "/form.pdf";
    fixtures::writeFormPdf(path);
    auto doc = load(path);
    ShownView v(doc);
    auto* vp = v.view->viewport();

    QTest::mouseClick(vp, Qt::LeftButton, {}, v.at(0, QPointF(100, 610)));
    ASSERT_TRUE(v.view->isEditingForm());
    auto* line = v.view->formEditor()->findChild<QLineEdit*>();
    ASSERT_TRUE(line);
    QTest::keyClicks(line, "Ada Lovelace");
    QTest::keyClick(line, Qt::Key_Return);
    EXPECT_FALSE(v.view->isEditingForm());

    QTest::mouseClick(vp, Qt::LeftButton, {}, v.at(0, QPointF(79, 567)));   // check box
    QTest::mouseClick(vp, Qt::LeftButton, {}, v.at(0, QPointF(107, 527)));  // radio "Blue"
    QTest::mouseClick(vp, Qt::LeftButton, {}, v.at(0, QPointF(100, 490)));  // combo box
    ASSERT_TRUE(v.view->isEditingForm());
    auto* combo = v.view->formEditor()->findChild<QComboBox*>();
    ASSERT_TRUE(combo);
    combo->setCurrentIndex(2);
    emit combo->activated(2);
    QTest::mouseClick(vp, Qt::LeftButton, {}, v.at(0, QPointF(400, 610)));  // read-only: nothing opens
    EXPECT_FALSE(v.view->isEditingForm());

    // A value still in an open editor is written when the view is asked to commit.
    QTest::mouseClick(vp, Qt::LeftButton, {}, v.at(0, QPointF(100, 610)));
    line = v.view->formEditor()->findChild<QLineEdit*>();
    line->setText("Ada King");
    v.view->commitFormEditing();

    EXPECT_EQ(doc->widgetValues(),
              (std::map<std::string, std::string>{
                  {"name", "Ada King"}, {"agree", "true"}, {"color", "Blue"}, {"size", "L"}, {"fixed", "locked"}}));
    // The page is drawn again with the new values.
    ASSERT_TRUE(edtest::waitUntil([&] { return v.view->isPageRendered(0); }, 5000));
}

TEST(EditorPDFView, LinksGoToPagesAndOnlyWebAddressesLeave) {
    std::string path = tempDir() + "/links.pdf";
    fixtures::writeFormPdf(path);
    ShownView v(load(path), {900, 400});
    std::vector<QUrl> opened;
    v.view->openUrl = [&](const QUrl& u) { opened.push_back(u); };
    v.view->goToPage(1);
    ASSERT_EQ(v.view->currentPageIndex(), 1);
    QTest::mouseClick(v.view->viewport(), Qt::LeftButton, {}, v.at(1, QPointF(100, 670)));
    QTest::mouseClick(v.view->viewport(), Qt::LeftButton, {}, v.at(1, QPointF(100, 630)));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl("https://example.org/"));
    QTest::mouseClick(v.view->viewport(), Qt::LeftButton, {}, v.at(1, QPointF(100, 710)));
    EXPECT_EQ(v.view->currentPageIndex(), 0);
    // The destination's top (y 700) is at the top of the view.
    EXPECT_NEAR(v.view->pageToView(0, QPointF(72, 700)).y(), orvik::PageLayout::kGap / 2, 2);
}

TEST(EditorPDFView, ContextMenuAddsThePageMenuOnlyOverAPage) {
    std::string path = tempDir() + "/menu.pdf";
    fixtures::writeTextPdf(path, 2);
    ShownView v(load(path));
    std::vector<int> asked;
    v.view->pageMenu = [&](int page) {
        asked.push_back(page);
        auto* m = new QMenu;
        m->addAction(QString("Page %1").arg(page + 1));
        return m;
    };
    std::unique_ptr<QMenu> outside(v.view->contextMenuAt(QPointF(2, 2)));  // the margin left of the page
    EXPECT_TRUE(outside->actions().isEmpty());
    std::unique_ptr<QMenu> plain(v.view->contextMenuAt(v.at(0, QPointF(300, 300))));
    ASSERT_EQ(plain->actions().size(), 1);  // no leading separator
    EXPECT_EQ(plain->actions()[0]->text(), "Page 1");
    v.view->setCurrentSelection(load(path)->find("quick")[0]);
    std::unique_ptr<QMenu> withCopy(v.view->contextMenuAt(v.at(0, QPointF(300, 300))));
    ASSERT_EQ(withCopy->actions().size(), 3);
    EXPECT_TRUE(withCopy->actions()[1]->isSeparator());
    EXPECT_EQ(asked, (std::vector<int>{0, 0}));
}

TEST(EditorPDFView, ResizingKeepsWhatIsAtTheTopOfTheView) {
    std::string path = tempDir() + "/resize.pdf";
    fixtures::writeTextPdf(path, 30);
    ShownView v(load(path), {300, 200});
    v.view->setAutoScales(true);
    v.view->resize(900, 700);
    QApplication::processEvents();
    EXPECT_EQ(v.view->scrollOrigin().y(), 0);
    EXPECT_NEAR(v.view->pageRectInView(0).top(), orvik::PageLayout::kMargin, 0.5);
    v.view->goToPage(10);
    double top = v.view->pageRectInView(10).top();
    v.view->resize(700, 600);  // narrower: the fitted pages shrink, page 10 stays at the top
    QApplication::processEvents();
    EXPECT_EQ(v.view->currentPageIndex(), 10);
    EXPECT_NEAR(v.view->pageRectInView(10).top(), top, 1);
}

namespace {

// Dark pixels of a page region (PDF points from the top-left) of a file rendered by pdftoppm.
int darkPixels(const std::string& pdf, int page, QRect region) {
    std::string out = tempDir() + "/dark";
    fixtures::runCommand("pdftoppm -r 72 -gray -singlefile -f " + std::to_string(page) + " -l " + std::to_string(page) +
                         " " + fixtures::shellQuote(pdf) + " " + fixtures::shellQuote(out));
    QImage img(QString::fromStdString(out + ".pgm"));
    int n = 0;
    for (int y = region.top(); y <= region.bottom() && y < img.height(); ++y)
        for (int x = region.left(); x <= region.right() && x < img.width(); ++x)
            if (qGray(img.pixel(x, y)) < 128) ++n;
    return n;
}

}  // namespace

TEST(EditorPDFView, PrintingShowsTheValuesTypedIntoFields) {
    std::string path = tempDir() + "/print-form.pdf";
    fixtures::writeFormPdf(path);
    auto doc = load(path);
    ShownView v(doc);
    QTest::mouseClick(v.view->viewport(), Qt::LeftButton, {}, v.at(0, QPointF(100, 610)));
    ASSERT_TRUE(v.view->isEditingForm());
    // Left open on purpose: printing commits it first.
    v.view->formEditor()->findChild<QLineEdit*>()->setText("WWWWWWWWWWWW");

    std::string printed = tempDir() + "/printed.pdf";
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(printed));
    printer.setPageSize(QPageSize(QPageSize::Letter));
    printer.setFullPage(true);
    printer.setPageMargins(QMarginsF(0, 0, 0, 0));
    v.view->print(printer);
    EXPECT_FALSE(v.view->isEditingForm());

    std::string info = fixtures::runCommand("pdfinfo " + fixtures::shellQuote(printed));
    EXPECT_NE(info.find("Pages:           2"), std::string::npos) << info;
    QRect field(74, 792 - 618, 220, 16);  // inside the "name" field
    EXPECT_EQ(darkPixels(path, 1, field), 0);
    EXPECT_GT(darkPixels(printed, 1, field), 100);
}

TEST(PageRenderer, KeepsWithinItsBudgetDroppingFarPagesFirst) {
    std::string path = tempDir() + "/budget.pdf";
    fixtures::writeTextPdf(path, 12);
    auto doc = load(path);
    orvik::PageRenderer renderer;
    const int milli = 500;  // 306 x 396 pixels a page
    auto present = [&] {
        std::vector<int> pages;
        for (int p = 0; p < 12; ++p)
            if (!renderer.image({doc->serial(), p, 0, milli}).isNull()) pages.push_back(p);
        return pages;
    };
    auto settle = [&] {
        renderer.waitForIdle();
        edtest::spin(50);  // the finished images reach the cache through the event loop
    };
    renderer.setWanted(doc->serial(), 0, 11);
    renderer.request(doc, {doc->serial(), 0, 0, milli});
    settle();
    const qint64 pageBytes = renderer.bytes();
    ASSERT_GT(pageBytes, 300 * 390 * 3);
    renderer.setBudget(4 * pageBytes);
    for (int page = 1; page < 12; ++page) renderer.request(doc, {doc->serial(), page, 0, milli});
    settle();
    std::vector<int> survivors = present();
    ASSERT_EQ(survivors.size(), 4u);
    EXPECT_LE(renderer.bytes(), 4 * pageBytes);

    // The view moves to the top: the two survivors farthest from there make room.
    renderer.setWanted(doc->serial(), 0, 1);
    std::vector<int> expected{0, 1};
    for (int p : survivors)
        if (p > 1) expected.push_back(p);
    expected.resize(4);  // the farthest two are gone
    for (int page : {0, 1}) renderer.request(doc, {doc->serial(), page, 0, milli});
    settle();
    EXPECT_EQ(present(), expected);
    EXPECT_LE(renderer.bytes(), 4 * pageBytes);

    // A page outside the wanted range is not rendered when its turn comes.
    renderer.request(doc, {doc->serial(), 6, 0, 1000});
    settle();
    EXPECT_TRUE(renderer.image({doc->serial(), 6, 0, 1000}).isNull());
}

namespace {

// Three 1200 x 1600 point pages, each grey all over with a line of large text near its top.
std::string largePages() {
    std::string path = tempDir() + "/large.pdf";
    if (fixtures::fileExists(path)) return path;
    fixtures::PdfBuilder b;
    for (int i = 1; i <= 3; ++i)
        b.addPage({.width = 1200,
                   .height = 1600,
                   .cropBox = std::nullopt,
                   .content = "0.75 g 0 0 1200 1600 re f\n0 g\n" +
                              fixtures::textContent({"Large page " + std::to_string(i)}, 72, 1500, 48)});
    b.save(path);
    return path;
}

// Pixels whose colour differs by more than a trace between two images of one size.
int differingPixels(const QImage& a, const QImage& b) {
    QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    int n = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int col = 0; col < x.width(); ++col) {
            QRgb p = x.pixel(col, row), q = y.pixel(col, row);
            if (std::abs(qRed(p) - qRed(q)) > 24 || std::abs(qGreen(p) - qGreen(q)) > 24 ||
                std::abs(qBlue(p) - qBlue(q)) > 24)
                ++n;
        }
    return n;
}

}  // namespace

TEST(PageRenderer, TilesOfALargePageMatchItsWholeRenderingAndWhatTheViewAsksForStays) {
    auto doc = load(largePages());
    ASSERT_TRUE(doc);
    orvik::PageRenderer renderer;
    const quint64 serial = doc->serial();
    const int milli = 2000;  // 2400 x 3200 pixels: too large to draw in one piece
    const QSize pixels = orvik::PageRenderer::pagePixels(doc->geometry(0).size, milli);
    ASSERT_EQ(pixels, QSize(2400, 3200));
    ASSERT_FALSE(orvik::PageRenderer::drawnWhole(pixels));
    std::set<orvik::RenderKey> tiles;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 3; ++x) tiles.insert({serial, 0, 0, milli, x, y});
    renderer.setWanted(serial, 0, 0, tiles);
    for (const auto& key : tiles) renderer.request(doc, key);
    auto settle = [&] {
        renderer.waitForIdle();
        edtest::spin(50);
    };
    settle();

    QImage whole = doc->record(0)->render(milli / 1000.0);
    ASSERT_EQ(whole.size(), pixels);
    for (const auto& key : tiles) {
        SCOPED_TRACE(testing::Message() << "tile " << key.tileX << ", " << key.tileY);
        QImage tile = renderer.image(key);
        ASSERT_FALSE(tile.isNull());
        QRect place = orvik::PageRenderer::tileRect(pixels, key.tileX, key.tileY);
        EXPECT_EQ(tile.size(), place.size());
        EXPECT_LE(differingPixels(tile, whole.copy(place)), place.width() * place.height() / 1000);
    }
    // The last column and row are what is left of the page.
    EXPECT_EQ(orvik::PageRenderer::tileRect(pixels, 2, 3), QRect(2048, 3072, 352, 128));

    // A tile nobody asked for is skipped when its turn comes.
    orvik::RenderKey stray{serial, 0, 0, 3000, 1, 1};
    renderer.request(doc, stray);
    settle();
    EXPECT_TRUE(renderer.image(stray).isNull());

    // However small the budget, what the view asked for stays; other images make room.
    renderer.setBudget(1);
    orvik::RenderKey preview{serial, 0, 0, orvik::PageRenderer::previewMilli(doc->geometry(0).size)};
    renderer.request(doc, preview);
    settle();
    EXPECT_FALSE(renderer.image(preview).isNull());  // the image just made is kept for its paint
    for (const auto& key : tiles) EXPECT_FALSE(renderer.image(key).isNull());
    renderer.setWanted(serial, 0, 0, {preview});
    renderer.request(doc, {serial, 0, 0, 500});
    settle();
    EXPECT_FALSE(renderer.image(preview).isNull());
    for (const auto& key : tiles) EXPECT_TRUE(renderer.image(key).isNull());
}

TEST(EditorPDFView, MaximumZoomOnALargePageSettlesOnTilesWithinTheBudget) {
    auto doc = load(largePages());
    ASSERT_TRUE(doc);
    ShownView v(doc);
    orvik::PageRenderer& renderer = v.view->renderer();
    const qint64 budget = 64ll << 20;
    renderer.setBudget(budget);
    v.view->setScaleFactor(1.0);
    // To the maximum step by step without waiting for the pages, as repeated Ctrl++ does, then on
    // down the page.
    while (v.view->scaleFactor() < EditorPDFView::kMaxScale) {
        v.view->zoomIn();
        edtest::spin(10);
    }
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(v.view->viewport(), Qt::Key_PageDown);
        edtest::spin(10);
    }
    auto drawn = [&] {
        for (int page : v.view->visiblePages())
            if (!v.view->isPageRendered(page)) return false;
        return true;
    };
    ASSERT_TRUE(edtest::waitUntil(drawn, 30000));
    v.view->waitForRendering();
    edtest::spin(50);

    // Settled: painting again asks for nothing and shows the same picture.
    const int jobs = renderer.jobsStarted();
    const QImage shown = v.view->viewport()->grab().toImage();
    for (int i = 0; i < 5; ++i) {
        v.view->viewport()->repaint();
        edtest::spin(10);
    }
    EXPECT_EQ(renderer.jobsStarted(), jobs);
    EXPECT_TRUE(renderer.idle());
    EXPECT_EQ(v.view->viewport()->grab().toImage(), shown);

    // Within the budget, and in tiles: a whole page at this zoom would be 9600 x 12800 pixels.
    EXPECT_LE(renderer.bytes(), budget);
    EXPECT_LE(renderer.largestImagePixels(), qint64(orvik::PageRenderer::kWholeEdge) * orvik::PageRenderer::kWholeEdge);

    // What shows is the page's grey, not a blank page waiting for its pixels.
    int grey = 0;
    for (int y = 0; y < shown.height(); y += 10)
        for (int x = 0; x < shown.width(); x += 10)
            if (std::abs(qGray(shown.pixel(x, y)) - 191) < 8) ++grey;
    EXPECT_GT(grey, (shown.width() / 10) * (shown.height() / 10) / 2);
}

// A long document is shown before its later pages' sizes are read: they take the first page's size
// until a worker has read them, and the pages move into place when any differs. Past the pages read
// at once (the first thousand), a document of one size lays out once; one whose last pages lie on
// their side lays out again when their sizes are known.
TEST(EditorPDFView, ALongDocumentShowsAtOnceAndItsLaterPagesTakeTheirOwnSizeWhenRead) {
    struct Case {
        const char* name;
        int landscapeFrom;  // pages from here on are 792 x 612
        int relayouts;      // calls made once every size is known
    };
    const Case cases[] = {{"one size", 1600, 0}, {"landscape tail", 1500, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = tempDir() + "/long-" + std::to_string(c.landscapeFrom) + ".pdf";
        fixtures::PdfBuilder b;
        for (int i = 0; i < 1600; ++i) {
            const bool side = i >= c.landscapeFrom;
            b.addPage({.width = side ? 792.f : 612.f,
                       .height = side ? 612.f : 792.f,
                       .cropBox = std::nullopt,
                       .content = {}});
        }
        b.save(path);
        auto doc = load(path);
        ASSERT_TRUE(doc);
        int calls = 0;
        QObject context;
        doc->whenPageSizesDiffer(&context, [&] { ++calls; });
        ShownView v(doc);
        ASSERT_TRUE(edtest::waitUntil([&] { return doc->pageSizesKnown(); }, 10000));
        edtest::spin(50);
        EXPECT_EQ(calls, c.relayouts);
        for (int page : {0, 999, 1200, 1599}) {
            const QSizeF s = doc->pageSize(page);
            EXPECT_EQ(s, doc->geometry(page).size) << page;
            const QRectF r = v.view->pageRectInView(page);
            EXPECT_NEAR(r.width() / r.height(), s.width() / s.height(), 0.01) << page;
        }
        v.view->goToPage(1599);
        EXPECT_EQ(v.view->currentPageIndex(), 1599);
        ASSERT_TRUE(edtest::waitUntil([&] { return v.view->isPageRendered(1599); }, 10000));
    }
}

// 300,000 pages (one page object listed that many times): the view shows and scrolls to the last
// page while the sizes are still being read.
TEST(EditorPDFView, ThreeHundredThousandPagesScrollToTheLast) {
    const std::string path = tempDir() + "/shared-pages.pdf";
    fixtures::writeHostilePdf(fixtures::Hostile::SharedPages, path);
    auto doc = load(path);
    ASSERT_TRUE(doc);
    ShownView v(doc);
    ASSERT_EQ(doc->pageCount(), 300000);
    v.view->goToPage(299999);
    EXPECT_EQ(v.view->currentPageIndex(), 299999);
    ASSERT_TRUE(edtest::waitUntil([&] { return v.view->isPageRendered(299999); }, 20000));
    ASSERT_TRUE(edtest::waitUntil([&] { return doc->pageSizesKnown(); }, 20000));
}
