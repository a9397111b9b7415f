// The panels that show the engine's reports: "Fonts" (with its unembed choices) and "Audit Space
// Usage". Each shows a busy indicator until its report arrives, and the engine's message when the
// report could not be made.
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "base/values.h"
#include "optimize/opt_panels.h"
#include "optimize/opt_text.h"
#include "optimize/opt_widgets.h"

namespace orvik {

// Shows the engine's two reports from the model as tables. Each constructor lays out a stack of
// state pages around an empty table holder. refresh then picks the page from the report's state
// and, the first time there are rows to show, calls build to fill the holder. The font check boxes
// also follow the settings, and a click sends a new unembed list to the model. toggledUnembed
// makes that list: it removes every copy of the name before adding it at the end, so {A, B} with A
// switched on becomes {B, A}, without duplicates.
std::vector<std::string> toggledUnembed(std::vector<std::string> list, const std::string& name, bool on) {
    list.erase(std::remove(list.begin(), list.end(), name), list.end());
    if (on) list.push_back(name);
    return list;
}

namespace {

// A fixed-width cell of a table row.
QLabel* cell(const QString& text, int width, Qt::Alignment align, OptFont style, OptTone tone) {
    QLabel* l = optLabel(text, style, tone);
    if (width > 0) l->setFixedWidth(width);
    l->setAlignment(align | Qt::AlignVCenter);
    return l;
}

// Moves the row widget's margins into its layout. They must be read before they are cleared, and
// cleared because Qt lays out inside the widget's own margins: 3 pixels in both places would inset
// the cells by 6.
QHBoxLayout* rowLayout(QWidget* row) {
    auto* l = new QHBoxLayout(row);
    l->setContentsMargins(row->contentsMargins());
    row->setContentsMargins(0, 0, 0, 0);
    return l;
}

// The states of a report panel, as pages of its stack.
enum Page { Waiting, Empty, Failed, Table };

// The pages are added in the order of the Page enum, because refresh passes those enumerators
// straight to setCurrentIndex. A new state needs its page at the same position in both. The stack
// becomes the parent of the widgets passed in.
QStackedWidget* reportStates(QWidget* waiting, QLabel* empty, QLabel* failed, QWidget* table) {
    auto* stack = new QStackedWidget;
    auto* w = new QWidget;
    auto* wl = new QHBoxLayout(w);
    wl->setContentsMargins(0, 0, 0, 0);
    wl->addWidget(waiting);
    // The stretch keeps the indicator at the left at its own width instead of spreading it over
    // the page.
    wl->addStretch(1);
    stack->addWidget(w);
    // Without an empty-state label a blank page takes its place, so Failed stays at index 2 and
    // Table at index 3.
    stack->addWidget(empty ? static_cast<QWidget*>(empty) : new QWidget);
    stack->addWidget(failed);
    stack->addWidget(table);
    return stack;
}

}  // namespace

// Lays out the fixed parts only. The table waits for build, since the fonts are not known until
// the report is ready.
FontsPanel::FontsPanel(OptimizedSaveModel* model) : OptPanelPage(model) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    subset_ = new QCheckBox(QStringLiteral("Keep only the letters each font uses (subset fonts)"));
    // clicked is emitted for the user's clicks and not by setChecked, so refresh can show the
    // stored value without writing it back to the model.
    connect(subset_, &QCheckBox::clicked, this,
            [this](bool on) { model_->set<bool>([](wire::OptSettings& s) -> bool& { return s.fonts.subset; }, on); });
    column->addWidget(subset_);
    column->addSpacing(6);
    column->addWidget(optLabel(QStringLiteral("Unembed fonts"), OptFont::Headline, OptTone::primary));
    column->addWidget(optLabel(
        QStringLiteral("An unembedded font is not stored in the file: readers draw that text with a font of their "
                       "own computer, so it can look different - or wrong, for Arabic and symbol fonts. Unembed "
                       "only fonts every reader has."),
        OptFont::Caption, OptTone::secondary, OptWrap::words));
    none_ = optLabel(QStringLiteral("This PDF has no embedded fonts."), OptFont::Callout, OptTone::secondary);
    // Starts without text; refresh fills in the engine's error before it shows this page.
    failed_ = optLabel(QString(), OptFont::Callout, OptTone::secondary, OptWrap::words);
    failed_->setObjectName(QStringLiteral("fontsFailed"));
    tableHolder_ = new QWidget;
    auto* holder = new QVBoxLayout(tableHolder_);
    holder->setContentsMargins(0, 0, 0, 0);
    state_ = reportStates(busyIndicator(), none_, failed_, tableHolder_);
    column->addWidget(state_);
    column->addStretch(1);
}

// Makes one row per reported font and appends to unembed_ and names_. Running it twice would
// double both lists, so refresh calls it only while table_ is null.
void FontsPanel::build() {
    table_ = new ReportTable;
    table_->setObjectName(QStringLiteral("fontsTable"));
    QWidget* header = ReportTable::row(5);
    QHBoxLayout* h = rowLayout(header);
    // The fixed widths 70, 110 and 80 are repeated in the rows below, and the font column takes
    // the rest. Change a width in both places or the header no longer lines up.
    h->addWidget(cell(QStringLiteral("Unembed"), 70, Qt::AlignLeft, OptFont::CaptionBold, OptTone::secondary));
    h->addWidget(cell(QStringLiteral("Font"), 0, Qt::AlignLeft, OptFont::CaptionBold, OptTone::secondary), 1);
    h->addWidget(cell(QStringLiteral("Type"), 110, Qt::AlignLeft, OptFont::CaptionBold, OptTone::secondary));
    h->addWidget(cell(QStringLiteral("Size"), 80, Qt::AlignRight, OptFont::CaptionBold, OptTone::secondary));
    table_->rows()->addWidget(header);
    table_->addDivider();
    for (const Json& font : model_->fonts().value) {
        const QString name = str(member(font, "plain"));
        const Json* subset = member(font, "subset");
        // A missing or non-boolean "subset" counts as false; the type is checked before the value
        // is read.
        const bool isSubset = subset && subset->is_boolean() && subset->get<bool>();
        QWidget* row = ReportTable::row(3);
        QHBoxLayout* r = rowLayout(row);
        auto* box = new QCheckBox;
        box->setFixedWidth(70);
        // The box has no text of its own, so screen readers get the font's name this way.
        box->setAccessibleName(name);
        r->addWidget(box);
        // The "(subset)" suffix is for display only. The unembed list and names_ keep the plain
        // name, which refresh compares.
        r->addWidget(new ElidedLabel(isSubset ? name + QStringLiteral("  (subset)") : name), 1);
        r->addWidget(cell(str(member(font, "type")), 110, Qt::AlignLeft, OptFont::Callout, OptTone::secondary));
        r->addWidget(
            cell(byteString(num(member(font, "bytes"))), 80, Qt::AlignRight, OptFont::Callout, OptTone::secondary));
        // Captured by value, because the click handler runs long after this pass of the loop has
        // ended.
        const std::string plain = name.toStdString();
        connect(box, &QCheckBox::clicked, this, [this, plain](bool on) {
            model_->edit([&](wire::OptSettings& s) { s.fonts.unembed = toggledUnembed(s.fonts.unembed, plain, on); });
        });
        // unembed_ and names_ grow together: entry i of one belongs to entry i of the other, as
        // refresh expects.
        unembed_.push_back(box);
        names_.push_back(name);
        table_->rows()->addWidget(row);
    }
    tableHolder_->layout()->addWidget(table_);
}

// Shows the report's state first and the settings second, so the report can appear even while
// there are no settings yet.
void FontsPanel::refresh() {
    const OptReport& fonts = model_->fonts();
    switch (fonts.state) {
        case OptReport::State::Waiting:
            state_->setCurrentIndex(Waiting);
            break;
        case OptReport::State::Failed:
            failed_->setText(QStringLiteral("The fonts could not be listed: ") + fonts.error);
            state_->setCurrentIndex(Failed);
            break;
        case OptReport::State::Ready:
            // The rows must exist before the table page is shown. An empty report builds nothing
            // and shows the "no embedded fonts" line instead.
            if (!table_ && !fonts.value.empty()) build();
            state_->setCurrentIndex(fonts.value.empty() ? Empty : Table);
            break;
    }
    const auto& s = model_->settings();
    if (!s) return;
    subset_->setChecked(s->fonts.subset);
    // Does nothing until build has made the boxes. Fonts are matched by plain name, so two rows
    // with the same name are ticked and cleared together.
    for (size_t i = 0; i < unembed_.size(); ++i) {
        const std::string name = names_[i].toStdString();
        const auto& list = s->fonts.unembed;
        unembed_[i]->setChecked(std::find(list.begin(), list.end(), name) != list.end());
    }
}

SpacePanel::SpacePanel(OptimizedSaveModel* model) : OptPanelPage(model) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(
        optLabel(QStringLiteral("Where the bytes of this PDF are, as it is now (with your unsaved changes)."),
                 OptFont::Callout, OptTone::secondary, OptWrap::words));
    failed_ = optLabel(QString(), OptFont::Callout, OptTone::secondary, OptWrap::words);
    failed_->setObjectName(QStringLiteral("spaceFailed"));
    tableHolder_ = new QWidget;
    auto* holder = new QVBoxLayout(tableHolder_);
    holder->setContentsMargins(0, 0, 0, 0);
    holder->setSpacing(10);
    // No empty page is needed here: even a report without rows gets a table with its total line.
    state_ = reportStates(busyIndicator(), nullptr, failed_, tableHolder_);
    column->addWidget(state_);
    column->addStretch(1);
}

// Fills the holder once from the audit: a header, one row per entry, the total and, if it applies,
// the fast web view note.
void SpacePanel::build() {
    const Json& space = model_->space().value;
    auto* table = new ReportTable;
    table->setObjectName(QStringLiteral("spaceTable"));
    // Gives the last column the same gap and width in the header, the rows and the total, whatever
    // widget it holds. It replaces the width of the cell passed in, which is why the header cell
    // is made with 0.
    auto shareCell = [](QHBoxLayout* r, QWidget* content) {
        r->addSpacing(12);
        content->setFixedWidth(170);
        r->addWidget(content);
    };
    QWidget* header = ReportTable::row(5);
    QHBoxLayout* h = rowLayout(header);
    h->addWidget(cell(QStringLiteral("Description"), 0, Qt::AlignLeft, OptFont::CaptionBold, OptTone::secondary), 1);
    h->addWidget(cell(QStringLiteral("Bytes"), 110, Qt::AlignRight, OptFont::CaptionBold, OptTone::secondary));
    shareCell(h, cell(QStringLiteral("Percentage"), 0, Qt::AlignLeft, OptFont::CaptionBold, OptTone::secondary));
    table->rows()->addWidget(header);
    table->addDivider();
    const QLocale locale;
    const Json* rows = member(space, "rows");
    // If "rows" is missing or is not an array, the table keeps just its header and total.
    if (rows && rows->is_array()) {
        for (const Json& item : *rows) {
            QWidget* row = ReportTable::row(3);
            QHBoxLayout* r = rowLayout(row);
            QLabel* label = optLabel(str(member(item, "label")));
            label->setWordWrap(true);
            r->addWidget(label, 1);
            // Written with the locale's digit grouping, so 1234567 reads 1,234,567 in US English.
            r->addWidget(cell(locale.toString(wholeNumber(num(member(item, "bytes")))), 110, Qt::AlignRight,
                              OptFont::Callout, OptTone::primary));
            auto* share = new QWidget;
            auto* sl = new QHBoxLayout(share);
            sl->setContentsMargins(0, 0, 0, 0);
            sl->setSpacing(6);
            // Read once, so the bar and the text beside it show the same share.
            const double percent = num(member(item, "percent"));
            sl->addWidget(new ShareBar(percent));
            sl->addWidget(optLabel(percentText(percent), OptFont::Caption, OptTone::primary));
            sl->addStretch(1);
            shareCell(r, share);
            table->rows()->addWidget(row);
        }
    }
    table->addDivider();
    // The total comes from the report and is not added up from the rows.
    const double total = num(member(space, "total"));
    QWidget* totalRow = ReportTable::row(5);
    QHBoxLayout* t = rowLayout(totalRow);
    QLabel* totalLabel = optLabel(QStringLiteral("Total"), OptFont::Headline, OptTone::primary);
    t->addWidget(totalLabel, 1);
    QLabel* grouped =
        cell(locale.toString(wholeNumber(total)), 110, Qt::AlignRight, OptFont::Headline, OptTone::primary);
    grouped->setObjectName(QStringLiteral("spaceTotal"));
    t->addWidget(grouped);
    // The total row has no share to show, so this column gives the same total again as a size
    // text.
    shareCell(t, optLabel(byteString(total)));
    table->rows()->addWidget(totalRow);
    tableHolder_->layout()->addWidget(table);
    const Json* linearized = member(space, "linearized");
    // The note goes into the holder below the table, so it appears only with the table page.
    // Anything but a true boolean leaves it out.
    if (linearized && linearized->is_boolean() && linearized->get<bool>())
        tableHolder_->layout()->addWidget(
            optLabel(QStringLiteral("Already optimized for fast web view."), OptFont::Caption, OptTone::secondary));
    // Stops refresh from adding a second table to the holder on later changes.
    built_ = true;
}

// Depends on the report alone; unlike the fonts panel, nothing here reads or edits the settings.
void SpacePanel::refresh() {
    const OptReport& space = model_->space();
    switch (space.state) {
        case OptReport::State::Waiting:
            state_->setCurrentIndex(Waiting);
            break;
        case OptReport::State::Failed:
            failed_->setText(QStringLiteral("The space audit could not be made: ") + space.error);
            state_->setCurrentIndex(Failed);
            break;
        case OptReport::State::Ready:
            if (!built_) build();
            state_->setCurrentIndex(Table);
            break;
    }
}

}  // namespace orvik
