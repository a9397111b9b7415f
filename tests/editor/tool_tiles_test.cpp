// The tool palette's tiles as laid out in a real window: whatever the inspector's width and the
// window's height, each tile is tall enough for every line of its title, enabled or not, and each
// hint below the palette for every line of its text (the inspector scrolls instead).
#include <QApplication>
#include <QLabel>
#include <QSplitter>

#include "fixtures/page_fixtures.h"
#include "inspector/inspector_view.h"
#include "inspector/tools_panel.h"
#include "model/inspector.h"
#include "test_util.h"
#include "window_fixture.h"

using namespace orvik;

namespace {

class ToolTilesTest : public edtest::WindowFixture {};

}  // namespace

TEST_F(ToolTilesTest, EveryTitleAndHintFitsAtTheInspectorsNarrowestAndWidestInALowWindow) {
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
                    twoLines += t->titleLines(t->width()).size() > 1;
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
}
