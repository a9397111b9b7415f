/*
 * Builds form XObjects and stores them under an annotation's /AP. One function does the storing;
 * text and empty appearances delete the old /AP before going through it, while a named state is
 * added beside the states already there. Text is laid out in the box as the reader sees it, turned
 * into drawing operators, and rotated back into page space by the form's matrix.
 */
#include "annots/appearance.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "content/ops.h"
#include "pdfcore/error.h"
#include "pdfcore/handles.h"
#include "pdfcore/pagespace.h"
#include "text/arabic_forms.h"
#include "text/layout.h"
#include "text/pdf_text.h"

using pdfcore::call;

namespace ovpdf::annots {
namespace {

// First strong character decides the paragraph direction, as bidi does.
bool startsRightToLeft(const std::string& utf8) {
    for (size_t i = 0; i < utf8.size();) {
        int c = 0;
        int n = fz_chartorune(&c, utf8.c_str() + i);
        i += n > 0 ? n : 1;
        if (isRtlLetter(c)) return true;
        // Digits, spaces and punctuation decide nothing, so "12" followed by a Hebrew letter still
        // counts as right to left. 0x590 is where the Hebrew block starts.
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c < 0x590)) return false;
    }
    return false;
}

std::string rgbOps(const pdfcore::Rgb& c, const char* op) {
    return content::formatNumber(c[0]) + " " + content::formatNumber(c[1]) + " " + content::formatNumber(c[2]) + " " +
           op + "\n";
}

}  // namespace

int pageRotation(fz_context* ctx, pdf_obj* pageObj) {
    int r = call(ctx, [&] { return pdf_to_int(ctx, pdf_dict_get_inheritable(ctx, pageObj, PDF_NAME(Rotate))); });
    // The remainder keeps its sign in C++: -90 stays -90 here and becomes 270 below.
    r %= 360;
    if (r < 0) r += 360;
    // Integer division drops odd angles to the quarter turn beneath, so 100 gives 90.
    return (r / 90) * 90;
}

bool fitsWinAnsi(const std::string& utf8) {
    for (size_t i = 0; i < utf8.size();) {
        int c = 0;
        int n = fz_chartorune(&c, utf8.c_str() + i);
        i += n > 0 ? n : 1;
        if (c == '\n' || c == '\r' || c == '\t') continue;
        if (c < 32) return false;
        // From 160 to 255 the code equals the Unicode value; 128 to 159 differ and need the table,
        // as does the euro sign (U+20AC).
        if (c < 128 || (c >= 160 && c < 256)) continue;
        if (fz_windows_1252_from_unicode(c) < 0) return false;
    }
    return true;
}

void putAppearance(fz_context* ctx, pdf_document* doc, pdf_obj* annot, fz_rect bbox, fz_matrix matrix, pdf_obj* res,
                   const std::string& content, const char* state) {
    pdfcore::Buffer buf(ctx, call(ctx, [&] {
                            return fz_new_buffer_from_copied_data(ctx, (const unsigned char*)content.data(),
                                                                  content.size());
                        }));
    pdfcore::PdfObj xobj(ctx, call(ctx, [&] { return pdf_new_xobject(ctx, doc, bbox, matrix, res, buf.get()); }));
    call(ctx, [&] {
        pdf_obj* ap = pdf_dict_get(ctx, annot, PDF_NAME(AP));
        if (!pdf_is_dict(ctx, ap)) ap = pdf_dict_put_dict(ctx, annot, PDF_NAME(AP), 2);
        if (state) {
            pdf_obj* n = pdf_dict_get(ctx, ap, PDF_NAME(N));
            // MuPDF also reports a stream as a dictionary, hence the second test. A single stream
            // gives way to a dictionary of states; an existing one is kept, so further states can
            // be added call by call.
            if (!pdf_is_dict(ctx, n) || pdf_is_stream(ctx, n)) n = pdf_dict_put_dict(ctx, ap, PDF_NAME(N), 2);
            pdf_dict_puts(ctx, n, state, xobj.get());
        } else {
            pdf_dict_put(ctx, ap, PDF_NAME(N), xobj.get());
        }
    });
}

void putEmptyAppearance(fz_context* ctx, pdf_document* doc, pdf_obj* annot) {
    call(ctx, [&] { pdf_dict_del(ctx, annot, PDF_NAME(AP)); });
    putAppearance(ctx, doc, annot, fz_make_rect(0, 0, 0, 0), fz_identity, nullptr, "");
}

void putTextAppearance(fz_context* ctx, pdf_document* doc, pdf_obj* annot, const TextBox& box) {
    fz_rect rect = pdfcore::normalized(call(ctx, [&] { return pdf_dict_get_rect(ctx, annot, PDF_NAME(Rect)); }));
    float w = rect.x1 - rect.x0, h = rect.y1 - rect.y0;
    bool sideways = box.rotation == 90 || box.rotation == 270;
    // A 200 by 50 /Rect on a page turned by 90 is laid out as 50 wide and 200 high.
    if (sideways) std::swap(w, h);  // laid out as the reader sees it
    float inner = std::max(1.0f, w - 2 * box.padding), innerH = std::max(1.0f, h - 2 * box.padding);

    float size = box.size;
    // A single line in a box 20 high with padding 2 gets 16 * 0.7 = 11.2.
    if (size <= 0) size = box.multiline ? 12 : std::clamp(innerH * 0.7f, 4.0f, 24.0f);
    std::string value = box.text;
    if (!box.multiline)
        for (char& c : value)
            if (c == '\n' || c == '\r') c = ' ';
    text::LayoutStyle style;
    style.size = size;
    style.lineHeight = 1.15f;
    style.align = startsRightToLeft(value) ? text::Align::Right : text::Align::Left;
    style.wrap = box.multiline;
    // Helvetica is what /DA names, so other editors that rebuild the appearance look the same.
    text::FontResolver fonts(ctx, "Helvetica", false, false);
    text::LaidText laid = text::layoutText(ctx, fonts, value, inner, style);
    float top = box.padding;
    if (!box.multiline) top = std::max(0.0f, (h - laid.lineHeight) / 2);  // one line sits in the middle
    text::TextEmitter emitter;
    emitter.draw(laid, box.padding, h - top - (laid.lineHeight - laid.ascent - laid.descent) / 2, box.color);

    std::string body = "q\n";
    std::string frame = "0 0 " + content::formatNumber(w) + " " + content::formatNumber(h) + " re\n";
    if (box.fill) body += rgbOps(*box.fill, "rg") + frame + "f\n";
    // A stroke is centred on its path, so the half-point inset keeps the whole 1 pt line inside
    // the box.
    if (box.border)
        body += rgbOps(*box.border, "RG") + "1 w\n0.5 0.5 " + content::formatNumber(w - 1) + " " +
                content::formatNumber(h - 1) + " re\nS\n";
    body += frame + "W\nn\n" + emitter.content() + "Q\n";
    std::string ops = box.widget ? "/Tx BMC\n" + body + "EMC\n" : body;

    pdfcore::PdfObj res(ctx, call(ctx, [&] { return pdf_new_dict(ctx, doc, 1); }));
    // The fonts are written only after drawing, once the emitter holds the text.
    if (!emitter.empty()) {
        pdf_obj* fontDict = call(ctx, [&] { return pdf_dict_put_dict(ctx, res.get(), PDF_NAME(Font), 2); });
        emitter.writeFonts(ctx, doc, fontDict);
    }
    // No translation is needed, since viewers fit the transformed /BBox onto /Rect.
    fz_matrix m = box.rotation ? fz_rotate((float)box.rotation) : fz_identity;
    // Otherwise rollover and down appearances would keep showing the old text.
    call(ctx, [&] { pdf_dict_del(ctx, annot, PDF_NAME(AP)); });
    putAppearance(ctx, doc, annot, fz_make_rect(0, 0, w, h), m, res.get(), ops);
}

}  // namespace ovpdf::annots
