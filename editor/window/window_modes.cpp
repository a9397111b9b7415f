// The window's toolbar, its modes and tools, and the menu actions it answers.
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSplitter>
#include <QStackedLayout>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <algorithm>

#include "base/values.h"
#include "document/pdf_editor_document.h"
#include "engine/catalog.h"
#include "model/inspector.h"
#include "pdfview/editor_pdf_view.h"
#include "window/action_table.h"
#include "window/main_window_controller.h"
#include "window/organizer.h"
#include "window/page_overlay.h"

namespace orvik {
namespace {

// The toolbar's "File" pull-down, in order (an empty id: a separator). Titles and icons are the
// commands' own (window/action_table.cpp).
const char* const kFileItems[] = {
    "openDocument:",
    "saveDocument:",
    "saveDocumentAs:",
    "showOptimizedSave:",
    "removeSecurity:",
    "",
    "createFromFiles:",
    "combineFiles:",
    "",
    "exportWord:",
    "exportPowerPoint:",
    "exportExcel:",
    "exportImages:",
    "exportAllImages:",
    "exportText:",
    "",
    "showOCR:",
    "showOptimize:",
    "showReplaceColor:",
    "insertFromFile:",
    "",
    "showProperties:",
    "printDocument:",
};

// The button shows only its icon, so the description also serves as tooltip and accessible name.
// The button is returned for the caller to connect or, as the mode buttons need, to give text and
// make checkable.
QToolButton* segment(QWidget* parent, QHBoxLayout* row, const QString& symbolName, const QString& description) {
    auto* b = new QToolButton(parent);
    b->setIcon(symbol(symbolName, description));
    b->setToolTip(description);
    b->setAccessibleName(description);
    b->setAutoRaise(true);
    row->addWidget(b);
    return b;
}

// Returns the empty box and hands its layout back through row, which segment() then fills. Each
// call overwrites row, so buildToolbar can use one variable for its groups, but a group's segments
// must be added before the next group is started. The box still has to be put on the toolbar by
// the caller.
QWidget* segmentedControl(QToolBar* bar, const QString& name, QHBoxLayout** row) {
    auto* box = new QWidget(bar);
    box->setObjectName(name);
    *row = new QHBoxLayout(box);
    (*row)->setContentsMargins(0, 0, 0, 0);
    (*row)->setSpacing(0);
    return box;
}

// An empty widget that takes up spare width. One stands on either side of the mode buttons, which
// keeps them apart from the groups at both ends of the bar.
QWidget* flexibleSpace(QToolBar* bar) {
    auto* w = new QWidget(bar);
    w->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return w;
}

}  // namespace

// Needs pdfView_ to exist already, because the zoom buttons connect to it directly. doc_ is read
// through this when Undo or Redo is clicked, not while the bar is built.
void MainWindowController::buildToolbar() {
    toolbar_ = new QToolBar(QStringLiteral("Toolbar"), this);
    toolbar_->setObjectName("OrvikToolbar");
    toolbar_->setMovable(false);
    toolbar_->setFloatable(false);
    toolbar_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    addToolBar(Qt::TopToolBarArea, toolbar_);

    QAction* sidebar = toolbar_->addAction(symbol("sidebar.left", "Sidebar"), QStringLiteral("Sidebar"));
    sidebar->setObjectName("sidebarToggle");
    connect(sidebar, &QAction::triggered, this, &MainWindowController::toggleSidebar);
    toolbar_->addSeparator();

    // "tools": the File pull-down; its items go through the same routing as the menu bar's.
    auto* file = new QToolButton(toolbar_);
    file->setObjectName("tools");
    file->setText(QStringLiteral("File"));
    file->setIcon(symbol("doc", "File"));
    file->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    file->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(file);
    for (const char* id : kFileItems) {
        if (!*id) {
            menu->addSeparator();
            continue;
        }
        menu->addAction(
            ActionTable::shared().placement(QString::fromLatin1(id), 0, menu, ActionTable::Place::pullDown));
    }
    // The table's update runs each time the pull-down is about to open, before its items are seen.
    connect(menu, &QMenu::aboutToShow, &ActionTable::shared(), &ActionTable::update);
    file->setMenu(menu);
    toolbar_->addWidget(file);

    QHBoxLayout* row = nullptr;
    QWidget* undo = segmentedControl(toolbar_, "undo", &row);
    connect(segment(undo, row, "arrow.uturn.backward", "Undo"), &QToolButton::clicked, this, [this] { doc_->undo(); });
    connect(segment(undo, row, "arrow.uturn.forward", "Redo"), &QToolButton::clicked, this, [this] { doc_->redo(); });
    toolbar_->addWidget(undo);

    toolbar_->addWidget(flexibleSpace(toolbar_));
    QWidget* modes = segmentedControl(toolbar_, "mode", &row);
    modeControl_ = new QButtonGroup(modes);
    // Checking one button unchecks the others, so setMode only has to check the new mode's button.
    modeControl_->setExclusive(true);
    for (Mode m : allModes) {
        QToolButton* b = segment(modes, row, icon(m), title(m));
        b->setText(title(m));
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setCheckable(true);
        // The button's id is the mode's raw value. The click handler below turns it back into a
        // Mode and setMode finds the button by it, so the three must keep using the same number.
        modeControl_->addButton(b, rawValue(m));
    }
    // Relies on allModes holding a mode whose raw value is 0; without it button(0) would be null.
    modeControl_->button(0)->setChecked(true);
    // idClicked comes from a user's click and not from setChecked, so setMode can check the button
    // without being called again. An id that matches no mode falls back to the view mode.
    connect(modeControl_, &QButtonGroup::idClicked, this,
            [this](int id) { setMode(modeFromRaw(id).value_or(Mode::view)); });
    toolbar_->addWidget(modes);
    toolbar_->addWidget(flexibleSpace(toolbar_));

    QWidget* zoom = segmentedControl(toolbar_, "zoom", &row);
    connect(segment(zoom, row, "minus.magnifyingglass", "Zoom out"), &QToolButton::clicked, pdfView_,
            &EditorPDFView::zoomOut);
    connect(segment(zoom, row, "plus.magnifyingglass", "Zoom in"), &QToolButton::clicked, pdfView_,
            &EditorPDFView::zoomIn);
    // A lambda, because clicked carries the button's checked state, which is false for a plain
    // button, while fitting needs true.
    connect(segment(zoom, row, "arrow.up.left.and.arrow.down.right", "Fit"), &QToolButton::clicked, this,
            [this] { pdfView_->setAutoScales(true); });
    toolbar_->addWidget(zoom);

    searchField_ = new QLineEdit(toolbar_);
    searchField_->setObjectName("search");
    searchField_->setPlaceholderText(QStringLiteral("Find"));
    searchField_->setClearButtonEnabled(true);
    searchField_->setMaximumWidth(220);
    // Typing alone does not search; the text is sent on Return.
    connect(searchField_, &QLineEdit::returnPressed, this, [this] { search(searchField_->text()); });
    // Clearing the field (its clear button or deleting the text) drops the highlights.
    connect(searchField_, &QLineEdit::textChanged, this, [this](const QString& t) {
        if (t.isEmpty()) search(t);
    });
    toolbar_->addWidget(searchField_);
    // Which hit is shown of how many, or that there is none.
    searchStatus_ = new QLabel(toolbar_);
    searchStatus_->setObjectName("searchStatus");
    searchStatus_->setContentsMargins(6, 0, 6, 0);
    toolbar_->addWidget(searchStatus_);

    QAction* inspector = toolbar_->addAction(symbol("sidebar.right", "Inspector"), QStringLiteral("Inspector"));
    inspector->setObjectName("inspector");
    connect(inspector, &QAction::triggered, this, &MainWindowController::toggleInspector);
}

// Switches the inspector, the mode buttons, the stacked view and the overlay together. The order
// matters: the old mode is read first, form typing is committed before the inspector changes, and
// the overlay is told last, when the new mode is in place.
void MainWindowController::setMode(Mode m) {
    if (inspector_->mode() == Mode::pages && m != Mode::pages) {
        // The organiser's lowest selected page is shown again once the view is back.
        std::vector<int> pages = organizerSelection ? organizerSelection() : std::vector<int>();
        // Sorted only to get the smallest index: a selection of 7, 2 and 4 leads back to page
        // index 2.
        std::sort(pages.begin(), pages.end());
        // The selection may be empty or name a page the document no longer has; then the view
        // stays where it was.
        if (!pages.empty() && doc_->pdf() && pages.front() >= 0 && pages.front() < doc_->pdf()->pageCount()) {
            int page = pages.front();
            // The zero timer waits for the event loop, by which time the lines below have put the
            // PDF view back in the stack.
            QTimer::singleShot(0, this, [this, page] { pdfView_->goToPage(page); });
        }
    }
    pdfView_->commitFormEditing();
    // A new mode starts with the select tool and nothing loaded in the inspector, so no selection
    // from the old mode is carried over.
    inspector_->setMode(m);
    inspector_->setTool(Tool::select);
    inspector_->load(std::nullopt);
    // Keeps the buttons right when the mode was set from somewhere other than the toolbar. The
    // group is null until buildToolbar has run.
    if (modeControl_)
        if (auto* b = modeControl_->button(rawValue(m))) b->setChecked(true);
    // Reloaded before it is shown, so the grid does not appear with its earlier contents.
    if (m == Mode::pages && organizer_) organizer_->reload();
    // The cast gives both branches of the conditional the common type QWidget*.
    stack_->setCurrentWidget(m == Mode::pages ? organizerPane_ : static_cast<QWidget*>(pdfView_));
    // The keyboard selects pages in the grid at once.
    if (m == Mode::pages && organizer_) organizer_->grid()->setFocus();
    // A mode change opens the inspector again even if the user had collapsed it; pane 2 is the
    // inspector's.
    if (isInspectorCollapsed()) setPaneCollapsed(2, false);
    if (overlay_) overlay_->modeChanged();
}

// Typing in a form field or in place is finished under the old tool, before the inspector learns
// of the new one.
void MainWindowController::setTool(Tool t) {
    pdfView_->commitFormEditing();
    // Text still being typed in place is sent before the tool changes.
    if (overlay_ && overlay_->isEditingText()) overlay_->commitEditor();
    inspector_->setTool(t);
    // Going back to the select tool keeps what is loaded; another tool clears it.
    if (t != Tool::select) inspector_->load(std::nullopt);
    // Text selected beforehand is marked at once. The tool must be set by now, since
    // markupFromSelection reads it from the inspector.
    if (isMarkup(t)) markupFromSelection();
}

void MainWindowController::markupFromSelection() {
    const TextSelection& sel = pdfView_->currentSelection();
    // A selection of nothing but white space is ignored, so no invisible markup is made.
    if (sel.isEmpty() || sel.text.trimmed().isEmpty() || !doc_->pdf()) return;
    QString kind;
    switch (inspector_->tool()) {
        case Tool::highlight:
            kind = "highlight";
            break;
        case Tool::underline:
            kind = "underline";
            break;
        case Tool::strikeout:
            kind = "strikeout";
            break;
        case Tool::squiggly:
            kind = "squiggly";
            break;
        // Any other tool adds nothing, so calling this without a markup tool has no effect.
        default:
            return;
    }
    addMarkup(kind, sel);
}

void MainWindowController::setDisplayMode(int mode) {
    // The range is checked before the cast, so a number outside 0 to 3 leaves the display mode as
    // it is. viewMoved is emitted in either case.
    if (mode >= 0 && mode <= 3) pdfView_->setDisplayMode(DisplayMode(mode));
    emit viewMoved();
}

void MainWindowController::selectPageText() {
    const auto& pdf = pdfView_->document();
    if (!pdf) return;
    // A negative current page index is taken as the first page.
    pdfView_->setCurrentSelection(pdf->pageText(std::max(0, pdfView_->currentPageIndex())));
}

void MainWindowController::deleteSelection() {
    // The layer over the pages sends it (and redraws) when there is one.
    if (overlay_) {
        overlay_->deleteSelection();
        return;
    }
    const std::optional<Selection> sel = inspector_->selection();
    if (!sel) return;
    // Common to all kinds: the page. Each case adds its own keys and picks the command and the
    // label for the edit.
    Json args = {{"page", sel->page}};
    const wire::Command* cmd = nullptr;
    QString label;
    switch (sel->kind) {
        case Selection::Kind::paragraph:
            // A paragraph is removed by replacing its text with nothing, so this is a text edit
            // and not a delete command.
            cmd = &wire::cmd::textEdit;
            args["para"] = sel->data();
            args["text"] = "";
            label = QStringLiteral("Delete Text");
            break;
        case Selection::Kind::objects: {
            Json objects = Json::array();
            // The records are reduced to references, and one command carries all the selected
            // objects.
            for (const Json& record : sel->items) objects.push_back(catalog::objectReference(record));
            cmd = &wire::cmd::objectsDelete;
            args["objects"] = objects;
            label = QStringLiteral("Delete");
            break;
        }
        case Selection::Kind::annot:
            cmd = &wire::cmd::annotsDelete;
            // The command takes a list, so the single annotation goes in as an array of one. A
            // record without an xref gives a null entry.
            args["xrefs"] = Json::array({sel->data().value("xref", Json())});
            label = QStringLiteral("Delete Comment");
            break;
        case Selection::Kind::link:
            cmd = &wire::cmd::linksDelete;
            args["rects"] = Json::array({sel->data().value("rect", Json())});
            label = QStringLiteral("Delete Link");
            break;
        case Selection::Kind::field:
            cmd = &wire::cmd::formsDelete;
            args["xrefs"] = Json::array({sel->data().value("xref", Json())});
            label = QStringLiteral("Delete Field");
            break;
    }
    // cmd is dereferenced here, so a new selection kind needs a case that sets it.
    doc_->edit(*cmd, args, label);
    // Deselected at once, without waiting for the engine.
    inspector_->load(std::nullopt);
}

}  // namespace orvik
