// The paragraphs of a page's contents (not its annotations or widgets): MuPDF's structured-text
// blocks, with the text invisible glyphs (render mode 3, recognised text) told apart from visible
// ones. A block that mixes the two becomes two paragraphs. Text is read in its own direction: lines
// that run down, up or upside down as the page is shown (a page turned by /Rotate, text set
// sideways) are read turned so that they run rightwards, and their paragraphs keep that frame.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pdfcore/color.h"
#include "pdfcore/handles.h"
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
    // Where each of its characters starts (wire space), to find its glyphs in the content.
    std::vector<fz_point> origins;
    // Its lines as shown, top to bottom: box and baseline start (wire space), characters.
    struct LineShape {
        fz_rect box{};
        fz_point origin{};
        int chars = 0;
        std::string text;  // as read, without spaces at its ends
    };
    std::vector<LineShape> lines;
    // From page space (wire) into the frame the paragraph was read in: x along its lines, y down
    // to the next line, as the page is shown when the text runs rightwards.
    fz_matrix frame = fz_identity;
    // The direction its lines run in page space, degrees counter-clockwise: 0, 90, 180 or 270.
    int angle = 0;
};

// The text of one structured-text line in logical order, as character codes. Characters come in
// the order they are drawn; writers that draw right-to-left text from left to right (visual order)
// are told apart by the positions of its letters, and their lines are reordered (MuPDF gives the
// characters of a right-to-left ligature in visual order too). Words are told apart by where their
// glyphs stand as well as by space characters: two glyphs drawn one after the other, in either
// direction, with a gap wider than half the font's space between them have a space between them
// (writers that move the pen over a word space instead of drawing one); between two letters of a
// right-to-left script any clear gap is a word gap. Space characters the structured text puts far
// from the glyphs around them (writers that draw a line's spaces on their own) are left out.
// rtl: the line's direction (nullopt: its first strong character decides).
std::u32string logicalLine(fz_context* ctx, const std::vector<const fz_stext_char*>& chars, std::optional<bool> rtl);

// Whether the structured-text block below goes on with the paragraph the block above ends: the text
// device starts a block where a line starts elsewhere than the line above (a first-line indent,
// centred lines, the lines of a right-to-left paragraph), and the paragraph reader joins them again
// by the same rule.
bool blockContinues(const fz_stext_block* above, const fz_stext_block* below);

// Paragraphs of a loaded page in block order. guard, when given, is put between MuPDF's drawing and
// the text reader (export/page_guard.h).
std::vector<Paragraph> pageParagraphs(fz_context* ctx, pdf_page* page, fz_cookie* cookie,
                                      const std::function<pdfcore::Device(fz_device*)>& guard = {});

}  // namespace ovpdf::text
