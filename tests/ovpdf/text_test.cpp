// Text the engine sets ("text.add"): read back by poppler exactly as written (Latin, Arabic with
// its ligatures, line breaks), placed and wrapped inside its box, with subset fonts that keep the
// file small, and refused with a sentence naming the argument when the request is malformed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <sstream>

#include "engine_process.h"
#include "engine_suite.h"
#include "fixtures/pdf_builder.h"
#include "fixtures/pdf_words.h"
#include "fixtures/producer_fixtures.h"
#include "fixtures/raw_pdf.h"
#include "fixtures/readers.h"
#include "test_support.h"

using enginetest::json;
using fixtures::pdfWords;

namespace {

// poppler's text of one page, without the directional embedding marks (U+202A-U+202E) it puts
// around right-to-left lines.
std::string pageText(const std::string& path, int page = 0) {
    // The engine counts pages from 0 and pdftotext from 1, so page 0 becomes "-f 1 -l 1". Giving
    // the same number as first and last limits the output to that page.
    std::string p = std::to_string(page + 1);
    std::string text =
        fixtures::runCommand("pdftotext -q -f " + p + " -l " + p + " " + fixtures::shellQuote(path) + " -");
    // Each of these marks takes three bytes in UTF-8, which is why three bytes are erased at a
    // time. The search starts from the front again after each erase and ends once the mark is
    // gone. Without this, the exact comparisons of Arabic text would fail on characters that the
    // page doesn't hold.
    for (const char* mark : {"\u202A", "\u202B", "\u202C", "\u202D", "\u202E"})
        for (size_t at; (at = text.find(mark)) != std::string::npos;) text.erase(at, 3);
    return text;
}

// pdftotext ends a page with line breaks and a form feed, which an exact comparison must not see.
// Just the end is cut, so stray characters before the text still fail a test. The empty check
// comes first because back() needs at least one character.
std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\f' || s.back() == ' ')) s.pop_back();
    return s;
}

// Builds a complete style with all six keys, so a test spells out just what it varies. The
// arguments are positional: to ask for bold, a caller also has to give size, color and align. A
// test that needs a key to be absent writes its own object instead.
json style(const std::string& font = "Liberation Sans", double size = 12, const std::string& color = "#1F4E99",
           const std::string& align = "left", bool bold = false, bool italic = false) {
    return {{"font", font}, {"size", size}, {"color", color}, {"bold", bold}, {"italic", italic}, {"align", align}};
}

// The tests share the input files named by the static members and don't write to them; each result
// goes to a path of its own. Keep the output names distinct, since some tests also check that a
// refused request left no file at its destination.
struct TextTest : enginetest::EngineSuite<TextTest> {
    static constexpr const char* kTag = "text";
    static void writeFixtures() {
        blank = path("blank.pdf");
        fixtures::PdfBuilder b;
        b.addPage({});
        b.save(blank);
        rotated = path("rotated.pdf");
        fixtures::PdfBuilder r;
        // The page itself stays empty and just carries a quarter turn, so the words found on it
        // later are the ones the engine added.
        fixtures::PageSpec turned;
        turned.rotate = 90;
        r.addPage(turned);
        r.save(rotated);
        textPdf = path("text.pdf");
        fixtures::writeTextPdf(textPdf, 1);
        // Recognised elsewhere: invisible text written straight into the page's content, beside
        // visible text and text that only clips.
        foreignOcr = path("foreign-ocr.pdf");
        fixtures::PdfBuilder f;
        fixtures::PageSpec foreign;
        // Render mode 3 paints nothing, and mode 7 adds the glyphs to the clipping path. The clip
        // sits between q and Q so that it ends before the rectangle is filled. The rectangle lies
        // well away from the clipping words: if an edit dropped that Q, the rectangle would be
        // clipped away and the pixel comparison in RecognisingTwiceLeavesOneLayer would show it.
        foreign.content = fixtures::textContent({"Visible heading"}) +
                          "BT 3 Tr /F1 10 Tf 72 300 Td (Old scanner words) Tj ET\n"
                          "q BT 7 Tr /F1 10 Tf 72 200 Td (Clipping words) Tj ET Q\n"
                          "q 0 0 1 rg 300 100 100 50 re f Q\n";
        f.addPage(foreign);
        f.save(foreignOcr);
    }
    static inline std::string blank, rotated, textPdf, foreignOcr;

    // Sends one "text.add" for page 0 and returns the path of the written file, ready for the
    // poppler helpers or as the source of a further edit. The rectangle is given in page space as
    // left, bottom, right, top, in points.
    std::string add(const std::string& src, const std::string& name, const std::string& text, json rect,
                    json st = style()) {
        return enginetest::editTo(*engine, wire::cmd::textAdd,
                                  {{"page", 0}, {"rect", rect}, {"text", text}, {"style", st}}, src, path(name));
    }
};

TEST_F(TextTest, LatinTextReadsBackAtItsBoxAndAddsLittle) {
    std::string out = add(blank, "hello.pdf", "Hello world", {100, 600, 300, 640});
    EXPECT_EQ(trimmed(pageText(out)), "Hello world");
    auto words = pdfWords(out);
    ASSERT_EQ(words.size(), 2u);
    EXPECT_NEAR(words[0].x0, 100, 2);
    EXPECT_NEAR(words[0].y1, 640, 2);  // the top of the box
    // The limit is on growth over the blank page, so it holds whatever the builder writes around
    // it. A font embedded whole would be likely to break it, while the few glyphs of "Hello world"
    // stay far below.
    EXPECT_LT(fixtures::readFile(out).size(), fixtures::readFile(blank).size() + 30 * 1024);

    // One embedded subset font with a ToUnicode map, in a form marked as the engine's text.
    std::string fonts = fixtures::runCommand("pdffonts " + fixtures::shellQuote(out));
    EXPECT_NE(fonts.find("LiberationSans"), std::string::npos) << fonts;
    EXPECT_NE(fonts.find("CID TrueType"), std::string::npos) << fonts;
    EXPECT_NE(fonts.find("yes yes yes"), std::string::npos) << fonts;  // embedded, subset, Unicode map
    // In qpdf's JSON the "qpdf" array holds a header first and the map of objects second, hence
    // index 1.
    json q = fixtures::qpdfJson(out);
    bool marked = false;
    // Objects without a stream are passed over before their dictionary is read, and a dictionary
    // that lacks the key counts as not marked. One marked stream is enough.
    for (auto& [key, obj] : q["qpdf"][1].items())
        if (obj.contains("stream") && obj["stream"]["dict"].value("/OrvikText", false)) marked = true;
    EXPECT_TRUE(marked);
}

TEST_F(TextTest, ArabicAndLigaturesReadBackInLogicalOrder) {
    // Each row pairs a text with a font that has its letters or ligatures. Where several
    // characters share one glyph, the text can be read back just if the font's Unicode map gives
    // that glyph all of its characters.
    struct Case {
        std::string text;
        std::string font;
    } cases[] = {{"مرحبا بكم", "Noto Naskh Arabic"},
                 {"لا إله", "Noto Naskh Arabic"},  // lam-alef is one glyph
                 {"السلام عليكم", "Noto Naskh Arabic"},
                 {"office final affine", "DejaVu Serif"}};  // fi and ffi ligatures
    int n = 0;
    for (const auto& c : cases) {
        // The counter keeps the rows' files apart, and the text export is written beside each PDF
        // under the same name with ".txt" added.
        std::string out = add(blank, "ar" + std::to_string(n++) + ".pdf", c.text, {100, 600, 400, 640}, style(c.font));
        EXPECT_EQ(trimmed(pageText(out)), c.text);
        // The engine's own readers put the visually ordered glyphs back into logical order too.
        std::string exported = out + ".txt";
        enginetest::okResult(*engine, wire::cmd::exportText, {{"src", out}, {"out", exported}});
        EXPECT_EQ(trimmed(fixtures::readFile(exported)), c.text);
    }
}

TEST_F(TextTest, ArabicInALatinStyleFallsBackToAFontThatHasIt) {
    std::string out =
        add(blank, "fallback.pdf", "Price: مرحبا dollars", {100, 600, 400, 640}, style("Liberation Serif"));
    // The engine's own reader has to return the mixed line exactly, in logical order, and as one
    // paragraph even though it is set in two fonts.
    json list = enginetest::okResult(*engine, wire::cmd::textParagraphs, {{"src", out}, {"page", 0}})["paragraphs"];
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["text"], "Price: مرحبا dollars");
    // poppler reorders mixed lines word by word, so only the words are compared.
    std::string read = pageText(out);
    for (const char* word : {"Price:", "مرحبا", "dollars"}) EXPECT_NE(read.find(word), std::string::npos) << read;
    // Two subset fonts: the style's own and one that has Arabic letters.
    std::string fonts = fixtures::runCommand("pdffonts " + fixtures::shellQuote(out));
    // A subset font's name has a tag and a plus sign before it. The plus sign and the closing
    // space pin the name at both ends, so a bold or italic face of the same family would not
    // match.
    EXPECT_NE(fonts.find("+LiberationSerif "), std::string::npos) << fonts;
    size_t subsets = 0;
    // Counts the rows of pdffonts that show an Identity-H font which is embedded, subset and has a
    // Unicode map. The run of spaces is the padding of the encoding column, so it has to match
    // pdffonts' layout exactly. Moving on by one after each hit keeps the search from finding the
    // same row again.
    for (size_t at = 0; (at = fonts.find("Identity-H       yes yes yes", at)) != std::string::npos; ++at) ++subsets;
    EXPECT_EQ(subsets, 2u) << fonts;
}

TEST_F(TextTest, LongTextWrapsInsideTheBoxAndHardBreaksStay) {
    std::string text = "The quick brown fox jumps over the lazy dog and keeps running far away";
    std::string out = add(blank, "wrap.pdf", text + "\nSecond paragraph", {72, 500, 222, 700});
    auto words = pdfWords(out);
    ASSERT_FALSE(words.empty());
    // Both ends start at the top of the first word, and the loop then lowers the bottom to the
    // lowest word. One 12 pt line spans roughly its own size, so an extent above 48 pt can't come
    // from a single line or from two.
    double top = words.front().y1, bottom = top;
    for (const auto& w : words) {
        EXPECT_LE(w.x1, 222.5) << w.text;
        EXPECT_GE(w.x0, 71.5) << w.text;
        bottom = std::min(bottom, w.y0);
    }
    EXPECT_GT(top - bottom, 4 * 12.0);  // several lines
    std::string read = pageText(out);
    std::string joined;
    // Wrapping may break the line at any space, so line ends are turned into spaces before the
    // search for words that run across the two paragraphs. The search after it uses the untouched
    // text, because there the line break itself is what must have survived.
    for (char c : read) joined += c == '\n' ? ' ' : c;
    EXPECT_NE(joined.find("far away Second paragraph"), std::string::npos) << read;
    EXPECT_NE(read.find("\nSecond paragraph"), std::string::npos) << read;
}

TEST_F(TextTest, AlignmentPlacesLinesAgainstTheirEdge) {
    // The box runs from 100 to 400, so a left-aligned word starts at 100 and a right-aligned one
    // ends at 400. A centred word has no edge known beforehand; its middle is compared with (100 +
    // 400) / 2 = 250 instead.
    struct Case {
        const char* align;
        float x0, x1;  // expected word extent (either may be -1: not checked)
    } cases[] = {{"left", 100, -1}, {"right", -1, 400}, {"center", -1, -1}};
    for (const auto& c : cases) {
        std::string out = add(blank, std::string("align-") + c.align + ".pdf", "Edge", {100, 600, 400, 640},
                              style("Liberation Sans", 12, "#000000", c.align));
        auto words = pdfWords(out);
        ASSERT_EQ(words.size(), 1u) << c.align;
        if (c.x0 >= 0) {
            EXPECT_NEAR(words[0].x0, c.x0, 1.5) << c.align;
        }
        if (c.x1 >= 0) {
            EXPECT_NEAR(words[0].x1, c.x1, 1.5) << c.align;
        }
        if (std::string(c.align) == "center") {
            EXPECT_NEAR((words[0].x0 + words[0].x1) / 2, 250, 1.5);
        }
    }
    // Justified lines reach both edges; the last line stays at the left.
    std::string out = add(blank, "justify.pdf", "aaa bbb ccc ddd eee fff ggg hhh iii jjj kkk lll", {100, 500, 220, 700},
                          style("Liberation Sans", 12, "#000000", "justify"));
    auto words = pdfWords(out);
    ASSERT_GT(words.size(), 4u);
    // The text is too wide for the 120 pt box, so it wraps and its first line is one that gets
    // stretched. Words within 1 pt of the first word's height belong to that line, and the
    // furthest right edge among them has to meet the box at 220.
    double firstLine = words[0].y0, right = 0;
    for (const auto& w : words)
        if (std::abs(w.y0 - firstLine) < 1) right = std::max(right, w.x1);
    EXPECT_NEAR(right, 220, 1.5);
}

TEST_F(TextTest, TextOnARotatedPageReadsUpright) {
    // In page space the box is 40 wide and 300 high. With the page turned by 90 degrees it is
    // shown 300 wide and 40 high, which leaves room for both words on one line.
    std::string out = add(rotated, "rot.pdf", "Upright words", {100, 100, 140, 400});
    EXPECT_EQ(trimmed(pageText(out)), "Upright words");
    // Shown rotated, the page is 792 wide: the text runs along the box's long side.
    auto words = pdfWords(out);
    ASSERT_EQ(words.size(), 2u);
    EXPECT_GT(words[1].x0, words[0].x1);
    EXPECT_NEAR(words[0].y0, words[1].y0, 1);
}

TEST_F(TextTest, ExistingContentIsKeptAndTheNewTextIsDrawn) {
    std::string out = add(textPdf, "over.pdf", "Added line", {300, 300, 500, 340});
    std::string read = pageText(out);
    EXPECT_NE(read.find("Page 1"), std::string::npos) << read;
    EXPECT_NE(read.find("Added line"), std::string::npos) << read;
    // At 72 dpi one pixel covers one point, so the box of the text can be used for the pixels as
    // well. Reading the words back would not prove that they are painted, because pdftotext also
    // returns invisible text; the dark pixels do.
    auto raster = fixtures::renderPage(out, 0, 72);
    EXPECT_GT(fixtures::darkPixels(raster, 300, 300, 500, 340), 20);
    // A second text on the same page keeps both.
    std::string twice = enginetest::editTo(
        *engine, wire::cmd::textAdd,
        {{"page", 0}, {"rect", {300, 200, 500, 240}}, {"text", "Again"}, {"style", style()}}, out, path("over2.pdf"));
    read = pageText(twice);
    EXPECT_NE(read.find("Added line"), std::string::npos) << read;
    EXPECT_NE(read.find("Again"), std::string::npos) << read;
    EXPECT_NE(read.find("Page 1"), std::string::npos) << read;
}

TEST_F(TextTest, MalformedRequestsNameTheArgument) {
    // A request that is valid in every argument. Each row below replaces a single key in a copy of
    // it, so a refusal can be put down to that key alone.
    json good = {{"src", blank}, {"dst", path("never.pdf")}, {"page", 0}, {"rect", {100, 600, 300, 640}},
                 {"text", "Hi"}, {"style", style()}};
    // The rectangles have no width, no height or just 2 pt of width, and one isn't an array at
    // all. The texts are empty, hold control characters (the last one, U+0085, takes two bytes in
    // UTF-8) or are a number. For a style that is an object, the error has to name the key inside
    // it, such as "size", and not "style".
    struct Case {
        const char* key;
        json value;
        const char* named;
    } cases[] = {
        {"rect", {100, 600, 100, 640}, "rect"},
        {"rect", {100, 600, 300, 600}, "rect"},
        {"rect", {100, 600, 102, 640}, "rect"},
        {"rect", "wide", "rect"},
        {"text", "", "text"},
        {"text", "bell\x07", "text"},
        {"text", "soh\x01", "text"},
        {"text", "c1\xC2\x85", "text"},
        {"text", 5, "text"},
        {"style", style("Liberation Sans", 0), "size"},
        {"style", style("Liberation Sans", 501), "size"},
        {"style", style("Liberation Sans", 12, "red"), "color"},
        {"style", style("Liberation Sans", 12, "#12345"), "color"},
        {"style", style("Liberation Sans", 12, "#000000", "middle"), "align"},
        {"style", json{{"font", "Liberation Sans"}, {"size", 12}}, "color"},
        {"style", "bold", "style"},
    };
    for (const auto& c : cases) {
        json args = good;
        args[c.key] = c.value;
        json r = engine->call(wire::cmd::textAdd, args);
        // The default is true, so a reply that lacks "ok" fails here too instead of passing as a
        // refusal.
        EXPECT_FALSE(r.value("ok", true)) << c.key << " " << c.value.dump();
        EXPECT_EQ(r.value("code", ""), "bad_request") << r.dump();
        // The three bytes are the opening curly quote. Looking for the quote directly before the
        // name means that the word "text" or "size" elsewhere in the sentence doesn't count as
        // naming the argument.
        EXPECT_NE(r.value("error", "").find(std::string("\xE2\x80\x9C") + c.named), std::string::npos) << r.dump();
        EXPECT_FALSE(fixtures::fileExists(path("never.pdf")));
    }
    // A page outside the one-page document is a well-formed request for something that isn't
    // there, and it has a code of its own, "page", instead of "bad_request".
    json args = good;
    args["page"] = 3;
    json r = engine->call(wire::cmd::textAdd, args);
    EXPECT_EQ(r.value("code", ""), "page");
}

}  // namespace

namespace {

// Page 0: a bold heading, a red two-line paragraph and a line of invisible text.
void writeParagraphsPdf(const std::string& file) {
    fixtures::RawPdf pdf;
    // "0 -14 Td" moves from the start of the line before it, so the two body lines have their
    // baselines at 660 and 646. Render mode 3 stays in force until it is changed, so the hidden
    // line has to come last or be followed by a new mode.
    int content = pdf.addStream(
        "BT /F3 16 Tf 0 0 0 rg 72 720 Td (Heading) Tj ET\n"
        "BT /F1 12 Tf 1 0 0 rg 72 660 Td (The first line of a paragraph) Tj 0 -14 Td (and its second line) Tj ET\n"
        "BT 3 Tr /F1 12 Tf 72 400 Td (Hidden words) Tj ET\n");
    // The page names object 2 as its parent, so that number has to stay the page tree's. The fonts
    // are standard ones with neither a font file nor widths, which leaves the reader to its
    // built-in metrics.
    int page = pdf.add(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + fixtures::RawPdf::ref(content) +
        " /Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"
        " /F3 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >> >> >> >>");
    pdf.adoptPage(page);
    pdf.save(file);
}

json paragraphs(enginetest::EngineProcess& engine, const std::string& file, int page = 0) {
    return enginetest::okResult(engine, wire::cmd::textParagraphs, {{"src", file}, {"page", page}})["paragraphs"];
}

// Returns a copy of the first paragraph that contains the text, or null when none does. Callers
// assert that it isn't null before they read its keys, so that a paragraph not found gives a clear
// failure. The text must be unique on the page if a certain paragraph is meant.
json paragraphWith(const json& list, const std::string& text) {
    for (const auto& p : list)
        if (p["text"].get<std::string>().find(text) != std::string::npos) return p;
    return nullptr;
}

TEST_F(TextTest, ParagraphRecordsCarryTextStyleAndVisibility) {
    std::string file = path("paragraphs.pdf");
    writeParagraphsPdf(file);
    json list = paragraphs(*engine, file);
    ASSERT_EQ(list.size(), 3u) << list.dump(1);
    json heading = paragraphWith(list, "Heading");
    ASSERT_FALSE(heading.is_null());
    EXPECT_EQ(heading["text"], "Heading");
    EXPECT_EQ(heading["bold"], true);
    EXPECT_EQ(heading["size"], 16);
    EXPECT_EQ(heading["scanned"], false);
    json body = paragraphWith(list, "first line");
    ASSERT_FALSE(body.is_null());
    // Two lines of the same size and color, 14 pt apart, are one paragraph, and the line end
    // between them is read as a single space.
    EXPECT_EQ(body["text"], "The first line of a paragraph and its second line");
    EXPECT_EQ(body["color"], "#FF0000");
    EXPECT_EQ(body["size"], 12);
    EXPECT_EQ(body["bold"], false);
    EXPECT_EQ(body["italic"], false);
    EXPECT_EQ(body["align"], "left");
    EXPECT_EQ(body["rtl"], false);
    EXPECT_NE(body["font"].get<std::string>().find("Helvetica"), std::string::npos);
    EXPECT_NEAR(body["bbox"][0].get<double>(), 72, 1);
    // With the baseline at 660 and a size of 12, the top of the box has to lie between 667.2 and
    // 674.4. The range leaves room for different ways to measure the ascent, yet a box that
    // stopped at the baseline or took in another line would fail.
    EXPECT_GT(body["bbox"][3].get<double>(), 660 + 12 * 0.6);  // the first baseline plus the ascent
    EXPECT_LT(body["bbox"][3].get<double>(), 660 + 12 * 1.2);
    json hidden = paragraphWith(list, "Hidden");
    ASSERT_FALSE(hidden.is_null());
    // "scanned" follows from how the text is drawn: this line wasn't written by recognition, it is
    // just invisible, and that is enough.
    EXPECT_EQ(hidden["scanned"], true);
}

// Paragraphs set one under the other without space between them, in Courier (every character
// 6 pt wide at 10 pt), so that a line's right end is known from its characters: the reader must
// find each paragraph's lines, neither merging paragraphs nor breaking one.
struct SetLine {
    int indent;  // characters in from the left edge (negative: out of it)
    std::string text;
    float gap = 0;  // extra space above the line, in points
    float size = 10;
};

// Lines 12 pt apart from the top of the page, the left edge at 72 pt (indents in characters);
// centred lines are placed around x = 252.
std::string courierContent(const std::vector<SetLine>& lines, bool centred = false) {
    std::string out;
    float y = 720;
    for (const SetLine& l : lines) {
        // The step down comes before the line is written, so the first 10 pt line has its baseline
        // at 720 - 12 = 708. The step depends on the line's own size: a 14 pt line lies 16.8 pt
        // below what precedes it.
        y -= 1.2f * l.size + l.gap;
        // Counts bytes as characters, which holds because the texts are in the page's one-byte
        // encoding. A bullet is therefore written as the single byte 0x95; in UTF-8 it would count
        // as three characters and shift a centred line.
        float width = 0.6f * l.size * float(l.text.size());
        // Four characters of indent at 10 pt give x = 72 + 24 = 96. A centred line of 25
        // characters is 150 pt wide and starts at 252 - 75 = 177; its indent is ignored.
        float x = centred ? 252 - width / 2 : 72 + 0.6f * l.size * float(l.indent);
        out += "BT /F2 " + std::to_string(l.size) + " Tf " + std::to_string(x) + " " + std::to_string(y) + " Td " +
               fixtures::pdfString(l.text) + " Tj ET\n";
    }
    return out;
}

void writeCourierPdf(const std::string& file, const std::string& content) {
    fixtures::RawPdf pdf;
    int stream = pdf.addStream(content);
    // The font has to be called F2, the name that courierContent writes into the stream.
    // WinAnsiEncoding is what makes byte 0x95 a bullet.
    int page =
        pdf.add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + fixtures::RawPdf::ref(stream) +
                " /Resources << /Font << /F2 << /Type /Font /Subtype /Type1 /BaseFont /Courier"
                " /Encoding /WinAnsiEncoding >> >> >> >>");
    pdf.adoptPage(page);
    pdf.save(file);
}

// Words set into lines of exactly `width` characters (spaces widened between words, as justified
// text is), the last line as it falls; indent characters taken off the first line.
std::vector<SetLine> justifiedLines(const std::string& text, size_t width, int indent = 0) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string w; in >> w;) words.push_back(w);
    std::vector<SetLine> out;
    size_t at = 0;
    while (at < words.size()) {
        // The first line is shorter by its indent, so all full lines end at the same right edge:
        // with a width of 60 and an indent of 4, the first line gets 56 characters and still ends
        // in column 60. Words have to fit into this room, since the loop moves on by the words it
        // has placed.
        size_t room = width - (out.empty() ? size_t(indent) : 0);
        size_t end = at, used = 0;
        while (end < words.size() && used + words[end].size() + (end > at ? 1 : 0) <= room)
            used += words[end].size() + (end > at ? 1 : 0), ++end;
        std::string line;
        // The last line keeps single spaces, as justified text does. A line of one word goes the
        // same way because it has no gaps, and the other branch divides by their number.
        if (end == words.size() || end - at < 2) {
            for (size_t k = at; k < end; ++k) line += (k > at ? " " : "") + words[k];
        } else {
            // The count of used characters already holds one space per gap, so the gaps are added
            // back to the leftover room. The first line of kFirst at width 60 takes 11 words and
            // 58 characters: 60 - 58 + 10 = 12 spaces over 10 gaps, which gives the first two gaps
            // two spaces and the rest one.
            size_t spaces = room - used + (end - at - 1), gaps = end - at - 1;
            for (size_t k = at; k < end; ++k) {
                line += words[k];
                if (k + 1 < end) line += std::string(spaces / gaps + (k - at < spaces % gaps ? 1 : 0), ' ');
            }
        }
        out.push_back({out.empty() ? indent : 0, line});
        at = end;
    }
    return out;
}

// The same words wrapped at `width` characters and left ragged.
std::vector<SetLine> raggedLines(const std::string& text, size_t width, int indent = 0, int hanging = 0) {
    std::vector<SetLine> out;
    std::istringstream in(text);
    std::string line;
    for (std::string w; in >> w;) {
        // The width is measured from the left edge of the column, not from the indent. An item set
        // with width 58, indent 2 and hanging 4 gets 56 characters on its first line and 54 on the
        // following ones, and its lines share one right limit.
        size_t room = width - size_t(out.empty() ? indent : hanging);
        // The check for an empty line lets a word longer than the room stand on a line of its own
        // instead of pushing an empty line before it.
        if (!line.empty() && line.size() + 1 + w.size() > room) {
            out.push_back({out.empty() ? indent : hanging, line});
            line.clear();
        }
        line += (line.empty() ? "" : " ") + w;
    }
    // The loop pushes a line when the next word doesn't fit, so the last one is still pending
    // here.
    out.push_back({out.empty() ? indent : hanging, line});
    return out;
}

// Puts the parts one after another with nothing added between them. What separates two paragraphs
// is then just their indents, line lengths, sizes, markers or a gap set on a line.
std::vector<SetLine> joined(std::initializer_list<std::vector<SetLine>> parts) {
    std::vector<SetLine> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Turns each run of spaces, line breaks and form feeds into one space and drops those at the ends.
// Justified lines have widened spaces, so texts are compared by their words after both sides went
// through this.
std::string collapsed(const std::string& s) {
    std::istringstream in(s);
    std::string out;
    for (std::string w; in >> w;) out += (out.empty() ? "" : " ") + w;
    return out;
}

// The lengths of the words in these three texts decide where the lines below break, and so which
// clue each row offers. After a change to them, check that the last lines still end short where a
// row depends on it.
const std::string kFirst =
    "The first paragraph tells of the reader. It reads lines of text from the page and puts them "
    "together again. Every line of it belongs here and none of them goes elsewhere.";
const std::string kSecond =
    "Another paragraph follows straight under it. No space lies between the two of them, and "
    "nothing but the way its lines are set tells where it begins. Short words end it.";
const std::string kThird = "A third one, short.";

TEST_F(TextTest, ParagraphsSetWithoutSpaceBetweenThemAreToldApart) {
    struct Row {
        const char* name;
        std::vector<SetLine> lines;
        std::vector<std::string> expected;  // the paragraphs' words, in order
        const char* align;                  // of the first paragraph ("" when not checked)
        // Passed on to courierContent, which then places each line by its width alone; the indents
        // of such a row have no effect.
        bool centred = false;
    };
    // Each row leaves the reader a certain clue. In the justified row kFirst ends with a line of
    // 51 characters out of 60. Set ragged at 50, its lines hold 49, 50, 48 and 20 characters, so
    // "Another" would have fitted on the last one and its move to a new line marks a new
    // paragraph. Other rows check the opposite: a ragged edge alone, or a wrapped line that
    // happens to start with "12.", must not split a paragraph.
    const Row rows[] = {
        {"first-line indents",
         joined({justifiedLines(kFirst, 60, 4), justifiedLines(kSecond, 60, 4), justifiedLines(kThird, 60, 4)}),
         {kFirst, kSecond, kThird},
         "justify"},
        {"justified, a short last line",
         joined({justifiedLines(kFirst, 60), justifiedLines(kSecond, 60)}),
         {kFirst, kSecond},
         "justify"},
        {"ragged right, one paragraph", raggedLines(kFirst + " " + kSecond, 50), {kFirst + " " + kSecond}, "left"},
        {"ragged right, a break before a word that fitted",
         joined({raggedLines(kFirst, 50), raggedLines(kSecond, 50)}),
         {kFirst, kSecond},
         "left"},
        {"ragged right with first-line indents",
         joined({raggedLines(kFirst, 50, 3), raggedLines(kSecond, 50, 3)}),
         {kFirst, kSecond},
         ""},
        {"hanging-indent list",
         joined({raggedLines("- " + kFirst, 50, 0, 2), raggedLines("- " + kSecond, 50, 0, 2),
                 raggedLines("- " + kThird, 50, 0, 2)}),
         {"- " + kFirst, "- " + kSecond, "- " + kThird},
         ""},
        {"a lead-in line and bullet items, one of them wrapped, between paragraphs",
         joined({justifiedLines(kFirst, 60),
                 {{4, "The list below has four items:"}},
                 {{2, "\x95 One short item."}, {2, "\x95 Another short item"}},
                 raggedLines("\x95 " + kSecond, 58, 2, 4),
                 {{2, "\x95 The last item."}},
                 raggedLines(kThird, 60)}),
         {kFirst, "The list below has four items:", "\x95 One short item.", "\x95 Another short item",
          "\x95 " + kSecond, "\x95 The last item.", kThird},
         "justify"},
        {"numbered items after a lead-in",
         joined({{{0, "Do these steps:"}},
                 raggedLines("1. " + kFirst, 50, 0, 3),
                 {{0, "2) Short step."}},
                 {{0, "3. The last step."}}}),
         {"Do these steps:", "1. " + kFirst, "2) Short step.", "3. The last step."},
         "left"},
        {"a number that starts a wrapped line of running text",
         {{0, "The harbour master counted the ships in the bay on day"},
          {0, "12. Then he wrote the count down in his book."}},
         {"The harbour master counted the ships in the bay on day 12. Then he wrote the count down in his book."},
         "left"},
        {"centred lines",
         {{0, "A title set in the middle"}, {0, "with a longer second line under it"}, {0, "and a third."}},
         {"A title set in the middle with a longer second line under it and a third."},
         "center",
         true},
        {"a larger size starts one",
         joined({{{0, "Larger words", 0, 14}}, raggedLines(kSecond, 50)}),
         {"Larger words", kSecond},
         "left"},
        {"wider spacing starts one",
         joined({raggedLines(kFirst, 50),
                 [] {
                     auto l = raggedLines(kSecond, 50);
                     l[0].gap = 8;
                     return l;
                 }()}),
         {kFirst, kSecond},
         "left"},
    };
    int index = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string file = path("set-" + std::to_string(index++) + ".pdf");
        writeCourierPdf(file, courierContent(r.lines, r.centred));
        json list = paragraphs(*engine, file);
        std::vector<std::string> got;
        for (const auto& p : list) got.push_back(collapsed(p["text"].get<std::string>()));
        std::vector<std::string> want;
        // Takes a copy, since the bullet is replaced in it. The loop comes to an end because the
        // three bytes put in don't include 0x95.
        for (std::string e : r.expected) {
            // The bullet of the page's encoding reads back as U+2022.
            for (size_t at; (at = e.find('\x95')) != std::string::npos;) e.replace(at, 1, "\xE2\x80\xA2");
            want.push_back(collapsed(e));
        }
        // Comparing the whole lists catches merged, split, lost and reordered paragraphs at once.
        EXPECT_EQ(got, want) << list.dump(1);
        // An empty align string means that the row doesn't check it. The list is tested too, so
        // that a reader that found nothing fails on the comparison above and isn't indexed here.
        if (*r.align && !list.empty()) {
            EXPECT_EQ(list[0]["align"], r.align);
        }
        // Every character is still read once: no line is lost between paragraphs.
        EXPECT_EQ(collapsed(pageText(file)),
                  collapsed(std::accumulate(want.begin(), want.end(), std::string(),
                                            [](std::string a, const std::string& b) { return a + " " + b; })));
    }
}

// A bulleted list of a manual made by pdfTeX: the lead-in line and each item are paragraphs of their
// own (the text device hands them over in one block with the text above them).
TEST_F(TextTest, EachItemOfAManualsBulletListIsAParagraph) {
    // An empty path stands for no manual found, and the test is then skipped instead of failed.
    const std::string manual = fixtures::texManual();
    if (manual.empty()) GTEST_SKIP() << "no pdfTeX manual is installed";
    // The first page of the first ten with lines that start with a bullet.
    std::string listing = fixtures::runCommand("pdftotext -layout -f 1 -l 10 " + fixtures::shellQuote(manual) + " -");
    // Counts from 1, as qpdf's page ranges do. pdftotext puts a form feed at the end of each page,
    // so it turns up at the head of the next page's first line.
    int page = 1;
    size_t bullet = std::string::npos;
    for (size_t at = 0, end; at < listing.size(); at = end + 1) {
        end = listing.find('\n', at);
        if (end == std::string::npos) end = listing.size();
        std::string line = listing.substr(at, end - at);
        // The page is advanced before the line is tested, because a line with a form feed already
        // belongs to the new page. collapsed() then drops the form feed along with the indent, so
        // a bullet at the very top of a page is found as well.
        page += int(std::count(line.begin(), line.end(), '\f'));
        if (collapsed(line).rfind("\xE2\x80\xA2 ", 0) == 0) {
            bullet = at;
            break;
        }
    }
    if (bullet == std::string::npos) GTEST_SKIP() << "the manual has no bulleted list";
    const std::string file = path("manual-page.pdf");
    // Copies the page found into a file of its own, which is why the engine is asked for page 0
    // from here on.
    fixtures::runCommand("qpdf --empty --pages " + fixtures::shellQuote(manual) + " " + std::to_string(page) + " -- " +
                         fixtures::shellQuote(file));
    json list = paragraphs(*engine, file);
    int items = 0;
    for (const auto& p : list) {
        const std::string text = p["text"];
        const size_t at = text.find("\xE2\x80\xA2");
        if (at == std::string::npos) continue;
        ++items;
        // A bullet further in would mean that the item was joined to the text above it. The next
        // check looks for a second bullet, which would mean that two items were read as one.
        EXPECT_EQ(at, 0u) << "a bullet starts its paragraph: " << text;
        EXPECT_EQ(text.find("\xE2\x80\xA2", 1), std::string::npos) << "one item a paragraph: " << text;
    }
    EXPECT_GE(items, 2) << list.dump(1);
    // A lead-in line that ends in a colon ends its paragraph, the list's first item after it.
    for (size_t i = 0; i + 1 < list.size(); ++i) {
        const std::string text = list[i]["text"], next = list[i + 1]["text"];
        // Looks just at a paragraph directly before an item that has a colon somewhere in it. If
        // the item's text or other lines had been joined on, the colon would no longer be the last
        // character.
        if (next.rfind("\xE2\x80\xA2", 0) == 0 && text.find(':') != std::string::npos) {
            EXPECT_EQ(text.back(), ':') << text;
        }
    }
}

TEST_F(TextTest, AnEditFindsOneOfParagraphsSetWithoutSpaceBetweenThem) {
    std::string file = path("set-edit.pdf");
    writeCourierPdf(file, courierContent(joined({justifiedLines(kFirst, 60, 4), justifiedLines(kSecond, 60, 4)})));
    // The whole record goes back to the engine as "para", which is how the edit knows its target.
    // Both paragraphs lie in an unbroken run of lines, so the edit has to take out the second
    // one's lines and leave all the words of the first.
    json second = paragraphWith(paragraphs(*engine, file), "Another");
    ASSERT_FALSE(second.is_null());
    std::string out =
        enginetest::editTo(*engine, wire::cmd::textEdit, {{"page", 0}, {"para", second}, {"text", "Changed words."}},
                           file, path("set-edited.pdf"));
    std::string text = collapsed(pageText(out));
    EXPECT_NE(text.find(collapsed(kFirst)), std::string::npos) << text;
    EXPECT_NE(text.find("Changed words."), std::string::npos) << text;
    EXPECT_EQ(text.find("Another paragraph"), std::string::npos) << text;
}

TEST_F(TextTest, RightToLeftParagraphsKeepTheirLinesAndAreToldApart) {
    const std::string first = "هذه فقرة طويلة تكتب من اليمين إلى اليسار وتلتف على عدة أسطر داخل المربع الضيق.";
    const std::string second = "وهذه فقرة ثانية تبدأ في سطر جديد مباشرة تحت الأولى.";
    std::string one =
        add(blank, "ar-one.pdf", first, {300, 500, 450, 700}, style("Noto Naskh Arabic", 12, "#000000", "right"));
    json list = paragraphs(*engine, one);
    // The narrow box wraps the text over several lines, and they must come back as one paragraph
    // with its words in logical order. The second document differs by a hard line break, which has
    // to start a new paragraph although the lines are set alike.
    ASSERT_EQ(list.size(), 1u) << list.dump(1);
    EXPECT_EQ(collapsed(list[0]["text"]), collapsed(first));
    EXPECT_EQ(list[0]["rtl"], true);
    EXPECT_EQ(list[0]["align"], "right");

    std::string two = add(blank, "ar-two.pdf", first + "\n" + second, {300, 400, 450, 700},
                          style("Noto Naskh Arabic", 12, "#000000", "right"));
    list = paragraphs(*engine, two);
    ASSERT_EQ(list.size(), 2u) << list.dump(1);
    EXPECT_EQ(collapsed(list[0]["text"]), collapsed(first));
    EXPECT_EQ(collapsed(list[1]["text"]), collapsed(second));
    EXPECT_EQ(list[1]["rtl"], true);
}

TEST_F(TextTest, AddedTextIsOneParagraphWithItsStyle) {
    std::string out = add(blank, "styled.pdf", "Hello", {100, 600, 300, 640}, style("Liberation Sans", 12, "#1F4E99"));
    json list = paragraphs(*engine, out);
    ASSERT_EQ(list.size(), 1u) << list.dump(1);
    EXPECT_EQ(list[0]["text"], "Hello");
    EXPECT_EQ(list[0]["size"], 12);
    EXPECT_EQ(list[0]["color"], "#1F4E99");
    // The paragraph's box has to start at the left and top edges of the rectangle that was asked
    // for. Its right and bottom edges aren't compared, as they depend on the text's own extent.
    EXPECT_NEAR(list[0]["bbox"][0].get<double>(), 100, 2);
    EXPECT_NEAR(list[0]["bbox"][3].get<double>(), 640, 2);

    std::string ar = add(blank, "ar-para.pdf", "مرحبا بكم", {100, 600, 300, 640}, style("Noto Naskh Arabic"));
    list = paragraphs(*engine, ar);
    ASSERT_EQ(list.size(), 1u) << list.dump(1);
    EXPECT_EQ(list[0]["text"], "مرحبا بكم");
    EXPECT_EQ(list[0]["rtl"], true);

    std::string bold = add(blank, "bold-para.pdf", "Strong", {100, 600, 300, 640},
                           style("Liberation Sans", 14, "#000000", "left", true));
    list = paragraphs(*engine, bold);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["bold"], true);
    EXPECT_EQ(list[0]["size"], 14);
}

json ocrLine(const std::string& text, float x, float y, float width, float height) {
    // The origin is the start of the baseline, and the box reaches 18% of the height below it and
    // 82% above. For y = 300 and a height of 14 that is 297.48 to 311.48.
    return {{"text", text},     {"bbox", {x, y - 0.18 * height, x + width, y + 0.82 * height}},
            {"angle", 0},       {"width", width},
            {"height", height}, {"origin", {x, y}}};
}

TEST_F(TextTest, RecognisedTextIsInvisibleSelectableAndReadBack) {
    std::string out = enginetest::editTo(
        *engine, wire::cmd::ocrApply,
        {{"results",
          {{{"page", 0},
            {"lines", {ocrLine("Hello world", 100, 300, 80, 14), ocrLine("مرحبا بكم", 300, 200, 70, 16)}}}}}},
        textPdf, path("ocr.pdf"));
    std::string read = pageText(out);
    EXPECT_NE(read.find("Hello world"), std::string::npos) << read;
    EXPECT_NE(read.find("مرحبا بكم"), std::string::npos) << read;
    EXPECT_NE(read.find("Page 1"), std::string::npos) << read;

    json list = paragraphs(*engine, out);
    json hello = paragraphWith(list, "Hello world");
    ASSERT_FALSE(hello.is_null()) << list.dump(1);
    EXPECT_EQ(hello["scanned"], true);
    EXPECT_EQ(hello["text"], "Hello world");
    // The same box that ocrLine sent, worked out again from its numbers: the left edge at 100 plus
    // the width of 80 gives 180. The invisible text has to cover it within 2 pt, so that a
    // selection lies over the recognised words.
    float expect[4] = {100, 300 - 0.18f * 14, 180, 300 + 0.82f * 14};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(hello["bbox"][i].get<double>(), expect[i], 2) << hello.dump();
    json arabic = paragraphWith(list, "مرحبا");
    ASSERT_FALSE(arabic.is_null()) << list.dump(1);
    EXPECT_EQ(arabic["text"], "مرحبا بكم");
    EXPECT_EQ(arabic["scanned"], true);

    // Nothing is drawn.
    auto before = fixtures::renderPage(textPdf, 0, 72), after = fixtures::renderPage(out, 0, 72);
    EXPECT_EQ(fixtures::diffPixels(before, after, 0, 0, 612, 792), 0);
}

// Applying recognition replaces the page's invisible text, whoever wrote it: applied twice the
// layer is there once, and a page recognised by another program does not read twice. What is
// drawn, and text that clips, stays.
TEST_F(TextTest, RecognisingTwiceLeavesOneLayer) {
    struct Case {
        std::string src;
        std::vector<std::string> kept, gone;
    };
    const Case cases[] = {
        {textPdf, {"Page 1"}, {}},
        {foreignOcr, {"Visible heading", "Clipping words"}, {"Old scanner words"}},
    };
    // The outer braces make an array of one page entry, and the pairs inside become its keys. Both
    // source documents and both passes get the same results, so a second copy of the layer would
    // show as a second "Once only".
    json results = {{{"page", 0}, {"lines", {ocrLine("Once only", 100, 300, 80, 14)}}}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.src);
        std::string name = "ocr-twice-" + std::to_string(++n);
        std::string first =
            enginetest::editTo(*engine, wire::cmd::ocrApply, {{"results", results}}, c.src, path(name + "a.pdf"));
        std::string second =
            enginetest::editTo(*engine, wire::cmd::ocrApply, {{"results", results}}, first, path(name + "b.pdf"));
        for (const std::string& out : {first, second}) {
            std::string read = pageText(out);
            size_t at = read.find("Once only");
            ASSERT_NE(at, std::string::npos) << read;
            // Searches on from just behind the first hit, so any further copy of the line fails
            // the test.
            EXPECT_EQ(read.find("Once only", at + 1), std::string::npos) << read;
            for (const std::string& k : c.kept) EXPECT_NE(read.find(k), std::string::npos) << k << "\n" << read;
            for (const std::string& g : c.gone) EXPECT_EQ(read.find(g), std::string::npos) << g << "\n" << read;
            // Both outputs are compared with the source document, not with each other, so a change
            // made by the first pass can't hide behind the second. Taking out the old scanner
            // words must leave no trace, as they painted nothing.
            auto before = fixtures::renderPage(c.src, 0, 72), after = fixtures::renderPage(out, 0, 72);
            EXPECT_EQ(fixtures::diffPixels(before, after, 0, 0, 612, 792), 0);
        }
    }
}

TEST_F(TextTest, MalformedRecognisedLinesNameTheirPageAndIndex) {
    // Each row breaks one property of a line: no width, a negative height, an empty text, a
    // control character or a missing origin. The error has to name that property.
    struct Case {
        json line;
        const char* says;
    } cases[] = {
        {json(ocrLine("w", 1, 1, 0, 10)), "width"},
        {json(ocrLine("h", 1, 1, 10, -2)), "height"},
        {json(ocrLine("", 1, 1, 10, 10)), "text"},
        {json(ocrLine("bell\x07", 1, 1, 10, 10)), "text"},
        {json{{"text", "no origin"}, {"bbox", {0, 0, 1, 1}}, {"angle", 0}, {"width", 1}, {"height", 1}}, "origin"},
    };
    for (const auto& c : cases) {
        json args = {{"src", textPdf},
                     {"dst", path("never-ocr.pdf")},
                     {"results", {{{"page", 0}, {"lines", {ocrLine("fine", 1, 1, 10, 10), c.line}}}}}};
        json r = engine->call(wire::cmd::ocrApply, args);
        EXPECT_EQ(r.value("code", ""), "bad_request") << r.dump();
        std::string error = r.value("error", "");
        EXPECT_NE(error.find("Line 2"), std::string::npos) << error;
        EXPECT_NE(error.find("Page 1"), std::string::npos) << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_FALSE(fixtures::fileExists(path("never-ocr.pdf")));
    }
    // The page is checked even when it has no lines to set.
    json r = engine->call(
        wire::cmd::ocrApply,
        {{"src", textPdf}, {"dst", path("never-ocr.pdf")}, {"results", {{{"page", 7}, {"lines", json::array()}}}}});
    EXPECT_EQ(r.value("code", ""), "page") << r.dump();
}

}  // namespace

namespace {

TEST_F(TextTest, UnpairedSurrogatesInTheRequestLineAreRefusedByName) {
    // JSON escapes a reader cannot turn into characters; a proper pair in the same text is fine.
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {{R"(lone \ud800 high)", false},
                 {R"(\udc00 lone low)", false},
                 {R"(pair \ud83d\ude00 ok)", true},
                 {R"(escaped \\ud800 backslash)", true}};
    // The number goes into the request, must come back in the reply and names the output file. It
    // rises with each row, so a late reply to an earlier request would not be taken for the
    // current one.
    long long id = 9000;
    for (const auto& c : cases) {
        std::string dst = path("surrogate-" + std::to_string(id) + ".pdf");
        // The request is put together by hand because the JSON library can't hold half a surrogate
        // pair in a string and so could not write one. The paths and the style still go through
        // dump(), which quotes them properly. The line break at the end closes the request.
        std::string line = R"({"id":)" + std::to_string(id) + R"(,"cmd":"text.add","args":{"src":)" +
                           json(blank).dump() + R"(,"dst":)" + json(dst).dump() +
                           R"(,"page":0,"rect":[100,600,300,640],"text":")" + c.text + R"(","style":)" +
                           style().dump() + "}}\n";
        engine->writeRaw(line);
        auto reply = engine->readLine();
        // Without a reply there is nothing to parse, so the test stops here. Reaching the next row
        // also shows that the engine went on reading after it refused a line.
        ASSERT_TRUE(reply.has_value()) << c.text;
        json r = json::parse(*reply);
        EXPECT_EQ(r["id"], id);
        EXPECT_EQ(r["ok"], c.ok) << r.dump();
        if (!c.ok) {
            EXPECT_EQ(r["code"], "bad_request");
            // The error must name the argument in curly quotes on both sides, although the fault
            // lies in the escapes of the raw line.
            EXPECT_NE(r["error"].get<std::string>().find("\xE2\x80\x9Ctext\xE2\x80\x9D"), std::string::npos)
                << r.dump();
            EXPECT_FALSE(fixtures::fileExists(dst));
        }
        ++id;
    }
}

}  // namespace
