// Word, PowerPoint and Excel exports: the packages are read back with unzip and Python's zipfile and
// their XML parts with pugixml, independently of the code that wrote them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <pugixml.hpp>
#include <set>

#include "engine_process.h"
#include "engine_suite.h"
#include "fixtures/content_fixtures.h"
#include "fixtures/input_fixtures.h"
#include "fixtures/office_report.h"
#include "fixtures/pdf_builder.h"
#include "fixtures/raw_pdf.h"
#include "pdfcore/context.h"
#include "pdfcore/error.h"
#include "pdfcore/handles.h"
#include "test_support.h"

using enginetest::json;

namespace {

// The part names of a zip file, as unzip lists them; empty when unzip cannot read it.
std::vector<std::string> zipParts(const std::string& zip) {
    int status = 0;
    std::string list = fixtures::runCommand("unzip -Z1 " + fixtures::shellQuote(zip), &status);
    std::vector<std::string> parts;
    if (status != 0) return parts;
    size_t start = 0;
    while (start < list.size()) {
        // A last line without a newline still counts: its end is then taken to be the end of the
        // output. Blank lines are dropped, so each entry is a real part name.
        size_t nl = list.find('\n', start);
        if (nl == std::string::npos) nl = list.size();
        if (nl > start) parts.push_back(list.substr(start, nl - start));
        start = nl + 1;
    }
    return parts;
}

// The bytes are whatever unzip -p prints for the part. The exit status is not asked for, so a
// caller learns of a bad or absent part from the bytes themselves, through the ok flag of parse or
// a comparison. "[Content_Types].xml" is passed on as "\[Content_Types\].xml".
std::string zipPart(const std::string& zip, const std::string& part) {
    std::string literal;  // unzip reads [ and ] in a name as a pattern
    for (char c : part) {
        if (c == '[' || c == ']') literal += '\\';
        literal += c;
    }
    return fixtures::runCommand("unzip -p " + fixtures::shellQuote(zip) + " " + fixtures::shellQuote(literal));
}

// pugixml nodes are handles into their document and do not own it, so an Xml must stay alive as
// long as any node taken from it. The tests keep the pointer from parse in a local variable for
// that reason.
struct Xml {
    pugi::xml_document doc;
    bool ok = false;
};

// load_buffer copies the bytes into the document, so a temporary string such as the result of
// zipPart may be passed directly. Empty input has no root element and gives ok == false, as
// malformed input does.
std::unique_ptr<Xml> parse(const std::string& bytes) {
    auto x = std::make_unique<Xml>();
    x->ok = bool(x->doc.load_buffer(bytes.data(), bytes.size()));
    return x;
}

// Every element with this qualified name, in document order.
std::vector<pugi::xml_node> all(const pugi::xml_node& root, const char* name) {
    std::vector<pugi::xml_node> out;
    // The name is pasted into an XPath of the form ".//name", so it may also be a short path:
    // "wp:inline/wp:extent" finds the extents of inline pictures and leaves out those of anchored
    // ones. Prefixes are matched as written, because pugixml does not resolve namespaces.
    for (pugi::xpath_node n : root.select_nodes((std::string(".//") + name).c_str())) out.push_back(n.node());
    return out;
}

// The text of every element named name (w:t, a:t) joined, each followed by a space.
std::string texts(const pugi::xml_node& root, const char* name) {
    std::string s;
    // An element without text still adds its space, so the result is empty only when no such
    // element exists. Callers that compare whole strings must include the trailing space, as in
    // "Hello ".
    for (auto& n : all(root, name)) s += std::string(n.text().get()) + " ";
    return s;
}

// Every XML part of the package is well-formed, and the package has its two fixed parts.
void expectSoundPackage(const std::string& zip) {
    std::vector<std::string> parts = zipParts(zip);
    // A fatal failure here leaves this helper but not the calling test, which goes on to its own
    // checks.
    ASSERT_FALSE(parts.empty()) << zip << " is not a zip unzip can read";
    std::set<std::string> names(parts.begin(), parts.end());
    EXPECT_TRUE(names.count("[Content_Types].xml"));
    EXPECT_TRUE(names.count("_rels/.rels"));
    for (const auto& p : parts) {
        // Pictures and other parts that are not XML are passed over here; the CRC checks further
        // down cover them.
        if (p.size() < 4 || (p.substr(p.size() - 4) != ".xml" && p.substr(p.size() - 5) != ".rels")) continue;
        EXPECT_TRUE(parse(zipPart(zip, p))->ok) << p << " in " << zip;
    }
    EXPECT_EQ(enginetest::exitStatus("unzip -tq " + fixtures::shellQuote(zip)), 0) << "CRC or sizes wrong in " << zip;
    // A second reader: Python's zipfile lists the same parts and finds every CRC right.
    std::string listed = fixtures::runCommand(
        "python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); bad = z.testzip(); "
        "print(\"bad \" + bad if bad else \"\\n\".join(z.namelist()))' " +
        fixtures::shellQuote(zip));
    // Python's print ends the last name with a newline too, so each name gets one here. The order
    // counts as well: both readers list the parts in the order of the zip's central directory. A
    // damaged part makes the script print "bad" and its name instead, which cannot equal this
    // list.
    std::string expected;
    for (const auto& p : parts) expected += p + "\n";
    EXPECT_EQ(listed, expected) << zip;
}

// Plain letters in reading order, with UTF-8 lead bytes D8 and D9. Finding this exact string in an
// export therefore shows two things at once: the words were not left in drawing order, and the
// letters were not replaced by presentation forms, whose lead byte is EF.
const std::string kArabic = "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 \xD8\xA8\xD9\x83\xD9\x85";  // مرحبا بكم

// The tests share one directory, one engine and the source PDFs made by writeFixtures. They write
// their exports and edited copies under other names, so mixed and latin stay as they were written
// and the tests do not depend on each other's order.
struct OfficeExportTest : enginetest::EngineSuite<OfficeExportTest> {
    static constexpr const char* kTag = "office";
    static void writeFixtures() {
        // Page 1: two paragraphs apart and a filled rectangle; page 2: landscape, one paragraph.
        fixtures::PdfBuilder b;
        // The first page keeps the default size of PageSpec, which the tests below expect to be
        // 612 x 792 points.
        fixtures::PageSpec first;
        // The & and < > must be escaped in XML, so this line fails an export that writes text
        // unescaped. It is set at 18 points with its baseline at y = 400, which the layout test
        // turns into a frame position and a font size.
        first.content = fixtures::textContent({"Alpha paragraph"}, 72, 720) +
                        fixtures::textContent({"Beta & <gamma>"}, 72, 400, 18) + "0 0 1 rg 300 100 100 50 re f\n";
        b.addPage(first);
        fixtures::PageSpec second;
        // A page wider than it is high, and of another size than the first, gives the section,
        // orientation and slide scaling checks something to tell apart.
        second.width = 842;
        second.height = 595;
        second.content = fixtures::textContent({"Landscape words"}, 72, 500);
        b.addPage(second);
        mixed = path("mixed.pdf");
        b.save(mixed);

        // One page of text only, to which Arabic text is added by the engine's text writer.
        fixtures::PdfBuilder t;
        fixtures::PageSpec page;
        page.content = fixtures::textContent({"Latin line"}, 72, 720);
        t.addPage(page);
        latin = path("latin.pdf");
        t.save(latin);
    }
    // Static because gtest makes a new fixture object for each test, while these paths are set
    // once for the suite.
    static inline std::string mixed, latin;

    // Made on first use and then reused, so any test that needs it can run alone or in any order.
    // The text box spans y = 500 to 540, well under the Latin line at y = 720, which makes the
    // reading order of the page Latin first, Arabic second.
    std::string arabicPdf() {
        std::string out = path("arabic.pdf");
        if (!fixtures::fileExists(out))
            enginetest::editTo(*engine, wire::cmd::textAdd,
                               {{"page", 0},
                                {"rect", {100, 500, 400, 540}},
                                {"text", kArabic},
                                {"style",
                                 {{"font", "Noto Naskh Arabic"},
                                  {"size", 14},
                                  {"color", "#000000"},
                                  {"bold", false},
                                  {"italic", false},
                                  {"align", "right"}}}},
                               latin, out);
        return out;
    }

    // Sends a command that is meant to succeed and returns the whole reply. A refusal is recorded
    // with the reply's text but does not stop the test, so the checks on the output file that
    // follow may fail too. Tests of refusals call the engine directly instead.
    json run(const wire::Command& cmd, json args) {
        json r = engine->call(cmd, args);
        EXPECT_TRUE(r["ok"].get<bool>()) << cmd.name << " " << r.dump();
        return r;
    }
};

TEST_F(OfficeExportTest, WordDocumentsHoldEveryParagraph) {
    std::string arabic = arabicPdf();
    for (const char* mode : {"layout", "flow"}) {
        SCOPED_TRACE(mode);
        for (const std::string& src : {mixed, arabic}) {
            // The number is 1 for the mixed source and 0 for the Arabic one, as in "layout-1.docx"
            // and "flow-0.docx", so the four exports do not overwrite each other.
            std::string out = path(std::string(mode) + "-" + std::to_string(src == mixed) + ".docx");
            run(wire::cmd::exportDocx, {{"src", src}, {"out", out}, {"mode", mode}});
            expectSoundPackage(out);
            auto doc = parse(zipPart(out, "word/document.xml"));
            ASSERT_TRUE(doc->ok);
            // Each w:t is followed by a space here, so a phrase cut in the middle of a word reads
            // with a gap and is not found below.
            std::string words = texts(doc->doc, "w:t");
            std::vector<std::string> expected =
                src == mixed ? std::vector<std::string>{"Alpha paragraph", "Beta & <gamma>", "Landscape words"}
                             : std::vector<std::string>{"Latin line"};
            if (src != mixed) expected.push_back(kArabic);
            for (const auto& e : expected) EXPECT_NE(words.find(e), std::string::npos) << e << " in " << words;
            // No Arabic presentation forms (U+FB50...U+FDFF, U+FE70...U+FEFF: EF AD..EF BB lead bytes).
            for (size_t i = 0; i + 1 < words.size(); ++i)
                if ((unsigned char)words[i] == 0xEF) {
                    // The casts matter because char may be signed, and a negative value would
                    // never equal 0xEF. Second bytes AD to BB cover U+FB40 to U+FEFF: U+FB50 is EF
                    // AD 90 and U+FEFF is EF BB BF. The range is slightly wider than the two
                    // blocks of forms, and none of the expected text falls into it.
                    EXPECT_FALSE((unsigned char)words[i + 1] >= 0xAD && (unsigned char)words[i + 1] <= 0xBB)
                        << "presentation form in " << words;
                }
        }
    }
}

// The flowing style: the Latin line, then the right-to-left paragraph (marked so, its words in the
// order they are read, not the order they are drawn), then the pictures placed below them; a JPEG
// goes into the package byte for byte, a PNG as a PNG.
TEST_F(OfficeExportTest, FlowingWordReadsRightToLeftTextInOrderAndKeepsThePictures) {
    // The file's bytes are kept to compare with the part in the package. The 400 x 300 pixels have
    // the same 4:3 shape as the 200 x 150 point box they are placed in, so the picture fills it
    // without distortion.
    std::string jpeg = fixtures::writeJpeg(path("flow.jpg"), 400, 300);
    fixtures::writePng(path("flow.png"), 60, 60);
    std::string withJpeg = path("flow-jpeg.pdf"), pictured = path("flow-pictured.pdf");
    // The edits are chained, each reading the file the one before it wrote. The JPEG's top edge is
    // at y = 400, below the Arabic box, and the PNG's at y = 160, below the JPEG, so the order
    // down the page is text, text, JPEG, PNG.
    enginetest::editTo(*engine, wire::cmd::imagesInsert,
                       {{"page", 0}, {"rect", {100, 250, 300, 400}}, {"file", path("flow.jpg")}}, arabicPdf(),
                       withJpeg);
    enginetest::editTo(*engine, wire::cmd::imagesInsert,
                       {{"page", 0}, {"rect", {350, 100, 410, 160}}, {"file", path("flow.png")}}, withJpeg, pictured);
    std::string out = path("flow-rtl.docx");
    run(wire::cmd::exportDocx, {{"src", pictured}, {"out", out}, {"mode", "flow"}});
    expectSoundPackage(out);
    auto doc = parse(zipPart(out, "word/document.xml"));
    ASSERT_TRUE(doc->ok);

    std::vector<std::string> order;  // the body's paragraphs: their text, or "picture"
    // Both handles start out null and test as false, so the assertions after the loop fail if a
    // paragraph was not found.
    pugi::xml_node arabic, latin;
    for (pugi::xml_node p : all(doc->doc, "w:p")) {
        std::string text;
        // The runs are joined with nothing between them, unlike in texts, so a paragraph split
        // into several runs still compares equal to the whole string.
        for (pugi::xml_node t : all(p, "w:t")) text += t.text().get();
        // The picture is noted before the text is looked at, because a paragraph holding just a
        // drawing has no text and is skipped by the next line.
        if (p.select_node(".//w:drawing")) order.push_back("picture");
        if (text.empty()) continue;
        order.push_back(text);
        if (text == kArabic) arabic = p;
        if (text == "Latin line") latin = p;
    }
    ASSERT_TRUE(arabic) << "no paragraph reads " << kArabic;
    ASSERT_TRUE(latin);
    EXPECT_EQ(order, (std::vector<std::string>{"Latin line", kArabic, "picture", "picture"}));
    // These two paths are relative to the paragraph: its own properties must carry the direction,
    // and at least one run must too. The Latin paragraph below is searched at any depth, so a mark
    // anywhere in it fails.
    EXPECT_TRUE(arabic.select_node("w:pPr/w:bidi"));
    EXPECT_TRUE(arabic.select_node("w:r/w:rPr/w:rtl"));
    EXPECT_FALSE(latin.select_node(".//w:bidi"));
    EXPECT_FALSE(latin.select_node(".//w:rtl"));
    // Frames belong to the exact layout only.
    EXPECT_TRUE(all(doc->doc, "w:framePr").empty());
    // The first picture is the JPEG, 200 x 150 points as placed.
    std::vector<pugi::xml_node> extents = all(doc->doc, "wp:inline/wp:extent");
    ASSERT_EQ(extents.size(), 2u);
    // Drawing sizes are in EMU, 12700 to the point, so 200 points are 2540000. The tolerance is
    // one point.
    EXPECT_NEAR(extents[0].attribute("cx").as_double(), 200 * 12700, 12700);
    EXPECT_NEAR(extents[0].attribute("cy").as_double(), 150 * 12700, 12700);

    std::vector<std::string> media;
    for (const auto& part : zipParts(out))
        if (part.rfind("word/media/", 0) == 0) media.push_back(part);
    ASSERT_EQ(media.size(), 2u);
    // Sorted by name so that the checks can take the JPEG as the first entry and the PNG as the
    // second, whatever the order of the parts in the zip.
    std::sort(media.begin(), media.end());
    EXPECT_EQ(media[0].substr(media[0].size() - 5), ".jpeg");
    // Compared inside EXPECT_TRUE so that a failure prints the short message and not two dumps of
    // binary data.
    EXPECT_TRUE(zipPart(out, media[0]) == jpeg) << "the JPEG was not passed through";
    // The first eight bytes of a PNG file are its fixed signature. It holds no zero byte, so
    // building the string from a literal keeps all eight.
    EXPECT_EQ(zipPart(out, media[1]).substr(0, 8), std::string("\x89PNG\r\n\x1a\n"));
    // Every picture named in the body has its relationship.
    auto rels = parse(zipPart(out, "word/_rels/document.xml.rels"));
    // A blip refers to its picture by relationship id, and Word cannot find the picture when the
    // id is not listed here.
    std::set<std::string> ids;
    for (pugi::xml_node r : all(rels->doc, "Relationship")) ids.insert(r.attribute("Id").value());
    for (pugi::xml_node blip : all(doc->doc, "a:blip")) EXPECT_TRUE(ids.count(blip.attribute("r:embed").value()));
}

// The same picture on two pages goes into the flowing document's package once and is shown twice.
TEST_F(OfficeExportTest, FlowingWordKeepsAPictureDrawnOnTwoPagesOnce) {
    std::string jpeg = fixtures::writeJpeg(path("logo.jpg"), 120, 60);
    std::string once = path("logo-once.pdf"), twice = path("logo-twice.pdf");
    // The same file goes onto page 0 and then, from that result, onto page 1, in a box of the same
    // size each time.
    enginetest::editTo(*engine, wire::cmd::imagesInsert,
                       {{"page", 0}, {"rect", {72, 100, 192, 160}}, {"file", path("logo.jpg")}}, mixed, once);
    enginetest::editTo(*engine, wire::cmd::imagesInsert,
                       {{"page", 1}, {"rect", {72, 100, 192, 160}}, {"file", path("logo.jpg")}}, once, twice);
    std::string out = path("logo.docx");
    run(wire::cmd::exportDocx, {{"src", twice}, {"out", out}, {"mode", "flow"}});
    expectSoundPackage(out);
    auto doc = parse(zipPart(out, "word/document.xml"));
    ASSERT_TRUE(doc->ok);
    std::vector<pugi::xml_node> blips = all(doc->doc, "a:blip");
    ASSERT_EQ(blips.size(), 2u);
    // Both drawings must point at one relationship. Together with the single media part checked
    // below, this shows that the picture is shared and not stored twice under two names.
    EXPECT_STREQ(blips[0].attribute("r:embed").value(), blips[1].attribute("r:embed").value());
    // Two drawings, two ids.
    std::vector<pugi::xml_node> ids = all(doc->doc, "wp:docPr");
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_STRNE(ids[0].attribute("id").value(), ids[1].attribute("id").value());
    std::vector<std::string> media;
    for (const auto& part : zipParts(out))
        if (part.rfind("word/media/", 0) == 0) media.push_back(part);
    ASSERT_EQ(media.size(), 1u);
    EXPECT_TRUE(zipPart(out, media[0]) == jpeg);
    // The pages differ in size and orientation, so the flowing document needs a section for each.
    EXPECT_EQ(all(doc->doc, "w:sectPr").size(), 2u);
}

// Pictures transparent where their colour is a key colour go into the flowing Word document as
// PNGs that keep the transparency, whether their colours are RGB or an indexed palette.
TEST_F(OfficeExportTest, FlowingWordKeepsPicturesWithAColourKey) {
    // The image dictionary below repeats these as /Width 40 /Height 30, and the transparent
    // functions use bounds taken from them: 15 is half the height, and 30 is where the last band
    // of ten columns starts. Change them together.
    const int w = 40, h = 30;
    std::string rgb, indexed;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // RGB: a red ramp over the key colour black, which fills the lower half.
            char r = y < h / 2 ? char(40 + x * 5) : 0;
            // Braces make a string of three characters, including the two zeros. Red runs from 40
            // at x = 0 to 235 at x = 39, so no pixel of the upper half has the key colour.
            rgb += std::string{r, 0, 0};
            indexed += char(x / 10);  // four bands; the last one's entry is the key
        }
    // /Mask holds a lowest and a highest value for each component, compared with the samples as
    // stored. For RGB that takes three pairs, all zero for black. For the indexed image it is one
    // pair, and it names the palette index 3, not a colour. Each transparent function says which
    // pixels must come out clear.
    const struct {
        const char* name;
        std::string dict, data;
        bool (*transparent)(int x, int y);
    } cases[] = {
        {"rgb", "/ColorSpace /DeviceRGB /Mask [0 0 0 0 0 0]", rgb, [](int, int y) { return y >= 15; }},
        {"indexed", "/ColorSpace [/Indexed /DeviceRGB 3 <FF000000FF000000FF000000>] /Mask [3 3]", indexed,
         [](int x, int) { return x >= 30; }},
    };
    fz_context* ctx = pdfcore::ctx();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::RawPdf raw;
        // The image and the content stream are added before the page, because the page's
        // dictionary needs their object numbers.
        int image =
            raw.addStream(c.data, "/Type /XObject /Subtype /Image /Width 40 /Height 30 /BitsPerComponent 8 " + c.dict);
        // The cm matrix scales the unit square of the image to 200 x 150 points at (100, 400). The
        // word after it gives the page some text besides the picture.
        int content = raw.addStream("q 200 0 0 150 100 400 cm /Im1 Do Q BT /F1 12 Tf 72 700 Td (Keyed) Tj ET");
        raw.adoptPage(raw.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 " +
                              fixtures::RawPdf::ref(raw.helvetica()) + " >> /XObject << /Im1 " +
                              fixtures::RawPdf::ref(image) + " >> >> /Contents " + fixtures::RawPdf::ref(content) +
                              " >>"));
        std::string src = path(std::string("keyed-") + c.name + ".pdf"), out = src + ".docx";
        raw.save(src);
        json reply = run(wire::cmd::exportDocx, {{"src", src}, {"out", out}, {"mode", "flow"}});
        // An empty list of notes means the export had nothing to report about the picture, such as
        // a loss.
        EXPECT_EQ(reply["result"]["notes"], json::array());
        expectSoundPackage(out);
        std::vector<std::string> media;
        for (const auto& part : zipParts(out))
            if (part.rfind("word/media/", 0) == 0) media.push_back(part);
        ASSERT_EQ(media.size(), 1u);
        // JPEG has no alpha channel, so a picture that keeps its transparency has to be a PNG.
        ASSERT_EQ(media[0].substr(media[0].size() - 4), ".png");
        std::string png = zipPart(out, media[0]);
        // The PNG is decoded by MuPDF to look at its pixels. The calls go through pdfcore::call
        // because MuPDF reports errors by a long jump, which must not pass over C++ objects. Each
        // handle owns its result until the end of this round of the loop.
        pdfcore::Buffer buf(ctx, pdfcore::call(ctx, [&] {
                                return fz_new_buffer_from_copied_data(ctx, (const unsigned char*)png.data(),
                                                                      png.size());
                            }));
        pdfcore::Image img(ctx, pdfcore::call(ctx, [&] { return fz_new_image_from_buffer(ctx, buf.get()); }));
        pdfcore::Pixmap pix(ctx, pdfcore::call(ctx, [&] {
                                // With no area, matrix or size given, the image is decoded whole
                                // and at its own resolution, so the pixmap must measure 40 x 30.
                                return fz_get_pixmap_from_image(ctx, img.get(), nullptr, nullptr, nullptr, nullptr);
                            }));
        fz_pixmap* p = pix.get();
        ASSERT_EQ(p->w, w);
        ASSERT_EQ(p->h, h);
        ASSERT_TRUE(p->alpha);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Rows are stride bytes apart, pixels n bytes, and alpha is the last component of
                // a pixel. With n = 4, the alpha of pixel (30, 0) is at 30 * 4 + 3 = 123.
                int alpha = p->samples[size_t(y) * p->stride + size_t(x) * p->n + p->n - 1];
                // A fatal check, so the first wrong pixel ends the test and not up to 1200 of them
                // fail one by one.
                ASSERT_EQ(alpha, c.transparent(x, y) ? 0 : 255) << x << "," << y;
            }
    }
}

TEST_F(OfficeExportTest, WordLayoutHasOneSectionPerPageAtItsSize) {
    std::string out = path("sections.docx");
    run(wire::cmd::exportDocx, {{"src", mixed}, {"out", out}, {"mode", "layout"}});
    auto doc = parse(zipPart(out, "word/document.xml"));
    ASSERT_TRUE(doc->ok);
    auto sections = all(doc->doc, "w:sectPr");
    ASSERT_EQ(sections.size(), 2u);
    struct Size {
        int w, h;
        const char* orient;
    };
    // Word measures pages in twentieths of a point: 612 points are 12240 and 792 are 15840. A
    // portrait section is expected to carry no orientation, and a missing attribute reads as an
    // empty string.
    const Size sizes[] = {{612 * 20, 792 * 20, ""}, {842 * 20, 595 * 20, "landscape"}};
    for (size_t i = 0; i < 2; ++i) {
        pugi::xml_node size = sections[i].child("w:pgSz");
        EXPECT_EQ(size.attribute("w:w").as_int(), sizes[i].w) << i;
        EXPECT_EQ(size.attribute("w:h").as_int(), sizes[i].h) << i;
        EXPECT_STREQ(size.attribute("w:orient").as_string(), sizes[i].orient) << i;
    }
    // Each paragraph is a frame placed on the page where it stands, in its size and colour.
    std::map<std::string, pugi::xml_node> frames;
    // A missing child gives a null node, on which further calls are harmless and give null again,
    // so paragraphs without properties simply fail the condition. The keys come from texts and so
    // end in a space.
    for (auto& p : all(doc->doc, "w:p"))
        if (p.child("w:pPr").child("w:framePr")) frames[texts(p, "w:t")] = p;
    ASSERT_TRUE(frames.count("Beta & <gamma> ")) << frames.size();
    pugi::xml_node beta = frames["Beta & <gamma> "];
    pugi::xml_node frame = beta.child("w:pPr").child("w:framePr");
    // 72 points are 1440 units, with 2 points of tolerance.
    EXPECT_NEAR(frame.attribute("w:x").as_int(), 72 * 20, 40);
    // Word counts from the top of the page and PDF from the bottom. The baseline at 400 less the
    // 18 points of the font gives 792 - 400 - 18 = 374 points, or 7480 units; the tolerance is 5
    // points, since the top of the text depends on the font's metrics.
    EXPECT_NEAR(frame.attribute("w:y").as_int(), (792 - 400 - 18) * 20, 100);  // the top of the text
    EXPECT_STREQ(frame.attribute("w:hAnchor").as_string(), "page");
    pugi::xml_node rpr = beta.child("w:r").child("w:rPr");
    // Font sizes are in half points, so 18 points are written as 36.
    EXPECT_EQ(rpr.child("w:sz").attribute("w:val").as_int(), 36);
    EXPECT_STREQ(rpr.child("w:rFonts").attribute("w:ascii").as_string(), "Helvetica");
    // Page 1 has a drawing besides its text, so it has a picture behind the text; page 2 has none.
    std::vector<std::string> parts = zipParts(out);
    EXPECT_EQ(std::count(parts.begin(), parts.end(), "word/media/page1.png"), 1);
    EXPECT_EQ(std::count(parts.begin(), parts.end(), "word/media/page2.png"), 0);
    auto anchors = all(doc->doc, "wp:anchor");
    ASSERT_EQ(anchors.size(), 1u);
    EXPECT_STREQ(anchors[0].attribute("behindDoc").as_string(), "1");
    // The picture behind the text is as wide as the page.
    EXPECT_EQ(anchors[0].child("wp:extent").attribute("cx").as_llong(), 612LL * 12700);
}

TEST_F(OfficeExportTest, WordLayoutMarksRightToLeftParagraphs) {
    std::string out = path("rtl.docx");
    run(wire::cmd::exportDocx, {{"src", arabicPdf()}, {"out", out}, {"mode", "layout"}});
    auto doc = parse(zipPart(out, "word/document.xml"));
    ASSERT_TRUE(doc->ok);
    int rtl = 0, ltr = 0;
    for (auto& p : all(doc->doc, "w:p")) {
        std::string t = texts(p, "w:t");
        // This is empty only when the paragraph has no w:t at all, such as one that holds no run
        // of text.
        if (t.empty()) continue;
        bool bidi = bool(p.child("w:pPr").child("w:bidi"));
        bool runRtl = bool(p.child("w:r").child("w:rPr").child("w:rtl"));
        // The comparison needs the whole greeting in one w:t, since each further one would add a
        // space. A greeting split up or reordered falls into the other branch and fails there or
        // in the counts.
        if (t == kArabic + " ") {
            EXPECT_TRUE(bidi && runRtl) << t;
            ++rtl;
        } else {
            EXPECT_FALSE(bidi || runRtl) << t;
            ++ltr;
        }
    }
    // The counts catch what the loop cannot: a paragraph that is missing, doubled or broken in
    // two.
    EXPECT_EQ(rtl, 1);
    EXPECT_EQ(ltr, 1);
}

// A page with "Hello", a red rectangle, a blue ellipse, a horizontal rule, a picture and a
// diagonal line (which no preset shape stands for).
std::string editablePagePdf(const std::string& path) {
    fixtures::ContentDoc d;
    d.xobjects.push_back({"Im1", fixtures::XObjectSpec::Image, 16, 16, "", {0, 0, 100, 100}});
    std::string k = "0.5523";  // control point distance of a circle of radius 1
    // The first cm moves the origin to (400, 600) and the second scales by 50 and 30, so the four
    // curves of a unit circle become an ellipse 100 wide and 60 high. The export has to recognise
    // it from these curves, as PDF has no ellipse operator.
    std::string ellipse = "q 0 0 1 rg 1 0 0 1 400 600 cm 50 0 0 30 0 0 cm 1 0 m 1 " + k + " " + k + " 1 0 1 c -" + k +
                          " 1 -1 " + k + " -1 0 c -1 -" + k + " -" + k + " -1 0 -1 c " + k + " -1 1 -" + k +
                          " 1 0 c f Q\n";
    // The positions are read back by SlidesInEachMode. The rectangle covers x 100 to 300 and y 100
    // to 200, the rule is 2 points thick at y = 300, and the picture covers x 300 to 420 and y 400
    // to 480.
    d.pages.push_back(
        "BT /F1 24 Tf 72 700 Td (Hello) Tj ET\n"
        "1 0 0 rg 100 100 200 100 re f\n" +
        ellipse +
        "0 g 2 w 72 300 m 540 300 l S\n"
        "q 120 0 0 80 300 400 cm /Im1 Do Q\n"
        "0 1 0 RG 1 w 50 50 m 150 250 l S\n");
    fixtures::writeContentPdf(path, d);
    return path;
}

TEST_F(OfficeExportTest, SlidesInEachMode) {
    std::string editable = editablePagePdf(path("editable.pdf"));
    struct Row {
        const char* mode;
        std::string src;
        int slides;
        int pictures;  // on slide 1
        bool text;
    };
    const Row rows[] = {
        {"image", mixed, 2, 1, false},
        {"background", mixed, 2, 1, true},
        {"editable", editable, 1, 2, true},  // the photo, and the diagonal line's background
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mode);
        std::string out = path(std::string(row.mode) + ".pptx");
        run(wire::cmd::exportPptx, {{"src", row.src}, {"out", out}, {"mode", row.mode}});
        expectSoundPackage(out);
        auto pres = parse(zipPart(out, "ppt/presentation.xml"));
        ASSERT_TRUE(pres->ok);
        EXPECT_EQ(all(pres->doc, "p:sldId").size(), size_t(row.slides));
        pugi::xml_node size = pres->doc.child("p:presentation").child("p:sldSz");
        // A presentation has one size for all its slides. It is taken from the first page, so the
        // landscape second page of the mixed document does not change it.
        EXPECT_EQ(size.attribute("cx").as_llong(), 612LL * 12700);
        EXPECT_EQ(size.attribute("cy").as_llong(), 792LL * 12700);
        for (int s = 1; s <= row.slides; ++s) {
            auto slide = parse(zipPart(out, "ppt/slides/slide" + std::to_string(s) + ".xml"));
            ASSERT_TRUE(slide->ok) << s;
            auto pics = all(slide->doc, "p:pic");
            // The number of pictures in each row is given for the first slide alone, so the others
            // are checked just for their text.
            if (s == 1) {
                EXPECT_EQ(pics.size(), size_t(row.pictures));
            }
            std::string words = texts(slide->doc, "a:t");
            // Both pages of the mixed document have text, so in image mode no slide may hold any
            // a:t, and in background mode each must.
            EXPECT_EQ(!words.empty(), row.text) << words;
        }
    }

    // The editable slide: text box, preset shapes in their colours, the picture where it stands.
    auto slide = parse(zipPart(path("editable.pptx"), "ppt/slides/slide1.xml"));
    ASSERT_TRUE(slide->ok);
    // Shapes are grouped by the name of their preset geometry, with text boxes under "text". A
    // text box can have a rectangular geometry as well, so txBox is looked at first; otherwise it
    // could be counted as the red rectangle.
    std::map<std::string, std::vector<pugi::xml_node>> shapes;
    for (auto& sp : all(slide->doc, "p:sp")) {
        pugi::xml_node geom = sp.child("p:spPr").child("a:prstGeom");
        if (sp.child("p:nvSpPr").child("p:cNvSpPr").attribute("txBox").as_int() == 1)
            shapes["text"].push_back(sp);
        else
            shapes[geom.attribute("prst").as_string()].push_back(sp);
    }
    ASSERT_EQ(shapes["text"].size(), 1u);
    EXPECT_EQ(texts(shapes["text"][0], "a:t"), "Hello ");
    // A shape without a solid fill gives an empty string, which matches none of the expected
    // colours.
    auto fillOf = [](pugi::xml_node sp) {
        return std::string(sp.child("p:spPr").child("a:solidFill").child("a:srgbClr").attribute("val").as_string());
    };
    // Left, top, width and height in points, measured from the top left of the slide. It serves
    // shapes and pictures alike, since both keep their position under p:spPr.
    auto offset = [](pugi::xml_node shape) {
        pugi::xml_node x = shape.child("p:spPr").child("a:xfrm");
        return std::array<double, 4>{
            x.child("a:off").attribute("x").as_double() / 12700, x.child("a:off").attribute("y").as_double() / 12700,
            x.child("a:ext").attribute("cx").as_double() / 12700, x.child("a:ext").attribute("cy").as_double() / 12700};
    };
    ASSERT_EQ(shapes["rect"].size(), 1u);
    EXPECT_EQ(fillOf(shapes["rect"][0]), "FF0000");
    auto rect = offset(shapes["rect"][0]);
    EXPECT_NEAR(rect[0], 100, 1);
    // The rectangle's upper edge is at y = 200 in the PDF, so its top is 592 points down the
    // slide.
    EXPECT_NEAR(rect[1], 792 - 200, 1);
    EXPECT_NEAR(rect[2], 200, 1);
    EXPECT_NEAR(rect[3], 100, 1);
    ASSERT_EQ(shapes["ellipse"].size(), 1u);
    EXPECT_EQ(fillOf(shapes["ellipse"][0]), "0000FF");
    auto oval = offset(shapes["ellipse"][0]);
    // Twice the radii of 50 and 30. The tolerance is wider than for the rectangle, as the box is
    // derived from curves.
    EXPECT_NEAR(oval[2], 100, 2);
    EXPECT_NEAR(oval[3], 60, 2);
    ASSERT_EQ(shapes["line"].size(), 1u);
    auto rule = offset(shapes["line"][0]);
    EXPECT_NEAR(rule[1], 792 - 300, 1);
    // A horizontal rule is a line shape of no height; its thickness is in a:ln and not in its box.
    EXPECT_NEAR(rule[3], 0, 0.01);
    EXPECT_NEAR(shapes["line"][0].child("p:spPr").child("a:ln").attribute("w").as_double() / 12700, 2, 0.5);
    auto pics = all(slide->doc, "p:pic");
    ASSERT_EQ(pics.size(), 2u);
    // Slides draw their shapes in document order, so the background has to be the first picture
    // and the photo the second.
    auto back = offset(pics[0]), photo = offset(pics[1]);
    EXPECT_NEAR(back[2], 612, 1);  // the background covers the slide, behind everything
    EXPECT_NEAR(photo[0], 300, 1);
    // The photo's upper edge is at 400 + 80 = 480, which is 312 points down the slide.
    EXPECT_NEAR(photo[1], 792 - 480, 1);
    EXPECT_NEAR(photo[2], 120, 1);
    EXPECT_NEAR(photo[3], 80, 1);
}

TEST_F(OfficeExportTest, SlidesOfOtherSizesAreScaledAndCentred) {
    std::string out = path("scaled.pptx");
    run(wire::cmd::exportPptx, {{"src", mixed}, {"out", out}, {"mode", "image"}});
    auto slide = parse(zipPart(out, "ppt/slides/slide2.xml"));
    ASSERT_TRUE(slide->ok);
    pugi::xml_node x = all(slide->doc, "p:pic").at(0).child("p:spPr").child("a:xfrm");
    // The scale is about 0.727, which makes the page 612 points wide and about 432.5 high. The
    // space left over is shared equally above and below, about 179.8 points each. The tolerances
    // of 2 are in EMU, so they allow for rounding and nothing else.
    double scale = 612.0 / 842;  // the landscape page fits the portrait slide's width
    EXPECT_NEAR(x.child("a:ext").attribute("cx").as_double(), 612 * 12700, 2);
    EXPECT_NEAR(x.child("a:ext").attribute("cy").as_double(), 595 * scale * 12700, 2);
    EXPECT_NEAR(x.child("a:off").attribute("x").as_double(), 0, 2);
    EXPECT_NEAR(x.child("a:off").attribute("y").as_double(), (792 - 595 * scale) / 2 * 12700, 2);
}

// Cells of sheet n: reference → (is number, value text).
std::map<std::string, std::pair<bool, std::string>> cells(const std::string& xlsx, int sheet, bool* rtl = nullptr) {
    std::map<std::string, std::pair<bool, std::string>> out;
    auto x = parse(zipPart(xlsx, "xl/worksheets/sheet" + std::to_string(sheet) + ".xml"));
    EXPECT_TRUE(x->ok);
    for (auto& c : all(x->doc, "c")) {
        // A cell without a type is a number by default in SpreadsheetML, and its value is in v.
        // Text is read from the inline string in is/t, so a text cell stored in another way would
        // come back empty.
        bool number = std::string(c.attribute("t").as_string()).empty();
        std::string v = number ? c.child("v").text().get() : c.child("is").child("t").text().get();
        out[c.attribute("r").as_string()] = {number, v};
    }
    // at(0) throws when the sheet has no view, which fails the test. A view without the attribute
    // reads as left to right.
    if (rtl) *rtl = all(x->doc, "sheetView").at(0).attribute("rightToLeft").as_bool();
    return out;
}

TEST_F(OfficeExportTest, SheetsFindRowsColumnsAndNumbers) {
    // Writes each cell as its own text object, 120 points to the right per column and 20 down per
    // row. A new BT resets the position, so each Td counts from the page's origin: with a start of
    // (72, 700), row 1, column 2 stands at (312, 680). No lines are drawn, so rows and columns
    // must be found from positions alone.
    auto grid = [](const std::vector<std::vector<std::string>>& rows, float x0, float y0) {
        std::string s;
        for (size_t r = 0; r < rows.size(); ++r)
            for (size_t c = 0; c < rows[r].size(); ++c)
                s += "BT /F1 11 Tf " + std::to_string(x0 + 120 * c) + " " + std::to_string(y0 - 20 * r) + " Td (" +
                     rows[r][c] + ") Tj ET\n";
        return s;
    };
    fixtures::PdfBuilder b;
    fixtures::PageSpec table;
    // The row forms cover grouping, a sign, a percentage and a plain decimal. "007" must stay
    // text, because as a number it would lose its zeros.
    table.content = grid({{"1,234.5", "-7", "12%"}, {"3", "0.25", "+8"}, {"007", "1,000,000", "x"}}, 72, 700);
    b.addPage(table);
    fixtures::PageSpec prose;
    prose.content = fixtures::textContent({"The first line of prose,", "the second one", "and a third."});
    b.addPage(prose);
    fixtures::PageSpec comma;  // a page writing decimals with a comma
    // "1.000" is the telling cell. By itself it could be one, but the cells around it, such as
    // "3,5" and "1.234,75", show that the comma is the decimal sign here, so the point groups
    // thousands and the value is 1000.
    comma.content = grid({{"Item", "3,5", "1.234,75"}, {"Other", "2,25", "10"}, {"Last", "7,1", "1.000"}}, 72, 700);
    b.addPage(comma);
    std::string src = path("sheets.pdf"), out = path("sheets.xlsx");
    b.save(src);
    run(wire::cmd::exportXlsx, {{"src", src}, {"out", out}});
    expectSoundPackage(out);
    auto book = parse(zipPart(out, "xl/workbook.xml"));
    ASSERT_TRUE(book->ok);
    auto sheets = all(book->doc, "sheet");
    ASSERT_EQ(sheets.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(sheets[i].attribute("name").as_string(), "Page " + std::to_string(i + 1));

    struct Expect {
        int sheet;
        const char* ref;
        bool number;
        std::string value;
    };
    // Values are given as the file must store them, with a decimal point and no grouping: "12%"
    // becomes 0.12 and "+8" becomes 8.
    const Expect expected[] = {
        {1, "A1", true, "1234.5"},
        {1, "B1", true, "-7"},
        {1, "C1", true, "0.12"},
        {1, "A2", true, "3"},
        {1, "B2", true, "0.25"},
        {1, "C2", true, "8"},
        {1, "A3", false, "007"},
        {1, "B3", true, "1000000"},
        {1, "C3", false, "x"},
        {2, "A1", false, "The first line of prose,"},
        {2, "A2", false, "the second one"},
        {2, "A3", false, "and a third."},
        {3, "A1", false, "Item"},
        {3, "B1", true, "3.5"},
        {3, "C1", true, "1234.75"},
        {3, "B2", true, "2.25"},
        {3, "C3", true, "1000"},
    };
    std::map<int, std::map<std::string, std::pair<bool, std::string>>> read;
    for (int s = 1; s <= 3; ++s) read[s] = cells(out, s);
    for (const Expect& e : expected) {
        SCOPED_TRACE(std::to_string(e.sheet) + " " + e.ref);
        // Checked before the cell is read with [], which would otherwise add an empty entry and
        // upset the counts of cells at the end.
        ASSERT_TRUE(read[e.sheet].count(e.ref));
        auto [number, value] = read[e.sheet][e.ref];
        EXPECT_EQ(number, e.number) << value;
        if (e.number) {
            // Numbers are compared by value, so 1234.5 and 1234.50 are equally right; text must
            // match exactly.
            EXPECT_DOUBLE_EQ(std::stod(value), std::stod(e.value));
        } else {
            EXPECT_EQ(value, e.value);
        }
    }
    // Three rows of three cells, and nothing split off or left over.
    EXPECT_EQ(read[1].size(), 9u);
    EXPECT_EQ(read[2].size(), 3u);  // prose stays in column A
}

TEST_F(OfficeExportTest, SheetOfRightToLeftTextRunsRightToLeft) {
    std::string out = path("rtl.xlsx");
    run(wire::cmd::exportXlsx, {{"src", arabicPdf()}, {"out", out}});
    bool rtl = false;
    auto c = cells(out, 1, &rtl);
    EXPECT_FALSE(rtl) << "one Latin line and one Arabic line: not mostly right to left";
    std::string only = path("only-arabic.pdf");
    fixtures::PdfBuilder b;
    // A blank page leaves the Arabic text as the sole text of the document, so the sheet has to
    // turn its direction.
    b.addPage(fixtures::PageSpec{});
    b.save(path("empty.pdf"));
    enginetest::editTo(*engine, wire::cmd::textAdd,
                       {{"page", 0},
                        {"rect", {100, 500, 400, 540}},
                        {"text", kArabic + " " + kArabic},
                        {"style",
                         {{"font", "Noto Naskh Arabic"},
                          {"size", 14},
                          {"color", "#000000"},
                          {"bold", false},
                          {"italic", false},
                          {"align", "right"}}}},
                       path("empty.pdf"), only);
    // This writes over the sheet exported above, so it also needs an export to replace a file that
    // is already there.
    run(wire::cmd::exportXlsx, {{"src", only}, {"out", out}});
    c = cells(out, 1, &rtl);
    EXPECT_TRUE(rtl);
    ASSERT_EQ(c.count("A1"), 1u);
    // The greeting written twice must come back whole, in reading order and in one cell; the gaps
    // between its words must not be taken for columns.
    EXPECT_EQ(c["A1"].second, kArabic + " " + kArabic);
}

TEST_F(OfficeExportTest, BadRequestsAndFailuresLeaveNothingBehind) {
    // The hash is compared at the end to show that none of the refused or failed exports changed
    // the source.
    std::string before = fixtures::sha256File(mixed);
    std::string broken = path("broken.pdf");
    // The header is that of a PDF but nothing after it is, so the failure comes when the document
    // is opened, after the request itself has been accepted.
    fixtures::writeFile(broken, "%PDF-1.7\nthis is not a PDF body at all\n");
    struct Row {
        const char* what;
        wire::Command cmd;
        json args;
        const char* code;
        const char* named;  // a word the message must hold
    };
    // The first rows are requests refused for an argument, and the message must name it. The /proc
    // rows fail on writing: no folder can be made there, not even by root, so they hold whichever
    // user runs the tests. The last two fail on reading.
    const Row rows[] = {
        {"unknown docx mode",
         wire::cmd::exportDocx,
         {{"src", mixed}, {"out", path("x.docx")}, {"mode", "exact"}},
         "bad_request",
         "mode"},
        {"missing docx mode", wire::cmd::exportDocx, {{"src", mixed}, {"out", path("x.docx")}}, "bad_request", "mode"},
        {"unknown pptx mode",
         wire::cmd::exportPptx,
         {{"src", mixed}, {"out", path("x.pptx")}, {"mode", "layout"}},
         "bad_request",
         "mode"},
        {"missing out", wire::cmd::exportXlsx, {{"src", mixed}}, "bad_request", "out"},
        {"docx into a folder that is not there",
         wire::cmd::exportDocx,
         {{"src", mixed}, {"out", "/proc/no-such/x.docx"}, {"mode", "layout"}},
         "io",
         ""},
        {"pptx into a folder that is not there",
         wire::cmd::exportPptx,
         {{"src", mixed}, {"out", "/proc/no-such/x.pptx"}, {"mode", "image"}},
         "io",
         ""},
        {"xlsx into a folder that is not there",
         wire::cmd::exportXlsx,
         {{"src", mixed}, {"out", "/proc/no-such/x.xlsx"}},
         "io",
         ""},
        {"malformed PDF", wire::cmd::exportXlsx, {{"src", broken}, {"out", path("broken.xlsx")}}, "open", ""},
        {"malformed PDF to Word",
         wire::cmd::exportDocx,
         {{"src", broken}, {"out", path("broken.docx")}, {"mode", "flow"}},
         "open",
         ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        json r = engine->call(row.cmd, row.args);
        EXPECT_EQ(r["ok"], false) << r.dump();
        EXPECT_EQ(r["code"], row.code) << r.dump();
        // An empty word is found at position 0 of any message, so rows with "" do not constrain
        // the text.
        EXPECT_NE(r.value("error", "").find(row.named), std::string::npos) << r.dump();
        // The row that leaves out the output path has no file to look for.
        if (row.args.contains("out")) {
            EXPECT_FALSE(fixtures::fileExists(row.args["out"].get<std::string>()));
        }
    }
    // The whole directory is searched, so a temporary file left by an earlier test of the suite is
    // reported here too.
    for (const auto& name : fixtures::listDir(dir))
        EXPECT_EQ(name.find(".orvik-"), std::string::npos) << "temporary file left: " << name;
    EXPECT_EQ(fixtures::sha256File(mixed), before);
}

// The files open in an office suite, which reads their text back (converted to PDF, then read with
// pdftotext).
TEST_F(OfficeExportTest, OfficeSuiteOpensEveryExport) {
    if (enginetest::exitStatus("command -v soffice") != 0) GTEST_SKIP() << "no office suite installed";
    std::string src = arabicPdf();
    struct Row {
        std::string file;
        wire::Command cmd;
        json extra;
    };
    // The names differ before the extension because the converter names its PDF after that part
    // alone: suite-flow.docx becomes suite-flow.pdf.
    const Row rows[] = {
        {"suite-layout.docx", wire::cmd::exportDocx, {{"mode", "layout"}}},
        {"suite-flow.docx", wire::cmd::exportDocx, {{"mode", "flow"}}},
        {"suite-editable.pptx", wire::cmd::exportPptx, {{"mode", "editable"}}},
        {"suite-background.pptx", wire::cmd::exportPptx, {{"mode", "background"}}},
        {"suite.xlsx", wire::cmd::exportXlsx, json::object()},
    };
    std::string outDir = path("suite");
    // A profile of its own keeps this run apart from an office suite already open for the same
    // user, which could otherwise take over the command. The timeout turns a hanging conversion
    // into a failure after 300 seconds.
    std::string cmdline = "cd " + fixtures::shellQuote(dir) + " && timeout 300 soffice --headless --norestore " +
                          "-env:UserInstallation=file://" + dir + "/suite-profile --convert-to pdf --outdir " +
                          fixtures::shellQuote(outDir);
    // Each export is made here and its path added to the command, so that a single run of the
    // suite converts all five.
    for (const Row& row : rows) {
        json args = row.extra;
        args["src"] = src;
        args["out"] = path(row.file);
        run(row.cmd, args);
        cmdline += " " + fixtures::shellQuote(path(row.file));
    }
    ASSERT_EQ(enginetest::exitStatus(cmdline + " >/dev/null 2>&1"), 0) << cmdline;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        std::string pdf = outDir + "/" + row.file.substr(0, row.file.rfind('.')) + ".pdf";
        // An exit status of zero does not prove that each file was converted, so each PDF is
        // looked for as well.
        ASSERT_TRUE(fixtures::fileExists(pdf));
        std::string text = fixtures::runCommand("pdftotext -enc UTF-8 " + fixtures::shellQuote(pdf) + " -");
        EXPECT_NE(text.find("Latin line"), std::string::npos) << text;
        // The Arabic words come back as letters in reading order.
        EXPECT_NE(text.find("\xD8\xA8\xD9\x83\xD9\x85"), std::string::npos) << text;  // the second word
    }
}

}  // namespace

namespace {

// All the text inside a node, in document order.
std::string allText(const pugi::xml_node& node) {
    // Goes down through all levels, because an office suite may split a paragraph into spans. The
    // text() of pugixml would give just the first piece of text directly inside the node.
    std::string s;
    for (pugi::xml_node n = node.first_child(); n; n = n.next_sibling())
        s += n.type() == pugi::node_pcdata ? std::string(n.value()) : allText(n);
    return s;
}

}  // namespace

// Word (flowing and exact layout) and PowerPoint (editable) exports of the LibreOffice report,
// opened again in LibreOffice: in flowing Word the table is a table of five columns holding the
// cells in order; in the layout styles every cell's text stands within 3 pt of where it stood.
TEST_F(OfficeExportTest, TablesOfAnOfficeReportStayTables) {
    if (!fixtures::officeSuiteFound()) GTEST_SKIP() << "no office suite installed";
    fixtures::writeFile(path("report.fodt"), fixtures::reportDocument());
    // The source is a PDF drawn by LibreOffice from a document with a real table, so the export
    // sees lines and positioned text, as in a PDF from an office user, and has to work out the
    // table again.
    ASSERT_TRUE(fixtures::officeConvert(dir, {path("report.fodt")}, "pdf", dir));
    const std::string src = path("report.pdf");
    ASSERT_TRUE(fixtures::fileExists(src));

    // The flowing document's table, as LibreOffice reads it back (a flat OpenDocument text).
    run(wire::cmd::exportDocx, {{"src", src}, {"out", path("report-flow.docx")}, {"mode", "flow"}});
    // The page rules its cells, so the table is ruled.
    auto flowXml = parse(zipPart(path("report-flow.docx"), "word/document.xml"));
    ASSERT_TRUE(flowXml->ok);
    EXPECT_EQ(all(flowXml->doc, "w:tbl").size(), 1u);
    EXPECT_EQ(all(flowXml->doc, "w:tblBorders").size(), 1u);
    ASSERT_TRUE(fixtures::officeConvert(dir, {path("report-flow.docx")}, "fodt", path("report-back")));
    auto back = parse(fixtures::readFile(path("report-back/report-flow.fodt")));
    ASSERT_TRUE(back->ok);
    auto tables = all(back->doc, "table:table");
    ASSERT_EQ(tables.size(), 1u);
    // OpenDocument may write equal neighbouring columns as one element with a repeat count. A
    // single column followed by one repeated four times gives 1 + 4 = 5.
    int columns = 0;
    for (auto& col : all(tables[0], "table:table-column")) {
        pugi::xml_attribute repeated = col.attribute("table:number-columns-repeated");
        columns += repeated ? repeated.as_int() : 1;
    }
    EXPECT_EQ(columns, 5);
    auto rows = all(tables[0], "table:table-row");
    ASSERT_EQ(rows.size(), 4u);
    for (size_t r = 0; r < 4; ++r) {
        auto cells = all(rows[r], "table:table-cell");
        // A cell hidden by a merged neighbour has another element name in OpenDocument, so a
        // wrongly merged cell makes this count fall below five.
        ASSERT_EQ(cells.size(), 5u) << "row " << r;
        for (size_t c = 0; c < 5; ++c) {
            std::string text = allText(cells[c]);
            // The cell must contain the expected text and may hold more around it, such as white
            // space from the file's indentation.
            EXPECT_NE(text.find(fixtures::kReportCells[r][c]), std::string::npos) << r << "," << c << ": " << text;
        }
    }
    // The paragraphs around the table stay paragraphs, outside it; the Arabic one is one paragraph.
    EXPECT_EQ(allText(tables[0]).find("This report"), std::string::npos);
    // Counts the paragraphs that hold one Arabic word in reading order. Zero would mean that it
    // was lost or its letters were turned round, and more than one that the text was doubled.
    int arabicParagraphs = 0;
    for (auto& p : all(back->doc, "text:p"))
        if (allText(p).find("\xD8\xAA\xD9\x82\xD8\xB1\xD9\x8A\xD8\xB1") != std::string::npos) ++arabicParagraphs;
    EXPECT_EQ(arabicParagraphs, 1);

    // The layout styles, drawn by LibreOffice: each cell's text where it stood.
    run(wire::cmd::exportDocx, {{"src", src}, {"out", path("report-layout.docx")}, {"mode", "layout"}});
    run(wire::cmd::exportPptx, {{"src", src}, {"out", path("report-editable.pptx")}, {"mode", "editable"}});
    ASSERT_TRUE(fixtures::officeConvert(dir, {path("report-layout.docx"), path("report-editable.pptx")}, "pdf",
                                        path("report-drawn")));
    for (const char* file : {"report-layout", "report-editable"})
        EXPECT_EQ(fixtures::cellsOutOfPlace(src, path("report-drawn/") + file + ".pdf", 3.0),
                  std::vector<std::string>{})
            << file;
}
