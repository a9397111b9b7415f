// Subsetting the embedded fonts of an optimised save: the glyphs each font program draws are
// collected by walking every content stream of the document (pages, forms, patterns, annotation
// appearances, Type 3 glyph procedures) with the one content walker, and each whole TrueType or
// bare CFF program is cut down to them with the one font subsetter, glyph ids unchanged. Fonts a
// form field may type new text with (the AcroForm's /DR) stay whole.
#pragma once

#include "pdfcore/mupdf.h"

class QPDF;

namespace ovpdf {

class Request;
struct StageLog;

// doc and q must hold the same file (the same object numbers); q's fonts are rewritten.
void subsetFonts(Request& req, pdf_document* doc, QPDF& q, StageLog& log);

}  // namespace ovpdf
