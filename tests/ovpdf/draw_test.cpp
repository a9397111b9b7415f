// "draw.shape": shapes drawn into the page content land where they were asked for whatever state
// the existing content leaves behind, with their colours and opacity, without touching resources
// other pages share; bad arguments are refused before anything is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "engine_process.h"
#include "engine_suite.h"
#include "fixtures/page_fixtures.h"
#include "fixtures/pdf_builder.h"
#include "fixtures/raw_pdf.h"
#include "fixtures/readers.h"
#include "test_support.h"

using enginetest::json;
using fixtures::RawPdf;

namespace {

// Tests build a request with shape(), send it with draw() and judge the written file by rendering
// it, or by reading its objects through qpdf. The files from writeFixtures are shared sources that
// must exist first and are never written to; each drawing goes to a new name. Shape coordinates
// have y running up the page while raster rows run down, so the tests look up a point at row 792 -
// y.
struct DrawTest : enginetest::EngineSuite<DrawTest> {
    static constexpr const char* kTag = "draw";
    static void writeFixtures() {
        // Two pages inheriting one resource dictionary from the page tree, which already uses the
        // name the engine would pick first. Page 0's content leaves a q open, a scaling cm and a
        // fill colour behind; page 1 shows plain text.
        RawPdf pdf;
        int gs = pdf.add("<< /Type /ExtGState /ca 1 >>");
        pdf.pagesNode("/Resources << /Font << /F1 3 0 R >> /ExtGState << /Orv1 " + RawPdf::ref(gs) + " >> >>");
        // The scaling puts the text at (72, 720), twice the numbers in Td. A shape drawn under the
        // same leftover matrix would go from x 300–400 to 600–800, mostly off the 612 wide page,
        // so a missing reset is easy to see.
        int c0 = pdf.addStream("q 0 0 1 rg 2 0 0 2 0 0 cm BT /F1 12 Tf 36 360 Td (Scaled) Tj ET");
        // The page has no /Resources of its own, so its names are looked up in the page tree node
        // it shares with the other page.
        int p0 = pdf.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + RawPdf::ref(c0) + " >>");
        pdf.adoptPage(p0);
        int c1 = pdf.addStream("BT /F1 12 Tf 72 720 Td (Second) Tj ET");
        int p1 = pdf.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + RawPdf::ref(c1) + " >>");
        pdf.adoptPage(p1);
        pdf.save(path("state.pdf"));

        // A rotated page with an offset media box, and the same page with a black square drawn by
        // its own content, for comparing renders.
        for (bool withSquare : {false, true}) {
            // The square covers x 150–250 and y 250–300, the same area the rotation test asks the
            // engine to fill. Change both together.
            RawPdf r;
            r.addPage(withSquare ? "0 g 150 250 100 50 re f" : "", "/Rotate 90", "[100 100 712 892]");
            r.save(path(withSquare ? "rotated-square.pdf" : "rotated.pdf"));
        }
    }

    // Starts from a valid page, stroke, width and opacity, and lets extra replace any of them.
    // There is no default fill, and a null given in extra is passed on as null.
    json shape(json extra) {
        json args = {{"page", 0}, {"stroke", "#000000"}, {"width", 1}, {"opacity", 1}};
        for (auto& [k, v] : extra.items()) args[k] = v;
        return args;
    }
    // An empty src means state.pdf. The tests use the returned string as the path of the written
    // file.
    std::string draw(const json& args, const std::string& name, const std::string& src = "") {
        return enginetest::editTo(*engine, wire::cmd::drawShape, args, src.empty() ? path("state.pdf") : src,
                                  path(name));
    }
};

TEST_F(DrawTest, ShapesLandWhereAskedAfterContentThatLeavesStateChanged) {
    // The ink box allows for half the line width on each side, with some room for rounding. A rect
    // from 300 to 400 with width 4 paints from 298 to 402, and its box runs from 297 to 403.
    struct Case {
        const char* name;
        json args;
        fz_rect ink;                  // where the shape's ink is (page space)
        std::vector<fz_point> dark;   // points that must be dark
        std::vector<fz_point> light;  // points that must stay white
    };
    const Case cases[] = {
        {"rect",
         {{"shape", "rect"}, {"rect", {300, 100, 400, 200}}, {"fill", "#000000"}},
         {299, 99, 401, 201},
         {{350, 150}, {302, 102}},
         {{296, 150}, {350, 204}}},
        {"rect outline",
         {{"shape", "rect"}, {"rect", {300, 100, 400, 200}}, {"fill", nullptr}, {"width", 4}},
         {297, 97, 403, 203},
         {{300, 150}, {350, 200}},
         {{350, 150}}},
        {"ellipse",
         {{"shape", "ellipse"}, {"rect", {300, 100, 400, 200}}, {"fill", "#000000"}},
         {299, 99, 401, 201},
         {{350, 150}, {302, 150}, {350, 198}},
         {{304, 104}, {396, 196}}},
        {"line",
         {{"shape", "line"}, {"points", {{300, 100}, {400, 100}}}, {"width", 6}},
         {299, 96, 401, 104},
         {{310, 100}, {390, 100}},
         {{350, 110}, {296, 100}}},
        {"arrow",
         {{"shape", "arrow"}, {"points", {{300, 100}, {400, 100}}}, {"width", 2}},
         {299, 95, 401, 105},
         {{320, 100}, {396, 100}, {396, 100.5f}},
         {{404, 100}, {350, 104}}},
    };
    std::string src = path("state.pdf");
    // At 72 dpi one pixel is one point, so page coordinates serve as pixel positions without
    // scaling.
    fixtures::Raster before = fixtures::renderPage(src, 0, 72);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dst = draw(shape(c.args), std::string(c.name) + ".pdf");
        EXPECT_EQ(enginetest::exitStatus("qpdf --check " + fixtures::shellQuote(dst)), 0);
        fixtures::Raster after = fixtures::renderPage(dst, 0, 72);
        // The point (350, 150) is read at column 350, row 792 - 150 = 642. The gap between the
        // limits, 100 for dark and 200 for light, keeps blended edge pixels from counting as
        // either.
        for (auto p : c.dark) EXPECT_LT(after.at(int(p.x), int(792 - p.y)), 100) << p.x << "," << p.y;
        for (auto p : c.light) EXPECT_GT(after.at(int(p.x), int(792 - p.y)), 200) << p.x << "," << p.y;
        // Nothing else on the page changed: the scaled text is where it was.
        int changed = fixtures::diffPixels(before, after, 0, 0, 612, 792);
        // The box grows by one more point so that softened edges count as inside. If the whole
        // page has no more changed pixels than this box, nothing outside it moved.
        int changedInside = fixtures::diffPixels(before, after, c.ink.x0 - 1, c.ink.y0 - 1, c.ink.x1 + 1, c.ink.y1 + 1);
        EXPECT_EQ(changed, changedInside);
        // Without this, a shape that was never drawn would pass the comparison above as 0 equal to
        // 0.
        EXPECT_GT(changedInside, 0);
        EXPECT_NE(fixtures::pageTexts(dst).at(0).find("Scaled"), std::string::npos);
    }
}

// The hex digits are sent in both lower and upper case, and both have to be accepted.
TEST_F(DrawTest, ColoursAndOpacity) {
    std::string dst = draw(shape({{"shape", "rect"},
                                  {"rect", {100, 100, 300, 300}},
                                  {"stroke", "#ff0000"},
                                  {"fill", "#0000FF"},
                                  {"width", 10}}),
                           "colours.pdf");
    fixtures::ColorRaster c = fixtures::renderPageColor(dst, 0, 72);
    EXPECT_EQ(c.pointColor(200, 200), 0x0000FFu);
    EXPECT_EQ(c.pointColor(100, 200), 0xFF0000u);

    dst = draw(shape({{"shape", "rect"}, {"rect", {100, 100, 300, 300}}, {"fill", "#000000"}, {"opacity", 0.5}}),
               "half.pdf");
    fixtures::Raster half = fixtures::renderPage(dst, 0, 72);
    // Black at half opacity over white gives 255 × 0.5 = 127.5; the margin of 12 allows for
    // rounding in the renderer.
    EXPECT_NEAR(half.at(200, 792 - 200), 128, 12);

    dst = draw(shape({{"shape", "ellipse"}, {"rect", {100, 100, 300, 300}}, {"fill", nullptr}, {"width", 3}}),
               "hollow.pdf");
    fixtures::Raster hollow = fixtures::renderPage(dst, 0, 72);
    EXPECT_EQ(hollow.at(200, 792 - 200), 255);
    // This is the top of the ellipse, where the line covers y 298.5 to 301.5. It shows that the
    // white centre comes from the missing fill and not from a missing shape.
    EXPECT_LT(hollow.at(200, 792 - 300), 128);
}

// An opacity below 1 needs a graphics state entry, and the page can reach one only through the
// inherited dictionary. The test checks that the drawn page gains the entry and that its
// neighbour, which inherits the same dictionary, does not.
TEST_F(DrawTest, ResourcesSharedThroughThePageTreeStayAsTheyWere) {
    std::string dst = draw(
        shape({{"shape", "rect"}, {"rect", {100, 100, 300, 300}}, {"fill", nullptr}, {"opacity", 0.4}}), "shared.pdf");
    json q = fixtures::qpdfJson(dst);
    auto pageDict = [&](int i) { return fixtures::qpdfResolve(q, q["pages"][i]["object"]); };
    // Prefers the page's own /Resources and otherwise takes the parent's. One step up is enough
    // because both pages hang directly from the node that holds the dictionary.
    auto states = [&](const json& page) {
        json res = fixtures::qpdfResolve(q, page.contains("/Resources")
                                                ? page["/Resources"]
                                                : fixtures::qpdfResolve(q, page["/Parent"])["/Resources"]);
        return fixtures::qpdfResolve(q, res["/ExtGState"]);
    };
    json own = states(pageDict(0));
    // The old name has to stay visible from the drawn page too, since a page with its own
    // /Resources no longer inherits any.
    ASSERT_TRUE(own.contains("/Orv1"));
    ASSERT_TRUE(own.contains("/Orv2"));
    json added = fixtures::qpdfResolve(q, own["/Orv2"]);
    // /ca applies to fills and /CA to strokes; both are needed for outline and interior to fade
    // alike.
    EXPECT_NEAR(added["/ca"].get<double>(), 0.4, 1e-6);
    EXPECT_NEAR(added["/CA"].get<double>(), 0.4, 1e-6);
    // The entry that already had the name keeps its value, so existing content using it looks as
    // before.
    EXPECT_EQ(fixtures::qpdfResolve(q, own["/Orv1"])["/ca"], 1);
    json other = states(pageDict(1));
    EXPECT_TRUE(other.contains("/Orv1"));
    EXPECT_FALSE(other.contains("/Orv2"));
    auto texts = fixtures::pageTexts(dst);
    EXPECT_NE(texts.at(0).find("Scaled"), std::string::npos);
    EXPECT_NE(texts.at(1).find("Second"), std::string::npos);
}

TEST_F(DrawTest, RotatedPageWithOffsetMediaBoxUsesPageSpace) {
    std::string dst =
        draw(shape({{"shape", "rect"}, {"rect", {150, 250, 250, 300}}, {"fill", "#000000"}, {"width", 0.01}}),
             "rotated-out.pdf", path("rotated.pdf"));
    // Poppler widens the hairline outline to a pixel, so the ink is compared, not every grey level.
    fixtures::Raster got = fixtures::renderPage(dst, 0, 72);
    fixtures::Raster want = fixtures::renderPage(path("rotated-square.pdf"), 0, 72);
    ASSERT_EQ(got.width, want.width);
    // Returns the smallest and largest column and row of the dark pixels, then their number. The
    // extents start inverted, so a blank page gives a box with -1 as its maximum and a count of 0.
    auto inkBox = [](const fixtures::Raster& r) {
        std::array<int, 5> b{r.width, r.height, -1, -1, 0};
        for (int y = 0; y < r.height; ++y)
            for (int x = 0; x < r.width; ++x)
                if (r.at(x, y) < 128)
                    b = {std::min(b[0], x), std::min(b[1], y), std::max(b[2], x), std::max(b[3], y), b[4] + 1};
        return b;
    };
    EXPECT_EQ(inkBox(got), inkBox(want));
    // 100 × 50 points at one pixel per point. The fixed number also rules out two blank renders
    // that merely equal each other.
    EXPECT_EQ(inkBox(got)[4], 5000);
}

TEST_F(DrawTest, BadArgumentsAreRefusedNamingTheArgument) {
    // The change is laid over the valid defaults of shape(), and the error has to name the
    // argument given in the second field.
    struct Bad {
        json change;
        const char* named;
    };
    // The rect rows cover zero width (x from 100 to 100), y running backwards, three numbers in
    // place of four, and a huge value. A line whose two points are equal is refused as well, as it
    // has no length.
    const Bad bad[] = {
        {{{"shape", "circle"}}, "shape"},
        {{{"shape", "rect"}, {"rect", {100, 100, 100, 200}}}, "rect"},
        {{{"shape", "rect"}, {"rect", {100, 200, 200, 100}}}, "rect"},
        {{{"shape", "rect"}, {"rect", {100, 100, 200}}}, "rect"},
        {{{"shape", "rect"}, {"rect", {100, 100, 200, 1e300}}}, "rect"},
        {{{"shape", "ellipse"}, {"rect", {100, 100, 200, 200}}, {"stroke", "red"}}, "stroke"},
        {{{"shape", "ellipse"}, {"rect", {100, 100, 200, 200}}, {"stroke", "#12345"}}, "stroke"},
        {{{"shape", "rect"}, {"rect", {100, 100, 200, 200}}, {"fill", "#GGGGGG"}}, "fill"},
        {{{"shape", "rect"}, {"rect", {100, 100, 200, 200}}, {"width", 0}}, "width"},
        {{{"shape", "rect"}, {"rect", {100, 100, 200, 200}}, {"width", 100.5}}, "width"},
        {{{"shape", "rect"}, {"rect", {100, 100, 200, 200}}, {"width", "2"}}, "width"},
        {{{"shape", "rect"}, {"rect", {100, 100, 200, 200}}, {"opacity", -0.1}}, "opacity"},
        {{{"shape", "rect"}, {"rect", {100, 100, 200, 200}}, {"opacity", 1.01}}, "opacity"},
        {{{"shape", "line"}, {"points", {{1, 2}}}}, "points"},
        {{{"shape", "line"}, {"points", {{1, 2}, {1, 2}}}}, "points"},
        {{{"shape", "arrow"}, {"points", {{1, 2}, {"x", 2}}}}, "points"},
        {{{"shape", "arrow"}}, "points"},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.change.dump());
        json args = shape(b.change);
        std::string dst = path("bad.pdf");
        args["src"] = path("state.pdf");
        args["dst"] = dst;
        json reply = engine->call(wire::cmd::drawShape, args);
        EXPECT_EQ(reply["ok"], false);
        EXPECT_EQ(reply["code"], "bad_request");
        // The bytes are the UTF-8 curly quotes, so the message has to contain the name in quotes,
        // as in “rect”. A message that only happens to use the word does not count.
        EXPECT_NE(reply["error"].get<std::string>().find("\xE2\x80\x9C" + std::string(b.named) + "\xE2\x80\x9D"),
                  std::string::npos)
            << reply.dump();
        // All rows share one output name, so a file left by one row would make the later ones fail
        // here too.
        EXPECT_FALSE(fixtures::fileExists(dst));
    }
    // Pages count from 0 and the file has two, so 2 is the first index past the end. The other
    // arguments are valid, and the failure has a code of its own, "page", instead of
    // "bad_request".
    json args = shape({{"shape", "rect"}, {"rect", {1, 1, 20, 20}}, {"page", 2}});
    args["src"] = path("state.pdf");
    args["dst"] = path("bad.pdf");
    EXPECT_EQ(engine->call(wire::cmd::drawShape, args)["code"], "page");
}

}  // namespace
