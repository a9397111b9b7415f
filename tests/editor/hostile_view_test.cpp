// The window on files made to hurt a reader (the fixtures the engine's hostile, deep and
// lying-size tests use), with the real engine: a page that never finishes drawing, or claims
// gigabytes, is read only as far as the limits allow; the window goes on answering while its pages
// are read; Select All reads a page's text under the same limits; closing the document ends the
// work in progress at once. A page tree that claims more pages than its file holds is refused
// with a sentence that says so.
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "fixtures/hostile_fixtures.h"
#include "window/action_table.h"
#include "window_fixture.h"

using namespace orvik;

namespace {

class HostileViewTest : public edtest::WindowFixture {};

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
        // A timer ticking on the GUI thread: the longest gap between ticks is the longest time the
        // window could not answer.
        qint64 last = clock.elapsed(), worst = 0;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const qint64 now = clock.elapsed();
            worst = std::max(worst, now - last);
            last = now;
        });
        tick.start(10);
        PageRenderer& renderer = w->pdfView()->renderer();
        const bool settled = edtest::waitUntil([&] { return renderer.jobsStarted() > 0 && renderer.idle(); }, 60000);
        EXPECT_TRUE(settled);
        ActionTable::shared().perform("selectAll:", 0, w);
        edtest::spin(50);
        tick.stop();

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
