/*
 * Adds XObjects under unused names by changing copies of the dictionaries involved. A caller takes
 * names from ResourceNamer, collects the new objects in a map under them, and passes the map to
 * withXObjects, or to newFormInstance, which calls it for a copied form. The caller must link the
 * returned object in itself.
 */
#include "content/resource_names.h"

#include "pdfcore/error.h"

using pdfcore::call;

namespace ovpdf::content {

// dict_ is borrowed, so the resources must outlive the namer. If the category is absent it is
// null, and lookups in it find nothing.
ResourceNamer::ResourceNamer(fz_context* ctx, pdf_obj* resources, pdf_obj* category)
    : ctx_(ctx), dict_(call(ctx, [&] { return pdf_dict_get(ctx, resources, category); })) {}

std::string ResourceNamer::next() {
    for (;;) {
        // The counter moves on with each try, so names not yet added to the dictionary are not
        // handed out twice: with Orv1 taken, two calls give Orv2 and Orv3.
        std::string name = "Orv" + std::to_string(++n_);
        if (!call(ctx_, [&] { return pdf_dict_gets(ctx_, dict_, name.c_str()); })) return name;
    }
}

pdfcore::PdfObj withXObjects(fz_context* ctx, pdf_document* doc, pdf_obj* resources,
                             const std::map<std::string, pdfcore::PdfObj>& add) {
    pdfcore::PdfObj res(ctx, call(ctx, [&] {
                            return pdf_is_dict(ctx, resources)
                                       ? pdf_copy_dict(ctx, pdf_resolve_indirect(ctx, resources))
                                       : pdf_new_dict(ctx, doc, 4);
                        }));
    // The copy of the resources still points at the old XObject dictionary, so that one is copied
    // too before entries go in.
    pdfcore::PdfObj xobjects(ctx, call(ctx, [&] {
                                 pdf_obj* old = pdf_dict_get(ctx, res.get(), PDF_NAME(XObject));
                                 return pdf_is_dict(ctx, old) ? pdf_copy_dict(ctx, pdf_resolve_indirect(ctx, old))
                                                              : pdf_new_dict(ctx, doc, 4);
                             }));
    for (const auto& entry : add)
        call(ctx, [&] { pdf_dict_puts(ctx, xobjects.get(), entry.first.c_str(), entry.second.get()); });
    call(ctx, [&] { pdf_dict_put(ctx, res.get(), PDF_NAME(XObject), xobjects.get()); });
    return res;
}

pdfcore::PdfObj newFormInstance(fz_context* ctx, pdf_document* doc, pdf_obj* form, pdf_obj* resources,
                                fz_buffer* content, const std::map<std::string, pdfcore::PdfObj>& newForms) {
    pdfcore::PdfObj dict(ctx, call(ctx, [&] { return pdf_copy_dict(ctx, pdf_resolve_indirect(ctx, form)); }));
    // These keys describe how the old stream was stored, while the new content is added
    // uncompressed.
    call(ctx, [&] {
        pdf_dict_del(ctx, dict.get(), PDF_NAME(Length));
        pdf_dict_del(ctx, dict.get(), PDF_NAME(Filter));
        pdf_dict_del(ctx, dict.get(), PDF_NAME(DecodeParms));
    });
    if (!newForms.empty()) {
        pdfcore::PdfObj res = withXObjects(ctx, doc, resources, newForms);
        call(ctx, [&] { pdf_dict_put(ctx, dict.get(), PDF_NAME(Resources), res.get()); });
    }
    return pdfcore::PdfObj(ctx, call(ctx, [&] { return pdf_add_stream(ctx, doc, content, dict.get(), 0); }));
}

}  // namespace ovpdf::content
