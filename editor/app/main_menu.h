// The menu bar, built in code from the commands of the action table (window/action_table.h): which
// command goes in which menu, in what order. Linux has no global menu bar: every window gets its
// own QMenuBar, made by buildMenu(), holding the same shared QActions, so a shortcut works in
// whichever window is active and an item's enabled state is computed once for the active window.
#pragma once

#include <QObject>
#include <QString>
#include <vector>

class QAction;
class QMenu;
class QMenuBar;
class QWidget;

namespace orvik {

class AppDelegate;

class MainMenu : public QObject {
    Q_OBJECT
public:
    explicit MainMenu(AppDelegate* delegate);

    // A new menu bar for window, made of the shared actions.
    QMenuBar* buildMenu(QWidget* window);
    // The command's action (the one that carries its keys); nullptr when there is none.
    QAction* action(const QString& selector, int tag = 0) const;
    // Every item of the menus, the Tools menu's repeats of File items included.
    const std::vector<QAction*>& actions() const { return actions_; }
    // Recomputes enabled states, check marks and the Undo and Redo titles for the active window.
    void refresh();

private:
    // The command's own action.
    QAction* item(const char* selector, int tag = 0);
    // A second item of the command, without its keys.
    QAction* repeat(const char* selector, int tag = 0);
    void fillRecent(QMenu* menu);
    void fillWindows(QMenu* menu);
    QMenu* addMenu(QMenuBar* bar, const QString& title, const std::vector<QAction*>& items);

    AppDelegate* delegate_;
    std::vector<QAction*> actions_;
    // The items of each menu in order (nullptr = separator), shared by every menu bar.
    std::vector<QAction*> file_, exportTo_, edit_, view_, tools_, window_, help_;
};

}  // namespace orvik
