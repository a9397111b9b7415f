/*
 * Gathers new drawing operators and the resources they name, and attaches both to one page.
 * Resource entries reach the page's dictionary as soon as they are added, while operators wait in
 * pending_ until commit() replaces /Contents with a new array. Adding a resource goes through
 * resources(), which gives the page its own dictionary once, and category(), which does the same
 * one level down; res_ and copied_ remember what is already private.
 */
#include "content/appender.h"

#include <cmath>
#include <vector>

#include "content/content_model.h"
#include "pdfcore/error.h"
#include "pdfcore/handles.h"
#include "pdfcore/reads.h"

using pdfcore::call;

namespace ovpdf::content {
namespace {

pdfcore::PdfObj newStream(fz_context* ctx, pdf_document* doc, const std::string& data) {
    pdfcore::Buffer buf(ctx, call(ctx, [&] {
                            return fz_new_buffer_from_copied_data(ctx, (const unsigned char*)data.data(), data.size());
                        }));
    return pdfcore::PdfObj(ctx, call(ctx, [&] { return pdf_add_stream(ctx, doc, buf.get(), nullptr, 0); }));
}

// A shallow copy of dict (resolved), or a new dictionary when it is not one.
pdfcore::PdfObj copyOrNew(fz_context* ctx, pdf_document* doc, pdf_obj* dict) {
    return pdfcore::PdfObj(ctx, call(ctx, [&] {
                               pdf_obj* d = pdf_resolve_indirect(ctx, dict);
                               return pdf_is_dict(ctx, d) ? pdf_copy_dict(ctx, d) : pdf_new_dict(ctx, doc, 4);
                           }));
}

}  // namespace

ContentAppender::ContentAppender(fz_context* ctx, pdf_document* doc, pdf_obj* pageObj)
    : ctx_(ctx), doc_(doc), page_(pageObj) {}

pdf_obj* ContentAppender::resources() {
    if (res_) return res_;
    pdf_obj* inherited = pdfcore::dictGetInheritable(ctx_, page_, PDF_NAME(Resources));
    pdfcore::PdfObj own = copyOrNew(ctx_, doc_, inherited);
    call(ctx_, [&] { pdf_dict_put(ctx_, page_, PDF_NAME(Resources), own.get()); });
    // own drops its reference on return, so res_ is valid only while the page keeps this
    // dictionary; putting another /Resources on the page during the appender's life would leave it
    // dangling.
    res_ = own.get();  // the page holds it from here on
    copied_.clear();
    return res_;
}

// The copy made by resources() is shallow, so a category in it may still be a dictionary shared
// with other pages. It is replaced by a copy the first time it is asked for, and later calls
// return that copy.
pdf_obj* ContentAppender::category(pdf_obj* name) {
    pdf_obj* res = resources();
    std::string key = call(ctx_, [&] { return pdf_to_name(ctx_, name); });
    if (copied_.count(key)) return pdfcore::dictGet(ctx_, res, name);
    pdfcore::PdfObj own = copyOrNew(ctx_, doc_, pdfcore::dictGet(ctx_, res, name));
    call(ctx_, [&] { pdf_dict_put(ctx_, res, name, own.get()); });
    copied_.insert(key);
    return own.get();
}

bool ContentAppender::nameTaken(const std::string& name) {
    pdf_obj* res = resources();
    return call(ctx_, [&] {
        int n = pdf_dict_len(ctx_, res);
        for (int i = 0; i < n; ++i) {
            // A category held by reference is searched too, because MuPDF's dictionary calls
            // resolve it; entries that are not dictionaries, such as a /ProcSet array, are passed
            // over.
            pdf_obj* cat = pdf_dict_get_val(ctx_, res, i);
            if (pdf_is_dict(ctx_, cat) && pdf_dict_gets(ctx_, cat, name.c_str())) return true;
        }
        return false;
    });
}

std::string ContentAppender::addResource(pdf_obj* cat, pdf_obj* value) {
    std::string name;
    do {
        // next_ moves on even when a name is taken: with Orv1 and Orv2 on the page, the first call
        // returns Orv3 and the next starts its search at Orv4.
        name = "Orv" + std::to_string(next_++);
    } while (nameTaken(name));
    pdf_obj* dict = category(cat);
    call(ctx_, [&] { pdf_dict_puts(ctx_, dict, name.c_str(), value); });
    return name;
}

std::string ContentAppender::opacityState(float fill, float stroke) {
    // Rounding to thousandths lets near-equal values share one state: 0.4996 and 0.5004 both
    // become 500 and are written as 0.5. fmax ignores a NaN, so NaN becomes 0.
    auto perMille = [](float v) { return int(std::lround(std::fmin(1.f, std::fmax(0.f, v)) * 1000)); };
    std::pair<int, int> key{perMille(fill), perMille(stroke)};
    auto it = opacities_.find(key);
    if (it != opacities_.end()) return it->second;
    pdfcore::PdfObj gs(ctx_, call(ctx_, [&] { return pdf_new_dict(ctx_, doc_, 3); }));
    call(ctx_, [&] {
        pdf_dict_put(ctx_, gs.get(), PDF_NAME(Type), PDF_NAME(ExtGState));
        pdf_dict_put_real(ctx_, gs.get(), PDF_NAME(ca), key.first / 1000.0);
        pdf_dict_put_real(ctx_, gs.get(), PDF_NAME(CA), key.second / 1000.0);
    });
    std::string name = addResource(PDF_NAME(ExtGState), gs.get());
    opacities_[key] = name;
    return name;
}

void ContentAppender::append(std::string_view ops) {
    pending_.append(ops);
    // The newline keeps the last token of this piece apart from the first of the next.
    if (!pending_.empty() && pending_.back() != '\n') pending_ += '\n';
}

// Whether the existing content must be bracketed with q ... Q: when it may leave the graphics
// state changed, as the content walker finds it (content_model.h), or when it cannot be followed.
bool ContentAppender::needsBracket() {
    pdf_obj* contents = pdfcore::dictGet(ctx_, page_, PDF_NAME(Contents));
    pdf_obj* resources = pdfcore::dictGetInheritable(ctx_, page_, PDF_NAME(Resources));
    try {
        return contentChangesStateAtEnd(ctx_, doc_, contents, resources);
    } catch (const pdfcore::Error& e) {
        // These two errors say nothing about the content, so they go to the caller.
        if (e.isMemory() || e.isAbort()) throw;
        return true;
    }
}

void ContentAppender::commit() {
    if (pending_.empty()) return;
    pdf_obj* contents = pdfcore::dictGet(ctx_, page_, PDF_NAME(Contents));
    std::vector<pdf_obj*> originals;  // borrowed from the page's current /Contents
    call(ctx_, [&] {
        if (pdf_is_array(ctx_, contents)) {
            int n = pdf_array_len(ctx_, contents);
            for (int i = 0; i < n; ++i) originals.push_back(pdf_array_get(ctx_, contents, i));
        } else if (pdf_is_stream(ctx_, contents)) {
            originals.push_back(contents);
        }
    });
    bool bracket = !originals.empty() && needsBracket();
    pdfcore::PdfObj array(ctx_, call(ctx_, [&] { return pdf_new_array(ctx_, doc_, int(originals.size()) + 2); }));
    if (bracket) {
        pdfcore::PdfObj open = newStream(ctx_, doc_, "q\n");
        call(ctx_, [&] { pdf_array_push(ctx_, array.get(), open.get()); });
    }
    call(ctx_, [&] {
        for (pdf_obj* o : originals) pdf_array_push(ctx_, array.get(), o);
    });
    pdfcore::PdfObj added = newStream(ctx_, doc_, (bracket ? "Q\n" : "\n") + pending_);
    call(ctx_, [&] {
        pdf_array_push(ctx_, array.get(), added.get());
        // Done last, so an earlier failure leaves the old /Contents in place and pending_ still
        // filled. The new array holds its own references to the originals by now, so they survive
        // the loss of the old one.
        pdf_dict_put(ctx_, page_, PDF_NAME(Contents), array.get());
    });
    pending_.clear();
}

// Each call counts from Orv1 again, so nameTaken() is what keeps repeated calls from reusing a
// name. The entry is on the page at once and needs no commit().
std::string addResource(fz_context* ctx, pdf_document* doc, pdf_obj* page, pdf_obj* category, pdf_obj* value) {
    return ContentAppender(ctx, doc, page).addResource(category, value);
}

void appendContent(fz_context* ctx, pdf_document* doc, pdf_obj* page, const std::string& ops) {
    ContentAppender appender(ctx, doc, page);
    appender.append(ops);
    appender.commit();
}

}  // namespace ovpdf::content
