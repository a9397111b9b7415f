// The context menu of the page under the mouse: the commands of the item clicked (which becomes
// the selection), Delete, and the page menu of its page.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>

#include "model/inspector.h"
#include "overlay/overlay.h"
#include "window/action_table.h"
#include "window/main_window_controller.h"

namespace orvik {

namespace {

// The menu is the connection's context object, so the callback is disconnected and freed together
// with the menu.
QAction* item(QMenu* menu, const QString& title, std::function<void()> run) {
    QAction* a = menu->addAction(title);
    QObject::connect(a, &QAction::triggered, menu, [run = std::move(run)] { run(); });
    return a;
}

}  // namespace

// Builds the menu without showing it. The result is null when p lies on no page, and the plain
// page menu when the page has no item there.
QMenu* Overlay::menuFor(QPointF p) {
    std::optional<Selection> sel = insp()->selection();
    bool keep = false;
    // A click inside the current selection's rectangle keeps it, even if pick would choose another
    // item at that point, such as a smaller shape on top.
    if (sel)
        if (const auto v = toView(sel->rect(), sel->page)) keep = v->contains(p);
    if (!keep) {
        // An empty pick is passed on too, so a click beside every item clears the selection.
        sel = pick(p);
        select(sel);
    }
    if (!sel) {
        const auto at = toPage(p, false);
        if (!at) return nullptr;
        return controller_->pageMenu({at->index});
    }
    auto* menu = new QMenu(this);
    const int page = sel->page;
    // The entries run after this method has returned; the QPointer turns null if the overlay is
    // destroyed before then.
    QPointer<Overlay> self(this);
    MainWindowController* w = controller_;
    switch (sel->kind) {
        case Selection::Kind::paragraph: {
            item(menu, QStringLiteral("Edit Text"), [self] {
                if (self) self->editParagraph();
            });
            const QString text = str(member(sel->data(), "text"));
            item(menu, QStringLiteral("Copy Text"), [text] {
                QClipboard* c = QApplication::clipboard();
                c->clear();
                c->setText(text);
            });
            break;
        }
        case Selection::Kind::objects: {
            // The entries capture copies, so they act on the objects selected when the menu was
            // built.
            const std::vector<Json> items = sel->items;
            if (!items.empty() && str(member(items.front(), "kind")) == QLatin1String("image")) {
                const Json first = items.front();
                item(menu, QStringLiteral("Replace Picture…"), [w, first, page] { w->replacePicture(first, page); });
                item(menu, QStringLiteral("Save Picture As…"), [w, first] { w->savePicture(first); });
            }
            item(menu, QStringLiteral("Bring to Front"),
                 [w, items, page] { w->orderObjects(items, page, MainWindowController::Stacking::toFront); });
            item(menu, QStringLiteral("Send to Back"),
                 [w, items, page] { w->orderObjects(items, page, MainWindowController::Stacking::toBack); });
            // Every object must be an image or a form: an image plus a path gives false, and so
            // does an empty list.
            bool croppable = !items.empty();
            for (const Json& o : items) {
                const QString kind = str(member(o, "kind"));
                croppable = croppable && (kind == QLatin1String("image") || kind == QLatin1String("form"));
            }
            if (croppable)
                item(menu, QStringLiteral("Crop…"), [self, items, page] {
                    if (self) self->startCrop(page, items);
                });
            item(menu, QStringLiteral("Replace This Colour Everywhere…"),
                 [w] { ActionTable::shared().perform(QStringLiteral("showReplaceColor:"), 0, w, {}); });
            break;
        }
        // The other kinds get no commands of their own, only Delete and the page submenu.
        default:
            break;
    }
    menu->addSeparator();
    item(menu, QStringLiteral("Delete"), [self] {
        if (self) self->deleteSelection();
    });
    menu->addSeparator();
    // The page's own menu without its header, as a submenu.
    QMenu* pages = controller_->pageMenu({page});
    // Page indexes start at 0, so index 0 is titled "Page 1".
    QMenu* sub = menu->addMenu(QStringLiteral("Page %1").arg(page + 1));
    if (pages) {
        const QList<QAction*> actions = pages->actions();
        for (int i = 0; i < actions.size(); ++i) {
            if (i == 0 && !actions[i]->isEnabled()) continue;  // the "Page n" header
            sub->addAction(actions[i]);
        }
        // Passing the window flags keeps the menu a popup; the one-argument setParent would clear
        // them.
        pages->setParent(sub, pages->windowFlags());  // its actions live as long as the submenu
    }
    return menu;
}

void Overlay::contextMenuEvent(QContextMenuEvent* e) {
    const QPointF p = e->pos();
    // An ignored event goes on to the parent widget.
    if (!takesPress(p)) {
        e->ignore();
        return;
    }
    e->accept();
    QMenu* menu = menuFor(p);
    if (!menu) return;
    // popup returns at once, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(e->globalPos());
}

}  // namespace orvik
