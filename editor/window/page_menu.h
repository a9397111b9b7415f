// The menu of page operations for one page or a set of pages. The page view's context menu, the
// page organiser's grid and the sidebar's page strip all show it; each entry runs a command of the
// action table (see action_table.cpp, "Pages") for its window and those pages.
#pragma once

#include <QString>
#include <vector>

class QMenu;
class QWidget;

namespace orvik {

class MainWindowController;

class PageMenu {
public:
    // A new menu for pages (0-based indices, non-empty) of window, owned by parent.
    static QMenu* build(MainWindowController* window, const std::vector<int>& pages, QWidget* parent = nullptr);
    // The same entries added to the end of menu (the new actions belong to menu). Nothing for an
    // empty page list.
    static void addItems(QMenu& menu, MainWindowController* window, const std::vector<int>& pages);

    // The header entry: "Page 5" for one page, "3 Pages" for several.
    static QString header(const std::vector<int>& pages);
};

}  // namespace orvik
