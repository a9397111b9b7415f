/*
 * Shows the text recognition sheet and does its reading away from the GUI thread. The model holds
 * the choices and the state of the run; the view writes the user's input into it and redraws from
 * it on its changed signal. A run starts in run, which checks the choices and packs a Job, goes
 * through work on a pool thread, and returns to the GUI thread in applyResults, which sends the
 * pages as one edit. The worker reaches the model only through post. Each way a run can end has to
 * clear running, which otherwise keeps the button disabled and blocks the next run.
 */
#include "tools/ocr_sheet.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QThreadPool>
#include <QVBoxLayout>

#include "base/sheet_host.h"
#include "base/values.h"
#include "document/pdf_editor_document.h"
#include "inspector/controls.h"
#include "pdfview/pdf_doc.h"
#include "tools/ocr.h"
#include "window/main_window_controller.h"
#include "wire/commands.h"

namespace orvik {

namespace {

// Pages whose trimmed text has this many characters already have text.
constexpr int kHasText = 20;

QString plural(int n, const QString& word) {
    return n == 1 ? word : word + u's';
}

// Runs f on the GUI thread with the model, unless the model is gone by then.
void post(const QPointer<OCRModel>& model, std::function<void(OCRModel*)> f) {
    // The pointer is tested inside the queued call, on the GUI thread, so the model cannot be
    // deleted between the test and its use. Calls posted by one thread run in the order they were
    // posted.
    QMetaObject::invokeMethod(
        qApp,
        [model, f = std::move(f)] {
            if (model) f(model);
        },
        Qt::QueuedConnection);
}

// What one run reads, and where its outcome goes.
struct Job {
    // Shared with the model rather than borrowed from it, so the worker can still read the flag
    // after the sheet and its model are gone.
    std::shared_ptr<std::atomic<bool>> cancel;
    QString current;
    QString password;
    int pageCount = 0;
    std::shared_ptr<PdfDoc> shown;  // the document's open PDF: read when no copy of its own opens
    std::vector<int> pages;
    bool skipText = true;
    QStringList languages;
    QPointer<OCRModel> model;
    std::function<void(OCRModel*, std::vector<OcrPage>)> apply;  // on the GUI thread
};

// The worker: a copy of the current version of its own (rendering never waits for the window's
// drawing), the pages without text, then the pages read; progress goes to the model as each page
// ends.
void work(const Job& job) {
    std::shared_ptr<PdfDoc> pdf;
    if (!job.current.isEmpty()) {
        PdfDoc::OpenResult copy = PdfDoc::open(job.current, job.password);
        // The page numbers were chosen against the open document. A copy with another page count
        // would not match them: index 11 of 12 pages does not exist in a copy of 10.
        if (copy.doc && copy.doc->pageCount() == job.pageCount) pdf = copy.doc;
    }
    if (!pdf) pdf = job.shown;
    std::vector<int> pages;
    for (int p : job.pages) {
        if (job.cancel->load()) break;
        // Counts whole characters, not UTF-16 units: a page with 19 is read, one with 20 is
        // skipped.
        if (!job.skipText || pdf->pageText(p).text.trimmed().toUcs4().size() < kHasText) pages.push_back(p);
    }
    // Comes before the test for an empty list, since a loop broken off at once also leaves no
    // pages and would wrongly say that they all have text.
    if (job.cancel->load()) {
        return post(job.model, [](OCRModel* m) {
            m->running = false;
            m->notify();
        });
    }
    const int n = int(pages.size());
    if (n == 0) {
        return post(job.model, [](OCRModel* m) {
            m->running = false;
            m->status = QStringLiteral(
                "Every chosen page already has text. Untick “Skip pages that already have text” to recognise them "
                "again.");
            m->notify();
        });
    }
    post(job.model, [n](OCRModel* m) {
        m->status = QStringLiteral("Reading page 1 of %1…").arg(n);
        m->notify();
    });

    // Called on the reading threads, so it does nothing but post. After 1 of 4 pages the bar
    // stands at a quarter and the text says page 2 of 4; the number is a count of finished pages
    // plus one, not the page being read.
    OcrPages read = readPages(*pdf, pages, job.languages, *job.cancel, [&](int finished) {
        post(job.model, [finished, n](OCRModel* m) {
            m->progress = double(finished) / n;
            m->status = finished < n ? QStringLiteral("Reading page %1 of %2…").arg(finished + 1).arg(n)
                                     : QStringLiteral("Adding the text layer…");
            m->notify();
        });
    });
    // Missing language data ends the run here, and nothing is sent to the document.
    if (!read.problem.isEmpty()) {
        return post(job.model, [problem = read.problem](OCRModel* m) {
            m->running = false;
            m->status = problem;
            m->notify();
        });
    }
    // A run stopped part way sends nothing: the apply step sees the stop.
    post(job.model,
         [apply = job.apply, pages = std::move(read.pages)](OCRModel* m) mutable { apply(m, std::move(pages)); });
}

// The step after the worker: one edit with every page read, or nothing when the run was stopped.
void applyResults(OCRModel* m, std::vector<OcrPage> pages, QPointer<PDFEditorDocument> doc,
                  std::shared_ptr<std::atomic<bool>> cancel) {
    // Reached after a stop or when the document has closed. Pages already read are dropped, so a
    // stopped run never leaves a part of its text layer behind.
    if (cancel->load() || !doc) {
        m->running = false;
        return m->notify();
    }
    Json results = Json::array();
    QStringList problems;
    int total = 0;
    for (const OcrPage& p : pages) {
        // One failed page does not hold up the others: its message is kept for the status. A page
        // read without finding a line still counts as a result.
        if (!p.error.isEmpty()) {
            problems << p.error;
            continue;
        }
        results.push_back({{"page", p.page}, {"lines", p.lines}});
        total += int(p.lines.size());
    }
    // Every page failed, so there is nothing to apply and the messages are all there is to show.
    if (results.empty()) {
        m->running = false;
        m->status = problems.join(u' ');
        return m->notify();
    }
    const int read = int(results.size());
    // The reply comes later, when the sheet may be closed, so both callbacks hold a guarded
    // pointer. Until then running stays true and the button stays disabled.
    QPointer<OCRModel> model(m);
    doc->edit(
        wire::cmd::ocrApply, Json{{"results", results}}, QStringLiteral("Recognise Text"),
        [model, total, read, problems](const Json&) {
            if (!model) return;
            model->running = false;
            model->status =
                QStringLiteral("Done: %1 lines on %2 %3. The text can now be searched, selected and copied.")
                    .arg(total)
                    .arg(read)
                    .arg(plural(read, QStringLiteral("page")));
            if (!problems.isEmpty()) model->status += u' ' + problems.join(u' ');
            model->notify();
        },
        OnFailure([model](const EngineFailure&) {
            // Clears "Adding the text layer…", which would otherwise stay on show after the run
            // has ended.
            if (!model) return;
            model->running = false;
            model->status.clear();
            model->notify();
        }));
}

// Runs on the GUI thread. Does nothing without an open PDF or while a run is going.
void run(OCRModel* m, MainWindowController* controller) {
    PDFEditorDocument* doc = controller->document();
    if (!doc->pdf() || m->running) return;
    const int count = doc->pageCount();
    std::vector<int> pages;
    // The values are the button ids given in OCRView: 0 this page, 1 all pages, 2 the typed range.
    if (m->scope == 0) {
        pages = {controller->currentPageIndex()};
    } else if (m->scope == 1) {
        for (int i = 0; i < count; ++i) pages.push_back(i);
    } else {
        std::optional<std::vector<int>> typed = parsePages(m->range, count);
        if (!typed) {
            // Returns before running is set, so the user can correct the numbers and press the
            // button again.
            m->status = QStringLiteral("Those page numbers are not valid.");
            return m->notify();
        }
        pages = *typed;
    }
    // A new flag for each run: clearing the old one instead could set a stopped worker going
    // again, as it shares that flag.
    m->cancelled = std::make_shared<std::atomic<bool>>(false);
    m->running = true;
    m->progress = 0;
    m->status = m->skipText ? QStringLiteral("Looking for pages without text…")
                            : QStringLiteral("Reading page 1 of %1…").arg(pages.size());
    m->notify();

    // Everything the worker needs is gathered here on the GUI thread, so it never asks the
    // controller or the document for anything.
    Job job;
    job.cancel = m->cancelled;
    job.current = doc->current();
    job.password = doc->password().value_or(QString());
    job.pageCount = count;
    job.shown = doc->pdf();
    job.pages = std::move(pages);
    job.skipText = m->skipText;
    job.languages = OCRSheet::languages(m->language);
    job.model = m;
    // Holds this run's own flag, not the model's member, which a later run replaces.
    job.apply = [doc = QPointer<PDFEditorDocument>(doc), cancel = m->cancelled](
                    OCRModel* model, std::vector<OcrPage> read) { applyResults(model, std::move(read), doc, cancel); };
    QThreadPool::globalInstance()->start([job = std::move(job)] { work(job); });
}

}  // namespace

// Stops a worker still reading when its sheet goes away, instead of letting it work through the
// remaining pages for nobody.
OCRModel::~OCRModel() {
    cancelled->store(true);
}

OCRView::OCRView(OCRModel* model, std::function<void()> close, std::function<void()> run, QWidget* parent)
    : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("ocrView"));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->addWidget(makeLabel(QStringLiteral("Recognise Text (OCR)"), TextRole::title3, LabelLook::bold));
    layout->addWidget(makeHelp(QStringLiteral(
        "Scanned pages get an invisible text layer, so they can be searched, selected and copied. Everything stays on "
        "this computer.")));

    auto* scopeRow = new QHBoxLayout;
    scopeRow->addWidget(new QLabel(QStringLiteral("Pages")));
    scope_ = new QButtonGroup(this);
    const char* scopes[] = {"This page", "All pages", "Pages:"};
    for (int i = 0; i < 3; ++i) {
        auto* b = new QRadioButton(QString::fromUtf8(scopes[i]));
        b->setObjectName(QStringLiteral("ocrScope%1").arg(i));
        // The id is the value stored as the model's scope; run and refresh depend on this order.
        scope_->addButton(b, i);
        scopeRow->addWidget(b);
    }
    scopeRow->addStretch();
    layout->addLayout(scopeRow);
    range_ = new QLineEdit;
    range_->setObjectName(QStringLiteral("ocrRange"));
    range_->setPlaceholderText(QStringLiteral("e.g. 1-3, 6"));
    layout->addWidget(range_);

    auto* languageRow = new QHBoxLayout;
    languageRow->addWidget(new QLabel(QStringLiteral("Language")));
    language_ = new QComboBox;
    language_->setObjectName(QStringLiteral("ocrLanguage"));
    // The order must match OCRSheet::languages: 0 both, 1 English, 2 Arabic.
    language_->addItems({QStringLiteral("Arabic and English"), QStringLiteral("English"), QStringLiteral("Arabic")});
    languageRow->addWidget(language_, 1);
    layout->addLayout(languageRow);
    skip_ = new QCheckBox(QStringLiteral("Skip pages that already have text"));
    skip_->setObjectName(QStringLiteral("ocrSkipText"));
    layout->addWidget(skip_);
    progress_ = new QProgressBar;
    progress_->setObjectName(QStringLiteral("ocrProgress"));
    // The model's progress runs from 0 to 1, and refresh multiplies it by 1000, so 0.25 sets the
    // bar to 250.
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    layout->addWidget(progress_);
    status_ = makeHelp(QString());
    status_->setObjectName(QStringLiteral("ocrStatus"));
    layout->addWidget(status_);
    layout->addStretch();

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    close_ = new QPushButton;
    close_->setObjectName(QStringLiteral("ocrClose"));
    run_ = new QPushButton(QStringLiteral("Recognise"));
    run_->setObjectName(QStringLiteral("ocrRun"));
    run_->setDefault(true);
    run_->setAutoDefault(true);
    buttons->addWidget(close_);
    buttons->addWidget(run_);
    layout->addLayout(buttons);

    connect(scope_, &QButtonGroup::idClicked, this, [this](int id) {
        model_->scope = id;
        // The scope needs a redraw because it shows or hides the range field; the other choices
        // change nothing else in the view.
        model_->notify();
    });
    // This signal and the three others used for input fire on user action only, so values set by
    // refresh do not come back as edits.
    connect(range_, &QLineEdit::textEdited, this, [this](const QString& t) { model_->range = t; });
    connect(language_, &QComboBox::activated, this, [this](int i) { model_->language = i; });
    connect(skip_, &QCheckBox::clicked, this, [this](bool on) { model_->skipText = on; });
    connect(close_, &QPushButton::clicked, this, [close = std::move(close)] { close(); });
    connect(run_, &QPushButton::clicked, this, [run = std::move(run)] { run(); });
    connect(model_, &OCRModel::changed, this, &OCRView::refresh);
    // Fills the widgets from the model for the first time; the code above sets none of the
    // choices.
    refresh();
}

void OCRView::refresh() {
    if (QAbstractButton* b = scope_->button(model_->scope)) b->setChecked(true);
    range_->setVisible(model_->scope == 2);
    // Set only when different, because setText moves the cursor to the end, which would disturb
    // someone typing in the middle.
    if (range_->text() != model_->range) range_->setText(model_->range);
    language_->setCurrentIndex(model_->language);
    skip_->setChecked(model_->skipText);
    progress_->setVisible(model_->running);
    progress_->setValue(int(std::lround(model_->progress * 1000)));
    status_->setText(model_->status);
    status_->setVisible(!model_->status.isEmpty());
    // Only the label changes: under either name the button sets the stop flag and ends the sheet.
    close_->setText(model_->running ? QStringLiteral("Stop") : QStringLiteral("Close"));
    run_->setEnabled(!model_->running);
}

QStringList OCRSheet::languages(int choice) {
    switch (choice) {
        case 1:
            return {QStringLiteral("en-US")};
        case 2:
            return {QStringLiteral("ar-SA")};
        default:
            // Also the answer for a value outside the list. Arabic comes first, which makes it the
            // preferred language.
            return {QStringLiteral("ar-SA"), QStringLiteral("en-US")};
    }
}

void OCRSheet::show(MainWindowController* controller) {
    auto* model = new OCRModel;
    // The close action is needed before the dialog exists, so it holds a shared slot that is
    // filled once present returns.
    auto sheet = std::make_shared<QPointer<QDialog>>();
    auto close = [model, sheet] {
        // Looks the flag up at the time of the click, since each run puts a new one in the model.
        model->cancelled->store(true);
        SheetHost::end(*sheet);
    };
    QPointer<MainWindowController> window(controller);
    auto* view = new OCRView(model, close, [model, window] {
        if (window) run(model, window);
    });
    // Gives the model to the view, so both are deleted together and the model's destructor then
    // stops any reading.
    model->setParent(view);
    *sheet = SheetHost::present(view, controller, QSize(440, 330), QStringLiteral("Recognise Text"), close);
}

}  // namespace orvik
