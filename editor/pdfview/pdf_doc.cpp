/*
 * Opens a PDF through MuPDF and serves what a viewer needs from it: page sizes, recordings to
 * paint, text, search hits, outline, links and form widgets. The document, its loaded pages and
 * the caches are guarded by mu_, which methods ending in Locked expect to be held already. Page
 * sizes have a lock of their own, sizesMu_, taken before mu_ when both are needed. record() reads
 * a page into a display list under mu_, and PageRecording::render() paints that list later without
 * it. Form edits end in pageChanged(), which raises page revisions and drops cached text. MuPDF
 * errors raised inside call() arrive as pdfcore::Error and mostly become null, empty or fallback
 * results.
 */
#include "pdfview/pdf_doc.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <utility>

#include "pdfcore/budget_stop.h"
#include "pdfcore/context.h"
#include "pdfcore/document.h"
#include "pdfcore/error.h"
#include "pdfcore/list_box.h"
#include "pdfcore/page_tree.h"
#include "pdfcore/run_limits.h"
#include "pdfcore/strings.h"

namespace orvik {

using pdfcore::call;

namespace {

// Starts at 1, so the serial 0 of a default RenderKey matches no open document. Each successful
// open takes a new number, also when the same file is opened again as a reader.
std::atomic<quint64> g_nextSerial{1};
// Once set, it stays set: documents destroyed afterwards hand over their pdf_document instead of
// dropping it.
std::atomic<bool> g_ending{false};

void freeText(fz_context* ctx, char* text) {
    fz_free(ctx, text);
}
// A text MuPDF allocated for the caller, and the links of a page.
using Text = pdfcore::Handle<char, freeText>;
using Links = pdfcore::Handle<fz_link, fz_drop_link>;
// Bounds the layouts with character boxes in text_; the folded plain text in folded_ is kept for
// every page read.
constexpr size_t kTextPagesKept = 64;
// Page sizes: how many are read on the first call, and how many the worker reads in one hold of the
// document's lock. Instances of the file that recordAside() may keep open.
constexpr int kSizesAtOnce = 1000;
// A larger chunk means fewer locks but a longer wait for anyone who needs mu_ while the worker
// reads.
constexpr int kSizesChunk = 2000;
constexpr size_t kMostAside = 3;

using Clock = std::chrono::steady_clock;

// How long and how much one reading of a page may take. A reading holds the document's lock, so the
// GUI thread may wait behind it: a few seconds at most, and a font or picture that inflates to
// gigabytes fails at the memory cap well before. Painting a recording holds no lock and may take
// longer. Together with the process's cap (set by the application) these keep a page that claims
// gigabytes from taking them. The stop flags end the allocations too, so work between two drawing
// calls ends at once as well.
constexpr auto kReadTime = std::chrono::seconds(3);
constexpr auto kPaintTime = std::chrono::seconds(15);
// 384 MiB for one reading and 768 MiB for one painting.
constexpr size_t kReadBytes = size_t(384) << 20;
constexpr size_t kPaintBytes = size_t(768) << 20;

// Whole: the page ran to its end. Cut: a limit or a MuPDF error ended it early, and callers keep
// what arrived. Stopped: the stop flag was set, and callers discard the result.
enum class Reading { Whole, Cut, Stopped };

// Runs a page (its content alone, or with its annotations and widgets) into target under the
// reading limits. What the target received before a limit stopped the run stays in it; the caller
// closes the target either way.
Reading readPage(fz_context* ctx, fz_page* page, fz_device* target, const int* stop, bool contentOnly) {
    // The deadline counts from here, after the caller has got the document's lock, so time spent
    // waiting for the lock does not shorten the reading.
    pdfcore::RunLimits limits;
    limits.deadline = Clock::now() + kReadTime;
    limits.stop = stop;
    limits.painting = false;
    fz_cookie cookie{};
    pdfcore::Trip why = pdfcore::Trip::None;
    // The limit device sits between the page and the target: it passes the drawing calls on and
    // notes in `why` which limit ended the run. The cookie is shared with the run so that the run
    // can be ended from there.
    pdfcore::Device limit(ctx, call(ctx, [&] { return pdfcore::newLimitDevice(ctx, target, &cookie, limits, &why); }));
    bool failed = false;
    try {
        call(ctx, [&] {
            if (contentOnly) {
                fz_run_page_contents(ctx, page, limit.get(), fz_identity, &cookie);
            } else {
                fz_run_page(ctx, page, limit.get(), fz_identity, &cookie);
            }
        });
    } catch (const pdfcore::Error&) {
        // Only remembered here, because a limit that trips can surface as an error too; `why` and
        // the stop flag decide below what it was.
        failed = true;
    }
    // Asked before `failed`: a stop often ends the run with an error, and taking that for Cut
    // would keep a result nobody waits for. The flag itself is read as well, since it may have
    // been set without the limit device noticing.
    if (why == pdfcore::Trip::Stopped || pdfcore::stopped(stop)) return Reading::Stopped;
    return failed || why != pdfcore::Trip::None ? Reading::Cut : Reading::Whole;
}

// Closes the device a reading ran into. After a reading that was cut short the device may refuse
// (what the reading opened was never closed); what it holds is kept all the same.
void closeAfter(fz_context* ctx, fz_device* dev, Reading read) {
    try {
        call(ctx, [&] { fz_close_device(ctx, dev); });
    } catch (const pdfcore::Error&) {
        // After a whole reading a failing close is a real error, so the caller's catch turns it
        // into no result.
        if (read == Reading::Whole) throw;
    }
}

QPointF qp(fz_point p) {
    return QPointF(p.x, p.y);
}
fz_point fp(QPointF p) {
    return fz_make_point(float(p.x()), float(p.y()));
}
// Normalized, so that a rectangle whose corners were swapped by a rotation or a flipped axis still
// has a positive width and height.
QRectF qr(fz_rect r) {
    return QRectF(QPointF(r.x0, r.y0), QPointF(r.x1, r.y1)).normalized();
}
fz_rect fr(const QRectF& r) {
    return fz_make_rect(float(r.left()), float(r.top()), float(r.right()), float(r.bottom()));
}

// Copies a C string MuPDF owns or hands over; never inside call().
QString fromUtf8(const char* s) {
    // A null pointer becomes a null QString, so optional names, values and titles need no check by
    // the caller.
    return s ? QString::fromUtf8(s) : QString();
}

PageGeometry makeGeometry(const pdfcore::PageSpace& space) {
    PageGeometry g;
    g.space = space;
    g.size = QSizeF(space.displayWidth(), space.displayHeight());
    g.rotation = space.rotation();
    g.cropBox = qr(space.cropBox());
    return g;
}

// US Letter in points, used for a page number out of range, a page that cannot be read and a page
// with no area, so that layout code never gets an empty page.
PageGeometry fallbackGeometry() {
    pdfcore::PageSpace s;
    PageGeometry g;
    g.space = s;
    g.size = QSizeF(612, 792);
    g.cropBox = QRectF(0, 0, 612, 792);
    return g;
}

}  // namespace

QPointF PageGeometry::toDisplay(QPointF wire) const {
    return qp(space.fromWire(fp(wire)));
}
QPointF PageGeometry::toWire(QPointF display) const {
    return qp(space.toWire(fp(display)));
}
// Normalized on the way in because fr() takes left and top as the smaller edges; qr() normalizes
// again because the mapping may turn the corners round.
QRectF PageGeometry::toDisplay(const QRectF& r) const {
    return qr(space.fromWire(fr(r.normalized())));
}
QRectF PageGeometry::toWire(const QRectF& r) const {
    return qr(space.toWire(fr(r.normalized())));
}

// Paints `area`, given in page pixels at this scale, or the whole page when it is empty. Returns a
// null image when memory runs out, MuPDF fails or the job is stopped; when the time or memory
// limit trips, the part painted so far is returned.
QImage PageRecording::render(double scale, const QRect& area, const int* stop) const {
    fz_context* ctx = pdfcore::ctx();
    // The translation applies before the scale. With bounds (10, 20)-(622, 812) and scale 2, the
    // corner (10, 20) goes to (0, 0) and the far corner to (612 * 2, 792 * 2) = (1224, 1584).
    fz_rect bound = fz_bound_display_list(ctx, list_.get());
    // Page pixels start at the page's top-left corner, whatever the display list's origin.
    fz_matrix ctm = fz_pre_translate(fz_scale(float(scale), float(scale)), -bound.x0, -bound.y0);
    QRect piece = area;
    if (piece.isEmpty()) {
        // The transformed box starts at 0, 0, so its far corner is also the size of the whole page
        // in pixels.
        fz_irect box = fz_round_rect(fz_transform_rect(bound, ctm));
        piece = QRect(0, 0, box.x1, box.y1);
    }
    const int w = piece.width(), h = piece.height();
    if (w <= 0 || h <= 0) return {};
    // MuPDF draws straight into the image's own pixels: one buffer a piece, no copy.
    QImage img(w, h, QImage::Format_RGB888);
    if (img.isNull()) return {};
    // The draw device paints over what is there and does not clear it, so the paper has to be
    // white beforehand.
    img.fill(Qt::white);
    unsigned char* samples = img.bits();
    // QImage pads each row to a multiple of four bytes: a row 5 pixels wide holds 15 bytes but
    // takes 16. MuPDF needs this stride or the rows would drift.
    int stride = int(img.bytesPerLine());
    pdfcore::RunLimits limits;
    limits.deadline = Clock::now() + kPaintTime;
    limits.stop = stop;
    pdfcore::Trip why = pdfcore::Trip::None;
    try {
        // Declared before the MuPDF objects, so it goes after them: the pixmap and both devices
        // are made, used and dropped under the budget.
        pdfcore::AllocationBudget budget(kPaintBytes);
        // Gives the allocations the same stop flag and deadline as the limit device, which only
        // gets its turn between drawing calls.
        pdfcore::stopBudgetWith(stop, limits.deadline);
        pdfcore::Pixmap pix(ctx, call(ctx, [&] {
                                return fz_new_pixmap_with_data(ctx, fz_device_rgb(ctx), w, h, nullptr, 0, stride,
                                                               samples);
                            }));
        // Places the pixmap at the piece's spot on the page. For a tile starting at x = 1024, page
        // pixel 1024 lands in the first column of the image, and the same matrix serves every
        // tile.
        pix->x = piece.x();
        pix->y = piece.y();
        pdfcore::Device dev(ctx, call(ctx, [&] { return fz_new_draw_device(ctx, fz_identity, pix.get()); }));
        fz_cookie cookie{};
        // Declared last, so it is dropped before the device it draws to, and that device before
        // its pixmap. The samples belong to img, which outlives them all.
        pdfcore::Device limit(
            ctx, call(ctx, [&] { return pdfcore::newLimitDevice(ctx, dev.get(), &cookie, limits, &why); }));
        // Only what falls inside the piece is run; the rest of the list is skipped by its bounds.
        fz_rect scissor = fz_make_rect(float(piece.x()), float(piece.y()), float(piece.x() + w), float(piece.y() + h));
        try {
            call(ctx, [&] { fz_run_display_list(ctx, list_.get(), limit.get(), ctm, scissor, &cookie); });
            call(ctx, [&] { fz_close_device(ctx, dev.get()); });
        } catch (const pdfcore::Error&) {
            // A limit reached (closing a drawing cut short may fail too): what was painted by then
            // is shown.
            if (why == pdfcore::Trip::None) throw;
        }
    } catch (const pdfcore::Error&) {
        // The error came without a tripped limit, so what was painted cannot be taken for a usable
        // part of the page.
        img = QImage();
    } catch (const std::runtime_error&) {
        img = QImage();  // no budget could be had
    }
    // A stopped job gives no image, even if the flag was set just after the last drawing call: a
    // partial image must not pass for the page.
    if (why == pdfcore::Trip::Stopped || pdfcore::stopped(stop)) return {};
    return img;
}

// Opens the file, checks the claimed page count against the file size and loads MuPDF's page map.
// On failure `doc` stays null and status and message say why. openReader() comes through here too,
// so readers meet the same checks.
PdfDoc::OpenResult PdfDoc::open(const QString& path, const QString& password) {
    OpenResult result;
    fz_context* ctx = pdfcore::ctx();
    try {
        pdfcore::OpenedPdf opened =
            pdfcore::openPdf(ctx, QFile::encodeName(path).toStdString(), password.toStdString());
        std::shared_ptr<PdfDoc> d(new PdfDoc);
        d->path_ = path;
        d->password_ = password;
        d->serial_ = g_nextSerial++;
        d->encrypted_ = opened.encrypted;
        d->doc_ = pdfcore::AnyThreadPdfDocument(std::move(opened.doc));
        d->pageCount_ = pdfcore::pageCount(ctx, d->doc_.get());
        // The size is clamped at 0 before it becomes unsigned; a negative one would turn into a
        // huge number and let any page count fit.
        if (!pdfcore::pageCountFits(d->pageCount_, std::uintmax_t(std::max<qint64>(0, QFileInfo(path).size())))) {
            result.status = OpenStatus::Damaged;
            result.message = QStringLiteral(
                                 "This PDF is damaged: its page tree claims %1 pages, more than the file "
                                 "can hold.")
                                 .arg(d->pageCount_);
            return result;
        }
        // Every page is looked up through the map from here on, instead of by a walk from the root
        // (a walk per page is quadratic in a long flat tree). A tree MuPDF cannot map is walked.
        try {
            call(ctx, [&] { pdf_load_page_tree(ctx, d->doc_.get()); });
            // Remembers that the destructor has a page map to give back; without one, lookups
            // still work by walking the tree.
            d->pageMap_ = true;
        } catch (const pdfcore::Error&) {
        }
        result.doc = std::move(d);
    } catch (const pdfcore::OpenError& e) {
        using K = pdfcore::OpenError::Kind;
        result.status = e.kind == K::Unreadable      ? OpenStatus::Unreadable
                        : e.kind == K::NeedsPassword ? OpenStatus::NeedsPassword
                        : e.kind == K::WrongPassword ? OpenStatus::WrongPassword
                                                     : OpenStatus::NotPdf;
        result.message = QString::fromStdString(e.what());
    } catch (const std::exception& e) {
        // Anything other than an OpenError, such as a MuPDF error while counting pages, is
        // reported as a file that is no PDF, with the error's own text.
        result.status = OpenStatus::NotPdf;
        result.message = QString::fromStdString(e.what());
    }
    return result;
}

// Keeps a reading's stop flag in the document's list while the reading runs: stopWork() sets every
// flag in the list, and a flag registered after stopWork() is set at once.
class PdfDoc::StopScope {
public:
    StopScope(PdfDoc& doc, int* flag) : doc_(doc), flag_(flag) {
        // stopMu_ is held just long enough to touch the list, never during a reading, so
        // stopWork() does not wait behind a page being read under mu_.
        std::lock_guard lock(doc_.stopMu_);
        doc_.readings_.push_back(flag_);
        if (pdfcore::stopped(&doc_.stop_)) pdfcore::setStop(flag_);
    }
    ~StopScope() {
        std::lock_guard lock(doc_.stopMu_);
        // Removes every entry equal to this pointer, so a flag must not be registered twice at
        // once with the same document: the inner scope's end would unregister the outer one too.
        // recordAside() therefore closes its scope before it falls back to record().
        std::erase(doc_.readings_, flag_);
    }
    // A copy would take the flag out of the list when it dies, while the reading it stands for
    // still runs.
    StopScope(const StopScope&) = delete;
    StopScope& operator=(const StopScope&) = delete;

private:
    PdfDoc& doc_;
    int* flag_;
};

void PdfDoc::leaveToProcessEnd() {
    g_ending = true;
}

// The size worker uses the locks, caches and MuPDF document of this object, so it is told to quit
// and joined before anything is released. The wait lasts at most about one chunk of pages.
PdfDoc::~PdfDoc() {
    sizesQuit_ = true;
    if (sizeReader_.joinable()) sizeReader_.join();
    if (g_ending) {
        // Still reachable from here, so leak checkers count it as held, not lost.
        static auto* left = new std::vector<pdf_document*>;
        static std::mutex leftMu;
        std::lock_guard lock(leftMu);
        // release() gives up ownership, so the member's own destructor will not drop the document;
        // the pointer stays in the list until the process ends.
        left->push_back(doc_.release());
        return;
    }
    // Only a map that open() loaded is dropped; a document rejected halfway through open() has
    // none.
    if (!pageMap_) return;
    fz_context* ctx = pdfcore::ctx();
    try {
        call(ctx, [&] { pdf_drop_page_tree(ctx, doc_.get()); });
    } catch (const pdfcore::Error&) {
    }
}

// Ends the readings under way and those that come later. stop_ covers text readings, which watch
// it directly; recordings watch their own flags, which are set one by one from the list.
void PdfDoc::stopWork() {
    std::lock_guard lock(stopMu_);
    pdfcore::setStop(&stop_);
    for (int* flag : readings_) pdfcore::setStop(flag);
}

// The first call starts the reading of sizes. For a page the worker has not reached, the answer is
// the first page's size. Must not be called with mu_ held, since startSizes() takes mu_ after
// sizesMu_ and the reverse order could deadlock.
QSizeF PdfDoc::pageSize(int page) const {
    std::lock_guard lock(sizesMu_);
    if (!sizesStarted_) startSizes();
    if (page < 0 || page >= int(sizes_.size())) return fallbackGeometry().size;
    return sizes_[size_t(page)];
}

std::vector<QSizeF> PdfDoc::pageSizes() const {
    std::lock_guard lock(sizesMu_);
    if (!sizesStarted_) startSizes();
    return sizes_;
}

bool PdfDoc::pageSizesKnown() const {
    std::lock_guard lock(sizesMu_);
    return sizesStarted_ && sizesRead_ == pageCount_;
}

// Calls fn once if an estimated size turned out wrong. Until all sizes are known it waits in
// sizesWaiters_; when they are known and differ it is queued at once; when the estimates held, it
// is dropped.
void PdfDoc::whenPageSizesDiffer(QObject* context, std::function<void()> fn) const {
    std::lock_guard lock(sizesMu_);
    if (!sizesStarted_ || sizesRead_ < pageCount_)
        sizesWaiters_.emplace_back(context, std::move(fn));
    else if (sizesDiffer_)
        QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
}

// Called with sizesMu_ held. Reads up to the first 1000 pages in the caller's thread, so a shorter
// document has exact sizes at once and needs no worker.
void PdfDoc::startSizes() const {
    sizesStarted_ = true;
    const int first = std::min(pageCount_, kSizesAtOnce);
    {
        std::lock_guard lock(mu_);
        for (int page = 0; page < first; ++page) sizes_.push_back(geometryLocked(page).size);
    }
    sizesRead_ = first;
    // Also covers a document without pages: past this line there are more than 1000, so front()
    // exists.
    if (first == pageCount_) return;
    // The rest are estimated as the size of the first page until the worker has read them.
    sizes_.resize(size_t(pageCount_), sizes_.front());
    // The worker's first step is pageSize(0), which waits for sizesMu_; it therefore goes on only
    // after the caller has let go and the estimates are in place.
    sizeReader_ = std::thread([this] { readSizes(); });
}

// Replaces the estimates chunk by chunk. With 5500 pages, the first 1000 are known already and the
// worker reads 1000-2999, 3000-4999 and 5000-5499. mu_ and sizesMu_ are taken in turn, never
// together, so this thread cannot deadlock with startSizes().
void PdfDoc::readSizes() const {
    const QSizeF estimate = pageSize(0);
    // Sizes are compared with a hundredth of a point to spare, so rounding alone does not make a
    // page count as different.
    auto same = [](QSizeF a, QSizeF b) {
        return std::abs(a.width() - b.width()) < 0.01 && std::abs(a.height() - b.height()) < 0.01;
    };
    for (int from = kSizesAtOnce; from < pageCount_ && !sizesQuit_; from += kSizesChunk) {
        const int to = std::min(pageCount_, from + kSizesChunk);
        std::vector<QSizeF> read;
        read.reserve(size_t(to - from));
        {
            std::lock_guard lock(mu_);
            for (int page = from; page < to; ++page) {
                // Not kept in the geometry cache: a long document would fill it with every page.
                auto known = geometry_.find(page);
                read.push_back(known != geometry_.end() ? known->second.size : readGeometryLocked(page).size);
            }
        }
        std::lock_guard lock(sizesMu_);
        for (int page = from; page < to; ++page) {
            const QSizeF size = read[size_t(page - from)];
            // Only pages that were estimated are compared. One among the first 1000 may differ
            // from page 0 without setting this, because its exact size was given from the start.
            if (!same(size, estimate)) sizesDiffer_ = true;
            sizes_[size_t(page)] = size;
        }
        // Moves on only after the whole chunk is stored, so pageSizesKnown() cannot be true while
        // estimates remain.
        sizesRead_ = to;
    }
    std::lock_guard lock(sizesMu_);
    // The loop was left early because the document is going: nobody is told anything.
    if (sizesRead_ < pageCount_) return;
    // Queued, so each fn runs in its context's thread through the event loop and not here, where
    // sizesMu_ is held and a call to pageSize() would block.
    if (sizesDiffer_)
        for (auto& [context, fn] : sizesWaiters_)
            if (context) QMetaObject::invokeMethod(context.data(), std::move(fn), Qt::QueuedConnection);
    sizesWaiters_.clear();
}

PageGeometry PdfDoc::geometry(int page) const {
    std::lock_guard lock(mu_);
    return geometryLocked(page);
}

// A fallback is cached like a real geometry, so a broken page is not looked up again on each call.
PageGeometry PdfDoc::geometryLocked(int page) const {
    if (page < 0 || page >= pageCount_) return fallbackGeometry();
    auto it = geometry_.find(page);
    if (it != geometry_.end()) return it->second;
    return geometry_[page] = readGeometryLocked(page);
}

PageGeometry PdfDoc::readGeometryLocked(int page) const {
    fz_context* ctx = pdfcore::ctx();
    PageGeometry g;
    try {
        // The page object is borrowed from the document, so it is not dropped here; reading its
        // dictionary alone avoids loading the page.
        pdf_obj* obj = call(ctx, [&] { return pdf_lookup_page_obj(ctx, doc_.get(), page); });
        g = makeGeometry(pdfcore::PageSpace::ofPageObj(ctx, obj));
        if (g.size.width() <= 0 || g.size.height() <= 0) g = fallbackGeometry();
    } catch (const pdfcore::Error&) {
        g = fallbackGeometry();
    }
    return g;
}

// Needs mu_. The page stays owned by pages_, so the pointer must not be dropped by the caller.
// Keeping pages loaded also matters for forms: pageChanged() refreshes the pages found here. A
// failed load is not remembered and is tried again next time.
pdf_page* PdfDoc::loadPage(int page) {
    if (page < 0 || page >= pageCount_) return nullptr;
    auto it = pages_.find(page);
    if (it != pages_.end()) return it->second.get();
    fz_context* ctx = pdfcore::ctx();
    pdfcore::PdfPage p;
    try {
        p = pdfcore::PdfPage(ctx, call(ctx, [&] { return pdf_load_page(ctx, doc_.get(), page); }));
    } catch (const pdfcore::Error&) {
        return nullptr;
    }
    pdf_page* loaded = p.get();
    pages_.emplace(page, pdfcore::AnyThreadPdfPage(std::move(p)));
    return loaded;
}

// Reads the page into a display list that can be painted later, at any scale and more than once,
// without the document's lock. Null means the page could not be read or the reading was stopped; a
// reading cut by a limit still gives a recording of what arrived.
std::shared_ptr<PageRecording> PdfDoc::record(int page, int* stop) {
    int own = 0;
    if (!stop) stop = &own;
    // Registered before mu_ is taken, so stopWork() also reaches a reading that is still waiting
    // for the lock. `own` is declared earlier so that it outlives the scope.
    StopScope scope(*this, stop);
    std::lock_guard lock(mu_);
    pdf_page* p = loadPage(page);
    if (!p) return nullptr;
    fz_context* ctx = pdfcore::ctx();
    try {
        pdfcore::AllocationBudget budget(kReadBytes);
        // Covers the work outside the limit device as well, such as bounding the page and decoding
        // between two drawing calls.
        pdfcore::stopBudgetWith(stop, Clock::now() + kReadTime);
        fz_rect bounds = call(ctx, [&] { return fz_bound_page(ctx, &p->super); });
        pdfcore::DisplayList list(ctx, call(ctx, [&] { return fz_new_display_list(ctx, bounds); }));
        pdfcore::Device dev(ctx, call(ctx, [&] { return fz_new_list_device(ctx, list.get()); }));
        Reading read = readPage(ctx, &p->super, dev.get(), stop, false);
        closeAfter(ctx, dev.get(), read);
        if (read == Reading::Stopped) return nullptr;
        if (read == Reading::Cut) ++readingsCut_;
        return std::make_shared<PageRecording>(pdfcore::AnyThreadDisplayList(std::move(list)),
                                               geometryLocked(page).size);
    } catch (const pdfcore::Error&) {
        return nullptr;
    } catch (const std::runtime_error&) {
        return nullptr;  // no budget could be had
    }
}

// Records through another open instance of the file, so pages can be read in parallel while this
// document's lock stays free. An idle instance is reused first, then a new one is opened, else the
// page is read here. Once a form value has been set here, the page is always read here, since the
// file does not have the new value.
std::shared_ptr<PageRecording> PdfDoc::recordAside(int page, int* stop) {
    const int edits = formEdits_;
    std::shared_ptr<PdfDoc> aside;
    if (edits == 0) {
        std::unique_lock lock(asideMu_);
        if (!asideIdle_.empty()) {
            aside = std::move(asideIdle_.back());
            asideIdle_.pop_back();
        } else if (!asideFailed_ && aside_.size() < kMostAside) {
            // Opening a file may take long, so asideMu_ is released meanwhile and other workers
            // can still take or return instances.
            lock.unlock();
            aside = openReader();
            lock.lock();
            if (aside) {
                // aside_ keeps the instance alive for good, while asideIdle_ lists the ones free
                // to take. An instance in use is missing from the idle list, so one job at a time
                // works with it.
                aside_.push_back(aside);
            } else {
                // Remembered, so that not every later page tries the same failing open again.
                asideFailed_ = true;
            }
        }
    }
    if (!aside) return record(page, stop);
    std::shared_ptr<PageRecording> rec;
    {
        // Registers the flag with this document as well; the instance's own record() registers it
        // only with the instance, which stopWork() here does not reach.
        StopScope scope(*this, stop);
        const int cutBefore = aside->readingsCut();
        rec = aside->record(page, stop);
        // The instance counts over its whole life, so only the difference is added. It belongs to
        // this reading alone, as nobody else holds the instance now.
        readingsCut_ += aside->readingsCut() - cutBefore;
    }
    {
        std::lock_guard lock(asideMu_);
        asideIdle_.push_back(std::move(aside));
    }
    // A form value set here while the page was read changes what it shows: read it here instead.
    if (formEdits_ != edits && !pdfcore::stopped(stop)) return record(page, stop);
    return rec;
}

// Part of the key of rendered images: a raised number makes the old images miss. A page never
// changed has 0.
int PdfDoc::revision(int page) const {
    std::lock_guard lock(mu_);
    auto it = revisions_.find(page);
    return it == revisions_.end() ? 0 : it->second;
}

std::shared_ptr<const TextLayout> PdfDoc::text(int page) {
    std::lock_guard lock(mu_);
    return textLocked(page);
}

// Takes no lock and fills no cache, so it is meant for a reader instance that a single caller
// uses. The page is loaded for this call and dropped at its end, so a search does not pile up
// loaded pages.
std::shared_ptr<const TextLayout> PdfDoc::readText(int page) {
    auto layout = std::make_shared<TextLayout>();
    fz_context* ctx = pdfcore::ctx();
    fz_stext_options opts{};
    try {
        pdfcore::PdfPage p(ctx, call(ctx, [&] { return pdf_load_page(ctx, doc_.get(), page); }));
        pdfcore::StextPage st(ctx, call(ctx, [&] { return fz_new_stext_page_from_page(ctx, &p->super, &opts); }));
        *layout = TextLayout::fromStext(st.get());
    } catch (const pdfcore::Error&) {
        // A page whose text cannot be read offers no text.
    }
    return layout;
}

// Needs mu_. Never returns null: a page that cannot be read gets an empty layout, which is cached
// too, so it is not read again until a form edit clears the cache.
std::shared_ptr<const TextLayout> PdfDoc::textLocked(int page) {
    auto it = text_.find(page);
    if (it != text_.end()) return it->second;
    auto layout = std::make_shared<TextLayout>();
    if (pdf_page* p = loadPage(page)) {
        fz_context* ctx = pdfcore::ctx();
        fz_stext_options opts{};
        try {
            pdfcore::AllocationBudget budget(kReadBytes);
            pdfcore::stopBudgetWith(&stop_, Clock::now() + kReadTime);
            fz_rect bounds = call(ctx, [&] { return fz_bound_page(ctx, &p->super); });
            pdfcore::StextPage st(ctx, call(ctx, [&] { return fz_new_stext_page(ctx, bounds); }));
            pdfcore::Device dev(ctx, call(ctx, [&] { return fz_new_stext_device(ctx, st.get(), &opts); }));
            Reading read = readPage(ctx, &p->super, dev.get(), &stop_, true);
            closeAfter(ctx, dev.get(), read);
            // The text read before a limit stopped the reading is the page's text.
            if (read == Reading::Cut) ++readingsCut_;
            if (read != Reading::Stopped) *layout = TextLayout::fromStext(st.get());
        } catch (const pdfcore::Error&) {
            // A page whose text cannot be read offers no text.
        } catch (const std::runtime_error&) {
        }
    }
    keepTextLocked(page, layout);
    return layout;
}

void PdfDoc::keepTextLocked(int page, std::shared_ptr<const TextLayout> layout) {
    folded_[page] = layout->foldedText();
    // Character boxes take some 50 bytes a character; a search through a long document must not
    // keep every page's. The pages farthest from this one go first.
    while (text_.size() >= kTextPagesKept) {
        // Distance is counted in page numbers. With pages 0 to 63 held and page 64 coming in, page
        // 0 is 64 away and goes. Erasing before inserting keeps text_ at 64 entries at most.
        auto far = std::max_element(text_.begin(), text_.end(), [&](const auto& a, const auto& b) {
            return std::abs(a.first - page) < std::abs(b.first - page);
        });
        text_.erase(far);
    }
    text_[page] = std::move(layout);
}

// Turns the character range [from, to) of a layout into its text and its line boxes. Layout boxes
// are in display coordinates and are stored in wire coordinates, like the other rectangles handed
// out. Needs mu_ for the geometry.
TextSelection PdfDoc::selectionOf(int page, const TextLayout& t, int from, int to) const {
    TextSelection s;
    PageGeometry g = geometryLocked(page);
    for (const QRectF& box : t.lineBoxes(from, to)) s.lines.push_back({page, g.toWire(box)});
    s.text = t.text(from, to);
    return s;
}

// Points are in display coordinates, each on its own page. The ends may come in either order: a
// drag from page 5 up to page 3 is swapped and takes page 3 from its caret on, all of page 4, and
// page 5 up to its caret.
TextSelection PdfDoc::selectText(int pageA, QPointF a, int pageB, QPointF b) {
    std::lock_guard lock(mu_);
    TextSelection out;
    if (pageA < 0 || pageB < 0 || pageA >= pageCount_ || pageB >= pageCount_) return out;
    int caretA = textLocked(pageA)->caretAt(a);
    int caretB = textLocked(pageB)->caretAt(b);
    if (pageB < pageA || (pageA == pageB && caretB < caretA)) {
        std::swap(pageA, pageB);
        std::swap(caretA, caretB);
    }
    for (int p = pageA; p <= pageB; ++p) {
        // Holds a share of the layout, so it stays valid even if reading further pages pushes it
        // out of text_.
        auto t = textLocked(p);
        int from = p == pageA ? caretA : 0;
        int to = p == pageB ? caretB : int(t->chars().size());
        TextSelection part = selectionOf(p, *t, from, to);
        // A page without text in the range adds nothing, so it leaves no blank line between its
        // neighbours.
        if (part.isEmpty()) continue;
        if (!out.text.isEmpty()) out.text.append(QLatin1Char('\n'));
        out.text.append(part.text);
        out.lines.insert(out.lines.end(), part.lines.begin(), part.lines.end());
    }
    return out;
}

TextSelection PdfDoc::pageText(int page) {
    std::lock_guard lock(mu_);
    if (page < 0 || page >= pageCount_) return {};
    auto t = textLocked(page);
    return selectionOf(page, *t, 0, int(t->chars().size()));
}

// Holds mu_ through the whole document, so everyone else waits until the last page is searched;
// findOnPage() goes page by page instead.
std::vector<TextSelection> PdfDoc::find(const QString& needle) {
    std::lock_guard lock(mu_);
    std::vector<TextSelection> hits;
    if (TextLayout::fold(needle).isEmpty()) return hits;
    for (int p = 0; p < pageCount_; ++p) {
        auto found = hitsLocked(p, *textLocked(p), needle);
        hits.insert(hits.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    }
    return hits;
}

std::vector<TextSelection> PdfDoc::hitsLocked(int page, const TextLayout& t, const QString& needle) const {
    std::vector<TextSelection> hits;
    for (auto [from, to] : t.find(needle)) hits.push_back(selectionOf(page, t, from, to));
    return hits;
}

// Searches one page, by the cheapest means first: a cached layout, then the folded text, which can
// rule the page out, then a reading. With a reader, the page is read from a separate instance
// without mu_, so painting and editing can go on during a long search.
std::vector<TextSelection> PdfDoc::findOnPage(int page, const QString& needle, Reader* reader) {
    const QString folded = TextLayout::fold(needle);
    {
        std::lock_guard lock(mu_);
        if (page < 0 || page >= pageCount_ || folded.isEmpty()) return {};
        if (auto it = text_.find(page); it != text_.end()) return hitsLocked(page, *it->second, needle);
        // A page read before without the text is passed over unread.
        if (auto it = folded_.find(page); it != folded_.end() && !it->second.contains(folded)) return {};
        // Form values set here change what pages show; a reader would see the file's values.
        if (!reader || formEdits_ > 0) return hitsLocked(page, *textLocked(page), needle);
    }
    if (!reader->tried) {
        // Set before opening, so a file that cannot be opened again is tried once per Reader and
        // not once per page.
        reader->tried = true;
        reader->doc = openReader();
    }
    if (!reader->doc) {
        std::lock_guard lock(mu_);
        return hitsLocked(page, *textLocked(page), needle);
    }
    auto layout = reader->doc->readText(page);
    std::lock_guard lock(mu_);
    // A form value may have been set while the reader worked without the lock. Its layout would
    // then put the file's old state into the cache that pageChanged() has just cleared, so it is
    // thrown away and the page is read here.
    if (formEdits_ > 0) return hitsLocked(page, *textLocked(page), needle);
    keepTextLocked(page, layout);
    return hitsLocked(page, *layout, needle);
}

// Opens the same path again with the same password. An instance with another page count is
// refused, because page numbers would no longer mean the same pages. Null also once form values
// were set here.
std::shared_ptr<PdfDoc> PdfDoc::openReader() const {
    if (formEdits_ > 0) return nullptr;
    OpenResult opened = open(path_, password_);
    if (!opened.doc || opened.doc->pageCount() != pageCount_) return nullptr;
    return opened.doc;
}

// Copies MuPDF's outline into plain items: siblings by the loop, children by recursion. Strings
// and positions are copied before `root` drops the tree.
std::vector<OutlineItem> PdfDoc::outline() {
    std::lock_guard lock(mu_);
    fz_context* ctx = pdfcore::ctx();
    pdfcore::Outline root;
    try {
        root = pdfcore::Outline(ctx, call(ctx, [&] { return fz_load_outline(ctx, &doc_->super); }));
    } catch (const pdfcore::Error&) {
        return {};
    }
    std::function<std::vector<OutlineItem>(fz_outline*, int)> walk = [&](fz_outline* node, int depth) {
        std::vector<OutlineItem> items;
        for (; node; node = node->next) {
            OutlineItem item;
            item.title = fromUtf8(node->title);
            bool external = false;
            try {
                external = node->uri && call(ctx, [&] { return fz_is_external_link(ctx, node->uri); });
                if (!external && node->uri) {
                    fz_location loc = node->page;
                    item.page = call(ctx, [&] { return fz_page_number_from_location(ctx, &doc_->super, loc); });
                }
            } catch (const pdfcore::Error&) {
                // An entry whose target cannot be resolved stays in the outline with its title and
                // children; it just leads nowhere.
                item.page = -1;
            }
            if (item.page >= pageCount_) item.page = -1;
            // MuPDF gives NaN for a position the destination does not name, so only a full point
            // becomes a target.
            if (item.page >= 0 && !std::isnan(node->x) && !std::isnan(node->y))
                item.target = geometryLocked(item.page).toWire(QPointF(node->x, node->y));
            // A cyclic or absurdly deep outline is cut rather than followed forever.
            if (depth < 64) item.children = walk(node->down, depth + 1);
            items.push_back(std::move(item));
        }
        return items;
    };
    return walk(root.get(), 0);
}

// External links carry a uri, internal ones a page and, if the destination names a point, a target
// on it. A link that has no uri, fails to resolve or leads outside the document is left out.
std::vector<LinkInfo> PdfDoc::links(int page) {
    std::lock_guard lock(mu_);
    std::vector<LinkInfo> out;
    pdf_page* p = loadPage(page);
    if (!p) return out;
    fz_context* ctx = pdfcore::ctx();
    Links head;
    try {
        head = Links(ctx, call(ctx, [&] { return fz_load_links(ctx, &p->super); }));
    } catch (const pdfcore::Error&) {
        return out;
    }
    PageGeometry g = geometryLocked(page);
    for (fz_link* l = head.get(); l; l = l->next) {
        if (!l->uri) continue;
        LinkInfo info;
        info.rect = g.toWire(qr(l->rect));
        try {
            if (call(ctx, [&] { return fz_is_external_link(ctx, l->uri); })) {
                info.uri = fromUtf8(l->uri);
            } else {
                float x = NAN, y = NAN;
                fz_location loc = call(ctx, [&] { return fz_resolve_link(ctx, &doc_->super, l->uri, &x, &y); });
                info.page = call(ctx, [&] { return fz_page_number_from_location(ctx, &doc_->super, loc); });
                if (info.page < 0 || info.page >= pageCount_) continue;
                // Converted with the geometry of the page the link leads to, not of the one it
                // sits on, since size and rotation may differ.
                if (!std::isnan(x) && !std::isnan(y)) info.target = geometryLocked(info.page).toWire(QPointF(x, y));
            }
        } catch (const pdfcore::Error&) {
            continue;
        }
        out.push_back(info);
    }
    return out;
}

// Counts in the same order as widgets(), so an index from there finds its widget again here. Null
// when there are fewer widgets. MuPDF errors pass through to the caller.
pdf_annot* PdfDoc::widgetAt(pdf_page* page, int index) {
    fz_context* ctx = pdfcore::ctx();
    pdf_annot* w = call(ctx, [&] { return pdf_first_widget(ctx, page); });
    for (int i = 0; w && i < index; ++i) w = call(ctx, [&] { return pdf_next_widget(ctx, w); });
    return w;
}

// Copies everything out of the widget, so the result stays valid after mu_ is released and the
// page changes.
FormWidget PdfDoc::describe(fz_context* ctx, pdf_annot* w, int page, int index) {
    FormWidget f;
    f.page = page;
    f.index = index;
    pdf_obj* obj = pdf_annot_obj(ctx, w);
    int type = call(ctx, [&] { return int(pdf_widget_type(ctx, w)); });
    static const std::pair<int, FormWidget::Kind> kinds[] = {
        {PDF_WIDGET_TYPE_TEXT, FormWidget::Kind::Text},
        {PDF_WIDGET_TYPE_CHECKBOX, FormWidget::Kind::CheckBox},
        {PDF_WIDGET_TYPE_RADIOBUTTON, FormWidget::Kind::Radio},
        {PDF_WIDGET_TYPE_COMBOBOX, FormWidget::Kind::ComboBox},
        {PDF_WIDGET_TYPE_LISTBOX, FormWidget::Kind::ListBox},
        {PDF_WIDGET_TYPE_BUTTON, FormWidget::Kind::PushButton},
        {PDF_WIDGET_TYPE_SIGNATURE, FormWidget::Kind::Signature},
    };
    f.kind = FormWidget::Kind::Other;
    for (const auto& [widgetType, kind] : kinds)
        if (widgetType == type) f.kind = kind;
    // The name is allocated for the caller and freed by the Text handle, while the value read
    // below is borrowed and has to be copied at once.
    Text name(ctx, call(ctx, [&] { return pdf_field_name(ctx, obj); }));
    f.name = name ? name.get() : "";
    f.rect = qr(call(ctx, [&] { return pdf_dict_get_rect(ctx, obj, PDF_NAME(Rect)); }));
    int flags = call(ctx, [&] { return pdf_field_flags(ctx, obj); });
    f.readOnly = flags & PDF_FIELD_IS_READ_ONLY;
    f.multiline = f.kind == FormWidget::Kind::Text && (flags & PDF_TX_FIELD_IS_MULTILINE);
    f.value = fromUtf8(call(ctx, [&] { return pdf_field_value(ctx, obj); }));
    if (f.kind == FormWidget::Kind::CheckBox || f.kind == FormWidget::Kind::Radio) {
        // /AS names the appearance now shown: a missing or empty name, or "Off", means unchecked;
        // any other name is the on state, whose spelling differs from file to file.
        const char* as = call(ctx, [&] { return pdf_to_name(ctx, pdf_dict_get(ctx, obj, PDF_NAME(AS))); });
        f.on = as && *as && std::string(as) != "Off";
        const char* onState = call(ctx, [&] { return pdf_to_name(ctx, pdf_button_field_on_state(ctx, obj)); });
        f.onState = onState ? onState : "";
    }
    if (f.kind == FormWidget::Kind::Text) f.maxLength = call(ctx, [&] { return pdf_text_widget_max_len(ctx, w); });
    if (f.kind == FormWidget::Kind::ComboBox || f.kind == FormWidget::Kind::ListBox) {
        // Asked twice: with a null array for the count, then to fill the array. The vector is
        // sized outside call(), so no C++ allocation happens inside it.
        int n = call(ctx, [&] { return pdf_choice_widget_options(ctx, w, 0, nullptr); });
        if (n > 0) {
            std::vector<const char*> opts(size_t(n), nullptr);
            const char** data = opts.data();
            call(ctx, [&] { pdf_choice_widget_options(ctx, w, 0, data); });
            for (const char* o : opts) f.options << fromUtf8(o);
        }
    }
    return f;
}

std::vector<FormWidget> PdfDoc::widgets(int page) {
    std::lock_guard lock(mu_);
    std::vector<FormWidget> out;
    pdf_page* p = loadPage(page);
    if (!p) return out;
    fz_context* ctx = pdfcore::ctx();
    try {
        int i = 0;
        for (pdf_annot* w = call(ctx, [&] { return pdf_first_widget(ctx, p); }); w;
             w = call(ctx, [&] { return pdf_next_widget(ctx, w); }), ++i)
            out.push_back(describe(ctx, w, page, i));
    } catch (const pdfcore::Error&) {
        // The widgets read so far are still offered.
    }
    return out;
}

int PdfDoc::formEdits() const {
    return formEdits_.load();
}

// Called with mu_ held after each change of a form value. Loaded pages are brought up to date and
// their revisions raised, so the renderer asks for new images. If page 3 is edited and a field of
// loaded page 7 shows the same value, both revisions rise.
void PdfDoc::pageChanged(int page) {
    fz_context* ctx = pdfcore::ctx();
    ++formEdits_;
    ++revisions_[page];
    // What a page shows, widgets included, is its text: read it again when asked.
    text_.clear();
    folded_.clear();
    // A field may have widgets on other pages too; they show the same value.
    for (auto& [index, p] : pages_) {
        try {
            // The edited page was counted above, so only other pages are counted here. A revision
            // may still rise more than once per edit; what counts is that it differs.
            if (call(ctx, [&] { return pdf_update_page(ctx, p.get()); }) && index != page) ++revisions_[index];
            showChosenOptions(ctx, p.get(), index);
        } catch (const pdfcore::Error&) {
        }
    }
}

// Runs after pdf_update_page(), which may have made MuPDF's own appearance anew and would
// otherwise replace this one.
void PdfDoc::showChosenOptions(fz_context* ctx, pdf_page* page, int index) {
    // MuPDF's own appearance of a list box does not mark the chosen options; the shared one does,
    // as the engine writes it into the file.
    for (pdf_annot* w = call(ctx, [&] { return pdf_first_widget(ctx, page); }); w;
         w = call(ctx, [&] { return pdf_next_widget(ctx, w); })) {
        if (call(ctx, [&] { return pdf_widget_type(ctx, w); }) != PDF_WIDGET_TYPE_LISTBOX) continue;
        if (pdfcore::putListBoxAppearance(ctx, doc_.get(), pdf_annot_obj(ctx, w))) ++revisions_[index];
    }
}

// Sets a text, combo box or list box field. False for a missing or read-only widget, another kind,
// a MuPDF error or a refused value.
bool PdfDoc::setText(int page, int index, const QString& value) {
    std::lock_guard lock(mu_);
    pdf_page* p = loadPage(page);
    if (!p) return false;
    fz_context* ctx = pdfcore::ctx();
    try {
        pdf_annot* w = widgetAt(p, index);
        if (!w) return false;
        FormWidget f = describe(ctx, w, page, index);
        if (f.readOnly) return false;
        QByteArray utf8 = value.toUtf8();
        // Points into utf8, which has to live until MuPDF has taken the value.
        const char* v = utf8.constData();
        int ok = 0;
        if (f.kind == FormWidget::Kind::Text)
            ok = call(ctx, [&] { return pdf_set_text_field_value(ctx, w, v); });
        else if (f.kind == FormWidget::Kind::ComboBox || f.kind == FormWidget::Kind::ListBox)
            ok = call(ctx, [&] { return pdf_set_choice_field_value(ctx, w, v); });
        else
            return false;
        pageChanged(page);
        return ok != 0;
    } catch (const pdfcore::Error&) {
        return false;
    }
}

bool PdfDoc::setOn(int page, int index, bool on) {
    std::lock_guard lock(mu_);
    pdf_page* p = loadPage(page);
    if (!p) return false;
    fz_context* ctx = pdfcore::ctx();
    try {
        pdf_annot* w = widgetAt(p, index);
        if (!w) return false;
        FormWidget f = describe(ctx, w, page, index);
        if (f.readOnly || (f.kind != FormWidget::Kind::CheckBox && f.kind != FormWidget::Kind::Radio)) return false;
        // pdf_toggle_widget() flips the state and cannot set it, so a widget already as wanted is
        // left alone. This counts as success and not as an edit, so images and text stay valid.
        if (f.on == on) return true;
        call(ctx, [&] { pdf_toggle_widget(ctx, w); });
        pageChanged(page);
        return true;
    } catch (const pdfcore::Error&) {
        return false;
    }
}

// The values of all named fields, by full field name: text and choice fields give their value,
// check boxes "true" or "false", radio groups the name of the chosen button's on state or "" when
// none is on.
std::map<std::string, std::string> PdfDoc::widgetValues() {
    std::lock_guard lock(mu_);
    std::map<std::string, std::string> values;
    fz_context* ctx = pdfcore::ctx();
    // The page dictionaries' /Annots are read directly: no page has to be loaded for this.
    for (int page = 0; page < pageCount_; ++page) {
        pdf_obj* annots = nullptr;
        int n = 0;
        try {
            annots = call(
                ctx, [&] { return pdf_dict_get(ctx, pdf_lookup_page_obj(ctx, doc_.get(), page), PDF_NAME(Annots)); });
            // A page without /Annots gives a null object, whose length is 0, so the loop below
            // does not run.
            n = call(ctx, [&] { return pdf_array_len(ctx, annots); });
        } catch (const pdfcore::Error&) {
            continue;
        }
        for (int i = 0; i < n; ++i) {
            try {
                pdf_obj* a = call(ctx, [&] { return pdf_array_get(ctx, annots, i); });
                bool widget = call(
                    ctx, [&] { return pdf_name_eq(ctx, pdf_dict_get(ctx, a, PDF_NAME(Subtype)), PDF_NAME(Widget)); });
                if (!widget) continue;
                Text cname(ctx, call(ctx, [&] { return pdf_field_name(ctx, a); }));
                std::string name = cname ? cname.get() : "";
                if (name.empty()) continue;
                int type = call(ctx, [&] { return pdf_field_type(ctx, a); });
                if (type == PDF_WIDGET_TYPE_TEXT || type == PDF_WIDGET_TYPE_COMBOBOX ||
                    type == PDF_WIDGET_TYPE_LISTBOX) {
                    const char* v = call(ctx, [&] { return pdf_field_value(ctx, a); });
                    values[name] = v ? v : "";
                } else if (type == PDF_WIDGET_TYPE_CHECKBOX || type == PDF_WIDGET_TYPE_RADIOBUTTON) {
                    const char* as = call(ctx, [&] { return pdf_to_name(ctx, pdf_dict_get(ctx, a, PDF_NAME(AS))); });
                    bool on = as && *as && std::string(as) != "Off";
                    if (type == PDF_WIDGET_TYPE_CHECKBOX) {
                        values[name] = on ? "true" : "false";
                    } else if (on) {
                        const char* s = call(ctx, [&] { return pdf_to_name(ctx, pdf_button_field_on_state(ctx, a)); });
                        values[name] = s ? s : "";
                    } else if (!values.count(name)) {
                        // The buttons of a radio group share one name. For buttons off, on (state
                        // M), off, the entry goes from "" to "M", and the last one leaves it alone
                        // because the name is already there.
                        values[name] = "";
                    }
                }
            } catch (const pdfcore::Error&) {
                // One unreadable widget is skipped, and the rest of the page is still collected.
                continue;
            }
        }
    }
    return values;
}

}  // namespace orvik
