/*
 * Finds the operators a hidden layer covers and rewrites page and form content without them. Each
 * content stream is walked twice through MuPDF: HiddenSink flags operators by index, then the
 * listed objects are compared with those flags and the fully hidden ones are dropped. MuPDF's
 * document is only read and the new bytes go into the qpdf one, so the two must number pages and
 * objects alike. A single leftover or unreadable stream is enough to leave log.hiddenContentGone
 * false for the whole document.
 */
#include "optimize/layer_stage.h"

#include <functional>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <string>
#include <vector>

#include "content/content_model.h"
#include "content/op_walk.h"
#include "content/rewriter.h"
#include "optimize/structure_stage.h"
#include "pdfcore/error.h"
#include "pdfcore/handles.h"
#include "protocol/failure.h"
#include "protocol/request.h"

using pdfcore::call;

namespace ovpdf {
namespace {

using QOH = QPDFObjectHandle;

// Marks the operators a viewer leaves out: those inside marked content of a hidden layer, and Do
// operators placing an XObject whose own /OC is hidden.
class HiddenSink : public content::OpSink {
public:
    HiddenSink(fz_context* ctx, pdf_document* doc, pdf_obj* resources, std::vector<bool>& hidden)
        : ctx_(ctx), doc_(doc), resources_(resources), hidden_(hidden) {}

    content::Route route(int index, const content::OpRecord& op) override {
        using content::OpCode;
        // Taken before the switch moves the depth, so the BDC that opens a hidden layer stays
        // unmarked while its closing EMC is marked: BDC, re, f, EMC gives false, true, true, true.
        bool here = hiddenDepth_ > 0;
        switch (op.code) {
            case OpCode::BDC:
                // Inside a hidden section every nested BDC or BMC is counted, whatever its tag, so
                // that only the matching EMC brings the depth back to 0. A visible layer nested in
                // a hidden one therefore stays hidden.
                if (hiddenDepth_ > 0)
                    ++hiddenDepth_;
                else if (op.name == "OC" && op.properties && isHidden(op.properties))
                    hiddenDepth_ = 1;
                break;
            case OpCode::BMC:
                if (hiddenDepth_ > 0) ++hiddenDepth_;
                break;
            case OpCode::EMC:
                // At depth 0 an EMC closes visible marked content, or nothing at all, and must not
                // push the count below zero.
                if (hiddenDepth_ > 0) --hiddenDepth_;
                break;
            case OpCode::DoForm:
            case OpCode::DoImage:
                // The XObject's own /OC matters only where the surrounding content is shown;
                // inside a hidden layer the operator is marked already.
                if (!here) {
                    pdf_obj* oc = call(ctx_, [&] {
                        pdf_obj* x =
                            pdf_dict_gets(ctx_, pdf_dict_get(ctx_, resources_, PDF_NAME(XObject)), op.name.c_str());
                        return pdf_dict_get(ctx_, x, PDF_NAME(OC));
                    });
                    here = oc && isHidden(oc);
                }
                break;
            default:
                break;
        }
        // Grows to fit the index; any index skipped on the way reads as shown.
        if (hidden_.size() <= size_t(index)) hidden_.resize(size_t(index) + 1, false);
        hidden_[size_t(index)] = here;
        return {};
    }

private:
    bool isHidden(pdf_obj* oc) {
        return call(ctx_, [&] { return pdf_is_ocg_hidden(ctx_, doc_, resources_, "View", oc); }) != 0;
    }

    fz_context* ctx_;
    pdf_document* doc_;
    pdf_obj* resources_;
    // Owned by the caller and indexed by operator; it must outlive the sink.
    std::vector<bool>& hidden_;
    int hiddenDepth_ = 0;
};

struct Rewritten {
    std::string content;   // empty: nothing hidden
    bool partial = false;  // hidden operators that belong to a shown object stay
};

// The flags from the first walk are looked up with the operator indexes of listContent, so both
// passes must get the same contents and resources.
Rewritten rewriteHidden(Request& req, pdf_document* doc, pdf_obj* contents, pdf_obj* resources) {
    fz_context* ctx = req.ctx;
    std::vector<bool> hidden;
    HiddenSink sink(ctx, doc, resources, hidden);
    content::walkContents(ctx, doc, contents, resources, sink, &req.cookie);
    Rewritten out;
    bool any = false;
    for (bool h : hidden) any = any || h;
    if (!any) return out;

    content::PageContent pc = content::listContent(ctx, doc, contents, resources, &req.cookie);
    auto isHiddenOp = [&](int i) { return i >= 0 && size_t(i) < hidden.size() && hidden[size_t(i)]; };
    content::EditPlan plan;
    std::vector<bool> covered(hidden.size(), false);
    for (const content::ContentObject& o : pc.objects) {
        int inside = 0;
        for (int i = o.first; i <= o.last; ++i) inside += isHiddenOp(i);
        if (inside == 0) continue;
        // An object goes only when its whole span is hidden: with operators 10 to 14 and three of
        // them marked, inside is 3 against 5, so it stays and the result is partial.
        if (inside != o.last - o.first + 1) {
            out.partial = true;
            continue;
        }
        content::SpanEdit drop;
        drop.action = content::SpanEdit::Drop;
        drop.object = o;
        plan.edits.push_back(drop);
        // These indexes are in range of covered, since isHiddenOp has just found each of them
        // within hidden, which has the same size.
        for (int i = o.first; i <= o.last; ++i) covered[size_t(i)] = true;
    }
    // A painting operator in a hidden layer that is no object's (a path split across the layer's
    // bounds, say) stays: the layer cannot be switched off afterwards.
    for (size_t i = 0; i < hidden.size() && i < pc.ops.size(); ++i) {
        if (!hidden[i] || covered[i]) continue;
        content::OpCode c = pc.ops[i].code;
        if (content::isPathPainting(c) || c == content::OpCode::TJ || c == content::OpCode::Tj ||
            c == content::OpCode::squote || c == content::OpCode::dquote || c == content::OpCode::DoImage ||
            c == content::OpCode::DoForm || c == content::OpCode::BI || c == content::OpCode::sh)
            out.partial = true;
    }
    // Nothing can be dropped, but partial may be set; the empty content tells the caller to leave
    // the stream alone.
    if (plan.edits.empty()) return out;
    content::RewriteResult r = content::rewriteContent(ctx, doc, contents, resources, pc, plan);
    unsigned char* data = nullptr;
    size_t len = call(ctx, [&] { return fz_buffer_storage(ctx, r.content.get(), &data); });
    // The bytes belong to the buffer in r, so they are copied before r goes away.
    out.content.assign(reinterpret_cast<const char*>(data), len);
    // Content that was hidden entirely rewrites to nothing, which the caller would read as
    // "nothing hidden" and keep the old stream; one space avoids that.
    if (out.content.empty()) out.content = " ";
    return out;
}

}  // namespace

void removeHiddenContent(Request& req, pdf_document* doc, QPDF& q, StageLog& log) {
    fz_context* ctx = req.ctx;
    // Cleared first, so that an early return or an exception leaves it false.
    log.hiddenContentGone = false;
    pdf_obj* ocProperties = call(ctx, [&] {
        return pdf_dict_get(ctx, pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root)), PDF_NAME(OCProperties));
    });
    if (!ocProperties) return;

    bool partial = false, changed = false, unreadable = false;
    // Pages and forms share this path and differ only in put, which runs only when there is new
    // content to store.
    auto attempt = [&](pdf_obj* contents, pdf_obj* resources, const std::function<void(const std::string&)>& put) {
        try {
            Rewritten r = rewriteHidden(req, doc, contents, resources);
            partial = partial || r.partial;
            if (!r.content.empty()) {
                put(r.content);
                changed = true;
            }
        } catch (const pdfcore::Error& e) {
            // Running out of memory or being stopped must end the whole save, not count as one
            // unreadable stream.
            if (e.isMemory() || e.isAbort()) throw;
            unreadable = true;  // content MuPDF cannot interpret is carried through as it is
        }
    };

    std::vector<QOH> pages = q.getAllPages();
    int count = call(ctx, [&] { return pdf_count_pages(ctx, doc); });
    // Pages are paired by position, bounded by the shorter of the two lists.
    for (int i = 0; i < count && size_t(i) < pages.size(); ++i) {
        if (req.cookie.abort) fail(code::stopped, msg::stopped);
        pdf_obj* page = call(ctx, [&] { return pdf_lookup_page_obj(ctx, doc, i); });
        pdf_obj* contents = call(ctx, [&] { return pdf_dict_get(ctx, page, PDF_NAME(Contents)); });
        pdf_obj* resources = call(ctx, [&] { return pdf_dict_get_inheritable(ctx, page, PDF_NAME(Resources)); });
        QOH qpage = pages[size_t(i)];
        // The page gets a stream of its own instead of having the old one edited, so another page
        // sharing that stream is not affected.
        attempt(contents, resources,
                [&](const std::string& bytes) { qpage.replaceKey("/Contents", q.newStream(bytes)); });
    }
    int objects = call(ctx, [&] { return pdf_xref_len(ctx, doc); });
    // Forms are found by scanning the object table rather than by following Do operators, so
    // nested ones are reached too. Object 0 is the head of the free list.
    for (int num = 1; num < objects; ++num) {
        if (req.cookie.abort) fail(code::stopped, msg::stopped);
        pdfcore::PdfObj ref(ctx, call(ctx, [&] { return pdf_new_indirect(ctx, doc, num, 0); }));
        bool form = call(ctx, [&] {
            return pdf_is_stream(ctx, ref.get()) &&
                   pdf_name_eq(ctx, pdf_dict_get(ctx, ref.get(), PDF_NAME(Subtype)), PDF_NAME(Form));
        });
        if (!form) continue;
        pdf_obj* resources = call(ctx, [&] { return pdf_dict_get(ctx, ref.get(), PDF_NAME(Resources)); });
        QOH qform = q.getObjectByID(num, 0);
        if (!qform.isStream()) continue;
        // Replaced in place, so every placement of the form shows the new content. The null filter
        // and parameters mark the bytes as unencoded, since the old /Filter no longer describes
        // them.
        attempt(ref.get(), resources,
                [&](const std::string& bytes) { qform.replaceStreamData(bytes, QOH::newNull(), QOH::newNull()); });
    }
    if (changed) log.took("hidden layers");
    if (partial || unreadable)
        log.note("Some content of hidden layers is woven into shown content, so the layers were kept.");
    else
        log.hiddenContentGone = true;
}

}  // namespace ovpdf
