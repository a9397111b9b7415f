// Which engine item or items are selected, on which 0-based page, with the engine's own records
// exactly as the page-layer query returned them (so later requests can send them back unchanged).
#pragma once

#include <vector>

#include "base/values.h"

namespace orvik {

struct Selection {
    enum class Kind { paragraph, objects, annot, link, field };

    Kind kind;
    int page = 0;
    std::vector<Json> items;  // one record, or the object records of an objects selection

    static Selection paragraph(int page, Json data) { return {Kind::paragraph, page, {std::move(data)}}; }
    static Selection objects(int page, std::vector<Json> items) { return {Kind::objects, page, std::move(items)}; }
    static Selection annot(int page, Json data) { return {Kind::annot, page, {std::move(data)}}; }
    static Selection link(int page, Json data) { return {Kind::link, page, {std::move(data)}}; }
    static Selection field(int page, Json data) { return {Kind::field, page, {std::move(data)}}; }

    // The record of a single-item selection (an empty object for an empty objects selection).
    const Json& data() const;
    // Bounds in page space: the union of the objects' readable "bbox" values (null when none);
    // for the other kinds "bbox" when the key is present, else "rect"; the zero rectangle when
    // that value is not four numbers.
    PdfRect rect() const;
};

}  // namespace orvik
