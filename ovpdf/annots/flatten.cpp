#include "annots/flatten.h"

#include <cmath>

#include "annots/annot_dict.h"
#include "annots/appearance.h"
#include "content/ops.h"
#include "pdfcore/error.h"
#include "pdfcore/reads.h"

using pdfcore::call;

namespace ovpdf::annots {
namespace {

constexpr int kHidden = 2;
constexpr int kNoRotate = 16;
constexpr int kNoView = 32;

int flagsOf(fz_context* ctx, pdf_obj* annot) {
    return call(ctx, [&] { return pdf_dict_get_int(ctx, annot, PDF_NAME(F)); });
}

// Whether the appearance sets a fill or stroke opacity below 1 itself (appearances that MuPDF and
// several other writers generate carry the annotation's /CA this way; applying /CA again would
// make them fainter than any viewer shows them).
bool appliesOwnOpacity(fz_context* ctx, pdf_obj* ap) {
    return call(ctx, [&] {
        pdf_obj* states = pdf_dict_getp(ctx, ap, "Resources/ExtGState");
        int n = pdf_dict_len(ctx, states);
        for (int i = 0; i < n; ++i) {
            pdf_obj* gs = pdf_dict_get_val(ctx, states, i);
            for (pdf_obj* key : {PDF_NAME(ca), PDF_NAME(CA)}) {
                pdf_obj* v = pdf_dict_get(ctx, gs, key);
                if (pdf_is_number(ctx, v) && pdf_to_real(ctx, v) < 0.999f) return true;
            }
        }
        return false;
    });
}

}  // namespace

pdf_obj* normalAppearance(fz_context* ctx, pdf_obj* annot) {
    return call(ctx, [&] {
        pdf_obj* n = pdf_dict_getp(ctx, annot, "AP/N");
        if (pdf_is_stream(ctx, n)) return n;
        if (!pdf_is_dict(ctx, n)) return (pdf_obj*)nullptr;
        pdf_obj* as = pdf_dict_get(ctx, annot, PDF_NAME(AS));
        pdf_obj* state = pdf_is_name(ctx, as) ? pdf_dict_get(ctx, n, as) : nullptr;
        return pdf_is_stream(ctx, state) ? state : (pdf_obj*)nullptr;
    });
}

bool hiddenOnScreen(fz_context* ctx, pdf_obj* annot) {
    return (flagsOf(ctx, annot) & (kHidden | kNoView)) != 0;
}

fz_matrix appearancePlacement(fz_rect bbox, fz_matrix matrix, fz_rect rect, int rotation) {
    fz_rect t = fz_transform_rect(bbox, matrix);
    // A box of no width (or height) keeps its scale on that axis, as viewers do.
    float tw = t.x1 - t.x0, th = t.y1 - t.y0;
    float sx = tw > 1e-6f ? (rect.x1 - rect.x0) / tw : 1;
    float sy = th > 1e-6f ? (rect.y1 - rect.y0) / th : 1;
    fz_matrix a = fz_make_matrix(sx, 0, 0, sy, rect.x0 - t.x0 * sx, rect.y0 - t.y0 * sy);
    if (rotation % 360 == 0) return a;
    // Turned by the page's rotation about the upper-left corner, against the page's clockwise
    // turn on screen.
    fz_matrix turn = fz_pre_rotate(fz_translate(rect.x0, rect.y1), float(rotation));
    turn = fz_pre_translate(turn, -rect.x0, -rect.y1);
    return fz_concat(a, turn);
}

AppearanceFlattener::AppearanceFlattener(fz_context* ctx, pdf_document* doc, pdf_obj* pageObj)
    : ctx_(ctx), doc_(doc), page_(pageObj), rotation_(pageRotation(ctx, pageObj)), appender_(ctx, doc, pageObj) {}

bool AppearanceFlattener::draw(pdf_obj* annot) {
    if (hiddenOnScreen(ctx_, annot)) return false;
    pdf_obj* ap = normalAppearance(ctx_, annot);
    if (!ap) return false;
    fz_rect rect = rawRect(ctx_, annot);
    fz_rect bbox = call(ctx_, [&] { return pdf_dict_get_rect(ctx_, ap, PDF_NAME(BBox)); });
    fz_matrix matrix = call(ctx_, [&] { return pdf_dict_get_matrix(ctx_, ap, PDF_NAME(Matrix)); });
    bbox = fz_make_rect(std::fmin(bbox.x0, bbox.x1), std::fmin(bbox.y0, bbox.y1), std::fmax(bbox.x0, bbox.x1),
                        std::fmax(bbox.y0, bbox.y1));
    if (fz_is_empty_rect(bbox) || fz_is_empty_rect(rect)) return false;
    // Text notes behave as NoRotate whatever their flags say.
    bool noRotate = (flagsOf(ctx_, annot) & kNoRotate) || subtypeOf(ctx_, annot) == "Text";
    int rotation = noRotate ? rotation_ : 0;
    fz_matrix place = appearancePlacement(bbox, matrix, rect, rotation);

    // Appearance streams are form XObjects by definition; some writers leave out the entries a Do
    // needs to see that.
    call(ctx_, [&] {
        if (!pdf_dict_get(ctx_, ap, PDF_NAME(Subtype))) pdf_dict_put(ctx_, ap, PDF_NAME(Subtype), PDF_NAME(Form));
        if (!pdf_dict_get(ctx_, ap, PDF_NAME(Type))) pdf_dict_put(ctx_, ap, PDF_NAME(Type), PDF_NAME(XObject));
    });
    int num = pdfcore::refNum(ctx_, ap);
    auto known = forms_.find(num);
    std::string form = known != forms_.end() && num ? known->second : appender_.addResource(PDF_NAME(XObject), ap);
    if (num) forms_[num] = form;

    content::Ops ops;
    pdf_obj* oc = pdfcore::dictGet(ctx_, annot, PDF_NAME(OC));
    bool optional = call(ctx_, [&] { return pdf_is_dict(ctx_, oc); });
    if (optional) ops.name("OC").name(appender_.addResource(PDF_NAME(Properties), oc)).line("BDC");
    ops.line("q");
    float opacity = call(ctx_, [&] {
        pdf_obj* ca = pdf_dict_get(ctx_, annot, PDF_NAME(CA));
        return pdf_is_number(ctx_, ca) ? pdf_to_real(ctx_, ca) : 1.f;
    });
    if (std::isfinite(opacity) && opacity < 0.999f && !appliesOwnOpacity(ctx_, ap)) {
        float o = std::fmax(0.f, opacity);
        ops.name(appender_.opacityState(o, o)).line("gs");
    }
    ops.matrix(place).line("cm");
    ops.name(form).line("Do");
    ops.line("Q");
    if (optional) ops.line("EMC");
    appender_.append(ops.str());
    return true;
}

}  // namespace ovpdf::annots
