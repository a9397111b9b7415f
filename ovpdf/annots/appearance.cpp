#include "annots/appearance.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "pdfcore/error.h"
#include "pdfcore/handles.h"
#include "pdfcore/pagespace.h"

using pdfcore::call;

namespace ovpdf::annots {
namespace {

using Story = pdfcore::Handle<fz_story, fz_drop_story>;

std::string htmlEscape(const std::string& s) {
    std::string out;
    out.reserve(s.size() + 16);
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\r':
                break;
            case '\n':
                out += "<br/>";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// First strong character decides the paragraph direction, as bidi does.
bool startsRightToLeft(const std::string& utf8) {
    for (size_t i = 0; i < utf8.size();) {
        int c = 0;
        int n = fz_chartorune(&c, utf8.c_str() + i);
        i += n > 0 ? n : 1;
        if ((c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF)) return true;
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c < 0x590)) return false;
    }
    return false;
}

std::string cssColor(const pdfcore::Rgb& c) {
    return pdfcore::toHex(c);
}

std::string fmt(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4f", std::abs(v) < 1e-6 ? 0.0 : v);
    std::string s = buf;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

}  // namespace

int pageRotation(fz_context* ctx, pdf_obj* pageObj) {
    int r = call(ctx, [&] { return pdf_to_int(ctx, pdf_dict_get_inheritable(ctx, pageObj, PDF_NAME(Rotate))); });
    r %= 360;
    if (r < 0) r += 360;
    return (r / 90) * 90;
}

bool fitsWinAnsi(const std::string& utf8) {
    for (size_t i = 0; i < utf8.size();) {
        int c = 0;
        int n = fz_chartorune(&c, utf8.c_str() + i);
        i += n > 0 ? n : 1;
        if (c == '\n' || c == '\r' || c == '\t') continue;
        if (c < 32) return false;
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
    if (sideways) std::swap(w, h);  // laid out as the reader sees it
    float inner = std::max(1.0f, w - 2 * box.padding), innerH = std::max(1.0f, h - 2 * box.padding);

    float size = box.size;
    if (size <= 0) size = box.multiline ? 12 : std::clamp(innerH * 0.7f, 4.0f, 24.0f);
    bool rtl = startsRightToLeft(box.text);
    std::string html = "<p>" + htmlEscape(box.text) + "</p>";
    std::string css = std::string("body{margin:0;padding:0;text-align:") + (rtl ? "right" : "left") +
                      "}p{margin:0;font-family:sans-serif;font-size:" + fmt(size) +
                      "pt;line-height:1.15;color:" + cssColor(box.color) + ";text-align:" + (rtl ? "right" : "left") +
                      (box.multiline ? "" : ";white-space:nowrap") + "}";

    pdfcore::Buffer htmlBuf(
        ctx,
        call(ctx, [&] { return fz_new_buffer_from_copied_data(ctx, (const unsigned char*)html.data(), html.size()); }));
    Story story(ctx, call(ctx, [&] { return fz_new_story(ctx, htmlBuf.get(), css.c_str(), size, nullptr); }));
    fz_rect filled = fz_empty_rect;
    // A single line is placed in a tall box so it is never cut; the clip below keeps it inside.
    fz_rect where = fz_make_rect(0, 0, inner, std::max(innerH, size * 2));
    call(ctx, [&] { fz_place_story(ctx, story.get(), where, &filled); });

    pdfcore::PdfObj res(ctx, call(ctx, [&] { return pdf_new_dict(ctx, doc, 2); }));
    pdfcore::Buffer content(ctx, call(ctx, [&] { return fz_new_buffer(ctx, 256); }));
    pdfcore::Device dev(ctx,
                        call(ctx, [&] { return pdf_new_pdf_device(ctx, doc, fz_identity, res.get(), content.get()); }));

    float lineH = filled.y1 - filled.y0;
    float top = box.padding;
    if (!box.multiline) top = std::max(0.0f, (h - lineH) / 2);  // one line sits in the middle
    float dx = box.padding;
    fz_matrix place = fz_make_matrix(1, 0, 0, -1, dx, h - top);

    pdfcore::Path clip(ctx, call(ctx, [&] { return fz_new_path(ctx); }));
    pdfcore::Path frame;
    pdfcore::StrokeState stroke;
    if (box.border) {
        frame = pdfcore::Path(ctx, call(ctx, [&] { return fz_new_path(ctx); }));
        stroke = pdfcore::StrokeState(ctx, call(ctx, [&] { return fz_new_stroke_state(ctx); }));
        call(ctx, [&] { fz_rectto(ctx, frame.get(), 0.5f, 0.5f, w - 0.5f, h - 0.5f); });
        stroke->linewidth = 1;
    }
    call(ctx, [&] {
        fz_rectto(ctx, clip.get(), 0, 0, w, h);
        if (box.fill) {
            float c[3] = {(*box.fill)[0], (*box.fill)[1], (*box.fill)[2]};
            fz_fill_path(ctx, dev.get(), clip.get(), 0, fz_identity, fz_device_rgb(ctx), c, 1, fz_default_color_params);
        }
        if (box.border) {
            float c[3] = {(*box.border)[0], (*box.border)[1], (*box.border)[2]};
            fz_stroke_path(ctx, dev.get(), frame.get(), stroke.get(), fz_identity, fz_device_rgb(ctx), c, 1,
                           fz_default_color_params);
        }
        fz_clip_path(ctx, dev.get(), clip.get(), 0, fz_identity, fz_infinite_rect);
        fz_draw_story(ctx, story.get(), dev.get(), place);
        fz_pop_clip(ctx, dev.get());
        fz_close_device(ctx, dev.get());
    });
    dev.reset();

    std::string ops;
    size_t len = call(ctx, [&] { return fz_buffer_storage(ctx, content.get(), nullptr); });
    unsigned char* data = nullptr;
    call(ctx, [&] { fz_buffer_storage(ctx, content.get(), &data); });
    std::string body(reinterpret_cast<const char*>(data), len);
    ops = box.widget ? "/Tx BMC\nq\n" + body + "\nQ\nEMC\n" : body;

    fz_matrix m = box.rotation ? fz_rotate((float)box.rotation) : fz_identity;
    call(ctx, [&] { pdf_dict_del(ctx, annot, PDF_NAME(AP)); });
    putAppearance(ctx, doc, annot, fz_make_rect(0, 0, w, h), m, res.get(), ops);
}

}  // namespace ovpdf::annots
