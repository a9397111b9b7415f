// Commands that change what a page holds, through the window with the real engine (its request
// lines read from a tap on its input): removing the recognised text layer from the Tools menu,
// pictures added with the Add Picture tool, and a paragraph restyled from the inspector's Apply
// Style button.
#include <QApplication>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPushButton>
#include <algorithm>
#include <cmath>
#include <functional>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "base/values.h"
#include "fixtures/input_fixtures.h"
#include "fixtures/page_fixtures.h"
#include "fixtures/pdf_builder.h"
#include "model/inspector.h"
#include "overlay/overlay.h"
#include "overlay_edit_window.h"

using namespace orvik;

namespace {

Json ocrLine(const std::string& text, double x, double y, double width, double height) {
    return {{"text", text},     {"bbox", {x, y - 0.18 * height, x + width, y + 0.82 * height}},
            {"angle", 0},       {"width", width},
            {"height", height}, {"origin", {x, y}}};
}

bool contains(const std::string& s, const char* part) {
    return s.find(part) != std::string::npos;
}

// Every page's text as pdftotext reads it.
std::string pdfText(const std::string& file) {
    std::string all;
    for (const std::string& page : fixtures::pageTexts(file)) all += page + "\n";
    return all;
}

// The raw (still encoded) data and filter of every picture the first page draws, read with qpdf.
struct StoredPicture {
    std::string filter, data;
    int width = 0, height = 0;
};
std::vector<StoredPicture> storedPictures(const std::string& file) {
    QPDF pdf;
    pdf.processFile(file.c_str());
    std::vector<StoredPicture> out;
    QPDFPageObjectHelper page = QPDFPageDocumentHelper(pdf).getAllPages().at(0);
    for (auto& [name, image] : page.getImages()) {
        StoredPicture p;
        QPDFObjectHandle dict = image.getDict();
        QPDFObjectHandle filter = dict.getKey("/Filter");
        if (filter.isName()) p.filter = filter.getName();
        if (filter.isArray() && filter.getArrayNItems() == 1) p.filter = filter.getArrayItem(0).getName();
        p.width = int(dict.getKey("/Width").getIntValue());
        p.height = int(dict.getKey("/Height").getIntValue());
        std::shared_ptr<Buffer> raw = image.getRawStreamData();
        p.data.assign(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
        out.push_back(std::move(p));
    }
    return out;
}

class ContentCommandsTest : public edtest::TappedWindowTest {
protected:
    Overlay* overlay() { return dynamic_cast<Overlay*>(window->overlay()); }
    void mouse(QEvent::Type type, QPointF p) {
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent e(type, p, overlay()->mapToGlobal(p), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                      held, Qt::NoModifier);
        QApplication::sendEvent(overlay(), &e);
    }
    void drag(QPointF from, QPointF to) {
        mouse(QEvent::MouseButtonPress, from);
        for (int i = 1; i <= 6; ++i) mouse(QEvent::MouseMove, from + (to - from) * (i / 6.0));
        mouse(QEvent::MouseButtonRelease, to);
    }
    // Page 1 shown at actual size in a mode.
    void showFirstPage(Mode m) {
        window->setMode(m);
        window->pdfView()->setScaleFactor(1.0);
        window->pdfView()->goToPage(0);
        window->pdfView()->layoutDocumentView();
        edtest::spin(50);
    }
    // A box of page 1 (page space, y up) in the overlay's coordinates.
    QRectF inView(const Json& box) {
        const QRectF r(QPointF(box[0].get<double>(), box[1].get<double>()),
                       QPointF(box[2].get<double>(), box[3].get<double>()));
        return window->pdfView()->pageToView(0, r).normalized();
    }
    Inspector& in() { return *window->inspector(); }
};

}  // namespace

// Removing the text layer asks nothing, sends one edit with no arguments, says on how many pages
// recognised text was found under "Text layer", and is one undo step that brings the text back. On
// a file without any, the document stays as it is: no new version, no undo step, not edited.
TEST_F(ContentCommandsTest, RemovingTheRecognisedTextSaysOnHowManyPagesAndUndoes) {
    fixtures::writeTextPdf(path("scan.pdf"), 3);
    openTapped(path("scan.pdf"));
    const Json recognised = {{"results",
                              {{{"page", 0}, {"lines", {ocrLine("Recognised words", 100, 300, 120, 14)}}},
                               {{"page", 2}, {"lines", {ocrLine("Recognised again", 100, 200, 120, 14)}}}}}};
    ASSERT_TRUE(editAndWait(wire::cmd::ocrApply, recognised, QStringLiteral("Recognise Text")));
    ASSERT_TRUE(settle());
    ASSERT_TRUE(contains(pdfText(current()), "Recognised again"));

    struct Case {
        const char* name;
        const char* message;
        bool changes;
    } cases[] = {
        {"two pages recognised", "The recognised text was removed from 2 page(s).", true},
        {"nothing left to remove", "The recognised text was removed from 0 page(s).", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alerts.shown.clear();
        const QString before = doc->current();
        const int generation = doc->generation();
        ASSERT_TRUE(run("removeOCR:"));
        ASSERT_TRUE(edtest::waitUntil([&] { return !alerts.shown.empty(); }, 60000));
        ASSERT_TRUE(settle());
        ASSERT_EQ(alerts.shown.size(), 1u);
        EXPECT_EQ(alerts.shown[0].kind, "info");
        EXPECT_EQ(alerts.shown[0].title, "Text layer");
        EXPECT_EQ(alerts.shown[0].message, c.message);
        EXPECT_EQ(doc->undoStack()->count(), 2);
        EXPECT_EQ(undoLabels().back(), "Remove Text Layer");
        Json args = sent("ocr.remove").back();
        for (const char* own : {"src", "dst", "password"}) args.erase(own);  // what the document adds
        EXPECT_EQ(args, Json::object());
        const std::string text = pdfText(current());
        EXPECT_FALSE(contains(text, "Recognised")) << text;
        for (const char* kept : {"Page 1", "Page 2", "Page 3"}) EXPECT_TRUE(contains(text, kept)) << kept;
        EXPECT_NE(doc->current() == before, c.changes);
        if (!c.changes) {
            // The same version, and the engine's copy did not stay behind.
            EXPECT_EQ(doc->generation(), generation);
            const std::string dst = sent("ocr.remove").back().value("dst", std::string());
            EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(dst)));
        }
    }
    // One step back, the recognised text is there again.
    ASSERT_TRUE(doc->undo());
    settle();
    EXPECT_TRUE(contains(pdfText(current()), "Recognised words"));
}

// A box dragged with the Add Picture tool in the Edit mode: the chosen picture goes onto the page
// inside that box (kept in proportion and centred), as an item of the page's objects; a JPEG is
// stored as the very bytes of the file, a PNG at its own pixel size.
TEST_F(ContentCommandsTest, AddPictureToolPlacesAPngAndAJpegInTheDrawnBox) {
    const std::string jpeg = fixtures::writeJpeg(path("photo.jpg"), 300, 200);
    fixtures::writePng(path("icon.png"), 48, 48);
    fixtures::writeTextPdf(path("plain.pdf"), 1);
    openTapped(path("plain.pdf"));
    struct Case {
        const char* file;
        Json box;     // dragged, page space
        Json placed;  // where the picture lands
    } cases[] = {
        {"photo.jpg", {100, 300, 300, 450}, {100, 308.33, 300, 441.67}},
        {"icon.png", {350, 500, 450, 560}, {370, 500, 430, 560}},
    };
    int steps = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        showFirstPage(Mode::edit);
        window->setTool(Tool::addImage);
        panels.opens.push_back({QString::fromStdString(path(c.file))});
        const QRectF r = inView(c.box);
        drag(r.topLeft(), r.bottomRight());
        ASSERT_TRUE(waitForSteps(++steps));
        EXPECT_TRUE(alerts.shown.empty()) << alerts.shown[0].message.toStdString();
        EXPECT_EQ(undoLabels().back(), "Add Picture");
        const Json args = sent("images.insert").back();
        EXPECT_EQ(args["page"], 0);
        EXPECT_EQ(args["file"], path(c.file));
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(args["rect"][i].get<double>(), c.box[i].get<double>(), 1.0) << i;
        // The new item among the page's objects, where it was asked for.
        bool found = false;
        const Json objects = ask(wire::cmd::objectsList, {{"page", 0}})["objects"];
        for (const Json& o : objects) {
            if (str(member(o, "kind")) != QLatin1String("image")) continue;
            bool here = true;
            for (size_t i = 0; i < 4; ++i) here = here && std::fabs(num(o["bbox"][i]) - num(c.placed[i])) < 1.0;
            found = found || here;
        }
        EXPECT_TRUE(found) << objects.dump();
    }
    const std::vector<StoredPicture> stored = storedPictures(current());
    ASSERT_EQ(stored.size(), 2u);
    int jpegs = 0, pngs = 0;
    for (const StoredPicture& p : stored) {
        if (p.filter == "/DCTDecode") {
            ++jpegs;
            EXPECT_TRUE(p.data == jpeg) << "the JPEG was re-encoded";
            EXPECT_EQ(std::make_pair(p.width, p.height), std::make_pair(300, 200));
        } else {
            ++pngs;
            EXPECT_EQ(std::make_pair(p.width, p.height), std::make_pair(48, 48));
        }
    }
    EXPECT_EQ(jpegs, 1);
    EXPECT_EQ(pngs, 1);
}

// A paragraph clicked in the Edit mode and restyled in the inspector: Apply Style sends only what
// changed. A new colour alone recolours the paragraph where it stands ("Text Colour"); a new size
// retypes it ("Text Style"); either way the words read the same afterwards.
TEST_F(ContentCommandsTest, ApplyStyleSendsOnlyTheChangedKeys) {
    fixtures::PdfBuilder b;
    b.addPage({.cropBox = std::nullopt,
               .content = fixtures::textContent({"Styled paragraph words"}, 72, 600, 14) +
                          fixtures::textContent({"Other words stay"}, 72, 300, 12)});
    b.save(path("styled.pdf"));
    struct Case {
        const char* name;
        std::function<void(Inspector&)> change;
        const char* command;
        const char* label;
        Json sentStyle;  // text.edit's "style"; for the recolour, its "color"
        std::function<void(const Json& paragraph)> check;
    } cases[] = {
        {"colour only", [](Inspector& i) { i.setTextColor(QColor(255, 0, 0)); }, "text.recolor_area", "Text Colour",
         "#FF0000", [](const Json& p) { EXPECT_EQ(p.value("color", ""), "#FF0000") << p.dump(); }},
        {"size only",
         [](Inspector& i) { i.setFontSize(20); },
         "text.edit",
         "Text Style",
         {{"size", 20.0}},
         [](const Json& p) { EXPECT_NEAR(p.value("size", 0.0), 20.0, 0.2) << p.dump(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        openTapped(path("styled.pdf"));
        showFirstPage(Mode::edit);
        Json para;
        const Json before = ask(wire::cmd::textParagraphs, {{"page", 0}})["paragraphs"];
        for (const Json& p : before)
            if (str(member(p, "text")).startsWith(QLatin1String("Styled"))) para = p;
        ASSERT_TRUE(para.is_object());
        const QPointF at = inView(para["bbox"]).center();
        // Clicked until the page's paragraphs are in and the click selects one.
        ASSERT_TRUE(edtest::waitUntil([&] {
            overlay()->repaint();
            mouse(QEvent::MouseButtonPress, at);
            mouse(QEvent::MouseButtonRelease, at);
            const auto& s = in().selection();
            return s && s->kind == Selection::Kind::paragraph;
        }));
        c.change(in());
        QPushButton* apply = window->findChild<QPushButton*>(QStringLiteral("text.apply"));
        ASSERT_NE(apply, nullptr);
        apply->click();
        ASSERT_TRUE(waitForSteps(1));
        EXPECT_TRUE(alerts.shown.empty()) << alerts.shown[0].message.toStdString();
        EXPECT_EQ(undoLabels(), std::vector<QString>{c.label});
        const std::vector<Json> requests = sent(c.command);
        ASSERT_EQ(requests.size(), 1u);
        if (std::string(c.command) == "text.edit") {
            EXPECT_EQ(requests[0]["style"], c.sentStyle) << requests[0].dump();
            EXPECT_EQ(requests[0]["para"], para);
        } else {
            EXPECT_EQ(requests[0]["color"], c.sentStyle) << requests[0].dump();
            EXPECT_EQ(requests[0]["rect"], para["bbox"]);
        }
        // A larger size may wrap the words onto more lines of the paragraph's box.
        std::string text = pdfText(current());
        std::replace(text.begin(), text.end(), '\n', ' ');
        EXPECT_TRUE(contains(text, "Styled paragraph words")) << text;
        EXPECT_TRUE(contains(text, "Other words stay")) << text;
        Json after;
        const Json now = ask(wire::cmd::textParagraphs, {{"page", 0}})["paragraphs"];
        for (const Json& p : now)
            if (str(member(p, "text")).startsWith(QLatin1String("Styled"))) after = p;
        ASSERT_TRUE(after.is_object());
        c.check(after);
    }
}
