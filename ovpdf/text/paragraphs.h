// The paragraphs of a page's contents (not its annotations or widgets): MuPDF's structured-text
// blocks, with the text invisible glyphs (render mode 3, recognised text) told apart from visible
// ones. A block that mixes the two becomes two paragraphs.
#pragma once

#include <string>
#include <vector>

#include "pdfcore/color.h"
#include "pdfcore/mupdf.h"

namespace ovpdf::text {

struct Paragraph {
    std::string text;  // lines joined by "\n" (a line ending short of the edge) or a space
    std::string font;  // the font of most characters, subset prefix kept
    float size = 0;    // the most common character size, one decimal
    pdfcore::Rgb color{0, 0, 0};
    bool bold = false, italic = false;
    std::string align;  // left, center, right, justify
    bool rtl = false;
    fz_rect bbox{};  // page space (wire)
    bool scanned = false;
};

// Paragraphs of a loaded page in block order.
std::vector<Paragraph> pageParagraphs(fz_context* ctx, pdf_page* page, fz_cookie* cookie);

}  // namespace ovpdf::text
