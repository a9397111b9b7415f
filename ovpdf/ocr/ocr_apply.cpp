// "ocr.apply": lays recognised text over pages as invisible text (render mode 3) in the glyphless
// font, one text object per recognised line, inside /OrvikOCR marked content. Readers select and
// extract it; nothing is drawn, so the page renders as before. A page's earlier layer from this
// command is replaced, so recognising a page twice leaves one layer.
#include <cmath>
#include <map>

#include "content/appender.h"
#include "pdfcore/error.h"
#include "pdfcore/handles.h"
#include "pdfcore/reads.h"
#include "pdfcore/strings.h"
#include "pdfio/edit.h"
#include "protocol/failure.h"
#include "protocol/registry.h"
#include "protocol/request.h"
#include "text/glyphless_font.h"
#include "text/layout.h"
#include "text/pdf_text.h"
#include "text/text_args.h"

using pdfcore::call;

namespace ovpdf {
namespace {

struct OcrLine {
    std::string text;
    double angle = 0, width = 0, height = 0;
    fz_point origin{};
};

[[noreturn]] void badLine(int64_t page, size_t index, const std::string& what) {
    fail(code::badRequest,
         "Line " + std::to_string(index + 1) + " of the results for " + pageName(page) + " " + what + ".");
}

// The lines of each page, checked before the file is opened (page numbers are checked against the
// document once it is open); a page listed twice keeps its last list.
std::map<int64_t, std::vector<OcrLine>> readResults(const Args& args) {
    const json& results = args.array("results");
    std::map<int64_t, std::vector<OcrLine>> pages;
    for (size_t r = 0; r < results.size(); ++r) {
        const json& entry = results[r];
        if (!entry.is_object())
            fail(code::badRequest, "Item " + std::to_string(r + 1) + " of " + quote("results") + " is not an object.");
        Args e(entry);
        int64_t page = e.integer("page");
        const json& lines = e.array("lines");
        std::vector<OcrLine> out;
        for (size_t i = 0; i < lines.size(); ++i) {
            const json& l = lines[i];
            if (!l.is_object()) badLine(page, i, "is not an object");
            Args a(l);
            OcrLine line;
            auto text = l.find("text");
            if (text == l.end() || !text->is_string() || text->get<std::string>().empty())
                badLine(page, i, "has no " + quote("text"));
            line.text = text->get<std::string>();
            if (auto problem = text::textProblem(line.text))
                badLine(page, i, "has a " + quote("text") + " that " + *problem);
            for (char& c : line.text)
                if (c == '\n' || c == '\r' || c == '\t') c = ' ';
            if (!l.contains("bbox") || !Args::toBox(l["bbox"]))
                badLine(page, i, "has no " + quote("bbox") + " of four numbers");
            auto number = [&](const char* key) {
                auto v = l.contains(key) ? Args::toFiniteNumber(l[key]) : std::nullopt;
                if (!v) badLine(page, i, std::string("has no number ") + quote(key));
                return *v;
            };
            line.angle = number("angle");
            line.width = number("width");
            line.height = number("height");
            if (!(line.width > 0)) badLine(page, i, "has a " + quote("width") + " that is not positive");
            if (!(line.height > 0)) badLine(page, i, "has a " + quote("height") + " that is not positive");
            auto origin = l.contains("origin") ? Args::toPoint(l["origin"]) : std::nullopt;
            if (!origin) badLine(page, i, "has no " + quote("origin") + " of two numbers");
            line.origin = *origin;
            out.push_back(std::move(line));
        }
        pages[page] = std::move(out);
    }
    return pages;
}

// One invisible text object per line: the font size is the line's height (the glyphless font's
// ascent and descent split it as recognised lines are split around their baseline), the
// horizontal scaling stretches the glyphs' advances over the line's width. Characters are drawn
// in logical order, each moved to its place in visual order (right-to-left runs go leftwards), so
// readers that follow the drawing order and readers that sort by position both read the line.
std::string layerOps(fz_context* ctx, const std::vector<OcrLine>& lines, const std::string& font) {
    std::string ops = "/OrvikOCR BMC\nq\n";
    for (const OcrLine& l : lines) {
        std::u32string logical = text::toUtf32(l.text);
        auto width = [](char32_t c) { return c >= 0x10000 ? 2 : 1; };  // UTF-16 code units, 500 each
        std::vector<size_t> shown = text::reorderIndices(ctx, logical, std::nullopt);
        std::vector<int> slot(logical.size(), 0);
        int units = 0;
        for (size_t i : shown) {
            slot[i] = units;
            units += width(logical[i]);
        }
        if (units == 0) continue;
        std::string tj = "[";
        int pen = 0;
        for (size_t i = 0; i < logical.size(); ++i) {
            if (slot[i] != pen) tj += std::to_string((pen - slot[i]) * 500) + " ";
            std::string one;
            pdfcore::appendUtf8(one, uint32_t(logical[i]));
            tj += text::glyphlessCodes(one);
            pen = slot[i] + width(logical[i]);
        }
        tj += "]";
        double size = l.height;
        double scale = 100 * l.width / (double(units) * 0.5 * size);
        double a = l.angle * M_PI / 180, c = std::cos(a), s = std::sin(a);
        using text::pdfNumber;
        ops += "BT\n3 Tr\n/" + font + " " + pdfNumber(size) + " Tf\n" + pdfNumber(scale) + " Tz\n" + pdfNumber(c) +
               " " + pdfNumber(s) + " " + pdfNumber(-s) + " " + pdfNumber(c) + " " + pdfNumber(l.origin.x) + " " +
               pdfNumber(l.origin.y) + " Tm\n" + tj + " TJ\nET\n";
    }
    return ops + "Q\nEMC\n";
}

std::string streamText(fz_context* ctx, pdf_obj* stream) {
    if (!call(ctx, [&] { return pdf_is_stream(ctx, stream); })) return {};
    pdfcore::Buffer buf(ctx, call(ctx, [&] { return pdf_load_stream(ctx, stream); }));
    unsigned char* data = nullptr;
    size_t len = call(ctx, [&] { return fz_buffer_storage(ctx, buf.get(), &data); });
    return std::string(reinterpret_cast<const char*>(data), len);
}

// Takes out the layer an earlier "ocr.apply" appended: the content streams that hold nothing but
// it (the first append may begin with the "Q" that closes the wrapped original contents, which
// stays).
void dropOwnLayer(fz_context* ctx, pdf_document* doc, pdf_obj* page) {
    pdf_obj* contents = pdfcore::dictGet(ctx, page, PDF_NAME(Contents));
    int n = pdfcore::arrayLen(ctx, contents);
    if (n == 0) return;
    const std::string mark = "/OrvikOCR BMC\n";
    pdfcore::PdfObj kept(ctx, call(ctx, [&] { return pdf_new_array(ctx, doc, n); }));
    bool changed = false;
    for (int i = 0; i < n; ++i) {
        pdf_obj* item = pdfcore::arrayGet(ctx, contents, i);
        std::string text = streamText(ctx, item);
        text.erase(0, std::min(text.size(), text.find_first_not_of(" \t\r\n")));
        if (text.rfind(mark, 0) == 0) {
            changed = true;
            continue;
        }
        if (text.rfind("Q\n" + mark, 0) == 0) {
            changed = true;
            std::string close = "Q\n";
            pdfcore::Buffer buf(ctx, call(ctx, [&] {
                                    return fz_new_buffer_from_copied_data(
                                        ctx, reinterpret_cast<const unsigned char*>(close.data()), close.size());
                                }));
            pdfcore::PdfObj s(ctx, call(ctx, [&] { return pdf_add_stream(ctx, doc, buf.get(), nullptr, 0); }));
            call(ctx, [&] { pdf_array_push(ctx, kept.get(), s.get()); });
            continue;
        }
        call(ctx, [&] { pdf_array_push(ctx, kept.get(), item); });
    }
    if (changed) call(ctx, [&] { pdf_dict_put(ctx, page, PDF_NAME(Contents), kept.get()); });
}

json applyOcr(Request& req) {
    auto pages = readResults(req.args);
    Edit e(req);
    for (const auto& entry : pages)
        if (entry.first < 0 || entry.first >= e.src.pages) failNoSuchPage(entry.first, e.src.pages);
    pdfcore::PdfObj font;
    int written = 0;
    for (const auto& [page, lines] : pages) {
        pdf_obj* pageObj = pdfcore::lookupPage(e.ctx, e.doc, int(page));
        dropOwnLayer(e.ctx, e.doc, pageObj);
        if (lines.empty()) continue;
        if (!font) font = text::addGlyphlessFont(e.ctx, e.doc);
        std::string name = content::addResource(e.ctx, e.doc, pageObj, PDF_NAME(Font), font.get());
        content::appendContent(e.ctx, e.doc, pageObj, layerOps(e.ctx, lines, name));
        written += int(lines.size());
    }
    e.write();
    return {{"lines", written}};
}

}  // namespace

OVPDF_COMMAND(wire::cmd::ocrApply, applyOcr);

}  // namespace ovpdf
