/*
 * Collects the command actions once, in the constructor, into one ordered list per menu, then
 * stamps out a menu bar from those lists each time a window asks for one. Bars own their menus but
 * share the listed actions, so a state set on an action shows in every bar. Two menus are not
 * fixed: Open Recent is rebuilt at each opening, and Window gets a fresh list of open windows
 * after its fixed items. Opening a top-level menu also refreshes the action table first.
 */
#include "app/main_menu.h"

#include <QAction>
#include <QApplication>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

#include "app/app_delegate.h"
#include "document/document_controller.h"
#include "model/mode.h"
#include "window/action_table.h"

namespace orvik {

// Being a child of the delegate, this object goes no later than it, so delegate_ stays usable in
// the menu handlers. Braced lists are evaluated left to right, so actions_ ends up in the order
// written here.
MainMenu::MainMenu(AppDelegate* delegate) : QObject(delegate), delegate_(delegate) {
    // The position of each nullptr matters: buildMenu counts them to place the submenus, so adding
    // or removing a gap before Export To means changing the count there too.
    file_ = {item("createFromFiles:"),
             item("combineFiles:"),
             item("openDocument:"),
             nullptr,  // the Open Recent submenu goes here
             item("showHome:"),
             nullptr,
             item("performClose:"),
             item("saveDocument:"),
             item("saveDocumentAs:"),
             item("saveDocumentTo:"),
             item("showOptimizedSave:"),
             item("removeSecurity:"),
             item("revertDocumentToSaved:"),
             nullptr,
             nullptr,  // the Export To submenu goes here
             item("showOptimize:"),
             item("showProperties:"),
             nullptr,
             item("printDocument:"),
             nullptr,
             item("terminate:")};
    exportTo_ = {item("exportWord:"),   item("exportPowerPoint:"), item("exportExcel:"),
                 item("exportImages:"), item("exportAllImages:"),  item("exportText:")};
    edit_ = {item("undo:"),
             item("redo:"),
             nullptr,
             item("cut:"),
             item("copy:"),
             item("paste:"),
             item("deleteSelection:"),
             item("selectAll:"),
             nullptr,
             item("performFindPanelAction:", 1),
             nullptr,
             item("setAuthor:")};
    // Items that share a selector are told apart by their tag, here the mode's raw value.
    for (Mode m : allModes) view_.push_back(item("switchMode:", rawValue(m)));
    view_.insert(view_.end(),
                 {nullptr, item("zoomInView:"), item("zoomOutView:"), item("actualSize:"), item("zoomFit:"), nullptr,
                  item("displayModePicked:", 0), item("displayModePicked:", 1), item("displayModePicked:", 3), nullptr,
                  item("toggleSidebar:"), item("toggleInspector:")});
    // The items Tools shares with File are repeats without keys: the keys live on the File items.
    tools_ = {item("showOCR:"),
              repeat("showOptimize:"),
              repeat("showOptimizedSave:"),
              repeat("removeSecurity:"),
              item("showReplaceColor:"),
              nullptr,
              item("insertFromFile:"),
              item("startCropAction:"),
              nullptr,
              item("detectFields:"),
              item("detectLinks:"),
              item("flattenComments:"),
              item("removeOCR:"),
              nullptr,
              repeat("combineFiles:"),
              repeat("createFromFiles:")};
    window_ = {item("performMiniaturize:"), item("performZoom:"), nullptr, item("arrangeInFront:")};
    help_ = {item("orderFrontStandardAboutPanel:")};
}

// The selector and tag must be known to the table: in a menu list a null reads as a separator, and
// in file_ it would also shift the submenus.
QAction* MainMenu::item(const char* selector, int tag) {
    QAction* a = ActionTable::shared().action(QString::fromLatin1(selector), tag);
    Q_ASSERT(a);
    actions_.push_back(a);
    return a;
}

QAction* MainMenu::repeat(const char* selector, int tag) {
    QAction* a = ActionTable::shared().placement(QString::fromLatin1(selector), tag, this);
    Q_ASSERT(a);
    actions_.push_back(a);
    return a;
}

// Asks the table rather than searching actions_, where a command with a repeat, such as
// showOptimize:, stands twice.
QAction* MainMenu::action(const QString& selector, int tag) const {
    return ActionTable::shared().action(selector, tag);
}

QMenu* MainMenu::addMenu(QMenuBar* bar, const QString& title, const std::vector<QAction*>& items) {
    QMenu* menu = bar->addMenu(title);
    for (QAction* a : items) {
        if (a) {
            menu->addAction(a);
        } else {
            menu->addSeparator();
        }
    }
    // Connected here, before any handler a caller adds to the same menu, so the refresh runs
    // first.
    connect(menu, &QMenu::aboutToShow, this, &MainMenu::refresh);
    return menu;
}

QMenuBar* MainMenu::buildMenu(QWidget* window) {
    auto* bar = new QMenuBar(window);
    // Created empty because its list needs the submenus put in by hand; going through addMenu
    // still gives it the refresh.
    QMenu* file = addMenu(bar, QStringLiteral("File"), {});
    auto* recent = new QMenu(QStringLiteral("Open Recent"), file);
    recent->setObjectName(QStringLiteral("recentMenu"));
    connect(recent, &QMenu::aboutToShow, this, [this, recent] { fillRecent(recent); });
    auto* exportTo = new QMenu(QStringLiteral("Export To"), file);
    for (QAction* a : exportTo_) exportTo->addAction(a);
    int separators = 0;
    for (QAction* a : file_) {
        if (a) {
            file->addAction(a);
            continue;
        }
        // The first and the fourth gap in the list hold the two submenus.
        ++separators;
        // Gaps are counted from 1: the first becomes Open Recent, the second and third are lines,
        // the fourth becomes Export To, and the rest are lines again.
        if (separators == 1) {
            file->addMenu(recent);
        } else if (separators == 4) {
            file->addMenu(exportTo);
        } else {
            file->addSeparator();
        }
    }
    addMenu(bar, QStringLiteral("Edit"), edit_);
    addMenu(bar, QStringLiteral("View"), view_);
    addMenu(bar, QStringLiteral("Tools"), tools_);
    QMenu* windowMenu = addMenu(bar, QStringLiteral("Window"), window_);
    connect(windowMenu, &QMenu::aboutToShow, this, [this, windowMenu] { fillWindows(windowMenu); });
    addMenu(bar, QStringLiteral("Help"), help_);
    // Filled once so that the list can be read before the menu is first opened.
    fillRecent(recent);
    return bar;
}

void MainMenu::fillRecent(QMenu* menu) {
    // Deletes the entries of the last filling too, since the menu owns them.
    menu->clear();
    const QStringList recent = DocumentController::shared().recentDocuments();
    QFileIconProvider icons;
    for (const QString& path : recent) {
        QAction* item = menu->addAction(QFileInfo(path).fileName());
        item->setIcon(icons.icon(QFileInfo(path)));
        // The title is only the file name, so two files of the same name in different folders
        // differ just by this path.
        item->setData(path);
        connect(item, &QAction::triggered, delegate_, [this, path] { delegate_->openRecent(path); });
    }
    if (!recent.isEmpty()) {
        menu->addSeparator();
        QAction* clear = menu->addAction(QStringLiteral("Clear Menu"));
        // The menu itself is left alone here; it shows the emptied list at its next opening.
        connect(clear, &QAction::triggered, this, [] { DocumentController::shared().clearRecentDocuments(); });
    } else {
        menu->addAction(QStringLiteral("No Recent Files"))->setEnabled(false);
    }
}

void MainMenu::fillWindows(QMenu* menu) {
    // Drop the window list of the last opening, keep the fixed items.
    const auto existing = menu->actions();
    // The fixed items, separator included, fill the first window_.size() places, 4 at present.
    // With two windows listed, places 4 to 6 (a separator and two entries) are dropped. The loop
    // walks a copy of the list, so removals do not shift the index.
    for (qsizetype i = qsizetype(window_.size()); i < existing.size(); ++i) {
        menu->removeAction(existing[i]);
        // Only actions made by this menu are deleted; shared ones belong elsewhere.
        if (existing[i]->parent() == menu) existing[i]->deleteLater();
    }
    bool first = true;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        // Leaves out hidden and untitled widgets, and dialogs, popups and tool windows, whose type
        // is not plain Qt::Window.
        if (!w->isVisible() || w->windowTitle().isEmpty() || w->windowType() != Qt::Window) continue;
        if (first) menu->addSeparator();
        first = false;
        // Qt keeps its modified-marker placeholder in the title text, so it is cut from this copy.
        QAction* item = menu->addAction(w->windowTitle().remove(QStringLiteral("[*]")));
        item->setCheckable(true);
        item->setChecked(w == QApplication::activeWindow());
        // An entry stays until the next opening and its window may be destroyed before then; the
        // guarded pointer turns null and the click does nothing.
        QPointer<QWidget> target(w);
        connect(item, &QAction::triggered, this, [target] {
            if (!target) return;
            // A minimised window still counts as visible and so is listed; it has to be restored
            // before raising it has an effect.
            target->showNormal();
            target->raise();
            target->activateWindow();
        });
    }
}

void MainMenu::refresh() {
    ActionTable::shared().update();
}

}  // namespace orvik
