/*
 * Builds the inspector column in one go and afterwards only shows and hides parts of it. The
 * constructor stacks the mode title, the tool palette, the selection's header and panel, and a
 * page of defaults per mode, with a single Binder linking the controls to the model. That Binder
 * also calls refresh() when the mode or the selection changes: a selection replaces the defaults
 * with its panel, and without one the current mode's page shows. The free functions turn raw
 * kinds, types and stamp names into the words the user sees.
 */
#include "inspector/inspector_view.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "base/prefs.h"
#include "base/values.h"
#include "inspector/controls.h"
#include "inspector/selection_panel.h"
#include "inspector/style_sections.h"
#include "inspector/tools_panel.h"

namespace orvik {

namespace {

// Only white space starts a new word, so "e-mail" becomes "E-mail".
QString capitalised(const QString& text) {
    // Each word: first letter upper case, the rest lower case.
    QString out = text.toLower();
    bool start = true;
    for (QChar& c : out) {
        if (c.isSpace()) {
            start = true;
        } else if (start) {
            c = c.toUpper();
            start = false;
        }
    }
    return out;
}

QLabel* heading(const char* text) {
    QLabel* l = makeLabel(QString::fromUtf8(text), TextRole::subheadline, LabelLook::bold);
    l->setObjectName("heading");
    return l;
}

// Wraps the row in a named widget, which the column's parent then owns, so the whole row can be
// found or hidden as one. The zero margins keep it aligned with the rest of the column.
QHBoxLayout* rowIn(QVBoxLayout* column, const char* name) {
    auto* w = new QWidget;
    w->setObjectName(name);
    auto* r = new QHBoxLayout(w);
    r->setContentsMargins(0, 0, 0, 0);
    column->addWidget(w);
    return r;
}

}  // namespace

// The list is built on the first call and lives until the program ends, so the reference stays
// valid. These spellings are also the values the stamp menu writes to the model; stampTitle()
// changes them for display only.
const QStringList& stampNames() {
    static const QStringList names = {"Approved",
                                      "NotApproved",
                                      "Draft",
                                      "Final",
                                      "Confidential",
                                      "ForComment",
                                      "ForPublicRelease",
                                      "NotForPublicRelease",
                                      "Experimental",
                                      "Expired",
                                      "Departmental",
                                      "AsIs",
                                      "Sold",
                                      "TopSecret"};
    return names;
}

// Puts a space wherever a capital follows a small letter, so "AsIs" becomes "As Is"; a run of
// capitals stays together. The argument is copied because replace() works in place.
QString stampTitle(const QString& name) {
    static const QRegularExpression lowerUpper(QStringLiteral("([a-z])([A-Z])"));
    return QString(name).replace(lowerUpper, QStringLiteral("\\1 \\2"));
}

QString selectionHeader(const Selection& s) {
    switch (s.kind) {
        case Selection::Kind::paragraph:
            return QStringLiteral("Text");
        case Selection::Kind::objects: {
            // The first item speaks for the whole selection: a picture listed before a shape gives
            // "Picture". An empty list ends as "Shape", as does a kind not named here.
            const QString kind = s.items.empty() ? QString() : str(member(s.items.front(), "kind"));
            if (kind == QLatin1String("image")) return QStringLiteral("Picture");
            if (kind == QLatin1String("form")) return QStringLiteral("Group");
            return QStringLiteral("Shape");
        }
        case Selection::Kind::annot: {
            static const QHash<QString, QString> names = {{"Text", "Sticky Note"},
                                                          {"FreeText", "Text Box"},
                                                          {"Square", "Rectangle"},
                                                          {"Circle", "Ellipse"},
                                                          {"Ink", "Drawing"},
                                                          {"StrikeOut", "Strikethrough"},
                                                          {"FileAttachment", "Attachment"},
                                                          {"Screen", "Video"}};
            const QString type = str(member(s.data(), "type"));
            // A type without an entry is shown under its own name, so only types that should read
            // differently need one.
            return names.value(type, type);
        }
        case Selection::Kind::link:
            return QStringLiteral("Link");
        case Selection::Kind::field:
            return QStringLiteral("Field · ") + capitalised(str(member(s.data(), "type")));
    }
    return {};
}

InspectorView::InspectorView(Inspector* model, InspectorHost* host, QWidget* parent)
    : QScrollArea(parent), model_(model), host_(host), binder_(new Binder(model, this)) {
    setObjectName("inspectorView");
    // Lets the content follow the viewport's width, which the wrapped help texts need because
    // horizontal scrolling is off.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setMinimumWidth(240);

    auto* content = new QWidget;
    content->setObjectName("inspectorColumn");
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(14);

    title_ = makeLabel(QString(), TextRole::title3, LabelLook::bold);
    title_->setObjectName("modeTitle");
    column->addWidget(title_);
    tools_ = new ToolsPanel(model_, host_);
    column->addWidget(tools_);
    column->addWidget(makeDivider());
    header_ = makeLabel(QString(), TextRole::headline, LabelLook::bold);
    header_->setObjectName("selectionHeader");
    column->addWidget(header_);
    selection_ = new SelectionPanel(*binder_, host_);
    column->addWidget(selection_);
    for (Mode m : allModes) {
        // The mode's raw value is the index, so it must stay below the array's six places. Each
        // mode in allModes needs its page, because refresh() goes through the same list and uses
        // every pointer.
        defaults_[size_t(rawValue(m))] = makeDefaults(m);
        column->addWidget(defaults_[size_t(rawValue(m))]);
    }
    // Takes up the spare height, so the visible rows stay together at the top.
    column->addStretch(1);
    setWidget(content);

    // watch() runs refresh() at once, so this must come after the widgets it touches have been
    // made and placed in the column.
    binder_->watch({Inspector::Field::mode, Inspector::Field::selection}, [this] { refresh(); });
}

InspectorView::~InspectorView() = default;

// The palette and the selection panel were each handed the host in the constructor, so clearing
// host_ alone would not reach them. Another panel that is given the host has to be cleared here
// too.
void InspectorView::detachHost() {
    host_ = nullptr;
    tools_->setHost(nullptr);
    selection_->setHost(nullptr);
}

// Returns a page without a parent; the caller's layout gives it one. Edit and comment each build
// their own shape style controls, but over the same Binder, so both sets work on the one model.
QWidget* InspectorView::makeDefaults(Mode m) {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("defaults:") + title(m));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    switch (m) {
        case Mode::view:
            column->addWidget(makeHelp(QStringLiteral(
                "Select text, then Highlight, Underline or Strike. Fill in form fields directly; what you type is "
                "saved with the PDF.")));
            column->addWidget(makeHelp(QStringLiteral("Videos in the PDF play when you click them.")));
            break;
        case Mode::edit:
            column->addWidget(makeHelp(QStringLiteral(
                "Click a paragraph, picture or shape to select it. Double-click text to edit it, drag to move, drag "
                "a corner to resize, Delete to remove.")));
            column->addWidget(makeDivider());
            column->addWidget(heading("New text"));
            column->addWidget(makeTextStyle(*binder_));
            column->addWidget(makeDivider());
            column->addWidget(heading("New shapes"));
            column->addWidget(makeShapeStyle(*binder_));
            break;
        case Mode::comment: {
            auto* author = new QLineEdit;
            author->setObjectName("author");
            author->setPlaceholderText(QStringLiteral("Author"));
            author->setAccessibleName(QStringLiteral("Author"));
            // Each keystroke names new comments of this window; Return also keeps the name for
            // windows opened later.
            binder_->text(author, "author");
            connect(author, &QLineEdit::returnPressed, this, [author] { Prefs::setAuthor(author->text()); });
            column->addWidget(author);

            QHBoxLayout* highlight = rowIn(column, "highlightRow");
            auto* well = new ColorWell(QStringLiteral("Highlight colour"));
            well->setObjectName("highlightColor");
            binder_->color(well, "highlightColor");
            highlight->addWidget(well);
            highlight->addWidget(new QLabel(QStringLiteral("Highlight colour")));
            highlight->addStretch(1);

            column->addWidget(makeShapeStyle(*binder_));

            QHBoxLayout* size = rowIn(column, "textSizeRow");
            size->addWidget(new QLabel(QStringLiteral("Text size")));
            auto* field = new QLineEdit;
            field->setObjectName("size");
            field->setAccessibleName(QStringLiteral("Text size"));
            field->setFixedWidth(52);
            // The value is rounded to one decimal before this test: 0.04 becomes 0 and is refused,
            // and the field shows the model's size again.
            binder_->number(field, "fontSize", 1, [](double v) { return v > 0; });
            size->addWidget(field);
            auto* colour = new ColorWell(QStringLiteral("Text colour"));
            colour->setObjectName("textColor");
            binder_->color(colour, "textColor");
            size->addWidget(colour);
            size->addStretch(1);

            QHBoxLayout* stamp = rowIn(column, "stampRow");
            stamp->addWidget(new QLabel(QStringLiteral("Stamp")));
            auto* menu = new QComboBox;
            menu->setObjectName("stamp");
            menu->setAccessibleName(QStringLiteral("Stamp"));
            // The readable title is shown, while the raw name travels as the item's data and is
            // what the model receives. The items must be in place before the menu is bound, since
            // binding looks up the model's stamp among them at once.
            for (const QString& name : stampNames()) menu->addItem(stampTitle(name), name);
            binder_->combo(menu, "stamp");
            stamp->addWidget(menu, 1);

            column->addWidget(makeHelp(QStringLiteral(
                "With Highlight, Underline or Strike chosen, select text on the page and it is marked as soon as "
                "you let go.")));
            break;
        }
        // Forms, links and pages have no style to preset here, so their pages hold help texts
        // alone and bind nothing.
        case Mode::forms:
            column->addWidget(makeHelp(QStringLiteral(
                "Choose a field type and drag on the page (or click for the standard size). Detect Fields finds the "
                "blanks of a printed form by itself.")));
            column->addWidget(makeHelp(QStringLiteral(
                "Select a field to rename it, make it required, or set its choices. Switch to View to try filling "
                "it in.")));
            break;
        case Mode::links:
            column->addWidget(makeHelp(QStringLiteral(
                "Draw a link over any area and choose where it goes: a web page, a page of this PDF, or a file.")));
            column->addWidget(makeHelp(
                QStringLiteral("Detect Web Links turns every written address (www…, https://…, e-mail) into a link.")));
            break;
        case Mode::pages:
            column->addWidget(makeHelp(QStringLiteral(
                "Select pages (Ctrl-click for several), then use the buttons above. Drag pages to reorder them; drop "
                "files from the file manager to insert them.")));
            break;
    }
    return page;
}

// The title follows the mode alone. At most one page of defaults is visible, and none while
// something is selected. A hidden page keeps its controls and bindings, so it goes on following
// the model and is up to date when it shows again.
void InspectorView::refresh() {
    title_->setText(title(model_->mode()));
    const auto& sel = model_->selection();
    header_->setVisible(sel.has_value());
    // The selection is optional and may be read only when present; until the next one, the hidden
    // label keeps its old text.
    if (sel) header_->setText(selectionHeader(*sel));
    selection_->setVisible(sel.has_value());
    for (Mode m : allModes) defaults(m)->setVisible(!sel && m == model_->mode());
}

}  // namespace orvik
