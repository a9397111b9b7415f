// "text.edit": changes one paragraph of a page's own text where it stands. The paragraph is found
// again from its record (bounds and text); its glyphs are taken out of the content wherever they
// are drawn (forms included, content/glyph_runs.h), and the new text is set in the frame the
// paragraph was read in (along its lines, on a turned page too), at its top-left corner (top-right
// for right-to-left text), at its line pitch: in the paragraph's own font with its first-line
// indent and alignment when that font draws every character (text/own_font.h), else in a matched
// face with the changed keys of "style"; the reply names the face and says whether it stands in
// for the paragraph's own. Hyphens that only broke a word at a line end go when the lines join.
// Empty text deletes the paragraph; "offset" moves its glyphs as they are (recognised text that
// sits beside the words of a scan). Recognised text stays invisible.
#include <wire/commands.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <optional>

#include "check/rewrite_check.h"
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
#include "text/line_joins.h"
#include "text/own_font.h"
#include "text/paragraphs.h"
#include "text/placement.h"
#include "text/text_args.h"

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

// The paragraph's frame (Paragraph::frame) and back.
fz_point inFrame(const Paragraph& p, fz_point wire) {
    return fz_transform_point(wire, p.frame);
}
fz_rect inFrame(const Paragraph& p, fz_rect wire) {
    return pdfcore::normalized(fz_transform_rect(wire, p.frame));
}
// Form space of the new text: the frame with y up, so that text drawn there reads along the
// paragraph's lines.
fz_matrix formToWire(const Paragraph& p) {
    return fz_concat(fz_make_matrix(1, 0, 0, -1, 0, 0), fz_invert_matrix(p.frame));
}

// Where the paragraph's lines lie in its frame, for new text to take their place.
OwnSetting measureOf(const Paragraph& para, const TextStyle& style, fz_rect page, const std::vector<Paragraph>& paras) {
    OwnSetting s;
    s.size = style.size;
    s.color = style.color;
    s.align = style.align;
    std::vector<fz_rect> boxes;
    std::vector<float> baselines;
    for (const Paragraph::LineShape& l : para.lines) {
        boxes.push_back(inFrame(para, l.box));
        baselines.push_back(inFrame(para, l.origin).y);
    }
    fz_rect box = inFrame(para, para.bbox);
    if (boxes.empty()) boxes.push_back(box), baselines.push_back(box.y1);
    const size_t n = boxes.size();
    s.left = boxes[n > 1 ? 1 : 0].x0;
    s.right = boxes[0].x1;
    for (size_t i = 1; i < n; ++i) s.left = std::min(s.left, boxes[i].x0), s.right = std::max(s.right, boxes[i].x1);
    // A first line set in (or out) from the others: an indent, which only left and justified
    // text keep.
    if (n > 1 && (style.align == Align::Left || style.align == Align::Justify)) s.indent = boxes[0].x0 - s.left;
    if (n == 1) {
        // One line (a heading, a caption) stays one line as far as the page's margins (mirrored)
        // and the paragraphs beside it (another column, a table's next cell) allow.
        float lo = page.x0 + std::max(page.x1 - boxes[0].x1, 0.0f),
              hi = page.x1 - std::max(boxes[0].x0 - page.x0, 0.0f);
        for (const Paragraph& q : paras) {
            fz_rect r = inFrame(para, q.bbox);
            if (&q == &para || q.angle != para.angle || r.y1 <= boxes[0].y0 || r.y0 >= boxes[0].y1) continue;
            if (r.x0 >= boxes[0].x1) hi = std::min(hi, r.x0 - style.size);
            if (r.x1 <= boxes[0].x0) lo = std::max(lo, r.x1 + style.size);
        }
        if (style.align == Align::Right) {
            s.left = std::min(s.left, lo);
        } else if (style.align == Align::Center) {
            float half = std::max(std::min(s.left - lo, hi - s.right), 0.0f);
            s.left -= half, s.right += half;
        } else {
            s.right = std::max(s.right, hi);
        }
    }
    // At another size the lines keep their places relative to the paragraph's top, scaled.
    const float scale = para.size > 0 ? style.size / para.size : 1;
    // The usual pitch: the middle one of the steps (a gap before a line set apart is no pitch).
    std::vector<float> steps;
    for (size_t i = 1; i < n; ++i) steps.push_back((baselines[i] - baselines[i - 1]) * scale);
    std::sort(steps.begin(), steps.end());
    s.pitch = steps.empty() ? style.size * 1.2f : steps[steps.size() / 2];
    s.firstBaseline = box.y0 + (baselines[0] - box.y0) * scale;
    for (float b : baselines) s.baselines.push_back(s.firstBaseline + (b - baselines[0]) * scale);
    return s;
}

// Sets text with the shaping text writer in style (a face matched to the paragraph's family) over
// the place the paragraph held, at its top-left corner (top-right for right-to-left text) in its
// frame, at its line pitch. Returns the face used; placed gets the new text's box on the page.
std::string setTextShaped(PageEdit& e, const Paragraph& para, const std::string& text, const TextStyle& style,
                          const OwnSetting& measure, fz_rect& placed) {
    fz_context* ctx = e.ctx;
    fz_rect shown = inFrame(para, para.bbox);
    float width = std::max(shown.x1 - shown.x0, 1.0f);
    FontResolver fonts(ctx, style.font, style.bold, style.italic);
    LayoutStyle ls{style.size, style.align};
    if (measure.pitch > 0 && style.size > 0) ls.lineHeight = measure.pitch / style.size;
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
    float left = para.rtl ? shown.x1 - width : shown.x0;
    // The first baseline lies where the paragraph's did (scaled with the size).
    float top = measure.firstBaseline - laid.ascent;
    TextEmitter emitter;
    emitter.draw(laid, left, -top, style.color, fonts.needsBold(), fonts.needsItalic());
    fz_rect bbox = fz_make_rect(left + std::min(0.0f, ext.x0) - style.size, -top + ext.y0 - style.size,
                                left + std::max(width, ext.x1) + style.size, -top + style.size);
    placeTextForm(ctx, e.doc, e.pageObj, emitter, bbox, formToWire(para));
    placed = fz_transform_rect(bbox, formToWire(para));
    return fonts.primary()->postScriptName();
}

// The words of the paragraph's glyphs (in content order, parted at spaces and gaps) drawn wholly
// in one font other than the main one (fonts[0]), with that font's place in fonts.
std::map<std::u32string, size_t> wordsInOtherFonts(const Paragraph& para, const std::vector<content::Glyph>& glyphs,
                                                   const std::map<std::pair<std::string, std::string>, size_t>& fonts) {
    std::map<std::u32string, size_t> out;
    std::u32string word;
    std::optional<size_t> font;  // the word's font while it has one; nullopt once mixed or unknown
    const content::Glyph* last = nullptr;
    auto end = [&] {
        if (!word.empty() && font && *font > 0) out[word] = *font;
        word.clear();
        last = nullptr;
    };
    for (const content::Glyph& g : glyphs) {
        bool space = g.unicode.empty() || g.unicode.front() == ' ';
        fz_point at = inFrame(para, g.origin);
        if (last) {
            fz_rect before = inFrame(para, last->bbox);
            if (at.x - before.x1 > 0.2f * g.size || std::fabs(at.y - inFrame(para, last->origin).y) > 0.5f * g.size)
                end();
        }
        if (space) {
            end();
            continue;
        }
        auto it = fonts.find({g.font, g.fontName});
        std::optional<size_t> f = it == fonts.end() ? std::nullopt : std::optional<size_t>(it->second);
        font = word.empty() ? f : (font == f ? font : std::nullopt);
        for (int c : g.unicode) word += char32_t(c);
        last = &g;
    }
    end();
    return out;
}

// Sets text in the paragraph's own fonts when they draw every character of it: its main font (the
// one most of its glyphs were drawn with) first, the fonts of its other glyphs (symbols, another
// alphabet) for what the main one lacks. False when they do not (nothing is written then); placed
// gets the new text's box on the page.
bool setTextInOwnFont(PageEdit& e, const Paragraph& para, const std::vector<content::Glyph>& glyphs,
                      const std::string& text, OwnSetting measure, std::string& faceName, fz_rect& placed) {
    fz_context* ctx = e.ctx;
    // The fonts by resource and name, the main font's first, then by how many glyphs they drew.
    std::map<std::pair<std::string, std::string>, int> used;
    std::map<float, int> scales;
    for (const content::Glyph& g : glyphs) {
        used[{g.font, g.fontName}] += g.fontName == para.font ? 1 << 20 : 1;
        if (g.fontName != para.font) continue;
        float across = std::hypot(g.trm.c, g.trm.d);
        if (across > 0) scales[std::round(std::hypot(g.trm.a, g.trm.b) / across * 100) / 100]++;
    }
    std::vector<std::pair<int, std::pair<std::string, std::string>>> order;
    for (const auto& [key, n] : used) order.push_back({n, key});
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    if (order.empty() || order.front().second.second != para.font) return false;
    if (!scales.empty())
        measure.hscale = std::max_element(scales.begin(), scales.end(), [](const auto& a, const auto& b) {
                             return a.second < b.second;
                         })->first;
    std::vector<std::unique_ptr<OwnFont>> loaded;
    std::vector<OwnFontUse> fonts;
    std::map<std::pair<std::string, std::string>, size_t> index;  // font -> place in fonts
    for (const auto& [n, key] : order) {
        std::unique_ptr<OwnFont> font;
        try {
            font = OwnFont::find(ctx, e.doc, e.pageObj, key.first, key.second);
        } catch (const pdfcore::Error&) {
            // A font MuPDF cannot load serves nothing: the next one, or a matched face.
        }
        if (!font && fonts.empty()) return false;
        if (!font) continue;
        index[key] = fonts.size();
        fonts.push_back({font.get(), "F" + std::to_string(fonts.size() + 1)});
        loaded.push_back(std::move(font));
    }
    measure.wordFonts = wordsInOtherFonts(para, glyphs, index);
    std::optional<OwnText> laid = layOutInOwnFonts(fonts, text, measure);
    if (!laid) return false;
    pdfcore::PdfObj dict(ctx, call(ctx, [&] { return pdf_new_dict(ctx, e.doc, int(fonts.size())); }));
    for (const OwnFontUse& f : fonts)
        call(ctx, [&] { pdf_dict_puts(ctx, dict.get(), f.res.c_str(), f.font->object()); });
    fz_rect bbox = fz_expand_rect(laid->extent, measure.size);
    placeTextForm(ctx, e.doc, e.pageObj, laid->ops, dict.get(), bbox, formToWire(para));
    placed = fz_transform_rect(bbox, formToWire(para));
    faceName = fonts.front().font->name();
    return true;
}

// Recognised text set again as invisible text on the paragraph's lines: line k of the new text
// over line k of the old one, further lines below at the same spacing. placed grows by the boxes
// the lines may take.
void setRecognisedText(PageEdit& e, const Paragraph& para, const std::string& text, fz_rect& placed) {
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
    fz_matrix toWire = fz_invert_matrix(para.frame);
    std::vector<OcrLine> lines;
    for (size_t k = 0; k < parts.size(); ++k) {
        std::string t = parts[k];
        for (char& c : t)
            if (c == '\t' || c == '\r') c = ' ';
        if (normalised(t).empty()) continue;
        size_t slot = std::min(k, para.lines.size() - 1);
        const Paragraph::LineShape& shape = para.lines[slot];
        fz_rect shownBox = inFrame(para, shape.box);
        fz_point start = inFrame(para, shape.origin);
        float height = shownBox.y1 - shownBox.y0;
        float step = height;
        if (para.lines.size() > 1) {
            fz_point first = inFrame(para, para.lines.front().origin), last = inFrame(para, para.lines.back().origin);
            step = (last.y - first.y) / float(para.lines.size() - 1);
        }
        start.y += step * float(k - slot);
        OcrLine l;
        l.text = t;
        l.height = std::max(height, 1.0f);
        l.width = std::max(shownBox.x1 - shownBox.x0, 1.0f);
        l.origin = fz_transform_point(start, toWire);
        // The baseline runs along the paragraph's lines.
        l.angle = para.angle;
        lines.push_back(l);
        // Turned at any angle, the line stays within its length and height of its origin.
        float reach = l.width + l.height;
        placed = fz_union_rect(
            placed, fz_make_rect(l.origin.x - reach, l.origin.y - reach, l.origin.x + reach, l.origin.y + reach));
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

    check::PageSnapshot before(req, e.doc, e.page);
    // What the change may touch: the paragraph with every glyph it takes, where they go, and the
    // new text's box.
    fz_rect taken = para->bbox, placed = fz_empty_rect;
    content::GlyphEdit edit;
    bool moving = hasOffset;
    if (moving) edit.matrix = fz_translate(offset.x, offset.y);
    // The glyphs taken out are kept: the new text is set in the font they were drawn with.
    edit.decide = [para, moving, &taken](const content::Glyph& g) {
        if (!inParagraph(g, *para)) return content::GlyphAction::Keep;
        taken = fz_union_rect(taken, check::glyphReach(g));
        return moving ? content::GlyphAction::Transform : content::GlyphAction::Collect;
    };
    content::GlyphEditResult r =
        followingPage(e.req, e.page, [&] { return content::editPageGlyphs(ctx, e.doc, e.pageObj, edit); });
    if (r.selected == 0) fail(code::notFound, "This text has changed since it was selected. Select it again.");

    json reply = json::object();
    if (!moving && !normalised(text).empty()) {
        if (para->scanned) {
            setRecognisedText(e, *para, text, placed);
        } else {
            text = mendLineEndHyphens(text, *para);
            TextStyle base;
            base.font = para->font.empty() ? "Helvetica" : editingFamily(para->font);
            base.size = para->size > 0 ? para->size : 12;
            base.color = para->color;
            base.bold = para->bold;
            base.italic = para->italic;
            base.align = alignOf(para->align);
            TextStyle style = hasStyle ? styleArg(req.args, "style", false, base) : base;
            pdfcore::PageSpace space = pdfcore::PageSpace::ofPageObj(ctx, e.pageObj);
            OwnSetting measure = measureOf(*para, style, inFrame(*para, space.cropBox()), paras);
            // The paragraph's own font serves as long as the style keeps it and it draws every
            // character; right-to-left text needs the shaping writer.
            bool sameFace = style.font == base.font && style.bold == base.bold && style.italic == base.italic;
            std::string face;
            bool own = sameFace && !para->rtl && setTextInOwnFont(e, *para, r.collected, text, measure, face, placed);
            if (!own) face = setTextShaped(e, *para, withoutSoftHyphens(text), style, measure, placed);
            // "fallback": the paragraph's font lacked glyphs for the new text (not set when the
            // style asked for another face).
            reply = {{"font", face}, {"fallback", sameFace && !own}};
        }
    }
    std::vector<fz_rect> changeable{taken, fz_transform_rect(taken, edit.matrix)};
    if (!fz_is_empty_rect(placed)) changeable.push_back(placed);
    before.verifyOutside(changeable);
    e.write();
    return reply;
}

OVPDF_COMMAND(wire::cmd::textEdit, editText);

}  // namespace
}  // namespace ovpdf::text
