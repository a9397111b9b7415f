#include "check/rewrite_check.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <sstream>
#include <tuple>

#include "export/page_guard.h"
#include "pdfcore/error.h"
#include "pdfcore/pagespace.h"
#include "pdfcore/reads.h"
#include "protocol/failure.h"
#include "protocol/request.h"

using pdfcore::call;

namespace ovpdf::check {
namespace {

// Glyphs written back by the rewriter land where they were to far better than this; numbers in
// content streams are written with enough digits for a thousandth of a point.
constexpr float kPlaceTolerance = 0.05f;
constexpr float kScaleTolerance = 0.01f;
// A pixel changed when one of its channels moved by more than this (of 255): well above the
// rounding of antialiased edges drawn again at a slightly different place.
constexpr int kPixelTolerance = 48;

// Records every glyph shown and passes every call on to target (when there is one), so one run of
// the page gives both the glyphs and the picture. A display list would not do: it leaves out, on
// replay, text whose glyphs have no ink (invisible recognised text), since its bounds are empty.
struct GlyphDevice {
    fz_device super;
    fz_device* target;
    std::vector<ShownGlyph>* out;
    FontNames* names;
    fz_font* lastFont;  // the font of the last span and its number, the usual case of the next one
    int lastId;
    bool failed;
};

GlyphDevice* glyphDevice(fz_device* dev) {
    return reinterpret_cast<GlyphDevice*>(dev);
}

// Inside MuPDF's frames: a C++ exception may not pass, so a failed allocation becomes MuPDF's.
void note(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, int how) {
    GlyphDevice* d = glyphDevice(dev);
    try {
        for (const fz_text_span* span = text->head; span; span = span->next) {
            if (span->font != d->lastFont) {
                const char* name = fz_font_name(ctx, span->font);
                d->lastId = d->names->id(name ? name : "");
                d->lastFont = span->font;
            }
            fz_matrix trm = fz_concat(span->trm, ctm);
            trm.e = trm.f = 0;
            for (int i = 0; i < span->len; ++i) {
                const fz_text_item& it = span->items[i];
                ShownGlyph g;
                g.font = d->lastId;
                g.gid = it.gid;
                g.ucs = it.ucs;
                g.how = how;
                g.origin = fz_transform_point(fz_make_point(it.x, it.y), ctm);
                g.trm = trm;
                fz_matrix at = trm;
                at.e = g.origin.x, at.f = g.origin.y;
                g.em = fz_transform_rect(fz_make_rect(0, -0.25f, 1, 1), at);
                d->out->push_back(std::move(g));
            }
        }
    } catch (...) {
        d->failed = true;
    }
    if (d->failed) fz_throw(ctx, FZ_ERROR_MEMORY, "out of memory recording glyphs");
}

fz_device* target(fz_device* dev) {
    return glyphDevice(dev)->target;
}

void fillText(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_colorspace* cs,
              const float* color, float alpha, fz_color_params cp) {
    note(ctx, dev, text, ctm, 0);
    if (target(dev)) fz_fill_text(ctx, target(dev), text, ctm, cs, color, alpha, cp);
}
void strokeText(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state* stroke, fz_matrix ctm,
                fz_colorspace* cs, const float* color, float alpha, fz_color_params cp) {
    note(ctx, dev, text, ctm, 1);
    if (target(dev)) fz_stroke_text(ctx, target(dev), text, stroke, ctm, cs, color, alpha, cp);
}
void clipText(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_rect scissor) {
    note(ctx, dev, text, ctm, 2);
    if (target(dev)) fz_clip_text(ctx, target(dev), text, ctm, scissor);
}
void clipStrokeText(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state* stroke, fz_matrix ctm,
                    fz_rect scissor) {
    note(ctx, dev, text, ctm, 3);
    if (target(dev)) fz_clip_stroke_text(ctx, target(dev), text, stroke, ctm, scissor);
}
void ignoreText(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm) {
    note(ctx, dev, text, ctm, 4);
    if (target(dev)) fz_ignore_text(ctx, target(dev), text, ctm);
}

// The rest goes to the picture as it comes.
void fillPath(fz_context* ctx, fz_device* dev, const fz_path* path, int evenOdd, fz_matrix ctm, fz_colorspace* cs,
              const float* color, float alpha, fz_color_params cp) {
    if (target(dev)) fz_fill_path(ctx, target(dev), path, evenOdd, ctm, cs, color, alpha, cp);
}
void strokePath(fz_context* ctx, fz_device* dev, const fz_path* path, const fz_stroke_state* stroke, fz_matrix ctm,
                fz_colorspace* cs, const float* color, float alpha, fz_color_params cp) {
    if (target(dev)) fz_stroke_path(ctx, target(dev), path, stroke, ctm, cs, color, alpha, cp);
}
void clipPath(fz_context* ctx, fz_device* dev, const fz_path* path, int evenOdd, fz_matrix ctm, fz_rect scissor) {
    if (target(dev)) fz_clip_path(ctx, target(dev), path, evenOdd, ctm, scissor);
}
void clipStrokePath(fz_context* ctx, fz_device* dev, const fz_path* path, const fz_stroke_state* stroke, fz_matrix ctm,
                    fz_rect scissor) {
    if (target(dev)) fz_clip_stroke_path(ctx, target(dev), path, stroke, ctm, scissor);
}
void fillShade(fz_context* ctx, fz_device* dev, fz_shade* shade, fz_matrix ctm, float alpha, fz_color_params cp) {
    if (target(dev)) fz_fill_shade(ctx, target(dev), shade, ctm, alpha, cp);
}
// Pictures are drawn as the square they fill, in a colour of their size: where a picture shows is
// what a rewrite can get wrong, and decoding each picture twice would cost more than the rewrite.
// Throws only MuPDF's errors.
fz_path* unitSquare(fz_context* ctx) {
    fz_path* path = fz_new_path(ctx);
    fz_try(ctx) {
        fz_rectto(ctx, path, 0, 0, 1, 1);
    }
    fz_catch(ctx) {
        fz_drop_path(ctx, path);
        fz_rethrow(ctx);
    }
    return path;
}
void fillSquare(fz_context* ctx, fz_device* dev, fz_matrix ctm, const float* rgb, float alpha, fz_color_params cp) {
    fz_path* path = unitSquare(ctx);
    fz_try(ctx) {
        fz_fill_path(ctx, target(dev), path, 0, ctm, fz_device_rgb(ctx), rgb, alpha, cp);
    }
    fz_always(ctx) {
        fz_drop_path(ctx, path);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
}
void fillImage(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm, float alpha, fz_color_params cp) {
    if (!target(dev)) return;
    const float rgb[3] = {float(image->w % 7) / 10, float(image->h % 7) / 10, float(image->bpc % 5) / 8};
    fillSquare(ctx, dev, ctm, rgb, alpha, cp);
}
void fillImageMask(fz_context* ctx, fz_device* dev, fz_image*, fz_matrix ctm, fz_colorspace* cs, const float* color,
                   float alpha, fz_color_params cp) {
    if (!target(dev)) return;
    float rgb[3] = {0, 0, 0};
    if (cs && color) fz_convert_color(ctx, cs, color, fz_device_rgb(ctx), rgb, nullptr, cp);
    fillSquare(ctx, dev, ctm, rgb, alpha, cp);
}
void clipImageMask(fz_context* ctx, fz_device* dev, fz_image*, fz_matrix ctm, fz_rect scissor) {
    if (!target(dev)) return;
    fz_path* path = unitSquare(ctx);
    fz_try(ctx) {
        fz_clip_path(ctx, target(dev), path, 0, ctm, scissor);
    }
    fz_always(ctx) {
        fz_drop_path(ctx, path);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
}
void popClip(fz_context* ctx, fz_device* dev) {
    if (target(dev)) fz_pop_clip(ctx, target(dev));
}
void beginMask(fz_context* ctx, fz_device* dev, fz_rect area, int luminosity, fz_colorspace* cs, const float* bc,
               fz_color_params cp) {
    if (target(dev)) fz_begin_mask(ctx, target(dev), area, luminosity, cs, bc, cp);
}
void endMask(fz_context* ctx, fz_device* dev) {
    if (target(dev)) fz_end_mask(ctx, target(dev));
}
void beginGroup(fz_context* ctx, fz_device* dev, fz_rect area, fz_colorspace* cs, int isolated, int knockout,
                int blendmode, float alpha) {
    if (target(dev)) fz_begin_group(ctx, target(dev), area, cs, isolated, knockout, blendmode, alpha);
}
void endGroup(fz_context* ctx, fz_device* dev) {
    if (target(dev)) fz_end_group(ctx, target(dev));
}
int beginTile(fz_context* ctx, fz_device* dev, fz_rect area, fz_rect view, float xstep, float ystep, fz_matrix ctm,
              int id) {
    return target(dev) ? fz_begin_tile_id(ctx, target(dev), area, view, xstep, ystep, ctm, id) : 0;
}
void endTile(fz_context* ctx, fz_device* dev) {
    if (target(dev)) fz_end_tile(ctx, target(dev));
}
void renderFlags(fz_context* ctx, fz_device* dev, int set, int clear) {
    if (target(dev)) fz_render_flags(ctx, target(dev), set, clear);
}
void setDefaultColorspaces(fz_context* ctx, fz_device* dev, fz_default_colorspaces* cs) {
    if (target(dev)) fz_set_default_colorspaces(ctx, target(dev), cs);
}
void beginLayer(fz_context* ctx, fz_device* dev, const char* name) {
    if (target(dev)) fz_begin_layer(ctx, target(dev), name);
}
void endLayer(fz_context* ctx, fz_device* dev) {
    if (target(dev)) fz_end_layer(ctx, target(dev));
}
void closeDevice(fz_context* ctx, fz_device* dev) {
    if (target(dev)) fz_close_device(ctx, target(dev));
}

fz_device* newGlyphDevice(fz_context* ctx, std::vector<ShownGlyph>* out, FontNames* names, fz_device* target) {
    auto* d = fz_new_derived_device(ctx, GlyphDevice);
    d->super.close_device = closeDevice;
    d->super.fill_path = fillPath;
    d->super.stroke_path = strokePath;
    d->super.clip_path = clipPath;
    d->super.clip_stroke_path = clipStrokePath;
    d->super.fill_text = fillText;
    d->super.stroke_text = strokeText;
    d->super.clip_text = clipText;
    d->super.clip_stroke_text = clipStrokeText;
    d->super.ignore_text = ignoreText;
    d->super.fill_shade = fillShade;
    d->super.fill_image = fillImage;
    d->super.fill_image_mask = fillImageMask;
    d->super.clip_image_mask = clipImageMask;
    d->super.pop_clip = popClip;
    d->super.begin_mask = beginMask;
    d->super.end_mask = endMask;
    d->super.begin_group = beginGroup;
    d->super.end_group = endGroup;
    d->super.begin_tile = beginTile;
    d->super.end_tile = endTile;
    d->super.render_flags = renderFlags;
    d->super.set_default_colorspaces = setDefaultColorspaces;
    d->super.begin_layer = beginLayer;
    d->super.end_layer = endLayer;
    d->target = target;
    d->out = out;
    d->names = names;
    d->lastFont = nullptr;
    d->lastId = 0;
    d->failed = false;
    return &d->super;
}

bool meets(const fz_rect& a, const std::vector<fz_rect>& boxes) {
    for (const fz_rect& b : boxes)
        if (a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1) return true;
    return false;
}

bool sameShape(const ShownGlyph& a, const ShownGlyph& b) {
    return std::fabs(a.trm.a - b.trm.a) <= kScaleTolerance && std::fabs(a.trm.b - b.trm.b) <= kScaleTolerance &&
           std::fabs(a.trm.c - b.trm.c) <= kScaleTolerance && std::fabs(a.trm.d - b.trm.d) <= kScaleTolerance;
}

// The glyphs of `from` that have no partner in `in` (same font, glyph, character and way of
// drawing, at the same place and size), each partner used once.
std::vector<ShownGlyph> unmatched(const std::vector<const ShownGlyph*>& from,
                                  const std::vector<const ShownGlyph*>& in) {
    using Key = std::tuple<int, int, int, int>;
    std::map<Key, std::vector<std::pair<const ShownGlyph*, bool>>> byKey;
    for (const ShownGlyph* g : in) byKey[{g->font, g->gid, g->ucs, g->how}].push_back({g, false});
    for (auto& [key, list] : byKey)
        std::sort(list.begin(), list.end(),
                  [](const auto& a, const auto& b) { return a.first->origin.x < b.first->origin.x; });
    std::vector<ShownGlyph> missing;
    for (const ShownGlyph* g : from) {
        auto it = byKey.find({g->font, g->gid, g->ucs, g->how});
        bool found = false;
        if (it != byKey.end()) {
            auto& list = it->second;
            auto lo = std::lower_bound(list.begin(), list.end(), g->origin.x - kPlaceTolerance,
                                       [](const auto& e, float x) { return e.first->origin.x < x; });
            for (auto c = lo; c != list.end() && c->first->origin.x <= g->origin.x + kPlaceTolerance; ++c) {
                if (c->second || std::fabs(c->first->origin.y - g->origin.y) > kPlaceTolerance ||
                    !sameShape(*c->first, *g))
                    continue;
                c->second = true;
                found = true;
                break;
            }
        }
        if (!found) missing.push_back(*g);
    }
    return missing;
}

std::vector<const ShownGlyph*> outside(const std::vector<ShownGlyph>& glyphs, const std::vector<fz_rect>& boxes) {
    std::vector<const ShownGlyph*> out;
    for (const ShownGlyph& g : glyphs)
        if (!meets(g.em, boxes)) out.push_back(&g);
    return out;
}

std::string roundNumber(float v) {
    return std::to_string(long(std::lround(v)));
}

std::string place(const pdfcore::PageSpace& space, fz_point fzPoint) {
    fz_point w = space.toWire(fzPoint);
    return "(" + roundNumber(w.x) + ", " + roundNumber(w.y) + ")";
}

[[noreturn]] void refuse(const std::string& what, const std::string& detail) {
    throw Failure(code::internal,
                  "The change was not saved: checking the page after it showed that it would also have changed " +
                      what + ", outside what was to change. The page is left as it was.",
                  "rewrite check: " + detail);
}

void appendUtf8(std::string& s, int c) {
    if (c < 0x20 || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) {
        s += c < 0 ? "?" : " ";
    } else if (c < 0x80) {
        s += char(c);
    } else if (c < 0x800) {
        s += char(0xC0 | (c >> 6)), s += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += char(0xE0 | (c >> 12)), s += char(0x80 | ((c >> 6) & 0x3F)), s += char(0x80 | (c & 0x3F));
    } else {
        s += char(0xF0 | (c >> 18)), s += char(0x80 | ((c >> 12) & 0x3F)), s += char(0x80 | ((c >> 6) & 0x3F)),
            s += char(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::string glyphText(const std::vector<ShownGlyph>& glyphs, size_t n) {
    std::string s;
    for (size_t i = 0; i < glyphs.size() && i < n; ++i) appendUtf8(s, glyphs[i].ucs);
    if (glyphs.size() > n) s += "…";
    return s;
}

void verifySameShapes(const content::PageContent& before, const content::PageContent& after, int pageIndex) {
    auto same = [](const content::ContentObject& a, const content::ContentObject& b) {
        return a.kind == b.kind && std::fabs(a.bbox.x0 - b.bbox.x0) <= kPlaceTolerance &&
               std::fabs(a.bbox.y0 - b.bbox.y0) <= kPlaceTolerance &&
               std::fabs(a.bbox.x1 - b.bbox.x1) <= kPlaceTolerance &&
               std::fabs(a.bbox.y1 - b.bbox.y1) <= kPlaceTolerance;
    };
    size_t n = std::min(before.objects.size(), after.objects.size());
    for (size_t i = 0; i < n; ++i) {
        const content::ContentObject& o = before.objects[i];
        if (same(o, after.objects[i])) continue;
        refuse(std::string("the ") + (o.kind == content::ObjectKind::Text ? "text" : "drawing") + " at (" +
                   roundNumber(o.bbox.x0) + ", " + roundNumber(o.bbox.y0) + ") on page " +
                   std::to_string(pageIndex + 1),
               "object " + std::to_string(i) + " changed its kind or bounds");
    }
    if (before.objects.size() != after.objects.size())
        refuse("the number of things drawn on page " + std::to_string(pageIndex + 1),
               std::to_string(before.objects.size()) + " objects before, " + std::to_string(after.objects.size()) +
                   " after");
}

fz_rect glyphReach(const content::Glyph& g) {
    return fz_union_rect(g.bbox, fz_transform_rect(fz_make_rect(0, -0.25f, 1, 1), g.trm));
}

bool PageSnapshot::enabled() {
    static const bool on = [] {
        const char* v = std::getenv("ORVIK_ENGINE_REWRITE_CHECK");
        return !(v && std::strcmp(v, "off") == 0);
    }();
    return on;
}

PageSnapshot::PageSnapshot(Request& req, pdf_document* doc, int pageIndex, bool picture)
    : req_(&req), doc_(doc), page_(pageIndex), picture_(picture), on_(enabled()) {
    if (on_) before_ = record();
}

PageSnapshot::Recording PageSnapshot::record() const {
    fz_context* ctx = req_->ctx;
    Recording rec;
    pdfcore::PdfPage page(ctx, call(ctx, [&] { return pdf_load_page(ctx, doc_, page_); }));
    fz_page* fzPage = &page->super;
    pdfcore::Device draw;
    if (picture_) {
        const float scale = kCheckDpi / 72;
        fz_matrix ctm = fz_scale(scale, scale);
        fz_rect bounds = call(ctx, [&] { return fz_bound_page(ctx, fzPage); });
        fz_irect box = fz_round_rect(fz_transform_rect(bounds, ctm));
        rec.picture = pdfcore::Pixmap(
            ctx, call(ctx, [&] { return fz_new_pixmap_with_bbox(ctx, fz_device_rgb(ctx), box, nullptr, 0); }));
        call(ctx, [&] { fz_clear_pixmap_with_value(ctx, rec.picture.get(), 0xFF); });
        draw = pdfcore::Device(ctx, call(ctx, [&] { return fz_new_draw_device(ctx, ctm, rec.picture.get()); }));
    }
    pdfcore::Device dev(ctx, call(ctx, [&] { return newGlyphDevice(ctx, &rec.glyphs, &names_, draw.get()); }));
    runPageWithin(*req_, ctx, fzPage, dev.get(), fz_identity, page_);
    call(ctx, [&] { fz_close_device(ctx, dev.get()); });
    // A stopped run recorded part of the page: it says nothing about the change.
    if (req_->cookie.abort) fail(code::stopped, msg::stopped);
    return rec;
}

void PageSnapshot::verifyOutside(const std::vector<fz_rect>& wireBoxes) const {
    if (!on_) return;
    fz_context* ctx = req_->ctx;
    Recording after = record();
    pdfcore::PageSpace space = pdfcore::PageSpace::ofPageObj(ctx, pdfcore::lookupPage(ctx, doc_, page_));
    std::vector<fz_rect> boxes;
    for (const fz_rect& w : wireBoxes) boxes.push_back(pdfcore::normalized(space.fromWire(w)));

    // Text first: it names what went wrong in words.
    std::vector<const ShownGlyph*> was = outside(before_.glyphs, boxes), is = outside(after.glyphs, boxes);
    std::vector<ShownGlyph> lost = unmatched(was, is);
    if (!lost.empty())
        refuse("the text “" + glyphText(lost) + "” at " + place(space, lost.front().origin),
               std::to_string(lost.size()) + " glyphs lost or changed outside the change's boxes, the first in font " +
                   names_.name(lost.front().font));
    std::vector<ShownGlyph> added = unmatched(is, was);
    if (!added.empty())
        refuse("the page with the text “" + glyphText(added) + "” at " + place(space, added.front().origin),
               std::to_string(added.size()) + " glyphs added outside the change's boxes, the first in font " +
                   names_.name(added.front().font));

    if (!picture_) return;
    const fz_pixmap* a = before_.picture.get();
    const fz_pixmap* b = after.picture.get();
    if (a->w != b->w || a->h != b->h || a->x != b->x || a->y != b->y)
        refuse("the page's size", "the page's bounds changed");
    const float scale = kCheckDpi / 72;
    std::vector<fz_irect> spared;
    for (const fz_rect& r : boxes) {
        fz_rect s = fz_transform_rect(r, fz_scale(scale, scale));
        spared.push_back({int(std::floor(s.x0)) - kEdgePixels - a->x, int(std::floor(s.y0)) - kEdgePixels - a->y,
                          int(std::ceil(s.x1)) + kEdgePixels - a->x, int(std::ceil(s.y1)) + kEdgePixels - a->y});
    }
    long changed = 0;
    fz_irect where{a->w, a->h, -1, -1};
    const size_t rowBytes = size_t(a->w) * size_t(a->n);
    for (int y = 0; y < a->h; ++y) {
        const unsigned char* pa = a->samples + size_t(y) * a->stride;
        const unsigned char* pb = b->samples + size_t(y) * b->stride;
        if (std::memcmp(pa, pb, rowBytes) == 0) continue;  // most rows: nothing changed in them
        for (int x = 0; x < a->w; ++x, pa += a->n, pb += b->n) {
            bool differs = false;
            for (int c = 0; c < 3; ++c) differs = differs || std::abs(int(pa[c]) - int(pb[c])) > kPixelTolerance;
            if (!differs) continue;
            bool inside = false;
            for (const fz_irect& s : spared)
                if (x >= s.x0 && x < s.x1 && y >= s.y0 && y < s.y1) {
                    inside = true;
                    break;
                }
            if (inside) continue;
            ++changed;
            where.x0 = std::min(where.x0, x), where.y0 = std::min(where.y0, y);
            where.x1 = std::max(where.x1, x + 1), where.y1 = std::max(where.y1, y + 1);
        }
    }
    if (changed == 0) return;
    fz_rect area = fz_transform_rect(
        fz_make_rect(float(where.x0 + a->x), float(where.y0 + a->y), float(where.x1 + a->x), float(where.y1 + a->y)),
        fz_scale(1 / scale, 1 / scale));
    fz_rect wire = pdfcore::normalized(space.toWire(area));
    refuse("the drawing between (" + roundNumber(wire.x0) + ", " + roundNumber(wire.y0) + ") and (" +
               roundNumber(wire.x1) + ", " + roundNumber(wire.y1) + ")",
           std::to_string(changed) + " pixels changed outside the change's boxes at " + std::to_string(int(kCheckDpi)) +
               " dpi");
}

}  // namespace ovpdf::check
