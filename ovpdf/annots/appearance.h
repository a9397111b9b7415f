// Appearance streams the engine writes itself, so what is added shows in every viewer: text boxes
// and non-Latin field values set by the engine's text writer (shaped, with fonts that cover the
// text, embedded as subsets), check box and radio states, empty reply icons and video posters.
#pragma once

#include <optional>
#include <string>

#include "pdfcore/color.h"
#include "pdfcore/mupdf.h"

namespace ovpdf::annots {

// Stores a form XObject as the annotation's normal appearance (/AP /N, or /AP /N /<state>).
// Takes ownership of nothing; res may be null.
void putAppearance(fz_context* ctx, pdf_document* doc, pdf_obj* annot, fz_rect bbox, fz_matrix matrix, pdf_obj* res,
                   const std::string& content, const char* state = nullptr);

struct TextBox {
    std::string text;
    float size = 12;  // 0: fitted to the box
    pdfcore::Rgb color{0, 0, 0};
    std::optional<pdfcore::Rgb> fill;    // background
    std::optional<pdfcore::Rgb> border;  // 1 pt frame (fields keep theirs when the value changes)
    bool multiline = true;
    float padding = 2;
    int rotation = 0;     // the page's /Rotate; text is set upright on screen
    bool widget = false;  // wraps the text in the marked content other editors expect
};

// Lays out the text inside the annotation's /Rect and stores it as its normal appearance.
void putTextAppearance(fz_context* ctx, pdf_document* doc, pdf_obj* annot, const TextBox& box);

// An appearance that draws nothing (for replies, so viewers show no second icon).
void putEmptyAppearance(fz_context* ctx, pdf_document* doc, pdf_obj* annot);

// True when every character of utf8 has a code in WinAnsiEncoding (MuPDF's own field
// appearances draw those correctly with Helvetica).
bool fitsWinAnsi(const std::string& utf8);

// The page's /Rotate normalised to 0, 90, 180 or 270.
int pageRotation(fz_context* ctx, pdf_obj* pageObj);

}  // namespace ovpdf::annots
