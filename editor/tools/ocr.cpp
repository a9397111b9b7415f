/*
 * Draws a PDF page as a grey picture, has Tesseract find the lines and words in it, and turns
 * their pixel boxes into page-space records. readPages gives each thread an OcrReader of its own
 * and shares out the page list through an atomic counter; read does one page and passes its lines
 * to lineRecord. One scale, from ocrScale, ties the steps together: it sizes the picture, sets the
 * resolution Tesseract is told, and is divided out again in lineRecord. Failures travel as text in
 * the results, a stop as a flag polled between steps and inside Tesseract.
 */
#include "tools/ocr.h"

#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <QImage>
#include <QPointF>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <mutex>
#include <thread>

#include "pdfview/pdf_doc.h"

namespace orvik {

namespace {

struct Language {
    const char* code;       // the language part of a code such as "ar-SA"
    const char* tesseract;  // Tesseract's name of its data
    const char* name;       // for people
};
constexpr Language kLanguages[] = {{"ar", "ara", "Arabic"}, {"en", "eng", "English"}};

// Only the part before the first hyphen counts, in upper or lower case: "ar-SA" and "AR" both find
// the Arabic row. Null for a language outside the table.
const Language* languageOf(const QString& code) {
    const QString base = code.section(u'-', 0, 0).toLower();
    for (const Language& l : kLanguages) {
        if (base == QLatin1String(l.code)) return &l;
    }
    return nullptr;
}

// Tesseract calls this while it works and stops on true. The flag arrives as a bare pointer, so
// cancel_this must point to a std::atomic<bool> that outlives Recognize.
bool stopRequested(void* flag, int) {
    return static_cast<const std::atomic<bool>*>(flag)->load();
}

// Trims spaces, tabs and line breaks at both ends (Tesseract ends every line with one).
QString trimmed(const char* utf8) {
    return utf8 ? QString::fromUtf8(utf8).trimmed() : QString();
}

}  // namespace

double ocrScale(double width, double height) {
    const double longer = std::max(width, height);
    const double perInch = 300.0 / 72.0;
    // A page 842 points long would allow 5200 / 842 = 6.18, so the 300 per inch limit of 4.17
    // wins; one 2000 points long gets 5200 / 2000 = 2.6. The limits meet at 1248 points.
    return longer > 0 ? std::min(5200.0 / longer, perInch) : perInch;
}

Json lineRecord(const PixelLine& line, double scale, const PageGeometry& geometry) {
    const QPointF p0(line.x1, line.y1);
    const double dx = line.x2 - line.x1, dy = line.y2 - line.y1, length = std::hypot(dx, dy);
    // A baseline without length has no direction and is taken as level; dividing by zero would
    // spoil every coordinate below.
    const QPointF u = length > 0 ? QPointF(dx / length, dy / length) : QPointF(1, 0);
    const QPointF up(u.y(), -u.x());  // towards the top of the letters, in picture pixels (y down)
    // A box's extent along and across the baseline.
    struct Extent {
        double along0 = HUGE_VAL, along1 = -HUGE_VAL, across0 = HUGE_VAL, across1 = -HUGE_VAL;
    };
    // Measures a box from the baseline's start. With a baseline from (100, 200) to (300, 200), the
    // box 100, 170, 300, 210 reaches 0 to 200 along and -10 to 30 across. All four corners are
    // tried, since on a tilted line any of them can be the outermost.
    auto extentOf = [&](double left, double top, double right, double bottom) {
        Extent e;
        for (QPointF c : {QPointF(left, top), QPointF(right, top), QPointF(left, bottom), QPointF(right, bottom)}) {
            const QPointF d = c - p0;
            const double a = d.x() * u.x() + d.y() * u.y(), h = d.x() * up.x() + d.y() * up.y();
            e.along0 = std::min(e.along0, a);
            e.along1 = std::max(e.along1, a);
            e.across0 = std::min(e.across0, h);
            e.across1 = std::max(e.across1, h);
        }
        return e;
    };
    auto at = [&](double a, double h) { return geometry.toWire((p0 + a * u + h * up) / scale); };
    // The bounds are taken after the corners are mapped, because undoing the page's rotation can
    // swap or flip the axes and a lowest corner in pixels need not stay lowest.
    auto boxOf = [&](const Extent& e) {
        const QPointF corners[] = {at(e.along0, e.across0), at(e.along1, e.across0), at(e.along0, e.across1),
                                   at(e.along1, e.across1)};
        double x0 = HUGE_VAL, y0 = HUGE_VAL, x1 = -HUGE_VAL, y1 = -HUGE_VAL;
        for (QPointF c : corners) {
            x0 = std::min(x0, c.x()), y0 = std::min(y0, c.y());
            x1 = std::max(x1, c.x()), y1 = std::max(y1, c.y());
        }
        return Json::array({x0, y0, x1, y1});
    };
    const Extent l = extentOf(line.left, line.top, line.right, line.bottom);
    // Left, right and top here are as the text reads, not as the page lies, so the angle taken
    // from these points includes the page's rotation.
    const QPointF bl = at(l.along0, l.across0), br = at(l.along1, l.across0), tl = at(l.along0, l.across1);
    // The baseline's height across the line; a baseline Tesseract put outside the box is brought
    // onto its edge.
    const double base = std::clamp(0.0, l.across0, l.across1);
    // A line box from -10 to 30 across keeps the base at 0; one from 5 to 30 moves it to 5.
    const QPointF origin = at(l.along0, base);
    Json words = Json::array();
    for (const PixelWord& w : line.words) {
        const Extent e = extentOf(w.left, w.top, w.right, w.bottom);
        if (w.text.isEmpty() || !(e.along1 > e.along0)) continue;
        // Starts from the line's base, not the word's own lower edge, so a word with descenders
        // stays level with its neighbours.
        const QPointF start = at(e.along0, base);
        words.push_back(Json{{"text", w.text.toStdString()},
                             {"bbox", boxOf(e)},
                             {"origin", {start.x(), start.y()}},
                             {"width", (e.along1 - e.along0) / scale}});
    }
    Json record{{"text", line.text.toStdString()},
                {"bbox", boxOf(l)},
                {"angle", std::atan2(br.y() - bl.y(), br.x() - bl.x()) * 180 / M_PI},
                {"width", std::hypot(br.x() - bl.x(), br.y() - bl.y())},
                {"height", std::hypot(tl.x() - bl.x(), tl.y() - bl.y())},
                {"origin", {origin.x(), origin.y()}}};
    // The key is left out altogether when no word was kept.
    if (!words.empty()) record["words"] = std::move(words);
    return record;
}

QStringList OCR::tesseractLanguages(const QStringList& languages) {
    QStringList names;
    for (const QString& code : languages) {
        const Language* l = languageOf(code);
        names << (l ? QString::fromLatin1(l->tesseract) : code);
    }
    return names;
}

OcrReader::OcrReader(const QStringList& languages) : api_(std::make_unique<tesseract::TessBaseAPI>()) {
    // Pages are read side by side, one reader a core; Tesseract's own OpenMP teams inside a page
    // would only contend with them, and their threads spin while they wait, which on a busy machine
    // makes a page take minutes instead of seconds. So the parallel regions Tesseract opens on this
    // thread (the reader's) run on it alone.
    omp_set_max_active_levels(0);
    // Must come before the loop over loaded languages, which uses languageOf's result without
    // testing it for null.
    for (const QString& code : languages) {
        if (!languageOf(code)) {
            problem_ = QStringLiteral("Text recognition does not know the language “%1”.").arg(code);
            return;
        }
    }
    if (languages.isEmpty()) {
        problem_ = QStringLiteral("No language was chosen for text recognition.");
        return;
    }
    const QByteArray names = OCR::tesseractLanguages(languages).join(u'+').toLatin1();
    // Tesseract starts with the languages whose data it finds and drops the others quietly.
    std::vector<std::string> loaded;
    // When Init fails, loaded stays empty, so the loop below reports the first requested language
    // as missing.
    if (api_->Init(nullptr, names.constData(), tesseract::OEM_LSTM_ONLY) == 0) {
        api_->GetLoadedLanguagesAsVector(&loaded);
        api_->SetPageSegMode(tesseract::PSM_AUTO);
    }
    for (const QString& code : languages) {
        const Language* l = languageOf(code);
        if (std::find(loaded.begin(), loaded.end(), l->tesseract) != loaded.end()) continue;
        problem_ = QStringLiteral(
                       "Text recognition in %1 needs Tesseract’s language data “%2”, which is not installed "
                       "(package tesseract-ocr-%2).")
                       .arg(QString::fromLatin1(l->name), QString::fromLatin1(l->tesseract));
        return;
    }
}

OcrReader::~OcrReader() {
    if (api_) api_->End();
}

OcrPage OcrReader::read(PdfDoc& pdf, int page, const std::atomic<bool>* cancel) {
    OcrPage out;
    out.page = page;
    auto stopped = [&] { return cancel && cancel->load(); };
    if (!problem_.isEmpty()) {
        out.error = problem_;
        return out;
    }
    if (page < 0 || page >= pdf.pageCount()) {
        out.error = QStringLiteral("Page %1 is not in the document.").arg(page + 1);
        return out;
    }
    const PageGeometry geometry = pdf.geometry(page);
    const double scale = ocrScale(geometry.size.width(), geometry.size.height());
    std::shared_ptr<PageRecording> recording = pdf.record(page);
    QImage picture = recording ? recording->render(scale) : QImage();
    if (picture.isNull()) {
        out.error = QStringLiteral("Page %1 could not be drawn.").arg(page + 1);
        return out;
    }
    picture = picture.convertToFormat(QImage::Format_Grayscale8);
    if (stopped()) {
        out.cancelled = true;
        return out;
    }
    // One byte a pixel. Qt pads rows to a multiple of four bytes, so a picture 2479 pixels wide
    // has rows of 2480, and the row length has to be passed separately.
    api_->SetImage(picture.constBits(), picture.width(), picture.height(), 1, int(picture.bytesPerLine()));
    // A point is 1/72 inch, so a scale of 2.6 pixels per point is told to Tesseract as 187 per
    // inch.
    api_->SetSourceResolution(int(std::lround(72 * scale)));
    tesseract::ETEXT_DESC monitor;
    if (cancel) {
        monitor.cancel = &stopRequested;
        monitor.cancel_this = const_cast<std::atomic<bool>*>(cancel);
    }
    const int failed = api_->Recognize(&monitor);
    // Tested before the failure code, so that a reading the user stopped is not reported as a page
    // Tesseract could not read.
    if (stopped()) {
        api_->Clear();
        out.cancelled = true;
        return out;
    }
    if (failed) {
        api_->Clear();
        out.error = QStringLiteral("Tesseract could not read page %1.").arg(page + 1);
        return out;
    }
    // The iterator walks results held by api_, so everything needed is copied out before Clear.
    std::unique_ptr<tesseract::ResultIterator> it(api_->GetIterator());
    if (it && !it->Empty(tesseract::RIL_TEXTLINE)) {
        // At the start of each line: the line, then its words (which leave the iterator on the
        // line's last word, from where the next line starts).
        do {
            std::unique_ptr<char[]> utf8(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
            PixelLine line;
            line.text = trimmed(utf8.get());
            int l = 0, t = 0, r = 0, b = 0;
            // In a do loop, continue jumps to the condition, so a skipped line still moves the
            // iterator on to the next.
            if (line.text.isEmpty() || !it->BoundingBox(tesseract::RIL_TEXTLINE, &l, &t, &r, &b)) continue;
            line.left = l, line.top = t, line.right = r, line.bottom = b;
            // The box's lower edge stands in as the baseline when Tesseract supplies none.
            int x1 = l, y1 = b, x2 = r, y2 = b;
            it->Baseline(tesseract::RIL_TEXTLINE, &x1, &y1, &x2, &y2);
            line.x1 = x1, line.y1 = y1, line.x2 = x2, line.y2 = y2;
            do {
                std::unique_ptr<char[]> word(it->GetUTF8Text(tesseract::RIL_WORD));
                PixelWord w;
                w.text = trimmed(word.get());
                if (!w.text.isEmpty() && it->BoundingBox(tesseract::RIL_WORD, &l, &t, &r, &b)) {
                    w.left = l, w.top = t, w.right = r, w.bottom = b;
                    line.words.push_back(std::move(w));
                }
            } while (!it->IsAtFinalElement(tesseract::RIL_TEXTLINE, tesseract::RIL_WORD) &&
                     it->Next(tesseract::RIL_WORD));
            out.lines.push_back(lineRecord(line, scale, geometry));
        } while (it->Next(tesseract::RIL_TEXTLINE));
    }
    // Drops this page's picture and results but keeps the loaded languages for the next page.
    api_->Clear();
    return out;
}

namespace {

// How many pages are read at once: one reader a core.
int readerCount(size_t pages) {
    // Three pages on eight cores get 3 readers, twenty pages get 8, and an empty list still gets
    // 1.
    return int(std::clamp<size_t>(pages, 1, size_t(std::max(1, QThread::idealThreadCount()))));
}

}  // namespace

OcrPages readPages(PdfDoc& pdf, const std::vector<int>& pages, const QStringList& languages,
                   const std::atomic<bool>& cancel, const std::function<void(int done)>& progress) {
    const size_t n = pages.size();
    std::vector<OcrPage> results(n);
    // Each index is claimed by one reader, so the slots need no lock. The marks are char because
    // vector<bool> packs its bits, and neighbouring writes from two threads would collide.
    std::vector<char> read(n, 0);
    std::atomic<size_t> next{0};
    std::atomic<int> done{0};
    std::mutex problemMu;
    QString problem;
    auto reader = [&] {
        OcrReader ocr(languages);
        if (!ocr.problem().isEmpty()) {
            std::lock_guard lock(problemMu);
            problem = ocr.problem();
            return;
        }
        // Taking the index and advancing the counter is one atomic step, so no page is read twice.
        // The counter may run past n.
        for (size_t i = next++; i < n && !cancel.load(); i = next++) {
            OcrPage page = ocr.read(pdf, pages[i], &cancel);
            if (page.cancelled) return;
            // A page that failed with an error is kept as well, and its message reaches the
            // caller; only a cancelled page is dropped.
            results[i] = std::move(page);
            read[i] = 1;
            const int finished = ++done;
            if (progress) progress(finished);
        }
    };
    std::vector<std::thread> helpers;
    // Counts from 1 because the calling thread is a reader too. The copies of the lambda refer to
    // the same locals, which the joins below keep alive long enough.
    for (int k = 1; k < readerCount(n); ++k) helpers.emplace_back(reader);
    reader();
    for (std::thread& t : helpers) t.join();
    OcrPages out;
    out.problem = problem;
    // Keeps the order asked for and closes the gaps: of pages 4, 7 and 9 with 7 dropped, 4 and 9
    // are returned.
    for (size_t i = 0; i < n; ++i) {
        if (read[i]) out.pages.push_back(std::move(results[i]));
    }
    return out;
}

// Loads the language data for this one page, and passes no stop flag, so it runs to the end.
OcrPage OCR::recognize(PdfDoc& pdf, int page, const QStringList& languages) {
    OcrReader reader(languages);
    return reader.read(pdf, page);
}

}  // namespace orvik
