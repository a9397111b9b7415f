// What a rewrite of page content carries with the object it edits, and what it copies as written:
// a paragraph moved partly off the page comes back whole, a picture moves with the clip that is its
// own (LibreOffice's frame, a crop), and inline images it does not edit keep their bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "engine_process.h"
#include "engine_suite.h"
#include "fixtures/content_fixtures.h"
#include "fixtures/optimize_fixtures.h"
#include "fixtures/pdf_builder.h"
#include "fixtures/pdf_words.h"
#include "fixtures/producer_fixtures.h"
#include "fixtures/readers.h"
#include "test_support.h"

using enginetest::json;
using fixtures::pdfWords;
using fixtures::Word;
using fixtures::XObjectSpec;

namespace {

using Box = std::array<float, 4>;  // x0 y0 x1 y1, PDF space

struct RewriteCarryTest : enginetest::EngineSuite<RewriteCarryTest> {
    static constexpr const char* kTag = "carry";
    // Numbers the files that edit() writes. GoogleTest builds a new fixture object for each test,
    // so the count starts again at 0 in each one.
    int step = 0;

    json ok(const wire::Command& cmd, json args) { return enginetest::okResult(*engine, cmd, std::move(args)); }
    // Runs one editing command on file and returns the path of the result. The number goes up
    // before it is used, so the first edit of a test writes v1.pdf and the next v2.pdf. The source
    // stays as it was, which lets a test compare before and after or start several edits from the
    // same file.
    std::string edit(const std::string& file, const wire::Command& cmd, json args) {
        return enginetest::editTo(*engine, cmd, std::move(args), file, dir + "/v" + std::to_string(++step) + ".pdf");
    }
    json objects(const std::string& file) {
        return ok(wire::cmd::objectsList, {{"src", file}, {"page", 0}})["objects"];
    }
    // Returns the first paragraph of page 0 whose text contains part. When there is none it
    // records a failure and returns a JSON null, because ADD_FAILURE does not stop the test;
    // callers therefore assert is_object() before they read any field.
    json paragraphWith(const std::string& file, const std::string& part) {
        json list = ok(wire::cmd::textParagraphs, {{"src", file}, {"page", 0}})["paragraphs"];
        for (const json& p : list)
            if (p["text"].get<std::string>().find(part) != std::string::npos) return p;
        ADD_FAILURE() << "no paragraph with \"" << part << "\" in " << list.dump();
        return nullptr;
    }
};

bool toolFound(const std::string& tool) {
    return enginetest::exitStatus("command -v " + tool) == 0;
}

// Compares two packed colours channel by channel over the low 24 bits; a higher byte, such as
// alpha, is ignored. Each channel may differ by up to tol inclusive: 0xFF0000 and 0xE70000 (24
// apart) match, while 0xFF0000 and 0xE60000 (25 apart) do not.
bool near(unsigned a, unsigned b, int tol = 24) {
    for (int s = 0; s < 24; s += 8)
        if (std::abs(int((a >> s) & 255) - int((b >> s) & 255)) > tol) return false;
    return true;
}

// Points (a 72 dpi raster: one pixel a point) inside box of a that differ from the same point of b
// moved by (dx, dy); edges (2 pt) left out for anti-aliasing.
int shiftedDiff(const fixtures::ColorRaster& a, const fixtures::ColorRaster& b, Box box, float dx, float dy) {
    int n = 0;
    for (float y = box[1] + 2; y < box[3] - 2; y += 1)
        for (float x = box[0] + 2; x < box[2] - 2; x += 1)
            if (!near(a.pointColor(x + 0.5f, y + 0.5f), b.pointColor(x + dx + 0.5f, y + dy + 0.5f))) ++n;
    return n;
}

// Points of the page that differ between a and b outside every box (widened by 2 pt).
int diffOutside(const fixtures::ColorRaster& a, const fixtures::ColorRaster& b, const std::vector<Box>& boxes,
                float width, float height) {
    int n = 0;
    for (float y = 0; y < height; y += 1)
        for (float x = 0; x < width; x += 1) {
            bool inside = false;
            // The one-point square at (x, y) counts as inside when it touches the widened box. For
            // a box from 100 to 300 that leaves out x 97 to 302. Callers pass both the old and the
            // new place of an object, so a result of 0 means the edit changed nothing else on the
            // page.
            for (const Box& bx : boxes)
                inside |= x + 1 >= bx[0] - 2 && x <= bx[2] + 2 && y + 1 >= bx[1] - 2 && y <= bx[3] + 2;
            if (!inside && !near(a.pointColor(x + 0.5f, y + 0.5f), b.pointColor(x + 0.5f, y + 0.5f))) ++n;
        }
    return n;
}

Box boxOf(const json& bbox) {
    return {bbox[0].get<float>(), bbox[1].get<float>(), bbox[2].get<float>(), bbox[3].get<float>()};
}
Box moved(Box b, float dx, float dy) {
    return {b[0] + dx, b[1] + dy, b[2] + dx, b[3] + dy};
}

// Gives a JSON null when no object has that kind, so the caller has to check the result before
// using it.
json firstOfKind(const json& objs, const std::string& kind) {
    for (const json& o : objs)
        if (o["kind"] == kind) return o;
    return nullptr;
}

// Encoders for fixture data, from MuPDF.
struct Mu {
    // A context of its own for each encoder call, dropped with the object. It has to outlive every
    // MuPDF call made with it, which is why the helpers declare it first.
    fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    ~Mu() { fz_drop_context(ctx); }
};

std::string deflated(const std::string& raw) {
    Mu mu;
    // The bound is the largest size the compressed data can take, so the output is allocated once
    // at that size. fz_deflate then puts the real length in len, and the string is cut to it. An
    // error sets len to 0 and gives an empty string.
    size_t len = fz_deflate_bound(mu.ctx, raw.size());
    std::string out(len, '\0');
    fz_try(mu.ctx) fz_deflate(mu.ctx, (unsigned char*)out.data(), &len, (const unsigned char*)raw.data(), raw.size(),
                              FZ_DEFLATE_DEFAULT);
    fz_catch(mu.ctx) len = 0;
    out.resize(len);
    return out;
}

// A w x h RGB PNG of rgb (three bytes a pixel, rows top down).
std::string pngOf(int w, int h, const std::string& rgb) {
    Mu mu;
    std::string out;
    fz_pixmap* pix = nullptr;
    fz_buffer* buf = nullptr;
    fz_try(mu.ctx) {
        pix = fz_new_pixmap(mu.ctx, fz_device_rgb(mu.ctx), w, h, nullptr, 0);
        // Rows are copied one at a time because the pixmap's stride is its own measure of a row
        // and need not equal 3 * w. The caller must supply at least 3 * w * h bytes.
        for (int y = 0; y < h; ++y)
            std::copy(rgb.begin() + 3 * w * y, rgb.begin() + 3 * w * (y + 1), pix->samples + y * pix->stride);
        buf = fz_new_buffer_from_pixmap_as_png(mu.ctx, pix, fz_default_color_params);
        unsigned char* data = nullptr;
        size_t len = fz_buffer_storage(mu.ctx, buf, &data);
        out.assign((const char*)data, len);
    }
    fz_always(mu.ctx) {
        fz_drop_buffer(mu.ctx, buf);
        fz_drop_pixmap(mu.ctx, pix);
    }
    // An encoding error shows up as an empty string; the test that embeds the picture asserts on
    // that.
    fz_catch(mu.ctx) out.clear();
    return out;
}

std::string base64(const std::string& bytes) {
    static const char* d = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Each group of three bytes becomes four digits of six bits. A short last group is filled with
    // zero bits, and its n bytes give n + 1 digits followed by "=". The single byte "M" (0x4D)
    // makes v 0x4D0000, whose digits are 19 and 16, so the result is "TQ==".
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t v = 0;
        size_t n = std::min<size_t>(3, bytes.size() - i);
        for (size_t k = 0; k < 3; ++k) v = v << 8 | (k < n ? (unsigned char)bytes[i + k] : 0);
        for (size_t k = 0; k < 4; ++k) out += k <= n ? d[(v >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

// Cuts a record from the object list down to the id, kind and box by which the editing commands
// are told which object to change. The reference belongs to the file that was listed, so after an
// edit the tests list the new file again before they refer to an object in it.
json refOf(const json& record) {
    return {{"id", record["id"]}, {"kind", record["kind"]}, {"bbox", record["bbox"]}};
}

// ---- A paragraph pushed past the page's edge and back ----

struct OffPageCase {
    const char* name;
    std::optional<fz_rect> crop;
    std::string content;
    const char* part;  // a word of the paragraph that stays visible
    float dx, dy;      // the move out; the move back is its opposite
};

TEST_F(RewriteCarryTest, AParagraphMovedPastThePageEdgeAndBackIsRestoredExactly) {
    // Starts at x 300, so a move of 180 or 200 to the right takes the end of the long first line
    // out of view while the start of the shorter second line can still be seen.
    const std::string para =
        "BT /F1 12 Tf 300 700 Td 14 TL (Words that run on along the first line of it) Tj T* (and a second line "
        "here) Tj T* (third line) Tj ET\n";
    // With a leading of 14 the baselines are at 770, 756 and 742. Moved up by 30 they are at 800,
    // 786 and 772, so the first line leaves the page and the third is the one to look for.
    const std::string top =
        "BT /F1 12 Tf 150 770 Td 14 TL (Heading words up at the top) Tj T* (and a second line here) Tj T* (the "
        "third line) Tj ET\n";
    // Text that must not change. The slug shares the baseline at 700 with the first line of para
    // but lies left of the page, so it would show in the word or text comparison if it were joined
    // to the paragraph or brought into view.
    const std::string others =
        "BT /F2 12 Tf 72 400 Td (Another paragraph stays put) Tj ET\n"
        "BT /F1 10 Tf -300 700 Td (Hidden slug left of the page) Tj ET\n";
    const OffPageCase cases[] = {
        {"past the right edge", std::nullopt, para + others, "second", 200, 0},
        {"past a crop box's right edge", fz_rect{40, 40, 560, 740}, para + others, "second", 180, 0},
        {"past the top edge", std::nullopt, top + others, "third", 0, 30},
        {"past the right and top edges", std::nullopt, top + others, "third", 300, 30},
    };
    for (const OffPageCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Two edits follow in each case, so step is 0, 2, 4 and 6 here and each source gets its
        // own name.
        std::string src = path(std::string("offpage-") + std::to_string(step) + ".pdf");
        {
            fixtures::PdfBuilder b;
            fixtures::PageSpec spec;
            spec.cropBox = c.crop;
            spec.content = c.content;
            b.addPage(spec);
            b.save(src);
        }
        std::vector<Word> before = pdfWords(src);
        json p0 = paragraphWith(src, c.part);
        ASSERT_TRUE(p0.is_object());
        std::string out = edit(src, wire::cmd::textMoveArea,
                               {{"page", 0}, {"rect", p0["bbox"]}, {"matrix", {1, 0, 0, 1, c.dx, c.dy}}});
        // Part of the paragraph is out of sight now.
        EXPECT_LT(pdfWords(out).size(), before.size());
        json p1 = paragraphWith(out, c.part);
        ASSERT_TRUE(p1.is_object());
        // The rectangle is the box listed for the moved file, not the first box shifted by hand.
        // The word comparison below then tells whether the words out of sight travelled back with
        // the visible ones.
        std::string back = edit(out, wire::cmd::textMoveArea,
                                {{"page", 0}, {"rect", p1["bbox"]}, {"matrix", {1, 0, 0, 1, -c.dx, -c.dy}}});
        std::vector<Word> after = pdfWords(back);
        // Must hold before the loop, which uses one index for both lists. Each word then has to
        // match in text and order and lie within half a point of its old place.
        ASSERT_EQ(after.size(), before.size());
        for (size_t i = 0; i < before.size(); ++i) {
            EXPECT_EQ(after[i].text, before[i].text);
            EXPECT_NEAR(after[i].x0, before[i].x0, 0.5) << before[i].text;
            EXPECT_NEAR(after[i].y0, before[i].y0, 0.5) << before[i].text;
            EXPECT_NEAR(after[i].x1, before[i].x1, 0.5) << before[i].text;
            EXPECT_NEAR(after[i].y1, before[i].y1, 0.5) << before[i].text;
        }
        // The paragraph came back as one, with every word.
        json p2 = paragraphWith(back, c.part);
        ASSERT_TRUE(p2.is_object());
        EXPECT_EQ(p2["text"], p0["text"]);
    }
}

// ---- A picture and its own clip ----

// A LibreOffice-like page: text in a page-wide clip, a picture in its frame's clip with its own
// matrix inside, and two pictures that share one clip.
const char* kFramedPage =
    "0.1 w\n"
    "q 0 0 612 792 re W* n q 0 0 0 rg BT /F1 12 Tf 56.8 760 Td (A heading above the picture) Tj ET Q Q\n"
    "q 100 500 200 150 re W* n q 200 0 0 150 100 500 cm /Im1 Do Q Q\n"
    "q 50 100 300 120 re W n q 100 0 0 80 60 110 cm /Im1 Do Q q 100 0 0 80 230 110 cm /Im1 Do Q Q\n";

TEST_F(RewriteCarryTest, APictureMovesAndResizesWithItsOwnClipAndKeepsAClipItShares) {
    std::string src = path("framed.pdf");
    // The XObject is an 8 x 6 pixel image that the page draws three times. With the heading this
    // gives four objects in drawing order: the text, the framed picture, and the two pictures in
    // the shared clip.
    fixtures::writeContentPdf(src, {{{"Im1", XObjectSpec::Image, 8, 6, "", {}}}, {kFramedPage}});
    json objs = objects(src);
    ASSERT_EQ(objs.size(), 4u) << objs.dump();
    json pic = objs[1];
    ASSERT_EQ(pic["kind"], "image");
    // The matrix 200 0 0 150 100 500 maps the unit square to x 100 to 300 and y 500 to 650, the
    // same rectangle as the frame's clip. A picture moved without that clip would therefore be cut
    // or vanish.
    Box old = boxOf(pic["bbox"]);
    EXPECT_NEAR(old[0], 100, 0.01);
    EXPECT_NEAR(old[3], 650, 0.01);
    fixtures::ColorRaster r0 = fixtures::renderPageColor(src, 0, 72);

    // Moved: the whole picture at its new place, nothing else changed.
    std::string out = edit(src, wire::cmd::objectsTransform,
                           {{"page", 0}, {"objects", {refOf(pic)}}, {"matrix", {1, 0, 0, 1, 250, -120}}});
    fixtures::ColorRaster r1 = fixtures::renderPageColor(out, 0, 72);
    EXPECT_EQ(shiftedDiff(r0, r1, old, 250, -120), 0);
    EXPECT_EQ(diffOutside(r0, r1, {old, moved(old, 250, -120)}, 612, 792), 0);
    json after = objects(out);
    ASSERT_EQ(after.size(), 4u);
    // Even indices are x values and odd ones y values, so the expected box is 350, 380, 550, 530.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(after[1]["bbox"][i].get<double>(), old[i] + (i % 2 ? -120 : 250), 0.01);

    // Halved towards the origin, far out of its old frame: drawn whole, no white left in it.
    std::string small = edit(src, wire::cmd::objectsTransform,
                             {{"page", 0}, {"objects", {refOf(pic)}}, {"matrix", {0.5, 0, 0, 0.5, 0, 0}}});
    fixtures::ColorRaster r2 = fixtures::renderPageColor(small, 0, 72);
    int white = 0;
    // Halving gives x 50 to 150 and y 250 to 325. The scan stays about two points inside for
    // anti-aliasing. Any near-white point counts as missing picture, which works because the
    // fixture's image has no near-white pixels of its own.
    for (float y = 252; y < 323; ++y)
        for (float x = 52; x < 148; ++x) white += near(r2.pointColor(x + 0.5f, y + 0.5f), 0xFFFFFF) ? 1 : 0;
    EXPECT_EQ(white, 0);
    EXPECT_EQ(diffOutside(r0, r2, {old, {50, 250, 150, 325}}, 612, 792), 0);

    // One of two pictures sharing a clip moves alone: the other, and the clip it draws in, stay.
    json shared = objs[2];
    std::string apart = edit(src, wire::cmd::objectsTransform,
                             {{"page", 0}, {"objects", {refOf(shared)}}, {"matrix", {1, 0, 0, 1, 0, 30}}});
    fixtures::ColorRaster r3 = fixtures::renderPageColor(apart, 0, 72);
    Box second = boxOf(objs[3]["bbox"]);
    // A shift of zero compares the second picture with itself in place, so this fails if the edit
    // moved, hid or recut it.
    EXPECT_EQ(shiftedDiff(r0, r3, second, 0, 0), 0);
    Box first = boxOf(shared["bbox"]);
    EXPECT_EQ(diffOutside(r0, r3, {first, moved(first, 0, 30)}, 612, 792), 0);
    // Still clipped at the shared clip's top (y 220): the top of the moved picture is cut there.
    EXPECT_TRUE(near(r3.pointColor(100, 225), 0xFFFFFF));
    EXPECT_FALSE(near(r3.pointColor(100, 215), 0xFFFFFF));
}

// Crops first, then moves the result, so the clip that travels is one the engine wrote itself and
// not one from the source file.
TEST_F(RewriteCarryTest, ACroppedPictureMovesWithItsCrop) {
    std::string src = path("tocrop.pdf");
    fixtures::writeContentPdf(src, {{{"Im1", XObjectSpec::Image, 8, 6, "", {}}}, {kFramedPage}});
    json pic = objects(src)[1];
    std::string cropped =
        edit(src, wire::cmd::objectsCrop, {{"page", 0}, {"objects", {refOf(pic)}}, {"rect", {150, 550, 250, 600}}});
    json objs = objects(cropped);
    ASSERT_EQ(objs.size(), 4u);
    // The listed box is now that of the visible part, 150 550 250 600, and no longer the full 100
    // 500 300 650. The crop adds no object and removes none, so the picture is still at index 1.
    Box crop = boxOf(objs[1]["bbox"]);
    EXPECT_NEAR(crop[0], 150, 0.01);
    EXPECT_NEAR(crop[1], 550, 0.01);
    fixtures::ColorRaster r0 = fixtures::renderPageColor(cropped, 0, 72);
    std::string out = edit(cropped, wire::cmd::objectsTransform,
                           {{"page", 0}, {"objects", {refOf(objs[1])}}, {"matrix", {1, 0, 0, 1, 200, -300}}});
    fixtures::ColorRaster r1 = fixtures::renderPageColor(out, 0, 72);
    EXPECT_EQ(shiftedDiff(r0, r1, crop, 200, -300), 0);
    // The crop moved too: nothing of the rest of the picture shows around the moved part.
    EXPECT_EQ(diffOutside(r0, r1, {crop, moved(crop, 200, -300)}, 612, 792), 0);
    json after = objects(out);
    ASSERT_EQ(after.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(after[1]["bbox"][i].get<double>(), crop[i] + (i % 2 ? -300 : 200), 0.01);
}

// LibreOffice Writer's own PDF of a document with a picture: the moved picture shows whole at its
// new place.
TEST_F(RewriteCarryTest, ALibreOfficePictureMovesWhole) {
    if (!toolFound("soffice")) GTEST_SKIP() << "LibreOffice is not installed";
    // A 40 x 30 RGB gradient as a PNG, embedded in a flat ODF text document.
    std::string rgb;
    // Red grows along x and green along y, so each place in the picture has its own colour and a
    // shifted, cut or flipped picture fails the comparison. The bytes are 3 a pixel with the top
    // row first, as pngOf expects.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) rgb += {char(x * 255 / 40), char(y * 255 / 30), char(128)};
    std::string b64 = base64(pngOf(40, 30, rgb));
    // An encoding failure arrives here as an empty string, since base64 of nothing is nothing.
    ASSERT_FALSE(b64.empty());
    fixtures::writeFile(
        path("pic.fodt"),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<office:document xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
        "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
        "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\" office:version=\"1.2\" "
        "office:mimetype=\"application/vnd.oasis.opendocument.text\"><office:body><office:text>"
        "<text:p>A paragraph before the picture with some words.</text:p>"
        "<text:p><draw:frame draw:name=\"pic\" text:anchor-type=\"as-char\" svg:width=\"8cm\" svg:height=\"6cm\">"
        "<draw:image><office:binary-data>" +
            b64 +
            "</office:binary-data></draw:image></draw:frame></text:p>"
            "<text:p>A paragraph after the picture.</text:p></office:text></office:body></office:document>");
    // Once soffice has been found, a failed conversion is a test failure and no longer a reason to
    // skip.
    ASSERT_TRUE(fixtures::convertWithLibreOffice(dir, {"pic.fodt"})) << "LibreOffice wrote no PDF";
    std::string src = path("pic.pdf");
    // The page is A4 and not the 612 x 792 of the other tests, so its height goes to both renders
    // and its size bounds the scan for differences.
    const float width = 595.3f, height = 841.89f;
    json pic = firstOfKind(objects(src), "image");
    ASSERT_TRUE(pic.is_object());
    Box old = boxOf(pic["bbox"]);
    // 8 cm are about 227 points, so a width over 200 shows that the listed image is the framed
    // picture at its full size.
    EXPECT_GT(old[2] - old[0], 200);  // 8 cm
    fixtures::ColorRaster r0 = fixtures::renderPageColor(src, 0, 72, height);
    std::string out = edit(src, wire::cmd::objectsTransform,
                           {{"page", 0}, {"objects", {refOf(pic)}}, {"matrix", {1, 0, 0, 1, 200, -300}}});
    fixtures::ColorRaster r1 = fixtures::renderPageColor(out, 0, 72, height);
    // The box LibreOffice writes need not fall on whole points. Rounding the corners keeps the
    // samples of shiftedDiff in the middle of pixels, and the extra point on each side drops edge
    // pixels that are blended differently at the new place.
    Box whole = {std::round(old[0]) + 1, std::round(old[1]) + 1, std::round(old[2]) - 1, std::round(old[3]) - 1};
    EXPECT_EQ(shiftedDiff(r0, r1, whole, 200, -300), 0);
    EXPECT_EQ(diffOutside(r0, r1, {old, moved(old, 200, -300)}, width, height), 0);
    std::string text = enginetest::pdfText(out);
    EXPECT_NE(text.find("A paragraph after the picture."), std::string::npos);
}

// ---- Inline images copied as written ----

std::string ascii85(const std::string& bytes) {
    std::string out;
    // Four bytes form one number written as five base-85 digits, counted from "!". The bytes 20 60
    // A0 E0 make 543203552, whose digits 10, 34, 43, 75 and 2 give "+CLl#". A short last group is
    // filled with zero bytes and writes n + 1 digits.
    for (size_t i = 0; i < bytes.size(); i += 4) {
        size_t n = std::min<size_t>(4, bytes.size() - i);
        uint32_t v = 0;
        for (size_t k = 0; k < 4; ++k) v = v << 8 | (k < n ? (unsigned char)bytes[i + k] : 0);
        // The short form "z" stands for four zero bytes, so it is limited to a full group; a short
        // group of zeros has to be written digit by digit or its length would be lost.
        if (n == 4 && v == 0) {
            out += 'z';
            continue;
        }
        char c[5];
        // Digits come out lowest first, so the array is filled from the back. The comma matters:
        // the remainder is taken before v is divided.
        for (int k = 4; k >= 0; --k) c[k] = char('!' + v % 85), v /= 85;
        out.append(c, n + 1);
    }
    return out + "~>";
}

// Writes two digits a byte, high half first, and no end mark; the caller adds the ">" that ends
// ASCIIHex data.
std::string hex(const std::string& bytes) {
    static const char* d = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) out += {d[c >> 4], d[c & 15]};
    return out;
}

// One way of writing an inline image. The text in image is placed in the page unchanged and later
// searched for byte by byte, so it must hold everything from BI to EI, including binary data.
struct InlineCase {
    const char* name;
    std::string image;  // "BI" … "EI"
};

std::vector<InlineCase> inlineCases() {
    std::string grey4 = "\x20\x60\xA0\xE0";
    std::string rgb16;
    // Sixteen pixels of three bytes, the 48 bytes a 4 x 4 RGB image needs. The first byte is 0,
    // which is why characters are appended from a list and not from a C string.
    for (int i = 0; i < 16; ++i) rgb16 += {char(i * 16), char(255 - i * 16), char(128)};
    std::string jpeg = fixtures::jpegOfDrawing(8, 8, 3, 90);
    // Filters are named in the order a reader undoes them, so [/A85 /Fl] needs data that was
    // deflated first and then put into ASCII85. Two cases have a size that does not fit their
    // data: five bytes where 2000 x 2000 grey pixels would need 4,000,000, and eight bytes where 2
    // x 1 needs two. An end of data worked out from the declared size alone would be wrong for
    // both.
    return {
        {"ASCIIHex shorter than its declared 2000 x 2000",
         "BI /W 2000 /H 2000 /BPC 8 /CS /G /F /AHx ID\n00FF00FF80>\nEI"},
        {"ASCII85", "BI /W 4 /H 1 /BPC 8 /CS /G /F /A85 ID\n" + ascii85(grey4) + "\nEI"},
        {"ASCII85 over Flate", "BI /W 4 /H 4 /BPC 8 /CS /RGB /F [/A85 /Fl] ID\n" + ascii85(deflated(rgb16)) + "\nEI"},
        {"Flate", "BI /W 4 /H 4 /BPC 8 /CS /RGB /F /Fl ID " + deflated(rgb16) + "\nEI"},
        {"ASCIIHex over DCT", "BI /W 8 /H 8 /BPC 8 /CS /RGB /F [/AHx /DCT] ID\n" + hex(jpeg) + ">\nEI"},
        {"DCT", "BI /W 8 /H 8 /BPC 8 /CS /RGB /F /DCT ID " + jpeg + "\nEI"},
        {"raw", "BI /W 4 /H 1 /BPC 8 /CS /G ID " + grey4 + "\nEI"},
        {"raw with more data than declared", "BI /W 2 /H 1 /BPC 8 /CS /G ID " + grey4 + grey4 + "\nEI"},
        {"stencil with a decode array", "BI /W 8 /H 1 /BPC 1 /IM true /D [1 0] ID \x5A\nEI"},
    };
}

TEST_F(RewriteCarryTest, InlineImagesAreCopiedAsWrittenThroughARewriteOfAnotherObject) {
    std::vector<InlineCase> cases = inlineCases();
    std::string content =
        "q 0 0 1 rg 450 600 100 100 re f Q\n"
        "BT /F1 12 Tf 72 720 Td (Text before the pictures) Tj ET\n";
    // Each picture is scaled to 40 x 40 points inside its own q and Q, and they start 45 points
    // apart: at x 72, 117 and so on up to 432.
    for (size_t i = 0; i < cases.size(); ++i)
        content += "q 40 0 0 40 " + std::to_string(72 + 45 * i) + " 600 cm " + cases[i].image + " Q\n";
    content +=
        "BT /F1 12 Tf 72 500 Td (Text after the pictures) Tj ET\n"
        "q 1 0 0 rg 72 400 50 50 re f Q\n";
    std::string src = path("inline.pdf");
    fixtures::writeContentPdf(src, {{}, {content}});
    json listed = objects(src);
    // The four besides the pictures are the two lines of text and the two squares. The blue square
    // is drawn first, hence index 0. A picture whose end was misread would upset this count before
    // any edit is made.
    ASSERT_EQ(listed.size(), cases.size() + 4) << listed.dump();
    json square = listed[0];
    json para = paragraphWith(src, "before");
    ASSERT_TRUE(para.is_object());

    // One edit of something other than the pictures. The arguments leave out the source file,
    // which edit() is given separately.
    struct Edit {
        const char* name;
        const wire::Command& cmd;
        json args;
    };
    const Edit edits[] = {
        {"recolour the square",
         wire::cmd::objectsRecolor,
         {{"page", 0}, {"objects", {refOf(square)}}, {"fill", "#00FF00"}}},
        {"move the square",
         wire::cmd::objectsTransform,
         {{"page", 0}, {"objects", {refOf(square)}}, {"matrix", {1, 0, 0, 1, 0, -100}}}},
        {"move a line of text",
         wire::cmd::textMoveArea,
         {{"page", 0}, {"rect", para["bbox"]}, {"matrix", {1, 0, 0, 1, 0, -20}}}},
        {"retype a line of text", wire::cmd::textEdit, {{"page", 0}, {"para", para}, {"text", "Changed words"}}},
        {"replace a colour",
         wire::cmd::objectsReplaceColor,
         {{"find", "#0000FF"}, {"replace", "#00FF00"}, {"tolerance", 0}}},
    };
    for (const Edit& e : edits) {
        SCOPED_TRACE(e.name);
        std::string out = edit(src, e.cmd, e.args);
        std::string bytes = fixtures::pageContentBytes(out, 0);
        // The comparison is on the bytes of the page content and not on a rendering, so a picture
        // that was decoded and written again fails even if it looks the same.
        for (const InlineCase& c : cases) EXPECT_NE(bytes.find(c.image), std::string::npos) << c.name;
        // Readers still find everything drawn after the pictures.
        json objs = objects(out);
        EXPECT_EQ(objs.size(), listed.size()) << objs.dump();
        // Looks for the red square, which is the last thing in the content and which none of the
        // edits touches. This flag hides the outer square, the blue one being edited.
        bool square = false;
        for (const json& o : objs) square |= o["kind"] == "path" && o["fill"] == "#FF0000";
        EXPECT_TRUE(square) << objs.dump();
        EXPECT_NE(enginetest::pdfText(out).find("Text after the pictures"), std::string::npos);
    }
}

// An inline image MuPDF cannot load is skipped by its interpreter: a rewrite would lose it, so the
// edit is refused and nothing is written. One cut short by the end of the content, which no reader
// draws, is kept as written at the end.
TEST_F(RewriteCarryTest, AnInlineImageTheInterpreterSkipsIsKeptOrTheEditRefused) {
    // The data has the two bytes the size asks for; what cannot be resolved is the colour space, a
    // name the page does not define.
    const std::string unloadable = "BI /W 2 /H 1 /BPC 8 /CS /NoSuchSpace ID \x20\x60\nEI";
    // 4 x 4 RGB pixels need 48 bytes, but the content stops after "abc EI". The second case
    // therefore ends with the image itself, with no closing Q and nothing drawn after it.
    const std::string cutShort = "BI /W 4 /H 4 /CS /RGB /BPC 8 ID abc EI";
    struct Case {
        std::string content;
        std::string image;
        bool refused;
    } cases[] = {
        {"q 0 0 1 rg 450 600 100 100 re f Q\nq 40 0 0 40 72 600 cm " + unloadable +
             " Q\nBT /F1 12 Tf 72 500 Td (Text after the picture) Tj ET\n",
         unloadable, true},
        {"q 0 0 1 rg 450 600 100 100 re f Q\nq 40 0 0 40 72 600 cm " + cutShort, cutShort, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        std::string src = path("skipped" + std::to_string(n++) + ".pdf");
        fixtures::writeContentPdf(src, {{}, {c.content}});
        json square = objects(src)[0];
        // Named after its own source, so a file left by one case cannot be taken for the output of
        // the other.
        std::string dst = src + ".out.pdf";
        // Calls the engine directly because the reply itself is under test: one case expects an
        // error code and the other a success.
        json reply =
            engine->call(wire::cmd::objectsRecolor,
                         {{"src", src}, {"dst", dst}, {"page", 0}, {"objects", {refOf(square)}}, {"fill", "#00FF00"}});
        if (c.refused) {
            EXPECT_EQ(reply["code"], "damaged") << reply.dump();
            // A refusal must also leave no output behind, not even a partly written file.
            EXPECT_FALSE(fixtures::fileExists(dst));
        } else {
            EXPECT_EQ(reply["ok"], true) << reply.dump();
            EXPECT_NE(fixtures::pageContentBytes(dst, 0).find(c.image), std::string::npos);
        }
    }
}

}  // namespace
