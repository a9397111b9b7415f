// Text and picture exports: the files reported are the files written, with the right content.
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "engine_process.h"
#include "engine_suite.h"
#include "fixtures/input_fixtures.h"
#include "fixtures/page_fixtures.h"
#include "fixtures/text_fixtures.h"
#include "pdfcore/context.h"
#include "pdfcore/error.h"
#include "test_support.h"
#include "text/arabic_forms.h"

using enginetest::EngineProcess;
using enginetest::json;
using pdfcore::call;

namespace {

// The tests share one engine and one folder, so each picks file and folder names of its own.
struct ExportTest : enginetest::EngineSuite<ExportTest> {
    static constexpr const char* kTag = "export";
};

std::string pdfWithPages(const std::string& name, const std::vector<std::string>& contents) {
    fixtures::PdfBuilder b;
    for (const auto& c : contents) {
        fixtures::PageSpec spec;
        spec.content = c;
        b.addPage(spec);
    }
    b.save(name);
    return name;
}

// Starts s at x, y in points from the page's lower left corner. mode is the PDF text rendering
// mode, where 3 draws nothing. s goes into a literal string unescaped, so it must not hold
// backslashes or unbalanced parentheses.
std::string textAt(float x, float y, const std::string& s, int mode = 0) {
    return "BT /F1 12 Tf " + std::to_string(mode) + " Tr " + std::to_string(x) + " " + std::to_string(y) + " Td (" + s +
           ") Tj ET\n";
}

TEST_F(ExportTest, TextInReadingOrder) {
    struct Row {
        std::string name;
        std::vector<std::string> pages;
        std::string expected;
    };
    // A form feed stands between pages and a blank line between separate blocks, so an empty first
    // page leaves just its separator: "\fAfter\n". The rows drawn out of order check that position
    // on the page decides, not order in the stream.
    const Row rows[] = {
        {"pages and lines",
         {fixtures::textContent({"Alpha"}), fixtures::textContent({"Beta", "Gamma"})},
         "Alpha\n\fBeta\nGamma\n"},
        {"invisible text is text too",
         {textAt(72, 700, "Shown") + textAt(72, 600, "Hidden layer", 3)},
         "Shown\n\nHidden layer\n"},
        {"drawn bottom first", {textAt(72, 300, "Second") + textAt(72, 700, "First")}, "First\n\nSecond\n"},
        {"two columns drawn right first, under a title",
         {fixtures::textContent({"Right one", "Right two"}, 330, 600) +
          fixtures::textContent({"Left one", "Left two"}, 72, 600) +
          textAt(72, 720, "A title across both columns of this page")},
         "A title across both columns of this page\n\nLeft one\nLeft two\n\nRight one\nRight two\n"},
        {"an empty page", {"", fixtures::textContent({"After"})}, "\fAfter\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string src = pdfWithPages(path("text-" + std::to_string(&row - rows) + ".pdf"), row.pages);
        std::string out = path("text-" + std::to_string(&row - rows) + ".txt");
        json reply = engine->call(wire::cmd::exportText, {{"src", src}, {"out", out}});
        ASSERT_TRUE(reply["ok"].get<bool>()) << reply.dump();
        EXPECT_EQ(fixtures::readFile(out), row.expected);
    }
}

TEST_F(ExportTest, TextFileHoldsOnlyCharactersAndItsOwnSeparators) {
    std::string src = path("mismapped.pdf"), out = path("mismapped.txt");
    fixtures::writeMismappedTextPdf(src);
    json reply = engine->call(wire::cmd::exportText, {{"src", src}, {"out", out}});
    ASSERT_TRUE(reply["ok"].get<bool>()) << reply.dump();
    std::string text = fixtures::readFile(out);
    // iconv from UTF-8 to UTF-8 exits with a non-zero status when it meets an invalid sequence.
    EXPECT_EQ(enginetest::exitStatus("iconv -f UTF-8 -t UTF-8 " + fixtures::shellQuote(out)), 0) << "not UTF-8";
    std::vector<int> controls;  // control characters other than the file's own separators
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = (unsigned char)text[i];
        bool c1 = c == 0xC2 && i + 1 < text.size() && (unsigned char)text[i + 1] < 0xA0;
        if ((c < 0x20 && c != '\n' && c != '\f') || c == 0x7F) controls.push_back(c);
        if (c1) controls.push_back((unsigned char)text[i + 1]);
    }
    EXPECT_TRUE(controls.empty()) << controls.size() << " control characters, the first " << controls.front();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\f'), 2) << text;
    // The halves of U+1D400 are D835 and DC00: 0x10000 + 0x35 * 0x400 + 0 = 0x1D400. They must
    // come out as one four-byte sequence, since UTF-8 does not allow encoded surrogates.
    for (const char* kept : {"page one", "page two", "page three", "\xF0\x9D\x90\x80" /* U+1D400 from its halves */})
        EXPECT_NE(text.find(kept), std::string::npos) << kept << " in " << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;  // one line per page
}

// The result is UTF-8 text, or null for a code point that needs no replacement. A ligature expands
// to several letters: U+FEFB gives D9 84 and D8 A7, which are U+0644 and U+0627.
TEST(ArabicForms, PresentationFormsBecomeLetters) {
    EXPECT_STREQ(ovpdf::arabicBaseLetters(0xFEE3), "\xD9\x85");          // meem, initial form
    EXPECT_STREQ(ovpdf::arabicBaseLetters(0xFEFB), "\xD9\x84\xD8\xA7");  // lam-alef ligature
    EXPECT_STREQ(ovpdf::arabicBaseLetters(0xFB8A), "\xDA\x98");          // jeh, isolated form
    EXPECT_EQ(ovpdf::arabicBaseLetters(0x0645), nullptr);                // already a letter
    EXPECT_EQ(ovpdf::arabicBaseLetters('A'), nullptr);
}

// Width and height from a PNG file's header.
std::pair<int, int> pngSize(const std::string& file) {
    // A PNG opens with an 8-byte signature, then the IHDR chunk's length and type of 4 bytes each,
    // so width lies at byte 16 and height at byte 20.
    std::string b = fixtures::readFile(file);
    // Reads four bytes, highest first: 00 00 06 A4 is 6 * 256 + 164 = 1700. The unsigned casts
    // matter because A4 in a signed char is negative and would spoil the higher bits.
    auto be = [&](size_t at) {
        return int((unsigned char)b[at]) << 24 | int((unsigned char)b[at + 1]) << 16 |
               int((unsigned char)b[at + 2]) << 8 | int((unsigned char)b[at + 3]);
    };
    return {be(16), be(20)};
}

// Cuts off folder and the slash by length alone, so the paths must begin with folder as it was
// passed. The reply's order is kept.
std::vector<std::string> names(const json& files, const std::string& folder) {
    std::vector<std::string> v;
    for (auto& f : files) v.push_back(f.get<std::string>().substr(folder.size() + 1));
    return v;
}

// The second export depends on the files the first one leaves in the same folder; the later ones
// use folders of their own.
TEST_F(ExportTest, PagesAsPictures) {
    std::string src = path("three.pdf");
    fixtures::writeTextPdf(src, 3);
    std::string folder = path("pictures");
    json reply = engine->call(wire::cmd::exportImages,
                              {{"src", src}, {"base", "Report"}, {"out_dir", folder}, {"fmt", "png"}, {"dpi", 200}});
    ASSERT_TRUE(reply["ok"].get<bool>()) << reply.dump();
    EXPECT_EQ(names(reply["result"]["files"], folder),
              (std::vector<std::string>{"Report-1.png", "Report-2.png", "Report-3.png"}));
    EXPECT_EQ(fixtures::listDir(folder), (std::vector<std::string>{"Report-1.png", "Report-2.png", "Report-3.png"}));
    // The pages are 612 by 792 points: 612 / 72 * 200 = 1700 and 792 / 72 * 200 = 2200.
    for (auto& f : reply["result"]["files"]) EXPECT_EQ(pngSize(f), std::make_pair(1700, 2200));

    // Chosen pages in the given order; names that exist already are not overwritten.
    reply = engine->call(
        wire::cmd::exportImages,
        {{"src", src}, {"base", "Report"}, {"out_dir", folder}, {"fmt", "png"}, {"dpi", 72}, {"pages", {2, 0}}});
    ASSERT_TRUE(reply["ok"].get<bool>()) << reply.dump();
    // Page indexes start at 0 but names at 1, so {2, 0} gives Report-3 and then Report-1, both
    // already taken by the first export.
    EXPECT_EQ(names(reply["result"]["files"], folder),
              (std::vector<std::string>{"Report-3 (2).png", "Report-1 (2).png"}));
    EXPECT_EQ(pngSize(reply["result"]["files"][0]), std::make_pair(612, 792));

    // Numbers padded to the page count's digits; a base cannot leave the folder.
    std::string many = path("twelve.pdf");
    fixtures::writeTextPdf(many, 12);
    std::string other = path("padded");
    reply = engine->call(
        wire::cmd::exportImages,
        {{"src", many}, {"base", "../up/x"}, {"out_dir", other}, {"fmt", "png"}, {"dpi", 36}, {"pages", {0, 11}}});
    ASSERT_TRUE(reply["ok"].get<bool>()) << reply.dump();
    // The leading dot and both slashes each become an underscore, which turns "../up/x" into
    // "_._up_x".
    EXPECT_EQ(names(reply["result"]["files"], other), (std::vector<std::string>{"_._up_x-01.png", "_._up_x-12.png"}));
    EXPECT_EQ(fixtures::listDir(other).size(), 2u);

    // Each request is wrong in one value: the format name, a resolution of 20, or one of 2000. The
    // fields added below are of the kind accepted above, so the refusal must come from that value.
    for (json bad : {json{{"fmt", "jpeg"}, {"dpi", 200}}, json{{"fmt", "png"}, {"dpi", 20}},
                     json{{"fmt", "png"}, {"dpi", 2000}}}) {
        bad["src"] = src;
        bad["base"] = "x";
        bad["out_dir"] = path("refused");
        EXPECT_EQ(engine->call(wire::cmd::exportImages, bad)["code"], "bad_request") << bad.dump();
    }
    EXPECT_TRUE(fixtures::listDir(path("refused")).empty());
}

TEST_F(ExportTest, PagePicturesShowWhatIsDrawn) {
    std::string src = path("square.pdf");
    fixtures::writeSquarePdf(src, 100, 100, 200, 200);
    std::string folder = path("square");
    json reply = engine->call(wire::cmd::exportImages,
                              {{"src", src}, {"base", "s"}, {"out_dir", folder}, {"fmt", "png"}, {"dpi", 72}});
    ASSERT_TRUE(reply["ok"].get<bool>()) << reply.dump();
    fz_context* ctx = pdfcore::ctx();
    std::string file = reply["result"]["files"][0];
    fz_pixmap* pix = call(ctx, [&] {
        fz_image* img = fz_new_image_from_file(ctx, file.c_str());
        fz_pixmap* p = fz_get_pixmap_from_image(ctx, img, nullptr, nullptr, nullptr, nullptr);
        fz_drop_image(ctx, img);
        return p;
    });
    // Reads a pixel's first component. At 72 dpi a pixel covers one point, but rows run downwards
    // while PDF's y runs upwards, so y = 150 on the page is row 792 - 150 = 642.
    auto at = [&](int x, int y) { return pix->samples[size_t(y) * pix->stride + size_t(x) * pix->n]; };
    // EXPECT rather than ASSERT lets the test go on to fz_drop_pixmap after a mismatch.
    EXPECT_EQ(at(150, 792 - 150), 0);    // inside the square
    EXPECT_EQ(at(300, 792 - 300), 255);  // outside it
    fz_drop_pixmap(ctx, pix);
}

// A PDF with one JPEG drawn on two pages, a 4x4 RGB picture with a soft mask, a 1x1 picture, and
// two stencil masks: 1x1 (painting) and 8x2 (first row: columns 0 and 2 paint; second row: all but
// column 7 paint).
struct PictureDoc {
    // pdf is a path, but jpeg holds the bytes of the JPEG file, for comparing with what is
    // exported.
    std::string pdf, jpeg;
};

// The page contents name the pictures first; the objects are then added and tied to those names in
// the pages' resources. Saving comes last, or the file would lack them.
PictureDoc writePictureDoc(const std::string& folder) {
    PictureDoc d;
    d.jpeg = fixtures::writeJpeg(folder + "/in.jpg", 64, 32);
    fixtures::PdfBuilder b;
    fixtures::PageSpec spec;
    // An image fills the unit square, so cm gives its size and place: /J is drawn 200 by 100
    // points at 50, 50. q and Q keep one picture's matrix from affecting the next.
    spec.content =
        "q 200 0 0 100 50 50 cm /J Do Q q 40 0 0 40 300 300 cm /M Do Q q 1 0 0 1 400 400 cm /T Do Q "
        "q 1 0 0 1 450 450 cm /S1 Do Q q 80 0 0 20 450 500 cm /S8 Do Q\n";
    b.addPage(spec);
    spec.content = "q 200 0 0 100 50 50 cm /J Do Q\n";
    b.addPage(spec);
    fz_context* ctx = b.ctx();
    pdf_document* doc = b.doc();
    call(ctx, [&] {
        fz_buffer* jb = fz_new_buffer_from_copied_data(ctx, (const unsigned char*)d.jpeg.data(), d.jpeg.size());
        fz_image* ji = fz_new_image_from_buffer(ctx, jb);
        pdf_obj* jref = pdf_add_image(ctx, doc, ji);
        unsigned char rgb[48], alpha[16], one[3] = {1, 2, 3};
        // Pixel i has red i * 16, so pixel 1 has 16 and pixel 15 has 240. Alpha is 255 for i below
        // 8, the two upper rows, and 0 below them.
        for (int i = 0; i < 16; ++i) {
            rgb[i * 3] = (unsigned char)(i * 16), rgb[i * 3 + 1] = 200, rgb[i * 3 + 2] = 40;
            alpha[i] = i < 8 ? 255 : 0;
        }
        // Adds an uncompressed 8-bit image. n must be width times height times components: 4 * 4 *
        // 3 = 48 for the RGB picture. The caller owns the returned reference; dict and buf can be
        // dropped because the document holds its own.
        auto raw = [&](const unsigned char* data, size_t n, const char* cs, int w, int h) {
            fz_buffer* buf = fz_new_buffer_from_copied_data(ctx, data, n);
            pdf_obj* dict = pdf_new_dict(ctx, doc, 6);
            pdf_dict_put(ctx, dict, PDF_NAME(Type), PDF_NAME(XObject));
            pdf_dict_put(ctx, dict, PDF_NAME(Subtype), PDF_NAME(Image));
            pdf_dict_put_int(ctx, dict, PDF_NAME(Width), w);
            pdf_dict_put_int(ctx, dict, PDF_NAME(Height), h);
            pdf_dict_put_name(ctx, dict, PDF_NAME(ColorSpace), cs);
            pdf_dict_put_int(ctx, dict, PDF_NAME(BitsPerComponent), 8);
            pdf_obj* s = pdf_add_stream(ctx, doc, buf, dict, 0);
            pdf_drop_obj(ctx, dict);
            fz_drop_buffer(ctx, buf);
            return s;
        };
        pdf_obj* mask = raw(alpha, 16, "DeviceGray", 4, 4);
        pdf_obj* masked = raw(rgb, 48, "DeviceRGB", 4, 4);
        pdf_dict_put(ctx, masked, PDF_NAME(SMask), mask);
        pdf_obj* tiny = raw(one, 3, "DeviceRGB", 1, 1);
        // Stencil samples: 0 paints (the default /Decode [0 1]).
        auto stencil = [&](const unsigned char* data, size_t n, int w, int h) {
            fz_buffer* buf = fz_new_buffer_from_copied_data(ctx, data, n);
            pdf_obj* dict = pdf_new_dict(ctx, doc, 6);
            pdf_dict_put(ctx, dict, PDF_NAME(Type), PDF_NAME(XObject));
            pdf_dict_put(ctx, dict, PDF_NAME(Subtype), PDF_NAME(Image));
            pdf_dict_put_int(ctx, dict, PDF_NAME(Width), w);
            pdf_dict_put_int(ctx, dict, PDF_NAME(Height), h);
            // An image mask has one bit per sample and no /ColorSpace, as it paints in the current
            // fill colour.
            pdf_dict_put_bool(ctx, dict, PDF_NAME(ImageMask), 1);
            pdf_dict_put_int(ctx, dict, PDF_NAME(BitsPerComponent), 1);
            pdf_obj* st = pdf_add_stream(ctx, doc, buf, dict, 0);
            pdf_drop_obj(ctx, dict);
            fz_drop_buffer(ctx, buf);
            return st;
        };
        // The highest bit is the leftmost column. 0x5F is 0101 1111, with zeros at columns 0 and
        // 2; 0x01 is 0000 0001, with its one at column 7. Rows fill whole bytes, so dot uses one
        // bit and seven are padding.
        const unsigned char dot[1] = {0x00}, bars[2] = {0x5F, 0x01};
        pdf_obj* stencil1 = stencil(dot, 1, 1, 1);
        pdf_obj* stencil8 = stencil(bars, 2, 8, 2);
        for (int p = 0; p < 2; ++p) {
            // pdf_dict_get and pdf_dict_put_dict return borrowed references, so res and xo are not
            // dropped.
            pdf_obj* res = pdf_dict_get(ctx, pdf_lookup_page_obj(ctx, doc, p), PDF_NAME(Resources));
            pdf_obj* xo = pdf_dict_put_dict(ctx, res, PDF_NAME(XObject), 3);
            // Both pages name the same object, so an export that went page by page without
            // tracking objects would write it twice.
            pdf_dict_puts(ctx, xo, "J", jref);
            if (p == 0) {
                pdf_dict_puts(ctx, xo, "M", masked);
                pdf_dict_puts(ctx, xo, "T", tiny);
                pdf_dict_puts(ctx, xo, "S1", stencil1);
                pdf_dict_puts(ctx, xo, "S8", stencil8);
            }
        }
        pdf_drop_obj(ctx, jref);
        pdf_drop_obj(ctx, mask);
        pdf_drop_obj(ctx, masked);
        pdf_drop_obj(ctx, tiny);
        pdf_drop_obj(ctx, stencil1);
        pdf_drop_obj(ctx, stencil8);
        fz_drop_image(ctx, ji);
        fz_drop_buffer(ctx, jb);
    });
    d.pdf = folder + "/pictures.pdf";
    b.save(d.pdf);
    return d;
}

// Pixels of a picture file decoded by MuPDF: n components per pixel, alpha last when present.
std::vector<unsigned char> decode(const std::string& file, int* n, bool* alpha) {
    fz_context* ctx = pdfcore::ctx();
    fz_pixmap* pix = call(ctx, [&] {
        fz_image* img = fz_new_image_from_file(ctx, file.c_str());
        fz_pixmap* p = fz_get_pixmap_from_image(ctx, img, nullptr, nullptr, nullptr, nullptr);
        fz_drop_image(ctx, img);
        return p;
    });
    *n = pix->n;
    *alpha = pix->alpha;
    // Copies the samples out before the pixmap is dropped. Pixel x of row y starts at y * stride +
    // x * n.
    std::vector<unsigned char> v(pix->samples, pix->samples + size_t(pix->h) * pix->stride);
    fz_drop_pixmap(ctx, pix);
    return v;
}

// Exports from one document both ways, all pictures at once and single ones by object number, and
// compares the results with what writePictureDoc put in and with each other.
TEST_F(ExportTest, EveryPictureOnceAndSinglePictures) {
    PictureDoc d = writePictureDoc(dir);
    // The xrefs as qpdf reads them from the written file.
    QPDF q;
    q.processFile(d.pdf.c_str());
    auto page = QPDFPageDocumentHelper(q).getAllPages()[0];
    auto images = page.getImages();
    int jpegXref = images["/J"].getObjectID(), maskedXref = images["/M"].getObjectID();
    // qpdf does not count stencil masks among a page's images.
    auto xobjects = page.getObjectHandle().getKey("/Resources").getKey("/XObject");
    int dotXref = xobjects.getKey("/S1").getObjectID(), barsXref = xobjects.getKey("/S8").getObjectID();

    std::string folder = path("all");
    json reply = engine->call(wire::cmd::imagesExportAll, {{"src", d.pdf}, {"out_dir", folder}});
    ASSERT_TRUE(reply["ok"].get<bool>()) << reply.dump();
    // Of the five pictures drawn, two come out: the JPEG, once, and the masked picture. The 1x1
    // picture and both stencils are left out, and the soft mask gets no file of its own.
    EXPECT_EQ(names(reply["result"]["files"], folder), (std::vector<std::string>{"Picture 1.jpg", "Picture 2.png"}));
    EXPECT_EQ(fixtures::listDir(folder), (std::vector<std::string>{"Picture 1.jpg", "Picture 2.png"}));
    EXPECT_TRUE(fixtures::readFile(folder + "/Picture 1.jpg") == d.jpeg);
    int n = 0;
    bool alpha = false;
    auto px = decode(folder + "/Picture 2.png", &n, &alpha);
    EXPECT_TRUE(alpha);
    EXPECT_EQ(n, 4);
    // A row is 4 pixels of 4 bytes, so 4 * 4 * 2 + 3 = 35 is the alpha of the third row's first
    // pixel. Pixel 1 lies in an opaque row, so alpha does not scale its colour.
    EXPECT_EQ(px[3], 255);            // first row opaque
    EXPECT_EQ(px[4 * 4 * 2 + 3], 0);  // third row transparent
    EXPECT_EQ(px[4 * 1 + 0], 16);     // second pixel's red, unchanged
    EXPECT_EQ(px[4 * 1 + 1], 200);

    std::string text = path("text-only.pdf");
    fixtures::writeTextPdf(text, 2);
    reply = engine->call(wire::cmd::imagesExportAll, {{"src", text}, {"out_dir", path("none")}});
    ASSERT_TRUE(reply["ok"].get<bool>());
    EXPECT_TRUE(reply["result"]["files"].empty());

    struct Row {
        int xref;
        // code is the expected error, empty where the export must succeed.
        std::string out, code;
    };
    // The extension of out picks the format: the same masked picture goes to .png and to .jpeg.
    const Row rows[] = {
        {jpegXref, "one.jpg", ""},        {maskedXref, "masked.png", ""},  {maskedXref, "masked.jpeg", ""},
        {0, "inline.png", "unsupported"}, {1, "catalog.png", "not_found"}, {99999, "far.png", "not_found"},
        {dotXref, "dot.png", ""},         {barsXref, "bars.png", ""},      {barsXref, "bars.jpg", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.out);
        std::string out = path(row.out);
        reply = engine->call(wire::cmd::imagesExtract, {{"src", d.pdf}, {"xref", row.xref}, {"out", out}});
        if (!row.code.empty()) {
            EXPECT_EQ(reply["code"], row.code);
            EXPECT_FALSE(fixtures::fileExists(out));
            continue;
        }
        ASSERT_TRUE(reply["ok"].get<bool>()) << reply.dump();
        ASSERT_TRUE(fixtures::fileExists(out));
    }
    EXPECT_TRUE(fixtures::readFile(path("one.jpg")) == d.jpeg);
    EXPECT_EQ(fixtures::readFile(path("masked.png")), fixtures::readFile(folder + "/Picture 2.png"));
    std::string jpeg = fixtures::readFile(path("masked.jpeg"));
    EXPECT_EQ(jpeg.substr(0, 3), "\xFF\xD8\xFF");

    // A stencil is saved as the shape it paints: black where it paints, white elsewhere.
    auto gray = [&](const std::string& file) {
        int n = 0;
        bool alpha = false;
        auto px = decode(file, &n, &alpha);
        std::vector<int> v;
        // The first component stands for the gray value, whether the file decodes to one component
        // or several.
        for (size_t i = 0; i < px.size(); i += size_t(n)) v.push_back(px[i]);
        return v;
    };
    EXPECT_EQ(gray(path("dot.png")), (std::vector<int>{0}));
    // The bits of bars pixel by pixel: 0x5F gives 0, 255, 0 and five times 255; 0x01 gives seven
    // zeros and a 255.
    const std::vector<int> bars = {0, 255, 0, 255, 255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 255};
    EXPECT_EQ(gray(path("bars.png")), bars);
    std::vector<int> lossy = gray(path("bars.jpg"));
    ASSERT_EQ(lossy.size(), bars.size());
    // JPEG compression shifts the samples, but 60 still tells them apart: black may rise to 60 and
    // white may fall to 195.
    for (size_t i = 0; i < bars.size(); ++i) EXPECT_NEAR(lossy[i], bars[i], 60) << i;
}

}  // namespace
