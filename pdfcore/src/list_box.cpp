/*
 * Draws the normal appearance of a list box field from its dictionary, so that the options and the
 * selection show on the page. readListBox first gathers geometry, colours, options and selection
 * into a ListBox; putListBoxAppearance then lays out the visible rows, writes them as a content
 * stream, and wraps that with its font in a form XObject. The widget is changed in the very last
 * step, so a false return or an earlier error leaves its old appearance in place.
 */
#include "pdfcore/list_box.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "pdfcore/error.h"
#include "pdfcore/handles.h"
#include "pdfcore/reads.h"
#include "pdfcore/strings.h"

namespace pdfcore {
namespace {

// Numbers for a content stream, whatever the process locale says.
std::string num(float v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.3f", v);
    for (char* c = b; *c; ++c)
        if (*c == ',') *c = '.';
    std::string s = b;
    while (s.back() == '0') s.pop_back();
    // The zeros after the point are gone by now, so 100.000 has become "100." and ends as "100". A
    // tiny negative such as -0.0004 comes down to "-0" and is written as plain 0.
    if (s.back() == '.') s.pop_back();
    return s == "-0" ? "0" : s;
}

// The number of components picks the colour space: 1 grey, 3 RGB, 4 CMYK, with capital operators
// for stroking. Any other count gives no operator, and the current colour stays.
std::string colorOps(const float* c, int n, bool stroke) {
    if (n == 1) return num(c[0]) + (stroke ? " G\n" : " g\n");
    if (n == 3) return num(c[0]) + " " + num(c[1]) + " " + num(c[2]) + (stroke ? " RG\n" : " rg\n");
    if (n == 4) return num(c[0]) + " " + num(c[1]) + " " + num(c[2]) + " " + num(c[3]) + (stroke ? " K\n" : " k\n");
    return {};
}

// The colour of an /MK entry (/BG, /BC): 0 components when absent or empty.
int mkColor(fz_context* ctx, pdf_obj* mk, pdf_obj* key, float* out) {
    return call(ctx, [&] {
        pdf_obj* arr = pdf_dict_get(ctx, mk, key);
        int n = pdf_array_len(ctx, arr);
        // Only counts that colorOps can write pass, which also keeps the loop within the four
        // floats the caller provides.
        if (n != 1 && n != 3 && n != 4) return 0;
        for (int i = 0; i < n; ++i) out[i] = pdf_array_get_real(ctx, arr, i);
        return n;
    });
}

// WinAnsi bytes of a UTF-8 text as a hexadecimal string; false when a character has no code there.
bool winAnsiHex(const std::string& utf8, std::string& out) {
    static const char digits[] = "0123456789ABCDEF";
    // Hex digits need no escaping of brackets or backslashes: "Aé" becomes <41E9>. On a false
    // return out holds an unfinished string.
    out = "<";
    for (size_t i = 0; i < utf8.size();) {
        int rune = 0;
        i += size_t(fz_chartorune(&rune, utf8.c_str() + i));
        int code = fz_windows_1252_from_unicode(rune);
        if (code < 0) return false;
        out += digits[(code >> 4) & 15];
        out += digits[code & 15];
    }
    out += ">";
    return true;
}

struct Option {
    std::string exportValue, text;
};

struct ListBox {
    fz_rect rect{};
    int rotation = 0;
    std::string da;
    std::vector<Option> options;
    std::set<std::string> chosen;  // export values
    std::set<int> chosenIndices;   // /I, used when /V is absent
    // -1 when the field gives none; the first row is then picked so that a chosen option shows.
    int top = -1;                  // /TI
    float border = 1;
    float bg[4] = {}, bc[4] = {};
    int bgN = 0, bcN = 0;
    pdf_obj* fonts = nullptr;  // the form's /DR /Font
};

std::string valueText(fz_context* ctx, pdf_obj* v) {
    const char* name = call(ctx, [&] { return pdf_is_name(ctx, v) ? pdf_to_name(ctx, v) : nullptr; });
    return name ? std::string(name) : objToUtf8(ctx, v);
}

ListBox readListBox(fz_context* ctx, pdf_document* doc, pdf_obj* widget) {
    ListBox box;
    box.rect = call(ctx, [&] { return pdf_dict_get_rect(ctx, widget, PDF_NAME(Rect)); });
    pdf_obj* mk = dictGet(ctx, widget, PDF_NAME(MK));
    // Brought into the range 0 to 359: -90 becomes 270.
    box.rotation = ((call(ctx, [&] { return pdf_dict_get_int(ctx, mk, PDF_NAME(R)); }) % 360) + 360) % 360;
    box.bgN = mkColor(ctx, mk, PDF_NAME(BG), box.bg);
    box.bcN = mkColor(ctx, mk, PDF_NAME(BC), box.bc);
    pdf_obj* bs = dictGet(ctx, widget, PDF_NAME(BS));
    // Without a /W the width stays at the default of 1, while a /W of 0 means no border.
    if (dictGet(ctx, bs, PDF_NAME(W)))
        box.border = std::max(0.0f, call(ctx, [&] { return pdf_dict_get_real(ctx, bs, PDF_NAME(W)); }));
    pdf_obj* form = dictGetp(ctx, call(ctx, [&] { return pdf_trailer(ctx, doc); }), "Root/AcroForm");
    box.fonts = dictGetp(ctx, form, "DR/Font");
    pdf_obj* da = dictGetInheritable(ctx, widget, PDF_NAME(DA));
    // The field and its parents come first, then the default of the whole form.
    if (!da) da = dictGet(ctx, form, PDF_NAME(DA));
    box.da = objToUtf8(ctx, da);
    pdf_obj* opt = dictGetInheritable(ctx, widget, PDF_NAME(Opt));
    for (int i = 0, n = arrayLen(ctx, opt); i < n; ++i) {
        pdf_obj* o = arrayGet(ctx, opt, i);
        // An option is either a pair of export value and shown text, or one string that serves as
        // both.
        if (arrayLen(ctx, o) >= 2)
            box.options.push_back({objToUtf8(ctx, arrayGet(ctx, o, 0)), objToUtf8(ctx, arrayGet(ctx, o, 1))});
        else
            box.options.push_back({objToUtf8(ctx, o), objToUtf8(ctx, o)});
    }
    pdf_obj* v = dictGetInheritable(ctx, widget, PDF_NAME(V));
    // An array holds several chosen values. /I is read only when /V is absent, so an empty array
    // means that nothing is chosen.
    if (call(ctx, [&] { return pdf_is_array(ctx, v); })) {
        for (int i = 0, n = arrayLen(ctx, v); i < n; ++i) box.chosen.insert(valueText(ctx, arrayGet(ctx, v, i)));
    } else if (v) {
        box.chosen.insert(valueText(ctx, v));
    } else {
        pdf_obj* indices = dictGetInheritable(ctx, widget, PDF_NAME(I));
        for (int i = 0, n = arrayLen(ctx, indices); i < n; ++i)
            box.chosenIndices.insert(call(ctx, [&] { return pdf_array_get_int(ctx, indices, i); }));
    }
    pdf_obj* ti = dictGetInheritable(ctx, widget, PDF_NAME(TI));
    if (call(ctx, [&] { return pdf_is_int(ctx, ti); }))
        box.top = std::max(0, call(ctx, [&] { return pdf_to_int(ctx, ti); }));
    return box;
}

}  // namespace

// Returns false when the widget is no list box or when a row to be drawn has a character outside
// WinAnsi. Options beyond the drawn rows are not tested for that.
bool putListBoxAppearance(fz_context* ctx, pdf_document* doc, pdf_obj* widget) {
    const bool isList = call(ctx, [&] {
        return pdf_name_eq(ctx, pdf_dict_get_inheritable(ctx, widget, PDF_NAME(FT)), PDF_NAME(Ch)) &&
               !(pdf_field_flags(ctx, widget) & PDF_CH_FIELD_IS_COMBO);
    });
    if (!isList) return false;
    ListBox box = readListBox(ctx, doc, widget);

    const char* fontName = nullptr;
    float size = 0, color[4] = {0, 0, 0, 0};
    int colorN = 1;
    if (!box.da.empty())
        call(ctx, [&] { pdf_parse_default_appearance(ctx, box.da.c_str(), &fontName, &size, &colorN, color); });
    std::string font = fontName && *fontName ? fontName : "Helv";
    // A size of 0 in /DA asks for automatic sizing; 12 stands in for it.
    if (size <= 0) size = 12;

    fz_rect r = box.rect;
    float w = std::abs(r.x1 - r.x0), h = std::abs(r.y1 - r.y0);
    const bool sideways = box.rotation == 90 || box.rotation == 270;
    if (sideways) std::swap(w, h);  // laid out as the reader sees it
    const float b = box.border, pad = 1;
    const float lineHeight = size * 1.15f;
    const float innerTop = h - b - pad;
    // For a height of 100, border 1 and size 12, 96 units are free and a line takes 13.8, which
    // makes 6 whole rows. The 0.01 keeps rounding from losing a row that fits exactly, and a very
    // low box still gets one.
    const int rows = std::max(1, int((innerTop - b - pad) / lineHeight + 0.01f));
    const int count = int(box.options.size());
    std::vector<bool> chosen(size_t(count), false);
    int firstChosen = -1;
    for (int i = 0; i < count; ++i) {
        chosen[size_t(i)] = box.chosen.empty() ? box.chosenIndices.count(i) > 0
                                               : box.chosen.count(box.options[size_t(i)].exportValue) > 0;
        if (chosen[size_t(i)] && firstChosen < 0) firstChosen = i;
    }
    int top = box.top;
    // Scrolls just far enough: with 6 rows and the first chosen option at index 9, top is 4 and
    // the rows show 4 to 9.
    if (top < 0) top = firstChosen >= rows ? firstChosen - rows + 1 : 0;
    // The inner max keeps the upper bound from falling below 0 when there are no options, which
    // clamp does not allow.
    top = std::clamp(top, 0, std::max(0, count - 1));

    std::string frame;
    if (box.bgN) frame += colorOps(box.bg, box.bgN, false) + "0 0 " + num(w) + " " + num(h) + " re f\n";
    // A stroke lies half on each side of its path, so the path is set in by b / 2 to keep the
    // whole border inside the box.
    if (box.bcN && b > 0)
        frame += colorOps(box.bc, box.bcN, true) + num(b) + " w " + num(b / 2) + " " + num(b / 2) + " " + num(w - b) +
                 " " + num(h - b) + " re S\n";
    std::string bands, text;
    // One row more than fits is laid out, and the clip below cuts it off at the border.
    for (int i = top, row = 0; i < count && row <= rows; ++i, ++row) {
        const float rowTop = innerTop - row * lineHeight;
        if (chosen[size_t(i)])
            bands += num(b) + " " + num(rowTop - lineHeight) + " " + num(w - 2 * b) + " " + num(lineHeight) + " re f\n";
        std::string hex;
        if (!winAnsiHex(box.options[size_t(i)].text, hex)) return false;
        // Tm sets an absolute position, so a row does not depend on the one before. The baseline
        // sits 0.28 of the size above the bottom of the row.
        text += "1 0 0 1 " + num(b + 2 * pad) + " " + num(rowTop - lineHeight + size * 0.28f) + " Tm " + hex + " Tj\n";
    }
    std::string content =
        frame + "/Tx BMC\nq\n" + num(b) + " " + num(b) + " " + num(w - 2 * b) + " " + num(h - 2 * b) + " re W n\n";
    // The bands go in before BT: paths may not be painted inside a text object, and the text must
    // lie on top of them.
    if (!bands.empty())
        content +=
            num(kListSelection[0]) + " " + num(kListSelection[1]) + " " + num(kListSelection[2]) + " rg\n" + bands;
    content += "BT\n/" + font + " " + num(size) + " Tf\n" + colorOps(color, colorN, false) + text + "ET\nQ\nEMC\n";

    // The form's own font of that name when it is a simple font in WinAnsi (what the option texts
    // are written in); else Helvetica, under the name /DA gives.
    pdf_obj* given = dictGets(ctx, box.fonts, font.c_str());
    const bool usable = call(ctx, [&] {
        pdf_obj* subtype = pdf_dict_get(ctx, given, PDF_NAME(Subtype));
        // An /Encoding that is a dictionary, with differences of its own, fails this test too,
        // since its codes may not match the hex strings.
        return pdf_name_eq(ctx, pdf_dict_get(ctx, given, PDF_NAME(Encoding)), PDF_NAME(WinAnsiEncoding)) &&
               (pdf_name_eq(ctx, subtype, PDF_NAME(Type1)) || pdf_name_eq(ctx, subtype, PDF_NAME(TrueType)));
    });
    PdfObj res(ctx, call(ctx, [&] { return pdf_new_dict(ctx, doc, 1); }));
    call(ctx, [&] {
        pdf_obj* fonts = pdf_dict_put_dict(ctx, res.get(), PDF_NAME(Font), 1);
        if (usable) {
            pdf_dict_puts(ctx, fonts, font.c_str(), given);
            return;
        }
        pdf_obj* helv = pdf_dict_puts_dict(ctx, fonts, font.c_str(), 4);
        pdf_dict_put(ctx, helv, PDF_NAME(Type), PDF_NAME(Font));
        pdf_dict_put(ctx, helv, PDF_NAME(Subtype), PDF_NAME(Type1));
        pdf_dict_put_name(ctx, helv, PDF_NAME(BaseFont), "Helvetica");
        pdf_dict_put(ctx, helv, PDF_NAME(Encoding), PDF_NAME(WinAnsiEncoding));
    });
    Buffer buf(ctx, call(ctx, [&] {
                   return fz_new_buffer_from_copied_data(ctx, (const unsigned char*)content.data(), content.size());
               }));
    PdfObj xobj(ctx, call(ctx, [&] {
                    // The box is given unrotated, with w and h already swapped for 90 and 270. A
                    // viewer fits the rotated box into /Rect itself, so the matrix needs no shift.
                    return pdf_new_xobject(ctx, doc, fz_make_rect(0, 0, w, h), fz_rotate(float(box.rotation)),
                                           res.get(), buf.get());
                }));
    call(ctx, [&] {
        // This puts a new /AP in place of the old one, so rollover and down appearances go as
        // well.
        pdf_obj* ap = pdf_dict_put_dict(ctx, widget, PDF_NAME(AP), 1);
        pdf_dict_put(ctx, ap, PDF_NAME(N), xobj.get());
    });
    return true;
}

}  // namespace pdfcore
