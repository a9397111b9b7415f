// Every command of the menu bar, the toolbar's File pull-down and the page view's context menu,
// declared once in action_table.cpp: its id (the selector name), tag, title, shortcut, icon,
// handler, enabled-when rule and check-mark rule. Each command is one QAction shared by every
// window; a place that lists a command again (the Tools menu repeats File items without their key,
// the File pull-down titles some items its own way) gets a second item that runs the same handler
// and follows the command's enabled state. Handlers act on the active window, so every window's
// actions call its own controller. Enabled states and check marks come from one update(), run
// when the selection, the busy state, the mode, a document or the focused window changes.
#pragma once

#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <vector>

class QAction;
class QWidget;

namespace orvik {

class MainWindowController;
class PDFEditorDocument;

// What only the application answers (the start window, the combine window, quitting). Without
// one (no application running, as in window tests), these commands are disabled.
class AppCommands {
public:
    virtual ~AppCommands() = default;
    virtual void showHome() = 0;
    virtual void setAuthor() = 0;
    virtual void createFromFiles() = 0;
    virtual void combineFiles() = 0;
    virtual bool canCombine() const = 0;
    virtual void terminate() = 0;
};

// Whom a command acts on: the window it is run for, its document and the text field in focus; and
// for the page commands (the page menu, the page organiser) the pages, 0-based, as given.
struct ActionContext {
    QWidget* active = nullptr;               // the window, of any kind
    MainWindowController* window = nullptr;  // the same window when it is a document window
    PDFEditorDocument* doc = nullptr;        // the window's document
    QWidget* text = nullptr;                 // the focused text field or text view in it
    AppCommands* app = nullptr;
    std::vector<int> pages;
};

struct Command {
    QString id;
    int tag = 0;
    QString title;
    QList<QKeySequence> keys;
    QString icon;           // symbol name, for the toolbar's pull-down (empty: none)
    QString pullDownTitle;  // the pull-down's own title, when it differs from the menu's
    // The handler takes the tag it was sent with (a script may send a tag no item has).
    std::function<void(const ActionContext&, int tag)> run;
    std::function<bool(const ActionContext&)> enabled;
    std::function<bool(const ActionContext&, int tag)> checked;  // empty: the item shows no check mark
};

class ActionTable : public QObject {
    Q_OBJECT
public:
    // The application's one table (made on first use, on the GUI thread).
    static ActionTable& shared();

    // The command's action; nullptr for an unknown id or tag.
    QAction* action(const QString& id, int tag = 0) const;
    const std::vector<QAction*>& actions() const { return actions_; }
    // The command of id and tag; for a tag no item of id has, the first command of id (which reads
    // the tag itself); nullptr for an unknown id.
    const Command* command(const QString& id, int tag = 0) const;

    // Where a second item of a command shows: in a menu (the menu title), or in the toolbar's
    // pull-down (its own title and icon).
    enum class Place { menu, pullDown };
    // A second item of a command, owned by owner, titled for where it shows; never a shortcut (the
    // keys live on the command's own action).
    QAction* placement(const QString& id, int tag, QObject* owner, Place place = Place::menu);

    // The context of a window (the active window when w is nullptr).
    ActionContext contextFor(QWidget* w = nullptr, std::vector<int> pages = {}) const;
    // Whether the command may run for w (and pages, for a page command) now, and its check mark.
    bool isEnabled(const QString& id, int tag = 0, QWidget* w = nullptr, std::vector<int> pages = {}) const;
    bool isChecked(const QString& id, int tag = 0, QWidget* w = nullptr) const;
    // Runs the command for w (and pages) when its rule allows it now; beeps otherwise (a shortcut
    // or a script may come before the next update). Returns whether it ran.
    bool perform(const QString& id, int tag = 0, QWidget* w = nullptr, std::vector<int> pages = {});

    // Gives a command of the document window that a layer above it answers (the document tools'
    // dialogs) its handler: from then on it runs for the active document window, as the window's own
    // commands do. Until then it is listed but disabled.
    void provide(const QString& id, std::function<void(MainWindowController*)> run);

    void setApp(AppCommands* app);
    AppCommands* app() const { return app_; }

public slots:
    // Recomputes every enabled state and check mark, and the Undo and Redo titles, for the active
    // window.
    void update();

signals:
    // After every update(): whatever shows a command's state for one window (the tool palette)
    // asks again.
    void updated();

private:
    ActionTable();
    void add(Command c);

    std::vector<Command> commands_;
    std::vector<QAction*> actions_;
    AppCommands* app_ = nullptr;
};

}  // namespace orvik
