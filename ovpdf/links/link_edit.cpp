// "links.add", "links.update" and "links.delete". Links are found by their rectangle.
#include "links/link_edit.h"

#include <wire/commands.h>

#include <set>

#include "annots/annot_dict.h"
#include "links/link_records.h"
#include "pdfcore/error.h"
#include "pdfcore/pagespace.h"
#include "pdfcore/reads.h"
#include "pdfio/edit.h"
#include "protocol/failure.h"
#include "protocol/registry.h"
#include "protocol/request.h"

using pdfcore::call;

namespace ovpdf::links {

// The dictionary becomes an indirect object at once, so that /Annots holds a reference to it and
// its number can be returned. The rectangle is normalised here, so callers may pass its corners in
// either order. The quads are stored as given, in the same coordinates as the rectangle.
int appendLink(fz_context* ctx, pdf_document* doc, pdf_obj* pageObj, fz_rect rect, const Target& t,
               const std::vector<fz_quad>& quads) {
    pdfcore::PdfObj link(ctx, call(ctx, [&] { return pdf_add_new_dict(ctx, doc, 8); }));
    call(ctx, [&] {
        pdf_obj* d = link.get();
        pdf_dict_put(ctx, d, PDF_NAME(Type), PDF_NAME(Annot));
        pdf_dict_put(ctx, d, PDF_NAME(Subtype), PDF_NAME(Link));
        pdf_dict_put_rect(ctx, d, PDF_NAME(Rect), pdfcore::normalized(rect));
        pdf_obj* border = pdf_dict_put_array(ctx, d, PDF_NAME(Border), 3);
        for (int i = 0; i < 3; ++i) pdf_array_push_int(ctx, border, 0);
        pdf_dict_put_int(ctx, d, PDF_NAME(F), PDF_ANNOT_IS_PRINT);
        pdf_dict_put(ctx, d, PDF_NAME(P), pageObj);
    });
    // Each quad adds eight numbers, so two quads make an array of 16. Without quads the key is
    // left out and the whole /Rect is the active area.
    if (!quads.empty()) {
        call(ctx, [&] {
            pdf_obj* qp = pdf_dict_put_array(ctx, link.get(), PDF_NAME(QuadPoints), (int)quads.size() * 8);
            for (const fz_quad& q : quads) {
                // Upper-left, upper-right, lower-left, lower-right, as highlights store them.
                fz_point pts[4] = {q.ul, q.ur, q.ll, q.lr};
                for (fz_point p : pts) {
                    pdf_array_push_real(ctx, qp, p.x);
                    pdf_array_push_real(ctx, qp, p.y);
                }
            }
        });
    }
    writeTarget(ctx, doc, link.get(), t);
    // The link joins the page last: if writing the target throws, /Annots has not been touched. A
    // missing /Annots, or one that is not an array, is replaced by a new array.
    call(ctx, [&] {
        pdf_obj* annots = pdf_dict_get(ctx, pageObj, PDF_NAME(Annots));
        if (!pdf_is_array(ctx, annots)) annots = pdf_dict_put_array(ctx, pageObj, PDF_NAME(Annots), 1);
        pdf_array_push(ctx, annots, link.get());
    });
    return call(ctx, [&] { return pdf_to_num(ctx, link.get()); });
}

namespace {

[[noreturn]] void linkGone() {
    fail(code::notFound, "The selected link no longer exists. Select it again.");
}

json addLink(Request& req) {
    const Args& a = req.args;
    fz_rect rect = a.box("rect");
    PageEdit e(req);
    fz_context* ctx = e.ctx;
    // The target is read after the page is opened because “dest_page” needs the document's page
    // count. A failure here comes before e.write().
    auto target = requestTarget(a, e.src.pages);
    if (!target) fail(code::badRequest, "A link needs one of “uri”, “dest_page” and “file”.");
    int xref = appendLink(ctx, e.doc, e.pageObj, rect, *target, {});
    e.write();
    return {{"xref", xref}};
}

// Moves the points as the rectangle moves: shift to the origin, scale, shift to the new corner.
// From (10, 10, 30, 20) to (100, 50, 140, 60) the scale is 2 × 1, so (20, 15) becomes (120, 55).
// The lower bound on w and h avoids dividing by zero for a flat rectangle; from must have its
// corners in order.
void mapQuads(fz_context* ctx, pdf_obj* link, fz_rect from, fz_rect to) {
    pdf_obj* qp = pdfcore::dictGet(ctx, link, PDF_NAME(QuadPoints));
    if (!qp) return;
    float w = std::max(from.x1 - from.x0, 1e-3f), h = std::max(from.y1 - from.y0, 1e-3f);
    fz_matrix m = fz_concat(fz_translate(-from.x0, -from.y0),
                            fz_concat(fz_scale((to.x1 - to.x0) / w, (to.y1 - to.y0) / h), fz_translate(to.x0, to.y0)));
    call(ctx, [&] {
        int n = pdf_array_len(ctx, qp);
        // Numbers are taken in pairs, so an odd last one stays as it is.
        for (int i = 0; i + 1 < n; i += 2) {
            fz_point p = fz_transform_point(
                fz_make_point(pdf_array_get_real(ctx, qp, i), pdf_array_get_real(ctx, qp, i + 1)), m);
            pdf_array_put_drop(ctx, qp, i, pdf_new_real(ctx, p.x));
            pdf_array_put_drop(ctx, qp, i + 1, pdf_new_real(ctx, p.y));
        }
    });
}

// Either moves or retargets: with “new_rect” the target arguments are not read. Every link
// matching the rectangle is changed, so two links on the same spot give a count of 2.
json updateLink(Request& req) {
    const Args& a = req.args;
    fz_rect rect = a.box("rect");
    std::optional<fz_rect> newRect;
    if (a.has("new_rect")) newRect = pdfcore::normalized(a.box("new_rect"));
    PageEdit e(req);
    fz_context* ctx = e.ctx;
    std::optional<Target> target;
    if (!newRect) {
        target = requestTarget(a, e.src.pages);
        if (!target) fail(code::badRequest, "A link needs one of “uri”, “dest_page” and “file”.");
    }
    int changed = 0;
    // The list is complete before the first change, so a moved link is still matched by its old
    // rectangle.
    for (const PageLink& l : pageLinks(ctx, e.doc, e.page)) {
        if (!sameRect(l.rect, rect)) continue;
        ++changed;
        if (newRect) {
            mapQuads(ctx, l.annot.obj, l.rect, *newRect);
            call(ctx, [&] { pdf_dict_put_rect(ctx, l.annot.obj, PDF_NAME(Rect), *newRect); });
        } else {
            writeTarget(ctx, e.doc, l.annot.obj, *target);
        }
    }
    if (!changed) linkGone();
    e.write();
    return {{"changed", changed}};
}

// All rectangles are parsed and matched before anything is removed, so one without a link stops
// the whole request.
json deleteLinks(Request& req) {
    const Args& a = req.args;
    const json& rects = a.array("rects");
    if (rects.empty()) fail(code::badRequest, "“rects” must name at least one link.");
    std::vector<fz_rect> wanted;
    for (const json& r : rects) {
        auto box = Args::toBox(r);
        if (!box) fail(code::badRequest, "Each of “rects” must be four numbers.");
        wanted.push_back(*box);
    }
    PageEdit e(req);
    fz_context* ctx = e.ctx;
    pdf_document* doc = e.doc;
    std::vector<PageLink> links = pageLinks(ctx, doc, e.page);
    // A set, because two rectangles may name the same link. Collecting first also matters because
    // removing an entry shifts the positions of those after it.
    std::set<int> drop;
    for (fz_rect w : wanted) {
        bool hit = false;
        for (const PageLink& l : links)
            if (sameRect(l.rect, w)) {
                drop.insert(l.annot.index);
                hit = true;
            }
        if (!hit) linkGone();
    }
    int deleted = annots::dropEntries(ctx, doc, e.pageObj, drop);
    e.write();
    return {{"deleted", deleted}};
}

OVPDF_COMMAND(wire::cmd::linksAdd, addLink);
OVPDF_COMMAND(wire::cmd::linksUpdate, updateLink);
OVPDF_COMMAND(wire::cmd::linksDelete, deleteLinks);

}  // namespace
}  // namespace ovpdf::links
