#include "text/paragraphs.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <unordered_set>

#include "pdfcore/error.h"
#include "pdfcore/handles.h"
#include "pdfcore/pagespace.h"
#include "pdfcore/strings.h"
#include "text/arabic_forms.h"
#include "text/layout.h"

using pdfcore::call;

namespace ovpdf::text {
namespace {

// Glyph origins are matched on a grid of 1/64 pt, the precision both the interpreter and the
// structured-text device carry them with.
int64_t originKey(fz_point p) {
    int64_t x = int64_t(std::llround(p.x * 64)), y = int64_t(std::llround(p.y * 64));
    return (x << 32) ^ (y & 0xFFFFFFFF);
}

// Forwards text to the structured-text device and remembers where invisible glyphs (text that
// reaches ignore_text: render mode 3) start.
struct VisibilityDevice {
    fz_device super;
    fz_device* target;
    std::unordered_set<int64_t>* invisible;
    int failed;
};

void record(VisibilityDevice* d, const fz_text* text, fz_matrix ctm) noexcept {
    try {
        for (const fz_text_span* span = text->head; span; span = span->next)
            for (int i = 0; i < span->len; ++i)
                d->invisible->insert(originKey(fz_transform_point_xy(span->items[i].x, span->items[i].y, ctm)));
    } catch (...) {
        d->failed = 1;
    }
}

void fillText(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_colorspace* cs,
              const float* color, float alpha, fz_color_params cp) {
    fz_fill_text(ctx, reinterpret_cast<VisibilityDevice*>(dev)->target, text, ctm, cs, color, alpha, cp);
}
void strokeText(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state* st, fz_matrix ctm,
                fz_colorspace* cs, const float* color, float alpha, fz_color_params cp) {
    fz_stroke_text(ctx, reinterpret_cast<VisibilityDevice*>(dev)->target, text, st, ctm, cs, color, alpha, cp);
}
void clipText(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_rect scissor) {
    fz_clip_text(ctx, reinterpret_cast<VisibilityDevice*>(dev)->target, text, ctm, scissor);
}
void clipStrokeText(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state* st, fz_matrix ctm,
                    fz_rect scissor) {
    fz_clip_stroke_text(ctx, reinterpret_cast<VisibilityDevice*>(dev)->target, text, st, ctm, scissor);
}
void ignoreText(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm) {
    auto* d = reinterpret_cast<VisibilityDevice*>(dev);
    record(d, text, ctm);
    fz_ignore_text(ctx, d->target, text, ctm);
}
// Everything else passes through as well: the text device keeps a stack of clips, masks, groups
// and tiles, and a pop it never saw pushed would make it stop reading the page.
fz_device* targetOf(fz_device* dev) {
    return reinterpret_cast<VisibilityDevice*>(dev)->target;
}
void popClip(fz_context* ctx, fz_device* dev) {
    fz_pop_clip(ctx, targetOf(dev));
}
void clipPath(fz_context* ctx, fz_device* dev, const fz_path* path, int evenOdd, fz_matrix ctm, fz_rect scissor) {
    fz_clip_path(ctx, targetOf(dev), path, evenOdd, ctm, scissor);
}
void clipStrokePath(fz_context* ctx, fz_device* dev, const fz_path* path, const fz_stroke_state* st, fz_matrix ctm,
                    fz_rect scissor) {
    fz_clip_stroke_path(ctx, targetOf(dev), path, st, ctm, scissor);
}
void clipImageMask(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm, fz_rect scissor) {
    fz_clip_image_mask(ctx, targetOf(dev), image, ctm, scissor);
}
void beginMask(fz_context* ctx, fz_device* dev, fz_rect area, int luminosity, fz_colorspace* cs, const float* bc,
               fz_color_params cp) {
    fz_begin_mask(ctx, targetOf(dev), area, luminosity, cs, bc, cp);
}
void endMask(fz_context* ctx, fz_device* dev) {
    fz_end_mask(ctx, targetOf(dev));
}
void beginGroup(fz_context* ctx, fz_device* dev, fz_rect area, fz_colorspace* cs, int isolated, int knockout,
                int blendmode, float alpha) {
    fz_begin_group(ctx, targetOf(dev), area, cs, isolated, knockout, blendmode, alpha);
}
void endGroup(fz_context* ctx, fz_device* dev) {
    fz_end_group(ctx, targetOf(dev));
}
int beginTile(fz_context* ctx, fz_device* dev, fz_rect area, fz_rect view, float xstep, float ystep, fz_matrix ctm,
              int id) {
    return fz_begin_tile_id(ctx, targetOf(dev), area, view, xstep, ystep, ctm, id);
}
void endTile(fz_context* ctx, fz_device* dev) {
    fz_end_tile(ctx, targetOf(dev));
}

fz_device* newVisibilityDevice(fz_context* ctx, fz_device* target, std::unordered_set<int64_t>* invisible) {
    auto* d = fz_new_derived_device(ctx, VisibilityDevice);
    d->super.fill_text = fillText;
    d->super.stroke_text = strokeText;
    d->super.clip_text = clipText;
    d->super.clip_stroke_text = clipStrokeText;
    d->super.ignore_text = ignoreText;
    d->super.pop_clip = popClip;
    d->super.clip_path = clipPath;
    d->super.clip_stroke_path = clipStrokePath;
    d->super.clip_image_mask = clipImageMask;
    d->super.begin_mask = beginMask;
    d->super.end_mask = endMask;
    d->super.begin_group = beginGroup;
    d->super.end_group = endGroup;
    d->super.begin_tile = beginTile;
    d->super.end_tile = endTile;
    d->target = target;
    d->invisible = invisible;
    d->failed = 0;
    return &d->super;
}

bool isRtlLetter(int c) {
    return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF);
}
bool isLetter(int c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c != 0xD7 && c != 0xF7);
}

bool nameSays(const std::string& name, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (name.find(w) != std::string::npos) return true;
    return false;
}

struct Line {
    fz_rect box = fz_empty_rect;
    std::vector<const fz_stext_char*> chars;
};

void appendChar(std::string& out, int c) {
    if (const char* letters = arabicBaseLetters(uint32_t(c))) {
        out += letters;
        return;
    }
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) c = ' ';
    pdfcore::appendUtf8(out, uint32_t(c));
}

template <class K>
K mostCommon(const std::map<K, int>& counts, K fallback) {
    int best = -1;
    for (const auto& [k, n] : counts)
        if (n > best) best = n, fallback = k;
    return fallback;
}

std::string alignOf(const std::vector<Line>& lines, bool rtl) {
    if (lines.size() < 2) return rtl ? "right" : "left";
    auto within = [](float a, float b) { return std::abs(a - b) <= 1.0f; };
    bool lefts = true, rights = true, centres = true, rightsButLast = true;
    const Line& first = lines.front();
    for (size_t i = 1; i < lines.size(); ++i) {
        const Line& l = lines[i];
        if (!within(l.box.x0, first.box.x0)) lefts = false;
        if (!within(l.box.x1, first.box.x1)) {
            rights = false;
            if (i + 1 < lines.size()) rightsButLast = false;
        }
        if (!within((l.box.x0 + l.box.x1) / 2, (first.box.x0 + first.box.x1) / 2)) centres = false;
    }
    if (lefts && rights) return "justify";
    if (lines.size() > 2 && lefts && rightsButLast) return "justify";
    if (lines.size() > 2 && rtl && rights) {
        bool leftsButLast = true;
        for (size_t i = 1; i + 1 < lines.size(); ++i)
            if (!within(lines[i].box.x0, first.box.x0)) leftsButLast = false;
        if (leftsButLast) return "justify";
    }
    if (lefts) return "left";
    if (rights) return "right";
    if (centres) return "center";
    return rtl ? "right" : "left";
}

std::string logicalText(fz_context* ctx, const Line& l, bool rtl) {
    std::string s;
    for (const fz_stext_char* ch : logicalChars(ctx, l.chars, rtl)) appendChar(s, ch->c);
    return s;
}

Paragraph makeParagraph(fz_context* ctx, const std::vector<Line>& lines, bool invisible,
                        const pdfcore::PageSpace& space) {
    Paragraph p;
    fz_rect box = fz_empty_rect;
    std::map<fz_font*, int> fonts;
    std::map<float, int> sizes;
    std::map<int, int> colors;
    int letters = 0, rtlLetters = 0;
    for (const Line& l : lines) {
        box = fz_union_rect(box, l.box);
        for (const fz_stext_char* ch : l.chars) {
            fonts[ch->font]++;
            sizes[std::round(ch->size * 10) / 10]++;
            colors[ch->color]++;
            if (isRtlLetter(ch->c))
                ++rtlLetters, ++letters;
            else if (isLetter(ch->c))
                ++letters;
        }
    }
    p.rtl = letters > 0 && rtlLetters * 2 > letters;
    float width = box.x1 - box.x0;
    p.size = mostCommon(sizes, 0.0f);
    float limit = std::min(0.15f * width, 2 * std::max(p.size, 1.0f));
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line& l = lines[i];
        std::string s = logicalText(ctx, l, p.rtl);
        while (!s.empty() && s.back() == ' ') s.pop_back();
        size_t lead = s.find_first_not_of(' ');
        s = lead == std::string::npos ? "" : s.substr(lead);
        if (i > 0) {
            const Line& prev = lines[i - 1];
            float gap = p.rtl ? prev.box.x0 - box.x0 : box.x1 - prev.box.x1;
            p.text += gap > limit ? "\n" : " ";
        }
        p.text += s;
    }
    fz_font* font = mostCommon(fonts, static_cast<fz_font*>(nullptr));
    if (font) {
        p.font = call(ctx, [&] { return fz_font_name(ctx, font); });
        p.bold = call(ctx, [&] { return fz_font_is_bold(ctx, font); }) ||
                 nameSays(p.font, {"Bold", "Black", "Heavy", "Semibold", "SemiBold", "Demi"});
        p.italic = call(ctx, [&] { return fz_font_is_italic(ctx, font); }) || nameSays(p.font, {"Italic", "Oblique"});
    }
    int rgb = mostCommon(colors, 0);
    p.color = {float((rgb >> 16) & 0xFF) / 255, float((rgb >> 8) & 0xFF) / 255, float(rgb & 0xFF) / 255};
    p.align = alignOf(lines, p.rtl);
    p.bbox = pdfcore::normalized(space.toWire(box));
    for (const Line& l : lines) {
        Paragraph::LineShape shape;
        shape.box = pdfcore::normalized(space.toWire(l.box));
        shape.chars = int(l.chars.size());
        // The line's start as shown: its leftmost origin (the first character for left-to-right
        // writing, the last one drawn for right-to-left writing drawn in visual order).
        const fz_stext_char* start = l.chars.front();
        for (const fz_stext_char* ch : l.chars) {
            p.origins.push_back(space.toWire(ch->origin));
            if (ch->origin.x < start->origin.x) start = ch;
        }
        shape.origin = space.toWire(start->origin);
        p.lines.push_back(shape);
    }
    p.scanned = invisible;
    return p;
}

fz_rect charBox(const fz_stext_char* ch) {
    return fz_rect_from_quad(ch->quad);
}

}  // namespace

std::vector<const fz_stext_char*> logicalChars(fz_context* ctx, const std::vector<const fz_stext_char*>& chars,
                                               std::optional<bool> rtl) {
    std::u32string codes;
    int rightwards = 0, leftwards = 0;
    const fz_stext_char* lastRtl = nullptr;
    for (const fz_stext_char* ch : chars) {
        codes.push_back(char32_t(ch->c));
        if (!isRtlLetter(ch->c)) continue;
        if (lastRtl && ch->origin.x != lastRtl->origin.x) (ch->origin.x > lastRtl->origin.x ? rightwards : leftwards)++;
        lastRtl = ch;
    }
    if (rightwards <= leftwards) return chars;
    std::vector<const fz_stext_char*> out;
    out.reserve(chars.size());
    for (size_t k : reorderIndices(ctx, codes, rtl)) out.push_back(chars[k]);
    return out;
}

std::vector<Paragraph> pageParagraphs(fz_context* ctx, pdf_page* page, fz_cookie* cookie,
                                      const std::function<pdfcore::Device(fz_device*)>& guard) {
    pdfcore::PageSpace space = pdfcore::PageSpace::of(ctx, page);
    fz_rect bounds = call(ctx, [&] { return fz_bound_page(ctx, &page->super); });
    pdfcore::StextPage stext(ctx, call(ctx, [&] { return fz_new_stext_page(ctx, bounds); }));
    fz_stext_options opts{};
    opts.flags = FZ_STEXT_MEDIABOX_CLIP;
    pdfcore::Device target(ctx, call(ctx, [&] { return fz_new_stext_device(ctx, stext.get(), &opts); }));
    std::unordered_set<int64_t> invisible;
    pdfcore::Device wrapper(ctx, call(ctx, [&] { return newVisibilityDevice(ctx, target.get(), &invisible); }));
    pdfcore::Device guarded = guard ? guard(wrapper.get()) : pdfcore::Device();
    call(ctx, [&] {
        pdf_run_page_contents(ctx, page, guarded ? guarded.get() : wrapper.get(), fz_identity, cookie);
        if (guarded) fz_close_device(ctx, guarded.get());
        fz_close_device(ctx, wrapper.get());
        fz_close_device(ctx, target.get());
    });
    if (reinterpret_cast<VisibilityDevice*>(wrapper.get())->failed) throw std::bad_alloc();

    std::vector<Paragraph> out;
    for (fz_stext_block* block = stext->first_block; block; block = block->next) {
        if (block->type != FZ_STEXT_BLOCK_TEXT) continue;
        std::vector<Line> shown, hidden;
        for (fz_stext_line* line = block->u.t.first_line; line; line = line->next) {
            Line vis, inv;
            for (fz_stext_char* ch = line->first_char; ch; ch = ch->next) {
                Line& to = invisible.count(originKey(ch->origin)) ? inv : vis;
                to.chars.push_back(ch);
                if (ch->c != ' ') to.box = fz_union_rect(to.box, charBox(ch));
            }
            if (!vis.chars.empty() && !fz_is_empty_rect(vis.box)) shown.push_back(std::move(vis));
            if (!inv.chars.empty() && !fz_is_empty_rect(inv.box)) hidden.push_back(std::move(inv));
        }
        if (!shown.empty()) out.push_back(makeParagraph(ctx, shown, false, space));
        if (!hidden.empty()) out.push_back(makeParagraph(ctx, hidden, true, space));
    }
    return out;
}

}  // namespace ovpdf::text
