// Form fields: every type of "forms.add" as a real AcroForm field (seen by qpdf's form helper),
// values that render in poppler, properties, geometry and deletion.
#include <gtest/gtest.h>

#include "engine_process.h"
#include "engine_suite.h"
#include "fixtures/field_requests.h"
#include "fixtures/pdf_builder.h"
#include "fixtures/pdf_words.h"
#include "fixtures/raw_pdf.h"
#include "fixtures/readers.h"
#include "test_support.h"

using enginetest::EngineProcess;
using enginetest::json;
using fixtures::RawPdf;

namespace {

// Reads the form with the qpdf command line tool, so the engine's output is judged by a second
// reader and not by the engine's own listing. If qpdf prints no valid JSON, the parse throws and
// the test fails.
json qpdfFields(const std::string& path) {
    // Version 2 of qpdf's JSON prefixes text strings with "u:" and writes names with their slash,
    // which is why expected values look like "u:Ann" and "/Yes". Its stderr is dropped to keep
    // warnings out of the parsed text.
    std::string out =
        fixtures::runCommand("qpdf --json=2 --json-key=acroform " + fixtures::shellQuote(path) + " 2>/dev/null");
    return json::parse(out)["acroform"];
}

// Returns the first entry with that full name, or null. Indexing the null result gives null again,
// so a missing field shows up as a failed comparison and not as an exception. Radio groups have
// one entry per button under the same name, so tests on them loop over the entries themselves.
json qpdfField(const json& form, const std::string& name) {
    for (const auto& f : form["fields"])
        if (f["fullname"] == name) return f;
    return nullptr;
}

// Tests work on a chain of file versions: each edit reads one file and writes a new one. Earlier
// versions stay available, so a test can branch from any of them or compare two of them.
struct FormsTest : enginetest::EngineSuite<FormsTest> {
    static constexpr const char* kTag = "forms";
    static void writeFixtures() {
        blank = dir + "/blank.pdf";
        fixtures::writeTextPdf(blank, 1);
    }
    // Shared by the whole suite and used as the starting point of many chains, so edits must write
    // elsewhere.
    static inline std::string blank;
    // GoogleTest builds a new fixture object for each test, so the count starts from zero every
    // time.
    int step = 0;

    json ok(const wire::Command& cmd, json args) { return enginetest::okResult(*engine, cmd, args); }
    // The page index starts at zero. Records follow the order in which the tests added the fields,
    // and several checks rely on that when they index into the list.
    json fields(const std::string& file, int page = 0) {
        return ok(wire::cmd::formsList, {{"src", file}, {"page", page}})["fields"];
    }
    // Applies an edit to file and returns the new version's path.
    std::string edit(const std::string& file, const wire::Command& cmd, json args, json* result = nullptr) {
        // The test's name is part of the file name because the counter restarts while the folder
        // is shared. The first edit of DeletePrunesTheFieldTree, for example, writes
        // v1-DeletePrunesTheFieldTree.pdf.
        std::string dst = dir + "/v" + std::to_string(++step) + "-" +
                          ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".pdf";
        return enginetest::editTo(*engine, cmd, std::move(args), file, dst, result);
    }
};

// Adds each type to a fresh copy of the starting file, then checks it three ways: the engine's own
// listing, qpdf's view of the form, and the pixels poppler draws.
TEST_F(FormsTest, EveryTypeIsAWorkingField) {
    struct Row {
        std::string type, name, fieldtype;
    };
    // Several types share one PDF field type: check boxes, radios and push buttons are all /Btn,
    // and a date is a /Tx like plain text. The engine's "type" is therefore checked separately
    // from qpdf's. "group" is sent with every type, but only the radio takes its name from it; the
    // others get a numbered default.
    const Row rows[] = {
        {"text", "Text1", "/Tx"},       {"checkbox", "Check Box1", "/Btn"},  {"radio", "Pay", "/Btn"},
        {"combo", "Combo Box1", "/Ch"}, {"list", "List Box1", "/Ch"},        {"button", "Button1", "/Btn"},
        {"date", "Date1", "/Tx"},       {"signature", "Signature1", "/Sig"},
    };
    fixtures::Raster before = fixtures::renderPage(blank, 0, 36);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        json result;
        std::string out =
            edit(blank, wire::cmd::formsAdd,
                 {{"page", 0}, {"type", row.type}, {"rect", {100, 300, 260, 330}}, {"group", "Pay"}}, &result);
        EXPECT_EQ(result["name"], row.name);
        json list = fields(out);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0]["type"], row.type);
        EXPECT_EQ(list[0]["name"], row.name);
        EXPECT_EQ(list[0]["rect"], json::parse("[100,300,260,330]"));
        // The number returned by the add is the one the listing reports, and later updates and
        // deletes use it to address the field.
        EXPECT_EQ(list[0]["xref"], result["xref"]);
        // qpdf's form helper sees one field with that name and type.
        json form = qpdfFields(out);
        ASSERT_TRUE(form["hasacroform"].get<bool>());
        ASSERT_EQ(form["fields"].size(), 1u);
        EXPECT_EQ(form["fields"][0]["fullname"], row.name);
        EXPECT_EQ(form["fields"][0]["fieldtype"], row.fieldtype);
        // Every field is drawn where it is.
        fixtures::Raster after = fixtures::renderPage(out, 0, 36);
        // The box is the field's rectangle widened by 4 points on each side: 100 to 260 becomes 96
        // to 264, and 300 to 330 becomes 296 to 334.
        EXPECT_GT(fixtures::diffPixels(before, after, 96, 296, 264, 334), 8);
        // If the whole page differs by as many pixels as the box alone, nothing outside the field
        // has changed.
        EXPECT_EQ(fixtures::diffPixels(before, after, 0, 0, 612, 792),
                  fixtures::diffPixels(before, after, 96, 296, 264, 334));
    }
}

// Two radios added under one group name must become two widgets of a single parent field, not two
// fields that happen to share a name.
TEST_F(FormsTest, RadiosOfOneGroupShareAFieldWithDistinctStates) {
    json r1, r2;
    std::string one = edit(blank, wire::cmd::formsAdd,
                           {{"page", 0}, {"type", "radio"}, {"rect", {100, 300, 120, 320}}, {"group", "Pay"}}, &r1);
    std::string two = edit(one, wire::cmd::formsAdd,
                           {{"page", 0}, {"type", "radio"}, {"rect", {100, 340, 120, 360}}, {"group", "Pay"}}, &r2);
    json doc = fixtures::qpdfJson(two);
    json kid1 = fixtures::qpdfObject(doc, r1["xref"]), kid2 = fixtures::qpdfObject(doc, r2["xref"]);
    // Both are indirect references, so equality means the same parent object.
    EXPECT_EQ(kid1["/Parent"], kid2["/Parent"]);
    json parent = fixtures::qpdfResolve(doc, kid1["/Parent"]);
    EXPECT_EQ(parent["/T"], "u:Pay");
    EXPECT_EQ(parent["/Kids"].size(), 2u);
    // Bit 16 of /Ff, value 32768, is what marks a button field as a radio group in the PDF
    // standard.
    EXPECT_TRUE(parent["/Ff"].get<int>() & (1 << 15));
    std::set<std::string> states;
    // Collects the names of the "on" appearances. Had both buttons used the same name, the set
    // would hold one entry, and choosing one button would switch on the other as well.
    for (const json& kid : {kid1, kid2}) {
        json n = fixtures::qpdfResolve(doc, fixtures::qpdfResolve(doc, kid["/AP"])["/N"]);
        for (auto it = n.begin(); it != n.end(); ++it)
            if (it.key() != "/Off") states.insert(it.key());
    }
    EXPECT_EQ(states.size(), 2u);
    // An empty group name is a name like any other.
    json r3;
    std::string unnamed = edit(two, wire::cmd::formsAdd,
                               {{"page", 0}, {"type", "radio"}, {"rect", {200, 300, 220, 320}}, {"group", ""}}, &r3);
    EXPECT_EQ(fields(unnamed).size(), 3u);
    EXPECT_EQ(fields(unnamed)[2]["name"], "");
}

// Builds a page with one field of each fillable kind, sets all values in a single request, and
// follows them through the stored values, the rendering, a final save and a later clearing.
TEST_F(FormsTest, SetValuesFillsEveryKindAndTheValuesRender) {
    std::string f = blank;
    // Replaces `f` with the newest version on each call, so the fields accumulate in one file.
    auto add = [&](const std::string& type, std::array<float, 4> r) {
        f = edit(f, wire::cmd::formsAdd,
                 {{"page", 0}, {"type", type}, {"rect", {r[0], r[1], r[2], r[3]}}, {"group", "Pay"}});
    };
    // Default names are numbered per type, so the three text fields become Text1, Text2 and Text3
    // although other types are added in between. Both radios join the group "Pay".
    add("text", {100, 600, 300, 630});
    add("text", {100, 550, 300, 580});
    add("checkbox", {100, 500, 120, 520});
    add("radio", {100, 450, 120, 470});
    add("radio", {150, 450, 170, 470});
    add("combo", {100, 400, 300, 430});
    add("text", {100, 300, 300, 340});
    // The combo's number is looked up here because the helper above discards the reply of the add.
    json combo;
    for (const auto& r : fields(f))
        if (r["type"] == "combo") combo = r;
    f = edit(f, wire::cmd::formsUpdate,
             {{"page", 0},
              {"xref", combo["xref"]},
              {"name", "Combo Box1"},
              {"label", ""},
              {"required", false},
              {"readonly", false},
              {"multiline", false},
              {"font_size", 0},
              {"options", {"A", "B"}}});
    // Rendered after the options are set, so the differences measured later come from the values
    // alone.
    fixtures::Raster before = fixtures::renderPage(f, 0, 72);
    json result;
    // Text2 gets a boolean on purpose: a text field must store it as the text "true" and stay a
    // text field. "Choice2" is the state of the second radio. The unknown name must be reported as
    // skipped without failing the request for the others.
    std::string filled = edit(f, wire::cmd::formsSetValues,
                              {{"values",
                                {{"Text1", "Ann"},
                                 {"Text2", true},
                                 {"Check Box1", true},
                                 {"Pay", "Choice2"},
                                 {"Combo Box1", "B"},
                                 {"Text3", "مرحبا بكم"},
                                 {"Missing", "x"}}}},
                              &result);
    EXPECT_EQ(result["skipped"], json::array({"Missing"}));
    json form = qpdfFields(filled);
    EXPECT_EQ(qpdfField(form, "Text1")["value"], "u:Ann");
    EXPECT_EQ(qpdfField(form, "Text2")["value"], "u:true");
    EXPECT_EQ(qpdfField(form, "Text2")["fieldtype"], "/Tx");
    EXPECT_EQ(qpdfField(form, "Check Box1")["value"], "/Yes");
    // The stored value and the appearance state are separate entries in the file. If they
    // disagreed, the box could be drawn unticked while its value says it is on.
    EXPECT_EQ(qpdfField(form, "Check Box1")["annotation"]["appearancestate"], "/Yes");
    EXPECT_EQ(qpdfField(form, "Combo Box1")["value"], "u:B");
    // qpdf lists the group once per button and both entries carry the group's value, so only the
    // appearance state tells which button is on. It must be exactly one.
    int onCount = 0;
    for (const auto& fl : form["fields"])
        if (fl["fullname"] == "Pay") {
            EXPECT_EQ(fl["value"], "/Choice2");
            if (fl["annotation"]["appearancestate"] == "/Choice2") ++onCount;
        }
    EXPECT_EQ(onCount, 1);
    // With this flag off, viewers are not asked to rebuild the appearances, so the ones in the
    // file have to be right as written.
    EXPECT_FALSE(form["needappearances"].get<bool>());

    fixtures::Raster after = fixtures::renderPage(filled, 0, 72);
    // Each box holds a field whose look must have changed. The first radio, at 100 to 120 by 450
    // to 470, is left out because it has to stay as it was.
    for (std::array<float, 4> r : {std::array<float, 4>{100, 600, 300, 630},
                                   {100, 550, 300, 580},
                                   {100, 500, 120, 520},
                                   {150, 450, 170, 470},
                                   {100, 400, 300, 430},
                                   {100, 300, 300, 340}})
        EXPECT_GT(fixtures::diffPixels(before, after, r[0], r[1], r[2], r[3]), 10) << r[0] << "," << r[1];
    EXPECT_EQ(fixtures::diffPixels(before, after, 100, 450, 120, 470), 0);  // the other radio stays off
    EXPECT_GT(fixtures::darkPixels(after, 100, 300, 300, 340), 60);         // Arabic glyphs, not dots

    // The saved file (object streams, written by qpdf) keeps them as real fields.
    std::string saved = dir + "/saved-form.pdf";
    ok(wire::cmd::docSaveFinal, {{"src", filled}, {"dst", saved}});
    json savedForm = qpdfFields(saved);
    EXPECT_EQ(qpdfField(savedForm, "Check Box1")["value"], "/Yes");
    EXPECT_EQ(qpdfField(savedForm, "Combo Box1")["value"], "u:B");
    EXPECT_EQ(qpdfField(savedForm, "Combo Box1")["choices"], json::parse(R"(["A","B"])"));
    EXPECT_EQ(qpdfField(savedForm, "Text3")["value"], "u:مرحبا بكم");
    // The final save may reorganise the file, but the page must render to identical pixels.
    EXPECT_EQ(fixtures::diffPixels(after, fixtures::renderPage(saved, 0, 72), 0, 0, 612, 792), 0);

    // Unchecking and clearing the radio group.
    std::string cleared = edit(filled, wire::cmd::formsSetValues, {{"values", {{"Check Box1", "false"}, {"Pay", ""}}}});
    // A check box also accepts the text "false", and an empty string clears a radio group. After
    // that every button of the group must be off, not just the one that was chosen.
    json form2 = qpdfFields(cleared);
    EXPECT_EQ(qpdfField(form2, "Check Box1")["value"], "/Off");
    for (const auto& fl : form2["fields"])
        if (fl["fullname"] == "Pay") {
            EXPECT_EQ(fl["annotation"]["appearancestate"], "/Off");
        }
}

// A new push button's caption is sized to the button (its /DA stays automatic), as poppler reads
// the caption's glyphs: a fair part of the button's height, and inside the button. A size set in
// the field's properties is kept as set.
TEST_F(FormsTest, PushButtonCaptionsFitTheirButtons) {
    // The limits apply to the height of the caption's word box. For a 14 point button they are
    // 4.62 and 14 points; for a 40 point button with a set size of 8 they are 6.4 and 8.8, so a
    // caption still scaled to the button would fail.
    struct Row {
        float height;
        double fontSize;  // forms.update's, -1: as added
        double minGlyphs, maxGlyphs;
    } rows[] = {{14, -1, 14 * 0.33, 14}, {18, -1, 18 * 0.33, 18}, {24, -1, 24 * 0.4, 24},
                {40, -1, 40 * 0.4, 40},  {18, 0, 18 * 0.33, 18},  {40, 8, 8 * 0.8, 8 * 1.1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.height) + " " + std::to_string(row.fontSize));
        const double x0 = 100, y0 = 500, x1 = 190, y1 = 500 + row.height;
        json added;
        std::string f =
            edit(blank, wire::cmd::formsAdd, {{"page", 0}, {"type", "button"}, {"rect", {x0, y0, x1, y1}}}, &added);
        // A size of 0 goes through the update too, which checks that automatic sizing survives it.
        // Only -1 leaves the field as added.
        if (row.fontSize >= 0) {
            json args = fixtures::fieldUpdate(added["xref"], added["name"].get<std::string>());
            args["font_size"] = row.fontSize;
            f = edit(f, wire::cmd::formsUpdate, args);
        }
        // Other words on the page are filtered out. Exactly one match is required, so a caption
        // that is split or drawn twice fails.
        std::vector<fixtures::Word> caption;
        for (const fixtures::Word& w : fixtures::pdfWords(f))
            if (w.text == "Button") caption.push_back(w);
        ASSERT_EQ(caption.size(), 1u);
        const fixtures::Word& w = caption[0];
        EXPECT_GE(w.y1 - w.y0, row.minGlyphs);
        EXPECT_LE(w.y1 - w.y0, row.maxGlyphs);
        EXPECT_GE(w.x0, x0);
        EXPECT_LE(w.x1, x1);
        // Half a point of slack is allowed above and below, but none at the sides.
        EXPECT_GE(w.y0, y0 - 0.5);
        EXPECT_LE(w.y1, y1 + 0.5);
        // An automatically sized caption is still reported as 0, not as the size it happened to be
        // drawn at.
        EXPECT_EQ(fields(f)[0]["font_size"], row.fontSize > 0 ? row.fontSize : 0);
    }
}

// A list box shows which options are chosen, as poppler draws the saved appearance: each chosen
// option on a band of the selection colour, the others on white. A list whose chosen option lies
// below its visible rows starts so that it shows. A multiple-choice list takes several options;
// a single-choice one refuses several.
TEST_F(FormsTest, ListBoxesShowTheirChosenOptionsOnTheSelectionBand) {
    const unsigned band = 0x99C2DB;  // pdfcore's selection colour in 8 bits
    // This list comes from the engine's own commands and takes a single choice; the two built by
    // hand below cover lists the engine did not create.
    std::string f = edit(blank, wire::cmd::formsAdd, {{"page", 0}, {"type", "list"}, {"rect", {100, 500, 260, 580}}});
    f = edit(f, wire::cmd::formsUpdate,
             fixtures::fieldUpdate(fields(f)[0]["xref"], "Fruit", {"Apple", "Banana", "Cherry", "Damson"}));
    EXPECT_EQ(fixtures::wordsOnColor(f, band), std::vector<std::string>{});

    RawPdf raw;
    std::string opts = "[(Ant) (Bee) (Cat) (Dog) (Eel) (Fox) (Gnu) (Hen)]";
    // /Ff 2097152 is bit 22, the flag that lets a choice field hold several selected options.
    int several = raw.add("<< /Type /Annot /Subtype /Widget /FT /Ch /Ff 2097152 /T (zoo) /Opt " + opts +
                          " /DA (/Helv 10 Tf 0 g) /MK << /BC [0 0 0] >> /Rect [100 400 200 520] >>");
    // The box is 36 points high for text of 10 points, so only about three of the eight options
    // fit. "Gnu" is the seventh and can show only if the list is drawn from a later starting row.
    int short_ = raw.add("<< /Type /Annot /Subtype /Widget /FT /Ch /T (pick) /Opt " + opts +
                         " /DA (/Helv 10 Tf 0 g) /Rect [300 400 400 436] >>");
    raw.addPage("", "/Annots [" + RawPdf::ref(several) + " " + RawPdf::ref(short_) + "]");
    // /DR supplies the Helv font that both fields name in their /DA.
    raw.catalog(
        "/AcroForm << /Fields [" + RawPdf::ref(several) + " " + RawPdf::ref(short_) +
        "] /DR << /Font << /Helv << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding "
        ">> >> >> >>");
    std::string foreign = dir + "/lists.pdf";
    raw.save(foreign);

    // `onBand` lists the words expected on the selection colour and `skipped` the field names the
    // reply must report as refused. Every row starts from an unfilled file, so no choice carries
    // over from the row before.
    struct Row {
        std::string name, file;
        json values;
        std::vector<std::string> onBand, skipped;
    } rows[] = {
        {"one option", f, {{"Fruit", "Cherry"}}, {"Cherry"}, {}},
        {"one option as a list of one", f, {{"Fruit", {"Banana"}}}, {"Banana"}, {}},
        {"several options of a single-choice list", f, {{"Fruit", {"Apple", "Damson"}}}, {}, {"Fruit"}},
        {"several options of a multiple-choice list, and one far down a short list",
         foreign,
         {{"zoo", {"Bee", "Dog", "Eel"}}, {"pick", "Gnu"}},
         {"Bee", "Dog", "Eel", "Gnu"},
         {}},
        {"nothing chosen", foreign, {{"zoo", json::array()}}, {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        json result;
        std::string filled = edit(row.file, wire::cmd::formsSetValues, {{"values", row.values}}, &result);
        // An empty vector becomes an empty JSON array, so the reply has to contain "skipped" even
        // when nothing was refused.
        EXPECT_EQ(result["skipped"], json(row.skipped));
        EXPECT_EQ(fixtures::wordsOnColor(filled, band), row.onBand);
        json form = qpdfFields(filled);
        EXPECT_FALSE(form["needappearances"].get<bool>());
    }
    // The multiple choice is stored as the list of chosen texts.
    std::string zoo = edit(foreign, wire::cmd::formsSetValues, {{"values", {{"zoo", {"Bee", "Dog"}}}}});
    EXPECT_EQ(qpdfField(qpdfFields(zoo), "zoo")["value"], json::parse(R"(["u:Bee","u:Dog"])"));
}

// The file is written object by object so that it has structures the engine did not produce:
// inherited field types, nested names, option pairs and widgets without appearances.
TEST_F(FormsTest, ListReportsFieldsOfForeignFiles) {
    RawPdf pdf;
    // 4099 is 4096 + 2 + 1: multi-line, required and read-only, the three properties checked
    // below.
    int text = pdf.add(
        "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /TU (Your name) /Ff 4099 /DA (/Helv 11 Tf 0 g) /Rect [10 "
        "10 110 30] >>");
    // 131072 is bit 18, which makes the choice field a combo box. The first option is a pair of
    // export value and shown text, and the listing must give the shown text, "Export".
    int combo = pdf.add(
        "<< /Type /Annot /Subtype /Widget /FT /Ch /Ff 131072 /T (pick) /Opt [[(e) (Export)] (Plain)] /Rect [10 40 110 "
        "60] >>");
    // Parent and kid refer to each other, so the parent's number is reserved before its content
    // can be written.
    int parent = pdf.reserve();
    int kid = pdf.add("<< /Type /Annot /Subtype /Widget /Parent " + RawPdf::ref(parent) +
                      " /Rect [10 70 30 90] /AP << /N << /a 5 0 R /Off 5 0 R >> >> >>");
    // 49152 is 32768 + 16384: a radio group in which one button must stay on. The type and name
    // stand only here, so the listing has to take them from the parent.
    pdf.set(parent, "<< /FT /Btn /Ff 49152 /T (choice) /Kids [" + RawPdf::ref(kid) + "] >>");
    int sub = pdf.add("<< /Type /Annot /Subtype /Widget /FT /Tx /T (street) /Rect [10 100 110 120] >>");
    // This parent has a name but no field type, so it serves only as a level in the name. The
    // child is then written a second time, because its /Parent number is known only now.
    int group = pdf.add("<< /T (address) /Kids [" + RawPdf::ref(sub) + "] >>");
    pdf.set(sub, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (street) /Parent " + RawPdf::ref(group) +
                     " /Rect [10 100 110 120] >>");
    int sig = pdf.add("<< /Type /Annot /Subtype /Widget /FT /Sig /T (sign) /Rect [10 130 110 160] >>");
    pdf.addPage("", "/Annots [" + RawPdf::ref(text) + " " + RawPdf::ref(combo) + " " + RawPdf::ref(kid) + " " +
                        RawPdf::ref(sub) + " " + RawPdf::ref(sig) + "]");
    // /Fields lists the roots of the tree: for the radio and the street field that is the parent,
    // not the widget.
    pdf.catalog("/AcroForm << /NeedAppearances true /Fields [" + RawPdf::ref(text) + " " + RawPdf::ref(combo) + " " +
                RawPdf::ref(parent) + " " + RawPdf::ref(group) + " " + RawPdf::ref(sig) + "] >>");
    std::string path = dir + "/foreign.pdf";
    pdf.save(path);
    json list = fields(path);
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[0]["name"], "name");
    EXPECT_EQ(list[0]["label"], "Your name");
    EXPECT_TRUE(list[0]["required"].get<bool>());
    EXPECT_TRUE(list[0]["readonly"].get<bool>());
    EXPECT_TRUE(list[0]["multiline"].get<bool>());
    EXPECT_EQ(list[0]["font_size"], 11);
    EXPECT_EQ(list[1]["type"], "combo");
    EXPECT_EQ(list[1]["options"], json::parse(R"(["Export","Plain"])"));
    EXPECT_EQ(list[2]["type"], "radio");
    EXPECT_EQ(list[2]["name"], "choice");
    // The number reported is that of the widget on the page, not of the parent that holds the
    // name.
    EXPECT_EQ(list[2]["xref"], kid);
    EXPECT_EQ(list[3]["name"], "address.street");
    EXPECT_EQ(list[4]["type"], "signature");

    // Values reach nested fields by their full name; once every widget has an appearance the
    // file no longer asks viewers to rebuild them.
    std::string filled =
        edit(path, wire::cmd::formsSetValues, {{"values", {{"address.street", "Main St"}, {"choice", "a"}}}});
    json form = qpdfFields(filled);
    EXPECT_EQ(qpdfField(form, "address.street")["value"], "u:Main St");
    EXPECT_EQ(qpdfField(form, "choice")["annotation"]["appearancestate"], "/a");
    EXPECT_FALSE(form["needappearances"].get<bool>());
    json doc = fixtures::qpdfJson(filled);
    // Covers every widget on the page, including those that were given no value, such as the combo
    // and the signature.
    for (int num : fixtures::qpdfPageAnnots(doc, 0)) EXPECT_TRUE(fixtures::qpdfObject(doc, num).contains("/AP")) << num;
}

// Two fields are needed here: one to change, and one to supply a name to clash with and to show
// that a neighbour is left alone.
TEST_F(FormsTest, UpdateSetsPropertiesAndGeometry) {
    json a, b;
    std::string f =
        edit(blank, wire::cmd::formsAdd, {{"page", 0}, {"type", "combo"}, {"rect", {100, 300, 260, 330}}}, &a);
    f = edit(f, wire::cmd::formsAdd, {{"page", 0}, {"type", "text"}, {"rect", {100, 400, 260, 430}}}, &b);
    std::string props = edit(f, wire::cmd::formsUpdate,
                             {{"page", 0},
                              {"xref", a["xref"]},
                              {"name", "Size"},
                              {"label", "Pick a size"},
                              {"required", true},
                              {"readonly", false},
                              {"multiline", true},
                              {"font_size", 14},
                              {"options", {"A", "B"}}});
    json rec = fields(props)[0];
    EXPECT_EQ(rec["name"], "Size");
    EXPECT_EQ(rec["label"], "Pick a size");
    EXPECT_TRUE(rec["required"].get<bool>());
    EXPECT_FALSE(rec["multiline"].get<bool>());  // only text fields are multi-line
    EXPECT_EQ(rec["font_size"], 14);
    EXPECT_EQ(rec["options"], json::parse(R"(["A","B"])"));
    json doc = fixtures::qpdfJson(props);
    // Value 2 in /Ff is the required flag, so the property is confirmed in the file itself as well
    // as in the listing.
    EXPECT_TRUE(fixtures::qpdfObject(doc, a["xref"])["/Ff"].get<int>() & 2);

    std::string clash = dir + "/clash.pdf";
    // "Text1" is the name the other field got by default. The rename must be refused and no file
    // written. The engine is called directly because the usual helper is meant for edits that
    // succeed.
    json r = engine->call(wire::cmd::formsUpdate, {{"src", f},
                                                   {"dst", clash},
                                                   {"page", 0},
                                                   {"xref", a["xref"]},
                                                   {"name", "Text1"},
                                                   {"label", ""},
                                                   {"required", false},
                                                   {"readonly", false},
                                                   {"multiline", false},
                                                   {"font_size", 0}});
    EXPECT_EQ(r["code"], "bad_request");
    EXPECT_FALSE(fixtures::fileExists(clash));

    // A request with only a rectangle moves the field. It starts from `f`, not from the version
    // with changed properties, and the second record is the text field.
    std::string moved =
        edit(f, wire::cmd::formsUpdate, {{"page", 0}, {"xref", b["xref"]}, {"rect", {300, 500, 400, 520}}});
    EXPECT_EQ(fields(moved)[1]["rect"], json::parse("[300,500,400,520]"));
    EXPECT_EQ(fields(moved)[0]["rect"], json::parse("[100,300,260,330]"));
}

// Removes the fields step by step: first one radio of two, then everything that is left.
TEST_F(FormsTest, DeletePrunesTheFieldTree) {
    json r1, r2, t;
    std::string f = edit(blank, wire::cmd::formsAdd,
                         {{"page", 0}, {"type", "radio"}, {"rect", {100, 300, 120, 320}}, {"group", "Pay"}}, &r1);
    f = edit(f, wire::cmd::formsAdd, {{"page", 0}, {"type", "radio"}, {"rect", {100, 340, 120, 360}}, {"group", "Pay"}},
             &r2);
    f = edit(f, wire::cmd::formsAdd, {{"page", 0}, {"type", "text"}, {"rect", {100, 400, 200, 420}}}, &t);
    std::string one = edit(f, wire::cmd::formsDelete, {{"page", 0}, {"xrefs", {r1["xref"]}}});
    json doc = fixtures::qpdfJson(one);
    // The parent is found through the surviving radio. It must remain, with its /Kids reduced to
    // that one button.
    json parent = fixtures::qpdfResolve(doc, fixtures::qpdfObject(doc, r2["xref"])["/Parent"]);
    EXPECT_EQ(parent["/Kids"].size(), 1u);
    EXPECT_EQ(fields(one).size(), 2u);
    // The numbers were returned by the adds several versions earlier, so edits must keep object
    // numbers stable. With the last fields gone, the form dictionary itself has to go as well.
    std::string none = edit(one, wire::cmd::formsDelete, {{"page", 0}, {"xrefs", {r2["xref"], t["xref"]}}});
    EXPECT_TRUE(fields(none).empty());
    EXPECT_FALSE(qpdfFields(none)["hasacroform"].get<bool>());
    // Deleting a field that no longer exists is reported as an error and does not pass silently.
    json gone = engine->call(wire::cmd::formsDelete,
                             {{"src", none}, {"dst", dir + "/x.pdf"}, {"page", 0}, {"xrefs", {t["xref"]}}});
    EXPECT_EQ(gone["code"], "not_found");
}

TEST_F(FormsTest, DetectFindsBlanksRulesAndBoxesOnce) {
    RawPdf pdf;
    // Four kinds of blank, each with its label: underscores, a drawn square, a drawn rule and a
    // pair of brackets. The last line is ordinary text and must produce nothing.
    pdf.addPage(
        "BT /F1 12 Tf 72 700 Td (Name: ____________________) Tj ET\n"
        "BT /F1 12 Tf 92 660 Td (Yes) Tj ET 0.5 w 72 658 12 12 re S\n"
        "BT /F1 12 Tf 72 620 Td (Date of birth) Tj ET 1 w 160 618 m 360 618 l S\n"
        "BT /F1 12 Tf 72 580 Td ([ ] Agree) Tj ET\n"
        "BT /F1 12 Tf 72 540 Td (Plain text, no blanks.) Tj ET\n");
    std::string flat = dir + "/flat.pdf";
    pdf.save(flat);
    json r;
    std::string out = edit(flat, wire::cmd::formsDetect, json::object(), &r);
    EXPECT_EQ(r["added"], 4);
    // Names come from the labels without the colon or the brackets. Since the map merges equal
    // names, its size of four also shows that they are distinct.
    std::map<std::string, json> byName;
    for (const auto& f : fields(out)) byName[f["name"].get<std::string>()] = f;
    ASSERT_EQ(byName.size(), 4u);
    EXPECT_EQ(byName["Name"]["type"], "text");
    EXPECT_EQ(byName["Yes"]["type"], "checkbox");
    EXPECT_EQ(byName["Date of birth"]["type"], "date");
    EXPECT_EQ(byName["Agree"]["type"], "checkbox");
    // The text field lies over the underscores (right of the label, on its line).
    EXPECT_GT(byName["Name"]["rect"][0].get<double>(), 100);
    // The label's baseline is at 700, so the field's lower edge is expected slightly below it,
    // between 693 and 701.
    EXPECT_NEAR(byName["Name"]["rect"][1].get<double>(), 697, 4);
    // The check box sits on the drawn square; the date field above the rule.
    EXPECT_NEAR(byName["Yes"]["rect"][0].get<double>(), 72, 1);
    EXPECT_NEAR(byName["Date of birth"]["rect"][1].get<double>(), 618, 1);
    EXPECT_EQ(qpdfFields(out)["fields"].size(), 4u);
    // Running the detection on its own output must find every blank already taken by a field.
    json again;
    edit(out, wire::cmd::formsDetect, json::object(), &again);
    EXPECT_EQ(again["added"], 0);
}

// A blank is a place to write: the cells of a filled table (ruled below, like a form's lines) and
// the leader dots of a contents page are not, while an empty cell and dots after a label are.
TEST_F(FormsTest, DetectLeavesFilledCellsAndLeaderDotsAlone) {
    RawPdf pdf;
    std::string content;
    // Three table rows given by their baselines. Only the last has an empty price, so it holds the
    // one cell that should become a field.
    const struct {
        float y;
        const char *item, *count, *price;
    } rows[] = {{700, "Item 1", "2", "9425"}, {680, "Item 2", "7", "1250"}, {660, "Item 3", "1", ""}};
    for (const auto& r : rows) {
        // Converted through int because std::to_string on a float would write 700.000000.
        std::string y = std::to_string(int(r.y));
        content += "BT /F1 12 Tf 72 " + y + " Td (" + r.item + ") Tj ET BT /F1 12 Tf 200 " + y + " Td (" + r.count +
                   ") Tj ET BT /F1 12 Tf 330 " + y + " Td (" + r.price + ") Tj ET\n";
        // The rule lies 4 points under the text: the row at 700 is ruled at 696 and the one at 660
        // at 656.
        std::string rule = std::to_string(int(r.y) - 4);
        for (const char* span : {"70 190", "195 320", "325 450"}) {
            std::string x0 = std::string(span).substr(0, 3), x1 = std::string(span).substr(4);
            content += "0.5 w " + x0 + " " + rule + " m " + x1 + " " + rule + " l S\n";
        }
    }
    // The leaders end in an Arabic number, in a Roman one, and in a number drawn as a separate
    // piece of text further right. The last line has dots after a label and nothing behind them,
    // so it is a real blank.
    content +=
        "BT /F1 12 Tf 72 600 Td (Introduction ............................ 5) Tj ET\n"
        "BT /F1 12 Tf 72 584 Td (Installation ............................ xii) Tj ET\n"
        "BT /F1 12 Tf 72 568 Td (Usage ..............................) Tj ET BT /F1 12 Tf 400 568 Td (17) Tj ET\n"
        "BT /F1 12 Tf 72 520 Td (Phone: ....................) Tj ET\n";
    pdf.addPage(content);
    std::string flat = dir + "/table.pdf";
    pdf.save(flat);
    json r;
    std::string out = edit(flat, wire::cmd::formsDetect, json::object(), &r);
    // The phone line and the empty price cell; any more would mean that filled cells or leader
    // dots were taken for blanks.
    EXPECT_EQ(r["added"], 2);
    json found = fields(out);
    ASSERT_EQ(found.size(), 2u) << found.dump();
    std::map<std::string, json> byName;
    for (const auto& f : found) byName[f["name"].get<std::string>()] = f;
    ASSERT_TRUE(byName.count("Phone")) << found.dump();
    EXPECT_NEAR(byName["Phone"]["rect"][1].get<double>(), 517, 4);
    // The empty price cell: over its rule, right of the row's other cells.
    for (const auto& [name, f] : byName) {
        // The test does not fix a name for the cell's field, so it is identified as the one that
        // is not "Phone".
        if (name == "Phone") continue;
        // The third column's rule starts at 325, and the last row's rule is at 660 - 4 = 656,
        // which gives the expected lower left corner.
        EXPECT_NEAR(f["rect"][0].get<double>(), 325, 1) << name;
        EXPECT_NEAR(f["rect"][1].get<double>(), 656, 1) << name;
    }
}

}  // namespace
