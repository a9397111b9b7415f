// The document wrapper the page view and the form sync read: opening, geometry, text, forms, links.
#include "pdfview/pdf_doc.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>

#include "fixtures/pdf_builder.h"
#include "fixtures/view_fixtures.h"
#include "pdfview/text_search.h"

using orvik::FormWidget;
using orvik::PdfDoc;

namespace {

// The directory is made on the first call and shared by the tests here, so each test gives its PDF
// a file name of its own; a repeated name would overwrite another test's file.
std::string tempDir() {
    static std::string dir = fixtures::makeTempDir("pdfdoc");
    return dir;
}

// The status check is not fatal: a failed open is recorded with its message and a null document
// can still come back, which is why callers assert the pointer before using it.
std::shared_ptr<PdfDoc> openOk(const std::string& path, const QString& password = {}) {
    auto r = PdfDoc::open(QString::fromStdString(path), password);
    EXPECT_EQ(r.status, PdfDoc::OpenStatus::Ok) << r.message.toStdString();
    return r.doc;
}

}  // namespace

// Each kind of failure has its own status: an encrypted file opened without a password differs
// from one given a wrong password, and a file that is not a PDF differs from one that cannot be
// read.
TEST(PdfDoc, OpenReportsWhatIsWrong) {
    std::string plain = tempDir() + "/plain.pdf", locked = tempDir() + "/locked.pdf", junk = tempDir() + "/junk.pdf";
    fixtures::writeTextPdf(plain, 3);
    fixtures::writeTextPdf(
        locked, 2, {.method = PDF_ENCRYPT_AES_128, .userPassword = "sesame", .ownerPassword = "", .permissions = -1});
    fixtures::writeFile(junk, "this is not a PDF at all");
    // The page count is compared only when a document comes back, so the 0 in the failing rows is
    // filler.
    struct Case {
        std::string path;
        QString password;
        PdfDoc::OpenStatus status;
        int pages;
    } cases[] = {
        {plain, "", PdfDoc::OpenStatus::Ok, 3},
        {locked, "", PdfDoc::OpenStatus::NeedsPassword, 0},
        {locked, "wrong", PdfDoc::OpenStatus::WrongPassword, 0},
        {locked, "sesame", PdfDoc::OpenStatus::Ok, 2},
        {junk, "", PdfDoc::OpenStatus::NotPdf, 0},
        {tempDir() + "/missing.pdf", "", PdfDoc::OpenStatus::Unreadable, 0},
    };
    for (const Case& c : cases) {
        auto r = PdfDoc::open(QString::fromStdString(c.path), c.password);
        EXPECT_EQ(r.status, c.status) << c.path << " / " << c.password.toStdString();
        // A document must be handed out exactly when the status is Ok; no failure may leave a
        // half-opened one behind.
        EXPECT_EQ(r.doc != nullptr, c.status == PdfDoc::OpenStatus::Ok);
        if (r.doc) {
            EXPECT_EQ(r.doc->pageCount(), c.pages);
        }
    }
}

TEST(PdfDoc, GeometryFollowsRotationAndCropBox) {
    fixtures::PdfBuilder b;
    // The crop box is 500 wide and 600 high, and the quarter turn swaps the sides, so the
    // displayed size is 600 x 500. A wire point (x, y) lands at (y - 100, x - 50).
    b.addPage({.width = 600, .height = 800, .rotate = 90, .cropBox = fz_make_rect(50, 100, 550, 700), .content = ""});
    // With no crop box given, the media box stands in for it, including its offset: the crop box's
    // left edge must read 10, and the 800 point height becomes the displayed width.
    b.addPage({.width = 600,
               .height = 800,
               .originX = 10,
               .originY = 20,
               .rotate = 270,
               .cropBox = std::nullopt,
               .content = ""});
    std::string path = tempDir() + "/geometry.pdf";
    b.save(path);
    auto doc = openOk(path);
    ASSERT_TRUE(doc);
    orvik::PageGeometry g = doc->geometry(0);
    EXPECT_EQ(g.rotation, 90);
    EXPECT_NEAR(g.size.width(), 600, 0.01);
    EXPECT_NEAR(g.size.height(), 500, 0.01);
    // Rotated 90 degrees clockwise: the crop box's lower-left corner is the display's top-left.
    QPointF topLeft = g.toDisplay(QPointF(50, 100));
    EXPECT_NEAR(topLeft.x(), 0, 0.01);
    EXPECT_NEAR(topLeft.y(), 0, 0.01);
    // The opposite corner pins down direction as well as origin: (550, 700) goes to (700 - 100,
    // 550 - 50) = (600, 500), the display's bottom-right.
    QPointF far = g.toDisplay(QPointF(550, 700));
    EXPECT_NEAR(far.x(), 600, 0.01);
    EXPECT_NEAR(far.y(), 500, 0.01);
    // toWire must undo toDisplay. The first point, (100, 600), passes through (500, 50) on
    // display; the second adds fractions, which must survive the round trip.
    for (QPointF wire : {QPointF(100, 600), QPointF(333.5, 123.25)}) {
        QPointF back = g.toWire(g.toDisplay(wire));
        EXPECT_NEAR(back.x(), wire.x(), 1e-3);
        EXPECT_NEAR(back.y(), wire.y(), 1e-3);
    }
    orvik::PageGeometry g2 = doc->geometry(1);
    EXPECT_EQ(g2.rotation, 270);
    EXPECT_NEAR(g2.size.width(), 800, 0.01);
    EXPECT_NEAR(g2.cropBox.left(), 10, 0.01);
}

TEST(PdfDoc, FindsEveryHitInDocumentOrderIgnoringCaseAndAccents) {
    fixtures::PdfBuilder b;
    b.addPage({.cropBox = std::nullopt, .content = fixtures::textContent({"alpha beta", "ALPHA gamma alpha"})});
    b.addPage({.cropBox = std::nullopt, .content = fixtures::textContent({"no match here"})});
    b.addPage({.cropBox = std::nullopt, .content = fixtures::textContent({"Alpha"})});
    std::string path = tempDir() + "/find.pdf";
    b.save(path);
    auto doc = openOk(path);
    ASSERT_TRUE(doc);
    // The needle is written as UTF-8 bytes. A hex escape takes in every hex digit after it, so it
    // ends here only because "l" is not one; a needle with a to f in that place would need a split
    // literal.
    auto hits = doc->find(QString::fromUtf8("\xC3\xA1lpha"));  // "álpha"
    ASSERT_EQ(hits.size(), 4u);
    // Page 1 has no match and so is absent here. The fatal size check above keeps the loop within
    // these four entries.
    int pages[] = {0, 0, 0, 2};
    for (size_t i = 0; i < hits.size(); ++i) {
        ASSERT_EQ(hits[i].lines.size(), 1u);
        EXPECT_EQ(hits[i].lines[0].page, pages[i]);
        // The comparison is lowered because the hits come from text in three spellings: alpha,
        // ALPHA and Alpha.
        EXPECT_EQ(hits[i].text.toLower(), "alpha");
    }
    // Same line: the first "ALPHA" lies left of the second "alpha".
    EXPECT_LT(hits[1].lines[0].rect.left(), hits[2].lines[0].rect.left());
    // First line lies above the second one (wire space: y up).
    EXPECT_GT(hits[0].lines[0].rect.top(), hits[1].lines[0].rect.top());
    // A needle made only of blanks gives no hits, just like a word that does not occur.
    EXPECT_TRUE(doc->find("   ").empty());
    EXPECT_TRUE(doc->find("delta").empty());
}

// A search as the window runs it: pages read on several threads, hits handed on in page order. Its
// hits are the same, in the same order, as a page-by-page reading on one instance; a second search
// of the same document (its text kept, character boxes let go past a few dozen pages) too.
TEST(TextSearch, FindsWhatAOneThreadReadingFindsInTheSameOrder) {
    fixtures::PdfBuilder b;
    const int pages = 150;
    // The moduli spread the matches unevenly over the pages. i % 7 == 3 holds on 21 pages (3, 10,
    // ... 143) and i % 11 == 5 on 14 (5, 16, ... 148); both hold on pages 38 and 115.
    for (int i = 0; i < pages; ++i) {
        std::vector<std::string> lines = {"page " + std::to_string(i) + " opens here"};
        if (i % 7 == 3) lines.push_back("a Needle and a NEEDLE");
        if (i % 11 == 5) lines.push_back("the needle");
        if (i % 13 == 0) lines.push_back("Thread ends this line");
        b.addPage({.cropBox = std::nullopt, .content = fixtures::textContent(lines)});
    }
    std::string path = tempDir() + "/search-threads.pdf";
    b.save(path);
    // The expected hits come from a second instance of the same file, so the threaded search is
    // not compared with a reading through its own PdfDoc.
    auto reference = openOk(path);
    auto doc = openOk(path);
    ASSERT_TRUE(reference && doc);

    // Runs one search to its end and returns the hits in the order they were delivered. It uses
    // EXPECT checks throughout because gtest's ASSERT macros cannot be used in a function that
    // returns a value.
    auto search = [&](const QString& needle) {
        orvik::TextSearch searcher;
        std::vector<orvik::TextSelection> hits;
        std::vector<int> batchPages;
        bool finished = false;
        // Connected without a context object, the lambda runs in whichever thread emits the
        // signal. It fills plain locals without a lock, so batches have to be emitted on the
        // test's thread.
        QObject::connect(&searcher, &orvik::TextSearch::found, [&](const std::vector<orvik::PageHits>& batch) {
            for (const auto& page : batch) {
                batchPages.push_back(page.page);
                hits.insert(hits.end(), page.hits.begin(), page.hits.end());
            }
        });
        QObject::connect(&searcher, &orvik::TextSearch::finished, [&] { finished = true; });
        // Both connections are in place before the start, so no batch or finish signal can be
        // missed.
        searcher.start(doc, needle);
        // Running the event loop lets work posted from other threads arrive here. The 60 second
        // limit turns a search that does not finish into a failed check instead of a hang.
        QElapsedTimer limit;
        limit.start();
        while (!finished && limit.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        EXPECT_TRUE(finished);
        EXPECT_TRUE(std::is_sorted(batchPages.begin(), batchPages.end()));
        // Sorted and without equal neighbours means strictly rising: a page may appear in one
        // batch only, and once in it.
        EXPECT_EQ(std::adjacent_find(batchPages.begin(), batchPages.end()), batchPages.end());
        return hits;
    };
    // A failed ASSERT leaves only this lambda, so the test goes on to its next search. The size
    // checks come before the loops because both lists are read with the same index.
    auto same = [](const std::vector<orvik::TextSelection>& got, const std::vector<orvik::TextSelection>& want) {
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got[i].text, want[i].text);
            ASSERT_EQ(got[i].lines.size(), want[i].lines.size());
            for (size_t l = 0; l < got[i].lines.size(); ++l) {
                EXPECT_EQ(got[i].lines[l].page, want[i].lines[l].page);
                EXPECT_EQ(got[i].lines[l].rect, want[i].lines[l].rect);
            }
        }
    };
    auto needles = reference->find("needle");
    // Two hits on 21 pages, one more on 14 (two of those pages hold three).
    EXPECT_EQ(needles.size(), size_t(21 * 2 + 14));
    // These traces share one scope and pile up: a failure in a later search also prints the labels
    // of the earlier ones.
    SCOPED_TRACE("fresh");
    same(search("needle"), needles);
    SCOPED_TRACE("again");
    // Each call makes a new TextSearch on the same document. The capitals must give the very hits
    // found for the lower-case word.
    same(search("NEEDLE"), needles);
    SCOPED_TRACE("another word");
    same(search("thread"), reference->find("thread"));
    SCOPED_TRACE("across a line break");
    same(search("here a needle"), reference->find("here a needle"));
    // Two empty lists would also compare equal, so the phrase must really occur: it joins the end
    // of "opens here" to the "a Needle" line below it.
    EXPECT_FALSE(reference->find("here a needle").empty());
    // The finish signal is due even when there is nothing to report, since the helper checks for
    // it.
    SCOPED_TRACE("nowhere");
    EXPECT_TRUE(search("haystack").empty());
}

TEST(PdfDoc, SelectionBetweenTwoLinesHasOneBoxPerLine) {
    fixtures::PdfBuilder b;
    b.addPage({.cropBox = std::nullopt, .content = fixtures::textContent({"first line of text", "second line here"})});
    std::string path = tempDir() + "/select.pdf";
    b.save(path);
    auto doc = openOk(path);
    ASSERT_TRUE(doc);
    orvik::PageGeometry g = doc->geometry(0);
    // The word's own boxes supply the drag points, so the test does not depend on hard-coded glyph
    // widths.
    auto words = doc->find("line");
    ASSERT_EQ(words.size(), 2u);
    QRectF w1 = words[0].lines[0].rect, w2 = words[1].lines[0].rect;  // wire space
    // From the left edge of "line" on the first line to just past "line" on the second.
    QPointF a = g.toDisplay(QPointF(w1.left() + 0.5, w1.center().y()));
    QPointF z = g.toDisplay(QPointF(w2.right() + 0.5, w2.center().y()));
    auto sel = doc->selectText(0, z, 0, a);  // dragged upwards: order does not matter
    ASSERT_EQ(sel.lines.size(), 2u);
    EXPECT_EQ(sel.text, "line of text\nsecond line");
    // Lines come top to bottom even though the drag ran upwards; with y growing upwards, the upper
    // line has the larger value.
    EXPECT_GT(sel.lines[0].rect.bottom(), sel.lines[1].rect.bottom());
}

// A drag along one line of a paragraph to well past its end selects that line, also when a longer
// line above or below it reaches nearer to the pointer.
TEST(PdfDoc, ADragPastTheEndOfALineSelectsThatLine) {
    fixtures::PdfBuilder b;
    const std::vector<std::string> lines = {"A short one", "A much longer line of text", "Short again"};
    b.addPage({.cropBox = std::nullopt, .content = fixtures::textContent(lines)});
    std::string path = tempDir() + "/rows.pdf";
    b.save(path);
    auto doc = openOk(path);
    ASSERT_TRUE(doc);
    orvik::PageGeometry g = doc->geometry(0);
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        // The three rows give y = 724, 708 and 692.
        const double y = 720 - 16.0 * double(i) + 4;  // inside the line's row, above its baseline
        // Both ends lie past the text, at different distances, and must select the same whole
        // line.
        for (double end : {260.0, 400.0}) {
            auto sel = doc->selectText(0, g.toDisplay(QPointF(70, y)), 0, g.toDisplay(QPointF(end, y)));
            ASSERT_EQ(sel.lines.size(), 1u) << end;
            EXPECT_EQ(sel.text.toStdString(), lines[i]) << end;
        }
    }
}

TEST(PdfDoc, FormWidgetsAreReadAndSetAndReachTheValues) {
    std::string path = tempDir() + "/form.pdf";
    fixtures::writeFormPdf(path);
    auto doc = openOk(path);
    ASSERT_TRUE(doc);
    auto w = doc->widgets(0);
    // Six widgets but five values below: the two radio buttons share the name "color". The
    // positions in this list are the indexes that setText and setOn take.
    ASSERT_EQ(w.size(), 6u);
    EXPECT_EQ(w[0].kind, FormWidget::Kind::Text);
    EXPECT_EQ(w[0].name, "name");
    EXPECT_NEAR(w[0].rect.left(), 72, 0.01);
    // In wire space y grows upwards, so bottom(), the larger y, is the field's upper edge.
    EXPECT_NEAR(w[0].rect.bottom(), 620, 0.01);
    EXPECT_EQ(w[1].kind, FormWidget::Kind::CheckBox);
    EXPECT_EQ(w[1].onState, "Yes");
    EXPECT_EQ(w[2].kind, FormWidget::Kind::Radio);
    EXPECT_EQ(w[2].name, "color");
    EXPECT_EQ(w[3].onState, "Blue");
    EXPECT_EQ(w[4].kind, FormWidget::Kind::ComboBox);
    EXPECT_EQ(w[4].options, QStringList({"S", "M", "L"}));
    EXPECT_TRUE(w[5].readOnly);

    std::map<std::string, std::string> before = doc->widgetValues();
    EXPECT_EQ(before, (std::map<std::string, std::string>{
                          {"name", ""}, {"agree", "false"}, {"color", ""}, {"size", ""}, {"fixed", "locked"}}));

    // Only a rise is required, not a step of one, so a change may raise the revision by more.
    int rev = doc->revision(0);
    EXPECT_TRUE(doc->setText(0, 0, QString::fromUtf8("Zo\xC3\xAB")));
    EXPECT_GT(doc->revision(0), rev);
    EXPECT_TRUE(doc->setOn(0, 1, true));
    EXPECT_TRUE(doc->setOn(0, 2, true));
    EXPECT_TRUE(doc->setOn(0, 3, true));  // the other radio button: the first turns off
    EXPECT_TRUE(doc->setText(0, 4, "M"));
    EXPECT_FALSE(doc->setText(0, 5, "changed"));  // read-only
    EXPECT_FALSE(doc->setText(0, 1, "text into a check box"));

    // The refused calls must leave no trace: "fixed" keeps its value and "agree" is still true
    // after the attempt to put text into it.
    std::map<std::string, std::string> after = doc->widgetValues();
    EXPECT_EQ(after,
              (std::map<std::string, std::string>{
                  {"name", "Zo\xC3\xAB"}, {"agree", "true"}, {"color", "Blue"}, {"size", "M"}, {"fixed", "locked"}}));
    // The list is read anew because w was filled before the changes.
    auto again = doc->widgets(0);
    EXPECT_FALSE(again[2].on);
    EXPECT_TRUE(again[3].on);
}

TEST(PdfDoc, LinksAndRecordings) {
    std::string path = tempDir() + "/links.pdf";
    fixtures::writeFormPdf(path);
    auto doc = openOk(path);
    ASSERT_TRUE(doc);
    auto links = doc->links(1);
    ASSERT_EQ(links.size(), 3u);
    EXPECT_EQ(links[0].page, 0);
    EXPECT_TRUE(links[0].uri.isEmpty());
    ASSERT_TRUE(links[0].target);
    EXPECT_NEAR(links[0].target->y(), 700, 0.5);
    EXPECT_EQ(links[1].uri, "https://example.org/");
    // Here top(), the smaller y, is the link's lower edge.
    EXPECT_NEAR(links[1].rect.top(), 660, 0.01);

    auto rec = doc->record(0);
    ASSERT_TRUE(rec);
    // The scale is pixels per point: at 150 dpi a 612 x 792 page gives 612 * 150 / 72 = 1275 by
    // 792 * 150 / 72 = 1650.
    QImage img = rec->render(150.0 / 72.0);
    EXPECT_EQ(img.width(), 1275);
    EXPECT_EQ(img.height(), 1650);
    // The corner must be opaque white: the paper is painted, not left transparent.
    EXPECT_EQ(img.pixelColor(5, 5), QColor(Qt::white));
    // A page index past the end gives an empty result.
    EXPECT_FALSE(doc->record(7));
}

TEST(PdfDoc, OutlineWithTargetsAndChildren) {
    std::string path = tempDir() + "/outline.pdf";
    fixtures::writeFormPdf(path);
    auto doc = openOk(path);
    ASSERT_TRUE(doc);
    auto items = doc->outline();
    // Only top-level entries are counted; "Web" is reached through its parent, "Links".
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].title, "Form");
    EXPECT_EQ(items[0].page, 0);
    ASSERT_TRUE(items[0].target);
    EXPECT_NEAR(items[0].target->y(), 700, 0.5);
    EXPECT_EQ(items[1].title, "Links");
    EXPECT_EQ(items[1].page, 1);
    ASSERT_EQ(items[1].children.size(), 1u);
    EXPECT_EQ(items[1].children[0].title, "Web");
    ASSERT_TRUE(items[1].children[0].target);
    EXPECT_NEAR(items[1].children[0].target->y(), 670, 0.5);
    EXPECT_TRUE(items[0].children.empty());
}
