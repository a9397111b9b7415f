// "Save as Optimized PDF…" through the window's menu entry with the real engine: the dialog is up
// before the engine answers and fills its panels as the replies come, presets are switched, edited,
// saved and deleted, the optimised copy is written and read back by independent readers, a save is
// stopped, and failures (a query, settings the engine refuses, a place that cannot be written) are
// shown without losing anything.
#include <wire/opt_settings.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QSettings>

#include "base/sheet_host.h"
#include "fixtures/optimize_fixtures.h"
#include "fixtures/pdf_builder.h"
#include "optimize/opt_panels.h"
#include "optimize/opt_widgets.h"
#include "optimize/optimized_save_model.h"
#include "optimize/optimized_save_view.h"
#include "window/optimized_save_sheet.h"
#include "window_commands.h"

using namespace orvik;

namespace {

// Each test opens a document, calls openDialog(), waits in filled(), acts through the view or the
// model, and ends with the sheet closed. The scripted panels and the alert recorder stand in for
// the window's questions, so answers have to be queued before the step that asks.
class OptimizedSaveTest : public edtest::CommandWindowTest {
protected:
    // Opens the dialog through the menu entry.
    OptimizedSaveSheet* openDialog() {
        // The checks here are EXPECT because gtest's ASSERT macros need a void function. A sheet
        // that failed to open therefore comes back null, and the caller meets it.
        EXPECT_TRUE(ActionTable::shared().isEnabled(QStringLiteral("showOptimizedSave:"), 0, window));
        EXPECT_TRUE(run("showOptimizedSave:"));
        OptimizedSaveSheet* sheet = OptimizedSaveSheet::current();
        EXPECT_TRUE(sheet && sheet->dialog()->isVisible());
        return sheet;
    }
    // Waits until the presets and both reports have arrived.
    static bool filled(OptimizedSaveSheet* sheet) {
        // A report counts as arrived once it is no longer Waiting, so a failed one ends the wait
        // too. AFailedQueryShowsItsErrorInItsPanel depends on that. Callers still have to check
        // the state if they need a good reply.
        return edtest::waitUntil(
            [&] {
                OptimizedSaveModel* m = sheet->model();
                return m->settings() && m->fonts().state != OptReport::State::Waiting &&
                       m->space().state != OptReport::State::Waiting;
            },
            60000);
    }
    static bool closed() {
        // A successful save also closes the sheet, so this serves as the wait for the end of a
        // save as well as for a cancel.
        return edtest::waitUntil([] { return !OptimizedSaveSheet::current(); }, 60000);
    }
    void pictures(const std::string& file, int pages, int pixels) {
        std::vector<fixtures::PictureSpec> specs;
        // Even indexes get a JPEG and odd ones a Flate picture, so two or more pages cover both
        // kinds: with 4 pages, 0 and 2 are JPEG, 1 and 3 are Flate.
        for (int i = 0; i < pages; ++i)
            specs.push_back(
                {i % 2 ? fixtures::PictureKind::FlateRgb : fixtures::PictureKind::JpegRgb, pixels, pixels, 2, 2, 95});
        fixtures::writePicturesPdf(file, specs);
    }
    static std::string text(const std::string& pdf) {
        // The final "-" makes pdftotext write to standard output, which is what runCommand
        // returns.
        return fixtures::runCommand("pdftotext " + fixtures::shellQuote(pdf) + " -");
    }
    static int qpdfCheck(const std::string& pdf) {
        // Starting at -1 keeps a command that never reported a status from reading as success.
        // qpdf exits with 0 only when it has neither errors nor warnings, so callers compare with
        // 0.
        int status = -1;
        fixtures::runCommand("qpdf --check " + fixtures::shellQuote(pdf) + " >/dev/null 2>&1", &status);
        return status;
    }
    // Queued answers go in through saves and choices. What was asked comes out in saveAsked,
    // chooseAsked and revealed, and gtest builds a new fixture for each test, so nothing carries
    // over.
    edtest::ScriptedWindowPanels panels;
    edtest::AlertRecorder alerts;
};

TEST_F(OptimizedSaveTest, OpensAtOnceAndFillsItsPanelsFromTheEngine) {
    fixtures::writeFontsPdf(path("fonts.pdf"));
    open(path("fonts.pdf"));
    OptimizedSaveSheet* sheet = openDialog();
    ASSERT_TRUE(sheet);
    OptimizedSaveView* view = sheet->view();
    // Up before any reply: loading state, nothing to save yet.
    EXPECT_FALSE(sheet->model()->settings());
    // These checks have to stay ahead of filled(), which waits for the very replies whose absence
    // they test.
    EXPECT_FALSE(view->showsPanels());
    EXPECT_FALSE(view->saveButton()->isEnabled());
    EXPECT_EQ(sheet->dialog()->size(), QSize(780, 600));
    EXPECT_EQ(sheet->dialog()->windowTitle(), QStringLiteral("Save as Optimized PDF"));
    EXPECT_EQ(SheetHost::currentSheet(window), sheet->dialog());
    ASSERT_TRUE(filled(sheet));
    EXPECT_TRUE(view->showsPanels());
    EXPECT_TRUE(view->saveButton()->isEnabled());
    EXPECT_EQ(sheet->model()->panel(), OptPanel::Images);
    EXPECT_EQ(sheet->model()->presetID(), QStringLiteral("standard"));

    // The audit's total is the size of the file the document shows.
    const qint64 size = QFileInfo(doc->current()).size();
    // The label is found by its object name, so renaming it in the panel makes this null.
    auto* total = view->page(OptPanel::Space)->findChild<QLabel*>(QStringLiteral("spaceTotal"));
    ASSERT_TRUE(total);
    // The expected text is formatted with the same default locale as the label, so digit grouping
    // does not tie the test to one machine's settings.
    EXPECT_EQ(total->text(), QLocale().toString(size));
    EXPECT_TRUE(view->sizeLineLabel()->text().startsWith(QStringLiteral("Now ") + byteString(double(size))));
    EXPECT_TRUE(view->sizeLineLabel()->text().endsWith(QStringLiteral("  ·  1 pages")));

    // The fonts table: every embedded font, its subset mark, its checkbox writing its plain name.
    auto* fonts = static_cast<FontsPanel*>(view->page(OptPanel::Fonts));
    const Json& list = sheet->model()->fonts().value;
    // One checkbox per listed font. This has to be an ASSERT because both lists are indexed below.
    ASSERT_EQ(fonts->unembedBoxes().size(), list.size());
    ASSERT_EQ(list.size(), 2u);  // the shared DejaVuSans subset and the whole DejaVuSans-Bold
    QStringList names;
    for (ElidedLabel* l : fonts->findChildren<ElidedLabel*>()) names << l->text();
    EXPECT_TRUE(names.contains(QStringLiteral("DejaVuSans  (subset)"))) << names.join(u',').toStdString();
    EXPECT_TRUE(names.contains(QStringLiteral("DejaVuSans-Bold"))) << names.join(u',').toStdString();
    sheet->model()->setPanel(OptPanel::Fonts);
    // Box 0 is taken to belong to row 0 of the report, so the panel has to keep the engine's
    // order. The setting receives the row's "plain" value, not the label, which may carry the
    // subset mark.
    fonts->unembedBoxes()[0]->click();
    EXPECT_EQ(sheet->model()->settings()->fonts.unembed, std::vector<std::string>{list[0].at("plain")});
    // A single edit is enough to move the picker off "standard".
    EXPECT_EQ(view->presetPicker()->currentText(), QStringLiteral("Custom"));

    // Each engine preset, picked in the picker, is what every panel shows.
    QComboBox* picker = view->presetPicker();
    auto* clean = static_cast<SwitchesPanel*>(view->page(OptPanel::Clean));
    auto* objects = static_cast<SwitchesPanel*>(view->page(OptPanel::Objects));
    auto* images = static_cast<ImagesPanel*>(view->page(OptPanel::Images));
    for (const wire::OptPreset& p : sheet->model()->presets()) {
        SCOPED_TRACE(p.id);
        // Qt emits activated only for a user's choice, not for setCurrentIndex(), so the signal is
        // raised by hand to take the path a real pick takes.
        picker->activated(picker->findData(QString::fromStdString(p.id)));
        EXPECT_EQ(*sheet->model()->settings(), p.settings);
        // The boxes are addressed by position: adding or reordering switches in a panel means
        // updating these indexes.
        EXPECT_EQ(clean->box(6)->isChecked(), p.settings.clean.web_view);
        EXPECT_EQ(objects->box(2)->isChecked(), p.settings.objects.javascript);
        EXPECT_EQ(images->kind(0).ppi->value(), p.settings.images.color.ppi);
        EXPECT_EQ(fonts->subset()->isChecked(), p.settings.fonts.subset);
        EXPECT_EQ(view->compatPicker()->currentData().toString().toStdString(), p.settings.compat);
        EXPECT_EQ(view->noteLabel()->text().toStdString(), p.note);
    }
    // The sidebar switches the panel on show.
    view->sidebar()->setCurrentRow(5);
    EXPECT_EQ(sheet->model()->panel(), OptPanel::Space);
    view->cancelButton()->click();
    EXPECT_TRUE(closed());
}

TEST_F(OptimizedSaveTest, UserPresetsAreKeptAcrossOpeningsUntilDeleted) {
    fixtures::writeTextPdf(path("text.pdf"), 2);
    open(path("text.pdf"));
    OptimizedSaveSheet* sheet = openDialog();
    ASSERT_TRUE(filled(sheet));
    // Flipping the value, rather than setting it, makes the settings differ from the standard
    // preset whatever its default is.
    sheet->model()->edit([](wire::OptSettings& s) { s.user.metadata = !s.user.metadata; });
    // A copy, because the model's settings are different again once the dialog has been reopened.
    const wire::OptSettings mine = *sheet->model()->settings();
    // The trailing space is deliberate: the preset has to appear as "Trip", and its id below is
    // "user:Trip".
    alerts.askAnswers = {QStringLiteral("Trip ")};
    sheet->view()->saveSettingsButton()->click();
    EXPECT_EQ(sheet->view()->presetPicker()->currentText(), QStringLiteral("Trip"));
    sheet->dialog()->reject();  // Escape
    ASSERT_TRUE(closed());

    // The earlier pointer belongs to the closed sheet, so it is fetched again after each opening.
    sheet = openDialog();
    ASSERT_TRUE(filled(sheet));
    QComboBox* picker = sheet->view()->presetPicker();
    // User presets carry the "user:" prefix in their id, which keeps them apart from engine ids
    // such as "standard". findData() gives -1 when there is no such entry.
    const int at = picker->findData(QStringLiteral("user:Trip"));
    ASSERT_GE(at, 0);
    EXPECT_EQ(sheet->model()->presetID(), QStringLiteral("standard"));  // only a save remembers a preset
    picker->activated(at);
    EXPECT_EQ(*sheet->model()->settings(), mine);
    sheet->view()->deleteButton()->click();
    EXPECT_EQ(picker->findData(QStringLiteral("user:Trip")), -1);
    sheet->view()->cancelButton()->click();
    ASSERT_TRUE(closed());
    // The picker lost the entry at once. Opening again shows that the stored preset is gone too,
    // not just its line in the list.
    sheet = openDialog();
    ASSERT_TRUE(filled(sheet));
    EXPECT_EQ(sheet->view()->presetPicker()->findData(QStringLiteral("user:Trip")), -1);
    sheet->view()->cancelButton()->click();
}

TEST_F(OptimizedSaveTest, SavesASmallerCopyAndReportsIt) {
    pictures(path("pictures.pdf"), 4, 1200);
    open(path("pictures.pdf"));
    const QString version = doc->current();
    OptimizedSaveSheet* sheet = openDialog();
    ASSERT_TRUE(filled(sheet));
    const std::string dst = path("small.pdf");
    // Queued before the click, because the place is asked for during the click: saveAsked is
    // checked straight after it.
    panels.saves = {WindowPanels::SaveChoice{QString::fromStdString(dst)}};
    sheet->view()->saveButton()->click();
    ASSERT_EQ(panels.saveAsked.size(), 1u);
    EXPECT_EQ(panels.saveAsked[0].proposedName, QStringLiteral("pictures (optimized).pdf"));
    EXPECT_EQ(panels.saveAsked[0].folder, QString::fromStdString(dir.path().toStdString()));
    EXPECT_EQ(panels.saveAsked[0].message,
              QStringLiteral("The optimized copy is a new file. The PDF you have open stays as it is."));
    // The running state has to be read before closed(), which waits the save out.
    EXPECT_TRUE(sheet->model()->running());
    EXPECT_FALSE(sheet->view()->cancelButton()->isEnabled());
    EXPECT_EQ(sheet->view()->findChild<QLabel*>(QStringLiteral("status"))->text(), QStringLiteral("Optimizing…"));
    ASSERT_TRUE(closed());
    // The result is waited for separately, since the sheet being gone does not by itself mean the
    // question has been put.
    ASSERT_TRUE(edtest::waitUntil([&] { return !panels.chooseAsked.empty(); }, 10000));

    EXPECT_EQ(qpdfCheck(dst), 0);
    const std::string readBack = text(dst);
    // The first and the last page stand for the whole range, so a copy cut short would be noticed.
    for (const char* t : {"Picture 1", "Picture 4"}) EXPECT_NE(readBack.find(t), std::string::npos) << t;
    const qint64 before = QFileInfo(QString::fromStdString(path("pictures.pdf"))).size();
    const qint64 after = QFileInfo(QString::fromStdString(dst)).size();
    EXPECT_LT(after, before);
    const auto& shown = panels.chooseAsked[0];
    EXPECT_EQ(shown.message, QStringLiteral("Saved “small.pdf”"));
    // Only the two sizes and the minus sign are pinned. The percentage after them depends on the
    // engine's output.
    EXPECT_TRUE(shown.informative.startsWith(byteString(double(before)) + QStringLiteral(" → ") +
                                             byteString(double(after)) + QStringLiteral("  (−")))
        << shown.informative.toStdString();
    EXPECT_TRUE(shown.informative.contains(QStringLiteral("\n• "))) << shown.informative.toStdString();
    EXPECT_EQ(shown.buttons,
              (QStringList{QStringLiteral("Open It"), QStringLiteral("Show in Folder"), QStringLiteral("Done")}));
    // The preset is remembered once a save succeeds, which is why merely picking one in the dialog
    // leaves this key alone.
    EXPECT_EQ(QSettings().value(QLatin1String(OptimizedSaveModel::lastPresetKey)).toString(),
              QStringLiteral("standard"));
    // The open document did not change.
    EXPECT_EQ(doc->current(), version);
    EXPECT_EQ(doc->undoStack()->count(), 0);
}

TEST_F(OptimizedSaveTest, SavingOverTheDocumentsOwnFileRevertsItToTheCopy) {
    pictures(path("own.pdf"), 2, 900);
    open(path("own.pdf"));
    OptimizedSaveSheet* sheet = openDialog();
    ASSERT_TRUE(filled(sheet));
    // Read before the save, which replaces this very file.
    const qint64 before = QFileInfo(QString::fromStdString(path("own.pdf"))).size();
    panels.saves = {WindowPanels::SaveChoice{QString::fromStdString(path("own.pdf"))}};
    // Answers are button indexes. The target is the open document, so "Open It" is not offered and
    // index 0 is "Show in Folder"; after a save to another file, 0 would mean "Open It".
    panels.choices = {0};  // "Show in Folder"
    sheet->save();
    ASSERT_TRUE(closed());
    ASSERT_TRUE(edtest::waitUntil([&] { return !panels.chooseAsked.empty(); }, 10000));
    EXPECT_EQ(panels.chooseAsked[0].buttons, (QStringList{QStringLiteral("Show in Folder"), QStringLiteral("Done")}));
    ASSERT_EQ(panels.revealed.size(), 1u);
    const qint64 after = QFileInfo(QString::fromStdString(path("own.pdf"))).size();
    EXPECT_LT(after, before);
    // The document now shows the optimised file.
    EXPECT_EQ(QFileInfo(doc->current()).size(), after);
}

TEST_F(OptimizedSaveTest, StopEndsTheSaveAndLeavesNoFile) {
    // The save has to last long enough to be stopped. 12 pages of 2400 x 2400 are about 69 million
    // pixels, twelve times the 5.8 million of the 4-page test.
    pictures(path("big.pdf"), 12, 2400);
    open(path("big.pdf"));
    OptimizedSaveSheet* sheet = openDialog();
    ASSERT_TRUE(filled(sheet));
    const std::string dst = path("stopped.pdf");
    panels.saves = {WindowPanels::SaveChoice{QString::fromStdString(dst)}};
    sheet->save();
    ASSERT_TRUE(sheet->model()->running());
    // isVisibleTo() asks whether the button would show inside the dialog, so the result does not
    // depend on the dialog's own visibility.
    EXPECT_TRUE(sheet->view()->stopButton()->isVisibleTo(sheet->dialog()));
    // Escape and the window system's close do nothing while the save runs.
    sheet->dialog()->reject();
    sheet->dialog()->close();
    EXPECT_EQ(OptimizedSaveSheet::current(), sheet);
    sheet->view()->stopButton()->click();
    // running() also turns false when a save completes. The checks that follow tell the two apart:
    // a completed save would have closed the sheet and left the file.
    ASSERT_TRUE(edtest::waitUntil([&] { return !sheet->model()->running(); }, 60000));
    EXPECT_EQ(OptimizedSaveSheet::current(), sheet);  // still open, with its settings
    EXPECT_TRUE(sheet->view()->saveButton()->isEnabled());
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(dst)));
    // Listing the whole folder also catches a partial or temporary file left under another name.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("big.pdf")});
    EXPECT_TRUE(alerts.shown.empty());  // a stop is not reported
    EXPECT_TRUE(panels.chooseAsked.empty());
    sheet->view()->cancelButton()->click();
}

TEST_F(OptimizedSaveTest, AFailedQueryShowsItsErrorInItsPanel) {
    fixtures::writeTextPdf(path("text.pdf"), 1);
    open(path("text.pdf"));
    // The version the queries read is damaged after it was opened.
    fixtures::writeFile(doc->current().toStdString(), "not a PDF at all");
    OptimizedSaveSheet* sheet = openDialog();
    // filled() also needs settings, so this shows that the presets arrive even when the document
    // cannot be read.
    ASSERT_TRUE(filled(sheet));
    EXPECT_EQ(sheet->model()->fonts().state, OptReport::State::Failed);
    auto* fontsFailed = sheet->view()->page(OptPanel::Fonts)->findChild<QLabel*>(QStringLiteral("fontsFailed"));
    auto* spaceFailed = sheet->view()->page(OptPanel::Space)->findChild<QLabel*>(QStringLiteral("spaceFailed"));
    ASSERT_TRUE(fontsFailed && spaceFailed);
    EXPECT_TRUE(fontsFailed->isVisibleTo(sheet->view()->page(OptPanel::Fonts)));
    EXPECT_TRUE(fontsFailed->text().startsWith(QStringLiteral("The fonts could not be listed: ")));
    // The fixed opening is 31 characters long, counting its last space, so a longer text means
    // that a reason follows it.
    EXPECT_GT(fontsFailed->text().size(), 31);
    EXPECT_TRUE(spaceFailed->text().startsWith(QStringLiteral("The space audit could not be made: ")));
    EXPECT_FALSE(sheet->view()->sizeLineLabel()->isVisibleTo(sheet->dialog()));
    sheet->view()->cancelButton()->click();
}

TEST_F(OptimizedSaveTest, RefusedSettingsAndUnwritablePlacesAreReportedAndWriteNothing) {
    fixtures::writeTextPdf(path("text.pdf"), 1);
    open(path("text.pdf"));
    // A stored preset the engine cannot act on (edited by hand, or from a later version).
    {
        OptimizedSaveSheet* s = openDialog();
        ASSERT_TRUE(filled(s));
        // The edit goes straight to the model, so the value need not be one the compatibility
        // picker offers.
        s->model()->edit([](wire::OptSettings& v) { v.compat = "2.9"; });
        alerts.askAnswers = {QStringLiteral("Future")};
        s->view()->saveSettingsButton()->click();
        s->view()->cancelButton()->click();
        ASSERT_TRUE(closed());
    }
    OptimizedSaveSheet* sheet = openDialog();
    ASSERT_TRUE(filled(sheet));
    sheet->model()->apply(QStringLiteral("user:Future"));
    // The stored value has to come back unchanged. If it were replaced on loading, the save below
    // would succeed and the refusal would go untested.
    ASSERT_EQ(sheet->model()->settings()->compat, "2.9");
    panels.saves = {WindowPanels::SaveChoice{QString::fromStdString(path("refused.pdf"))}};
    sheet->save();
    ASSERT_TRUE(edtest::waitUntil([&] { return !sheet->model()->running(); }, 30000));
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].title, QStringLiteral("Save as Optimized PDF failed"));
    // The message has to name the setting that was refused, not just say that the save failed.
    EXPECT_TRUE(alerts.shown[0].message.contains(QStringLiteral("compat"))) << alerts.shown[0].message.toStdString();
    EXPECT_EQ(OptimizedSaveSheet::current(), sheet);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(path("refused.pdf"))));

    // A place inside a file cannot be written.
    sheet->model()->apply(QStringLiteral("standard"));
    // The path treats a regular file as a folder, so it fails for every user. A permission bit
    // would not stop root.
    const std::string blocked = path("text.pdf") + "/copy.pdf";
    panels.saves = {WindowPanels::SaveChoice{QString::fromStdString(blocked)}};
    sheet->save();
    ASSERT_TRUE(edtest::waitUntil([&] { return !sheet->model()->running(); }, 30000));
    // The recorder still holds the first failure, so the new alert is the second entry.
    ASSERT_EQ(alerts.shown.size(), 2u);
    EXPECT_EQ(alerts.shown[1].title, QStringLiteral("Save as Optimized PDF failed"));
    EXPECT_FALSE(alerts.shown[1].message.isEmpty());
    // Covers both failures at once: neither left a file beside the source.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("text.pdf")});
    sheet->view()->cancelButton()->click();
}

TEST_F(OptimizedSaveTest, UnderAutomationTheCopyGoesWhereTheEnvironmentSaysAndIsLogged) {
    fixtures::writeTextPdf(path("text.pdf"), 1);
    open(path("text.pdf"));
    OptimizedSaveSheet* sheet = openDialog();
    ASSERT_TRUE(filled(sheet));
    const std::string dst = path("scripted.pdf");
    // Environment variables belong to the whole process, so both are unset right after the save to
    // keep later tests on the scripted panels.
    qputenv("ORVIK_DEVSCRIPT", "steps.json");
    qputenv("ORVIK_OPTIMIZE_TO", QByteArray::fromStdString(dst));
    // Waiting for the close inside the capture keeps standard error redirected until the save has
    // ended and its line is written.
    const std::string log = edtest::captureStandardError([&] {
        OptimizedSaveSheet::devSave();
        closed();
    });
    qunsetenv("ORVIK_DEVSCRIPT");
    qunsetenv("ORVIK_OPTIMIZE_TO");
    // The scripted panels would have recorded a question, so empty lists show that the save ran
    // without asking for a place or announcing its result.
    EXPECT_TRUE(panels.saveAsked.empty());
    EXPECT_TRUE(panels.chooseAsked.empty());
    EXPECT_EQ(qpdfCheck(dst), 0);
    // The log gives the file's name without its folder, so the text does not vary with the
    // temporary directory.
    EXPECT_NE(log.find("devscript: optimized scripted.pdf: "), std::string::npos) << log;
    EXPECT_EQ(OptimizedSaveSheet::currentModel(), nullptr);
    OptimizedSaveSheet::devClose();  // nothing open: nothing happens
}

}  // namespace
