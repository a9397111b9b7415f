// Starts and ends the application: starts the engine, builds the menus, shows the start window
// when no document came up, opens the files named on the command line, answers the commands only
// the application can (the start window, the combine window, quitting), and on quit asks about
// unsaved documents and stops the engine.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>

#include "app/home_view.h"
#include "window/action_table.h"

namespace orvik {

class MainMenu;
class MainWindowController;
class PDFEditorDocument;

class AppDelegate : public QObject, public AppCommands {
    Q_OBJECT
public:
    AppDelegate();
    ~AppDelegate() override;
    // The one delegate, made by the entry point.
    static AppDelegate* instance();

    // Starts the engine, installs the menus, opens files, and 0.3 s later shows the start window
    // when no document is open by then.
    void applicationDidFinishLaunching(const QStringList& files);
    // Writes the quit line to a running engine; does not wait.
    void applicationWillTerminate();

    // Makes and shows the window of a document, with the menu bar.
    MainWindowController* openWindow(PDFEditorDocument* doc);

    // File > Home, and whenever the last document closes.
    void showHome() override;
    // Asks for the comment author name.
    void setAuthor() override;
    void createFromFiles() override;
    void combineFiles() override;
    bool canCombine() const override { return bool(showCombineWindow); }
    // Opens a recent file; failures are reported, a cancelled password question is not.
    void openRecent(const QString& path);
    // Quit: the unsaved-changes questions, then the engine's quit line, then the end.
    void terminate() override;
    // Quit without questions (the session is ending): documents close and their work folders go.
    void terminateNow();

    // Opens the combine window (the document tools'); without it its menu items are disabled.
    std::function<void(const QString& title)> showCombineWindow;

    MainMenu* menu() const { return menu_; }
    HomeWindow* home() const { return home_; }

private:
    bool quitting_ = false;
    MainMenu* menu_ = nullptr;
    QPointer<HomeWindow> home_;
};

}  // namespace orvik
