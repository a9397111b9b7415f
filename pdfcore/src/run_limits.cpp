/*
 * Puts a device between MuPDF and the real target that forwards drawing calls and ends the run
 * when a limit is passed. Most callbacks go through check, which looks at the stop request and the
 * deadline; beginTile also limits how often a tile repeats and how deep patterns nest. A passed
 * limit ends in trip, which records the reason, sets the cookie's abort flag and throws. The
 * caller can read the reason from tripOf or from the shared Trip it handed in.
 */
#include "pdfcore/run_limits.h"

#include <algorithm>
#include <cmath>

namespace pdfcore {
namespace {

using Clock = std::chrono::steady_clock;

// One use of a tiling pattern may paint its tile this many times. Finer hatching over the largest
// pages stays well below it; beyond it drawing takes minutes to hours and cannot be interrupted.
constexpr double kMaxTileRepeats = 5e7;
// Patterns drawn inside patterns, this deep at most. A pattern that draws itself nests until MuPDF's
// own limit, and when each level uses itself twice the work doubles with every level.
constexpr int kMaxTileNesting = 16;

struct LimitDevice {
    // Must stay the first member: MuPDF hands back a pointer to it, and limited casts that to the
    // whole struct.
    fz_device super;
    fz_device* target;
    fz_cookie* cookie;
    RunLimits limits;
    int tileDepth;
    Trip trip;
    // May be null. It outlives the device if the caller's variable does, so the reason can still
    // be read after the device is dropped.
    Trip* shared;
};

LimitDevice* limited(fz_device* dev) {
    return reinterpret_cast<LimitDevice*>(dev);
}

// C frames only from here on: these run inside MuPDF and may throw with fz_throw.
void trip(fz_context* ctx, LimitDevice* d, Trip why) {
    // The reason is stored before the throw, as nothing after fz_throw runs. The abort flag tells
    // the rest of the run to stop even if the exception is caught on the way.
    d->trip = why;
    if (d->shared) *d->shared = why;
    d->cookie->abort = 1;
    fz_throw(ctx, FZ_ERROR_ABORT, "page limit reached");
}

// Gives back the target so that it can stand as an argument: it is evaluated before the forwarded
// call starts, and once a limit trips the target never sees that call. A stop request wins over a
// passed deadline when both hold.
fz_device* check(fz_context* ctx, fz_device* dev) {
    LimitDevice* d = limited(dev);
    if (stopped(d->limits.stop)) trip(ctx, d, Trip::Stopped);
    if (Clock::now() > d->limits.deadline) trip(ctx, d, Trip::Time);
    return d->target;
}
fz_device* target(fz_device* dev) {
    return limited(dev)->target;
}

// Like the callbacks after it, this keeps no object with a destructor, because fz_throw leaves by
// longjmp and would skip it.
void fillPath(fz_context* ctx, fz_device* dev, const fz_path* path, int evenOdd, fz_matrix ctm, fz_colorspace* cs,
              const float* color, float alpha, fz_color_params cp) {
    fz_fill_path(ctx, check(ctx, dev), path, evenOdd, ctm, cs, color, alpha, cp);
}
void strokePath(fz_context* ctx, fz_device* dev, const fz_path* path, const fz_stroke_state* stroke, fz_matrix ctm,
                fz_colorspace* cs, const float* color, float alpha, fz_color_params cp) {
    fz_stroke_path(ctx, check(ctx, dev), path, stroke, ctm, cs, color, alpha, cp);
}
void clipPath(fz_context* ctx, fz_device* dev, const fz_path* path, int evenOdd, fz_matrix ctm, fz_rect scissor) {
    fz_clip_path(ctx, check(ctx, dev), path, evenOdd, ctm, scissor);
}
void clipStrokePath(fz_context* ctx, fz_device* dev, const fz_path* path, const fz_stroke_state* stroke, fz_matrix ctm,
                    fz_rect scissor) {
    fz_clip_stroke_path(ctx, check(ctx, dev), path, stroke, ctm, scissor);
}
void fillText(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_colorspace* cs,
              const float* color, float alpha, fz_color_params cp) {
    fz_fill_text(ctx, check(ctx, dev), text, ctm, cs, color, alpha, cp);
}
void strokeText(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state* stroke, fz_matrix ctm,
                fz_colorspace* cs, const float* color, float alpha, fz_color_params cp) {
    fz_stroke_text(ctx, check(ctx, dev), text, stroke, ctm, cs, color, alpha, cp);
}
void clipText(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_rect scissor) {
    fz_clip_text(ctx, check(ctx, dev), text, ctm, scissor);
}
void clipStrokeText(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state* stroke, fz_matrix ctm,
                    fz_rect scissor) {
    fz_clip_stroke_text(ctx, check(ctx, dev), text, stroke, ctm, scissor);
}
void ignoreText(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm) {
    fz_ignore_text(ctx, check(ctx, dev), text, ctm);
}
void fillShade(fz_context* ctx, fz_device* dev, fz_shade* shade, fz_matrix ctm, float alpha, fz_color_params cp) {
    fz_fill_shade(ctx, check(ctx, dev), shade, ctm, alpha, cp);
}
void fillImage(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm, float alpha, fz_color_params cp) {
    fz_fill_image(ctx, check(ctx, dev), image, ctm, alpha, cp);
}
void fillImageMask(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm, fz_colorspace* cs,
                   const float* color, float alpha, fz_color_params cp) {
    fz_fill_image_mask(ctx, check(ctx, dev), image, ctm, cs, color, alpha, cp);
}
void clipImageMask(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm, fz_rect scissor) {
    fz_clip_image_mask(ctx, check(ctx, dev), image, ctm, scissor);
}
// Calls that close something skip the check, here and below, so a limit does not trip between an
// accepted begin and the forwarding of its end.
void popClip(fz_context* ctx, fz_device* dev) {
    fz_pop_clip(ctx, target(dev));
}
void beginMask(fz_context* ctx, fz_device* dev, fz_rect area, int luminosity, fz_colorspace* cs, const float* bc,
               fz_color_params cp) {
    fz_begin_mask(ctx, check(ctx, dev), area, luminosity, cs, bc, cp);
}
void endMask(fz_context* ctx, fz_device* dev) {
    fz_end_mask(ctx, target(dev));
}
void beginGroup(fz_context* ctx, fz_device* dev, fz_rect area, fz_colorspace* cs, int isolated, int knockout,
                int blendmode, float alpha) {
    fz_begin_group(ctx, check(ctx, dev), area, cs, isolated, knockout, blendmode, alpha);
}
void endGroup(fz_context* ctx, fz_device* dev) {
    fz_end_group(ctx, target(dev));
}
int beginTile(fz_context* ctx, fz_device* dev, fz_rect area, fz_rect view, float xstep, float ystep, fz_matrix ctm,
              int id) {
    check(ctx, dev);
    LimitDevice* d = limited(dev);
    // Only a target that really paints pays for each repeat; the nesting limit below holds in
    // either case.
    if (d->limits.painting) {
        // area and the steps are in pattern space: how many times the tile is painted.
        double across = (double(area.x1) - area.x0) / std::fabs(double(xstep));
        // An area of 1000 by 1000 with steps of 0.1 makes 10000 times 10000, or 1e8 repeats, and
        // trips. Steps may be negative, hence fabs, and a zero step under a real area gives
        // infinity, which trips too.
        double down = (double(area.y1) - area.y0) / std::fabs(double(ystep));
        // Each direction counts at least once, so a small extent one way cannot hide a huge count
        // the other way.
        double repeats = std::max(1.0, across) * std::max(1.0, down);
        if (!(repeats <= kMaxTileRepeats)) trip(ctx, d, Trip::Tiles);
    }
    // Tested before the target is called: with 16 patterns open, the next one is refused and the
    // target has nothing to close for it.
    if (d->tileDepth >= kMaxTileNesting) trip(ctx, d, Trip::Nesting);
    // The result must reach the caller unchanged: when it is not 0, the target has the tile
    // already and its content need not be drawn again.
    int cached = fz_begin_tile_id(ctx, d->target, area, view, xstep, ystep, ctm, id);
    ++d->tileDepth;  // every begin is matched by an end, cached or not
    return cached;
}
void endTile(fz_context* ctx, fz_device* dev) {
    --limited(dev)->tileDepth;
    fz_end_tile(ctx, target(dev));
}
// Passes on a setting and draws nothing, so no limit is looked at.
void renderFlags(fz_context* ctx, fz_device* dev, int set, int clear) {
    fz_render_flags(ctx, target(dev), set, clear);
}
void setDefaultColorspaces(fz_context* ctx, fz_device* dev, fz_default_colorspaces* cs) {
    fz_set_default_colorspaces(ctx, target(dev), cs);
}
void beginLayer(fz_context* ctx, fz_device* dev, const char* name) {
    fz_begin_layer(ctx, check(ctx, dev), name);
}
void endLayer(fz_context* ctx, fz_device* dev) {
    fz_end_layer(ctx, target(dev));
}

}  // namespace

// The cookie must not be null, since trip writes to it without a test. It and the target must live
// as long as this device is in use.
fz_device* newLimitDevice(fz_context* ctx, fz_device* target, fz_cookie* cookie, const RunLimits& limits,
                          Trip* shared) {
    LimitDevice* d = fz_new_derived_device(ctx, LimitDevice);
    // Whoever runs the page asks this device for its hints, so it must answer as the target would.
    d->super.hints = target->hints;
    d->super.flags = target->flags;
    // MuPDF skips a call whose callback is not set, so a kind of drawing left out of this list
    // would silently never reach the target.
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
    // No reference is taken, and no close or drop callback is set here: closing and dropping the
    // target remains the caller's task.
    d->target = target;
    d->cookie = cookie;
    d->limits = limits;
    d->tileDepth = 0;
    d->trip = Trip::None;
    d->shared = shared;
    return &d->super;
}

// Valid only for a device from newLimitDevice, and only until it is dropped. None means that no
// limit was hit.
Trip tripOf(fz_device* limitDevice) {
    return limited(limitDevice)->trip;
}

}  // namespace pdfcore
