// Recognised text as the page's invisible layer: lines of text in the glyphless font, drawn with
// render mode 3 inside /OrvikOCR marked content; a line whose words were recognised one by one
// places each word over its own place in the picture.
#pragma once

#include <string>
#include <vector>

#include "pdfcore/mupdf.h"

namespace ovpdf {

struct OcrWord {
    std::string text;   // no spaces or line breaks
    fz_point origin{};  // where the word starts on the line's baseline, page space
    double width = 0;   // along the baseline
};

struct OcrLine {
    std::string text;  // one line, no line breaks
    double angle = 0;  // degrees, counter-clockwise
    double width = 0, height = 0;
    fz_point origin{};           // the baseline's start, page space
    std::vector<OcrWord> words;  // in reading order; empty: the line is spread evenly over its width
};

// The operators of one layer; font is the glyphless font's resource name on the page.
std::string ocrLayerOps(fz_context* ctx, const std::vector<OcrLine>& lines, const std::string& font);

// Takes out of the page the layers appended by ocrLayerOps: the content streams that hold nothing
// but one (the first append may begin with the "Q" that closes the wrapped original contents,
// which stays). Whether any was there.
bool dropOwnLayer(fz_context* ctx, pdf_document* doc, pdf_obj* page);

// Takes every invisible glyph (render mode 3) off the page: this engine's own layers whole, and
// invisible text that other programs wrote among the rest of the content glyph by glyph. Text that
// clips (mode 7) and everything drawn stay. Whether anything went.
bool dropInvisibleText(fz_context* ctx, pdf_document* doc, pdf_obj* page);

}  // namespace ovpdf
