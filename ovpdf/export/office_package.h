// What the Word, PowerPoint and Excel exports share: the zip package their parts go into
// (export/zip_writer.h), XML text made safe, and the per-page facts each export starts from (the
// page's displayed size, its paragraphs placed on the displayed page).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "export/zip_writer.h"
#include "text/paragraphs.h"

namespace ovpdf {

class Request;

// Text made fit for an XML part and escaped for element content and attribute values: invalid
// UTF-8 becomes U+FFFD, control characters XML 1.0 cannot hold become spaces (tab kept).
std::string xmlText(std::string_view s);

// A family name for a PDF font name: the subset prefix and the style after "-" or "," dropped
// ("ABCDEF+Helvetica-Bold" gives "Helvetica").
std::string fontFamily(const std::string& pdfFontName);

// "RRGGBB" for a colour.
std::string hexColor(const pdfcore::Rgb& c);

// A table found on a page (export/table_finder.h), in displayed space: each cell's text as a
// paragraph of one line with the style of its first piece, its bbox the cell text's extent.
struct ExportTable {
    struct Cell {
        int row = 0, col = 0;  // col counts in reading order (from the right when rtl)
        text::Paragraph text;
    };
    fz_rect box{};
    int rows = 0, columns = 0;
    bool rtl = false;
    std::vector<float> columnStarts;  // left edges, left to right on the page
    std::vector<Cell> cells;          // row by row
    bool ruled = false;               // the page draws rules between its rows (set by the Word export)
};

// One page as the exports see it: its displayed size (crop box after /Rotate), its paragraphs
// with their boxes in displayed space (points, origin top-left, y down), and, when asked for, its
// tables, whose text is then no longer part of the paragraphs.
struct ExportPage {
    float width = 0, height = 0;
    std::vector<text::Paragraph> paragraphs;  // bbox in displayed space
    std::vector<ExportTable> tables;          // top to bottom
};

// Where a paragraph's text box goes when its words are set again, maybe in another font: as wide
// as the paragraph with room to spare on the side its text runs towards, kept on the page; and the
// number of lines it holds (lines joined by spaces wrap again, so the count comes from the height).
struct TextFrame {
    fz_rect box{};  // displayed space
    int lines = 1;
};
TextFrame textFrame(const text::Paragraph& p, float pageWidth);

// A paragraph's text cut at its line breaks.
std::vector<std::string> textLines(const std::string& text);

class Request;

// The page's paragraphs moved into displayed space, read under the page limits (page_guard.h);
// with tables, the page's tables too, their lines taken out of the paragraphs.
ExportPage exportPageOf(Request& req, fz_context* ctx, pdf_page* page, int pageIndex, bool tables = false);

// A pixmap encoded as PNG.
std::string pngBytes(fz_context* ctx, fz_pixmap* pixmap);

}  // namespace ovpdf
