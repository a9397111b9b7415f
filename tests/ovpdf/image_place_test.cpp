// "images.insert" and "images.replace": pictures placed contained and centred, upright on rotated
// pages and in their EXIF orientation, JPEG data stored as it came, PNG transparency kept as a
// soft mask; a replaced picture changes on its page only, also inside forms; bad pictures,
// missing files and stale references are refused.
#include <gtest/gtest.h>

#include "engine_process.h"
#include "engine_suite.h"
#include "fixtures/input_fixtures.h"
#include "fixtures/page_fixtures.h"
#include "fixtures/pdf_builder.h"
#include "fixtures/raw_pdf.h"
#include "fixtures/readers.h"
#include "pdfcore/context.h"
#include "pdfcore/error.h"
#include "test_support.h"

using enginetest::json;
using fixtures::RawPdf;

namespace {

unsigned red(unsigned rgb) {
    return rgb >> 16;
}
unsigned green(unsigned rgb) {
    return (rgb >> 8) & 0xFF;
}

// A w x h PNG, opaque black on its left half and fully transparent on its right half.
void writeHalfTransparentPng(const std::string& path, int w, int h) {
    fz_context* ctx = pdfcore::ctx();
    pdfcore::call(ctx, [&] {
        fz_pixmap* pix = fz_new_pixmap(ctx, fz_device_rgb(ctx), w, h, nullptr, 1);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                unsigned char* p = pix->samples + (size_t)y * pix->stride + (size_t)x * 4;
                p[0] = p[1] = p[2] = 0;
                p[3] = x < w / 2 ? 255 : 0;
            }
        fz_try(ctx) fz_save_pixmap_as_png(ctx, pix, path.c_str());
        fz_always(ctx) fz_drop_pixmap(ctx, pix);
        fz_catch(ctx) fz_rethrow(ctx);
    });
}

struct ImagePlaceTest : enginetest::EngineSuite<ImagePlaceTest> {
    static constexpr const char* kTag = "image-place";
    static void writeFixtures() {
        fixtures::writeTextPdf(path("plain.pdf"), 1);
        RawPdf rotated;
        rotated.addPage("", "/Rotate 90");
        rotated.save(path("rotated.pdf"));
        jpeg = fixtures::writeJpeg(path("wide.jpg"), 400, 200);
        fixtures::writeJpeg(path("tall.jpg"), 100, 200);
        fixtures::writeJpegWithOrientation(path("turned.jpg"), 400, 200, 6);
        writeHalfTransparentPng(path("alpha.png"), 40, 20);
        fixtures::writeFile(path("notes.png"), "these are not pixels");

        // Two pages sharing a red 4 x 2 picture: page 0 draws it directly and through a form, page 1
        // directly. A blue picture is used on page 1 only.
        RawPdf shared;
        std::string redPixels, bluePixels;
        for (int i = 0; i < 8; ++i)
            redPixels += std::string("\xFF\x00\x00", 3), bluePixels += std::string("\x00\x00\xFF", 3);
        const std::string imageDict =
            "/Type /XObject /Subtype /Image /Width 4 /Height 2 /ColorSpace /DeviceRGB "
            "/BitsPerComponent 8";
        redXref = shared.addStream(redPixels, imageDict);
        blueXref = shared.addStream(bluePixels, imageDict);
        int form = shared.addStream("q 200 0 0 100 100 100 cm /Im Do Q",
                                    "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /XObject << /Im " +
                                        RawPdf::ref(redXref) + " >> >>");
        int c0 = shared.addStream("q 200 0 0 100 100 500 cm /Im1 Do Q /Fm1 Do");
        int p0 = shared.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + RawPdf::ref(c0) +
                            " /Resources << /XObject << /Im1 " + RawPdf::ref(redXref) + " /Fm1 " + RawPdf::ref(form) +
                            " >> >> >>");
        shared.adoptPage(p0);
        int c1 = shared.addStream("q 200 0 0 100 100 500 cm /Im1 Do Q q 100 0 0 50 100 300 cm /Im2 Do Q");
        int p1 = shared.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + RawPdf::ref(c1) +
                            " /Resources << /XObject << /Im1 " + RawPdf::ref(redXref) + " /Im2 " +
                            RawPdf::ref(blueXref) + " >> >> >>");
        shared.adoptPage(p1);
        shared.save(path("shared.pdf"));
    }
    static inline std::string jpeg;
    static inline int redXref = 0, blueXref = 0;

    json placed(const wire::Command& cmd, json args, const std::string& src, const std::string& name,
                std::string* dst = nullptr) {
        json result;
        std::string out = enginetest::editTo(*engine, cmd, args, src, path(name), &result);
        EXPECT_EQ(enginetest::exitStatus("qpdf --check " + fixtures::shellQuote(out)), 0);
        if (dst) *dst = out;
        return result;
    }
};

// The bounds of the non-white pixels of a raster (in pixels), as x0 y0 x1 y1.
std::array<int, 4> inkBounds(const fixtures::Raster& r) {
    std::array<int, 4> b{r.width, r.height, -1, -1};
    for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x)
            if (r.at(x, y) < 250) b = {std::min(b[0], x), std::min(b[1], y), std::max(b[2], x), std::max(b[3], y)};
    return b;
}

TEST_F(ImagePlaceTest, JpegIsContainedCentredAndStoredAsItCame) {
    std::string dst;
    json result =
        placed(wire::cmd::imagesInsert, {{"page", 0}, {"rect", {100, 300, 300, 450}}, {"file", path("wide.jpg")}},
               path("plain.pdf"), "jpeg.pdf", &dst);
    int xref = result["xref"];
    std::string raw = fixtures::runCommand("qpdf --show-object=" + std::to_string(xref) + " --raw-stream-data " +
                                           fixtures::shellQuote(dst));
    EXPECT_TRUE(raw == jpeg) << raw.size() << " bytes stored for a " << jpeg.size() << "-byte JPEG";
    json dict = fixtures::qpdfObject(fixtures::qpdfJson(dst), xref);
    EXPECT_EQ(dict["/Filter"], "/DCTDecode");
    // 400 x 200 into 200 x 150: 200 x 100, centred vertically (y 325...425). The page's own text
    // is above y 680, so every ink below is the picture.
    fixtures::Raster r = fixtures::renderPage(dst, 0, 72);
    fixtures::Raster below = r;
    below.gray.assign(r.gray.begin() + (long)r.width * 200, r.gray.end());
    below.height -= 200;
    auto b = inkBounds(below);
    EXPECT_NEAR(b[0], 100, 1);
    EXPECT_NEAR(b[2], 299, 1);
    EXPECT_NEAR(b[1] + 200, 792 - 425, 1);
    EXPECT_NEAR(b[3] + 200, 792 - 325 - 1, 1);
    EXPECT_NE(fixtures::pageTexts(dst).at(0).find("Page 1"), std::string::npos);
}

TEST_F(ImagePlaceTest, UprightOnRotatedPagesAndInItsOwnOrientation) {
    // Rotated page: 792 x 612 on screen, page point (x, y) at (y, x). The rect [100 100 300 500]
    // shows as 400 wide and 200 high: the 2:1 picture fills it, its red rising to the right and its
    // green downwards, as the picture is meant to be seen.
    std::string dst;
    placed(wire::cmd::imagesInsert, {{"page", 0}, {"rect", {100, 100, 300, 500}}, {"file", path("wide.jpg")}},
           path("rotated.pdf"), "rotated-out.pdf", &dst);
    fixtures::ColorRaster c = fixtures::renderPageColor(dst, 0, 72, 612);
    auto shown = [&](int sx, int sy) { return c.pointColor(float(sx), float(612 - sy)); };
    EXPECT_LT(red(shown(110, 200)) + 100, red(shown(490, 200)));
    EXPECT_LT(green(shown(300, 110)) + 100, green(shown(300, 290)));
    EXPECT_EQ(shown(300, 90), 0xFFFFFFu);

    // EXIF orientation 6: the stored 400 x 200 picture is seen turned to 200 x 400; in a square
    // it takes the middle half of the width, its stored first row on the right.
    placed(wire::cmd::imagesInsert, {{"page", 0}, {"rect", {100, 100, 300, 300}}, {"file", path("turned.jpg")}},
           path("plain.pdf"), "turned-out.pdf", &dst);
    c = fixtures::renderPageColor(dst, 0, 72);
    EXPECT_EQ(c.pointColor(140, 200), 0xFFFFFFu);
    EXPECT_EQ(c.pointColor(260, 200), 0xFFFFFFu);
    EXPECT_LT(red(c.pointColor(200, 295)) + 100, red(c.pointColor(200, 105)));
    EXPECT_GT(green(c.pointColor(155, 200)), green(c.pointColor(245, 200)) + 100);
}

TEST_F(ImagePlaceTest, PngTransparencyBecomesASoftMask) {
    std::string dst;
    json result =
        placed(wire::cmd::imagesInsert, {{"page", 0}, {"rect", {100, 100, 300, 200}}, {"file", path("alpha.png")}},
               path("plain.pdf"), "alpha-out.pdf", &dst);
    json q = fixtures::qpdfJson(dst);
    json dict = fixtures::qpdfObject(q, result["xref"]);
    EXPECT_EQ(dict["/Filter"], "/FlateDecode");
    ASSERT_TRUE(dict.contains("/SMask")) << dict.dump();
    std::string list = fixtures::runCommand("pdfimages -list " + fixtures::shellQuote(dst));
    EXPECT_NE(list.find("smask"), std::string::npos) << list;
    fixtures::Raster r = fixtures::renderPage(dst, 0, 72);
    EXPECT_LT(r.at(150, 792 - 150), 30);
    EXPECT_EQ(r.at(250, 792 - 150), 255);
}

TEST_F(ImagePlaceTest, ReplaceChangesThisPageOnlyAlsoInsideForms) {
    std::string src = path("shared.pdf"), dst;
    json result = placed(wire::cmd::imagesReplace, {{"page", 0}, {"xref", redXref}, {"file", path("wide.jpg")}}, src,
                         "replaced.pdf", &dst);
    fixtures::ColorRaster page0 = fixtures::renderPageColor(dst, 0, 72);
    for (fz_point p : {fz_make_point(200, 550), fz_make_point(200, 150), fz_make_point(105, 505)})
        EXPECT_NE(page0.pointColor(p.x, p.y), 0xFF0000u) << p.x << "," << p.y;
    // The frame is kept: the picture's corners are where the old one's were.
    EXPECT_LT(red(page0.pointColor(103, 597)), 30);
    EXPECT_GT(red(page0.pointColor(297, 597)), 220);
    EXPECT_EQ(page0.pointColor(200, 605), 0xFFFFFFu);
    fixtures::ColorRaster page1 = fixtures::renderPageColor(dst, 1, 72);
    EXPECT_EQ(page1.pointColor(200, 550), 0xFF0000u);
    EXPECT_EQ(page1.pointColor(150, 325), 0x0000FFu);

    // The old picture is still in the file for page 1; the new one is stored as it came.
    std::string raw = fixtures::runCommand("qpdf --show-object=" + std::to_string(result["xref"].get<int>()) +
                                           " --raw-stream-data " + fixtures::shellQuote(dst));
    EXPECT_TRUE(raw == jpeg);
    EXPECT_NE(fixtures::runCommand("pdfimages -list " + fixtures::shellQuote(dst)).find("jpeg"), std::string::npos);
}

TEST_F(ImagePlaceTest, AReplacementOfAnotherShapeKeepsItsProportions) {
    std::string dst;
    placed(wire::cmd::imagesReplace, {{"page", 1}, {"xref", redXref}, {"file", path("tall.jpg")}}, path("shared.pdf"),
           "tall-replaced.pdf", &dst);
    // The 1:2 picture inside the 200 x 100 frame at (100, 500): 50 x 100, centred.
    fixtures::ColorRaster c = fixtures::renderPageColor(dst, 1, 72);
    EXPECT_EQ(c.pointColor(120, 550), 0xFFFFFFu);
    EXPECT_EQ(c.pointColor(280, 550), 0xFFFFFFu);
    EXPECT_NE(c.pointColor(200, 550), 0xFFFFFFu);
    EXPECT_NE(c.pointColor(200, 550), 0xFF0000u);
    EXPECT_EQ(c.pointColor(150, 325), 0x0000FFu);
}

// Regression: a replacement of another shape used to be wrapped in a form of its own, so the page
// listed a form where the picture had been and the editor offered grouping instead of picture
// commands. The replaced picture stays an image object, in its old frame, and nothing else moves.
TEST_F(ImagePlaceTest, AReplacedPictureIsStillAnImageObjectInItsFrame) {
    struct Case {
        const char* file;
        std::array<float, 4> bbox;  // where the new picture shows on page 1
    };
    const Case cases[] = {
        {"wide.jpg", {100, 500, 300, 600}},  // same shape as the 4 x 2 picture: its whole frame
        {"tall.jpg", {175, 500, 225, 600}},  // 1:2 in the 200 x 100 frame: 50 x 100, centred
        {"turned.jpg", {175, 500, 225, 600}},
    };
    std::string src = path("shared.pdf");
    auto listed = [&](const std::string& file) {
        return engine->call(wire::cmd::objectsList, {{"src", file}, {"page", 1}})["result"]["objects"];
    };
    json before = listed(src);
    ASSERT_EQ(before.size(), 2u) << before.dump();
    fixtures::ColorRaster old = fixtures::renderPageColor(src, 1, 72);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::string dst;
        json result = placed(wire::cmd::imagesReplace, {{"page", 1}, {"xref", redXref}, {"file", path(c.file)}}, src,
                             std::string("kind-") + c.file + ".pdf", &dst);
        json after = listed(dst);
        ASSERT_EQ(after.size(), 2u) << after.dump();
        EXPECT_EQ(after[0]["kind"], "image");
        EXPECT_EQ(after[0]["xref"], result["xref"]);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(after[0]["bbox"][i].get<float>(), c.bbox[size_t(i)], 0.5) << i;
        // The blue picture is untouched, record and pixels alike; its id may start at another
        // operator now, but its operators are the same.
        json blue = after[1], was = before[1];
        std::string id = blue["id"], wasId = was["id"];
        EXPECT_EQ(id.substr(id.find(':')), wasId.substr(wasId.find(':')));
        blue.erase("id"), was.erase("id");
        EXPECT_EQ(blue, was);
        fixtures::ColorRaster now = fixtures::renderPageColor(dst, 1, 72);
        ASSERT_EQ(now.rgb.size(), old.rgb.size());
        for (int y = 0; y < 792; y += 4)
            for (int x = 0; x < 612; x += 4) {
                bool inFrame = x >= 98 && x <= 302 && y >= 498 && y <= 602;
                if (!inFrame && now.pointColor(float(x), float(y)) != old.pointColor(float(x), float(y)))
                    ADD_FAILURE() << "pixel at " << x << "," << y << " changed";
            }
    }

    // Inside a form (page 0 draws the picture through one at 100,100 200 x 100): the form stays a
    // form, and the picture in it is fitted the same way.
    std::string dst;
    placed(wire::cmd::imagesReplace, {{"page", 0}, {"xref", redXref}, {"file", path("tall.jpg")}}, src, "kind-form.pdf",
           &dst);
    json page0 = engine->call(wire::cmd::objectsList, {{"src", dst}, {"page", 0}})["result"]["objects"];
    ASSERT_EQ(page0.size(), 2u) << page0.dump();
    EXPECT_EQ(page0[0]["kind"], "image");
    EXPECT_EQ(page0[1]["kind"], "form");
    fixtures::ColorRaster c = fixtures::renderPageColor(dst, 0, 72);
    EXPECT_EQ(c.pointColor(120, 150), 0xFFFFFFu);
    EXPECT_EQ(c.pointColor(280, 150), 0xFFFFFFu);
    EXPECT_NE(c.pointColor(200, 150), 0xFFFFFFu);
    EXPECT_NE(c.pointColor(200, 150), 0xFF0000u);
}

TEST_F(ImagePlaceTest, BadRequestsAreRefusedBeforeWriting) {
    struct Bad {
        const wire::Command& cmd;
        json args;
        const char* code;
        const char* named;  // the argument the message names, "" when none
    };
    std::string shared = path("shared.pdf");
    const Bad bad[] = {
        {wire::cmd::imagesInsert,
         {{"page", 0}, {"rect", {100, 100, 100, 200}}, {"file", path("wide.jpg")}},
         "bad_request",
         "rect"},
        {wire::cmd::imagesInsert,
         {{"page", 0}, {"rect", {300, 300, 100, 100}}, {"file", path("wide.jpg")}},
         "bad_request",
         "rect"},
        {wire::cmd::imagesInsert,
         {{"page", 0}, {"rect", {100, 100, 200, 1e308}}, {"file", path("wide.jpg")}},
         "bad_request",
         "rect"},
        {wire::cmd::imagesInsert,
         {{"page", 0}, {"rect", {100, 100, 200, 200}}, {"file", path("notes.png")}},
         "bad_request",
         "file"},
        {wire::cmd::imagesInsert,
         {{"page", 0}, {"rect", {100, 100, 200, 200}}, {"file", path("missing.jpg")}},
         "io",
         ""},
        {wire::cmd::imagesInsert,
         {{"page", 5}, {"rect", {100, 100, 200, 200}}, {"file", path("wide.jpg")}},
         "page",
         ""},
        {wire::cmd::imagesReplace, {{"page", 0}, {"xref", 0}, {"file", path("wide.jpg")}}, "unsupported", ""},
        {wire::cmd::imagesReplace, {{"page", 0}, {"xref", 99999}, {"file", path("wide.jpg")}}, "not_found", ""},
        {wire::cmd::imagesReplace, {{"page", 0}, {"xref", 1}, {"file", path("wide.jpg")}}, "not_found", ""},
        {wire::cmd::imagesReplace, {{"page", 0}, {"xref", blueXref}, {"file", path("wide.jpg")}}, "not_found", ""},
        {wire::cmd::imagesReplace,
         {{"page", 0}, {"xref", redXref}, {"file", path("notes.png")}},
         "bad_request",
         "file"},
        {wire::cmd::imagesReplace, {{"page", 0}, {"xref", "7"}, {"file", path("wide.jpg")}}, "bad_request", "xref"},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(std::string(b.cmd.name) + " " + b.args.dump());
        json args = b.args;
        args["src"] = b.cmd == wire::cmd::imagesReplace ? shared : path("plain.pdf");
        args["dst"] = path("bad.pdf");
        json reply = engine->call(b.cmd, args);
        EXPECT_EQ(reply["ok"], false);
        EXPECT_EQ(reply["code"], b.code) << reply.dump();
        if (*b.named) {
            EXPECT_NE(reply["error"].get<std::string>().find("\xE2\x80\x9C" + std::string(b.named) + "\xE2\x80\x9D"),
                      std::string::npos)
                << reply.dump();
        }
        EXPECT_FALSE(fixtures::fileExists(path("bad.pdf")));
    }
}

}  // namespace
