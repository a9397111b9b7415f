// New resources beside existing ones: fresh names ("Orv1", "Orv2", …) that no entry of the category
// uses yet, and copy-on-write resource dictionaries, so a resource dictionary shared with other
// pages or forms (or inherited from the page tree) is never changed.
#pragma once

#include <map>
#include <string>

#include "pdfcore/handles.h"

namespace ovpdf::content {

class ResourceNamer {
public:
    // category: e.g. PDF_NAME(XObject); resources may be null.
    ResourceNamer(fz_context* ctx, pdf_obj* resources, pdf_obj* category);
    std::string next();

private:
    fz_context* ctx_;
    pdf_obj* dict_;
    int n_ = 0;
};

// A new resource dictionary: a shallow copy of resources (or an empty one) whose /XObject is a
// shallow copy with the given entries added.
pdfcore::PdfObj withXObjects(fz_context* ctx, pdf_document* doc, pdf_obj* resources,
                             const std::map<std::string, pdfcore::PdfObj>& add);

// A new form XObject: a copy of form's dictionary drawing content, with resources (form's own, or
// parentRes when it has none) extended by newForms when there are any.
pdfcore::PdfObj newFormInstance(fz_context* ctx, pdf_document* doc, pdf_obj* form, pdf_obj* resources,
                                fz_buffer* content, const std::map<std::string, pdfcore::PdfObj>& newForms);

}  // namespace ovpdf::content
