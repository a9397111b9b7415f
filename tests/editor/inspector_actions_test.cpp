// The inspector's action keys through the window with the real engine: which key acts on which
// selection, the edit it sends (read back from the new version), and the object operations.
#include <QFileInfo>
#include <climits>
#include <cmath>
#include <functional>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <set>
#include <utility>

#include "fixtures/content_fixtures.h"
#include "fixtures/input_fixtures.h"
#include "fixtures/page_fixtures.h"
#include "fixtures/pdf_builder.h"
#include "model/inspector.h"
#include "window_commands.h"

using namespace orvik;

namespace {

// The pixel sizes of the pictures the first page draws, through placed graphics too (read with qpdf).
std::set<std::pair<int, int>> pictureSizes(const std::string& file) {
    QPDF pdf;
    pdf.processFile(file.c_str());
    std::set<std::pair<int, int>> sizes;
    std::function<void(QPDFObjectHandle)> walk = [&](QPDFObjectHandle resources) {
        // A page or form without resources gives a handle that is no dictionary, and the walk ends
        // there.
        QPDFObjectHandle xobjects = resources.isDictionary() ? resources.getKey("/XObject") : QPDFObjectHandle();
        if (!xobjects.isDictionary()) return;
        for (const auto& key : xobjects.getKeys()) {
            QPDFObjectHandle x = xobjects.getKey(key);
            if (!x.isStream()) continue;
            QPDFObjectHandle dict = x.getDict();
            if (dict.getKey("/Subtype").isNameAndEquals("/Image")) {
                // Sizes are kept in a set, so pictures of equal size count once.
                sizes.insert({int(dict.getKey("/Width").getIntValue()), int(dict.getKey("/Height").getIntValue())});
            } else {
                // A stream that is not an image is taken as placed graphics with resources of its
                // own, and the pictures inside it are collected the same way.
                walk(dict.getKey("/Resources"));
            }
        }
    };
    walk(QPDFPageDocumentHelper(pdf).getAllPages().at(0).getObjectHandle().getKey("/Resources"));
    return sizes;
}

// Every test starts with a fresh outlined.pdf in its folder. The helpers turn the document's
// asynchronous queries into plain return values, so a test can make an edit, wait for its undo
// step and read the new version back.
class InspectorActionsTest : public edtest::CommandWindowTest {
protected:
    void SetUp() override {
        CommandWindowTest::SetUp();
        fixtures::writeOutlinedPdf(path("outlined.pdf"));
    }
    // Runs the event loop until the reply arrives or 30 seconds pass. A failure is recorded with
    // the engine's message and gives an empty object, so the caller's own checks still run.
    Json ask(const wire::Command& cmd, const Json& args) {
        std::optional<EngineResult> result;
        doc->query(cmd, args, [&](const EngineResult& r) { result = r; });
        EXPECT_TRUE(edtest::waitUntil([&] { return result.has_value(); }, 30000));
        EXPECT_TRUE(result && result->ok()) << (result && !result->ok() ? result->failure().message.toStdString() : "");
        return result && result->ok() ? result->value() : Json::object();
    }
    // The page is 0-based. An empty list is recorded as a failure and gives an empty object rather
    // than an index out of range.
    Json first(const wire::Command& cmd, int page, const char* key) {
        Json list = ask(cmd, {{"page", page}})[key];
        EXPECT_FALSE(list.empty());
        return list.empty() ? Json::object() : list[0];
    }
    // Looked up on each call, so it follows whatever window the fixture currently holds.
    Inspector& in() { return *window->inspector(); }
};

// With nothing selected, and with a key of another kind of item, nothing is sent.
TEST_F(InspectorActionsTest, KeysThatDoNotFitTheSelectionDoNothing) {
    open(path("outlined.pdf"));
    const Json link = first(wire::cmd::linksList, 0, "links");
    struct Case {
        const char* name;
        std::optional<Selection> selection;
        // The near misses "link.apply " and "Link.apply" are tried with a link selected, where the
        // exact key would act, so they show that keys are neither trimmed nor compared without
        // case.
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
            // Checked straight after each key, to tie an edit in progress to the key that began
            // it; the undo count after settling covers the case as a whole.
            EXPECT_FALSE(doc->busy());
        }
        settle();
        EXPECT_EQ(doc->undoStack()->count(), 0);
        EXPECT_TRUE(alerts.shown.empty());
        // Some keys ask the user something before they send an edit, so an unwanted panel counts
        // as an action too.
        EXPECT_TRUE(panels.openAsked.empty() && panels.saveAsked.empty() && panels.noteAsked.empty());
    }
}

// "link.apply" with a page target: the typed 1-based page goes out 0-based, kept in the document.
TEST_F(InspectorActionsTest, ALinksPageTargetIsKeptInsideTheDocument) {
    // The highest index in the document is 4, so 3 becomes 2, 0 and -5 stop at 0, and 99 stops at
    // 4. INT_MIN tests the order of the arithmetic: taking 1 from it before limiting it would
    // overflow.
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
        // Reopened for each row, so every edit starts from the same link and one undo step is the
        // whole history.
        open(path("outlined.pdf"));
        const Json link = first(wire::cmd::linksList, 0, "links");
        in().load(Selection::link(0, link));
        in().setLinkKind(c.kind);
        // Page and address are both filled in for every row, so the kind alone decides which of
        // them the link receives.
        in().setLinkPage(c.page);
        in().setLinkURL("https://example.org/x");
        in().apply("link.apply");
        ASSERT_TRUE(waitForSteps(1));
        EXPECT_EQ(undoLabels(), std::vector<QString>{"Edit Link"});
        const Json after = ask(wire::cmd::linksList, {{"page", 0}})["links"];
        bool found = false;
        for (const Json& l : after) {
            // The edited link is recognised by its rectangle, which this edit leaves alone. The
            // found flag keeps the test from passing when no link matches.
            if (l["rect"] != link["rect"]) continue;
            found = true;
            for (auto it = c.expected.begin(); it != c.expected.end(); ++it)
                EXPECT_EQ(l[it.key()], it.value()) << l.dump();
        }
        EXPECT_TRUE(found);
    }
}

// One document goes through all three edits, so the undo steps add up to 1, 2 and 3, and each part
// works on the result of the one before. Index 1 is the second page.
TEST_F(InspectorActionsTest, CommentsAreEditedRepliedToAndDeleted) {
    open(path("outlined.pdf"));
    const Json note = first(wire::cmd::annotsList, 1, "annots");
    const size_t before = ask(wire::cmd::annotsList, {{"page", 1}})["annots"].size();

    in().load(Selection::annot(1, note));
    in().setAnnotContents("Changed words");
    // Opacity and stroke are set along with the words, but only the contents are read back.
    in().setOpacity(0.5);
    in().setSelStroke(QColor(255, 0, 0));
    in().apply("annot.apply");
    ASSERT_TRUE(waitForSteps(1));
    Json edited = first(wire::cmd::annotsList, 1, "annots");
    EXPECT_EQ(edited["contents"], "Changed words");

    // A reply: cancelled sends nothing; typed, it goes under the comment with the author.
    in().load(Selection::annot(1, edited));
    in().setAuthor("Reviewer");
    // The scripted answers are used in order: the first reply is cancelled, the second typed. Both
    // ask the panel, which is why two questions are expected but only one new step.
    panels.notes = {std::nullopt, QString("Looks right")};
    in().apply("annot.reply");
    settle();
    EXPECT_EQ(doc->undoStack()->count(), 1);
    in().apply("annot.reply");
    ASSERT_TRUE(waitForSteps(2));
    ASSERT_EQ(panels.noteAsked.size(), 2u);
    EXPECT_EQ(panels.noteAsked[0].first, "Reply");
    // The reply panel starts empty; it is not filled with the words of the comment being answered.
    EXPECT_EQ(panels.noteAsked[0].second, "");
    const Json withReply = ask(wire::cmd::annotsList, {{"page", 1}})["annots"];
    EXPECT_EQ(withReply.size(), before + 1);
    bool replied = false;
    // The default covers annotations that carry no contents.
    for (const Json& a : withReply) replied = replied || (a.value("contents", "") == "Looks right");
    EXPECT_TRUE(replied) << withReply.dump();

    // "delete" takes whatever is selected.
    in().load(Selection::annot(1, first(wire::cmd::annotsList, 1, "annots")));
    in().apply("delete");
    // The selection is gone as soon as the key returns, before the engine's edit is waited for.
    EXPECT_FALSE(in().selection().has_value());
    ASSERT_TRUE(waitForSteps(3));
    EXPECT_EQ(undoLabels(), (std::vector<QString>{"Edit Comment", "Reply", "Delete Comment"}));
    // Only a smaller count is required, so the test holds whether or not the reply is deleted
    // along with its comment.
    EXPECT_LT(ask(wire::cmd::annotsList, {{"page", 1}})["annots"].size(), withReply.size());
}

TEST_F(InspectorActionsTest, FieldPropertiesRenameTheField) {
    open(path("outlined.pdf"));
    const Json field = first(wire::cmd::formsList, 2, "fields");
    in().load(Selection::field(2, field));
    in().setFieldName("Renamed");
    // Blank lines, tabs and stray spaces go in with the options; the check below reads back only
    // the field's name.
    in().setFieldOptions(" a \n\n\t b\t\n");
    in().setFieldRequired(true);
    in().apply("field.apply");
    ASSERT_TRUE(waitForSteps(1));
    EXPECT_EQ(undoLabels(), std::vector<QString>{"Field Properties"});
    // The whole list is compared, so the old name must be gone and no second field may appear.
    EXPECT_EQ(fixtures::readFacts(current()).fields, std::vector<std::string>{"Renamed"});
}

// Bring to Front deselects at once, before the engine answers.
TEST_F(InspectorActionsTest, OrderingObjectsDeselectsBeforeTheReply) {
    open(path("outlined.pdf"));
    // A record made by hand, not read from the file. The test looks only at the selection, so it
    // does not depend on whether the engine accepts the object.
    const Json object = {{"id", "p0:1"}, {"kind", "path"}, {"bbox", {10, 10, 20, 20}}};
    for (const char* key : {"objects.front", "objects.back"}) {
        SCOPED_TRACE(key);
        in().load(Selection::objects(0, {object}));
        in().apply(key);
        // This must come before settle(), or it could not tell deselecting at once from
        // deselecting on the reply.
        EXPECT_FALSE(in().selection().has_value());
        settle();
    }
}

TEST_F(InspectorActionsTest, APictureIsSavedAndShownOrTheEnginesWordsAreShown) {
    fixtures::writeJpeg(path("photo.jpg"), 60, 40);
    fixtures::writeTextPdf(path("doc.pdf"), 1);
    open(path("doc.pdf"));
    // Inserted at index 1, the picture becomes a page of its own after the text page, which is
    // where qpdf looks for it below.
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
            // Only streams count as candidates. The number stays 0 if there is none, and the
            // assertion after the block stops the test.
            if (xobjects.getKey(key).isStream()) xref = xobjects.getKey(key).getObjectID();
        }
    }
    ASSERT_GT(xref, 0);
    const QString out = dir.filePath("Picture.png");
    panels.saves = {WindowPanels::SaveChoice{out, false}};
    window->savePicture({{"xref", xref}, {"kind", "image"}});
    // Revealing the file is the sign that the save has finished, so the file's size is checked
    // only after it.
    ASSERT_TRUE(edtest::waitUntil([&] { return !panels.revealed.empty(); }, 30000));
    EXPECT_EQ(panels.saveAsked[0].proposedName, "Picture.png");
    EXPECT_EQ(panels.saveAsked[0].filters, (QStringList{"PNG image (*.png)", "JPEG image (*.jpg *.jpeg)"}));
    EXPECT_EQ(panels.revealed, std::vector<QStringList>{{out}});
    EXPECT_GT(QFileInfo(out).size(), 0);

    // An object that is no picture: the engine's words, nothing shown.
    panels.revealed.clear();
    // The reveals of the first save were cleared, so the empty list checked below speaks for this
    // save alone.
    panels.saves = {WindowPanels::SaveChoice{dir.filePath("nothing.png"), false}};
    window->savePicture({{"xref", 99999}});
    ASSERT_TRUE(edtest::waitUntil([&] { return !alerts.shown.empty(); }, 30000));
    EXPECT_EQ(alerts.shown[0].title, "Something went wrong");
    EXPECT_FALSE(alerts.shown[0].message.isEmpty());
    EXPECT_TRUE(panels.revealed.empty());
    // A failed save must not leave even an empty file under the chosen name.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("nothing.png")));
}

// The object keys on a red square, a blue square drawn over it and a picture, read back from the
// new version's object list; a refused edit shows the engine's words under "<label> failed".
TEST_F(InspectorActionsTest, ObjectKeysChangeThePageObjectsOrShowTheEnginesWords) {
    fixtures::writeJpeg(path("photo.jpg"), 60, 40);
    fixtures::writeFile(path("notes.txt"), "not a picture");
    fixtures::ContentDoc content;
    fixtures::XObjectSpec image;
    // The name has to match "/Im0 Do" in the page content, or the picture would not be drawn.
    image.name = "Im0";
    content.xobjects = {image};
    // Drawn in the order red, blue, picture. The squares span 100 to 200 and 150 to 250, so they
    // overlap; the matrix stretches the picture to 120 by 80 with its corner at 300, 500, which
    // gives its left edge of 300.
    content.pages = {
        "1 0 0 rg 100 100 100 100 re f\n0 0 1 rg 150 150 100 100 re f\nq 120 0 0 80 300 500 cm /Im0 Do Q\n"};
    fixtures::writeContentPdf(path("objects.pdf"), content);
    // The objects are told apart by the left edge of their boxes.
    const double red = 100, blue = 150, picture = 300;
    // Gives the object's place in the list, or -1 when no left edge lies within 1 point. The list
    // follows drawing order, so a higher place means nearer the front: the ordering cases compare
    // two such places.
    auto indexAt = [](const Json& objects, double left) {
        for (size_t i = 0; i < objects.size(); ++i) {
            if (std::fabs(num(&objects[i]["bbox"][0]) - left) < 1) return int(i);
        }
        return -1;
    };
    // A row with a check expects one undo step and runs the check on the new object list; a row
    // without one expects a refusal that leaves the page as it was.
    struct Case {
        const char* name;
        double left;  // of the selected object
        const char* key;
        std::function<void(Inspector&, edtest::ScriptedWindowPanels&)> set;
        const char* label;
        std::function<void(const Json& objects)> check;  // the objects afterwards; none when refused
        bool staleRecord = false;                        // the record names an object the page does not have
    };
    // For the ordering and delete keys this is just a neutral setting. For "objects.recolor" it is
    // the case itself: a request with no colour to apply, which must be refused.
    const auto noColours = [](Inspector& in, edtest::ScriptedWindowPanels&) {
        in.setSelHasFill(false);
        in.setSelHasStroke(false);
    };
    const Case cases[] = {
        {"recolour the fill", red, "objects.recolor",
         [](Inspector& in, edtest::ScriptedWindowPanels&) {
             in.setSelHasFill(true);
             in.setSelFill(QColor(0, 255, 0));
             in.setSelHasStroke(false);
         },
         "Recolour",
         [&](const Json& objects) {
             // QColor(0, 255, 0) reads back as "#00FF00". The blue square that overlaps it must
             // keep its own fill, which shows that only the selected object was recoloured.
             EXPECT_EQ(objects[indexAt(objects, red)].value("fill", ""), "#00FF00") << objects.dump();
             EXPECT_EQ(objects[indexAt(objects, blue)].value("fill", ""), "#0000FF") << objects.dump();
         }},
        {"recolour with neither colour on", red, "objects.recolor", noColours, "Recolour", nullptr},
        {"bring to front", red, "objects.front", noColours, "Bring to Front",
         [&](const Json& objects) { EXPECT_GT(indexAt(objects, red), indexAt(objects, blue)) << objects.dump(); }},
        {"send to back", blue, "objects.back", noColours, "Send to Back",
         [&](const Json& objects) { EXPECT_LT(indexAt(objects, blue), indexAt(objects, red)) << objects.dump(); }},
        {"bring to front an object the page does not have", red, "objects.front", noColours, "Bring to Front", nullptr,
         true},
        {"delete", blue, "delete", noColours, "Delete",
         [&](const Json& objects) {
             EXPECT_EQ(indexAt(objects, blue), -1) << objects.dump();
             // Three objects before, two after: the red square and the picture must survive.
             EXPECT_EQ(objects.size(), 2u);
         }},
        {"replace the picture", picture, "image.replace",
         [this](Inspector&, edtest::ScriptedWindowPanels& p) {
             p.opens = {{QString::fromStdString(path("photo.jpg"))}};
         },
         "Replace Picture",
         [&](const Json& objects) {
             // The new picture takes the old one's place, so it is still found at the left edge of
             // 300.
             EXPECT_GE(indexAt(objects, picture), 0) << objects.dump();
             // The photo was written 60 by 40. As the only size found on the page, it shows that
             // the old picture is gone from the resources as well.
             EXPECT_EQ(pictureSizes(current()), (std::set<std::pair<int, int>>{{60, 40}}));
         }},
        {"replace the picture with a file that is none", picture, "image.replace",
         [this](Inspector&, edtest::ScriptedWindowPanels& p) {
             p.opens = {{QString::fromStdString(path("notes.txt"))}};
         },
         "Replace Picture", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(path("objects.pdf"));
        // Refused rows leave messages behind. An old one would end the wait for the next refusal
        // at once and would fail the next row that expects none.
        alerts.shown.clear();
        const Json before = ask(wire::cmd::objectsList, {{"page", 0}})["objects"];
        ASSERT_EQ(before.size(), 3u) << before.dump();
        const int i = indexAt(before, c.left);
        ASSERT_GE(i, 0) << before.dump();
        Json record = before[i];
        // The rest of the record stays genuine, so the refusal can come only from the id.
        if (c.staleRecord) record["id"] = "p0:9999";
        in().load(Selection::objects(0, {record}));
        // Runs after load(), so that the values set here are the ones apply() finds, and before
        // apply(), so that the scripted file choice is ready when the panel is asked.
        c.set(in(), panels);
        in().apply(c.key);
        if (c.check) {
            ASSERT_TRUE(waitForSteps(1));
            EXPECT_EQ(undoLabels(), std::vector<QString>{c.label});
            EXPECT_TRUE(alerts.shown.empty()) << alerts.shown[0].message.toStdString();
            c.check(ask(wire::cmd::objectsList, {{"page", 0}})["objects"]);
        } else {
            ASSERT_TRUE(edtest::waitUntil([&] { return !alerts.shown.empty(); }, 30000));
            settle();
            EXPECT_EQ(alerts.shown[0].title, QString(c.label) + " failed");
            EXPECT_FALSE(alerts.shown[0].message.isEmpty());
            EXPECT_EQ(doc->undoStack()->count(), 0);
            // Compared in full with the list taken before the key, so a refused edit may not leave
            // a partial change either.
            EXPECT_EQ(ask(wire::cmd::objectsList, {{"page", 0}})["objects"], before);
        }
    }
}

}  // namespace
