// "images.insert" (a picture file drawn into a box on a page) and "images.replace" (a picture of a
// page swapped for a picture file, in the same frame).
#include <wire/commands.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "annots/appearance.h"
#include "check/rewrite_check.h"
#include "content/appender.h"
#include "content/content_model.h"
#include "content/ops.h"
#include "content/rewriter.h"
#include "export/page_guard.h"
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

// The matrix, in the unit square of a picture drawn at placement, that fits the new picture inside
// the old one's frame as it shows: contained, centred, in its own orientation. Identity when the
// shapes agree.
fz_matrix fitInFrame(fz_matrix placement, const Picture& picture) {
    float sx = std::hypot(placement.a, placement.b), sy = std::hypot(placement.c, placement.d);
    if (!(sx > 0) || !(sy > 0)) return fz_identity;
    fz_matrix m = fitPicture(fz_make_rect(0, 0, sx, sy), picture.width, picture.height, 0, picture.orientation);
    return fz_concat(m, fz_scale(1 / sx, 1 / sy));
}

bool nearIdentity(fz_matrix m) {
    return std::fabs(m.a - 1) < 1e-4f && std::fabs(m.b) < 1e-4f && std::fabs(m.c) < 1e-4f &&
           std::fabs(m.d - 1) < 1e-4f && std::fabs(m.e) < 1e-4f && std::fabs(m.f) < 1e-4f;
}

// Wraps each placement of picture xref in the content (pc) with the matrix that fits the new
// picture into its frame, so the placement stays one image object.
content::EditPlan fittingPlan(const content::PageContent& pc, int xref, const Picture& picture) {
    content::EditPlan plan;
    for (const content::ContentObject& o : pc.objects) {
        if (o.kind != content::ObjectKind::Image || o.xref != xref) continue;
        fz_matrix d = pc.ops[size_t(o.first)].ctm;
        fz_matrix f = fitInFrame(d, picture);
        if (nearIdentity(f) || std::fabs(d.a * d.d - d.b * d.c) < 1e-12f) continue;
        content::SpanEdit ed;
        ed.action = content::SpanEdit::Wrap;
        ed.object = o;
        // A page-space matrix M with d × M = f × d: the picture is first fitted in its unit square.
        ed.matrix = fz_concat(fz_concat(fz_invert_matrix(d), f), d);
        plan.edits.push_back(ed);
    }
    std::sort(plan.edits.begin(), plan.edits.end(), [](const content::SpanEdit& a, const content::SpanEdit& b) {
        return a.object.spanFirst < b.object.spanFirst;
    });
    return plan;
}

// Swaps one picture for another in a page's resources: names that point at the old picture are
// pointed at the new one, and forms that draw it (at any depth) are replaced by copies of
// themselves that draw the new one, fitted as on the page. Nothing that other pages may share is
// changed.
class Swapper {
public:
    Swapper(fz_context* ctx, pdf_document* doc, int oldNum, pdf_obj* replacement, const Picture& picture,
            fz_cookie* cookie)
        : ctx_(ctx), doc_(doc), old_(oldNum), new_(replacement), picture_(picture), cookie_(cookie) {}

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

    // Whether the form XObject (object number num) draws the old picture, at any depth.
    bool formDraws(pdf_obj* form, int num) { return formReaches(form, num, 0); }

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
        refit(form, ref.get());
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

    // Gives the copy of form a content whose placements of the old picture fit the new one.
    void refit(pdf_obj* form, pdf_obj* copy) {
        pdf_obj* res = pdfcore::dictGet(ctx_, form, PDF_NAME(Resources));
        content::PageContent pc = content::listContent(ctx_, doc_, form, res, cookie_);
        content::EditPlan plan = fittingPlan(pc, old_, picture_);
        if (plan.edits.empty()) return;
        content::RewriteResult r = content::rewriteContent(ctx_, doc_, form, res, pc, plan);
        call(ctx_, [&] { pdf_update_stream(ctx_, doc_, copy, r.content.get(), 0); });
    }

    fz_context* ctx_;
    pdf_document* doc_;
    int old_;
    pdf_obj* new_;
    const Picture& picture_;
    fz_cookie* cookie_;
    std::map<int, bool> reaches_;
    std::map<int, pdfcore::PdfObj> copies_;
};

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
    Swapper swapper(ctx, e.doc, int(xref), image.get(), picture, &req.cookie);
    if (!pageXObjects || !swapper.reaches(pageXObjects)) pictureGone();
    // The page's own placements keep drawing one image object; only its matrix gains the fit.
    content::PageContent pc = listPageWithin(req, ctx, e.doc, e.pageObj, e.page);
    content::EditPlan plan = fittingPlan(pc, int(xref), picture);
    check::PageSnapshot before(req, e.doc, e.page);
    // The change may touch every placement of the picture and every form that draws it.
    std::vector<fz_rect> changeable;
    for (const content::ContentObject& o : pc.objects) {
        bool draws = o.kind == content::ObjectKind::Image && o.xref == int(xref);
        if (!draws && o.kind == content::ObjectKind::Form && o.xref > 0) {
            pdfcore::PdfObj form(ctx, call(ctx, [&] { return pdf_new_indirect(ctx, e.doc, o.xref, 0); }));
            draws = swapper.formDraws(form.get(), o.xref);
        }
        if (draws) changeable.push_back(o.bbox);
    }
    if (!plan.edits.empty()) {
        content::RewriteResult r =
            content::rewriteContent(ctx, e.doc, pdfcore::dictGet(ctx, e.pageObj, PDF_NAME(Contents)),
                                    pdfcore::dictGetInheritable(ctx, e.pageObj, PDF_NAME(Resources)), pc, plan);
        content::installPageContent(ctx, e.doc, e.pageObj, r);
    }
    content::ContentAppender appender(ctx, e.doc, e.pageObj);
    swapper.swapIn(appender.ownCategory(PDF_NAME(XObject)));
    before.verifyOutside(changeable);
    e.write();
    return {{"xref", pdfcore::refNum(ctx, image.get())}};
}

OVPDF_COMMAND(wire::cmd::imagesInsert, insertImage);
OVPDF_COMMAND(wire::cmd::imagesReplace, replaceImage);

}  // namespace
}  // namespace ovpdf::images
