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

namespace orvik {

namespace {

const char* kTag = "orvikTag";

}  // namespace

MainMenu::MainMenu(AppDelegate* delegate) : QObject(delegate), delegate_(delegate) {
    const QString appName = QStringLiteral("Orvik PDF Editor");
    file_ = {make("Create PDF from Files…", "createFromFiles:", "Ctrl+N"),
             make("Combine Files…", "combineFiles:", "Ctrl+Shift+N"),
             make("Open…", "openDocument:", "Ctrl+O"),
             nullptr,  // the Open Recent submenu goes here
             make("Home", "showHome:", "Ctrl+Shift+H"),
             nullptr,
             make("Close", "performClose:", "Ctrl+W"),
             make("Save", "saveDocument:", "Ctrl+S"),
             make("Save As…", "saveDocumentAs:", "Ctrl+Shift+S"),
             make("Save a Copy…", "saveDocumentTo:"),
             make("Save as Optimized PDF…", "showOptimizedSave:", "Ctrl+Alt+S"),
             make("Remove Password & Restrictions…", "removeSecurity:"),
             make("Revert to Saved", "revertDocumentToSaved:"),
             nullptr,
             nullptr,  // the Export To submenu goes here
             make("Reduce File Size…", "showOptimize:"),
             make("Document Properties…", "showProperties:", "Ctrl+Alt+D"),
             nullptr,
             make("Print…", "printDocument:", "Ctrl+P"),
             nullptr,
             make("Quit", "terminate:", "Ctrl+Q")};
    exportTo_ = {make("Microsoft Word…", "exportWord:"),
                 make("Microsoft PowerPoint…", "exportPowerPoint:"),
                 make("Microsoft Excel…", "exportExcel:"),
                 make("Pages as Images (PNG)…", "exportImages:"),
                 make("All Pictures in the PDF…", "exportAllImages:"),
                 make("Plain Text…", "exportText:")};
    edit_ = {make("Undo", "undo:", "Ctrl+Z"),
             make("Redo", "redo:", "Ctrl+Shift+Z"),
             nullptr,
             make("Cut", "cut:", "Ctrl+X"),
             make("Copy", "copy:", "Ctrl+C"),
             make("Paste", "paste:", "Ctrl+V"),
             make("Delete", "deleteSelection:"),
             make("Select All", "selectAll:", "Ctrl+A"),
             nullptr,
             make("Find…", "performFindPanelAction:", "Ctrl+F", 1),
             nullptr,
             make("Author Name…", "setAuthor:", "Ctrl+,")};
    for (Mode m : allModes) {
        QAction* a = make(title(m), "switchMode:", QStringLiteral("Ctrl+%1").arg(rawValue(m) + 1), rawValue(m));
        a->setCheckable(true);
        view_.push_back(a);
    }
    QAction* zoomIn = make("Zoom In", "zoomInView:");
    // Ctrl++ and Ctrl+= both zoom in, from one visible item.
    zoomIn->setShortcuts({QKeySequence(QStringLiteral("Ctrl++")), QKeySequence(QStringLiteral("Ctrl+="))});
    view_.insert(view_.end(),
                 {nullptr, zoomIn, make("Zoom Out", "zoomOutView:", "Ctrl+-"),
                  make("Actual Size", "actualSize:", "Ctrl+0"), make("Zoom to Fit", "zoomFit:", "Ctrl+9"), nullptr});
    for (auto [t, tag] : {std::pair{"Single Page", 0}, {"Continuous", 1}, {"Two Pages", 3}}) {
        QAction* a = make(t, "displayModePicked:", {}, tag);
        a->setCheckable(true);
        view_.push_back(a);
    }
    // Ctrl+Super+S belongs to the desktop on Linux; F9 is the usual sidebar key.
    view_.insert(view_.end(), {nullptr, make("Show Sidebar", "toggleSidebar:", "F9"),
                               make("Show Inspector", "toggleInspector:", "Ctrl+Alt+I")});
    tools_ = {make("Recognise Text (OCR)…", "showOCR:", "Ctrl+Shift+R"),
              make("Reduce File Size…", "showOptimize:"),
              make("Save as Optimized PDF…", "showOptimizedSave:"),
              make("Remove Password & Restrictions…", "removeSecurity:"),
              make("Replace Colour…", "showReplaceColor:"),
              nullptr,
              make("Insert Pages from File…", "insertFromFile:"),
              make("Crop Pages…", "startCropAction:"),
              nullptr,
              make("Detect Form Fields", "detectFields:"),
              make("Detect Web Links", "detectLinks:"),
              make("Flatten Comments", "flattenComments:"),
              make("Remove Recognised Text Layer", "removeOCR:"),
              nullptr,
              make("Combine Files…", "combineFiles:"),
              make("Create PDF from Files…", "createFromFiles:")};
    window_ = {make("Minimize", "performMiniaturize:", "Ctrl+M"), make("Zoom", "performZoom:"), nullptr,
               make("Bring All to Front", "arrangeInFront:")};
    help_ = {make("About " + appName, "orderFrontStandardAboutPanel:")};

    auto& docs = DocumentController::shared();
    connect(&docs, &DocumentController::documentStateChanged, this, &MainMenu::refresh);
    connect(&docs, &DocumentController::documentsChanged, this, &MainMenu::refresh);
    connect(qApp, &QApplication::focusChanged, this, &MainMenu::refresh);
}

QAction* MainMenu::make(const QString& title, const QString& selector, const QString& keys, int tag) {
    auto* a = new QAction(title, this);
    a->setObjectName(selector);
    a->setProperty(kTag, tag);
    if (!keys.isEmpty()) a->setShortcut(QKeySequence(keys));
    connect(a, &QAction::triggered, this, [this, selector, tag] { delegate_->perform(selector, tag); });
    actions_.push_back(a);
    return a;
}

QAction* MainMenu::action(const QString& selector, int tag) const {
    for (QAction* a : actions_) {
        if (a->objectName() == selector && a->property(kTag).toInt() == tag) return a;
    }
    return nullptr;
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
    connect(menu, &QMenu::aboutToShow, this, &MainMenu::refresh);
    return menu;
}

QMenuBar* MainMenu::buildMenu(QWidget* window) {
    auto* bar = new QMenuBar(window);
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
    menu->clear();
    const QStringList recent = DocumentController::shared().recentDocuments();
    QFileIconProvider icons;
    for (const QString& path : recent) {
        QAction* item = menu->addAction(QFileInfo(path).fileName());
        item->setIcon(icons.icon(QFileInfo(path)));
        item->setData(path);
        connect(item, &QAction::triggered, delegate_, [this, path] { delegate_->openRecent(path); });
    }
    if (!recent.isEmpty()) {
        menu->addSeparator();
        QAction* clear = menu->addAction(QStringLiteral("Clear Menu"));
        connect(clear, &QAction::triggered, this, [] { DocumentController::shared().clearRecentDocuments(); });
    } else {
        menu->addAction(QStringLiteral("No Recent Files"))->setEnabled(false);
    }
}

void MainMenu::fillWindows(QMenu* menu) {
    // Drop the window list of the last opening, keep the fixed items.
    const auto existing = menu->actions();
    for (qsizetype i = qsizetype(window_.size()); i < existing.size(); ++i) {
        menu->removeAction(existing[i]);
        if (existing[i]->parent() == menu) existing[i]->deleteLater();
    }
    bool first = true;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible() || w->windowTitle().isEmpty() || w->windowType() != Qt::Window) continue;
        if (first) menu->addSeparator();
        first = false;
        QAction* item = menu->addAction(w->windowTitle().remove(QStringLiteral("[*]")));
        item->setCheckable(true);
        item->setChecked(w == QApplication::activeWindow());
        QPointer<QWidget> target(w);
        connect(item, &QAction::triggered, this, [target] {
            if (!target) return;
            target->showNormal();
            target->raise();
            target->activateWindow();
        });
    }
}

void MainMenu::refresh() {
    for (QAction* a : actions_) {
        const QString selector = a->objectName();
        const int tag = a->property(kTag).toInt();
        a->setEnabled(delegate_->validate(selector, tag));
        if (a->isCheckable()) a->setChecked(delegate_->isChecked(selector, tag));
    }
    QAction* undo = action(QStringLiteral("undo:"));
    QAction* redo = action(QStringLiteral("redo:"));
    undo->setText(delegate_->undoTitle(true));
    redo->setText(delegate_->undoTitle(false));
}

}  // namespace orvik
