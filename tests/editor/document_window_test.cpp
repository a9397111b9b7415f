// Saving, closing and quitting through real document windows, with the real engine: typed field
// values count as unsaved changes, and a save leaves the window answering while it runs.
#include <gtest/gtest.h>
#include <signal.h>

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>

#include "alert_recorder.h"
#include "app/app_delegate.h"
#include "app/main_menu.h"
#include "document/document_controller.h"
#include "document/pdf_editor_document.h"
#include "engine/engine.h"
#include "fixtures/pdf_builder.h"
#include "fixtures/view_fixtures.h"
#include "pdfview/editor_pdf_view.h"
#include "pdfview/form_editor.h"
#include "scripted_panels.h"
#include "test_util.h"
#include "window/main_window_controller.h"

using namespace orvik;

namespace {

// The value of a form field in a file, read with qpdf.
std::string fieldValue(const QString& file, const std::string& name) {
    QPDF pdf;
    pdf.processFile(file.toLocal8Bit().constData());
    for (auto& field : QPDFAcroFormDocumentHelper(pdf).getFormFields()) {
        if (field.getFullyQualifiedName() == name) return field.getValueAsString();
    }
    return "<no such field>";
}

std::string pdfTitle(const QString& file) {
    std::string out = fixtures::runCommand("pdfinfo " + fixtures::shellQuote(file.toStdString()) + " 2>/dev/null");
    auto pos = out.find("Title:");
    if (pos == std::string::npos) return {};
    std::string v = out.substr(pos + 6, out.find('\n', pos) - pos - 6);
    return v.substr(v.find_first_not_of(' '));
}

// Holds the engine process still, so a request sent now runs as long as the test wants; lets
// it go on at the latest when the guard ends.
class HeldEngine {
public:
    HeldEngine() : pid_(Engine::shared().currentPid()) {
        if (pid_ > 0) ::kill(pid_, SIGSTOP);
    }
    ~HeldEngine() { release(); }
    bool held() const { return pid_ > 0; }
    void release() {
        if (pid_ > 0) ::kill(pid_, SIGCONT);
        pid_ = -1;
    }

private:
    pid_t pid_;
};

class DocumentWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        QSettings().clear();
        DocumentController::shared().setPanelsForTesting(&panels);
        // Windows as the application makes them, with its menu bar.
        DocumentController::shared().setWindowFactory([this](PDFEditorDocument* d) -> QWidget* {
            return delegate ? delegate->openWindow(d) : MainWindowController::openWindow(d);
        });
    }
    void TearDown() override {
        DocumentController::shared().closeAllWithoutAsking();
        DocumentController::shared().setPanelsForTesting(nullptr);
        DocumentController::shared().setWindowFactory(nullptr);
        delegate.reset();
        QSettings().clear();
        edtest::spin(20);
    }

    // Starts the application with one file open in its window, the window active.
    MainWindowController* launchWith(const QString& file) {
        delegate.reset();
        delegate = std::make_unique<AppDelegate>();
        delegate->applicationDidFinishLaunching({file});
        auto& docs = DocumentController::shared().documents();
        if (docs.size() != 1) return nullptr;
        doc = docs[0];
        auto* w = static_cast<MainWindowController*>(doc->window());
        QApplication::setActiveWindow(w);
        edtest::waitUntil([&] { return QApplication::activeWindow() == w; }, 2000);
        w->pdfView()->setScaleFactor(1.0);
        w->pdfView()->layoutDocumentView();
        return w;
    }

    void trigger(const char* selector) {
        delegate->menu()->refresh();
        delegate->menu()->action(selector)->trigger();
    }
    bool enabled(const char* selector) {
        delegate->menu()->refresh();
        return delegate->menu()->action(selector)->isEnabled();
    }
    bool isOpen() const { return !DocumentController::shared().documents().empty(); }

    // Clicks the "name" text field and types into it; with leave, clicks an empty part of the page.
    void typeName(MainWindowController* w, const char* text, bool leave) {
        EditorPDFView* view = w->pdfView();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->pageToView(0, QPointF(100, 610)).toPoint());
        ASSERT_TRUE(view->isEditingForm());
        QTest::keyClicks(view->formEditor()->findChild<QLineEdit*>(), text);
        if (!leave) return;
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->pageToView(0, QPointF(400, 300)).toPoint());
        ASSERT_FALSE(view->isEditingForm());
    }

    // An edit run to its end, so the document has an unsaved change.
    void changeTitle(const std::string& title) {
        bool done = false;
        doc->edit(wire::cmd::docSetMetadata, {{"metadata", {{"title", title}}}}, "Document Properties",
                  [&](const Json&) { done = true; });
        ASSERT_TRUE(edtest::waitUntil([&] { return done; }, 30000));
    }

    QTemporaryDir dir;
    edtest::ScriptedPanels panels;
    edtest::AlertRecorder alerts;
    std::unique_ptr<AppDelegate> delegate;
    PDFEditorDocument* doc = nullptr;
};

}  // namespace

TEST_F(DocumentWindowTest, TypedFieldInputIsAnUnsavedChangeForCloseAndQuit) {
    using Answer = DocumentPanels::SaveAnswer;
    struct Case {
        const char* name;
        const char* command;  // what the user chose: File > Close (Ctrl+W) or Quit (Ctrl+Q)
        bool leaveField;      // clicked elsewhere after typing, or still typing
        Answer answer;
    };
    const Case cases[] = {
        {"close, cancel", "performClose:", true, Answer::cancel},
        {"close, don't save", "performClose:", true, Answer::dontSave},
        {"close, save", "performClose:", true, Answer::save},
        {"close while typing, save", "performClose:", false, Answer::save},
        {"quit, cancel", "terminate:", true, Answer::cancel},
        {"quit while typing, don't save", "terminate:", false, Answer::dontSave},
        {"quit, save", "terminate:", true, Answer::save},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = dir.filePath("form.pdf");
        fixtures::writeFormPdf(file.toStdString());
        const std::string before = fixtures::sha256File(file.toStdString());
        MainWindowController* w = launchWith(file);
        ASSERT_TRUE(w);
        EXPECT_FALSE(w->isWindowModified());

        typeName(w, "Changed", c.leaveField);
        // Once the field is left the value is in the document: the title bar shows the change.
        // Text still being typed is taken in when the window is asked to close.
        if (c.leaveField) {
            EXPECT_TRUE(doc->isModified());
            EXPECT_TRUE(w->isWindowModified());
        }
        EXPECT_EQ(doc->counter(), 0);  // nothing pushed to the engine yet

        panels.askedAbout.clear();
        panels.answers = {c.answer};
        trigger(c.command);
        EXPECT_EQ(panels.askedAbout, std::vector<QString>{"form.pdf"});
        switch (c.answer) {
            case Answer::cancel:
                EXPECT_TRUE(isOpen());
                EXPECT_TRUE(w->isVisible());
                EXPECT_TRUE(doc->isModified());
                EXPECT_EQ(fixtures::sha256File(file.toStdString()), before);
                break;
            case Answer::dontSave:
                EXPECT_FALSE(isOpen());
                EXPECT_EQ(fixtures::sha256File(file.toStdString()), before);
                break;
            case Answer::save:
                // Saving from the question pushes the typed value first, then writes the file.
                ASSERT_TRUE(edtest::waitUntil([&] { return !isOpen(); }, 30000));
                EXPECT_EQ(fieldValue(file, "name"), "Changed");
                break;
        }
        EXPECT_TRUE(alerts.shown.empty());
        DocumentController::shared().closeAllWithoutAsking();
        // A quit ends the engine; the next case starts a new one once this one is gone.
        if (std::string(c.command) == "terminate:" && c.answer != Answer::cancel) {
            ASSERT_TRUE(edtest::waitUntil([] { return Engine::shared().currentPid() < 0; }, 10000));
        }
    }
}

TEST_F(DocumentWindowTest, ASaveShowsTheBusyViewAndLeavesTheWindowAnswering) {
    const QString file = dir.filePath("long.pdf");
    fixtures::writeTextPdf(file.toStdString(), 40);
    MainWindowController* w = launchWith(file);
    ASSERT_TRUE(w);
    w->busyShowDelayMs = 100;
    w->busyStopDelayMs = 400;
    changeTitle("First");

    // The engine is held, so the save takes longer than the busy view's delay.
    auto engine = std::make_unique<HeldEngine>();
    ASSERT_TRUE(engine->held());
    trigger("saveDocument:");
    // Back here at once: the save runs while the window goes on.
    ASSERT_TRUE(doc->saving());
    EXPECT_EQ(w->busyLabel()->text(), "Saving…");
    ASSERT_TRUE(edtest::waitUntil([&] { return w->busyView()->isVisible(); }, 10000));

    // Other actions are refused as during a change; the window repaints.
    EXPECT_FALSE(enabled("saveDocument:"));
    EXPECT_FALSE(enabled("undo:"));
    EXPECT_FALSE(enabled("zoomInView:"));
    std::optional<EngineFailure> refused;
    doc->edit(wire::cmd::docSetMetadata, {{"metadata", {{"title", "Never"}}}}, "Document Properties", {},
              OnFailure([&](const EngineFailure& f) { refused = f; }));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code, "busy");
    int painted = 0;
    QObject::connect(w->pdfView(), &EditorPDFView::pagePainted, w, [&] { ++painted; });
    w->pdfView()->viewport()->update();
    ASSERT_TRUE(edtest::waitUntil([&] { return painted > 0; }, 5000));
    // Closing waits for the save: the file is being written from the document's work folder.
    panels.askedAbout.clear();
    trigger("performClose:");
    EXPECT_TRUE(panels.askedAbout.empty());
    EXPECT_TRUE(isOpen());

    // Let go: the save finishes, the view goes, the document is saved.
    ASSERT_TRUE(edtest::waitUntil([&] { return w->busyStop()->isVisible(); }, 10000));
    engine->release();
    ASSERT_TRUE(edtest::waitUntil([&] { return !doc->saving(); }, 30000));
    EXPECT_TRUE(w->busyView()->isHidden());
    EXPECT_EQ(pdfTitle(file), "First");
    EXPECT_FALSE(doc->isModified());
    EXPECT_FALSE(w->isWindowModified());

    // Stop during a save: the file stays as it was, the change stays unsaved, nothing is reported.
    changeTitle("Second");
    engine = std::make_unique<HeldEngine>();
    ASSERT_TRUE(engine->held());
    trigger("saveDocument:");
    ASSERT_TRUE(edtest::waitUntil([&] { return w->busyStop()->isVisible(); }, 10000));
    QTest::mouseClick(w->busyStop(), Qt::LeftButton);
    EXPECT_EQ(w->busyLabel()->text(), "Stopping…");
    ASSERT_TRUE(edtest::waitUntil([&] { return !doc->busy(); }, 30000));
    engine.reset();
    EXPECT_TRUE(w->busyView()->isHidden());
    EXPECT_EQ(pdfTitle(file), "First");
    EXPECT_TRUE(doc->isModified());

    // Save from the close question while the engine is held: the window stays until it is written.
    bool warm = false;  // the stopped engine's successor
    doc->query(wire::cmd::docInfo, Json::object(), [&](const EngineResult&) { warm = true; });
    ASSERT_TRUE(edtest::waitUntil([&] { return warm; }, 30000));
    engine = std::make_unique<HeldEngine>();
    ASSERT_TRUE(engine->held());
    panels.answers = {DocumentPanels::SaveAnswer::save};
    trigger("performClose:");
    EXPECT_EQ(panels.askedAbout, std::vector<QString>{"long.pdf"});
    edtest::spin(200);
    EXPECT_TRUE(isOpen());
    EXPECT_TRUE(w->isVisible());
    engine->release();
    ASSERT_TRUE(edtest::waitUntil([&] { return !isOpen(); }, 30000));
    EXPECT_EQ(pdfTitle(file), "Second");
    EXPECT_TRUE(alerts.shown.empty());
}

TEST_F(DocumentWindowTest, SaveAsksBeforeReplacingAFileAnotherProgramChangedOrRemoved) {
    using Answer = DocumentPanels::ChangedFileAnswer;
    enum class Outside { Untouched, Rewritten, Deleted };
    struct Case {
        const char* name;
        Outside outside;
        Answer answer;
    };
    const Case cases[] = {
        {"untouched: no question", Outside::Untouched, Answer::cancel},
        {"rewritten, overwrite", Outside::Rewritten, Answer::overwrite},
        {"rewritten, save as", Outside::Rewritten, Answer::saveAs},
        {"rewritten, cancel", Outside::Rewritten, Answer::cancel},
        {"deleted, overwrite", Outside::Deleted, Answer::overwrite},
        {"deleted, cancel", Outside::Deleted, Answer::cancel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = dir.filePath("shared.pdf"), other = dir.filePath("mine.pdf");
        QFile::remove(file);
        QFile::remove(other);
        fixtures::writeTextPdf(file.toStdString(), 1);
        MainWindowController* w = launchWith(file);
        ASSERT_TRUE(w);
        changeTitle("Mine");

        // Another program replaces the file with its own version (a new file put in its place, as
        // most programs save), or removes it.
        if (c.outside == Outside::Rewritten) {
            const QString theirs = dir.filePath("theirs.pdf");
            fixtures::writeTextPdf(theirs.toStdString(), 2);
            ASSERT_TRUE(QFile::remove(file));
            ASSERT_TRUE(QFile::rename(theirs, file));
        } else if (c.outside == Outside::Deleted) {
            ASSERT_TRUE(QFile::remove(file));
        }
        const std::string before = QFile::exists(file) ? fixtures::sha256File(file.toStdString()) : std::string();

        panels.changedFileAsks.clear();
        panels.changedFileAnswers = {c.answer};
        panels.saves = {other};
        panels.saveTitles.clear();
        trigger("saveDocument:");
        ASSERT_TRUE(edtest::waitUntil([&] { return !doc->saving(); }, 30000));
        edtest::spin(50);

        if (c.outside == Outside::Untouched) {
            EXPECT_TRUE(panels.changedFileAsks.empty());
            EXPECT_EQ(pdfTitle(file), "Mine");
            EXPECT_FALSE(doc->isModified());
        } else {
            ASSERT_EQ(panels.changedFileAsks.size(), 1u);
            EXPECT_EQ(panels.changedFileAsks[0].first, "shared.pdf");
            EXPECT_EQ(panels.changedFileAsks[0].second, c.outside == Outside::Deleted);
            switch (c.answer) {
                case Answer::overwrite:
                    EXPECT_EQ(pdfTitle(file), "Mine");
                    EXPECT_FALSE(doc->isModified());
                    EXPECT_TRUE(panels.saveTitles.empty());
                    break;
                case Answer::saveAs:
                    // Their file stays; the document now lives where the user chose.
                    EXPECT_EQ(panels.saveTitles, std::vector<QString>{"Save As"});
                    EXPECT_EQ(fixtures::sha256File(file.toStdString()), before);
                    EXPECT_EQ(pdfTitle(other), "Mine");
                    EXPECT_EQ(doc->filePath(), other);
                    EXPECT_FALSE(doc->isModified());
                    break;
                case Answer::cancel:
                    EXPECT_TRUE(doc->isModified());
                    EXPECT_EQ(QFile::exists(file), c.outside != Outside::Deleted);
                    if (c.outside == Outside::Rewritten) {
                        EXPECT_EQ(fixtures::sha256File(file.toStdString()), before);
                    }
                    EXPECT_TRUE(panels.saveTitles.empty());
                    break;
            }
        }
        // Once saved, the file is the document's own again: the next save asks nothing.
        if (!doc->isModified()) {
            changeTitle("Mine again");
            panels.changedFileAsks.clear();
            trigger("saveDocument:");
            ASSERT_TRUE(edtest::waitUntil([&] { return !doc->saving() && !doc->isModified(); }, 30000));
            EXPECT_TRUE(panels.changedFileAsks.empty());
            EXPECT_EQ(pdfTitle(doc->filePath()), "Mine again");
        }
        EXPECT_TRUE(alerts.shown.empty());
        DocumentController::shared().closeAllWithoutAsking();
        edtest::spin(20);
    }
}

// A folder chosen for a copy (or given to a scripted run) that is not there, or a file where the
// folder should be: the save fails, says which folder, writes nothing, and leaves the document as
// it was; the next save into a real folder works.
TEST_F(DocumentWindowTest, SavingIntoAFolderThatIsNotThereFailsNamingTheFolder) {
    struct Case {
        const char* name;
        const char* command;
        QString folder;  // inside dir
    };
    const QString missing = dir.filePath("not made"), nested = dir.filePath("not made/nor this"),
                  file = dir.filePath("a file.txt/sub");
    const Case cases[] = {
        {"Save a Copy, missing folder", "saveDocumentTo:", missing},
        {"Save a Copy, two missing levels", "saveDocumentTo:", nested},
        {"Save As, missing folder", "saveDocumentAs:", missing},
        {"Save a Copy, a file in the folder's place", "saveDocumentTo:", file},
    };
    QFile text(dir.filePath("a file.txt"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.close();
    const QString source = dir.filePath("kept.pdf");
    fixtures::writeTextPdf(source.toStdString(), 1);
    const std::string sourceHash = fixtures::sha256File(source.toStdString());
    MainWindowController* w = launchWith(source);
    ASSERT_TRUE(w);
    changeTitle("Changed");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alerts.shown.clear();
        const QString target = c.folder + "/copy.pdf";
        panels.saves = {target};
        trigger(c.command);
        ASSERT_TRUE(edtest::waitUntil([&] { return !doc->saving() && !alerts.shown.empty(); }, 30000));
        ASSERT_EQ(alerts.shown.size(), 1u);
        EXPECT_EQ(alerts.shown[0].title, "The document could not be saved");
        EXPECT_TRUE(alerts.shown[0].message.contains("the folder “" + c.folder + "” does not exist"))
            << alerts.shown[0].message.toStdString();
        EXPECT_FALSE(QFileInfo::exists(target));
        EXPECT_FALSE(QFileInfo::exists(c.folder) && QFileInfo(c.folder).isDir());
        // The document keeps its file, its name and its unsaved change.
        EXPECT_EQ(doc->filePath(), source);
        EXPECT_TRUE(doc->isModified());
        EXPECT_EQ(fixtures::sha256File(source.toStdString()), sourceHash);
    }
    // Once the folder is made, the same copy saves.
    ASSERT_TRUE(QDir().mkpath(missing));
    alerts.shown.clear();
    panels.saves = {missing + "/copy.pdf"};
    trigger("saveDocumentTo:");
    ASSERT_TRUE(edtest::waitUntil([&] { return !doc->saving() && QFileInfo::exists(missing + "/copy.pdf"); }, 30000));
    EXPECT_TRUE(alerts.shown.empty());
    EXPECT_EQ(pdfTitle(missing + "/copy.pdf"), "Changed");
}

TEST_F(DocumentWindowTest, NewWindowsOpenWholeOnTheScreenThatShowsThePointer) {
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_EQ(screens.size(), 2);
    QScreen* main = screens[0];
    QScreen* side = screens[1];
    ASSERT_EQ(main->availableGeometry().height(), 900);
    auto whole = [](QWidget* w, QScreen* s) { return w && s->availableGeometry().contains(w->frameGeometry()); };
    delegate = std::make_unique<AppDelegate>();
    delegate->applicationDidFinishLaunching({});
    auto openNew = [&](const char* name) -> MainWindowController* {
        const QString file = dir.filePath(name);
        fixtures::writeTextPdf(file.toStdString(), 1);
        PDFEditorDocument* d = DocumentController::shared().openFile(file);
        return d ? static_cast<MainWindowController*>(d->window()) : nullptr;
    };

    QCursor::setPos(main->geometry().center());
    MainWindowController* first = openNew("one.pdf");
    MainWindowController* second = openNew("two.pdf");
    EXPECT_TRUE(whole(first, main));
    EXPECT_TRUE(whole(second, main));
    EXPECT_NE(second->pos(), first->pos());  // the second does not hide the first

    // The frame saved by a window made larger than the screen.
    second->resize(1400, 1200);
    second->close();
    ASSERT_EQ(DocumentController::shared().documents().size(), 1u);

    QCursor::setPos(side->geometry().center());
    EXPECT_TRUE(whole(openNew("three.pdf"), side));
    QCursor::setPos(main->geometry().center());
    MainWindowController* fourth = openNew("four.pdf");
    EXPECT_TRUE(whole(fourth, main));
    EXPECT_GE(fourth->height(), fourth->minimumHeight());
}
