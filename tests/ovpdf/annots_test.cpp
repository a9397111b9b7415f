// Comments: records, every kind of "annots.add", update, reply and delete, checked through qpdf's
// view of the written file and poppler's rendering of it.
#include <gtest/gtest.h>

#include <cmath>

#include "engine_process.h"
#include "engine_suite.h"
#include "fixtures/pdf_builder.h"
#include "fixtures/raw_pdf.h"
#include "fixtures/readers.h"
#include "test_support.h"

using enginetest::EngineProcess;
using enginetest::json;
using fixtures::RawPdf;

namespace {

// Holds the two input files the tests share: src, with entries chosen so that listing, moving,
// replying and deleting each have something to act on and something to leave alone, and blank, a
// single page to add comments to. The tests read these and write their results under other names,
// so the order in which they run does not matter. Requests go to the engine, and the saved file is
// then looked at through a fresh listing, qpdf or a rendering.
struct AnnotsTest : enginetest::EngineSuite<AnnotsTest> {
    static constexpr const char* kTag = "annots";
    static void writeFixtures() {
        // Page 0: a square (with a pop-up and a reply), a highlight, a link, a text field and a
        // free-text comment stored as a direct dictionary. Page 1: rotated, offset media box.
        RawPdf pdf;
        // The square and its pop-up name each other through /Popup and /Parent, so both numbers
        // must exist before either body is written. The bodies follow with set() further down.
        int square = pdf.reserve();
        int popup = pdf.reserve();
        int highlight = pdf.add(
            "<< /Type /Annot /Subtype /Highlight /Rect [72 700 200 716] /QuadPoints [72 716 200 716 72 700 200 700] /C "
            "[1 1 0] /T (Bo) >>");
        int link = pdf.add(
            "<< /Type /Annot /Subtype /Link /Rect [300 300 400 320] /A << /S /URI /URI (https://example.org) >> >>");
        int field = pdf.add("<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /Rect [300 400 400 420] >>");
        // The /Rect has three entries and one of them is a string, so no box can be read from it.
        // It is kept in a static because the listing test looks for this very object.
        broken = pdf.add("<< /Type /Annot /Subtype /Circle /Rect [1 2 (x)] >>");
        int page = pdf.reserve();
        // Tied to the square by /IRT, and written without /C and /CA so that the listing test can
        // see what is reported when colour and opacity are missing.
        int reply = pdf.add("<< /Type /Annot /Subtype /Text /Rect [10 10 110 60] /IRT " + RawPdf::ref(square) +
                            " /Contents (Yes) /T (Cy) >>");
        // The corners of /Rect are swapped on purpose: [110 60 10 10] has to be listed as
        // [10,10,110,60]. The remaining keys each feed one field of the record, with /C for the
        // colour and /IC for the fill.
        pdf.set(square,
                "<< /Type /Annot /Subtype /Square /Rect [110 60 10 10] /C [0 0 1] /IC [1 0 0] /CA 0.5 /Contents (Box) "
                "/T (Ann) /M (D:20240102030405Z) /Popup " +
                    RawPdf::ref(popup) + " >>");
        // The pop-up starts 10 points to the right of the square's right edge (110) and level with
        // its top (60). The move test relies on this offset.
        pdf.set(popup, "<< /Type /Annot /Subtype /Popup /Rect [120 60 220 120] /Parent " + RawPdf::ref(square) + " >>");
        int content = pdf.addStream(fixtures::textContent({"Comments fixture"}));
        // Seven entries, of which four count as comments: the square, the highlight, the free text
        // and the reply. The pop-up, the link and the form field must be left out of listings.
        pdf.set(page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + RawPdf::ref(content) +
                          " /Annots [" + RawPdf::ref(square) + " " + RawPdf::ref(popup) + " " + RawPdf::ref(highlight) +
                          " " + RawPdf::ref(link) + " " + RawPdf::ref(field) +
                          " << /Type /Annot /Subtype /FreeText /Rect [50 500 250 540] /DA (/Helv 12 Tf 0 0 1 rg) /C [1 "
                          "1 0.5] /Contents (Direct) >> " +
                          RawPdf::ref(reply) + "] >>");
        pdf.adoptPage(page);
        rotatedSquare = pdf.add("<< /Type /Annot /Subtype /Square /Rect [150 200 250 300] /C [0 1 0] >>");
        // The media box is 612 by 792 points but starts at (100, 100), and the page is turned by
        // 90 degrees. A listing that applied either of these to a rectangle would give numbers
        // other than the stored ones.
        pdf.addPage("",
                    "/Rotate 90 /Annots [" + RawPdf::ref(rotatedSquare) + " " + RawPdf::ref(broken) + " 999 0 R null]",
                    "[100 100 712 892]");
        // Tests send these object numbers as "xref" and also look them up in the files the engine
        // writes, so they hold only as long as saving keeps the numbers of existing objects.
        squareXref = square, popupXref = popup, highlightXref = highlight, linkXref = link, fieldXref = field,
        replyXref = reply;
        src = dir + "/comments.pdf";
        pdf.save(src);
        blank = dir + "/blank.pdf";
        fixtures::writeTextPdf(blank, 1);
    }
    static inline std::string src, blank;
    static inline int broken, squareXref, popupXref, highlightXref, linkXref, fieldXref, replyXref, rotatedSquare;

    // For requests that must succeed. Tests that expect a refusal use engine->call instead and
    // read "ok" and "code" from the reply themselves.
    json ok(const wire::Command& cmd, json args) { return enginetest::okResult(*engine, cmd, args); }
    // Passing nullopt leaves "page" out of the request, which lists the whole document; only then
    // do the records carry a "page" of their own.
    json list(const std::string& file, std::optional<int> page = 0) {
        json args = {{"src", file}};
        if (page) args["page"] = *page;
        return ok(wire::cmd::annotsList, args)["annots"];
    }
};

json byXref(const json& records, int xref) {
    for (const auto& r : records)
        if (r["xref"] == xref) return r;
    // A missing record comes back as JSON null. Reading a key of a non-const null value gives null
    // again, so a comparison on the result fails as an ordinary expectation; tests that need the
    // record to go on assert on is_null() first.
    return nullptr;
}

TEST_F(AnnotsTest, ListReportsCommentsOnlyWithRawValues) {
    json records = list(src);
    std::set<std::string> types;
    for (const auto& r : records) types.insert(r["type"].get<std::string>());
    EXPECT_EQ(types, (std::set<std::string>{"Square", "Highlight", "FreeText", "Text"}));
    // The set above hides repeats, so the count is checked too: four records of four different
    // types means that none was listed twice.
    EXPECT_EQ(records.size(), 4u);

    json square = byXref(records, squareXref);
    ASSERT_FALSE(square.is_null());
    EXPECT_EQ(square["rect"], json::parse("[10,10,110,60]"));
    EXPECT_EQ(square["color"], "#0000FF");
    EXPECT_EQ(square["fill"], "#FF0000");
    EXPECT_EQ(square["opacity"], 0.5);
    EXPECT_EQ(square["author"], "Ann");
    EXPECT_EQ(square["contents"], "Box");
    EXPECT_EQ(square["modified"], "D:20240102030405Z");
    // Zero stands for a comment that answers no other; a reply carries the number of its parent
    // here.
    EXPECT_EQ(square["irt"], 0);
    EXPECT_FALSE(square.contains("video"));
    EXPECT_FALSE(square.contains("page"));

    json reply = byXref(records, replyXref);
    EXPECT_EQ(reply["irt"], squareXref);
    EXPECT_FALSE(reply.contains("color"));  // no /C: key omitted
    // The reply has no /CA, so it counts as fully opaque. Unlike the colour, the opacity is
    // reported even when the file does not give it.
    EXPECT_EQ(reply["opacity"], 1);

    // A comment stored as a direct dictionary gets a negative identity; FreeText colours come from /DA.
    json direct;
    // The direct dictionary has no object number the fixture could have kept, so it is found by
    // its type, which occurs once on this page.
    for (const auto& r : records)
        if (r["type"] == "FreeText") direct = r;
    EXPECT_LT(direct["xref"].get<int>(), 0);
    EXPECT_EQ(direct["color"], "#0000FF");
    // For free text the fill is read from /C, here [1 1 0.5]: 0.5 * 255 is 127.5, which rounds up
    // to 128, or 80 in hex.
    EXPECT_EQ(direct["fill"], "#FFFF80");
}

TEST_F(AnnotsTest, RotatedPageRectIsRawAndWholeDocumentListCarriesPages) {
    json rotated = list(src, 1);
    // Four entries in /Annots give two records: the good square and the malformed circle.
    ASSERT_EQ(rotated.size(), 2u);
    EXPECT_EQ(rotated[0]["rect"], json::parse("[150,200,250,300]"));
    // A malformed /Rect, a dangling reference and a null entry: listed as an empty box, skipped.
    EXPECT_EQ(rotated[1]["xref"], broken);
    EXPECT_EQ(rotated[1]["rect"], json::parse("[0,0,0,0]"));
    json all = list(src, std::nullopt);
    // Four records from page 0 and two from page 1. They come in page order, so index 4 is the
    // first one of page 1.
    ASSERT_EQ(all.size(), 6u);
    EXPECT_EQ(all[0]["page"], 0);
    EXPECT_EQ(all[4]["page"], 1);
}

// One row for each kind that can be added. The kind is the name used in the request, the type is
// the subtype expected in the file without its slash; "line" and "arrow" share the subtype Line.
// The args hold only what is particular to the kind, as the loop adds the rest.
struct KindCase {
    std::string kind, type;
    json args;
    std::array<float, 4> area;  // where the comment is drawn (PDF space)
};

TEST_F(AnnotsTest, EveryKindCreatesItsSubtypeWithAVisibleAppearance) {
    std::string attachment = dir + "/notes.txt";
    fixtures::writeFile(attachment, "attached bytes");
    // Each quad lists its corners as upper left, upper right, lower left, lower right. Areas are a
    // little larger than the geometry where the stroke reaches past it, such as 6 points around a
    // line or an arrow. A note or file at point (200, 450) has its icon below and to the right, in
    // a box of 20 by 20 points.
    const KindCase cases[] = {
        {"highlight",
         "Highlight",
         {{"quads", {{100, 420, 300, 420, 100, 400, 300, 400}}}, {"color", "#FFFF00"}, {"contents", "Quick"}},
         {100, 400, 300, 420}},
        {"underline",
         "Underline",
         {{"quads", {{100, 420, 300, 420, 100, 400, 300, 400}}}, {"color", "#0000FF"}},
         {100, 398, 300, 422}},
        {"strikeout",
         "StrikeOut",
         {{"quads", {{100, 420, 300, 420, 100, 400, 300, 400}}}, {"color", "#FF0000"}},
         {100, 398, 300, 422}},
        {"squiggly",
         "Squiggly",
         {{"quads", {{100, 420, 300, 420, 100, 400, 300, 400}}}, {"color", "#00AA00"}},
         {100, 396, 300, 422}},
        {"ink",
         "Ink",
         {{"strokes", {{{100, 400}, {200, 450}, {300, 400}}}}, {"color", "#000000"}, {"width", 3}, {"opacity", 1}},
         {96, 396, 304, 454}},
        {"note", "Text", {{"point", {200, 450}}, {"contents", "Look"}, {"color", "#FFD000"}}, {200, 430, 220, 450}},
        {"rect",
         "Square",
         {{"rect", {100, 300, 300, 450}}, {"color", "#000000"}, {"fill", "#FF0000"}, {"width", 2}, {"opacity", 1}},
         {100, 300, 300, 450}},
        {"ellipse",
         "Circle",
         {{"rect", {100, 300, 300, 450}}, {"color", "#0000FF"}, {"fill", nullptr}, {"width", 2}, {"opacity", 1}},
         {100, 300, 300, 450}},
        {"line",
         "Line",
         {{"points", {{100, 300}, {300, 450}}}, {"color", "#000000"}, {"width", 2}, {"opacity", 1}},
         {94, 294, 306, 456}},
        {"arrow",
         "Line",
         {{"points", {{100, 300}, {300, 450}}}, {"color", "#000000"}, {"width", 2}, {"opacity", 1}},
         {94, 294, 306, 456}},
        {"stamp", "Stamp", {{"rect", {100, 300, 300, 360}}, {"stamp", "Approved"}}, {100, 300, 300, 360}},
        {"file", "FileAttachment", {{"point", {200, 450}}, {"file", attachment}}, {200, 430, 220, 450}},
        {"freetext",
         "FreeText",
         {{"rect", {100, 300, 300, 360}},
          {"contents", "Typed box"},
          {"size", 14},
          {"text_color", "#000000"},
          {"fill", "#FFFF99"}},
         {100, 300, 300, 360}},
    };
    // The untouched page is the reference for every kind: each one is added to blank afresh, so
    // any pixel that differs later comes from that one comment.
    fixtures::Raster before = fixtures::renderPage(blank, 0, 36);
    json beforeList = list(blank);
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.kind);
        std::string dst = dir + "/kind-" + c.kind + ".pdf";
        json args = c.args;
        args.update({{"src", blank}, {"dst", dst}, {"page", 0}, {"kind", c.kind}, {"author", "Ann"}});
        json result = ok(wire::cmd::annotsAdd, args);
        // Without an "xref" in the reply this becomes 0, and the null check below then stops the
        // test.
        int xref = result.value("xref", 0);
        json records = list(dst);
        ASSERT_EQ(records.size(), beforeList.size() + 1);
        json rec = byXref(records, xref);
        ASSERT_FALSE(rec.is_null());
        EXPECT_EQ(rec["type"], c.type);
        EXPECT_EQ(rec["author"], "Ann");
        // Stamps, files and text boxes are sent without "color", so there is nothing to compare
        // for them.
        if (c.args.contains("color")) {
            EXPECT_EQ(rec["color"], c.args["color"]);
        }
        if (c.kind == "freetext") {
            EXPECT_EQ(rec["fill"], "#FFFF99");
        }
        // No contents were sent with the file, so the record shows the attachment's name without
        // its folder.
        if (c.kind == "file") {
            EXPECT_EQ(rec["contents"], "notes.txt");
        }
        // The record's rect covers the requested geometry (within 1 pt, plus line width).
        const json& r = rec["rect"];
        // Only the left and right edges are compared, with 7 points of slack. For the line, 94 + 7
        // = 101 and 306 - 7 = 299, so a rect that runs exactly from 100 to 300 passes as well as
        // one widened by the stroke.
        EXPECT_LE(r[0].get<double>(), c.area[0] + 7);
        EXPECT_GE(r[2].get<double>(), c.area[2] - 7);

        // qpdf sees the subtype and a normal appearance stream.
        json doc = fixtures::qpdfJson(dst);
        json obj = fixtures::qpdfObject(doc, xref);
        EXPECT_EQ(obj["/Subtype"], "/" + c.type);
        ASSERT_TRUE(obj.contains("/AP"));
        json ap = fixtures::qpdfResolve(doc, obj["/AP"]);
        EXPECT_TRUE(ap.contains("/N"));
        // Bit value 4 is the Print flag of an annotation: the comment is printed and none of the
        // hiding flags is set.
        EXPECT_EQ(obj["/F"], 4);

        // Poppler draws it where it is and nowhere else.
        fixtures::Raster after = fixtures::renderPage(dst, 0, 36);
        // The first count covers the area plus 4 points on each side, the second the whole page.
        // If the two are equal, nothing changed outside the area; the minimum of 8 shows that
        // something was drawn at all.
        int inside = fixtures::diffPixels(before, after, c.area[0] - 4, c.area[1] - 4, c.area[2] + 4, c.area[3] + 4);
        int all = fixtures::diffPixels(before, after, 0, 0, 612, 792);
        EXPECT_GT(inside, 8);
        EXPECT_EQ(all, inside);
    }
}

TEST_F(AnnotsTest, ArabicTextBoxRendersGlyphsAndKeepsItsText) {
    std::string dst = dir + "/arabic.pdf";
    ok(wire::cmd::annotsAdd, {{"src", blank},
                              {"dst", dst},
                              {"page", 0},
                              {"kind", "freetext"},
                              {"rect", {100, 300, 400, 360}},
                              {"contents", "مرحبا بالعالم"},
                              {"size", 20},
                              {"text_color", "#000000"},
                              {"fill", nullptr},
                              {"author", ""}});
    fixtures::Raster r = fixtures::renderPage(dst, 0, 72);
    EXPECT_GT(fixtures::darkPixels(r, 100, 300, 400, 360), 100);
    // Taking the first record presumes that the blank page has no comments of its own.
    json rec = list(dst)[0];
    EXPECT_EQ(rec["contents"], "مرحبا بالعالم");
    // A null fill in the request means no background, and it shows in the record as a missing key
    // rather than a null value.
    EXPECT_FALSE(rec.contains("fill"));
}

TEST_F(AnnotsTest, BadRequestsAreRefusedBeforeWriting) {
    struct Row {
        json args;
        std::string code;
    };
    // Each row breaks one rule: an unknown kind, an unknown stamp name, a box half a point wide, a
    // stroke with a single point, a quad with three numbers instead of eight, an opacity above 1,
    // and a page the one-page file does not have. The last has a code of its own.
    const Row rows[] = {
        {{{"kind", "scribble"}}, "bad_request"},
        {{{"kind", "stamp"}, {"rect", {0, 0, 50, 50}}, {"stamp", "Yes"}}, "bad_request"},
        {{{"kind", "rect"}, {"rect", {0, 0, 0.5, 50}}}, "bad_request"},
        {{{"kind", "ink"}, {"strokes", {{{1, 2}}}}}, "bad_request"},
        {{{"kind", "highlight"}, {"quads", {{1, 2, 3}}}}, "bad_request"},
        {{{"kind", "rect"}, {"rect", {0, 0, 50, 50}}, {"opacity", 2}}, "bad_request"},
        {{{"kind", "note"}, {"point", {1, 2}}, {"page", 9}}, "page"},
    };
    for (const Row& row : rows) {
        std::string dst = dir + "/refused.pdf";
        json args = {{"src", blank}, {"dst", dst}, {"page", 0}};
        // The row is merged last so that it can override the defaults; this is how the last row
        // replaces page 0 with page 9.
        args.update(row.args);
        json r = engine->call(wire::cmd::annotsAdd, args);
        EXPECT_FALSE(r["ok"].get<bool>()) << row.args.dump();
        EXPECT_EQ(r["code"], row.code) << row.args.dump();
        // The rows share one output name and nothing deletes it in between, so a file written by
        // one row also fails the rows after it.
        EXPECT_FALSE(fixtures::fileExists(dst));
    }
}

TEST_F(AnnotsTest, UpdateMovesResizesAndEditsOnlyItsTarget) {
    // Taken once and used for both updates below, which each start from src and not from the
    // other's result.
    json before = list(src);
    // Geometry: the square moves, keeps its size; others are untouched.
    std::string moved = dir + "/moved.pdf";
    // A request with "rect" is the geometry form. The new box is 100 by 50 points like the old
    // one, so this is a pure move.
    ok(wire::cmd::annotsUpdate,
       {{"src", src}, {"dst", moved}, {"page", 0}, {"xref", squareXref}, {"rect", {50, 50, 150, 100}}});
    json after = list(moved);
    EXPECT_EQ(byXref(after, squareXref)["rect"], json::parse("[50,50,150,100]"));
    for (const auto& r : before)
        if (r["xref"] != squareXref) {
            json same = byXref(after, r["xref"]);
            EXPECT_EQ(same["rect"], r["rect"]);
            EXPECT_EQ(same["contents"], r["contents"]);
        }
    // The pop-up followed the square.
    json doc = fixtures::qpdfJson(moved);
    // The square went from (10, 10) to (50, 50), and the pop-up shifts by the same 40 points both
    // ways: [120,60,220,120] becomes [160,100,260,160].
    EXPECT_EQ(fixtures::qpdfObject(doc, popupXref)["/Rect"], json::parse("[160,100,260,160]"));

    // Edit: contents, opacity, colours of the square; the highlight is untouched.
    std::string edited = dir + "/edited.pdf";
    ok(wire::cmd::annotsUpdate, {{"src", src},
                                 {"dst", edited},
                                 {"page", 0},
                                 {"xref", squareXref},
                                 {"contents", "New"},
                                 {"opacity", 0.25},
                                 {"color", "#00FF00"},
                                 {"fill", "#0000FF"}});
    json e = byXref(list(edited), squareXref);
    EXPECT_EQ(e["contents"], "New");
    EXPECT_EQ(e["opacity"], 0.25);
    EXPECT_EQ(e["color"], "#00FF00");
    EXPECT_EQ(e["fill"], "#0000FF");
    // An edit has to renew the modification date, so the fixture's fixed value must be gone.
    EXPECT_NE(e["modified"], "D:20240102030405Z");
    EXPECT_EQ(byXref(list(edited), highlightXref), byXref(before, highlightXref));

    // Both forms at once, and a link's xref, are refused.
    json both = engine->call(wire::cmd::annotsUpdate, {{"src", src},
                                                       {"dst", dir + "/x.pdf"},
                                                       {"page", 0},
                                                       {"xref", squareXref},
                                                       {"rect", {1, 1, 5, 5}},
                                                       {"contents", "x"},
                                                       {"opacity", 1}});
    EXPECT_EQ(both["code"], "bad_request");
    json linkEdit =
        engine->call(wire::cmd::annotsUpdate,
                     {{"src", src}, {"dst", dir + "/x.pdf"}, {"page", 0}, {"xref", linkXref}, {"rect", {1, 1, 5, 5}}});
    // The link does exist on the page, but since it is not a comment its number is treated as
    // unknown. Both refused requests name x.pdf, so the one check below covers them.
    EXPECT_EQ(linkEdit["code"], "not_found");
    EXPECT_FALSE(fixtures::fileExists(dir + "/x.pdf"));
}

TEST_F(AnnotsTest, ResizingInkMapsEveryPoint) {
    std::string ink = dir + "/ink.pdf";
    json added = ok(wire::cmd::annotsAdd, {{"src", blank},
                                           {"dst", ink},
                                           {"page", 0},
                                           {"kind", "ink"},
                                           {"strokes", {{{100, 100}, {200, 200}}}},
                                           {"color", "#000000"},
                                           {"width", 2},
                                           {"opacity", 1},
                                           {"author", "A"}});
    int xref = added["xref"];
    // The box is read back from the record and not worked out from the strokes, because it may be
    // wider than the points by some margin for the line.
    json old = list(ink)[0]["rect"];
    std::string resized = dir + "/ink-resized.pdf";
    ok(wire::cmd::annotsUpdate,
       {{"src", ink}, {"dst", resized}, {"page", 0}, {"xref", xref}, {"rect", {300, 300, 500, 500}}});
    json doc = fixtures::qpdfJson(resized);
    json obj = fixtures::qpdfObject(doc, xref);
    json pts = obj["/InkList"][0];
    // An /InkList entry is a flat run of x, y, x, y, hence the step of two. The limits allow a
    // tenth of a point for rounding.
    for (size_t i = 0; i < pts.size(); i += 2) {
        EXPECT_GE(pts[i].get<double>(), 299.9);
        EXPECT_LE(pts[i].get<double>(), 500.1);
        EXPECT_GE(pts[i + 1].get<double>(), 299.9);
        EXPECT_LE(pts[i + 1].get<double>(), 500.1);
    }
    // The first point keeps its relative place in the box.
    double fx = (100 - old[0].get<double>()) / (old[2].get<double>() - old[0].get<double>());
    // The 200 is the width of the new box. As an example, if the old box ran from 98 to 202, fx
    // would be 2 / 104, about 0.019, and the point would land near 303.85.
    EXPECT_NEAR(pts[0].get<double>(), 300 + fx * 200, 0.05);
    fixtures::Raster r = fixtures::renderPage(resized, 0, 36);
    EXPECT_GT(fixtures::darkPixels(r, 300, 300, 500, 500), 5);
}

TEST_F(AnnotsTest, EditingAForeignStampKeepsItsAppearance) {
    RawPdf pdf;
    // The drawing is a plain blue rectangle that has nothing to do with the name /Draft, so an
    // appearance drawn anew from the name would not match it.
    int form = pdf.addStream("0 0 1 rg 0 0 100 50 re f", "/Type /XObject /Subtype /Form /BBox [0 0 100 50]");
    int stamp = pdf.add("<< /Type /Annot /Subtype /Stamp /Rect [100 100 200 150] /Name /Draft /AP << /N " +
                        RawPdf::ref(form) + " >> >>");
    pdf.addPage("", "/Annots [" + RawPdf::ref(stamp) + "]");
    std::string in = dir + "/foreign-stamp.pdf", out = dir + "/foreign-stamp-edited.pdf";
    pdf.save(in);
    ok(wire::cmd::annotsUpdate,
       {{"src", in}, {"dst", out}, {"page", 0}, {"xref", stamp}, {"contents", "ok"}, {"opacity", 0.5}});
    std::string a = fixtures::runCommand("qpdf --show-object=" + std::to_string(form) + " --filtered-stream-data " +
                                         fixtures::shellQuote(in));
    json doc = fixtures::qpdfJson(out);
    json obj = fixtures::qpdfObject(doc, stamp);
    EXPECT_EQ(obj["/CA"], 0.5);
    std::string apRef = fixtures::qpdfResolve(doc, obj["/AP"])["/N"];
    // The reference is text of the form "12 0 R"; stoi reads the leading number and stops at the
    // space. The number is taken from the output because the edited file may keep the drawing in
    // another object.
    int apNum = std::stoi(apRef);
    std::string b = fixtures::runCommand("qpdf --show-object=" + std::to_string(apNum) + " --filtered-stream-data " +
                                         fixtures::shellQuote(out));
    // Both streams are compared after decoding, so a different compression in the output does not
    // matter. The new opacity must therefore sit in /CA and not in the drawing.
    EXPECT_EQ(a, b);
}

TEST_F(AnnotsTest, ReplyIsListedAndDrawsNothing) {
    std::string dst = dir + "/reply.pdf";
    json r = ok(
        wire::cmd::annotsReply,
        {{"src", src}, {"dst", dst}, {"page", 0}, {"xref", highlightXref}, {"contents", "Agreed"}, {"author", "Cy"}});
    json rec = byXref(list(dst), r["xref"].get<int>());
    EXPECT_EQ(rec["irt"], highlightXref);
    EXPECT_EQ(rec["contents"], "Agreed");
    EXPECT_EQ(rec["author"], "Cy");
    fixtures::Raster a = fixtures::renderPage(src, 0, 36), b = fixtures::renderPage(dst, 0, 36);
    // The whole page is compared: a reply belongs to the thread and must not leave a mark of its
    // own.
    EXPECT_EQ(fixtures::diffPixels(a, b, 0, 0, 612, 792), 0);
    // Contents made of blanks only count as empty and are refused.
    json empty = engine->call(wire::cmd::annotsReply, {{"src", src},
                                                       {"dst", dir + "/r2.pdf"},
                                                       {"page", 0},
                                                       {"xref", highlightXref},
                                                       {"contents", "  "},
                                                       {"author", ""}});
    EXPECT_EQ(empty["code"], "bad_request");
}

TEST_F(AnnotsTest, DeleteTakesRepliesAndPopupsAndNothingElse) {
    std::string dst = dir + "/deleted.pdf";
    // Only the square is named. Its pop-up and the reply that points at it must go along, or they
    // would refer to a comment that is no longer on the page.
    ok(wire::cmd::annotsDelete, {{"src", src}, {"dst", dst}, {"page", 0}, {"xrefs", {squareXref}}});
    json doc = fixtures::qpdfJson(dst);
    std::vector<int> annots = fixtures::qpdfPageAnnots(doc, 0);
    for (int gone : {squareXref, popupXref, replyXref})
        EXPECT_EQ(std::count(annots.begin(), annots.end(), gone), 0) << gone;
    for (int kept : {highlightXref, linkXref, fieldXref})
        EXPECT_EQ(std::count(annots.begin(), annots.end(), kept), 1) << kept;

    std::string none = dir + "/not-deleted.pdf";
    // One good number and one that is no comment: the request is refused as a whole, so the
    // highlight is not deleted on its own and no file is written.
    json r = engine->call(wire::cmd::annotsDelete,
                          {{"src", src}, {"dst", none}, {"page", 0}, {"xrefs", {highlightXref, linkXref}}});
    EXPECT_EQ(r["code"], "not_found");
    EXPECT_FALSE(fixtures::fileExists(none));
}

TEST_F(AnnotsTest, DeleteAllKeepsLinksAndFields) {
    std::string dst = dir + "/none.pdf";
    ok(wire::cmd::annotsDeleteAll, {{"src", src}, {"dst", dst}});
    // Both pages are listed, so the malformed circle on page 1 has to be gone as well.
    EXPECT_TRUE(list(dst, std::nullopt).empty());
    json doc = fixtures::qpdfJson(dst);
    std::vector<int> annots = fixtures::qpdfPageAnnots(doc, 0);
    EXPECT_EQ(annots.size(), 2u);
    EXPECT_EQ(std::count(annots.begin(), annots.end(), linkXref), 1);
    EXPECT_EQ(std::count(annots.begin(), annots.end(), fieldXref), 1);
}

// Bounds (in pixels) of what changed between two renderings.
std::array<int, 4> changedBounds(const fixtures::Raster& a, const fixtures::Raster& b) {
    // The box starts inside out, so the first changed pixel sets all four sides. If nothing
    // changed, the last two stay at -1, which callers must check before using the box. The bounds
    // include the outermost changed pixels.
    std::array<int, 4> box{b.width, b.height, -1, -1};
    // The loops follow the size of the first picture, so the second must be at least as large.
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            if (std::abs((int)a.at(x, y) - (int)b.at(x, y)) > 12) {
                box[0] = std::min(box[0], x), box[1] = std::min(box[1], y);
                box[2] = std::max(box[2], x), box[3] = std::max(box[3], y);
            }
    return box;
}

TEST_F(AnnotsTest, StampsAndTextBoxesReadUprightOnTurnedPages) {
    RawPdf pdf;
    pdf.addPage("", "/Rotate 90");
    std::string turned = dir + "/turned.pdf";
    pdf.save(turned);
    // Tall in page space, so wide on screen.
    const json rows[] = {
        {{"kind", "stamp"}, {"rect", {300, 200, 360, 400}}, {"stamp", "Approved"}},
        {{"kind", "freetext"},
         {"rect", {100, 200, 160, 400}},
         {"contents", "Upright words here"},
         {"size", 14},
         {"fill", "#FFFF00"}},
    };
    fixtures::Raster before = fixtures::renderPage(turned, 0, 36, 612);
    for (const json& row : rows) {
        SCOPED_TRACE(row.dump());
        std::string out = dir + "/turned-" + row["kind"].get<std::string>() + ".pdf";
        json args = row;
        args.update({{"src", turned}, {"dst", out}, {"page", 0}});
        ok(wire::cmd::annotsAdd, args);
        fixtures::Raster after = fixtures::renderPage(out, 0, 36, 612);
        auto box = changedBounds(before, after);
        // This has to come before the shape check. With two equal pictures of, say, 396 by 306
        // pixels the box would be {396, 306, -1, -1}, and -397 > 2 * -307 would pass.
        ASSERT_GE(box[2], 0);
        // The boxes are 60 points wide and 200 high in page space. Turned and drawn at 36 pixels
        // per inch they cover about 100 by 30 pixels, and 100 is well over 2 * 30.
        EXPECT_GT(box[2] - box[0], 2 * (box[3] - box[1]));
        // The record keeps the rectangle as given, in page space.
        EXPECT_EQ(list(out)[0]["rect"], row["rect"]);
    }
}

TEST_F(AnnotsTest, TextBoxEditsRedrawAndDirectEntriesAreFoundByTheirIdentity) {
    // The free-text comment of the fixture is a direct dictionary: its negative identity works
    // for edits, and the new text and colour are drawn.
    json direct;
    for (const auto& r : list(src))
        if (r["type"] == "FreeText") direct = r;
    std::string out = dir + "/direct-edit.pdf";
    ok(wire::cmd::annotsUpdate, {{"src", src},
                                 {"dst", out},
                                 {"page", 0},
                                 {"xref", direct["xref"]},
                                 {"contents", "مرحبا"},
                                 {"opacity", 1},
                                 {"color", "#FF0000"},
                                 {"fill", "#FFFFFF"}});
    json rec;
    for (const auto& r : list(out))
        if (r["type"] == "FreeText") rec = r;
    // The identity must survive the save, so that the same number can be used for a further edit
    // of the written file.
    EXPECT_EQ(rec["xref"], direct["xref"]);
    EXPECT_EQ(rec["contents"], "مرحبا");
    EXPECT_EQ(rec["color"], "#FF0000");
    EXPECT_EQ(rec["fill"], "#FFFFFF");
    fixtures::Raster r = fixtures::renderPage(out, 0, 72);
    // At 72 pixels per inch one pixel is one point, and rows count down from the top: the box from
    // y 500 to 540 lies in rows 252 to 291. Red turns into a grey of about 76 with the usual luma
    // weights, below the limit of 140, while the white fill stays above it.
    int red = 0;
    // The red glyphs show in grey as mid tones inside the box.
    for (int y = (int)(792 - 540); y < (int)(792 - 500); ++y)
        for (int x = 50; x < 250; ++x)
            if (r.at(x, y) < 140) ++red;
    EXPECT_GT(red, 20);
}

}  // namespace
