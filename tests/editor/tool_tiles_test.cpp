// The tool palette's tiles as laid out in a real window: whatever the inspector's width and the
// window's height, each tile's title shows whole (every word, each line within the tile's width by
// the font's own metrics) and the tile is tall enough for every line, enabled or not; each hint
// below the palette is tall enough for every line of its text (the inspector scrolls instead); and
// the toolbar's labelled buttons are as wide as their labels.
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QSplitter>
#include <QToolBar>
#include <QToolButton>

#include "fixtures/page_fixtures.h"
#include "inspector/inspector_view.h"
#include "inspector/tools_panel.h"
#include "model/inspector.h"
#include "test_util.h"
#include "window_fixture.h"

using namespace orvik;

namespace {

class ToolTilesTest : public edtest::WindowFixture {
protected:
    void expectEveryLabelFits();
};

}  // namespace

TEST_F(ToolTilesTest, EveryTitleAndHintFitsAtTheInspectorsNarrowestAndWidestInALowWindow) {
    expectEveryLabelFits();
}

// The same under a real X server: its platform picks the desktop's own font for the labels.
TEST_F(ToolTilesTest, UnderXvfbEveryTitleAndHintFitsInTheDesktopsFont) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X server's fonts";
    expectEveryLabelFits();
}

void ToolTilesTest::expectEveryLabelFits() {
    fixtures::writeTextPdf(path("doc.pdf"), 2);
    MainWindowController* w = open(path("doc.pdf"));
    w->show();
    QSplitter* split = w->split();
    ASSERT_EQ(split->count(), 3);
    int twoLines = 0;
    for (QSize window : {QSize(1320, 860), QSize(900, 560)}) {
        w->resize(window);
        for (int inspectorWidth : {250, 290, 330}) {
            QList<int> sizes = split->sizes();
            const int total = sizes[1] + sizes[2];
            sizes[1] = total - inspectorWidth;
            sizes[2] = inspectorWidth;
            split->setSizes(sizes);
            for (Mode m : allModes) {
                SCOPED_TRACE(std::to_string(window.height()) + " high, inspector " + std::to_string(inspectorWidth) +
                             " wide, mode " + std::to_string(rawValue(m)));
                w->setMode(m);
                edtest::spin(30);
                int shown = 0;
                for (ToolTile* t : w->inspectorView()->findChildren<ToolTile*>()) {
                    if (!t->isVisibleTo(w)) continue;
                    ++shown;
                    const QStringList lines = t->titleLines(t->width());
                    twoLines += lines.size() > 1;
                    // Whole: the lines give back the title word for word, each within its room.
                    EXPECT_EQ(lines.join(u' ').toStdString(), t->entry().title.toStdString())
                        << "in a tile " << t->width() << " wide";
                    const QFontMetrics metrics(ToolTile::titleFont());
                    for (const QString& line : lines) {
                        EXPECT_LE(metrics.horizontalAdvance(line), ToolTile::lineRoom(t->width()))
                            << "\"" << line.toStdString() << "\" of " << t->entry().title.toStdString() << " in a tile "
                            << t->width() << " wide";
                    }
                    EXPECT_GE(t->height(), t->heightForWidth(t->width()))
                        << t->entry().title.toStdString() << (t->isEnabled() ? "" : " (disabled)") << " is "
                        << t->width() << " x " << t->height();
                }
                EXPECT_GT(shown, 0);
                // The hints under the palette wrap onto as many lines as they need.
                for (QLabel* l : w->inspectorView()->findChildren<QLabel*>()) {
                    if (!l->isVisibleTo(w) || !l->wordWrap() || l->text().isEmpty()) continue;
                    EXPECT_GE(l->height(), l->heightForWidth(l->width()))
                        << l->text().toStdString() << " is " << l->width() << " x " << l->height();
                }
            }
        }
    }
    EXPECT_GT(twoLines, 0) << "no title needed two lines: the case was not met";

    // The toolbar's buttons that show a label (File and the modes) at the window's narrowest.
    w->resize(w->minimumSizeHint());
    edtest::spin(30);
    int labelled = 0;
    for (QToolButton* b : w->findChild<QToolBar*>()->findChildren<QToolButton*>()) {
        if (!b->isVisibleTo(w) || b->text().isEmpty() || b->toolButtonStyle() == Qt::ToolButtonIconOnly) continue;
        ++labelled;
        EXPECT_GE(b->width(), b->iconSize().width() + b->fontMetrics().horizontalAdvance(b->text()))
            << b->text().toStdString() << " is " << b->width() << " wide";
    }
    EXPECT_GE(labelled, 7);  // File and six modes
}
