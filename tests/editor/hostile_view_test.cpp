// The window on files made to hurt a reader (the fixtures the engine's hostile, deep and
// lying-size tests use), with the real engine: a page that never finishes drawing, or claims
// gigabytes, is read only as far as the limits allow; the window goes on answering while its pages
// are read; Select All reads a page's text under the same limits; closing the document ends the
// work in progress at once. A page tree that claims more pages than its file holds is refused
// with a sentence that says so.
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "fixtures/hostile_fixtures.h"
#include "window/action_table.h"
#include "window_fixture.h"

using namespace orvik;

namespace {

class HostileViewTest : public edtest::WindowFixture {};

// A timer ticking on the GUI thread: the longest gap between ticks is the longest time the window
// could not answer.
class WindowWatch {
public:
    WindowWatch() {
        clock_.start();
        QObject::connect(&tick_, &QTimer::timeout, [this] {
            const qint64 now = clock_.elapsed();
            worst_ = std::max(worst_, now - last_);
            last_ = now;
        });
        tick_.start(10);
    }
    qint64 longestWait() const { return worst_; }

private:
    QElapsedTimer clock_;
    QTimer tick_;
    qint64 last_ = 0, worst_ = 0;
};

TEST_F(HostileViewTest, EachFileShowsWhatItCanWhileTheWindowAnswersAndClosesAtOnce) {
    // A reading holds the document for 3 s at most, and the window may wait behind each reading
    // in turn that reached a limit (all pages in view of a file whose font is a bomb), or one that
    // did not; twice that leaves room for a loaded machine.
    constexpr qint64 kReadingMs = 3000;
    constexpr qint64 kMostCloseMs = 2000 * 2;
    for (const fixtures::HostileFile& row : fixtures::hostileAndDeepFiles()) {
        SCOPED_TRACE(row.name);
        const std::string file = path((row.name + ".pdf").c_str());
        row.write(file);
        if (row.refused) {
            doc = std::make_unique<PDFEditorDocument>();
            try {
                doc->read(QString::fromStdString(file));
                ADD_FAILURE() << "opened";
            } catch (const EngineError& e) {
                EXPECT_EQ(e.failure.code, "damaged");
                EXPECT_TRUE(e.failure.message.startsWith("This PDF is damaged: its page tree claims 2147483647 pages"))
                    << e.failure.message.toStdString();
            }
            doc.reset();
            continue;
        }

        QElapsedTimer clock;
        clock.start();
        MainWindowController* w = open(file);
        const qint64 openMs = clock.elapsed();
        w->resize(1000, 800);
        w->show();
        WindowWatch watch;
        PageRenderer& renderer = w->pdfView()->renderer();
        const bool settled = edtest::waitUntil([&] { return renderer.jobsStarted() > 0 && renderer.idle(); }, 60000);
        EXPECT_TRUE(settled);
        ActionTable::shared().perform("selectAll:", 0, w);
        edtest::spin(50);
        const qint64 worst = watch.longestWait();

        // A billion squares are not read to their end: the reading stops at its limit.
        const int cut = doc->pdf()->readingsCut();
        EXPECT_LT(worst, 2 * kReadingMs * (cut + 1));
        if (row.name == "hostile-form-fan-out") {
            EXPECT_GT(cut, 0);
        }

        clock.restart();
        doc.reset();  // the document deletes its window
        const qint64 closeMs = clock.elapsed();
        EXPECT_LT(closeMs, kMostCloseMs);
        std::printf(
            "%-24s opened in %5lld ms, longest wait of the window %5lld ms, closed in %4lld ms, %d readings cut\n",
            row.name.c_str(), (long long)openMs, (long long)worst, (long long)closeMs, cut);
    }
}

}  // namespace

// Four pages that share one font whose program inflates to 4 GiB: every reading of a page spends
// seconds and hundreds of megabytes on the font. The pages are read aside from the window, and
// readings of pages the view no longer asks for end when it moves on, so the window keeps
// answering and the page turned to is read next.
TEST_F(HostileViewTest, FontBombPagesLetTheWindowTurnPagesAndAnswerMenus) {
    // One reading of a page stops at 3 s; the window itself never waits for one.
    constexpr qint64 kReadingMs = 3000;
    const std::string file = path("font-bomb.pdf");
    fixtures::writeHostilePdf(fixtures::Hostile::FlateBomb, file);
    QElapsedTimer clock;
    clock.start();
    MainWindowController* w = open(file);
    w->resize(1000, 800);
    w->show();
    const qint64 openMs = clock.elapsed();
    WindowWatch watch;
    EditorPDFView* view = w->pdfView();
    std::set<int> painted;
    QObject::connect(view, &EditorPDFView::pagePainted, [&](int page) { painted.insert(page); });
    ASSERT_TRUE(edtest::waitUntil([&] { return painted.count(0) > 0; }, 60000));
    const qint64 firstMs = clock.elapsed();

    // The last page, turned to while the first ones are still being read, is shown within about
    // one reading of its own.
    const qint64 turned = clock.elapsed();
    view->goToPage(3);
    ASSERT_TRUE(edtest::waitUntil([&] { return painted.count(3) > 0; }, 60000));
    const qint64 turnMs = clock.elapsed() - turned;
    EXPECT_LT(turnMs, 2 * kReadingMs);

    // The pointer over the page (its links and fields are looked up) and Zoom In from the menu.
    const qint64 asked = clock.elapsed();
    const QPointF centre = view->pageRectInView(3).center();
    QMouseEvent move(QEvent::MouseMove, centre, view->viewport()->mapToGlobal(centre), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(view->viewport(), &move);
    const double scale = view->scaleFactor();
    ActionTable::shared().perform("zoomInView:", 0, w);
    EXPECT_GT(view->scaleFactor(), scale);
    const qint64 answerMs = clock.elapsed() - asked;
    edtest::spin(200);
    const qint64 worst = watch.longestWait();
    EXPECT_LT(worst, kReadingMs);
    EXPECT_LT(answerMs, kReadingMs);
    std::printf(
        "font bomb: window after %lld ms, first page painted after %lld ms, last page %lld ms after the turn, "
        "pointer and zoom %lld ms, longest wait of the window %lld ms, %d readings cut\n",
        (long long)openMs, (long long)firstMs, (long long)turnMs, (long long)answerMs, (long long)worst,
        doc->pdf()->readingsCut());
}
