// The editor's in-memory view of one PDF file: what the page view, the form sync, search, the
// outline and printing ask of a loaded version file. It wraps one MuPDF document; every call takes
// the document's mutex, so any thread may call it, one at a time. Rendering needs the lock only to
// record a page's display list; painting the list happens outside it, on any thread.
//
// A page is read (recorded, or its text taken) under limits on time and memory, so a page built
// never to finish (a pattern that draws itself, forms that multiply) holds the lock for seconds,
// not hours: what was read before a limit stopped it is what the page shows. stopWork() ends every
// reading at once, for a document that is closing. The GUI thread takes the lock before any worker
// waiting for it, and the page view's recordings run through other instances of the file, so the
// window does not wait behind pages being read.
//
// A long document opens without reading every page's size first: pageSize() answers at once, from
// sizes read at the start or on a worker since, and estimates the pages not read yet.
#pragma once

#include <QImage>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pdfcore/any_thread_handles.h"
#include "pdfcore/mupdf.h"
#include "pdfcore/pagespace.h"
#include "pdfview/gui_first_mutex.h"
#include "pdfview/text_layout.h"

namespace orvik {

// Where a page is on screen in points: the displayed (rotated, cropped) page with its top-left at
// (0, 0), y down, and the conversions to and from the wire's page space.
struct PageGeometry {
    pdfcore::PageSpace space;
    QSizeF size;       // displayed size in points (crop box after /Rotate)
    int rotation = 0;  // 0, 90, 180 or 270
    QRectF cropBox;    // wire space (x0, y0, width, height with y up as stored)

    QPointF toDisplay(QPointF wire) const;
    QPointF toWire(QPointF display) const;
    QRectF toDisplay(const QRectF& wireRect) const;  // bounding box, normalised
    QRectF toWire(const QRectF& displayRect) const;  // bounding box, normalised
};

// A recorded page, ready to be painted on any thread. Holds its own reference to the display list.
class PageRecording {
public:
    PageRecording(pdfcore::AnyThreadDisplayList list, QSizeF size) : list_(std::move(list)), size_(size) {}
    PageRecording(const PageRecording&) = delete;
    PageRecording& operator=(const PageRecording&) = delete;

    QSizeF size() const { return size_; }
    // Paints the page at `scale` device pixels per point, white background: the whole page, or only
    // `area`, a rectangle of those pixels with the page's top-left corner at 0, 0. Painting stops at
    // its time and memory limits (what was painted by then is the image) and at once when `stop` is
    // set (another thread may set it; the image is then empty). Empty image on failure.
    QImage render(double scale, const QRect& area = {}, const int* stop = nullptr) const;

private:
    pdfcore::AnyThreadDisplayList list_;
    QSizeF size_;
};

struct FormWidget {
    enum class Kind { Text, CheckBox, Radio, ComboBox, ListBox, PushButton, Signature, Other };
    int page = 0;
    int index = 0;  // position among the page's widgets
    Kind kind = Kind::Other;
    std::string name;     // fully qualified field name
    QRectF rect;          // wire space
    QString value;        // text / chosen option; "Yes"-like on-state for buttons that are on
    bool on = false;      // check box and radio: currently on
    std::string onState;  // check box and radio: the name of the on appearance state
    QStringList options;  // choice fields: the offered texts
    bool readOnly = false;
    bool multiline = false;
    int maxLength = 0;  // text fields: 0 = no limit
};

struct OutlineItem {
    QString title;
    int page = -1;                  // 0-based, -1 when the entry points nowhere in this file
    std::optional<QPointF> target;  // wire-space point of the destination, when given
    std::vector<OutlineItem> children;
};

struct LinkInfo {
    QRectF rect;                    // wire space
    QString uri;                    // external target (empty for internal links)
    int page = -1;                  // internal target page
    std::optional<QPointF> target;  // internal target point, wire space
};

// Selected or found text: one box per line per page (wire space), in reading order.
struct SelectionLine {
    int page = 0;
    QRectF rect;  // wire space
};
struct TextSelection {
    std::vector<SelectionLine> lines;
    QString text;
    bool isEmpty() const { return lines.empty(); }
};

class PdfDoc {
public:
    // Damaged: the file opens, but its page tree claims more pages than the file could hold.
    enum class OpenStatus { Ok, Unreadable, NotPdf, NeedsPassword, WrongPassword, Damaged };
    struct OpenResult {
        std::shared_ptr<PdfDoc> doc;
        OpenStatus status = OpenStatus::Ok;
        QString message;  // technical detail, for logs; for Damaged, a sentence for the user
    };

    // Opens a file read-only. Asking the user for a password is the caller's job: a locked file
    // without (or with a wrong) password reports NeedsPassword (or WrongPassword).
    static OpenResult open(const QString& path, const QString& password = {});

    ~PdfDoc();
    PdfDoc(const PdfDoc&) = delete;
    // The application is ending: documents closed from now on stop their work as ever, but leave
    // what MuPDF read of their files to the end of the process, which frees it at once. Freeing a
    // long document's objects one by one takes a noticeable moment, on each instance of the file.
    static void leaveToProcessEnd();
    PdfDoc& operator=(const PdfDoc&) = delete;

    const QString& path() const { return path_; }
    // A number no other PdfDoc of this process has; view caches key on it.
    quint64 serial() const { return serial_; }
    bool encrypted() const { return encrypted_; }

    int pageCount() const { return pageCount_; }
    // Geometry of a page; a default geometry (612 x 792) for an index out of range or a broken page.
    PageGeometry geometry(int page) const;
    // The displayed size of a page (geometry(page).size) without waiting for the document: the
    // first pages' sizes are read on the first call, the rest on a worker thread; a page not read
    // yet answers with the first page's size.
    QSizeF pageSize(int page) const;
    // Every page's size, as pageSize() gives it.
    std::vector<QSizeF> pageSizes() const;
    // Whether every page's size is known (pageSize() estimates none).
    bool pageSizesKnown() const;
    // Calls fn on context's thread once every page size is known, when some page's size differs
    // from the estimate pageSize() gave for it; never when the estimate was right or context went.
    void whenPageSizesDiffer(QObject* context, std::function<void()> fn) const;

    // Records a page (content, annotations and form widgets with their current values). The
    // reading ends early when *stop is set (by the caller, from any thread; stopWork() sets it
    // too); it then returns null.
    std::shared_ptr<PageRecording> record(int page, int* stop = nullptr);
    // The same, through another instance of the file while no form value was set here: the reading
    // holds none of this document's lock, so the window's own calls never wait behind it. A few
    // instances are opened as needed and kept for the document's life.
    std::shared_ptr<PageRecording> recordAside(int page, int* stop);
    // Counts changes made to a page's appearance here (form values): a cache key part.
    int revision(int page) const;

    // Text of a page, in reading order, with character boxes (see text_layout.h). Cached.
    std::shared_ptr<const TextLayout> text(int page);

    // The text between two display-space points (on the same or on different pages, in any order).
    TextSelection selectText(int pageA, QPointF displayA, int pageB, QPointF displayB);
    // The whole text of a page; empty for a page that does not exist.
    TextSelection pageText(int page);
    // Every occurrence of a text in document order, ignoring case and diacritics.
    std::vector<TextSelection> find(const QString& needle);
    // The occurrences on one page, in reading order. Holds the lock for this page only, so a search
    // running page by page on a worker lets rendering go on between pages. With a reader (another
    // instance of this file, see openReader) a page whose text is not known yet is read through
    // the reader outside the lock, so several threads can read pages at once; the text read is
    // kept here for later searches.
    struct Reader {
        std::shared_ptr<PdfDoc> doc;  // another instance of the same file, for one thread
        bool tried = false;           // opened when first needed, once
    };
    std::vector<TextSelection> findOnPage(int page, const QString& needle, Reader* reader = nullptr);

    std::vector<OutlineItem> outline();
    std::vector<LinkInfo> links(int page);

    // Form widgets of a page in annotation order.
    std::vector<FormWidget> widgets(int page);
    // Sets a text field's or choice field's value; toggles nothing else. False when refused.
    bool setText(int page, int index, const QString& value);
    // Turns a check box or radio button on or off (a radio turned on turns its siblings off).
    bool setOn(int page, int index, bool on);
    // The form values of the whole document: field name -> text; "true"/"false" for check boxes;
    // for radio groups the on-state name of the selected button, or "" when none is selected.
    std::map<std::string, std::string> widgetValues();
    // Counts the field values set here since the file was opened: when it has not moved, no value
    // can differ from the file's own.
    int formEdits() const;

    // Ends every page reading now and any later one at its start (any thread): for a document whose
    // window is closing, so nothing it started keeps the window or the application waiting.
    void stopWork();
    // Page readings (recordings and text) that a limit cut short since the file was opened.
    int readingsCut() const { return readingsCut_.load(); }

private:
    PdfDoc() = default;
    // Holds a reading's stop flag where stopWork() finds it, for as long as the reading runs.
    class StopScope;
    PageGeometry geometryLocked(int page) const;  // kept in geometry_
    PageGeometry readGeometryLocked(int page) const;
    void startSizes() const;  // reads the first sizes and starts the worker for the rest; sizesMu_ held
    void readSizes() const;
    std::shared_ptr<const TextLayout> textLocked(int page);
    // Reads a page's text without keeping the page or its text.
    std::shared_ptr<const TextLayout> readText(int page);
    void keepTextLocked(int page, std::shared_ptr<const TextLayout> layout);
    // Another instance of the same file, or null when this one cannot be stood in for: it fails to
    // open, or form values set here make its pages look different.
    std::shared_ptr<PdfDoc> openReader() const;
    std::vector<TextSelection> hitsLocked(int page, const TextLayout& t, const QString& needle) const;
    TextSelection selectionOf(int page, const TextLayout& t, int from, int to) const;
    pdf_page* loadPage(int page);  // kept loaded for the document's life; caller holds mu_
    pdf_annot* widgetAt(pdf_page* page, int index);
    FormWidget describe(fz_context* ctx, pdf_annot* w, int page, int index);
    void pageChanged(int page);
    // Draws the list boxes of a loaded page with their chosen options marked.
    void showChosenOptions(fz_context* ctx, pdf_page* page, int index);

    mutable GuiFirstMutex mu_;
    // Declared before the pages, so the pages go first.
    pdfcore::AnyThreadPdfDocument doc_;
    QString path_;
    QString password_;  // for opening reader instances
    quint64 serial_ = 0;
    bool encrypted_ = false;
    int pageCount_ = 0;
    mutable std::map<int, PageGeometry> geometry_;
    std::map<int, pdfcore::AnyThreadPdfPage> pages_;
    std::map<int, int> revisions_;
    std::atomic<int> formEdits_{0};  // read without mu_: asked on the GUI thread while pages render
    int stop_ = 0;                   // set by stopWork() from any thread, read by the limits
    std::mutex stopMu_;
    std::vector<int*> readings_;  // the stop flags of the readings under way
    // The instances recordAside() reads through, each used by one thread at a time.
    std::mutex asideMu_;
    std::vector<std::shared_ptr<PdfDoc>> asideIdle_;
    std::vector<std::shared_ptr<PdfDoc>> aside_;
    bool asideFailed_ = false;
    std::atomic<int> readingsCut_{0};
    bool pageMap_ = false;  // MuPDF's page map is loaded (dropped with the document)
    std::map<int, std::shared_ptr<const TextLayout>> text_;
    // Page sizes for pageSize(), filled in by sizeReader_ past the first pages.
    mutable std::mutex sizesMu_;
    mutable std::vector<QSizeF> sizes_;
    mutable int sizesRead_ = 0;  // pages [0, sizesRead_) are known
    mutable bool sizesStarted_ = false, sizesDiffer_ = false;
    mutable std::vector<std::pair<QPointer<QObject>, std::function<void()>>> sizesWaiters_;
    mutable std::atomic<bool> sizesQuit_{false};
    mutable std::thread sizeReader_;
    // The searchable (folded) text of every page read so far: a few bytes a character, kept for
    // the document's life so a later search skips the pages without hits unread.
    std::map<int, QString> folded_;
};

}  // namespace orvik
