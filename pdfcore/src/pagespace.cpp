/*
 * Holds a page's crop box, rotation and the matrices between PDF space and MuPDF's page space,
 * each the inverse of the other; display sizes come from the transformed box, so rotation is
 * counted in.
 */
#include "pdfcore/pagespace.h"

#include <algorithm>

#include "pdfcore/error.h"

namespace pdfcore {

PageSpace PageSpace::ofPageObj(fz_context* ctx, pdf_obj* pageObj) {
    PageSpace s;
    fz_rect box;
    fz_matrix ctm;
    int rotate = 0;
    call(ctx, [&] {
        pdf_page_obj_transform(ctx, pageObj, &box, &ctm);
        rotate = pdf_to_int(ctx, pdf_dict_get_inheritable(ctx, pageObj, PDF_NAME(Rotate)));
    });
    s.toFz_ = ctm;
    s.toWire_ = fz_invert_matrix(ctm);
    s.crop_ = box;
    // Ends as 0, 90, 180 or 270: -90 becomes 270, and 100 is rounded down to 90.
    rotate %= 360;
    if (rotate < 0) rotate += 360;
    s.rotate_ = rotate - rotate % 90;
    return s;
}

PageSpace PageSpace::of(fz_context* ctx, pdf_page* page) {
    return ofPageObj(ctx, page->obj);
}

float PageSpace::displayWidth() const {
    fz_rect r = fz_transform_rect(crop_, toFz_);
    return r.x1 - r.x0;
}

float PageSpace::displayHeight() const {
    fz_rect r = fz_transform_rect(crop_, toFz_);
    return r.y1 - r.y0;
}

fz_rect normalized(fz_rect r) {
    return fz_make_rect(std::min(r.x0, r.x1), std::min(r.y0, r.y1), std::max(r.x0, r.x1), std::max(r.y0, r.y1));
}

}  // namespace pdfcore
