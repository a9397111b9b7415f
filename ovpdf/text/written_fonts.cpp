/*
 * Cuts embedded font programs down to the glyphs a drawing used, in two phases that share one map
 * from font to glyph ids. While pages are drawn, the device from newDevice forwards the calls it
 * receives to the PDF device behind it, and its text callbacks first hand the text to note, which
 * fills the map. Once the drawing is finished, subsetWrittenFonts walks the map, finds each font's
 * objects in the document, and swaps in a smaller program under a tagged name. A glyph drawn after
 * that second phase would be missing from the embedded font, so the order matters.
 */
#include "text/written_fonts.h"

#include <string>

#include "pdfcore/error.h"
#include "pdfcore/handles.h"
#include "pdfcore/reads.h"
#include "text/font_subset.h"
#include "text/pdf_text.h"

using pdfcore::call;

namespace ovpdf::text {
namespace {

// super has to stay the first member: MuPDF sees only an fz_device pointer, and target() and
// usage() cast that same address back to UsageDevice. The other two pointers are borrowed, so both
// objects must live as long as drawing goes on through this device.
struct UsageDevice {
    fz_device super;
    fz_device* target;
    GlyphUsage* usage;
};

fz_device* target(fz_device* dev) {
    return reinterpret_cast<UsageDevice*>(dev)->target;
}
GlyphUsage* usage(fz_device* dev) {
    return reinterpret_cast<UsageDevice*>(dev)->usage;
}

// Every callback passes the call on; the text callbacks note the glyphs first.
void closeDevice(fz_context* ctx, fz_device* dev) {
    // Closing this device closes the target as well, but does not drop it; whoever holds the
    // target still has to release it.
    fz_close_device(ctx, target(dev));
}
void fillPath(fz_context* ctx, fz_device* dev, const fz_path* p, int eo, fz_matrix m, fz_colorspace* cs, const float* c,
              float a, fz_color_params cp) {
    fz_fill_path(ctx, target(dev), p, eo, m, cs, c, a, cp);
}
void strokePath(fz_context* ctx, fz_device* dev, const fz_path* p, const fz_stroke_state* st, fz_matrix m,
                fz_colorspace* cs, const float* c, float a, fz_color_params cp) {
    fz_stroke_path(ctx, target(dev), p, st, m, cs, c, a, cp);
}
void clipPath(fz_context* ctx, fz_device* dev, const fz_path* p, int eo, fz_matrix m, fz_rect s) {
    fz_clip_path(ctx, target(dev), p, eo, m, s);
}
void clipStrokePath(fz_context* ctx, fz_device* dev, const fz_path* p, const fz_stroke_state* st, fz_matrix m,
                    fz_rect s) {
    fz_clip_stroke_path(ctx, target(dev), p, st, m, s);
}
void fillText(fz_context* ctx, fz_device* dev, const fz_text* t, fz_matrix m, fz_colorspace* cs, const float* c,
              float a, fz_color_params cp) {
    // Noting comes before forwarding, so if the target raises an error halfway, the set may hold a
    // glyph too many but not one too few.
    usage(dev)->note(t);
    fz_fill_text(ctx, target(dev), t, m, cs, c, a, cp);
}
void strokeText(fz_context* ctx, fz_device* dev, const fz_text* t, const fz_stroke_state* st, fz_matrix m,
                fz_colorspace* cs, const float* c, float a, fz_color_params cp) {
    usage(dev)->note(t);
    fz_stroke_text(ctx, target(dev), t, st, m, cs, c, a, cp);
}
void clipText(fz_context* ctx, fz_device* dev, const fz_text* t, fz_matrix m, fz_rect s) {
    usage(dev)->note(t);
    fz_clip_text(ctx, target(dev), t, m, s);
}
void clipStrokeText(fz_context* ctx, fz_device* dev, const fz_text* t, const fz_stroke_state* st, fz_matrix m,
                    fz_rect s) {
    usage(dev)->note(t);
    fz_clip_stroke_text(ctx, target(dev), t, st, m, s);
}
void ignoreText(fz_context* ctx, fz_device* dev, const fz_text* t, fz_matrix m) {
    // Text that paints nothing is still passed to the target, so its glyphs count as used too.
    usage(dev)->note(t);
    fz_ignore_text(ctx, target(dev), t, m);
}
void fillShade(fz_context* ctx, fz_device* dev, fz_shade* sh, fz_matrix m, float a, fz_color_params cp) {
    fz_fill_shade(ctx, target(dev), sh, m, a, cp);
}
void fillImage(fz_context* ctx, fz_device* dev, fz_image* img, fz_matrix m, float a, fz_color_params cp) {
    fz_fill_image(ctx, target(dev), img, m, a, cp);
}
void fillImageMask(fz_context* ctx, fz_device* dev, fz_image* img, fz_matrix m, fz_colorspace* cs, const float* c,
                   float a, fz_color_params cp) {
    fz_fill_image_mask(ctx, target(dev), img, m, cs, c, a, cp);
}
void clipImageMask(fz_context* ctx, fz_device* dev, fz_image* img, fz_matrix m, fz_rect s) {
    fz_clip_image_mask(ctx, target(dev), img, m, s);
}
void popClip(fz_context* ctx, fz_device* dev) {
    fz_pop_clip(ctx, target(dev));
}
void beginMask(fz_context* ctx, fz_device* dev, fz_rect area, int lum, fz_colorspace* cs, const float* bc,
               fz_color_params cp) {
    fz_begin_mask(ctx, target(dev), area, lum, cs, bc, cp);
}
void endMask(fz_context* ctx, fz_device* dev) {
    fz_end_mask(ctx, target(dev));
}
void beginGroup(fz_context* ctx, fz_device* dev, fz_rect area, fz_colorspace* cs, int isolated, int knockout, int blend,
                float alpha) {
    fz_begin_group(ctx, target(dev), area, cs, isolated, knockout, blend, alpha);
}
void endGroup(fz_context* ctx, fz_device* dev) {
    fz_end_group(ctx, target(dev));
}
int beginTile(fz_context* ctx, fz_device* dev, fz_rect area, fz_rect view, float xs, float ys, fz_matrix m, int id) {
    // The target's answer must go back to the caller: a non-zero value says the tile is already
    // held and its contents need not be drawn again.
    return fz_begin_tile_id(ctx, target(dev), area, view, xs, ys, m, id);
}
void endTile(fz_context* ctx, fz_device* dev) {
    fz_end_tile(ctx, target(dev));
}
void renderFlags(fz_context* ctx, fz_device* dev, int set, int clear) {
    fz_render_flags(ctx, target(dev), set, clear);
}
void setDefaultColorspaces(fz_context* ctx, fz_device* dev, fz_default_colorspaces* d) {
    fz_set_default_colorspaces(ctx, target(dev), d);
}
void beginLayer(fz_context* ctx, fz_device* dev, const char* name) {
    fz_begin_layer(ctx, target(dev), name);
}
void endLayer(fz_context* ctx, fz_device* dev) {
    fz_end_layer(ctx, target(dev));
}

// Returns the decoded contents as a copy, because the storage pointer belongs to the buffer, which
// is released on return.
std::string streamBytes(fz_context* ctx, pdf_obj* stream) {
    pdfcore::Buffer buf(ctx, call(ctx, [&] { return pdf_load_stream(ctx, stream); }));
    unsigned char* data = nullptr;
    size_t len = call(ctx, [&] { return fz_buffer_storage(ctx, buf.get(), &data); });
    return std::string(reinterpret_cast<const char*>(data), len);
}

// A missing key or a value that is not a name gives an empty string, which the caller uses to tell
// that a font stream has no Subtype.
std::string nameOf(fz_context* ctx, pdf_obj* dict, pdf_obj* key) {
    return call(ctx, [&] { return pdf_to_name(ctx, pdf_dict_get(ctx, dict, key)); });
}

}  // namespace

// Gives back the one reference that note took for each font in the map, so the context must still
// be alive here.
GlyphUsage::~GlyphUsage() {
    for (auto& entry : glyphs_) fz_drop_font(ctx_, entry.first);
}

// Runs inside MuPDF's C device calls, which a C++ exception must not cross; a failed allocation is
// therefore turned into the failed_ flag.
void GlyphUsage::note(const fz_text* text) noexcept {
    if (failed_) return;
    try {
        for (const fz_text_span* span = text->head; span; span = span->next) {
            auto it = glyphs_.find(span->font);
            if (it == glyphs_.end()) {
                it = glyphs_.emplace(span->font, std::set<uint32_t>{}).first;
                // The reference keeps the font's address from being reused for another font while
                // it serves as a map key. It is taken after the insertion, so a throwing emplace
                // leaves no reference without an entry to release it.
                fz_keep_font(ctx_, span->font);
            }
            // A negative gid marks an item without a glyph of its own, such as a later letter of a
            // ligature. Items 5, 9, 5, -1 leave the set {5, 9}.
            for (int i = 0; i < span->len; ++i)
                if (span->items[i].gid >= 0) it->second.insert(uint32_t(span->items[i].gid));
        }
    } catch (...) {
        failed_ = true;  // without a complete note no font may be cut down
    }
}

fz_device* GlyphUsage::newDevice(fz_device* targetDevice) {
    fz_context* ctx = ctx_;
    auto* d = call(ctx, [&] { return fz_new_derived_device(ctx, UsageDevice); });
    d->target = targetDevice;
    d->usage = this;
    fz_device& s = d->super;
    // MuPDF silently skips a callback that is null, so a forwarding function not assigned here
    // would lose its calls instead of passing them on.
    s.close_device = closeDevice;
    s.fill_path = fillPath;
    s.stroke_path = strokePath;
    s.clip_path = clipPath;
    s.clip_stroke_path = clipStrokePath;
    s.fill_text = fillText;
    s.stroke_text = strokeText;
    s.clip_text = clipText;
    s.clip_stroke_text = clipStrokeText;
    s.ignore_text = ignoreText;
    s.fill_shade = fillShade;
    s.fill_image = fillImage;
    s.fill_image_mask = fillImageMask;
    s.clip_image_mask = clipImageMask;
    s.pop_clip = popClip;
    s.begin_mask = beginMask;
    s.end_mask = endMask;
    s.begin_group = beginGroup;
    s.end_group = endGroup;
    s.begin_tile = beginTile;
    s.end_tile = endTile;
    s.render_flags = renderFlags;
    s.set_default_colorspaces = setDefaultColorspaces;
    s.begin_layer = beginLayer;
    s.end_layer = endLayer;
    return &d->super;
}

void GlyphUsage::subsetWrittenFonts(pdf_document* doc) {
    if (failed_) return;
    fz_context* ctx = ctx_;
    for (const auto& entry : glyphs_) {
        // Named references rather than a structured binding: lambdas below capture them.
        const auto& font = entry.first;
        const auto& gids = entry.second;
        if (font->t3procs) continue;  // drawn as Type 3 fonts, nothing to subset
        // The PDF device found its font object by the font's digest; asking again finds the same.
        pdf_obj* type0 = call(ctx, [&] { return pdf_add_cid_font(ctx, doc, font); });
        // Takes over the reference from pdf_add_cid_font, so it is released on the early continues
        // below as well.
        pdfcore::PdfObj keep(ctx, type0);
        pdf_obj* cid = pdfcore::arrayGet(ctx, pdfcore::dictGet(ctx, type0, PDF_NAME(DescendantFonts)), 0);
        pdf_obj* fd = pdfcore::dictGet(ctx, cid, PDF_NAME(FontDescriptor));
        pdf_obj* fileKey = PDF_NAME(FontFile2);
        pdf_obj* file = pdfcore::dictGet(ctx, fd, fileKey);
        // fileKey changes together with file, so the subset is later stored under the key the
        // original program came from.
        if (!file) file = pdfcore::dictGet(ctx, fd, fileKey = PDF_NAME(FontFile3));
        if (!call(ctx, [&] { return pdf_is_stream(ctx, file); })) continue;
        std::string subtype = nameOf(ctx, file, PDF_NAME(Subtype));
        std::string program = streamBytes(ctx, file);
        std::string subset;
        // A bare CFF program has no OpenType table directory for a HarfBuzz face to read, so it
        // takes its own route.
        if (subtype == "Type1C" || subtype == "CIDFontType0C") {
            subset = subsetBareCff(program, gids);
        } else {
            // The blob points into program without copying it, so that string must stay unchanged
            // until the face is destroyed.
            hb_blob_t* blob = hb_blob_create_or_fail(program.data(), unsigned(program.size()), HB_MEMORY_MODE_READONLY,
                                                     nullptr, nullptr);
            if (!blob) continue;
            hb_face_t* face = hb_face_create(blob, 0);
            // The face holds its own reference to the blob, so this one can go at once.
            hb_blob_destroy(blob);
            subset = subsetFont(face, gids);
            hb_face_destroy(face);
        }
        // An empty result means there is no subset to use, and one of equal or greater size gains
        // nothing: 40000 bytes against 40000 keeps the original. The font's name then stays
        // untagged too.
        if (subset.empty() || subset.size() >= program.size()) continue;
        pdfcore::PdfObj packed = addFlateStream(ctx, doc, subset);
        call(ctx, [&] {
            // The new stream needs the old Subtype, since that is what tells a reader the format
            // of a FontFile3 program.
            if (!subtype.empty()) pdf_dict_put_name(ctx, packed.get(), PDF_NAME(Subtype), subtype.c_str());
            pdf_dict_put(ctx, fd, fileKey, packed.get());
        });
        // Subset fonts carry a tag before their name.
        std::string base = nameOf(ctx, type0, PDF_NAME(BaseFont));
        // Only the renaming is skipped here; the program has already been replaced. "ABCDEF+Serif"
        // has its plus at index 6 and keeps its name, while "Serif" is too short to be tagged
        // already and goes on. The length test also guards the index.
        if (base.size() > 7 && base[6] == '+') continue;
        std::string tagged = subsetTag(base, gids) + "+" + base;
        // The composite font, its descendant and the descriptor must agree on the name, so all
        // three change together.
        call(ctx, [&] {
            pdf_dict_put_name(ctx, type0, PDF_NAME(BaseFont), tagged.c_str());
            pdf_dict_put_name(ctx, cid, PDF_NAME(BaseFont), tagged.c_str());
            pdf_dict_put_name(ctx, fd, PDF_NAME(FontName), tagged.c_str());
        });
    }
}

}  // namespace ovpdf::text
