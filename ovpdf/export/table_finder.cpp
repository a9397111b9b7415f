#include "export/table_finder.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <set>

#include "pdfcore/error.h"
#include "text/arabic_forms.h"
#include "text/paragraphs.h"

using pdfcore::call;

namespace ovpdf {
namespace {

std::string trimmed(const std::string& s) {
    size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

bool nameSays(const std::string& name, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (name.find(w) != std::string::npos) return true;
    return false;
}

// A line's characters cut at gaps wider than its size: table cells drawn as one line come apart.
void cutLine(fz_context* ctx, const fz_stext_line* line, std::vector<TextPiece>& out) {
    std::vector<std::vector<const fz_stext_char*>> groups(1);
    bool horizontal = std::fabs(line->dir.y) < 0.01f;
    float left = 0, right = 0;  // the current group's extent
    bool any = false;
    for (const fz_stext_char* ch = line->first_char; ch; ch = ch->next) {
        if (ch->c == ' ') {
            groups.back().push_back(ch);
            continue;
        }
        fz_rect r = fz_rect_from_quad(ch->quad);
        // Drawn left to right or right to left: the gap is on whichever side the glyph lies.
        float gap = std::max(r.x0 - right, left - r.x1);
        if (horizontal && any && gap > std::max(ch->size, 1.0f)) {
            groups.emplace_back();
            any = false;
        }
        groups.back().push_back(ch);
        left = any ? std::min(left, r.x0) : r.x0;
        right = any ? std::max(right, r.x1) : r.x1;
        any = true;
    }
    for (auto& g : groups) {
        TextPiece p;
        const fz_stext_char* firstChar = nullptr;
        std::map<float, int> sizes;
        for (const fz_stext_char* ch : g) {
            if (ch->c == ' ') continue;
            fz_rect r = fz_rect_from_quad(ch->quad);
            if (!firstChar) {
                firstChar = ch;
                p.box = r;
                p.baseline = ch->origin.y;
            }
            p.box = fz_union_rect(p.box, r);
            ++sizes[ch->size];
            if (ch->c > 0x40) {
                ++p.letters;
                if (isRtlLetter(ch->c)) ++p.rtlLetters;
            }
        }
        if (!firstChar) continue;
        p.size =
            std::max_element(sizes.begin(), sizes.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
        for (char32_t c : text::logicalLine(ctx, g, std::nullopt)) appendPageChar(p.text, uint32_t(c));
        p.text = trimmed(p.text);
        if (p.text.empty()) continue;
        if (fz_font* font = firstChar->font) {
            p.font = call(ctx, [&] { return fz_font_name(ctx, font); });
            p.bold = call(ctx, [&] { return fz_font_is_bold(ctx, font) != 0; }) ||
                     nameSays(p.font, {"Bold", "Black", "Heavy", "Semibold", "SemiBold", "Demi"});
            p.italic =
                call(ctx, [&] { return fz_font_is_italic(ctx, font) != 0; }) || nameSays(p.font, {"Italic", "Oblique"});
        }
        int rgb = firstChar->color;
        p.color = {float((rgb >> 16) & 0xFF) / 255, float((rgb >> 8) & 0xFF) / 255, float(rgb & 0xFF) / 255};
        out.push_back(std::move(p));
    }
}

using Row = std::vector<const TextPiece*>;

// Rows top to bottom, each left to right.
std::vector<Row> rowsOf(const std::vector<TextPiece>& pieces) {
    std::vector<const TextPiece*> sorted;
    for (const TextPiece& p : pieces) sorted.push_back(&p);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const TextPiece* a, const TextPiece* b) { return a->baseline < b->baseline; });
    std::vector<Row> rows;
    float rowBase = 0, rowSize = 0;
    for (const TextPiece* p : sorted) {
        if (rows.empty() || std::fabs(p->baseline - rowBase) > 0.4f * std::max(p->size, rowSize)) {
            rows.emplace_back();
            rowBase = p->baseline;
            rowSize = p->size;
        }
        rows.back().push_back(p);
        rowSize = std::max(rowSize, p->size);
    }
    for (auto& r : rows)
        std::sort(r.begin(), r.end(), [](const TextPiece* a, const TextPiece* b) { return a->box.x0 < b->box.x0; });
    return rows;
}

bool mostlyRtl(const std::vector<Row>& rows) {
    int rtl = 0, letters = 0;
    for (const Row& r : rows)
        for (const TextPiece* p : r) rtl += p->rtlLetters, letters += p->letters;
    return letters > 0 && rtl * 2 > letters;
}

// Where one column ends and the next begins: bands of x covered by the pieces of rows holding
// more than one piece, kept when at least minRows such rows reach into them.
std::vector<float> columnCuts(const std::vector<Row>& rows, size_t minRows) {
    struct Band {
        float x0, x1;
        std::set<size_t> rows;
    };
    std::vector<std::pair<const TextPiece*, size_t>> spread;
    for (size_t r = 0; r < rows.size(); ++r)
        if (rows[r].size() > 1)
            for (const TextPiece* p : rows[r]) spread.push_back({p, r});
    std::sort(spread.begin(), spread.end(), [](auto& a, auto& b) { return a.first->box.x0 < b.first->box.x0; });
    std::vector<Band> bands;
    for (auto& [p, r] : spread) {
        if (bands.empty() || p->box.x0 > bands.back().x1 + 1.0f) bands.push_back({p->box.x0, p->box.x1, {}});
        bands.back().x1 = std::max(bands.back().x1, p->box.x1);
        bands.back().rows.insert(r);
    }
    std::vector<Band> kept;
    for (auto& b : bands)
        if (b.rows.size() >= minRows) kept.push_back(b);
    std::vector<float> cuts;
    for (size_t i = 1; i < kept.size(); ++i) cuts.push_back((kept[i - 1].x1 + kept[i].x0) / 2);
    return cuts;
}

// The rows laid on the columns the cuts make.
TextGrid layOut(const std::vector<Row>& rows, const std::vector<float>& cuts, bool rtl) {
    TextGrid grid;
    grid.rtl = rtl;
    grid.rows = int(rows.size());
    grid.columns = int(cuts.size()) + 1;
    auto columnOf = [&](const TextPiece* p) {
        float edge = rtl ? p->box.x1 : p->box.x0;
        int c = int(std::upper_bound(cuts.begin(), cuts.end(), edge) - cuts.begin());
        return rtl ? grid.columns - 1 - c : c;
    };
    grid.widths.assign(size_t(grid.columns), 0);
    for (size_t r = 0; r < rows.size(); ++r) {
        std::map<int, std::vector<const TextPiece*>> byColumn;
        for (const TextPiece* p : rows[r]) byColumn[columnOf(p)].push_back(p);
        for (auto& [c, list] : byColumn) {
            // Pieces sharing a cell are read in the direction of the text.
            if (rtl) std::reverse(list.begin(), list.end());
            TableCell cell;
            cell.row = int(r);
            cell.col = c;
            cell.first = list.front();
            cell.box = list.front()->box;
            for (const TextPiece* p : list) {
                if (!cell.text.empty()) cell.text += ' ';
                cell.text += p->text;
                cell.box = fz_union_rect(cell.box, p->box);
            }
            if (grid.columns > 1 || rows[r].size() > 1)
                grid.widths[size_t(c)] = std::max(grid.widths[size_t(c)], cell.box.x1 - cell.box.x0);
            grid.cells.push_back(std::move(cell));
        }
    }
    return grid;
}

// A run of rows as a table, when it is one.
std::optional<FoundTable> tableOf(const std::vector<Row>& rows, float pageWidth) {
    if (rows.size() < 2) return std::nullopt;
    std::vector<float> cuts = columnCuts(rows, std::min<size_t>(3, rows.size()));
    if (cuts.empty()) return std::nullopt;
    // Running text set in columns: its lines are long.
    size_t pieces = 0, wide = 0;
    for (const Row& r : rows)
        for (const TextPiece* p : r) {
            ++pieces;
            if (p->box.x1 - p->box.x0 > pageWidth / 3) ++wide;
        }
    if (wide * 2 > pieces) return std::nullopt;
    FoundTable t;
    t.grid = layOut(rows, cuts, mostlyRtl(rows));
    // At least two rows must hold text in two columns or more.
    std::map<int, std::set<int>> columnsOfRow;
    for (const TableCell& c : t.grid.cells) columnsOfRow[c.row].insert(c.col);
    int spread = 0;
    for (auto& [r, cols] : columnsOfRow)
        if (cols.size() > 1) ++spread;
    // Two rows of two columns are as often two aligned lines of a listing as a table: a table of
    // two columns needs three rows.
    if (spread < 2 || (t.grid.columns == 2 && spread < 3)) return std::nullopt;
    t.box = fz_empty_rect;
    t.columnStarts.assign(size_t(t.grid.columns), std::numeric_limits<float>::infinity());
    for (const TableCell& c : t.grid.cells) {
        t.box = fz_union_rect(t.box, c.box);
        size_t onPage = size_t(t.grid.rtl ? t.grid.columns - 1 - c.col : c.col);
        t.columnStarts[onPage] = std::min(t.columnStarts[onPage], c.box.x0);
    }
    // A column without text starts where the cut before it lies.
    for (size_t i = 0; i < t.columnStarts.size(); ++i)
        if (!std::isfinite(t.columnStarts[i])) t.columnStarts[i] = i == 0 ? t.box.x0 : cuts[i - 1];
    return t;
}

}  // namespace

std::vector<TextPiece> textPieces(fz_context* ctx, fz_stext_page* page) {
    std::vector<TextPiece> pieces;
    for (fz_stext_block* b = page->first_block; b; b = b->next) {
        if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
        for (fz_stext_line* line = b->u.t.first_line; line; line = line->next) cutLine(ctx, line, pieces);
    }
    return pieces;
}

TextGrid gridOf(const std::vector<TextPiece>& pieces) {
    std::vector<Row> rows = rowsOf(pieces);
    return layOut(rows, columnCuts(rows, 3), mostlyRtl(rows));
}

std::vector<FoundTable> findTables(const std::vector<TextPiece>& pieces, float pageWidth) {
    std::vector<Row> rows = rowsOf(pieces);
    std::vector<FoundTable> out;
    // Runs of rows with more than one piece, each row at most a few lines below the one before.
    std::vector<Row> run;
    auto close = [&] {
        if (auto t = tableOf(run, pageWidth)) out.push_back(std::move(*t));
        run.clear();
    };
    for (const Row& r : rows) {
        if (r.size() < 2) {
            close();
            continue;
        }
        if (!run.empty()) {
            float size = std::max(run.back().front()->size, r.front()->size);
            if (r.front()->baseline - run.back().front()->baseline > 3 * std::max(size, 1.0f)) close();
        }
        run.push_back(r);
    }
    close();
    return out;
}

}  // namespace ovpdf
