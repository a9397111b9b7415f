// The editing overlay through the window with the real engine: page layers, picking, moving,
// resizing and deleting each kind of item on pages of every rotation and on an offset crop box,
// creating items with every tool, the context menu, and that a drag sends nothing until release.
#include "overlay/overlay.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QWindow>
#include <cmath>
#include <memory>

#include "engine/engine.h"
#include "fixtures/page_fixtures.h"
#include "fixtures/pdf_builder.h"
#include "model/inspector.h"
#include "window_commands.h"

namespace {

using namespace orvik;
using edtest::waitUntil;

enum class Kind { object, paragraph, comment, field, link };

const char* kindName(Kind k) {
    static const char* names[] = {"object", "paragraph", "comment", "field", "link"};
    return names[int(k)];
}

Mode modeOf(Kind k) {
    switch (k) {
        case Kind::object:
        case Kind::paragraph:
            return Mode::edit;
        case Kind::comment:
            return Mode::comment;
        case Kind::field:
            return Mode::forms;
        case Kind::link:
            return Mode::links;
    }
    return Mode::view;
}

Selection::Kind selectionKindOf(Kind k) {
    switch (k) {
        case Kind::object:
            return Selection::Kind::objects;
        case Kind::paragraph:
            return Selection::Kind::paragraph;
        case Kind::comment:
            return Selection::Kind::annot;
        case Kind::field:
            return Selection::Kind::field;
        case Kind::link:
            return Selection::Kind::link;
    }
    return Selection::Kind::objects;
}

const char* layerOf(Kind k) {
    static const char* layers[] = {"objects", "paragraphs", "annots", "fields", "links"};
    return layers[int(k)];
}

// The pages of the fixture: four rotations and a page whose crop box is offset.
struct PageCase {
    int rotate;
    bool offsetCrop;
};
const PageCase kPages[] = {{0, false}, {90, false}, {180, false}, {270, false}, {0, true}};

// The items every page gets, in its own user space (inside the crop box of the offset page).
const double kShape[4] = {300, 480, 400, 560};
const double kComment[4] = {110, 300, 210, 360};
const double kField[4] = {110, 150, 290, 172};
const double kLink[4] = {350, 150, 470, 172};
const double kPicture[4] = {420, 600, 540, 680};

Json box(const double b[4]) {
    return Json::array({b[0], b[1], b[2], b[3]});
}

bool runEdit(PDFEditorDocument& doc, const wire::Command& cmd, const Json& args) {
    const int before = doc.undoStack()->count();
    doc.edit(cmd, args, QStringLiteral("Fixture"));
    return waitUntil([&] { return !doc.busy(); }, 60000) && doc.undoStack()->count() == before + 1;
}

// Writes the fixture once per test process: text in the page content, then a drawn path, a square
// comment, a text field and a web link added by the engine itself.
const std::string& fixture() {
    static std::string path;
    if (!path.empty()) return path;
    static QTemporaryDir dir;
    const std::string base = dir.filePath("base.pdf").toStdString();
    fixtures::PdfBuilder b;
    for (const PageCase& pc : kPages) {
        fixtures::PageSpec spec;
        spec.rotate = pc.rotate;
        if (pc.offsetCrop) spec.cropBox = fz_rect{40, 50, 572, 742};
        spec.content = fixtures::textContent({"Overlay paragraph text"}, 100, 640, 14);
        b.addPage(spec);
    }
    b.save(base);
    PDFEditorDocument doc;
    doc.read(QString::fromStdString(base));
    for (int page = 0; page < int(std::size(kPages)); ++page) {
        EXPECT_TRUE(runEdit(doc, wire::cmd::drawShape,
                            {{"page", page},
                             {"shape", "rect"},
                             {"rect", box(kShape)},
                             {"stroke", "#202020"},
                             {"fill", "#30A0F0"},
                             {"width", 1},
                             {"opacity", 1}}));
        EXPECT_TRUE(runEdit(doc, wire::cmd::annotsAdd,
                            {{"page", page},
                             {"kind", "rect"},
                             {"rect", box(kComment)},
                             {"color", "#FF0000"},
                             {"fill", nullptr},
                             {"width", 1},
                             {"opacity", 1},
                             {"author", "Tester"}}));
        EXPECT_TRUE(runEdit(doc, wire::cmd::formsAdd, {{"page", page}, {"type", "text"}, {"rect", box(kField)}}));
        EXPECT_TRUE(
            runEdit(doc, wire::cmd::linksAdd, {{"page", page}, {"rect", box(kLink)}, {"uri", "https://example.org/"}}));
    }
    // A picture on the first page.
    const QString picture = dir.filePath("picture.png");
    QImage image(60, 40, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    EXPECT_TRUE(image.save(picture));
    EXPECT_TRUE(
        runEdit(doc, wire::cmd::imagesInsert, {{"page", 0}, {"rect", box(kPicture)}, {"file", picture.toStdString()}}));
    path = dir.filePath("items.pdf").toStdString();
    QFile::remove(QString::fromStdString(path));
    EXPECT_TRUE(QFile::copy(doc.current(), QString::fromStdString(path)));
    return path;
}

struct Sent {
    QString command;
    Json args;
    QString label;
};

class OverlayTest : public edtest::CommandWindowTest {
protected:
    void openFixture() {
        const std::string copy = path("doc.pdf");
        QFile::remove(QString::fromStdString(copy));
        ASSERT_TRUE(QFile::copy(QString::fromStdString(fixture()), QString::fromStdString(copy)));
        open(copy);
        window->resize(1200, 900);
        window->show();
        ov = dynamic_cast<Overlay*>(window->overlay());
        ASSERT_NE(ov, nullptr);
        ov->onSend = [this](const QString& c, const Json& a, const QString& l) { sent.push_back({c, a, l}); };
        ASSERT_TRUE(waitUntil([&] { return window->pdfView()->isVisible(); }));
    }

    // Shows a page in a mode and waits until the mode's layers of that page are in.
    void showPage(int page, Mode m) {
        window->setMode(m);
        window->pdfView()->setScaleFactor(1.0);
        window->pdfView()->goToPage(page);
        ASSERT_TRUE(waitUntil([&] {
            ov->repaint();
            for (const QString& layer : Overlay::layersOf(m))
                if (!ov->pageData(page).layer(layer)->has_value()) return false;
            return true;
        })) << "layers of page "
            << page;
    }

    const std::vector<Json>& layer(int page, Kind k) {
        static const std::vector<Json> none;
        const auto& l = *ov->pageData(page).layer(layerOf(k));
        return l ? *l : none;
    }

    // The fixture's item of a kind on a page.
    std::optional<Json> record(int page, Kind k, bool picture = false) {
        for (const Json& r : layer(page, k)) {
            if (k == Kind::object && str(member(r, "kind")) != QLatin1String(picture ? "image" : "path")) continue;
            if (k == Kind::paragraph && !str(member(r, "text")).contains(QLatin1String("Overlay"))) continue;
            return r;
        }
        return std::nullopt;
    }

    QRectF viewRect(int page, const Json& r, Kind k) {
        const char* key = (k == Kind::object || k == Kind::paragraph) ? "bbox" : "rect";
        auto pr = PdfRect::fromAny(member(r, key));
        EXPECT_TRUE(pr.has_value());
        return ov->toView(*pr, page).value_or(QRectF());
    }

    void mouse(QEvent::Type type, QPointF p, Qt::MouseButton button = Qt::LeftButton,
               Qt::KeyboardModifiers mods = Qt::NoModifier) {
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
        QMouseEvent e(type, p, ov->mapToGlobal(p), type == QEvent::MouseMove ? Qt::NoButton : button, held, mods);
        QApplication::sendEvent(ov, &e);
    }
    void click(QPointF p) {
        mouse(QEvent::MouseButtonPress, p);
        mouse(QEvent::MouseButtonRelease, p);
    }
    // A drag in steps; returns how many engine requests went out between the press and the last step.
    long long drag(QPointF from, QPointF to, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, mods);
        const long long before = Engine::shared().peekNextId();
        for (int i = 1; i <= 8; ++i) {
            mouse(QEvent::MouseMove, from + (to - from) * (i / 8.0), Qt::LeftButton, mods);
            ov->repaint();
            QApplication::processEvents();
        }
        const long long during = Engine::shared().peekNextId() - before;
        mouse(QEvent::MouseButtonRelease, to, Qt::LeftButton, mods);
        return during;
    }
    void key(int k) {
        QKeyEvent e(QEvent::KeyPress, k, Qt::NoModifier);
        QApplication::sendEvent(ov, &e);
    }

    // Waits for the edit's new version and the overlay's re-selection of the item.
    bool waitReselected(Selection::Kind kind) {
        return settle() && waitUntil([&] {
                   ov->repaint();
                   const auto& s = window->inspector()->selection();
                   return s && s->kind == kind;
               });
    }

    Overlay* ov = nullptr;
    std::vector<Sent> sent;
};

void expectNear(QRectF got, QRectF want, double tolerance, const std::string& what) {
    EXPECT_NEAR(got.left(), want.left(), tolerance) << what;
    EXPECT_NEAR(got.top(), want.top(), tolerance) << what;
    EXPECT_NEAR(got.right(), want.right(), tolerance) << what;
    EXPECT_NEAR(got.bottom(), want.bottom(), tolerance) << what;
}

// ---- Move, resize and delete: every kind of item on every kind of page ----

class OverlayItemTest : public OverlayTest, public ::testing::WithParamInterface<std::tuple<Kind, int>> {};

TEST_P(OverlayItemTest, MoveResizeAndDeleteSendTheirEditAndSelectTheItemAgain) {
    const auto [kind, page] = GetParam();
    const std::string what = std::string(kindName(kind)) + " on page " + std::to_string(page);
    openFixture();
    showPage(page, modeOf(kind));
    auto rec = record(page, kind);
    ASSERT_TRUE(rec) << what;
    const QRectF before = viewRect(page, *rec, kind);
    ASSERT_FALSE(before.isEmpty()) << what;

    // A click selects the item.
    click(before.center());
    ASSERT_TRUE(window->inspector()->selection()) << what;
    EXPECT_EQ(window->inspector()->selection()->kind, selectionKindOf(kind)) << what;
    EXPECT_TRUE(sent.empty());

    // Move by a screen offset: nothing is sent while dragging, one edit on release.
    const QPointF offset(30, 20);
    const QPointF c = before.center();
    EXPECT_EQ(drag(c, c + offset), 0) << what;
    ASSERT_EQ(sent.size(), 1u) << what;
    const QPointF a = window->pdfView()->viewToPage(page, c), b = window->pdfView()->viewToPage(page, c + offset);
    const double dx = b.x() - a.x(), dy = b.y() - a.y();
    const Sent& move = sent.back();
    EXPECT_EQ(move.args["page"], page);
    auto nearly = [](const Json& v, double want) { return v.is_number() && std::abs(v.get<double>() - want) < 0.01; };
    switch (kind) {
        case Kind::object:
            EXPECT_EQ(move.command, "objects.transform");
            EXPECT_EQ(move.label, "Move");
            EXPECT_EQ(move.args["objects"], Json::array({Overlay::slim(*rec)}));
            EXPECT_TRUE(nearly(move.args["matrix"][4], dx) && nearly(move.args["matrix"][5], dy)) << move.args.dump();
            break;
        case Kind::paragraph:
            EXPECT_EQ(move.command, "text.move_area");
            EXPECT_EQ(move.label, "Move Text");
            EXPECT_EQ(move.args["rect"], (*rec)["bbox"]);
            EXPECT_TRUE(nearly(move.args["matrix"][4], dx) && nearly(move.args["matrix"][5], dy)) << move.args.dump();
            break;
        case Kind::comment:
        case Kind::field: {
            EXPECT_EQ(move.command, kind == Kind::comment ? "annots.update" : "forms.update");
            EXPECT_EQ(move.label, kind == Kind::comment ? "Move Comment" : "Move Field");
            EXPECT_EQ(move.args["xref"], (*rec)["xref"]);
            const Json& r = (*rec)["rect"];
            EXPECT_TRUE(nearly(move.args["rect"][0], r[0].get<double>() + dx) &&
                        nearly(move.args["rect"][1], r[1].get<double>() + dy))
                << move.args.dump();
            break;
        }
        case Kind::link:
            EXPECT_EQ(move.command, "links.update");
            EXPECT_EQ(move.label, "Move Link");
            EXPECT_EQ(move.args["rect"], (*rec)["rect"]);
            EXPECT_EQ(move.args["uri"], "https://example.org/");
            EXPECT_TRUE(nearly(move.args["new_rect"][0], (*rec)["rect"][0].get<double>() + dx)) << move.args.dump();
            break;
    }
    ASSERT_TRUE(waitReselected(selectionKindOf(kind))) << what;
    // On screen the item now stands where it was dropped.
    const QRectF moved = ov->toView(window->inspector()->selection()->rect(), page).value_or(QRectF());
    expectNear(moved, before.translated(offset), kind == Kind::paragraph ? 3 : 1.5, what + " after the move");

    // Resize by the top-right handle (paragraphs have no handles).
    if (kind != Kind::paragraph) {
        sent.clear();
        const QPointF handle(moved.right() + 2, moved.top() - 2);
        const QPointF by(24, -12);
        EXPECT_EQ(drag(handle, handle + by), 0) << what;
        ASSERT_EQ(sent.size(), 1u) << what;
        const char* command[] = {"objects.transform", "", "annots.update", "forms.update", "links.update"};
        const char* label[] = {"Resize", "", "Resize Comment", "Resize Field", "Resize Link"};
        EXPECT_EQ(sent.back().command, command[int(kind)]);
        EXPECT_EQ(sent.back().label, label[int(kind)]);
        ASSERT_TRUE(waitReselected(selectionKindOf(kind))) << what;
        const QRectF resized = ov->toView(window->inspector()->selection()->rect(), page).value_or(QRectF());
        expectNear(resized, moved.adjusted(0, by.y(), by.x(), 0), 1.5, what + " after the resize");
    }

    // Delete with the key: the item leaves the page and nothing is selected.
    sent.clear();
    const size_t count = layer(page, kind).size();
    ASSERT_TRUE(window->inspector()->selection());
    const Json chosen = window->inspector()->selection()->data();
    key(Qt::Key_Delete);
    ASSERT_EQ(sent.size(), 1u) << what;
    const char* command[] = {"objects.delete", "text.edit", "annots.delete", "forms.delete", "links.delete"};
    const char* label[] = {"Delete", "Delete Text", "Delete Comment", "Delete Field", "Delete Link"};
    EXPECT_EQ(sent.back().command, command[int(kind)]);
    EXPECT_EQ(sent.back().label, label[int(kind)]);
    if (kind == Kind::link) {
        EXPECT_EQ(sent.back().args["rects"], Json::array({chosen["rect"]}));
    }
    if (kind == Kind::comment || kind == Kind::field) {
        EXPECT_EQ(sent.back().args["xrefs"], Json::array({chosen["xref"]}));
    }
    EXPECT_FALSE(window->inspector()->selection());
    ASSERT_TRUE(settle());
    if (kind == Kind::paragraph) {
        // The paragraph goes back whole with an empty text.
        EXPECT_EQ(sent.back().args["para"], chosen);
        EXPECT_EQ(sent.back().args["text"], "");
        return;
    }
    showPage(page, modeOf(kind));
    EXPECT_EQ(layer(page, kind).size(), count - 1) << what;
    EXPECT_TRUE(alerts.shown.empty()) << what << ": " << alerts.shown.front().message.toStdString();
}

INSTANTIATE_TEST_SUITE_P(KindsAndPages, OverlayItemTest,
                         ::testing::Combine(::testing::Values(Kind::object, Kind::paragraph, Kind::comment, Kind::field,
                                                              Kind::link),
                                            ::testing::Values(0, 1, 2, 3, 4)),
                         [](const auto& info) {
                             return std::string(kindName(std::get<0>(info.param))) + "_page" +
                                    std::to_string(std::get<1>(info.param));
                         });

// ---- A gesture the engine does not complete ----

TEST_F(OverlayTest, AMoveTheEngineFailsLeavesTheItemInPlaceAndIsSentOnce) {
    openFixture();
    showPage(0, Mode::comment);
    auto rec = record(0, Kind::comment);
    ASSERT_TRUE(rec);
    const QRectF before = viewRect(0, *rec, Kind::comment);
    click(before.center());
    ASSERT_TRUE(window->inspector()->selection());
    const int steps = doc->undoStack()->count();
    // While the item is dragged, the version file the engine would read goes away.
    const QString version = doc->current(), aside = version + ".aside";
    mouse(QEvent::MouseButtonPress, before.center());
    mouse(QEvent::MouseMove, before.center() + QPointF(20, 0));
    ASSERT_TRUE(QFile::rename(version, aside));
    mouse(QEvent::MouseMove, before.center() + QPointF(40, 0));
    mouse(QEvent::MouseButtonRelease, before.center() + QPointF(40, 0));
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_TRUE(settle());
    ASSERT_TRUE(QFile::rename(aside, version));
    edtest::spin(200);
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(doc->undoStack()->count(), steps);
    EXPECT_FALSE(ov->dragging());
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown.front().title, "Move Comment failed");
    // The selection still shows the item where it is.
    ASSERT_TRUE(window->inspector()->selection());
    expectNear(ov->toView(window->inspector()->selection()->rect(), 0).value_or(QRectF()), before, 0.5, "selection");
    // A release without a gesture sends nothing more.
    mouse(QEvent::MouseButtonRelease, before.center());
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(OverlayTest, APressWhileBusyStartsNoGesture) {
    openFixture();
    showPage(0, Mode::comment);
    auto rec = record(0, Kind::comment);
    ASSERT_TRUE(rec);
    const QRectF r = viewRect(0, *rec, Kind::comment);
    click(r.center());
    window->inspector()->setTool(Tool::cRect);
    ASSERT_EQ(drag(r.bottomRight() + QPointF(20, 20), r.bottomRight() + QPointF(80, 60)), 0);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_TRUE(doc->busy());
    // A second gesture while the first edit runs does nothing.
    drag(r.bottomRight() + QPointF(20, 80), r.bottomRight() + QPointF(80, 120));
    EXPECT_EQ(sent.size(), 1u);
    ASSERT_TRUE(settle());
}

// ---- Layers ----

TEST_F(OverlayTest, EachLayerIsAskedForOncePerVersion) {
    openFixture();
    showPage(2, Mode::edit);
    const long long before = Engine::shared().peekNextId();
    for (int i = 0; i < 20; ++i) {
        ov->need("objects", 2);
        ov->need("paragraphs", 2);
        ov->repaint();
        QApplication::processEvents();
    }
    EXPECT_EQ(Engine::shared().peekNextId(), before);
    // A new version drops the layers; they are read again once.
    ASSERT_TRUE(runEdit(*doc, wire::cmd::annotsAdd,
                        {{"page", 2},
                         {"kind", "note"},
                         {"point", Json::array({50, 50})},
                         {"contents", "x"},
                         {"color", "#FFCC00"},
                         {"author", "T"}}));
    showPage(2, Mode::edit);
    const long long after = Engine::shared().peekNextId();
    for (int i = 0; i < 20; ++i) {
        ov->repaint();
        QApplication::processEvents();
    }
    EXPECT_EQ(Engine::shared().peekNextId(), after);
}

TEST_F(OverlayTest, PagesScrolledPastQuicklyAreNotAskedFor) {
    openFixture();
    window->setMode(Mode::forms);
    ov->settleMs = 400;
    window->pdfView()->setScaleFactor(1.0);
    for (int page = 0; page < 5; ++page) {
        window->pdfView()->goToPage(page);
        ov->repaint();
        QApplication::processEvents();
    }
    // Only the page the view rests on is read, once it has stayed in view.
    ASSERT_TRUE(waitUntil([&] {
        ov->repaint();
        return ov->pageData(4).fields.has_value();
    }));
    EXPECT_FALSE(ov->pageData(0).fields.has_value());
    EXPECT_FALSE(ov->pageData(1).fields.has_value());
}

// ---- Context menu ----

TEST_F(OverlayTest, TheContextMenuOffersTheEntriesOfEachKindOfSelection) {
    openFixture();
    struct Case {
        Kind kind;
        std::vector<std::string> first;  // the entries before Delete
    };
    const Case cases[] = {
        {Kind::object, {"Bring to Front", "Send to Back", "Replace This Colour Everywhere…"}},
        {Kind::paragraph, {"Edit Text", "Copy Text"}},
        {Kind::comment, {}},
        {Kind::field, {}},
        {Kind::link, {}},
    };
    for (const Case& c : cases) {
        showPage(1, modeOf(c.kind));
        auto rec = record(1, c.kind);
        ASSERT_TRUE(rec) << kindName(c.kind);
        std::unique_ptr<QMenu> menu(ov->menuFor(viewRect(1, *rec, c.kind).center()));
        ASSERT_TRUE(menu) << kindName(c.kind);
        std::vector<std::string> want = c.first;
        for (const char* tail : {"-", "Delete", "-", "Page 2"}) want.push_back(tail);
        EXPECT_EQ(edtest::menuTitles(*menu), want) << kindName(c.kind);
        ASSERT_TRUE(window->inspector()->selection());
        EXPECT_EQ(window->inspector()->selection()->kind, selectionKindOf(c.kind));
        // The page submenu starts with the page's first command, not its header.
        QMenu* sub = menu->actions().back()->menu();
        ASSERT_TRUE(sub);
        ASSERT_FALSE(sub->actions().isEmpty());
        EXPECT_EQ(sub->actions().front()->text(), "Insert Blank Page Before");
    }
    // On empty page area: the selection goes and the page menu with its header shows.
    showPage(1, Mode::comment);
    const QRectF pageRect = window->pdfView()->pageRectInView(1);
    std::unique_ptr<QMenu> menu(ov->menuFor(pageRect.topLeft() + QPointF(8, 8)));
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->actions().front()->text(), "Page 2");
    EXPECT_FALSE(window->inspector()->selection());
    // Between pages: no menu.
    EXPECT_EQ(ov->menuFor(QPointF(pageRect.center().x(), pageRect.bottom() + 4)), nullptr);
}

TEST_F(OverlayTest, TheMenuOfAPictureOffersPictureEntriesAndCrop) {
    openFixture();
    showPage(0, Mode::edit);
    const Json image{{"id", "q1/Do/0"}, {"kind", "image"}, {"bbox", Json::array({300, 480, 400, 560})}};
    const Json path{{"id", "q1/f/0"}, {"kind", "path"}, {"bbox", Json::array({300, 480, 400, 560})}};
    const Json form{{"id", "q1/Do/1"}, {"kind", "form"}, {"bbox", Json::array({300, 480, 400, 560})}};
    struct Case {
        std::vector<Json> items;
        std::vector<std::string> first;
    };
    const Case cases[] = {
        {{image},
         {"Replace Picture…", "Save Picture As…", "Bring to Front", "Send to Back", "Crop…",
          "Replace This Colour Everywhere…"}},
        {{path, image}, {"Bring to Front", "Send to Back", "Replace This Colour Everywhere…"}},
        {{image, path},
         {"Replace Picture…", "Save Picture As…", "Bring to Front", "Send to Back", "Replace This Colour Everywhere…"}},
        {{form}, {"Bring to Front", "Send to Back", "Crop…", "Replace This Colour Everywhere…"}},
    };
    for (const Case& c : cases) {
        ov->select(Selection::objects(0, c.items));
        const QRectF r = ov->toView(window->inspector()->selection()->rect(), 0).value();
        std::unique_ptr<QMenu> menu(ov->menuFor(r.center()));
        ASSERT_TRUE(menu);
        std::vector<std::string> want = c.first;
        for (const char* tail : {"-", "Delete", "-", "Page 1"}) want.push_back(tail);
        EXPECT_EQ(edtest::menuTitles(*menu), want);
    }
    // "Crop…" arms cropping of the picture with the crop tool.
    ov->select(Selection::objects(0, {image}));
    std::unique_ptr<QMenu> menu(ov->menuFor(ov->toView(PdfRect{300, 480, 100, 80}, 0)->center()));
    for (QAction* a : menu->actions())
        if (a->text() == "Crop…") a->trigger();
    EXPECT_EQ(window->inspector()->tool(), Tool::crop);
}

// ---- Picking ----

TEST_F(OverlayTest, PickingFollowsEachModesRules) {
    openFixture();
    showPage(0, Mode::edit);
    PageData& d = ov->pageData(0);
    // Hand-made layers at known places: a paragraph over a picture, a small picture on a large
    // one, a picture over a smaller path, two equal paths, a text-only form.
    d.paragraphs = std::vector<Json>{{{"bbox", Json::array({100, 100, 200, 120})}, {"text", "p"}}};
    d.objects = std::vector<Json>{
        {{"id", "big"}, {"kind", "image"}, {"bbox", Json::array({0, 0, 600, 780})}},
        {{"id", "small"}, {"kind", "image"}, {"bbox", Json::array({300, 300, 340, 340})}},
        {{"id", "under"}, {"kind", "image"}, {"bbox", Json::array({100, 90, 220, 130})}},
        {{"id", "p1"}, {"kind", "path"}, {"bbox", Json::array({400, 600, 420, 620})}},
        {{"id", "p2"}, {"kind", "path"}, {"bbox", Json::array({400, 600, 420, 620})}},
        {{"id", "t"}, {"kind", "form"}, {"textonly", true}, {"bbox", Json::array({500, 700, 520, 720})}},
    };
    auto pickAt = [&](double x, double y) -> std::string {
        const QPointF v = window->pdfView()->pageToView(0, QPointF(x, y));
        const auto s = ov->pick(v);
        if (!s) return "none";
        if (s->kind == Selection::Kind::paragraph) return "paragraph";
        return str(member(s->items.front(), "id")).toStdString();
    };
    EXPECT_EQ(pickAt(150, 110), "paragraph");
    EXPECT_EQ(pickAt(201.5, 110), "paragraph");  // within the paragraph's margin
    EXPECT_EQ(pickAt(320, 320), "small");
    EXPECT_EQ(pickAt(410, 610), "big");  // pictures win over paths whatever their size
    d.objects->erase(d.objects->begin());
    EXPECT_EQ(pickAt(410, 610), "p1");      // of equal areas the first listed
    EXPECT_EQ(pickAt(510, 710), "none");    // a text-only form is never picked
    EXPECT_EQ(pickAt(221.5, 110), "none");  // 1.5 beside a picture is outside its margin

    window->setMode(Mode::comment);
    PageData& c = ov->pageData(0);
    c.annots = std::vector<Json>{
        {{"xref", 10}, {"type", "Square"}, {"rect", Json::array({50, 50, 300, 300})}},
        {{"xref", 11}, {"type", "Text"}, {"rect", Json::array({100, 100, 120, 120})}},
        {{"xref", 12}, {"type", "Text"}, {"irt", 11}, {"rect", Json::array({100, 100, 120, 120})}},
        {{"xref", 13}, {"type", "Text"}, {"irt", 10}, {"rect", Json::array({400, 400, 420, 420})}},
    };
    auto annotAt = [&](double x, double y) -> int {
        const auto s = ov->pick(window->pdfView()->pageToView(0, QPointF(x, y)));
        return s ? s->data()["xref"].get<int>() : 0;
    };
    EXPECT_EQ(annotAt(110, 110), 11);  // the note inside the square; its reply is never picked
    EXPECT_EQ(annotAt(200, 200), 10);
    EXPECT_EQ(annotAt(410, 410), 0);  // a reply alone

    window->setMode(Mode::view);
    EXPECT_FALSE(ov->pick(window->pdfView()->pageToView(0, QPointF(110, 110))));
}

// ---- Creating items ----

struct ToolCase {
    Tool tool;
    Mode mode;
    const char* command;
    const char* label;
    const char* layer;  // where the new item shows, or "" when it is page content
    bool clickCreates;  // lines need a drag
};

class OverlayToolTest : public OverlayTest, public ::testing::WithParamInterface<ToolCase> {};

TEST_P(OverlayToolTest, TheToolMakesItsItemWithAClickAndWithADrag) {
    const ToolCase tc = GetParam();
    openFixture();
    const int page = 1;  // a rotated page
    showPage(page, tc.mode);
    window->setTool(tc.tool);
    const QRectF pageRect = window->pdfView()->pageRectInView(page);
    // Free room on the page (the fixture's items stay clear of it).
    QPointF at = window->pdfView()->pageToView(page, QPointF(420, 380));
    QPointF to = window->pdfView()->pageToView(page, QPointF(520, 430));
    ASSERT_TRUE(pageRect.contains(at) && pageRect.contains(to));
    const QString image = dir.filePath("picture.png");
    QImage pic(40, 30, QImage::Format_RGB32);
    pic.fill(Qt::darkCyan);
    ASSERT_TRUE(pic.save(image));
    auto answer = [&] {
        panels.notes.push_back(QStringLiteral("A note"));
        panels.opens.push_back({image});
        panels.links.push_back(Json{{"uri", "https://example.com/"}});
        alerts.askAnswers.push_back(QStringLiteral("Group"));
    };
    const size_t before = tc.layer[0] ? ov->pageData(page).layer(tc.layer)->value_or(std::vector<Json>()).size() : 0;
    const int steps = doc->undoStack()->count();

    // A click.
    answer();
    click(at);
    if (!tc.clickCreates) {
        EXPECT_TRUE(sent.empty()) << name(tc.tool).toStdString();
    } else {
        ASSERT_EQ(sent.size(), 1u) << name(tc.tool).toStdString();
        EXPECT_EQ(sent.back().command, tc.command);
        EXPECT_EQ(sent.back().label, tc.label);
        EXPECT_EQ(sent.back().args["page"], page);
        const QPointF a = window->pdfView()->viewToPage(page, at);
        if (sent.back().args.contains("rect")) {
            // The tool's default size, hanging from the click, moved onto the page where it would
            // run off it (this rotated page is narrower than some tools' boxes are wide from here).
            const Json& r = sent.back().args["rect"];
            const QSizeF size = defaultSize(tc.tool);
            const QPointF c0 = window->pdfView()->viewToPage(page, pageRect.topLeft());
            const QPointF c1 = window->pdfView()->viewToPage(page, pageRect.bottomRight());
            const double right = std::max(c0.x(), c1.x());
            EXPECT_NEAR(r[0].get<double>(), std::min(a.x(), right - size.width()), 0.01);
            EXPECT_NEAR(r[3].get<double>(), a.y(), 0.01);
            EXPECT_LE(r[2].get<double>(), right + 0.01);
            EXPECT_NEAR(r[2].get<double>() - r[0].get<double>(), size.width(), 0.01);
            EXPECT_NEAR(r[3].get<double>() - r[1].get<double>(), size.height(), 0.01);
        }
        if (sent.back().args.contains("point")) {
            EXPECT_NEAR(sent.back().args["point"][0].get<double>(), a.x(), 0.01);
        }
        ASSERT_TRUE(waitForSteps(steps + 1)) << name(tc.tool).toStdString();
    }
    // The tool stays for the next item.
    EXPECT_EQ(window->inspector()->tool(), tc.tool);
    // A drag, once the version is in.
    showPage(page, tc.mode);
    window->setTool(tc.tool);
    sent.clear();
    answer();
    EXPECT_EQ(drag(at, to), 0);
    ASSERT_EQ(sent.size(), 1u) << name(tc.tool).toStdString();
    EXPECT_EQ(sent.back().command, tc.command);
    const QPointF a = window->pdfView()->viewToPage(page, at), b = window->pdfView()->viewToPage(page, to);
    if (sent.back().args.contains("points")) {
        EXPECT_EQ(sent.back().args["points"].size(), 2u);
        EXPECT_NEAR(sent.back().args["points"][1][0].get<double>(), b.x(), 0.01);
    } else if (sent.back().args.contains("strokes")) {
        EXPECT_GE(sent.back().args["strokes"][0].size(), 2u);
    } else if (sent.back().args.contains("rect")) {
        const Json& r = sent.back().args["rect"];
        EXPECT_NEAR(r[0].get<double>(), std::min(a.x(), b.x()), 0.01);
        EXPECT_NEAR(r[1].get<double>(), std::min(a.y(), b.y()), 0.01);
        EXPECT_NEAR(r[2].get<double>(), std::max(a.x(), b.x()), 0.01);
        EXPECT_NEAR(r[3].get<double>(), std::max(a.y(), b.y()), 0.01);
    }
    const int made = tc.clickCreates ? 2 : 1;
    ASSERT_TRUE(waitForSteps(steps + made)) << name(tc.tool).toStdString();
    EXPECT_TRUE(alerts.shown.empty()) << alerts.shown.front().message.toStdString();
    // The engine made the items: they are in the page's layer.
    if (tc.layer[0]) {
        showPage(page, tc.mode);
        ASSERT_TRUE(waitUntil([&] {
            ov->repaint();
            ov->need(tc.layer, page);
            return ov->pageData(page).layer(tc.layer)->has_value();
        }));
        EXPECT_EQ(ov->pageData(page).layer(tc.layer)->value().size(), before + size_t(made))
            << name(tc.tool).toStdString();
    }
}

const ToolCase kTools[] = {
    {Tool::shapeRect, Mode::edit, "draw.shape", "Add Shape", "", true},
    {Tool::shapeEllipse, Mode::edit, "draw.shape", "Add Shape", "", true},
    {Tool::shapeLine, Mode::edit, "draw.shape", "Add Line", "", false},
    {Tool::shapeArrow, Mode::edit, "draw.shape", "Add Line", "", false},
    {Tool::addImage, Mode::edit, "images.insert", "Add Picture", "", true},
    {Tool::cRect, Mode::comment, "annots.add", "Add Shape", "annots", true},
    {Tool::cEllipse, Mode::comment, "annots.add", "Add Shape", "annots", true},
    {Tool::cLine, Mode::comment, "annots.add", "Add Line", "annots", false},
    {Tool::cArrow, Mode::comment, "annots.add", "Add Line", "annots", false},
    {Tool::stamp, Mode::comment, "annots.add", "Add Stamp", "annots", true},
    {Tool::note, Mode::comment, "annots.add", "Add Note", "annots", true},
    {Tool::attach, Mode::comment, "annots.add", "Attach File", "annots", true},
    {Tool::pen, Mode::comment, "annots.add", "Draw", "annots", false},
    {Tool::link, Mode::links, "links.add", "Add Link", "links", true},
    {Tool::fText, Mode::forms, "forms.add", "Add Field", "fields", true},
    {Tool::fCheckbox, Mode::forms, "forms.add", "Add Field", "fields", true},
    {Tool::fRadio, Mode::forms, "forms.add", "Add Field", "fields", true},
    {Tool::fCombo, Mode::forms, "forms.add", "Add Field", "fields", true},
    {Tool::fList, Mode::forms, "forms.add", "Add Field", "fields", true},
    {Tool::fButton, Mode::forms, "forms.add", "Add Field", "fields", true},
    {Tool::fDate, Mode::forms, "forms.add", "Add Field", "fields", true},
    {Tool::fSignature, Mode::forms, "forms.add", "Add Field", "fields", true},
};

INSTANTIATE_TEST_SUITE_P(Tools, OverlayToolTest, ::testing::ValuesIn(kTools),
                         [](const auto& info) { return name(info.param.tool).toStdString(); });

TEST_F(OverlayTest, CroppingAnArmedPictureSendsTheCropOnlyOnItsPage) {
    openFixture();
    showPage(0, Mode::edit);
    auto rec = record(0, Kind::object, true);
    ASSERT_TRUE(rec);
    ov->startCrop(0, {*rec});
    EXPECT_EQ(window->inspector()->tool(), Tool::crop);
    const QRectF r = viewRect(0, *rec, Kind::object);
    drag(r.topLeft() + QPointF(10, 10), r.bottomRight() - QPointF(10, 10));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent.back().command, "objects.crop");
    EXPECT_EQ(sent.back().args["objects"], Json::array({Overlay::slim(*rec)}));
    EXPECT_EQ(window->inspector()->tool(), Tool::select);
    ASSERT_TRUE(waitReselected(Selection::Kind::objects));
    // Armed on page 1 but drawn on page 2: dropped, and the tool comes back.
    sent.clear();
    ov->startCrop(0, {*rec});
    showPage(1, Mode::edit);
    const QRectF other = window->pdfView()->pageRectInView(1);
    window->inspector()->setTool(Tool::crop);
    drag(other.center(), other.center() + QPointF(40, 40));
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(window->inspector()->tool(), Tool::select);
}

TEST_F(OverlayTest, ArrowKeysNudgeTheSelectionInPageSpace) {
    openFixture();
    showPage(3, Mode::forms);  // rotated 270: up on the page is not up on the screen
    auto rec = record(3, Kind::field);
    ASSERT_TRUE(rec);
    click(viewRect(3, *rec, Kind::field).center());
    ASSERT_TRUE(window->inspector()->selection());
    key(Qt::Key_Up);
    ASSERT_EQ(sent.size(), 1u);
    const Json& r = (*rec)["rect"];
    EXPECT_EQ(sent.back().args["rect"],
              Json::array({r[0].get<double>(), r[1].get<double>() + 1, r[2].get<double>(), r[3].get<double>() + 1}));
    ASSERT_TRUE(waitReselected(Selection::Kind::field));
    key(Qt::Key_Escape);
    EXPECT_FALSE(window->inspector()->selection());
}

// Arrow presses while the edit of an earlier one runs are not lost: they add up and go as one
// move once that edit is done and its item is selected again.
TEST_F(OverlayTest, ArrowPressesDuringAnEditGoAsOneMoveAfterIt) {
    openFixture();
    showPage(0, Mode::forms);
    auto rec = record(0, Kind::field);
    ASSERT_TRUE(rec);
    click(viewRect(0, *rec, Kind::field).center());
    ASSERT_TRUE(window->inspector()->selection());
    key(Qt::Key_Right);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_TRUE(doc->busy());
    for (int i = 0; i < 5; ++i) key(Qt::Key_Right);
    EXPECT_EQ(sent.size(), 1u);  // nothing more while the first runs
    ASSERT_TRUE(waitUntil([&] { return sent.size() >= 2 && !doc->busy(); }, 60000));
    ASSERT_TRUE(waitReselected(Selection::Kind::field));
    edtest::spin(200);
    ASSERT_EQ(sent.size(), 2u);
    const Json& r = (*rec)["rect"];
    auto shifted = [&](double dx) {
        return Json::array({r[0].get<double>() + dx, r[1].get<double>(), r[2].get<double>() + dx, r[3].get<double>()});
    };
    EXPECT_EQ(sent[0].args["rect"], shifted(1));
    EXPECT_EQ(sent[1].args["rect"], shifted(6));
    EXPECT_EQ(doc->undoStack()->count(), 2);
    // The field ends six points to the right, and stays selected.
    const auto& sel = window->inspector()->selection();
    ASSERT_TRUE(sel);
    EXPECT_NEAR(sel->rect().x, r[0].get<double>() + 6, 0.01);
}

// A shape dragged onto a picture: once the move is done the shape is selected again, not the
// picture that lies under its new centre (which a click there would pick).
TEST_F(OverlayTest, AfterAMoveTheMovedItemStaysSelectedNotTheOneUnderIt) {
    openFixture();
    showPage(0, Mode::edit);
    auto shape = record(0, Kind::object);
    auto picture = record(0, Kind::object, true);
    ASSERT_TRUE(shape && picture);
    const QRectF from = viewRect(0, *shape, Kind::object);
    click(from.center());
    ASSERT_TRUE(window->inspector()->selection());
    // Onto the picture: the shape's new centre is inside it.
    const QPointF target = window->pdfView()->pageToView(0, QPointF((440 + 540) / 2.0, (610 + 690) / 2.0));
    const QPointF centre =
        window->pdfView()->pageToView(0, QPointF((kShape[0] + kShape[2]) / 2, (kShape[1] + kShape[3]) / 2));
    drag(from.center(), from.center() + (target - centre));
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_TRUE(waitReselected(Selection::Kind::objects));
    const auto& sel = window->inspector()->selection();
    ASSERT_TRUE(sel);
    ASSERT_EQ(sel->items.size(), 1u);
    EXPECT_EQ(str(member(sel->items[0], "kind")), "path") << sel->items[0].dump();
    EXPECT_NEAR(sel->rect().x, 440, 2);
    EXPECT_NEAR(sel->rect().y, 610, 2);
    // A fresh click at the same point picks the picture: what a click finds there is not what
    // was moved.
    key(Qt::Key_Escape);
    ASSERT_FALSE(window->inspector()->selection());
    click(target);
    ASSERT_TRUE(window->inspector()->selection());
    EXPECT_EQ(str(member(window->inspector()->selection()->items[0], "kind")), "image");
}

// The same move made with the pointer through the window system's own queue, as a user's hand
// makes it: press on the shape, move in steps onto the picture, release.
TEST_F(OverlayTest, UnderXvfbAShapeDraggedOntoAPictureWithThePointerStaysSelected) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X server";
    openFixture();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    showPage(0, Mode::edit);
    auto shape = record(0, Kind::object);
    ASSERT_TRUE(shape);
    QWindow* win = window->windowHandle();
    auto inWindow = [&](QPointF inOverlay) { return ov->mapTo(window, inOverlay.toPoint()); };
    const QRectF from = viewRect(0, *shape, Kind::object);
    const QPointF target = window->pdfView()->pageToView(0, QPointF((440 + 540) / 2.0, (610 + 690) / 2.0));
    const QPointF centre =
        window->pdfView()->pageToView(0, QPointF((kShape[0] + kShape[2]) / 2, (kShape[1] + kShape[3]) / 2));
    const QPoint a = inWindow(from.center()), b = inWindow(from.center() + (target - centre));
    QTest::mouseClick(win, Qt::LeftButton, Qt::NoModifier, a);
    ASSERT_TRUE(waitUntil([&] { return window->inspector()->selection().has_value(); }));
    QTest::mousePress(win, Qt::LeftButton, Qt::NoModifier, a);
    for (int i = 1; i <= 10; ++i) {
        QTest::mouseMove(win, a + (b - a) * i / 10);
        edtest::spin(10);
    }
    QTest::mouseRelease(win, Qt::LeftButton, Qt::NoModifier, b);
    ASSERT_TRUE(waitUntil([&] { return !sent.empty(); }));
    ASSERT_TRUE(waitReselected(Selection::Kind::objects));
    const auto& sel = window->inspector()->selection();
    ASSERT_TRUE(sel);
    EXPECT_EQ(str(member(sel->items[0], "kind")), "path") << sel->items[0].dump();
    EXPECT_NEAR(sel->rect().x, 440, 2);
    EXPECT_NEAR(sel->rect().y, 610, 2);
}

// A layer whose request failed (here: the version file was briefly away) is asked for again a
// little later, so its page can be picked without leaving the mode.
TEST_F(OverlayTest, ALayerThatFailedToLoadIsAskedForAgain) {
    openFixture();
    window->setMode(Mode::forms);
    window->pdfView()->setScaleFactor(1.0);
    const QString version = doc->current(), aside = version + ".aside";
    ASSERT_TRUE(QFile::rename(version, aside));
    window->pdfView()->goToPage(2);
    const long long before = Engine::shared().peekNextId();
    ASSERT_TRUE(waitUntil([&] {
        ov->repaint();
        return Engine::shared().peekNextId() > before;
    }));
    edtest::spin(150);  // the failure comes back
    EXPECT_FALSE(ov->pageData(2).fields.has_value());
    ASSERT_TRUE(QFile::rename(aside, version));
    EXPECT_TRUE(waitUntil(
        [&] {
            ov->repaint();
            return ov->pageData(2).fields.has_value();
        },
        10000));
    EXPECT_EQ(window->inspector()->mode(), Mode::forms);
    auto rec = record(2, Kind::field);
    ASSERT_TRUE(rec);
    click(viewRect(2, *rec, Kind::field).center());
    EXPECT_TRUE(window->inspector()->selection());
}

// A touchpad pinch over the pages zooms about the point between the fingers.
TEST_F(OverlayTest, APinchZoomsAboutThePointBetweenTheFingers) {
    openFixture();
    showPage(0, Mode::edit);
    EditorPDFView* view = window->pdfView();
    const QPointF at(300, 250);
    const QPointF under = view->viewToPage(0, at);
    for (double step : {0.25, -0.2}) {
        SCOPED_TRACE(step);
        const double before = view->scaleFactor();
        QNativeGestureEvent pinch(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2, at, at,
                                  ov->mapToGlobal(at), step, QPointF());
        QApplication::sendEvent(ov, &pinch);
        EXPECT_NEAR(view->scaleFactor(), before * (1 + step), 1e-6);
        const QPointF still = view->viewToPage(0, at);
        EXPECT_NEAR(still.x(), under.x(), 1);
        EXPECT_NEAR(still.y(), under.y(), 1);
    }
}

// The hover outline of the select tool goes as soon as another tool is chosen (with a markup tool
// the mouse goes to the page view and never comes back to take it away).
TEST_F(OverlayTest, ChoosingAMarkupToolTakesTheHoverAway) {
    openFixture();
    showPage(0, Mode::comment);
    auto rec = record(0, Kind::comment);
    ASSERT_TRUE(rec);
    mouse(QEvent::MouseMove, viewRect(0, *rec, Kind::comment).center(), Qt::NoButton);
    ASSERT_TRUE(ov->hoverRect().has_value());
    window->setTool(Tool::highlight);
    EXPECT_FALSE(ov->hoverRect().has_value());
}

// Edit > Copy with a paragraph picked in the Edit mode copies the paragraph's text.
TEST_F(OverlayTest, CopyWithAParagraphSelectedCopiesItsText) {
    openFixture();
    showPage(0, Mode::edit);
    auto para = record(0, Kind::paragraph);
    ASSERT_TRUE(para);
    QGuiApplication::clipboard()->clear();
    EXPECT_FALSE(run("copy:")) << "nothing to copy yet";
    click(viewRect(0, *para, Kind::paragraph).center());
    ASSERT_TRUE(window->inspector()->selection());
    ASSERT_TRUE(run("copy:"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), str(member(*para, "text")));
    EXPECT_TRUE(QGuiApplication::clipboard()->text().contains("Overlay paragraph text"));
}

TEST_F(OverlayTest, AStaleParagraphReloadsTheTextAndSaysSo) {
    openFixture();
    showPage(0, Mode::edit);
    auto rec = record(0, Kind::paragraph);
    ASSERT_TRUE(rec);
    // The paragraph as it was listed before its text went elsewhere.
    Json stale = *rec;
    stale["bbox"] = Json::array({20, 20, 60, 40});
    ov->select(Selection::paragraph(0, stale));
    const int steps = doc->undoStack()->count();
    ov->moveSelection(5, 5);
    ASSERT_TRUE(settle());
    EXPECT_EQ(doc->undoStack()->count(), steps);
    ASSERT_EQ(alerts.shown.size(), 1u);
    EXPECT_EQ(alerts.shown.front().title, "Move Text failed");
    EXPECT_TRUE(alerts.shown.front().message.contains("read again"));
    // The page's paragraphs were asked for again and are back.
    EXPECT_TRUE(waitUntil([&] { return ov->pageData(0).paragraphs.has_value(); }));
    EXPECT_TRUE(record(0, Kind::paragraph));
}

TEST_F(OverlayTest, TheCropToolMarksTheAreaOfAPageToKeep) {
    openFixture();
    ASSERT_TRUE(run("startCropAction:"));
    EXPECT_EQ(window->inspector()->mode(), Mode::view);
    EXPECT_EQ(window->inspector()->tool(), Tool::crop);
    window->pdfView()->setScaleFactor(1.0);
    window->pdfView()->goToPage(0);
    // The page's layers load first, so the drag below is the only thing that could send.
    ASSERT_TRUE(waitUntil([&] {
        ov->repaint();
        for (const QString& layer : Overlay::layersOf(Mode::view))
            if (!ov->pageData(0).layer(layer)->has_value()) return false;
        return true;
    }));
    const QPointF from = window->pdfView()->pageToView(0, QPointF(100, 700));
    const QPointF to = window->pdfView()->pageToView(0, QPointF(300, 400));
    // In the View mode the overlay takes the press only because the crop tool is on.
    EXPECT_FALSE(ov->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(drag(from, to), 0);
    QDialog* s = sheet("cropSheet");
    ASSERT_TRUE(s);
    s->findChild<QRadioButton*>("cropThisPage")->setChecked(true);
    for (QPushButton* b : s->findChildren<QPushButton*>())
        if (b->text() == "Crop") b->click();
    ASSERT_TRUE(waitForSteps(1));
    EXPECT_EQ(undoLabels(), std::vector<QString>{"Crop Pages"});
    const auto boxes = fixtures::readFacts(current()).cropBox;
    ASSERT_FALSE(boxes.empty());
    ASSERT_EQ(boxes[0].size(), 4u);
    const std::vector<double> want{100, 400, 300, 700};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(boxes[0][size_t(i)], want[size_t(i)], 0.01);
}

TEST_F(OverlayTest, HundredsOfItemsAndItemsPartlyOffThePageArePickedAndDrawn) {
    openFixture();
    showPage(0, Mode::links);
    std::vector<Json> links;
    // 400 small links in a grid, then one that hangs over the page's left edge.
    for (int i = 0; i < 400; ++i) {
        const double x = 20 + (i % 20) * 28, y = 20 + (i / 20) * 36;
        links.push_back(
            {{"rect", Json::array({x, y, x + 20, y + 20})}, {"uri", "https://example.org/" + std::to_string(i)}});
    }
    links.push_back({{"rect", Json::array({-60, 740, 40, 770})}, {"uri", "https://example.org/edge"}});
    links.push_back({{"rect", "not a rectangle"}, {"uri", "https://example.org/bad"}});
    ov->pageData(0).links = links;
    ov->layersChanged();
    ov->repaint();
    auto uriAt = [&](double x, double y) -> std::string {
        const auto s = ov->pick(window->pdfView()->pageToView(0, QPointF(x, y)));
        return s ? str(member(s->data(), "uri")).toStdString() : "none";
    };
    EXPECT_EQ(uriAt(20 + 7 * 28 + 10, 20 + 11 * 36 + 10), "https://example.org/227");
    EXPECT_EQ(uriAt(10, 755), "https://example.org/edge");
    EXPECT_EQ(uriAt(20 + 24, 20 + 10), "none");  // between two links, beyond their margins
    // The part on the page can be selected and moved; the part off the page moves with it.
    click(window->pdfView()->pageToView(0, QPointF(10, 755)));
    ASSERT_TRUE(window->inspector()->selection());
    const QPointF at = window->pdfView()->pageToView(0, QPointF(10, 755));
    drag(at, at + QPointF(0, -10));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent.back().args["rect"], Json::array({-60, 740, 40, 770}));
    EXPECT_NEAR(sent.back().args["new_rect"][0].get<double>(), -60, 0.01);
    settle();
}

}  // namespace
