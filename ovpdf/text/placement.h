// Puts text the engine set on a page: a form XObject marked /OrvikText true (so the object lister
// reports it as text only) drawn with "q cm /Orv<n> Do Q" after the page's contents.
#pragma once

#include <string>

#include "pdfcore/mupdf.h"
#include "text/pdf_text.h"

namespace ovpdf::text {

// The matrix that puts a form whose top-left corner is its origin at the corner of box that is
// the top-left one as the page is shown (after /Rotate), turned to read upright.
fz_matrix uprightPlacement(fz_rect box, int rotation);

// The box's width as the page is shown.
float shownWidth(fz_rect box, int rotation);

// Draws the emitter's text as a form with bbox (form space) placed by matrix on the page.
void placeTextForm(fz_context* ctx, pdf_document* doc, pdf_obj* page, const TextEmitter& text, fz_rect bbox,
                   fz_matrix placement);
// The same for content ops drawing with the fonts of fonts (a /Font dictionary).
void placeTextForm(fz_context* ctx, pdf_document* doc, pdf_obj* page, const std::string& ops, pdf_obj* fonts,
                   fz_rect bbox, fz_matrix placement);

}  // namespace ovpdf::text
