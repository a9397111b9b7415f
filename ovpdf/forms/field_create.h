// Creating form fields (shared by "forms.add" and "forms.detect").
#pragma once

#include <map>
#include <string>

#include "forms/field_appearance.h"

namespace ovpdf::forms {

struct AddedField {
    int xref = 0;  // the widget
    std::string name;
};

// Adds a field of type with one widget at rect on page; radio buttons join (or start) group.
// wantedName (when not empty, for non-radio types) must be unused; otherwise "Text1"-style names.
AddedField addField(fz_context* ctx, pdf_document* doc, LoadedPages& pages, int page, const std::string& type,
                    fz_rect rect, const std::string& group, const std::string& wantedName);

// prefix + the smallest number that makes an unused name.
std::string nextFieldName(const std::map<std::string, pdf_obj*>& fields, const std::string& prefix);

}  // namespace ovpdf::forms
