// Editing a page's own paragraphs in place ("text.edit") and taking its recognised text off
// ("ocr.remove"), checked with poppler's text and word boxes and with pdftoppm's pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "engine_process.h"
#include "engine_suite.h"
#include "fixtures/content_fixtures.h"
#include "fixtures/pdf_builder.h"
#include "fixtures/pdf_words.h"
#include "fixtures/readers.h"
#include "test_support.h"

using enginetest::json;
using fixtures::pdfWords;
using fixtures::Word;
using fixtures::XObjectSpec;

namespace {

// The word with this text nearest to near (several paragraphs may hold the same word).
const Word* findWord(const std::vector<Word>& ws, const std::string& text, const Word* near = nullptr) {
    const Word* best = nullptr;
    double bestDistance = 0;
    for (const Word& w : ws) {
        if (w.text != text) continue;
        double d = near ? std::hypot(w.x0 - near->x0, w.y0 - near->y0) : 0;
        if (!best || d < bestDistance) best = &w, bestDistance = d;
    }
    return best;
}

// poppler's text of a page without the directional marks it puts around right-to-left lines.
std::string pageText(const std::string& pdf, int page = 0) {
    std::string p = std::to_string(page + 1);
    std::string text =
        fixtures::runCommand("pdftotext -q -f " + p + " -l " + p + " " + fixtures::shellQuote(pdf) + " -");
    for (const char* mark : {"\u202A", "\u202B", "\u202C", "\u202D", "\u202E"})
        for (size_t at; (at = text.find(mark)) != std::string::npos;) text.erase(at, 3);
    return text;
}

// Fonts `pdffonts` finds on the first page (its listing has two heading lines).
int fontCount(const std::string& pdf) {
    std::string listing = fixtures::runCommand("pdffonts -l 1 " + fixtures::shellQuote(pdf) + " 2>/dev/null");
    return int(std::count(listing.begin(), listing.end(), '\n')) - 2;
}

bool contains(const std::string& s, const std::string& part) {
    return s.find(part) != std::string::npos;
}

json ocrLine(const std::string& text, float x, float y, float width, float height) {
    return {{"text", text},     {"bbox", {x, y - 0.18 * height, x + width, y + 0.82 * height}},
            {"angle", 0},       {"width", width},
            {"height", height}, {"origin", {x, y}}};
}

struct TextEditTest : enginetest::EngineSuite<TextEditTest> {
    static constexpr const char* kTag = "textedit";
    static void writeFixtures() {
        page = path("page.pdf");
        // A paragraph between two neighbours, a blue rectangle beside it, a two-line paragraph with
        // spacing and kerning, and a paragraph drawn by a form.
        fixtures::writeContentPdf(
            page, {{{"Fm1", XObjectSpec::Form, 0, 0, "BT /F2 14 Tf 0 0 Td (Hello from a form) Tj ET", {0, 0, 300, 40}}},
                   {"BT /F1 12 Tf 72 740 Td (Above the edit) Tj ET\n"
                    "0 0 1 rg 400 690 100 40 re f 0 g\n"
                    "BT /F1 12 Tf 72 700 Td (Hello world) Tj ET\n"
                    "BT /F1 12 Tf 72 600 Td (Below the edit) Tj ET\n"
                    "BT /F1 12 Tf 72 500 Td 14 TL 0.5 Tc 2 Tw [(Hello) -250 (again)] TJ (second Hello line) ' ET\n"
                    "q 1 0 0 1 72 300 cm /Fm1 Do Q\n"}});
    }
    static inline std::string page;
    static inline int step = 0;  // outputs of the whole suite are numbered apart

    json paragraphs(const std::string& file, int p = 0) {
        return enginetest::okResult(*engine, wire::cmd::textParagraphs, {{"src", file}, {"page", p}})["paragraphs"];
    }
    // The paragraph holding text, with line breaks read as spaces (set text wraps where it needs).
    json paragraphWith(const std::string& file, const std::string& text, int p = 0) {
        for (json para : paragraphs(file, p)) {
            std::string t = para["text"];
            std::replace(t.begin(), t.end(), '\n', ' ');
            if (contains(t, text)) {
                para["text"] = t;
                return para;
            }
        }
        return nullptr;
    }
    std::string next() { return path("v" + std::to_string(++step) + ".pdf"); }
    std::string edit(const std::string& file, const wire::Command& cmd, json args) {
        return enginetest::editTo(*engine, cmd, std::move(args), file, next());
    }
};

TEST_F(TextEditTest, ParagraphsAreChangedDeletedAndRestyledWhereTheyStand) {
    struct Row {
        const char* name;
        const char* target;  // part of the paragraph's text
        json change;         // "text" and "style"
        const char* shows;   // a paragraph the result shows ("" when the paragraph is gone)
        const char* gone;    // text that no reader may find in the result
    };
    const Row rows[] = {
        {"replace", "Hello world", {{"text", "Goodbye world"}}, "Goodbye world", "Hello world"},
        {"delete", "Hello world", {{"text", ""}}, "", "Hello world"},
        {"two lines", "Hello again", {{"text", "Goodbye again"}}, "Goodbye again", "second Hello"},
        {"in a form", "from a form", {{"text", "Goodbye from a form"}}, "Goodbye from a form", "Hello from"},
        {"restyle",
         "Hello world",
         {{"text", "Hello world"}, {"style", {{"size", 20}, {"color", "#FF0000"}, {"bold", true}}}},
         "Hello world",
         ""},
    };
    auto beforeWords = pdfWords(page);
    auto beforePixels = fixtures::renderPage(page, 0, 72);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        json para = paragraphWith(page, r.target);
        ASSERT_FALSE(para.is_null());
        json args = r.change;
        args["page"] = 0;
        args["para"] = para;
        std::string out = edit(page, wire::cmd::textEdit, args);
        std::string text = pageText(out);
        if (*r.gone) {
            EXPECT_FALSE(contains(text, r.gone)) << text;
            EXPECT_FALSE(contains(enginetest::pdfText(out), r.gone));
        }
        if (*r.shows) {
            json now = paragraphWith(out, r.shows);
            ASSERT_FALSE(now.is_null()) << paragraphs(out).dump(1);
            EXPECT_EQ(now["text"], r.shows);
            // Set at the paragraph's top-left corner.
            EXPECT_NEAR(now["bbox"][0].get<double>(), para["bbox"][0].get<double>(), 1.5) << now.dump();
            EXPECT_NEAR(now["bbox"][3].get<double>(), para["bbox"][3].get<double>(), 3) << now.dump();
            if (r.change.contains("style")) {
                EXPECT_EQ(now["size"], 20);
                EXPECT_EQ(now["color"], "#FF0000");
                EXPECT_EQ(now["bold"], true);
            } else {
                EXPECT_EQ(now["size"], para["size"]);
                EXPECT_EQ(now["color"], para["color"]);
            }
        } else {
            EXPECT_TRUE(paragraphWith(out, r.target).is_null()) << paragraphs(out).dump(1);
        }
        // Every other word stays exactly where it was.
        auto after = pdfWords(out);
        for (const Word& w : beforeWords) {
            bool edited = contains(para["text"].get<std::string>(), w.text);
            if (edited) continue;
            const Word* same = findWord(after, w.text, &w);
            ASSERT_NE(same, nullptr) << w.text;
            EXPECT_NEAR(same->x0, w.x0, 0.01) << w.text;
            EXPECT_NEAR(same->y0, w.y0, 0.01) << w.text;
            EXPECT_NEAR(same->x1, w.x1, 0.01) << w.text;
        }
        // Deleting draws nothing new: away from the paragraph, not a pixel changed.
        if (!*r.shows) {
            auto afterPixels = fixtures::renderPage(out, 0, 72);
            double top = para["bbox"][3].get<double>() + 1, bottom = para["bbox"][1].get<double>() - 1;
            EXPECT_EQ(fixtures::diffPixels(beforePixels, afterPixels, 0, top, 612, 792), 0);
            EXPECT_EQ(fixtures::diffPixels(beforePixels, afterPixels, 0, 0, 612, bottom), 0);
            EXPECT_GT(fixtures::diffPixels(beforePixels, afterPixels, 0, bottom, 612, top), 0);
        }
        EXPECT_EQ(enginetest::exitStatus("qpdf --check " + fixtures::shellQuote(out)), 0);
    }
}

TEST_F(TextEditTest, ParagraphsAfterClipsMasksAndGroupsAreRead) {
    // The paragraph reader once passed the end of a clip on to the text device without its start,
    // and the text device then stopped reading the page: text after a clipped form was missing.
    std::string file = path("clipped.pdf");
    fixtures::writeContentPdf(file, {{{"Fm1", XObjectSpec::Form, 0, 0, "0 0 1 rg 0 0 50 50 re f", {0, 0, 50, 50}}},
                                     {"q 0 0 300 300 re W n 1 0 0 rg 10 10 100 100 re f Q\n"
                                      "q 1 0 0 1 300 300 cm /Fm1 Do Q\n"
                                      "q 0 0 612 792 re W n BT /F1 12 Tf 72 700 Td (Inside a clip) Tj ET Q\n"
                                      "BT /F1 12 Tf 72 600 Td (After every clip) Tj ET\n"}});
    json list = paragraphs(file);
    std::vector<std::string> texts;
    for (const json& p : list) texts.push_back(p["text"]);
    EXPECT_EQ(texts, (std::vector<std::string>{"Inside a clip", "After every clip"})) << list.dump(1);
}

TEST_F(TextEditTest, RightToLeftTextKeepsItsRightEdge) {
    std::string blank = path("blank.pdf");
    fixtures::PdfBuilder b;
    b.addPage({});
    b.save(blank);
    std::string ar = edit(blank, wire::cmd::textAdd,
                          {{"page", 0},
                           {"rect", {100, 600, 400, 640}},
                           {"text", "مرحبا بكم"},
                           {"style",
                            {{"font", "Noto Naskh Arabic"},
                             {"size", 14},
                             {"color", "#000000"},
                             {"bold", false},
                             {"italic", false},
                             {"align", "right"}}}});
    json para = paragraphWith(ar, "مرحبا");
    ASSERT_FALSE(para.is_null());
    ASSERT_EQ(para["rtl"], true);
    std::string out = edit(ar, wire::cmd::textEdit, {{"page", 0}, {"para", para}, {"text", "شكرا لكم"}});
    std::string text = pageText(out);
    EXPECT_TRUE(contains(text, "شكرا لكم")) << text;
    EXPECT_FALSE(contains(text, "مرحبا")) << text;
    json now = paragraphWith(out, "شكرا");
    ASSERT_FALSE(now.is_null()) << paragraphs(out).dump(1);
    EXPECT_EQ(now["rtl"], true);
    EXPECT_NEAR(now["bbox"][2].get<double>(), para["bbox"][2].get<double>(), 2) << now.dump() << para.dump();
    EXPECT_NEAR(now["bbox"][3].get<double>(), para["bbox"][3].get<double>(), 3) << now.dump() << para.dump();
    // The text set before is gone with its font: no emptied copy of it stays behind.
    EXPECT_EQ(fontCount(out), fontCount(ar)) << fixtures::runCommand("pdffonts " + fixtures::shellQuote(out));
}

// Text this engine set is replaced where it is placed: edited again and again, the page draws one
// form of set text, the file holds one, and only the newest text reads back. A word longer than
// the one it replaces widens the box (it used to be broken between its letters).
TEST_F(TextEditTest, EditingSetTextReplacesItsPlacement) {
    std::string blank = path("blank-set.pdf");
    fixtures::PdfBuilder b;
    b.addPage({});
    b.save(blank);
    std::string current = edit(blank, wire::cmd::textAdd,
                               {{"page", 0},
                                {"rect", {100, 600, 400, 640}},
                                {"text", "Hello"},
                                {"style",
                                 {{"font", "Liberation Sans"},
                                  {"size", 14},
                                  {"color", "#000000"},
                                  {"bold", false},
                                  {"italic", false},
                                  {"align", "left"}}}});
    std::string before = "Hello";
    for (const char* next : {"Goodbye", "Again"}) {
        SCOPED_TRACE(next);
        json para = paragraphWith(current, before);
        ASSERT_FALSE(para.is_null()) << paragraphs(current).dump(1);
        current = edit(current, wire::cmd::textEdit, {{"page", 0}, {"para", para}, {"text", next}});
        std::string text = pageText(current);
        EXPECT_TRUE(contains(text, next)) << text;
        EXPECT_FALSE(contains(text, before)) << text;
        json objects = engine->call(wire::cmd::objectsList, {{"src", current}, {"page", 0}})["result"]["objects"];
        ASSERT_EQ(objects.size(), 1u) << objects.dump();
        EXPECT_EQ(objects[0]["kind"], "form");
        // The page uses one set-text form (earlier ones stay behind in the version's earlier
        // bytes, unused).
        int setForms = 0;
        json q = fixtures::qpdfJson(current);
        json pageObj = fixtures::qpdfResolve(q, q["pages"][0]["object"]);
        json xobjects = fixtures::qpdfResolve(q, fixtures::qpdfResolve(q, pageObj["/Resources"])["/XObject"]);
        for (auto& [name, ref] : xobjects.items())
            if (fixtures::qpdfResolve(q, ref).value("/OrvikText", false)) ++setForms;
        EXPECT_EQ(setForms, 1) << xobjects.dump();
        EXPECT_EQ(fontCount(current), fontCount(blank) + 1)
            << fixtures::runCommand("pdffonts " + fixtures::shellQuote(current));
        before = next;
    }
}

TEST_F(TextEditTest, RecognisedTextMovesAndChangesAndStaysInvisible) {
    std::string scanned = edit(page, wire::cmd::ocrApply,
                               {{"results", {{{"page", 0}, {"lines", {ocrLine("Scanned words", 300, 200, 90, 14)}}}}}});
    json para = paragraphWith(scanned, "Scanned words");
    ASSERT_FALSE(para.is_null());
    ASSERT_EQ(para["scanned"], true);
    auto pixels = fixtures::renderPage(page, 0, 72);

    std::string moved = edit(scanned, wire::cmd::textEdit,
                             {{"page", 0}, {"para", para}, {"text", para["text"]}, {"offset", {10, -20}}});
    json now = paragraphWith(moved, "Scanned words");
    ASSERT_FALSE(now.is_null()) << paragraphs(moved).dump(1);
    EXPECT_EQ(now["scanned"], true);
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(now["bbox"][i].get<double>(), para["bbox"][i].get<double>() + (i % 2 ? -20 : 10), 0.05);
    EXPECT_EQ(fixtures::diffPixels(pixels, fixtures::renderPage(moved, 0, 72), 0, 0, 612, 792), 0);

    std::string changed = edit(moved, wire::cmd::textEdit, {{"page", 0}, {"para", now}, {"text", "Recognised again"}});
    std::string text = pageText(changed);
    EXPECT_TRUE(contains(text, "Recognised again")) << text;
    EXPECT_FALSE(contains(text, "Scanned")) << text;
    json again = paragraphWith(changed, "Recognised again");
    ASSERT_FALSE(again.is_null()) << paragraphs(changed).dump(1);
    EXPECT_EQ(again["scanned"], true);
    EXPECT_NEAR(again["bbox"][0].get<double>(), now["bbox"][0].get<double>(), 1);
    EXPECT_EQ(fixtures::diffPixels(pixels, fixtures::renderPage(changed, 0, 72), 0, 0, 612, 792), 0);
}

TEST_F(TextEditTest, StaleOrMalformedReferencesChangeNothing) {
    json para = paragraphWith(page, "Hello world");
    ASSERT_FALSE(para.is_null());
    json changedText = para, movedBox = para, noBox = para;
    changedText["text"] = "Hello there";
    movedBox["bbox"] = {300, 100, 400, 120};
    noBox.erase("bbox");
    struct Row {
        const char* name;
        json args;
        const char* code;
    };
    const Row rows[] = {
        {"text changed since", {{"para", changedText}, {"text", "Goodbye"}}, "not_found"},
        {"box elsewhere", {{"para", movedBox}, {"text", "Goodbye"}}, "not_found"},
        {"no box", {{"para", noBox}, {"text", "Goodbye"}}, "bad_request"},
        {"no record", {{"para", "Hello world"}, {"text", "Goodbye"}}, "bad_request"},
        {"style and offset",
         {{"para", para}, {"text", "x"}, {"style", {{"size", 14}}}, {"offset", {1, 1}}},
         "bad_request"},
        {"control character", {{"para", para}, {"text", std::string("a\x01")}}, "bad_request"},
        {"size out of range", {{"para", para}, {"text", "x"}, {"style", {{"size", 0}}}}, "bad_request"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string dst = next();
        json args = r.args;
        args["src"] = page;
        args["dst"] = dst;
        args["page"] = 0;
        json reply = engine->call(wire::cmd::textEdit, args);
        EXPECT_EQ(reply["ok"], false) << reply.dump();
        EXPECT_EQ(reply["code"], r.code) << reply.dump();
        EXPECT_FALSE(std::ifstream(dst).good());
    }
}

TEST_F(TextEditTest, RemovingRecognisedTextTakesOnlyInvisibleText) {
    // Page 1 recognised by this engine, page 2 without invisible text, page 3 with invisible text
    // another program wrote beside visible text and text that only clips.
    std::string file = path("three.pdf");
    fixtures::writeContentPdf(
        file, {{},
               {"BT /F1 12 Tf 72 700 Td (First page) Tj ET", "BT /F1 12 Tf 72 700 Td (Second page) Tj ET",
                "BT /F1 12 Tf 72 700 Td (Third page) Tj ET\n"
                "BT 3 Tr /F1 12 Tf 72 650 Td (Hidden by another program) Tj ET\n"
                "q BT 7 Tr /F1 30 Tf 72 400 Td (CLIP) Tj ET 0 0 1 rg 0 0 612 792 re f Q\n"}});
    std::string ocr = edit(file, wire::cmd::ocrApply,
                           {{"results", {{{"page", 0}, {"lines", {ocrLine("Recognised line", 100, 300, 90, 14)}}}}}});
    json result;
    std::string out = enginetest::editTo(*engine, wire::cmd::ocrRemove, json::object(), ocr, next(), &result);
    EXPECT_EQ(result["pages"], 2) << result.dump();
    for (int p = 0; p < 3; ++p) {
        SCOPED_TRACE(p);
        for (const json& para : paragraphs(out, p)) EXPECT_EQ(para["scanned"], false) << para.dump();
        EXPECT_EQ(
            fixtures::diffPixels(fixtures::renderPage(ocr, p, 72), fixtures::renderPage(out, p, 72), 0, 0, 612, 792),
            0);
    }
    std::string text = enginetest::pdfText(out);
    EXPECT_FALSE(contains(text, "Recognised")) << text;
    EXPECT_FALSE(contains(text, "Hidden")) << text;
    for (const char* kept : {"First page", "Second page", "Third page"}) EXPECT_TRUE(contains(text, kept)) << kept;
    // A file without invisible text is left with nothing to remove.
    json none;
    enginetest::editTo(*engine, wire::cmd::ocrRemove, json::object(), file, next(), &none);
    EXPECT_EQ(none["pages"], 1);  // page 3's text from another program
    json clean;
    enginetest::editTo(*engine, wire::cmd::ocrRemove, json::object(), out, next(), &clean);
    EXPECT_EQ(clean["pages"], 0);
}

}  // namespace
