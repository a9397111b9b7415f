// Tables in a page's text, for the Word, PowerPoint and Excel exports. A line's characters are
// cut into pieces at gaps wider than their size (cells drawn as one line come apart); pieces whose
// baselines agree within 0.4 of their size form a row; columns are the bands of x that the pieces
// of several rows with more than one piece share.
//   - gridOf lays the whole page out on one grid (the Excel export: one sheet per page);
//   - findTables finds the tables on a page: runs of rows with pieces in at least two columns,
//     each with its own columns, and the cells with where they stand and how they are written.
#pragma once

#include <string>
#include <vector>

#include "pdfcore/color.h"
#include "pdfcore/mupdf.h"

namespace ovpdf {

// A run of characters on one line with no wide gap inside (the structured text's space).
struct TextPiece {
    fz_rect box{};
    float baseline = 0, size = 0;
    std::string text;  // logical order, presentation forms read as their letters
    int rtlLetters = 0, letters = 0;
    std::string font;  // the font of its first character
    bool bold = false, italic = false;
    pdfcore::Rgb color{0, 0, 0};
};

// The pieces of every line of a structured-text page, in block order.
std::vector<TextPiece> textPieces(fz_context* ctx, fz_stext_page* page);

struct TableCell {
    int row = 0, col = 0;  // col counts in the direction of reading (from the right in a right-to-left table)
    std::string text;      // its pieces joined by spaces in reading order
    fz_rect box{};         // the extent of its text
    const TextPiece* first = nullptr;  // the piece its style comes from
};

struct TextGrid {
    std::vector<TableCell> cells;  // row by row, cells of a row by column
    std::vector<float> widths;     // per column, points: the widest text in it
    int rows = 0, columns = 1;
    bool rtl = false;  // most letters are of right-to-left scripts
};

// The whole page on one grid: every row of pieces is a row; columns are the bands that at least
// three rows with more than one piece reach into. pieces must live as long as the grid.
TextGrid gridOf(const std::vector<TextPiece>& pieces);

struct FoundTable {
    TextGrid grid;
    fz_rect box{};                    // the extent of its cells' text
    std::vector<float> columnStarts;  // left edge of each column, left to right on the page
};

// The tables on a page: rows following each other at a line's distance or two, with text in at
// least two of the same columns: two such rows of three columns or more, or three of two. Two columns of running
// text (lines wider than a third of the page) are not a table. pieces must live as long as the
// tables.
std::vector<FoundTable> findTables(const std::vector<TextPiece>& pieces, float pageWidth);

}  // namespace ovpdf
