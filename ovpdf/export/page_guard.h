// Reading one page's content under limits, so that a page built never to finish (a pattern that
// draws itself, a pattern repeated billions of times) fails its request instead of holding a
// worker for hours: the request's stop, a time limit per page and a cap on how often one use of a
// tiling pattern may repeat its tile.
#pragma once

#include "pdfcore/handles.h"
#include "pdfcore/mupdf.h"

namespace ovpdf {

class Request;

// The page drawn at ctm into a new opaque RGB pixmap (white where nothing is drawn), with its
// comments and form fields. A page over the limits fails with code "damaged" naming the page.
pdfcore::Pixmap drawPageWithin(Request& req, fz_context* ctx, fz_page* page, fz_matrix ctm, int pageIndex);

// The page's structured text; the time limit and the request's stop apply as for drawing.
pdfcore::StextPage readPageTextWithin(Request& req, fz_context* ctx, fz_page* page, const fz_stext_options& options,
                                      int pageIndex);

}  // namespace ovpdf
