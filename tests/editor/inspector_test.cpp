// The inspector column of a real document window with the real engine: each mode's title, palette,
// defaults and help texts, the style bindings, and the panel of each kind of selected item.
#include "model/inspector.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "alert_recorder.h"
#include "document/pdf_editor_document.h"
#include "fixtures/pdf_builder.h"
#include "inspector/controls.h"
#include "inspector/inspector_host.h"
#include "inspector/inspector_view.h"
#include "inspector/selection_panel.h"
#include "inspector/style_sections.h"
#include "inspector/tools_panel.h"
#include "pdfview/editor_pdf_view.h"
#include "test_util.h"
#include "window/action_table.h"
#include "window/main_window_controller.h"
#include "window_fixture.h"

using namespace orvik;

namespace {

// What a column shows, top to bottom: labels and help texts as written, fields as
// "[placeholder|text]", check boxes and buttons by their text, menus as "<current>", colour wells
// as "(well title)", sliders as "slider"; hidden rows are left out.
QStringList shown(QWidget* root) {
    // Children come in the order they were added to their parent, so the list follows the column
    // only where widgets were added from top to bottom.
    QStringList out;
    for (QObject* o : root->children()) {
        auto* w = qobject_cast<QWidget*>(o);
        // Children that are not widgets, such as layouts, fail the cast and are skipped.
        // isVisibleTo(root) asks whether the widget would show if root did, so a column can be
        // read even while root itself is hidden.
        if (!w || !w->isVisibleTo(root)) continue;
        if (auto* well = qobject_cast<ColorWell*>(w)) {
            // The tool tip stands in for a well's colour: the list proves which well is present,
            // not what it holds.
            out << "(well " + well->toolTip() + ")";
        } else if (auto* label = qobject_cast<QLabel*>(w)) {
            out << label->text();
        } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            out << "[" + edit->placeholderText() + "|" + edit->text() + "]";
        } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
            out << "<" + combo->currentText() + ">";
        } else if (qobject_cast<QSlider*>(w)) {
            // The slider's value is left out. Where a label beside it shows the value, as with
            // "2.0" for the line width, that label is listed on its own.
            out << "slider";
        } else if (auto* spin = qobject_cast<QSpinBox*>(w)) {
            out << "{" + spin->text() + "}";
        } else if (auto* text = qobject_cast<QPlainTextEdit*>(w)) {
            out << "{" + text->toPlainText() + "}";
        } else if (qobject_cast<Stepper*>(w)) {
            // Matched before the container branch below, which would otherwise descend into the
            // stepper and list its up and down buttons.
            out << "stepper";
        } else if (w->objectName() == "divider") {
            // A divider becomes an empty string, which is where the "" items in the expected lists
            // come from.
            out << "";
        } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            // Check boxes land here too, as QCheckBox is a QAbstractButton. A button with a symbol
            // and no text shows its tool tip, so the bold button reads "(Bold)".
            out << (b->text().isEmpty() ? "(" + b->toolTip() + ")" : b->text());
        } else {
            // Whatever is left counts as a container and is flattened into the same list. Its
            // children are judged against the container, whose own visibility was checked above.
            out << shown(w);
        }
    }
    return out;
}

// The drawn pixels of an icon at 16 x 16.
int ink(const QIcon& icon) {
    // One fixed pixel format keeps the alpha test the same for different kinds of icon. The loops
    // use the image's own size, since a pixmap may come back smaller than asked, or larger on a
    // dense screen. A null icon gives an empty image and so 0.
    QImage img = icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(img.pixel(x, y)) > 64) ++n;
    // Pixels with alpha 64 or less, roughly a quarter of full opacity, are not counted, so faint
    // edge smoothing does not pass for a drawn symbol.
    return n;
}

// Picks the tools (true) or the actions (false) out of a mixed list of tiles and keeps their
// order. An entry counts as a tool when its optional tool has a value.
QStringList titles(const std::vector<ToolTile*>& tiles, bool tools) {
    QStringList out;
    for (ToolTile* t : tiles) {
        if (t->entry().tool.has_value() == tools) out << t->entry().title;
    }
    return out;
}

// Opens documents in a real window and gives the tests its inspector. The stored author name is
// removed before and after each test, because it lives in the user settings and would otherwise
// pass from one test, or one run, to the next.
class InspectorPanelTest : public edtest::WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        // Removed before a test opens its window, so a name left by an interrupted run cannot
        // appear in the author field.
        prefs().remove("author");
    }
    void TearDown() override {
        WindowFixture::TearDown();
        // Removed after the base class has finished, so a name written during its teardown goes as
        // well.
        prefs().remove("author");
    }

    // The user defaults the editor writes.
    static QSettings& prefs() {
        // One settings object serves the whole test program. The sync on each call writes pending
        // changes and reads in those made through other QSettings objects, so a test sees what is
        // really stored.
        static QSettings s("Orvik", "Orvik PDF Editor");
        s.sync();
        return s;
    }

    // Hides the base class's open() in order to activate the window, which keyboard focus depends
    // on, and to set view and model. A test must come through here before it uses find(), view or
    // model.
    MainWindowController* open(const std::string& file) {
        MainWindowController* w = WindowFixture::open(file);
        QApplication::setActiveWindow(w);
        view = w->inspectorView();
        model = w->inspector();
        return w;
    }

    // Writes a text document of the given number of pages under the fixture's path and opens it.
    // Most tests here need no more than this one page.
    MainWindowController* openText(int pages = 1) {
        std::string file = path("text.pdf");
        fixtures::writeTextPdf(file, pages);
        return open(file);
    }

    // Looks up a control below the inspector by its object name and returns null if none is
    // visible, so the tests also use it to prove a row absent. Call it again after a mode change:
    // "size" in Comment mode and "size" in Edit mode are different fields.
    template <typename T>
    T* find(const char* name) {
        // The visible one: several panels may hold a control of the same name.
        for (T* w : view->findChildren<T*>(QString::fromLatin1(name))) {
            if (w->isVisibleTo(view)) return w;
        }
        return nullptr;
    }

    // Both stay null until open() has run, and a second open() points them at the new window.
    InspectorView* view = nullptr;
    Inspector* model = nullptr;
    // Collects the alerts raised during a test, so a test can check the title of an expected one
    // or that none came up.
    edtest::AlertRecorder alerts;
};

}  // namespace

// Goes through a table of modes. For each row it switches the mode by the same command the window
// uses, then compares the tiles and the flattened defaults column with the expected lists,
// including their order.
TEST_F(InspectorPanelTest, EachModeShowsItsTitlePaletteDefaultsAndHelp) {
    MainWindowController* w = openText();
    struct Row {
        Mode mode;
        QStringList tools, actions, defaults;
    };
    // Written in the notation of shown(): "[|12]" is a field without a placeholder holding 12, and
    // the bracketed names are tool tips of buttons without text.
    const QStringList textStyle = {"Font",   "<Arial>",  "Size",   "[|12]",    "stepper", "(well Text colour)",
                                   "(Bold)", "(Italic)", "(Left)", "(Centre)", "(Right)", "(Justify)"};
    // Edit and Comment show this same block, so a change to the shared style section has to be
    // made here once. "2.0" is the label of the starting line width.
    const QStringList shapeStyle = {"(well Line colour)",
                                    "Line colour",
                                    "Fill",
                                    "(well Fill colour)",
                                    "Line",
                                    "slider",
                                    "2.0",
                                    "Opacity",
                                    "slider"};
    // View and Pages have an empty tools list. Where text lists are joined with +, the first part
    // is spelled QStringList{...}, because a bare braced list cannot be an operand of +.
    const std::vector<Row> rows = {
        {Mode::view,
         {},
         {"Highlight", "Underline", "Strike", "Find", "Recognise Text", "Print"},
         {"Select text, then Highlight, Underline or Strike. Fill in form fields directly; what you type is saved "
          "with the PDF.",
          "Videos in the PDF play when you click them."}},
        {Mode::edit,
         {"Select & Edit", "Add Text", "Add Picture", "Add Video", "Rectangle", "Ellipse", "Line", "Arrow"},
         {"Replace Colour", "Recognise Text", "Extract Pictures", "Reduce Size", "Optimize PDF"},
         QStringList{"Click a paragraph, picture or shape to select it. Double-click text to edit it, drag to move, "
                     "drag a corner to resize, Delete to remove.",
                     "", "New text"} +
             textStyle + QStringList{"", "New shapes"} + shapeStyle},
        {Mode::comment,
         {"Select", "Sticky Note", "Highlight", "Underline", "Strike", "Text Box", "Rectangle", "Ellipse", "Line",
          "Arrow", "Draw", "Stamp", "Attach File"},
         {"Flatten Comments", "Remove All"},
         QStringList{"[Author|Ann Author]", "(well Highlight colour)", "Highlight colour"} + shapeStyle +
             QStringList{"Text size", "[|12]", "(well Text colour)", "Stamp", "<Approved>",
                         "With Highlight, Underline or Strike chosen, select text on the page and it is marked as "
                         "soon as you let go."}},
        {Mode::forms,
         {"Select", "Text Field", "Check Box", "Radio", "Dropdown", "List", "Date", "Button", "Signature"},
         {"Detect Fields", "Flatten Form"},
         {"Choose a field type and drag on the page (or click for the standard size). Detect Fields finds the "
          "blanks of a printed form by itself.",
          "Select a field to rename it, make it required, or set its choices. Switch to View to try filling it "
          "in."}},
        {Mode::links,
         {"Select", "Add Link"},
         {"Detect Web Links", "Remove All"},
         {"Draw a link over any area and choose where it goes: a web page, a page of this PDF, or a file.",
          "Detect Web Links turns every written address (www…, https://…, e-mail) into a link."}},
        {Mode::pages,
         {},
         {"Blank Page", "From File", "Replace", "Rotate Left", "Rotate Right", "Crop", "Trim Margins", "Extract",
          "Split", "Duplicate", "Save as Image", "Delete"},
         {"Select pages (Ctrl-click for several), then use the buttons above. Drag pages to reorder them; drop "
          "files from the file manager to insert them."}},
    };
    // A fixed name makes the "[Author|Ann Author]" entry of the Comment row the same on any
    // machine.
    model->setAuthor("Ann Author");
    for (const Row& r : rows) {
        SCOPED_TRACE(title(r.mode).toStdString());
        // The remaining checks of a row read the current mode, so a failed switch ends the test
        // instead of producing a string of misleading failures.
        ASSERT_TRUE(ActionTable::shared().perform("switchMode:", rawValue(r.mode), w));
        EXPECT_EQ(view->titleLabel()->text(), title(r.mode));
        EXPECT_EQ(titles(view->tools()->tiles(), true), r.tools);
        EXPECT_EQ(titles(view->tools()->tiles(), false), r.actions);
        // Modes without tools show the actions grid alone.
        const QWidget* palette = view->tools()->findChild<QWidget*>("palette:" + title(r.mode));
        // The palette is found by an object name built from the mode's title, so renaming a mode
        // changes that name too.
        ASSERT_TRUE(palette);
        // The "tools" grid must be missing altogether when the mode has no tools; an empty grid
        // left in place would fail here.
        EXPECT_EQ(palette->findChild<QWidget*>("tools") != nullptr, !r.tools.isEmpty());
        // The header names a selected item, and nothing has been selected yet.
        EXPECT_FALSE(view->headerLabel()->isVisibleTo(view));
        EXPECT_EQ(shown(view->defaults(r.mode)), r.defaults);
        // Every mode has a defaults column of its own, and the inspector shows the one of the
        // current mode while the others stay hidden.
        for (Mode other : allModes) EXPECT_EQ(view->defaults(other)->isVisibleTo(view), other == r.mode);
        // Every palette entry has its symbol.
        for (ToolTile* t : view->tools()->tiles()) EXPECT_GT(ink(t->icon()), 8) << t->entry().icon.toStdString();
    }
}

// The tool lives in the model and the tiles reflect it. The test changes it by clicking tiles, by
// calling the window, and by switching modes, and after each step checks that model and tiles
// agree.
TEST_F(InspectorPanelTest, ChoosingTheActiveToolAgainGoesBackToSelect) {
    MainWindowController* w = openText();
    ActionTable::shared().perform("switchMode:", rawValue(Mode::edit), w);
    // The second argument of tile() asks for a tool (true) or an action (false), the same split
    // that titles() makes.
    ToolTile* rect = view->tools()->tile("Rectangle", true);
    ASSERT_TRUE(rect);
    QTest::mouseClick(rect, Qt::LeftButton);
    EXPECT_EQ(model->tool(), Tool::shapeRect);
    EXPECT_TRUE(rect->isSelected());
    EXPECT_FALSE(view->tools()->tile("Select & Edit", true)->isSelected());
    QTest::mouseClick(rect, Qt::LeftButton);
    EXPECT_EQ(model->tool(), Tool::select);
    EXPECT_FALSE(rect->isSelected());
    EXPECT_TRUE(view->tools()->tile("Select & Edit", true)->isSelected());
    // Select chosen while select is active stays select.
    QTest::mouseClick(view->tools()->tile("Select & Edit", true), Qt::LeftButton);
    EXPECT_EQ(model->tool(), Tool::select);

    // The Comment mode's Rectangle is the comment rectangle; a tool chosen elsewhere (a menu, a
    // script) shows in the palette too.
    ActionTable::shared().perform("switchMode:", rawValue(Mode::comment), w);
    // The tile is looked up again after the mode change: Edit and Comment both have a "Rectangle",
    // and they set different tools, shapeRect here earlier and cRect now.
    QTest::mouseClick(view->tools()->tile("Rectangle", true), Qt::LeftButton);
    EXPECT_EQ(model->tool(), Tool::cRect);
    // Goes past the palette on purpose. The tiles can follow only if they listen to the tool
    // itself and not just to their own clicks.
    w->setTool(Tool::pen);
    EXPECT_TRUE(view->tools()->tile("Draw", true)->isSelected());
    EXPECT_FALSE(view->tools()->tile("Rectangle", true)->isSelected());
    // An action leaves the tool alone; a mode change goes back to select.
    QTest::mouseClick(view->tools()->tile("Remove All", false), Qt::LeftButton);
    EXPECT_EQ(model->tool(), Tool::pen);
    ActionTable::shared().perform("switchMode:", rawValue(Mode::forms), w);
    EXPECT_EQ(model->tool(), Tool::select);
    EXPECT_TRUE(view->tools()->tile("Select", true)->isSelected());
}

// The first part compares the entries behind the tiles with a table and runs nothing. The second
// part clicks a few of them to see that the command arrives, and that tiles are disabled while the
// document works.
TEST_F(InspectorPanelTest, EachPaletteActionReachesTheWindowCommandItNames) {
    MainWindowController* w = openText();
    struct Row {
        Mode mode;
        const char* title;
        const char* command;
        int tag;
    };
    // The same title may stand for different commands: "Remove All" is removeAllComments: in
    // Comment and removeAllLinks: in Links. Find is the one row with a tag other than 0, so it
    // shows that the tag is passed along as well.
    const Row rows[] = {
        {Mode::view, "Highlight", "quickHighlight:", 0},
        {Mode::view, "Underline", "quickUnderline:", 0},
        {Mode::view, "Strike", "quickStrike:", 0},
        {Mode::view, "Find", "performFindPanelAction:", 1},
        {Mode::view, "Recognise Text", "showOCR:", 0},
        {Mode::view, "Print", "printDocument:", 0},
        {Mode::edit, "Replace Colour", "showReplaceColor:", 0},
        {Mode::edit, "Recognise Text", "showOCR:", 0},
        {Mode::edit, "Extract Pictures", "exportAllImages:", 0},
        {Mode::edit, "Reduce Size", "showOptimize:", 0},
        {Mode::edit, "Optimize PDF", "showOptimizedSave:", 0},
        {Mode::comment, "Flatten Comments", "flattenComments:", 0},
        {Mode::comment, "Remove All", "removeAllComments:", 0},
        {Mode::forms, "Detect Fields", "detectFields:", 0},
        {Mode::forms, "Flatten Form", "flattenForm:", 0},
        {Mode::links, "Detect Web Links", "detectLinks:", 0},
        {Mode::links, "Remove All", "removeAllLinks:", 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.title);
        ActionTable::shared().perform("switchMode:", rawValue(r.mode), w);
        ToolTile* t = view->tools()->tile(r.title, false);
        // The tile is dereferenced below, so a missing one must stop the test here.
        ASSERT_TRUE(t);
        EXPECT_EQ(t->entry().command, r.command);
        EXPECT_EQ(t->entry().tag, r.tag);
        // The tile can be used exactly when the command can run for this window.
        EXPECT_EQ(t->isEnabled(), ActionTable::shared().isEnabled(r.command, r.tag, w));
    }

    // The Pages mode's actions are the page organiser's, called by name.
    ActionTable::shared().perform("switchMode:", rawValue(Mode::pages), w);
    // The names are gathered in tile order and compared as one list, so this also fixes the order
    // of the page buttons.
    QStringList methods;
    for (ToolTile* t : view->tools()->tiles()) {
        EXPECT_TRUE(t->entry().organizer);
        methods << t->entry().command;
    }
    // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
    // commas of the list would split it into further macro arguments.
    EXPECT_EQ(methods, (QStringList{"insertBlank", "insertFile", "replace", "rotateLeft", "rotateRight", "crop",
                                    "trimMargins", "extract", "split", "duplicate", "saveImages", "deletePages"}));

    // Find puts the focus into the search field.
    ActionTable::shared().perform("switchMode:", rawValue(Mode::view), w);
    ToolTile* find = view->tools()->tile("Find", false);
    // A click on a disabled button does nothing, so without this check a disabled tile would show
    // up later as a puzzling focus failure.
    ASSERT_TRUE(find->isEnabled());
    QTest::mouseClick(find, Qt::LeftButton);
    // Focus may arrive only once events have been handled, hence a wait of up to two seconds and
    // not an immediate check.
    EXPECT_TRUE(edtest::waitUntil([&] { return w->searchField()->hasFocus(); }, 2000));
    // Highlight without selected text explains what to do.
    QTest::mouseClick(view->tools()->tile("Highlight", false), Qt::LeftButton);
    // Exactly one alert also proves that Find raised none. The size is asserted first because the
    // next line reads the first element.
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].title, "No text selected");
    // While the document is busy the commands wait, as in the menus.
    ASSERT_TRUE(view->tools()->tile("Highlight", false)->isEnabled());
    // Starts an edit without waiting for it, which leaves the document busy for the checks that
    // follow.
    doc->edit(wire::cmd::docSetMetadata, {{"metadata", {{"title", "Busy"}}}}, "Document Properties");
    // If the edit were already finished here, the check for a disabled tile would say nothing
    // about a busy document, so the test stops.
    ASSERT_TRUE(doc->busy());
    EXPECT_FALSE(view->tools()->tile("Highlight", false)->isEnabled());
    // Waiting matters for the next line, which expects the tile to come back without any further
    // action by the user.
    ASSERT_TRUE(edtest::waitUntil([&] { return !doc->busy(); }, 30000));
    EXPECT_TRUE(view->tools()->tile("Highlight", false)->isEnabled());
}

// The markup of a file's first page, read with qpdf.
static QStringList markupTypes(const QString& file) {
    // Reads the saved file with a separate library, so the tests see what was really written and
    // not what the editor believes. The types come in the order of the page's annotation array.
    QPDF pdf;
    pdf.processFile(file.toLocal8Bit().constData());
    QStringList out;
    // Takes the first page without a check, so the file must have one. A page without annotations
    // has no /Annots key; qpdf then returns a null object, which is not an array, and the result
    // is an empty list.
    QPDFObjectHandle annots = QPDFPageDocumentHelper(pdf).getAllPages()[0].getObjectHandle().getKey("/Annots");
    if (annots.isArray()) {
        for (auto& a : annots.getArrayAsVector())
            out << QString::fromStdString(a.getKey("/Subtype").isName() ? a.getKey("/Subtype").getName() : "");
    }
    // An annotation without a proper /Subtype name adds an empty string, so the length of the list
    // still equals the number of annotations.
    return out;
}

// Covers both ways to mark text: an action in View mode that runs once, and a tool in Comment mode
// that marks an existing selection and then stays chosen.
TEST_F(InspectorPanelTest, QuickMarkupOnSelectedTextSendsAnAnnotation) {
    MainWindowController* w = openText();
    // View mode: the Highlight action marks the selected text.
    w->selectPageText();
    // With nothing selected the click would bring up the "No text selected" alert and no edit, and
    // the wait below would run into its time limit.
    ASSERT_FALSE(w->pdfView()->currentSelection().isEmpty());
    // The counter before the first edit. One edit is expected to raise it by one, so the two marks
    // below wait for versions + 1 and versions + 2.
    const int versions = doc->counter();
    QTest::mouseClick(view->tools()->tile("Highlight", false), Qt::LeftButton);
    // Both conditions are needed: the counter shows that the edit produced a new version, and the
    // busy flag that the document has finished with it before the file is read.
    ASSERT_TRUE(edtest::waitUntil([&] { return doc->counter() == versions + 1 && !doc->busy(); }, 30000));
    EXPECT_EQ(markupTypes(doc->current()), QStringList{"/Highlight"});
    EXPECT_EQ(doc->undoStack()->undoText(), "Highlight");

    // Comment mode: choosing Strike with text selected marks it at once and keeps the tool.
    ActionTable::shared().perform("switchMode:", rawValue(Mode::comment), w);
    // The text is selected before the tool is clicked, because it is the click on the tool that
    // must do the marking.
    w->selectPageText();
    QTest::mouseClick(view->tools()->tile("Strike", true), Qt::LeftButton);
    EXPECT_EQ(model->tool(), Tool::strikeout);
    ASSERT_TRUE(edtest::waitUntil([&] { return doc->counter() == versions + 2 && !doc->busy(); }, 30000));
    EXPECT_EQ(markupTypes(doc->current()), (QStringList{"/Highlight", "/StrikeOut"}));
    // Neither way of marking may ask the user anything.
    EXPECT_TRUE(alerts.shown.empty());
}

// Separates two effects of the author field: typing changes the model at once, while only Return
// writes the user setting.
TEST_F(InspectorPanelTest, TheAuthorIsStoredOnlyWhenCommittedWithReturn) {
    MainWindowController* w = openText();
    ActionTable::shared().perform("switchMode:", rawValue(Mode::comment), w);
    // Stored after the window opened and different from what is typed, so a write made too early
    // would replace it and be noticed.
    prefs().setValue("author", "Stored Name");
    auto* author = find<QLineEdit>("author");
    ASSERT_TRUE(author);
    author->setFocus();
    // Selecting the old text first makes the typed name replace it instead of being added to it.
    author->selectAll();
    QTest::keyClicks(author, "Bea");
    // Typing names this window's new comments at once, and stores nothing.
    EXPECT_EQ(model->author(), "Bea");
    EXPECT_EQ(prefs().value("author").toString(), "Stored Name");
    QTest::keyClick(author, Qt::Key_Return);
    EXPECT_EQ(prefs().value("author").toString(), "Bea");
    // An empty name committed is stored as the empty text, and later windows start from it.
    author->selectAll();
    QTest::keyClick(author, Qt::Key_Backspace);
    QTest::keyClick(author, Qt::Key_Return);
    // Needed beside the value check: a missing key would also read as an empty string, and the
    // test has to tell a stored empty name from no name.
    EXPECT_TRUE(prefs().contains("author"));
    EXPECT_EQ(prefs().value("author").toString(), "");
    // A new Inspector takes its author from the settings, so this shows that a committed empty
    // name is respected and not replaced by some default.
    EXPECT_EQ(Inspector().author(), "");
}

// Coming back to the window takes a name stored meanwhile by another window, but never over a name
// being typed here and not yet committed.
TEST_F(InspectorPanelTest, ReactivationKeepsAnAuthorBeingTyped) {
    // The stored name and the field are changed in turn, with the window left and entered again
    // between the steps, to find out which of the two wins each time.
    MainWindowController* w = openText();
    ActionTable::shared().perform("switchMode:", rawValue(Mode::comment), w);
    auto* author = find<QLineEdit>("author");
    ASSERT_TRUE(author);
    QWidget other;
    other.show();
    // Events are handled after each change of window, so that the window is told it lost
    // activation before it is activated again. Without that the two changes could pass as none.
    auto reactivate = [&] {
        QApplication::setActiveWindow(&other);
        QApplication::processEvents();
        QApplication::setActiveWindow(w);
        QApplication::processEvents();
    };
    // Leaves the name typed but not committed, since no Return is sent; that is the state the
    // stored name must not overwrite.
    auto typeName = [&](const char* name) {
        author->setFocus();
        author->selectAll();
        QTest::keyClicks(author, name);
    };

    // Nothing is being typed at this point, so the stored name must reach both the model and the
    // visible field.
    prefs().setValue("author", "Stored Name");
    reactivate();
    EXPECT_EQ(model->author(), "Stored Name");
    EXPECT_EQ(author->text(), "Stored Name");

    typeName("Bea");
    // Leaving the window and coming back must not count as committing the name: "Bea" stays in the
    // field while the setting keeps "Stored Name".
    reactivate();
    EXPECT_EQ(model->author(), "Bea");
    EXPECT_EQ(author->text(), "Bea");
    EXPECT_EQ(prefs().value("author").toString(), "Stored Name");
    prefs().setValue("author", "Cy");  // stored by another window while "Bea" is still uncommitted
    reactivate();
    EXPECT_EQ(model->author(), "Bea");

    // Return stores "Bea" over the "Cy" written meanwhile: the last name committed wins.
    QTest::keyClick(author, Qt::Key_Return);
    EXPECT_EQ(prefs().value("author").toString(), "Bea");
    reactivate();
    EXPECT_EQ(model->author(), "Bea");
    // Once committed, "Bea" is no longer protected, so the next stored name is taken over again.
    prefs().setValue("author", "Dee");
    reactivate();
    EXPECT_EQ(model->author(), "Dee");
    EXPECT_EQ(author->text(), "Dee");
}

// The field and the stepper write the same font size but follow different limits. The field takes
// numbers the stepper could not reach, and the stepper has to cope with them.
TEST_F(InspectorPanelTest, SizeFieldsTakeAnyPositiveNumberAndTheStepperStaysInItsRange) {
    MainWindowController* w = openText();
    ActionTable::shared().perform("switchMode:", rawValue(Mode::comment), w);
    auto* size = find<QLineEdit>("size");
    ASSERT_TRUE(size);
    // Replaces the text of a field and commits it with Return, as a user would.
    auto type = [&](QLineEdit* field, const QString& text) {
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, text);
        QTest::keyClick(field, Qt::Key_Return);
    };
    // 300 lies above the stepper's upper end of 200, yet the field accepts it.
    type(size, "300");
    EXPECT_EQ(model->fontSize(), 300);
    // Text that is not a number leaves the size at 300 and puts the old number back into the
    // field.
    type(size, "abc");
    EXPECT_EQ(model->fontSize(), 300);
    EXPECT_EQ(size->text(), "300");
    // Zero is a number but not a positive one, so it is refused as well.
    type(size, "0");
    EXPECT_EQ(model->fontSize(), 300);
    // The number is written with the decimal sign of the user's locale, because the field reads it
    // that way. Sizes keep one decimal, so 12.34 becomes 12.3.
    type(size, QLocale().toString(12.34));
    EXPECT_DOUBLE_EQ(model->fontSize(), 12.3);

    // The Edit mode's field shows the same size; its stepper moves in halves within 4 to 200, and
    // from a size above the range only down.
    ActionTable::shared().perform("switchMode:", rawValue(Mode::edit), w);
    // Looked up anew, since the Comment mode's field is now hidden and the Edit mode has its own.
    EXPECT_EQ(find<QLineEdit>("size")->text(), QLocale().toString(12.3));
    auto* stepper = find<Stepper>("sizeStepper");
    ASSERT_TRUE(stepper);
    QTest::mouseClick(stepper->upButton(), Qt::LeftButton);
    // The step is added to the present size and not rounded to a half: 12.3 + 0.5 = 12.8.
    EXPECT_DOUBLE_EQ(model->fontSize(), 12.8);
    // Above the range the up button is disabled, and a step down gives 300 - 0.5 = 299.5 instead
    // of a jump to 200.
    model->setFontSize(300);
    EXPECT_FALSE(stepper->upButton()->isEnabled());
    QTest::mouseClick(stepper->downButton(), Qt::LeftButton);
    EXPECT_DOUBLE_EQ(model->fontSize(), 299.5);
    // At the lower end of the range the down button is disabled, and one step up gives 4.5.
    model->setFontSize(4);
    EXPECT_FALSE(stepper->downButton()->isEnabled());
    QTest::mouseClick(stepper->upButton(), Qt::LeftButton);
    EXPECT_DOUBLE_EQ(model->fontSize(), 4.5);
}

// Checks the bindings in both directions: a control moved by the user changes the model, and a
// value set in the model moves the control.
TEST_F(InspectorPanelTest, StyleControlsWriteTheModelAndTheFillWellFollowsTheCheckBox) {
    MainWindowController* w = openText();
    ActionTable::shared().perform("switchMode:", rawValue(Mode::edit), w);
    auto* useFill = find<QCheckBox>("useFill");
    auto* fill = find<ColorWell>("fillColor");
    ASSERT_TRUE(useFill && fill);
    // New shapes start without a fill, so the well is disabled until the check box is ticked.
    EXPECT_FALSE(fill->isEnabled());
    QTest::mouseClick(useFill, Qt::LeftButton);
    EXPECT_TRUE(model->useFill());
    EXPECT_TRUE(fill->isEnabled());
    // 10, 20 and 30 are 0A, 14 and 1E in hexadecimal. The fourth number is the alpha, which must
    // be dropped, leaving the stored colour fully opaque.
    fill->pick(QColor(10, 20, 30, 40));
    // Only red, green and blue: the engine takes no opacity from a colour.
    EXPECT_EQ(Inspector::hex(model->fillColor()), "#0A141E");
    EXPECT_EQ(model->fillColor().alpha(), 255);

    auto* width = find<QSlider>("lineWidth");
    auto* widthText = find<QLabel>("lineWidthText");
    EXPECT_EQ(widthText->text(), "2.0");
    // The far end of the slider stands for a line width of 12. Asking for maximum() keeps the test
    // free of the slider's internal units.
    width->setValue(width->maximum());
    EXPECT_EQ(model->lineWidth(), 12);
    EXPECT_EQ(widthText->text(), "12.0");
    auto* opacity = find<QSlider>("opacity");
    // Qt limits a slider to its range, so a value five below the minimum ends at the minimum,
    // which stands for an opacity of 0.1.
    opacity->setValue(opacity->minimum() - 5);
    EXPECT_DOUBLE_EQ(model->opacity(), 0.1);

    QWidget* align = find<QWidget>("align");
    // The buttons are found in the order they were created, so the index ties each one to its
    // value in the list below.
    const QList<QAbstractButton*> segments = align->findChildren<QAbstractButton*>();
    ASSERT_EQ(segments.size(), 4);
    const QStringList values = {"left", "center", "right", "justify"};
    for (int i = 0; i < 4; ++i) {
        QTest::mouseClick(segments[i], Qt::LeftButton);
        EXPECT_EQ(model->align(), values[i]);
    }
    // The loop ended on "justify", so this is a real change, and the buttons must follow it
    // without a click.
    model->setAlign("center");
    EXPECT_TRUE(segments[1]->isChecked());
    QTest::mouseClick(find<QAbstractButton>("bold"), Qt::LeftButton);
    EXPECT_TRUE(model->bold());

    // The stamp menu stores the name without spaces and follows the model.
    ActionTable::shared().perform("switchMode:", rawValue(Mode::comment), w);
    auto* stamp = find<QComboBox>("stamp");
    // The test goes on to use fixed positions in the menu, so a different number of stamps stops
    // it here.
    ASSERT_EQ(stamp->count(), 14);
    EXPECT_EQ(stamp->itemText(7), "Not For Public Release");
    EXPECT_EQ(stamp->itemText(11), "As Is");
    stamp->setCurrentIndex(11);
    // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so the test
    // emits it itself to act out a choice.
    emit stamp->activated(11);
    EXPECT_EQ(model->stamp(), "AsIs");
    // The other direction: a name without spaces set in the model selects the item that shows it
    // with spaces.
    model->setStamp("TopSecret");
    EXPECT_EQ(stamp->currentText(), "Top Secret");
}

TEST(InspectorPanelValues, FontMenuListsAMissingFamilyFirst) {
    // A made-up list of installed fonts keeps the result independent of the machine.
    const QStringList installed = {"DejaVu Sans", "Liberation Serif"};
    EXPECT_EQ(fontMenuItems("Arial", installed), (QStringList{"Arial", "DejaVu Sans", "Liberation Serif"}));
    // The comparison respects case: "dejavu sans" does not match "DejaVu Sans", so it is put in
    // front as a missing family.
    EXPECT_EQ(fontMenuItems("dejavu sans", installed), (QStringList{"dejavu sans", "DejaVu Sans", "Liberation Serif"}));
    // A family that is installed adds nothing, so the menu has no double entry.
    EXPECT_EQ(fontMenuItems("DejaVu Sans", installed), installed);
    // The installed families are in code-point order: capitals before small letters.
    const QStringList fams = families();
    // Compared by whole code points, since comparing QStrings directly goes by UTF-16 units and
    // orders rare characters differently. The strict "less than" also rules out a family listed
    // twice.
    for (qsizetype i = 1; i < fams.size(); ++i) EXPECT_LT(fams[i - 1].toUcs4(), fams[i].toUcs4());
}

TEST(InspectorPanelValues, HeadersDatesAndStampTitles) {
    // Wraps plain records as a selection of objects on page 0, which is all the header needs.
    auto objects = [](std::vector<Json> items) { return Selection::objects(0, std::move(items)); };
    EXPECT_EQ(selectionHeader(objects({{{"kind", "image"}}})), "Picture");
    EXPECT_EQ(selectionHeader(objects({{{"kind", "form"}}})), "Group");
    EXPECT_EQ(selectionHeader(objects({{{"kind", "path"}}})), "Shape");
    // A record without a kind, and a selection without records, both fall back to "Shape".
    EXPECT_EQ(selectionHeader(objects({Json::object()})), "Shape");
    EXPECT_EQ(selectionHeader(objects({})), "Shape");
    EXPECT_EQ(selectionHeader(Selection::annot(0, {{"type", "Highlight"}})), "Highlight");
    EXPECT_EQ(selectionHeader(Selection::annot(0, {{"type", "FreeText"}})), "Text Box");
    EXPECT_EQ(selectionHeader(Selection::annot(0, {{"type", "Screen"}})), "Video");
    // An annotation without a type gets an empty header and no guessed name.
    EXPECT_EQ(selectionHeader(Selection::annot(0, Json::object())), "");
    EXPECT_EQ(selectionHeader(Selection::field(0, {{"type", "combo"}})), "Field · Combo");
    // Only the first letter of a field type is kept as a capital, so "CHECKBOX" becomes
    // "Checkbox".
    EXPECT_EQ(selectionHeader(Selection::field(0, {{"type", "CHECKBOX"}})), "Field · Checkbox");
    EXPECT_EQ(selectionHeader(Selection::link(0, Json::object())), "Link");
    EXPECT_EQ(selectionHeader(Selection::paragraph(0, Json::object())), "Text");

    // The parts are cut out by position after the "D:": 2024, 03, 15, 09 and 30. Seconds and time
    // zone are dropped, so the time is shown as written and not converted.
    EXPECT_EQ(commentDate("D:20240315093012+01'00'"), "15/03/2024 09:30");
    EXPECT_EQ(commentDate(""), "");
    // Too short to hold a day and a time, so the result is empty and not a partial date.
    EXPECT_EQ(commentDate("D:2024"), "");
    // Characters are not checked to be digits. Twelve of them are enough: abcd is the year, ef the
    // month, gh the day, ij the hour and kl the minute.
    EXPECT_EQ(commentDate("abcdefghijkl"), "gh/ef/abcd ij:kl");

    // A space goes before each capital letter after the first, so the name without spaces yields
    // the menu title.
    EXPECT_EQ(stampTitle("NotForPublicRelease"), "Not For Public Release");
    EXPECT_EQ(stampTitle("AsIs"), "As Is");
    EXPECT_EQ(stampTitle("Draft"), "Draft");
    EXPECT_EQ(stampNames().size(), 14);
}

// Loads one record of each kind into the model and checks which rows appear and which key each
// button sends. The document is real, so most records come from the engine, but the buttons are
// caught by a recorder and change nothing.
TEST_F(InspectorPanelTest, EachSelectionShowsItsRecordAndSendsItsKeys) {
    std::string file = path("items.pdf");
    fixtures::PdfBuilder b;
    // The page holds a blue rectangle from (300, 100) to (400, 150) and one line of text, which
    // the hand-written path and paragraph records below describe.
    b.addPage({.cropBox = std::nullopt,
               .content = "q 0 0 1 rg 300 100 100 50 re f Q " + fixtures::textContent({"Hello inspector"})});
    b.save(file);
    MainWindowController* w = open(file);
    // An opacity of 0.05 lies below the slider's lower end of 0.1, which later shows that loading
    // and editing do not round it up.
    ASSERT_TRUE(editAndWait(wire::cmd::annotsAdd, {{"page", 0},
                                                   {"kind", "rect"},
                                                   {"rect", {100, 400, 200, 450}},
                                                   {"color", "#112233"},
                                                   {"fill", "#445566"},
                                                   {"width", 2},
                                                   {"opacity", 0.05},
                                                   {"author", "Ann"}}));
    // The empty author is there to test that the author line is left out.
    ASSERT_TRUE(editAndWait(
        wire::cmd::annotsAdd,
        {{"page", 0}, {"kind", "stamp"}, {"rect", {100, 500, 250, 550}}, {"stamp", "Draft"}, {"author", ""}}));
    ASSERT_TRUE(editAndWait(wire::cmd::linksAdd,
                            {{"page", 0}, {"rect", {100, 600, 200, 620}}, {"uri", "https://example.org/"}}));
    ASSERT_TRUE(editAndWait(wire::cmd::formsAdd, {{"page", 0}, {"type", "text"}, {"rect", {300, 600, 400, 620}}}));
    ASSERT_TRUE(editAndWait(wire::cmd::formsAdd, {{"page", 0}, {"type", "combo"}, {"rect", {300, 650, 400, 670}}}));
    // The mode stays on Edit for the rest of the test: the panel is chosen by the selected item,
    // so comments, links and fields are shown here as well.
    ActionTable::shared().perform("switchMode:", rawValue(Mode::edit), w);

    const Json annots = queryAndWait(wire::cmd::annotsList, {{"page", 0}}).value("annots", Json::array());
    const Json links = queryAndWait(wire::cmd::linksList, {{"page", 0}}).value("links", Json::array());
    const Json fields = queryAndWait(wire::cmd::formsList, {{"page", 0}}).value("fields", Json::array());
    // A paragraph and a filled path as the page's layer queries describe them.
    const Json paragraph = {{"text", "Hello inspector"}, {"bbox", {72, 716, 170, 730}},
                            {"font", "Helvetica"},       {"size", 12},
                            {"color", "#000000"},        {"align", "left"}};
    const Json path = {
        {"id", "3"}, {"kind", "path"}, {"bbox", {300, 100, 400, 150}}, {"fill", "#0000FF"}, {"textonly", false}};
    // The sizes are checked first because the records are reached by index below.
    ASSERT_EQ(annots.size(), 2u);
    ASSERT_EQ(links.size(), 1u);
    ASSERT_EQ(fields.size(), 2u);

    QStringList sent;
    // Takes the place of the window's own handler. From here on a button only adds its key to the
    // list, so the records loaded below stay valid.
    model->apply = [&](const QString& key) { sent << key; };
    // Clicks the button named after the key and returns what was sent by that click alone. A
    // missing button is reported and gives an empty list, so the test goes on.
    auto press = [&](const char* key) {
        sent.clear();
        QPushButton* button = find<QPushButton>(key);
        EXPECT_TRUE(button) << key;
        if (button) QTest::mouseClick(button, Qt::LeftButton);
        return sent;
    };

    // A rectangle comment: author line, its text, both colours and its opacity, kept as loaded.
    const Json square = annots[0]["type"] == "Square" ? annots[0] : annots[1];
    model->load(Selection::annot(0, square));
    EXPECT_EQ(view->headerLabel()->text(), "Rectangle");
    EXPECT_TRUE(find<QLabel>("authorLine")->text().startsWith("Ann  ·  "));
    EXPECT_TRUE(find<QWidget>("fillRow"));
    EXPECT_DOUBLE_EQ(model->opacity(), 0.05);
    // The slider can go no lower than 0.1 and rests at its minimum, while the model keeps 0.05.
    EXPECT_EQ(find<QSlider>("opacity")->value(), find<QSlider>("opacity")->minimum());
    EXPECT_EQ(Inspector::hex(model->selStroke()), "#112233");
    EXPECT_EQ(Inspector::hex(model->selFill()), "#445566");
    QTest::keyClicks(find<QPlainTextEdit>("contents"), "Checked");
    EXPECT_EQ(model->annotContents(), "Checked");
    // Checked again after typing, since a refresh of the panel could have written the slider's 0.1
    // back.
    EXPECT_DOUBLE_EQ(model->opacity(), 0.05);
    EXPECT_EQ(press("annot.apply"), QStringList{"annot.apply"});
    EXPECT_EQ(press("annot.reply"), QStringList{"annot.reply"});
    EXPECT_EQ(press("delete"), QStringList{"delete"});

    // A stamp without an author: no author line, no fill row.
    const Json stamp = annots[0]["type"] == "Stamp" ? annots[0] : annots[1];
    model->load(Selection::annot(0, stamp));
    EXPECT_EQ(view->headerLabel()->text(), "Stamp");
    EXPECT_FALSE(find<QLabel>("authorLine"));
    EXPECT_FALSE(find<QWidget>("fillRow"));
    EXPECT_TRUE(find<QWidget>("colourRow"));

    // A link to a web page shows the address; switching the target kind changes the row at once.
    model->load(Selection::link(0, links[0]));
    EXPECT_EQ(view->headerLabel()->text(), "Link");
    // The target kinds are numbered as the calls below use them: 0 for a web page, 1 for a page
    // and 2 for a file.
    EXPECT_EQ(find<QComboBox>("linkKind")->currentText(), "Web page");
    EXPECT_EQ(find<QLineEdit>("linkURL")->text(), "https://example.org/");
    model->setLinkKind(1);
    EXPECT_FALSE(find<QLineEdit>("linkURL"));
    ASSERT_TRUE(find<QSpinBox>("linkPage"));
    // The document has one page, so the page number cannot go beyond 1.
    EXPECT_EQ(find<QSpinBox>("linkPage")->maximum(), 1);
    model->setLinkKind(2);
    EXPECT_EQ(find<QLabel>("fileName")->text(), "No file");
    EXPECT_EQ(press("link.apply"), QStringList{"link.apply"});

    // Fields: "Several lines" for text, choices for a combo.
    for (const Json& f : fields) {
        const bool combo = f.value("type", "") == "combo";
        SCOPED_TRACE(f.dump());
        // The same panel serves both fields; the rows for several lines and for choices take turns
        // according to the type.
        model->load(Selection::field(0, f));
        EXPECT_EQ(view->headerLabel()->text(), combo ? "Field · Combo" : "Field · Text");
        EXPECT_EQ(find<QLineEdit>("fieldName")->text(), QString::fromStdString(f.value("name", "")));
        EXPECT_EQ(find<QCheckBox>("fieldMultiline") != nullptr, !combo);
        EXPECT_EQ(find<QPlainTextEdit>("fieldOptions") != nullptr, combo);
        // Return in the name field presses Apply.
        QLineEdit* name = find<QLineEdit>("fieldName");
        name->setFocus();
        QTest::keyClicks(name, "X");
        EXPECT_EQ(model->fieldName(), QString::fromStdString(f.value("name", "")) + "X");
        sent.clear();
        QTest::keyClick(name, Qt::Key_Return);
        // The key is the same one the Apply button sends, so both ways end in the same handler.
        EXPECT_EQ(sent, QStringList{"field.apply"});
        EXPECT_EQ(press("delete"), QStringList{"delete"});
    }

    // A paragraph: its text, the text style section, Edit Text and Apply Style.
    model->load(Selection::paragraph(0, paragraph));
    EXPECT_EQ(view->headerLabel()->text(), "Text");
    EXPECT_EQ(find<QLabel>("preview")->text(), "Hello inspector");
    // Loading a paragraph puts its size into the model's font size, the same value that serves as
    // the default for new text.
    EXPECT_EQ(model->fontSize(), 12);
    EXPECT_TRUE(find<QWidget>("textStyle"));
    EXPECT_EQ(press("text.edit"), QStringList{"text.edit"});
    EXPECT_EQ(press("text.apply"), QStringList{"text.apply"});
    EXPECT_EQ(press("delete"), QStringList{"delete"});

    // A filled path: the fill well and Apply Colour, Front and Back, no Crop.
    model->load(Selection::objects(0, {path}));
    EXPECT_EQ(view->headerLabel()->text(), "Shape");
    EXPECT_TRUE(find<QWidget>("fillRow"));
    EXPECT_EQ(Inspector::hex(model->selFill()), "#0000FF");
    EXPECT_FALSE(find<QWidget>("outlineRow"));
    EXPECT_FALSE(find<QPushButton>("objects.crop"));
    EXPECT_EQ(press("objects.recolor"), QStringList{"objects.recolor"});
    EXPECT_EQ(press("objects.front"), QStringList{"objects.front"});
    EXPECT_EQ(press("objects.back"), QStringList{"objects.back"});
    EXPECT_EQ(press("delete"), QStringList{"delete"});

    // Clearing the selection brings the mode's defaults back.
    model->load(std::nullopt);
    EXPECT_FALSE(view->headerLabel()->isVisibleTo(view));
    EXPECT_TRUE(view->defaults(Mode::edit)->isVisibleTo(view));
    // Without an action sink the buttons do nothing.
    model->load(Selection::link(0, links[0]));
    model->apply = nullptr;
    QTest::mouseClick(find<QPushButton>("link.apply"), Qt::LeftButton);
}

// A control that limits a value reports the limited value as a change. The test proves that such a
// report, caused by the model and not by the user, does not alter the model.
TEST_F(InspectorPanelTest, ValuesOutsideAControlsRangeAreShownClampedAndNeverWrittenBack) {
    MainWindowController* w = openText();
    ActionTable::shared().perform("switchMode:", rawValue(Mode::edit), w);
    // The three values lie outside their controls: 20 against a slider end of 12, 0.05 against
    // 0.1, and 300 against the stepper's 200.
    model->setLineWidth(20);
    model->setOpacity(0.05);
    model->setFontSize(300);
    auto* width = find<QSlider>("lineWidth");
    auto* opacity = find<QSlider>("opacity");
    EXPECT_EQ(width->value(), width->maximum());
    EXPECT_EQ(opacity->value(), opacity->minimum());
    EXPECT_EQ(find<QLineEdit>("size")->text(), "300");
    // Switching to Comment shows a second set of controls for the same values, and so gives a
    // second chance for a limited value to be written back.
    ActionTable::shared().perform("switchMode:", rawValue(Mode::comment), w);
    EXPECT_EQ(model->lineWidth(), 20);
    EXPECT_DOUBLE_EQ(model->opacity(), 0.05);
    EXPECT_EQ(model->fontSize(), 300);

    // A link to page 50 of a one-page document: the stepper shows 1, the model keeps 50.
    model->load(Selection::link(0, {{"rect", {0, 0, 10, 10}}, {"dest_page", 49}}));
    // Pages are counted from 0 in the record and from 1 in the inspector, so 49 becomes 50.
    EXPECT_EQ(model->linkPage(), 50);
    EXPECT_EQ(find<QSpinBox>("linkPage")->value(), 1);
    // Asked a second time, now that the page control has been seen to stand at 1.
    EXPECT_EQ(model->linkPage(), 50);
    // The user moving a control writes it.
    model->load(std::nullopt);
    // The slider counts in hundredths, so 50 is an opacity of 0.5.
    find<QSlider>("opacity")->setValue(50);
    EXPECT_DOUBLE_EQ(model->opacity(), 0.5);
}

// Loads small made-up records that vary in a few properties, to pin down which property brings up
// which row.
TEST_F(InspectorPanelTest, ObjectAndCommentRowsFollowTheRecord) {
    openText();
    // The flags say which rows must be visible. The Apply Colour button has no flag of its own, as
    // it is expected exactly where the picture buttons are not.
    struct Row {
        Json record;
        bool pixels;
        QString pixelText;
        bool fillRow, outlineRow, crop, groupCaption, pictureButtons;
        QString fillLabel;
    };
    // The pixel size needs two usable numbers: three entries or a value like 1e300 give no label
    // and no error. A group gets a "Colour" row though its record has no fill, while a path with
    // just a stroke gets the outline row alone.
    const std::vector<Row> rows = {
        {{{"kind", "image"}, {"px", {640, 480}}}, true, "640 × 480 pixels", false, false, true, false, true, ""},
        {{{"kind", "image"}, {"px", {640, 480, 3}}}, false, "", false, false, true, false, true, ""},
        {{{"kind", "image"}, {"px", {1e300, 480}}}, false, "", false, false, true, false, true, ""},
        {{{"kind", "form"}}, false, "", true, false, true, true, false, "Colour"},
        {{{"kind", "path"}, {"stroke", "#FF0000"}}, false, "", false, true, false, false, false, ""},
        {{{"kind", "text"}, {"fill", "#000000"}}, false, "", true, false, false, false, false, "Fill"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.record.dump());
        model->load(Selection::objects(0, {r.record}));
        auto* pixels = find<QLabel>("pixels");
        EXPECT_EQ(pixels != nullptr, r.pixels);
        if (pixels) {
            EXPECT_EQ(pixels->text(), r.pixelText);
        }
        QWidget* fill = find<QWidget>("fillRow");
        EXPECT_EQ(fill != nullptr, r.fillRow);
        if (fill) {
            // Searched inside the fill row, so a label of the same name elsewhere cannot be picked
            // up.
            EXPECT_EQ(fill->findChild<QLabel*>("label")->text(), r.fillLabel);
        }
        EXPECT_EQ(find<QWidget>("outlineRow") != nullptr, r.outlineRow);
        EXPECT_EQ(find<QPushButton>("objects.crop") != nullptr, r.crop);
        EXPECT_EQ(find<QLabel>("groupCaption") != nullptr, r.groupCaption);
        EXPECT_EQ(find<QWidget>("pictureButtons") != nullptr, r.pictureButtons);
        EXPECT_EQ(find<QPushButton>("objects.recolor") != nullptr, !r.pictureButtons);
    }

    // A video comment shows its text in place of the comment box and keeps the rest.
    model->load(Selection::annot(0, {{"type", "Screen"}, {"video", "clip.mp4"}, {"author", "Ann"}, {"modified", ""}}));
    EXPECT_EQ(find<QLabel>("video")->text(), "clip.mp4");
    EXPECT_FALSE(find<QPlainTextEdit>("contents"));
    // With an empty date the separator after the name remains, so the line ends in a dot and two
    // spaces.
    EXPECT_EQ(find<QLabel>("authorLine")->text(), "Ann  ·  ");
    for (const char* key : {"annot.apply", "annot.reply", "delete"}) EXPECT_TRUE(find<QPushButton>(key)) << key;
    EXPECT_TRUE(find<QSlider>("opacity"));
    // A paragraph laid out right to left only for a true "rtl".
    model->load(Selection::paragraph(0, {{"text", "abc"}, {"rtl", true}}));
    // The value has to be a real boolean. The text "true" in the next record is ignored, and the
    // paragraph stays left to right.
    EXPECT_EQ(find<QLabel>("preview")->layoutDirection(), Qt::RightToLeft);
    model->load(Selection::paragraph(0, {{"text", "abc"}, {"rtl", "true"}}));
    EXPECT_EQ(find<QLabel>("preview")->layoutDirection(), Qt::LeftToRight);
}

namespace {

// A host for the inspector alone: a page count and a scripted file answer.
class ScriptedHost : public InspectorHost {
public:
    void setTool(Tool) override {}
    // No tool or action is available with this host, as the tests using it look at the selection
    // panel.
    bool canRun(const ToolEntry&) const override { return false; }
    void run(const ToolEntry&) override {}
    int pageCount() const override { return pages; }
    std::optional<QString> chooseLinkFile(QWidget*) override { return file; }
    // A test may change this while the view exists; the new count shows once a link is loaded.
    int pages = 1;
    // Empty stands for a file dialog that was cancelled.
    std::optional<QString> file;
};

}  // namespace

// Runs the inspector without a window or a document, so the file dialog can be answered by the
// test.
TEST(InspectorPanelHost, ChooseSetsTheLinkFileAndCancelKeepsIt) {
    Inspector model;
    ScriptedHost host;
    // The view holds pointers to the model and the host. They are declared before it and therefore
    // outlive it, as locals are destroyed in reverse order.
    InspectorView view(&model, &host);
    view.show();
    model.load(Selection::link(0, {{"rect", {0, 0, 10, 10}}, {"file", ""}}));
    auto* name = view.findChild<QLabel*>("fileName");
    ASSERT_TRUE(name);
    EXPECT_EQ(name->text(), "No file");
    host.file = "/tmp/some folder/report.pdf";
    QTest::mouseClick(view.findChild<QPushButton*>("choose"), Qt::LeftButton);
    EXPECT_EQ(model.linkFile(), "/tmp/some folder/report.pdf");
    // The model keeps the whole path while the label shows just the file name. The label found
    // earlier is still in use, so the panel was updated in place.
    EXPECT_EQ(name->text(), "report.pdf");
    // Without an answer the second click must leave the file chosen before.
    host.file.reset();
    QTest::mouseClick(view.findChild<QPushButton*>("choose"), Qt::LeftButton);
    EXPECT_EQ(model.linkFile(), "/tmp/some folder/report.pdf");

    // A page link in a ten-page document: the stepper ranges over the pages.
    host.pages = 10;
    model.load(Selection::link(0, {{"rect", {0, 0, 10, 10}}, {"dest_page", 3}}));
    auto* page = view.findChild<QSpinBox*>("linkPage");
    EXPECT_EQ(page->maximum(), 10);
    // Page 3 counted from 0 is shown as 4, and one step up writes 5 into the model.
    EXPECT_EQ(page->value(), 4);
    page->stepUp();
    EXPECT_EQ(model.linkPage(), 5);

    // Typing in a field keeps its cursor while other properties change.
    model.load(Selection::field(0, {{"type", "text"}, {"name", "Name1"}}));
    auto* field = view.findChild<QLineEdit*>("fieldName");
    // QLineEdit puts the cursor at the end when its text is set, so a position of 2 survives only
    // if the field is left alone while its text is unchanged.
    field->setCursorPosition(2);
    model.setFieldLabel("Other");
    model.setFieldName("Name1");
    EXPECT_EQ(field->cursorPosition(), 2);
    // A new selection replaces what was not applied.
    model.setFieldName("Unapplied");
    model.load(Selection::field(0, {{"type", "text"}, {"name", "Second"}}));
    // The text typed for the first field must not carry over to the second, although the same
    // input field is used for both.
    EXPECT_EQ(field->text(), "Second");
}

// Unlike the test with the recorder, this one leaves the window's handler in place, so each Apply
// goes through to the engine and the result is read back from the document.
TEST_F(InspectorPanelTest, AppliedPanelsChangeTheDocumentThroughTheWindow) {
    std::string file = path("apply.pdf");
    fixtures::writeTextPdf(file, 1);
    MainWindowController* w = open(file);
    ASSERT_TRUE(editAndWait(wire::cmd::annotsAdd, {{"page", 0},
                                                   {"kind", "rect"},
                                                   {"rect", {100, 400, 200, 450}},
                                                   {"color", "#112233"},
                                                   {"opacity", 0.05},
                                                   {"author", "Ann"}}));
    ASSERT_TRUE(editAndWait(
        wire::cmd::annotsAdd,
        {{"page", 0}, {"kind", "stamp"}, {"rect", {100, 500, 250, 550}}, {"stamp", "Draft"}, {"author", "Ann"}}));
    ASSERT_TRUE(editAndWait(wire::cmd::formsAdd, {{"page", 0}, {"type", "text"}, {"rect", {300, 600, 400, 620}}}));
    ASSERT_TRUE(editAndWait(wire::cmd::formsAdd, {{"page", 0}, {"type", "combo"}, {"rect", {300, 650, 400, 670}}}));
    ActionTable::shared().perform("switchMode:", rawValue(Mode::comment), w);
    // Asks the engine afresh on every call, so a record fetched after an edit shows the new state.
    // Without a match the result is a null record.
    auto annotOfType = [&](const char* type) {
        for (const Json& a : queryAndWait(wire::cmd::annotsList, {{"page", 0}}).value("annots", Json::array()))
            if (a.value("type", "") == type) return a;
        return Json();
    };
    // The counter is read before the click and must have risen by exactly one when the document is
    // idle again, so a button that sends nothing ends in a time-out.
    auto applyAndWait = [&](const char* key) {
        const int versions = doc->counter();
        QTest::mouseClick(find<QPushButton>(key), Qt::LeftButton);
        return edtest::waitUntil([&] { return doc->counter() == versions + 1 && !doc->busy(); }, 30000);
    };

    // A comment applied without touching its opacity keeps 0.05 (the slider stops at 0.1).
    model->load(Selection::annot(0, annotOfType("Square")));
    QTest::keyClicks(find<QPlainTextEdit>("contents"), "Seen");
    ASSERT_TRUE(applyAndWait("annot.apply"));
    const Json square = annotOfType("Square");
    EXPECT_EQ(square.value("contents", ""), "Seen");
    // The number has been written to the PDF and read back, so a small tolerance is allowed; it is
    // still far too narrow for 0.1 to pass.
    EXPECT_NEAR(num(member(square, "opacity")), 0.05, 1e-3);
    EXPECT_EQ(square.value("color", ""), "#112233");

    // A stamp's colour is not the user's to change: its update carries none.
    const Json stampBefore = annotOfType("Stamp");
    model->load(Selection::annot(0, stampBefore));
    // Picks a colour that must not take effect. The typed text goes out in the same update, so its
    // arrival proves that the update was really sent.
    find<ColorWell>("well")->pick(QColor("#00FF00"));
    QTest::keyClicks(find<QPlainTextEdit>("contents"), "Stamped");
    ASSERT_TRUE(applyAndWait("annot.apply"));
    const Json stamp = annotOfType("Stamp");
    EXPECT_EQ(stamp.value("contents", ""), "Stamped");
    // Compared with the earlier record and not with a fixed colour. If neither record has a
    // colour, both sides are null and equal.
    EXPECT_EQ(stamp.value("color", Json()), stampBefore.value("color", Json()));

    // Fields: a renamed text field, and a combo's choices one a line, trimmed, blank lines dropped.
    ActionTable::shared().perform("switchMode:", rawValue(Mode::forms), w);
    auto fieldOfType = [&](const char* type) {
        for (const Json& f : queryAndWait(wire::cmd::formsList, {{"page", 0}}).value("fields", Json::array()))
            if (f.value("type", "") == type) return f;
        return Json();
    };
    model->load(Selection::field(0, fieldOfType("text")));
    QLineEdit* name = find<QLineEdit>("fieldName");
    name->setFocus();
    name->selectAll();
    QTest::keyClicks(name, "Surname");
    // Return is used here in place of the Apply button, so the counter is read by hand and not
    // through applyAndWait.
    const int versions = doc->counter();
    QTest::keyClick(name, Qt::Key_Return);
    ASSERT_TRUE(edtest::waitUntil([&] { return doc->counter() == versions + 1 && !doc->busy(); }, 30000));
    EXPECT_EQ(fieldOfType("text").value("name", ""), "Surname");

    model->load(Selection::field(0, fieldOfType("combo")));
    QPlainTextEdit* choices = find<QPlainTextEdit>("fieldOptions");
    // The field ends up with the lines " Red ", an empty one and "  Green", from which the engine
    // must receive exactly "Red" and "Green".
    QTest::keyClicks(choices, " Red ");
    QTest::keyClick(choices, Qt::Key_Return);
    QTest::keyClick(choices, Qt::Key_Return);
    QTest::keyClicks(choices, "  Green");
    ASSERT_TRUE(applyAndWait("field.apply"));
    EXPECT_EQ(fieldOfType("combo").value("options", Json()), Json::array({"Red", "Green"}));
    // None of the edits above may have been refused with an alert.
    EXPECT_TRUE(alerts.shown.empty());
}
