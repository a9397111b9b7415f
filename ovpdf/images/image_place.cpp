// "images.insert" (a picture file drawn into a box on a page) and "images.replace" (a picture of a
// page swapped for a picture file, in the same frame).
#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "annots/appearance.h"
#include "content/appender.h"
#include "content/ops.h"
#include "images/picture.h"
#include "pdfcore/error.h"
#include "pdfcore/reads.h"
#include "pdfio/edit.h"
#include "protocol/failure.h"
#include "protocol/registry.h"
#include "protocol/request.h"

using pdfcore::call;

namespace ovpdf::images {
namespace {

json insertImage(Request& req) {
    fz_rect rect = req.args.area("rect");
    Picture picture = loadPicture(req.ctx, req.args.pathIn("file"));
    PageEdit e(req);
    pdfcore::PdfObj image = addPicture(e.ctx, e.doc, picture);
    content::ContentAppender appender(e.ctx, e.doc, e.pageObj);
    std::string name = appender.addResource(PDF_NAME(XObject), image.get());
    fz_matrix m =
        fitPicture(rect, picture.width, picture.height, annots::pageRotation(e.ctx, e.pageObj), picture.orientation);
    content::Ops ops;
    ops.line("q").matrix(m).line("cm").name(name).line("Do").line("Q");
    appender.append(ops.str());
    appender.commit();
    e.write();
    return {{"xref", pdfcore::refNum(e.ctx, image.get())}};
}

[[noreturn]] void pictureGone() {
    fail(code::notFound, "The selected picture no longer exists. Select it again.");
}

bool isImageXObject(fz_context* ctx, pdf_obj* o) {
    return call(ctx, [&] {
        return pdf_is_stream(ctx, o) && pdf_name_eq(ctx, pdf_dict_get(ctx, o, PDF_NAME(Subtype)), PDF_NAME(Image));
    });
}

bool isFormXObject(fz_context* ctx, pdf_obj* o) {
    return call(ctx, [&] {
        return pdf_is_stream(ctx, o) && pdf_name_eq(ctx, pdf_dict_get(ctx, o, PDF_NAME(Subtype)), PDF_NAME(Form));
    });
}

// Swaps one picture for another in a page's resources: names that point at the old picture are
// pointed at the new one, and forms that draw it (at any depth) are replaced by copies of
// themselves that draw the new one. Nothing that other pages may share is changed.
class Swapper {
public:
    Swapper(fz_context* ctx, pdf_document* doc, int oldNum, pdf_obj* replacement)
        : ctx_(ctx), doc_(doc), old_(oldNum), new_(replacement) {}

    // Whether the XObject dictionary reaches the old picture (directly or through forms).
    bool reaches(pdf_obj* xobjects, int depth = 0) {
        if (depth > 32) return false;
        int n = call(ctx_, [&] { return pdf_dict_len(ctx_, xobjects); });
        for (int i = 0; i < n; ++i) {
            pdf_obj* x = call(ctx_, [&] { return pdf_dict_get_val(ctx_, xobjects, i); });
            int num = pdfcore::refNum(ctx_, x);
            if (num == old_) return true;
            if (num && formReaches(x, num, depth)) return true;
        }
        return false;
    }

    // Points every entry of xobjects (the page's own copy) that reaches the old picture at the new
    // one or at a copied form; returns how many entries changed.
    int swapIn(pdf_obj* xobjects, int depth = 0) {
        int changed = 0;
        int n = call(ctx_, [&] { return pdf_dict_len(ctx_, xobjects); });
        for (int i = 0; i < n; ++i) {
            pdf_obj* key = call(ctx_, [&] { return pdf_dict_get_key(ctx_, xobjects, i); });
            pdf_obj* x = call(ctx_, [&] { return pdf_dict_get_val(ctx_, xobjects, i); });
            int num = pdfcore::refNum(ctx_, x);
            if (num == old_) {
                call(ctx_, [&] { pdf_dict_put(ctx_, xobjects, key, new_); });
                ++changed;
            } else if (num && formReaches(x, num, depth)) {
                pdf_obj* copy = formCopy(x, num, depth);
                call(ctx_, [&] { pdf_dict_put(ctx_, xobjects, key, copy); });
                ++changed;
            }
        }
        return changed;
    }

private:
    bool formReaches(pdf_obj* form, int num, int depth) {
        auto it = reaches_.find(num);
        if (it != reaches_.end()) return it->second;
        reaches_[num] = false;  // a form that draws itself reaches nothing through that loop
        bool r = isFormXObject(ctx_, form) && reaches(pdfcore::dictGetp(ctx_, form, "Resources/XObject"), depth + 1);
        reaches_[num] = r;
        return r;
    }

    // A new form with the same content whose resources draw the new picture; one per form.
    pdf_obj* formCopy(pdf_obj* form, int num, int depth) {
        auto it = copies_.find(num);
        if (it != copies_.end()) return it->second.get();
        pdfcore::Buffer raw(ctx_, call(ctx_, [&] { return pdf_load_raw_stream(ctx_, form); }));
        pdfcore::PdfObj dict(ctx_, call(ctx_, [&] { return pdf_copy_dict(ctx_, pdf_resolve_indirect(ctx_, form)); }));
        pdfcore::PdfObj ref(ctx_, call(ctx_, [&] { return pdf_add_object(ctx_, doc_, dict.get()); }));
        call(ctx_, [&] { pdf_update_stream(ctx_, doc_, ref.get(), raw.get(), 1); });
        pdf_obj* copy = pdfcore::resolve(ctx_, ref.get());
        pdfcore::PdfObj res(ctx_, call(ctx_, [&] {
                                return pdf_copy_dict(
                                    ctx_, pdf_resolve_indirect(ctx_, pdf_dict_get(ctx_, copy, PDF_NAME(Resources))));
                            }));
        pdfcore::PdfObj xobjects(ctx_, call(ctx_, [&] {
                                     return pdf_copy_dict(
                                         ctx_,
                                         pdf_resolve_indirect(ctx_, pdf_dict_get(ctx_, res.get(), PDF_NAME(XObject))));
                                 }));
        call(ctx_, [&] {
            pdf_dict_put(ctx_, res.get(), PDF_NAME(XObject), xobjects.get());
            pdf_dict_put(ctx_, copy, PDF_NAME(Resources), res.get());
        });
        pdf_obj* kept = ref.get();
        copies_.emplace(num, std::move(ref));
        swapIn(xobjects.get(), depth + 1);
        return kept;
    }

    fz_context* ctx_;
    pdf_document* doc_;
    int old_;
    pdf_obj* new_;
    std::map<int, bool> reaches_;
    std::map<int, pdfcore::PdfObj> copies_;
};

// When the new picture's proportions differ from the old one's, it is wrapped in a one-unit form
// that fits it inside the old frame (centred), so it is not stretched to the old shape.
pdfcore::PdfObj fittedInOldFrame(fz_context* ctx, pdf_document* doc, pdf_obj* oldImage, const Picture& picture,
                                 pdf_obj* newImage) {
    float ow = 0, oh = 0;
    call(ctx, [&] {
        ow = pdf_dict_get_real(ctx, oldImage, PDF_NAME(Width));
        oh = pdf_dict_get_real(ctx, oldImage, PDF_NAME(Height));
    });
    bool sameShape = ow > 0 && oh > 0 && std::fabs(picture.width / picture.height - ow / oh) <= 0.01f * (ow / oh);
    bool upright = picture.orientation.a == 1 && picture.orientation.d == 1 && picture.orientation.b == 0 &&
                   picture.orientation.c == 0;
    if ((sameShape || ow <= 0 || oh <= 0) && upright)
        return pdfcore::PdfObj(ctx, call(ctx, [&] { return pdf_keep_obj(ctx, newImage); }));
    fz_rect frame = fz_make_rect(0, 0, ow > 0 ? ow : picture.width, oh > 0 ? oh : picture.height);
    fz_matrix m = fitPicture(frame, picture.width, picture.height, 0, picture.orientation);
    m = fz_concat(m, fz_scale(1 / frame.x1, 1 / frame.y1));
    content::Ops ops;
    ops.line("q").matrix(m).line("cm").name("Im").line("Do").line("Q");
    pdfcore::PdfObj res(ctx, call(ctx, [&] { return pdf_new_dict(ctx, doc, 1); }));
    call(ctx, [&] {
        pdf_obj* x = pdf_dict_put_dict(ctx, res.get(), PDF_NAME(XObject), 1);
        pdf_dict_puts(ctx, x, "Im", newImage);
    });
    const std::string& text = ops.str();
    pdfcore::Buffer buf(ctx, call(ctx, [&] {
                            return fz_new_buffer_from_copied_data(ctx, (const unsigned char*)text.data(), text.size());
                        }));
    return pdfcore::PdfObj(
        ctx, call(ctx, [&] { return pdf_new_xobject(ctx, doc, fz_unit_rect, fz_identity, res.get(), buf.get()); }));
}

json replaceImage(Request& req) {
    int64_t xref = req.args.integer("xref");
    if (xref == 0)
        fail(code::unsupported,
             "This picture is stored inside the page's drawing and cannot be saved or replaced separately.");
    Picture picture = loadPicture(req.ctx, req.args.pathIn("file"));
    PageEdit e(req);
    fz_context* ctx = e.ctx;
    int count = call(ctx, [&] { return pdf_xref_len(ctx, e.doc); });
    if (xref < 0 || xref >= count) pictureGone();
    pdfcore::PdfObj oldRef(ctx, call(ctx, [&] { return pdf_new_indirect(ctx, e.doc, int(xref), 0); }));
    if (!isImageXObject(ctx, oldRef.get())) pictureGone();
    pdf_obj* pageXObjects =
        pdfcore::dictGetp(ctx, pdfcore::dictGetInheritable(ctx, e.pageObj, PDF_NAME(Resources)), "XObject");
    pdfcore::PdfObj image = addPicture(ctx, e.doc, picture);
    pdfcore::PdfObj drawn = fittedInOldFrame(ctx, e.doc, pdfcore::resolve(ctx, oldRef.get()), picture, image.get());
    Swapper swapper(ctx, e.doc, int(xref), drawn.get());
    if (!pageXObjects || !swapper.reaches(pageXObjects)) pictureGone();
    content::ContentAppender appender(ctx, e.doc, e.pageObj);
    swapper.swapIn(appender.ownCategory(PDF_NAME(XObject)));
    e.write();
    return {{"xref", pdfcore::refNum(ctx, image.get())}};
}

OVPDF_COMMAND(wire::cmd::imagesInsert, insertImage);
OVPDF_COMMAND(wire::cmd::imagesReplace, replaceImage);

}  // namespace
}  // namespace ovpdf::images
