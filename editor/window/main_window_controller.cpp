/*
 * Builds a document's window and keeps it in step with that document. The constructor lays out
 * sidebar, page area and inspector in a splitter, then wires signals and callbacks both ways: the
 * document reports new versions and busy periods, and the inspector and page view send their
 * actions back. Each new version passes through one reload that clears the selection, swaps the
 * PDF and restores the zoom and place. Window frame and pane widths are kept in the settings
 * between sessions. The document owns the window, so closing does not delete it, and the
 * destructor takes the parts down in a fixed order.
 */
#include "window/main_window_controller.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QSplitter>
#include <QStackedLayout>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>

#include "base/prefs.h"
#include "document/pdf_editor_document.h"
#include "engine/engine.h"
#include "inspector/inspector_host.h"
#include "inspector/inspector_view.h"
#include "model/inspector.h"
#include "pdfview/editor_pdf_view.h"
#include "pdfview/text_search.h"
#include "pdfview/thumbnail_service.h"
#include "window/action_table.h"
#include "window/organizer.h"
#include "window/sidebar.h"

namespace orvik {
namespace {

// Settings keys. Renaming one loses the stored frame or pane widths, and the second is also the
// splitter's object name.
const char* kFrameKey = "OrvikMain";
const char* kSplitKey = "OrvikSplit";
// Indexes into the splitter's sizes, so they must match the order in which build adds the panes.
enum Pane { SidebarPane = 0, CenterPane = 1, InspectorPane = 2 };

}  // namespace

// Creates the window and registers it with the document before anything is visible. beforeShow,
// which may be empty, runs on the finished window while it is still hidden.
MainWindowController* MainWindowController::openWindow(PDFEditorDocument* doc,
                                                       const std::function<void(MainWindowController*)>& beforeShow) {
    auto* w = new MainWindowController(doc, doc->engine());
    doc->setWindow(w);
    if (beforeShow) beforeShow(w);
    w->show();
    return w;
}

MainWindowController::MainWindowController(PDFEditorDocument* doc, Engine& engine)
    : doc_(doc), engine_(engine), inspector_(new Inspector(this)), pdfView_(new EditorPDFView) {
    setAttribute(Qt::WA_DeleteOnClose, false);  // the document deletes its window
    // The baseline that changeEvent compares with to tell an untouched author name from one being
    // typed.
    storedAuthor_ = inspector_->author();
    searcher_ = new TextSearch(this);
    connect(searcher_, &TextSearch::found, this, &MainWindowController::searchFound);
    connect(searcher_, &TextSearch::finished, this, &MainWindowController::searchFinished);
    showDocumentState();
    resize(1320, 860);
    setMinimumSize(900, 560);
    build();
    // With nothing stored yet, restoreGeometry fails and the size set above stands. A restored
    // width under 900, the minimum, also counts as no usable place, so the window is centred
    // instead.
    const bool restored = restoreGeometry(QSettings().value(kFrameKey).toByteArray());
    placeOnScreen(restored && width() >= 900);
}

// Fits the window to the screen under the cursor. Qt's size() leaves out the frame while pos()
// includes it, so the frame is estimated first and added wherever the window is measured against
// the screen. With keepPlace the current position stays if the window's centre lies on that
// screen.
void MainWindowController::placeOnScreen(bool keepPlace) {
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->availableGeometry();
    // The window system's frame round a window: as round one of ours already shown, else a title bar.
    QMargins frame(0, style()->pixelMetric(QStyle::PM_TitleBarHeight), 0, 0);
    // This window has not been shown, so its own frame is not known yet. A visible main window
    // gives real margins: an inner top of 132 and an outer top of 100 make a top margin of 32.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w == this || !w->isVisible() || !qobject_cast<QMainWindow*>(w)) continue;
        const QRect inner = w->geometry(), outer = w->frameGeometry();
        frame = QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                         outer.bottom() - inner.bottom());
        break;
    }
    // Larger than the screen: as large as it allows, down to the minimum size.
    resize(size().boundedTo(area.size().shrunkBy(frame)).expandedTo(minimumSize()));
    const QSize outer = size().grownBy(frame);
    QPoint at = pos();
    // On a 1920 by 1040 area at 0,0 with a top margin of 32, a 1320 by 860 window is 892 high
    // outside. The area's centre is 959,519, which puts the corner at 299,73.
    if (!keepPlace || !area.contains(QRect(at, outer).center()))
        at = area.center() - QPoint(outer.width() / 2, outer.height() / 2);
    // Not exactly over another document window, which would hide it.
    const int step = std::max(frame.top(), 24);
    // After a step the new spot may be taken by a further window, so the search starts over until
    // a pass finds none. With a step of 32, a window at 299,73 sends this one to 331,105.
    for (bool covered = true; covered;) {
        covered = false;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w != this && w->isVisible() && qobject_cast<MainWindowController*>(w) && w->pos() == at) {
                at += QPoint(step, step);
                covered = true;
            }
        }
    }
    // QRect::right() is one less than left plus width, hence the + 1. The inner max keeps the
    // upper bound from falling below the lower one, which std::clamp does not allow; a window
    // wider than the area then starts at its left edge.
    at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - outer.width())));
    at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() + 1 - outer.height())));
    move(at);
}

MainWindowController::~MainWindowController() {
    // The inspector column may still be asked for the palette's states while the window's widgets
    // go, after the host it asks has gone.
    inspectorView_->detachHost();
    // The organisers go before the widgets that hold their grids and the thumbnails they draw from.
    organizerSelection = nullptr;
    delete sidebar_;
    sidebar_ = nullptr;
    delete organizer_;
    organizer_ = nullptr;
    searcher_->cancel();
    // Has to happen here, while the splitter still exists; the base class deletes the child
    // widgets after this body.
    saveFrame();
    if (doc_) {
        // The guarded pointers in these callbacks are not yet null while this destructor runs, so
        // their checks would still pass. Clearing them stops the document from calling into a
        // window that is half gone.
        doc_->onChange = nullptr;
        doc_->onBusy = nullptr;
        doc_->beforeFormSync = nullptr;
    }
}

namespace {
// One factory and one hook for the whole program, held in function statics so they exist whenever
// they are first asked for. build reads them, so a later change affects only windows opened
// afterwards.
MainWindowController::OverlayFactory& overlayFactory() {
    static MainWindowController::OverlayFactory make;
    return make;
}
std::function<void(MainWindowController*)>& builtHook() {
    static std::function<void(MainWindowController*)> hook;
    return hook;
}
}  // namespace

void MainWindowController::setOverlayFactory(OverlayFactory make) {
    overlayFactory() = std::move(make);
}

void MainWindowController::setBuiltHook(std::function<void(MainWindowController*)> hook) {
    builtHook() = std::move(hook);
}

// Runs once, from the constructor. The panes come first, then the toolbar and inspector, then the
// connections; the overlay factory is called before the first setMode and the built hook after it,
// when the window is complete.
void MainWindowController::build() {
    pdfView_->setDisplayMode(DisplayMode::SinglePageContinuous);
    pdfView_->setDisplaysPageBreaks(true);
    pdfView_->setAutoScales(true);
    pdfView_->setDocument(doc_->pdf());

    // The page area: the page view, or in the Pages mode the organiser, with the busy view above.
    pdfContainer_ = new QWidget;
    stack_ = new QStackedLayout(pdfContainer_);
    stack_->setContentsMargins(0, 0, 0, 0);
    stack_->addWidget(pdfView_);
    organizerPane_ = new QWidget;
    organizerPane_->setObjectName("organizerPane");
    new QVBoxLayout(organizerPane_);
    organizerPane_->layout()->setContentsMargins(0, 0, 0, 0);
    stack_->addWidget(organizerPane_);
    stack_->setCurrentWidget(pdfView_);
    thumbs_ = new ThumbnailService(this);
    organizer_ = new Organizer(*this, *thumbs_, Organizer::Layout::full, this);
    organizerPane_->layout()->addWidget(organizer_->view());
    // Reads the organiser at the time of the call, so the answer is current.
    organizerSelection = [this] { return organizer_->selected(); };
    connect(this, &MainWindowController::pagesToSelect, organizer_, &Organizer::select);

    QPointer<MainWindowController> self(this);

    // A child of the page area but not part of its stacked layout, so it can float above either
    // view. No layout positions it, which is why the container's resizes are watched below.
    busyView_ = new QFrame(pdfContainer_);
    busyView_->setObjectName("busyView");
    busyView_->setStyleSheet(
        "#busyView { background: rgba(40, 40, 40, 215); border-radius: 10px; }"
        "#busyView QLabel { color: white; }");
    busySpinner_ = new QProgressBar;
    busySpinner_->setRange(0, 0);  // an endless bar stands in for a spinner
    busySpinner_->setTextVisible(false);
    busySpinner_->setFixedSize(40, 6);
    busyLabel_ = new QLabel;
    QFont f = busyLabel_->font();
    f.setPointSize(13);
    f.setWeight(QFont::Medium);
    busyLabel_->setFont(f);
    busyStop_ = new QPushButton(QStringLiteral("Stop"));
    busyStop_->setAutoDefault(false);
    busyStop_->hide();
    connect(busyStop_, &QPushButton::clicked, this, &MainWindowController::stopBusyJob);
    auto* row = new QHBoxLayout(busyView_);
    row->setContentsMargins(14, 0, 14, 0);
    row->setSpacing(10);
    row->addWidget(busySpinner_);
    row->addWidget(busyLabel_);
    row->addWidget(busyStop_);
    busyView_->hide();
    pdfContainer_->installEventFilter(this);

    // The centre pane: a separator line under the toolbar, then the page area.
    center_ = new QWidget;
    auto* centre = new QVBoxLayout(center_);
    centre->setContentsMargins(0, 0, 0, 0);
    centre->setSpacing(0);
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    centre->addWidget(line);
    centre->addWidget(pdfContainer_, 1);
    center_->setMinimumWidth(420);

    sidebarPane_ = new QWidget;
    sidebarPane_->setObjectName("sidebarPane");
    sidebarPane_->setMinimumWidth(150);
    sidebarPane_->setMaximumWidth(340);
    new QVBoxLayout(sidebarPane_);
    sidebarPane_->layout()->setContentsMargins(0, 0, 0, 0);
    sidebar_ = new Sidebar(*this, *thumbs_);
    sidebarPane_->layout()->addWidget(sidebar_);

    inspectorPane_ = new QWidget;
    inspectorPane_->setObjectName("inspectorPane");
    inspectorPane_->setMinimumWidth(250);
    inspectorPane_->setMaximumWidth(330);
    new QVBoxLayout(inspectorPane_);
    inspectorPane_->layout()->setContentsMargins(0, 0, 0, 0);

    split_ = new QSplitter(Qt::Horizontal);
    split_->setObjectName(kSplitKey);
    split_->setChildrenCollapsible(false);
    split_->addWidget(sidebarPane_);
    split_->addWidget(center_);
    split_->addWidget(inspectorPane_);
    // Collapsing is switched off in general, so the side panes must each allow it; otherwise the
    // splitter would raise a size of 0 to the pane's minimum width.
    split_->setCollapsible(SidebarPane, true);
    split_->setCollapsible(CenterPane, false);
    split_->setCollapsible(InspectorPane, true);
    split_->setStretchFactor(CenterPane, 1);
    // Defaults for the first run, adding up to the 1320 of the initial width. restoreState
    // replaces them if a stored state exists and leaves them alone if not.
    split_->setSizes({220, 1320 - 220 - 280, 280});
    split_->restoreState(QSettings().value(kSplitKey).toByteArray());
    connect(split_, &QSplitter::splitterMoved, this, [this] { QSettings().setValue(kSplitKey, split_->saveState()); });
    setCentralWidget(split_);

    buildToolbar();
    buildInspector();
    // What the commands' enabled rules read: the mode, tool and selection, the page view's text
    // selection and layout, and the document's undo steps (its busy state arrives with onBusy).
    auto& actions = ActionTable::shared();
    pdfView_->setCopyAction(actions.action(QStringLiteral("copy:")));
    connect(inspector_, &Inspector::changed, &actions, &ActionTable::update);
    connect(pdfView_, &EditorPDFView::selectionChanged, &actions, &ActionTable::update);
    connect(pdfView_, &EditorPDFView::displayModeChanged, &actions, &ActionTable::update);
    connect(doc_->undoStack(), &QUndoStack::indexChanged, &actions, &ActionTable::update);

    connect(pdfView_, &EditorPDFView::viewChanged, this, &MainWindowController::viewMoved);
    connect(pdfView_, &EditorPDFView::currentPageChanged, this, &MainWindowController::viewMoved);
    connect(this, &MainWindowController::viewMoved, sidebar_, &Sidebar::pageChanged);
    // The organiser of the Pages mode reloads while it shows (entering the mode reloads it too).
    connect(this, &MainWindowController::reloaded, this, [this] {
        if (inspector_->mode() == Mode::pages) organizer_->reload();
        sidebar_->reload();
    });
    connect(doc_, &PDFEditorDocument::documentStateChanged, this, &MainWindowController::showDocumentState);
    // A value typed into a field is an unsaved change until it is pushed as a version.
    connect(pdfView_, &EditorPDFView::formEdited, doc_, &PDFEditorDocument::documentStateChanged);
    // Held by the document, not by Qt's connections, so nothing disconnects them when the window
    // goes; each checks the guarded pointer first.
    doc_->onChange = [self] {
        if (self) self->reloadAfterChange();
    };
    // Text still in an open field editor is part of the values pushed before every change.
    doc_->beforeFormSync = [self] {
        if (self) self->pdfView_->commitFormEditing();
    };
    doc_->onBusy = [self](bool busy, const QString& label) {
        if (self) self->setBusy(busy, label);
    };
    // The inspector's buttons and the page view's page menu act on this window.
    inspector_->apply = [self](const QString& key) {
        if (self) self->inspectorAction(key);
    };
    pdfView_->pageMenu = [self](int page) -> QMenu* { return self ? self->pageMenu({page}) : nullptr; };
    if (overlayFactory()) overlayFactory()(this);
    // A mouse-up in this window's page view, once the view has handled it, may turn the text just
    // selected into a markup.
    connect(pdfView_, &EditorPDFView::leftMouseReleased, this, [this] {
        Mode m = inspector_->mode();
        // A delay of 0 puts the call off until control is back in the event loop, after the view
        // has finished with the mouse-up and its text selection is final.
        if ((m == Mode::comment || m == Mode::view) && isMarkup(inspector_->tool()))
            QTimer::singleShot(0, this, &MainWindowController::markupFromSelection);
    });
    setMode(Mode::view);
    if (builtHook()) builtHook()(this);
}

void MainWindowController::editingChanged(bool) {}

void MainWindowController::showDocumentState() {
    // "[*]" is where the window system shows the unsaved-changes mark.
    setWindowTitle(doc_->displayName() + QStringLiteral("[*]"));
    setWindowModified(doc_->isModified());
}

bool MainWindowController::isSearching() const {
    return searcher_->running();
}

// Shows the document's new version in the same place as the old one. Scroll position, zoom, page
// and page count are all read before setDocument, because afterwards the view answers for the new
// version.
void MainWindowController::reloadAfterChange() {
    QPoint origin = pdfView_->scrollOrigin();
    double scale = pdfView_->scaleFactor();
    bool autoScales = pdfView_->autoScales();
    const auto& old = pdfView_->document();
    int index = old ? std::max(0, pdfView_->currentPageIndex()) : 0;
    int count = old ? old->pageCount() : 0;

    // The selected item belongs to the version being replaced. Edits that want it back select it
    // again later.
    inspector_->load(std::nullopt);
    // Hits still on their way belong to the version just replaced.
    if (searcher_->running()) {
        searcher_->cancel();
        searchStale_ = true;
    }
    pdfView_->setDocument(doc_->pdf());
    emit reloaded();

    // Automatic scaling is put back as a mode, not as the number it last gave, so the page goes on
    // following the window's width.
    if (autoScales)
        pdfView_->setAutoScales(true);
    else
        pdfView_->setScaleFactor(scale);
    // Restoring a place needs a laid-out view, so a hidden or nearly empty one is skipped.
    if (!pdfView_->isHidden() && pdfView_->width() > 1 && pdfView_->height() > 1) {
        pdfView_->layoutDocumentView();
        const auto& now = pdfView_->document();
        // With the same number of pages the old scroll offset still fits. Otherwise the old page
        // index is held inside the new range: index 7 in a document now 5 pages long goes to index
        // 4.
        if (now && now->pageCount() == count) {
            pdfView_->setScrollOrigin(origin);
        } else if (now) {
            pdfView_->goToPage(std::min(std::max(now->pageCount() - 1, 0), std::max(index, 0)));
        }
    }
}

void MainWindowController::setBusy(bool busy, const QString& label) {
    busyLabel_->setText(label.isEmpty() ? QStringLiteral("Working…") : label + QStringLiteral("…"));
    // Every change of state gets a new number, also the end of a job. Timers started for an
    // earlier one find another number and do nothing.
    qint64 job = ++busyJob_;
    busyStop_->hide();
    placeBusyView();
    ActionTable::shared().update();
    if (!busy) {
        busyView_->hide();
        return;
    }
    QPointer<MainWindowController> self(this);
    auto stillThisJob = [self, job] { return self && self->doc_ && self->doc_->busy() && self->busyJob_ == job; };
    // The view appears only if the job outlasts the delay, so short jobs don't make it flash. The
    // Stop button has a delay of its own.
    QTimer::singleShot(busyShowDelayMs, this, [this, stillThisJob] {
        if (!stillThisJob()) return;
        busyView_->show();
        placeBusyView();
    });
    QTimer::singleShot(busyStopDelayMs, this, [this, stillThisJob] {
        if (!stillThisJob()) return;
        busyStop_->show();
        // Showing the button changes the width the content asks for, so the view is placed again.
        placeBusyView();
    });
}

void MainWindowController::placeBusyView() {
    // Bottom centre of the page area, 24 points up, 40 high, as wide as its content.
    int w = std::min(busyView_->sizeHint().width(), pdfContainer_->width());
    busyView_->setGeometry((pdfContainer_->width() - w) / 2, pdfContainer_->height() - 24 - 40, w, 40);
    busyView_->raise();
}

bool MainWindowController::eventFilter(QObject* watched, QEvent* e) {
    // The event is only observed and then passed on, so the container still handles its resize.
    if (watched == pdfContainer_ && e->type() == QEvent::Resize) placeBusyView();
    return QMainWindow::eventFilter(watched, e);
}

void MainWindowController::stopBusyJob() {
    busyStop_->hide();
    busyLabel_->setText(QStringLiteral("Stopping…"));
    placeBusyView();
    // Printing gets the first chance to stop. The engine's job is stopped only when stopPrinting
    // returns false.
    if (stopPrinting()) return;
    engine_.stopCurrentJob();
}

bool MainWindowController::isInspectorCollapsed() const {
    // A pane counts as collapsed when its width is 0; value() also gives 0 if the splitter has no
    // such entry.
    return split_->sizes().value(InspectorPane) == 0;
}
bool MainWindowController::isSidebarCollapsed() const {
    return split_->sizes().value(SidebarPane) == 0;
}

// Moves width between a side pane and the centre, which never gets less than 420 here. From 220,
// 820, 280, collapsing the inspector gives 220, 1100, 0. Opening it again with a size hint of 200
// takes its minimum of 250 and leaves 850 for the centre.
void MainWindowController::setPaneCollapsed(int index, bool collapsed) {
    QList<int> sizes = split_->sizes();
    if ((sizes[index] == 0) == collapsed) return;
    QWidget* pane = split_->widget(index);
    int want = collapsed ? 0 : std::clamp(pane->sizeHint().width(), pane->minimumWidth(), pane->maximumWidth());
    sizes[CenterPane] = std::max(420, sizes[CenterPane] + sizes[index] - want);
    sizes[index] = want;
    split_->setChildrenCollapsible(true);
    split_->setSizes(sizes);
    split_->setChildrenCollapsible(false);
    split_->setCollapsible(SidebarPane, true);
    split_->setCollapsible(InspectorPane, true);
    // Stored here as well, because splitterMoved reports drags of the handle and not sizes set
    // from code.
    QSettings().setValue(kSplitKey, split_->saveState());
}

void MainWindowController::toggleInspector() {
    setPaneCollapsed(InspectorPane, !isInspectorCollapsed());
}
void MainWindowController::toggleSidebar() {
    setPaneCollapsed(SidebarPane, !isSidebarCollapsed());
}

void MainWindowController::focusInspector() {
    if (isInspectorCollapsed()) setPaneCollapsed(InspectorPane, false);
}

void MainWindowController::selectionChanged() {
    // Opens the inspector when something gets selected; losing the selection leaves the pane as it
    // is.
    if (inspector_->selection()) focusInspector();
}

void MainWindowController::saveFrame() {
    QSettings settings;
    settings.setValue(kFrameKey, saveGeometry());
    // The splitter may not exist yet if the window is hidden before build has made it.
    if (split_) settings.setValue(kSplitKey, split_->saveState());
}

void MainWindowController::closeEvent(QCloseEvent* e) {
    // Comes before the close request, so a value still in an open field editor is already part of
    // the document's state when the request is decided.
    pdfView_->commitFormEditing();
    // A false answer keeps the window open. Without a handler the window simply closes.
    if (doc_ && doc_->onCloseRequest && !doc_->onCloseRequest()) {
        e->ignore();
        return;
    }
    saveFrame();
    e->accept();
}

void MainWindowController::hideEvent(QHideEvent* e) {
    saveFrame();
    QMainWindow::hideEvent(e);
}

void MainWindowController::changeEvent(QEvent* e) {
    if (e->type() == QEvent::ActivationChange && isActiveWindow()) {
        // A name stored meanwhile (by another window) is taken, but not over a name being typed here
        // and not yet committed with Return.
        const QString stored = Prefs::author();
        // Equal names mean nobody has typed here since the last look. If the baseline is "A" and
        // the field still says "A", a stored "B" is taken over; if the field says "Ann", it stays.
        if (inspector_->author() == storedAuthor_) inspector_->setAuthor(stored);
        storedAuthor_ = stored;
    }
    QMainWindow::changeEvent(e);
}

}  // namespace orvik
