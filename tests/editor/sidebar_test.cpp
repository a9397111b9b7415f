// The window's sidebar: the comment rows' threading and text, then its three tabs through a real
// window, a real document and the real engine.
#include "window/sidebar.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QSettings>
#include <QTemporaryDir>
#include <QTreeWidget>

#include "alert_recorder.h"
#include "document/pdf_editor_document.h"
#include "fixtures/page_fixtures.h"
#include "fixtures/pdf_builder.h"
#include "model/inspector.h"
#include "model/selection.h"
#include "pdfview/editor_pdf_view.h"
#include "test_util.h"
#include "window/main_window_controller.h"
#include "window/organizer.h"
#include "window_commands.h"
#include "window_fixture.h"
#include "wire/commands.h"

using namespace orvik;

namespace {

// Flattens threaded rows into one string each, so a single vector comparison checks order, nesting
// and text at once. A reply gets a "> " prefix, and a row without "reply" or "contents" counts as
// a top-level comment with empty text.
std::vector<std::string> contentsOf(const std::vector<Json>& rows) {
    std::vector<std::string> out;
    for (const Json& r : rows)
        out.push_back((r.value("reply", false) ? "> " : "") + r.value("contents", std::string()));
    return out;
}

}  // namespace

// Feeds hand-written annotation lists straight to the static threadComments, with no window or
// engine. In the third case 22.7 must find the comment with xref 22.0, so a fraction is cut off
// rather than rounded; rounded, it would give 23, the reply's own xref. In the fourth, neither "x"
// nor 1e300 can be read as a number for irt, and those records must vanish rather than pass as
// top-level ones, which is what a missing or null irt means.
TEST(SidebarComments, RepliesAreNestedOneLevelUnderTheirComment) {
    struct Case {
        const char* name;
        Json annots;
        std::vector<std::string> rows;
    } cases[] = {
        {"engine order kept, reply under its parent",
         Json::parse(R"([{"xref":10,"irt":0,"contents":"A"},{"xref":11,"irt":0,"contents":"B"},
                         {"xref":12,"irt":10,"contents":"re A"}])"),
         {"A", "> re A", "B"}},
        {"reply to a reply and an orphan are left out",
         Json::parse(R"([{"xref":10,"contents":"A"},{"xref":12,"irt":10,"contents":"re A"},
                         {"xref":13,"irt":12,"contents":"re re A"},{"xref":14,"irt":99,"contents":"orphan"}])"),
         {"A", "> re A"}},
        {"missing irt is top-level; irt and xref as text or fractions",
         Json::parse(R"([{"xref":"20","contents":"T"},{"xref":21,"irt":"20","contents":"re T"},
                         {"xref":22.0,"irt":null,"contents":"U"},{"xref":23,"irt":22.7,"contents":"re U"}])"),
         {"T", "> re T", "U", "> re U"}},
        {"unreadable irt is no comment of its own",
         Json::parse(R"([{"xref":1,"irt":"x","contents":"odd"},{"xref":2,"irt":1e300,"contents":"huge"},
                         {"xref":3,"contents":"ok"}])"),
         {"ok"}},
        {"not a list", Json::object(), {}},
        {"records that are not objects", Json::parse(R"([1, "two", null, {"xref":5,"contents":"five"}])"), {"five"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(contentsOf(Sidebar::threadComments(c.annots)), c.rows);
    }
}

// Page numbers in the records count from 0 and the header shows them from 1, so page 4 reads
// "p.5". The author part is dropped together with its separator when it is empty or absent. The
// "video body" case has empty contents, so the body falls back to the video's name.
TEST(SidebarComments, HeaderAndBodyTexts) {
    struct Case {
        const char* name;
        Json row;
        QString header, body;
    } cases[] = {
        {"note with author",
         {{"page", 0}, {"type", "Text"}, {"author", "Ann"}, {"contents", "Hi"}},
         "p.1 · Note · Ann",
         "Hi"},
        {"empty author has no trailing dot",
         {{"page", 2}, {"type", "Highlight"}, {"author", ""}},
         "p.3 · Highlight",
         ""},
        {"reply",
         {{"page", 1}, {"type", "Text"}, {"author", "Bo"}, {"reply", true}, {"contents", "Yes"}},
         "↳ p.2 · Note · Bo",
         "Yes"},
        {"video body",
         {{"page", 0}, {"type", "Screen"}, {"contents", ""}, {"video", "clip.mp4"}},
         "p.1 · Video",
         "clip.mp4"},
        {"unknown subtype shown as is", {{"page", 4}, {"type", "Polygon"}}, "p.5 · Polygon", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Sidebar::commentHeader(c.row), c.header);
        EXPECT_EQ(Sidebar::commentBody(c.row), c.body);
    }
    // Subtypes whose shown name differs from the PDF one, plus Underline, which has to come
    // through unchanged.
    const std::pair<const char*, const char*> names[] = {
        {"Text", "Note"},
        {"FreeText", "Text box"},
        {"Square", "Rectangle"},
        {"Circle", "Ellipse"},
        {"Ink", "Drawing"},
        {"StrikeOut", "Strikethrough"},
        {"FileAttachment", "Attachment"},
        {"Screen", "Video"},
        {"Underline", "Underline"},
    };
    for (const auto& [subtype, shown] : names) EXPECT_EQ(Sidebar::typeName(subtype), shown) << subtype;
}

namespace {

class SidebarTest : public edtest::WindowFixture {
protected:
    // The annotations of the current version, from the engine.
    Json annotsNow() {
        // Asks the engine rather than the sidebar, so tests can compare the two independently. A
        // reply that is not an object yields a null Json, which has size 0 and so fails a caller's
        // size check.
        const Json reply = queryAndWait(wire::cmd::annotsList, Json::object());
        return reply.is_object() ? reply.value("annots", Json::array()) : Json();
    }
    // A 3-page document with a note on page 2, a reply to it and a reply to that reply.
    MainWindowController* openCommented() {
        // Builds the document through three real edits, one version after another. The deepest
        // reply is there to be left out: with one level of nesting, the sidebar should list only
        // "Top" and "First reply".
        std::string file = path("commented.pdf");
        fixtures::writeTextPdf(file, 3);
        MainWindowController* w = open(file);
        // This helper returns a value, and GoogleTest's ASSERT macros work only in functions
        // returning void, so a failure here is recorded but does not stop the helper.
        EXPECT_TRUE(editAndWait(wire::cmd::annotsAdd, {{"page", 1},
                                                       {"kind", "note"},
                                                       {"point", {100, 700}},
                                                       {"contents", "Top"},
                                                       {"color", "#FF0000"},
                                                       {"author", "Ann"}}));
        // The note's xref is assigned by the engine, so it is read back before a reply can point
        // to it.
        Json list = annotsNow();
        EXPECT_EQ(list.size(), 1u);
        Json top = list.at(0);
        Json reply;
        // The engine's answer is kept because its xref is the parent of the next reply.
        EXPECT_TRUE(editAndWait(wire::cmd::annotsReply,
                                {{"page", 1}, {"xref", top["xref"]}, {"contents", "First reply"}, {"author", "Bo"}},
                                "Edit", &reply));
        EXPECT_TRUE(editAndWait(wire::cmd::annotsReply,
                                {{"page", 1}, {"xref", reply["xref"]}, {"contents", "Deeper"}, {"author", "Cy"}}));
        return w;
    }
    // Compares version numbers instead of row counts, so it also works when the list is rightly
    // empty. It returns at once if the rows already belong to the current version.
    bool waitForRows(Sidebar* s) {
        return edtest::waitUntil([&] { return s->commentsGeneration() == doc->generation(); });
    }

    edtest::AlertRecorder alerts;
};

}  // namespace

TEST_F(SidebarTest, BookmarksListTheOutlineAndJumpToTheirPages) {
    std::string file = path("outlined.pdf");
    fixtures::writeOutlinedPdf(file);
    MainWindowController* w = open(file);
    Sidebar* s = w->sidebar();
    s->setTab(Sidebar::Bookmarks);
    // isVisibleTo tells whether the widget would show if the sidebar did, so the check does not
    // depend on the window being on screen.
    EXPECT_TRUE(s->outlineView()->isVisibleTo(s));
    EXPECT_FALSE(s->emptyLabel()->isVisibleTo(s));
    QTreeWidget* tree = s->outlineView();
    ASSERT_EQ(tree->topLevelItemCount(), doc->pageCount());
    EXPECT_EQ(tree->topLevelItem(0)->text(0), "Chapter 0");
    EXPECT_EQ(tree->topLevelItem(1)->text(0), "Chapter 1");
    ASSERT_EQ(tree->topLevelItem(1)->childCount(), 1);
    EXPECT_EQ(tree->topLevelItem(1)->child(0)->text(0), "Section 1.1");
    EXPECT_FALSE(tree->topLevelItem(1)->isExpanded());
    struct Case {
        QTreeWidgetItem* item;
        int page;
    } cases[] = {
        {tree->topLevelItem(2), 2},
        {tree->topLevelItem(1)->child(0), 1},
        {tree->topLevelItem(doc->pageCount() - 1), doc->pageCount() - 1},
        {tree->topLevelItem(0), 0},
    };
    // The pages are visited in the order 2, 1, last, 0, so each click has to move the view away
    // from where the previous one left it; a click that did nothing would fail.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item->text(0).toStdString());
        s->outlineClicked(c.item);
        EXPECT_EQ(w->pdfView()->currentPageIndex(), c.page);
    }

    // A document without an outline says so.
    std::string plain = path("plain.pdf");
    fixtures::writeTextPdf(plain, 2);
    // The first document is let go before the next is opened. From here on only the new w is used,
    // because s, tree and the items in cases belong to the first window.
    doc.reset();
    w = open(plain);
    w->sidebar()->setTab(Sidebar::Bookmarks);
    EXPECT_EQ(w->sidebar()->outlineView()->topLevelItemCount(), 0);
    EXPECT_TRUE(w->sidebar()->emptyLabel()->isVisibleTo(w->sidebar()));
    EXPECT_EQ(w->sidebar()->emptyLabel()->text(), "No bookmarks");
}

TEST_F(SidebarTest, CommentsAreThreadedAndAskedForOncePerVersion) {
    MainWindowController* w = openCommented();
    Sidebar* s = w->sidebar();
    // Taken as a baseline, so the checks below count only the questions caused by this test's own
    // steps.
    const int queries = s->commentQueries();
    s->setTab(Sidebar::Comments);
    ASSERT_TRUE(waitForRows(s));
    // Three edits were made before the tab was shown, yet they cost one question: only the latest
    // version is asked about.
    EXPECT_EQ(s->commentQueries(), queries + 1);
    EXPECT_EQ(contentsOf(s->comments()), (std::vector<std::string>{"Top", "> First reply"}));
    EXPECT_EQ(s->commentList()->count(), 2);
    EXPECT_EQ(Sidebar::commentHeader(s->comments()[1]), "↳ p.2 · Note · Bo");
    EXPECT_FALSE(s->emptyLabel()->isVisibleTo(s));

    // Another tab and back without a change: no new question.
    s->setTab(Sidebar::Bookmarks);
    s->setTab(Sidebar::Comments);
    // Gives an unwanted question time to be sent before the count is checked.
    edtest::spin(50);
    EXPECT_EQ(s->commentQueries(), queries + 1);

    // A change while another tab shows: asked when the Comments tab is next shown.
    s->setTab(Sidebar::Pages);
    ASSERT_TRUE(
        editAndWait(wire::cmd::annotsAdd,
                    {{"page", 0}, {"kind", "note"}, {"point", {50, 50}}, {"contents", "Second"}, {"author", ""}}));
    // The rows are now one version behind, and must stay so while Pages is showing.
    edtest::spin(50);
    EXPECT_EQ(s->commentQueries(), queries + 1);
    s->setTab(Sidebar::Comments);
    ASSERT_TRUE(waitForRows(s));
    EXPECT_EQ(s->commentQueries(), queries + 2);
    // The two rows from before and "Second"; "Deeper" is still left out.
    EXPECT_EQ(s->comments().size(), 3u);

    // A change while the Comments tab shows: asked at once.
    Json second;
    // Finds the row by its text, so the test does not depend on where the new note lands in the
    // list.
    for (const Json& row : s->comments())
        if (row.value("contents", std::string()) == "Second") second = row;
    ASSERT_TRUE(second.is_object());
    EXPECT_EQ(Sidebar::commentHeader(second), "p.1 · Note");
    // No setTab follows this edit: the Comments tab is already showing, so the refresh has to come
    // from the change of version alone.
    ASSERT_TRUE(editAndWait(wire::cmd::annotsDelete, {{"page", second["page"]}, {"xrefs", {second["xref"]}}}));
    ASSERT_TRUE(waitForRows(s));
    EXPECT_EQ(contentsOf(s->comments()), (std::vector<std::string>{"Top", "> First reply"}));
}

TEST_F(SidebarTest, ClickingACommentSelectsItOnItsPageInCommentMode) {
    MainWindowController* w = openCommented();
    Sidebar* s = w->sidebar();
    s->setTab(Sidebar::Comments);
    ASSERT_TRUE(waitForRows(s));
    ASSERT_EQ(w->inspector()->mode(), Mode::view);
    // Starts on another page, so that arriving at page index 1 proves the click moved the view.
    w->pdfView()->goToPage(0);
    s->commentClicked(1);
    EXPECT_EQ(w->inspector()->mode(), Mode::comment);
    EXPECT_EQ(w->pdfView()->currentPageIndex(), 1);
    auto sel = w->inspector()->selection();
    ASSERT_TRUE(sel.has_value());
    EXPECT_EQ(sel->kind, Selection::Kind::annot);
    EXPECT_EQ(sel->page, 1);
    EXPECT_EQ(sel->data().value("contents", std::string()), "First reply");
    // The reply flag shows that the selection carries the threaded row.
    EXPECT_EQ(sel->data().value("reply", false), true);

    // Rows that do not exist do nothing.
    w->setMode(Mode::view);
    // Only rows 0 and 1 exist, so these are past the end and before the start. The mode was set
    // back to view first, so a click acted on by mistake would show as a switch to comment mode.
    s->commentClicked(7);
    s->commentClicked(-1);
    EXPECT_EQ(w->inspector()->mode(), Mode::view);
    EXPECT_EQ(s->commentMenu(7), nullptr);
}

// A comment's colour marks its row as a dot; the header's text stays in the text colour, so a
// yellow note's header is as readable as any other.
TEST_F(SidebarTest, AYellowCommentsHeaderIsReadableWithItsColourAsAMark) {
    std::string file = path("yellow.pdf");
    fixtures::writeTextPdf(file, 1);
    MainWindowController* w = open(file);
    ASSERT_TRUE(editAndWait(wire::cmd::annotsAdd, {{"page", 0},
                                                   {"kind", "note"},
                                                   {"point", {100, 700}},
                                                   {"contents", "Check this"},
                                                   {"color", "#FFFF00"},
                                                   {"author", "Ann"}}));
    // The pixels are examined below, so the window gets a fixed size and is shown for the list to
    // be laid out.
    w->resize(1200, 800);
    w->show();
    Sidebar* s = w->sidebar();
    s->setTab(Sidebar::Comments);
    ASSERT_TRUE(waitForRows(s));
    QListWidget* list = s->commentList();
    ASSERT_EQ(list->count(), 1);
    // A selection highlight would change the row's background and text colours and upset the pixel
    // counts.
    list->clearSelection();
    const QRect row = list->visualItemRect(list->item(0));
    const QImage shot = list->viewport()->grab().toImage();
    const qreal dpr = shot.devicePixelRatio();
    // The header line: the first 14 pixel rows of the row.
    int dark = 0, yellow = 0;
    for (int y = row.top() + 2; y < row.top() + 16; ++y) {
        for (int x = row.left(); x < row.right(); ++x) {
            // Item rectangles are in logical pixels but the image is in device pixels, so at a
            // ratio of 2 the point (10, 5) is read at (20, 10).
            const QColor c = shot.pixelColor(QPoint(x, y) * dpr);
            // Pure yellow has a qGray of 215, (255*11 + 255*16) / 32, far above 90, so yellow
            // letters could not pass as dark ones. White is kept out of the yellow count by its
            // high blue value.
            if (qGray(c.rgb()) < 90) ++dark;
            if (c.red() > 220 && c.green() > 220 && c.blue() < 80) ++yellow;
        }
    }
    EXPECT_GT(dark, 20) << "the header's letters are dark";
    EXPECT_GT(yellow, 10) << "the comment's colour shows as a mark";
}

TEST_F(SidebarTest, ReplyAndDeleteFromTheContextMenu) {
    MainWindowController* w = openCommented();
    Sidebar* s = w->sidebar();
    s->setTab(Sidebar::Comments);
    ASSERT_TRUE(waitForRows(s));
    // commentMenu hands over a raw pointer, and the test takes ownership so the menu is deleted at
    // the end.
    std::unique_ptr<QMenu> menu(s->commentMenu(0));
    ASSERT_TRUE(menu);
    QStringList titles;
    for (QAction* a : menu->actions()) titles << a->text();
    EXPECT_EQ(titles, (QStringList{"Reply…", "Delete"}));

    // The reply is asked in the multi-line note field; Cancel (or only blanks) sends nothing.
    edtest::ScriptedWindowPanels panels;
    // Both later waits count from this number: the reply makes it +1 and the deletion +2, so an
    // extra edit would be noticed.
    int generation = doc->generation();
    // An empty optional plays the user pressing Cancel.
    panels.notes = {std::nullopt};
    s->replyTo(0);
    edtest::spin(50);
    EXPECT_EQ(doc->generation(), generation);
    ASSERT_EQ(panels.noteAsked.size(), 1u);
    EXPECT_EQ(panels.noteAsked[0].first, "Reply");
    EXPECT_EQ(panels.noteAsked[0].second, "");
    EXPECT_TRUE(alerts.asked.empty());

    // The new reply has to be signed with the inspector's author, which is checked on its row
    // below.
    w->inspector()->setAuthor("Dee");
    panels.notes = {QString("Thanks,\nsee page 2")};
    s->replyTo(0);
    ASSERT_TRUE(edtest::waitUntil([&] { return doc->generation() == generation + 1 && !doc->busy(); }));
    EXPECT_EQ(doc->undoStack()->undoText(), "Reply");
    ASSERT_TRUE(waitForRows(s));
    EXPECT_EQ(contentsOf(s->comments()), (std::vector<std::string>{"Top", "> First reply", "> Thanks,\nsee page 2"}));
    EXPECT_EQ(s->comments()[2].value("author", std::string()), "Dee");

    // Delete asks nothing and removes exactly that comment.
    const Json target = s->comments()[1];
    alerts.shown.clear();
    s->deleteComment(1);
    ASSERT_TRUE(edtest::waitUntil([&] { return doc->generation() == generation + 2 && !doc->busy(); }));
    EXPECT_TRUE(alerts.shown.empty());
    EXPECT_EQ(doc->undoStack()->undoText(), "Delete Comment");
    for (const Json& a : annotsNow()) EXPECT_NE(a["xref"], target["xref"]);

    // Rows of an older version are not acted on: after an undo (Comments tab hidden, so the
    // rows are still those of the version undone) Delete sends nothing.
    ASSERT_TRUE(waitForRows(s));
    // The rows must be up to date before the tab is hidden; the undo then changes the version
    // without refreshing them.
    s->setTab(Sidebar::Pages);
    ASSERT_TRUE(doc->undo());
    const int undone = doc->generation();
    // Makes sure the rows really are stale, otherwise the two calls below would prove nothing.
    ASSERT_NE(s->commentsGeneration(), undone);
    s->deleteComment(0);
    s->replyTo(0);
    edtest::spin(50);
    EXPECT_FALSE(doc->busy());
    EXPECT_EQ(doc->generation(), undone);
    (void)w;
}

TEST_F(SidebarTest, NoCommentsIsSaidAlsoAfterSwitchingTabs) {
    std::string file = path("plain.pdf");
    fixtures::writeTextPdf(file, 2);
    MainWindowController* w = open(file);
    Sidebar* s = w->sidebar();
    s->setTab(Sidebar::Comments);
    ASSERT_TRUE(waitForRows(s));
    EXPECT_TRUE(s->emptyLabel()->isVisibleTo(s));
    EXPECT_EQ(s->emptyLabel()->text(), "No comments");
    s->setTab(Sidebar::Pages);
    EXPECT_FALSE(s->emptyLabel()->isVisibleTo(s));
    // There is no wait here: the document has not changed, so the message must come back from what
    // the sidebar already knows, without a new answer from the engine.
    s->setTab(Sidebar::Comments);
    EXPECT_TRUE(s->emptyLabel()->isVisibleTo(s));
    EXPECT_EQ(s->emptyLabel()->text(), "No comments");
}
