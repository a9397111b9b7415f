// Exports through the window with the real engine: the names proposed, the style questions, the
// files written and shown in the file manager (a double here), and the failures.
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "fixtures/input_fixtures.h"
#include "fixtures/office_report.h"
#include "fixtures/page_fixtures.h"
#include "fixtures/pdf_builder.h"
#include "window_commands.h"

using namespace orvik;

namespace {

// The tests share one pattern. They put answers into panels (choices, saves, folders), run a
// command by its id, then wait until the doubles have recorded something: panels.revealed for
// files shown, alerts.shown for messages. These records outlive a single command, so a test that
// loops over cases clears the ones it is about to check.
class ExportsTest : public edtest::CommandWindowTest {};

TEST_F(ExportsTest, TheProposedNameKeepsAllButTheLastExtension) {
    struct Case {
        const char* file;
        const char* id;
        int answer;  // of the style question, -1 for none
        // Only the last extension is replaced: "a.b.pdf" becomes "a.b.docx". A name without a dot
        // has nothing to cut, so "noext" just gains the new ending.
        const char* proposed;
        const char* filter;
    } cases[] = {
        {"Report.pdf", "exportWord:", 0, "Report.docx", "Word Document (*.docx)"},
        {"Report.pdf", "exportText:", -1, "Report.txt", "Plain Text (*.txt)"},
        {"Report.pdf", "exportPowerPoint:", 1, "Report.pptx", "PowerPoint Presentation (*.pptx)"},
        {"Report.pdf", "exportExcel:", -1, "Report.xlsx", "Excel Workbook (*.xlsx)"},
        {"noext", "exportWord:", 1, "noext.docx", "Word Document (*.docx)"},
        {"a.b.pdf", "exportWord:", 0, "a.b.docx", "Word Document (*.docx)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.id);
        fixtures::writeTextPdf(path(c.file), 1);
        open(path(c.file));
        // The record is emptied for each case, so the size of 1 below counts only the panel this
        // command opened.
        panels.saveAsked.clear();
        // An answer is queued only for exports that ask a style question. Text and Excel go
        // straight to the save panel.
        if (c.answer >= 0) panels.choices = {c.answer};
        ASSERT_TRUE(run(c.id));  // the save panel is cancelled: nothing is sent
        ASSERT_EQ(panels.saveAsked.size(), 1u);
        EXPECT_EQ(panels.saveAsked[0].proposedName, c.proposed);
        EXPECT_EQ(panels.saveAsked[0].filters, QStringList{c.filter});
        EXPECT_FALSE(doc->busy());
    }
}

TEST_F(ExportsTest, TheStyleQuestionsOfferTheirChoicesAndCancelEndsTheExport) {
    fixtures::writeTextPdf(path("Report.pdf"), 1);
    open(path("Report.pdf"));
    struct Case {
        const char* id;
        const char* message;
        QStringList buttons;
        const char* informativeEnd;
    } cases[] = {
        {"exportWord:",
         "Export to Word",
         {"Exact Layout", "Flowing", "Cancel"},
         "Arabic comes out as real, editable letters either way."},
        {"exportPowerPoint:",
         "Export to PowerPoint",
         {"Editable", "Exact Look", "Pictures Only", "Cancel"},
         "Pictures only: one picture per slide."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        panels.chooseAsked.clear();
        // Cancel is the last button, so its index is the button count less one: 2 for Word, which
        // has three buttons, and 3 for PowerPoint, which has four.
        panels.choices = {int(c.buttons.size()) - 1};
        ASSERT_TRUE(run(c.id));
        ASSERT_EQ(panels.chooseAsked.size(), 1u);
        EXPECT_EQ(panels.chooseAsked[0].message, c.message);
        EXPECT_EQ(panels.chooseAsked[0].buttons, c.buttons);
        EXPECT_TRUE(panels.chooseAsked[0].informative.endsWith(c.informativeEnd));
        // The save panel comes after the style question, so cancelling must keep it from opening.
        // The record is not cleared between the cases, so a panel opened by either one would be
        // seen.
        EXPECT_TRUE(panels.saveAsked.empty());
    }
}

TEST_F(ExportsTest, PlainTextIsWrittenAndShownInTheFileManager) {
    fixtures::writeTextPdf(path("Report.pdf"), 2);
    open(path("Report.pdf"));
    const QString out = dir.filePath("Report.txt");
    panels.saves = {WindowPanels::SaveChoice{out, false}};
    ASSERT_TRUE(run("exportText:"));
    ASSERT_TRUE(edtest::waitUntil([&] { return !panels.revealed.empty(); }, 60000));
    // The comparison covers the whole record: one call to the file manager, holding exactly the
    // chosen path.
    EXPECT_EQ(panels.revealed, std::vector<QStringList>{{out}});
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(text.contains("Page 1")) << text.toStdString();
    EXPECT_TRUE(text.contains("Page 2")) << text.toStdString();
    // An export reads the document without changing it, so it must leave no undo step.
    EXPECT_EQ(doc->undoStack()->count(), 0);
}

// Word, PowerPoint and Excel files, in each style the question offers: written whole (a zip that
// unzip reads and tests) and shown in the file manager.
TEST_F(ExportsTest, OfficeFilesAreWrittenAndShownInTheFileManager) {
    fixtures::writeTextPdf(path("Report.pdf"), 2);
    open(path("Report.pdf"));
    // The answer is the index of a button in the style question, so for Word 0 is Exact Layout and
    // 1 is Flowing. The rows look for content of the second page, so a file that stopped after the
    // first would fail. The pictures-only row looks for a picture element instead, since its text
    // is drawn into the picture.
    struct Case {
        const char* id;
        int answer;  // of the style question, -1 for none
        const char* file;
        const char* part;   // a part the package must hold
        const char* holds;  // and what that part holds
    } cases[] = {
        {"exportWord:", 0, "layout.docx", "word/document.xml", "Page 2"},
        {"exportWord:", 1, "flow.docx", "word/document.xml", "Page 2"},
        {"exportPowerPoint:", 0, "editable.pptx", "ppt/slides/slide2.xml", "Page 2"},
        {"exportPowerPoint:", 1, "look.pptx", "ppt/slides/slide2.xml", "Page 2"},
        {"exportPowerPoint:", 2, "pictures.pptx", "ppt/slides/slide2.xml", "<p:pic>"},
        {"exportExcel:", -1, "book.xlsx", "xl/worksheets/sheet2.xml", "Page 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + c.file);
        const QString out = dir.filePath(c.file);
        // Without this, the wait below would end at once on the file revealed by the previous
        // case.
        panels.revealed.clear();
        panels.choices.clear();
        if (c.answer >= 0) panels.choices = {c.answer};
        panels.saves = {WindowPanels::SaveChoice{out, false}};
        ASSERT_TRUE(run(c.id));
        // The wait ends on either outcome, so a failed export is reported with its own message
        // straight away, not as a time-out after two minutes.
        ASSERT_TRUE(edtest::waitUntil([&] { return !panels.revealed.empty() || !alerts.shown.empty(); }, 120000));
        ASSERT_TRUE(alerts.shown.empty()) << alerts.shown[0].message.toStdString();
        EXPECT_EQ(panels.revealed, std::vector<QStringList>{{out}});
        // The path becomes part of a shell command line, so it is quoted against spaces and
        // special characters.
        const std::string quoted = fixtures::shellQuote(out.toStdString());
        int status = -1;
        // The -t option reads each entry and checks it against its stored checksum. Only the exit
        // status matters, so the output is dropped, and status starts at -1 so that a value never
        // filled in cannot pass for success.
        fixtures::runCommand("unzip -tq " + quoted + " >/dev/null 2>&1", &status);
        EXPECT_EQ(status, 0) << "not a sound zip";
        const std::string part = fixtures::runCommand("unzip -p " + quoted + " " + c.part);
        EXPECT_NE(part.find(c.holds), std::string::npos) << part.substr(0, 400);
        // The reveal alone is not taken as the end of the work: pending events run first, and only
        // then must the document be free for the next case.
        settle();
        EXPECT_FALSE(doc->busy());
    }
    EXPECT_EQ(doc->undoStack()->count(), 0);
}

// A page holding a table of five columns, exported as flowing Word through the window: the
// document holds a real table of five columns with the cells in order, and the paragraph above it
// stays a paragraph. A LibreOffice report with a ruled table of five columns, exported through the
// window in the layout styles (exact-layout Word, editable PowerPoint) and drawn again by
// LibreOffice: every cell's text stands within 3 pt of where it stood on the report's page.
TEST_F(ExportsTest, FlowingWordWritesATableAsATable) {
    const char* cells[3][5] = {{"Region", "Manager", "Units", "Revenue", "Change"},
                               {"North", "Alice", "1200", "48000", "+4%"},
                               {"South", "Bruno", "950", "38000", "-2%"}};
    fixtures::PageSpec page;
    page.content = fixtures::textContent({"Sales by region in the quarter."}, 72, 720);
    // Places each cell as separate text on a grid, 95 pt between columns and 18 pt between rows.
    // Columns start at 72, 167, 262, 357 and 452, rows at 690, 672 and 654, below the sentence at
    // 720. Nothing but these positions marks the text as a table.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 5; ++c) page.content += fixtures::textContent({cells[r][c]}, 72 + 95 * c, 690 - 18 * r);
    fixtures::PdfBuilder b;
    b.addPage(page);
    b.save(path("Table.pdf"));
    open(path("Table.pdf"));
    const QString out = dir.filePath("table.docx");
    panels.choices = {1};  // flowing
    panels.saves = {WindowPanels::SaveChoice{out, false}};
    ASSERT_TRUE(run("exportWord:"));
    ASSERT_TRUE(edtest::waitUntil([&] { return !panels.revealed.empty() || !alerts.shown.empty(); }, 120000));
    ASSERT_TRUE(alerts.shown.empty()) << alerts.shown[0].message.toStdString();
    const std::string xml =
        fixtures::runCommand("unzip -p " + fixtures::shellQuote(out.toStdString()) + " word/document.xml");
    const size_t table = xml.find("<w:tbl>"), end = xml.find("</w:tbl>");
    ASSERT_NE(table, std::string::npos) << xml.substr(0, 600);
    // Cuts out the table's own XML, so the counts and the search for cells cannot be met by text
    // elsewhere in the document.
    const std::string inside = xml.substr(table, end - table);
    auto count = [&](const std::string& what) {
        size_t n = 0;
        for (size_t at = inside.find(what); at != std::string::npos; at = inside.find(what, at + 1)) ++n;
        return n;
    };
    // The trailing space or bracket is part of each pattern: "<w:tr>" does not match "<w:trPr>",
    // nor "<w:tc>" the cell's "<w:tcPr>". Three rows of five cells make the 15.
    EXPECT_EQ(count("<w:gridCol "), 5u);
    EXPECT_EQ(count("<w:tr>"), 3u);
    EXPECT_EQ(count("<w:tc>"), 15u);
    EXPECT_EQ(count("<w:tblBorders>"), 0u);  // the page draws no rules
    // Each search starts where the previous cell was found, so the cells must follow one another
    // row by row. A table written column by column would fail at "North", which would then stand
    // before "Change".
    size_t at = 0;
    for (auto& row : cells)
        for (const char* cell : row) {
            // The brackets on both sides require the cell to be the full text of an element, so a
            // part of a longer text does not count.
            size_t next = inside.find(std::string(">") + cell + "<", at);
            ASSERT_NE(next, std::string::npos) << cell;
            at = next;
        }
    // The sentence must come before the table and, by the next check, must not appear inside it as
    // well.
    EXPECT_LT(xml.find("Sales by region"), table);
    EXPECT_EQ(inside.find("Sales by region"), std::string::npos);

    // The skip leaves the test here, after the checks on the flowing table have run, so a machine
    // without an office suite misses only the comparison of layouts below.
    if (!fixtures::officeSuiteFound()) GTEST_SKIP() << "no office suite installed";
    const std::string folder = dir.path().toStdString();
    fixtures::writeFile(path("report.fodt"), fixtures::reportDocument());
    // The report's PDF is both the source of the two exports and the reference their cells are
    // measured against.
    ASSERT_TRUE(fixtures::officeConvert(folder, {path("report.fodt")}, "pdf", folder));
    open(path("report.pdf"));
    struct Case {
        const char* id;
        int answer;  // of the style question
        const char* file;
    } layouts[] = {{"exportWord:", 0, "report-layout.docx"}, {"exportPowerPoint:", 0, "report-editable.pptx"}};
    std::vector<std::string> written;
    for (const Case& c : layouts) {
        SCOPED_TRACE(c.file);
        panels.revealed.clear();
        panels.choices = {c.answer};
        panels.saves = {WindowPanels::SaveChoice{dir.filePath(c.file), false}};
        ASSERT_TRUE(run(c.id));
        ASSERT_TRUE(edtest::waitUntil([&] { return !panels.revealed.empty() || !alerts.shown.empty(); }, 120000));
        ASSERT_TRUE(alerts.shown.empty()) << alerts.shown[0].message.toStdString();
        settle();
        // The paths are collected so that one run of the office suite can convert both files after
        // the loop.
        written.push_back(path(c.file));
    }
    ASSERT_TRUE(fixtures::officeConvert(folder, written, "pdf", path("drawn")));
    for (const Case& c : layouts) {
        const std::string name = c.file;
        // The conversion keeps the base name and changes the extension, so "report-layout.docx" is
        // compared as "drawn/report-layout.pdf". Comparing with an empty list makes a failure
        // print the cells that moved.
        EXPECT_EQ(fixtures::cellsOutOfPlace(path("report.pdf"),
                                            path("drawn/") + name.substr(0, name.rfind('.')) + ".pdf", 3.0),
                  std::vector<std::string>{})
            << c.file;
    }
}

TEST_F(ExportsTest, PagesAsPicturesShowTheFirstPictureWritten) {
    fixtures::writeTextPdf(path("Report.pdf"), 3);
    open(path("Report.pdf"));
    const QString folder = dir.filePath("pictures");
    ASSERT_TRUE(QDir().mkdir(folder));
    panels.folders = {folder};
    ASSERT_TRUE(run("exportImages:"));
    ASSERT_TRUE(edtest::waitUntil([&] { return !panels.revealed.empty(); }, 60000));
    ASSERT_EQ(panels.folderAsked.size(), 1u);
    EXPECT_EQ(panels.folderAsked[0].first, "Export Here");
    EXPECT_EQ(panels.folderAsked[0].second, "Choose a folder for the page pictures (PNG, 200 dpi).");
    // Filtering by extension and counting ties the number of pictures to the document's three
    // pages.
    const QStringList written = QDir(folder).entryList({"*.png"}, QDir::Files, QDir::Name);
    ASSERT_EQ(written.size(), 3);
    for (const QString& name : written) EXPECT_TRUE(name.startsWith("Report")) << name.toStdString();
    // One call with one path is expected, although three files were written: the file manager
    // opens on a single picture, not on a selection of them all.
    ASSERT_EQ(panels.revealed.size(), 1u);
    ASSERT_EQ(panels.revealed[0].size(), 1);
    EXPECT_TRUE(written.contains(QFileInfo(panels.revealed[0][0]).fileName()));
}

TEST_F(ExportsTest, AllPicturesAreShownTogetherOrTheirAbsenceIsSaid) {
    // Without pictures: the message, nothing shown.
    fixtures::writeTextPdf(path("plain.pdf"), 1);
    open(path("plain.pdf"));
    const QString folder = dir.filePath("pictures");
    ASSERT_TRUE(QDir().mkdir(folder));
    panels.folders = {folder};
    ASSERT_TRUE(run("exportAllImages:"));
    ASSERT_TRUE(edtest::waitUntil([&] { return !alerts.shown.empty(); }, 60000));
    EXPECT_EQ(panels.folderAsked[0].first, "Save Here");
    EXPECT_EQ(panels.folderAsked[0].second, "Choose a folder for the pictures in this PDF.");
    EXPECT_EQ(alerts.shown[0].kind, "info");
    EXPECT_EQ(alerts.shown[0].title, "Extract images");
    EXPECT_EQ(alerts.shown[0].message, "This PDF has no pictures to extract.");
    EXPECT_TRUE(panels.revealed.empty());

    // Two pictures, inserted as pages of their own: both shown in one call.
    fixtures::writeJpeg(path("one.jpg"), 40, 30);
    fixtures::writePng(path("two.png"), 20, 50);
    window->insertFiles({QString::fromStdString(path("one.jpg")), QString::fromStdString(path("two.png"))}, 1);
    // The insertions must have finished before the export starts, or it would run on a document
    // that still lacks the pictures.
    ASSERT_TRUE(waitForSteps(2));
    const QString second = dir.filePath("pictures2");
    ASSERT_TRUE(QDir().mkdir(second));
    panels.folders = {second};
    ASSERT_TRUE(run("exportAllImages:"));
    // The message from the first half is still in alerts.shown, so this wait can look only at the
    // revealed files.
    ASSERT_TRUE(edtest::waitUntil([&] { return !panels.revealed.empty(); }, 60000));
    ASSERT_EQ(panels.revealed.size(), 1u);
    EXPECT_EQ(panels.revealed[0].size(), 2);
    for (const QString& f : panels.revealed[0]) EXPECT_TRUE(QFileInfo(f).isFile()) << f.toStdString();
}

// An export where nothing can be written (a file where the folder or one of its parents should be): the engine's words,
// nothing shown, the file in the way untouched.
TEST_F(ExportsTest, AnExportWhereNothingCanBeWrittenSaysWhyAndShowsNothing) {
    fixtures::writeTextPdf(path("Report.pdf"), 1);
    open(path("Report.pdf"));
    const QString blocker = dir.filePath("blocker");
    fixtures::writeFile(blocker.toStdString(), "not a folder");
    // This path runs through the blocking file, so the folder is missing and cannot be created
    // either. The plain blocker path covers the other case, where the target exists but is a file.
    const QString under = blocker + "/sub";
    struct Case {
        const char* id;
        QString folder;
        const char* title;
    } cases[] = {
        {"exportText:", blocker, "Export Text failed"},         {"exportText:", under, "Export Text failed"},
        {"exportImages:", blocker, "Export Images failed"},     {"exportImages:", under, "Export Images failed"},
        {"exportAllImages:", blocker, "Extract Images failed"}, {"exportAllImages:", under, "Extract Images failed"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + c.folder.toStdString());
        alerts.shown.clear();
        // Both kinds of answer are prepared in each case: the text export takes the save path, the
        // picture exports take the folder.
        panels.saves = {WindowPanels::SaveChoice{c.folder + "/Report.txt", false}};
        panels.folders = {c.folder};
        ASSERT_TRUE(run(c.id));
        ASSERT_TRUE(edtest::waitUntil([&] { return !alerts.shown.empty(); }, 60000));
        // Lets pending events run after the alert, so a reveal that came late would be recorded
        // before the check that there was none.
        settle();
        EXPECT_EQ(alerts.shown[0].title, c.title);
        // The wording comes from the engine, so the test asks only that there is some. The title
        // is the window's own and is compared exactly.
        EXPECT_FALSE(alerts.shown[0].message.isEmpty());
        EXPECT_TRUE(panels.revealed.empty());
        // The file is read back after each case, so an export that replaced or removed it is
        // caught at the command that did so.
        EXPECT_EQ(fixtures::readFile(blocker.toStdString()), "not a folder");
    }
}

}  // namespace
