// Moving and recolouring the text in an area, glyph by glyph, checked with poppler's word boxes.
#include <gtest/gtest.h>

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

// Returns the first match, or null when the word is absent. The pointer leads into ws, so the
// vector must be a named one that outlives it, not a temporary.
const Word* find(const std::vector<Word>& ws, const std::string& text) {
    for (const Word& w : ws)
        if (w.text == text) return &w;
    return nullptr;
}

// The source file is static and shared by the tests, which write their edits to other paths and so
// leave it as it was for the next one.
struct TextAreaTest : enginetest::EngineSuite<TextAreaTest> {
    static constexpr const char* kTag = "textarea";
    static void writeFixtures() {
        // The baselines are 700 and, with 14 TL, 686; the neighbour's is 500. The words of the
        // first line are parted only by TJ offsets: -250 at 12 pt is a gap of 3 pt. Tc and Tw
        // outlast ET, so the neighbour is drawn with them too, and an edit that fails to restore
        // them would change its width.
        para = path("para.pdf");
        // A two-line paragraph with kerning, character and word spacing, a rectangle under it, and a
        // second paragraph further down.
        fixtures::writeContentPdf(para,
                                  {{},
                                   {"0 0 1 rg 60 660 200 60 re f 0 g\n"
                                    "BT /F1 12 Tf 72 700 Td 14 TL 0.5 Tc 2 Tw [(Alpha) -250 (beta) -300 (gamma)] TJ\n"
                                    "(delta epsilon) ' ET\n"
                                    "BT /F1 12 Tf 72 500 Td (Neighbour words) Tj ET\n"}});
    }
    static inline std::string para;
    // gtest builds a new fixture object for each test, so the numbering starts again at v1.pdf
    // every time, and no test may count on an output of another.
    int step = 0;

    std::string edit(const std::string& file, const wire::Command& cmd, json args) {
        return enginetest::editTo(*engine, cmd, std::move(args), file, dir + "/v" + std::to_string(++step) + ".pdf");
    }
};

// The matrix is in PDF order, a b c d e f, with y pointing up, so a last number of -50 moves text
// down. The baselines go from 700 and 686 to 650 and 636, still well above the neighbour at 500.
TEST_F(TextAreaTest, MovingAnAreaMovesItsGlyphsAndNothingElse) {
    auto before = pdfWords(para);
    ASSERT_NE(find(before, "Alpha"), nullptr);
    // The first paragraph's two lines, moved down by 50.
    std::string out = edit(para, wire::cmd::textMoveArea,
                           {{"page", 0}, {"rect", {70, 680, 300, 715}}, {"matrix", {1, 0, 0, 1, 0, -50}}});
    auto after = pdfWords(out);
    for (const char* w : {"Alpha", "beta", "gamma", "delta", "epsilon"}) {
        const Word* a = find(before, w);
        const Word* b = find(after, w);
        // Must be an ASSERT, as the next lines dereference both pointers.
        ASSERT_TRUE(a && b) << w;
        EXPECT_NEAR(b->x0, a->x0, 0.01) << w;
        EXPECT_NEAR(b->y0, a->y0 - 50, 0.01) << w;
    }
    const Word* n0 = find(before, "Neighbour");
    const Word* n1 = find(after, "Neighbour");
    ASSERT_TRUE(n0 && n1);
    EXPECT_NEAR(n1->x0, n0->x0, 0.01);
    EXPECT_NEAR(n1->y0, n0->y0, 0.01);
    // The rectangle under the text stayed.
    json objs = enginetest::okResult(*engine, wire::cmd::objectsList, {{"src", out}, {"page", 0}})["objects"];
    ASSERT_FALSE(objs.empty());
    // The rectangle is painted first, so it is listed first. Its box follows from "60 660 200 60
    // re": right edge 60 + 200 = 260, top 660 + 60 = 720.
    EXPECT_EQ(objs[0]["bbox"], json::array({60.0, 660.0, 260.0, 720.0}));
}

// "beta" stands in the middle of one TJ array, so taking it out must leave a gap of the same
// width, or "gamma" would slide left.
TEST_F(TextAreaTest, MovingPartOfALineKeepsTheRestInPlace) {
    auto before = pdfWords(para);
    const Word* beta = find(before, "beta");
    ASSERT_NE(beta, nullptr);
    // The area is the word's measured box, widened by 1 on either side. The TJ gaps around it are
    // at least 3 pt, so the margin doesn't reach "Alpha" or "gamma".
    std::string out = edit(
        para, wire::cmd::textMoveArea,
        {{"page", 0}, {"rect", {beta->x0 - 1, beta->y0, beta->x1 + 1, beta->y1}}, {"matrix", {1, 0, 0, 1, 30, -100}}});
    auto after = pdfWords(out);
    const Word* moved = find(after, "beta");
    ASSERT_NE(moved, nullptr);
    EXPECT_NEAR(moved->x0, beta->x0 + 30, 0.01);
    EXPECT_NEAR(moved->y0, beta->y0 - 100, 0.01);
    for (const char* w : {"Alpha", "gamma", "delta", "epsilon", "Neighbour"}) {
        const Word* a = find(before, w);
        const Word* b = find(after, w);
        ASSERT_TRUE(a && b) << w;
        EXPECT_NEAR(b->x0, a->x0, 0.01) << w;
        // The right edge is checked as well, because lost character spacing would narrow a word
        // without moving its start.
        EXPECT_NEAR(b->x1, a->x1, 0.01) << w;
        EXPECT_NEAR(b->y0, a->y0, 0.01) << w;
    }
}

TEST_F(TextAreaTest, RecolouringAnAreaChangesOnlyItsGlyphs) {
    std::string out =
        edit(para, wire::cmd::textRecolorArea, {{"page", 0}, {"rect", {70, 680, 300, 715}}, {"color", "#0000FF"}});
    json objs = enginetest::okResult(*engine, wire::cmd::objectsList, {{"src", out}, {"page", 0}})["objects"];
    // The rectangle, the recoloured paragraph and the neighbour: a paragraph split into pieces by
    // the colour change would raise the count.
    ASSERT_EQ(objs.size(), 3u) << objs.dump();
    EXPECT_EQ(objs[1]["fill"], "#0000FF");
    EXPECT_EQ(objs[2]["fill"], "#000000");  // the neighbouring paragraph, after the restored colour
    EXPECT_EQ(enginetest::pdfText(out), enginetest::pdfText(para));
    auto r0 = fixtures::renderPage(para, 0, 72), r1 = fixtures::renderPage(out, 0, 72);
    // The compared area ends at y 600, below the recoloured lines and above the neighbour, so a
    // single changed pixel means the edit reached too far.
    EXPECT_EQ(fixtures::diffPixels(r0, r1, 0, 0, 612, 600), 0);
}

// Recoloured lines stay the paragraphs they were, whether the area holds one paragraph or all of
// them: readers must not see a line of its own wherever the colour changed.
TEST_F(TextAreaTest, RecolouringKeepsParagraphsWhole) {
    std::string file = path("paragraphs.pdf");
    fixtures::PdfBuilder b;
    // At 12 pt an offset of -900 opens a gap of 10.8 pt.
    fixtures::PageSpec page;
    // Justified lines with a sentence's end in them: readers break a line at so wide a gap, and take
    // a line that starts elsewhere than the line before as a new paragraph when its text comes as
    // a new piece of drawing (as it does after a colour change).
    page.content =
        "BT /F1 12 Tf 72 720 Td 16 TL\n"
        "[(The first paragraph runs over lines.) -900 (Each line)] TJ T*\n"
        "[(holds a sentence end.) -900 (A reader takes)] TJ T*\n"
        "[(them as one paragraph.) -900 (So does this)] TJ T*\n"
        "[(last line of it.)] TJ ET\n"
        "BT /F1 12 Tf 72 600 Td 16 TL\n"
        "[(A second paragraph.) -900 (It stands below)] TJ T*\n"
        "[(the first one.) -900 (With two lines.)] TJ ET\n";
    b.addPage(page);
    b.save(file);
    // Gives one string per paragraph, its text followed by its colour, so a single comparison
    // covers the count, order, text and colour of the paragraphs.
    auto texts = [&](const std::string& pdf) {
        json paras =
            enginetest::okResult(*engine, wire::cmd::textParagraphs, {{"src", pdf}, {"page", 0}})["paragraphs"];
        std::vector<std::string> out;
        for (const json& p : paras) out.push_back(p["text"].get<std::string>() + " " + p["color"].get<std::string>());
        return out;
    };
    std::vector<std::string> before = texts(file);
    ASSERT_EQ(before.size(), 2u);
    // The first area spans y 660 to 740 and so holds the baselines 720, 704, 688 and 672, but not
    // the second paragraph at 600 and 584.
    const struct {
        const char* name;
        fz_rect area;
        bool second;  // the area holds the second paragraph too
    } cases[] = {{"first paragraph", {60, 660, 560, 740}, false}, {"whole page", {0, 0, 612, 792}, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from the untouched file in each case, so the second case doesn't build on the
        // first one's colours.
        std::string out =
            edit(file, wire::cmd::textRecolorArea,
                 {{"page", 0}, {"rect", {c.area.x0, c.area.y0, c.area.x1, c.area.y1}}, {"color", "#CC0000"}});
        std::vector<std::string> expected = before;
        // The colour is the last 7 characters, so "... #000000" becomes "... #CC0000". A shorter
        // string would make size() - 7 wrap around.
        auto recoloured = [](std::string s) { return s.replace(s.size() - 7, 7, "#CC0000"); };
        expected[0] = recoloured(expected[0]);
        if (c.second) expected[1] = recoloured(expected[1]);
        EXPECT_EQ(texts(out), expected);
        // A second reader's view: pdftotext must not break lines or paragraphs differently after
        // the colour change.
        EXPECT_EQ(enginetest::pdfText(out), enginetest::pdfText(file));
    }
}

// Both pages draw the form at (100, 400), and only page 0 is edited. Changing the form itself
// would move the words on the other page as well, so that page is rendered before the edit and
// must match pixel for pixel after it.
TEST_F(TextAreaTest, TextInASharedFormIsEditedInAnInstance) {
    std::string file = path("formtext.pdf");
    fixtures::writeContentPdf(
        file, {{{"Fm1", XObjectSpec::Form, 0, 0, "BT /F1 12 Tf 0 0 Td (Formed words) Tj ET", {0, 0, 300, 50}}},
               {"q 1 0 0 1 100 400 cm /Fm1 Do Q", "q 1 0 0 1 100 400 cm /Fm1 Do Q"}});
    auto page1 = fixtures::renderPage(file, 1, 72);
    std::string out = edit(file, wire::cmd::textMoveArea,
                           {{"page", 0}, {"rect", {90, 390, 400, 420}}, {"matrix", {1, 0, 0, 1, 0, 100}}});
    auto before = pdfWords(file), after = pdfWords(out);
    const Word* a = find(before, "Formed");
    const Word* b = find(after, "Formed");
    ASSERT_TRUE(a && b);
    EXPECT_NEAR(b->y0, a->y0 + 100, 0.01);
    EXPECT_EQ(fixtures::renderPage(out, 1, 72).gray, page1.gray);
}

TEST_F(TextAreaTest, AnAreaWithoutTextIsNotFound) {
    // Calls the engine directly, because editTo would fail the test on the refusal that is wanted
    // here. The area is well formed but no text lies in it.
    json reply = engine->call(wire::cmd::textMoveArea, {{"src", para},
                                                        {"dst", path("none.pdf")},
                                                        {"page", 0},
                                                        {"rect", {400, 100, 500, 200}},
                                                        {"matrix", {1, 0, 0, 1, 0, 10}}});
    EXPECT_EQ(reply["code"], "not_found");
    EXPECT_FALSE(fixtures::fileExists(path("none.pdf")));
    // This rectangle has no width, as x runs from 100 to 100, so the request is refused as
    // malformed, not answered with "not_found", though no text lies there either.
    reply = engine->call(
        wire::cmd::textRecolorArea,
        {{"src", para}, {"dst", path("none.pdf")}, {"page", 0}, {"rect", {100, 100, 100, 200}}, {"color", "#000000"}});
    EXPECT_EQ(reply["code"], "bad_request");
}

}  // namespace
