// Edits of a page's own content made through the window with the real engine leave the rest of the
// page as it was: a shape moved or deleted on a page that sets a graphics state before its text
// keeps every word and font; a paragraph dragged past the page's edge and back comes back whole;
// a picture inside its frame's clip, or cropped with Crop, shows whole where it is dropped; one
// retyped word keeps its paragraph's font, lines and corner on TeX and LibreOffice pages; a word
// broken at a line end is shown whole in the editor and written without a stray hyphen. What the
// saved file shows is read back with poppler (pdftotext, pdffonts, pdftoppm).
#include <QFile>
#include <QMenu>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QTextCursor>
#include <QTextDocument>
#include <QWindow>
#include <algorithm>
#include <functional>
#include <iostream>
#include <set>

#include "fixtures/content_fixtures.h"
#include "fixtures/input_fixtures.h"
#include "fixtures/pdf_words.h"
#include "fixtures/producer_fixtures.h"
#include "fixtures/readers.h"
#include "text_editing_window.h"

using namespace orvik;
using fixtures::Word;

namespace {

double pageHeight(const std::string& pdf) {
    const std::string size =
        fixtures::runCommand("pdfinfo " + fixtures::shellQuote(pdf) +
                             " 2>/dev/null | sed -n 's/^Page size: *[0-9.]* x \\([0-9.]*\\).*/\\1/p'");
    return size.empty() ? 792 : std::stod(size);
}

// Font names pdffonts lists for the first page.
std::set<std::string> fontNames(const std::string& pdf) {
    const std::string listing = fixtures::runCommand("pdffonts -f 1 -l 1 " + fixtures::shellQuote(pdf) +
                                                     " 2>/dev/null | tail -n +3 | cut -d' ' -f1");
    std::set<std::string> names;
    for (const QString& n : QString::fromStdString(listing).split('\n', Qt::SkipEmptyParts))
        names.insert(n.toStdString());
    return names;
}

// What pdftotext says about the first page on its standard error ("No font in show" and the like).
std::string popplerComplaints(const std::string& pdf) {
    return fixtures::runCommand("pdftotext -f 1 -l 1 " + fixtures::shellQuote(pdf) + " /dev/null 2>&1");
}

// The words of a and b differ: a word missing, added, or moved by more than tolerance.
std::string wordsDiffer(const std::vector<Word>& a, const std::vector<Word>& b, double tolerance) {
    if (a.size() != b.size()) return std::to_string(a.size()) + " words against " + std::to_string(b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        const double off = std::max({std::abs(a[i].x0 - b[i].x0), std::abs(a[i].y0 - b[i].y0),
                                     std::abs(a[i].x1 - b[i].x1), std::abs(a[i].y1 - b[i].y1)});
        if (a[i].text != b[i].text || off > tolerance)
            return a[i].text + " became " + b[i].text + " off by " + std::to_string(off);
    }
    return "";
}

bool nearColour(unsigned a, unsigned b) {
    for (int s = 0; s < 24; s += 8)
        if (std::abs(int((a >> s) & 255) - int((b >> s) & 255)) > 24) return false;
    return true;
}

class PageFidelityTest : public edtest::TextEditingTest {
protected:
    // The Edit mode at 100 % on the first page, with its objects and paragraphs read.
    void editFirstPage() {
        window->resize(1400, 900);
        window->setMode(Mode::edit);
        window->pdfView()->setScaleFactor(1.0);
        window->pdfView()->goToPage(0);
        ASSERT_TRUE(edtest::waitUntil([&] {
            ov->repaint();
            return ov->pageData(0).objects.has_value() && ov->pageData(0).paragraphs.has_value();
        }));
    }
    // Opens file in its window on the first page in the Edit mode; false, with a note, when the
    // case's file cannot be made here.
    bool openInEditMode(const std::string& file, const char* name) {
        if (file.empty()) {
            std::cout << "[ skipped  ] " << name << ": its file cannot be made here\n";
            return false;
        }
        start(file);
        editFirstPage();
        return true;
    }
    std::optional<Json> firstPicture() {
        for (const Json& o : itemsOf(ov->pageData(0).objects))
            if (str(member(o, "kind")) == QLatin1String("image")) return o;
        return std::nullopt;
    }
    // The first object of the page of that kind whose box holds the point (page space).
    std::optional<Json> objectAt(const char* kind, QPointF at) {
        for (const Json& o : itemsOf(ov->pageData(0).objects)) {
            const std::optional<PdfRect> b = PdfRect::fromAny(member(o, "bbox"));
            if (str(member(o, "kind")) == QLatin1String(kind) && b && b->minX() <= at.x() && at.x() <= b->maxX() &&
                b->minY() <= at.y() && at.y() <= b->maxY())
                return o;
        }
        return std::nullopt;
    }
    QRectF inView(const Json& record) {
        return ov->toView(*PdfRect::fromAny(member(record, "bbox")), 0).value_or(QRectF());
    }
    QPointF toView(QPointF pagePoint) { return window->pdfView()->pageToView(0, pagePoint); }

    void mouse(QEvent::Type type, QPointF p) {
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent e(type, p, ov->mapToGlobal(p), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held,
                      Qt::NoModifier);
        QApplication::sendEvent(ov, &e);
    }
    void click(QPointF p) {
        mouse(QEvent::MouseButtonPress, p);
        mouse(QEvent::MouseButtonRelease, p);
    }
    // Selects what is under from with a click, then drags it in steps to to.
    void clickAndDrag(QPointF from, QPointF to) {
        click(from);
        mouse(QEvent::MouseButtonPress, from);
        for (int i = 1; i <= 8; ++i) {
            mouse(QEvent::MouseMove, from + (to - from) * (i / 8.0));
            QApplication::processEvents();
        }
        mouse(QEvent::MouseButtonRelease, to);
    }
    // The move in page space that the last request of the command carried.
    QPointF lastShift(const char* command) {
        const std::vector<Json> moves = sent(command);
        if (moves.empty()) return {};
        const Json& m = moves.back()["matrix"];
        return {m[4].get<double>(), m[5].get<double>()};
    }
    // LibreOffice Writer's PDF of the fixtures' Writer document, converted once per run (it takes
    // seconds) and copied into the test's folder; "" without LibreOffice.
    std::string libreOfficeWriterPdf() {
        static QTemporaryDir made;
        static const bool converted = [] {
            const std::string d = made.path().toStdString();
            fixtures::writePng(d + "/picture.png", 160, 100);
            fixtures::writeFile(d + "/writer.fodt", fixtures::kWriterDocument);
            return fixtures::convertWithLibreOffice(d, {"writer.fodt"});
        }();
        const std::string copy = path("writer.pdf");
        QFile::remove(QString::fromStdString(copy));
        if (!converted || !QFile::copy(made.filePath(QStringLiteral("writer.pdf")), QString::fromStdString(copy)))
            return "";
        return copy;
    }
    // Saves the document to its own file through the Save command; the file's path.
    std::string save() {
        EXPECT_TRUE(run("saveDocument:"));
        EXPECT_TRUE(settle());
        EXPECT_TRUE(alerts.shown.empty()) << alerts.shown.front().message.toStdString();
        return doc->filePath().toStdString();
    }
    // Page `page` (from 1) of the pdfTeX manual as a file of its own in the test's folder; "" when
    // there is no manual or no such page.
    std::string manualPage(int page) {
        const std::string manual = fixtures::texManual(), f = path("tex.pdf");
        if (manual.empty() || page < 1) return "";
        fixtures::runCommand("qpdf --empty --pages " + fixtures::shellQuote(manual) + " " + std::to_string(page) +
                             " -- " + fixtures::shellQuote(f));
        return fixtures::fileExists(f) ? f : std::string();
    }
    // In the open editor, selects word and types its letters the other way round over it (the same
    // letters, which the font's subset has) into *turned, commits with the keys and waits for the edit.
    // Call it through ASSERT_NO_FATAL_FAILURE.
    void typeOverTurned(const QString& word, QString* turned) {
        *turned = word;
        std::reverse(turned->begin(), turned->end());
        const QString shown = textView()->document()->toPlainText();
        const int at = shown.indexOf(QRegularExpression("\\b" + word + "\\b"));
        ASSERT_GE(at, 0) << shown.toStdString();
        QTextCursor cursor(textView()->document());
        cursor.setPosition(at);
        cursor.setPosition(at + int(word.size()), QTextCursor::KeepAnchor);
        textView()->setTextCursor(cursor);
        QTest::keyClicks(textView(), *turned);
        commitWithKeys();
        ASSERT_TRUE(waitForSteps(1));
        EXPECT_TRUE(alerts.shown.empty()) << alerts.shown.front().message.toStdString();
    }
};

// ---- A shape on a page that sets a graphics state before its text ----

TEST_F(PageFidelityTest, AShapeMovedOrDeletedOnAPageWithAGraphicsStateKeepsEveryWordAndFont) {
    const struct {
        const char* name;
        bool deleted;  // else dragged up by 60 points
    } cases[] = {{"moved", false}, {"deleted", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = fixtures::writeGraphicsStatePage(path((std::string(c.name) + ".pdf").c_str()));
        const std::vector<Word> words = fixtures::pdfWords(file);
        const std::set<std::string> fonts = fontNames(file);
        const fixtures::Raster shown = fixtures::renderPage(file, 0, 36);
        ASSERT_FALSE(words.empty());
        ASSERT_EQ(fonts.count("Helvetica"), 1u);

        start(file);
        editFirstPage();
        const std::optional<Json> shape = objectAt("path", {150, 625});  // the red shape inside q/gs/Q
        ASSERT_TRUE(shape);
        const QPointF centre = inView(*shape).center();
        if (c.deleted) {
            click(centre);
            ASSERT_TRUE(window->inspector()->selection());
            QTest::keyClick(ov, Qt::Key_Delete);
        } else {
            clickAndDrag(centre, toView({150, 685}));
        }
        ASSERT_TRUE(waitForSteps(1));
        EXPECT_EQ(undoLabels(), std::vector<QString>{c.deleted ? QStringLiteral("Delete") : QStringLiteral("Move")});
        const std::string saved = save();

        EXPECT_EQ(wordsDiffer(words, fixtures::pdfWords(saved), 0.5), "") << "every word where it was";
        EXPECT_EQ(fontNames(saved), fonts);
        EXPECT_EQ(popplerComplaints(saved), "");
        // Below the shape (the text, the 2 pt rule, the blue shape) nothing changed.
        const fixtures::Raster now = fixtures::renderPage(saved, 0, 36);
        EXPECT_EQ(fixtures::diffPixels(shown, now, 0, 0, 612, 590), 0);
        EXPECT_EQ(fixtures::darkPixels(now, 110, 610, 190, 640), 0) << "the shape left its place";
        EXPECT_EQ(fixtures::darkPixels(now, 110, 670, 190, 700) > 0, !c.deleted) << "and stands where it was dropped";
        window->close();
    }
}

// A shape filled and outlined as two paths of one outline (as LibreOffice writes it) is picked,
// moved and deleted whole: no outline is left where it was.
TEST_F(PageFidelityTest, AShapeWhoseOutlineIsAPathOfItsOwnMovesAndGoesWithIt) {
    for (const bool deleted : {false, true}) {
        SCOPED_TRACE(deleted ? "deleted" : "moved");
        const std::string file = path(deleted ? "outlined-deleted.pdf" : "outlined-moved.pdf");
        fixtures::PdfBuilder b;
        fixtures::PageSpec page;
        page.content =
            "q 0.2 0.4 0.65 rg 100 600 100 50 re f* Q q 0 0 0 RG 2 w 100 600 100 50 re S Q\n"
            "BT /F1 12 Tf 72 300 Td (A paragraph under the shape) Tj ET\n";
        b.addPage(page);
        b.save(file);
        start(file);
        editFirstPage();
        const std::optional<Json> fill = objectAt("path", {150, 625});
        ASSERT_TRUE(fill);
        const QPointF centre = inView(*fill).center();
        if (deleted) {
            click(centre);
            QTest::keyClick(ov, Qt::Key_Delete);
        } else {
            clickAndDrag(centre, centre + (toView({150, 425}) - toView({150, 625})));
        }
        ASSERT_TRUE(waitForSteps(1));
        const std::vector<Json> requests = sent(deleted ? "objects.delete" : "objects.transform");
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0]["objects"].size(), 2u) << "the fill and its outline";
        const fixtures::Raster now = fixtures::renderPage(save(), 0, 72);
        EXPECT_EQ(fixtures::darkPixels(now, 96, 596, 204, 654), 0) << "nothing of the shape where it was";
        EXPECT_EQ(fixtures::darkPixels(now, 96, 396, 204, 454) > 0, !deleted) << "the outline where it was dropped";
        window->close();
    }
}

// ---- A paragraph dragged past the page's right edge and back, with the pointer ----

TEST_F(PageFidelityTest, UnderXvfbAParagraphDraggedPastTheRightEdgeAndBackKeepsEveryWord) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) GTEST_SKIP() << "needs an X server";
    const std::string file = path("edge.pdf");
    {
        fixtures::PdfBuilder b;
        fixtures::PageSpec page;
        page.content =
            "BT /F1 12 Tf 300 700 Td 14 TL (Words that run on along the first line of it) Tj T* (and a second line "
            "here) Tj T* (third line) Tj ET\n"
            "BT /F1 12 Tf 72 400 Td (Another paragraph stays put) Tj ET\n";
        b.addPage(page);
        b.save(file);
    }
    const std::vector<Word> words = fixtures::pdfWords(file);
    start(file);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    const Json para = showParagraph("Words that");
    ASSERT_TRUE(para.is_object());
    QWindow* win = window->windowHandle();
    auto inWindow = [&](QPointF inOverlay) { return ov->mapTo(window, inOverlay.toPoint()); };
    auto dragWithThePointer = [&](QPoint a, QPoint b) {
        QTest::mouseClick(win, Qt::LeftButton, Qt::NoModifier, a);
        EXPECT_TRUE(edtest::waitUntil([&] { return window->inspector()->selection().has_value(); }));
        QTest::mousePress(win, Qt::LeftButton, Qt::NoModifier, a);
        for (int i = 1; i <= 10; ++i) {
            QTest::mouseMove(win, a + (b - a) * i / 10);
            edtest::spin(10);
        }
        QTest::mouseRelease(win, Qt::LeftButton, Qt::NoModifier, b);
    };
    // Out: 220 points to the right, so most of the first line is past the edge.
    const QRectF shown = paragraphInView(para);
    const QPoint from = inWindow(QPointF(shown.left() + 30, shown.center().y()));
    const QPoint out = from + (inWindow(toView({520, 0})) - inWindow(toView({300, 0})));
    dragWithThePointer(from, out);
    ASSERT_TRUE(waitForSteps(1));
    EXPECT_NEAR(lastShift("text.move_area").x(), 220, 1.5);
    EXPECT_LT(fixtures::pdfWords(current()).size(), words.size()) << "part of it is out of sight";
    // Back: pressed on what is still on the page, let go by the same distance the other way.
    const Json moved = showParagraph("Words that");
    ASSERT_TRUE(moved.is_object());
    const QRectF there = paragraphInView(moved);
    const QPoint again = inWindow(QPointF(there.left() + 30, there.center().y()));
    dragWithThePointer(again, again - (out - from));
    ASSERT_TRUE(waitForSteps(2));
    EXPECT_EQ(str(member(paragraph(0), "text")), str(member(para, "text"))) << "one paragraph with every word";
    EXPECT_EQ(wordsDiffer(words, fixtures::pdfWords(save()), 0.5), "");
}

// ---- A picture in a clip, moved ----

// A LibreOffice-like page: text in a page-wide clip, a picture inside its frame's clip with its
// own matrix inside that.
const char* kFramedPage =
    "q 0 0 612 792 re W* n q 0 0 0 rg BT /F1 12 Tf 56.8 760 Td (A heading above the picture) Tj ET Q Q\n"
    "q 100 500 200 150 re W* n q 200 0 0 150 100 500 cm /Im1 Do Q Q\n";

// The share of points inside box (page space, 2 pt in from its edges) of a that are not the same
// colour at box moved by shift in b.
double movedRegionDiffers(const fixtures::ColorRaster& a, const fixtures::ColorRaster& b, const PdfRect& box,
                          QPointF shift) {
    int n = 0, total = 0;
    for (double y = box.minY() + 2; y < box.maxY() - 2; y += 1)
        for (double x = box.minX() + 2; x < box.maxX() - 2; x += 1, ++total)
            if (!nearColour(a.pointColor(float(x + 0.5), float(y + 0.5)),
                            b.pointColor(float(x + shift.x() + 0.5), float(y + shift.y() + 0.5))))
                ++n;
    return total ? double(n) / total : 1.0;
}

TEST_F(PageFidelityTest, APictureInAClipMovedThroughTheWindowShowsWholeAtItsNewPlace) {
    auto framed = [&](const char* name) {
        const std::string f = path(name);
        fixtures::writeContentPdf(f, {{{"Im1", fixtures::XObjectSpec::Image, 8, 6, "", {}}}, {kFramedPage}});
        return f;
    };
    struct Case {
        const char* name;
        std::function<std::string()> write;  // the file, "" when it cannot be made here
        bool cropFirst;                      // cropped with Crop… before the move
    };
    const Case cases[] = {
        {"in its frame's clip", [&] { return framed("framed.pdf"); }, false},
        {"cropped with Crop…", [&] { return framed("tocrop.pdf"); }, true},
        {"in LibreOffice Writer's frame", [&] { return libreOfficeWriterPdf(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = c.write();
        if (!openInEditMode(file, c.name)) continue;
        std::optional<Json> pic = firstPicture();
        ASSERT_TRUE(pic);
        int steps = 0;
        if (c.cropFirst) {
            // Crop… from the picture's menu, then the area to keep drawn over it.
            const QRectF r = inView(*pic);
            click(r.center());
            std::unique_ptr<QMenu> menu(ov->menuFor(r.center()));
            ASSERT_TRUE(menu);
            for (QAction* a : menu->actions())
                if (a->text() == QStringLiteral("Crop…")) a->trigger();
            ASSERT_EQ(window->inspector()->tool(), Tool::crop);
            mouse(QEvent::MouseButtonPress, toView({150, 600}));
            for (int i = 1; i <= 4; ++i) mouse(QEvent::MouseMove, toView({150 + 25.0 * i, 600 - 12.5 * i}));
            mouse(QEvent::MouseButtonRelease, toView({250, 550}));
            ASSERT_TRUE(waitForSteps(++steps));
            ASSERT_EQ(sent("objects.crop").size(), 1u);
            editFirstPage();
            pic = firstPicture();
            ASSERT_TRUE(pic);
        }
        const PdfRect box = *PdfRect::fromAny(member(*pic, "bbox"));
        const double height = pageHeight(file);
        const fixtures::ColorRaster before = fixtures::renderPageColor(current(), 0, 72, float(height));
        // Dropped 300 points lower, wholly outside where its clip was.
        const QPointF grip = inView(*pic).center();
        clickAndDrag(grip, grip + (toView({0, 0}) - toView({0, 300})));
        ASSERT_TRUE(waitForSteps(++steps));
        const QPointF shift = lastShift("objects.transform");
        EXPECT_NEAR(shift.y(), -300, 1.5);
        const fixtures::ColorRaster after = fixtures::renderPageColor(save(), 0, 72, float(height));
        EXPECT_LT(movedRegionDiffers(before, after, box, shift), 0.01) << "the whole picture at its new place";
        window->close();
    }
}

// ---- One word retyped in the in-place editor ----

TEST_F(PageFidelityTest, RetypingAWordKeepsTheParagraphsFontLinesAndCorner) {
    const struct {
        const char* name;
        std::function<std::string()> write;
    } cases[] = {
        {"pdfTeX", [&] { return manualPage(2); }},
        {"LibreOffice Writer", [&] { return libreOfficeWriterPdf(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = c.write();
        if (!openInEditMode(file, c.name)) continue;
        // The longest paragraph with a plain word to change.
        Json para;
        for (const Json& p : itemsOf(ov->pageData(0).paragraphs)) {
            const std::string text = str(member(p, "text")).toStdString();
            if (!fixtures::wordToChange(text).empty() &&
                (para.is_null() || text.size() > str(member(para, "text")).toStdString().size()))
                para = p;
        }
        ASSERT_TRUE(para.is_object());
        const QString text = str(member(para, "text"));
        const QString word = QString::fromStdString(fixtures::wordToChange(text.toStdString()));
        const double height = pageHeight(file);
        const PdfRect was = *PdfRect::fromAny(member(para, "bbox"));
        auto linesIn = [&](const std::string& pdf, const PdfRect& b) {
            std::vector<double> lines;
            for (const Word& w : fixtures::pdfWords(pdf, 0, height)) {
                const double cx = (w.x0 + w.x1) / 2, cy = (w.y0 + w.y1) / 2;
                if (cx < b.minX() - 1 || cx > b.maxX() + 1 || cy < b.minY() - 1 || cy > b.maxY() + 1) continue;
                if (std::none_of(lines.begin(), lines.end(), [&](double y) { return std::abs(y - w.y0) < 2; }))
                    lines.push_back(w.y0);
            }
            return lines.size();
        };

        // The editor opened on the paragraph with a double click; the word selected and typed over.
        showParagraph(text.left(12).toUtf8().constData());
        doubleClick(paragraphInView(para).center());
        ASSERT_TRUE(editing->isEditingText());
        QString turned;
        ASSERT_NO_FATAL_FAILURE(typeOverTurned(word, &turned));

        Json changed;
        const Json list = ask(wire::cmd::textParagraphs, {{"page", 0}})["paragraphs"];
        for (const Json& p : list)
            if (str(member(p, "text")).contains(turned)) changed = p;
        ASSERT_TRUE(changed.is_object()) << "the new word is read in a paragraph: " << list.dump();
        EXPECT_EQ(changed["font"], para["font"]);
        const PdfRect now = *PdfRect::fromAny(member(changed, "bbox"));
        EXPECT_NEAR(now.minX(), was.minX(), 1.0) << "the left edge";
        EXPECT_NEAR(now.maxY(), was.maxY(), 1.0) << "the top";
        const std::string saved = save();
        EXPECT_EQ(fontNames(saved), fontNames(file));
        EXPECT_EQ(linesIn(saved, now), linesIn(file, was)) << "the same number of lines";
        window->close();
    }
}

// ---- A word broken at a line end, retyped in the in-place editor ----

// The first page (from 1) of the first ten of pdf whose text breaks a word at a line end, as
// pdftotext reads it ("man-" then "agement"); 0 when there is none.
int pageWithABrokenWord(const std::string& pdf) {
    const QStringList pages = QString::fromStdString(fixtures::runCommand("pdftotext -layout -f 1 -l 10 " +
                                                                          fixtures::shellQuote(pdf) + " - 2>/dev/null"))
                                  .split('\f');
    static const QRegularExpression broken(QStringLiteral("[a-z]{2,}-\\n\\s*[a-z]{2,}"));
    for (int i = 0; i < int(pages.size()); ++i)
        if (pages[i].contains(broken)) return i + 1;
    return 0;
}

TEST_F(PageFidelityTest, AWordBrokenAtALineEndIsEditedWholeAndWrittenWithoutAStrayHyphen) {
    const QString soft(QChar(0x00AD));
    const struct {
        const char* name;
        std::function<std::string()> write;
    } cases[] = {
        {"a page written here",
         [&] {
             fixtures::PdfBuilder b;
             fixtures::PageSpec page;
             page.content = fixtures::kHyphenatedParagraph;
             b.addPage(page);
             b.save(path("hyphens.pdf"));
             return path("hyphens.pdf");
         }},
        {"pdfTeX",
         [&] {
             const std::string manual = fixtures::texManual();
             return manual.empty() ? std::string() : manualPage(pageWithABrokenWord(manual));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = c.write();
        if (!openInEditMode(file, c.name)) continue;
        // A paragraph whose joined text mends a broken word: "improve- ments" is "improve\u00ADments".
        Json para;
        QString left, right;
        static const QRegularExpression mended(QStringLiteral("(\\w+)\\x{00AD}(\\w+)"));
        for (const Json& p : itemsOf(ov->pageData(0).paragraphs)) {
            const QRegularExpressionMatch m = mended.match(str(member(p, "joined")));
            if (m.hasMatch() && para.is_null()) para = p, left = m.captured(1), right = m.captured(2);
        }
        ASSERT_TRUE(para.is_object()) << "a paragraph with a broken word";
        const QString text = str(member(para, "text")), whole = left + right;
        ASSERT_TRUE(text.contains(left + "- " + right) || text.contains(left + "-\n" + right)) << text.toStdString();

        // The editor shows the word whole; committed unchanged, nothing is written.
        auto openEditor = [&] {
            showParagraph(text.left(12).toUtf8().constData());
            doubleClick(paragraphInView(para).center());
            ASSERT_TRUE(editing->isEditingText());
        };
        const size_t edits = sent("text.edit").size();
        openEditor();
        const QString shown = textView()->document()->toPlainText();
        EXPECT_TRUE(QString(shown).remove(soft).contains(whole)) << shown.toStdString();
        EXPECT_FALSE(shown.contains(left + "-")) << shown.toStdString();
        EXPECT_EQ(shown, str(member(para, "joined")));
        commitWithKeys();
        QApplication::processEvents();
        EXPECT_EQ(sent("text.edit").size(), edits) << "an unchanged paragraph is not written";

        // Another word changed: the saved page reads the broken word whole, or broken at a line end
        // again, and never with a hyphen inside a line.
        openEditor();
        const QString word = QString::fromStdString(fixtures::wordToChange(shown.toStdString()));
        ASSERT_FALSE(word.isEmpty());
        QString turned;
        ASSERT_NO_FATAL_FAILURE(typeOverTurned(word, &turned));
        const std::string saved = save();
        const QString read = QString::fromStdString(
            fixtures::runCommand("pdftotext -f 1 -l 1 " + fixtures::shellQuote(saved) + " - 2>/dev/null"));
        EXPECT_TRUE(read.contains(turned)) << read.toStdString();
        EXPECT_TRUE(QString(read).remove(QStringLiteral("-\n")).contains(whole)) << read.toStdString();
        for (const QString& line : read.split('\n'))
            EXPECT_FALSE(line.contains(left + "- " + right) || line.contains(left + "-" + right)) << line.toStdString();
        window->close();
    }
}

}  // namespace
