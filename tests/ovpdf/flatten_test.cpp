// "annots.flatten" and "forms.flatten": appearances drawn into the page content show as they did
// before (poppler's rendering before and after), on plain and rotated pages; hidden ones vanish;
// multi-state appearances draw their current state; opacity and NoRotate follow the annotation's
// entries; what the command does not flatten stays.
#include <gtest/gtest.h>

#include "engine_process.h"
#include "engine_suite.h"
#include "fixtures/page_fixtures.h"
#include "fixtures/raw_pdf.h"
#include "fixtures/readers.h"
#include "fixtures/view_fixtures.h"
#include "test_support.h"

using enginetest::json;
using fixtures::RawPdf;

namespace {

std::string annot(const std::string& subtype, const std::string& rect, const std::string& extra) {
    return "<< /Type /Annot /Subtype /" + subtype + " /Rect [" + rect + "] " + extra + " >>";
}

struct FlattenTest : enginetest::EngineSuite<FlattenTest> {
    static constexpr const char* kTag = "flatten";

    static int form(RawPdf& pdf, const std::string& bbox, const std::string& ops, const std::string& extra = "") {
        return pdf.addStream(ops, "/Type /XObject /Subtype /Form /BBox [" + bbox + "] " + extra);
    }

    static void writeFixtures() {
        RawPdf pdf;
        // Page 0: appearances whose box differs from the annotation's (scaled, turned by
        // /Matrix, states), hidden ones, a pop-up, a link and a field.
        int scaled = form(pdf, "0 0 20 10", "1 0 0 rg 0 0 20 10 re f 0 g 0 0 5 5 re f");
        int turned = form(pdf, "0 0 50 100", "0 g 0 0 50 20 re f", "/Matrix [0 1 -1 0 0 0]");
        int on = form(pdf, "0 0 10 10", "0 g 1 1 8 8 re f");
        int off = form(pdf, "0 0 10 10", "0 g 4 4 2 2 re f");
        int black = form(pdf, "0 0 10 10", "0 g 0 0 10 10 re f");
        int popup = pdf.reserve();
        int note = pdf.add(
            annot("Text", "400 400 420 420",
                  "/F 4 /AP << /N " + RawPdf::ref(black) + " >> /Popup " + RawPdf::ref(popup) + " /Contents (n)"));
        pdf.set(popup, annot("Popup", "420 420 520 480", "/Parent " + RawPdf::ref(note)));
        int ocg = pdf.add("<< /Type /OCG /Name (Off layer) >>");
        std::string annots0 =
            "[" +
            pdf.ref(pdf.add(annot("Square", "100 600 300 700", "/F 4 /AP << /N " + RawPdf::ref(scaled) + " >>"))) +
            " " + pdf.ref(pdf.add(annot("Stamp", "350 600 450 650", "/F 4 /AP << /N " + RawPdf::ref(turned) + " >>"))) +
            " " +
            pdf.ref(pdf.add(
                annot("Circle", "100 500 130 530",
                      "/AS /On /AP << /N << /On " + RawPdf::ref(on) + " /Off " + RawPdf::ref(off) + " >> >>"))) +
            " " +
            pdf.ref(pdf.add(
                annot("Caret", "150 500 180 530", "/AS /Gone /AP << /N << /On " + RawPdf::ref(on) + " >> >>"))) +
            " " + pdf.ref(pdf.add(annot("Square", "100 400 200 450", "/F 2 /AP << /N " + RawPdf::ref(black) + " >>"))) +
            " " +
            pdf.ref(pdf.add(annot("Square", "250 400 350 450", "/F 36 /AP << /N " + RawPdf::ref(black) + " >>"))) +
            " " +
            pdf.ref(pdf.add(annot("Square", "450 300 550 350",
                                  "/OC " + RawPdf::ref(ocg) + " /AP << /N " + RawPdf::ref(black) + " >>"))) +
            " " + pdf.ref(note) + " " + pdf.ref(popup) + " " +
            pdf.ref(pdf.add(annot("FreeText", "100 300 200 330", "/DA (/Helv 12 Tf 0 g) /Contents (no appearance)"))) +
            " " + pdf.ref(pdf.add(annot("Square", "300 200 400 260", "/C [0 0 0] /IC [0 0 0] /BS << /W 2 >>"))) + " " +
            pdf.ref(pdf.add(annot("Link", "100 100 200 120", "/A << /S /URI /URI (https://example.org) >>"))) + " " +
            pdf.ref(pdf.add(
                annot("Widget", "100 150 200 170", "/FT /Tx /T (field) /AP << /N " + RawPdf::ref(black) + " >>"))) +
            "]";
        pdf.catalog("/OCProperties << /OCGs [" + RawPdf::ref(ocg) + "] /D << /OFF [" + RawPdf::ref(ocg) +
                    "] >> >> /AcroForm << /Fields [] >>");
        pdf.addPage(fixtures::textContent({"Flatten me"}), "/Annots " + annots0);

        // Page 1: rotated, offset media box, an appearance scaled and turned.
        pdf.addPage(fixtures::textContent({"Rotated"}, 150, 800),
                    "/Rotate 90 /Annots [" +
                        RawPdf::ref(pdf.add(
                            annot("Stamp", "300 300 400 350", "/F 4 /AP << /N " + RawPdf::ref(turned) + " >>"))) +
                        " " +
                        RawPdf::ref(pdf.add(
                            annot("Square", "150 500 250 700", "/F 4 /AP << /N " + RawPdf::ref(scaled) + " >>"))) +
                        "]",
                    "[100 100 712 892]");

        // Page 2: opacity, once applied by the annotation only and once also inside the appearance.
        int grey = form(pdf, "0 0 10 10", "0 g 0 0 10 10 re f");
        int ownOpacity = form(pdf, "0 0 10 10", "/H gs 0 g 0 0 10 10 re f",
                              "/Resources << /ExtGState << /H << /ca 0.5 /CA 0.5 >> >> >>");
        pdf.addPage("", "/Annots [" +
                            RawPdf::ref(pdf.add(
                                annot("Square", "100 100 200 200", "/CA 0.5 /AP << /N " + RawPdf::ref(grey) + " >>"))) +
                            " " +
                            RawPdf::ref(pdf.add(annot("Square", "300 100 400 200",
                                                      "/CA 0.5 /AP << /N " + RawPdf::ref(ownOpacity) + " >>"))) +
                            "]");

        // Page 3: rotated 90, a NoRotate square whose upper half is black, and a note without
        // flags (notes always behave as NoRotate).
        int half = form(pdf, "0 0 100 50", "0 g 0 25 100 25 re f");
        int tab = form(pdf, "0 0 20 10", "0 g 0 5 20 5 re f");
        pdf.addPage(
            "", "/Rotate 90 /Annots [" +
                    RawPdf::ref(
                        pdf.add(annot("Square", "300 300 400 350", "/F 20 /AP << /N " + RawPdf::ref(half) + " >>"))) +
                    " " +
                    RawPdf::ref(pdf.add(annot("Text", "100 100 120 110", "/AP << /N " + RawPdf::ref(tab) + " >>"))) +
                    "]");
        pdf.save(path("comments.pdf"));
        fixtures::writeFormPdf(path("form.pdf"));
    }

    static std::string flatten(const wire::Command& cmd, const std::string& src, const std::string& name,
                               json* result = nullptr) {
        return enginetest::editTo(*engine, cmd, json::object(), src, path(name), result);
    }
};

int wholePageDiff(const std::string& a, const std::string& b, int page) {
    fixtures::Raster ra = fixtures::renderPage(a, page, 72), rb = fixtures::renderPage(b, page, 72);
    return fixtures::diffPixels(ra, rb, -5000, -5000, 5000, 5000);
}

TEST_F(FlattenTest, CommentsDrawAsBeforeAndGo) {
    json result;
    std::string src = path("comments.pdf");
    std::string dst = flatten(wire::cmd::annotsFlatten, src, "comments-flat.pdf", &result);
    EXPECT_EQ(enginetest::exitStatus("qpdf --check " + fixtures::shellQuote(dst)), 0);
    // Pages 0 and 1 look as they did. Where poppler draws a missing appearance itself (the
    // square and the free text) its drawing differs from the synthesised one in detail, so those
    // boxes are checked on their own below.
    {
        fixtures::Raster before = fixtures::renderPage(src, 0, 72), after = fixtures::renderPage(dst, 0, 72);
        EXPECT_LE(fixtures::diffPixels(before, after, 0, 340, 612, 792), 10);
        EXPECT_LE(fixtures::diffPixels(before, after, 0, 0, 612, 190), 10);
    }
    EXPECT_LE(wholePageDiff(src, dst, 1), 10);
    fixtures::Raster after = fixtures::renderPage(dst, 0, 72);
    // Scaled: red body, black corner 50 x 50 at the lower left.
    EXPECT_LT(after.at(120, 792 - 620), 60);
    EXPECT_GT(after.at(200, 792 - 680), 60);
    EXPECT_LT(after.at(200, 792 - 680), 110);
    // Turned: the black strip is the right fifth of the box.
    EXPECT_LT(after.at(445, 792 - 625), 60);
    EXPECT_EQ(after.at(360, 792 - 625), 255);
    // The current state is drawn; a state that does not exist draws nothing.
    EXPECT_LT(after.at(104, 792 - 504), 60);
    EXPECT_EQ(fixtures::darkPixels(after, 150, 500, 180, 530), 0);
    // Hidden, NoView and switched-off optional content stay invisible.
    EXPECT_EQ(fixtures::darkPixels(after, 100, 400, 200, 450), 0);
    EXPECT_EQ(fixtures::darkPixels(after, 250, 400, 350, 450), 0);
    EXPECT_EQ(fixtures::darkPixels(after, 450, 300, 550, 350), 0);
    // A square and free text without appearance are drawn from their dictionaries.
    EXPECT_GT(fixtures::darkPixels(after, 300, 200, 400, 260), 1000);
    EXPECT_GT(fixtures::darkPixels(after, 100, 300, 200, 330), 20);
    EXPECT_NE(fixtures::pageTexts(dst).at(0).find("no appearance"), std::string::npos);

    // Every comment and the pop-up are gone; the link and the field remain.
    json facts = fixtures::qpdfJson(dst);
    for (int page = 0; page < 4; ++page) {
        json list = enginetest::okResult(*engine, wire::cmd::annotsList, {{"src", dst}, {"page", page}});
        EXPECT_TRUE(list["annots"].empty()) << list.dump();
    }
    EXPECT_EQ(fixtures::readFacts(dst).annots.at(0), (std::vector<std::string>{"Link", "Widget"}));
    EXPECT_EQ(result["removed"], 11 + 2 + 2 + 2);
    EXPECT_NE(fixtures::pageTexts(dst).at(0).find("Flatten me"), std::string::npos);
}

TEST_F(FlattenTest, OpacityIsAppliedOnce) {
    std::string dst = flatten(wire::cmd::annotsFlatten, path("comments.pdf"), "opacity-flat.pdf");
    fixtures::Raster after = fixtures::renderPage(dst, 2, 72);
    // /CA alone: half black. Poppler and MuPDF ignore /CA on a given appearance, the PDF
    // standard (and the application that defined the entry) apply it.
    EXPECT_NEAR(after.at(150, 792 - 150), 128, 12);
    // /CA mirrored inside the appearance (how MuPDF writes it): still half black, not a quarter.
    EXPECT_NEAR(after.at(350, 792 - 150), 128, 12);
}

TEST_F(FlattenTest, NoRotateStaysUprightAboutItsUpperLeftCorner) {
    std::string src = path("comments.pdf");
    std::string dst = flatten(wire::cmd::annotsFlatten, src, "norotate-flat.pdf");
    EXPECT_LE(wholePageDiff(src, dst, 3), 10);
    // Page 3 shows 792 wide and 612 high; page point (x, y) shows at (y, x). The square's upper-left
    // corner (300, 350) stays at (350, 300) and the square extends right and down, upright: its
    // upper half black. The note likewise hangs from (110, 100).
    fixtures::Raster r = fixtures::renderPage(dst, 3, 72, 612);
    ASSERT_EQ(r.width, 792);
    EXPECT_LT(r.at(400, 310), 60);
    EXPECT_LT(r.at(440, 320), 60);
    EXPECT_EQ(r.at(400, 340), 255);
    EXPECT_EQ(r.at(330, 330), 255);
    EXPECT_EQ(r.at(400, 360), 255);
    EXPECT_LT(r.at(120, 102), 60);
    EXPECT_EQ(r.at(120, 108), 255);
}

TEST_F(FlattenTest, FormValuesBecomePageContent) {
    std::string src = path("form.pdf");
    std::string filled = enginetest::editTo(*engine, wire::cmd::formsSetValues,
                                            {{"values", {{"name", "Ann Example"}, {"agree", true}, {"color", "Blue"}}}},
                                            src, path("form-filled.pdf"));
    json result;
    std::string dst = flatten(wire::cmd::formsFlatten, filled, "form-flat.pdf", &result);
    EXPECT_EQ(enginetest::exitStatus("qpdf --check " + fixtures::shellQuote(dst)), 0);
    // Poppler draws the read-only field, which has no appearance of its own, itself; its own
    // layout sits a point higher than the one MuPDF (and so the editor) shows and that is drawn.
    fixtures::Raster before = fixtures::renderPage(filled, 0, 72), flat = fixtures::renderPage(dst, 0, 72);
    EXPECT_LE(
        fixtures::diffPixels(before, flat, 0, 0, 612, 792) - fixtures::diffPixels(before, flat, 320, 600, 500, 620),
        10);
    EXPECT_LE(wholePageDiff(filled, dst, 1), 10);
    std::string text = fixtures::pageTexts(dst).at(0);
    EXPECT_NE(text.find("Ann Example"), std::string::npos) << text;
    EXPECT_NE(text.find("locked"), std::string::npos) << text;
    fixtures::Raster after = fixtures::renderPage(dst, 0, 72);
    EXPECT_LT(after.at(79, 792 - 567), 60);  // the ticked box

    EXPECT_TRUE(fixtures::readFacts(dst).fields.empty());
    EXPECT_FALSE(fixtures::qpdfJson(dst)["qpdf"][1].dump().find("/AcroForm") != std::string::npos);
    EXPECT_TRUE(enginetest::okResult(*engine, wire::cmd::formsList, {{"src", dst}, {"page", 0}})["fields"].empty());
    EXPECT_EQ(enginetest::okResult(*engine, wire::cmd::linksList, {{"src", dst}, {"page", 1}})["links"],
              enginetest::okResult(*engine, wire::cmd::linksList, {{"src", filled}, {"page", 1}})["links"]);
}

TEST_F(FlattenTest, FormsFlattenLeavesCommentsAndCommentsFlattenLeavesFields) {
    std::string src = path("comments.pdf");
    std::string dst = flatten(wire::cmd::formsFlatten, src, "comments-forms-flat.pdf");
    EXPECT_EQ(enginetest::okResult(*engine, wire::cmd::annotsList, {{"src", dst}})["annots"],
              enginetest::okResult(*engine, wire::cmd::annotsList, {{"src", src}})["annots"]);
    auto kinds = fixtures::readFacts(dst).annots.at(0);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "Widget"), 0);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "Link"), 1);
    fixtures::Raster after = fixtures::renderPage(dst, 0, 72);
    EXPECT_GT(fixtures::darkPixels(after, 100, 150, 200, 170), 1500);  // the field's black box
}

}  // namespace
