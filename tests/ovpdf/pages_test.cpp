// Page operations on a five-page document with an outline, links, comments and a form field,
// checked through qpdf's library and pdftotext.
#include <gtest/gtest.h>

#include <algorithm>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "engine_process.h"
#include "engine_suite.h"
#include "fixtures/damaged_fixtures.h"
#include "fixtures/page_fixtures.h"
#include "fixtures/raw_pdf.h"
#include "pdfcore/error.h"

using enginetest::EngineProcess;
using enginetest::json;
using fixtures::PdfFacts;

namespace {

// Suite for the page commands. EngineSuite supplies the engine, the folder and path(), and takes
// the derived class as its template argument so that it can use kTag and writeFixtures(). The
// fixture is static and shared, so a test may read src but must write its results under other
// names.
struct PagesTest : enginetest::EngineSuite<PagesTest> {
    static constexpr const char* kTag = "pages";
    // Builds the outlined document inside dir and then hashes it. The hash has to come after the
    // write, because TearDown() compares the file with it.
    static void writeFixtures() {
        src = dir + "/outlined.pdf";
        fixtures::writeOutlinedPdf(src);
        srcHash = fixtures::sha256File(src);
    }
    // Runs after each test, so an engine command that writes to its source fails in the test that
    // caused it and not in a later one.
    void TearDown() override { EXPECT_EQ(fixtures::sha256File(src), srcHash) << "the source file changed"; }

    // Runs an edit on the fixture; returns the reply.
    static json edit(const wire::Command& cmd, json args, const std::string& dst) {
        // args is a by-value copy, so filling in the two paths leaves the caller's table row as it
        // was. Any src or dst already in the row is overwritten, so a test with another source has
        // to use engine->call() directly.
        args["src"] = src;
        args["dst"] = dst;
        return engine->call(cmd, args);
    }
    static std::string out(const std::string& name) { return path(name); }

    // Inline static members need no definition outside the class, and they have to be static
    // because writeFixtures() is.
    static inline std::string src, srcHash;
};

// Flattens the outline into strings that compare and print easily. Each level of depth adds one
// '>', so a title "Section 1.1" at depth 1 leading to page index 1 becomes ">Section 1.1@1". Page
// indexes count from 0.
std::vector<std::string> titlesAndPages(const PdfFacts& f) {
    std::vector<std::string> v;
    for (auto& o : f.outline) v.push_back(std::string(o.depth, '>') + o.title + "@" + std::to_string(o.page));
    return v;
}

// Each row starts again from the untouched fixture, so rows don't build on each other and may be
// reordered or added freely. All the facts are checked for each row, since an edit that gets the
// page order right can still leave links or bookmarks on the wrong pages.
TEST_F(PagesTest, OrderChangesKeepPagesAnnotationsOutlineAndLinks) {
    struct Row {
        std::string name;
        wire::Command cmd;
        // Only what is special to the command; edit() adds src and dst.
        json args;
        std::vector<std::string> texts;                // pdftotext of each page
        std::vector<int> rotate;                       // /Rotate of each page
        std::vector<std::vector<std::string>> annots;  // subtypes per page
        std::vector<std::vector<int>> links;           // link targets per page
        std::vector<std::string> outline;              // ">title@page"
        std::vector<std::string> fields;
    };
    // The outline as it stands in the fixture, shared by the rows that leave every old page at its
    // old index: the rotations, the move onto its own place and the blank page added at the end.
    const std::vector<std::string> allOutline = {"Chapter 0@0", "Chapter 1@1", ">Section 1.1@1",
                                                 "Chapter 2@2", "Chapter 3@3", "Chapter 4@4"};
    const std::string P2 = "P2\n\nAda";  // the page with the filled-in field
    // Moving {1, 2} to 5 gives the order 0, 3, 4, 1, 2: "to" is a gap in the old numbering, and 5
    // is the gap after the last page. The links on page 0 led to 2 and 3, which now sit at 4 and
    // 1, hence {4, 1}. In the duplicate row each copy follows its original and links lead to the
    // first of the pair, so 2 and 3 become 3 and 5. The last page starts at /Rotate 90, which is
    // why turning it by 90 gives 180 and by -90 gives 0.
    const Row rows[] = {
        {"rotate",
         wire::cmd::pagesRotate,
         {{"pages", {0, 4}}, {"angle", 90}},
         {"P0", "P1", P2, "P3", "P4"},
         {90, 0, 0, 0, 180},
         {{"Link", "Link"}, {"Text", "Popup"}, {"Widget"}, {"Square"}, {"Link"}},
         {{2, 3}, {}, {}, {}, {1}},
         allOutline,
         {"Name"}},
        {"rotate left",
         wire::cmd::pagesRotate,
         {{"pages", {4}}, {"angle", -90}},
         {"P0", "P1", P2, "P3", "P4"},
         {0, 0, 0, 0, 0},
         {{"Link", "Link"}, {"Text", "Popup"}, {"Widget"}, {"Square"}, {"Link"}},
         {{2, 3}, {}, {}, {}, {1}},
         allOutline,
         {"Name"}},
        {"move to the end",
         wire::cmd::pagesMove,
         {{"pages", {1, 2}}, {"to", 5}},
         {"P0", "P3", "P4", "P1", P2},
         {0, 0, 90, 0, 0},
         {{"Link", "Link"}, {"Square"}, {"Link"}, {"Text", "Popup"}, {"Widget"}},
         {{4, 1}, {}, {3}, {}, {}},
         {"Chapter 0@0", "Chapter 1@3", ">Section 1.1@3", "Chapter 2@4", "Chapter 3@1", "Chapter 4@2"},
         {"Name"}},
        {"move to the front in list order",
         wire::cmd::pagesMove,
         {{"pages", {4, 2}}, {"to", 0}},
         {"P4", P2, "P0", "P1", "P3"},
         {90, 0, 0, 0, 0},
         {{"Link"}, {"Widget"}, {"Link", "Link"}, {"Text", "Popup"}, {"Square"}},
         {{3}, {}, {1, 4}, {}, {}},
         {"Chapter 0@2", "Chapter 1@3", ">Section 1.1@3", "Chapter 2@1", "Chapter 3@4", "Chapter 4@0"},
         {"Name"}},
        {"move onto its own place",
         wire::cmd::pagesMove,
         {{"pages", {2}}, {"to", 2}},
         {"P0", "P1", P2, "P3", "P4"},
         {0, 0, 0, 0, 90},
         {{"Link", "Link"}, {"Text", "Popup"}, {"Widget"}, {"Square"}, {"Link"}},
         {{2, 3}, {}, {}, {}, {1}},
         allOutline,
         {"Name"}},
        {"duplicate",
         wire::cmd::pagesDuplicate,
         {{"pages", {1, 2, 4}}},
         {"P0", "P1", "P1", P2, P2, "P3", "P4", "P4"},
         {0, 0, 0, 0, 0, 0, 90, 90},
         {{"Link", "Link"},
          {"Text", "Popup"},
          {"Text", "Popup"},
          {"Widget"},
          {"Widget"},
          {"Square"},
          {"Link"},
          {"Link"}},
         {{3, 5}, {}, {}, {}, {}, {}, {1}, {1}},
         {"Chapter 0@0", "Chapter 1@1", ">Section 1.1@1", "Chapter 2@3", "Chapter 3@5", "Chapter 4@6"},
         {"Name", "Name"}},
        {"delete",
         wire::cmd::pagesDelete,
         {{"pages", {2, 1}}},
         {"P0", "P3", "P4"},
         {0, 0, 90},
         {{"Link"}, {"Square"}, {}},
         {{1}, {}, {}},
         {"Chapter 0@0", "Chapter 3@1", "Chapter 4@2"},
         {}},
        {"delete the last page",
         wire::cmd::pagesDelete,
         {{"pages", {4}}},
         {"P0", "P1", P2, "P3"},
         {0, 0, 0, 0},
         {{"Link", "Link"}, {"Text", "Popup"}, {"Widget"}, {"Square"}},
         {{2, 3}, {}, {}, {}},
         {"Chapter 0@0", "Chapter 1@1", ">Section 1.1@1", "Chapter 2@2", "Chapter 3@3"},
         {"Name"}},
        {"insert a blank page",
         wire::cmd::pagesInsertBlank,
         {{"at", 5}},
         {"P0", "P1", P2, "P3", "P4", ""},
         {0, 0, 0, 0, 90, 90},
         {{"Link", "Link"}, {"Text", "Popup"}, {"Widget"}, {"Square"}, {"Link"}, {}},
         {{2, 3}, {}, {}, {}, {1}, {}},
         allOutline,
         {"Name"}},
        {"insert a blank page first",
         wire::cmd::pagesInsertBlank,
         {{"at", 0}},
         {"", "P0", "P1", P2, "P3", "P4"},
         {0, 0, 0, 0, 0, 90},
         {{}, {"Link", "Link"}, {"Text", "Popup"}, {"Widget"}, {"Square"}, {"Link"}},
         {{}, {3, 4}, {}, {}, {}, {2}},
         {"Chapter 0@1", "Chapter 1@2", ">Section 1.1@2", "Chapter 2@3", "Chapter 3@4", "Chapter 4@5"},
         {"Name"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The row's position in the array goes into the name, so each row writes a file of its
        // own.
        std::string dst = out("order-" + std::to_string(&row - rows) + ".pdf");
        json reply = edit(row.cmd, row.args, dst);
        // Stops the test here on a refusal, because the checks below all need the written file.
        ASSERT_TRUE(reply["ok"].get<bool>()) << reply.dump();
        EXPECT_EQ(fixtures::pageTexts(dst), row.texts);
        PdfFacts f = fixtures::readFacts(dst);
        EXPECT_EQ(f.rotate, row.rotate);
        EXPECT_EQ(f.annots, row.annots);
        EXPECT_EQ(f.links, row.links);
        EXPECT_EQ(titlesAndPages(f), row.outline);
        // Duplicating the page with the widget is expected to list "Name" twice, and deleting that
        // page to leave no field at all.
        EXPECT_EQ(f.fields, row.fields);
    }
}

// Duplicating pages 1 and 2 gives P0, P1, P1, P2, P2, P3, P4, so indexes 1 and 2 below are the
// original and the copy of the page with the note.
TEST_F(PagesTest, DuplicateCopiesCommentsAndSharesTheField) {
    std::string dst = out("dup.pdf");
    ASSERT_TRUE(edit(wire::cmd::pagesDuplicate, {{"pages", {1, 2}}}, dst)["ok"].get<bool>());
    PdfFacts f = fixtures::readFacts(dst);
    // The copy shares the page's drawing but has comments of its own.
    EXPECT_EQ(f.contentIds[1], f.contentIds[2]);
    // The field has two widgets now, one on each copy of page 2, with one value.
    QPDF q;
    // The handles taken below belong to this QPDF object, so it has to outlive them.
    q.processFile(dst.c_str());
    QPDFObjectHandle fields = q.getRoot().getKey("/AcroForm").getKey("/Fields");
    // Has to hold before item 0 is fetched. Two entries here would mean that the copy had become a
    // second field with the same name.
    ASSERT_EQ(fields.getArrayNItems(), 1);
    QPDFObjectHandle field = fields.getArrayItem(0);
    EXPECT_EQ(field.getKey("/Kids").getArrayNItems(), 2);
    // Name and value are read from the field itself, above its /Kids, which is what keeps the two
    // widgets from showing different values.
    EXPECT_EQ(field.getKey("/V").getUTF8Value(), "Ada");
    EXPECT_EQ(field.getKey("/T").getUTF8Value(), "Name");
    // The copied note has its own pop-up, linked both ways.
    auto pages = QPDFPageDocumentHelper(q).getAllPages();
    // Item 0 is the note and item 1 its pop-up, the order "Text", "Popup" that the table of the
    // previous test expects for this page.
    QPDFObjectHandle original = pages[1].getObjectHandle().getKey("/Annots").getArrayItem(0);
    QPDFObjectHandle copy = pages[2].getObjectHandle().getKey("/Annots").getArrayItem(0);
    EXPECT_NE(original.getObjGen(), copy.getObjGen());
    // The copy must name the new page as its /P; a plain copy of the dictionary would still name
    // the original page.
    EXPECT_EQ(copy.getKey("/P").getObjGen(), pages[2].getObjectHandle().getObjGen());
    // Going from the copied note to its pop-up and back through /Parent must end at the copied
    // note. Together with the next check this shows that the pop-up was copied too and does not
    // lead back to the original.
    EXPECT_EQ(copy.getKey("/Popup").getKey("/Parent").getObjGen(), copy.getObjGen());
    EXPECT_NE(copy.getKey("/Popup").getObjGen(), original.getKey("/Popup").getObjGen());
}

TEST_F(PagesTest, CropWithARectAndWithTrimming) {
    std::string dst = out("crop-rect.pdf");
    // The rectangle has its corners in the wrong order, (300, 400) before (50, 50), and the crop
    // box is expected as 50, 50, 300, 400. Two pages are cropped at once, and page 1 is left out
    // so that it can be compared with its old box.
    ASSERT_TRUE(edit(wire::cmd::pagesCrop, {{"pages", {0, 3}}, {"rect", {300, 400, 50, 50}}}, dst)["ok"].get<bool>());
    PdfFacts f = fixtures::readFacts(dst);
    PdfFacts before = fixtures::readFacts(src);
    EXPECT_EQ(f.cropBox[0], (std::vector<double>{50, 50, 300, 400}));
    EXPECT_EQ(f.cropBox[3], (std::vector<double>{50, 50, 300, 400}));
    // Cropping sets only the crop box. The media box has to stay, or the hidden part of the page
    // could not be brought back.
    EXPECT_EQ(f.mediaBox[0], before.mediaBox[0]);
    EXPECT_EQ(f.cropBox[1], before.cropBox[1]);
    EXPECT_EQ(f.contentIds.size(), 5u);

    // Rectangle partly off the page: clipped to the media box.
    dst = out("crop-clip.pdf");
    // Against a page of 612 by 792 the left edge -100 becomes 0, the right edge 700 becomes 612
    // and the top edge 900 becomes 792, while 500 lies inside and stays.
    ASSERT_TRUE(edit(wire::cmd::pagesCrop, {{"pages", {1}}, {"rect", {-100, 500, 700, 900}}}, dst)["ok"].get<bool>());
    EXPECT_EQ(fixtures::readFacts(dst).cropBox[1], (std::vector<double>{0, 500, 612, 792}));

    std::string square = out("square.pdf");
    fixtures::writeSquarePdf(square, 100, 100, 200, 200);
    dst = out("crop-auto.pdf");
    // Goes round edit(), which would put the shared fixture in place of the square as src.
    json reply = engine->call(wire::cmd::pagesCrop, {{"src", square}, {"dst", dst}, {"pages", {0}}, {"auto", true}});
    ASSERT_TRUE(reply["ok"].get<bool>()) << reply.dump();
    std::vector<double> crop = fixtures::readFacts(dst).cropBox[0];
    // The square runs from 100 to 200 both ways, and trimming is expected to leave 4 points around
    // it: 100 - 4 = 96 and 200 + 4 = 204.
    std::vector<double> want = {96, 96, 204, 204};
    // The tolerance of 1.5 points leaves room for edges that are found only approximately, yet is
    // well below the margin of 4, so a crop without any margin still fails.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(crop[i], want[i], 1.5) << i;

    // A blank page keeps its boxes.
    std::string blank = out("blank-in.pdf");
    fixtures::writeSquarePdf(blank, 0, 0, 0, 0);
    dst = out("crop-blank.pdf");
    ASSERT_TRUE(engine->call(wire::cmd::pagesCrop, {{"src", blank}, {"dst", dst}, {"pages", {0}}, {"auto", true}})["ok"]
                    .get<bool>());
    EXPECT_EQ(fixtures::readFacts(dst).cropBox[0], (std::vector<double>{0, 0, 612, 792}));
}

// For each row three things must hold: the reply has the expected code, the message matches where
// one is given, and neither output file exists afterwards.
TEST_F(PagesTest, RefusedRequestsWriteNothing) {
    struct Row {
        wire::Command cmd;
        json args;
        // An empty error means that only the code is checked and the wording is left open.
        std::string code, error;
    };
    // Page numbers in requests count from 0 but messages count from 1, so index 7 is reported as
    // page 8. A move to 6 is refused because 5, the gap after the last page, is the highest place
    // in a five-page file. Cropping needs exactly one of "rect" and "auto": the rows cover both
    // together and neither.
    const Row rows[] = {
        {wire::cmd::pagesDelete, {{"pages", {0, 1, 2, 3, 4}}}, "bad_request", "A PDF must keep at least one page."},
        {wire::cmd::pagesExtract,
         {{"pages", {0, 1, 2, 3, 4}}, {"out", out("never.pdf")}, {"delete_after", true}},
         "bad_request",
         "A PDF must keep at least one page."},
        {wire::cmd::pagesCrop,
         {{"pages", {0}}, {"rect", {700, 800, 900, 900}}},
         "bad_request",
         "The area is outside the page."},
        {wire::cmd::pagesCrop, {{"pages", {0}}, {"rect", {0, 0, 10, 10}}, {"auto", true}}, "bad_request", ""},
        {wire::cmd::pagesCrop, {{"pages", {0}}}, "bad_request", ""},
        {wire::cmd::pagesRotate, {{"pages", {0}}, {"angle", 45}}, "bad_request", ""},
        {wire::cmd::pagesRotate,
         {{"pages", {7}}, {"angle", 90}},
         "page",
         "Page 8 does not exist; this PDF has 5 pages."},
        {wire::cmd::pagesMove, {{"pages", {1}}, {"to", 6}}, "page", ""},
        {wire::cmd::pagesInsertBlank, {{"at", -1}}, "page", ""},
        {wire::cmd::pagesDuplicate, {{"pages", json::array()}}, "bad_request", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.cmd.name) + " " + row.args.dump());
        // One name serves all rows, since no row may ever create the file.
        std::string dst = out("refused.pdf");
        json reply = edit(row.cmd, row.args, dst);
        EXPECT_FALSE(reply["ok"].get<bool>());
        EXPECT_EQ(reply["code"], row.code);
        if (!row.error.empty()) {
            EXPECT_EQ(reply["error"], row.error);
        }
        EXPECT_FALSE(fixtures::fileExists(dst));
        // The extract row names a second output. It must not appear either: the request fails as a
        // whole, not after writing the extracted pages.
        EXPECT_FALSE(fixtures::fileExists(out("never.pdf")));
    }
}

// Covers two ways to get a turn wrong: overlooking a rotation that the page inherits, and letting
// repeated turns add up past a full circle.
TEST_F(PagesTest, InheritedRotationAndRepeatedTurns) {
    // /Rotate 90 on the page-tree root, inherited by the single page.
    fixtures::PdfBuilder b;
    b.addPage({});
    pdfcore::call(b.ctx(), [&] {
        // The page's own /Rotate has to go first, because a value on the page takes precedence
        // over one inherited from the tree.
        pdf_dict_del(b.ctx(), pdf_lookup_page_obj(b.ctx(), b.doc(), 0), PDF_NAME(Rotate));
        pdf_obj* root = pdf_dict_getp(b.ctx(), pdf_trailer(b.ctx(), b.doc()), "Root/Pages");
        pdf_dict_put_int(b.ctx(), root, PDF_NAME(Rotate), 90);
    });
    std::string in = out("inherit.pdf");
    b.save(in);
    std::string dst = out("inherit-out.pdf");
    // From the inherited 90, a turn by -90 gives 0. Reading only the page's own dictionary would
    // start from 0 and end at 270.
    ASSERT_TRUE(engine->call(wire::cmd::pagesRotate, {{"src", in}, {"dst", dst}, {"pages", {0}}, {"angle", -90}})["ok"]
                    .get<bool>());
    EXPECT_EQ(fixtures::readFacts(dst).rotate, std::vector<int>{0});

    std::string cur = src;
    // Each round reads the file the round before wrote, so the turns add up: 90, 180, 270 and then
    // 360, which has to be stored as 0.
    for (int i = 0; i < 4; ++i) {
        std::string next = out("turn" + std::to_string(i) + ".pdf");
        ASSERT_TRUE(
            engine->call(wire::cmd::pagesRotate, {{"src", cur}, {"dst", next}, {"pages", {0}}, {"angle", 90}})["ok"]
                .get<bool>());
        cur = next;
    }
    // Page 4 was not in the list and keeps its 90 through all four saves.
    EXPECT_EQ(fixtures::readFacts(cur).rotate, (std::vector<int>{0, 0, 0, 0, 90}));
}

// An edit must not drop the protection of its source: the result has to open with the same user
// password and has to refuse to open without one.
TEST_F(PagesTest, EncryptedSourceStaysEncrypted) {
    std::string locked = out("locked.pdf");
    fixtures::writeOutlinedPdf(locked, {PDF_ENCRYPT_AES_256, "user", "owner", -1});
    std::string dst = out("locked-moved.pdf");
    json reply = engine->call(wire::cmd::pagesMove,
                              {{"src", locked}, {"dst", dst}, {"password", "user"}, {"pages", {4}}, {"to", 0}});
    ASSERT_TRUE(reply["ok"].get<bool>()) << reply.dump();
    // Reads the result with the old user password, which shows both that the password still works
    // and that the last page moved to the front.
    EXPECT_EQ(fixtures::pageTexts(dst, "user"), (std::vector<std::string>{"P4", "P0", "P1", "P2\n\nAda", "P3"}));
    int status = 0;
    // With --requires-password qpdf exits with 0 when the file needs a password it was not given.
    // An unencrypted result would give another status.
    fixtures::runCommand("qpdf --requires-password " + fixtures::shellQuote(dst), &status);
    EXPECT_EQ(status, 0);
}

// Three cases in turn: a plain extract, an extract that also writes the source without those
// pages, and an extract from an encrypted source.
TEST_F(PagesTest, ExtractWithAndWithoutDeleting) {
    std::string outFile = out("extract-p.pdf"), dst = out("extract-p-dst.pdf");
    // Without "delete_after" the request names no dst, and the check below makes sure that none
    // appears. The empty password stands for a source that needs none.
    json reply =
        engine->call(wire::cmd::pagesExtract, {{"src", src}, {"password", ""}, {"out", outFile}, {"pages", {2, 0}}});
    ASSERT_TRUE(reply["ok"].get<bool>()) << reply.dump();
    EXPECT_FALSE(fixtures::fileExists(dst));
    // The pages come out in the order of the list {2, 0}, not in document order.
    EXPECT_EQ(fixtures::pageTexts(outFile), (std::vector<std::string>{"P2\n\nAda", "P0"}));
    PdfFacts f = fixtures::readFacts(outFile);
    // The bookmarks keep their order from the source while their targets follow the pages: Chapter
    // 0 leads to index 1 because P0 is now second. Chapters 1, 3 and 4 are gone with their pages.
    EXPECT_EQ(titlesAndPages(f), (std::vector<std::string>{"Chapter 0@1", "Chapter 2@0"}));
    EXPECT_EQ(f.links, (std::vector<std::vector<int>>{{}, {0}}));  // the link to page 3 went with it
    EXPECT_EQ(f.fields, std::vector<std::string>{"Name"});
    // Pages that were left out are not carried along as unused objects.
    EXPECT_EQ(fixtures::readFile(outFile).find("note on P1"), std::string::npos);

    outFile = out("extract-e.pdf");
    // One request writes two files: "out" receives pages 1 and 3, and dst receives what is left,
    // 0, 2 and 4.
    reply = edit(wire::cmd::pagesExtract, {{"out", outFile}, {"pages", {1, 3}}, {"delete_after", true}}, dst);
    ASSERT_TRUE(reply["ok"].get<bool>()) << reply.dump();
    EXPECT_EQ(fixtures::pageTexts(outFile), (std::vector<std::string>{"P1", "P3"}));
    EXPECT_EQ(fixtures::pageTexts(dst), (std::vector<std::string>{"P0", "P2\n\nAda", "P4"}));
    // Chapter 1 takes its nested Section 1.1 with it, and the chapters that remain move up to 1
    // and 2.
    EXPECT_EQ(titlesAndPages(fixtures::readFacts(dst)),
              (std::vector<std::string>{"Chapter 0@0", "Chapter 2@1", "Chapter 4@2"}));

    std::string locked = out("extract-locked.pdf");
    fixtures::writeOutlinedPdf(locked, {PDF_ENCRYPT_AES_128, "user", "owner", -1});
    outFile = out("extract-locked-out.pdf");
    // The extracted file is a new document, yet it must carry over the encryption of its source,
    // or a single extract would strip the password.
    reply = engine->call(wire::cmd::pagesExtract,
                         {{"src", locked}, {"password", "user"}, {"out", outFile}, {"pages", {4}}});
    ASSERT_TRUE(reply["ok"].get<bool>()) << reply.dump();
    int status = 0;
    fixtures::runCommand("qpdf --requires-password " + fixtures::shellQuote(outFile), &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(fixtures::pageTexts(outFile, "user"), std::vector<std::string>{"P4"});
}

// Checks the names in the reply, the files actually in the folder and the text of each part, so a
// wrong name, an extra file and a wrong page each show up separately.
TEST_F(PagesTest, SplitByEveryRangesAndBookmarks) {
    struct Row {
        std::string name;
        json spec;
        std::string base;
        // Used literally at the start of each file name, apart from the characters that the engine
        // replaces.
        std::vector<std::string> files;  // names inside the folder, in reply order
        std::vector<std::vector<std::string>> texts;
    };
    const std::string P2 = "P2\n\nAda";
    // Ranges count from 1 and include both ends, unlike the "pages" lists: {4, 5} gives P3 and P4.
    // A step of 9 on five pages gives one part, and a part of one page is named "page 5", not
    // "pages 5-5". In the last row each '/' and the leading '.' become '_', so "../../x/.." turns
    // into "_._.._x_.." and stays one plain file name.
    const Row rows[] = {
        {"every 2",
         {{"every", 2}},
         "Report",
         {"Report - pages 1-2.pdf", "Report - pages 3-4.pdf", "Report - page 5.pdf"},
         {{"P0", "P1"}, {P2, "P3"}, {"P4"}}},
        {"every 9", {{"every", 9}}, "Report", {"Report - pages 1-5.pdf"}, {{"P0", "P1", P2, "P3", "P4"}}},
        {"ranges",
         {{"ranges", {{4, 5}, {1, 1}}}},
         "Report",
         {"Report - pages 4-5.pdf", "Report - page 1.pdf"},
         {{"P3", "P4"}, {"P0"}}},
        {"bookmarks",
         {{"bookmarks", true}},
         "Report",
         {"Report - Chapter 0.pdf", "Report - Chapter 1.pdf", "Report - Chapter 2.pdf", "Report - Chapter 3.pdf",
          "Report - Chapter 4.pdf"},
         {{"P0"}, {"P1"}, {P2}, {"P3"}, {"P4"}}},
        {"a base that tries to leave the folder",
         {{"every", 5}},
         "../../x/..",
         {"_._.._x_.. - pages 1-5.pdf"},
         {{"P0", "P1", P2, "P3", "P4"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The test does not create this folder; the files found in it later show that the engine
        // does.
        std::string outdir = out("split-" + std::to_string(&row - rows));
        json args = row.spec;
        args["src"] = src;
        args["outdir"] = outdir;
        args["base"] = row.base;
        json reply = engine->call(wire::cmd::pagesSplit, args);
        ASSERT_TRUE(reply["ok"].get<bool>()) << reply.dump();
        std::vector<std::string> names;
        for (auto& f : reply["result"]["files"]) {
            std::string path = f.get<std::string>();
            // A search backwards from position 0 can only match at the start, so this tests for
            // the prefix. It has to hold before the prefix is cut off below.
            ASSERT_EQ(path.rfind(outdir + "/", 0), 0u) << path;
            names.push_back(path.substr(outdir.size() + 1));
        }
        EXPECT_EQ(names, row.files);
        // The reply lists parts in the order of the request, the folder listing in sorted order,
        // hence a sorted copy. Comparing whole lists also catches a temporary file left behind.
        auto sorted = names;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(fixtures::listDir(outdir), sorted);
        // The check of the names above doesn't stop the test, so the loop is bounded by both lists
        // and cannot run past the shorter one.
        for (size_t i = 0; i < names.size() && i < row.texts.size(); ++i)
            EXPECT_EQ(fixtures::pageTexts(outdir + "/" + names[i]), row.texts[i]) << names[i];
    }
    // A part keeps the outline of its own pages.
    PdfFacts chapter1 = fixtures::readFacts(out("split-3") + "/Report - Chapter 1.pdf");
    // split-3 is the folder of the "bookmarks" row, fourth in the table. A row added before it
    // would change that number.
    EXPECT_EQ(titlesAndPages(chapter1), (std::vector<std::string>{"Chapter 1@0", ">Section 1.1@0"}));

    std::string plain = out("plain.pdf");
    fixtures::writeTextPdf(plain, 2);
    json reply = engine->call(wire::cmd::pagesSplit,
                              {{"src", plain}, {"outdir", out("split-none")}, {"base", "x"}, {"bookmarks", true}});
    EXPECT_EQ(reply["code"], "unsupported");
    EXPECT_EQ(reply["error"], "This PDF has no bookmarks to split by.");
    // Page 3 does not exist in a two-page file. The whole split is refused, and the folder must
    // stay empty even though page 2 of the range exists.
    reply = engine->call(wire::cmd::pagesSplit,
                         {{"src", plain}, {"outdir", out("split-bad")}, {"base", "x"}, {"ranges", {{2, 3}}}});
    EXPECT_EQ(reply["code"], "page");
    EXPECT_TRUE(fixtures::listDir(out("split-bad")).empty());
}

// A top-level bookmark whose page is no longer in the document makes no part: the part before it
// runs on to the next bookmark, and the reply names what was left out. Several bookmarks on one
// page make one part named after the first of them.
TEST_F(PagesTest, SplitByBookmarksLeavesOutBookmarksWhosePagesAreGone) {
    struct Row {
        std::string name;
        // Title and page index of each top-level bookmark. A negative index asks for a page that
        // is not in the document: -1 for one in a node of the page tree, -2 for one under the
        // root.
        std::vector<std::pair<std::string, int>> marks;
        std::vector<std::string> files;
        std::vector<std::vector<std::string>> texts;
        std::vector<std::string> skipped;
    };
    // In the first row A starts at 0 and C at 3; Gone has no place between them, so A runs over
    // pages 0 to 2. In the second the first usable bookmark is on page 1, and its part takes page
    // 0 as well, so no page is lost. In the third, bookmarks that share a page are not reported as
    // skipped, since their page is still there.
    const Row rows[] = {
        {"a stray page in a node of the tree",
         {{"A", 0}, {"Gone", -1}, {"C", 3}},
         {"B - A.pdf", "B - C.pdf"},
         {{"P0", "P1", "P2"}, {"P3", "P4"}},
         {"Gone"}},
        {"a stray page under the root, listed first",
         {{"Gone", -2}, {"B", 1}, {"D", 4}},
         {"B - B.pdf", "B - D.pdf"},
         {{"P0", "P1", "P2", "P3"}, {"P4"}},
         {"Gone"}},
        {"three bookmarks on one page",
         {{"A", 0}, {"C", 2}, {"C again", 2}, {"C once more", 2}},
         {"B - A.pdf", "B - C.pdf"},
         {{"P0", "P1"}, {"P2", "P3", "P4"}},
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string tag = "stray-" + std::to_string(&row - rows);
        std::string file = fixtures::writeStrayBookmarkPdf(out(tag + ".pdf"), row.marks);
        std::string outdir = out(tag);
        json reply = engine->call(wire::cmd::pagesSplit,
                                  {{"src", file}, {"outdir", outdir}, {"base", "B"}, {"bookmarks", true}});
        ASSERT_TRUE(reply["ok"].get<bool>()) << reply.dump();
        std::vector<std::string> names;
        for (auto& f : reply["result"]["files"]) names.push_back(f.get<std::string>().substr(outdir.size() + 1));
        EXPECT_EQ(names, row.files);
        EXPECT_EQ(fixtures::listDir(outdir).size(), row.files.size());
        for (size_t i = 0; i < names.size() && i < row.texts.size(); ++i)
            EXPECT_EQ(fixtures::pageTexts(outdir + "/" + names[i]), row.texts[i]) << names[i];
        // An empty list becomes an empty JSON array, so the reply has to carry "skipped" even when
        // nothing was left out; a missing key would read as null and fail.
        EXPECT_EQ(reply["result"]["skipped"], json(row.skipped));
    }

    // Only bookmarks whose pages are gone: nothing to split by, and nothing written.
    std::string file = fixtures::writeStrayBookmarkPdf(out("stray-only.pdf"), {{"Gone", -1}, {"Gone too", -2}});
    json reply = engine->call(wire::cmd::pagesSplit,
                              {{"src", file}, {"outdir", out("stray-only")}, {"base", "B"}, {"bookmarks", true}});
    EXPECT_EQ(reply["code"], "unsupported");
    // The apostrophe in the message is the typographic one, and the comparison is exact.
    EXPECT_EQ(reply["error"], "None of this PDF’s bookmarks leads to one of its pages.");
    EXPECT_TRUE(fixtures::listDir(out("stray-only")).empty());

    // Deleting a bookmark's page through the engine takes the bookmark with it: the split after it
    // has no part of that title, and the pages around it stay with their own bookmarks.
    std::string deleted = out("deleted-chapter-1.pdf");
    reply = edit(wire::cmd::pagesDelete, {{"pages", {1}}}, deleted);
    ASSERT_TRUE(reply["ok"].get<bool>()) << reply.dump();
    std::string outdir = out("split-after-delete");
    reply =
        engine->call(wire::cmd::pagesSplit, {{"src", deleted}, {"outdir", outdir}, {"base", "R"}, {"bookmarks", true}});
    ASSERT_TRUE(reply["ok"].get<bool>()) << reply.dump();
    EXPECT_EQ(fixtures::listDir(outdir), (std::vector<std::string>{"R - Chapter 0.pdf", "R - Chapter 2.pdf",
                                                                   "R - Chapter 3.pdf", "R - Chapter 4.pdf"}));
    // With page 1 deleted, Chapter 2 starts at index 1, so the part for Chapter 0 holds P0 alone.
    EXPECT_EQ(fixtures::pageTexts(outdir + "/R - Chapter 0.pdf"), std::vector<std::string>{"P0"});
    // The bookmark was removed together with its page and is not a stray one, so there is nothing
    // to report.
    EXPECT_EQ(reply["result"]["skipped"], json::array());
}

// A part carries what its own pages use, not the rest of the document: not the pictures of other
// pages (through the outline, links or unused objects), nor a cross-reference line for every object
// of the source. Parts are written on several threads; each holds its own pages in order, and two
// bookmarks of one title give two files.
TEST_F(PagesTest, SplitPartsHoldOnlyWhatTheirPagesUse) {
    fixtures::RawPdf raw;
    const int pages = 12;
    std::vector<int> pageNums;
    // A fixed seed gives the same bytes in each run. Noise hardly compresses, so a picture carried
    // into the wrong part shows in the file size.
    uint32_t seed = 7;
    for (int i = 0; i < pages; ++i) {
        // 80 by 50 pixels with one byte of grey each make the 4000 bytes that the image dictionary
        // below promises.
        std::string noise(4000, '\0');
        for (char& c : noise) c = char((seed = seed * 1103515245u + 12345u) >> 24);
        int image = raw.addStream(noise,
                                  "/Type /XObject /Subtype /Image /Width 80 /Height 50 /ColorSpace /DeviceGray "
                                  "/BitsPerComponent 8");
        int content = raw.addStream("BT /F1 12 Tf 72 700 Td (Page " + std::to_string(i) +
                                    ") Tj ET q 80 0 0 50 100 100 cm /Im0 Do Q");
        // Image, content and page are allocated one after the other, so the content is page - 1
        // and the image page - 2. The rewrite of the first page below counts on this; don't
        // allocate anything between them.
        int page = raw.reserve();
        pageNums.push_back(page);
        raw.adoptPage(page);
        raw.set(page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + raw.ref(content) +
                          " /Resources << /Font << /F1 " + raw.ref(raw.helvetica()) + " >> /XObject << /Im0 " +
                          raw.ref(image) + " >> >> >>");
        // 2400 unused objects over the twelve pages. Copying them, or keeping the source's object
        // numbers, would push a part far over the limit on /Size below.
        for (int d = 0; d < 200; ++d) raw.add("<< /Dead " + std::to_string(d) + " >>");  // referenced by nothing
    }
    // The first page links to the last one.
    int link = raw.add("<< /Type /Annot /Subtype /Link /Rect [72 600 200 620] /Dest [" + raw.ref(pageNums.back()) +
                       " /Fit] >>");
    // Writes the first page a second time, now with /Annots, because the link needs the number of
    // the last page, which is known only after the loop.
    raw.set(pageNums[0], "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [" + raw.ref(link) +
                             "] /Contents " + raw.ref(pageNums[0] - 1) + " /Resources << /Font << /F1 " +
                             raw.ref(raw.helvetica()) + " >> /XObject << /Im0 " + raw.ref(pageNums[0] - 2) +
                             " >> >> >>");
    const char* titles[] = {"Intro", "Same", "Same", "End"};
    // First page index of each bookmark. They lie three apart in twelve pages, so each part has
    // three pages, which the checks below rely on.
    const int firsts[] = {0, 3, 6, 9};
    int outlines = raw.reserve();
    std::vector<int> items;
    // All numbers are reserved before any item is written, since each item refers to the one after
    // it as well as to the one before.
    for (int k = 0; k < 4; ++k) items.push_back(raw.reserve());
    for (int k = 0; k < 4; ++k) {
        std::string body = "<< /Title (" + std::string(titles[k]) + ") /Parent " + raw.ref(outlines) + " /Dest [" +
                           raw.ref(pageNums[size_t(firsts[k])]) + " /Fit]";
        if (k > 0) body += " /Prev " + raw.ref(items[size_t(k - 1)]);
        if (k < 3) body += " /Next " + raw.ref(items[size_t(k + 1)]);
        raw.set(items[size_t(k)], body + " >>");
    }
    raw.set(outlines,
            "<< /Type /Outlines /First " + raw.ref(items.front()) + " /Last " + raw.ref(items.back()) + " /Count 4 >>");
    raw.catalog("/Outlines " + raw.ref(outlines));
    // This local src hides the fixture's member, so the request below reads the raw file, while
    // TearDown() still checks the shared one.
    std::string src = out("split-lean.pdf");
    raw.save(src);

    std::string outdir = out("split-lean");
    json reply =
        engine->call(wire::cmd::pagesSplit, {{"src", src}, {"outdir", outdir}, {"base", "Book"}, {"bookmarks", true}});
    ASSERT_TRUE(reply["ok"].get<bool>()) << reply.dump();
    // The second "Same" gets " (2)" added. Without it the two parts would share a path and one
    // would overwrite the other.
    const std::vector<std::string> names = {"Book - Intro.pdf", "Book - Same.pdf", "Book - Same (2).pdf",
                                            "Book - End.pdf"};
    ASSERT_EQ(reply["result"]["files"].size(), names.size());
    for (size_t k = 0; k < names.size(); ++k) {
        SCOPED_TRACE(names[k]);
        std::string part = reply["result"]["files"][k].get<std::string>();
        EXPECT_EQ(part, outdir + "/" + names[k]);
        std::vector<std::string> texts;
        for (int i = firsts[k]; i < firsts[k] + 3; ++i) texts.push_back("Page " + std::to_string(i));
        EXPECT_EQ(fixtures::pageTexts(part), texts);
        int status = 0;
        // qpdf --check exits with 0 only when it finds neither errors nor warnings, so a part that
        // is merely repairable fails.
        fixtures::runCommand("qpdf --check " + fixtures::shellQuote(part), &status);
        EXPECT_EQ(status, 0);
        // Three pictures, as many objects as the part needs, and no larger than what qpdf makes of
        // the same pages.
        std::string bytes = fixtures::readFile(part);
        size_t pictures = 0;
        // Counts in the raw bytes. This works because an image is a stream, and a stream with its
        // dictionary cannot be packed into a compressed object stream.
        for (size_t at = bytes.find("/Image"); at != std::string::npos; at = bytes.find("/Image", at + 1)) ++pictures;
        EXPECT_EQ(pictures, 3u);
        std::string trailer = fixtures::runCommand("qpdf --show-object=trailer " + fixtures::shellQuote(part));
        auto size = trailer.find("/Size ");
        ASSERT_NE(size, std::string::npos) << trailer;
        // /Size is one more than the highest object number. Three pages with a content stream and
        // a picture each make nine objects; the limit of 40 leaves room for font, tree, catalog
        // and outline but not for the 200 unused objects of even one page.
        EXPECT_LT(std::stoi(trailer.substr(size + 6)), 40) << trailer;
        std::string ref = out("split-lean-qpdf-" + std::to_string(k) + ".pdf");
        // qpdf counts pages from 1 and the dot stands for the input file again, so the part that
        // starts at index 3 is compared with pages 4-6.
        fixtures::runCommand("qpdf " + fixtures::shellQuote(src) + " --pages . " + std::to_string(firsts[k] + 1) + "-" +
                             std::to_string(firsts[k] + 3) + " -- " + fixtures::shellQuote(ref));
        ASSERT_GT(fixtures::readFile(ref).size(), 0u);
        // Allows up to a fifth more than qpdf's file, for differences in how the two write the
        // same objects.
        EXPECT_LT(double(bytes.size()), 1.2 * double(fixtures::readFile(ref).size()));
    }
    // The link to a page in another part went with that page; the outline holds the part's item.
    PdfFacts intro = fixtures::readFacts(outdir + "/Book - Intro.pdf");
    // Only the part's own bookmark may remain; the others lead to pages that are in other parts.
    EXPECT_EQ(titlesAndPages(intro), (std::vector<std::string>{"Intro@0"}));
}

// Runs each command on each damaged file with one shared engine. A command may repair the file and
// succeed or may refuse it, but a refusal needs a message, a code other than "internal" and no
// output left behind.
TEST_F(PagesTest, DamagedSourcesGetOneClearReply) {
    struct Command {
        wire::Command cmd;
        json args;
        // Also tells the checks below whether the output is a single file or a folder.
        const char* output;  // the argument naming what it writes
    };
    const Command commands[] = {
        {wire::cmd::pagesRotate, {{"pages", {0}}, {"angle", 90}}, "dst"},
        {wire::cmd::pagesDelete, {{"pages", {0}}}, "dst"},
        {wire::cmd::pagesDuplicate, {{"pages", {0}}}, "dst"},
        {wire::cmd::pagesMove, {{"pages", {1}}, {"to", 0}}, "dst"},
        {wire::cmd::pagesInsertBlank, {{"at", 0}}, "dst"},
        {wire::cmd::pagesCrop, {{"pages", {0}}, {"auto", true}}, "dst"},
        {wire::cmd::pagesExtract, {{"pages", {0}}}, "out"},
        {wire::cmd::pagesSplit, {{"every", 1}}, "outdir"},
        {wire::cmd::exportText, json::object(), "out"},
        {wire::cmd::exportImages, {{"base", "d"}, {"fmt", "png"}, {"dpi", 36}}, "out_dir"},
        {wire::cmd::imagesExportAll, json::object(), "out_dir"},
    };
    for (const auto& fixture : fixtures::damagedFixtures()) {
        std::string broken = out(std::string("damaged-") + fixture.name + ".pdf");
        fixtures::writeDamagedPdf(fixture.damage, broken);
        for (const Command& c : commands) {
            SCOPED_TRACE(std::string(c.cmd.name) + " on " + fixture.name);
            // Fixture and command are both part of the name, so anything found there was written
            // by this one request.
            std::string target = out(std::string("from-damaged-") + fixture.name + "-" + std::string(c.cmd.name));
            json args = c.args;
            args["src"] = broken;
            args[c.output] = target;
            json reply = engine->call(c.cmd, args);
            // A reply without "ok" is no proper answer at all, so the test stops instead of
            // reading further fields from it.
            ASSERT_TRUE(reply.contains("ok")) << reply.dump();
            if (reply["ok"].get<bool>()) continue;  // repaired well enough to do the job
            EXPECT_TRUE(reply["error"].is_string() && !reply["error"].get<std::string>().empty());
            EXPECT_NE(reply["code"], "internal") << reply.dump();
            // Commands that write a folder may have made it before they failed, so for them an
            // empty folder passes; for the others the file itself must not exist.
            bool folder = std::string(c.output) == "outdir" || std::string(c.output) == "out_dir";
            if (folder)
                EXPECT_TRUE(fixtures::listDir(target).empty()) << target;
            else
                EXPECT_FALSE(fixtures::fileExists(target)) << target;
        }
    }
    // Still answering.
    EXPECT_TRUE(engine
                    ->call(wire::cmd::pagesRotate,
                           {{"src", src}, {"dst", out("alive.pdf")}, {"pages", {0}}, {"angle", 90}})["ok"]
                    .get<bool>());
}

}  // namespace
