// The document against the real engine: work directory, version files, undo, busy state, saving.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <csignal>

#include "alert_recorder.h"
#include "document/pdf_editor_document.h"
#include "engine/engine.h"
#include "fixtures/pdf_builder.h"
#include "fixtures/view_fixtures.h"
#include "pdfview/pdf_doc.h"
#include "test_util.h"

using namespace orvik;

namespace {

// Asks pdfinfo, a reader outside the code under test. An empty result means no Title line was
// printed, which covers a file without a title and also a file pdfinfo could not open, because its
// error output is thrown away. The encryption check in the password test relies on the second
// case.
std::string pdfTitle(const QString& path, const std::string& password = {}) {
    std::string cmd = "pdfinfo ";
    if (!password.empty()) cmd += "-upw " + fixtures::shellQuote(password) + " ";
    std::string out = fixtures::runCommand(cmd + fixtures::shellQuote(path.toStdString()) + " 2>/dev/null");
    auto pos = out.find("Title:");
    if (pos == std::string::npos) return {};
    auto end = out.find('\n', pos);
    // "Title:" is six characters long, so the value starts at pos + 6 and stops before the
    // newline. For "Title:  One" at position 0 the newline is at 11, the length is 11 - 0 - 6 = 5,
    // and the cut gives "  One"; the next line drops the padding and leaves "One".
    std::string v = out.substr(pos + 6, end - pos - 6);
    return v.substr(v.find_first_not_of(' '));
}

// Gives each test a fresh folder holding a two-page report.pdf, and a recorder that collects the
// alerts and password questions and plays back scripted answers. The helpers turn the document's
// callbacks into plain return values, so a test can run one edit or save after another.
class DocumentTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without
        // its folder.
        ASSERT_TRUE(dir.isValid());
        report = dir.filePath("report.pdf");
        fixtures::writeTextPdf(report.toStdString(), 2);
    }

    // Reads a new form (text fields, a check box, a locked field) into doc.
    void readForm(PDFEditorDocument& doc) {
        const QString form = dir.filePath("form.pdf");
        fixtures::writeFormPdf(form.toStdString());
        doc.read(form);
    }

    // Runs one edit to completion; returns the failure code, or "" on success.
    QString editAndWait(PDFEditorDocument& doc, const Json& metadata, const QString& label = "Document Properties") {
        // Both callbacks set finished, so the wait ends on success and on failure alike. Only the
        // failure callback fills code, which is why an untouched string stands for success.
        bool finished = false;
        QString code;
        doc.edit(
            wire::cmd::docSetMetadata, {{"metadata", metadata}}, label, [&](const Json&) { finished = true; },
            OnFailure([&](const EngineFailure& f) {
                code = f.code;
                finished = true;
            }));
        EXPECT_TRUE(edtest::waitUntil([&] { return finished; }, 30000));
        return code;
    }

    // Runs one save to its end; returns the failure code, or "" on success.
    QString saveAndWait(PDFEditorDocument& doc, const QString& path) {
        // The outer optional says whether the callback has run, the inner one whether it brought a
        // failure. A successful save therefore leaves outcome set, with an empty optional inside,
        // and the wait can tell that from a save still running.
        std::optional<std::optional<EngineFailure>> outcome;
        doc.write(path, [&](const std::optional<EngineFailure>& f) { outcome = f; });
        EXPECT_TRUE(edtest::waitUntil([&] { return outcome.has_value(); }, 30000));
        // After a timeout there is nothing to unwrap, and returning "" would read as success.
        if (!outcome) return "unfinished";
        return *outcome ? (*outcome)->code : QString();
    }

    // Version files are compared by bare file name, since the folder part differs from run to run.
    static QString name(const QString& path) { return QFileInfo(path).fileName(); }

    QTemporaryDir dir;
    QString report;
    edtest::AlertRecorder alerts;
};

}  // namespace

TEST_F(DocumentTest, OpeningMakesAPrivateWorkDirWithV0AndLeavesTheFileAlone) {
    const std::string before = fixtures::sha256File(report.toStdString());
    // Declared outside the block because it is needed after the document has been destroyed, when
    // the folder must be gone.
    QString workDir;
    {
        PDFEditorDocument doc;
        workDir = doc.workDir();
        EXPECT_TRUE(QFileInfo(workDir).fileName().startsWith("OrvikPDF-"));
        // "OrvikPDF-" has nine characters, so mid(9) is the part that varies. Being equal to its
        // own upper-case form means it holds no lower-case letters.
        EXPECT_EQ(QFileInfo(workDir).fileName().mid(9), QFileInfo(workDir).fileName().mid(9).toUpper());
        struct stat st {};
        ASSERT_EQ(::stat(workDir.toLocal8Bit().constData(), &st), 0);
        // The mask drops the file type bits and keeps the permissions. 0700 lets the owner in and
        // shuts out the group and everyone else.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        int changes = 0;
        // Hooked up before read(), so the one change that opening reports is counted.
        doc.onChange = [&] { ++changes; };
        doc.read(report);
        EXPECT_EQ(name(doc.current()), "v0.pdf");
        EXPECT_TRUE(QFileInfo::exists(workDir + "/v0.pdf"));
        // Two numbers with different meanings: generation goes up whenever the current file
        // changes, opening included, while counter is the last version number handed out. Opening
        // gives generation 1 and counter 0, matching v0.pdf.
        EXPECT_EQ(doc.generation(), 1);
        EXPECT_EQ(changes, 1);
        EXPECT_EQ(doc.pageCount(), 2);
        EXPECT_FALSE(doc.isModified());
        EXPECT_EQ(doc.counter(), 0);
    }
    // Hashed after the document has closed, so reading and closing are both covered.
    EXPECT_EQ(fixtures::sha256File(report.toStdString()), before);
    EXPECT_FALSE(QFileInfo::exists(workDir)) << "work directory left behind";
}

TEST_F(DocumentTest, PasswordIsAskedUntilItUnlocks) {
    fixtures::Encryption enc;
    enc.method = PDF_ENCRYPT_AES_128;
    enc.userPassword = "s3cret";
    enc.ownerPassword = "owner-pw";
    fixtures::writeTextPdf(report.toStdString(), 1, enc);
    // An empty answer counts as a wrong password and leads to another question. Cancelling is a
    // different answer, std::nullopt, which the next test uses.
    alerts.askAnswers = {QString("wrong"), QString(""), QString("s3cret")};
    PDFEditorDocument doc;
    doc.read(report);
    ASSERT_EQ(alerts.asked.size(), 3u);
    // After a wrong answer the question says so.
    const char* messages[] = {"Enter the password to open it.",
                              "That password is not right. Enter the password to open it.",
                              "That password is not right. Enter the password to open it."};
    for (size_t i = 0; i < 3; ++i) {
        const auto& a = alerts.asked[i];
        EXPECT_EQ(a.title, "“report.pdf” is protected");
        EXPECT_EQ(a.message, messages[i]);
        EXPECT_TRUE(a.secure);
        EXPECT_EQ(a.ok, "Open");
        // The field starts blank on each question, so a wrong guess is not offered again.
        EXPECT_EQ(a.value, "");
    }
    EXPECT_EQ(doc.password(), QString("s3cret"));
    EXPECT_EQ(name(doc.current()), "v0.pdf");
    // Every request carries the password: an edit of the encrypted file succeeds and stays encrypted.
    EXPECT_EQ(editAndWait(doc, {{"title", "Locked"}}), "");
    EXPECT_EQ(pdfTitle(doc.current(), "s3cret"), "Locked");
    // Without the password pdfinfo cannot open an encrypted file and pdfTitle() gives "". Had the
    // edit written a plain file, this call would return "Locked".
    EXPECT_EQ(pdfTitle(doc.current()), "") << "the version file lost its encryption";
    EXPECT_TRUE(alerts.shown.empty());
}

TEST_F(DocumentTest, CancellingThePasswordOpensNothingAndShowsNothing) {
    fixtures::Encryption enc;
    enc.method = PDF_ENCRYPT_AES_256;
    enc.userPassword = "pw";
    fixtures::writeTextPdf(report.toStdString(), 1, enc);
    // std::nullopt plays the user pressing Cancel on the second question.
    alerts.askAnswers = {QString("nope"), std::nullopt};
    PDFEditorDocument doc;
    // Cancelling leaves read() as an exception of its own type and not as an EngineError, so a
    // caller can tell it from a file that would not open. The document is left with no current
    // file.
    EXPECT_THROW(doc.read(report), UserCancelled);
    EXPECT_EQ(alerts.asked.size(), 2u);
    EXPECT_TRUE(alerts.shown.empty());
    EXPECT_TRUE(doc.current().isEmpty());
}

TEST_F(DocumentTest, FilesThatCannotOpen) {
    const QString textFile = dir.filePath("notes.pdf");
    fixtures::writeFile(textFile.toStdString(), "just some text\n");
    {
        PDFEditorDocument doc;
        // read() reports failure by throwing, so reaching the next statement is itself the
        // failure; FAIL() records it and returns.
        try {
            doc.read(textFile);
            FAIL();
        } catch (const EngineError& e) {
            EXPECT_EQ(e.failure.code, "open");
            EXPECT_EQ(e.failure.message, "This file could not be opened as a PDF.");
        }
    }
    PDFEditorDocument doc;
    try {
        // A file that is not there gets the code "file" and a message naming it, whereas bytes
        // that are no PDF get "open" above.
        doc.read(dir.filePath("missing.pdf"));
        FAIL();
    } catch (const EngineError& e) {
        EXPECT_EQ(e.failure.code, "file");
        EXPECT_TRUE(e.failure.message.contains("missing.pdf"));
    }
}

TEST_F(DocumentTest, EditUndoRedoWalkVersionFiles) {
    PDFEditorDocument doc;
    doc.read(report);
    ASSERT_EQ(editAndWait(doc, {{"title", "One"}}), "");
    EXPECT_EQ(name(doc.current()), "v1.pdf");
    EXPECT_EQ(doc.generation(), 2);
    EXPECT_EQ(pdfTitle(doc.current()), "One");
    EXPECT_TRUE(doc.isModified());
    EXPECT_EQ(doc.undoStack()->undoText(), "Document Properties");

    ASSERT_TRUE(doc.undo());
    EXPECT_EQ(name(doc.current()), "v0.pdf");
    // Undo makes another file current, so it raises generation too: 1 for opening, 2 for the edit,
    // 3 here. Anything that watches generation notices a step back as well as a new edit.
    EXPECT_EQ(doc.generation(), 3);
    EXPECT_EQ(doc.undoStack()->redoText(), "Document Properties");
    ASSERT_TRUE(doc.redo());
    EXPECT_EQ(name(doc.current()), "v1.pdf");
    EXPECT_EQ(doc.generation(), 4);
    EXPECT_EQ(pdfTitle(doc.current()), "One");

    // Different labels, so that the redo text below shows which step comes next and not merely
    // that there is one.
    ASSERT_EQ(editAndWait(doc, {{"title", "Two"}}, "Rename"), "");
    ASSERT_EQ(editAndWait(doc, {{"title", "Three"}}, "Retitle"), "");
    QStringList walk;
    walk << name(doc.current());
    doc.undo();
    walk << name(doc.current());
    doc.undo();
    walk << name(doc.current());
    doc.redo();
    walk << name(doc.current());
    // Two undos step from v3 back to v1 and one redo goes forward to v2. The step still ahead is
    // the one that led from v2 to v3, labelled "Retitle".
    EXPECT_EQ(walk.join(' '), "v3.pdf v2.pdf v1.pdf v2.pdf");
    EXPECT_EQ(doc.undoStack()->redoText(), "Retitle");
    // It stood at 4 after the first redo; two edits, two undos and one redo add five.
    EXPECT_EQ(doc.generation(), 9);
    // A new change after undo takes a fresh number and drops the redo step.
    ASSERT_EQ(editAndWait(doc, {{"title", "Four"}}), "");
    // The current file was v2, yet the new one is v4 and not v3. Numbers are not handed out twice,
    // so the dropped v3.pdf is not overwritten.
    EXPECT_EQ(name(doc.current()), "v4.pdf");
    EXPECT_FALSE(doc.undoStack()->canRedo());
    // Dropping the redo step does not delete its file: v3.pdf is still in the work directory with
    // the others.
    for (int v = 0; v <= 4; ++v) EXPECT_TRUE(QFileInfo::exists(doc.workDir() + QString("/v%1.pdf").arg(v))) << v;
}

TEST_F(DocumentTest, SecondChangeWhileBusyFailsWithBusyAndSendsNothing) {
    PDFEditorDocument doc;
    doc.read(report);
    std::vector<std::pair<bool, QString>> busyCalls;
    doc.onBusy = [&](bool b, const QString& label) { busyCalls.push_back({b, label}); };
    bool firstDone = false;
    // edit() returns before the engine answers, so this change is still in flight for the calls
    // that follow.
    doc.edit(wire::cmd::docSetMetadata, {{"metadata", {{"title", "First"}}}}, "Document Properties",
             [&](const Json&) { firstDone = true; });
    EXPECT_TRUE(doc.busy());
    EXPECT_FALSE(doc.canSaveOrRevert());
    std::optional<EngineFailure> second, third;
    doc.edit(wire::cmd::docSetMetadata, {{"metadata", {{"title", "Second"}}}}, "Document Properties", {},
             OnFailure([&](const EngineFailure& f) { second = f; }));
    // produce() writes to a path the caller names and makes no version, but it shares the busy
    // rule with edit().
    doc.produce(
        wire::cmd::securityRemove, {{"dst", dir.filePath("copy.pdf").toStdString()}}, "Remove", [](const Json&) {},
        OnFailure([&](const EngineFailure& f) { third = f; }));
    // Checked without waiting: a refusal reaches the failure handler before edit() or produce()
    // returns.
    ASSERT_TRUE(second && third);
    EXPECT_EQ(second->code, "busy");
    EXPECT_EQ(second->message, "Busy");
    EXPECT_EQ(third->code, "busy");
    // The 1 belongs to the first edit, which takes its number when it is sent and not when it
    // succeeds.
    EXPECT_EQ(doc.counter(), 1) << "the refused edit took a version number";
    EXPECT_FALSE(doc.undo()) << "undo ran while a change was in flight";
    // Queries are never refused.
    bool answered = false;
    doc.query(wire::cmd::docInfo, Json::object(), [&](const EngineResult& r) { answered = r.ok(); });
    ASSERT_TRUE(edtest::waitUntil([&] { return firstDone && answered; }, 30000));
    EXPECT_FALSE(doc.busy());
    // One call for the start and one for the end of the first edit. Neither the refused requests
    // nor the query adds to them.
    ASSERT_EQ(busyCalls.size(), 2u);
    EXPECT_EQ(busyCalls[0], (std::pair<bool, QString>{true, "Document Properties"}));
    EXPECT_EQ(busyCalls[1], (std::pair<bool, QString>{false, ""}));
    EXPECT_EQ(pdfTitle(doc.current()), "First");
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("copy.pdf")));
    // A "busy" refusal goes to the caller's handler and raises no alert.
    EXPECT_TRUE(alerts.shown.empty());
}

TEST_F(DocumentTest, EngineFailureShowsTheLabelledAlertUnlessQuiet) {
    PDFEditorDocument doc;
    doc.read(report);
    std::vector<QString> order;
    bool finished = false;
    // A number where the title should be text makes the real engine refuse the request.
    doc.edit(wire::cmd::docSetMetadata, {{"metadata", {{"title", 5}}}}, "Document Properties", {},
             OnFailure([&](const EngineFailure&) {
                 order.push_back("failed");
                 // The caller's handler runs first, so the alert list must still be empty here;
                 // the alert is counted after the wait.
                 EXPECT_TRUE(alerts.shown.empty()) << "the alert came before the failure action";
                 finished = true;
             }));
    ASSERT_TRUE(edtest::waitUntil([&] { return finished; }, 30000));
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].title, "Document Properties failed");
    EXPECT_FALSE(alerts.shown[0].message.isEmpty());
    EXPECT_EQ(name(doc.current()), "v0.pdf");
    EXPECT_FALSE(doc.undoStack()->canUndo());

    finished = false;
    // FailureAlert::none keeps the alert back while the failure handler still runs. The count
    // below stays at the 1 left by the first half.
    doc.edit(wire::cmd::docSetMetadata, {{"metadata", {{"title", 5}}}}, "Quiet", {},
             OnFailure([&](const EngineFailure&) { finished = true; }), PDFEditorDocument::FailureAlert::none);
    ASSERT_TRUE(edtest::waitUntil([&] { return finished; }, 30000));
    EXPECT_EQ(alerts.shown.size(), 1u);
}

// On a stand-in engine: replies the real engine never gives still leave the document as it was.
TEST_F(DocumentTest, AnEngineThatDiesOrWritesNothingLeavesTheVersionAsItWas) {
    // Declared before the document, so it is destroyed after it.
    Engine fake({QStringLiteral(ORVIK_FAKE_ENGINE_PATH), {}});
    PDFEditorDocument doc(fake);
    doc.read(report);
    struct Case {
        wire::Command cmd;  // what the stand-in does: ends without answering, or answers without writing dst
        const char* code;
        const char* message;
    };
    const Case cases[] = {
        {{"exit", wire::Lane::Work}, "crash", "The PDF engine stopped unexpectedly. Try again."},
        {{"echo", wire::Lane::Work}, "open", "The changed document could not be opened."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cmd.name.data());
        // Cleared on each round, so that the count of 1 below belongs to this case alone.
        alerts.shown.clear();
        std::optional<EngineFailure> failure;
        bool done = false;
        doc.edit(
            c.cmd, Json::object(), "Crop Pages", [&](const Json&) { done = true; },
            OnFailure([&](const EngineFailure& f) { failure = f; }));
        ASSERT_TRUE(edtest::waitUntil([&] { return failure.has_value(); }, 30000));
        // An answer from the engine is not enough for success: in the "echo" case the success
        // callback must stay silent because the new version could not be opened.
        EXPECT_FALSE(done);
        EXPECT_EQ(failure->code, c.code);
        EXPECT_FALSE(doc.busy());
        EXPECT_EQ(name(doc.current()), "v0.pdf");
        EXPECT_FALSE(doc.undoStack()->canUndo());
        ASSERT_EQ(alerts.shown.size(), 1u);
        EXPECT_EQ(alerts.shown[0].title, "Crop Pages failed");
        EXPECT_EQ(alerts.shown[0].message, c.message);
    }
}

TEST_F(DocumentTest, PathKeysReplaceTheCallersOwn) {
    PDFEditorDocument doc;
    doc.read(report);
    const QString decoy = dir.filePath("decoy.pdf");
    bool ok = false, finished = false;
    // The edit can succeed only if the src given here, which does not exist, was replaced by the
    // current version. The absent decoy shows the same for dst.
    doc.edit(
        wire::cmd::docSetMetadata,
        {{"metadata", {{"title", "Mine"}}}, {"src", "/nonexistent.pdf"}, {"dst", decoy.toStdString()}},
        "Document Properties", [&](const Json&) { ok = finished = true; },
        OnFailure([&](const EngineFailure&) { finished = true; }));
    ASSERT_TRUE(edtest::waitUntil([&] { return finished; }, 30000));
    EXPECT_TRUE(ok);
    EXPECT_FALSE(QFileInfo::exists(decoy));
    EXPECT_EQ(name(doc.current()), "v1.pdf");
}

TEST_F(DocumentTest, SaveWritesThroughTheEngineAndTheSavedFileReopens) {
    PDFEditorDocument doc;
    doc.read(report);
    ASSERT_EQ(editAndWait(doc, {{"title", "Saved Title"}}), "");
    const QString out = dir.filePath("saved.pdf");
    std::vector<std::pair<bool, QString>> busy;
    // Set after the edit has finished, so the list holds the busy calls of the save alone.
    doc.onBusy = [&](bool b, const QString& label) { busy.emplace_back(b, label); };
    EXPECT_EQ(saveAndWait(doc, out), "");
    EXPECT_EQ(pdfTitle(out), "Saved Title");
    // The document is busy while it saves, as for a change.
    EXPECT_EQ(busy, (std::vector<std::pair<bool, QString>>{{true, "Saving"}, {false, ""}}));
    EXPECT_FALSE(doc.busy());
    EXPECT_FALSE(doc.saving());
    // Apart from a form sync, saving changes neither the version nor the undo steps.
    EXPECT_EQ(name(doc.current()), "v1.pdf");
    EXPECT_EQ(doc.undoStack()->count(), 1);
    // write() is told a path and nothing more; marking the document as saved is a separate call,
    // made here by the test.
    doc.markSaved();
    EXPECT_FALSE(doc.isModified());

    PDFEditorDocument reopened;
    reopened.read(out);
    EXPECT_EQ(reopened.pageCount(), 2);
    // Saving over the file the document came from works too.
    EXPECT_EQ(saveAndWait(doc, report), "");
    EXPECT_EQ(pdfTitle(report), "Saved Title");
}

TEST_F(DocumentTest, FailedSaveLeavesTheExistingFileWhole) {
    PDFEditorDocument doc;
    doc.read(report);
    // A folder path as the destination: the engine refuses to write there ("io"), and no plain
    // copy is tried over a destination that cannot be written.
    const QString target = dir.filePath("folder.pdf");
    ASSERT_TRUE(QDir().mkpath(target + "/inner"));
    EXPECT_EQ(saveAndWait(doc, target), "io");
    // The folder and what it holds must survive: a failed save may not clear the destination out
    // of its way.
    EXPECT_TRUE(QFileInfo(target + "/inner").isDir());
}

TEST_F(DocumentTest, RevertReadsIntoANewVersionAndClearsUndo) {
    PDFEditorDocument doc;
    doc.read(report);
    ASSERT_EQ(editAndWait(doc, {{"title", "Changed"}}), "");
    // Reverting is a second read() of the same file. It takes the next number, v2, and does not go
    // back to v0.
    doc.read(report);
    EXPECT_EQ(name(doc.current()), "v2.pdf");
    EXPECT_FALSE(doc.undoStack()->canUndo());
    EXPECT_FALSE(doc.isModified());
    EXPECT_EQ(pdfTitle(doc.current()), pdfTitle(report));
    // The edited version stays on disk as v1.pdf although no undo step leads to it any more.
    EXPECT_EQ(pdfTitle(doc.workDir() + "/v1.pdf"), "Changed");
}

TEST_F(DocumentTest, AdoptedUntitledDocumentIsEditedAndNameless) {
    PDFEditorDocument doc;
    // An adopted file has a display name but no path of its own, and it counts as modified from
    // the start, before any edit, until it is marked as saved.
    doc.adoptUntitled(report, "Combined");
    EXPECT_TRUE(doc.filePath().isEmpty());
    EXPECT_EQ(doc.displayName(), "Combined");
    EXPECT_TRUE(doc.isModified());
    doc.markSaved();
    EXPECT_FALSE(doc.isModified());
}

TEST_F(DocumentTest, EditCompletionAfterCloseIsIgnoredAndProduceStillReports) {
    bool editCalled = false, produceDone = false, produceFailed = false;
    const QString out = dir.filePath("unprotected.pdf");
    {
        auto doc = std::make_unique<PDFEditorDocument>();
        doc->read(report);
        // The document is destroyed at the end of this block with the edit still running. Both
        // callbacks set the same flag, so a late call of either kind would show.
        doc->edit(
            wire::cmd::docSetMetadata, {{"metadata", {{"title", "x"}}}}, "Document Properties",
            [&](const Json&) { editCalled = true; }, OnFailure([&](const EngineFailure&) { editCalled = true; }));
    }
    // Gives a late answer time to arrive; checking at once would prove nothing.
    edtest::spin(300);
    EXPECT_FALSE(editCalled);
    {
        auto doc = std::make_unique<PDFEditorDocument>();
        doc->read(report);
        // The result of produce() is a file for the caller and not a version of the document, so
        // the caller is told the outcome even after the document has closed.
        doc->produce(
            wire::cmd::securityRemove, {{"dst", out.toStdString()}}, "Remove Password & Restrictions",
            [&](const Json&) { produceDone = true; }, OnFailure([&](const EngineFailure&) { produceFailed = true; }));
    }
    // The closed document's files are gone, so the engine may fail; either way the caller hears.
    ASSERT_TRUE(edtest::waitUntil([&] { return produceDone || produceFailed; }, 30000));
    if (produceFailed) {
        ASSERT_EQ(alerts.shown.size(), 1u);
        EXPECT_EQ(alerts.shown[0].title, "Remove Password & Restrictions failed");
    }
}

TEST_F(DocumentTest, QueryWithoutAFileSendsNothing) {
    PDFEditorDocument doc;
    bool called = false;
    // With no file open a query is dropped without a callback, whereas the edit below is refused
    // at once with "busy", so its handler does hear.
    doc.query(wire::cmd::docInfo, Json::object(), [&](const EngineResult&) { called = true; });
    edtest::spin(100);
    EXPECT_FALSE(called);
    std::optional<EngineFailure> f;
    doc.edit(wire::cmd::docSetMetadata, Json::object(), "x", {}, OnFailure([&](const EngineFailure& e) { f = e; }));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->code, "busy");
}

namespace {

// Finds a field on the first page by name. The result is -1 when there is none; the tests pass it
// straight on and assert that setting the value worked.
int widgetIndex(PdfDoc& pdf, const std::string& name) {
    for (const auto& w : pdf.widgets(0)) {
        if (w.name == name) return w.index;
    }
    return -1;
}

}  // namespace

TEST_F(DocumentTest, UntypedFormsSendNothingAndTakeNoVersionNumber) {
    PDFEditorDocument doc;
    readForm(doc);
    // The snapshot holds values as text: a check box reads "false" or "true", and the locked field
    // is listed with the rest.
    EXPECT_EQ(doc.formSnapshot().at("name"), "");
    EXPECT_EQ(doc.formSnapshot().at("agree"), "false");
    EXPECT_EQ(doc.formSnapshot().at("fixed"), "locked");
    // With nothing typed, the sync must not use up a number. If it did, the edit below would write
    // v2 and not v1.
    doc.syncForms();
    EXPECT_EQ(doc.counter(), 0);
    EXPECT_EQ(doc.generation(), 1);
    ASSERT_EQ(editAndWait(doc, {{"title", "Form"}}), "");
    EXPECT_EQ(name(doc.current()), "v1.pdf");
    EXPECT_EQ(doc.undoStack()->count(), 1);
}

TEST_F(DocumentTest, TypedValuesGoFirstUnderTheirOwnVersionNumber) {
    PDFEditorDocument doc;
    readForm(doc);
    // Values are typed into the open PDF itself, as the page view would do it. The document learns
    // of them only when the next edit or save collects them.
    auto pdf = doc.pdf();
    ASSERT_TRUE(pdf->setText(0, widgetIndex(*pdf, "name"), "Ann"));
    ASSERT_TRUE(pdf->setOn(0, widgetIndex(*pdf, "agree"), true));
    ASSERT_EQ(editAndWait(doc, {{"title", "Filled"}}, "Document Properties"), "");
    // The values took v1 (used even when the engine refused them); the edit wrote v2.
    EXPECT_EQ(name(doc.current()), "v2.pdf");
    // Whether v1.pdf exists tells which way the engine went, and the two branches check the
    // matching undo history.
    if (QFileInfo::exists(doc.workDir() + "/v1.pdf")) {
        auto v1 = PdfDoc::open(doc.workDir() + "/v1.pdf");
        ASSERT_EQ(v1.status, PdfDoc::OpenStatus::Ok);
        auto values = v1.doc->widgetValues();
        EXPECT_EQ(values["name"], "Ann");
        EXPECT_EQ(values["agree"], "true");
        ASSERT_EQ(doc.undoStack()->count(), 2);
        EXPECT_EQ(doc.undoStack()->text(0), "Fill Form");
        EXPECT_EQ(doc.undoStack()->text(1), "Document Properties");
        doc.undo();
        doc.undo();
        EXPECT_EQ(name(doc.current()), "v0.pdf");
    } else {
        // The engine refused the values: nothing else changed, and they go again next time.
        EXPECT_EQ(doc.undoStack()->count(), 1);
    }
}

TEST_F(DocumentTest, TypedValuesAreAnUnsavedChangeUntilASavePushesThem) {
    PDFEditorDocument doc;
    readForm(doc);
    auto pdf = doc.pdf();
    const int field = widgetIndex(*pdf, "name");
    EXPECT_FALSE(doc.isModified());
    ASSERT_TRUE(pdf->setText(0, field, "Ann"));
    EXPECT_TRUE(doc.isModified());
    // The unsaved state follows from comparing the values with the file's, not from a flag set on
    // typing, so restoring the old text makes the document unmodified again.
    ASSERT_TRUE(pdf->setText(0, field, ""));  // typed back to what the file holds
    EXPECT_FALSE(doc.isModified());
    ASSERT_TRUE(pdf->setText(0, field, "Ann"));

    EXPECT_EQ(saveAndWait(doc, dir.filePath("filled.pdf")), "");
    // The save pushed the value as a version of its own, then wrote that version.
    EXPECT_EQ(name(doc.current()), "v1.pdf");
    ASSERT_EQ(doc.undoStack()->count(), 1);
    EXPECT_EQ(doc.undoStack()->text(0), "Fill Form");
    doc.markSaved();
    EXPECT_FALSE(doc.isModified());
    auto saved = PdfDoc::open(dir.filePath("filled.pdf"));
    ASSERT_EQ(saved.status, PdfDoc::OpenStatus::Ok);
    EXPECT_EQ(saved.doc->widgetValues()["name"], "Ann");
}

TEST_F(DocumentTest, ASaveIsRefusedWhileAChangeRuns) {
    PDFEditorDocument doc;
    doc.read(report);
    bool done = false;
    doc.edit(wire::cmd::docSetMetadata, {{"metadata", {{"title", "Busy"}}}}, "Document Properties",
             [&](const Json&) { done = true; });
    // The edit above is still unanswered, so the save is turned away with "busy" and creates no
    // file.
    EXPECT_EQ(saveAndWait(doc, dir.filePath("never.pdf")), "busy");
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("never.pdf")));
    // The edit's callback writes to done, so the test stays until it has run.
    ASSERT_TRUE(edtest::waitUntil([&] { return done; }, 30000));
}

TEST_F(DocumentTest, StopDuringAnEditFailsQuietlyAndClearsBusy) {
    PDFEditorDocument doc;
    doc.read(report);
    std::vector<bool> busy;
    doc.onBusy = [&](bool b, const QString&) { busy.push_back(b); };
    std::optional<EngineFailure> failure;
    bool done = false;
    // The engine is held still, so the request is certainly unanswered when the user stops it.
    Engine::shared().start();
    const pid_t engine = Engine::shared().currentPid();
    ASSERT_GT(engine, 0);
    ::kill(engine, SIGSTOP);
    doc.edit(
        wire::cmd::docSetMetadata, {{"metadata", {{"title", "Never"}}}}, "Document Properties",
        [&](const Json&) { done = true; }, OnFailure([&](const EngineFailure& f) { failure = f; }));
    Engine::shared().stopCurrentJob();
    // Ends on either outcome, so that an edit that got through is reported by the next line and
    // not by a timeout.
    ASSERT_TRUE(edtest::waitUntil([&] { return failure || done; }, 30000));
    ASSERT_TRUE(failure) << "the edit finished before the stop";
    EXPECT_EQ(failure->code, "stopped");
    // A stop is the user's own wish, so the failure reaches the handler as "stopped" without an
    // alert.
    EXPECT_TRUE(alerts.shown.empty());
    EXPECT_FALSE(doc.busy());
    EXPECT_EQ(busy, (std::vector<bool>{true, false}));
    EXPECT_EQ(name(doc.current()), "v0.pdf");
    // The next request starts a new engine.
    EXPECT_EQ(editAndWait(doc, {{"title", "After"}}), "");
    // The stopped edit had already taken number 1, and it is not given out again.
    EXPECT_EQ(name(doc.current()), "v2.pdf");
}
