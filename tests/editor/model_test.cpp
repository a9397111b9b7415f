// Modes, tools, selections and the inspector model.
#include <gtest/gtest.h>

#include <QMetaEnum>
#include <QMetaProperty>
#include <QSettings>
#include <QSignalSpy>

#include "base/prefs.h"
#include "model/inspector.h"

using namespace orvik;

// Only the edges are probed: 5 is the last raw value that maps to a mode, while 6 and -1 give
// nothing. Joining the titles checks their wording and the order of allModes in a single
// comparison, so adding, renaming or moving a mode means updating that string.
TEST(Modes, RawValuesTitlesAndRange) {
    EXPECT_FALSE(modeFromRaw(6));
    EXPECT_FALSE(modeFromRaw(-1));
    EXPECT_EQ(modeFromRaw(5), Mode::pages);
    QStringList titles;
    for (Mode m : allModes) titles << title(m);
    EXPECT_EQ(titles.join(','), "View,Edit,Comment,Forms,Links,Pages");
    EXPECT_EQ(icon(Mode::pages), "square.grid.2x2");
}

TEST(Tools, NamesAndProperties) {
    // Lookup is exact. Wrong case, a space on either side, and empty text must all find nothing
    // rather than fall back to a default tool.
    for (const char* bad : {"Select", " select", "FText", "", "select "}) {
        EXPECT_FALSE(toolFromName(QString::fromLatin1(bad))) << bad;
    }
    EXPECT_EQ(toolFromName("fSignature"), Tool::fSignature);
    int formTools = 0;
    // The walk casts integers to Tool, so it relies on the values running without gaps from 0 to
    // crop. A tool placed after crop would not be visited.
    for (int i = 0; i <= int(Tool::crop); ++i) {
        const Tool t = Tool(i);
        EXPECT_EQ(toolFromName(name(t)), t);
        // Both functions must agree for each tool: a form field has a form type, and any other
        // tool has none.
        EXPECT_EQ(isFormField(t), formType(t).has_value()) << name(t).toStdString();
        formTools += isFormField(t);
    }
    // The agreement checked in the loop would still hold if a form tool dropped out of both
    // functions at once; the fixed count catches that.
    EXPECT_EQ(formTools, 8);
    EXPECT_FALSE(isFormField(Tool::freetext));
    EXPECT_FALSE(isMarkup(Tool::freetext));
    EXPECT_FALSE(formType(Tool::freetext));
    EXPECT_EQ(defaultSize(Tool::freetext), QSizeF(220, 40));
    EXPECT_EQ(defaultSize(Tool::crop), QSizeF(120, 80));
    EXPECT_EQ(defaultSize(Tool::select), QSizeF(120, 80));
    EXPECT_EQ(defaultSize(Tool::fList), QSizeF(160, 60));
    EXPECT_EQ(formType(Tool::fCheckbox), "checkbox");
    EXPECT_TRUE(isTwoPoint(Tool::cArrow));
    EXPECT_FALSE(isTwoPoint(Tool::cRect));
    EXPECT_TRUE(isMarkup(Tool::squiggly));
}

TEST(Selections, Rect) {
    struct Case {
        const char* name;
        Selection sel;
        PdfRect expected;
        // Kept apart from the rectangle because a null result differs from a zero-size one: a
        // malformed paragraph bbox is expected to give 0, 0, 0, 0 and still not be null.
        bool null;
    };
    // Records hold two corners, while the expected values hold origin and size: 10, 20, 110, 70
    // becomes 10, 20, 100, 50. Among objects, boxes that are short or absent are skipped, but a
    // zero-size box still counts as a point, so 0, 0, 0, 0 joined with 5, 5, 6, 6 gives 0, 0, 6,
    // 6. For paragraphs and links a bbox key wins over rect even when its value is unusable.
    const Case cases[] = {
        {"objects union",
         Selection::objects(0, {{{"bbox", {0, 0, 10, 10}}}, {{"bbox", {20, 20, 30, 40}}}}),
         {0, 0, 30, 40},
         false},
        {"objects none usable", Selection::objects(0, {{{"bbox", {1, 2}}}, {{"id", 3}}}), {}, true},
        {"objects empty", Selection::objects(0, {}), {}, true},
        {"objects zero-size item widens",
         Selection::objects(0, {{{"bbox", {0, 0, 0, 0}}}, {{"bbox", {5, 5, 6, 6}}}}),
         {0, 0, 6, 6},
         false},
        {"paragraph 3-number bbox beats rect",
         Selection::paragraph(1, {{"bbox", {1, 2, 3}}, {"rect", {0, 0, 5, 5}}}),
         {0, 0, 0, 0},
         false},
        {"annot rect", Selection::annot(0, {{"rect", {10, 20, 110, 70}}}), {10, 20, 100, 50}, false},
        {"link null bbox", Selection::link(0, {{"bbox", nullptr}, {"rect", {0, 0, 5, 5}}}), {0, 0, 0, 0}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PdfRect r = c.sel.rect();
        EXPECT_EQ(r.isNull(), c.null);
        if (!c.null) {
            EXPECT_EQ(r, c.expected);
        }
    }
    EXPECT_EQ(Selection::field(4, Json::object()).page, 4);
}

// A new Inspector takes its author from the preferences, so a known name is stored before each
// test and removed afterwards, leaving no value for later tests in the same process.
class InspectorTest : public ::testing::Test {
protected:
    void SetUp() override { Prefs::setAuthor("Ada Tester"); }
    void TearDown() override { QSettings("Orvik", "Orvik PDF Editor").remove("author"); }
};

TEST_F(InspectorTest, InitialValues) {
    Inspector m;
    EXPECT_EQ(Inspector::hex(m.strokeColor()), "#D0021B");
    EXPECT_EQ(Inspector::hex(m.fillColor()), "#FFF4B0");
    EXPECT_EQ(Inspector::hex(m.highlightColor()), "#FFE14D");
    EXPECT_EQ(m.mode(), Mode::view);
    EXPECT_EQ(m.tool(), Tool::select);
    EXPECT_EQ(m.fontFamily(), "Arial");
    EXPECT_EQ(m.author(), "Ada Tester");
    EXPECT_EQ(m.linkPage(), 1);
    EXPECT_EQ(m.selFill().alpha(), 0);
    EXPECT_FALSE(m.apply);
}

// The version counts calls to load, not changes of selection: the link makes it 1, the first empty
// load 2 and the second 3. Clearing the selection leaves the link address as it was.
TEST_F(InspectorTest, LoadNothingOnlyCountsAndClears) {
    Inspector m;
    m.load(Selection::link(0, {{"uri", "https://example.org"}}));
    // Attached after the first load, so the count below covers only the signals of the empty load.
    QSignalSpy spy(&m, &Inspector::changed);
    m.load(std::nullopt);
    EXPECT_FALSE(m.selection());
    EXPECT_EQ(m.selectionVersion(), 2);
    EXPECT_EQ(m.linkURL(), "https://example.org");
    EXPECT_EQ(spy.count(), 2);  // selection and its version
    m.load(std::nullopt);
    EXPECT_EQ(m.selectionVersion(), 3);
}

TEST_F(InspectorTest, EqualAssignmentStillAnnounces) {
    Inspector m;
    QSignalSpy spy(&m, &Inspector::changed);
    // Bold is already off here, so this shows that the setter announces without comparing old and
    // new values.
    m.setBold(false);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).value<Inspector::Field>(), Inspector::Field::bold);
}

TEST_F(InspectorTest, LoadCopiesRecordValues) {
    struct Case {
        const char* name;
        Selection sel;
        // Property names with the values they should have after loading; properties left out of a
        // case are not checked.
        std::vector<std::pair<const char*, QVariant>> expect;
    };
    // Flags accept the number 1 but neither 2 nor text such as "yes". Page numbers are zero-based
    // in the record and one-based in the model, with fractions cut off first: 4.9 becomes 4, then
    // 5. A uri that is not text is passed over in favour of the page, and a link with neither
    // becomes kind 2. One non-text option empties the whole list instead of being dropped alone.
    const Case cases[] = {
        {"paragraph without size/align, 5-digit colour",
         Selection::paragraph(0, {{"text", "Hi"}, {"color", "#12345"}, {"bold", 1}, {"italic", "yes"}}),
         {{"editText", "Hi"},
          {"fontSize", 0.0},
          {"align", "left"},
          {"textColor", QColor(Qt::black)},
          {"bold", true},
          {"italic", false}}},
        {"paragraph empty align",
         Selection::paragraph(0, {{"align", ""}, {"size", 9.5}, {"color", "#00FF00"}}),
         {{"align", "left"}, {"fontSize", 9.5}, {"textColor", QColor(0, 255, 0)}}},
        {"objects first fill wins",
         Selection::objects(0, {{{"kind", "path"}}, {{"fill", "#FF0000"}}, {{"fill", "#0000FF"}}}),
         {{"selHasFill", true},
          {"selFill", QColor(255, 0, 0)},
          {"selHasStroke", false},
          {"selStroke", QColor(Qt::transparent)}}},
        {"annot without opacity or fill",
         Selection::annot(0, {{"contents", "note"}}),
         {{"annotContents", "note"}, {"opacity", 1.0}, {"selHasFill", false}}},
        {"annot null opacity reads as absent", Selection::annot(0, {{"opacity", nullptr}}), {{"opacity", 1.0}}},
        {"annot with colour and fill",
         Selection::annot(0, {{"color", "#0000FF"}, {"fill", "#00FF00"}, {"opacity", 0.5}}),
         {{"selStroke", QColor(0, 0, 255)}, {"selFill", QColor(0, 255, 0)}, {"selHasFill", true}, {"opacity", 0.5}}},
        {"link page 0", Selection::link(0, {{"dest_page", 0}}), {{"linkKind", 1}, {"linkPage", 1}}},
        {"link page 4.9", Selection::link(0, {{"dest_page", 4.9}}), {{"linkKind", 1}, {"linkPage", 5}}},
        {"numeric uri with page",
         Selection::link(0, {{"uri", 5}, {"dest_page", 2}}),
         {{"linkKind", 1}, {"linkPage", 3}}},
        {"file link without file", Selection::link(0, Json::object()), {{"linkKind", 2}, {"linkFile", ""}}},
        {"field options A B",
         Selection::field(
             0, {{"name", "n"}, {"options", {"A", "B"}}, {"required", 1}, {"readonly", 2}, {"font_size", 11}}),
         {{"fieldName", "n"},
          {"fieldOptions", "A\nB"},
          {"fieldRequired", true},
          {"fieldReadonly", false},
          {"fieldFontSize", 11.0}}},
        {"field options with a number",
         Selection::field(0, {{"options", Json::array({"A", 3})}, {"required", "yes"}}),
         {{"fieldOptions", ""}, {"fieldRequired", false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh model per case is needed because load keeps values that a record does not name,
        // which would leak from one case into the next.
        Inspector m;
        m.load(c.sel);
        ASSERT_TRUE(m.selection());
        for (const auto& [field, value] : c.expect) {
            // Reading an unknown property gives an invalid QVariant, so a misspelt name in the
            // table fails here instead of passing unnoticed.
            EXPECT_EQ(m.property(field), value) << field << " = " << m.property(field).toString().toStdString();
        }
    }
}

TEST_F(InspectorTest, LoadKeepsWhatTheCaseDoesNotName) {
    Inspector m;
    m.load(Selection::annot(0, {{"fill", "#00FF00"}, {"color", "#FF0000"}}));
    m.load(Selection::annot(0, {{"contents", "x"}}));  // no colour, no fill
    EXPECT_EQ(m.selFill(), QColor(0, 255, 0));
    EXPECT_EQ(m.selStroke(), QColor(255, 0, 0));
    // The flag follows the latest record although the colour survives, so selFill alone does not
    // tell whether the selection has a fill.
    EXPECT_FALSE(m.selHasFill());
    m.setLinkPage(7);
    // An infinite page still marks the link as a page link, but it cannot become a page number, so
    // the 7 set before stays.
    m.load(Selection::link(0, {{"dest_page", std::numeric_limits<double>::infinity()}}));
    EXPECT_EQ(m.linkKind(), 1);
    EXPECT_EQ(m.linkPage(), 7);
}

TEST_F(InspectorTest, EveryPropertyIsTheFieldOfItsName) {
    // Panels bind their controls to the model by property name, and each change is announced with
    // the field of that name: a property without its field, or one that announces another, would
    // leave a control that never refreshes.
    Inspector m;
    const QMetaObject* meta = m.metaObject();
    const QMetaEnum fields = QMetaEnum::fromType<Inspector::Field>();
    // Starting at the offset leaves out properties inherited from QObject, which have no field
    // here. Without this check, a class with no properties of its own would pass with an empty
    // loop.
    ASSERT_GT(meta->propertyCount(), meta->propertyOffset());
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const char* name = meta->property(i).name();
        SCOPED_TRACE(name);
        bool known = false;
        const int field = fields.keyToValue(name, &known);
        ASSERT_TRUE(known);
        QSignalSpy spy(&m, &Inspector::changed);
        // Writing back the current value works for any property type without inventing test data,
        // and relies on setters announcing equal values too. It also fails for a property that
        // cannot be written.
        ASSERT_TRUE(m.setProperty(name, m.property(name)));
        ASSERT_EQ(spy.count(), 1);
        EXPECT_EQ(spy.at(0).at(0).value<Inspector::Field>(), Inspector::Field(field));
    }
    EXPECT_TRUE(m.setProperty("strokeColor", QColor(0x11, 0x22, 0x33)));
    EXPECT_EQ(Inspector::hex(m.strokeColor()), "#112233");
    EXPECT_TRUE(m.setProperty("linkPage", 4));
    EXPECT_EQ(m.linkPage(), 4);
}

// The stored key decides, not its content: with no key a non-empty default is returned, whereas a
// saved empty author stays empty. The key is removed first so that the default is really what gets
// read.
TEST(PrefsTest, AuthorDefaultsToTheAccountNameAndKeepsEmptyText) {
    QSettings("Orvik", "Orvik PDF Editor").remove("author");
    EXPECT_FALSE(Prefs::author().isEmpty());
    Prefs::setAuthor("");
    EXPECT_EQ(Prefs::author(), "");
    QSettings("Orvik", "Orvik PDF Editor").remove("author");
}
