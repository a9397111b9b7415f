// Page space on the wire and in both programs is the page's PDF default user space: points, y up,
// unrotated, MediaBox origin as stored. MuPDF's page-level calls use "fz space": rotated by /Rotate,
// y down, origin at the crop box's top-left. PageSpace converts between the two for one page.
#pragma once

#include "pdfcore/mupdf.h"

namespace pdfcore {

class PageSpace {
public:
    PageSpace() = default;
    // From a loaded page or from the page dictionary alone (no content is loaded).
    static PageSpace of(fz_context* ctx, pdf_page* page);
    static PageSpace ofPageObj(fz_context* ctx, pdf_obj* pageObj);

    fz_point toWire(fz_point p) const { return fz_transform_point(p, toWire_); }
    fz_point fromWire(fz_point p) const { return fz_transform_point(p, toFz_); }
    fz_rect toWire(fz_rect r) const { return fz_transform_rect(r, toWire_); }
    fz_rect fromWire(fz_rect r) const { return fz_transform_rect(r, toFz_); }
    fz_quad toWire(fz_quad q) const { return fz_transform_quad(q, toWire_); }

    const fz_matrix& wireToFz() const { return toFz_; }
    const fz_matrix& fzToWire() const { return toWire_; }
    // The visible page (crop box) in wire space.
    fz_rect cropBox() const { return crop_; }
    // The displayed size: the crop box after /Rotate.
    float displayWidth() const;
    float displayHeight() const;
    int rotation() const { return rotate_; }

private:
    fz_matrix toFz_ = fz_identity;
    fz_matrix toWire_ = fz_identity;
    fz_rect crop_ = fz_empty_rect;
    int rotate_ = 0;
};

// Rectangle with x0 <= x1 and y0 <= y1.
fz_rect normalized(fz_rect r);

}  // namespace pdfcore
