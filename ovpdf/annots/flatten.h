// Drawing annotation appearances into the page content, for the commands that flatten comments
// and form fields. Placement follows how viewers draw an appearance: its /BBox, transformed by its
// /Matrix, is mapped onto the annotation's /Rect; NoRotate annotations (and text notes, which
// always behave so) on rotated pages are turned back about their upper-left corner so they stay
// upright on screen; /CA becomes an ExtGState
// unless the appearance already applies an opacity of its own; optional content (/OC) is kept as
// marked content.
#pragma once

#include <map>
#include <string>

#include "content/appender.h"
#include "pdfcore/mupdf.h"

namespace ovpdf::annots {

// The appearance stream viewers draw for annot: /AP /N, or its /AS entry when /N holds states.
// Null when there is none (also when /AS names no state of /N).
pdf_obj* normalAppearance(fz_context* ctx, pdf_obj* annot);

// True when flags keep the annotation off the screen (Hidden or NoView).
bool hiddenOnScreen(fz_context* ctx, pdf_obj* annot);

// The matrix that draws a form with this bbox and matrix inside rect (all normalised, page
// space). rotation: the page's /Rotate when the annotation is NoRotate, else 0.
fz_matrix appearancePlacement(fz_rect bbox, fz_matrix matrix, fz_rect rect, int rotation);

class AppearanceFlattener {
public:
    // pageObj is borrowed and must outlive the flattener.
    AppearanceFlattener(fz_context* ctx, pdf_document* doc, pdf_obj* pageObj);

    // Appends the annotation's normal appearance to the page's drawing. Returns false when the
    // annotation shows nothing (hidden, no appearance, an empty box); nothing is added then.
    bool draw(pdf_obj* annot);

    // Writes the page's content (see ContentAppender::commit).
    void commit() { appender_.commit(); }

private:
    fz_context* ctx_;
    pdf_document* doc_;
    pdf_obj* page_;
    int rotation_;
    content::ContentAppender appender_;
    std::map<int, std::string> forms_;  // appearance object number -> resource name
};

}  // namespace ovpdf::annots
