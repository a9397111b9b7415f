/*
 * Shrinks and re-encodes the pictures of a document in three steps. First each page runs through a
 * device that notes the lowest resolution every image is shown at; then worker threads decode,
 * resample and encode with MuPDF; last the calling thread writes the results into the qpdf
 * document. qpdf is touched on the calling thread alone, so a Job carries what the workers need
 * from it and an Outcome carries their result back. Object numbers tie the two libraries' views
 * together.
 */
#include "optimize/image_stage.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <map>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <set>
#include <thread>
#include <unordered_map>

#include "export/page_fanout.h"
#include "export/page_guard.h"
#include "images/codecs.h"
#include "optimize/report_text.h"
#include "pdfcore/context.h"
#include "pdfcore/error.h"
#include "pdfcore/handles.h"
#include "pdfio/flate.h"
#include "protocol/failure.h"
#include "protocol/request.h"

using pdfcore::call;

namespace ovpdf {
namespace {

using QOH = QPDFObjectHandle;
namespace img = images;

// Tests the type first, so a missing key or an object of another type simply compares unequal.
bool isName(QOH h, const char* name) {
    return h.isName() && h.getName() == name;
}

// The smallest effective resolution an image is shown at, and the first page showing it.
struct Placement {
    // Stays infinite for an image that could not be loaded, which compute() later turns into an
    // unreadable picture. An image that loads but is not drawn on a page gets no entry and is not
    // touched.
    double ppi = INFINITY;
    int page = -1;
};

// A device that only records where images are drawn.
struct MeasureDevice {
    // Has to be the first member: MuPDF hands the callbacks a pointer to this part, and record()
    // casts it back to the whole struct.
    fz_device super;
    // Both pointers are borrowed from measure(), whose maps outlive the device.
    const std::unordered_map<fz_image*, int>* ids;
    std::map<int, Placement>* out;
    int page;
};

void record(fz_context*, fz_device* dev, fz_image* image, fz_matrix ctm) {
    auto* m = reinterpret_cast<MeasureDevice*>(dev);
    auto it = m->ids->find(image);
    // Images that were not loaded beforehand, such as inline ones, have no object number to file
    // them under.
    if (it == m->ids->end()) return;
    // An image fills the unit square, so the matrix columns are its edges in points, and hypot
    // gives their lengths under rotation too. An image of 600 by 600 pixels shown 144 by 288
    // points large has 300 pixels per inch across and 150 down; the lower value, 150, is taken.
    double wPt = std::hypot(ctm.a, ctm.b), hPt = std::hypot(ctm.c, ctm.d);
    if (wPt < 1e-3 || hPt < 1e-3) return;  // nothing visible
    double ppi = std::min(image->w / (wPt / 72.0), image->h / (hPt / 72.0));
    try {
        Placement& p = (*m->out)[it->second];
        // The largest showing of an image sets the limit, since pixels removed for a small one
        // would be missed there. Pages are measured in order, so the page set first is the first
        // that shows it.
        p.ppi = std::min(p.ppi, ppi);
        if (p.page < 0) p.page = m->page;
    } catch (...) {  // no allocation failure may leave a MuPDF callback as an exception
    }
}

// The three callbacks below differ only in what they paint; colour and opacity do not matter to
// the resolution, so each just hands image and matrix to record().
void fillImage(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm, float, fz_color_params) {
    record(ctx, dev, image, ctm);
}
void fillImageMask(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm, fz_colorspace*, const float*, float,
                   fz_color_params) {
    record(ctx, dev, image, ctm);
}
// An image used as a clipping shape is visible through its edges and counts as a placement as
// well.
void clipImageMask(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm, fz_rect) {
    record(ctx, dev, image, ctm);
}

// The image XObjects a page can draw: through its resources, forms, patterns, Type 3 fonts and
// annotation appearances.
void collectImages(QOH res, std::set<QPDFObjGen>& images, std::set<QPDFObjGen>& seen, int depth = 0) {
    if (!res.isDictionary() || depth > 40) return;
    // Shared resources are visited once, which also breaks cycles. Direct dictionaries have no
    // identity to remember, so for those the depth limit is what ends the recursion.
    if (res.isIndirect() && !seen.insert(res.getObjGen()).second) return;
    auto visitStream = [&](QOH s) {
        if (!s.isStream()) return;
        QOH d = s.getDict();
        // An image is a leaf: its soft mask is not followed. Any other stream is taken for a form
        // or tiling pattern and searched through its own resources.
        if (isName(d.getKey("/Subtype"), "/Image")) {
            if (s.isIndirect()) images.insert(s.getObjGen());
        } else if (!s.isIndirect() || seen.insert(s.getObjGen()).second) {
            collectImages(d.getKey("/Resources"), images, seen, depth + 1);
        }
    };
    QOH xobjects = res.getKey("/XObject");
    if (xobjects.isDictionary())
        for (auto& [n, x] : xobjects.getDictAsMap()) visitStream(x);
    QOH patterns = res.getKey("/Pattern");
    if (patterns.isDictionary())
        for (auto& [n, p] : patterns.getDictAsMap()) visitStream(p);
    // A font dictionary has /Resources only if it is Type 3. For the others the recursive call
    // receives null and returns at once.
    QOH fonts = res.getKey("/Font");
    if (fonts.isDictionary())
        for (auto& [n, f] : fonts.getDictAsMap())
            if (f.isDictionary()) collectImages(f.getKey("/Resources"), images, seen, depth + 1);
}

std::set<QPDFObjGen> pageImages(QOH page) {
    // seen is shared between the page's resources and all its appearances, so a form used by both
    // is searched once.
    std::set<QPDFObjGen> images, seen;
    collectImages(page.getKey("/Resources"), images, seen);
    QOH annots = page.getKey("/Annots");
    if (annots.isArray()) {
        for (auto& a : annots.getArrayAsVector()) {
            if (!a.isDictionary()) continue;
            QOH ap = a.getKey("/AP");
            if (!ap.isDictionary()) continue;
            // An appearance entry is either one stream or a dictionary with a stream per state,
            // such as the on and off looks of a check box. All states are collected, whichever is
            // current.
            for (auto& [k, v] : ap.getDictAsMap()) {
                std::vector<QOH> streams;
                if (v.isStream())
                    streams.push_back(v);
                else if (v.isDictionary())
                    for (auto& [s, st] : v.getDictAsMap()) streams.push_back(st);
                for (auto& s : streams)
                    if (s.isStream()) collectImages(s.getDict().getKey("/Resources"), images, seen);
            }
        }
    }
    return images;
}

std::map<int, Placement> measure(Request& req, pdf_document* doc, QPDF& q) {
    fz_context* ctx = req.ctx;
    std::map<int, Placement> out;
    std::vector<QOH> pages = q.getAllPages();
    for (size_t i = 0; i < pages.size(); ++i) {
        if (req.cookie.abort) fail(code::stopped, msg::stopped);
        // Pages that can draw no image are not interpreted at all, which spares the cost of
        // running them.
        std::set<QPDFObjGen> wanted = pageImages(pages[i]);
        if (wanted.empty()) continue;
        // Loaded first and held, so the interpreter finds these very images in MuPDF's store and
        // each drawing can be traced back to its object.
        std::vector<pdfcore::Image> held;
        // Keyed by pointer, which works only while held keeps the images alive: a freed image's
        // address could be used again for another one.
        std::unordered_map<fz_image*, int> ids;
        for (const QPDFObjGen& og : wanted) {
            try {
                pdfcore::PdfObj ref(ctx,
                                    call(ctx, [&] { return pdf_new_indirect(ctx, doc, og.getObj(), og.getGen()); }));
                pdfcore::Image image(ctx, call(ctx, [&] { return pdf_load_image(ctx, doc, ref.get()); }));
                ids[image.get()] = og.getObj();
                held.push_back(std::move(image));
            } catch (const pdfcore::Error& e) {
                if (e.isMemory() || e.isAbort()) throw;
                // Not decodable: it stays unplaced and so untouched; the picture pass notes it.
                out[og.getObj()].page = out[og.getObj()].page < 0 ? int(i) : out[og.getObj()].page;
            }
        }
        try {
            pdfcore::PdfPage page(ctx, call(ctx, [&] { return pdf_load_page(ctx, doc, int(i)); }));
            pdfcore::Device dev(ctx, call(ctx, [&] {
                                    auto* m = fz_new_derived_device(ctx, MeasureDevice);
                                    // Only the image callbacks are set. MuPDF skips the ones left
                                    // null, so text and paths cost no drawing work.
                                    m->super.fill_image = fillImage;
                                    m->super.fill_image_mask = fillImageMask;
                                    m->super.clip_image_mask = clipImageMask;
                                    m->ids = &ids;
                                    m->out = &out;
                                    m->page = int(i);
                                    return &m->super;
                                }));
            runWithinLimits(req, ctx, int(i), [&](fz_cookie* cookie, const DeviceGuard& guard) {
                pdfcore::Device guarded = guard(dev.get());
                call(ctx, [&] {
                    // The identity matrix keeps the page in points, the unit record() divides by
                    // 72.
                    pdf_run_page(ctx, page.get(), guarded.get(), fz_identity, cookie);
                    fz_close_device(ctx, guarded.get());
                });
            });
            call(ctx, [&] { fz_close_device(ctx, dev.get()); });
        } catch (const pdfcore::Error& e) {
            // Running out of memory and a stop by the user end the stage; any other trouble costs
            // only this page its measurement and leaves a warning.
            if (e.isMemory()) throw;
            if (req.cookie.abort) fail(code::stopped, msg::stopped);
            req.warn(("optimize: page " + std::to_string(i + 1) + " could not be measured: " + e.what()).c_str());
        }
    }
    return out;
}

// The codec a picture is stored with, as far as the choice of a new encoding depends on it. Flate
// means nothing but Flate; unfiltered data falls under Other.
enum class Family { Dct, Jpx, Ccitt, Jbig2, Flate, Other };

Family familyOf(QOH dict) {
    QOH f = dict.getKey("/Filter");
    std::vector<QOH> filters = f.isArray() ? f.getArrayAsVector() : std::vector<QOH>{f};
    // An image codec anywhere in the chain decides at once, so Flate around DCT is Dct. Without
    // one, a single filter other than Flate makes the result Other for good: ASCII85 followed by
    // Flate stays Other.
    Family fam = filters.empty() || f.isNull() ? Family::Other : Family::Flate;
    for (auto& x : filters) {
        if (isName(x, "/DCTDecode")) return Family::Dct;
        if (isName(x, "/JPXDecode")) return Family::Jpx;
        if (isName(x, "/CCITTFaxDecode")) return Family::Ccitt;
        if (isName(x, "/JBIG2Decode")) return Family::Jbig2;
        if (!isName(x, "/FlateDecode")) fam = Family::Other;
    }
    return fam;
}

long long storedSize(QOH stream) {
    QOH len = stream.getDict().getKey("/Length");
    // The declared length avoids loading the data. The fallback reads the raw stream and may
    // throw, in which case run() leaves the picture out.
    if (len.isInteger() && len.getIntValue() >= 0) return len.getIntValue();
    return (long long)stream.getRawStreamData()->getSize();
}

struct Encoded {
    std::string data;
};

// A pixmap's samples as a raster (no alpha).
img::Raster toRaster(fz_pixmap* pix) {
    img::Raster r{pix->w, pix->h, pix->n, {}};
    r.px.resize(r.stride() * size_t(r.h));
    // Copied row by row because the two strides can differ. MuPDF counts alpha among the
    // components, so callers rule it out first; a stencil's single coverage channel is the
    // exception.
    for (int y = 0; y < r.h; ++y)
        std::memcpy(r.px.data() + size_t(y) * r.stride(), pix->samples + size_t(y) * size_t(pix->stride), r.stride());
    return r;
}

// What the picture pass reads from the qpdf document before the threads start (qpdf is not safe to use from
// several threads).
struct Job {
    // Also the object's number in the workers' own instances of the document, which is how they
    // find the picture again.
    int num = 0;
    double ppi = INFINITY;
    int page = -1;
    bool isMask = false;
    Family source = Family::Other;
    bool colourKey = false;          // a /Mask array: colour-key masking needs exact samples
    bool plainJpeg = false;          // DCTDecode alone, 8 bits, no decode array or parameters
    QOH space = QOH::newNull();      // the picture's /ColorSpace
    QOH baseSpace = QOH::newNull();  // an /Indexed space's base (null when not one)
    QOH smask = QOH::newNull();      // null when none
    bool hasBase = false;            // the workers read these, never the handles
    int smaskNum = 0;
    // Compared in make() with MuPDF's reading of the same object before anything is decoded.
    long long width = 0, height = 0;  // as qpdf reads them
    // Stored sizes in bytes. The mask's counts towards the balance only when the mask is rewritten
    // as well.
    long long before = 0, maskBefore = 0;
};

// A picture's new form, made on a worker thread from MuPDF and the codecs alone.
struct Outcome {
    // Kept is the default, so every early return in make() leaves the picture alone without
    // further action.
    enum Status { Kept, Replace, Unreadable, Unrewritable } status = Kept;
    std::vector<std::string> notes;
    std::vector<std::string> warnings;  // MuPDF's, passed on to the request in order
    std::string why;                    // Unreadable / Unrewritable: the error
    Encoded enc;
    std::string filter, parms;  // parsed into qpdf objects when committed
    int w = 0, h = 0, bpc = 8;
    bool toGray = false, indexed = false;
    // Empty when the soft mask stays as it is.
    std::string maskData;
    int maskW = 0, maskH = 0;
};

class PictureRewriter {
public:
    PictureRewriter(Request& req, pdf_document* doc, const wire::OptImages& s, const ImageStageOptions& o)
        : req_(req), doc_(doc), s_(s), o_(o) {}

    void run(QPDF& q, ImageStageResult& result) {
        auto placements = measure(req_, doc_, q);
        // SMasks are rewritten with the picture they belong to, never on their own.
        std::set<QPDFObjGen> masks;
        // A separate pass, because a mask's object number may be lower than that of its picture.
        // Only after all pictures were looked at is it known which objects are masks.
        for (auto& [num, p] : placements) {
            QOH h = q.getObject(num, 0);
            if (h.isStream() && h.getDict().getKey("/SMask").isStream())
                masks.insert(h.getDict().getKey("/SMask").getObjGen());
        }
        std::vector<Job> jobs;
        for (auto& [num, p] : placements) {
            QOH h = q.getObject(num, 0);
            if (!h.isStream() || masks.count(h.getObjGen())) continue;
            // Counted before the checks that follow, so the total includes pictures that are then
            // passed over.
            ++result.pictures;
            Job job;
            job.num = num;
            job.ppi = p.ppi;
            job.page = p.page;
            QOH dict = h.getDict();
            job.colourKey = dict.getKey("/Mask").isArray();
            QOH qw = dict.getKey("/Width"), qh = dict.getKey("/Height");
            if (!qw.isInteger() || !qh.isInteger()) continue;
            job.width = qw.getIntValue(), job.height = qh.getIntValue();
            job.isMask = dict.getKey("/ImageMask").isBool() && dict.getKey("/ImageMask").getBoolValue();
            job.source = familyOf(dict);
            QOH filter = dict.getKey("/Filter");
            // Such a picture can have its raw stream handed straight to the JPEG decoder. Another
            // filter, a decode array or parameters would change the samples in a way that route
            // does not apply.
            job.plainJpeg =
                (isName(filter, "/DCTDecode") ||
                 (filter.isArray() && filter.getArrayNItems() == 1 && isName(filter.getArrayItem(0), "/DCTDecode"))) &&
                dict.getKey("/DecodeParms").isNull() && dict.getKey("/Decode").isNull() &&
                dict.getKey("/BitsPerComponent").isInteger() && dict.getKey("/BitsPerComponent").getIntValue() == 8;
            job.space = dict.getKey("/ColorSpace");
            // In an Indexed space the second element is the base. Other array spaces set these
            // fields too, but they are used only when MuPDF reports the space as indexed.
            if (job.space.isArray() && job.space.getArrayNItems() >= 2) {
                job.baseSpace = job.space.getArrayItem(1);
                job.hasBase = true;
            }
            if (dict.getKey("/SMask").isStream()) {
                job.smask = dict.getKey("/SMask");
                job.smaskNum = job.smask.getObjGen().getObj();
            }
            try {
                job.before = storedSize(h);
                if (job.smaskNum > 0) job.maskBefore = storedSize(job.smask);
            } catch (const std::exception&) {
                continue;
            }
            jobs.push_back(job);
        }

        // Decoding, resampling and encoding on a few threads, each with its own context and its own instance
        // of the document; the results go into the qpdf document in object order.
        std::vector<Outcome> outcomes(jobs.size());
        const std::thread::id caller = std::this_thread::get_id();
        forEachOnThreads(
            req_, req_.args.src(), req_.args.password(), jobs.size(),
            [&](fz_context* ctx, pdf_document* doc, size_t k) {
                Outcome& out = outcomes[k];
                // Warnings go into the picture's own slot, which keeps them in object order and
                // lets make() notice a decoder that complained.
                pdfcore::ContextPool::setThreadWarningSink([&out](const char* m) { out.warnings.emplace_back(m); });
                // The sink refers to out, so it has to be replaced when the job ends, also by an
                // exception. The calling thread gets the request's sink back; helper threads get
                // none.
                struct Restore {
                    Request& req;
                    bool callerThread;
                    ~Restore() {
                        if (callerThread)
                            pdfcore::ContextPool::setThreadWarningSink([r = &req](const char* m) { r->warn(m); });
                        else
                            pdfcore::ContextPool::setThreadWarningSink(nullptr);
                    }
                } restore{req_, std::this_thread::get_id() == caller};
                compute(ctx, doc, jobs[k], out);
            });

        // Going through the jobs in order makes notes, warnings and changes come out the same
        // however the threads were scheduled.
        for (size_t k = 0; k < jobs.size(); ++k) {
            if (req_.cookie.abort) fail(code::stopped, msg::stopped);
            const Job& job = jobs[k];
            Outcome& out = outcomes[k];
            for (auto& w : out.warnings) req_.warn(w.c_str());
            for (auto& n : out.notes) noteOnce(result.notes, n);
            if (out.status == Outcome::Unreadable) {
                result.notes.push_back("A picture on page " + std::to_string(job.page + 1) +
                                       " could not be read, so it was left as it is.");
                req_.warn(("optimize: picture " + std::to_string(job.num) + ": " + out.why).c_str());
            } else if (out.status == Outcome::Unrewritable) {
                result.notes.push_back("A picture on page " + std::to_string(job.page + 1) +
                                       " could not be rewritten, so it was left as it is.");
                req_.warn(("optimize: picture " + std::to_string(job.num) + ": " + out.why).c_str());
            } else if (out.status == Outcome::Replace) {
                long long saved = commit(q.getObject(job.num, 0), job, out);
                // With only_smaller off, a picture growing from 1,000 to 1,200 bytes counts as
                // replaced and adds -200 to the savings. With it on, commit() has already turned
                // such a picture down with kKept.
                if (saved > 0 || (saved != kKept && !s_.only_smaller)) {
                    ++result.replaced;
                    result.saved += saved;
                }
            }
        }
    }

    // Zero and negative numbers are real results of commit(), so the marker for "not replaced" is
    // a value no difference of sizes reaches.
    static constexpr long long kKept = LLONG_MIN;

private:
    const wire::OptImageKind& kindSettings(int kind) const {
        return kind == 2 ? s_.mono : kind == 1 ? s_.gray : s_.color;
    }

    // On a worker thread: MuPDF (with this thread's context and document) and the codecs only.
    void compute(fz_context* ctx, pdf_document* doc, const Job& job, Outcome& out) {
        try {
            // An infinite resolution means measure() could not load the image. Throwing sends it
            // through the handler below, so it gets the same note as a picture that fails here.
            if (!std::isfinite(job.ppi)) throw pdfcore::Error(FZ_ERROR_GENERIC, "not decodable");
            if (job.colourKey) return;
            make(ctx, doc, job, out);
        } catch (const pdfcore::Error& e) {
            // These concern the whole request, not this picture, and have to reach the caller.
            if (e.isMemory() || e.isAbort()) throw;
            // A fresh outcome drops whatever was half made before the error.
            out = Outcome{};
            out.status = Outcome::Unreadable;
            out.why = e.what();
        } catch (const Failure&) {
            // Stands before the runtime_error handler so that a Failure ends the request and is
            // not mistaken for an encoder's error.
            throw;
        } catch (const std::runtime_error& e) {
            out.status = Outcome::Unrewritable;
            out.why = e.what();
        }
    }

    void make(fz_context* ctx, pdf_document* doc, const Job& job, Outcome& out) {
        pdfcore::PdfObj ref(ctx, call(ctx, [&] { return pdf_new_indirect(ctx, doc, job.num, 0); }));
        int mw = 0, mh = 0;
        call(ctx, [&] {
            pdf_obj* o = pdf_resolve_indirect(ctx, ref.get());
            mw = pdf_dict_get_int(ctx, o, PDF_NAME(Width));
            mh = pdf_dict_get_int(ctx, o, PDF_NAME(Height));
        });
        // qpdf and MuPDF read the file independently. If they disagree on the size, they may not
        // mean the same picture, so it is kept.
        if (job.width != mw || job.height != mh) return;
        pdfcore::Image image(ctx, call(ctx, [&] { return pdf_load_image(ctx, doc, ref.get()); }));
        fz_image* im = image.get();

        // Kind and the colour space the decoded samples are in.
        int kind = 0;  // 0 colour, 1 grey, 2 mono
        int n = 1;
        if (job.isMask) {
            kind = 2;
        } else {
            fz_colorspace* cs = im->colorspace;
            if (!cs) return;
            enum fz_colorspace_type t = fz_colorspace_type(ctx, cs);
            if (t == FZ_COLORSPACE_INDEXED) {
                if (!job.hasBase) return;
                // MuPDF expands a palette to colours of its base space when it decodes. From here
                // on the base decides kind and component count, and commit() writes the base as
                // the new colour space.
                out.indexed = true;
                cs = cs->u.indexed.base;
                t = fz_colorspace_type(ctx, cs);
            }
            if (t != FZ_COLORSPACE_GRAY && t != FZ_COLORSPACE_RGB && t != FZ_COLORSPACE_CMYK) {
                out.notes.push_back("Pictures in special colour spaces were left as they are.");
                return;
            }
            n = fz_colorspace_n(ctx, cs);
            // One component at one bit is mono, unless the bit is a palette index: that can stand
            // for any two greys, so it is treated as grey. The test looks at the image's own space
            // because cs may already be the base.
            kind = n == 1 ? (im->bpc == 1 && !fz_colorspace_is_indexed(ctx, im->colorspace) ? 2 : 1) : 0;
        }
        const bool toGray = o_.grayscale && kind == 0;
        out.toGray = toGray;
        // A colour picture about to become grey follows the settings for grey ones.
        const wire::OptImageKind& k = kindSettings(toGray ? 1 : kind);

        // Target size.
        const int w = im->w, hgt = im->h;
        int tw = w, th = hgt;
        // Example: with a target of 150 and a threshold of 225, a picture 3,000 pixels wide shown
        // at 300 gets the factor 0.5 and becomes 1,500 wide, while one shown at 200 is left at its
        // size. The last test rules out enlarging when the threshold is set below the target.
        if ((k.method == "average" || k.method == "bicubic") && k.ppi > 0 && job.ppi > double(k.above) &&
            double(k.ppi) < job.ppi) {
            double f = double(k.ppi) / job.ppi;
            tw = std::max(1, int(std::lround(w * f)));
            th = std::max(1, int(std::lround(hgt * f)));
        }
        // Rounding can undo a small reduction: 2 pixels at a factor of 0.9 round back to 2. Such a
        // picture counts as not resampled.
        const bool resampled = tw < w || th < hgt;
        if (!resampled) tw = w, th = hgt;

        // Target encoding.
        const Family source = job.source;
        std::string target = k.compression;
        if (target == "retain") {
            if (!resampled && !toGray) return;
            // Keeps the codec where encode() can write it. JBIG2 has no encoder there, so it
            // becomes CCITT, the other two-level codec; everything without a lossy source is
            // stored losslessly.
            target = kind == 2               ? (source == Family::Ccitt || source == Family::Jbig2 ? "ccitt" : "zip")
                     : source == Family::Dct ? "jpeg"
                     : source == Family::Jpx ? "jpeg2000"
                                             : "zip";
        }
        // Settled before the family tests below, since they compare the source with the encoding
        // that will really be written.
        if (target == "jpeg2000" && o_.noJpx) {
            target = "jpeg";
            out.notes.push_back(
                "JPEG 2000 is not available in the chosen PDF "
                "version, so pictures were saved as JPEG.");
        }
        // Flate to zip is deliberately no match here: packing again with a predictor may still
        // gain, and commit() compares the sizes.
        const bool sameFamily = (target == "jpeg" && source == Family::Dct) ||
                                (target == "jpeg2000" && source == Family::Jpx) ||
                                (target == "ccitt" && source == Family::Ccitt);
        if (!resampled && !toGray && sameFamily) return;
        // A lossy picture is not made lossy again unless it gets smaller in pixels too.
        if (!resampled && !toGray && (source == Family::Dct || source == Family::Jpx) && target != "zip" &&
            s_.only_smaller)
            return;

        // Decode and resample. A JPEG being shrunk is decoded by libjpeg straight to the nearest
        // eighth of its size at or above the target; otherwise MuPDF decodes (to a reduced size
        // where its codec can). A decoder that had to guess (damaged data, padding a cut-off
        // picture) gives a picture that is not the original; such a picture keeps its own bytes.
        img::Raster r;
        bool reduced = false;
        // Only grey and three-component pictures take this route; CMYK, palettes and stencils are
        // left to MuPDF's own conversion.
        if (job.plainJpeg && resampled && !toGray && !out.indexed && !job.isMask && (n == 1 || n == 3)) {
            pdfcore::Buffer raw(ctx, call(ctx, [&] { return pdf_load_raw_stream(ctx, ref.get()); }));
            unsigned char* bytes = nullptr;
            size_t len = fz_buffer_storage(ctx, raw.get(), &bytes);
            // A component count other than the one the colour space asks for discards this result,
            // and MuPDF decodes the picture below.
            reduced = img::decodeJpegReduced(bytes, len, w, hgt, tw, th, r) && r.n == n;
        }
        bool coverage = false;
        if (!reduced) {
            // Tells MuPDF the size wanted, so it may decode to fewer pixels. The result can still
            // be larger than the target and is brought to size further down.
            fz_matrix want = fz_scale(float(tw), float(th));
            const size_t warningsBefore = out.warnings.size();
            pdfcore::Pixmap pix(
                ctx, call(ctx, [&] { return fz_get_pixmap_from_image(ctx, im, nullptr, &want, nullptr, nullptr); }));
            // The sink set in run() appends to this list, so growth during decoding means that the
            // decoder complained. The error makes the picture unreadable and its bytes stay.
            if (out.warnings.size() != warningsBefore) throw pdfcore::Error(FZ_ERROR_GENERIC, "decoded with errors");
            // A stencil decodes to coverage only (255 where it paints); as a picture it is black there.
            coverage = job.isMask && pix.get()->alpha && pix.get()->n == 1;
            // Samples with an alpha channel have no counterpart in the raster, so such a picture
            // is kept.
            if (pix.get()->alpha && !coverage) return;
            if (toGray) {
                pdfcore::Pixmap grey(ctx, call(ctx, [&] {
                                         return fz_convert_pixmap(ctx, pix.get(), fz_device_gray(ctx), nullptr, nullptr,
                                                                  fz_default_color_params, 0);
                                     }));
                pix = std::move(grey);
            }
            r = toRaster(pix.get());
        }
        // Painted areas go from 255 to 0, so thresholding can treat stencils and grey pictures
        // alike.
        if (coverage)
            for (auto& v : r.px) v = uint8_t(255 - v);
        // The data must have as many components as the colour space commit() will write, or
        // readers would split the rows wrongly.
        if (r.n != (toGray ? 1 : job.isMask ? 1 : n)) return;
        img::Filter filter = k.method == "average" ? img::Filter::Box : img::Filter::Bicubic;
        // Needed when the decoder could only come close: a JPEG 3,000 pixels wide with a target of
        // 1,300 is decoded at four eighths, 1,500, because three eighths would give 1,125.
        if (r.w != tw || r.h != th) r = img::resample(r, tw, th, filter);

        const bool mono = kind == 2 && !toGray;
        encode(ctx, r, mono, target, k, out);
        out.w = r.w, out.h = r.h, out.bpc = mono ? 1 : 8;

        // The soft mask follows the picture's new size.
        if (resampled && job.smaskNum > 0) {
            pdfcore::PdfObj mref(ctx, call(ctx, [&] { return pdf_new_indirect(ctx, doc, job.smaskNum, 0); }));
            pdfcore::Image mimg(ctx, call(ctx, [&] { return pdf_load_image(ctx, doc, mref.get()); }));
            // The mask shrinks by the picture's ratio, not to the picture's size: if the picture
            // goes from 2,000 to 1,000 pixels, a mask 1,000 wide goes to 500.
            int sw = std::max(1, int(std::lround(double(mimg.get()->w) * tw / w)));
            int sh = std::max(1, int(std::lround(double(mimg.get()->h) * th / hgt)));
            fz_matrix mwant = fz_scale(float(sw), float(sh));
            pdfcore::Pixmap mpix(ctx, call(ctx, [&] {
                                     return fz_get_pixmap_from_image(ctx, mimg.get(), nullptr, &mwant, nullptr,
                                                                     nullptr);
                                 }));
            // A mask in any other form is left as stored. That still fits, because a soft mask is
            // stretched over the same area as its picture whatever its own size.
            if (mpix.get()->n == 1 && !mpix.get()->alpha) {
                img::Raster maskRaster = toRaster(mpix.get());
                if (maskRaster.w != sw || maskRaster.h != sh) maskRaster = img::resample(maskRaster, sw, sh, filter);
                out.maskData = img::encodeFlatePredicted(maskRaster);
                out.maskW = maskRaster.w, out.maskH = maskRaster.h;
            }
        }
        // Set last, so neither an early return nor an exception can leave a half-made result
        // marked for writing.
        out.status = Outcome::Replace;
    }

    // Back on the calling thread: into the qpdf document. Returns the bytes saved (negative when larger but
    // replaced anyway), or kKept.
    long long commit(QOH h, const Job& job, const Outcome& out) {
        long long before = job.before;
        long long after = (long long)out.enc.data.size();
        // A soft mask two pictures share is rewritten once, with the first.
        const bool maskChanged = !out.maskData.empty() && !done_.count(job.smask.getObjGen());
        if (maskChanged) {
            before += job.maskBefore;
            after += (long long)out.maskData.size();
        }
        // Nothing has been changed up to this point, so picture and mask are refused together.
        if (s_.only_smaller && after >= before) return kKept;

        QOH dict = h.getDict();
        h.replaceStreamData(out.enc.data, QOH::newName(out.filter),
                            out.parms.empty() ? QOH::newNull() : QOH::parse(out.parms));
        dict.replaceKey("/Width", QOH::newInteger(out.w));
        dict.replaceKey("/Height", QOH::newInteger(out.h));
        dict.replaceKey("/BitsPerComponent", QOH::newInteger(out.bpc));
        // Decoding has already applied this array to the samples; leaving it would apply it a
        // second time.
        dict.removeKey("/Decode");
        // A stencil has no colour space entry. For the rest the space has to describe the new
        // samples: grey after conversion, the base for an expanded palette, otherwise the one it
        // had.
        if (!job.isMask) {
            QOH space = out.toGray ? QOH::newName("/DeviceGray") : out.indexed ? job.baseSpace : job.space;
            dict.replaceKey("/ColorSpace", space.isNull() ? QOH::newName("/DeviceGray") : space);
        }
        if (maskChanged) {
            QOH smask = job.smask;
            // The parameters have to match what encodeFlatePredicted writes: one grey component of
            // 8 bits, with rows as wide as the new mask.
            smask.replaceStreamData(out.maskData, QOH::newName("/FlateDecode"),
                                    QOH::parse("<< /Predictor 15 /Colors 1 /BitsPerComponent 8 /Columns " +
                                               std::to_string(out.maskW) + " >>"));
            QOH md = smask.getDict();
            md.replaceKey("/Width", QOH::newInteger(out.maskW));
            md.replaceKey("/Height", QOH::newInteger(out.maskH));
            md.replaceKey("/BitsPerComponent", QOH::newInteger(8));
            md.removeKey("/Decode");
            done_.insert(smask.getObjGen());
        }
        return before - after;
    }

    static void encode(fz_context* ctx, const img::Raster& r, bool mono, const std::string& target,
                       const wire::OptImageKind& k, Outcome& out) {
        if (mono) {
            // Decoded stencils paint where the sample is 0 after decoding, as grey pictures are
            // black there: dark means "black" in both.
            std::vector<uint8_t> black = img::thresholdToBlackBits(r);
            if (target == "ccitt") {
                out.enc.data = img::encodeG4(ctx, black, r.w, r.h);
                out.filter = "/CCITTFaxDecode";
                // K -1 selects Group 4 coding. Width and height are spelled out because the filter
                // does not take them from the image dictionary.
                out.parms = "<< /K -1 /Columns " + std::to_string(r.w) + " /Rows " + std::to_string(r.h) + " >>";
            } else {
                for (auto& b : black) b = uint8_t(~b);  // stored 1 = white / unpainted
                out.enc.data =
                    deflateBytes(std::string_view(reinterpret_cast<const char*>(black.data()), black.size()), 6);
                out.filter = "/FlateDecode";
            }
            return;
        }
        // Applies to the lossy encodings only; Flate output ignores it.
        std::string quality = k.quality.value_or("medium");
        if (target == "jpeg") {
            out.enc.data = img::encodeJpeg(r, img::jpegQuality(quality));
            out.filter = "/DCTDecode";
        } else if (target == "jpeg2000") {
            out.enc.data = img::encodeJpx(r, quality);
            out.filter = "/JPXDecode";
        } else {
            out.enc.data = img::encodeFlatePredicted(r);
            out.filter = "/FlateDecode";
            // A reader needs these to find the rows: at 1,500 pixels and 3 colours each row is
            // 4,500 bytes, preceded by one byte naming its predictor.
            out.parms = "<< /Predictor 15 /Colors " + std::to_string(r.n) + " /BitsPerComponent 8 /Columns " +
                        std::to_string(r.w) + " >>";
        }
    }

    static void noteOnce(std::vector<std::string>& notes, const std::string& note) {
        for (auto& n : notes)
            if (n == note) return;
        notes.push_back(note);
    }

    Request& req_;
    pdf_document* doc_;
    const wire::OptImages& s_;
    ImageStageOptions o_;
    // Soft masks already rewritten in this run, kept so that a second picture sharing one does not
    // replace it again.
    std::set<QPDFObjGen> done_;
};

}  // namespace

ImageStageResult optimizeImages(Request& req, pdf_document* doc, QPDF& q, const wire::OptImages& settings,
                                const ImageStageOptions& options) {
    ImageStageResult result;
    // Switched off, the stage reports zero pictures and changes nothing.
    if (!settings.enabled) return result;
    PictureRewriter(req, doc, settings, options).run(q, result);
    // One note of a kind is enough.
    std::vector<std::string> unique;
    // Notes about unreadable or unrewritable pictures are added without noteOnce, so two on the
    // same page repeat the same sentence. The first of each is kept, in order.
    for (auto& n : result.notes)
        if (std::find(unique.begin(), unique.end(), n) == unique.end()) unique.push_back(n);
    result.notes = std::move(unique);
    return result;
}

}  // namespace ovpdf
