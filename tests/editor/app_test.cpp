// The application shell on the offscreen platform: start-up, the start window, menus and their
// routing, and the document controller's open, save and close flows against the real engine.
#include <gtest/gtest.h>
#include <signal.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>
#include <deque>
#include <map>
#include <set>

#include "alert_recorder.h"
#include "app/app_delegate.h"
#include "app/home_view.h"
#include "app/main_menu.h"
#include "base/prefs.h"
#include "document/document_controller.h"
#include "document/pdf_editor_document.h"
#include "engine/engine.h"
#include "fixtures/pdf_builder.h"
#include "model/inspector.h"
#include "pdfview/editor_pdf_view.h"
#include "scripted_panels.h"
#include "test_util.h"
#include "window/main_window_controller.h"

using namespace orvik;

namespace {

// A plain stand-in for the document window, for the document controller's flows.
class FakeWindow : public QMainWindow {
public:
    // The window registers itself with the document, so doc->window() and windowOf() find it
    // afterwards. The title is read once here and does not follow a later rename.
    explicit FakeWindow(PDFEditorDocument* doc) : doc_(doc) {
        setWindowTitle(doc->displayName());
        doc->setWindow(this);
    }

protected:
    // A close request goes through the document's onCloseRequest handler: false vetoes it and the
    // window stays open, while true or no handler at all lets it close. This is the path that
    // windowOf(doc)->close() takes in CloseAsksAboutUnsavedChanges.
    void closeEvent(QCloseEvent* e) override {
        if (doc_->onCloseRequest && !doc_->onCloseRequest()) e->ignore();
    }

private:
    // A plain pointer that this class never deletes.
    PDFEditorDocument* doc_;
};

// Gives each test cleared settings, scripted panels, recorded alerts, a window factory that makes
// FakeWindow and a three-page report.pdf in a temporary folder. The app itself is not started: a
// test calls launch() or launchWithReport() first, because act() and the delegate need it. The
// document controller is shared by the whole process, so whatever SetUp plugs into it has to be
// taken out again in TearDown.
class AppTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Recent files and the author name would otherwise carry over from an earlier test or run,
        // and tests such as RecentListShowsFiveNewestAndTheMenuOffersClear compare the whole list.
        QSettings("Orvik", "Orvik PDF Editor").clear();
        DocumentController::shared().setPanelsForTesting(&panels);
        // Set before any launch, so that files passed to launch() already get a FakeWindow.
        DocumentController::shared().setWindowFactory([](PDFEditorDocument* d) -> QWidget* {
            auto* w = new FakeWindow(d);
            w->show();
            w->activateWindow();
            return w;
        });
        report = dir.filePath("report.pdf");
        fixtures::writeTextPdf(report.toStdString(), 3);
    }
    // Documents close first, while the panels and the factory are still in place. The shared
    // controller outlives this fixture, so its pointer to panels and a factory that may capture
    // this are dropped before the delegate and the members go. The last spin lets events queued by
    // the teardown run before the next test.
    void TearDown() override {
        DocumentController::shared().closeAllWithoutAsking();
        DocumentController::shared().setPanelsForTesting(nullptr);
        DocumentController::shared().setWindowFactory(nullptr);
        delegate.reset();
        QSettings("Orvik", "Orvik PDF Editor").clear();
        edtest::spin(20);
    }
    // The files play the part of command line arguments. With none, the start window comes a
    // little later, not within this call.
    void launch(const QStringList& files = {}) {
        delegate = std::make_unique<AppDelegate>();
        delegate->applicationDidFinishLaunching(files);
    }
    // Launches the app and opens the report in a real document window.
    MainWindowController* launchWithReport() {
        launch();
        // Replaces the factory from SetUp, so it has to come after that and before openFile(). The
        // lambda looks up delegate when it is called, which is why the launch comes first and why
        // TearDown removes the factory before resetting the delegate.
        DocumentController::shared().setWindowFactory(
            [this](PDFEditorDocument* d) -> QWidget* { return delegate->openWindow(d); });
        PDFEditorDocument* doc = DocumentController::shared().openFile(report);
        // Null when the file did not open or when its window is of another type; callers assert on
        // the result before using it.
        return doc ? qobject_cast<MainWindowController*>(doc->window()) : nullptr;
    }
    // The cast is unchecked, so this is valid only for documents opened with the factory from
    // SetUp, not after launchWithReport().
    FakeWindow* windowOf(PDFEditorDocument* d) { return static_cast<FakeWindow*>(d->window()); }
    // The tag tells apart items that share one selector: "switchMode:" with tags 0 to 5 names six
    // different actions.
    QAction* act(const char* selector, int tag = 0) { return delegate->menu()->action(selector, tag); }

    QTemporaryDir dir;
    QString report;
    edtest::ScriptedPanels panels;
    edtest::AlertRecorder alerts;
    std::unique_ptr<AppDelegate> delegate;
};

// Separators become "-", so an expected position in the list counts them too.
QStringList titlesOf(QMenu* m) {
    QStringList t;
    for (QAction* a : m->actions()) t << (a->isSeparator() ? QString("-") : a->text());
    return t;
}

}  // namespace

TEST_F(AppTest, LaunchStartsTheEngineAndShowsTheStartWindowWithMenus) {
    launch();
    EXPECT_GT(Engine::shared().currentPid(), 0);
    // Checked without running the event loop: the start window must not exist yet when launch()
    // returns, only after the wait that follows.
    EXPECT_FALSE(delegate->home());
    // home() is null until the window is made, so it is tested before isVisible().
    ASSERT_TRUE(edtest::waitUntil([&] { return delegate->home() && delegate->home()->isVisible(); }, 3000));
    HomeWindow* home = delegate->home();
    EXPECT_EQ(home->windowTitle(), "Orvik PDF Editor");
    QStringList bar;
    for (QAction* a : home->menuBar()->actions()) bar << a->text();
    EXPECT_EQ(bar.join(','), "File,Edit,View,Tools,Window,Help");
    EXPECT_TRUE(home->findChild<QLabel*>("nothingYet"));
    // The settings were cleared in SetUp, so there are no recent files to list.
    EXPECT_TRUE(home->findChildren<QToolButton*>("recentRow").isEmpty());
    // Asking again shows the same window.
    delegate->showHome();
    EXPECT_EQ(delegate->home(), home);
}

TEST_F(AppTest, FilesOnTheCommandLineOpenAndNoStartWindowComes) {
    launch({report});
    ASSERT_EQ(DocumentController::shared().documents().size(), 1u);
    PDFEditorDocument* doc = DocumentController::shared().documents()[0];
    EXPECT_TRUE(QFileInfo::exists(doc->workDir() + "/v0.pdf"));
    EXPECT_EQ(doc->displayName(), "report.pdf");
    // The start window comes late even in a launch without files, so its absence means something
    // only after time has passed. Checking right after launch() would pass in either case.
    edtest::spin(450);
    EXPECT_FALSE(delegate->home());
}

TEST_F(AppTest, RecentListShowsFiveNewestAndTheMenuOffersClear) {
    // Noted from f8 down to f1, which makes f1 the newest. None of these files exists on disk, and
    // the names are still expected in both lists.
    for (int i = 8; i >= 1; --i) DocumentController::shared().noteRecent(dir.filePath(QString("f%1.pdf").arg(i)));
    launch();
    delegate->showHome();
    auto rows = delegate->home()->findChildren<QToolButton*>("recentRow");
    QStringList names;
    for (auto* r : rows) names << r->text();
    // Five of the eight noted files, newest first; the menu further down lists all eight.
    EXPECT_EQ(names.join(','), "f1.pdf,f2.pdf,f3.pdf,f4.pdf,f5.pdf");

    QMenuBar* bar = delegate->menu()->buildMenu(nullptr);
    QMenu* recent = bar->findChild<QMenu*>("recentMenu");
    ASSERT_TRUE(recent);
    QStringList items = titlesOf(recent);
    // Eight files, a separator and the clear item make ten entries, so the separator is at index 8
    // and "Clear Menu" at index 9.
    ASSERT_EQ(items.size(), 10);
    EXPECT_EQ(items[0], "f1.pdf");
    EXPECT_EQ(items[8], "-");
    EXPECT_EQ(items[9], "Clear Menu");
    recent->actions().last()->trigger();
    // The menu is never popped up here, so the signal Qt sends just before showing a menu is
    // emitted by hand, and the titles are read after it.
    emit recent->aboutToShow();
    EXPECT_EQ(titlesOf(recent), QStringList{"No Recent Files"});
    EXPECT_FALSE(recent->actions()[0]->isEnabled());
    // Built without a parent, so no other object deletes the menu bar.
    delete bar;
}

TEST_F(AppTest, RecentFileThatIsGoneIsReportedByName) {
    launch();
    // Nothing ever wrote gone.pdf into the temporary folder. The expected message holds the bare
    // file name, not the path.
    delegate->openRecent(dir.filePath("gone.pdf"));
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].title, "The file could not be opened");
    EXPECT_EQ(alerts.shown[0].message, "“gone.pdf” was moved or deleted.");
}

TEST_F(AppTest, CancelledPasswordOfARecentFileShowsNothing) {
    fixtures::Encryption enc;
    enc.method = PDF_ENCRYPT_AES_128;
    enc.userPassword = "pw";
    // Writes over the plain report from SetUp with an encrypted one. No password is queued in
    // alerts.askAnswers, so the single question ends without one, and that counts as the user's
    // choice and not as an error to report.
    fixtures::writeTextPdf(report.toStdString(), 1, enc);
    launch();
    delegate->openRecent(report);
    EXPECT_EQ(alerts.asked.size(), 1u);
    EXPECT_TRUE(alerts.shown.empty());
    EXPECT_TRUE(DocumentController::shared().documents().empty());
}

TEST_F(AppTest, FileOpenMakesTheWorkDirAndAProtectedFileOpensWithItsPassword) {
    const QString locked = dir.filePath("locked.pdf");
    fixtures::Encryption enc;
    enc.method = PDF_ENCRYPT_AES_256;
    enc.userPassword = "open sesame";
    fixtures::writeTextPdf(locked.toStdString(), 2, enc);
    launch();
    // One path for each "openDocument:" trigger, in this order: the first opens the plain report,
    // the second the locked file.
    panels.opens = {report, locked};
    // One answer is enough, because only the locked file asks for a password.
    alerts.askAnswers = {QString("open sesame")};
    act("openDocument:")->trigger();
    act("openDocument:")->trigger();
    auto docs = DocumentController::shared().documents();
    ASSERT_EQ(docs.size(), 2u);
    for (PDFEditorDocument* d : docs) {
        EXPECT_TRUE(QFileInfo::exists(d->workDir() + "/v0.pdf"));
    }
    // Documents are listed in the order they were opened, so the locked one is at index 1.
    EXPECT_EQ(docs[1]->password(), QString("open sesame"));
    // The recent list holds canonical paths, so the expected path is resolved too; the temporary
    // folder may lie behind a symbolic link.
    EXPECT_EQ(DocumentController::shared().recentDocuments().first(), QFileInfo(locked).canonicalFilePath());
    // Opening the same file again brings its window forward instead of a second document.
    EXPECT_EQ(DocumentController::shared().openFile(report), docs[0]);
    EXPECT_EQ(DocumentController::shared().documents().size(), 2u);
}

TEST_F(AppTest, MenusWithoutADocumentOfferOnlyWhatNeedsNone) {
    launch();
    delegate->menu()->refresh();
    for (const char* on : {"openDocument:", "showHome:", "setAuthor:", "terminate:"})
        EXPECT_TRUE(act(on)->isEnabled()) << on;
    for (const char* off : {"saveDocument:", "saveDocumentAs:", "revertDocumentToSaved:", "undo:", "detectLinks:",
                            "printDocument:", "exportWord:"}) {
        EXPECT_FALSE(act(off)->isEnabled()) << off;
    }
    // Tags 0 to 5 cover the six modes.
    for (int m = 0; m < 6; ++m) EXPECT_FALSE(act("switchMode:", m)->isEnabled());
    // The combine window needs no document; without it, its items cannot do anything.
    EXPECT_TRUE(act("createFromFiles:")->isEnabled());
    EXPECT_TRUE(act("combineFiles:")->isEnabled());
    // The two combine items depend on this callable being set. Their enabled state is worked out
    // in refresh(), so clearing it shows only after the next call.
    delegate->showCombineWindow = nullptr;
    delegate->menu()->refresh();
    EXPECT_FALSE(act("createFromFiles:")->isEnabled());
}

TEST_F(AppTest, EveryShortcutIsUniqueAndTheSpecialKeysAreThere) {
    launch();
    std::map<QString, QString> seen;
    for (QAction* a : delegate->menu()->actions()) {
        // shortcuts() and not shortcut(), since one action can hold several keys: Zoom In answers
        // to both Ctrl++ and Ctrl+=.
        for (const QKeySequence& k : a->shortcuts()) {
            const QString key = k.toString();
            EXPECT_EQ(seen.count(key), 0u)
                << key.toStdString() << " on " << a->text().toStdString() << " and " << seen[key].toStdString();
            seen[key] = a->text();
        }
    }
    // Indexing the map with a key that no action has yields an empty title, so a lost shortcut
    // shows up as a failed comparison.
    EXPECT_EQ(seen["Ctrl++"], "Zoom In");
    EXPECT_EQ(seen["Ctrl+="], "Zoom In");
    EXPECT_EQ(seen["Ctrl+Shift+H"], "Home");
    EXPECT_EQ(seen["Ctrl+Shift+N"], "Combine Files…");
    EXPECT_EQ(seen["Ctrl+N"], "Create PDF from Files…");
    EXPECT_EQ(seen["Ctrl+3"], "Comment");
    EXPECT_EQ(act("performFindPanelAction:", 1)->text(), "Find…");
    // Tools repeats File items without keys.
    int optimized = 0;
    // Two actions carry this name and at least one has no key: if both held Ctrl+Alt+S, the
    // uniqueness check above would already have failed.
    for (QAction* a : delegate->menu()->actions()) {
        if (a->objectName() == "showOptimizedSave:") {
            ++optimized;
            if (a->shortcut().isEmpty()) continue;
            EXPECT_EQ(a->shortcut().toString(), "Ctrl+Alt+S");
        }
    }
    EXPECT_EQ(optimized, 2);
}

TEST_F(AppTest, WindowActionsReachTheActiveWindowWithTheirTags) {
    MainWindowController* w = launchWithReport();
    ASSERT_TRUE(w);
    // Window actions go to the active window, so the test waits until this one really is active
    // before it triggers anything.
    QApplication::setActiveWindow(w);
    ASSERT_TRUE(edtest::waitUntil([&] { return QApplication::activeWindow() == w; }, 2000));
    w->setMode(Mode::comment);
    // The mode was set on the window directly, so the menu is refreshed before its check marks are
    // read.
    delegate->menu()->refresh();
    // Tags count modes from 0 while the keys count from 1: Comment has tag 2 and the shortcut
    // Ctrl+3.
    EXPECT_TRUE(act("switchMode:", 2)->isChecked());
    EXPECT_FALSE(act("switchMode:", 1)->isChecked());
    EXPECT_TRUE(act("exportWord:")->isEnabled());
    EXPECT_TRUE(act("showOCR:")->isEnabled());
    act("switchMode:", 4)->trigger();
    act("displayModePicked:", 3)->trigger();
    act("performFindPanelAction:", 1)->trigger();
    // Each trigger carries its own tag to the window: 4 selects the links mode, 3 the continuous
    // two-page layout, and 1 puts the focus in the search field.
    EXPECT_EQ(w->inspector()->mode(), Mode::links);
    EXPECT_EQ(w->pdfView()->displayMode(), DisplayMode::TwoUpContinuous);
    EXPECT_EQ(QApplication::focusWidget(), static_cast<QWidget*>(w->searchField()));
    // The menu bar shows the same shared actions, with their check marks.
    EXPECT_TRUE(act("switchMode:", 4)->isChecked());
    EXPECT_TRUE(act("displayModePicked:", 3)->isChecked());
    EXPECT_EQ(w->menuBar()->actions().size(), 6);
}

namespace {

// The titles a menu shows, read through its accessibility interface (so with mnemonic marks
// removed the way they are drawn, "&&" showing as "&").
QStringList shownTitles(QMenu* menu) {
    // A menu without an accessibility interface gives an empty list, which makes the caller's
    // contains() check fail instead of crashing.
    QStringList titles;
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(menu);
    for (int i = 0; iface && i < iface->childCount(); ++i) titles << iface->child(i)->text(QAccessible::Name);
    return titles;
}

// Null when no entry has exactly this title; the caller asserts on it.
QMenu* menuTitled(QMenuBar* bar, const QString& title) {
    for (QAction* a : bar->actions()) {
        if (a->text() == title) return a->menu();
    }
    return nullptr;
}

}  // namespace

// In a Qt menu text a single "&" marks a mnemonic and is not drawn, so comparing the stored text
// would not prove what the user sees. The accessible names do, and the same title is looked for in
// all three menus that offer the command.
TEST_F(AppTest, TitlesWithAnAmpersandShowItInTheMenusAndThePullDown) {
    MainWindowController* w = launchWithReport();
    ASSERT_TRUE(w);
    const QString title = "Remove Password & Restrictions…";
    QMenu* file = menuTitled(w->menuBar(), "File");
    QMenu* tools = menuTitled(w->menuBar(), "Tools");
    auto* pullDown = w->toolbar()->findChild<QToolButton*>("tools");
    ASSERT_TRUE(file && tools && pullDown && pullDown->menu());
    for (QMenu* m : {file, tools, pullDown->menu()}) {
        const QStringList shown = shownTitles(m);
        EXPECT_TRUE(shown.contains(title)) << m->title().toStdString() << ": " << shown.join(" | ").toStdString();
    }
}

TEST_F(AppTest, UndoItemCarriesTheChangesLabelAndWaitsWhileBusy) {
    launch({report});
    PDFEditorDocument* doc = DocumentController::shared().documents().at(0);
    QApplication::setActiveWindow(windowOf(doc));
    ASSERT_TRUE(edtest::waitUntil([&] { return QApplication::activeWindow() == windowOf(doc); }, 2000));
    bool done = false;
    // edit() returns while the engine is still working and reports through the callback. The first
    // checks below therefore see a busy document, and the later ones run once done is true.
    doc->edit(wire::cmd::docSetMetadata, {{"metadata", {{"title", "T"}}}}, "Document Properties",
              [&](const Json&) { done = true; });
    delegate->menu()->refresh();
    EXPECT_FALSE(act("saveDocument:")->isEnabled()) << "save offered while busy";
    EXPECT_FALSE(act("undo:")->isEnabled());
    ASSERT_TRUE(edtest::waitUntil([&] { return done; }, 30000));
    delegate->menu()->refresh();
    EXPECT_EQ(act("undo:")->text(), "Undo Document Properties");
    EXPECT_TRUE(act("saveDocument:")->isEnabled());
    EXPECT_TRUE(act("revertDocumentToSaved:")->isEnabled());
    act("undo:")->trigger();
    // Read right after the trigger, with no wait: undo goes back to the version file v0.pdf, which
    // the document had when it was opened.
    EXPECT_EQ(QFileInfo(doc->current()).fileName(), "v0.pdf");
    delegate->menu()->refresh();
    EXPECT_EQ(act("redo:")->text(), "Redo Document Properties");
}

TEST_F(AppTest, CloseAsksAboutUnsavedChanges) {
    launch({report});
    PDFEditorDocument* doc = DocumentController::shared().documents().at(0);
    bool done = false;
    doc->edit(wire::cmd::docSetMetadata, {{"metadata", {{"title", "Edited"}}}}, "Document Properties",
              [&](const Json&) { done = true; });
    ASSERT_TRUE(edtest::waitUntil([&] { return done; }, 30000));
    // Copied now, because the document no longer exists when the folder is checked at the end.
    const QString workDir = doc->workDir();

    // Cancel vetoes the close, so the document must still be listed and its changes are still
    // there for the second attempt.
    panels.answers = {DocumentPanels::SaveAnswer::cancel};
    windowOf(doc)->close();
    EXPECT_EQ(panels.askedAbout, std::vector<QString>{"report.pdf"});
    ASSERT_EQ(DocumentController::shared().documents().size(), 1u);

    panels.answers = {DocumentPanels::SaveAnswer::save};
    windowOf(doc)->close();
    // The save runs without holding up the window; the document closes once it has worked.
    ASSERT_TRUE(edtest::waitUntil([&] { return DocumentController::shared().documents().empty(); }, 30000));
    // Saved through the engine to the user's own file; the work directory goes with the document.
    EXPECT_NE(fixtures::runCommand("pdfinfo " + fixtures::shellQuote(report.toStdString())).find("Edited"),
              std::string::npos);
    ASSERT_TRUE(edtest::waitUntil([&] { return !QFileInfo::exists(workDir); }, 2000));
    // The last document gone, the start window returns.
    ASSERT_TRUE(delegate->home());
    EXPECT_TRUE(delegate->home()->isVisible());
}

TEST_F(AppTest, SaveAsAndSaveACopy) {
    launch({report});
    PDFEditorDocument* doc = DocumentController::shared().documents().at(0);
    const QString as = dir.filePath("renamed.pdf"), copy = dir.filePath("copy.pdf");
    // Handed out in order: the first path answers Save As, the second Save a Copy.
    panels.saves = {as, copy};
    auto& docs = DocumentController::shared();
    ASSERT_TRUE(edtest::finishes([&](auto done) { docs.saveAs(doc, done); }));
    EXPECT_EQ(doc->displayName(), "renamed.pdf");
    // The suggestion was made before the rename, so it still carries the old name.
    EXPECT_EQ(QFileInfo(panels.suggestions[0]).fileName(), "report.pdf");
    ASSERT_TRUE(edtest::finishes([&](auto done) { docs.saveCopy(doc, done); }));
    // A copy leaves the document attached to renamed.pdf. Its suggested name is the current base
    // name plus " copy".
    EXPECT_EQ(doc->displayName(), "renamed.pdf");
    EXPECT_EQ(QFileInfo(panels.suggestions[1]).fileName(), "renamed copy.pdf");
    EXPECT_EQ(panels.saveTitles, (std::vector<QString>{"Save As", "Save a Copy"}));
    // Both files are read into fresh documents, so the page count comes from what was written to
    // disk.
    for (const QString& p : {as, copy}) {
        PDFEditorDocument reopened;
        reopened.read(p);
        EXPECT_EQ(reopened.pageCount(), 3);
    }
    // Save As enters the new file in the recent list; the copy, though written later, does not
    // take first place.
    EXPECT_EQ(DocumentController::shared().recentDocuments().first(), QFileInfo(as).canonicalFilePath());
}

TEST_F(AppTest, QuitStopsWhenTheUserCancelsAQuestion) {
    launch({report});
    PDFEditorDocument* doc = DocumentController::shared().documents().at(0);
    // Makes the document one without a file of its own, so closing asks about it although nothing
    // was edited.
    doc->adoptUntitled(report, "Combined");
    panels.answers = {DocumentPanels::SaveAnswer::cancel};
    auto& docs = DocumentController::shared();
    // A cancelled question makes closeAll() report false, and the document stays open.
    EXPECT_FALSE(edtest::finishes([&](auto done) { docs.closeAll(done); }));
    EXPECT_EQ(DocumentController::shared().documents().size(), 1u);
    panels.answers = {DocumentPanels::SaveAnswer::dontSave};
    const QString workDir = doc->workDir();
    EXPECT_TRUE(edtest::finishes([&](auto done) { docs.closeAll(done); }));
    // Closed documents go right after, work folders with them.
    EXPECT_TRUE(edtest::waitUntil([&] { return !QFileInfo::exists(workDir); }, 2000));
}

TEST_F(AppTest, AuthorNameStoresWhatIsTypedAndCancelKeepsIt) {
    launch();
    Prefs::setAuthor("Old Name");
    // An empty string is an answer and gets stored, while nullopt stands for Cancel and leaves the
    // name alone.
    alerts.askAnswers = {QString(""), std::nullopt};
    delegate->setAuthor();
    ASSERT_EQ(alerts.asked.size(), 1u);
    EXPECT_EQ(alerts.asked[0].title, "Your name");
    EXPECT_EQ(alerts.asked[0].message, "Shown as the author of your comments.");
    EXPECT_EQ(alerts.asked[0].value, "Old Name");
    EXPECT_FALSE(alerts.asked[0].secure);
    EXPECT_EQ(Prefs::author(), "");
    Prefs::setAuthor("Kept");
    delegate->setAuthor();
    EXPECT_EQ(Prefs::author(), "Kept");
}

namespace {

// Linux lists children per thread, in /proc/<pid>/task/<tid>/children, so every thread's file is
// read and the results are joined. A process that is gone has no such folder and yields an empty
// list.
std::vector<pid_t> childrenOf(qint64 pid) {
    std::vector<pid_t> out;
    QDir task(QString("/proc/%1/task").arg(pid));
    for (const QString& t : task.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(task.filePath(t + "/children"));
        // A thread can end between the listing and this open; it is skipped.
        if (!f.open(QIODevice::ReadOnly)) continue;
        for (const QByteArray& c : f.readAll().split(' ')) {
            // The file is separated by spaces and may end with one: "12 34 " splits into "12",
            // "34" and an empty piece, which must not become pid 0.
            if (!c.trimmed().isEmpty()) out.push_back(pid_t(c.trimmed().toInt()));
        }
    }
    return out;
}

}  // namespace

// Runs the built editor as a process of its own, since it is killed with SIGKILL. That signal
// cannot be handled, so the editor has no chance to stop the engine, and the engine has to end
// without its help.
TEST(AppProcess, EngineEndsWhenTheEditorDies) {
    QProcess editor;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    editor.setProcessEnvironment(env);
    editor.start(QString(ORVIK_BUILD_ROOT) + "/orvik-pdf-editor", {});
    ASSERT_TRUE(editor.waitForStarted(10000));
    // The first child may still be between fork and exec: wait for the engine itself.
    pid_t engine = -1;
    ASSERT_TRUE(edtest::waitUntil(
        [&] {
            for (pid_t k : childrenOf(editor.processId())) {
                // The link /proc/<pid>/exe names the running program. Between fork and exec it
                // still names the editor, so the loop keeps looking until it ends in the engine's
                // name.
                if (QFile::symLinkTarget(QString("/proc/%1/exe").arg(k)).endsWith("ovpdf_main")) engine = k;
            }
            return engine > 0;
        },
        10000));
    ::kill(pid_t(editor.processId()), SIGKILL);
    editor.waitForFinished(5000);
    // The engine is not our child: it is gone when its /proc entry is gone or a zombie of init.
    EXPECT_TRUE(edtest::waitUntil(
        [&] {
            QFile stat(QString("/proc/%1/stat").arg(engine));
            if (!stat.open(QIODevice::ReadOnly)) return true;
            // The third field is the state, as in "123 (ovpdf_main) Z 1". Splitting at spaces
            // works because the program name has none.
            const QList<QByteArray> fields = stat.readAll().split(' ');
            return fields.size() > 2 && fields[2] == "Z";
        },
        5000));
}

TEST(AlertsScripted, MessagesGoToStandardErrorAndQuestionsAnswerAtOnce) {
    // With this variable set, Alerts shows no dialogs: messages go to standard error and questions
    // are answered by themselves. It is removed again before the checks, so later tests are not
    // affected.
    qputenv("ORVIK_DEVSCRIPT", "/tmp/steps.json");
    bool confirmed = false;
    std::optional<QString> answer;
    const std::string written = edtest::captureStandardError([&] {
        Alerts::error("Disk full", "Save failed");
        // The line break comes out as a space, which keeps each message on one line of output.
        Alerts::info("Two\nlines", "Done");
        confirmed = Alerts::confirm("Sure?", "Really");
        answer = Alerts::ask("Name", "", "preset");
    });
    qunsetenv("ORVIK_DEVSCRIPT");
    // The title is printed before the text, the reverse of the argument order. The two questions
    // leave no trace: confirm() answers yes and ask() returns its preset value.
    EXPECT_EQ(written, "devscript: ERROR Save failed: Disk full\ndevscript: INFO Done: Two lines\n");
    EXPECT_TRUE(confirmed);
    EXPECT_EQ(answer, QString("preset"));
}

TEST(OpenPanel, StartsInTheDocumentsFolderOnlyWhenItExists) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QByteArray oldHome = qgetenv("HOME");
    // Points the home folder at an empty temporary one, so the result does not depend on the
    // machine. The old value is put back before the comparisons.
    qputenv("HOME", home.path().toLocal8Bit());
    // Without a documents folder the panel starts at home, with no name filled in for a folder
    // that is not there.
    const QString without = openPanelFolder();
    ASSERT_TRUE(QDir(home.path()).mkdir("Documents"));
    const QString with = openPanelFolder();
    qputenv("HOME", oldHome);
    EXPECT_EQ(QFileInfo(without).canonicalFilePath(), QFileInfo(home.path()).canonicalFilePath());
    EXPECT_EQ(QFileInfo(with).canonicalFilePath(), QFileInfo(home.path() + "/Documents").canonicalFilePath());
}
