#include "ocr/ocr_layer.h"

#include <cmath>

#include "content/glyph_runs.h"
#include "pdfcore/error.h"
#include "pdfcore/handles.h"
#include "pdfcore/reads.h"
#include "pdfcore/strings.h"
#include "text/glyphless_font.h"
#include "text/layout.h"
#include "text/pdf_text.h"

using pdfcore::call;

namespace ovpdf {

// One invisible text object per line: the font size is the line's height (the glyphless font's
// ascent and descent split it as recognised lines are split around their baseline), the
// horizontal scaling stretches the glyphs' advances over the line's width. Characters are drawn
// in logical order, each moved to its place in visual order (right-to-left runs go leftwards), so
// readers that follow the drawing order and readers that sort by position both read the line.
std::string ocrLayerOps(fz_context* ctx, const std::vector<OcrLine>& lines, const std::string& font) {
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

namespace {

std::string streamText(fz_context* ctx, pdf_obj* stream) {
    if (!call(ctx, [&] { return pdf_is_stream(ctx, stream); })) return {};
    pdfcore::Buffer buf(ctx, call(ctx, [&] { return pdf_load_stream(ctx, stream); }));
    unsigned char* data = nullptr;
    size_t len = call(ctx, [&] { return fz_buffer_storage(ctx, buf.get(), &data); });
    return std::string(reinterpret_cast<const char*>(data), len);
}

}  // namespace

bool dropOwnLayer(fz_context* ctx, pdf_document* doc, pdf_obj* page) {
    pdf_obj* contents = pdfcore::dictGet(ctx, page, PDF_NAME(Contents));
    int n = pdfcore::arrayLen(ctx, contents);
    if (n == 0) return false;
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
    return changed;
}

bool dropInvisibleText(fz_context* ctx, pdf_document* doc, pdf_obj* page) {
    bool changed = dropOwnLayer(ctx, doc, page);
    content::GlyphEdit edit;
    edit.decide = [](const content::Glyph& g) {
        return g.render == 3 ? content::GlyphAction::Drop : content::GlyphAction::Keep;
    };
    changed |= content::editPageGlyphs(ctx, doc, page, edit).selected > 0;
    return changed;
}

}  // namespace ovpdf
