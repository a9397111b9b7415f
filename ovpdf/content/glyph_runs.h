// Glyph-level edits of a page's text, for commands that act on text by area or by paragraph
// rather than on whole text objects.
//
// The content walker's strings (Tj, TJ, ' and ") are decoded with the font in force, glyph by glyph:
// each Glyph has its page-space position, box and Unicode. A GlyphEdit decides per glyph; a string
// is split into runs of glyphs with the same decision. Kept runs are written back with an explicit
// text matrix at their start, so every glyph stays exactly where it was; the other runs are dropped,
// recoloured (the colour is set before the run and the original one set again before anything else
// paints, since q/Q may not appear inside BT … ET; recoloured runs that follow each other share one
// colour change, so readers still take a recoloured paragraph as one), moved by a page-space matrix,
// or collected (dropped and returned).
// Text drawn by form XObjects is edited in an instance of the form made for this page; the original
// form stays for its other placements and pages. A form of text this engine set (/OrvikText) whose
// glyphs all go is no longer drawn on the page, so no emptied copy keeps its fonts.
//
// Not handled: Type 3 glyphs are decoded and placed but their boxes are the font's, not the glyph
// procedure's ink; vertical writing is decoded but a run split inside a vertical string keeps the
// vertical advance only approximately.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "pdfcore/color.h"
#include "pdfcore/mupdf.h"

namespace ovpdf::content {

struct Glyph {
    std::vector<int> unicode;  // what the glyph stands for (may be empty when the font says nothing)
    int cid = 0;
    fz_point origin{};            // page space
    fz_rect bbox{};               // page space
    fz_matrix trm = fz_identity;  // glyph space to page space
    float size = 0;               // font size times the text matrix and CTM scale, in points
    int render = 0;               // text render mode (3 = invisible, 7 = clip only)
    std::string font;             // the font's resource name
    std::string fontName;         // its /BaseFont, subset prefix kept
    pdfcore::Rgb fill{0, 0, 0};   // the fill colour in force, as sRGB
};

enum class GlyphAction { Keep, Drop, Recolour, Transform, Collect };

struct GlyphEdit {
    std::function<GlyphAction(const Glyph&)> decide;
    pdfcore::Rgb colour{0, 0, 0};    // Recolour: the fill colour (and the stroke colour for stroking modes)
    fz_matrix matrix = fz_identity;  // Transform: a page-space matrix
};

struct GlyphEditResult {
    int selected = 0;  // glyphs that got an action other than Keep
    std::vector<Glyph> collected;
};

// Every glyph the page's content shows (forms included), in content order. Changes nothing.
// also, when given, gets every operator of the page's own content as well, in the same walk (a
// drawing of the page, check/rewrite_check.h); it is not closed.
std::vector<Glyph> pageGlyphs(fz_context* ctx, pdf_document* doc, pdf_obj* pageObj, pdf_processor* also = nullptr);

// Applies edit to the page. When any glyph is selected the page gets one new content stream (and
// form instances where forms held selected glyphs); otherwise nothing changes.
GlyphEditResult editPageGlyphs(fz_context* ctx, pdf_document* doc, pdf_obj* pageObj, const GlyphEdit& edit);

// The usual area test: the centre of the glyph's box lies inside area (page space).
bool centreInside(const Glyph& g, fz_rect area);

}  // namespace ovpdf::content
