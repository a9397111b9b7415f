#include "content/image_shield.h"

#include <unordered_set>
#include <vector>

#include "pdfcore/error.h"
#include "pdfcore/handles.h"

using pdfcore::call;

namespace ovpdf::content {
namespace {

constexpr int kMaxFormDepth = 16;

bool unreadable(fz_context* ctx, pdf_obj* image) {
    return call(ctx, [&] {
        int w = pdf_to_int(ctx, pdf_dict_geta(ctx, image, PDF_NAME(Width), PDF_NAME(W)));
        int h = pdf_to_int(ctx, pdf_dict_geta(ctx, image, PDF_NAME(Height), PDF_NAME(H)));
        return w <= 0 || h <= 0 || double(w) * double(h) > kMaxImagePixels;
    });
}

// One pixel of a stencil that paints nothing, in the store under image's key, unless something is
// there already. As a stencil it is no picture to export either.
void standIn(fz_context* ctx, pdf_obj* image) {
    void* found = call(ctx, [&] { return pdf_find_item(ctx, fz_drop_image_imp, image); });
    if (found) {
        fz_drop_image(ctx, static_cast<fz_image*>(found));
        return;
    }
    pdfcore::Pixmap pixel(ctx, call(ctx, [&] { return fz_new_pixmap(ctx, nullptr, 1, 1, nullptr, 1); }));
    call(ctx, [&] { fz_clear_pixmap(ctx, pixel.get()); });
    pdfcore::Image stand(ctx, call(ctx, [&] { return fz_new_image_from_pixmap(ctx, pixel.get(), nullptr); }));
    stand->imagemask = 1;
    call(ctx, [&] { pdf_store_item(ctx, image, stand.get(), fz_image_size(ctx, stand.get())); });
}

void shield(fz_context* ctx, pdf_obj* resources, std::unordered_set<int>& seen, int depth) {
    if (!resources || depth > kMaxFormDepth) return;
    pdf_obj* xobjects = call(ctx, [&] { return pdf_dict_get(ctx, resources, PDF_NAME(XObject)); });
    int n = call(ctx, [&] { return pdf_dict_len(ctx, xobjects); });
    for (int i = 0; i < n; ++i) {
        pdf_obj* x = call(ctx, [&] { return pdf_dict_get_val(ctx, xobjects, i); });
        int num = call(ctx, [&] { return pdf_to_num(ctx, x); });
        if (num <= 0 || !seen.insert(num).second) continue;
        pdf_obj* subtype = call(ctx, [&] { return pdf_dict_get(ctx, x, PDF_NAME(Subtype)); });
        if (call(ctx, [&] { return pdf_name_eq(ctx, subtype, PDF_NAME(Image)); })) {
            if (unreadable(ctx, x)) standIn(ctx, x);
        } else if (call(ctx, [&] { return pdf_name_eq(ctx, subtype, PDF_NAME(Form)); })) {
            shield(ctx, call(ctx, [&] { return pdf_dict_get(ctx, x, PDF_NAME(Resources)); }), seen, depth + 1);
        }
    }
}

// What cannot be looked at is left to the reading, which reports it as it would have.
template <class F>
void tolerant(F&& f) {
    try {
        f();
    } catch (const pdfcore::Error& e) {
        if (e.isMemory() || e.isAbort()) throw;
    }
}

}  // namespace

void shieldUnreadableImages(fz_context* ctx, pdf_obj* resources) {
    std::unordered_set<int> seen;
    tolerant([&] { shield(ctx, resources, seen, 0); });
}

void shieldPageImages(fz_context* ctx, pdf_obj* pageObj) {
    tolerant([&] {
        shieldUnreadableImages(ctx,
                               call(ctx, [&] { return pdf_dict_get_inheritable(ctx, pageObj, PDF_NAME(Resources)); }));
    });
}

}  // namespace ovpdf::content
