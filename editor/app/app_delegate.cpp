#include "app/app_delegate.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTextEdit>
#include <QTimer>

#include "app/action_target.h"
#include "app/home_view.h"
#include "app/main_menu.h"
#include "base/alerts.h"
#include "base/prefs.h"
#include "document/document_controller.h"
#include "document/pdf_editor_document.h"
#include "engine/engine.h"

namespace orvik {

namespace {

AppDelegate* theDelegate = nullptr;

ActionTarget* activeTarget() {
    return dynamic_cast<ActionTarget*>(QApplication::activeWindow());
}

// The focused text field or text view, which answers the text-editing items itself.
QWidget* focusedText() {
    QWidget* f = QApplication::focusWidget();
    if (qobject_cast<QLineEdit*>(f) || qobject_cast<QTextEdit*>(f) || qobject_cast<QPlainTextEdit*>(f)) return f;
    return nullptr;
}

bool isOneOf(const QString& s, std::initializer_list<const char*> names) {
    for (const char* n : names) {
        if (s == QLatin1String(n)) return true;
    }
    return false;
}

}  // namespace

AppDelegate::AppDelegate() {
    theDelegate = this;
    auto& docs = DocumentController::shared();
    connect(&docs, &DocumentController::lastDocumentClosed, this, [this] {
        if (!quitting_) showHome();
    });
}

AppDelegate::~AppDelegate() {
    delete home_.data();
    if (theDelegate == this) theDelegate = nullptr;
}

AppDelegate* AppDelegate::instance() {
    return theDelegate;
}

void AppDelegate::applicationDidFinishLaunching(const QStringList& files) {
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
}

void AppDelegate::setAuthor() {
    auto answer = Alerts::ask(QStringLiteral("Your name"), QStringLiteral("Shown as the author of your comments."),
                              Prefs::author(), false, QStringLiteral("OK"));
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
    quitting_ = true;
    if (!DocumentController::shared().closeAll()) {
        quitting_ = false;
        return;
    }
    DocumentController::shared().flushClosed();
    applicationWillTerminate();
    QApplication::quit();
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
    DocumentController::shared().closeAllWithoutAsking();
    applicationWillTerminate();
    // Queued: the signal may arrive before the event loop runs, when quit() alone does nothing.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
}

void AppDelegate::perform(const QString& s, int tag) {
    auto& docs = DocumentController::shared();
    PDFEditorDocument* doc = docs.currentDocument();
    // Shortcuts bypass the menus, so every action checks again that it may run.
    if (!validate(s, tag)) {
        QApplication::beep();
        return;
    }
    if (s == QLatin1String("createFromFiles:")) return createFromFiles();
    if (s == QLatin1String("combineFiles:")) return combineFiles();
    if (s == QLatin1String("openDocument:")) return docs.openDocument();
    if (s == QLatin1String("showHome:")) return showHome();
    if (s == QLatin1String("setAuthor:")) return setAuthor();
    if (s == QLatin1String("terminate:")) return terminate();
    if (s == QLatin1String("orderFrontStandardAboutPanel:")) {
        QMessageBox::about(QApplication::activeWindow(), QStringLiteral("About Orvik PDF Editor"),
                           QStringLiteral("Orvik PDF Editor %1").arg(QApplication::applicationVersion()));
        return;
    }
    if (s == QLatin1String("arrangeInFront:")) {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->isVisible() && w->windowType() == Qt::Window) w->raise();
        }
        return;
    }
    if (s == QLatin1String("saveDocument:")) return void(docs.save(doc));
    if (s == QLatin1String("saveDocumentAs:")) return void(docs.saveAs(doc));
    if (s == QLatin1String("saveDocumentTo:")) return void(docs.saveCopy(doc));
    if (s == QLatin1String("revertDocumentToSaved:")) return void(docs.revert(doc));
    if (s == QLatin1String("performClose:")) {
        if (QWidget* w = QApplication::activeWindow()) w->close();
        return;
    }
    if (s == QLatin1String("performMiniaturize:")) {
        if (QWidget* w = QApplication::activeWindow()) w->showMinimized();
        return;
    }
    if (s == QLatin1String("performZoom:")) {
        if (QWidget* w = QApplication::activeWindow()) w->isMaximized() ? w->showNormal() : w->showMaximized();
        return;
    }
    const bool textItem = isOneOf(s, {"undo:", "redo:", "cut:", "copy:", "paste:", "selectAll:"});
    if (textItem) {
        if (QWidget* f = focusedText()) {
            QMetaObject::invokeMethod(f, s.chopped(1).toLatin1().constData());
            return;
        }
    }
    if (s == QLatin1String("undo:")) return void(doc && doc->undo());
    if (s == QLatin1String("redo:")) return void(doc && doc->redo());
    if (ActionTarget* t = activeTarget()) t->performAction(s, tag);
}

bool AppDelegate::validate(const QString& s, int tag) const {
    if (isOneOf(s, {"openDocument:", "showHome:", "setAuthor:", "terminate:", "orderFrontStandardAboutPanel:",
                    "arrangeInFront:"})) {
        return true;
    }
    if (isOneOf(s, {"createFromFiles:", "combineFiles:"})) return bool(showCombineWindow);
    auto& docs = DocumentController::shared();
    PDFEditorDocument* doc = docs.currentDocument();
    if (isOneOf(s, {"performClose:", "performMiniaturize:", "performZoom:"})) return QApplication::activeWindow();
    if (isOneOf(s, {"saveDocument:", "saveDocumentAs:", "saveDocumentTo:"})) return doc && doc->canSaveOrRevert();
    if (s == QLatin1String("revertDocumentToSaved:")) {
        return doc && doc->canSaveOrRevert() && !doc->filePath().isEmpty() && doc->isModified();
    }
    const bool textItem = isOneOf(s, {"undo:", "redo:", "cut:", "copy:", "paste:", "selectAll:"});
    if (textItem && focusedText()) return true;
    // Undo and redo wait for a running change: its completion builds on the current version.
    if (s == QLatin1String("undo:")) return doc && !doc->busy() && doc->undoStack()->canUndo();
    if (s == QLatin1String("redo:")) return doc && !doc->busy() && doc->undoStack()->canRedo();
    if (s == QLatin1String("printDocument:") && doc && !doc->canSaveOrRevert()) return false;
    ActionTarget* t = activeTarget();
    return t && t->validateAction(s, tag);
}

bool AppDelegate::isChecked(const QString& s, int tag) const {
    ActionTarget* t = activeTarget();
    return t && t->isActionChecked(s, tag);
}

QString AppDelegate::undoTitle(bool undo) const {
    const QString word = undo ? QStringLiteral("Undo") : QStringLiteral("Redo");
    PDFEditorDocument* doc = DocumentController::shared().currentDocument();
    if (!doc || focusedText()) return word;
    const QString label = undo ? doc->undoStack()->undoText() : doc->undoStack()->redoText();
    return label.isEmpty() ? word : word + u' ' + label;
}

}  // namespace orvik
