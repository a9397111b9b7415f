// Sets text into lines of a given width: direction runs (MuPDF's bidi), shaping with HarfBuzz
// (clusters kept, so every glyph knows the characters it stands for), greedy breaking at spaces
// (inside a word only when the word alone is wider than the line), alignment, and right-to-left
// runs put in visual order. Coordinates: points, y up, origin at the box's top-left corner, so
// baselines are negative.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pdfcore/mupdf.h"
#include "text/font_face.h"

namespace ovpdf::text {

enum class Align { Left, Center, Right, Justify };

struct PlacedGlyph {
    FacePtr face;
    uint32_t gid = 0;
    float x = 0, y = 0;  // the glyph's origin
    std::string text;    // the characters it stands for, UTF-8, logical order; "" for the later
                         // glyphs of a cluster drawn with several
};

struct LaidLine {
    // Left to right (visual order): poppler reads right-to-left runs back into logical order from
    // their positions, and MuPDF's readers get them reordered by the paragraph reader.
    std::vector<PlacedGlyph> glyphs;
    float baseline = 0;
    float left = 0, right = 0;  // extent of the drawn glyphs' advances
};

struct LaidText {
    std::vector<LaidLine> lines;
    float size = 12;
    float lineHeight = 14.4f;
    float ascent = 0;   // points above the first baseline
    float descent = 0;  // points below the last baseline (positive)
    bool rtl = false;   // the first paragraph runs right to left
    // The extent of the text: x from the leftmost to the rightmost advance, y from the last line's
    // descent to 0.
    fz_rect extent() const;
};

struct LayoutStyle {
    float size = 12;
    Align align = Align::Left;
    float lineHeight = 1.2f;  // times the size
    bool wrap = true;         // false: lines break only at "\n" (alignment still uses the width)
};

// Lays out text (UTF-8; "\n" is a hard break, tabs are spaces) in lines no wider than width
// (a single cluster wider than the line stands alone).
LaidText layoutText(fz_context* ctx, FontResolver& fonts, const std::string& utf8, float width,
                    const LayoutStyle& style);

// One line of unshaped text in visual order, as indices into line: result[k] is the index of the
// character shown k-th (right-to-left runs reversed, runs ordered by their embedding levels).
// Reordering is its own inverse for the lines text is made of, so applied to characters in
// visual order it gives logical order. rtl: the line's base direction (nullopt: its first strong
// character decides).
std::vector<size_t> reorderIndices(fz_context* ctx, const std::u32string& line, std::optional<bool> rtl);

// Decodes UTF-8 that is known to be valid.
std::u32string toUtf32(const std::string& utf8);

}  // namespace ovpdf::text
