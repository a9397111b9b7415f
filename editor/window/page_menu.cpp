/*
 * Fills a menu with a heading and groups of page commands, either in a new menu or at the end of
 * an existing one. Every entry is described by a command id, an integer tag, a title and an icon,
 * and nothing runs while the menu is built. When an entry is triggered, it hands its id, tag,
 * window and own copy of the page list to the shared action table.
 */
#include "window/page_menu.h"

#include <QAction>
#include <QMenu>
#include <QPointer>

#include "base/values.h"
#include "window/action_table.h"
#include "window/main_window_controller.h"

namespace orvik {

QString PageMenu::header(const std::vector<int>& pages) {
    if (pages.size() == 1) return QStringLiteral("Page %1").arg(pages.front() + 1);
    return QStringLiteral("%1 Pages").arg(pages.size());
}

QMenu* PageMenu::build(MainWindowController* window, const std::vector<int>& pages, QWidget* parent) {
    auto* menu = new QMenu(parent);
    addItems(*menu, window, pages);
    return menu;
}

void PageMenu::addItems(QMenu& menu, MainWindowController* window, const std::vector<int>& pages) {
    // Leaves before the heading is added, so an existing menu stays unchanged and build() returns
    // an empty one.
    if (pages.empty()) return;
    const bool one = pages.size() == 1;
    const QString k = QString::number(pages.size());
    QAction* head = menu.addAction(header(pages));
    head->setEnabled(false);

    // Becomes null when the window is destroyed, so an entry triggered after that does nothing.
    QPointer<MainWindowController> target(window);
    // An entry runs its command through the table, for this window and these pages; the entries are
    // never disabled (the command refuses, with a beep, what cannot run now).
    auto entry = [&](const char* id, int tag, const QString& title, const char* icon) {
        QAction* a = menu.addAction(symbol(QString::fromLatin1(icon), title), title);
        // Captured by value, since this call's locals and the caller's list may be gone when the
        // entry is triggered; the id may stay a bare pointer because every caller passes a string
        // literal. With the menu as context, the connection ends with it.
        QObject::connect(a, &QAction::triggered, &menu, [target, id, tag, pages] {
            if (target) ActionTable::shared().perform(QString::fromLatin1(id), tag, target, pages);
        });
    };
    // Only the tag tells before (0) from after (1); the command is the same.
    entry("insertBlankPage:", 0, QStringLiteral("Insert Blank Page Before"), "doc.badge.plus");
    entry("insertBlankPage:", 1, QStringLiteral("Insert Blank Page After"), "doc.badge.plus");
    entry("insertPagesFromFile:", 0, QStringLiteral("Insert Pages from File…"), "square.and.arrow.down.on.square");
    menu.addSeparator();
    entry("replacePages:", 0, one ? QStringLiteral("Replace Page…") : QStringLiteral("Replace Pages…"),
          "arrow.2.squarepath");
    entry("extractPages:", 0, one ? QStringLiteral("Extract Page…") : QStringLiteral("Extract Pages…"),
          "square.and.arrow.up.on.square");
    entry("duplicatePages:", 0, QStringLiteral("Duplicate"), "plus.square.on.square");
    entry("savePagesAsImages:", 0, QStringLiteral("Save as Image…"), "photo");
    menu.addSeparator();
    // Here the tag is the signed angle in degrees.
    entry("rotatePages:", 90, QStringLiteral("Rotate Right"), "rotate.right");
    entry("rotatePages:", -90, QStringLiteral("Rotate Left"), "rotate.left");
    entry("startCrop:", 0, QStringLiteral("Crop…"), "crop");
    entry("trimMargins:", 0, QStringLiteral("Trim White Margins"), "rectangle.dashed");
    menu.addSeparator();
    entry("splitDocument:", 0, QStringLiteral("Split Document…"), "rectangle.split.2x1");
    menu.addSeparator();
    entry("deletePages:", 0, one ? QStringLiteral("Delete Page") : QStringLiteral("Delete %1 Pages").arg(k), "trash");
}

}  // namespace orvik
