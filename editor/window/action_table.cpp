/*
 * Declares the editor's commands in one table and gives each a shared QAction. A command joins an
 * id and a tag to a title, keys, a handler and the rules for being enabled and checked. Rules and
 * handlers work on an ActionContext, built afresh from the active window, its document, the
 * focused text field and the pages passed in. Triggered actions end in perform(), which tests the
 * rule again before it runs the handler. update() brings the shared actions up to date after
 * document, focus and table changes and after each command run. commands_ and actions_ are
 * parallel: an index means the same command in both.
 */
#include "window/action_table.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QUndoStack>
#include <algorithm>
#include <tuple>

#include "base/values.h"
#include "document/document_controller.h"
#include "document/pdf_editor_document.h"
#include "model/inspector.h"
#include "model/mode.h"
#include "pdfview/editor_pdf_view.h"
#include "window/main_window_controller.h"

namespace orvik {

namespace {

// The property that holds an action's tag. The object name holds only the id, which several
// commands can share, as the two rotatePages: entries do.
const char* kTag = "orvikTag";

using Rule = std::function<bool(const ActionContext&)>;
using Run = std::function<void(const ActionContext&, int)>;

// A title as a menu shows it: a lone "&" would mark the next letter as the item's mnemonic.
QString menuText(const QString& title) {
    // "Crop & Trim" becomes "Crop && Trim", which Qt draws with a single "&".
    QString t = title;
    return t.replace(u'&', QStringLiteral("&&"));
}

// Finds the text field that should get the editing commands. A focused field in another window
// does not count; with a null window the focus is accepted wherever it is.
QWidget* focusedTextIn(QWidget* window) {
    QWidget* f = QApplication::focusWidget();
    if (!f || (window && f->window() != window)) return nullptr;
    if (qobject_cast<QLineEdit*>(f) || qobject_cast<QTextEdit*>(f) || qobject_cast<QPlainTextEdit*>(f)) return f;
    return nullptr;
}

// The text of the paragraph selected in the window, empty when no paragraph is.
QString paragraphText(const ActionContext& c) {
    if (!c.window) return {};
    const std::optional<Selection>& sel = c.window->inspector()->selection();
    // Any other kind of selection gives an empty text, which makes copy: fall back to the text
    // selected in the page view.
    if (!sel || sel->kind != Selection::Kind::paragraph) return {};
    return str(member(sel->data(), "text"));
}

// The enabled-when rules.
bool always(const ActionContext&) {
    return true;
}
// True for any active window, a document window or not, so its handlers may use c.active without a
// test.
bool anyWindow(const ActionContext& c) {
    return c.active;
}
// A command of the document window. While the document is busy only the mode items and the
// inspector toggle stay enabled: anything else would act on a version about to be replaced.
Rule window(bool whileBusy = false) {
    // A document window that has no document passes; with a busy document the result is whileBusy.
    // Handlers behind this rule may rely on c.window being set.
    return [whileBusy](const ActionContext& c) { return c.window && (whileBusy || !c.doc || !c.doc->busy()); };
}
// Asks for a document, not a document window: contextFor() can find a document for other windows
// as well.
bool canSave(const ActionContext& c) {
    return c.doc && c.doc->canSaveOrRevert();
}
// A command a later layer answers (ActionTable::provide): listed, but disabled until then.
bool notYet(const ActionContext&) {
    return false;
}

// Runs a method of the document window.
Run onWindow(void (MainWindowController::*method)()) {
    // Uses c.window without a test. That holds because perform() runs a handler only after its
    // enabled rule, and the rules paired with this one require a window.
    return [method](const ActionContext& c, int) { (c.window->*method)(); };
}
// Has the same precondition as onWindow(): the enabled rule must have made sure of c.window.
Run onView(std::function<void(EditorPDFView*)> f) {
    return [f](const ActionContext& c, int) { f(c.window->pdfView()); };
}

// The text-editing items go to a focused text field first (it answers undo, copy and the rest
// itself), else to the document window.
Command textItem(const char* id, const char* title, const char* keys, Rule otherwise, Run run) {
    // The id without its colon is the name of the slot called on the text field: "selectAll:"
    // gives selectAll. These ids are therefore tied to Qt's slot names, and renaming one would
    // break the call.
    const QByteArray method = QByteArray(id).chopped(1);
    return {id,
            0,
            title,
            {QKeySequence(QString::fromLatin1(keys))},
            {},
            {},
            [method, run](const ActionContext& c, int tag) {
                if (c.text) {
                    // Called by name because the three accepted widget classes have no common base
                    // that declares these slots.
                    QMetaObject::invokeMethod(c.text, method.constData());
                } else if (run) {
                    // Cut and Paste pass neither a rule nor a handler, so outside a text field
                    // they are disabled and do nothing.
                    run(c, tag);
                }
            },
            [otherwise](const ActionContext& c) { return c.text || (otherwise && otherwise(c)); },
            {}};
}

// Builds the whole list in declaration order. Order matters among commands that share an id, since
// command() falls back to the first of them when no tag matches.
std::vector<Command> declareCommands() {
    // A null key string gives an empty list, that is, a command without a shortcut.
    auto keys = [](const char* k) {
        return k ? QList<QKeySequence>{QKeySequence(QString::fromLatin1(k))} : QList<QKeySequence>{};
    };
    std::vector<Command> list;
    // id, tag, title, keys, icon, pull-down title, handler, enabled, checked.
    auto app = [&](const char* id, const char* title, const char* k, const char* icon, Run run, Rule enabled) {
        list.push_back({id, 0, title, keys(k), icon ? QString::fromLatin1(icon) : QString(), {}, run, enabled, {}});
    };
    // A command of the document window, run by one of its methods.
    auto win = [&](const char* id, const char* title, const char* k, const char* icon, const char* pullDown,
                   void (MainWindowController::*method)()) {
        list.push_back({id,
                        0,
                        title,
                        keys(k),
                        icon ? QString::fromLatin1(icon) : QString(),
                        pullDown ? QString::fromUtf8(pullDown) : QString(),
                        onWindow(method),
                        window(),
                        {}});
    };
    // Leaves the handler empty as well as the rule false; provide() fills in both. Until then
    // perform() only beeps.
    auto later = [&](const char* id, const char* title, const char* k, const char* icon, const char* pullDown) {
        list.push_back({id,
                        0,
                        title,
                        keys(k),
                        icon ? QString::fromLatin1(icon) : QString(),
                        pullDown ? QString::fromUtf8(pullDown) : QString(),
                        {},
                        notYet,
                        {}});
    };

    // The application.
    app(
        "orderFrontStandardAboutPanel:", "About Orvik PDF Editor", nullptr, nullptr,
        [](const ActionContext& c, int) {
            QMessageBox::about(c.active, QStringLiteral("About Orvik PDF Editor"),
                               QStringLiteral("Orvik PDF Editor %1").arg(QApplication::applicationVersion()));
        },
        always);
    // The pointer itself is the rule's answer: the item is disabled until setApp() has supplied an
    // AppCommands, so the handler can use it directly.
    app(
        "setAuthor:", "Author Name…", "Ctrl+,", nullptr, [](const ActionContext& c, int) { c.app->setAuthor(); },
        [](const ActionContext& c) { return c.app; });
    app(
        "terminate:", "Quit", "Ctrl+Q", nullptr, [](const ActionContext& c, int) { c.app->terminate(); },
        [](const ActionContext& c) { return c.app; });

    // File.
    auto combine = [](const ActionContext& c) { return c.app && c.app->canCombine(); };
    app(
        "createFromFiles:", "Create PDF from Files…", "Ctrl+N", "doc.badge.plus",
        [](const ActionContext& c, int) { c.app->createFromFiles(); }, combine);
    app(
        "combineFiles:", "Combine Files…", "Ctrl+Shift+N", "doc.on.doc",
        [](const ActionContext& c, int) { c.app->combineFiles(); }, combine);
    // Needs neither a window nor an AppCommands, so a file can be opened when nothing else is.
    app(
        "openDocument:", "Open…", "Ctrl+O", "folder",
        [](const ActionContext&, int) { DocumentController::shared().openDocument(); }, always);
    app(
        "showHome:", "Home", "Ctrl+Shift+H", nullptr, [](const ActionContext& c, int) { c.app->showHome(); },
        [](const ActionContext& c) { return c.app; });
    app(
        "performClose:", "Close", "Ctrl+W", nullptr, [](const ActionContext& c, int) { c.active->close(); }, anyWindow);
    app(
        "saveDocument:", "Save", "Ctrl+S", "square.and.arrow.down",
        [](const ActionContext& c, int) { DocumentController::shared().save(c.doc); }, canSave);
    app(
        "saveDocumentAs:", "Save As…", "Ctrl+Shift+S", "square.and.arrow.down.on.square",
        [](const ActionContext& c, int) { DocumentController::shared().saveAs(c.doc); }, canSave);
    app(
        "saveDocumentTo:", "Save a Copy…", nullptr, nullptr,
        [](const ActionContext& c, int) { DocumentController::shared().saveCopy(c.doc); }, canSave);
    // The Reduce File Size dialog also performs this command by its id, so a change of the id must
    // be made there too.
    win("showOptimizedSave:", "Save as Optimized PDF…", "Ctrl+Alt+S", "wand.and.stars", nullptr,
        &MainWindowController::showOptimizedSave);
    win("removeSecurity:", "Remove Password & Restrictions…", nullptr, "lock.open", nullptr,
        &MainWindowController::removeSecurity);
    // Beyond the save rule this needs a file path to go back to and changes to give up. canSave()
    // comes first because it guarantees c.doc for the other two tests.
    app(
        "revertDocumentToSaved:", "Revert to Saved", nullptr, nullptr,
        [](const ActionContext& c, int) { DocumentController::shared().revert(c.doc); },
        [](const ActionContext& c) { return canSave(c) && !c.doc->filePath().isEmpty() && c.doc->isModified(); });
    win("exportWord:", "Microsoft Word…", nullptr, "doc.richtext", "Export to Word…",
        &MainWindowController::exportWord);
    win("exportPowerPoint:", "Microsoft PowerPoint…", nullptr, "rectangle.on.rectangle", "Export to PowerPoint…",
        &MainWindowController::exportPowerPoint);
    win("exportExcel:", "Microsoft Excel…", nullptr, "tablecells", "Export to Excel…",
        &MainWindowController::exportExcel);
    win("exportImages:", "Pages as Images (PNG)…", nullptr, "photo.on.rectangle", "Export Pages as Images…",
        &MainWindowController::exportImages);
    win("exportAllImages:", "All Pictures in the PDF…", nullptr, "photo.stack", "Extract All Pictures…",
        &MainWindowController::exportAllImages);
    win("exportText:", "Plain Text…", nullptr, "doc.plaintext", "Export Text…", &MainWindowController::exportText);
    later("showOptimize:", "Reduce File Size…", nullptr, "arrow.down.right.and.arrow.up.left", nullptr);
    win("showProperties:", "Document Properties…", "Ctrl+Alt+D", "info.circle", nullptr,
        &MainWindowController::showProperties);
    win("printDocument:", "Print…", "Ctrl+P", "printer", nullptr, &MainWindowController::printDocument);

    // Edit. Undo and redo wait for a running change: its completion builds on the current version.
    list.push_back(textItem(
        "undo:", "Undo", "Ctrl+Z",
        [](const ActionContext& c) { return c.doc && !c.doc->busy() && c.doc->undoStack()->canUndo(); },
        [](const ActionContext& c, int) { c.doc->undo(); }));
    // Undo and Redo test the document's stack only when no text field has the focus; a focused
    // field enables them whatever the document is doing.
    list.push_back(textItem(
        "redo:", "Redo", "Ctrl+Shift+Z",
        [](const ActionContext& c) { return c.doc && !c.doc->busy() && c.doc->undoStack()->canRedo(); },
        [](const ActionContext& c, int) { c.doc->redo(); }));
    list.push_back(textItem("cut:", "Cut", "Ctrl+X", {}, {}));
    // Copy and Select All work on the page text when no text field has the focus.
    list.push_back(textItem(
        "copy:", "Copy", "Ctrl+C",
        [](const ActionContext& c) {
            // Either source is enough to enable Copy; the handler then prefers the paragraph when
            // both have text.
            return c.window && (!c.window->pdfView()->currentSelection().text.isEmpty() || !paragraphText(c).isEmpty());
        },
        [](const ActionContext& c, int) {
            // A paragraph picked in the Edit mode copies its text; else the text selected in the view.
            if (const QString text = paragraphText(c); !text.isEmpty())
                QGuiApplication::clipboard()->setText(text);
            else
                c.window->pdfView()->copySelection();
        }));
    list.push_back(textItem("paste:", "Paste", "Ctrl+V", {}, {}));
    // Delete follows the selection alone, busy or not.
    list.push_back({"deleteSelection:",
                    0,
                    "Delete",
                    {},
                    {},
                    {},
                    onWindow(&MainWindowController::deleteSelection),
                    [](const ActionContext& c) { return c.window && c.window->inspector()->selection().has_value(); },
                    {}});
    list.push_back(textItem(
        "selectAll:", "Select All", "Ctrl+A",
        [](const ActionContext& c) { return c.window && c.window->inspector()->mode() != Mode::pages && c.doc->pdf(); },
        onWindow(&MainWindowController::selectPageText)));
    // The only entry of this id has tag 1. action() finds it under that tag alone, while command()
    // returns it for any tag.
    list.push_back({"performFindPanelAction:",
                    1,
                    "Find…",
                    keys("Ctrl+F"),
                    {},
                    {},
                    onWindow(&MainWindowController::focusSearch),
                    window(),
                    {}});

    // View: one item per mode, the zoom, the page layouts and the panes.
    for (Mode m : allModes) {
        // A tag of no mode means View.
        list.push_back(
            {"switchMode:",
             rawValue(m),
             title(m),
             {QKeySequence(QStringLiteral("Ctrl+%1").arg(rawValue(m) + 1))},
             {},
             {},
             [](const ActionContext& c, int tag) { c.window->setMode(modeFromRaw(tag).value_or(Mode::view)); },
             window(true),
             [](const ActionContext& c, int tag) {
                 // The tag is the mode's raw value, so only the item of the window's current mode
                 // is ticked.
                 return c.window && rawValue(c.window->inspector()->mode()) == tag;
             }});
    }
    // Ctrl++ and Ctrl+= both zoom in, from one visible item.
    list.push_back({"zoomInView:",
                    0,
                    "Zoom In",
                    {QKeySequence(QStringLiteral("Ctrl++")), QKeySequence(QStringLiteral("Ctrl+="))},
                    {},
                    {},
                    onView([](EditorPDFView* v) { v->zoomIn(); }),
                    window(),
                    {}});
    list.push_back({"zoomOutView:",
                    0,
                    "Zoom Out",
                    keys("Ctrl+-"),
                    {},
                    {},
                    onView([](EditorPDFView* v) { v->zoomOut(); }),
                    window(),
                    {}});
    list.push_back({"actualSize:",
                    0,
                    "Actual Size",
                    keys("Ctrl+0"),
                    {},
                    {},
                    onView([](EditorPDFView* v) { v->setScaleFactor(1.0); }),
                    window(),
                    {}});
    list.push_back({"zoomFit:",
                    0,
                    "Zoom to Fit",
                    keys("Ctrl+9"),
                    {},
                    {},
                    onView([](EditorPDFView* v) { v->setAutoScales(true); }),
                    window(),
                    {}});
    // The tags are compared with the view's displayMode() as an integer and passed to
    // setDisplayMode(), so they must keep to its numbering; 2 is not offered here.
    for (auto [t, tag] : {std::pair{"Single Page", 0}, {"Continuous", 1}, {"Two Pages", 3}}) {
        list.push_back({"displayModePicked:",
                        tag,
                        t,
                        {},
                        {},
                        {},
                        [](const ActionContext& c, int tag) { c.window->setDisplayMode(tag); },
                        window(),
                        [](const ActionContext& c, int tag) {
                            return c.window && int(c.window->pdfView()->displayMode()) == tag;
                        }});
    }
    // Ctrl+Super+S belongs to the desktop on Linux; F9 is the usual sidebar key.
    list.push_back({"toggleSidebar:",
                    0,
                    "Show Sidebar",
                    keys("F9"),
                    {},
                    {},
                    onWindow(&MainWindowController::toggleSidebar),
                    window(),
                    {}});
    list.push_back({"toggleInspector:",
                    0,
                    "Show Inspector",
                    keys("Ctrl+Alt+I"),
                    {},
                    {},
                    onWindow(&MainWindowController::toggleInspector),
                    window(true),
                    {}});

    // Tools (the items it shares with File are declared there).
    later("showOCR:", "Recognise Text (OCR)…", "Ctrl+Shift+R", "text.viewfinder", nullptr);
    win("showReplaceColor:", "Replace Colour…", nullptr, "paintpalette", nullptr,
        &MainWindowController::showReplaceColor);
    win("insertFromFile:", "Insert Pages from File…", nullptr, "square.and.arrow.down.on.square", nullptr,
        &MainWindowController::insertFromFile);
    // Has an id of its own because startCrop: belongs to the page commands, which also need chosen
    // pages. With the same id and tag, lookups would find only the entry declared first.
    win("startCropAction:", "Crop Pages…", nullptr, nullptr, nullptr, &MainWindowController::startCrop);
    win("detectFields:", "Detect Form Fields", nullptr, nullptr, nullptr, &MainWindowController::detectFields);
    win("detectLinks:", "Detect Web Links", nullptr, nullptr, nullptr, &MainWindowController::detectLinks);
    win("flattenComments:", "Flatten Comments", nullptr, nullptr, nullptr, &MainWindowController::flattenComments);
    win("removeOCR:", "Remove Recognised Text Layer", nullptr, nullptr, nullptr, &MainWindowController::removeOCR);

    // Window.
    app(
        "performMiniaturize:", "Minimize", "Ctrl+M", nullptr,
        [](const ActionContext& c, int) { c.active->showMinimized(); }, anyWindow);
    app(
        "performZoom:", "Zoom", nullptr, nullptr,
        [](const ActionContext& c, int) {
            c.active->isMaximized() ? c.active->showNormal() : c.active->showMaximized();
        },
        anyWindow);
    app(
        "arrangeInFront:", "Bring All to Front", nullptr, nullptr,
        [](const ActionContext&, int) {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                // The list of top-level widgets also holds hidden ones, menus and dialogs; the
                // type test leaves only ordinary windows. Each raise() puts its window above those
                // raised before it.
                if (w->isVisible() && w->windowType() == Qt::Window) w->raise();
            }
        },
        always);

    // The markup commands of the tool palette (no menu item).
    list.push_back(
        {"quickHighlight:", 0, "Highlight", {}, {}, {}, onWindow(&MainWindowController::quickHighlight), window(), {}});
    list.push_back(
        {"quickUnderline:", 0, "Underline", {}, {}, {}, onWindow(&MainWindowController::quickUnderline), window(), {}});
    list.push_back(
        {"quickStrike:", 0, "Strikethrough", {}, {}, {}, onWindow(&MainWindowController::quickStrike), window(), {}});
    // The document commands of the tool palette alone.
    win("removeAllComments:", "Remove All Comments", nullptr, nullptr, nullptr,
        &MainWindowController::removeAllComments);
    win("flattenForm:", "Flatten Form", nullptr, nullptr, nullptr, &MainWindowController::flattenForm);
    win("removeAllLinks:", "Remove All Links", nullptr, nullptr, nullptr, &MainWindowController::removeAllLinks);

    // Pages: the entries of the page menu and the page organiser's actions, for the context's pages
    // (the menu gives each entry its own title: singular or plural, "Delete 3 Pages").
    auto pages = [&](const char* id, int tag, const char* title, const char* icon,
                     std::function<void(MainWindowController*, const std::vector<int>&, int)> run) {
        // The handler gets the pages of the context, which the caller passes to perform(). The
        // rule refuses an empty list, and the handlers below depend on that.
        list.push_back({id,
                        tag,
                        title,
                        {},
                        QString::fromLatin1(icon),
                        {},
                        [run](const ActionContext& c, int tag) { run(c.window, c.pages, tag); },
                        [](const ActionContext& c) { return window()(c) && !c.pages.empty(); },
                        {}});
    };
    // Dereferences the smallest element, so the list must not be empty; the rule in pages sees to
    // that. The list need not be sorted.
    auto first = [](const std::vector<int>& p) { return *std::min_element(p.begin(), p.end()); };
    auto last = [](const std::vector<int>& p) { return *std::max_element(p.begin(), p.end()); };
    // The handler passes the position at which to insert. For pages {5, 2}, Before passes 2 and
    // After, below, passes 5 + 1 = 6.
    pages("insertBlankPage:", 0, "Insert Blank Page Before", "doc.badge.plus",
          [first](MainWindowController* w, const std::vector<int>& p, int) { w->insertBlankPage(first(p)); });
    pages("insertBlankPage:", 1, "Insert Blank Page After", "doc.badge.plus",
          [last](MainWindowController* w, const std::vector<int>& p, int) { w->insertBlankPage(last(p) + 1); });
    // Inserts behind the last of the chosen pages, at the same position as Insert Blank Page
    // After.
    pages("insertPagesFromFile:", 0, "Insert Pages from File…", "square.and.arrow.down.on.square",
          [last](MainWindowController* w, const std::vector<int>& p, int) { w->insertPagesFromFile(last(p) + 1); });
    pages("replacePages:", 0, "Replace Pages…", "arrow.2.squarepath",
          [](MainWindowController* w, const std::vector<int>& p, int) { w->replacePages(p); });
    pages("extractPages:", 0, "Extract Pages…", "square.and.arrow.up.on.square",
          [](MainWindowController* w, const std::vector<int>& p, int) { w->extractPages(p); });
    pages("duplicatePages:", 0, "Duplicate", "plus.square.on.square",
          [](MainWindowController* w, const std::vector<int>& p, int) { w->duplicatePages(p); });
    pages("savePagesAsImages:", 0, "Save as Image…", "photo",
          [](MainWindowController* w, const std::vector<int>& p, int) { w->savePagesAsImages(p); });
    // The angle doubles as the tag, which tells the two commands of this id apart and reaches
    // rotatePages() as the turn: 90 to the right, -90 to the left.
    for (auto [angle, title, icon] :
         {std::tuple{90, "Rotate Right", "rotate.right"}, {-90, "Rotate Left", "rotate.left"}}) {
        pages("rotatePages:", angle, title, icon,
              [](MainWindowController* w, const std::vector<int>& p, int tag) { w->rotatePages(p, tag); });
    }
    // The page list is not passed on, yet the shared rule still asks for at least one page. Split
    // Document below works the same way.
    pages("startCrop:", 0, "Crop…", "crop",
          [](MainWindowController* w, const std::vector<int>&, int) { w->startCrop(); });
    pages("trimMargins:", 0, "Trim White Margins", "rectangle.dashed",
          [](MainWindowController* w, const std::vector<int>& p, int) { w->trimMargins(p); });
    pages("splitDocument:", 0, "Split Document…", "rectangle.split.2x1",
          [](MainWindowController* w, const std::vector<int>&, int) { w->splitDocument(); });
    pages("deletePages:", 0, "Delete Pages", "trash",
          [](MainWindowController* w, const std::vector<int>& p, int) { w->deletePages(p); });
    return list;
}

}  // namespace

// Made on first use and never deleted, so its QActions are not destroyed at static teardown, when
// the QApplication is already gone. The constructor connects to qApp, so the first call must come
// after the application object exists.
ActionTable& ActionTable::shared() {
    static ActionTable* table = new ActionTable;
    return *table;
}

ActionTable::ActionTable() {
    for (Command& c : declareCommands()) add(std::move(c));
    auto& docs = DocumentController::shared();
    connect(&docs, &DocumentController::documentStateChanged, this, &ActionTable::update);
    connect(&docs, &DocumentController::documentsChanged, this, &ActionTable::update);
    // Moving into or out of a text field changes what Undo, Copy and their like act on, and with
    // it whether they are enabled.
    connect(qApp, &QApplication::focusChanged, this, &ActionTable::update);
}

// The one place that appends to the two lists, one entry to each per call, which keeps their
// indexes in step.
void ActionTable::add(Command c) {
    auto* a = new QAction(menuText(c.title), this);
    a->setObjectName(c.id);
    a->setProperty(kTag, c.tag);
    a->setShortcuts(c.keys);
    // Only commands with a checked rule can show a tick; update() sets the tick for just these.
    a->setCheckable(bool(c.checked));
    // Copied before c is moved into the list. The lambda holds the values and looks the command up
    // at each trigger, so a later provide() takes effect without a new connection.
    const QString id = c.id;
    const int tag = c.tag;
    connect(a, &QAction::triggered, this, [this, id, tag] { perform(id, tag); });
    commands_.push_back(std::move(c));
    actions_.push_back(a);
}

// An exact match of id and tag wins, else the first command with the id, else null. For example,
// "rotatePages:" with tag 0 finds the entry of tag 90. The pointer leads into the vector, so a
// later add() may invalidate it.
const Command* ActionTable::command(const QString& id, int tag) const {
    const Command* first = nullptr;
    for (const Command& c : commands_) {
        if (c.id != id) continue;
        if (c.tag == tag) return &c;
        if (!first) first = &c;
    }
    return first;
}

// Takes an exact match only, unlike command(); an id with an undeclared tag gives null.
QAction* ActionTable::action(const QString& id, int tag) const {
    for (size_t i = 0; i < commands_.size(); ++i) {
        if (commands_[i].id == id && commands_[i].tag == tag) return actions_[i];
    }
    return nullptr;
}

// Makes a further action for a menu or pull-down, owned by owner, that mirrors the shared one. It
// gets no shortcuts: the same keys on two actions would be ambiguous to Qt, and neither would fire
// normally.
QAction* ActionTable::placement(const QString& id, int tag, QObject* owner, Place place) {
    const bool pullDown = place == Place::pullDown;
    const Command* c = command(id, tag);
    QAction* primary = action(id, tag);
    if (!c) return nullptr;
    // A pull-down may need a fuller title than a submenu: exportWord: is "Export to Word…" here
    // and "Microsoft Word…" elsewhere.
    const QString title = pullDown && !c->pullDownTitle.isEmpty() ? c->pullDownTitle : c->title;
    auto* a = new QAction(menuText(title), owner);
    a->setObjectName(id);
    a->setProperty(kTag, tag);
    if (pullDown && !c->icon.isEmpty()) a->setIcon(symbol(c->icon, title));
    a->setCheckable(primary->isCheckable());
    a->setEnabled(primary->isEnabled());
    a->setChecked(primary->isChecked());
    // Passes on the enabled and checked state alone. With the copy as the receiver, the connection
    // ends when its owner deletes it.
    connect(primary, &QAction::changed, a, [a, primary] {
        a->setEnabled(primary->isEnabled());
        a->setChecked(primary->isChecked());
    });
    connect(a, &QAction::triggered, this, [this, id, tag] { perform(id, tag); });
    return a;
}

// The steps build on each other: the active window decides the document window, and both decide
// the document and the text field. Without a widget the application's active window is used, which
// may be null; the later fields then cope with null.
ActionContext ActionTable::contextFor(QWidget* w, std::vector<int> pages) const {
    ActionContext c;
    c.pages = std::move(pages);
    c.active = w ? w->window() : QApplication::activeWindow();
    c.window = qobject_cast<MainWindowController*>(c.active);
    // A window of another kind, such as a dialog, has no document() to ask, so the controller is
    // asked which document it belongs to.
    c.doc = c.window ? c.window->document() : DocumentController::shared().documentFor(c.active);
    c.text = focusedTextIn(c.active);
    c.app = app_;
    return c;
}

// Answers for the given widget's window and pages instead of reading the shared action, whose
// state belongs to the active window. An unknown id gives false.
bool ActionTable::isEnabled(const QString& id, int tag, QWidget* w, std::vector<int> pages) const {
    const Command* c = command(id, tag);
    return c && c->enabled && c->enabled(contextFor(w, std::move(pages)));
}

// The rule gets the tag asked for, not the tag of the command found, which can differ when
// command() fell back.
bool ActionTable::isChecked(const QString& id, int tag, QWidget* w) const {
    const Command* c = command(id, tag);
    return c && c->checked && c->checked(contextFor(w), tag);
}

// Runs a command and tells whether it ran. The rule is tested again here because an action's
// enabled state dates from the last update() and the document may have become busy since. An
// unknown, empty or disabled command beeps and changes nothing.
bool ActionTable::perform(const QString& id, int tag, QWidget* w, std::vector<int> pages) {
    const Command* c = command(id, tag);
    const ActionContext context = contextFor(w, std::move(pages));
    if (!c || !c->run || !c->enabled || !c->enabled(context)) {
        QApplication::beep();
        return false;
    }
    // A copy: the handler may close the window (and with it whatever it was given).
    const Run run = c->run;
    // The caller's tag is passed, not the command's. A switchMode: with an unknown tag thus runs
    // the first entry's handler, which turns that tag into View.
    run(context, tag);
    // Shows the outcome at once: after switchMode:, for example, the tick moves to the new mode's
    // item.
    update();
    return true;
}

// Gives a declared command its handler, for every tag of the id; an id not in the table changes
// nothing. The earlier rule is replaced by window(), which is what makes context.window valid in
// the handler.
void ActionTable::provide(const QString& id, std::function<void(MainWindowController*)> run) {
    for (Command& c : commands_) {
        if (c.id != id) continue;
        c.run = [run](const ActionContext& context, int) { run(context.window); };
        c.enabled = window();
    }
    update();
}

void ActionTable::setApp(AppCommands* app) {
    app_ = app;
    // Without this, Quit, Home and the other commands that need the application would stay
    // disabled until the next document or focus change.
    update();
}

// Uses one context for the whole pass, so all the actions reflect the same window, document and
// focus.
void ActionTable::update() {
    const ActionContext context = contextFor();
    for (size_t i = 0; i < commands_.size(); ++i) {
        const Command& c = commands_[i];
        QAction* a = actions_[i];
        // A command without a handler stays disabled whatever its rule says.
        a->setEnabled(c.run && c.enabled && c.enabled(context));
        if (c.checked) a->setChecked(c.checked(context, c.tag));
    }
    // Undo and Redo carry the label of the change they take back or bring again.
    for (bool undo : {true, false}) {
        QString title = undo ? QStringLiteral("Undo") : QStringLiteral("Redo");
        // With a text field in focus these items act on the field, so they keep their plain titles
        // instead of naming a document change.
        if (context.doc && !context.text) {
            const QString label = undo ? context.doc->undoStack()->undoText() : context.doc->undoStack()->redoText();
            // An undoText() of "Reduce File Size" gives "Undo Reduce File Size"; an empty stack
            // has an empty text and leaves "Undo".
            if (!label.isEmpty()) title += u' ' + label;
        }
        // The label can contain an "&", so the joined title goes through menuText(). Both ids are
        // declared above, so the lookup finds an action.
        action(undo ? QStringLiteral("undo:") : QStringLiteral("redo:"))->setText(menuText(title));
    }
    // Sent last, when every action already has its new state and title.
    emit updated();
}

}  // namespace orvik
