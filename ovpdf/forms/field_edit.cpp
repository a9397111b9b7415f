// "forms.set_values", "forms.update" and "forms.delete".
#include <wire/commands.h>

#include <algorithm>
#include <set>

#include "annots/annot_dict.h"
#include "forms/field_appearance.h"
#include "forms/field_tree.h"
#include "pdfcore/error.h"
#include "pdfcore/pagespace.h"
#include "pdfcore/reads.h"
#include "pdfcore/strings.h"
#include "pdfio/edit.h"
#include "pdfio/pdf_values.h"
#include "protocol/failure.h"
#include "protocol/registry.h"
#include "protocol/request.h"

using pdfcore::call;

namespace ovpdf::forms {
namespace {

// Changes existing form fields: fills in values, edits or moves a single field, and deletes
// widgets from a page. Each command opens an edit, changes the dictionaries and ends by writing
// the result. setValues and updateField redraw widgets once the dictionaries hold their new
// contents, then call settleAppearances before writing. setValues reports entries it cannot apply
// as skipped and carries on, while the other two fail the request. Widgets and fields are treated
// separately, because a field may have several widgets or share one dictionary with its widget.
[[noreturn]] void fieldGone() {
    fail(code::notFound, "The selected field no longer exists. Select it again.");
}

using Pending = std::vector<std::pair<int, int>>;  // widget object number, page

// Widgets of a field to redraw once every dictionary change is done.
void queueField(fz_context* ctx, const std::map<pdf_obj*, int>& where, pdf_obj* field, Pending& out) {
    // A widget that widgetPages did not place on a page is left out, as refreshWidget needs a
    // page. Object numbers are stored instead of pointers because that is what refreshWidget
    // takes.
    for (pdf_obj* w : widgetsOf(ctx, field)) {
        auto it = where.find(w);
        if (it != where.end()) out.emplace_back(objectNumber(ctx, w), it->second);
    }
}

void refreshAll(fz_context* ctx, pdf_document* doc, LoadedPages& pages, const Pending& pending) {
    for (auto [num, page] : pending) refreshWidget(ctx, doc, pages, num, page);
}

// Check boxes and radio buttons: every widget shows its on-state when it equals the value.
void setButtonState(fz_context* ctx, pdf_obj* field, const std::string& value) {
    // AS picks which of a widget's existing appearances is shown, so buttons are switched here
    // without being queued for a redraw. In a radio group whose widgets have the on-states "A" and
    // "B", the value "B" sets the first widget to Off and the second to B. An empty value turns
    // the whole field Off.
    for (pdf_obj* w : widgetsOf(ctx, field)) {
        auto states = onStates(ctx, w);
        bool on = !value.empty() && std::find(states.begin(), states.end(), value) != states.end();
        call(ctx, [&] { pdf_dict_put_name(ctx, w, PDF_NAME(AS), on ? value.c_str() : "Off"); });
    }
    call(ctx, [&] { pdf_dict_put_name(ctx, field, PDF_NAME(V), value.empty() ? "Off" : value.c_str()); });
}

// The chosen options of a list box: none, one text, or an array of texts.
void putChoices(fz_context* ctx, pdf_obj* field, const json& chosen) {
    call(ctx, [&] { pdf_dict_del(ctx, field, PDF_NAME(I)); });
    if (chosen.empty()) {
        call(ctx, [&] { pdf_dict_del(ctx, field, PDF_NAME(V)); });
        return;
    }
    if (chosen.size() == 1) {
        putText(ctx, field, PDF_NAME(V), chosen[0].get<std::string>());
        return;
    }
    pdf_obj* arr = call(ctx, [&] { return pdf_dict_put_array(ctx, field, PDF_NAME(V), (int)chosen.size()); });
    for (const json& c : chosen) {
        pdf_obj* s = pdfcore::newTextString(ctx, c.get<std::string>());
        call(ctx, [&] { pdf_array_push_drop(ctx, arr, s); });
    }
}

json setValues(Request& req) {
    const json& values = req.args.object("values");
    Edit e(req);
    fz_context* ctx = e.ctx;
    pdf_document* doc = e.doc;
    auto fields = fieldsByName(ctx, doc);
    auto where = widgetPages(ctx, doc);
    LoadedPages pages(ctx, doc);
    json skipped = json::array();
    Pending pending;
    for (auto it = values.begin(); it != values.end(); ++it) {
        auto f = fields.find(it.key());
        const json& v = it.value();
        if (f == fields.end() || !(v.is_string() || v.is_boolean() || v.is_array())) {
            skipped.push_back(it.key());
            continue;
        }
        pdf_obj* field = f->second;
        std::string type = fieldType(ctx, field);
        if (v.is_array()) {
            // Several chosen options: a list box only, and more than one only where it allows that.
            const bool several = (fieldFlags(ctx, field) & PDF_CH_FIELD_IS_MULTI_SELECT) != 0;
            // all_of is true for an empty array, so [] is accepted for a list box and clears its
            // choice.
            const bool texts = std::all_of(v.begin(), v.end(), [](const json& e) { return e.is_string(); });
            if (type != "list" || !texts || (v.size() > 1 && !several)) {
                skipped.push_back(it.key());
                continue;
            }
            putChoices(ctx, field, v);
            queueField(ctx, where, field, pending);
            continue;
        }
        // Booleans become text so that the check box branch compares one kind of value; a text
        // field given true stores the word "true".
        std::string text = v.is_boolean() ? (v.get<bool>() ? "true" : "false") : v.get<std::string>();
        if (type == "text" || type == "date" || type == "combo" || type == "list") {
            putText(ctx, field, PDF_NAME(V), text);
            if (type == "combo" || type == "list") call(ctx, [&] { pdf_dict_del(ctx, field, PDF_NAME(I)); });
            queueField(ctx, where, field, pending);
        } else if (type == "checkbox") {
            std::string on;
            // The name of the on-state differs between documents, so it is taken from the first
            // widget that has one.
            for (pdf_obj* w : widgetsOf(ctx, field)) {
                auto states = onStates(ctx, w);
                if (!states.empty()) {
                    on = states[0];
                    break;
                }
            }
            if (on.empty()) on = "Yes";
            // With the on-state "Yes", both true and "Yes" tick the box; false, "" and "Off" clear
            // it, and "Maybe" is skipped.
            bool checked = text == "true" || text == on;
            if (!checked && text != "false" && text != "" && text != "Off") {
                skipped.push_back(it.key());  // neither on nor off
                continue;
            }
            setButtonState(ctx, field, checked ? on : "");
        } else if (type == "radio") {
            // A boolean does not say which button of the group is meant.
            if (v.is_boolean()) {
                skipped.push_back(it.key());
                continue;
            }
            setButtonState(ctx, field, text == "Off" ? "" : text);
        } else {
            skipped.push_back(it.key());  // push buttons and signatures hold no value
        }
    }
    refreshAll(ctx, doc, pages, pending);
    settleAppearances(ctx, doc, pages);
    e.write();
    return {{"skipped", skipped}};
}

struct Located {
    pdf_obj* widget;
    pdf_obj* field;
    int index;
};

Located locate(fz_context* ctx, pdf_document* doc, int page, int64_t xref) {
    pdf_obj* pageObj = pdfcore::lookupPage(ctx, doc, page);
    auto a = annots::findAnnot(ctx, pageObj, xref);
    if (!a || annots::subtypeOf(ctx, a->obj) != "Widget") fieldGone();
    return {a->obj, fieldOf(ctx, a->obj), a->index};
}

// Works in one of two modes. With rect present it moves this one widget and ignores the other
// properties. Otherwise it replaces the set: an omitted label is removed, omitted switches become
// false and an omitted font size becomes 0, so a caller has to send the current values along with
// the changed one. Options are the exception and stay unless given.
json updateField(Request& req) {
    const Args& a = req.args;
    int64_t xref = a.integer("xref");
    bool geometry = a.has("rect");
    fz_rect rect{};
    std::string name, label;
    bool required = false, readonly = false, multiline = false;
    double fontSizeArg = 0;
    if (geometry) {
        rect = pdfcore::normalized(a.box("rect"));
    } else {
        name = a.string("name");
        if (name.empty()) fail(code::badRequest, "A field needs a name.");
        label = a.optString("label").value_or("");
        required = a.boolean("required", false);
        readonly = a.boolean("readonly", false);
        multiline = a.boolean("multiline", false);
        fontSizeArg = a.optNumber("font_size").value_or(0);
        if (fontSizeArg < 0 || fontSizeArg > 200) fail(code::badRequest, "“font_size” must be a number from 0 to 200.");
    }
    PageEdit e(req);
    fz_context* ctx = e.ctx;
    pdf_document* doc = e.doc;
    Located loc = locate(ctx, doc, e.page, xref);
    std::string type = fieldType(ctx, loc.field);
    LoadedPages pages(ctx, doc);
    auto where = widgetPages(ctx, doc);

    if (geometry) {
        call(ctx, [&] { pdf_dict_put_rect(ctx, loc.widget, PDF_NAME(Rect), rect); });
        auto it = where.find(loc.widget);
        refreshWidget(ctx, doc, pages, objectNumber(ctx, loc.widget), it == where.end() ? e.page : it->second);
    } else {
        std::string current = fullName(ctx, loc.field);
        if (name != current) {
            auto fields = fieldsByName(ctx, doc);
            auto other = fields.find(name);
            if (other != fields.end() && other->second != loc.field)
                fail(code::badRequest, "Another field is already called " + quote(name) + ".");
            // The field's own part of the name; the parents' parts stay.
            std::string prefix;
            pdf_obj* parent =
                call(ctx, [&] { return pdf_resolve_indirect(ctx, pdf_dict_get(ctx, loc.field, PDF_NAME(Parent))); });
            if (parent) prefix = fullName(ctx, parent);
            std::string own = name;
            // T holds just the field's own part of a dotted name. Under a parent called "Address",
            // the name "Address.City" is stored as "City"; including the dot in the test keeps
            // "AddressLine" from being cut.
            if (!prefix.empty() && name.rfind(prefix + ".", 0) == 0) own = name.substr(prefix.size() + 1);
            putText(ctx, loc.field, PDF_NAME(T), own);
        }
        if (label.empty())
            call(ctx, [&] { pdf_dict_del(ctx, loc.field, PDF_NAME(TU)); });
        else
            putText(ctx, loc.field, PDF_NAME(TU), label);
        // Starting from the present flags keeps the bits that are not edited here, such as
        // multi-select on a list box.
        int ff = fieldFlags(ctx, loc.field);
        auto setBit = [&](int bit, bool on) { ff = on ? (ff | bit) : (ff & ~bit); };
        setBit(PDF_FIELD_IS_REQUIRED, required);
        setBit(PDF_FIELD_IS_READ_ONLY, readonly);
        if (type == "text" || type == "date") setBit(PDF_TX_FIELD_IS_MULTILINE, multiline);
        call(ctx, [&] { pdf_dict_put_int(ctx, loc.field, PDF_NAME(Ff), ff); });
        if (type != "checkbox" && type != "radio" && type != "signature") {
            writeFontSize(ctx, loc.field, (float)fontSizeArg);
            // A DA on a separate widget takes precedence over the one inherited from the field and
            // would hide the new size. A merged widget is passed over because its DA is the
            // field's own.
            for (pdf_obj* w : widgetsOf(ctx, loc.field))
                if (w != loc.field) call(ctx, [&] { pdf_dict_del(ctx, w, PDF_NAME(DA)); });
        }
        if ((type == "combo" || type == "list") && a.has("options")) {
            const json& opts = a.array("options");
            std::vector<std::string> list;
            for (const json& o : opts) {
                if (!o.is_string()) fail(code::badRequest, "“options” must be a list of texts.");
                list.push_back(o.get<std::string>());
            }
            pdf_obj* arr =
                call(ctx, [&] { return pdf_dict_put_array(ctx, loc.field, PDF_NAME(Opt), (int)list.size()); });
            for (const auto& o : list) {
                pdf_obj* s = pdfcore::newTextString(ctx, o);
                call(ctx, [&] { pdf_array_push_drop(ctx, arr, s); });
            }
            std::string value = getText(ctx, loc.field, PDF_NAME(V));
            if (!value.empty() && std::find(list.begin(), list.end(), value) == list.end())
                call(ctx, [&] { pdf_dict_del(ctx, loc.field, PDF_NAME(V)); });
            call(ctx, [&] { pdf_dict_del(ctx, loc.field, PDF_NAME(I)); });
        }
        Pending pending;
        queueField(ctx, where, loc.field, pending);
        refreshAll(ctx, doc, pages, pending);
    }
    settleAppearances(ctx, doc, pages);
    e.write();
    return json::object();
}

// Removes item from the array held under key in dict; returns the array's new length.
int removeFrom(fz_context* ctx, pdf_obj* dict, pdf_obj* key, pdf_obj* item) {
    // Walks backwards so that a deletion does not shift entries still to be visited. Entries are
    // resolved before comparing, as the array may hold references. A missing array has length 0,
    // so the result is then 0 as well.
    return call(ctx, [&] {
        pdf_obj* arr = pdf_dict_get(ctx, dict, key);
        for (int i = pdf_array_len(ctx, arr) - 1; i >= 0; --i)
            if (pdf_resolve_indirect(ctx, pdf_array_get(ctx, arr, i)) == item) pdf_array_delete(ctx, arr, i);
        return pdf_array_len(ctx, arr);
    });
}

// Takes node out of the field tree, pruning parents left without kids.
void unlinkField(fz_context* ctx, pdf_obj* form, pdf_obj* node) {
    // Deleting one of two radio widgets leaves a kid in the group and stops there. Deleting the
    // second empties Kids, so the group itself is taken out of its parent, or out of Fields at the
    // top. The depth limit ends the walk if the Parent links form a loop.
    for (int depth = 0; node && depth < 64; ++depth) {
        pdf_obj* parent = call(ctx, [&] {
            pdf_obj* p = pdf_resolve_indirect(ctx, pdf_dict_get(ctx, node, PDF_NAME(Parent)));
            return pdf_is_dict(ctx, p) ? p : (pdf_obj*)nullptr;
        });
        if (!parent) {
            if (form) removeFrom(ctx, form, PDF_NAME(Fields), node);
            return;
        }
        if (removeFrom(ctx, parent, PDF_NAME(Kids), node) > 0) return;
        node = parent;
    }
}

json deleteFields(Request& req) {
    const Args& a = req.args;
    const json& xrefs = a.array("xrefs");
    if (xrefs.empty()) fail(code::badRequest, "“xrefs” must name at least one field.");
    PageEdit e(req);
    fz_context* ctx = e.ctx;
    pdf_document* doc = e.doc;
    std::vector<Located> found;
    // All numbers are located before anything is changed, so one bad entry fails the request with
    // the field tree still whole.
    for (const json& x : xrefs) {
        if (!Args::isIntegral(x)) fail(code::badRequest, "“xrefs” must be a list of numbers.");
        found.push_back(locate(ctx, doc, e.page, x.get<int64_t>()));
    }
    pdf_obj* form = acroForm(ctx, doc);
    // A set, so a number given twice is removed and counted once; the reported figure counts
    // widgets, not fields.
    std::set<pdf_obj*> widgets;
    for (const Located& l : found) widgets.insert(l.widget);
    // Annots puts a widget on the page and the field tree makes it part of the form, so it has to
    // leave both.
    call(ctx, [&] {
        pdf_obj* annots = pdf_dict_get(ctx, e.pageObj, PDF_NAME(Annots));
        for (int i = pdf_array_len(ctx, annots) - 1; i >= 0; --i)
            if (widgets.count(pdf_resolve_indirect(ctx, pdf_array_get(ctx, annots, i))))
                pdf_array_delete(ctx, annots, i);
    });
    for (pdf_obj* w : widgets) unlinkField(ctx, form, w);
    // Once the last field is gone, the empty form is taken out of the document catalog too.
    if (form && call(ctx, [&] { return pdf_array_len(ctx, pdf_dict_get(ctx, form, PDF_NAME(Fields))); }) == 0)
        call(ctx,
             [&] { pdf_dict_del(ctx, pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root)), PDF_NAME(AcroForm)); });
    e.write();
    return {{"deleted", (int)widgets.size()}};
}

OVPDF_COMMAND(wire::cmd::formsSetValues, setValues);
OVPDF_COMMAND(wire::cmd::formsUpdate, updateField);
OVPDF_COMMAND(wire::cmd::formsDelete, deleteFields);

}  // namespace
}  // namespace ovpdf::forms
