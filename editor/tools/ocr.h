// Text recognition of one page: the page is drawn at 300 pixels per inch (its longer side at most
// 5200 pixels) as it shows on screen, Tesseract reads its lines and the words in them, and each
// line and word is mapped back to the page's own unrotated space (the crop box's offset and the
// page's rotation undone), as the records "ocr.apply" takes: the text layer then places every word
// where Tesseract found it, so search hits and selections land on the word in the picture.
#pragma once

#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "base/json.h"

namespace tesseract {
class TessBaseAPI;
}

namespace orvik {

class PdfDoc;
struct PageGeometry;

// What reading one page gave: its lines ({text, bbox, angle, width, height, origin, words}, page
// space; each word {text, bbox, origin, width}), or why the page could not be read.
struct OcrPage {
    int page = 0;
    std::vector<Json> lines;
    QString error;           // empty when the page was read (possibly finding nothing)
    bool cancelled = false;  // the reading was stopped before the page was done
};

// A word as Tesseract found it, in the pixels of the page's picture (y down): its axis-aligned box.
struct PixelWord {
    QString text;
    double left = 0, top = 0, right = 0, bottom = 0;
};

// A line as Tesseract found it, in the pixels of the page's picture (y down): its axis-aligned
// box, its baseline from (x1, y1) to (x2, y2) and its words in reading order.
struct PixelLine {
    QString text;
    double left = 0, top = 0, right = 0, bottom = 0;
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    std::vector<PixelWord> words;
};

// The record of one line: the box is laid along the baseline (its corners are the line box's
// extent along and across the baseline), the origin is where the baseline starts, and the corners
// go through pixels / scale (display points) to page space. Each word is laid on the line's
// baseline the same way: its origin is where its extent along the baseline starts, its width that
// extent, its box its corners in page space.
Json lineRecord(const PixelLine& line, double scale, const PageGeometry& geometry);

// The picture's scale, in pixels per point, for a page shown at width x height points.
double ocrScale(double width, double height);

// One Tesseract instance for one thread, loaded once for the languages of a run ("ar-SA", "en-US",
// most preferred first) and used for page after page.
class OcrReader {
public:
    explicit OcrReader(const QStringList& languages);
    ~OcrReader();
    OcrReader(const OcrReader&) = delete;
    OcrReader& operator=(const OcrReader&) = delete;

    // Empty when the reader can work; else what is missing (a language's data), for the user.
    const QString& problem() const { return problem_; }
    // Reads page (0-based) of pdf. While cancel is set the reading stops, between the steps of the
    // page and inside Tesseract's own work, and the page comes back cancelled.
    OcrPage read(PdfDoc& pdf, int page, const std::atomic<bool>* cancel = nullptr);

private:
    std::unique_ptr<tesseract::TessBaseAPI> api_;
    QString problem_;
};

// What reading several pages gave: the pages read, in the order asked, and, when the readers could
// not work at all, why (missing language data).
struct OcrPages {
    std::vector<OcrPage> pages;
    QString problem;
};

// Reads pages of pdf with a few readers at once, each a Tesseract of its own on a thread of its
// own; progress hears how many pages are done after each (on the reading thread). Blocks until
// the pages are read, or, once cancel is set, until the readers have stopped: the pages read by
// then are given (a page being read is dropped).
OcrPages readPages(PdfDoc& pdf, const std::vector<int>& pages, const QStringList& languages,
                   const std::atomic<bool>& cancel, const std::function<void(int done)>& progress = {});

namespace OCR {

// The Tesseract language names of the given language codes, in their order ("ar-SA" -> "ara").
QStringList tesseractLanguages(const QStringList& languages);

// Reads one page with a reader of its own (the automation's one-page recognition).
OcrPage recognize(PdfDoc& pdf, int page, const QStringList& languages);

}  // namespace OCR

}  // namespace orvik
