// "export.xlsx": one worksheet per page ("Page 1", ...). The page's text is cut into pieces at wide
// gaps; pieces whose baselines agree within 0.4 of their size form a row; columns are the bands of x
// positions that at least three rows with more than one piece share. A cell whose whole text is a
// number is written as a number (read the same way in every locale, with the page's own decimal
// mark), any other as text. A page whose text is mostly right-to-left gets a right-to-left sheet.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "export/office_package.h"
#include "export/page_fanout.h"
#include "export/page_guard.h"
#include "pdfcore/error.h"
#include "pdfcore/handles.h"
#include "pdfcore/strings.h"
#include "pdfio/source.h"
#include "protocol/failure.h"
#include "protocol/registry.h"
#include "protocol/request.h"
#include "runtime/temp_files.h"
#include "text/arabic_forms.h"
#include <wire/commands.h>

using pdfcore::call;

namespace ovpdf {
namespace {

// A run of characters on one line with no wide gap inside (displayed space).
struct Piece {
    float x0 = 0, x1 = 0, baseline = 0, size = 0;
    std::string text;
    int rtlLetters = 0, letters = 0;
};

struct Cell {
    int row = 0, col = 0;
    std::string text;
};

struct Sheet {
    std::vector<Cell> cells;
    std::vector<float> widths;  // per column, points
    bool rtl = false;
};

bool isRtlLetter(int c) {
    return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF);
}

void appendChar(std::string& out, int c) {
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
        out += ' ';
    } else if (const char* letters = arabicBaseLetters(uint32_t(c))) {
        out += letters;
    } else {
        pdfcore::appendUtf8(out, uint32_t(c));
    }
}

std::string trimmed(const std::string& s) {
    size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// A line's characters cut at gaps wider than its size: table cells drawn as one line come apart.
void cutLine(fz_context* ctx, const fz_stext_line* line, std::vector<Piece>& out) {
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
        Piece p;
        bool first = true;
        std::map<float, int> sizes;
        for (const fz_stext_char* ch : g) {
            if (ch->c == ' ') continue;
            fz_rect r = fz_rect_from_quad(ch->quad);
            if (first) {
                p.x0 = r.x0, p.x1 = r.x1, p.baseline = ch->origin.y;
                first = false;
            }
            p.x0 = std::min(p.x0, r.x0);
            p.x1 = std::max(p.x1, r.x1);
            ++sizes[ch->size];
            if (ch->c > 0x40) {
                ++p.letters;
                if (isRtlLetter(ch->c)) ++p.rtlLetters;
            }
        }
        if (first) continue;
        p.size =
            std::max_element(sizes.begin(), sizes.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
        for (char32_t c : text::logicalLine(ctx, g, std::nullopt)) appendChar(p.text, int(c));
        p.text = trimmed(p.text);
        if (!p.text.empty()) out.push_back(std::move(p));
    }
}

Sheet sheetOf(Request& req, fz_context* ctx, pdf_document* doc, int index) {
    pdfcore::PdfPage page(ctx, call(ctx, [&] { return pdf_load_page(ctx, doc, index); }));
    fz_stext_options options{};
    options.flags = FZ_STEXT_MEDIABOX_CLIP;
    pdfcore::StextPage text = readPageTextWithin(req, ctx, &page.get()->super, options, index);
    std::vector<Piece> pieces;
    for (fz_stext_block* b = text->first_block; b; b = b->next) {
        if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
        for (fz_stext_line* line = b->u.t.first_line; line; line = line->next) cutLine(ctx, line, pieces);
    }
    Sheet sheet;
    int rtl = 0, letters = 0;
    for (auto& p : pieces) rtl += p.rtlLetters, letters += p.letters;
    sheet.rtl = letters > 0 && rtl * 2 > letters;

    // Rows, top to bottom.
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const Piece& a, const Piece& b) { return a.baseline < b.baseline; });
    std::vector<std::vector<const Piece*>> rows;
    float rowBase = 0, rowSize = 0;
    for (const Piece& p : pieces) {
        if (rows.empty() || std::fabs(p.baseline - rowBase) > 0.4f * std::max(p.size, rowSize)) {
            rows.emplace_back();
            rowBase = p.baseline;
            rowSize = p.size;
        }
        rows.back().push_back(&p);
        rowSize = std::max(rowSize, p.size);
    }
    for (auto& r : rows) std::sort(r.begin(), r.end(), [](const Piece* a, const Piece* b) { return a->x0 < b->x0; });

    // Columns: bands of x covered by the pieces of rows holding more than one piece, kept when at
    // least three such rows reach into them; a piece's column is the band its leading edge is in.
    struct Band {
        float x0, x1;
        std::set<size_t> rows;
    };
    std::vector<std::pair<const Piece*, size_t>> spread;
    for (size_t r = 0; r < rows.size(); ++r)
        if (rows[r].size() > 1)
            for (const Piece* p : rows[r]) spread.push_back({p, r});
    std::sort(spread.begin(), spread.end(), [](auto& a, auto& b) { return a.first->x0 < b.first->x0; });
    std::vector<Band> bands;
    for (auto& [p, r] : spread) {
        if (bands.empty() || p->x0 > bands.back().x1 + 1.0f) bands.push_back({p->x0, p->x1, {}});
        bands.back().x1 = std::max(bands.back().x1, p->x1);
        bands.back().rows.insert(r);
    }
    std::vector<Band> kept;
    for (auto& b : bands)
        if (b.rows.size() >= 3) kept.push_back(b);
    std::vector<float> cuts;  // x where one column ends and the next begins
    for (size_t i = 1; i < kept.size(); ++i) cuts.push_back((kept[i - 1].x1 + kept[i].x0) / 2);
    int columns = int(cuts.size()) + 1;
    auto columnOf = [&](const Piece* p) {
        float edge = sheet.rtl ? p->x1 : p->x0;
        int c = int(std::upper_bound(cuts.begin(), cuts.end(), edge) - cuts.begin());
        return sheet.rtl ? columns - 1 - c : c;
    };

    sheet.widths.assign(size_t(columns), 0);
    for (size_t r = 0; r < rows.size(); ++r) {
        std::map<int, std::vector<const Piece*>> byColumn;
        for (const Piece* p : rows[r]) byColumn[columnOf(p)].push_back(p);
        for (auto& [c, list] : byColumn) {
            // Pieces sharing a cell are read in the direction of the sheet.
            if (sheet.rtl) std::reverse(list.begin(), list.end());
            Cell cell{int(r), c, ""};
            float x0 = list.front()->x0, x1 = list.front()->x1;
            for (const Piece* p : list) {
                if (!cell.text.empty()) cell.text += ' ';
                cell.text += p->text;
                x0 = std::min(x0, p->x0);
                x1 = std::max(x1, p->x1);
            }
            if (columns > 1 || rows[r].size() > 1) sheet.widths[size_t(c)] = std::max(sheet.widths[size_t(c)], x1 - x0);
            sheet.cells.push_back(std::move(cell));
        }
    }
    return sheet;
}

// Which mark the page's numbers use for decimals: a comma when more numbers read unambiguously
// with a decimal comma ("3,5", "1.234,5", "1.234.567") than with a decimal point.
bool decimalComma(const std::vector<Cell>& cells) {
    int comma = 0, point = 0;
    for (const Cell& c : cells) {
        const std::string& s = c.text;
        if (s.empty() || s.find_first_not_of("+-0123456789.,% ") != std::string::npos) continue;
        size_t lastComma = s.rfind(','), lastPoint = s.rfind('.');
        bool hasComma = lastComma != std::string::npos, hasPoint = lastPoint != std::string::npos;
        auto digitsAfter = [&](size_t at) {
            size_t n = 0;
            while (at + 1 + n < s.size() && std::isdigit((unsigned char)s[at + 1 + n])) ++n;
            return n;
        };
        if (hasComma && hasPoint) {
            (lastComma > lastPoint ? comma : point)++;
        } else if (hasComma) {
            if (std::count(s.begin(), s.end(), ',') > 1)
                point++;
            else if (digitsAfter(lastComma) != 3)
                comma++;
        } else if (hasPoint) {
            if (std::count(s.begin(), s.end(), '.') > 1)
                comma++;
            else if (digitsAfter(lastPoint) != 3)
                point++;
        }
    }
    return comma > point;
}

struct Number {
    double value = 0;
    bool percent = false;
};

// The cell's text as a number: an optional sign, digits (grouped by threes with the page's group
// mark, or not grouped), an optional decimal part, an optional percent sign. A number written with
// a leading zero ("007") stays text, since the zero would be lost.
std::optional<Number> parseNumber(const std::string& s, bool comma) {
    char decimal = comma ? ',' : '.', group = comma ? '.' : ',';
    size_t i = 0, n = s.size();
    std::string plain;
    if (i < n && (s[i] == '+' || s[i] == '-')) {
        if (s[i] == '-') plain += '-';
        ++i;
    }
    Number out;
    if (n > i && s[n - 1] == '%') {
        out.percent = true;
        --n;
    }
    size_t intStart = i;
    std::vector<size_t> groups;  // lengths of digit runs between group marks
    size_t run = 0;
    for (; i < n && s[i] != decimal; ++i) {
        if (std::isdigit((unsigned char)s[i])) {
            plain += s[i];
            ++run;
        } else if (s[i] == group) {
            groups.push_back(run);
            run = 0;
        } else {
            return std::nullopt;
        }
    }
    groups.push_back(run);
    if (i == intStart) return std::nullopt;
    if (groups.size() > 1) {
        if (groups[0] < 1 || groups[0] > 3) return std::nullopt;
        for (size_t g = 1; g < groups.size(); ++g)
            if (groups[g] != 3) return std::nullopt;
    } else if (groups[0] == 0) {
        return std::nullopt;
    }
    if (s[intStart] == '0' && groups[0] > 1) return std::nullopt;
    if (i < n) {  // the decimal part
        plain += '.';
        size_t digits = 0;
        for (++i; i < n; ++i, ++digits) {
            if (!std::isdigit((unsigned char)s[i])) return std::nullopt;
            plain += s[i];
        }
        if (digits == 0) return std::nullopt;
    }
    double v = 0;
    auto [end, ec] = std::from_chars(plain.data(), plain.data() + plain.size(), v);
    if (ec != std::errc() || end != plain.data() + plain.size() || !std::isfinite(v)) return std::nullopt;
    out.value = out.percent ? v / 100 : v;
    return out;
}

std::string columnName(int c) {
    std::string s;
    for (++c; c > 0; c = (c - 1) / 26) s.insert(s.begin(), char('A' + (c - 1) % 26));
    return s;
}

std::string numberText(double v) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return ec == std::errc() ? std::string(buf, end) : "0";
}

std::string sheetXml(const Sheet& sheet) {
    bool comma = decimalComma(sheet.cells);
    std::string x =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
        "<sheetViews><sheetView workbookViewId=\"0\"";
    x += sheet.rtl ? " rightToLeft=\"1\"/>" : "/>";
    x += "</sheetViews><sheetFormatPr defaultRowHeight=\"15\"/>";
    bool wide = false;
    for (float w : sheet.widths) wide = wide || w > 0;
    if (wide) {
        x += "<cols>";
        for (size_t c = 0; c < sheet.widths.size(); ++c) {
            // Column widths count characters of about 5.5 points.
            double chars = std::clamp(sheet.widths[c] / 5.5 + 2, 8.43, 120.0);
            if (sheet.widths[c] <= 0) chars = 8.43;
            x += "<col min=\"" + std::to_string(c + 1) + "\" max=\"" + std::to_string(c + 1) + "\" width=\"" +
                 numberText(std::round(chars * 100) / 100) + "\" customWidth=\"1\"/>";
        }
        x += "</cols>";
    }
    x += "<sheetData>";
    int row = -1;
    for (const Cell& c : sheet.cells) {
        if (c.row != row) {
            if (row >= 0) x += "</row>";
            row = c.row;
            x += "<row r=\"" + std::to_string(row + 1) + "\">";
        }
        std::string ref = columnName(c.col) + std::to_string(c.row + 1);
        if (auto num = parseNumber(c.text, comma)) {
            x += "<c r=\"" + ref + "\"" + (num->percent ? " s=\"1\"" : "") + "><v>" + numberText(num->value) +
                 "</v></c>";
        } else {
            x += "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">" + xmlText(c.text) +
                 "</t></is></c>";
        }
    }
    if (row >= 0) x += "</row>";
    return x + "</sheetData></worksheet>";
}

const char* kStyles =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
    "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
    "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
    "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
    "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
    "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
    "<cellXfs count=\"2\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
    "<xf numFmtId=\"10\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/></cellXfs>"
    "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
    "</styleSheet>";

json exportXlsx(Request& req) {
    std::string out = req.args.pathOut("out");
    int pages = 0;
    {
        Source src = openSource(req);
        checkPageTree(req, src);
        pages = src.pages;
    }
    std::vector<Sheet> sheets(static_cast<size_t>(pages));
    forEachOnThreads(req, req.args.src(), req.args.password(), sheets.size(),
                     [&](fz_context* ctx, pdf_document* doc, size_t k) { sheets[k] = sheetOf(req, ctx, doc, int(k)); });

    std::string types =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/xl/workbook.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
        "<Override PartName=\"/xl/styles.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>";
    std::string list, rels;
    for (int i = 1; i <= pages; ++i) {
        std::string n = std::to_string(i);
        types += "<Override PartName=\"/xl/worksheets/sheet" + n +
                 ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
        list += "<sheet name=\"Page " + n + "\" sheetId=\"" + n + "\" r:id=\"rIdSheet" + n + "\"/>";
        rels += "<Relationship Id=\"rIdSheet" + n +
                "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
                "Target=\"worksheets/sheet" +
                n + ".xml\"/>";
    }
    types += "</Types>";
    rels +=
        "<Relationship Id=\"rIdStyles\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" Target=\"styles.xml\"/>";

    TempFile tmp(out);
    ZipWriter zip(tmp.path(), out);
    zip.add("[Content_Types].xml", types);
    zip.add("_rels/.rels",
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
            "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
            "<Relationship Id=\"rId1\" "
            "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
            "Target=\"xl/workbook.xml\"/></Relationships>");
    zip.add("xl/workbook.xml",
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
            "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
            "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets>" +
                list + "</sheets></workbook>");
    zip.add("xl/_rels/workbook.xml.rels",
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
            "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
                rels + "</Relationships>");
    zip.add("xl/styles.xml", kStyles);
    for (size_t k = 0; k < sheets.size(); ++k)
        zip.add("xl/worksheets/sheet" + std::to_string(k + 1) + ".xml", sheetXml(sheets[k]));
    zip.finish();
    tmp.publish(true);
    return json::object();
}

OVPDF_COMMAND(wire::cmd::exportXlsx, exportXlsx);

}  // namespace
}  // namespace ovpdf
