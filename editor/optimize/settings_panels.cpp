// The panels that edit settings only: "Images", "Discard Objects", "Discard User Data", "Clean Up".
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "optimize/opt_panels.h"
#include "optimize/opt_widgets.h"

namespace orvik {

using wire::OptSettings;

// Builds the panels whose controls edit the model's settings. A user's pick or click runs a small
// function that changes one field through the model, and refresh copies the settings back into the
// controls. The menus and check boxes write on activated and clicked, which Qt does not emit when
// code sets a value, so refreshing them does not cause another edit. popUp pairs each menu text
// with a stored text and showStored finds the entry again by the stored one. The image panel
// repeats one group of controls per picture kind, while the switch panels are made from tables of
// rows.
QWidget* popUp(OptimizedSaveModel* model, const QString& label, int width, const PopUpEntries& entries, TextWrite write,
               QComboBox** menu) {
    auto* w = new QWidget;
    auto* layout = new QHBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* text = optLabel(label);
    auto* combo = new QComboBox;
    // The stored text travels as the item's data, so the shown wording can change without touching
    // the settings: "CCITT Group 4" is kept as "ccitt".
    for (const auto& [shown, stored] : entries) combo->addItem(QString::fromUtf8(shown), QString::fromUtf8(stored));
    // Links the label to the menu, so accessibility tools can tell what the menu is for.
    text->setBuddy(combo);
    layout->addWidget(text);
    layout->addWidget(combo, 1);
    // The width covers the label and the menu together; the menu gets what the label leaves.
    w->setFixedWidth(width);
    // Only the user's picks write: showing the model's value never does.
    QObject::connect(combo, &QComboBox::activated, combo, [model, combo, write](int i) {
        // Reads the item's data and not its shown text, since the settings hold the stored form.
        const std::string value = combo->itemData(i).toString().toStdString();
        model->edit([&](OptSettings& s) { write(s, value); });
    });
    *menu = combo;
    // The menu's parent is this widget, and ImagesPanel::refresh relies on that to grey out the
    // label along with the menu. The caller's layout takes over the returned widget.
    return w;
}

// A value that no entry has gives -1 from findData, which leaves the menu with nothing selected.
// The settings keep that value until the user picks another.
void showStored(QComboBox* menu, const std::string& value) {
    menu->setCurrentIndex(menu->findData(QString::fromStdString(value)));
}

namespace {

QHBoxLayout* hrow(QWidget* w, int spacing) {
    auto* layout = new QHBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// The second text of each pair is what the settings hold. ImagesPanel::refresh compares with
// "off", so changing it here means changing it there.
const PopUpEntries kMethods = {{"Off", "off"}, {"Average", "average"}, {"Bicubic", "bicubic"}};
// "jpeg" and "jpeg2000" are also named in ImagesPanel::refresh, which enables the quality menu for
// them.
const PopUpEntries kPictureCompression = {
    {"JPEG", "jpeg"}, {"JPEG 2000", "jpeg2000"}, {"ZIP", "zip"}, {"Retain existing", "retain"}};
// Black-and-white pictures get no JPEG choices, and therefore no quality menu either.
const PopUpEntries kMonoCompression = {{"CCITT Group 4", "ccitt"}, {"ZIP", "zip"}, {"Retain existing", "retain"}};
const PopUpEntries kQualities = {
    {"Minimum", "minimum"}, {"Low", "low"}, {"Medium", "medium"}, {"High", "high"}, {"Maximum", "maximum"}};
const PopUpEntries kCleanCompression = {{"Compress entire file", "full"},
                                        {"Compress document structure", "structure"},
                                        {"Remove compression", "none"},
                                        {"Leave as it is", "retain"}};

}  // namespace

// Puts the main switch above a group that holds everything depending on it.
ImagesPanel::ImagesPanel(OptimizedSaveModel* model) : OptPanelPage(model) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    enabled_ = new QCheckBox(QStringLiteral("Optimize pictures"));
    setOptFont(enabled_, OptFont::Headline);
    connect(enabled_, &QCheckBox::clicked, this,
            [this](bool on) { model_->set<bool>([](OptSettings& s) -> bool& { return s.images.enabled; }, on); });
    column->addWidget(enabled_);

    // The switch stays outside this widget. Disabling the group would otherwise disable the switch
    // too, and it could not be turned on again.
    group_ = new QWidget;
    auto* groupColumn = new QVBoxLayout(group_);
    groupColumn->setContentsMargins(0, 0, 0, 0);
    groupColumn->setSpacing(14);
    // members_, the titles and kinds_ share one order: colour, grey, mono. refresh pairs them by
    // index, so a new kind needs its entry at the same place in each, and the loop's count and
    // mono test adjusted.
    members_ = {&wire::OptImages::color, &wire::OptImages::gray, &wire::OptImages::mono};
    const QString titles[] = {QStringLiteral("Colour pictures"), QStringLiteral("Greyscale pictures"),
                              QStringLiteral("Black-and-white pictures")};
    for (int i = 0; i < 3; ++i) {
        // Only index 2, the black-and-white kind, is built as mono.
        kinds_.push_back(makeKind(titles[i], members_[i], i == 2));
        groupColumn->addWidget(kinds_.back().box);
    }
    onlySmaller_ = new QCheckBox(QStringLiteral("Optimize a picture only if that makes it smaller"));
    connect(onlySmaller_, &QCheckBox::clicked, this,
            [this](bool on) { model_->set<bool>([](OptSettings& s) -> bool& { return s.images.only_smaller; }, on); });
    groupColumn->addWidget(onlySmaller_);
    column->addWidget(group_);
    column->addStretch(1);
}

// Builds the box for one picture kind. The member pointer says which kind of the settings to edit,
// so the same code serves all three.
ImagesPanel::KindBox ImagesPanel::makeKind(const QString& title, wire::OptImageKind wire::OptImages::*kind, bool mono) {
    // Value-initialised, so quality stays null for the mono kind; refresh tests for that.
    KindBox k{};
    auto* box = new QGroupBox(title);
    QFont f = box->font();
    f.setBold(true);
    // The title is a tenth smaller than the box's normal font: 10 points become 9.
    f.setPointSizeF(f.pointSizeF() * 0.9);
    box->setFont(f);
    // The box's title font is not its contents' font.
    auto* inner = new QWidget;
    inner->setFont(font());
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(6, 6, 6, 6);
    boxLayout->addWidget(inner);
    auto* rows = new QVBoxLayout(inner);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(8);

    // Finds the kind in the settings handed to each edit instead of keeping a reference, which
    // could go stale. It is copied into the handlers, which outlive this call.
    auto kindOf = [kind](OptSettings& s) -> wire::OptImageKind& { return s.images.*kind; };
    auto* row1 = new QWidget;
    auto* l1 = hrow(row1, 6);
    l1->addWidget(popUp(
        model_, QStringLiteral("Downsample:"), 210, kMethods,
        [kindOf](OptSettings& s, const std::string& v) { kindOf(s).method = v; }, &k.method));
    l1->addWidget(optLabel(QStringLiteral("to")));
    // Holds both number fields and their words, so refresh can enable or disable them in one call.
    k.resolution = new QWidget;
    auto* res = hrow(k.resolution, 6);
    // The fields read as a sentence with the menu: "Average to 150 ppi for pictures above 225 ppi"
    // stores 150 in ppi and 225 in above. Each field edits its own number and does not check it
    // against the other.
    k.ppi = new IntField([this, kindOf](long long v) { model_->edit([&](OptSettings& s) { kindOf(s).ppi = v; }); });
    k.above = new IntField([this, kindOf](long long v) { model_->edit([&](OptSettings& s) { kindOf(s).above = v; }); });
    k.ppi->setFixedWidth(54);
    k.above->setFixedWidth(54);
    res->addWidget(k.ppi);
    res->addWidget(optLabel(QStringLiteral("ppi for pictures above")));
    res->addWidget(k.above);
    res->addWidget(optLabel(QStringLiteral("ppi")));
    l1->addWidget(k.resolution);
    l1->addStretch(1);
    rows->addWidget(row1);

    auto* row2 = new QWidget;
    auto* l2 = hrow(row2, 6);
    // The two lists differ, but both write their stored text to the same compression field of the
    // kind.
    l2->addWidget(popUp(
        model_, QStringLiteral("Compression:"), 230, mono ? kMonoCompression : kPictureCompression,
        [kindOf](OptSettings& s, const std::string& v) { kindOf(s).compression = v; }, &k.compression));
    if (!mono) {
        // An absent quality shows as "Medium"; the menu stores a text and never puts absence back.
        l2->addWidget(popUp(
            model_, QStringLiteral("Quality:"), 170, kQualities,
            [kindOf](OptSettings& s, const std::string& v) { kindOf(s).quality = v; }, &k.quality));
    }
    l2->addStretch(1);
    rows->addWidget(row2);
    k.box = box;
    // The box has no parent yet; the constructor adds it to the group's layout, which takes it
    // over.
    return k;
}

// Copies the settings into the controls, and leaves them as they are while there are no settings.
void ImagesPanel::refresh() {
    const auto& s = model_->settings();
    if (!s) return;
    enabled_->setChecked(s->images.enabled);
    onlySmaller_->setChecked(s->images.only_smaller);
    // Disabling the group also disables every control inside it but keeps their values, so
    // switching back on shows the earlier choices.
    group_->setEnabled(s->images.enabled);
    for (size_t i = 0; i < kinds_.size(); ++i) {
        // The pointer at index i selects the kind that box i was built for.
        const wire::OptImageKind& kind = s->images.*members_[i];
        KindBox& k = kinds_[i];
        showStored(k.method, kind.method);
        k.ppi->setValue(kind.ppi);
        k.above->setValue(kind.above);
        // With "off" nothing is resampled, so the two resolution numbers are greyed out but still
        // shown.
        k.resolution->setEnabled(kind.method != "off");
        showStored(k.compression, kind.compression);
        // The mono box has no quality menu, so both lines below apply to the colour and grey
        // kinds.
        if (k.quality) {
            // The default is for display and is not written to the settings: a missing quality
            // stays missing until the user picks one.
            showStored(k.quality, kind.quality.value_or("medium"));
            // The parent is the widget made by popUp, so the label is greyed out with its menu.
            // With "zip" or "retain" the quality cannot be changed.
            k.quality->parentWidget()->setEnabled(kind.compression == "jpeg" || kind.compression == "jpeg2000");
        }
    }
}

// Each row holds a label, a hint and a function that returns a reference to its switch. That one
// function serves both ways: refresh reads through it and a click writes through it, so a new row
// needs no other code in this panel.
const std::vector<SwitchesPanel::Row>& SwitchesPanel::objectRows() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for every panel. The order here is the order on screen.
    static const std::vector<Row> rows = {
        {"Discard all form submission, import and reset actions",
         "Buttons that send, load or clear the form stop working.",
         [](OptSettings& s) -> bool& { return s.objects.form_actions; }},
        {"Flatten form fields", "Field values become part of the page and can no longer be changed.",
         [](OptSettings& s) -> bool& { return s.objects.flatten_fields; }},
        {"Discard all JavaScript actions", "Also field calculations and number formatting.",
         [](OptSettings& s) -> bool& { return s.objects.javascript; }},
        {"Discard all alternate images", "Extra versions of pictures kept for printing.",
         [](OptSettings& s) -> bool& { return s.objects.alternates; }},
        {"Discard embedded page thumbnails", "Readers draw their own.",
         [](OptSettings& s) -> bool& { return s.objects.thumbnails; }},
        {"Discard document tags", "Tags make the PDF readable by screen readers and reflowable on phones.",
         [](OptSettings& s) -> bool& { return s.objects.tags; }},
        {"Discard embedded print settings", "Page scaling, duplex and copies stored in the file.",
         [](OptSettings& s) -> bool& { return s.objects.print_settings; }},
        {"Discard embedded search index", "", [](OptSettings& s) -> bool& { return s.objects.search_index; }},
        {"Discard bookmarks", "", [](OptSettings& s) -> bool& { return s.objects.bookmarks; }},
    };
    return rows;
}

// Same form as the object rows, but the switches live in the user group of the settings. A label
// and its function must be kept together when rows are moved, since nothing else ties the text to
// the field.
const std::vector<SwitchesPanel::Row>& SwitchesPanel::userRows() {
    static const std::vector<Row> rows = {
        {"Discard all comments, forms and multimedia",
         "Notes, highlights, drawings, form fields, video and sound. Links stay.",
         [](OptSettings& s) -> bool& { return s.user.comments; }},
        {"Discard document information and metadata", "Title, author, subject, keywords and the XMP metadata.",
         [](OptSettings& s) -> bool& { return s.user.metadata; }},
        {"Discard all object data", "Metadata attached to single pictures, pages and objects.",
         [](OptSettings& s) -> bool& { return s.user.object_data; }},
        {"Discard file attachments", "Files attached to the PDF or to comments.",
         [](OptSettings& s) -> bool& { return s.user.attachments; }},
        {"Discard external cross references", "Links that open other files. Links inside this PDF and web links stay.",
         [](OptSettings& s) -> bool& { return s.user.external_refs; }},
        {"Discard private data of other applications",
         "Editing data that Illustrator, InDesign and Photoshop leave in the file - often very large.",
         [](OptSettings& s) -> bool& { return s.user.private_data; }},
        {"Discard hidden layer content and flatten visible layers",
         "What is hidden is deleted; the visible layers become ordinary page content.",
         [](OptSettings& s) -> bool& { return s.user.hidden_layers; }},
    };
    return rows;
}

// Holds just the on/off options of the clean group. Its compression setting has four choices, so
// it cannot be a row and comes from the menu in the constructor instead.
const std::vector<SwitchesPanel::Row>& SwitchesPanel::cleanRows() {
    static const std::vector<Row> rows = {
        {"Use Flate to encode streams that are not encoded", "",
         [](OptSettings& s) -> bool& { return s.clean.flate_encode; }},
        {"In streams that use LZW encoding, use Flate instead", "",
         [](OptSettings& s) -> bool& { return s.clean.lzw_to_flate; }},
        {"Discard invalid bookmarks", "Bookmarks that lead to pages or places that do not exist.",
         [](OptSettings& s) -> bool& { return s.clean.bad_bookmarks; }},
        {"Discard invalid links", "Links that lead nowhere.",
         [](OptSettings& s) -> bool& { return s.clean.bad_links; }},
        {"Discard unreferenced named destinations",
         "Named places nothing in the PDF points to. Other files linking to them would lose their target.",
         [](OptSettings& s) -> bool& { return s.clean.unused_dests; }},
        {"Optimize page content", "Page drawing rewritten compactly; unused pictures and fonts dropped from each page.",
         [](OptSettings& s) -> bool& { return s.clean.optimize_content; }},
        {"Optimize the PDF for fast web view", "The first page shows before the whole file has downloaded.",
         [](OptSettings& s) -> bool& { return s.clean.web_view; }},
    };
    return rows;
}

// Turns a table of rows into check boxes, with the compression menu above them if asked for.
SwitchesPanel::SwitchesPanel(OptimizedSaveModel* model, const std::vector<Row>& rows, bool withCompression)
    : OptPanelPage(model), rows_(rows) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    if (withCompression) {
        column->addWidget(popUp(
            model_, QStringLiteral("Object compression:"), 380, kCleanCompression,
            [](OptSettings& s, const std::string& v) { s.clean.compression = v; }, &compression_));
        column->addSpacing(4);
    }
    for (const Row& r : rows_) {
        QCheckBox* box = nullptr;
        column->addWidget(optionRow(QString::fromUtf8(r.label), QString::fromUtf8(r.hint), &box));
        // The handler keeps its own copy of the function, so it does not depend on the loop's
        // reference to the row.
        const OptField<bool> field = r.field;
        connect(box, &QCheckBox::clicked, this, [this, field](bool on) { model_->set<bool>(field, on); });
        // Box i belongs to row i; refresh relies on the two lists having the same order and
        // length.
        boxes_.push_back(box);
    }
    column->addStretch(1);
}

void SwitchesPanel::refresh() {
    if (!model_->settings()) return;
    // The row functions take settings they may change, so they get a local copy to read from and
    // the model's own settings stay untouched.
    OptSettings s = *model_->settings();
    // A panel built without the compression menu skips this step.
    if (compression_) showStored(compression_, s.clean.compression);
    // Ticking a box from code does not emit clicked, so this loop starts no edits.
    for (size_t i = 0; i < rows_.size(); ++i) boxes_[i]->setChecked(rows_[i].field(s));
}

}  // namespace orvik
