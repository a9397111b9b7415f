// Writing a PDF's image XObject to a picture file: JPEG data passed through where the file's
// stream already is a plain JPEG, otherwise decoded and encoded again.
#pragma once

#include <string>

#include "pdfcore/mupdf.h"

namespace ovpdf {

// True when the image's stream is JPEG data a picture viewer shows as the PDF does: DCT-encoded,
// DeviceGray or DeviceRGB, no /Decode array, no soft mask or colour-key mask.
bool isPlainJpeg(fz_context* ctx, pdf_obj* image);

// Writes the image to path: asJpeg -> the raw JPEG data when isPlainJpeg, else encoded as JPEG
// (quality 92); otherwise PNG in sRGB with the soft mask as alpha. Writes to a temporary name and
// renames into place. Throws Failure("io") when the file cannot be written.
void writeImageFile(fz_context* ctx, pdf_document* doc, pdf_obj* image, const std::string& path, bool asJpeg);

}  // namespace ovpdf
