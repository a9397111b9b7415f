// Pictures MuPDF cannot load stop the whole reading of a page: the interpreter loads a picture
// before it hands the "Do" on, and a width of zero or less (or a size far beyond any page) is an
// error there, which ends the page's interpretation and fails a query that could have listed
// everything else. Before a page is read, each such picture of its resources is given a stand-in
// in MuPDF's store, where the interpreter looks first: one pixel of a stencil that paints nothing.
// The picture is then read as a stencil (its place on the page is known) that draws nothing; the
// file is not changed.
#pragma once

#include "pdfcore/mupdf.h"

namespace ovpdf::content {

// Pictures with more pixels than this are not loaded for reading a page either.
constexpr double kMaxImagePixels = 400e6;

// Shields the image XObjects of resources, and of the forms they use, from being loaded.
void shieldUnreadableImages(fz_context* ctx, pdf_obj* resources);

// The same for the page's resources.
void shieldPageImages(fz_context* ctx, pdf_obj* pageObj);

}  // namespace ovpdf::content
