// Text recognition of one page with the real Tesseract: pages scanned from known text (English,
// Arabic, a page turned by /Rotate 90 with a crop box away from the origin, a blank page) read back
// exactly, each line within 3 points of where its ink is; the mapping of picture pixels to page
// space as a table; missing language data and a stopped reading are told apart from "no text".
#include "tools/ocr.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <atomic>
#include <cmath>

#include "pdfview/pdf_doc.h"
#include "scan_pdf.h"

using namespace orvik;

namespace {

QRectF boxOf(const Json& line) {
    const Json& b = line["bbox"];
    return QRectF(QPointF(b[0].get<double>(), b[1].get<double>()), QPointF(b[2].get<double>(), b[3].get<double>()));
}

void expectNear(const QRectF& got, const QRectF& want, double within) {
    EXPECT_NEAR(got.left(), want.left(), within);
    EXPECT_NEAR(got.right(), want.right(), within);
    EXPECT_NEAR(got.top(), want.top(), within);
    EXPECT_NEAR(got.bottom(), want.bottom(), within);
}

struct OcrTest : ::testing::Test {
    std::string file(const char* name) const { return dir.filePath(QString::fromUtf8(name)).toStdString(); }
    QTemporaryDir dir;
};

TEST_F(OcrTest, ScannedLinesReadExactlyWhereTheirInkIs) {
    struct Row {
        const char* what;
        edtest::ScanPage page;
        QStringList languages;
        double angle;  // of the lines' baseline in page space
    };
    const Row rows[] = {
        {"English",
         {{QStringLiteral("Invoice number 4721"), QStringLiteral("Quarterly report for Orvik")}},
         {QStringLiteral("en-US")},
         0},
        // Logical order: the first letter read is the first letter written (the rightmost shown).
        {"Arabic",
         {{QStringLiteral("مرحبا بالعالم"), QStringLiteral("النص العربي الجميل")},
          QStringLiteral("Noto Naskh Arabic"),
          14},
         {QStringLiteral("ar-SA"), QStringLiteral("en-US")},
         0},
        {"turned a quarter, cropped away from the origin",
         {{QStringLiteral("Rotated page text"), QStringLiteral("Crop box offset 2024")},
          QStringLiteral("DejaVu Sans"),
          16,
          90,
          QRectF(40, 60, 520, 640)},
         {QStringLiteral("en-US")},
         90},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string path = file("scan.pdf");
        const auto placed = edtest::writeScanPdf(path, {r.page});
        PdfDoc::OpenResult opened = PdfDoc::open(QString::fromStdString(path));
        ASSERT_TRUE(opened.doc);
        const OcrPage page = OCR::recognize(*opened.doc, 0, r.languages);
        ASSERT_TRUE(page.error.isEmpty()) << page.error.toStdString();
        std::string read;
        for (const Json& l : page.lines) read += l.dump() + "\n";
        ASSERT_EQ(page.lines.size(), placed[0].size()) << read;
        for (size_t i = 0; i < page.lines.size(); ++i) {
            const Json& line = page.lines[i];
            EXPECT_EQ(QString::fromStdString(line["text"].get<std::string>()), placed[0][i].text);
            expectNear(boxOf(line), placed[0][i].box, 3);
            EXPECT_NEAR(line["angle"].get<double>(), r.angle, 1.5);
            // The origin is the baseline's start: at the line's start along the baseline, a fifth or
            // so of the line's height above its bottom.
            const double ox = line["origin"][0].get<double>(), oy = line["origin"][1].get<double>();
            const QRectF b = boxOf(line);
            if (r.angle == 0) {
                EXPECT_NEAR(ox, b.left(), 1);
                EXPECT_GE(oy, b.top());
                EXPECT_LT(oy, b.top() + 0.45 * b.height());
                EXPECT_NEAR(line["width"].get<double>(), b.width(), 1);
                EXPECT_NEAR(line["height"].get<double>(), b.height(), 1);
            } else {
                EXPECT_NEAR(oy, b.top(), 1);
                EXPECT_LE(ox, b.right());
                EXPECT_GT(ox, b.right() - 0.45 * b.width());
                EXPECT_NEAR(line["width"].get<double>(), b.height(), 1);
                EXPECT_NEAR(line["height"].get<double>(), b.width(), 1);
            }
        }
    }
}

TEST_F(OcrTest, ABlankPageHasNoLinesAndNoError) {
    const std::string path = file("blank.pdf");
    edtest::writeScanPdf(path, {edtest::ScanPage{}});
    PdfDoc::OpenResult opened = PdfDoc::open(QString::fromStdString(path));
    ASSERT_TRUE(opened.doc);
    const OcrPage page = OCR::recognize(*opened.doc, 0, {QStringLiteral("ar-SA"), QStringLiteral("en-US")});
    EXPECT_TRUE(page.error.isEmpty()) << page.error.toStdString();
    EXPECT_FALSE(page.cancelled);
    EXPECT_TRUE(page.lines.empty());
}

// Pixels (y down) to page space through the page's own geometry: the table is worked out by hand
// from the crop box and the rotation.
TEST_F(OcrTest, LinesMapFromPicturePixelsToPageSpace) {
    struct Row {
        int rotate;
        QRectF crop;
        // A baseline from (100, 200) to (500, 200) in pixels, its box 80 pixels above and 20 below;
        // at a scale of 2 pixels a point.
        QRectF box;
        QPointF origin;
        double angle, width, height;
    };
    const Row rows[] = {
        {0, QRectF(0, 0, 612, 792), QRectF(QPointF(50, 682), QPointF(250, 732)), QPointF(50, 692), 0, 200, 50},
        {0, QRectF(40, 60, 520, 640), QRectF(QPointF(90, 590), QPointF(290, 640)), QPointF(90, 600), 0, 200, 50},
        {90, QRectF(40, 60, 520, 640), QRectF(QPointF(100, 110), QPointF(150, 310)), QPointF(140, 110), 90, 200, 50},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.rotate) + " degrees");
        const std::string path = file("geometry.pdf");
        edtest::ScanPage spec;
        spec.rotate = r.rotate;
        spec.crop = r.crop;
        edtest::writeScanPdf(path, {spec});
        PdfDoc::OpenResult opened = PdfDoc::open(QString::fromStdString(path));
        ASSERT_TRUE(opened.doc);
        PixelLine px;
        px.text = QStringLiteral("x");
        px.left = 100, px.right = 500, px.top = 120, px.bottom = 220;
        px.x1 = 100, px.y1 = 200, px.x2 = 500, px.y2 = 200;
        const Json line = lineRecord(px, 2, opened.doc->geometry(0));
        expectNear(boxOf(line), r.box, 1e-3);
        EXPECT_NEAR(line["origin"][0].get<double>(), r.origin.x(), 1e-3);
        EXPECT_NEAR(line["origin"][1].get<double>(), r.origin.y(), 1e-3);
        EXPECT_NEAR(line["angle"].get<double>(), r.angle, 1e-6);
        EXPECT_NEAR(line["width"].get<double>(), r.width, 1e-6);
        EXPECT_NEAR(line["height"].get<double>(), r.height, 1e-6);
    }
    EXPECT_NEAR(ocrScale(612, 792), 300.0 / 72, 1e-12);
    EXPECT_NEAR(ocrScale(2496, 1000), 5200.0 / 2496, 1e-12);
}

TEST_F(OcrTest, MissingLanguageDataIsAnErrorNamingTheLanguage) {
    const QByteArray saved = qgetenv("TESSDATA_PREFIX");
    QTemporaryDir empty;
    QDir().mkpath(empty.filePath(QStringLiteral("tessdata")));
    QFile::copy(QStringLiteral("/usr/share/tesseract-ocr/5/tessdata/eng.traineddata"),
                empty.filePath(QStringLiteral("tessdata/eng.traineddata")));
    qputenv("TESSDATA_PREFIX", empty.filePath(QStringLiteral("tessdata")).toUtf8());
    OcrReader withArabic({QStringLiteral("ar-SA"), QStringLiteral("en-US")});
    OcrReader english({QStringLiteral("en-US")});
    if (saved.isNull()) {
        qunsetenv("TESSDATA_PREFIX");
    } else {
        qputenv("TESSDATA_PREFIX", saved);
    }
    EXPECT_EQ(withArabic.problem().toStdString(),
              "Text recognition in Arabic needs Tesseract’s language data “ara”, which is not installed (package "
              "tesseract-ocr-ara).");
    EXPECT_TRUE(english.problem().isEmpty()) << english.problem().toStdString();
    const std::string path = file("page.pdf");
    edtest::writeScanPdf(path, {edtest::ScanPage{{QStringLiteral("Some text")}}});
    PdfDoc::OpenResult opened = PdfDoc::open(QString::fromStdString(path));
    const OcrPage page = withArabic.read(*opened.doc, 0);
    EXPECT_EQ(page.error, withArabic.problem());
    EXPECT_TRUE(page.lines.empty());
    EXPECT_EQ(OcrReader({QStringLiteral("xx-YY")}).problem().toStdString(),
              "Text recognition does not know the language “xx-YY”.");
}

TEST_F(OcrTest, AStoppedReadingIsNotAPageWithoutText) {
    const std::string path = file("stop.pdf");
    edtest::writeScanPdf(path, {edtest::ScanPage{{QStringLiteral("Line one"), QStringLiteral("Line two")}}});
    PdfDoc::OpenResult opened = PdfDoc::open(QString::fromStdString(path));
    OcrReader reader({QStringLiteral("en-US")});
    std::atomic<bool> stop{true};
    const OcrPage stopped = reader.read(*opened.doc, 0, &stop);
    EXPECT_TRUE(stopped.cancelled);
    EXPECT_TRUE(stopped.lines.empty());
    // The same reader reads the page whole once it may.
    stop = false;
    const OcrPage read = reader.read(*opened.doc, 0, &stop);
    EXPECT_FALSE(read.cancelled);
    EXPECT_EQ(read.lines.size(), 2u);
    const OcrPage missing = reader.read(*opened.doc, 3);
    EXPECT_EQ(missing.error.toStdString(), "Page 4 is not in the document.");
}

}  // namespace
