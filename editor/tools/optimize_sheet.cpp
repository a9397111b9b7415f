/*
 * Builds the Reduce File Size dialog and makes its two engine calls: the audit that measures the
 * document and the edit that shrinks it. show() creates one model per opening and hands it to a
 * view. The controls write choices into the model, notify() emits changed(), and refresh() redraws
 * the widgets from the model alone. The audit is requested on opening and again after a successful
 * run, so the sizes follow the new version. Replies can come after the dialog has gone, so the
 * callbacks hold QPointers and give up when the model is null.
 */
#include "tools/optimize_sheet.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>
#include <memory>

#include "base/sheet_host.h"
#include "base/values.h"
#include "document/pdf_editor_document.h"
#include "inspector/controls.h"
#include "window/action_table.h"
#include "window/main_window_controller.h"
#include "wire/commands.h"

namespace orvik {

namespace {

// One quality level. The preset is both the value kept in the model and the end of the radio
// button's object name; the row's index is the button's id.
struct Quality {
    const char* label;
    const char* preset;
};
constexpr Quality kQualities[] = {
    {"High quality (print)", "high"}, {"Balanced (screen and e-mail)", "balanced"}, {"Smallest file", "small"}};

// One checkbox. The pointer to member lets the same row read the choice for runArgs() and write it
// from the click handler, so a new switch needs only a model field and a row here.
struct Switch {
    const char* label;
    bool OptimizeModel::*field;
    const char* key;
};
const Switch kSwitches[] = {
    {"Resample and recompress pictures", &OptimizeModel::images, "images"},
    {"Keep only the letters each font uses", &OptimizeModel::fonts, "fonts"},
    {"Remove page thumbnails", &OptimizeModel::thumbnails, "remove_thumbnails"},
    {"Remove document information (author, title…)", &OptimizeModel::metadata, "remove_metadata"},
    {"Remove attached files", &OptimizeModel::attachments, "remove_attachments"},
    {"Convert pictures to greyscale", &OptimizeModel::gray, "grayscale"},
};

QProgressBar* spinner() {
    auto* bar = new QProgressBar;
    // An equal minimum and maximum of 0 puts a QProgressBar into its busy state, for work of
    // unknown length.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(48, 10);
    return bar;
}

// Asks for the audit; a failure is shown only while no audit has come.
void readAudit(const QPointer<OptimizeModel>& model, PDFEditorDocument* doc) {
    doc->query(wire::cmd::optimizeAudit, Json::object(), [model](const EngineResult& r) {
        if (!model) return;
        if (r.ok()) {
            // An earlier auditProblem may stay set here; refresh() ignores it once audit has a
            // value.
            model->audit = r.value();
        } else if (!model->audit) {
            model->auditProblem = QStringLiteral("The sizes could not be read: ") + r.failure().message;
        }
        model->notify();
    });
}

// Starts the reduction unless one is already out. running is raised before the edit and lowered in
// both callbacks, so a second click in between does nothing.
void run(OptimizeModel* m, const QPointer<MainWindowController>& window) {
    if (!window || m->running) return;
    PDFEditorDocument* doc = window->document();
    m->running = true;
    m->notify();
    QPointer<OptimizeModel> model(m);
    QPointer<PDFEditorDocument> d(doc);
    doc->edit(
        wire::cmd::optimizeRun, m->runArgs(), QStringLiteral("Reduce File Size"),
        [model, d](const Json& reply) {
            if (!model) return;
            model->running = false;
            model->result = OptimizeSheet::resultLine(num(member(reply, "before")), num(member(reply, "after")));
            model->notify();
            // The sizes on show describe the version just replaced, so they are measured again.
            if (d) readAudit(model, d);
        },
        OnFailure([model](const EngineFailure&) {
            // running has to be lowered on failure too, or both action buttons would stay
            // disabled.
            if (!model) return;
            model->running = false;
            model->notify();
        }));
}

}  // namespace

// With the default choices this gives preset "balanced", images, fonts and remove_thumbnails true,
// and remove_metadata, remove_attachments and grayscale false.
Json OptimizeModel::runArgs() const {
    Json args{{"preset", preset.toStdString()}};
    for (const Switch& s : kSwitches) args[s.key] = this->*(s.field);
    return args;
}

OptimizeView::OptimizeView(OptimizeModel* model, std::function<void()> close, std::function<void()> more,
                           std::function<void()> run, QWidget* parent)
    : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("optimizeView"));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->addWidget(makeLabel(QStringLiteral("Reduce File Size"), TextRole::title3, LabelLook::bold));

    auto* audit = new QVBoxLayout;
    audit->setSpacing(3);
    total_ = makeLabel(QString(), TextRole::headline, LabelLook::bold);
    total_->setObjectName(QStringLiteral("optimizeTotal"));
    parts_ = makeLabel(QString(), TextRole::caption, LabelLook::secondary);
    parts_->setObjectName(QStringLiteral("optimizeParts"));
    parts_->setWordWrap(true);
    auditBusy_ = spinner();
    auditBusy_->setObjectName(QStringLiteral("optimizeAuditBusy"));
    audit->addWidget(total_);
    audit->addWidget(parts_);
    audit->addWidget(auditBusy_);
    layout->addLayout(audit);

    layout->addWidget(new QLabel(QStringLiteral("Quality")));
    quality_ = new QButtonGroup(this);
    // The id given to each button is its index in kQualities; the click handler and refresh() both
    // look rows up by it.
    for (int i = 0; i < 3; ++i) {
        auto* b = new QRadioButton(QString::fromUtf8(kQualities[i].label));
        b->setObjectName(QStringLiteral("optimizeQuality_") + QString::fromLatin1(kQualities[i].preset));
        quality_->addButton(b, i);
        layout->addWidget(b);
    }
    connect(quality_, &QButtonGroup::idClicked, this, [this](int id) {
        model_->preset = QString::fromLatin1(kQualities[id].preset);
        model_->notify();
    });
    for (const Switch& s : kSwitches) {
        auto* box = new QCheckBox(QString::fromUtf8(s.label));
        box->setObjectName(QStringLiteral("optimize_") + QString::fromLatin1(s.key));
        layout->addWidget(box);
        switches_.push_back({box, s.field});
        // clicked, unlike toggled, is not emitted by setChecked(), so the redraw in refresh()
        // cannot feed back into the model.
        connect(box, &QCheckBox::clicked, this, [this, field = s.field](bool on) {
            model_->*field = on;
            model_->notify();
        });
    }
    result_ = makeLabel(QString(), TextRole::callout);
    result_->setObjectName(QStringLiteral("optimizeResult"));
    result_->setWordWrap(true);
    QPalette accent = result_->palette();
    accent.setColor(QPalette::WindowText, accent.color(QPalette::Highlight));
    result_->setPalette(accent);
    layout->addWidget(result_);
    layout->addStretch();

    auto* buttons = new QHBoxLayout;
    runBusy_ = spinner();
    more_ = new QPushButton(QStringLiteral("Save as Optimized PDF…"));
    more_->setObjectName(QStringLiteral("optimizeMore"));
    // Kept in a local because refresh() never changes it: Close stays usable during a run.
    auto* closeButton = new QPushButton(QStringLiteral("Close"));
    closeButton->setObjectName(QStringLiteral("optimizeClose"));
    reduce_ = new QPushButton(QStringLiteral("Reduce"));
    reduce_->setObjectName(QStringLiteral("optimizeReduce"));
    reduce_->setDefault(true);
    reduce_->setAutoDefault(true);
    buttons->addWidget(runBusy_);
    buttons->addWidget(more_);
    buttons->addStretch();
    buttons->addWidget(closeButton);
    buttons->addWidget(reduce_);
    layout->addLayout(buttons);
    connect(more_, &QPushButton::clicked, this, [more = std::move(more)] { more(); });
    connect(closeButton, &QPushButton::clicked, this, [close = std::move(close)] { close(); });
    connect(reduce_, &QPushButton::clicked, this, [run = std::move(run)] { run(); });
    connect(model_, &OptimizeModel::changed, this, &OptimizeView::refresh);
    refresh();
}

void OptimizeView::refresh() {
    const std::optional<Json>& a = model_->audit;
    // Dereferences the audit, so it may be called only inside the branch that has checked it.
    auto size = [&](const char* key) { return byteString(num(member(*a, key))); };
    if (a) {
        total_->setText(QStringLiteral("Now ") + size("total"));
        parts_->setText(QStringLiteral("Pictures %1  ·  Fonts %2  ·  Page content %3  ·  Other %4")
                            .arg(size("images"), size("fonts"), size("content"), size("other")));
    } else {
        total_->clear();
        parts_->setText(model_->auditProblem);
    }
    // Three states: a spinner while waiting, the problem text alone after a failed first audit,
    // and both size lines once an audit is there.
    total_->setVisible(a.has_value());
    parts_->setVisible(a.has_value() || !model_->auditProblem.isEmpty());
    auditBusy_->setVisible(!a && model_->auditProblem.isEmpty());
    for (int i = 0; i < 3; ++i) {
        if (model_->preset == QLatin1String(kQualities[i].preset)) quality_->button(i)->setChecked(true);
    }
    for (auto& [box, field] : switches_) box->setChecked(model_->*field);
    result_->setText(model_->result);
    result_->setVisible(!model_->result.isEmpty());
    runBusy_->setVisible(model_->running);
    more_->setEnabled(!model_->running);
    reduce_->setEnabled(!model_->running);
}

// From 1000 to 250 gives 750 × 100 / 1000 = 75; from 200 to 199 gives 0.5, which rounds to 1. The
// negated comparison also sends a NaN before to 0.
long long OptimizeSheet::reductionPercent(double before, double after) {
    if (!(before > 0)) return 0;
    return std::llround((static_cast<long double>(before) - after) * 100 / before);
}

// An equal or larger outcome takes the second message. The two-string arg() fills %1 and %2
// together, which leaves %3 for the percentage; the "%" after it is literal.
QString OptimizeSheet::resultLine(double before, double after) {
    if (after < before) {
        return QStringLiteral("Reduced from %1 to %2 (\u2212%3%). Save to keep it; Ctrl+Z undoes it.")
            .arg(byteString(before), byteString(after))
            .arg(reductionPercent(before, after));
    }
    return QStringLiteral("This PDF is already as small as these settings make it (%1).").arg(byteString(before));
}

void OptimizeSheet::show(MainWindowController* controller) {
    auto* model = new OptimizeModel;
    // The closures below are needed to build the view, before the dialog exists. They share this
    // slot, which is filled when present() returns.
    auto sheet = std::make_shared<QPointer<QDialog>>();
    QPointer<MainWindowController> window(controller);
    auto close = [sheet] { SheetHost::end(*sheet); };
    auto more = [sheet, window] {
        SheetHost::end(*sheet);
        // Waits for the next turn of the event loop, so the click handler of the closing sheet has
        // returned before another dialog opens. The call is dropped if the window is destroyed
        // first.
        QTimer::singleShot(0, window, [window] {
            if (window) ActionTable::shared().perform(QStringLiteral("showOptimizedSave:"), 0, window);
        });
    };
    auto* view = new OptimizeView(model, close, more, [model, window] { run(model, window); });
    // The view owns the model, so the model dies with it and the QPointers in pending callbacks
    // become null.
    model->setParent(view);
    *sheet = SheetHost::present(view, controller, QSize(440, 470), QStringLiteral("Reduce File Size"), close);
    readAudit(model, controller->document());
}

}  // namespace orvik
