// The whole-document commands of the window through its action table, with the real engine: the
// Document Properties sheet, removing every link one page at a time, removing comments, removing a
// password, flattening comments and the form, inserting pages after the page shown, the crop tool,
// and the counts of the messages.
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>

#include "fixtures/encrypted_fixtures.h"
#include "fixtures/page_fixtures.h"
#include "fixtures/pdf_builder.h"
#include "model/inspector.h"
#include "window/properties_sheet.h"
#include "window_commands.h"

using namespace orvik;

namespace {

class DocumentCommandsTest : public edtest::CommandWindowTest {
protected:
    // Clicks the first button whose caption equals the text exactly. A missing button is recorded
    // as a failure but does not end the test, so the checks after it still run.
    void clickButton(QDialog* d, const char* text) {
        for (QPushButton* b : d->findChildren<QPushButton*>()) {
            if (b->text() == QString::fromUtf8(text)) return b->click();
        }
        ADD_FAILURE() << "no button " << text;
    }
    // Reads the saved file with the pdfinfo command-line tool and not with the engine under test,
    // so the tool has to be installed. The path is quoted because it may contain spaces.
    std::string pdfinfo(const std::string& file) {
        return fixtures::runCommand("pdfinfo " + fixtures::shellQuote(file));
    }
};

TEST_F(DocumentCommandsTest, ThePropertiesTextNamesPagesSizeFirstPageAndMaker) {
    const Json meta = {{"creator", "Writer"}, {"producer", "Orvik"}};
    // The replies are written by hand and go straight into the text function, so odd shapes can be
    // tried that a real document would not produce.
    struct Case {
        const char* name;
        Json reply;
        // The size is that of the first page, rounded to whole points: 595.3 by 841.9 becomes 595
        // × 842, and the second page of 10 by 10 plays no part. Pages that are not objects count
        // as none, and the size is then left out. Missing metadata leaves two spaces after
        // "Created with:", one from the label and one between the two empty names.
        QString text;
    } cases[] = {
        {"one page",
         {{"pages", {{{"w", 612}, {"h", 792}}}}, {"bytes", 512}, {"metadata", meta}},
         "1 page · 512 bytes · 612 × 792 pt\nCreated with: Writer Orvik"},
        {"two pages, odd size",
         {{"pages", {{{"w", 595.3}, {"h", 841.9}}, {{"w", 10}, {"h", 10}}}}, {"bytes", 12345}, {"metadata", meta}},
         "2 pages · 12 KB · 595 × 842 pt\nCreated with: Writer Orvik"},
        {"no pages", {{"bytes", 0}, {"metadata", meta}}, "0 pages · Zero KB\nCreated with: Writer Orvik"},
        {"pages not objects, no metadata",
         {{"pages", {1, 2}}, {"metadata", "x"}},
         "0 pages · Zero KB\nCreated with:  "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PropertiesSheet::informativeText(c.reply), c.text);
    }
}

TEST_F(DocumentCommandsTest, ThePropertiesSheetShowsTheDocumentAndSavesAllFourFields) {
    fixtures::writeTextPdf(path("doc.pdf"), 2);
    open(path("doc.pdf"));
    ASSERT_TRUE(run("showProperties:"));
    QDialog* s = sheet("propertiesSheet");
    ASSERT_TRUE(s);
    // Window-modal: the sheet blocks its own document window and leaves other windows usable.
    EXPECT_EQ(s->windowModality(), Qt::WindowModal);
    const QString info = s->findChild<QLabel*>("propertiesInfo")->text();
    EXPECT_TRUE(info.startsWith("2 pages · ")) << info.toStdString();
    EXPECT_TRUE(info.contains(" · 612 × 792 pt\nCreated with: ")) << info.toStdString();
    // Title and author come from the fixture file. It sets no subject, so that field must be empty
    // and not show a placeholder.
    EXPECT_EQ(s->findChild<QLineEdit*>("title")->text(), "Fixture");
    EXPECT_EQ(s->findChild<QLineEdit*>("author")->text(), "Orvik Tests");
    EXPECT_EQ(s->findChild<QLineEdit*>("subject")->text(), "");

    // Cancel sends nothing.
    clickButton(s, "Cancel");
    settle();
    // Pressing Cancel must not even leave an edit without changes on the undo stack.
    EXPECT_EQ(doc->undoStack()->count(), 0);

    ASSERT_TRUE(run("showProperties:"));
    edtest::spin(50);
    // The cancelled sheet may still exist as a hidden child under the same object name, so a plain
    // lookup by name could return the old one. The pointer is reset and the loop accepts only a
    // visible sheet.
    s = nullptr;
    ASSERT_TRUE(edtest::waitUntil([&] {
        for (QDialog* d : window->findChildren<QDialog*>("propertiesSheet")) {
            if (d->isVisible()) s = d;
        }
        return s != nullptr;
    }));
    s->findChild<QLineEdit*>("title")->setText("Quarterly Report");
    // The spaces are typed on purpose: the value must be saved as it stands, without trimming.
    s->findChild<QLineEdit*>("keywords")->setText("  spaced  ");
    clickButton(s, "Save");
    ASSERT_TRUE(waitForSteps(1));
    // Two fields were changed, yet there is one step, so a single undo takes back the whole sheet.
    EXPECT_EQ(undoLabels(), std::vector<QString>{"Document Properties"});
    const std::string facts = pdfinfo(current());
    EXPECT_NE(facts.find("Title:           Quarterly Report"), std::string::npos) << facts;
    // The author was not touched. Saving must write the old value back and not empty it.
    EXPECT_NE(facts.find("Author:          Orvik Tests"), std::string::npos) << facts;
    // pdfinfo starts its values in a fixed column, which takes 8 spaces after "Keywords:". The
    // expected text has 10 there, the other two being the typed ones, and the two at the end are
    // kept as well.
    EXPECT_NE(facts.find("Keywords:          spaced  "), std::string::npos) << facts;
}

// A web address on pages 0, 1 and 3: detecting links reports how many, and removing them all asks
// once and then sends one edit per page, in page order, each its own undo step.
TEST_F(DocumentCommandsTest, RemovingEveryLinkSendsOneEditPerPageInTurn) {
    // The third page has no address, so it must receive no link now and no removal edit later.
    fixtures::PdfBuilder b;
    for (const char* text :
         {"see https://example.org/a", "and https://example.org/b", "nothing here", "mail https://example.org/c"})
        b.addPage({.cropBox = std::nullopt, .content = fixtures::textContent({text})});
    b.save(path("links.pdf"));
    open(path("links.pdf"));

    ASSERT_TRUE(run("detectLinks:"));
    // Detection is one step for the whole document, unlike the removal below.
    ASSERT_TRUE(waitForSteps(1));
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].title, "Web links");
    EXPECT_EQ(alerts.shown[0].message, "3 links were added.");
    const auto detected = fixtures::readFacts(current()).annots;
    // An ASSERT, since the pages are indexed next.
    ASSERT_EQ(detected.size(), 4u);
    EXPECT_EQ(detected[2].size(), 0u);

    // Cancelled: nothing is sent.
    alerts.shown.clear();
    // The answer is laid out before the command runs, because the question is answered as soon as
    // it is asked.
    alerts.confirmAnswers = {false};
    ASSERT_TRUE(run("removeAllLinks:"));
    edtest::waitUntil([&] { return !alerts.shown.empty(); });
    settle();
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].title, "Remove all 3 links?");
    EXPECT_EQ(alerts.shown[0].message, "Their text stays; only the links go.");
    // The one step is still the detection.
    EXPECT_EQ(doc->undoStack()->count(), 1);

    alerts.confirmAnswers = {true};
    ASSERT_TRUE(run("removeAllLinks:"));
    // Four steps are the detection plus one removal each for pages 0, 1 and 3. Page 2 has no links
    // and costs no step.
    ASSERT_TRUE(waitForSteps(4));
    EXPECT_EQ(undoLabels(), (std::vector<QString>{"Detect Links", "Remove Links", "Remove Links", "Remove Links"}));
    for (const auto& page : fixtures::readFacts(current()).annots) EXPECT_TRUE(page.empty());
    // Only the annotation goes; the address stays readable as text on the page.
    EXPECT_EQ(fixtures::pageTexts(current())[0], "see https://example.org/a");
    // Undo takes back one page at a time.
    ASSERT_TRUE(doc->undo());
    settle();
    const auto oneBack = fixtures::readFacts(current()).annots;
    // The link that returns is on page 3, which shows that its removal was sent last and so that
    // the pages were worked through in order.
    EXPECT_EQ(oneBack[3].size(), 1u);
    EXPECT_EQ(oneBack[0].size() + oneBack[1].size(), 0u);

    // A document without links: nothing asked, nothing sent.
    fixtures::writeTextPdf(path("plain.pdf"), 2);
    open(path("plain.pdf"));
    alerts.shown.clear();
    ASSERT_TRUE(run("removeAllLinks:"));
    // There is no event to wait for when nothing should happen, so a fixed time is allowed in
    // which a wrong question would appear.
    edtest::spin(300);
    settle();
    EXPECT_TRUE(alerts.shown.empty());
    EXPECT_EQ(doc->undoStack()->count(), 0);
}

TEST_F(DocumentCommandsTest, RemovingAllCommentsAsksAndKeepsLinksAndFields) {
    fixtures::writeOutlinedPdf(path("outlined.pdf"));
    // The file's links and fields before any command, as the measure for both rounds.
    const auto before = fixtures::readFacts(path("outlined.pdf"));
    for (bool answer : {false, true}) {
        SCOPED_TRACE(answer);
        // Opened anew for each answer, so the second round starts with an empty undo stack.
        open(path("outlined.pdf"));
        alerts.shown.clear();
        alerts.confirmAnswers = {answer};
        ASSERT_TRUE(run("removeAllComments:"));
        // Only a yes leads to a step; after a no there would be nothing for this wait to find.
        if (answer) {
            ASSERT_TRUE(waitForSteps(1));
        }
        settle();
        ASSERT_FALSE(alerts.shown.empty());
        EXPECT_EQ(alerts.shown[0].title, "Remove all comments?");
        EXPECT_EQ(alerts.shown[0].message,
                  "Notes, highlights, drawings, stamps and attachments are removed. Form fields and links stay.");
        const auto after = fixtures::readFacts(current());
        EXPECT_EQ(after.links, before.links);
        EXPECT_EQ(after.fields, before.fields);
        int comments = 0;
        for (const auto& page : after.annots) {
            // Counts the comment types by name. Links and form fields are left out here, as they
            // are compared on their own above.
            for (const std::string& t : page) comments += (t == "Text" || t == "Square" || t == "Popup");
        }
        // Holds in both directions: after a no the comments must still be there, which also shows
        // that the fixture has some to remove.
        EXPECT_EQ(comments > 0, !answer);
        EXPECT_EQ(undoLabels(), answer ? std::vector<QString>{"Remove Comments"} : std::vector<QString>{});
    }
}

// Flattening asks first; on yes the comments (or the fields) go into the pages' content in one
// step and the rest of the document stays as it was.
TEST_F(DocumentCommandsTest, FlatteningCommentsOrTheFormAsksThenLeavesTheOthersAlone) {
    fixtures::writeOutlinedPdf(path("outlined.pdf"));
    const auto before = fixtures::readFacts(path("outlined.pdf"));
    auto comments = [](const fixtures::PdfFacts& facts) {
        int n = 0;
        for (const auto& page : facts.annots) {
            for (const std::string& t : page) n += (t == "Text" || t == "Square" || t == "Popup");
        }
        return n;
    };
    // Guards the cases below: if the fixture had no comments or no fields, the checks that they
    // are gone would pass without any flattening.
    ASSERT_GT(comments(before), 0);
    ASSERT_FALSE(before.fields.empty());
    struct Case {
        const char* command;
        const char* question;
        const char* message;
        const char* label;
        bool comments;  // what goes: the comments, or else the fields
    } cases[] = {
        {"flattenComments:", "Flatten all comments?",
         "They become part of the pages and can no longer be edited or removed.", "Flatten Comments", true},
        {"flattenForm:", "Flatten the form?",
         "The fields become part of the page with what is typed in them, and can no longer be filled in.",
         "Flatten Form", false},
    };
    // Each command is tried with no and with yes on a freshly opened file, four rounds in all.
    for (const Case& c : cases) {
        for (bool answer : {false, true}) {
            SCOPED_TRACE(std::string(c.command) + (answer ? " yes" : " no"));
            open(path("outlined.pdf"));
            alerts.shown.clear();
            alerts.confirmAnswers = {answer};
            ASSERT_TRUE(run(c.command));
            if (answer) {
                ASSERT_TRUE(waitForSteps(1));
            }
            settle();
            // Exactly one message: the question, with no report after it.
            ASSERT_EQ(alerts.shown.size(), 1u);
            EXPECT_EQ(alerts.shown[0].title, c.question);
            EXPECT_EQ(alerts.shown[0].message, c.message);
            EXPECT_EQ(undoLabels(), answer ? std::vector<QString>{c.label} : std::vector<QString>{});
            const auto after = fixtures::readFacts(current());
            EXPECT_EQ(after.pages, before.pages);
            EXPECT_EQ(after.links, before.links);
            // The comments drop to none only after a yes to flattening comments. In the three
            // other rounds, including a yes to flattening the form, their number stays the same.
            EXPECT_EQ(comments(after), answer && c.comments ? 0 : comments(before));
            // The mirror of the line above: the fields are gone only after a yes to flattening the
            // form.
            EXPECT_EQ(after.fields.empty(), answer && !c.comments);
        }
    }
}

TEST_F(DocumentCommandsTest, RemovingSecurityWritesAnOpenCopyOrSaysThereIsNothingToRemove) {
    // Unprotected: only the message.
    fixtures::writeTextPdf(path("plain.pdf"), 1);
    open(path("plain.pdf"));
    ASSERT_TRUE(run("removeSecurity:"));
    edtest::waitUntil([&] { return !alerts.shown.empty(); });
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].title, "Remove Password & Restrictions");
    EXPECT_EQ(alerts.shown[0].message, "This PDF has no password or restrictions to remove.");
    // With nothing to remove, the user must not be asked where to save.
    EXPECT_TRUE(panels.saveAsked.empty());

    // Restricted: the note lists what goes; the copy opens freely; the document is unchanged.
    for (const auto& f : fixtures::lockedFixtures()) {
        // Picks a fixture that opens without a password and has at least two restrictions, so that
        // the message has to join several names with commas.
        if (!f.userPassword.empty() || f.restrictions.size() < 2) continue;
        SCOPED_TRACE(f.name);
        const std::string file = path("Locked report.pdf");
        fixtures::writeLockedPdf(f, file);
        open(file);
        const QString out = dir.filePath("open copy.pdf");
        // The reply to the save panel: the path for the copy, with the checkbox unticked.
        panels.saves = {WindowPanels::SaveChoice{out, false}};
        panels.revealed.clear();
        ASSERT_TRUE(run("removeSecurity:"));
        // The copy being revealed is taken as the sign that it is finished, so the file is read
        // only after this. The long limit leaves the engine time to write it.
        ASSERT_TRUE(edtest::waitUntil([&] { return !panels.revealed.empty(); }, 60000));
        ASSERT_EQ(panels.saveAsked.size(), 1u);
        const auto& asked = panels.saveAsked[0];
        EXPECT_EQ(asked.proposedName, "Locked report (unlocked).pdf");
        // Compared as QDir and not as text, so a different spelling of the same folder does not
        // fail.
        EXPECT_EQ(QDir(asked.folder), QDir(dir.path()));
        QStringList restrictions;
        for (const auto& r : f.restrictions) restrictions << QString::fromStdString(r);
        EXPECT_EQ(asked.message,
                  "The copy can be printed, copied and edited freely.\n\nRemoved: " + restrictions.join(", ") + ".");
        EXPECT_EQ(panels.revealed, std::vector<QStringList>{{out}});
        // The measure is the plain file from above, which was never protected: the copy must
        // report the same as that one.
        EXPECT_EQ(fixtures::encryptionOf(out.toStdString()), fixtures::encryptionOf(path("plain.pdf")));
        // The work goes into a separate file, so the open document gets no undo step.
        EXPECT_EQ(doc->undoStack()->count(), 0);
        // One matching fixture is enough; the counts above also assume a single save question.
        break;
    }
}

TEST_F(DocumentCommandsTest, InsertingFromFileGoesBehindThePageShown) {
    fixtures::writeTextPdf(path("doc.pdf"), 5);
    fixtures::PdfBuilder b;
    b.addPage({.cropBox = std::nullopt, .content = fixtures::textContent({"Inserted"})});
    b.save(path("one.pdf"));
    open(path("doc.pdf"));
    window->resize(1000, 700);
    // The window is never shown here, so the layout is forced by hand before jumping to a page.
    window->pdfView()->layoutDocumentView();
    window->pdfView()->goToPage(2);
    // The insert position is derived from this page, so the test stops if the jump did not take
    // effect.
    ASSERT_EQ(window->currentPageIndex(), 2);
    // The outer list holds one answer per question, the inner one the files chosen in it.
    panels.opens = {{QString::fromStdString(path("one.pdf"))}};
    ASSERT_TRUE(run("insertFromFile:"));
    ASSERT_TRUE(waitForSteps(1));
    const auto texts = fixtures::pageTexts(current());
    ASSERT_EQ(texts.size(), 6u);
    // Page index 2 is shown, so the new page becomes index 3, and the five old pages make six with
    // it.
    EXPECT_EQ(texts[3], "Inserted");
    // The inserted page is selected, once and by its new index, so the user sees what arrived.
    EXPECT_EQ(selected, std::vector<std::vector<int>>{{3}});
}

TEST_F(DocumentCommandsTest, CropPagesArmsTheCropToolInViewModeWithItsHint) {
    fixtures::writeTextPdf(path("doc.pdf"), 1);
    open(path("doc.pdf"));
    // Starts in the Pages mode, so the check for the View mode below proves that the command
    // switches it.
    window->setMode(Mode::pages);
    ASSERT_TRUE(run("startCropAction:"));
    EXPECT_EQ(window->inspector()->mode(), Mode::view);
    EXPECT_EQ(window->inspector()->tool(), Tool::crop);
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].title, "Crop pages");
    EXPECT_EQ(alerts.shown[0].message,
              "Drag over a page to mark the area to keep. You can then apply it to this page, all pages, or a range - "
              "or trim white margins automatically.");
}

// After a rectangle is drawn: the sheet picks the pages; the crop goes out with the rectangle's
// corners in order, or with automatic trimming instead, never both; the window returns to the
// select tool in the Pages mode at once. Ranges outside the document are refused.
TEST_F(DocumentCommandsTest, ConfirmingACropSendsThePagesChosenInTheSheet) {
    fixtures::writeTextPdf(path("doc.pdf"), 4);
    // Negative width and height: from 300 back by 200 gives x from 100 to 300, from 700 back by
    // 300 gives y from 400 to 700. The crop box expected below is therefore 100, 400, 300, 700.
    const PdfRect drawn{300, 700, -200, -300};  // dragged up and to the left
    struct Case {
        const char* name;
        const char* choice;  // radio button
        const char* ranges;
        bool autoTrim;
        const char* button;
        // Counted from 0, while the ranges in the sheet count from 1: "1, 3-4" means the indexes
        // 0, 2 and 3.
        std::vector<int> cropped;  // pages whose crop box changes
        bool trimmed;
        const char* error;
    } cases[] = {
        {"this page", "cropThisPage", "", false, "Crop", {1}, false, nullptr},
        {"all pages", "cropAllPages", "", false, "Crop", {0, 1, 2, 3}, false, nullptr},
        {"typed ranges", "cropSomePages", "1, 3-4", false, "Crop", {0, 2, 3}, false, nullptr},
        {"trimmed instead", "cropThisPage", "", true, "Crop", {1}, true, nullptr},
        {"ranges outside the document",
         "cropSomePages",
         "3-9",
         false,
         "Crop",
         {},
         false,
         "Those page numbers are not valid."},
        {"cancelled", "cropAllPages", "", false, "Cancel", {}, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(path("doc.pdf"));
        alerts.shown.clear();
        ASSERT_TRUE(run("startCropAction:"));
        // Starting the tool shows its hint. Clearing that here leaves only what the confirmation
        // itself raises for the check on errors.
        alerts.shown.clear();
        window->confirmCrop(drawn, 1);
        QDialog* s = sheet("cropSheet");
        ASSERT_TRUE(s);
        // The rectangle was drawn on page index 1, which the sheet calls page 2.
        EXPECT_EQ(s->findChild<QRadioButton*>("cropThisPage")->text(), "This page (2)");
        s->findChild<QRadioButton*>(c.choice)->setChecked(true);
        s->findChild<QLineEdit*>("cropRanges")->setText(c.ranges);
        s->findChild<QCheckBox*>("cropAuto")->setChecked(c.autoTrim);
        clickButton(s, c.button);
        // An empty list stands for both ways of sending nothing, the refused ranges and the
        // cancelled sheet.
        const bool sent = !c.cropped.empty();
        if (sent) {
            // Accepts a running change or a finished one, since a quick engine could be done
            // between two looks.
            ASSERT_TRUE(edtest::waitUntil([&] { return doc->busy() || doc->undoStack()->count() > 0; }));
            // Back to selecting, in the Pages mode, before the engine has answered.
            EXPECT_EQ(window->inspector()->tool(), Tool::select);
            EXPECT_EQ(window->inspector()->mode(), Mode::pages);
            ASSERT_TRUE(waitForSteps(1));
            EXPECT_EQ(undoLabels(), std::vector<QString>{"Crop Pages"});
        } else {
            settle();
            EXPECT_EQ(doc->undoStack()->count(), 0);
            // With nothing sent the crop tool stays armed, so the user can draw or confirm again.
            EXPECT_EQ(window->inspector()->tool(), Tool::crop);
        }
        if (c.error) {
            ASSERT_EQ(alerts.shown.size(), 1u);
            EXPECT_EQ(alerts.shown[0].message, c.error);
        } else {
            EXPECT_TRUE(alerts.shown.empty());
        }
        // Read from the resulting file, so the checks cover what was written and not just what was
        // requested.
        const auto boxes = fixtures::readFacts(current()).cropBox;
        for (int p = 0; p < 4; ++p) {
            const bool cropped = std::find(c.cropped.begin(), c.cropped.end(), p) != c.cropped.end();
            if (!cropped) {
                // The full page of the fixture, unchanged. This also catches a crop that reached a
                // page nobody chose.
                EXPECT_EQ(boxes[p], (std::vector<double>{0, 0, 612, 792})) << p;
            } else if (c.trimmed) {
                // Trimming depends on the page's content, so no exact box is expected: it must be
                // narrower than the page, and the next check makes sure that it is not simply the
                // drawn rectangle.
                EXPECT_LT(boxes[p][2] - boxes[p][0], 612) << p;
                EXPECT_NE(boxes[p], (std::vector<double>{100, 400, 300, 700})) << p;
            } else {
                EXPECT_EQ(boxes[p], (std::vector<double>{100, 400, 300, 700})) << p;
            }
        }
    }
}

// Every document command waits while a change runs; the undo items too.
TEST_F(DocumentCommandsTest, WhileBusyTheDocumentCommandsAndUndoAreRefused) {
    fixtures::writeTextPdf(path("doc.pdf"), 3);
    open(path("doc.pdf"));
    // Gives the undo stack an entry first. Without it "undo:" would be disabled for want of
    // anything to undo, and the check below would say nothing about being busy.
    ASSERT_TRUE(run("rotatePages:", 90, {0}));
    ASSERT_TRUE(waitForSteps(1));
    ASSERT_TRUE(run("detectLinks:"));
    // The condition for the whole loop: the detection must still be running when the commands are
    // tried.
    ASSERT_TRUE(doc->busy());
    for (const char* id : {"undo:", "showProperties:", "removeAllLinks:", "removeSecurity:", "exportText:",
                           "exportImages:", "insertFromFile:", "removeAllComments:", "startCropAction:"}) {
        SCOPED_TRACE(id);
        // Checked in two ways, as the state a menu would show and as an actual attempt to run the
        // command.
        EXPECT_FALSE(ActionTable::shared().isEnabled(QString::fromLatin1(id), 0, window));
        EXPECT_FALSE(run(id));
    }
    // Called on the document itself, so the refusal does not rest on the action table alone.
    EXPECT_FALSE(doc->undo());
    ASSERT_TRUE(waitForSteps(2));
    // The rotation from the first step is still there, so neither attempt to undo took effect or
    // was kept for later.
    EXPECT_EQ(fixtures::readFacts(current()).rotate[0], 90);
    // Once the change is finished, undo is available again.
    EXPECT_TRUE(ActionTable::shared().isEnabled("undo:", 0, window));
}

}  // namespace
