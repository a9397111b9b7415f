/*
 * Changes existing annotation dictionaries and has MuPDF redraw them. mapGeometry rewrites /Rect
 * and, for types drawn from points, the coordinate arrays, but leaves the appearance alone.
 * engineOwned tells whether an appearance may be rebuilt, and regenerate does so for a loaded
 * annotation. A caller that moves a comment therefore changes the geometry first and regenerates
 * afterwards.
 */
#include "annots/annot_ops.h"

#include "annots/annot_dict.h"
#include "pdfcore/error.h"
#include "pdfcore/pagespace.h"
#include "pdfcore/reads.h"

using pdfcore::call;

namespace ovpdf::annots {

void regenerate(fz_context* ctx, pdf_annot* annot) {
    call(ctx, [&] {
        // Marking the annotation dirty makes the update build the appearance anew rather than keep
        // the present one.
        pdf_dirty_annot(ctx, annot);
        pdf_update_annot(ctx, annot);
    });
}

bool engineOwned(fz_context* ctx, pdf_obj* annot, const std::string& t) {
    static const char* const owned[] = {"Square",    "Circle",    "Line",      "Polygon",  "PolyLine", "Ink",
                                        "Highlight", "Underline", "StrikeOut", "Squiggly", "Text"};
    for (const char* o : owned)
        if (t == o) return true;
    // A stamp qualifies only with this marker key set to true; other stamps keep the artwork they
    // came with.
    if (t == "Stamp") return call(ctx, [&] { return pdf_dict_gets(ctx, annot, "OrvikStamp") == PDF_TRUE; });
    return false;  // FreeText has its own builder; others keep their appearance
}

namespace {

void mapArray(fz_context* ctx, pdf_obj* arr, fz_matrix m) {
    call(ctx, [&] {
        int n = pdf_array_len(ctx, arr);
        // Coordinates come in x, y pairs; a trailing number without a partner is left unchanged.
        for (int i = 0; i + 1 < n; i += 2) {
            fz_point p = fz_make_point(pdf_array_get_real(ctx, arr, i), pdf_array_get_real(ctx, arr, i + 1));
            p = fz_transform_point(p, m);
            pdf_array_put_drop(ctx, arr, i, pdf_new_real(ctx, p.x));
            pdf_array_put_drop(ctx, arr, i + 1, pdf_new_real(ctx, p.y));
        }
    });
}

}  // namespace

void mapGeometry(fz_context* ctx, pdf_obj* annot, const std::string& t, fz_rect nr) {
    nr = pdfcore::normalized(nr);
    fz_rect old = rawRect(ctx, annot);
    // The lower bound avoids dividing by zero when the old box is flat or /Rect is missing.
    float ow = std::max(old.x1 - old.x0, 1e-3f), oh = std::max(old.y1 - old.y0, 1e-3f);
    // Moves the old corner to the origin, scales, then moves to the new corner. From 10,10–30,20
    // to 100,100–140,110 the scale is 2 by 1, so point 20,15 becomes 10,5, then 20,5, then
    // 120,105.
    fz_matrix m =
        fz_concat(fz_translate(-old.x0, -old.y0),
                  fz_concat(fz_scale((nr.x1 - nr.x0) / ow, (nr.y1 - nr.y0) / oh), fz_translate(nr.x0, nr.y0)));
    bool pointBased = t == "Ink" || t == "Line" || t == "Polygon" || t == "PolyLine" || t == "Highlight" ||
                      t == "Underline" || t == "StrikeOut" || t == "Squiggly" || t == "Caret";
    if (pointBased) {
        for (const char* key : {"QuadPoints", "L", "Vertices", "CL"}) {
            pdf_obj* arr = pdfcore::dictGets(ctx, annot, key);
            if (arr) mapArray(ctx, arr, m);
        }
        pdf_obj* ink = pdfcore::dictGet(ctx, annot, PDF_NAME(InkList));
        int strokes = pdfcore::arrayLen(ctx, ink);
        for (int i = 0; i < strokes; ++i) mapArray(ctx, pdfcore::arrayGet(ctx, ink, i), m);
    }
    call(ctx, [&] { pdf_dict_put_rect(ctx, annot, PDF_NAME(Rect), nr); });
    pdf_obj* popup = pdfcore::dictGet(ctx, annot, PDF_NAME(Popup));
    if (call(ctx, [&] { return pdf_is_dict(ctx, popup); })) {
        fz_rect pr = rawRect(ctx, popup);
        // The pop-up keeps its size and its distance from the comment's top left corner, as y
        // grows upwards in PDF space.
        float dx = nr.x0 - old.x0, dy = nr.y1 - old.y1;
        call(ctx, [&] {
            pdf_dict_put_rect(ctx, popup, PDF_NAME(Rect), fz_make_rect(pr.x0 + dx, pr.y0 + dy, pr.x1 + dx, pr.y1 + dy));
        });
    }
}

}  // namespace ovpdf::annots
