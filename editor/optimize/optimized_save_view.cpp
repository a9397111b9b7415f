/*
 * Lays out the dialog as a header, a body and a footer, and keeps them in step with the model.
 * Control runs in a circle: a click or pick calls the model, the model sends changed(), and
 * refresh() shows the whole state again. Saving, stopping and closing are left to the Actions
 * callbacks. The sidebar rows, the pages in the stack and the values of OptPanel share one
 * numbering, which lets a panel be turned into an index by a cast.
 */
#include "optimize/optimized_save_view.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "base/alerts.h"
#include "base/values.h"
#include "optimize/opt_panels.h"
#include "optimize/opt_text.h"
#include "optimize/opt_widgets.h"

namespace orvik {

namespace {

QFrame* divider(bool vertical) {
    auto* line = new QFrame;
    line->setFrameShape(vertical ? QFrame::VLine : QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// The first text of a pair is shown and the second is stored in the settings' compat field, so
// picking "Retain existing" stores "retain".
const PopUpEntries kCompat = {{"Retain existing", "retain"},
                              {"PDF 1.4 (Acrobat 5)", "1.4"},
                              {"PDF 1.5 (Acrobat 6)", "1.5"},
                              {"PDF 1.6 (Acrobat 7)", "1.6"},
                              {"PDF 1.7 (Acrobat 8 and later)", "1.7"}};

// The body's two states: loading (no settings yet) and the panels.
enum Body { Loading, Panels };

}  // namespace

OptimizedSaveView::OptimizedSaveView(OptimizedSaveModel* model, Actions actions, QWidget* parent)
    : QWidget(parent), model_(model), actions_(std::move(actions)) {
    setObjectName(QStringLiteral("optimizedSaveView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The three builders create the widgets that refresh() uses without null checks, so all of
    // them must run before the first refresh.
    column->addWidget(buildHeader());
    column->addWidget(divider(false));
    column->addWidget(buildBody(), 1);
    column->addWidget(divider(false));
    column->addWidget(buildFooter());
    connect(model_, &OptimizedSaveModel::changed, this, &OptimizedSaveView::refresh);
    // The model may already hold settings or reports by now, and their signals have gone by, so
    // its present state is shown once by hand.
    refresh();
}

QWidget* OptimizedSaveView::buildHeader() {
    auto* header = new QWidget;
    auto* rows = new QVBoxLayout(header);
    rows->setContentsMargins(18, 12, 18, 12);
    rows->setSpacing(8);

    auto* first = new QHBoxLayout;
    first->addWidget(optLabel(QStringLiteral("Save as Optimized PDF"), OptFont::Title, OptTone::primary), 0,
                     Qt::AlignBaseline);
    first->addStretch(1);
    sizeLine_ = optLabel(QString(), OptFont::Callout, OptTone::secondary);
    sizeLine_->setObjectName(QStringLiteral("sizeLine"));
    first->addWidget(sizeLine_, 0, Qt::AlignBaseline);
    rows->addLayout(first);

    auto* second = new QHBoxLayout;
    second->setSpacing(10);
    auto* pickerBox = new QWidget;
    auto* pickerLayout = new QHBoxLayout(pickerBox);
    pickerLayout->setContentsMargins(0, 0, 0, 0);
    pickerLayout->setSpacing(6);
    auto* pickerLabel = optLabel(QStringLiteral("Settings:"));
    presets_ = new QComboBox;
    presets_->setObjectName(QStringLiteral("presetPicker"));
    pickerLabel->setBuddy(presets_);
    pickerLayout->addWidget(pickerLabel);
    pickerLayout->addWidget(presets_, 1);
    // The label and the menu share this fixed width, so titles of different lengths do not shift
    // the buttons beside them.
    pickerBox->setFixedWidth(250);
    // activated fires for the user's picks only, not when refresh() selects an entry. Picking
    // "Custom" passes the id "custom", for which apply() does nothing unless a preset bears that
    // id.
    connect(presets_, &QComboBox::activated, this, [this](int i) { model_->apply(presets_->itemData(i).toString()); });
    second->addWidget(pickerBox);
    saveSettings_ = new QPushButton(QStringLiteral("Save Settings…"));
    // Buttons in a QDialog are auto-default, so Return would press this one while it has the
    // focus; switching that off leaves Return to the Save button.
    saveSettings_->setAutoDefault(false);
    saveSettings_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(saveSettings_, &QPushButton::clicked, this, &OptimizedSaveView::saveSettings);
    second->addWidget(saveSettings_);
    delete_ = new QPushButton(QStringLiteral("Delete"));
    delete_->setAutoDefault(false);
    // Deleting removes the stored preset but leaves the settings being edited alone, so the picker
    // moves to "Custom" unless another preset equals them.
    connect(delete_, &QPushButton::clicked, this, [this] { model_->deleteCustom(model_->presetID()); });
    second->addWidget(delete_);
    second->addStretch(1);
    // The pop-up writes compat through the model like the controls in the panels, so a pick here
    // can also change which preset is shown.
    compatBox_ = popUp(
        model_, QStringLiteral("Make compatible with:"), 310, kCompat,
        [](wire::OptSettings& s, const std::string& v) { s.compat = v; }, &compat_);
    compat_->setObjectName(QStringLiteral("compatPicker"));
    second->addWidget(compatBox_);
    rows->addLayout(second);

    note_ = optLabel(QString(), OptFont::Caption, OptTone::secondary);
    note_->setObjectName(QStringLiteral("presetNote"));
    rows->addWidget(note_);
    return header;
}

// The stack's pages must be added in the order of the Body enum, loading first, because refresh()
// and showsPanels() use its values as indexes.
QWidget* OptimizedSaveView::buildBody() {
    body_ = new QStackedWidget;

    auto* loading = new QWidget;
    auto* ll = new QVBoxLayout(loading);
    // The stretches above and below hold the busy indicator and the message in the middle of the
    // page.
    ll->addStretch(1);
    loadingBusy_ = busyIndicator();
    ll->addWidget(loadingBusy_, 0, Qt::AlignCenter);
    loadingMessage_ = optLabel(QString(), OptFont::Callout, OptTone::secondary, OptWrap::words);
    loadingMessage_->setObjectName(QStringLiteral("presetsFailed"));
    loadingMessage_->setAlignment(Qt::AlignCenter);
    ll->addWidget(loadingMessage_);
    ll->addStretch(1);
    body_->addWidget(loading);

    auto* panels = new QWidget;
    auto* pl = new QHBoxLayout(panels);
    pl->setContentsMargins(0, 0, 0, 0);
    pl->setSpacing(0);
    sidebar_ = new QListWidget;
    sidebar_->setObjectName(QStringLiteral("optSidebar"));
    sidebar_->setFixedWidth(200);
    sidebar_->setFrameShape(QFrame::NoFrame);
    // Row numbers come from the order of kOptPanels, which matches the enum; refresh() relies on
    // that when it selects a row by the panel's value.
    for (OptPanel p : kOptPanels) {
        auto* item = new QListWidgetItem(symbol(optPanelIcon(p)), optPanelTitle(p));
        item->setData(Qt::UserRole, optPanelId(p));
        sidebar_->addItem(item);
    }
    connect(sidebar_, &QListWidget::currentRowChanged, this, [this](int row) {
        // Qt reports row -1 when no row is current, which would be out of range as an array index.
        if (row >= 0) model_->setPanel(kOptPanels[size_t(row)]);
    });
    pl->addWidget(sidebar_);
    pl->addWidget(divider(true));
    panelStack_ = new QStackedWidget;
    // The order must be that of OptPanel, since the panel's value picks the page: Clean is 4 and
    // so shows the fifth page, the one with the compression pop-up.
    pages_ = {new ImagesPanel(model_),
              new FontsPanel(model_),
              new SwitchesPanel(model_, SwitchesPanel::objectRows(), false),
              new SwitchesPanel(model_, SwitchesPanel::userRows(), false),
              new SwitchesPanel(model_, SwitchesPanel::cleanRows(), true),
              new SpacePanel(model_)};
    for (OptPanelPage* page : pages_) {
        auto* scroll = new QScrollArea;
        // Lets the page grow to the width of the scroll area instead of staying at its own
        // preferred size.
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        page->setContentsMargins(18, 18, 18, 18);
        // The scroll area takes ownership of the page; pages_ keeps plain pointers for refreshing.
        scroll->setWidget(page);
        panelStack_->addWidget(scroll);
    }
    pl->addWidget(panelStack_, 1);
    body_->addWidget(panels);
    return body_;
}

QWidget* OptimizedSaveView::buildFooter() {
    auto* footer = new QWidget;
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(18, 12, 18, 12);
    runningBusy_ = busyIndicator();
    row->addWidget(runningBusy_);
    status_ = optLabel(QString(), OptFont::Callout, OptTone::secondary);
    status_->setObjectName(QStringLiteral("status"));
    row->addWidget(status_);
    footerText_ =
        optLabel(QStringLiteral("The PDF you have open is not changed - the optimized copy is saved as a new file."),
                 OptFont::Caption, OptTone::secondary);
    row->addWidget(footerText_);
    row->addStretch(1);
    // The dialog sits over its window, whose own Stop it hides: a running save is stopped here.
    stop_ = new QPushButton(QStringLiteral("Stop"));
    stop_->setAutoDefault(false);
    connect(stop_, &QPushButton::clicked, this, [this] {
        // A callback may be left empty, in which case its button does nothing.
        if (actions_.stop) actions_.stop();
    });
    row->addWidget(stop_);
    cancel_ = new QPushButton(QStringLiteral("Cancel"));
    cancel_->setAutoDefault(false);
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (actions_.close) actions_.close();
    });
    row->addWidget(cancel_);
    save_ = new QPushButton(QStringLiteral("Save…"));
    // Makes Return start the save from elsewhere in the dialog, as long as the button is enabled.
    save_->setDefault(true);
    connect(save_, &QPushButton::clicked, this, [this] {
        if (actions_.save) actions_.save();
    });
    row->addWidget(save_);
    return footer;
}

QWidget* OptimizedSaveView::pageArea(OptPanel p) const {
    // The result is the scroll area around the page, not the page itself.
    return panelStack_->widget(int(p));
}

bool OptimizedSaveView::showsPanels() const {
    return body_->currentIndex() == Panels;
}

QString OptimizedSaveView::trimmedName(const QString& name) {
    // Covers the tab and every Unicode space separator, the no-break space among them, but not
    // line breaks. A tab, "My mix" and two spaces come out as "My mix", with the inner space kept.
    auto blank = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
    qsizetype from = 0, to = name.size();
    while (from < to && blank(name[from])) ++from;
    while (to > from && blank(name[to - 1])) --to;
    return name.mid(from, to - from);
}

void OptimizedSaveView::saveSettings() {
    const std::optional<QString> answer =
        Alerts::ask(QStringLiteral("Save these settings"), QStringLiteral("A name for them in the Settings menu."),
                    QStringLiteral("My settings"), Alerts::Entry::plain, QStringLiteral("Save"));
    // No answer and a name made only of blanks both end here without storing anything. A name
    // already in use replaces that preset without a further question.
    if (!answer) return;
    const QString name = trimmedName(*answer);
    if (name.isEmpty()) return;
    model_->saveCustom(name);
}

void OptimizedSaveView::refresh() {
    const auto& settings = model_->settings();
    // Worked out once for the whole refresh; it decides the picker's entry and whether Delete is
    // shown.
    const QString id = model_->presetID();

    {
        const QSignalBlocker block(presets_);
        // The list is built anew each time, because user presets come and go and "Custom" is
        // present only while the settings equal no preset.
        presets_->clear();
        for (const auto& p : model_->presets())
            presets_->addItem(QString::fromStdString(p.title), QString::fromStdString(p.id));
        if (!model_->custom().empty()) {
            // A separator takes up an index of its own, so entries are looked up by the id in
            // their data and not by counting presets.
            presets_->insertSeparator(presets_->count());
            for (const auto& p : model_->custom())
                presets_->addItem(QString::fromStdString(p.title), QString::fromStdString(p.id));
        }
        if (id == QLatin1String("custom")) {
            presets_->insertSeparator(presets_->count());
            presets_->addItem(QStringLiteral("Custom"), id);
        }
        // Before there are settings the id is empty, and index -1 leaves the picker without a
        // selection.
        presets_->setCurrentIndex(id.isEmpty() ? -1 : presets_->findData(id));
    }
    delete_->setVisible(id.startsWith(QLatin1String("user:")));
    compatBox_->setVisible(settings.has_value());
    note_->setText(model_->presetNote());
    const OptReport& space = model_->space();
    // The size line stays hidden while the space report is awaited and also when it has failed.
    sizeLine_->setVisible(space.state == OptReport::State::Ready);
    if (space.state == OptReport::State::Ready) sizeLine_->setText(sizeLine(space.value));

    // The settings alone decide the state: presets that failed to load do not hide the panels once
    // settings exist.
    body_->setCurrentIndex(settings ? Panels : Loading);
    // On failure the message takes the place of the busy indicator on the loading page.
    loadingBusy_->setVisible(model_->presetsError().isEmpty());
    loadingMessage_->setText(model_->presetsError().isEmpty()
                                 ? QString()
                                 : QStringLiteral("The optimisation presets could not be loaded: ") +
                                       model_->presetsError());
    if (settings) {
        const QSignalBlocker block(compat_);
        showStored(compat_, settings->compat);
    }
    {
        // Without the block, selecting another row would send currentRowChanged and call
        // setPanel() from inside the refresh.
        const QSignalBlocker block(sidebar_);
        sidebar_->setCurrentRow(int(model_->panel()));
    }
    panelStack_->setCurrentIndex(int(model_->panel()));
    // The controls write on the user's clicks and picks alone, so showing values writes nothing.
    for (OptPanelPage* page : pages_) page->refresh();

    // During a save the footer swaps its hint for the busy indicator, the status and Stop, and
    // Cancel is disabled, leaving Stop as the button that acts.
    const bool running = model_->running();
    runningBusy_->setVisible(running);
    status_->setVisible(running);
    status_->setText(model_->status());
    footerText_->setVisible(!running);
    stop_->setVisible(running);
    cancel_->setEnabled(!running);
    // Saving also needs settings, so the button stays disabled on the loading page.
    save_->setEnabled(!running && settings.has_value());
}

}  // namespace orvik
