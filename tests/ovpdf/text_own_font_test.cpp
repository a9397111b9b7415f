// Retyped paragraphs keep their own font and their place ("text.edit" on the paragraphs that office
// suites, Ghostscript, Cairo and TeX write), and paragraphs on turned pages read, edit and write
// along their own lines. Checked with poppler's fonts, text and word boxes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <regex>
#include <set>

#include "engine_process.h"
#include "engine_suite.h"
#include "fixtures/pdf_builder.h"
#include "fixtures/pdf_words.h"
#include "fixtures/producer_fixtures.h"
#include "test_support.h"

using enginetest::json;

namespace {

bool contains(const std::string& s, const std::string& part) {
    return s.find(part) != std::string::npos;
}

bool toolFound(const char* tool) {
    int status = 0;
    fixtures::runCommand(std::string("command -v ") + tool + " >/dev/null 2>&1", &status);
    return status == 0;
}

// The font names `pdffonts` lists for one page.
std::set<std::string> fontNames(const std::string& pdf, int page) {
    std::string p = std::to_string(page + 1);
    std::string listing =
        fixtures::runCommand("pdffonts -f " + p + " -l " + p + " " + fixtures::shellQuote(pdf) + " 2>/dev/null");
    std::set<std::string> names;
    size_t at = listing.find('\n', listing.find('\n') + 1);  // after the two heading lines
    while (at != std::string::npos && at + 1 < listing.size()) {
        size_t end = listing.find('\n', at + 1);
        std::string line = listing.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
        if (!line.empty()) names.insert(line.substr(0, line.find(' ')));
        at = end;
    }
    return names;
}

std::string pageText(const std::string& pdf, int page) {
    std::string p = std::to_string(page + 1);
    return fixtures::runCommand("pdftotext -q -f " + p + " -l " + p + " " + fixtures::shellQuote(pdf) + " -");
}

// The corner of a paragraph's box where its first line starts, for lines running at angle degrees
// (counter-clockwise) in page space, and its extent across the lines.
struct Corner {
    double x, y, across;
};
Corner topLeft(const json& bbox, int angle) {
    double x0 = bbox[0], y0 = bbox[1], x1 = bbox[2], y1 = bbox[3];
    switch ((angle % 360 + 360) % 360) {
        case 90:
            return {x1, y0, x1 - x0};
        case 180:
            return {x1, y0, y1 - y0};
        case 270:
            return {x0, y1, x1 - x0};
        default:
            return {x0, y1, y1 - y0};
    }
}

// The lines of the words poppler finds inside box (page space): their lower edges, top to bottom.
std::vector<double> baselinesIn(const std::string& pdf, int page, const json& box) {
    std::string p = std::to_string(page + 1);
    double height = std::stod(fixtures::runCommand("pdfinfo -f " + p + " -l " + p + " " + fixtures::shellQuote(pdf) +
                                                   " | sed -n 's/^Page.*size: *[0-9.]* x \\([0-9.]*\\).*/\\1/p'"));
    std::vector<double> lines;
    for (const fixtures::Word& w : fixtures::pdfWords(pdf, page, height)) {
        double cx = (w.x0 + w.x1) / 2, cy = (w.y0 + w.y1) / 2;
        if (cx < double(box[0]) - 1 || cx > double(box[2]) + 1 || cy < double(box[1]) - 1 || cy > double(box[3]) + 1)
            continue;
        if (std::none_of(lines.begin(), lines.end(), [&](double y) { return std::abs(y - w.y0) < 2; }))
            lines.push_back(w.y0);
    }
    std::sort(lines.rbegin(), lines.rend());
    return lines;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(" " + from + " ");
    if (at != std::string::npos) text.replace(at + 1, from.size(), to);
    return text;
}

struct TextOwnFontTest : enginetest::EngineSuite<TextOwnFontTest> {
    static constexpr const char* kTag = "ownfont";
    static void writeFixtures() {
        // A document with a heading, a justified paragraph with a first-line indent and a ragged one,
        // through LibreOffice, then through Ghostscript and Cairo.
        fixtures::writeFile(path("report.html"),
                            "<html><body><h1>Quarterly report</h1>"
                            "<p style=\"text-indent:1cm; text-align:justify\">The committee reviewed the "
                            "progress made at the harbour during the past quarter. Several projects were "
                            "completed ahead of schedule, and the remaining work is expected to close "
                            "before the winter storms arrive on the northern coast of the island.</p>"
                            "<p>A second paragraph follows here with ordinary words that anyone might want "
                            "to correct after reading the draft once more.</p>"
                            "<p>\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBC\xD0\xB8\xD1\x80, "
                            "\xD0\xBD\xD0\xB5\xD1\x81\xD0\xBA\xD0\xBE\xD0\xBB\xD1\x8C\xD0\xBA\xD0\xBE "
                            "\xD1\x81\xD1\x82\xD1\x80\xD0\xBE\xD0\xBA "
                            "\xD1\x82\xD0\xB5\xD0\xBA\xD1\x81\xD1\x82\xD0\xB0 "
                            "\xD0\xBD\xD0\xB0 \xD1\x80\xD1\x83\xD1\x81\xD1\x81\xD0\xBA\xD0\xBE\xD0\xBC "
                            "\xD1\x8F\xD0\xB7\xD1\x8B\xD0\xBA\xD0\xB5.</p></body></html>");
        if (toolFound("soffice")) {
            std::string profile = "-env:UserInstallation=file://" + path("lo-profile");
            std::string cd = "cd " + fixtures::shellQuote(dir) + " && ";
            fixtures::runCommand(cd + "soffice " + profile +
                                 " --headless --convert-to odt report.html >/dev/null 2>&1 && soffice " + profile +
                                 " --headless --convert-to pdf report.odt >/dev/null 2>&1");
        }
        if (fixtures::fileExists(path("report.pdf"))) {
            if (toolFound("gs"))
                fixtures::runCommand("gs -q -sDEVICE=pdfwrite -o " + fixtures::shellQuote(path("gs.pdf")) + " " +
                                     fixtures::shellQuote(path("report.pdf")) + " >/dev/null 2>&1");
            if (toolFound("pdftocairo"))
                fixtures::runCommand("pdftocairo -pdf " + fixtures::shellQuote(path("report.pdf")) + " " +
                                     fixtures::shellQuote(path("cairo.pdf")) + " >/dev/null 2>&1");
        }
    }
    static inline int step = 0;
    std::string next() { return path("v" + std::to_string(++step) + ".pdf"); }

    json paragraphs(const std::string& file, int page) {
        return enginetest::okResult(*engine, wire::cmd::textParagraphs, {{"src", file}, {"page", page}})["paragraphs"];
    }
    // The first paragraph of at least three lines on one of the first pages with a word to change.
    bool longParagraph(const std::string& file, int& page, json& para) {
        for (page = 0; page < 6; ++page) {
            json list = enginetest::okResult(*engine, wire::cmd::textParagraphs, {{"src", file}, {"page", page}});
            if (!list.contains("paragraphs")) return false;
            for (const json& p : list["paragraphs"]) {
                double height = double(p["bbox"][3]) - double(p["bbox"][1]);
                if (height > 2.5 * double(p["size"]) && !fixtures::wordToChange(p["text"]).empty() &&
                    std::string(p["text"]).size() > 150) {
                    para = p;
                    return true;
                }
            }
        }
        return false;
    }
    json paragraphWith(const std::string& file, int page, const std::string& part) {
        for (const json& p : paragraphs(file, page))
            if (contains(p["text"], part)) return p;
        return nullptr;
    }
};

// Changing one word of each producer's paragraph: the paragraph stays in its own font (the same
// name in the paragraph's record and in pdffonts, no font added), keeps its line count and its
// top-left corner, and reads the new word where the old one was.
TEST_F(TextOwnFontTest, OneChangedWordKeepsEachProducersFontLinesAndCorner) {
    // Each producer's first paragraph of three lines gets one word set the other way round; the
    // Cyrillic paragraph (a composite font in Cairo's output, a simple font with its own
    // encoding in LibreOffice's) gets one Cyrillic word changed.
    const std::string cyrillic = "\xD1\x81\xD1\x82\xD1\x80\xD0\xBE\xD0\xBA";  // "строк"
    const std::string cyrillicTurned = "\xD0\xBA\xD0\xBE\xD1\x80\xD1\x82\xD1\x81";
    struct Producer {
        const char* name;
        std::string file;
        bool cyrillicParagraph;
    } producers[] = {
        {"LibreOffice Writer", path("report.pdf"), false},
        {"LibreOffice Writer, Cyrillic", path("report.pdf"), true},
        {"Ghostscript pdfwrite", path("gs.pdf"), false},
        {"Cairo", path("cairo.pdf"), false},
        {"Cairo, Cyrillic", path("cairo.pdf"), true},
        {"pdfTeX", "/usr/share/doc/libtasn1-doc/libtasn1.pdf", false},
    };
    int tried = 0;
    for (const Producer& pr : producers) {
        SCOPED_TRACE(pr.name);
        if (!fixtures::fileExists(pr.file)) continue;
        int page = 0;
        json para;
        if (pr.cyrillicParagraph)
            para = paragraphWith(pr.file, page, cyrillic);
        else
            ASSERT_TRUE(longParagraph(pr.file, page, para)) << "no paragraph of three lines";
        ASSERT_TRUE(para.is_object());
        ++tried;
        const std::string before = para["text"],
                          word = pr.cyrillicParagraph ? cyrillic : fixtures::wordToChange(before);
        const std::string turned = pr.cyrillicParagraph ? cyrillicTurned : std::string(word.rbegin(), word.rend());
        const std::string after = replaced(before, word, turned);
        ASSERT_NE(after, before);
        json reply;
        std::string out = enginetest::editTo(
            *engine, wire::cmd::textEdit, {{"page", page}, {"para", para}, {"text", after}}, pr.file, next(), &reply);
        EXPECT_EQ(reply["fallback"], false) << reply.dump();
        json changed = paragraphWith(out, page, " " + turned + " ");
        ASSERT_TRUE(changed.is_object()) << "the new word is read in a paragraph";
        EXPECT_EQ(changed["font"], para["font"]);
        EXPECT_EQ(fontNames(out, page), fontNames(pr.file, page));
        Corner was = topLeft(para["bbox"], 0), now = topLeft(changed["bbox"], 0);
        EXPECT_NEAR(now.x, was.x, 1.0);
        EXPECT_NEAR(now.y, was.y, 1.0);
        // poppler finds the paragraph's words on the same lines as before.
        std::vector<double> linesBefore = baselinesIn(pr.file, page, para["bbox"]),
                            linesAfter = baselinesIn(out, page, para["bbox"]);
        ASSERT_EQ(linesAfter.size(), linesBefore.size()) << "the same number of lines";
        for (size_t i = 0; i < linesBefore.size(); ++i) EXPECT_NEAR(linesAfter[i], linesBefore[i], 0.5);
        std::string text = pageText(out, page);
        EXPECT_TRUE(contains(text, turned)) << text;
    }
    if (tried == 0) GTEST_SKIP() << "no producer is installed";
}

// A character the embedded subset has no glyph for sets the paragraph in a matched face, and the
// reply names that face and says it stands in.
TEST_F(TextOwnFontTest, AMissingGlyphFallsBackAndSaysSo) {
    if (!fixtures::fileExists(path("report.pdf"))) GTEST_SKIP() << "LibreOffice is not installed";
    json para = paragraphWith(path("report.pdf"), 0, "second paragraph");
    ASSERT_TRUE(para.is_object());
    std::string text = replaced(para["text"], "ordinary", "\xD0\xB6\xD0\xB8\xD0\xB2\xD1\x8B\xD0\xB5");  // Cyrillic
    json reply;
    std::string out = enginetest::editTo(*engine, wire::cmd::textEdit, {{"page", 0}, {"para", para}, {"text", text}},
                                         path("report.pdf"), next(), &reply);
    EXPECT_EQ(reply["fallback"], true) << reply.dump();
    EXPECT_FALSE(std::string(reply["font"]).empty());
    std::set<std::string> fonts = fontNames(out, 0);
    EXPECT_GT(fonts.size(), fontNames(path("report.pdf"), 0).size()) << "a face was added";
    EXPECT_TRUE(contains(pageText(out, 0), "\xD0\xB6\xD0\xB8\xD0\xB2\xD1\x8B\xD0\xB5"));
}

// Hyphens that broke a word at a line end go when the word no longer ends a line; a compound keeps
// its hyphen. The paragraph's alignment, indent and pitch are those of the original.
TEST_F(TextOwnFontTest, LineEndHyphensOfBrokenWordsGoWhenLinesJoin) {
    fixtures::PdfBuilder b;
    fixtures::PageSpec spec;
    spec.content = fixtures::kHyphenatedParagraph;
    b.addPage(spec);
    b.save(path("hyphens.pdf"));
    json para = paragraphWith(path("hyphens.pdf"), 0, "improve-");
    ASSERT_TRUE(para.is_object());
    // The record's joined text is what the edit sets: the broken word whole, with a soft hyphen where
    // it broke, the compound as it is.
    EXPECT_TRUE(contains(para["joined"], "improve\xC2\xADments")) << para["joined"];
    EXPECT_TRUE(contains(para["joined"], "well-known")) << para["joined"];
    std::string text = para["text"];
    size_t cut = text.find("Last year the committee reviewed ");
    ASSERT_NE(cut, std::string::npos) << text;
    text.erase(cut, std::string("Last year the committee reviewed ").size());
    json reply;
    std::string out = enginetest::editTo(*engine, wire::cmd::textEdit, {{"page", 0}, {"para", para}, {"text", text}},
                                         path("hyphens.pdf"), next(), &reply);
    EXPECT_EQ(reply["fallback"], false) << reply.dump();
    json changed = paragraphWith(out, 0, "improvements");
    ASSERT_TRUE(changed.is_object()) << paragraphs(out, 0).dump();
    EXPECT_FALSE(contains(changed["text"], "improve-")) << changed["text"];
    EXPECT_TRUE(contains(changed["text"], "well-known")) << changed["text"];
    // The first line keeps its indent of 18 pt, the next starts at the edge, 14 pt lower.
    auto words = fixtures::pdfWords(out);
    auto first = std::find_if(words.begin(), words.end(), [](const auto& w) { return w.text == "the"; });
    ASSERT_NE(first, words.end());
    EXPECT_NEAR(first->x0, 90, 1.0);
    auto second = std::find_if(words.begin(), words.end(), [&](const auto& w) { return w.y0 < first->y0 - 5; });
    ASSERT_NE(second, words.end());
    EXPECT_NEAR(second->x0, 72, 1.0) << "the next line starts at the paragraph's edge";
    EXPECT_NEAR(first->y0 - second->y0, 14, 0.5) << "the line pitch";
}

// A one-line paragraph that grows stays one line as far as the page's margins and its neighbours
// allow: a heading runs on along its line, one in a column wraps before the next column.
TEST_F(TextOwnFontTest, OneLineParagraphsGrowAlongTheirLineWithinTheirColumn) {
    fixtures::PdfBuilder b;
    fixtures::PageSpec spec;
    spec.content =
        "BT /F1 18 Tf 72 720 Td (Quarterly report) Tj ET "
        "BT /F1 12 Tf 72 600 Td (Name of the ship) Tj ET "
        "BT /F2 10 Tf 12 TL 320 624 Td (The right column holds a long paragraph) Tj "
        "(that runs down beside the left column's) ' (short heading, line after line, as) ' "
        "(newspapers and papers set them.) ' ET";
    b.addPage(spec);
    b.save(path("cells.pdf"));
    struct Row {
        const char* name;
        const char* target;
        const char* text;
        size_t lines;     // as poppler finds them
        double maxRight;  // no word of it reaches further right
    } rows[] = {
        {"heading", "Quarterly report", "Quarterly report of the harbour committee", 1, 540},
        {"column", "Name of the ship", "Name of the ship that came back to the quay", 2, 320 - 12},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        json para = paragraphWith(path("cells.pdf"), 0, r.target);
        ASSERT_TRUE(para.is_object()) << paragraphs(path("cells.pdf"), 0).dump();
        ASSERT_EQ(para["text"], r.target);
        std::string out = enginetest::editTo(
            *engine, wire::cmd::textEdit, {{"page", 0}, {"para", para}, {"text", r.text}}, path("cells.pdf"), next());
        json grown = para;
        grown["bbox"][2] = r.maxRight;
        grown["bbox"][1] = double(para["bbox"][1]) - 40;
        EXPECT_EQ(baselinesIn(out, 0, grown["bbox"]).size(), r.lines);
        for (const fixtures::Word& w : fixtures::pdfWords(out)) {
            if (w.x0 >= 319.5) continue;  // the right column
            if (w.y0 < double(grown["bbox"][1]) || w.y1 > double(para["bbox"][3]) + 1) continue;
            EXPECT_LE(w.x1, r.maxRight) << w.text;
        }
    }
}

// A word the paragraph showed in another of its fonts (small capitals, a name set apart) keeps that
// font when another word changes; poppler's runs tell the fonts apart.
TEST_F(TextOwnFontTest, WordsInTheParagraphsOtherFontsKeepThem) {
    fixtures::PdfBuilder b;
    fixtures::PageSpec spec;
    spec.content =
        "BT /F1 12 Tf 72 700 Td (The small ship ) Tj /F2 12 Tf (Aurora) Tj /F1 12 Tf "
        "( came back to the quay after a long voyage.) Tj ET";
    b.addPage(spec);
    b.save(path("mixed.pdf"));
    json para = paragraphWith(path("mixed.pdf"), 0, "Aurora");
    ASSERT_TRUE(para.is_object());
    EXPECT_EQ(para["font"], "Helvetica");
    json reply;
    std::string out = enginetest::editTo(
        *engine, wire::cmd::textEdit, {{"page", 0}, {"para", para}, {"text", replaced(para["text"], "ship", "boat")}},
        path("mixed.pdf"), next(), &reply);
    EXPECT_EQ(reply["fallback"], false) << reply.dump();
    // Runs of text by font: <fontspec id="n" ... family="..."/> and <text ... font="n">...</text>.
    std::string xml = fixtures::runCommand("pdftohtml -xml -i -stdout " + fixtures::shellQuote(out) + " 2>/dev/null");
    std::map<std::string, std::string> families;
    std::regex spec_re(R"re(<fontspec id="(\d+)"[^>]*family="([^"]*)")re");
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), spec_re); it != std::sregex_iterator(); ++it)
        families[(*it)[1]] = (*it)[2];
    std::string aurora, boat;
    std::regex text_re(R"re(<text [^>]*font="(\d+)"[^>]*>([^<]*)</text>)re");
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), text_re); it != std::sregex_iterator(); ++it) {
        if (contains((*it)[2], "Aurora")) aurora = families[(*it)[1]];
        if (contains((*it)[2], "boat")) boat = families[(*it)[1]];
    }
    EXPECT_TRUE(contains(aurora, "Times")) << xml;
    EXPECT_TRUE(contains(boat, "Helvetica")) << xml;
}

// Paragraphs on turned pages: /Rotate 90, 180 and 270 with text set upright in page space, a crop
// box away from the origin, and text drawn turned so that it reads upright on a turned page. Each
// paragraph reads whole in its own direction, and an edit writes the new text along the same
// lines from the same corner, in the same font.
TEST_F(TextOwnFontTest, ParagraphsOnTurnedPagesReadAndEditAlongTheirLines) {
    const std::string lines =
        "BT /F1 12 Tf 15 TL 100 600 Td (The harbour works were finished in the) Tj "
        "(spring, and the boats came back to the) ' (quay before the summer began.) ' ET";
    struct Case {
        const char* name;
        int rotate;
        std::optional<fz_rect> crop;
        const char* cm;  // drawn turned in page space
        int angle;       // the lines' direction in page space
    } cases[] = {
        {"upright", 0, std::nullopt, "", 0},
        {"/Rotate 90", 90, std::nullopt, "", 0},
        {"/Rotate 180", 180, std::nullopt, "", 0},
        {"/Rotate 270", 270, std::nullopt, "", 0},
        {"/Rotate 90 with an offset crop box", 90, fz_make_rect(40, 30, 560, 760), "", 0},
        {"/Rotate 270 with an offset crop box", 270, fz_make_rect(40, 30, 560, 760), "", 0},
        {"drawn turned, reading upright on a /Rotate 90 page", 90, std::nullopt, "0 1 -1 0 700 -50 cm ", 90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::PdfBuilder b;
        fixtures::PageSpec spec;
        spec.rotate = c.rotate;
        spec.cropBox = c.crop;
        spec.content = std::string("q ") + c.cm + lines + " Q";
        b.addPage(spec);
        std::string file = next();
        b.save(file);
        json list = paragraphs(file, 0);
        ASSERT_EQ(list.size(), 1u) << list.dump();
        json para = list[0];
        EXPECT_EQ(para["text"],
                  "The harbour works were finished in the spring, and the boats came back to the quay "
                  "before the summer began.");
        EXPECT_EQ(para["angle"], c.angle);
        json reply;
        std::string out = enginetest::editTo(
            *engine, wire::cmd::textEdit,
            {{"page", 0}, {"para", para}, {"text", replaced(para["text"], "boats", "ships")}}, file, next(), &reply);
        EXPECT_EQ(reply["fallback"], false) << reply.dump();
        json after = paragraphs(out, 0);
        ASSERT_EQ(after.size(), 1u) << after.dump();
        EXPECT_TRUE(contains(after[0]["text"], "ships came back")) << after[0]["text"];
        EXPECT_EQ(after[0]["angle"], c.angle);
        EXPECT_EQ(after[0]["font"], para["font"]);
        Corner was = topLeft(para["bbox"], c.angle), now = topLeft(after[0]["bbox"], c.angle);
        EXPECT_NEAR(now.x, was.x, 1.0);
        EXPECT_NEAR(now.y, was.y, 1.0);
        EXPECT_NEAR(now.across, was.across, 3.0) << "three lines still";
    }
}

}  // namespace
