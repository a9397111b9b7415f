/*
 * Runs MuPDF over one page under limits on time and tiling patterns, and turns a tripped limit
 * into a request failure that names the page. Each run opens a PageReading to fix its deadline and
 * wraps the target in a limit device; the trip recorded there then decides between a result and a
 * failure, while a stop is left to the caller. For filtered drawing a FilterDevice sits between
 * the limit device and the target and forwards only what is kept. Readings of the same page within
 * a request draw on one time allowance, kept in the request's pageTime map under its mutex.
 */
#include "export/page_guard.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string>

#include "content/content_model.h"
#include "content/image_shield.h"
#include "pdfcore/error.h"
#include "pdfcore/run_limits.h"
#include "protocol/failure.h"
#include "protocol/request.h"

using pdfcore::call;

namespace ovpdf {
namespace {

using Clock = std::chrono::steady_clock;
using pdfcore::Trip;

// 30 seconds per page; ORVIK_ENGINE_PAGE_SECONDS changes it (tests, slow machines).
std::chrono::milliseconds pageTimeLimit() {
    // Worked out once per process, on first use; changing the variable later has no effect.
    static const std::chrono::milliseconds limit = [] {
        long long seconds = 30;
        if (const char* v = std::getenv("ORVIK_ENGINE_PAGE_SECONDS")) {
            char* end = nullptr;
            long long s = std::strtoll(v, &end, 10);
            // The whole value must be a number from 1 to 86399: "45" sets 45 seconds, while "45s",
            // "0" and "86400" leave the 30.
            if (end != v && *end == 0 && s > 0 && s < 86400) seconds = s;
        }
        return std::chrono::milliseconds(seconds * 1000);
    }();
    return limit;
}

// The innermost PageReading alive on this thread. Each reading remembers the one before it in
// outer_, so nested readings form a stack; being per thread, pages read in parallel do not see
// each other's.
thread_local PageReading* tReading = nullptr;

// The stop is passed as a pointer to the request's flag, not as its value, so an abort raised in
// the middle of a run is still noticed.
pdfcore::RunLimits limitsFor(Request& req, const PageReading& reading, bool painting) {
    pdfcore::RunLimits limits;
    limits.deadline = reading.deadline();
    limits.stop = &req.cookie.abort;
    limits.painting = painting;
    return limits;
}

// Leaves out of a drawing what its filter does not keep, and passes everything else on.
struct FilterDevice {
    // Must stay the first member: MuPDF hands the callbacks an fz_device pointer, and filtered
    // casts it straight back to this struct.
    fz_device super;
    // Not owned and no reference taken, so the target has to outlive this device.
    fz_device* target;
    const DrawFilter* filter;  // null once the page's own content is drawn
    int maskDepth;             // inside a soft mask's definition everything is drawn
};

FilterDevice* filtered(fz_device* dev) {
    return reinterpret_cast<FilterDevice*>(dev);
}
fz_device* target(fz_device* dev) {
    return filtered(dev)->target;
}

// Whether the filter keeps a painting call of this kind; clips, groups and masks always pass.
bool keeps(fz_device* dev, DrawFilter::Kind kind, fz_rect deviceBox) {
    const DrawFilter* f = filtered(dev)->filter;
    // A soft mask's content sets how transparent other content is, so leaving part of it out would
    // change the look of things the filter keeps.
    if (!f || filtered(dev)->maskDepth > 0) return true;
    switch (kind) {
        case DrawFilter::Kind::Text:
            return f->text;
        case DrawFilter::Kind::Image:
            return f->images;
        case DrawFilter::Kind::Shading:
            return f->vectors;
        case DrawFilter::Kind::Path:
            // A path has two tests to pass: the vectors flag, then dropPath if one is set. Without
            // a dropPath function every path passes the second.
            if (!f->vectors) return false;
            return !f->dropPath || !f->dropPath(deviceBox);
    }
    return true;
}

// C frames only from here on: these run inside MuPDF and may throw with fz_throw.
bool keepsPath(fz_context* ctx, fz_device* dev, const fz_path* path, const fz_stroke_state* stroke, fz_matrix ctm) {
    // The box is only measured when dropPath will look at it, which spares other filters the cost.
    // drawPageWithin runs the page with the identity matrix, so there the box is in page units,
    // not in pixels of the pixmap.
    const DrawFilter* f = filtered(dev)->filter;
    fz_rect box = f && f->dropPath ? fz_bound_path(ctx, path, stroke, ctm) : fz_empty_rect;
    return keeps(dev, DrawFilter::Kind::Path, box);
}

void fillPath(fz_context* ctx, fz_device* dev, const fz_path* path, int evenOdd, fz_matrix ctm, fz_colorspace* cs,
              const float* color, float alpha, fz_color_params cp) {
    if (keepsPath(ctx, dev, path, nullptr, ctm))
        fz_fill_path(ctx, target(dev), path, evenOdd, ctm, cs, color, alpha, cp);
}
void strokePath(fz_context* ctx, fz_device* dev, const fz_path* path, const fz_stroke_state* stroke, fz_matrix ctm,
                fz_colorspace* cs, const float* color, float alpha, fz_color_params cp) {
    // The stroke state goes into the measurement, so the box includes the line's width; fillPath
    // passes null because a fill has none.
    if (keepsPath(ctx, dev, path, stroke, ctm))
        fz_stroke_path(ctx, target(dev), path, stroke, ctm, cs, color, alpha, cp);
}
// Clips are forwarded even when paths are filtered out: each one is matched by a later popClip,
// and dropping it would leave the target's clip stack out of balance.
void clipPath(fz_context* ctx, fz_device* dev, const fz_path* path, int evenOdd, fz_matrix ctm, fz_rect scissor) {
    fz_clip_path(ctx, target(dev), path, evenOdd, ctm, scissor);
}
void clipStrokePath(fz_context* ctx, fz_device* dev, const fz_path* path, const fz_stroke_state* stroke, fz_matrix ctm,
                    fz_rect scissor) {
    fz_clip_stroke_path(ctx, target(dev), path, stroke, ctm, scissor);
}
void fillText(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_colorspace* cs,
              const float* color, float alpha, fz_color_params cp) {
    if (keeps(dev, DrawFilter::Kind::Text, fz_empty_rect))
        fz_fill_text(ctx, target(dev), text, ctm, cs, color, alpha, cp);
}
void strokeText(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state* stroke, fz_matrix ctm,
                fz_colorspace* cs, const float* color, float alpha, fz_color_params cp) {
    if (keeps(dev, DrawFilter::Kind::Text, fz_empty_rect))
        fz_stroke_text(ctx, target(dev), text, stroke, ctm, cs, color, alpha, cp);
}
// Text used as a clip passes even when text is left out, since it shapes whatever is painted
// through it.
void clipText(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_rect scissor) {
    fz_clip_text(ctx, target(dev), text, ctm, scissor);
}
void clipStrokeText(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state* stroke, fz_matrix ctm,
                    fz_rect scissor) {
    fz_clip_stroke_text(ctx, target(dev), text, stroke, ctm, scissor);
}
// Invisible text, such as the recognised text laid over a scan, counts as text for the filter too.
void ignoreText(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm) {
    if (keeps(dev, DrawFilter::Kind::Text, fz_empty_rect)) fz_ignore_text(ctx, target(dev), text, ctm);
}
void fillShade(fz_context* ctx, fz_device* dev, fz_shade* shade, fz_matrix ctm, float alpha, fz_color_params cp) {
    if (keeps(dev, DrawFilter::Kind::Shading, fz_empty_rect)) fz_fill_shade(ctx, target(dev), shade, ctm, alpha, cp);
}
void fillImage(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm, float alpha, fz_color_params cp) {
    if (keeps(dev, DrawFilter::Kind::Image, fz_empty_rect)) fz_fill_image(ctx, target(dev), image, ctm, alpha, cp);
}
// A stencil painted in a colour counts as an image, not as a path, although it carries no colours
// of its own.
void fillImageMask(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm, fz_colorspace* cs,
                   const float* color, float alpha, fz_color_params cp) {
    if (keeps(dev, DrawFilter::Kind::Image, fz_empty_rect))
        fz_fill_image_mask(ctx, target(dev), image, ctm, cs, color, alpha, cp);
}
void clipImageMask(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm, fz_rect scissor) {
    fz_clip_image_mask(ctx, target(dev), image, ctm, scissor);
}
void popClip(fz_context* ctx, fz_device* dev) {
    fz_pop_clip(ctx, target(dev));
}
// Counted rather than flagged, so that after an inner mask ends the outer one still lets
// everything through.
void beginMask(fz_context* ctx, fz_device* dev, fz_rect area, int luminosity, fz_colorspace* cs, const float* bc,
               fz_color_params cp) {
    ++filtered(dev)->maskDepth;
    fz_begin_mask(ctx, target(dev), area, luminosity, cs, bc, cp);
}
void endMask(fz_context* ctx, fz_device* dev) {
    if (filtered(dev)->maskDepth > 0) --filtered(dev)->maskDepth;
    fz_end_mask(ctx, target(dev));
}
void beginGroup(fz_context* ctx, fz_device* dev, fz_rect area, fz_colorspace* cs, int isolated, int knockout,
                int blendmode, float alpha) {
    fz_begin_group(ctx, target(dev), area, cs, isolated, knockout, blendmode, alpha);
}
void endGroup(fz_context* ctx, fz_device* dev) {
    fz_end_group(ctx, target(dev));
}
// The target's answer must be returned: non-zero tells MuPDF that the tile is already cached and
// its content need not be run again.
int beginTile(fz_context* ctx, fz_device* dev, fz_rect area, fz_rect view, float xstep, float ystep, fz_matrix ctm,
              int id) {
    return fz_begin_tile_id(ctx, target(dev), area, view, xstep, ystep, ctm, id);
}
void endTile(fz_context* ctx, fz_device* dev) {
    fz_end_tile(ctx, target(dev));
}
void renderFlags(fz_context* ctx, fz_device* dev, int set, int clear) {
    fz_render_flags(ctx, target(dev), set, clear);
}
void setDefaultColorspaces(fz_context* ctx, fz_device* dev, fz_default_colorspaces* cs) {
    fz_set_default_colorspaces(ctx, target(dev), cs);
}
void beginLayer(fz_context* ctx, fz_device* dev, const char* name) {
    fz_begin_layer(ctx, target(dev), name);
}
void endLayer(fz_context* ctx, fz_device* dev) {
    fz_end_layer(ctx, target(dev));
}

fz_device* newFilterDevice(fz_context* ctx, fz_device* target, const DrawFilter* filter) {
    // MuPDF skips callbacks that are left null, so each kind of call the target should receive
    // needs a forwarding function set here; one that is missing would vanish from the output
    // without an error.
    FilterDevice* f = fz_new_derived_device(ctx, FilterDevice);
    // Copied so that the interpreter treats this device as it would the target, for example when a
    // hint asks it not to cache.
    f->super.hints = target->hints;
    f->super.flags = target->flags;
    f->super.fill_path = fillPath;
    f->super.stroke_path = strokePath;
    f->super.clip_path = clipPath;
    f->super.clip_stroke_path = clipStrokePath;
    f->super.fill_text = fillText;
    f->super.stroke_text = strokeText;
    f->super.clip_text = clipText;
    f->super.clip_stroke_text = clipStrokeText;
    f->super.ignore_text = ignoreText;
    f->super.fill_shade = fillShade;
    f->super.fill_image = fillImage;
    f->super.fill_image_mask = fillImageMask;
    f->super.clip_image_mask = clipImageMask;
    f->super.pop_clip = popClip;
    f->super.begin_mask = beginMask;
    f->super.end_mask = endMask;
    f->super.begin_group = beginGroup;
    f->super.end_group = endGroup;
    f->super.begin_tile = beginTile;
    f->super.end_tile = endTile;
    f->super.render_flags = renderFlags;
    f->super.set_default_colorspaces = setDefaultColorspaces;
    f->super.begin_layer = beginLayer;
    f->super.end_layer = endLayer;
    f->target = target;
    f->filter = filter;
    f->maskDepth = 0;
    return &f->super;
}

void failFor(Trip why, int pageIndex);

// Runs page through target under the limits; when one trips, fails the request naming the page.
// The request's stop ends the run early and leaves the failure to the caller's stop check.
void runWithin(Request& req, fz_context* ctx, fz_page* page, fz_device* target, fz_matrix ctm, int pageIndex,
               bool painting, const DrawFilter* filter = nullptr) {
    // Only a PDF page has an object to shield; for other document types the conversion gives null
    // and the step is skipped.
    if (pdf_page* p = pdf_page_from_fz_page(ctx, page)) content::shieldPageImages(ctx, p->obj);
    // Declared ahead of the devices, so it is destroyed after them and the time it books covers
    // their clean-up too.
    PageReading reading(req, pageIndex);
    // The run has a cookie of its own; the request's abort flag reaches it through the limits.
    fz_cookie cookie{};
    // Declared before dev because the limit device draws into it and therefore has to be destroyed
    // first.
    pdfcore::Device filtering;
    if (filter) {
        filtering = pdfcore::Device(ctx, call(ctx, [&] { return newFilterDevice(ctx, target, filter); }));
        // Calls now go from the limit device to the filter to the original target. The limits thus
        // see content the filter drops, and a page made of such content is still stopped in time.
        target = filtering.get();
    }
    pdfcore::Device dev(ctx, call(ctx, [&] {
                            return pdfcore::newLimitDevice(ctx, target, &cookie, limitsFor(req, reading, painting));
                        }));
    Trip why = Trip::None;
    try {
        call(ctx, [&] {
            if (filter) {
                // The filter leaves parts of the page's own content out; comments and form fields
                // are drawn whole.
                fz_run_page_contents(ctx, page, dev.get(), ctm, &cookie);
                // With the filter cleared, keeps answers true for everything. This must come after
                // the page contents and before the annotations and widgets.
                filtered(filtering.get())->filter = nullptr;
                fz_run_page_annots(ctx, page, dev.get(), ctm, &cookie);
                fz_run_page_widgets(ctx, page, dev.get(), ctm, &cookie);
            } else {
                fz_run_page(ctx, page, dev.get(), ctm, &cookie);
            }
            // Closed from the outside in, since closing a device may still send calls to the one
            // behind it. The original target is left for the caller to close.
            fz_close_device(ctx, dev.get());
            if (filter) fz_close_device(ctx, filtering.get());
        });
    } catch (const pdfcore::Error&) {
        // An error that follows a trip is only its consequence, so it gives way to the named
        // failure below; without a trip it is a real MuPDF error and goes on unchanged.
        why = pdfcore::tripOf(dev.get());
        if (why == Trip::None) throw;
    }
    // A limit can also end the run without an error, so the device is asked again before the
    // result is accepted.
    if (why == Trip::None) why = pdfcore::tripOf(dev.get());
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
            // failPageTime always throws, so control does not fall into the next case.
            failPageTime(pageIndex);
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
    // The pixmap covers the page's transformed bounds in whole pixels: a page of 612 by 792 points
    // at scale 2 gives 1224 by 1584.
    fz_irect box = fz_round_rect(fz_transform_rect(bounds, ctm));
    pdfcore::Pixmap pix(ctx, call(ctx, [&] {
                            fz_pixmap* p = fz_new_pixmap_with_bbox(ctx, fz_device_rgb(ctx), box, nullptr, 0);
                            // No Pixmap wrapper owns p yet, so a failure while clearing has to
                            // drop it by hand. With no alpha channel, filling with 0xFF gives
                            // white paper.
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
    // The draw device already applies ctm, so the page runs with the identity; passing ctm here as
    // well would scale it twice.
    runWithin(req, ctx, page, draw.get(), fz_identity, pageIndex, true, filter);
    call(ctx, [&] { fz_close_device(ctx, draw.get()); });
    return pix;
}

// For a device the caller made: ctm is applied during the run, and closing the target stays with
// the caller.
void runPageWithin(Request& req, fz_context* ctx, fz_page* page, fz_device* target, fz_matrix ctm, int pageIndex) {
    runWithin(req, ctx, page, target, ctm, pageIndex, true);
}

pdfcore::StextPage readPageTextWithin(Request& req, fz_context* ctx, fz_page* page, const fz_stext_options& options,
                                      int pageIndex) {
    fz_rect bounds = call(ctx, [&] { return fz_bound_page(ctx, page); });
    pdfcore::StextPage text(ctx, call(ctx, [&] { return fz_new_stext_page(ctx, bounds); }));
    pdfcore::Device dev(ctx, call(ctx, [&] { return fz_new_stext_device(ctx, text.get(), &options); }));
    runWithin(req, ctx, page, dev.get(), fz_identity, pageIndex, false);
    // The text device completes its last pieces on closing, so the page is not ready to be read
    // before this.
    call(ctx, [&] { fz_close_device(ctx, dev.get()); });
    return text;
}

// For work that starts its own MuPDF runs: run gets a cookie and a function that wraps a device in
// the limits. Devices wrapped this way share one deadline and report to the same why, which
// outlives them, so the trip is still known once they are gone.
void runWithinLimits(Request& req, fz_context* ctx, int pageIndex, const GuardedRun& run, bool painting) {
    PageReading reading(req, pageIndex);
    fz_cookie cookie{};
    pdfcore::RunLimits limits = limitsFor(req, reading, painting);
    Trip why = Trip::None;
    try {
        run(&cookie, [&](fz_device* target) {
            return pdfcore::Device(
                ctx, call(ctx, [&] { return pdfcore::newLimitDevice(ctx, target, &cookie, limits, &why); }));
        });
    } catch (const content::WalkPastDeadline&) {
        failPageTime(pageIndex);
    } catch (const pdfcore::Error&) {
        // A stop ends the run with MuPDF's abort error: its result would be partial.
        if (why == Trip::None || why == Trip::Stopped) throw;
    }
    // Reached after a clean run and after an error caused by a tripped limit; in the second case
    // the failure thrown here replaces MuPDF's error.
    failFor(why, pageIndex);
}

PageReading::PageReading(Request& req, int pageIndex)
    : req_(req), page_(pageIndex), outer_(tReading), start_(Clock::now()) {
    if (outer_ && &outer_->req_ == &req && outer_->page_ == pageIndex) {
        // A reading nested directly in one of the same page and request takes over its deadline
        // and does not count its time, which the outer one already books.
        deadline_ = outer_->deadline_;
        counts_ = false;
    } else {
        Clock::duration spent{};
        {
            std::lock_guard<std::mutex> lock(req.pageTimeMu);
            auto it = req.pageTime.find(pageIndex);
            if (it != req.pageTime.end()) spent = it->second;
        }
        // Earlier readings shorten this one: with a limit of 30 seconds and 12 spent, the deadline
        // is 18 seconds away. Once the allowance is used up it lies in the past.
        deadline_ = start_ + (std::chrono::duration_cast<Clock::duration>(pageTimeLimit()) - spent);
    }
    walk_.emplace(deadline_);
    // Set last: if an earlier step throws, no destructor runs, and the thread would be left
    // pointing at a dead reading.
    tReading = this;
}

// Puts the outer reading back, so readings must end in reverse order on the thread that began
// them.
PageReading::~PageReading() {
    tReading = outer_;
    if (!counts_) return;
    std::lock_guard<std::mutex> lock(req_.pageTimeMu);
    // A page seen for the first time starts from zero. The lock is needed because several threads
    // can read pages for one request.
    req_.pageTime[page_] += Clock::now() - start_;
}

// Reports the full limit, not what was left of it, so a reading that began with 18 seconds still
// names 30.
void failPageTime(int pageIndex) {
    const long long seconds = pageTimeLimit().count() / 1000;
    throw Failure(code::damaged,
                  "Page " + std::to_string(pageIndex + 1) + " is damaged: reading it did not finish within " +
                      std::to_string(seconds) + (seconds == 1 ? " second." : " seconds."),
                  "page time limit reached");
}

// ownOps tells a page whose own operators pass the limit from one whose drawings multiply by using
// each other. Both carry the same failure code, but only the second message calls the page
// damaged.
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

content::PageContent listPageWithin(Request& req, fz_context* ctx, pdf_document* doc, pdf_obj* pageObj, int pageIndex,
                                    const content::ProbeFilter& also) {
    content::shieldPageImages(ctx, pageObj);
    content::PageContent pc;
    followingPage(req, pageIndex, [&] {
        runWithinLimits(
            req, ctx, pageIndex,
            [&](fz_cookie* cookie, const DeviceGuard& guard) {
                pdfcore::Device between;  // outlives the guard made on it
                pc = content::listPage(ctx, doc, pageObj, cookie, [&](fz_device* probe) {
                    if (also) {
                        // When also is given, its device is made on the probe and the guard then
                        // goes around it, so the limits cover both.
                        between = also(probe);
                        probe = between.get();
                    }
                    return guard(probe);
                });
            },
            bool(also));
    });
    return pc;
}

}  // namespace ovpdf
