/*
 * Implements a MuPDF device whose callbacks work out bounds and colours and file them in the
 * shared ProbeState under the operator numbered currentOp. Painting callbacks go through guarded,
 * and paint then clips the rectangle and merges it into that operator's Marks. Clip callbacks push
 * a rectangle even when bounding fails, since a pop_clip follows for each. The clip stack carries
 * over from one operator to the next, so a clip opened under one still limits those after it.
 */
#include "content/probe_device.h"

#include <cmath>

#include "pdfcore/error.h"

using pdfcore::call;

namespace ovpdf::content {
namespace {

// super must stay the first member: MuPDF passes around a pointer to it, which st() casts back to
// the whole Probe. The state is borrowed, not owned.
struct Probe {
    fz_device super;
    ProbeState* state;
};

ProbeState& st(fz_device* dev) {
    return *reinterpret_cast<Probe*>(dev)->state;
}

// The top of the stack is enough, because pushClip stores each clip already intersected with the
// ones below it.
fz_rect clipped(const ProbeState& s, fz_rect r) {
    if (!s.clips.empty()) r = fz_intersect_rect(r, s.clips.back());
    return r;
}

std::optional<pdfcore::Rgb> toRgb(fz_context* ctx, fz_colorspace* cs, const float* color, fz_color_params params) {
    if (!cs || !color) return std::nullopt;
    float rgb[3] = {0, 0, 0};
    try {
        // The conversion can throw. A failed colour then counts as unknown, and the bounds already
        // noted for the call are kept.
        call(ctx, [&] { fz_convert_color(ctx, cs, color, fz_device_rgb(ctx), rgb, nullptr, params); });
    } catch (const pdfcore::Error&) {
        return std::nullopt;
    }
    return pdfcore::Rgb{rgb[0], rgb[1], rgb[2]};
}

// One more call of the run: past the walker's limit the run ends with MuPDF's abort error, which
// every level of form nesting lets through. No C++ frame with a destructor may be on the way. The
// content's own operators make a call or two each (a clip and its end); only the calls beyond those,
// which forms used over and over make, count against the limit.
void countCall(fz_context* ctx, ProbeState& s) {
    // At operator 100 the run may make kMaxWalkOps + 200 calls, and the next one ends it. The cast
    // keeps the doubling from overflowing an int.
    if (++s.calls <= kMaxWalkOps + 2 * (long long)s.currentOp) return;
    s.overLimit = true;
    fz_throw(ctx, FZ_ERROR_ABORT, "drawing over the operator limit");
}

// Every callback runs inside MuPDF's frames: nothing but the limit's abort may escape it.
template <class F>
void guarded(fz_context* ctx, fz_device* dev, F&& body) {
    ProbeState& s = st(dev);
    // Counting stands before the try block because fz_throw leaves by a long jump, which must not
    // cross a C++ frame that has cleanup to do.
    countCall(ctx, s);
    // Calls that define a soft mask count against the limit but leave no marks.
    if (s.maskDepth > 0) return;
    try {
        body(s);
    } catch (...) {
    }
}

void paint(ProbeState& s, fz_rect r, bool isText, bool visible) {
    Marks& m = s.current();
    // The reach of text is taken before clipping, so it covers glyphs that the clip hides.
    if (isText && !fz_is_empty_rect(r)) m.textReach = fz_union_rect(m.textReach, r);
    r = clipped(s, r);
    // A rectangle clipped away to nothing leaves bbox as it was, yet drew and the kind flags below
    // are still set.
    if (!fz_is_empty_rect(r)) m.bbox = fz_union_rect(m.bbox, r);
    m.drew = true;
    if (isText) {
        m.text = true;
        m.visibleText = m.visibleText || visible;
    } else {
        m.other = true;
    }
}

void noteFill(fz_context* ctx, ProbeState& s, fz_colorspace* cs, const float* color, fz_color_params p) {
    Marks& m = s.current();
    // The first colour that converts wins: a form that fills red and then blue is noted as red. A
    // failed conversion leaves the field empty for the next call to try.
    if (s.tileDepth == 0 && !m.fill) m.fill = toRgb(ctx, cs, color, p);
}
void noteStroke(fz_context* ctx, ProbeState& s, fz_colorspace* cs, const float* color, fz_color_params p) {
    Marks& m = s.current();
    if (s.tileDepth == 0 && !m.stroke) m.stroke = toRgb(ctx, cs, color, p);
}

// Stroke bounds from the path's points and half the line width; MuPDF's own stroke bounds allow for
// the miter limit everywhere and come out far too large.
fz_rect strokeBounds(fz_context* ctx, const fz_path* path, const fz_stroke_state* stroke, fz_matrix ctm) {
    fz_rect r = call(ctx, [&] { return fz_bound_path(ctx, path, nullptr, ctm); });
    float half = stroke ? stroke->linewidth * 0.5f * fz_matrix_expansion(ctm) : 0.5f;
    // Written as a negation so that NaN also becomes 0.
    if (!(half > 0)) half = 0;
    return fz_make_rect(r.x0 - half, r.y0 - half, r.x1 + half, r.y1 + half);
}

void fill_path(fz_context* ctx, fz_device* dev, const fz_path* path, int, fz_matrix ctm, fz_colorspace* cs,
               const float* color, float, fz_color_params p) {
    guarded(ctx, dev, [&](ProbeState& s) {
        paint(s, call(ctx, [&] { return fz_bound_path(ctx, path, nullptr, ctm); }), false, true);
        noteFill(ctx, s, cs, color, p);
    });
}
void stroke_path(fz_context* ctx, fz_device* dev, const fz_path* path, const fz_stroke_state* stroke, fz_matrix ctm,
                 fz_colorspace* cs, const float* color, float, fz_color_params p) {
    guarded(ctx, dev, [&](ProbeState& s) {
        paint(s, strokeBounds(ctx, path, stroke, ctm), false, true);
        noteStroke(ctx, s, cs, color, p);
    });
}

// Pushing the intersection lets pop_clip restore the previous clip by dropping one entry.
void pushClip(ProbeState& s, fz_rect r) {
    s.clips.push_back(clipped(s, r));
}

void clip_path(fz_context* ctx, fz_device* dev, const fz_path* path, int, fz_matrix ctm, fz_rect) {
    // Clip callbacks do not use guarded: it would skip the push inside a mask's definition, and
    // the matching pop_clip would then remove an outer clip.
    countCall(ctx, st(dev));
    ProbeState& s = st(dev);
    // If bounding fails, the infinite rectangle leaves the clip in force unchanged, and the stack
    // still gets its entry.
    fz_rect r = fz_infinite_rect;
    try {
        r = call(ctx, [&] { return fz_bound_path(ctx, path, nullptr, ctm); });
    } catch (...) {
    }
    pushClip(s, r);
}
void clip_stroke_path(fz_context* ctx, fz_device* dev, const fz_path* path, const fz_stroke_state* stroke,
                      fz_matrix ctm, fz_rect) {
    countCall(ctx, st(dev));
    ProbeState& s = st(dev);
    fz_rect r = fz_infinite_rect;
    try {
        r = strokeBounds(ctx, path, stroke, ctm);
    } catch (...) {
    }
    pushClip(s, r);
}

fz_rect textBounds(fz_context* ctx, const fz_text* text, fz_matrix ctm) {
    return call(ctx, [&] { return fz_bound_text(ctx, text, nullptr, ctm); });
}

void fill_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_colorspace* cs,
               const float* color, float, fz_color_params p) {
    guarded(ctx, dev, [&](ProbeState& s) {
        paint(s, textBounds(ctx, text, ctm), true, true);
        noteFill(ctx, s, cs, color, p);
    });
}
void stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state*, fz_matrix ctm,
                 fz_colorspace* cs, const float* color, float, fz_color_params p) {
    guarded(ctx, dev, [&](ProbeState& s) {
        paint(s, textBounds(ctx, text, ctm), true, true);
        noteStroke(ctx, s, cs, color, p);
    });
}
// Clipping text paints nothing itself, but it is text the user can select; it is noted as
// invisible text and also clips what follows.
void clip_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_rect) {
    countCall(ctx, st(dev));
    ProbeState& s = st(dev);
    fz_rect r = fz_infinite_rect;
    try {
        r = textBounds(ctx, text, ctm);
        // Inside a mask's definition the text is not noted, but its clip is still pushed below.
        if (s.maskDepth == 0) {
            paint(s, r, true, false);
            s.current().clipText = true;
        }
    } catch (...) {
    }
    pushClip(s, r);
}
void clip_stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state*, fz_matrix ctm,
                      fz_rect scissor) {
    // The call is counted once, inside clip_text. The bounds are those of the glyphs without the
    // line width.
    clip_text(ctx, dev, text, ctm, scissor);
}
void ignore_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm) {
    // Text drawn invisibly sets text but not visibleText, and its bounds are merged like those of
    // painted text.
    guarded(ctx, dev, [&](ProbeState& s) { paint(s, textBounds(ctx, text, ctm), true, false); });
}

void fill_shade(fz_context* ctx, fz_device* dev, fz_shade* shade, fz_matrix ctm, float, fz_color_params) {
    guarded(ctx, dev,
            [&](ProbeState& s) { paint(s, call(ctx, [&] { return fz_bound_shade(ctx, shade, ctm); }), false, true); });
}

// An image fills the unit square of its own space, so the matrix 200 0 0 100 50 50 gives a
// rectangle from (50, 50) to (250, 150).
fz_rect imageRect(fz_matrix ctm) {
    return fz_transform_rect(fz_unit_rect, ctm);
}

void fill_image(fz_context* ctx, fz_device* dev, fz_image* img, fz_matrix ctm, float, fz_color_params) {
    guarded(ctx, dev, [&](ProbeState& s) {
        paint(s, imageRect(ctm), false, true);
        Marks& m = s.current();
        // A zero width means that no image has been noted yet, so a form with several images keeps
        // the size of the first.
        if (m.imageW == 0 && img) m.imageW = img->w, m.imageH = img->h;
    });
}
void fill_image_mask(fz_context* ctx, fz_device* dev, fz_image* img, fz_matrix ctm, fz_colorspace* cs,
                     const float* color, float, fz_color_params p) {
    guarded(ctx, dev, [&](ProbeState& s) {
        paint(s, imageRect(ctm), false, true);
        Marks& m = s.current();
        // stencil is set together with the size, so both describe the same image.
        if (m.imageW == 0 && img) m.imageW = img->w, m.imageH = img->h, m.stencil = true;
        noteFill(ctx, s, cs, color, p);
    });
}
void clip_image_mask(fz_context* ctx, fz_device* dev, fz_image*, fz_matrix ctm, fz_rect) {
    countCall(ctx, st(dev));
    pushClip(st(dev), imageRect(ctm));
}

void pop_clip(fz_context*, fz_device* dev) {
    ProbeState& s = st(dev);
    // A pop without a push is ignored, which leaves the stack empty and drawing unclipped.
    if (!s.clips.empty()) s.clips.pop_back();
}

void begin_mask(fz_context*, fz_device* dev, fz_rect area, int, fz_colorspace*, const float*, fz_color_params) {
    ProbeState& s = st(dev);
    ++s.maskDepth;
    // The area is kept until end_mask, where it becomes the clip. A stack is needed because a
    // mask's definition may hold another mask.
    s.maskAreas.push_back(area);
}
// Once defined, a soft mask acts as a clip until its pop_clip.
void end_mask(fz_context*, fz_device* dev) {
    ProbeState& s = st(dev);
    if (s.maskDepth > 0) --s.maskDepth;
    fz_rect area = fz_infinite_rect;
    if (!s.maskAreas.empty()) {
        area = s.maskAreas.back();
        s.maskAreas.pop_back();
    }
    pushClip(s, area);
}

int begin_tile(fz_context*, fz_device* dev, fz_rect, fz_rect, float, float, fz_matrix, int) {
    ++st(dev).tileDepth;
    // Zero tells MuPDF that no cached tile exists, so the cell's contents are sent and their
    // bounds can be noted.
    return 0;
}
void end_tile(fz_context*, fz_device* dev) {
    ProbeState& s = st(dev);
    if (s.tileDepth > 0) --s.tileDepth;
}

}  // namespace

// Entries are created on demand, so operators that draw nothing may have none. The reference is
// valid only until marks grows again, which is why callers fetch it afresh.
Marks& ProbeState::current() {
    if (currentOp >= (int)marks.size()) marks.resize(currentOp + 1);
    return marks[currentOp];
}

pdfcore::Device newProbeDevice(fz_context* ctx, ProbeState& state) {
    Probe* dev = call(ctx, [&] { return (Probe*)fz_new_device_of_size(ctx, sizeof(Probe)); });
    // The handle takes ownership at once, so the device is dropped if anything later throws.
    // Callbacks not assigned below stay null, and MuPDF skips those.
    pdfcore::Device handle(ctx, &dev->super);
    dev->state = &state;
    fz_device* d = &dev->super;
    d->fill_path = fill_path;
    d->stroke_path = stroke_path;
    d->clip_path = clip_path;
    d->clip_stroke_path = clip_stroke_path;
    d->fill_text = fill_text;
    d->stroke_text = stroke_text;
    d->clip_text = clip_text;
    d->clip_stroke_text = clip_stroke_text;
    d->ignore_text = ignore_text;
    d->fill_shade = fill_shade;
    d->fill_image = fill_image;
    d->fill_image_mask = fill_image_mask;
    d->clip_image_mask = clip_image_mask;
    d->pop_clip = pop_clip;
    d->begin_mask = begin_mask;
    d->end_mask = end_mask;
    d->begin_tile = begin_tile;
    d->end_tile = end_tile;
    return handle;
}

}  // namespace ovpdf::content
