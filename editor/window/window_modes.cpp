// The window's toolbar, its modes and tools, and the menu actions it answers.
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QSplitter>
#include <QStackedLayout>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <algorithm>

#include "app/app_delegate.h"
#include "base/values.h"
#include "document/pdf_editor_document.h"
#include "model/inspector.h"
#include "pdfview/editor_pdf_view.h"
#include "window/main_window_controller.h"

namespace orvik {
namespace {

struct FileItem {
    const char* title;
    const char* symbol;
    const char* selector;  // nullptr: a separator
};

// The toolbar's "File" pull-down, in order.
const FileItem kFileItems[] = {
    {"Open…", "folder", "openDocument:"},
    {"Save", "square.and.arrow.down", "saveDocument:"},
    {"Save As…", "square.and.arrow.down.on.square", "saveDocumentAs:"},
    {"Save as Optimized PDF…", "wand.and.stars", "showOptimizedSave:"},
    {"Remove Password & Restrictions…", "lock.open", "removeSecurity:"},
    {nullptr, nullptr, nullptr},
    {"Create PDF from Files…", "doc.badge.plus", "createFromFiles:"},
    {"Combine Files…", "doc.on.doc", "combineFiles:"},
    {nullptr, nullptr, nullptr},
    {"Export to Word…", "doc.richtext", "exportWord:"},
    {"Export to PowerPoint…", "rectangle.on.rectangle", "exportPowerPoint:"},
    {"Export to Excel…", "tablecells", "exportExcel:"},
    {"Export Pages as Images…", "photo.on.rectangle", "exportImages:"},
    {"Extract All Pictures…", "photo.stack", "exportAllImages:"},
    {"Export Text…", "doc.plaintext", "exportText:"},
    {nullptr, nullptr, nullptr},
    {"Recognise Text (OCR)…", "text.viewfinder", "showOCR:"},
    {"Reduce File Size…", "arrow.down.right.and.arrow.up.left", "showOptimize:"},
    {"Replace Colour…", "paintpalette", "showReplaceColor:"},
    {"Insert Pages from File…", "square.and.arrow.down.on.square", "insertFromFile:"},
    {nullptr, nullptr, nullptr},
    {"Document Properties…", "info.circle", "showProperties:"},
    {"Print…", "printer", "printDocument:"},
};

// Actions this window carries out itself (the rest arrive with later parts of the window).
const QStringList kOwnActions = {
    "switchMode:",        "zoomInView:",      "zoomOutView:",     "actualSize:",    "zoomFit:",
    "displayModePicked:", "deleteSelection:", "toggleInspector:", "toggleSidebar:", "performFindPanelAction:",
    "printDocument:",     "quickHighlight:",  "quickUnderline:",  "quickStrike:"};

QToolButton* segment(QWidget* parent, QHBoxLayout* row, const QString& symbolName, const QString& description) {
    auto* b = new QToolButton(parent);
    b->setIcon(symbol(symbolName, description));
    b->setToolTip(description);
    b->setAccessibleName(description);
    b->setAutoRaise(true);
    row->addWidget(b);
    return b;
}

QWidget* segmentedControl(QToolBar* bar, const QString& name, QHBoxLayout** row) {
    auto* box = new QWidget(bar);
    box->setObjectName(name);
    *row = new QHBoxLayout(box);
    (*row)->setContentsMargins(0, 0, 0, 0);
    (*row)->setSpacing(0);
    return box;
}

QWidget* flexibleSpace(QToolBar* bar) {
    auto* w = new QWidget(bar);
    w->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return w;
}

}  // namespace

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
    for (const FileItem& item : kFileItems) {
        if (!item.title) {
            menu->addSeparator();
            continue;
        }
        QString selector = QString::fromLatin1(item.selector);
        QAction* a = menu->addAction(symbol(item.symbol, item.title), QString::fromUtf8(item.title));
        a->setData(selector);
        connect(a, &QAction::triggered, this, [this, selector] {
            if (AppDelegate* app = AppDelegate::instance())
                app->perform(selector, 0);
            else
                performAction(selector, 0);
        });
    }
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        for (QAction* a : menu->actions()) {
            if (a->isSeparator()) continue;
            QString selector = a->data().toString();
            AppDelegate* app = AppDelegate::instance();
            a->setEnabled(app ? app->validate(selector, 0) : validateAction(selector, 0));
        }
    });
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
    modeControl_->setExclusive(true);
    for (Mode m : allModes) {
        QToolButton* b = segment(modes, row, icon(m), title(m));
        b->setText(title(m));
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setCheckable(true);
        modeControl_->addButton(b, rawValue(m));
    }
    modeControl_->button(0)->setChecked(true);
    connect(modeControl_, &QButtonGroup::idClicked, this,
            [this](int id) { setMode(modeFromRaw(id).value_or(Mode::view)); });
    toolbar_->addWidget(modes);
    toolbar_->addWidget(flexibleSpace(toolbar_));

    QWidget* zoom = segmentedControl(toolbar_, "zoom", &row);
    connect(segment(zoom, row, "minus.magnifyingglass", "Zoom out"), &QToolButton::clicked, pdfView_,
            &EditorPDFView::zoomOut);
    connect(segment(zoom, row, "plus.magnifyingglass", "Zoom in"), &QToolButton::clicked, pdfView_,
            &EditorPDFView::zoomIn);
    connect(segment(zoom, row, "arrow.up.left.and.arrow.down.right", "Fit"), &QToolButton::clicked, this,
            [this] { pdfView_->setAutoScales(true); });
    toolbar_->addWidget(zoom);

    searchField_ = new QLineEdit(toolbar_);
    searchField_->setObjectName("search");
    searchField_->setPlaceholderText(QStringLiteral("Find"));
    searchField_->setClearButtonEnabled(true);
    searchField_->setMaximumWidth(220);
    connect(searchField_, &QLineEdit::returnPressed, this, [this] { search(searchField_->text()); });
    // Clearing the field (its clear button or deleting the text) drops the highlights.
    connect(searchField_, &QLineEdit::textChanged, this, [this](const QString& t) {
        if (t.isEmpty()) search(t);
    });
    toolbar_->addWidget(searchField_);

    QAction* inspector = toolbar_->addAction(symbol("sidebar.right", "Inspector"), QStringLiteral("Inspector"));
    inspector->setObjectName("inspector");
    connect(inspector, &QAction::triggered, this, &MainWindowController::toggleInspector);
}

void MainWindowController::setMode(Mode m) {
    if (inspector_->mode() == Mode::pages && m != Mode::pages) {
        // The organiser's lowest selected page is shown again once the view is back.
        std::vector<int> pages = organizerSelection ? organizerSelection() : std::vector<int>();
        std::sort(pages.begin(), pages.end());
        if (!pages.empty() && doc_->pdf() && pages.front() >= 0 && pages.front() < doc_->pdf()->pageCount()) {
            int page = pages.front();
            QTimer::singleShot(0, this, [this, page] { pdfView_->goToPage(page); });
        }
    }
    pdfView_->commitFormEditing();
    inspector_->setMode(m);
    inspector_->setTool(Tool::select);
    inspector_->load(std::nullopt);
    if (modeControl_)
        if (auto* b = modeControl_->button(rawValue(m))) b->setChecked(true);
    stack_->setCurrentWidget(m == Mode::pages ? organizerPane_ : static_cast<QWidget*>(pdfView_));
    if (isInspectorCollapsed()) setPaneCollapsed(2, false);
}

void MainWindowController::setTool(Tool t) {
    pdfView_->commitFormEditing();
    inspector_->setTool(t);
    if (t != Tool::select) inspector_->load(std::nullopt);
    if (isMarkup(t)) markupFromSelection();
}

void MainWindowController::markupFromSelection() {
    const TextSelection& sel = pdfView_->currentSelection();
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
        default:
            return;
    }
    addMarkup(kind, sel);
}

bool MainWindowController::validateAction(const QString& action, int tag) {
    Q_UNUSED(tag);
    if (!kOwnActions.contains(action)) return false;
    if (action == "deleteSelection:") return inspector_->selection().has_value();
    if (action == "copy:") return !pdfView_->currentSelection().text.isEmpty();
    if (doc_->busy()) return action == "switchMode:" || action == "toggleInspector:";
    return true;
}

bool MainWindowController::isActionChecked(const QString& action, int tag) {
    if (action == "switchMode:") return tag == rawValue(inspector_->mode());
    if (action == "displayModePicked:") return tag == int(pdfView_->displayMode());
    return false;
}

void MainWindowController::performAction(const QString& action, int tag) {
    if (action == "switchMode:") return setMode(modeFromRaw(tag).value_or(Mode::view));
    if (action == "zoomInView:") return pdfView_->zoomIn();
    if (action == "zoomOutView:") return pdfView_->zoomOut();
    if (action == "actualSize:") return pdfView_->setScaleFactor(1.0);
    if (action == "zoomFit:") return pdfView_->setAutoScales(true);
    if (action == "displayModePicked:") {
        if (tag >= 0 && tag <= 3) pdfView_->setDisplayMode(DisplayMode(tag));
        emit viewMoved();
        return;
    }
    if (action == "toggleInspector:") return toggleInspector();
    if (action == "toggleSidebar:") return toggleSidebar();
    if (action == "performFindPanelAction:") return focusSearch();
    if (action == "printDocument:") return void(pdfView_->printWithDialog());
    if (action == "quickHighlight:") return quickHighlight();
    if (action == "quickUnderline:") return quickUnderline();
    if (action == "quickStrike:") return quickStrike();
    if (action == "copy:") return pdfView_->copySelection();
}

}  // namespace orvik
