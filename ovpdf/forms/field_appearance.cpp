/*
 * Builds the appearance streams that show a form widget's state or value on the page.
 * refreshWidget() chooses by field type: fixed drawing operators for check boxes, radio buttons
 * and signature boxes, a list box routine, the engine's text layout, or MuPDF's synthesis with
 * that layout as fallback. settleAppearances() runs it over widgets that have none and drops
 * /NeedAppearances only afterwards. The caller's LoadedPages is passed through these calls, and
 * because loading a page can replace cached dictionaries, widgets are looked up again by object
 * number after it.
 */
#include "forms/field_appearance.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "annots/annot_dict.h"
#include "annots/annot_ops.h"
#include "annots/appearance.h"
#include "content/ops.h"
#include "forms/field_tree.h"
#include "pdfcore/error.h"
#include "pdfcore/list_box.h"
#include "pdfcore/pagespace.h"
#include "pdfcore/reads.h"
#include "pdfcore/strings.h"
#include "pdfio/pdf_values.h"

using pdfcore::call;

namespace ovpdf::forms {

// The map owns the page and callers only borrow the pointer, which ends with invalidate() for that
// page or with this object. A failed load throws before the emplace, so nothing is stored and a
// later call tries again.
pdf_page* LoadedPages::get(int page) {
    auto it = pages_.find(page);
    if (it != pages_.end()) return it->second.get();
    pdf_page* p = call(ctx_, [&] { return pdf_load_page(ctx_, doc_, page); });
    return pages_.emplace(page, pdfcore::PdfPage(ctx_, p)).first->second.get();
}

namespace {

// The line is 1 point wide and runs half a point inside the box, so its outer edge meets the
// bounding box and is not clipped. For 20 by 20 the rectangle starts at 0.5 0.5 and measures 19 by
// 19; the circle gets radius 9.5.
std::string boxOps(float w, float h, bool radio) {
    if (!radio)
        return "0.5 G 1 w 0.5 0.5 " + content::formatNumber(w - 1) + " " + content::formatNumber(h - 1) + " re S\n";
    // A circle from four Bézier arcs.
    float r = std::min(w, h) / 2 - 0.5f, cx = w / 2, cy = h / 2, k = 0.5523f * r;
    // k is the distance of the control points from the ends of each quarter arc, about 5.25 for
    // radius 9.5. The path runs from the right over top, left and bottom back to its start, where
    // "s" closes and strokes it.
    return "0.5 G 1 w " + content::formatNumber(cx + r) + " " + content::formatNumber(cy) + " m " +
           content::formatNumber(cx + r) + " " + content::formatNumber(cy + k) + " " + content::formatNumber(cx + k) +
           " " + content::formatNumber(cy + r) + " " + content::formatNumber(cx) + " " + content::formatNumber(cy + r) +
           " c " + content::formatNumber(cx - k) + " " + content::formatNumber(cy + r) + " " +
           content::formatNumber(cx - r) + " " + content::formatNumber(cy + k) + " " + content::formatNumber(cx - r) +
           " " + content::formatNumber(cy) + " c " + content::formatNumber(cx - r) + " " +
           content::formatNumber(cy - k) + " " + content::formatNumber(cx - k) + " " + content::formatNumber(cy - r) +
           " " + content::formatNumber(cx) + " " + content::formatNumber(cy - r) + " c " +
           content::formatNumber(cx + k) + " " + content::formatNumber(cy - r) + " " + content::formatNumber(cx + r) +
           " " + content::formatNumber(cy - k) + " " + content::formatNumber(cx + r) + " " + content::formatNumber(cy) +
           " c s\n";
}

// Gives the mark alone. putButtonStates() appends it to the outline from boxOps(), so it is
// painted after the outline and sets its own colour and line width.
std::string markOps(float w, float h, bool radio) {
    if (radio) {
        float r = std::min(w, h) / 4, cx = w / 2, cy = h / 2, k = 0.5523f * r;
        // The same four arcs with a quarter of the shorter side as radius, 5 for 20 by 20, ended
        // by "f" so the dot is filled, not stroked.
        return "0 g " + content::formatNumber(cx + r) + " " + content::formatNumber(cy) + " m " +
               content::formatNumber(cx + r) + " " + content::formatNumber(cy + k) + " " +
               content::formatNumber(cx + k) + " " + content::formatNumber(cy + r) + " " + content::formatNumber(cx) +
               " " + content::formatNumber(cy + r) + " c " + content::formatNumber(cx - k) + " " +
               content::formatNumber(cy + r) + " " + content::formatNumber(cx - r) + " " +
               content::formatNumber(cy + k) + " " + content::formatNumber(cx - r) + " " + content::formatNumber(cy) +
               " c " + content::formatNumber(cx - r) + " " + content::formatNumber(cy - k) + " " +
               content::formatNumber(cx - k) + " " + content::formatNumber(cy - r) + " " + content::formatNumber(cx) +
               " " + content::formatNumber(cy - r) + " c " + content::formatNumber(cx + k) + " " +
               content::formatNumber(cy - r) + " " + content::formatNumber(cx + r) + " " +
               content::formatNumber(cy - k) + " " + content::formatNumber(cx + r) + " " + content::formatNumber(cy) +
               " c f\n";
    }
    // An eighth of the shorter side but at least 1 point, so the tick stays visible in small
    // boxes: 2.5 for 20 by 20, 1 for 6 by 6.
    float lw = std::max(1.0f, std::min(w, h) / 8);
    // The corners are fractions of the box, counted from its lower left: at 20 by 20 the tick goes
    // from 4 10 down to 8.4 5 and up to 16 15.6.
    return "0 G " + content::formatNumber(lw) + " w 1 J 1 j " + content::formatNumber(w * 0.2f) + " " +
           content::formatNumber(h * 0.5f) + " m " + content::formatNumber(w * 0.42f) + " " +
           content::formatNumber(h * 0.25f) + " l " + content::formatNumber(w * 0.8f) + " " +
           content::formatNumber(h * 0.78f) + " l S\n";
}

}  // namespace

// onState becomes the key of the "on" stream under /AP /N, so it must be the name that /AS and the
// field's /V use for this widget when it is on.
void putButtonStates(fz_context* ctx, pdf_document* doc, pdf_obj* widget, bool radio, const std::string& onState) {
    fz_rect r = annots::rawRect(ctx, widget);
    float w = r.x1 - r.x0, h = r.y1 - r.y0;
    // Removed first, because the old /AP may hold states under other names, which would otherwise
    // remain beside the two written here.
    call(ctx, [&] { pdf_dict_del(ctx, widget, PDF_NAME(AP)); });
    fz_rect bbox = fz_make_rect(0, 0, w, h);
    annots::putAppearance(ctx, doc, widget, bbox, fz_identity, nullptr, boxOps(w, h, radio) + markOps(w, h, radio),
                          onState.c_str());
    annots::putAppearance(ctx, doc, widget, bbox, fz_identity, nullptr, boxOps(w, h, radio), "Off");
}

namespace {

// A signature widget has one look, so no state name is passed. The frame has the same half point
// inset as in boxOps().
void putSignatureBox(fz_context* ctx, pdf_document* doc, pdf_obj* widget) {
    fz_rect r = annots::rawRect(ctx, widget);
    float w = r.x1 - r.x0, h = r.y1 - r.y0;
    std::string ops = "0.95 0.95 1 rg 0 0 " + content::formatNumber(w) + " " + content::formatNumber(h) +
                      " re f 0.5 G 1 w 0.5 0.5 " + content::formatNumber(w - 1) + " " + content::formatNumber(h - 1) +
                      " re S\n";
    call(ctx, [&] { pdf_dict_del(ctx, widget, PDF_NAME(AP)); });
    annots::putAppearance(ctx, doc, widget, fz_make_rect(0, 0, w, h), fz_identity, nullptr, ops);
}

// /V may stand on a parent field, hence the inheritable lookup. An array, as a list with several
// selected choices has, counts by its first entry only; a name gives its bare text.
std::string fieldValue(fz_context* ctx, pdf_obj* field) {
    pdf_obj* v = pdfcore::dictGetInheritable(ctx, field, PDF_NAME(V));
    bool isArray = call(ctx, [&] { return pdf_is_array(ctx, v); });
    if (isArray) v = pdfcore::arrayGet(ctx, v, 0);
    bool isName = call(ctx, [&] { return pdf_is_name(ctx, v); });
    if (isName) return call(ctx, [&] { return pdf_to_name(ctx, v); });
    return pdfcore::sanitizeUtf8(pdfcore::objToUtf8(ctx, v));
}

// The flags come from the field, while size, colour and border come from the widget. The font
// named in /DA is parsed but not used, since it may lack the glyphs of the value.
void ownTextAppearance(fz_context* ctx, pdf_document* doc, pdf_obj* widget, pdf_obj* field, const std::string& value,
                       int rotation) {
    annots::TextBox box;
    box.text = value;
    box.widget = true;
    box.fill = std::nullopt;
    box.multiline = (fieldFlags(ctx, field) & PDF_TX_FIELD_IS_MULTILINE) != 0;
    box.size = fontSize(ctx, widget);
    pdf_obj* da = pdfcore::dictGetInheritable(ctx, widget, PDF_NAME(DA));
    std::string text = pdfcore::objToUtf8(ctx, da);
    if (!text.empty()) {
        const char* font = nullptr;
        float size = 0, c[4] = {0, 0, 0, 0};
        int n = 0;
        call(ctx, [&] { pdf_parse_default_appearance(ctx, text.c_str(), &font, &size, &n, c); });
        // n is the number of colour components found. When they give no colour, box.color keeps
        // its default, and the same goes for box.border without a usable /MK /BC.
        if (auto rgb = pdfcore::fromComponents(c, n)) box.color = *rgb;
    }
    box.rotation = rotation;
    pdf_obj* bc = pdfcore::dictGetp(ctx, widget, "MK/BC");
    if (auto hex = arrayColor(ctx, bc)) box.border = pdfcore::parseHex(*hex);
    annots::putTextAppearance(ctx, doc, widget, box);
}

// The size a push button's caption gets when /DA leaves it automatic (0): as large as the button's
// height allows, up to 24 points, and no wider than the button. MuPDF's own automatic size leaves
// a caption of a point or two on a button under 20 points high.
float captionSize(fz_context* ctx, pdf_obj* widget) {
    // Example: an 80 by 20 button with a 1 point border allows (20 - 2 - 4) * 0.7 = 9.8 by height.
    // "Button" is about 2.9 wide at size 1, so the width would allow nearly 25; the height decides
    // and the result is 9.5.
    fz_rect r = annots::rawRect(ctx, widget);
    float w = r.x1 - r.x0, h = r.y1 - r.y0;
    int turn = call(ctx, [&] { return pdf_to_int(ctx, pdf_dict_getp(ctx, widget, "MK/R")); });
    // On a quarter turn the caption runs along the height of the rectangle, so the two limits
    // change places.
    if (turn % 180 != 0) std::swap(w, h);
    pdf_obj* bs = pdfcore::dictGet(ctx, widget, PDF_NAME(BS));
    // A border style without /W means a width of 1, the default in PDF.
    float border =
        call(ctx, [&] { return pdf_dict_get(ctx, bs, PDF_NAME(W)) ? pdf_dict_get_real(ctx, bs, PDF_NAME(W)) : 1.0f; });
    float size = std::clamp((h - 2 * border - 4) * 0.7f, 1.0f, 24.0f);
    std::string caption = pdfcore::objToUtf8(ctx, pdfcore::dictGetp(ctx, widget, "MK/CA"));
    pdfcore::Font helvetica(ctx, call(ctx, [&] { return fz_new_base14_font(ctx, "Helvetica"); }));
    float advance = 0;
    // Adds up the caption's width at font size 1, so dividing the free width by it gives the
    // largest size that fits. A character without a glyph in Helvetica counts as 0.6.
    for (size_t i = 0; i < caption.size();) {
        int rune = 0;
        i += size_t(fz_chartorune(&rune, caption.c_str() + i));
        advance += call(ctx, [&] {
            int glyph = fz_encode_character(ctx, helvetica.get(), rune);
            return glyph ? fz_advance_glyph(ctx, helvetica.get(), glyph, 0) : 0.6f;
        });
    }
    // An empty caption has no advance and is left out here, which also avoids a division by zero.
    if (advance > 0) size = std::min(size, (w - 2 * border - 6) / advance);
    // Rounds down to half points so the caption cannot outgrow the limits; the floor of 1 also
    // catches a negative size from a button narrower than its borders and margins.
    return std::max(1.0f, std::floor(size * 2) / 2);
}

// MuPDF's appearance of a push button, drawn with the caption size above when /DA leaves it
// automatic. /DA itself stays automatic, so a reader that draws the button anew sizes it too.
void regenerateButton(fz_context* ctx, pdf_annot* annot, pdf_obj* widget) {
    if (fontSize(ctx, widget) > 0) {
        annots::regenerate(ctx, annot);
        return;
    }
    // Holds the widget's own /DA, or null when it only inherits one. The extra reference is needed
    // because writeFontSize() replaces the entry, which could otherwise free the old string.
    pdfcore::PdfObj own(ctx, call(ctx, [&] { return pdf_keep_obj(ctx, pdf_dict_get(ctx, widget, PDF_NAME(DA))); }));
    auto restore = [&] {
        call(ctx, [&] {
            if (own)
                pdf_dict_put(ctx, widget, PDF_NAME(DA), own.get());
            else
                pdf_dict_del(ctx, widget, PDF_NAME(DA));
        });
    };
    writeFontSize(ctx, widget, captionSize(ctx, widget));
    try {
        annots::regenerate(ctx, annot);
    } catch (...) {
        // refreshWidget() catches most errors and goes on with its own layout, so the temporary
        // size must be gone before the error leaves here.
        restore();
        throw;
    }
    restore();
}

}  // namespace

// Reads the inherited /DA but writes to dict itself, so a parent field and its other widgets keep
// theirs. With size 9.5, "/Helv 0 Tf 0 g" keeps its font and black and changes only the size.
// Without any /DA the result is Helv in black.
void writeFontSize(fz_context* ctx, pdf_obj* dict, float size) {
    pdf_obj* da = pdfcore::dictGetInheritable(ctx, dict, PDF_NAME(DA));
    std::string text = pdfcore::objToUtf8(ctx, da);
    const char* font = "Helv";
    float old = 0, c[4] = {0, 0, 0, 0};
    int n = 1;
    if (!text.empty()) call(ctx, [&] { pdf_parse_default_appearance(ctx, text.c_str(), &font, &old, &n, c); });
    std::string fontName = font && *font ? font : "Helv";
    content::Ops written;
    written.name(fontName).num(size).op("Tf");
    if (n == 3)
        written.rgb(c[0], c[1], c[2]).op("rg");
    else if (n == 4)
        written.num(c[0]).num(c[1]).num(c[2]).num(c[3]).op("k");
    else
        written.num(n == 1 ? c[0] : 0.0f).op("g");
    call(ctx, [&] { pdf_dict_put_text_string(ctx, dict, PDF_NAME(DA), written.str().c_str()); });
}

int objectNumber(fz_context* ctx, pdf_obj* dict) {
    return call(ctx,
                [&] { return pdf_is_indirect(ctx, dict) ? pdf_to_num(ctx, dict) : pdf_obj_parent_num(ctx, dict); });
}

namespace {

// The reference made here is dropped on return; the dictionary it leads to belongs to the
// document, so the caller must not drop it, nor keep it across a page load.
pdf_obj* resolveNumber(fz_context* ctx, pdf_document* doc, int num) {
    pdfcore::PdfObj ref(ctx, call(ctx, [&] { return pdf_new_indirect(ctx, doc, num, 0); }));
    return pdfcore::resolve(ctx, ref.get());
}

}  // namespace

void refreshWidget(fz_context* ctx, pdf_document* doc, LoadedPages& pages, int widgetNum, int page) {
    if (widgetNum <= 0) return;
    pdf_obj* widget = resolveNumber(ctx, doc, widgetNum);
    if (!call(ctx, [&] { return pdf_is_dict(ctx, widget); })) return;
    pdf_obj* field = fieldOf(ctx, widget);
    std::string type = fieldType(ctx, field);
    if (type == "checkbox" || type == "radio") {
        auto states = onStates(ctx, widget);
        // A widget without an "on" state gets "Yes", the name addField() gives new check boxes.
        std::string on = states.empty() ? "Yes" : states[0];
        putButtonStates(ctx, doc, widget, type == "radio", on);
        return;
    }
    if (type == "signature") {
        putSignatureBox(ctx, doc, widget);
        return;
    }
    // When the list box routine returns false, the widget goes on to the general path below.
    if (type == "list" && pdfcore::putListBoxAppearance(ctx, doc, widget)) return;
    std::string value = fieldValue(ctx, field);
    int rotation = annots::pageRotation(ctx, pdfcore::lookupPage(ctx, doc, page));
    if ((type == "text" || type == "date") && !annots::fitsWinAnsi(value)) {
        ownTextAppearance(ctx, doc, widget, field, value, rotation);
        return;
    }
    bool done = false;
    try {
        pdf_page* p = pages.get(page);
        // The load above may have replaced the dictionary, so the earlier pointer is not used
        // again. type, value and rotation are copies and stay valid.
        widget = resolveNumber(ctx, doc, widgetNum);
        annots::PdfAnnot annot = annots::loadedAnnot(ctx, p, widget);
        if (annot) {
            if (type == "button")
                regenerateButton(ctx, annot.get(), widget);
            else
                annots::regenerate(ctx, annot.get());
            // Regenerating without an error is not proof of a result, so the fallback is skipped
            // only when a normal appearance is really there.
            done = call(ctx, [&] {
                return pdf_dict_get(ctx, pdf_dict_get(ctx, widget, PDF_NAME(AP)), PDF_NAME(N)) != nullptr;
            });
        }
    } catch (const pdfcore::Error& e) {
        // Lack of memory or an abort concerns the whole request, so drawing the field another way
        // would be wrong.
        if (e.isMemory() || e.isAbort()) throw;
        done = false;  // MuPDF could not draw this field; the engine's own layout does
    }
    if (!done) {
        widget = resolveNumber(ctx, doc, widgetNum);
        ownTextAppearance(ctx, doc, widget, fieldOf(ctx, widget), value, rotation);
    }
}

void settleAppearances(fz_context* ctx, pdf_document* doc, LoadedPages& pages) {
    pdf_obj* form = acroForm(ctx, doc);
    if (!form) return;
    bool need = call(ctx, [&] { return pdf_to_bool(ctx, pdf_dict_gets(ctx, form, "NeedAppearances")); });
    if (!need) return;
    // Numbers are gathered before any refresh, because refreshWidget() may load pages and so
    // replace the dictionaries that widgetPages() returned.
    std::vector<std::pair<int, int>> missing;  // (object number, page)
    for (auto [widget, page] : widgetPages(ctx, doc)) {
        bool has = call(ctx, [&, widget = widget] {
            return pdf_dict_get(ctx, pdf_dict_get(ctx, widget, PDF_NAME(AP)), PDF_NAME(N)) != nullptr;
        });
        if (!has) missing.emplace_back(objectNumber(ctx, widget), page);
    }
    for (auto [num, page] : missing) refreshWidget(ctx, doc, pages, num, page);
    // Looked up again for the same reason. If a refresh throws, this point is not reached and the
    // flag stays, so viewers still build what is absent.
    form = acroForm(ctx, doc);
    if (form) call(ctx, [&] { pdf_dict_dels(ctx, form, "NeedAppearances"); });
}

}  // namespace ovpdf::forms
