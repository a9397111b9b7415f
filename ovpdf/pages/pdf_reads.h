// Checked reads of dictionaries and arrays for the page-tree code: a MuPDF error becomes a
// pdfcore::Error instead of a longjmp.
#pragma once

#include "pdfcore/error.h"

namespace ovpdf::pdfreads {

inline pdf_obj* get(fz_context* ctx, pdf_obj* o, pdf_obj* key) {
    return pdfcore::call(ctx, [&] { return pdf_dict_get(ctx, o, key); });
}
inline int len(fz_context* ctx, pdf_obj* a) {
    return pdfcore::call(ctx, [&] { return pdf_array_len(ctx, a); });
}
inline pdf_obj* at(fz_context* ctx, pdf_obj* a, int i) {
    return pdfcore::call(ctx, [&] { return pdf_array_get(ctx, a, i); });
}
// The object number of an indirect reference, 0 for a direct object.
inline int num(fz_context* ctx, pdf_obj* o) {
    return pdfcore::call(ctx, [&] { return pdf_is_indirect(ctx, o) ? pdf_to_num(ctx, o) : 0; });
}

}  // namespace ovpdf::pdfreads
