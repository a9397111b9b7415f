/*
 * Reads the tree under the catalog's /AcroForm and works out which field a widget annotation
 * shows, with that field's name, type, flags and options. There are two ways in: from a widget,
 * through fieldOf and fieldRecord, or from the document, through fieldsByName, which walks /Fields
 * downwards. On both routes a /T entry is what tells a field from a bare widget. ensureAcroForm is
 * the one function here that changes the document. No reference is taken on the pdf_obj pointers
 * handed back, so they last only as long as the document keeps those objects.
 */
#include "forms/field_tree.h"

#include <cstring>
#include <functional>
#include <set>

#include "annots/annot_dict.h"
#include "pdfcore/error.h"
#include "pdfcore/handles.h"
#include "pdfcore/reads.h"
#include "pdfcore/strings.h"
#include "pdfio/pdf_values.h"

using pdfcore::call;

namespace ovpdf::forms {

pdf_obj* fieldOf(fz_context* ctx, pdf_obj* widget) {
    return call(ctx, [&] {
        pdf_obj* parent = pdf_resolve_indirect(ctx, pdf_dict_get(ctx, widget, PDF_NAME(Parent)));
        // A kid without /T is one appearance of its parent, for example one button of a radio
        // group. If /Parent is not a dictionary, the widget has to serve as its own field.
        if (pdf_dict_get(ctx, widget, PDF_NAME(T)) || !pdf_is_dict(ctx, parent)) return widget;
        return parent;
    });
}

// Climbs the /Parent chain collecting /T values from the leaf up, then joins them in reverse:
// "street" under "address" gives "address.street". A level without /T adds neither a part nor a
// dot.
std::string fullName(fz_context* ctx, pdf_obj* field) {
    std::vector<std::string> parts;
    std::set<pdf_obj*> seen;  // a /Parent loop must not hang the engine
    for (pdf_obj* f = field; f && !seen.count(f);) {
        seen.insert(f);
        pdf_obj* t = pdfcore::dictGet(ctx, f, PDF_NAME(T));
        if (t) parts.push_back(pdfcore::sanitizeUtf8(pdfcore::objToUtf8(ctx, t)));
        // Resolved to the dictionary itself because seen compares pointers. A parent that is not a
        // dictionary becomes null and ends the climb.
        f = call(ctx, [&] {
            pdf_obj* p = pdf_resolve_indirect(ctx, pdf_dict_get(ctx, f, PDF_NAME(Parent)));
            return pdf_is_dict(ctx, p) ? p : (pdf_obj*)nullptr;
        });
    }
    std::string name;
    // The dot is left out only before the first part, so an empty top-level /T still shows: "" and
    // "b" give ".b".
    for (auto it = parts.rbegin(); it != parts.rend(); ++it)
        name += (name.empty() && it == parts.rbegin() ? "" : ".") + *it;
    return name;
}

// /Ff may sit on an ancestor, hence the inheritable lookup. A missing entry reads as 0, that is,
// no flag set.
int fieldFlags(fz_context* ctx, pdf_obj* field) {
    return call(ctx, [&] { return pdf_to_int(ctx, pdf_dict_get_inheritable(ctx, field, PDF_NAME(Ff))); });
}

namespace {

// Looks for needle in the script stored under key in the field's own /AA; an /AA on a parent is
// not consulted.
bool actionMentions(fz_context* ctx, pdf_obj* field, const char* key, const char* needle) {
    pdf_obj* js = call(ctx, [&] {
        pdf_obj* a = pdf_dict_gets(ctx, pdf_dict_get(ctx, field, PDF_NAME(AA)), key);
        return pdf_dict_get(ctx, a, PDF_NAME(JS));
    });
    // /JS may be a text string or a stream, and a stream has to be loaded before it can be
    // searched.
    bool isStream = call(ctx, [&] { return pdf_is_stream(ctx, js); });
    std::string text;
    if (isStream) {
        pdfcore::Buffer b(ctx, call(ctx, [&] { return pdf_load_stream(ctx, js); }));
        unsigned char* data = nullptr;
        size_t len = call(ctx, [&] { return fz_buffer_storage(ctx, b.get(), &data); });
        text.assign((const char*)data, len);
    } else {
        text = pdfcore::objToUtf8(ctx, js);
    }
    return text.find(needle) != std::string::npos;
}

}  // namespace

// /FT gives the broad class, then flags or scripts narrow it. An /FT that is missing or not listed
// here falls through to the empty string.
std::string fieldType(fz_context* ctx, pdf_obj* field) {
    std::string ft = call(ctx, [&] {
        const char* n = pdf_to_name(ctx, pdf_dict_get_inheritable(ctx, field, PDF_NAME(FT)));
        return n;
    });
    int ff = fieldFlags(ctx, field);
    if (ft == "Btn") {
        // The push button bit is tested first, so a field with both bits set is a button; with
        // neither it is a check box.
        if (ff & PDF_BTN_FIELD_IS_PUSHBUTTON) return "button";
        if (ff & PDF_BTN_FIELD_IS_RADIO) return "radio";
        return "checkbox";
    }
    if (ft == "Tx") {
        // PDF has no date type. A text field counts as one when its format (F) or keystroke (K)
        // script names one of Acrobat's AFDate_ functions.
        if (actionMentions(ctx, field, "F", "AFDate_") || actionMentions(ctx, field, "K", "AFDate_")) return "date";
        return "text";
    }
    if (ft == "Ch") return (ff & PDF_CH_FIELD_IS_COMBO) ? "combo" : "list";
    if (ft == "Sig") return "signature";
    return "";
}

// Kids with their own /T are child fields and are left out, so a field whose kids are all named
// gives an empty list. The field stands in for itself only when there are no kids at all.
std::vector<pdf_obj*> widgetsOf(fz_context* ctx, pdf_obj* field) {
    std::vector<pdf_obj*> out;
    pdf_obj* kids = pdfcore::dictGet(ctx, field, PDF_NAME(Kids));
    int n = pdfcore::arrayLen(ctx, kids);
    for (int i = 0; i < n; ++i) {
        pdf_obj* k = call(ctx, [&] { return pdf_resolve_indirect(ctx, pdf_array_get(ctx, kids, i)); });
        if (call(ctx, [&] { return pdf_is_dict(ctx, k) && !pdf_dict_get(ctx, k, PDF_NAME(T)); })) out.push_back(k);
    }
    if (n == 0) out.push_back(field);
    return out;
}

std::vector<std::string> onStates(fz_context* ctx, pdf_obj* widget) {
    std::vector<std::string> out;
    pdf_obj* n = call(ctx, [&] { return pdf_dict_get(ctx, pdf_dict_get(ctx, widget, PDF_NAME(AP)), PDF_NAME(N)); });
    // pdf_is_dict also accepts a stream, through its dictionary. Without the second test a widget
    // with a single appearance stream would list keys such as /BBox as states.
    int len = call(ctx, [&] { return pdf_is_dict(ctx, n) && !pdf_is_stream(ctx, n) ? pdf_dict_len(ctx, n) : 0; });
    for (int i = 0; i < len; ++i) {
        const char* key = call(ctx, [&] { return pdf_to_name(ctx, pdf_dict_get_key(ctx, n, i)); });
        if (key && std::strcmp(key, "Off") != 0 && *key) out.push_back(key);
    }
    return out;
}

std::vector<std::string> options(fz_context* ctx, pdf_obj* field) {
    std::vector<std::string> out;
    pdf_obj* opt = pdfcore::dictGetInheritable(ctx, field, PDF_NAME(Opt));
    int n = pdfcore::arrayLen(ctx, opt);
    for (int i = 0; i < n; ++i) {
        pdf_obj* o = call(ctx, [&] {
            pdf_obj* e = pdf_array_get(ctx, opt, i);
            // An /Opt entry is a text or a pair of export value and display text: [(DE) (Germany)]
            // gives "Germany".
            return pdf_is_array(ctx, e) ? pdf_array_get(ctx, e, 1) : e;
        });
        out.push_back(pdfcore::sanitizeUtf8(pdfcore::objToUtf8(ctx, o)));
    }
    return out;
}

// Looks for /DA on the widget and its parents first, then on /AcroForm, which holds the default
// for the document. "/Helv 12 Tf 0 g" gives 12; with no /DA anywhere the result is 0, the same as
// automatic size.
float fontSize(fz_context* ctx, pdf_obj* widget) {
    pdf_obj* da = pdfcore::dictGetInheritable(ctx, widget, PDF_NAME(DA));
    std::string text = pdfcore::objToUtf8(ctx, da);
    if (text.empty()) {
        pdf_document* doc = call(ctx, [&] { return pdf_get_bound_document(ctx, widget); });
        pdf_obj* form = acroForm(ctx, doc);
        if (form) text = getText(ctx, form, PDF_NAME(DA));
    }
    if (text.empty()) return 0;
    const char* font = nullptr;
    float size = 0, c[4];
    int n = 0;
    call(ctx, [&] { pdf_parse_default_appearance(ctx, text.c_str(), &font, &size, &n, c); });
    return size;
}

// Name, label, type, flags and options come from the field, but the rectangle and font size from
// the widget. Two widgets of one field therefore share a name and differ in place.
json fieldRecord(fz_context* ctx, pdf_obj* widget, int xref) {
    pdf_obj* field = fieldOf(ctx, widget);
    std::string type = fieldType(ctx, field);
    // The higher /Ff bits change meaning with the field type, so the multiline bit counts below
    // only for text and date fields.
    int ff = fieldFlags(ctx, field);
    pdf_obj* tu = pdfcore::dictGetInheritable(ctx, field, PDF_NAME(TU));
    json opts = json::array();
    if (type == "combo" || type == "list")
        for (auto& o : options(ctx, field)) opts.push_back(o);
    return {
        {"xref", xref},
        {"name", fullName(ctx, field)},
        {"label", pdfcore::sanitizeUtf8(pdfcore::objToUtf8(ctx, tu))},
        {"type", type},
        {"rect", boxJson(annots::rawRect(ctx, widget))},
        {"required", (ff & PDF_FIELD_IS_REQUIRED) != 0},
        {"readonly", (ff & PDF_FIELD_IS_READ_ONLY) != 0},
        {"multiline", (type == "text" || type == "date") && (ff & PDF_TX_FIELD_IS_MULTILINE) != 0},
        {"font_size", round3(fontSize(ctx, widget))},
        {"options", opts},
    };
}

pdf_obj* acroForm(fz_context* ctx, pdf_document* doc) {
    return call(ctx, [&] {
        pdf_obj* f = pdf_dict_get(ctx, pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root)), PDF_NAME(AcroForm));
        return pdf_is_dict(ctx, f) ? f : (pdf_obj*)nullptr;
    });
}

// Walks depth first and records a node only when none of its kids carries /T. When two fields have
// the same full name, emplace keeps the first one met.
std::map<std::string, pdf_obj*> fieldsByName(fz_context* ctx, pdf_document* doc) {
    std::map<std::string, pdf_obj*> out;
    pdf_obj* form = acroForm(ctx, doc);
    if (!form) return out;
    std::set<pdf_obj*> seen;
    std::function<void(pdf_obj*, int)> walk = [&](pdf_obj* node, int depth) {
        // The depth limit bounds the recursion; seen ends loops through /Kids and skips a node
        // that is listed twice.
        if (depth > 64 || seen.count(node)) return;
        seen.insert(node);
        pdf_obj* kids = pdfcore::dictGet(ctx, node, PDF_NAME(Kids));
        int n = pdfcore::arrayLen(ctx, kids);
        bool fieldKids = false;
        for (int i = 0; i < n; ++i) {
            pdf_obj* k = call(ctx, [&] { return pdf_resolve_indirect(ctx, pdf_array_get(ctx, kids, i)); });
            if (call(ctx, [&] { return pdf_dict_get(ctx, k, PDF_NAME(T)) != nullptr; })) {
                fieldKids = true;
                walk(k, depth + 1);
            }
        }
        if (!fieldKids) out.emplace(fullName(ctx, node), node);
    };
    pdf_obj* fields = pdfcore::dictGet(ctx, form, PDF_NAME(Fields));
    int n = pdfcore::arrayLen(ctx, fields);
    for (int i = 0; i < n; ++i) {
        pdf_obj* f = call(ctx, [&] { return pdf_resolve_indirect(ctx, pdf_array_get(ctx, fields, i)); });
        if (call(ctx, [&] { return pdf_is_dict(ctx, f); })) walk(f, 0);
    }
    return out;
}

// Fills in only what is missing or of the wrong kind, so a second call finds everything in place
// and changes nothing.
pdf_obj* ensureAcroForm(fz_context* ctx, pdf_document* doc) {
    return call(ctx, [&] {
        pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
        pdf_obj* form = pdf_dict_get(ctx, root, PDF_NAME(AcroForm));
        if (!pdf_is_dict(ctx, form)) {
            form = pdf_add_new_dict(ctx, doc, 4);
            // The catalog takes over the reference here, and it keeps form alive for the lines
            // below.
            pdf_dict_put_drop(ctx, root, PDF_NAME(AcroForm), form);
        }
        if (!pdf_is_array(ctx, pdf_dict_get(ctx, form, PDF_NAME(Fields))))
            pdf_dict_put_array(ctx, form, PDF_NAME(Fields), 4);
        // Size 0 means automatic. The string names /Helv, which viewers look up in /DR, so the
        // fonts below have to go with it.
        if (!pdf_dict_get(ctx, form, PDF_NAME(DA))) pdf_dict_put_text_string(ctx, form, PDF_NAME(DA), "/Helv 0 Tf 0 g");
        pdf_obj* dr = pdf_dict_get(ctx, form, PDF_NAME(DR));
        if (!pdf_is_dict(ctx, dr)) dr = pdf_dict_put_dict(ctx, form, PDF_NAME(DR), 1);
        pdf_obj* fonts = pdf_dict_get(ctx, dr, PDF_NAME(Font));
        if (!pdf_is_dict(ctx, fonts)) fonts = pdf_dict_put_dict(ctx, dr, PDF_NAME(Font), 2);
        const char* keys[] = {"Helv", "ZaDb"};
        const char* names[] = {"Helvetica", "ZapfDingbats"};
        for (int i = 0; i < 2; ++i) {
            if (pdf_dict_gets(ctx, fonts, keys[i])) continue;
            // Handed to the font dictionary first, so nothing below can leave it unowned.
            pdf_obj* f = pdf_add_new_dict(ctx, doc, 4);
            pdf_dict_puts_drop(ctx, fonts, keys[i], f);
            pdf_dict_put(ctx, f, PDF_NAME(Type), PDF_NAME(Font));
            pdf_dict_put(ctx, f, PDF_NAME(Subtype), PDF_NAME(Type1));
            pdf_dict_put_name(ctx, f, PDF_NAME(BaseFont), names[i]);
            // ZapfDingbats has its own built-in encoding, so only Helvetica is given one.
            if (i == 0) pdf_dict_put(ctx, f, PDF_NAME(Encoding), PDF_NAME(WinAnsiEncoding));
        }
        return form;
    });
}

// Pages count from 0. An annotation listed on several pages keeps the lowest one, because emplace
// does not overwrite.
std::map<pdf_obj*, int> widgetPages(fz_context* ctx, pdf_document* doc) {
    std::map<pdf_obj*, int> out;
    int pages = call(ctx, [&] { return pdf_count_pages(ctx, doc); });
    for (int p = 0; p < pages; ++p) {
        pdf_obj* pageObj = pdfcore::lookupPage(ctx, doc, p);
        for (const auto& a : annots::pageAnnots(ctx, pageObj))
            if (annots::subtypeOf(ctx, a.obj) == "Widget") out.emplace(a.obj, p);
    }
    return out;
}

}  // namespace ovpdf::forms
