// "forms.list" and "forms.add". New fields are complete AcroForm fields: a field dictionary in
// /AcroForm /Fields (radio buttons as kids of their group), /DA and /DR fonts, and appearances.
#include "forms/field_create.h"

#include <wire/commands.h>

#include <set>

#include "annots/annot_dict.h"
#include "forms/field_appearance.h"
#include "forms/field_tree.h"
#include "pdfcore/error.h"
#include "pdfcore/pagespace.h"
#include "pdfcore/reads.h"
#include "pdfio/edit.h"
#include "pdfio/pdf_values.h"
#include "pdfio/source.h"
#include "protocol/failure.h"
#include "protocol/listing.h"
#include "protocol/registry.h"
#include "protocol/request.h"

using pdfcore::call;

namespace ovpdf::forms {

// Takes the lowest free number, so gaps are filled: with Text1 and Text3 present, the next name is
// Text2.
std::string nextFieldName(const std::map<std::string, pdf_obj*>& fields, const std::string& prefix) {
    for (int n = 1;; ++n) {
        std::string name = prefix + std::to_string(n);
        if (!fields.count(name)) return name;
    }
}

namespace {

// Radio buttons take their group's name and do not come here; whatever is not listed is named as a
// signature.
const char* prefixFor(const std::string& type) {
    if (type == "text") return "Text";
    if (type == "date") return "Date";
    if (type == "checkbox") return "Check Box";
    if (type == "combo") return "Combo Box";
    if (type == "list") return "List Box";
    if (type == "button") return "Button";
    return "Signature";
}

// A missing /Annots, or one that is no array, is replaced by a new array. The widget goes in as a
// reference, so the page and the form share one object.
void pushAnnot(fz_context* ctx, pdf_obj* pageObj, pdf_obj* widget) {
    call(ctx, [&] {
        pdf_obj* annots = pdf_dict_get(ctx, pageObj, PDF_NAME(Annots));
        if (!pdf_is_array(ctx, annots)) annots = pdf_dict_put_array(ctx, pageObj, PDF_NAME(Annots), 1);
        pdf_array_push(ctx, annots, widget);
    });
}

// A radio group: the top-level field with that name; created when missing.
pdf_obj* radioGroup(fz_context* ctx, pdf_document* doc, pdf_obj* form, const std::string& group,
                    const std::map<std::string, pdf_obj*>& fields) {
    // Only top-level fields can serve as the group. An entry with the right name is used if it is
    // a radio field, an indirect object and has a /Kids array; otherwise the name counts as taken.
    pdf_obj* fieldsArr = pdfcore::dictGet(ctx, form, PDF_NAME(Fields));
    int n = pdfcore::arrayLen(ctx, fieldsArr);
    for (int i = 0; i < n; ++i) {
        // The entry itself (a reference), so widgets point at the one group object.
        pdf_obj* f = pdfcore::arrayGet(ctx, fieldsArr, i);
        if (!call(ctx, [&] { return pdf_dict_get(ctx, f, PDF_NAME(T)) != nullptr; })) continue;
        if (fullName(ctx, pdfcore::resolve(ctx, f)) != group) continue;
        if (fieldType(ctx, f) == "radio" && call(ctx, [&] {
                return pdf_is_indirect(ctx, f) && pdf_is_array(ctx, pdf_dict_get(ctx, f, PDF_NAME(Kids)));
            }))
            return f;
        fail(code::badRequest, "Another field is already called " + quote(group) + ".");
    }
    // The loop sees top-level fields only, while the map is keyed by the names of all the fields
    // it was given, so this also catches a name formed deeper in the tree.
    if (fields.count(group)) fail(code::badRequest, "Another field is already called " + quote(group) + ".");
    pdfcore::PdfObj field(ctx, call(ctx, [&] { return pdf_add_new_dict(ctx, doc, 6); }));
    call(ctx, [&] {
        pdf_obj* f = field.get();
        pdf_dict_put(ctx, f, PDF_NAME(FT), PDF_NAME(Btn));
        // The second flag keeps a click on the selected button from switching it off, so a choice
        // once made can be changed but not cleared by clicking.
        pdf_dict_put_int(ctx, f, PDF_NAME(Ff), PDF_BTN_FIELD_IS_RADIO | PDF_BTN_FIELD_IS_NO_TOGGLE_TO_OFF);
        pdf_dict_put_array(ctx, f, PDF_NAME(Kids), 2);
        pdf_dict_put(ctx, f, PDF_NAME(V), PDF_NAME(Off));
        pdf_dict_put_text_string(ctx, f, PDF_NAME(DA), "/ZaDb 0 Tf 0 g");
        pdf_array_push(ctx, fieldsArr, f);
    });
    putText(ctx, field.get(), PDF_NAME(T), group);
    // The handle drops its reference on return. The pointer stays valid because /Fields has held
    // one since the push above.
    return field.get();
}

// The group's value is the state name of the selected button, so each button needs its own. The
// new widget is not yet in /Kids when this runs. With Choice1 and Choice3 in use it returns
// Choice2.
std::string freeChoice(fz_context* ctx, pdf_obj* group) {
    std::set<std::string> used;
    for (pdf_obj* w : widgetsOf(ctx, group))
        for (auto& s : onStates(ctx, w)) used.insert(s);
    for (int n = 1;; ++n)
        if (!used.count("Choice" + std::to_string(n))) return "Choice" + std::to_string(n);
}

// caption is plain text for a push button, but for check boxes and radio buttons a ZapfDingbats
// character code: "4" is a tick, "l" a filled circle. ownTextAppearance() reads the border colour
// back, and captionSize() the border width.
void putMk(fz_context* ctx, pdf_obj* widget, const char* caption, bool grey) {
    call(ctx, [&] {
        pdf_obj* mk = pdf_dict_put_dict(ctx, widget, PDF_NAME(MK), 3);
        pdf_obj* bc = pdf_dict_put_array(ctx, mk, PDF_NAME(BC), 3);
        for (int i = 0; i < 3; ++i) pdf_array_push_real(ctx, bc, 0.5);
        if (grey) {
            pdf_obj* bg = pdf_dict_put_array(ctx, mk, PDF_NAME(BG), 3);
            for (int i = 0; i < 3; ++i) pdf_array_push_real(ctx, bg, 0.85);
        }
        if (caption) pdf_dict_put_text_string(ctx, mk, PDF_NAME(CA), caption);
        pdf_obj* bs = pdf_dict_put_dict(ctx, widget, PDF_NAME(BS), 2);
        pdf_dict_put_real(ctx, bs, PDF_NAME(W), 1);
        // The first S is the key (style), the second its value (solid).
        pdf_dict_put(ctx, bs, PDF_NAME(S), PDF_NAME(S));
    });
}

// The field itself is an ordinary text field; these scripts make it a date in viewers that run
// them. /K checks typing and /F formats the result, so both must use the same pattern.
void putDateActions(fz_context* ctx, pdf_obj* field) {
    call(ctx, [&] {
        pdf_obj* aa = pdf_dict_put_dict(ctx, field, PDF_NAME(AA), 2);
        pdf_obj* f = pdf_dict_put_dict(ctx, aa, PDF_NAME(F), 2);
        pdf_dict_put(ctx, f, PDF_NAME(S), PDF_NAME(JavaScript));
        pdf_dict_put_text_string(ctx, f, PDF_NAME(JS), "AFDate_FormatEx(\"dd/mm/yyyy\");");
        pdf_obj* k = pdf_dict_put_dict(ctx, aa, PDF_NAME(K), 2);
        pdf_dict_put(ctx, k, PDF_NAME(S), PDF_NAME(JavaScript));
        pdf_dict_put_text_string(ctx, k, PDF_NAME(JS), "AFDate_KeystrokeEx(\"dd/mm/yyyy\");");
    });
}

}  // namespace

// Except for radio buttons, one dictionary serves as both field and widget. group matters for
// radio buttons only, and wantedName for the other types; it is taken as given, so a caller
// passing one must know that it is free.
AddedField addField(fz_context* ctx, pdf_document* doc, LoadedPages& pages, int pageNo, const std::string& type,
                    fz_rect rect, const std::string& group, const std::string& wantedName) {
    pdf_obj* form = ensureAcroForm(ctx, doc);
    auto fields = fieldsByName(ctx, doc);
    pdf_obj* pageObj = pdfcore::lookupPage(ctx, doc, pageNo);
    pdfcore::PdfObj widget(ctx, call(ctx, [&] { return pdf_add_new_dict(ctx, doc, 12); }));
    call(ctx, [&] {
        pdf_obj* w = widget.get();
        pdf_dict_put(ctx, w, PDF_NAME(Type), PDF_NAME(Annot));
        pdf_dict_put(ctx, w, PDF_NAME(Subtype), PDF_NAME(Widget));
        pdf_dict_put_rect(ctx, w, PDF_NAME(Rect), pdfcore::normalized(rect));
        // Without the print flag viewers would show the field but leave it off the paper.
        pdf_dict_put_int(ctx, w, PDF_NAME(F), PDF_ANNOT_IS_PRINT);
        pdf_dict_put(ctx, w, PDF_NAME(P), pageObj);
    });
    pdf_obj* w = widget.get();
    std::string name;
    if (type == "radio") {
        pdf_obj* g = radioGroup(ctx, doc, form, group, fields);
        // Must come before the push into /Kids, so that only the other buttons' states are
        // counted.
        std::string on = freeChoice(ctx, g);
        call(ctx, [&] {
            pdf_dict_put(ctx, w, PDF_NAME(Parent), g);
            pdf_array_push(ctx, pdf_dict_get(ctx, g, PDF_NAME(Kids)), w);
            // Selects the "Off" stream, in step with a new group's /V, so adding a button never
            // changes the current choice.
            pdf_dict_put(ctx, w, PDF_NAME(AS), PDF_NAME(Off));
        });
        putMk(ctx, w, "l", false);
        putButtonStates(ctx, doc, w, true, on);
        name = group;
    } else {
        name = wantedName.empty() ? nextFieldName(fields, prefixFor(type)) : wantedName;
        putText(ctx, w, PDF_NAME(T), name);
        call(ctx, [&] { pdf_array_push(ctx, pdf_dict_get(ctx, form, PDF_NAME(Fields)), w); });
        if (type == "text" || type == "date") {
            call(ctx, [&] {
                pdf_dict_put(ctx, w, PDF_NAME(FT), PDF_NAME(Tx));
                pdf_dict_put_text_string(ctx, w, PDF_NAME(DA), "/Helv 0 Tf 0 g");
            });
            if (type == "date") putDateActions(ctx, w);
            putMk(ctx, w, nullptr, false);
        } else if (type == "checkbox") {
            call(ctx, [&] {
                pdf_dict_put(ctx, w, PDF_NAME(FT), PDF_NAME(Btn));
                // /V and /AS must name the same state, or the stored value and the visible box
                // would disagree.
                pdf_dict_put(ctx, w, PDF_NAME(V), PDF_NAME(Off));
                pdf_dict_put(ctx, w, PDF_NAME(AS), PDF_NAME(Off));
                pdf_dict_put_text_string(ctx, w, PDF_NAME(DA), "/ZaDb 0 Tf 0 g");
            });
            putMk(ctx, w, "4", false);
            putButtonStates(ctx, doc, w, false, "Yes");
        } else if (type == "combo" || type == "list") {
            call(ctx, [&] {
                pdf_dict_put(ctx, w, PDF_NAME(FT), PDF_NAME(Ch));
                // Both kinds are /Ch fields and differ only in this flag. /Opt starts empty, so
                // there is nothing to choose until options are added.
                pdf_dict_put_int(ctx, w, PDF_NAME(Ff), type == "combo" ? PDF_CH_FIELD_IS_COMBO : 0);
                pdf_dict_put_array(ctx, w, PDF_NAME(Opt), 1);
                pdf_dict_put_text_string(ctx, w, PDF_NAME(DA), "/Helv 0 Tf 0 g");
            });
            putMk(ctx, w, nullptr, false);
        } else if (type == "button") {
            call(ctx, [&] {
                pdf_dict_put(ctx, w, PDF_NAME(FT), PDF_NAME(Btn));
                // Without this flag a /Btn field is a check box. The size 0 in /DA below makes
                // refreshWidget() compute the caption's size.
                pdf_dict_put_int(ctx, w, PDF_NAME(Ff), PDF_BTN_FIELD_IS_PUSHBUTTON);
                pdf_dict_put_text_string(ctx, w, PDF_NAME(DA), "/Helv 0 Tf 0 g");
            });
            putMk(ctx, w, "Button", true);
        } else {  // signature
            // No /V is written, which marks the signature field as unsigned.
            call(ctx, [&] { pdf_dict_put(ctx, w, PDF_NAME(FT), PDF_NAME(Sig)); });
            putMk(ctx, w, nullptr, false);
        }
    }
    pushAnnot(ctx, pageObj, w);
    // The order matters: the widget must be in /Annots and the cached page forgotten before
    // refreshWidget() loads the page, or the new widget would not be found there. Check boxes and
    // radio buttons already have their streams from putButtonStates().
    pages.invalidate(pageNo);
    int xref = call(ctx, [&] { return pdf_to_num(ctx, w); });
    if (type != "radio" && type != "checkbox") refreshWidget(ctx, doc, pages, xref, pageNo);
    return {xref, name};
}

namespace {

json listFields(Request& req) {
    Source src = openSource(req);
    fz_context* ctx = req.ctx;
    int pageNo = req.args.page("page", src.pages);
    pdf_obj* pageObj = annots::pageObject(ctx, src.get(), pageNo);
    Listing out;
    for (const auto& a : annots::pageAnnots(ctx, pageObj)) {
        if (annots::subtypeOf(ctx, a.obj) != "Widget") continue;
        json r = fieldRecord(ctx, a.obj, a.xref);
        if (r["type"] == "") continue;  // a widget with no field type is no usable field
        // add() returning false ends the listing early, and the fields gathered so far are still
        // returned.
        if (!out.add(std::move(r))) break;
    }
    return std::move(out).reply("fields");
}

json addFieldCommand(Request& req) {
    const Args& a = req.args;
    std::string type = a.oneOf("type", {"text", "checkbox", "radio", "combo", "list", "button", "date", "signature"});
    fz_rect rect = pdfcore::normalized(a.box("rect"));
    // The corners were put in order above, so a rectangle dragged from right to left, say x from
    // 100 to 80, measures 20 and not -20. addField() does not check the size itself.
    if (rect.x1 - rect.x0 < 4 || rect.y1 - rect.y0 < 4) fail(code::badRequest, "“rect” must be at least 4 × 4 points.");
    std::string group;
    if (type == "radio") {
        // Checked before the edit is opened, so a bad request fails without touching the document.
        if (!a.raw().contains("group") || !a.raw()["group"].is_string())
            fail(code::badRequest, "A radio button needs a “group”.");
        group = a.raw()["group"].get<std::string>();
    }
    PageEdit e(req);
    fz_context* ctx = e.ctx;
    LoadedPages pages(ctx, e.doc);
    // Deals with the fields already there before the new one exists; addField() then draws that
    // one itself. Both use the same pages, and addField() drops the changed page from them.
    settleAppearances(ctx, e.doc, pages);
    // The empty name asks for a generated one; a radio button returns its group's name instead.
    AddedField added = addField(ctx, e.doc, pages, e.page, type, rect, group, "");
    // Comes last, so an error thrown by any step above leaves before the edit is written.
    e.write();
    return {{"xref", added.xref}, {"name", added.name}};
}

OVPDF_COMMAND(wire::cmd::formsList, listFields);
OVPDF_COMMAND(wire::cmd::formsAdd, addFieldCommand);

}  // namespace
}  // namespace ovpdf::forms
