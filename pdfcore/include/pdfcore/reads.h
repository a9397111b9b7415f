// Checked reads of PDF objects: each is one MuPDF call made through pdfcore::call, so a damaged
// object becomes a pdfcore::Error instead of a longjmp, without a lambda at every call site. The
// objects returned are borrowed from their container (nothing to drop).
#pragma once

#include "pdfcore/error.h"

namespace pdfcore {

inline pdf_obj* dictGet(fz_context* ctx, pdf_obj* dict, pdf_obj* key) {
    return call(ctx, [&] { return pdf_dict_get(ctx, dict, key); });
}
inline pdf_obj* dictGets(fz_context* ctx, pdf_obj* dict, const char* key) {
    return call(ctx, [&] { return pdf_dict_gets(ctx, dict, key); });
}
// key is a path such as "AP/N".
inline pdf_obj* dictGetp(fz_context* ctx, pdf_obj* dict, const char* path) {
    return call(ctx, [&] { return pdf_dict_getp(ctx, dict, path); });
}
// The value of key on dict or, when dict has none, on its nearest page-tree ancestor.
inline pdf_obj* dictGetInheritable(fz_context* ctx, pdf_obj* dict, pdf_obj* key) {
    return call(ctx, [&] { return pdf_dict_get_inheritable(ctx, dict, key); });
}
// 0 for anything that is not an array.
inline int arrayLen(fz_context* ctx, pdf_obj* array) {
    return call(ctx, [&] { return pdf_array_len(ctx, array); });
}
inline pdf_obj* arrayGet(fz_context* ctx, pdf_obj* array, int i) {
    return call(ctx, [&] { return pdf_array_get(ctx, array, i); });
}
inline pdf_obj* resolve(fz_context* ctx, pdf_obj* obj) {
    return call(ctx, [&] { return pdf_resolve_indirect(ctx, obj); });
}
// The object number of an indirect reference, 0 for a direct object.
inline int refNum(fz_context* ctx, pdf_obj* obj) {
    return call(ctx, [&] { return pdf_is_indirect(ctx, obj) ? pdf_to_num(ctx, obj) : 0; });
}
// The dictionary of page index (0-based), which must be below the page count.
inline pdf_obj* lookupPage(fz_context* ctx, pdf_document* doc, int index) {
    return call(ctx, [&] { return pdf_lookup_page_obj(ctx, doc, index); });
}

}  // namespace pdfcore
