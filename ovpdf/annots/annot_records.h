// Comment records (the "annots" layer) and the video facts other areas share.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "pdfcore/mupdf.h"

namespace ovpdf::annots {

using json = nlohmann::json;

json annotRecord(fz_context* ctx, pdf_obj* obj, int xref, const std::string& type);
// Records of one page's comments, the first `most` of them; withPage adds "page" (whole-document
// list).
json pageComments(fz_context* ctx, pdf_document* doc, int page, bool withPage, size_t most = SIZE_MAX);

// The clip dictionary of a Screen annotation's rendition action, or null when it has none.
pdf_obj* renditionClip(fz_context* ctx, pdf_obj* annot);
// The media file name of a video annotation ("Video" when it has none); nullopt for others.
std::optional<std::string> videoName(fz_context* ctx, pdf_obj* annot, const std::string& subtype);
// /UF, else /F of a file specification (or the string itself).
std::string fileSpecName(fz_context* ctx, pdf_obj* fs);

}  // namespace ovpdf::annots
