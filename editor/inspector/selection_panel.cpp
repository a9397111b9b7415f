/*
 * Builds one page of controls for each of the five kinds of page item and shows the page that
 * matches the current selection, or none. The constructor runs the make functions, which tie
 * editable controls to model properties by name through the Binder and store closures that decide
 * which rows are visible. When selectionVersion changes, refresh() picks the page and then fills
 * the paragraph preview itself or calls the closure of that kind. Action buttons work the other
 * way: a click passes a key string through send() to the model's apply callback.
 */
#include "inspector/selection_panel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>
#include <cmath>
#include <limits>

#include "base/values.h"
#include "inspector/controls.h"
#include "inspector/inspector_host.h"
#include "inspector/style_sections.h"

namespace orvik {

namespace {

// Giving the layout its page as parent installs it there at once, so a widget added later becomes
// a child of the page immediately. returnPresses() depends on that when it searches the page.
QVBoxLayout* pageColumn(QWidget* page) {
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    return column;
}

// Wraps a row in a widget of its own so that the whole row can be hidden with one setVisible()
// call. The widget has no parent until the caller adds it to a column. The pointer behind row is
// overwritten, so the make functions reuse one variable, and after each call it means the newest
// row.
QWidget* rowWidget(const char* name, QHBoxLayout** row) {
    auto* w = new QWidget;
    w->setObjectName(name);
    *row = new QHBoxLayout(w);
    (*row)->setContentsMargins(0, 0, 0, 0);
    return w;
}

QLabel* caption(const QString& text) {
    QLabel* l = makeLabel(text, TextRole::caption, LabelLook::secondary);
    l->setWordWrap(true);
    return l;
}

// A multi-line editor 90 high with a light frame.
QPlainTextEdit* commentBox(const char* name) {
    auto* box = new QPlainTextEdit;
    box->setObjectName(name);
    box->setFixedHeight(90);
    // The built-in frame is switched off so that the style sheet border below is the one outline
    // drawn.
    box->setFrameShape(QFrame::NoFrame);
    QColor border = secondaryColor();
    border.setAlphaF(0.3f);
    // The selector names this one box, so the border does not spread to child widgets such as
    // scroll bars. HexArgb keeps the 0.3 alpha in the colour text; the plain RGB form would drop
    // it and give a solid line.
    box->setStyleSheet(QStringLiteral("QPlainTextEdit#%1 { border: 1px solid %2; }")
                           .arg(QString::fromLatin1(name), border.name(QColor::HexArgb)));
    return box;
}

// Adds a colour well and its label as one row. The well's direct parent must stay the row widget,
// because the refresh closures hide the row through parentWidget(); a container put between them
// would leave the label visible. Pass labelOut when the label text has to change later.
ColorWell* wellRow(QVBoxLayout* column, const char* name, const QString& label, QLabel** labelOut = nullptr) {
    QHBoxLayout* row = nullptr;
    QWidget* w = rowWidget(name, &row);
    auto* well = new ColorWell(label);
    well->setObjectName(QStringLiteral("well"));
    row->addWidget(well);
    auto* l = new QLabel(label);
    l->setObjectName(QStringLiteral("label"));
    row->addWidget(l);
    row->addStretch(1);
    column->addWidget(w);
    if (labelOut) *labelOut = l;
    return well;
}

// A pixel count for the size line: a whole number with the fraction dropped; nullopt when it is not
// a finite number within the integer range.
std::optional<long long> pixelCount(const Json& v) {
    const double d = std::trunc(num(v));
    // This test must come before the cast, since converting NaN, infinity or an out-of-range
    // double to an integer is undefined. The limit lies just below 2^53, where a double still
    // holds whole numbers exactly. 640.9 passes and gives 640.
    if (!std::isfinite(d) || std::fabs(d) > 9.0e15) return std::nullopt;
    return (long long)d;
}

}  // namespace

// Works by fixed positions once the prefix is gone: year at 0 to 3, month at 4, day at 6, hour at
// 8 and minute at 10, two characters each for the last four. Anything from position 12 on, such as
// seconds or a time zone, is ignored. The argument is copied first because remove() changes the
// string in place.
QString commentDate(const QString& modified) {
    const QString d = QString(modified).remove(QStringLiteral("D:"));
    if (d.size() < 12) return QString();
    return d.mid(6, 2) + u'/' + d.mid(4, 2) + u'/' + d.mid(0, 4) + u' ' + d.mid(8, 2) + u':' + d.mid(10, 2);
}

// The binder is kept as a reference and has to outlive the panel. The host may be null or replaced
// later through setHost(): the closures read host_ through this when they run, so they see the
// current one.
SelectionPanel::SelectionPanel(Binder& binder, InspectorHost* host, QWidget* parent)
    : QWidget(parent), binder_(binder), host_(host) {
    setObjectName("selectionPanel");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The order must match the numeric values of Selection::Kind, because page() and refresh() use
    // the kind directly as the index. Two swapped entries would show the wrong controls for both
    // kinds.
    pages_ = {makeParagraph(), makeObjects(), makeAnnot(), makeLink(), makeField()};
    for (QWidget* p : pages_) column->addWidget(p);
    // Registered after the pages exist, since refresh() calls closures that the make functions
    // assign. Calling a std::function that is still empty throws.
    binder_.watch({Inspector::Field::selectionVersion}, [this] { refresh(); });
}

// Without a model, or while its apply callback is unset, a click does nothing.
void SelectionPanel::send(const char* key) {
    Inspector* m = binder_.model();
    if (m && m->apply) m->apply(QString::fromLatin1(key));
}

// The key is both the object name and the string sent on a click. The lambda keeps the pointer and
// not a copy of the text, so key must stay valid as long as the button; string literals meet that.
QPushButton* SelectionPanel::keyButton(const QString& title, const char* key, const char* symbolName) {
    auto* b = new QPushButton(title);
    b->setObjectName(QString::fromLatin1(key));
    b->setAutoDefault(false);
    if (symbolName) b->setIcon(symbol(QString::fromLatin1(symbolName), title));
    connect(b, &QPushButton::clicked, this, [this, key] { send(key); });
    return b;
}

// Every page gets its own button from here, and they share the object name "delete", so a search
// by name has to start from one page and not from the panel. The palette is taken from the button
// and changed in one role, which leaves its other colours as they were.
QPushButton* SelectionPanel::deleteButton() {
    QPushButton* b = keyButton(QStringLiteral("Delete"), "delete", "trash");
    QPalette p = b->palette();
    p.setColor(QPalette::ButtonText, QColor(0xC0, 0x1C, 0x28));
    b->setPalette(p);
    return b;
}

// The Return key in a single-line field of a page presses its default button (no inspector pane
// is a dialog, so QPushButton's own default does not apply).
static void returnPresses(QWidget* page, QPushButton* button) {
    button->setDefault(true);
    // The search is recursive and sees the fields that exist at this moment, so call this after
    // the page is filled. It also reaches the line edit inside a spin box, so Return in the link
    // page number applies too. Multi-line editors are not matched and keep Return for a new line.
    // click() does nothing on a disabled button.
    for (QLineEdit* e : page->findChildren<QLineEdit*>())
        QObject::connect(e, &QLineEdit::returnPressed, button, &QPushButton::click);
}

// The preview label stays empty here; refresh() fills it from the selected record.
QWidget* SelectionPanel::makeParagraph() {
    auto* page = new QWidget;
    page->setObjectName("paragraph");
    QVBoxLayout* column = pageColumn(page);
    preview_ = makeLabel(QString(), TextRole::callout, LabelLook::secondary);
    preview_->setObjectName("preview");
    preview_->setWordWrap(true);
    // The text comes from the document, so plain format is forced. With automatic detection, a
    // paragraph that contains tags could be rendered as rich text.
    preview_->setTextFormat(Qt::PlainText);
    column->addWidget(preview_);
    QPushButton* edit = keyButton(QStringLiteral("Edit Text"), "text.edit", "pencil");
    edit->setToolTip(QStringLiteral("Or double-click the paragraph. Ctrl+Enter finishes, Esc cancels."));
    QHBoxLayout* row = nullptr;
    QWidget* editRow = rowWidget("editRow", &row);
    row->addWidget(edit);
    row->addStretch(1);
    column->addWidget(editRow);
    // The style section writes to the model's shared style properties, while the Apply Style
    // button below separately sends "text.apply".
    column->addWidget(makeTextStyle(binder_));
    QWidget* buttons = rowWidget("buttons", &row);
    QPushButton* apply = keyButton(QStringLiteral("Apply Style"), "text.apply");
    row->addWidget(apply);
    row->addStretch(1);
    row->addWidget(deleteButton());
    column->addWidget(buttons);
    column->addWidget(
        caption(QStringLiteral("Colour-only changes keep the original font. Changing the font or size retypes the "
                               "paragraph.")));
    // Comes after the style section has been added, so that Return in its Size field presses Apply
    // Style as well.
    returnPresses(page, apply);
    return page;
}

// One page serves pictures, forms and other objects. The rows for all of them are built here, and
// refreshObjects_ hides those that do not suit the first selected item.
QWidget* SelectionPanel::makeObjects() {
    auto* page = new QWidget;
    page->setObjectName("objects");
    QVBoxLayout* column = pageColumn(page);
    pixels_ = caption(QString());
    pixels_->setObjectName("pixels");
    column->addWidget(pixels_);
    QHBoxLayout* row = nullptr;
    QWidget* picture = rowWidget("pictureButtons", &row);
    row->addWidget(keyButton(QStringLiteral("Replace…"), "image.replace"));
    row->addWidget(keyButton(QStringLiteral("Save As…"), "image.save"));
    row->addStretch(1);
    column->addWidget(picture);
    QLabel* pictureCaption =
        caption(QStringLiteral("Drag to move; drag a corner to resize (Shift keeps the proportions)."));
    pictureCaption->setObjectName("pictureCaption");
    column->addWidget(pictureCaption);

    QLabel* fillLabel = nullptr;
    // The label is kept because refreshObjects_ switches it between Fill and Colour. The well is
    // bound to selFill, the same property the comment page uses for its fill.
    ColorWell* fill = wellRow(column, "fillRow", QStringLiteral("Fill"), &fillLabel);
    binder_.color(fill, "selFill");
    ColorWell* outline = wellRow(column, "outlineRow", QStringLiteral("Outline"));
    binder_.color(outline, "selStroke");
    QWidget* recolor = rowWidget("recolorRow", &row);
    row->addWidget(keyButton(QStringLiteral("Apply Colour"), "objects.recolor"));
    row->addStretch(1);
    column->addWidget(recolor);
    QLabel* groupCaption =
        caption(QStringLiteral("A group (logo, icon or placed artwork): the colour goes to everything in it."));
    groupCaption->setObjectName("groupCaption");
    column->addWidget(groupCaption);

    QWidget* order = rowWidget("orderRow", &row);
    QPushButton* front = keyButton(QStringLiteral("Front"), "objects.front");
    front->setToolTip(QStringLiteral("Bring in front of everything else on the page"));
    QPushButton* back = keyButton(QStringLiteral("Back"), "objects.back");
    back->setToolTip(QStringLiteral("Send behind everything else on the page"));
    QPushButton* crop = keyButton(QStringLiteral("Crop…"), "objects.crop");
    crop->setToolTip(QStringLiteral("Then drag over the part to keep"));
    row->addWidget(front);
    row->addWidget(back);
    row->addWidget(crop);
    row->addStretch(1);
    column->addWidget(order);
    QWidget* del = rowWidget("deleteRow", &row);
    row->addWidget(deleteButton());
    row->addStretch(1);
    column->addWidget(del);

    // The widget pointers are captured by value because the closure runs long after this function
    // returns; references to the locals would dangle. The widgets belong to the page, which
    // belongs to the panel.
    refreshObjects_ = [=, this] {
        const auto& sel = binder_.model()->selection();
        // The fill and outline watchers can run this while nothing, or another kind of item, is
        // selected, so the closure checks the kind itself and does not rely on refresh().
        if (!sel || sel->kind != Selection::Kind::objects) return;
        // The first item alone decides which rows appear, even with several selected. An empty
        // list is replaced by an empty object, so front() is not called on it.
        const Json first = sel->items.empty() ? Json::object() : sel->items.front();
        const QString kind = str(member(first, "kind"));
        const bool image = kind == QLatin1String("image"), form = kind == QLatin1String("form");
        const Json* px = member(first, "px");
        std::optional<long long> w, h;
        if (image && px && px->is_array() && px->size() == 2) {
            w = pixelCount((*px)[0]);
            h = pixelCount((*px)[1]);
        }
        // The size line needs two usable numbers: [640, 480] shows "640 × 480 pixels", while an
        // array of another length or a count that is not finite hides it. The test is whether a
        // value is present, so a count of 0 still shows.
        pixels_->setVisible(w && h);
        if (w && h) pixels_->setText(QStringLiteral("%1 × %2 pixels").arg(*w).arg(*h));
        picture->setVisible(image);
        pictureCaption->setVisible(image);
        // A form gets this row even when selHasFill is false, because its one colour applies to
        // everything in the group. A picture gets no colour rows. For a form without an outline
        // this leaves the row labelled Colour, the Apply Colour button, the group caption and
        // Crop.
        fill->parentWidget()->setVisible(!image && (binder_.model()->selHasFill() || form));
        fillLabel->setText(form ? QStringLiteral("Colour") : QStringLiteral("Fill"));
        outline->parentWidget()->setVisible(!image && binder_.model()->selHasStroke());
        recolor->setVisible(!image);
        groupCaption->setVisible(!image && form);
        crop->setVisible(image || form);
    };
    // These flags can change without a new selection, so they are watched separately. The closure
    // has to be assigned before this line, or an empty function would be registered.
    binder_.watch({Inspector::Field::selHasFill, Inspector::Field::selHasStroke}, refreshObjects_);
    return page;
}

// Serves ordinary comments and video items alike; refreshAnnot_ swaps the comment editor for the
// video line when the record has a "video" member.
QWidget* SelectionPanel::makeAnnot() {
    auto* page = new QWidget;
    page->setObjectName("annot");
    QVBoxLayout* column = pageColumn(page);
    authorLine_ = caption(QString());
    authorLine_->setObjectName("authorLine");
    // The author's name comes from the document and must not be read as markup.
    authorLine_->setTextFormat(Qt::PlainText);
    column->addWidget(authorLine_);
    video_ = makeLabel(QString(), TextRole::caption);
    video_->setObjectName("video");
    video_->setWordWrap(true);
    video_->setTextFormat(Qt::PlainText);
    column->addWidget(video_);
    QLabel* commentCaption = caption(QStringLiteral("Comment"));
    commentCaption->setObjectName("commentCaption");
    column->addWidget(commentCaption);
    QPlainTextEdit* box = commentBox("contents");
    binder_.plainText(box, "annotContents");
    column->addWidget(box);
    ColorWell* colour = wellRow(column, "colourRow", QStringLiteral("Colour"));
    binder_.color(colour, "selStroke");
    ColorWell* fill = wellRow(column, "fillRow", QStringLiteral("Fill"));
    binder_.color(fill, "selFill");
    QHBoxLayout* row = nullptr;
    QWidget* opacityRow = rowWidget("opacityRow", &row);
    row->addWidget(new QLabel(QStringLiteral("Opacity")));
    auto* opacity = new QSlider(Qt::Horizontal);
    opacity->setObjectName("opacity");
    opacity->setAccessibleName(QStringLiteral("Opacity"));
    // The lower end is 0.1, so the slider cannot make a comment fully invisible.
    binder_.slider(opacity, "opacity", 0.1, 1.0);
    row->addWidget(opacity, 1);
    column->addWidget(opacityRow);
    QWidget* buttons = rowWidget("buttons", &row);
    QPushButton* apply = keyButton(QStringLiteral("Apply"), "annot.apply");
    row->addWidget(apply);
    row->addWidget(keyButton(QStringLiteral("Reply…"), "annot.reply"));
    row->addStretch(1);
    row->addWidget(deleteButton());
    column->addWidget(buttons);
    returnPresses(page, apply);

    refreshAnnot_ = [=, this] {
        const auto& sel = binder_.model()->selection();
        if (!sel || sel->kind != Selection::Kind::annot) return;
        const Json& d = sel->data();
        const QString author = str(member(d, "author"));
        // The date shares this label, so a record without an author shows no date either. With an
        // author but a missing or short date, commentDate() adds nothing after the separator.
        authorLine_->setVisible(!author.isEmpty());
        authorLine_->setText(author + QStringLiteral("  ·  ") + commentDate(str(member(d, "modified"))));
        const Json* videoEntry = member(d, "video");
        // The presence of the member decides, not its value: an empty "video" entry still counts
        // as a video and hides the comment editor. The colour and opacity rows stay in both cases.
        const bool isVideo = videoEntry != nullptr;
        video_->setVisible(isVideo);
        video_->setText(isVideo ? str(videoEntry) : QString());
        commentCaption->setVisible(!isVideo);
        box->setVisible(!isVideo);
        fill->parentWidget()->setVisible(binder_.model()->selHasFill());
    };
    binder_.watch({Inspector::Field::selHasFill}, refreshAnnot_);
    return page;
}

QWidget* SelectionPanel::makeLink() {
    auto* page = new QWidget;
    page->setObjectName("link");
    QVBoxLayout* column = pageColumn(page);
    QHBoxLayout* row = nullptr;
    QWidget* goesTo = rowWidget("goesToRow", &row);
    row->addWidget(new QLabel(QStringLiteral("Goes to")));
    auto* kind = new QComboBox;
    kind->setObjectName("linkKind");
    kind->setAccessibleName(QStringLiteral("Goes to"));
    // The numbers stored with the items are the linkKind values that refreshLink_ tests: 0 shows
    // the address field, 1 the page number and 2 the file row. Keep the two places in step when
    // adding a kind.
    kind->addItem(QStringLiteral("Web page"), 0);
    kind->addItem(QStringLiteral("Page in this PDF"), 1);
    kind->addItem(QStringLiteral("File"), 2);
    binder_.combo(kind, "linkKind");
    row->addWidget(kind, 1);
    column->addWidget(goesTo);

    auto* url = new QLineEdit;
    url->setObjectName("linkURL");
    url->setPlaceholderText(QStringLiteral("https://"));
    binder_.text(url, "linkURL");
    column->addWidget(url);
    auto* pageSpin = new QSpinBox;
    pageSpin->setObjectName("linkPage");
    pageSpin->setPrefix(QStringLiteral("Page "));
    pageSpin->setSingleStep(1);
    // A placeholder range; refreshLink_ sets the real one once it can ask the host for the page
    // count.
    pageSpin->setRange(1, 1);
    binder_.spin(pageSpin, "linkPage");
    column->addWidget(pageSpin);
    QWidget* fileRow = rowWidget("fileRow", &row);
    fileName_ = new QLabel;
    fileName_->setObjectName("fileName");
    fileName_->setTextFormat(Qt::PlainText);
    row->addWidget(fileName_, 1);
    auto* choose = new QPushButton(QStringLiteral("Choose…"));
    choose->setObjectName("choose");
    choose->setAutoDefault(false);
    connect(choose, &QPushButton::clicked, this, [this] {
        if (!host_) return;
        // An empty result leaves the current linkFile untouched. A chosen file goes into the
        // model, and the linkFile watcher then updates the name shown in the row.
        if (auto file = host_->chooseLinkFile(window())) binder_.set("linkFile", *file);
    });
    row->addWidget(choose);
    column->addWidget(fileRow);
    QWidget* buttons = rowWidget("buttons", &row);
    QPushButton* apply = keyButton(QStringLiteral("Apply"), "link.apply");
    row->addWidget(apply);
    row->addStretch(1);
    row->addWidget(deleteButton());
    column->addWidget(buttons);
    returnPresses(page, apply);

    // Unlike the other closures this one does not look at the selection. It reads the model's link
    // properties, so it can run with any selection or none.
    refreshLink_ = [=, this] {
        Inspector* m = binder_.model();
        const int k = m->linkKind();
        url->setVisible(k == 0);
        pageSpin->setVisible(k == 1);
        fileRow->setVisible(k != 0 && k != 1);
        const QString file = m->linkFile();
        // Shows just the last part of the path, so "docs/plan.pdf" reads "plan.pdf"; the full path
        // stays in the model.
        fileName_->setText(file.isEmpty() ? QStringLiteral("No file") : QFileInfo(file).fileName());
        // The range follows the document; a page outside it shows at the end and stays in the model.
        const int count = host_ ? host_->pageCount() : 0;
        // Holds back the spin box's signals while its range and value change. With linkPage 12 in
        // a document of 10 pages the box shows 10, and without the blocker that clamped number
        // could be written over the 12.
        QSignalBlocker block(pageSpin);
        // With no host, or a document of no pages, the range becomes 1 to 1, so the maximum does
        // not fall below the minimum.
        pageSpin->setRange(1, std::max(1, count));
        pageSpin->setValue(m->linkPage());
    };
    // linkKind is watched so that the rows switch as soon as another destination is chosen,
    // without waiting for a new selection.
    binder_.watch({Inspector::Field::linkKind, Inspector::Field::linkFile, Inspector::Field::selectionVersion},
                  refreshLink_);
    return page;
}

QWidget* SelectionPanel::makeField() {
    auto* page = new QWidget;
    page->setObjectName("field");
    QVBoxLayout* column = pageColumn(page);
    auto* fieldName = new QLineEdit;
    fieldName->setObjectName("fieldName");
    fieldName->setPlaceholderText(QStringLiteral("Name"));
    binder_.text(fieldName, "fieldName");
    column->addWidget(fieldName);
    auto* label = new QLineEdit;
    label->setObjectName("fieldLabel");
    label->setPlaceholderText(QStringLiteral("Tooltip"));
    binder_.text(label, "fieldLabel");
    column->addWidget(label);
    // The property name is also the object name. Capturing by reference is fine because the helper
    // is used only while this function runs. The returned pointer matters for the multi-line box
    // alone, whose visibility depends on the field type.
    auto checkBox = [&](const char* text, const char* property) {
        auto* c = new QCheckBox(QString::fromLatin1(text));
        c->setObjectName(property);
        binder_.check(c, property);
        column->addWidget(c);
        return c;
    };
    checkBox("Required", "fieldRequired");
    checkBox("Read only", "fieldReadonly");
    QCheckBox* multiline = checkBox("Several lines", "fieldMultiline");
    QHBoxLayout* row = nullptr;
    QWidget* sizeRow = rowWidget("fontSizeRow", &row);
    row->addWidget(new QLabel(QStringLiteral("Font size")));
    auto* size = new QLineEdit;
    size->setObjectName("fieldFontSize");
    size->setPlaceholderText(QStringLiteral("Auto"));
    size->setFixedWidth(50);
    // 0 is the automatic size; a negative size means nothing.
    binder_.number(size, "fieldFontSize", 1, [](double v) { return v >= 0; });
    row->addWidget(size);
    row->addWidget(caption(QStringLiteral("(0 = auto)")));
    row->addStretch(1);
    column->addWidget(sizeRow);
    QLabel* choicesCaption = caption(QStringLiteral("Choices, one per line"));
    choicesCaption->setObjectName("choicesCaption");
    column->addWidget(choicesCaption);
    QPlainTextEdit* choices = commentBox("fieldOptions");
    binder_.plainText(choices, "fieldOptions");
    column->addWidget(choices);
    QWidget* buttons = rowWidget("buttons", &row);
    QPushButton* apply = keyButton(QStringLiteral("Apply"), "field.apply");
    row->addWidget(apply);
    row->addStretch(1);
    row->addWidget(deleteButton());
    column->addWidget(buttons);
    returnPresses(page, apply);

    // Not registered with the binder: the rows depend on nothing but the record's type, so the
    // call from refresh() is enough. "text" and "date" show the multi-line box, "combo" and "list"
    // show the choices, and other types show neither.
    refreshField_ = [=, this] {
        const auto& sel = binder_.model()->selection();
        if (!sel || sel->kind != Selection::Kind::field) return;
        const QString type = str(member(sel->data(), "type"));
        multiline->setVisible(type == QLatin1String("text") || type == QLatin1String("date"));
        const bool listed = type == QLatin1String("combo") || type == QLatin1String("list");
        choicesCaption->setVisible(listed);
        choices->setVisible(listed);
    };
    return page;
}

void SelectionPanel::refresh() {
    const auto& sel = binder_.model()->selection();
    // Runs before the early return below, so that clearing the selection hides all the pages. With
    // kind value 1, for example, pages_[1] is shown and the other four are hidden.
    for (size_t i = 0; i < pages_.size(); ++i) pages_[i]->setVisible(sel && size_t(sel->kind) == i);
    if (!sel) return;
    switch (sel->kind) {
        case Selection::Kind::paragraph: {
            const Json& d = sel->data();
            const Json* rtl = member(d, "rtl");
            // The type is tested before the value is read, so a missing or non-boolean "rtl"
            // counts as left to right.
            const bool rightToLeft = rtl && rtl->is_boolean() && rtl->get<bool>();
            // At most six lines of the paragraph.
            QStringList lines = str(member(d, "text")).split(u'\n');
            if (lines.size() > 6) lines = lines.mid(0, 6);
            preview_->setText(lines.join(u'\n'));
            // Six lines of text can wrap into more rows than six, so the height is capped as well.
            // With a line spacing of 16 the limit is 6 * 16 + 2 = 98.
            preview_->setMaximumHeight(QFontMetrics(preview_->font()).lineSpacing() * 6 + 2);
            preview_->setLayoutDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
            preview_->setAlignment((rightToLeft ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop);
            break;
        }
        case Selection::Kind::objects:
            refreshObjects_();
            break;
        case Selection::Kind::annot:
            refreshAnnot_();
            break;
        case Selection::Kind::link:
            refreshLink_();
            break;
        case Selection::Kind::field:
            refreshField_();
            break;
    }
}

}  // namespace orvik
