// Page objects: listing (kinds, bounds, colours, ids) and the edits that act on listed objects.
#include <gtest/gtest.h>

#include <cmath>

#include "engine_process.h"
#include "engine_suite.h"
#include "fixtures/content_fixtures.h"
#include "fixtures/raw_pdf.h"
#include "fixtures/readers.h"
#include "fixtures/view_fixtures.h"
#include "test_support.h"

using enginetest::json;
using fixtures::ContentDoc;
using fixtures::XObjectSpec;

namespace {

// Blue square, a text line, a clipped image and a form that draws only text.
const char* kMixedPage =
    "q 0 0 1 rg 10 10 100 50 re f Q\n"
    "BT /F1 12 Tf 72 700 Td (Hello objects) Tj ET\n"
    "q 200 200 50 50 re W n 100 0 0 100 180 180 cm /Im1 Do Q\n"
    "q 1 0 0 1 300 400 cm /Fm1 Do Q\n";

// The names have to match the "Do" operators in kMixedPage, /Im1 and /Fm1. The image is 8 by 6
// pixels, the size the listing test expects back under "px". The form leaves both sizes at 0 and
// gives content and a box instead.
const XObjectSpec kImage{"Im1", XObjectSpec::Image, 8, 6, "", {}};
const XObjectSpec kTextForm{"Fm1", XObjectSpec::Form, 0, 0, "BT /F1 10 Tf 0 0 Td (Inside) Tj ET", {0, 0, 200, 50}};

// Tests list a file, turn the records they want into references with refOf, edit into a new file
// and list or render that one. The fixture file is a source for all of these edits and a
// destination for none, so the tests can run in any order.
struct ObjectsTest : enginetest::EngineSuite<ObjectsTest> {
    static constexpr const char* kTag = "objects";
    static void writeFixtures() {
        mixed = path("mixed.pdf");
        fixtures::writeContentPdf(mixed, {{kImage, kTextForm}, {kMixedPage}});
    }
    // Static because writeFixtures, itself static, fills it in before any test body reads it.
    static inline std::string mixed;
    // GoogleTest builds a new fixture object for each test, so the numbering starts again at 0 in
    // each one. A path that edit returned is good within its own test; do not count on it in
    // another.
    int step = 0;

    json ok(const wire::Command& cmd, json args) { return enginetest::okResult(*engine, cmd, args); }
    // The page number counts from 0, so page 1 in these tests is the second page of the file.
    json objects(const std::string& file, int page = 0) {
        return ok(wire::cmd::objectsList, {{"src", file}, {"page", page}})["objects"];
    }
    std::string write(const std::string& name, const ContentDoc& doc) {
        std::string p = path(name);
        fixtures::writeContentPdf(p, doc);
        return p;
    }
    // Returns the path of the version it wrote, which lets one edit start from the output of
    // another. The counter goes up before it is used, so the first output of a test is v1.pdf.
    // Pass result to read what the command reports, such as "changed"; otherwise it is dropped.
    std::string edit(const std::string& file, const wire::Command& cmd, json args, json* result = nullptr) {
        return enginetest::editTo(*engine, cmd, std::move(args), file, dir + "/v" + std::to_string(++step) + ".pdf",
                                  result);
    }
};

// Grey level of the page pixel at PDF point (x, y).
int grayAt(const fixtures::Raster& r, float x, float y) {
    // PDF points count upwards from the bottom of the page and raster rows downwards from the top,
    // hence the flip. At 72 dpi on a page 792 points high, (60, 35) is column 60, row 757. Keep y
    // above 0: y = 0 gives row 792, one past the last.
    int col = int(x * r.dpi / 72), row = int((r.pageHeight - y) * r.dpi / 72);
    return r.at(col, row);
}

// Pixels that differ outside box (x0 y0 x1 y1) on a US Letter page.
int diffOutside(const fixtures::Raster& a, const fixtures::Raster& b, std::array<float, 4> box) {
    // The box grows by two points on each side before anything is compared, so that a blended edge
    // pixel does not count as a change outside it.
    float m = 2;  // anti-aliased edges
    // Four strips surround the box: left and right at full page height, then below and above
    // between them. For the box 200 190 270 250 they are x up to 198, x from 272, and between
    // those y up to 188 and y from 252. The page size 612 x 792 is fixed here, so other page sizes
    // need other numbers.
    return fixtures::diffPixels(a, b, 0, 0, box[0] - m, 792) + fixtures::diffPixels(a, b, box[2] + m, 0, 612, 792) +
           fixtures::diffPixels(a, b, box[0] - m, 0, box[2] + m, box[1] - m) +
           fixtures::diffPixels(a, b, box[0] - m, box[3] + m, box[2] + m, 792);
}

// The edit commands are given an object as these three fields of its listing record. Take the
// record from a listing of the file about to be edited: after an edit the order and the boxes may
// differ.
json refOf(const json& record) {
    return {{"id", record["id"]}, {"kind", record["kind"]}, {"bbox", record["bbox"]}};
}

// The fatal check on the next line leaves this helper, not the test that called it, so the caller
// goes on after a malformed box. It is there to keep the loop from indexing something that is not
// four numbers.
void expectBox(const json& box, std::array<double, 4> want, double tol, const std::string& what) {
    ASSERT_TRUE(box.is_array() && box.size() == 4) << what << ": " << box.dump();
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(box[i].get<double>(), want[i], tol) << what << " [" << i << "] " << box.dump();
}

// The four objects come from the four lines of kMixedPage, and the indexes used below follow the
// order in which the page paints them.
TEST_F(ObjectsTest, ListsEachKindInContentOrderWithBoundsAndColours) {
    json objs = objects(mixed);
    ASSERT_EQ(objs.size(), 4u) << objs.dump();
    EXPECT_EQ(objs[0]["kind"], "path");
    EXPECT_EQ(objs[0]["fill"], "#0000FF");
    // A colour that is not painted has no key at all, rather than a null or a default: "f" fills
    // and does not stroke.
    EXPECT_FALSE(objs[0].contains("stroke"));
    EXPECT_EQ(objs[0]["textonly"], false);
    // The "re" operands are a corner and a size, while a bbox is two corners: 10 + 100 = 110 and
    // 10 + 50 = 60.
    expectBox(objs[0]["bbox"], {10, 10, 110, 60}, 0.01, "square");

    EXPECT_EQ(objs[1]["kind"], "text");
    EXPECT_EQ(objs[1]["textonly"], true);
    // The blue of the square was set between q and Q, so the text is back in the initial black.
    EXPECT_EQ(objs[1]["fill"], "#000000");
    // The exact width depends on the font, so the test asks just that the line starting at x = 72
    // is more than 40 points wide.
    EXPECT_GT(objs[1]["bbox"][2].get<double>(), 72 + 40);

    EXPECT_EQ(objs[2]["kind"], "image");
    // The size of the stored picture in pixels, which has nothing to do with the 100 points it is
    // scaled to on the page.
    EXPECT_EQ(objs[2]["px"], json::array({8, 6}));
    EXPECT_GT(objs[2]["xref"].get<int>(), 0);
    // The matrix puts the image at 180 to 280 both ways and the clip lets 200 to 250 through. The
    // listed box is the overlap, that is, what can be seen.
    expectBox(objs[2]["bbox"], {200, 200, 250, 250}, 0.01, "clipped image");

    EXPECT_EQ(objs[3]["kind"], "form");
    EXPECT_EQ(objs[3]["textonly"], true);
    EXPECT_GT(objs[3]["xref"].get<int>(), 0);
    // The placement matrix shifts the form by 300 and its text starts at x = 0. One point of slack
    // covers the gap between the text origin and the ink of the first glyph.
    EXPECT_NEAR(objs[3]["bbox"][0].get<double>(), 300, 1);

    for (const json& o : objs) EXPECT_TRUE(o["id"].is_string()) << o.dump();
}

TEST_F(ObjectsTest, IdsAreStableAcrossListings) {
    json first = objects(mixed);
    json again = objects(mixed);
    ASSERT_EQ(first.size(), again.size());
    // Comparing by index checks the order of the two listings as well as their ids.
    for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(first[i]["id"], again[i]["id"]);
    // Ids differ between objects, and a rewritten file with the same content lists the same ids.
    std::set<std::string> ids;
    for (const json& o : first) ids.insert(o["id"].get<std::string>());
    // A set drops duplicates, so equal sizes mean that no two objects share an id.
    EXPECT_EQ(ids.size(), first.size());
}

// Filling a field writes a new file but leaves the page's own objects as they were, so a reference
// taken before the fill must still name the same object after it.
TEST_F(ObjectsTest, IdsSurviveAFormFill) {
    std::string form = path("form.pdf"), filled = path("form-filled.pdf");
    fixtures::writeFormPdf(form);
    json before = objects(form);
    // With an empty listing the loop at the end would compare nothing and the test would pass.
    ASSERT_FALSE(before.empty());
    enginetest::okResult(*engine, wire::cmd::formsSetValues,
                         {{"src", form}, {"dst", filled}, {"values", {{"name", "Ada"}}}});
    json after = objects(filled);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(after[i]["id"], before[i]["id"]);
}

// The box grows by half the line width in all four directions, past the ends of the line too,
// although the default butt caps put no ink there. In the third case the matrix doubles
// everything: the points become 20,20 and 40,20, the width 2, and half of it gives 19 19 41 21.
TEST_F(ObjectsTest, StrokeBoundsAreThePointsPlusHalfTheLineWidth) {
    struct Case {
        const char* content;
        std::array<double, 4> box;
        const char* stroke;
    } cases[] = {
        {"1 w 0 0 1 RG 100 100 m 200 100 l S", {99.5, 99.5, 200.5, 100.5}, "#0000FF"},
        {"4 w 1 0 0 RG 50 50 m 50 150 l S", {48, 48, 52, 152}, "#FF0000"},
        {"q 2 0 0 2 0 0 cm 1 w 10 10 m 20 10 l S Q", {19, 19, 41, 21}, "#000000"},
    };
    for (const Case& c : cases) {
        // The step counter serves here just to give each case a file name of its own.
        std::string file = write("stroke" + std::to_string(step++) + ".pdf", {{}, {c.content}});
        json objs = objects(file);
        ASSERT_EQ(objs.size(), 1u) << c.content << " " << objs.dump();
        expectBox(objs[0]["bbox"], c.box, 0.01, c.content);
        EXPECT_EQ(objs[0]["stroke"], c.stroke) << c.content;
        EXPECT_FALSE(objs[0].contains("fill")) << c.content;
    }
}

}  // namespace

namespace {

// The image is placed at 180 to 280 and shows through a clip at 200 to 250. Moved by 20 and -10
// together with its clip, it shows at 220 190 270 240. Had the clip stayed behind, the visible box
// would still be 200 200 250 250, so the box check below tells the two apart.
TEST_F(ObjectsTest, TransformMovesOnlyTheTargetAndCarriesItsClip) {
    json before = objects(mixed);
    json args = {{"page", 0}, {"objects", json::array({refOf(before[2])})}, {"matrix", {1, 0, 0, 1, 20, -10}}};
    std::string out = edit(mixed, wire::cmd::objectsTransform, args);
    json after = objects(out);
    ASSERT_EQ(after.size(), before.size()) << after.dump();
    expectBox(after[2]["bbox"], {220, 190, 270, 240}, 0.01, "moved image");
    // The square, the text and the form must keep their boxes exactly, so no tolerance is given.
    for (int i : {0, 1, 3}) EXPECT_EQ(after[i]["bbox"], before[i]["bbox"]) << i;
    auto r0 = fixtures::renderPage(mixed, 0, 72), r1 = fixtures::renderPage(out, 0, 72);
    // The box is the union of where the image was, 200 200 250 250, and where it went, 220 190 270
    // 240.
    EXPECT_EQ(diffOutside(r0, r1, {200, 190, 270, 250}), 0);
}

// The matrix works in page coordinates: x becomes 2x - 10, so 10 stays 10 and 110 becomes 210, and
// y does the same, taking 60 to 110. The offset of -10 is what holds the lower-left corner in
// place.
TEST_F(ObjectsTest, ScalingAboutACornerFitsTheTargetRect) {
    json before = objects(mixed);
    // The square [10 10 110 60] resized to [10 10 210 110] about its lower-left corner.
    json args = {{"page", 0}, {"objects", json::array({refOf(before[0])})}, {"matrix", {2, 0, 0, 2, -10, -10}}};
    json after = objects(edit(mixed, wire::cmd::objectsTransform, args));
    expectBox(after[0]["bbox"], {10, 10, 210, 110}, 0.5, "resized square");
    EXPECT_EQ(after[0]["fill"], "#0000FF");
}

// A colour set between BT and ET outlives the text object, and the square after it relies on that
// red. If the edit shut the moved text in its own q and Q without setting the colour again
// afterwards, the square would turn black.
TEST_F(ObjectsTest, MovingTextReplaysTheColourItSetForWhatFollows) {
    std::string file = write("textcolour.pdf", {{},
                                                {"BT 1 0 0 rg /F1 24 Tf 100 500 Td (Red) Tj ET\n"
                                                 "300 300 100 100 re f\n"}});
    json before = objects(file);
    ASSERT_EQ(before.size(), 2u);
    json args = {{"page", 0}, {"objects", json::array({refOf(before[0])})}, {"matrix", {1, 0, 0, 1, 0, -100}}};
    std::string out = edit(file, wire::cmd::objectsTransform, args);
    json after = objects(out);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[1]["fill"], "#FF0000");
    EXPECT_NEAR(after[0]["bbox"][1].get<double>(), before[0]["bbox"][1].get<double>() - 100, 0.01);
    auto r0 = fixtures::renderPage(file, 0, 72), r1 = fixtures::renderPage(out, 0, 72);
    // The point 350,350 is the middle of the square, clear of the text both before and after the
    // move.
    EXPECT_EQ(grayAt(r1, 350, 350), grayAt(r0, 350, 350));
    EXPECT_GT(grayAt(r1, 350, 350), 40);  // red, not the default black
}

TEST_F(ObjectsTest, TextThatClipsKeepsClippingWhatFollowsWhenEdited) {
    // Red text in mode 4 (fill, then add to the clip); the page-wide blue fill after it shows only
    // through the glyphs.
    std::string file = write("textclip.pdf", {{},
                                              {"BT 4 Tr 1 0 0 rg /F1 72 Tf 100 500 Td (CLIP) Tj ET\n"
                                               "0 0 1 rg 0 0 612 792 re f\n"}});
    json before = objects(file);
    ASSERT_EQ(before.size(), 2u) << before.dump();
    // One reference serves all four edits because each of them starts again from the same source
    // file.
    json text = json::array({refOf(before[0])});
    struct Row {
        const char* name;
        wire::Command cmd;
        json args;
    } rows[] = {
        {"moved", wire::cmd::objectsTransform, {{"objects", text}, {"matrix", {1, 0, 0, 1, 0, -200}}}},
        {"deleted", wire::cmd::objectsDelete, {{"objects", text}}},
        {"recoloured", wire::cmd::objectsRecolor, {{"objects", text}, {"fill", "#00FF00"}}},
        {"sent to the back", wire::cmd::objectsOrder, {{"objects", text}, {"front", false}}},
    };
    auto r0 = fixtures::renderPage(file, 0, 72);
    // The blue fill covers the whole page, so a white corner shows that the clip works in the
    // source. Without this the checks after the edits would prove nothing.
    ASSERT_GT(grayAt(r0, 50, 50), 250);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        json args = r.args;
        args["page"] = 0;
        std::string out = edit(file, r.cmd, args);
        auto r1 = fixtures::renderPage(out, 0, 72);
        // The blue fill is still clipped to the glyphs where they were: around them the page stays
        // white, and inside the stem of the "I" it is blue. Only the glyphs' anti-aliased edges may
        // differ (the red under them went or moved); without the clip the whole area turns blue.
        EXPECT_GT(grayAt(r1, 50, 50), 250);
        EXPECT_GT(grayAt(r1, 50, 700), 250);
        EXPECT_GT(grayAt(r1, 300, 530), 250);
        // This point lies in the stem of the "I", where the blue fill covers the red glyph
        // completely. What happens to the red text underneath must not show here.
        EXPECT_EQ(grayAt(r1, 202, 525), grayAt(r0, 202, 525));
        EXPECT_LT(grayAt(r1, 202, 525), 100);
        // Counting starts at y = 400, which leaves out the moved copy with its baseline at 300.
        // The allowance of 1500 pixels is for glyph edges; an unclipped fill would change far
        // more.
        EXPECT_LT(fixtures::diffPixels(r0, r1, 0, 400, 612, 792), 1500);
    }
}

// A text run half outside the clip rectangle it is drawn in: the hidden half goes (or moves) with
// the visible one, and the change is not refused for it, while a word beside it stays checked.
TEST_F(ObjectsTest, TextHalfHiddenByItsClipIsDeletedAndMovedWhole) {
    // The clip runs from x = 100 to 190, and the 24 point text starting at 100 goes well past its
    // right edge. The second line has no clip and must survive both edits.
    std::string file =
        write("halfclipped.pdf", {{},
                                  {"q 100 480 90 60 re W n BT /F1 24 Tf 100 500 Td (Halfway hidden) Tj ET Q\n"
                                   "BT /F1 12 Tf 100 300 Td (Beside) Tj ET\n"}});
    json before = objects(file);
    ASSERT_EQ(before.size(), 2u) << before.dump();
    // The listed box is the visible half.
    EXPECT_LE(before[0]["bbox"][2].get<double>(), 190.01) << before.dump();
    // This reference carries the visible box, which is smaller than the run it stands for, so the
    // edit has to act on text lying outside the box it was given.
    json text = json::array({refOf(before[0])});
    struct Row {
        const char* name;
        wire::Command cmd;
        json args;
        const char* shown;  // what the page's text reads after the change, apart from "Beside"
    } rows[] = {
        {"deleted", wire::cmd::objectsDelete, {{"objects", text}}, ""},
        {"moved",
         wire::cmd::objectsTransform,
         {{"objects", text}, {"matrix", {1, 0, 0, 1, 0, -100}}},
         "Halfway hidden"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        json args = r.args;
        args["page"] = 0;
        std::string out = edit(file, r.cmd, args);
        std::string words = enginetest::pdfText(out);
        EXPECT_NE(words.find("Beside"), std::string::npos) << words;
        // An empty string is found in any text, so the deleted case cannot be checked by searching
        // for it. It looks for the absence of "Halfway" instead.
        if (*r.shown)
            EXPECT_NE(words.find(r.shown), std::string::npos) << words;
        else
            EXPECT_EQ(words.find("Halfway"), std::string::npos) << words;
    }
}

// A page that sets a graphics state before its text: every rewrite keeps the fonts and line widths
// that follow the "gs" (they were dropped, and the page lost its text with an ok reply).
TEST_F(ObjectsTest, RewritesKeepFontsAndLineWidthsAfterAGraphicsState) {
    // The state is applied twice, once inside q and Q and once at page level, with a font chosen
    // after each and a line width after the second. The rewrite has to carry all of these through.
    std::string file =
        write("gs.pdf", {{},
                         {"q /GS0 gs 1 0 0 rg 100 600 100 50 re f Q BT /F1 14 Tf 72 500 Td (First) Tj ET "
                          "/GS0 gs BT /F1 14 Tf 72 450 Td (Second) Tj ET 2 w 72 300 m 300 300 l S"}});
    json before = objects(file);
    ASSERT_GE(before.size(), 1u) << before.dump();
    // The first object is the red rectangle, which shares nothing with the text. Deleting it is
    // merely a way to have the whole page rewritten.
    std::string out = edit(file, wire::cmd::objectsDelete, {{"page", 0}, {"objects", json::array({refOf(before[0])})}});
    // The operators are looked for in the page's own bytes and the words through a text reader, so
    // both a dropped operator and text that can no longer be read will show.
    const std::string content = fixtures::pageContentBytes(out, 0);
    EXPECT_NE(content.find("Tf"), std::string::npos) << content;
    EXPECT_NE(content.find("2 w"), std::string::npos) << content;
    const std::string text = enginetest::pdfText(out);
    EXPECT_NE(text.find("First"), std::string::npos) << text;
    EXPECT_NE(text.find("Second"), std::string::npos) << text;
}

// Both squares take their blue from a single "rg" ahead of the first. Deleting the first square
// has to remove its painting and keep that operator, or the second square would turn black.
TEST_F(ObjectsTest, DeleteDropsPaintingAndKeepsStateForLaterObjects) {
    std::string file = write(
        "delete.pdf",
        {{kTextForm}, {"0 0 1 rg 10 10 100 50 re f 200 200 50 50 re f /Fm1 Do", "q 1 0 0 1 100 100 cm /Fm1 Do Q"}});
    json before = objects(file);
    ASSERT_EQ(before.size(), 3u) << before.dump();
    std::string out = edit(file, wire::cmd::objectsDelete, {{"page", 0}, {"objects", json::array({refOf(before[0])})}});
    json after = objects(out);
    ASSERT_EQ(after.size(), 2u) << after.dump();
    EXPECT_EQ(after[0]["fill"], "#0000FF");  // the second square still blue
    expectBox(after[0]["bbox"], {200, 200, 250, 250}, 0.01, "second square");
    auto r1 = fixtures::renderPage(out, 0, 72);
    // The area is drawn in by two points to stay off the edges of the old square. It also keeps
    // clear of the form's 10 point text, which sits at the page origin.
    EXPECT_EQ(fixtures::darkPixels(r1, 12, 12, 108, 58), 0);
    EXPECT_EQ(grayAt(r1, 60, 35), 255);

    // A form placement is one object; the form itself stays for its other page.
    std::string out2 = edit(out, wire::cmd::objectsDelete, {{"page", 0}, {"objects", json::array({refOf(after[1])})}});
    // Just the second square is left on this page.
    EXPECT_EQ(objects(out2).size(), 1u);
    json page1 = objects(out2, 1);
    ASSERT_EQ(page1.size(), 1u);
    EXPECT_EQ(page1[0]["kind"], "form");
    // The placement on the first page is gone, so the word must come from the second page, which
    // draws the same form.
    EXPECT_NE(enginetest::pdfText(out2).find("Inside"), std::string::npos);
}

// The red square is drawn at 100 to 200 under a shift of 50, so it covers 150 to 250, and the blue
// one covers 200 to 300. The sample at 225 lies in the overlap, 175 in red alone and 280 in blue
// alone.
TEST_F(ObjectsTest, OrderMovesObjectsKeepingTheirLook) {
    std::string file = write("order.pdf", {{},
                                           {"q 1 0 0 1 50 50 cm 1 0 0 rg 100 100 100 100 re f Q\n"
                                            "0 0 1 rg 200 200 100 100 re f\n"}});
    json objs = objects(file);
    ASSERT_EQ(objs.size(), 2u);
    auto r0 = fixtures::renderPage(file, 0, 72);
    // The grey levels of both colours are measured in the source, so the test does not depend on
    // how the renderer turns colour into grey.
    int red = grayAt(r0, 175, 175), blue = grayAt(r0, 280, 280);
    EXPECT_EQ(grayAt(r0, 225, 225), blue);  // blue on top
    std::string back = edit(file, wire::cmd::objectsOrder,
                            {{"page", 0}, {"objects", json::array({refOf(objs[1])})}, {"front", false}});
    auto r1 = fixtures::renderPage(back, 0, 72);
    EXPECT_EQ(grayAt(r1, 225, 225), red);
    EXPECT_EQ(grayAt(r1, 175, 175), red);
    EXPECT_EQ(grayAt(r1, 280, 280), blue);
    json moved = objects(back);
    ASSERT_EQ(moved.size(), 2u);
    // The listing follows painting order, so the object sent to the back now comes first.
    EXPECT_EQ(moved[0]["fill"], "#0000FF");
    EXPECT_EQ(moved[1]["fill"], "#FF0000");
    expectBox(moved[1]["bbox"], {150, 150, 250, 250}, 0.01, "red square keeps its matrix");

    // Red is already in front after the first edit. Asking for it again must leave the picture as
    // it is.
    std::string front = edit(back, wire::cmd::objectsOrder,
                             {{"page", 0}, {"objects", json::array({refOf(moved[1])})}, {"front", true}});
    auto r2 = fixtures::renderPage(front, 0, 72);
    EXPECT_EQ(grayAt(r2, 225, 225), red);
    EXPECT_EQ(grayAt(r2, 280, 280), blue);
}

TEST_F(ObjectsTest, RecolourChangesThePathAndInstancesSharedForms) {
    json objs = objects(mixed);
    std::string out = edit(mixed, wire::cmd::objectsRecolor,
                           {{"page", 0}, {"objects", json::array({refOf(objs[0])})}, {"fill", "#00FF00"}});
    json after = objects(out);
    EXPECT_EQ(after[0]["fill"], "#00FF00");
    // The text comes after the recoloured square and must not pick up its new green.
    EXPECT_EQ(after[1]["fill"], "#000000");

    // Both pages draw one form object. Recolouring it on the first page has to give that page a
    // copy of its own, as a change to the shared object would turn the second page red as well.
    std::string shared = write("sharedform.pdf", {{kTextForm}, {"/Fm1 Do", "/Fm1 Do"}});
    auto page1Before = fixtures::renderPage(shared, 1, 72);
    json forms = objects(shared);
    std::string recoloured = edit(shared, wire::cmd::objectsRecolor,
                                  {{"page", 0}, {"objects", json::array({refOf(forms[0])})}, {"fill", "#FF0000"}});
    EXPECT_EQ(objects(recoloured)[0]["fill"], "#FF0000");
    EXPECT_EQ(objects(recoloured, 1)[0]["fill"], "#000000");
    auto page1After = fixtures::renderPage(recoloured, 1, 72);
    EXPECT_EQ(page1Before.gray, page1After.gray);
}

// The image covers 100 100 300 200 and the crop keeps its left half. The sample at x = 250 was
// image and must now be paper; the one at x = 150 must still show the image.
TEST_F(ObjectsTest, CropHidesWhatLiesOutsideTheRect) {
    std::string file = write("crop.pdf", {{kImage}, {"q 200 0 0 100 100 100 cm /Im1 Do Q"}});
    json objs = objects(file);
    ASSERT_EQ(objs.size(), 1u);
    std::string out = edit(file, wire::cmd::objectsCrop,
                           {{"page", 0}, {"objects", json::array({refOf(objs[0])})}, {"rect", {100, 100, 200, 200}}});
    json after = objects(out);
    expectBox(after[0]["bbox"], {100, 100, 200, 200}, 0.01, "cropped image");
    auto r = fixtures::renderPage(out, 0, 72);
    EXPECT_EQ(grayAt(r, 250, 150), 255);
    EXPECT_LT(grayAt(r, 150, 150), 200);
}

TEST_F(ObjectsTest, ReplaceColourCountsMatchesAndKeepsColourSpaces) {
    std::string file = write("replace.pdf", {{},
                                             {"1 0 0 rg 10 10 20 20 re f 1 0 0 rg 40 10 20 20 re f\n"
                                              "0.99 0 0 rg 70 10 20 20 re f 0 0 1 rg 100 10 20 20 re f\n",
                                              "/CS0 cs 1 0 0 sc 10 10 20 20 re f 0 1 0 sc 40 10 20 20 re f"}});
    json result;
    std::string out = edit(file, wire::cmd::objectsReplaceColor,
                           {{"find", "#FF0000"}, {"replace", "#00FF00"}, {"tolerance", 0.02}, {"pages", {0}}}, &result);
    // Two squares match exactly and the one at 0.99 is off by 0.01, within the tolerance of 0.02.
    // Blue is far outside it.
    EXPECT_EQ(result["changed"], 3);
    json objs = objects(out);
    ASSERT_EQ(objs.size(), 4u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(objs[i]["fill"], "#00FF00") << i;
    EXPECT_EQ(objs[3]["fill"], "#0000FF");
    // Page 1 was not asked for.
    EXPECT_EQ(fixtures::pageContentBytes(out, 1), fixtures::pageContentBytes(file, 1));

    // This edit starts from the source again, not from the first result. Zero tolerance demands an
    // exact match, and the red here is set with "sc" in the space CS0 instead of with "rg".
    std::string icc = edit(file, wire::cmd::objectsReplaceColor,
                           {{"find", "#FF0000"}, {"replace", "#0000FF"}, {"tolerance", 0.0}, {"pages", {1}}}, &result);
    EXPECT_EQ(result["changed"], 1);
    json page1 = objects(icc, 1);
    ASSERT_EQ(page1.size(), 2u);
    EXPECT_EQ(page1[0]["fill"], "#0000FF");
    EXPECT_EQ(page1[1]["fill"], "#00FF00");
    auto before = fixtures::renderPage(file, 1, 72), after = fixtures::renderPage(icc, 1, 72);
    // The green of the second square is also set with "sc" and depends on CS0 still being the
    // current space. If the replaced colour left another space selected, the listed colour might
    // agree while the drawn one shifted.
    EXPECT_EQ(grayAt(after, 50, 20), grayAt(before, 50, 20));
}

// Comments and fields are drawn in the first colour too: their appearance streams (every state) get
// recoloured copies, and what is not asked for stays.
TEST_F(ObjectsTest, ReplaceColourReachesAnnotationAppearances) {
    // Objects are added from the inside out, since a reference needs the number that adding
    // returned: streams first, then the annotations that name them, then the page.
    fixtures::RawPdf raw;
    const std::string form = "/Type /XObject /Subtype /Form /BBox [0 0 50 50]";
    int square = raw.addStream("1 0 0 rg 0 0 50 50 re f", form);
    int on = raw.addStream("1 0 0 rg 0 0 50 50 re f", form);
    int off = raw.addStream("0 0 1 rg 0 0 50 50 re f", form);
    int a1 = raw.add("<< /Type /Annot /Subtype /Square /Rect [100 100 150 150] /AP << /N " +
                     fixtures::RawPdf::ref(square) + " >> >>");
    // This annotation has two appearances and /AS selects the one drawn. The first annotation has
    // a single stream directly under /N, so both ways of storing an appearance are covered.
    int a2 = raw.add("<< /Type /Annot /Subtype /Square /Rect [200 100 250 150] /AS /On /AP << /N << /On " +
                     fixtures::RawPdf::ref(on) + " /Off " + fixtures::RawPdf::ref(off) + " >> >> >>");
    raw.addPage("0 0 1 rg 300 100 50 50 re f",
                "/Annots [" + fixtures::RawPdf::ref(a1) + " " + fixtures::RawPdf::ref(a2) + "]");
    std::string file = path("annot-colours.pdf");
    raw.save(file);
    json result;
    std::string out = edit(file, wire::cmd::objectsReplaceColor,
                           {{"find", "#FF0000"}, {"replace", "#00FF00"}, {"tolerance", 0.02}}, &result);
    // One for each red appearance stream. The blue "off" state and the blue page content do not
    // match.
    EXPECT_EQ(result["changed"], 2);
    fixtures::ColorRaster c = fixtures::renderPageColor(out, 0, 72);
    EXPECT_EQ(c.pointColor(125, 125), 0x00FF00u);
    EXPECT_EQ(c.pointColor(225, 125), 0x00FF00u);
    EXPECT_EQ(c.pointColor(325, 125), 0x0000FFu);
    // The second comment's other state keeps its blue.
    std::string offState = fixtures::runCommand("qpdf --show-object=" + std::to_string(off) +
                                                " --filtered-stream-data " + fixtures::shellQuote(out));
    EXPECT_NE(offState.find("0 0 1 rg"), std::string::npos) << offState;
}

// A page that paints before it sets any colour paints in the initial graphics state's black, which
// is a colour like any other: so does a colour space's starting colour after cs, a form drawn in the
// black it inherits, and an appearance stream that sets no colour.
TEST_F(ObjectsTest, ReplaceColourReachesTheInitialBlack) {
    std::string file = write("initial.pdf", {{kTextForm},
                                             {"q 0 0 1 rg 400 100 50 50 re f Q\n"
                                              "100 100 50 50 re f\n"
                                              "5 w 10 200 m 200 200 l S\n"
                                              "BT /F1 24 Tf 72 700 Td (Default black) Tj ET\n"
                                              "q 1 0 0 1 300 500 cm /Fm1 Do Q\n"
                                              "/CS0 cs 300 100 50 50 re f\n",
                                              "0 g 100 100 50 50 re f\n", "1 0 0 rg 100 100 50 50 re f\n"}});
    json result;
    std::string out = edit(file, wire::cmd::objectsReplaceColor,
                           {{"find", "#000000"}, {"replace", "#CC0000"}, {"tolerance", 0.0}}, &result);
    // Page 1: the fill, the stroke and the space's starting colour; page 2: its 0 g; page 3: nothing.
    EXPECT_EQ(result["changed"], 4);
    fixtures::ColorRaster page = fixtures::renderPageColor(out, 0, 72);
    EXPECT_EQ(page.pointColor(125, 125), 0xCC0000u);
    EXPECT_EQ(page.pointColor(100, 200), 0xCC0000u);
    EXPECT_EQ(page.pointColor(325, 125), 0xCC0000u);
    EXPECT_EQ(page.pointColor(425, 125), 0x0000FFu);
    json objs = objects(out);
    // Records that a text object was met at all; a listing without one would skip the check inside
    // the loop and pass.
    bool text = false;
    for (const json& o : objs)
        if (o["kind"] == "text") {
            EXPECT_EQ(o["fill"], "#CC0000") << o.dump();
            text = true;
        }
    EXPECT_TRUE(text) << objs.dump();
    // The form's text, drawn in the black it inherits: red where it is inked.
    int inked = 0, red = 0;
    // The form is placed at 300,500 with 10 point text. Steps of half a point over this small area
    // sample the glyphs densely enough to find their ink.
    for (float x = 300; x < 340; x += 0.5f)
        for (float y = 498; y < 510; y += 0.5f) {
            // The colour is packed as red, green, blue from the high byte down. Ink in the new
            // colour has green near 0 and paper has 255, so green tells the two apart.
            unsigned c = page.pointColor(x, y), r = c >> 16, g = (c >> 8) & 0xFF;
            if (g >= 128) continue;  // paper or the edge of a glyph
            ++inked;
            // Black or grey has equal red and green and fails this. The palest pixel let through
            // is about half ink: green 127 and red 229, still 102 apart.
            if (r > g + 100) ++red;
        }
    // Guards against text that has vanished, for which zero red pixels out of zero inked ones
    // would pass the next check.
    EXPECT_GT(inked, 20);
    EXPECT_EQ(red, inked);
    EXPECT_EQ(fixtures::renderPageColor(out, 1, 72).pointColor(125, 125), 0xCC0000u);
    EXPECT_EQ(fixtures::renderPageColor(out, 2, 72).pointColor(125, 125), 0xFF0000u);

    // The second file has an empty page, so the one change counted below can come from nothing but
    // the appearance stream, which paints without setting a colour.
    fixtures::RawPdf raw;
    int ap = raw.addStream("0 0 50 50 re f", "/Type /XObject /Subtype /Form /BBox [0 0 50 50]");
    int square = raw.add("<< /Type /Annot /Subtype /Square /Rect [100 100 150 150] /AP << /N " +
                         fixtures::RawPdf::ref(ap) + " >> >>");
    raw.addPage("", "/Annots [" + fixtures::RawPdf::ref(square) + "]");
    std::string annotated = path("initial-annot.pdf");
    raw.save(annotated);
    out = edit(annotated, wire::cmd::objectsReplaceColor,
               {{"find", "#000000"}, {"replace", "#CC0000"}, {"tolerance", 0.0}}, &result);
    EXPECT_EQ(result["changed"], 1);
    EXPECT_EQ(fixtures::renderPageColor(out, 0, 72).pointColor(125, 125), 0xCC0000u);
}

}  // namespace

namespace {

// Content the lister and the rewriter must take as it comes: what draws keeps drawing, exactly.
TEST_F(ObjectsTest, UnusualContentIsListedAndRewrittenWithoutChangingThePicture) {
    // Two by two pixels with three bytes each make the 12 bytes that the inline image declares.
    const std::string pixels(12, '\x80');
    // broken: content readers take differently (poppler stops drawing after a Q without q; both
    // stop at an inline image cut short); the rewrite must then draw what MuPDF drew.
    struct Case {
        std::string content;
        bool broken;
    } cases[] = {
        {"q q 0 0 1 rg 10 10 50 50 re f Q 1 0 0 rg 100 100 50 50 re f", false},       // q left open
        {"1 0 0 rg 10 10 50 50 re f Q q 0 1 0 rg 20 20 10 10 re f Q Q", true},        // Q without q
        {"/Missing Do 0 1 0 rg 10 10 50 50 re f", false},                             // missing XObject
        {"BT /F9 12 Tf 72 700 Td (no font) Tj ET 0 0 1 rg 10 10 50 50 re f", false},  // missing font
        {"q 50 0 0 50 100 100 cm BI /W 2 /H 2 /CS /RGB /BPC 8 ID " + pixels + " EI Q 0 0 1 rg 10 10 50 50 re f", false},
        {"0 0 1 rg 10 10 50 50 re f BI /W 4 /H 4 /CS /RGB /BPC 8 ID abc EI", true},  // inline image cut short
        {"/Span << /MCID 0 >> BDC 0 0 1 rg 10 10 50 50 re f EMC BX foo EX", false},  // marked content, compatibility
        {"1 0 0 rg 10 10 50 50 re W n 0 0 1 rg 0 0 612 792 re f 2 w 0 G 5 5 m 300 300 l S", false},  // page clip
        {"q 1 0 0 1 50 50 cm 0 0 1 RG 3 w 1 J [4 2] 0 d 10 10 m 200 10 l 200 200 l h S Q", false},
        {"BT /F1 12 Tf 72 700 Td 2 Tc 5 Tw 90 Tz [(Kern) -300 (ed text) 120 (here)] TJ T* (next) ' ET", false},
        {"/CS0 cs 0.2 0.4 0.6 sc 10 10 50 50 re f 0.5 g 70 70 30 30 re f", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string& content = c.content;
        std::string file = write("unusual" + std::to_string(n++) + ".pdf", {{}, {content}});
        json objs = objects(file);
        ASSERT_FALSE(objs.empty()) << content;
        // Moving all listed objects by the identity matrix makes the engine rewrite them while the
        // picture should stay the same, so any difference comes from the rewrite itself.
        json refs = json::array();
        for (const json& o : objs) refs.push_back(refOf(o));
        std::string out =
            edit(file, wire::cmd::objectsTransform, {{"page", 0}, {"objects", refs}, {"matrix", {1, 0, 0, 1, 0, 0}}});
        if (c.broken) {
            EXPECT_TRUE(fixtures::renderPageMuPdf(file, 0, 72).gray == fixtures::renderPageMuPdf(out, 0, 72).gray)
                << content;
        } else {
            EXPECT_TRUE(fixtures::renderPage(file, 0, 72).gray == fixtures::renderPage(out, 0, 72).gray) << content;
        }
        json again = objects(out);
        // Listing the result again shows that the rewrite neither lost an object, nor split one,
        // nor added one.
        EXPECT_EQ(again.size(), objs.size()) << content << "\n" << again.dump();
    }
}

TEST_F(ObjectsTest, BadRequestsChangeNothing) {
    json objs = objects(mixed);
    json pathRef = refOf(objs[0]), image = refOf(objs[2]);
    json stale = pathRef;
    // Well formed as an id, but it belongs to no object on the page, so the answer is "not_found"
    // and not "bad_request".
    stale["id"] = "0:00000000";
    // A valid object beside an unknown one still fails the whole request. The matrices are one
    // that flattens everything to a point, one of five numbers and one holding a string. The crops
    // have no width, reversed corners, a place off the image at 200 to 250, or a path as target.
    // The remaining rows give a malformed or absent argument, or a tolerance above 1.
    struct Case {
        wire::Command cmd;
        json args;
        const char* code;
    } cases[] = {
        {wire::cmd::objectsDelete, {{"objects", json::array({stale})}}, "not_found"},
        {wire::cmd::objectsDelete, {{"objects", json::array({pathRef, stale})}}, "not_found"},
        {wire::cmd::objectsDelete, {{"objects", json::array()}}, "bad_request"},
        {wire::cmd::objectsDelete, {{"objects", "x"}}, "bad_request"},
        {wire::cmd::objectsDelete, {{"objects", json::array({json{{"kind", "path"}}})}}, "bad_request"},
        {wire::cmd::objectsTransform,
         {{"objects", json::array({pathRef})}, {"matrix", {0, 0, 0, 0, 0, 0}}},
         "bad_request"},
        {wire::cmd::objectsTransform,
         {{"objects", json::array({pathRef})}, {"matrix", {1, 0, 0, 1, 0}}},
         "bad_request"},
        {wire::cmd::objectsTransform,
         {{"objects", json::array({pathRef})}, {"matrix", {1, 0, 0, "x", 0, 0}}},
         "bad_request"},
        {wire::cmd::objectsCrop, {{"objects", json::array({image})}, {"rect", {10, 10, 10, 50}}}, "bad_request"},
        {wire::cmd::objectsCrop, {{"objects", json::array({image})}, {"rect", {300, 300, 200, 200}}}, "bad_request"},
        {wire::cmd::objectsCrop, {{"objects", json::array({image})}, {"rect", {500, 500, 600, 600}}}, "bad_request"},
        {wire::cmd::objectsCrop, {{"objects", json::array({pathRef})}, {"rect", {0, 0, 100, 100}}}, "bad_request"},
        {wire::cmd::objectsRecolor, {{"objects", json::array({pathRef})}, {"fill", "red"}}, "bad_request"},
        {wire::cmd::objectsRecolor, {{"objects", json::array({pathRef})}, {"fill", "#12345"}}, "bad_request"},
        {wire::cmd::objectsRecolor, {{"objects", json::array({pathRef})}}, "bad_request"},
        {wire::cmd::objectsOrder, {{"objects", json::array({pathRef})}}, "bad_request"},
        {wire::cmd::objectsReplaceColor,
         {{"find", "#FF0000"}, {"replace", "#00FF00"}, {"tolerance", 1.5}},
         "bad_request"},
        {wire::cmd::objectsReplaceColor, {{"replace", "#00FF00"}, {"tolerance", 0.1}}, "bad_request"},
        {wire::cmd::objectsReplaceColor, {{"find", "#FF0000"}, {"replace", "blue"}, {"tolerance", 0.1}}, "bad_request"},
    };
    int n = 0;
    for (Case& c : cases) {
        // Each case gets its own destination, so a file written by one cannot be mistaken for the
        // output of another.
        std::string dst = path("bad" + std::to_string(n++) + ".pdf");
        c.args["src"] = mixed;
        c.args["dst"] = dst;
        // Colour replacement works on the whole document or on a list under "pages", so it gets no
        // "page". The names are compared as strings, by their characters.
        if (c.cmd.name != std::string(wire::cmd::objectsReplaceColor.name)) c.args["page"] = 0;
        // Calls the engine directly, as the ok helper is for requests that are meant to succeed.
        json reply = engine->call(c.cmd, c.args);
        EXPECT_EQ(reply["ok"], false) << c.cmd.name << " " << c.args.dump();
        EXPECT_EQ(reply["code"], c.code) << c.cmd.name << " " << c.args.dump() << " " << reply.dump();
        EXPECT_FALSE(fixtures::fileExists(dst)) << c.cmd.name;
    }
}

// Finding nothing is a success with a count of 0, and the output file is still written. The page
// content must match byte for byte, which also rules out a rewrite that merely looks the same.
TEST_F(ObjectsTest, ReplaceColourWithoutMatchesLeavesPagesAsTheyWere) {
    json result;
    std::string out = edit(mixed, wire::cmd::objectsReplaceColor,
                           {{"find", "#123456"}, {"replace", "#00FF00"}, {"tolerance", 0.0}}, &result);
    EXPECT_EQ(result["changed"], 0);
    EXPECT_EQ(fixtures::pageContentBytes(out, 0), fixtures::pageContentBytes(mixed, 0));
}

TEST_F(ObjectsTest, EditsOfOneObjectLeaveEveryOtherPixelAlone) {
    json objs = objects(mixed);
    auto before = fixtures::renderPage(mixed, 0, 72);
    struct Case {
        wire::Command cmd;
        json extra;
        // Index into the listing of the mixed page: 0 is the square, 1 the text and 2 the clipped
        // image.
        int target;
    } cases[] = {
        {wire::cmd::objectsDelete, json::object(), 0},
        {wire::cmd::objectsDelete, json::object(), 2},
        {wire::cmd::objectsRecolor, {{"fill", "#FF0000"}}, 0},
        {wire::cmd::objectsRecolor, {{"fill", "#FF0000"}}, 1},
        {wire::cmd::objectsCrop, {{"rect", {200, 200, 225, 250}}}, 2},
    };
    for (Case& c : cases) {
        json args = c.extra;
        args["page"] = 0;
        args["objects"] = json::array({refOf(objs[c.target])});
        auto after = fixtures::renderPage(edit(mixed, c.cmd, args), 0, 72);
        const json& b = objs[c.target]["bbox"];
        // The box is the one listed before the edit. That is enough because none of these edits
        // paints beyond the object's old bounds: they remove it, recolour it in place, or crop the
        // image to the left half of what was visible.
        EXPECT_EQ(
            diffOutside(before, after, {b[0].get<float>(), b[1].get<float>(), b[2].get<float>(), b[3].get<float>()}), 0)
            << c.cmd.name << " " << c.target;
    }
}

}  // namespace
