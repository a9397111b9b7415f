// Making every kind of item the way a user does, through a real window with the real engine: the
// palette's own tile arms the tool (a second click on it goes back to select), the style comes
// from the mode's style section in the inspector, and real mouse presses, drags and releases over
// the page (and keys typed into the in-place editor) make the item. Each case checks the request
// line the window wrote to the engine and reads the new version back with readers of its own:
// qpdf for comments, links and fields, pdftotext for text, the engine's object list for drawn
// shapes and pictures.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSettings>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QUndoStack>
#include <QtTest/QTest>
#include <cmath>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAcroFormDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "fixtures/page_fixtures.h"
#include "fixtures/pdf_builder.h"
#include "fixtures/pdf_words.h"
#include "fixtures/video_fixtures.h"
#include "inspector/controls.h"
#include "inspector/inspector_view.h"
#include "inspector/tools_panel.h"
#include "model/inspector.h"
#include "overlay/inline_editor.h"
#include "overlay/overlay.h"
#include "overlay/text_editing.h"
#include "overlay_edit_window.h"
#include "window/action_table.h"

using namespace orvik;

namespace {

// Field flags as qpdf reports them.
constexpr int kRadio = 1 << 15;
constexpr int kPushButton = 1 << 16;
constexpr int kCombo = 1 << 17;

// The three lines of text the markup cases select, and where they stand (baselines, Helvetica 12).
const std::vector<std::string> kLines = {"First line to mark", "Second line to mark", "Third line to mark"};
constexpr double kTextX = 72, kTextTop = 720, kLineStep = 16;

// What qpdf reads of one annotation of the first page.
struct AnnotFacts {
    std::string subtype, name, contents, uri, fieldType, fieldName;
    std::string parent;  // the object a widget hangs from, "" for none
    int flags = 0;
    bool fieldActions = false;
    bool embeddedFile = false;
};

std::vector<AnnotFacts> annotsOfFirstPage(const QString& file) {
    QPDF pdf;
    pdf.processFile(file.toLocal8Bit().constData());
    QPDFAcroFormDocumentHelper forms(pdf);
    std::vector<AnnotFacts> out;
    QPDFPageObjectHelper page = QPDFPageDocumentHelper(pdf).getAllPages().at(0);
    for (QPDFAnnotationObjectHelper& a : page.getAnnotations()) {
        AnnotFacts f;
        QPDFObjectHandle o = a.getObjectHandle();
        f.subtype = a.getSubtype();
        if (o.getKey("/Name").isName()) f.name = o.getKey("/Name").getName();
        if (o.getKey("/Contents").isString()) f.contents = o.getKey("/Contents").getUTF8Value();
        QPDFObjectHandle action = o.getKey("/A");
        if (action.isDictionary() && action.getKey("/URI").isString()) f.uri = action.getKey("/URI").getUTF8Value();
        QPDFObjectHandle fs = o.getKey("/FS");
        f.embeddedFile = fs.isDictionary() && fs.getKey("/EF").isDictionary();
        if (f.subtype == "/Widget") {
            if (o.getKey("/Parent").isDictionary()) f.parent = o.getKey("/Parent").unparse();
            QPDFFormFieldObjectHelper field = forms.getFieldForAnnotation(a);
            f.fieldType = field.getFieldType();
            f.fieldName = field.getFullyQualifiedName();
            f.flags = field.getFlags();
            f.fieldActions = field.getObjectHandle().getKey("/AA").isDictionary() || o.getKey("/AA").isDictionary();
        }
        out.push_back(f);
    }
    return out;
}

std::vector<AnnotFacts> ofSubtype(const std::vector<AnnotFacts>& all, const std::string& subtype) {
    std::vector<AnnotFacts> out;
    for (const AnnotFacts& f : all)
        if (f.subtype == subtype) out.push_back(f);
    return out;
}

// got equals want, numbers within tolerance, objects with exactly the same keys.
::testing::AssertionResult jsonNear(const Json& got, const Json& want, double tolerance = 0.01,
                                    const std::string& at = "") {
    if (want.is_number()) {
        if (!got.is_number() || std::abs(got.get<double>() - want.get<double>()) > tolerance)
            return ::testing::AssertionFailure() << at << ": " << got.dump() << " is not " << want.dump();
        return ::testing::AssertionSuccess();
    }
    if (want.is_object()) {
        if (!got.is_object()) return ::testing::AssertionFailure() << at << ": " << got.dump() << " is no object";
        for (auto it = want.begin(); it != want.end(); ++it) {
            if (!got.contains(it.key())) return ::testing::AssertionFailure() << at << ": no \"" << it.key() << "\"";
            auto r = jsonNear(got[it.key()], it.value(), tolerance, at + "/" + it.key());
            if (!r) return r;
        }
        for (auto it = got.begin(); it != got.end(); ++it)
            if (!want.contains(it.key()))
                return ::testing::AssertionFailure() << at << ": unexpected \"" << it.key() << "\"";
        return ::testing::AssertionSuccess();
    }
    if (want.is_array()) {
        if (!got.is_array() || got.size() != want.size())
            return ::testing::AssertionFailure() << at << ": " << got.dump() << " is not " << want.dump();
        for (size_t i = 0; i < want.size(); ++i) {
            auto r = jsonNear(got[i], want[i], tolerance, at + "/" + std::to_string(i));
            if (!r) return r;
        }
        return ::testing::AssertionSuccess();
    }
    if (got != want) return ::testing::AssertionFailure() << at << ": " << got.dump() << " is not " << want.dump();
    return ::testing::AssertionSuccess();
}

class PaletteToolsTest : public edtest::TappedWindowTest {
protected:
    void SetUp() override {
        TappedWindowTest::SetUp();
        fixtures::PdfBuilder b;
        fixtures::PageSpec page;
        page.content = fixtures::textContent(kLines, float(kTextX), float(kTextTop));
        b.addPage(page);
        b.save(path("page.pdf"));
    }

    void start() {
        openTapped(path("page.pdf"));
        window->resize(1200, 900);
        window->show();
        QApplication::setActiveWindow(window);
        ov = dynamic_cast<Overlay*>(window->overlay());
        ASSERT_NE(ov, nullptr);
        view = window->inspectorView();
        ASSERT_NE(view, nullptr);
        window->pdfView()->setScaleFactor(1.0);
        window->pdfView()->goToPage(0);
        ASSERT_TRUE(edtest::waitUntil([&] { return window->pdfView()->isVisible(); }));
    }

    Inspector& in() { return *window->inspector(); }

    // The arguments of each request of a command written so far, without the file arguments the
    // document adds to every request.
    std::vector<Json> sent(const char* command) const {
        std::vector<Json> out = TappedWindowTest::sent(command);
        for (Json& args : out)
            for (const char* key : {"src", "dst", "password"}) args.erase(key);
        return out;
    }

    // The mode, as its toolbar control chooses it.
    void showMode(Mode m) {
        ASSERT_TRUE(ActionTable::shared().perform("switchMode:", rawValue(m), window));
        ASSERT_EQ(in().mode(), m);
    }

    // Arms a tool with a click on its tile: the tile is drawn chosen; a second click goes back to
    // select (the select tile chosen), a third arms the tool again.
    void arm(const char* title, Tool tool) {
        ToolTile* tile = view->tools()->tile(QString::fromUtf8(title), true);
        ASSERT_NE(tile, nullptr) << title;
        ASSERT_TRUE(tile->isVisible()) << title;
        QTest::mouseClick(tile, Qt::LeftButton);
        ASSERT_EQ(in().tool(), tool) << title;
        EXPECT_TRUE(tile->isSelected());
        QTest::mouseClick(tile, Qt::LeftButton);
        EXPECT_EQ(in().tool(), Tool::select) << title;
        EXPECT_FALSE(tile->isSelected());
        for (ToolTile* t : view->tools()->tiles()) {
            if (t->entry().tool == Tool::select) {
                EXPECT_TRUE(t->isSelected());
            }
        }
        QTest::mouseClick(tile, Qt::LeftButton);
        ASSERT_EQ(in().tool(), tool) << title;
        EXPECT_TRUE(tile->isSelected());
    }

    // The view point of a page point (page 0).
    QPoint at(double x, double y) {
        const QPointF p = window->pdfView()->pageToView(0, QPointF(x, y));
        EXPECT_TRUE(window->pdfView()->viewport()->rect().contains(p.toPoint())) << x << "," << y;
        return p.toPoint();
    }
    // The page point a view point stands for (what the window reads from the press).
    PdfPoint pageOf(QPoint p) {
        const QPointF q = window->pdfView()->viewToPage(0, QPointF(p));
        return {q.x(), q.y()};
    }

    // The widget a press at a viewport point reaches (the layer over the page, the editor, or the
    // page view itself where that layer lets the mouse through), and the point in its coordinates.
    std::pair<QWidget*, QPoint> under(QPoint p) {
        QWidget* viewport = window->pdfView()->viewport();
        QWidget* w = viewport->childAt(p);
        if (!w) return {viewport, p};
        return {w, w->mapFrom(viewport, p)};
    }
    void click(QPoint p) {
        auto [w, q] = under(p);
        QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, q);
    }
    void drag(QPoint from, QPoint to) {
        auto [w, q] = under(from);
        QWidget* viewport = window->pdfView()->viewport();
        QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, q);
        for (int i = 1; i <= 8; ++i) {
            const QPointF step = QPointF(from) + QPointF(to - from) * (i / 8.0);
            QTest::mouseMove(w, w->mapFrom(viewport, step.toPoint()));
        }
        QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, w->mapFrom(viewport, to));
    }

    // A control of the shown mode's defaults.
    template <typename T>
    T* control(const char* name) {
        T* w = view->defaults(in().mode())->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // Picks a colour for a well the way a user does: its button opens the colour picker, which is
    // given the colour and confirmed.
    void pickColour(const char* well, const QColor& c) {
        auto* w = control<ColorWell>(well);
        ASSERT_NE(w, nullptr);
        bool answered = false;
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (auto* d = qobject_cast<QColorDialog*>(QApplication::activeModalWidget())) {
                d->setCurrentColor(c);
                d->accept();
                answered = true;
                poll.stop();
            }
        });
        poll.start();
        QTest::mouseClick(w, Qt::LeftButton);
        poll.stop();
        EXPECT_TRUE(answered) << well;
    }
    // The shape style through the shown mode's shape section: a line colour, a fill, the widest
    // line and a lower opacity.
    void styleShapes() {
        pickColour("strokeColor", QColor(30, 144, 255));
        auto* fill = control<QCheckBox>("useFill");
        ASSERT_NE(fill, nullptr);
        ASSERT_FALSE(fill->isChecked());
        QTest::mouseClick(fill, Qt::LeftButton);
        pickColour("fillColor", QColor(144, 238, 144));
        auto* width = control<QSlider>("lineWidth");
        auto* opacity = control<QSlider>("opacity");
        ASSERT_TRUE(width && opacity);
        width->setFocus();
        QTest::keyClick(width, Qt::Key_End);
        opacity->setFocus();
        for (int i = 0; i < 3; ++i) QTest::keyClick(opacity, Qt::Key_PageDown);
        EXPECT_EQ(Inspector::hex(in().strokeColor()), "#1E90FF");
        EXPECT_TRUE(in().useFill());
        EXPECT_EQ(Inspector::hex(in().fillColor()), "#90EE90");
        EXPECT_DOUBLE_EQ(in().lineWidth(), 12);
        EXPECT_LT(in().opacity(), 0.95);
        EXPECT_GT(in().opacity(), 0.1);
    }
    // The Comment mode's own rows: the author typed (not committed), the next stamp in the menu
    // and a highlight colour.
    void styleComments() {
        auto* author = control<QLineEdit>("author");
        ASSERT_NE(author, nullptr);
        author->setFocus();
        author->selectAll();
        QTest::keyClicks(author, QStringLiteral("Palette Author"));
        EXPECT_EQ(in().author(), "Palette Author");
        auto* stamp = control<QComboBox>("stamp");
        ASSERT_NE(stamp, nullptr);
        const QString before = in().stamp();
        stamp->setFocus();
        QTest::keyClick(stamp, Qt::Key_Down);
        EXPECT_NE(in().stamp(), before);
        EXPECT_EQ(in().stamp(), stamp->currentData().toString());
        pickColour("highlightColor", QColor(255, 215, 0));
        EXPECT_EQ(Inspector::hex(in().highlightColor()), "#FFD700");
    }

    // Waits until the document has made n versions in all and is idle.
    bool waitVersions(int n) {
        return edtest::waitUntil([&] { return doc->counter() >= n && !doc->busy(); }, 60000);
    }

    std::vector<AnnotFacts> annots() { return annotsOfFirstPage(doc->current()); }
    std::vector<Json> objects(const char* kind) {
        std::vector<Json> out;
        for (const Json& o : ask(wire::cmd::objectsList, {{"page", 0}}).value("objects", Json::array()))
            if (o.value("kind", "") == kind) out.push_back(o);
        return out;
    }

    TextEditing* editing() { return ov->findChild<TextEditing*>(); }
    EditorTextView* textView() {
        TextEditing* e = editing();
        return e && e->editor() ? e->editor()->textView() : nullptr;
    }

    Overlay* ov = nullptr;
    InspectorView* view = nullptr;
};

// A push button made with the form tool gets a caption sized to the button, in the window and in
// the saved file: one made by a click (the tool's standard size), a short one and a tall one
// drawn. As poppler reads the saved file, each caption lies inside its button and its glyphs take
// a fair part of the button's height; the window shows glyphs of about that height too.
TEST_F(PaletteToolsTest, ANewPushButtonsCaptionFitsTheButtonInTheWindowAndTheSavedFile) {
    start();
    showMode(Mode::forms);
    arm("Button", Tool::fButton);
    struct Case {
        QPointF from, to;  // page points; equal for a click
        QRectF button;     // page space: x, y of the lower left, width, height
    } cases[] = {
        {{100, 640}, {100, 640}, {100, 616, 90, 24}},
        {{250, 656}, {340, 640}, {250, 640, 90, 16}},
        {{100, 560}, {220, 520}, {100, 520, 120, 40}},
    };
    int versions = doc->counter();
    for (const Case& c : cases) {
        if (c.from == c.to)
            click(at(c.from.x(), c.from.y()));
        else
            drag(at(c.from.x(), c.from.y()), at(c.to.x(), c.to.y()));
        ASSERT_TRUE(waitVersions(++versions));
    }
    ASSERT_EQ(sent("forms.add").size(), std::size(cases));
    EXPECT_TRUE(alerts.shown.empty());

    // The window: rows of dark caption pixels inside each button, away from its bevelled edge.
    EditorPDFView* pdfView = window->pdfView();
    ASSERT_TRUE(edtest::waitUntil([&] { return pdfView->isPageRendered(0); }, 10000));
    const QImage shown = pdfView->viewport()->grab().toImage();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button.height());
        const QRect inner = pdfView->pageToView(0, c.button).toAlignedRect().adjusted(4, 4, -4, -4);
        int rows = 0;
        for (int y = inner.top(); y <= inner.bottom(); ++y) {
            bool dark = false;
            for (int x = inner.left(); x <= inner.right() && !dark; ++x) dark = qGray(shown.pixel(x, y)) < 100;
            rows += dark;
        }
        EXPECT_GE(rows, c.button.height() * 0.25);
    }

    // The saved file, read by poppler.
    ASSERT_TRUE(ActionTable::shared().perform("saveDocument:", 0, window));
    ASSERT_TRUE(edtest::waitUntil([&] { return !doc->saving() && !doc->busy(); }, 60000));
    std::vector<fixtures::Word> captions;
    for (const fixtures::Word& w : fixtures::pdfWords(path("page.pdf")))
        if (w.text == "Button") captions.push_back(w);
    ASSERT_EQ(captions.size(), std::size(cases));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button.height());
        const QRectF b = c.button;
        auto inside = std::find_if(captions.begin(), captions.end(), [&](const fixtures::Word& w) {
            return w.x0 >= b.left() && w.x1 <= b.right() && w.y0 >= b.top() - 0.5 && w.y1 <= b.bottom() + 0.5;
        });
        ASSERT_NE(inside, captions.end());
        EXPECT_GE(inside->y1 - inside->y0, b.height() * 0.33);
    }
}

// ---- Items made by a click and by a drag ----

struct Made {
    const char* name;
    Mode mode;
    const char* tile;
    Tool tool;
    const char* command;
    const char* label;
    const char* subtype;    // what qpdf finds in /Annots for each item; "" for page content
    const char* fieldType;  // fields: the field type qpdf reads
    int flagsSet, flagsClear;
    const char* object;  // page content: the engine's object kind of the item
};

// A new video's arguments without the poster frame, which is made only when the video can be
// decoded here; a poster sent must be a file in the document's work folder.
Json withoutPoster(Json args) {
    if (args.contains("poster")) {
        EXPECT_TRUE(QFile::exists(QString::fromStdString(args["poster"].get<std::string>())));
        args.erase("poster");
    }
    return args;
}

void PrintTo(const Made& m, std::ostream* os) {
    *os << m.name;
}

class PaletteMadeTest : public PaletteToolsTest, public ::testing::WithParamInterface<Made> {
protected:
    // The arguments the tool must send for a press at a and a release at b (both page points).
    Json expected(Tool t, PdfPoint a, PdfPoint b) {
        PdfRect r{std::min(a.x, b.x), std::min(a.y, b.y), std::abs(a.x - b.x), std::abs(a.y - b.y)};
        if (r.width < 4 && r.height < 4) {
            const QSizeF s = defaultSize(t);
            r = {a.x, a.y - s.height(), s.width(), s.height()};
        }
        const Json box = r.box();
        const Json points = Json::array({a.pair(), b.pair()});
        const std::string stroke = Inspector::hex(in().strokeColor()).toStdString();
        const Json fill = in().useFill() ? Json(Inspector::hex(in().fillColor()).toStdString()) : Json(nullptr);
        const std::string author = in().author().toStdString();
        switch (t) {
            case Tool::shapeRect:
            case Tool::shapeEllipse:
                return {{"page", 0},
                        {"shape", t == Tool::shapeRect ? "rect" : "ellipse"},
                        {"rect", box},
                        {"stroke", stroke},
                        {"fill", fill},
                        {"width", in().lineWidth()},
                        {"opacity", in().opacity()}};
            case Tool::shapeLine:
            case Tool::shapeArrow:
                return {{"page", 0},
                        {"shape", t == Tool::shapeLine ? "line" : "arrow"},
                        {"points", points},
                        {"stroke", stroke},
                        {"width", in().lineWidth()},
                        {"opacity", in().opacity()}};
            case Tool::addImage:
                return {{"page", 0}, {"rect", box}, {"file", path("picture.png")}};
            case Tool::addVideo:
                return {{"page", 0}, {"rect", box}, {"video", path("clip.avi")}};
            case Tool::cRect:
            case Tool::cEllipse:
                return {{"page", 0},
                        {"kind", t == Tool::cRect ? "rect" : "ellipse"},
                        {"rect", box},
                        {"color", stroke},
                        {"fill", fill},
                        {"width", in().lineWidth()},
                        {"opacity", in().opacity()},
                        {"author", author}};
            case Tool::cLine:
            case Tool::cArrow:
                return {{"page", 0},
                        {"kind", t == Tool::cLine ? "line" : "arrow"},
                        {"points", points},
                        {"color", stroke},
                        {"width", in().lineWidth()},
                        {"opacity", in().opacity()},
                        {"author", author}};
            case Tool::stamp:
                return {{"page", 0},
                        {"kind", "stamp"},
                        {"rect", box},
                        {"stamp", in().stamp().toStdString()},
                        {"author", author}};
            case Tool::note:
                return {{"page", 0},
                        {"kind", "note"},
                        {"point", a.pair()},
                        {"contents", "Palette note"},
                        {"color", Inspector::hex(in().highlightColor()).toStdString()},
                        {"author", author}};
            case Tool::attach:
                return {{"page", 0},
                        {"kind", "file"},
                        {"point", a.pair()},
                        {"file", path("notes.txt")},
                        {"author", author}};
            case Tool::link:
                return {{"uri", "https://example.org/palette"}, {"page", 0}, {"rect", box}};
            default:
                break;
        }
        if (const auto type = formType(t)) {
            Json args{{"page", 0}, {"type", type->toStdString()}, {"rect", box}};
            if (t == Tool::fRadio) args["group"] = "Choice";
            return args;
        }
        ADD_FAILURE() << "no expectation for " << name(t).toStdString();
        return Json();
    }

    // Answers for whatever the tool asks before it sends.
    void answer() {
        panels.notes.push_back(QStringLiteral("  Palette note \n"));
        panels.opens.push_back({QString::fromStdString(GetParam().tool == Tool::attach     ? path("notes.txt")
                                                       : GetParam().tool == Tool::addVideo ? path("clip.avi")
                                                                                           : path("picture.png"))});
        panels.links.push_back(Json{{"uri", "https://example.org/palette"}});
        alerts.askAnswers.push_back(QStringLiteral("Choice"));
    }
};

TEST_P(PaletteMadeTest, TheTileArmsTheToolAndAClickAndADragOnThePageMakeTheItem) {
    const Made m = GetParam();
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    ASSERT_TRUE(picture.save(QString::fromStdString(path("picture.png"))));
    fixtures::writeFile(path("notes.txt"), "attached notes\n");
    if (m.tool == Tool::addVideo)
        fixtures::writeColourVideo(path("clip.avi"), 64, 48, 10, std::vector<uint32_t>(10, 0x2040C0));
    start();
    showMode(m.mode);
    if (m.mode == Mode::edit || m.mode == Mode::comment) styleShapes();
    if (m.mode == Mode::comment) styleComments();
    arm(m.tile, m.tool);
    const bool twoPoint = isTwoPoint(m.tool) || m.tool == Tool::pen;
    const std::string command = m.command;
    const int versions = doc->counter();

    // A click: the tool's standard size hanging from the press; the lines need a drag.
    const QPoint c = at(150, 520);
    const Json clickArgs = twoPoint ? Json() : expected(m.tool, pageOf(c), pageOf(c));
    answer();
    click(c);
    if (twoPoint) {
        edtest::spin(100);
        EXPECT_TRUE(sent(m.command).empty()) << "a click draws no line";
        EXPECT_EQ(doc->counter(), versions);
    } else {
        ASSERT_TRUE(waitVersions(versions + 1));
        const std::vector<Json> requests = sent(m.command);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_TRUE(jsonNear(withoutPoster(requests[0]), clickArgs));
        EXPECT_EQ(doc->undoStack()->undoText(), m.label);
    }
    EXPECT_EQ(in().tool(), m.tool) << "the tool stays for the next item";

    // A drag from lower right to upper left, in free room below.
    const QPoint from = at(420, 300), to = at(300, 360);
    const PdfPoint a = pageOf(from), b = pageOf(to);
    const Json dragArgs = m.tool == Tool::pen ? Json() : expected(m.tool, a, b);
    answer();
    drag(from, to);
    const int made = twoPoint ? 1 : 2;
    ASSERT_TRUE(waitVersions(versions + made));
    std::vector<Json> requests = sent(m.command);
    ASSERT_EQ(requests.size(), size_t(made));
    if (m.tool == Tool::pen) {
        // The stroke follows the mouse from the press to the release.
        Json& strokes = requests.back()["strokes"];
        ASSERT_EQ(strokes.size(), 1u);
        ASSERT_GE(strokes[0].size(), 2u);
        EXPECT_TRUE(jsonNear(strokes[0].front(), a.pair()));
        EXPECT_TRUE(jsonNear(strokes[0].back(), b.pair()));
        strokes = Json::array();
        EXPECT_TRUE(jsonNear(requests.back(), Json{{"page", 0},
                                                   {"kind", "ink"},
                                                   {"strokes", Json::array()},
                                                   {"color", "#1E90FF"},
                                                   {"width", in().lineWidth()},
                                                   {"opacity", in().opacity()},
                                                   {"author", "Palette Author"}}));
    } else {
        EXPECT_TRUE(jsonNear(withoutPoster(requests.back()), dragArgs));
    }
    EXPECT_EQ(doc->undoStack()->undoText(), m.label);
    EXPECT_TRUE(alerts.shown.empty()) << alerts.shown.front().message.toStdString();

    // What the new version holds, read independently.
    if (m.subtype[0]) {
        const std::vector<AnnotFacts> items = ofSubtype(annots(), m.subtype);
        ASSERT_EQ(items.size(), size_t(made)) << m.subtype;
        for (const AnnotFacts& f : items) {
            if (m.fieldType[0]) {
                EXPECT_EQ(f.fieldType, m.fieldType);
                EXPECT_EQ(f.flags & m.flagsSet, m.flagsSet) << f.flags;
                EXPECT_EQ(f.flags & m.flagsClear, 0) << f.flags;
                EXPECT_EQ(f.fieldActions, m.tool == Tool::fDate) << "a date field formats what is typed";
                if (m.tool == Tool::fRadio) {
                    EXPECT_EQ(f.fieldName, "Choice");
                }
            }
            if (m.tool == Tool::stamp) {
                EXPECT_EQ(f.name, "/" + in().stamp().toStdString());
            }
            if (m.tool == Tool::note) {
                EXPECT_EQ(f.contents, "Palette note");
            }
            if (m.tool == Tool::link) {
                EXPECT_EQ(f.uri, "https://example.org/palette");
            }
            if (m.tool == Tool::attach) {
                EXPECT_TRUE(f.embeddedFile);
            }
        }
        if (m.tool == Tool::fRadio) {
            // Both buttons are kids of the one group field.
            EXPECT_EQ(items[0].parent, items[1].parent);
            EXPECT_FALSE(items[0].parent.empty());
        }
    } else {
        const std::vector<Json> items = objects(m.object);
        const size_t perItem = m.tool == Tool::shapeArrow ? 2 : 1;  // an arrow is its line and its head
        ASSERT_EQ(items.size(), size_t(made) * perItem) << m.object;
        if (m.tool != Tool::addImage) {
            // Drawn in the line colour (an arrow's head is filled with it).
            for (const Json& o : items) EXPECT_EQ(o.value("stroke", o.value("fill", "")), "#1E90FF") << o.dump();
        }
    }
}

const Made kMade[] = {
    {"EditRectangle", Mode::edit, "Rectangle", Tool::shapeRect, "draw.shape", "Add Shape", "", "", 0, 0, "path"},
    {"EditEllipse", Mode::edit, "Ellipse", Tool::shapeEllipse, "draw.shape", "Add Shape", "", "", 0, 0, "path"},
    {"EditLine", Mode::edit, "Line", Tool::shapeLine, "draw.shape", "Add Line", "", "", 0, 0, "path"},
    {"EditArrow", Mode::edit, "Arrow", Tool::shapeArrow, "draw.shape", "Add Line", "", "", 0, 0, "path"},
    {"EditPicture", Mode::edit, "Add Picture", Tool::addImage, "images.insert", "Add Picture", "", "", 0, 0, "image"},
    {"EditVideo", Mode::edit, "Add Video", Tool::addVideo, "media.add_video", "Add Video", "/Screen", "", 0, 0, ""},
    {"StickyNote", Mode::comment, "Sticky Note", Tool::note, "annots.add", "Add Note", "/Text", "", 0, 0, ""},
    {"CommentRectangle", Mode::comment, "Rectangle", Tool::cRect, "annots.add", "Add Shape", "/Square", "", 0, 0, ""},
    {"CommentEllipse", Mode::comment, "Ellipse", Tool::cEllipse, "annots.add", "Add Shape", "/Circle", "", 0, 0, ""},
    {"CommentLine", Mode::comment, "Line", Tool::cLine, "annots.add", "Add Line", "/Line", "", 0, 0, ""},
    {"CommentArrow", Mode::comment, "Arrow", Tool::cArrow, "annots.add", "Add Line", "/Line", "", 0, 0, ""},
    {"Draw", Mode::comment, "Draw", Tool::pen, "annots.add", "Draw", "/Ink", "", 0, 0, ""},
    {"Stamp", Mode::comment, "Stamp", Tool::stamp, "annots.add", "Add Stamp", "/Stamp", "", 0, 0, ""},
    {"AttachFile", Mode::comment, "Attach File", Tool::attach, "annots.add", "Attach File", "/FileAttachment", "", 0, 0,
     ""},
    {"TextField", Mode::forms, "Text Field", Tool::fText, "forms.add", "Add Field", "/Widget", "/Tx", 0, 0, ""},
    {"CheckBox", Mode::forms, "Check Box", Tool::fCheckbox, "forms.add", "Add Field", "/Widget", "/Btn", 0,
     kRadio | kPushButton, ""},
    {"Radio", Mode::forms, "Radio", Tool::fRadio, "forms.add", "Add Field", "/Widget", "/Btn", kRadio, kPushButton, ""},
    {"Dropdown", Mode::forms, "Dropdown", Tool::fCombo, "forms.add", "Add Field", "/Widget", "/Ch", kCombo, 0, ""},
    {"List", Mode::forms, "List", Tool::fList, "forms.add", "Add Field", "/Widget", "/Ch", 0, kCombo, ""},
    {"Date", Mode::forms, "Date", Tool::fDate, "forms.add", "Add Field", "/Widget", "/Tx", 0, 0, ""},
    {"Button", Mode::forms, "Button", Tool::fButton, "forms.add", "Add Field", "/Widget", "/Btn", kPushButton, kRadio,
     ""},
    {"Signature", Mode::forms, "Signature", Tool::fSignature, "forms.add", "Add Field", "/Widget", "/Sig", 0, 0, ""},
    {"Link", Mode::links, "Add Link", Tool::link, "links.add", "Add Link", "/Link", "", 0, 0, ""},
};

INSTANTIATE_TEST_SUITE_P(Palette, PaletteMadeTest, ::testing::ValuesIn(kMade),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Text typed in place ----

// Add Text: the editor opens where the user dragged; what is typed is sent on a click outside it,
// in the style chosen in the Edit mode's text section; Escape sends nothing.
TEST_F(PaletteToolsTest, AddTextSendsWhatWasTypedInTheTextSectionsStyle) {
    start();
    showMode(Mode::edit);
    auto* size = control<QLineEdit>("size");
    ASSERT_NE(size, nullptr);
    size->setFocus();
    size->selectAll();
    QTest::keyClicks(size, QStringLiteral("18"));
    QTest::keyClick(size, Qt::Key_Return);
    QTest::mouseClick(control<QToolButton>("bold"), Qt::LeftButton);
    QWidget* align = control<QWidget>("align");
    ASSERT_NE(align, nullptr);
    QToolButton* centre = nullptr;
    for (QToolButton* b : align->findChildren<QToolButton*>())
        if (b->toolTip() == "Centre") centre = b;
    ASSERT_NE(centre, nullptr);
    QTest::mouseClick(centre, Qt::LeftButton);
    pickColour("textColor", QColor(200, 30, 30));
    ASSERT_DOUBLE_EQ(in().fontSize(), 18);
    ASSERT_TRUE(in().bold());
    ASSERT_EQ(in().align(), "center");

    arm("Add Text", Tool::addText);
    const int versions = doc->counter();
    const QPoint from = at(100, 420), to = at(400, 380);
    const PdfPoint a = pageOf(from), b = pageOf(to);
    drag(from, to);
    ASSERT_NE(textView(), nullptr) << "the editor opens over the dragged rectangle";
    EXPECT_TRUE(sent("text.add").empty()) << "nothing is sent before the text is committed";
    QTest::keyClicks(textView(), QStringLiteral("Palette words"));
    // A click on the page outside the editor commits it (and makes no second editor).
    click(at(450, 200));
    ASSERT_TRUE(waitVersions(versions + 1));
    EXPECT_EQ(textView(), nullptr);
    const std::vector<Json> requests = sent("text.add");
    ASSERT_EQ(requests.size(), 1u);
    const PdfRect r{std::min(a.x, b.x), std::min(a.y, b.y), std::abs(a.x - b.x), std::abs(a.y - b.y)};
    EXPECT_TRUE(jsonNear(requests[0], Json{{"page", 0},
                                           {"rect", r.box()},
                                           {"text", "Palette words"},
                                           {"style",
                                            {{"font", in().fontFamily().toStdString()},
                                             {"size", 18},
                                             {"color", "#C81E1E"},
                                             {"bold", true},
                                             {"italic", false},
                                             {"align", "center"}}}}));
    EXPECT_EQ(doc->undoStack()->undoText(), "Add Text");
    EXPECT_EQ(in().tool(), Tool::addText);
    const std::vector<std::string> texts = fixtures::pageTexts(doc->current().toStdString());
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("Palette words"), std::string::npos) << texts[0];

    // Escape leaves the editor and sends nothing.
    click(at(120, 250));
    ASSERT_NE(textView(), nullptr) << "a click opens the editor at the standard size";
    QTest::keyClicks(textView(), QStringLiteral("Never sent"));
    QTest::keyClick(textView(), Qt::Key_Escape);
    EXPECT_EQ(textView(), nullptr);
    edtest::spin(200);
    EXPECT_EQ(sent("text.add").size(), 1u);
    EXPECT_EQ(doc->counter(), versions + 1);
    EXPECT_TRUE(alerts.shown.empty());
}

// Text Box: typed in place and committed with Ctrl+Return; the size and text colour are read when
// it is committed (a size changed in the Comment panel meanwhile counts), the fill and author when
// the box was drawn.
TEST_F(PaletteToolsTest, ATextBoxSendsItsTextWithTheCommentPanelsStyle) {
    start();
    showMode(Mode::comment);
    styleShapes();
    styleComments();
    pickColour("textColor", QColor(0, 100, 0));
    arm("Text Box", Tool::freetext);
    const int versions = doc->counter();
    const QPoint from = at(100, 300), to = at(330, 360);
    const PdfPoint a = pageOf(from), b = pageOf(to);
    drag(from, to);
    ASSERT_NE(textView(), nullptr);
    QTest::keyClicks(textView(), QStringLiteral("Boxed words"));
    // The size changed in the panel while the box is open.
    auto* size = control<QLineEdit>("size");
    ASSERT_NE(size, nullptr);
    QTest::mouseClick(size, Qt::LeftButton);
    size->selectAll();
    QTest::keyClicks(size, QStringLiteral("16"));
    QTest::keyClick(size, Qt::Key_Return);
    ASSERT_DOUBLE_EQ(in().fontSize(), 16);
    ASSERT_NE(textView(), nullptr) << "the panel does not close the box being typed";
    QTest::mouseClick(textView()->viewport(), Qt::LeftButton);
    QTest::keyClick(textView(), Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(textView(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(waitVersions(versions + 1));
    const std::vector<Json> requests = sent("annots.add");
    ASSERT_EQ(requests.size(), 1u);
    const PdfRect r{std::min(a.x, b.x), std::min(a.y, b.y), std::abs(a.x - b.x), std::abs(a.y - b.y)};
    EXPECT_TRUE(jsonNear(requests[0], Json{{"page", 0},
                                           {"kind", "freetext"},
                                           {"rect", r.box()},
                                           {"contents", "Boxed words"},
                                           {"size", 16},
                                           {"text_color", "#006400"},
                                           {"fill", "#90EE90"},
                                           {"author", "Palette Author"}}));
    EXPECT_EQ(doc->undoStack()->undoText(), "Add Text Box");
    const std::vector<AnnotFacts> boxes = ofSubtype(annots(), "/FreeText");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].contents, "Boxed words");

    // Escape: nothing.
    click(at(120, 200));
    ASSERT_NE(textView(), nullptr);
    QTest::keyClicks(textView(), QStringLiteral("Never sent"));
    QTest::keyClick(textView(), Qt::Key_Escape);
    EXPECT_EQ(textView(), nullptr);
    edtest::spin(200);
    EXPECT_EQ(sent("annots.add").size(), 1u);
    EXPECT_EQ(doc->counter(), versions + 1);
    EXPECT_TRUE(alerts.shown.empty());
}

// A box placed by a click near the right edge of the page (or of the viewport, when the page goes
// on past it) opens its editor moved left, inside both, at its full width. The rectangle sent is
// where the editor was, moved onto the page where the click's box would run off it; the text lands
// on the page.
TEST_F(PaletteToolsTest, ABoxPlacedNearTheRightEdgeOpensItsEditorInsideThePageAndTheView) {
    struct Case {
        const char* name;
        Mode mode;
        const char* tile;
        Tool tool;
        double zoom;
        bool nearView;      // near the viewport's right edge (the page goes on) instead of the page's
        const char* typed;  // short enough to end on the page
    } cases[] = {
        {"text box at the page's edge", Mode::comment, "Text Box", Tool::freetext, 1.0, false, "Edge box"},
        {"added text at the page's edge", Mode::edit, "Add Text", Tool::addText, 1.0, false, "Rim"},
        {"text box at the view's edge", Mode::comment, "Text Box", Tool::freetext, 2.0, true, "Zoomed box"},
    };
    start();
    QWidget* viewport = window->pdfView()->viewport();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        showMode(c.mode);
        arm(c.tile, c.tool);
        window->pdfView()->setScaleFactor(c.zoom);
        window->pdfView()->goToPage(0);
        QCoreApplication::processEvents();
        const QRectF pageRect = window->pdfView()->pageRectInView(0);
        const QRect shown = viewport->rect();
        const QPoint press = c.nearView ? QPoint(shown.right() - 30, shown.center().y()) : at(612 - 30, 300);
        ASSERT_TRUE(pageRect.contains(press) && shown.contains(press));
        ASSERT_EQ(c.nearView, pageRect.right() > shown.right() + 1) << "the page goes on past the view";
        const PdfPoint a = pageOf(press);
        const int versions = doc->counter();
        const size_t before = sent(c.tool == Tool::freetext ? "annots.add" : "text.add").size();
        click(press);
        ASSERT_NE(textView(), nullptr);
        InlineEditor* editor = editing()->editor();
        const QRect frame(editor->mapTo(viewport, QPoint(0, 0)), editor->size());
        const double wide = defaultSize(c.tool).width() * c.zoom;
        EXPECT_GE(frame.width(), wide) << "the editor keeps its width";
        EXPECT_LE(frame.right(), std::min(pageRect.right(), double(shown.right())) + 1) << "inside on the right";
        EXPECT_GE(frame.left(), std::max(pageRect.left(), double(shown.left())) - 1) << "inside on the left";
        EXPECT_LT(frame.left(), press.x()) << "moved left of the press";

        QTest::keyClicks(textView(), QString::fromUtf8(c.typed));
        QTest::keyClick(textView(), Qt::Key_Return, Qt::ControlModifier);
        ASSERT_TRUE(waitVersions(versions + 1));
        const QSizeF size = defaultSize(c.tool);
        PdfRect r{a.x, a.y - size.height(), size.width(), size.height()};
        r.x = std::min(r.x, 612 - r.width);  // moved onto the 612-point page where it ran off
        if (c.tool == Tool::freetext) {
            const std::vector<Json> requests = sent("annots.add");
            ASSERT_EQ(requests.size(), before + 1);
            EXPECT_TRUE(jsonNear(requests.back()["rect"], r.box())) << "the rectangle sent is the one shown";
            bool found = false;
            for (const AnnotFacts& f : ofSubtype(annots(), "/FreeText")) found = found || f.contents == c.typed;
            EXPECT_TRUE(found);
        } else {
            const std::vector<Json> requests = sent("text.add");
            ASSERT_EQ(requests.size(), before + 1);
            EXPECT_TRUE(jsonNear(requests.back()["rect"], r.box())) << "the rectangle sent is the one shown";
            EXPECT_EQ(requests.back()["text"], c.typed);
            const std::vector<std::string> texts = fixtures::pageTexts(doc->current().toStdString());
            ASSERT_EQ(texts.size(), 1u);
            EXPECT_NE(texts[0].find(c.typed), std::string::npos) << texts[0];
        }
    }
    EXPECT_TRUE(alerts.shown.empty());
}

// A click at the page's top-right corner makes the tool's item at its default size wholly on the
// page (moved left onto it), whatever the tool.
TEST_F(PaletteToolsTest, AnItemClickedAtThePagesCornerIsMadeWhollyOnThePage) {
    struct Case {
        Mode mode;
        const char* tile;
        Tool tool;
        const char* command;
    } cases[] = {
        {Mode::comment, "Stamp", Tool::stamp, "annots.add"},
        {Mode::comment, "Rectangle", Tool::cRect, "annots.add"},
        {Mode::forms, "Text Field", Tool::fText, "forms.add"},
        {Mode::edit, "Rectangle", Tool::shapeRect, "draw.shape"},
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tile);
        showMode(c.mode);
        arm(c.tile, c.tool);
        const int versions = doc->counter();
        const size_t before = sent(c.command).size();
        click(at(608, 780));
        ASSERT_TRUE(waitVersions(versions + 1));
        const std::vector<Json> requests = sent(c.command);
        ASSERT_EQ(requests.size(), before + 1);
        const Json& box = requests.back()["rect"];
        const QSizeF size = defaultSize(c.tool);
        ASSERT_TRUE(box.is_array() && box.size() == 4) << box.dump();
        EXPECT_NEAR(box[2].get<double>(), 612, 0.01) << "moved left onto the page";
        EXPECT_NEAR(box[2].get<double>() - box[0].get<double>(), size.width(), 0.01);
        EXPECT_NEAR(box[3].get<double>() - box[1].get<double>(), size.height(), 0.01);
        EXPECT_GE(box[1].get<double>(), 0);
        EXPECT_LE(box[3].get<double>(), 792);
    }
    EXPECT_TRUE(alerts.shown.empty());
}

// The sticky note's own question: plain Return breaks the line, Ctrl+Return and Ctrl+Enter add the
// note with the lines typed.
TEST_F(PaletteToolsTest, CtrlReturnInTheStickyNoteDialogAddsTheNote) {
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* second;
    } cases[] = {
        {"Ctrl+Return", Qt::Key_Return, Qt::ControlModifier, "second line"},
        {"Ctrl+Enter", Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier, "another line"},
    };
    start();
    showMode(Mode::comment);
    arm("Sticky Note", Tool::note);
    // The window's own dialog, not a scripted answer.
    WindowPanels::setForTesting(nullptr);
    int made = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int versions = doc->counter();
        bool typed = false, stillOpen = false;
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible()) return;
            poll.stop();
            auto* field = dialog->findChild<QPlainTextEdit*>();
            if (!field) {
                dialog->reject();
                return;
            }
            QTest::keyClicks(field, QStringLiteral("first line"));
            QTest::keyClick(field, Qt::Key_Return);
            QTest::keyClicks(field, QString::fromUtf8(c.second));
            typed = true;
            QTest::keyClick(field, c.key, c.modifiers);
            // A dialog the keys did not close is closed here, so the test goes on.
            if (dialog->isVisible()) {
                stillOpen = true;
                dialog->reject();
            }
        });
        poll.start();
        click(at(150 + 60 * made, 520));
        poll.stop();
        EXPECT_TRUE(typed);
        EXPECT_FALSE(stillOpen) << "the keys confirm the dialog";
        if (stillOpen) continue;
        ASSERT_TRUE(waitVersions(versions + 1));
        ++made;
        const std::vector<Json> requests = sent("annots.add");
        ASSERT_EQ(requests.size(), size_t(made));
        const std::string text = std::string("first line\n") + c.second;
        EXPECT_EQ(requests.back()["contents"], text);
        bool found = false;
        for (const AnnotFacts& f : ofSubtype(annots(), "/Text")) found = found || f.contents == text;
        EXPECT_TRUE(found) << "qpdf reads the note's two lines";
    }
    WindowPanels::setForTesting(&panels);
    EXPECT_TRUE(alerts.shown.empty());
}

// ---- The link dialog ----

// The Add Link tool's question: the address field has the keyboard as the dialog opens, so the
// user types the address (or a page number after choosing a page) and Return adds the link.
TEST(LinkDialog, TheAddressIsTypedAtOnceAndReturnAddsTheLink) {
    edtest::ScriptedWindowPanels panels;
    edtest::AlertRecorder alerts;
    struct Case {
        const char* name;
        int choice;  // entries down from the first in the kind menu
        const char* typed;
        Json result;  // null: no link
    } cases[] = {
        {"web address", 0, "  https://example.org/typed ", Json{{"uri", "https://example.org/typed"}}},
        {"page", 1, "2", Json{{"dest_page", 1}}},
        {"page out of range", 1, "5", Json()},
        {"nothing typed", 0, "", Json()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string focused;
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible() || QApplication::activeWindow() != dialog) return;
            poll.stop();
            QWidget* field = QApplication::focusWidget();
            focused = field ? field->metaObject()->className() : "";
            if (!qobject_cast<QLineEdit*>(field)) {
                dialog->reject();
                return;
            }
            if (c.choice) {
                auto* kind = dialog->findChild<QComboBox*>();
                ASSERT_NE(kind, nullptr);
                QTest::keyClick(kind, Qt::Key_Down);
                field->setFocus();
            }
            QTest::keyClicks(field, QString::fromUtf8(c.typed));
            QTest::keyClick(field, Qt::Key_Return);
        });
        poll.start();
        const std::optional<Json> got = panels.WindowPanels::askLink(nullptr, 3);
        EXPECT_EQ(focused, "QLineEdit");
        if (c.result.is_null()) {
            EXPECT_FALSE(got.has_value()) << got->dump();
        } else {
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(*got, c.result);
        }
    }
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown[0].message, "Type a page number between 1 and 3.");
}

// ---- Markup of selected text ----

struct Markup {
    const char* title;
    const char* kind;
    const char* subtype;
};
const Markup kMarkups[] = {
    {"Highlight", "highlight", "/Highlight"},
    {"Underline", "underline", "/Underline"},
    {"Strike", "strikeout", "/StrikeOut"},
};

// The quads of one selected line lie over that line of text.
void expectOverLine(const Json& args, int line) {
    ASSERT_TRUE(args.contains("quads"));
    ASSERT_EQ(args["quads"].size(), 1u) << args.dump();
    const Json& q = args["quads"][0];
    ASSERT_EQ(q.size(), 8u);
    const double baseline = kTextTop - kLineStep * line;
    EXPECT_NEAR(q[0].get<double>(), kTextX, 3);
    EXPECT_GT(q[1].get<double>(), baseline + 4);  // upper edge above the baseline
    EXPECT_LT(q[5].get<double>(), baseline + 1);  // lower edge at or under it
    EXPECT_GT(q[2].get<double>(), kTextX + 60);   // the line's width
}

// View mode: text selected with the mouse, then the palette's Highlight, Underline or Strike
// action marks it.
TEST_F(PaletteToolsTest, ViewModesQuickMarkupMarksTextSelectedWithTheMouse) {
    start();
    showMode(Mode::view);
    in().setAuthor(QStringLiteral("Reader"));
    int line = 0;
    for (const Markup& k : kMarkups) {
        SCOPED_TRACE(k.title);
        const double y = kTextTop - kLineStep * line + 4;
        drag(at(kTextX - 2, y), at(kTextX + 200, y));
        ASSERT_FALSE(window->pdfView()->currentSelection().isEmpty());
        const int versions = doc->counter();
        ToolTile* tile = view->tools()->tile(QString::fromUtf8(k.title), false);
        ASSERT_NE(tile, nullptr);
        QTest::mouseClick(tile, Qt::LeftButton);
        ASSERT_TRUE(waitVersions(versions + 1));
        const std::vector<Json> requests = sent("annots.add");
        ASSERT_EQ(requests.size(), size_t(line + 1));
        const Json& args = requests.back();
        EXPECT_EQ(args["page"], 0);
        EXPECT_EQ(args["kind"], k.kind);
        EXPECT_EQ(args["author"], "Reader");
        EXPECT_EQ(args["contents"].get<std::string>(), kLines[size_t(line)]);
        EXPECT_EQ(args["color"].get<std::string>(),
                  Inspector::hex(std::string(k.kind) == "highlight" ? in().highlightColor() : in().strokeColor())
                      .toStdString());
        expectOverLine(args, line);
        EXPECT_EQ(ofSubtype(annots(), k.subtype).size(), 1u);
        EXPECT_TRUE(window->pdfView()->currentSelection().isEmpty()) << "the marked text is let go";
        ++line;
    }
    EXPECT_TRUE(alerts.shown.empty());
}

// Comment mode: with a markup tool armed from its tile, each drag over text marks it as soon as the
// mouse is let go.
TEST_F(PaletteToolsTest, CommentModesMarkupToolsMarkTextAsTheMouseIsLetGo) {
    start();
    showMode(Mode::comment);
    styleComments();
    int line = 0;
    const Tool tools[] = {Tool::highlight, Tool::underline, Tool::strikeout};
    for (const Markup& k : kMarkups) {
        SCOPED_TRACE(k.title);
        arm(k.title, tools[line]);
        const int versions = doc->counter();
        const double y = kTextTop - kLineStep * line + 4;
        drag(at(kTextX - 2, y), at(kTextX + 200, y));
        ASSERT_TRUE(waitVersions(versions + 1));
        const std::vector<Json> requests = sent("annots.add");
        ASSERT_EQ(requests.size(), size_t(line + 1));
        const Json& args = requests.back();
        EXPECT_EQ(args["kind"], k.kind);
        EXPECT_EQ(args["author"], "Palette Author");
        expectOverLine(args, line);
        EXPECT_EQ(ofSubtype(annots(), k.subtype).size(), 1u);
        EXPECT_EQ(in().tool(), tools[line]) << "the tool stays for the next line";
        ++line;
    }
    EXPECT_TRUE(alerts.shown.empty());
}

}  // namespace
