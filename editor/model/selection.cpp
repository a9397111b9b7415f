/*
 * Reads a selection's first record and its page bounds; rect() merges the boxes of objects and
 * uses data() for the other kinds.
 */
#include "model/selection.h"

namespace orvik {

const Json& Selection::data() const {
    // Static, so the returned reference outlives the call.
    static const Json empty = Json::object();
    return items.empty() ? empty : items.front();
}

PdfRect Selection::rect() const {
    if (kind == Kind::objects) {
        PdfRect r = PdfRect::null();
        for (const Json& item : items) {
            if (auto b = PdfRect::fromAny(member(item, "bbox"))) r = r.united(*b);
        }
        return r;
    }
    const Json& d = data();
    const Json* v = member(d, "bbox");
    if (!v) v = member(d, "rect");
    return PdfRect::fromAny(v).value_or(PdfRect{});
}

}  // namespace orvik
