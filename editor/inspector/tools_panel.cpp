/*
 * Shows the tools and actions of the current mode as a grid of tiles that draw themselves.
 * toolEntries() supplies the table for a mode, and ToolsPanel turns it into a page the first time
 * the mode is shown, then keeps that page. A click goes to the host, which sets the tool or runs
 * the action; the panel does not write to the model. The model's changed signal comes back to the
 * panel, which then switches pages or marks the active tile. Both pages_ and tiles_ are indexed by
 * the raw mode value.
 */
#include "inspector/tools_panel.h"

#include <QGridLayout>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QVBoxLayout>

#include "base/values.h"
#include "inspector/controls.h"
#include "inspector/inspector_host.h"

namespace orvik {

namespace {

// The filled-in Tool is what marks an entry as a tool. The rest of the panel tells tools from
// actions by testing whether that optional has a value.
ToolEntry tool(const char* title, const char* icon, Tool t) {
    return {QString::fromUtf8(title), QString::fromLatin1(icon), t, {}, 0, false};
}
// Leaves the Tool empty, so a click runs the command through the host. The tag is 0 except for
// Find, which passes 1.
ToolEntry action(const char* title, const char* icon, const char* command, int tag = 0) {
    return {
        QString::fromUtf8(title), QString::fromLatin1(icon), std::nullopt, QString::fromLatin1(command), tag, false};
}
// Like action(), but the last member is true, which sets the page operations apart from ordinary
// commands.
ToolEntry pages(const char* title, const char* icon, const char* method) {
    return {QString::fromUtf8(title), QString::fromLatin1(icon), std::nullopt, QString::fromLatin1(method), 0, true};
}

const double kTitleSize = 8.5;  // the tile title, a little smaller than the body text
// Used for both the height calculation and the painting, so the space reserved for the symbol
// matches the space drawn.
const double kSymbolSize = 20;

}  // namespace

// A mode with an empty first list has no tools, and page() then leaves out that grid. The order
// within a list is the order of the tiles, filled row by row.
ToolTable toolEntries(Mode mode) {
    switch (mode) {
        case Mode::view:
            return {
                {},
                {action("Highlight", "highlighter", "quickHighlight:"),
                 action("Underline", "underline", "quickUnderline:"), action("Strike", "strikethrough", "quickStrike:"),
                 action("Find", "magnifyingglass", "performFindPanelAction:", 1),
                 action("Recognise Text", "text.viewfinder", "showOCR:"),
                 action("Print", "printer", "printDocument:")}};
        case Mode::edit:
            return {{tool("Select & Edit", "cursorarrow", Tool::select), tool("Add Text", "textformat", Tool::addText),
                     tool("Add Picture", "photo", Tool::addImage), tool("Add Video", "film", Tool::addVideo),
                     tool("Rectangle", "rectangle", Tool::shapeRect), tool("Ellipse", "circle", Tool::shapeEllipse),
                     tool("Line", "line.diagonal", Tool::shapeLine), tool("Arrow", "arrow.up.right", Tool::shapeArrow)},
                    {action("Replace Colour", "paintpalette", "showReplaceColor:"),
                     action("Recognise Text", "text.viewfinder", "showOCR:"),
                     action("Extract Pictures", "photo.stack", "exportAllImages:"),
                     action("Reduce Size", "arrow.down.right.and.arrow.up.left", "showOptimize:"),
                     action("Optimize PDF", "wand.and.stars", "showOptimizedSave:")}};
        case Mode::comment:
            return {{tool("Select", "cursorarrow", Tool::select), tool("Sticky Note", "note.text", Tool::note),
                     tool("Highlight", "highlighter", Tool::highlight), tool("Underline", "underline", Tool::underline),
                     tool("Strike", "strikethrough", Tool::strikeout),
                     tool("Text Box", "character.textbox", Tool::freetext), tool("Rectangle", "rectangle", Tool::cRect),
                     tool("Ellipse", "circle", Tool::cEllipse), tool("Line", "line.diagonal", Tool::cLine),
                     tool("Arrow", "arrow.up.right", Tool::cArrow), tool("Draw", "scribble", Tool::pen),
                     tool("Stamp", "seal", Tool::stamp), tool("Attach File", "paperclip", Tool::attach)},
                    {action("Flatten Comments", "square.stack.3d.down.right", "flattenComments:"),
                     action("Remove All", "trash", "removeAllComments:")}};
        case Mode::forms:
            return {
                {tool("Select", "cursorarrow", Tool::select), tool("Text Field", "character.textbox", Tool::fText),
                 tool("Check Box", "checkmark.square", Tool::fCheckbox), tool("Radio", "record.circle", Tool::fRadio),
                 tool("Dropdown", "chevron.down.square", Tool::fCombo), tool("List", "list.bullet", Tool::fList),
                 tool("Date", "calendar", Tool::fDate), tool("Button", "button.programmable", Tool::fButton),
                 tool("Signature", "signature", Tool::fSignature)},
                {action("Detect Fields", "wand.and.stars", "detectFields:"),
                 action("Flatten Form", "square.stack.3d.down.right", "flattenForm:")}};
        case Mode::links:
            return {{tool("Select", "cursorarrow", Tool::select), tool("Add Link", "link.badge.plus", Tool::link)},
                    {action("Detect Web Links", "wand.and.stars", "detectLinks:"),
                     action("Remove All", "trash", "removeAllLinks:")}};
        case Mode::pages:
            return {
                {},
                {pages("Blank Page", "doc.badge.plus", "insertBlank"),
                 pages("From File", "square.and.arrow.down.on.square", "insertFile"),
                 pages("Replace", "arrow.2.squarepath", "replace"), pages("Rotate Left", "rotate.left", "rotateLeft"),
                 pages("Rotate Right", "rotate.right", "rotateRight"), pages("Crop", "crop", "crop"),
                 pages("Trim Margins", "rectangle.dashed", "trimMargins"),
                 pages("Extract", "square.and.arrow.up.on.square", "extract"),
                 pages("Split", "rectangle.split.2x1", "split"),
                 pages("Duplicate", "plus.square.on.square", "duplicate"),
                 pages("Save as Image", "photo", "saveImages"), pages("Delete", "trash", "deletePages")}};
    }
    // Reached only for a value outside the listed modes; the empty table then gives a page without
    // tiles.
    return {};
}

ToolTile::ToolTile(const ToolEntry& entry, QWidget* parent) : QAbstractButton(parent), entry_(entry) {
    setToolTip(entry.title);
    setAccessibleName(entry.title);
    setText(entry.title);
    // The prefix keeps tools and actions apart in object names. Command strings keep their own
    // colon, so Recognise Text becomes "action:showOCR:".
    setObjectName(entry.tool ? QStringLiteral("tool:") + name(*entry.tool) : QStringLiteral("action:") + entry.command);
    setIcon(symbol(entry.icon, entry.title));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // A tile takes focus from the Tab key but not from a mouse click, so clicking a tool does not
    // pull keyboard focus away from where the user was working.
    setFocusPolicy(Qt::TabFocus);
}

void ToolTile::setSelected(bool on) {
    // The panel calls this on every tile of the mode whenever the tool changes, so the early
    // return limits repainting to the tiles whose state really changed.
    if (selected_ == on) return;
    selected_ = on;
    update();
}

// Measuring and painting both take the font from here. If they used different fonts, the line
// breaks and the height would no longer fit the drawn text.
QFont ToolTile::titleFont() {
    QFont f = textFont(TextRole::callout);
    f.setPointSizeF(kTitleSize);
    return f;
}

QStringList ToolTile::titleLines(int width) const {
    // Between words only: a tile is never narrower than its longest word (minimumSizeHint), so
    // every word shows whole, and a title takes as many lines as its words need.
    QTextLayout layout(entry_.title, titleFont());
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width has to be set before the line's length is read, because it decides how much
        // text the line takes. The next createLine() continues where this one ended and returns an
        // invalid line once the text is used up.
        line.setLineWidth(lineRoom(width));
        // Trimming removes the space left at a break, which would otherwise push the centred line
        // off the middle.
        lines << entry_.title.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

int ToolTile::heightForWidth(int w) const {
    const int lineHeight = QFontMetrics(titleFont()).lineSpacing();
    const int text = int(titleLines(w).size()) * lineHeight;
    // Adds the top gap, symbol, gap, text and bottom gap. With a line spacing of 14, two lines
    // give 6 + 20 + 4 + 28 + 6 = 64, while one line gives 50 and is raised to the minimum of 54.
    return std::max(54, 6 + int(kSymbolSize) + 4 + text + 6);
}

QSize ToolTile::sizeHint() const {
    return {70, heightForWidth(70)};
}

QSize ToolTile::minimumSizeHint() const {
    const QFontMetrics metrics(titleFont());
    int widest = 0;
    for (const QString& word : entry_.title.split(u' ', Qt::SkipEmptyParts))
        widest = std::max(widest, metrics.horizontalAdvance(word));
    // The 4 covers the margins of 2 that paintEvent() leaves on each side of the text, and the
    // other 2 is slack. A longest word of 46 gives a minimum width of 52.
    return {widest + 4 + 2, 54};
}

void ToolTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A pen is centred on its path, so half of the 1.2 wide selection outline falls outside it.
    // The inset of 0.6 keeps that half within the widget.
    const QRectF r = QRectF(rect()).adjusted(0.6, 0.6, -0.6, -0.6);
    QPainterPath tilePath;
    tilePath.addRoundedRect(r, 7, 7);
    QColor accent = palette().color(QPalette::Highlight);
    QColor back = selected_ ? accent : secondaryColor();
    back.setAlphaF(selected_ ? 0.28f : 0.09f);
    // A pressed tile is a little stronger in either state: 0.28 becomes 0.38 when selected, and
    // 0.09 becomes 0.19 otherwise.
    if (isDown()) back.setAlphaF(back.alphaF() + 0.1f);
    p.fillPath(tilePath, back);
    if (selected_) p.strokePath(tilePath, QPen(accent, 1.2));
    if (hasFocus()) p.strokePath(tilePath, QPen(accent, 1, Qt::DotLine));

    const double opacity = isEnabled() ? 1.0 : 0.35;
    // Set after the background is painted, so a disabled tile fades its symbol and title but keeps
    // its normal backing.
    p.setOpacity(opacity);
    const QRect symbolBox(0, 6, width(), int(kSymbolSize));
    const QSize iconSize(18, 18);
    // Asks for a pixmap at the screen's pixel ratio, so the symbol stays sharp on dense displays
    // while still being drawn 18 by 18 in logical units.
    const QPixmap pm = icon().pixmap(iconSize, devicePixelRatioF());
    // QRect::center() rounds down for even sizes, and the + 1 makes up for it. The box spans rows
    // 6 to 25 with its centre at 15, so the icon starts at 15 - 9 + 1 = 7 and ends at 24, one row
    // inside the box at both ends.
    p.drawPixmap(QRect(QPoint(symbolBox.center().x() - iconSize.width() / 2 + 1,
                              symbolBox.center().y() - iconSize.height() / 2 + 1),
                       iconSize),
                 pm);
    p.setFont(titleFont());
    p.setPen(palette().color(QPalette::WindowText));
    const int lineHeight = QFontMetrics(p.font()).lineSpacing();
    // QRect::bottom() is the last row inside the box, here 25, so the first title line starts at
    // 29.
    int y = symbolBox.bottom() + 4;
    for (const QString& line : titleLines(width())) {
        p.drawText(QRect(2, y, width() - 4, lineHeight), Qt::AlignHCenter | Qt::AlignTop, line);
        y += lineHeight;
    }
}

ToolsPanel::ToolsPanel(Inspector* model, InspectorHost* host, QWidget* parent)
    : QWidget(parent), model_(model), host_(host), pages_(6, nullptr), tiles_(6) {
    setObjectName("toolsPanel");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The tool can change from outside the panel, so the marks follow this signal and not the
    // click itself.
    connect(model_, &Inspector::changed, this, [this](Inspector::Field f) {
        if (f == Inspector::Field::mode) showMode();
        if (f == Inspector::Field::tool) {
            for (ToolTile* t : tiles()) t->setSelected(t->entry().tool && *t->entry().tool == model_->tool());
        }
    });
    // No signal announces the mode the model already has, so the first page is built here.
    showMode();
}

QWidget* ToolsPanel::page(Mode m) {
    // Taken by reference so that the assignment below fills the slot in pages_ and later calls
    // return early with the same page.
    QWidget*& page = pages_[size_t(rawValue(m))];
    if (page) return page;
    page = new QWidget(this);
    page->setObjectName(QStringLiteral("palette:") + title(m));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    const ToolTable table = toolEntries(m);
    auto& tiles = tiles_[size_t(rawValue(m))];
    for (const auto* list : {&table.tools, &table.actions}) {
        if (list->empty()) continue;
        auto* grid = new QWidget(page);
        // Comparing addresses tells which of the two lists is being built.
        grid->setObjectName(list == &table.tools ? "tools" : "actions");
        auto* g = new QGridLayout(grid);
        g->setContentsMargins(0, 0, 0, 0);
        g->setHorizontalSpacing(6);
        g->setVerticalSpacing(6);
        for (int c = 0; c < 3; ++c) {
            // Equal stretch also goes to empty columns, so the two tools of the links mode are as
            // wide as tiles in a full row.
            g->setColumnStretch(c, 1);
            g->setColumnMinimumWidth(c, 10);
        }
        int i = 0;
        for (const ToolEntry& e : *list) {
            auto* t = new ToolTile(e, grid);
            connect(t, &ToolTile::clicked, this, [this, t] { clicked(t); });
            // Fills three tiles to a row: the fifth tile has i = 4 and goes to row 1, column 1.
            g->addWidget(t, i / 3, i % 3);
            tiles.push_back(t);
            ++i;
        }
        column->addWidget(grid);
    }
    layout()->addWidget(page);
    return page;
}

void ToolsPanel::showMode() {
    const Mode m = model_->mode();
    // Must run before tiles() is used below, because building the page is what fills the tile list
    // of a new mode.
    QWidget* shown = page(m);
    for (QWidget* p : pages_) {
        // Slots of modes not visited yet are still null.
        if (p) p->setVisible(p == shown);
    }
    // The tool may have changed while another mode was showing, and the signal handler marks just
    // the tiles of the mode current at that time, so the marks are set again here.
    for (ToolTile* t : tiles()) t->setSelected(t->entry().tool && *t->entry().tool == model_->tool());
    refreshActions();
}

// Covers the current mode alone and is empty until its page has been built.
std::vector<ToolTile*> ToolsPanel::tiles() const {
    return tiles_[size_t(rawValue(model_->mode()))];
}

// Looks in the current mode alone. "Highlight" is an action in the view mode and a tool in the
// comment mode, so the flag has to match as well as the title. Returns null when nothing fits.
ToolTile* ToolsPanel::tile(const QString& title, bool tool) const {
    for (ToolTile* t : tiles()) {
        if (t->entry().title == title && t->entry().tool.has_value() == tool) return t;
    }
    return nullptr;
}

void ToolsPanel::refreshActions() {
    for (ToolTile* t : tiles()) {
        // Without a host the actions are disabled. Tool tiles are left as they are, since canRun()
        // is asked about actions only.
        if (!t->entry().tool) t->setEnabled(host_ && host_->canRun(t->entry()));
    }
}

void ToolsPanel::clicked(ToolTile* t) {
    if (!host_) return;
    const ToolEntry& e = t->entry();
    if (!e.tool) {
        // Asked again at the click because the answer may have changed since the tiles were last
        // refreshed. Running an action can itself change what is possible, so the tiles are
        // refreshed afterwards.
        if (host_->canRun(e)) host_->run(e);
        refreshActions();
        return;
    }
    // The active tool chosen again goes back to select; the window writes the model.
    host_->setTool(name(*e.tool) == name(model_->tool()) ? Tool::select : *e.tool);
}

}  // namespace orvik
