// The document's XMP packet (/Metadata on the catalog): reading the Dublin Core and PDF entries
// that mirror /Info, and updating them.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "pdfcore/mupdf.h"

namespace ovpdf {

// Info key ("Title", "Author", "Subject", "Keywords", "Creator", "Producer") -> XMP value, for
// the entries the packet holds. Empty when there is no packet or it does not parse.
std::map<std::string, std::string> readXmp(fz_context* ctx, pdf_document* doc);

// Sets (or with an empty value removes) the mirrored entries of the given Info keys and
// xmp:ModifyDate. Does nothing when the document has no packet or it does not parse.
void updateXmp(fz_context* ctx, pdf_document* doc, const std::map<std::string, std::string>& values,
               const std::string& isoDate);

}  // namespace ovpdf
