// Writing Link annotations.
#pragma once

#include <vector>

#include "links/link_records.h"

namespace ovpdf::links {

// Appends a Link (no border, printable) with the target to the page's /Annots; quads, when
// given, become /QuadPoints. Returns the new object number.
int appendLink(fz_context* ctx, pdf_document* doc, pdf_obj* pageObj, fz_rect rect, const Target& t,
               const std::vector<fz_quad>& quads);

}  // namespace ovpdf::links
