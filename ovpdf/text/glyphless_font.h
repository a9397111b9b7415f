// The font of invisible text (recognised text over scanned pages): a TrueType program built here,
// with .notdef and one empty glyph 500/1000 wide (ascent 800, descent 200), embedded as a CIDFontType2 whose every CID
// draws that glyph. A character's CID is its UTF-16 code unit and the ToUnicode map is the identity, so extractors read
// the text back exactly while nothing is drawn.
#pragma once

#include <string>

#include "pdfcore/handles.h"

namespace ovpdf::text {

// The font program's bytes (built once per process).
const std::string& glyphlessProgram();

// A new Type0 font object for invisible text in doc, owned by the handle.
pdfcore::PdfObj addGlyphlessFont(fz_context* ctx, pdf_document* doc);

// Codes for utf8 in that font: big-endian UTF-16 code units, as a PDF hex string "<...>".
std::string glyphlessCodes(const std::string& utf8);

}  // namespace ovpdf::text
