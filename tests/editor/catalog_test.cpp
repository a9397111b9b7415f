// Argument rules of the engine commands the editor builds.
#include "engine/catalog.h"

#include <gtest/gtest.h>

using namespace orvik;
using namespace orvik::catalog;

TEST(Catalog, RecordValuesGoBackAsReceived) {
    // Mixes the kinds of number a reply can hold: whole and fractional values in bbox, and an xref
    // written as 7.0. The reference keeps id, kind and bbox, and drops xref and px.
    const Json record{{"id", "12"}, {"kind", "image"}, {"bbox", {1.5, 2, 3, 4.0}}, {"xref", 7.0}, {"px", {10, 20}}};
    Json ref = objectReference(record);
    EXPECT_EQ(ref, (Json{{"id", "12"}, {"kind", "image"}, {"bbox", {1.5, 2, 3, 4.0}}}));
    EXPECT_TRUE(ref["id"].is_string());
    // JSON equality treats 2 and 2.0 as equal, so the comparison above would miss a changed number
    // type; it is checked separately.
    EXPECT_TRUE(ref["bbox"][1].is_number_integer());
    Json annot =
        annotUpdateArgs(0, {{"xref", 7.0}, {"type", "Square"}}, "x", 1, Qt::red, {.on = false, .color = Qt::blue});
    EXPECT_TRUE(annot["xref"].is_number_float());
    EXPECT_EQ(annot["xref"].dump(), "7.0");
}

TEST(Catalog, CommentColourOnlyForTypesThatHaveOne) {
    struct Case {
        const char* type;
        bool color;
    };
    // The type is matched with its exact case: "StrikeOut" takes a colour, "strikeout" does not.
    for (const Case& c : {Case{"Stamp", false}, Case{"FileAttachment", false}, Case{"Square", true}, Case{"Text", true},
                          Case{"StrikeOut", true}, Case{"strikeout", false}}) {
        Json a = annotUpdateArgs(2, {{"xref", 9}, {"type", c.type}}, "note", 0.5, QColor(0xD0, 0x02, 0x1B),
                                 {.on = false, .color = Qt::white});
        EXPECT_EQ(a.contains("color"), c.color) << c.type;
        if (c.color) {
            EXPECT_EQ(a["color"], "#D0021B");
        }
        // A fill that is off is left out altogether, not sent as null.
        EXPECT_FALSE(a.contains("fill"));
        EXPECT_EQ(a["page"], 2);
        EXPECT_EQ(a["contents"], "note");
    }
    // Fill follows its own switch and not the type: a Stamp, which gets no colour, still gets a
    // fill.
    Json withFill =
        annotUpdateArgs(0, {{"type", "Stamp"}}, "", 1, Qt::red, {.on = true, .color = QColor(0xFF, 0xF4, 0xB0)});
    EXPECT_EQ(withFill["fill"], "#FFF4B0");
}

// The same values go in for each type, with option text filled in, so only the type decides
// whether "options" is sent.
TEST(Catalog, FieldOptionsOnlyForChoiceFields) {
    for (auto [type, has] : {std::pair{"text", false}, {"combo", true}, {"list", true}, {"checkbox", false}}) {
        Json f = fieldUpdateArgs(0, {{"xref", 3}, {"type", type}},
                                 {.name = "n",
                                  .label = "l",
                                  .required = true,
                                  .readonly = false,
                                  .multiline = true,
                                  .fontSize = 0,
                                  .optionsText = "A\nB\n"});
        EXPECT_EQ(f.contains("options"), has) << type;
        if (has) {
            // One option per line; the line break at the end of "A\nB\n" does not add an empty
            // third one.
            EXPECT_EQ(f["options"], Json::array({"A", "B"}));
        }
        EXPECT_EQ(f["required"], true);
        // Size 0 is sent as a value and not dropped as if it were unset.
        EXPECT_EQ(f["font_size"], 0.0);
        EXPECT_EQ(f["xref"], 3);
    }
}

TEST(Catalog, RecolourSendsFillForFormObjectsEvenWhenFillIsOff) {
    const std::vector<Json> paths{{{"id", "0:aa"}, {"kind", "path"}, {"bbox", {0, 0, 1, 1}}}};
    const std::vector<Json> withForm{{{"id", "0:aa"}, {"kind", "path"}}, {{"id", "3:bb"}, {"kind", "form"}}};
    // With paths only, a fill that is off is left out, and the stroke that is on is sent.
    Json off = recolorArgs(0, paths, {.on = false, .color = Qt::green}, {.on = true, .color = Qt::red});
    EXPECT_FALSE(off.contains("fill"));
    EXPECT_EQ(off["stroke"], "#FF0000");
    // One form among the objects is enough: the fill goes out with its chosen colour although it
    // is off, while the stroke still obeys its switch.
    Json form = recolorArgs(0, withForm, {.on = false, .color = Qt::green}, {.on = false, .color = Qt::red});
    EXPECT_EQ(form["fill"], "#00FF00");
    EXPECT_FALSE(form.contains("stroke"));
    EXPECT_EQ(form["objects"].size(), 2u);
    // This record had no bbox, and its reference gets none either.
    EXPECT_EQ(form["objects"][1], (Json{{"id", "3:bb"}, {"kind", "form"}}));
}

TEST(Catalog, MultiPageMarkupIsOneRequestPerPageWithTextOnTheFirst) {
    // Each entry is a page index with its quads, eight numbers apiece: one quad on page 3, two on
    // page 4.
    std::vector<MarkupPage> pages{{3, {{{1, 2, 3, 2, 1, 0, 3, 0}}}},
                                  {4, {{{5, 6, 7, 6, 5, 4, 7, 4}}, {{0, 1, 2, 1, 0, 0, 2, 0}}}}};
    auto reqs = markupRequests("highlight", pages, QColor(0xFF, 0xE1, 0x4D), "Ann", "selected text");
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0]["page"], 3);
    EXPECT_EQ(reqs[0]["contents"], "selected text");
    // The selected text spans both pages but is stored once, so the second request has no
    // "contents" key.
    EXPECT_FALSE(reqs[1].contains("contents"));
    EXPECT_EQ(reqs[1]["quads"].size(), 2u);
    EXPECT_EQ(reqs[1]["quads"][0].size(), 8u);
    EXPECT_EQ(reqs[0]["color"], "#FFE14D");
    EXPECT_EQ(reqs[0]["kind"], "highlight");
    EXPECT_EQ(markupLabel("strikeout"), "Strikeout");
    EXPECT_EQ(markupLabel("squiggly"), "Squiggly");
}

// The first argument picks the kind of target: 0 an address, 1 a page, 2 a file. Values meant for
// the other kinds are ignored.
TEST(Catalog, LinkTargets) {
    EXPECT_EQ(linkTarget(0, "https://example.org", 1, 5, ""), (Json{{"uri", "https://example.org"}}));
    // Pages come in counted from 1 and go out counted from 0, kept within the document: of 5
    // pages, 3 gives 2, 99 gives 4 and 0 gives 0.
    EXPECT_EQ(linkTarget(1, "", 3, 5, ""), (Json{{"dest_page", 2}}));
    EXPECT_EQ(linkTarget(1, "", 99, 5, ""), (Json{{"dest_page", 4}}));
    EXPECT_EQ(linkTarget(1, "", 0, 5, ""), (Json{{"dest_page", 0}}));
    EXPECT_EQ(linkTarget(2, "", 1, 5, "/tmp/a.pdf"), (Json{{"file", "/tmp/a.pdf"}}));
}
