// The page edits on files from the producers people use: LibreOffice Writer and Impress (from
// documents written here, with paragraphs, a table, a picture and a shape), Ghostscript's
// pdfwrite, Cairo, pdfTeX (a manual the machine ships), a scan put into a PDF by img2pdf with a
// recognised text layer, and a page that sets a graphics state before its text. Every content
// command applied to one object leaves every other word (poppler's word boxes) and every pixel
// outside the object's boxes (poppler's rendering) as it was; a changed word keeps its paragraph's
// font, lines and corner; a word the font's subset cannot draw is set in a named fallback face.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "engine_process.h"
#include "engine_suite.h"
#include "fixtures/input_fixtures.h"
#include "fixtures/pdf_words.h"
#include "fixtures/producer_fixtures.h"
#include "fixtures/readers.h"
#include "test_support.h"

using enginetest::json;
using fixtures::Word;

namespace {

bool toolFound(const char* tool) {
    return enginetest::exitStatus(std::string("command -v ") + tool) == 0;
}

struct Box {
    double x0, y0, x1, y1;
    Box grown(double d) const { return {x0 - d, y0 - d, x1 + d, y1 + d}; }
    Box moved(double dx, double dy) const { return {x0 + dx, y0 + dy, x1 + dx, y1 + dy}; }
    bool meets(const Box& o) const { return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1; }
    double area() const { return std::max(0.0, x1 - x0) * std::max(0.0, y1 - y0); }
};
Box boxOf(const json& b) {
    return {double(b[0]), double(b[1]), double(b[2]), double(b[3])};
}
Box boxOf(const Word& w) {
    return {w.x0, w.y0, w.x1, w.y1};
}
bool meetsAny(const Box& b, const std::vector<Box>& boxes) {
    return std::any_of(boxes.begin(), boxes.end(), [&](const Box& o) { return b.meets(o); });
}

// One producer's file and the page the cases use.
struct Sample {
    std::string name, file;
    int page = 0;
    std::string missing;   // why the file could not be made ("" when it was)
    bool scanned = false;  // its words are a recognised text layer over a picture
};

std::string pageHeightOf(const std::string& pdf, int page) {
    std::string p = std::to_string(page + 1);
    return fixtures::runCommand("pdfinfo -f " + p + " -l " + p + " " + fixtures::shellQuote(pdf) +
                                " 2>/dev/null | sed -n 's/^Page.*size: *[0-9.]* x \\([0-9.]*\\).*/\\1/p' | head -1");
}

// A slide with a title, a text box of two paragraphs, a picture and a filled shape.
const char* kImpressDocument = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" xmlns:xlink="http://www.w3.org/1999/xlink" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" xmlns:presentation="urn:oasis:names:tc:opendocument:xmlns:presentation:1.0" office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.presentation">
<office:automatic-styles>
<style:style style:name="gr1" style:family="graphic"><style:graphic-properties draw:fill="solid" draw:fill-color="#c9211e" draw:stroke="solid" svg:stroke-color="#000000"/></style:style>
<style:style style:name="gr2" style:family="graphic"><style:graphic-properties draw:fill="none" draw:stroke="none"/></style:style>
</office:automatic-styles>
<office:body><office:presentation>
<draw:page draw:name="p1">
<draw:frame draw:style-name="gr2" svg:x="2cm" svg:y="1cm" svg:width="24cm" svg:height="2.5cm"><draw:text-box><text:p>Harbour projects this quarter</text:p></draw:text-box></draw:frame>
<draw:frame draw:style-name="gr2" svg:x="2cm" svg:y="4.5cm" svg:width="13cm" svg:height="9cm"><draw:text-box><text:p>The committee reviewed the progress made at the harbour during the past quarter and found the remaining work well planned.</text:p><text:p>Several projects were completed ahead of schedule this season.</text:p></draw:text-box></draw:frame>
<draw:frame svg:x="17cm" svg:y="4.5cm" svg:width="8cm" svg:height="5cm"><draw:image xlink:href="picture.png" xlink:type="simple" xlink:show="embed" xlink:actuate="onLoad"/></draw:frame>
<draw:rect draw:style-name="gr1" svg:x="17cm" svg:y="11cm" svg:width="8cm" svg:height="3cm"/>
</draw:page>
</office:presentation></office:body></office:document>
)";

// Lines of text for the recognised layer of a scan: poppler's words of the page it was made from,
// grouped by line.
json ocrLinesFrom(const std::string& pdf, int page, double height, double scale) {
    std::vector<Word> words = fixtures::pdfWords(pdf, page, height);
    std::map<long, std::vector<Word>> lines;
    for (const Word& w : words) lines[std::lround(w.y0)].push_back(w);
    json out = json::array();
    // Top to bottom, as a reader recognises them.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        std::vector<Word>& ws = it->second;
        std::sort(ws.begin(), ws.end(), [](const Word& a, const Word& b) { return a.x0 < b.x0; });
        std::string text;
        Box b{1e9, 1e9, -1e9, -1e9};
        for (const Word& w : ws) {
            text += (text.empty() ? "" : " ") + w.text;
            b = {std::min(b.x0, w.x0), std::min(b.y0, w.y0), std::max(b.x1, w.x1), std::max(b.y1, w.y1)};
        }
        out.push_back({{"text", text},
                       {"bbox", {b.x0 * scale, b.y0 * scale, b.x1 * scale, b.y1 * scale}},
                       {"angle", 0},
                       {"width", (b.x1 - b.x0) * scale},
                       {"height", (b.y1 - b.y0) * scale},
                       {"origin", {b.x0 * scale, (b.y0 + 0.2 * (b.y1 - b.y0)) * scale}}});
    }
    return out;
}

struct ProducerCorpusTest : enginetest::EngineSuite<ProducerCorpusTest> {
    static constexpr const char* kTag = "corpus";
    static void writeFixtures() {
        auto missing = [](const char* tool) { return toolFound(tool) ? "" : std::string(tool) + " is not installed"; };
        const std::string writer = path("writer.pdf"), impress = path("impress.pdf");
        fixtures::writePng(path("picture.png"), 160, 100);
        fixtures::writeFile(path("writer.fodt"), fixtures::kWriterDocument);
        fixtures::writeFile(path("impress.fodp"), kImpressDocument);
        std::string office = missing("soffice");
        if (office.empty() && !fixtures::convertWithLibreOffice(dir, {"writer.fodt", "impress.fodp"}))
            office = "LibreOffice did not convert the documents";
        const std::string gsPage = fixtures::writeGraphicsStatePage(path("gs-first.pdf"));
        // The other producers rewrite Writer's file, or the graphics-state page without it.
        const std::string base = fixtures::fileExists(writer) ? writer : gsPage;
        samples = {{"LibreOffice Writer", writer, 0, office},
                   {"LibreOffice Impress", impress, 0, fixtures::fileExists(impress) ? "" : office},
                   {"Ghostscript pdfwrite", path("gs.pdf"), 0, missing("gs")},
                   {"Cairo", path("cairo.pdf"), 0, missing("pdftocairo")},
                   {"pdfTeX", fixtures::texManual(), 1, ""},
                   {"img2pdf scan", path("scan.pdf"), 0, missing("img2pdf"), true},
                   {"graphics state before text", gsPage, 0, ""}};
        for (Sample& s : samples) {
            if (!s.missing.empty()) continue;
            if (s.name == "Ghostscript pdfwrite")
                fixtures::runCommand("gs -q -dSAFER -sDEVICE=pdfwrite -o " + fixtures::shellQuote(s.file) + " " +
                                     fixtures::shellQuote(base) + " >/dev/null 2>&1");
            if (s.name == "Cairo")
                fixtures::runCommand("pdftocairo -pdf " + fixtures::shellQuote(base) + " " +
                                     fixtures::shellQuote(s.file) + " >/dev/null 2>&1");
            if (s.name == "img2pdf scan") makeScan(base, s.file);
            if (s.file.empty()) s.missing = "no manual made by pdfTeX is installed";
            if (s.missing.empty() && !fixtures::fileExists(s.file)) s.missing = "the file was not made";
        }
    }
    // A page of base as a 150 dpi greyscale scan, with a recognised text layer written by the engine.
    static void makeScan(const std::string& base, const std::string& out) {
        std::string stem = path("scan-page");
        fixtures::runCommand("pdftoppm -gray -png -r 150 -singlefile -f 1 -l 1 " + fixtures::shellQuote(base) + " " +
                             fixtures::shellQuote(stem) + " >/dev/null 2>&1 && img2pdf --imgsize 150dpi -o " +
                             fixtures::shellQuote(path("scan-image.pdf")) + " " + fixtures::shellQuote(stem + ".png") +
                             " >/dev/null 2>&1");
        if (!fixtures::fileExists(path("scan-image.pdf"))) return;
        double height = std::stod("0" + pageHeightOf(base, 0));
        json lines = ocrLinesFrom(base, 0, height, 1.0);
        enginetest::EngineProcess writer;
        json reply = writer.call(
            wire::cmd::ocrApply,
            {{"src", path("scan-image.pdf")}, {"dst", out}, {"results", {{{"page", 0}, {"lines", lines}}}}});
        if (reply["ok"] != true) fixtures::runCommand("rm -f " + fixtures::shellQuote(out));
    }
    static inline std::vector<Sample> samples;
    static inline int step = 0;
    std::string next() { return path("v" + std::to_string(++step) + ".pdf"); }
    json objectsOf(const std::string& file, int page) {
        return enginetest::okResult(*engine, wire::cmd::objectsList, {{"src", file}, {"page", page}})["objects"];
    }
    json paragraphsOf(const std::string& file, int page) {
        return enginetest::okResult(*engine, wire::cmd::textParagraphs, {{"src", file}, {"page", page}})["paragraphs"];
    }
};

// What a page shows, read back by poppler: its words and a 50 dpi grey rendering.
struct Shown {
    std::vector<Word> words;
    fixtures::Raster raster;
    double width = 0, height = 0;
};
// height: the page's height in points, when known.
Shown shown(const std::string& pdf, int page, double height = 0) {
    Shown s;
    s.height = height > 0 ? height : std::stod("0" + pageHeightOf(pdf, page));
    s.words = fixtures::pdfWords(pdf, page, s.height);
    s.raster = fixtures::renderPage(pdf, page, 50, float(s.height));
    s.width = s.raster.width * 72.0 / 50;
    return s;
}

// Words of `from` outside the boxes that `in` lacks: the same text at the same place.
std::vector<std::string> missingWords(const std::vector<Word>& from, const std::vector<Word>& in,
                                      const std::vector<Box>& changeable) {
    std::vector<std::string> out;
    std::vector<bool> used(in.size(), false);
    for (const Word& w : from) {
        if (meetsAny(boxOf(w).grown(0.5), changeable)) continue;
        bool found = false;
        for (size_t i = 0; i < in.size() && !found; ++i) {
            const Word& v = in[i];
            if (used[i] || v.text != w.text) continue;
            if (std::abs(v.x0 - w.x0) > 0.6 || std::abs(v.y0 - w.y0) > 0.6 || std::abs(v.x1 - w.x1) > 0.6) continue;
            used[i] = found = true;
        }
        if (!found) out.push_back(w.text + " at " + std::to_string(int(w.x0)) + "," + std::to_string(int(w.y0)));
    }
    return out;
}

// Pixels outside the boxes (grown by two pixels for antialiased edges) that moved by more than a
// quarter of the grey scale.
int changedPixelsOutside(const fixtures::Raster& a, const fixtures::Raster& b, const std::vector<Box>& changeable) {
    if (a.width != b.width || a.height != b.height) return a.width * a.height;
    const double px = 72.0 / a.dpi;
    std::vector<Box> spared;
    for (const Box& c : changeable) spared.push_back(c.grown(2 * px));
    int n = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            if (std::abs(int(a.at(x, y)) - int(b.at(x, y))) <= 64) continue;
            Box p{x * px, a.pageHeight - (y + 1) * px, (x + 1) * px, a.pageHeight - y * px};
            if (!meetsAny(p, spared)) ++n;
        }
    return n;
}

// A shift that puts box on an empty part of the page (no word within 12 pt), so that poppler
// does not read what moved as part of a neighbour's word.
std::pair<double, double> shiftToEmptySpace(const Box& box, const Shown& page) {
    for (double dy : {-60.0, 60.0, -120.0, 120.0, -200.0, 200.0, -300.0, 300.0, -400.0})
        for (double dx : {0.0, 150.0, -150.0}) {
            Box to = box.moved(dx, dy);
            if (to.x0 < 5 || to.y0 < 5 || to.x1 > page.width - 5 || to.y1 > page.height - 5) continue;
            bool clear = std::none_of(page.words.begin(), page.words.end(),
                                      [&](const Word& w) { return boxOf(w).meets(to.grown(12)); });
            if (clear) return {dx, dy};
        }
    return {0, -30};
}

// One object of each kind that a person would pick on the page: not the whole page, not a hairline.
std::vector<json> targets(const json& objects, double pageArea) {
    std::vector<json> out;
    std::set<std::string> kinds;
    for (const json& o : objects) {
        std::string kind = o["kind"];
        if (kinds.count(kind) || o.value("textonly", false) || o.value("invisible", false)) continue;
        double area = boxOf(o["bbox"]).area();
        if (area < 30 || area > pageArea / 4) continue;
        kinds.insert(kind);
        out.push_back(o);
    }
    return out;
}

json refOf(const json& o) {
    return json::array({{{"id", o["id"]}, {"kind", o["kind"]}, {"bbox", o["bbox"]}}});
}

// Every content command on one object of each kind, and the area commands on one word: nothing
// outside what changed moves, goes or appears, in poppler's words and pixels.
TEST_F(ProducerCorpusTest, EachCommandLeavesEverythingElseAsItWas) {
    int tried = 0;
    for (const Sample& s : samples) {
        SCOPED_TRACE(s.name);
        if (!s.missing.empty()) {
            std::cout << "[ skipped  ] " << s.name << ": " << s.missing << "\n";
            continue;
        }
        ++tried;
        const Shown before = shown(s.file, s.page);
        ASSERT_FALSE(before.words.empty()) << "the page shows words";
        struct Case {
            std::string name;
            const wire::Command* cmd;
            json args;
            std::vector<Box> changeable;
            bool pixels = true;  // a change of colours across the page is checked by its words only
        };
        std::vector<Case> cases;
        for (const json& o : targets(objectsOf(s.file, s.page), before.width * before.height)) {
            const std::string kind = o["kind"];
            const Box b = boxOf(o["bbox"]);
            auto [dx, dy] = shiftToEmptySpace(b, before);
            cases.push_back({kind + " deleted", &wire::cmd::objectsDelete, {{"objects", refOf(o)}}, {b}});
            cases.push_back({kind + " moved",
                             &wire::cmd::objectsTransform,
                             {{"objects", refOf(o)}, {"matrix", {1, 0, 0, 1, dx, dy}}},
                             {b, b.moved(dx, dy)}});
            cases.push_back({kind + " brought to the front",
                             &wire::cmd::objectsOrder,
                             {{"objects", refOf(o)}, {"front", true}},
                             {b}});
            cases.push_back(
                {kind + " sent to the back", &wire::cmd::objectsOrder, {{"objects", refOf(o)}, {"front", false}}, {b}});
            if (kind != "image")
                cases.push_back({kind + " recoloured",
                                 &wire::cmd::objectsRecolor,
                                 {{"objects", refOf(o)}, {"fill", "#00A000"}, {"stroke", "#A000A0"}},
                                 {b}});
            if (kind == "image" || kind == "form") {
                Box inner{b.x0 + (b.x1 - b.x0) / 4, b.y0 + (b.y1 - b.y0) / 4, b.x1 - (b.x1 - b.x0) / 4,
                          b.y1 - (b.y1 - b.y0) / 4};
                cases.push_back({kind + " cropped",
                                 &wire::cmd::objectsCrop,
                                 {{"objects", refOf(o)}, {"rect", {inner.x0, inner.y0, inner.x1, inner.y1}}},
                                 {b}});
            }
        }
        // A word in the middle of the page for the area commands.
        const Word& word = before.words[before.words.size() / 2];
        const Box area = boxOf(word).grown(0.5);
        auto [dx, dy] = shiftToEmptySpace(area, before);
        cases.push_back({"word moved",
                         &wire::cmd::textMoveArea,
                         {{"rect", {area.x0, area.y0, area.x1, area.y1}}, {"matrix", {1, 0, 0, 1, dx, dy}}},
                         {area.grown(2), area.grown(2).moved(dx, dy)}});
        if (!s.scanned)
            cases.push_back({"word recoloured",
                             &wire::cmd::textRecolorArea,
                             {{"rect", {area.x0, area.y0, area.x1, area.y1}}, {"color", "#C00000"}},
                             {area.grown(2)}});
        cases.push_back({"black replaced",
                         &wire::cmd::objectsReplaceColor,
                         {{"find", "#000000"}, {"replace", "#0000C0"}, {"tolerance", 0.2}},
                         {},
                         false});
        for (Case& c : cases) {
            SCOPED_TRACE(c.name);
            json args = c.args;
            if (c.cmd != &wire::cmd::objectsReplaceColor) args["page"] = s.page;
            std::string out = enginetest::editTo(*engine, *c.cmd, args, s.file, next());
            if (!fixtures::fileExists(out)) continue;  // the failed reply is reported already
            const Shown after = shown(out, s.page, before.height);
            std::vector<std::string> lost = missingWords(before.words, after.words, c.changeable),
                                     added = missingWords(after.words, before.words, c.changeable);
            EXPECT_TRUE(lost.empty()) << "words lost or moved: " << ::testing::PrintToString(lost);
            EXPECT_TRUE(added.empty()) << "words appeared: " << ::testing::PrintToString(added);
            if (c.pixels) {
                EXPECT_EQ(changedPixelsOutside(before.raster, after.raster, c.changeable), 0);
            }
        }
    }
    if (tried == 0) GTEST_SKIP() << "no producer is installed";
}

std::string replacedWord(std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(" " + from);
    if (at != std::string::npos) text.replace(at + 1, from.size(), to);
    return text;
}

// Font names pdffonts lists for one page.
std::set<std::string> fontNames(const std::string& pdf, int page) {
    std::string p = std::to_string(page + 1);
    std::string listing = fixtures::runCommand("pdffonts -f " + p + " -l " + p + " " + fixtures::shellQuote(pdf) +
                                               " 2>/dev/null | tail -n +3 | cut -d' ' -f1");
    std::set<std::string> names;
    size_t at = 0;
    while (at < listing.size()) {
        size_t end = listing.find('\n', at);
        if (end == std::string::npos) end = listing.size();
        if (end > at) names.insert(listing.substr(at, end - at));
        at = end + 1;
    }
    return names;
}

// The distinct lines (lower edges) of poppler's words inside box.
size_t linesIn(const std::vector<Word>& words, const Box& box) {
    std::vector<double> lines;
    for (const Word& w : words) {
        double cx = (w.x0 + w.x1) / 2, cy = (w.y0 + w.y1) / 2;
        if (cx < box.x0 - 1 || cx > box.x1 + 1 || cy < box.y0 - 1 || cy > box.y1 + 1) continue;
        if (std::none_of(lines.begin(), lines.end(), [&](double y) { return std::abs(y - w.y0) < 2; }))
            lines.push_back(w.y0);
    }
    return lines.size();
}

// Changing one word of each producer's longest paragraph keeps its font (record and pdffonts), its
// line count and its top-left corner, and every other word; a word the subset cannot draw is set in
// a fallback face that the reply names.
TEST_F(ProducerCorpusTest, RetypedWordsKeepTheParagraphsFontLinesAndCorner) {
    int tried = 0;
    for (const Sample& s : samples) {
        SCOPED_TRACE(s.name);
        if (!s.missing.empty()) continue;
        json para;
        for (const json& p : paragraphsOf(s.file, s.page))
            if (!fixtures::wordToChange(p["text"]).empty() &&
                (para.is_null() || std::string(p["text"]).size() > std::string(para["text"]).size()))
                para = p;
        ASSERT_TRUE(para.is_object()) << "a paragraph with a word to change";
        ++tried;
        const Shown before = shown(s.file, s.page);
        const Box was = boxOf(para["bbox"]);
        const std::string word = fixtures::wordToChange(para["text"]);
        const std::string turned(word.rbegin(), word.rend());
        struct Edit {
            const char* name;
            std::string to;
            bool fallback;
        } edits[] = {
            {"a word turned round", turned, false},
            {"a word in Greek", "\xCE\xB8\xCE\xAC\xCE\xBB\xCE\xB1\xCF\x83\xCF\x83\xCE\xB1", true},  // θάλασσα
        };
        for (const Edit& ed : edits) {
            SCOPED_TRACE(ed.name);
            json reply;
            std::string out = enginetest::editTo(
                *engine, wire::cmd::textEdit,
                {{"page", s.page}, {"para", para}, {"text", replacedWord(para["text"], word, ed.to)}}, s.file, next(),
                &reply);
            if (!fixtures::fileExists(out)) continue;
            json changed, list = paragraphsOf(out, s.page);
            for (const json& p : list)
                if (std::string(p["text"]).find(ed.to) != std::string::npos) changed = p;
            ASSERT_TRUE(changed.is_object()) << "the new word is read in a paragraph: " << list.dump();
            const Box placed = boxOf(changed["bbox"]);
            const Shown after = shown(out, s.page, before.height);
            std::vector<Box> changeable{was.grown(1), placed.grown(1)};
            std::vector<std::string> lost = missingWords(before.words, after.words, changeable);
            EXPECT_TRUE(lost.empty()) << "words lost or moved: " << ::testing::PrintToString(lost);
            EXPECT_EQ(changedPixelsOutside(before.raster, after.raster, changeable), 0);
            if (s.scanned) {
                EXPECT_FALSE(reply.contains("font")) << "recognised text stays in the invisible layer";
                continue;
            }
            ASSERT_TRUE(reply.contains("font") && reply.contains("fallback")) << reply.dump();
            EXPECT_EQ(reply["fallback"], ed.fallback) << reply.dump();
            EXPECT_NEAR(placed.x0, was.x0, 1.0) << "the left edge";
            if (!ed.fallback) {
                // A fallback face has its own ascent: only the paragraph's own font keeps the top.
                EXPECT_NEAR(placed.y1, was.y1, 1.0) << "the top";
                EXPECT_EQ(changed["font"], para["font"]);
                EXPECT_EQ(fontNames(out, s.page), fontNames(s.file, s.page));
                EXPECT_EQ(linesIn(after.words, placed), linesIn(before.words, was)) << "the same number of lines";
            } else {
                EXPECT_FALSE(std::string(reply["font"]).empty());
                EXPECT_GT(fontNames(out, s.page).size(), fontNames(s.file, s.page).size()) << "a face was added";
            }
        }
    }
    if (tried == 0) GTEST_SKIP() << "no producer is installed";
}

}  // namespace
