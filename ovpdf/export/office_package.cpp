/*
 * Turns one PDF page into the plain values an office export writes: escaped XML text, font and
 * colour names, text frames, table cells and PNG bytes. exportPageOf does the central work: it
 * reads the paragraphs under the page's limits, shifts their boxes so that the page's corner is
 * the origin, and on request reads the page again to find tables. Table lines leave the paragraphs
 * last, because that step compares them with table boxes that must already be shifted. The other
 * functions share no state and need no order of calls.
 */
#include "export/office_package.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "export/page_guard.h"
#include "export/table_finder.h"
#include "pdfcore/error.h"
#include "pdfcore/font_names.h"
#include "pdfcore/handles.h"
#include "pdfcore/pagespace.h"
#include "pdfcore/strings.h"

using pdfcore::call;

namespace ovpdf {

// Goes byte by byte over text already repaired by sanitizeUtf8; bytes of ordinary multi-byte
// characters reach the last branch and are copied one at a time. A line feed becomes a space as
// well, so a caller that needs line breaks has to split the text first, as textLines does.
std::string xmlText(std::string_view s) {
    std::string clean = pdfcore::sanitizeUtf8(s), out;
    out.reserve(clean.size());
    for (size_t i = 0; i < clean.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(clean[i]);
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\t':
                out += c;
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += ' ';
                } else if (c == 0xEF && i + 2 < clean.size() && (unsigned char)clean[i + 1] == 0xBF &&
                           ((unsigned char)clean[i + 2] == 0xBE || (unsigned char)clean[i + 2] == 0xBF)) {
                    out += "\xEF\xBF\xBD";  // U+FFFE and U+FFFF are not XML characters
                    i += 2;
                } else if (c == 0xC2 && i + 1 < clean.size() && (unsigned char)clean[i + 1] < 0xA0) {
                    // U+0080 to U+009F are encoded as C2 80 to C2 9F. C2 A0, the no-break space,
                    // fails the test above and is kept.
                    out += ' ';  // C1 controls
                    ++i;
                } else {
                    out += char(c);
                }
        }
    }
    return out;
}

std::string fontFamily(const std::string& pdfFontName) {
    std::string n = pdfcore::fontFamilyPart(pdfcore::sanitizeUtf8(pdfFontName));
    return n.empty() ? "Liberation Serif" : n;
}

// Cuts the leading character off a seven-character result; any other length falls back to black,
// so six characters always come back.
std::string hexColor(const pdfcore::Rgb& c) {
    std::string h = pdfcore::toHex(c);
    return h.size() == 7 ? h.substr(1) : "000000";
}

// A paragraph 200 points wide on a page of 600 gets a frame of 200 * 1.15 + 4 = 234. The extra 34
// go to the right by default, to the left when right-aligned, and 17 to each side when centred.
TextFrame textFrame(const text::Paragraph& p, float pageWidth) {
    float w = p.bbox.x1 - p.bbox.x0, h = p.bbox.y1 - p.bbox.y0;
    float wide = std::min(pageWidth, w * 1.15f + 4);
    float x = p.bbox.x0;
    if (p.align == "right") x = p.bbox.x1 - wide;
    if (p.align == "center") x = p.bbox.x0 - (wide - w) / 2;
    // Near an edge the frame slides instead of shrinking: 234 wide at x 400 on a page of 600 moves
    // to 366.
    x = std::clamp(x, 0.0f, std::max(0.0f, pageWidth - wide));
    TextFrame f;
    f.box = fz_rect{x, p.bbox.y0, x + wide, p.bbox.y0 + h};
    // Takes the larger of the explicit line count and the height over a line pitch of 1.15 times
    // the size: 36 points at size 12 give 36 / 13.8 = 2.6, so 3 lines. The floor of 1 avoids a
    // division by zero when the size is 0.
    f.lines = std::max(1 + int(std::count(p.text.begin(), p.text.end(), '\n')),
                       int(std::lround(h / std::max(1.0f, p.size * 1.15f))));
    return f;
}

// The result is never empty: empty text gives one empty line, and "a\n" gives "a" and an empty
// line.
std::vector<std::string> textLines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        size_t nl = text.find('\n', start);
        out.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        if (nl == std::string::npos) return out;
        start = nl + 1;
    }
}

namespace {

// A cell's text as a paragraph of one line, in the style of its first piece.
text::Paragraph cellParagraph(const TableCell& cell, fz_rect bounds, bool tableRtl) {
    text::Paragraph p;
    p.text = cell.text;
    const TextPiece& style = *cell.first;
    p.font = style.font;
    p.size = std::round(style.size * 10) / 10;
    p.color = style.color;
    p.bold = style.bold;
    p.italic = style.italic;
    // More than half of the letters must be right-to-left, so 5 of 10 is not enough. A piece
    // without letters, such as a number, follows the table's direction.
    p.rtl = style.letters > 0 ? style.rtlLetters * 2 > style.letters : tableRtl;
    p.align = p.rtl ? "right" : "left";
    p.bbox =
        fz_rect{cell.box.x0 - bounds.x0, cell.box.y0 - bounds.y0, cell.box.x1 - bounds.x0, cell.box.y1 - bounds.y0};
    text::Paragraph::LineShape line;
    line.text = p.text;
    p.lines.push_back(line);
    return p;
}

bool inside(fz_point p, fz_rect r) {
    return p.x >= r.x0 && p.x <= r.x1 && p.y >= r.y0 && p.y <= r.y1;
}

// Takes the lines that lie in a table out of the paragraphs (bbox already shown, lines still in
// page space): a paragraph left without lines goes, one that keeps some is made of those.
void withoutTableLines(std::vector<text::Paragraph>& paragraphs, const std::vector<ExportTable>& tables,
                       const std::function<fz_rect(fz_rect)>& shown) {
    // The centre of the line decides, with a point of slack around the table, so a line that
    // sticks out a little still counts as table text.
    auto inTable = [&](fz_rect lineShown) {
        fz_point centre{(lineShown.x0 + lineShown.x1) / 2, (lineShown.y0 + lineShown.y1) / 2};
        for (const ExportTable& t : tables)
            if (inside(centre, fz_rect{t.box.x0 - 1, t.box.y0 - 1, t.box.x1 + 1, t.box.y1 + 1})) return true;
        return false;
    };
    std::vector<text::Paragraph> kept;
    for (text::Paragraph& p : paragraphs) {
        if (p.scanned || p.lines.empty()) {
            kept.push_back(std::move(p));
            continue;
        }
        std::vector<text::Paragraph::LineShape> lines;
        fz_rect box = fz_empty_rect;
        for (const auto& l : p.lines) {
            fz_rect r = shown(l.box);
            if (inTable(r)) continue;
            box = fz_union_rect(box, r);
            lines.push_back(l);
        }
        // A paragraph that lost nothing keeps its own text and box; only a shortened one is
        // rebuilt below, its lines joined by spaces.
        if (lines.size() == p.lines.size()) {
            kept.push_back(std::move(p));
            continue;
        }
        if (lines.empty()) continue;
        p.text.clear();
        for (const auto& l : lines) {
            if (!p.text.empty() && !l.text.empty()) p.text += ' ';
            p.text += l.text;
        }
        p.lines = std::move(lines);
        p.bbox = box;
        p.origins.clear();
        kept.push_back(std::move(p));
    }
    paragraphs = std::move(kept);
}

}  // namespace

ExportPage exportPageOf(Request& req, fz_context* ctx, pdf_page* page, int pageIndex, bool tables) {
    ExportPage out;
    fz_rect bounds = call(ctx, [&] { return fz_bound_page(ctx, &page->super); });
    out.width = bounds.x1 - bounds.x0;
    out.height = bounds.y1 - bounds.y0;
    pdfcore::PageSpace space = pdfcore::PageSpace::of(ctx, page);
    followingPage(req, pageIndex, [&] {
        runWithinLimits(req, ctx, pageIndex, [&](fz_cookie* cookie, const DeviceGuard& guard) {
            out.paragraphs = text::pageParagraphs(ctx, page, cookie, guard);
        });
    });
    auto shown = [&](fz_rect wire) {
        fz_rect r = space.fromWire(wire);
        return fz_rect{r.x0 - bounds.x0, r.y0 - bounds.y0, r.x1 - bounds.x0, r.y1 - bounds.y0};
    };
    // Only the paragraph boxes move here. The line boxes stay as read, which is why
    // withoutTableLines needs the shown function.
    for (auto& p : out.paragraphs) p.bbox = shown(p.bbox);
    if (tables) {
        fz_stext_options options{};
        options.flags = FZ_STEXT_MEDIABOX_CLIP;
        pdfcore::StextPage text = readPageTextWithin(req, ctx, &page->super, options, pageIndex);
        std::vector<TextPiece> pieces = textPieces(ctx, text.get());
        for (const FoundTable& found : findTables(pieces, out.width)) {
            ExportTable t;
            t.box = fz_rect{found.box.x0 - bounds.x0, found.box.y0 - bounds.y0, found.box.x1 - bounds.x0,
                            found.box.y1 - bounds.y0};
            t.rows = found.grid.rows;
            t.columns = found.grid.columns;
            t.rtl = found.grid.rtl;
            for (float x : found.columnStarts) t.columnStarts.push_back(x - bounds.x0);
            for (const TableCell& c : found.grid.cells)
                t.cells.push_back({c.row, c.col, cellParagraph(c, bounds, t.rtl)});
            out.tables.push_back(std::move(t));
        }
        // Sorted by top edge alone, so tables that start at the same height have no fixed order.
        std::sort(out.tables.begin(), out.tables.end(),
                  [](const ExportTable& a, const ExportTable& b) { return a.box.y0 < b.box.y0; });
        withoutTableLines(out.paragraphs, out.tables, shown);
    }
    return out;
}

std::string pngBytes(fz_context* ctx, fz_pixmap* pixmap) {
    pdfcore::Buffer buf(
        ctx, call(ctx, [&] { return fz_new_buffer_from_pixmap_as_png(ctx, pixmap, fz_default_color_params); }));
    unsigned char* data = nullptr;
    // The pointer belongs to the buffer, so the bytes are copied into the string before buf goes
    // out of scope.
    size_t n = fz_buffer_storage(ctx, buf.get(), &data);
    return std::string(reinterpret_cast<const char*>(data), n);
}

}  // namespace ovpdf
