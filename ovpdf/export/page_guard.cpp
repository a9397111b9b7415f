#include "export/page_guard.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>

#include "content/content_model.h"
#include "content/image_shield.h"
#include "pdfcore/error.h"
#include "protocol/failure.h"
#include "protocol/request.h"

using pdfcore::call;

namespace ovpdf {
namespace {

using Clock = std::chrono::steady_clock;

// One use of a tiling pattern may paint its tile this many times. Finer hatching over the largest
// pages stays well below it; beyond it drawing takes minutes to hours and cannot be interrupted.
constexpr double kMaxTileRepeats = 5e7;
// Patterns drawn inside patterns, this deep at most. A pattern that draws itself nests until MuPDF's
// own limit, and when each level uses itself twice the work doubles with every level.
constexpr int kMaxTileNesting = 16;

// 30 seconds per page; ORVIK_ENGINE_PAGE_SECONDS changes it (tests, slow machines).
std::chrono::milliseconds pageTimeLimit() {
    static const std::chrono::milliseconds limit = [] {
        long long seconds = 30;
        if (const char* v = std::getenv("ORVIK_ENGINE_PAGE_SECONDS")) {
            char* end = nullptr;
            long long s = std::strtoll(v, &end, 10);
            if (end != v && *end == 0 && s > 0 && s < 86400) seconds = s;
        }
        return std::chrono::milliseconds(seconds * 1000);
    }();
    return limit;
}

enum class Trip { None, Time, Tiles, Nesting, Stopped };

// Passes every call on to the target device after checking the limits. A limit that trips throws
// MuPDF's abort error from inside the interpreter (which lets aborts through every level of
// nesting) and sets the run's cookie, so MuPDF's own checks stop as well.
struct GuardDevice {
    fz_device super;
    fz_device* target;
    fz_cookie* cookie;
    const int* requestAbort;
    Clock::time_point deadline;
    bool drawing;
    int tileDepth;
    Trip trip;
    const DrawFilter* filter;  // null: everything is drawn
    int maskDepth;             // inside a soft mask's definition everything is drawn
    Trip* shared;              // also told what tripped (the device may not outlive the run)
};

GuardDevice* guard(fz_device* dev) {
    return reinterpret_cast<GuardDevice*>(dev);
}

// C frames only from here on: these run inside MuPDF and may throw with fz_throw.
void trip(fz_context* ctx, GuardDevice* g, Trip why) {
    g->trip = why;
    if (g->shared) *g->shared = why;
    g->cookie->abort = 1;
    fz_throw(ctx, FZ_ERROR_ABORT, "page limit reached");
}

fz_rect pathBox(fz_context* ctx, GuardDevice* g, const fz_path* path, const fz_stroke_state* stroke, fz_matrix ctm) {
    if (!g->filter || !g->filter->dropPath) return fz_empty_rect;
    return fz_bound_path(ctx, path, stroke, ctm);
}

// Whether the filter keeps a painting call of this kind; clips, groups and masks always pass.
bool keeps(GuardDevice* g, DrawFilter::Kind kind, fz_rect deviceBox) {
    const DrawFilter* f = g->filter;
    if (!f || g->maskDepth > 0) return true;
    switch (kind) {
        case DrawFilter::Kind::Text:
            return f->text;
        case DrawFilter::Kind::Image:
            return f->images;
        case DrawFilter::Kind::Shading:
            return f->vectors;
        case DrawFilter::Kind::Path:
            if (!f->vectors) return false;
            return !f->dropPath || !f->dropPath(deviceBox);
    }
    return true;
}

void check(fz_context* ctx, fz_device* dev) {
    GuardDevice* g = guard(dev);
    if (*g->requestAbort) trip(ctx, g, Trip::Stopped);
    if (Clock::now() > g->deadline) trip(ctx, g, Trip::Time);
}

void fillPath(fz_context* ctx, fz_device* dev, const fz_path* path, int evenOdd, fz_matrix ctm, fz_colorspace* cs,
              const float* color, float alpha, fz_color_params cp) {
    check(ctx, dev);
    if (!keeps(guard(dev), DrawFilter::Kind::Path, pathBox(ctx, guard(dev), path, nullptr, ctm))) return;
    fz_fill_path(ctx, guard(dev)->target, path, evenOdd, ctm, cs, color, alpha, cp);
}
void strokePath(fz_context* ctx, fz_device* dev, const fz_path* path, const fz_stroke_state* stroke, fz_matrix ctm,
                fz_colorspace* cs, const float* color, float alpha, fz_color_params cp) {
    check(ctx, dev);
    if (!keeps(guard(dev), DrawFilter::Kind::Path, pathBox(ctx, guard(dev), path, stroke, ctm))) return;
    fz_stroke_path(ctx, guard(dev)->target, path, stroke, ctm, cs, color, alpha, cp);
}
void clipPath(fz_context* ctx, fz_device* dev, const fz_path* path, int evenOdd, fz_matrix ctm, fz_rect scissor) {
    check(ctx, dev);
    fz_clip_path(ctx, guard(dev)->target, path, evenOdd, ctm, scissor);
}
void clipStrokePath(fz_context* ctx, fz_device* dev, const fz_path* path, const fz_stroke_state* stroke, fz_matrix ctm,
                    fz_rect scissor) {
    check(ctx, dev);
    fz_clip_stroke_path(ctx, guard(dev)->target, path, stroke, ctm, scissor);
}
void fillText(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_colorspace* cs,
              const float* color, float alpha, fz_color_params cp) {
    check(ctx, dev);
    if (!keeps(guard(dev), DrawFilter::Kind::Text, fz_empty_rect)) return;
    fz_fill_text(ctx, guard(dev)->target, text, ctm, cs, color, alpha, cp);
}
void strokeText(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state* stroke, fz_matrix ctm,
                fz_colorspace* cs, const float* color, float alpha, fz_color_params cp) {
    check(ctx, dev);
    if (!keeps(guard(dev), DrawFilter::Kind::Text, fz_empty_rect)) return;
    fz_stroke_text(ctx, guard(dev)->target, text, stroke, ctm, cs, color, alpha, cp);
}
void clipText(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_rect scissor) {
    check(ctx, dev);
    fz_clip_text(ctx, guard(dev)->target, text, ctm, scissor);
}
void clipStrokeText(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state* stroke, fz_matrix ctm,
                    fz_rect scissor) {
    check(ctx, dev);
    fz_clip_stroke_text(ctx, guard(dev)->target, text, stroke, ctm, scissor);
}
void ignoreText(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm) {
    check(ctx, dev);
    if (!keeps(guard(dev), DrawFilter::Kind::Text, fz_empty_rect)) return;
    fz_ignore_text(ctx, guard(dev)->target, text, ctm);
}
void fillShade(fz_context* ctx, fz_device* dev, fz_shade* shade, fz_matrix ctm, float alpha, fz_color_params cp) {
    check(ctx, dev);
    if (!keeps(guard(dev), DrawFilter::Kind::Shading, fz_empty_rect)) return;
    fz_fill_shade(ctx, guard(dev)->target, shade, ctm, alpha, cp);
}
void fillImage(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm, float alpha, fz_color_params cp) {
    check(ctx, dev);
    if (!keeps(guard(dev), DrawFilter::Kind::Image, fz_empty_rect)) return;
    fz_fill_image(ctx, guard(dev)->target, image, ctm, alpha, cp);
}
void fillImageMask(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm, fz_colorspace* cs,
                   const float* color, float alpha, fz_color_params cp) {
    check(ctx, dev);
    if (!keeps(guard(dev), DrawFilter::Kind::Image, fz_empty_rect)) return;
    fz_fill_image_mask(ctx, guard(dev)->target, image, ctm, cs, color, alpha, cp);
}
void clipImageMask(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm, fz_rect scissor) {
    check(ctx, dev);
    fz_clip_image_mask(ctx, guard(dev)->target, image, ctm, scissor);
}
// Closing calls pass unchecked, so the target's nesting stays balanced.
void popClip(fz_context* ctx, fz_device* dev) {
    fz_pop_clip(ctx, guard(dev)->target);
}
void beginMask(fz_context* ctx, fz_device* dev, fz_rect area, int luminosity, fz_colorspace* cs, const float* bc,
               fz_color_params cp) {
    check(ctx, dev);
    ++guard(dev)->maskDepth;
    fz_begin_mask(ctx, guard(dev)->target, area, luminosity, cs, bc, cp);
}
void endMask(fz_context* ctx, fz_device* dev) {
    if (guard(dev)->maskDepth > 0) --guard(dev)->maskDepth;
    fz_end_mask(ctx, guard(dev)->target);
}
void beginGroup(fz_context* ctx, fz_device* dev, fz_rect area, fz_colorspace* cs, int isolated, int knockout,
                int blendmode, float alpha) {
    check(ctx, dev);
    fz_begin_group(ctx, guard(dev)->target, area, cs, isolated, knockout, blendmode, alpha);
}
void endGroup(fz_context* ctx, fz_device* dev) {
    fz_end_group(ctx, guard(dev)->target);
}
int beginTile(fz_context* ctx, fz_device* dev, fz_rect area, fz_rect view, float xstep, float ystep, fz_matrix ctm,
              int id) {
    check(ctx, dev);
    GuardDevice* g = guard(dev);
    if (g->drawing) {
        // area and the steps are in pattern space: how many times the tile is painted.
        double across = (double(area.x1) - area.x0) / std::fabs(double(xstep));
        double down = (double(area.y1) - area.y0) / std::fabs(double(ystep));
        double repeats = std::max(1.0, across) * std::max(1.0, down);
        if (!(repeats <= kMaxTileRepeats)) trip(ctx, g, Trip::Tiles);
    }
    if (g->tileDepth >= kMaxTileNesting) trip(ctx, g, Trip::Nesting);
    int cached = fz_begin_tile_id(ctx, g->target, area, view, xstep, ystep, ctm, id);
    ++g->tileDepth;  // every begin is matched by an end, cached or not
    return cached;
}
void endTile(fz_context* ctx, fz_device* dev) {
    --guard(dev)->tileDepth;
    fz_end_tile(ctx, guard(dev)->target);
}
void renderFlags(fz_context* ctx, fz_device* dev, int set, int clear) {
    fz_render_flags(ctx, guard(dev)->target, set, clear);
}
void setDefaultColorspaces(fz_context* ctx, fz_device* dev, fz_default_colorspaces* cs) {
    fz_set_default_colorspaces(ctx, guard(dev)->target, cs);
}
void beginLayer(fz_context* ctx, fz_device* dev, const char* name) {
    check(ctx, dev);
    fz_begin_layer(ctx, guard(dev)->target, name);
}
void endLayer(fz_context* ctx, fz_device* dev) {
    fz_end_layer(ctx, guard(dev)->target);
}

fz_device* newGuardDevice(fz_context* ctx, fz_device* target, fz_cookie* cookie, const int* requestAbort,
                          Clock::time_point deadline, bool drawing, const DrawFilter* filter) {
    GuardDevice* g = fz_new_derived_device(ctx, GuardDevice);
    g->super.hints = target->hints;
    g->super.flags = target->flags;
    g->super.fill_path = fillPath;
    g->super.stroke_path = strokePath;
    g->super.clip_path = clipPath;
    g->super.clip_stroke_path = clipStrokePath;
    g->super.fill_text = fillText;
    g->super.stroke_text = strokeText;
    g->super.clip_text = clipText;
    g->super.clip_stroke_text = clipStrokeText;
    g->super.ignore_text = ignoreText;
    g->super.fill_shade = fillShade;
    g->super.fill_image = fillImage;
    g->super.fill_image_mask = fillImageMask;
    g->super.clip_image_mask = clipImageMask;
    g->super.pop_clip = popClip;
    g->super.begin_mask = beginMask;
    g->super.end_mask = endMask;
    g->super.begin_group = beginGroup;
    g->super.end_group = endGroup;
    g->super.begin_tile = beginTile;
    g->super.end_tile = endTile;
    g->super.render_flags = renderFlags;
    g->super.set_default_colorspaces = setDefaultColorspaces;
    g->super.begin_layer = beginLayer;
    g->super.end_layer = endLayer;
    g->target = target;
    g->cookie = cookie;
    g->requestAbort = requestAbort;
    g->deadline = deadline;
    g->drawing = drawing;
    g->tileDepth = 0;
    g->trip = Trip::None;
    g->filter = filter;
    g->maskDepth = 0;
    g->shared = nullptr;
    return &g->super;
}

void failFor(Trip why, int pageIndex);

// Runs page through target under the limits; when one trips, fails the request naming the page.
// The request's stop ends the run early and leaves the failure to the caller's stop check.
void runWithin(Request& req, fz_context* ctx, fz_page* page, fz_device* target, fz_matrix ctm, int pageIndex,
               bool drawing, const DrawFilter* filter = nullptr) {
    if (pdf_page* p = pdf_page_from_fz_page(ctx, page)) content::shieldPageImages(ctx, p->obj);
    fz_cookie cookie{};
    Clock::time_point deadline = Clock::now() + pageTimeLimit();
    pdfcore::Device dev(ctx, call(ctx, [&] {
                            return newGuardDevice(ctx, target, &cookie, &req.cookie.abort, deadline, drawing, filter);
                        }));
    Trip why = Trip::None;
    try {
        call(ctx, [&] {
            if (filter) {
                // The filter leaves parts of the page's own content out; comments and form fields
                // are drawn whole.
                fz_run_page_contents(ctx, page, dev.get(), ctm, &cookie);
                guard(dev.get())->filter = nullptr;
                fz_run_page_annots(ctx, page, dev.get(), ctm, &cookie);
                fz_run_page_widgets(ctx, page, dev.get(), ctm, &cookie);
            } else {
                fz_run_page(ctx, page, dev.get(), ctm, &cookie);
            }
            fz_close_device(ctx, dev.get());
        });
    } catch (const pdfcore::Error&) {
        why = guard(dev.get())->trip;
        if (why == Trip::None) throw;
    }
    if (why == Trip::None) why = guard(dev.get())->trip;
    failFor(why, pageIndex);
}

// Fails the request for a limit that tripped, naming the page; nothing for none or a stop.
void failFor(Trip why, int pageIndex) {
    std::string named = "Page " + std::to_string(pageIndex + 1);
    switch (why) {
        case Trip::None:
        case Trip::Stopped:
            return;
        case Trip::Time:
            throw Failure(code::damaged,
                          named + " is damaged: reading it did not finish within " +
                              std::to_string(pageTimeLimit().count() / 1000) + " seconds.",
                          "page time limit reached");
        case Trip::Tiles:
            throw Failure(code::damaged, named + " is damaged: a pattern on it repeats too many times to draw.",
                          "tiling pattern over the repeat limit");
        case Trip::Nesting:
            throw Failure(code::damaged, named + " is damaged: a pattern on it draws itself without end.",
                          "tiling patterns nested too deep");
    }
}

}  // namespace

pdfcore::Pixmap drawPageWithin(Request& req, fz_context* ctx, fz_page* page, fz_matrix ctm, int pageIndex) {
    return drawPageWithin(req, ctx, page, ctm, pageIndex, nullptr);
}

pdfcore::Pixmap drawPageWithin(Request& req, fz_context* ctx, fz_page* page, fz_matrix ctm, int pageIndex,
                               const DrawFilter* filter) {
    fz_rect bounds = call(ctx, [&] { return fz_bound_page(ctx, page); });
    fz_irect box = fz_round_rect(fz_transform_rect(bounds, ctm));
    pdfcore::Pixmap pix(ctx, call(ctx, [&] {
                            fz_pixmap* p = fz_new_pixmap_with_bbox(ctx, fz_device_rgb(ctx), box, nullptr, 0);
                            fz_try(ctx) {
                                fz_clear_pixmap_with_value(ctx, p, 0xFF);
                            }
                            fz_catch(ctx) {
                                fz_drop_pixmap(ctx, p);
                                fz_rethrow(ctx);
                            }
                            return p;
                        }));
    pdfcore::Device draw(ctx, call(ctx, [&] { return fz_new_draw_device(ctx, ctm, pix.get()); }));
    runWithin(req, ctx, page, draw.get(), fz_identity, pageIndex, true, filter);
    call(ctx, [&] { fz_close_device(ctx, draw.get()); });
    return pix;
}

void runPageWithin(Request& req, fz_context* ctx, fz_page* page, fz_device* target, fz_matrix ctm, int pageIndex) {
    runWithin(req, ctx, page, target, ctm, pageIndex, true);
}

pdfcore::StextPage readPageTextWithin(Request& req, fz_context* ctx, fz_page* page, const fz_stext_options& options,
                                      int pageIndex) {
    fz_rect bounds = call(ctx, [&] { return fz_bound_page(ctx, page); });
    pdfcore::StextPage text(ctx, call(ctx, [&] { return fz_new_stext_page(ctx, bounds); }));
    pdfcore::Device dev(ctx, call(ctx, [&] { return fz_new_stext_device(ctx, text.get(), &options); }));
    runWithin(req, ctx, page, dev.get(), fz_identity, pageIndex, false);
    call(ctx, [&] { fz_close_device(ctx, dev.get()); });
    return text;
}

void runWithinLimits(Request& req, fz_context* ctx, int pageIndex, const GuardedRun& run) {
    fz_cookie cookie{};
    Clock::time_point deadline = Clock::now() + pageTimeLimit();
    Trip why = Trip::None;
    try {
        run(&cookie, [&](fz_device* target) {
            pdfcore::Device dev(ctx, call(ctx, [&] {
                                    return newGuardDevice(ctx, target, &cookie, &req.cookie.abort, deadline, false,
                                                          nullptr);
                                }));
            guard(dev.get())->shared = &why;
            return dev;
        });
    } catch (const pdfcore::Error&) {
        // A stop ends the run with MuPDF's abort error: its result would be partial.
        if (why == Trip::None || why == Trip::Stopped) throw;
    }
    failFor(why, pageIndex);
}

void failWalkTooLong(int pageIndex, bool ownOps) {
    if (ownOps)
        throw Failure(code::damaged,
                      "Page " + std::to_string(pageIndex + 1) + " holds more than " +
                          std::to_string(content::kMaxContentOps / 1'000'000) +
                          " million drawing operators, more than the PDF engine can follow.",
                      "content over the operator limit");
    throw Failure(code::damaged,
                  "Page " + std::to_string(pageIndex + 1) +
                      " is damaged: its drawings use each other too many times over to be followed.",
                  "content walk over the operator limit");
}

content::PageContent listPageWithin(Request& req, fz_context* ctx, pdf_document* doc, pdf_obj* pageObj, int pageIndex) {
    content::shieldPageImages(ctx, pageObj);
    content::PageContent pc;
    followingPage(pageIndex, [&] {
        runWithinLimits(req, ctx, pageIndex, [&](fz_cookie* cookie, const DeviceGuard& guard) {
            pc = content::listPage(ctx, doc, pageObj, cookie, guard);
        });
    });
    return pc;
}

}  // namespace ovpdf
