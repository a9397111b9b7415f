// The inspector's action keys through the window with the real engine: which key acts on which
// selection, the edit it sends (read back from the new version), and the object operations.
#include <QFileInfo>
#include <climits>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "fixtures/input_fixtures.h"
#include "fixtures/page_fixtures.h"
#include "fixtures/pdf_builder.h"
#include "model/inspector.h"
#include "window_commands.h"

using namespace orvik;

namespace {

class InspectorActionsTest : public edtest::CommandWindowTest {
protected:
    void SetUp() override {
        CommandWindowTest::SetUp();
        fixtures::writeOutlinedPdf(path("outlined.pdf"));
    }
    Json ask(const wire::Command& cmd, const Json& args) {
        std::optional<EngineResult> result;
        doc->query(cmd, args, [&](const EngineResult& r) { result = r; });
        EXPECT_TRUE(edtest::waitUntil([&] { return result.has_value(); }, 30000));
        EXPECT_TRUE(result && result->ok()) << (result && !result->ok() ? result->failure().message.toStdString() : "");
        return result && result->ok() ? result->value() : Json::object();
    }
    Json first(const wire::Command& cmd, int page, const char* key) {
        Json list = ask(cmd, {{"page", page}})[key];
        EXPECT_FALSE(list.empty());
        return list.empty() ? Json::object() : list[0];
    }
    Inspector& in() { return *window->inspector(); }
};

// With nothing selected, and with a key of another kind of item, nothing is sent.
TEST_F(InspectorActionsTest, KeysThatDoNotFitTheSelectionDoNothing) {
    open(path("outlined.pdf"));
    const Json link = first(wire::cmd::linksList, 0, "links");
    struct Case {
        const char* name;
        std::optional<Selection> selection;
        std::vector<const char*> keys;
    } cases[] = {
        {"nothing selected",
         std::nullopt,
         {"delete", "text.apply", "text.edit", "objects.recolor", "objects.front", "image.save", "annot.apply",
          "annot.reply", "link.apply", "field.apply", "unknown"}},
        {"a link selected",
         Selection::link(0, link),
         {"text.apply", "objects.recolor", "objects.back", "image.replace", "annot.apply", "annot.reply", "field.apply",
          "link.apply ", "Link.apply", ""}},
        {"an empty object list", Selection::objects(0, {}), {"image.replace", "image.save"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        in().load(c.selection);
        for (const char* key : c.keys) {
            SCOPED_TRACE(key);
            in().apply(QString::fromLatin1(key));
            EXPECT_FALSE(doc->busy());
        }
        settle();
        EXPECT_EQ(doc->undoStack()->count(), 0);
        EXPECT_TRUE(alerts.shown.empty());
        EXPECT_TRUE(panels.openAsked.empty() && panels.saveAsked.empty() && panels.noteAsked.empty());
    }
}

// "link.apply" with a page target: the typed 1-based page goes out 0-based, kept in the document.
TEST_F(InspectorActionsTest, ALinksPageTargetIsKeptInsideTheDocument) {
    struct Case {
        int kind;
        int page;
        Json expected;  // what the link reads afterwards
    } cases[] = {
        {1, 3, {{"dest_page", 2}}},
        {1, 0, {{"dest_page", 0}}},
        {1, -5, {{"dest_page", 0}}},
        {1, 99, {{"dest_page", 4}}},
        {1, INT_MIN, {{"dest_page", 0}}},
        {1, INT_MAX, {{"dest_page", 4}}},
        {0, 1, {{"uri", "https://example.org/x"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        open(path("outlined.pdf"));
        const Json link = first(wire::cmd::linksList, 0, "links");
        in().load(Selection::link(0, link));
        in().setLinkKind(c.kind);
        in().setLinkPage(c.page);
        in().setLinkURL("https://example.org/x");
        in().apply("link.apply");
        ASSERT_TRUE(waitForSteps(1));
        EXPECT_EQ(undoLabels(), std::vector<QString>{"Edit Link"});
        const Json after = ask(wire::cmd::linksList, {{"page", 0}})["links"];
        bool found = false;
        for (const Json& l : after) {
            if (l["rect"] != link["rect"]) continue;
            found = true;
            for (auto it = c.expected.begin(); it != c.expected.end(); ++it)
                EXPECT_EQ(l[it.key()], it.value()) << l.dump();
        }
        EXPECT_TRUE(found);
    }
}

TEST_F(InspectorActionsTest, CommentsAreEditedRepliedToAndDeleted) {
    open(path("outlined.pdf"));
    const Json note = first(wire::cmd::annotsList, 1, "annots");
    const size_t before = ask(wire::cmd::annotsList, {{"page", 1}})["annots"].size();

    in().load(Selection::annot(1, note));
    in().setAnnotContents("Changed words");
    in().setOpacity(0.5);
    in().setSelStroke(QColor(255, 0, 0));
    in().apply("annot.apply");
    ASSERT_TRUE(waitForSteps(1));
    Json edited = first(wire::cmd::annotsList, 1, "annots");
    EXPECT_EQ(edited["contents"], "Changed words");

    // A reply: cancelled sends nothing; typed, it goes under the comment with the author.
    in().load(Selection::annot(1, edited));
    in().setAuthor("Reviewer");
    panels.notes = {std::nullopt, QString("Looks right")};
    in().apply("annot.reply");
    settle();
    EXPECT_EQ(doc->undoStack()->count(), 1);
    in().apply("annot.reply");
    ASSERT_TRUE(waitForSteps(2));
    ASSERT_EQ(panels.noteAsked.size(), 2u);
    EXPECT_EQ(panels.noteAsked[0].first, "Reply");
    EXPECT_EQ(panels.noteAsked[0].second, "");
    const Json withReply = ask(wire::cmd::annotsList, {{"page", 1}})["annots"];
    EXPECT_EQ(withReply.size(), before + 1);
    bool replied = false;
    for (const Json& a : withReply) replied = replied || (a.value("contents", "") == "Looks right");
    EXPECT_TRUE(replied) << withReply.dump();

    // "delete" takes whatever is selected.
    in().load(Selection::annot(1, first(wire::cmd::annotsList, 1, "annots")));
    in().apply("delete");
    EXPECT_FALSE(in().selection().has_value());
    ASSERT_TRUE(waitForSteps(3));
    EXPECT_EQ(undoLabels(), (std::vector<QString>{"Edit Comment", "Reply", "Delete Comment"}));
    EXPECT_LT(ask(wire::cmd::annotsList, {{"page", 1}})["annots"].size(), withReply.size());
}

TEST_F(InspectorActionsTest, FieldPropertiesRenameTheField) {
    open(path("outlined.pdf"));
    const Json field = first(wire::cmd::formsList, 2, "fields");
    in().load(Selection::field(2, field));
    in().setFieldName("Renamed");
    in().setFieldOptions(" a \n\n\t b\t\n");
    in().setFieldRequired(true);
    in().apply("field.apply");
    ASSERT_TRUE(waitForSteps(1));
    EXPECT_EQ(undoLabels(), std::vector<QString>{"Field Properties"});
    EXPECT_EQ(fixtures::readFacts(current()).fields, std::vector<std::string>{"Renamed"});
}

// Bring to Front deselects at once, before the engine answers.
TEST_F(InspectorActionsTest, OrderingObjectsDeselectsBeforeTheReply) {
    open(path("outlined.pdf"));
    const Json object = {{"id", "p0:1"}, {"kind", "path"}, {"bbox", {10, 10, 20, 20}}};
    for (const char* key : {"objects.front", "objects.back"}) {
        SCOPED_TRACE(key);
        in().load(Selection::objects(0, {object}));
        in().apply(key);
        EXPECT_FALSE(in().selection().has_value());
        settle();
    }
}

TEST_F(InspectorActionsTest, APictureIsSavedAndShownOrTheEnginesWordsAreShown) {
    fixtures::writeJpeg(path("photo.jpg"), 60, 40);
    fixtures::writeTextPdf(path("doc.pdf"), 1);
    open(path("doc.pdf"));
    window->insertFiles({QString::fromStdString(path("photo.jpg"))}, 1);
    ASSERT_TRUE(waitForSteps(1));
    // The picture's object number, read with qpdf.
    int xref = 0;
    {
        QPDF pdf;
        pdf.processFile(current().c_str());
        auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
        QPDFObjectHandle xobjects = pages.at(1).getObjectHandle().getKey("/Resources").getKey("/XObject");
        for (const auto& key : xobjects.getKeys()) {
            if (xobjects.getKey(key).isStream()) xref = xobjects.getKey(key).getObjectID();
        }
    }
    ASSERT_GT(xref, 0);
    const QString out = dir.filePath("Picture.png");
    panels.saves = {WindowPanels::SaveChoice{out, false}};
    window->savePicture({{"xref", xref}, {"kind", "image"}});
    ASSERT_TRUE(edtest::waitUntil([&] { return !panels.revealed.empty(); }, 30000));
    EXPECT_EQ(panels.saveAsked[0].proposedName, "Picture.png");
    EXPECT_EQ(panels.saveAsked[0].filters, (QStringList{"PNG image (*.png)", "JPEG image (*.jpg *.jpeg)"}));
    EXPECT_EQ(panels.revealed, std::vector<QStringList>{{out}});
    EXPECT_GT(QFileInfo(out).size(), 0);

    // An object that is no picture: the engine's words, nothing shown.
    panels.revealed.clear();
    panels.saves = {WindowPanels::SaveChoice{dir.filePath("nothing.png"), false}};
    window->savePicture({{"xref", 99999}});
    ASSERT_TRUE(edtest::waitUntil([&] { return !alerts.shown.empty(); }, 30000));
    EXPECT_EQ(alerts.shown[0].title, "Something went wrong");
    EXPECT_FALSE(alerts.shown[0].message.isEmpty());
    EXPECT_TRUE(panels.revealed.empty());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("nothing.png")));
}

}  // namespace
