#include "check/rewrite_check.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <sstream>
#include <stdexcept>
#include <tuple>

#include "content/image_shield.h"
#include "export/page_guard.h"
#include "pdfcore/error.h"
#include "pdfcore/pagespace.h"
#include "pdfcore/reads.h"
#include "pdfcore/strings.h"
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
// Room for the glyphs of a page of text, made before a first recording.
constexpr size_t kGlyphsExpected = 4096;

// Memory for the pictures' pixels, kept by each worker thread for its next check: fresh memory is
// handed over by the system page by page as it is first written, which costs more than drawing a
// page at this resolution. Pictures larger than kKeptBytes take MuPDF's memory instead (empty).
constexpr size_t kKeptBytes = size_t(4) << 20;
constexpr size_t kKeptPictures = 2;

class PictureMemory {
public:
    PictureMemory() = default;
    explicit PictureMemory(size_t bytes) {
        if (bytes == 0 || bytes > kKeptBytes) return;
        for (auto it = spare().begin(); it != spare().end(); ++it)
            if (it->second >= bytes) {
                *this = PictureMemory(std::move(*it));
                spare().erase(it);
                return;
            }
        size_ = (bytes + 0xFFFF) & ~size_t(0xFFFF);
        data_ = std::make_unique_for_overwrite<unsigned char[]>(size_);
    }
    PictureMemory(PictureMemory&& o) noexcept : data_(std::move(o.data_)), size_(std::exchange(o.size_, 0)) {}
    PictureMemory& operator=(PictureMemory&& o) noexcept {
        giveBack();
        data_ = std::move(o.data_);
        size_ = std::exchange(o.size_, 0);
        return *this;
    }
    ~PictureMemory() { giveBack(); }

    unsigned char* data() const { return data_.get(); }
    explicit operator bool() const { return bool(data_); }

private:
    using Block = std::pair<std::unique_ptr<unsigned char[]>, size_t>;
    static std::vector<Block>& spare() {
        thread_local std::vector<Block> blocks;
        return blocks;
    }
    explicit PictureMemory(Block&& b) : data_(std::move(b.first)), size_(b.second) {}
    void giveBack() noexcept {
        if (!data_) return;
        try {
            if (spare().size() < kKeptPictures) spare().emplace_back(std::move(data_), size_);
        } catch (...) {
        }
        data_.reset();
        size_ = 0;
    }

    std::unique_ptr<unsigned char[]> data_;
    size_t size_ = 0;
};

// Notes every glyph shown on its way to the picture (draw, when there is one) and passes every call
// on to next as well (when there is one: the device of a run the command makes anyway), so one run
// of the page gives the glyphs, the picture and whatever the command wanted of it. A display list
// would not do: it leaves out, on replay, text whose glyphs have no ink (invisible recognised
// text), since its bounds are empty.
struct GlyphDevice {
    fz_device super;
    fz_device* next;
    fz_device* draw;
    fz_matrix base;  // the run's space to MuPDF's page space, where glyphs are noted
    std::vector<ShownGlyph>* out;
    FontNames* names;
    fz_font* lastFont;  // the font of the last span and its number, the usual case of the next one
    int lastId;
    bool failed;
    // Pixels of the picture the compare leaves out (drawn ones, absolute), and the run's space to
    // them: a painting that can only reach those pixels is not drawn. Never inside a tile, whose
    // cell is repeated elsewhere.
    const std::vector<fz_irect>* unseen;
    fz_matrix toPixels;
    int tiles;
};

GlyphDevice* glyphDevice(fz_device* dev) {
    return reinterpret_cast<GlyphDevice*>(dev);
}
fz_device* next(fz_device* dev) {
    return glyphDevice(dev)->next;
}
fz_device* draw(fz_device* dev) {
    return glyphDevice(dev)->draw;
}

// Whether a painting with these bounds (the run's space) can only change pixels the compare leaves
// out. Bounds may round out by a pixel when drawn (antialiasing, glyph bitmaps), hence the margin.
bool onlyUnseen(const GlyphDevice* d, fz_rect bounds) {
    if (fz_is_infinite_rect(bounds) || fz_is_empty_rect(bounds)) return false;
    fz_rect px = fz_transform_rect(bounds, d->toPixels);
    for (const fz_irect& u : *d->unseen)
        if (px.x0 >= float(u.x0 + 1) && px.y0 >= float(u.y0 + 1) && px.x1 <= float(u.x1 - 1) &&
            px.y1 <= float(u.y1 - 1))
            return true;
    return false;
}
// The drawing device for a painting whose bounds bounds() gives (MuPDF calls, which may throw
// MuPDF's errors only), null when it need not be drawn. The bounds are only worked out when some
// pixels are left out, never inside a tile, whose cell is repeated elsewhere.
template <class Bounds>
fz_device* drawFor(fz_device* dev, Bounds bounds) {
    fz_device* to = draw(dev);
    const GlyphDevice* d = glyphDevice(dev);
    if (!to || !d->unseen || d->unseen->empty() || d->tiles > 0) return to;
    return onlyUnseen(d, bounds()) ? nullptr : to;
}

// Inside MuPDF's frames: a C++ exception may not pass, so a failed allocation becomes MuPDF's.
void note(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, int how) {
    GlyphDevice* d = glyphDevice(dev);
    ctm = fz_concat(ctm, d->base);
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

void fillText(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_colorspace* cs,
              const float* color, float alpha, fz_color_params cp) {
    note(ctx, dev, text, ctm, 0);
    if (next(dev)) fz_fill_text(ctx, next(dev), text, ctm, cs, color, alpha, cp);
    if (fz_device* to = drawFor(dev, [&] { return fz_bound_text(ctx, text, nullptr, ctm); }))
        fz_fill_text(ctx, to, text, ctm, cs, color, alpha, cp);
}
void strokeText(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state* stroke, fz_matrix ctm,
                fz_colorspace* cs, const float* color, float alpha, fz_color_params cp) {
    note(ctx, dev, text, ctm, 1);
    if (next(dev)) fz_stroke_text(ctx, next(dev), text, stroke, ctm, cs, color, alpha, cp);
    if (fz_device* to = drawFor(dev, [&] { return fz_bound_text(ctx, text, stroke, ctm); }))
        fz_stroke_text(ctx, to, text, stroke, ctm, cs, color, alpha, cp);
}
void clipText(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_rect scissor) {
    note(ctx, dev, text, ctm, 2);
    if (next(dev)) fz_clip_text(ctx, next(dev), text, ctm, scissor);
    if (draw(dev)) fz_clip_text(ctx, draw(dev), text, ctm, scissor);
}
void clipStrokeText(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state* stroke, fz_matrix ctm,
                    fz_rect scissor) {
    note(ctx, dev, text, ctm, 3);
    if (next(dev)) fz_clip_stroke_text(ctx, next(dev), text, stroke, ctm, scissor);
    if (draw(dev)) fz_clip_stroke_text(ctx, draw(dev), text, stroke, ctm, scissor);
}
void ignoreText(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm) {
    note(ctx, dev, text, ctm, 4);
    if (next(dev)) fz_ignore_text(ctx, next(dev), text, ctm);
    if (draw(dev)) fz_ignore_text(ctx, draw(dev), text, ctm);
}

// The rest goes to both as it comes.
void fillPath(fz_context* ctx, fz_device* dev, const fz_path* path, int evenOdd, fz_matrix ctm, fz_colorspace* cs,
              const float* color, float alpha, fz_color_params cp) {
    if (next(dev)) fz_fill_path(ctx, next(dev), path, evenOdd, ctm, cs, color, alpha, cp);
    if (fz_device* to = drawFor(dev, [&] { return fz_bound_path(ctx, path, nullptr, ctm); }))
        fz_fill_path(ctx, to, path, evenOdd, ctm, cs, color, alpha, cp);
}
void strokePath(fz_context* ctx, fz_device* dev, const fz_path* path, const fz_stroke_state* stroke, fz_matrix ctm,
                fz_colorspace* cs, const float* color, float alpha, fz_color_params cp) {
    if (next(dev)) fz_stroke_path(ctx, next(dev), path, stroke, ctm, cs, color, alpha, cp);
    if (fz_device* to = drawFor(dev, [&] { return fz_bound_path(ctx, path, stroke, ctm); }))
        fz_stroke_path(ctx, to, path, stroke, ctm, cs, color, alpha, cp);
}
void clipPath(fz_context* ctx, fz_device* dev, const fz_path* path, int evenOdd, fz_matrix ctm, fz_rect scissor) {
    if (next(dev)) fz_clip_path(ctx, next(dev), path, evenOdd, ctm, scissor);
    if (draw(dev)) fz_clip_path(ctx, draw(dev), path, evenOdd, ctm, scissor);
}
void clipStrokePath(fz_context* ctx, fz_device* dev, const fz_path* path, const fz_stroke_state* stroke, fz_matrix ctm,
                    fz_rect scissor) {
    if (next(dev)) fz_clip_stroke_path(ctx, next(dev), path, stroke, ctm, scissor);
    if (draw(dev)) fz_clip_stroke_path(ctx, draw(dev), path, stroke, ctm, scissor);
}
void fillShade(fz_context* ctx, fz_device* dev, fz_shade* shade, fz_matrix ctm, float alpha, fz_color_params cp) {
    if (next(dev)) fz_fill_shade(ctx, next(dev), shade, ctm, alpha, cp);
    if (fz_device* to = drawFor(dev, [&] { return fz_bound_shade(ctx, shade, ctm); }))
        fz_fill_shade(ctx, to, shade, ctm, alpha, cp);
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
        fz_fill_path(ctx, draw(dev), path, 0, ctm, fz_device_rgb(ctx), rgb, alpha, cp);
    }
    fz_always(ctx) {
        fz_drop_path(ctx, path);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
}
void fillImage(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm, float alpha, fz_color_params cp) {
    if (next(dev)) fz_fill_image(ctx, next(dev), image, ctm, alpha, cp);
    if (!drawFor(dev, [&] { return fz_transform_rect(fz_unit_rect, ctm); })) return;
    const float rgb[3] = {float(image->w % 7) / 10, float(image->h % 7) / 10, float(image->bpc % 5) / 8};
    fillSquare(ctx, dev, ctm, rgb, alpha, cp);
}
void fillImageMask(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm, fz_colorspace* cs,
                   const float* color, float alpha, fz_color_params cp) {
    if (next(dev)) fz_fill_image_mask(ctx, next(dev), image, ctm, cs, color, alpha, cp);
    if (!drawFor(dev, [&] { return fz_transform_rect(fz_unit_rect, ctm); })) return;
    float rgb[3] = {0, 0, 0};
    if (cs && color) fz_convert_color(ctx, cs, color, fz_device_rgb(ctx), rgb, nullptr, cp);
    fillSquare(ctx, dev, ctm, rgb, alpha, cp);
}
void clipImageMask(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm, fz_rect scissor) {
    if (next(dev)) fz_clip_image_mask(ctx, next(dev), image, ctm, scissor);
    if (!draw(dev)) return;
    fz_path* path = unitSquare(ctx);
    fz_try(ctx) {
        fz_clip_path(ctx, draw(dev), path, 0, ctm, scissor);
    }
    fz_always(ctx) {
        fz_drop_path(ctx, path);
    }
    fz_catch(ctx) {
        fz_rethrow(ctx);
    }
}
void popClip(fz_context* ctx, fz_device* dev) {
    if (next(dev)) fz_pop_clip(ctx, next(dev));
    if (draw(dev)) fz_pop_clip(ctx, draw(dev));
}
void beginMask(fz_context* ctx, fz_device* dev, fz_rect area, int luminosity, fz_colorspace* cs, const float* bc,
               fz_color_params cp) {
    if (next(dev)) fz_begin_mask(ctx, next(dev), area, luminosity, cs, bc, cp);
    if (draw(dev)) fz_begin_mask(ctx, draw(dev), area, luminosity, cs, bc, cp);
}
void endMask(fz_context* ctx, fz_device* dev) {
    if (next(dev)) fz_end_mask(ctx, next(dev));
    if (draw(dev)) fz_end_mask(ctx, draw(dev));
}
void beginGroup(fz_context* ctx, fz_device* dev, fz_rect area, fz_colorspace* cs, int isolated, int knockout,
                int blendmode, float alpha) {
    if (next(dev)) fz_begin_group(ctx, next(dev), area, cs, isolated, knockout, blendmode, alpha);
    if (draw(dev)) fz_begin_group(ctx, draw(dev), area, cs, isolated, knockout, blendmode, alpha);
}
void endGroup(fz_context* ctx, fz_device* dev) {
    if (next(dev)) fz_end_group(ctx, next(dev));
    if (draw(dev)) fz_end_group(ctx, draw(dev));
}
// Tiles are not cached (id 0): a cached tile skips its content, which one of the two devices might
// then miss, and a run shared with the command must draw what a run of the check's own draws.
int beginTile(fz_context* ctx, fz_device* dev, fz_rect area, fz_rect view, float xstep, float ystep, fz_matrix ctm,
              int) {
    if (next(dev)) fz_begin_tile_id(ctx, next(dev), area, view, xstep, ystep, ctm, 0);
    if (draw(dev)) fz_begin_tile_id(ctx, draw(dev), area, view, xstep, ystep, ctm, 0);
    ++glyphDevice(dev)->tiles;
    return 0;
}
void endTile(fz_context* ctx, fz_device* dev) {
    if (glyphDevice(dev)->tiles > 0) --glyphDevice(dev)->tiles;
    if (next(dev)) fz_end_tile(ctx, next(dev));
    if (draw(dev)) fz_end_tile(ctx, draw(dev));
}
void renderFlags(fz_context* ctx, fz_device* dev, int set, int clear) {
    if (next(dev)) fz_render_flags(ctx, next(dev), set, clear);
    if (draw(dev)) fz_render_flags(ctx, draw(dev), set, clear);
}
void setDefaultColorspaces(fz_context* ctx, fz_device* dev, fz_default_colorspaces* cs) {
    if (next(dev)) fz_set_default_colorspaces(ctx, next(dev), cs);
    if (draw(dev)) fz_set_default_colorspaces(ctx, draw(dev), cs);
}
void beginLayer(fz_context* ctx, fz_device* dev, const char* name) {
    if (next(dev)) fz_begin_layer(ctx, next(dev), name);
    if (draw(dev)) fz_begin_layer(ctx, draw(dev), name);
}
void endLayer(fz_context* ctx, fz_device* dev) {
    if (next(dev)) fz_end_layer(ctx, next(dev));
    if (draw(dev)) fz_end_layer(ctx, draw(dev));
}
// The picture goes on after a run of the content (comments and form fields are drawn into it
// too): the recording closes it.
void closeDevice(fz_context* ctx, fz_device* dev) {
    if (next(dev)) fz_close_device(ctx, next(dev));
}

fz_device* newGlyphDevice(fz_context* ctx, std::vector<ShownGlyph>* out, FontNames* names, fz_device* draw,
                          fz_matrix base, fz_device* next, const std::vector<fz_irect>* unseen, fz_matrix toPixels) {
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
    d->next = next;
    d->draw = draw;
    d->base = base;
    d->out = out;
    d->names = names;
    d->lastFont = nullptr;
    d->lastId = 0;
    d->failed = false;
    d->unseen = unseen;
    d->toPixels = toPixels;
    d->tiles = 0;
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

bool partners(const ShownGlyph& a, const ShownGlyph& b) {
    return a.font == b.font && a.gid == b.gid && a.ucs == b.ucs && a.how == b.how &&
           std::fabs(a.origin.x - b.origin.x) <= kPlaceTolerance &&
           std::fabs(a.origin.y - b.origin.y) <= kPlaceTolerance && sameShape(a, b);
}

// The glyphs of `from` that have no partner in `in` (same font, glyph, character and way of
// drawing, at the same place and size), each partner used once. Glyphs a change leaves alone come
// in the same order before and after it, so each is first tried against the next of `in`; the
// others look for their partner among the rest, by font, glyph and place.
std::vector<ShownGlyph> unmatched(const std::vector<const ShownGlyph*>& from,
                                  const std::vector<const ShownGlyph*>& in) {
    std::vector<char> used(in.size(), 0);
    std::vector<const ShownGlyph*> rest;
    size_t next = 0;
    for (const ShownGlyph* g : from) {
        if (next < in.size() && partners(*g, *in[next])) {
            used[next++] = 1;
            continue;
        }
        rest.push_back(g);
    }
    if (rest.empty()) return {};

    auto key = [](const ShownGlyph& g) { return std::make_tuple(g.font, g.gid, g.ucs, g.how); };
    auto before = [&](const ShownGlyph& a, const ShownGlyph& b) {
        auto ka = key(a), kb = key(b);
        return ka != kb ? ka < kb : a.origin.x < b.origin.x;
    };
    std::vector<size_t> open;  // the partners left, by font, glyph and place
    for (size_t k = 0; k < in.size(); ++k)
        if (!used[k]) open.push_back(k);
    std::sort(open.begin(), open.end(), [&](size_t a, size_t b) { return before(*in[a], *in[b]); });
    std::vector<ShownGlyph> missing;
    for (const ShownGlyph* g : rest) {
        ShownGlyph least = *g;
        least.origin.x -= kPlaceTolerance;
        auto c = std::lower_bound(open.begin(), open.end(), least,
                                  [&](size_t k, const ShownGlyph& v) { return before(*in[k], v); });
        bool found = false;
        for (; c != open.end() && key(*in[*c]) == key(*g) && in[*c]->origin.x <= g->origin.x + kPlaceTolerance; ++c) {
            if (used[*c] || !partners(*g, *in[*c])) continue;
            used[*c] = 1;
            found = true;
            break;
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

// A glyph's character for a sentence: control characters read as a space, a glyph without one as
// "?".
void appendChar(std::string& s, int c) {
    if (c < 0)
        s += '?';
    else if (c < 0x20)
        s += ' ';
    else
        pdfcore::appendUtf8(s, uint32_t(c));
}

}  // namespace

std::string glyphText(const std::vector<ShownGlyph>& glyphs, size_t n) {
    std::string s;
    for (size_t i = 0; i < glyphs.size() && i < n; ++i) appendChar(s, glyphs[i].ucs);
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

struct PageSnapshot::Recording {
    std::vector<ShownGlyph> glyphs;
    PictureMemory memory;  // outlives the picture drawn into it
    pdfcore::Pixmap picture;
};

// One recording being made: its glyphs, its picture and the device drawing into it.
class PageSnapshot::Run {
public:
    // unseen (when given): pixels of the picture the compare leaves out, which need not be drawn.
    Run(Request& req, pdf_document* doc, int pageIndex, FontNames& names, bool picture, pdfcore::PdfPage& loaded,
        size_t glyphsExpected, const std::vector<fz_irect>* unseen = nullptr)
        : req_(req), ctx_(req.ctx), doc_(doc), page_(pageIndex), names_(names), loaded_(loaded), unseen_(unseen) {
        pageObj_ = pdfcore::lookupPage(ctx_, doc, pageIndex);
        space_ = pdfcore::PageSpace::ofPageObj(ctx_, pageObj_);
        rec_.glyphs.reserve(glyphsExpected ? glyphsExpected : kGlyphsExpected);
        if (!picture) return;
        const float scale = kCheckDpi / 72;
        toPixels_ = fz_concat(space_.wireToFz(), fz_scale(scale, scale));
        const fz_matrix toPixels = toPixels_;
        fz_irect box = fz_round_rect(fz_transform_rect(space_.cropBox(), toPixels));
        rec_.memory = PictureMemory(size_t(std::max(0, box.x1 - box.x0)) * size_t(std::max(0, box.y1 - box.y0)) * 3);
        rec_.picture = pdfcore::Pixmap(
            ctx_, call(ctx_, [&] {
                return rec_.memory ? fz_new_pixmap_with_bbox_and_data(ctx_, fz_device_rgb(ctx_), box, nullptr, 0,
                                                                      rec_.memory.data())
                                   : fz_new_pixmap_with_bbox(ctx_, fz_device_rgb(ctx_), box, nullptr, 0);
            }));
        call(ctx_, [&] { fz_clear_pixmap_with_value(ctx_, rec_.picture.get(), 0xFF); });
        draw_ =
            pdfcore::Device(ctx_, call(ctx_, [&] { return fz_new_draw_device(ctx_, toPixels, rec_.picture.get()); }));
    }

    // A device for a run of the page's content in its default user space: it records every call
    // and passes it on to next (when there is one).
    pdfcore::Device device(fz_device* next) {
        return pdfcore::Device(ctx_, call(ctx_, [&] {
                                   return newGlyphDevice(ctx_, &rec_.glyphs, &names_, draw_.get(), space_.wireToFz(),
                                                         next, unseen_, toPixels_);
                               }));
    }

    // Records the page's content through walk, under the limits of a drawing.
    void content(const std::function<void(pdf_processor*)>& walk) {
        content::shieldPageImages(ctx_, pageObj_);
        followingPage(req_, page_, [&] {
            runWithinLimits(
                req_, ctx_, page_,
                [&](fz_cookie* cookie, const DeviceGuard& guard) {
                    pdfcore::Device glyphs = device(nullptr);
                    pdfcore::Device dev = guard(glyphs.get());
                    pdf_processor* proc = call(ctx_, [&] {
                        return pdf_new_run_processor(ctx_, dev.get(), fz_identity, "View", nullptr, nullptr, cookie);
                    });
                    try {
                        walk(proc);
                        call(ctx_, [&] { pdf_close_processor(ctx_, proc); });
                    } catch (...) {
                        pdf_drop_processor(ctx_, proc);
                        throw;
                    }
                    pdf_drop_processor(ctx_, proc);
                    call(ctx_, [&] { fz_close_device(ctx_, dev.get()); });
                },
                true);
        });
    }

    // Adds the page's comments and form fields and ends the recording.
    Recording finish() {
        if (drawsComments()) {
            if (!loaded_) {
                loaded_ = pdfcore::PdfPage(ctx_, call(ctx_, [&] { return pdf_load_page(ctx_, doc_, page_); }));
            } else {
                // Loaded for the recording before the change. The appearances MuPDF makes for
                // comments and fields that have none of their own are kept apart from the
                // document, and any change to the document drops them: made again, they draw as
                // they would on the page loaded afresh, as a reader of the written file sees it.
                call(ctx_, [&] { pdf_update_page(ctx_, loaded_.get()); });
            }
            runWithinLimits(
                req_, ctx_, page_,
                [&](fz_cookie* cookie, const DeviceGuard& guard) {
                    pdfcore::Device glyphs = device(nullptr);
                    pdfcore::Device dev = guard(glyphs.get());
                    // MuPDF draws comments in its page space: back to the default user space the
                    // content was recorded in.
                    fz_matrix ctm = space_.fzToWire();
                    call(ctx_, [&] {
                        pdf_run_page_annots(ctx_, loaded_.get(), dev.get(), ctm, cookie);
                        pdf_run_page_widgets(ctx_, loaded_.get(), dev.get(), ctm, cookie);
                        fz_close_device(ctx_, dev.get());
                    });
                },
                true);
        }
        if (draw_) call(ctx_, [&] { fz_close_device(ctx_, draw_.get()); });
        draw_.reset();
        // A stopped run recorded part of the page: it says nothing about the change.
        if (req_.cookie.abort) fail(code::stopped, msg::stopped);
        return std::move(rec_);
    }

private:
    // Whether any of the page's comments can draw: a link draws only by an appearance of its own,
    // and a page of links alone is not loaded (loading finds each link's destination page).
    bool drawsComments() const {
        pdf_obj* annots = pdfcore::dictGet(ctx_, pageObj_, PDF_NAME(Annots));
        return call(ctx_, [&] {
            int n = pdf_array_len(ctx_, annots);
            for (int i = 0; i < n; ++i) {
                pdf_obj* a = pdf_array_get(ctx_, annots, i);
                if (!pdf_name_eq(ctx_, pdf_dict_get(ctx_, a, PDF_NAME(Subtype)), PDF_NAME(Link)) ||
                    pdf_dict_get(ctx_, a, PDF_NAME(AP)))
                    return true;
            }
            return false;
        });
    }

    Request& req_;
    fz_context* ctx_;
    pdf_document* doc_;
    int page_;
    FontNames& names_;
    pdfcore::PdfPage& loaded_;
    const std::vector<fz_irect>* unseen_;
    fz_matrix toPixels_ = fz_identity;
    pdf_obj* pageObj_ = nullptr;
    pdfcore::PageSpace space_;
    Recording rec_;
    pdfcore::Device draw_;
};

namespace {

// Forwards the page's content, operator by operator, to a drawing processor.
class DrawSink : public content::OpSink {
public:
    explicit DrawSink(pdf_processor* proc) : proc_(proc) {}
    content::Route route(int, const content::OpRecord&) override { return {proc_, nullptr}; }
    content::Route atEnd() override { return {proc_, nullptr}; }

private:
    pdf_processor* proc_;
};

}  // namespace

PageSnapshot::PageSnapshot(Request& req, pdf_document* doc, int pageIndex, bool picture)
    : PageSnapshot(req, doc, pageIndex, DuringRun{}, picture) {
    record();
}

PageSnapshot::PageSnapshot(Request& req, pdf_document* doc, int pageIndex, DuringRun, bool picture)
    : req_(&req), doc_(doc), page_(pageIndex), picture_(picture), on_(enabled()) {}

PageSnapshot::PageSnapshot(PageSnapshot&&) noexcept = default;
PageSnapshot::~PageSnapshot() = default;

PageSnapshot::Run PageSnapshot::startRun(const std::vector<fz_irect>* unseen) const {
    return Run(*req_, doc_, page_, names_, picture_, loaded_, before_ ? before_->glyphs.size() : 0, unseen);
}

PageSnapshot::Recording PageSnapshot::ownRun(const std::vector<fz_irect>* unseen) const {
    Run run = startRun(unseen);
    fz_context* ctx = req_->ctx;
    pdf_obj* pageObj = pdfcore::lookupPage(ctx, doc_, page_);
    run.content([&](pdf_processor* proc) {
        DrawSink sink(proc);
        content::walkContents(ctx, doc_, pdfcore::dictGet(ctx, pageObj, PDF_NAME(Contents)),
                              pdfcore::dictGetInheritable(ctx, pageObj, PDF_NAME(Resources)), sink);
    });
    return run.finish();
}

PageSnapshot::Recording PageSnapshot::listedRun(content::PageContent& pc, const std::vector<fz_irect>* unseen) const {
    fz_context* ctx = req_->ctx;
    Run run = startRun(unseen);
    pc = listPageWithin(*req_, ctx, doc_, pdfcore::lookupPage(ctx, doc_, page_), page_,
                        [&](fz_device* probe) { return run.device(probe); });
    return run.finish();
}

void PageSnapshot::spareBefore(const fz_rect& wireBox) {
    if (before_) throw std::logic_error("a page snapshot told what to spare after it was recorded");
    if (!on_ || !picture_) return;
    for (const fz_irect& px : sparedPixels({wireBox})) sparedBefore_.push_back(px);
}

bool PageSnapshot::coversSparedBefore(const std::vector<fz_irect>& spared) const {
    return std::all_of(sparedBefore_.begin(), sparedBefore_.end(), [&](const fz_irect& b) {
        return std::any_of(spared.begin(), spared.end(), [&](const fz_irect& u) {
            return u.x0 <= b.x0 && u.y0 <= b.y0 && u.x1 >= b.x1 && u.y1 >= b.y1;
        });
    });
}

void PageSnapshot::confirmSpared(const std::vector<fz_rect>& wireBoxes) {
    if (!before_ || sparedBefore_.empty() || coversSparedBefore(sparedPixels(wireBoxes))) return;
    sparedBefore_.clear();
    before_.reset();
    record();
}

void PageSnapshot::record() {
    if (on_) before_ = std::make_unique<Recording>(ownRun(&sparedBefore_));
}

content::PageContent PageSnapshot::listPage() {
    content::PageContent pc;
    if (!on_) return listPageWithin(*req_, req_->ctx, doc_, pdfcore::lookupPage(req_->ctx, doc_, page_), page_);
    before_ = std::make_unique<Recording>(listedRun(pc, &sparedBefore_));
    return pc;
}

void PageSnapshot::recordDuring(const std::function<void(pdf_processor* also)>& walk) {
    if (!on_) return walk(nullptr);
    Run run = startRun(&sparedBefore_);
    run.content(walk);
    before_ = std::make_unique<Recording>(run.finish());
}

void PageSnapshot::verifyOutside(const std::vector<fz_rect>& wireBoxes, const std::vector<fz_rect>& glyphBoxes) const {
    if (!on_) return;
    // What is drawn only where the compare does not look is left out of the picture after the change.
    std::vector<fz_irect> unseen = picture_ ? sparedPixels(wireBoxes) : std::vector<fz_irect>{};
    compare(ownRun(&unseen), wireBoxes, glyphBoxes);
}

std::vector<fz_irect> PageSnapshot::sparedPixels(const std::vector<fz_rect>& wireBoxes) const {
    fz_context* ctx = req_->ctx;
    pdfcore::PageSpace space = pdfcore::PageSpace::ofPageObj(ctx, pdfcore::lookupPage(ctx, doc_, page_));
    const float scale = kCheckDpi / 72;
    std::vector<fz_irect> spared;
    for (const fz_rect& w : wireBoxes) {
        fz_rect s = fz_transform_rect(pdfcore::normalized(space.fromWire(w)), fz_scale(scale, scale));
        spared.push_back({int(std::floor(s.x0)) - kEdgePixels, int(std::floor(s.y0)) - kEdgePixels,
                          int(std::ceil(s.x1)) + kEdgePixels, int(std::ceil(s.y1)) + kEdgePixels});
    }
    return spared;
}

content::PageContent PageSnapshot::listAndVerifyGlyphs() const {
    content::PageContent pc;
    if (!on_) return listPageWithin(*req_, req_->ctx, doc_, pdfcore::lookupPage(req_->ctx, doc_, page_), page_);
    compare(listedRun(pc), {}, {});
    return pc;
}

void PageSnapshot::compare(const Recording& after, const std::vector<fz_rect>& wireBoxes,
                           const std::vector<fz_rect>& glyphBoxes) const {
    if (!before_) throw std::logic_error("a page snapshot compared before it was recorded");
    fz_context* ctx = req_->ctx;
    pdfcore::PageSpace space = pdfcore::PageSpace::ofPageObj(ctx, pdfcore::lookupPage(ctx, doc_, page_));
    std::vector<fz_rect> boxes;
    for (const fz_rect& w : wireBoxes) boxes.push_back(pdfcore::normalized(space.fromWire(w)));
    std::vector<fz_rect> textBoxes = boxes;
    for (const fz_rect& w : glyphBoxes) textBoxes.push_back(pdfcore::normalized(space.fromWire(w)));

    // Text first: it names what went wrong in words.
    std::vector<const ShownGlyph*> was = outside(before_->glyphs, textBoxes), is = outside(after.glyphs, textBoxes);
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
    std::vector<fz_irect> spared = sparedPixels(wireBoxes);
    // The picture before the change left out only pixels this compare leaves out too.
    if (!coversSparedBefore(spared))
        throw std::logic_error("a page snapshot spared a box before the change that the change did not declare");
    const fz_pixmap* a = before_->picture.get();
    const fz_pixmap* b = after.picture.get();
    if (a->w != b->w || a->h != b->h || a->x != b->x || a->y != b->y)
        refuse("the page's size", "the page's bounds changed");
    const float scale = kCheckDpi / 72;
    for (fz_irect& sp : spared) sp = fz_translate_irect(sp, -a->x, -a->y);
    long changed = 0;
    fz_irect where{a->w, a->h, -1, -1};
    const int n = a->n;
    const size_t rowBytes = size_t(a->w) * size_t(n);
    std::vector<std::pair<int, int>> open;  // a row's stretches outside every spared box, [x0, x1)
    for (int y = 0; y < a->h; ++y) {
        const unsigned char* ra = a->samples + size_t(y) * a->stride;
        const unsigned char* rb = b->samples + size_t(y) * b->stride;
        if (std::memcmp(ra, rb, rowBytes) == 0) continue;  // most rows: nothing changed in them
        std::vector<std::pair<int, int>> covered;
        for (const fz_irect& sp : spared)
            if (y >= sp.y0 && y < sp.y1 && sp.x0 < sp.x1)
                covered.push_back({std::max(0, sp.x0), std::min(a->w, sp.x1)});
        std::sort(covered.begin(), covered.end());
        open.clear();
        int x = 0;
        for (const auto& [c0, c1] : covered) {
            if (c0 > x) open.push_back({x, c0});
            x = std::max(x, c1);
        }
        if (x < a->w) open.push_back({x, a->w});
        for (const auto& [x0, x1] : open) {
            const unsigned char* pa = ra + size_t(x0) * n;
            const unsigned char* pb = rb + size_t(x0) * n;
            if (std::memcmp(pa, pb, size_t(x1 - x0) * n) == 0) continue;
            for (int px = x0; px < x1; ++px, pa += n, pb += n) {
                bool differs = false;
                for (int c = 0; c < 3; ++c) differs = differs || std::abs(int(pa[c]) - int(pb[c])) > kPixelTolerance;
                if (!differs) continue;
                ++changed;
                where.x0 = std::min(where.x0, px), where.y0 = std::min(where.y0, y);
                where.x1 = std::max(where.x1, px + 1), where.y1 = std::max(where.y1, y + 1);
            }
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
