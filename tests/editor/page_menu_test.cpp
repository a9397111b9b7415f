// The page menu and the page operations behind it, through a real window and the real engine:
// the menu for one page and for several, what each entry does to the document and which pages it
// selects afterwards, and what happens with bad input (refused deletes, unreadable or locked files,
// folders that cannot be written or already hold files of the same names).
#include "window/page_menu.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <climits>

#include "fixtures/encrypted_fixtures.h"
#include "fixtures/page_fixtures.h"
#include "fixtures/pdf_builder.h"
#include "model/mode.h"
#include "window/organizer.h"
#include "window/split_sheet.h"
#include "window_commands.h"

using namespace orvik;
using edtest::menuTitles;

namespace {

// A PDF whose page i shows the single word words[i].
void writeWords(const std::string& file, const std::vector<std::string>& words) {
    // The word doubles as the page's identity: tests read the order of pages back from their texts
    // after inserts, moves and deletes. With the crop box left unset, a page reads back as the
    // full 612 by 792 points, which the margin test relies on.
    fixtures::PdfBuilder b;
    for (const std::string& w : words) b.addPage({.cropBox = std::nullopt, .content = fixtures::textContent({w})});
    b.save(file);
}

// Numbers start at 0, like page indexes, while the menu counts from 1: the page that reads "P4" is
// headed "Page 5". words(3) gives P0, P1, P2, and the same call also serves as the expected text
// of an untouched document.
std::vector<std::string> words(int n, const char* prefix = "P") {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back(prefix + std::to_string(i));
    return out;
}

// The fixture adds three helpers to the command window. Tests put the answers for dialogs into
// panels and alerts before running a command, then check what those recorded, along with the undo
// stack and the list of selections made.
class PageMenuTest : public edtest::CommandWindowTest {
protected:
    // Writes the same doc.pdf again on each call, so a table-driven test can call it per case and
    // start with fresh pages and no undo steps. The file's name matters too: proposed and written
    // output names are expected to start with "doc".
    MainWindowController* openWords(int n) {
        std::string file = path("doc.pdf");
        writeWords(file, words(n));
        return open(file);
    }
    // Runs the entry of that title in the page menu for pages.
    void choose(const std::vector<int>& pages, const QString& title) {
        // A fresh menu is built for each call and belongs to the caller, hence the unique_ptr.
        // Titles depend on the number of pages, so "Delete 2 Pages" is found only when two pages
        // are passed.
        std::unique_ptr<QMenu> menu(PageMenu::build(window, pages));
        for (QAction* a : menu->actions()) {
            if (a->text() == title) {
                a->trigger();
                return;
            }
        }
        // This records a failure without ending the test, so a mistyped title also shows up in the
        // checks that follow the call.
        ADD_FAILURE() << "no entry " << title.toStdString();
    }
    // Splits from the first page's menu with the sheet's kind and text; false when no sheet came.
    bool split(int kind, const QString& text) {
        // Page 0 merely says whose menu is used; the split covers the whole document. A four-page
        // file split by "2" is expected to give two PDFs.
        if (!run("splitDocument:", 0, {0})) return false;
        QDialog* s = sheet("splitSheet");
        if (!s) return false;
        // The combo box index is used as the kind, so the order of its entries has to match the
        // SplitSheet kinds: 0 with "2" splits every two pages, 1 with "1-1, 2-4" splits by ranges.
        s->findChild<QComboBox*>("splitKind")->setCurrentIndex(kind);
        s->findChild<QLineEdit*>("splitText")->setText(text);
        // The button is looked up by its visible text, ellipsis included, so a change of that
        // caption has to be made here as well.
        for (QPushButton* b : s->findChildren<QPushButton*>()) {
            if (b->text() == "Split…") b->click();
        }
        // True says that the sheet came up, not that files were written. Callers go on to wait for
        // revealed files or for an alert.
        return true;
    }
};

TEST_F(PageMenuTest, TheMenuOfOnePageAndOfSeveralNamesTheirPagesAndInsertsAroundThem) {
    // Nine pages leave room behind the last listed page, index 7, so that "after" inserts at 8 in
    // the middle of the document and not at its end.
    openWords(9);
    const std::vector<std::string> common = {"Insert Blank Page Before", "Insert Blank Page After",
                                             "Insert Pages from File…", "-"};
    struct Case {
        std::vector<int> pages;
        std::vector<std::string> titles;
        int before, after;  // where the two blank-page entries insert
    } cases[] = {
        {{4},
         {"Page 5", "Insert Blank Page Before", "Insert Blank Page After", "Insert Pages from File…", "-",
          "Replace Page…", "Extract Page…", "Duplicate", "Save as Image…", "-", "Rotate Right", "Rotate Left", "Crop…",
          "Trim White Margins", "-", "Split Document…", "-", "Delete Page"},
         4,
         5},
        {{1, 2, 7},
         {"3 Pages", "Insert Blank Page Before", "Insert Blank Page After", "Insert Pages from File…", "-",
          "Replace Pages…", "Extract Pages…", "Duplicate", "Save as Image…", "-", "Rotate Right", "Rotate Left",
          "Crop…", "Trim White Margins", "-", "Split Document…", "-", "Delete 3 Pages"},
         1,
         8},
    };
    // The number of undo steps expected right now. It goes up before each insert and down after
    // the undo, so every round waits for step 1 again.
    int steps = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.titles.front());
        std::unique_ptr<QMenu> menu(PageMenu::build(window, c.pages));
        EXPECT_EQ(menuTitles(*menu), c.titles);
        // Only the header is disabled.
        for (QAction* a : menu->actions())
            EXPECT_EQ(a->isEnabled(), a != menu->actions().front()) << a->text().toStdString();

        // The blank page goes in front of the first listed page, then behind the last one.
        for (auto [title, at] :
             {std::pair{"Insert Blank Page Before", c.before}, {"Insert Blank Page After", c.after}}) {
            // The list grows with every selection, and the check below compares all of it, so what
            // earlier rounds left has to go first.
            selected.clear();
            const int count = doc->pageCount();
            choose(c.pages, QString::fromUtf8(title));
            ASSERT_TRUE(waitForSteps(++steps));
            EXPECT_EQ(doc->pageCount(), count + 1);
            // The new page is recognised by having no text. For pages 1, 2 and 7 it is expected at
            // 1, in front of the first, and at 8, behind the last, although the listed pages are
            // not adjacent.
            EXPECT_EQ(fixtures::pageTexts(current()).at(size_t(at)), "");
            EXPECT_EQ(selected, (std::vector<std::vector<int>>{{at}}));
            // QUndoStack keeps an undone command until the next push drops it, so the last entry
            // is the insert just made and not one from an earlier round.
            EXPECT_EQ(doc->undoStack()->text(doc->undoStack()->count() - 1), "Insert Blank Page");
            // Undoing restores the nine pages that the before and after positions refer to. The
            // settle that follows matters because commands are refused while a change is still
            // running.
            ASSERT_TRUE(doc->undo());
            --steps;
            ASSERT_TRUE(settle());
        }
    }
}

TEST_F(PageMenuTest, ThePageViewsContextMenuEndsWithTheMenuOfThePageUnderThePointer) {
    openWords(3);
    EditorPDFView* view = window->pdfView();
    // Size and layout come first because the rectangle asked for below depends on them; going to
    // page 1 then brings its centre into the view, where the pointer is meant to be.
    view->resize(600, 800);
    view->layoutDocumentView();
    view->goToPage(1);
    const QRectF page = view->pageRectInView(1);
    std::unique_ptr<QMenu> menu(view->contextMenuAt(page.center()));
    const auto titles = menuTitles(*menu);
    // Fatal, since front() and back() below need at least one title.
    ASSERT_FALSE(titles.empty());
    EXPECT_EQ(titles.front(), "Page 2");
    EXPECT_EQ(titles.back(), "Delete Page");
    // Its entries act on that page.
    for (QAction* a : menu->actions()) {
        if (a->text() == "Rotate Right") a->trigger();
    }
    ASSERT_TRUE(waitForSteps(1));
    // "Page 2" in the menu is index 1. The zeros on both sides show that the neighbours were not
    // turned.
    EXPECT_EQ(fixtures::readFacts(current()).rotate, (std::vector<int>{0, 90, 0}));
}

// Each operation of the menu on a five-page document: what the pages read afterwards, the undo
// step, and the pages selected once it is done.
TEST_F(PageMenuTest, EachOperationChangesThePagesAndSelectsWhatItMade) {
    // How the selections come about: copies stand right behind their originals, so duplicating 1
    // and 4 puts the first at 2, which shifts page 4 to 5 and its copy to 6. After deleting 1 and
    // 2 the page that moved up to 1 is selected; after deleting the last two of five, the new last
    // page, 2.
    struct Case {
        const char* name;
        std::vector<int> pages;
        QString entry;  // page menu title; empty: the move below
        // The target counts in the numbering before the move. Moving pages 1 and 2 to 5 means
        // behind the last of five pages; once the two are taken out, they land at 3 and 4.
        int moveTo;
        std::vector<std::string> after;
        // The angles stored in the file, in the range 0 to 270, so a left turn from 0 reads 270.
        // Empty means the angles are not compared.
        std::vector<int> rotate;
        QString label;
        std::vector<int> select;
    } cases[] = {
        {"rotate right", {1}, "Rotate Right", 0, words(5), {0, 90, 0, 0, 0}, "Rotate Pages", {1}},
        {"rotate left", {0, 2}, "Rotate Left", 0, words(5), {270, 0, 270, 0, 0}, "Rotate Pages", {0, 2}},
        {"duplicate",
         {1, 4},
         "Duplicate",
         0,
         {"P0", "P1", "P1", "P2", "P3", "P4", "P4"},
         {},
         "Duplicate Pages",
         {2, 6}},
        {"delete two", {1, 2}, "Delete 2 Pages", 0, {"P0", "P3", "P4"}, {}, "Delete Pages", {1}},
        {"delete the last two", {3, 4}, "Delete 2 Pages", 0, {"P0", "P1", "P2"}, {}, "Delete Pages", {2}},
        {"move forward", {1, 2}, "", 5, {"P0", "P3", "P4", "P1", "P2"}, {}, "Move Pages", {3, 4}},
        {"move to the front", {4}, "", 0, {"P4", "P0", "P1", "P2", "P3"}, {}, "Move Pages", {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        openWords(5);
        selected.clear();
        // Set for all cases, though just the deletes need it: they ask before they act.
        alerts.confirmAnswers = {true};
        // Moving has no menu entry, so these cases call the window directly.
        if (c.entry.isEmpty()) {
            window->movePages(c.pages, c.moveTo);
        } else {
            choose(c.pages, c.entry);
        }
        ASSERT_TRUE(waitForSteps(1));
        EXPECT_EQ(fixtures::pageTexts(current()), c.after);
        if (!c.rotate.empty()) {
            EXPECT_EQ(fixtures::readFacts(current()).rotate, c.rotate);
        }
        EXPECT_EQ(undoLabels(), std::vector<QString>{c.label});
        // One inner list is expected, so an operation that selected twice, or selected something
        // in between, would fail here.
        EXPECT_EQ(selected, std::vector<std::vector<int>>{c.select});
    }
}

TEST_F(PageMenuTest, DeletingAsksFirstAndNeverTakesEveryPage) {
    // The error cases were given the answer "yes" and still show no question: taking all the pages
    // is refused before anyone is asked. Selecting 0, 1 and 2 of three pages gives one error and
    // no confirmation.
    struct Case {
        int pageCount;
        std::vector<int> pages;
        bool answer;
        std::vector<std::string> shown;  // kind + title of each alert
        int steps;
    } cases[] = {
        {5, {3}, true, {"confirm Delete page 4?"}, 1},           {5, {0, 4}, true, {"confirm Delete 2 pages?"}, 1},
        {5, {1}, false, {"confirm Delete page 2?"}, 0},          {1, {0}, true, {"error Something went wrong"}, 0},
        {3, {0, 1, 2}, true, {"error Something went wrong"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pages.size());
        openWords(c.pageCount);
        // The recorder is shared by all cases, and the complete list of alerts is compared below.
        alerts.shown.clear();
        alerts.confirmAnswers = {c.answer};
        // True here means the command was accepted, not that pages went away; it also holds for
        // the cases that are declined or refused.
        ASSERT_TRUE(run("deletePages:", 0, c.pages));
        // There may be no undo step to wait for, so this waits for the window to come to rest
        // instead.
        settle();
        std::vector<std::string> shown;
        for (const auto& a : alerts.shown) shown.push_back((a.kind + " " + a.title).toStdString());
        EXPECT_EQ(shown, c.shown);
        if (shown.front().starts_with("confirm")) {
            EXPECT_EQ(alerts.shown.front().message, "You can undo this with Ctrl+Z.");
        }
        if (shown.front().starts_with("error")) {
            EXPECT_EQ(alerts.shown.front().message, "A PDF must keep at least one page.");
        }
        EXPECT_EQ(doc->undoStack()->count(), c.steps);
        // Pages are subtracted only when a step was made: 5 with two deleted leaves 3, while a
        // declined delete leaves all 5.
        EXPECT_EQ(fixtures::readFacts(current()).pages, c.pageCount - (c.steps ? int(c.pages.size()) : 0));
    }
}

// Three files of 1, 4 and 2 pages inserted at index 2: three requests, each behind the pages of the
// one before, each its own undo step and selection.
TEST_F(PageMenuTest, InsertingSeveralFilesChainsOneInsertPerFile) {
    openWords(3);
    writeWords(path("a.pdf"), {"A0"});
    writeWords(path("b.pdf"), {"B0", "B1", "B2", "B3"});
    writeWords(path("c.pdf"), {"C0", "C1"});
    // One answer holding three files, as if they had been picked together in a single panel. The
    // check below that the panel was asked once depends on this grouping.
    panels.opens = {{QString::fromStdString(path("a.pdf")), QString::fromStdString(path("b.pdf")),
                     QString::fromStdString(path("c.pdf"))}};
    // "Insert Pages from File…" of the menu for page index 1 inserts behind it, at 2.
    ASSERT_TRUE(run("insertPagesFromFile:", 0, {1}));
    ASSERT_TRUE(waitForSteps(3));
    EXPECT_EQ(panels.openAsked.size(), 1u);
    EXPECT_EQ(panels.openAsked[0].message, "PDFs, pictures, Word, PowerPoint, Excel and text files can be inserted.");
    EXPECT_TRUE(panels.openAsked[0].multiple);
    EXPECT_EQ(fixtures::pageTexts(current()),
              (std::vector<std::string>{"P0", "P1", "A0", "B0", "B1", "B2", "B3", "C0", "C1", "P2"}));
    EXPECT_EQ(undoLabels(), (std::vector<QString>{"Insert Pages", "Insert Pages", "Insert Pages"}));
    // Each insert starts where the one before ended: one page at 2, then four from 2 + 1 = 3 to 6,
    // then two from 3 + 4 = 7 to 8.
    EXPECT_EQ(selected, (std::vector<std::vector<int>>{{2}, {3, 4, 5, 6}, {7, 8}}));
}

// A text file with Arabic inserted from the page menu: its page reads back as the letters typed, in
// the order typed, not as their joining forms; the English line beside them too.
TEST_F(PageMenuTest, InsertingATextFileKeepsItsArabicLetters) {
    openWords(2);
    const std::string arabic = "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 \xD8\xA8\xD9\x83\xD9\x85";  // marhaba bikum
    fixtures::writeFile(path("note.txt"), "A note in English\n" + arabic + "\n");
    panels.opens = {{QString::fromStdString(path("note.txt"))}};
    ASSERT_TRUE(run("insertPagesFromFile:", 0, {0}));
    ASSERT_TRUE(waitForSteps(1));
    const std::vector<std::string> texts = fixtures::pageTexts(current());
    // Fatal, because the lines below index the list. The text file is expected to fill exactly one
    // page, between P0 and P1.
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], "P0");
    EXPECT_EQ(texts[2], "P1");
    // The options limit pdftotext to page 2, the inserted one, and the final dash sends the text
    // to standard output. The path is quoted since it passes through a shell.
    const std::string text =
        fixtures::runCommand("pdftotext -q -enc UTF-8 -f 2 -l 2 " + fixtures::shellQuote(current()) + " -");
    EXPECT_NE(text.find("A note in English"), std::string::npos) << text;
    EXPECT_NE(text.find(arabic), std::string::npos) << text;
    EXPECT_EQ(text.find("\xEF\xBB"), std::string::npos) << text;  // no presentation forms (U+FEC0-U+FEFF)
    EXPECT_EQ(text.find("\xEF\xBA"), std::string::npos) << text;  // (U+FE80-U+FEBF)
}

// A file that cannot be inserted stops the chain there: the alert carries the engine's words, the
// files before it stay inserted, the ones after it are not sent, and the source files are unchanged.
TEST_F(PageMenuTest, AFileThatCannotBeInsertedStopsTheChainAndLosesNothing) {
    writeWords(path("good.pdf"), {"G0"});
    // A PDF header, then nothing a reader can use.
    fixtures::writeFile(path("garbage.pdf"), std::string("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<< /Type /Cat"));
    // Encrypted with a password that the insert is not given, so this file is intact yet cannot be
    // read.
    fixtures::writeTextPdf(path("locked.pdf"), 1, {PDF_ENCRYPT_AES_256, "secret", "owner", -1});
    struct Case {
        const char* bad;
    } cases[] = {{"garbage.pdf"}, {"locked.pdf"}, {"missing.pdf"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bad);
        openWords(2);
        alerts.shown.clear();
        // The missing file has no hash; the empty string marks that and skips the comparison at
        // the end of the case.
        const std::string badBefore = fixtures::fileExists(path(c.bad)) ? fixtures::sha256File(path(c.bad)) : "";
        // The same good file stands on both sides of the bad one. A single G0 in the result
        // therefore proves both halves of the rule: the first insert stayed and the third was
        // never made.
        window->insertFiles({QString::fromStdString(path("good.pdf")), QString::fromStdString(path(c.bad)),
                             QString::fromStdString(path("good.pdf"))},
                            1);
        ASSERT_TRUE(waitForSteps(1));
        // The failure arrives after the first insert has finished, so the undo step alone is too
        // early a sign. Settling afterwards gives a wrongly continued chain time to show itself.
        edtest::waitUntil([&] { return !alerts.shown.empty(); });
        settle();
        EXPECT_EQ(fixtures::pageTexts(current()), (std::vector<std::string>{"P0", "G0", "P1"}));
        EXPECT_EQ(doc->undoStack()->count(), 1);
        ASSERT_EQ(alerts.shown.size(), 1u);
        EXPECT_EQ(alerts.shown[0].title, "Insert Pages failed");
        EXPECT_FALSE(alerts.shown[0].message.isEmpty());
        if (!badBefore.empty()) {
            EXPECT_EQ(fixtures::sha256File(path(c.bad)), badBefore);
        }
    }
}

TEST_F(PageMenuTest, ReplacingAsksWhichPagesOfTheFileAndChecksThemAgainstIt) {
    writeWords(path("two.pdf"), {"T0", "T1"});
    fixtures::writeFile(path("notes.txt"), "plain text\n");
    fixtures::writeTextPdf(path("locked.pdf"), 2, {PDF_ENCRYPT_AES_256, "secret", "owner", -1});
    // Page numbers in the question are 1-based and may repeat: "2, 1, 2" puts T1, T0, T1 in place
    // of the first three pages.
    struct Case {
        const char* name;
        std::vector<int> pages;
        const char* file;
        // The suggested range is as long as the selection but ends with the file: three pages
        // against a two-page file give "1-2". Where the file's page count cannot be had, as with
        // the text file and the locked one, the selection alone decides and gives "1-3".
        const char* prefill;
        // No value stands for cancelling the question, which must leave the document as it was
        // without an alert.
        std::optional<QString> answer;
        std::vector<std::string> after;  // empty: nothing changes
        const char* error;               // the alert's title, or nullptr
    } cases[] = {
        {"three pages, two-page file", {0, 1, 2}, "two.pdf", "1-2", "2, 1, 2", {"T1", "T0", "T1", "P3"}, nullptr},
        {"one page", {3}, "two.pdf", "1", "2", {"P0", "P1", "P2", "T1"}, nullptr},
        {"numbers not in the file", {0, 1}, "two.pdf", "1-2", "1-3", {}, "Something went wrong"},
        {"cancelled", {0}, "two.pdf", "1", std::nullopt, {}, nullptr},
        {"not a PDF: checked against the pages to replace",
         {0, 1, 2},
         "notes.txt",
         "1-3",
         "1-3",
         {},
         "Replace Pages failed"},
        {"locked: checked against the pages to replace",
         {0, 1, 2},
         "locked.pdf",
         "1-3",
         "1-2",
         {},
         "Replace Pages failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        openWords(4);
        alerts.shown.clear();
        alerts.asked.clear();
        alerts.askAnswers = {c.answer};
        panels.opens = {{QString::fromStdString(path(c.file))}};
        selected.clear();
        ASSERT_TRUE(run("replacePages:", 0, c.pages));
        // Only an error promises an alert to wait for. A cancelled question leaves nothing behind,
        // so the other cases rely on settling.
        if (c.error) edtest::waitUntil([&] { return !alerts.shown.empty(); });
        settle();
        ASSERT_EQ(alerts.asked.size(), 1u);
        EXPECT_EQ(alerts.asked[0].title, QStringLiteral("Pages of “%1” to use").arg(c.file));
        EXPECT_EQ(alerts.asked[0].message, "In order, one for each selected page.");
        EXPECT_EQ(alerts.asked[0].value, c.prefill);
        // The panel's wording differs between one page and several, so the singular sentence is
        // spelled out instead of being built from the count.
        EXPECT_EQ(
            panels.openAsked.back().message,
            c.pages.size() == 1
                ? QStringLiteral("Choose the file whose pages replace the 1 selected page.")
                : QStringLiteral("Choose the file whose pages replace the %1 selected pages.").arg(c.pages.size()));
        if (c.after.empty()) {
            EXPECT_EQ(doc->undoStack()->count(), 0);
            EXPECT_EQ(fixtures::pageTexts(current()), words(4));
        } else {
            EXPECT_EQ(fixtures::pageTexts(current()), c.after);
            EXPECT_EQ(undoLabels(), std::vector<QString>{"Replace Pages"});
            EXPECT_EQ(selected, std::vector<std::vector<int>>{c.pages});
        }
        if (c.error) {
            ASSERT_EQ(alerts.shown.size(), 1u);
            EXPECT_EQ(alerts.shown[0].title, c.error);
            // Two titles tell the failures apart. Numbers outside a file whose pages are known get
            // a fixed sentence, compared word for word; a failed replace has a title of its own,
            // and its message is left open.
            if (QString(c.error) == "Something went wrong") {
                EXPECT_EQ(alerts.shown[0].message, "Those page numbers are not in the file.");
            }
        } else {
            EXPECT_TRUE(alerts.shown.empty());
        }
    }
}

TEST_F(PageMenuTest, ExtractingWritesTheFileAndDeletesThePagesOnlyWhenAsked) {
    struct Case {
        const char* name;
        std::vector<int> pages;
        bool deleteAfter;
        // The name offered in the save panel: index 2 alone becomes "page 3", counted from 1,
        // while several pages share the plain word "pages".
        const char* proposed;
        std::vector<std::string> extracted, left;
    } cases[] = {
        {"one page, kept", {2}, false, "doc - page 3.pdf", {"P2"}, words(4)},
        {"two pages, deleted", {0, 3}, true, "doc - pages.pdf", {"P0", "P3"}, {"P1", "P2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        openWords(4);
        // The flag is formatted as a number, giving "out 0.pdf" and "out 1.pdf", so the second
        // case cannot pass by finding the first one's file.
        const QString out = dir.filePath(QStringLiteral("out %1.pdf").arg(c.deleteAfter));
        // The scripted answer carries both the path and the state of the panel's checkbox that
        // deletes the extracted pages.
        panels.saves = {WindowPanels::SaveChoice{out, c.deleteAfter}};
        panels.revealed.clear();
        // The organizer's own selection is what this test follows through the extraction, so the
        // window is put in pages mode and the pages are chosen there first.
        window->setMode(Mode::pages);
        window->organizer()->select(c.pages);
        ASSERT_EQ(window->organizer()->selected(), c.pages);
        ASSERT_TRUE(run("extractPages:", 0, c.pages));
        edtest::waitUntil([&] { return !panels.revealed.empty(); }, 60000);
        settle();
        // Deleted, the pages that moved up into the gaps were never chosen: none stays selected,
        // so a Delete next cannot reach them. Kept, the chosen pages stay chosen.
        EXPECT_EQ(window->organizer()->selected(), c.deleteAfter ? std::vector<int>{} : c.pages);
        // Save panels asked for in earlier cases are still in the list; the last entry is this
        // case's.
        const auto& asked = panels.saveAsked.back();
        EXPECT_EQ(asked.proposedName, c.proposed);
        EXPECT_EQ(asked.checkbox, "Delete the pages from this PDF after extracting");
        EXPECT_EQ(fixtures::pageTexts(out.toStdString()), c.extracted);
        EXPECT_EQ(fixtures::pageTexts(current()), c.left);
        // Writing the new file alone is no change to the document, so an undo step appears only
        // with the deletion.
        EXPECT_EQ(doc->undoStack()->count(), c.deleteAfter ? 1 : 0);
        EXPECT_EQ(panels.revealed, std::vector<QStringList>{{out}});
    }
}

TEST_F(PageMenuTest, ExtractingEveryPageWithDeletionIsRefusedBeforeAnythingIsSent) {
    openWords(2);
    const QString out = dir.filePath("all.pdf");
    // The ticked checkbox is what makes this impossible: extracting both pages and deleting them
    // would leave none. The checks below make sure that the output file was not written before the
    // refusal.
    panels.saves = {WindowPanels::SaveChoice{out, true}};
    ASSERT_TRUE(run("extractPages:", 0, {0, 1}));
    settle();
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].message, "A PDF must keep at least one page.");
    EXPECT_FALSE(QFile::exists(out));
    EXPECT_EQ(doc->undoStack()->count(), 0);
    EXPECT_TRUE(panels.revealed.empty());
}

// Writing where nothing can be written (a file stands where the folder should be, or where one of
// its parent folders should be): the engine's words in the alert, nothing shown, the document
// unchanged, and the file in the way untouched.
TEST_F(PageMenuTest, AnOutputThatCannotBeWrittenShowsTheEnginesWordsAndChangesNothing) {
    openWords(3);
    const QString blocker = dir.filePath("blocker");
    // A plain file takes the place of a folder, so neither "blocker/out.pdf" nor anything under
    // "blocker/sub" can be created.
    fixtures::writeFile(blocker.toStdString(), "not a folder");
    const QString under = blocker + "/sub";
    struct Case {
        const char* id;
        QString folder;
        const char* title;
    } cases[] = {
        {"extractPages:", blocker, "Extract Pages failed"},
        {"extractPages:", under, "Extract Pages failed"},
        {"savePagesAsImages:", blocker, "Save as Image failed"},
        {"savePagesAsImages:", under, "Save as Image failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + c.folder.toStdString());
        alerts.shown.clear();
        // Deletion is ticked on purpose: a failed write must not go on to remove the page it was
        // meant to save. Both kinds of answer are set, and each command uses the one it asks for.
        panels.saves = {WindowPanels::SaveChoice{c.folder + "/out.pdf", true}};
        panels.folders = {c.folder};
        ASSERT_TRUE(run(c.id, 0, {1}));
        edtest::waitUntil([&] { return !alerts.shown.empty(); }, 60000);
        settle();
        ASSERT_EQ(alerts.shown.size(), 1u);
        EXPECT_EQ(alerts.shown[0].title, c.title);
        EXPECT_FALSE(alerts.shown[0].message.isEmpty());
        EXPECT_EQ(doc->undoStack()->count(), 0);
        EXPECT_EQ(fixtures::pageTexts(current()), words(3));
        EXPECT_TRUE(panels.revealed.empty());
        EXPECT_EQ(fixtures::readFile(blocker.toStdString()), "not a folder");
    }
}

TEST_F(PageMenuTest, SavingPagesAsPicturesShowsThePicturesWritten) {
    openWords(3);
    const QString folder = dir.filePath("pictures");
    ASSERT_TRUE(QDir().mkdir(folder));
    panels.folders = {folder};
    // Pages 0 and 2 are not adjacent; two pictures, not three, must come out.
    ASSERT_TRUE(run("savePagesAsImages:", 0, {0, 2}));
    edtest::waitUntil([&] { return !panels.revealed.empty(); }, 60000);
    ASSERT_EQ(panels.folderAsked.size(), 1u);
    EXPECT_EQ(panels.folderAsked[0].first, "Save Here");
    EXPECT_EQ(panels.folderAsked[0].second, "Choose a folder for the page pictures (PNG, 200 dpi).");
    ASSERT_EQ(panels.revealed.size(), 1u);
    const QStringList shown = panels.revealed[0];
    EXPECT_EQ(shown.size(), 2);
    for (const QString& f : shown) {
        EXPECT_TRUE(QFileInfo(f).isFile()) << f.toStdString();
        EXPECT_TRUE(f.endsWith(".png")) << f.toStdString();
        EXPECT_TRUE(QFileInfo(f).fileName().startsWith("doc")) << f.toStdString();
    }
    EXPECT_EQ(doc->undoStack()->count(), 0);
}

TEST_F(PageMenuTest, TheSplitSheetReadsEachKindOfChoice) {
    using R = std::variant<Json, QString>;
    // Ranges are 1-based and cut to the document: with 8 pages, "4-10" becomes 4 to 8. Within a
    // list, empty, reversed and non-numeric parts are skipped, so "5,, 3-1, x-4, 2 - 2" keeps 5 to
    // 5 and 2 to 2. If no part is left, the result is the hint.
    struct Case {
        SplitSheet::Kind kind;
        const char* text;
        // Either the arguments for the split or, when the text cannot be used, the sentence to
        // show the user. A number too large for an integer counts as unusable, like "0" or a word.
        R expected;
    } cases[] = {
        {SplitSheet::everyN, " 3 ", Json{{"every", 3}}},
        {SplitSheet::everyN, "0", QString("Type how many pages each PDF gets.")},
        {SplitSheet::everyN, "two", QString("Type how many pages each PDF gets.")},
        {SplitSheet::everyN, "99999999999999999999", QString("Type how many pages each PDF gets.")},
        {SplitSheet::ranges, "1-3, 4-10", Json{{"ranges", {{1, 3}, {4, 8}}}}},
        {SplitSheet::ranges, "5,, 3-1, x-4, 2 - 2", Json{{"ranges", {{5, 5}, {2, 2}}}}},
        {SplitSheet::ranges, "1-2-3, 0", QString("Type ranges like 1-3, 4-10.")},
        {SplitSheet::ranges, "", QString("Type ranges like 1-3, 4-10.")},
        {SplitSheet::bookmarks, "whatever", Json{{"bookmarks", true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SplitSheet::arguments(c.kind, c.text, 8), c.expected);
    }
}

// The sheet's text field is there for the kinds that read it, and not for bookmarks.
TEST_F(PageMenuTest, TheSplitSheetHidesItsFieldForBookmarks) {
    openWords(4);
    ASSERT_TRUE(run("splitDocument:", 0, {0}));
    QDialog* s = sheet("splitSheet");
    ASSERT_TRUE(s);
    auto* kind = s->findChild<QComboBox*>("splitKind");
    auto* field = s->findChild<QLineEdit*>("splitText");
    // Bookmarks come first and last, so hiding is tested again after the field has been shown for
    // the other kinds.
    for (int k : {SplitSheet::bookmarks, SplitSheet::everyN, SplitSheet::ranges, SplitSheet::bookmarks}) {
        SCOPED_TRACE(k);
        kind->setCurrentIndex(k);
        EXPECT_EQ(field->isVisible(), k != SplitSheet::bookmarks);
    }
    // Closes the sheet without splitting, as no folder has been scripted for an answer.
    s->reject();
}

// The split sheet on the window, then a folder, then the new files shown; files of the same names
// already in the folder stay as they were.
TEST_F(PageMenuTest, SplittingWritesNewFilesBesideExistingOnesAndShowsThem) {
    openWords(4);
    const QString folder = dir.filePath("parts");
    ASSERT_TRUE(QDir().mkdir(folder));
    // A first split, to know the names the engine gives.
    struct Case {
        int kind;
        const char* text;
        size_t files;
    } cases[] = {{0, "2", 2}, {0, "2", 2}, {1, "1-1, 2-4", 2}};
    // Contents by file name, refreshed before each split. The folder fills up from case to case:
    // it holds none, then two, then four files, and the second case repeats the first to provoke
    // equal names.
    std::map<QString, QByteArray> before;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Cleared so that the wait below ends on this split's files and not on those of the case
        // before.
        panels.revealed.clear();
        panels.folders = {folder};
        for (const QString& f : QDir(folder).entryList(QDir::Files)) {
            QFile file(folder + "/" + f);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            before[f] = file.readAll();
        }
        ASSERT_TRUE(split(c.kind, c.text));
        ASSERT_TRUE(edtest::waitUntil([&] { return !panels.revealed.empty(); }, 60000));
        settle();
        EXPECT_EQ(panels.folderAsked.back().second, "Choose a folder for the new PDFs.");
        ASSERT_EQ(size_t(panels.revealed[0].size()), c.files);
        for (const QString& f : panels.revealed[0]) {
            EXPECT_TRUE(QFileInfo(f).fileName().startsWith("doc")) << f.toStdString();
            // A name that existed before must not be among the new files; the loop below then
            // compares the bytes of the old ones as well.
            EXPECT_FALSE(before.count(QFileInfo(f).fileName())) << "overwrote " << f.toStdString();
        }
        // Nothing that was there has changed.
        for (const auto& [name, bytes] : before) {
            QFile file(folder + "/" + name);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), bytes) << name.toStdString();
        }
        EXPECT_EQ(doc->undoStack()->count(), 0);
    }
    // Reads one of the parts back to make sure it opens as a PDF with pages.
    const std::vector<std::string> first =
        fixtures::pageTexts((folder + "/" + QDir(folder).entryList(QDir::Files).first()).toStdString());
    EXPECT_FALSE(first.empty());
}

// "One PDF per top-level bookmark" on bookmarks whose pages are gone: a page deleted in the window
// takes its bookmark along, so no PDF carries that title; a bookmark whose page was already
// missing from the file makes no PDF and is named in a note. Each PDF holds only the pages up to
// the next bookmark that is still there.
TEST_F(PageMenuTest, SplittingByBookmarksMakesNoPartForABookmarkWhosePageIsGone) {
    // The file has bookmarks A, B, Gone and D on pages 0, 1, none and 3. With page 1 deleted, B is
    // gone too and A runs on to D, giving P0 and P2. Without the deletion, B holds P1 and P2,
    // since Gone starts no part of its own.
    struct Case {
        const char* name;
        std::vector<int> deleted;
        std::vector<std::pair<QString, std::vector<std::string>>> parts;  // file, page texts
        QString note;
    } cases[] = {
        {"the bookmark's page deleted", {1}, {{"doc - A.pdf", {"P0", "P2"}}, {"doc - D.pdf", {"P3", "P4"}}}, ""},
        {"a bookmark to a page that is not in the file",
         {},
         {{"doc - A.pdf", {"P0"}}, {"doc - B.pdf", {"P1", "P2"}}, {"doc - D.pdf", {"P3", "P4"}}},
         "No PDF was made for the bookmark “Gone”: the page it leads to is not in this PDF."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The position of the case in the array gives "parts-0" and "parts-1". Separate folders
        // let the file count below prove that no extra PDF was made.
        const QString folder = dir.filePath(QStringLiteral("parts-%1").arg(&c - cases));
        ASSERT_TRUE(QDir().mkdir(folder));
        open(fixtures::writeStrayBookmarkPdf(path("doc.pdf"), {{"A", 0}, {"B", 1}, {"Gone", -1}, {"D", 3}}));
        if (!c.deleted.empty()) {
            alerts.confirmAnswers = {true};
            ASSERT_TRUE(run("deletePages:", 0, c.deleted));
            ASSERT_TRUE(waitForSteps(1));
        }
        // The delete has just recorded its confirmation, which would otherwise be taken for a note
        // from the split.
        alerts.shown.clear();
        panels.revealed.clear();
        panels.folders = {folder};
        ASSERT_TRUE(split(SplitSheet::bookmarks, ""));
        ASSERT_TRUE(edtest::waitUntil([&] { return !panels.revealed.empty(); }, 60000));
        settle();
        QStringList files;
        for (const auto& [name, texts] : c.parts) {
            files << folder + "/" + name;
            EXPECT_EQ(fixtures::pageTexts((folder + "/" + name).toStdString()), texts) << name.toStdString();
        }
        // Compared as a list, so the order counts too: the files are shown in the order of their
        // bookmarks.
        EXPECT_EQ(panels.revealed[0], files);
        EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), files.size());
        if (c.note.isEmpty()) {
            EXPECT_TRUE(alerts.shown.empty());
        } else {
            ASSERT_EQ(alerts.shown.size(), 1u);
            EXPECT_EQ(alerts.shown[0].kind, "info");
            EXPECT_EQ(alerts.shown[0].title, "Split");
            EXPECT_EQ(alerts.shown[0].message, c.note);
        }
        EXPECT_EQ(doc->undoStack()->count(), int(c.deleted.empty() ? 0 : 1));
    }
}

TEST_F(PageMenuTest, ASplitOutsideTheDocumentOrWithBadInputWritesNothing) {
    openWords(3);
    const QString folder = dir.filePath("parts");
    ASSERT_TRUE(QDir().mkdir(folder));
    struct Case {
        int kind;
        const char* text;
        const char* title;  // of the alert
        // Whether the split got as far as asking for a folder. "5-9" is a well-formed range, so it
        // fails only later, against the three pages; "-1" and "a-b" are turned down while the
        // sheet's text is read.
        bool folderAsked;
    } cases[] = {
        {1, "5-9", "Split failed", true},
        {0, "-1", "Something went wrong", false},
        {1, "a-b", "Something went wrong", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        alerts.shown.clear();
        panels.folderAsked.clear();
        panels.folders = {folder};
        ASSERT_TRUE(split(c.kind, c.text));
        ASSERT_TRUE(edtest::waitUntil([&] { return !alerts.shown.empty(); }, 60000));
        settle();
        EXPECT_EQ(alerts.shown[0].title, c.title);
        EXPECT_FALSE(alerts.shown[0].message.isEmpty());
        EXPECT_EQ(panels.folderAsked.empty(), !c.folderAsked);
        EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty());
        EXPECT_TRUE(panels.revealed.empty());
    }
}

TEST_F(PageMenuTest, TrimmingMarginsCropsToTheContent) {
    openWords(2);
    ASSERT_TRUE(run("trimMargins:", 0, {1}));
    ASSERT_TRUE(waitForSteps(1));
    const auto facts = fixtures::readFacts(current());
    ASSERT_EQ(facts.cropBox.size(), 2u);
    EXPECT_EQ(facts.cropBox[0], (std::vector<double>{0, 0, 612, 792}));
    const auto& box = facts.cropBox[1];
    // The exact box depends on the drawn glyphs, so the test asks only that the left edge moved in
    // and the width shrank from 612.
    EXPECT_GT(box[0], 0);
    EXPECT_LT(box[2] - box[0], 612);
    EXPECT_EQ(undoLabels(), std::vector<QString>{"Trim Margins"});
    EXPECT_EQ(selected, std::vector<std::vector<int>>{{1}});
}

// The page commands wait for a running change; so do undo and redo.
TEST_F(PageMenuTest, WhileAChangeRunsPageCommandsAndUndoAreRefused) {
    openWords(3);
    // This first rotation is allowed to finish so that there is something to undo. The refusal of
    // undo below is then due to the running change and not to an empty stack.
    ASSERT_TRUE(run("rotatePages:", 90, {0}));
    ASSERT_TRUE(waitForSteps(1));
    // Deliberately not waited for: the commands below have to arrive while this one is still
    // running, which the next line makes sure of.
    ASSERT_TRUE(run("rotatePages:", -90, {1}));
    ASSERT_TRUE(doc->busy());
    for (auto [id, tag] : {std::pair{"undo:", 0},
                           {"redo:", 0},
                           {"rotatePages:", 90},
                           {"deletePages:", 0},
                           {"duplicatePages:", 0},
                           {"insertBlankPage:", 1}}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(run(id, tag, {2}));
    }
    EXPECT_FALSE(doc->undo());
    ASSERT_TRUE(waitForSteps(2));
    // The refused commands all named page 2, and it still reads 0 after the running change is
    // done, so they were dropped and not queued. The turn by -90 reads 270.
    EXPECT_EQ(fixtures::readFacts(current()).rotate, (std::vector<int>{90, 270, 0}));
    EXPECT_EQ(doc->undoStack()->count(), 2);
    // And without pages there is nothing to act on.
    EXPECT_FALSE(run("rotatePages:", 90, {}));
}

}  // namespace
