/*
 * Turns the objects of a page's content into JSON records and turns the references a client sends
 * back into pointers to such objects. Both directions rely on the same id and kind name:
 * objectRecord writes them, and resolveObjects looks the id up and compares the kind. The shape
 * check runs first, so the lookup can count on each item having an id.
 */
#include "objects/object_records.h"

#include "pdfio/pdf_values.h"
#include "protocol/failure.h"

namespace ovpdf::objects {

using content::ContentObject;
using content::ObjectKind;
using json = nlohmann::json;

json objectRecord(const ContentObject& o) {
    json r = {{"id", o.id}, {"kind", content::kindName(o.kind)}, {"bbox", boxJson(o.bbox)}, {"textonly", o.textonly}};
    if (o.fill) r["fill"] = pdfcore::toHex(*o.fill);
    if (o.stroke) r["stroke"] = pdfcore::toHex(*o.stroke);
    if (o.kind == ObjectKind::Image) r["px"] = json::array({o.px[0], o.px[1]});
    if (o.kind == ObjectKind::Image || o.kind == ObjectKind::Form) r["xref"] = o.xref;
    return r;
}

void checkObjectRefs(const json& refs, const std::string& key) {
    if (!refs.is_array() || refs.empty()) fail(code::badRequest, quote(key) + " must be a non-empty array of objects.");
    for (const json& ref : refs) {
        if (!ref.is_object() || !ref.contains("id"))
            fail(code::badRequest, "Each item of " + quote(key) + " must be an object record with an “id”.");
    }
}

std::vector<const ContentObject*> resolveObjects(const json& refs, const std::string& key,
                                                 const content::PageContent& pc) {
    checkObjectRefs(refs, key);
    std::vector<const ContentObject*> out;
    for (const json& ref : refs) {
        const json& id = ref.at("id");
        const ContentObject* o = id.is_string() ? pc.find(id.get<std::string>()) : nullptr;
        // The kind is compared only if the reference carries it as a string; a reference with just
        // an id is matched by id alone.
        if (o && ref.contains("kind") && ref.at("kind").is_string() &&
            ref.at("kind").get<std::string>() != content::kindName(o->kind))
            o = nullptr;
        if (!o) fail(code::notFound, "The object is no longer on this page. Reload the page and try again.");
        // Repeats are dropped by address and first mentions set the order: a, b, a gives a, b.
        bool dup = false;
        for (const ContentObject* seen : out) dup = dup || seen == o;
        if (!dup) out.push_back(o);
    }
    return out;
}

}  // namespace ovpdf::objects
