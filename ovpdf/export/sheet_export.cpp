// "export.xlsx": one worksheet per page ("Page 1", ...), the page's text laid on one grid by the
// table finder (export/table_finder.h): every row of text a row, columns the bands of x positions
// that at least three rows with more than one piece share. A cell whose whole text is a
// number is written as a number (read the same way in every locale, with the page's own decimal
// mark), any other as text. A page whose text is mostly right-to-left gets a right-to-left sheet.
#include <wire/commands.h>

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
#include "export/table_finder.h"
#include "pdfcore/error.h"
#include "pdfcore/handles.h"
#include "pdfcore/strings.h"
#include "pdfio/source.h"
#include "protocol/failure.h"
#include "protocol/registry.h"
#include "protocol/request.h"
#include "runtime/temp_files.h"

using pdfcore::call;

namespace ovpdf {
namespace {

// Reads the text of each page into a grid of cells and packs the grids into an xlsx package.
// exportXlsx opens the source once to check it and count its pages, then has sheetOf fill one
// TextGrid per page on several threads, and only afterwards builds the package on its own thread.
// sheetXml turns a grid into worksheet XML: decimalComma first settles the decimal mark for the
// whole page, then parseNumber reads each cell with it. The content types, sheet list,
// relationships and part names are tied together by the 1-based page number, so they have to
// change together.
TextGrid sheetOf(Request& req, fz_context* ctx, pdf_document* doc, int index) {
    pdfcore::PdfPage page(ctx, call(ctx, [&] { return pdf_load_page(ctx, doc, index); }));
    fz_stext_options options{};
    // Characters outside the page's media box are ignored, so they make no cells.
    options.flags = FZ_STEXT_MEDIABOX_CLIP;
    pdfcore::StextPage text = readPageTextWithin(req, ctx, &page.get()->super, options, index);
    std::vector<TextPiece> pieces = textPieces(ctx, text.get());
    TextGrid sheet = gridOf(pieces);
    for (TableCell& c : sheet.cells) c.first = nullptr;  // the pieces go with this call
    return sheet;
}

// Which mark the page's numbers use for decimals: a comma when more numbers read unambiguously
// with a decimal comma ("3,5", "1.234,5", "1.234.567") than with a decimal point.
bool decimalComma(const std::vector<TableCell>& cells) {
    // Each cell whose text looks like a number casts at most one vote.
    int comma = 0, point = 0;
    for (const TableCell& c : cells) {
        const std::string& s = c.text;
        // A single letter or currency sign rules a cell out as a voter: "12,5 kg" says nothing
        // here.
        if (s.empty() || s.find_first_not_of("+-0123456789.,% ") != std::string::npos) continue;
        size_t lastComma = s.rfind(','), lastPoint = s.rfind('.');
        bool hasComma = lastComma != std::string::npos, hasPoint = lastPoint != std::string::npos;
        auto digitsAfter = [&](size_t at) {
            // Counts the unbroken run of digits right after a mark, so "1,25%" gives 2.
            size_t n = 0;
            while (at + 1 + n < s.size() && std::isdigit((unsigned char)s[at + 1 + n])) ++n;
            return n;
        };
        // With both marks present the later one is the decimal mark: in "1.234,5" the comma is at
        // 5 and the point at 1, a vote for the comma.
        if (hasComma && hasPoint) {
            (lastComma > lastPoint ? comma : point)++;
        } else if (hasComma) {
            // A mark that repeats can only separate groups, so "1,234,567" votes for the point. A
            // single comma before exactly three digits, as in "1,234", fits both readings and
            // casts no vote; "3,5" votes for the comma.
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
    // A tie, or a page without any clear number, means a decimal point, so a lone "1,234" is then
    // read as 1234.
    return comma > point;
}

// value is already divided by 100 when percent is set, because a percent cell format multiplies by
// 100 for display: "12%" is held as 0.12.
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
        // A plus sign is skipped and not copied, since std::from_chars accepts only a minus.
        if (s[i] == '-') plain += '-';
        ++i;
    }
    Number out;
    // Shortening n hides the percent sign from the loops below. A space before the sign stays in
    // the text and makes the cell text, as in "12 %".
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
    // The last run has no group mark after it, so it is added here; groups therefore has at least
    // one entry from here on.
    groups.push_back(run);
    // Without an integer part the cell stays text: this covers an empty cell, a lone sign and
    // ".5".
    if (i == intStart) return std::nullopt;
    if (groups.size() > 1) {
        // "1,234,567" gives runs of 1, 3 and 3 and passes; "12,34" gives 2 and 2 and stays text.
        if (groups[0] < 1 || groups[0] > 3) return std::nullopt;
        for (size_t g = 1; g < groups.size(); ++g)
            if (groups[g] != 3) return std::nullopt;
    } else if (groups[0] == 0) {
        return std::nullopt;
    }
    // A single zero passes, so "0" and "0.5" are numbers.
    if (s[intStart] == '0' && groups[0] > 1) return std::nullopt;
    if (i < n) {  // the decimal part
        // plain gets a point whatever the page's mark is, since that is the only decimal mark
        // std::from_chars reads.
        plain += '.';
        size_t digits = 0;
        for (++i; i < n; ++i, ++digits) {
            if (!std::isdigit((unsigned char)s[i])) return std::nullopt;
            plain += s[i];
        }
        // A decimal mark with nothing after it, as in "5.", leaves the cell as text.
        if (digits == 0) return std::nullopt;
    }
    double v = 0;
    // A number out of double's range stays text too. With a decimal comma, "-1.234,5%" becomes
    // plain "-1234.5" and ends as -12.345.
    auto [end, ec] = std::from_chars(plain.data(), plain.data() + plain.size(), v);
    if (ec != std::errc() || end != plain.data() + plain.size() || !std::isfinite(v)) return std::nullopt;
    out.value = out.percent ? v / 100 : v;
    return out;
}

// Letters count from A = 1 without a zero digit, hence the c - 1 in each step: 0 gives "A", 25
// "Z", 26 "AA" and 27 "AB".
std::string columnName(int c) {
    std::string s;
    for (++c; c > 0; c = (c - 1) / 26) s.insert(s.begin(), char('A' + (c - 1) % 26));
    return s;
}

// std::to_chars writes the shortest digits that read back as the same double, with a point in
// every locale, as the XML needs.
std::string numberText(double v) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return ec == std::errc() ? std::string(buf, end) : "0";
}

// Relies on the cells coming grouped by row: a row element is opened whenever c.row differs from
// the cell before, so cells out of order would write the same row twice.
std::string sheetXml(const TextGrid& sheet) {
    bool comma = decimalComma(sheet.cells);
    std::string x =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
        "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
        "<sheetViews><sheetView workbookViewId=\"0\"";
    x += sheet.rtl ? " rightToLeft=\"1\"/>" : "/>";
    x += "</sheetViews><sheetFormatPr defaultRowHeight=\"15\"/>";
    // The cols element may not be empty, so it is left out unless some column has a positive
    // width.
    bool wide = false;
    for (float w : sheet.widths) wide = wide || w > 0;
    if (wide) {
        x += "<cols>";
        for (size_t c = 0; c < sheet.widths.size(); ++c) {
            // Column widths count characters of about 5.5 points.
            double chars = std::clamp(sheet.widths[c] / 5.5 + 2, 8.43, 120.0);
            // 8.43 is the usual default width and also the lower bound above. A column 110 points
            // wide gets 110 / 5.5 + 2 = 22 characters.
            if (sheet.widths[c] <= 0) chars = 8.43;
            x += "<col min=\"" + std::to_string(c + 1) + "\" max=\"" + std::to_string(c + 1) + "\" width=\"" +
                 numberText(std::round(chars * 100) / 100) + "\" customWidth=\"1\"/>";
        }
        x += "</cols>";
    }
    x += "<sheetData>";
    int row = -1;
    for (const TableCell& c : sheet.cells) {
        // Rows without cells are not written; the r attribute, counted from 1, keeps the later
        // ones in place.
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
            // Inline strings keep the text in the sheet itself, so the package needs no shared
            // string table; xml:space keeps leading and trailing blanks.
            x += "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">" + xmlText(c.text) +
                 "</t></is></c>";
        }
    }
    if (row >= 0) x += "</row>";
    return x + "</sheetData></worksheet>";
}

// Cells refer to cellXfs by position: 0 is the plain format and 1, the s="1" of percent cells,
// uses built-in format 10 (0.00%). The first two fills are reserved by the format and have to stay
// in this order.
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
        // The block closes this source before the threads start; they get the path and password
        // instead.
        Source src = openSource(req);
        checkPageTree(req, src);
        pages = src.pages;
    }
    // Sized before the threads start, so each call assigns only its own element and the vector
    // never moves under them.
    std::vector<TextGrid> sheets(static_cast<size_t>(pages));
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

    // The package is written to the temporary path; publish comes last, once finish has completed
    // the archive.
    TempFile tmp(out);
    ZipWriter zip(req, tmp.path(), out);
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
