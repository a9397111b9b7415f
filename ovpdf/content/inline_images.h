// The inline images (BI … ID … EI) of a content stream exactly as they are written there, for
// the writers that copy a content through the walker. MuPDF hands an inline image to a processor
// as a loaded picture; written back from that, it loses what it had been written with (an
// ASCIIHex or ASCII85 layer, a data length that disagrees with its declared size, keys MuPDF does
// not keep), and a reader may then take the rest of the page for image data. The writers copy the
// original bytes instead.
//
// The images are found by reading the content again the way MuPDF's interpreter does (its lexer,
// its dictionary parser, its inline-image loader and its search for "EI"), so the n-th image the
// interpreter hands over is the n-th one found here whose loading succeeded; matchInlineImage
// confirms it against the picture the interpreter loaded.
#pragma once

#include <string>
#include <vector>

#include "pdfcore/mupdf.h"

namespace ovpdf::content {

struct InlineImage {
    std::string bytes;    // from "BI" to "EI", both included (for a tail, to the end of the content)
    bool loaded = false;  // MuPDF could load it: the interpreter hands it to its processors
    // Not loaded, and the content ends inside it (cut short, no "EI"): no reader draws it or
    // anything after it, and a copy keeps it by ending with its bytes.
    bool tail = false;
    int w = 0, h = 0, bpc = 0, n = 0;
    std::string data;  // the loaded picture's stored data, to recognise it by
};

// Every inline image of contents (a stream or an array of streams), in content order. A content
// without the keyword "BI" is only searched, not read token by token. Throws pdfcore::Error when
// the content cannot be read.
std::vector<InlineImage> findInlineImages(fz_context* ctx, pdf_document* doc, pdf_obj* contents, pdf_obj* resources);

// Whether image (as the interpreter loaded it) is the one found.
bool matchInlineImage(fz_context* ctx, const InlineImage& found, fz_image* image);

}  // namespace ovpdf::content
