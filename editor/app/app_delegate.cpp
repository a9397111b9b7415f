#include "app/app_delegate.h"

#include <QApplication>
#include <QDialog>
#include <QScreen>
#include <QTimer>

#include "app/home_view.h"
#include "app/main_menu.h"
#include "automation/dev_script_runner.h"
#include "base/alerts.h"
#include "base/prefs.h"
#include "document/document_controller.h"
#include "engine/engine.h"
#include "overlay/overlay.h"
#include "pdfview/pdf_doc.h"
#include "tools/combine_window.h"
#include "tools/document_tools.h"
#include "window/main_window_controller.h"

namespace orvik {

namespace {

AppDelegate* theDelegate = nullptr;

}  // namespace

AppDelegate::AppDelegate() {
    // Every document window gets its editing layer over the pages, and the document tools.
    Overlay::install();
    DocumentTools::install();
    showCombineWindow = [](const QString& title) { CombineWindow::show(title); };
    // Under the automation switch the first window built runs the step file.
    DevScript::install();
    theDelegate = this;
    ActionTable::shared().setApp(this);
    auto& docs = DocumentController::shared();
    connect(&docs, &DocumentController::lastDocumentClosed, this, [this] {
        if (!quitting_) showHome();
    });
}

AppDelegate::~AppDelegate() {
    delete home_.data();
    if (ActionTable::shared().app() == this) ActionTable::shared().setApp(nullptr);
    if (theDelegate == this) theDelegate = nullptr;
}

AppDelegate* AppDelegate::instance() {
    return theDelegate;
}

void AppDelegate::applicationDidFinishLaunching(const QStringList& files) {
    // Work folders left by editors that ended without cleaning up (killed, crashed, power lost).
    PDFEditorDocument::removeAbandonedWorkDirs();
    Engine::shared().start();
    menu_ = new MainMenu(this);
    connect(qApp, &QCoreApplication::aboutToQuit, this, &AppDelegate::applicationWillTerminate);
    for (const QString& f : files) {
        if (quitting_) break;
        DocumentController::shared().openFile(f);
    }
    QTimer::singleShot(300, this, [this] {
        if (DocumentController::shared().documents().empty()) showHome();
    });
    menu_->refresh();
}

void AppDelegate::applicationWillTerminate() {
    Engine::shared().stop();
}

MainWindowController* AppDelegate::openWindow(PDFEditorDocument* doc) {
    return MainWindowController::openWindow(doc, [this](MainWindowController* w) {
        if (menu_) w->setMenuBar(menu_->buildMenu(w));
    });
}

void AppDelegate::showHome() {
    if (!home_) {
        home_ = new HomeWindow;
        home_->setMenuBar(menu_ ? menu_->buildMenu(home_) : nullptr);
        HomeView* v = home_->view();
        connect(v, &HomeView::openPdf, this, [] { DocumentController::shared().openDocument(); });
        connect(v, &HomeView::createPdf, this, &AppDelegate::createFromFiles);
        connect(v, &HomeView::combineFiles, this, &AppDelegate::combineFiles);
        connect(v, &HomeView::openRecent, this, &AppDelegate::openRecent);
        // With no document open, closing the start window leaves nothing to come back to: quit.
        connect(home_, &HomeWindow::closed, this, [this] {
            if (DocumentController::shared().documents().empty() && !quitting_) {
                QTimer::singleShot(0, this, &AppDelegate::terminate);
            }
        });
    }
    home_->view()->reloadRecent();
    home_->adjustSize();
    home_->setFixedSize(home_->sizeHint());
    if (QScreen* s = QApplication::primaryScreen()) {
        QRect frame = home_->frameGeometry();
        frame.moveCenter(s->availableGeometry().center());
        home_->move(frame.topLeft());
    }
    home_->show();
    home_->raise();
    home_->activateWindow();
    // At launch, a file that could not be opened has its alert up already.
    Alerts::keepAbove(home_);
}

void AppDelegate::setAuthor() {
    auto answer = Alerts::ask(QStringLiteral("Your name"), QStringLiteral("Shown as the author of your comments."),
                              Prefs::author(), Alerts::Entry::plain, QStringLiteral("OK"));
    if (answer) Prefs::setAuthor(*answer);
}

void AppDelegate::createFromFiles() {
    if (showCombineWindow) showCombineWindow(QStringLiteral("Create PDF from Files"));
}

void AppDelegate::combineFiles() {
    if (showCombineWindow) showCombineWindow(QStringLiteral("Combine Files"));
}

void AppDelegate::openRecent(const QString& path) {
    DocumentController::shared().openFile(path);
}

void AppDelegate::terminate() {
    if (quitting_) return;  // a quit is on its way already (it may be waiting for a save)
    quitting_ = true;
    DocumentController::shared().closeAll([self = QPointer(this)](bool all) {
        if (!self) return;
        if (!all) {
            self->quitting_ = false;
            return;
        }
        PdfDoc::leaveToProcessEnd();
        DocumentController::shared().flushClosed();
        self->applicationWillTerminate();
        QApplication::quit();
    });
}

void AppDelegate::terminateNow() {
    quitting_ = true;
    // A question on screen (a password prompt, say) is answered with Cancel, so whatever asked it
    // unwinds and cleans up before the end.
    while (QWidget* modal = QApplication::activeModalWidget()) {
        if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            dialog->reject();
        } else {
            modal->close();
        }
        if (QApplication::activeModalWidget() == modal) break;
    }
    PdfDoc::leaveToProcessEnd();
    DocumentController::shared().closeAllWithoutAsking();
    applicationWillTerminate();
    // Queued: the signal may arrive before the event loop runs, when quit() alone does nothing.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
}

}  // namespace orvik
