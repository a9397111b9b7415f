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

namespace {

// One run of text shown from origin along the baseline at angle a over width points: the
// horizontal scaling stretches the glyphs' advances over the width. Characters are drawn in
// logical order, each moved to its place in visual order (right-to-left runs go leftwards), so
// readers that follow the drawing order and readers that sort by position both read the run.
std::string runOps(fz_context* ctx, const std::string& text, fz_point origin, double width, double size, double c,
                   double s) {
    std::u32string logical = text::toUtf32(text);
    auto units = [](char32_t ch) { return ch >= 0x10000 ? 2 : 1; };  // UTF-16 code units, 500 each
    std::vector<size_t> shown = text::reorderIndices(ctx, logical, std::nullopt);
    std::vector<int> slot(logical.size(), 0);
    int total = 0;
    for (size_t i : shown) {
        slot[i] = total;
        total += units(logical[i]);
    }
    if (total == 0) return {};
    std::string tj = "[";
    int pen = 0;
    for (size_t i = 0; i < logical.size(); ++i) {
        if (slot[i] != pen) tj += std::to_string((pen - slot[i]) * 500) + " ";
        std::string one;
        pdfcore::appendUtf8(one, uint32_t(logical[i]));
        tj += text::glyphlessCodes(one);
        pen = slot[i] + units(logical[i]);
    }
    tj += "]";
    const double scale = 100 * width / (double(total) * 0.5 * size);
    return text::textNumber(scale) + " Tz\n" + text::textNumber(c) + " " + text::textNumber(s) + " " +
           text::textNumber(-s) + " " + text::textNumber(c) + " " + text::textNumber(origin.x) + " " +
           text::textNumber(origin.y) + " Tm\n" + tj + " TJ\n";
}

}  // namespace

// One invisible text object per line: the font size is the line's height (the glyphless font's
// ascent and descent split it as recognised lines are split around their baseline). A line with
// words shows each word over its own extent on the baseline and a space over the gap to the next
// one, so a search hit or a selection covers the word in the picture; a line without them is one
// run over its whole width.
std::string ocrLayerOps(fz_context* ctx, const std::vector<OcrLine>& lines, const std::string& font) {
    std::string ops = "/OrvikOCR BMC\nq\n";
    for (const OcrLine& l : lines) {
        const double size = l.height;
        const double a = l.angle * M_PI / 180, c = std::cos(a), s = std::sin(a);
        std::string runs;
        if (l.words.empty()) {
            runs = runOps(ctx, l.text, l.origin, l.width, size, c, s);
        } else {
            // Where each word starts and ends along the baseline, from the line's origin.
            auto along = [&](fz_point p) { return (p.x - l.origin.x) * c + (p.y - l.origin.y) * s; };
            auto point = [&](double d) { return fz_make_point(float(l.origin.x + d * c), float(l.origin.y + d * s)); };
            for (size_t i = 0; i < l.words.size(); ++i) {
                const OcrWord& w = l.words[i];
                runs += runOps(ctx, w.text, w.origin, w.width, size, c, s);
                if (i + 1 == l.words.size()) break;
                const OcrWord& next = l.words[i + 1];
                const double start = along(w.origin), end = start + w.width;
                const double nextStart = along(next.origin), nextEnd = nextStart + next.width;
                // The gap on the side the next word lies (to the left in right-to-left text).
                double from = end, to = nextStart;
                if (nextStart < start) from = nextEnd, to = start;
                runs += runOps(ctx, " ", point(from), std::max(to - from, 0.05 * size), size, c, s);
            }
        }
        if (runs.empty()) continue;
        ops += "BT\n3 Tr\n/" + font + " " + text::textNumber(size) + " Tf\n" + runs + "ET\n";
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
