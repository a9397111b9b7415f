// The edits of listed page objects: transform, delete, order, recolour, crop, and the colour
// replacement over whole pages. Each rewrites the page's content into one new stream (content/).
#include <wire/commands.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "check/rewrite_check.h"
#include "content/content_model.h"
#include "content/rewriter.h"
#include "export/page_guard.h"
#include "objects/object_records.h"
#include "pdfcore/pagespace.h"
#include "pdfcore/reads.h"
#include "pdfio/edit.h"
#include "pdfio/source.h"
#include "protocol/args.h"
#include "protocol/failure.h"
#include "protocol/registry.h"
#include "protocol/request.h"

namespace ovpdf::objects {
namespace {

using content::ContentObject;
using content::EditPlan;
using content::ObjectKind;
using content::SpanEdit;
using pdfcore::call;

pdf_obj* contentsOf(fz_context* ctx, pdf_obj* pageObj) {
    return pdfcore::dictGet(ctx, pageObj, PDF_NAME(Contents));
}
pdf_obj* resourcesOf(fz_context* ctx, pdf_obj* pageObj) {
    return pdfcore::dictGetInheritable(ctx, pageObj, PDF_NAME(Resources));
}

// Where a plan may change the page: each object's box, and for a moved one its box moved too.
// Its glyphs may change wherever they are, also where its clip hides them (glyphs alone).
struct Changeable {
    std::vector<fz_rect> boxes, glyphs;
};
Changeable changeableBoxes(const EditPlan& plan) {
    Changeable c;
    for (const SpanEdit& ed : plan.edits) {
        c.boxes.push_back(ed.object.bbox);
        if (ed.action == SpanEdit::Wrap) c.boxes.push_back(fz_transform_rect(ed.object.bbox, ed.matrix));
        if (fz_is_empty_rect(ed.object.textReach)) continue;
        c.glyphs.push_back(ed.object.textReach);
        if (ed.action == SpanEdit::Wrap) c.glyphs.push_back(fz_transform_rect(ed.object.textReach, ed.matrix));
    }
    return c;
}

// The boxes the request's object references carry (wire space), those that are four numbers.
std::vector<fz_rect> referencedBoxes(const json& refs) {
    std::vector<fz_rect> boxes;
    for (const json& ref : refs) {
        const json* b = ref.is_object() && ref.contains("bbox") ? &ref.at("bbox") : nullptr;
        if (!b || !b->is_array() || b->size() != 4 ||
            !std::all_of(b->begin(), b->end(), [](const json& v) { return v.is_number(); }))
            continue;
        fz_rect r = pdfcore::normalized(
            fz_make_rect((*b)[0].get<float>(), (*b)[1].get<float>(), (*b)[2].get<float>(), (*b)[3].get<float>()));
        if (std::isfinite(r.x0) && std::isfinite(r.y0) && std::isfinite(r.x1) && std::isfinite(r.y1))
            boxes.push_back(r);
    }
    return boxes;
}

// Lists the page, resolves the request's objects, lets build fill the plan and writes the result.
template <class Build>
json editListed(Request& req, Build build) {
    checkObjectRefs(req.args.array("objects"), "objects");
    PageEdit e(req);
    fz_context* ctx = e.ctx;
    // The listing's run records the page for the check as well.
    check::PageSnapshot before(req, e.doc, e.page, check::PageSnapshot::DuringRun{});
    // The objects' boxes as the editor listed them are, as a rule, among the boxes verified below:
    // the recording need not draw what lies within them (recorded again, whole, when they are not).
    for (const fz_rect& box : referencedBoxes(req.args.array("objects"))) before.spareBefore(box);
    content::PageContent pc = before.listPage();
    std::vector<const ContentObject*> objs = resolveObjects(req.args.array("objects"), "objects", pc);
    EditPlan plan;
    for (const ContentObject* o : objs) build(plan, *o);
    Changeable changeable = changeableBoxes(plan);
    before.confirmSpared(changeable.boxes);
    // Spans in content order: the rewriter meets them as it walks.
    std::sort(plan.edits.begin(), plan.edits.end(),
              [](const SpanEdit& a, const SpanEdit& b) { return a.object.spanFirst < b.object.spanFirst; });
    content::RewriteResult r = followingPage(req, e.page, [&] {
        return content::rewriteContent(ctx, e.doc, contentsOf(ctx, e.pageObj), resourcesOf(ctx, e.pageObj), pc, plan);
    });
    content::installPageContent(ctx, e.doc, e.pageObj, r);
    before.verifyOutside(changeable.boxes, changeable.glyphs);
    e.write();
    return json::object();
}

SpanEdit spanEdit(SpanEdit::Action action, const ContentObject& o) {
    SpanEdit ed;
    ed.action = action;
    ed.object = o;
    return ed;
}

json transformObjects(Request& req) {
    fz_matrix m = req.args.matrix("matrix");
    return editListed(req, [&](EditPlan& plan, const ContentObject& o) {
        SpanEdit ed = spanEdit(SpanEdit::Wrap, o);
        ed.matrix = m;
        plan.edits.push_back(ed);
    });
}

json deleteObjects(Request& req) {
    return editListed(
        req, [&](EditPlan& plan, const ContentObject& o) { plan.edits.push_back(spanEdit(SpanEdit::Drop, o)); });
}

json orderObjects(Request& req) {
    if (!req.args.raw().contains("front") || !req.args.raw().at("front").is_boolean())
        fail(code::badRequest, "“front” must be true or false.");
    bool front = req.args.boolean("front", true);
    return editListed(req, [&](EditPlan& plan, const ContentObject& o) {
        plan.edits.push_back(spanEdit(front ? SpanEdit::Front : SpanEdit::Back, o));
    });
}

json recolorObjects(Request& req) {
    std::optional<pdfcore::Rgb> fill = req.args.optHex("fill"), stroke = req.args.optHex("stroke");
    if (!fill && !stroke) fail(code::badRequest, "Give “fill”, “stroke” or both.");
    return editListed(req, [&](EditPlan& plan, const ContentObject& o) {
        if (o.kind == ObjectKind::Image && !o.stencil) return;  // pictures keep their own colours
        SpanEdit ed = spanEdit(SpanEdit::Recolour, o);
        ed.fill = fill;
        ed.stroke = o.kind == ObjectKind::Text || o.kind == ObjectKind::Image ? std::nullopt : stroke;
        if (o.kind == ObjectKind::Text && !fill) return;
        plan.edits.push_back(ed);
    });
}

json cropObjects(Request& req) {
    fz_rect rect = req.args.area("rect");
    return editListed(req, [&](EditPlan& plan, const ContentObject& o) {
        if (o.kind != ObjectKind::Image && o.kind != ObjectKind::Form)
            fail(code::badRequest, "Only pictures and placed graphics can be cropped.");
        if (fz_is_empty_rect(fz_intersect_rect(rect, o.bbox)))
            fail(code::badRequest, "The area does not overlap the picture.");
        SpanEdit ed = spanEdit(SpanEdit::Clip, o);
        ed.rect = rect;
        plan.edits.push_back(ed);
    });
}

// Gives each appearance stream of the page's annotations (every state of /N, /R and /D) whose
// colours match the rule a recoloured copy; the old streams stay for anything else that uses them.
// Returns the colour operators changed.
int replaceAppearanceColours(fz_context* ctx, pdf_document* doc, pdf_obj* pageObj, const content::ColourRule& rule) {
    int changed = 0;
    pdf_obj* annots = pdfcore::dictGet(ctx, pageObj, PDF_NAME(Annots));
    pdf_obj* pageRes = resourcesOf(ctx, pageObj);
    int n = call(ctx, [&] { return pdf_array_len(ctx, annots); });
    auto recolour = [&](pdf_obj* holder, pdf_obj* key, pdf_obj* stream) {
        if (!call(ctx, [&] { return pdf_is_stream(ctx, stream); })) return;
        pdfcore::PdfObj copy = content::recolouredForm(ctx, doc, stream, pageRes, rule, changed);
        if (copy) call(ctx, [&] { pdf_dict_put(ctx, holder, key, copy.get()); });
    };
    for (int i = 0; i < n; ++i) {
        pdf_obj* ap = call(ctx, [&] { return pdf_dict_get(ctx, pdf_array_get(ctx, annots, i), PDF_NAME(AP)); });
        if (!call(ctx, [&] { return pdf_is_dict(ctx, ap); })) continue;
        for (pdf_obj* kind : {PDF_NAME(N), PDF_NAME(R), PDF_NAME(D)}) {
            pdf_obj* entry = call(ctx, [&] { return pdf_dict_get(ctx, ap, kind); });
            if (call(ctx, [&] { return pdf_is_stream(ctx, entry); })) {
                recolour(ap, kind, entry);
                continue;
            }
            int states = call(ctx, [&] { return pdf_is_dict(ctx, entry) ? pdf_dict_len(ctx, entry) : 0; });
            for (int s = 0; s < states; ++s)
                recolour(entry, call(ctx, [&] { return pdf_dict_get_key(ctx, entry, s); }),
                         call(ctx, [&] { return pdf_dict_get_val(ctx, entry, s); }));
        }
    }
    return changed;
}

json replaceColor(Request& req) {
    content::ColourRule rule;
    rule.find = req.args.hex("find");
    pdfcore::Rgb replace = req.args.hex("replace");
    rule.fill = rule.stroke = replace;
    double tol = req.args.number("tolerance");
    if (!(tol >= 0 && tol <= 1)) fail(code::badRequest, "“tolerance” must be between 0 and 1.");
    rule.tolerance = float(tol);
    Edit e(req);
    fz_context* ctx = e.ctx;
    std::vector<int> pages;
    if (req.args.has("pages")) {
        pages = req.args.pages("pages", e.src.pages);
    } else {
        for (int p = 0; p < e.src.pages; ++p) pages.push_back(p);
    }
    int changed = 0;
    withPageMap(ctx, e.doc, [&] {
        for (int p : pages) {
            pdf_obj* pageObj = pdfcore::lookupPage(ctx, e.doc, p);
            // Colours may change anywhere on the page: the check holds every glyph and every
            // shape to its place. The listings before and after the change record the glyphs.
            check::PageSnapshot before(req, e.doc, p, check::PageSnapshot::DuringRun{}, false);
            content::PageContent pc = before.listPage();
            EditPlan plan;
            plan.colours = rule;
            content::RewriteResult r = followingPage(req, p, [&] {
                return content::rewriteContent(ctx, e.doc, contentsOf(ctx, pageObj), resourcesOf(ctx, pageObj), pc,
                                               plan);
            });
            changed += followingPage(req, p, [&] { return replaceAppearanceColours(ctx, e.doc, pageObj, rule); });
            if (r.changedColours == 0) continue;  // the page keeps its content as it was
            changed += r.changedColours;
            content::installPageContent(ctx, e.doc, pageObj, r);
            content::PageContent after = before.listAndVerifyGlyphs();
            if (check::PageSnapshot::enabled()) check::verifySameShapes(pc, after, p);
        }
    });
    e.write();
    return {{"changed", changed}};
}

OVPDF_COMMAND(wire::cmd::objectsTransform, transformObjects);
OVPDF_COMMAND(wire::cmd::objectsDelete, deleteObjects);
OVPDF_COMMAND(wire::cmd::objectsOrder, orderObjects);
OVPDF_COMMAND(wire::cmd::objectsRecolor, recolorObjects);
OVPDF_COMMAND(wire::cmd::objectsCrop, cropObjects);
OVPDF_COMMAND(wire::cmd::objectsReplaceColor, replaceColor);

}  // namespace
}  // namespace ovpdf::objects
