// "text.edit": changes one paragraph of a page's own text where it stands. The paragraph is found
// again from its record (bounds and text); its glyphs are taken out of the content wherever they
// are drawn (forms included, content/glyph_runs.h), and the new text is set in the paragraph's
// style, with the changed keys of "style", in a box at the paragraph's top-left corner (top-right
// for right-to-left text). Empty text deletes the paragraph; "offset" moves its glyphs as they are
// (recognised text that sits beside the words of a scan). Recognised text stays invisible.
#include <algorithm>
#include <cctype>
#include <cmath>

#include "content/appender.h"
#include "content/glyph_runs.h"
#include "export/page_guard.h"
#include "ocr/ocr_layer.h"
#include "pdfcore/error.h"
#include "pdfcore/handles.h"
#include "pdfcore/pagespace.h"
#include "pdfio/edit.h"
#include "protocol/args.h"
#include "protocol/failure.h"
#include "protocol/registry.h"
#include "protocol/request.h"
#include "text/glyphless_font.h"
#include "text/paragraphs.h"
#include "text/placement.h"
#include "text/text_args.h"
#include <wire/commands.h>

using pdfcore::call;

namespace ovpdf::text {
namespace {

// A glyph belongs to the paragraph when it starts where one of the paragraph's characters starts.
// Both readers compute origins with MuPDF's text state; they agree to far better than this.
constexpr float kOriginTolerance = 0.05f;
// A record's bounds match the paragraph's within this, as sent back by the editor.
constexpr float kBoxTolerance = 0.5f;

// Text compared with runs of white space taken as one space and none at the ends.
std::string normalised(const std::string& s) {
    std::string out;
    bool space = false;
    for (unsigned char c : s) {
        if (std::isspace(c)) {
            space = !out.empty();
            continue;
        }
        if (space) out += ' ';
        space = false;
        out += char(c);
    }
    return out;
}

float overlapRatio(fz_rect a, fz_rect b) {
    fz_rect i = fz_intersect_rect(a, b);
    if (fz_is_empty_rect(i)) return 0;
    auto area = [](fz_rect r) { return double(r.x1 - r.x0) * double(r.y1 - r.y0); };
    double inter = area(i), uni = area(a) + area(b) - inter;
    return uni > 0 ? float(inter / uni) : 0;
}

bool boxesMatch(fz_rect a, fz_rect b) {
    return std::fabs(a.x0 - b.x0) <= kBoxTolerance && std::fabs(a.y0 - b.y0) <= kBoxTolerance &&
           std::fabs(a.x1 - b.x1) <= kBoxTolerance && std::fabs(a.y1 - b.y1) <= kBoxTolerance;
}

// The paragraph the record names: its bounds within half a point and the same text; else the one
// with the same text that covers nearly the same area.
const Paragraph* findParagraph(const std::vector<Paragraph>& paras, const std::string& text, fz_rect box) {
    std::string want = normalised(text);
    const Paragraph* best = nullptr;
    float bestOverlap = 0.9f;
    for (const Paragraph& p : paras) {
        if (normalised(p.text) != want) continue;
        if (boxesMatch(p.bbox, box)) return &p;
        float r = overlapRatio(p.bbox, box);
        if (r > bestOverlap) best = &p, bestOverlap = r;
    }
    return best;
}

struct ParaRef {
    std::string text;
    fz_rect bbox{};
};

ParaRef paraArg(const Args& args) {
    const json& para = args.object("para");
    ParaRef ref;
    auto text = para.find("text");
    if (text == para.end() || !text->is_string()) fail(code::badRequest, "“para” must hold the paragraph's “text”.");
    ref.text = text->get<std::string>();
    auto bbox = para.contains("bbox") ? Args::toBox(para["bbox"]) : std::nullopt;
    if (!bbox) fail(code::badRequest, "“para” must hold the paragraph's “bbox” of four numbers.");
    ref.bbox = pdfcore::normalized(*bbox);
    return ref;
}

// The family new text is set in for a paragraph's font. TeX's fonts have names no installed
// family answers to; they get the installed family of the same kind rather than the default sans.
std::string editingFamily(const std::string& pdfFont) {
    std::string name = pdfFont;
    if (name.size() > 7 && name[6] == '+') name = name.substr(7);
    auto startsWith = [&](const char* p) { return name.rfind(p, 0) == 0; };
    // Computer Modern and its descendants: CMR10, CMBX12, CMSS10, CMTT10, SFRM1000, LMRoman10-Regular.
    bool cm = name.size() > 3 && startsWith("CM") && std::isupper((unsigned char)name[2]) &&
              name.find_first_of("0123456789") != std::string::npos;
    if (cm || startsWith("SF") || startsWith("LM")) {
        if (name.find("TT") != std::string::npos || name.find("Mono") != std::string::npos) return "monospace";
        if (name.find("SS") != std::string::npos || name.find("Sans") != std::string::npos) return "sans";
        if (cm || startsWith("SFRM") || startsWith("LMRoman")) return "serif";
    }
    // The URW fonts under the names TeX distributions gave them.
    const struct {
        const char* prefix;
        const char* family;
    } urw[] = {{"NimbusRomNo9L", "Nimbus Roman"}, {"NimbusSanL", "Nimbus Sans"}, {"NimbusMonL", "Nimbus Mono PS"}};
    for (const auto& u : urw)
        if (startsWith(u.prefix)) return u.family;
    return pdfFont;
}

Align alignOf(const std::string& name) {
    return name == "center"    ? Align::Center
           : name == "right"   ? Align::Right
           : name == "justify" ? Align::Justify
                               : Align::Left;
}

// Whether glyph g is one of the paragraph's: the same visibility, and it starts where one of the
// paragraph's characters starts.
bool inParagraph(const content::Glyph& g, const Paragraph& p) {
    if ((g.render == 3) != p.scanned) return false;
    // Origins lie on the baselines, inside the paragraph's box.
    fz_rect near = fz_expand_rect(p.bbox, 1);
    if (g.origin.x < near.x0 || g.origin.x > near.x1 || g.origin.y < near.y0 || g.origin.y > near.y1) return false;
    for (const fz_point& o : p.origins)
        if (std::fabs(o.x - g.origin.x) <= kOriginTolerance && std::fabs(o.y - g.origin.y) <= kOriginTolerance)
            return true;
    return false;
}

// Sets text in style over the place the paragraph's first line held (its box as shown, anchored
// at the top-left corner, or the top-right one for right-to-left text).
void setText(PageEdit& e, const Paragraph& para, const std::string& text, const TextStyle& style) {
    fz_context* ctx = e.ctx;
    pdfcore::PageSpace space = pdfcore::PageSpace::ofPageObj(ctx, e.pageObj);
    int rotation = space.rotation();
    fz_rect shown = pdfcore::normalized(space.fromWire(para.bbox));
    float width = std::max(shown.x1 - shown.x0, 1.0f);
    FontResolver fonts(ctx, style.font, style.bold, style.italic);
    LayoutStyle ls{style.size, style.align};
    // A word wider than the paragraph (a longer word, a larger size) widens the box rather than
    // being broken between its letters.
    float widest = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find_first_of(" \t\n", at);
        if (end == std::string::npos) end = text.size();
        if (end > at) {
            fz_rect word = layoutText(ctx, fonts, text.substr(at, end - at), 1e6f, ls).extent();
            widest = std::max(widest, word.x1 - word.x0);
        }
        at = end + 1;
    }
    width = std::max(width, widest);
    LaidText laid = layoutText(ctx, fonts, text, width, ls);
    fz_rect ext = laid.extent();
    if (para.rtl)
        shown.x0 = shown.x1 - width;
    else
        shown.x1 = shown.x0 + width;
    // The paragraph's top stays: the first baseline lies as far below it as before, scaled with
    // the size (at the same size it stays where it was).
    if (!para.lines.empty()) {
        float top = shown.y0, baseline = space.fromWire(para.lines.front().origin).y;
        float scale = para.size > 0 ? style.size / para.size : 1;
        float height = shown.y1 - shown.y0;
        shown.y0 = top + (baseline - top) * scale - laid.ascent;
        shown.y1 = shown.y0 + height;
    }
    fz_rect box = pdfcore::normalized(space.toWire(shown));
    TextEmitter emitter;
    emitter.draw(laid, 0, 0, style.color, fonts.needsBold(), fonts.needsItalic());
    fz_rect bbox = fz_make_rect(std::min(0.0f, ext.x0) - style.size, ext.y0 - style.size,
                                std::max(width, ext.x1) + style.size, style.size);
    placeTextForm(ctx, e.doc, e.pageObj, emitter, bbox, uprightPlacement(box, rotation));
}

// Recognised text set again as invisible text on the paragraph's lines: line k of the new text
// over line k of the old one, further lines below at the same spacing.
void setRecognisedText(PageEdit& e, const Paragraph& para, const std::string& text) {
    fz_context* ctx = e.ctx;
    std::vector<std::string> parts;
    size_t from = 0;
    while (true) {
        size_t nl = text.find('\n', from);
        parts.push_back(text.substr(from, nl == std::string::npos ? std::string::npos : nl - from));
        if (nl == std::string::npos) break;
        from = nl + 1;
    }
    if (para.lines.empty()) return;
    pdfcore::PageSpace space = pdfcore::PageSpace::ofPageObj(ctx, e.pageObj);
    std::vector<OcrLine> lines;
    for (size_t k = 0; k < parts.size(); ++k) {
        std::string t = parts[k];
        for (char& c : t)
            if (c == '\t' || c == '\r') c = ' ';
        if (normalised(t).empty()) continue;
        size_t slot = std::min(k, para.lines.size() - 1);
        const Paragraph::LineShape& shape = para.lines[slot];
        fz_rect shownBox = pdfcore::normalized(space.fromWire(shape.box));
        fz_point start = space.fromWire(shape.origin);
        float height = shownBox.y1 - shownBox.y0;
        float step = height;
        if (para.lines.size() > 1) {
            fz_point first = space.fromWire(para.lines.front().origin), last = space.fromWire(para.lines.back().origin);
            step = (last.y - first.y) / float(para.lines.size() - 1);
        }
        start.y += step * float(k - slot);
        OcrLine l;
        l.text = t;
        l.height = std::max(height, 1.0f);
        l.width = std::max(shownBox.x1 - shownBox.x0, 1.0f);
        l.origin = space.toWire(start);
        // The baseline runs rightwards as shown, which on a rotated page is turned in page space.
        fz_point a = space.toWire(fz_make_point(0, 0)), b = space.toWire(fz_make_point(1, 0));
        l.angle = std::atan2(double(b.y - a.y), double(b.x - a.x)) * 180 / M_PI;
        lines.push_back(l);
    }
    if (lines.empty()) return;
    pdfcore::PdfObj font = addGlyphlessFont(ctx, e.doc);
    std::string name = content::addResource(ctx, e.doc, e.pageObj, PDF_NAME(Font), font.get());
    content::appendContent(ctx, e.doc, e.pageObj, ocrLayerOps(ctx, lines, name));
}

json editText(Request& req) {
    ParaRef ref = paraArg(req.args);
    std::string text = textArg(req.args, "text", true);
    bool hasStyle = req.args.has("style"), hasOffset = req.args.has("offset");
    if (hasStyle && hasOffset) fail(code::badRequest, "“style” and “offset” cannot be changed together.");
    fz_point offset = hasOffset ? req.args.point("offset") : fz_point{};
    if (hasStyle) styleArg(req.args, "style", false);  // checked before the file is opened

    PageEdit e(req);
    fz_context* ctx = e.ctx;
    std::vector<Paragraph> paras;
    {
        pdfcore::PdfPage loaded(ctx, call(ctx, [&] { return pdf_load_page(ctx, e.doc, e.page); }));
        runWithinLimits(req, ctx, e.page, [&](fz_cookie* cookie, const DeviceGuard& guard) {
            paras = pageParagraphs(ctx, loaded.get(), cookie, guard);
        });
    }
    const Paragraph* para = findParagraph(paras, ref.text, ref.bbox);
    if (!para) fail(code::notFound, "This text has changed since it was selected. Select it again.");

    content::GlyphEdit edit;
    bool moving = hasOffset;
    if (moving) edit.matrix = fz_translate(offset.x, offset.y);
    edit.decide = [para, moving](const content::Glyph& g) {
        if (!inParagraph(g, *para)) return content::GlyphAction::Keep;
        return moving ? content::GlyphAction::Transform : content::GlyphAction::Drop;
    };
    content::GlyphEditResult r =
        followingPage(e.page, [&] { return content::editPageGlyphs(ctx, e.doc, e.pageObj, edit); });
    if (r.selected == 0) fail(code::notFound, "This text has changed since it was selected. Select it again.");

    if (!moving && !normalised(text).empty()) {
        if (para->scanned) {
            setRecognisedText(e, *para, text);
        } else {
            TextStyle base;
            base.font = para->font.empty() ? "Helvetica" : editingFamily(para->font);
            base.size = para->size > 0 ? para->size : 12;
            base.color = para->color;
            base.bold = para->bold;
            base.italic = para->italic;
            base.align = alignOf(para->align);
            TextStyle style = hasStyle ? styleArg(req.args, "style", false, base) : base;
            setText(e, *para, text, style);
        }
    }
    e.write();
    return json::object();
}

OVPDF_COMMAND(wire::cmd::textEdit, editText);

}  // namespace
}  // namespace ovpdf::text
