// Picture files placed on pages ("images.insert", "images.replace"): decoded with MuPDF to prove
// they are usable, stored so that JPEG and JPEG 2000 data go into the PDF as they are and other
// formats are stored losslessly (transparency as a soft mask), and placed upright.
#pragma once

#include <string>

#include "pdfcore/handles.h"

namespace ovpdf::images {

struct Picture {
    pdfcore::Image image;
    // The size as the picture is meant to be seen (pixels, after its EXIF orientation).
    float width = 0, height = 0;
    // Maps PDF image space (unit square, first row at the top) so the picture shows the right way
    // up.
    fz_matrix orientation = fz_identity;
};

// Reads the picture file at path (already checked to be readable). A file MuPDF cannot decode
// fails with "bad_request" naming "file".
Picture loadPicture(fz_context* ctx, const std::string& path);

// Adds the picture as an image XObject and returns a reference owned by the handle.
pdfcore::PdfObj addPicture(fz_context* ctx, pdf_document* doc, const Picture& picture);

// The matrix that draws a picture of width x height (pixels) into rect: contained and centred,
// turned by the page's rotation so that it reads upright on screen. orientation is applied first.
fz_matrix fitPicture(fz_rect rect, float width, float height, int pageRotation, fz_matrix orientation);

}  // namespace ovpdf::images
