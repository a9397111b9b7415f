// MuPDF's and qpdf's writers, pointed at a CheckedFile: every byte they write, the final flush and
// the close are checked, and a refused write becomes Failure("io") naming the user's file (shown)
// with the system's reason, e.g. a full disk. The caller owns path (a temporary file) and removes
// it on failure.
#pragma once

#include <string>

#include "pdfcore/mupdf.h"

class QPDFWriter;

namespace ovpdf {

void saveMupdfDocument(fz_context* ctx, pdf_document* doc, const pdf_write_options& options, const std::string& path,
                       const std::string& shown);

void savePng(fz_context* ctx, const fz_pixmap* pixmap, const std::string& path, const std::string& shown);

// Runs w.write() into path. w must not have an output set yet.
void writeQpdf(QPDFWriter& w, const std::string& path, const std::string& shown);

}  // namespace ovpdf
